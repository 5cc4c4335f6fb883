#include "services/offline/sync_queue.h"
#include "platform/async/signal_wait.h"
#include "services/session/session_follow.h"

#include <algorithm>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QNetworkInformation>
#include <QSet>
#include <QTimer>
#include <QUuid>
#include <cctype>
#include <map>
#include <optional>
#include <utility>

#include "core/app_paths.h"
#include "platform/files/append_journal.h"
#include "platform/files/damaged_file.h"
#include "platform/backend/backend_client.h"
#include "services/frame/error_reporter.h"
#include "services/offline/local_data_cache.h"
#include "services/offline/offline_util.h"
#include "services/frame/run_reported.h"

namespace {

const QString kOp = QStringLiteral("op");
const QString kId = QStringLiteral("id");
const QString kTempId = QStringLiteral("tempId");
const QString kTable = QStringLiteral("table");
const QString kPatch = QStringLiteral("patch");
const QString kPayload = QStringLiteral("payload");
const QString kWhere = QStringLiteral("where");
const QString kOnConflict = QStringLiteral("onConflict");
const QString kUid = QStringLiteral("uid");
const QString kKey = QStringLiteral("key");
const QString kFolded = QStringLiteral("folded");
const QString kTeam = QStringLiteral("team");
const QString kProject = QStringLiteral("project");

// The order of the members in the file: "op" first, then the members of its kind in the order
// of the kinds' definitions, the owner last.
const QStringList &memberOrder() {
    static const QStringList order{kOp,         kTable, kId,      kTempId, kWhere,
                                   kOnConflict, kPatch, kPayload, kKey,   kUid};
    return order;
}

QString kindOf(const QJsonObject &op) {
    return op.value(kOp).toString();
}

// Adds the members of `extra` to the object `member` of `op`; a member already there takes the
// new value.
void mergeInto(QJsonObject &op, const QString &member, const QJsonObject &extra) {
    QJsonObject target = op.value(member).toObject();
    for (auto it = extra.begin(); it != extra.end(); ++it) target.insert(it.key(), it.value());
    op.insert(member, target);
}

// A hashable form of an id: numbers by integer value, texts as they are.
QString idKeyOf(const QJsonValue &id) {
    if (id.isDouble()) {
        const double d = id.toDouble();
        if (d == double(qint64(d))) return QStringLiteral("n") + QString::number(qint64(d));
        return QStringLiteral("d") + QString::number(d, 'g', 17);
    }
    if (id.isString()) return QStringLiteral("s") + id.toString();
    if (id.isBool()) return id.toBool() ? QStringLiteral("t") : QStringLiteral("f");
    return QStringLiteral("0");
}

}  // namespace

void SyncQueue::Op::refresh() {
    kind = kindOf(value);
    table = value.value(kTable).toString();
    owner = value.value(kUid).toString();
    idKey = value.contains(kId) ? idKeyOf(value.value(kId)) : QString();
    tempKey = value.contains(kTempId) ? idKeyOf(value.value(kTempId)) : QString();
    key = value.value(kKey).toString();
    refs.clear();
    if (!idKey.isEmpty()) refs.insert(idKey);
    for (const QString &member : {kPayload, kPatch}) {
        const QJsonObject values = value.value(member).toObject();
        for (auto it = values.begin(); it != values.end(); ++it) {
            const QJsonValue v = it.value();
            if ((v.isDouble() && v.toDouble() < 0) ||
                (v.isString() && v.toString().startsWith(QLatin1String("tmp_"))))
                refs.insert(idKeyOf(v));
        }
    }
    json.clear();
}

const QByteArray &SyncQueue::Op::encoded() const {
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
    for (auto it = value.begin(); it != value.end(); ++it)
        if (!order.contains(it.key())) add(it.key(), it.value());
    if (value.contains(kUid)) add(kUid, value.value(kUid));
    out += '}';
    json = std::move(out);
    return json;
}

namespace {

// The program's queue; never destroyed (main() flushes it at exit).
SyncQueue *&programQueue() {
    static SyncQueue *queue = nullptr;
    return queue;
}

}  // namespace

SyncQueue &SyncQueue::instance() {
    SyncQueue *&self = programQueue();
    if (!self) {
        self = new SyncQueue;
        if (backend::BackendClient::hasInstance())
            self->setClient(&backend::BackendClient::instance());
    }
    return *self;
}

void SyncQueue::endInstance() {
    SyncQueue *old = std::exchange(programQueue(), nullptr);
    if (!old) return;
    old->flush();
    old->setClient(nullptr);
    old->retryTimer_.stop();
}

SyncQueue::SyncQueue(QObject *parent) : QObject(parent) {
    flushTimer_.setSingleShot(true);
    connect(&flushTimer_, &QTimer::timeout, this, [this] { flushBatch(); });
    connect(&journal_, &AppendJournal::ran, this, [this](quint64 ticket, bool ok) {
        if (ticket == writingTicket_) batchRan(ok);
    });
    retryTimer_.setSingleShot(true);
    retryTimer_.setInterval(kRetryMs);
    connect(&retryTimer_, &QTimer::timeout, this,
            [this] { runReported(process(), QStringLiteral("sync queue")); });
}

void SyncQueue::setClient(backend::BackendClient *client) {
    backend::BackendClient *previous = client_;
    client_ = client;
    followSessions(
        this, previous, client, [this](const QString &id) { setUserId(id); },
        [this] { runReported(process(), QStringLiteral("sync queue")); });
    if (!client) return;
    // The connection is back: try at once rather than at the next retry.
    if (QNetworkInformation::instance() || QNetworkInformation::loadDefaultBackend()) {
        connect(
            QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged, this,
            [this](QNetworkInformation::Reachability reachability) {
                if (reachability == QNetworkInformation::Reachability::Online)
                    runReported(process(), QStringLiteral("sync queue"));
            },
            Qt::UniqueConnection);
    }
}

SyncQueue::~SyncQueue() {
    flush();
}

QString SyncQueue::filePath() {
    return AppPaths::appSupportFile(QStringLiteral("sync_queue.json"));
}

QString SyncQueue::journalPath() {
    return AppPaths::appSupportFile(QStringLiteral("sync_queue.journal"));
}

QString SyncQueue::droppedFilePath() {
    return AppPaths::appSupportFile(QStringLiteral("sync_queue_dropped.json"));
}

// ---- The file

QByteArray SyncQueue::encodeFile() const {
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
    if (inFlight_) add(*inFlight_);
    for (const Op &op : ops_) add(op);
    out += "],\"tLoc\":";
    out += QByteArray::number(tLoc_);
    out += ",\"tFolder\":";
    out += QByteArray::number(tFolder_);
    out += '}';
    return out;
}

