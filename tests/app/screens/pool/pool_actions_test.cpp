// The pool's card actions, bulk operations and merge against the local backend, with their
// dialogs driven as a user would: rename, folder, duplicate and delete from a card's menu; the
// bulk delete's preview, undo and redo (also after a team switch); the merge's choice of the
// survivor; and pictures of the dialogs.
#include <QApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <memory>

#include <gtest/gtest.h>

#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "platform/backend/backend_client.h"
#include "platform/backend/backend_fixture.h"
#include "screens/pool/location_pool_screen.h"
#include "services/files/local_image_store.h"
#include "services/files/upload_queue.h"
#include "services/frame/undo_service.h"
#include "services/offline/local_data_cache.h"
#include "services/offline/sync_queue.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"
#include "support/dialog_answers.h"
#include "support/local_backend.h"
#include "support/screen_signin_fixture.h"
#include "support/png.h"
#include "support/task_runner.h"
#include "theme/theme.h"

using backend_test::makeUser;
using backend_test::TestUser;
using testing_support::LocalBackend;
using testing_support::runTask;
using testing_support::spinUntil;
using testing_support::Running;
using testing_support::dialogNamed;
using testing_support::click;

namespace {

// The tests here share one backend instance, so anything a test creates outside its own team's
// rows, such as a trigger or a function, has to be dropped again by that test.
LocalBackend &lb() { return LocalBackend::shared(); }

// Gives a test a signed-in user with a team and a pool screen inside a shown window. Rows are
// written straight to the database with add() or sql(), past the screen, so a test has to load
// them with reload() or toltes() before loaded() can find them. The action then runs through the
// screen, and its effect is read back from the database rather than from what the screen shows.
class PoolActions : public ::testing::Test {
protected:
    // The order matters: the backend has to run before makeUser(), and the user has to be signed
    // in before the screen is built. The look is set to Hungarian because the tests compare dialog
    // and snack bar texts word for word.
    void SetUp() override {
        screen_signin::lightLook(QStringLiteral("hu"));
        lb().start();
        user = makeUser(QStringLiteral("actions"));
        screen_signin::signInApp(user);
        // The preference outlives a single test. One that turned it off would let the next test
        // delete without the dialog it waits for, so it is set both here and in TearDown().
        confirmDelete().set(true);
        window.resize(1100, 700);
        // The window is the parent and so owns the screen. No layout sits between them, which is
        // why the size is passed on by hand.
        screen = new LocationPoolScreen(&window);
        screen->resize(window.size());
        // Shown after the screen is added: Qt shows existing children together with their parent,
        // while a child added to a visible window would need its own show().
        window.show();
    }
    // Undoes what a test may have changed for the whole application. The backend is started again
    // in case the test ended with it stopped, and the current team is cleared because a test may
    // have switched it.
    void TearDown() override {
        lb().start();
        confirmDelete().set(true);
        currentTeam().set(std::nullopt);
        // Lets the cache finish this test's work before the next test begins.
        LocalDataCache::instance().waitForIdle();
    }

