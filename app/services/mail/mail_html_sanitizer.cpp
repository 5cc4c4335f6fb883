#include "services/mail/mail_html_sanitizer.h"

#include <libxml/HTMLparser.h>

#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace {

using std::u16string_view;

// What the writer knows of an element name.
enum ElementFlag : unsigned {
    Allowed = 1,       // written out (with its allowed attributes)
    Dropped = 2,       // gone with everything inside it
    Void = 4,          // has no content and no end tag
    RawText = 8,       // its content is text up to its own end tag, not markup
    ClosesP = 32,      // its start closes an open paragraph
    Frame = 64,        // html, head, body: not kept, only what their attributes would fetch is noted
    Heading = 128,
    TableScope = 256,  // the ends a start tag implies stop at it: a cell keeps the paragraph around its table
};

struct ElementInfo {
    u16string_view name;
    unsigned flags;
};

constexpr unsigned A = Allowed, D = Dropped, V = Void, R = RawText, P = ClosesP, F = Frame, H = Heading,
                   T = TableScope;

// Sorted by name for the binary search.
constexpr std::array kElements{
    ElementInfo{u"a", A},
    ElementInfo{u"abbr", A},
    ElementInfo{u"address", A | P},
    ElementInfo{u"applet", D},
    ElementInfo{u"area", V},
    ElementInfo{u"article", P},
    ElementInfo{u"aside", P},
    ElementInfo{u"audio", D},
    ElementInfo{u"b", A},
    ElementInfo{u"base", D | V},
    ElementInfo{u"basefont", V},
    ElementInfo{u"bgsound", V},
    ElementInfo{u"big", A},
    ElementInfo{u"blockquote", A | P},
    ElementInfo{u"body", F},
    ElementInfo{u"br", A | V},
    ElementInfo{u"button", D},
    ElementInfo{u"canvas", D},
    ElementInfo{u"caption", A | T},
    ElementInfo{u"center", A | P},
    ElementInfo{u"cite", A},
    ElementInfo{u"code", A},
    ElementInfo{u"col", A | V},
    ElementInfo{u"colgroup", A},
    ElementInfo{u"datalist", D},
    ElementInfo{u"dd", A | P},
    ElementInfo{u"del", A},
    ElementInfo{u"details", P},
    ElementInfo{u"dir", P},
    ElementInfo{u"div", A | P},
    ElementInfo{u"dl", A | P},
    ElementInfo{u"dt", A | P},
    ElementInfo{u"em", A},
    ElementInfo{u"embed", D | V},
    ElementInfo{u"fieldset", P},
    ElementInfo{u"figcaption", P},
    ElementInfo{u"figure", P},
    ElementInfo{u"font", A},
    ElementInfo{u"footer", P},
    ElementInfo{u"form", D | P},
    ElementInfo{u"frame", D | V},
    ElementInfo{u"frameset", D},
    ElementInfo{u"h1", A | P | H},
    ElementInfo{u"h2", A | P | H},
    ElementInfo{u"h3", A | P | H},
    ElementInfo{u"h4", A | P | H},
    ElementInfo{u"h5", A | P | H},
    ElementInfo{u"h6", A | P | H},
    ElementInfo{u"head", F},
    ElementInfo{u"header", P},
    ElementInfo{u"hgroup", P},
    ElementInfo{u"hr", A | V | P},
    ElementInfo{u"html", F},
    ElementInfo{u"i", A},
    ElementInfo{u"iframe", D | R},
    ElementInfo{u"img", A | V},
    ElementInfo{u"input", D | V},
    ElementInfo{u"ins", A},
    ElementInfo{u"kbd", A},
    ElementInfo{u"keygen", V},
    ElementInfo{u"li", A | P},
    ElementInfo{u"link", D | V},
    ElementInfo{u"main", P},
    ElementInfo{u"marquee", T},
    ElementInfo{u"math", D},
    ElementInfo{u"menu", P},
    ElementInfo{u"meta", D | V},
    ElementInfo{u"nav", P},
    ElementInfo{u"noembed", R},
    ElementInfo{u"noframes", R},
    ElementInfo{u"noscript", D},
    ElementInfo{u"object", D | T},
    ElementInfo{u"ol", A | P},
    ElementInfo{u"optgroup", D},
    ElementInfo{u"option", D},
    ElementInfo{u"p", A | P},
    ElementInfo{u"param", V},
    ElementInfo{u"portal", D},
    ElementInfo{u"pre", A | P},
    ElementInfo{u"q", A},
    ElementInfo{u"s", A},
    ElementInfo{u"samp", A},
    ElementInfo{u"script", D | R},
    ElementInfo{u"section", P},
    ElementInfo{u"select", D},
    ElementInfo{u"small", A},
    ElementInfo{u"source", D | V},
    ElementInfo{u"span", A},
    ElementInfo{u"strike", A},
    ElementInfo{u"strong", A},
    ElementInfo{u"style", A | R},
    ElementInfo{u"sub", A},
    ElementInfo{u"sup", A},
    ElementInfo{u"svg", D},
    ElementInfo{u"table", A | P | T},
    ElementInfo{u"tbody", A},
    ElementInfo{u"td", A | T},
    ElementInfo{u"template", D | T},
    ElementInfo{u"textarea", D | R},
    ElementInfo{u"tfoot", A},
    ElementInfo{u"th", A | T},
    ElementInfo{u"thead", A},
    ElementInfo{u"title", D | R},
    ElementInfo{u"tr", A},
    ElementInfo{u"track", D | V},
    ElementInfo{u"tt", A},
    ElementInfo{u"u", A},
    ElementInfo{u"ul", A | P},
    ElementInfo{u"video", D},
    ElementInfo{u"wbr", V},
    ElementInfo{u"xml", D},
    ElementInfo{u"xmp", R | P},
};