// ---- The journal
//
// "sync_queue.journal" beside the file: a header line {"base":"<md5 of the file>"} naming the
// snapshot it continues, then one line per change since that snapshot:
//   {"e":"added","op":{...}}      an operation appended at the end
//   {"e":"coalesced","op":{...}}  an operation changed in place (matched by its "key")
//   {"e":"remapped","op":{...}}   the same, after a creation's real id replaced a temporary one
//   {"e":"removed","key":"..."}   an operation cancelled by a later delete
//   {"e":"done","key":"..."}      an operation the replay sent (or the backend refused)
//   {"e":"ids","tLoc":n,"tFolder":n}  the temporary-id counters
// A journal naming another snapshot (a stop between the two renames of a compaction) is ignored,
// and so is a last line without its line end (a stop in the middle of an append).

namespace {

QByteArray digestOf(const QByteArray &snapshot) {
    return QCryptographicHash::hash(snapshot, QCryptographicHash::Md5).toHex();
}

QByteArray headerFor(const QByteArray &snapshot) {
    return QByteArrayLiteral("{\"base\":\"") + digestOf(snapshot) + QByteArrayLiteral("\"}\n");
}

// The line a compaction appends to the journal it replaces before it writes the new snapshot:
// a journal beside a snapshot it does not name, whose lines end with the compaction into that
// very snapshot, was replaced by it (a stop between the renames) and holds nothing new.
QByteArray compactedLine(const QByteArray &digest) {
    return QByteArrayLiteral("{\"e\":\"compacted\",\"next\":\"") + digest +
           QByteArrayLiteral("\"}\n");
}

constexpr qint64 kCompactFloor = 64 * 1024;
constexpr int kDoneGroup = 64;
constexpr int kDoneDelayMs = 100;

}  // namespace

QueueWriteError::QueueWriteError(bool space, const QString &reason)
    : std::runtime_error((space ? QStringLiteral("not enough disk space to keep the change")
                                : QStringLiteral("the change could not be kept: %1").arg(reason))
                             .toStdString()),
      space_(space) {}

std::shared_ptr<SyncQueue::Batch> SyncQueue::openBatch() {
    if (!open_) open_ = std::make_shared<Batch>();
    return open_;
}

void SyncQueue::note(QByteArray line, std::function<void()> undo) {
    const auto batch = openBatch();
    batch->lines += line;
    batch->lines += '\n';
    if (undo) batch->undo.append(std::move(undo));
}

void SyncQueue::noteOp(const char *event, const Op &op, std::function<void()> undo) {
    QByteArray line = QByteArrayLiteral("{\"e\":\"");
    line += event;
    line += QByteArrayLiteral("\",\"op\":");
    line += op.encoded();
    line += '}';
    note(std::move(line), std::move(undo));
}

void SyncQueue::noteKey(const char *event, const QString &key) {
    QByteArray line = QByteArrayLiteral("{\"e\":\"");
    line += event;
    line += QByteArrayLiteral("\",\"key\":");
    line += kept_file::compactJson(QJsonValue(key));
    line += '}';
    note(std::move(line));
}

void SyncQueue::noteDone(const QString &key) {
    noteKey("done", key);
    // A lost "done" only means a re-send, which the keys make harmless: they go in groups.
    if (++open_->doneLines >= kDoneGroup)
        scheduleFlush(0);
    else if (!flushTimer_.isActive())
        scheduleFlush(kDoneDelayMs);
}

void SyncQueue::scheduleFlush(int ms) {
    if (flushTimer_.isActive() && flushTimer_.remainingTime() <= ms) return;
    flushTimer_.start(ms);
}

void SyncQueue::flushBatch() {
    flushTimer_.stop();
    if (writing_) return;  // handed over when the write under way has run
    const bool counters = tLoc_ != writtenTLoc_ || tFolder_ != writtenTFolder_;
    if (!open_ && !counters && !compactDue_) return;
    std::shared_ptr<Batch> batch = open_ ? std::move(open_) : std::make_shared<Batch>();
    open_.reset();
    batch->tLoc = tLoc_;
    batch->tFolder = tFolder_;
    if (counters)
        batch->lines.prepend(QByteArrayLiteral("{\"e\":\"ids\",\"tLoc\":") +
                             QByteArray::number(tLoc_) + QByteArrayLiteral(",\"tFolder\":") +
                             QByteArray::number(tFolder_) + QByteArrayLiteral("}\n"));
    writing_ = batch;
    // A journal that has outgrown its snapshot is folded into a new one, when the disk has room
    // for it; otherwise the journal keeps taking the changes.
    const bool outgrown = journalBytes_ > snapshotBytes_ && journalBytes_ > kCompactFloor &&
                          journalBytes_ >= compactAfter_;
    if (compactDue_ ||
        (outgrown && AppendJournal::roomFor(QFileInfo(filePath()).absolutePath(),
                                            snapshotBytes_ + journalBytes_))) {
        // The snapshot is the state in memory, so it holds the batch's changes as well.
        QByteArray snapshot = encodeFile();
        QByteArray header = headerFor(snapshot);
        batch->snapshotBytes = snapshot.size();
        QByteArray marker = compactedLine(digestOf(snapshot));
        batch->replaces = true;
        batch->journalBytes = header.size();
        batch->appendedBytes = journalBytes_ + marker.size() + batch->lines.size();
        std::optional<QByteArray> instead;
        if (!compactDue_) instead = batch->lines;
        writingTicket_ = journal_.replace(filePath(), std::move(snapshot), journalPath(),
                                          std::move(header), std::move(instead), std::move(marker));
    } else {
        batch->journalBytes = journalBytes_ + batch->lines.size();
        writingTicket_ = journal_.append(journalPath(), batch->lines);
    }
}

