// The workbook writer: golden XML of small workbooks part by part (read back from the ZIP with
// libzip), the column-letter and date-serial tables, framing, hostile values, and every workbook
// opened by an independent reader (SheetJS under Node) with values, formulas and names intact.
#include <zip.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QXmlStreamReader>
#include <cmath>
#include <ctime>

#include <gtest/gtest.h>

#include "platform/office/xlsx_writer.h"
#include "support/workbook_reader.h"

namespace {

// Expected parts are compared byte for byte, so these constants fix the quoting, the attribute
// order and the absence of a line break after the declaration.
const QByteArray kDecl = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
const QByteArray kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const QByteArray kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
// Built from the three constants above. Namespace-scope objects of one file are initialised from
// top to bottom, so these definitions must stay in this order.
const QByteArray kSheetHead =
    kDecl + "<worksheet xmlns=\"" + kMain + "\" xmlns:r=\"" + kRel + "\">";
const QByteArray kRelsHead =
    kDecl +
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
// Kept apart from kTypesWorkbook because the defaults for picture types are written between the
// two.
const QByteArray kTypesHead =
    kDecl +
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)";
const QByteArray kTypesWorkbook =
    R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
    R"(<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>)";
// Fonts 0 (regular) and 1 (bold) stand in each style sheet, used or not. A bold cell at base size
// therefore takes fontId 1, and the first font a cell adds gets index 2.
const QByteArray kBaseFonts =
    R"(<font><sz val="10.0"/><name val="Arial"/></font><font><b/><sz val="10.0"/><name val="Arial"/></font>)";
// The format reserves fills 0 and 1 for these two patterns, so the first colour a cell asks for
// becomes fill 2.
const QByteArray kBaseFills =
    R"(<fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill>)";
// Border 0, for cells without lines; the first border a cell asks for gets index 1.
const QByteArray kEmptyBorder = "<border><left/><right/><top/><bottom/><diagonal/></border>";

QByteArray typesSheet(int i) {
    return "<Override PartName=\"/xl/worksheets/sheet" + QByteArray::number(i) +
           R"(.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)";
}

// Takes just the last segment of the relationship type, for example "styles", and puts the common
// prefix in front of it.
QByteArray rel(const QByteArray &id, const QByteArray &type, const QByteArray &target) {
    return "<Relationship Id=\"" + id +
           "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" + type +
           "\" Target=\"" + target + "\"/>";
}

XlsxCell text(const QString &s) {
    return XlsxCell{.value = s};
}
// The kind held in the variant decides how a number is written: num(1) comes out as 1.0,
// integer(1) as 1.
XlsxCell num(double v) {
    return XlsxCell{.value = v};
}
XlsxCell integer(qint64 v) {
    return XlsxCell{.value = v};
}

XlsxSheet sheetOf(const QString &name, QList<XlsxRow> rows) {
    XlsxSheet s;
    s.name = name;
    s.rows = std::move(rows);
    return s;
}

// The entries of a package in archive order, each checked to be Deflate-compressed, stamped with
// the time of building and (for XML) well-formed.
struct Unzipped {
    // The archive order has to be kept separately, since a QMap sorts its keys.
    QStringList names;
    QMap<QString, QByteArray> parts;
};

// Failures are recorded with EXPECT because ASSERT cannot be used in a function that returns a
// value. A part that is not in the package later reads as an empty array from the const map, which
// makes an exact comparison fail instead of crashing.
Unzipped unzip(const QByteArray &bytes) {
    Unzipped out;
    const time_t now = time(nullptr);
    for (const testing_support::PackageEntry &e : testing_support::packageEntries(bytes)) {
        EXPECT_EQ(e.compression, ZIP_CM_DEFLATE) << e.name.toStdString();
        // Two minutes leave room for a slow run and for the two-second steps of ZIP time stamps.
        EXPECT_LE(std::abs(double(e.mtime - now)), 120.0) << e.name.toStdString();
        if (e.name.endsWith(".xml") || e.name.endsWith(".rels")) {
            // The reader is also at its end once it meets an error, so the loop stops on malformed
            // XML too and hasError() tells the two apart.
            QXmlStreamReader xml(e.data);
            while (!xml.atEnd()) xml.readNext();
            EXPECT_FALSE(xml.hasError())
                << e.name.toStdString() << ": " << xml.errorString().toStdString();
        }
        out.names.append(e.name);
        out.parts.insert(e.name, e.data);
    }
    return out;
}

// Mirrors what the writer drops from text: control characters other than tab, line feed and
// carriage return, and U+FFFE and U+FFFF. The test goes by UTF-16 unit, so surrogate pairs pass
// through unchanged. "ctrl", U+0001, "here" becomes "ctrlhere".
QString withoutForbidden(const QString &s) {
    QString out;
    for (QChar c : s) {
        const char16_t u = c.unicode();
        if ((u >= 0x20 && u != 0xFFFE && u != 0xFFFF) || u == 0x9 || u == 0xA || u == 0xD) {
            out += c;
        }
    }
    return out;
}

// The independent reader finds every sheet by its name and every written value and formula.
void expectReaderSees(const QByteArray &bytes, const QList<XlsxSheet> &sheets) {
    const QJsonObject book = testing_support::readWorkbook(bytes);
    const QJsonArray read = book.value("sheets").toArray();
    // Leaves this function at once if the counts differ, since the loop below indexes both lists
    // with the same i.
    ASSERT_EQ(read.size(), sheets.size());
    // The names are compared in the form the writer gives them, because cleaning and numbering may
    // change the ones in the sheets.
    const QStringList names = XlsxWriter::sheetNames(sheets);
    for (qsizetype i = 0; i < sheets.size(); ++i) {
        const QJsonObject got = read[i].toObject();
        EXPECT_EQ(got.value("name").toString(), names[i]);
        const QJsonObject cells = got.value("cells").toObject();
        for (qsizetype r = 0; r < sheets[i].rows.size(); ++r) {
            for (qsizetype c = 0; c < sheets[i].rows[r].size(); ++c) {
                const auto &cell = sheets[i].rows[r][c];
                if (!cell) continue;
                // Rows and columns count from 0 in the lists and rows from 1 in the reference: r =
                // 1, c = 3 is D2.
                const QString ref = XlsxWriter::colName(int(c)) + QString::number(r + 1);
                const QJsonObject seen = cells.value(ref).toObject();
                const std::string where = sheets[i].name.toStdString() + "!" + ref.toStdString();
                // Formulas are held and read back without a leading equals sign.
                if (cell->formula) {
                    EXPECT_EQ(seen.value("f").toString(), *cell->formula) << where;
                }
                // Compared exactly, so the decimal text in the file has to parse back to the same
                // double. NaN and the infinities have no number to compare and are left out here.
                if (const auto *d = std::get_if<double>(&cell->value); d && std::isfinite(*d)) {
                    EXPECT_EQ(seen.value("v").toDouble(), *d) << where;
                } else if (const auto *n = std::get_if<qint64>(&cell->value)) {
                    // The reader's answer arrives as JSON, whose numbers are read as doubles, so
                    // the integer is converted before the comparison.
                    EXPECT_EQ(seen.value("v").toDouble(), double(*n)) << where;
                } else if (const auto *s = std::get_if<QString>(&cell->value);
                           s && !s->isEmpty() && !cell->formula) {
                    // Empty text is skipped because its cell is written without a value, and text
                    // beside a formula because only the formula goes into the file.
                    EXPECT_EQ(seen.value("t").toString(), "s") << where;
                    EXPECT_EQ(seen.value("v").toString(), withoutForbidden(*s)) << where;
                }
            }
        }
    }
}

