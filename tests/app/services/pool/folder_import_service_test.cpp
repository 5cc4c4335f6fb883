// FolderImportService: keys and tokens, the scoring of folder names against pool locations, and
// the scan of a real folder tree.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "services/pool/folder_import_service.h"
#include "support/task_runner.h"

using testing_support::runTask;

namespace {

// Both names are optional so that the tests can tell a missing code name from a blank one.
Location loc(qint64 id, std::optional<QString> kodnev, std::optional<QString> nev) {
    Location l;
    l.id = id;
    l.kodnev = kodnev;
    l.nev = nev;
    return l;
}

// Reduces the winner to its id, with nullopt for no match, so that a table of expected ids can be
// compared directly.
std::optional<qint64> bestId(const QString &folder, const QList<MatchCandidate> &candidates) {
    const std::optional<Location> l = FolderImportService::best(folder, candidates);
    if (!l) return std::nullopt;
    return l->id;
}

// Creates missing parent folders as well. Each file holds just the byte "x", so the scan tests can
// tell photos from other files by name alone.
void touch(const QString &path) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write("x");
}

}  // namespace

// norm() joins everything into one key of plain lower-case letters and digits, without accents,
// blanks or punctuation. tokens() keeps the words apart and drops those that say nothing about the
// place.
TEST(FolderKeys, NormAndTokens) {
    EXPECT_EQ(FolderImportService::norm(QStringLiteral("Műhely")),
              FolderImportService::norm(QStringLiteral("muhely")));
    EXPECT_EQ(FolderImportService::norm(QStringLiteral("Műhely")), "muhely");
    EXPECT_EQ(FolderImportService::norm(QStringLiteral("ÁRVÍZTŰRŐ tükörfúrógép, Ñandú & Ça")),
              "arvizturotukorfurogepnanduca");
    EXPECT_EQ(FolderImportService::norm(QStringLiteral("!!! – ... ///")), "");
    EXPECT_EQ(FolderImportService::tokens(QStringLiteral("Mill Yard copy")),
              (QStringList{"mill", "yard"}));
    // The hyphen and the comma split words, and a repeated word stays twice. "the", "new",
    // "folder" and "12" go, while "k12" in the next case stays.
    EXPECT_EQ(FolderImportService::tokens(QStringLiteral("Mill-mill YARD, the new folder 12")),
              (QStringList{"mill", "mill", "yard"}));
    EXPECT_EQ(FolderImportService::tokens(QStringLiteral("K12 Day/Night INT ext")),
              (QStringList{"k12"}));
    EXPECT_TRUE(FolderImportService::tokens(QStringLiteral("?!")).isEmpty());
}

