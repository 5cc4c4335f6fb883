// The folder browser's pointer: which drops entries and crumbs take, spring-loaded folders, the
// rubber band in both views, the drag card, the context menus against the local stand-in, the
// status rows and quick look.
#include <QApplication>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include "l10n/i18n_runtime.h"
#include "services/files/local_image_store.h"
#include "services/frame/run_reported.h"
#include "services/frame/undo_service.h"
#include "services/locations/location_service.h"
#include "services/locations/status_service.h"
#include "support/png.h"
#include "support/pool_rows.h"
#include "support/project_fixture.h"
#include "theme/kvo_ink.h"
#include "theme/theme.h"
#include "screens/pool/browser/finder_browser.h"
#include "screens/pool/browser/finder_quick_look.h"
#include "support/kept_lists.h"

using project_fixture::SignedInProject;
using testing_support::runTask;
using testing_support::savePng;
using testing_support::spinUntil;

namespace {

using pool_rows::dir;
using pool_rows::loc;

// Inside folder P: folders F1 and F2, locations L1 … L3; Q lies inside F1.
QJsonArray treeRows() {
    auto f1 = dir("F1", "Első", "P");
    auto f2 = dir("F2", "Második", "P");
    return {dir("P", "Projekt"), f1, f2, dir("Q", "Belső", "F1")};
}
// Location 4 is inside F1 and does not show in P, so P displays five entries: the two folders,
// then the three locations in name order, Egy, Három, Kettő, which is the order of ids 1, 3, 2.
QList<Location> places() {
    return {loc(1, "Egy", {}, "P"), loc(2, "Kettő", {}, "P"), loc(3, "Három", {}, "P"),
            loc(4, "Belül", {}, "F1")};
}

struct Merges {
    QList<QPair<qint64, qint64>> calls;
};

// Opens the browser at P, so crumb 0 is the top level, an ancestor, and crumb 1 the folder shown.
// A merge handler is passed even when `merges` is null; it then does nothing. There is no location
// service, so moves have nothing to write to. A given `merges` must outlive the browser.
std::unique_ptr<FinderBrowser> makeBrowser(Merges *merges = nullptr) {
    auto b = std::make_unique<FinderBrowser>(
        places(), treeRows(), nullptr, [](const Location &) {}, [] {},
        [merges](Location dragged, Location target) -> QCoro::Task<> {
            if (merges) merges->calls << qMakePair(dragged.id, target.id);
            co_return;
        },
        [](std::optional<QString>) -> QCoro::Task<> { co_return; }, [] {});
    b->resize(820, 560);
    b->show();
    b->go(QStringLiteral("P"));
    return b;
}

QWidget *canvasOf(FinderBrowser &b) { return b.findChild<QWidget *>(QStringLiteral("finderContent")); }

// Tests look entries up by key, since the display order differs from the order of the ids. Gives
// -1 for a key that is not shown, for instance one in another folder.
int indexOf(FinderBrowser &b, const QString &key) {
    for (int i = 0; i < b.shownItems().size(); ++i)
        if (b.shownItems().at(i).key == key) return i;
    return -1;
}

// Copies the entries in the order given, not in display order. Each key must belong to an entry
// shown now: indexOf() gives -1 otherwise, which is no valid argument for at().
FinderDragPack packOf(FinderBrowser &b, std::initializer_list<const char *> keys) {
    FinderDragPack p;
    for (const char *k : keys) p.items << b.shownItems().at(indexOf(b, QString::fromLatin1(k)));
    return p;
}

QToolButton *crumb(FinderBrowser &b, int i) {
    return b.findChildren<QToolButton *>(QStringLiteral("finderCrumb")).at(i);
}

// A drag of `pack` moving over `target` at `pos`; returns whether the target takes it there.
bool dragOver(QWidget *target, const FinderDragPack &pack, QPoint pos) {
    // The mime data and the events can live on the stack because sendEvent() returns after the
    // target has handled them; no platform drag is running. The answer comes from the move and not
    // from the enter event, as acceptance depends on the position within the target.
    FinderPackMime mime(pack);
    QDragEnterEvent enter(pos, Qt::MoveAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(target, &enter);
    QDragMoveEvent move(pos, Qt::MoveAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(target, &move);
    return move.isAccepted();
}
// Ends what dragOver() began. Without it the drop look stays and a spring timer may still run,
// which would carry over into the next step of a test.
void dragLeave(QWidget *target) {
    QDragLeaveEvent leave;
    QApplication::sendEvent(target, &leave);
}
// Tells whether the target took the drop, not whether its work is finished: a move or a merge runs
// on as a task, so callers wait for its effect with spinUntil().
bool dropOn(QWidget *target, const FinderDragPack &pack, QPoint pos) {
    FinderPackMime mime(pack);
    QDragEnterEvent enter(pos, Qt::MoveAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(target, &enter);  // drops go to the target the drag entered
    QDropEvent drop(pos, Qt::MoveAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}
QPoint centre(FinderBrowser &b, const char *key) {
    return b.entryRect(indexOf(b, QString::fromLatin1(key))).center().toPoint();
}

// The menu or quick look showing now (closed ones wait for their deferred deletion).
template <typename W>
W *shown(QWidget *owner, const QString &name = {}) {
    for (W *w : owner->findChildren<W *>(name))
        if (w->isVisible()) return w;
    return nullptr;
}

class FinderDragTest : public ::testing::Test {
protected:
    void SetUp() override { kestrova::appLang().set(QStringLiteral("hu")); }
};

}  // namespace

TEST_F(FinderDragTest, AcceptanceTable) {
    auto b = makeBrowser();
    ASSERT_EQ(b->shownItems().size(), 5);
    // The values index `want` in the table below. The first three also index `entries`, so their
    // order has to match the order in which that array is filled.
    enum Target { Itself, OtherLoc, Folder, CurrentCrumb, AncestorCrumb };
    struct Case {
        std::initializer_list<const char *> pack;
        const char *itself;
        const char *otherLoc;
        const char *folder;
        bool want[5];
    };
    // One location may merge with another, two may not, and a location does not take a folder,
    // alone or in a mixed pack. An entry of the pack does not take it, nor does the crumb of the
    // folder the pack already lies in. A folder outside the pack and the top-level crumb take all
    // four packs.
    const Case cases[] = {
        {{"l:1"}, "l:1", "l:2", "f:F1", {false, true, true, false, true}},
        {{"l:1", "l:2"}, "l:2", "l:3", "f:F1", {false, false, true, false, true}},
        {{"f:F1"}, "f:F1", "l:1", "f:F2", {false, false, true, false, true}},
        {{"f:F1", "l:1"}, "f:F1", "l:2", "f:F2", {false, false, true, false, true}},
    };
    auto *canvas = canvasOf(*b);
    for (const auto &c : cases) {
        const FinderDragPack pack = packOf(*b, c.pack);
        const QString label = FinderBrowser::dragCardText(pack);
        const char *entries[] = {c.itself, c.otherLoc, c.folder};
        for (int t = Itself; t <= Folder; ++t) {
            const int i = indexOf(*b, QString::fromLatin1(entries[t]));
            EXPECT_EQ(b->acceptsOnEntry(pack, i), c.want[t]) << label.toStdString() << " " << t;
            // Through real drag events: a refused pack gets no look and arms no spring.
            EXPECT_EQ(dragOver(canvas, pack, centre(*b, entries[t])), c.want[t]);
            const bool look = b->model().dropKey == QString::fromLatin1(entries[t]) ||
                              b->model().mergeKey == QString::fromLatin1(entries[t]);
            EXPECT_EQ(look, c.want[t]) << label.toStdString() << " " << t;
            // Hovering opens folders, so a location that accepts a merge must not start the timer.
            EXPECT_EQ(b->springTimer()->isActive(), c.want[t] && t == Folder);
            dragLeave(canvas);
            EXPECT_EQ(b->model().dropKey, std::nullopt);
            EXPECT_EQ(b->model().mergeKey, std::nullopt);
            EXPECT_FALSE(b->springTimer()->isActive());
        }
        EXPECT_EQ(dragOver(crumb(*b, 1), pack, {5, 5}), c.want[CurrentCrumb]);
        dragLeave(crumb(*b, 1));
        EXPECT_EQ(dragOver(crumb(*b, 0), pack, {5, 5}), c.want[AncestorCrumb]);
        EXPECT_TRUE(b->springTimer()->isActive());
        dragLeave(crumb(*b, 0));
        EXPECT_FALSE(b->springTimer()->isActive());
    }
}

TEST_F(FinderDragTest, SingleLocationOnALocationMerges) {
    Merges merges;
    auto b = makeBrowser(&merges);
    auto *canvas = canvasOf(*b);
    // These two refusals are covered by the count below as well: a call recorded for either would
    // make the list longer than the one merge expected.
    EXPECT_FALSE(dropOn(canvas, packOf(*b, {"l:1", "l:2"}), centre(*b, "l:3")));
    EXPECT_FALSE(dropOn(canvas, packOf(*b, {"l:1"}), centre(*b, "l:1")));
    EXPECT_TRUE(dropOn(canvas, packOf(*b, {"l:2"}), centre(*b, "l:3")));
    ASSERT_TRUE(spinUntil([&] { return merges.calls.size() == 1; }));
    EXPECT_EQ(merges.calls.first(), qMakePair(qint64(2), qint64(3)));  // dragged, then target
}

TEST_F(FinderDragTest, SpringLoadedFoldersAndCrumbs) {
    auto b = makeBrowser();
    auto *canvas = canvasOf(*b);
    const FinderDragPack pack = packOf(*b, {"l:1"});
    // Leaving before 700 ms cancels.
    dragOver(canvas, pack, centre(*b, "f:F2"));
    EXPECT_TRUE(b->springTimer()->isActive());
    dragLeave(canvas);
    EXPECT_FALSE(b->springTimer()->isActive());
    EXPECT_EQ(b->model().cur, QStringLiteral("P"));
    // Moving on to another folder starts the 700 ms again for that one. No event runs while
    // the time passes, so the first folder's timer cannot fire meanwhile, however busy the
    // machine is.
    dragOver(canvas, pack, centre(*b, "f:F2"));
    QThread::msleep(400);
    // About 300 of the 700 ms are left after a sleep of 400, and fewer on a slow machine.
    // Restarted for F1 the timer has nearly 700 again; a timer that simply ran on would have at
    // most the value stored here.
    const int firstLeft = b->springTimer()->remainingTime();
    dragOver(canvas, pack, centre(*b, "f:F1"));
    EXPECT_EQ(b->model().springKey, QStringLiteral("f:F1"));
    // Started again: more is left than the first folder's timer had, however long the steps took.
    EXPECT_GT(b->springTimer()->remainingTime(), firstLeft);
    EXPECT_EQ(b->model().cur, QStringLiteral("P"));
    // The wait ends when the timer opens F1. From then on the canvas shows the content of F1, so
    // centre() must be asked again for positions there, as the next check does for Q.
    ASSERT_TRUE(spinUntil([&] { return b->model().cur == QStringLiteral("F1"); }));
    // The drag goes on inside: the subfolder there takes the pack.
    EXPECT_TRUE(dragOver(canvas, pack, centre(*b, "f:Q")));
    dragLeave(canvas);

    // An ancestor's crumb opens it.
    ASSERT_EQ(b->findChildren<QToolButton *>(QStringLiteral("finderCrumb")).size(), 3);
    EXPECT_TRUE(dragOver(crumb(*b, 1), pack, {5, 5}));
    ASSERT_TRUE(spinUntil([&] { return b->model().cur == QStringLiteral("P"); }));

    // A fired timer does not arm the same target again until a leave.
    b->springArm(QStringLiteral("f:F2"), QStringLiteral("F2"));
    ASSERT_TRUE(spinUntil([&] { return b->model().cur == QStringLiteral("F2"); }));
    // After firing, the key of F2 stays blocked; otherwise a pointer resting on the same spot
    // would open the folder again and again. springCancel() with that key lifts the block, after
    // which the timer can be armed once more.
    b->springArm(QStringLiteral("f:F2"), QStringLiteral("F2"));
    EXPECT_FALSE(b->springTimer()->isActive());
    b->springCancel(QStringLiteral("f:F2"));
    b->springArm(QStringLiteral("f:F2"), QStringLiteral("F2"));
    EXPECT_TRUE(b->springTimer()->isActive());
    // Disposal cancels it.
    QPointer<QTimer> timer = b->springTimer();
    b.reset();
    EXPECT_TRUE(timer.isNull());
}

TEST_F(FinderDragTest, RubberBand) {
    auto b = makeBrowser();
    auto *canvas = canvasOf(*b);
    // A reference to the live model, so the checks below see each change at once. Where an earlier
    // state is needed, as in `before`, it is copied.
    const auto &m = b->model();
    // A press on an entry is the start of a drag, never of a band.
    QTest::mousePress(canvas, Qt::LeftButton, {}, centre(*b, "f:F1"));
    EXPECT_TRUE(m.itemDown);
    EXPECT_EQ(m.bandStart, std::nullopt);
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, centre(*b, "f:F1"));
    EXPECT_FALSE(m.itemDown);
    EXPECT_EQ(m.sel, QStringList{"f:F1"});

    // The icon view's tiles are _rectFor's rectangles.
    for (int i : {0, 1, 4}) {
        // Tiles stand in a grid with a margin of 24 px at the left and 8 at the top and gaps of
        // 14. With four columns, for example, tile 4 would be the first of the second row, at left
        // 24 and top 8 + tileH + 14.
        const QRectF r = b->rectFor(i);
        EXPECT_DOUBLE_EQ(r.left(), 24 + (i % m.cols) * (m.tileW + 14));
        EXPECT_DOUBLE_EQ(r.top(), 8 + (i / m.cols) * (m.tileH + 14));
        EXPECT_DOUBLE_EQ(r.width(), m.tileW);
        EXPECT_DOUBLE_EQ(r.height(), m.tileH);
    }
    // Less than 4 px on the background: no band, and the click clears the selection.
    const QPoint empty(int(b->rectFor(4).right()) + 30, int(b->rectFor(4).center().y()));
    ASSERT_FALSE(b->overItem(empty));
    QTest::mousePress(canvas, Qt::LeftButton, {}, empty);
    QMouseEvent small(QEvent::MouseMove, QPointF(empty + QPoint(2, 2)), canvas->mapToGlobal(QPointF(empty + QPoint(2, 2))),
                      Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(canvas, &small);
    EXPECT_EQ(m.band, std::nullopt);
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, empty + QPoint(2, 2));
    EXPECT_TRUE(m.sel.isEmpty());

    // Leaves the button down, so a test can look at the band while it is open and has to send the
    // release itself. The moves are built by hand because QTest::mouseMove() takes no modifiers.
    const auto drag = [&](QPoint from, std::initializer_list<QPoint> path,
                          Qt::KeyboardModifiers mods) {
        QTest::mousePress(canvas, Qt::LeftButton, mods, from);
        for (const QPoint &p : path) {
            QMouseEvent move(QEvent::MouseMove, QPointF(p), canvas->mapToGlobal(QPointF(p)),
                             Qt::NoButton, Qt::LeftButton, mods);
            QApplication::sendEvent(canvas, &move);
        }
    };
    // From below the second row's first tile up over tiles 0 and 1 (F1, F2) … then back.
    const QRectF t0 = b->rectFor(0), t1 = b->rectFor(1);
    // The start lies 10 px left of tile 0 and 6 px below it, inside the 24 px margin and the 14 px
    // gap between rows, so the press hits the background and begins a band.
    const QPoint start(int(t0.left()) - 10, int(t0.bottom()) + 6);
    b->tapSelect(indexOf(*b, QStringLiteral("l:3")), {});
    const QStringList before = m.sel;
    for (const auto mods : {Qt::KeyboardModifiers(Qt::ShiftModifier),
                            Qt::KeyboardModifiers(Qt::MetaModifier),
                            Qt::KeyboardModifiers(Qt::ControlModifier)}) {
        b->model().sel = before;
        drag(start, {QPoint(int(t1.center().x()), int(t1.center().y()))}, mods);
        ASSERT_TRUE(m.band.has_value());
        // Shift and Meta add to the selection, Control replaces it. The band ends in the middle of
        // tile 1, and touching a tile is enough: the first two passes give l:3, F1, F2 and the
        // last F1, F2. The comparison includes the order, earlier entries first.
        const bool adds = mods != Qt::ControlModifier;
        QStringList want = adds ? before : QStringList();
        want << QStringLiteral("f:F1") << QStringLiteral("f:F2");
        EXPECT_EQ(m.sel, want) << int(mods);
        // Shrinking removes only what the band added.
        QMouseEvent back(QEvent::MouseMove, QPointF(t0.center()), canvas->mapToGlobal(t0.center()),
                         Qt::NoButton, Qt::LeftButton, mods);
        // The band now ends in the middle of tile 0 and no longer reaches tile 1, so F2 drops out.
        // An l:3 selected beforehand is not touched by the shrinking.
        QApplication::sendEvent(canvas, &back);
        want.removeAll(QStringLiteral("f:F2"));
        EXPECT_EQ(m.sel, want) << int(mods);
        QTest::mouseRelease(canvas, Qt::LeftButton, mods, t0.center().toPoint());
        EXPECT_EQ(m.band, std::nullopt);
        EXPECT_EQ(m.sel, want);  // the band's selection stays
    }

    // The list view at a scroll offset: exactly the rows the band covers on screen.
    QList<Location> many;
    // Forty locations and the two folders make 42 rows of 44 px, 1848 px in total, which is more
    // than the window's 560 and gives the bar a range to scroll.
    for (int i = 0; i < 40; ++i) many << loc(100 + i, "Sor", {}, "P");
    b->setLists(many, treeRows());
    b->setView(QStringLiteral("list"));
    auto *bar = b->scrollArea()->verticalScrollBar();
    bar->setValue(bar->maximum());
    const int offset = bar->value();
    ASSERT_GT(offset, 0);
    // From the margin under the last row up 140 px on screen.
    const int vh = b->scrollArea()->viewport()->height();
    // Canvas coordinates are screen coordinates plus the scroll offset. Fully scrolled down, the
    // place 8 px above the viewport's lower edge is the margin under the last row, so the press
    // can start a band.
    const QPoint from(200, vh - 8 + offset), to(260, vh - 148 + offset);
    ASSERT_FALSE(b->overItem(from));
    b->model().sel.clear();
    drag(from, {to}, {});
    QStringList rows;
    for (int i = 0; i < b->shownItems().size(); ++i) {
        // Works out the expected rows without asking entryRect(). A row counts when it overlaps
        // the band at all: with a viewport 400 high the band spans 252 to 392, so a row from 240
        // to 284 is in and one that ends at 252 is not.
        const int top = 44 * i - offset, bottom = top + 44;  // on screen
        if (bottom > vh - 148 && top < vh - 8) rows << b->shownItems().at(i).key;
    }
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_EQ(m.sel, rows);
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, to);
}

TEST_F(FinderDragTest, DragCardAndPack) {
    auto b = makeBrowser();
    // The selection is out of display order, and the pack must come out sorted with the folder
    // first. Dragging a selected entry takes the whole selection along; l:2 is not selected and
    // goes alone, with its name on the card instead of a count.
    b->model().sel = {QStringLiteral("l:3"), QStringLiteral("f:F1"), QStringLiteral("l:1")};
    b->rebuild();
    const FinderDragPack three = b->packFor(indexOf(*b, QStringLiteral("l:1")));
    ASSERT_EQ(three.items.size(), 3);
    EXPECT_EQ(three.items.first().key, QStringLiteral("f:F1"));  // display order
    EXPECT_EQ(FinderBrowser::dragCardText(three), QStringLiteral("3 elem"));
    const FinderDragPack alone = b->packFor(indexOf(*b, QStringLiteral("l:2")));
    ASSERT_EQ(alone.items.size(), 1);
    EXPECT_EQ(FinderBrowser::dragCardText(alone), QStringLiteral("Kettő"));
    EXPECT_FALSE(b->dragCard(three).isNull());
}

// The card of a drag over a folder, drawn by the browser over what lies under it, in both
// themes and languages and at three widths.
TEST_F(FinderDragTest, DragCardOverAFolderPng) {
    for (const bool dark : {false, true})
        for (const char *lang : {"hu", "en"}) {
            KvoInk::setDark(dark);
            kestrova::appLang().set(QString::fromLatin1(lang));
            auto b = makeBrowser();
            b->setPalette((dark ? Kvo::dark() : Kvo::light()).palette);
            b->setAutoFillBackground(true);
            for (const int width : {700, 1000, 1600}) {
                b->resize(width, 420);
                // The new width can change the number of columns, so the layout has to settle
                // before positions are read from it.
                QApplication::processEvents();
                auto *canvas = canvasOf(*b);
                const QPoint from = centre(*b, "l:2"), to = centre(*b, "f:F1") + QPoint(6, 4);
                QTest::mousePress(canvas, Qt::LeftButton, {}, from);
                QApplication::processEvents();
                for (int step = 1; step <= 4; ++step) {
                    // The pointer travels in four steps instead of one jump, so the drag can begin
                    // and then find the folder under it. At step 4 the expression gives exactly
                    // `to`.
                    QTest::mouseMove(canvas, from + (to - from) * step / 4);
                    QApplication::processEvents();
                }
                ASSERT_TRUE(b->isDragging());
                EXPECT_EQ(b->model().dropKey, QStringLiteral("f:F1"));
                savePng(b.get(), QStringLiteral("finder_drag_card_%1_%2_%3")
                                     .arg(dark ? "dark" : "light", QLatin1String(lang))
                                     .arg(width));
                // Cancelled before the button goes up: a release during the drag would drop the
                // location on F1. The release that follows just ends the press.
                b->cancelDrag();
                QTest::mouseRelease(canvas, Qt::LeftButton, {}, to);
            }
        }
    KvoInk::setDark(false);
    kestrova::appLang().set(QStringLiteral("hu"));
}

TEST_F(FinderDragTest, QuickLookPhotos) {
    QTemporaryDir tmp;
    QImage photo(320, 200, QImage::Format_RGB32);
    photo.fill(QColor(0xC8, 0x7A, 0x3C));
    const QString file = tmp.filePath(QStringLiteral("a.png"));
    ASSERT_TRUE(photo.save(file));
    runTask(LocalImageStore::instance().load());
    runTask(LocalImageStore::instance().copyIn(file, QStringLiteral("png"), 901));
    // The same file is copied in twice, giving location 901 two local photos. It also has one web
    // address, so a count of 2 shows that the address is left out when local copies exist.
    runTask(LocalImageStore::instance().copyIn(file, QStringLiteral("png"), 901));

    auto withLocal = loc(901, "Egy", {}, "P", "Kód egy");
    withLocal.kepek = {QStringLiteral("https://img.invalid/1.jpg")};
    auto mainOnly = loc(902, "Kettő", {}, "P");
    mainOnly.kep_url = QStringLiteral("https://img.invalid/2.jpg");
    auto none = loc(903, "Három", {}, "P");
    auto b = std::make_unique<FinderBrowser>(
        QList<Location>{withLocal, mainOnly, none}, treeRows(), nullptr, [](const Location &) {},
        [] {}, nullptr, [](std::optional<QString>) -> QCoro::Task<> { co_return; }, [] {});
    b->resize(820, 560);
    b->show();
    QApplication::setActiveWindow(b.get());
    b->go(QStringLiteral("P"));

    const auto open = [&](const char *key) -> FinderQuickLook * {
        b->model().sel = {QString::fromLatin1(key)};
        launchBound(b.get(), QStringLiteral("test"), [&] { return b->quickLook(); });
        FinderQuickLook *look = nullptr;
        // The result of the wait is not checked, because null is a valid answer here: for l:903,
        // which has no photos, the two seconds run out and nothing has opened. quickLook() is
        // launched and not awaited, so the test can go on while the dialog is up.
        spinUntil([&] { return (look = shown<FinderQuickLook>(b.get())) != nullptr; },
                  std::chrono::milliseconds(2000));
        return look;
    };
    EXPECT_EQ(open("l:903"), nullptr);  // no photos: nothing opens

    FinderQuickLook *look = open("l:901");
    ASSERT_NE(look, nullptr);
    EXPECT_TRUE(look->showsLocal());  // local copies only
    EXPECT_EQ(look->count(), 2);
    EXPECT_EQ(look->caption(), QStringLiteral("Kód egy · 1/2  ‹ ›"));
    QTest::keyClick(look, Qt::Key_Left);  // from the first to the last
    EXPECT_EQ(look->index(), 1);
    QTest::keyClick(look, Qt::Key_Right);  // from the last to the first
    EXPECT_EQ(look->index(), 0);
    QTest::keyClick(look, Qt::Key_A);  // ignored
    EXPECT_TRUE(look->isVisible());
    QTest::keyClick(look, Qt::Key_Escape);
    ASSERT_TRUE(spinUntil([&] { return shown<FinderQuickLook>(b.get()) == nullptr; }));
    EXPECT_EQ(b->focusWidget(), b.get());

    look = open("l:902");
    ASSERT_NE(look, nullptr);
    EXPECT_FALSE(look->showsLocal());
    // Without local copies and without entries in kepek, the main picture serves as the sole
    // photo. Location 901 was captioned with the text given last to loc(); this one has no such
    // text, so the caption falls back to its name.
    EXPECT_EQ(look->caption(), QStringLiteral("Kettő · 1/1  ‹ ›"));
    QTest::keyClick(look, Qt::Key_Space);
    ASSERT_TRUE(spinUntil([&] { return shown<FinderQuickLook>(b.get()) == nullptr; }));
    EXPECT_EQ(b->focusWidget(), b.get());
}

TEST_F(FinderDragTest, DropLookMergeBandMenuAndQuickLookPng) {
    QTemporaryDir tmp;
    QImage photo(480, 320, QImage::Format_RGB32);
    photo.fill(QColor(0x4F, 0x86, 0x5E));
    const QString file = tmp.filePath(QStringLiteral("q.png"));
    ASSERT_TRUE(photo.save(file));
    runTask(LocalImageStore::instance().load());
    // Location 2 needs a photo for the last picture of each pass, since quick look opens nothing
    // for a location without one.
    runTask(LocalImageStore::instance().copyIn(file, QStringLiteral("png"), 2));
    for (const bool dark : {false, true}) {
        KvoInk::setDark(dark);
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        auto b = makeBrowser();
        b->setPalette((dark ? Kvo::dark() : Kvo::light()).palette);
        b->setAutoFillBackground(true);
        auto *canvas = canvasOf(*b);
        dragOver(canvas, packOf(*b, {"l:1"}), centre(*b, "f:F1"));
        savePng(b.get(), QStringLiteral("finder_drop_look_") + theme);
        dragLeave(canvas);
        dragOver(canvas, packOf(*b, {"l:1"}), centre(*b, "l:2"));
        savePng(b.get(), QStringLiteral("finder_merge_hover_") + theme);
        dragLeave(canvas);
        const QRectF t0 = b->rectFor(0), t4 = b->rectFor(4);
        // The press lies 12 px left of tile 0, within the 24 px margin, and so begins a band. The
        // picture is saved before the release, which would remove the band.
        QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(int(t0.left()) - 12, int(t0.top()) + 2));
        QMouseEvent move(QEvent::MouseMove, t4.center(), canvas->mapToGlobal(t4.center()),
                         Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(canvas, &move);
        savePng(b.get(), QStringLiteral("finder_rubber_band_") + theme);
        QTest::mouseRelease(canvas, Qt::LeftButton, {}, t4.center().toPoint());

        const FinderItem entry = b->shownItems().at(indexOf(*b, QStringLiteral("l:2")));
        launchBound(b.get(), QStringLiteral("test"), [&] {
            return b->contextMenu(canvas->mapToGlobal(centre(*b, "l:2")), entry);
        });
        QMenu *menu = nullptr;
        ASSERT_TRUE(spinUntil([&] {
            return (menu = shown<QMenu>(b.get(), QStringLiteral("finderContextMenu"))) != nullptr;
        }));
        menu->setPalette((dark ? Kvo::dark() : Kvo::light()).palette);
        savePng(menu, QStringLiteral("finder_entry_menu_") + theme);
        menu->hide();
        // Closing the menu lets its task finish, and the task needs a turn of the event loop for
        // that before quick look is launched.
        QTest::qWait(10);

        b->model().sel = {QStringLiteral("l:2")};
        launchBound(b.get(), QStringLiteral("test"), [&] { return b->quickLook(); });
        FinderQuickLook *look = nullptr;
        ASSERT_TRUE(spinUntil([&] { return (look = shown<FinderQuickLook>(b.get())) != nullptr; }));
        savePng(look, QStringLiteral("finder_quick_look_") + theme);
        look->reject();
        ASSERT_TRUE(spinUntil([&] { return shown<FinderQuickLook>(b.get()) == nullptr; }));
    }
    KvoInk::setDark(false);
}

namespace {

// Runs the browser against the local backend with a real location service, undo service and status
// service. The base class must be set up first, since the service is built on its client and reads
// its team and project when asked. Both source lambdas capture the fixture, so the service may not
// be used after it.
class FinderMenuBackend : public SignedInProject {
protected:
    void SetUp() override {
        SignedInProject::SetUp();
        kestrova::appLang().set(QStringLiteral("hu"));
        svc = std::make_shared<LocationService>(*client);
        svc->setTeamSource([this] { return std::optional<QString>(team); });
        svc->setProjectSource([this] { return std::optional<QString>(project); });
    }
    void TearDown() override {
        browser.reset();
        SignedInProject::TearDown();
    }
    void reload() {
        // The tests wait for a drop's move in the database, ahead of its answer to the program:
        // the lists kept of the last reads go, so the read shows what the database holds.
        testing_support::forgetKeptLists();
        LocationFetchOptions options;
        options.withStatus = true;
        auto locs = runTask(svc->fetchAll(team, options));
        auto dirs = runTask(svc->fetchFolders(team));
        // The first call builds the browser; later ones hand it new lists, so pointers to its
        // canvas and its history survive a reload. The change callback just counts and does not
        // fetch, which is why tests call reload() themselves.
        if (!browser) {
            browser = std::make_unique<FinderBrowser>(
                locs, dirs, svc, [](const Location &) {}, [this] { ++changed; }, nullptr,
                [](std::optional<QString>) -> QCoro::Task<> { co_return; }, [] {});
            browser->setUndoService(&undo);
            browser->setStatusService(std::make_shared<StatusService>(*client));
            browser->resize(820, 560);
            browser->show();
        } else {
            browser->setLists(locs, dirs);
        }
    }
    int indexOf(const QString &key) const {
        for (int i = 0; i < browser->shownItems().size(); ++i)
            if (browser->shownItems().at(i).key == key) return i;
        return -1;
    }
    // Opens the menu for `key` (or the background) and returns it once it shows.
    QMenu *menuFor(const std::optional<QString> &key) {
        // No key means the background menu. The entry is copied out of the list and captured by
        // value, because the launched task may outlive this function. Returns null if no menu
        // shows in time, so callers assert on it.
        std::optional<FinderItem> entry;
        if (key) entry = browser->shownItems().at(indexOf(*key));
        launchBound(browser.get(), QStringLiteral("test"),
                    [this, entry] { return browser->contextMenu(QPoint(100, 100), entry); });
        QMenu *menu = nullptr;
        spinUntil([&] {
            return (menu = shown<QMenu>(browser.get(), QStringLiteral("finderContextMenu"))) !=
                   nullptr;
        });
        return menu;
    }
    static QStringList values(QMenu *menu) {
        QStringList out;
        for (QAction *a : menu->actions())
            if (!a->isSeparator()) out << a->data().toString();
        return out;
    }
    // Triggers the row by its data value, without a mouse. A missing value is reported as a
    // failure at once instead of leaving the test to wait for an effect that cannot come.
    static void choose(QMenu *menu, const QString &value) {
        for (QAction *a : menu->actions())
            if (a->data().toString() == value) return a->trigger();
        ADD_FAILURE() << "no row " << value.toStdString();
    }
    QString statusOf(qint64 id) {
        return sqlValue("select coalesce((select status from public.location_status where "
                        "location_id = $1), '-')",
                        {id});
    }
    QString key(qint64 id) const { return QStringLiteral("l:%1").arg(id); }

    std::shared_ptr<LocationService> svc;
    // Declared before the browser, which is given a pointer to it, and so destroyed after it.
    UndoService undo;
    std::unique_ptr<FinderBrowser> browser;
    int changed = 0;
};

}  // namespace

// A tile dragged with the mouse onto a folder moves the location there, and onto a crumb up to
// that folder: the card that stands under the pointer takes no hover, so the target under it
// lights up and takes the drop. Escape ends a drag with nothing moved.
TEST_F(FinderMenuBackend, ATileDraggedOntoAFolderOrACrumbMovesTheLocation) {
    const QString f = runTask(svc->createFolder(QStringLiteral("Budapest"), team)).value("id").toString();
    const qint64 a = makeLocation(QStringLiteral("Alfa"));
    makeLocation(QStringLiteral("Béta"));
    reload();
    auto *canvas = browser->findChild<QWidget *>(QStringLiteral("finderContent"));
    const auto folderOf = [&] {
        return sqlValue("select coalesce(folder_id::text, '-') from public.locations where id = $1", {a});
    };
    const auto centreOf = [&](const QString &k) {
        return browser->entryRect(indexOf(k)).center().toPoint();
    };
    // Press on the tile, move in steps, release over the target (in the content's coordinates).
    const auto drag = [&](QPoint from, QPoint to, bool release) {
        // With `release` false the button stays down, and the caller can inspect the card and the
        // lit target before it lets go.
        QTest::mousePress(canvas, Qt::LeftButton, {}, from);
        QApplication::processEvents();
        for (int step = 1; step <= 6; ++step) {
            QTest::mouseMove(canvas, from + (to - from) * step / 6);
            QApplication::processEvents();
        }
        if (release) QTest::mouseRelease(canvas, Qt::LeftButton, {}, to);
    };

    const QPoint onFolder = centreOf(QStringLiteral("f:") + f);
    drag(centreOf(key(a)), onFolder, false);
    ASSERT_TRUE(browser->isDragging());
    QWidget *card = browser->dragCardWidget();
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->isVisible());
    EXPECT_TRUE(card->geometry().contains(canvas->mapTo(browser.get(), onFolder)));  // under the pointer
    EXPECT_TRUE(card->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(browser->model().dropKey, QStringLiteral("f:") + f);  // the folder lit up
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, onFolder);
    EXPECT_FALSE(browser->isDragging());
    EXPECT_FALSE(card->isVisible());
    EXPECT_EQ(browser->model().dropKey, std::nullopt);
    ASSERT_TRUE(spinUntil([&] { return folderOf() == f; }));

    // Inside the folder: onto the top level's crumb.
    reload();
    browser->go(f);
    ASSERT_GE(indexOf(key(a)), 0);
    QApplication::processEvents();  // the new crumbs show
    QToolButton *top = nullptr;  // the top level's crumb as shown (old ones wait for deletion)
    for (QToolButton *c : browser->findChildren<QToolButton *>(QStringLiteral("finderCrumb")))
        if (c->isVisible() && !top) top = c;
    ASSERT_NE(top, nullptr);
    ASSERT_EQ(top->text(), QStringLiteral("Pool"));
    // The crumb lies outside the canvas, but the widget that took the press receives the mouse
    // until the release. The point is therefore given in canvas coordinates, mapped through the
    // browser, the common parent of both.
    const QPoint onCrumb = canvas->mapFrom(browser.get(), top->mapTo(browser.get(), top->rect().center()));
    drag(centreOf(key(a)), onCrumb, false);
    // A press rebuilds the crumbs (the selection changed): the one shown now.
    top = nullptr;
    for (QToolButton *c : browser->findChildren<QToolButton *>(QStringLiteral("finderCrumb")))
        if (c->isVisible() && !top) top = c;
    ASSERT_NE(top, nullptr);
    EXPECT_TRUE(top->property("dropHover").toBool());
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, onCrumb);
    ASSERT_TRUE(spinUntil([&] { return folderOf() == QStringLiteral("-"); }));
    EXPECT_FALSE(top->property("dropHover").toBool());

