// Closed versions read-only: the viewer record read from the backend, the viewer tabs of the
// budget screen (opening, selecting, closing), detaching into a window of its own through an
// owner-only argument file, the viewer window, and pictures.
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QPushButton>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QProcess>
#include <QTabBar>
#include <functional>
#include <QHash>
#include <QListView>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <memory>

#include <gtest/gtest.h>

#include "app/services/recce/recce_fixture.h"
#include "budget_screen_fixture.h"
#include "core/app_paths.h"
#include "l10n/i18n_runtime.h"
#include "screens/budget/budget_screen.h"
#include "screens/budget/budget_topsheet_tab.h"
#include "screens/budget/budget_version_view.h"
#include "screens/budget/version/version_loc_page.h"
#include "screens/budget/budget_viewer_window.h"
#include "services/budget/budget_share_page.h"
#include "services/budget/budget_version_service.h"
#include "services/budget/budget_version_viewer.h"
#include "shell/startup_args.h"
#include "support/png.h"
#include "support/tcp_relay.h"

using namespace budget_screen_test;

namespace {

// Runs the budget screen against a local backend: tests insert closed version rows by SQL, have
// them read back through BudgetVersionViewer or openViewerTab, then check the widgets, the start
// arguments or the stored rows. The fixture sets the language to Hungarian, and after each test it
// restores the viewer starter and sets English, since both outlive a single test. Coroutines are
// finished with runTask, while effects that arrive later are polled with spinUntil. Window starts
// and process ends go through replaceable functions, so tests record them instead of carrying them
// out.
const char *kLocSnapshot = R"({"budget_items": [
  {"megnevezes": "Bérleti díj", "mennyiseg": 2, "egyseg": "days", "szorzo": 1, "egysegar": 150000,
   "osszeg": 300000, "lap_nev": "Kertész udvar", "lap_sorrend": 0, "tetel_sorrend": 0, "kategoria": "rental"},
  {"megnevezes": "Parkolás", "mennyiseg": 1, "egyseg": "pc", "szorzo": 3, "egysegar": 20000,
   "osszeg": 60000, "lap_nev": " Kertész udvar ", "lap_sorrend": 0, "tetel_sorrend": 10, "kategoria": "crew_parking"},
  {"megnevezes": "Vonat", "mennyiseg": 1, "egyseg": "days", "szorzo": 1, "egysegar": 1234.6,
   "osszeg": 1234.6, "lap_sorrend": 10, "tetel_sorrend": 0, "deviza": "EUR"}]})";
// The two loc_bontas amounts add up to the location total: 1200000 + 300000 = 1500000. Keep them
// in step when changing either. The budget_extras line is separate from topsheet_totals.
const char *kTopSnapshot = R"({"budget_extras": [{"megnevezes": "Áramfejlesztő", "osszeg": 240000}],
  "topsheet_totals": {"location": 1500000, "security": 200000, "team": 900000,
                      "loc_bontas": [{"nev": "Kertész udvar", "osszeg": 1200000}, {"nev": "TRAIN", "osszeg": 300000}]}})";

