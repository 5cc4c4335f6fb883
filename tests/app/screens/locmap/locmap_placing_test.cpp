// Placing on a locmap page against the local backend: the marker/area threshold, the generated
// label titles, the temporary ids and their swap (links, a drag during the insert, a delete
// during the insert), undo and put back, a failed insert stored again with "Újra", a refused
// delete put back, and adding and deleting pages.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/services/locmap/locmap_fixture.h"
#include "l10n/i18n_runtime.h"
#include "models/locmap_json.h"
#include "platform/mapview/map_view.h"
#include "screens/locmap/locmap_canvas_view.h"
#include "screens/locmap/locmap_editor_frame.h"
#include "screens/locmap/locmap_editor_state.h"
#include "screens/locmap/locmap_page_panes.h"
#include "screens/locmap/locmap_placing.h"
#include "services/frame/autosave.h"
#include "services/frame/run_reported.h"
#include "services/locations/location_service.h"
#include "support/event_markers.h"
#include "support/png.h"
#include "support/tcp_relay.h"

using namespace locmap_test;
using testing_support::spin;
using testing_support::spinPosted;
using testing_support::spinUntil;
using namespace std::chrono_literals;
namespace lj = locmap_json;
using AnnPtr = LocmapEditorState::AnnPtr;

namespace {

class PlacingTest : public LocmapTest {
protected:
    void SetUp() override {
        LocmapTest::SetUp();
        kestrova::appLang().set(QStringLiteral("en"));
        doc = runTask(service->createDoc(QStringLiteral("Nap"), 1));
        page = runTask(service->fetchPages(doc)).first().id;
        LocmapDoc d;
        d.id = doc;
        editor = std::make_unique<LocmapEditor>(d, [] {}, *client, &autosave);
        editor->resize(1100, 760);
        editor->show();
        // The page's first load replaces the annotations in memory: what a test places before it
        // is in would be swapped for fresh rows under the test's feet.
        ASSERT_TRUE(spinUntil([&] { return state().aktivPageId.has_value() && state().annLoads > 0; }));
        editor->canvas()->map()->setTileUrlTemplate(QString());
        editor->canvas()->map()->moveTo(LatLng{47.5, 19.04}, 16);
        loc = location(QStringLiteral("12 - Old Mill"));
        state().locs << loc;
        state().notify();
    }
    void TearDown() override {
        editor.reset();
        LocmapTest::TearDown();
    }
    LocmapEditorState &state() { return editor->state(); }
    LocmapPlacing &placing() { return *editor->placing(); }
    Location location(const QString &nev) {
        const qint64 id = makeLocation(nev);
        return runTask(LocationService(*client).fetchByIds({id})).first();
    }
    int rows(const QString &pageId) {
        return count(QStringLiteral("select count(*) from public.locmap_annotations where page_id = $1::uuid"), {pageId});
    }
    bool allStored() {
        for (const AnnPtr &a : state().anns)
            if (a->isTemp()) return false;
        return true;
    }
    template <typename T>
    T *shown(const QString &name) {
        for (T *w : editor->findChildren<T *>(name))
            if (!w->isHidden()) return w;
        return nullptr;
    }
    // Opens the editor again with its client behind `relay`; `onClose` is its close. A request
    // the relay holds stays held however slow the machine: no time-out of the client ends it.
    void reopenThrough(testing_support::TcpRelay &relay, std::function<void()> onClose = [] {}) {
        editor.reset();
        if (!relayed) relayed = signedInClient(relay.url(), 120'000);
        LocmapDoc d;
        d.id = doc;
        editor = std::make_unique<LocmapEditor>(d, std::move(onClose), *relayed, &autosave);
        editor->resize(1100, 760);
        editor->show();
        ASSERT_TRUE(spinUntil([&] { return state().aktivPageId.has_value() && state().annLoads > 0; }));
        editor->canvas()->map()->setTileUrlTemplate(QString());
        editor->canvas()->map()->moveTo(LatLng{47.5, 19.04}, 16);
        state().locs << loc;
        state().notify();
    }
    QWidget *tabOf(const QString &pageId) {
        for (QWidget *w : editor->findChildren<QWidget *>(QStringLiteral("pageTab")))
            if (w->property("pageId").toString() == pageId && w->isVisible()) return w;
        return nullptr;
    }
    void clickTab(const QString &pageId) {
        QWidget *tab = nullptr;
        ASSERT_TRUE(spinUntil([&] { return (tab = tabOf(pageId)) != nullptr; }));
        QTest::mouseClick(tab, Qt::LeftButton, {}, QPoint(4, 4));
    }
    void clickBack() {
        auto *back = editor->findChild<QToolButton *>(QStringLiteral("backButton"));
        ASSERT_TRUE(back);
        QTest::mouseClick(back, Qt::LeftButton);
    }
    QPushButton *snackAction() {
        auto *bar = editor->window()->findChild<QFrame *>(QStringLiteral("snackBar"));
        return bar && bar->isVisible() ? bar->findChild<QPushButton *>(QStringLiteral("snackAction")) : nullptr;
    }

    Autosave autosave;
    QString doc, page;
    Location loc;
    std::unique_ptr<backend::BackendClient> relayed;  // outlives the editor that uses it
    std::unique_ptr<LocmapEditor> editor;
};

using testing_support::TcpRelay;

TEST_F(PlacingTest, FiveApartIsAMarkerSixAnArea) {
    for (const double apart : {5.0, 6.0}) {
        SCOPED_TRACE(apart);
        state().targetLoc = loc.id;
        state().targetCat = QStringLiteral("set");
        state().dragStart = LatLng{47.5, 19.04};
        state().dragEnd = LatLng{47.5001, 19.0401};
        state().dragStartPx = QPointF(500, 300);
        state().dragEndPx = QPointF(500 + apart, 300);
        placing().finishDraw();
        ASSERT_TRUE(spinUntil([&] { return state().anns.size() >= 2 && allStored(); }));
        const AnnPtr target = state().anns[state().anns.size() - 2];
        EXPECT_EQ(target->kind, apart < 6 ? QStringLiteral("marker") : QStringLiteral("area"));
        if (apart < 6) {
            EXPECT_EQ(lj::readCoord(target->geometry["point"]), (lj::Coord{47.5, 19.04}));
        }
        EXPECT_EQ(state().anns.last()->linkIds, QStringList{target->id});
        EXPECT_FALSE(state().targetLoc);  // the palette returns to select
    }
}

TEST_F(PlacingTest, GeneratedTitles) {
    LocmapEditorState &s = state();
    Location mill = loc;
    mill.set_nevek = {QStringLiteral("Kitchen")};
    s.locs = {mill};
    // A first "set" label of the location already on the page.
    LocmapAnnotation existing;
    existing.id = QStringLiteral("x");
    existing.kind = QStringLiteral("label");
    existing.category = QStringLiteral("set");
    existing.labelContent = QJsonObject{{"location_id", double(mill.id)}, {"title", "LOC 1"}};
    s.anns = {LocmapEditorState::Ann::from(existing)};
    EXPECT_EQ(LocmapPlacing::labelText(s, mill, "set", mill.elsoSet()).title,
              QStringLiteral("LOC 1 – OLD MILL – SET 2 – KITCHEN"));
    s.anns.clear();
    Location yard = mill;
    yard.nev = QStringLiteral("North-West Yard");
    yard.kodnev.reset();
    s.locs = {yard};
    EXPECT_EQ(LocmapPlacing::labelText(s, yard, "set", QString()).title,
              QStringLiteral("LOC 1 – WEST YARD – SET"));
    auto annex = [&](const QString &nev) {
        LocationAnnex a;
        a.id = 1;
        a.locationId = yard.id;
        a.tipus = QStringLiteral("unit_base");
        a.nev = nev;
        a.cim = QStringLiteral(" Rét u. 1. ");
        s.annexek = AnnexesByLocation({a});
    };
    annex(QStringLiteral("Unit base East"));
    EXPECT_EQ(LocmapPlacing::labelText(s, yard, "unit_base", {}).title, QStringLiteral("LOC 1 – UNIT BASE EAST"));
    EXPECT_EQ(LocmapPlacing::labelText(s, yard, "unit_base", {}).address, QStringLiteral("Rét u. 1."));
    annex(QStringLiteral("Meadow"));
    EXPECT_EQ(LocmapPlacing::labelText(s, yard, "unit_base", {}).title, QStringLiteral("LOC 1 – UNIT BASE – MEADOW"));
    annex(QString());
    EXPECT_EQ(LocmapPlacing::labelText(s, yard, "unit_base", {}).title, QStringLiteral("LOC 1 – UNIT BASE"));
    s.annexek = AnnexesByLocation();
    EXPECT_EQ(LocmapPlacing::labelText(s, yard, "unit_base", {}).title, QStringLiteral("LOC 1 – UNIT BASE"));
    Location stranger = yard;
    stranger.id = yard.id + 1000;
    EXPECT_TRUE(LocmapPlacing::labelText(s, stranger, "custom", {}).title.startsWith(QStringLiteral("LOC 0 – OTHER – ")));
}

// A label placed with its area is stored linked to the area's stored id; the area dragged before
// its insert returned is stored with its final geometry; deleting during the insert leaves no row.
TEST_F(PlacingTest, TemporaryIdsNeverReachTheBackend) {
    RequestLog log(*client);
    placing().teruletIde(loc, QStringLiteral("unit_base"), LatLng{47.5, 19.04});
    ASSERT_EQ(state().anns.size(), 2);
    const AnnPtr area = state().anns[0];
    const AnnPtr label = state().anns[1];
    EXPECT_EQ(area->id, QStringLiteral("tmp-t1"));
    EXPECT_EQ(label->id, QStringLiteral("tmp-l1"));
    EXPECT_EQ(state().selId, QStringLiteral("tmp-t1"));
    EXPECT_EQ(area->category, QStringLiteral("unit_base"));
    // Dragged while its insert is on its way.
    area->geometry = square(47.6, 19.1);
    state().scheduleGeomSave(area);
    ASSERT_TRUE(spinUntil([&] { return allStored(); }));
    EXPECT_EQ(state().selId, area->id);
    EXPECT_EQ(state().undoIds, (QStringList{area->id, label->id}));
    // Both inserts may be answered in either order: read the rows once both have their ids.
    ASSERT_TRUE(spinUntil([&] {
        return !label->isTemp() && !area->isTemp() &&
               dbRow(QStringLiteral("locmap_annotations"), label->id)["link_ids"].toArray() == QJsonArray{area->id};
    }));
    ASSERT_TRUE(spinUntil([&] { return dbRow(QStringLiteral("locmap_annotations"), area->id)["geometry"].toObject() == square(47.6, 19.1); }));
    for (const QString &line : log.lines) EXPECT_FALSE(line.contains(QLatin1String("tmp-")));

    // Deleted while its insert runs: no row stays.
    state().routePts = {LatLng{47.5, 19.0}, LatLng{47.51, 19.01}};
    placing().finishRoute();
    const AnnPtr route = state().anns.last();
    ASSERT_TRUE(route->isTemp());
    placing().deleteAnn(route);
    ASSERT_TRUE(spinUntil([&] { return log.count(QStringLiteral("DELETE /rest/v1/locmap_annotations")) == 1; }));
    EXPECT_EQ(rows(page), 2);
    // Deleting an area keeps its label, without the link in memory.
    placing().deleteAnn(area);
    EXPECT_TRUE(label->linkIds.isEmpty());
    EXPECT_TRUE(state().annById(label->id));
}

TEST_F(PlacingTest, UndoTakesPairsAndPutBackRestoresThem) {
    placing().teruletIde(loc, QStringLiteral("set"), LatLng{47.5, 19.04});
    state().routePts = {LatLng{47.5, 19.0}, LatLng{47.51, 19.01}};
    placing().finishRoute();
    ASSERT_TRUE(spinUntil([&] { return allStored() && rows(page) == 3; }));
    // The route alone, then the area and its label together.
    placing().undoLast();
    EXPECT_EQ(state().anns.size(), 2);
    ASSERT_TRUE(spinUntil([&] { return rows(page) == 2; }));
    placing().undoLast();
    EXPECT_TRUE(state().anns.isEmpty());
    ASSERT_TRUE(spinUntil([&] { return rows(page) == 0; }));
    // "Mégis" brings both back, the label linked to the new area.
    QPushButton *again = snackAction();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->text(), QStringLiteral("Undo"));
    QTest::mouseClick(again, Qt::LeftButton);
    ASSERT_EQ(state().anns.size(), 2);
    ASSERT_TRUE(spinUntil([&] { return allStored() && rows(page) == 2; }));
    AnnPtr label = state().anns[0]->kind == QStringLiteral("label") ? state().anns[0] : state().anns[1];
    AnnPtr area = label == state().anns[0] ? state().anns[1] : state().anns[0];
    ASSERT_TRUE(spinUntil([&] {
        return dbRow(QStringLiteral("locmap_annotations"), label->id)["link_ids"].toArray() == QJsonArray{area->id};
    }));

