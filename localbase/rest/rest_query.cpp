/*
 * Parses the text of REST query parameters into the select, condition, order and column structures
 * that describe a query. Text is first split at separators outside quotes and brackets, and the
 * pieces are then parsed on their own, recursively for embedded resources and logic groups. The
 * entry points for those two check the nesting depth before the recursion starts, while the
 * recursive functions call each other directly without checking again. Column references in
 * filters, selects and orders share one parser. Malformed text ends in a thrown RestError, and
 * nothing here checks that a named column or relation exists.
 */
#include "localbase/rest/rest_query.h"

#include <QSet>
#include <algorithm>

namespace localbase::rest_syntax {

// Nesting limits: or/and groups inside each other (one more level for an in-list at the bottom)
// and embedded resources inside each other.
constexpr int kMaxLogicDepth = 32;
constexpr int kMaxEmbedDepth = 8;

QList<SelectItem> parseSelectItems(const QString &text);
// Declared ahead because it and parseLogicTerm call each other.
Condition parseLogicList(const QString &op, bool negate, const QString &value);

namespace {

// Being noreturn, it lets callers go on after a failed check without a return of their own.
[[noreturn]] void fail(const QString &what, const QString &details = {}) {
    throw RestError(400, QStringLiteral("PGRST100"), what, details);
}

// Splits at `sep` outside double quotes, parentheses and braces.
QStringList splitTopLevel(const QString &text, QChar sep) {
    // Quotes and backslashes stay in the pieces, so a later split or unquote still sees them:
    // a,b(c,d),"e,f" gives a, then b(c,d), then "e,f" with its quotes. Empty text gives one empty
    // piece, not an empty list, and the callers have to deal with that.
    QStringList out;
    QString cur;
    int paren = 0, brace = 0;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            cur += c;
            // The escaped character is copied together with its backslash, so \" does not end the
            // quoted part.
            if (c == QLatin1Char('\\') && i + 1 < text.size()) {
                cur += text[++i];
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            }
            continue;
        }
        if (c == QLatin1Char('"'))
            quoted = true;
        else if (c == QLatin1Char('('))
            ++paren;
        else if (c == QLatin1Char(')'))
            --paren;
        else if (c == QLatin1Char('{'))
            ++brace;
        else if (c == QLatin1Char('}'))
            --brace;
        if (c == sep && paren == 0 && brace == 0) {
            out << cur;
            cur.clear();
            continue;
        }
        cur += c;
    }
    if (quoted || paren != 0 || brace != 0)
        fail(QStringLiteral("unbalanced quotes or brackets"), text);
    out << cur;
    return out;
}

// A value in double quotes inside a list or logic term: the quotes go, \" and \\ unescape.
QString unquote(const QString &v) {
    // Text without a quote at both ends comes back unchanged; the size test keeps a lone quote
    // from counting as both ends.
    if (v.size() < 2 || !v.startsWith(QLatin1Char('"')) || !v.endsWith(QLatin1Char('"'))) return v;
    QString out;
    for (qsizetype i = 1; i + 1 < v.size(); ++i) {
        // The bound stops a backslash right before the closing quote from taking that quote as its
        // escaped character; such a backslash is kept as text.
        if (v[i] == QLatin1Char('\\') && i + 2 < v.size()) ++i;
        out += v[i];
    }
    return out;
}

// Index of the first `ch` outside double quotes, or -1.
qsizetype indexOutsideQuotes(const QString &text, QChar ch, qsizetype from = 0) {
    bool quoted = false;
    for (qsizetype i = from; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('"'))
            quoted = !quoted;
        else if (!quoted && text[i] == ch)
            return i;
    }
    return -1;
}

// The deepest parenthesis nesting outside double quotes, counted in one pass.
int nestingDepth(const QString &text) {
    int depth = 0, deepest = 0;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == QLatin1Char('\\'))
                ++i;
            else if (c == QLatin1Char('"'))
                quoted = false;
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char('(')) {
            // The depth is raised before it is compared, so (a,(b)) counts as 2.
            deepest = std::max(deepest, ++depth);
        } else if (c == QLatin1Char(')')) {
            --depth;
        }
    }
    return deepest;
}

// Refuses text nested deeper than `limit` before any recursive parsing sees it, so that the work
// and the stack of a request stay bounded.
void checkNesting(const QString &text, int limit, const QString &what) {
    if (nestingDepth(text) > limit)
        fail(QStringLiteral("failed to parse %1").arg(what),
             QStringLiteral("nested deeper than %1 levels").arg(limit));
}

