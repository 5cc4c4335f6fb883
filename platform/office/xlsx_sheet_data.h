#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// One worksheet read from a workbook: its name and a ragged grid of cell texts. Row r of `rows`
// is worksheet row r+1 and entry c of a row is column c (A = 0). Each row is as long as its
// rightmost filled cell; rows without filled cells are empty and gaps hold "". Every placed text
// is trimmed and not empty; numbers and dates stay as the package stores them (a date is its
// serial number).
// A merged range of a worksheet: rows and columns from 0 (A = 0), both ends included.
struct XlsxMergedRange {
    int firstRow = 0;
    int firstColumn = 0;
    int lastRow = 0;
    int lastColumn = 0;
};

struct XlsxSheetData {
    QString name;
    QList<QStringList> rows;
    // The sheet's merged ranges in the order the sheet lists them; a merged range's text is in
    // its top-left cell, its other cells are empty.
    QList<XlsxMergedRange> merges;

    // The text at row r, column c (both from 0), or "" outside the grid.
    QString cell(int r, int c) const;
};
