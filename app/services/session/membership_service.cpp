/*
 * Reads and changes the team_members rows that tie users to teams, and keeps the current team's
 * role and rights fresh while the program runs. myTeams() and frissitJogok() read the signed-in
 * user's rows with one select and share one cache key. figyelJogokat() opens a realtime channel
 * whose notices start frissitJogok(), which updates or clears currentTeam(); abbahagyFigyeles()
 * closes it. The watch lives in a slot shared by all instances, and work that can outlast a
 * service object holds the client by guarded pointer and checks it again after waiting.
 */
#include "services/session/membership_service.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QVariant>

#include "platform/backend/backend_client.h"
#include "platform/backend/backend_error.h"
#include "platform/backend/realtime_client.h"
#include "services/offline/local_data_cache.h"
#include "services/session/team_context.h"
#include "services/frame/run_reported.h"

namespace {

// The one rights watch of the program: its channel and the client that owns it. Both are guarded
// pointers, so a client destroyed under a running watch leaves the slot empty.
struct WatchSlot {
    QPointer<backend::BackendClient> client;
    QPointer<backend::RealtimeChannel> channel;
};

// One slot for the whole process, so a watch started through one service object can be found,
// replaced or stopped through another.
WatchSlot &watchSlot() {
    static WatchSlot slot;
    return slot;
}

// Gives any JSON value a text: strings as they are, numbers and booleans converted, arrays and
// objects as compact JSON, null and undefined as an empty text.
QString textForm(const QJsonValue &value) {
    if (value.isString()) return value.toString();
    if (value.isBool() || value.isDouble()) return value.toVariant().toString();
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    return {};
}

// Kept apart from textForm(), which turns null into an empty text: parseMembers() uses this to
// leave a field's default alone when the row has no value for it.
bool isAbsent(const QJsonValue &value) {
    return value.isNull() || value.isUndefined();
}

// Built outside the coroutines: GCC 12 cannot compile a braced object of string literals there.
QJsonObject jogokPatch(const std::optional<QStringList> &jogok) {
    QJsonObject patch;
    // No list is sent as a JSON null and an empty list as []. The two are different states, and
    // jogokValtoztak() tells them apart as well.
    patch.insert(QStringLiteral("jogok"),
                 jogok ? QJsonValue(QJsonArray::fromStringList(*jogok)) : QJsonValue());
    return patch;
}

// Built here because the update itself reports nothing when no row was changed; callers get the
// same error type as for a failed query.
backend::QueryError refused() {
    return backend::QueryError(
        403, QStringLiteral("42501"),
        QStringLiteral("Only the team's owner can change the rights of its members"));
}

}  // namespace

MembershipService::MembershipService(backend::BackendClient &client) : client_(&client) {}

// The user's id is part of the key, so users sharing one machine do not read each other's cached
// teams.
QString MembershipService::teamsCacheKey(const QString &userId) {
    return QStringLiteral("teams_my_") + userId;
}

// Shared by both readers of the user's teams: they save under the same cache key, so their rows
// must have the same shape for parseTeams().
QString MembershipService::teamsSelect() {
    return QStringLiteral("szerep, jogok, teams(id, nev)");
}

