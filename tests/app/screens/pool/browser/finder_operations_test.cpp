// The folder browser's writes against the local stand-in backend: moves with the subtree guard,
// deletion with its confirmation and the undo that re-creates folders, renaming in place,
// duplicating, undo and redo with their messages, and an undo after a team switch.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "l10n/i18n_runtime.h"
#include "services/frame/run_reported.h"
#include "services/frame/undo_service.h"
#include "services/locations/location_service.h"
#include "support/event_markers.h"
#include "support/png.h"
#include "support/project_fixture.h"
#include "theme/kvo_ink.h"
#include "theme/theme.h"
#include "screens/pool/browser/finder_browser.h"

using project_fixture::SignedInProject;
using testing_support::LocalBackend;
using testing_support::runTask;
using testing_support::savePng;
using testing_support::spinUntil;

namespace {

// Fixture for driving a real FinderBrowser against the backend. A test makes folders and
// locations, calls reload() to build the browser or refresh its lists, acts through the browser,
// and then compares the database rows, the undo stack and the message bar. The browser's change
// callback only counts in `changed`; nothing is fetched again until the test calls reload()
// itself. Entry keys are "f:" plus a folder id or "l:" plus a location id.
class FinderOperations : public SignedInProject {
protected:
    void SetUp() override {
        // Comes first: the client, team and project used below belong to the base fixture.
        SignedInProject::SetUp();
        // The expected labels and messages in these tests are Hungarian, so the language is pinned
        // here.
        kestrova::appLang().set(QStringLiteral("hu"));
        teamNow = team;
        svc = std::make_shared<LocationService>(*client);
        // Read on each call, not copied once, so assigning teamNow in a test switches the
        // service's team at once.
        svc->setTeamSource([this] { return std::optional<QString>(teamNow); });
        svc->setProjectSource([this] { return std::optional<QString>(project); });
    }
    void TearDown() override {
        // deleteLater() only queues the deletion, so the walk over the widgets is not disturbed by
        // it.
        for (auto *w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(w)) w->deleteLater();
        // Goes before the base teardown, because it shares the service that was built on the
        // base's client.
        browser.reset();
        SignedInProject::TearDown();
    }

