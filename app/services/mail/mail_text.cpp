/*
 * Turns mail data into the strings, keys and folder lists that the mail screens show or store. The
 * folder functions test for the inbox first, through one shared helper, so rank, name and icon
 * agree on it. Body text takes the plain part when it holds anything but white space, and
 * otherwise goes through a hand-written HTML reduction. Two cleaners build file names: a strict
 * ASCII one for given text, and one for attachment names that keeps other alphabets. Nothing is
 * kept between calls except constant lookup tables.
 */
#include "services/mail/mail_text.h"

#include <QRegularExpression>
#include <algorithm>

#include "core/app_paths.h"
#include "l10n/i18n_runtime.h"
#include "services/mail/mail_threads.h"

namespace mail_text {

namespace {

// Either sign is enough: the special-use flag, or the whole name "inbox" in any case. A subfolder
// such as "INBOX/Work" does not match by name.
bool isInbox(const mail::MailMailbox &b) {
    return b.hasFlag(QStringLiteral("\\Inbox")) || b.name.compare(QLatin1String("inbox"), Qt::CaseInsensitive) == 0;
}

// Decodes the literal as UTF-8, since the Hungarian source strings carry accented letters, before
// it serves as the translation key.
QString tr(const char *hu) { return kestrova::tr(QString::fromUtf8(hu)); }

int rankOf(const mail::MailMailbox &b) {
    if (isInbox(b)) return 0;
    // The position in this array is the rank minus one, so a folder flagged both \Drafts and \Sent
    // ranks 1. The loop bound below must match the number of entries.
    static const char *order[] = {"\\Drafts", "\\Sent", "\\Archive", "\\Junk", "\\Trash"};
    for (int i = 0; i < 5; ++i)
        if (b.hasFlag(QString::fromLatin1(order[i]))) return i + 1;
    return 6;
}

// The name's last segment (a Gmail "[Gmail]/All Mail" is "All Mail").
QString lastSegment(const mail::MailMailbox &b) {
    QString name = b.name;
    // Section -1 counts from the right. A folder without a delimiter has no hierarchy, so its name
    // stays whole.
    if (!b.delimiter.isNull()) name = name.section(b.delimiter, -1);
    return name.trimmed();
}

}  // namespace

QString uzenetKulcs(const MailMessage &m) {
    QString id;
    for (const auto &[name, value] : m.headers)
        if (name.compare(QLatin1String("message-id"), Qt::CaseInsensitive) == 0) {
            id = value;
            break;
        }
    // Tests for null, not empty: a header that is present but blank keeps the envelope's id from
    // being used, and the key then falls to the UID or sequence number.
    if (id.isNull()) id = m.envelope.messageId;
    id = id.trimmed();
    if (!id.isEmpty()) return id;
    if (m.uid) return QStringLiteral("u") + QString::number(*m.uid);
    return QStringLiteral("s") + (m.sequence ? QString::number(*m.sequence) : QString());
}

QString szalKulcs(const QList<MailMessage> &thread) {
    if (thread.isEmpty()) return {};
    return szalKulcsOf(thread.first());
}

// Uses the same normalisation as the thread grouping, so "Re: Fwd: Hello" and "Hello" both give
// "hello" and the key survives new replies.
QString szalKulcsOf(const MailMessage &first) {
    const QString subject = MailThreads::normalizal(MailThreads::targyOf(first));
    if (!subject.isEmpty()) return subject;
    if (first.uid) return QStringLiteral("uid:") + QString::number(*first.uid);
    // The sequence number shares the "uid:" prefix; with neither number the key is just "uid:".
    return QStringLiteral("uid:") + (first.sequence ? QString::number(*first.sequence) : QString());
}

QString boxNev(const mail::MailMailbox &b) {
    if (isInbox(b)) return tr("Beérkezők");
    static const std::pair<const char *, const char *> special[] = {
        {"\\Drafts", "Piszkozatok"}, {"\\Sent", "Elküldött"}, {"\\Trash", "Kuka"},
        {"\\Junk", "Levélszemét"},   {"\\Archive", "Archívum"}};
    for (const auto &[flag, name] : special)
        if (b.hasFlag(QString::fromLatin1(flag))) return tr(name);
    static const QHash<QString, const char *> replaced{
        {QStringLiteral("All Mail"), "Összes levél"}, {QStringLiteral("Starred"), "Csillagozott"},
        {QStringLiteral("Important"), "Fontos"},      {QStringLiteral("Bin"), "Kuka"},
        {QStringLiteral("Spam"), "Levélszemét"},      {QStringLiteral("Sent Mail"), "Elküldött"},
        {QStringLiteral("Junk"), "Levélszemét"},      {QStringLiteral("Archive"), "Archívum"},
        {QStringLiteral("Notes"), "Jegyzetek"}};
    // Only reached when no flag matched. "[Gmail]/Spam" with delimiter "/" becomes "Spam" and is
    // shown as "Levélszemét"; the lookup is case-sensitive, and an unlisted name is itself passed
    // to the translator.
    const QString name = lastSegment(b);
    if (const auto it = replaced.constFind(name); it != replaced.constEnd()) return tr(*it);
    return kestrova::tr(name);
}

QList<mail::MailMailbox> lathatoBoxok(const QList<mail::MailMailbox> &boxes) {
    QList<mail::MailMailbox> out;
    for (const mail::MailMailbox &b : boxes) {
        const QString name = b.name.trimmed();
        // Drops "[Gmail]" but keeps "[Gmail]/All Mail", which does not end in a bracket.
        if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']'))) continue;
        if (b.hasFlag(QStringLiteral("\\Noselect"))) continue;
        out << b;
    }
    // Stable, so folders equal in rank and lower-cased name keep their incoming order.
    std::stable_sort(out.begin(), out.end(), [](const mail::MailMailbox &a, const mail::MailMailbox &b) {
        const int ra = rankOf(a), rb = rankOf(b);
        if (ra != rb) return ra < rb;
        return a.name.toLower() < b.name.toLower();
    });
    return out;
}

