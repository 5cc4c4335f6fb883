// The locmap editor's map page: the draw lists made from the editor state (order, skipped
// entries, hidden pins, the handles of a selected area, label links and colours), the held map
// buttons, the rebuild on zoom and rotation only, the pointer layers, and pictures of a full page.
#include <QApplication>
#include <QImage>
#include <QJsonArray>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include "l10n/i18n_runtime.h"
#include "models/locmap_json.h"
#include "platform/backend/backend_client.h"
#include "platform/mapview/map_view.h"
#include "screens/locmap/locmap_canvas_view.h"
#include "screens/locmap/locmap_draw_lists.h"
#include "screens/locmap/locmap_editor_state.h"
#include "screens/locmap/locmap_map_button.h"
#include "services/frame/autosave.h"
#include "support/env_guard.h"
#include "support/event_markers.h"
#include "support/png.h"
#include "support/task_runner.h"
#include "theme/theme.h"

using testing_support::spin;
using testing_support::spinPastTimers;
using testing_support::spinUntil;
using mapview::MapView;
using Role = LocmapHit::Role;
namespace lj = locmap_json;
using namespace std::chrono_literals;

namespace {

// Corners keep the order they are given in. The handle checks rely on this, because a corner
// handle's index is its place in this list. The ring is not closed by repeating the first corner.
QJsonObject polygon(QList<lj::Coord> corners) {
    return QJsonObject{{"polygon", lj::coords(corners)}};
}

// Fills a plain annotation and lets Ann::from wrap it, so these entries are made by the same call
// for all kinds. Content and links matter to the labels; areas, markers and routes leave them at
// their defaults.
LocmapEditorState::AnnPtr makeAnn(const QString &id, const QString &kind,
                                   std::optional<QString> category, QJsonObject geometry,
                                   std::optional<QJsonObject> content = std::nullopt,
                                   QStringList links = {}) {
    LocmapAnnotation a;
    a.id = id;
    a.kind = kind;
    a.category = category;
    a.geometry = geometry;
    a.labelContent = content;
    a.linkIds = links;
    return LocmapEditorState::Ann::from(a);
}

// An editor state with a full fixture page, no backend behind it.
struct Fixture {
    // Declared before the state because the state is built from the client and the address of the
    // autosave. Members are destroyed in reverse order, so the state goes first and never outlives
    // either.
    backend::BackendClient client{QStringLiteral("http://127.0.0.1:9"), QStringLiteral("k")};
    Autosave autosave;
    LocmapEditorState state{LocmapDoc{}, [] {}, client, &autosave};