// Built on first use and kept for the life of the process. Of these, parseOperation gives only
// "in" and "is" a value syntax of their own; the others take the rest of the text as it is.
const QSet<QString> &operators() {
    static const QSet<QString> ops{
        QStringLiteral("eq"),        QStringLiteral("neq"),   QStringLiteral("gt"),
        QStringLiteral("gte"),       QStringLiteral("lt"),    QStringLiteral("lte"),
        QStringLiteral("like"),      QStringLiteral("ilike"), QStringLiteral("match"),
        QStringLiteral("imatch"),    QStringLiteral("is"),    QStringLiteral("in"),
        QStringLiteral("cs"),        QStringLiteral("cd"),    QStringLiteral("ov"),
        QStringLiteral("isdistinct")};
    return ops;
}

// "[not.]op.value" for a column; `inLogic` unquotes a quoted single value.
Condition parseOperation(const ColumnRef &ref, const QString &text, bool inLogic) {
    // Only the first dot after the optional "not." splits, so a value may contain dots: not.eq.1.5
    // is a negated eq with the value 1.5. The operator is checked before the missing value, so foo
    // is reported as unknown and eq as lacking a value, while "eq." is accepted with an empty one.
    Condition c;
    QString rest = text;
    if (rest.startsWith(QStringLiteral("not."))) {
        c.negate = true;
        rest = rest.mid(4);
    }
    const qsizetype dot = rest.indexOf(QLatin1Char('.'));
    const QString op = dot < 0 ? rest : rest.left(dot);
    if (!operators().contains(op))
        fail(QStringLiteral("failed to parse filter (%1)").arg(text),
             QStringLiteral("unknown operator \"%1\"").arg(op));
    if (dot < 0)
        fail(QStringLiteral("failed to parse filter (%1)").arg(text),
             QStringLiteral("a value is expected after the operator"));
    QString value = rest.mid(dot + 1);
    c.leaf.ref = ref;
    c.leaf.op = op;
    // The items end up in leaf.list and leaf.value stays empty. The test for an empty inner text
    // is needed because splitting it would give one empty item; in.() must give a list with none.
    // Quotes protect commas: in.("a,b",c) has two items.
    if (op == QStringLiteral("in")) {
        if (!value.startsWith(QLatin1Char('(')) || !value.endsWith(QLatin1Char(')')))
            fail(QStringLiteral("failed to parse filter (%1)").arg(text),
                 QStringLiteral("a list in parentheses is expected"));
        const QString inner = value.mid(1, value.size() - 2);
        if (!inner.isEmpty())
            for (const QString &item : splitTopLevel(inner, QLatin1Char(',')))
                c.leaf.list << unquote(item);
    } else if (op == QStringLiteral("is")) {
        // Only these keywords pass, compared and stored in lower case, so is.NULL is kept as null.
        static const QSet<QString> allowed{QStringLiteral("null"), QStringLiteral("not_null"),
                                           QStringLiteral("true"), QStringLiteral("false"),
                                           QStringLiteral("unknown")};
        if (!allowed.contains(value.toLower()))
            fail(QStringLiteral("failed to parse filter (%1)").arg(text),
                 QStringLiteral("null, not_null, true, false or unknown is expected"));
        c.leaf.value = value.toLower();
    } else {
        // Inside a logic list, quotes are what protects a comma or bracket in a value, so they are
        // syntax and are removed. In a plain filter the value runs to the end of the text and its
        // quotes belong to it.
        c.leaf.value = inLogic ? unquote(value) : value;
    }
    return c;
}

// One entry of a logic list: a nested and(...) or or(...) group, or a single
// column.operator.value. The leading "not." handled here is for groups; a single condition is
// negated after its column, as in age.not.gte.18, which parseOperation reads.
Condition parseLogicTerm(const QString &term) {
    QString t = term.trimmed();
    bool negate = false;
    QString body = t;
    if (body.startsWith(QStringLiteral("not."))) {
        negate = true;
        body = body.mid(4);
    }
    // The opening bracket must follow the word directly, so a column named "and" or "order" is not
    // taken for a group. It is left in the text passed on, because parseLogicList expects it.
    for (const QString &op : {QStringLiteral("and"), QStringLiteral("or")}) {
        if (body.startsWith(op + QLatin1Char('(')))
            return parseLogicList(op, negate, body.mid(op.size()));
    }
    // The first dot outside quotes ends the column, so "a.b".eq.1 refers to a column a.b. No dot
    // means no operator, and a dot at the start means no column; both are refused.
    const qsizetype dot = indexOutsideQuotes(t, QLatin1Char('.'));
    if (dot <= 0) fail(QStringLiteral("failed to parse logic tree (%1)").arg(term));
    return parseOperation(parseColumnRef(t.left(dot)), t.mid(dot + 1), true);
}

}  // namespace

