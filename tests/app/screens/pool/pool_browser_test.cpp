// The pool's folder browser on a real screen against the local backend: network thumbnails come
// through the shared picture cache, and a location dropped on another is merged by the pool.
#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QDropEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <memory>

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "l10n/i18n_runtime.h"
#include "platform/backend/backend_client.h"
#include "platform/backend/backend_fixture.h"
#include "screens/pool/location_pool_screen.h"
#include "services/files/image_upload_service.h"
#include "services/files/upload_queue.h"
#include "services/offline/local_data_cache.h"
#include "services/offline/sync_queue.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"
#include "support/local_backend.h"
#include "support/screen_signin_fixture.h"
#include "support/task_runner.h"
#include "theme/theme.h"
#include "screens/pool/browser/finder_browser.h"

using testing_support::LocalBackend;
using testing_support::runTask;
using testing_support::spinUntil;

namespace {

// The tests share this one backend instance. Rows are kept apart by the team of the user that
// SetUp makes, not by a fresh database.
LocalBackend &lb() { return LocalBackend::shared(); }

// Each test writes its rows by SQL under the signed-in user's team, then opens the real screen and
// waits for it to load them. Screen work is asynchronous, so a result is polled with spinUntil or
// awaited with runTask before it is checked.
class PoolBrowserTest : public ::testing::Test {
protected:
    // The order matters: the backend has to run before a user can be made in it, and the user has
    // to exist before the sign-in. The counters and the pool_view setting outlive a single test,
    // so they are reset here to give the screen the same start each time.
    void SetUp() override {
        screen_signin::lightLook(QStringLiteral("hu"));
        lb().start();
        user = backend_test::makeUser(QStringLiteral("poolbrowser"));
        screen_signin::signInApp(user);
        SyncQueue::instance().pendingCount().set(0);
        UploadQueue::instance().pendingCount().set(0);
        AppPaths::settings()->remove(QStringLiteral("pool_view"));
    }
    void TearDown() override {
        currentTeam().set(std::nullopt);
        // Waiting after the team is cleared keeps cache work of this test from running on into the
        // next one.
        LocalDataCache::instance().waitForIdle();
        kestrova::appLang().set(QStringLiteral("en"));
    }

    // Goes straight to the database, past the screen and its caches, so call it before
    // browserScreen(). The new id comes back from the insert's returning clause.
    qint64 add(const QString &nev, const QVariant &kepUrl = {}) {
        return lb()
            .sqlValue(QStringLiteral("insert into public.locations (team_id, nev, hely, kep_url) "
                                     "values ($1, $2, 'Budapest', $3) returning id"),
                      {user.team, nev, kepUrl})
            .toLongLong();
    }

    // The screen in its browser view, once it shows `n` locations.
    std::unique_ptr<LocationPoolScreen> browserScreen(int n) {
        auto s = std::make_unique<LocationPoolScreen>();
        s->resize(1100, 800);
        s->show();
        // The match is exact, so n has to be the team's full number of locations, not a minimum.
        // EXPECT is used because a fatal ASSERT cannot stand in a function that returns a value.
        EXPECT_TRUE(spinUntil([&] { return s->visibleRows().size() == n; }));
        s->findChild<QToolButton *>(QStringLiteral("poolView_browser"))->click();
        QApplication::processEvents();
        return s;
    }
    static FinderBrowser *browserOf(LocationPoolScreen &s) {
        return s.findChild<FinderBrowser *>(QStringLiteral("finderBrowser"));
    }
    // The index is the one entryRect() takes. It holds until the browser rebuilds its list, so
    // callers look it up again instead of keeping it. Entries without a location, such as folders,
    // are skipped, and -1 means the location is not shown yet.
    static int entryOf(FinderBrowser &b, qint64 id) {
        for (int i = 0; i < b.shownItems().size(); ++i) {
            const FinderItem &it = b.shownItems().at(i);
            if (it.loc && it.loc->id == id) return i;
        }
        return -1;
    }

    backend_test::TestUser user;
};

}  // namespace

TEST_F(PoolBrowserTest, ANetworkThumbnailShowsItsPixels) {
    QImage red(64, 48, QImage::Format_RGB32);
    red.fill(QColor(220, 20, 20));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    red.save(&buffer, "PNG");
    const QString url = runTask(ImageUploadService().upload(png, QStringLiteral("png")));
    ASSERT_FALSE(url.isEmpty());
    const qint64 id = add(QStringLiteral("Piros ház"), url);

    auto s = browserScreen(1);
    FinderBrowser *b = browserOf(*s);
    ASSERT_TRUE(b);
    ASSERT_TRUE(spinUntil([&] { return entryOf(*b, id) >= 0; }));
    QWidget *canvas = b->findChild<QWidget *>(QStringLiteral("finderContent"));
    ASSERT_TRUE(canvas);
    const QRectF r = b->entryRect(entryOf(*b, id));
    // The probe sits in the upper part of the entry: with a top of 10 and a height of 200 it lands
    // at y = 80.
    const QPoint probe(int(r.center().x()), int(r.top() + r.height() * 0.35));
    // The first paint asks the cache; its changed() paints the picture in.
    auto isRed = [&] {
        // The picture is filled with (220, 20, 20), so these limits leave 40 to spare on red and
        // 50 on green and blue for scaling and blending.
        const QColor c = canvas->grab().toImage().pixelColor(probe);
        return c.red() > 180 && c.green() < 70 && c.blue() < 70;
    };
    EXPECT_TRUE(spinUntil(isRed));
}

