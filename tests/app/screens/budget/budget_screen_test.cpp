// The budget screen: module tabs by the team's rights, zoom, the exchange-rate chip and dialog,
// today's rate from the stand-in, and "Mentés" waiting for the writes the fields started.
#include <QAbstractButton>
#include <QComboBox>
#include <QGraphicsView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTest>
#include <QToolButton>
#include <memory>

#include <gtest/gtest.h>

#include "budget_screen_fixture.h"
#include "core/app_paths.h"
#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "models/team_rights.h"
#include "screens/budget/budget_location_tab.h"
#include "screens/budget/budget_screen.h"
#include "screens/budget/location/editable_row.h"
#include "screens/budget/location/excel_cella.h"
#include "screens/budget/location/sheet_view.h"
#include "screens/budget/budget_topsheet_tab.h"
#include "screens/budget/budget_zoom_host.h"
#include "screens/budget/fx_dialog.h"
#include "services/budget/budget_writes.h"
#include "services/budget/fx_rate_service.h"
#include "services/frame/run_reported.h"
#include "support/tcp_relay.h"
#include "support/outside_services.h"
#include "support/png.h"

using namespace budget_screen_test;

namespace {

// Drives the budget screen through its tabs, buttons and fields and checks the outcome in the
// widgets, in the app-wide values and in the database. The two plain tests call static rules
// without a screen; the fixture tests start from a signed-in project, set the team, project,
// language or zoom they need, and open a screen of their own. Rows that a view should show are
// inserted before that view is made. Loads and writes finish from the event loop, so results are
// waited for with spinUntil. Zoom and language outlive a test, so the fixture's teardown puts them
// back.
Team teamWith(std::optional<QStringList> jogok, const QString &szerep = QStringLiteral("member")) {
    Team t;
    t.id = QStringLiteral("t");
    t.szerep = szerep;
    t.jogok = jogok;
    return t;
}

// Reduces the tabs to their keys in the given order, so one list comparison checks both which tabs
// are kept and how they are sorted.
QStringList keys(const QList<BudgetScreen::ModuleTab> &tabs) {
    QStringList out;
    for (const auto &t : tabs) out << t.key;
    return out;
}

// The full set in bar order. It is expected for an owner, for a team whose rights are absent, for
// the right "budget" and for no team at all.
const QStringList kAll{"loc", "secu", "team", "petty", "topsheet"};

class BudgetScreenUi : public BudgetScreenTest {
protected:
    // Zoom and language are shared by the whole process and the tests leave them changed (the
    // click test ends at 1.3), so later tests would start from wrong values. The theme is not put
    // back here; a test that switches it has to do so itself.
    void TearDown() override {
        budgetZoom().set(1.0);
        kestrova::appLang().set(QStringLiteral("en"));
        BudgetScreenTest::TearDown();
    }
    // The screen is shown but need not have loaded when this returns, so callers wait for what
    // they use. The locale is set on this widget only; appLang() is a separate setting, which the
    // tests that look for Hungarian messages set as well.
    std::unique_ptr<BudgetScreen> open(const QString &lang = QStringLiteral("en"), int width = 1000) {
        auto screen = std::make_unique<BudgetScreen>();
        screen->setLocale(QLocale(lang));
        screen->resize(width, 720);
        screen->show();
        return screen;
    }
    // Finds the tab by key, since its index moves with the team's rights: 4 with all tabs, 1 with
    // loc and topsheet alone. The view belongs to the screen. A helper that returns a value cannot
    // use ASSERT, so after a timeout the caller may get null.
    static BudgetTopsheetTab *topsheet(BudgetScreen &s) {
        s.selectTab(int(s.tabKeys().indexOf("topsheet")));
        // The view is made once the module's documents are known.
        EXPECT_TRUE(spinUntil([&] { return qobject_cast<BudgetTopsheetTab *>(s.currentView()); }));
        auto *tab = qobject_cast<BudgetTopsheetTab *>(s.currentView());
        EXPECT_NE(tab, nullptr);
        // The null check inside the wait turns a view that never came into a failed expectation
        // instead of a crash.
        EXPECT_TRUE(spinUntil([&] { return tab && !tab->isLoading(); }));
        return tab;
    }
    // Reads the settings store, not the value in memory, so a test can tell that a click was also
    // persisted. A missing key reads as 0, which is outside the zoom range and cannot pass for a
    // real step.
    static double storedZoom() {
        return AppPaths::settings()->value(QStringLiteral("budget_zoom")).toDouble();
    }
};

}  // namespace

