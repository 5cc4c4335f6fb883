/*
 * Reads a crew plan phase from a row. A bad id throws, and other unfit values leave the field's
 * default or an empty value.
 */
#include "models/budget_phase.h"

#include <cmath>

#include "models/budget_format_error.h"
#include "models/project.h"
#include "models/row_fields.h"

int BudgetPhase::i(const QJsonValue &value) {
    // The bound keeps the cast inside the range of int. 3.9 gives 3, and 0 stays 0.
    if (value.isDouble() && std::isfinite(value.toDouble()) && std::abs(value.toDouble()) < 2e9)
        return int(std::trunc(value.toDouble()));
    if (value.isString()) {
        bool ok = false;
        // A text must be a whole integer: "12" gives 12, but "3.5" fails and ends as 1.
        const int n = value.toString().trimmed().toInt(&ok);
        if (ok) return n;
    }
    return 1;
}

BudgetPhase BudgetPhase::fromMap(const QJsonObject &row) {
    BudgetPhase p;
    p.id = row_fields::id(row, [](const QString &column, const QString &what) {
        throw BudgetFormatError(
            QStringLiteral("budget phase: %1: %2").arg(column, what).toStdString());
    });
    const QJsonValue nev = row.value(QStringLiteral("nev"));
    p.nev = nev.isString() ? nev.toString() : QString();
    const QJsonValue tipus = row.value(QStringLiteral("tipus"));
    // Without a text here the type keeps its default, "prep".
    if (tipus.isString()) p.tipus = tipus.toString();
    const QJsonValue start = row.value(QStringLiteral("start_date"));
    if (start.isString()) {
        if (const auto dt = parseIsoDateTime(start.toString())) p.startDate = dt->date();
    }
    p.days = i(row.value(QStringLiteral("days")));
    return p;
}