// Builds, unzips and hands the workbook to the independent reader.
Unzipped buildChecked(const QList<XlsxSheet> &sheets, const QString &font = "Arial",
                      double size = 10) {
    const QByteArray bytes = XlsxWriter::build(sheets, font, size);
    // The reader gets the same bytes that are unzipped afterwards, so both checks speak of one
    // package.
    expectReaderSees(bytes, sheets);
    return unzip(bytes);
}

}  // namespace

TEST(XlsxWriter, UnstyledWorkbookHasTheMinimalPackage) {
    // The second row has a gap: C2 is absent, and D2 must keep its own reference instead of moving
    // left.
    const QList<XlsxSheet> sheets{
        sheetOf("Lap1", {{text("a"), integer(1)}, {num(2.5), num(-3), std::nullopt, num(1e-7)}})};
    const Unzipped z = buildChecked(sheets);
    // The order matters here, not just the set of names: the content types come first and the
    // worksheets follow the styles.
    EXPECT_EQ(z.names, QStringList({"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml",
                                    "xl/_rels/workbook.xml.rels", "xl/styles.xml",
                                    "xl/worksheets/sheet1.xml"}));
    EXPECT_EQ(z.parts["[Content_Types].xml"],
              kTypesHead + kTypesWorkbook + typesSheet(1) + "</Types>");
    EXPECT_EQ(z.parts["_rels/.rels"],
              kRelsHead + rel("rId1", "officeDocument", "xl/workbook.xml") + "</Relationships>");
    EXPECT_EQ(z.parts["xl/workbook.xml"],
              kDecl + "<workbook xmlns=\"" + kMain + "\" xmlns:r=\"" + kRel +
                  R"("><sheets><sheet name="Lap1" sheetId="1" r:id="rId1"/></sheets></workbook>)");
    // Sheets take rId1 upwards and the styles take the next free number, here rId2.
    EXPECT_EQ(z.parts["xl/_rels/workbook.xml.rels"],
              kRelsHead + rel("rId1", "worksheet", "worksheets/sheet1.xml") +
                  rel("rId2", "styles", "styles.xml") + "</Relationships>");
    // Even with no styled cell there is one cell format, index 0, which cells without an s
    // attribute use.
    EXPECT_EQ(z.parts["xl/styles.xml"],
              kDecl + "<styleSheet xmlns=\"" + kMain + "\"><fonts count=\"2\">" + kBaseFonts +
                  "</fonts><fills count=\"2\">" + kBaseFills + "</fills><borders count=\"1\">" +
                  kEmptyBorder +
                  R"(</borders><cellStyleXfs count="1"><xf/></cellStyleXfs><cellXfs count="1">)"
                  R"(<xf fontId="0" fillId="0" numFmtId="0" borderId="0" applyFont="1"/>)"
                  "</cellXfs></styleSheet>");
    // Shows the number forms: the integer 1 has no decimal point, the double -3 keeps one as -3.0,
    // and 1e-7 is written with a two-digit exponent. Text is stored inside the cell, with its
    // spaces preserved, so there is no shared string part.
    EXPECT_EQ(
        z.parts["xl/worksheets/sheet1.xml"],
        kSheetHead +
            R"(<sheetData><row r="1"><c r="A1" t="inlineStr"><is><t xml:space="preserve">a</t></is></c>)"
            R"(<c r="B1"><v>1</v></c></row><row r="2"><c r="A2"><v>2.5</v></c>)"
            R"(<c r="B2"><v>-3.0</v></c><c r="D2"><v>1e-07</v></c></row></sheetData></worksheet>)");

    // The font family and base size reach both base fonts.
    const Unzipped verdana = buildChecked(sheets, "Verdana", 14);
    // The size goes through the same double formatting as cell values, which makes 14 appear as
    // 14.0.
    EXPECT_TRUE(verdana.parts["xl/styles.xml"].contains(
        R"(<font><sz val="14.0"/><name val="Verdana"/></font><font><b/><sz val="14.0"/><name val="Verdana"/></font>)"));
}

// Cells are visited row by row, and each new font, fill, border, number format or whole cell
// format takes the next index, while a repeated one reuses the index it already has. Format 0 is
// the unstyled one, so the eight distinct styles below make nine formats.
TEST(XlsxWriter, StylesAreDeduplicatedInOrderOfFirstUse) {
    XlsxCell a1 = integer(1), b1 = integer(2), c1 = integer(3);
    // A1 and B1 are alike and share format 1 with number format 164, the first id open to custom
    // formats. C1 adds bold, which needs the ready-made font 1 but a format of its own, 2.
    a1.numFmt = b1.numFmt = c1.numFmt = "#,##0";
    c1.bold = true;
    XlsxCell a2 = text("x"), b2 = text("y"), c2 = text("z"), d2 = integer(5), e2 = integer(6);
    // Sizes 13 and 14 and the red text each need a new font: 2, 3 and 4, used by formats 3, 4 and
    // 5.
    a2.size = 13;
    b2.size = 14;
    c2.fontColor = "FFFF0000";
    d2.fill = "FFD9D9D9";
    // One letter a side in the order left, right, top, bottom; t stands for a thin grey line.
    d2.border = "tttt";
    // Centring also turns on vertical centring and text wrapping in the written alignment.
    d2.center = true;
    // The same fill as D2, so it reuses fill 2. Bold at size 13 matches neither the bold base font
    // nor font 2 and becomes font 5.
    e2.fill = "FFD9D9D9";
    e2.bold = true;
    e2.size = 13;
    XlsxCell a3 = integer(7), b3 = integer(8);
    a3.numFmt = "0.00";
    // The same style as A2, though its value is a number: B3 is expected to come back to format 3
    // and add nothing.
    b3.size = 13;
    const Unzipped z = buildChecked({sheetOf("S", {{a1, b1, c1}, {a2, b2, c2, d2, e2}, {a3, b3}})});

    // Lists the shared tables first and then the formats that point into them by position, so one
    // entry out of order would restyle other cells. The apply flags for number format, border,
    // fill and alignment stand only on formats that use them.
    EXPECT_EQ(
        z.parts["xl/styles.xml"],
        kDecl + "<styleSheet xmlns=\"" + kMain + "\">" +
            R"(<numFmts count="2"><numFmt numFmtId="164" formatCode="#,##0"/><numFmt numFmtId="165" formatCode="0.00"/></numFmts>)"
            R"(<fonts count="6">)" +
            kBaseFonts +
            R"(<font><sz val="13.0"/><name val="Arial"/></font>)"
            R"(<font><sz val="14.0"/><name val="Arial"/></font>)"
            R"(<font><sz val="10.0"/><color rgb="FFFF0000"/><name val="Arial"/></font>)"
            R"(<font><b/><sz val="13.0"/><name val="Arial"/></font></fonts>)"
            R"(<fills count="3">)" +
            kBaseFills +
            R"(<fill><patternFill patternType="solid"><fgColor rgb="FFD9D9D9"/></patternFill></fill></fills>)"
            R"(<borders count="2">)" +
            kEmptyBorder +
            R"(<border><left style="thin"><color rgb="FF9C9C9C"/></left><right style="thin"><color rgb="FF9C9C9C"/></right>)"
            R"(<top style="thin"><color rgb="FF9C9C9C"/></top><bottom style="thin"><color rgb="FF9C9C9C"/></bottom><diagonal/></border></borders>)"
            R"(<cellStyleXfs count="1"><xf/></cellStyleXfs><cellXfs count="9">)"
            R"(<xf fontId="0" fillId="0" numFmtId="0" borderId="0" applyFont="1"/>)"
            R"(<xf fontId="0" fillId="0" numFmtId="164" borderId="0" applyFont="1" applyNumberFormat="1"/>)"
            R"(<xf fontId="1" fillId="0" numFmtId="164" borderId="0" applyFont="1" applyNumberFormat="1"/>)"
            R"(<xf fontId="2" fillId="0" numFmtId="0" borderId="0" applyFont="1"/>)"
            R"(<xf fontId="3" fillId="0" numFmtId="0" borderId="0" applyFont="1"/>)"
            R"(<xf fontId="4" fillId="0" numFmtId="0" borderId="0" applyFont="1"/>)"
            R"(<xf fontId="0" fillId="2" numFmtId="0" borderId="1" applyFont="1" applyBorder="1" applyFill="1" applyAlignment="1">)"
            R"(<alignment horizontal="center" vertical="center" wrapText="1"/></xf>)"
            R"(<xf fontId="5" fillId="2" numFmtId="0" borderId="0" applyFont="1" applyFill="1"/>)"
            R"(<xf fontId="0" fillId="0" numFmtId="165" borderId="0" applyFont="1" applyNumberFormat="1"/>)"
            "</cellXfs></styleSheet>");
    // The s attributes show the reuse: A1 and B1 both have 1, and B3 has 3 like A2.
    EXPECT_EQ(
        z.parts["xl/worksheets/sheet1.xml"],
        kSheetHead +
            R"(<sheetData><row r="1"><c r="A1" s="1"><v>1</v></c><c r="B1" s="1"><v>2</v></c><c r="C1" s="2"><v>3</v></c></row>)"
            R"(<row r="2"><c r="A2" s="3" t="inlineStr"><is><t xml:space="preserve">x</t></is></c>)"
            R"(<c r="B2" s="4" t="inlineStr"><is><t xml:space="preserve">y</t></is></c>)"
            R"(<c r="C2" s="5" t="inlineStr"><is><t xml:space="preserve">z</t></is></c>)"
            R"(<c r="D2" s="6"><v>5</v></c><c r="E2" s="7"><v>6</v></c></row>)"
            R"(<row r="3"><c r="A3" s="8"><v>7</v></c><c r="B3" s="3"><v>8</v></c></row></sheetData></worksheet>)");
}

