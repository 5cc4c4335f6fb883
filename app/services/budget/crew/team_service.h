#pragma once

#include <QCoroTask>
#include <QDate>
#include <QList>
#include <QMap>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QString>
#include <optional>

#include "models/budget_phase.h"
#include "models/team_member.h"

class ErrorReporter;
class SyncQueue;

namespace backend {
class BackendClient;
}

// The optional columns of a crew row's edit: each is written only when given.
struct TeamRowChange {
    std::optional<double> otRate = std::nullopt;
    std::optional<double> fuelPerKm = std::nullopt;
    std::optional<double> expectedOt = std::nullopt;
    std::optional<double> expectedKm = std::nullopt;
};

// One crew row's new day plan, for writing several rows at once.
struct TeamDaysWrite {
    qint64 id = 0;
    QList<QPair<QString, double>> napszamok;
    std::optional<double> atalany = std::nullopt;
    std::optional<double> napidij = std::nullopt;
};

// A member of the team who has no row in the project's crew plan yet.
struct MissingCrewMember {
    QString userId;
    QString nev;
    QString pozicio;
    bool operator==(const MissingCrewMember &) const = default;
};

// The crew plan of the current project and of the crew module's document (`budget_team`),
// read through the disk cache and written through the offline writes, and what the crew grids
// draw around the days: the phases (`budget_phases`, written directly), the public holidays, the
// pool locations' shoot days and the team members missing from the plan.
//
// Without a project nothing is read (empty results) and nothing is added: every project's rows
// would be read, and a row without a project cannot be written. Without a known document the
// reads take the rows that belong to no document.
class TeamService {
public:
    // `queue`: where offline writes go (SyncQueue::instance() when none); `reporter`: where a
    // failed timesheet read of fetchWithActuals is reported (ErrorReporter::instance() when none).
    explicit TeamService(backend::BackendClient &client, SyncQueue *queue = nullptr,
                         ErrorReporter *reporter = nullptr);

    // "team_<project or np>_<document or fo>".
    static QString cacheKey();
    static const QString &columns();

    QCoro::Task<QList<TeamMember>> fetchAll();
    // The rows with the worked timesheet days' overtime and kilometres summed into their actual
    // values; a row without worked days keeps its stored actuals. A failed timesheet read leaves
    // every row as stored and is reported.
    QCoro::Task<QList<TeamMember>> fetchWithActuals();
    // The new row's id (a negative temporary id when it was queued offline).
    QCoro::Task<qint64> addRow(QString nev = {}, QString pozicio = {},
                               std::optional<QString> userId = std::nullopt);
    QCoro::Task<> updateRow(qint64 id, QString nev, QString pozicio, double napidij,
                            std::optional<double> atalany, QList<QPair<QString, double>> napszamok,
                            TeamRowChange change = {});
    QCoro::Task<> setDays(qint64 id, QList<QPair<QString, double>> napszamok,
                          std::optional<double> atalany, std::optional<double> napidij);
    // setDays for several rows in one request (the backend's procedure "budget_team_set_days",
    // which reckons each row's days and cost as setDays does). A backend without it gets one
    // setDays per row; without a connection each row is queued and mirrored as setDays queues it.
    QCoro::Task<> setDaysMany(QList<TeamDaysWrite> rows);
    // One day set to `value` (0: taken out) in the listed rows, whose new whole plans `rows`
    // carries: the request holds only the ids and the day (the procedure "budget_team_set_day",
    // which reckons each row's days and cost from its stored rates). A backend without it gets
    // setDaysMany of the whole plans; without a connection each row is queued and mirrored with
    // its whole plan, as setDays queues it.
    QCoro::Task<> setDayMany(QList<TeamDaysWrite> rows, QString day, double value);
    QCoro::Task<> deleteRow(qint64 id);
    QCoro::Task<> setActive(qint64 id, bool active);
    QCoro::Task<> duplicateRow(TeamMember member);

    // "phases_<project or np>_<document or fo>".
    static QString phasesKey();
    QCoro::Task<QList<BudgetPhase>> fetchPhases();
    // The new phase's id.
    QCoro::Task<qint64> addPhase(int days, QString nev, QDate start, QString tipus);
    QCoro::Task<> updatePhase(qint64 id, int days, QString nev, QDate start, QString tipus);
    QCoro::Task<> deletePhase(qint64 id);

    // Day key -> name of Hungary's public holidays from `from` through `to`; empty on failure.
    // Cached per pair of years; what the cache answers is held to the asked range.
    QCoro::Task<QMap<QString, QString>> fetchHolidays(QDate from, QDate to);
    static QString holidaysKey(const QDate &from, const QDate &to);
    // The shoot days of the project's pool locations; empty without a project or on failure.
    QCoro::Task<QSet<QString>> fetchPoolShootDays();
    // The first `shootDays` calendar days from `start` that are not hold days.
    static QSet<QString> shootDaysOf(const QDate &start, int shootDays, const QSet<QString> &hold);
    // The team members with a name whom no crew row of the project (in any document) knows by
    // user id or by name; empty without a project or on failure.
    QCoro::Task<QList<MissingCrewMember>> hianyzoStabtagok(QString teamId);

    // Reads from now on ask the network alone and raise when it does not answer, for figures
    // that are kept for good (an export, a closed version).
    void setNetworkOnly(bool on) { networkOnly_ = on; }

private:
    backend::BackendClient &client() const;
    QCoro::Task<std::optional<qint64>> draft();
    // Each row queued and mirrored as its own setDays would have been, in order.
    QCoro::Task<> queueDaysOffline(QList<TeamDaysWrite> rows);
    QPointer<backend::BackendClient> client_;
    bool networkOnly_ = false;
    SyncQueue *queue_ = nullptr;
    ErrorReporter *reporter_ = nullptr;
};
