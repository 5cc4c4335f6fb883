// A closed location or top-sheet version read in full from its record: the shared helpers, the
// location page's sheets, chips, summary bar, overview table and sections from fixture
// snapshots, the note chips, the top sheet page, the locked bar, and pictures of each.
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QToolButton>

#include <gtest/gtest.h>

#include "l10n/i18n_runtime.h"
#include "screens/budget/budget_version_view.h"
#include "screens/budget/version/version_cells.h"
#include "screens/budget/version/version_loc_page.h"
#include "support/png.h"
#include "theme/theme.h"

namespace {

// Separates thousands in the expected amounts, where an ordinary space would fail the comparison.
const QString nb = QString(QChar(0x00A0));

class VersionViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Done once per process, so a test that switches the theme must restore it.
        static const bool themed = [] {
            KvoFonts::install();
            Kvo::apply(ThemeMode::Light);
            return true;
        }();
        (void)themed;
        kestrova::appLang().set(QStringLiteral("en"));
    }
    // Fills the header fields with fixed values and leaves the currency, rate and sending fields
    // at their defaults; tests that need those set them on the copy returned.
    static BudgetVersionData record(const QString &module, const QJsonObject &snapshot) {
        BudgetVersionData d;
        d.versionId = 7;
        d.module = module;
        d.cim = QStringLiteral("Tavaszi");
        d.label = QStringLiteral("V3");
        d.projekt = QStringLiteral("Hajnali Kör");
        d.datum = QStringLiteral("2026. 03. 07.");
        d.snapshot = snapshot;
        return d;
    }
    // A snapshot of budget lines: each {sheet, category, name, total, note} (an empty category
    // stays absent).
    struct L {
        // A QJsonValue and not a string, so that a case can tell an undefined sheet, which leaves
        // lap_nev out, from an empty or blank one, which is written.
        QJsonValue sheet;
        const char *kat;
        const char *nev;
        double osszeg;
        const char *note = "";
        // The sort keys for the sheet and for the line within it; left at 0, lines tie and keep
        // the order given.
        double lap = 0, tetel = 0;
    };
    // Quantity, multiplier and unit price are the same on every line and give 2 × 1.5 × 1000 =
    // 3000, whatever osszeg says. Sums that match osszeg therefore show that the stored amount is
    // used and not worked out again.
    static QJsonObject lines(const QList<L> &ls) {
        QJsonArray a;
        for (const L &l : ls) {
            QJsonObject o{{"megnevezes", QString::fromUtf8(l.nev)}, {"osszeg", l.osszeg}, {"mennyiseg", 2},
                          {"szorzo", 1.5}, {"egysegar", 1000}, {"egyseg", "nap"}, {"lap_sorrend", l.lap},
                          {"tetel_sorrend", l.tetel}};
            if (!l.sheet.isUndefined()) o.insert("lap_nev", l.sheet);
            if (*l.kat) o.insert("kategoria", QString::fromUtf8(l.kat));
            if (*l.note) o.insert("megjegyzes", QString::fromUtf8(l.note));
            a.append(o);
        }
        return QJsonObject{{"budget_items", a}};
    }
    // Reads the display text, so the tests compare what a user sees, format and dash included.
    static QString cell(QTableView *t, int row, int col) {
        return t->model()->index(row, col).data().toString();
    }
    static QStringList column0(QTableView *t) {
        QStringList out;
        for (int r = 0; r < t->model()->rowCount(); ++r) out << cell(t, r, 0);
        return out;
    }
    // The section rows as "kind: first text".
    static QStringList sectionRows(QListView *v) {
        // Rows of other kinds are skipped, so a position in this list is not a row in the model:
        // the first line is item 1 here but row 2 there, as the note test uses.
        QStringList out;
        for (int r = 0; r < v->model()->rowCount(); ++r) {
            const QModelIndex i = v->model()->index(r, 0);
            const int kind = i.data(version_rows::KindRole).toInt();
            if (kind == version_rows::SectionHead)
                out << "head " + i.data(version_rows::CellsRole).toStringList().join(" | ");
            else if (kind == version_rows::Line)
                out << "line " + i.data(version_rows::CellsRole).toStringList().value(0);
        }
        return out;
    }
    // The keys are printed raw and in the page's order, so a category left out of the bar is
    // missing from the text rather than shown as 0.
    static QString summary(VersionLocPage *p) {
        QStringList out;
        for (const auto &[k, v] : p->summaryCells()) out << k + "=" + QString::number(v);
        return out.join(", ");
    }
};

}  // namespace