// Absent rights and an empty rights list are opposites here: without a list a member keeps all
// five tabs, with an empty one none. An owner keeps all of them even with an empty list.
TEST(BudgetScreenTabs, ByTheTeamsRights) {
    struct Case {
        const char *name;
        std::optional<Team> team;
        QStringList kept;
    };
    // The right "budget" opens the whole screen, while a right with the budget_ prefix opens the
    // one tab named after it: budget_loc and budget_topsheet give loc and topsheet. The right
    // "pool" adds no tab.
    const Case cases[] = {
        {"owner", teamWith(QStringList{}, QStringLiteral("owner")), kAll},
        {"rights absent", teamWith(std::nullopt), kAll},
        {"budget", teamWith(QStringList{"budget"}), kAll},
        {"loc and topsheet", teamWith(QStringList{"budget_loc", "budget_topsheet"}),
         {"loc", "topsheet"}},
        {"no rights", teamWith(QStringList{}), {}},
        {"no team", std::nullopt, kAll},
        {"petty cash alone", teamWith(QStringList{"pool", "budget_petty"}), {"petty"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keys(BudgetScreen::keptTabs(c.team)), c.kept);
        // The shell opens the budget screen whenever it has a tab to show.
        if (c.team && !c.kept.isEmpty()) {
            // Checked in one direction only: nothing is claimed about the shell for a team that
            // keeps no tab.
            EXPECT_TRUE(c.team->canShellTab(QStringLiteral("budget")));
        }
    }
    // The shell's rule knows the screen's tabs.
    EXPECT_EQ(keys(BudgetScreen::moduleTabs()), team_rights::budgetScreenParts());
    // Labels are built from the app language at the time of the call, so both languages can be
    // checked without a screen.
    kestrova::appLang().set(QStringLiteral("hu"));
    EXPECT_EQ(BudgetScreen::moduleLabel("loc"), "Helyszín (LOC)");
    EXPECT_EQ(BudgetScreen::alapjanFelirat("V3"), "(V3 alapján)");
    // This plain TEST has no fixture teardown, so finishing in English is also what keeps
    // Hungarian from leaking into later tests. Below, a name the screen does not know, such as x,
    // comes back unchanged.
    kestrova::appLang().set(QStringLiteral("en"));
    EXPECT_EQ(BudgetScreen::moduleLabel("secu"), kestrova::tr("Biztonság (SECU)"));
    EXPECT_EQ(BudgetScreen::alapjanFelirat("V3"), "(based on V3)");
    EXPECT_EQ(BudgetScreen::moduleLabel("top"), "Topsheet");
    EXPECT_EQ(BudgetScreen::moduleLabel("x"), "x");
}

// A step is 0.1 and the range is 0.7 to 1.5. From 0.75 a step down stops at the bound, 0.7,
// instead of going to 0.65, and at either end a further step changes nothing.
TEST(BudgetScreenZoom, Steps) {
    EXPECT_EQ(BudgetScreen::zoomOutOf(1.0), 0.9);
    EXPECT_EQ(BudgetScreen::zoomOutOf(0.75), 0.7);
    EXPECT_EQ(BudgetScreen::zoomOutOf(0.7), 0.7);
    EXPECT_EQ(BudgetScreen::zoomInOf(1.4), 1.5);
    EXPECT_EQ(BudgetScreen::zoomInOf(1.5), 1.5);
    // EXPECT_EQ compares doubles exactly, so the steps must not gather rounding error. Plainly
    // subtracting 0.1 from 1.0 three times gives 0.7000000000000001, which would fail here. Eight
    // steps up from 0.7 must then land on exactly 1.5.
    double z = 1.0;
    for (int i = 0; i < 3; ++i) z = BudgetScreen::zoomOutOf(z);
    EXPECT_EQ(z, 0.7);
    for (int i = 0; i < 8; ++i) z = BudgetScreen::zoomInOf(z);
    EXPECT_EQ(z, 1.5);
}

TEST_F(BudgetScreenUi, TabsLabelsAndTheSelectionClampedWhenRightsShrink) {
    currentTeam().set(teamWith(QStringList{"budget"}));
    auto screen = open(QStringLiteral("hu"));
    auto *bar = screen->findChild<QTabBar *>("moduleTabs");
    ASSERT_EQ(bar->count(), 5);
    QStringList labels;
    for (int i = 0; i < bar->count(); ++i) labels << bar->tabText(i);
    EXPECT_EQ(labels, (QStringList{"Helyszínek", "Biztonság", "Stáb", "Petty Cash", "Összesítő"}));
    // A new locale relabels the tabs of a screen that is already open; it does not have to be made
    // again.
    screen->setLocale(QLocale("en"));
    labels.clear();
    for (int i = 0; i < bar->count(); ++i) labels << bar->tabText(i);
    EXPECT_EQ(labels, (QStringList{"Location", "Security", "Team", "Petty Cash", "Topsheet"}));

    // The tab's key is topsheet, but module() answers top, so keys and module names must not be
    // mixed up.
    screen->selectTab(4);
    EXPECT_EQ(screen->module(), "top");
    // The open screen follows the team at once, without a reload or a wait. Index 4 is past the
    // end of the two remaining tabs, so the selection is clamped to the last one, 1, which is
    // secu.
    currentTeam().set(teamWith(QStringList{"budget_loc", "budget_secu"}));
    EXPECT_EQ(screen->tabKeys(), (QStringList{"loc", "secu"}));
    EXPECT_EQ(screen->selectedIndex(), 1);
    EXPECT_EQ(screen->module(), "secu");
    // When no tab is left, the index is -1, the module is empty and the view is null, so code that
    // uses currentView() has to allow for null.
    currentTeam().set(teamWith(QStringList{}));
    EXPECT_EQ(screen->selectedIndex(), -1);
    EXPECT_EQ(screen->module(), std::nullopt);
    EXPECT_EQ(screen->currentView(), nullptr);
}

TEST_F(BudgetScreenUi, ZoomButtonsAndAClickLandingWhereDrawn) {
    // A start between two steps shows that the percent text gives the value as it is, 75%, without
    // rounding it to a step.
    budgetZoom().set(0.75);
    auto screen = open();
    auto *out = screen->findChild<QToolButton *>("zoomOut");
    auto *in = screen->findChild<QToolButton *>("zoomIn");
    auto *pct = screen->findChild<QToolButton *>("zoomPercent");
    EXPECT_EQ(pct->text(), "75%");
    out->click();
    EXPECT_EQ(budgetZoom().value(), 0.7);
    EXPECT_FALSE(out->isEnabled());
    EXPECT_EQ(storedZoom(), 0.7);
    // Eight clicks cover the way from 0.7 to 1.5. The other two find the button disabled, and Qt
    // ignores click() on a disabled button.
    for (int i = 0; i < 10; ++i) in->click();
    EXPECT_EQ(budgetZoom().value(), 1.5);
    EXPECT_FALSE(in->isEnabled());
    pct->click();
    EXPECT_EQ(budgetZoom().value(), 1.0);
    EXPECT_EQ(pct->text(), "100%");
    EXPECT_EQ(storedZoom(), 1.0);
    // Back at 1.0 the host has no graphics view, while at 1.3 further down it must have one.
    // Callers of view() have to expect null.
    EXPECT_EQ(screen->findChild<BudgetZoomHost *>()->view(), nullptr);

    // At 1.3 a click on an extra line's amount field of the top sheet focuses that field.
    const qint64 top = draft(QStringLiteral("top"), true);
    // Inserted before the top sheet is selected, so the first load of its view already finds the
    // row.
    sqlValue("insert into public.budget_extras (project_id, draft_id, megnevezes, osszeg) values "
             "($1, $2, 'Áram', 100)",
             {project, top});
    BudgetTopsheetTab *tab = topsheet(*screen);
    ASSERT_EQ(tab->extraRows().size(), 1);
    for (int i = 0; i < 3; ++i) in->click();
    ASSERT_EQ(budgetZoom().value(), 1.3);
    QGraphicsView *view = screen->findChild<BudgetZoomHost *>()->view();
    ASSERT_NE(view, nullptr);
    // A widget gets keyboard focus only in the active window, so without this the wait for
    // hasFocus() could run out although the click had landed correctly.
    screen->activateWindow();
    spin(std::chrono::milliseconds(50));
    QLineEdit *field = tab->extraRows().first()->osszeg();
    // Two mappings are needed. The field's centre is first taken to the coordinates of its own
    // window, which serve as scene coordinates; mapFromScene then applies zoom and scroll
    // position. At 1.3 and unscrolled from the origin, x = 100 in the content is drawn at 130.
    const QPoint inContent = field->mapTo(field->window(), field->rect().center());
    const QPoint inView = view->mapFromScene(QPointF(inContent));
    // The viewport is the child of a scroll area that receives its mouse events, and mapFromScene
    // answers in the viewport's coordinates.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, inView);
    EXPECT_TRUE(spinUntil([&] { return field->hasFocus(); }));
    // The mapping above holds only while the field's window is the host's content widget, so that
    // is checked too.
    EXPECT_EQ(field->window(), screen->findChild<BudgetZoomHost *>()->content());
}

TEST_F(BudgetScreenUi, TheExchangeRateChip) {
    auto screen = open();
    auto *chip = screen->findChild<QToolButton *>("fxChip");
    EXPECT_EQ(chip->text(), "1 USD = 330 HUF");
    Project p = projectValue(project);
    p.fxRate = 392.5;
    p.fxCurrency = QStringLiteral("EUR");
    // Only the value in memory changes, no row is written, and the chip must follow at once. The
    // rate is shown without padding: 330 and 392.5.
    currentProject().set(p);
    EXPECT_EQ(chip->text(), "1 EUR = 392.5 HUF");
    EXPECT_TRUE(chip->isEnabled());
}

// fetchDailyRate answers with a rate or with no value. Error statuses, unreadable replies and a
// timeout all give the same empty result, so callers have one failure case to handle.
TEST_F(BudgetScreenUi, FetchDailyRateAgainstTheStandIn) {
    testing_support::OutsideServices outside;
    outside.clearLog();
    EXPECT_EQ(runTask(fetchDailyRate(QStringLiteral("EUR"))), 402.4567);
    EXPECT_EQ(outside.requests("frankfurter").last().value("from"), "EUR");
    EXPECT_EQ(outside.requests("frankfurter").last().value("to"), "HUF");
    EXPECT_EQ(runTask(fetchDailyRate(QStringLiteral("CHF"))), std::nullopt);  // 404
    // The 500 reply carries a well-formed rate, so the status must be looked at and not just the
    // body. The second body is broken JSON. The third is valid but has no HUF entry, so a rate for
    // another currency must not be taken in its place.
    const QJsonObject replies[] = {
        {{"service", "frankfurter"}, {"status", 500}, {"json", QJsonObject{{"rates", QJsonObject{{"HUF", 1}}}}}},
        {{"service", "frankfurter"}, {"body", "{not json"}},
        {{"service", "frankfurter"}, {"json", QJsonObject{{"rates", QJsonObject{{"EUR", 1}}}}}},
    };
    for (const QJsonObject &r : replies) {
        outside.script("frankfurter", r);
        EXPECT_EQ(runTask(fetchDailyRate(QStringLiteral("EUR"))), std::nullopt);
    }
    // A service that accepts and never answers: none, within the bound.
    outside.script("frankfurter", {{"service", "frankfurter"}, {"stall", true}});
    // The limit of 300 ms is passed in so that the test need not sit out the default one.
    EXPECT_EQ(runTask(fetchDailyRate(QStringLiteral("EUR"), 300)), std::nullopt);
}

TEST_F(BudgetScreenUi, TheDialogSavesAValidRateAndKeepsAnInvalidOneOpen) {
    testing_support::OutsideServices outside;
    outside.clearLog();
    // The row and the project in memory get the same values, because the checks below read both:
    // the row through SQL, the project through the dialog, the chip and currentProject().
    sqlValue("update public.projects set fx_rate = 402.5, fx_currency = 'EUR' where id = $1", {project});
    Project p = projectValue(project);
    p.fxRate = 402.5;
    p.fxCurrency = QStringLiteral("EUR");
    currentProject().set(p);
    auto screen = open();
    // Remembered to show at the end that saving a rate leaves tabGen() as it was.
    const int gen = screen->tabGen();
    auto *chip = screen->findChild<QToolButton *>("fxChip");
    chip->click();
    QDialog *dialog = nullptr;
    // The dialog is looked up again on each turn until it is visible; the assignment inside the
    // condition keeps the pointer that was found.
    ASSERT_TRUE(spinUntil([&] { return (dialog = openDialog("fxDialog")) != nullptr; }));
    auto *rate = dialog->findChild<QLineEdit *>("fxRate");
    EXPECT_EQ(rate->text(), "402.5");
    EXPECT_EQ(dialog->findChild<QLabel *>("fxRateLabel")->text(), "HUF / 1 EUR");

    // A download answered after the currency changed is dropped; the button works again.
    auto *download = dialog->findChild<QPushButton *>("fxDownload");
    // The button goes off within the click itself, so a second request cannot be started from it
    // while the first is open.
    download->click();
    EXPECT_FALSE(download->isEnabled());
    testing_support::savePng(dialog, "budget_fx_dialog_downloading");
    dialog->findChild<QComboBox *>("fxCurrency")->setCurrentText("USD");
    EXPECT_EQ(dialog->findChild<QLabel *>("fxRateLabel")->text(), "HUF / 1 USD");
    ASSERT_TRUE(spinUntil([&] { return download->isEnabled(); }));
    // Still one request: choosing another currency does not fetch a rate by itself.
    EXPECT_EQ(outside.requests("frankfurter").size(), 1);
    // The 1 is a marker that the service does not send for EUR. If the late EUR answer were
    // applied after the switch to GBP, it would overwrite the marker. The first round only showed
    // that the button recovers; this one checks the field.
    rate->setText("1");
    dialog->findChild<QComboBox *>("fxCurrency")->setCurrentText("EUR");
    download->click();
    dialog->findChild<QComboBox *>("fxCurrency")->setCurrentText("GBP");
    ASSERT_TRUE(spinUntil([&] { return download->isEnabled(); }));
    EXPECT_EQ(rate->text(), "1");
    dialog->findChild<QComboBox *>("fxCurrency")->setCurrentText("EUR");

    auto *saveButton = dialog->findChild<QPushButton *>("fxSave");
    // Zero, a negative number and text that is no number are each refused: the dialog stays open,
    // the field is marked invalid, and the row read after the loop still has 402.5.
    for (const QString &bad : {QStringLiteral("0"), QStringLiteral("-5"), QStringLiteral("abc")}) {
        rate->setText(bad);
        saveButton->click();
        // Gives a wrongly accepted save time to close the dialog before its visibility is checked.
        spin(std::chrono::milliseconds(20));
        EXPECT_TRUE(dialog->isVisible()) << bad.toStdString();
        EXPECT_TRUE(rate->property("kvoInvalid").toBool());
    }
    EXPECT_EQ(sqlValue("select fx_rate::text from public.projects where id = $1", {project}), "402.5");

    // A decimal comma is accepted: 402,5 must be stored as 402.5.
    rate->setText("402,5");
    dialog->findChild<QComboBox *>("fxCurrency")->setCurrentText("GBP");
    saveButton->click();
    // The project in memory is what is waited for, and the row is read right after it. This relies
    // on the save writing the row before it updates currentProject().
    ASSERT_TRUE(spinUntil([&] { return currentProject().value()->fxCurrency == "GBP"; }));
    // Saving also stamps the rate with today's date in ISO form, so fx_datum is checked together
    // with the rate and the currency.
    EXPECT_EQ(sqlValue("select fx_rate::text || ' ' || fx_currency || ' ' || fx_datum from "
                       "public.projects where id = $1",
                       {project}),
              "402.5 GBP " + QDate::currentDate().toString("yyyy-MM-dd"));
    EXPECT_EQ(currentProject().value()->fxRate, 402.5);
    EXPECT_EQ(chip->text(), "1 GBP = 402.5 HUF");
    EXPECT_EQ(screen->tabGen(), gen);
}

TEST_F(BudgetScreenUi, TheDialogDownloadsTodaysRateAndWithoutAProjectAnswersFalse) {
    testing_support::OutsideServices outside;
    auto screen = open();
    screen->findChild<QToolButton *>("fxChip")->click();
    QDialog *dialog = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (dialog = openDialog("fxDialog")) != nullptr; }));
    dialog->findChild<QComboBox *>("fxCurrency")->setCurrentText("EUR");
    dialog->findChild<QPushButton *>("fxDownload")->click();
    auto *rate = dialog->findChild<QLineEdit *>("fxRate");
    // The service's 402.4567 for EUR appears in the field rounded to 402.5.
    EXPECT_TRUE(spinUntil([&] { return rate->text() == "402.5"; }));
    EXPECT_TRUE(dialog->findChild<QPushButton *>("fxDownload")->isEnabled());
    // Closed here so that the last check cannot find this dialog instead of one opened by
    // showFxDialog.
    dialog->reject();

    // Without a project showFxDialog must answer false by itself. If it opened a dialog, nobody
    // would be there to close it.
    currentProject().set(std::nullopt);
    EXPECT_FALSE(runTask(showFxDialog(screen.get())));
    EXPECT_EQ(openDialog("fxDialog"), nullptr);
}

