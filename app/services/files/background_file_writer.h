#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

// Writes one kept file on a worker thread, through a temporary file renamed into place, so that
// the thread that changes the data never waits for the disk. Only the newest state matters: a
// state handed over while a write is under way replaces any older one still waiting, so a burst
// of changes costs one or two writes. `encode` runs on the worker; give it a copy of the data
// (Qt's containers share theirs implicitly, so the copy is cheap).
//
//     const quint64 ticket = writer.write(path, [rows = rows_] { return encodeRows(rows); });
//     co_await writer.written(ticket);  // the file now holds that state or a newer one
class BackgroundFileWriter : public QObject {
    Q_OBJECT
public:
    explicit BackgroundFileWriter(QObject *parent = nullptr);
    // Waits for the write under way (see flush()).
    ~BackgroundFileWriter() override;

    // Hands over a new state of the file; returns its ticket.
    quint64 write(const QString &path, std::function<QByteArray()> encode);
    // Resumes once the file holds the state of `ticket` or a newer one, or the write of it
    // failed; true in the first case. After a failure the state stays with its owner, whose
    // next change writes it again.
    QCoro::Task<bool> written(quint64 ticket);
    // Blocks until every state handed over so far is written (the program's shutdown, tests).
    void flush();

    quint64 lastTicket() const;

signals:
    void wrote();

private:
    struct State;
    std::shared_ptr<State> state_;
};
