#pragma once

#include <QJsonObject>
#include <QString>

// One free extra line of the top sheet (a row of `budget_extras`): a name and an amount in HUF.
struct BudgetExtra {
    qint64 id = 0;
    QString megnevezes;
    double osszeg = 0;

    // Throws BudgetFormatError when "id" is no integer; an amount that is no number (nor a text
    // holding one) reads as 0.
    static BudgetExtra fromMap(const QJsonObject &row);

    bool operator==(const BudgetExtra &) const = default;
};