    Fixture() {
        LocmapPage page;
        page.id = QStringLiteral("p1");
        // Hides the location with id 2 on this page. That location has coordinates, so its missing
        // pin can be put down to this list alone.
        page.viewport = QJsonObject{{"hidden_pins", QJsonArray{2}}};
        state.pages = {page};
        state.aktivPageId = page.id;
        // The ring runs north-west, north-east, south-east, south-west. Its centroid is (47.4975,
        // 19.045) and its first edge is the northern one, with the midpoint (47.500, 19.045). The
        // grip checks are worked out from these two points.
        const QList<lj::Coord> area{{47.500, 19.040}, {47.500, 19.050}, {47.495, 19.050},
                                    {47.495, 19.040}};
        // The order of this list fixes the indexes used in the tests: leader lines come out as L
        // to A, L to M, LY to M, then route R2, and the first markers as M, L, LY, T. Adding or
        // moving an entry shifts those numbers.
        state.anns = {
            makeAnn("A", "area", "set", polygon(area)),
            makeAnn("short", "area", "set", polygon({{47.49, 19.0}, {47.49, 19.01}})),
            makeAnn("M", "marker", "unit_base", QJsonObject{{"point", lj::coord(47.490, 19.030)}}),
            makeAnn("L", "label", "set", QJsonObject{{"anchor", lj::coord(47.5, 19.045)}},
                    QJsonObject{{"title", "LOC 1 – MALOM – SET"}, {"address", "Malom u. 2."},
                                {"w3w", "alma.korte.szilva"}, {"gmaps", ""}},
                    {"A", "missing", "M"}),
            makeAnn("LY", "label", "unit_base", QJsonObject{{"anchor", lj::coord(47.491, 19.031)}},
                    QJsonObject{{"title", "LOC 1 – UNIT BASE"}, {"style", "warn"}}, {"M"}),
            makeAnn("R1", "route_line", "route", QJsonObject{{"points", lj::coords({{47.48, 19.02}})}}),
            makeAnn("R2", "route_line", "route",
                    QJsonObject{{"points", lj::coords({{47.485, 19.035}, {47.488, 19.045}, {47.489, 19.055}})},
                                {"dashed", true}}),
            makeAnn("O", "offarrow", "route", QJsonObject{{"point", lj::coord(47.497, 19.060)}, {"dir", 90}}),
            makeAnn("T", "label", "custom", QJsonObject{{"anchor", lj::coord(47.493, 19.060)}},
                    QJsonObject{{"title", "KAPU"}, {"style", "plain"}}),
        };
        // One location for each outcome: the first gets a pin, the second is held back by the
        // page's hidden list, and the third has no coordinates to put a pin at.
        Location shown, hidden, unlocated;
        shown.id = 1;
        shown.nev = QStringLiteral("Malom");
        shown.lat = 47.497;
        shown.lng = 19.043;
        hidden.id = 2;
        hidden.lat = 47.4;
        hidden.lng = 19.0;
        unlocated.id = 3;
        state.locs = {shown, hidden, unlocated};
    }
};

// Reduces a marker list to its roles so that the order can be compared in one line. The hit is
// dereferenced unchecked, so every marker passed in must carry one.
QList<Role> roles(const QList<MapMarker> &markers) {
    QList<Role> out;
    for (const MapMarker &m : markers) out << locmap_draw::hitOf(m.value)->role;
    return out;
}

// The lists are a snapshot: after each change to the state they have to be built again, since an
// earlier result does not follow the selection or the tool. The null view means that no laid-out
// map is at hand for sizes.
TEST(LocmapDrawLists, OrderSkipsHiddenPinsAndHandles) {
    Fixture f;
    LocmapDrawLists lists = locmap_draw::build(f.state, nullptr);
    // The two-corner area and the one-point route are not drawn.
    ASSERT_EQ(lists.polygons.size(), 1);
    EXPECT_EQ(locmap_draw::hitOf(lists.polygons[0].value)->id, QStringLiteral("A"));
    // Leader lines of L (to A and M; none for the missing id), of LY (to M), then the route.
    ASSERT_EQ(lists.polylines.size(), 4);
    EXPECT_EQ(locmap_draw::hitOf(lists.polylines[0].value)->role, Role::Leader);
    EXPECT_EQ(lists.polylines[0].points.last().lat, 47.4975);  // the area's centroid
    EXPECT_EQ(lists.polylines[1].points.last(), (LatLng{47.490, 19.030}));
    EXPECT_DOUBLE_EQ(lists.polylines[1].width, 3.5);
    EXPECT_FALSE(lists.polylines[0].interactive);
    const MapPolyline &route = lists.polylines[3];
    EXPECT_EQ(locmap_draw::hitOf(route.value)->id, QStringLiteral("R2"));
    EXPECT_EQ(route.dashPattern, (QList<double>{14, 9}));
    EXPECT_TRUE(route.fitDashes);
    EXPECT_DOUBLE_EQ(route.width, 5.0);
    EXPECT_DOUBLE_EQ(route.borderWidth, 0.0);
    // Markers: first pass (marker, labels, plain text), second pass (arrowhead, off-map arrow),
    // then the one visible pin.
    EXPECT_EQ(roles(lists.markers), (QList<Role>{Role::Marker, Role::Label, Role::Label,
                                                 Role::Text, Role::Arrowhead, Role::OffArrow,
                                                 Role::Pin}));
    EXPECT_EQ(locmap_draw::hitOf(lists.markers.last().value)->locationId, 1);
    EXPECT_EQ(lists.markers.last().alignment, MarkerAlignment::Below);
    EXPECT_EQ(lists.markers[1].alignment, MarkerAlignment::Above);
    EXPECT_EQ(lists.markers[1].size, QSizeF(230 + 26, 92));
    EXPECT_TRUE(lists.markers[1].upright);
    EXPECT_FALSE(lists.markers[0].upright);   // a marker turns with the map
    EXPECT_FALSE(lists.markers[5].upright);   // so does an off-map arrow

    // The selected area: fill 40 %, white outline, four corners, the move grip at the
    // centroid, the rotate grip at 1.55 × the way to the first edge's midpoint.
    f.state.selId = QStringLiteral("A");
    lists = locmap_draw::build(f.state, nullptr);
    EXPECT_NEAR(lists.polygons[0].fillColor.alphaF(), 0.40, 0.01);
    EXPECT_EQ(lists.polygons[0].borderColor, QColor(Qt::white));
    EXPECT_DOUBLE_EQ(lists.polygons[0].borderWidth, 4.0);
    // The handles of A take the first six places, ahead of the marker that stood at index 0 while
    // nothing was selected. The size is asserted first because the checks below index up to 5.
    ASSERT_GE(lists.markers.size(), 6);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(locmap_draw::hitOf(lists.markers[i].value)->role, Role::Corner);
        EXPECT_EQ(locmap_draw::hitOf(lists.markers[i].value)->corner, i);
        EXPECT_EQ(lists.markers[i].size, QSizeF(24, 24));
    }
    EXPECT_EQ(lists.markers[0].position, (LatLng{47.500, 19.040}));
    EXPECT_EQ(locmap_draw::hitOf(lists.markers[4].value)->role, Role::MoveGrip);
    EXPECT_NEAR(lists.markers[4].position.lat, 47.4975, 1e-12);
    EXPECT_NEAR(lists.markers[4].position.lng, 19.045, 1e-12);
    EXPECT_EQ(lists.markers[4].size, QSizeF(40, 40));  // no laid-out view
    EXPECT_EQ(locmap_draw::hitOf(lists.markers[5].value)->role, Role::RotateGrip);
    // The way from the centroid to the northern edge is 0.0025 degrees, so the grip lies 1.55 ×
    // 0.0025 = 0.003875 above the centroid, at 47.501375. That is outside the area, clear of its
    // edge.
    EXPECT_NEAR(lists.markers[5].position.lat, 47.4975 + 1.55 * (47.500 - 47.4975), 1e-12);
    EXPECT_NEAR(lists.markers[5].position.lng, 19.045, 1e-12);
    // Move mode hides every handle.
    f.state.moveMode = true;
    lists = locmap_draw::build(f.state, nullptr);
    // A is still selected here, so the zero is due to move mode and not to a lost selection.
    EXPECT_EQ(roles(lists.markers).count(Role::Corner) + roles(lists.markers).count(Role::MoveGrip) +
                  roles(lists.markers).count(Role::RotateGrip),
              0);
    // A selected route is wider with a white border.
    f.state.moveMode = false;
    f.state.selId = QStringLiteral("R2");
    lists = locmap_draw::build(f.state, nullptr);
    // R2 is the last polyline, so last() finds it. Its width goes from 5.0 to 7.5 and its border
    // from 0 to 2.5 when it is selected.
    EXPECT_DOUBLE_EQ(lists.polylines.last().width, 7.5);
    EXPECT_DOUBLE_EQ(lists.polylines.last().borderWidth, 2.5);

