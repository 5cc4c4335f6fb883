// Selecting and transforming on a locmap page: what taps and right clicks select and offer,
// rotation and resize arithmetic, pins kept in their set areas and stored before the snack bar,
// label width and drags, hiding a pin on a page, and deletes that "Mégis" takes back.
#include <QFrame>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "app/services/locmap/locmap_fixture.h"
#include "l10n/i18n_runtime.h"
#include "models/locmap_json.h"
#include "platform/mapview/map_view.h"
#include "screens/locmap/locmap_canvas_view.h"
#include "screens/locmap/locmap_editor_frame.h"
#include "screens/locmap/locmap_editor_state.h"
#include "screens/locmap/locmap_placing.h"
#include "screens/locmap/locmap_selection.h"
#include "services/frame/autosave.h"
#include "services/locations/location_service.h"

using namespace locmap_test;
using testing_support::spin;
using testing_support::spinUntil;
using namespace std::chrono_literals;
namespace lj = locmap_json;
using AnnPtr = LocmapEditorState::AnnPtr;
using Phase = LocmapCanvasActions::DragPhase;

namespace {

// Drives a real map editor on a stored document and checks how elements are selected, moved,
// resized, limited, hidden and deleted. A test puts annotations into both the database and the
// editor's state, then acts through the selection object, the canvas actions or key and mouse
// events. Results are read first from the annotation shared with the editor's state. Where saving
// runs behind, the test spins the event loop until the database row agrees. The rotation and width
// arithmetic is tested apart, without an editor.
class SelectionTest : public LocmapTest {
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
        // The editor picks its active page while the event loop runs, so the tests may not start
        // before the page is set.
        ASSERT_TRUE(spinUntil([&] { return state().aktivPageId.has_value(); }));
        editor->canvas()->map()->setTileUrlTemplate(QString());
        editor->canvas()->map()->moveTo(LatLng{47.5, 19.04}, 16);
    }
    void TearDown() override {
        // The editor was built on the fixture's client and on autosave, so it has to go before the
        // base class takes its own things down.
        editor.reset();
        LocmapTest::TearDown();
    }
    LocmapEditorState &state() { return editor->state(); }
    LocmapSelection &sel() { return *editor->selection(); }
    // Stores the annotation through the service and appends the same data, under the stored id, to
    // the editor's list. The returned pointer is the one in that list, so a test sees every change
    // made in place. The links are set in memory only: addAnnotation gets none of them, and a test
    // that needs them in the label's row must call linkLabel as well.
    AnnPtr add(const QString &kind, const QJsonObject &geometry, std::optional<QJsonObject> content = {},
               QStringList links = {}, QString category = QStringLiteral("set")) {
        const QString id = runTask(service->addAnnotation(page, category, geometry, kind, content));
        LocmapAnnotation a;
        a.id = id;
        a.kind = kind;
        a.category = category;
        a.geometry = geometry;
        a.labelContent = content;
        a.linkIds = links;
        const AnnPtr ann = LocmapEditorState::Ann::from(a);
        state().anns << ann;
        state().notify();
        return ann;
    }
    // Gives an empty text while the bar does not exist or is hidden, so it can be polled before
    // the first message appears.
    QString snackText() {
        auto *bar = editor->window()->findChild<QFrame *>(QStringLiteral("snackBar"));
        return bar && bar->isVisible() ? bar->findChild<QLabel *>(QStringLiteral("snackText"))->text() : QString();
    }

    // Declared before the editor, which is given its address, so that it also outlives the editor
    // when the members are destroyed.
    Autosave autosave;
    QString doc, page;
    std::unique_ptr<LocmapEditor> editor;
};

// Reads the corners in stored order. For the squares used here that is south-west, south-east,
// north-east, north-west, so corner 0 lies opposite corner 2.
QList<LatLng> corners(const AnnPtr &a) {
    QList<LatLng> out;
    for (const lj::Coord &c : lj::readCoords(a->geometry["polygon"])) out << LatLng{c.lat, c.lng};
    return out;
}

