/*
 * Keeps an ordered list of row changes in memory and in a JSON file, each tagged with the user it
 * belongs to. A change to a single row is first compared with the waiting operations and, where
 * possible, merged into one or used to cancel them; finish() then saves the list. Saves made in
 * the same turn of the event loop share one write. load() restores the file once and lifts the
 * temporary-id counters above the ids in use, and overlay() lays the waiting changes over fetched
 * rows so that lists can show them.
 */
#include "services/sync_queue.h"

#include <QCoroSignal>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QSet>
#include <QTimer>

#include "app_paths.h"
#include "services/local_data_cache.h"

namespace {

// These strings are the member names in the saved file. Changing one makes operations already on
// disk lose that member; with "op" changed, load() would no longer take them as operations.
const QString kOp = QStringLiteral("op");
const QString kId = QStringLiteral("id");
const QString kTempId = QStringLiteral("tempId");
const QString kTable = QStringLiteral("table");
const QString kPatch = QStringLiteral("patch");
const QString kPayload = QStringLiteral("payload");
const QString kWhere = QStringLiteral("where");
const QString kOnConflict = QStringLiteral("onConflict");
const QString kUid = QStringLiteral("uid");

// The order of the members in the file: "op" first, then the members of its kind in the order
// of the kinds' definitions, the owner last.
const QStringList &memberOrder() {
    static const QStringList order{kOp,         kTable, kId,      kTempId, kWhere,
                                   kOnConflict, kPatch, kPayload, kUid};
    return order;
}

QString kindOf(const QJsonObject &op) {
    return op.value(kOp).toString();
}

// Adds the members of `extra` to the object `member` of `op`; a member already there takes the
// new value.
void mergeInto(QJsonObject &op, const QString &member, const QJsonObject &extra) {
    // toObject() gives a copy, so the merged object has to be inserted back. The merge is one
    // level deep: {a:1, b:2} with {b:3} gives {a:1, b:3}, and a nested object is replaced whole. A
    // missing member starts as an empty object.
    QJsonObject target = op.value(member).toObject();
    for (auto it = extra.begin(); it != extra.end(); ++it) target.insert(it.key(), it.value());
    op.insert(member, target);
}

// A hashable form of an id: numbers by integer value, texts as they are.
QString idKeyOf(const QJsonValue &id) {
    // The first letter keeps the types apart: the number 5 gives "n5" and the text "5" gives "s5",
    // so they never match each other.
    if (id.isDouble()) {
        const double d = id.toDouble();
        if (d == double(qint64(d))) return QStringLiteral("n") + QString::number(qint64(d));
        // Seventeen significant digits are enough to tell any two doubles apart; 1.5 gives "d1.5".
        return QStringLiteral("d") + QString::number(d, 'g', 17);
    }
    if (id.isString()) return QStringLiteral("s") + id.toString();
    if (id.isBool()) return id.toBool() ? QStringLiteral("t") : QStringLiteral("f");
    // Null, a missing value, an array and an object all share this key.
    return QStringLiteral("0");
}

}  // namespace

// Has to run after every change of `value`: the lookups compare these derived fields, and the file
// is built from the cached text that is cleared here.
void SyncQueue::Op::refresh() {
    kind = kindOf(value);
    table = value.value(kTable).toString();
    owner = value.value(kUid).toString();
    // Without the member the key is empty. idKeyOf() never returns an empty text, so such an
    // operation matches no row id.
    idKey = value.contains(kId) ? idKeyOf(value.value(kId)) : QString();
    tempKey = value.contains(kTempId) ? idKeyOf(value.value(kTempId)) : QString();
    json.clear();
}

const QByteArray &SyncQueue::Op::encoded() const {
    // A finished encoding is at least "{}", so an empty text can only mean that it has to be built
    // again.
    if (!json.isEmpty()) return json;
    QByteArray out = "{";
    bool first = true;
    auto add = [&](const QString &key, const QJsonValue &v) {
        if (!first) out += ',';
        first = false;
        out += kept_file::compactJson(QJsonValue(key));
        out += ':';
        out += kept_file::compactJson(v);
    };
    const QStringList &order = memberOrder();
    for (const QString &key : order)
        if (key != kUid && value.contains(key)) add(key, value.value(key));
    // Members this code does not know are written as well, so they survive a load followed by a
    // save.
    for (auto it = value.begin(); it != value.end(); ++it)
        if (!order.contains(it.key())) add(it.key(), it.value());
    if (value.contains(kUid)) add(kUid, value.value(kUid));
    out += '}';
    json = std::move(out);
    return json;
}