    // The route being drawn and the rubber band come last.
    f.state.selId.reset();
    f.state.tool = QStringLiteral("route");
    f.state.routePts = {LatLng{47.1, 19.1}, LatLng{47.2, 19.2}};
    lists = locmap_draw::build(f.state, nullptr);
    // Two route points give two dots, and they follow the pin that ended the list before.
    EXPECT_EQ(roles(lists.markers).mid(roles(lists.markers).size() - 2),
              (QList<Role>{Role::RouteDot, Role::RouteDot}));
}

TEST(LocmapDrawLists, SelectedLabelsAndTheirWidthGripAskForCursorsAndPinsCarryTheirNames) {
    Fixture f;
    mapview::MapView view;
    // Size, camera and visibility are set before the build, because this test also asks the view
    // for a marker's place on screen.
    view.resize(800, 600);
    view.moveTo({47.497, 19.045}, 15);
    view.show();
    // Returns the first marker of a role, or null if there is none. For labels that is L, which
    // stands before LY. The pointer leads into the given lists, so it is dead once they are
    // assigned anew and has to be looked up again.
    auto markerOf = [](const LocmapDrawLists &lists, Role role) -> const MapMarker * {
        for (const MapMarker &m : lists.markers)
            if (locmap_draw::hitOf(m.value)->role == role) return &m;
        return nullptr;
    };
    LocmapDrawLists lists = locmap_draw::build(f.state, &view);
    const MapMarker *label = markerOf(lists, Role::Label);
    ASSERT_NE(label, nullptr);
    // An unset cursor means that the marker asks for none. Being selected is what sets it, as the
    // second build shows.
    EXPECT_FALSE(label->cursor);
    EXPECT_EQ(markerOf(lists, Role::WidthGrip), nullptr);
    const MapMarker *pin = markerOf(lists, Role::Pin);
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(pin->toolTip, "Malom");  // no set name: the display name alone
    EXPECT_FALSE(pin->cursor);

    f.state.selId = QStringLiteral("L");
    // With a set name and a code name the tooltip changes its form: of "Udvar / Pince" the part
    // before the slash is kept, and the code name MALOM takes the place of the display name Malom,
    // giving "Udvar · MALOM".
    f.state.locs[0].set_nev = QStringLiteral("Udvar / Pince");
    f.state.locs[0].kodnev = QStringLiteral("MALOM");
    lists = locmap_draw::build(f.state, &view);
    label = markerOf(lists, Role::Label);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->cursor, Qt::SizeAllCursor);
    const MapMarker *grip = markerOf(lists, Role::WidthGrip);
    ASSERT_NE(grip, nullptr);
    EXPECT_EQ(grip->cursor, Qt::SizeHorCursor);
    EXPECT_EQ(markerOf(lists, Role::Pin)->toolTip, "Udvar · MALOM");

    // On the map: the pointer over the selected box shows the move cursor.
    view.setMarkers(lists.markers);
    // markerRect takes an index into the markers the view was given, so the position in the list
    // is needed here and not a pointer. The loop has no bound of its own and relies on L being in
    // the list. The id is compared too, as LY has the same role.
    int at = 0;
    while (locmap_draw::hitOf(lists.markers[at].value)->role != Role::Label ||
           locmap_draw::hitOf(lists.markers[at].value)->id != QStringLiteral("L"))
        ++at;
    const QPointF middle = view.markerRect(at).center();
    // A move with no button held, which is hovering and not a drag. sendEvent delivers it at once,
    // so the cursor can be read on the next line.
    QMouseEvent move(QEvent::MouseMove, middle, view.mapToGlobal(middle), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &move);
    EXPECT_EQ(view.cursor().shape(), Qt::SizeAllCursor);
}

