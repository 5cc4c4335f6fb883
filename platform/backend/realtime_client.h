#pragma once

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWebSocket>
#include <functional>

namespace backend {

class BackendClient;
class RealtimeClient;

// One database change pushed on a channel.
struct PostgresChange {
    QString schema, table;
    QString type;             // "INSERT", "UPDATE" or "DELETE"
    QString commitTimestamp;  // UTC, "2026-01-05T10:00:00.123Z"
    QJsonObject record;       // the new row (inserts, updates)
    QJsonObject oldRecord;    // the old row's key columns (updates, deletes)
    QJsonArray columns;       // [{"name","type"}]
};

// What a channel listens to: `event` "*", "INSERT", "UPDATE" or "DELETE"; `filter` one
// "column=op.value" ("user_id=eq.<uuid>"), empty for every row.
struct ChangeSubscription {
    QString event = QStringLiteral("*");
    QString schema = QStringLiteral("public");
    QString table;
    QString filter;
};

// A realtime channel ("realtime:<name>"). Made by RealtimeClient::channel(); add the change
// listeners, then subscribe(). It joins once the socket is up and rejoins by itself after a
// lost connection, a server restart or a channel error.
class RealtimeChannel : public QObject {
    Q_OBJECT
public:
    enum class State { Closed, Joining, Joined, Errored, Leaving };

    const QString &name() const { return name_; }
    QString topic() const { return QStringLiteral("realtime:") + name_; }
    State state() const { return state_; }

    // Calls `callback` for every change matching `subscription` (with `context` owning the
    // connection). Add listeners before subscribe().
    RealtimeChannel &onPostgresChanges(const ChangeSubscription &subscription,
                                       const QObject *context,
                                       std::function<void(const PostgresChange &)> callback);
    // Joins the channel (now, or as soon as the socket is connected).
    void subscribe();

signals:
    void subscribed();  // every (re)join the server accepted
    void channelError(const QString &reason);
    void stateChanged(backend::RealtimeChannel::State state);

private:
    friend class RealtimeClient;
    RealtimeChannel(RealtimeClient *owner, QString name);

    struct Listener {
        ChangeSubscription subscription;
        QPointer<const QObject> context;
        bool hasContext = false;
        std::function<void(const PostgresChange &)> callback;
        qint64 serverId = -1;
    };
    void setState(State s);
    QJsonObject joinPayload(const QString &accessToken) const;

    RealtimeClient *owner_;
    QString name_;
    State state_ = State::Closed;
    bool wanted_ = false;  // subscribe() called and not removed
    QString joinRef_;
    QList<Listener> listeners_;
    QTimer rejoinTimer_;
    int rejoinAttempt_ = 0;
};

// The realtime part of the client (`/realtime/v1/websocket`, Phoenix channel messages in the
// JSON-object form, vsn 1.0.0), reached through BackendClient::realtime(). The socket opens
// with the first subscribed channel; heartbeats every 25 s; a heartbeat left unanswered or a
// lost socket reconnects after 1, 2, 5 and then every 10 s and rejoins every channel. Joins
// carry the user's access token (the anonymous key when signed out); each refreshed token is
// sent to every joined channel.
//
//     auto *ch = client.realtime().channel("jogok_" + uid);
//     ch->onPostgresChanges({"*", "public", "team_members", "user_id=eq." + uid}, this,
//                           [this](const backend::PostgresChange &) { refresh(); });
//     ch->subscribe();
//     ...
//     co_await client.realtime().removeChannel(ch);
class RealtimeClient : public QObject {
    Q_OBJECT
public:
    explicit RealtimeClient(BackendClient *client);
    ~RealtimeClient() override;

    // The channel of that name (made on first use; the same object afterwards).
    RealtimeChannel *channel(const QString &name);
    // Leaves the channel and deletes it (later, so a callback may remove its own channel); the
    // socket closes when no channel is left.
    QCoro::Task<> removeChannel(RealtimeChannel *channel);
    QList<RealtimeChannel *> channels() const { return channels_; }
    bool isConnected() const;

    // Timings (tests shorten them).
    int heartbeatIntervalMs = 25'000;
    QList<int> reconnectDelaysMs{1000, 2000, 5000, 10'000};

signals:
    void connected();
    void disconnected();

private:
    friend class RealtimeChannel;
    void ensureSocket();
    void openSocket();
    void onConnected();
    void onDisconnected();
    void onMessage(const QString &text);
    void push(const QString &topic, const QString &event, const QJsonObject &payload,
              const QString &ref, const QString &joinRef = {});
    QString makeRef();
    void join(RealtimeChannel *channel);
    void scheduleRejoin(RealtimeChannel *channel);
    void sendHeartbeat();
    void sendAccessToken();
    QString accessToken() const;
    int delayFor(int attempt) const;

    BackendClient *client_;
    QWebSocket socket_;
    QList<RealtimeChannel *> channels_;
    QTimer heartbeat_;
    QTimer reconnect_;
    QString pendingHeartbeat_;
    int reconnectAttempt_ = 0;
    qint64 ref_ = 0;
    bool open_ = false;
    bool connecting_ = false;
};

}  // namespace backend
