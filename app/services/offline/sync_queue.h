#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "core/observable.h"
#include "platform/files/append_journal.h"

namespace backend {
class BackendClient;
}

// A change that the disk refused: it was not kept, and the queue is as it was before it.
class QueueWriteError : public std::runtime_error {
public:
    QueueWriteError(bool space, const QString &reason);
    // The disk was full (or the file-size limit reached).
    bool isNoSpace() const { return space_; }

private:
    bool space_;
};

// The persisted queue of backend writes that failed for lack of a connection. Writers queue an
// operation instead of failing; the queue folds it into what is already waiting (an update of a
// row created offline goes into its creation, a delete cancels the updates before it, ...) and
// replays the operations later, oldest first. Rows and folders created offline get temporary ids
// (negative integers from -1000000000 down; "tmp_<n>" for folders) that the program uses like
// real ones until the replay replaces them. The location and folder lists lay the waiting
// operations over freshly fetched rows (applyPendingTo, applyPendingFolders).
//
// The file "sync_queue.json" in the application-support folder holds
// {"ops":[...],"tLoc":<next temporary row id>,"tFolder":<next temporary folder number>} as
// compact JSON, the snapshot; each change after it is one line of "sync_queue.journal" beside it
// (appended and synced on a thread of its own; the snapshot is rewritten only when the queue is
// loaded or the journal has outgrown it). A queuing call returns once its change is on the disk
// and throws QueueWriteError when the disk refuses it; the replay's "done" lines are written in
// groups (a lost one only means a re-send, which the operation keys make harmless). Every operation is an object
// whose first member is "op" ("update", "delete", "createLocation", "createFolder",
// "updateFolder", "deleteFolder", "ins", "upd", "del", "delWhere", "updWhere", "upsert",
// "restoreLocation"), and
// whose last members are "key", a random id given when it is queued and kept through every
// folding (a creation sends it along so that a repeated send makes no second row), and "uid",
// naming the user who made it: the queue only folds, shows and replays
// the operations of the signed-in user, so one user's offline writes never reach the backend
// under another user's session; they wait until their user signs in again.
class SyncQueue : public QObject {
    Q_OBJECT
public:
    // The program's one queue; tests make their own.
    static SyncQueue &instance();
    // Ends the program's queue: what waits is written out, it lets go of its client and stops
    // retrying, and the next instance() makes a new one. The old queue stays in memory, since a
    // request still under way may hold it. The test runner calls this as each test ends, so that
    // the queue a test uses is made in its own home folder and none writes into an earlier one.
    static void endInstance();
    explicit SyncQueue(QObject *parent = nullptr);
    ~SyncQueue() override;

    static constexpr qint64 kFirstTempLocId = -1'000'000'000;
    static constexpr int kRetryMs = 30'000;

    // Reads the file once per run (a second call does nothing), publishes pendingCount and starts
    // a replay. A file that cannot be read or decoded is renamed aside
    // ("sync_queue.unreadable-<time>.json") so that the next save does not destroy what it held.
    void load();
    bool isLoaded() const { return loaded_; }

    // The user whose operations are folded, shown and replayed ("" when nobody is signed in).
    // Operations queued while nobody was signed in, and those of a file written before the queue
    // was tagged, are adopted by the next user set here.
    void setUserId(const QString &userId);
    const QString &userId() const { return userId_; }

    // Temporary ids. The counters never go back and survive restarts through the file.
    qint64 newTempLocId();
    QString newTempFolderId();

    // A key for a creation sent online first: the same key goes with the queued creation when
    // the send fails, so the replay of a creation whose answer was lost makes no second row.
    static QString newOperationKey();
    // Inserts `row` into `table` once per `key` (through the backend's procedure "sync_insert",
    // which answers a repeated key with the row made the first time); returns the new id. A
    // backend without the procedure gets a plain insert, and *noProcedure (when given) is set.
    static QCoro::Task<QJsonValue> insertOnce(backend::BackendClient &client, QString table,
                                              QString key, QJsonObject row,
                                              bool *noProcedure = nullptr);