    // Escape: no drop, no look left behind.
    reload();
    browser->go(std::nullopt);
    drag(centreOf(key(a)), centreOf(QStringLiteral("f:") + f), false);
    ASSERT_TRUE(browser->isDragging());
    QTest::keyClick(browser.get(), Qt::Key_Escape);
    EXPECT_FALSE(browser->isDragging());
    EXPECT_EQ(browser->model().dropKey, std::nullopt);
    // The release after Escape must not count as a drop. An absent write cannot be waited for, so
    // the test leaves 300 ms for a wrong one to reach the database.
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, centreOf(QStringLiteral("f:") + f));
    QTest::qWait(300);
    EXPECT_EQ(folderOf(), QStringLiteral("-"));
}

TEST_F(FinderMenuBackend, MenusStatusRowsAndTakingOut) {
    const QString f = runTask(svc->createFolder(QStringLiteral("Mappa"), team)).value("id").toString();
    const qint64 a = makeLocation(QStringLiteral("Alfa"));
    const qint64 b = makeLocation(QStringLiteral("Béta"));
    const qint64 c = makeLocation(QStringLiteral("Céda"));
    reload();

    // The background menu.
    QMenu *menu = menuFor(std::nullopt);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(values(menu), (QStringList{"newf", "selall", "undo"}));
    // Each entry names its shortcut as the platform writes it (the symbols only on macOS).
    const auto shortcutsRead = [](QMenu *m, const QList<QPair<QString, QKeySequence>> &want) {
        for (const auto &[value, keys] : want) {
            SCOPED_TRACE(value.toStdString());
            QAction *found = nullptr;
            for (QAction *a : m->actions())
                if (a->data().toString() == value) found = a;
            // ASSERT leaves just this lambda, not the test, and works here because the lambda
            // returns nothing.
            ASSERT_NE(found, nullptr);
            EXPECT_TRUE(found->text().endsWith(
                QStringLiteral(" (") + keys.toString(QKeySequence::NativeText) + QLatin1Char(')')))
                << found->text().toStdString();
#ifndef Q_OS_MACOS
            for (const QString symbol : {"⌘", "⇧", "⌫", "↩", "␣"})
                EXPECT_FALSE(found->text().contains(symbol)) << found->text().toStdString();
#endif
        }
    };
    shortcutsRead(menu, {{"newf", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N)},
                         {"selall", QKeySequence(Qt::CTRL | Qt::Key_A)},
                         {"undo", QKeySequence(Qt::CTRL | Qt::Key_Z)}});
    choose(menu, QStringLiteral("selall"));
    ASSERT_TRUE(spinUntil([&] { return browser->model().sel.size() == 4; }));

    // A folder's menu has no duplicate, quick look or status rows, locations selected or not.
    menu = menuFor(QStringLiteral("f:") + f);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(browser->model().sel.size(), 4);  // it was selected: the selection stays
    EXPECT_EQ(values(menu), (QStringList{"open", "ren", "out", "del"}));
    menu->hide();
    QTest::qWait(10);

    // An unselected entry is selected alone first.
    browser->model().sel = {key(a), key(b)};
    menu = menuFor(key(c));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(browser->model().sel, QStringList{key(c)});
    EXPECT_EQ(values(menu), (QStringList{"open", "ren", "dup", "ql", "out", "st:yes", "st:maybe",
                                         "st:no", "st:clear", "del"}));
    shortcutsRead(menu, {{"ren", QKeySequence(Qt::Key_Return)},
                         {"dup", QKeySequence(Qt::CTRL | Qt::Key_D)},
                         {"ql", QKeySequence(Qt::Key_Space)},
                         {"del", QKeySequence(Qt::CTRL | Qt::Key_Backspace)}});
    menu->hide();
    QTest::qWait(10);

    // On a location of a mixed selection the status applies to every selected location.
    browser->model().sel = {QStringLiteral("f:") + f, key(a), key(b)};
    menu = menuFor(key(a));
    ASSERT_NE(menu, nullptr);
    // Taken before the choice, so that the wait below sees one reload for the whole batch and not
    // one for each location.
    const int reloads = changed;
    choose(menu, QStringLiteral("st:maybe"));
    ASSERT_TRUE(spinUntil([&] { return changed == reloads + 1; }));
    EXPECT_EQ(statusOf(a), "maybe");
    EXPECT_EQ(statusOf(b), "maybe");
    EXPECT_EQ(statusOf(c), "-");

    // "Státusz törlése" deletes a custom status row.
    runTask(StatusService(*client).setStatus(c, QStringLiteral("other"), QStringLiteral("Saját"),
                                             QStringLiteral("#123456")));
    reload();
    menu = menuFor(key(c));
    ASSERT_NE(menu, nullptr);
    choose(menu, QStringLiteral("st:clear"));
    ASSERT_TRUE(spinUntil([&] { return statusOf(c) == "-"; }));

    // "Kivesz a mappából" at the top level still writes and pushes a step.
    menu = menuFor(key(b));
    ASSERT_NE(menu, nullptr);
    choose(menu, QStringLiteral("out"));
    // The location is already at the top level, so its folder does not change; the step on the
    // undo stack is the visible sign that the move was carried out.
    ASSERT_TRUE(spinUntil([&] { return undo.undoCount() == 1; }));
    EXPECT_EQ(undo.undoLabel.value(), QStringLiteral("Áthelyezés (1)"));
}

