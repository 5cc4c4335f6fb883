// Budget documents on the budget screen: the active document chosen on loading, switching,
// making main, closing and deleting, the strip with its "+" menu, and pictures of the strip.
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <memory>

#include <gtest/gtest.h>

#include "budget_screen_fixture.h"
#include "core/app_paths.h"
#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "screens/budget/budget_screen.h"
#include "screens/budget/budget_topsheet_tab.h"
#include "services/budget/budget_doc_context.h"
#include "services/session/project_context.h"
#include "support/png.h"
#include "support/tcp_relay.h"

using namespace budget_screen_test;

namespace {

// Runs the budget screen against a local backend and checks that its drafts, the shared active and
// main draft values, the stored preference and the budget_versions rows agree. Most tests seed
// rows with doc() and only then call openTop(), because the active document is chosen while the
// screen loads. Actions that may ask the user return a task: the test starts it, answers the
// dialog and hands it to runTask(). Language, theme and preferences outlive a single screen, so
// tests that change them have to put them back or overwrite them.
class BudgetDocsUi : public BudgetScreenTest {
public:
    // Inserts the row with status 'draft' and returns the id the database gave it. Screens already
    // open are not told, so documents are made before the screen loads.
    qint64 doc(const QString &nev, const QVariant &fo, bool nyitva,
               const QString &module = QStringLiteral("top")) {
        return sqlId("insert into public.budget_versions (project_id, team_id, module, status, "
                     "nev, fo, nyitva) values ($1, $2, $3, 'draft', $4, $5::boolean, $6) returning id",
                     {project, team, module, nev, fo, nyitva});
    }
protected:
    void TearDown() override {
        // The language belongs to the whole process; the switching test sets Hungarian, which
        // would otherwise carry over into the next test.
        kestrova::appLang().set(QStringLiteral("en"));
        BudgetScreenTest::TearDown();
    }
    // The screen on the top sheet, its documents loaded.
    std::unique_ptr<BudgetScreen> openTop(int width = 1000) {
        auto screen = std::make_unique<BudgetScreen>();
        screen->setLocale(QLocale(QStringLiteral("en")));
        screen->resize(width, 700);
        screen->show();
        screen->selectTab(4);
        // Two waits are needed: the draft of the module is known first, while the view may still
        // be reading its rows. They are EXPECTs because ASSERT cannot be used in a function that
        // returns a value, so a timed-out wait still returns the screen.
        EXPECT_TRUE(spinUntil([&] { return screen->drafts().contains("top"); }));
        EXPECT_TRUE(spinUntil([&] {
            // The view is looked up again on each pass, and a null cast counts as not ready, so a
            // view replaced during loading is never held by an old pointer.
            auto *tab = qobject_cast<BudgetTopsheetTab *>(screen->currentView());
            return tab && !tab->isLoading();
        }));
        return screen;
    }
    // Returns nullopt when nothing is stored under the key, which keeps a missing preference apart
    // from a stored 0.
    static std::optional<qint64> storedDoc(const QString &module) {
        const QVariant v = AppPaths::settings()->value(BudgetScreen::docPrefKey(module));
        if (!v.isValid()) return std::nullopt;
        return v.toLongLong();
    }
    // Whether a snack bar with the text shows (an older bar may still be on its way out).
    static bool snack(BudgetScreen &s, const QString &text) {
        // Compares the whole text of visible bars and returns on the first match; false comes only
        // after the wait has run out.
        return spinUntil([&] {
            for (QLabel *l : s.findChildren<QLabel *>("snackText"))
                if (l->isVisible() && l->text() == text) return true;
            return false;
        });
    }
};

}  // namespace