    // Locations (the table `locations`). `key` is the creation's key, when it was sent before.
    QCoro::Task<> enqueueCreateLocation(qint64 tempId, const QJsonObject &payload,
                                        const QString &key = {});
    QCoro::Task<> enqueueUpdate(qint64 id, const QJsonObject &patch);
    // A deletion keeps the updates of the row it cancels (in "folded"), so that cancelDelete
    // can put them back.
    QCoro::Task<> enqueueDelete(qint64 id);
    // The undo of a location's deletion, as far as the queue is concerned. Cancelled: its queued
    // deletion had not been sent; it is taken out and the updates it had cancelled wait again.
    // InFlight: it is being sent right now. None: no deletion of it waits (it was sent, or it
    // never was queued).
    enum class DeleteState { Cancelled, InFlight, None };
    QCoro::Task<DeleteState> cancelDelete(qint64 id);
    // Queues a deleted location's row (an undo row, with its id) to be inserted again into the
    // team and project: "restoreLocation", replayed through the procedure "restore_locations"
    // after everything queued before it. The lists show the row again at once.
    QCoro::Task<> enqueueRestore(const QJsonObject &row, const std::optional<QString> &teamId,
                                 const std::optional<QString> &projectId);
    // Folders (the table `folders`; ids are texts).
    QCoro::Task<> enqueueCreateFolder(const QString &tempId, const QJsonObject &payload,
                                      const QString &key = {});
    QCoro::Task<> enqueueUpdateFolder(const QString &id, const QJsonObject &patch);
    QCoro::Task<> enqueueDeleteFolder(const QString &id);
    // Any table whose rows have an integer "id".
    QCoro::Task<> genInsert(const QString &table, qint64 tempId, const QJsonObject &payload);
    QCoro::Task<> genUpdate(const QString &table, qint64 id, const QJsonObject &patch);
    QCoro::Task<> genDelete(const QString &table, qint64 id);
    // `where` maps columns to values; a null value stands for "the column is null".
    QCoro::Task<> genDeleteWhere(const QString &table, const QJsonObject &where);
    // Always on `budget_items`.
    QCoro::Task<> genUpdateWhere(const QJsonObject &where, const QJsonObject &patch);
    // `onConflict`: the comma-separated columns of the unique key.
    QCoro::Task<> genUpsert(const QString &table, const QString &onConflict,
                            const QJsonObject &payload);

    // The location rows with the waiting creates, updates and deletes of locations laid over
    // them; with nothing waiting, the rows as given.
    QJsonArray applyPendingTo(const QJsonArray &rows) const;
    // Whether anything of the signed-in user waits, so that applyPendingTo could change rows.
    bool overlaysRows() const;
    // The same for folder rows and the folder operations.
    QJsonArray applyPendingFolders(const QJsonArray &rows) const;

    // The backend the replay sends to. The queue follows its sign-ins (setUserId) and starts a
    // replay when a user signs in or the session is renewed, and when the system reports that
    // the network is back. instance() takes the application's client when one exists.
    void setClient(backend::BackendClient *client);

    // Sends the signed-in user's waiting operations to the backend, one at a time from the
    // head. An operation stays in the file until its outcome is known. Success: it leaves the
    // queue, and a creation's real id replaces its temporary id in every operation still
    // waiting. No connection: it goes back to the head, the replay stops and tries again
    // retryInterval() later. Refused by the backend: it is dropped (it would block the queue for
    // ever), reported (reportDropped) and kept in "sync_queue_dropped.json", and the replay goes
    // on. Returns at once while a replay runs, with nothing to send, or with no client or user.
    QCoro::Task<> process();
    bool isProcessing() const { return running_; }
    void setRetryInterval(int ms) { retryTimer_.setInterval(ms); }
    int retryInterval() const { return retryTimer_.interval(); }

    // The number of the signed-in user's operations not yet known to be done.
    Observable<int> &pendingCount() { return pendingCount_; }

    // Awaited once for every location the replay created: (temporary id, real id).
    std::function<QCoro::Task<>(qint64 tempId, qint64 realId)> onLocationRemapped;

    // Writes what is waiting to be written, at once (the program's shutdown).
    void flush();

    // Every operation in the file's order (the one being sent first), for tests and diagnostics.
    QJsonArray operations() const;

    // The queue file, and the one that keeps copies of operations the backend refused.
    static QString filePath();
    static QString journalPath();
    static QString droppedFilePath();

signals:
    void written();
    // An operation the backend refused was dropped (after reportDropped).
    void dropped(const QJsonObject &op, const QString &error);

private:
    // One operation with the members the scans compare, read out once.
    struct Op {
        explicit Op(QJsonObject v) : value(std::move(v)) { refresh(); }
        QJsonObject value;
        QString kind, table, owner, idKey, tempKey, key;
        // The ids this operation names (its own and the values of its payload and patch that
        // may be temporary ids), so that a remap passes over the operations that do not.
        QSet<QString> refs;
        mutable QByteArray json;  // the compact JSON written to the file; empty when stale
        // Call after every change of `value`.
        void refresh();
        const QByteArray &encoded() const;
    };

