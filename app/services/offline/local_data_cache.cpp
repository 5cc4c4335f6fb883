/*
 * Stores the rows of backend queries as JSON files and decides for each read whether the file or
 * the network answers. Reads, saves and row edits all pass through inOrder, which chains the work
 * on one file and runs it on a small thread pool, while the coroutines around it carry on in the
 * caller's thread. A query that answers first notes the write count at its start, then saves its
 * rows. Later reads compare that mark with the current count to see whether the file may lack a
 * recent write. The maps of lanes and marks have no lock, so one thread must make the calls.
 */
#include "services/offline/local_data_cache.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "core/app_paths.h"
#include "platform/async/signal_wait.h"
#include "platform/backend/write_epoch.h"
#include "services/frame/run_reported.h"

// ---------------------------------------------------------------------------------------------
// kept_file

namespace kept_file {

// QJsonDocument holds only an array or an object at its top, so those are written directly and
// scalars take a detour.
QByteArray compactJson(const QJsonValue &value) {
    if (value.isArray()) return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    if (value.isObject()) return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    // A bare scalar: wrap it in an array and strip the brackets.
    QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // For the number 5 the text is "[5]", three bytes, and the one byte from index 1 is left: "5".
    return text.mid(1, text.size() - 2);
}

bool sameValue(const QJsonValue &a, const QJsonValue &b) {
    if (a.isDouble() && b.isDouble()) {
        // Integers beyond 2^53 lose precision as doubles: compare them as integers when both
        // hold integral values.
        const double da = a.toDouble(), db = b.toDouble();
        // 9007199254740992 and 9007199254740993 become the same double but differ as integers.
        // Fractions must stay out of this branch, as must values near 2^63 (about 9.22e18), which
        // toInteger cannot represent.
        if (std::trunc(da) == da && std::trunc(db) == db && std::fabs(da) < 9.2e18 &&
            std::fabs(db) < 9.2e18)
            return a.toInteger() == b.toInteger();
        return da == db;
    }
    // Undefined is what a lookup gives for a missing member. Turning it into null lets a filter
    // for null also find rows without that member.
    if (a.isUndefined() || b.isUndefined()) {
        const QJsonValue na = a.isUndefined() ? QJsonValue() : a;
        const QJsonValue nb = b.isUndefined() ? QJsonValue() : b;
        return na == nb;
    }
    return a == b;
}

}  // namespace kept_file

// ---------------------------------------------------------------------------------------------
// NoCachedDataError

QString NoCachedDataError::text() {
    return QStringLiteral("offline és nincs mentett adat");
}

NoCachedDataError::NoCachedDataError() : std::runtime_error(text().toStdString()) {}

// ---------------------------------------------------------------------------------------------
// LocalDataCache