void SyncQueue::batchRan(bool ok) {
    std::shared_ptr<Batch> batch = std::move(writing_);
    writing_.reset();
    writingTicketRan_ = writingTicket_;
    writingTicket_ = 0;
    if (!batch) return;
    if (ok && batch->replaces && journal_.appendedInstead(writingTicketRan_)) {
        // The disk had no room for the new snapshot; the lines went into the journal. The next
        // try waits until the journal has grown again.
        batch->ok = true;
        journalBytes_ = batch->appendedBytes;
        compactAfter_ = journalBytes_ + kCompactFloor;
        writtenTLoc_ = batch->tLoc;
        writtenTFolder_ = batch->tFolder;
    } else if (ok) {
        batch->ok = true;
        journalBytes_ = batch->journalBytes;
        compactAfter_ = 0;
        if (batch->replaces) {
            snapshotBytes_ = batch->snapshotBytes;
            compactDue_ = false;
        }
        writtenTLoc_ = batch->tLoc;
        writtenTFolder_ = batch->tFolder;
    } else {
        // Not acknowledged: the changes of this batch and of the one gathered meanwhile (which
        // may build on them) leave memory again, latest first, and their callers get the error.
        // Lines of the replay are lost with them; the next write is a whole snapshot.
        std::shared_ptr<Batch> later = std::move(open_);
        open_.reset();
        for (const auto &b : {later, batch}) {
            if (!b) continue;
            for (auto it = b->undo.rbegin(); it != b->undo.rend(); ++it) (*it)();
            b->failed = true;
            b->settled = true;
        }
        compactDue_ = true;
        failure_ = QueueWriteError(journal_.lastFailureWasSpace(), journal_.lastFailure());
        qWarning().noquote() << QStringLiteral("[sync] the queue could not be written: %1")
                                    .arg(journal_.lastFailure());
        recount();
    }
    batch->settled = true;
    emit written();
    if (open_) scheduleFlush(0);
}

QCoro::Task<> SyncQueue::commit() {
    recount();
    const std::shared_ptr<Batch> batch = openBatch();
    scheduleFlush(0);
    QPointer<SyncQueue> self(this);
    while (!batch->settled) {
        co_await awaitSignal(this, &SyncQueue::written);
        if (!self) co_return;
    }
    if (batch->failed) throw failure_;
}

void SyncQueue::flush() {
    for (int round = 0; round < 4; ++round) {
        if (!writing_) flushBatch();
        if (!writing_) return;
        journal_.waitAll();
        batchRan(journal_.succeeded(writingTicket_));
    }
}

void SyncQueue::recount() {
    int count = 0;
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

namespace {

// The end of the JSON object that starts at `from` (the index after its closing brace), or -1;
// braces inside texts do not count.
qsizetype objectEnd(const QByteArray &bytes, qsizetype from) {
    int depth = 0;
    bool inText = false;
    for (qsizetype i = from; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        if (inText) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inText = false;
        } else if (c == '"') {
            inText = true;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}' && --depth == 0) {
            return i + 1;
        }
    }
    return -1;
}

// The operations that can still be read out of a damaged snapshot: each whole operation
// object, in the file's order. An operation whose bytes are damaged is passed over.
QList<QJsonObject> salvageOperations(const QByteArray &bytes) {
    QList<QJsonObject> out;
    static const QByteArray start = QByteArrayLiteral("{\"op\":\"");
    qsizetype at = bytes.indexOf(start);
    while (at >= 0) {
        const qsizetype end = objectEnd(bytes, at);
        if (end < 0) break;
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(bytes.mid(at, end - at), &error);
        if (error.error == QJsonParseError::NoError && doc.isObject() &&
            doc.object().value(QStringLiteral("op")).isString()) {
            out << doc.object();
            at = bytes.indexOf(start, end);
        } else {
            at = bytes.indexOf(start, at + 1);
        }
    }
    return out;
}

// A number member ("tLoc", "tFolder") read out of damaged bytes.
std::optional<qint64> salvageCounter(const QByteArray &bytes, const char *name) {
    const QByteArray marker = QByteArrayLiteral("\"") + name + QByteArrayLiteral("\":");
    const qsizetype at = bytes.lastIndexOf(marker);
    if (at < 0) return std::nullopt;
    qsizetype end = at + marker.size();
    if (end < bytes.size() && bytes.at(end) == '-') ++end;
    while (end < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes.at(end)))) ++end;
    bool ok = false;
    const qint64 value = bytes.mid(at + marker.size(), end - at - marker.size()).toLongLong(&ok);
    if (!ok) return std::nullopt;
    return value;
}

}  // namespace

SyncQueue::Snapshot SyncQueue::readSnapshot(bool &keyed, QStringList &damaged) {
    Snapshot out;
    const QString path = filePath();
    if (!QFileInfo::exists(path)) return out;
    QFile file(path);
    QJsonParseError error{};
    QJsonDocument doc;
    bool opened = file.open(QIODevice::ReadOnly);
    if (opened) {
        out.bytes = file.readAll();
        doc = QJsonDocument::fromJson(out.bytes, &error);
    }
    file.close();

    auto take = [&](QJsonObject op) {
        // Operations of a file written before they carried keys get theirs now, and keep them
        // from the write below on.
        if (!op.value(kKey).isString()) {
            op.insert(kKey, newOperationKey());
            keyed = true;
        }
        ops_.append(Op(std::move(op)));
    };

    QJsonValue opsValue;
    bool usable = opened && error.error == QJsonParseError::NoError &&
                  (doc.isArray() || doc.isObject());
    if (usable && doc.isArray()) {
        opsValue = doc.array();
    } else if (usable) {
        const QJsonObject root = doc.object();
        opsValue = root.value(QStringLiteral("ops"));
        const QJsonValue tLoc = root.value(QStringLiteral("tLoc"));
        const QJsonValue tFolder = root.value(QStringLiteral("tFolder"));
        if (tLoc.isDouble()) tLoc_ = qint64(tLoc.toDouble());
        if (tFolder.isDouble()) tFolder_ = qint64(tFolder.toDouble());
        if (!opsValue.isArray() && !opsValue.isNull() && !opsValue.isUndefined())
            usable = false;
    }
    if (!usable) {
        // What can still be read stays; the file itself is kept aside before the next save.
        out.state = Snapshot::State::Damaged;
        tLoc_ = kFirstTempLocId;
        tFolder_ = 0;
        for (QJsonObject &op : salvageOperations(out.bytes)) take(std::move(op));
        if (const auto n = salvageCounter(out.bytes, "tLoc"); n && *n < 0) tLoc_ = *n;
        if (const auto n = salvageCounter(out.bytes, "tFolder"); n && *n >= 0) tFolder_ = *n;
        const QString aside = kept_file::setAside(path, QStringLiteral("[sync] "), true);
        damaged << (aside.isEmpty() ? QFileInfo(path).fileName() : QFileInfo(aside).fileName());
        return out;
    }
    out.state = Snapshot::State::Read;
    bool foreign = false;
    for (const QJsonValue &v : opsValue.toArray()) {
        if (v.isObject() && v.toObject().value(kOp).isString())
            take(v.toObject());
        else
            foreign = true;
    }
    // Elements that are no operation would vanish with the next save: keep a copy.
    if (foreign) keepAside(path, false);
    return out;
}