// Shared ground for the viewer tests: makes closed version rows, opens a loaded screen to start
// from, and keeps the replaceable viewer starter from leaking into the next test.
class BudgetViewerUi : public BudgetScreenTest {
protected:
    // The starter is copied before the test body runs, so a test may replace it freely and need
    // not put it back itself.
    void SetUp() override {
        BudgetScreenTest::SetUp();
        kestrova::appLang().set(QStringLiteral("hu"));
        savedStarter = BudgetScreen::viewerStarter();
    }
    // Undoes SetUp before the base class tears down. A starter left in place could hold references
    // to locals of a finished test.
    void TearDown() override {
        BudgetScreen::viewerStarter() = savedStarter;
        kestrova::appLang().set(QStringLiteral("en"));
        BudgetScreenTest::TearDown();
    }
    // Inserts a closed version row and returns its id. The sent flag, sent version 2, stage FINAL
    // and closing time are fixed here, and the record test expects exactly these. Without a custom
    // argument the custom name is a null QVariant.
    qint64 version(const QString &module, int major, const QString &snapshot, const QVariant &custom = {},
                   const QVariant &nev = QStringLiteral("V")) {
        // The bound values follow the column list, not the parameters of this method: nev is $4
        // and comes before major, which is $5.
        return sqlId("insert into public.budget_versions (project_id, team_id, module, status, nev, "
                     "version_major, custom_name, snapshot, closed_at, kikuldve, kikuldott_verzio, stage) "
                     "values ($1, $2, $3, 'closed', $4, $5::int, $6, $7::jsonb, '2026-03-07T22:30:00Z', "
                     "true, 2, 'FINAL') returning id",
                     {project, team, module, nev, major, custom, snapshot});
    }
    // Carries just the id and the major number, so a name, stage or snapshot seen later in a
    // viewer must have come from the backend read.
    static BudgetVersion record(qint64 id, int major) {
        BudgetVersion v;
        v.id = id;
        v.versionMajor = major;
        return v;
    }
    // Returns a screen whose topsheet tab has finished loading. It waits twice, first for the
    // "top" draft and then for the view to stop loading. The checks are EXPECT because gtest's
    // ASSERT macros need a function that returns void.
    std::unique_ptr<BudgetScreen> openTop(int width = 1000, const QString &lang = QStringLiteral("hu")) {
        auto screen = std::make_unique<BudgetScreen>();
        screen->setLocale(QLocale(lang));
        screen->resize(width, 700);
        screen->show();
        // Index 4 is the topsheet module; the cast to BudgetTopsheetTab below depends on it.
        screen->selectTab(4);
        EXPECT_TRUE(spinUntil([&] { return screen->drafts().contains("top"); }));
        EXPECT_TRUE(spinUntil([&] {
            auto *tab = qobject_cast<BudgetTopsheetTab *>(screen->currentView());
            return tab && !tab->isLoading();
        }));
        return screen;
    }
    // Waits until a visible snack label shows exactly this text, and gives false if none turns up
    // in time. Hidden labels are skipped, so an earlier message that is no longer shown does not
    // count.
    static bool snack(BudgetScreen &s, const QString &text) {
        return spinUntil([&] {
            for (QLabel *l : s.findChildren<QLabel *>("snackText"))
                if (l->isVisible() && l->text() == text) return true;
            return false;
        });
    }
    // The starter as it was before the test; TearDown puts it back.
    BudgetScreen::ViewerStarter savedStarter;
};

}  // namespace

TEST_F(BudgetViewerUi, TheViewerRecordFromTheBackend) {
    // The three rows cover the choice of title: a custom name is trimmed to "Rendezői", a blank
    // one gives way to nev "V4", and with neither present the major number makes "V5".
    const qint64 named = version("loc", 3, kLocSnapshot, QStringLiteral("  Rendezői  "), QStringLiteral("V3"));
    const qint64 blank = version("loc", 4, "{}", QStringLiteral("  "), QStringLiteral("V4"));
    const qint64 none = version("all", 5, "{}", {}, QVariant());
    BudgetVersionData d = runTask(BudgetVersionViewer::loadData(*app, record(named, 3), "loc"));
    EXPECT_EQ(d.cim, "Rendezői");
    EXPECT_EQ(d.label, "V3");
    EXPECT_TRUE(d.kikuldve);
    EXPECT_EQ(d.kikuldottVerzio, 2);
    EXPECT_EQ(d.stage, "FINAL");
    // The row closes at 22:30 UTC, which is already 8 March in a zone two hours ahead. The
    // expected date is therefore worked out in local time, and the test holds in whatever zone it
    // runs.
    EXPECT_EQ(d.datum, QDateTime(QDate(2026, 3, 7), QTime(22, 30), Qt::UTC).toLocalTime().date()
                           .toString("yyyy. MM. dd."));
    EXPECT_EQ(d.snapshot.value("budget_items").toArray().size(), 3);
    // No rate in the project: 400 and EUR.
    EXPECT_EQ(d.fxRate, 400);
    EXPECT_EQ(d.fxCurrency, "EUR");
    EXPECT_EQ(runTask(BudgetVersionViewer::loadData(*app, record(blank, 4), "loc")).cim, "V4");
    // The row belongs to module "all" but is loaded for "loc", and the data carries the module
    // that was asked for.
    const BudgetVersionData all = runTask(BudgetVersionViewer::loadData(*app, record(none, 5), "loc"));
    EXPECT_EQ(all.cim, "V5");
    EXPECT_EQ(all.module, "loc");
    // The rate and currency come from the current project at load time, not from the version: the
    // same row gave 400 EUR above and now gives 350 USD.
    Project p = projectValue(project);
    p.fxRate = 350;
    p.fxCurrency = QStringLiteral("USD");
    currentProject().set(p);
    d = runTask(BudgetVersionViewer::loadData(*app, record(named, 3), "loc"));
    EXPECT_EQ(d.fxRate, 350);
    EXPECT_EQ(d.fxCurrency, "USD");
    EXPECT_EQ(d.projekt, p.nev);
    // An id without a row makes loadData throw. openViewerTab deals with that failure itself, as
    // the end of the next test shows.
    EXPECT_ANY_THROW(runTask(BudgetVersionViewer::loadData(*app, record(99999999, 1), "loc")));
}

