/*
 * Lists the signed-in user's teams by handing a backend query and a cache key to LocalDataCache,
 * which decides whether stored or fresh rows answer. The key holds the user's id, so accounts on
 * one machine do not see each other's lists. With the cached rows first, a later refresh may also
 * update the current team.
 */
#include "services/membership_service.h"

#include "platform/backend/backend_client.h"
#include "services/local_data_cache.h"
#include "team_context.h"

MembershipService::MembershipService(backend::BackendClient &client) : client_(&client) {}

QString MembershipService::teamsCacheKey(const QString &userId) {
    return QStringLiteral("teams_my_") + userId;
}

QString MembershipService::teamsSelect() {
    return QStringLiteral("szerep, jogok, teams(id, nev)");
}

QCoro::Task<QList<Team>> MembershipService::myTeams(bool cacheFirst) {
    if (!client_ || !client_->auth().isSignedIn()) {
        throw backend::AuthError(0, QStringLiteral("no_session"), QStringLiteral("Not signed in"));
    }
    const QString userId = client_->auth().currentUser().id;
    // The query may outlive this call and the service, so it captures a guarded pointer and a copy
    // of the id instead of `this`. The id stays that of the user whose key the rows are stored
    // under.
    QPointer<backend::BackendClient> client = client_;
    auto fetch = [client, userId]() -> QCoro::Task<QJsonArray> {
        // The cache takes this exception as a failed query, so stored rows can still answer.
        if (!client)
            throw backend::AuthError(0, QStringLiteral("no_client"),
                                     QStringLiteral("Not signed in"));
        co_return co_await client->from(QStringLiteral("team_members"))
            .select(teamsSelect())
            .eq(QStringLiteral("user_id"), userId)
            .order(QStringLiteral("created_at"), backend::Order::Ascending)
            .rows();
    };
    const QString key = teamsCacheKey(userId);
    QJsonArray rows;
    if (cacheFirst) {
        rows = co_await LocalDataCache::instance().cachedRowsFirst(
            key, fetch, [](const QJsonArray &fresh) {
                // Runs only after a background refresh, not when the cache falls back to the race.
                // The comparison goes by id, so a team chosen since the call is the one updated.
                const auto &current = currentTeam().value();
                if (!current) return;
                for (const Team &t : parseTeams(fresh)) {
                    if (t.id == current->id) {
                        currentTeam().set(t);
                        return;
                    }
                }
            });
    } else {
        rows = co_await LocalDataCache::instance().racedRows(key, fetch);
    }
    co_return parseTeams(rows);
}
