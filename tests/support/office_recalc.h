#pragma once

// Recalculating a written workbook in LibreOffice: Calc opens it headless, recalculates every
// formula, saves it again as .xlsx, and the saved values are read back with readWorkbook and
// compared with the values the workbook had cached.
//
//     const auto office = testing_support::recalculateWithOffice(bytes);
//     EXPECT_TRUE(office.differences.isEmpty());
//
// Each call starts soffice once with a throwaway user profile of its own, whose settings make Calc
// recalculate Office Open XML workbooks on load (by default it keeps their cached values). A small
// check workbook with a wrong cached value goes through the same run: when Calc did not
// recalculate it, the call fails the test, so a silently skipped recalculation cannot pass. A
// missing soffice fails the test too ("run scripts/setup"), and so does a formula cell written
// without a cached value (listed in `uncached`).

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

namespace testing_support {

struct OfficeRecalculation {
    bool ran = false;        // LibreOffice opened, recalculated and saved the workbook
    int formulas = 0;        // formula cells with a cached value, each compared
    QJsonArray differences;  // {"sheet", "cell", "formula", "cached", "recalculated"}
    QStringList uncached;    // formula cells written without a cached value (no <v>), as "SHEET!A1"
    QJsonObject book;        // the recalculated workbook as readWorkbook gives it
};

// Numbers match within 1e-9 relative or 1e-6 absolute; texts and other values exactly.
OfficeRecalculation recalculateWithOffice(const QByteArray &bytes);

// The recalculated cell `ref` of sheet `sheet` ({"t", "v", "f"}); empty when there is none.
QJsonObject officeCell(const OfficeRecalculation &recalc, const QString &sheet, const QString &ref);

}  // namespace testing_support
