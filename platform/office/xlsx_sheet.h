#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

#include "platform/office/xlsx_cell.h"
#include "platform/office/xlsx_img.h"

// One worksheet of a workbook, as the exports build it.
struct XlsxSheet {
    // Sheet name; the writer cleans it and makes it unique (XlsxWriter::sheetNames).
    QString name{};
    // Row i is worksheet row i + 1; rows may differ in length.
    QList<XlsxRow> rows{};
    // Widths of columns A, B, C, ... in character units; empty means no column widths.
    QList<double> colWidths{};
    // Merged ranges such as "A1:C1".
    QStringList merges{};
    // The top-left cell of the scrolling pane of a frozen split, such as "B2".
    std::optional<QString> freeze{};
    // Row heights in points, keyed by the 1-based row number.
    QMap<int, double> rowHeights{};
    // Pictures of the sheet, in placing order.
    QList<XlsxImg> images{};
};
