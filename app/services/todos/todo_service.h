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

// One to-do as the recce export hands it on (made here, so its id is -1 until read back).
struct Todo {
    qint64 id = -1;
    QString kategoria;
    QString cim;
    std::optional<QDate> datum;
    QString status = QStringLiteral("open");
    std::optional<QString> assignedTo;
    std::optional<qint64> recceId;
};

// The to-dos of the table `todos`. A to-do whose `recce_id` and `location_id` are both set is
// linked to every stop of that recce at that location.
class TodoService {
public:
    explicit TodoService(backend::BackendClient &client);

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
    // inserted with the others in one request (team, project, creator and assignee added);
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
};
