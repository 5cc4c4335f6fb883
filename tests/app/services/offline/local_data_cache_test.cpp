// The disk cache against real files in the test's own KESTROVA_HOME, with fake fetch functions
// whose timing is set by the test.
#include <unistd.h>
#include <QCoroTimer>
#include <QTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <chrono>
#include <csignal>
#include <functional>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/backend/write_epoch.h"
#include "platform/files/kept_file.h"
#include "services/offline/local_data_cache.h"
#include "support/file_size_limit.h"
#include "support/task_runner.h"

using namespace std::chrono_literals;
using testing_support::runTask;

namespace {

QJsonArray rowsOf(std::initializer_list<int> ids) {
    QJsonArray rows;
    for (int id : ids) rows.append(QJsonObject{{"id", id}, {"nev", QStringLiteral("r%1").arg(id)}});
    return rows;
}

// A fetch that answers after `ms` with `rows`, or fails then when `rows` is empty optional.
LocalDataCache::FetchFn fetchAfter(int ms, std::optional<QJsonArray> rows) {
    return [ms, rows]() -> QCoro::Task<QJsonArray> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(ms));
        if (!rows) throw std::runtime_error("SocketException: connection refused");
        co_return *rows;
    };
}

// A fetch that answers with `rows` (or fails, when it is empty optional) once `*open` holds.
LocalDataCache::FetchFn fetchWhenOpen(std::shared_ptr<bool> open, std::optional<QJsonArray> rows) {
    return [open, rows]() -> QCoro::Task<QJsonArray> {
        while (!*open) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        if (!rows) throw std::runtime_error("SocketException: connection refused");
        co_return *rows;
    };
}

// The task's result, with `*done` set the moment it is there.
QCoro::Task<QJsonArray> noteDone(QCoro::Task<QJsonArray> task, bool *done) {
    QJsonArray rows = co_await std::move(task);
    *done = true;
    co_return rows;
}