void SyncQueue::load() {
    if (loaded_) return;
    loaded_ = true;
    bool keyed = false;
    QStringList damaged;
    const Snapshot snapshot = readSnapshot(keyed, damaged);
    const int replayed = applyJournal(snapshot, damaged);
    raiseCountersAboveUse();
    if (!damaged.isEmpty()) {
        // One report for the whole load: what could be read is in the queue, the rest kept.
        qWarning().noquote()
            << QStringLiteral("[sync] the offline queue was damaged; what could be read is kept, "
                              "the files as they were: %1")
                   .arg(damaged.join(QStringLiteral(", ")));
        runReported(ErrorReporter::instance().jelent(
            QStringLiteral("the offline queue was damaged; what could be read is kept, the files "
                           "as they were are kept as %1")
                .arg(damaged.join(QStringLiteral(", "))),
            JelentOptions::at(QStringLiteral("sync queue load"))));
    }
    // Compaction: the journal's changes go into the snapshot and the journal starts afresh. Also
    // when keys were given, since a key must be on disk before its operation is sent.
    snapshotBytes_ = snapshot.bytes.size();
    journalBytes_ = QFileInfo(journalPath()).size();
    if (replayed != 0 || keyed || !damaged.isEmpty() || !QFileInfo::exists(journalPath()) ||
        snapshot.state != Snapshot::State::Read) {
        QByteArray fresh = encodeFile();
        QByteArray header = headerFor(fresh);
        QString reason;
        bool space = false;
        if (AppendJournal::replaceNow(filePath(), fresh, journalPath(), header, &reason, &space,
                                      compactedLine(digestOf(fresh)))) {
            snapshotBytes_ = fresh.size();
            journalBytes_ = header.size();
            compactDue_ = false;
        } else {
            compactDue_ = true;
        }
    } else {
        compactDue_ = false;
    }
    writtenTLoc_ = tLoc_;
    writtenTFolder_ = tFolder_;
    if (!userId_.isEmpty()) setUserId(userId_);
    recount();
    runReported(process(), QStringLiteral("sync queue"));
}

// Lays the journal over the operations read from the snapshot; returns the number of changes
// applied (-1 when a journal was there but not applied). Operations carry their own keys, so a
// line is safe to apply over any snapshot: the journal is set aside unapplied only when the
// snapshot names it as the journal it replaced. A journal that does not name this snapshot (a
// damaged header or snapshot) or whose lines cannot all be read is applied as far as it can be
// read, and a copy of it (and of a snapshot it does not match) is kept aside.
int SyncQueue::applyJournal(const Snapshot &snapshot, QStringList &damaged) {
    QFile file(journalPath());
    if (!file.exists()) return 0;
    auto keepJournal = [&] {
        const QString aside = kept_file::setAside(journalPath(), QStringLiteral("[sync] "), false);
        damaged << (aside.isEmpty() ? QFileInfo(journalPath()).fileName()
                                    : QFileInfo(aside).fileName());
    };
    if (!file.open(QIODevice::ReadOnly)) {
        keepJournal();
        return -1;
    }
    const QByteArray all = file.readAll();
    file.close();
    const qsizetype headerEnd = all.indexOf('\n');
    if (headerEnd < 0) {
        // Never written so by the program (the header is renamed into place whole).
        keepJournal();
        return -1;
    }
    const QByteArray base =
        QJsonDocument::fromJson(all.left(headerEnd)).object().value(QStringLiteral("base"))
            .toString().toLatin1();
    bool suspect = false;
    if (snapshot.state == Snapshot::State::Read) {
        if (base.isEmpty() || base != digestOf(snapshot.bytes)) {
            // The journal of the snapshot this one replaced: this one holds every line of it.
            if (all.contains(compactedLine(digestOf(snapshot.bytes)))) return -1;
            suspect = true;
            // Which of the two was damaged cannot be told: both stay as they were.
            const QString aside = kept_file::setAside(filePath(), QStringLiteral("[sync] "), false);
            damaged << (aside.isEmpty() ? QFileInfo(filePath()).fileName()
                                        : QFileInfo(aside).fileName());
        }
    } else if (all.size() > headerEnd + 1) {
        // A snapshot that is lost or damaged: its journal's lines go over what could be read.
        suspect = true;
    }

    // The operations by position, so that changes in place keep their order.
    std::map<qint64, Op> byPos;
    QHash<QString, qint64> posOf;
    qint64 next = 0;
    for (Op &op : ops_) {
        posOf.insert(op.key, next);
        byPos.emplace(next++, std::move(op));
    }
    ops_.clear();
    int applied = 0;
    bool damagedLines = false;
    qsizetype at = headerEnd + 1;
    while (at < all.size()) {
        const qsizetype end = all.indexOf('\n', at);
        if (end < 0) {
            // A stop in the middle of an append, or a file cut after its batch was acknowledged:
            // the bytes cannot tell which, so the journal is kept aside as for other damage.
            qWarning().noquote() << "[sync] the journal's last line is incomplete";
            damagedLines = true;
            break;
        }
        QJsonParseError error{};
        const QJsonObject line = QJsonDocument::fromJson(all.mid(at, end - at), &error).object();
        at = end + 1;
        const QString event = line.value(QStringLiteral("e")).toString();
        if (error.error != QJsonParseError::NoError || event.isEmpty()) {
            // Each line stands on its own: the damaged one is passed over, the rest applied.
            damagedLines = true;
            continue;
        }
        ++applied;
        if (event == QLatin1String("ids")) {
            tLoc_ = std::min(tLoc_, qint64(line.value(QStringLiteral("tLoc")).toDouble(tLoc_)));
            tFolder_ =
                std::max(tFolder_, qint64(line.value(QStringLiteral("tFolder")).toDouble(0)));
        } else if (event == QLatin1String("added") || event == QLatin1String("coalesced") ||
                   event == QLatin1String("remapped")) {
            Op op(line.value(kOp).toObject());
            if (op.key.isEmpty()) continue;
            auto found = posOf.constFind(op.key);
            if (found != posOf.constEnd()) {
                byPos.at(*found) = std::move(op);
            } else {
                // Also a change of an operation whose "added" line or snapshot is damaged: the
                // line holds the whole operation.
                posOf.insert(op.key, next);
                byPos.emplace(next++, std::move(op));
            }
        } else if (event == QLatin1String("done") || event == QLatin1String("removed")) {
            auto found = posOf.find(line.value(QStringLiteral("key")).toString());
            if (found == posOf.end()) continue;
            byPos.erase(*found);
            posOf.erase(found);
        }
    }
    for (auto &entry : byPos) ops_.append(std::move(entry.second));
    if (suspect || damagedLines) {
        if (damagedLines)
            qWarning().noquote() << "[sync] damaged journal lines were passed over";
        keepJournal();
    }
    return applied == 0 && (suspect || damagedLines) ? -1 : applied;
}

