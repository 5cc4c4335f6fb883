/*
 * Delivers database change messages from the backend over one web socket that a client's channels
 * share. Subscribing marks a channel as wanted and opens the socket if need be; onConnected then
 * joins the wanted channels, and onMessage finds the channel by topic and hands changes to its
 * listeners. The flags open_ and connecting_ guard the socket, while wanted_ decides which
 * channels are joined again after a loss. Listeners belong before the join, because the server's
 * reply gives them ids by position. Socket loss and refused joins have separate timers and attempt
 * counters but share one delay list.
 */
#include "platform/backend/realtime_client.h"

#include <QJsonDocument>
#include <QDateTime>
#include <QNetworkRequest>
#include <QUrlQuery>

#include "platform/backend/backend_client.h"

namespace backend {

// ---- RealtimeChannel

RealtimeChannel::RealtimeChannel(RealtimeClient *owner, QString name)
    : QObject(owner), owner_(owner), name_(std::move(name)) {
    rejoinTimer_.setSingleShot(true);
    // Both conditions are checked again when the timer fires, since the channel may have been
    // removed or the socket lost meanwhile. With the socket down nothing is sent here; onConnected
    // joins the channel later.
    connect(&rejoinTimer_, &QTimer::timeout, this, [this] {
        if (wanted_ && owner_->open_) owner_->join(this);
    });
}

RealtimeChannel &RealtimeChannel::onPostgresChanges(
    const ChangeSubscription &subscription, const QObject *context,
    std::function<void(const PostgresChange &)> callback) {
    // Whether a context was given is stored apart from the pointer: a QPointer turns null when its
    // object dies, and that must not look like a listener registered without a context. The id -1
    // means the server has not assigned one yet.
    listeners_.append({subscription, context, context != nullptr, std::move(callback), -1});
    return *this;
}

void RealtimeChannel::subscribe() {
    if (wanted_) return;
    // Set before the socket is touched, because onConnected joins just the channels marked as
    // wanted. If the socket is already open, no connected signal will follow, so the join is sent
    // directly below.
    wanted_ = true;
    owner_->ensureSocket();
    if (owner_->open_) owner_->join(this);
}

void RealtimeChannel::setState(State s) {
    // Listeners of stateChanged hear real transitions only, so setting Errored twice in a row
    // emits once.
    if (state_ == s) return;
    state_ = s;
    emit stateChanged(s);
}

QJsonObject RealtimeChannel::joinPayload(const QString &accessToken) const {
    QJsonArray changes;
    // The array keeps the order of listeners_. onMessage relies on it when it pairs the ids in the
    // join reply with the listeners by index.
    for (const Listener &l : listeners_) {
        QJsonObject o{{QStringLiteral("event"), l.subscription.event},
                      {QStringLiteral("schema"), l.subscription.schema}};
        // An empty table or filter is left out of the object instead of being sent as an empty
        // string.
        if (!l.subscription.table.isEmpty())
            o.insert(QStringLiteral("table"), l.subscription.table);
        if (!l.subscription.filter.isEmpty())
            o.insert(QStringLiteral("filter"), l.subscription.filter);
        changes.append(o);
    }
    return QJsonObject{
        {QStringLiteral("config"),
         QJsonObject{{QStringLiteral("broadcast"),
                      QJsonObject{{QStringLiteral("ack"), false}, {QStringLiteral("self"), false}}},
                     {QStringLiteral("presence"), QJsonObject{{QStringLiteral("key"), QString()},
                                                              {QStringLiteral("enabled"), false}}},
                     {QStringLiteral("private"), false},
                     {QStringLiteral("postgres_changes"), changes}}},
        {QStringLiteral("access_token"), accessToken}};
}

// ---- RealtimeClient

RealtimeClient::RealtimeClient(BackendClient *client) : QObject(client), client_(client) {
    heartbeat_.setSingleShot(false);
    connect(&heartbeat_, &QTimer::timeout, this, &RealtimeClient::sendHeartbeat);
    reconnect_.setSingleShot(true);
    connect(&reconnect_, &QTimer::timeout, this, &RealtimeClient::openSocket);
    connect(&socket_, &QWebSocket::connected, this, &RealtimeClient::onConnected);
    connect(&socket_, &QWebSocket::disconnected, this, &RealtimeClient::onDisconnected);
    connect(&socket_, &QWebSocket::textMessageReceived, this, &RealtimeClient::onMessage);
    // A new token has to reach channels that are already joined, as they were joined with the
    // earlier one. Other auth events send nothing from here.
    connect(&client_->auth(), &AuthClient::authStateChanged, this,
            [this](AuthEvent event, const Session &) {
                if (event == AuthEvent::TokenRefreshed || event == AuthEvent::SignedIn)
                    sendAccessToken();
            });
}

RealtimeClient::~RealtimeClient() {
    // Cut the signal connections first, so that aborting the socket cannot call onDisconnected,
    // which would emit signals and might start a reconnect on an object being destroyed.
    socket_.disconnect(this);
    socket_.abort();
}

RealtimeChannel *RealtimeClient::channel(const QString &name) {
    for (RealtimeChannel *c : std::as_const(channels_))
        if (c->name() == name) return c;
    // The client becomes the QObject parent, so a channel that is not removed is deleted along
    // with it.
    auto *c = new RealtimeChannel(this, name);
    channels_.append(c);
    return c;
}

bool RealtimeClient::isConnected() const {
    return open_;
}

int RealtimeClient::delayFor(int attempt) const {
    if (reconnectDelaysMs.isEmpty()) return 1000;
    // Attempts past the end of the list stay on its last entry. With the default list, attempt 0
    // gives 1000 ms, attempt 2 gives 5000 ms, and attempt 7 is clamped to index 3, giving 10000
    // ms.
    return reconnectDelaysMs.value(std::min<qsizetype>(attempt, reconnectDelaysMs.size() - 1));
}

QString RealtimeClient::accessToken() const {
    const QString token = client_->auth().currentSession().accessToken;
    return token.isEmpty() ? client_->anonKey() : token;
}

QString RealtimeClient::makeRef() {
    // Refs count up from "1" for the life of the client and are not reset on reconnect, so a ref
    // from an earlier connection cannot equal a newer one.
    return QString::number(++ref_);
}

void RealtimeClient::ensureSocket() {
    // An active reconnect timer counts as a connection on its way. Subscribing another channel
    // during the wait therefore does not cut the delay short.
    if (open_ || connecting_ || reconnect_.isActive()) return;
    openSocket();
}

void RealtimeClient::openSocket() {
    if (open_ || connecting_) return;
    QUrl url = client_->baseUrl();
    url.setScheme(url.scheme() == QLatin1String("https") ? QStringLiteral("wss")
                                                         : QStringLiteral("ws"));
    // Appended to the existing path, so a base URL with a path prefix keeps it.
    url.setPath(url.path() + QStringLiteral("/realtime/v1/websocket"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("apikey"), client_->anonKey());
    query.addQueryItem(QStringLiteral("vsn"), QStringLiteral("1.0.0"));
    url.setQuery(query);
    QNetworkRequest request(url);
    // A signed-in user's socket says whose it is: the backend then counts it as that user's and
    // not among the anonymous ones, which may be refused when there are too many of them.
    const Session &session = client_->auth().currentSession();
    if (!session.accessToken.isEmpty() &&
        session.secondsLeft(QDateTime::currentSecsSinceEpoch()) > 30)
        request.setRawHeader("Authorization", "Bearer " + session.accessToken.toUtf8());
    // Set before open() so that a further call to ensureSocket or openSocket does not start a
    // second attempt. onConnected or onDisconnected clears it.
    connecting_ = true;
    socket_.open(request);
}

void RealtimeClient::onConnected() {
    connecting_ = false;
    open_ = true;
    reconnectAttempt_ = 0;
    // A beat still pending from the previous connection will get no answer on this one; left in
    // place, it would make the first heartbeat abort a healthy socket.
    pendingHeartbeat_.clear();
    heartbeat_.start(heartbeatIntervalMs);
    emit connected();
    for (RealtimeChannel *c : std::as_const(channels_))
        if (c->wanted_) join(c);
}

void RealtimeClient::onDisconnected() {
    // Remembered because a failed connection attempt also ends here, and disconnected() is meant
    // to follow just a connection that was really open.
    const bool wasOpen = open_;
    open_ = false;
    connecting_ = false;
    heartbeat_.stop();
    for (RealtimeChannel *c : std::as_const(channels_)) {
        // Rejoining is now up to onConnected, so the channels' own timers are stopped. Channels
        // that are Closed, such as those never subscribed, keep that state.
        c->rejoinTimer_.stop();
        if (c->state_ != RealtimeChannel::State::Closed)
            c->setState(RealtimeChannel::State::Errored);
    }
    if (wasOpen) emit disconnected();
    bool anyWanted = false;
    for (RealtimeChannel *c : std::as_const(channels_)) anyWanted = anyWanted || c->wanted_;
    // The counter advances with each loss and returns to 0 in onConnected. Three failures in a row
    // with the default delays wait 1000, 2000 and 5000 ms.
    if (anyWanted) reconnect_.start(delayFor(reconnectAttempt_++));
}

void RealtimeClient::push(const QString &topic, const QString &event, const QJsonObject &payload,
                          const QString &ref, const QString &joinRef) {
    QJsonObject message{{QStringLiteral("topic"), topic},
                        {QStringLiteral("event"), event},
                        {QStringLiteral("payload"), payload},
                        {QStringLiteral("ref"), ref.isEmpty() ? QJsonValue() : QJsonValue(ref)}};
    if (!joinRef.isEmpty()) message.insert(QStringLiteral("join_ref"), joinRef);
    socket_.sendTextMessage(
        QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

void RealtimeClient::join(RealtimeChannel *channel) {
    // A fresh ref for each join makes a late reply to an earlier attempt recognisable: it no
    // longer equals joinRef_ and onMessage ignores it. The same value goes out as join_ref with
    // later messages of this channel.
    channel->joinRef_ = makeRef();
    channel->setState(RealtimeChannel::State::Joining);
    push(channel->topic(), QStringLiteral("phx_join"), channel->joinPayload(accessToken()),
         channel->joinRef_, channel->joinRef_);
}

void RealtimeClient::scheduleRejoin(RealtimeChannel *channel) {
    if (!channel->wanted_) return;
    // Starting a timer that is already running restarts it, so two errors in quick succession lead
    // to one join, though the attempt counter moves twice. The counter returns to 0 when a join is
    // accepted.
    channel->rejoinTimer_.start(delayFor(channel->rejoinAttempt_++));
}

void RealtimeClient::sendHeartbeat() {
    if (!open_) return;
    // With the default interval, a beat sent at 25 s has until the next tick at 50 s to be
    // answered; phx_reply clears the pending ref in onMessage.
    if (!pendingHeartbeat_.isEmpty()) {
        // The last beat went unanswered: the connection is dead even if the socket is not.
        pendingHeartbeat_.clear();
        socket_.abort();
        return;
    }
    pendingHeartbeat_ = makeRef();
    push(QStringLiteral("phoenix"), QStringLiteral("heartbeat"), {}, pendingHeartbeat_);
}

void RealtimeClient::sendAccessToken() {
    if (!open_) return;
    const QString token = accessToken();
    for (RealtimeChannel *c : std::as_const(channels_)) {
        // Channels waiting to rejoin are skipped, since join() reads the current token when it
        // builds its payload.
        if (c->state_ != RealtimeChannel::State::Joined) continue;
        push(c->topic(), QStringLiteral("access_token"),
             QJsonObject{{QStringLiteral("access_token"), token}}, makeRef(), c->joinRef_);
    }
}

void RealtimeClient::onMessage(const QString &text) {
    // Text that is not a JSON object parses to an empty one. Its topic is then empty, matches no
    // channel, and the message is dropped.
    const QJsonObject m = QJsonDocument::fromJson(text.toUtf8()).object();
    const QString topic = m.value(QStringLiteral("topic")).toString();
    const QString event = m.value(QStringLiteral("event")).toString();
    const QJsonObject payload = m.value(QStringLiteral("payload")).toObject();
    const QJsonValue refValue = m.value(QStringLiteral("ref"));
    // The ref may arrive as a string or a number; both become text, so 12 and "12" compare equal
    // to a stored ref.
    const QString ref = refValue.isString()   ? refValue.toString()
                        : refValue.isDouble() ? QString::number(refValue.toInteger())
                                              : QString();
    if (topic == QLatin1String("phoenix")) {
        if (event == QLatin1String("phx_reply") && ref == pendingHeartbeat_)
            pendingHeartbeat_.clear();
        return;
    }
    RealtimeChannel *channel = nullptr;
    for (RealtimeChannel *c : std::as_const(channels_))
        if (c->topic() == topic) channel = c;
    if (!channel) return;

    if (event == QLatin1String("phx_reply") && ref == channel->joinRef_ &&
        channel->state_ == RealtimeChannel::State::Joining) {
        if (payload.value(QStringLiteral("status")).toString() == QLatin1String("ok")) {
            const QJsonArray ids = payload.value(QStringLiteral("response"))
                                       .toObject()
                                       .value(QStringLiteral("postgres_changes"))
                                       .toArray();
            // Ids are matched by position. A listener added after the join was sent lies past the
            // end of the reply and gets -1, so it receives nothing until a later join includes it.
            for (qsizetype i = 0; i < channel->listeners_.size(); ++i)
                channel->listeners_[i].serverId =
                    i < ids.size() ? ids[i].toObject().value(QStringLiteral("id")).toInteger(-1)
                                   : -1;
            channel->rejoinAttempt_ = 0;
            channel->setState(RealtimeChannel::State::Joined);
            emit channel->subscribed();
        } else {
            const QString reason = payload.value(QStringLiteral("response"))
                                       .toObject()
                                       .value(QStringLiteral("reason"))
                                       .toString();
            channel->setState(RealtimeChannel::State::Errored);
            emit channel->channelError(reason);
            scheduleRejoin(channel);
        }
        return;
    }
    if (event == QLatin1String("postgres_changes")) {
        const QJsonObject data = payload.value(QStringLiteral("data")).toObject();
        PostgresChange change;
        change.schema = data.value(QStringLiteral("schema")).toString();
        change.table = data.value(QStringLiteral("table")).toString();
        change.type = data.value(QStringLiteral("type")).toString();
        change.commitTimestamp = data.value(QStringLiteral("commit_timestamp")).toString();
        change.record = data.value(QStringLiteral("record")).toObject();
        change.oldRecord = data.value(QStringLiteral("old_record")).toObject();
        change.columns = data.value(QStringLiteral("columns")).toArray();
        const QJsonArray ids = payload.value(QStringLiteral("ids")).toArray();
        // Copies: a callback may add listeners or remove the channel.
        const auto listeners = channel->listeners_;
        for (const auto &l : listeners) {
            // Tested inside the loop because an earlier callback may have destroyed this
            // listener's context.
            if (l.hasContext && !l.context) continue;
            bool routed = false;
            // The fallbacks differ on purpose: an unreadable id becomes -2, which cannot equal the
            // -1 of a listener without an id. With ids [7, 9], a listener holding 7 is called once
            // and one holding -1 is not.
            for (const QJsonValue &id : ids) routed = routed || id.toInteger(-2) == l.serverId;
            if (routed) l.callback(change);
        }
        return;
    }
    if (event == QLatin1String("system") &&
        payload.value(QStringLiteral("status")).toString() == QLatin1String("error")) {
        // Reported only: the channel keeps its state and no rejoin is scheduled.
        emit channel->channelError(payload.value(QStringLiteral("message")).toString());
        return;
    }
    if (event == QLatin1String("phx_close") || event == QLatin1String("phx_error")) {
        if (channel->state_ == RealtimeChannel::State::Leaving) {
            channel->setState(RealtimeChannel::State::Closed);
            return;
        }
        channel->setState(RealtimeChannel::State::Errored);
        scheduleRejoin(channel);
    }
}

QCoro::Task<> RealtimeClient::removeChannel(RealtimeChannel *channel) {
    // Compares pointers without following them, so removing the same channel again does nothing.
    if (!channels_.contains(channel)) co_return;
    // Cleared first, so that nothing triggered by the steps below can schedule another join for
    // this channel.
    channel->wanted_ = false;
    channel->rejoinTimer_.stop();
    // The leave needs no answer: the channel is gone here at once, the server drops it on the
    // message (or with the socket).
    if (open_ && (channel->state_ == RealtimeChannel::State::Joined ||
                  channel->state_ == RealtimeChannel::State::Joining))
        push(channel->topic(), QStringLiteral("phx_leave"), {}, makeRef(), channel->joinRef_);
    channel->setState(RealtimeChannel::State::Closed);
    channels_.removeOne(channel);
    channel->deleteLater();
    bool anyWanted = false;
    for (RealtimeChannel *c : std::as_const(channels_)) anyWanted = anyWanted || c->wanted_;
    // Channels that were made but not subscribed do not keep the socket open. Closing leads to
    // onDisconnected, which finds no wanted channel and so starts no reconnect.
    if (!anyWanted) {
        reconnect_.stop();
        heartbeat_.stop();
        if (open_ || connecting_) socket_.close();
    }
}

}  // namespace backend
