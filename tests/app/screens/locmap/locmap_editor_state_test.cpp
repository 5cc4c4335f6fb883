// The locmap editor's state against the local backend: where the camera goes on a page, the
// debounced geometry and notes saves with the autosave and the close, a change made while an
// annotation's id is still temporary, the loading of the named locations, the day-location
// dialog, and the small helpers (annexes by category, colours, map links).
#include <QApplication>
#include <QDialog>
#include <QJsonArray>
#include <QListWidget>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include "app/services/locmap/locmap_fixture.h"
#include "models/locmap_json.h"
#include "platform/mapview/map_view.h"
#include "screens/locmap/locmap_editor_state.h"
#include "services/frame/autosave.h"
#include "services/frame/run_reported.h"
#include "support/env_guard.h"
#include "support/event_markers.h"
#include "theme/kvo_ink.h"

using namespace locmap_test;
using testing_support::spin;
using testing_support::spinPastTimers;
using testing_support::spinUntil;
using AnnPtr = LocmapEditorState::AnnPtr;
using mapview::MapView;
namespace lj = locmap_json;

namespace {

const QString kPatchAnn = QStringLiteral("PATCH /rest/v1/locmap_annotations");
const QString kPatchPage = QStringLiteral("PATCH /rest/v1/locmap_pages");

class EditorStateTest : public LocmapTest {
protected:
    void SetUp() override {
        LocmapTest::SetUp();
        map = std::make_unique<MapView>();
        map->resize(1000, 700);
        map->moveTo(LatLng{10.0, 10.0}, 3.0);
    }
    void TearDown() override {
        state.reset();
        map.reset();
        LocmapTest::TearDown();
    }

    // An editor on a fresh document of the project, its map view attached; not loaded yet.
    LocmapEditorState &open(const QString &docId) {
        LocmapDoc d;
        d.id = docId;
        state = std::make_unique<LocmapEditorState>(d, [] {}, *client, &autosave);
        state->setMapView(map.get());
        return *state;
    }
    QString newDoc() { return runTask(service->createDoc(QStringLiteral("Nap"), 1)); }
    QString firstPage(const QString &doc) { return runTask(service->fetchPages(doc)).first().id; }
    static QJsonObject geometryOf(const QString &id) {
        return dbRow(QStringLiteral("locmap_annotations"), id)["geometry"].toObject();
    }
    // A stored annotation of the page, as the editor holds it.
    AnnPtr stored(const QString &page, const QJsonObject &geometry,
                  const QString &kind = QStringLiteral("area")) {
        const QString id = runTask(service->addAnnotation(page, QStringLiteral("set"), geometry, kind));
        LocmapAnnotation a;
        a.id = id;
        a.kind = kind;
        a.category = QStringLiteral("set");
        a.geometry = geometry;
        return LocmapEditorState::Ann::from(a);
    }

