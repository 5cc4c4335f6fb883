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
// edits still waiting behind an editor's debounce are saved.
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

    int count() const { return int(entries_.size()); }

    static constexpr int kIntervalMs = 60'000;

private:
    struct Entry {
        const void *owner;
        QString label;
        SaveFn save;
    };
    std::vector<Entry> entries_;
    QTimer timer_;
    bool flushing_ = false;
};