TEST_F(SelectionTest, TapsRightClicksAndMenus) {
    const AnnPtr a = add("area", square(47.500, 19.040, 0.002));
    const AnnPtr b = add("area", square(47.501, 19.041, 0.002));
    // The first square spans 47.500 to 47.502 and 19.040 to 19.042, the second 47.501 to 47.503
    // and 19.041 to 19.043, so this point is inside both.
    const LatLng inBoth{47.5015, 19.0415};
    sel().tapSelect(inBoth);
    EXPECT_EQ(state().selId, b->id);  // the one added later
    // The same tap toggles: it clears the selection and does not go on to the area underneath.
    sel().tapSelect(inBoth);
    EXPECT_FALSE(state().selId);
    sel().tapSelect(inBoth);
    // Move mode is tied to a selected element, so a tap that hits nothing must end both.
    state().moveMode = true;
    sel().tapSelect(LatLng{47.6, 19.2});
    EXPECT_FALSE(state().selId);
    EXPECT_FALSE(state().moveMode);
    // A waiting GPS pin takes the tap under the route tool.
    const qint64 loc = makeLocation(QStringLiteral("Malom"));
    // The location is put into the state by hand, because it was created behind the editor's back.
    state().locs = runTask(LocationService(*client).fetchByIds({loc}));
    state().tool = QStringLiteral("route");
    state().pinPlaceLocId = loc;
    sel().tapSelect(LatLng{47.5005, 19.0405});
    // The tap was used up by the pin: had the route tool seen it too, there would be a first route
    // point here.
    EXPECT_TRUE(state().routePts.isEmpty());
    EXPECT_EQ(state().pinPos.value(loc), (LatLng{47.5005, 19.0405}));
    // The snack bar comes once the location row holds the pin.
    ASSERT_TRUE(spinUntil([&] { return snackText() == QStringLiteral("GPS pin saved to the location."); }));
    EXPECT_DOUBLE_EQ(row(loc)["lat"].toDouble(), 47.5005);
    state().tool = QStringLiteral("rect");

    // Menus: three entries on a label or plain text, two on other elements, four on the map.
    const AnnPtr label = add("label", QJsonObject{{"anchor", lj::coord(47.5, 19.04)}}, QJsonObject{{"title", "L"}});
    const AnnPtr text = add("label", QJsonObject{{"anchor", lj::coord(47.5, 19.04)}},
                            QJsonObject{{"title", "T"}, {"style", "plain"}});
    const AnnPtr marker = add("marker", point(47.5, 19.04));
    EXPECT_EQ(LocmapSelection::elementEntries(label).size(), 3);
    EXPECT_EQ(LocmapSelection::elementEntries(text).size(), 3);
    EXPECT_EQ(LocmapSelection::elementEntries(a).size(), 2);
    EXPECT_EQ(LocmapSelection::elementEntries(marker).size(), 2);
    EXPECT_EQ(LocmapSelection::mapEntries().size(), 4);
    // "Terület ide" with no day location only shows the snack bar.
    state().locs.clear();
    QList<LocmapSelection::Entries> offered;
    // Replaces the popup menu, which would wait for a user. It records what is offered, dismisses
    // element menus, and picks the first entry of the four-entry map menu.
    sel().setMenuPicker([&](QPointF, LocmapSelection::Entries e) -> QCoro::Task<std::optional<QString>> {
        offered << e;
        if (e.size() != 4) co_return std::nullopt;  // an element menu: dismissed
        co_return e.first().first;
    });
    const int before = int(state().anns.size());
    // Both right clicks pass the same screen point and an empty last argument, so only the
    // coordinates tell them apart. This one is far from all elements and gets the map menu.
    runTask(sel().jobbKatt(QPointF(10, 10), LatLng{47.7, 19.3}, std::nullopt));
    ASSERT_EQ(offered.size(), 1);
    EXPECT_EQ(offered[0].first().first, QStringLiteral("teru"));
    EXPECT_EQ(int(state().anns.size()), before);
    EXPECT_EQ(snackText(), QStringLiteral("Add a location first with the + button in the left panel."));
    // A right click on an area selects it and offers its element menu.
    runTask(sel().jobbKatt(QPointF(10, 10), LatLng{47.5005, 19.0405}, std::nullopt));
    EXPECT_EQ(state().selId, a->id);
    EXPECT_EQ(offered.last().size(), 2);
}