TEST_F(BudgetViewerUi, TabsOpenSelectAndClose) {
    // The selection after closing, as one table: (selected, closed, tabs left) → selection.
    struct Case {
        // Indexes count from 0. The closed index refers to the strip before closing, while the
        // remaining count is taken after it.
        std::optional<int> active;
        int closed;
        int remaining;
        std::optional<int> after;
    };
    // With three tabs, closing the selected last one (2) selects the new last, 1. Closing a
    // selected middle one (1) clears the selection instead of moving to its neighbour. Closing a
    // tab before the selected one shifts the selection from 2 to 1, and closing one after it
    // leaves it at 0.
    const Case cases[] = {{2, 2, 2, 1}, {1, 1, 2, std::nullopt}, {2, 0, 2, 1},
                          {0, 0, 0, std::nullopt}, {std::nullopt, 0, 2, std::nullopt}, {0, 1, 2, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(BudgetScreen::selectionAfterClose(c.active, c.closed, c.remaining), c.after);

    const qint64 a = version("loc", 1, kLocSnapshot);
    const qint64 b = version("top", 2, kTopSnapshot);
    auto screen = openTop();
    runTask(screen->openViewerTab(record(a, 1), "loc"));
    runTask(screen->openViewerTab(record(b, 2), "top"));
    ASSERT_EQ(screen->viewers().size(), 2);
    EXPECT_EQ(screen->activeViewer(), 1);
    // A viewer is found by an object name built from the version id and the module, so the same
    // version opened for another module would have another name.
    auto *view = screen->findChild<BudgetVersionView *>(QStringLiteral("viewer_%1_top").arg(b));
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isVisible());
    // The module's own view is hidden behind the viewer but remains the current view, which is how
    // the screen can return to it.
    EXPECT_FALSE(screen->currentView()->isVisible());

    // Opening an open version again selects it and reads nothing.
    recce_test::RequestLog log(*app);
    runTask(screen->openViewerTab(record(a, 1), "loc"));
    EXPECT_EQ(screen->activeViewer(), 0);
    // The log was started after the first two openings, so their reads are not in it and zero
    // really speaks for the reopening.
    EXPECT_EQ(log.count("GET /rest/v1/budget_versions"), 0);
    EXPECT_TRUE(screen->findChild<BudgetVersionView *>(QStringLiteral("viewer_%1_loc").arg(a))->isVisible());
    auto *strip = screen->findChild<QWidget *>("viewerTabStrip");
    // Looks among all widgets of that name for the visible one, since a plain findChild could
    // return a hidden widget with the same name.
    const auto shownTab = [strip](const char *name) -> QWidget * {
        for (QWidget *w : strip->findChildren<QWidget *>(name))
            if (w->isVisible()) return w;
        return nullptr;
    };
    ASSERT_TRUE(spinUntil([&] { return shownTab("viewerTab_0") && shownTab("viewerTab_1"); }));
    // The location viewer offers detaching into a window; the topsheet viewer has no such button.
    EXPECT_NE(shownTab("viewerTab_0")->findChild<QToolButton *>("viewerDetach"), nullptr);
    EXPECT_EQ(shownTab("viewerTab_1")->findChild<QToolButton *>("viewerDetach"), nullptr);
    EXPECT_EQ(shownTab("viewerTab_1")->findChild<QLabel *>("viewerTabName")->text(), "V · Topsheet");

    // A module tab tap, and a document switch, return to the module's content; the tabs stay.
    QTest::mouseClick(screen->findChild<QTabBar *>("moduleTabs"), Qt::LeftButton, {},
                      screen->findChild<QTabBar *>("moduleTabs")->tabRect(4).center());
    EXPECT_EQ(screen->activeViewer(), std::nullopt);
    EXPECT_TRUE(screen->currentView()->isVisible());
    screen->selectViewer(1);
    screen->valtDoc("top", *aktivTopDraft().value());
    EXPECT_EQ(screen->activeViewer(), std::nullopt);
    EXPECT_EQ(screen->viewers().size(), 2);

    // Closing the selected last tab selects the one before it.
    screen->selectViewer(1);
    // Two tabs are open and 1 is selected, so one remains and the selection falls to 0. Closing
    // that one too leaves nothing to select.
    screen->closeViewer(1);
    EXPECT_EQ(screen->activeViewer(), 0);
    screen->closeViewer(0);
    EXPECT_EQ(screen->activeViewer(), std::nullopt);
    EXPECT_TRUE(screen->viewers().isEmpty());

    // A failing read adds no tab.
    runTask(screen->openViewerTab(record(99999999, 1), "loc"));
    EXPECT_TRUE(screen->viewers().isEmpty());
    // The busy state must end on the failing path as well, or the header buttons that wait for it
    // would stay disabled.
    EXPECT_FALSE(screen->isBusy());
}

TEST_F(BudgetViewerUi, AnotherModuleTabShowsItsOwnContentInPlaceOfTheViewer) {
    const qint64 crew = version("team", 1, R"({"budget_team": []})");
    auto screen = openTop();
    auto *bar = screen->findChild<QTabBar *>("moduleTabs");
    // Looks the view up on each call, so a viewer that does not exist simply counts as not shown.
    const auto viewerShown = [&] {
        auto *view = screen->findChild<BudgetVersionView *>(QStringLiteral("viewer_%1_team").arg(crew));
        return view && view->isVisible();
    };
    // However the module tab changes (a click, the keys of the tab row), the module's own view
    // replaces the viewer; the viewer tab stays open in the strip.
    const struct {
        const char *how;
        std::function<void()> go;
    } ways[] = {
        {"click", [&] { QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center()); }},
        {"keys", [&] {
             // The key goes to the tab row, so the row takes the focus first. From tab 2, Left
             // leads to tab 1, the same target as the click.
             bar->setFocus();
             QTest::keyClick(bar, Qt::Key_Left);
         }},
    };
    for (const auto &w : ways) {
        SCOPED_TRACE(w.how);
        // Starting each round on tab 2 makes both ways a real change of tab. Without it the second
        // round would begin on tab 1, where the click would change nothing.
        screen->selectTab(2);
        runTask(screen->openViewerTab(record(crew, 1), "team"));
        ASSERT_TRUE(spinUntil(viewerShown));
        w.go();
        EXPECT_EQ(screen->activeViewer(), std::nullopt);
        ASSERT_TRUE(spinUntil([&] { return !viewerShown() && screen->currentView() && screen->currentView()->isVisible(); }));
        // The count is 1 in the second round too, because opening the same version again selects
        // its existing tab.
        EXPECT_EQ(screen->viewers().size(), 1);
    }
}

