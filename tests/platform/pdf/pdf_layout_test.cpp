// The page-layout layer: the page flow (kept-together blocks, breaks between pieces, running
// page numbers), text line limits, link annotations, image fit and cover, table fills and lines.
#include <QFontDatabase>
#include <QPainter>

#include <gtest/gtest.h>

#include "platform/pdf/pdf_layout.h"
#include "support/pdf_read.h"

namespace {

QFont testFont(double size) {
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/assets/fonts/NotoSans-Regular.ttf"));
        return QFontDatabase::applicationFontFamilies(id).value(0);
    }();
    QFont f(family);
    f.setPointSizeF(size);
    return f;
}

pdf::TextStyle style(double size = 10) {
    pdf::TextStyle s;
    s.font = testFont(size);
    return s;
}

pdf::Document doc(QList<pdf::Block> blocks) {
    pdf::Document d;
    d.footer.font = testFont(9);
    pdf::Section s;
    s.blocks = std::move(blocks);
    d.sections << s;
    return d;
}

bool near(QColor a, QColor b, int tol = 12) {
    return std::abs(a.red() - b.red()) <= tol && std::abs(a.green() - b.green()) <= tol &&
           std::abs(a.blue() - b.blue()) <= tol;
}

TEST(PdfLayoutTest, KeptBlocksMoveToTheNextPageAndTallOnesBreakBetweenPieces) {
    // Four 300-point blocks: two fit on a page, the third starts page 2.
    QList<pdf::Block> blocks;
    for (int i = 1; i <= 4; ++i)
        blocks << pdf::Block{{pdf::column({pdf::text(QStringLiteral("Blokk %1").arg(i), style()),
                                            pdf::gap(285)})}};
    const QByteArray kept = doc(blocks).render();
    EXPECT_EQ(pdf_tools::pageCount(kept), 2);
    const QStringList pages = pdf_tools::text(kept).split(QLatin1Char('\f'));
    ASSERT_GE(pages.size(), 2);
    EXPECT_TRUE(pages[0].contains(QStringLiteral("Blokk 2")));
    EXPECT_TRUE(pages[1].contains(QStringLiteral("Blokk 3")));
    EXPECT_TRUE(pages[0].contains(QStringLiteral("1")));
    EXPECT_TRUE(pages[1].contains(QStringLiteral("2")));

    // A kept block of 40 rows of 30 points (taller than a page) breaks between its rows; a
    // 200-point block before it does not push it to a page of its own first.
    QList<QList<pdf::Cell>> rows;
    for (int i = 1; i <= 40; ++i)
        rows << QList<pdf::Cell>{{pdf::box(pdf::text(QStringLiteral("Sor %1").arg(i), style()), 30,
                                           Qt::AlignVCenter)}};
    QList<pdf::NodePtr> pieces{pdf::text(QStringLiteral("Fejléc"), style())};
    pieces << pdf::tableRows({{0, 1}}, rows, pdf::Lines{0.5});
    const QByteArray tall = doc({pdf::Block{{pdf::gap(200)}}, pdf::Block{pieces}}).render();
    const QString t = pdf_tools::text(tall);
    EXPECT_EQ(pdf_tools::pageCount(tall), 2);
    const QStringList tallPages = t.split(QLatin1Char('\f'));
    EXPECT_TRUE(tallPages[0].contains(QStringLiteral("Fejléc")));
    EXPECT_TRUE(tallPages[0].contains(QStringLiteral("Sor 10")));
    EXPECT_TRUE(tallPages[1].contains(QStringLiteral("Sor 40")));
    for (int i = 1; i <= 40; ++i) EXPECT_EQ(t.count(QStringLiteral("Sor %1\n").arg(i)), 1) << i;

    // No sections: one page, never an empty file.
    pdf::Document none;
    none.footer.font = testFont(9);
    EXPECT_EQ(pdf_tools::pageCount(none.render()), 1);
}

