// The chooser of what to edit: its entries, loading a parked copy (park, load, archive, reload,
// new views), the question's warning box, deleting a parked copy, and pictures.
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <iostream>
#include <memory>

#include <gtest/gtest.h>

#include "app/services/recce/recce_fixture.h"
#include "budget_screen_fixture.h"
#include "l10n/i18n_runtime.h"
#include "screens/budget/budget_screen.h"
#include "screens/budget/budget_topsheet_tab.h"
#include "services/budget/budget_doc_context.h"
#include "services/budget/budget_version_service.h"
#include "services/budget/budget_writes.h"
#include "support/png.h"

using namespace budget_screen_test;

namespace {

// Opens the real budget screen on the test backend, drives the version chooser and the load
// question by clicks, and checks the screen, the database rows and the logged requests.
// pickVersion and loadVersion return a task that stays pending while their dialog is open: a test
// keeps the task, waits for the dialog, clicks, and then runs the task to its end. Versions are
// inserted by SQL, and openTop returns once the screen is idle. The language is Hungarian during a
// test and English afterwards.
class BudgetChooserUi : public BudgetScreenTest {
protected:
    void SetUp() override {
        BudgetScreenTest::SetUp();
        kestrova::appLang().set(QStringLiteral("hu"));
    }
    void TearDown() override {
        kestrova::appLang().set(QStringLiteral("en"));
        BudgetScreenTest::TearDown();
    }
    // Shows the screen and waits until the "top" draft is there. The argument sets the widget's
    // locale alone; the language of the texts comes from appLang. The checks are EXPECT because
    // gtest's ASSERT cannot be used in a function that returns a value.
    std::unique_ptr<BudgetScreen> openTop(const QString &lang = QStringLiteral("hu")) {
        auto screen = std::make_unique<BudgetScreen>();
        screen->setLocale(QLocale(lang));
        screen->resize(1000, 700);
        screen->show();
        screen->selectTab(4);
        EXPECT_TRUE(spinUntil([&] { return screen->drafts().contains("top"); }));
        // The tab has loaded and the writes its opening started have landed, the documents of
        // the first tab shown among them (their listing may rename the main one): the tests'
        // logs of requests see only what the test itself does.
        EXPECT_TRUE(spinUntil([&] {
            // The cast gives null while another view is current, so the wait goes on until the
            // topsheet itself is shown and has loaded.
            auto *tab = qobject_cast<BudgetTopsheetTab *>(screen->currentView());
            return tab && !tab->isLoading() && !screen->isBusy() && !screen->isLoadingDocs() &&
                   BudgetWrites::instance().isIdle();
        }));
        return screen;
    }
    // Inserts one version and returns its id. The argument sent fills two columns: null means not
    // sent, a number means sent as that version. A closing time is set for the status "closed" and
    // stays null for the parked ones.
    qint64 row(const QString &status, const QString &nev, int major = 0, const QVariant &suffix = {},
               const QString &module = QStringLiteral("top"), const QVariant &sent = {},
               const QString &snapshot = QStringLiteral("{}")) {
        return sqlId("insert into public.budget_versions (project_id, team_id, module, status, nev, "
                     "version_major, version_suffix, kikuldve, kikuldott_verzio, snapshot, closed_at) "
                     "values ($1, $2, $3, $4, $5, $6::int, $7, $8::int is not null, $8::int, $9::jsonb, "
                     "case when $4 = 'closed' then '2026-03-07T08:05:00Z' end) returning id",
                     {project, team, module, status, nev, major, suffix, sent, snapshot});
    }
    // Returns null when the dialog does not appear in time, so callers check the result before
    // using it.
    static QDialog *waitDialog(const QString &name) {
        QDialog *d = nullptr;
        spinUntil([&] { return (d = openDialog(name)) != nullptr; });
        return d;
    }
    // Sends a real mouse click, since the entries are looked up as plain widgets that have no
    // click() to call. The failed ASSERT leaves just this helper, not the calling test.
    static void tap(QWidget *w) {
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(5, 5));
    }
    // Waits for a visible message with exactly this text; hidden labels are passed over.
    static bool snack(BudgetScreen &s, const QString &text) {
        return spinUntil([&] {
            for (QLabel *l : s.findChildren<QLabel *>("snackText"))
                if (l->isVisible() && l->text() == text) return true;
            return false;
        });
    }
};

}  // namespace