TEST(LocmapDrawLists, LabelLinksAndColours) {
    // Set before any link is made, since the expected links start with this base.
    EnvGuard base{"KESTROVA_GOOGLE_MAPS_BASE", QStringLiteral("https://maps.example.org")};
    Fixture f;
    // No own link: the first linked annotation with one (the area A before the marker M).
    EXPECT_EQ(locmap_draw::labelMapLink(f.state, QJsonObject{{"gmaps", ""}}, {"missing", "A", "M"}),
              QStringLiteral("https://maps.example.org/maps/search/?api=1&query=47.497500%2C19.045000"));
    // R2 comes first among the links but is a route and yields no link, so the search goes on to
    // the marker M and uses its point with six decimals.
    EXPECT_EQ(locmap_draw::labelMapLink(f.state, QJsonObject{}, {"R2", "M"}),
              QStringLiteral("https://maps.example.org/maps/search/?api=1&query=47.490000%2C19.030000"));
    // An own link that is not empty is returned as it stands, and the linked area A is not
    // consulted.
    EXPECT_EQ(locmap_draw::labelMapLink(f.state, QJsonObject{{"gmaps", "https://x.test/a"}}, {"A"}),
              QStringLiteral("https://x.test/a"));
    // An own link of the older point form opens the map at its point.
    EXPECT_EQ(locmap_draw::labelMapLink(
                  f.state, QJsonObject{{"gmaps", "https://maps.example.org/?q=47.1,19.2"}}, {"A"}),
              QStringLiteral("https://maps.example.org/maps/search/?api=1&query=47.100000%2C19.200000"));
    // The result is empty, not a link to some default place, when no linked annotation yields one.
    EXPECT_TRUE(locmap_draw::labelMapLink(f.state, QJsonObject{}, {"R2"}).isEmpty());
    // A yellow title darkens, a red one does not.
    const QColor yellow = LocmapEditorState::color(QStringLiteral("unit_base"));
    const QColor red = LocmapEditorState::color(QStringLiteral("set"));
    EXPECT_GT(locmap_draw::relativeLuminance(yellow), 0.45);
    EXPECT_EQ(locmap_draw::titleColor(red), red);
    const QColor dark = locmap_draw::titleColor(yellow);
    // Red and green each fall to 65 % of their value. The tolerance of 0.01 leaves room for
    // rounding to 8 bits, where one step is about 0.004.
    EXPECT_NEAR(dark.redF(), yellow.redF() * 0.65, 0.01);
    EXPECT_NEAR(dark.greenF(), yellow.greenF() * 0.65, 0.01);
    // A warning label is drawn as an ordinary box label of its category.
    const LocmapDrawLists lists = locmap_draw::build(f.state, nullptr);
    // Index 2 is LY in both lists: its leader to M among the polylines and its box among the
    // markers. The width of 256 is the same as that of L, which has no style set.
    EXPECT_EQ(lists.polylines[2].color, yellow);
    EXPECT_EQ(lists.markers[2].size, QSizeF(256, 92));
}

