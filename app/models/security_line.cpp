/*
 * Reads a guard line and totals its shifts. The ids and the guard type are strict and throw, while
 * the rate and the daily counts go through n(), where an unreadable value counts as 0 and so adds
 * nothing to shifts().
 */
#include "models/security_line.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>

#include "models/budget_format_error.h"
#include "models/row_fields.h"

double SecurityLine::n(const QJsonValue &value) {
    if (value.isDouble()) return value.toDouble();
    if (!value.isString()) return 0;
    bool ok = false;
    const double d = value.toString().trimmed().toDouble(&ok);
    return ok && std::isfinite(d) ? d : 0;
}

SecurityLine SecurityLine::fromMap(const QJsonObject &row) {
    const auto fail = [](const QString &column, const QString &what) {
        throw BudgetFormatError(
            QStringLiteral("security line: %1: %2").arg(column, what).toStdString());
    };
    SecurityLine l;
    l.id = row_fields::id(row, fail);
    const QJsonValue loc = row.value(QStringLiteral("sec_location_id"));
    if (!row_fields::absent(loc)) {
        if (!loc.isDouble() || loc.toDouble() != std::trunc(loc.toDouble()))
            fail(QStringLiteral("sec_location_id"), row_fields::typeName(loc));
        l.secLocationId = loc.toInteger();
    }
    if (const auto type = row_fields::text(row, QStringLiteral("guard_type"), fail))
        l.guardType = *type;
    l.muszakdij = n(row.value(QStringLiteral("muszakdij")));
    const QJsonValue filled = row.value(QStringLiteral("annex_auto_napok"));
    // An empty list is kept as a present, empty value, distinct from none; entries that are not
    // texts are dropped.
    if (filled.isArray()) {
        QStringList keys;
        for (const QJsonValue &v : filled.toArray())
            if (v.isString()) keys.append(v.toString());
        l.annexAutoNapok = keys;
    }
    const QJsonValue days = row.value(QStringLiteral("napszamok"));
    if (days.isObject()) {
        // The object's own order: QJsonObject sorts its keys, which for day keys is date order.
        const QJsonObject o = days.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) l.napszamok.append({it.key(), n(it.value())});
    }
    return l;
}

double SecurityLine::shifts() const {
    double sum = 0;
    // Counts may be fractional: 1.5 and 2 give 3.5.
    for (const auto &[day, count] : napszamok) sum += count;
    return sum;
}