    // After switching page, "Mégis" does nothing.
    placing().undoLast();
    QPushButton *late = snackAction();
    ASSERT_TRUE(late);
    const QString other = runTask(service->addPage(doc, QStringLiteral("map"), QStringLiteral("MAP 2")));
    state().aktivPageId = other;
    QTest::mouseClick(late, Qt::LeftButton);
    EXPECT_TRUE(state().anns.isEmpty());
    // A put-back would have sent its inserts by the time the events of the click have run.
    ASSERT_TRUE(spinPosted());
    EXPECT_FALSE(placing().inserting());
    EXPECT_EQ(rows(other), 0);
}

TEST_F(PlacingTest, AFailedInsertIsKeptAndStoredOnceWithRetry) {
    state().routePts = {LatLng{47.5, 19.0}, LatLng{47.51, 19.01}};
    LocalBackend::shared().stop();
    placing().finishRoute();
    const AnnPtr route = state().anns.last();
    ASSERT_TRUE(spinUntil([&] { return placing().isUnsaved(route); }));
    EXPECT_TRUE(route->isTemp());
    EXPECT_TRUE(state().annById(route->id));  // still on screen
    QPushButton *retry = snackAction();
    ASSERT_TRUE(retry);
    EXPECT_EQ(retry->text(), QStringLiteral("Retry"));
    LocalBackend::shared().start();
    QTest::mouseClick(retry, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !route->isTemp(); }));
    EXPECT_FALSE(placing().isUnsaved(route));
    ASSERT_TRUE(spinUntil([&] { return !placing().inserting(); }));  // no second insert on its way
    EXPECT_EQ(rows(page), 1);
}