    // Goes through the service but not the browser, so no undo step is pushed. Without a parent
    // the folder lies at the top level.
    QString folder(const QString &name, std::optional<QString> parent = std::nullopt) {
        return runTask(svc->createFolder(name, team, parent)).value("id").toString();
    }
    // Folder and kodnev are written straight by SQL, so preparing a location touches neither the
    // undo stack nor `changed`.
    qint64 located(const QString &name, std::optional<QString> folderId = std::nullopt,
                   const QString &kodnev = {}) {
        const qint64 id = makeLocation(name);
        if (folderId)
            sqlValue(QStringLiteral("update public.locations set folder_id = $1 where id = $2"),
                     {*folderId, id});
        if (!kodnev.isEmpty())
            sqlValue(QStringLiteral("update public.locations set kodnev = $1 where id = $2"),
                     {kodnev, id});
        return id;
    }
    // The first call builds and shows the browser; later ones hand fresh rows to the same widget.
    // Rows changed by SQL or through the service reach the browser's lists this way.
    void reload() {
        auto locs = runTask(svc->fetchAll(team));
        auto dirs = runTask(svc->fetchFolders(team));
        if (!browser) {
            browser = std::make_unique<FinderBrowser>(
                locs, dirs, svc, [](const Location &) {}, [this] { ++changed; }, nullptr,
                [](std::optional<QString>) -> QCoro::Task<> { co_return; }, [] {});
            browser->setUndoService(&undo);
            browser->resize(820, 560);
            browser->show();
        } else {
            browser->setLists(locs, dirs);
        }
    }
    // Searches only what the browser shows at the moment; an entry in another folder gives -1.
    int indexOf(const QString &key) const {
        const auto &items = browser->shownItems();
        for (int i = 0; i < items.size(); ++i)
            if (items.at(i).key == key) return i;
        return -1;
    }
    // The key has to be among the shown entries, since at() accepts no -1. Tests therefore go() to
    // the right folder before packing.
    FinderItem item(const QString &key) const { return browser->shownItems().at(indexOf(key)); }
    FinderDragPack pack(std::initializer_list<QString> keys) const {
        FinderDragPack p;
        for (const auto &k : keys) p.items << item(k);
        return p;
    }
    // A null folder reads as '-', so "at the top level" can be compared as plain text.
    QString folderOf(qint64 id) {
        return sqlValue(QStringLiteral("select coalesce(folder_id::text, '-') from "
                                       "public.locations where id = $1"),
                        {id});
    }
    QString parentOf(const QString &id) {
        return sqlValue(QStringLiteral("select coalesce(parent_id::text, '-') from public.folders "
                                       "where id = $1"),
                        {id});
    }
    // Searches from the window, not the browser, and gives an empty string while there is no bar.
    QString snackText() const {
        // The newest bar: an older one waits for its deferred deletion.
        const auto labels = browser->window()->findChildren<QLabel *>(QStringLiteral("snackText"));
        return labels.isEmpty() ? QString() : labels.last()->text();
    }
    // Answers the delete confirmation once it shows; returns its body text.
    QString answerConfirm(bool yes) {
        // The deletion must already be running unawaited when this is called, since it is this
        // function's event loop that lets the dialog appear.
        QDialog *dialog = nullptr;
        EXPECT_TRUE(spinUntil([&] {
            dialog = browser->window()->findChild<QDialog *>(QStringLiteral("finderDeleteConfirm"));
            return dialog && dialog->isVisible();
        }));
        // EXPECT_TRUE does not stop the test, so a dialog that never came must end the function
        // here.
        if (!dialog) return {};
        // Copied before the click, which ends the dialog.
        const QString body = dialog->findChild<QLabel *>(QStringLiteral("body"))->text();
        dialog->findChild<QPushButton *>(yes ? QStringLiteral("delete") : QStringLiteral("cancel"))
            ->click();
        return body;
    }
    // False undoes, true redoes. It runs to the end, so the database can be checked on the next
    // line.
    void undoOnce(bool again = false) { runTask(browser->doUndo(again)); }

    // Starts equal to `team`; kept apart so that a test can switch teams while still knowing the
    // original one.
    QString teamNow;
    std::shared_ptr<LocationService> svc;
    // Declared before the browser, which holds its address: members are destroyed in reverse
    // order, so the browser goes first.
    UndoService undo;
    std::unique_ptr<FinderBrowser> browser;
    // Tests compare it with a value taken just before the action, as it is never set back within a
    // test.
    int changed = 0;
};

}  // namespace

