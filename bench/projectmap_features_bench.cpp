// Reading a big project map from the disk cache: fetchFeatures of 1,000 pins, 500 lines of 200
// points and 500 areas of 100 points (about 5 MB of cache) into MapFeature records, offline (the
// backend unreachable, so the cached rows answer at once), beside a bare QJsonDocument::fromJson
// of the same file (the floor).
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "models/project.h"
#include "platform/backend/backend_client.h"
#include "services/offline/local_data_cache.h"
#include "services/projectmap/map_features_service.h"
#include "services/session/project_context.h"
#include "support/bench_support.h"

namespace {

// Times the reading of 2,000 cached map drawings through the features service, and beside it a
// bare JSON parse of the same file. Each benchmark first creates a temporary home with a current
// project, then writes the cache file, whose key depends on that project. The home must be the
// first local, so that it is destroyed after the client and service that work under it.
struct Home {
    QTemporaryDir dir;
    Home() {
        qputenv("KESTROVA_HOME", dir.path().toUtf8());
        Project p;
        p.id = QStringLiteral("8f5c2a4e-1b1d-4c59-9b43-3e0d6f1a2b3c");
        currentProject().set(p);
    }
    // The order matters: the cache is left to finish before the variable is unset, and the
    // directory itself goes only after this body, when the member is destroyed.
    ~Home() {
        currentProject().set(std::nullopt);
        LocalDataCache::instance().waitForIdle();
        qunsetenv("KESTROVA_HOME");
    }
};

QJsonArray points(int count, double seed) {
    QJsonArray out;
    // Neighbouring points differ slightly in both directions: seed 1 starts at 47.4001, 19.0001
    // and goes on to 47.40011, 19.00009.
    for (int i = 0; i < count; ++i)
        out.append(QJsonArray{47.4 + seed * 1e-4 + i * 1e-5, 19.0 + seed * 1e-4 - i * 1e-5});
    return out;
}

// Ids spread over layers 1 to 8, and every third drawing has its own colour while the others hold
// null, so both cases are read.
QJsonObject featureRow(int id, const char *tipus, int pointCount) {
    return {{"id", id},
            {"layer_id", 1 + id % 8},
            {"tipus", tipus},
            {"nev", QStringLiteral("Rajz %1").arg(id)},
            {"leiras", QStringLiteral("leírás")},
            {"szin", id % 3 ? QJsonValue(QJsonValue::Null) : QJsonValue("#1E88E5")},
            {"ikon", QJsonValue(QJsonValue::Null)},
            {"coords", points(pointCount, id)}};
}

QString writeMap() {
    QJsonArray rows;
    int id = 0;
    for (int i = 0; i < 1000; ++i) rows.append(featureRow(++id, "pin", 1));
    for (int i = 0; i < 500; ++i) rows.append(featureRow(++id, "line", 200));
    for (int i = 0; i < 500; ++i) rows.append(featureRow(++id, "polygon", 100));
    const QString key = MapFeaturesService::featuresCacheKey(currentProjectId());
    // The save is awaited, so the file is complete before its path is handed out.
    bench_support::await(LocalDataCache::instance().saveRaw(key, rows));
    return LocalDataCache::fileFor(key);
}

}  // namespace

static void BM_ParseFloor(benchmark::State &state) {
    Home home;
    const QString path = writeMap();
    for (auto _ : state) {
        // Opened again on each pass, so reading from disk counts in the floor too.
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
        benchmark::DoNotOptimize(doc.array().size());
    }
    state.counters["MB"] = double(QFileInfo(path).size()) / 1e6;
}
BENCHMARK(BM_ParseFloor)->Unit(benchmark::kMillisecond);

static void BM_FetchFeaturesFromCache(benchmark::State &state) {
    Home home;
    const QString path = writeMap();
    backend::ClientOptions options;
    options.useKeychain = false;
    options.autoRefresh = false;
    // Nothing listens there: the network fails at once and the cached rows answer.
    backend::BackendClient client(QStringLiteral("http://127.0.0.1:9"), QStringLiteral("anon"),
                                  options);
    MapFeaturesService service(client);
    for (auto _ : state) {
        const QList<MapFeature> features = bench_support::await(service.fetchFeatures());
        // 1,000 pins, 500 lines and 500 areas; a fetch that came back empty or short would
        // otherwise pass as a fast one.
        if (features.size() != 2000) state.SkipWithError("not every drawing was read");
        benchmark::DoNotOptimize(features.size());
    }
    state.counters["MB"] = double(QFileInfo(path).size()) / 1e6;
}
BENCHMARK(BM_FetchFeaturesFromCache)->Unit(benchmark::kMillisecond);
