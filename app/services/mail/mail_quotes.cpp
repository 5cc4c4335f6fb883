/*
 * Splits the plain text of a message into the writer's own part, a signature and a chain of quoted
 * messages. The text is cut into line views, elsoIdezet finds where the first quote begins, and
 * everything above it is the own part. Each round on the rest takes an attribution, strips one ">"
 * level with hant and searches again, so quotes come out from the outermost inwards. The views
 * point into one string, which has to live until the result is built.
 */
#include "services/mail/mail_quotes.h"

namespace mail_quotes {

namespace {

// Leading blanks stay, so an indented "--" does not count as a signature mark.
QStringView trimmedEnd(QStringView s) {
    qsizetype n = s.size();
    while (n > 0 && s.at(n - 1).isSpace()) --n;
    return s.left(n);
}

// The range is half-open; an empty one gives an empty string.
QString joined(const Lines &lines, qsizetype from, qsizetype to) {
    QString out;
    for (qsizetype i = from; i < to; ++i) {
        if (i > from) out += QLatin1Char('\n');
        out += lines.at(i);
    }
    return out;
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

// Finds the first line of an attribution wrapped over several lines, going up at most two from its
// matching line i. A blank line, a quoted line or the end of a sentence stops it: with "Thanks.",
// "On Monday", "Ann wrote:" and i = 2 it returns 1.
qsizetype vissza(const Lines &lines, qsizetype i) {
    qsizetype a = i;
    for (int looked = 0; looked < 2 && a > 0; ++looked) {
        const QStringView before = trimmedEnd(lines.at(a - 1));
        if (before.isEmpty() || before.startsWith(QLatin1Char('>'))) break;
        const QChar last = before.back();
        if (last == QLatin1Char('.') || last == QLatin1Char('!') || last == QLatin1Char('?')) break;
        --a;
    }
    return a;
}

std::optional<qsizetype> elsoIdezet(const Lines &lines) {
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QStringView line = lines.at(i);
        // Only a ">" in the first column marks a quote.
        if (line.startsWith(QLatin1Char('>'))) return i;
        const QStringView t = line.trimmed();
        if (t.isEmpty() || t.size() > 400) continue;
        // Every attribution holds ":" or "--" or "ezt írta": the pattern runs only on those lines.
        if (!t.contains(QLatin1Char(':')) && !t.contains(QLatin1String("--")) &&
            !t.contains(QStringLiteral("ezt írta"), Qt::CaseInsensitive))
            continue;
        if (!attribRe().match(t).hasMatch()) continue;
        // Words such as "wrote:" also occur in ordinary text, so they count only when a quoted
        // line follows within three lines.
        for (qsizetype k = i + 1; k <= i + 3 && k < lines.size(); ++k)
            if (lines.at(k).startsWith(QLatin1Char('>'))) return vissza(lines, i);
        // A separator such as "-----Original Message-----" is enough by itself, since the text
        // below it often has no ">" marks.
        if (separatorRe().match(line).hasMatch()) return i;
    }
    return std::nullopt;
}

// Takes off one level per call, along with one space after the mark: "> > x" becomes "> x", and
// then "x".
Lines hant(const Lines &lines) {
    Lines out;
    out.reserve(lines.size());
    for (const QStringView line : lines) {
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
    Lines lines;
    for (qsizetype start = 0;;) {
        const qsizetype end = normalized.indexOf(QLatin1Char('\n'), start);
        // A length of -1 takes the rest of the text, so even an empty text yields one empty line.
        lines << QStringView(normalized).mid(start, end < 0 ? -1 : end - start);
        if (end < 0) break;
        start = end + 1;
    }
    const std::optional<qsizetype> q = elsoIdezet(lines);

    LevelTorzs result;
    // The own part without its trailing blank lines, then the signature cut at its last "--".
    qsizetype ownEnd = q ? *q : lines.size();
    while (ownEnd > 0 && lines.at(ownEnd - 1).trimmed().isEmpty()) --ownEnd;
    // Searching upwards finds the last mark, and the own part then ends before it, so the "--"
    // line lands in neither body nor signature.
    for (qsizetype i = ownEnd - 1; i >= 0; --i) {
        if (trimmedEnd(lines.at(i)) != QLatin1String("--")) continue;
        result.signature = joined(lines, i + 1, ownEnd).trimmed();
        ownEnd = i;
        break;
    }
    result.body = joined(lines, 0, ownEnd).trimmed();

    static const QRegularExpression dashes(QStringLiteral("-{2,}"));
    Lines rest = q ? lines.mid(*q) : Lines();
    // Levels beyond kMaxQuotes are dropped.
    while (!rest.isEmpty() && result.quotes.size() < kMaxQuotes) {
        qsizetype j = 0;
        while (j < rest.size() && rest.at(j).trimmed().isEmpty()) ++j;
        std::optional<QString> attribution;
        if (j < rest.size() && !rest.at(j).startsWith(QLatin1Char('>'))) {
            QStringList taken;
            // Gathers up to three lines before the quoted text, ending early after a colon or at a
            // blank line, which is consumed too.
            while (taken.size() < 3 && j < rest.size() && !rest.at(j).startsWith(QLatin1Char('>'))) {
                const QStringView next = rest.at(j).trimmed();
                ++j;
                if (next.isEmpty()) break;
                taken << next.toString();
                if (next.endsWith(QLatin1Char(':'))) break;
            }
            QString attr = taken.join(QLatin1Char(' '));
            // Removes the rules around a separator: "-----Original Message-----" leaves "Original
            // Message".
            attr.remove(dashes);
            attr = attr.trimmed();
            if (!attr.isEmpty()) attribution = attr;
        }
        const Lines body = hant(rest.mid(j));
        const std::optional<qsizetype> q2 = elsoIdezet(body);
        const QString quoteText = joined(body, 0, q2 ? *q2 : body.size()).trimmed();
        // A level with neither text nor attribution adds no entry, but the levels inside it are
        // still read.
        if (!quoteText.isEmpty() || attribution) result.quotes.append(IdezettUzenet{attribution, quoteText});
        if (!q2) break;
        // The next round starts on already stripped lines: "> a", "> > b" gives the quote "a"
        // first, then "> b" is left and gives "b".
        rest = body.mid(*q2);
    }
    return result;
}