TEST_F(FinderOperations, MovesWithTheSubtreeGuardAndUndo) {
    const QString a = folder(QStringLiteral("A"));
    const QString a1 = folder(QStringLiteral("A1"), a);
    const QString b = folder(QStringLiteral("B"));
    const qint64 top = located(QStringLiteral("Fent"));
    const qint64 inA = located(QStringLiteral("Bent"), a);
    reload();

    // A folder into its own subfolder moves nothing; the location beside it does, counted 1.
    runTask(browser->moveItems(pack({"f:" + a}), a1));
    // A move that is refused entirely pushes no step, yet the change callback still runs once.
    EXPECT_EQ(undo.undoCount(), 0);
    EXPECT_EQ(changed, 1);
    runTask(browser->moveItems(pack({"f:" + a, "l:" + QString::number(top)}), a1));
    EXPECT_EQ(parentOf(a), QStringLiteral("-"));
    EXPECT_EQ(folderOf(top), a1);
    ASSERT_EQ(undo.undoCount(), 1);
    // Two entries were dragged but only the location moved, so the label counts 1.
    EXPECT_EQ(undo.undoLabel.value(), QStringLiteral("Áthelyezés (1)"));
    undoOnce();
    EXPECT_EQ(folderOf(top), QStringLiteral("-"));  // back at the top level
    EXPECT_EQ(snackText(), QStringLiteral("Visszavonva: Áthelyezés (1)"));
    // The callback fetched nothing, so the lists are refreshed before pack() looks entries up
    // again.
    reload();

    // Folder and location into B; undo puts each back where it was.
    browser->go(std::nullopt);
    runTask(browser->moveItems(pack({"f:" + a, "l:" + QString::number(top)}), b));
    EXPECT_EQ(parentOf(a), b);
    EXPECT_EQ(folderOf(top), b);
    undoOnce();
    EXPECT_EQ(parentOf(a), QStringLiteral("-"));
    EXPECT_EQ(folderOf(top), QStringLiteral("-"));
    undoOnce(true);
    EXPECT_EQ(parentOf(a), b);
    // This time both entries moved, so the label carries 2.
    EXPECT_EQ(snackText(), QStringLiteral("Mégis: Áthelyezés (2)"));
    // Puts A and the location back at the top level for the steps below.
    undoOnce();
    reload();

    // Moving into the folder it already lies in still writes and pushes a step.
    browser->go(a);
    // A baseline, so the check does not depend on what the earlier moves and undos left on the
    // stack.
    const int steps = undo.undoCount();
    runTask(browser->moveItems(pack({"l:" + QString::number(inA)}), a));
    EXPECT_EQ(undo.undoCount(), steps + 1);
    EXPECT_EQ(folderOf(inA), a);

    // Stored parent links that loop: the guard's walk ends.
    browser->go(std::nullopt);
    QJsonArray looped;
    // A lies in B, B in A, and A1 in A. Following the parents from A1 gives A1, A, B, A and so on,
    // without end unless the walk stops itself.
    for (const auto &[id, parent] : {std::pair{a, b}, std::pair{b, a}, std::pair{a1, a}})
        looped.append(QJsonObject{{"id", id}, {"nev", id}, {"parent_id", parent}});
    looped.append(QJsonObject{{"id", "top"}, {"nev", "top"}, {"parent_id", QJsonValue()}});
    // Only the browser's lists get the loop. The database keeps A at the top level, which is what
    // the last check reads.
    browser->setLists({}, looped);
    // Built by hand from the row, because pack() finds only entries that are shown.
    FinderDragPack p;
    p.items << FinderItem::ofFolder(looped.at(0).toObject());
    runTask(browser->moveItems(p, a1));  // a1 lies below a: skipped
    EXPECT_EQ(parentOf(a), QStringLiteral("-"));
}

TEST_F(FinderOperations, DeletionPreviewUndoAndRedo) {
    // Nine selected entries preview eight names and the rest as a count.
    for (int i = 0; i < 9; ++i) located(QStringLiteral("Hely %1").arg(i));
    reload();
    browser->selectAll();
    QString body;
    // Started without waiting: the deletion pauses at its dialog, so running it to the end here
    // would never reach the answer below.
    launchBound(browser.get(), QStringLiteral("test"), [this] { return browser->deleteSelected(); });
    body = answerConfirm(false);
    // Hely 0 to Hely 7 are the eight names; the ninth is left as 9 - 8 = 1, hence "(+1)".
    EXPECT_TRUE(body.startsWith(QStringLiteral("Hely 0, Hely 1, Hely 2, Hely 3, Hely 4, Hely 5, "
                                               "Hely 6, Hely 7… (+1)\n\n")))
        << body.toStdString();
    // The undo key as the platform writes it.
    EXPECT_TRUE(body.endsWith(QKeySequence(Qt::CTRL | Qt::Key_Z).toString(QKeySequence::NativeText) +
                              QStringLiteral("-vel visszavonható.")))
        << body.toStdString();
    // Lets the cancelled deletion run on before the checks, so a step pushed after Cancel would
    // still be noticed.
    ASSERT_TRUE(testing_support::spinPosted());
    EXPECT_EQ(undo.undoCount(), 0);
    // Cancelling keeps the selection, unlike a confirmed deletion, which clears it.
    EXPECT_EQ(browser->model().sel.size(), 9);
}

