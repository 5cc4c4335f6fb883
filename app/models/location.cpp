/*
 * Turns rows of the location pool into Location values and derives the texts shown for them.
 * fromRows calls fromMap for each object and turns its format errors into skipped entries; fromMap
 * reads the columns through small helpers that bind the shared row_fields readers to this file's
 * fail. The display methods work only on the finished record: cimKijelzo builds on cimPontos and
 * gpsKijelzo, and blank texts count as missing there although fromMap keeps them as read.
 */
#include "models/location.h"

#include "models/row_fields.h"

#include <QDateTime>
#include <QJsonDocument>
#include <cmath>
#include <limits>

namespace {

[[noreturn]] void fail(const QString &column, const QString &what) {
    // Encoded as UTF-8 because fromRows decodes what() as UTF-8 for the skip reason.
    throw LocationFormatError(
        QStringLiteral("column %1: %2").arg(column, what).toUtf8().toStdString());
}

using row_fields::absent;
using row_fields::typeName;

std::optional<QString> text(const QJsonObject &row, const QString &column) {
    return row_fields::text(row, column, fail);
}

std::optional<double> real(const QJsonObject &row, const QString &column) {
    return row_fields::real(row, column, fail);
}

// A number truncated towards zero.
std::optional<int> whole(const QJsonObject &row, const QString &column) {
    return row_fields::whole<int>(row, column, fail);
}

// An ISO-8601 date or date-time (the date part as written); none for anything else.
std::optional<QDate> date(const QJsonObject &row, const QString &column) {
    const QJsonValue v = row.value(column);
    if (absent(v)) return std::nullopt;
    QString s;
    if (v.isString()) {
        s = v.toString().trimmed();
    } else if (v.isDouble()) {
        // A number goes through the same text parsing; it is not taken as a timestamp.
        s = QString::number(v.toDouble(), 'g', 17);
    } else {
        return std::nullopt;
    }
    const QDate d = QDate::fromString(s, Qt::ISODate);
    // Only a text of exactly ten characters is taken as a plain date. A longer one must parse as a
    // whole date-time, even when it begins with a valid date.
    if (d.isValid() && s.size() == 10) return d;
    QString dt = s;
    if (dt.size() > 10 && dt.at(10) == QLatin1Char(' ')) dt[10] = QLatin1Char('T');
    const QDateTime t = QDateTime::fromString(dt, Qt::ISODateWithMs);
    // No zone conversion: "2024-01-31T23:30:00-05:00" stays 31 January, though it is already 1
    // February in UTC.
    if (t.isValid()) return t.date();
    return std::nullopt;
}

// The text form of a list element that is not text.
QString textForm(const QJsonValue &v) {
    switch (v.type()) {
        case QJsonValue::String:
            return v.toString();
        case QJsonValue::Bool:
            return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        case QJsonValue::Double: {
            const double d = v.toDouble();
            // Whole numbers are written without exponent or fraction, so 3.0 gives "3". The bound
            // keeps the cast within qint64; other numbers get up to 17 significant digits, enough
            // to read back the same double.
            if (d == std::trunc(d) && std::abs(d) < 1e15) return QString::number(qint64(d));
            return QString::number(d, 'g', 17);
        }
        case QJsonValue::Array:
            return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
        case QJsonValue::Object:
            return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
        default:
            return QStringLiteral("null");
    }
}

// Anything but an array gives an empty list, so a malformed kepek or set_nevek does not cost the
// row.
QStringList textElements(const QJsonValue &v) {
    QStringList out;
    if (!v.isArray()) return out;
    for (const QJsonValue &e : v.toArray()) {
        if (e.isString()) out << e.toString();
    }
    return out;
}

}  // namespace

