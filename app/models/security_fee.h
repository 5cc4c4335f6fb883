#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <optional>

// One row of the security budget's extra fee table (`security_fees`): a name, a unit, a quantity
// and a unit price in HUF.
struct SecurityFee {
    qint64 id = 0;
    QString nev;
    std::optional<QString> unit;
    double qty = 0;
    double rate = 0;

    // Throws BudgetFormatError when "id" is no integer or "qty" or "rate" is neither a number nor
    // none; the name is read by its text form, a missing one as the empty text.
    static SecurityFee fromMap(const QJsonObject &row);

    bool operator==(const SecurityFee &) const = default;
};

// The amounts paid per week: the Monday's day key -> the amount in HUF.
using SecuritySettlements = QMap<QString, double>;