// Decides which cells reach the file. A cell without value, fill or border is left out even if it
// is bold or has a number format, while a blank cell with a fill or border is written because it
// shows.
TEST(XlsxWriter, WritesCellsByKindAndLeavesOutBareStyles) {
    XlsxCell boldOnly{.bold = true};
    // Empty text still counts as a value, so B1 is written as a blank styled cell where A1, which
    // has no value at all, is not.
    XlsxCell boldEmpty = text("");
    boldEmpty.bold = true;
    XlsxCell filled{.fill = "FFFFFF00"};
    XlsxCell sum = integer(3);
    // A number beside a formula is stored as its last result, so D1 has both a formula and the
    // value 3.
    sum.formula = "SUM(A3:B3)";
    XlsxCell joined = text("x");
    // For a text result only the formula is written; E1 has no stored value. The quotes also test
    // escaping inside a formula.
    joined.formula = "A1&\"x\"";
    XlsxCell framed{.border = "mmmm"};
    XlsxCell formatOnly{.numFmt = "0"};
    // XML cells have no form for NaN, so it becomes the error value #NUM!.
    XlsxCell notANumber = num(NAN);
    // The empty second row still gets its row element, and the third row keeps the number 3.
    const QList<XlsxSheet> sheets{
        sheetOf("Cells", {{boldOnly, boldEmpty, filled, sum, joined, framed, formatOnly, num(1.0)},
                          {},
                          {std::nullopt, num(0.1), notANumber, text("a\tb\nc")}})};
    const Unzipped z = buildChecked(sheets);
    EXPECT_EQ(
        z.parts["xl/worksheets/sheet1.xml"],
        kSheetHead +
            R"(<sheetData><row r="1"><c r="B1" s="1"/><c r="C1" s="2"/><c r="D1"><f>SUM(A3:B3)</f><v>3</v></c>)"
            R"(<c r="E1"><f>A1&amp;&quot;x&quot;</f></c><c r="F1" s="3"/><c r="H1"><v>1.0</v></c></row>)"
            R"(<row r="2"></row><row r="3"><c r="B3"><v>0.1</v></c><c r="C3" t="e"><v>#NUM!</v></c>)"
            "<c r=\"D3\" t=\"inlineStr\"><is><t xml:space=\"preserve\">a\tb\nc</t></is></c>"
            "</row></sheetData></worksheet>");
    // The cell with only a number format has no cell, but its style still has index 4.
    EXPECT_TRUE(z.parts["xl/styles.xml"].contains(
        R"(<cellXfs count="5"><xf fontId="0" fillId="0" numFmtId="0" borderId="0" applyFont="1"/>)"
        R"(<xf fontId="1" fillId="0" numFmtId="0" borderId="0" applyFont="1"/>)"
        R"(<xf fontId="0" fillId="2" numFmtId="0" borderId="0" applyFont="1" applyFill="1"/>)"));
}

// The freeze reference names the first cell that scrolls, so the split is the number of columns to
// its left and of rows above it: AA10 gives 26 and 9. Anything that is not upper-case letters
// followed by a row from 1 up gives an ordinary sheet without a pane.
TEST(XlsxWriter, FrozenPaneShapes) {
    struct Case {
        const char *freeze;
        const char *pane;  // nullptr: no frozen pane
    };
    // The refused ones are lower case, reversed, without a row, with row 0, with markup after a
    // good reference, and empty. The markup must not slip into the attribute.
    const Case cases[] = {
        {"B2", R"(xSplit="1" ySplit="1" topLeftCell="B2")"},
        {"A2", R"(xSplit="0" ySplit="1" topLeftCell="A2")"},
        {"B1", R"(xSplit="1" ySplit="0" topLeftCell="B1")"},
        {"AA10", R"(xSplit="26" ySplit="9" topLeftCell="AA10")"},
        {"b2", nullptr},
        {"2B", nullptr},
        {"B", nullptr},
        {"B0", nullptr},
        {"B2\"/><x y=\"", nullptr},
        {"", nullptr},
    };
    for (const Case &c : cases) {
        XlsxSheet sheet = sheetOf("F", {{text("a")}});
        sheet.freeze = QString::fromUtf8(c.freeze);
        const Unzipped z = buildChecked({sheet});
        const QByteArray xml = z.parts["xl/worksheets/sheet1.xml"];
        if (c.pane) {
            // The active pane is bottomRight in each shape, even where only rows or only columns
            // are frozen.
            EXPECT_EQ(
                xml,
                kSheetHead + R"(<sheetViews><sheetView workbookViewId="0"><pane )" + c.pane +
                    R"( activePane="bottomRight" state="frozen"/></sheetView></sheetViews>)"
                    R"(<sheetData><row r="1"><c r="A1" t="inlineStr"><is><t xml:space="preserve">a</t></is></c></row></sheetData></worksheet>)")
                << c.freeze;
        } else {
            // Without a pane the whole view element is left out, not written empty.
            EXPECT_FALSE(xml.contains("sheetViews")) << c.freeze;
        }
    }
}

