// The compact cell fields: style texts and sizes kept once in shared tables (read back the same
// from any thread, whatever happens to the text they were made from), and the formula and
// picture texts each cell holds by itself.
#include <QList>
#include <QString>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/office/xlsx_cell.h"

namespace {

TEST(XlsxCell, FieldsReadBackWhatWasSet) {
    // A text over a buffer the caller later overwrites: the table keeps its own copy.
    char16_t buffer[] = u"FFAB12CD";
    XlsxCell c{.fill = QString::fromRawData(reinterpret_cast<const QChar *>(buffer), 8)};
    buffer[0] = u'0';
    EXPECT_EQ(c.fill, "FFAB12CD");

    const QString texts[] = {"", "tttt", "#,##0 \"Ft\"", "árvíztűrő|\\", "FFD9D9D9"};
    for (const QString &t : texts) {
        XlsxCell cell;
        cell.numFmt = t;
        cell.border = t;
        EXPECT_EQ(cell.numFmt, t);
        EXPECT_EQ(cell.numFmt.text(), t);
        EXPECT_EQ(cell.numFmt.isEmpty(), t.isEmpty());
        EXPECT_EQ(cell.numFmt.id(), cell.border.id()) << t.toStdString();
        EXPECT_EQ(cell.numFmt == XlsxStyleText("FFD9D9D9"), t == "FFD9D9D9");
    }

    XlsxCell sized;
    EXPECT_FALSE(sized.size.has_value());
    EXPECT_EQ(sized.size.value_or(-1), -1);
    sized.size = 0.0;  // a size of 0 is a size, not none
    EXPECT_TRUE(sized.size.has_value());
    EXPECT_EQ(*sized.size, 0.0);
    sized.size = 10.3;
    EXPECT_EQ(sized.size, 10.3);
    EXPECT_EQ(std::optional<double>(sized.size), std::optional<double>(10.3));
    sized.size = std::nullopt;
    EXPECT_EQ(sized.size, std::nullopt);

    // An empty formula is a formula; copies are independent of each other.
    XlsxCell f;
    EXPECT_FALSE(f.formula.has_value());
    f.formula = QString();
    EXPECT_TRUE(f.formula.has_value());
    EXPECT_TRUE(f.formula->isEmpty());
    f.formula = "SUM(A1:A3)";
    f.photoUrl = "http://x/a.jpg";
    XlsxCell copy = f;
    *copy.formula = "A1";
    copy.photoUrl = QString();
    EXPECT_EQ(*f.formula, "SUM(A1:A3)");
    EXPECT_EQ(f.photoUrl, "http://x/a.jpg");
    EXPECT_EQ(*copy.formula, "A1");
    EXPECT_TRUE(copy.photoUrl.isEmpty());
    copy = f;
    EXPECT_EQ(copy.formula, f.formula);
    XlsxCell moved = std::move(copy);
    EXPECT_EQ(moved.formula.value(), "SUM(A1:A3)");
    moved.formula.reset();
    EXPECT_THROW(static_cast<void>(moved.formula.value()), std::bad_optional_access);
}

TEST(XlsxCell, ThreadsSharingTheTablesReadTheirOwnTexts) {
    // Eight threads set texts and sizes at once, half of them the same, half their own, many
    // of them new to the tables; every cell reads back what its thread set.
    constexpr int kThreads = 8;
    constexpr int kCells = 1500;
    std::vector<std::vector<XlsxCell>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &made] {
            for (int i = 0; i < kCells; ++i) {
                XlsxCell c;
                c.fill = QStringLiteral("shared %1").arg(i);
                c.numFmt = QStringLiteral("own %1 %2").arg(t).arg(i);
                c.size = 100.0 + i % 700 + t * 0.25;
                made[size_t(t)].push_back(c);
            }
        });
    }
    for (std::thread &th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kCells; ++i) {
            const XlsxCell &c = made[size_t(t)][size_t(i)];
            ASSERT_EQ(c.fill, QStringLiteral("shared %1").arg(i));
            ASSERT_EQ(c.fill.id(), made[0][size_t(i)].fill.id());
            ASSERT_EQ(c.numFmt, QStringLiteral("own %1 %2").arg(t).arg(i));
            ASSERT_EQ(*c.size, 100.0 + i % 700 + t * 0.25);
        }
    }
}

}  // namespace
