/*
 * Reads cell texts with bounds checks.
 */
#include "platform/office/xlsx_sheet_data.h"

QString XlsxSheetData::cell(int r, int c) const {
    if (r < 0 || c < 0 || r >= rows.size()) return QString();
    const QStringList &row = rows.at(r);
    // The column limit is this row's own length.
    return c < row.size() ? row.at(c) : QString();
}