// Temporary ids still in use must never be handed out again, also when the file's counters
// were lost (an unreadable file, the older bare-array form).
void SyncQueue::raiseCountersAboveUse() {
    auto seeLoc = [this](const QJsonValue &v) {
        if (v.isDouble() && v.toDouble() < 0 && qint64(v.toDouble()) <= tLoc_)
            tLoc_ = qint64(v.toDouble()) - 1;
    };
    auto seeFolder = [this](const QJsonValue &v) {
        const QString s = v.toString();
        if (!s.startsWith(QStringLiteral("tmp_"))) return;
        bool ok = false;
        const qint64 n = s.mid(4).toLongLong(&ok);
        if (ok && n >= tFolder_) tFolder_ = n + 1;
    };
    for (const Op &op : ops_) {
        for (const QString &m : {kId, kTempId}) {
            seeLoc(op.value.value(m));
            seeFolder(op.value.value(m));
        }
    }
}

void SyncQueue::setUserId(const QString &userId) {
    userId_ = userId;
    if (userId_.isEmpty()) {
        recount();
        return;
    }
    bool adopted = false;
    for (Op &op : ops_) {
        if (op.value.value(kUid).toString().isEmpty()) {
            op.value.insert(kUid, userId_);
            op.refresh();
            noteOp("coalesced", op);
            adopted = true;
        }
    }
    // The write follows with the next turn of the event loop.
    if (adopted) scheduleFlush(0);
    recount();
}

// ---- Temporary ids

qint64 SyncQueue::newTempLocId() {
    return tLoc_--;
}

QString SyncQueue::newTempFolderId() {
    return QStringLiteral("tmp_") + QString::number(tFolder_++);
}

// ---- Queuing

QString SyncQueue::newOperationKey() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

void SyncQueue::append(QJsonObject op) {
    if (op.value(kKey).toString().isEmpty()) op.insert(kKey, newOperationKey());
    if (!userId_.isEmpty()) op.insert(kUid, userId_);
    ops_.append(Op(std::move(op)));
    noteOp("added", ops_.last(), [this, key = ops_.last().key] {
        const int at = indexOfKey(key);
        if (at >= 0) ops_.removeAt(at);
    });
}

int SyncQueue::indexOfKey(const QString &key) const {
    for (int i = ops_.size() - 1; i >= 0; --i)
        if (ops_[i].key == key) return i;
    return -1;
}

void SyncQueue::coalesce(Op &op, const QString &member, const QJsonObject &extra) {
    QJsonObject before = op.value;
    mergeInto(op.value, member, extra);
    op.refresh();
    noteOp("coalesced", op, [this, key = op.key, before = std::move(before)] {
        const int at = indexOfKey(key);
        if (at < 0) return;
        ops_[at].value = before;
        ops_[at].refresh();
    });
}

void SyncQueue::removeOps(const std::function<bool(const Op &)> &match) {
    for (int i = 0; i < ops_.size();) {
        if (!match(ops_[i])) {
            ++i;
            continue;
        }
        Op removed = ops_.takeAt(i);
        noteKey("removed", removed.key);
        open_->undo.append([this, at = i, removed = std::move(removed)] {
            ops_.insert(std::min<qsizetype>(at, ops_.size()), removed);
        });
    }
}

QCoro::Task<> SyncQueue::finish(Replay replay) {
    co_await commit();
    if (replay == Replay::Yes) runReported(process(), QStringLiteral("sync queue"));
    co_return;
}

QCoro::Task<> SyncQueue::enqueueCreateLocation(qint64 tempId, const QJsonObject &payload,
                                               const QString &key) {
    QJsonObject op{{kOp, QStringLiteral("createLocation")}, {kTempId, tempId}, {kPayload, payload}};
    if (!key.isEmpty()) op.insert(kKey, key);
    append(std::move(op));
    co_await finish(Replay::Yes);
}

QCoro::Task<> SyncQueue::enqueueUpdate(qint64 id, const QJsonObject &patch) {
    const QString key = idKeyOf(id);
    // One pass: a waiting delete wins, then the first creation, then the first update. The
    // id is compared first, so that the pass costs little per operation that is not this row's.
    qsizetype creation = -1, update = -1;
    for (qsizetype i = 0; i < ops_.size(); ++i) {
        const Op &op = ops_[i];
        const bool byId = op.idKey == key;
        if (!byId && op.tempKey != key) continue;
        if (!mine(op)) continue;
        if (byId && op.kind == QLatin1String("delete")) co_return;
        if (creation < 0 && !byId && op.kind == QLatin1String("createLocation")) creation = i;
        if (update < 0 && byId && op.kind == QLatin1String("update")) update = i;
    }
    if (creation >= 0) {
        coalesce(ops_[creation], kPayload, patch);
        co_await finish(Replay::No);
        co_return;
    }
    if (update >= 0) {
        coalesce(ops_[update], kPatch, patch);
        co_await finish(Replay::Yes);
        co_return;
    }
    append({{kOp, QStringLiteral("update")}, {kId, id}, {kPatch, patch}});
    co_await finish(Replay::Yes);
}

QCoro::Task<> SyncQueue::enqueueDelete(qint64 id) {
    const QString key = idKeyOf(id);
    bool createdOffline = false;
    for (const Op &op : ops_)
        if (mine(op) && op.kind == QLatin1String("createLocation") && op.tempKey == key)
            createdOffline = true;
    // The updates and restores cancelled here, in order, for an undo of this deletion.
    QJsonArray folded;
    removeOps([&](const Op &op) {
        const bool match =
            mine(op) &&
            (op.kind == QLatin1String("update") || op.kind == QLatin1String("delete") ||
             op.kind == QLatin1String("createLocation") ||
             op.kind == QLatin1String("restoreLocation")) &&
            (op.idKey == key || op.tempKey == key);
        if (match && op.kind == QLatin1String("delete"))
            for (const QJsonValue &v : op.value.value(kFolded).toArray()) folded.append(v);
        if (match && (op.kind == QLatin1String("update") ||
                      op.kind == QLatin1String("restoreLocation"))) {
            QJsonObject kept = op.value;
            kept.remove(kKey);
            kept.remove(kUid);
            folded.append(kept);
        }
        return match;
    });
    if (!createdOffline) {
        QJsonObject op{{kOp, QStringLiteral("delete")}, {kId, id}};
        if (!folded.isEmpty()) op.insert(kFolded, folded);
        append(std::move(op));
    }
    co_await finish(Replay::Yes);
}