TEST_F(BudgetViewerUi, DetachingHandsTheRecordOverThroughAnOwnerOnlyFile) {
    // A large version: 5,000 lines.
    QJsonArray lines;
    // The lines spread over 20 sheets of 250 each, since i % 20 picks the sheet.
    for (int i = 0; i < 5000; ++i)
        lines.append(QJsonObject{{"megnevezes", QStringLiteral("Tétel %1").arg(i)}, {"osszeg", i},
                                 {"lap_nev", QStringLiteral("Lap %1").arg(i % 20)}});
    const QString big = QString::fromUtf8(QJsonDocument(QJsonObject{{"budget_items", lines}}).toJson(QJsonDocument::Compact));
    const qint64 v = version("loc", 1, big);
    auto screen = openTop();
    runTask(screen->openViewerTab(record(v, 1), "loc"));
    ASSERT_EQ(screen->viewers().size(), 1);

    // A start that fails keeps the tab, says why and leaves no file.
    BudgetScreen::viewerStarter() = [](const QString &, const QStringList &) -> std::optional<QString> {
        // A starter reports failure by returning the text to show, and success by returning
        // nullopt.
        return QStringLiteral("nem indult");
    };
    screen->detachViewer(0);
    EXPECT_TRUE(snack(*screen, "nem indult"));
    EXPECT_EQ(screen->viewers().size(), 1);
    // The argument file must not stay behind when no viewer was started to read and remove it.
    EXPECT_TRUE(QDir(AppPaths::tempDir()).entryList({"budget_viewer_*"}, QDir::Files).isEmpty());

    QString program;
    QStringList arguments;
    // Records the program and its arguments instead of starting a process, then reports success.
    // It refers to locals of this test, so it must not be called after the test ends.
    BudgetScreen::viewerStarter() = [&](const QString &p, const QStringList &a) -> std::optional<QString> {
        program = p;
        arguments = a;
        return std::nullopt;
    };
    screen->detachViewer(0);
    EXPECT_TRUE(screen->viewers().isEmpty());
    // The viewer window is the same executable started again; the first argument, "multi_window",
    // tells it what to be.
    EXPECT_EQ(program, QCoreApplication::applicationFilePath());
    ASSERT_EQ(arguments.size(), 3);
    EXPECT_EQ(arguments.at(0), "multi_window");
    EXPECT_FALSE(arguments.at(1).isEmpty());
    // A leading '@' marks the third argument as the path of a file. Without it the argument is the
    // JSON itself, as in the "english" case below.
    ASSERT_TRUE(arguments.at(2).startsWith('@'));
    const QString file = arguments.at(2).mid(1);
    // Masks out the owner's bits and expects nothing to remain: neither the group nor others may
    // read or write the file.
    EXPECT_EQ(QFileInfo(file).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup |
                                              QFile::WriteOther),
              QFileDevice::Permissions());
    // The viewer's start reads the file once and removes it.
    const std::optional<ViewerWindowArgs> args = viewerWindowArgs(arguments);
    // Reading removes the file, so these arguments work once. The "missing file" case below relies
    // on this and uses the same path again.
    ASSERT_TRUE(args);
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(args->lang, "hu");
    BudgetViewerWindowApp window(args->args);
    EXPECT_EQ(window.data().snapshot.value("budget_items").toArray().size(), 5000);
    EXPECT_EQ(window.windowTitle(), "V · Location");
    Kvo::apply(ThemeMode::Light);

    // The argument forms of a start, as one table.
    struct ArgCase {
        const char *name;
        QStringList args;
        // The number of entries expected in the parsed object. Zero means the argument was not
        // accepted and the language fell back to "hu".
        int keys;
        const char *lang;
    };
    // The name has the usual prefix but the file lies directly in the system's temporary folder,
    // so it is the folder that decides.
    const QString outside = QDir::temp().filePath("budget_viewer_x.json");
    const ArgCase cases[] = {{"two arguments", {"multi_window", "7"}, 0, "hu"},
                             {"a JSON array", {"multi_window", "7", "[1]"}, 0, "hu"},
                             {"a missing file", {"multi_window", "7", "@" + file}, 0, "hu"},
                             {"a file elsewhere", {"multi_window", "7", "@" + outside}, 0, "hu"},
                             {"english", {"multi_window", "7", R"({"lang": "en"})"}, 1, "en"}};
    // The file exists and holds valid JSON with "en". If it were read, the case would give one key
    // and "en", so zero keys and "hu" show that it was left alone.
    QFile other(outside);
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write(R"({"lang": "en"})");
    other.close();
    for (const ArgCase &c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = viewerWindowArgs(c.args);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->args.size(), c.keys);
        EXPECT_EQ(got->lang, c.lang);
    }
    // A file the opener did not make is neither read nor removed.
    EXPECT_TRUE(QFile::exists(outside));
    QFile::remove(outside);
}