TEST(FolderMatching, ScoresAndWinners) {
    // Location 5 has a blank code name and the same name as location 1's code name, which produces
    // a tie. Location 3's code name is too short to become a key.
    const QList<Location> pool{
        loc(1, QStringLiteral("Villa Rosa"), QStringLiteral("Rózsa villa")),
        loc(2, QStringLiteral("K12"), QStringLiteral("Kert")),
        loc(3, QStringLiteral("B7"), QStringLiteral("Old Mill Yard")),
        loc(4, std::nullopt, QStringLiteral("Szent István Bazilika")),
        loc(5, QStringLiteral("  "), QStringLiteral("Villa Rosa")),
    };
    // Five locations give seven candidates in pool order, so candidates[0] is "villarosa", [2] is
    // "k12" and [4] is "oldmillyard" in the scores below.
    const QList<MatchCandidate> candidates = FolderImportService::buildCandidates(pool);
    QStringList keys;
    for (const MatchCandidate &c : candidates) keys << c.key;
    // Code name before name; "B7" and a blank code name give no candidate.
    EXPECT_EQ(keys, (QStringList{"villarosa", "rozsavilla", "k12", "kert", "oldmillyard",
                                 "szentistvanbazilika", "villarosa"}));

    // Containment scores 1000 plus the length of the candidate's key: "villarosaext" holds
    // "villarosa", nine letters, so 1009. "Rosa" lies inside that key and also gets 1009, so the
    // candidate's length counts, not the shared part.
    EXPECT_EQ(FolderImportService::score(QStringLiteral("Villa Rosa – ext"), candidates[0]), 1009);
    // "k12garden" holds "k12", yet the score is 503 and not 1003: so short a key misses the
    // containment tier and falls to the one for all tokens present, here 500 plus 3.
    EXPECT_EQ(FolderImportService::score(QStringLiteral("K12 garden"), candidates[2]), 503);
    // Neither key contains the other, so the shared words count: "mill" and "yard" make 100 plus
    // 2.
    EXPECT_EQ(FolderImportService::score(QStringLiteral("Mill Yard copy"), candidates[4]), 102);
    EXPECT_EQ(FolderImportService::score(QStringLiteral("Rosa"), candidates[0]), 1009);

    const struct {
        const char *folder;
        std::optional<qint64> id;
    } cases[] = {
        {"Villa Rosa – ext", 1},  // containment; location 5 ties and comes later
        {"Rosa", 1},              // the folder key inside a longer candidate key
        {"K12 garden", 2},        // all tokens inside
        {"kert hátsó", 2},
        {"B7 Old Mill Yard", 3},  // matchable by name although the code name is too short
        {"B7", std::nullopt},
        {"Mill Yard copy", 3},    // two shared tokens
        {"Bazilika Szent", 4},    // "istvan" is missing: two shared tokens
        {"2", std::nullopt},      // one-character names match nothing
        {"A", std::nullopt},
        {"ro", std::nullopt},
        {"– !!", std::nullopt},
        {"Balaton part", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(bestId(QString::fromUtf8(c.folder), candidates), c.id) << c.folder;

    // Six names give three matches, in the order the names came in. "2" and "Nothing here" match
    // nothing and are left out, and the repeated "Rosa" is reported once.
    const auto matched = FolderImportService::match(
        {QStringLiteral("Rosa"), QStringLiteral("2"), QStringLiteral("K12 garden"),
         QStringLiteral("Nothing here"), QStringLiteral("Mill Yard copy"), QStringLiteral("Rosa")},
        pool);
    ASSERT_EQ(matched.size(), 3);
    EXPECT_EQ(matched[0].first, "Rosa");
    EXPECT_EQ(matched[0].second.id, 1);
    EXPECT_EQ(matched[1].first, "K12 garden");
    EXPECT_EQ(matched[1].second.id, 2);
    EXPECT_EQ(matched[2].first, "Mill Yard copy");
    EXPECT_EQ(matched[2].second.id, 3);
}

// The indexed matching of many names picks, for every name, the location that scoring every
// candidate picks: over the scoring table's pool and names, and over a pool of 5,000 with 2,000
// folder names as the photo import meets them, with names that lie inside keys, hold keys, share
// tokens, repeat, or are too short to match.
TEST(FolderMatching, IndexedMatchingPicksWhatScoringEveryCandidatePicks) {
    // Builds the expected answer the slow way, by running best() over all candidates for each
    // name, and compares it with match() as pairs of name and location id. Order therefore counts,
    // and so does which location wins a tie.
    const auto expectSame = [](const QStringList &names, const QList<Location> &pool) {
        const QList<MatchCandidate> candidates = FolderImportService::buildCandidates(pool);
        QList<QPair<QString, qint64>> expected;
        QSet<QString> seen;
        for (const QString &name : names) {
            // match() reports a repeated name once, so the slow side has to skip repeats as well.
            if (seen.contains(name)) continue;
            seen.insert(name);
            if (const std::optional<Location> l = FolderImportService::best(name, candidates))
                expected.append({name, l->id});
        }
        QList<QPair<QString, qint64>> got;
        for (const auto &[name, l] : FolderImportService::match(names, pool)) got.append({name, l.id});
        EXPECT_EQ(got, expected);
        // The number of matches goes back to the caller, which sets a lower bound: two empty lists
        // would be equal too and prove nothing.
        return got.size();
    };

    const QList<Location> small{
        loc(1, QStringLiteral("Villa Rosa"), QStringLiteral("Rózsa villa")),
        loc(2, QStringLiteral("K12"), QStringLiteral("Kert")),
        loc(3, QStringLiteral("B7"), QStringLiteral("Old Mill Yard")),
        loc(4, std::nullopt, QStringLiteral("Szent István Bazilika")),
        loc(5, QStringLiteral("  "), QStringLiteral("Villa Rosa")),
        loc(6, std::nullopt, QStringLiteral("Kert Kert")),
    };
    // Adds harder names to those of the scoring test: "kertkert" against a location that repeats a
    // word, and "illa" and "villaros", which are fragments of a longer key.
    const QStringList table{"Villa Rosa – ext", "Rosa", "K12 garden", "kert hátsó",
                            "B7 Old Mill Yard", "B7", "Mill Yard copy", "Bazilika Szent", "2",
                            "A", "ro", "– !!", "Balaton part", "kertkert", "illa", "villaros",
                            "Rózsa", "mill yard old"};
    EXPECT_GT(expectSame(table, small), 8);

    const char *const words[] = {"Villa", "Malom", "Kert", "Gyár", "Műhely", "Kastély", "Rosa",
                                 "Udvar", "Tó", "Híd", "Pince", "Major", "Erdő", "Bánya", "Rév"};
    QList<Location> pool;
    // The two word indexes run through all 225 pairs and then start over; the number keeps each
    // name distinct. For i = 17 the words are "Kert" and "Malom", giving LOC-17, "Kert Malom 17"
    // and id 18.
    for (int i = 0; i < 5000; ++i)
        pool.append(loc(i + 1, QStringLiteral("LOC-%1").arg(i),
                         QStringLiteral("%1 %2 %3")
                             .arg(QString::fromUtf8(words[i % 15]),
                                  QString::fromUtf8(words[(i / 15) % 15]))
                             .arg(i)));
    QStringList names;
    // i = 1 gives "Udvar 3 – ext copy". The numbers rise in threes to 5997, so from i = 1667 on,
    // with 5001, they belong to no location in the pool.
    for (int i = 0; i < 2000; ++i)
        names << QStringLiteral("%1 %2 – ext copy").arg(QString::fromUtf8(words[(i * 7) % 15])).arg(i * 3);
    // Eight more names a round, 800 in all, many of them repeated. At i = 1 "oc-13" lies inside
    // the key of LOC-13, while a bare "1" is too short to match.
    for (int i = 0; i < 100; ++i) {
        const QString w = QString::fromUtf8(words[i % 15]), v = QString::fromUtf8(words[(i * 4) % 15]);
        names << QStringLiteral("loc %1").arg(i * 17) << QStringLiteral("oc-%1").arg(i * 13)
              << QStringLiteral("%1 %2").arg(v, w) << QStringLiteral("%1%2").arg(w).arg(i)
              << w.left(3) << QStringLiteral("%1 x %2").arg(w, v) << QString::number(i)
              << QStringLiteral("%1 LOC-%2 %3").arg(v).arg(i * 7).arg(w);
    }
    EXPECT_GT(expectSame(names, pool), 2200);
}

TEST(FolderMatching, TwoSharedTokensNeedTwo) {
    const QList<Location> pool{loc(7, std::nullopt, QStringLiteral("Szent István Bazilika"))};
    const auto candidates = FolderImportService::buildCandidates(pool);
    EXPECT_EQ(FolderImportService::score(QStringLiteral("Bazilika Szent"), candidates[0]), 102);
    // One shared word does not give 101: below two shared tokens the score is 0.
    EXPECT_EQ(FolderImportService::score(QStringLiteral("Bazilika tér"), candidates[0]), 0);
}

TEST(FolderScan, ARealTree) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    touch(root + "/Alpha/a.jpg");
    touch(root + "/Alpha/B.PNG");
    touch(root + "/Alpha/d.webp");
    // This file, the dot file and the text file must be missing from Alpha's photos below.
    touch(root + "/Alpha/c.heic");
    touch(root + "/Alpha/.hidden.jpg");
    touch(root + "/Alpha/notes.txt");
    // Differs from "Alpha" only in case, so the test needs a file system that keeps the two apart.
    touch(root + "/alpha/x.jpeg");
    touch(root + "/Beta/Sub/s.JPEG");
    touch(root + "/Beta/Sub/Deeper/t.jpg");
    // A photo inside a folder whose name starts with a dot: neither may show up.
    touch(root + "/.git/h.jpg");
    touch(root + "/top.jpg");
    // The links have to exist, or the checks that the scan leaves them out would pass for the
    // wrong reason. Followed, they would add a fourth subfolder and a second photo at the top.
    ASSERT_TRUE(QFile::link(root + "/Beta", root + "/linked folder"));
    ASSERT_TRUE(QFile::link(root + "/Alpha/a.jpg", root + "/linked.jpg"));

    const ScanNode tree = runTask(FolderImportService::scanTree(root));
    EXPECT_EQ(tree.name, QDir(root).dirName());
    EXPECT_EQ(tree.photoFiles, (QStringList{root + "/top.jpg"}));
    ASSERT_EQ(tree.subfolders.size(), 3);
    EXPECT_EQ(tree.subfolders[0].name, "Alpha");  // upper case sorts first
    EXPECT_EQ(tree.subfolders[1].name, "Beta");
    EXPECT_EQ(tree.subfolders[2].name, "alpha");
    // Extensions count in any case, and the paths sort by character code: "B.PNG" precedes
    // "a.jpg".
    EXPECT_EQ(tree.subfolders[0].photoFiles,
              (QStringList{root + "/Alpha/B.PNG", root + "/Alpha/a.jpg", root + "/Alpha/d.webp"}));
    EXPECT_FALSE(tree.subfolders[0].isBranch());
    const ScanNode &beta = tree.subfolders[1];
    EXPECT_TRUE(beta.isBranch());
    // Photos stay with the folder that directly holds them; those in Sub are not lifted into Beta.
    EXPECT_TRUE(beta.photoFiles.isEmpty());
    ASSERT_EQ(beta.subfolders.size(), 1);
    EXPECT_EQ(beta.subfolders[0].photoFiles, (QStringList{root + "/Beta/Sub/s.JPEG"}));
    ASSERT_EQ(beta.subfolders[0].subfolders.size(), 1);
    EXPECT_EQ(beta.subfolders[0].subfolders[0].name, "Deeper");

    // The trailing slash must not leave the node without a name. scanTreeNow returns the tree
    // directly, with no task to run.
    EXPECT_EQ(FolderImportService::scanTreeNow(root + "/Beta/").name, "Beta");
}

TEST(FolderScan, APathThatCannotBeListedEndsTheScan) {
    QTemporaryDir dir;
    touch(dir.path() + "/file.jpg");
    // The file exists but is not a folder. That has to be an error like the missing path, not an
    // empty tree.
    EXPECT_THROW(runTask(FolderImportService::scanTree(dir.path() + "/file.jpg")), FolderScanError);
    EXPECT_THROW(runTask(FolderImportService::scanTree(dir.path() + "/missing")), FolderScanError);
    try {
        FolderImportService::scanTreeNow(dir.path() + "/missing");
        ADD_FAILURE() << "no error";
    } catch (const FolderScanError &e) {
        // The error names the path that could not be listed, just as it was passed in.
        EXPECT_EQ(e.path(), dir.path() + "/missing");
    }
}