// The number and money helpers behind the figures checked in the other tests, at their edges.
TEST_F(VersionViewTest, TheHelpers) {
    namespace vc = version_cells;
    // Numbers and strings with a decimal point are read; an undefined value, a decimal comma and
    // plain text count as 0, so "12,5" is 0 and not 12.
    const struct {
        QJsonValue value;
        double want;
    } numbers[] = {{QJsonValue(QJsonValue::Undefined), 0}, {"12,5", 0}, {"12.5", 12.5}, {42, 42}, {"abc", 0}};
    for (const auto &c : numbers) EXPECT_EQ(BudgetVersionView::d(c.value), c.want) << vc::text(c.value).toStdString();
    EXPECT_EQ(BudgetVersionView::n(3), "3");
    EXPECT_EQ(BudgetVersionView::n(3.5), "3,5");
    // At most three decimals, rounded, after a decimal comma; 3 and 3.5 above show that no zeros
    // are added.
    EXPECT_EQ(BudgetVersionView::n(1234.5678), "1" + nb + "234,568");
    BudgetVersionView view(record("loc", {}));
    // The amounts must be the same in both languages: the separators do not follow the language of
    // the texts.
    for (const char *lang : {"en", "hu"}) {
        kestrova::appLang().set(QString::fromLatin1(lang));
        EXPECT_EQ(view.huf(1234.6), "1" + nb + "235 HUF") << lang;
        // The record sets no rate, so the default applies, 400 HUF to the euro: 1234.6 / 400 =
        // 3.09, shown as 3.
        EXPECT_EQ(view.fx(1234.6), "3 EUR") << lang;
    }
    // Halves go away from zero on both sides; rounding up would give -2 here, and rounding halves
    // to even would give 2 in the next check.
    EXPECT_EQ(view.huf(-2.5), "-3 HUF");
    EXPECT_EQ(view.huf(2.5), "3 HUF");
    EXPECT_EQ(view.fx(-1000), "-3 EUR");  // -2.5 away from zero
    // A damaged rate: no figure rather than an endless one.
    for (const double rate : {0.0, -5.0}) EXPECT_EQ(vc::fx(1000, rate, "EUR"), "—") << rate;
}