TEST_F(BudgetScreenUi, SaveWaitsForTheWritesAndTellsAFailure) {
    const qint64 top = draft(QStringLiteral("top"), true);
    const qint64 id = sqlId("insert into public.budget_extras (project_id, draft_id, megnevezes, "
                            "osszeg) values ($1, $2, 'Áram', 100) returning id",
                            {project, top});
    kestrova::appLang().set(QStringLiteral("hu"));
    // Wide enough for the labelled header.
    auto screen = open(QStringLiteral("hu"), 1600);
    BudgetTopsheetTab *tab = topsheet(*screen);
    ASSERT_EQ(tab->extraRows().size(), 1);
    auto *saveButton = screen->findChild<QPushButton *>("saveButton");
    EXPECT_EQ(saveButton->text(), "Mentés");

    QLineEdit *field = tab->extraRows().first()->osszeg();
    QApplication::setActiveWindow(screen.get());
    field->setFocus();
    field->selectAll();
    // Neither Enter nor a change of focus follows the typing, and click() does not move the focus
    // to the button. The edit must reach the backend all the same before the message appears.
    QTest::keyClicks(field, "250");
    saveButton->click();
    ASSERT_TRUE(spinUntil([&] {
        auto *text = screen->findChild<QLabel *>("snackText");
        return text && text->isVisible() && text->text() == "Minden változás mentve.";
    }));
    // Read without another wait: the success message may come only after the value is in the
    // database.
    EXPECT_EQ(column("budget_extras", id, "osszeg"), "250");

    // A write refused by the backend: its text is shown instead.
    ASSERT_TRUE(spinUntil([&] { return !tab->isLoading() && tab->extraRows().size() == 1; }));
    // Fetched again because a reload after the save may have rebuilt the rows, which would leave
    // the earlier pointer dangling.
    field = tab->extraRows().first()->osszeg();
    // The trigger refuses any update of the table with a text of its own, and that text has to
    // reach the user.
    LocalBackend::shared().sql(
        "create function public.refuse_extra() returns trigger language plpgsql as "
        "$$ begin raise exception 'az összeg zárolva' using errcode = '22023'; end $$");
    LocalBackend::shared().sql("create trigger refuse_extra before update on public.budget_extras "
                               "for each row execute function public.refuse_extra()");
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, "300");
    saveButton->click();
    // The outcome is kept in a variable and checked after the cleanup. An ASSERT here would end
    // the test with the trigger still on the shared backend, where it would break later updates.
    const bool told = spinUntil([&] {
        auto *text = screen->findChild<QLabel *>("snackText");
        return text && text->isVisible() && text->text().contains("az összeg zárolva");
    });
    // The trigger goes first, since PostgreSQL does not drop a function that a trigger still uses.
    LocalBackend::shared().sql("drop trigger refuse_extra on public.budget_extras");
    LocalBackend::shared().sql("drop function public.refuse_extra()");
    EXPECT_TRUE(told);
}

