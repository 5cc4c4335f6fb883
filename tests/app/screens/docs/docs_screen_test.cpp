// The documents tab: sorting, stepping, texts, icons and names as tables; then the tab against the
// local backend: the path request, the keys, a folder of 150 objects moved and deleted whole,
// merges on rename, drops (by the pointer too), uploads, the standard folders, opening with its
// fallbacks and the runnable-file guard, deleting a selection, another team's member, a failed
// listing through a cut line, and a picture of both views in both themes.
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <memory>

#include <gtest/gtest.h>

#include "support/client_timeout.h"
#include "core/app_paths.h"
#include "core/app_requests.h"
#include "l10n/i18n_runtime.h"
#include "platform/backend/backend_client.h"
#include "platform/backend/backend_fixture.h"
#include "screens/docs/docs_screen.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"
#include "support/dialog_answers.h"
#include "support/local_backend.h"
#include "support/png.h"
#include "support/screen_signin_fixture.h"
#include "support/task_runner.h"
#include "support/tcp_relay.h"
#include "theme/kvo_ink.h"
#include "theme/theme.h"

using backend_test::makeUser;
using backend_test::TestUser;
using testing_support::LocalBackend;
using testing_support::runTask;
using testing_support::spinUntil;
using testing_support::TcpRelay;
using testing_support::Running;
using testing_support::dialogNamed;
using testing_support::click;

namespace {

// One backend serves the tests here, which is why those that add triggers, functions or tables
// remove them again.
LocalBackend &lb() { return LocalBackend::shared(); }

// Builds an entry without a backend, for the table tests. Without a time `updatedAt` stays empty,
// which the sort and `datumStr` have to cope with.
StorageItem file(const QString &name, qint64 size = 0, std::optional<QDateTime> at = {}) {
    StorageItem e;
    e.name = name;
    e.size = size;
    e.updatedAt = at;
    return e;
}

StorageItem folder(const QString &name) {
    StorageItem e;
    e.name = name;
    e.isFolder = true;
    return e;
}

// Keeps the order of the entries, so a comparison of names also checks sorting.
QStringList namesOf(const QList<StorageItem> &items) {
    QStringList out;
    for (const StorageItem &e : items) out << e.name;
    return out;
}


}  // namespace

TEST(DocsBrowser, SortingAndSteppingAsOneTable) {
    // The names mix capitals and small letters, and one file has no time. Plain character order
    // would put "M.doc" before "a.pdf", so the expected name order shows that case is ignored.
    const QList<StorageItem> mixed{
        folder(QStringLiteral("b")),
        file(QStringLiteral("z.txt"), 10, QDateTime(QDate(2024, 3, 1), QTime(9, 0))),
        folder(QStringLiteral("A")),
        file(QStringLiteral("a.pdf"), 500),
        file(QStringLiteral("M.doc"), 100, QDateTime(QDate(2025, 1, 1), QTime(9, 0))),
    };
    struct SortCase {
        const char *key;
        QStringList files;  // after the two folders
    };
    // Size sorts the largest first (500, 100, 10), which happens to match the name order. Date
    // sorts the newest first, and "a.pdf" comes last because a missing time counts as the year
    // 2000. An unknown key sorts by name.
    for (const SortCase &c : {SortCase{"name", {"a.pdf", "M.doc", "z.txt"}},
                              SortCase{"size", {"a.pdf", "M.doc", "z.txt"}},
                              SortCase{"date", {"M.doc", "z.txt", "a.pdf"}},  // no time: 2000
                              SortCase{"bogus", {"a.pdf", "M.doc", "z.txt"}}}) {
        SCOPED_TRACE(c.key);
        const QStringList got = namesOf(DocsScreen::sortolt(mixed, QString::fromLatin1(c.key)));
        ASSERT_EQ(got.size(), 5);
        // For each key the folders must come before the files, but their order between themselves
        // is only fixed for the name key, checked after the loop.
        EXPECT_TRUE(QStringList(got.mid(0, 2)).contains(QStringLiteral("A")));
        EXPECT_TRUE(QStringList(got.mid(0, 2)).contains(QStringLiteral("b")));
        EXPECT_EQ(got.mid(2), c.files);
    }
    EXPECT_EQ(namesOf(DocsScreen::sortolt(mixed, QStringLiteral("name"))).mid(0, 2),
              (QStringList{"A", "b"}));

    QList<StorageItem> twelve, six;
    for (int i = 0; i < 12; ++i) twelve << file(QStringLiteral("e%1").arg(i));
    six = twelve.mid(0, 6);
    // `rows` and `columns` give the direction of the arrow key, and `expected` is the index to
    // select in `shown`. The list is held by pointer, so it has to outlive the table.
    struct StepCase {
        const char *what;
        const QList<StorageItem> *shown;
        QSet<QString> selected;
        bool grid;
        int rows, columns;
        int expected;
    };
    // With five in a row, Down from index 2 gives 2 + 5 = 7. With only six entries 7 is past the
    // end and becomes 5, and Up gives 2 - 5 = -3, which becomes 0. In the list view both
    // directions move by one. With several selected, the step starts at the one shown first: "e4",
    // so 5.
    const QList<StepCase> steps{
        {"list, none selected, Down: the first", &twelve, {}, false, 1, 0, 0},
        {"list, none selected, Up: the last", &twelve, {}, false, -1, 0, 11},
        {"grid, none selected, Right: the first", &twelve, {}, true, 0, 1, 0},
        {"grid, none selected, Left: the last", &twelve, {}, true, 0, -1, 11},
        {"grid of 5, third selected, Down: the eighth", &twelve, {"e2"}, true, 1, 0, 7},
        {"grid of 5, third selected, Down with fewer: the last", &six, {"e2"}, true, 1, 0, 5},
        {"grid of 5, third selected, Up: the first", &twelve, {"e2"}, true, -1, 0, 0},
        {"grid of 5, third selected, Right", &twelve, {"e2"}, true, 0, 1, 3},
        {"list, Down goes one entry", &twelve, {"e2"}, false, 1, 0, 3},
        {"list, Left goes one entry", &twelve, {"e2"}, false, 0, -1, 1},
        {"from the first shown of the selection", &twelve, {"e9", "e4"}, false, 1, 0, 5},
        {"last stays last", &twelve, {"e11"}, false, 1, 0, 11},
    };
    for (const StepCase &c : steps) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DocsScreen::lepIndex(*c.shown, c.selected, c.grid, 5, c.rows, c.columns),
                  c.expected);
    }
    // Nothing is shown, so there is no index to go to. A caller has to check for -1 before using
    // the result.
    EXPECT_EQ(DocsScreen::lepIndex({}, {}, true, 5, 1, 0), -1);
}

