#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <exception>
#include <optional>

#include "core/observable.h"

// The budget writes in flight, application-wide: every write of the budget services holds a
// Guard while it runs, so the budget screen's "Mentés" can wait for the writes that the fields
// started on losing the focus and tell whether one of them failed. A write queued offline counts
// as done.
class BudgetWrites {
public:
    static BudgetWrites &instance();

    class Guard {
    public:
        Guard();
        ~Guard();
        Guard(const Guard &) = delete;
        Guard &operator=(const Guard &) = delete;
        // The write failed with this text.
        void fail(const QString &text);
        // A write that could not reach the backend returns here, for its caller to queue it
        // offline; any other failure fails the write with its text and is raised.
        void raiseUnlessOffline(std::exception_ptr failure);
        quint64 id() const { return id_; }

    private:
        quint64 id_;
    };

    // Held by a write from the moment it is asked for until it has ended, also while it waits
    // behind the earlier writes of its line: "Mentés" waits for those too.
    class Queued {
    public:
        Queued();
        ~Queued();
        Queued(const Queued &) = delete;
        Queued &operator=(const Queued &) = delete;
    };

    // The ids of the writes running now.
    QList<quint64> running() const { return running_.keys(); }
    // No write runs and none waits for its turn.
    bool isIdle() const { return running_.isEmpty() && waiting_ == 0; }
    // The id the last write started got (0 before the first).
    quint64 lastId() const { return next_; }
    bool isRunning(quint64 id) const { return running_.contains(id); }
    // The failure of a write that has ended, when it failed (the last 200 failures are kept).
    std::optional<QString> failureOf(quint64 id) const;
    // The number of writes running; told on every start and end.
    Observable<int> &count() { return count_; }

private:
    BudgetWrites() = default;
    quint64 next_ = 0;
    int waiting_ = 0;
    QHash<quint64, bool> running_;
    QHash<quint64, QString> failures_;
    QList<quint64> failureOrder_;
    Observable<int> count_{0};
};