// While the screen is busy (here opening a version) the header's buttons, the settings gear
// among them, wait.
TEST_F(BudgetViewerUi, TheHeaderButtonsWaitWhileTheScreenIsBusy) {
    const qint64 v = version("loc", 3, kLocSnapshot);
    auto screen = openTop();
    auto *settings = screen->findChild<QToolButton *>("budgetSettingsButton");
    auto *excel = screen->findChild<QPushButton *>("excelButton");
    ASSERT_NE(settings, nullptr);
    ASSERT_NE(excel, nullptr);
    // The screen must be idle first, so that the enabled check gives a true starting point for the
    // comparison.
    ASSERT_TRUE(spinUntil([&] { return !screen->isBusy(); }));
    EXPECT_TRUE(settings->isEnabled());
    // A QCoro task runs at once up to its first suspension, so the screen is already busy when
    // this call returns. The task is kept and finished only after the disabled buttons were
    // checked.
    QCoro::Task<> opening = screen->openViewerTab(record(v, 3), "loc");
    ASSERT_TRUE(screen->isBusy());
    EXPECT_FALSE(settings->isEnabled());
    EXPECT_FALSE(excel->isEnabled());
    runTask(std::move(opening));
    EXPECT_FALSE(screen->isBusy());
    EXPECT_TRUE(settings->isEnabled());
}