TEST(LocmapSelectionMath, RotationRoundTripAndThePoleScale) {
    const QList<LatLng> start{{47.5, 19.0}, {47.5, 19.01}, {47.49, 19.01}, {47.49, 19.0}};
    QList<LatLng> v = start;
    // Five steps of 5 degrees out and five back. An error in the centre or in the longitude scale
    // of a single step would add up over the ten turns and show in the ninth decimal.
    for (int i = 0; i < 5; ++i) v = LocmapSelection::rotated(v, M_PI / 36);
    for (int i = 0; i < 5; ++i) v = LocmapSelection::rotated(v, -M_PI / 36);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(v[i].lat, start[i].lat, 1e-9);
        EXPECT_NEAR(v[i].lng, start[i].lng, 1e-9);
    }
    // A degree of longitude shrinks towards nothing at the pole, so the scale needs a lower limit
    // before anything is divided by it. With k = 0.01 a corner 0.005 degrees from the middle
    // latitude lands 0.005 / 0.01 = 0.5 degrees from the middle longitude 10.25 after a quarter
    // turn.
    const QList<LatLng> polar{{89.9, 10.0}, {89.9, 10.5}, {89.89, 10.5}, {89.89, 10.0}};
    const QList<LatLng> turned = LocmapSelection::rotated(polar, M_PI / 2);
    for (const LatLng &p : turned) {
        EXPECT_TRUE(std::isfinite(p.lat) && std::isfinite(p.lng));
        EXPECT_LT(std::abs(p.lng - 10.25), 5.0);  // k = 0.01, not 0.0017
    }
    // A point due north of the centre is at a quarter turn, so angles count from east towards
    // north, in radians.
    EXPECT_NEAR(LocmapSelection::szogKorul(LatLng{1, 0}, 0, 0), M_PI / 2, 1e-12);
    // The width changes by twice the drag and is then held between 130 and 440: 230 - 200 = 30
    // becomes 130, 230 + 400 = 630 becomes 440, and 230 + 20 = 250 stays.
    EXPECT_DOUBLE_EQ(LocmapSelection::widened(230, -100), 130);
    EXPECT_DOUBLE_EQ(LocmapSelection::widened(230, 200), 440);
    EXPECT_DOUBLE_EQ(LocmapSelection::widened(230, 10), 250);
}

TEST_F(SelectionTest, ResizeKeepsTheParallelogram) {
    const AnnPtr a = add("area", square(47.5, 19.0, 0.01));
    // Corner 2 (47.51, 19.01) dragged out: the opposite corner stays, the sides follow.
    ASSERT_TRUE(sel().resizeCorner(a, 2, LatLng{47.52, 19.03}));
    QList<LatLng> v = corners(a);
    EXPECT_EQ(v[0], (LatLng{47.5, 19.0}));
    EXPECT_NEAR(v[2].lat, 47.52, 1e-12);
    EXPECT_NEAR(v[2].lng, 19.03, 1e-12);
    EXPECT_NEAR(v[1].lat, 47.5, 1e-12);   // still on the bottom side
    EXPECT_NEAR(v[3].lng, 19.0, 1e-12);   // still on the left side
    // Dragged past the opposite sides: each side keeps 6 %.
    ASSERT_TRUE(sel().resizeCorner(a, 2, LatLng{47.4, 18.9}));
    v = corners(a);
    EXPECT_NEAR(v[2].lat - v[0].lat, 0.06 * 0.02, 1e-12);
    EXPECT_NEAR(v[2].lng - v[0].lng, 0.06 * 0.03, 1e-12);
    // A flat four-corner area changes nothing and saves nothing.
    const AnnPtr flat = add("area", QJsonObject{{"polygon", lj::coords({{47, 19}, {47, 19.1}, {47, 19.2}, {47, 19.3}})}});
    state().geomTimers.clear();
    const QJsonObject before = flat->geometry;
    EXPECT_FALSE(sel().resizeCorner(flat, 1, LatLng{47.1, 19.1}));
    EXPECT_EQ(flat->geometry, before);
    // An entry under the annotation's id means a geometry save was queued. A refused resize must
    // leave none, while the accepted one below must.
    EXPECT_FALSE(state().geomTimers.contains(flat->id));
    // Five corners: only the dragged one moves.
    const AnnPtr five = add("area", QJsonObject{{"polygon", lj::coords({{47, 19}, {47, 19.1}, {47.1, 19.1}, {47.1, 19.05}, {47.1, 19}})}});
    ASSERT_TRUE(sel().resizeCorner(five, 3, LatLng{47.2, 19.05}));
    v = corners(five);
    EXPECT_EQ(v[3], (LatLng{47.2, 19.05}));
    EXPECT_EQ(v[2], (LatLng{47.1, 19.1}));
    EXPECT_TRUE(state().geomTimers.contains(five->id));
}