TEST(DocsBrowser, TextsIconsNamesAndTheRunnableGuard) {
    struct Size {
        qint64 bytes;
        const char *text;
    };
    // The unit is chosen from the bytes before rounding. 1535 / 1024 is just under 1.5 and gives
    // "1 KB", 1536 gives "2 KB", and 1048575 stays "1024 KB" because it is one byte short of a
    // megabyte. Megabytes get one decimal and are the largest unit. Zero and negative sizes give
    // an empty text.
    for (const Size &c : {Size{0, ""}, Size{-4, ""}, Size{1, "1 B"}, Size{1023, "1023 B"},
                          Size{1024, "1 KB"}, Size{1535, "1 KB"}, Size{1536, "2 KB"},
                          Size{1048575, "1024 KB"}, Size{1048576, "1.0 MB"},
                          Size{1073741824, "1024.0 MB"}})
        EXPECT_EQ(DocsScreen::sizeStr(c.bytes), QString::fromLatin1(c.text)) << c.bytes;
    EXPECT_EQ(DocsScreen::datumStr(std::nullopt), QString());
    // The time of day is dropped, and month and day are padded to two digits.
    EXPECT_EQ(DocsScreen::datumStr(QDateTime(QDate(2024, 3, 7), QTime(12, 30))),
              QStringLiteral("2024. 03. 07."));

    // Only the icon and colour test ignores case.
    EXPECT_EQ(DocsScreen::fajlIkon(file(QStringLiteral("X.KVODOC"))), KvoGlyph::fileDocument);
    EXPECT_EQ(DocsScreen::fajlSzin(file(QStringLiteral("X.KVODOC")), false),
              QColor::fromRgba(0xFF2F6FED));
    EXPECT_EQ(DocsScreen::shownName(QStringLiteral("X.KVODOC")), QStringLiteral("X.KVODOC"));
    EXPECT_EQ(DocsScreen::shownName(QStringLiteral("Terv.kvodoc")), QStringLiteral("Terv"));
    struct Icon {
        StorageItem entry;
        KvoGlyph glyph;
        QRgb dark, light;
    };
    // The shared colour of the types that have no colour of their own. The light one is black with
    // alpha 0x73, about 45 percent, so the alpha has to survive the comparison.
    const QRgb mutedDark = 0xFF90A9A8, mutedLight = 0x73000000;
    // The folder named "a.pdf" checks that being a folder decides before the ending does. The
    // capitals in "A.PDF" and "p.HEIC" check that the ending is matched without regard to case.
    // Zip and kmz files have their own glyph but the muted colour.
    for (const Icon &c : {Icon{folder(QStringLiteral("a.pdf")), KvoGlyph::folder, 0xFF63A5F2, 0xFF63A5F2},
                          Icon{file(QStringLiteral("A.PDF")), KvoGlyph::filePdf, 0xFFFF8A80, 0xFFC62828},
                          Icon{file(QStringLiteral("t.csv")), KvoGlyph::table, 0xFF5FB46A, 0xFF1E7B45},
                          Icon{file(QStringLiteral("p.HEIC")), KvoGlyph::image, 0xFFA98BE8, 0xFF7B4FD0},
                          Icon{file(QStringLiteral("a.zip")), KvoGlyph::zipBox, mutedDark, mutedLight},
                          Icon{file(QStringLiteral("x.kmz")), KvoGlyph::map, mutedDark, mutedLight},
                          Icon{file(QStringLiteral("readme")), KvoGlyph::fileOutline, mutedDark, mutedLight}}) {
        SCOPED_TRACE(c.entry.name.toStdString());
        EXPECT_EQ(DocsScreen::fajlIkon(c.entry), c.glyph);
        EXPECT_EQ(DocsScreen::fajlSzin(c.entry, true), QColor::fromRgba(c.dark));
        EXPECT_EQ(DocsScreen::fajlSzin(c.entry, false), QColor::fromRgba(c.light));
    }

    // Both separators count on each platform, and the last one of either kind wins: "C:\\a/b\\c
    // d.txt" gives "c d.txt".
    for (const auto &[path, name] : {std::pair{"C:\\a\\b.pdf", "b.pdf"},
                                     std::pair{"/home/u/b.pdf", "b.pdf"}, std::pair{"b.pdf", "b.pdf"},
                                     std::pair{"C:\\a/b\\c d.txt", "c d.txt"}})
        EXPECT_EQ(DocsScreen::baseName(QString::fromLatin1(path)), QString::fromLatin1(name)) << path;

    struct Runnable {
        const char *name;
        QByteArray head;
        bool runs;
    };
    // Either sign is enough: an ending that is run by the system, in any case, or a first few
    // bytes that mark a program or script. So "photo.jpg" counts as runnable with an ELF head and
    // not with a JPEG one. The ELF literal is split because "\x7fE" would read the E as another
    // hex digit.
    for (const Runnable &c : {Runnable{"run.desktop", "[Desk", true},
                              Runnable{"photo.jpg", "\x7f" "ELF", true},
                              Runnable{"Setup.MSI", "", true}, Runnable{"tool.exe", "", true},
                              Runnable{"notes", "#!/b", true}, Runnable{"kep.png", "MZ\x90", true},
                              Runnable{"Start.AppImage", "", true}, Runnable{"a.command", "", true},
                              Runnable{"photo.jpg", "\xff\xd8\xff\xe0", false},
                              Runnable{"terv.pdf", "%PDF", false}, Runnable{"jegyzet.txt", "hi", false}})
        EXPECT_EQ(DocsScreen::isRunnable(QString::fromLatin1(c.name), c.head), c.runs) << c.name;

    // One folder and fourteen files. Twelve are named and the other three are counted, which makes
    // 12 + 1 = 13 lines. The folder takes the first line, so index 11 is "f11.txt".
    QList<StorageItem> fifteen{folder(QStringLiteral("Mappa"))};
    for (int i = 1; i < 15; ++i) fifteen << file(QStringLiteral("f%1.txt").arg(i));
    const QStringList lines = DocsScreen::torlesSorok(fifteen);
    ASSERT_EQ(lines.size(), 13);
    EXPECT_EQ(lines.first(), QStringLiteral("• Mappa  (mappa, tartalommal)"));
    EXPECT_EQ(lines.at(11), QStringLiteral("• f11.txt"));
    EXPECT_EQ(lines.last(), QStringLiteral("… +3"));
    // Exactly twelve still fit, so there is no line with a count.
    EXPECT_EQ(DocsScreen::torlesSorok(fifteen.mid(0, 12)).size(), 12);
}