// A line's category, unit and note read as the location tab shows them, in both languages: on
// the share page, and the unit in the version view.
TEST_F(BudgetViewerUi, TheSharePageAndTheViewShowTheTabsTextsNotKeys) {
    // The first two notes are coded and must be turned into text, with 130000 shortened to "130e"
    // or "130k". "pd kapu" begins like a code but lacks the colon form, and must come through
    // unchanged.
    const QJsonObject snapshot = QJsonDocument::fromJson(R"({"budget_items": [
      {"megnevezes": "Közterület díj", "kategoria": "public_domain", "egyseg": "sqm",
       "megjegyzes": "pd:2:F", "mennyiseg": 2, "egysegar": 300, "osszeg": 600},
      {"megnevezes": "Engedély", "kategoria": "public_domain", "egyseg": "days",
       "megjegyzes": "req:U", "osszeg": 130000},
      {"megnevezes": "Bérlet", "kategoria": "rental", "egyseg": "days", "megjegyzes": "pd kapu",
       "osszeg": 1}]})").object();
    struct Case {
        const char *lang;
        QStringList cells;
        const char *unit;
    };
    // The unit "sqm" reads the same in both languages, while "days" becomes "nap" in Hungarian.
    const Case cases[] = {
        {"hu",
         {"<td>Közterület</td>", "<td>sqm</td>", "<td>Díjtábla · 2 · Bp. turisztikai · F SHOOT</td>",
          "<td>nap</td>", "<td>Request · SÜRGŐS 130e</td>", "<td>Bérleti díj</td>", "<td>pd kapu</td>"},
         "nap"},
        {"en",
         {"<td>Public domain</td>", "<td>Fee table · 2 · Bp. turisztikai · F SHOOT</td>",
          "<td>days</td>", "<td>Request · URGENT 130k</td>", "<td>Rental fee</td>"},
         "days"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lang);
        // Set before the page and the view are built, as both take their texts from the language
        // in force.
        kestrova::appLang().set(c.lang);
        const QString page = BudgetSharePage::body("loc", snapshot);
        for (const QString &cell : c.cells) EXPECT_TRUE(page.contains(cell)) << cell.toStdString();
        // The angle brackets limit the search to keys that fill a whole element, so a key inside a
        // longer text does not count.
        for (const char *key : {">public_domain<", ">pd:2:F<", ">req:U<", ">rental<"})
            EXPECT_FALSE(page.contains(key)) << key;
        BudgetVersionData data;
        data.module = "loc";
        data.snapshot = snapshot;
        BudgetVersionView view(data, {});
        ASSERT_NE(view.locPage(), nullptr);
        view.locPage()->valassz(QStringLiteral("Budget"));
        // The units of the lines as the sections list them, by the line's name.
        QHash<QString, QString> units;
        QAbstractItemModel *rows = view.locPage()->sections()->model();
        for (int r = 0; r < rows->rowCount(); ++r) {
            const QStringList cells = rows->index(r, 0).data(version_rows::CellsRole).toStringList();
            // The list mixes several kinds of row. Only line rows have the name in cell 0 and the
            // unit in cell 2, so other rows are passed over.
            if (rows->index(r, 0).data(version_rows::KindRole).toInt() == version_rows::Line)
                units.insert(cells.value(0), cells.value(2));
        }
        EXPECT_EQ(units.value("Engedély"), c.unit);
        EXPECT_EQ(units.value("Közterület díj"), "sqm");
    }
}

// A viewer hidden by its close button ends its process once the program that opened it has
// quit, whichever comes first; one still shown stays open after the opener quits.
TEST_F(BudgetViewerUi, AHiddenViewerEndsWhenItsOpenerHasQuit) {
    const qint64 v = version("loc", 3, kLocSnapshot);
    auto screen = openTop();
    runTask(screen->openViewerTab(record(v, 3), "loc"));
    // Takes the arguments the screen would really hand over, so that only the opener needs
    // replacing below.
    QJsonObject args =
        QJsonDocument::fromJson(encodeViewerArgs(screen->viewers().at(0), "hu").toUtf8()).object();
    EXPECT_EQ(args.value("opener").toInteger(), QCoreApplication::applicationPid());

    const std::function<void()> savedEnder = BudgetViewerWindowApp::ender();
    int ends = 0;
    // Counts the calls instead of ending the process, which here would be the test program itself.
    BudgetViewerWindowApp::ender() = [&ends] { ++ends; };
    for (const bool hiddenFirst : {true, false}) {
        SCOPED_TRACE(hiddenFirst ? "hidden, then the opener quits" : "the opener quits, then hidden");
        ends = 0;
        QProcess opener;  // stands in for the program that opened the viewer
        // The sleep far outlasts the test, so the process ends when it is killed below and not by
        // itself.
        opener.start(QStringLiteral("sleep"), {QStringLiteral("600")});
        ASSERT_TRUE(opener.waitForStarted());
        // Replaces the test's own process id with that of the helper, which can be ended without
        // ending the test.
        args.insert("opener", opener.processId());
        BudgetViewerWindowApp window(args);
        window.show();
        auto *close = window.findChild<QToolButton *>("viewCloseButton");
        ASSERT_NE(close, nullptr);
        if (hiddenFirst) {
            close->click();
            EXPECT_FALSE(window.isVisible());
            EXPECT_EQ(ends, 0);  // the opener may still show it again
        }
        opener.kill();
        // Waiting also collects the ended child. On Unix a killed process keeps its id until its
        // parent has done so, and could still look alive to the window.
        opener.waitForFinished();
        ASSERT_TRUE(spinUntil([&] { return window.openerGone(); }));
        if (!hiddenFirst) {
            EXPECT_TRUE(window.isVisible());
            EXPECT_EQ(ends, 0);
            close->click();
        }
        // In both orders the end is called exactly once, by whichever of the two conditions is met
        // last.
        EXPECT_EQ(ends, 1);
    }
    BudgetViewerWindowApp::ender() = savedEnder;
}

