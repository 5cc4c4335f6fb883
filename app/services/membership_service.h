#pragma once

#include <QCoroTask>
#include <QJsonArray>
#include <QList>
#include <QPointer>
#include <QString>

#include "models/team.h"
#include "platform/backend/backend_client.h"

// The signed-in user's team memberships.
class MembershipService {
public:
    explicit MembershipService(backend::BackendClient &client);

    // The user's teams, oldest membership first. Read through the disk cache under
    // teamsCacheKey(): raced against the network (the network's rows when they come within the
    // race window, else the cached ones), or with `cacheFirst` the cached rows at once and a
    // background refresh that replaces currentTeam by its fresh copy (changed role or rights take
    // effect; a current team missing from the fresh list stays). Needs a session: throws
    // backend::AuthError without one; with nothing cached, throws the network's failure or the
    // cache's offline failure.
    QCoro::Task<QList<Team>> myTeams(bool cacheFirst = false);

    // Membership rows to teams; rows without a joined team are skipped.
    static QList<Team> parseTeams(const QJsonArray &rows) { return Team::listFromRows(rows); }
    // "teams_my_<user id>".
    static QString teamsCacheKey(const QString &userId);
    // The columns the team list reads from `team_members`.
    static QString teamsSelect();

private:
    QPointer<backend::BackendClient> client_;
};
