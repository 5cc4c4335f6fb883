// The folder scan and the name matching of the photo import, each beside its floors: a plain
// std::filesystem walk of the same tree; for the matching of 2,000 folder names against 5,000
// locations, a plain inverted index written here (the same candidates and scores, in standard
// containers) and folding and tokenising the same names alone.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <benchmark/benchmark.h>

#include "services/pool/folder_import_service.h"

namespace {

// 2,000 folders (100 places of 19 subfolders each, plus the places themselves) holding 20,000
// files, 15,000 of them photos.
const QString &photoTree() {
    // Declared before root, which is built from its path. The directory lasts until the program
    // ends and then removes the tree.
    static QTemporaryDir dir;
    static const QString root = [] {
        const QString r = dir.path();
        int files = 0;
        for (int p = 0; p < 100; ++p) {
            for (int s = 0; s < 20; ++s) {
                // Round 0 is the place's own folder and rounds 1 to 19 are its subfolders, which
                // gives 100 × 20 = 2,000 folders.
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
                    // Opening for writing is enough to create the file. It stays empty, so the
                    // scan has only names and extensions to go by.
                    out.open(QIODevice::WriteOnly);
                }
            }
        }
        return r;
    }();
    return root;
}

void BM_ScanTree(benchmark::State &state) {
    // Fetched before the loop so that creating the tree is not timed.
    const QString &root = photoTree();
    for (auto _ : state) benchmark::DoNotOptimize(FolderImportService::scanTreeNow(root));
}
BENCHMARK(BM_ScanTree)->Unit(benchmark::kMillisecond);

