#pragma once

#include <QDate>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

// One shooting phase of the crew plan (a row of `budget_phases`).
struct BudgetPhase {
    qint64 id = 0;
    QString nev;
    QString tipus = QStringLiteral("prep");  // the phase type key
    std::optional<QDate> startDate;
    int days = 1;

    // Throws BudgetFormatError when "id" is no integer.
    static BudgetPhase fromMap(const QJsonObject &row);
    // The day count: a number cut to an integer, a text parsed as an integer, else 1.
    static int i(const QJsonValue &value);

    bool operator==(const BudgetPhase &) const = default;
};