TEST_F(BudgetDocsUi, TheActiveDocumentChosenOnLoading) {
    struct Case {
        const char *name;
        // The ids are known only after the rows exist, so a case names its documents by index and
        // the loop turns the indexes into ids.
        std::function<void(BudgetDocsUi &, QList<qint64> &)> make;  // ids: main first
        int savedIndex;   // index into ids of the stored preference, -1 for none
        int activeIndex;  // index into ids of the expected active document
    };
    const Case cases[] = {
        {"saved open", [](BudgetDocsUi &t, QList<qint64> &ids) {
             // A braced list is evaluated from left to right, so the main document is inserted
             // first and gets index 0. Here the stored choice, index 1, wins over the main
             // document.
             ids = {t.doc("Fő", true, true), t.doc("Más", false, true)};
         }, 1, 1},
        {"saved closed, main open", [](BudgetDocsUi &t, QList<qint64> &ids) {
             // The stored document is closed, so the choice falls back from index 1 to the main
             // document at index 0.
             ids = {t.doc("Fő", true, true), t.doc("Más", false, false)};
         }, 1, 0},
        {"main closed, another open", [](BudgetDocsUi &t, QList<qint64> &ids) {
             // Nothing is stored and the main document is closed: an open document is preferred to
             // a closed main one.
             ids = {t.doc("Fő", true, false), t.doc("Más", false, true)};
         }, -1, 1},
        {"all closed", [](BudgetDocsUi &t, QList<qint64> &ids) {
             // With no open document left, the main one becomes active although it is closed.
             ids = {t.doc("Fő", true, false), t.doc("Más", false, false)};
         }, -1, 0},
        {"none main: the first made main", [](BudgetDocsUi &t, QList<qint64> &ids) {
             // Both rows start with fo false; the load must mark the first as main in the database
             // too, which the check of its "fo" column below confirms.
             ids = {t.doc("Első", false, true), t.doc("Második", false, true)};
         }, -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one project, so rows left by the former case would take part in the next
        // choice.
        sqlValue("delete from public.budget_versions where project_id = $1", {project});
        clearDrafts();
        QList<qint64> ids;
        c.make(*this, ids);
        // The else branch matters as much: storing an empty QVariant removes the id left by an
        // earlier case, which would otherwise name a deleted document.
        if (c.savedIndex >= 0)
            AppPaths::saveSetting(BudgetScreen::docPrefKey("top"), QVariant::fromValue(ids.at(c.savedIndex)));
        else
            AppPaths::saveSetting(BudgetScreen::docPrefKey("top"), QVariant());
        auto screen = openTop();
        EXPECT_EQ(aktivTopDraft().value(), ids.at(c.activeIndex));
        EXPECT_EQ(foTopDraft().value(), ids.at(0));
        EXPECT_EQ(screen->drafts().value("top").id, ids.at(c.activeIndex));
        EXPECT_EQ(column("budget_versions", ids.at(0), "fo"), "true");
        // Choosing a document on loading is not a switch, so the view generation is still 0;
        // valtDoc() raises it by one each time.
        EXPECT_EQ(screen->tabGen(), 0);
    }
}

TEST_F(BudgetDocsUi, AModuleWithoutDocumentsGetsOneMainDocumentThatAdoptsItsRows) {
    // The row is inserted without a draft_id and before any document exists, so the load has to
    // create a document and then attach the row to it.
    sqlValue("insert into public.budget_extras (project_id, megnevezes, osszeg) values ($1, "
             "'Régi extra', 700)",
             {project});
    auto screen = openTop();
    const QString main = sqlValue("select id from public.budget_versions where project_id = $1 "
                                  "and module = 'top' and status = 'draft' and fo",
                                  {project});
    // An empty string means that no main draft was made; the id is needed by the checks that
    // follow, so the test stops here.
    ASSERT_FALSE(main.isEmpty());
    EXPECT_EQ(column("budget_versions", main.toLongLong(), "nev"), "V1");
    EXPECT_EQ(count("budget_extras", "project_id = $1 and draft_id = $2", {project, main}), 1);
    auto *tab = qobject_cast<BudgetTopsheetTab *>(screen->currentView());
    ASSERT_NE(tab, nullptr);
    // The 700 of the adopted row reaches the total, so the view reads its rows through the new
    // document and not only the database link is right.
    EXPECT_EQ(tab->grandTotal(), 700);
    auto *chip = screen->findChild<QToolButton *>("draftChip");
    EXPECT_TRUE(chip->isVisible());
    EXPECT_TRUE(chip->text().startsWith("Topsheet · V1"));
}

// The shell builds a new screen when the project changes; a load of the old screen still
// waiting for its documents list must not make a main document in the project now open.
TEST_F(BudgetDocsUi, ALoadLeftByAProjectChangeWritesNothingIntoTheNewProject) {
    using testing_support::TcpRelay;
    TcpRelay relay(LocalBackend::shared().port());
    // The program's client talks to the relay's address, which lets the test count its requests
    // and hold one of them back.
    signInProgramClient(relay.url());
    const QString other = LocalBackend::shared().createProject(team, QStringLiteral("Ősz"));
    int posts = 0;
    // startsWith() gives a bool that adds 1 for a matching request and 0 for others, so attempts
    // are counted even if the backend refuses them.
    relay.onRequest = [&](const QByteArray &bytes) { posts += bytes.startsWith("POST /rest/v1/budget_versions"); };
    // The screen's first tab is its only documents load: held at its first request, so it can
    // go no further before the project changes (a second tab's load would run on meanwhile and,
    // finding no document, rightly make one in the project still open).
    relay.holdNext(TcpRelay::startsWith("GET /rest/v1/budget_versions"));
    // The hold is set before the screen exists; otherwise the first request could pass before it
    // took effect.
    auto screen = std::make_unique<BudgetScreen>();
    screen->show();
    ASSERT_TRUE(spinUntil([&] { return relay.holding(); }));
    // The order makes the race: the project changes while the list is still awaited, the screen is
    // destroyed, and only then is the answer let through.
    currentProject().set(projectValue(other));
    screen.reset();
    relay.release();
    // Without waiting for the answer, the zero counts below would also hold simply because nothing
    // had arrived yet.
    ASSERT_TRUE(spinUntil([&] { return relay.answeredCount("GET /rest/v1/budget_versions") > 0; }));
    // A write would follow the list's answer at once; give it the time a loaded machine needs.
    EXPECT_FALSE(spinUntil([&] { return count("budget_versions", "project_id = $1", {other}) > 0; },
                           std::chrono::seconds(3)));
    EXPECT_EQ(posts, 0);
    // The old project gets no document either: the abandoned load stops instead of finishing its
    // work there.
    EXPECT_EQ(count("budget_versions", "project_id = $1", {project}), 0);
}

TEST_F(BudgetDocsUi, SwitchingMakingMainClosingAndDeleting) {
    kestrova::appLang().set(QStringLiteral("hu"));
    const qint64 main = doc("Fő", true, true);
    const qint64 second = doc("Második", false, true);
    const qint64 third = doc("Harmadik", false, true);
    // One row each for the second and third documents; the second's row is used at the end to show
    // that deleting another document leaves it alone.
    sqlValue("insert into public.budget_extras (project_id, draft_id, megnevezes) values ($1, $2, "
             "'x'), ($1, $3, 'y')",
             {project, second, third});
    auto screen = openTop();
    EXPECT_EQ(screen->drafts().value("top").id, main);

    // A switch has three effects, checked in turn: the shared active draft, the stored preference
    // and a rebuilt view.
    screen->valtDoc("top", second);
    EXPECT_EQ(aktivTopDraft().value(), second);
    EXPECT_EQ(storedDoc("top"), second);
    EXPECT_EQ(screen->tabGen(), 1);
    screen->valtDoc("top", second);  // the active tab again rebuilds the view
    EXPECT_EQ(screen->tabGen(), 2);

    // The main document refuses closing and deleting.
    BudgetDoc mainDoc = screen->docsOf("top").first();
    runTask(screen->docMuvelet("top", mainDoc, "close"));
    EXPECT_TRUE(snack(*screen, kestrova::tr("A fő budget nem zárható be — előbb csillagozz át egy másik fület.")));
    // Nobody answers a dialog here, so the refusal has to come before any question is asked, or
    // the task would not finish.
    runTask(screen->docMuvelet("top", mainDoc, "delete"));
    EXPECT_TRUE(snack(*screen, kestrova::tr("A fő budget nem törölhető — előbb csillagozz át egy másik fület.")));
    EXPECT_EQ(column("budget_versions", main, "nyitva"), "true");

    // Closing the active document makes the main one active and stores it.
    BudgetDoc secondDoc = screen->docsOf("top").at(1);
    // Documents are picked by position in docsOf(); the id is asserted first so that a changed
    // order cannot make the test act on another document.
    ASSERT_EQ(secondDoc.id, second);
    runTask(screen->docMuvelet("top", secondDoc, "close"));
    EXPECT_EQ(column("budget_versions", second, "nyitva"), "false");
    EXPECT_EQ(aktivTopDraft().value(), main);
    EXPECT_EQ(storedDoc("top"), main);

    // Making a document main rebuilds the views and says so.
    const int gen = screen->tabGen();
    // The closed second document stays in the list, which is why the third is still at index 2.
    BudgetDoc thirdDoc = screen->docsOf("top").at(2);
    ASSERT_EQ(thirdDoc.id, third);
    runTask(screen->docMuvelet("top", thirdDoc, "fo"));
    EXPECT_EQ(screen->tabGen(), gen + 1);
    EXPECT_EQ(foTopDraft().value(), third);
    EXPECT_TRUE(snack(*screen, QStringLiteral("„Harmadik\" ") +
                                   kestrova::tr("a fő budget — a Topsheet és a Petty ebből számol.")));

    // Deleting asks, then removes the document with its rows; the active one goes to the main.
    screen->valtDoc("top", main);
    // Until now the former main document was first in the list; after the change of main it is
    // expected at index 1. It must no longer be main, or the delete would be refused as above.
    const BudgetDoc oldMain = screen->docsOf("top").at(1);
    ASSERT_EQ(oldMain.id, main);
    ASSERT_FALSE(oldMain.fo);
    // The task is kept, not run to its end, because it stops at the confirmation and goes on only
    // after the click.
    auto task = screen->docMuvelet("top", oldMain, "delete");
    QDialog *confirm = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (confirm = openDialog("deleteDocDialog")) != nullptr; }));
    confirm->findChild<QPushButton *>("deleteConfirm")->click();
    runTask(std::move(task));
    EXPECT_EQ(count("budget_versions", "id = $1", {main}), 0);
    // The fallback goes to the new main document, the third, and not to the one that was main when
    // the screen loaded.
    EXPECT_EQ(aktivTopDraft().value(), third);
    EXPECT_EQ(count("budget_extras", "draft_id = $1", {second}), 1);
}