    // Returns one value as text, so counts and ids are compared with strings such as "1". Tests
    // that check several columns at once join them into one value in the statement.
    QString sql(const QString &statement, const QList<QVariant> &params = {}) {
        return lb().sqlValue(statement, params);
    }
    // Adds a location to the user's team and returns its id. The extra columns and values are
    // pasted into the statement as SQL, so text needs its own quotes: "leiras" with "'Vízimalom'"
    // gives (team_id, nev, leiras) values ($1, $2, 'Vízimalom'). Both lists must have the same
    // length. A result that is not a number comes back as 0.
    qint64 add(const QString &nev, const QString &extra = {}, const QString &values = {}) {
        const QString cols = extra.isEmpty() ? QString() : QStringLiteral(", ") + extra;
        const QString vals = values.isEmpty() ? QString() : QStringLiteral(", ") + values;
        return sql(QStringLiteral("insert into public.locations (team_id, nev%1) values ($1, $2%2) "
                                  "returning id")
                       .arg(cols, vals),
                   {user.team, nev})
            .toLongLong();
    }
    // Starts a load and waits until the list has exactly this many rows and jovoState() has also
    // reached Done. The count covers the whole list, not just the rows added last. A failed ASSERT
    // here returns from this helper alone; the calling test runs on.
    void reload(int count) {
        screen->toltes();
        ASSERT_TRUE(spinUntil([&] {
            return screen->loadedRows() && screen->loadedRows()->size() == count &&
                   screen->jovoState().state == LocationPoolScreen::Jovo::State::Done;
        }));
    }
    // Returns a copy of the row as the screen holds it now, or a default Location if it is not
    // there. That is why tests wait for loaded(id).id == id before they use a row they have just
    // added.
    Location loaded(qint64 id) {
        // value_or() yields a list of its own that lives as long as the loop, and turns "not
        // loaded yet" into an empty list.
        for (const Location &l : screen->loadedRows().value_or(QList<Location>{}))
            if (l.id == id) return l;
        return {};
    }
    // The newest snack bar's text.
    QString snack() {
        // Earlier bars may still be in the window, so the last label found is taken. Without any
        // bar the result is an empty string.
        const auto labels = window.findChildren<QLabel *>(QStringLiteral("snackText"));
        return labels.isEmpty() ? QString() : labels.last()->text();
    }

    TestUser user;
    QWidget window;
    // Owned by the window, not by the fixture. A test that deletes it early must set it to null;
    // Qt then takes it off the window's children, so it is not deleted twice.
    LocationPoolScreen *screen = nullptr;
};

}  // namespace