TEST_F(FinderMenuBackend, AStatusFailurePartWayStillReloadsAndTellsWhy) {
    const qint64 a = makeLocation(QStringLiteral("Alfa"));
    const qint64 b = makeLocation(QStringLiteral("Béta"));
    reload();
    browser->model().sel = {key(a), key(b)};
    // Béta is deleted elsewhere: its status row cannot be written.
    sqlValue("delete from public.locations where id = $1", {b});
    const int reloads = changed;
    // The row is gone from the database while the browser still lists and selects it. The task is
    // awaited in full, so the checks can follow at once; location a must be written and the one
    // reload must happen despite the failure on b.
    runTask(browser->setStatus(QStringLiteral("yes")));
    EXPECT_EQ(statusOf(a), "yes");
    EXPECT_EQ(changed, reloads + 1);
    auto *label = browser->window()->findChild<QLabel *>(QStringLiteral("snackText"));
    ASSERT_NE(label, nullptr);
    EXPECT_FALSE(label->text().isEmpty());
}

TEST_F(FinderMenuBackend, DropOnAFolderMovesWithOneStep) {
    const QString f = runTask(svc->createFolder(QStringLiteral("Cél"), team)).value("id").toString();
    const qint64 a = makeLocation(QStringLiteral("Alfa"));
    reload();
    auto *canvas = browser->findChild<QWidget *>(QStringLiteral("finderContent"));
    FinderDragPack pack;
    pack.items << browser->shownItems().at(indexOf(key(a)));
    const QPoint at = browser->entryRect(indexOf(QStringLiteral("f:") + f)).center().toPoint();
    EXPECT_TRUE(dropOn(canvas, pack, at));
    // The check below reads the database once, without waiting, and so relies on the step being
    // pushed after the move is written.
    ASSERT_TRUE(spinUntil([&] { return undo.undoCount() == 1; }));
    EXPECT_EQ(sqlValue("select folder_id::text from public.locations where id = $1", {a}), f);
    EXPECT_EQ(browser->model().dropKey, std::nullopt);
}
