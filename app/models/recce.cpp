/*
 * Builds a scouting plan from a JSON row. Two policies meet here: the id and the text columns go
 * through strict readers that throw RecceFormatError, while dates, lists and maps go through
 * helpers that drop what they cannot use and keep the rest. The dates of the header and of the day
 * list pass through the same parser, d, which first turns the value into text and then takes it
 * apart with one pattern. The helpers return empty containers rather than failing when the column
 * has the wrong kind.
 */
#include "models/recce.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QTimeZone>
#include <algorithm>
#include <cmath>

#include "models/recce_format_error.h"
#include "models/row_fields.h"

namespace {

[[noreturn]] void fail(const QString &column, const QString &what) {
    throw RecceFormatError(QStringLiteral("recces.%1: %2").arg(column, what).toStdString());
}

std::optional<QString> textOf(const QJsonObject &row, const QString &column) {
    return row_fields::text(row, column, fail);
}

// The text a date value is read from: a text as it is, a number in decimal (an integral one
// without a fraction, so 20240503 reads as "20240503").
std::optional<QString> dateText(const QJsonValue &value) {
    if (value.isString()) return value.toString();
    if (value.isDouble()) {
        const double d = value.toDouble();
        // The bound is 2 to the power 53, below which a double holds each whole number exactly; it
        // also keeps the cast to qint64 in range.
        if (std::isfinite(d) && d == std::trunc(d) && std::abs(d) < 9.007199254740992e15)
            return QString::number(qint64(d));
        // Fractions and huge numbers get here, and their text, such as "20240503.5", then fails
        // the pattern in d.
        return QString::number(d, 'g', 17);
    }
    if (value.isBool()) return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return std::nullopt;
}

// The day keys of `day_points` and `day_weather`: decimal integers.
std::optional<int> dayKey(const QString &key) {
    bool ok = false;
    // Keys such as "2" and "02" give the same day. The maps are filled with insert, which
    // replaces, so the later of the two stands.
    const int n = key.trimmed().toInt(&ok);
    return ok ? std::optional<int>(n) : std::nullopt;
}

QList<RecceContact> contactsOf(const QJsonValue &value) {
    QList<RecceContact> out;
    if (!value.isArray()) return out;
    for (const QJsonValue &v : value.toArray())
        if (v.isObject()) out.append(RecceContact::fromMap(v.toObject()));
    return out;
}

QList<QDate> daysOf(const QJsonValue &value) {
    QList<QDate> out;
    if (!value.isArray()) return out;
    for (const QJsonValue &v : value.toArray()) {
        if (v.isNull() || v.isUndefined()) continue;
        // A text with a zone counts by its UTC date: "2024-05-03T00:30+02:00" is 2 May.
        if (const std::optional<QDateTime> parsed = Recce::d(v)) out.append(parsed->date());
    }
    // Day numbers are positions in this list, so the stored order must not matter: 5, 3 and 3 May
    // become 3, 3 and 5, and day 3 is 5 May.
    std::stable_sort(out.begin(), out.end());
    return out;
}

QMap<int, DayPoint> dayPointsOf(const QJsonValue &value) {
    QMap<int, DayPoint> out;
    if (!value.isObject()) return out;
    const QJsonObject o = value.toObject();
    for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
        const std::optional<int> day = dayKey(it.key());
        if (!day || !it.value().isObject()) continue;
        // An error thrown for an override is not caught here and fails the whole recce, unlike a
        // bad key, which costs its own entry.
        out.insert(*day, DayPoint::fromMap(it.value().toObject()));
    }
    return out;
}

QMap<int, QString> dayWeatherOf(const QJsonValue &value) {
    QMap<int, QString> out;
    if (!value.isObject()) return out;
    const QJsonObject o = value.toObject();
    for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
        const std::optional<int> day = dayKey(it.key());
        if (!day || !it.value().isString() || it.value().toString().isEmpty()) continue;
        out.insert(*day, it.value().toString());
    }
    return out;
}

}  // namespace

Recce::Recce(qint64 id_, QString nev_) : id(id_), nev(std::move(nev_)) {}

