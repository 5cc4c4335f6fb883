#pragma once

#include <QDate>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

// A row of `locations` that cannot be read into a Location: an id that is not an integer, a text
// column holding something else than text, a numeric column holding something else than a
// number, or a joined status list whose first element is not an object.
class LocationFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One place of a team's location pool, read from one row of the table `locations` (with the
// joined `location_status` row when the read asked for it). A plain value: nothing changes a
// record after fromMap built it.
//
//     Location loc = Location::fromMap(row);
//     label->setText(loc.displayNev());
//     address->setText(loc.cimKijelzo());
//
// The fields carry the names of their columns.
struct Location {
    qint64 id = 0;
    std::optional<QString> nev, jelleg, hely, leiras, kep_url, kep_url_sm;
    std::optional<QDate> shoot_start;
    int prep_days = 0, shoot_days = 0, wrap_days = 0;
    QStringList hold_napok;
    std::optional<QString> jelenetek, w3w;
    // From the joined status row; none without one.
    std::optional<QString> status, custom_label, custom_color;
    std::optional<QString> folder_id;
    QStringList kepek;
    std::optional<QString> pontos_cim, tulajdonos_nev, tulajdonos_kontakt, set_nev;
    QStringList set_nevek;
    // None also when the column was not read (backends without it).
    std::optional<QString> kodnev;
    // The column `contract_status`: stored and passed on, its keys belong to the contract line.
    QJsonObject contractStatus;
    std::optional<double> lat, lng;
    std::optional<int> pool_sorrend;
    bool has_base = false;
    std::optional<QString> base_nev, base_cim;
    std::optional<double> base_lat, base_lng;
    std::optional<QDate> base_start;
    std::optional<int> base_days;
    std::optional<double> alap_rate;
    // Entries {"from", "to", "status", "note"} as stored.
    QList<QJsonObject> availability;

    // Reads one row (column name -> JSON value). Lists with foreign elements and dates that do
    // not parse do not fail: the elements are dropped (or, in hold_napok, written as text) and
    // the date is none. Throws LocationFormatError for the faults named above.
    static Location fromMap(const QJsonObject &row);

    // One row that fromRows could not read: its "id" as given (null when absent) and why.
    struct SkippedRow {
        QJsonValue id;
        QString reason;
    };
    // Reads every object of `rows` in order. A row that fromMap refuses is left out and noted in
    // `skipped` (when given), so one bad row does not cost the rest of the list.
    static QList<Location> fromRows(const QJsonArray &rows, QList<SkippedRow> *skipped = nullptr);

    // The code name when it has more than blanks, else the name; trimmed.
    QString displayNev() const;
    // The exact address, else the place; followed by " · " and the coordinates when the address
    // does not look like a street address and coordinates are known.
    QString cimKijelzo() const;
    // "lat, lng" with five decimals each; none without both coordinates.
    std::optional<QString> gpsKijelzo() const;
    // Whether the exact address looks like a real street address (a comma or a digit in it).
    bool cimPontos() const;
    // The first set name: the first of set_nevek (trimmed), else the first non-blank part of
    // set_nev split at " / "; "" when there is none.
    QString elsoSet() const;

    bool operator==(const Location &) const = default;
};