// "Mentés" while a line's first write is held and its second waits behind it in the line's
// chain: it waits for both, and tells that the second was refused instead of "saved".
TEST_F(BudgetScreenUi, SaveWaitsForAWriteQueuedBehindAnotherOfItsLine) {
    using testing_support::TcpRelay;
    // Signing the program's client in through the relay lets its requests be held, while the
    // test's own SQL goes straight to the backend. The relay is declared before the screen and so
    // outlives it.
    TcpRelay relay(LocalBackend::shared().port());
    signInProgramClient(relay.url());
    const qint64 loc = draft(QStringLiteral("loc"), true);
    const qint64 id = sqlId("insert into public.budget_items (project_id, draft_id, megnevezes, "
                            "kategoria, mennyiseg, szorzo, egysegar) values ($1, $2, 'Bérlet', "
                            "'rental', 2, 1, 300) returning id",
                            {project, loc});
    // Only a price of 700 is refused, so the first write, with quantity 3, passes and the second
    // fails. The function must return new, as a null from a row-level before trigger would
    // silently skip the update.
    LocalBackend::shared().sql(
        "create function public.refuse_price() returns trigger language plpgsql as $$ begin "
        "if new.egysegar = 700 then raise exception 'az ár zárolva' using errcode = '22023'; "
        "end if; return new; end $$");
    LocalBackend::shared().sql("create trigger refuse_price before update on public.budget_items "
                               "for each row execute function public.refuse_price()");
    kestrova::appLang().set(QStringLiteral("hu"));
    auto screen = open(QStringLiteral("hu"), 1600);
    screen->selectTab(int(screen->tabKeys().indexOf("loc")));
    BudgetLocationTab *tab = nullptr;
    // The view is made late, so it is cast anew on each turn, and its items must have arrived
    // before a row can be searched for.
    ASSERT_TRUE(spinUntil([&] {
        tab = qobject_cast<BudgetLocationTab *>(screen->currentView());
        return tab && !tab->isLoading() && !tab->items().isEmpty();
    }));
    EditableRow *row = nullptr;
    for (CategorySection *section : tab->sheetView()->sections())
        if (EditableRow *r = section->row(id)) row = r;
    ASSERT_NE(row, nullptr);

    // Armed before the first save, so that it catches that save's PATCH.
    relay.holdNext(TcpRelay::startsWith("PATCH /rest/v1/budget_items"));
    // Cell 1 holds the quantity and cell 4 the unit price, as the two columns read at the end
    // show.
    row->cell(1)->setText(QStringLiteral("3"));
    launchBound(row, QStringLiteral("test"), [row] { return row->save(); });
    // The price is changed only once the first request is on its way and held. Otherwise one write
    // could carry both changes and nothing would queue.
    ASSERT_TRUE(spinUntil([&] { return relay.holding(); }));
    row->cell(4)->setText(QStringLiteral("700"));
    launchBound(row, QStringLiteral("test"), [row] { return row->save(); });
    // Clicked while the first write is held and the second waits behind it. A save that watched
    // only the request under way would see it succeed after the release and report success too
    // early.
    screen->findChild<QPushButton *>("saveButton")->click();
    relay.release();
    // Texts are collected as they appear, because one message can replace another and a short
    // false success would be missed by looking only at the end.
    QStringList shown;
    const bool refused = spinUntil([&] {
        for (QLabel *l : screen->findChildren<QLabel *>("snackText"))
            if (l->isVisible() && !shown.contains(l->text())) shown << l->text();
        // Idle is required beside the message, so that no write is still running when the trigger
        // is dropped and the columns are read.
        return BudgetWrites::instance().isIdle() &&
               std::any_of(shown.begin(), shown.end(),
                           [](const QString &t) { return t.contains("az ár zárolva"); });
    });
    LocalBackend::shared().sql("drop trigger refuse_price on public.budget_items");
    LocalBackend::shared().sql("drop function public.refuse_price()");
    EXPECT_TRUE(refused) << shown.join(" / ").toStdString();
    EXPECT_FALSE(shown.contains("Minden változás mentve.")) << shown.join(" / ").toStdString();
    // The refused write does not undo the one before it: the quantity is the new 3, the price
    // still the old 300.
    EXPECT_EQ(column("budget_items", id, "mennyiseg"), "3");
    EXPECT_EQ(column("budget_items", id, "egysegar"), "300");
}