// Cuts the text at its arrows and unquotes the pieces afterwards, so a quoted name may itself
// contain an arrow. For data->a->>b the parts are data, a and b and asText is false, true, which
// gives the column data, the path a, b and lastAsText true.
ColumnRef parseColumnRef(const QString &text) {
    ColumnRef ref;
    QString t = text.trimmed();
    // Split at -> and ->> outside quotes.
    QStringList parts;
    // Holds one entry for each arrow, so one fewer than parts.
    QList<bool> asText;
    QString cur;
    bool quoted = false;
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (t[i] == QLatin1Char('"')) quoted = !quoted;
        if (!quoted && t[i] == QLatin1Char('-') && i + 1 < t.size() &&
            t[i + 1] == QLatin1Char('>')) {
            parts << cur;
            cur.clear();
            bool text2 = i + 2 < t.size() && t[i + 2] == QLatin1Char('>');
            asText << text2;
            // The loop's own step passes the last character of the arrow, so this adds one less
            // than the arrow's length.
            i += text2 ? 2 : 1;
            continue;
        }
        cur += t[i];
    }
    parts << cur;
    if (quoted) fail(QStringLiteral("unbalanced quotes"), text);
    ref.column = unquote(parts[0]);
    for (int i = 1; i < parts.size(); ++i) ref.path << unquote(parts[i]);
    ref.lastAsText = !asText.isEmpty() && asText.last();
    // Catches empty text and a leading arrow; the loop after it catches a doubled or trailing one,
    // such as a->.
    if (ref.column.isEmpty()) fail(QStringLiteral("a column name is expected"), text);
    for (const auto &k : ref.path)
        if (k.isEmpty()) fail(QStringLiteral("a JSON key is expected"), text);
    return ref;
}

// Parses one level of a select list and calls itself for the body of each embedded resource. It
// does not limit the depth itself, so text from a request has to come through parseSelect. Blank
// text means all columns.
QList<SelectItem> parseSelectItems(const QString &text) {
    QList<SelectItem> items;
    if (text.trimmed().isEmpty()) {
        SelectItem star;
        star.kind = SelectItem::Kind::Star;
        items << star;
        return items;
    }
    for (const QString &raw : splitTopLevel(text, QLatin1Char(','))) {
        const QString item = raw.trimmed();
        if (item.isEmpty()) fail(QStringLiteral("failed to parse select parameter (%1)").arg(text));
        SelectItem s;
        if (item == QStringLiteral("*")) {
            s.kind = SelectItem::Kind::Star;
            items << s;
            continue;
        }
        // A bracket outside quotes marks an embedded resource, which then has to end with the
        // closing one.
        const qsizetype paren = indexOutsideQuotes(item, QLatin1Char('('));
        if (paren >= 0) {
            if (!item.endsWith(QLatin1Char(')')))
                fail(QStringLiteral("failed to parse select parameter (%1)").arg(text));
            s.kind = SelectItem::Kind::Embed;
            QString head = item.left(paren).trimmed();
            const qsizetype colon = indexOutsideQuotes(head, QLatin1Char(':'));
            if (colon >= 0) {
                s.alias = unquote(head.left(colon).trimmed());
                head = head.mid(colon + 1).trimmed();
            }
            // For author:users!fk!inner(name), the alias is already cut off, so this splits
            // users!fk!inner into the relation users, the hint fk and the inner flag. The words
            // inner and left are never taken as hints, and of several hints the last one stays.
            const QStringList bits = head.split(QLatin1Char('!'));
            s.relation = unquote(bits[0]);
            for (int i = 1; i < bits.size(); ++i) {
                if (bits[i] == QStringLiteral("inner"))
                    s.inner = true;
                else if (bits[i] == QStringLiteral("left"))
                    s.inner = false;
                else
                    s.hint = bits[i];
            }
            const QString body = item.mid(paren + 1, item.size() - paren - 2);
            // A blank body must not reach the recursive call, which would read it as "*": users()
            // keeps an empty list of children, while users(*) has a star.
            if (!body.trimmed().isEmpty()) s.children = parseSelectItems(body);
            if (s.relation.isEmpty())
                fail(QStringLiteral("failed to parse select parameter (%1)").arg(text));
            items << s;
            continue;
        }
        QString rest = item;
        // alias:column, where a single colon (not part of "::") separates the alias.
        for (qsizetype i = 0; i < rest.size(); ++i) {
            if (rest[i] == QLatin1Char('"')) {
                // Jumps to the closing quote, so a colon inside a quoted name is not taken as the
                // end of an alias.
                const qsizetype close = rest.indexOf(QLatin1Char('"'), i + 1);
                if (close < 0) break;
                i = close;
                continue;
            }
            if (rest[i] == QLatin1Char(':')) {
                if (i + 1 < rest.size() && rest[i + 1] == QLatin1Char(':')) break;
                s.alias = unquote(rest.left(i).trimmed());
                rest = rest.mid(i + 1).trimmed();
                break;
            }
        }
        // The alias is gone by now, and the cast has to go before the column is parsed, or it
        // would end up in the last JSON key. For n:data->>a::INT the alias is n, the cast int, and
        // data->>a is left for parseColumnRef.
        const qsizetype cast = rest.lastIndexOf(QStringLiteral("::"));
        if (cast >= 0 && indexOutsideQuotes(rest.mid(cast), QLatin1Char('"')) < 0) {
            s.cast = rest.mid(cast + 2).trimmed().toLower();
            rest = rest.left(cast);
        }
        s.ref = parseColumnRef(rest);
        items << s;
    }
    return items;
}

