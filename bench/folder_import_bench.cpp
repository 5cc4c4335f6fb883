// The folder scan and the name matching of the photo import, each beside its floor: a plain
// std::filesystem walk of the same tree, and folding and tokenising the same names alone.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <filesystem>

#include <benchmark/benchmark.h>

#include "services/pool/folder_import_service.h"

namespace {

// 2,000 folders (100 places of 19 subfolders each, plus the places themselves) holding 20,000
// files, 15,000 of them photos.
const QString &photoTree() {
    static QTemporaryDir dir;
    static const QString root = [] {
        const QString r = dir.path();
        int files = 0;
        for (int p = 0; p < 100; ++p) {
            for (int s = 0; s < 20; ++s) {
                const QString folder =
                    s == 0 ? QStringLiteral("%1/Place %2").arg(r).arg(p)
                           : QStringLiteral("%1/Place %2/Set %3").arg(r).arg(p).arg(s);
                QDir().mkpath(folder);
                for (int f = 0; f < 10; ++f, ++files) {
                    const char *ext = f < 6 ? "jpg" : (f == 6 ? "png" : (f == 7 ? "txt" : "heic"));
                    // Three in four files are photos overall: 7.5 of 10 on average.
                    const char *use = (f == 9 && files % 2 == 0) ? "webp" : ext;
                    QFile out(QStringLiteral("%1/IMG_%2.%3").arg(folder).arg(f).arg(
                        QLatin1String(use)));
                    out.open(QIODevice::WriteOnly);
                }
            }
        }
        return r;
    }();
    return root;
}

void BM_ScanTree(benchmark::State &state) {
    const QString &root = photoTree();
    for (auto _ : state) benchmark::DoNotOptimize(FolderImportService::scanTreeNow(root));
}
BENCHMARK(BM_ScanTree)->Unit(benchmark::kMillisecond);

void BM_ScanTreeFilesystemFloor(benchmark::State &state) {
    const std::string root = photoTree().toStdString();
    for (auto _ : state) {
        qint64 n = 0;
        for (const auto &e : std::filesystem::recursive_directory_iterator(root))
            n += e.is_regular_file() ? 1 : 0;
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_ScanTreeFilesystemFloor)->Unit(benchmark::kMillisecond);

const char *const kWords[] = {"Villa", "Malom", "Kert", "Gyár", "Műhely", "Kastély", "Rosa",
                              "Udvar", "Tó", "Híd", "Pince", "Major", "Erdő", "Bánya", "Rév"};

QList<Location> &pool() {
    static QList<Location> locations = [] {
        QList<Location> out;
        for (int i = 0; i < 5000; ++i) {
            Location l;
            l.id = i + 1;
            l.nev = QStringLiteral("%1 %2 %3").arg(QString::fromUtf8(kWords[i % 15]),
                                                   QString::fromUtf8(kWords[(i / 15) % 15]))
                        .arg(i);
            l.kodnev = QStringLiteral("LOC-%1").arg(i);
            out.append(l);
        }
        return out;
    }();
    return locations;
}

QStringList &folderNames() {
    static QStringList names = [] {
        QStringList out;
        for (int i = 0; i < 2000; ++i)
            out << QStringLiteral("%1 %2 – ext copy").arg(QString::fromUtf8(kWords[(i * 7) % 15]))
                       .arg(i * 3);
        return out;
    }();
    return names;
}

void BM_Match(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(FolderImportService::match(folderNames(), pool()));
}
BENCHMARK(BM_Match)->Unit(benchmark::kMillisecond);

void BM_MatchFoldingFloor(benchmark::State &state) {
    for (auto _ : state) {
        qsizetype n = 0;
        for (const QString &f : folderNames())
            n += FolderImportService::norm(f).size() + FolderImportService::tokens(f).size();
        for (const Location &l : pool()) {
            n += FolderImportService::norm(*l.nev).size() + FolderImportService::tokens(*l.nev).size();
            n += FolderImportService::norm(*l.kodnev).size() +
                 FolderImportService::tokens(*l.kodnev).size();
        }
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_MatchFoldingFloor)->Unit(benchmark::kMillisecond);

}  // namespace