TEST_F(BudgetChooserUi, TheChooserListsWhatCanBeEdited) {
    auto screen = openTop();
    // Inserted as 2, 5, 3, so the order checked below cannot come from the order of insertion.
    const qint64 v2 = row("closed", "V2", 2, {}, "top", 1);
    const qint64 all = row("closed", "V5", 5, {}, "all");
    const qint64 v3 = row("closed", "V3", 3, "a");
    sqlValue("update public.budget_versions set note = 'hosszú jegyzet a ZRB-nak' where id = $1", {v3});
    const qint64 p1 = row("parked", "Munkapéldány 03.01. 10:00");
    const qint64 o1 = row("parked_old", "Munkapéldány 02.01. 10:00");

    // The task cannot finish yet: it waits for the choice made in the dialog.
    auto task = screen->pickVersion("top");
    QDialog *d = waitDialog("pickVersionDialog");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), "Topsheet — melyik verziót szerkeszted?");
    EXPECT_TRUE(d->findChild<QLabel *>("pickActiveText")->text().endsWith(" — " + kestrova::tr("aktív fül")));
    // Closed versions highest major first, the whole-budget one marked, the sent one badged.
    QStringList titles;
    for (QLabel *t : d->findChildren<QLabel *>("pickClosedTitle")) titles << t->text();
    EXPECT_EQ(titles, (QStringList{"V5 (régi, teljes mentés)", "V3a", "V2"}));
    auto *sent = d->findChild<QWidget *>(QStringLiteral("pickClosed_%1").arg(v2));
    EXPECT_EQ(sent->findChild<QLabel *>("sentBadgeText")->text(), "kiküldve V1");
    // The line's tooltip begins with the day of closed_at, followed by the note.
    EXPECT_TRUE(d->findChild<QWidget *>(QStringLiteral("pickClosed_%1").arg(v3))
                    ->findChild<QLabel *>("pickClosedLine")->toolTip()
                    .startsWith("2026.03.07. — hosszú"));
    // A copy with status "parked" can be deleted here, one with "parked_old" has no delete button.
    EXPECT_NE(d->findChild<QWidget *>(QStringLiteral("pickShelf_%1").arg(p1))->findChild<QToolButton *>("pickShelfDelete"), nullptr);
    EXPECT_EQ(d->findChild<QWidget *>(QStringLiteral("pickShelf_%1").arg(o1))->findChild<QToolButton *>("pickShelfDelete"), nullptr);
    Q_UNUSED(all);

    // The active tab only closes the chooser.
    recce_test::RequestLog log(*app);
    const int gen = screen->tabGen();
    tap(d->findChild<QWidget *>("pickActive"));
    runTask(std::move(task));
    // An unchanged number means that the tabs were not built again.
    EXPECT_EQ(screen->tabGen(), gen);
    EXPECT_EQ(log.lines, QStringList());

    // Deleting a parked copy asks, deletes, and opens the chooser again.
    task = screen->pickVersion("top");
    d = waitDialog("pickVersionDialog");
    ASSERT_NE(d, nullptr);
    d->findChild<QWidget *>(QStringLiteral("pickShelf_%1").arg(p1))->findChild<QToolButton *>("pickShelfDelete")->click();
    QDialog *ask = waitDialog("deleteParkedDialog");
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(ask->windowTitle(), kestrova::tr("Munkapéldány törlése?"));
    ask->findChild<QPushButton *>("deleteParkedConfirm")->click();
    QDialog *again = nullptr;
    // The first chooser may still be found for a moment, so the wait asks for one that no longer
    // lists the deleted copy.
    ASSERT_TRUE(spinUntil([&] {
        again = openDialog("pickVersionDialog");
        return again && !again->findChild<QWidget *>(QStringLiteral("pickShelf_%1").arg(p1));
    }));
    EXPECT_EQ(count("budget_versions", "id = $1", {p1}), 0);
    // Closes the reopened chooser; the task would otherwise keep waiting for a choice.
    again->reject();
    runTask(std::move(task));

    // A chosen closed version opens as a copy.
    task = screen->pickVersion("top");
    d = waitDialog("pickVersionDialog");
    tap(d->findChild<QWidget *>(QStringLiteral("pickClosed_%1").arg(v3)));
    runTask(std::move(task));
    EXPECT_TRUE(snack(*screen, "V3a " + kestrova::tr("másolata új fülön nyílt meg — a többi füled változatlan.")));
    // The copy has become the active draft, and its name is built from the version's name with its
    // suffix.
    EXPECT_EQ(column("budget_versions", *aktivTopDraft().value(), "nev"), "V3a másolat");
}