TEST_F(SelectionTest, PinsStayInTheirSetAreas) {
    const qint64 loc = makeLocation(QStringLiteral("Malom"));
    const AnnPtr area = add("area", square(47.5, 19.0, 0.01));
    // The area exists already, but no label ties it to this location, so it does not limit the pin
    // yet.
    EXPECT_EQ(sel().pinKorlat(loc, LatLng{47.6, 19.2}), (LatLng{47.6, 19.2}));  // no set area: free
    // This label makes the tie: its content names the location and its links name the area. Both
    // are needed for the limit.
    add("label", QJsonObject{{"anchor", lj::coord(47.51, 19.005)}},
        QJsonObject{{"location_id", double(loc)}, {"title", "LOC 1"}}, {area->id});
    EXPECT_EQ(sel().pinKorlat(loc, LatLng{47.505, 19.005}), (LatLng{47.505, 19.005}));  // inside
    // The point is 0.01 east of the square. Its latitude is within the square's span, so only the
    // longitude is pulled back, to the east side at 19.01.
    const LatLng out = sel().pinKorlat(loc, LatLng{47.505, 19.02});
    EXPECT_NEAR(out.lat, 47.505, 1e-12);
    EXPECT_NEAR(out.lng, 19.01, 1e-12);  // the nearest edge
}

TEST_F(SelectionTest, LabelWidthAndDragsKeepTheOtherValues) {
    const AnnPtr label = add("label", QJsonObject{{"anchor", lj::coord(47.5, 19.04)}, {"rot", 15}, {"boxW", 300}},
                             QJsonObject{{"title", "L"}});
    // The drag is sent without its starting phase, so the last point is set by hand. It equals the
    // anchor, and the label therefore ends up exactly where the pointer does.
    state().dragLast = LatLng{47.5, 19.04};
    const LocmapHit hit{LocmapHit::Role::Label, label->id, 0, -1};
    editor->canvas()->actions().dragElement(hit, Phase::Move, LatLng{47.501, 19.041});
    // The end comes at the same point as the last move and must not shift the label a second time.
    editor->canvas()->actions().dragElement(hit, Phase::End, LatLng{47.501, 19.041});
    EXPECT_EQ(lj::readCoord(label->geometry["anchor"]), (lj::Coord{47.501, 19.041}));
    EXPECT_EQ(label->geometry["rot"].toInt(), 15);
    EXPECT_EQ(label->geometry["boxW"].toInt(), 300);
    // The whole geometry is compared, so a save that wrote only the anchor and lost the rotation
    // or the box width would fail here.
    ASSERT_TRUE(spinUntil([&] {
        return dbRow(QStringLiteral("locmap_annotations"), label->id)["geometry"].toObject() == label->geometry;
    }));
}

TEST_F(SelectionTest, HidingAPinKeepsTheViewportsOtherKeys) {
    runTask(service->updateViewportRaw(page, QJsonObject{{"center", lj::coord(47.5, 19.04)}, {"zoom", 15}}));
    // The viewport was written straight to the database. The editor's pages are fetched again so
    // that hiding the pin starts from the zoom and centre and not from an older copy.
    state().pages = runTask(service->fetchPages(doc));
    runTask(sel().pinRejt(17));
    QJsonObject stored = dbRow(QStringLiteral("locmap_pages"), page)["viewport"].toObject();
    EXPECT_EQ(stored["hidden_pins"].toArray(), QJsonArray{17});
    EXPECT_EQ(stored["zoom"].toInt(), 15);
    EXPECT_TRUE(stored["center"].isObject());
    // Hiding is no toggle: a second call neither shows the pin again nor lists it twice.
    runTask(sel().pinRejt(17));
    stored = dbRow(QStringLiteral("locmap_pages"), page)["viewport"].toObject();
    EXPECT_EQ(stored["hidden_pins"].toArray(), QJsonArray{17});
    EXPECT_TRUE(state().rejtettPinek().contains(17));
}