enum class AttributeKind { Other, Plain, Fetching, Style };

struct AttributeInfo {
    u16string_view name;
    AttributeKind kind;
};

constexpr AttributeKind Pl = AttributeKind::Plain, Fe = AttributeKind::Fetching;

// Sorted by name. Fetching attributes hold a reference a renderer might fetch.
constexpr std::array kAttributes{
    AttributeInfo{u"action", Fe},     AttributeInfo{u"align", Pl},
    AttributeInfo{u"alt", Pl},        AttributeInfo{u"background", Fe},
    AttributeInfo{u"bgcolor", Pl},    AttributeInfo{u"border", Pl},
    AttributeInfo{u"cellpadding", Pl}, AttributeInfo{u"cellspacing", Pl},
    AttributeInfo{u"class", Pl},      AttributeInfo{u"codebase", Fe},
    AttributeInfo{u"color", Pl},      AttributeInfo{u"colspan", Pl},
    AttributeInfo{u"content", Fe},    AttributeInfo{u"data", Fe},
    AttributeInfo{u"dir", Pl},        AttributeInfo{u"dynsrc", Fe},
    AttributeInfo{u"face", Pl},       AttributeInfo{u"formaction", Fe},
    AttributeInfo{u"height", Pl},     AttributeInfo{u"href", Fe},
    AttributeInfo{u"lang", Pl},       AttributeInfo{u"lowsrc", Fe},
    AttributeInfo{u"name", Pl},       AttributeInfo{u"nowrap", Pl},
    AttributeInfo{u"poster", Fe},     AttributeInfo{u"rowspan", Pl},
    AttributeInfo{u"size", Pl},       AttributeInfo{u"src", Fe},
    AttributeInfo{u"srcset", Fe},     AttributeInfo{u"start", Pl},
    AttributeInfo{u"style", AttributeKind::Style}, AttributeInfo{u"title", Pl},
    AttributeInfo{u"type", Pl},       AttributeInfo{u"valign", Pl},
    AttributeInfo{u"width", Pl},
};

template <typename Table>
constexpr bool sortedByName(const Table &table) {
    for (size_t i = 1; i < table.size(); ++i)
        if (!(table[i - 1].name < table[i].name)) return false;
    return true;
}
static_assert(sortedByName(kElements) && sortedByName(kAttributes));

// Names are ASCII case-insensitive; no name of the tables is longer than this.
constexpr qsizetype kLongestName = 12;

// `name` lower-cased into `buffer` when it is short and ASCII; empty otherwise (no table knows it).
u16string_view lowered(QStringView name, std::array<char16_t, kLongestName> &buffer) {
    if (name.size() > kLongestName) return {};
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        if (c >= 0x80) return {};
        buffer[size_t(i)] = (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
    }
    return u16string_view(buffer.data(), size_t(name.size()));
}