TEST_F(BudgetScreenUi, TheHeaderFitsTheWindowInBothLanguages) {
    // The labelled header is wider than 1000 pixels (most in Hungarian): the labels must go before
    // the header holds the window wider than it was made, and come back when there is room. Down
    // to 700 pixels (the narrowest wide shell) the rate chip keeps only its icon.
    const qint64 loc = makeLocation(QStringLiteral("Kertész udvar"));
    item(draft(QStringLiteral("loc"), true), "a", 1000, loc, {}, QStringLiteral("rental"));
    for (const QString &lang : {QStringLiteral("hu"), QStringLiteral("en")}) {
        for (const int width : {700, 900, 1000, 1600}) {
            SCOPED_TRACE((lang + QStringLiteral(" %1")).arg(width).toStdString());
            auto screen = open(lang, width);
            auto *chip = screen->findChild<QToolButton *>("draftChip");
            ASSERT_TRUE(spinUntil([&] { return chip->isVisible(); }));
            // Lets pending layout and resize events run, so the geometry measured below is
            // settled.
            QCoreApplication::processEvents();
            // A layout whose minimum is wider than the window pushes the window wider, so an
            // unchanged width proves that the header has given way.
            EXPECT_EQ(screen->width(), width);
            auto *header = screen->findChild<QWidget *>("budgetHeader");
            // Each control must end inside the header and also keep its minimum width; the first
            // check alone would pass for controls squeezed until their content is cut.
            for (const char *name : {"draftChip", "fxChip", "closeVersionButton", "historyButton", "importButton",
                                     "excelButton", "saveButton", "zoomControl"}) {
                auto *w = header->findChild<QWidget *>(name);
                ASSERT_NE(w, nullptr) << name;
                EXPECT_LE(w->geometry().right(), header->width()) << name;
                EXPECT_GE(w->width(), w->minimumSizeHint().width()) << name;
            }
            auto *close = header->findChild<QAbstractButton *>("closeVersionButton");
            // The label is gone at 700, 900 and 1000 and present at 1600.
            EXPECT_EQ(close->text().isEmpty(), width < 1600) << close->text().toStdString();
            // The same screen has to bring its labels back when widened, without being made again.
            screen->resize(1600, 720);
            QCoreApplication::processEvents();
            EXPECT_FALSE(close->text().isEmpty());
        }
    }
}