TEST_F(SelectionTest, AMenuDeleteIsTakenBackWithMegis) {
    const AnnPtr area = add("area", square(47.5, 19.0, 0.01));
    const AnnPtr label = add("label", QJsonObject{{"anchor", lj::coord(47.51, 19.005)}},
                             QJsonObject{{"title", "LOC 1"}}, {area->id});
    state().selId = label->id;
    sel().delNyomva();
    // The label leaves the list at once, while its row goes later, hence the wait on the next
    // line.
    EXPECT_FALSE(state().annById(label->id));
    ASSERT_TRUE(spinUntil([&] { return dbRow(QStringLiteral("locmap_annotations"), label->id).isEmpty(); }));
    auto *bar = editor->window()->findChild<QFrame *>(QStringLiteral("snackBar"));
    ASSERT_TRUE(bar);
    QTest::mouseClick(bar->findChild<QPushButton *>(QStringLiteral("snackAction")), Qt::LeftButton);
    ASSERT_EQ(state().anns.size(), 2);
    // The element taken back is appended, so it is the last one even if it stood elsewhere before.
    const AnnPtr back = state().anns.last();
    EXPECT_EQ(back->linkIds, QStringList{area->id});
    // It returns under a temporary id and gets its final one when the row has been stored. The row
    // can be looked up by id only after that.
    ASSERT_TRUE(spinUntil([&] { return !back->isTemp(); }));
    ASSERT_TRUE(spinUntil([&] {
        return dbRow(QStringLiteral("locmap_annotations"), back->id)["link_ids"].toArray() == QJsonArray{area->id};
    }));
}

// "Mégis" after deleting an area or a marker that a label points at brings it back with the
// label's leader line, in memory and in the stored label.
TEST_F(SelectionTest, MegisAfterDeletingALabelsTargetLinksTheLabelAgain) {
    for (const char *kind : {"area", "marker"}) {
        SCOPED_TRACE(kind);
        const AnnPtr target = QLatin1String(kind) == QLatin1String("area") ? add("area", square(47.5, 19.0, 0.01))
                                                                           : add("marker", point(47.5, 19.0));
        const AnnPtr label = add("label", QJsonObject{{"anchor", lj::coord(47.51, 19.005)}},
                                 QJsonObject{{"title", "LOC 1"}}, {target->id});
        // add() left the link out of the stored label, so it is written here. The final check on
        // the row then starts from a label that was really linked.
        runTask(service->linkLabel(label->id, {target->id}));
        state().selId = target->id;
        editor->setFocus();
        QTest::keyClick(editor.get(), Qt::Key_Delete);
        EXPECT_FALSE(state().annById(target->id));
        // Deleting the target also takes its id out of the labels that pointed at it, so the undo
        // has to restore more than the target itself.
        EXPECT_TRUE(label->linkIds.isEmpty());
        ASSERT_TRUE(spinUntil([&] { return dbRow(QStringLiteral("locmap_annotations"), target->id).isEmpty(); }));
        auto *bar = editor->window()->findChild<QFrame *>(QStringLiteral("snackBar"));
        ASSERT_TRUE(bar);
        QTest::mouseClick(bar->findChild<QPushButton *>(QStringLiteral("snackAction")), Qt::LeftButton);
        const AnnPtr back = state().anns.last();
        ASSERT_EQ(back->kind, QLatin1String(kind));
        ASSERT_TRUE(spinUntil([&] { return !back->isTemp(); }));
        // There is no wait here: the label must already hold the final id when the target stops
        // being temporary, or it would point at an id that no longer exists.
        EXPECT_EQ(label->linkIds, QStringList{back->id});
        ASSERT_TRUE(spinUntil([&] {
            return dbRow(QStringLiteral("locmap_annotations"), label->id)["link_ids"].toArray() == QJsonArray{back->id};
        }));
        // Empties the list for the second kind, so that the first pass's label and target take no
        // part in it.
        state().anns.clear();
        state().notify();
    }
}

}  // namespace