// A bad entry is dropped by itself and the good ones around it keep their places, so one wrong
// width or range does not spoil the layout.
TEST(XlsxWriter, ColumnWidthsRowHeightsAndMergesKeepOnlyWellFormedValues) {
    XlsxSheet sheet = sheetOf("L", {{text("a"), text("b")}, {integer(1)}, {}});
    // Widths go by position. The NaN leaves column 3 without an entry, and 8 still belongs to
    // column 4, although the sheet has cells only as far as column B.
    sheet.colWidths = {12.5, 20, NAN, 8};
    // Heights are keyed by row number counted from 1. Row 2 loses its infinite height and is
    // written like a row that never had one.
    sheet.rowHeights = {{1, 30}, {2, INFINITY}, {3, 15.25}};
    // The second range carries markup and the third is a single cell, so neither is written, and
    // the count attribute must say 2. A3:C3 stays although row 3 has no cells.
    sheet.merges = {"A1:B1", "A2:B2\"/><x", "C1", "A3:C3"};
    const Unzipped z = buildChecked({sheet});
    EXPECT_EQ(
        z.parts["xl/worksheets/sheet1.xml"],
        kSheetHead +
            R"(<cols><col min="1" max="1" width="12.5" customWidth="1"/><col min="2" max="2" width="20.0" customWidth="1"/>)"
            R"(<col min="4" max="4" width="8.0" customWidth="1"/></cols><sheetData>)"
            R"(<row r="1" ht="30.0" customHeight="1"><c r="A1" t="inlineStr"><is><t xml:space="preserve">a</t></is></c>)"
            R"(<c r="B1" t="inlineStr"><is><t xml:space="preserve">b</t></is></c></row>)"
            R"(<row r="2"><c r="A2"><v>1</v></c></row><row r="3" ht="15.25" customHeight="1"></row></sheetData>)"
            R"(<mergeCells count="2"><mergeCell ref="A1:B1"/><mergeCell ref="A3:C3"/></mergeCells></worksheet>)");
    const QJsonObject book = testing_support::readWorkbook(XlsxWriter::build({sheet}));
    // Confirms that the reader takes the two remaining ranges as merges, beyond the XML looking
    // right.
    EXPECT_EQ(book["sheets"][0]["merges"].toArray(), QJsonArray({"A1:B1", "A3:C3"}));
}

// The same picture shown in several places and sheets is stored once; every drawing refers to
// that one media part. A picture of other bytes, or of the same bytes named as another type, has
// its own.
TEST(XlsxWriter, APictureShownManyTimesIsStoredOnce) {
    // The lengths are given explicitly: four marker bytes and the text after them, 10 and 11 in
    // all. The space also ends the last hex escape, which would otherwise swallow the f of
    // "first".
    const QByteArray jpegA("\xFF\xD8\xFF\xE0 first", 10), jpegB("\xFF\xD8\xFF\xE0 second", 11);
    const QByteArray copyOfA(jpegA.constData(), jpegA.size());  // equal bytes, not shared
    QList<XlsxSheet> sheets{sheetOf("S1", {{integer(1)}}), sheetOf("S2", {{integer(2)}})};
    // The fields are row and column from 0, the bytes, the type, then width and height in pixels.
    // The first and third pictures have equal bytes, so they must share a media part although
    // their arrays are separate.
    sheets[0].images = {XlsxImg{0, 0, jpegA, "jpeg", 78, 52}, XlsxImg{1, 0, jpegB, "jpeg", 78, 52},
                        XlsxImg{2, 0, copyOfA, "jpeg", 78, 52}};
    // The first picture repeats one from the other sheet, which shows that sharing spans the
    // workbook. The second has the same bytes under another type and therefore needs its own part.
    sheets[1].images = {XlsxImg{0, 0, copyOfA, "jpeg", 10, 10}, XlsxImg{3, 1, jpegA, "png", 5, 5}};
    const Unzipped z = buildChecked(sheets);
    QStringList media;
    for (const QString &name : z.names)
        if (name.startsWith("xl/media/")) media << name;
    // Media parts are numbered by first use with one counter for all types: the png is number 3,
    // not number 1.
    EXPECT_EQ(media, QStringList({"xl/media/image1.jpeg", "xl/media/image2.jpeg",
                                  "xl/media/image3.png"}));
    EXPECT_EQ(z.parts["xl/media/image1.jpeg"], jpegA);
    EXPECT_EQ(z.parts["xl/media/image2.jpeg"], jpegB);
    // Relationships go by picture, not by media part: rIdK0 and rIdK2 are separate entries with
    // the same target.
    EXPECT_EQ(z.parts["xl/drawings/_rels/drawing1.xml.rels"],
              kRelsHead + rel("rIdK0", "image", "../media/image1.jpeg") +
                  rel("rIdK1", "image", "../media/image2.jpeg") +
                  rel("rIdK2", "image", "../media/image1.jpeg") + "</Relationships>");
    // The relationship numbers start again at 0 in each drawing, while the media numbers run on
    // through the workbook.
    EXPECT_EQ(z.parts["xl/drawings/_rels/drawing2.xml.rels"],
              kRelsHead + rel("rIdK0", "image", "../media/image1.jpeg") +
                  rel("rIdK1", "image", "../media/image3.png") + "</Relationships>");
    const QJsonObject book = testing_support::readWorkbook(XlsxWriter::build(sheets));
    EXPECT_EQ(book["sheets"].toArray().size(), 2);
}