QCoro::Task<QList<Team>> MembershipService::myTeams(bool cacheFirst) {
    // A client that is already gone is treated like a missing session.
    if (!client_ || !client_->auth().isSignedIn()) {
        throw backend::AuthError(0, QStringLiteral("no_session"), QStringLiteral("Not signed in"));
    }
    const QString userId = client_->auth().currentUser().id;
    QPointer<backend::BackendClient> client = client_;
    // Captures the guarded client and the id by value, so the fetch does not depend on this
    // service object.
    auto fetch = [client, userId]() -> QCoro::Task<QJsonArray> {
        co_return co_await backend::requireClient(client)
            .from(QStringLiteral("team_members"))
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
                // Rows handed to this callback also refresh the current team, matched by id. If
                // that team is not among them it is left as it is; only frissitJogok() clears it.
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

QList<MemberRecord> MembershipService::parseMembers(const QJsonArray &rows) {
    QList<MemberRecord> out;
    for (const QJsonValue &value : rows) {
        if (!value.isObject()) continue;
        const QJsonObject row = value.toObject();
        MemberRecord m;
        m.userId = textForm(row.value(QStringLiteral("user_id")));
        const QJsonValue profile = row.value(QStringLiteral("profiles"));
        if (profile.isObject()) {
            const QJsonValue name = profile.toObject().value(QStringLiteral("teljes_nev"));
            if (!isAbsent(name)) m.nev = textForm(name).trimmed();
        }
        const QJsonValue szerep = row.value(QStringLiteral("szerep"));
        if (!isAbsent(szerep)) m.szerep = textForm(szerep);
        const QJsonValue jogok = row.value(QStringLiteral("jogok"));
        // Anything but an array leaves jogok without a value, which is not the same as an empty
        // list of rights.
        if (jogok.isArray()) {
            QStringList keys;
            for (const QJsonValue &j : jogok.toArray()) keys.append(textForm(j));
            m.jogok = keys;
        }
        out.append(std::move(m));
    }
    return out;
}

QCoro::Task<QList<MemberRecord>> MembershipService::teamMembers(const QString &teamId) {
    backend::BackendClient &client = backend::requireClient(client_);
    const QJsonArray rows =
        co_await client.from(QStringLiteral("team_members"))
            .select(QStringLiteral("user_id, szerep, jogok, profiles(teljes_nev)"))
            .eq(QStringLiteral("team_id"), teamId)
            .order(QStringLiteral("created_at"), backend::Order::Ascending)
            .rows();
    co_return parseMembers(rows);
}

QCoro::Task<> MembershipService::setJogok(const QString &teamId, const QString &userId,
                                          const std::optional<QStringList> &jogok) {
    backend::requireClient(client_);
    const QJsonObject patch = jogokPatch(jogok);
    // Row security skips the rows a caller may not change without an error, so the changed rows
    // are asked back: none means the change was refused.
    const QJsonArray changed = co_await client_->from(QStringLiteral("team_members"))
                                   .update(patch)
                                   .eq(QStringLiteral("team_id"), teamId)
                                   .eq(QStringLiteral("user_id"), userId)
                                   .select(QStringLiteral("user_id"))
                                   .rows();
    if (changed.isEmpty()) throw refused();
}

bool MembershipService::jogokValtoztak(const Team &current, const Team &fresh) {
    // Once this has passed, both sides have a list or neither has, so the check of current alone
    // below is enough to read both.
    if (current.jogok.has_value() != fresh.jogok.has_value()) return true;
    // The comparison depends on order: "a,b" against "b,a" counts as a change. A new team name
    // alone does not.
    if (current.jogok &&
        current.jogok->join(QLatin1Char(',')) != fresh.jogok->join(QLatin1Char(',')))
        return true;
    return current.szerep != fresh.szerep;
}

bool MembershipService::figyelesFut() {
    // The slot's pointer is guarded, so this also turns false when the channel is destroyed
    // without being stopped.
    return !watchSlot().channel.isNull();
}

QString MembershipService::figyeltCsatorna() {
    const auto &channel = watchSlot().channel;
    return channel ? channel->name() : QString();
}

// Can be called repeatedly: a watch already running for the same client and user is kept. Without
// a signed-in user it does nothing and leaves any existing watch in place.
void MembershipService::figyelJogokat() {
    if (!client_ || !client_->auth().isSignedIn()) return;
    WatchSlot &slot = watchSlot();
    const QString userId = client_->auth().currentUser().id;
    if (userId.isEmpty()) return;
    // The name carries the user's id, which is how a later call recognises a watch that belongs to
    // somebody else.
    const QString name = QStringLiteral("jogok_") + userId;
    if (slot.channel) {
        if (slot.client == client_ && slot.channel->name() == name) return;
        // A watch left over from a session that ended without signing out (another user, or
        // another client): it would never tell this user of their changes, so it is replaced.
        QPointer<backend::BackendClient> oldClient = slot.client;
        backend::RealtimeChannel *old = slot.channel.data();
        // Emptied before the removal starts, so the slot does not point at a channel on its way
        // out while the new one is set up.
        slot.client.clear();
        slot.channel.clear();
        // The old channel has to be removed through the client that owns it, not through the
        // present one; if that client is gone there is nothing to ask.
        if (oldClient)
            runReported(oldClient->realtime().removeChannel(old), QStringLiteral("rights watch"));
    }
    backend::RealtimeChannel *channel = client_->realtime().channel(name);
    backend::ChangeSubscription changes;
    changes.event = QStringLiteral("*");
    changes.schema = QStringLiteral("public");
    changes.table = QStringLiteral("team_members");
    changes.filter = QStringLiteral("user_id=eq.") + userId;
    QPointer<backend::BackendClient> client = client_;
    // Holds the guarded client instead of `this`, since the service object may be gone when a
    // notice arrives. The service made here is a temporary that ends with the statement, while its
    // coroutine may still be waiting; frissitJogok() relies on its own copy of the client for that
    // reason.
    channel->onPostgresChanges(changes, channel, [client](const backend::PostgresChange &) {
        if (client)
            runReported(MembershipService(*client).frissitJogok(), QStringLiteral("rights watch"));
    });
    // The listener is attached before subscribing, so no notice can come in with nobody to take
    // it.
    channel->subscribe();
    slot.client = client_;
    slot.channel = channel;
}

QCoro::Task<> MembershipService::frissitJogok() {
    // Runs detached from the change notices: nothing of `this` is used after the first wait.
    QPointer<backend::BackendClient> client = client_;
    if (!client || !client->auth().isSignedIn()) co_return;
    const QString userId = client->auth().currentUser().id;
    QList<Team> fresh;
    try {
        const QJsonArray rows = co_await client->from(QStringLiteral("team_members"))
                                    .select(teamsSelect())
                                    .eq(QStringLiteral("user_id"), userId)
                                    .order(QStringLiteral("created_at"), backend::Order::Ascending)
                                    .rows();
        // Another user signed in meanwhile: these rows are not theirs.
        if (!client || client->auth().currentUser().id != userId) co_return;
        // Stored under the key myTeams() reads, so a later load from the cache starts with these
        // rights and not the earlier ones.
        co_await LocalDataCache::instance().saveRaw(teamsCacheKey(userId), rows);
        fresh = parseTeams(rows);
    } catch (...) {
        // A failed read says nothing about the rights, so the current team stays. Going on with an
        // empty list would reach the last line and clear it.
        co_return;
    }
    // Saving was another wait, so the client and the user are checked once more.
    if (!client || client->auth().currentUser().id != userId) co_return;
    // Read only now, after the waits, so a team chosen in the meantime is the one compared.
    const std::optional<Team> current = currentTeam().value();
    if (!current) co_return;
    for (const Team &team : fresh) {
        if (team.id != current->id) continue;
        // Set only on a real change, so a notice without one does not replace the value. The
        // return below must follow either way, or a team that was found would still be cleared.
        if (jogokValtoztak(*current, team)) currentTeam().set(team);
        co_return;
    }
    // Reached only after a successful read without the current team in it: the user is no longer a
    // member. With team 7 current and rows for 3 and 5, the current team is cleared.
    currentTeam().set(std::nullopt);
}

QCoro::Task<> MembershipService::abbahagyFigyeles() {
    WatchSlot &slot = watchSlot();
    // Uses the client stored with the watch, which may differ from this object's own. Both
    // pointers are copied and the slot emptied before the wait, so figyelesFut() is false at once
    // and a watch started meanwhile is not touched by this removal.
    QPointer<backend::BackendClient> client = slot.client;
    QPointer<backend::RealtimeChannel> channel = slot.channel;
    slot.client.clear();
    slot.channel.clear();
    if (!client || !channel) co_return;
    co_await client->realtime().removeChannel(channel.data());
}
