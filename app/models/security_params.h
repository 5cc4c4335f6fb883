#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

// The unit rates of a project's security budget (a row of `security_params`). A project without
// a row uses the defaults below.
struct SecurityParams {
    double guardFee = 3800;  // HUF per hour
    double shiftHours = 12;  // hours of a day or night shift
    std::optional<double> baseShiftHours;  // none: twice the shift hours
    double adminTotal = 0;
    double adminHeti = 0;  // admin fee per week
    double permissionFee = 0;
    std::optional<double> adminDb;
    double permissionDb = 1;

    // Reads a row leniently: a missing or unreadable value takes its default.
    static SecurityParams fromMap(const QJsonObject &row);
    // The lenient real number: none gives `fallback`, a number its value, a text its number.
    static double n(const QJsonValue &value, double fallback);

    // The rate of one base shift: guard fee × base shift hours (× 2 × shift hours without them).
    double baseRate() const;
    // The rate of one shift of a guard type: baseRate() for "base", guard fee × shift hours else.
    double rateFor(const QString &guardType) const;

    bool operator==(const SecurityParams &) const = default;
};