SyncQueue &SyncQueue::instance() {
    // Nothing here deletes this object, so its destructor does not run at program end; a write
    // still scheduled then has to be forced with flush().
    static SyncQueue *self = new SyncQueue;
    return *self;
}

SyncQueue::SyncQueue(QObject *parent) : QObject(parent) {}

SyncQueue::~SyncQueue() {
    // Writes directly instead of through writeNow(), so that written() is not emitted while the
    // object is being destroyed.
    if (writeScheduled_) {
        writeScheduled_ = false;
        kept_file::writeAtomically(filePath(), encodeFile());
    }
}

QString SyncQueue::filePath() {
    return AppPaths::appSupportFile(QStringLiteral("sync_queue.json"));
}

QString SyncQueue::droppedFilePath() {
    return AppPaths::appSupportFile(QStringLiteral("sync_queue_dropped.json"));
}

// ---- The file

QByteArray SyncQueue::encodeFile() const {
    // Sizes the buffer once to avoid regrowing it: 64 bytes for the frame and the counters, and
    // one extra byte per operation for its comma. encoded() caches its text, so asking here does
    // not double the work.
    qsizetype size = 64;
    if (inFlight_) size += inFlight_->encoded().size() + 1;
    for (const Op &op : ops_) size += op.encoded().size() + 1;
    QByteArray out;
    out.reserve(size);
    out += "{\"ops\":[";
    bool first = true;
    auto add = [&](const Op &op) {
        if (!first) out += ',';
        first = false;
        out += op.encoded();
    };
    // An operation held in inFlight_ is no longer in ops_. It is written first, so it stays in the
    // file and keeps its place ahead of the others.
    if (inFlight_) add(*inFlight_);
    for (const Op &op : ops_) add(op);
    out += "],\"tLoc\":";
    out += QByteArray::number(tLoc_);
    out += ",\"tFolder\":";
    out += QByteArray::number(tFolder_);
    out += '}';
    return out;
}

QCoro::Task<> SyncQueue::save() {
    recount();
    // Each save takes a number and waits until a write has covered it. Three saves in one turn may
    // take 5, 6 and 7; the single write covers 7 and releases all three. The loop checks again
    // after each signal, because an earlier write may have been the one that sent it.
    const quint64 change = ++changes_;
    if (!writeScheduled_) {
        writeScheduled_ = true;
        QTimer::singleShot(0, this, [this] { writeNow(); });
    }
    while (written_ < change) co_await qCoro(this, &SyncQueue::written);
}

void SyncQueue::writeNow() {
    // Cleared before the signal, so a coroutine that resumes on written() and saves again
    // schedules a new write.
    writeScheduled_ = false;
    const quint64 covered = changes_;
    // A failed write is not fatal: the operations stay in memory and the next save writes them.
    kept_file::writeAtomically(filePath(), encodeFile());
    // Advances after a failed write too, otherwise the waiting saves would never end. A finished
    // save() therefore means that the write was tried, not that it succeeded.
    written_ = covered;
    emit written();
}

void SyncQueue::flush() {
    // The timer started by save() is not cancelled; when it fires it simply writes the then
    // current state again.
    if (writeScheduled_) writeNow();
}

void SyncQueue::recount() {
    int count = 0;
    // Operations that do not pass mine() stay in the queue and in the file but are left out of the
    // count.
    if (inFlight_ && mine(*inFlight_)) ++count;
    for (const Op &op : ops_)
        if (mine(op)) ++count;
    pendingCount_.set(count);
}