template <typename Table>
const typename Table::value_type *find(const Table &table, u16string_view name) {
    if (name.empty()) return nullptr;
    const auto it = std::lower_bound(table.begin(), table.end(), name,
                                     [](const auto &entry, u16string_view n) { return entry.name < n; });
    return it != table.end() && it->name == name ? &*it : nullptr;
}

bool isBlank(QChar c) {
    const char16_t u = c.unicode();
    return u == u' ' || u == u'\t' || u == u'\n' || u == u'\r' || u == u'\f';
}

bool isAsciiLetter(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

bool sameNameIgnoringCase(QStringView a, QStringView b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a[i].unicode(), y = b[i].unicode();
        if (x >= u'A' && x <= u'Z') x += 32;
        if (y >= u'A' && y <= u'Z') y += 32;
        if (x != y) return false;
    }
    return true;
}

QStringView toQ(u16string_view v) { return QStringView(v.data(), qsizetype(v.size())); }

// Appends `text` with "&", "<", ">" and '"' written as entities.
void appendEscaped(QString &out, QStringView text) {
    qsizetype run = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const char *entity = c == u'&' ? "&amp;" : c == u'<' ? "&lt;" : c == u'>' ? "&gt;" : c == u'"' ? "&quot;" : nullptr;
        if (!entity) continue;
        out.append(text.sliced(run, i - run));
        out.append(QLatin1String(entity));
        run = i + 1;
    }
    out.append(text.sliced(run));
}

// Decodes the character references of `text` ("&amp;", "&#233;", "&#xE9;") into `out`; a named
// reference counts only with its ";", as HTML 4 names it; anything else stays as written.
void appendDecoded(QString &out, QStringView text) {
    qsizetype run = 0;
    for (qsizetype i = text.indexOf(QLatin1Char('&')); i >= 0 && i < text.size(); i = text.indexOf(QLatin1Char('&'), i)) {
        qsizetype at = i + 1;
        char32_t value = 0;
        bool found = false;
        if (at < text.size() && text[at] == QLatin1Char('#')) {
            ++at;
            const bool hex = at < text.size() && (text[at] == QLatin1Char('x') || text[at] == QLatin1Char('X'));
            if (hex) ++at;
            const qsizetype digits = at;
            quint64 v = 0;
            for (; at < text.size(); ++at) {
                const char16_t c = text[at].unicode();
                int d = -1;
                if (c >= u'0' && c <= u'9') d = c - u'0';
                else if (hex && c >= u'a' && c <= u'f') d = c - u'a' + 10;
                else if (hex && c >= u'A' && c <= u'F') d = c - u'A' + 10;
                if (d < 0) break;
                if (v <= 0x10FFFF) v = v * (hex ? 16 : 10) + quint64(d);
            }
            if (at > digits) {
                found = true;
                if (at < text.size() && text[at] == QLatin1Char(';')) ++at;
                // A number that names no character stands for nothing.
                value = (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) ? 0 : char32_t(v);
            }
        } else {
            std::array<char, 33> name{};
            qsizetype n = 0;
            for (; at < text.size() && n < 32; ++at, ++n) {
                const char16_t c = text[at].unicode();
                if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))) break;
                name[size_t(n)] = char(c);
            }
            if (n > 0 && at < text.size() && text[at] == QLatin1Char(';')) {
                if (const htmlEntityDesc *e = htmlEntityLookup(reinterpret_cast<const xmlChar *>(name.data()))) {
                    found = true;
                    value = e->value;
                    ++at;
                }
            }
        }
        if (!found) {
            ++i;
            continue;
        }
        out.append(text.sliced(run, i - run));
        if (value) {
            const char32_t ucs[1] = {value};
            out.append(QString::fromUcs4(ucs, 1));
        }
        run = i = at;
    }
    out.append(text.sliced(run));
}

constexpr size_t kMaxAttributes = 64;

struct Attribute {
    QStringView name;
    QStringView raw;  // as written, references not yet decoded
    bool hasValue = false;
};

struct Tag {
    QStringView name;
    std::vector<Attribute> attributes;
    bool end = false;
    bool selfClosing = false;
};

