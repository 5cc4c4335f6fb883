#pragma once

#include <QDate>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

// The petty cash ledger of a project: one header per project, the advances the cash holder drew
// from the production and the handovers of cash between people. People are free-text names
// compared after trimming; the empty name is the cash holder, "Produkció" the production as a
// giver. Amounts are HUF. The receipts themselves are budget lines (BudgetItem with `petty`).
//
// Reading a row: the integer "id" is required; a null text reads as "", any other non-text value
// as its text; a null amount reads as 0, a number as itself, and anything else fails the read
// (BudgetFormatError); a date is parsed leniently from the value's text (none when it does not
// parse).

// The settlement sheet's header.
struct PettyHeader {
    QString nev;                 // the cash holder who keeps the settlement
    std::optional<QDate> datum;  // date of the settlement
    double athozat = 0;          // carried over from the previous settlement
    int sorszam = 1;             // serial number: the workbook sheet is "KP<sorszam>"
    QString jovahagyo;           // the approver

    static PettyHeader fromMap(const QJsonObject &row);
    bool operator==(const PettyHeader &) const = default;
};

// Money drawn from the production by the cash holder.
struct PettyAdvance {
    qint64 id = 0;
    QString honnan;  // where it came from
    std::optional<QDate> mikor;
    double osszeg = 0;

    static PettyAdvance fromMap(const QJsonObject &row);
    static QList<PettyAdvance> listFromRows(const QJsonArray &rows);
    bool operator==(const PettyAdvance &) const = default;
};

// Cash passed from one person to another.
struct PettyHandover {
    qint64 id = 0;
    QString szemely;  // the recipient; empty = the cash holder
    QString kitol;    // the giver; empty = the cash holder, "Produkció" = the production
    std::optional<QDate> datum;
    double osszeg = 0;
    QString megjegyzes;

    static PettyHandover fromMap(const QJsonObject &row);
    static QList<PettyHandover> listFromRows(const QJsonArray &rows);
    bool operator==(const PettyHandover &) const = default;
};

namespace petty_fields {
// A date as the petty tables store it: YYYY-MM-DD.
QString dateText(const QDate &date);
// A column's text: "" for null or absent, a text as it is, any other value its text form.
QString text(const QJsonValue &value);
// A date from the value's text, none for null or a text that does not parse.
std::optional<QDate> date(const QJsonValue &value);
}  // namespace petty_fields