// Only the second and fourth sheets have pictures, so sheet and drawing numbers part ways: sheet 4
// uses drawing 2. Links run from the worksheet through its relationships to the drawing, and from
// there through the drawing's own relationships to the media.
TEST(XlsxWriter, PicturesGoThroughDrawingsNumberedAcrossTheWorkbook) {
    const QByteArray jpegA("\xFF\xD8\xFF\xE0 first", 10), jpegB("\xFF\xD8\xFF\xE0 second", 11),
        jpegC("\xFF\xD8\xFF\xE0 third", 10);
    QList<XlsxSheet> sheets;
    for (int i = 1; i <= 4; ++i) sheets.append(sheetOf(QString("S%1").arg(i), {{integer(i)}}));
    // Half a pixel tests the rounding of sizes: at 9525 units a pixel, 0.5 is 4762.5 and is
    // written as 4763.
    sheets[1].images = {XlsxImg{2, 1, jpegA, "jpeg", 78, 52}, XlsxImg{5, 0, jpegB, "jpeg", 0.5, 1}};
    sheets[3].images = {XlsxImg{0, 3, jpegC, "jpeg", 100.5, 33.3}};
    const Unzipped z = buildChecked(sheets);
    // All worksheets come first, then their relationship parts, then for each drawing its new
    // media, the drawing itself and its relationships.
    EXPECT_EQ(
        z.names,
        QStringList({"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml",
                     "xl/_rels/workbook.xml.rels", "xl/styles.xml", "xl/worksheets/sheet1.xml",
                     "xl/worksheets/sheet2.xml", "xl/worksheets/sheet3.xml",
                     "xl/worksheets/sheet4.xml", "xl/worksheets/_rels/sheet2.xml.rels",
                     "xl/worksheets/_rels/sheet4.xml.rels", "xl/media/image1.jpeg",
                     "xl/media/image2.jpeg", "xl/drawings/drawing1.xml",
                     "xl/drawings/_rels/drawing1.xml.rels", "xl/media/image3.jpeg",
                     "xl/drawings/drawing2.xml", "xl/drawings/_rels/drawing2.xml.rels"}));
    // Three pictures of one type need a single default entry. The drawings are listed by name
    // because the xml default would give them the wrong type.
    EXPECT_EQ(
        z.parts["[Content_Types].xml"],
        kTypesHead + R"(<Default Extension="jpeg" ContentType="image/jpeg"/>)" + kTypesWorkbook +
            typesSheet(1) + typesSheet(2) + typesSheet(3) + typesSheet(4) +
            R"(<Override PartName="/xl/drawings/drawing1.xml" ContentType="application/vnd.openxmlformats-officedocument.drawing+xml"/>)"
            R"(<Override PartName="/xl/drawings/drawing2.xml" ContentType="application/vnd.openxmlformats-officedocument.drawing+xml"/>)"
            "</Types>");
    // Four sheets take rId1 to rId4, which leaves rId5 for the styles.
    EXPECT_TRUE(z.parts["xl/_rels/workbook.xml.rels"].endsWith(rel("rId5", "styles", "styles.xml") +
                                                               "</Relationships>"));
    EXPECT_EQ(z.parts["xl/media/image1.jpeg"], jpegA);
    EXPECT_EQ(z.parts["xl/media/image2.jpeg"], jpegB);
    EXPECT_EQ(z.parts["xl/media/image3.jpeg"], jpegC);
    // rId1 is local to this worksheet's relationships, so it does not clash with the rId1 of sheet
    // 2 or of the workbook.
    EXPECT_EQ(z.parts["xl/worksheets/_rels/sheet4.xml.rels"],
              kRelsHead + rel("rId1", "drawing", "../drawings/drawing2.xml") + "</Relationships>");
    EXPECT_TRUE(z.parts["xl/worksheets/sheet2.xml"].endsWith(
        R"(</sheetData><drawing r:id="rId1"/></worksheet>)"));
    EXPECT_FALSE(z.parts["xl/worksheets/sheet1.xml"].contains("drawing"));
    EXPECT_EQ(z.parts["xl/drawings/_rels/drawing1.xml.rels"],
              kRelsHead + rel("rIdK0", "image", "../media/image1.jpeg") +
                  rel("rIdK1", "image", "../media/image2.jpeg") + "</Relationships>");
    EXPECT_EQ(z.parts["xl/drawings/_rels/drawing2.xml.rels"],
              kRelsHead + rel("rIdK0", "image", "../media/image3.jpeg") + "</Relationships>");
    // Builds the expected XML of one picture. The size appears twice, in the anchor and in the
    // shape's transform, and both must agree. The id counts from 1 within a drawing and k from 0,
    // matching the rIdK numbers of its relationships. The fixed offsets move a picture 2 pixels
    // right and 1 pixel down from the cell's corner.
    const auto anchor = [](int col, int row, const char *ext, int id, const char *name, int k) {
        return QByteArray("<xdr:oneCellAnchor><xdr:from><xdr:col>") + QByteArray::number(col) +
               "</xdr:col><xdr:colOff>19050</xdr:colOff><xdr:row>" + QByteArray::number(row) +
               "</xdr:row><xdr:rowOff>9525</xdr:rowOff></xdr:from><xdr:ext " + ext +
               "/><xdr:pic><xdr:nvPicPr><xdr:cNvPr id=\"" + QByteArray::number(id) + "\" name=\"" +
               name +
               "\"/><xdr:cNvPicPr><a:picLocks noChangeAspect=\"1\"/></xdr:cNvPicPr></xdr:nvPicPr>"
               "<xdr:blipFill><a:blip r:embed=\"rIdK" +
               QByteArray::number(k) +
               "\"/><a:stretch><a:fillRect/></a:stretch></xdr:blipFill><xdr:spPr><a:xfrm>"
               "<a:off x=\"0\" y=\"0\"/><a:ext " +
               ext +
               "/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></xdr:spPr>"
               "</xdr:pic><xdr:clientData/></xdr:oneCellAnchor>";
    };
    // The raw string ends just after an opening quote; kRel fills the attribute and the next
    // literal closes it.
    const QByteArray wsDr =
        kDecl +
        R"(<xdr:wsDr xmlns:xdr="http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing")"
        R"( xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:r=")" +
        kRel + "\">";
    // The first picture was given as row 2, column 1, and the anchor takes the column first. 78 by
    // 52 pixels give 742950 by 495300 units.
    EXPECT_EQ(z.parts["xl/drawings/drawing1.xml"],
              wsDr + anchor(1, 2, R"(cx="742950" cy="495300")", 1, "kep1_0", 0) +
                  anchor(0, 5, R"(cx="4763" cy="9525")", 2, "kep1_1", 1) + "</xdr:wsDr>");
    // 100.5 pixels are 957262.5 units and round up to 957263.
    EXPECT_EQ(z.parts["xl/drawings/drawing2.xml"],
              wsDr + anchor(3, 0, R"(cx="957263" cy="317183")", 1, "kep2_0", 0) + "</xdr:wsDr>");

    // PNG pictures declare only the "png" default.
    XlsxSheet png = sheetOf("P", {{integer(1)}});
    // Four bytes are no real picture, but the package only stores them and declares a type from
    // the given name.
    png.images = {XlsxImg{0, 0, QByteArray("\x89PNG", 4), "png", 10, 10}};
    const QByteArray types = unzip(XlsxWriter::build({png})).parts["[Content_Types].xml"];
    EXPECT_TRUE(types.contains(R"(<Default Extension="png" ContentType="image/png"/>)"));
    EXPECT_FALSE(types.contains("jpeg"));
}