TEST_F(BudgetDocsUi, TheStripAndItsPlusMenu) {
    const qint64 main = doc("Fő budget", true, true);
    const qint64 open = doc("Nyitott", false, true);
    const qint64 closed = doc("Bezárt", false, false);
    auto screen = openTop();
    auto *strip = screen->findChild<QWidget *>("viewerTabStrip");
    ASSERT_NE(strip, nullptr);
    EXPECT_TRUE(strip->isVisible());
    EXPECT_NE(strip->findChild<QWidget *>(QStringLiteral("docTab_%1").arg(main)), nullptr);
    EXPECT_NE(strip->findChild<QWidget *>(QStringLiteral("docTab_%1").arg(open)), nullptr);
    // Closed documents have no tab; they can be reached only through the "+" menu, as its reopen
    // entry shows.
    EXPECT_EQ(strip->findChild<QWidget *>(QStringLiteral("docTab_%1").arg(closed)), nullptr);

    strip->findChild<QToolButton *>("newDocButton")->click();
    QMenu *menu = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (menu = screen->findChild<QMenu *>("newDocMenu")) != nullptr; }));
    QStringList values;
    // Separators are skipped; the other actions carry their command as data, and a reopen command
    // ends with the id of the document, so the closed document gives one entry.
    for (QAction *a : menu->actions())
        if (!a->isSeparator()) values << a->data().toString();
    EXPECT_EQ(values, (QStringList{"empty", "version", QStringLiteral("reopen:%1").arg(closed)}));
    menu->close();

    // The command goes straight to stripChoice(), the same text the menu action carries. Reopening
    // also makes the document active.
    runTask(screen->stripChoice("top", QStringLiteral("reopen:%1").arg(closed)));
    EXPECT_EQ(column("budget_versions", closed, "nyitva"), "true");
    EXPECT_EQ(aktivTopDraft().value(), closed);
    // The strip is looked up again, since the earlier pointer may belong to tabs that were rebuilt
    // when the document changed.
    strip = screen->findChild<QWidget *>("viewerTabStrip");
    EXPECT_NE(strip->findChild<QWidget *>(QStringLiteral("docTab_%1").arg(closed)), nullptr);

    const std::optional<qint64> made = runTask(screen->ujDoc("top"));
    ASSERT_TRUE(made);
    EXPECT_EQ(aktivTopDraft().value(), made);
    // Three seeded documents and the new one make four; the list counts documents whether they are
    // open or not.
    EXPECT_EQ(screen->docsOf("top").size(), 4);
    EXPECT_FALSE(screen->isBusy());
}

