#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

// A production the user works in: one row of the backend table `projects`. An immutable value;
// two projects are equal when every field is.
struct Project {
    QString id;
    QString nev;                     // the working title (column `munkacim`); empty when null
    std::optional<QString> cegnev;   // production company name
    std::optional<QString> cegcim;   // company address
    std::optional<QString> adoszam;  // company tax number
    std::optional<QString> teamId;
    std::optional<double> fxRate;
    std::optional<QString> fxCurrency;    // currency code
    std::optional<QDateTime> kezdoDatum;  // start date
    std::optional<QDateTime> vegDatum;    // end date

    // Reads one row. A row whose "id" is not text (missing, null, a number) cannot be read and
    // gives nothing. Null text columns stay none; "fx_rate" takes any number as floating point
    // (anything else is none); the dates are parsed as ISO-8601 dates or date-times (a plain
    // date is local midnight) and give none when they do not parse. Other columns are ignored.
    static std::optional<Project> fromMap(const QJsonObject &row);

    // Every row that can be read, in order; rows that cannot are skipped.
    static QList<Project> listFromRows(const QJsonArray &rows);

    bool operator==(const Project &) const = default;
};

// Parses the text form of a date column: "2026-03-01", "2026-03-01T08:30:00",
// "2026-03-01T08:30:00.123+01:00", "2026-03-01 08:30:00Z". Nothing when it does not parse.
std::optional<QDateTime> parseIsoDateTime(const QString &text);