// An annotation deleted while its insert runs, and whose insert then fails, leaves nothing
// behind that could take a later annotation for it: the next one is stored and stays (whether
// it gets the freed one's address is the allocator's choice; the trace says which).
TEST_F(PlacingTest, AnAnnotationDeletedWhileItsFailingInsertRanMarksNoLaterOne) {
    state().routePts = {LatLng{47.5, 19.0}, LatLng{47.51, 19.01}};
    LocalBackend::shared().stop();
    placing().finishRoute();
    AnnPtr route = state().anns.last();
    placing().deleteAnn(route);
    const bool settled = spinUntil([&] { return route.use_count() == 1; });
    LocalBackend::shared().start();
    ASSERT_TRUE(settled);
    EXPECT_FALSE(placing().isUnsaved(route));
    const void *freed = route.get();
    route.reset();
    state().routePts = {LatLng{47.52, 19.02}, LatLng{47.53, 19.03}};
    placing().finishRoute();
    const AnnPtr next = state().anns.last();
    SCOPED_TRACE(next.get() == freed ? "the freed address again" : "another address");
    // Taken for the deleted one, its save would end in a delete and never give it its id.
    ASSERT_TRUE(spinUntil([&] { return !next->isTemp(); }));
    EXPECT_EQ(rows(page), 1);
    EXPECT_TRUE(state().annById(next->id));
}