// Each embedded resource adds one bracket level: a(b(c)) counts as 2, eight levels pass and a
// ninth is refused.
QList<SelectItem> parseSelect(const QString &text) {
    checkNesting(text, kMaxEmbedDepth, QStringLiteral("select parameter"));
    return parseSelectItems(text);
}

// The group's own brackets are part of the value and count as the first level, so (a.in.(1,2)) has
// depth 2. The extra level leaves room for such a list inside the deepest allowed group.
Condition parseLogic(const QString &op, bool negate, const QString &value) {
    checkNesting(value, kMaxLogicDepth + 1, QStringLiteral("logic tree"));
    return parseLogicList(op, negate, value);
}

// The key may carry a JSON path: data->>age with gte.18 compares the text at that key.
Condition parseFilter(const QString &key, const QString &value) {
    return parseOperation(parseColumnRef(key), value, false);
}

// Strips the outer brackets and parses each term, so (a.eq.1,not.or(b.eq.2,c.eq.3)) becomes a
// group of two children, the second a negated Or. An empty list () yields one empty term, which
// parseLogicTerm refuses, so a group always has a child.
Condition parseLogicList(const QString &op, bool negate, const QString &value) {
    const QString v = value.trimmed();
    if (!v.startsWith(QLatin1Char('(')) || !v.endsWith(QLatin1Char(')')))
        fail(QStringLiteral("failed to parse logic tree (%1)").arg(value),
             QStringLiteral("a list of conditions in parentheses is expected"));
    Condition c;
    c.kind = op == QStringLiteral("or") ? Condition::Kind::Or : Condition::Kind::And;
    c.negate = negate;
    for (const QString &term : splitTopLevel(v.mid(1, v.size() - 2), QLatin1Char(',')))
        c.children << parseLogicTerm(term);
    return c;
}

// Terms keep their written order, which is their sort priority. A term without modifiers is
// ascending and leaves nullsFirst unset, so that the reader of the result can tell "not asked"
// from nullslast.
QList<OrderTerm> parseOrder(const QString &text) {
    QList<OrderTerm> out;
    for (const QString &raw : splitTopLevel(text, QLatin1Char(','))) {
        QString term = raw.trimmed();
        if (term.isEmpty()) fail(QStringLiteral("failed to parse order (%1)").arg(text));
        OrderTerm o;
        // Modifiers are taken from the right, two at most: a.desc.nullslast loses nullslast in the
        // first round and desc in the second, leaving a. A plain a has no dot and stops at once.
        for (int round = 0; round < 2; ++round) {
            const qsizetype dot = term.lastIndexOf(QLatin1Char('.'));
            if (dot < 0 || indexOutsideQuotes(term.mid(dot), QLatin1Char('"')) >= 0) break;
            const QString mod = term.mid(dot + 1);
            if (mod == QStringLiteral("asc"))
                o.desc = false;
            else if (mod == QStringLiteral("desc"))
                o.desc = true;
            else if (mod == QStringLiteral("nullsfirst"))
                o.nullsFirst = true;
            else if (mod == QStringLiteral("nullslast"))
                o.nullsFirst = false;
            else
                fail(QStringLiteral("failed to parse order (%1)").arg(text),
                     QStringLiteral("asc, desc, nullsfirst or nullslast is expected"));
            term = term.left(dot);
        }
        if (term.contains(QLatin1Char('(')))
            fail(QStringLiteral("failed to parse order (%1)").arg(text),
                 QStringLiteral("ordering by an embedded resource is not supported"));
        o.ref = parseColumnRef(term);
        out << o;
    }
    return out;
}

// Names are only unquoted and not passed to parseColumnRef, so an arrow gets no meaning as a JSON
// path here. Order and duplicates are kept. Empty text is refused, because splitting it gives one
// empty name.
QStringList parseColumnsList(const QString &text) {
    QStringList out;
    for (const QString &raw : splitTopLevel(text, QLatin1Char(','))) {
        const QString name = unquote(raw.trimmed());
        if (name.isEmpty())
            fail(QStringLiteral("failed to parse columns parameter (%1)").arg(text));
        out << name;
    }
    return out;
}

}  // namespace localbase::rest_syntax