// Reads a tag from just after its "<" ("</" for an end tag) up to and including its ">": the
// name, then the attributes (double-, single- or unquoted values; the first of a repeated name
// counts). False when the text ends inside the tag, which then counts for nothing.
bool readTag(QStringView s, qsizetype &at, Tag &tag) {
    const qsizetype n = s.size();
    const qsizetype nameStart = at;
    while (at < n && !isBlank(s[at]) && s[at] != QLatin1Char('/') && s[at] != QLatin1Char('>')) ++at;
    tag.name = s.sliced(nameStart, at - nameStart);
    tag.attributes.clear();
    tag.selfClosing = false;
    while (true) {
        while (at < n && (isBlank(s[at]) || s[at] == QLatin1Char('/'))) {
            if (s[at] == QLatin1Char('/') && at + 1 < n && s[at + 1] == QLatin1Char('>')) tag.selfClosing = true;
            ++at;
        }
        if (at >= n) return false;
        if (s[at] == QLatin1Char('>')) {
            ++at;
            return true;
        }
        tag.selfClosing = false;
        Attribute a;
        const qsizetype start = at;
        ++at;  // a first "=" belongs to the name
        while (at < n && !isBlank(s[at]) && s[at] != QLatin1Char('/') && s[at] != QLatin1Char('>') &&
               s[at] != QLatin1Char('='))
            ++at;
        a.name = s.sliced(start, at - start);
        while (at < n && isBlank(s[at])) ++at;
        if (at < n && s[at] == QLatin1Char('=')) {
            ++at;
            while (at < n && isBlank(s[at])) ++at;
            if (at >= n) return false;
            a.hasValue = true;
            const QChar quote = s[at];
            if (quote == QLatin1Char('"') || quote == QLatin1Char('\'')) {
                const qsizetype close = s.indexOf(quote, at + 1);
                if (close < 0) return false;
                a.raw = s.sliced(at + 1, close - at - 1);
                at = close + 1;
            } else {
                const qsizetype valueStart = at;
                while (at < n && !isBlank(s[at]) && s[at] != QLatin1Char('>')) ++at;
                a.raw = s.sliced(valueStart, at - valueStart);
            }
        }
        // Past the first kMaxAttributes the rest are read over and go (no mail needs them).
        const bool repeated = std::any_of(tag.attributes.begin(), tag.attributes.end(),
                                          [&](const Attribute &b) { return sameNameIgnoringCase(a.name, b.name); });
        if (!repeated && tag.attributes.size() < kMaxAttributes) tag.attributes.push_back(a);
    }
}

struct Writer {
    QString out;
    QStringList remote;
    QString scratch;  // a decoded attribute value

    struct Open {
        const ElementInfo *info;  // null for an element no table knows
        QStringView name;         // as written
        bool keep;                // written out: its end tag is written when it closes
        bool suppressed;          // inside a dropped element: nothing of it is written
        int rank;                 // endRank
    };
    std::vector<Open> open;
    // How many of each known element, and of unknown ones, are open: most searches of the open
    // elements end here at once.
    std::array<int, kElements.size()> openCount{};
    int openUnknown = 0;
    // Nesting deeper than this is flattened; deeper still, tags are not followed at all, which
    // bounds the search of an end tag for its element.
    static constexpr qsizetype kKeptDepth = 200;
    static constexpr qsizetype kFollowedDepth = 256;

    int &countOf(const ElementInfo *info) { return info ? openCount[size_t(info - kElements.data())] : openUnknown; }
    bool anyOpen(std::initializer_list<u16string_view> names) {
        for (u16string_view n : names)
            if (openCount[size_t(find(kElements, n) - kElements.data())] > 0) return true;
        return false;
    }

    bool suppressed() const { return !open.empty() && open.back().suppressed; }

    static QStringView trimmed(QStringView v) { return v.trimmed(); }

    void noteRemote(QStringView ref) {
        if (MailHtmlSanitizer::isRemote(ref)) remote << trimmed(ref).toString();
    }

    // Every reference a comma-separated list (srcset) holds, each up to its first blank.
    void noteFetching(QStringView value) {
        qsizetype start = 0;
        while (true) {
            const qsizetype comma = value.indexOf(QLatin1Char(','), start);
            QStringView part = trimmed(value.sliced(start, (comma < 0 ? value.size() : comma) - start));
            const qsizetype blank = part.indexOf(QLatin1Char(' '));
            if (blank >= 0) part = part.first(blank);
            noteRemote(part);
            if (comma < 0) break;
            start = comma + 1;
        }
    }