    enum class Replay { No, Yes };
    QCoro::Task<> finish(Replay replay);
    // Changes gathered for one write of the journal, with what undoes them in memory.
    struct Batch {
        QByteArray lines;
        QList<std::function<void()>> undo;
        int doneLines = 0;
        qint64 tLoc = 0, tFolder = 0, journalBytes = 0, snapshotBytes = 0;
        qint64 appendedBytes = 0;  // the journal's size when a compaction appends instead
        bool replaces = false, settled = false, ok = false, failed = false;
    };
    std::shared_ptr<Batch> openBatch();
    void note(QByteArray line, std::function<void()> undo = {});
    void noteOp(const char *event, const Op &op, std::function<void()> undo = {});
    void noteKey(const char *event, const QString &key);
    void noteDone(const QString &key);
    void scheduleFlush(int ms);
    // Hands the gathered changes to the writer (or a whole snapshot when compaction is due).
    void flushBatch();
    void batchRan(bool ok);
    // Returns once every change made before the call is on the disk; throws QueueWriteError
    // (after undoing the changes) when the disk refused them.
    QCoro::Task<> commit();
    // What reading the snapshot found, for laying the journal over it.
    struct Snapshot {
        enum class State { Missing, Read, Damaged } state = State::Missing;
        QByteArray bytes;
    };
    int applyJournal(const Snapshot &snapshot, QStringList &damaged);
    // Reads the snapshot into ops_ and the counters; a damaged one gives what can be read of it.
    Snapshot readSnapshot(bool &keyed, QStringList &damaged);
    int indexOfKey(const QString &key) const;
    void coalesce(Op &op, const QString &member, const QJsonObject &extra);
    void removeOps(const std::function<bool(const Op &)> &match);
    QByteArray encodeFile() const;
    bool mine(const Op &op) const { return op.owner == userId_; }
    int firstMine() const;
    QCoro::Task<> send(QJsonObject op);
    QCoro::Task<> deleteLocation(QJsonValue id);
    // Inserts a creation's payload into `table` once per operation key; returns the new id.
    QCoro::Task<QJsonValue> insertOnce(QString table, QJsonObject op);
    void remapLoc(const QJsonValue &tempId, const QJsonValue &realId);
    void remapGeneric(const QString &table, const QJsonValue &tempId, const QJsonValue &realId);
    static bool remapRefs(QJsonObject &op, const QJsonValue &tempId, const QJsonValue &realId);
    void remapFolder(const QJsonValue &tempId, const QJsonValue &realId);
    // Tells the user that the backend refused a queued write, and keeps a copy of it.
    void reportDropped(const QJsonObject &op, const QString &error);
    void append(QJsonObject op);
    void recount();
    QJsonArray overlay(const QJsonArray &rows, const QString &deleteKind, const QString &updateKind,
                       const QString &createKind, const QString &restoreKind = {}) const;
    void raiseCountersAboveUse();
    static void keepAside(const QString &path, bool move);

    QList<Op> ops_;
    std::optional<Op> inFlight_;  // taken from the head by the replay, kept in the file
    qint64 tLoc_ = kFirstTempLocId;
    qint64 tFolder_ = 0;
    QString userId_;
    AppendJournal journal_;
    std::shared_ptr<Batch> open_, writing_;
    quint64 writingTicket_ = 0, writingTicketRan_ = 0;
    qint64 compactAfter_ = 0;  // no compaction before the journal reaches this size
    QTimer flushTimer_;
    qint64 journalBytes_ = 0, snapshotBytes_ = 0;
    qint64 writtenTLoc_ = kFirstTempLocId, writtenTFolder_ = 0;
    bool compactDue_ = true;  // until a snapshot and its journal header are on the disk
    QueueWriteError failure_{false, QString()};
    bool loaded_ = false;
    bool running_ = false;
    bool noInsertProcedure_ = false;  // the backend answered that sync_insert is missing
    QPointer<backend::BackendClient> client_;
    QTimer retryTimer_;
    Observable<int> pendingCount_{0};
};