TEST(LocmapMapButton, TapOnceHoldRepeatsAndStops) {
    int taps = 0, repeats = 0;
    LocmapMapButton button(QPainterPath(), Qt::black, QStringLiteral("Nagyítás"), [&] { ++taps; },
                           [&] { ++repeats; });
    // Shortens the hold so that the test does not wait for the normal delay. The repeat interval
    // is left as it is.
    button.setLongPressDelay(40);
    button.show();
    EXPECT_EQ(button.repeatTimer().interval(), 70);
    // Past the long press and a repeat after it, had either been left running.
    const auto pastAHold = [] {
        // The two waits run one after the other because repeating begins only once the long press
        // has elapsed. Waiting for the longer of the two could end before a stray first repeat.
        return spinPastTimers(40ms) && spinPastTimers(std::chrono::milliseconds(LocmapMapButton::kRepeatMs));
    };
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(taps, 1);
    ASSERT_TRUE(pastAHold());
    EXPECT_EQ(repeats, 0);

    QTest::mousePress(&button, Qt::LeftButton);
    // Three repeats, not one, show that the action goes on for as long as the button is held.
    ASSERT_TRUE(spinUntil([&] { return repeats >= 3; }));
    QTest::mouseRelease(&button, Qt::LeftButton);
    EXPECT_FALSE(button.isRepeating());
    // The count is read after the release since it may already be above three by then. What
    // matters is that it no longer grows.
    const int after = repeats;
    ASSERT_TRUE(pastAHold());
    EXPECT_EQ(repeats, after);
    EXPECT_EQ(taps, 1);  // a held press never taps

    // Hidden while held: the repeat stops.
    QTest::mousePress(&button, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return button.isRepeating(); }));
    // No release is sent and no events run before the check, so hiding has to stop the repeat by
    // itself and at once.
    button.hide();
    EXPECT_FALSE(button.isRepeating());

    // Without a repeat action a held press does nothing at all.
    int otherTaps = 0;
    LocmapMapButton plain(QPainterPath(), Qt::black, QString(), [&] { ++otherTaps; });
    plain.setLongPressDelay(40);
    plain.show();
    QTest::mousePress(&plain, Qt::LeftButton);
    ASSERT_TRUE(pastAHold());
    EXPECT_FALSE(plain.isRepeating());
    // The release comes after the long press has elapsed, so it no longer counts as a tap, even
    // though the hold had no action to run.
    QTest::mouseRelease(&plain, Qt::LeftButton);
    EXPECT_EQ(otherTaps, 0);
}