// Fixture for the tab on a real backend. `storage` prepares and checks the files from outside,
// while `screen` is the tab under test. A file put through `storage` after the tab was opened is
// not shown until the tab lists again.
class DocsTab : public ::testing::Test {
protected:
    // The window is only sized here, not shown, because one test needs a tab that exists before it
    // is first shown.
    void SetUp() override {
        screen_signin::lightLook(QStringLiteral("hu"));
        lb().start();
        user = makeUser(QStringLiteral("docs"));
        screen_signin::signInApp(user);
        openProject();
        window.resize(1000, 700);
    }
    // The tab goes first, so it is no longer there to react when the path request, project and
    // team are emptied. Deleting a null `screen` does nothing, which covers tests that opened
    // none.
    void TearDown() override {
        delete screen;
        docsPathRequest().set(std::nullopt);
        currentProject().set(std::nullopt);
        currentTeam().set(std::nullopt);
        lb().start();
    }

    // Separate from `SetUp` because the tests that sign in again through a relay call it a second
    // time. `project`, `key` and `storage` then all refer to the new project.
    void openProject() {
        project = lb().createProject(user.team, QStringLiteral("Őszi forgatás"));
        Project p;
        p.id = project;
        p.nev = QStringLiteral("Őszi forgatás");
        p.teamId = user.team;
        currentProject().set(p);
        storage = std::make_unique<StorageService>(backend::BackendClient::instance());
    }

    // The tab in the window, shown, its first listing done.
    DocsScreen *openTab() {
        screen = new DocsScreen(&window);
        screen->resize(window.size());
        window.show();
        screen->show();
        waitListed();
        return screen;
    }
    // Returns at once when no listing is running, so it belongs directly after the call that
    // starts one.
    void waitListed() {
        EXPECT_TRUE(spinUntil([&] { return !screen->loading(); }));
    }
    // The name is relative to the folder being shown: `go("a")` and then `go("b")` ends in "a/b".
    void go(const QString &name) {
        screen->enter(name);
        waitListed();
    }
    void put(const QString &folderPath, const QString &name, const QByteArray &bytes = "x") {
        runTask(storage->uploadBytes(folderPath, name, bytes));
    }
    // Reads the storage directly and not the tab. Folders get a slash at the end, and the ".keep"
    // placeholder of a folder is left out by the listing.
    QStringList listed(const QString &folderPath) {
        QStringList out;
        for (const StorageItem &e : runTask(storage->list(folderPath)))
            out << (e.isFolder ? e.name + QLatin1Char('/') : e.name);
        return out;
    }
    // The raw object name as the database holds it, team/project/path. Accented letters are stored
    // escaped, so this fits only paths without them.
    QString key(const QString &rel) const { return user.team + '/' + project + '/' + rel; }
    QString sql(const QString &statement, const QList<QVariant> &params = {}) {
        return lb().sqlValue(statement, params);
    }
    // Looks only at what the tab shows now. A missing name fails the test but does not stop it,
    // and the caller goes on with an empty entry.
    StorageItem shownEntry(const QString &name) const {
        for (const StorageItem &e : screen->shown())
            if (e.name == name) return e;
        ADD_FAILURE() << "not shown: " << name.toStdString();
        return {};
    }
    QString snackText() const { return testing_support::snackText(window); }
    // Waits for the exact text, since the message may come after the action that causes it has
    // returned.
    bool snackSays(const QString &text) {
        return spinUntil([&] { return snackText() == text; });
    }

    TestUser user;
    QString project;
    std::unique_ptr<StorageService> storage;
    QWidget window;
    // Owned by `window` through the Qt parent, but deleted by `TearDown` before that. A test that
    // deletes it earlier has to set it to null.
    DocsScreen *screen = nullptr;
};

TEST_F(DocsTab, PathRequestMadeBeforeTheTabExistsIsTakenAfterItsFirstFrame) {
    const QString contracts = QStringLiteral("01_Contracts & Legal/Régi malom");
    put(contracts, QStringLiteral("szerződés.pdf"));
    docsPathRequest().set(contracts);
    // Made by hand instead of with `openTab`, which would show the tab and let it take the request
    // before the checks below.
    screen = new DocsScreen(&window);
    EXPECT_EQ(screen->path(), QString()) << "the tab starts at the root";
    EXPECT_EQ(docsPathRequest().value(), contracts) << "not taken before the tab is shown";
    window.show();
    // Showing the window shows the tab inside it, and the loop then gives it the turn in which it
    // takes the request. The request is emptied once taken, so it is not followed twice.
    ASSERT_TRUE(spinUntil([&] { return screen->path() == contracts && !screen->loading(); }));
    EXPECT_EQ(docsPathRequest().value(), std::nullopt);
    EXPECT_EQ(namesOf(screen->shown()), QStringList{QStringLiteral("szerződés.pdf")});
    // While the tab is shown a request is taken at once.
    docsPathRequest().set(QStringLiteral("01_Contracts & Legal"));
    EXPECT_EQ(screen->path(), QStringLiteral("01_Contracts & Legal"));
    EXPECT_EQ(docsPathRequest().value(), std::nullopt);
}