BoxIcon boxIcon(const mail::MailMailbox &b) {
    if (isInbox(b)) return BoxIcon::Inbox;
    if (b.hasFlag(QStringLiteral("\\Sent"))) return BoxIcon::Sent;
    if (b.hasFlag(QStringLiteral("\\Drafts"))) return BoxIcon::Drafts;
    if (b.hasFlag(QStringLiteral("\\Trash"))) return BoxIcon::Trash;
    if (b.hasFlag(QStringLiteral("\\Junk"))) return BoxIcon::Junk;
    if (b.hasFlag(QStringLiteral("\\Archive"))) return BoxIcon::Archive;
    return BoxIcon::Folder;
}

QString unifiedNev(const QString &kind) {
    if (kind == QLatin1String("drafts")) return tr("Minden piszkozat");
    if (kind == QLatin1String("sent")) return tr("Minden elküldött");
    // Any other kind, the empty string included, gets the inbox title.
    return tr("Minden beérkező");
}

QString biztonsagosPlain(const MailMessage &m) {
    if (m.content && m.content->textPlain) return *m.content->textPlain;
    return {};
}

QString htmlToText(const QString &source) {
    QString html = source;
    // Script and style elements, each to its own closing tag. Searched by hand rather than with
    // a lazy pattern: once a kind has no closing tag left, no later opening of it can close
    // either, so an unclosed "<style" costs one scan instead of one per opening.
    for (const QString &kind : {QStringLiteral("script"), QStringLiteral("style")}) {
        const QString open = QLatin1Char('<') + kind, close = QStringLiteral("</") + kind + QLatin1Char('>');
        QString out;
        // Everything before `at` is already copied to `out` or dropped as part of an element.
        qsizetype at = 0;
        while (true) {
            qsizetype start = html.indexOf(open, at);
            // "<stylesheet" is no style element: the name must end there.
            while (start >= 0 && start + open.size() < html.size()) {
                const QChar next = html.at(start + open.size());
                if (next == QLatin1Char('>') || next.isSpace() || next == QLatin1Char('/')) break;
                start = html.indexOf(open, start + 1);
            }
            if (start < 0) break;
            const qsizetype tagEnd = html.indexOf(QLatin1Char('>'), start);
            const qsizetype end = tagEnd < 0 ? -1 : html.indexOf(close, tagEnd + 1);
            if (end < 0) break;
            out += QStringView(html).mid(at, start - at);
            // The blank keeps neighbouring words apart: "a<style>x</style>b" becomes "a b".
            out += QLatin1Char(' ');
            at = end + close.size();
        }
        // Copies the remainder after the last removed element, or the whole text when none was
        // found.
        out += QStringView(html).mid(at);
        html = out;
    }
    // Tags in one pass: a line break for <br>, a paragraph break after </p>, a blank for any
    // other; a "<" with no ">" after it is text. Then the entities, then the runs of blanks and
    // of line breaks. Hand-written passes: the text may be a megabyte of markup.
    QString text;
    text.reserve(html.size());
    for (qsizetype i = 0; i < html.size();) {
        const QChar c = html.at(i);
        if (c != QLatin1Char('<')) {
            text += c;
            ++i;
            continue;
        }
        const qsizetype end = html.indexOf(QLatin1Char('>'), i + 1);
        if (end < 0) {
            text += QStringView(html).mid(i);
            break;
        }
        const QStringView inner = QStringView(html).mid(i + 1, end - i - 1);
        if (inner.compare(QLatin1String("/p"), Qt::CaseInsensitive) == 0) {
            text += QStringLiteral("\n\n");
        } else if (inner.size() >= 2 && inner.left(2).compare(QLatin1String("br"), Qt::CaseInsensitive) == 0) {
            qsizetype k = 2;
            while (k < inner.size() && inner.at(k).isSpace()) ++k;
            if (k < inner.size() && inner.at(k) == QLatin1Char('/')) ++k;
            // Only "br", optional blanks and one optional slash count as a line break: "<br>" and
            // "<br />" give a newline, while a tag that goes on after that gives a blank.
            text += k == inner.size() ? QLatin1Char('\n') : QLatin1Char(' ');
        } else {
            text += QLatin1Char(' ');
        }
        i = end + 1;
    }
    // Entities are decoded only after the tags are gone; otherwise "&lt;b&gt;" would turn into
    // "<b>" and be stripped as markup instead of shown.
    text.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    // `html` is reused as the output buffer; folding never lengthens the text, so the reserved
    // size suffices.
    html.clear();
    html.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text.at(i);
        qsizetype run = 1;
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            while (i + run < text.size() && (text.at(i + run) == QLatin1Char(' ') || text.at(i + run) == QLatin1Char('\t'))) ++run;
            html += QLatin1Char(' ');
        } else if (c == QLatin1Char('\n')) {
            while (i + run < text.size() && text.at(i + run) == QLatin1Char('\n')) ++run;
            // Two or more breaks become one empty line: "x</p></p>y" holds four newlines here and
            // leaves two.
            html += run >= 2 ? QStringLiteral("\n\n") : QStringLiteral("\n");
        } else {
            html += c;
        }
        i += run;
    }
    return html.trimmed();
}