TEST_F(BudgetViewerUi, ViewerPictures) {
    const qint64 loc = version("loc", 3, kLocSnapshot, QStringLiteral("Rendezői vágás"));
    const qint64 top = version("top", 2, kTopSnapshot);
    // Two themes, two languages and three widths make 12 screens with two pictures each. The
    // separate window at width 1000 adds four, 28 in all.
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        for (const QString &lang : {QStringLiteral("hu"), QStringLiteral("en")}) {
            kestrova::appLang().set(lang);
            for (const int width : {700, 1000, 1600}) {
                auto screen = openTop(width, lang);
                runTask(screen->openViewerTab(record(top, 2), "top"));
                // Opened last, the location version is selected for the first picture and has
                // index 1; the topsheet version has index 0. The calls below rely on this order.
                runTask(screen->openViewerTab(record(loc, 3), "loc"));
                spin(std::chrono::milliseconds(30));
                const QString base = QStringLiteral("budget_viewer_%1_%2_%3").arg(dark ? "dark" : "light", lang).arg(width);
                testing_support::savePng(screen.get(), base + "_loc");
                screen->selectViewer(0);
                spin(std::chrono::milliseconds(30));
                testing_support::savePng(screen.get(), base + "_top");
                if (width == 1000) {
                    BudgetViewerWindowApp window(QJsonDocument::fromJson(
                        encodeViewerArgs(screen->viewers().at(1), lang).toUtf8()).object());
                    window.show();
                    spin(std::chrono::milliseconds(30));
                    testing_support::savePng(&window, base + "_window");
                    // Only the main window follows the theme.
                    Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
                }
            }
        }
    }
    Kvo::apply(ThemeMode::Light);
}

// The dialog's opening read of the links answers only after a new link was made and listed: its
// older, empty list does not replace the newer one.
TEST_F(BudgetViewerUi, ALateOpeningReadOfTheShareLinksLeavesTheNewerList) {
    using testing_support::TcpRelay;
    TcpRelay relay(LocalBackend::shared().port());
    // Signs the client in through the relay's address, so its requests pass through the relay and
    // can be held there.
    signInProgramClient(relay.url());
    recce_test::RequestLog log(*app);
    const auto reads = [&] { return int(log.lines.count("GET /rest/v1/budget_share")); };

    const qint64 v = version("loc", 3, kLocSnapshot, {}, QStringLiteral("V3a"));
    auto screen = openTop();
    runTask(screen->openViewerTab(record(v, 3), "loc"));
    // Must be set before the dialog opens, or its first read would slip past. Holding the reply
    // rather than the request lets the backend answer while there is still no link.
    relay.holdNext(TcpRelay::startsWith("GET /rest/v1/budget_share"), TcpRelay::Hold::Reply);
    auto task = screen->shareViewer(0);
    QDialog *d = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (d = openDialog("shareDialog")) != nullptr; }));
    ASSERT_TRUE(spinUntil([&] { return relay.holding(); }));
    d->findChild<QPushButton *>("shareCreate")->click();
    const auto shownLinks = [&] {
        int n = 0;
        for (QWidget *w : d->findChildren<QWidget *>())
            if (w->objectName().startsWith("shareLink_") && w->isVisible()) ++n;
        return n;
    };
    ASSERT_TRUE(spinUntil([&] { return shownLinks() == 1; }));
    // The log counts a read once it is answered: the one made after creating the link is in, the
    // held one is not. The count reaches 2 after the release.
    ASSERT_EQ(reads(), 1);
    relay.release();
    ASSERT_TRUE(spinUntil([&] { return reads() == 2; }));
    // Gives the dialog a chance to handle the late reply. Without it the next check might pass
    // merely because the old list had not arrived yet.
    QApplication::processEvents();
    EXPECT_EQ(shownLinks(), 1);
    auto *none = d->findChild<QLabel *>("shareNone");
    // Either outcome is fine: the label for an empty list may be missing altogether or just
    // hidden.
    EXPECT_TRUE(!none || !none->isVisible());
    d->findChild<QPushButton *>("shareClose")->click();
    runTask(std::move(task));
}

