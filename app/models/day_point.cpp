/*
 * Converts one day's override between a stored JSON object and three optional texts. Reading goes
 * through the shared row_fields reader, with fail as its error callback; writing keeps none and
 * empty text apart, though isEmpty treats them alike.
 */
#include "models/day_point.h"

#include "models/recce_format_error.h"
#include "models/row_fields.h"

namespace {

[[noreturn]] void fail(const QString &key, const QString &what) {
    // Both texts go in with one arg call, so a percent sign in the key is not taken for a
    // placeholder.
    throw RecceFormatError(QStringLiteral("day point \"%1\": %2").arg(key, what).toStdString());
}

bool blank(const std::optional<QString> &v) {
    return !v || v->isEmpty();
}

}  // namespace

DayPoint DayPoint::fromMap(const QJsonObject &map) {
    DayPoint p;
    p.pickup = row_fields::text(map, QStringLiteral("pickup"), fail);
    p.pickupIdo = row_fields::text(map, QStringLiteral("pickup_ido"), fail);
    p.dropoff = row_fields::text(map, QStringLiteral("dropoff"), fail);
    return p;
}

QJsonObject DayPoint::toMap() const {
    QJsonObject out;
    if (pickup) out.insert(QStringLiteral("pickup"), *pickup);
    if (pickupIdo) out.insert(QStringLiteral("pickup_ido"), *pickupIdo);
    if (dropoff) out.insert(QStringLiteral("dropoff"), *dropoff);
    return out;
}

bool DayPoint::isEmpty() const {
    return blank(pickup) && blank(pickupIdo) && blank(dropoff);
}