// boxed() puts medium lines on the outer edge of the used rectangle and thin ones between cells,
// and returns a new sheet with everything else unchanged. The expected codes list the sides as
// left, right, top, bottom.
TEST(XlsxWriter, BoxedFramesTheUsedRectangle) {
    struct Case {
        QList<XlsxRow> rows;
        // A dot inside a code means no line on that side. It occurs in cells added to complete the
        // outline, which get lines on their outer sides alone.
        QList<QStringList> codes;  // per entry the border code; "-" for an absent entry
    };
    // In the first case the top cell is "mmmt": outer edge left, right and above, and a thin line
    // towards the cell below. In the last the widest row sets the width at 3, so the second row
    // gains a blank C2 with just a right-hand line, ".m..", and the third a blank C3 with right
    // and bottom lines, ".m.m".
    const Case cases[] = {
        // Three rows of one cell.
        {{{text("a")}, {text("b")}, {integer(3)}}, {{"mmmt"}, {"mmtt"}, {"mmtm"}}},
        // One row of two cells.
        {{{text("a"), text("b")}}, {{"mtmm", "tmmm"}}},
        // Rows of 3, 1 and 2 cells: absent cells on the outline become blank framed cells; B2
        // touches no outline and stays absent.
        {{{text("a"), text("b"), text("c")}, {text("d")}, {text("e"), text("f")}},
         {{"mtmt", "ttmt", "tmmt"}, {"mttt", "-", ".m.."}, {"mttm", "tttm", ".m.m"}}},
    };
    for (const Case &c : cases) {
        XlsxSheet sheet = sheetOf("Box", c.rows);
        // Settings of each kind are filled in so that a field forgotten in the framed copy shows
        // up below.
        sheet.colWidths = {10};
        sheet.merges = {"A1:B1"};
        sheet.freeze = "A2";
        sheet.rowHeights = {{1, 20}};
        const XlsxSheet framed = XlsxWriter::boxed(sheet);
        EXPECT_EQ(framed.name, sheet.name);
        EXPECT_EQ(framed.colWidths, sheet.colWidths);
        EXPECT_EQ(framed.merges, sheet.merges);
        EXPECT_EQ(framed.freeze, sheet.freeze);
        EXPECT_EQ(framed.rowHeights, sheet.rowHeights);
        ASSERT_EQ(framed.rows.size(), c.codes.size());
        for (qsizetype r = 0; r < c.codes.size(); ++r) {
            // Rows are padded to the full width where the outline needs it: the one-cell row of
            // the last case must come back with three entries.
            ASSERT_EQ(framed.rows[r].size(), c.codes[r].size());
            for (qsizetype k = 0; k < c.codes[r].size(); ++k) {
                const auto &cell = framed.rows[r][k];
                if (c.codes[r][k] == "-") {
                    EXPECT_FALSE(cell.has_value()) << r << "," << k;
                    continue;
                }
                ASSERT_TRUE(cell.has_value()) << r << "," << k;
                EXPECT_EQ(cell->border, c.codes[r][k]) << r << "," << k;
                // Holds for the added blank cells too, not just for those that came with text or a
                // number.
                EXPECT_TRUE(cell->hasValue());
            }
        }
        // The framed sheet also has to survive writing and reading, with its blank cells, merge
        // and frozen pane.
        buildChecked({framed});
    }

    // The one-row sheet, written: both cells share nothing, so two borders and two formats.
    const Unzipped z = buildChecked({XlsxWriter::boxed(sheetOf("Box", {{text("a"), text("b")}}))});
    // Both pieces stop after the colour, and the expectation adds the closing tag of whichever
    // side it builds.
    const QByteArray m = R"(style="medium"><color rgb="FF000000"/>)";
    const QByteArray t = R"(style="thin"><color rgb="FF9C9C9C"/>)";
    // The empty border comes first, then "mtmm" for A1 and "tmmm" for B1, which gives three.
    EXPECT_TRUE(z.parts["xl/styles.xml"].contains(
        "<borders count=\"3\">" + kEmptyBorder + "<border><left " + m + "</left><right " + t +
        "</right><top " + m + "</top><bottom " + m + "</bottom><diagonal/></border><border><left " +
        t + "</left><right " + m + "</right><top " + m + "</top><bottom " + m +
        "</bottom><diagonal/></border></borders>"));
    EXPECT_TRUE(z.parts["xl/worksheets/sheet1.xml"].contains(
        R"(<row r="1"><c r="A1" s="1" t="inlineStr"><is><t xml:space="preserve">a</t></is></c>)"
        R"(<c r="B1" s="2" t="inlineStr"><is><t xml:space="preserve">b</t></is></c></row>)"));

    // With no rows there is no rectangle to frame, and the result must stay empty instead of
    // gaining a cell.
    const XlsxSheet empty = sheetOf("Empty", {});
    EXPECT_TRUE(XlsxWriter::boxed(empty).rows.isEmpty());
}

// Sheet B has no rows and still takes rId2 and a worksheet part with an empty sheetData, so the
// ids after it do not shift.
TEST(XlsxWriter, StylesRelationshipFollowsTheSheetCount) {
    const Unzipped z =
        buildChecked({sheetOf("A", {{integer(1)}}), sheetOf("B", {}), sheetOf("C", {{text("c")}})});
    EXPECT_EQ(z.parts["xl/_rels/workbook.xml.rels"],
              kRelsHead + rel("rId1", "worksheet", "worksheets/sheet1.xml") +
                  rel("rId2", "worksheet", "worksheets/sheet2.xml") +
                  rel("rId3", "worksheet", "worksheets/sheet3.xml") +
                  rel("rId4", "styles", "styles.xml") + "</Relationships>");
    EXPECT_EQ(z.parts["xl/worksheets/sheet2.xml"],
              kSheetHead + "<sheetData></sheetData></worksheet>");
}