QCoro::Task<SyncQueue::DeleteState> SyncQueue::cancelDelete(qint64 id) {
    const QString key = idKeyOf(id);
    if (inFlight_ && mine(*inFlight_) && inFlight_->kind == QLatin1String("delete") &&
        inFlight_->idKey == key)
        co_return DeleteState::InFlight;
    QJsonArray folded;
    bool found = false;
    removeOps([&](const Op &op) {
        const bool match = mine(op) && op.kind == QLatin1String("delete") && op.idKey == key;
        if (match) {
            found = true;
            for (const QJsonValue &v : op.value.value(kFolded).toArray()) folded.append(v);
        }
        return match;
    });
    if (!found) co_return DeleteState::None;
    for (const QJsonValue &v : std::as_const(folded)) append(v.toObject());
    co_await finish(Replay::Yes);
    co_return DeleteState::Cancelled;
}

QCoro::Task<> SyncQueue::enqueueRestore(const QJsonObject &row,
                                        const std::optional<QString> &teamId,
                                        const std::optional<QString> &projectId) {
    append({{kOp, QStringLiteral("restoreLocation")},
            {kId, row.value(kId)},
            {kPayload, row},
            {kTeam, teamId ? QJsonValue(*teamId) : QJsonValue(QJsonValue::Null)},
            {kProject, projectId ? QJsonValue(*projectId) : QJsonValue(QJsonValue::Null)}});
    co_await finish(Replay::Yes);
}

QCoro::Task<> SyncQueue::enqueueCreateFolder(const QString &tempId, const QJsonObject &payload,
                                             const QString &key) {
    QJsonObject op{{kOp, QStringLiteral("createFolder")}, {kTempId, tempId}, {kPayload, payload}};
    if (!key.isEmpty()) op.insert(kKey, key);
    append(std::move(op));
    co_await finish(Replay::Yes);
}