// A shown 1000 × 700 canvas over the full fixture page. The canvas keeps a pointer to f.state, so
// f is declared first and the canvas is dropped first. The theme and the language are shared by
// the whole process, which is why TearDown puts them back for the tests that follow.
class LocmapCanvasTest : public ::testing::Test {
protected:
    void SetUp() override {
        Kvo::apply(ThemeMode::Light);
        canvas = std::make_unique<LocmapCanvasView>(&f.state);
        canvas->map()->setTileUrlTemplate(QString());
        canvas->resize(1000, 700);
        canvas->show();
        canvas->map()->moveTo(LatLng{47.4955, 19.045}, 15.2);
        // Lets the events of showing and moving run, so that a test starts from a settled layout.
        spin(20ms);
    }
    void TearDown() override {
        canvas.reset();
        Kvo::apply(ThemeMode::Light);
        kestrova::appLang().set(QStringLiteral("en"));
    }
    Fixture f;
    std::unique_ptr<LocmapCanvasView> canvas;
};

TEST_F(LocmapCanvasTest, ZoomAndRotationRebuildAPanDoesNot) {
    // Setting up has its own rebuilds, so the test compares against this count and not against
    // zero.
    const int before = canvas->rebuildCount();
    canvas->map()->setCenter(LatLng{47.49, 19.04});
    EXPECT_EQ(canvas->rebuildCount(), before);
    canvas->map()->setZoom(16);
    EXPECT_EQ(canvas->rebuildCount(), before + 1);
    EXPECT_DOUBLE_EQ(f.state.mapZoom, 16);
    canvas->rotateMap(15);
    EXPECT_EQ(canvas->rebuildCount(), before + 2);
    EXPECT_DOUBLE_EQ(f.state.mapRot, 15);
    // The north button turns the map back.
    QTest::mouseClick(canvas->northButton(), Qt::LeftButton);
    EXPECT_DOUBLE_EQ(canvas->map()->rotation(), 0);
    // A zoom button tap adds one.
    QTest::mouseClick(canvas->zoomInButton(), Qt::LeftButton);
    // The zoom was set to 16 above, and turning the map back left it alone, so one tap gives 17.
    EXPECT_DOUBLE_EQ(canvas->map()->zoom(), 17);
}

