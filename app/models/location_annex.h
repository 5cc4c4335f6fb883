#pragma once

#include <QDate>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

// A row of `location_annex` that cannot be read into a LocationAnnex: an id that is not an
// integer, a missing or non-numeric location id, or a column holding a value of the wrong kind.
class LocationAnnexFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The type keys of an annex as stored in `tipus`. The labels and icons shown for them belong to
// the screens; the record keeps whatever key it was given, known or not.
namespace AnnexTipus {
inline const QString unitBase = QStringLiteral("unit_base");
inline const QString techBase = QStringLiteral("tech_base");
inline const QString crewHolding = QStringLiteral("crew_holding");
inline const QString catering = QStringLiteral("catering");
inline const QString parking = QStringLiteral("parking");
inline const QString makeup = QStringLiteral("makeup");  // make-up and costume
inline const QString custom = QStringLiteral("custom");
// Every key above, in this order.
const QStringList &all();
}  // namespace AnnexTipus

// A side place that belongs to one location of the pool (its unit base, catering, parking, ...),
// read from one row of `location_annex`. A plain value: nothing changes it after fromMap.
//
//     LocationAnnex annex = LocationAnnex::fromMap(row);
//     title->setText(annex.cimke());
//     for (QDate day : annex.napDatumok()) ...
struct LocationAnnex {
    qint64 id = 0;
    qint64 locationId = 0;
    QString nev;                         // "" when the row has none
    QString tipus = AnnexTipus::custom;  // "custom" when the row has none
    std::optional<QString> cim;          // address
    std::optional<double> lat, lng;      // degrees
    std::optional<QString> kontaktNev, kontaktTel;
    // Stored and written back whole; its keys belong to the contract-stage display.
    QJsonObject contractStatus;
    std::optional<QString> notes;
    // The calendar day of the first day of use; none also when the stored text does not parse.
    std::optional<QDate> shootStart;
    int days = 0;  // number of days of use

    // The most days of use a row may hold: a schedule runs a few hundred days at most, and a
    // larger count is a corrupt row (it would make napDatumok reserve that many dates).
    static constexpr int kMaxDays = 1000;

    // Reads one row. Numbers are accepted in any form (a fractional location id or day count is
    // cut to its whole part); a `contract_status` that is not an object reads as an empty one.
    // Throws LocationAnnexFormatError for the faults named above and for more than kMaxDays days.
    static LocationAnnex fromMap(const QJsonObject &row);
    // Every row in order; the first one that cannot be read throws.
    static QList<LocationAnnex> fromRows(const QJsonArray &rows);

    // Whether the annex is a base: of the type "unit_base" or "tech_base", or "base" occurs in its
    // lower-cased name.
    bool bazisJellegu() const;
    // The days of use: `days` consecutive calendar days from shootStart, at least one and at most
    // kMaxDays; none without a start day.
    QList<QDate> napDatumok() const;
    // The trimmed name, or the type key itself when the name is blank.
    QString cimke() const;

    bool operator==(const LocationAnnex &) const = default;
};

// Annexes grouped by their location. Each location's list keeps the order of the rows; the
// locations come in the order in which each first occurred.
class AnnexesByLocation {
public:
    AnnexesByLocation() = default;
    explicit AnnexesByLocation(const QList<LocationAnnex> &annexes);

    void append(const LocationAnnex &annex);

    const QList<qint64> &locationIds() const { return order_; }
    // The location's annexes; empty when it has none.
    QList<LocationAnnex> value(qint64 locationId) const { return byLocation_.value(locationId); }
    bool contains(qint64 locationId) const { return byLocation_.contains(locationId); }
    // The number of locations.
    qsizetype size() const { return order_.size(); }
    bool isEmpty() const { return order_.isEmpty(); }
    // Every annex, location by location.
    QList<LocationAnnex> all() const;

private:
    QList<qint64> order_;
    QHash<qint64, QList<LocationAnnex>> byLocation_;
};
