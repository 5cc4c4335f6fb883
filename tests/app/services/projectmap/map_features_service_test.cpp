// The project map's service against the local backend: the two cached reads (scope, order, keys,
// the offline answer, rows left out), the writes and what each sends, the annex state's merge,
// and the row security between teams.
#include <QFile>
#include <QJsonArray>

#include <gtest/gtest.h>

#include "platform/backend/backend_error.h"
#include "projectmap_fixture.h"
#include "support/test_files.h"

using namespace projectmap_test;

namespace {

// Keeps the order of the rows, so comparing the result checks the sorting as well as which rows
// came back.
template <typename T>
QList<qint64> ids(const QList<T> &list) {
    QList<qint64> out;
    for (const T &x : list) out << x.id;
    return out;
}

class MapFeaturesServiceTest : public ProjectMapTest {};

// The rows are created in an order that differs from the expected one, so neither insertion order
// nor its plain reverse can pass.
TEST_F(MapFeaturesServiceTest, ReadsOrderByOrderNumberThenNewestAndKeepTheirScope) {
    const qint64 unnumberedOld = layer("régi", {});
    const qint64 low = layer("alacsony", 1);
    const qint64 lowNewer = layer("alacsony újabb", 1);
    const qint64 high = layer("magas", 5);
    const qint64 unnumberedNew = layer("új", {});
    const qint64 own = layer("saját, projekt nélkül", {}, true);
    const QString otherProject = LocalBackend::shared().createProject(team, "Ősz");
    // Written by SQL because the service only adds to the current project. The same team owns this
    // second project, so its layer must be kept out by the query's scope and not by row security.
    sqlValue("insert into public.map_layers (project_id, nev) values ($1, 'másik projekt')",
             {otherProject});

    // Highest order number first: 5, then the two rows with 1, the newer before the older, then
    // the unnumbered ones, again newest first. The layer without a project and the other project's
    // layer are both missing.
    EXPECT_EQ(ids(runTask(service->fetchLayers())),
              (QList<qint64>{high, lowNewer, low, unnumberedNew, unnumberedOld}));
    const qint64 pin = feature(low);
    const qint64 line = feature(high, "line");
    EXPECT_EQ(ids(runTask(service->fetchFeatures())), (QList<qint64>{line, pin}));
    // A successful read leaves a cache file named after the project, which the offline answer
    // depends on.
    EXPECT_TRUE(QFile::exists(LocalDataCache::fileFor("map_layers_" + project)));
    EXPECT_TRUE(QFile::exists(LocalDataCache::fileFor("map_features_" + project)));

    // Without a project: the user's own map only, never every project the user can see.
    setProject(std::nullopt);
    const qint64 ownPin = feature(own, "pin", true);
    EXPECT_EQ(ids(runTask(service->fetchLayers())), (QList<qint64>{own}));
    EXPECT_EQ(ids(runTask(service->fetchFeatures())), (QList<qint64>{ownPin}));
    // The map without a project has its own key, so its rows and a project's rows never overwrite
    // each other in the cache.
    EXPECT_EQ(MapFeaturesService::layersCacheKey(std::nullopt), "map_layers_np");
    EXPECT_EQ(MapFeaturesService::featuresCacheKey(std::nullopt), "map_features_np");
    EXPECT_NE(LocalDataCache::fileFor("map_layers_np"),
              LocalDataCache::fileFor("map_layers_" + project));
    EXPECT_TRUE(QFile::exists(LocalDataCache::fileFor("map_layers_np")));
}

TEST_F(MapFeaturesServiceTest, OfflineTheCacheAnswersAndABadRowCostsOnlyItself) {
    const qint64 l = layer("Díszlet", 1);
    const qint64 f = feature(l, "polygon");
    // These online reads fill the cache, so they have to come before the backend is stopped.
    ASSERT_EQ(runTask(service->fetchFeatures()).size(), 1);
    ASSERT_EQ(runTask(service->fetchLayers()).size(), 1);

    LocalBackend::shared().stop();
    const QList<MapFeature> cached = runTask(service->fetchFeatures());
    ASSERT_EQ(ids(cached), (QList<qint64>{f}));
    EXPECT_EQ(cached[0].tipus, "polygon");
    EXPECT_EQ(cached[0].coords, (QList<MapPoint>{{47.5, 19.04}}));
    EXPECT_EQ(runTask(service->fetchLayers())[0].nev, "Díszlet");
    // Only reads have an offline answer; adding a layer fails at once with a network error.
    EXPECT_THROW(runTask(service->addLayer()), backend::NetworkError);

    // A cached row that cannot be read is left out and logged; the others stay on the map.
    runTask(LocalDataCache::instance().saveRaw(
        MapFeaturesService::featuresCacheKey(project),
        QJsonArray{QJsonObject{{"id", "x"}}, QJsonObject{{"id", 2}, {"coords", QJsonArray{1}}},
                   QJsonObject{{"id", 3}, {"coords", QJsonArray{QJsonArray{"a", "b"}}}}}));
    {
        testing_support::LogCapture log;
        // Id "x" is not a number, so that row is dropped. Row 2 has a coordinate entry that is no
        // pair, yet the row itself stays. Row 3 has a pair made of texts, which costs the whole
        // row. That leaves 2, with two log lines.
        EXPECT_EQ(ids(runTask(service->fetchFeatures())), (QList<qint64>{2}));
        const QStringList lines = log.lines.filter("[projectmap] map_features row with id");
        ASSERT_EQ(lines.size(), 2) << log.lines.join('\n').toStdString();
        EXPECT_TRUE(lines[0].contains("\"x\""));
        EXPECT_TRUE(lines[1].contains("id 3"));
    }

    // Nothing cached for the key: the cache's own error.
    setProject(std::nullopt);
    // This test has read only with a project set, so there is no file under the key for the map
    // without one.
    try {
        runTask(service->fetchLayers());
        ADD_FAILURE() << "read without a cache file while offline";
    } catch (const NoCachedDataError &e) {
        EXPECT_STREQ(e.what(), "offline és nincs mentett adat");
    }
    // The backend is shared beyond this test, so it is started again before leaving.
    LocalBackend::shared().start();
}

TEST_F(MapFeaturesServiceTest, WritesSendTheirColumnsAndALayerTakesItsDrawings) {
    // A new layer needs no input: name, colour and visibility come back filled in, and the row
    // belongs to the current project.
    const MapLayerRow added = runTask(service->addLayer());
    EXPECT_GT(added.id, 0);
    EXPECT_EQ(added.nev, "Új réteg");
    EXPECT_EQ(added.szin, "#E53935");
    EXPECT_TRUE(added.lathato);
    EXPECT_EQ(dbRow("map_layers", added.id).value("project_id"), QJsonValue(project));

    // Only the given fields are sent, and the name is trimmed. The colour set at creation must
    // survive this change, and the name must survive the next one.
    runTask(service->updateLayer(added.id, {.nev = QStringLiteral("  Parkolás  ")}));
    QJsonObject row = dbRow("map_layers", added.id);
    EXPECT_EQ(row.value("nev"), QJsonValue("Parkolás"));
    EXPECT_EQ(row.value("szin"), QJsonValue("#E53935"));
    runTask(service->updateLayer(added.id, {.szin = QStringLiteral("#43A047"), .lathato = false}));
    row = dbRow("map_layers", added.id);
    EXPECT_EQ(row.value("nev"), QJsonValue("Parkolás"));
    EXPECT_EQ(row.value("lathato"), QJsonValue(false));

    const QList<MapPoint> points{{47.5, 19.0}, {47.51, 19.05}, {47.52, 19.0}};
    const MapFeature area = runTask(service->addFeature(points, added.id, "polygon"));
    EXPECT_GT(area.id, 0);
    EXPECT_EQ(area.layerId, added.id);
    EXPECT_EQ(area.tipus, "polygon");
    EXPECT_EQ(area.nev, "");
    // A drawing starts without a colour of its own, so it is shown in its layer's colour until one
    // is set.
    EXPECT_EQ(area.szin, std::nullopt);
    EXPECT_EQ(area.coords, points);
    row = dbRow("map_features", area.id);
    EXPECT_EQ(row.value("project_id"), QJsonValue(project));
    // Points are stored as an array of two-number arrays, in the same order as the values of
    // MapPoint.
    EXPECT_EQ(row.value("coords"),
              QJsonValue(QJsonArray{QJsonArray{47.5, 19.0}, QJsonArray{47.51, 19.05},
                                    QJsonArray{47.52, 19.0}}));

    runTask(service->updateFeature(area.id, {.nev = QStringLiteral(" Bázis "),
                                             .leiras = QStringLiteral(" kamionok\n"),
                                             .ikon = QStringLiteral("car"),
                                             .coords = QList<MapPoint>{{1, 2}, {3, 4}, {5, 6}}}));
    row = dbRow("map_features", area.id);
    EXPECT_EQ(row.value("nev"), QJsonValue("Bázis"));
    EXPECT_EQ(row.value("leiras"), QJsonValue("kamionok"));
    EXPECT_EQ(row.value("ikon"), QJsonValue("car"));
    // The colour was not among the given fields, so it stays null instead of being written as an
    // empty text.
    EXPECT_TRUE(row.value("szin").isNull());
    EXPECT_EQ(row.value("coords").toArray().size(), 3);

    const qint64 other = runTask(service->addLayer()).id;
    // The drawing is moved to the second layer first, so the deletion of that layer below has
    // something to take with it.
    runTask(service->updateFeature(area.id, {.layerId = other}));
    EXPECT_EQ(dbRow("map_features", area.id).value("layer_id"), QJsonValue(other));
    const qint64 pin = runTask(service->addFeature({{47.5, 19.0}}, added.id, "pin")).id;
    runTask(service->deleteFeature(pin));
    EXPECT_TRUE(dbRow("map_features", pin).isEmpty());

    // Deleting a layer deletes what is drawn on it.
    runTask(service->deleteLayer(other));
    EXPECT_TRUE(dbRow("map_layers", other).isEmpty());
    EXPECT_TRUE(dbRow("map_features", area.id).isEmpty());
}

TEST_F(MapFeaturesServiceTest, WithoutAProjectTheOwnMapAndNoAnnexState) {
    const qint64 a = annex();
    setProject(std::nullopt);
    const MapLayerRow own = runTask(service->addLayer());
    EXPECT_TRUE(dbRow("map_layers", own.id).value("project_id").isNull());
    const MapFeature pin = runTask(service->addFeature({{47.5, 19.0}}, own.id, "pin"));
    EXPECT_TRUE(dbRow("map_features", pin.id).value("project_id").isNull());
    EXPECT_EQ(ids(runTask(service->fetchFeatures())), (QList<qint64>{pin.id}));

    // The log starts only after the layer and the pin are made, so it holds nothing but the annex
    // calls. Without a project these must send no request at all: the read answers empty and the
    // write quietly does nothing.
    RequestLog log(*client);
    EXPECT_TRUE(runTask(service->fetchAnnexState()).isEmpty());
    runTask(service->setAnnexState(a, {.lathato = false}));
    EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join('\n').toStdString();
    EXPECT_EQ(sqlValue("select count(*) from public.map_annex_state"), "0");
}

// annexRow gives the stored row as "visible/layer", so "false/null" is a hidden annex without a
// layer. Each change names only some fields, and the rest must come from the stored row or, when
// there is none, from the defaults: visible, no layer.
TEST_F(MapFeaturesServiceTest, AnnexStateKeepsWhatAChangeDoesNotGive) {
    const qint64 l7 = layer("hét");
    const qint64 l9 = layer("kilenc");
    const qint64 a = annex(), b = annex(), c = annex(), d = annex();

    // No stored row: the defaults for what is not given.
    runTask(service->setAnnexState(a, {.layerId = l7}));
    EXPECT_EQ(annexRow(a), QString("true/%1").arg(l7));
    runTask(service->setAnnexState(b, {.lathato = false}));
    EXPECT_EQ(annexRow(b), "false/null");

    // Hiding keeps the layer; a layer keeps the visibility; the removal wins over a given layer.
    runTask(service->setAnnexState(a, {.lathato = false}));
    EXPECT_EQ(annexRow(a), QString("false/%1").arg(l7));
    runTask(service->setAnnexState(a, {.layerId = l9}));
    EXPECT_EQ(annexRow(a), QString("false/%1").arg(l9));
    // Both a layer and its removal are given here. An absent layerId means "leave it alone", so
    // clearing needs this separate flag, and the flag wins.
    runTask(service->setAnnexState(a, {.layerId = l7, .layerTorles = true}));
    EXPECT_EQ(annexRow(a), "false/null");

    // Two quick changes of one annex sent together: both survive.
    auto hide = service->setAnnexState(c, {.lathato = false});
    auto assign = service->setAnnexState(c, {.layerId = l9});
    runTask(std::move(hide));
    runTask(std::move(assign));
    EXPECT_EQ(annexRow(c), QString("false/%1").arg(l9));

    // Visible without a layer equals the defaults, yet it is stored, so the read below returns
    // four entries and not three.
    runTask(service->setAnnexState(d, {.lathato = true}));
    const MapAnnexStates states = runTask(service->fetchAnnexState());
    EXPECT_EQ(states.size(), 4);
    EXPECT_EQ(states.value(a), (MapAnnexState{false, std::nullopt}));
    EXPECT_EQ(states.value(b), (MapAnnexState{false, std::nullopt}));
    EXPECT_EQ(states.value(c), (MapAnnexState{false, l9}));
    EXPECT_EQ(states.value(d), (MapAnnexState{true, std::nullopt}));

    // Deleting the layer leaves the annex without one.
    runTask(service->deleteLayer(l9));
    // Only the layer is cleared; the annex stays hidden and its row is not deleted with the layer.
    EXPECT_EQ(annexRow(c), "false/null");
}

// Restores the pair's unique key however the test ends.
struct UniqueKeyDropped {
    // PostgreSQL refuses an ON CONFLICT on two columns that have no unique constraint or index
    // over them. Dropping the key therefore makes the service take its other way of writing.
    UniqueKeyDropped() {
        LocalBackend::shared().sql(
            "alter table public.map_annex_state "
            "drop constraint map_annex_state_project_id_annex_id_key");
    }
    // PostgreSQL can add the key back only while no project and annex pair occurs twice, so the
    // writes made without it must not leave duplicates.
    ~UniqueKeyDropped() {
        LocalBackend::shared().sql("alter table public.map_annex_state add constraint "
                                   "map_annex_state_project_id_annex_id_key unique (project_id, "
                                   "annex_id)");
    }
};

TEST_F(MapFeaturesServiceTest, AnnexStateWithoutTheUpsertKeyReadsMergesAndWrites) {
    const qint64 l7 = layer("hét");
    const qint64 a = annex();
    // Dropped after the layer and the annex are set up, and put back when this local goes out of
    // scope.
    UniqueKeyDropped dropped;
    runTask(service->setAnnexState(a, {.layerId = l7}));
    EXPECT_EQ(annexRow(a), QString("true/%1").arg(l7));
    runTask(service->setAnnexState(a, {.lathato = false}));
    EXPECT_EQ(annexRow(a), QString("false/%1").arg(l7));
    runTask(service->setAnnexState(a, {.layerTorles = true}));
    EXPECT_EQ(annexRow(a), "false/null");
    // Three changes must end in one row: the first inserts, and the later ones find that row and
    // update it.
    EXPECT_EQ(sqlValue("select count(*) from public.map_annex_state where annex_id = $1", {a}),
              "1");
}

TEST_F(MapFeaturesServiceTest, AnotherTeamSeesAndChangesNothing) {
    const qint64 l = layer("titkos");
    const qint64 f = feature(l);
    const qint64 a = annex();
    runTask(service->setAnnexState(a, {.lathato = false}));
    // A second service on another user's client. Both services follow the same current project, so
    // it asks for exactly the rows made above.
    auto theirClient = outsider();
    MapFeaturesService theirs(*theirClient);

    // Reading this team's project: nothing comes back.
    EXPECT_TRUE(runTask(theirs.fetchLayers()).isEmpty());
    EXPECT_TRUE(runTask(theirs.fetchFeatures()).isEmpty());
    EXPECT_TRUE(runTask(theirs.fetchAnnexState()).isEmpty());

    // Writing into it: refused, or nothing matches.
    EXPECT_THROW(runTask(theirs.addLayer()), backend::QueryError);
    EXPECT_THROW(runTask(theirs.addFeature({{1, 2}}, l, "pin")), backend::QueryError);
    EXPECT_THROW(runTask(theirs.setAnnexState(a, {.lathato = true})), backend::QueryError);
    const QJsonObject layerBefore = dbRow("map_layers", l), featureBefore = dbRow("map_features", f);
    runTask(theirs.updateLayer(l, {.nev = QStringLiteral("elvitt")}));
    runTask(theirs.updateFeature(f, {.nev = QStringLiteral("elvitt")}));
    runTask(theirs.deleteFeature(f));
    runTask(theirs.deleteLayer(l));
    EXPECT_EQ(dbRow("map_layers", l), layerBefore);
    EXPECT_EQ(dbRow("map_features", f), featureBefore);
    EXPECT_EQ(annexRow(a), "false/null");

    // Their own map without a project cannot hang a drawing on this project's layer either.
    setProject(std::nullopt);
    // The switch to no project holds for both services, so this layer belongs to the other user
    // alone. Their own drawing would be allowed, but not on layer l, which belongs to this team's
    // project.
    const MapLayerRow ownLayer = runTask(theirs.addLayer());
    EXPECT_THROW(runTask(theirs.addFeature({{1, 2}}, l, "pin")), backend::QueryError);
    EXPECT_TRUE(runTask(service->fetchLayers()).isEmpty());  // nor does this user see theirs
    EXPECT_EQ(ids(runTask(theirs.fetchLayers())), (QList<qint64>{ownLayer.id}));
}

// Both projects belong to the same team, so the user may see either layer. What is refused is the
// mismatch between the drawing's project and the layer's, on adding and on moving alike.
TEST_F(MapFeaturesServiceTest, ADrawingCannotLieOnALayerOfAnotherProject) {
    const QString otherProject = LocalBackend::shared().createProject(team, "Ősz");
    const qint64 foreign = sqlId(
        "insert into public.map_layers (project_id, nev) values ($1, 'ősz') returning id",
        {otherProject});
    EXPECT_THROW(runTask(service->addFeature({{1, 2}}, foreign, "pin")), backend::QueryError);
    const qint64 mine = layer("tavasz");
    const qint64 f = runTask(service->addFeature({{1, 2}}, mine, "pin")).id;
    EXPECT_THROW(runTask(service->updateFeature(f, {.layerId = foreign})), backend::QueryError);
    // The refused move leaves the drawing on the layer it had.
    EXPECT_EQ(dbRow("map_features", f).value("layer_id"), QJsonValue(mine));
}

}  // namespace