QString nyersTorzs(const MailMessage &m) {
    const QString plain = biztonsagosPlain(m).trimmed();
    // A plain part of white space alone counts as missing, so the HTML part gets its turn.
    if (!plain.isEmpty()) return plain;
    if (!m.content || !m.content->textHtml) return plain;
    return htmlToText(*m.content->textHtml);
}

QString longDate(const std::optional<QDateTime> &date) {
    if (!date || !date->isValid()) return {};
    const QDateTime local = date->toLocalTime();
    // The year comes from the local value, not the original: 2024-12-31 23:30 UTC reads 2025 at
    // UTC+1.
    return QString::number(local.date().year()) + local.toString(QStringLiteral(".MM.dd. HH:mm"));
}

QString fajlnev(const QString &text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // The limit of 128 stops isLetterOrNumber from accepting accented letters: "Ár 5" becomes
        // "_r 5". The loop sees UTF-16 units, so a character outside the basic plane turns into
        // two underscores.
        const bool keep = (u < 128 && (QChar::isLetterOrNumber(u) || u == '_' || u == '-' || u == '.')) || c.isSpace();
        out += keep ? c : QLatin1Char('_');
    }
    out = out.trimmed();
    // A name of dots and blanks alone would name the folder itself or its parent.
    const bool onlyDots = std::all_of(out.begin(), out.end(), [](QChar c) { return c == QLatin1Char('.') || c.isSpace(); });
    if (out.isEmpty() || onlyDots) return QStringLiteral("level");
    // Surrogates are already replaced, so cutting at 60 units cannot split a character.
    return out.left(60);
}