// Follows one sheet through being selected, switched off, selected while off and switched on
// again, since selection and switching act on each other.
TEST_F(VersionViewTest, SheetsOfTheLocationPage) {
    // Absent, empty and blank sheet names are "Budget"; " A " and "A" are one sheet.
    const QJsonObject snap = lines({{QJsonValue(QJsonValue::Undefined), "rental", "x1", 100},
                                    {"", "rental", "x2", 200},
                                    {"   ", "rental", "x3", 300},
                                    {" A ", "rental", "a1", 1000},
                                    {"A", "public_domain", "a2", 2000}});
    // The view is not shown in this test, so the checks below ask isHidden; isVisible would be
    // false for any child of an unshown window.
    BudgetVersionView view(record("loc", snap));
    VersionLocPage *page = view.locPage();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->sheets(), (QStringList{"Budget", "A"}));
    EXPECT_FALSE(page->chipBar()->isHidden());
    EXPECT_EQ(column0(page->overview()), (QStringList{"Budget", "A", "LOCATIONS TOTAL"}));
    // Sheet A has one rental line of 1000; a category without lines shows a dash and not 0 HUF.
    EXPECT_EQ(cell(page->overview(), 1, 1), "1" + nb + "000 HUF");
    EXPECT_EQ(cell(page->overview(), 1, 3), "—");
    // The total row adds every switched-on sheet: 600 from Budget and 3000 from A.
    EXPECT_EQ(cell(page->overview(), 2, 5), "3" + nb + "600 HUF");
    EXPECT_EQ(summary(page), "rental=1600, public_domain=2000, total=3600");

    // Switching off the selected sheet returns to the overview without it.
    page->valassz(QStringLiteral("A"));
    // With a sheet selected the sections list its lines under their category heads, each head with
    // its own sum.
    EXPECT_EQ(sectionRows(page->sections()),
              (QStringList{"head Rental fee | 1" + nb + "000 HUF", "line a1", "head Public domain | 2" + nb + "000 HUF",
                           "line a2"}));
    page->kapcsol(QStringLiteral("A"));
    // No active sheet means that the overview is shown.
    EXPECT_EQ(page->aktivLap(), std::nullopt);
    EXPECT_EQ(column0(page->overview()), (QStringList{"Budget", "LOCATIONS TOTAL"}));
    // Switched off, sheet A leaves the sums too, and its public domain cell goes with it.
    EXPECT_EQ(summary(page), "rental=600, total=600");
    // A switched-off sheet selected shows and sums its lines.
    page->valassz(QStringLiteral("A"));
    EXPECT_EQ(sectionRows(page->sections()).size(), 4);
    // A selected sheet is summed by itself, even while switched off: 1000 + 2000, without the 600
    // of Budget.
    EXPECT_EQ(summary(page), "rental=1000, public_domain=2000, total=3000");
    page->kapcsol(QStringLiteral("A"));
    // Switching back on keeps the selection; only switching the selected sheet off returns to the
    // overview.
    EXPECT_EQ(page->aktivLap(), QStringLiteral("A"));
    EXPECT_TRUE(page->kikapcsoltLapok().isEmpty());

    // One sheet: no chip bar, one overview row.
    BudgetVersionView one(record("loc", lines({{"Kert", "rental", "x", 10}})));
    // With one sheet there is nothing to choose between, but the overview keeps its row and the
    // total.
    EXPECT_TRUE(one.locPage()->chipBar()->isHidden());
    EXPECT_EQ(column0(one.locPage()->overview()), (QStringList{"Kert", "LOCATIONS TOTAL"}));
}

