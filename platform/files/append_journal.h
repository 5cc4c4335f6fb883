#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

// The disk side of a store kept as a snapshot plus an append-only journal of its changes. Every
// job runs in the order given on a thread of its own, so the thread that changes the data never
// waits for the disk:
//
//  - append: adds lines at the end of the journal and syncs them to the disk. A write the disk
//    refuses (a full disk, a file-size limit) cuts the journal back to where it was, so it never
//    ends in half a batch, and the job fails;
//  - replace: writes a new snapshot and a new journal (each through a temporary file renamed into
//    place, the folder synced after the renames), for compaction. Given lines to append
//    instead, a snapshot the disk has no room for leaves both files as they were and the lines
//    are appended to the journal (appendedInstead() tells). A `marker` line goes at the end of
//    the old journal first.
//
// A write that fails for lack of room (ENOSPC, a file-size limit, a quota; the device's resource
// error, or a folder without room for the data) says "not enough disk space" in its reason.
//
// A job's outcome arrives through done() or, at shutdown, waitAll(). Failures also go to the
// kept-file failure reporter with the disk's reason.
class AppendJournal : public QObject {
    Q_OBJECT
public:
    explicit AppendJournal(QObject *parent = nullptr);
    // Finishes every job handed over.
    ~AppendJournal() override;

    quint64 append(const QString &journalPath, QByteArray lines);
    quint64 replace(const QString &snapshotPath, QByteArray snapshot, const QString &journalPath,
                    QByteArray journal, std::optional<QByteArray> appendInstead = std::nullopt,
                    QByteArray marker = {});
    // Whether a replace job appended its lines instead of replacing.
    bool appendedInstead(quint64 ticket) const;
    // Whether the folder has room for a file of `bytes` (its free space, the process's file-size
    // limit), with a margin.
    static bool roomFor(const QString &folder, qint64 bytes);

    // Resumes when the job has run; true when its data is on the disk.
    QCoro::Task<bool> done(quint64 ticket);
    // Whether a job that has run succeeded (false also for one that has not run yet).
    bool succeeded(quint64 ticket) const;
    bool hasRun(quint64 ticket) const;
    // The disk's reason for the last failure ("" when none), and whether it was lack of space.
    QString lastFailure() const;
    bool lastFailureWasSpace() const;
    // Blocks until every job handed over has run (shutdown, tests).
    void waitAll();

    // The steps, for callers that must write before the worker could (a store's first load).
    // `spaceFault` is set when the disk refused for lack of space.
    static bool appendNow(const QString &journalPath, const QByteArray &lines, QString *reason,
                          bool *spaceFault);
    // `marker`, when given, is appended to the journal there is before the new snapshot is
    // written, so that a reader can tell that journal from one the snapshot continues.
    static bool replaceNow(const QString &snapshotPath, const QByteArray &snapshot,
                           const QString &journalPath, const QByteArray &journal, QString *reason,
                           bool *spaceFault, const QByteArray &marker = {});

signals:
    void ran(quint64 ticket, bool ok);

private:
    struct State;
    std::shared_ptr<State> state_;
};
