#include "localbase/localbase_server.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpServer>
#include <QTcpSocket>

#include "localbase/migrator.h"

namespace localbase {

namespace {

QByteArray methodName(QHttpServerRequest::Method m) {
    switch (m) {
        case QHttpServerRequest::Method::Get:
            return "GET";
        case QHttpServerRequest::Method::Put:
            return "PUT";
        case QHttpServerRequest::Method::Delete:
            return "DELETE";
        case QHttpServerRequest::Method::Post:
            return "POST";
        case QHttpServerRequest::Method::Head:
            return "HEAD";
        case QHttpServerRequest::Method::Options:
            return "OPTIONS";
        case QHttpServerRequest::Method::Patch:
            return "PATCH";
        case QHttpServerRequest::Method::Connect:
            return "CONNECT";
        case QHttpServerRequest::Method::Trace:
            return "TRACE";
        default:
            return "UNKNOWN";
    }
}

// Splits the raw query into decoded pairs; "+" stands for a blank as in form encoding.
QList<QPair<QString, QString>> splitQuery(const QByteArray &raw) {
    QList<QPair<QString, QString>> out;
    if (raw.isEmpty()) return out;
    for (QByteArray part : raw.split('&')) {
        if (part.isEmpty()) continue;
        part.replace('+', ' ');
        const qsizetype eq = part.indexOf('=');
        const QByteArray k = eq < 0 ? part : part.left(eq);
        const QByteArray v = eq < 0 ? QByteArray() : part.mid(eq + 1);
        out.append({QString::fromUtf8(QByteArray::fromPercentEncoding(k)),
                    QString::fromUtf8(QByteArray::fromPercentEncoding(v))});
    }
    return out;
}

// The refusal of a body over the limit, in the error shape of the service it was sent to.
HttpReply tooLarge(const HttpRequest &req, qint64 limit) {
    const QString text =
        QStringLiteral("The request body exceeds the limit of %1 bytes").arg(limit);
    if (req.path.startsWith(QLatin1String("/storage/v1/")))
        return HttpReply::json(
            413, QJsonObject{{QStringLiteral("statusCode"), QStringLiteral("413")},
                             {QStringLiteral("code"), QStringLiteral("EntityTooLarge")},
                             {QStringLiteral("error"), QStringLiteral("Payload too large")},
                             {QStringLiteral("message"), text}});
    if (req.path.startsWith(QLatin1String("/auth/v1/")))
        return HttpReply::json(
            413, QJsonObject{{QStringLiteral("code"), 413},
                             {QStringLiteral("error_code"), QStringLiteral("request_too_large")},
                             {QStringLiteral("msg"), text}});
    HttpReply r =
        HttpReply::json(413, QJsonObject{{QStringLiteral("code"), QStringLiteral("PGRST413")},
                                         {QStringLiteral("details"), QJsonValue::Null},
                                         {QStringLiteral("hint"), QJsonValue::Null},
                                         {QStringLiteral("message"), text}});
    return r;
}

}  // namespace

LocalbaseServer::LocalbaseServer(ServerConfig config, const QString &conninfo,
                                 const QString &sqlDir, QObject *parent)
    : QAbstractHttpServer(parent),
      auth_(ctx_),
      rest_(ctx_),
      storage_(ctx_),
      functions_(ctx_, storage_) {
    ctx_.config = std::move(config);
    outside_.setServiceKey(ctx_.config.serviceKey);
    ctx_.db.open(conninfo);
    Migrator(sqlDir).migrate(ctx_.db);
    ctx_.catalog.load(ctx_.db);
    realtime_ = std::make_unique<RealtimeHub>(ctx_, conninfo, this);
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, [this] {
        while (hasPendingWebSocketConnections())
            realtime_->addConnection(nextPendingWebSocketConnection());
    });
}

LocalbaseServer::~LocalbaseServer() {
    stopListening();
}