TEST_F(PoolActions, CardMenuRenameFolderDuplicateAndDelete) {
    const qint64 plain = add(QStringLiteral("Gyár"));
    // This one has a kodnev besides its nev, so the rename below can show which of the two columns
    // is written.
    const qint64 coded = add(QStringLiteral("Valódi név"), "kodnev", "'KÓD-1'");
    const QString folder = sql("insert into public.folders (team_id, nev, tipus) values ($1, "
                               "'Külső', 'sajat') returning id",
                               {user.team});
    // Filed before the load, so that there is a folder to take it out of later.
    sql("update public.locations set folder_id = $1 where id = $2", {folder, plain});
    reload(2);
    // The folders are read beside the locations and may come after them.
    ASSERT_TRUE(spinUntil([&] { return screen->folderRows().size() == 1; }));

    // Same, empty and blank names write nothing.
    for (const QString typed : {QStringLiteral("Gyár"), QString(), QStringLiteral("   ")}) {
        // The action is a coroutine that waits at its dialog. Running keeps it going while the
        // test finds and answers the dialog, and finish() sees it through to its end. Actions that
        // ask nothing go through runTask() instead.
        Running run(screen->kartyaAkcio(loaded(plain), QStringLiteral("ren")));
        QDialog *d = dialogNamed(*screen, "renameDialog");
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->findChild<QLineEdit *>(QStringLiteral("nameField"))->text(), "Gyár");
        d->findChild<QLineEdit *>(QStringLiteral("nameField"))->setText(typed);
        click(d, "renameButton");
        run.finish();
    }
    EXPECT_EQ(sql("select nev from public.locations where id = $1", {plain}), "Gyár");
    {
        Running run(screen->kartyaAkcio(loaded(coded), QStringLiteral("ren")));
        QDialog *d = dialogNamed(*screen, "renameDialog");
        // The spaces around the name must be gone in the database, and the new name must land in
        // kodnev while nev stays as it was.
        d->findChild<QLineEdit *>(QStringLiteral("nameField"))->setText(" KÓD-2 ");
        click(d, "renameButton");
        run.finish();
    }
    EXPECT_EQ(sql("select kodnev || '|' || nev from public.locations where id = $1", {coded}),
              "KÓD-2|Valódi név");

    // The first entry of the flat folder list unfiles.
    {
        Running run(screen->kartyaAkcio(loaded(plain), QStringLiteral("folder")));
        QDialog *d = dialogNamed(*screen, "folderDialog");
        ASSERT_NE(d, nullptr);
        auto *list = d->findChild<QListWidget *>(QStringLiteral("folderList"));
        // Two entries for one folder: the "no folder" entry comes first, then the folder itself.
        ASSERT_EQ(list->count(), 2);
        EXPECT_EQ(list->item(0)->text(), QStringLiteral("— Nincs mappa —"));
        EXPECT_EQ(list->item(1)->text(), QStringLiteral("Külső"));
        // Emitting the signal stands for the mouse click. Choosing an entry completes the dialog;
        // no further button is pressed.
        emit list->itemClicked(list->item(0));
        run.finish();
    }
    // coalesce turns a null folder into the word 'null', so that an unfiled location is told apart
    // from an empty result.
    EXPECT_EQ(sql("select coalesce(folder_id::text, 'null') from public.locations where id = $1",
                  {plain}),
              "null");

    // Duplicating asks nothing, so runTask() is enough. The copy gets the name with " (másolat)"
    // after it.
    runTask(screen->kartyaAkcio(loaded(plain), QStringLiteral("dup")));
    EXPECT_EQ(sql("select count(*) from public.locations where nev = 'Gyár (másolat)' and "
                  "team_id = $1",
                  {user.team}),
              "1");

    // With the confirmation turned off the menu deletes at once.
    confirmDelete().set(false);
    runTask(screen->kartyaAkcio(loaded(plain), QStringLiteral("del")));
    EXPECT_EQ(sql("select count(*) from public.locations where id = $1", {plain}), "0");

    // ... while the bulk delete still asks; and a refused delete says why.
    const qint64 kept = add(QStringLiteral("Raktár"));
    screen->toltes();
    ASSERT_TRUE(spinUntil([&] { return loaded(kept).id == kept; }));
    screen->setSelected({kept});
    {
        // The confirmation is still off here, yet the dialog must come: the preference holds for
        // the card's menu and not for the bulk delete.
        Running run(screen->bulkDelete());
        QDialog *d = dialogNamed(*screen, "deleteDialog");
        ASSERT_NE(d, nullptr);
        click(d, "cancelButton");
        run.finish();
    }
    EXPECT_EQ(sql("select count(*) from public.locations where id = $1", {kept}), "1");
    lb().sql(QStringLiteral("create function public.actions_refuse() returns trigger language "
                            "plpgsql as $$ begin raise exception 'a zárolt helyszín marad'; end $$"));
    // An exception raised before the delete aborts the statement, so the row stays and the message
    // travels back to the screen.
    lb().sql(QStringLiteral("create trigger actions_refuse before delete on public.locations for "
                            "each row execute function public.actions_refuse()"));
    runTask(screen->kartyaAkcio(loaded(kept), QStringLiteral("del")));
    // The trigger goes before its function, because PostgreSQL refuses to drop a function that a
    // trigger still uses. Both go before the checks, as they would block deletes in later tests
    // too.
    lb().sql(QStringLiteral("drop trigger actions_refuse on public.locations"));
    lb().sql(QStringLiteral("drop function public.actions_refuse()"));
    EXPECT_EQ(sql("select count(*) from public.locations where id = $1", {kept}), "1");
    // The text has two parts: the screen's own prefix and the reason that came from the database.
    EXPECT_TRUE(snack().startsWith("Törlés hiba: ")) << snack().toStdString();
    EXPECT_TRUE(snack().contains("a zárolt helyszín marad")) << snack().toStdString();
}

