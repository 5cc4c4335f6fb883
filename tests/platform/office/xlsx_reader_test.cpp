// Reading workbooks: the grid and the plain text, on packages built here, on a workbook saved
// by an independent spreadsheet program, and on hostile files.
#include <QFile>
#include <QRandomGenerator>
#include <functional>
#include <string_view>

#include <gtest/gtest.h>

#include "ooxml_test_packages.h"
#include "platform/office/docx_reader.h"
#include "platform/office/xlsx_reader.h"
#include "platform/office/xlsx_writer.h"
#include "support/build_paths.h"

using namespace ooxml_test;

namespace {

using Grid = QList<QStringList>;

QString repeat(const QString &piece, int times) {
    return piece.repeated(times);
}

// `package` is a function rather than ready bytes, so each workbook is built when its case runs.
// `sheet` is an index into what parseGrid returns, and `rows` is compared whole: a missing, extra
// or trailing blank text fails the case.
struct GridCase {
    const char *what;
    std::function<QByteArray()> package;
    int sheet;
    Grid rows;
};

// Each case builds one workbook, reads it and compares the complete grid of one sheet. The table
// must come after `shared`, since several builders hold it by reference and run later, in the loop
// at the end.
TEST(XlsxReaderTest, GridCases) {
    // Three strings, indexes 0 to 2. The first joins "Hel", "lo " and the phonetic "W" to "Hello
    // W": the space inside survives because trimming is done on the joined text, not on each run.
    // The second shows that trimming, even though it does not ask for its spaces to be kept.
    const QStringList shared{
        QStringLiteral("<si><r><rPr><b/></rPr><t>Hel</t></r><r><t xml:space=\"preserve\">lo "
                       "</t></r><rPh sb=\"0\" eb=\"1\"><t>W</t></rPh></si>"),
        QStringLiteral("<si><t>  padded  </t></si>"),
        QStringLiteral("<si><t>&amp;lt; &lt;b&gt; &quot;q&quot; &apos;a&apos; &#65;</t></si>"),
    };
    const QList<GridCase> cases{
        {"shared strings join their runs, phonetic runs included",
         [&] {
             return workbook({{"S", row(1, s("A1", "0") + s("B1", "1"))}}, shared);
         },
         0,
         {{"Hello W", "padded"}}},
        {"a shared index out of range, negative or not an integer gives the v text",
         [&] {
             // Only 0 to 2 are real indexes, so 3 is the first one past the end. " 0 " still finds
             // the first string, so spaces around the index are dropped before it is read as a
             // number.
             return workbook(
                 {{"S", row(1, s("A1", "3") + s("B1", "-1") + s("C1", "1.5") + s("D1", " 0 "))}},
                 shared);
         },
         0,
         {{"3", "-1", "1.5", "Hello W"}}},
        {"inline strings join their t elements",
         [] {
             // B1 holds only spaces, which trim to nothing, so the row ends after A1 with one text
             // instead of two.
             return workbook({{"S", row(1, inl("A1", "<t>In</t><r><t>line</t></r>") +
                                               inl("B1", "<t>  </t>"))}});
         },
         0,
         {{"Inline"}}},
        {"empty-form, blank and formula-only cells hold nothing and shift nothing",
         [] {
             // A row is as long as its last cell with a value. F1 is that cell here, so A1, C1, D1
             // and E1 appear as empty texts that keep "2" and "x" in columns 1 and 5.
             return workbook({{"S", row(1, "<c r=\"A1\" s=\"3\"/>" + c("B1", "2") +
                                               "<c r=\"C1\"><f>A1</f></c>" + c("D1", "   ") +
                                               "<c r=\"E1\" s=\"1\" t=\"n\"/>" + c("F1", "x"))}});
         },
         0,
         {{"", "2", "", "", "", "x"}}},
        {"rows are ragged and the reference decides the place",
         [] {
             // C3 stands inside the element of row 2 but lands in the third grid row, because the
             // cell's own reference is followed and not the row's number. Row 2 is left empty.
             return workbook({{"S", row(1, c("A1", "a")) + row(2, c("C3", "c"))}});
         },
         0,
         {{"a"}, {}, {"", "", "c"}}},
        {"a later cell of the same reference replaces the earlier",
         [] {
             return workbook({{"S", row(1, c("B1", "old") + c("B1", "new"))}});
         },
         0,
         {{"", "new"}}},
        {"entities are decoded exactly once, numeric references too",
         [&] {
             // "&amp;amp;" becomes "&amp;" and stops there. A second decoding pass would turn it
             // into a bare "&", and would turn the shared text's "&lt;" into "<".
             return workbook({{"S", row(1, s("A1", "2") + c("B1", "a &amp;amp; b", " t=\"str\""))}},
                             shared);
         },
         0,
         {{"&lt; <b> \"q\" 'a' A", "a &amp; b"}}},
        {"numeric references: tab, line feed, hex, beyond the BMP; no character stays as written",
         [] {
             // U+1F600 takes two UTF-16 units in a QString. In C1, zero and the surrogate D800 are
             // no characters, and the other three are not well-formed numbers, so all five pass
             // through unchanged.
             return workbook({{"S", row(1, c("A1", "a&#9;b&#10;c", " t=\"str\"") +
                                               c("B1", "&#x41;&#X1F600;&#233;", " t=\"str\"") +
                                               c("C1", "&#0;&#xD800;&#12a;&#;&#x;", " t=\"str\""))}});
         },
         0,
         {{"a\tb\nc", QStringLiteral("A\U0001F600\u00E9"), "&#0;&#xD800;&#12a;&#;&#x;"}}},
        {"cells need r first, upper-case letters then digits",
         [] {
             // Five cells each break the expected form once: `r` after another attribute, a
             // lower-case letter, no digits, no letters, and a character after the digits. They
             // are skipped without an error. AA is column index 26, so 26 empty texts come before
             // "ok".
             return workbook(
                 {{"S", row(1, "<c s=\"1\" r=\"A1\"><v>1</v></c>" + c("b1", "2") + c("C", "3") +
                                   c("4", "4") + c("D1x", "5") + c("AA1", "ok"))}});
         },
         0,
         {{"", "", "", "", "", "", "", "", "", "", "", "", "",  "",
           "", "", "", "", "", "", "", "", "", "", "", "", "ok"}}},
        {"rows need an r attribute of digits",
         [] {
             // A1 and A2 are good references, yet their cells are dropped along with rows that
             // have no usable number. The row that does count is the third, which leaves two empty
             // rows before it.
             return workbook({{"S", "<row>" + c("A1", "no") + "</row><row r=\"x\">" +
                                        c("A2", "no") + "</row>" + row(3, c("A3", "yes"))}});
         },
         0,
         {{}, {}, {"yes"}}},
        {"an empty-form row does not swallow the next",
         [] {
             return workbook({{"S", "<row r=\"1\" ht=\"20\"/>" + row(2, c("A2", "b"))}});
         },
         0,
         {{}, {"b"}}},
        {"relative and absolute targets find their parts",
         [] {
             // The second sheet is the one looked up by an absolute target. The size check in the
             // loop covers the first: if its part were not found, the result would hold one sheet
             // and index 1 would be out of range.
             return workbook({{"One", row(1, c("A1", "1"))},
                              {"Two", row(1, c("A1", "2")), "/xl/worksheets/sheet2.xml"}});
         },
         1,
         {{"2"}}},
        {"a macro-enabled workbook reads the same",
         [] {
             // The length is given because the data starts with a zero byte; without it QByteArray
             // would take the literal as an empty string.
             return workbook({{"M", row(1, c("A1", "macro"))}}, {}, true,
                             {{"xl/vbaProject.bin", QByteArray("\x00\x01\x02", 3)}});
         },
         0,
         {{"macro"}}},
        {"row 2000 and column 1024 (AMJ) are kept",
         [] {
             // AMJ is 1 * 676 + 13 * 26 + 10 = 1024, the last column kept, so its text sits at
             // index 1023. A2000 sits at index 1999.
             return workbook({{"S", row(1, c("AMJ1", "edge")) + row(2000, c("A2000", "last"))}});
         },
         0,
         [] {
             Grid g(2000);
             for (int i = 0; i < 1023; ++i) g[0].append("");
             g[0].append("edge");
             g[1999] = {"last"};
             return g;
         }()},
        {"rows numbered past 2000 are kept: the cap counts row elements",
         [] {
             // Five row elements are far below the cap of 2000, so all are read although their
             // numbers are above it. The grid is still 2005 rows long, the first 2000 of them
             // empty.
             QString data;
             for (int r = 2001; r <= 2005; ++r)
                 data += row(r, c(QStringLiteral("A%1").arg(r), QString::number(r)));
             return workbook({{"S", data}});
         },
         0,
         [] {
             Grid g(2005);
             for (int r = 2001; r <= 2005; ++r) g[r - 1] = {QString::number(r)};
             return g;
         }()},
        {"column 1025, row 1048577 and XFD1048576 are never created",
         [] {
             // AMK is the first column past the limit and row 1048577 the first past the sheet's
             // last row. The run of letters and the run of digits stand for numbers too big for 64
             // bits, so adding them up without a bound would overflow and could land on a valid
             // cell.
             return workbook({{"S", row(1, c("A1", "a") + c("AMK1", "no") + c("XFD1048576", "no") +
                                               c("A1048577", "no") + c("AAAAAAAAAAAAAAAAAAAA1", "no") +
                                               c("A99999999999999999999999", "no"))}});
         },
         0,
         {{"a"}}},
    };
    // The trace puts the case's name in any failure message. The size is asserted first because
    // indexing a QList past its end is not allowed.
    for (const GridCase &tc : cases) {
        SCOPED_TRACE(tc.what);
        const QList<XlsxSheetData> sheets = XlsxReader::parseGrid(tc.package());
        ASSERT_GT(sheets.size(), tc.sheet);
        EXPECT_EQ(sheets[tc.sheet].rows, tc.rows);
    }
}

// Every row element writes to A1 and a later cell replaces an earlier one, so A1 ends up holding
// the number of the last row element that was read.
TEST(XlsxReaderTest, GridReadsUpTo2000RowElements) {
    // With 2000 elements all are read. With 2001 the last is left out, so both counts must give
    // "2000"; "2001" would mean the cap is off by one.
    for (const int count : {2000, 2001}) {
        QString data;
        // Row elements numbered from 1 but holding cells of row 1 only, so only the count of row
        // elements (not the row numbers) can stop the reading.
        for (int i = 1; i <= count; ++i) data += row(i, c("A1", QString::number(i)));
        const auto sheets = XlsxReader::parseGrid(workbook({{"S", data}}));
        ASSERT_EQ(sheets.size(), 1);
        EXPECT_EQ(sheets[0].cell(0, 0), "2000") << count;
    }
}

// The shared strings' texts share one block of memory: each grid text still ends with a '\0',
// changing one changes no other, and the texts stay readable after the grid they came from is
// gone.
TEST(XlsxReaderTest, SharedTextsStandAlone) {
    // A1 and C1 use the same shared string while B1 uses the one beside it. That gives the test
    // both a text with the same source and a neighbour to check after A1 is changed.
    const QByteArray bytes = workbook(
        {{"S", row(1, s("A1", "0") + s("B1", "1") + s("C1", "0"))}},
        {"<si><t> ab </t></si>", "<si><t>cd</t></si>"});
    QString first, second;
    {
        // The inner block ends the grid's life before the last checks, so `first` and `second`
        // must keep whatever memory they need by themselves.
        auto sheets = XlsxReader::parseGrid(bytes);
        ASSERT_EQ(sheets.size(), 1);
        ASSERT_EQ(sheets[0].rows.value(0), QStringList({"ab", "cd", "ab"}));
        // A view made from a bare pointer measures up to the first '\0'. Its length matches the
        // text's size only if the terminator stands right after the last character; a text that
        // ran on into its neighbour would measure longer.
        for (const QString &text : sheets[0].rows[0])
            EXPECT_EQ(std::u16string_view(reinterpret_cast<const char16_t *>(text.utf16())).size(),
                      std::size_t(text.size()));
        // The append grows the text and the next line writes into it in place. Together they turn
        // "ab" into "QbXYZ", and C1, made from the same shared string, must still read "ab".
        sheets[0].rows[0][0].append(u"XYZ");
        sheets[0].rows[0][0][0] = u'Q';
        EXPECT_EQ(sheets[0].rows[0], QStringList({"QbXYZ", "cd", "ab"}));
        first = sheets[0].rows[0][2];
        second = sheets[0].rows[0][1];
    }
    EXPECT_EQ(second, "cd");
    second = QString();
    first.append(u"!");  // the block's last user
    EXPECT_EQ(first, "ab!");
}

TEST(XlsxReaderTest, SheetsInWorkbookOrderWithDecodedNamesAndMissingPartsSkipped) {
    // The order is not alphabetical, so sorted sheets would be noticed. The second sheet's target
    // has no part behind it, which makes the third sheet number 1 in the result.
    QByteArray bytes = workbook({{"B &amp; C", row(1, c("A1", "1"))},
                                 {"Gone", row(1, c("A1", "2")), "worksheets/missing.xml"},
                                 {"A", row(1, c("A1", "3"))}});
    const auto sheets = XlsxReader::parseGrid(bytes);
    ASSERT_EQ(sheets.size(), 2);
    EXPECT_EQ(sheets[0].name, "B & C");
    EXPECT_EQ(sheets[1].name, "A");
    EXPECT_EQ(sheets[1].cell(0, 0), "3");
    // cell() outside the grid
    EXPECT_EQ(sheets[1].cell(0, 1), "");
    // Positions past the last row or column and negative ones give an empty text, so callers can
    // ask for a cell of a ragged row without checking its length.
    EXPECT_EQ(sheets[1].cell(5, 0), "");
    EXPECT_EQ(sheets[1].cell(-1, 0), "");
    EXPECT_EQ(sheets[1].cell(0, -1), "");
}

TEST(XlsxReaderTest, SerialToDate) {
    // The range 20000 to 60000 is checked before rounding: 19999.6 and 60000.4 are refused
    // although they would round to its ends. Inside it a half rounds up, so 20000.5 gives the day
    // after 20000. Spaces around the number and an exponent are accepted, while "nan" and "inf"
    // give no date.
    const QList<std::pair<QString, std::optional<QString>>> cases{
        {"19999", std::nullopt},   {"19999.6", std::nullopt}, {"20000", "1954-10-03"},
        {"20000.4", "1954-10-03"}, {"20000.5", "1954-10-04"}, {" 45000 ", "2023-03-15"},
        {"60000", "2064-04-08"},   {"60000.4", std::nullopt}, {"60001", std::nullopt},
        {"word", std::nullopt},    {"", std::nullopt},        {"nan", std::nullopt},
        {"inf", std::nullopt},     {"4.5e4", "2023-03-15"},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(XlsxReader::serialToDate(text), expected) << text.toStdString();
}

// The same idea as GridCase, but `text` is the whole output for all sheets, with headings, tabs,
// line ends and the notices for what was cut.
struct TextCase {
    const char *what;
    std::function<QByteArray()> package;
    QString text;
};

TEST(XlsxReaderTest, TextCases) {
    // "007" would turn into "7" if shared strings were treated as numbers. The second string is
    // 40000 characters long, more than a cell may give.
    const QStringList shared{
        QStringLiteral("<si><t>007</t></si>"),
        QStringLiteral("<si><t>") + QString(40000, u'w') + QStringLiteral("</t></si>")};
    QString rows400, rows300Empty, cols50, cols50Expected;
    for (int i = 1; i <= 400; ++i) rows400 += row(i, c(QStringLiteral("A%1").arg(i), "r"));
    // These rows have a styled cell and no value, so they can show whether the limit counts row
    // elements or written lines.
    for (int i = 1; i <= 300; ++i) rows300Empty += row(i, "<c r=\"A1\" s=\"1\"/>");
    QString lines300;
    for (int i = 0; i < 300; ++i) lines300 += "r\n";
    for (int i = 0; i < 50; ++i) {
        QString col;
        // Column letters are a base 26 count without a zero, hence the n - 1 in both places. For i
        // = 25, n is 26 and gives "Z". For i = 26, n is 27: 26 % 26 gives "A", then 26 / 26 = 1
        // gives another "A", so "AA". The last, i = 49, is "AX".
        for (int n = i + 1; n > 0; n = (n - 1) / 26) col.prepend(QChar(u'A' + (n - 1) % 26));
        cols50 += c(col + "1", QString::number(i));
        // The expected line stops after the fortieth value, 39, and has a tab before each value
        // but the first.
        if (i < 40) cols50Expected += (i ? "\t" : "") + QString::number(i);
    }
    const QList<TextCase> cases{
        {"numbers are rewritten, shared and inline strings are not",
         [&] {
             // Plain numbers lose a zero fraction or are cut to two decimals, and "-0.0" becomes
             // "0". The styled 45000 stays a serial number. G1 is marked as a shared string but
             // "9.0" is no index, so its v text is used, and it is not rewritten as a number
             // either.
             return workbook({{"S", row(1, c("A1", "12") + c("B1", "12.0") + c("C1", "3.14159") +
                                               s("D1", "0") + c("E1", "45000", " s=\"4\"") +
                                               inl("F1", "<t>1.50</t>") + s("G1", "9.0") +
                                               c("H1", "-0.0") + c("I1", "inf") + c("J1", "1e3"))}},
                             shared);
         },
         "=== MUNKALAP: S ===\n12\t12\t3.14\t007\t45000\t1.50\t9.0\t0\tinf\t1000\n\n"},
        {"an empty-form styled cell shifts nothing; gaps are empty texts",
         [] {
             // Two tabs stand before the 5, for the empty A1 and the missing B1. In row 2 the
             // later B2 wins, as it does in the grid.
             return workbook({{"S", row(1, "<c r=\"A1\" s=\"2\"/>" + c("C1", "5")) +
                                        row(2, c("B2", "old") + c("B2", "new"))}});
         },
         "=== MUNKALAP: S ===\n\t\t5\n\tnew\n\n"},
        {"a row with 50 filled columns gives 40 texts",
         [&] {
             return workbook({{"S", row(1, cols50)}});
         },
         "=== MUNKALAP: S ===\n" + cols50Expected + "\n\n"},
        {"a row filled only past column 40 gives 40 empty texts",
         [] {
             // AZ is column 52, past the 40 that are written. The row still gets its line because
             // it holds a value, with the 39 tabs that separate 40 empty texts.
             return workbook({{"S", row(1, c("AZ1", "far"))}});
         },
         "=== MUNKALAP: S ===\n" + QString(39, u'\t') + "\n\n"},
        {"300 rows are written, the 301st row element stops the sheet",
         [&] {
             // The cut ends only the sheet it happens in: S gets its notice in place of rows 301
             // to 400, and T is then written as usual.
             return workbook({{"S", rows400}, {"T", row(1, c("A1", "t"))}});
         },
         "=== MUNKALAP: S ===\n" + lines300 +
             "… (a lap többi sora levágva)\n\n=== MUNKALAP: T ===\nt\n\n"},
        {"rows without a value count towards the 300",
         [&] {
             // None of the 300 rows writes a line, yet they use up the limit. Row 301 has a value
             // and is still cut, so the sheet consists of its heading and the notice.
             return workbook({{"S", rows300Empty + row(301, c("A301", "late"))}});
         },
         "=== MUNKALAP: S ===\n… (a lap többi sora levágva)\n\n"},
        {"entities decoded once, sheet names too",
         [] {
             return workbook({{"A &amp;amp; B", row(1, c("A1", "&amp;lt;", " t=\"str\"") +
                                                           inl("B1", "<t>&lt;x&gt;</t>"))}});
         },
         "=== MUNKALAP: A &amp; B ===\n&lt;\t<x>\n\n"},
        {"a cell gives at most 32767 characters",
         [&] {
             return workbook({{"S", row(1, s("A1", "1"))}}, shared);
         },
         "=== MUNKALAP: S ===\n" + QString(32767, u'w') + "\n\n"},
        {"a sheet whose part is missing writes nothing",
         [] {
             // A sheet without its part leaves out its heading as well, not just its rows.
             return workbook({{"Gone", row(1, c("A1", "x")), "worksheets/none.xml"},
                              {"Here", row(1, c("A1", "y"))}});
         },
         "=== MUNKALAP: Here ===\ny\n\n"},
    };
    for (const TextCase &tc : cases) {
        SCOPED_TRACE(tc.what);
        EXPECT_EQ(XlsxReader::extractText(tc.package()), tc.text);
    }
}

TEST(XlsxReaderTest, TextStopsPastSixtyThousandCharacters) {
    const QString header = "=== MUNKALAP: S ===\n";  // 20 characters
    // A first row line of two cells (a cell holds at most 32767 characters) that brings the text
    // to `total` characters.
    auto firstRow = [&](int total) {
        // Both cells must stay under 32767 characters or they would be cut. For a total of 60000,
        // b is 60000 - 20 - 30000 - 2 = 29978, where the 2 stands for the tab and the line end.
        const QString a(30000, u'x');
        const QString b(total - header.size() - a.size() - 2, u'x');
        return std::pair{row(1, inl("A1", "<t>" + a + "</t>") + inl("B1", "<t>" + b + "</t>")),
                         a + "\t" + b + "\n"};
    };
    // The length is checked before a row is written, and only a text past 60000 stops. At exactly
    // 60000 the "y" row goes in and makes it 60002, so "z" is left out; at 60001 "y" is left out
    // too. Sheet T is not reached in either case.
    for (const int total : {60000, 60001}) {
        const auto [xml, line] = firstRow(total);
        const QString text = XlsxReader::extractText(
            workbook({{"S", xml + row(2, c("A2", "y")) + row(3, c("A3", "z"))},
                      {"T", row(1, c("A1", "t"))}}));
        // At the edge the next row is still written; past it the sheet stops. Either way the
        // text is then over the limit, so the file ends after the sheet.
        EXPECT_EQ(text, header + line + (total == 60000 ? "y\n" : "") + "\n" +
                            "… (a fájl többi része levágva)\n")
            << total;
    }
    // A text that stays at the limit after the sheet's empty line goes on to the next sheet.
    const auto [xml, line] = firstRow(59999);
    // The first row gives 59999 and the sheet's empty line makes 60000, which is not past the
    // limit, so T is written. T's own text then crosses it, and the closing notice follows even
    // though T is the last sheet.
    const QString text =
        XlsxReader::extractText(workbook({{"S", xml}, {"T", row(1, c("A1", "t"))}}));
    EXPECT_EQ(text,
              header + line + "\n=== MUNKALAP: T ===\nt\n\n" + "… (a fájl többi része levágva)\n");
}

// `names` and `grids` run in step, one entry for each sheet. `dateCell` counts row and column from
// 0 and refers to the first sheet.
struct FixtureCase {
    const char *file;
    QStringList names;
    QList<Grid> grids;
    QString dateCell;  // "row,column" of a date cell
    QString date;
    QString text;
};

// Workbooks saved by independent spreadsheet programs (see tests/fixtures/xlsx for how).
TEST(XlsxReaderTest, WorkbooksSavedByOtherPrograms) {
    // The two readings differ on purpose in what they keep. The grid has "12.5" and "0.125" as
    // stored and holds a place for the blank row, while the text has "12.50" and "0.13" and writes
    // no line for that row. Dates stay serial numbers in both, such as 45292 for 2024-01-01.
    const QList<FixtureCase> cases{
        {"sheetjs_budget.xlsx",
         {"Költségvetés", "Notes & more"},
         {{{"Tétel", "Mennyiség", "Egységár", "Dátum"},
           {"Helyszínbérlés", "2", "150000", "45292"},
           {"Parkolás <B>", "", "12.5"},
           {},
           {"", "", "", "", "Fő & társa"}},
          {{"\"quoted\" 'text'"}}},
         "1,3",
         "2024-01-01",
         "=== MUNKALAP: Költségvetés ===\n"
         "Tétel\tMennyiség\tEgységár\tDátum\n"
         "Helyszínbérlés\t2\t150000\t45292\n"
         "Parkolás <B>\t\t12.50\n"
         "\t\t\t\tFő & társa\n\n"
         "=== MUNKALAP: Notes & more ===\n"
         "\"quoted\" 'text'\n\n"},
        {"libreoffice_budget.xlsx",
         {"Helyszínek", "Megjegyzés"},
         {{{"Tétel", "Összeg", "Forgatás"},
           {"Bérleti díj", "250000", "45730"},
           {"Áram & víz", "25000"},
           {},
           {"", "", "0.125"}},
          {{"<kód> 007"}}},
         "1,2",
         "2025-03-14",
         "=== MUNKALAP: Helyszínek ===\n"
         "Tétel\tÖsszeg\tForgatás\n"
         "Bérleti díj\t250000\t45730\n"
         "Áram & víz\t25000\n"
         "\t\t0.13\n\n"
         "=== MUNKALAP: Megjegyzés ===\n"
         "<kód> 007\n\n"},
    };
    for (const FixtureCase &tc : cases) {
        SCOPED_TRACE(tc.file);
        QFile file(testing_support::fixturesDir() + QStringLiteral("/xlsx/") + tc.file);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const auto sheets = XlsxReader::parseGrid(bytes);
        // A wrong number of sheets has to end the test here, because the loop below indexes
        // `names` and `grids` by the sheets that were read.
        ASSERT_EQ(sheets.size(), tc.names.size());
        for (int i = 0; i < sheets.size(); ++i) {
            EXPECT_EQ(sheets[i].name, tc.names[i]);
            EXPECT_EQ(sheets[i].rows, tc.grids[i]);
        }
        const QStringList at = tc.dateCell.split(u',');
        // The grid gives a date as its serial number, so a caller has to pass the text through
        // serialToDate to get a day: "1,3" picks 45292 in the first workbook.
        EXPECT_EQ(XlsxReader::serialToDate(sheets[0].cell(at[0].toInt(), at[1].toInt())), tc.date);
        EXPECT_EQ(XlsxReader::extractText(bytes), tc.text);
    }
}

XlsxCell text(const QString &t) {
    return XlsxCell{t};
}
// The type of the value decides how it reads back: the double 84.0 comes back as "84.0", while a
// qint64 of 42 comes back as "42". The test builds whole numbers with qint64 directly for that
// reason.
XlsxCell number(double v) {
    return XlsxCell{v};
}

// Workbooks written by the program's own writer read back to the same texts.
TEST(XlsxReaderTest, RoundTripThroughTheWriter) {
    XlsxSheet plain;
    plain.name = "Helyszín & díj";
    // A formula cell carries its value beside the formula. The reader gives the value, so this one
    // reads back as "84.0" and "B1*2" does not appear.
    XlsxCell formula = number(84.0);
    formula.formula = "B1*2";
    // A cell with a border but no value has to read back like an absent one. Row 3 holds one of
    // each before "C3", and both come back as empty texts.
    XlsxCell framed;
    framed.border = "tttt";
    XlsxCell bold = text("Félkövér");
    bold.bold = true;
    bold.fill = "FFD9D9D9";
    // The "&amp;" in the last text of the first row is meant literally. The writer has to escape
    // its "&", or the reader would decode it to a single "&". The spaces around "padded" are lost
    // on reading.
    plain.rows = {
        {text("Tétel"), XlsxCell{qint64(42)}, number(3.5), text("  padded  "),
         text("a & b <c> \"d\" 'e' &amp;")},
        {},
        {std::nullopt, framed, text("C3")},
        {formula, bold, XlsxCell{qint64(-7)}, number(0.1)},
    };
    // Merged ranges come back in the sheet's order, rows and columns from 0; one that runs past
    // the grid's columns ends at its last one, one that starts past them is passed over.
    plain.merges = {"B4:C4", "A2:E2", "AMI1:AMK3", "AMK5:AML5"};
    XlsxSheet tall;
    tall.name = "Hosszú";
    // 2100 rows go past both limits: the 2000 row elements of the grid and the 300 of the text.
    for (int i = 0; i < 2100; ++i) tall.rows.append({text(QString::number(i)), number(i + 0.25)});
    const XlsxSheet boxed = [&] {
        XlsxSheet s = XlsxWriter::boxed(plain);
        s.name = "Keretes";
        return s;
    }();
    const QByteArray bytes = XlsxWriter::build({plain, tall, boxed});

    const auto sheets = XlsxReader::parseGrid(bytes);
    ASSERT_EQ(sheets.size(), 3);
    const Grid expected{
        {"Tétel", "42", "3.5", "padded", "a & b <c> \"d\" 'e' &amp;"},
        {},
        {"", "", "C3"},
        {"84.0", "Félkövér", "-7", "0.1"},
    };
    EXPECT_EQ(sheets[0].name, "Helyszín & díj");
    EXPECT_EQ(sheets[0].rows, expected);
    // Four ranges were set and three come back: the one starting at AMK begins at column index
    // 1024, past the last one kept.
    ASSERT_EQ(sheets[0].merges.size(), 3);
    const auto range = [](const XlsxMergedRange &m) {
        return QList<int>{m.firstRow, m.firstColumn, m.lastRow, m.lastColumn};
    };
    // B4:C4 is row 3, columns 1 to 2, counted from 0. For AMI1:AMK3 below, AMI is index 1022 and
    // AMK would be 1024, so the range is cut to end at 1023.
    EXPECT_EQ(range(sheets[0].merges[0]), (QList<int>{3, 1, 3, 2}));
    EXPECT_EQ(range(sheets[0].merges[1]), (QList<int>{1, 0, 1, 4}));
    EXPECT_EQ(range(sheets[0].merges[2]), (QList<int>{0, 1022, 2, 1023}));
    EXPECT_TRUE(sheets[1].merges.isEmpty());
    // The slower reading through the element scanners has to find the same number of ranges, since
    // either way of reading may be used on a sheet.
    EXPECT_EQ(ooxml::parseGridByScanners(bytes)[0].merges.size(), 3);
    EXPECT_EQ(sheets[2].name, "Keretes");
    EXPECT_EQ(sheets[2].rows, expected);  // the frame adds styled blanks only
    // Rows hold their own index, so the last one kept, at index 1999, must read "1999"; a shifted
    // or skipped row would show up as another number.
    EXPECT_EQ(sheets[1].rows.size(), XlsxReader::kGridMaxRows);
    EXPECT_EQ(sheets[1].cell(1999, 0), "1999");
    EXPECT_EQ(sheets[1].cell(1999, 1), "1999.25");

    const QString text = XlsxReader::extractText(bytes);
    // The text form of the rows above: 3.5 becomes "3.50", 84.0 becomes "84", 0.1 becomes "0.10",
    // the empty second row has no line, and the two blanks before C3 leave their tabs.
    const QString firstSheet =
        "Tétel\t42\t3.50\tpadded\ta & b <c> \"d\" 'e' &amp;\n\t\tC3\n84\tFélkövér\t-7\t0.10\n\n";
    EXPECT_TRUE(text.startsWith("=== MUNKALAP: Helyszín & díj ===\n" + firstSheet))
        << text.left(300).toStdString();
    // Numbering starts at 0, so the 300th and last line written is the one for 299.
    EXPECT_TRUE(text.contains("\n299\t299.25\n… (a lap többi sora levágva)\n\n"));
    EXPECT_TRUE(text.endsWith("=== MUNKALAP: Keretes ===\n" + firstSheet));
}

// Hostile files end with an OfficeReadError or a bounded result, and without a crash.
template <typename F>
QString readError(F &&read) {
    // Only OfficeReadError is turned into its message. An exception of another type goes on to the
    // test and fails it, so a bad file may not end in some other error.
    try {
        read();
    } catch (const OfficeReadError &e) {
        return e.message();
    }
    // A text that matches none of the expected messages, so a read that wrongly succeeds fails the
    // comparison and says why.
    return QStringLiteral("(no error)");
}

TEST(XlsxReaderTest, BadFilesGiveClearErrors) {
    // The bytes start out uninitialized and are filled below from a generator with a fixed seed,
    // so each run tests the same ones.
    QByteArray random(4096, Qt::Uninitialized);
    QRandomGenerator gen(20);
    for (char &ch : random) ch = char(gen.bounded(256));
    // Random bytes, no bytes at all, and a file that starts with the ZIP signature but has no
    // archive behind it: the signature alone must not be enough to be taken for a package.
    for (const QByteArray &bytes : {random, QByteArray(), QByteArray("PK\x03\x04garbage")}) {
        EXPECT_TRUE(readError([&] { XlsxReader::parseGrid(bytes); }).contains("not a ZIP"))
            << readError([&] { XlsxReader::parseGrid(bytes); }).toStdString();
        EXPECT_TRUE(readError([&] { XlsxReader::extractText(bytes); }).contains("not a ZIP"));
    }
    const QByteArray noWorkbook = testing_support::makeZip(
        {{"word/document.xml", "<w:document/>"}, {"xl/worksheets/sheet1.xml", "<worksheet/>"}});
    // A package without a workbook part is no error: it holds no sheets.
    EXPECT_TRUE(XlsxReader::parseGrid(noWorkbook).isEmpty());
    EXPECT_TRUE(XlsxReader::extractText(noWorkbook).trimmed().isEmpty());

    // Written out as raw bytes because the broken text has to reach the part unchanged. The byte
    // E9 opens a three-byte sequence, but a "<" follows it. The error has to name the part where
    // this was found.
    const QByteArray badPart = testing_support::makeZip({
        {"xl/workbook.xml",
         "<workbook><sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships><Relationship Id=\"rId1\" "
         "Target=\"worksheets/sheet1.xml\"/></Relationships>"},
        {"xl/worksheets/sheet1.xml",
         "<sheetData><row r=\"1\"><c r=\"A1\" "
         "t=\"inlineStr\"><is><t>caf\xe9</t></is></c></row></sheetData>"},
    });
    EXPECT_EQ(readError([&] { XlsxReader::parseGrid(badPart); }),
              "xl/worksheets/sheet1.xml is not valid UTF-8 text");
    // C3 needs a continuation byte after it and 28 is a plain "(". The worksheet itself is fine,
    // so this shows that the shared strings are checked too.
    const QByteArray badShared =
        workbook({{"S", row(1, s("A1", "0"))}}, {}, false,
                 {{"xl/sharedStrings.xml", "<sst><si><t>\xc3\x28</t></si></sst>"}});
    EXPECT_EQ(readError([&] { XlsxReader::extractText(badShared); }),
              "xl/sharedStrings.xml is not valid UTF-8 text");
}

// Parts are checked to be UTF-8 piece by piece as they are unpacked: a check that starts where
// the last one stopped, with a sequence cut by a piece's end carried to the next, says what Qt's
// check of the whole text says, and a package part reads the same whatever its piece borders
// cut through.
TEST(XlsxReaderTest, Utf8IsCheckedPieceByPiece) {
    QRandomGenerator random(62);
    // Bytes from the edges of the UTF-8 ranges: ASCII, continuation bytes, leads of two, three and
    // four bytes, and bytes that are not allowed anywhere. E0, ED, F0 and F4 also narrow what may
    // follow them, which is why 8F, 90, 9F and A0 are here.
    const QList<QByteArray> bytes{"a",    "<",    "\x80", "\xBF", "\xC0", "\xC1", "\xC2",
                                  "\xDF", "\xE0", "\xE1", "\xED", "\xEF", "\xF0", "\xF4",
                                  "\xF5", "\xFF", "\x9F", "\xA0", "\x90", "\x8F"};
    for (int k = 0; k < 100000; ++k) {
        QByteArray text;
        for (int j = random.bounded(1, 12); j > 0; --j)
            text += bytes[random.bounded(int(bytes.size()))];
        // `checked` is the number of bytes accepted so far. It moves only past complete sequences,
        // so it can lag behind `end` by the start of one that was cut.
        std::size_t checked = 0;
        bool valid = true;
        for (std::size_t end = 0; valid && end < std::size_t(text.size());) {
            end = std::min<std::size_t>(std::size_t(text.size()), end + random.bounded(1, 4));
            // The view begins at `checked`, so a cut sequence is seen again together with its next
            // bytes. With E1 80 | BF, the first call accepts 0 bytes and the second, which sees
            // all three, accepts 3. The result npos means that no further bytes could make the
            // text valid.
            const std::size_t more = ooxml::utf8Prefix(ooxml::view(text).substr(0, end).substr(checked));
            valid = more != std::string_view::npos;
            if (valid) checked += more;
        }
        // A text that stops inside a sequence is not reported as broken along the way; it shows
        // only in `checked` being short of the size.
        valid = valid && checked == std::size_t(text.size());
        ASSERT_EQ(valid, QUtf8StringView(text).isValidUtf8()) << text.toHex().toStdString();
        ASSERT_EQ(ooxml::isValidUtf8(ooxml::view(text)), valid) << text.toHex().toStdString();
    }

    // Characters and broken sequences where the unpacking's pieces (128 KiB) meet.
    const qsizetype border = 128 * 1024;
    // Valid characters of two, three and four bytes, then broken ones: a lead without its
    // continuation, a lone continuation, an overlong form, a surrogate and a value past U+10FFFF.
    // The literal "\xC3" "a" is split because "a" is a hex digit and would be read as part of the
    // escape.
    const QList<std::pair<QByteArray, bool>> sequences{
        {"\xC3\xA1", true},          {"\xE2\x80\x83", true},  {"\xF0\x9F\x98\x80", true},
        {"\xC3" "a", false},         {"\x80", false},         {"\xE0\x80\x80", false},
        {"\xED\xA0\x80", false},     {"\xF4\x90\x80\x80", false}};
    for (const auto &[sequence, valid] : sequences) {
        // `at` is the offset of the sequence's first byte. A four-byte character at border - 4
        // ends exactly at the border, from border - 3 to border - 1 it is cut after one to three
        // bytes, and the last two offsets put it wholly in the next piece.
        for (qsizetype at = border - 4; at <= border + 1; ++at) {
            const QByteArray run = "<w:p><w:r><w:t>a";
            // The two opening tags are 20 bytes, so 20 + (at - 20 - run.size()) + run.size() puts
            // the sequence at exactly `at`. A change to those tags has to change the 20 as well.
            const QByteArray part = "<w:document><w:body>" + QByteArray(at - 20 - run.size(), ' ') +
                                    run + sequence + "</w:t></w:r></w:p></w:body></w:document>";
            const QByteArray package = testing_support::makeZip({{"word/document.xml", part}});
            SCOPED_TRACE(sequence.toHex().toStdString() + " at " + std::to_string(at));
            if (valid) {
                EXPECT_EQ(DocxReader::extractText(package), "a" + QString::fromUtf8(sequence) + "\n");
            } else {
                EXPECT_EQ(readError([&] { DocxReader::extractText(package); }),
                          "word/document.xml is not valid UTF-8 text");
            }
        }
    }
    // A part that ends inside a sequence.
    const QByteArray cut = testing_support::makeZip(
        {{"word/document.xml", "<w:p><w:t>a</w:t></w:p>" + QByteArray(border, ' ') + "\xE2\x80"}});
    // The paragraph at the front is complete, but the last two bytes are still waiting for a third
    // when the part ends. The whole part is refused, not just its tail.
    EXPECT_EQ(readError([&] { DocxReader::extractText(cut); }),
              "word/document.xml is not valid UTF-8 text");
}

TEST(XlsxReaderTest, ZipBombsAreRefused) {
    // One part that unpacks past the per-part limit.
    const QByteArray zeros(OfficePackage::kMaxPartBytes + 1, ' ');
    // The sheet is one byte over the part limit and made of spaces, despite the variable's name,
    // so it packs very small.
    const QByteArray bombPart = testing_support::makeZip(
        {{"xl/workbook.xml",
          "<workbook><sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets></workbook>"},
         {"xl/_rels/workbook.xml.rels",
          "<Relationships><Relationship Id=\"rId1\" "
          "Target=\"worksheets/sheet1.xml\"/></Relationships>"},
         {"xl/worksheets/sheet1.xml", zeros}},
        1);
    // The package stays under 1 MB, so its own size gives no hint; the limit has to be applied to
    // the unpacked size.
    EXPECT_LT(bombPart.size(), 1024 * 1024);
    EXPECT_EQ(readError([&] { XlsxReader::parseGrid(bombPart); }),
              "xl/worksheets/sheet1.xml unpacks to more than 64 MB");
    // Entries that together claim more than the package limit: refused before unpacking any.
    const QByteArray chunk(60 * 1024 * 1024, ' ');
    QList<testing_support::ZipEntry> entries{{"xl/workbook.xml", "<workbook><sheets/></workbook>"}};
    // Five parts of 60 MB are each below the 64 MB part limit but make 300 MB together, so only
    // the package limit can refuse them. The workbook does not refer to them, yet they count.
    for (int i = 0; i < 5; ++i)
        entries.append({QStringLiteral("xl/media/blob%1.bin").arg(i), chunk});
    const QByteArray bombPackage = testing_support::makeZip(entries, 1);
    EXPECT_EQ(readError([&] { XlsxReader::extractText(bombPackage); }),
              "The package unpacks to more than 256 MB");
    // Many sheets pointing at one large part: what is actually unpacked counts too.
    QString sheets;
    // All six sheets use the same relationship, so the package claims just 60 MB and passes a
    // check on claimed sizes. Unpacking the part again for each sheet gives 240 MB after four and
    // 300 MB at the fifth, which is where the limit is crossed.
    for (int i = 1; i <= 6; ++i) {
        sheets += QStringLiteral("<sheet name=\"S%1\" r:id=\"rId1\"/>").arg(i);
    }
    const QByteArray sameBig = QByteArray(60 * 1024 * 1024, ' ');
    const QByteArray repeated = testing_support::makeZip(
        {{"xl/workbook.xml", ("<workbook><sheets>" + sheets + "</sheets></workbook>").toUtf8()},
         {"xl/_rels/workbook.xml.rels",
          "<Relationships><Relationship Id=\"rId1\" "
          "Target=\"worksheets/sheet1.xml\"/></Relationships>"},
         {"xl/worksheets/sheet1.xml", sameBig}},
        1);
    EXPECT_EQ(readError([&] { XlsxReader::parseGrid(repeated); }),
              "The package unpacks to more than 256 MB");
}

// The grid reads each row in one forward pass and falls back to the element scanners for rows
// and shared strings of any other shape: over generated workbooks, well formed and broken, both
// readings give the same grid.
TEST(XlsxReaderTest, ForwardPassReadsWhatTheElementScannersRead) {
    // The fixed seed makes the same workbooks on each run, so a failure can be repeated.
    QRandomGenerator random(61);
    const QStringList rowPieces{"<row r=\"1\">",
                                "<row r=\"2\">",
                                "<row>",
                                "<row r=\"3\"/>",
                                "</row>",
                                "<c r=\"A1\">",
                                "<c r=\"B2\" t=\"s\">",
                                "<c t=\"inlineStr\" r=\"C1\">",
                                "<c r=\"D3\" s=\"1\" t=\"str\">",
                                "<c r=\"E1\"/>",
                                "<c r=\"A<1\">",
                                "</c>",
                                "<v>",
                                "</v>",
                                "<v/>",
                                "<f>SUM(A1)</f>",
                                "<f t=\"shared\" si=\"0\"/>",
                                "<is>",
                                "</is>",
                                "<t>",
                                "<t xml:space=\"preserve\">",
                                "</t>",
                                "<r>",
                                "</r>",
                                "<extLst/>",
                                "12",
                                " x &amp; y ",
                                "1",
                                "0",
                                "&#65;",
                                "<",
                                ">",
                                " ",
                                "<cx>",
                                "<vv>",
                                "<c"};
    const QStringList sharedPieces{"<si>",
                                   "</si>",
                                   "<t>",
                                   "</t>",
                                   "<t xml:space=\"preserve\">",
                                   "<r>",
                                   "</r>",
                                   "<rPr><b/></rPr>",
                                   "<t/>",
                                   "<si/>",
                                   "text",
                                   " a&lt;b ",
                                   "<",
                                   "<tx>",
                                   "<si><t>a</t>",
                                   "<t> b</t></si>",
                                   "<si><t xml:space=\"preserve\"> c </t></si>"};
    // Joins randomly picked pieces with no regard to nesting, so tags may be left open, closed
    // twice or cut short. It draws from the shared generator, so adding a call changes the
    // workbooks made after it.
    const auto soup = [&](const QStringList &pieces, int count) {
        QString out;
        for (int k = 0; k < count; ++k) out += pieces[random.bounded(int(pieces.size()))];
        return out;
    };
    // Well-formed sheets: the shapes workbooks are written in, all read by the forward pass.
    const auto wellFormed = [&] {
        QString sheet;
        const int rows = random.bounded(1, 8);
        for (int r = 1; r <= rows; ++r) {
            sheet += QStringLiteral("<row r=\"%1\">").arg(r);
            // The bound is drawn again on each pass, so a row has from 0 to 5 cells and short rows
            // are more common.
            for (int col = 0; col < random.bounded(6); ++col) {
                // The column is picked at random too, so cells can come out of order or repeat a
                // reference, which tests that both readings let the later one win.
                const QString ref = QChar(u'A' + random.bounded(6)) + QString::number(r);
                switch (random.bounded(7)) {
                    case 0:
                        // Indexes 0 to 3 match the four shared strings made below, so in a
                        // well-formed workbook each one finds its text.
                        sheet += s(ref, QString::number(random.bounded(4)));
                        break;
                    case 1:
                        sheet += c(ref, " a &amp; b ");
                        break;
                    case 2:
                        sheet += "<c r=\"" + ref + "\"><f>A1+1</f><v>" +
                                 QString::number(random.bounded(100)) + "</v></c>";
                        break;
                    case 3:
                        sheet +=
                            "<c r=\"" + ref +
                            "\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> in </t></is></c>";
                        break;
                    case 4:
                        // An empty v before two filled ones: the test does not say which value is
                        // right, only that both readings must pick the same.
                        sheet += "<c r=\"" + ref + "\"><v/><v>7</v><v>8</v></c>";
                        break;
                    case 5:
                        sheet += "<c r=\"" + ref + "\" t=\"s\"><v> 1 </v></c>";
                        break;
                    default:
                        sheet += "<c r=\"" + ref + "\" s=\"2\"/>";
                }
            }
            sheet += "</row>";
        }
        return sheet;
    };
    for (int k = 0; k < 3000; ++k) {
        // A third well formed, a third with a few pieces put in at random places, a third soup.
        const bool broken = k % 3 != 0;
        QString body = k % 3 == 2 ? soup(rowPieces, random.bounded(1, 60)) : wellFormed();
        if (k % 3 == 1) {
            // One to three pieces go in at any offset, the very end included, so they can also
            // split a tag or an attribute of a sheet that was well formed.
            for (int n = random.bounded(1, 4); n > 0; --n)
                body.insert(random.bounded(int(body.size()) + 1), soup(rowPieces, 1));
        }
        QStringList shared;
        // In the broken workbooks the strings at odd places are random pieces. These may open or
        // close an `si` of their own and so shift the indexes of the strings after them, which
        // both readings must count alike.
        for (int i = 0; i < 4; ++i)
            shared.append(broken && i % 2
                              ? soup(sharedPieces, random.bounded(1, 8))
                              : "<si><t>" + soup({"x", " y", "&amp;", "1"}, 3) + "</t></si>");
        const QByteArray bytes = workbook({{"S", body}}, shared);
        SCOPED_TRACE(body.toStdString());
        // Both readings get the same bytes. Names and rows are compared; the expected grid is not
        // known here, so an error shared by both readings would not show.
        const auto fast = XlsxReader::parseGrid(bytes);
        const auto scanned = ooxml::parseGridByScanners(bytes);
        ASSERT_EQ(fast.size(), scanned.size());
        for (qsizetype i = 0; i < fast.size(); ++i) {
            EXPECT_EQ(fast[i].name, scanned[i].name);
            ASSERT_EQ(fast[i].rows, scanned[i].rows);
        }
    }
}

TEST(XlsxReaderTest, HostilePartsEndWithBoundedResults) {
    // A far-away reference allocates nothing in the grid and gives one bounded line of text.
    const QByteArray far = workbook({{"S", row(1, c("XFD1048576", "far"))}});
    // XFD is far past column 1024, so the cell is dropped before any row is made for it. The text
    // reading still writes a line for it, as a row with a value past column 40.
    const auto grid = XlsxReader::parseGrid(far);
    ASSERT_EQ(grid.size(), 1);
    EXPECT_TRUE(grid[0].rows.isEmpty());
    EXPECT_EQ(XlsxReader::extractText(far), "=== MUNKALAP: S ===\n" + QString(39, u'\t') + "\n\n");

    // 20 MB of unterminated start tags: every scan is linear, so these end at once.
    const int kTarget = 20 * 1024 * 1024;
    for (const QString &piece : {QStringLiteral("<row r=\"1\">"), QStringLiteral("<c r=\"A1\">"),
                                 QStringLiteral("<c r=\"A1\" t=\"s\"><v>"),
                                 QStringLiteral("<is><t>"), QStringLiteral("<c r=\"A1\"")}) {
        SCOPED_TRACE(piece.toStdString());
        // The count is worked out from the piece's length, so each body comes to about 20 MB. That
        // is below the 64 MB part limit, so the scanners really have to go through it. The
        // complete first row must still be read.
        const QString body =
            row(1, c("A1", "ok")) + "<row r=\"2\">" + repeat(piece, kTarget / int(piece.size()));
        const QByteArray bytes = workbook({{"S", body}}, {"<si><t>" + repeat("<t>", 1000)});
        const auto sheets = XlsxReader::parseGrid(bytes);
        ASSERT_EQ(sheets.size(), 1);
        EXPECT_EQ(sheets[0].cell(0, 0), "ok");
        EXPECT_TRUE(XlsxReader::extractText(bytes).startsWith("=== MUNKALAP: S ===\nok\n"));
    }
    // Unterminated shared strings and relationships.
    const QByteArray sst =
        workbook({{"S", row(1, s("A1", "0"))}}, {repeat("<si><t>x", kTarget / 8)});
    // No `si` is ever closed, so there is no shared string for index 0 and the cell falls back to
    // its v text, "0".
    EXPECT_EQ(XlsxReader::parseGrid(sst)[0].cell(0, 0), "0");
}

}  // namespace