std::optional<QDateTime> Recce::d(const QJsonValue &value) {
    if (row_fields::absent(value)) return std::nullopt;
    const std::optional<QString> text = dateText(value);
    if (!text) return std::nullopt;
    // A calendar date with or without separators, then an optional time (with or without
    // colons, an optional fraction) and an optional zone ("Z", "+01", "+0130", "-01:30").
    static const QRegularExpression iso(QStringLiteral(
        "^([+-]?\\d{4,6})-?(\\d\\d)-?(\\d\\d)"
        "(?:[ T](\\d\\d)(?::?(\\d\\d)(?::?(\\d\\d)(?:[.,](\\d+))?)?)?"
        "( ?[zZ]| ?([-+])(\\d\\d)(?::?(\\d\\d))?)?)?$"));
    // The year may take up to six digits but gives back what the month and day need, so "20240503"
    // splits into 2024, 05 and 03.
    const QRegularExpressionMatch m = iso.match(text->trimmed());
    if (!m.hasMatch()) return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid()) return std::nullopt;
    int ms = 0;
    // Scales the fraction to milliseconds: "5" is padded to "500", and "123456" is cut to "123".
    if (m.hasCaptured(7)) ms = m.captured(7).left(3).leftJustified(3, QLatin1Char('0')).toInt();
    const QTime time(m.hasCaptured(4) ? m.captured(4).toInt() : 0,
                     m.hasCaptured(5) ? m.captured(5).toInt() : 0,
                     m.hasCaptured(6) ? m.captured(6).toInt() : 0, ms);
    // Missing parts counted as zero above, but an hour of 24 or a minute of 60 fits the pattern
    // and is refused here.
    if (!time.isValid()) return std::nullopt;
    if (!m.hasCaptured(8)) return QDateTime(date, time, Qt::LocalTime);
    int offsetSecs = 0;
    // Without a sign the zone was "Z", and the offset stays 0.
    if (m.hasCaptured(9)) {
        const int minutes = m.captured(10).toInt() * 60 +
                            (m.hasCaptured(11) ? m.captured(11).toInt() : 0);
        // For "-01:30" the 90 minutes become -5400 seconds.
        offsetSecs = (m.captured(9) == QLatin1String("-") ? -1 : 1) * minutes * 60;
    }
    // The clock time is first taken as UTC and the offset is then subtracted, so 10:00+02:00 gives
    // 08:00 UTC.
    return QDateTime(date, time, Qt::UTC).addSecs(-offsetSecs);
}

Recce Recce::fromMap(const QJsonObject &row) {
    Recce r;
    r.id = row_fields::id(row, fail);
    r.nev = textOf(row, QStringLiteral("nev")).value_or(QString());
    if (const auto v = d(row.value(QStringLiteral("datum")))) r.datum = v->date();
    if (const auto v = d(row.value(QStringLiteral("datum_vege")))) r.datumVege = v->date();
    r.projektNev = textOf(row, QStringLiteral("projekt_nev"));
    r.cegNev = textOf(row, QStringLiteral("ceg_nev"));
    r.idojaras = textOf(row, QStringLiteral("idojaras"));
    r.kontaktok = textOf(row, QStringLiteral("kontaktok"));
    r.kontaktLista = contactsOf(row.value(QStringLiteral("kontakt_lista")));
    r.pickup = textOf(row, QStringLiteral("pickup"));
    r.dropoff = textOf(row, QStringLiteral("dropoff"));
    r.pickupIdo = textOf(row, QStringLiteral("pickup_ido"));
    r.dropoffIdo = textOf(row, QStringLiteral("dropoff_ido"));
    // The list is not checked against `datum` and `datum_vege`, so code that uses them together
    // cannot assume they agree.
    r.napok = daysOf(row.value(QStringLiteral("napok")));
    r.dayPoints = dayPointsOf(row.value(QStringLiteral("day_points")));
    r.dayWeather = dayWeatherOf(row.value(QStringLiteral("day_weather")));
    r.pickupSzin = textOf(row, QStringLiteral("pickup_szin"));
    r.dropoffSzin = textOf(row, QStringLiteral("dropoff_szin"));
    return r;
}
