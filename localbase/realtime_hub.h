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

typedef struct pg_conn PGconn;
class QSocketNotifier;
class QTcpSocket;
class QTimer;

namespace localbase {

// Realtime channels (/realtime/v1/websocket, Phoenix messages, vsn 1.0.0 objects or 2.0.0
// arrays): joins with `postgres_changes` bindings, heartbeats, token updates and leaves. Every
// table of the publication "supabase_realtime" gets a trigger that records its changes and
// notifies the hub; the hub hands each change to the subscribers whose binding (event, schema,
// table, filter) matches and, for inserts and updates, who can read the row under row-level
// security (checked by a SELECT as the subscriber's role); a delete goes only to subscribers who
// could read the row before, carries only its key columns and is filtered only on them. A socket
// needs a valid apikey; a channel closes when its token expires.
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
    struct Binding {
        qint64 id = 0;
        QString event, schema, table, filter;
        QString filterColumn, filterOp, filterValue;
        QString filterType;  // the filtered column's type where the catalogue knows it
        bool filterSent = false;  // the join reply echoes the binding as it was sent
    };
    struct Channel {
        QString topic;
        QString role;
        QJsonObject claims;
        qint64 expiresAt = 0;  // the token's "exp", 0 for none
        QList<Binding> bindings;
    };
    struct Connection {
        QWebSocket *socket = nullptr;
        bool arrays = false;  // vsn 2.0.0
        QHash<QString, Channel> channels;
        QElapsedTimer sinceHeartbeat;  // from the upgrade or the last heartbeat
        bool closing = false;
        int joins = 0;  // joins answered so far, refused ones included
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
    void send(Connection *c, const QString &topic, const QString &event, const QJsonObject &payload,
              const QJsonValue &ref, const QJsonValue &joinRef = {});
    void join(Connection *c, const QString &topic, const QJsonObject &payload,
              const QJsonValue &ref, const QJsonValue &joinRef);
    bool tokenCaller(const QString &token, QString *role, QJsonObject *claims, QString *reason);
    void onNotify();
    void deliver(qint64 changeId);
    static std::optional<bool> matchInMemory(const Binding &b, const QJsonValue &field);
    QList<bool> matchInDatabase(const QString &schema, const QString &table,
                                const QJsonObject &row, const QList<const Binding *> &bindings);
    // Whether each caller of `callers` ({"role", "claims"}) may read the row of `target` (a quoted
    // table name) whose columns hold `keys`: one database call for them all.
    QList<bool> visibleToEach(const QString &target, const QJsonObject &keys,
                              const QJsonArray &callers);
    // The distinct callers of the channels (added to `callers`) and each channel's place there.
    static QHash<const Channel *, int> callersOf(const QList<const Channel *> &channels,
                                                 QJsonArray *callers);
    // Whether the channel's user could read the deleted row `old`: checked with the row put back
    // for a moment inside a transaction that is rolled back, so row-level security decides.
    void checkDeletedVisibility(const QList<const Channel *> &channels, const QString &schema,
                                const QString &table, const QJsonObject &old,
                                const QJsonObject &keys, QHash<const Channel *, bool> *out);
    void closeExpiredChannels();
    // Closes the sockets whose last heartbeat is older than the heartbeat time-out.
    void closeSilentSockets();
    bool apiKeyAccepted(const QWebSocket &socket) const;
    QStringList keyColumns(const QString &schema, const QString &table);
    QJsonArray columnsOf(const QString &schema, const QString &table);
    QStringList keyColumnsFromDatabase(const QString &schema, const QString &table);
    QJsonArray columnsFromDatabase(const QString &schema, const QString &table);
    void forgetTables();
    void checkTablesCurrent();
    bool watched_ = false;  // the publication and the tables' shapes are watched by the database
    QHash<QString, QStringList> keyColumns_;
    QHash<QString, QJsonArray> columns_;
    quint64 tablesGeneration_ = 0;

    BackendContext &ctx_;
    PGconn *listen_ = nullptr;
    QSocketNotifier *notifier_ = nullptr;
    QList<Connection *> connections_;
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
};

}  // namespace localbase