// An insert that fails keeps its annotation in memory across page switches: each switch
// stores it again, its page shows it again, and the editor's close stores it once the line is
// back.
TEST_F(PlacingTest, AFailedInsertOutlivesPageSwitchesAndIsStoredAgainByThemAndTheClose) {
    TcpRelay relay(LocalBackend::shared().port());
    bool closed = false;
    reopenThrough(relay, [&] { closed = true; });
    const QString other = runTask(service->addPage(doc, QStringLiteral("map"), QStringLiteral("MAP 2")));
    state().pages = runTask(service->fetchPages(doc));
    state().notify();

    relay.dropWhen = TcpRelay::startsWith("POST /rest/v1/locmap_annotations");
    int inserts = 0;
    relay.onRequest = [&](const QByteArray &bytes) {
        if (bytes.startsWith("POST /rest/v1/locmap_annotations")) ++inserts;
    };
    state().routePts = {LatLng{47.5, 19.0}, LatLng{47.51, 19.01}};
    placing().finishRoute();
    const AnnPtr route = state().anns.last();
    ASSERT_TRUE(spinUntil([&] { return placing().isUnsaved(route); }));
    const int tries = inserts;
    clickTab(other);
    ASSERT_TRUE(spinUntil([&] { return state().aktivPageId == other && !state().anns.contains(route); }));
    ASSERT_TRUE(spinUntil([&] { return !placing().inserting() && placing().isUnsaved(route); }));
    clickTab(page);
    ASSERT_TRUE(spinUntil([&] { return state().aktivPageId == page && state().annLoads > 2; }));
    EXPECT_TRUE(state().anns.contains(route));  // still on its page, still unsaved
    EXPECT_TRUE(placing().isUnsaved(route));
    EXPECT_GT(inserts, tries);  // the switches tried it again

    relay.dropWhen = nullptr;
    clickBack();
    ASSERT_TRUE(spinUntil([&] { return closed; }));
    EXPECT_FALSE(route->isTemp());
    EXPECT_EQ(rows(page), 1);
    EXPECT_EQ(rows(other), 0);
}

