/*
 * Reads the security parameters, replacing missing or unreadable values instead of throwing, and
 * derives the price of one shift from them. rateFor picks between the base rate and the plain
 * guard rate by the guard type.
 */
#include "models/security_params.h"

#include <cmath>

#include "models/row_fields.h"

double SecurityParams::n(const QJsonValue &value, double fallback) {
    if (row_fields::absent(value)) return fallback;
    if (value.isDouble()) return value.toDouble();
    bool ok = false;
    const double d = value.isString() ? value.toString().trimmed().toDouble(&ok) : 0;
    return ok && std::isfinite(d) ? d : fallback;
}

SecurityParams SecurityParams::fromMap(const QJsonObject &row) {
    SecurityParams p;
    p.guardFee = n(row.value(QStringLiteral("guard_fee")), 3800);
    p.shiftHours = n(row.value(QStringLiteral("shift_hours")), 12);
    const QJsonValue base = row.value(QStringLiteral("base_shift_hours"));
    // Left unset when null, because baseRate() tests for presence: a stored 0 counts as 0 hours
    // and does not bring in the fallback formula.
    if (!row_fields::absent(base)) p.baseShiftHours = n(base, 0);
    p.adminTotal = n(row.value(QStringLiteral("admin_total")), 0);
    p.adminHeti = n(row.value(QStringLiteral("admin_heti")), 0);
    p.permissionFee = n(row.value(QStringLiteral("permission_fee")), 0);
    const QJsonValue adminDb = row.value(QStringLiteral("admin_db"));
    if (!row_fields::absent(adminDb)) p.adminDb = n(adminDb, 0);
    p.permissionDb = n(row.value(QStringLiteral("permission_db")), 1);
    return p;
}

double SecurityParams::baseRate() const {
    // Without base hours a base shift costs two guard shifts: 3800 * 2 * 12 = 91200, against 3800
    // * 12 = 45600 for the other types.
    return baseShiftHours ? guardFee * *baseShiftHours : guardFee * 2 * shiftHours;
}

double SecurityParams::rateFor(const QString &guardType) const {
    return guardType == QLatin1String("base") ? baseRate() : guardFee * shiftHours;
}