TEST_F(PoolActions, BulkDeletePreviewUndoRedoAndTeamSwitch) {
    QList<qint64> ids;
    // The number is padded to two digits, so the names run from "Hely 01" to "Hely 10" and ids[0]
    // belongs to "Hely 01".
    for (int i = 1; i <= 10; ++i) ids << add(QStringLiteral("Hely %1").arg(i, 2, 10, QChar('0')));
    const QString recce =
        sql("insert into public.recces (team_id) values ($1) returning id", {user.team});
    // Five of the ten locations get one dependent row, each in a different table, so a table that
    // the undo forgets shows up as a 0 in its own place.
    sql("insert into public.recce_stops (recce_id, location_id) values ($1, $2)", {recce, ids[0]});
    sql("insert into public.todos (team_id, location_id) values ($1, $2)", {user.team, ids[1]});
    sql("insert into public.location_status (location_id, status) values ($1, 'igen')", {ids[2]});
    sql("insert into public.location_annex (location_id, team_id, nev) values ($1, $2, 'Büfé')",
        {ids[3], user.team});
    sql("insert into public.location_rate_card (location_id, nev, ar) values ($1, 'prep', 50)",
        {ids[4]});
    reload(10);
    // Reads the six counts as one string: the team's locations first, then the five dependent rows
    // by their location's original id. A 1 after an undo therefore also shows that the row hangs
    // on the same id as before. The team is the user's own, whichever team is current.
    auto everything = [&] {
        return sql("select concat_ws(',', (select count(*) from public.locations where team_id = $1), "
                   "(select count(*) from public.recce_stops where location_id = $2), "
                   "(select count(*) from public.todos where location_id = $3), "
                   "(select count(*) from public.location_status where location_id = $4), "
                   "(select count(*) from public.location_annex where location_id = $5), "
                   "(select count(*) from public.location_rate_card where location_id = $6))",
                   {user.team, ids[0], ids[1], ids[2], ids[3], ids[4]});
    };
    ASSERT_EQ(everything(), "10,1,1,1,1,1");

    // The names in the pool's order (newest first). Exactly eight have no suffix, and cancel
    // writes nothing.
    screen->setSelected(ids.mid(0, 8));
    {
        Running run(screen->bulkDelete());
        QDialog *d = dialogNamed(*screen, "deleteDialog");
        ASSERT_NE(d, nullptr);
        const QString text = d->findChild<QLabel *>(QStringLiteral("dialogText"))->text();
        // The blank line straight after the last name shows that nothing such as "… (+0)" is added
        // at exactly eight.
        EXPECT_TRUE(text.startsWith("Hely 08, Hely 07, Hely 06, Hely 05, Hely 04, Hely 03, "
                                    "Hely 02, Hely 01\n\n"))
            << text.toStdString();
        click(d, "cancelButton");
        run.finish();
    }
    EXPECT_EQ(everything(), "10,1,1,1,1,1");

    // Ten selected and one that is not loaded: eight names, "… (+2)", and only the ten go.
    const qint64 stranger = add(QStringLiteral("Nincs betöltve"));
    QList<qint64> selection = ids;
    selection << stranger;
    screen->setSelected(selection);
    {
        Running run(screen->bulkDelete());
        QDialog *d = dialogNamed(*screen, "deleteDialog");
        ASSERT_NE(d, nullptr);
        // Eleven ids are selected but ten are loaded, so the title says 10. The list names eight,
        // and 10 - 8 gives the (+2).
        EXPECT_EQ(d->findChild<QLabel *>(QStringLiteral("dialogTitle"))->text(),
                  "Törlöd a kijelölt 10 HELYSZÍNT?");
        EXPECT_TRUE(d->findChild<QLabel *>(QStringLiteral("dialogText"))
                        ->text()
                        .startsWith("Hely 10, Hely 09, Hely 08, Hely 07, Hely 06, Hely 05, Hely "
                                    "04, Hely 03… (+2)\n\n"));
        click(d, "deleteButton");
        run.finish();
    }
    // The one location left is the stranger; the dependent rows went with their locations.
    EXPECT_EQ(everything(), "1,0,0,0,0,0");
    EXPECT_EQ(sql("select nev from public.locations where team_id = $1", {user.team}),
              "Nincs betöltve");
    EXPECT_TRUE(screen->selectedIds().isEmpty());
    EXPECT_FALSE(screen->inSelectMode());
    EXPECT_EQ(snack(), "10 helyszín törölve.");

    // Undo from another team puts them back into their own team, with what went with them.
    const QString otherTeam = lb().createTeam(QStringLiteral("Másik stáb"), user.id);
    // The current team changes between the delete and its undo, so a step that relied on the
    // current team would write to the wrong one.
    currentTeam().set(screen_signin::ownTeam(otherTeam));
    EXPECT_EQ(runTask(UndoService::instance().undo()), std::optional<QString>("Törlés (10)"));
    // The ten restored locations and the stranger make 11.
    EXPECT_EQ(everything(), "11,1,1,1,1,1");
    EXPECT_EQ(sql("select count(*) from public.locations where team_id = $1", {otherTeam}), "0");
    EXPECT_EQ(runTask(UndoService::instance().redo()), std::optional<QString>("Törlés (10)"));
    EXPECT_EQ(everything(), "1,0,0,0,0,0");

    // A caller who has left the team gets a refusal that says why; the step stays for another
    // try.
    lb().sql(QStringLiteral("delete from public.team_members where team_id = $1 and user_id = $2"),
             {user.team, user.id});
    // Kept for comparison: a refused undo returns no label, sets failure() and must leave both the
    // count and the label on top of the stack unchanged.
    const int steps = UndoService::instance().undoCount();
    EXPECT_EQ(runTask(UndoService::instance().undo()), std::nullopt);
    EXPECT_FALSE(UndoService::instance().failure().isEmpty());
    EXPECT_EQ(UndoService::instance().undoCount(), steps);
    EXPECT_EQ(UndoService::instance().undoLabel.value(), std::optional<QString>("Törlés (10)"));
    EXPECT_EQ(sql("select count(*) from public.locations where id = $1", {ids[0]}), "0");
    // The undo stack belongs to the application, so the step that can no longer succeed is removed
    // before another test runs.
    UndoService::instance().clear();
}