TEST_F(BudgetChooserUi, LoadingAParkedCopyParksTheWorkFirst) {
    auto screen = openTop();
    const qint64 doc = *aktivTopDraft().value();
    // A recognisable row in the current work: it must vanish from the draft and turn up in the
    // snapshot that parking makes.
    sqlValue("insert into public.budget_extras (project_id, draft_id, megnevezes, osszeg) values ($1, $2, 'Mostani', 1)",
             {project, doc});
    const qint64 older = row("parked", "Munkapéldány 01.01. 10:00", 0, {}, "top", {},
                             R"({"budget_extras": [{"megnevezes": "Régi", "osszeg": 5}]})");
    const qint64 chosen = row("parked", "Munkapéldány 02.01. 10:00", 0, {}, "top", {},
                              R"({"budget_extras": [{"megnevezes": "Betöltött", "osszeg": 7}]})");

    // Two other copies: no warning box.
    recce_test::RequestLog log(*app);
    const int gen = screen->tabGen();
    // The version is built from id, name and status, with no snapshot in it, so the loaded content
    // has to come from the backend by id.
    auto task = screen->loadVersion(BudgetVersionService::versionFromRow(
                                        QJsonObject{{"id", chosen}, {"nev", "Munkapéldány 02.01. 10:00"},
                                                    {"status", "parked"}}),
                                    "top");
    QDialog *d = waitDialog("loadParkedDialog");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->findChild<QWidget *>("archiveBox"), nullptr);
    d->findChild<QPushButton *>("loadParkedConfirm")->click();
    runTask(std::move(task));
    EXPECT_TRUE(snack(*screen, "Munkapéldány 02.01. 10:00 " +
                                   kestrova::tr("betöltve — a korábbi munkád munkapéldányként elmentve.")));
    // The views are built again exactly once.
    EXPECT_EQ(screen->tabGen(), gen + 1);
    EXPECT_FALSE(screen->isBusy());
    // Loading replaces the draft's rows: "Mostani" is gone and has not been mixed with the loaded
    // one.
    EXPECT_EQ(sqlValue("select string_agg(megnevezes, ',') from public.budget_extras where draft_id = $1", {doc}),
              "Betöltött");
    // The loaded copy leaves the shelf, since its content is now the work in hand.
    EXPECT_EQ(column("budget_versions", chosen, "status"), "parked_old");
    // The work in hand is the newest parked copy.
    const qint64 parkedNow = sqlId("select max(id) from public.budget_versions where project_id = $1 and "
                                   "status = 'parked'", {project});
    EXPECT_NE(sqlValue("select snapshot::text from public.budget_versions where id = $1", {parkedNow})
                  .indexOf("Mostani"), -1);
    // Park, then load, then archive, then the documents read again.
    QStringList writes;
    // Keeps the writes and leaves out the adopt_rows calls, so the order can be compared as one
    // line. Parking must come before loading, because loading overwrites the rows that parking
    // saves.
    for (const QString &line : log.lines)
        if ((line.startsWith("POST") || line.startsWith("PATCH")) && !line.contains("adopt_rows"))
            writes << line;
    EXPECT_EQ(writes.join(" | ").toStdString(), "POST /rest/v1/budget_versions | POST /rest/v1/rpc/load_budget_snapshot | "
                                                "PATCH /rest/v1/budget_versions");
    if (HasFailure()) std::cerr << "ALL: " << log.lines.join(" | ").toStdString() << "\n";
    // The last read of the versions comes after the archiving, so the screen works from the new
    // statuses.
    EXPECT_GT(log.lines.lastIndexOf("GET /rest/v1/budget_versions"), log.lines.indexOf("PATCH /rest/v1/budget_versions"));

    // An older copy is not archived again; with three other copies the third is listed.
    row("parked", "Munkapéldány 03.01. 10:00");
    // The three are the first older copy, the work parked by the load above, and the row just
    // added. Parking the current work again pushes out the last of this list, and the question
    // names that one.
    const QList<BudgetVersion> others = runTask(BudgetVersionService(*app).listParked("top"));
    ASSERT_EQ(others.size(), 3);
    // A separate log, so the PATCH of the first load is not counted again.
    recce_test::RequestLog second(*app);
    task = screen->loadVersion(BudgetVersionService::versionFromRow(
                                   QJsonObject{{"id", chosen}, {"nev", "Munkapéldány 02.01. 10:00"},
                                               {"status", "parked_old"}}),
                               "top");
    d = waitDialog("loadParkedDialog");
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->findChild<QWidget *>("archiveBox"), nullptr);
    QStringList lines;
    for (QLabel *l : d->findChildren<QLabel *>("archiveLine")) lines << l->text();
    EXPECT_EQ(lines, QStringList{"• " + others.at(2).nev});
    d->findChild<QPushButton *>("loadParkedConfirm")->click();
    runTask(std::move(task));
    // The park moved the oldest copy off the shelf; the loaded one was not touched again.
    EXPECT_EQ(second.count("PATCH /rest/v1/budget_versions"), 1);
    EXPECT_EQ(column("budget_versions", older, "status"), "parked_old");
    EXPECT_EQ(column("budget_versions", chosen, "status"), "parked_old");
}