TEST_F(PoolBrowserTest, ALocationDroppedOnAnotherIsMergedByThePool) {
    const qint64 a = add(QStringLiteral("Hely A"));
    const qint64 c = add(QStringLiteral("Hely B"));
    auto s = browserScreen(2);
    FinderBrowser *b = browserOf(*s);
    ASSERT_TRUE(b);
    ASSERT_TRUE(spinUntil([&] { return entryOf(*b, a) >= 0 && entryOf(*b, c) >= 0; }));
    QWidget *canvas = b->findChild<QWidget *>(QStringLiteral("finderContent"));
    // The pack is built by hand in place of a mouse drag, and carries the one dragged entry.
    FinderDragPack pack;
    pack.items << b->shownItems().at(entryOf(*b, a));
    const QPoint at = b->entryRect(entryOf(*b, c)).center().toPoint();
    // The events keep a plain pointer to the mime data, so it has to outlive both of them.
    FinderPackMime mime(pack);
    QDragEnterEvent enter(at, Qt::MoveAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(canvas, &enter);
    QDropEvent drop(at, Qt::MoveAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(canvas, &drop);
    ASSERT_TRUE(drop.isAccepted());
    // Both hold as much: the pool's merge asks which one stays.
    QDialog *tie = nullptr;
    // The merge dialog may come up after the drop has returned, so it is looked up again on each
    // turn until it is visible.
    ASSERT_TRUE(spinUntil([&] {
        tie = s->findChild<QDialog *>(QStringLiteral("mergeKeepDialog"));
        return tie && tie->isVisible();
    }));
    tie->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
    EXPECT_TRUE(spinUntil([&] { return !tie->isVisible(); }));
    // Cancelling has to leave both rows: a count of 1 would mean that the merge ran anyway.
    EXPECT_EQ(lb().sqlValue(QStringLiteral("select count(*) from public.locations where id in ($1, $2)"),
                            {a, c})
                  .toInt(),
              2);
}

// A folder deleted while a search hides some of its locations: the undo files every one of them
// back into the re-created folder, the hidden ones too.
TEST_F(PoolBrowserTest, AFolderDeleteUndoFilesBackTheLocationsTheFiltersHide) {
    const QString folder =
        lb().sqlValue(QStringLiteral("insert into public.folders (team_id, nev) values ($1, "
                                     "'Gyárak') returning id"),
                      {user.team});
    const qint64 shown = add(QStringLiteral("Látható gyár"));
    const qint64 hidden = add(QStringLiteral("Rejtett malom"));
    lb().sqlValue(QStringLiteral("update public.locations set folder_id = $1 where id in ($2, $3)"),
                  {folder, shown, hidden});
    // Both locations have to be loaded before the search is typed. The search "gyár" then matches
    // "Látható gyár" and drops "Rejtett malom", which leaves one visible row.
    auto s = browserScreen(2);
    FinderBrowser *b = browserOf(*s);
    ASSERT_TRUE(b);
    s->findChild<QLineEdit *>(QStringLiteral("poolSearch"))->setText(QStringLiteral("gyár"));
    ASSERT_TRUE(spinUntil([&] { return s->visibleRows().size() == 1; }));
    const QString key = QStringLiteral("f:") + folder;
    ASSERT_TRUE(spinUntil([&] {
        for (const FinderItem &it : b->shownItems())
            if (it.key == key) return true;
        return false;
    }));
    b->model().sel = {key};
    b->rebuild();
    // The coroutine runs up to its confirmation and waits there. Awaiting it here would block
    // before the button could be clicked, so the task is kept, the dialog answered, and the rest
    // run afterwards.
    auto running = std::make_shared<std::optional<QCoro::Task<>>>(b->deleteSelected());
    QDialog *confirm = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        confirm = s->window()->findChild<QDialog *>(QStringLiteral("finderDeleteConfirm"));
        return confirm && confirm->isVisible();
    }));
    confirm->findChild<QPushButton *>(QStringLiteral("delete"))->click();
    runTask(std::move(**running));
    // The left join gives "-" for a location that exists without a folder, so a location that was
    // merely unfiled can be told from one that was deleted.
    const auto filedIn = [&](qint64 id) {
        return lb().sqlValue(QStringLiteral("select coalesce(f.nev, '-') from public.locations l "
                                            "left join public.folders f on f.id = l.folder_id "
                                            "where l.id = $1"),
                             {id});
    };
    // This has to hold before the undo, or the last check would pass without the undo having done
    // anything.
    ASSERT_EQ(filedIn(hidden), QStringLiteral("-"));
    runTask(b->doUndo());
    // The folder is compared by name, so the check holds even if the re-created folder has a new
    // id.
    EXPECT_EQ(filedIn(shown), QStringLiteral("Gyárak"));
    EXPECT_EQ(filedIn(hidden), QStringLiteral("Gyárak"));
}