TEST_F(BudgetViewerUi, TheShareDialogMakesCopiesAndRevokesLinks) {
    kestrova::appLang().set(QStringLiteral("en"));
    const qint64 v = version("loc", 3, kLocSnapshot, {}, QStringLiteral("V3a"));
    auto screen = openTop();
    runTask(screen->openViewerTab(record(v, 3), "loc"));
    auto task = screen->shareViewer(0);
    QDialog *d = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (d = openDialog("shareDialog")) != nullptr; }));
    // The suffix goes through the same translation call as the program, so the expected title
    // follows the language.
    EXPECT_EQ(d->windowTitle(), "V3a · Location — " + kestrova::tr("megosztás"));
    ASSERT_TRUE(spinUntil([&] {
        auto *none = d->findChild<QLabel *>("shareNone");
        return none && none->isVisible();
    }));
    testing_support::savePng(d, "budget_share_dialog_empty");
    d->findChild<QPushButton *>("shareCreate")->click();
    // The link's row, looked up anew each time: the list is built again when the links are read
    // back, so a row found earlier may be gone.
    const auto linkRow = [&]() -> QWidget * {
        for (QWidget *w : d->findChildren<QWidget *>())
            if (w->objectName().startsWith("shareLink_") && w->isVisible()) return w;
        return nullptr;
    };
    ASSERT_TRUE(spinUntil([&] { return linkRow() != nullptr; }));
    // Reads the links straight from the backend, giving the dialog's texts something independent
    // to be compared with.
    const QList<BudgetShareLink> links = runTask(BudgetVersionViewer::shares(*app, v, "loc"));
    // Looked up after runTask, because the list may have been built again while the task ran.
    QWidget *row = linkRow();
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(links.size(), 1);
    // Creating a link already puts its address on the clipboard, before the copy button is used.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), links.at(0).url());
    // The row shows the first 10 characters of the token between ellipses, not the whole of it.
    EXPECT_EQ(row->findChild<QLabel *>("shareToken")->text(), "…?t=" + links.at(0).token.left(10) + "…");
    EXPECT_EQ(sqlValue("select module from public.budget_share where id = $1", {links.at(0).id}), "loc");
    // The button takes the link back: not the "Undo" of the undo actions.
    EXPECT_EQ(row->findChild<QPushButton *>("shareRevoke")->text(), "Revoke");
    // The dialog grew with its row instead of squeezing the note and the title together.
    EXPECT_TRUE(spinUntil([&] { return d->height() >= d->sizeHint().height(); }))
        << d->height() << " < " << d->sizeHint().height();
    Kvo::apply(ThemeMode::Dark);
    testing_support::savePng(d, "budget_share_dialog_link_dark");
    Kvo::apply(ThemeMode::Light);
    testing_support::savePng(d, "budget_share_dialog_link_light");
    // Creating the link left the same text here. Without clearing it, the check after the copy
    // button would pass even if the button did nothing.
    QGuiApplication::clipboard()->clear();
    ASSERT_NE(row = linkRow(), nullptr);
    row->findChild<QPushButton *>("shareCopy")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), links.at(0).url());
    ASSERT_NE(row = linkRow(), nullptr);
    row->findChild<QPushButton *>("shareRevoke")->click();
    ASSERT_TRUE(spinUntil([&] {
        auto *none = d->findChild<QLabel *>("shareNone");
        return none && none->isVisible();
    }));
    // Revoking deletes the row itself, so no share of this version remains in the table.
    EXPECT_EQ(count("budget_share", "version_id = $1", {v}), 0);
    d->findChild<QPushButton *>("shareClose")->click();
    // The share task is finished after the dialog has been closed, so the coroutine ends before
    // the screen it works on is destroyed.
    runTask(std::move(task));
}