TEST(PdfLayoutTest, TextIsCutAfterItsLineLimitAndLinksCarryAUriAction) {
    pdf::TextStyle cut = style();
    cut.maxLines = 2;
    pdf::TextStyle linked = style();
    linked.link = QStringLiteral("https://example.org/route?a=1");
    const QByteArray bytes =
        doc({pdf::Block{{pdf::text(QStringLiteral("egy\nkettő\nhárom\nnégy"), cut)}},
             pdf::Block{{pdf::text(QStringLiteral("megnyitás"), linked)}}})
            .render();
    const QString t = pdf_tools::text(bytes);
    EXPECT_TRUE(t.contains(QStringLiteral("kettő")));
    EXPECT_FALSE(t.contains(QStringLiteral("három")));
    EXPECT_TRUE(t.contains(QStringLiteral("megnyitás")));
    EXPECT_TRUE(bytes.contains("/S /URI"));
    EXPECT_TRUE(bytes.contains("https://example.org/route?a=1"));

    // A text without a link writes no link annotation.
    const QByteArray plain = doc({pdf::Block{{pdf::text(QStringLiteral("megnyitás"), style())}}}).render();
    EXPECT_FALSE(plain.contains("/URI"));
}

TEST(PdfLayoutTest, ImagesFitWholeOrCoverTheirBox) {
    // A wide picture, red on the left half, blue on the right, in 100 by 100 point boxes.
    QImage wide(400, 100, QImage::Format_RGB32);
    wide.fill(Qt::red);
    QPainter(&wide).fillRect(200, 0, 200, 100, Qt::blue);
    const pdf::NodePtr fit = pdf::image(wide, pdf::ImageMode::Fit, 100, 100);
    const pdf::NodePtr cover = pdf::image(wide, pdf::ImageMode::Cover, 100, 100);
    const QImage page = pdf_tools::page(
        doc({pdf::Block{{pdf::row({{fit}, {pdf::gap(0, 50)}, {cover}}, Qt::AlignLeft)}}}).render());
    // Page area from (24, 22). Fit: 100 by 25 centred vertically, the box's top and bottom empty.
    EXPECT_TRUE(near(page.pixelColor(24 + 10, 22 + 50), Qt::red));
    EXPECT_TRUE(near(page.pixelColor(24 + 90, 22 + 50), Qt::blue));
    EXPECT_TRUE(near(page.pixelColor(24 + 50, 22 + 10), Qt::white));
    // Cover: the middle quarter of the picture fills the whole box, so the box's top holds colour
    // and its left edge is red, its right edge blue.
    EXPECT_TRUE(near(page.pixelColor(174 + 10, 22 + 5), Qt::red));
    EXPECT_TRUE(near(page.pixelColor(174 + 90, 22 + 95), Qt::blue));
}

TEST(PdfLayoutTest, TablesShareTheirWidthByWeightAndDrawFillsAndLines) {
    const QList<pdf::Column> cols{{100, 0}, {0, 1}, {0, 3}};
    const pdf::NodePtr tall = pdf::gap(40);
    const QList<QList<pdf::Cell>> rows{{{tall, QColor(Qt::green)}, {nullptr, QColor(Qt::yellow)},
                                        {nullptr, QColor(Qt::cyan)}}};
    const QImage lined = pdf_tools::page(doc({pdf::Block{{pdf::table(cols, rows, pdf::Lines{2})}}}).render());
    // Width 547.28: 100 fixed, then 111.8 and 335.5 share the rest one to three.
    EXPECT_TRUE(near(lined.pixelColor(24 + 50, 42), Qt::green));
    EXPECT_TRUE(near(lined.pixelColor(24 + 100 + 55, 42), Qt::yellow));
    EXPECT_TRUE(near(lined.pixelColor(24 + 100 + 112 + 160, 42), Qt::cyan));
    EXPECT_TRUE(near(lined.pixelColor(24 + 100, 42), Qt::black, 60));  // the line between cells
    EXPECT_TRUE(near(lined.pixelColor(24 + 50, 22), Qt::black, 60));   // the top line

    const QImage bare = pdf_tools::page(doc({pdf::Block{{pdf::table(cols, rows, pdf::Lines{0})}}}).render());
    EXPECT_FALSE(near(bare.pixelColor(24 + 100, 42), Qt::black, 60));
    EXPECT_FALSE(near(bare.pixelColor(24 + 50, 22), Qt::black, 60));
}

}  // namespace