// An insert already on its way when the close comes, and failing after it, is stored once more
// by the close rather than left behind with a warning.
TEST_F(PlacingTest, AnInsertOnItsWayThatFailsAfterTheCloseIsStoredByTheClose) {
    TcpRelay relay(LocalBackend::shared().port());
    bool closed = false;
    reopenThrough(relay, [&] { closed = true; });
    relay.holdNext(TcpRelay::startsWith("POST /rest/v1/locmap_annotations"));
    state().routePts = {LatLng{47.5, 19.0}, LatLng{47.51, 19.01}};
    placing().finishRoute();
    const AnnPtr route = state().anns.last();
    ASSERT_TRUE(spinUntil([&] { return relay.holding(); }));
    clickBack();
    ASSERT_TRUE(spinUntil([&] { return editor->findChild<QLabel *>(QStringLiteral("closeSaving"))->isVisible(); }));
    const QByteArray body = R"({"code":"08006","message":"connection lost","details":null,"hint":null})";
    relay.answerHeld("HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nConnection: close\r\n"
                     "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    ASSERT_TRUE(spinUntil([&] { return closed; }));
    EXPECT_FALSE(route->isTemp());
    EXPECT_EQ(rows(page), 1);
}

// The close waits for inserts on their way (and says so), then a move and a delete made
// meanwhile reach the stored rows.
TEST_F(PlacingTest, ClosingWaitsForRunningInsertsAndKeepsAMoveAndADeleteMadeMeanwhile) {
    TcpRelay relay(LocalBackend::shared().port());
    bool closed = false;
    reopenThrough(relay, [&] { closed = true; });
    auto *saving = editor->findChild<QLabel *>(QStringLiteral("closeSaving"));
    ASSERT_TRUE(saving);

    // Moved while its insert runs.
    relay.holdNext(TcpRelay::startsWith("POST /rest/v1/locmap_annotations"));
    placing().teruletIde(loc, QStringLiteral("unit_base"), LatLng{47.5, 19.04});
    ASSERT_TRUE(spinUntil([&] { return relay.holding(); }));
    const AnnPtr area = state().anns[0];
    ASSERT_TRUE(area->isTemp());
    state().selId = area->id;
    editor->canvas()->actions().translateSelected(0.01, 0.01);
    const QJsonObject moved = area->geometry;
    clickBack();
    ASSERT_TRUE(spinUntil([&] { return saving->isVisible(); }));
    EXPECT_FALSE(closed);  // the insert is held: the close cannot have ended
    relay.release();
    ASSERT_TRUE(spinUntil([&] { return closed; }));
    EXPECT_FALSE(saving->isVisible());
    const QString areaId = area->id;
    editor.reset();  // as the screen lets go of a closed editor
    ASSERT_TRUE(spinUntil([&] { return dbRow(QStringLiteral("locmap_annotations"), areaId)["geometry"].toObject() == moved; }));
    ASSERT_TRUE(spinUntil([&] { return rows(page) == 2; }));  // the area and its label

    // Deleted while its insert runs.
    closed = false;
    reopenThrough(relay, [&] { closed = true; });
    relay.holdNext(TcpRelay::startsWith("POST /rest/v1/locmap_annotations"));
    state().routePts = {LatLng{47.5, 19.0}, LatLng{47.51, 19.01}};
    placing().finishRoute();
    ASSERT_TRUE(spinUntil([&] { return relay.holding(); }));
    const AnnPtr route = state().anns.last();
    state().selId = route->id;
    editor->setFocus();
    QTest::keyClick(editor.get(), Qt::Key_Delete);
    ASSERT_FALSE(state().anns.contains(route));
    clickBack();
    ASSERT_TRUE(spinUntil([&] { return editor->findChild<QLabel *>(QStringLiteral("closeSaving"))->isVisible(); }));
    EXPECT_FALSE(closed);
    relay.release();
    ASSERT_TRUE(spinUntil([&] { return closed; }));
    editor.reset();
    ASSERT_TRUE(spinUntil([&] { return relay.answeredCount("DELETE /rest/v1/locmap_annotations") == 1; }));
    EXPECT_EQ(rows(page), 2);
}

// A drag of an annotation whose insert is still on its way is stored once its id is in: the
// insert carried the geometry from before the drag.
TEST_F(PlacingTest, ADragDuringTheInsertIsStoredOnceTheIdArrives) {
    TcpRelay relay(LocalBackend::shared().port());
    reopenThrough(relay);
    relay.holdNext(TcpRelay::startsWith("POST /rest/v1/locmap_annotations"), TcpRelay::Hold::Reply);
    placing().teruletIde(loc, QStringLiteral("set"), LatLng{47.5, 19.04});
    ASSERT_TRUE(spinUntil([&] { return relay.holding(); }));
    const AnnPtr area = state().anns[0];
    ASSERT_TRUE(area->isTemp());
    // The area's move grip, dragged.
    const QList<lj::Coord> before = lj::readCoords(area->geometry["polygon"]);
    state().selId = area->id;
    const LocmapHit grip{LocmapHit::Role::MoveGrip, area->id, 0, -1};
    const LatLng from{before[0].lat, before[0].lng};
    state().dragLast = from;
    state().moveLast = from;
    editor->canvas()->actions().dragElement(grip, LocmapCanvasActions::DragPhase::Start, from);
    editor->canvas()->actions().dragElement(grip, LocmapCanvasActions::DragPhase::Move, LatLng{from.lat + 0.002, from.lng});
    editor->canvas()->actions().dragElement(grip, LocmapCanvasActions::DragPhase::End, LatLng{from.lat + 0.002, from.lng});
    const QJsonObject moved = area->geometry;
    ASSERT_NE(lj::readCoords(moved["polygon"]), before);
    relay.release();
    ASSERT_TRUE(spinUntil([&] { return !area->isTemp(); }));
    const QString id = area->id;
    ASSERT_TRUE(spinUntil([&] { return dbRow(QStringLiteral("locmap_annotations"), id)["geometry"].toObject() == moved; }));
}

// An annotation placed before the page's first load is in is kept in memory by that load.
TEST_F(PlacingTest, AnAnnotationPlacedBeforeTheFirstLoadStays) {
    TcpRelay relay(LocalBackend::shared().port());
    relayed = signedInClient(relay.url());
    editor.reset();
    relay.holdNext(TcpRelay::startsWith("GET /rest/v1/locmap_annotations"), TcpRelay::Hold::Reply);
    LocmapDoc d;
    d.id = doc;
    editor = std::make_unique<LocmapEditor>(d, [] {}, *relayed, &autosave);
    editor->resize(1100, 760);
    editor->show();
    ASSERT_TRUE(spinUntil([&] { return relay.holding() && state().aktivPageId.has_value(); }));
    state().routePts = {LatLng{47.5, 19.0}, LatLng{47.51, 19.01}};
    placing().finishRoute();
    const AnnPtr route = state().anns.last();
    ASSERT_TRUE(spinUntil([&] { return !route->isTemp(); }));  // stored before the read returns
    relay.release();
    ASSERT_TRUE(spinUntil([&] { return state().annLoads > 0; }));
    EXPECT_TRUE(state().anns.contains(route));
    EXPECT_EQ(rows(page), 1);
}

// Pending notes go out when the user switches to another page.
TEST_F(PlacingTest, APageSwitchSendsThePendingNotes) {
    const QString other = runTask(service->addPage(doc, QStringLiteral("map"), QStringLiteral("MAP 2")));
    state().pages = runTask(service->fetchPages(doc));
    state().notify();
    state().scheduleNotes(page, QStringLiteral("Parkolás a hátsó kapunál"));
    clickTab(other);
    // Sent by the switch itself: the debounce timer that would send them later never fires.
    ASSERT_TRUE(state().notesTimer);
    state().notesTimer->stop();
    ASSERT_TRUE(spinUntil([&] {
        return dbRow(QStringLiteral("locmap_pages"), page)["viewport"].toObject()["notes"].toArray() ==
               QJsonArray{QStringLiteral("Parkolás a hátsó kapunál")};
    }));
}

// A saved route shows at once, before its reload comes, and the travel editor opened again starts
// from it; the reload of the first save, overtaken by a second save, never puts the first route
// back.
TEST_F(PlacingTest, ATravelSaveShowsAtOnceAndAnOvertakenReloadNeverUndoesIt) {
    const QString travel = runTask(service->addPage(doc, QStringLiteral("travel"), QStringLiteral("TRAVEL")));
    const QJsonObject gone{{"lat", 1}, {"lng", 2}, {"cim", "ELTŰNT"}};
    runTask(service->updateViewportRaw(
        travel, QJsonObject{{"travel", QJsonObject{{"from", gone}, {"to", gone}, {"warn", "Régi"}}}}));
    TcpRelay relay(LocalBackend::shared().port());
    reopenThrough(relay);
    QList<Location> ends;
    for (const QString &nev : {QStringLiteral("Malom"), QStringLiteral("Rét")}) {
        const qint64 id = makeLocation(nev);
        sqlValue(QStringLiteral("update public.locations set lat = 47.5, lng = 19.0 where id = $1"), {id});
        ends << runTask(LocationService(*client).fetchByIds({id})).first();
    }
    state().locs = ends;
    state().aktivPageId = travel;
    state().notify();
    const auto route = [&] {
        for (QLabel *l : editor->findChildren<QLabel *>(QStringLiteral("travelRoute")))
            if (l->isVisible()) return l->text().toStdString();
        return std::string();
    };
    ASSERT_EQ(route(), "ELTŰNT  →  ELTŰNT");
    QDialog *dialog = nullptr;
    const auto openEditor = [&](bool *ended) {
        runReported([](LocmapEditor *e, bool *done) -> QCoro::Task<> {
            co_await locmap_panes::travelSzerkeszt(e);
            if (done) *done = true;
        }(editor.get(), ended));
        ASSERT_TRUE(spinUntil([&] { return (dialog = shown<QDialog>(QStringLiteral("travelDialog"))) != nullptr; }));
    };
    const auto save = [&](const char *box, int index) {
        auto *combo = dialog->findChild<QComboBox *>(QString::fromLatin1(box));
        combo->setCurrentIndex(index);
        emit combo->activated(index);
        dialog->findChild<QPlainTextEdit *>(QStringLiteral("warnField"))->setPlainText(QString());
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("saveButton")), Qt::LeftButton);
    };

    // The first save's reload is answered, and the answer held on its way back.
    relay.holdNext(TcpRelay::startsWith("GET /rest/v1/locmap_pages"), TcpRelay::Hold::Reply);
    bool firstEnded = false;
    openEditor(&firstEnded);
    save("fromBox", 0);
    ASSERT_TRUE(spinUntil([&] { return relay.holding(); }));
    EXPECT_EQ(route(), "MALOM  →  ELTŰNT");

    openEditor(nullptr);
    EXPECT_EQ(dialog->findChild<QComboBox *>(QStringLiteral("fromBox"))->currentIndex(), 0);
    EXPECT_EQ(dialog->findChild<QPlainTextEdit *>(QStringLiteral("warnField"))->toPlainText().toStdString(), "");
    save("toBox", 1);
    ASSERT_TRUE(spinUntil([&] { return route() == "MALOM  →  RÉT"; }));

    relay.release();
    ASSERT_TRUE(spinUntil([&] { return firstEnded; }));
    EXPECT_EQ(route(), "MALOM  →  RÉT");
    const QJsonObject stored = dbRow(QStringLiteral("locmap_pages"), travel)["viewport"].toObject()["travel"].toObject();
    EXPECT_EQ(stored["to"].toObject()["cim"].toString(), QStringLiteral("RÉT"));
    EXPECT_FALSE(stored.contains("warn"));
}