// The snapshot lists the later sheet first and gives lines equal sort keys, so sheet order,
// section order and line order each have to come from their own rule.
TEST_F(VersionViewTest, CategoriesOutsideTheFixedOnesAndTies) {
    // A sheet of only "other" lines (one without a category), and a "fuel" line.
    const QJsonObject snap = lines({{"Egyéb lap", "other", "o1", 100, "", 1},
                                    {"Egyéb lap", "", "o2", 50, "", 1},
                                    {"Kert", "rental", "b", 10, "", 0, 2},
                                    {"Kert", "fuel", "f", 7, "", 0, 1},
                                    {"Kert", "rental", "a", 20, "", 0, 1},
                                    {"Kert", "rental", "c", 30, "", 0, 1}});
    BudgetVersionView view(record("loc", snap));
    VersionLocPage *page = view.locPage();
    // Kert has sheet order 0 and the other sheet 1, which outweighs their order in the snapshot.
    EXPECT_EQ(page->sheets(), (QStringList{"Kert", "Egyéb lap"}));
    // The fixed categories have columns of their own; "other" has none, so this sheet's 150
    // appears only in the total column.
    for (int c = 1; c <= 4; ++c) EXPECT_EQ(cell(page->overview(), 1, c), "—") << c;
    EXPECT_EQ(cell(page->overview(), 1, 5), "150 HUF");
    EXPECT_EQ(cell(page->overview(), 0, 1), "60 HUF");
    // Rental 60 and fuel 7: the row total takes in the category that has no column.
    EXPECT_EQ(cell(page->overview(), 0, 5), "67 HUF");
    // "fuel" counts only in the total; "other" has its cell.
    EXPECT_EQ(summary(page), "rental=60, other=150, total=217");
    // Selecting the sheet rebuilds the sections that the next check reads.
    page->valassz(QStringLiteral("Kert"));
    // The fixed sections first, then fuel; a and c tie and keep the snapshot's order.
    EXPECT_EQ(sectionRows(page->sections()),
              (QStringList{"head Rental fee | 60 HUF", "line a", "line c", "line b", "head fuel | 7 HUF", "line f"}));
    page->valassz(QStringLiteral("Egyéb lap"));
    // The line without a category joins the Other section: 100 + 50 = 150.
    EXPECT_EQ(sectionRows(page->sections()), (QStringList{"head Other | 150 HUF", "line o1", "line o2"}));
    // Every build lists the ties alike, in the snapshot's order.
    for (int build = 0; build < 3; ++build) {
        QStringList order;
        for (const VersionLine &l : VersionLocPage::sortedLines(snap)) order << l.nev;
        // Sorted by sheet order, then line order, then place in the snapshot. The category plays
        // no part, so f comes first here although the page lists fuel after the rental section.
        EXPECT_EQ(order, (QStringList{"f", "a", "c", "b", "o1", "o2"}));
    }
    // Many ties, more than a sort keeps in place by chance.
    QList<L> ties;
    QStringList want;
    // A line keeps a bare pointer to its name, so the bytes live in this list until the snapshot
    // has been built from them.
    QList<QByteArray> names;
    for (int i = 0; i < 60; ++i) names << QByteArray::number(i);
    // The sheet order alternates between 0 and 1 and all else is equal, so a stable sort gives the
    // even numbers in order, then the odd ones.
    for (int i = 0; i < 60; ++i) ties << L{"K", "rental", names.at(i).constData(), 1, "", double(i % 2), 0};
    for (int i = 0; i < 60; i += 2) want << QString::number(i);
    for (int i = 1; i < 60; i += 2) want << QString::number(i);
    QStringList got;
    for (const VersionLine &l : VersionLocPage::sortedLines(lines(ties))) got << l.nev;
    EXPECT_EQ(got, want);
}