TEST_F(LocmapCanvasTest, PointerLayersTakeEveryPointer) {
    f.state.targetLoc = 1;
    f.state.targetCat = QStringLiteral("set");
    // The state's fields are plain values: the canvas takes up a new target, selection or mode
    // when notify is called, not when the field is written.
    f.state.notify();
    ASSERT_TRUE(canvas->drawLayer()->isVisible());
    EXPECT_TRUE(canvas->banner()->isVisible());
    // The control column lies under the layer.
    const QPoint zoomAt = canvas->zoomInButton()->mapTo(canvas.get(), QPoint(17, 17));
    // childAt returns the topmost child at a point, so getting the layer at the zoom button's
    // place proves that the button cannot be pressed while drawing.
    EXPECT_EQ(canvas->childAt(zoomAt), canvas->drawLayer());
    const MapCamera before = canvas->map()->camera();
    QWidget *target = canvas->childAt(QPoint(400, 300));
    ASSERT_EQ(target, canvas->drawLayer());
    QTest::mousePress(target, Qt::LeftButton, {}, QPoint(400, 300));
    QTest::mouseMove(target, QPoint(480, 360));
    // Built by hand so that it surely carries the held left button: no button changes with this
    // event, but the left one is down, which makes it part of the drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(520, 400), target->mapToGlobal(QPointF(520, 400)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    EXPECT_EQ(canvas->map()->camera().center, before.center);
    EXPECT_EQ(canvas->map()->camera().zoom, before.zoom);
    // The rubber band follows the pointer in the target's colour.
    ASSERT_TRUE(f.state.dragStart && f.state.dragEnd);
    EXPECT_EQ(locmap_draw::hitOf(canvas->map()->polygons().last().value)->role, Role::RubberBand);
    EXPECT_EQ(canvas->map()->polygons().last().borderColor, LocmapEditorState::color(QStringLiteral("set")));
    QTest::mouseRelease(target, Qt::LeftButton, {}, QPoint(520, 400));
    EXPECT_FALSE(f.state.dragStart);

    // The move layer: present for a selected annotation in move mode.
    f.state.targetLoc.reset();
    f.state.targetCat.reset();
    f.state.selId = QStringLiteral("A");
    f.state.notify();
    EXPECT_TRUE(canvas->areaToolbar()->isVisible());
    EXPECT_FALSE(canvas->moveLayer()->isVisible());
    f.state.moveMode = true;
    f.state.notify();
    ASSERT_TRUE(canvas->moveLayer()->isVisible());
    QList<std::pair<double, double>> moves;
    // Replaces the real action with a recorder, so the drag is measured without the area being
    // changed.
    canvas->actions().translateSelected = [&](double a, double b) { moves.append({a, b}); };
    QWidget *layer = canvas->childAt(QPoint(300, 300));
    ASSERT_EQ(layer, canvas->moveLayer());
    QTest::mousePress(layer, Qt::LeftButton, {}, QPoint(300, 300));
    QMouseEvent drag(QEvent::MouseMove, QPointF(340, 300), layer->mapToGlobal(QPointF(340, 300)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(layer, &drag);
    QTest::mouseRelease(layer, Qt::LeftButton, {}, QPoint(340, 300));
    ASSERT_EQ(moves.size(), 1);
    // The drag goes 40 pixels to the right on an unrotated map, so the latitude shift is zero and
    // the longitude shift is positive. The single entry shows that the release at the same point
    // adds no second shift.
    EXPECT_NEAR(moves[0].first, 0.0, 1e-9);
    EXPECT_GT(moves[0].second, 0.0);
    EXPECT_EQ(canvas->map()->camera().center, before.center);
}

TEST_F(LocmapCanvasTest, PicturesOfAFullPage) {
    for (const bool dark : {false, true}) {
        for (const double rotation : {0.0, 40.0}) {
            Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
            f.state.selId = QStringLiteral("A");
            // The same canvas serves all four pictures, so the rotation is set in each round, back
            // to 0 as well when the dark theme begins.
            canvas->map()->setRotation(rotation);
            f.state.notify();
            spin(30ms);
            const QString name = QStringLiteral("locmap_canvas_%1_%2")
                                     .arg(dark ? "dark" : "light")
                                     .arg(rotation == 0 ? "north" : "rot40");
            const QImage img(testing_support::savePng(canvas.get(), name));
            ASSERT_FALSE(img.isNull());
            // A pixel of the area's fill, between its centroid grip and its lower edge.
            const QPointF inArea = canvas->map()->screenPoint(LatLng{47.4955, 19.0425});
            const QColor fill(img.pixel(inArea.toPoint()));
            EXPECT_GT(fill.red(), fill.green() + 30) << name.toStdString();
            // Along the dashed route's second leg: dashes in the route colour with gaps between.
            const QPointF b = canvas->map()->screenPoint(LatLng{47.488, 19.045});
            const QPointF c = canvas->map()->screenPoint(LatLng{47.489, 19.055});
            const double length = std::hypot(c.x() - b.x(), c.y() - b.y());
            int onDash = 0, inGap = 0;
            // Walks the leg in steps of one pixel, leaving out 10 at the bend and 20 at the
            // route's end, where other shapes could be taken for a dash or a gap.
            for (double t = 10; t < length - 20; t += 1) {
                const QPoint at = (b + (c - b) * (t / length)).toPoint();
                // Samples outside the picture are passed over, as a rotated map may put part of
                // the leg beyond the edge.
                if (!img.rect().contains(at)) continue;
                // The route colour has blue 225 and red 41, a difference of 184, so a dash clears
                // the limit of 60 easily. Whatever does not clear it counts as a gap, blended dash
                // ends included.
                const QColor px(img.pixel(at));
                (px.blue() > px.red() + 60 ? onDash : inGap)++;
            }
            // Both counts are needed: a solid line would leave the gaps near zero, and a line that
            // was not drawn would leave no dashes.
            EXPECT_GT(onDash, 20) << name.toStdString();
            EXPECT_GT(inGap, 10) << name.toStdString();
        }
    }
}

// The overlays in both languages and themes at three widths: the area toolbar of a selected
// area and the drawing banner.
TEST_F(LocmapCanvasTest, PicturesOfTheOverlaysAtThreeWidths) {
    for (const bool dark : {false, true})
        for (const char *lang : {"hu", "en"}) {
            Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
            kestrova::appLang().set(QString::fromLatin1(lang));
            for (const int width : {700, 1000, 1600}) {
                // A fresh state for each of the twelve rounds, so no selection or target is
                // carried over. It is declared before the view, which points into it and must be
                // destroyed first.
                Fixture g;
                LocmapCanvasView view(&g.state);
                view.map()->setTileUrlTemplate(QString());
                view.resize(width, 620);
                view.show();
                view.map()->moveTo(LatLng{47.4955, 19.045}, 15.2);
                g.state.selId = QStringLiteral("A");
                g.state.notify();
                spin(20ms);
                // Names the round, such as 700_hu_light, so that no picture overwrites another.
                const QString suffix = QStringLiteral("%1_%2_%3").arg(width).arg(QString::fromLatin1(lang)).arg(dark ? "dark" : "light");
                testing_support::savePng(&view, QStringLiteral("locmap_canvas_toolbar_") + suffix);
                EXPECT_TRUE(view.areaToolbar()->isVisible());
                // The whole toolbar has to lie within the view. The narrowest width, 700, is the
                // hardest case, as the texts differ in length between the languages.
                EXPECT_TRUE(view.rect().contains(view.areaToolbar()->geometry()));
                g.state.selId.reset();
                g.state.targetLoc = 1;
                g.state.targetCat = QStringLiteral("unit_base");
                g.state.notify();
                // The banner may get its final place only after some events have run. The result
                // of the wait is not used, so the picture is still saved when the banner never
                // fits, and the check after it reports the failure.
                spinUntil([&] { return view.rect().contains(view.banner()->geometry()); });
                testing_support::savePng(&view, QStringLiteral("locmap_canvas_banner_") + suffix);
                EXPECT_TRUE(view.rect().contains(view.banner()->geometry()));
            }
        }
}

}  // namespace
