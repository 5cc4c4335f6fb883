// The top sheet against the local backend: the module totals, the per-sheet sums, the extra
// lines typed in place, the error box with its retry, and pictures at three widths.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <memory>

#include <gtest/gtest.h>

#include "app/services/budget/budget_fixture.h"
#include "screens/budget/budget_topsheet_tab.h"
#include "services/budget/budget_doc_context.h"
#include "services/budget/topsheet_totals.h"
#include "support/png.h"
#include "theme/theme.h"

using namespace budget_test;
using testing_support::spinUntil;

namespace {

// Puts the theme, a fully loaded tab and direct SQL inserts at the tests' disposal. The tab reads
// its figures when it is opened, so a test writes its drafts and rows first and calls open() last;
// rows added later show up only after another load.
class TopsheetTest : public BudgetTest {
protected:
    void SetUp() override {
        BudgetTest::SetUp();
        signin_test_theme();
    }
    static void signin_test_theme() {
        // The function-local static runs the lambda once per process, however many tests call
        // this. A test that changes the theme must therefore set Light again itself.
        static const bool done = [] {
            KvoFonts::install();
            Kvo::apply(ThemeMode::Light);
            return true;
        }();
        (void)done;
    }
    std::unique_ptr<BudgetTopsheetTab> open(const QString &lang = QStringLiteral("en"),
                                            int width = 1000) {
        auto tab = std::make_unique<BudgetTopsheetTab>(*client);
        tab->setLocale(QLocale(lang));
        tab->resize(width, 760);
        tab->show();
        // Loading also ends when a read fails, so the caller still has to look at view(). EXPECT
        // is used because gtest's ASSERT cannot stand in a function that returns a value; a
        // timeout is recorded and the tab is returned all the same.
        EXPECT_TRUE(spinUntil([&] { return !tab->isLoading(); }));
        return tab;
    }
    qint64 secLocation(const QVariant &draftId) {
        return sqlId("insert into public.security_locations (project_id, draft_id) values ($1, "
                     "$2::bigint) returning id",
                     {project, draftId});
    }
    // `days` is a JSON object from date to number of shifts, so {"2026-05-01": 2, "2026-05-02": 1}
    // stands for three shifts. It is bound as text and cast to jsonb in the statement.
    qint64 guardLine(qint64 secLoc, const QString &type, const QString &days) {
        return sqlId("insert into public.security_lines (sec_location_id, guard_type, muszakdij, "
                     "napszamok) values ($1, $2, 1, $3::jsonb) returning id",
                     {secLoc, type, days});
    }
    // Looks for the label inside the named row, because rows share label names such as "huf". A
    // row or label that is not found gives a marker text instead of a null pointer, so the failed
    // comparison says which one it was.
    static QString text(QWidget *w, const QString &line, const QString &label) {
        QWidget *row = w->findChild<QWidget *>(line);
        if (!row) return QStringLiteral("<no %1>").arg(line);
        auto *l = row->findChild<QLabel *>(label);
        return l ? l->text() : QStringLiteral("<no label>");
    }
};

}  // namespace

// The project has no drafts here, so this also covers the case where no main document exists: the
// tab must still reach its content view, not the error box.
TEST_F(TopsheetTest, WithNoDataEveryTotalIsZero) {
    auto tab = open();
    EXPECT_EQ(tab->view(), "content");
    EXPECT_EQ(tab->secuTotal(), 0);
    EXPECT_EQ(tab->teamTotal(), 0);
    EXPECT_EQ(tab->locTotal(), 0);
    EXPECT_EQ(tab->grandTotal(), 0);
    EXPECT_EQ(text(tab.get(), "grandTotalBar", "grandHuf"), "0 HUF");
    EXPECT_EQ(text(tab.get(), "grandTotalBar", "grandUsd"), "0 USD");
}

