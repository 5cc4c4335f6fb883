/*
 * Keeps the application-wide record of running and waiting writes and of the failure texts. A
 * Guard enters its id on construction and removes it on destruction, while its failure text stays
 * behind for failureOf. Queued changes only the waiting number.
 */
#include "services/budget/budget_writes.h"

#include "services/offline/offline_util.h"

BudgetWrites &BudgetWrites::instance() {
    static BudgetWrites writes;
    return writes;
}

BudgetWrites::Guard::Guard() {
    BudgetWrites &w = instance();
    id_ = ++w.next_;
    w.running_.insert(id_, true);
    w.count_.set(int(w.running_.size()));
}

BudgetWrites::Guard::~Guard() {
    BudgetWrites &w = instance();
    w.running_.remove(id_);
    // Listeners waiting for one write are told even when the count did not change.
    if (!w.count_.set(int(w.running_.size()))) w.count_.notify();
}

BudgetWrites::Queued::Queued() {
    ++instance().waiting_;
}

BudgetWrites::Queued::~Queued() {
    BudgetWrites &w = instance();
    --w.waiting_;
    // The waiting number is not part of count_, so listeners checking isIdle have to be told by
    // hand.
    w.count_.notify();
}

void BudgetWrites::Guard::fail(const QString &text) {
    BudgetWrites &w = instance();
    w.failures_.insert(id_, text);
    w.failureOrder_.append(id_);
    while (w.failureOrder_.size() > 200) w.failures_.remove(w.failureOrder_.takeFirst());
}

void BudgetWrites::Guard::raiseUnlessOffline(std::exception_ptr failure) {
    // Nothing is recorded here, so failureOf reports no failure for a write that gets queued
    // offline.
    if (isOfflineError(failure)) return;
    fail(errorText(failure));
    std::rethrow_exception(failure);
}

std::optional<QString> BudgetWrites::failureOf(quint64 id) const {
    const auto it = failures_.constFind(id);
    if (it == failures_.constEnd()) return std::nullopt;
    return *it;
}