    Autosave autosave;
    std::unique_ptr<MapView> map;
    std::unique_ptr<LocmapEditorState> state;
};

LocmapPage mapPage(const QJsonObject &viewport = {}, const QString &type = QStringLiteral("map")) {
    LocmapPage p;
    p.id = QStringLiteral("page-1");
    p.pageType = type;
    p.viewport = viewport;
    return p;
}

AnnPtr ann(const QJsonObject &geometry, const QString &id = QStringLiteral("a")) {
    LocmapAnnotation a;
    a.id = id;
    a.geometry = geometry;
    return LocmapEditorState::Ann::from(a);
}

// Where each case puts the camera of a 1000 × 700 view.
TEST_F(EditorStateTest, CameraOnAPage) {
    LocmapEditorState &s = open(QStringLiteral("doc"));
    const QRectF inner(260, 130, 1000 - 260 - 90, 700 - 130 - 90);
    struct Case {
        const char *name;
        LocmapPage page;
        QList<AnnPtr> anns;
        double rotation;
    };
    const QJsonObject fixed = lj::withFixedView({}, 47.25, 19.5, 15.5);
    const QList<Case> cases{
        {"fixed view", mapPage(fixed), {ann(square(47.5, 19.0, 0.01))}, 0},
        {"area and marker", mapPage(), {ann(square(47.5, 19.0, 0.01)), ann(point(47.48, 19.03))}, 0},
        {"single point", mapPage(), {ann(point(47.4, 19.2))}, 0},
        {"coinciding points", mapPage(),
         {ann(point(47.4, 19.2)), ann(QJsonObject{{"anchor", lj::coord(47.4000001, 19.2000002)}})}, 0},
        {"rotated 30°", mapPage(), {ann(square(47.5, 19.0, 0.01)), ann(point(47.48, 19.03))}, 30},
        {"notes page", mapPage(fixed, QStringLiteral("notes")), {ann(point(47.4, 19.2))}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        map->setRotation(c.rotation);
        map->moveTo(LatLng{10.0, 10.0}, 3.0);
        s.pages = {c.page};
        s.aktivPageId = c.page.id;
        s.anns = c.anns;
        s.kameraIgazitas();
        const QString name = QString::fromUtf8(c.name);
        if (name == "fixed view") {
            EXPECT_NEAR(map->center().lat, 47.25, 1e-9);
            EXPECT_NEAR(map->center().lng, 19.5, 1e-9);
            EXPECT_DOUBLE_EQ(map->zoom(), 15.5);
        } else if (name == "single point" || name == "coinciding points") {
            EXPECT_NEAR(map->center().lat, 47.4, 1e-9);
            EXPECT_NEAR(map->center().lng, 19.2, 1e-9);
            EXPECT_DOUBLE_EQ(map->zoom(), 16.0);
        } else if (name == "notes page") {
            EXPECT_DOUBLE_EQ(map->zoom(), 3.0);
            EXPECT_NEAR(map->center().lat, 10.0, 1e-9);
        } else {
            // Every point inside the insets, and the box touching them on its binding side.
            QList<LatLng> pts;
            for (const lj::Coord &k : lj::readCoords(square(47.5, 19.0, 0.01)["polygon"]))
                pts << LatLng{k.lat, k.lng};
            pts << LatLng{47.48, 19.03};
            double minGap = 1e9;
            for (const LatLng &p : pts) {
                const QPointF sp = map->screenPoint(p);
                EXPECT_TRUE(inner.adjusted(-1, -1, 1, 1).contains(sp)) << sp.x() << "," << sp.y();
                minGap = std::min({minGap, sp.x() - inner.left(), inner.right() - sp.x(),
                                   sp.y() - inner.top(), inner.bottom() - sp.y()});
            }
            if (c.rotation == 0) {
                EXPECT_LT(minGap, 1.0);
                EXPECT_LE(map->zoom(), 18.0);
                EXPECT_NE(map->zoom(), std::floor(map->zoom()));  // not rounded
            }
            EXPECT_DOUBLE_EQ(map->rotation(), c.rotation);
        }
    }

    // No annotation: the located locations of the day; with neither the camera stays.
    map->setRotation(0);
    map->moveTo(LatLng{10.0, 10.0}, 3.0);
    s.pages = {mapPage()};
    s.anns.clear();
    Location located;
    located.id = 5;
    located.lat = 46.0;
    located.lng = 18.0;
    Location unlocated;
    unlocated.id = 6;
    s.locs = {unlocated};
    s.kameraIgazitas();
    EXPECT_DOUBLE_EQ(map->zoom(), 3.0);
    s.locs = {unlocated, located};
    s.kameraIgazitas();
    EXPECT_NEAR(map->center().lat, 46.0, 1e-9);
    EXPECT_DOUBLE_EQ(map->zoom(), 16.0);
    // A pin placed in the editor wins over the stored coordinates.
    s.pinPos.insert(5, LatLng{45.5, 17.5});
    s.kameraIgazitas();
    EXPECT_NEAR(map->center().lat, 45.5, 1e-9);
}

// A drag of twenty moves sends one geometry save after the last move, carrying the last
// geometry; two annotations changed together send one save each.
TEST_F(EditorStateTest, GeometryIsSavedOnceAfterTheLastChange) {
    const QString doc = newDoc();
    const QString page = firstPage(doc);
    LocmapEditorState &s = open(doc);
    const AnnPtr a = stored(page, square(47.5, 19.0));
    const AnnPtr b = stored(page, point(47.6, 19.1), QStringLiteral("marker"));
    RequestLog log(*client);
    // 20 moves, each when most of the pause the last one started has passed: together much
    // longer than one pause, so only a pause that starts again with each move sends one save.
    // No event runs while the time passes, so a pause cannot end between two moves however slow
    // the machine is; that each move starts the pause again shows in the time left right after it.
    for (int i = 1; i <= 20; ++i) {
        a->geometry = square(47.5 + i * 0.0001, 19.0);
        s.scheduleGeomSave(a);
        ASSERT_TRUE(s.geomTimers.contains(a->id));
        const QTimer *pause = s.geomTimers.value(a->id).timer;
        ASSERT_TRUE(pause->isActive());
        ASSERT_GT(pause->remainingTime(), LocmapEditorState::kGeomSaveMs / 2);
        QThread::msleep(LocmapEditorState::kGeomSaveMs * 2 / 3);
        ASSERT_LT(pause->remainingTime(), LocmapEditorState::kGeomSaveMs / 2);
    }
    ASSERT_EQ(log.count(kPatchAnn), 0);
    b->geometry = point(47.7, 19.2);
    s.scheduleGeomSave(b);
    ASSERT_TRUE(spinUntil([&] { return log.count(kPatchAnn) == 2; }));
    EXPECT_EQ(geometryOf(a->id), square(47.5 + 20 * 0.0001, 19.0));
    EXPECT_EQ(geometryOf(b->id), point(47.7, 19.2));
    EXPECT_TRUE(s.geomTimers.isEmpty());
    // Nothing more follows: a flush finds nothing pending.
    s.flushGeom();
    runTask(service->fetchPages(doc));  // a marker request after the non-event
    EXPECT_EQ(log.count(kPatchAnn), 2);
}

// Closing the editor before the timer fires sends the save at once; the autosave's flush sends
// pending geometry and notes at once, and the timers send nothing after it.
TEST_F(EditorStateTest, CloseAndAutosaveFlushPendingSaves) {
    const QString doc = newDoc();
    const QString page = firstPage(doc);
    LocmapEditorState &s = open(doc);
    s.initState();
    ASSERT_TRUE(spinUntil([&] { return !s.pages.isEmpty(); }));
    EXPECT_EQ(autosave.count(), 1);
    const AnnPtr a = stored(page, square(47.5, 19.0));
    RequestLog log(*client);

    a->geometry = square(40, 20);
    s.scheduleGeomSave(a);
    s.scheduleNotes(page, QStringLiteral("  első \n\n második"));
    runTask(autosave.flushAll());
    EXPECT_TRUE(s.geomTimers.isEmpty());
    EXPECT_FALSE(s.notesSave);
    ASSERT_TRUE(spinUntil([&] { return log.count(kPatchAnn) == 1 && log.count(kPatchPage) == 1; }));
    EXPECT_EQ(geometryOf(a->id), square(40, 20));
    // Past both pauses, had a timer been left running, and a request after what it would send.
    ASSERT_TRUE(spinPastTimers(std::chrono::milliseconds(LocmapEditorState::kNotesSaveMs)));
    runTask(service->fetchPages(doc));
    EXPECT_EQ(log.count(kPatchAnn), 1);
    EXPECT_EQ(log.count(kPatchPage), 1);

    a->geometry = square(41, 21);
    s.scheduleGeomSave(a);
    s.dispose();
    EXPECT_EQ(autosave.count(), 0);
    ASSERT_TRUE(spinUntil([&] { return log.count(kPatchAnn) == 2; }));
    EXPECT_EQ(geometryOf(a->id), square(41, 21));
    state.reset();  // the editor gone: nothing else is sent
    ASSERT_TRUE(spinPastTimers(std::chrono::milliseconds(LocmapEditorState::kGeomSaveMs)));
    runTask(service->fetchPages(doc));
    EXPECT_EQ(log.count(kPatchAnn), 2);
}

// A change made while the annotation's id is still temporary is stored once, with the latest
// geometry, after the stored id is in; before that nothing is sent for it.
TEST_F(EditorStateTest, AChangeWhileTemporaryIsStoredOnceTheIdArrives) {
    const QString doc = newDoc();
    const QString page = firstPage(doc);
    LocmapEditorState &s = open(doc);
    RequestLog log(*client);
    const AnnPtr a = ann(square(47.5, 19.0), s.nextTmpId(QLatin1Char('t')));
    EXPECT_EQ(a->id, QStringLiteral("tmp-t1"));
    s.anns << a;
    const QJsonObject sent = a->geometry;
    // Its insert is on its way with the geometry it had; the user drags it meanwhile.
    a->geometry = square(47.6, 19.1);
    s.scheduleGeomSave(a);
    a->geometry = square(47.7, 19.2);
    s.scheduleGeomSave(a);
    s.flushGeom();
    EXPECT_TRUE(s.geomTimers.isEmpty());
    const QString id = runTask(service->addAnnotation(page, QStringLiteral("set"), sent,
                                                      QStringLiteral("area")));
    EXPECT_EQ(log.count(kPatchAnn), 0);
    a->id = id;
    s.annStored(a);
    ASSERT_TRUE(spinUntil([&] { return log.count(kPatchAnn) == 1; }));
    EXPECT_EQ(geometryOf(id), square(47.7, 19.2));
    ASSERT_TRUE(spinPastTimers(std::chrono::milliseconds(LocmapEditorState::kGeomSaveMs)));
    runTask(service->fetchPages(doc));
    EXPECT_EQ(log.count(kPatchAnn), 1);
}

// Typing a burst of notes sends one store with the final lines, keeping the page's other keys;
// a failed store keeps the lines in memory as they were.
TEST_F(EditorStateTest, NotesAreSavedOnceAfterTheLastKeystroke) {
    const QString doc = newDoc();
    const QString page =
        runTask(service->addPage(doc, QStringLiteral("notes"), QStringLiteral("NOTES")));
    runTask(service->updateViewportRaw(page, QJsonObject{{"notes", QJsonArray{"régi"}}, {"own", 1}}));
    LocmapEditorState &s = open(doc);
    s.pages = runTask(service->fetchPages(doc));
    RequestLog log(*client);
    const QString text = QStringLiteral("  a \n\nb");
    // Each keystroke once a good part of the pause the last one started has passed, with no
    // event run meanwhile (so no pause can end between two keys): only a pause that starts
    // again with each keystroke sends one store.
    for (int i = 1; i <= text.size(); ++i) {
        s.scheduleNotes(page, text.left(i));
        ASSERT_TRUE(s.notesTimer && s.notesTimer->isActive());
        ASSERT_GT(s.notesTimer->remainingTime(), LocmapEditorState::kNotesSaveMs * 3 / 4);
        if (i < text.size()) QThread::msleep(LocmapEditorState::kNotesSaveMs / 3);
    }
    ASSERT_EQ(log.count(kPatchPage), 0);
    ASSERT_TRUE(spinUntil([&] { return log.count(kPatchPage) == 1; }));
    const QJsonObject viewport = dbRow(QStringLiteral("locmap_pages"), page)["viewport"].toObject();
    EXPECT_EQ(viewport["notes"].toArray(), (QJsonArray{"a", "b"}));
    EXPECT_EQ(viewport["own"].toInt(), 1);
    ASSERT_TRUE(spinUntil([&] { return lj::notes(s.pages.first().viewport) == QStringList{"a", "b"}; }));

    // An empty field stores an empty list; a refused store leaves memory as it was.
    s.scheduleNotes(page, QStringLiteral("  \n "));
    s.flushNotes();
    ASSERT_TRUE(spinUntil([&] { return log.count(kPatchPage) == 2; }));
    EXPECT_EQ(dbRow(QStringLiteral("locmap_pages"), page)["viewport"].toObject()["notes"].toArray(),
              QJsonArray{});
    lb().sql(QStringLiteral("create function public.kv_refuse_page() returns trigger language "
                            "plpgsql as $$ begin raise exception 'refused'; end $$"));
    lb().sql(QStringLiteral("create trigger kv_refuse_page before update on public.locmap_pages "
                            "for each row execute function public.kv_refuse_page()"));
    s.scheduleNotes(page, QStringLiteral("c"));
    s.flushNotes();
    ASSERT_TRUE(spinUntil([&] { return log.count(kPatchPage) == 3; }));
    spin(std::chrono::milliseconds(50));
    lb().sql(QStringLiteral("drop trigger kv_refuse_page on public.locmap_pages"));
    lb().sql(QStringLiteral("drop function public.kv_refuse_page()"));
    EXPECT_EQ(lj::notes(s.pages.first().viewport), QStringList{});
}

// Loading names the labels' locations once each, and a location added for the day while the
// load ran stays.
TEST_F(EditorStateTest, LoadingMergesTheNamedLocations) {
    const qint64 named = makeLocation(QStringLiteral("Malom"));
    const qint64 added = makeLocation(QStringLiteral("Rét"));
    const QString doc = newDoc();
    const QString page = firstPage(doc);
    for (int i = 0; i < 2; ++i) {
        runTask(service->addAnnotation(page, QStringLiteral("set"),
                                       QJsonObject{{"anchor", lj::coord(47.5, 19.0)}},
                                       QStringLiteral("label"),
                                       QJsonObject{{"location_id", double(named)}, {"title", "LOC 1"}},
                                       named));
    }
    LocmapEditorState &s = open(doc);
    RequestLog log(*client);
    s.initState();
    Location day;
    day.id = added;
    day.nev = QStringLiteral("Rét");
    s.locs << day;  // added while the load is on its way
    ASSERT_TRUE(spinUntil([&] { return s.locById(named).has_value(); }));
    EXPECT_TRUE(s.locById(added).has_value());
    EXPECT_EQ(s.locs.size(), 2);
    EXPECT_EQ(s.anns.size(), 2);
    EXPECT_EQ(s.aktivPageId, page);
    EXPECT_EQ(log.count(QStringLiteral("GET /rest/v1/locations")), 1);
}

// The day-location dialog offers the project's locations not in play yet; the chosen one joins
// and the camera goes to it when it has coordinates.
TEST_F(EditorStateTest, AddDayLocationOffersOnlyNewOnes) {
    const qint64 inPlay = makeLocation(QStringLiteral("Már bent"));
    const qint64 offeredA = makeLocation(QStringLiteral("Kert"));
    const qint64 offeredB = makeLocation(QStringLiteral("Pince"));
    sqlValue(QStringLiteral("update public.locations set lat = 47.1, lng = 19.3, kodnev = 'K-1' "
                            "where id = $1"),
             {offeredB});
    LocmapEditorState &s = open(newDoc());
    QWidget parent;
    parent.resize(900, 700);
    parent.show();
    s.setDialogParent(&parent);
    Location have;
    have.id = inPlay;
    s.locs << have;

    runReported(s.addDayLoc());
    QDialog *dialog = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        dialog = parent.findChild<QDialog *>(QStringLiteral("locmapDayLocationDialog"));
        return dialog && dialog->isVisible();
    }));
    auto *list = dialog->findChild<QListWidget *>(QStringLiteral("choices"));
    ASSERT_TRUE(list);
    QStringList titles;
    int pince = -1;
    for (int i = 0; i < list->count(); ++i) {
        titles << list->item(i)->data(Qt::AccessibleTextRole).toString();
        if (titles.last() == QStringLiteral("K-1")) pince = i;
    }
    EXPECT_FALSE(titles.contains(QStringLiteral("Már bent")));
    EXPECT_TRUE(titles.contains(QStringLiteral("Kert")));
    ASSERT_GE(pince, 0);  // the code name before the name
    emit list->itemClicked(list->item(pince));
    ASSERT_TRUE(spinUntil([&] { return s.locById(offeredB).has_value(); }));
    EXPECT_FALSE(s.locById(offeredA).has_value());
    EXPECT_NEAR(map->center().lat, 47.1, 1e-9);
    EXPECT_DOUBLE_EQ(map->zoom(), 16.0);

    // The candidates alone, as a table.
    Location x, y, z;
    x.id = 1;
    y.id = 2;
    z.id = 3;
    const QList<Location> offered = LocmapEditorState::dayLocCandidates({x, y, z}, {y});
    ASSERT_EQ(offered.size(), 2);
    EXPECT_EQ(offered[0].id, 1);
    EXPECT_EQ(offered[1].id, 3);
}

