/*
 * Reads a security schedule row into a place and derives its calendar and display name. fromMap
 * throws through failRead on wrong ids and on wrong free, pool or base names, but reads the start
 * date, the day counts and the base flag leniently. days() then lays the prep, shoot and wrap
 * spans around the shoot start and uses holdNapok to mark shoot days as hold days. That match is
 * by text, so the stored hold entries must have the form dayKey gives.
 */
#include "models/sec_location.h"

#include <QDateTime>
#include <QJsonArray>
#include <QVariant>
#include <cmath>
#include <limits>

#include "models/budget_format_error.h"
#include "models/day_key.h"
#include "models/row_fields.h"

namespace {

[[noreturn]] void failRead(const QString &column, const QString &what) {
    throw BudgetFormatError(
        QStringLiteral("security schedule place: %1: %2").arg(column, what).toStdString());
}

// A whole number or none; anything else fails.
std::optional<qint64> wholeOrNone(const QJsonValue &v, const QString &column) {
    if (row_fields::absent(v)) return std::nullopt;
    if (!v.isDouble() || v.toDouble() != std::trunc(v.toDouble()) ||
        std::abs(v.toDouble()) > 9.007199254740992e15)
        failRead(column, row_fields::typeName(v) + QStringLiteral(" where an integer belongs"));
    return v.toInteger();
}

std::optional<QString> textOrNone(const QJsonValue &v, const QString &column) {
    if (row_fields::absent(v)) return std::nullopt;
    if (!v.isString()) failRead(column, row_fields::typeName(v) + QStringLiteral(" where a text belongs"));
    return v.toString();
}

QString textForm(const QJsonValue &v) {
    if (v.isString()) return v.toString();
    if (v.isDouble()) {
        const double d = v.toDouble();
        // Whole numbers print without fraction or exponent, so 1500000 gives "1500000"; the bound
        // keeps the cast to qint64 in range. Others get 17 significant digits, enough to restore
        // the same double.
        if (d == std::trunc(d) && std::abs(d) < 1e15) return QString::number(qint64(d));
        return QString::number(d, 'g', 17);
    }
    if (v.isBool()) return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (v.isNull()) return QStringLiteral("null");
    return v.toVariant().toString();
}

std::optional<QDate> dateOf(const QJsonValue &v) {
    if (!v.isString()) return std::nullopt;
    const QString text = v.toString().trimmed();
    const QDate plain = QDate::fromString(text, Qt::ISODate);
    // QDate also accepts the date part of a longer timestamp, so the length check sends those on
    // to QDateTime, where the local day is taken: 22:30 UTC falls on the next day in a zone two
    // hours ahead.
    if (plain.isValid() && text.size() <= 10) return plain;
    const QDateTime dt = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (dt.isValid()) return dt.toLocalTime().date();
    return std::nullopt;
}

}  // namespace

QString SecDay::key() const {
    return dayKey(date);
}

// Takes holdNapok as given: duplicates are dropped in fromMap, so callers pass each key once.
SecLocation::SecLocation(qint64 id_, int prepDays_, int shootDays_, std::optional<QDate> shootStart_,
                         int wrapDays_, std::optional<qint64> locationId_,
                         std::optional<QString> locationNev_, std::optional<QString> nev_,
                         std::optional<QString> setNev_, bool hasBase_,
                         std::optional<QString> baseNev_, QStringList holdNapok_)
    : id(id_), locationId(locationId_), locationNev(std::move(locationNev_)), nev(std::move(nev_)),
      setNev(std::move(setNev_)), shootStart(shootStart_), prepDays(prepDays_),
      shootDays(shootDays_), wrapDays(wrapDays_), hasBase(hasBase_), baseNev(std::move(baseNev_)),
      holdNapok(std::move(holdNapok_)) {}

