#pragma once

#include <QCoroTask>
#include <QJsonArray>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <optional>

#include "models/team.h"
#include "models/member_record.h"
#include "platform/backend/backend_client.h"

// The signed-in user's team memberships, the members of a team with their rights, and the
// realtime watch that keeps the current team's rights fresh.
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

    // The members of a team, oldest membership first, with the names of their profiles.
    // Backend errors reach the caller.
    QCoro::Task<QList<MemberRecord>> teamMembers(const QString &teamId);
    // Sets one member's rights list (none: every module). Throws the backend's errors, and a
    // backend::QueryError (status 403, code "42501") when no row was changed: the member does not
    // exist or the signed-in user may not change it (only a team's owner may).
    QCoro::Task<> setJogok(const QString &teamId, const QString &userId,
                           const std::optional<QStringList> &jogok);

    // Starts the watch of the signed-in user's membership rows: every insert, update or delete
    // runs frissitJogok(). Nothing when nobody is signed in or the user's watch already runs (one
    // per program, shared by every MembershipService); a watch still running for another user or
    // client (a session that ended without sign-out) is replaced.
    void figyelJogokat();
    // Reloads the user's memberships into the disk cache and, when the current team's rights or
    // role changed, replaces currentTeam by its fresh copy (none when the user left the team). A
    // changed team name alone is not published. Every failure is ignored.
    QCoro::Task<> frissitJogok();
    // Ends the watch and waits until its channel is removed; nothing when none runs. The watch
    // counts as stopped as soon as this is called, so the next sign-in may start its own.
    QCoro::Task<> abbahagyFigyeles();
    // Whether a watch runs, and the name of its channel ("jogok_<user id>"; empty when none).
    static bool figyelesFut();
    static QString figyeltCsatorna();

    // Whether the fresh copy of the current team must replace it: the rights differ (one list
    // absent and the other present, or the lists joined with "," differ, so the order counts)
    // or the roles differ.
    static bool jogokValtoztak(const Team &current, const Team &fresh);

    // Membership rows to teams; rows without a joined team are skipped.
    static QList<Team> parseTeams(const QJsonArray &rows) { return Team::listFromRows(rows); }
    // Member rows ("user_id, szerep, jogok, profiles(teljes_nev)") to member records.
    static QList<MemberRecord> parseMembers(const QJsonArray &rows);
    // "teams_my_<user id>".
    static QString teamsCacheKey(const QString &userId);
    // The columns the team list reads from `team_members`.
    static QString teamsSelect();

private:
    QPointer<backend::BackendClient> client_;
};