TEST(LocmapEditorHelpers, AnnexByCategoryColoursAndMapLinks) {
    EnvGuard base{"KESTROVA_GOOGLE_MAPS_BASE", QStringLiteral("https://maps.example.org")};
    LocmapDoc d;
    backend::BackendClient client(QStringLiteral("http://127.0.0.1:9"), QStringLiteral("k"));
    Autosave autosave;
    LocmapEditorState s(d, [] {}, client, &autosave);
    Location loc;
    loc.id = 7;
    auto annex = [](qint64 id, const QString &tipus) {
        LocationAnnex a;
        a.id = id;
        a.locationId = 7;
        a.tipus = tipus;
        return a;
    };
    s.annexek = AnnexesByLocation({annex(1, AnnexTipus::catering), annex(2, AnnexTipus::parking),
                                   annex(3, AnnexTipus::unitBase), annex(4, AnnexTipus::unitBase),
                                   annex(5, AnnexTipus::techBase)});
    const QList<QPair<QString, std::optional<qint64>>> annexCases{
        {"unit_base", 3}, {"tech_base", 5}, {"crew_parking", 2}, {"set", std::nullopt},
        {"entrance", std::nullopt}, {"parking", std::nullopt}, {"catering", std::nullopt}};
    for (const auto &[category, expected] : annexCases) {
        SCOPED_TRACE(category.toStdString());
        const std::optional<LocationAnnex> found = s.annexOf(loc, category);
        EXPECT_EQ(found ? std::optional<qint64>(found->id) : std::nullopt, expected);
    }

    const QList<QPair<std::optional<QString>, QRgb>> colours{
        {QStringLiteral("set"), 0xFFE0142F},      {QStringLiteral("lock_point"), 0xFFE0142F},
        {QStringLiteral("genny"), 0xFFFFC000},    {QStringLiteral("crew_parking"), 0xFFFFC000},
        {QStringLiteral("entrance"), 0xFF1FA84F}, {QStringLiteral("route"), 0xFF29A9E1},
        {QStringLiteral("custom"), 0xFF666666},   {QStringLiteral("zigzag"), 0xFF666666},
        {std::nullopt, 0xFF666666}};
    for (const bool dark : {false, true}) {
        KvoInk::setDark(dark);
        for (const auto &[category, rgb] : colours)
            EXPECT_EQ(LocmapEditorState::color(category).rgba(), rgb) << category.value_or("none").toStdString();
    }
    KvoInk::setDark(false);

    EXPECT_EQ(LocmapEditorState::gmapsOf(point(47.1234567, 19.0)),
              QStringLiteral("https://maps.example.org/maps/search/?api=1&query=47.123457%2C19.000000"));
    EXPECT_EQ(LocmapEditorState::gmapsOf(QJsonObject{
                  {"polygon", QJsonArray{lj::coord(47.1, 19.0), lj::coord(47.1, 19.2),
                                         lj::coord(47.3, 19.2), lj::coord(47.3, 19.0)}}}),
              QStringLiteral("https://maps.example.org/maps/search/?api=1&query=47.200000%2C19.100000"));
    EXPECT_FALSE(LocmapEditorState::gmapsOf(QJsonObject{
        {"points", QJsonArray{lj::coord(1, 2), lj::coord(3, 4)}}, {"dashed", true}}));
    EXPECT_FALSE(LocmapEditorState::gmapsOf(QJsonObject{{"anchor", lj::coord(1, 2)}}));

    // Sets offered by the chooser: trimmed, blank ones left out.
    Location sets;
    sets.set_nevek = {QStringLiteral("  A  "), QStringLiteral(" "), QStringLiteral("B")};
    EXPECT_EQ(LocmapEditorState::setNames(sets), (QStringList{"A", "B"}));
    EXPECT_EQ(LocmapEditorState::catChips().size(), 7);
    EXPECT_EQ(LocmapEditorState::catChips()[2].label, QStringLiteral("PARKING"));
}

}  // namespace
