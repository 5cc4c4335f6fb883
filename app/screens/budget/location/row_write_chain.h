#pragma once

#include <QCoroTask>
#include <QObject>
#include <functional>
#include <memory>

// The writes of one budget line, one after another in the order they were started (each
// carries the values of its moment), so an older write never lands after a newer one.
class RowWriteChain : public QObject {
    Q_OBJECT
public:
    quint64 started = 0;
    quint64 finished = 0;

    // Runs `write` once every write started before it has ended; raises what it raises.
    static QCoro::Task<> run(std::shared_ptr<RowWriteChain> chain,
                             std::function<QCoro::Task<>()> write);

signals:
    void done();
};