void SyncQueue::keepAside(const QString &path, bool move) {
    const QFileInfo info(path);
    const QString stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target;
    // Looks for a free name, since QFile's rename and copy both refuse to overwrite. The first try
    // carries only the time stamp, the next ones add "-1", "-2" and so on.
    for (int n = 0;; ++n) {
        target = info.absoluteDir().filePath(
            QStringLiteral("%1.unreadable-%2%3.json")
                .arg(info.completeBaseName(), stamp,
                     n ? QStringLiteral("-") + QString::number(n) : QString()));
        if (!QFileInfo::exists(target)) break;
    }
    const bool ok = move ? QFile::rename(path, target) : QFile::copy(path, target);
    qWarning().noquote() << QStringLiteral("[sync] unreadable queue file %1 kept as %2%3")
                                .arg(info.fileName(), QFileInfo(target).fileName(),
                                     ok ? QString() : QStringLiteral(" (failed)"));
}

void SyncQueue::load() {
    if (loaded_) return;
    loaded_ = true;
    const QString path = filePath();
    if (QFileInfo::exists(path)) {
        QFile file(path);
        QJsonParseError error{};
        QJsonDocument doc;
        if (file.open(QIODevice::ReadOnly)) doc = QJsonDocument::fromJson(file.readAll(), &error);
        file.close();

        QJsonValue opsValue;
        // A file that could not be opened leaves the error at NoError but the document null, so it
        // is the type test that marks it unusable.
        bool usable = error.error == QJsonParseError::NoError && (doc.isArray() || doc.isObject());
        if (usable && doc.isArray()) {
            // A bare array holds no counters; they keep their values until raiseCountersAboveUse()
            // has seen the ids.
            opsValue = doc.array();
        } else if (usable) {
            const QJsonObject root = doc.object();
            opsValue = root.value(QStringLiteral("ops"));
            const QJsonValue tLoc = root.value(QStringLiteral("tLoc"));
            const QJsonValue tFolder = root.value(QStringLiteral("tFolder"));
            if (tLoc.isDouble()) tLoc_ = qint64(tLoc.toDouble());
            if (tFolder.isDouble()) tFolder_ = qint64(tFolder.toDouble());
            // A missing or null "ops" counts as an empty queue; any other type makes the whole
            // file unusable.
            if (!opsValue.isArray() && !opsValue.isNull() && !opsValue.isUndefined())
                usable = false;
        }
        if (!usable) {
            // The counters may already have been taken from the rejected file, so they are set
            // back to their start.
            tLoc_ = kFirstTempLocId;
            tFolder_ = 0;
            keepAside(path, true);
        } else {
            bool foreign = false;
            for (const QJsonValue &v : opsValue.toArray()) {
                if (v.isObject() && v.toObject().value(kOp).isString())
                    ops_.append(Op(v.toObject()));
                else
                    foreign = true;
            }
            // Elements that are no operation would vanish with the next save: keep a copy.
            if (foreign) keepAside(path, false);
        }
        raiseCountersAboveUse();
    }
    // The user may have been set before the file was read; setting it again gives the loaded
    // operations without an owner to that user.
    if (!userId_.isEmpty()) setUserId(userId_);
    recount();
    process();
}

// Temporary ids still in use must never be handed out again, also when the file's counters
// were lost (an unreadable file, the older bare-array form).
void SyncQueue::raiseCountersAboveUse() {
    // Location ids count downwards, so the counter must lie below each one in use. With tLoc_ at
    // -1, a waiting id -7 moves it to -8; with tLoc_ at -8 already, nothing changes. Ids of zero
    // or more are not temporary and are skipped.
    auto seeLoc = [this](const QJsonValue &v) {
        if (v.isDouble() && v.toDouble() < 0 && qint64(v.toDouble()) <= tLoc_)
            tLoc_ = qint64(v.toDouble()) - 1;
    };
    // Folder ids count upwards: with tFolder_ at 0, a waiting "tmp_4" moves it to 5. Numbers read
    // as an empty text here and a "tmp_" without a valid number is ignored.
    auto seeFolder = [this](const QJsonValue &v) {
        const QString s = v.toString();
        if (!s.startsWith(QStringLiteral("tmp_"))) return;
        bool ok = false;
        const qint64 n = s.mid(4).toLongLong(&ok);
        if (ok && n >= tFolder_) tFolder_ = n + 1;
    };
    for (const Op &op : ops_) {
        // Both members are checked, because an update can name a temporary id in "id" just as a
        // create does in "tempId".
        for (const QString &m : {kId, kTempId}) {
            seeLoc(op.value.value(m));
            seeFolder(op.value.value(m));
        }
    }
}

