// The pool's import and export entries with real widgets against the local backend: which
// locations an export takes and what it reports (with the workbook read back), the local folder
// import from the choice to the closing message, the shared folder link import, the live sync
// dialog, and pictures of the dialogs in both themes.
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "l10n/i18n_runtime.h"
#include "platform/backend/backend_client.h"
#include "platform/backend/backend_fixture.h"
#include "screens/pool/cloud_import_dialog.h"
#include "screens/pool/cloud_link_dialog.h"
#include "screens/pool/folder_import_dialog.h"
#include "screens/pool/import_choice_dialog.h"
#include "screens/pool/import_progress_dialog.h"
#include "screens/pool/linked_folder_dialog.h"
#include "screens/pool/location_pool_screen.h"
#include "screens/pool/pool_export_dialog.h"
#include "services/files/local_image_store.h"
#include "services/files/upload_queue.h"
#include "services/offline/local_data_cache.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"
#include "support/cloud_folder_fixture.h"
#include "support/local_backend.h"
#include "support/screen_signin_fixture.h"
#include "support/png.h"
#include "support/pool_rows.h"
#include "support/task_runner.h"
#include "support/workbook_reader.h"
#include "theme/kvo_ink.h"
#include "theme/theme.h"

using backend_test::makeUser;
using backend_test::TestUser;
using testing_support::LocalBackend;
using testing_support::runTask;
using testing_support::spinUntil;
using namespace std::chrono_literals;

namespace {

// Drives the pool screen's export, import and sync coroutines the way a user would: a test starts
// one, waits for the dialog it opens, acts in that dialog, then runs the coroutine to its end and
// checks the snack bar and the database. The fixture signs a new user in, makes its team current
// and puts the screen in a shown window, with one shared local backend behind it. Two tests start
// no coroutine: one checks the choice of export rows as a plain function, the other hands prepared
// plans to the dialogs and saves pictures of them.
LocalBackend &lb() { return LocalBackend::shared(); }

// Takes the first shown widget of type T, whoever owns it, so the result is definite only while a
// single one is on screen. Gives null when none is shown, which the tests also use to check that a
// dialog is gone.
template <typename T>
T *visible() {
    for (QWidget *w : QApplication::allWidgets())
        if (auto *t = qobject_cast<T *>(w); t && t->isVisible()) return t;
    return nullptr;
}

// Polls visible() until a T is shown. On a timeout it records a failure but still returns null,
// because a function with a result cannot use ASSERT; callers that go on to use the pointer check
// it themselves.
template <typename T>
T *waitFor() {
    T *found = nullptr;
    spinUntil([&] { return (found = visible<T>()) != nullptr; });
    EXPECT_NE(found, nullptr);
    return found;
}

// The seed picks the hue, so photos with different seeds differ in their bytes: seeds 1 to 4 give
// the hues 53, 106, 159 and 212.
QByteArray pngBytes(int seed) {
    QImage img(8, 6, QImage::Format_RGB32);
    img.fill(QColor::fromHsv((seed * 53) % 360, 180, 210));
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return out;
}

// Creates the missing parent folders first, so a nested path such as "Tavasz/Egri vár/3.png" works
// in an empty directory. The content is PNG whatever the extension in `rel` says.
void photo(const QTemporaryDir &dir, const QString &rel, int seed = 1) {
    const QString full = dir.filePath(rel);
    QDir().mkpath(QFileInfo(full).path());
    QFile f(full);
    f.open(QIODevice::WriteOnly);
    f.write(pngBytes(seed));
}

// Collects the labels that share an object name, in the order findChildren walks the tree.
// Comparing the whole list therefore checks the order and number of the dialog's rows as well as
// their wording.
QStringList texts(QWidget *root, const QString &name) {
    QStringList out;
    for (QLabel *l : root->findChildren<QLabel *>(name)) out << l->text();
    return out;
}

class PoolImports : public ::testing::Test {
protected:
    // The sign-in and the current team come before the screen is built, so the screen finds both
    // in place from its first moment. The team takes its id from the new user, the same id that
    // add() writes to its rows.
    void SetUp() override {
        screen_signin::lightLook(QStringLiteral("en"));
        lb().start();
        user = makeUser(QStringLiteral("poolimp"));
        screen_signin::signInApp(user);
        Team t;
        t.id = user.team;
        t.nev = QStringLiteral("Stáb");
        t.szerep = QStringLiteral("owner");
        currentTeam().set(t);
        window = std::make_unique<QWidget>();
        window->resize(1200, 800);
        screen = new LocationPoolScreen(window.get());
        screen->resize(window->size());
        window->show();
    }
    // The window goes first and takes the screen with it, so no screen is left to react when the
    // team is cleared. The light theme is put back because the picture test ends in the dark one.
    void TearDown() override {
        window.reset();
        Kvo::apply(ThemeMode::Light);
        lb().start();
        currentTeam().set(std::nullopt);
        LocalDataCache::instance().waitForIdle();
    }
    // nullif turns an empty code name into SQL null, so a call without `kodnev` stores a location
    // that has none. Returns the new row's id.
    qint64 add(const QString &nev, const QString &kodnev = {}) {
        return lb().sqlValue("insert into public.locations (team_id, nev, kodnev) values ($1, $2, "
                             "nullif($3, '')) returning id",
                             {user.team, nev, kodnev})
            .toLongLong();
    }
    // Waits for a snack bar text that begins with `prefix`, which lets a test leave out a changing
    // tail such as a file name or an error detail. Looks at each snack label in the window, not
    // just the first.
    bool snackSays(const QString &prefix) {
        return spinUntil([&] {
            for (QLabel *l : window->findChildren<QLabel *>(QStringLiteral("snackText")))
                if (l->text().startsWith(prefix)) return true;
            return false;
        });
    }
    // Reads the first snack label without waiting, so it belongs after snackSays() or in a failure
    // message. Empty when there is no snack bar.
    QString snack() {
        auto *l = window->findChild<QLabel *>(QStringLiteral("snackText"));
        return l ? l->text() : QString();
    }
    // The load runs in the background, hence the wait for the expected row count. A failed ASSERT
    // here leaves this helper, not the test that called it.
    void reload(int rows) {
        screen->toltes();
        ASSERT_TRUE(spinUntil([&] { return screen->visibleRows().size() == rows; }));
    }

