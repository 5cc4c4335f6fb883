/*
 * Turns address texts into pieces, builds one mailbox as text and reads its name back. The
 * scanners track quotes and backslashes alike, so a name that the builder has quoted and escaped
 * passes the splitter as one piece and can be unquoted by the name reader. The functions share no
 * state and need no order of calls.
 */
#include "platform/mail/address_text.h"

#include <algorithm>

#include "platform/mail/mime.h"

namespace mail {

QStringList splitAddressText(const QString &text) {
    QStringList out;
    QString piece;
    bool quoted = false, escaped = false;
    int angle = 0;
    const auto flush = [&] {
        const QString p = piece.trimmed();
        if (!p.isEmpty()) out << p;
        piece.clear();
    };
    for (const QChar c : text) {
        if (escaped) {
            // The character after a backslash has no meaning of its own, so \" does not end the
            // quoted string. It is still copied, as pieces keep their quotes and escapes.
            escaped = false;
        } else if (quoted && c == QLatin1Char('\\')) {
            escaped = true;
        } else if (c == QLatin1Char('"')) {
            quoted = !quoted;
        } else if (!quoted && c == QLatin1Char('<')) {
            ++angle;
        } else if (!quoted && c == QLatin1Char('>')) {
            // A stray ">" leaves the depth at 0; at -1 no later separator would split.
            angle = std::max(0, angle - 1);
        } else if (!quoted && angle == 0 && (c == QLatin1Char(',') || c == QLatin1Char(';'))) {
            flush();
            continue;
        }
        piece += c;
    }
    flush();
    return out;
}

QString mailboxText(const QString &name, const QString &address) {
    const QString n = oneLine(name).trimmed();
    const QString a = oneLine(address).trimmed();
    if (n.isEmpty()) return a;
    static const QString special = QStringLiteral(",;\"<>\\");
    bool quote = false;
    for (const QChar c : n) quote = quote || special.contains(c);
    if (!quote) return n + QStringLiteral(" <") + a + QLatin1Char('>');
    QString q = n;
    // Backslashes are doubled before quotes are escaped; the other order would double the
    // backslashes just added.
    q.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    q.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + q + QStringLiteral("\" <") + a + QLatin1Char('>');
}

QString mailboxNameOf(const QString &text) {
    bool quoted = false, escaped = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (escaped) escaped = false;
        else if (quoted && c == QLatin1Char('\\')) escaped = true;
        else if (c == QLatin1Char('"')) quoted = !quoted;
        else if (!quoted && c == QLatin1Char('<')) {
            QString name = text.left(i).trimmed();
            if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"'))) {
                name = name.mid(1, name.size() - 2);
                QString plain;
                bool esc = false;
                for (const QChar ch : name) {
                    if (!esc && ch == QLatin1Char('\\')) { esc = true; continue; }
                    esc = false;
                    plain += ch;
                }
                name = plain.trimmed();
            }
            return name;
        }
    }
    return {};
}

}  // namespace mail
