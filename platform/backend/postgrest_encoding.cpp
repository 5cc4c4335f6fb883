/*
 * Turns JSON values, names and parameters into the text of PostgREST requests, and reads a
 * Content-Range header back into numbers. Text passes two layers in a fixed order: first quoting
 * for PostgREST's own syntax, then percent-encoding in encodeQuery(), which expects text not yet
 * encoded. listItem() serves values inside lists and terms, where commas and brackets have a
 * meaning; plainValue() leaves strings unquoted.
 */
#include "platform/backend/postgrest_encoding.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <cmath>

namespace backend::postgrest {
namespace {

// Below 2^53 a double holds every whole number exactly, so the cast to qint64 loses nothing.
QString numberText(double d) {
    // Integers (ids, counts) must not come out as "1e+06" or "3.0".
    if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9007199254740992.0)
        return QString::number(static_cast<qint64>(d));
    // 17 significant digits are enough to read the same double back, at the price of 0.1 appearing
    // as "0.10000000000000001".
    return QString::number(d, 'g', 17);
}

QString quoteString(const QString &s) {
    QString out;
    out.reserve(s.size() + 2);
    out += QLatin1Char('"');
    for (QChar c : s) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\')) out += QLatin1Char('\\');
        out += c;
    }
    out += QLatin1Char('"');
    return out;
}

QString compactJson(const QJsonValue &v) {
    if (v.isObject())
        return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    if (v.isArray())
        return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    return {};
}

}  // namespace

QString plainValue(const QJsonValue &value) {
    switch (value.type()) {
        case QJsonValue::String:
            return value.toString();
        case QJsonValue::Double:
            return numberText(value.toDouble());
        case QJsonValue::Bool:
            return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        case QJsonValue::Object:
        case QJsonValue::Array:
            return compactJson(value);
        case QJsonValue::Null:
        case QJsonValue::Undefined:
            break;
    }
    return QStringLiteral("null");
}

// Strings are quoted even when harmless, which keeps the text "null" apart from a JSON null and
// "5" apart from the number 5.
QString listItem(const QJsonValue &value) {
    if (value.isString()) return quoteString(value.toString());
    if (value.isObject() || value.isArray()) return quoteString(compactJson(value));
    return plainValue(value);
}

// [1, "a,b", null] gives (1,"a,b",null), and an empty array gives ().
QString inList(const QJsonArray &values) {
    QStringList items;
    items.reserve(values.size());
    for (const QJsonValue &v : values) items << listItem(v);
    return QLatin1Char('(') + items.join(QLatin1Char(',')) + QLatin1Char(')');
}

QString arrayLiteral(const QJsonArray &values) {
    QStringList items;
    items.reserve(values.size());
    for (const QJsonValue &v : values) items << listItem(v);
    return QLatin1Char('{') + items.join(QLatin1Char(',')) + QLatin1Char('}');
}

// Column "age", operator "gte" and value 18 give age.gte.18. `op` goes in as it is, so it must
// already be valid syntax.
QString term(const QString &column, const QString &op, const QJsonValue &value) {
    return quotedName(column) + QLatin1Char('.') + op + QLatin1Char('.') + listItem(value);
}

QString quotedName(const QString &name) {
    static const QString syntax = QStringLiteral(",.:()\" \t\n");
    for (QChar c : name) {
        if (syntax.contains(c)) return quoteString(name);
    }
    return name;
}

// Drops white space outside double quotes only: `id, "first name"` becomes `id,"first name"`.
QString compactSelect(const QString &columns) {
    QString out;
    out.reserve(columns.size());
    bool quoted = false;
    for (int i = 0; i < columns.size(); ++i) {
        const QChar c = columns[i];
        // Copies a backslash together with the character after it, so an escaped quote does not
        // end the quoted part.
        if (c == QLatin1Char('\\') && quoted && i + 1 < columns.size()) {
            out += c;
            out += columns[++i];
            continue;
        }
        if (c == QLatin1Char('"')) quoted = !quoted;
        if (!quoted && c.isSpace()) continue;
        out += c;
    }
    return out;
}

QByteArray encodeComponent(const QString &text) {
    // The listed characters stay readable as PostgREST syntax. "&", "=" and "+" are encoded, so a
    // value cannot split the query or have its plus read as a space.
    return QUrl::toPercentEncoding(text, QByteArrayLiteral(",()*:!"));
}

QByteArray encodeQuery(const QList<QPair<QString, QString>> &params) {
    QByteArray out;
    for (const auto &[key, value] : params) {
        if (!out.isEmpty()) out += '&';
        out += encodeComponent(key);
        out += '=';
        out += encodeComponent(value);
    }
    return out;
}

QByteArray encodePathSegment(const QString &segment) {
    return QUrl::toPercentEncoding(segment);
}

ContentRange parseContentRange(const QByteArray &header) {
    ContentRange r;
    const int slash = header.indexOf('/');
    const QByteArray range = (slash < 0 ? header : header.left(slash)).trimmed();
    const QByteArray total = slash < 0 ? QByteArray() : header.mid(slash + 1).trimmed();
    const int dash = range.indexOf('-');
    if (dash > 0) {
        bool okFirst = false, okLast = false;
        const qint64 first = range.left(dash).toLongLong(&okFirst);
        const qint64 last = range.mid(dash + 1).toLongLong(&okLast);
        if (okFirst && okLast && last >= first) {
            r.first = first;
            r.last = last;
        }
    }
    bool okTotal = false;
    const qint64 t = total.toLongLong(&okTotal);
    if (okTotal) r.total = t;
    return r;
}

}  // namespace backend::postgrest