// Columns fall into two groups. Texts and numbers go through fail, so a wrong kind throws; dates,
// plain lists, has_base, contract_status and availability fall back to none, empty or false.
Location Location::fromMap(const QJsonObject &row) {
    Location l;
    l.id = row_fields::id(row, fail);
    l.nev = text(row, QStringLiteral("nev"));
    l.jelleg = text(row, QStringLiteral("jelleg"));
    l.hely = text(row, QStringLiteral("hely"));
    l.leiras = text(row, QStringLiteral("leiras"));
    l.kep_url = text(row, QStringLiteral("kep_url"));
    l.kep_url_sm = text(row, QStringLiteral("kep_url_sm"));
    l.shoot_start = date(row, QStringLiteral("shoot_start"));
    // The three day counts read as 0 when missing, while base_days and pool_sorrend further down
    // stay none, so callers can tell those from a stored 0.
    l.prep_days = whole(row, QStringLiteral("prep_days")).value_or(0);
    l.shoot_days = whole(row, QStringLiteral("shoot_days")).value_or(0);
    l.wrap_days = whole(row, QStringLiteral("wrap_days")).value_or(0);
    const QJsonValue hold = row.value(QStringLiteral("hold_napok"));
    if (hold.isArray()) {
        for (const QJsonValue &e : hold.toArray()) l.hold_napok << textForm(e);
    }
    l.jelenetek = text(row, QStringLiteral("jelenetek"));
    l.w3w = text(row, QStringLiteral("w3w"));

    // The joined status may come as a list or as a single object. Of a list only the first element
    // counts; an empty list, a null or another kind leaves the three status fields none.
    const QJsonValue joined = row.value(QStringLiteral("location_status"));
    std::optional<QJsonObject> statusRow;
    if (joined.isArray()) {
        const QJsonArray list = joined.toArray();
        if (!list.isEmpty()) {
            if (!list.first().isObject()) {
                fail(QStringLiteral("location_status"),
                     typeName(list.first()) + QStringLiteral(" where a status row belongs"));
            }
            statusRow = list.first().toObject();
        }
    } else if (joined.isObject()) {
        statusRow = joined.toObject();
    }
    if (statusRow) {
        l.status = text(*statusRow, QStringLiteral("status"));
        l.custom_label = text(*statusRow, QStringLiteral("custom_label"));
        l.custom_color = text(*statusRow, QStringLiteral("custom_color"));
    }

    l.folder_id = text(row, QStringLiteral("folder_id"));
    l.kepek = textElements(row.value(QStringLiteral("kepek")));
    l.pontos_cim = text(row, QStringLiteral("pontos_cim"));
    l.tulajdonos_nev = text(row, QStringLiteral("tulajdonos_nev"));
    l.tulajdonos_kontakt = text(row, QStringLiteral("tulajdonos_kontakt"));
    l.set_nev = text(row, QStringLiteral("set_nev"));
    l.set_nevek = textElements(row.value(QStringLiteral("set_nevek")));
    l.kodnev = text(row, QStringLiteral("kodnev"));
    const QJsonValue contract = row.value(QStringLiteral("contract_status"));
    if (contract.isObject()) l.contractStatus = contract.toObject();
    l.lat = real(row, QStringLiteral("lat"));
    l.lng = real(row, QStringLiteral("lng"));
    l.pool_sorrend = whole(row, QStringLiteral("pool_sorrend"));
    // Only a JSON true counts; the number 1 or the text "true" reads as false.
    l.has_base = row.value(QStringLiteral("has_base")) == QJsonValue(true);
    l.base_nev = text(row, QStringLiteral("base_nev"));
    l.base_cim = text(row, QStringLiteral("base_cim"));
    l.base_lat = real(row, QStringLiteral("base_lat"));
    l.base_lng = real(row, QStringLiteral("base_lng"));
    l.base_start = date(row, QStringLiteral("base_start"));
    l.base_days = whole(row, QStringLiteral("base_days"));
    l.alap_rate = real(row, QStringLiteral("alap_rate"));
    const QJsonValue avail = row.value(QStringLiteral("availability"));
    if (avail.isArray()) {
        for (const QJsonValue &e : avail.toArray()) {
            if (e.isObject()) l.availability << e.toObject();
        }
    }
    return l;
}

QList<Location> Location::fromRows(const QJsonArray &rows, QList<SkippedRow> *skipped) {
    QList<Location> out;
    out.reserve(rows.size());
    for (const QJsonValue &v : rows) {
        if (!v.isObject()) {
            if (skipped) skipped->append({QJsonValue::Null, QStringLiteral("not an object")});
            continue;
        }
        const QJsonObject row = v.toObject();
        // fromMap returns a finished record or throws, so a refused row leaves nothing behind in
        // `out`. Only LocationFormatError is caught; other exceptions pass to the caller.
        try {
            out.append(fromMap(row));
        } catch (const LocationFormatError &e) {
            if (skipped) {
                skipped->append({row.value(QStringLiteral("id")), QString::fromUtf8(e.what())});
            }
        }
    }
    return out;
}

QString Location::displayNev() const {
    if (kodnev) {
        const QString k = kodnev->trimmed();
        if (!k.isEmpty()) return k;
    }
    return nev.value_or(QString()).trimmed();
}

std::optional<QString> Location::gpsKijelzo() const {
    if (!lat || !lng) return std::nullopt;
    // QString::number always writes a decimal point, whatever the locale, so the comma can only be
    // the separator: 47.5 and 19.04 give "47.50000, 19.04000".
    return QString::number(*lat, 'f', 5) + QStringLiteral(", ") + QString::number(*lng, 'f', 5);
}

// A rough test on the trimmed text: "Main Street 5" passes by its digit, "Main Square" does not.
// Only the digits 0 to 9 count.
bool Location::cimPontos() const {
    const QString c = pontos_cim.value_or(QString()).trimmed();
    if (c.isEmpty()) return false;
    if (c.contains(QLatin1Char(','))) return true;
    for (const QChar ch : c) {
        if (ch >= QLatin1Char('0') && ch <= QLatin1Char('9')) return true;
    }
    return false;
}

QString Location::cimKijelzo() const {
    QString line = pontos_cim.value_or(QString()).trimmed();
    if (line.isEmpty()) line = hely.value_or(QString()).trimmed();
    // cimPontos looks at pontos_cim alone, so a line taken from hely gets the coordinates even
    // when it holds a number: "Mill 3" becomes "Mill 3 · 47.50000, 19.04000".
    if (!cimPontos()) {
        if (const std::optional<QString> gps = gpsKijelzo()) {
            return line.isEmpty() ? *gps : line + QStringLiteral(" · ") + *gps;
        }
    }
    return line;
}

QString Location::elsoSet() const {
    // A non-empty set_nevek settles the result by its first element, even a blank one; set_nev is
    // used only when the list is empty.
    if (!set_nevek.isEmpty()) return set_nevek.first().trimmed();
    // The separator includes its spaces, so "A/B" stays one name. " / Kitchen / Hall" splits into
    // "", "Kitchen" and "Hall" and gives "Kitchen".
    const QStringList parts = set_nev.value_or(QString()).split(QStringLiteral(" / "));
    for (const QString &p : parts) {
        const QString t = p.trimmed();
        if (!t.isEmpty()) return t;
    }
    return QString();
}