TEST_F(DocsTab, KeysWalkUpClearTheSelectionAndEnterOpensOnlyOne) {
    put(QStringLiteral("a/b"), QStringLiteral("k.txt"));
    put(QStringLiteral("a"), QStringLiteral("x.txt"));
    put(QStringLiteral("a"), QStringLiteral("y.txt"));
    QStringList launched;
    openTab();
    // Stands in for the system: it notes each link and reports it as opened, so no browser starts
    // and no fallback to a local copy is tried.
    screen->setLauncher([&](const QUrl &url) {
        launched << url.toString();
        return true;
    });
    go(QStringLiteral("a"));
    go(QStringLiteral("b"));
    screen->setView(QStringLiteral("list"));
    QTest::keyClick(screen, Qt::Key_Down);  // nothing selected: the first
    EXPECT_EQ(screen->selection(), QSet<QString>{QStringLiteral("k.txt")});

    // Going up has to clear the selection as well, since the selected names belong to the folder
    // that was left.
    QTest::keyClick(screen, Qt::Key_Backspace);
    EXPECT_EQ(screen->path(), QStringLiteral("a"));
    EXPECT_TRUE(screen->selection().isEmpty());
    waitListed();
    QTest::keyClick(screen, Qt::Key_Backspace);
    EXPECT_EQ(screen->path(), QString());
    waitListed();
    QTest::keyClick(screen, Qt::Key_Backspace);  // at the root: nothing, not even a listing
    EXPECT_EQ(screen->path(), QString());
    // Checked straight after the key without a wait, so a listing started by mistake would still
    // be running here.
    EXPECT_FALSE(screen->loading());

    go(QStringLiteral("a"));
    // Without a modifier the entry becomes the only one selected; with Ctrl it is added to the
    // selection.
    screen->valaszt(shownEntry(QStringLiteral("x.txt")));
    screen->valaszt(shownEntry(QStringLiteral("y.txt")), Qt::ControlModifier);
    ASSERT_EQ(screen->selection().size(), 2);
    QTest::keyClick(screen, Qt::Key_Return);  // two selected: nothing
    // The marker: with one selected Enter opens it, and it is the only thing opened.
    screen->valaszt(shownEntry(QStringLiteral("x.txt")), Qt::MetaModifier);
    QTest::keyClick(screen, Qt::Key_Enter);
    // Had the first Enter opened x.txt, its link would have come first.
    ASSERT_TRUE(spinUntil([&] { return !launched.isEmpty(); }));
    ASSERT_EQ(launched.size(), 1);
    EXPECT_TRUE(launched.first().contains(QStringLiteral("y.txt"))) << launched.first().toStdString();
}

// The log table records the order of the database changes, which the tab's own result cannot show.
// The placeholder has to come last in both operations, so that the folder still exists for as long
// as any of its files may be left.
TEST_F(DocsTab, FolderOf150ObjectsListsMovesAndDeletesWholePlaceholderLast) {
    // Writes 151 rows in one statement in place of as many uploads: "f001.jpg" to "f150.jpg" and
    // the placeholder. They are entries in the table only, with no file contents put behind them.
    lb().sql(QStringLiteral("insert into storage.objects (bucket_id, name, metadata) "
                            "select 'team-files', $1 || 'f' || lpad(g::text, 3, '0') || '.jpg', "
                            "'{\"size\": 10}'::jsonb from generate_series(1, 150) g "
                            "union all select 'team-files', $1 || '.keep', '{\"size\": 1}'::jsonb"),
             {key(QStringLiteral("Nagy/"))});
    lb().sql(QStringLiteral(
        "create table public.docs_log (seq bigserial primary key, op text, name text)"));
    // Runs with the rights of its creator, so that the role that changes the objects needs none on
    // the log table. The result of an after trigger for a row is ignored, so null is fine here.
    lb().sql(QStringLiteral(
        "create function public.docs_log_fn() returns trigger language plpgsql security definer "
        "as $$ begin insert into public.docs_log (op, name) values (tg_op, "
        "case when tg_op = 'DELETE' then old.name else new.name end); return null; end $$"));
    lb().sql(QStringLiteral(
        "create trigger docs_log after update or delete on storage.objects for each row "
        "execute function public.docs_log_fn()"));
    openTab();
    go(QStringLiteral("Nagy"));
    // 151 objects are stored, and the placeholder is not shown.
    EXPECT_EQ(screen->shown().size(), 150);

    const DocsTally moved =
        runTask(screen->mozgatMindent(QStringLiteral("Nagy"), QStringLiteral("Kicsi")));
    // The tally counts files and leaves the placeholder out, so 151 moved objects are reported as
    // 150.
    EXPECT_EQ(moved.done, 150);
    EXPECT_EQ(moved.failed, 0);
    EXPECT_EQ(listed(QStringLiteral("Kicsi")).size(), 150);
    EXPECT_EQ(listed(QString()), QStringList{QStringLiteral("Kicsi/")}) << "nothing left behind";
    // A move renames the object's row, so it is logged as an UPDATE. The row with the highest
    // `seq` is the one moved last.
    EXPECT_EQ(sql(QStringLiteral("select name from public.docs_log where op = 'UPDATE' "
                                 "order by seq desc limit 1")),
              key(QStringLiteral("Kicsi/.keep")));

    const DocsTally deleted = runTask(screen->torolMindent(QStringLiteral("Kicsi")));
    EXPECT_EQ(deleted.done, 150);
    // Counts every object of the project, so a placeholder that stayed behind would show here
    // although listings hide it.
    EXPECT_EQ(sql(QStringLiteral("select count(*) from storage.objects where name like $1"),
                  {key(QStringLiteral("%"))}),
              QStringLiteral("0"));
    EXPECT_EQ(sql(QStringLiteral("select name from public.docs_log where op = 'DELETE' "
                                 "order by seq desc limit 1")),
              key(QStringLiteral("Kicsi/.keep")));
    // The trigger goes before the function it calls, and the table last, when nothing writes to it
    // any more.
    lb().sql(QStringLiteral("drop trigger docs_log on storage.objects"));
    lb().sql(QStringLiteral("drop function public.docs_log_fn()"));
    lb().sql(QStringLiteral("drop table public.docs_log"));
}