int SecLocation::intOf(const QJsonValue &value, int fallback) {
    if (row_fields::absent(value)) return fallback;
    if (value.isDouble()) {
        const double t = std::trunc(value.toDouble());
        // A number that does not fit gives the fallback instead of being pinned to the limit. The
        // check must come before the cast, which is undefined out of range.
        if (!std::isfinite(t) || std::abs(t) > double(std::numeric_limits<int>::max())) return fallback;
        return int(t);
    }
    bool ok = false;
    const int n = textForm(value).trimmed().toInt(&ok);
    return ok ? n : fallback;
}

SecLocation SecLocation::fromMap(const QJsonObject &row) {
    SecLocation l;
    l.id = row_fields::id(row, failRead);
    l.locationId = wholeOrNone(row.value(QStringLiteral("location_id")), QStringLiteral("location_id"));
    const QJsonValue embedded = row.value(QStringLiteral("locations"));
    const QJsonObject pool = embedded.isObject() ? embedded.toObject() : QJsonObject();
    if (embedded.isObject() && pool.contains(QStringLiteral("nev")))
        l.locationNev = textOrNone(pool.value(QStringLiteral("nev")), QStringLiteral("locations.nev"));
    l.nev = textOrNone(row.value(QStringLiteral("nev")), QStringLiteral("nev"));
    if (embedded.isObject()) {
        const QJsonValue set = pool.value(QStringLiteral("set_nev"));
        // Read by its text form, so a set name stored as the number 12 becomes "12" instead of
        // failing the row.
        if (!row_fields::absent(set)) l.setNev = textForm(set);
    }
    l.shootStart = dateOf(row.value(QStringLiteral("shoot_start")));
    l.prepDays = intOf(row.value(QStringLiteral("prep_days")), 0);
    l.shootDays = intOf(row.value(QStringLiteral("shoot_days")), 1);
    l.wrapDays = intOf(row.value(QStringLiteral("wrap_days")), 0);
    const QJsonValue base = row.value(QStringLiteral("has_base"));
    // Only a real true counts; 1 or the text "true" leaves the place without a base.
    l.hasBase = base.isBool() && base.toBool();
    l.baseNev = textOrNone(row.value(QStringLiteral("base_nev")), QStringLiteral("base_nev"));
    // The row's own list wins, also when empty; only without one the pool location's.
    QJsonValue hold = row.value(QStringLiteral("hold_napok"));
    if (!hold.isArray()) hold = pool.value(QStringLiteral("hold_napok"));
    if (hold.isArray()) {
        for (const QJsonValue &day : hold.toArray()) {
            const QString key = textForm(day);
            if (!l.holdNapok.contains(key)) l.holdNapok.append(key);
        }
    }
    return l;
}

QList<SecDay> SecLocation::days() const {
    QList<SecDay> out;
    if (!shootStart) return out;
    const QDate start = *shootStart;
    // Counts down so that the earliest day comes first: 2 prep days give start - 2, then start -
    // 1. A count of 0 or less adds nothing, here and in the loops below.
    for (int k = prepDays; k >= 1; --k) out.append({start.addDays(-k), QStringLiteral("prep")});
    for (int i = 0; i < shootDays; ++i) {
        const QDate d = start.addDays(i);
        // Hold days take up shoot days and do not lengthen the shoot; a key outside the span has
        // no effect.
        out.append({d, holdNapok.contains(dayKey(d)) ? QStringLiteral("hold") : QStringLiteral("shoot")});
    }
    // Wrap starts right after the last shoot day: with 3 shoot days its first day is start + 3.
    // The sum is made in 64 bits so that large counts cannot overflow int.
    for (int i = 0; i < wrapDays; ++i)
        out.append({start.addDays(qint64(shootDays) + i), QStringLiteral("wrap")});
    return out;
}

QString SecLocation::displayName() const {
    QString name;
    if (locationNev)
        name = *locationNev;
    else if (nev && !nev->isEmpty())
        name = *nev;
    else
        name = QStringLiteral("—");
    const QString set = setNev ? setNev->trimmed() : QString();
    return set.isEmpty() ? name : name + QStringLiteral(" · ") + set;
}