TEST_F(BudgetDocsUi, ANewThemeRepaintsTheDocumentTabs) {
    const qint64 main = doc("V1", true, true);
    const qint64 other = doc("Alternatíva", false, true);
    const auto styles = [&](BudgetScreen &screen) {
        auto *strip = screen.findChild<QWidget *>("viewerTabStrip");
        QStringList out;
        for (const qint64 id : {main, other}) {
            // The strip's former tabs are hidden until their deletion comes round.
            QString style = QStringLiteral("missing");
            for (QWidget *tab : strip->findChildren<QWidget *>(QStringLiteral("docTab_%1").arg(id)))
                if (!tab->isHidden()) style = tab->styleSheet();
            out << style;
        }
        return out;
    };
    // The colours are applied before the preference is set, so a repaint set off by the preference
    // finds the new ones.
    Kvo::apply(ThemeMode::Light);
    themeModePref().set(ThemeMode::Light);
    auto switched = openTop(1000);
    const QStringList light = styles(*switched);
    Kvo::apply(ThemeMode::Dark);
    themeModePref().set(ThemeMode::Dark);
    QCoreApplication::processEvents();
    // A screen built after the change serves as the reference for the one that was already open.
    auto fresh = openTop(1000);
    // Guards the next check: if light and dark styles were equal, an unrepainted screen would pass
    // it too.
    EXPECT_NE(styles(*fresh), light);
    // The lists are joined into plain strings so that a failure prints readable style sheets.
    EXPECT_EQ(styles(*switched).join(" | ").toStdString(), styles(*fresh).join(" | ").toStdString());
    themeModePref().set(ThemeMode::Light);
    Kvo::apply(ThemeMode::Light);
}