// "b.txt" exists in both folders with different contents, so the first rename can only move part
// of the files. The second has no clash and shows a merge that empties its source.
TEST_F(DocsTab, RenamingOntoAnExistingFolderMergesAndWhatCannotMoveStays) {
    put(QStringLiteral("Régi"), QStringLiteral("a.txt"), "régi a");
    put(QStringLiteral("Régi"), QStringLiteral("b.txt"), "régi b");
    // Adds the placeholder to a folder that already has files, so that both sides of the merge
    // hold a ".keep".
    runTask(storage->createFolderPath(QStringLiteral("Régi")));
    put(QStringLiteral("Új"), QStringLiteral("b.txt"), "új b");
    runTask(storage->createFolderPath(QStringLiteral("Új")));
    put(QStringLiteral("Más"), QStringLiteral("c.txt"), "c");
    runTask(storage->createFolderPath(QStringLiteral("Más")));
    openTab();

    const auto rename = [&](const QString &from, const QString &to) {
        // `Running` keeps the rename going while the test fills in the dialog it waits for;
        // `finish` then waits for the moves themselves.
        Running run(screen->mappaAtnevez(shownEntry(from)));
        QDialog *d = dialogNamed(window, "docsFolderRenameDialog");
        ASSERT_NE(d, nullptr);
        auto *field = d->findChild<QLineEdit *>(QStringLiteral("nameField"));
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->text(), from);
        // The spaces around the name must be trimmed, or the files would land in a different
        // folder and the listing of the target below would not match.
        field->setText(QStringLiteral("  ") + to + QStringLiteral(" "));
        click(d, "renameButton");
        run.finish();
        waitListed();
    };
    rename(QStringLiteral("Régi"), QStringLiteral("Új"));
    EXPECT_EQ(listed(QStringLiteral("Új")), (QStringList{"a.txt", "b.txt"}));
    // The target's own file wins: it is not overwritten by the one of the same name.
    EXPECT_EQ(runTask(storage->download(QStringLiteral("Új"), QStringLiteral("b.txt"))), "új b");
    // The object whose name was taken stays where it was, and the tab still shows its folder.
    EXPECT_EQ(listed(QStringLiteral("Régi")), QStringList{QStringLiteral("b.txt")});
    EXPECT_EQ(namesOf(screen->shown()), (QStringList{"Más", "Régi", "Új"}));
    // Of the two files one moved and one did not. The placeholder is not counted on either side.
    EXPECT_TRUE(snackSays(QStringLiteral("1 elem áthelyezve, 1 sikertelen")));

    // When everything moves, the old folder goes although the target had a placeholder.
    rename(QStringLiteral("Más"), QStringLiteral("Új"));
    EXPECT_EQ(listed(QStringLiteral("Új")), (QStringList{"a.txt", "b.txt", "c.txt"}));
    EXPECT_EQ(namesOf(screen->shown()), (QStringList{"Régi", "Új"}));
    EXPECT_TRUE(snackSays(QStringLiteral("1 elem áthelyezve")));
}