TEST_F(TopsheetTest, SecurityAndCrewTotalsOfTheMainDrafts) {
    const qint64 secu = draft(QStringLiteral("secu"), true);
    // A second security draft that is not the main one. Its five day shifts and its fee of 9 below
    // must stay out of every sum.
    const qint64 otherSecu = draft(QStringLiteral("secu"));
    const qint64 place = secLocation(secu);
    // No rates row: a day shift is 3800 × 12, a base shift 3800 × 24.
    guardLine(place, "day", R"({"2026-05-01": 2, "2026-05-02": 1})");
    guardLine(place, "base", R"({"2026-05-01": 1})");
    guardLine(secLocation(otherSecu), "day", R"({"2026-05-01": 5})");
    // The main draft's fees come to 2 × 1000 = 2000; the line with a null quantity adds nothing,
    // though it has a rate.
    sqlValue("insert into public.security_fees (project_id, draft_id, nev, qty, rate) values "
             "($1, $2, 'admin', 2, 1000), ($1, $2, 'empty', null, 500), ($1, $3, 'other', 1, 9)",
             {project, secu, otherSecu});
    const qint64 team = draft(QStringLiteral("team"), true);
    // Three kinds of crew line: Anna is paid by the day, Béla is switched off and must add
    // nothing, and Fuvar has a flat 5000 with no days. The expected 3000 for Anna is three dates
    // at 1000, so the 0.5 on the last date counts as a whole day.
    sqlValue("insert into public.budget_team (project_id, draft_id, nev, napidij, napszamok, "
             "is_active, atalany) values "
             "($1, $2, 'Anna', 1000, '{\"2026-05-01\": 1, \"2026-05-02\": 1, \"2026-05-03\": 0.5}', true, null), "
             "($1, $2, 'Béla', 1000, '{\"2026-05-01\": 1}', false, null), "
             "($1, $2, 'Fuvar', 0, '{}', true, 5000)",
             {project, team});

    // Three day shifts at 45,600, one base shift at 91,200 and 2000 of fees: 136,800 + 91,200 +
    // 2000 = 230,000.
    EXPECT_EQ(runTask(TopsheetTotals::foSecuOsszeg(*client)), 3 * 45600 + 91200 + 2000);
    // The read also leaves the id of the main security draft in the shared value; the offline test
    // clears these values to imitate a restart.
    EXPECT_EQ(foSecuDraft().value(), secu);
    EXPECT_EQ(runTask(TopsheetTotals::foTeamOsszeg(*client)), 3000 + 5000);

    // With a rates row of the draft its fee and hours count.
    sqlValue("insert into public.security_params (project_id, draft_id, guard_fee, shift_hours) "
             "values ($1, $2, 1000, 10)",
             {project, secu});
    // A day shift is now 1000 × 10 = 10,000. A base shift takes twice the hours, 20,000, so the
    // sum is 30,000 + 20,000 + 2000 = 52,000.
    EXPECT_EQ(runTask(TopsheetTotals::foSecuOsszeg(*client)), 3 * 10000 + 20000 + 2000);

    // Opened after the rates row was written, so the tab has to agree with the second sum, 52,000,
    // and not with the first.
    auto tab = open();
    EXPECT_EQ(tab->secuTotal(), 52000);
    EXPECT_EQ(tab->teamTotal(), 8000);
    EXPECT_EQ(text(tab.get(), "secuLine", "huf"), "52,000 HUF");
}

TEST_F(TopsheetTest, AFailedSecurityReadIsRaised) {
    draft(QStringLiteral("secu"), true);
    // Without this first call the next one could fail while looking for the main draft; now it is
    // the reading of the figures that fails.
    runTask(TopsheetTotals::foSecuOsszeg(*client));  // the main draft is known now
    LocalBackend::shared().stop();
    // The failure must reach the caller, since a 0 here would look like a real total. EXPECT lets
    // the test go on, so the shared backend is started again even if nothing is thrown.
    EXPECT_ANY_THROW(runTask(TopsheetTotals::foSecuOsszeg(*client)));
    LocalBackend::shared().start();
    // Without a project no rates row is read, and no security data still gives 0.
    currentProject().set(std::nullopt);
    EXPECT_EQ(runTask(TopsheetTotals::foSecuOsszeg(*client)), 0);
}

