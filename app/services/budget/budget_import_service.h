#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

#include "platform/office/xlsx_sheet_data.h"

namespace backend {
class BackendClient;
}

// One location budget line read from a workbook.
struct ImportedItem {
    QString lapNev;
    QString kategoria;
    QString megnevezes;
    double mennyiseg = 1;
    QString egyseg = QStringLiteral("days");
    double szorzo = 1;
    double egysegar = 0;
    bool petty = false;
};

// One crew member read from a labour workbook: every planned day as 1.0.
struct ImportedCrew {
    QString nev;
    QString pozicio;
    double napidij = 0;
    QMap<QString, double> napszamok;  // day key yyyy-mm-dd
};
// One guard row of a security schedule place: its type ("day", "night", "base") and counts.
struct ImportedSecLine {
    QString type;
    QMap<QString, double> days;  // day key yyyy-mm-dd → count
};
// One security schedule place with its guard counts per type and day.
struct ImportedSecLoc {
    QString nev;
    // The LOC CODE column: the place's own name, which beside a pool location's is a code of
    // its own (may be empty); none when the sheet has no such column.
    std::optional<QString> kod;
    QStringList holdNapok;  // day keys yyyy-mm-dd, in the sheet's order
    std::optional<QString> shootStart;
    int prepDays = 0, shootDays = 1, wrapDays = 0;
    bool hasBase = false;
    std::optional<QString> baseNev;
    QList<ImportedSecLine> lines;  // in the sheet's order

    // Whether the place was a pool location's: its shown name is not its own name.
    bool pooled() const { return kod && *kod != nev && !nev.isEmpty(); }
};
// One row of the security budget's extra fee table.
struct ImportedSecFee {
    QString nev;
    QString unit;
    double qty = 0;
    double rate = 0;
};
struct ImportedExtra {
    QString nev;
    double osszeg = 0;
};
struct ImportedPhase {
    int days = 1;
    QString nev;
    QString start;  // yyyy-mm-dd
    QString tipus;
};

// What one workbook holds, as the preview shows it and the commit writes it.
struct ImportParseResult {
    QString fileName;
    QString kind;  // "loc_budget", "security", "team_plan", "topsheet", "ismeretlen"
    QList<ImportedItem> items;
    QList<ImportedCrew> crew;
    QList<ImportedSecLoc> secLocs;
    std::optional<double> guardFee, shiftHours, adminHeti, permissionFee;
    // The hours of a base shift as the security workbook states them.
    std::optional<double> baseShiftHours;
    QList<ImportedSecFee> secFees;
    QList<ImportedExtra> extras;
    QList<ImportedPhase> phases;
    QStringList warnings;
    QList<double> fxRates;  // distinct, in the order found
    // The preview's one-line summary.
    QString osszefoglalo() const;
    // Whether the commit writes this result.
    bool writable() const;
};

// Budget workbooks read back into the working documents: `parse` reads, `commit` writes.
class BudgetImportService {
public:
    explicit BudgetImportService(backend::BackendClient &client);

    // Classifies and reads one workbook; never fails.
    static ImportParseResult parse(const QString &fileName, const QByteArray &bytes);
    static ImportParseResult parseLoc(const QString &fileName, const QList<XlsxSheetData> &sheets);
    static ImportParseResult parseSecu(const QString &fileName, const QList<XlsxSheetData> &sheets);
    static ImportParseResult parseTeam(const QString &fileName, const QList<XlsxSheetData> &sheets);
    // A name for matching people: trimmed, lower case, accents off, words sorted.
    static QString normName(const QString &name);
    // Normalised full name → user id of the project team's members; empty on any failure.
    QCoro::Task<QMap<QString, QString>> teamUserMap(QString project);
    static bool isNum(const QString &text);
    static double n(const QString &text);
    // The part of a path after the last "\" or "/".
    static QString fileNameOf(const QString &path);

    // Writes the results into their modules' target documents of the current project, then
    // notes the import on every document that received data. With `replace` the new rows go
    // in first and the rows that were there are deleted afterwards by their ids, so a failure
    // part-way leaves the old rows. A result whose module tab the team may not open is skipped.
    QCoro::Task<> commit(QList<ImportParseResult> results, bool replace);
    // Whether the current team may write the result's module.
    static bool allowed(const ImportParseResult &result);
    // The module's target document: the active (else main) document when it is a draft of the
    // project, else the project's main draft of the module; none otherwise.
    QCoro::Task<std::optional<qint64>> celFul(QString module, QString project);

private:
    backend::BackendClient &client_;
};