    TestUser user;
    std::unique_ptr<QWidget> window;
    // Owned by `window` as its child, so it must not be used after the window is reset.
    LocationPoolScreen *screen = nullptr;
};

}  // namespace

TEST(PoolExportSource, SelectionOrShownRows) {
    using pool_rows::loc;
    // The shown rows are in another order than the loaded ones and lack B, so the result tells
    // which of the two lists it was taken from.
    const QList<Location> loaded{loc(1, "A"), loc(2, "B"), loc(3, "C")};
    const QList<Location> shown{loc(3, "C"), loc(1, "A")};
    struct Case {
        const char *name;
        QList<qint64> sel;
        QList<Location> visible;
        std::optional<QList<Location>> loaded;
        QList<qint64> expected;
    };
    // An empty selection takes the shown rows as they stand, 3 then 1. A selection is looked up in
    // the loaded rows and comes out in their order, so {3, 1} gives {1, 3}; ids that are not there
    // drop out, and with nothing loaded yet the result is empty.
    const QList<Case> cases{
        {"no selection: the shown rows", {}, shown, loaded, {3, 1}},
        {"no selection, filtered to nothing", {}, {}, loaded, {}},
        {"a selection in load order", {3, 1}, shown, loaded, {1, 3}},
        {"selected ids no longer loaded", {7, 9}, shown, loaded, {}},
        {"a selection before the first load", {1}, shown, std::nullopt, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QList<qint64> ids;
        for (const Location &l : LocationPoolScreen::exportSource(c.sel, c.visible, c.loaded))
            ids << l.id;
        EXPECT_EQ(ids, c.expected);
    }
}

TEST_F(PoolImports, ExportWritesTheWorkbookAndSaysSo) {
    // Nothing shown: no dialog.
    reload(0);
    // Runs to its end without any help from the test; a dialog waiting for an answer would keep
    // the task from finishing.
    runTask(screen->exportRun());
    EXPECT_EQ(visible<PoolExportDialog>(), nullptr);

    add(QStringLiteral("Régi malom"));
    add(QStringLiteral("Kertész udvar"));
    reload(2);
    // With the four parts switched off there is nothing to write, and writeExport reports that as
    // its error text instead of saving a file.
    PoolExportTemplate none;
    none.lista = none.breakdown = none.avail = none.terkep = false;
    EXPECT_EQ(runTask(LocationPoolScreen::writeExport(screen->visibleRows(), none)),
              "The export failed.");

    // A QCoro task starts on the call and runs to its first suspension, so the export is already
    // under way here. It is kept in an object because the test must work the dialog before the
    // task can finish.
    auto task = std::make_shared<std::optional<QCoro::Task<>>>(screen->exportRun());
    PoolExportDialog *dialog = waitFor<PoolExportDialog>();
    ASSERT_NE(dialog, nullptr);
    // Set on explicitly, so the check does not depend on what the dialog ticks at the start.
    dialog->lapAllit(QStringLiteral("lista"), true);
    dialog->findChild<QPushButton *>(QStringLiteral("exportButton"))->click();
    runTask(std::move(**task), 60s);
    ASSERT_TRUE(snackSays(QStringLiteral("1 files saved: ")));
    // Takes what follows the first ": " in the message, which is the name of the saved file inside
    // the exports folder.
    const QString name = snack().section(QStringLiteral(": "), 1);
    QFile file(QDir(AppPaths::exportsDir()).filePath(name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    const QJsonObject book = testing_support::readWorkbook(file.readAll());
    // The whole workbook as one text, so the names are found whichever sheet or cell they stand
    // in.
    const QString cells = QJsonDocument(book).toJson();
    EXPECT_TRUE(cells.contains(QStringLiteral("Régi malom")));
    EXPECT_TRUE(cells.contains(QStringLiteral("Kertész udvar")));
}

TEST_F(PoolImports, LocalFolderImportFromTheChoice) {
    // This location exists before the import, so its folder must be matched by name and not added
    // again; the other two folders have no location yet.
    const qint64 malom = add(QStringLiteral("Régi malom"), QStringLiteral("MALOM"));
    QTemporaryDir tree;
    photo(tree, "Tavasz/Régi malom/1.jpg", 1);
    photo(tree, "Tavasz/Régi malom/2.jpg", 2);
    photo(tree, "Tavasz/Egri vár/3.png", 3);
    photo(tree, "Tavasz/Új tanya/4.jpg", 4);
    QTemporaryDir flat;
    photo(flat, "csak.jpg");
    QString chosen = flat.path();
    // Stands in for the system's folder dialog. `chosen` is captured by reference, so assigning to
    // it later changes what the next import is given.
    screen->setFolderPicker([&chosen](QWidget *) -> QCoro::Task<std::optional<QString>> {
        co_return QString(chosen);  // a copy: g++ 12 moves from a captured reference here
    });

    // Photos only in the chosen folder.
    auto run = std::make_shared<std::optional<QCoro::Task<>>>(screen->importChoice());
    ImportChoiceDialog *choice = waitFor<ImportChoiceDialog>();
    ASSERT_NE(choice, nullptr);
    // The local choice leads into the folder import, which asks the picker and gets the folder
    // whose one photo lies at its top level.
    choice->choose(QStringLiteral("local"));
    runTask(std::move(**run));
    EXPECT_TRUE(snackSays(QStringLiteral("No subfolder with photos found in the folder.")));

    // The preview, cancelled: nothing changes and the choice does not come back.
    chosen = tree.path();
    // Started directly, without the choice dialog, so a choice dialog seen after the cancel could
    // only have been opened by the import itself.
    run = std::make_shared<std::optional<QCoro::Task<>>>(screen->importFolder());
    FolderImportDialog *preview = waitFor<FolderImportDialog>();
    ASSERT_NE(preview, nullptr);
    // The parent folder has a row of its own without a count; its subfolders follow in
    // alphabetical order with the number of photos written above: 1, 2 and 1.
    EXPECT_EQ(texts(preview, "rowTitle"), (QStringList{"Tavasz", "Egri vár  (1 kép)",
                                                       "Régi malom  (2 kép)", "Új tanya  (1 kép)"}));
    // Three details for four titles, as the parent folder has none. They cover the three outcomes:
    // a new location known to the catalogue, the existing one shown by its code name, and a new
    // one the catalogue does not know.
    EXPECT_EQ(texts(preview, "rowDetail"),
              (QStringList{"→ Egri vár  (from catalogue · contact included)",
                           "→ MALOM  (kontakt is)", "new location (no contact)"}));
    // Three locations in total, split into 1 that exists and 2 new ones.
    EXPECT_EQ(preview->findChild<QPushButton *>("previewImport")->text(),
              "Import (3 helyszín · 1 + 2 új)");
    preview->findChild<QPushButton *>("previewCancel")->click();
    runTask(std::move(**run));
    EXPECT_EQ(visible<ImportChoiceDialog>(), nullptr);
    // The 1 is the location added at the top of the test, so the cancelled preview has stored
    // nothing.
    EXPECT_EQ(lb().sqlValue("select count(*) from public.locations where team_id = $1", {user.team}), "1");

    // Confirmed.
    run = std::make_shared<std::optional<QCoro::Task<>>>(screen->importFolder());
    preview = waitFor<FolderImportDialog>();
    ASSERT_NE(preview, nullptr);
    preview->findChild<QPushButton *>("previewImport")->click();
    runTask(std::move(**run), 60s);
    // The figures follow from the tree: 2 + 1 + 1 = 4 photos in 3 folders, 2 of them new, and
    // contacts for the two that the preview marked with one.
    EXPECT_TRUE(snackSays(QStringLiteral("Import kész: 3 helyszín (2 új), 4 kép bemásolva — a "
                                         "felhőbe töltés a HÁTTÉRBEN megy · kontakt beolvasva 2 "
                                         "helyszínhez.")))
        << snack().toStdString();
    EXPECT_EQ(visible<ImportProgressDialog>(), nullptr);
    // One entry per location as name@folder|code name. The inner join drops a location without a
    // folder, so this also proves that the existing one was moved into "Tavasz" and kept its code
    // name.
    EXPECT_EQ(lb().sqlValue("select string_agg(l.nev || '@' || f.nev || '|' || coalesce(l.kodnev, ''), "
                            "',' order by l.nev) from public.locations l join public.folders f on "
                            "f.id = l.folder_id where l.team_id = $1",
                            {user.team}),
              "Egri vár@Tavasz|EGRIVAR,Régi malom@Tavasz|MALOM,Új tanya@Tavasz|Új tanya");
    // No reload() here: the import has to refresh the screen by itself.
    EXPECT_TRUE(spinUntil([&] { return screen->visibleRows().size() == 3; }));
    // Both photos of the matched folder are attached to the location that was there before, under
    // its old id.
    EXPECT_EQ(LocalImageStore::instance().pathsFor(malom).size(), 2);
}

TEST_F(PoolImports, SharedFolderLinkImport) {
    const qint64 malom = add(QStringLiteral("Régi malom"), QStringLiteral("MALOM"));
    // Three kinds of files: a folder whose name matches a code name, one that matches nothing, and
    // a file outside any subfolder, which must not show up as a row in the preview.
    cloud_folder_fixture::putTree("screen-link",
                                  cloud_folder_fixture::files("sl-m", "MALOM", 3) +
                                      cloud_folder_fixture::files("sl-x", "Ismeretlen", 2) +
                                      QList<cloud_folder_fixture::File>{{"sl-0", "/kint.jpg"}});

    auto run = std::make_shared<std::optional<QCoro::Task<>>>(screen->importFolderDropbox());
    CloudLinkDialog *ask = waitFor<CloudLinkDialog>();
    ASSERT_NE(ask, nullptr);
    auto *field = ask->findChild<QLineEdit *>("cloudLink");
    EXPECT_TRUE(field->placeholderText().contains("/scl/fo/"));
    // The blanks around the link are deliberate: a pasted link with spaces at either end must
    // still load.
    field->setText("  " + cloud_folder_fixture::link("screen-link") + " ");
    // Return in the field has to submit the link just as the button does, which the later runs
    // click instead.
    QTest::keyClick(field, Qt::Key_Return);
    CloudImportDialog *preview = waitFor<CloudImportDialog>();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(texts(preview, "rowTitle"), (QStringList{"MALOM  (3 kép)", "Ismeretlen  (2 kép)"}));
    EXPECT_EQ(texts(preview, "rowDetail"),
              (QStringList{"→ MALOM", "no booked location with a matching code name — skipped"}));
    auto *go = preview->findChild<QPushButton *>("previewImport");
    EXPECT_TRUE(go->isEnabled());
    // Counts the matched folders, not the listed ones: two rows above, but one location to import.
    EXPECT_EQ(go->text(), "Import (1 helyszín)");
    go->click();
    runTask(std::move(**run), 60s);
    EXPECT_TRUE(snackSays(QStringLiteral("Dropbox-import kész: 1 mappa, 3 kép"))) << snack().toStdString();
    // The 3 equals the photos under MALOM, so neither the unmatched folder nor the file outside
    // reached this location.
    EXPECT_EQ(lb().sqlValue("select cardinality(kepek) from public.locations where id = $1", {malom}), "3");

    // Nothing matches: the import button is disabled.
    cloud_folder_fixture::putTree("screen-link-none", cloud_folder_fixture::files("sn", "Semmi", 2));
    run = std::make_shared<std::optional<QCoro::Task<>>>(screen->importFolderDropbox());
    ask = waitFor<CloudLinkDialog>();
    ask->findChild<QLineEdit *>("cloudLink")->setText(cloud_folder_fixture::link("screen-link-none"));
    ask->findChild<QPushButton *>("linkLoad")->click();
    preview = waitFor<CloudImportDialog>();
    ASSERT_NE(preview, nullptr);
    // The button stays disabled, so cancelling is the way to let the waiting task end.
    EXPECT_FALSE(preview->findChild<QPushButton *>("previewImport")->isEnabled());
    preview->findChild<QPushButton *>("previewCancel")->click();
    runTask(std::move(**run));

    // A failed listing.
    run = std::make_shared<std::optional<QCoro::Task<>>>(screen->importFolderDropbox());
    ask = waitFor<CloudLinkDialog>();
    // No tree was put under this name, so the listing fails and the import ends without a preview
    // to answer.
    ask->findChild<QLineEdit *>("cloudLink")->setText(cloud_folder_fixture::link("nincs-ilyen"));
    ask->findChild<QPushButton *>("linkLoad")->click();
    runTask(std::move(**run));
    EXPECT_TRUE(snackSays(QStringLiteral("Dropbox hiba: "))) << snack().toStdString();
    // The failure path has to close the progress dialog too, or it would stay on top of the
    // screen.
    EXPECT_EQ(visible<ImportProgressDialog>(), nullptr);
}

TEST_F(PoolImports, LiveSyncDialogSyncUnlinkAndFailure) {
    const qint64 kert = add(QStringLiteral("Kertész udvar"), QStringLiteral("KERT"));
    cloud_folder_fixture::putTree("screen-sync", cloud_folder_fixture::files("ss", "KERT", 2));
    const QString l = cloud_folder_fixture::link("screen-sync");

    auto run = std::make_shared<std::optional<QCoro::Task<>>>(screen->liveSync());
    LinkedFolderDialog *dialog = waitFor<LinkedFolderDialog>();
    ASSERT_NE(dialog, nullptr);
    // With no folder linked yet there is nothing to unlink, so the button is not created at all
    // rather than disabled.
    EXPECT_EQ(dialog->findChild<QPushButton *>("syncUnlink"), nullptr);
    dialog->findChild<QLineEdit *>("syncLink")->setText(l);
    dialog->findChild<QPushButton *>("syncNow")->click();
    runTask(std::move(**run), 60s);
    EXPECT_TRUE(snackSays(QStringLiteral("Szinkron kész: +2 új, 0 átmozgatva, 0 kivezetve.")))
        << snack().toStdString();
    // The database is read as well as the message, since the message reports what the sync
    // believes it did.
    EXPECT_EQ(lb().sqlValue("select cardinality(kepek) from public.locations where id = $1", {kert}), "2");

    // An empty listing: an error, and nothing removed.
    cloud_folder_fixture::putTree("screen-sync", {});
    run = std::make_shared<std::optional<QCoro::Task<>>>(screen->liveSync());
    dialog = waitFor<LinkedFolderDialog>();
    ASSERT_NE(dialog, nullptr);
    // The first sync saved the link, so the dialog opens with it filled in and the second sync
    // needs no typing.
    EXPECT_EQ(dialog->findChild<QLineEdit *>("syncLink")->text(), l);
    dialog->findChild<QPushButton *>("syncNow")->click();
    runTask(std::move(**run), 60s);
    EXPECT_TRUE(snackSays(QStringLiteral("Szinkron hiba: "))) << snack().toStdString();
    // An empty listing must not be taken for "everything was deleted": the two photos from the
    // first sync are still there.
    EXPECT_EQ(lb().sqlValue("select cardinality(kepek) from public.locations where id = $1", {kert}), "2");

    // Unlink: the link and the records go, the photos stay.
    run = std::make_shared<std::optional<QCoro::Task<>>>(screen->liveSync());
    dialog = waitFor<LinkedFolderDialog>();
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QPushButton *>("syncUnlink")->click();
    runTask(std::move(**run));
    // The expected text goes through the same lookup as the application's, because the fixture
    // runs in English while the key is Hungarian.
    EXPECT_TRUE(snackSays(kestrova::tr(QStringLiteral("Élő mappa leválasztva (a képek megmaradnak)."))));
    EXPECT_EQ(lb().sqlValue("select count(*) from public.dropbox_syncs where team_id = $1", {user.team}), "0");
    EXPECT_EQ(lb().sqlValue("select cardinality(kepek) from public.locations where id = $1", {kert}), "2");
}

TEST_F(PoolImports, PicturesPng) {
    // The dialogs here get their data directly, so this location is a plain value and has no row
    // in the database.
    Location malom = pool_rows::loc(1, "Régi malom", std::nullopt, nullptr, "MALOM");
    FolderImportPlan plan;
    plan.rows = {{0, 0, true, std::nullopt, "Tavasz"},
                 {2, 1, false, malom, "Régi malom"},
                 {1, 1, false, std::nullopt, "Egri vár"},
                 {0, 1, true, std::nullopt, "Balaton"},
                 {4, 2, false, std::nullopt, "Új tanya"}};
    // Builds the entries from the rows so that the two halves of the plan agree: folder rows are
    // left out, and the other three give 2, 1 and 4 photos.
    for (const FolderPreviewRow &r : plan.rows)
        if (!r.folder) plan.entries.append({QStringList(r.count, "x.jpg"), r.match, r.name, {}});
    CatalogEntries catalog;
    // With this entry the preview has all three kinds of rows to draw: matched, known to the
    // catalogue, and wholly new.
    catalog.names.insert("Egri vár", "Egri vár");
    // One group has a match below and the other has none, so the picture shows both kinds of row.
    CloudFolderGroups groups{{"MALOM", {QJsonObject{}, QJsonObject{}}}, {"Ismeretlen", {QJsonObject{}}}};
    CloudFolderMatches matches{{"MALOM", malom}};
    for (const ThemeMode mode : {ThemeMode::Light, ThemeMode::Dark}) {
        // Applied before the dialogs are built, so they are created in the theme they are pictured
        // in.
        Kvo::apply(mode);
        const QString theme = mode == ThemeMode::Dark ? "dark" : "light";
        kestrova::appLang().set("hu");
        {
            ImportChoiceDialog d;
            d.show();
            // Loads the saved picture back from the returned path; a null image means that no
            // readable file was written.
            EXPECT_FALSE(QImage(testing_support::savePng(&d, "pool_import_choice_" + theme)).isNull());
        }
        {
            FolderImportDialog d(plan, catalog);
            d.show();
            EXPECT_FALSE(QImage(testing_support::savePng(&d, "pool_import_preview_" + theme)).isNull());
        }
        {
            // Declared before the dialog that is built on it, so it is destroyed after it.
            Observable<QString> text(QStringLiteral("Bemásolás — 10 / 23 kép (Régi malom)"));
            ImportProgressDialog d(text);
            d.show();
            EXPECT_FALSE(QImage(testing_support::savePng(&d, "pool_import_progress_" + theme)).isNull());
            d.finish();
        }
        {
            CloudLinkDialog d;
            d.show();
            EXPECT_FALSE(QImage(testing_support::savePng(&d, "pool_cloud_link_" + theme)).isNull());
        }
        {
            CloudImportDialog d(groups, matches);
            d.show();
            EXPECT_FALSE(QImage(testing_support::savePng(&d, "pool_cloud_preview_" + theme)).isNull());
        }
        for (const bool saved : {false, true}) {
            LinkedFolderDialog d(saved ? std::optional<QString>(cloud_folder_fixture::link("demo"))
                                       : std::nullopt);
            d.show();
            // Ties the unlink button to a saved link in both directions: present with one, absent
            // without.
            EXPECT_EQ(d.findChild<QPushButton *>("syncUnlink") != nullptr, saved);
            EXPECT_FALSE(QImage(testing_support::savePng(
                                    &d, QStringLiteral("pool_live_sync_%1_%2")
                                            .arg(saved ? "linked" : "new", theme)))
                             .isNull());
        }
        // The language is global, so it goes back to the English that the fixture set up.
        kestrova::appLang().set("en");
    }
}
