#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

// One guard line of a security schedule place (a row of `security_lines`): its guard type, the
// rate of one shift and the number of shifts per day (day key "yyyy-MM-dd" -> count).
struct SecurityLine {
    qint64 id = 0;
    std::optional<qint64> secLocationId;
    QString guardType = QStringLiteral("day");  // "day", "night" or "base"
    double muszakdij = 0;
    QList<QPair<QString, double>> napszamok;    // in the row's order
    // The annex days already filled into the line (day keys); none before its first fill.
    std::optional<QStringList> annexAutoNapok;

    // Throws BudgetFormatError when "id" is no integer, "sec_location_id" is neither an integer
    // nor null, or "guard_type" is neither text nor null.
    static SecurityLine fromMap(const QJsonObject &row);
    // The lenient real number: none gives 0, a number its value, a text its number (else 0).
    static double n(const QJsonValue &value);

    // The total number of shifts of the line.
    double shifts() const;

    bool operator==(const SecurityLine &) const = default;
};
