/*
 * Reads one extra fee row. The id, quantity and unit price are strict and throw on a wrong type,
 * while the name and unit accept other kinds of value and keep their text form.
 */
#include "models/security_fee.h"

#include <QJsonValue>
#include <QVariant>
#include <cmath>

#include "models/budget_format_error.h"
#include "models/row_fields.h"

SecurityFee SecurityFee::fromMap(const QJsonObject &row) {
    const auto fail = [](const QString &column, const QString &what) {
        throw BudgetFormatError(QStringLiteral("security fee: %1: %2").arg(column, what).toStdString());
    };
    SecurityFee f;
    f.id = row_fields::id(row, fail);
    const QJsonValue nev = row.value(QStringLiteral("nev"));
    if (nev.isString()) {
        f.nev = nev.toString();
    } else if (nev.isDouble()) {
        const double d = nev.toDouble();
        // A whole number becomes a name without fraction or exponent: 12.0 gives "12" and 2.5
        // gives "2.5". The bound keeps the cast in range.
        f.nev = d == std::trunc(d) && std::abs(d) < 1e15 ? QString::number(qint64(d))
                                                         : QString::number(d, 'g', 17);
    } else if (!row_fields::absent(nev)) {
        f.nev = nev.toVariant().toString();
    }
    const QJsonValue unit = row.value(QStringLiteral("unit"));
    if (!row_fields::absent(unit)) f.unit = unit.isString() ? unit.toString() : unit.toVariant().toString();
    f.qty = row_fields::real(row, QStringLiteral("qty"), fail).value_or(0);
    f.rate = row_fields::real(row, QStringLiteral("rate"), fail).value_or(0);
    return f;
}
