#pragma once

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <optional>

#include "models/note.h"

#include "platform/backend/query_builder.h"

namespace backend {
class BackendClient;
}

// The project notes of the table `notes`, read and written directly (not cached, not queued:
// offline every call fails). Which notes a user sees (their own and those shared with the crew)
// and who may delete, pin or share is decided by the backend's row rules; every failure passes
// to the caller.
class NotesService {
public:
    NotesService();  // the application's backend client
    explicit NotesService(backend::BackendClient &client);

    // The notes of the current team (of the current project when one is open): pinned first,
    // then the newest change first.
    QCoro::Task<QList<Note>> fetchAll();
    // A new empty note of the current team (and project when one is open), the caller's own.
    QCoro::Task<Note> create();
    QCoro::Task<> save(qint64 id, QString title, QString body);
    QCoro::Task<> deleteRow(qint64 id);
    QCoro::Task<> setPinned(qint64 id, bool pinned);
    QCoro::Task<> setMegosztott(qint64 id, bool megosztott);

private:
    backend::BackendClient &client() const;
    std::optional<QString> uid() const;

    // Runs a write of one note and fails when no row was written: the row rules hide a note
    // from who may not change it, which the backend reports as nothing done.
    QCoro::Task<> writeOne(QString what, backend::Query query);
    // Sets one flag column of a note (the time of its text is kept).
    QCoro::Task<> setFlag(qint64 id, QString column, bool value, QString what);

    QPointer<backend::BackendClient> client_;
};