QByteArray fileBytes(const QString &key) {
    QFile f(LocalDataCache::fileFor(key));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeBytes(const QString &key, const QByteArray &bytes) {
    QFile f(LocalDataCache::fileFor(key));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QJsonArray parsed(const QByteArray &bytes) {
    return QJsonDocument::fromJson(bytes).array();
}

}  // namespace

TEST(LocalDataCache, SafeKeysAndSharedFiles) {
    struct Case {
        QString key, file;
    } cases[] = {
        {"loc_12_np", "cache_loc_12_np.json"},
        {"a b/é:1", "cache_a_b___1.json"},
        {"teams|user-7", "cache_teams_user-7.json"},
        {"őű", "cache___.json"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(QFileInfo(LocalDataCache::fileFor(c.key)).fileName(), c.file)
            << c.key.toStdString();

    auto &cache = LocalDataCache::instance();
    runTask(cache.saveRaw("a b/é:1", rowsOf({1})));
    auto shared = runTask(cache.loadRaw(QStringLiteral("a_b_é:1")));
    ASSERT_TRUE(shared.has_value());
    EXPECT_EQ(*shared, rowsOf({1}));
}

TEST(LocalDataCache, RaceOfNetworkAgainstFile) {
    const QJsonArray cached = rowsOf({1, 2});
    const QJsonArray fresh = rowsOf({3});
    // A race held open (the network always answers within it) and one closed at once (the
    // network always comes too late): which side wins is then a matter of order, not of speed.
    LocalDataCache open(std::chrono::hours(1));
    LocalDataCache closed(0ms);

    struct Case {
        const char *name;
        LocalDataCache *cache;
        std::optional<QJsonArray> network;
        QJsonArray expected;
    } cases[] = {
        {"network within the window", &open, fresh, fresh},
        {"network after the window", &closed, fresh, cached},
        {"network fails first", &open, std::nullopt, cached},
        {"empty answer counts as rows", &open, QJsonArray{}, QJsonArray{}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString key = QStringLiteral("race_%1").arg(int(&c - cases));
        runTask(c.cache->saveRaw(key, cached));
        // Within an open race the network answers once the race is under way (and a failing one
        // fails at once: the cached rows must not wait for the window); a closed race has ended
        // before the network answers.
        auto gate = std::make_shared<bool>(!c.network);
        if (c.cache == &open) QTimer::singleShot(0, [gate] { *gate = true; });
        const QJsonArray got = runTask(c.cache->racedRows(key, fetchWhenOpen(gate, c.network)));
        EXPECT_EQ(got, c.expected);
        *gate = true;
        // Whatever the network answered reaches the file, also after the race was lost.
        if (c.network) {
            EXPECT_TRUE(testing_support::spinUntil(
                [&] { return parsed(fileBytes(key)) == *c.network; }, 5s));
        } else {
            EXPECT_EQ(parsed(fileBytes(key)), cached);
        }
    }
}

// The program's own race gives the network its whole window: a timer of a shade less, started
// just before the race begins (so due before the race's own, which starts once the file is read),
// finds the race still waiting. (Started after the race, it could be due after the race's own: a
// file read that ends before the race awaits it starts the race's timer at once.)
TEST(LocalDataCache, TheNetworkGetsItsWholeWindow) {
    auto &cache = LocalDataCache::instance();
    runTask(cache.saveRaw("window", rowsOf({1})));
    auto gate = std::make_shared<bool>(false);
    bool answered = false;
    std::optional<bool> answeredEarly;
    QTimer marker;
    marker.setSingleShot(true);
    marker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&marker, &QTimer::timeout, [&] { answeredEarly = answered; });
    marker.start(LocalDataCache::kRaceMs - 1);
    QCoro::Task<QJsonArray> race =
        noteDone(cache.racedRows("window", fetchWhenOpen(gate, rowsOf({2}))), &answered);
    EXPECT_EQ(runTask(std::move(race)), rowsOf({1}));
    ASSERT_TRUE(testing_support::spinUntil([&] { return answeredEarly.has_value(); }));
    EXPECT_FALSE(*answeredEarly) << "the cached rows came before the network's window ended";
    *gate = true;
    EXPECT_TRUE(
        testing_support::spinUntil([&] { return parsed(fileBytes("window")) == rowsOf({2}); }, 5s));
}

// Once a write of the program has ended, the file may lack it: until a query begun after that
// write has answered, a slow network is waited for instead of losing the race to the file, and
// the file answers only when the network fails.
TEST(LocalDataCache, AfterTheProgramsOwnWriteASlowNetworkIsWaitedFor) {
    LocalDataCache closed(0ms);  // the network always comes too late for the race
    const QString key = QStringLiteral("after_write");
    // The race with the network held until the race is over: the file's answer, then the
    // network's rows reach the file.
    auto fileWins = [&](const QJsonArray &network) {
        auto gate = std::make_shared<bool>(false);
        const QJsonArray got = runTask(closed.racedRows(key, fetchWhenOpen(gate, network)));
        *gate = true;
        EXPECT_TRUE(testing_support::spinUntil([&] { return parsed(fileBytes(key)) == network; }));
        return got;
    };
    // The network answering a moment after the race began (waited for only while the file may
    // lack a write).
    auto soon = [] {
        auto gate = std::make_shared<bool>(false);
        QTimer::singleShot(0, [gate] { *gate = true; });
        return gate;
    };
    runTask(closed.saveRaw(key, rowsOf({1})));
    // A query that answers makes the file current.
    runTask(closed.racedRows(key, fetchWhenOpen(std::make_shared<bool>(true), rowsOf({1}))));
    ASSERT_TRUE(testing_support::spinUntil([&] { return parsed(fileBytes(key)) == rowsOf({1}); }));
    EXPECT_EQ(fileWins(rowsOf({2})), rowsOf({1})) << "no write since the last answer";

    backend::noteWriteEnded();
    bool fromCache = true;
    EXPECT_EQ(runTask(closed.racedRows(key, fetchWhenOpen(soon(), rowsOf({3})), &fromCache)),
              rowsOf({3}));
    EXPECT_FALSE(fromCache);
    // That answer began after the write: the race is back.
    EXPECT_EQ(fileWins(rowsOf({4})), rowsOf({3}));

    // Offline after a write: the file still answers, and nothing is thrown.
    backend::noteWriteEnded();
    EXPECT_EQ(runTask(closed.racedRows(key, fetchAfter(20, std::nullopt), &fromCache)), rowsOf({4}));
    EXPECT_TRUE(fromCache);
    // A query that began before a write ended does not make the file current.
    auto gate = std::make_shared<bool>(false);
    QCoro::Task<QJsonArray> racing = closed.racedRows(key, fetchWhenOpen(gate, rowsOf({5})));
    backend::noteWriteEnded();
    *gate = true;
    EXPECT_EQ(runTask(std::move(racing)), rowsOf({5}));
    EXPECT_EQ(runTask(closed.racedRows(key, fetchWhenOpen(soon(), rowsOf({6})))), rowsOf({6}));

    // The cached-first read does not hand out the file either while it may lack a write.
    backend::noteWriteEnded();
    bool refreshed = false;
    EXPECT_EQ(runTask(closed.cachedRowsFirst(key, fetchWhenOpen(soon(), rowsOf({7})),
                                             [&](const QJsonArray &) { refreshed = true; })),
              rowsOf({7}));
    EXPECT_FALSE(refreshed);
}

TEST(LocalDataCache, NothingCachedWaitsForTheNetwork) {
    auto &cache = LocalDataCache::instance();
    const QJsonArray got = runTask(cache.racedRows("fresh", fetchAfter(600, rowsOf({9}))));
    EXPECT_EQ(got, rowsOf({9}));
    EXPECT_EQ(parsed(fileBytes("fresh")), rowsOf({9}));

    try {
        runTask(cache.racedRows("none", fetchAfter(20, std::nullopt)));
        FAIL() << "expected NoCachedDataError";
    } catch (const NoCachedDataError &e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("offline és nincs mentett adat"));
    }
    EXPECT_FALSE(QFile::exists(LocalDataCache::fileFor("none")));
}

TEST(LocalDataCache, CachedRowsFirstRefreshesBehind) {
    auto &cache = LocalDataCache::instance();
    runTask(cache.saveRaw("first", rowsOf({1})));
    // An answered query makes the file current (other tests of this program may have written).
    runTask(cache.racedRows("first", fetchAfter(0, rowsOf({1}))));
    std::optional<QJsonArray> refreshed;
    const QJsonArray got = runTask(cache.cachedRowsFirst(
        "first", fetchAfter(100, rowsOf({2})), [&](const QJsonArray &r) { refreshed = r; }));
    EXPECT_EQ(got, rowsOf({1}));
    ASSERT_TRUE(testing_support::spinUntil([&] { return refreshed.has_value(); }, 5s));
    EXPECT_EQ(*refreshed, rowsOf({2}));
    EXPECT_EQ(parsed(fileBytes("first")), rowsOf({2}));

    // No file: it is the race, and the callback stays out of it.
    bool called = false;
    const QJsonArray none = runTask(cache.cachedRowsFirst(
        "second", fetchAfter(10, rowsOf({5})), [&](const QJsonArray &) { called = true; }));
    EXPECT_EQ(none, rowsOf({5}));
    testing_support::spin(100ms);
    EXPECT_FALSE(called);
}

TEST(LocalDataCache, UnusableFilesReadAsAbsentAndEditsLeaveThemAlone) {
    auto &cache = LocalDataCache::instance();
    const QByteArray contents[] = {"{}", "[{\"id\":1},{\"id\":", "[1,2]", "not json"};
    for (const QByteArray &bytes : contents) {
        SCOPED_TRACE(bytes.toStdString());
        writeBytes("bad", bytes);
        EXPECT_FALSE(runTask(cache.loadRaw("bad")).has_value());
        runTask(cache.insertRow("bad", QJsonObject{{"id", 3}}));
        if (bytes == "[1,2]") {
            // An array with foreign elements is edited and keeps them.
            EXPECT_EQ(fileBytes("bad"), QByteArray("[1,2,{\"id\":3}]"));
        } else {
            EXPECT_EQ(fileBytes("bad"), bytes);
        }
    }
    // The next successful save repairs it.
    runTask(cache.saveRaw("bad", rowsOf({1})));
    EXPECT_EQ(*runTask(cache.loadRaw("bad")), rowsOf({1}));
}

// Reading row by row gives what loadRaw gives, for usable and unusable files alike: strings
// with brackets, commas, quotes and escapes, nesting, blanks, and every way a file can be broken.
TEST(LocalDataCache, RowByRowReadsWhatLoadRawReads) {
    auto &cache = LocalDataCache::instance();
    const QByteArray contents[] = {
        "[]",
        " \n[ ]\t",
        R"([{"id":1,"nev":"a ], b }, \"c\" [","x":{"y":[1,{"z":"]"}]}},{"id":2,"nev":"\\"}])",
        "[\n  {\"id\": 1} ,\r\n {\"id\": 2, \"kepek\": [\"u,1\", \"u]2\"]}\n]\n",
        R"([{"id":1,"nev":"\u00e9\u0151 \/ \\ \n"}])",
        "{}", "[{\"id\":1},{\"id\":", "[1,2]", "not json", "[{\"id\":1},]", "[{\"id\":1}] x",
        "[{\"id\":1}{\"id\":2}]", "[{\"id\":1]", "[{\"id\":\"open]", "[[{\"id\":1}]]", "",
        "[{\"id\":1},{\"id\":2}", "[{\"a\":1}],[]", "[{\"id\":1,}]"};
    for (const QByteArray &bytes : contents) {
        SCOPED_TRACE(bytes.toStdString());
        writeBytes("rows", bytes);
        const std::optional<QJsonArray> whole = runTask(cache.loadRaw("rows"));
        QJsonArray rows;
        qsizetype counted = -1;
        const bool read = runTask(cache.eachRaw(
            "rows", [&rows](const QJsonObject &row) { rows.append(row); },
            [&counted](qsizetype n) { counted = n; }));
        EXPECT_EQ(read, whole.has_value());
        if (!read || !whole) continue;
        EXPECT_EQ(rows, *whole);
        EXPECT_EQ(counted, whole->size());
    }
    QFile::remove(LocalDataCache::fileFor("rows"));
    EXPECT_FALSE(runTask(cache.eachRaw("rows", [](const QJsonObject &) {})));
}