TEST(XlsxWriter, HostileValuesStillGiveAReadableWorkbook) {
    // U+0001, U+000B and U+FFFF (the bytes EF BF BF) cannot stand in XML 1.0 and are dropped; the
    // accented letters after them must stay as they are.
    XlsxCell colours =
        text("ctrl\x01here\x0B and\xEF\xBF\xBF gone, \xC3\xA1rv\xC3\xADzt\xC5\xB1r\xC5\x91");
    // Neither this nor the font colour is eight hex digits. Both are ignored, which leaves the
    // cell with no style of its own.
    colours.fill = "FF\"0000";
    colours.fontColor = "red";
    XlsxCell formula = integer(2);
    // Its markup characters are escaped in the file, and the reader must return the formula
    // exactly as written here.
    formula.formula = "IF(A1<1,\"<&>\",1)";
    XlsxCell format = integer(5);
    format.numFmt = "\"<x>\"0";
    XlsxCell pipes = integer(6);
    pipes.numFmt = "0|0";
    // The control character becomes an underscore, while the markup characters are legal in a
    // sheet name and are merely escaped.
    XlsxSheet sheet = sheetOf("<&>\"' \x02", {{colours, formula, format, pipes}});
    sheet.merges = {"A1:B1\"/>"};
    const Unzipped z = buildChecked({sheet});
    const QByteArray styles = z.parts["xl/styles.xml"];
    // Two fills are the fixed base ones, which proves that the bad colour added none.
    EXPECT_TRUE(styles.contains(R"(<fills count="2">)")) << styles.toStdString();
    EXPECT_TRUE(styles.contains(R"(formatCode="&quot;&lt;x&gt;&quot;0")"));
    // The apostrophe stays plain because the attribute is quoted with double quotes.
    EXPECT_TRUE(z.parts["xl/workbook.xml"].contains(R"(name="&lt;&amp;&gt;&quot;' _")"));
    // The colour-less cell falls back to the unstyled format.
    EXPECT_TRUE(z.parts["xl/worksheets/sheet1.xml"].contains(
        "<c r=\"A1\" t=\"inlineStr\"><is><t xml:space=\"preserve\">ctrlhere and gone, "
        "\xC3\xA1rv\xC3\xADzt\xC5\xB1r\xC5\x91</t></is></c>"));
}

// Sheet names as a workbook allows them: cleaned, cut to 31 characters and unique without regard
// to case; the independent reader finds each by that name.
TEST(XlsxWriter, SheetNamesAreCleanedAndMadeUnique) {
    const struct {
        // Names as handed over and as expected in the file. A taken name gets a number in brackets
        // and is shortened to make room: 31 times y keeps 27 and adds the four characters of "
        // (2)". A name with nothing left takes "Sheet" and its position, and if that is taken as
        // well, as in the last case, it is numbered like the others.
        QStringList given;
        QStringList written;
    } cases[] = {
        {{"Helyszínek", "Budget"}, {"Helyszínek", "Budget"}},
        {{"a/b\\c?d*e[f]g:h"}, {"a_b_c_d_e_f_g_h"}},
        {{QString(40, QLatin1Char('x'))}, {QString(31, QLatin1Char('x'))}},
        {{"Lap", "lap", "LAP"}, {"Lap", "lap (2)", "LAP (3)"}},
        {{QString(31, QLatin1Char('y')), QString(31, QLatin1Char('y'))},
         {QString(31, QLatin1Char('y')), QString(27, QLatin1Char('y')) + " (2)"}},
        {{"", "  ", "'idézet'"}, {"Sheet1", "Sheet2", "idézet"}},
        {{"Sheet2", ""}, {"Sheet2", "Sheet2 (2)"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.given.join(QStringLiteral(" | ")).toStdString());
        QList<XlsxSheet> sheets;
        for (const QString &name : c.given) sheets.append(sheetOf(name, {{text("x")}}));
        // Checked twice, by the function and through a written workbook, because
        // expectReaderSees() relies on the two giving the same names.
        EXPECT_EQ(XlsxWriter::sheetNames(sheets), c.written);
        QStringList seen;
        for (const QJsonValue &sheet : testing_support::readWorkbook(XlsxWriter::build(sheets))["sheets"].toArray())
            seen << sheet["name"].toString();
        EXPECT_EQ(seen, c.written);
    }
}

// What a workbook cannot hold is refused with a clear error instead of a file other programs
// refuse or "repair".
TEST(XlsxWriter, RefusesWhatAWorkbookCannotHold) {
    // Row and column count from 0. Resizing leaves the entries before the cell absent, so only the
    // position of this one cell is tested.
    const auto withCellAt = [](int row, int col) {
        XlsxSheet sheet = sheetOf("S", {});
        sheet.rows.resize(row + 1);
        sheet.rows[row].resize(col + 1);
        sheet.rows[row][col] = text("x");
        return sheet;
    };
    const auto withMerges = [](QStringList merges) {
        XlsxSheet sheet = sheetOf("S", {{text("a")}});
        sheet.merges = std::move(merges);
        return sheet;
    };
    const struct {
        const char *name;
        // A function instead of a ready list, so that the sheets with over a million rows exist
        // only while their own case runs.
        std::function<QList<XlsxSheet>()> sheets;
        const char *error;  // empty: written
    } cases[] = {
        {"no sheets", [] { return QList<XlsxSheet>{}; }, "at least one sheet"},
        {"a cell in XFD", [&] { return QList<XlsxSheet>{withCellAt(0, 16383)}; }, ""},
        {"a cell past XFD", [&] { return QList<XlsxSheet>{withCellAt(0, 16384)}; }, "past column XFD"},
        {"a cell past row 1,048,576", [&] { return QList<XlsxSheet>{withCellAt(1048576, 0)}; },
         "past row 1048576"},
        {"an empty row past the last row",
         [] {
             // One row more than the limit of 1,048,576, with no cell in the last one: the row
             // count alone is enough to be refused.
             XlsxSheet sheet = sheetOf("S", {{text("a")}});
             sheet.rows.resize(1048577);
             return QList<XlsxSheet>{sheet};
         },
         "past row 1048576"},
        {"merges that touch but do not overlap", [&] { return QList<XlsxSheet>{withMerges({"A1:B2", "C1:C2", "A3:C3"})}; }, ""},
        {"merges that overlap", [&] { return QList<XlsxSheet>{withMerges({"A1:B2", "B2:C3"})}; },
         "A1:B2 and B2:C3 overlap"},
        {"a merge inside another, written backwards", [&] { return QList<XlsxSheet>{withMerges({"D4:A1", "B2:C3"})}; },
         "overlap"},
    };
    // Two ranges overlap when they share a cell: A1:B2 and B2:C3 share B2, while A1:B2 and C1:C2
    // only meet at an edge. D4:A1 covers the same cells as A1:D4 and so contains B2:C3.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<XlsxSheet> sheets = c.sheets();
        if (QByteArray(c.error).isEmpty()) {
            // For cases on the permitted side of a limit, being written is not enough; the reader
            // must open the result as well.
            EXPECT_FALSE(testing_support::readWorkbook(XlsxWriter::build(sheets)).isEmpty());
            continue;
        }
        // Caught by hand instead of with EXPECT_THROW because the message has to be checked too.
        // An exception of another type is not caught here and fails the test.
        try {
            XlsxWriter::build(sheets);
            ADD_FAILURE() << "written";
        } catch (const XlsxWriteError &e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QLatin1String(c.error))) << e.what();
        }
    }
}

TEST(XlsxWriter, ColumnNames) {
    // Letters count without a zero digit, so the interesting places are where a letter is added:
    // 25 is Z and 26 is AA, 701 is ZZ and 702 is AAA. 16383 is the last column a sheet can have.
    const std::pair<int, const char *> cases[] = {
        {0, "A"},   {1, "B"},   {25, "Z"},   {26, "AA"},   {27, "AB"},
        {51, "AZ"}, {52, "BA"}, {701, "ZZ"}, {702, "AAA"}, {16383, "XFD"}};
    for (const auto &[index, name] : cases) EXPECT_EQ(XlsxWriter::colName(index), name) << index;
}

// One argument a row up to the 255 a function takes, the one range past them.
TEST(XlsxWriter, SumsOfRows) {
    // Rows 7 to 262, which is 256 of them and one too many for separate arguments; the list below
    // drops the last to sit exactly on the limit.
    QList<int> many;
    for (int r = 7; r < 7 + 256; ++r) many << r;
    QList<int> most = many.mid(0, 255);
    QStringList mostCells;
    for (const int r : most) mostCells << QStringLiteral("C%1").arg(r);
    // No rows give the plain text 0, since SUM() without arguments is no valid formula. Up to 255
    // rows are listed one by one even when they are adjacent; 256 turn into the range C7:C262.
    const std::pair<QList<int>, QString> cases[] = {
        {{}, "0"},
        {{7}, "SUM(C7)"},
        {{6, 8, 10}, "SUM(C6,C8,C10)"},
        {most, "SUM(" + mostCells.join(',') + ")"},
        {many, "SUM(C7:C262)"},
    };
    for (const auto &[rows, formula] : cases) EXPECT_EQ(XlsxWriter::sumOfRows("C", rows), formula) << rows.size();
}

