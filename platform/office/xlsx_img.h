#pragma once

#include <QByteArray>
#include <QString>

// One picture of a workbook sheet, anchored at the top-left corner of a cell.
struct XlsxImg {
    // Zero-based row and column of the anchoring cell.
    int row = 0;
    int col = 0;
    // The image file.
    QByteArray bytes{};
    // "png" or "jpeg": names the media entry and selects its content type.
    QString ext{};
    // Displayed size in pixels.
    double widthPx = 0;
    double heightPx = 0;
};
