/*
 * Reads crew rows and computes their planned and final cost. The two totals share one shape: a
 * positive lump sum wins outright, otherwise the day rate times the planned days plus extras,
 * where overtime is priced by overtimeRate. Only the extras differ between plan and final, since
 * the final ones prefer actual hours and kilometres.
 */
#include "models/team_member.h"

#include <cmath>

#include "models/budget_format_error.h"
#include "models/row_fields.h"

std::optional<double> TeamMember::num(const QJsonValue &value) {
    if (row_fields::absent(value)) return std::nullopt;
    if (value.isDouble()) return value.toDouble();
    if (!value.isString()) return std::nullopt;
    bool ok = false;
    const double d = value.toString().trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(d)) return std::nullopt;
    return d;
}

TeamMember TeamMember::fromMap(const QJsonObject &row) {
    const auto fail = [](const QString &column, const QString &what) {
        throw BudgetFormatError(
            QStringLiteral("crew row: %1: %2").arg(column, what).toStdString());
    };
    TeamMember m;
    m.id = row_fields::id(row, fail);
    m.nev = row_fields::text(row, QStringLiteral("nev"), fail).value_or(QString());
    m.pozicio = row_fields::text(row, QStringLiteral("pozicio"), fail).value_or(QString());
    m.napidij = num(row.value(QStringLiteral("napidij")));
    m.otRate = num(row.value(QStringLiteral("ot_rate")));
    m.fuelPerKm = num(row.value(QStringLiteral("fuel_per_km")));
    m.expectedOt = num(row.value(QStringLiteral("expected_ot"))).value_or(0);
    m.expectedKm = num(row.value(QStringLiteral("expected_km"))).value_or(0);
    m.actualOt = num(row.value(QStringLiteral("actual_ot")));
    m.actualKm = num(row.value(QStringLiteral("actual_km")));
    m.atalany = num(row.value(QStringLiteral("atalany")));
    const QJsonValue days = row.value(QStringLiteral("napszamok"));
    if (days.isObject()) {
        const QJsonObject o = days.toObject();
        // QJsonObject iterates in key order, so "yyyy-MM-dd" keys arrive by date. An unreadable
        // amount is kept as 0 and napok does not count it.
        for (auto it = o.begin(); it != o.end(); ++it)
            m.napszamok.append({it.key(), num(it.value()).value_or(0)});
    }
    const QJsonValue uid = row.value(QStringLiteral("user_id"));
    if (uid.isString()) m.userId = uid.toString();
    const QJsonValue active = row.value(QStringLiteral("is_active"));
    // Only an explicit false deactivates the row; a missing, null or non-boolean value leaves it
    // active.
    m.isActive = !(active.isBool() && !active.toBool());
    const QJsonValue sort = row.value(QStringLiteral("sort_order"));
    // The bound keeps the cast within the range of int, as casting a larger double is undefined.
    // Values outside it leave the order at 0.
    if (sort.isDouble() && std::abs(sort.toDouble()) < 2e9)
        m.sortOrder = int(std::trunc(sort.toDouble()));
    return m;
}

double TeamMember::overtimeRate() const {
    // A stored 0 counts as no rate: with a day rate of 60000 the hour then costs 5000.
    if (otRate && *otRate > 0) return *otRate;
    return napidij.value_or(0) / 12.0;
}

int TeamMember::napok() const {
    int n = 0;
    for (const auto &[day, value] : napszamok)
        if (value > 0) ++n;
    return n;
}

double TeamMember::plannedExtras() const {
    return expectedOt * overtimeRate() + expectedKm * fuelPerKm.value_or(0);
}

double TeamMember::finalExtras() const {
    // Overtime and kilometres fall back to the expected values separately, and a recorded 0 stands
    // as 0 because only none falls back.
    return actualOt.value_or(expectedOt) * overtimeRate() +
           actualKm.value_or(expectedKm) * fuelPerKm.value_or(0);
}

double TeamMember::osszegTerv() const {
    if (atalany && *atalany > 0) return *atalany;
    // With a day rate of 60000, 3 planned days and extras of 15000 this gives 195000.
    return napidij.value_or(0) * napok() + plannedExtras();
}

double TeamMember::osszeg() const {
    if (atalany && *atalany > 0) return *atalany;
    return napidij.value_or(0) * napok() + finalExtras();
}

// Both values are replaced, so passing none clears an earlier actual figure.
TeamMember TeamMember::withActual(std::optional<double> ot, std::optional<double> km) const {
    TeamMember copy = *this;
    copy.actualOt = ot;
    copy.actualKm = km;
    return copy;
}