TEST_F(BudgetChooserUi, ChooserPictures) {
    row("closed", "V2", 2, {}, "top", 1);
    row("closed", "V5", 5, {}, "all");
    const qint64 v3 = row("closed", "V3", 3, "a");
    sqlValue("update public.budget_versions set note = 'kiment a ZRB-nak emailben, a rendezői vágás után, "
             "második kör' where id = $1", {v3});
    // Four parked copies: with one being loaded, three others remain, which is the number that
    // brings up the warning box in the question.
    for (int i = 1; i <= 4; ++i) row("parked", QStringLiteral("Munkapéldány 0%1.01. 10:00").arg(i));
    row("parked_old", "Munkapéldány 12.01. 09:00");
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        for (const QString &lang : {QStringLiteral("hu"), QStringLiteral("en")}) {
            // The language is set before the screen is built, and the same value is passed on as
            // the widget's locale.
            kestrova::appLang().set(lang);
            auto screen = openTop(lang);
            const QString base = QStringLiteral("budget_chooser_%1_%2").arg(dark ? "dark" : "light", lang);
            auto task = screen->pickVersion("top");
            QDialog *d = waitDialog("pickVersionDialog");
            ASSERT_NE(d, nullptr);
            // Gives the dialog time to lay itself out and paint before the picture is taken.
            spin(std::chrono::milliseconds(50));
            testing_support::savePng(d, base);
            // Rejecting lets the task end without a choice, so the rows stay as they are for the
            // next theme and language.
            d->reject();
            runTask(std::move(task));
            const QList<BudgetVersion> parked = runTask(BudgetVersionService(*app).listParked("top"));
            auto load = screen->loadVersion(parked.first(), "top");
            QDialog *q = waitDialog("loadParkedDialog");
            ASSERT_NE(q, nullptr);
            spin(std::chrono::milliseconds(50));
            testing_support::savePng(q, base + "_load");
            q->reject();
            runTask(std::move(load));
        }
    }
    // The theme is shared by the process, so it is put back for the tests that follow.
    Kvo::apply(ThemeMode::Light);
}