void SyncQueue::setUserId(const QString &userId) {
    userId_ = userId;
    // Without a user the operations stay queued under their owners; only the count changes.
    if (userId_.isEmpty()) {
        recount();
        return;
    }
    bool adopted = false;
    for (Op &op : ops_) {
        // Only operations without an owner are taken over, such as those queued before sign-in.
        // Those of another user keep their owner.
        if (op.value.value(kUid).toString().isEmpty()) {
            op.value.insert(kUid, userId_);
            op.refresh();
            adopted = true;
        }
    }
    if (adopted)
        save();  // runs on; the write follows with the next turn of the event loop
    else
        recount();
}

// ---- Temporary ids

qint64 SyncQueue::newTempLocId() {
    // Returns the counter and then lowers it: after -4 comes -5. The new value reaches the file
    // only with the next save.
    return tLoc_--;
}

QString SyncQueue::newTempFolderId() {
    // The prefix is the one raiseCountersAboveUse() searches for; the two must stay the same.
    return QStringLiteral("tmp_") + QString::number(tFolder_++);
}

// ---- Queuing

void SyncQueue::append(QJsonObject op) {
    // Without a user the operation is queued with no owner until setUserId() assigns one.
    if (!userId_.isEmpty()) op.insert(kUid, userId_);
    ops_.append(Op(std::move(op)));
}

QCoro::Task<> SyncQueue::finish(Replay replay) {
    // The write is awaited first, so that it has at least been tried before process() is called.
    co_await save();
    if (replay == Replay::Yes) process();
    co_return;
}

QCoro::Task<> SyncQueue::enqueueCreateLocation(qint64 tempId, const QJsonObject &payload) {
    append({{kOp, QStringLiteral("createLocation")}, {kTempId, tempId}, {kPayload, payload}});
    co_await finish(Replay::Yes);
}

QCoro::Task<> SyncQueue::enqueueUpdate(qint64 id, const QJsonObject &patch) {
    const QString key = idKeyOf(id);
    // A waiting delete of the row wins: the update is dropped and nothing is saved.
    for (const Op &op : ops_)
        if (mine(op) && op.kind == QLatin1String("delete") && op.idKey == key) co_return;
    for (Op &op : ops_) {
        // The id is still a temporary one, so the patch goes into the waiting create. A create of
        // -3 with {name:"A"} and an update with {name:"B"} leave one create with {name:"B"}.
        if (mine(op) && op.kind == QLatin1String("createLocation") && op.tempKey == key) {
            mergeInto(op.value, kPayload, patch);
            op.refresh();
            co_await finish(Replay::No);
            // The loop must not go on after the wait, because ops_ may have changed meanwhile and
            // `op` may no longer be valid.
            co_return;
        }
    }
    for (Op &op : ops_) {
        // A second update of the row joins the first at its place in the queue, and the newer
        // values win.
        if (mine(op) && op.kind == QLatin1String("update") && op.idKey == key) {
            mergeInto(op.value, kPatch, patch);
            op.refresh();
            co_await finish(Replay::Yes);
            co_return;
        }
    }
    append({{kOp, QStringLiteral("update")}, {kId, id}, {kPatch, patch}});
    co_await finish(Replay::Yes);
}

QCoro::Task<> SyncQueue::enqueueDelete(qint64 id) {
    const QString key = idKeyOf(id);
    bool createdOffline = false;
    // Has to be found out before the removal below, which takes the create away.
    for (const Op &op : ops_)
        if (mine(op) && op.kind == QLatin1String("createLocation") && op.tempKey == key)
            createdOffline = true;
    ops_.removeIf([&](const Op &op) {
        // The kinds are named because the table operations also use numeric ids: an "upd" of row 5
        // in some table must survive the delete of location 5.
        return mine(op) &&
               (op.kind == QLatin1String("update") || op.kind == QLatin1String("delete") ||
                op.kind == QLatin1String("createLocation")) &&
               (op.idKey == key || op.tempKey == key);
    });
    // A create that was still waiting is cancelled together with its changes, so deleting -3 then
    // queues nothing.
    if (!createdOffline) append({{kOp, QStringLiteral("delete")}, {kId, id}});
    co_await finish(Replay::Yes);
}

