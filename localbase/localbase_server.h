#pragma once

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <memory>

#include "localbase/auth_api.h"
#include "localbase/backend_context.h"
#include "localbase/functions_api.h"
#include "localbase/outside/outside_router.h"
#include "localbase/realtime_hub.h"
#include "localbase/rest/rest_api.h"
#include "localbase/storage_api.h"

class QTcpServer;

namespace localbase {

// The stand-in's HTTP front: one listening socket on 127.0.0.1, requests routed by path prefix
// ("/auth/v1/", "/rest/v1/") to the services, which share one BackendContext. Requests are served
// one at a time on the thread that owns the server, each on the one database connection. Further
// services ("/storage/v1/", "/functions/v1/") are further prefixes in dispatch(); a WebSocket
// upgrade ("/realtime/v1/websocket") must be answered by returning true from handleRequest
// without writing anything, with newWebSocketConnection connected.
class LocalbaseServer : public QAbstractHttpServer {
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

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    HttpReply dispatch(const HttpRequest &req);

    BackendContext ctx_;
    AuthApi auth_;
    RestApi rest_;
    OutsideRouter outside_;  // stand-ins of the map and geocoding services ("/outside/")
    StorageApi storage_;
    FunctionsApi functions_;
    std::unique_ptr<RealtimeHub> realtime_;
    QTcpServer *tcp_ = nullptr;
    quint16 port_ = 0;
};

}  // namespace localbase