TEST_F(FinderOperations, DeletedFolderComesBackUnderANewIdWithItsContent) {
    const QString f = folder(QStringLiteral("Forgatás"));
    const QString sub = folder(QStringLiteral("Al"), f);
    const qint64 filed = located(QStringLiteral("Benne"), f);
    const qint64 gone = located(QStringLiteral("Törlendő"));
    reload();
    // Only the folder and one location are selected; the subfolder and the filed location are
    // affected solely through their parent.
    browser->model().sel = {"f:" + f, "l:" + QString::number(gone)};
    browser->rebuild();
    launchBound(browser.get(), QStringLiteral("test"), [this] { return browser->deleteSelected(); });
    const QString body = answerConfirm(true);
    // Folders come first with their icon. The folder's content is not listed, as it is not deleted
    // with it.
    EXPECT_TRUE(body.startsWith(QStringLiteral("📁 Forgatás, Törlendő\n\n")));
    // The click returns before the backend has answered; the pushed step marks the end of the
    // deletion.
    ASSERT_TRUE(spinUntil([&] { return undo.undoCount() == 1; }));
    EXPECT_EQ(undo.undoLabel.value(), QStringLiteral("Törlés (2)"));
    EXPECT_TRUE(browser->model().sel.isEmpty());
    // The folder's location is unfiled and its subfolder now top-level; the location is gone.
    EXPECT_EQ(folderOf(filed), QStringLiteral("-"));
    EXPECT_EQ(parentOf(sub), QStringLiteral("-"));
    EXPECT_EQ(sqlValue("select count(*) from public.locations where id = $1", {gone}), "0");

    // The undo's writes in the order they were answered.
    QStringList writes;
    // Ends the connection when the test returns. Being declared after `writes`, it is destroyed
    // first, so no late reply can reach a dead list.
    QObject context;
    QObject::connect(&client->network(), &QNetworkAccessManager::finished, &context,
                     [&](QNetworkReply *reply) {
                         const QByteArray verb =
                             reply->request().attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
                         // A POST sent as a custom request reports CustomOperation, with its verb
                         // only in the attribute, so both forms are tested.
                         if (verb == "POST" || reply->operation() == QNetworkAccessManager::PostOperation)
                             writes << reply->url().path();
                     });
    undoOnce();
    EXPECT_EQ(snackText(), QStringLiteral("Visszavonva: Törlés (2)"));
    // The rows come back before the folder is made again.
    const qsizetype restored = writes.indexOf(QStringLiteral("/rest/v1/rpc/restore_locations"));
    // A folder is made through the keyed insert that a lost answer cannot double.
    const qsizetype recreated = writes.indexOf(QStringLiteral("/rest/v1/rpc/sync_insert"));
    // indexOf() gives -1 for a path never called, and -1 would pass the order check below. With
    // this check, a missing restore fails here and a missing insert fails there.
    EXPECT_GE(restored, 0) << writes.join(QStringLiteral(", ")).toStdString();
    EXPECT_LT(restored, recreated) << writes.join(QStringLiteral(", ")).toStdString();
    // Unlike the folder, the location returns under its old id.
    EXPECT_EQ(sqlValue("select team_id::text from public.locations where id = $1", {gone}), team);
    // Looked up by name, since the new id is not known to the test.
    const QString again = sqlValue(
        "select id::text from public.folders where nev = 'Forgatás' and team_id = $1", {team});
    ASSERT_FALSE(again.isEmpty());
    EXPECT_NE(again, f);
    // Both the filed location and the subfolder must point to the new id, as the old one no longer
    // exists.
    EXPECT_EQ(folderOf(filed), again);
    EXPECT_EQ(parentOf(sub), again);

    undoOnce(true);  // redo deletes the re-created folder by its new id
    EXPECT_EQ(sqlValue("select count(*) from public.folders where nev = 'Forgatás'"), "0");
    EXPECT_EQ(sqlValue("select count(*) from public.locations where id = $1", {gone}), "0");
}

