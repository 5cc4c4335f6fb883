#pragma once

#include <QCoroTask>
#include <QDate>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <optional>

#include "models/todo.h"

class ErrorReporter;

namespace backend {
class BackendClient;
}

// A member of a team as the to-do screens offer them: the user id and the profile's full name
// (the first six characters of the id when the profile has no name).
struct TeamPerson {
    QString userId;
    QString nev;

    bool operator==(const TeamPerson &) const = default;
};

// The optional values of a new to-do; what is left out is stored as null (the assignee: the
// signed-in user).
struct TodoDraft {
    std::optional<QDate> datum;
    std::optional<QString> ido, kontakt, leiras, assignedTo, kategoria;
};

// The to-dos of the table `todos`, read and written straight on the backend (no cache, no
// offline queue). A to-do whose `recce_id` and `location_id` are both set is linked to every stop
// of that recce at that location.
class TodoService {
public:
    // `reporter` receives the failures the status mirror to the stops keeps from the caller
    // (by default the program's reporter).
    explicit TodoService(backend::BackendClient &client, ErrorReporter *reporter = nullptr);

    // The columns every read of to-dos asks for.
    static const QString &columns();

    // The to-dos of the team and, while a project is current, of that project only; ordered by
    // status descending, date and order (nulls last in each). A row that cannot be read fails
    // the whole read.
    QCoro::Task<QList<Todo>> fetch(QString teamId);
    // Inserts one to-do of the team (and of the current project when there is one), assigned to
    // `draft.assignedTo` or else the signed-in user, ordered after the ordered ones (9999). A
    // category is sent only when it is not empty; no status is sent, so it reads as "open".
    QCoro::Task<> create(QString cim, QString teamId, TodoDraft draft = {});
    // Writes the given columns of one to-do; an empty map sends nothing. When the map holds
    // "status", the linked stops follow after the write (syncStop).
    QCoro::Task<> update(qint64 id, QJsonObject changes);
    QCoro::Task<> deleteRow(qint64 id);
    QCoro::Task<> setReszfeladatok(qint64 id, QList<Reszfeladat> list);
    QCoro::Task<> setPrioritas(qint64 id, std::optional<QString> key);
    // The signed-in user's id; none when nobody is signed in.
    std::optional<QString> uid() const;

    // The organising state a stop takes for a linked to-do's status: "done" and "doing" are
    // copied, anything else becomes "none".
    static QString szervezesForStatus(const QString &status);
    // Mirrors a to-do's new status into every stop of its recce at its location. Never throws:
    // a failure leaves the stops as they were and reaches the error reporter.
    QCoro::Task<> syncStop(qint64 todoId, QString status);

    // Inserts the items (maps of `todos` columns) in one request, each completed with the team,
    // the current project, the creator and the assignee (the item's own, else the signed-in
    // user). Returns the number of rows sent; an empty list sends nothing.
    QCoro::Task<int> createBatch(QJsonArray items, QString teamId);

    // The status a linked to-do takes for a stop's organising state: "done" and "doing" are
    // copied, anything else becomes "open".
    static QString statusForStop(const QString &szervezes);

    // One update of `status` on every to-do of the recce at the location (whatever its
    // category), by statusForStop. A backend failure reaches the caller.
    QCoro::Task<> syncFromStop(qint64 recceId, qint64 locationId, QString szervezes);

    // Keeps one to-do per location of the recce in step with `rows` (each with `location_id`,
    // `cim`, `leiras`, `kontakt`, `ido`, `datum`, `sorrend` and further keys), taken in order:
    // the first row of a location updates the recce's to-do of that location (`cim`, `leiras`
    // and `kontakt` only when the row has a value; `ido`, `datum` and `sorrend` always) or is
    // inserted with the others in one request (createBatch);
    // later rows of a handled location are skipped. Then the recce's to-dos at a location that
    // no row names are deleted; to-dos of the recce without a location stay. Fails at the first
    // failing request.
    QCoro::Task<> syncBatchForRecce(QJsonArray rows, qint64 recceId, QString teamId);

    // The members of the team with their profile names, in the backend's order; members
    // without a user id are left out. Fails with the backend error.
    QCoro::Task<QList<TeamPerson>> teamPeople(QString teamId);

    // One to-do of the category "recce" ("Reccézés: <name> — <n>. nap") for every pair of a
    // listed day and a user who has none on that date for this recce yet, all inserted in one
    // request; returns them (id -1). Empty, without a request, when either list is empty.
    QCoro::Task<QList<Todo>> createRecceTasks(QList<QPair<QDate, int>> days, qint64 recceId,
                                              QString recceName, QString teamId,
                                              QStringList userIds);

    // "<year>-<month>-<day>", the year padded to four digits and month and day to two.
    static QString dateText(const QDate &date);

private:
    backend::BackendClient &client() const;

    QPointer<backend::BackendClient> client_;
    QPointer<ErrorReporter> reporter_;
};