QCoro::Task<> SyncQueue::enqueueCreateFolder(const QString &tempId, const QJsonObject &payload) {
    append({{kOp, QStringLiteral("createFolder")}, {kTempId, tempId}, {kPayload, payload}});
    co_await finish(Replay::Yes);
}

QCoro::Task<> SyncQueue::enqueueUpdateFolder(const QString &id, const QJsonObject &patch) {
    const QString key = idKeyOf(id);
    for (Op &op : ops_) {
        if (!mine(op)) continue;
        // Changing a folder whose delete is waiting has no effect, so the call ends without a
        // save.
        if (op.kind == QLatin1String("deleteFolder") && op.idKey == key) co_return;
        if (op.kind == QLatin1String("createFolder") && op.tempKey == key) {
            mergeInto(op.value, kPayload, patch);
            op.refresh();
            co_await finish(Replay::No);
            co_return;
        }
    }
    // Moves and renames of an existing folder are never merged: each is its own operation.
    append({{kOp, QStringLiteral("updateFolder")}, {kId, id}, {kPatch, patch}});
    co_await finish(Replay::Yes);
}

QCoro::Task<> SyncQueue::enqueueDeleteFolder(const QString &id) {
    const QString key = idKeyOf(id);
    bool createdOffline = false;
    for (const Op &op : ops_)
        if (mine(op) && op.kind == QLatin1String("createFolder") && op.tempKey == key)
            createdOffline = true;
    // No test of the kind is needed: folder ids are texts with "s" keys, while the other calls
    // queue numeric ids with "n" keys.
    ops_.removeIf([&](const Op &op) { return mine(op) && (op.idKey == key || op.tempKey == key); });
    if (!createdOffline) append({{kOp, QStringLiteral("deleteFolder")}, {kId, id}});
    co_await finish(Replay::Yes);
}

QCoro::Task<> SyncQueue::genInsert(const QString &table, qint64 tempId,
                                   const QJsonObject &payload) {
    append({{kOp, QStringLiteral("ins")}, {kTable, table}, {kTempId, tempId}, {kPayload, payload}});
    co_await finish(Replay::Yes);
}

QCoro::Task<> SyncQueue::genUpdate(const QString &table, qint64 id, const QJsonObject &patch) {
    const QString key = idKeyOf(id);
    for (Op &op : ops_) {
        // Numeric ids are unique only within a table, so row 5 of one table must not meet row 5 of
        // another.
        if (!mine(op) || op.table != table) continue;
        if (op.kind == QLatin1String("del") && op.idKey == key) co_return;
        // An insert is known by its temporary id and takes the patch into its payload; an update
        // is known by its id and takes it into its patch.
        const bool intoInsert = op.kind == QLatin1String("ins") && op.tempKey == key;
        const bool intoUpdate = op.kind == QLatin1String("upd") && op.idKey == key;
        if (intoInsert || intoUpdate) {
            mergeInto(op.value, intoInsert ? kPayload : kPatch, patch);
            op.refresh();
            co_await finish(Replay::No);
            co_return;
        }
    }
    append({{kOp, QStringLiteral("upd")}, {kTable, table}, {kId, id}, {kPatch, patch}});
    co_await finish(Replay::Yes);
}

QCoro::Task<> SyncQueue::genDelete(const QString &table, qint64 id) {
    const QString key = idKeyOf(id);
    bool createdOffline = false;
    for (const Op &op : ops_)
        if (mine(op) && op.table == table && op.kind == QLatin1String("ins") && op.tempKey == key)
            createdOffline = true;
    // The table is compared here as well, and operations without a row id, such as "delWhere" or
    // "upsert", are kept since their keys are empty.
    ops_.removeIf([&](const Op &op) {
        return mine(op) && op.table == table && (op.idKey == key || op.tempKey == key);
    });
    if (!createdOffline) append({{kOp, QStringLiteral("del")}, {kTable, table}, {kId, id}});
    co_await finish(Replay::Yes);
}

// A condition names no single row, so nothing is merged or cancelled; the operation keeps its
// place behind the changes queued before it.
QCoro::Task<> SyncQueue::genDeleteWhere(const QString &table, const QJsonObject &where) {
    append({{kOp, QStringLiteral("delWhere")}, {kTable, table}, {kWhere, where}});
    co_await finish(Replay::Yes);
}

