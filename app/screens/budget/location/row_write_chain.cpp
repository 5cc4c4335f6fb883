#include "screens/budget/location/row_write_chain.h"

#include <QCoroSignal>
#include <exception>

#include "platform/async/signal_wait.h"
#include "services/budget/budget_writes.h"

QCoro::Task<> RowWriteChain::run(std::shared_ptr<RowWriteChain> chain,
                                 std::function<QCoro::Task<>()> write) {
    // Counted from now: "Mentés" waits for a write that waits behind the line's earlier ones.
    const BudgetWrites::Queued queued;
    const quint64 ticket = ++chain->started;
    while (chain->finished + 1 != ticket) co_await awaitSignal(chain.get(), &RowWriteChain::done);
    std::exception_ptr failure;
    try {
        co_await write();
    } catch (...) {
        failure = std::current_exception();
    }
    ++chain->finished;
    emit chain->done();
    if (failure) std::rethrow_exception(failure);
}