// The message counts the photos the kept location took from the loser, as the backend answered:
// the loser's photo list, a cover that stands alone (an empty list), a photo copied in by an
// import and not uploaded yet, and none at all.
TEST_F(PoolActions, MergeCountsThePhotosThatMoved) {
    // The columns and values go to add() for the loser. moved is the number expected in the
    // message, and keptPhotos is the survivor's list in the database afterwards, joined with
    // commas.
    struct Case {
        const char *name, *loserColumns, *loserValues;
        int moved;
        const char *keptPhotos;
        bool localCopy = false;
    };
    QTemporaryDir tmp;
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const QString file = tmp.filePath(QStringLiteral("import.png"));
    ASSERT_TRUE(picture.save(file));
    runTask(LocalImageStore::instance().load());
    // In the first case the cover repeats a.jpg from the list and is not counted twice: a and b
    // move, so the count is 2 and the list becomes k, a, b. With the local copy the count is 1
    // although the list stays at k, since that photo has no address yet.
    const Case cases[] = {
        {"photo list", "kepek, kep_url", "array['https://p.invalid/a.jpg','https://p.invalid/b.jpg'], "
                                         "'https://p.invalid/a.jpg'",
         2, "https://p.invalid/k.jpg,https://p.invalid/a.jpg,https://p.invalid/b.jpg"},
        {"cover alone", "kep_url", "'https://p.invalid/c.jpg'", 1,
         "https://p.invalid/k.jpg,https://p.invalid/c.jpg"},
        {"a local copy", "leiras", "'importból'", 1, "https://p.invalid/k.jpg", true},
        {"no photo", "leiras", "'semmi'", 0, "https://p.invalid/k.jpg"},
    };
    const QString undoKey = QKeySequence(Qt::CTRL | Qt::Key_Z).toString(QKeySequence::NativeText);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty team, so the survivor of the case before cannot get in
        // the way.
        lb().sql(QStringLiteral("delete from public.locations where team_id = $1"), {user.team});
        // Four extra columns are filled, more than for any of the losers, so the merge picks this
        // one without asking and runTask() is enough.
        const qint64 kept = add(QStringLiteral("Malom"), "pontos_cim, tulajdonos_nev, kepek, kep_url",
                                "'Fő utca 3', 'Anna', array['https://p.invalid/k.jpg'], "
                                "'https://p.invalid/k.jpg'");
        const qint64 loser = add(QStringLiteral("Malom 2"), c.loserColumns, c.loserValues);
        if (c.localCopy) runTask(LocalImageStore::instance().copyIn(file, QStringLiteral("png"), loser));
        screen->toltes();
        // Waits for the two ids, since a row count could not tell these rows from those of an
        // earlier case.
        ASSERT_TRUE(spinUntil([&] { return loaded(kept).id == kept && loaded(loser).id == loser; }));
        runTask(screen->mergeLocations(loaded(loser), loaded(kept)));
        EXPECT_EQ(sql("select array_to_string(kepek, ',') from public.locations where id = $1", {kept})
                      .toStdString(),
                  c.keptPhotos);
        EXPECT_EQ(snack().toStdString(),
                  QStringLiteral("Összeolvasztva: Malom ← Malom 2 (%1 kép átvéve · %2 visszavonja)")
                      .arg(c.moved)
                      .arg(undoKey)
                      .toStdString());
    }
}