TEST_F(TopsheetTest, PerSheetSumsInFirstAppearanceOrderWithoutSwitchedOffLines) {
    const qint64 alfa = makeLocation(QStringLiteral("Alfa"));
    const qint64 beta = makeLocation(QStringLiteral("Béta"));
    // A second location with the same name but its own id. Sheets are joined by name, so its 7
    // goes into Alfa: 100 + 7 = 107.
    const qint64 twin = makeLocation(QStringLiteral("Alfa"));
    const qint64 off = makeLocation(QStringLiteral("Kikapcsolt"));
    const qint64 loc = draft(QStringLiteral("loc"), true);
    const qint64 doc = draft(QStringLiteral("loc"));
    item(loc, "a", 100, alfa, {}, QStringLiteral("rental"));
    item(loc, "b", 50, beta, {}, QStringLiteral("rental"));
    item(loc, "b2", {}, beta, {}, QStringLiteral("rental"));  // no total: adds nothing
    item(loc, "twin", 7, twin, {}, QStringLiteral("rental"));
    item(loc, "off sheet", 1000, off, {}, QStringLiteral("rental"));
    item(loc, "off category", 2000, beta, {}, QStringLiteral("public_domain"));
    item(loc, "train", 30, {}, QStringLiteral("TRAIN RENTAL"), QStringLiteral("additional"));
    // With neither a location nor a category the line falls to the general sheet, which is called
    // "Általános" even though this tab is opened in English.
    item(loc, "general", 20, {}, {}, {});
    item(doc, "another document", 5000, alfa, {}, QStringLiteral("rental"));
    // A flag row's key is "loc-" and the location id. aktiv = false takes out the whole sheet (the
    // 1000), while off_szekciok takes out just the listed categories, so Béta loses its 2000 of
    // public_domain and keeps its 50.
    sqlValue("insert into public.budget_lap_flags (project_id, lap_kulcs, aktiv, off_szekciok) "
             "values ($1, $2, false, '{}'), ($1, $3, true, '{public_domain}')",
             {project, QStringLiteral("loc-%1").arg(off), QStringLiteral("loc-%1").arg(beta)});
    // The location part reads the main document even while another one is active.
    aktivLocDraft().set(doc);

    auto tab = open();
    using Sheet = QPair<QString, double>;
    // The order follows the items, not the names or the amounts. The switched-off location leaves
    // no empty sheet behind, and the sum is 107 + 50 + 30 + 20 = 207.
    EXPECT_EQ(tab->sheets(), (QList<Sheet>{{"Alfa", 107}, {"Béta", 50}, {"TRAIN RENTAL", 30},
                                           {QStringLiteral("Általános"), 20}}));
    EXPECT_EQ(tab->locTotal(), 207);
    EXPECT_EQ(tab->grandTotal(), 207);
    // Row names count from 0, so sheetLine_1 is the second sheet, Béta.
    EXPECT_EQ(text(tab.get(), "sheetLine_1", "huf"), "50 HUF");
}

TEST_F(TopsheetTest, ExtraLinesAreTypedInPlace) {
    draft(QStringLiteral("top"), true);
    auto tab = open(QStringLiteral("hu"));
    auto *add = tab->findChild<QPushButton *>("addExtraButton");
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->text(), "Sor");
    add->click();
    // Adding writes a row and reloads the tab, so both the row and the end of the loading are
    // awaited before a pointer to the row is taken.
    ASSERT_TRUE(spinUntil([&] { return tab->extraRows().size() == 1 && !tab->isLoading(); }));
    ExtraRow *row = tab->extraRows().first();
    const qint64 id = row->extra().id;
    EXPECT_EQ(row->osszeg()->text(), "");
    EXPECT_EQ(row->closeButton()->toolTip(), "Törlés");

    row->nev()->setFocus();
    row->nev()->insert(QStringLiteral("Áram"));
    QTest::keyClick(row->nev(), Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return column("budget_extras", id, "megnevezes") == "Áram"; }));
    ASSERT_TRUE(spinUntil([&] { return !tab->isLoading() && tab->extraRows().size() == 1; }));

    // The save reloaded the tab and the reload builds new row widgets, so the row is fetched
    // again; the old pointer must not be used.
    row = tab->extraRows().first();
    row->osszeg()->setFocus();
    // The amount field takes a sum: on Return "1200+300" is worked out and 1500 is what reaches
    // the database.
    QTest::keyClicks(row->osszeg(), "1200+300");
    QTest::keyClick(row->osszeg(), Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return column("budget_extras", id, "osszeg") == "1500"; }));
    ASSERT_TRUE(spinUntil([&] { return tab->grandTotal() == 1500 && tab->extraRows().size() == 1; }));
    row = tab->extraRows().first();
    EXPECT_EQ(row->osszeg()->text(), "1500");

    // A text that does not evaluate is not written and stays as typed; the name still saves.
    row->osszeg()->setFocus();
    // Selecting everything makes the typed text replace the 1500 instead of being added to it.
    row->osszeg()->selectAll();
    QTest::keyClicks(row->osszeg(), "12 kg");
    QTest::keyClick(row->osszeg(), Qt::Key_Return);
    row->nev()->setFocus();
    row->nev()->selectAll();
    row->nev()->insert(QStringLiteral("Áramdíj"));
    QTest::keyClick(row->nev(), Qt::Key_Return);
    // The name is saved after the refused amount, so once it has arrived a wrongly written amount
    // would show in the next check too.
    ASSERT_TRUE(spinUntil([&] { return column("budget_extras", id, "megnevezes") == "Áramdíj"; }));
    EXPECT_EQ(column("budget_extras", id, "osszeg"), "1500");
    EXPECT_EQ(row->osszeg()->text(), "12 kg");
    EXPECT_TRUE(row->osszeg()->property("kvoInvalid").toBool());

    row->closeButton()->click();
    // The database is checked first and the tab after it, because the line leaves the screen with
    // the reload that follows the delete.
    ASSERT_TRUE(spinUntil([&] { return count("budget_extras", "id = $1", {id}) == 0; }));
    ASSERT_TRUE(spinUntil([&] { return tab->extraRows().isEmpty() && !tab->isLoading(); }));
}