namespace {
[[noreturn]] void dieBeforeRename(const QString &) {
    _exit(3);
}
}  // namespace

// A save or an edit the disk has no room for keeps the cached file as it was and is reported
// (the program's error reporter receives what kept files report).
TEST(LocalDataCache, WritesTheDiskRefusesKeepTheOldFileAndAreReported) {
    std::mutex mutex;
    QStringList reported;
    kept_file::setFailureReporter([&](const QString &path, const QString &) {
        std::lock_guard lock(mutex);
        reported << path;
    });
    QJsonArray big;
    for (int i = 0; i < 200; ++i) big.append(QJsonObject{{"id", i}, {"nev", QStringLiteral("hosszabb név %1").arg(i)}});
    LocalDataCache &cache = LocalDataCache::instance();
    const struct {
        const char *name;
        std::function<QCoro::Task<>()> write;
    } cases[] = {
        {"save", [&] { return cache.saveRaw(QStringLiteral("refused_save"), big); }},
        {"edit", [&] {
             return cache.insertRow(QStringLiteral("refused_edit"),
                                    QJsonObject{{"id", 999}, {"nev", QString(9000, QLatin1Char('x'))}});
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString key = QStringLiteral("refused_") + QLatin1String(c.name);
        runTask(cache.saveRaw(key, rowsOf({1, 2})));
        const QByteArray before = fileBytes(key);
        ASSERT_EQ(parsed(before), rowsOf({1, 2}));
        {
            std::lock_guard lock(mutex);
            reported.clear();
        }
        {
            testing_support::FileSizeLimit full(4096);
            runTask(c.write());
        }
        EXPECT_EQ(fileBytes(key), before);
        std::lock_guard lock(mutex);
        EXPECT_EQ(reported, QStringList{LocalDataCache::fileFor(key)});
    }
    kept_file::setFailureReporter({});
}

TEST(LocalDataCacheDeathTest, CrashBetweenWriteAndRenameKeepsTheOldFile) {
    // Fork at the statement, so the child writes the very file this test looks at.
    GTEST_FLAG_SET(death_test_style, "fast");
    auto &cache = LocalDataCache::instance();
    runTask(cache.saveRaw("crash", rowsOf({1, 2})));
    const QByteArray before = fileBytes("crash");
    const QString path = LocalDataCache::fileFor("crash");
    EXPECT_EXIT(
        {
            kept_file::setBeforeRenameHook(&dieBeforeRename);
            kept_file::writeAtomically(path, "[{\"id\":99}]");
        },
        testing::ExitedWithCode(3), "");
    EXPECT_EQ(fileBytes("crash"), before);
    EXPECT_EQ(*runTask(cache.loadRaw("crash")), rowsOf({1, 2}));
    runTask(cache.saveRaw("crash", rowsOf({7})));
    EXPECT_EQ(*runTask(cache.loadRaw("crash")), rowsOf({7}));
}

TEST(LocalDataCache, RowEdits) {
    auto &cache = LocalDataCache::instance();
    // With no file an edit starts from an empty list and creates the file.
    runTask(cache.deleteRow("none", 1));
    EXPECT_EQ(fileBytes("none"), QByteArray("[]"));
    EXPECT_TRUE(runTask(cache.loadRaw("none")).has_value());

    const QJsonArray start = {
        QJsonObject{{"id", 5}, {"a", 1}, {"b", 1}},
        QJsonObject{{"id", "5"}, {"a", 1}},
        QJsonObject{{"id", 5}, {"a", 2}},
        QJsonObject{{"id", 6}, {"member_id", 1}, {"datum", "d1"}, {"x", 1}},
        QJsonObject{{"id", 7}, {"member_id", 1}, {"datum", "d2"}},
    };
    struct Case {
        const char *name;
        std::function<QCoro::Task<>()> edit;
        QJsonArray expected;
    } cases[] = {
        {"patchRow: every row with the integer id, named members only",
         [&] {
             return cache.patchRow("rows", 5, {{"a", 9}});
         },
         {QJsonObject{{"id", 5}, {"a", 9}, {"b", 1}}, start[1], QJsonObject{{"id", 5}, {"a", 9}},
          start[3], start[4]}},
        {"deleteRow: the text \"5\" is another id",
         [&] { return cache.deleteRow("rows", 5); },
         {start[1], start[3], start[4]}},
        {"upsertRow replaces the same member and day and appends",
         [&] {
             return cache.upsertRow("rows", {"member_id", "datum"},
                                    {{"id", 8}, {"member_id", 1}, {"datum", "d1"}});
         },
         {start[0], start[1], start[2], start[4],
          QJsonObject{{"id", 8}, {"member_id", 1}, {"datum", "d1"}}}},
        {"deleteWhere with an empty match empties the object rows",
         [&] { return cache.deleteWhere("rows", {}); },
         {}},
        {"deleteWhere: a null matches a missing member",
         [&] {
             return cache.deleteWhere("rows", {{"member_id", QJsonValue::Null}});
         },
         {start[3], start[4]}},
        {"patchWhere",
         [&] {
             return cache.patchWhere("rows", {{"member_id", 1}}, {{"x", 2}});
         },
         {start[0], start[1], start[2],
          QJsonObject{{"id", 6}, {"member_id", 1}, {"datum", "d1"}, {"x", 2}},
          QJsonObject{{"id", 7}, {"member_id", 1}, {"datum", "d2"}, {"x", 2}}}},
        {"insertRow appends",
         [&] {
             return cache.insertRow("rows", {{"id", -1000000000}});
         },
         [&] {
             QJsonArray r = start;
             r.append(QJsonObject{{"id", -1000000000}});
             return r;
         }()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        runTask(cache.saveRaw("rows", start));
        runTask(c.edit());
        EXPECT_EQ(*runTask(cache.loadRaw("rows")), c.expected);
    }
}

TEST(LocalDataCache, EditsOfOneKeyNeverLoseEachOther) {
    auto &cache = LocalDataCache::instance();
    runTask(cache.saveRaw("many", rowsOf({})));
    // Started together without waiting: each edit must see the one before it.
    std::vector<QCoro::Task<>> edits;
    for (int i = 0; i < 50; ++i) edits.push_back(cache.insertRow("many", {{"id", i}}));
    edits.push_back(cache.patchRow("many", 49, {{"last", true}}));
    edits.push_back(cache.deleteRow("many", 0));
    for (auto &edit : edits) runTask(std::move(edit));
    const QJsonArray rows = *runTask(cache.loadRaw("many"));
    ASSERT_EQ(rows.size(), 49);
    EXPECT_EQ(rows.first().toObject().value("id").toInt(), 1);
    EXPECT_TRUE(rows.last().toObject().value("last").toBool());
}