TEST_F(BudgetDocsUi, StripPictures) {
    const qint64 main = doc("V1", true, true);
    doc("Alternatíva", false, true);
    doc("Ügyfélnek", false, true);
    Q_UNUSED(main);
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        // Each theme gets its own screen, built after the theme is applied. The test checks only
        // that the two menus open; the pictures are for looking at.
        auto screen = openTop(1000);
        const QString base = QStringLiteral("budget_docs_%1").arg(dark ? "dark" : "light");
        testing_support::savePng(screen.get(), base + "_strip");
        auto *strip = screen->findChild<QWidget *>("viewerTabStrip");
        strip->findChild<QToolButton *>("docMenuButton")->click();
        QMenu *menu = nullptr;
        ASSERT_TRUE(spinUntil([&] { return (menu = screen->findChild<QMenu *>("docMenu")) != nullptr; }));
        testing_support::savePng(menu, base + "_tab_menu");
        menu->close();
        strip->findChild<QToolButton *>("newDocButton")->click();
        // The same pointer is reused: the condition overwrites it with the result of each lookup,
        // so it no longer refers to the closed tab menu.
        ASSERT_TRUE(spinUntil([&] { return (menu = screen->findChild<QMenu *>("newDocMenu")) != nullptr; }));
        testing_support::savePng(menu, base + "_plus_menu");
        menu->close();
    }
    Kvo::apply(ThemeMode::Light);
}
