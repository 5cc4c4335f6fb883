#include "services/mail/mail_quotes.h"

namespace mail_quotes {

namespace {

QString trimmedEnd(const QString &s) {
    qsizetype n = s.size();
    while (n > 0 && s.at(n - 1).isSpace()) --n;
    return s.left(n);
}

const QRegularExpression &separatorRe() {
    static const QRegularExpression re(QStringLiteral("-{2,}\\s*(Original Message|Eredeti üzenet)"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

}  // namespace

const QRegularExpression &attribRe() {
    static const QRegularExpression re(
        QStringLiteral("(ezt írta|írta\\s*:|wrote\\s*:|schrieb\\s*:|a écrit\\s*:|-{2,}\\s*(Original Message|Eredeti "
                       "üzenet)|^From\\s*:\\s.+@)"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

qsizetype vissza(const QStringList &lines, qsizetype i) {
    qsizetype a = i;
    for (int looked = 0; looked < 2 && a > 0; ++looked) {
        const QString before = trimmedEnd(lines.at(a - 1));
        if (before.isEmpty() || before.startsWith(QLatin1Char('>'))) break;
        const QChar last = before.back();
        if (last == QLatin1Char('.') || last == QLatin1Char('!') || last == QLatin1Char('?')) break;
        --a;
    }
    return a;
}

std::optional<qsizetype> elsoIdezet(const QStringList &lines) {
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        if (line.startsWith(QLatin1Char('>'))) return i;
        const QString t = line.trimmed();
        if (t.isEmpty() || t.size() > 400) continue;
        // Every attribution holds ":" or "--" or "ezt írta": the pattern runs only on those lines.
        if (!t.contains(QLatin1Char(':')) && !t.contains(QLatin1String("--")) &&
            !t.contains(QStringLiteral("ezt írta"), Qt::CaseInsensitive))
            continue;
        if (!attribRe().match(t).hasMatch()) continue;
        for (qsizetype k = i + 1; k <= i + 3 && k < lines.size(); ++k)
            if (lines.at(k).startsWith(QLatin1Char('>'))) return vissza(lines, i);
        if (separatorRe().match(line).hasMatch()) return i;
    }
    return std::nullopt;
}

QStringList hant(const QStringList &lines) {
    QStringList out;
    out.reserve(lines.size());
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("> ")))
            out << line.mid(2);
        else if (line.startsWith(QLatin1Char('>')))
            out << line.mid(1);
        else
            out << line;
    }
    return out;
}

}  // namespace mail_quotes

LevelTorzs bontsdSzet(const QString &text) {
    using namespace mail_quotes;
    QString normalized = text;
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QStringList lines = normalized.split(QLatin1Char('\n'));
    const std::optional<qsizetype> q = elsoIdezet(lines);

    LevelTorzs result;
    QStringList own = lines.mid(0, q ? *q : lines.size());
    QString ownText = own.join(QLatin1Char('\n'));
    while (!ownText.isEmpty() && ownText.back().isSpace()) ownText.chop(1);
    own = ownText.split(QLatin1Char('\n'));
    for (qsizetype i = own.size() - 1; i >= 0; --i) {
        QString l = own.at(i);
        while (!l.isEmpty() && l.back().isSpace()) l.chop(1);
        if (l != QLatin1String("--")) continue;
        result.signature = own.mid(i + 1).join(QLatin1Char('\n')).trimmed();
        ownText = own.mid(0, i).join(QLatin1Char('\n'));
        while (!ownText.isEmpty() && ownText.back().isSpace()) ownText.chop(1);
        break;
    }
    result.body = ownText.trimmed();

    static const QRegularExpression dashes(QStringLiteral("-{2,}"));
    QStringList rest = q ? lines.mid(*q) : QStringList();
    while (!rest.isEmpty() && result.quotes.size() < kMaxQuotes) {
        qsizetype j = 0;
        while (j < rest.size() && rest.at(j).trimmed().isEmpty()) ++j;
        std::optional<QString> attribution;
        if (j < rest.size() && !rest.at(j).startsWith(QLatin1Char('>'))) {
            QStringList taken;
            while (taken.size() < 3 && j < rest.size() && !rest.at(j).startsWith(QLatin1Char('>'))) {
                const QString next = rest.at(j).trimmed();
                ++j;
                if (next.isEmpty()) break;
                taken << next;
                if (next.endsWith(QLatin1Char(':'))) break;
            }
            QString joined = taken.join(QLatin1Char(' '));
            joined.remove(dashes);
            joined = joined.trimmed();
            if (!joined.isEmpty()) attribution = joined;
        }
        const QStringList body = hant(rest.mid(j));
        const std::optional<qsizetype> q2 = elsoIdezet(body);
        const QString quoteText = body.mid(0, q2 ? *q2 : body.size()).join(QLatin1Char('\n')).trimmed();
        if (!quoteText.isEmpty() || attribution) result.quotes.append(IdezettUzenet{attribution, quoteText});
        if (!q2) break;
        rest = body.mid(*q2);
    }
    return result;
}
