/*
 * Reads a top sheet extra line from a row. A bad id throws through the callback given to the id
 * reader, while the name and the amount fall back to empty and 0.
 */
#include "models/budget_extra.h"

#include "models/budget_format_error.h"
#include "models/budget_item.h"
#include "models/row_fields.h"

BudgetExtra BudgetExtra::fromMap(const QJsonObject &row) {
    BudgetExtra e;
    e.id = row_fields::id(row, [](const QString &column, const QString &what) {
        throw BudgetFormatError(
            QStringLiteral("budget extra: %1: %2").arg(column, what).toStdString());
    });
    const QJsonValue nev = row.value(QStringLiteral("megnevezes"));
    e.megnevezes = nev.isString() ? nev.toString() : QString();
    e.osszeg = BudgetItem::num(row.value(QStringLiteral("osszeg"))).value_or(0);
    return e;
}
