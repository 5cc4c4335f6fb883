#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <stdexcept>

#include "platform/office/xlsx_sheet.h"

class QIODevice;

// Raised when a workbook cannot be written: no sheets, a cell past column XFD or row 1,048,576,
// merged ranges that overlap, or a ZIP container that cannot be made.
class XlsxWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes Office Open XML workbooks (.xlsx) from the sheets an export builds. Every call is a pure
// computation on the calling thread; nothing is kept between calls.
class XlsxWriter {
public:
    // The bytes of the whole package. `fontName` is the family of every font of the workbook,
    // `fontSz` its base size. Sheet names are cleaned and made unique (sheetNames). Throws
    // XlsxWriteError for what a workbook cannot hold (see there) and when the container cannot be
    // written.
    static QByteArray build(const QList<XlsxSheet> &sheets, const QString &fontName = "Arial",
                            double fontSz = 10);
    // The same package written into `out` as it is made, never held whole in memory (the same
    // bytes build() returns). `out` must be open for writing and seekable (a file), and is
    // written from its current position on. False when the device refused a write or a seek
    // (what it holds then is no workbook); throws XlsxWriteError as build() does.
    [[nodiscard]] static bool buildTo(QIODevice &out, const QList<XlsxSheet> &sheets,
                                      const QString &fontName = "Arial", double fontSz = 10);

    // A copy of the sheet framed as a table: a medium black outline round the used rectangle,
    // thin grey edges round every cell with content. Every row gets the width of the longest.
    static XlsxSheet boxed(const XlsxSheet &sheet);
    // The same framing made in the sheet itself: its cells get their border codes in place, so
    // a sheet of its own (not shared) is never copied.
    static void box(XlsxSheet &sheet);

    // The longest sheet name a workbook allows.
    static constexpr int kMaxSheetName = 31;
    // The name as a workbook allows it: each of / \ ? * [ ] : and control characters becomes
    // "_", leading and trailing apostrophes and blanks go, at most 31 characters; a name left
    // empty becomes "Sheet<index + 1>".
    static QString cleanSheetName(const QString &name, int index);
    // The names the sheets are written with: cleaned, and unique without regard to case (a
    // repeated name gets " (2)", " (3)", ... within the 31 characters).
    static QStringList sheetNames(const QList<XlsxSheet> &sheets);

    // The column letters of a zero-based column index: 0 gives A, 26 gives AA.
    static QString colName(int index);

    // The most arguments a spreadsheet function takes: past it LibreOffice and Excel give an error.
    static constexpr int kMaxFunctionArgs = 255;
    // A formula adding the cells of `column` (letters) in the 1-based `rows`, ascending: one
    // argument a row ("SUM(C7,C9)"), or, for more rows than a function takes, the one range from
    // the first row to the last ("SUM(C7:C901)"), which adds the same where the rows between
    // hold nothing to add. "0" for no rows.
    static QString sumOfRows(const QString &column, const QList<int> &rows);

    // The spreadsheet serial of the date's calendar day, taken in the date's own time setting:
    // whole days since 1899-12-30.
    static qint64 dateSerial(const QDateTime &date);
    static qint64 dateSerial(const QDate &date);
};