// Serials count days from 30 December 1899, with negative numbers before it. From 1 March 1900,
// day 61, they agree with spreadsheet programs, whose calendar also counts a 29 February 1900 that
// did not exist.
TEST(XlsxWriter, DateSerials) {
    const QTime midnight(0, 0);
    const std::pair<QDate, qint64> cases[] = {
        {QDate(1899, 12, 30), 0},     {QDate(1899, 12, 31), 1},  {QDate(1900, 1, 1), 2},
        {QDate(1900, 3, 1), 61},      {QDate(1899, 12, 1), -29}, {QDate(2024, 2, 29), 45351},
        {QDate(2026, 12, 15), 46371},
    };
    for (const auto &[date, serial] : cases) {
        EXPECT_EQ(XlsxWriter::dateSerial(QDateTime(date, midnight, QTimeZone::utc())), serial)
            << date.toString(Qt::ISODate).toStdString();
        // Noon adds no fraction: the serial is a whole number of days, whatever the time of day.
        EXPECT_EQ(XlsxWriter::dateSerial(QDateTime(date, QTime(12, 0), Qt::LocalTime)), serial);
        EXPECT_EQ(XlsxWriter::dateSerial(date), serial);
    }
    // A date near midnight counts by its own calendar day, not by the UTC day it falls on.
    const QDate day(2024, 3, 1);
    EXPECT_EQ(XlsxWriter::dateSerial(QDateTime(day, QTime(23, 59, 59), Qt::LocalTime)), 45352);
    EXPECT_EQ(XlsxWriter::dateSerial(QDateTime(day, QTime(0, 0, 1), Qt::LocalTime)), 45352);
    // 0:30 at 14 hours ahead of UTC is 10:30 on 29 February in UTC, and the next line's 23:30 at
    // 11 hours behind is 10:30 on 2 March. Both must still give 45352, the serial of 1 March.
    EXPECT_EQ(XlsxWriter::dateSerial(QDateTime(day, QTime(0, 30), QTimeZone(14 * 3600))), 45352);
    EXPECT_EQ(XlsxWriter::dateSerial(QDateTime(day, QTime(23, 30), QTimeZone(-11 * 3600))), 45352);
}

TEST(XlsxWriter, LargeSheetsComeThroughWhole) {
    // Several thousand rows make the worksheet far longer than the pieces it is written in.
    XlsxSheet sheet = sheetOf("Nagy", {});
    for (int r = 0; r < 4000; ++r) {
        XlsxCell name = text(QString("Helyszín %1 – \"%2\"").arg(r).arg(r % 13));
        // Odd rows are bold. The first row uses format 0 for the name and registers the price
        // format as 1, so bold, first met in the second row, becomes format 2.
        name.bold = r % 2;
        XlsxCell price = num(r * 1.5);
        price.numFmt = "#,##0.00";
        XlsxCell sum = num(r * 1.5 + r);
        sum.formula = QString("B%1+D%1").arg(r + 1);
        sheet.rows.append({name, price, sum, integer(r)});
    }
    // A small sheet follows the large one, to show that the next part starts properly after a long
    // one.
    const Unzipped z = buildChecked({sheet, sheetOf("Kicsi", {{text("x")}})});
    const QByteArray xml = z.parts["xl/worksheets/sheet1.xml"];
    EXPECT_GT(xml.size(), 256 * 1024);
    EXPECT_TRUE(xml.startsWith(kSheetHead + "<sheetData><row r=\"1\">"));
    // The last row is the one with r = 3999: 3999 × 1.5 = 5998.5, adding 3999 gives 9997.5, and
    // 3999 mod 13 is 8. It is odd, hence the bold format 2.
    EXPECT_TRUE(xml.endsWith(
        R"(<row r="4000"><c r="A4000" s="2" t="inlineStr"><is><t xml:space="preserve">Helyszín 3999 – &quot;8&quot;</t></is></c>)"
        R"(<c r="B4000" s="1"><v>5998.5</v></c><c r="C4000"><f>B4000+D4000</f><v>9997.5</v></c>)"
        R"(<c r="D4000"><v>3999</v></c></row></sheetData></worksheet>)"));
    // The start and end could both be right with a piece lost or repeated in between; the count
    // rules that out for whole rows.
    EXPECT_EQ(xml.count("<row "), 4000);
}

namespace {

// A file-like device that refuses every write once `room` bytes have gone in.
class FillingDevice : public QBuffer {
public:
    explicit FillingDevice(qint64 room) : room_(room) {}

protected:
    // Refuses a write that would pass the limit as a whole instead of taking part of it. What went
    // in before stays, so size() shows how far the writer got.
    qint64 writeData(const char *data, qint64 len) override {
        if (pos() + len > room_) return -1;
        return QBuffer::writeData(data, len);
    }

private:
    qint64 room_;
};

}  // namespace

// Written into a device, the package has the bytes build() returns (from wherever the device
// stands); a device that stops taking bytes is told apart from a workbook that cannot be made.
TEST(XlsxWriter, ADeviceGetsTheBytesOfTheBuiltPackage) {
    XlsxSheet big = sheetOf("Nagy", {});
    for (int r = 0; r < 3000; ++r)
        big.rows.append({text(QString("Helyszín %1").arg(r)), num(r * 0.25), integer(r)});
    big.images = {XlsxImg{0, 0, QByteArray("\xFF\xD8\xFF\xE0 photo", 10), "jpeg", 78, 52}};
    const QList<XlsxSheet> sheets{big, sheetOf("Kicsi", {{text("x")}})};
    // The entries carry the time they are written at, to two seconds: a pair made across such a
    // boundary differs there only, so it is made again.
    QByteArray built, written;
    // Both arrays are empty at first, hence the extra condition that lets the first attempt run.
    for (int attempt = 0; attempt < 3 && (built.isEmpty() || built != written); ++attempt) {
        built = XlsxWriter::build(sheets, "Verdana", 12);
        QTemporaryDir dir;
        QFile file(dir.filePath("book.xlsx"));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Five bytes put in front, so that the package has to start at offset 5. They must
        // survive, and mid(5) cuts them off again for the comparison.
        file.write("ahead");
        ASSERT_TRUE(XlsxWriter::buildTo(file, sheets, "Verdana", 12));
        file.close();
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray all = file.readAll();
        ASSERT_TRUE(all.startsWith("ahead"));
        written = all.mid(5);
    }
    EXPECT_GT(built.size(), 20000);
    EXPECT_EQ(written.size(), built.size());
    // Compared inside EXPECT_TRUE so that a failure does not print both packages in full.
    EXPECT_TRUE(written == built);

    // Room for half the package makes the device fail midway. That is reported by a false return,
    // not by an exception, and the size above 0 shows that writing had begun.
    FillingDevice full(built.size() / 2);
    ASSERT_TRUE(full.open(QIODevice::WriteOnly));
    EXPECT_FALSE(XlsxWriter::buildTo(full, sheets));
    EXPECT_GT(full.size(), 0);
    // What a workbook cannot hold is still refused, before anything is written.
    XlsxSheet wide = sheetOf("Széles", {});
    // The indexes run to 16384, one past the 16383 of column XFD, so the cell set below is the
    // first one out of range.
    XlsxRow row(16385);
    row[16384] = text("past XFD");
    wide.rows.append(row);
    // One mebibyte is far more than this sheet needs, so the exception can only come from the
    // workbook's own limits, and the size of 0 shows they are checked before the first write.
    FillingDevice roomy(1 << 20);
    ASSERT_TRUE(roomy.open(QIODevice::WriteOnly));
    EXPECT_THROW((void)XlsxWriter::buildTo(roomy, {wide}), XlsxWriteError);
    EXPECT_EQ(roomy.size(), 0);
}