// Notes saved while the pages are read again after a page is added or deleted: that read may be
// older than the notes, so it is read once more and the notes just saved stay in the editor.
TEST_F(PlacingTest, NotesSavedWhileThePagesReloadAfterAnAddOrDeleteStay) {
    TcpRelay relay(LocalBackend::shared().port());
    reopenThrough(relay);
    const auto notes = [&] {
        for (const LocmapPage &p : state().pages)
            if (p.id == page)
                return QJsonDocument(p.viewport.value(QStringLiteral("notes")).toArray())
                    .toJson(QJsonDocument::Compact)
                    .toStdString();
        return std::string();
    };
    struct Case {
        const char *name;
        std::function<QCoro::Task<>()> change;
        qsizetype pagesAfter;
    };
    const QList<Case> cases = {
        {"add", [&] { return placing().addPageOfType(QStringLiteral("map")); }, 2},
        {"delete",
         [&] {
             LocmapPage other;
             for (const LocmapPage &p : state().pages)
                 if (p.id != page) other = p;
             return placing().deletePageConfirm(other);
         },
         1},
    };
    for (const Case &c : cases) {
        // The pages read after the change (not the add's own look at the last order) is
        // answered, and the answer held on its way back.
        relay.holdNext(
            [](const QByteArray &request) {
                return request.startsWith("GET /rest/v1/locmap_pages") &&
                       !request.contains("limit=1");
            },
            TcpRelay::Hold::Reply);
        bool ended = false;
        runReported([](std::function<QCoro::Task<>()> change, bool *done) -> QCoro::Task<> {
            co_await change();
            *done = true;
        }(c.change, &ended));
        if (QString(c.name) == "delete") {
            QDialog *question = nullptr;
            ASSERT_TRUE(spinUntil([&] {
                return (question = shown<QDialog>(QStringLiteral("deletePageDialog"))) != nullptr;
            }));
            QTest::mouseClick(question->findChild<QPushButton *>(QStringLiteral("deleteButton")),
                              Qt::LeftButton);
        }
        ASSERT_TRUE(spinUntil([&] { return relay.holding(); })) << c.name;
        const std::string typed = std::string("[\"Kapu: ") + c.name + "\"]";
        state().scheduleNotes(page, QStringLiteral("Kapu: ") + QString::fromLatin1(c.name));
        state().flushNotes();
        ASSERT_TRUE(spinUntil([&] { return notes() == typed; })) << c.name;

        relay.release();
        ASSERT_TRUE(spinUntil([&] { return ended; })) << c.name;
        EXPECT_EQ(state().pages.size(), c.pagesAfter) << c.name;
        EXPECT_EQ(notes(), typed) << c.name;
    }
}