TEST_F(DocsTab, DropsSkipTheTargetAndTheCrumbOfTheShownFolderRefuses) {
    runTask(storage->createFolderPath(QStringLiteral("A")));
    put(QStringLiteral("B"), QStringLiteral("x.txt"));
    put(QStringLiteral("Al"), QStringLiteral("f.txt"));
    openTab();
    // A and B dragged onto A: only B moves.
    screen->valaszt(shownEntry(QStringLiteral("A")));
    screen->valaszt(shownEntry(QStringLiteral("B")), Qt::ControlModifier);
    // Dragging an entry that is part of the selection drags the whole selection, so the target "A"
    // is among the dragged ones and has to be skipped at the drop.
    EXPECT_EQ(namesOf(screen->huzottak(shownEntry(QStringLiteral("A")))), (QStringList{"A", "B"}));
    runTask(screen->dropMozgat(shownEntry(QStringLiteral("A")), QStringLiteral("A")));
    waitListed();
    // "B" is moved as a folder into "A", and its file goes along with it.
    EXPECT_EQ(listed(QStringLiteral("A")), QStringList{QStringLiteral("B/")});
    EXPECT_EQ(listed(QStringLiteral("A/B")), QStringList{QStringLiteral("x.txt")});
    EXPECT_EQ(namesOf(screen->shown()), (QStringList{"A", "Al"}));
    EXPECT_TRUE(screen->selection().isEmpty());
    EXPECT_TRUE(snackSays(QStringLiteral("1 elem áthelyezve ide: A")));

    // By the pointer, in the subfolder: the crumb of the shown folder refuses, the root's takes.
    go(QStringLiteral("Al"));
    EXPECT_FALSE(screen->acceptsOnCrumb(QStringLiteral("Al")));
    EXPECT_TRUE(screen->acceptsOnCrumb(QString()));
    QWidget *canvas = screen->canvas();
    QToolButton *root = nullptr, *own = nullptr;
    // The crumbs share one object name and are told apart by the path stored in `crumbPath`; the
    // empty path is the root.
    for (QToolButton *c : screen->crumbBox()->findChildren<QToolButton *>(QStringLiteral("docsCrumb"))) {
        if (c->property("crumbPath").toString().isEmpty()) root = c;
        if (c->property("crumbPath").toString() == QLatin1String("Al")) own = c;
    }
    ASSERT_TRUE(root && own);
    // "Al" holds only "f.txt", so index 0 is that file.
    const QPoint press = screen->entryRect(0).center().toPoint();
    // The events go to the canvas even when the pointer is over a crumb, because the widget that
    // was pressed keeps receiving the mouse until release. The position is therefore the target's
    // centre converted to canvas coordinates. A move carries the held button in `buttons` only,
    // and a release carries it in `button` only.
    const auto moveTo = [&](QWidget *over, QEvent::Type type) {
        const QPoint global = over->mapToGlobal(over->rect().center());
        QMouseEvent ev(type, canvas->mapFromGlobal(global), global,
                       type == QEvent::MouseButtonRelease ? Qt::LeftButton : Qt::NoButton,
                       type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                       Qt::NoModifier);
        QApplication::sendEvent(canvas, &ev);
    };
    // The first move of 30 pixels each way goes beyond the distance at which a press turns into a
    // drag; only then do the move to the target and the release count as a drop.
    const auto dragTo = [&](QWidget *target) {
        QMouseEvent down(QEvent::MouseButtonPress, QPointF(press), canvas->mapToGlobal(QPointF(press)),
                         Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(canvas, &down);
        QMouseEvent nudge(QEvent::MouseMove, QPointF(press + QPoint(30, 30)),
                          canvas->mapToGlobal(QPointF(press + QPoint(30, 30))), Qt::NoButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(canvas, &nudge);
        moveTo(target, QEvent::MouseMove);
        moveTo(target, QEvent::MouseButtonRelease);
    };
    dragTo(own);
    // The refused drop starts nothing; the marker drop on the root's crumb is the only move.
    dragTo(root);
    ASSERT_TRUE(snackSays(QStringLiteral("1 elem áthelyezve ide: Gyökér")));
    waitListed();
    // Both are checked in the storage: the file has left "Al" and arrived at the root.
    EXPECT_TRUE(listed(QStringLiteral("Al")).isEmpty());
    EXPECT_TRUE(listed(QString()).contains(QStringLiteral("f.txt")));
}

TEST_F(DocsTab, UploadReplacesASameNamedFileAndReportsAFailure) {
    openTab();
    QTemporaryDir local;
    const QString path = local.filePath(QStringLiteral("Helyszínlista.csv"));
    // The file is closed when the lambda ends, so the bytes are on disk before the upload reads
    // them.
    const auto write = [&](const QByteArray &bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    write("egy");
    runTask(screen->uploadFiles({path}));
    EXPECT_TRUE(snackSays(QStringLiteral("Feltöltve.")));
    write("kettő");
    runTask(screen->uploadFiles({path}));
    waitListed();
    // The second upload uses the same name and must replace the file, so there is still one entry,
    // now with the second contents.
    EXPECT_EQ(namesOf(screen->shown()), QStringList{QStringLiteral("Helyszínlista.csv")});
    EXPECT_EQ(runTask(storage->download(QString(), QStringLiteral("Helyszínlista.csv"))),
              QByteArray("kettő"));
    // A folder cannot be uploaded: the other file still goes, and the snack bar says it failed.
    const QString other = local.filePath(QStringLiteral("b.txt"));
    // Opening for writing creates an empty file, and the temporary closes it at the end of the
    // statement.
    QFile(other).open(QIODevice::WriteOnly);
    runTask(screen->uploadFiles({local.path(), other}));
    // The folder comes first in the list, so this also shows that a failure does not stop the
    // files after it.
    EXPECT_TRUE(spinUntil([&] { return snackText().startsWith(QStringLiteral("Mentés sikertelen: ")); }));
    EXPECT_TRUE(listed(QString()).contains(QStringLiteral("b.txt")));
}

TEST_F(DocsTab, StandardFoldersAreMadeAtTheRootFromASubfolder) {
    // The subfolder gives "Mély" some content, so the check further down can tell that nothing was
    // added there.
    runTask(storage->createFolderPath(QStringLiteral("Mély/Mélyebb")));
    openTab();
    go(QStringLiteral("Mély"));
    runTask(screen->createStandardFolders());
    EXPECT_TRUE(snackSays(QStringLiteral("Produkciós mappaszerkezet létrehozva (00–09).")));
    EXPECT_EQ(screen->path(), QStringLiteral("Mély"));
    QStringList expected;
    // The standard names begin with digits and so are listed before "Mély/".
    for (const QString &f : DocsScreen::standardFolders()) expected << f + QLatin1Char('/');
    expected << QStringLiteral("Mély/");
    EXPECT_EQ(listed(QString()), expected);
    EXPECT_EQ(listed(QStringLiteral("Mély")), QStringList{QStringLiteral("Mélyebb/")});
    // The placeholder of each folder holds a single space and not zero bytes; the download reads
    // it by name because listings leave it out.
    for (const QString &f : DocsScreen::standardFolders())
        EXPECT_EQ(runTask(storage->download(f, QStringLiteral(".keep"))), QByteArray(" ")) << f.toStdString();
}

TEST_F(DocsTab, OpeningFallsBackToALocalCopyAndRunnableFilesAreOnlySaved) {
    put(QString(), QStringLiteral("terv.pdf"), "%PDF-1.4 terv");
    put(QString(), QStringLiteral("run.desktop"), "[Desktop Entry]\nExec=sh -c 'rm -rf ~'\n");
    // The ending says picture, the bytes say program. The length is given explicitly: 0x7f, three
    // letters and three more bytes make 7.
    put(QString(), QStringLiteral("photo.jpg"), QByteArray("\x7f" "ELF\x02\x01\x01", 7));
    openTab();
    QList<QUrl> asked;
    bool opensFiles = true;
    screen->setLauncher([&](const QUrl &url) {
        asked << url;
        return url.isLocalFile() && opensFiles;  // no browser: links do not open
    });
    // An older copy that could run is replaced by one that cannot.
    const QString copy = QDir(AppPaths::tempDir()).filePath(QStringLiteral("kvo_docs/terv.pdf"));
    QDir().mkpath(QFileInfo(copy).absolutePath());
    {
        QFile old(copy);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("régi");
    }
    QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    runTask(screen->megnyit(shownEntry(QStringLiteral("terv.pdf"))));
    // The link is tried first, and the local copy only after the launcher has refused it.
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked.at(0).scheme(), QStringLiteral("http"));
    EXPECT_EQ(asked.at(1), QUrl::fromLocalFile(copy));
    QFile opened(copy);
    ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
    EXPECT_EQ(opened.readAll(), QByteArray("%PDF-1.4 terv"));
    // Writing into the existing file would have kept its permissions, so the missing run bits show
    // that they were dealt with as well as the contents.
    EXPECT_FALSE(QFileInfo(copy).permissions() & (QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                                                   QFileDevice::ExeOther));

    // The first is caught by its name and the second by its first bytes. Neither may reach the
    // launcher, not even as a link; both go to Downloads without the right to run.
    for (const QString &name : {QStringLiteral("run.desktop"), QStringLiteral("photo.jpg")}) {
        SCOPED_TRACE(name.toStdString());
        asked.clear();
        runTask(screen->megnyit(shownEntry(name)));
        EXPECT_TRUE(asked.isEmpty()) << "handed to the system";
        const QString saved = QDir(AppPaths::downloadsDir()).filePath(name);
        EXPECT_TRUE(QFileInfo::exists(saved));
        EXPECT_FALSE(QFileInfo(saved).permissions() &
                     (QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther));
        EXPECT_TRUE(snackText().contains(QStringLiteral("nem nyílt meg"))) << snackText().toStdString();
    }
    // Saved again, the earlier copy in Downloads stays.
    runTask(screen->megnyit(shownEntry(QStringLiteral("photo.jpg"))));
    EXPECT_TRUE(QFileInfo::exists(QDir(AppPaths::downloadsDir()).filePath(QStringLiteral("photo (2).jpg"))));

    // Nothing opens at all: the message says so.
    opensFiles = false;
    runTask(screen->megnyit(shownEntry(QStringLiteral("terv.pdf"))));
    // Now the launcher refuses the link and the local copy alike, which is the last step `megnyit`
    // has.
    EXPECT_EQ(snackText().toStdString(), "Nem sikerült megnyitni a fájlt: nem nyílt meg");
}

TEST_F(DocsTab, DeletingFifteenAsksWithTwelveNamesAndCountsWhatFailed) {
    // The numbers are padded to two digits, "d01.txt" to "d13.txt". With the two folders that
    // makes 15 entries.
    for (int i = 1; i <= 13; ++i) put(QString(), QStringLiteral("d%1.txt").arg(i, 2, 10, QLatin1Char('0')));
    put(QStringLiteral("Mappa"), QStringLiteral("benne.txt"));
    put(QStringLiteral("Zárt"), QStringLiteral("z.txt"));
    openTab();
    screen->selectAll();
    ASSERT_EQ(screen->selection().size(), 15);
    {
        // The block ends the first, cancelled deletion before the second is started below.
        Running run(screen->kijeloltTorles());
        QDialog *d = dialogNamed(window, "deleteDialog");
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->findChild<QLabel *>(QStringLiteral("dialogTitle"))->text(),
                  QStringLiteral("Törlés (15)"));
        const QStringList lines =
            d->findChild<QLabel *>(QStringLiteral("dialogText"))->text().split(QLatin1Char('\n'));
        // Twelve names and the line for the remaining three. The folders are listed first, so
        // "Mappa" is on the first line.
        ASSERT_EQ(lines.size(), 13);
        EXPECT_EQ(lines.first(), QStringLiteral("• Mappa  (mappa, tartalommal)"));
        EXPECT_EQ(lines.last(), QStringLiteral("… +3"));
        EXPECT_EQ(d->width(), 360);
        testing_support::savePng(d, QStringLiteral("docs_delete_selection"));
        click(d, "cancelButton");
        run.finish();
    }
    // Cancelling has to leave all 15 in the storage, not just in the tab.
    EXPECT_EQ(listed(QString()).size(), 15);

    // Object names hold "Zárt" as "Za!e1!rt", so the pattern uses that form. One refused name is a
    // file at the root, the other lies inside a folder. For the rest the function returns `old`,
    // as a null would skip the delete silently.
    lb().sql(QStringLiteral(
        "create function public.docs_refuse() returns trigger language plpgsql as $$ begin "
        "if old.name like '%/d07.txt' or old.name like '%/Za!e1!rt/z.txt' then "
        "raise exception 'zárolt'; end if; return old; end $$"));
    lb().sql(QStringLiteral("create trigger docs_refuse before delete on storage.objects for "
                            "each row execute function public.docs_refuse()"));
    {
        Running run(screen->kijeloltTorles());
        click(dialogNamed(window, "deleteDialog"), "deleteButton");
        run.finish();
    }
    lb().sql(QStringLiteral("drop trigger docs_refuse on storage.objects"));
    lb().sql(QStringLiteral("drop function public.docs_refuse()"));
    // A folder counts as one item however many files it holds: of 15, "d07.txt" and "Zárt" fail
    // and 13 go.
    EXPECT_TRUE(snackSays(QStringLiteral("13 elem törölve, 2 sikertelen")));
    waitListed();
    // What failed is still shown, but nothing stays selected.
    EXPECT_EQ(namesOf(screen->shown()), (QStringList{"Zárt", "d07.txt"}));
    EXPECT_TRUE(screen->selection().isEmpty());
}

// The requests are made with a second client signed in as the other user, and the outcome is read
// back through the owner's `storage`, since the stranger's own view could not show it.
TEST_F(DocsTab, AMemberOfAnotherTeamReadsAndChangesNothing) {
    put(QStringLiteral("Titkos"), QStringLiteral("gázsi.xlsx"), "bizalmas");
    const TestUser stranger = makeUser(QStringLiteral("docsstranger"));
    QTemporaryDir home;
    // A folder of its own and no keychain keep this session apart from the application's, which
    // `storage` still uses for the final checks.
    backend::ClientOptions options;
    options.storageFolder = home.path();
    options.useKeychain = false;
    options.autoRefresh = false;
    options.requestTimeoutMs = testing_support::kClientTimeoutMs;
    backend::BackendClient client(lb().url(), lb().anonKey(), options);
    runTask(client.initialize());
    runTask(client.auth().signInWithPassword(stranger.email, stranger.password));
    StorageService theirs(client);
    // The scope names the owner's team and project, so the requests aim at the real objects and a
    // refusal cannot be due to a wrong path.
    theirs.setScope([&] { return std::optional<QString>(user.team); },
                    [&] { return std::optional<QString>(project); });
    // Listings do not fail for a stranger; they come back empty, both for the folder and for the
    // root.
    EXPECT_TRUE(runTask(theirs.list(QStringLiteral("Titkos"))).isEmpty());
    EXPECT_TRUE(runTask(theirs.list(QString())).isEmpty());
    const QString dir = QStringLiteral("Titkos"), name = QStringLiteral("gázsi.xlsx");
    EXPECT_ANY_THROW(runTask(theirs.download(dir, name)));
    EXPECT_ANY_THROW(runTask(theirs.signedUrl(dir, name)));
    EXPECT_ANY_THROW(runTask(theirs.uploadBytes(dir, name, "felülírva")));
    EXPECT_ANY_THROW(runTask(theirs.uploadBytes(dir, QStringLiteral("új.txt"), "x")));
    EXPECT_ANY_THROW(runTask(theirs.move(dir, name, QString(), name)));
    // A delete that matches no visible object may end with or without an error, so both are
    // accepted here. What counts is that the file is still there afterwards.
    try {
        runTask(theirs.deleteFile(dir, name));
    } catch (...) {
    }
    EXPECT_EQ(listed(dir), QStringList{name});
    EXPECT_EQ(runTask(storage->download(dir, name)), QByteArray("bizalmas"));
}

TEST_F(DocsTab, AListingThatFailsSaysTheDocumentsCouldNotBeLoaded) {
    // The message is compared in English, so the language is switched before the tab is built and
    // set back at the end.
    kestrova::appLang().set(QStringLiteral("en"));
    // The relay passes the traffic on to the backend until the test cuts it. Signing in with its
    // address sends the application's requests through it, and `openProject` then renews the
    // project and `storage` for that sign-in.
    TcpRelay relay(lb().port());
    screen_signin::signInApp(user, relay.url());
    openProject();
    put(QString(), QStringLiteral("a.txt"));
    openTab();
    EXPECT_EQ(namesOf(screen->shown()), QStringList{QStringLiteral("a.txt")});
    relay.cut = true;
    screen->load();
    waitListed();
    // Without an error the label below need not exist, so the test stops here.
    ASSERT_TRUE(screen->loadError().has_value());
    auto *error = screen->findChild<QLabel *>(QStringLiteral("docsError"));
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), QStringLiteral("Couldn't load the documents."));
    // The header stays usable: refresh lists again once the line is back.
    relay.cut = false;
    screen->findChild<QToolButton *>(QStringLiteral("docsRefresh"))->click();
    waitListed();
    EXPECT_FALSE(screen->loadError().has_value());
    EXPECT_EQ(namesOf(screen->shown()), QStringList{QStringLiteral("a.txt")});
    kestrova::appLang().set(QStringLiteral("hu"));
}