QString letoltesekUt() { return AppPaths::exportsDir(); }

namespace {

// These characters reorder displayed text: after U+202E, "gnp.exe" is drawn as "exe.png", which
// disguises the extension.
bool bidiControl(char32_t u) { return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069); }

void trimEnds(QString &s) {
    while (!s.isEmpty() && (s.front() == QLatin1Char('.') || s.front().isSpace())) s.remove(0, 1);
    while (!s.isEmpty() && (s.back() == QLatin1Char('.') || s.back().isSpace())) s.chop(1);
}

// The name must end or reach a dot right after the device word: "con" and "aux.txt" match,
// "console" and "com10" do not. Expects a name already trimmed, as the pattern is anchored at the
// start.
bool deviceName(const QString &name) {
    static const QRegularExpression device(QStringLiteral("^(con|prn|aux|nul|com[1-9]|lpt[1-9])(\\..*)?$"),
                                           QRegularExpression::CaseInsensitiveOption);
    return device.match(name).hasMatch();
}

// The longest start of `s` of at most `bytes` bytes of UTF-8, never splitting a character.
QString leftBytes(const QString &s, qsizetype bytes) {
    QString out;
    qsizetype used = 0;
    for (qsizetype i = 0; i < s.size();) {
        // A surrogate pair is taken as one step, so both halves are kept or dropped together.
        const qsizetype n = s.at(i).isHighSurrogate() && i + 1 < s.size() ? 2 : 1;
        const qsizetype size = s.mid(i, n).toUtf8().size();
        // Stops at the first character that does not fit: "aé€" with 4 bytes gives "aé", as 1 + 2
        // bytes fit and 3 more would make 6.
        if (used + size > bytes) break;
        out += s.mid(i, n);
        used += size;
        i += n;
    }
    return out;
}

}  // namespace

QString mellekletNev(const QString &name) {
    QString s = name;
    // lastIndexOf gives -1 when absent, so the larger value is the last separator of either kind.
    // A name ending in one leaves nothing and reaches the fallback.
    const qsizetype slash = std::max(s.lastIndexOf(QLatin1Char('/')), s.lastIndexOf(QLatin1Char('\\')));
    if (slash >= 0) s = s.mid(slash + 1);
    QString clean;
    // Walks whole code points, so characters stored as surrogate pairs survive intact.
    for (const char32_t u : s.toUcs4()) {
        if (u < 0x20 || (u >= 0x7F && u < 0xA0) || bidiControl(u)) continue;
        if (QStringView(u":*?\"<>|").contains(QChar(char16_t(u)))) clean += QLatin1Char('_');
        else clean += QString::fromUcs4(&u, 1);
    }
    // Runs after the removals, which can expose new dots or blanks at the ends, and before the
    // device check, which needs the bare name.
    trimEnds(clean);
    // Done before measuring, so the added underscore counts towards the byte limit.
    if (deviceName(clean)) clean.prepend(QLatin1Char('_'));
    constexpr qsizetype kMaxBytes = 150;
    if (clean.toUtf8().size() > kMaxBytes) {
        const qsizetype dot = clean.lastIndexOf(QLatin1Char('.'));
        // An extension over 20 bytes, dot included, is not treated as one; the whole name is then
        // cut from the end.
        const QString ext = dot > 0 && clean.mid(dot).toUtf8().size() <= 20 ? clean.mid(dot) : QString();
        const QString stem = ext.isEmpty() ? clean : clean.left(dot);
        // With a 200-letter ASCII stem and ".pdf", the stem gets 150 - 4 = 146 bytes and the
        // result is exactly 150. Dots and blanks left at the cut are then chopped before the
        // extension returns.
        clean = leftBytes(stem, kMaxBytes - ext.toUtf8().size());
        while (!clean.isEmpty() && (clean.back() == QLatin1Char('.') || clean.back().isSpace())) clean.chop(1);
        clean += ext;
    }
    return clean.isEmpty() ? QStringLiteral("melleklet") : clean;
}

}  // namespace mail_text