TEST_F(FinderOperations, TwoFoldersOfOneNameAndAnUndoAfterATeamSwitch) {
    const QString x = folder(QStringLiteral("Ikrek"));
    const QString y = folder(QStringLiteral("Ikrek"));
    const qint64 l = located(QStringLiteral("Egyke"));
    reload();
    browser->model().sel = {"f:" + x, "f:" + y, "l:" + QString::number(l)};
    launchBound(browser.get(), QStringLiteral("test"), [this] { return browser->deleteSelected(); });
    answerConfirm(true);
    ASSERT_TRUE(spinUntil([&] { return undo.undoCount() == 1; }));

    // The user opens another team; the undo still acts in the team of the deletion.
    const QString other = LocalBackend::shared().createTeam(QStringLiteral("Másik ") + email, userId);
    // From here the service's team source answers with the other team.
    teamNow = other;
    undoOnce();
    EXPECT_EQ(sqlValue("select team_id::text from public.locations where id = $1", {l}), team);
    // Two rows, not one: folders sharing a name must each come back.
    EXPECT_EQ(sqlValue("select count(*) from public.folders where nev = 'Ikrek' and team_id = $1",
                       {team}),
              "2");
    EXPECT_EQ(sqlValue("select count(*) from public.folders where team_id = $1", {other}), "0");
    undoOnce(true);
    // No team filter, so a folder left in either team would fail this.
    EXPECT_EQ(sqlValue("select count(*) from public.folders where nev = 'Ikrek'"), "0");

    // A caller no longer in that team is refused: the undo says why and keeps the step.
    sqlValue("delete from public.team_members where team_id = $1 and user_id = $2", {team, userId});
    undoOnce();
    EXPECT_TRUE(snackText().startsWith(QStringLiteral("A visszavonás nem sikerült: ")))
        << snackText().toStdString();
    // The redo had put the deletion back as the one undo step; the refused undo leaves it there.
    EXPECT_EQ(undo.undoCount(), 1);
    EXPECT_EQ(sqlValue("select count(*) from public.locations where id = $1", {l}), "0");
}