// Covers the parsing of coded notes by itself, then what a line on the page does with coded, plain
// and long notes.
TEST_F(VersionViewTest, NoteChips) {
    namespace vc = version_cells;
    // A star marks a highlighted chip, so one string shows the texts, their order and the
    // highlight.
    const auto texts = [](const QList<vc::Chip> &chips) {
        QStringList out;
        for (const vc::Chip &c : chips) out << (c.highlighted ? "*" + c.text : c.text);
        return out.join(", ");
    };
    // A note is a kind, a value and perhaps a letter. Code 9 has no name and shows as the bare
    // number; "pd:3" has no letter and highlights nothing, while "req:" without one counts as
    // normal. Any other note gives no chips.
    const struct {
        const char *note, *want;
    } cases[] = {
        {"pd:3", "Rate table, 3 · Bp. other, SHOOT, TECH, PARK, CLEAR, LOCK"},
        {"pd:9:F", "Rate table, 9, *SHOOT, TECH, PARK, CLEAR, LOCK"},
        {"pd:1:E", "Rate table, 1 · World Heritage, SHOOT, TECH, PARK, CLEAR, *LOCK"},
        {"req:N", "Request, *NORMAL 50k, URGENT 130k"},
        {"req:U", "Request, NORMAL 50k, *URGENT 130k"},
        {"req:", "Request, *NORMAL 50k, URGENT 130k"},
        {"a plain note", ""},
        {"", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(texts(vc::pdMetaSor(c.note)), c.want) << c.note;
    // The chips are the table name, the code, then the phases, so index 2 is SHOOT; the next check
    // takes TECH at 3. Each highlighted phase has its own colour.
    EXPECT_EQ(vc::pdMetaSor("pd:9:F").at(2).colour, QColor::fromRgba(0xFFB00020));
    EXPECT_EQ(vc::pdMetaSor("pd:9:T").at(3).colour, QColor::fromRgba(0xFF7A5A00));
    // On a line: the chips, else the note; the full text in the tooltip.
    const QString longNote = QString(400, QLatin1Char('x'));
    BudgetVersionView view(record("loc", lines({{"K", "rental", "pd line", 1, "pd:2:P"},
                                                 {"K", "rental", "plain", 1, "see the map"},
                                                 {"K", "rental", "long", 1, "x"}})));
    // These JSON values are copies: the changed line has to go back into the array and the array
    // into the object, or the second view would still hold the short note "x".
    QJsonObject snap = view.data().snapshot;
    QJsonArray items = snap.value("budget_items").toArray();
    QJsonObject third = items.at(2).toObject();
    third.insert("megjegyzes", longNote);
    items[2] = third;
    snap.insert("budget_items", items);
    BudgetVersionView longView(record("loc", snap));
    VersionLocPage *page = longView.locPage();
    // The sections are read for the selected sheet, so one has to be chosen before the model is
    // used.
    page->valassz(QStringLiteral("K"));
    QAbstractItemModel *m = page->sections()->model();
    // Rows 2, 3 and 4 are the three lines in snapshot order; the second chip is the code with its
    // name.
    EXPECT_EQ(m->index(2, 0).data(version_rows::ChipsRole).toStringList().value(1), "2 · Bp. prot.");
    EXPECT_EQ(m->index(3, 0).data(version_rows::NoteRole).toString(), "see the map");
    EXPECT_EQ(m->index(4, 0).data(Qt::ToolTipRole).toString(), longNote);
    // The long note's row is as high as a short one's: it is cut, not wrapped.
    QStyleOptionViewItem option;
    QAbstractItemDelegate *delegate = page->sections()->itemDelegate();
    // The difference must be exactly 8 pixels with 400 characters in the note; wrapped text would
    // make it grow with the length.
    EXPECT_EQ(delegate->sizeHint(option, m->index(4, 0)).height(), delegate->sizeHint(option, m->index(3, 0)).height() + 8);
}

// The page is built twice, with the stored totals and without them, as the parts, the sums and the
// note about an older version depend on that table.
TEST_F(VersionViewTest, TheTopSheetPage) {
    // The bare 5 among the parts is not an object; it must be passed over without a row.
    const QJsonObject totals{{"location", 100000},
                             {"security", 20000},
                             {"team", 30000},
                             {"loc_bontas", QJsonArray{QJsonObject{{"nev", "Kert"}, {"osszeg", 60000}},
                                                       QJsonObject{{"nev", "Ház"}, {"osszeg", 40000}}, 5}}};
    // One amount is a number with a half and the other a string, and both count in the sum.
    const QJsonArray extras{QJsonObject{{"megnevezes", "Áram"}, {"osszeg", 1500.5}},
                            QJsonObject{{"megnevezes", "Biztosítás"}, {"osszeg", "2000"}}};
    const auto text = [](QWidget &w, const QString &name) {
        auto *l = w.findChild<QLabel *>(name);
        return l ? l->text() : "<none " + name + ">";
    };
    BudgetVersionView with(record("top", QJsonObject{{"topsheet_totals", totals}, {"budget_extras", extras}}));
    EXPECT_EQ(text(with, "versionTop_location"), "100" + nb + "000 HUF");
    // At the default rate of 400, 20,000 / 400 = 50.
    EXPECT_EQ(text(with, "versionTopFx_security"), "50 EUR");
    EXPECT_EQ(text(with, "versionTopPart_1"), "· Ház");
    EXPECT_EQ(text(with, "versionTopPartSum_0"), "60" + nb + "000 HUF");
    // Parts are numbered from 0, so index 2 would be the row of the stray 5.
    EXPECT_EQ(with.findChild<QLabel *>("versionTopPart_2"), nullptr);
    EXPECT_EQ(text(with, "versionExtraSum_0"), "1" + nb + "500,5 HUF");
    // The parts of the location sum are not added again, and the half is rounded up once, in the
    // final sum: 153,500.5 becomes 153,501.
    EXPECT_EQ(text(with, "versionFullAmount"), "153" + nb + "501 HUF");  // 150,000 + 3,500.5
    EXPECT_EQ(with.findChild<QLabel *>("versionOlderNote"), nullptr);

    BudgetVersionView without(record("top", QJsonObject{{"budget_extras", extras}}));
    // A missing total is a dash and not 0 HUF, and its euro label stays empty.
    EXPECT_EQ(text(without, "versionTop_team"), "—");
    EXPECT_EQ(text(without, "versionTopFx_team"), "");
    // Without stored totals the extras still add up: 1500.5 + 2000 = 3500.5, shown as 3501.
    EXPECT_EQ(text(without, "versionFullAmount"), "3" + nb + "501 HUF");
    EXPECT_NE(without.findChild<QLabel *>("versionOlderNote"), nullptr);
}

// The bar drops what would say the same thing twice or has no value, so the two records differ in
// the title, the sent number, the stage and the callback.
TEST_F(VersionViewTest, TheLockedBar) {
    BudgetVersionData d = record("loc", {});
    // With title and label equal, the name appears once in the heading and the separate label is
    // not created.
    d.cim = d.label;
    d.kikuldve = true;
    BudgetVersionView same(d);
    EXPECT_EQ(same.findChild<QLabel *>("lockedTitle")->text(), "Hajnali Kör — V3");
    EXPECT_EQ(same.findChild<QLabel *>("lockedLabel"), nullptr);
    // No sent number is set on this record, so nothing follows the V.
    EXPECT_EQ(same.findChild<QLabel *>("lockedSent")->text(), "SENT V");
    EXPECT_EQ(same.findChild<QLabel *>("lockedNote")->text(), "locked version — read only · 2026. 03. 07.");
    // The close button depends on the callback; without one it is not created at all.
    EXPECT_EQ(same.findChild<QToolButton *>("viewCloseButton"), nullptr);
    d.cim = QStringLiteral("Tavaszi");
    d.kikuldottVerzio = 2;
    d.stage = QStringLiteral("FINAL");
    bool closed = false;
    // The callback captures a local by reference, so the flag has to be declared before the view
    // and outlive it.
    BudgetVersionView other(d, [&] { closed = true; });
    EXPECT_EQ(other.findChild<QLabel *>("lockedLabel")->text(), "V3");
    EXPECT_EQ(other.findChild<QLabel *>("lockedSent")->text(), "SENT V2 · FINAL");
    auto *close = other.findChild<QToolButton *>("viewCloseButton");
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->toolTip(), "Close window");
    // click() runs the connected handlers before it returns, so the flag can be checked without
    // running the event loop.
    close->click();
    EXPECT_TRUE(closed);
}

// A version without any table still has to open, whichever page its module leads to.
TEST_F(VersionViewTest, AnEmptySnapshot) {
    BudgetVersionView loc(record("loc", {}));
    EXPECT_TRUE(loc.locPage()->chipBar()->isHidden());
    // Without lines the categories drop out of the bar, but the total stays, at 0.
    EXPECT_EQ(summary(loc.locPage()), "total=0");
    // The total row is then the first and only one, hence row 0 in the next check.
    EXPECT_EQ(column0(loc.locPage()->overview()), QStringList{"LOCATIONS TOTAL"});
    EXPECT_EQ(cell(loc.locPage()->overview(), 0, 5), "0 HUF");
    BudgetVersionView top(record("top", {}));
    // A figure that was not stored is a dash, while the full amount, being a sum, is 0.
    EXPECT_EQ(top.findChild<QLabel *>("versionTop_location")->text(), "—");
    EXPECT_EQ(top.findChild<QLabel *>("versionFullAmount")->text(), "0 HUF");
    // Any other module shows the location page.
    BudgetVersionView odd(record("xyz", {}));
    EXPECT_NE(odd.locPage(), nullptr);
}

// Switching a sheet rebuilds the overview, which by itself could send a long table back to its
// top.
TEST_F(VersionViewTest, SwitchingASheetOffKeepsTheOverviewsPlace) {
    QList<L> many;
    // Sixty sheets are far more than fit in 500 pixels; the number is padded to two digits, so the
    // first one is "Lap 00".
    for (int s = 0; s < 60; ++s)
        many << L{QStringLiteral("Lap %1").arg(s, 2, 10, QLatin1Char('0')), "rental", "x", 100, "", double(s)};
    BudgetVersionView view(record("loc", lines(many)));
    view.resize(900, 500);
    view.show();
    QTableView *t = view.locPage()->overview();
    // The scroll bar gets its range when the table is laid out; before that, setting 300 would be
    // cut down to 0.
    QApplication::processEvents();
    t->verticalScrollBar()->setValue(300);
    // The first sheet lies above the visible part, so its row goes from over the place being read,
    // and the bar must still stand at 300.
    view.locPage()->kapcsol(QStringLiteral("Lap 00"));
    EXPECT_EQ(t->verticalScrollBar()->value(), 300);
}

// Saves the overview, a selected sheet and the top sheet in both themes and languages; nothing is
// compared here.
TEST_F(VersionViewTest, PicturesOfTheClosedVersionPng) {
    // The notes take in a rate table code, an urgent request and plain text, and fuel is a
    // category without a column, so the pictures show each way a line can be drawn.
    const QJsonObject loc = lines({{"Kert", "rental", "Bérleti díj", 450000},
                                   {"Kert", "public_domain", "Közterület", 128000, "pd:2:F"},
                                   {"Kert", "crew_parking", "Stábparkoló", 60000, "req:U"},
                                   {"Kert", "fuel", "Üzemanyag", 12000, "tankolás a helyszínen"},
                                   {"Ház", "rental", "Villa", 900000},
                                   {"Ház", "additional", "Takarítás", 45000}});
    // The figures agree with the lines above: Kert sums to 650,000 and Ház to 945,000, together
    // 1,595,000.
    QJsonObject top{{"topsheet_totals",
                     QJsonObject{{"location", 1595000},
                                 {"security", 320000},
                                 {"team", 780000},
                                 {"loc_bontas", QJsonArray{QJsonObject{{"nev", "Kert"}, {"osszeg", 650000}},
                                                           QJsonObject{{"nev", "Ház"}, {"osszeg", 945000}}}}}},
                    {"budget_extras", QJsonArray{QJsonObject{{"megnevezes", "Biztosítás"}, {"osszeg", 150000}}}}};
    for (const bool dark : {false, true}) {
        // The theme and language are set before the views are built, so each picture starts from
        // new widgets.
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        for (const char *lang : {"hu", "en"}) {
            kestrova::appLang().set(QString::fromLatin1(lang));
            const QString suffix = QStringLiteral("%1_%2").arg(dark ? "dark" : "light", lang);
            BudgetVersionData d = record("loc", loc);
            d.kikuldve = true;
            d.kikuldottVerzio = 3;
            // The callback does nothing but has to be there, or the bar would be pictured without
            // its close button.
            BudgetVersionView view(d, [] {});
            view.resize(1100, 640);
            view.show();
            QApplication::processEvents();
            testing_support::savePng(&view, "version_loc_overview_" + suffix);
            view.locPage()->valassz(QStringLiteral("Kert"));
            // The sections have just been filled for the chosen sheet; the pending events are run
            // so that the picture shows them.
            QApplication::processEvents();
            testing_support::savePng(&view, "version_loc_sheet_" + suffix);
            BudgetVersionView topView(record("top", top));
            topView.resize(1100, 640);
            topView.show();
            QApplication::processEvents();
            testing_support::savePng(&topView, "version_top_" + suffix);
        }
    }
    // Back to the light theme, which the fixture does not apply again for later tests.
    Kvo::apply(ThemeMode::Light);
}