void BM_ScanTreeFilesystemFloor(benchmark::State &state) {
    const std::string root = photoTree().toStdString();
    for (auto _ : state) {
        qint64 n = 0;
        // The iterator also yields the directories; only the 20,000 regular files are counted.
        for (const auto &e : std::filesystem::recursive_directory_iterator(root))
            n += e.is_regular_file() ? 1 : 0;
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_ScanTreeFilesystemFloor)->Unit(benchmark::kMillisecond);

// Several words carry Hungarian accents, which gives the name folding real work.
const char *const kWords[] = {"Villa", "Malom", "Kert", "Gyár", "Műhely", "Kastély", "Rosa",
                              "Udvar", "Tó", "Híd", "Pince", "Major", "Erdő", "Bánya", "Rév"};

QList<Location> &pool() {
    static QList<Location> locations = [] {
        QList<Location> out;
        for (int i = 0; i < 5000; ++i) {
            Location l;
            l.id = i + 1;
            // The first word changes with every location and the second after every 15. For i = 17
            // this gives "Kert Malom 17"; the number at the end keeps the names unique.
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
        // Steps of 7 through 15 words reach every word, since the two share no factor. i = 1 gives
        // "Udvar 3 – ext copy". The numbers differ, so no folder name occurs twice.
        for (int i = 0; i < 2000; ++i)
            out << QStringLiteral("%1 %2 – ext copy").arg(QString::fromUtf8(kWords[(i * 7) % 15]))
                       .arg(i * 3);
        return out;
    }();
    return names;
}

void BM_Match(benchmark::State &state) {
    // Both lists are function statics, built once and handed out by reference, so the later rounds
    // measure the matching alone.
    for (auto _ : state) benchmark::DoNotOptimize(FolderImportService::match(folderNames(), pool()));
}
BENCHMARK(BM_Match)->Unit(benchmark::kMillisecond);

// The index floor: candidate keys by themselves, by their three-character pieces and by their
// tokens, in standard containers; a name's candidates are looked up through the pieces of its key
// and scored from what the look-ups found, the first of the highest winning.
QList<QPair<QString, qint64>> indexFloor(const QStringList &names, const QList<Location> &locations) {
    // Building the candidates and the index is part of each call, and so part of the floor's time.
    // From here on a candidate is known by its position in this list.
    const QList<MatchCandidate> cands = FolderImportService::buildCandidates(locations);
    std::unordered_map<std::u16string, std::vector<int>> keys, tokens, trigrams;
    // distinct counts a candidate's different tokens, while sum adds the lengths of all of them,
    // repeats included.
    std::vector<int> distinct(size_t(cands.size())), sum(size_t(cands.size()));
    size_t longest = 0;
    for (int c = 0; c < int(cands.size()); ++c) {
        const std::u16string key = cands[c].key.toStdU16String();
        longest = std::max(longest, key.size());
        // Shorter keys enter neither key index, so such a candidate can be found only through its
        // tokens.
        if (key.size() >= 4) {
            keys[key].push_back(c);
            for (size_t i = 0; i + 3 <= key.size(); ++i) {
                std::vector<int> &l = trigrams[key.substr(i, 3)];
                // Candidates are added in rising order, so a look at the last entry is enough to
                // keep each one once per piece. "ababa" yields "aba" twice but is listed under it
                // once.
                if (l.empty() || l.back() != c) l.push_back(c);
            }
        }
        std::unordered_set<std::u16string> own;
        for (const QString &t : cands[c].tokens) {
            sum[size_t(c)] += int(t.size());
            tokens[t.toStdU16String()].push_back(c);  // repeats kept: they count as shared
            if (own.insert(t.toStdU16String()).second) ++distinct[size_t(c)];
        }
    }
    std::vector<std::u16string> keyText;
    for (const MatchCandidate &c : cands) keyText.push_back(c.key.toStdU16String());
    std::vector<int> inside(size_t(cands.size())), shared(size_t(cands.size()));
    std::vector<char> holds(size_t(cands.size())), met(size_t(cands.size()));
    std::vector<int> touched;
    QList<QPair<QString, qint64>> out;
    QSet<QString> seen;
    for (const QString &name : names) {
        // A repeated folder name gives one result, at the place where it first appeared.
        if (seen.contains(name)) continue;
        seen.insert(name);
        const std::u16string f = FolderImportService::norm(name).toStdU16String();
        // A name that folds to nothing gets no result.
        if (f.empty()) continue;
        std::vector<std::u16string> ft;
        for (const QString &t : FolderImportService::tokens(name))
            if (std::find(ft.begin(), ft.end(), t.toStdU16String()) == ft.end())
                ft.push_back(t.toStdU16String());
        // Only the candidates met by the previous name are reset, which is far cheaper than
        // clearing the whole arrays. It has to run before touched is emptied.
        for (const int c : touched) inside[size_t(c)] = shared[size_t(c)] = holds[size_t(c)] = met[size_t(c)] = 0;
        touched.clear();
        // Every change to a candidate's counters must go with a touch. Without it the candidate
        // would not be scored, and its values would leak into the next name.
        const auto touch = [&](int c) {
            if (!met[size_t(c)]) met[size_t(c)] = 1, touched.push_back(c);
        };
        // All different substrings of the folded name, from three characters up to the longest
        // key. "abcde" gives 3 + 2 + 1 = 6 pieces. Being a set, it keeps a token that occurs twice
        // in the name from being counted twice.
        std::unordered_set<std::u16string> pieces;
        for (size_t i = 0; i < f.size(); ++i)
            for (size_t len = 3; i + len <= f.size() && len <= longest; ++len)
                pieces.insert(f.substr(i, len));
        for (const std::u16string &p : pieces) {
            // The whole key occurs somewhere in the folder name.
            if (auto k = keys.find(p); k != keys.end())
                for (const int c : k->second) touch(c), holds[size_t(c)] = 1;
            // A token counts as inside when it occurs anywhere in the name, but as shared only
            // when it is also a whole token of the name. If a candidate has the same token twice,
            // its entries lie side by side in the list: inside grows by one, shared by two.
            if (auto t = tokens.find(p); t != tokens.end()) {
                const bool folderToken = std::find(ft.begin(), ft.end(), p) != ft.end();
                int last = -1;
                for (const int c : t->second) {
                    touch(c);
                    if (c != last) ++inside[size_t(c)];
                    last = c;
                    if (folderToken) ++shared[size_t(c)];
                }
            }
        }
        // The opposite direction: the folder name inside a key. Such a key contains every
        // three-character piece of the name, so the shortest of their lists holds all possible
        // hits and each is then confirmed by a real search. A piece that no key has rules out all
        // of them.
        if (f.size() >= 3) {
            const std::vector<int> *rare = nullptr;
            for (size_t i = 0; i + 3 <= f.size(); ++i) {
                auto it = trigrams.find(f.substr(i, 3));
                if (it == trigrams.end()) { rare = nullptr; break; }
                if (!rare || it->second.size() < rare->size()) rare = &it->second;
            }
            if (rare)
                for (const int c : *rare)
                    if (keyText[size_t(c)].find(f) != std::u16string::npos) touch(c), holds[size_t(c)] = 1;
        }
        int top = 0, winner = -1;
        for (const int c : touched) {
            const size_t u = size_t(c);
            int s = 0;
            // The best rule that applies decides the score. A contained key of 10 characters gives
            // 1010, all tokens found with lengths 5 and 4 give 509, and two shared tokens give
            // 102. The ranks stay apart as long as the token lengths add up to less than 500 and
            // fewer than 400 tokens are shared.
            if (holds[u]) s = 1000 + int(keyText[u].size());
            else if (distinct[u] > 0 && inside[u] == distinct[u]) s = 500 + sum[u];
            else if (cands[c].tokens.size() >= 2 && !ft.empty() && shared[u] >= 2) s = 100 + shared[u];
            // touched follows the order of a hash set, so ties are settled by the lower position;
            // the result then does not depend on that order. A score of zero never wins.
            if (s > top || (s == top && s > 0 && c < winner)) { top = s; winner = c; }
        }
        if (winner >= 0) out.append({name, cands[winner].location.id});
    }
    return out;
}

void BM_MatchIndexFloor(benchmark::State &state) {
    QList<QPair<QString, qint64>> found;
    for (auto _ : state) {
        found = indexFloor(folderNames(), pool());
        benchmark::DoNotOptimize(found.data());
    }
    QList<QPair<QString, qint64>> matched;
    for (const auto &[name, l] : FolderImportService::match(folderNames(), pool()))
        matched.append({name, l.id});
    // Checked after the timed loop. The comparison includes the order of the pairs, so the floor
    // has to report its matches in the same sequence as the matching does.
    if (found != matched) state.SkipWithError("the floor does not pick what the matching picks");
    state.counters["matched"] = double(found.size());
}
BENCHMARK(BM_MatchIndexFloor)->Unit(benchmark::kMillisecond);

void BM_MatchFoldingFloor(benchmark::State &state) {
    for (auto _ : state) {
        // Adding up the sizes gives the loop a result that depends on every call.
        qsizetype n = 0;
        for (const QString &f : folderNames())
            n += FolderImportService::norm(f).size() + FolderImportService::tokens(f).size();
        for (const Location &l : pool()) {
            // The optional fields are read without a check because pool() fills both for each
            // location.
            n += FolderImportService::norm(*l.nev).size() + FolderImportService::tokens(*l.nev).size();
            n += FolderImportService::norm(*l.kodnev).size() +
                 FolderImportService::tokens(*l.kodnev).size();
        }
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_MatchFoldingFloor)->Unit(benchmark::kMillisecond);

}  // namespace