TEST_F(PoolActions, MergeKeepsTheRicherOneAndATieAsks) {
    const qint64 rich = add(QStringLiteral("Villa"), "pontos_cim, tulajdonos_nev, lat, lng",
                            "'Fő utca 3', 'Anna', 47.1, 19.2");
    const qint64 thin = add(QStringLiteral("Villa másolat"), "leiras", "'Kertes ház'");
    // These two have nothing but a name, so neither is richer and the merge has to ask.
    const qint64 a = add(QStringLiteral("Tanya A"));
    const qint64 b = add(QStringLiteral("Tanya B"));
    reload(4);

    // Dragged thin onto rich: rich stays and takes the description.
    runTask(screen->mergeLocations(loaded(thin), loaded(rich)));
    EXPECT_EQ(sql("select count(*) from public.locations where id = $1", {thin}), "0");
    EXPECT_EQ(sql("select leiras from public.locations where id = $1", {rich}), "Kertes ház");
    const QString undoKey = QKeySequence(QKeySequence::Undo).toString(QKeySequence::NativeText);
    EXPECT_EQ(snack(), QStringLiteral("Összeolvasztva: Villa ← Villa másolat (0 kép átvéve · %1 "
                                      "visszavonja)")
                           .arg(undoKey));
    // The undo has to bring back the removed location and also take the description off the
    // survivor again.
    EXPECT_EQ(runTask(UndoService::instance().undo()), std::optional<QString>("Összeolvasztás"));
    // Joins two checks: the count of the removed location and the survivor's description. "1null"
    // means that it is back and that the description is empty again.
    EXPECT_EQ(sql("select count(*) || coalesce((select leiras from public.locations where id = "
                  "$2), 'null') from public.locations where id = $1",
                  {thin, rich}),
              "1null");
    // The rows are loaded afresh after the undo, because the merges below work on the screen's own
    // copies.
    reload(4);

    // A tie: "Mégse" writes nothing, the second button keeps the second.
    {
        Running run(screen->mergeLocations(loaded(a), loaded(b)));
        QDialog *d = dialogNamed(*screen, "mergeKeepDialog");
        ASSERT_NE(d, nullptr);
        // The first button carries the name of the first argument, the second that of the second.
        EXPECT_EQ(d->findChild<QPushButton *>(QStringLiteral("keepFirstButton"))->text(),
                  "Tanya A");
        EXPECT_EQ(d->findChild<QPushButton *>(QStringLiteral("keepSecondButton"))->text(),
                  "Tanya B");
        click(d, "cancelButton");
        run.finish();
    }
    EXPECT_EQ(sql("select count(*) from public.locations where id in ($1, $2)", {a, b}), "2");
    {
        Running run(screen->mergeLocations(loaded(a), loaded(b)));
        click(dialogNamed(*screen, "mergeKeepDialog"), "keepSecondButton");
        run.finish();
    }
    EXPECT_EQ(sql("select string_agg(nev, ',') from public.locations where id in ($1, $2)", {a, b}),
              "Tanya B");

    // A merge the backend refuses leaves both as they were and shows the error.
    const qint64 mill = add(QStringLiteral("Malom"), "pontos_cim, tulajdonos_nev", "'Patak 1', 'Béla'");
    const qint64 copy = add(QStringLiteral("Malom 2"), "leiras", "'Vízimalom'");
    screen->toltes();
    ASSERT_TRUE(spinUntil([&] { return loaded(mill).id == mill && loaded(copy).id == copy; }));
    lb().sql(QStringLiteral("create function public.actions_refuse() returns trigger language "
                            "plpgsql as $$ begin raise exception 'nem olvasztható'; end $$"));
    // The condition limits the trigger to updates of the richer location, the one that would
    // survive. Its id is put into the text with arg() because PostgreSQL takes no parameters in a
    // create trigger statement.
    lb().sql(QStringLiteral("create trigger actions_refuse before update on public.locations for "
                            "each row when (old.id = %1) execute function public.actions_refuse()")
                 .arg(mill));
    runTask(screen->mergeLocations(loaded(copy), loaded(mill)));
    lb().sql(QStringLiteral("drop trigger actions_refuse on public.locations"));
    lb().sql(QStringLiteral("drop function public.actions_refuse()"));
    // "1null" again: the location to be merged is still there and the survivor has not taken its
    // description, so no half of the merge remains.
    EXPECT_EQ(sql("select count(*) || coalesce((select leiras from public.locations where id = $2), "
                  "'null') from public.locations where id = $1",
                  {copy, mill}),
              "1null");
    EXPECT_TRUE(snack().contains("nem olvasztható")) << snack().toStdString();

    // Offline, a merge that would move photos fails with the error; nothing is queued.
    sql("update public.locations set kepek = array['https://example.org/a.jpg'] where id = $1", {copy});
    screen->toltes();
    // The merge is given the loaded row, so the photo has to be on it before the backend stops.
    ASSERT_TRUE(spinUntil([&] { return !loaded(copy).kepek.isEmpty(); }));
    const int queued = SyncQueue::instance().pendingCount().value();
    // The queue is counted before the stop and compared after the restart. The backend has to be
    // up again before the last check, as sql() reads from it.
    lb().stop();
    runTask(screen->mergeLocations(loaded(copy), loaded(mill)));
    lb().start();
    EXPECT_FALSE(snack().startsWith("Összeolvasztva")) << snack().toStdString();
    EXPECT_FALSE(snack().isEmpty());
    EXPECT_EQ(SyncQueue::instance().pendingCount().value(), queued);
    EXPECT_EQ(sql("select count(*) from public.locations where id in ($1, $2)", {copy, mill}), "2");
}