// Two themes, two languages and three widths give 12 pictures, and the light theme at width 1000
// adds a zoomed one per language, 14 in all.
TEST_F(BudgetScreenUi, Pictures) {
    const qint64 loc = makeLocation(QStringLiteral("Kertész udvar"));
    const qint64 d = draft(QStringLiteral("loc"), true);
    item(d, "a", 1250000, loc, {}, QStringLiteral("rental"));
    const qint64 top = draft(QStringLiteral("top"), true);
    sqlValue("insert into public.budget_extras (project_id, draft_id, megnevezes, osszeg) values "
             "($1, $2, 'Áramfejlesztő', 240000)",
             {project, top});
    Project p = projectValue(project);
    p.fxRate = 392.5;
    p.fxCurrency = QStringLiteral("EUR");
    currentProject().set(p);
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        for (const QString &lang : {QStringLiteral("hu"), QStringLiteral("en")}) {
            for (const int width : {700, 1000, 1600}) {
                auto screen = open(lang, width);
                topsheet(*screen);
                const QString name = QStringLiteral("budget_screen_%1_%2_%3")
                                         .arg(dark ? "dark" : "light", lang)
                                         .arg(width);
                const QImage shot = screen->grab().toImage();
                EXPECT_FALSE(shot.isNull());
                testing_support::savePng(screen.get(), name);
                if (width == 1000 && !dark) {
                    budgetZoom().set(1.2);
                    // Searched from the host's content, which is a window of its own while zoomed.
                    // This test leaves appLang() alone, so the label also shows that the screen's
                    // locale reaches the zoomed content.
                    auto *add = screen->findChild<BudgetZoomHost *>()->content()->findChild<QPushButton *>("addExtraButton");
                    ASSERT_NE(add, nullptr);
                    EXPECT_EQ(add->text(), lang == "hu" ? "Sor" : "Row");
                    testing_support::savePng(screen.get(), name + QStringLiteral("_zoom120"));
                    // Zoom is app-wide, so the next screen in the loop would otherwise open at
                    // 1.2.
                    budgetZoom().set(1.0);
                }
            }
        }
    }
    // The fixture's teardown does not restore the theme.
    Kvo::apply(ThemeMode::Light);
}