// What is placed while a page's annotations are read stays the object in memory, also when its
// row is already in what the read returns: what holds it (a pending save, the labels a "Mégis"
// links again) still finds it in the editor.
TEST_F(PlacingTest, WhatIsPlacedWhileAPageLoadsStaysTheOneInMemory) {
    const QString other =
        runTask(service->addPage(doc, QStringLiteral("map"), QStringLiteral("MAP 2")));
    TcpRelay relay(LocalBackend::shared().port());
    reopenThrough(relay);
    const QString shown = state().aktivPageId == other ? page : other;
    // The page's read waits before the server sees it, so the route stored meanwhile is in it.
    relay.holdNext(TcpRelay::startsWith("GET /rest/v1/locmap_annotations"));
    const int loads = state().annLoads;
    clickTab(shown);
    ASSERT_TRUE(spinUntil([&] { return relay.holding(); }));
    state().routePts = {LatLng{47.5, 19.0}, LatLng{47.51, 19.01}};
    placing().finishRoute();
    const AnnPtr route = state().anns.last();
    ASSERT_TRUE(spinUntil([&] { return !route->isTemp(); }));
    ASSERT_EQ(rows(shown), 1);

    relay.release();
    ASSERT_TRUE(spinUntil([&] { return state().annLoads > loads; }));
    EXPECT_TRUE(state().anns.contains(route));
    EXPECT_EQ(std::count_if(state().anns.begin(), state().anns.end(),
                            [&](const AnnPtr &a) { return a->id == route->id; }),
              1);
}