// The screen goes while a merge runs (the shell drops a tab's content on a team or project
// switch): the merge that went through still leaves its step on the application's undo stack.
TEST_F(PoolActions, AMergeStaysUndoableWhenTheScreenGoesDuringIt) {
    const qint64 rich = add(QStringLiteral("Villa"), "pontos_cim, tulajdonos_nev",
                            "'Fő utca 3', 'Anna'");
    const qint64 thin = add(QStringLiteral("Villa másolat"), "leiras", "'Kertes ház'");
    reload(2);
    // Empties the application's stack so that the count of 1 below can come from this merge alone.
    UndoService::instance().clear();
    Running run(screen->mergeLocations(loaded(thin), loaded(rich)));
    // The merge has been started but not finished when the screen is deleted; finish() then
    // carries it on without the screen. The pointer is cleared so that nothing uses it afterwards.
    delete screen;
    screen = nullptr;
    run.finish();
    // Checked first, since a step on the stack means something only if the merge went through.
    ASSERT_EQ(sql("select count(*) from public.locations where id = $1", {thin}), "0");
    EXPECT_EQ(UndoService::instance().undoCount(), 1);
    EXPECT_EQ(runTask(UndoService::instance().undo()), std::optional<QString>("Összeolvasztás"));
    EXPECT_EQ(sql("select count(*) from public.locations where id in ($1, $2)", {thin, rich}), "2");
    EXPECT_EQ(sql("select coalesce(leiras, 'null') from public.locations where id = $1", {rich}),
              "null");
}

