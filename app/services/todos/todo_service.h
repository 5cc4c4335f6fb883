#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>

namespace backend {
class BackendClient;
}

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

private:
    QPointer<backend::BackendClient> client_;
};
