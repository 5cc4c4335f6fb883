#pragma once

#include <QCoroTask>
#include <QFuture>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>

#include "platform/files/kept_file.h"

// The JSON side of the kept files (writing them: platform/files/kept_file.h).
namespace kept_file {

// Compact JSON of a value, as every kept file holds it.
QByteArray compactJson(const QJsonValue &value);

// Value equality as the kept lists compare ids and filter values: numbers compare by value
// (the integer 5 equals 5.0 but never the text "5"), everything else as QJsonValue does.
bool sameValue(const QJsonValue &a, const QJsonValue &b);

}  // namespace kept_file

// The failure of a cached read when the network failed and nothing is cached for the key.
class NoCachedDataError : public std::runtime_error {
public:
    NoCachedDataError();
    // "offline és nincs mentett adat"
    static QString text();
};

// The last rows a backend query returned, one file per query key ("cache_<safe key>.json" in the
// application-support folder, a compact JSON array of row objects), so that lists show at once
// and without a connection. Services choose the keys and hand in the function that runs the real
// query. The cache holds nothing in memory beyond its files.
//
//     QJsonArray rows = co_await LocalDataCache::instance().racedRows(
//         QStringLiteral("loc_%1_np").arg(teamId),
//         [=]() -> QCoro::Task<QJsonArray> { co_return co_await client.from("locations")...; });
//
// File work runs on a worker thread. Every operation on one file (reads, saves and the row edits)
// runs strictly in the order of the calls, so two edits of one key never lose each other and a
// read sees every edit started before it. The row edits and saves never fail: the cache is a
// mirror, and the backend or the sync queue hold the truth.
class LocalDataCache {
public:
    using FetchFn = std::function<QCoro::Task<QJsonArray>()>;
    using RefreshFn = std::function<void(const QJsonArray &rows)>;
    // The rows as the file keeps them (objects), made from the rows a query answered, for a
    // query that answers in a shorter form; it runs on the cache's worker thread.
    using StoreFn = std::function<QJsonArray(const QJsonArray &rows)>;

    // The program's one cache. Tests may use it too: its files follow KESTROVA_HOME.
    static LocalDataCache &instance();
    // `raceWindow` is how long racedRows waits for the network (kRaceMs for the program's own
    // cache; a test may hold the race open or close it at once).
    explicit LocalDataCache(std::chrono::milliseconds raceWindow = std::chrono::milliseconds(kRaceMs));
    ~LocalDataCache();
    LocalDataCache(const LocalDataCache &) = delete;
    LocalDataCache &operator=(const LocalDataCache &) = delete;

    // How long racedRows waits for the network once the cached rows are at hand.
    static constexpr int kRaceMs = 400;

    // The key with every character other than an ASCII letter, digit, "_" or "-" replaced by
    // one "_": "a b/é:1" -> "a_b___1". Keys that differ only in such characters share a file.
    static QString safeKey(const QString &key);
    // The key's file in the application-support folder.
    static QString fileFor(const QString &key);

    // The file's rows, or nothing when the file is missing, unreadable, not JSON, or anything
    // other than an array of objects.
    QCoro::Task<std::optional<QJsonArray>> loadRaw(const QString &key);
    // The same rows one at a time: on the cache's worker thread, in order with the other
    // operations on the file, the number of rows goes to `count` (when given), then each row is
    // handed to `row` there as soon as it is parsed, and only that row's parse is held beside
    // the file's bytes (a long list never has its whole parse tree in memory). False when
    // loadRaw would give nothing; rows handed before the fault was found are then to be dropped.
    QCoro::Task<bool> eachRaw(const QString &key, std::function<void(const QJsonObject &)> row,
                              std::function<void(qsizetype)> count = {});
    // Replaces the key's file with the rows (with `stored` given: with what it makes of them).
    // Errors are ignored.
    QCoro::Task<> saveRaw(const QString &key, const QJsonArray &rows, StoreFn stored = {});

    // Starts the query at once and reads the file meanwhile. With nothing cached it waits for the
    // query (its rows, or NoCachedDataError when it fails). With cached rows it returns the
    // query's rows if they arrive within the race window (kRaceMs) of the file being read, else
    // (or at once when the query fails first) the cached rows. The query's rows are always
    // written to the file, also when they come too late to be returned. With `fromCache` given,
    // it is set to whether the cached rows were returned (the caller keeps it alive until then).
    // While the file may be older than one of the program's own writes (a write has ended since
    // the last query of the key that answered began), there is no race: the query's rows are
    // awaited, and the file answers only when the query fails, so a slow answer never brings
    // back rows from before the user's last change. With `stored` given, the query's rows are
    // written to the file as it makes them, and the caller reads both forms.
    QCoro::Task<QJsonArray> racedRows(const QString &key, FetchFn fetch, bool *fromCache = nullptr,
                                      StoreFn stored = {});

    // The cached rows at once, with a refresh behind them that writes the fresh rows to the file
    // and hands them to `onFresh` (a failure of the refresh ends it silently). With nothing cached,
    // or a file that may be older than the program's own last write, it is racedRows, and
    // `onFresh` is not called.
    QCoro::Task<QJsonArray> cachedRowsFirst(const QString &key, FetchFn fetch, RefreshFn onFresh);

    // Row edits that keep a cached list in step with writes made offline. A missing file starts
    // as an empty list; a file that is not a JSON array is left alone. Elements that are not
    // objects are never matched and stay where they are.
    QCoro::Task<> insertRow(const QString &key, const QJsonObject &row);
    // Appends the rows, in order, in one edit of the file.
    QCoro::Task<> insertRows(const QString &key, const QJsonArray &rows);
    // Removes every row whose "id" equals `id`.
    QCoro::Task<> deleteRow(const QString &key, const QJsonValue &id);
    // Sets the patch's members on every row whose "id" equals `id`.
    QCoro::Task<> patchRow(const QString &key, const QJsonValue &id, const QJsonObject &patch);
    // Removes every row that equals `row` on all `keyColumns`, then appends `row`.
    QCoro::Task<> upsertRow(const QString &key, const QStringList &keyColumns,
                            const QJsonObject &row);
    // Removes every row that matches (see matches()).
    QCoro::Task<> deleteWhere(const QString &key, const QJsonObject &match);
    // Sets the patch's members on every row that matches.
    QCoro::Task<> patchWhere(const QString &key, const QJsonObject &match,
                             const QJsonObject &patch);

    // True when `row` is an object and each member of `match` equals the row's member of that
    // name (a missing member counts as null). An empty match matches every object.
    static bool matches(const QJsonValue &row, const QJsonObject &match);

    // Waits until every file operation started so far has finished (for tests and shutdown).
    void waitForIdle();

private:
    using EditFn = std::function<void(QJsonArray &rows)>;
    QCoro::Task<> mutate(const QString &key, EditFn edit);

    // Runs `work` on the worker thread after every earlier operation on the same file.
    template <typename R>
    QCoro::Task<R> inOrder(const QString &path, std::function<R()> work);

    struct Lane {
        QFuture<void> tail;
        quint64 ticket = 0;
    };
    // Whether the key's file may be older than a write of the program that has ended.
    bool mayMissAWrite(const QString &key) const;
    // Notes that a query of the key, begun when backend::writesEnded() was `begun`, answered.
    void noteAnswered(const QString &key, quint64 begun);

    QHash<QString, Lane> lanes_;
    // Per file: the write count at the start of the newest query that answered.
    QHash<QString, quint64> answeredAt_;
    QThreadPool pool_;
    std::chrono::milliseconds raceWindow_;
};
