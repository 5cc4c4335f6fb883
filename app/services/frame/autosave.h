#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <vector>

// The registry of save callbacks shared by every editor that holds unsaved changes. An editor
// registers a callback under a label when it opens and unregisters when it closes; every 60 s,
// and whenever the application leaves the foreground, all callbacks run one after another so that
// edits still waiting behind an editor's debounce are saved. The writes those saves start are
// counted until they land, so closing the program waits for them.
class Autosave : public QObject {
    Q_OBJECT
public:
    using SaveFn = std::function<QCoro::Task<>()>;

    static Autosave &instance();
    // The program uses instance(); tests make their own.
    Autosave();

    // Stores the callback for `owner` (compared by identity); a second registration of the same
    // owner replaces the first and keeps its place in the order.
    void registerSaver(const void *owner, const QString &label, SaveFn save);
    void unregisterSaver(const void *owner);

    // Starts the periodic timer unless it already runs.
    void start();
    bool isRunning() const { return timer_.isActive(); }

    // Runs every registered callback in registration order, waiting for each; a failing one is
    // logged and the next one still runs. Returns at once when a flush is already under way.
    QCoro::Task<> flushAll();
    bool isFlushing() const { return flushing_; }

    // Starts a write that nobody awaits (one a flush or an ended debounce sends) and counts it
    // until it ends, so the end of the program can wait for it; what it throws reaches the error
    // reporter with `where`.
    void keep(QCoro::Task<> write, QString where);
    int writesInFlight() const { return inFlight_; }
    // No flush runs and no kept write is on its way; `idle` is emitted whenever this becomes so.
    bool isIdle() const { return !flushing_ && inFlight_ == 0; }

    int count() const { return int(entries_.size()); }

    static constexpr int kIntervalMs = 60'000;

signals:
    void idle();

private:
    void settledOne();

    struct Entry {
        const void *owner;
        QString label;
        SaveFn save;
    };
    std::vector<Entry> entries_;
    QTimer timer_;
    bool flushing_ = false;
    int inFlight_ = 0;
};