namespace {

// Reads a file as a JSON array; nothing when it is missing, unreadable or not an array.
std::optional<QJsonArray> readArray(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    // An empty file gives no array either, so it counts as unreadable and not as an empty list.
    if (error.error != QJsonParseError::NoError || !doc.isArray()) return std::nullopt;
    return doc.array();
}

// Skips the four blanks JSON allows. The result is `size` when nothing else follows, which callers
// use to test for trailing text.
size_t skipBlanks(const char *text, size_t at, size_t size) {
    while (at < size && (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' || text[at] == '\t'))
        ++at;
    return at;
}

// Parses the JSON array `text` one element at a time: a scan that follows strings and nesting
// finds every element's extent (their number goes to `count` first), then each element alone is
// parsed and handed to `row`. False when the text is not an array of objects (an element that
// does not parse, a scalar, trailing text).
bool eachObject(const QByteArray &text, const std::function<void(qsizetype)> &count,
                const std::function<void(const QJsonObject &)> &row) {
    const char *t = text.constData();
    const size_t n = size_t(text.size());
    // For `[{"a":[1,2]},{"b":3}]` the extents are [1, 12) and [13, 20): the comma at index 8 lies
    // at depth 2 and does not end the element.
    std::vector<std::pair<size_t, size_t>> extents;  // [begin, end) of each element
    size_t i = skipBlanks(t, 0, n);
    if (i >= n || t[i] != '[') return false;
    i = skipBlanks(t, i + 1, n);
    // An empty array needs its own branch, as the loop below would record an empty extent that
    // does not parse.
    if (i < n && t[i] == ']') {
        if (skipBlanks(t, i + 1, n) != n) return false;
    } else {
        for (;;) {
            const size_t start = i;
            int depth = 0;
            bool inString = false;
            for (; i < n; ++i) {
                const char c = t[i];
                if (inString) {
                    // Steps over the escaped character, so that `\"` does not close the string. On
                    // a text cut off after the backslash, `i` may pass `n`, which the test after
                    // the loop allows for.
                    if (c == '\\')
                        ++i;
                    else if (c == '"')
                        inString = false;
                    continue;
                }
                if (c == '"') {
                    inString = true;
                } else if (c == '{' || c == '[') {
                    ++depth;
                } else if (c == '}' || c == ']') {
                    if (depth == 0) break;
                    --depth;
                } else if (c == ',' && depth == 0) {
                    break;
                }
            }
            // The text ended before the closing bracket, as in a file cut short.
            if (i >= n) return false;
            extents.emplace_back(start, i);
            if (t[i] == ']') {
                if (skipBlanks(t, i + 1, n) != n) return false;
                break;
            }
            // After a trailing comma the next extent is empty, and its parse below makes the whole
            // text fail.
            i = skipBlanks(t, i + 1, n);
        }
    }
    // Called before any element is parsed, so a count may arrive for a text that is then refused.
    if (count) count(qsizetype(extents.size()));
    for (const auto &[begin, end] : extents) {
        QJsonParseError error;
        // fromRawData does not copy: the document reads straight from `text`, which must stay
        // alive and unchanged during the loop.
        const QJsonDocument doc = QJsonDocument::fromJson(
            QByteArray::fromRawData(t + begin, qsizetype(end - begin)), &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject()) return false;
        row(doc.object());
    }
    return true;
}

// True for an empty array, so a stored empty list is a valid cached answer and not a missing one.
bool allObjects(const QJsonArray &rows) {
    for (const QJsonValue &row : rows)
        if (!row.isObject()) return false;
    return true;
}

// A row without an "id" compares as null, so a null `id` matches it.
bool idEquals(const QJsonValue &row, const QJsonValue &id) {
    return row.isObject() && kept_file::sameValue(row.toObject().value(QStringLiteral("id")), id);
}

// The array hands out copies of its elements, so the changed object has to be put back. Members
// that the patch does not name stay; a nested object in the patch replaces the old one whole.
void setMembers(QJsonArray &rows, qsizetype index, const QJsonObject &patch) {
    QJsonObject row = rows.at(index).toObject();
    for (auto it = patch.begin(); it != patch.end(); ++it) row.insert(it.key(), it.value());
    rows.replace(index, row);
}

template <typename Pred>
void removeIf(QJsonArray &rows, Pred pred) {
    // Goes from the end because removeAt shifts the later elements down; a forward walk would skip
    // the row after each removed one.
    for (qsizetype i = rows.size() - 1; i >= 0; --i)
        if (pred(rows.at(i))) rows.removeAt(i);
}

// The two ends of the race in racedRows: the network side settles once with rows or with
// nothing; the timer only wakes the waiting side.
class RaceState : public QObject {
    Q_OBJECT
public:
    // The signal carries no data and is lost when nobody waits yet, so the waiting side tests
    // these flags before each wait.
    bool settled = false;
    std::optional<QJsonArray> rows;
    bool timedOut = false;

    void settle(std::optional<QJsonArray> result) {
        if (settled) return;
        settled = true;
        // The rows must be in place before the signal, since the waiting side reads them when it
        // wakes.
        rows = std::move(result);
        emit wake();
    }
    void timeout() {
        // Leaves `settled` alone, so the network side can still finish normally after the race is
        // over.
        timedOut = true;
        emit wake();
    }

signals:
    void wake();
};

QCoro::Task<> networkSide(LocalDataCache *cache, QString key, LocalDataCache::FetchFn fetch,
                          std::shared_ptr<RaceState> state, std::function<void(quint64)> answered,
                          LocalDataCache::StoreFn stored) {
    // Read before the query starts: a write that ends while it runs may be missing from its
    // answer. Begun at 3 with a write ending meanwhile, the mark stays 3 while the count is 4, and
    // the next read waits for the network.
    const quint64 begun = backend::writesEnded();
    std::optional<QJsonArray> rows;
    try {
        rows = co_await fetch();
    } catch (...) {
        // The exception stops here; the waiting side only sees that no rows came.
        rows.reset();
    }
    if (rows) {
        // The mark comes first, but the save takes its place in the file's lane before control
        // returns to the event loop, so a later read stands behind it.
        answered(begun);
        co_await cache->saveRaw(key, *rows, std::move(stored));
    }
    // Settling follows the save, so the time spent writing the file also counts against the race
    // window.
    state->settle(std::move(rows));
}

QCoro::Task<> refreshBehind(LocalDataCache *cache, QString key, LocalDataCache::FetchFn fetch,
                            LocalDataCache::RefreshFn onFresh, std::function<void(quint64)> answered) {
    const quint64 begun = backend::writesEnded();
    QJsonArray rows;
    try {
        rows = co_await fetch();
    } catch (...) {
        co_return;
    }
    answered(begun);
    // The file is written before the callback runs, so a read of the key started from the callback
    // finds these rows or newer ones.
    co_await cache->saveRaw(key, rows);
    if (!onFresh) co_return;
    try {
        onFresh(rows);
    } catch (...) {
    }
}

}  // namespace

LocalDataCache &LocalDataCache::instance() {
    // Never destroyed: background writes may still finish while the program exits.
    static LocalDataCache *self = new LocalDataCache;
    return *self;
}

LocalDataCache::LocalDataCache(std::chrono::milliseconds raceWindow) : raceWindow_(raceWindow) {
    // Two threads let the work on one file go on while another is slow; the order within a file
    // comes from the lanes, not from the pool. Idle threads end after five seconds.
    pool_.setMaxThreadCount(2);
    pool_.setExpiryTimeout(5000);
}

LocalDataCache::~LocalDataCache() {
    pool_.waitForDone();
}

void LocalDataCache::waitForIdle() {
    // Blocks the calling thread until the pool is idle. Coroutines waiting for a result go on only
    // when their event loop runs again.
    pool_.waitForDone();
}

QString LocalDataCache::safeKey(const QString &key) {
    QString safe;
    safe.reserve(key.size());
    for (const QChar c : key) {
        // Works on UTF-16 units, so a character outside the basic plane, such as an emoji, becomes
        // two underscores.
        const char16_t u = c.unicode();
        const bool keep = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
                          (u >= '0' && u <= '9') || u == '_' || u == '-';
        safe.append(keep ? c : QChar(u'_'));
    }
    return safe;
}

// The path also names the lane and the write mark, so keys that share a file share those too.
QString LocalDataCache::fileFor(const QString &key) {
    return AppPaths::appSupportFile(QStringLiteral("cache_") + safeKey(key) +
                                    QStringLiteral(".json"));
}

template <typename R>
QCoro::Task<R> LocalDataCache::inOrder(const QString &path, std::function<R()> work) {
    Lane &lane = lanes_[path];
    // Everything up to the co_await runs within the call itself, so the place in the order is
    // fixed when the operation is called, not when it is awaited.
    const quint64 ticket = ++lane.ticket;
    // A lane just made has no tail yet (a default QFuture counts as cancelled, not as done).
    QFuture<void> previous = ticket == 1 ? QtFuture::makeReadyFuture() : lane.tail;
    // The work starts on the pool once the previous operation on this path is done.
    QFuture<R> next = previous.then(&pool_, std::move(work));
    // Drops the result, so that operations with different result types can follow each other in
    // one lane.
    lane.tail = next.then([](R) {});
    R result = co_await next;
    // The last operation of a file leaves no lane behind.
    auto it = lanes_.find(path);
    // The lane is looked up again because other calls may have changed the map during the wait.
    // With tickets 1 and 2 queued, the end of 1 finds ticket 2 and keeps the lane; the end of 2
    // erases it, and the next operation starts at 1 again.
    if (it != lanes_.end() && it->ticket == ticket) lanes_.erase(it);
    co_return result;
}

QCoro::Task<std::optional<QJsonArray>> LocalDataCache::loadRaw(const QString &key) {
    const QString path = fileFor(key);
    // Named, not a temporary of the co_await expression: GCC 12 destroys such temporaries twice.
    std::function<std::optional<QJsonArray>()> work = [path]() -> std::optional<QJsonArray> {
        auto rows = readArray(path);
        // One element that is not an object discards the whole list, so callers need not check the
        // rows' kind.
        if (!rows || !allObjects(*rows)) return std::nullopt;
        return rows;
    };
    co_return co_await inOrder(path, std::move(work));
}

QCoro::Task<bool> LocalDataCache::eachRaw(const QString &key,
                                          std::function<void(const QJsonObject &)> row,
                                          std::function<void(qsizetype)> count) {
    const QString path = fileFor(key);
    // The callbacks move into the work because it may start long after this call has suspended.
    // What they refer to must live until the task is done.
    std::function<bool()> work = [path, row = std::move(row), count = std::move(count)]() -> bool {
        QFile file(path);
        // Without a readable file neither callback runs.
        if (!file.open(QIODevice::ReadOnly)) return false;
        return eachObject(file.readAll(), count, row);
    };
    co_return co_await inOrder(path, std::move(work));
}

QCoro::Task<> LocalDataCache::saveRaw(const QString &key, const QJsonArray &rows, StoreFn stored) {
    const QString path = fileFor(key);
    // The result is a bool although it is dropped below: inOrder keeps and passes on a value, so
    // it cannot take a function returning void.
    std::function<bool()> work = [path, rows, stored = std::move(stored)] {
        const QJsonArray kept = stored ? stored(rows) : rows;
        return kept_file::writeAtomically(path, QJsonDocument(kept).toJson(QJsonDocument::Compact));
    };
    co_await inOrder(path, std::move(work));
}

QCoro::Task<QJsonArray> LocalDataCache::racedRows(const QString &key, FetchFn fetch,
                                                  bool *fromCache, StoreFn stored) {
    if (fromCache) *fromCache = false;
    // Shared with the network side, which may settle it long after this call has returned the
    // cached rows.
    auto state = std::make_shared<RaceState>();
    // Decided before the query starts: its own answer must not make the file look fresh.
    const bool behindAWrite = mayMissAWrite(key);
    // The network side starts before anything else and is never cancelled.
    runReported(networkSide(this, key, std::move(fetch), state,
                            [this, key](quint64 begun) { noteAnswered(key, begun); },
                            std::move(stored)),
                QStringLiteral("cache read"));

    const std::optional<QJsonArray> cached = co_await loadRaw(key);
    // No timer here: either there is nothing to fall back on, or the file may lack a recent write.
    // The cached rows then serve only after the query has failed.
    if (!cached || behindAWrite) {
        while (!state->settled) co_await awaitSignal(state.get(), &RaceState::wake);
        if (state->rows) co_return *state->rows;
        if (!cached) throw NoCachedDataError();
        if (fromCache) *fromCache = true;
        co_return *cached;
    }

    QTimer timer;
    timer.setSingleShot(true);
    // A coarse timer may fire up to 5 % early; the network gets its whole head start.
    timer.setTimerType(Qt::PreciseTimer);
    // The timer is local, so returning early destroys it and no late timeout reaches the state.
    QObject::connect(&timer, &QTimer::timeout, state.get(), [s = state.get()] { s->timeout(); });
    // The window opens only now, after the file was read. If the read took 50 ms, the network has
    // had about 450 ms in all with the default window.
    timer.start(raceWindow_);
    while (!state->settled && !state->timedOut) co_await awaitSignal(state.get(), &RaceState::wake);
    // Settled without rows means that the query failed, so the cached rows go out without waiting
    // for the rest of the window.
    if (state->settled && state->rows) co_return *state->rows;
    if (fromCache) *fromCache = true;
    co_return *cached;
}

QCoro::Task<QJsonArray> LocalDataCache::cachedRowsFirst(const QString &key, FetchFn fetch,
                                                        RefreshFn onFresh) {
    const std::optional<QJsonArray> cached = co_await loadRaw(key);
    // Tested after the file was read, so a write that ended during the reading counts too. The
    // query has not started yet and runs just once, either in the race or in the refresh.
    if (!cached || mayMissAWrite(key)) {
        QCoro::Task<QJsonArray> race = racedRows(key, std::move(fetch));
        co_return co_await std::move(race);
    }
    runReported(refreshBehind(this, key, std::move(fetch), std::move(onFresh),
                              [this, key](quint64 begun) { noteAnswered(key, begun); }),
                QStringLiteral("cache refresh"));
    co_return *cached;
}

// With a count of 2, a file whose newest answered query began at 1 may miss the second write; one
// whose query began at 2 does not.
bool LocalDataCache::mayMissAWrite(const QString &key) const {
    const quint64 written = backend::writesEnded();
    // A file this run has not read yet counts as of the run's start.
    return written > answeredAt_.value(fileFor(key), 0);
}

// Called only for queries that answered; a failed one leaves the mark, so the next reads go on
// waiting for the network.
void LocalDataCache::noteAnswered(const QString &key, quint64 begun) {
    quint64 &at = answeredAt_[fileFor(key)];
    at = std::max(at, begun);
}

// Reading, editing and writing form one piece of work in the lane, so no other operation on the
// file comes between them.
QCoro::Task<> LocalDataCache::mutate(const QString &key, EditFn edit) {
    const QString path = fileFor(key);
    std::function<bool()> work = [path, edit = std::move(edit)] {
        // An exception must not leave the work: it would pass into the lane's future, and
        // operations chained to it would not run.
        try {
            QJsonArray rows;
            if (QFileInfo::exists(path)) {
                auto existing = readArray(path);
                // Not an array: leave the file alone; the next successful save replaces it.
                if (!existing) return false;
                rows = std::move(*existing);
            }
            edit(rows);
            // Writes even if the edit changed nothing. A delete on a missing file therefore leaves
            // "[]", which later reads take as an empty cached list.
            return kept_file::writeAtomically(path,
                                              QJsonDocument(rows).toJson(QJsonDocument::Compact));
        } catch (...) {
            return false;
        }
    };
    co_await inOrder(path, std::move(work));
}

QCoro::Task<> LocalDataCache::insertRow(const QString &key, const QJsonObject &row) {
    // The edit holds its own copy of the row, since it runs later on a worker thread. Rows with
    // the same id are not looked for; upsertRow does that.
    EditFn edit = [row](QJsonArray &rows) { rows.append(row); };
    co_await mutate(key, std::move(edit));
}

QCoro::Task<> LocalDataCache::insertRows(const QString &key, const QJsonArray &rows) {
    EditFn edit = [rows](QJsonArray &kept) {
        for (const QJsonValue &row : rows) kept.append(row);
    };
    co_await mutate(key, std::move(edit));
}

QCoro::Task<> LocalDataCache::deleteRow(const QString &key, const QJsonValue &id) {
    EditFn edit = [id](QJsonArray &rows) {
        removeIf(rows, [&](const QJsonValue &row) { return idEquals(row, id); });
    };
    co_await mutate(key, std::move(edit));
}

QCoro::Task<> LocalDataCache::patchRow(const QString &key, const QJsonValue &id,
                                       const QJsonObject &patch) {
    EditFn edit = [id, patch](QJsonArray &rows) {
        for (qsizetype i = 0; i < rows.size(); ++i)
            if (idEquals(rows.at(i), id)) setMembers(rows, i, patch);
    };
    co_await mutate(key, std::move(edit));
}

QCoro::Task<> LocalDataCache::upsertRow(const QString &key, const QStringList &keyColumns,
                                        const QJsonObject &row) {
    QJsonObject match;
    // The row must hold all key columns: inserting an undefined value adds no member, so a missing
    // column sets no condition. If none is present, the match is empty and each stored object is
    // removed.
    for (const QString &column : keyColumns) match.insert(column, row.value(column));
    EditFn edit = [match, row](QJsonArray &rows) {
        removeIf(rows, [&](const QJsonValue &r) { return matches(r, match); });
        // The new row goes to the end, whatever place the replaced one had.
        rows.append(row);
    };
    co_await mutate(key, std::move(edit));
}

QCoro::Task<> LocalDataCache::deleteWhere(const QString &key, const QJsonObject &match) {
    EditFn edit = [match](QJsonArray &rows) {
        removeIf(rows, [&](const QJsonValue &r) { return matches(r, match); });
    };
    co_await mutate(key, std::move(edit));
}

QCoro::Task<> LocalDataCache::patchWhere(const QString &key, const QJsonObject &match,
                                         const QJsonObject &patch) {
    // Each row is tested before its own patch, so a patch may change a column that the match
    // names, as with match {"read": false} and patch {"read": true}.
    EditFn edit = [match, patch](QJsonArray &rows) {
        for (qsizetype i = 0; i < rows.size(); ++i)
            if (matches(rows.at(i), match)) setMembers(rows, i, patch);
    };
    co_await mutate(key, std::move(edit));
}

// For the match {"a": 5, "b": null} the row {"a": 5.0} fits, as its missing "b" counts as null,
// while {"a": "5"} does not. Members that only the row has are ignored.
bool LocalDataCache::matches(const QJsonValue &row, const QJsonObject &match) {
    if (!row.isObject()) return false;
    const QJsonObject object = row.toObject();
    for (auto it = match.begin(); it != match.end(); ++it)
        if (!kept_file::sameValue(object.value(it.key()), it.value())) return false;
    return true;
}

#include "local_data_cache.moc"