    // Every url(...) and @import of a style text: a "cid:" url stays, others go (noted when
    // remote); expressions and bindings go.
    QString cleanCss(const QString &css, bool sheet) {
        static const QRegularExpression url(QStringLiteral("url\\s*\\(\\s*(['\"]?)([^'\")]*)\\1\\s*\\)"),
                                            QRegularExpression::CaseInsensitiveOption);
        static const QRegularExpression import(QStringLiteral("@import\\s+(url\\s*\\()?\\s*['\"]?([^'\"\\);\\s]*)[^;]*;?"),
                                               QRegularExpression::CaseInsensitiveOption);
        // A CSS escape ("u\72l(") could spell any of it, or a url(), past the patterns: what
        // holds one goes too.
        static const QRegularExpression dangerous(
            QStringLiteral("expression\\s*\\(|behavior\\s*:|-moz-binding|javascript:|\\\\"),
            QRegularExpression::CaseInsensitiveOption);
        // Most style texts hold none of it: they stay as they are, without the patterns' cost.
        static const QRegularExpression suspicious(
            QStringLiteral("url|@import|expression|behavior|binding|javascript|\\\\"),
            QRegularExpression::CaseInsensitiveOption);
        if (!suspicious.match(css).hasMatch()) return sheet ? css : css.trimmed();
        QString text = css;
        for (auto it = import.globalMatch(text); it.hasNext();) noteRemote(it.next().captured(2));
        text.remove(import);
        QString kept;
        qsizetype last = 0;
        for (auto it = url.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            const QString target = m.captured(2).trimmed();
            kept += text.mid(last, m.capturedStart() - last);
            if (target.startsWith(QLatin1String("cid:"), Qt::CaseInsensitive)) {
                kept += m.captured(0);
            } else {
                noteRemote(target);
                kept += QStringLiteral("none");
            }
            last = m.capturedEnd();
        }
        kept += text.mid(last);
        if (!sheet) {
            // A declaration list: the dangerous declarations go one by one.
            QStringList declarations;
            for (const QString &d : kept.split(QLatin1Char(';'), Qt::SkipEmptyParts))
                if (!dangerous.match(d).hasMatch()) declarations << d.trimmed();
            return declarations.join(QStringLiteral("; "));
        }
        return dangerous.match(kept).hasMatch() ? QString() : kept;
    }

    // The value with its character references decoded; a view of the tag's text when it has none.
    QStringView valueOf(const Attribute &a) {
        if (!a.raw.contains(QLatin1Char('&'))) return a.raw;
        scratch.clear();
        appendDecoded(scratch, a.raw);
        return scratch;
    }

    void attribute(u16string_view name, QStringView value) {
        out += QLatin1Char(' ');
        out += toQ(name);
        out += QLatin1String("=\"");
        appendEscaped(out, value);
        out += QLatin1Char('"');
    }

    void text(QStringView raw) {
        if (raw.isEmpty() || suppressed()) return;
        if (!raw.contains(QLatin1Char('&'))) {
            appendEscaped(out, raw);
            return;
        }
        scratch.clear();
        appendDecoded(scratch, raw);
        appendEscaped(out, scratch);
    }

    // Pops the open elements down to (and including) index `to`, writing the end tags of kept ones.
    void closeDownTo(size_t to) {
        while (open.size() > to) {
            const Open &e = open.back();
            if (e.keep) writeEnd(e.info->name);
            --countOf(e.info);
            open.pop_back();
        }
    }

    // The nearest open element matching `match`, searched from the innermost outwards and not
    // past one that `stop` names; -1 when there is none.
    template <typename Match, typename Stop>
    qsizetype findOpen(Match match, Stop stop) const {
        for (qsizetype i = qsizetype(open.size()) - 1; i >= 0; --i) {
            if (match(open[size_t(i)])) return i;
            if (stop(open[size_t(i)])) return -1;
        }
        return -1;
    }

    static bool is(const Open &e, u16string_view name) { return e.info && e.info->name == name; }
    static bool flagged(const Open &e, unsigned flags) { return e.info && (e.info->flags & flags); }