quint16 LocalbaseServer::startListening(quint16 port) {
    stopListening();
    tcp_ = new QTcpServer(this);
    if (!tcp_->listen(QHostAddress::LocalHost, port)) {
        delete tcp_;
        tcp_ = nullptr;
        return 0;
    }
    bind(tcp_);
    port_ = tcp_->serverPort();
    return port_;
}

void LocalbaseServer::stopListening() {
    if (!tcp_) return;
    if (realtime_) realtime_->closeAll();
    tcp_->close();
    // Cut the connections that are still open so that clients see the server gone.
    for (QTcpSocket *s : findChildren<QTcpSocket *>()) s->abort();
    delete tcp_;
    tcp_ = nullptr;
}

bool LocalbaseServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) {
    HttpRequest req;
    req.method = methodName(request.method());
    const QUrl url = request.url();
    req.path = url.path();
    req.query = splitQuery(url.query(QUrl::FullyEncoded).toUtf8());
    for (const auto &[name, value] : request.headers()) {
        const QByteArray key = name.toLower();
        if (req.headers.contains(key))
            req.headers[key] += ", " + value;
        else
            req.headers.insert(key, value);
    }
    req.body = request.body();
    req.baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(port_);

    // A WebSocket upgrade for realtime is handed over by returning true without writing
    // anything; a refused key gets the gateway's reply instead.
    std::optional<HttpReply> refusal;
    if (req.path == QLatin1String("/realtime/v1/websocket") &&
        req.header("upgrade").toLower() == "websocket") {
        refusal = checkApiKey(ctx_, req);
        if (!refusal) return true;
    }

    // Files (storage uploads, and the functions that take an image) may be as large as the
    // storage's file size limit; every other body is small.
    const bool carriesFile = req.path.startsWith(QLatin1String("/storage/v1/object/")) ||
                             req.path.startsWith(QLatin1String("/functions/v1/"));
    const qint64 limit = carriesFile ? ctx_.config.maxUploadBytes : ctx_.config.maxBodyBytes;
    if (!refusal && req.body.size() > limit) refusal = tooLarge(req, limit);

    HttpReply reply = refusal ? *refusal : dispatch(req);
    // A stand-in that stalls on purpose answers nothing; the client gives up on its own.
    if (reply.status == 0) return true;
    QHttpServerResponder responder = makeResponder(request, socket);
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(reply.status));
    for (const auto &[k, v] : reply.headers) responder.writeHeader(k, v);
    responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
    responder.writeBody(reply.body);
    return true;
}

void LocalbaseServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) {
    makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
}

HttpReply LocalbaseServer::dispatch(const HttpRequest &req) {
    static const QString authPrefix = QStringLiteral("/auth/v1/");
    static const QString restPrefix = QStringLiteral("/rest/v1/");
    static const QString outsidePrefix = QStringLiteral("/outside/");
    static const QString storagePrefix = QStringLiteral("/storage/v1/");
    static const QString functionsPrefix = QStringLiteral("/functions/v1/");
    try {
        if (req.path.startsWith(authPrefix))
            return auth_.handle(req, req.path.mid(authPrefix.size()));
        if (req.path.startsWith(restPrefix))
            return rest_.handle(req, req.path.mid(restPrefix.size()));
        if (req.path.startsWith(outsidePrefix))
            return outside_.handle(req, req.path.mid(outsidePrefix.size()));
        if (req.path.startsWith(storagePrefix))
            return storage_.handle(req, req.path.mid(storagePrefix.size()));
        if (req.path.startsWith(functionsPrefix))
            return functions_.handle(req, req.path.mid(functionsPrefix.size()));
    } catch (const std::exception &e) {
        return HttpReply::json(
            500, QJsonObject{{QStringLiteral("code"), QStringLiteral("PGRST000")},
                             {QStringLiteral("message"), QString::fromUtf8(e.what())}});
    }
    return HttpReply::json(
        404, QJsonObject{{QStringLiteral("message"), QStringLiteral("no route matched")}});
}

}  // namespace localbase