QCoro::Task<> SyncQueue::enqueueUpdateFolder(const QString &id, const QJsonObject &patch) {
    const QString key = idKeyOf(id);
    for (Op &op : ops_) {
        if (!mine(op)) continue;
        if (op.kind == QLatin1String("deleteFolder") && op.idKey == key) co_return;
        if (op.kind == QLatin1String("createFolder") && op.tempKey == key) {
            coalesce(op, kPayload, patch);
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
    removeOps([&](const Op &op) { return mine(op) && (op.idKey == key || op.tempKey == key); });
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
        if (!mine(op) || op.table != table) continue;
        if (op.kind == QLatin1String("del") && op.idKey == key) co_return;
        const bool intoInsert = op.kind == QLatin1String("ins") && op.tempKey == key;
        const bool intoUpdate = op.kind == QLatin1String("upd") && op.idKey == key;
        if (intoInsert || intoUpdate) {
            coalesce(op, intoInsert ? kPayload : kPatch, patch);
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
    removeOps([&](const Op &op) {
        return mine(op) && op.table == table && (op.idKey == key || op.tempKey == key);
    });
    if (!createdOffline) append({{kOp, QStringLiteral("del")}, {kTable, table}, {kId, id}});
    co_await finish(Replay::Yes);
}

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
                              const QString &updateKind, const QString &createKind,
                              const QString &restoreKind) const {
    bool any = false;
    for (const Op &op : ops_)
        if (mine(op)) any = true;
    if (!any) return rows;

    QSet<QString> deleted;
    QHash<QString, QJsonObject> patches;
    QList<QJsonObject> created;
    for (const Op &op : ops_) {
        if (!mine(op)) continue;
        const QString &kind = op.kind;
        if (kind == deleteKind) {
            deleted.insert(op.idKey);
        } else if (kind == updateKind) {
            QJsonObject &merged = patches[op.idKey];
            const QJsonObject patch = op.value.value(kPatch).toObject();
            for (auto it = patch.begin(); it != patch.end(); ++it)
                merged.insert(it.key(), it.value());
        } else if (kind == createKind) {
            QJsonObject row = op.value.value(kPayload).toObject();
            row.insert(kId, op.value.value(kTempId));
            created.append(row);
        } else if (!restoreKind.isEmpty() && kind == restoreKind) {
            // Back after the deletion queued or sent before it.
            deleted.remove(op.idKey);
            QJsonObject row = op.value.value(kPayload).toObject();
            row.insert(kId, op.value.value(kId));
            created.append(row);
        }
    }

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
        applyPatch(row, key);
        if (!incoming.contains(key) && !deleted.contains(key)) out.append(row);
    }
    return out;
}

bool SyncQueue::overlaysRows() const {
    return std::any_of(ops_.begin(), ops_.end(), [this](const Op &op) { return mine(op); });
}

QJsonArray SyncQueue::applyPendingTo(const QJsonArray &rows) const {
    return overlay(rows, QStringLiteral("delete"), QStringLiteral("update"),
                   QStringLiteral("createLocation"), QStringLiteral("restoreLocation"));
}

QJsonArray SyncQueue::applyPendingFolders(const QJsonArray &rows) const {
    return overlay(rows, QStringLiteral("deleteFolder"), QStringLiteral("updateFolder"),
                   QStringLiteral("createFolder"));
}

QJsonArray SyncQueue::operations() const {
    QJsonArray out;
    if (inFlight_) out.append(inFlight_->value);
    for (const Op &op : ops_) out.append(op.value);
    return out;
}

// ---- Replay

namespace {

// A failure that is the queue's own finding about an operation (a malformed operation, an id of
// the wrong type): a refusal, never offline.
class BadOperation : public std::runtime_error {
public:
    explicit BadOperation(const QString &what) : std::runtime_error(what.toStdString()) {}
};

QJsonValue integerId(const QJsonValue &value, const char *what) {
    if (!value.isDouble() || value.toDouble() != double(value.toInteger()))
        throw BadOperation(QStringLiteral("%1 is not an integer id").arg(QLatin1String(what)));
    return QJsonValue(value.toInteger());
}

QString tableOf(const QJsonObject &op) {
    const QString kind = kindOf(op);
    if (kind == QLatin1String("update") || kind == QLatin1String("delete") ||
        kind == QLatin1String("createLocation"))
        return QStringLiteral("locations");
    if (kind == QLatin1String("createFolder") || kind == QLatin1String("updateFolder") ||
        kind == QLatin1String("deleteFolder"))
        return QStringLiteral("folders");
    return op.value(kTable).toString();
}

// Runs a step whose failure does not count for the operation.
QCoro::Task<> ignoringFailure(backend::Query query) {
    try {
        co_await query.execute();
    } catch (...) {
    }
}

// One filter per member of `where`: a null value tests that the column is null ("is.null"),
// any other value is an equality.
void addWhere(backend::Query &query, const QJsonObject &where) {
    for (auto it = where.begin(); it != where.end(); ++it) {
        if (it.value().isNull() || it.value().isUndefined())
            query.isFilter(it.key(), QJsonValue::Null);
        else
            query.eq(it.key(), it.value());
    }
}

}  // namespace

int SyncQueue::firstMine() const {
    for (int i = 0; i < ops_.size(); ++i)
        if (mine(ops_[i])) return i;
    return -1;
}

QCoro::Task<> SyncQueue::process() {
    if (running_ || !client_ || userId_.isEmpty() || firstMine() < 0) co_return;
    running_ = true;
    QPointer<SyncQueue> self(this);
    try {
        for (int index = firstMine(); index >= 0; index = firstMine()) {
            // The operation leaves the list but not the file: every save made while it is out
            // writes it at the head, so a stop of the program loses nothing.
            inFlight_ = ops_.takeAt(index);
            const QJsonObject op = inFlight_->value;
            std::exception_ptr failure;
            try {
                co_await send(op);
            } catch (...) {
                failure = std::current_exception();
            }
            if (!self) co_return;
            if (failure && isOfflineError(failure)) {
                ops_.insert(std::min<qsizetype>(index, ops_.size()), std::move(*inFlight_));
                inFlight_.reset();
                recount();
                break;
            }
            const QString key = inFlight_->key;
            inFlight_.reset();
            if (failure) reportDropped(op, errorText(failure));
            noteDone(key);
            recount();
        }
    } catch (...) {
        // An unexpected error ends this run; the retry below tries again.
        if (!self) co_return;
        if (inFlight_) {
            ops_.prepend(std::move(*inFlight_));
            inFlight_.reset();
        }
    }
    running_ = false;
    if (firstMine() >= 0) retryTimer_.start();
}

QCoro::Task<> SyncQueue::send(QJsonObject op) {
    backend::BackendClient &client = *client_;
    const QString kind = kindOf(op);
    const QJsonValue id = op.value(kId);
    const QJsonObject patch = op.value(kPatch).toObject();
    const QJsonObject payload = op.value(kPayload).toObject();
    const QString table = op.value(kTable).toString();

    if (kind == QLatin1String("update")) {
        backend::Query query = client.from(QStringLiteral("locations"));
        query.update(patch).eq(kId, integerId(id, "id"));
        co_await query.execute();
    } else if (kind == QLatin1String("delete")) {
        const QJsonValue locationId = integerId(id, "id");
        co_await deleteLocation(locationId);
    } else if (kind == QLatin1String("createLocation")) {
        const QJsonValue newId = co_await insertOnce(QStringLiteral("locations"), op);
        const QJsonValue realId = integerId(newId, "the new location's id");
        const QJsonValue tempId = op.value(kTempId);
        remapLoc(tempId, realId);
        if (onLocationRemapped) {
            auto callback = onLocationRemapped;
            try {
                co_await callback(tempId.toInteger(), realId.toInteger());
            } catch (...) {
                qWarning().noquote() << QStringLiteral("[sync] remapping location %1 -> %2: %3")
                                            .arg(tempId.toInteger())
                                            .arg(realId.toInteger())
                                            .arg(errorText(std::current_exception()));
            }
        }
    } else if (kind == QLatin1String("createFolder")) {
        const QJsonValue realId = co_await insertOnce(QStringLiteral("folders"), op);
        if (!realId.isString())
            throw BadOperation(QStringLiteral("the new folder's id is no text"));
        remapFolder(op.value(kTempId), realId);
    } else if (kind == QLatin1String("updateFolder")) {
        backend::Query query = client.from(QStringLiteral("folders"));
        query.update(patch).eq(kId, id);
        co_await query.execute();
    } else if (kind == QLatin1String("deleteFolder")) {
        backend::Query detach = client.from(QStringLiteral("locations"));
        detach.update({{QStringLiteral("folder_id"), QJsonValue::Null}})
            .eq(QStringLiteral("folder_id"), id);
        co_await ignoringFailure(detach);
        backend::Query query = client.from(QStringLiteral("folders"));
        query.deleteRows().eq(kId, id);
        co_await query.execute();
    } else if (kind == QLatin1String("ins")) {
        const QJsonValue newId = co_await insertOnce(table, op);
        const QJsonValue realId = integerId(newId, "the new row's id");
        remapGeneric(table, op.value(kTempId), realId);
    } else if (kind == QLatin1String("upd")) {
        backend::Query query = client.from(table);
        query.update(patch).eq(kId, id);
        co_await query.execute();
    } else if (kind == QLatin1String("del")) {
        backend::Query query = client.from(table);
        query.deleteRows().eq(kId, id);
        co_await query.execute();
    } else if (kind == QLatin1String("delWhere")) {
        backend::Query query = client.from(table);
        query.deleteRows();
        addWhere(query, op.value(kWhere).toObject());
        co_await query.execute();
    } else if (kind == QLatin1String("updWhere")) {
        backend::Query query = client.from(table);
        query.update(patch);
        addWhere(query, op.value(kWhere).toObject());
        co_await query.execute();
    } else if (kind == QLatin1String("upsert")) {
        backend::Query query = client.from(table);
        query.upsert(payload, op.value(kOnConflict).toString());
        co_await query.execute();
    } else if (kind == QLatin1String("restoreLocation")) {
        // The procedure leaves a row that is there already as it is: a repeated send is harmless.
        const QJsonObject args{{QStringLiteral("p_rows"), QJsonArray{payload}},
                               {QStringLiteral("p_team"), op.value(kTeam)},
                               {QStringLiteral("p_project"), op.value(kProject)}};
        backend::Query call = client.rpc(QStringLiteral("restore_locations"), args);
        co_await call.value();
    }
    // Any other kind is sent nowhere and counts as done.
}

QCoro::Task<QJsonValue> SyncQueue::insertOnce(QString table, QJsonObject op) {
    const QString key = noInsertProcedure_ ? QString() : op.value(kKey).toString();
    co_return co_await insertOnce(*client_, table, key, op.value(kPayload).toObject(),
                                  &noInsertProcedure_);
}

QCoro::Task<QJsonValue> SyncQueue::insertOnce(backend::BackendClient &client, QString table,
                                              QString key, QJsonObject row, bool *noProcedure) {
    // The backend's procedure records the operation's key with the row in one transaction and
    // answers a repeated key with the row made the first time, so a creation sent again after
    // its answer was lost makes no second row. A backend without it gets a plain insert.
    if (!key.isEmpty()) {
        try {
            const QJsonObject args{{QStringLiteral("p_table"), table},
                                   {QStringLiteral("p_key"), key},
                                   {QStringLiteral("p_row"), row}};
            const QJsonValue answer =
                co_await client.rpc(QStringLiteral("sync_insert"), args).value();
            co_return answer.toObject().value(kId);
        } catch (const backend::QueryError &e) {
            if (!e.isMissingProcedure()) throw;
            if (noProcedure) *noProcedure = true;
        }
    }
    backend::Query query = client.from(table);
    query.insert(row).select(kId);
    const QJsonObject created = co_await query.single();
    co_return created.value(kId);
}

QCoro::Task<> SyncQueue::deleteLocation(QJsonValue id) {
    backend::BackendClient &client = *client_;
    // The backend's procedure clears the references and deletes in one transaction, and keeps
    // what it removed for an undo; the separate steps below serve backends without it.
    bool noProcedure = false;
    try {
        const QJsonObject args{{QStringLiteral("p_ids"), QJsonArray{id}}};
        backend::Query call = client.rpc(QStringLiteral("delete_locations"), args);
        co_await call.value();
    } catch (const backend::QueryError &e) {
        if (!e.isMissingProcedure()) throw;
        noProcedure = true;
    }
    if (!noProcedure) co_return;
    const QString locationId = QStringLiteral("location_id");
    for (const QString &table :
         {QStringLiteral("recce_stops"), QStringLiteral("todos"), QStringLiteral("budget_items"),
          QStringLiteral("security_locations")}) {
        backend::Query clear = client.from(table);
        clear.update({{locationId, QJsonValue::Null}}).eq(locationId, id);
        co_await ignoringFailure(clear);
    }
    backend::Query status = client.from(QStringLiteral("location_status"));
    status.deleteRows().eq(locationId, id);
    co_await ignoringFailure(status);
    backend::Query location = client.from(QStringLiteral("locations"));
    location.deleteRows().eq(kId, id);
    co_await location.execute();
}

bool SyncQueue::remapRefs(QJsonObject &op, const QJsonValue &tempId, const QJsonValue &realId) {
    bool changed = false;
    for (const QString &member : {kPayload, kPatch}) {
        if (!op.value(member).isObject()) continue;
        QJsonObject values = op.value(member).toObject();
        bool here = false;
        for (auto it = values.begin(); it != values.end(); ++it) {
            if (kept_file::sameValue(it.value(), tempId)) {
                it.value() = realId;
                here = true;
            }
        }
        if (here) op.insert(member, values);
        changed = changed || here;
    }
    return changed;
}

void SyncQueue::remapLoc(const QJsonValue &tempId, const QJsonValue &realId) {
    const QString tempKey = idKeyOf(tempId);
    for (Op &op : ops_) {
        if (!op.refs.contains(tempKey)) continue;
        bool changed = false;
        if (kept_file::sameValue(op.value.value(kId), tempId)) {
            op.value.insert(kId, realId);
            changed = true;
        }
        if (remapRefs(op.value, tempId, realId) || changed) {
            op.refresh();
            noteOp("remapped", op);
        }
    }
}

void SyncQueue::remapGeneric(const QString &table, const QJsonValue &tempId,
                             const QJsonValue &realId) {
    const QString tempKey = idKeyOf(tempId);
    for (Op &op : ops_) {
        if (!op.refs.contains(tempKey)) continue;
        bool changed = false;
        if (op.table == table && kept_file::sameValue(op.value.value(kId), tempId)) {
            op.value.insert(kId, realId);
            changed = true;
        }
        if (remapRefs(op.value, tempId, realId) || changed) {
            op.refresh();
            noteOp("remapped", op);
        }
    }
}

void SyncQueue::remapFolder(const QJsonValue &tempId, const QJsonValue &realId) {
    const QString tempKey = idKeyOf(tempId);
    for (Op &op : ops_) {
        if (!op.refs.contains(tempKey)) continue;
        bool changed = false;
        for (const QString &member : {kPatch, kPayload}) {
            if (!op.value.value(member).isObject()) continue;
            QJsonObject values = op.value.value(member).toObject();
            bool here = false;
            for (const QString &column :
                 {QStringLiteral("folder_id"), QStringLiteral("parent_id")}) {
                if (values.contains(column) && kept_file::sameValue(values.value(column), tempId)) {
                    values.insert(column, realId);
                    here = true;
                }
            }
            if (here) op.value.insert(member, values);
            changed = changed || here;
        }
        if ((op.kind == QLatin1String("updateFolder") ||
             op.kind == QLatin1String("deleteFolder")) &&
            kept_file::sameValue(op.value.value(kId), tempId)) {
            op.value.insert(kId, realId);
            changed = true;
        }
        if (changed) {
            op.refresh();
            noteOp("remapped", op);
        }
    }
}

// The one place that tells about a refused write: a log line and a report to the error reporter.
void SyncQueue::reportDropped(const QJsonObject &op, const QString &error) {
    const QString table = tableOf(op);
    qWarning().noquote() << QStringLiteral("[sync] the backend refused \"%1\" on %2, dropped: %3")
                                .arg(kindOf(op), table, error);
    runReported(ErrorReporter::instance().jelent(
        error, JelentOptions::at(QStringLiteral("sync %1 %2").arg(kindOf(op), table))));

    // Keep a copy next to the queue, so that nothing the user typed is destroyed unseen.
    const QString path = droppedFilePath();
    QJsonArray kept;
    if (QFileInfo::exists(path)) {
        QFile file(path);
        QJsonParseError parseError{};
        QJsonDocument doc;
        if (file.open(QIODevice::ReadOnly))
            doc = QJsonDocument::fromJson(file.readAll(), &parseError);
        file.close();
        if (parseError.error == QJsonParseError::NoError && doc.isArray())
            kept = doc.array();
        else
            keepAside(path, true);
    }
    QJsonObject entry{
        {QStringLiteral("at"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
        {kTable, table},
        {QStringLiteral("error"), error},
        {kOp, op}};
    kept.append(entry);
    kept_file::writeAtomically(path, QJsonDocument(kept).toJson(QJsonDocument::Compact));
    emit dropped(op, error);
}