    // The ends a start tag implies: a block closes an open paragraph, an item the previous item,
    // a cell the previous cell, a row the previous row, a heading a heading, a link a link.
    void implyEnds(u16string_view name, unsigned flags) {
        const auto closeNearest = [&](auto match, auto stop) {
            const qsizetype at = findOpen(match, stop);
            if (at >= 0) closeDownTo(size_t(at));
        };
        const auto tableScope = [](const Open &e) { return flagged(e, TableScope); };
        if ((flags & ClosesP) && anyOpen({u"p"}))
            closeNearest([](const Open &e) { return is(e, u"p"); },
                         [](const Open &e) { return flagged(e, TableScope) || is(e, u"button"); });
        if (name == u"li" && anyOpen({u"li"}))
            closeNearest([](const Open &e) { return is(e, u"li"); },
                         [](const Open &e) { return flagged(e, TableScope) || is(e, u"ul") || is(e, u"ol"); });
        else if ((name == u"dt" || name == u"dd") && anyOpen({u"dt", u"dd"}))
            closeNearest([](const Open &e) { return is(e, u"dt") || is(e, u"dd"); },
                         [](const Open &e) { return flagged(e, TableScope) || is(e, u"dl"); });
        else if ((name == u"td" || name == u"th") && anyOpen({u"td", u"th"}))
            closeNearest([](const Open &e) { return is(e, u"td") || is(e, u"th"); },
                         [](const Open &e) { return is(e, u"tr") || is(e, u"table"); });
        else if (name == u"tr" && anyOpen({u"tr"}))
            closeNearest([](const Open &e) { return is(e, u"tr"); },
                         [](const Open &e) { return is(e, u"table") || is(e, u"tbody") || is(e, u"thead") || is(e, u"tfoot"); });
        else if ((name == u"tbody" || name == u"thead" || name == u"tfoot") && anyOpen({u"tbody", u"thead", u"tfoot"}))
            closeNearest([](const Open &e) { return is(e, u"tbody") || is(e, u"thead") || is(e, u"tfoot"); },
                         [](const Open &e) { return is(e, u"table"); });
        else if (name == u"a" && anyOpen({u"a"}))
            closeNearest([](const Open &e) { return is(e, u"a"); }, tableScope);
        if ((flags & Heading) && !open.empty() && flagged(open.back(), Heading)) closeDownTo(open.size() - 1);
    }

    // What the attributes of a dropped element, or of the document's frame, would fetch.
    void noteAttributes(const Tag &tag, bool frame) {
        for (const Attribute &a : tag.attributes) {
            std::array<char16_t, kLongestName> buffer;
            const AttributeInfo *info = find(kAttributes, lowered(a.name, buffer));
            if (!info) continue;
            if (info->kind == AttributeKind::Fetching) {
                if (frame) noteRemote(valueOf(a));
                else noteFetching(valueOf(a));
            } else if (frame && info->kind == AttributeKind::Style) {
                cleanCss(valueOf(a).toString(), false);
            }
        }
    }

    void startTag(const Tag &tag, const ElementInfo *info) {
        const unsigned flags = info ? info->flags : 0;
        const u16string_view name = info ? info->name : u16string_view();
        if (flags & Frame) {
            noteAttributes(tag, true);
            return;
        }
        const bool inside = suppressed();
        if (!inside) implyEnds(name, flags);
        const qsizetype depth = qsizetype(open.size()) + 1;
        const bool dropped = inside || (flags & Dropped);
        // Very deep nesting is flattened rather than followed further; a style element is
        // written from its content.
        const bool keep = !dropped && (flags & Allowed) && depth < kKeptDepth && name != u"style";
        if (dropped) {
            // Note what they and everything in them would have fetched; nothing is written.
            if (depth <= kKeptDepth) noteAttributes(tag, false);
        } else if (keep) {
            writeStart(tag, *info);
        }
        if ((flags & Void) || tag.selfClosing) {
            if (keep && !(flags & Void)) writeEnd(name);
            return;
        }
        if (qsizetype(open.size()) >= kFollowedDepth) return;
        open.push_back(Open{info, tag.name, keep, dropped, endRank(info)});
        ++countOf(info);
    }