TEST_F(TopsheetTest, TabFromAnExtraLinesNameKeepsTheAmountBeingTyped) {
    const qint64 top = draft(QStringLiteral("top"), true);
    const qint64 id = sqlId("insert into public.budget_extras (project_id, draft_id, megnevezes, "
                            "osszeg) values ($1, $2, 'Power', 0) returning id",
                            {project, top});
    auto tab = open();
    // Qt moves the focus on Tab and reports a focusWidget() only in an active window, so the test
    // waits for activation before it types.
    QApplication::setActiveWindow(tab.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(tab.get()));
    ASSERT_EQ(tab->extraRows().size(), 1);
    ExtraRow *row = tab->extraRows().first();
    row->nev()->setFocus();
    // Puts the cursor at the end without a selection, so " bill" is added to "Power" instead of
    // replacing it.
    row->nev()->end(false);
    QTest::keyClicks(row->nev(), " bill");
    // Tab ends the name: it is saved and the tab reloads while the amount is being typed.
    QTest::keyClick(row->nev(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), row->osszeg());
    QTest::keyClicks(row->osszeg(), "12");
    // A different pointer in first() proves that the row was rebuilt under the typing. The old
    // `row` is only compared here and not followed, as its widget may be gone.
    ASSERT_TRUE(spinUntil([&] {
        return column("budget_extras", id, "megnevezes") == "Power bill" && !tab->isLoading() &&
               tab->extraRows().size() == 1 && tab->extraRows().first() != row;
    }));
    auto *field = qobject_cast<QLineEdit *>(QApplication::focusWidget());
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field, tab->extraRows().first()->osszeg());
    EXPECT_EQ(field->text(), "12");
    // Typed on without touching focus or cursor: "1234" needs the cursor after the carried-over
    // "12". A selected text would give "34", and a cursor at the start "3412".
    QTest::keyClicks(field, "34");
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return column("budget_extras", id, "osszeg") == "1234"; }))
        << column("budget_extras", id, "osszeg").toStdString();
    ASSERT_TRUE(spinUntil([&] { return tab->grandTotal() == 1234 && !tab->isLoading(); }));
}

TEST_F(TopsheetTest, AFailedReadShowsTheErrorBoxAndRetryReloads) {
    // Stopped before the first load of this test, so no saved copy from an earlier load can stand
    // in for the failed read, as it does in the offline test.
    LocalBackend::shared().stop();
    auto tab = open(QStringLiteral("hu"));
    EXPECT_EQ(tab->view(), "error");
    EXPECT_EQ(tab->findChild<QLabel *>("errorText")->text(),
              "Nem sikerült betölteni a helyszíneket.");
    auto *retry = tab->findChild<QPushButton *>("retryButton");
    EXPECT_EQ(retry->text(), "Újra");
    LocalBackend::shared().start();
    // The same tab loads again; with the backend running, even an empty project must bring back
    // the content view.
    retry->click();
    ASSERT_TRUE(spinUntil([&] { return tab->view() == "content"; }));
}