QCoro::Task<> SyncQueue::genUpdateWhere(const QJsonObject &where, const QJsonObject &patch) {
    append({{kOp, QStringLiteral("updWhere")},
            {kTable, QStringLiteral("budget_items")},
            {kWhere, where},
            {kPatch, patch}});
    co_await finish(Replay::Yes);
}

// Always appended, so two upserts of the same row remain two operations in the order they were
// made.
QCoro::Task<> SyncQueue::genUpsert(const QString &table, const QString &onConflict,
                                   const QJsonObject &payload) {
    append({{kOp, QStringLiteral("upsert")},
            {kTable, table},
            {kOnConflict, onConflict},
            {kPayload, payload}});
    co_await finish(Replay::Yes);
}

// ---- Overlays

QJsonArray SyncQueue::overlay(const QJsonArray &rows, const QString &deleteKind,
                              const QString &updateKind, const QString &createKind) const {
    bool any = false;
    for (const Op &op : ops_)
        if (mine(op)) any = true;
    if (!any) return rows;

    // All changes are collected before a row is touched. With rows 5 and 6, a delete of 5 and a
    // create of -3, the result is 6 followed by -3.
    QSet<QString> deleted;
    QHash<QString, QJsonObject> patches;
    QList<QJsonObject> created;
    for (const Op &op : ops_) {
        if (!mine(op)) continue;
        const QString &kind = op.kind;
        if (kind == deleteKind) {
            deleted.insert(op.idKey);
        } else if (kind == updateKind) {
            // Patches of one row are merged in queue order, so the latest value of a member wins.
            QJsonObject &merged = patches[op.idKey];
            const QJsonObject patch = op.value.value(kPatch).toObject();
            for (auto it = patch.begin(); it != patch.end(); ++it)
                merged.insert(it.key(), it.value());
        } else if (kind == createKind) {
            QJsonObject row = op.value.value(kPayload).toObject();
            // The temporary id becomes the row's id, so later updates and deletes made on the
            // shown row find the waiting create.
            row.insert(kId, op.value.value(kTempId));
            created.append(row);
        }
    }

    // The ids already among the rows, kept so that a created row which is present there is not
    // added twice.
    QSet<QString> incoming;
    for (const QJsonValue &v : rows)
        if (v.isObject()) incoming.insert(idKeyOf(v.toObject().value(kId)));

    auto applyPatch = [&](QJsonObject &row, const QString &key) {
        auto it = patches.constFind(key);
        if (it == patches.constEnd()) return;
        for (auto m = it->begin(); m != it->end(); ++m) row.insert(m.key(), m.value());
    };

    QJsonArray out;
    for (const QJsonValue &v : rows) {
        // Elements that are no object have no id to match and pass through unchanged.
        if (!v.isObject()) {
            out.append(v);
            continue;
        }
        const QString key = idKeyOf(v.toObject().value(kId));
        if (deleted.contains(key)) continue;
        if (patches.contains(key)) {
            QJsonObject row = v.toObject();
            applyPatch(row, key);
            out.append(row);
        } else {
            out.append(v);
        }
    }
    for (QJsonObject row : created) {
        const QString key = idKeyOf(row.value(kId));
        // An update may be queued separately under the temporary id, so created rows are patched
        // as well.
        applyPatch(row, key);
        if (!incoming.contains(key) && !deleted.contains(key)) out.append(row);
    }
    return out;
}

// Only location operations are laid over the rows; the table operations ("ins", "upd", "del") have
// other kinds and are passed by.
QJsonArray SyncQueue::applyPendingTo(const QJsonArray &rows) const {
    return overlay(rows, QStringLiteral("delete"), QStringLiteral("update"),
                   QStringLiteral("createLocation"));
}

QJsonArray SyncQueue::applyPendingFolders(const QJsonArray &rows) const {
    return overlay(rows, QStringLiteral("deleteFolder"), QStringLiteral("updateFolder"),
                   QStringLiteral("createFolder"));
}

QJsonArray SyncQueue::operations() const {
    QJsonArray out;
    // Lists the operations of every owner, in the same order as the file.
    if (inFlight_) out.append(inFlight_->value);
    for (const Op &op : ops_) out.append(op.value);
    return out;
}

// ---- Replay

QCoro::Task<> SyncQueue::process() {
    // The sending side is attached with the backend client.
    co_return;
}