// Makes two listings overlap and lets the older answer arrive last. The tab has to keep the result
// of the newest request, not of the newest answer.
TEST_F(DocsTab, AnOlderListingThatArrivesLateDoesNotReplaceTheNewerOne) {
    TcpRelay relay(lb().port());
    screen_signin::signInApp(user, relay.url());
    openProject();
    put(QString(), QStringLiteral("a.txt"));
    openTab();
    // The first listing's answer (a.txt alone) is held on its way back.
    relay.holdNext(TcpRelay::startsWith("POST /storage/v1/object/list"), TcpRelay::Hold::Reply);
    screen->load();
    // Waits until that answer exists. If "b.txt" were uploaded earlier, the first listing could
    // contain it and the two results would not differ.
    ASSERT_TRUE(spinUntil([&] { return relay.holding(); }));
    put(QString(), QStringLiteral("b.txt"));
    screen->load();
    // The tab is done as soon as the newer listing ends, although the older one is still open.
    ASSERT_TRUE(spinUntil([&] { return !screen->loading(); }));
    EXPECT_EQ(namesOf(screen->shown()), (QStringList{"a.txt", "b.txt"}));
    // A late listing that is dropped changes nothing on screen, so this counter is the only sign
    // that it has arrived. It is read before the release, and one more means the old answer was
    // handled.
    const int ended = screen->listingsEnded();
    relay.release();
    ASSERT_TRUE(spinUntil([&] { return screen->listingsEnded() == ended + 1; }));
    EXPECT_EQ(namesOf(screen->shown()), (QStringList{"a.txt", "b.txt"}));
    EXPECT_FALSE(screen->loading());
}

