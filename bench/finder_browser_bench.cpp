// The folder browser over a big pool: building one folder of 5,000 entries (entries, counts and
// the tiles in view) in a pool of 1,000 folders and 10,000 locations, beside a plain std::sort of
// the same entries by name (the floor); an arrow step and a type-ahead match in that folder; one
// rubber-band move in both views beside 5,000 bare rectangle tests; and moving 1,000 selected
// locations into a folder against the stand-in, beside 1,000 bare single updates.
#include <QCoreApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QKeyEvent>
#include <QPainter>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>

#include <benchmark/benchmark.h>

#include "platform/backend/backend_client.h"
#include "services/frame/undo_service.h"
#include "services/locations/location_service.h"
#include "support/bench_support.h"
#include "support/local_backend.h"
#include "screens/pool/browser/finder_browser.h"

namespace {

using bench_support::await;

constexpr int kFolders = 1000;
constexpr int kLocations = 10000;
// The big folder "F0" holds 200 subfolders and 4,800 locations.
constexpr int kBigSub = 200;
constexpr int kBigLocs = 4800;

struct Pool {
    QList<Location> locations;
    QJsonArray folders;
};

const Pool &pool() {
    static const Pool p = [] {
        Pool out;
        QRandomGenerator rng(11);
        const QStringList statuses{"yes", "maybe", "no", "other"};
        for (int i = 0; i < kFolders; ++i) {
            QJsonValue parent;
            if (i > 0 && i <= kBigSub)
                parent = QStringLiteral("F0");
            else if (i > kBigSub)
                parent = QStringLiteral("F%1").arg(rng.bounded(i));
            out.folders.append(QJsonObject{{"id", QStringLiteral("F%1").arg(i)},
                                           {"nev", QStringLiteral("Mappa %1").arg(rng.bounded(100000))},
                                           {"tipus", "mappa"},
                                           {"parent_id", parent}});
        }
        for (int i = 0; i < kLocations; ++i) {
            Location l;
            l.id = i + 1;
            l.nev = QStringLiteral("Helyszín %1 %2").arg(rng.bounded(100000)).arg(i);
            if (i % 4 == 0) l.kodnev = QStringLiteral("KÓD-%1").arg(i);
            if (i % 5) l.status = statuses.at(i % statuses.size());
            if (i < kBigLocs)
                l.folder_id = QStringLiteral("F0");
            else if (i % 3)
                l.folder_id = QStringLiteral("F%1").arg(rng.bounded(kFolders));
            l.kep_url = QStringLiteral("https://img.invalid/%1.jpg").arg(i);
            out.locations << l;
        }
        return out;
    }();
    return p;
}

std::unique_ptr<FinderBrowser> bigBrowser(const QString &view) {
    auto b = std::make_unique<FinderBrowser>(
        pool().locations, pool().folders, nullptr, [](const Location &) {}, [] {}, nullptr,
        [](std::optional<QString>) -> QCoro::Task<> { co_return; }, [] {});
    b->setView(view);
    b->resize(1200, 800);
    b->show();
    b->go(QStringLiteral("F0"));
    return b;
}

// One build of the big folder and a paint of what is in view.
void BM_FinderBuildBigFolder(benchmark::State &state) {
    auto b = bigBrowser(QStringLiteral("icon"));
    QWidget *canvas = b->findChild<QWidget *>(QStringLiteral("finderContent"));
    const QSize view = b->scrollArea()->viewport()->size();
    QImage frame(view, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        b->rebuild();
        QPainter p(&frame);
        canvas->render(&p, QPoint(), QRegion(QRect(QPoint(0, 0), view)));
    }
    state.counters["entries"] = double(b->shownItems().size());
}
BENCHMARK(BM_FinderBuildBigFolder)->Unit(benchmark::kMillisecond);

// The floor: the same 5,000 entries sorted by name with std::sort, nothing else.
void BM_PlainSortOfTheEntries(benchmark::State &state) {
    QList<FinderItem> entries;
    for (const auto &v : pool().folders)
        if (v.toObject().value("parent_id").toString() == QLatin1String("F0"))
            entries << FinderItem::ofFolder(v.toObject());
    for (const auto &l : pool().locations)
        if (l.folder_id == QStringLiteral("F0")) entries << FinderItem::ofLocation(l);
    for (auto _ : state) {
        QList<FinderItem> copy = entries;
        std::sort(copy.begin(), copy.end(),
                  [](const FinderItem &a, const FinderItem &c) { return a.name < c.name; });
        benchmark::DoNotOptimize(copy.data());
    }
    state.counters["entries"] = double(entries.size());
}
BENCHMARK(BM_PlainSortOfTheEntries)->Unit(benchmark::kMillisecond);

// One arrow press and one typed character in the big folder, each with its rebuild.
void BM_FinderArrowStep(benchmark::State &state) {
    auto b = bigBrowser(QStringLiteral("icon"));
    b->tapSelect(2500, {});
    bool down = true;
    for (auto _ : state) {
        QKeyEvent press(QEvent::KeyPress, down ? Qt::Key_Down : Qt::Key_Up, Qt::NoModifier);
        b->onKey(&press);
        down = !down;
    }
}
BENCHMARK(BM_FinderArrowStep)->Unit(benchmark::kMillisecond);

// A folder of 10,000 locations (the pool's top level, nothing in folders): one arrow step to
// the next painted frame, in either view, beside one repaint of the same content (the floor).
std::unique_ptr<FinderBrowser> flatBrowser(const QString &view) {
    static const QList<Location> flat = [] {
        QList<Location> out;
        for (const Location &l : pool().locations) {
            Location copy = l;
            copy.folder_id.reset();
            out << copy;
        }
        return out;
    }();
    auto b = std::make_unique<FinderBrowser>(
        flat, QJsonArray(), nullptr, [](const Location &) {}, [] {}, nullptr,
        [](std::optional<QString>) -> QCoro::Task<> { co_return; }, [] {});
    b->setLocale(QLocale(QLocale::Hungarian));  // the localisation scope the window gives
    b->setView(view);
    b->resize(1200, 800);
    b->show();
    QCoreApplication::processEvents();
    return b;
}

void BM_FinderArrowStepToFrame(benchmark::State &state, QString view) {
    auto b = flatBrowser(view);
    b->tapSelect(5000, {});
    QCoreApplication::processEvents();
    bool down = true;
    for (auto _ : state) {
        QKeyEvent press(QEvent::KeyPress, down ? Qt::Key_Down : Qt::Key_Up, Qt::NoModifier);
        b->onKey(&press);
        QCoreApplication::processEvents();
        down = !down;
    }
    state.counters["entries"] = double(b->shownItems().size());
}
BENCHMARK_CAPTURE(BM_FinderArrowStepToFrame, icon, QStringLiteral("icon"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FinderArrowStepToFrame, list, QStringLiteral("list"))
    ->Unit(benchmark::kMillisecond);

void BM_FinderRepaintFloor(benchmark::State &state, QString view) {
    auto b = flatBrowser(view);
    b->tapSelect(5000, {});
    QCoreApplication::processEvents();
    QWidget *canvas = b->findChild<QWidget *>(QStringLiteral("finderContent"));
    for (auto _ : state) {
        canvas->update();
        QCoreApplication::processEvents();
    }
}
BENCHMARK_CAPTURE(BM_FinderRepaintFloor, icon, QStringLiteral("icon"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FinderRepaintFloor, list, QStringLiteral("list"))
    ->Unit(benchmark::kMillisecond);

void BM_FinderTypeAhead(benchmark::State &state) {
    auto b = bigBrowser(QStringLiteral("list"));
    // The first key matches and rebuilds; the ones after it (typed within 800 ms) scan every
    // name for a longer prefix that none has.
    for (auto _ : state) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_H, Qt::NoModifier, QStringLiteral("h"));
        b->onKey(&press);
    }
}
BENCHMARK(BM_FinderTypeAhead)->Unit(benchmark::kMillisecond);

// One pointer move of a rubber band over the big folder, in either view.
void BM_FinderBandMove(benchmark::State &state, QString view) {
    auto b = bigBrowser(view);
    b->model().bandStart = QPointF(10, 10);
    double y = 400;
    for (auto _ : state) {
        b->bandUpdate(QPointF(600, y));
        y = y > 3000 ? 400 : y + 37;
    }
    state.counters["selected"] = double(b->model().sel.size());
}
BENCHMARK_CAPTURE(BM_FinderBandMove, icon, QStringLiteral("icon"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FinderBandMove, list, QStringLiteral("list"))->Unit(benchmark::kMillisecond);

// The floor: 5,000 rectangle overlap tests.
void BM_PlainOverlapTests(benchmark::State &state) {
    QList<QRectF> rects;
    for (int i = 0; i < 5000; ++i) rects << QRectF(24 + (i % 6) * 180, 8 + (i / 6) * 224, 166, 210);
    const QRectF band(10, 10, 590, 2000);
    for (auto _ : state) {
        int hits = 0;
        for (const QRectF &r : rects)
            hits += r.right() > band.left() && r.left() < band.right() && r.bottom() > band.top() &&
                    r.top() < band.bottom();
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_PlainOverlapTests)->Unit(benchmark::kMillisecond);

// ---- Moving 1,000 locations against the stand-in

constexpr int kMoved = 1000;

struct Backend {
    QTemporaryDir home;
    testing_support::LocalBackend &lb = testing_support::LocalBackend::shared();
    std::unique_ptr<backend::BackendClient> client;
    std::shared_ptr<LocationService> service;
    QList<Location> locations;
    QString team, target;

    Backend() {
        qputenv("KESTROVA_HOME", home.path().toUtf8());
        const bench_support::Owner owner = bench_support::newOwner(
            lb, QStringLiteral("bench-finder"), QStringLiteral("Bench finder"));
        team = owner.team;
        lb.sql("insert into public.locations (team_id, nev) "
               "select $1::uuid, 'Hely ' || g from generate_series(1, $2::int) g",
               {team, kMoved});
        client = bench_support::signedIn(lb, owner.email, owner.password);
        service = std::make_shared<LocationService>(*client);
        const QString t = team;
        service->setTeamSource([t] { return std::optional<QString>(t); });
        service->setProjectSource([] { return std::optional<QString>(); });
        locations = await(service->fetchAll(team));
        target = await(service->createFolder(QStringLiteral("Cél"), team)).value("id").toString();
    }
};

Backend &backendSetup() {
    static Backend b;
    return b;
}

void BM_FinderMoveThousand(benchmark::State &state) {
    Backend &be = backendSetup();
    UndoService undo;
    FinderBrowser b(be.locations, {}, be.service, [](const Location &) {}, [] {}, nullptr,
                    [](std::optional<QString>) -> QCoro::Task<> { co_return; }, [] {});
    b.setUndoService(&undo);
    FinderDragPack pack;
    for (const auto &l : be.locations) pack.items << FinderItem::ofLocation(l);
    for (auto _ : state) await(b.moveItems(pack, be.target));
}
BENCHMARK(BM_FinderMoveThousand)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench_support::iterations(2));

// The floor: the same 1,000 rows updated one after another, bare.
void BM_ThousandBareUpdates(benchmark::State &state) {
    Backend &be = backendSetup();
    for (auto _ : state)
        for (const auto &l : be.locations)
            await(be.client->from(QStringLiteral("locations"))
                      .update(QJsonObject{{"folder_id", be.target}})
                      .eq(QStringLiteral("id"), QString::number(l.id))
                      .execute());
}
BENCHMARK(BM_ThousandBareUpdates)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench_support::iterations(2));

}  // namespace