TEST_F(FinderOperations, RenameDuplicateAndTheUndoMessages) {
    const QString f = folder(QStringLiteral("Régi mappa"));
    const qint64 coded = located(QStringLiteral("Valódi név"), std::nullopt, QStringLiteral("KÓD"));
    reload();
    const QString key = "l:" + QString::number(coded);
    // Runs one whole rename: selects the entry, opens the editor, replaces its text and waits for
    // the commit.
    const auto rename = [&](const QString &k, const QString &text) {
        browser->model().sel = {k};
        browser->rebuild();
        browser->startRename();
        EXPECT_EQ(browser->model().renaming, k);
        EXPECT_NE(browser->renameEditor(), nullptr);
        if (!browser->renameEditor()) return;
        browser->renameEditor()->setText(text);
        runTask(browser->commitRename());
    };
    // The same name, an empty text or blanks write nothing and push nothing.
    for (const QString &text : {QStringLiteral("KÓD"), QString(), QStringLiteral("   ")}) {
        // "KÓD" counts as unchanged because a location with a kodnev is renamed by that, not by
        // its nev.
        rename(key, text);
        EXPECT_EQ(browser->model().renaming, std::nullopt);
    }
    EXPECT_EQ(undo.undoCount(), 0);
    EXPECT_EQ(changed, 0);

    // The outer blanks are trimmed and the inner one stays: "  ÚJ KÓD " is stored as "ÚJ KÓD".
    rename(key, QStringLiteral("  ÚJ KÓD "));
    EXPECT_EQ(sqlValue("select kodnev from public.locations where id = $1", {coded}), "ÚJ KÓD");
    // The rename wrote kodnev alone; nev keeps its value.
    EXPECT_EQ(sqlValue("select nev from public.locations where id = $1", {coded}), "Valódi név");
    rename("f:" + f, QStringLiteral("Új mappa név"));
    EXPECT_EQ(sqlValue("select nev from public.folders where id = $1", {f}), "Új mappa név");
    EXPECT_EQ(undo.undoCount(), 2);

    // Cmd+Z through the keys: the newest step, the folder's name.
    reload();
    const int before = changed;
    // Qt's ControlModifier is the Command key on macOS. The key press only starts the undo, so the
    // message is awaited next.
    QTest::keyClick(browser.get(), Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(spinUntil([&] { return snackText() == QStringLiteral("Visszavonva: Átnevezés"); }));
    EXPECT_EQ(sqlValue("select nev from public.folders where id = $1", {f}), "Régi mappa");
    EXPECT_EQ(changed, before + 1);
    // The folder's step is used up, so this one reaches the older rename of the location.
    undoOnce();
    EXPECT_EQ(sqlValue("select kodnev from public.locations where id = $1", {coded}), "KÓD");
    // Two redos take back both undos and leave nothing for the third.
    undoOnce(true);
    undoOnce(true);
    const int afterRedo = changed;
    undoOnce(true);  // the redo stack is empty now
    EXPECT_EQ(snackText(), QStringLiteral("Nincs mit megismételni."));
    // A redo with nothing to do shows its message but does not run the change callback.
    EXPECT_EQ(changed, afterRedo);

    // Duplicating with only folders selected does nothing; with a location it copies it.
    reload();
    browser->model().sel = {"f:" + f};
    const int reloads = changed;
    runTask(browser->duplicateSelected());
    EXPECT_EQ(changed, reloads);
    browser->model().sel = {"f:" + f, key};
    runTask(browser->duplicateSelected());
    EXPECT_EQ(changed, reloads + 1);
    // The original and one copy; the folder in the selection added no location.
    EXPECT_EQ(sqlValue("select count(*) from public.locations where team_id = $1", {team}), "2");
}

// The name editor driven by real keys: Return and the keypad's Enter write the typed name once and
// end the editing with one undo step; Escape ends it with nothing written.
TEST_F(FinderOperations, TheNameEditorCommitsOnceThroughTheKeys) {
    const qint64 l = located(QStringLiteral("Malom"));
    reload();
    const QString key = "l:" + QString::number(l);
    const auto nameNow = [&] {
        return sqlValue("select nev from public.locations where id = $1", {l});
    };
    // `stored` is the name expected in the database afterwards, and `steps` the total on the undo
    // stack, not the number added by that case.
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        QString typed;
        QString stored;
        int steps;
    };
    // The order matters, as all cases rename the same location: Escape has to leave the second
    // case's name and its 2 steps.
    const QList<Case> cases = {
        {Qt::Key_Return, Qt::NoModifier, QStringLiteral("Vizimalom"), QStringLiteral("Vizimalom"), 1},
        {Qt::Key_Enter, Qt::KeypadModifier, QStringLiteral("Szelmalom"), QStringLiteral("Szelmalom"), 2},
        {Qt::Key_Escape, Qt::NoModifier, QStringLiteral("Elvetett"), QStringLiteral("Szelmalom"), 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        browser->model().sel = {key};
        browser->rebuild();
        browser->setFocus();
        // Return on the browser itself opens the editor; the later key goes to the editor.
        QTest::keyClick(browser.get(), Qt::Key_Return);
        QLineEdit *editor = browser->renameEditor();
        ASSERT_NE(editor, nullptr);
        ASSERT_EQ(browser->model().renaming, key);
        // Selects the old name, so that the typed text replaces it instead of being added to it.
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(editor, c.typed);
        const int reloads = changed;
        QTest::keyClick(editor, c.key, c.mods);
        EXPECT_EQ(browser->model().renaming, std::nullopt);
        // Escape writes nothing, so there is no change callback to wait for.
        if (c.key != Qt::Key_Escape) {
            ASSERT_TRUE(spinUntil([&] { return changed == reloads + 1; }));
        }
        reload();
        // The focus leaving the gone editor writes nothing more.
        QApplication::processEvents();
        EXPECT_EQ(browser->model().renaming, std::nullopt);
        EXPECT_EQ(nameNow(), c.stored);
        // A second commit on losing focus would show here, for example as 3 steps instead of 2
        // after the keypad's Enter.
        EXPECT_EQ(undo.undoCount(), c.steps);
    }
    // One undo step per rename: the first undo brings back the name before the last rename.
    undoOnce();
    // The cancelled edit left no step, so the first undo takes back "Szelmalom".
    EXPECT_EQ(nameNow(), QStringLiteral("Vizimalom"));
    undoOnce();
    EXPECT_EQ(nameNow(), QStringLiteral("Malom"));
}

// Saves pictures of the name editor in both views and of the delete confirmation, light and dark.
// Nothing compares the pictures; the test itself checks only that the editor and the dialog
// appear.
TEST_F(FinderOperations, RenameAndConfirmPng) {
    const QString f = folder(QStringLiteral("Belváros"));
    located(QStringLiteral("Villa"), std::nullopt, QStringLiteral("Rózsadomb"));
    located(QStringLiteral("Kávézó"));
    for (const bool dark : {false, true}) {
        // Set before reload(), which builds a new browser in each round, so the widget is created
        // under the right theme.
        KvoInk::setDark(dark);
        reload();
        browser->setPalette((dark ? Kvo::dark() : Kvo::light()).palette);
        // Makes the widget paint its own background from the palette set above.
        browser->setAutoFillBackground(true);
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        browser->model().sel = {"f:" + f};
        browser->startRename();
        ASSERT_NE(browser->renameEditor(), nullptr);
        savePng(browser.get(), QStringLiteral("finder_rename_icon_") + theme);
        browser->setView(QStringLiteral("list"));
        savePng(browser.get(), QStringLiteral("finder_rename_list_") + theme);
        // The unchanged name ends the editing without a write, so both themes start from the same
        // data.
        browser->renameEditor()->setText(QStringLiteral("Belváros"));
        runTask(browser->commitRename());
        browser->setView(QStringLiteral("icon"));

        browser->selectAll();
        launchBound(browser.get(), QStringLiteral("test"),
                    [this] { return browser->deleteSelected(); });
        // answerConfirm() would close the dialog at once; here it has to stay open for the
        // picture.
        QDialog *dialog = nullptr;
        ASSERT_TRUE(spinUntil([&] {
            dialog = browser->window()->findChild<QDialog *>(QStringLiteral("finderDeleteConfirm"));
            return dialog && dialog->isVisible();
        }));
        dialog->setPalette((dark ? Kvo::dark() : Kvo::light()).palette);
        dialog->setAutoFillBackground(true);
        savePng(dialog, QStringLiteral("finder_delete_confirm_") + theme);
        // Same as cancelling: the folder and the locations survive for the next round.
        dialog->reject();
        // Gives the deletion waiting on the dialog time to finish before its browser is destroyed.
        QTest::qWait(10);
        // Makes the next reload() build a new browser instead of refreshing this one.
        browser.reset();
    }
    // The setting is static and outlives the fixture, so it is put back to light for the tests
    // that follow.
    KvoInk::setDark(false);
}
