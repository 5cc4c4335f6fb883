/*
 * Builds a stop from one backend row, column by column. All columns but the position and the day
 * number go through strict readers that end in fail(), so a single wrong value throws and no
 * half-read stop is returned. Those two go through the lenient i(), which falls back to a number
 * instead of throwing. A null column other than the id is no error: it stays none or takes that
 * column's default.
 */
#include "models/recce_stop.h"

#include <cmath>
#include <limits>

#include "models/recce_format_error.h"
#include "models/row_fields.h"

namespace {

[[noreturn]] void fail(const QString &column, const QString &what) {
    throw RecceFormatError(QStringLiteral("recce_stops.%1: %2").arg(column, what).toStdString());
}

// Cuts toward zero and pins to the int range, because casting a double outside that range is
// undefined. 3.9 gives 3, -3.9 gives -3 and 1e12 gives 2147483647.
int clampToInt(double d) {
    const double t = std::trunc(d);
    // NaN compares false with both limits and would otherwise reach the cast.
    if (std::isnan(t)) return 0;
    if (t >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (t <= double(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return int(t);
}

// The text form of a scalar that is neither null nor a number ("true", the text itself); an
// array or object has none that parses as a number.
QString textForm(const QJsonValue &v) {
    if (v.isString()) return v.toString();
    if (v.isBool()) return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return {};
}

// Coordinates and drive figures: none stays none, a number is taken as it is, a text must be a
// number; anything else fails the row.
std::optional<double> realOf(const QJsonObject &row, const QString &column) {
    const QJsonValue v = row.value(column);
    if (row_fields::absent(v)) return std::nullopt;
    if (v.isDouble()) return v.toDouble();
    bool ok = false;
    const double d = textForm(v).trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(d))
        fail(column, row_fields::typeName(v) + QStringLiteral(" that is no number"));
    return d;
}

// An integer column: null, or a number without a fractional part.
std::optional<qint64> integerOf(const QJsonObject &row, const QString &column) {
    return row_fields::integer(row, column, fail);
}

std::optional<int> smallIntegerOf(const QJsonObject &row, const QString &column) {
    const std::optional<qint64> v = integerOf(row, column);
    if (!v) return std::nullopt;
    // Checked while still 64 bits wide, since narrowing first would lose the excess unnoticed.
    if (*v > std::numeric_limits<int>::max() || *v < std::numeric_limits<int>::min())
        fail(column, QStringLiteral("the number %1 is out of range").arg(*v));
    return int(*v);
}

bool flagOf(const QJsonObject &row, const QString &column, bool whenNull) {
    const QJsonValue v = row.value(column);
    if (row_fields::absent(v)) return whenNull;
    if (!v.isBool()) fail(column, row_fields::typeName(v) + QStringLiteral(" where a yes/no belongs"));
    return v.toBool();
}

std::optional<QString> textOf(const QJsonObject &row, const QString &column) {
    return row_fields::text(row, column, fail);
}

}  // namespace

RecceStop::RecceStop(qint64 id_, int sorrend_, QString megnevezes_)
    : id(id_), sorrend(sorrend_), megnevezes(std::move(megnevezes_)) {}

int RecceStop::i(const QJsonValue &value) {
    if (row_fields::absent(value)) return 0;
    if (value.isDouble()) return clampToInt(value.toDouble());
    bool ok = false;
    // Texts are parsed as integers only: " 4 " gives 4, but "2.7" gives 0 although the number 2.7
    // gives 2.
    const int n = textForm(value).trimmed().toInt(&ok);
    return ok ? n : 0;
}

RecceStop RecceStop::fromMap(const QJsonObject &row) {
    RecceStop s;
    s.id = row_fields::id(row, fail);
    s.sorrend = i(row.value(QStringLiteral("sorrend")));
    s.ido = textOf(row, QStringLiteral("ido"));
    s.locationId = integerOf(row, QStringLiteral("location_id"));
    s.megnevezes = textOf(row, QStringLiteral("megnevezes")).value_or(QString());
    s.jelenet = textOf(row, QStringLiteral("jelenet"));
    s.cim = textOf(row, QStringLiteral("cim"));
    s.lat = realOf(row, QStringLiteral("lat"));
    s.lng = realOf(row, QStringLiteral("lng"));
    s.travelPerc = realOf(row, QStringLiteral("travel_perc"));
    s.travelKm = realOf(row, QStringLiteral("travel_km"));
    s.visitPerc = smallIntegerOf(row, QStringLiteral("visit_perc"));
    s.travelManual = flagOf(row, QStringLiteral("travel_manual"), false);
    const QJsonValue nap = row.value(QStringLiteral("nap"));
    // i() alone would turn null into 0, so a row without a day is put on day 1 here.
    s.nap = row_fields::absent(nap) ? 1 : i(nap);
    s.kepUrl = textOf(row, QStringLiteral("kep_url"));
    s.iroSor = flagOf(row, QStringLiteral("iro_sor"), false);
    s.szines = flagOf(row, QStringLiteral("szines"), true);
    s.szinHex = textOf(row, QStringLiteral("szin_hex"));
    s.szervezes = textOf(row, QStringLiteral("szervezes")).value_or(QStringLiteral("none"));
    s.fixNap = smallIntegerOf(row, QStringLiteral("fix_nap"));
    s.fixIdo = textOf(row, QStringLiteral("fix_ido"));
    return s;
}