    void writeEnd(u16string_view name) {
        out += QLatin1String("</");
        out += toQ(name);
        out += QLatin1Char('>');
    }

    void writeStart(const Tag &tag, const ElementInfo &info) {
        const u16string_view name = info.name;
        out += QLatin1Char('<');
        out += toQ(name);
        for (const Attribute &a : tag.attributes) {
            // Event handlers go, however long their names.
            if (a.name.size() >= 2 && (a.name[0] == QLatin1Char('o') || a.name[0] == QLatin1Char('O')) &&
                (a.name[1] == QLatin1Char('n') || a.name[1] == QLatin1Char('N')))
                continue;
            std::array<char16_t, kLongestName> buffer;
            const u16string_view an = lowered(a.name, buffer);
            const AttributeInfo *ai = find(kAttributes, an);
            if (!ai) continue;
            const QStringView value = valueOf(a);
            if (ai->kind == AttributeKind::Style) {
                const QString clean = cleanCss(value.toString(), false);
                if (!clean.isEmpty()) attribute(an, clean);
            } else if (an == u"src" && name == u"img") {
                // The renderer sees the reference without its blanks, and "//host" as https.
                const QStringView ref = trimmed(value);
                noteRemote(ref);
                if (ref.startsWith(QLatin1String("//"))) {
                    const QString https = QLatin1String("https:") + ref.toString();
                    attribute(an, https);
                } else {
                    attribute(an, ref);
                }
            } else if (an == u"href" && name == u"a") {
                attribute(an, trimmed(value));
            } else if (ai->kind == AttributeKind::Fetching) {
                noteFetching(value);
            } else if (ai->kind == AttributeKind::Plain) {
                attribute(an, value);
            }
        }
        out += QLatin1Char('>');
    }

    // How far an end tag reaches: it closes the elements opened after its own only when none of
    // them ranks above it (a stray "</b>" does not end a cell, a stray "</td>" does not end the
    // table).
    static int endRank(const ElementInfo *info) {
        if (!info) return 100;
        const u16string_view n = info->name;
        if (n == u"div") return 150;
        if (n == u"td" || n == u"th") return 160;
        if (n == u"tr") return 170;
        if (n == u"thead" || n == u"tbody" || n == u"tfoot") return 180;
        if (n == u"table") return 190;
        return 100;
    }

    void endTag(const Tag &tag, const ElementInfo *info) {
        if ((info && (info->flags & (Frame | Void))) || countOf(info) == 0) return;
        const auto matches = [&](const Open &e) {
            return info ? e.info == info : (!e.info && sameNameIgnoringCase(e.name, tag.name));
        };
        // Inside a dropped element nothing is written: its own end tag closes it whatever is
        // still open in it.
        if (suppressed()) {
            for (qsizetype i = qsizetype(open.size()) - 1; i >= 0 && open[size_t(i)].suppressed; --i)
                if (matches(open[size_t(i)])) return closeDownTo(size_t(i));
        }
        const int rank = endRank(info);
        const qsizetype at = findOpen(matches, [rank](const Open &e) { return e.rank > rank; });
        if (at >= 0) closeDownTo(size_t(at));
    }

    // The content of a raw-text element (style, script, ...) up to its end tag.
    void rawContent(const ElementInfo &info, QStringView content) {
        const bool wasSuppressed = suppressed();
        if (info.name == u"style") {
            if (wasSuppressed) return;
            const QString clean = cleanCss(content.toString(), true);
            // The text of a style sheet is not HTML: "<" may not appear in it.
            if (!clean.trimmed().isEmpty() && !clean.contains(QLatin1Char('<')))
                out += QStringLiteral("<style>") + clean + QStringLiteral("</style>");
        } else if (!(info.flags & Dropped) && !wasSuppressed) {
            appendEscaped(out, content);
        }
    }

