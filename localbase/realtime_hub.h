#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QWebSocket>
#include <memory>

#include "localbase/backend_context.h"
#include "localbase/realtime_delivery.h"

class QTcpSocket;
class QThread;
class QTimer;

namespace localbase {

// Realtime channels (/realtime/v1/websocket, Phoenix messages, vsn 1.0.0 objects or 2.0.0
// arrays): joins with `postgres_changes` bindings, heartbeats, token updates and leaves. Every
// table of the publication "supabase_realtime" gets a trigger that records its changes and
// notifies the hub; the hub hands each change to the subscribers whose binding (event, schema,
// table, filter) matches and, for inserts and updates, who can read the row under row-level
// security (checked by a SELECT as the subscriber's role); a delete goes only to subscribers who
// could read the row before, carries only its key columns and is filtered only on them. A socket
// needs a valid apikey; a channel closes when its token expires. The hub itself runs no SQL once
// started: the changes, and the lookup of a table a join names that the catalogue does not hold,
// are the delivery thread's (RealtimeDelivery), which the hub tells of every channel.
class RealtimeHub : public QObject {
    Q_OBJECT
public:
    RealtimeHub(BackendContext &ctx, const QString &conninfo, QObject *parent = nullptr);
    ~RealtimeHub() override;

    // Whether the upgrade of `socket` may go on: none, or the reply that refuses it (the socket
    // is then never upgraded). A bad user token answers 401; past a socket limit 429 (see
    // ServerConfig). The socket counts from here until the TCP socket is gone.
    std::optional<HttpReply> admit(QTcpSocket *socket, const HttpRequest &req);
    void addConnection(std::unique_ptr<QWebSocket> socket);
    // Closes every socket (the server stops listening).
    void closeAll();

private:
    using Binding = RealtimeBinding;
    struct Channel {
        QString topic;
        QString role;
        QJsonObject claims;
        qint64 expiresAt = 0;  // the token's "exp", 0 for none
        QList<Binding> bindings;
        quint64 serial = 0;  // this join's, as the delivery thread knows it
    };
    struct Connection {
        quint64 id = 0;
        QWebSocket *socket = nullptr;
        bool arrays = false;  // vsn 2.0.0
        QHash<QString, Channel> channels;
        QElapsedTimer sinceHeartbeat;  // from the upgrade or the last heartbeat
        bool closing = false;
        int joins = 0;  // joins answered so far, refused ones included
        // A join waiting for the delivery thread's lookup of its tables: the messages that came
        // after it wait with it, so they are answered in order.
        bool waiting = false;
        QStringList queued;
        qint64 queuedBytes = 0;
    };
    // An admitted socket: its client address and its user (empty: anonymous).
    struct Slot {
        QString address;
        quint16 port = 0;
        QString user;
    };
    // The first join that carries a valid user token makes an anonymous socket that user's: it
    // leaves the anonymous quota then. False when the user's own quota is full.
    bool claimForUser(const QWebSocket *socket, const QString &user);

    void onMessage(Connection *c, const QString &text);
    // Answers the messages that waited behind a join, until one waits again.
    void resume(quint64 id);
    // Whether the socket's user (or, for an anonymous socket, its client address) may be
    // answered a join now; else the milliseconds until it may.
    int joinWait(const QWebSocket *socket);
    struct JoinBudget {
        double tokens = 0;
        qint64 at = 0;  // ms of `clock_` when counted
    };
    QHash<QString, JoinBudget> joinBudgets_;
    QElapsedTimer clock_;
    void send(Connection *c, const QString &topic, const QString &event, const QJsonObject &payload,
              const QJsonValue &ref, const QJsonValue &joinRef = {});
    void join(Connection *c, const QString &topic, const QJsonObject &payload,
              const QJsonValue &ref, const QJsonValue &joinRef);
    bool tokenCaller(const QString &token, QString *role, QJsonObject *claims, QString *reason);
    // Ends a join once the tables it names are known to exist (`missing` is the first binding
    // that names none, -1 for none).
    void finishJoin(Connection *c, Channel ch, const QJsonArray &answered, const QJsonValue &ref,
                    const QJsonValue &joinRef, int missing);
    void setChannel(Connection *c, const Channel &ch);
    void dropChannel(const Channel &ch);
    void dropConnection(Connection *c);
    void sendChanges(const QList<RealtimeOutgoing> &changes);
    void closeExpiredChannels();
    // Closes the sockets whose last heartbeat is older than the heartbeat time-out.
    void closeSilentSockets();
    bool apiKeyAccepted(const QWebSocket &socket) const;
    void stopDelivery();
    bool watched_ = false;  // the publication and the tables' shapes are watched by the database

    BackendContext &ctx_;
    QThread *deliveryThread_ = nullptr;
    RealtimeDelivery *delivery_ = nullptr;
    QList<Connection *> connections_;
    QHash<quint64, Connection *> byId_;
    quint64 nextConnection_ = 1;
    quint64 nextSerial_ = 1;
    QHash<const QObject *, Slot> slots_;  // by TCP socket
    QTimer *heartbeats_ = nullptr;
    qint64 nextBindingId_ = 1000;

public:
    // Limits against floods: channels joined on one socket, bindings of one channel.
    static constexpr int kMaxChannelsPerSocket = 100;
    static constexpr int kMaxBindingsPerChannel = 100;
    // All channels of one socket together, and the joins (rejoins of a topic included) one socket
    // may make in total: every join costs work on the server.
    static constexpr int kMaxBindingsPerSocket = 1000;
    static constexpr int kMaxJoinsPerSocket = 500;
    // What a socket may send while one of its joins waits for its tables to be looked up.
    static constexpr qint64 kMaxQueuedBytes = 4 * 1024 * 1024;
};

}  // namespace localbase
