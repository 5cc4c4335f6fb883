// Uploading and downloading 200 photos of 500 KB each through the storage client to the local
// stand-in, beside the floor: copying the same files on the same disk.
#include <QCoroTask>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <type_traits>

#include <benchmark/benchmark.h>

#include "platform/backend/backend_client.h"
#include "support/bench_support.h"
#include "support/local_backend.h"

namespace {

constexpr int kPhotos = 200;
// 512,000 bytes, so one pass over the 200 photos moves 102.4 MB.
constexpr int kPhotoBytes = 500 * 1024;

using bench_support::await;

// All three benchmarks share one signed-in client, one team and one photo buffer; the photos
// differ only in their path, not in their bytes.
struct Setup {
    testing_support::LocalBackend &lb = testing_support::LocalBackend::shared();
    QString team;
    std::unique_ptr<backend::BackendClient> client;
    QByteArray photo;

    Setup() {
        const QString email = lb.uniqueEmail(QStringLiteral("bench-storage"));
        const QString password = QStringLiteral("bench-password-1");
        const QString user = lb.createUser(email, password);
        team = lb.createTeam(QStringLiteral("Bench storage"), user);
        client = bench_support::signedIn(lb, email, password, false);
        photo.resize(kPhotoBytes);
        // Random bytes do not compress, so the full size has to travel whatever the transport
        // does.
        for (qsizetype i = 0; i < photo.size(); ++i)
            photo[i] = char(QRandomGenerator::global()->bounded(256));
    }
    // The number is padded to three digits: i = 7 gives "kép 007.jpg" in the team's folder. The
    // space and the accented letters make the client handle a path that is not plain ASCII.
    QString path(int i) const {
        return team + QStringLiteral("/Fotók/kép %1.jpg").arg(i, 3, 10, QChar('0'));
    }
};

// Built by whichever benchmark runs first; each one calls this ahead of its loop, so the sign-in
// is not timed.
Setup &setup() {
    static Setup s;
    return s;
}

// Expects every iteration to have moved all the photos once: three iterations count 307.2 MB,
// which kIsRate divides by the elapsed time.
void report(benchmark::State &state) {
    state.counters["MB_per_s"] =
        benchmark::Counter(double(kPhotos) * kPhotoBytes / 1e6 * double(state.iterations()),
                           benchmark::Counter::kIsRate);
}

void BM_ClientUpload200Photos(benchmark::State &state) {
    auto &s = setup();
    auto bucket = s.client->storage().from(QStringLiteral("team-files"));
    backend::UploadOptions options;
    // Every iteration writes the same 200 paths again, so an upload has to be able to replace the
    // object already there.
    options.upsert = true;
    options.contentType = QStringLiteral("image/jpeg");
    for (auto _ : state) {
        for (int i = 0; i < kPhotos; ++i) await(bucket.upload(s.path(i), s.photo, options));
    }
    report(state);
}
// Wall time, because most of a transfer is spent waiting, which CPU time would leave out.
BENCHMARK(BM_ClientUpload200Photos)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(bench_support::iterations(3));

void BM_ClientDownload200Photos(benchmark::State &state) {
    auto &s = setup();
    auto bucket = s.client->storage().from(QStringLiteral("team-files"));
    backend::UploadOptions options;
    options.upsert = true;
    // Uploaded here, untimed, so that this benchmark also works when it is run alone.
    for (int i = 0; i < kPhotos; ++i) await(bucket.upload(s.path(i), s.photo, options));
    for (auto _ : state) {
        for (int i = 0; i < kPhotos; ++i) {
            const QByteArray bytes = await(bucket.download(s.path(i)));
            if (bytes.size() != kPhotoBytes) state.SkipWithError("short download");
        }
    }
    report(state);
}
BENCHMARK(BM_ClientDownload200Photos)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(bench_support::iterations(3));

// The floor: the same 200 files copied on the same disk.
void BM_PlainFileCopy200Photos(benchmark::State &state) {
    auto &s = setup();
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/kv-bench-XXXXXX"));
    for (int i = 0; i < kPhotos; ++i) {
        QFile f(dir.filePath(QStringLiteral("src%1").arg(i)));
        if (f.open(QIODevice::WriteOnly)) f.write(s.photo);
    }
    for (auto _ : state) {
        for (int i = 0; i < kPhotos; ++i) {
            const QString target = dir.filePath(QStringLiteral("dst%1").arg(i));
            // QFile::copy does not overwrite, so without the removal every copy after the first
            // iteration would fail at once and the floor would look far too fast.
            QFile::remove(target);
            QFile::copy(dir.filePath(QStringLiteral("src%1").arg(i)), target);
        }
    }
    report(state);
}
BENCHMARK(BM_PlainFileCopy200Photos)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(bench_support::iterations(3));

}  // namespace