// Offline the security and crew totals come from the disk cache as the lines do, also after a
// restart (the main drafts found on disk again), and the tab says they are saved figures.
TEST_F(TopsheetTest, OfflineTheTotalsComeFromTheCacheAndSaySo) {
    const qint64 secu = draft(QStringLiteral("secu"), true);
    guardLine(secLocation(secu), "day", R"({"2026-05-01": 1})");
    const qint64 team = draft(QStringLiteral("team"), true);
    sqlValue("insert into public.budget_team (project_id, draft_id, nev, napidij, napszamok, "
             "is_active) values ($1, $2, 'Anna', 1000, '{\"2026-05-01\": 1}', true)",
             {project, team});
    {
        // This online load fills the disk cache that the second tab lives on. One day shift gives
        // 3800 × 12 = 45,600 and Anna's single day 1000; fresh figures carry no note.
        auto tab = open(QStringLiteral("hu"));
        EXPECT_EQ(tab->secuTotal(), 45600);
        EXPECT_EQ(tab->teamTotal(), 1000);
        EXPECT_FALSE(tab->figuresCached());
        EXPECT_EQ(tab->findChild<QLabel *>("cachedFiguresNote"), nullptr);
    }
    // As after a restart: no main draft is known.
    for (DraftValue *fo : {&foLocDraft(), &foSecuDraft(), &foTeamDraft(), &foTopDraft()})
        fo->set(std::nullopt);
    LocalBackend::shared().stop();
    auto tab = open(QStringLiteral("hu"));
    // Started again before the first ASSERT, because a failed ASSERT leaves the test at once and
    // the next one would find the shared backend stopped. The tab has finished loading by now, so
    // its figures are still the offline ones.
    LocalBackend::shared().start();
    ASSERT_EQ(tab->view(), "content");
    EXPECT_EQ(tab->secuTotal(), 45600);
    EXPECT_EQ(tab->teamTotal(), 1000);
    EXPECT_TRUE(tab->figuresCached());
    auto *note = tab->findChild<QLabel *>("cachedFiguresNote");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(),
              "A biztonság és a stáb összege a legutóbb mentett adat (nincs kapcsolat).");
}

TEST_F(TopsheetTest, Pictures) {
    // A name this long shows how the sheet line copes with the narrowest width, 700.
    const qint64 alfa = makeLocation(QStringLiteral("Kertész udvar és a hozzá tartozó hosszú nevű parkoló"));
    const qint64 beta = makeLocation(QStringLiteral("Béta"));
    const qint64 loc = draft(QStringLiteral("loc"), true);
    item(loc, "a", 1250000, alfa, {}, QStringLiteral("rental"));
    item(loc, "b", 380000, beta, {}, QStringLiteral("rental"));
    item(loc, "t", 960000, {}, QStringLiteral("TRAIN RENTAL"), QStringLiteral("additional"));
    item(loc, "g", 45000, {}, {}, {});
    const qint64 top = draft(QStringLiteral("top"), true);
    sqlValue("insert into public.budget_extras (project_id, draft_id, megnevezes, osszeg) values "
             "($1, $2, 'Áramfejlesztő', 240000), ($1, $2, '', 0)",
             {project, top});
    // The rate and currency are changed on the in-memory project alone and set before any tab
    // opens, so every picture is drawn with them.
    Project p = projectValue(project);
    p.fxRate = 395;
    p.fxCurrency = QStringLiteral("EUR");
    currentProject().set(p);
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        for (const QString &lang : {QStringLiteral("hu"), QStringLiteral("en")}) {
            for (const int width : {700, 1000, 1600}) {
                auto tab = open(lang, width);
                ASSERT_EQ(tab->view(), "content");
                // The two-argument arg() fills %1 and %2 in one go and the width then takes %3, as
                // in budget_topsheet_dark_hu_700. Two themes, two languages and three widths make
                // twelve pictures.
                const QString name = QStringLiteral("budget_topsheet_%1_%2_%3")
                                         .arg(dark ? "dark" : "light", lang)
                                         .arg(width);
                const QImage shot = tab->grab().toImage();
                // The grand total bar is drawn in its dark tone.
                auto *bar = tab->findChild<QWidget *>("grandTotalBar");
                // A point 6 pixels in from the bar's left edge at half its height, turned into the
                // tab's coordinates because the picture is of the whole tab. Lightness runs from 0
                // to 255, and under 110 is asked for in both themes.
                const QPoint inBar = bar->mapTo(tab.get(), QPoint(6, bar->height() / 2));
                EXPECT_LT(shot.pixelColor(inBar).lightness(), 110) << name.toStdString();
                testing_support::savePng(tab.get(), name);
            }
        }
    }
    // The fixture applies the theme once per process, so the tests that follow depend on Light
    // being put back here.
    Kvo::apply(ThemeMode::Light);
}