TEST_F(PlacingTest, ARefusedDeletePutsTheAnnotationBack) {
    state().routePts = {LatLng{47.5, 19.0}, LatLng{47.51, 19.01}};
    placing().finishRoute();
    ASSERT_TRUE(spinUntil([&] { return allStored() && rows(page) == 1; }));
    const AnnPtr route = state().anns.last();
    lb().sql(QStringLiteral("create function public.kv_refuse_ann_delete() returns trigger language "
                            "plpgsql as $$ begin raise exception 'refused'; end $$"));
    lb().sql(QStringLiteral("create trigger kv_refuse_ann_delete before delete on "
                            "public.locmap_annotations for each row execute function "
                            "public.kv_refuse_ann_delete()"));
    placing().deleteAnn(route);
    EXPECT_FALSE(state().annById(route->id));
    const bool back = spinUntil([&] { return state().annById(route->id) != nullptr; });
    lb().sql(QStringLiteral("drop trigger kv_refuse_ann_delete on public.locmap_annotations"));
    lb().sql(QStringLiteral("drop function public.kv_refuse_ann_delete()"));
    EXPECT_TRUE(back);
    EXPECT_EQ(rows(page), 1);
}

TEST_F(PlacingTest, PagesAreAddedNumberedAndDeletedAfterAQuestion) {
    runTask(placing().addPageOfType(QStringLiteral("notes")));
    runTask(placing().addPageOfType(QStringLiteral("map")));
    QStringList titles;
    for (const LocmapPage &p : state().pages) titles << p.title.value_or(QString());
    EXPECT_EQ(titles, (QStringList{"MAP 2", "NOTES", "MAP 1"}));
    EXPECT_EQ(state().aktivPageId, state().pages.first().id);
    // MAP 1 gone: the next map page is MAP 3, not a second MAP 2.
    runTask(service->deletePage(state().pages.last().id));
    state().pages = runTask(service->fetchPages(doc));
    EXPECT_EQ(LocmapPlacing::nextMapTitle(state().pages), QStringLiteral("MAP 3"));
    // A travel page opens its editor at once.
    runReported(placing().addPageOfType(QStringLiteral("travel")));
    QDialog *travel = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        travel = editor->findChild<QDialog *>(QStringLiteral("travelDialog"));
        return travel && travel->isVisible();
    }));
    travel->reject();
    EXPECT_EQ(state().pages.first().title, QStringLiteral("TRAVEL"));

    // Delete the shown page after the question; the most recently added remaining page shows.
    const LocmapPage shown = *state().aktivPage();
    runReported(placing().deletePageConfirm(shown));
    QDialog *dialog = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        dialog = editor->findChild<QDialog *>(QStringLiteral("deletePageDialog"));
        return dialog && dialog->isVisible();
    }));
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("deleteButton")), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return state().pages.size() == 2; }));
    EXPECT_EQ(state().aktivPageId, state().pages.first().id);
    EXPECT_EQ(state().pages.first().title, QStringLiteral("MAP 2"));
    EXPECT_TRUE(dbRow(QStringLiteral("locmap_pages"), shown.id).isEmpty());
}

TEST_F(PlacingTest, ToolsAndThePalette) {
    state().locs.clear();
    state().notify();
    placing().eszkoz(QStringLiteral("rect"));
    EXPECT_FALSE(state().targetLoc);
    state().locs << loc;
    placing().eszkoz(QStringLiteral("rect"));
    EXPECT_EQ(state().targetLoc, loc.id);
    EXPECT_EQ(state().targetCat, QStringLiteral("set"));
    ASSERT_TRUE(spinUntil([&] {
        QToolButton *rect = shown<QToolButton>(QStringLiteral("tool_rect"));
        return rect && rect->property("highlighted").toBool();
    }));
    EXPECT_FALSE(shown<QToolButton>(QStringLiteral("tool_select"))->property("highlighted").toBool());
    EXPECT_TRUE(shown<QToolButton>(QStringLiteral("paletteChip_unit_base")));
    placing().eszkoz(QStringLiteral("route"));
    EXPECT_EQ(state().tool, QStringLiteral("route"));
    EXPECT_EQ(state().targetLoc, loc.id);  // other keys keep the target
    placing().eszkoz(QStringLiteral("select"));
    EXPECT_EQ(state().tool, QStringLiteral("rect"));
    EXPECT_FALSE(state().targetLoc);
    spin(20ms);
    testing_support::savePng(editor.get(), QStringLiteral("locmap_placing_palette"));
}

}  // namespace
