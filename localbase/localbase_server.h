#pragma once

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <deque>
#include <memory>

#include "localbase/auth_api.h"
#include "localbase/backend_context.h"
#include "localbase/assistant_function.h"
#include "localbase/functions_api.h"
#include "localbase/outside/outside_router.h"
#include "localbase/realtime_hub.h"
#include "localbase/rest/rest_api.h"
#include "localbase/storage_api.h"

class QTcpServer;
class QTcpSocket;
class QWebSocketServer;

namespace localbase {

// The stand-in's HTTP front: one listening socket on 127.0.0.1, requests routed by path prefix
// ("/auth/v1/", "/rest/v1/", "/storage/v1/", "/functions/v1/", "/outside/") to the services,
// which share one BackendContext.
//
// The front reads HTTP/1.1 itself, so that a body over its limit is refused by its announced
// length before any of it is buffered (and a chunked one as soon as it passes the limit), and a
// connection's read buffer stays small. The services of the hosted backend are served on worker
// threads, each request on a database connection of its own from a small pool, so one slow
// request does not hold up the others; the outside stand-ins and realtime stay on the thread
// that owns the server. Replies on one connection leave in the order of its requests. A
// WebSocket upgrade ("/realtime/v1/websocket") is handed to the realtime hub before its head is
// read off the socket.
class LocalbaseServer : public QObject {
    Q_OBJECT
public:
    // Opens the database (conninfo), applies the migrations of `sqlDir` and loads the catalogue.
    // Throws PgError or std::runtime_error.
    LocalbaseServer(ServerConfig config, const QString &conninfo, const QString &sqlDir,
                    QObject *parent = nullptr);
    ~LocalbaseServer() override;

    // Listens on 127.0.0.1:`port` (0 = any free port); returns the port, or 0 on failure.
    quint16 startListening(quint16 port = 0);
    // Closes the listening socket and the open connections; the database stays open.
    void stopListening();
    quint16 port() const { return port_; }

    BackendContext &context() { return ctx_; }

private:
    struct Connection;

    void onNewConnections();
    void readFrom(quint64 id);
    bool readHead(Connection &c);
    bool readChunked(Connection &c);
    void appendBody(Connection &c, const QByteArray &piece);
    bool spoolIsFull(Connection &c);
    static bool spoolsBody(const HttpRequest &req);
    void refuse(Connection &c, const HttpReply &reply);
    void serve(Connection &c);
    void finish(quint64 id, const HttpReply &reply);
    void writeReply(Connection &c, const HttpReply &reply);
    void dropConnection(quint64 id);
    void replied(Connection &c);
    HttpReply dispatch(const HttpRequest &req);
    // Time-outs of heads and idle connections (the clock is a Connection::Clock).
    void startClock(Connection &c, int clock);
    void timedOut(quint64 id);
    void written(quint64 id);
    void pump(quint64 id);
    std::optional<HttpReply> refusalBeforeBody(const HttpRequest &req) const;
    // Request bodies held in memory, all connections together, and those waiting for room.
    void beginBody(Connection &c);
    void releaseBody(quint64 id);
    qint64 bufferedBytes_ = 0;
    QHash<quint64, qint64> heldBodies_;
    std::deque<quint64> waitingBodies_;

    BackendContext ctx_;
    AuthApi auth_;
    RestApi rest_;
    OutsideRouter outside_;  // stand-ins of the map and geocoding services ("/outside/")
    StorageApi storage_;
    FunctionsApi functions_;
    AssistantFunction assistant_;  // the backend function "claude"
    std::unique_ptr<RealtimeHub> realtime_;
    QTcpServer *tcp_ = nullptr;
    QWebSocketServer *ws_ = nullptr;
    QHash<quint64, std::shared_ptr<Connection>> connections_;
    quint64 nextId_ = 1;
    quint16 port_ = 0;
    QThreadPool workers_;
    // Images drawn at once (at most half of the workers, so that the others always serve the
    // backend's requests) and those waiting for their turn, oldest first.
    void startDrawing(quint64 id, HttpRequest req);
    static void lowerThisThreadsPriority();
    QThreadPool drawers_;
    int drawing_ = 0;
    std::deque<std::pair<quint64, HttpRequest>> waitingDrawings_;
    int drawingThreads() const;
    // Requests of the database's services running per caller, and those waiting for their
    // caller's share of the pool, oldest first.
    struct Pending {
        quint64 id;
        HttpRequest req;
        QString who;
    };
    int poolShare() const;
    QString shareOf(const HttpRequest &req) const;
    void startOnWorkers(quint64 id, HttpRequest req, QString who);
    void shareEnded(const QString &who);
    QHash<QString, int> running_;
    std::deque<Pending> waitingForShare_;
};

}  // namespace localbase