    void run(QStringView s) {
        const qsizetype n = s.size();
        Tag tag;
        qsizetype at = 0;
        while (at < n) {
            const qsizetype lt = s.indexOf(QLatin1Char('<'), at);
            if (lt < 0) {
                text(s.sliced(at));
                break;
            }
            text(s.sliced(at, lt - at));
            at = lt + 1;
            if (at >= n) {
                text(u"<");
                break;
            }
            const QChar c = s[at];
            if (c == QLatin1Char('!')) {
                if (s.sliced(at).startsWith(QLatin1String("!--"))) {
                    // A comment: up to "-->" (or "<!-->" at once), else to the end.
                    const qsizetype body = at + 3;
                    if (s.sliced(body).startsWith(QLatin1Char('>'))) at = body + 1;
                    else if (s.sliced(body).startsWith(QLatin1String("->"))) at = body + 2;
                    else {
                        const qsizetype end = s.indexOf(QLatin1String("-->"), body);
                        at = end < 0 ? n : end + 3;
                    }
                } else {
                    // A doctype, CDATA or other declaration: up to its ">".
                    const qsizetype end = s.indexOf(QLatin1Char('>'), at);
                    at = end < 0 ? n : end + 1;
                }
                continue;
            }
            if (c == QLatin1Char('?')) {
                const qsizetype end = s.indexOf(QLatin1Char('>'), at);
                at = end < 0 ? n : end + 1;
                continue;
            }
            if (c == QLatin1Char('/')) {
                if (at + 1 < n && isAsciiLetter(s[at + 1])) {
                    at += 1;
                    if (!readTag(s, at, tag)) break;
                    std::array<char16_t, kLongestName> buffer;
                    endTag(tag, find(kElements, lowered(tag.name, buffer)));
                } else {
                    // "</>" or "</" and no name: nothing, up to the next ">".
                    const qsizetype end = s.indexOf(QLatin1Char('>'), at);
                    at = end < 0 ? n : end + 1;
                }
                continue;
            }
            if (!isAsciiLetter(c)) {
                text(u"<");
                continue;
            }
            if (!readTag(s, at, tag)) break;
            std::array<char16_t, kLongestName> buffer;
            const ElementInfo *info = find(kElements, lowered(tag.name, buffer));
            if (info && (info->flags & RawText) && !tag.selfClosing) {
                // Its content runs to "</name" followed by a blank, "/" or ">".
                qsizetype end = at;
                while (true) {
                    end = s.indexOf(QLatin1String("</"), end);
                    if (end < 0) break;
                    const qsizetype after = end + 2 + tag.name.size();
                    if (after <= n && sameNameIgnoringCase(s.sliced(end + 2, tag.name.size()), tag.name) &&
                        (after == n || isBlank(s[after]) || s[after] == QLatin1Char('/') || s[after] == QLatin1Char('>')))
                        break;
                    end += 2;
                }
                const qsizetype contentEnd = end < 0 ? n : end;
                startTag(tag, info);
                rawContent(*info, s.sliced(at, contentEnd - at));
                at = contentEnd;
                if (end >= 0) {
                    at = end + 2;
                    if (!readTag(s, at, tag)) at = n;
                }
                endTag(tag, info);
                continue;
            }
            startTag(tag, info);
        }
        closeDownTo(0);
    }
};

// The length of the longest start of `html` whose UTF-8 form fits in `maxBytes`.
qsizetype utf8Prefix(QStringView html, qsizetype maxBytes) {
    if (html.size() * 3 <= maxBytes) return html.size();
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < html.size(); ++i) {
        const char16_t c = html[i].unicode();
        const qsizetype width = c < 0x80 ? 1 : c < 0x800 ? 2 : (QChar::isHighSurrogate(c) || QChar::isLowSurrogate(c)) ? 2 : 3;
        if (bytes + width > maxBytes) return i;
        bytes += width;
    }
    return html.size();
}

}  // namespace

bool MailHtmlSanitizer::isRemote(QStringView reference) {
    const QStringView r = Writer::trimmed(reference);
    return r.startsWith(QLatin1String("http:"), Qt::CaseInsensitive) ||
           r.startsWith(QLatin1String("https:"), Qt::CaseInsensitive) ||
           r.startsWith(QLatin1String("ftp:"), Qt::CaseInsensitive) || r.startsWith(QLatin1String("//"));
}

SanitizedHtml MailHtmlSanitizer::sanitize(const QString &html) {
    SanitizedHtml result;
    const QStringView input = QStringView(html).first(utf8Prefix(html, kMaxBytes));
    if (Writer::trimmed(input).isEmpty()) return result;
    Writer w;
    w.out.reserve(input.size());
    w.run(input);
    result.html = std::move(w.out);
    result.remote = std::move(w.remote);
    return result;
}
