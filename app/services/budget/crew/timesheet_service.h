#pragma once

#include <QCoroTask>
#include <QJsonArray>
#include <QPointer>
#include <QString>

#include "models/timesheet_entry.h"

class SyncQueue;

namespace backend {
class BackendClient;
}

// One day of a run of timesheet days written together.
struct TimesheetDayWrite {
    QString datum;
    bool dolgozott = true;
    double tulora = 0;
    double km = 0;
};

// The timesheet days of the current project (`timesheet_entries`): read all at once (one
// request through the backend's procedure "timesheet_day_list", else "timesheet_rows", else page
// by page from a backend without either), written one day or one run of days at a time. Writes
// made without a connection are queued and mirrored in the cached rows, day by day. Who may write
// a member's days is the backend's decision (the team's owner or the user linked to the crew
// row); a refusal reaches the caller.
class TimesheetService {
public:
    // `queue`: the sync queue offline writes go to (SyncQueue::instance() when none).
    explicit TimesheetService(backend::BackendClient &client, SyncQueue *queue = nullptr);

    // "timesheet_<project id or np>".
    static QString cacheKey();
    // The rows as entries. A member id that is no number, a `dolgozott` that is no boolean, or
    // hours or kilometres that are no number fail the whole read. Null `dolgozott` is worked,
    // null hours and kilometres are 0. Without a project nothing is read and the map is empty.
    QCoro::Task<Timesheet> fetchAll();
    static Timesheet fromRows(const QJsonArray &rows);

    // Stores the day (upsert on member and day) when it was worked or carries hours or
    // kilometres, else removes it. Refused without a project.
    QCoro::Task<> setDay(qint64 memberId, QString datum, bool dolgozott, double tulora, double km);
    // The same for a run of one member's days, in two requests at most (one upsert of the days
    // kept, one delete of the days removed). Without a connection each day is queued and
    // mirrored as setDay queues it, in the run's order.
    QCoro::Task<> setDays(qint64 memberId, QList<TimesheetDayWrite> days);

    // Reads from now on ask the network alone and raise when it does not answer, for figures
    // that are kept for good (an export, a closed version).
    void setNetworkOnly(bool on) { networkOnly_ = on; }

private:
    backend::BackendClient &client() const;
    QPointer<backend::BackendClient> client_;
    SyncQueue *queue_ = nullptr;
    bool networkOnly_ = false;
};
