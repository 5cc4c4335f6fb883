/*
 * Holds the team selection and can move it to the team of a given project. The alignment starts
 * the list read as a separate task and waits for its signal up to a limit; the shared TeamsRead
 * object carries the result between the two.
 */
#include "services/session/team_context.h"

#include <QObject>
#include <memory>

#include "platform/async/signal_wait.h"
#include "platform/backend/backend_client.h"
#include "services/session/membership_service.h"
#include "services/frame/run_reported.h"

Observable<std::optional<Team>> &currentTeam() {
    static Observable<std::optional<Team>> value;
    return value;
}

std::optional<QString> currentTeamId() {
    const std::optional<Team> &team = currentTeam().value();
    return team ? std::optional<QString>(team->id) : std::nullopt;
}

namespace {

// Carries the team list from a detached read to the waiting alignment, which gives up after its
// time limit; the read may finish later and then only fills this shared state.
class TeamsRead : public QObject {
    Q_OBJECT
public:
    // Stays unset when the read failed, which differs from an empty list.
    std::optional<QList<Team>> teams;
    bool finished = false;
signals:
    void done();
};

// Both parameters are held by value in the coroutine, so a late read still has its service and its
// target.
QCoro::Task<> readTeams(MembershipService service, std::shared_ptr<TeamsRead> read) {
    try {
        read->teams = co_await service.myTeams(true);
    } catch (...) {
        // The alignment ignores every failure.
    }
    // Set before the signal, because the woken waiter checks it.
    read->finished = true;
    emit read->done();
}

}  // namespace

QCoro::Task<> alignTeamToProject(backend::BackendClient &client, Project project,
                                 std::chrono::milliseconds limit) {
    if (!project.teamId) co_return;
    const QString teamId = *project.teamId;
    if (currentTeam().value() && currentTeam().value()->id == teamId) co_return;
    auto read = std::make_shared<TeamsRead>();
    runReported(readTeams(MembershipService(client), read), QStringLiteral("team read"));
    // The read may have finished already; its signal would then be gone and the wait would last
    // the whole limit.
    if (!read->finished) {
        co_await awaitSignal(read.get(), &TeamsRead::done, limit);
    }
    if (!read->finished || !read->teams) co_return;
    for (const Team &team : *read->teams) {
        if (team.id == teamId) {
            currentTeam().set(team);
            co_return;
        }
    }
}

QCoro::Task<> alignTeamToProject(Project project) {
    if (!backend::BackendClient::hasInstance()) co_return;
    co_await alignTeamToProject(backend::BackendClient::instance(), std::move(project));
}

#include "team_context.moc"