TEST_F(PoolActions, DialogPicturesPng) {
    const qint64 one = add(QStringLiteral("Régi posta"));
    const qint64 two = add(QStringLiteral("Posta udvar"));
    sql("insert into public.folders (team_id, nev, tipus) values ($1, 'Belső terek', 'sajat')",
        {user.team});
    reload(2);
    screen->toltes();
    ASSERT_TRUE(spinUntil([&] { return screen->folderRows().size() == 1; }));
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        // start is a function and not a running task, so each action begins when its turn comes
        // and its dialog is built in the theme just applied.
        struct Shot {
            const char *dialog;
            const char *file;
            std::function<QCoro::Task<>()> start;
        };
        // The lambdas hold references to the test's locals, which is fine as they are called
        // within the same pass. Both locations have just a name, so the merge is a tie and opens
        // its dialog; the delete asks because SetUp() turned the confirmation on.
        const QList<Shot> shots{
            {"renameDialog", "pool_rename_dialog",
             [&] { return screen->kartyaAkcio(loaded(one), QStringLiteral("ren")); }},
            {"folderDialog", "pool_folder_dialog",
             [&] { return screen->kartyaAkcio(loaded(one), QStringLiteral("folder")); }},
            {"deleteDialog", "pool_delete_dialog",
             [&] { return screen->kartyaAkcio(loaded(one), QStringLiteral("del")); }},
            {"mergeKeepDialog", "pool_merge_tie_dialog",
             [&] { return screen->mergeLocations(loaded(one), loaded(two)); }},
        };
        for (const Shot &shot : shots) {
            SCOPED_TRACE(shot.file);
            Running run(shot.start());
            QDialog *d = dialogNamed(*screen, shot.dialog);
            ASSERT_NE(d, nullptr);
            // Lets pending layout and paint events run before the picture is taken.
            QApplication::processEvents();
            const QImage image = d->grab().toImage();
            // Samples one pixel near the left edge at half height, for example (4, 100) in a
            // picture 200 high. Lightness runs from 0 to 255, so a value below 128 must go with
            // the dark theme and a higher one with the light.
            EXPECT_EQ(image.pixelColor(4, image.height() / 2).lightness() < 128, dark);
            // The theme ends the file name, as in pool_rename_dialog_dark, so the two passes do
            // not overwrite each other.
            testing_support::savePng(d, QString::fromLatin1(shot.file) + QLatin1Char('_') + theme);
            // Closing the dialog without an answer lets the action end without writing, so the
            // same two locations serve all the pictures.
            d->reject();
            run.finish();
        }
    }
    // The theme holds for the whole application, so the light one is put back after the dark pass.
    Kvo::apply(ThemeMode::Light);
    EXPECT_EQ(sql("select count(*) from public.locations where team_id = $1", {user.team}), "2");
}
