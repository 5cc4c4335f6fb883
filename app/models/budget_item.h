#pragma once

#include <QDate>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QJsonArray>
#include <QString>
#include <optional>

// One line of the location budget (a row of `budget_items`): a named cost with quantity, unit,
// multiplier, unit price and its total in HUF, on a sheet (its location's, a named free sheet or
// the general sheet), optionally a petty cash receipt. Built only from rows; never written back
// as a whole and no total is computed on it.
struct BudgetItem {
    qint64 id = 0;
    QString megnevezes;
    std::optional<QString> kategoria;
    std::optional<double> mennyiseg;
    std::optional<QString> egyseg;
    std::optional<double> szorzo;
    std::optional<double> egysegar;
    std::optional<double> osszeg;  // HUF
    QString deviza = QStringLiteral("HUF");  // the currency the unit price was typed in
    std::optional<qint64> locationId;
    std::optional<QString> locationNev;  // the embedded location's name
    std::optional<QString> megjegyzes;
    bool petty = false;
    std::optional<QString> pettyElado;
    std::optional<QString> pettySzamlaszam;
    std::optional<QDate> pettyDatum;
    std::optional<double> pettyNetto;
    std::optional<QString> pettySzemely;
    bool pettyElkoltve = true;  // true unless the row says exactly false
    std::optional<int> pettySorrend;
    std::optional<QString> lapNev;  // free sheet name, as stored (untrimmed)
    int lapSorrend = 9999;          // sheet position; 9999 when the row has none

    // Reads one row. Throws BudgetFormatError when "id" is no integer; every other column is read
    // leniently (a value of an unexpected kind counts as none).
    static BudgetItem fromMap(const QJsonObject &row);
    // Every row in order; one bad row fails the whole read.
    static QList<BudgetItem> listFromRows(const QJsonArray &rows);

    // The lenient decimal: null gives none, a number its value, anything else its text parsed
    // as a decimal (none when it does not parse).
    static std::optional<double> num(const QJsonValue &value);

    // The key of the line's sheet: "loc-<location id>", else "lap-<sheet name>" when the name is
    // not empty, else "general".
    QString sheetKey() const;
    // The stored name of the sheet these lines (all of one sheet) are on: the first non-empty
    // one among them, so a line added before a rename names the sheet as the others do.
    static std::optional<QString> storedSheetName(const QList<BudgetItem> &lines);
    // The sheet's shown name: its stored name, else its location's, else `general`.
    static QString sheetNameOf(const QList<BudgetItem> &lines, const QString &general);
    // The gross value of a petty cash receipt: `osszeg`, else quantity × multiplier × unit price
    // (a missing quantity or multiplier counts as 1, a missing unit price as 0).
    double pettyValue() const;

    bool operator==(const BudgetItem &) const = default;
};
