#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

// One row of the crew plan (`budget_team`): a crew member or a lump-sum item with its day rate,
// overtime and fuel rates, expected and actual overtime and kilometres, an optional lump sum and
// the day plan (day key "yyyy-MM-dd" -> amount of that day). Immutable; computes the planned
// and the final cost of the row.
struct TeamMember {
    qint64 id = 0;
    QString nev;
    QString pozicio;
    std::optional<double> napidij;   // day rate, HUF
    std::optional<double> otRate;    // overtime rate per hour ("ot_rate")
    std::optional<double> fuelPerKm; // "fuel_per_km"
    double expectedOt = 0;
    double expectedKm = 0;
    std::optional<double> actualOt;
    std::optional<double> actualKm;
    std::optional<double> atalany;   // lump sum
    QList<QPair<QString, double>> napszamok;
    std::optional<QString> userId;
    bool isActive = true;
    int sortOrder = 0;
    // Not a column: the row has timesheet invoices (or they could not be read), so deleting it
    // would leave them on no row.
    bool invoiced = false;

    // Throws BudgetFormatError when "id" is no integer or "nev" / "pozicio" is present but not
    // text; numbers are read leniently.
    static TeamMember fromMap(const QJsonObject &row);
    // The lenient number: null stays none, a number its value, a text its number (else none).
    static std::optional<double> num(const QJsonValue &value);

    // ot_rate when above 0, else the day rate / 12.
    double overtimeRate() const;
    // The number of planned days (entries above 0).
    int napok() const;
    double plannedExtras() const;
    double finalExtras() const;
    // The lump sum when above 0, else day rate × days + the planned (or final) extras.
    double osszegTerv() const;
    double osszeg() const;
    TeamMember withActual(std::optional<double> ot, std::optional<double> km) const;

    bool operator==(const TeamMember &) const = default;
};
