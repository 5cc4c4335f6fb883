#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>

// How values and names are written into the query string of the REST data interface
// (PostgREST syntax). Pure functions, used by the query builder and open to callers that write
// their own `or` terms.
namespace backend::postgrest {

// A value as it follows `op.` in a plain filter (`col=eq.<value>`): strings verbatim (PostgREST
// takes the rest of the parameter literally, quotes included), numbers in their shortest exact
// form, booleans as true/false, null as "null".
QString plainValue(const QJsonValue &value);

// A value as one item of an `in.(…)` list or an `or=(…)`/`and=(…)` term: every string is put in
// double quotes with `\` and `"` escaped, so commas, brackets, dots and quotes inside it stay
// part of the value. Numbers, booleans and null stay bare.
QString listItem(const QJsonValue &value);

// `(a,b,c)` for the `in` operator, each item written by listItem().
QString inList(const QJsonArray &values);

// A PostgreSQL array literal `{a,b}` for `cs`/`cd`/`ov` on array columns; strings are quoted and
// escaped as in listItem().
QString arrayLiteral(const QJsonArray &values);

// One term of an `or`/`and` group: `column.op.value`, with the value written by listItem().
// Example: orFilter(term("nev", "ilike", "*" + text + "*") + "," + term("kodnev", ...)).
QString term(const QString &column, const QString &op, const QJsonValue &value);

// A column name as it appears inside a logic term or an `on_conflict`/`columns` list: names
// holding characters that PostgREST reads as syntax (`,` `.` `:` `(` `)` `"` blanks) are put in
// double quotes; others stay bare.
QString quotedName(const QString &name);

// Removes white space outside double-quoted parts of a `select` list ("id, nev, teams(id, nev)"
// becomes "id,nev,teams(id,nev)").
QString compactSelect(const QString &columns);

// Percent-encodes one key or value of the query string (UTF-8). Only letters, digits and
// `-._~,()*:!` stay as they are; `+` becomes %2B (a bare plus would be read as a blank), a
// blank %20, and `&`, `=`, `#`, `%`, `;` and quotes are encoded so no value can end its
// parameter early.
QByteArray encodeComponent(const QString &text);

// Joins key/value pairs into an encoded query string (without the leading `?`).
QByteArray encodeQuery(const QList<QPair<QString, QString>> &params);

// Percent-encodes a path segment (a table or function name with blanks or accents).
QByteArray encodePathSegment(const QString &segment);

// Reads `Content-Range` ("0-999/2500", "0-999/*", "*/0", "*/*"). Sets `first`/`last` to -1 when
// no row range is given, and `total` to -1 when the total is unknown.
struct ContentRange {
    qint64 first = -1;
    qint64 last = -1;
    qint64 total = -1;
    qint64 rowCount() const { return first < 0 ? 0 : last - first + 1; }
};
ContentRange parseContentRange(const QByteArray &header);

}  // namespace backend::postgrest