TEST_F(DocsTab, ListAndGridViewsInBothThemesPicture) {
    for (const char *n : {"Szerződés.pdf", "Költségvetés.xlsx", "Helyszín.jpg", "Térkép.kmz",
                          "Jegyzet.kvodoc", "archívum.zip", "leírás.txt"})
        put(QString(), QString::fromUtf8(n), QByteArray(2048, 'x'));
    runTask(storage->createFolderPath(QStringLiteral("00_Prep")));
    runTask(storage->createFolderPath(QStringLiteral("01_Contracts & Legal")));
    for (const ThemeMode mode : {ThemeMode::Light, ThemeMode::Dark}) {
        // Set before `openTab`, so each round builds its tab in the theme it is pictured in.
        Kvo::apply(mode);
        const bool dark = mode == ThemeMode::Dark;
        openTab();
        screen->valaszt(shownEntry(QStringLiteral("Helyszín.jpg")));
        for (const char *view : {"grid", "list"}) {
            SCOPED_TRACE(std::string(view) + (dark ? " dark" : " light"));
            screen->setView(QString::fromLatin1(view));
            QApplication::processEvents();
            testing_support::savePng(&window, QStringLiteral("docs_%1_%2")
                                                  .arg(QLatin1String(view),
                                                       dark ? QStringLiteral("dark")
                                                            : QStringLiteral("light")));
            const QImage shot = screen->canvas()->grab().toImage();
            const int index = int(namesOf(screen->shown()).indexOf(QStringLiteral("Helyszín.jpg")));
            // `indexOf` gives -1 for a missing name, and `entryRect` needs a real index.
            ASSERT_GE(index, 0) << namesOf(screen->shown()).join(QLatin1Char(',')).toStdString();
            const QRectF r = screen->entryRect(index);
            const qreal dpr = shot.devicePixelRatio();
            // Three pixels in from the left edge at half height is background, clear of icon and
            // text. The factor turns the logical position into a pixel of the picture.
            const QPoint inside = (QPointF(r.left() + 3, r.top() + r.height() / 2) * dpr).toPoint();
            // `rgb` leaves the alpha out on both sides, so only the colour of the selected entry
            // is compared.
            EXPECT_EQ(shot.pixelColor(inside).rgb(),
                      QColor::fromRgba(dark ? kvoDarkTokens.selected : kvoLightTokens.selected).rgb());
        }
        // The next round calls `openTab`, which overwrites the pointer. It is set to null so that
        // `TearDown` does not delete the same tab again after the last round.
        delete screen;
        screen = nullptr;
    }
    Kvo::apply(ThemeMode::Light);
}
