#include "localbase/localbase_server.h"

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#endif
#include "localbase/share_page.h"
#include "localbase/upload_spool.h"

#include <QDir>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

#include "localbase/migrator.h"

namespace localbase {

namespace {

// The longest request line with its headers (the REST query itself is bounded at 16 KB): with
// the connection bound, what unfinished heads may hold stays small.
constexpr qsizetype kMaxHeadBytes = 128 * 1024;
// What a connection's socket buffers before the front has read it; the rest waits in the kernel.
constexpr qint64 kSocketBuffer = 256 * 1024;
// A streamed reply is read on while less than this waits in the socket for the client.
constexpr qint64 kSendWindow = 256 * 1024;
constexpr qint64 kSendPiece = 64 * 1024;
// An upload written to its file is read off the socket in pieces of at most this.
constexpr qint64 kSpoolPiece = 256 * 1024;
// Past this much handed to an upload's file and not yet written, its socket is not read.
constexpr qint64 kSpoolWindow = 2 * 1024 * 1024;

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


QByteArray reasonPhrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 206: return "Partial Content";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 409: return "Conflict";
        case 411: return "Length Required";
        case 413: return "Payload Too Large";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 422: return "Unprocessable Entity";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return status < 400 ? "OK" : "Error";
    }
}

HttpReply plainError(int status, const QString &message) {
    return HttpReply::json(status, QJsonObject{{QStringLiteral("code"), status},
                                               {QStringLiteral("message"), message}});
}

}  // namespace

// One client connection and the request it is reading or waiting on.
struct LocalbaseServer::Connection {
    // Waiting: a head read whose body does not fit the bodies held in memory yet; Sending: a
    // streamed reply going out.
    enum class State { Head, Body, Chunked, Waiting, Busy, Sending, Discard };
    enum class Chunk { Size, Data, DataEnd, Trailer };
    enum class Clock { None, Idle, Head };

    quint64 id = 0;
    QPointer<QTcpSocket> socket;
    QTimer *timer = nullptr;  // the time-out of the head or of an idle connection
    Clock clock = Clock::None;
    State state = State::Head;
    bool chunked = false;      // the body (once it may be read) comes in chunks
    qint64 bodyBytes = 0;      // what the body is counted at against the memory bound
    std::shared_ptr<QIODevice> stream;
    qint64 streamLeft = 0;
    HttpRequest req;
    qint64 limit = 0;
    qint64 remaining = 0;  // body bytes still to come (Content-Length)
    qint64 received = 0;   // body bytes read so far
    Chunk chunk = Chunk::Size;
    qint64 chunkLeft = 0;
    bool keepAlive = true;
    bool isHead = false;
};

LocalbaseServer::LocalbaseServer(ServerConfig config, const QString &conninfo,
                                 const QString &sqlDir, QObject *parent)
    : QObject(parent),
      auth_(ctx_),
      rest_(ctx_),
      storage_(ctx_),
      functions_(ctx_, storage_),
      assistant_(ctx_, [this](const HttpRequest &call) {
          return outside_.handle(call, QStringLiteral("assistant") + call.path);
      }) {
    ctx_.config = std::move(config);
    outside_.setServiceKey(ctx_.config.serviceKey);
    outside_.setDemoUser([this] { return ctx_.live(&ServerConfig::demoEmail); });
    functions_.add(QStringLiteral("claude"), [this](const HttpRequest &req, const Caller &caller) {
        return assistant_.handle(req, caller);
    });
    ctx_.db.open(conninfo);
    Migrator(sqlDir).migrate(ctx_.db);
    ctx_.catalog.load(ctx_.db);
    ctx_.db.configurePool(conninfo, ctx_.config.dbPoolSize, ctx_.config.statementTimeoutMs);
    if (ctx_.config.statementTimeoutMs > 0)
        ctx_.db.exec(QStringLiteral("select set_config('statement_timeout', $1, false)"),
                     {QByteArray::number(ctx_.config.statementTimeoutMs)});
    // The database's requests may take every connection of the pool; drawn images have threads
    // of their own beside them.
    workers_.setMaxThreadCount(ctx_.config.dbPoolSize);
    workers_.setExpiryTimeout(60 * 1000);
    drawers_.setMaxThreadCount(drawingThreads());
    drawers_.setExpiryTimeout(60 * 1000);
    // The folder is settled here, once, before any worker asks for it; uploads are written there.
    QDir().mkpath(storage_.dataDir());
    realtime_ = std::make_unique<RealtimeHub>(ctx_, conninfo, this);
    ws_ = new QWebSocketServer(QStringLiteral("localbase"), QWebSocketServer::NonSecureMode, this);
    connect(ws_, &QWebSocketServer::newConnection, this, [this] {
        while (ws_->hasPendingConnections()) {
            std::unique_ptr<QWebSocket> socket(ws_->nextPendingConnection());
            socket->setMaxAllowedIncomingFrameSize(quint64(ctx_.config.maxWsFrameBytes));
            socket->setMaxAllowedIncomingMessageSize(quint64(ctx_.config.maxWsMessageBytes));
            realtime_->addConnection(std::move(socket));
        }
    });
}

LocalbaseServer::~LocalbaseServer() {
    stopListening();
    // Requests still running on the workers use the services and the database below.
    workers_.waitForDone();
    drawers_.waitForDone();
}

quint16 LocalbaseServer::startListening(quint16 port) {
    stopListening();
    tcp_ = new QTcpServer(this);
    if (!tcp_->listen(QHostAddress::LocalHost, port)) {
        delete tcp_;
        tcp_ = nullptr;
        return 0;
    }
    connect(tcp_, &QTcpServer::newConnection, this, &LocalbaseServer::onNewConnections);
    port_ = tcp_->serverPort();
    return port_;
}

void LocalbaseServer::stopListening() {
    if (!tcp_) return;
    if (realtime_) realtime_->closeAll();
    tcp_->close();
    // Cut the connections that are still open so that clients see the server gone.
    const auto open = connections_;
    connections_.clear();
    for (const auto &c : open)
        if (c->socket) {
            c->socket->disconnect(this);
            c->socket->abort();
            c->socket->deleteLater();
        }
    for (QTcpSocket *s : tcp_->findChildren<QTcpSocket *>()) s->abort();
    delete tcp_;
    tcp_ = nullptr;
}

void LocalbaseServer::onNewConnections() {
    while (tcp_ && tcp_->hasPendingConnections()) {
        QTcpSocket *socket = tcp_->nextPendingConnection();
        if (connections_.size() >= ctx_.config.maxConnections) {
            // Past the bound nothing of the connection is read: a short answer, and it goes.
            socket->setReadBufferSize(1);
            const QByteArray body =
                R"({"code":503,"message":"Too many connections, try again later"})";
            socket->write("HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json; "
                          "charset=utf-8\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            socket->disconnectFromHost();
            QTimer::singleShot(2000, socket, [socket] { socket->abort(); });
            continue;
        }
        auto c = std::make_shared<Connection>();
        c->id = nextId_++;
        c->socket = socket;
        socket->setReadBufferSize(kSocketBuffer);
        c->timer = new QTimer(socket);
        c->timer->setSingleShot(true);
        connections_.insert(c->id, c);
        const quint64 id = c->id;
        connect(c->timer, &QTimer::timeout, this, [this, id] { timedOut(id); });
        connect(socket, &QTcpSocket::readyRead, this, [this, id] { readFrom(id); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, id] { written(id); });
        connect(socket, &QTcpSocket::disconnected, this, [this, id] { dropConnection(id); });
        startClock(*c, int(Connection::Clock::Idle));
        if (socket->bytesAvailable() > 0) readFrom(id);
    }
}

void LocalbaseServer::dropConnection(quint64 id) {
    auto c = connections_.take(id);
    if (!c) return;
    // A request on the workers still holds its body: its share is given back when it ends.
    if (c->state != Connection::State::Busy) releaseBody(id);
    if (c->socket) c->socket->deleteLater();
}

void LocalbaseServer::startClock(Connection &c, int clock) {
    c.clock = Connection::Clock(clock);
    if (!c.timer) return;
    if (c.clock == Connection::Clock::None) {
        c.timer->stop();
        return;
    }
    c.timer->start(c.clock == Connection::Clock::Head ? ctx_.config.headTimeoutMs
                                                      : ctx_.config.idleTimeoutMs);
}

void LocalbaseServer::timedOut(quint64 id) {
    auto found = connections_.value(id);
    if (!found) return;
    Connection &c = *found;
    if (c.clock == Connection::Clock::Head && c.state == Connection::State::Head) {
        startClock(c, int(Connection::Clock::None));
        refuse(c, plainError(408, QStringLiteral("The request head did not arrive in time")));
        return;
    }
    if (c.socket) c.socket->abort();
    dropConnection(id);
}

void LocalbaseServer::written(quint64 id) {
    auto found = connections_.value(id);
    if (!found || found->state != Connection::State::Sending) return;
    startClock(*found, int(Connection::Clock::Idle));  // the client is taking the reply
    pump(id);
}

// Sends on a streamed reply while the socket holds little unsent; the rest follows as the client
// reads, so a client that never reads holds only the window.
void LocalbaseServer::pump(quint64 id) {
    auto found = connections_.value(id);
    if (!found || !found->socket || found->state != Connection::State::Sending) return;
    Connection &c = *found;
    while (c.streamLeft > 0 && c.socket->bytesToWrite() < kSendWindow) {
        const QByteArray piece = c.stream->read(qMin(kSendPiece, c.streamLeft));
        if (piece.isEmpty()) {  // the file ended early: the reply cannot be completed
            c.socket->abort();
            dropConnection(id);
            return;
        }
        c.streamLeft -= piece.size();
        c.socket->write(piece);
    }
    if (c.streamLeft > 0) return;
    c.stream.reset();
    replied(c);
}

void LocalbaseServer::releaseBody(quint64 id) {
    const qint64 bytes = heldBodies_.take(id);
    if (bytes <= 0) return;
    bufferedBytes_ -= bytes;
    // Bodies waiting for room, oldest first, as far as they fit.
    while (!waitingBodies_.empty()) {
        auto next = connections_.value(waitingBodies_.front());
        if (!next || next->state != Connection::State::Waiting) {
            waitingBodies_.pop_front();
            continue;
        }
        if (bufferedBytes_ > 0 && bufferedBytes_ + next->bodyBytes > ctx_.config.maxBufferedBytes)
            break;
        waitingBodies_.pop_front();
        beginBody(*next);
        const quint64 nextId = next->id;
        QMetaObject::invokeMethod(this, [this, nextId] { readFrom(nextId); }, Qt::QueuedConnection);
    }
}

// Counts the body against the memory bound and starts reading it.
void LocalbaseServer::beginBody(Connection &c) {
    heldBodies_.insert(c.id, c.bodyBytes);
    bufferedBytes_ += c.bodyBytes;
    if (c.chunked) {
        c.state = Connection::State::Chunked;
        c.chunk = Connection::Chunk::Size;
    } else {
        c.state = Connection::State::Body;
    }
    startClock(c, int(Connection::Clock::Idle));
    if (c.req.header("expect").toLower() == "100-continue")
        c.socket->write("HTTP/1.1 100 Continue\r\n\r\n");
}

// Whether a request with a body may send it: the gateway's refusal of a missing or foreign key,
// or of a path nothing serves, comes before any of the body is read.
std::optional<HttpReply> LocalbaseServer::refusalBeforeBody(const HttpRequest &req) const {
    for (const char *prefix : {"/rest/v1/", "/storage/v1/", "/functions/v1/", "/auth/v1/"})
        if (req.path.startsWith(QLatin1String(prefix))) return checkApiKey(ctx_, req);
    if (req.path.startsWith(QLatin1String("/outside/")) || isSharePage(req)) return std::nullopt;
    return HttpReply::json(
        404, QJsonObject{{QStringLiteral("message"), QStringLiteral("no route matched")}});
}

void LocalbaseServer::readFrom(quint64 id) {
    auto found = connections_.value(id);
    if (!found) return;
    Connection &c = *found;
    QTcpSocket *socket = c.socket;
    if (!socket) return;
    for (;;) {
        switch (c.state) {
            case Connection::State::Busy:
            case Connection::State::Sending:
            case Connection::State::Waiting:
                return;  // the next request (or this body) waits until its turn
            case Connection::State::Discard:
                // A refused body: read it off and drop it, so the client gets to read the reply.
                while (socket->bytesAvailable() > 0) socket->read(64 * 1024);
                return;
            case Connection::State::Head:
                if (!readHead(c)) return;
                break;
            case Connection::State::Body: {
                if (spoolIsFull(c)) return;
                const qint64 n = qMin(qMin(socket->bytesAvailable(), c.remaining), kSpoolPiece);
                if (n <= 0) return;
                appendBody(c, socket->read(n));
                c.remaining -= n;
                startClock(c, int(Connection::Clock::Idle));
                if (c.remaining == 0) serve(c);
                break;
            }
            case Connection::State::Chunked:
                if (!readChunked(c)) return;
                break;
        }
        if (!connections_.contains(id)) return;  // a hand-over or a refusal closed it
    }
}

// Reads a request's head when all of it has arrived; false when it waits for more or has
// ended the connection.
bool LocalbaseServer::readHead(Connection &c) {
    QTcpSocket *socket = c.socket;
    if (socket->bytesAvailable() <= 0) return false;
    // From the first byte of a head, the whole head has its own time.
    if (c.clock != Connection::Clock::Head) startClock(c, int(Connection::Clock::Head));
    const QByteArray peeked = socket->peek(qMin<qint64>(socket->bytesAvailable(), kMaxHeadBytes));
    // Blank lines before a request are allowed and skipped.
    qsizetype lead = 0;
    while (lead + 1 < peeked.size() && peeked[lead] == '\r' && peeked[lead + 1] == '\n') lead += 2;
    if (lead > 0) {
        socket->read(lead);
        return true;
    }
    const qsizetype end = peeked.indexOf("\r\n\r\n");
    if (end < 0) {
        if (peeked.size() >= kMaxHeadBytes) {
            refuse(c, plainError(431, QStringLiteral("The request head is too large")));
            return false;
        }
        return false;
    }
    const QList<QByteArray> lines = peeked.left(end).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) {
        refuse(c, plainError(400, QStringLiteral("Malformed request line")));
        return false;
    }
    HttpRequest req;
    req.method = requestLine[0].toUpper();
    const QByteArray target = requestLine[1];
    const qsizetype q = target.indexOf('?');
    req.path = QString::fromUtf8(QByteArray::fromPercentEncoding(q < 0 ? target : target.left(q)));
    req.query = splitQuery(q < 0 ? QByteArray() : target.mid(q + 1));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            refuse(c, plainError(400, QStringLiteral("Malformed header line")));
            return false;
        }
        const QByteArray key = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (req.headers.contains(key))
            req.headers[key] += ", " + value;
        else
            req.headers.insert(key, value);
    }
    req.baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(port_);
    const QByteArray connection = req.header("connection").toLower();
    c.keepAlive = requestLine[2] == "HTTP/1.1" ? !connection.contains("close")
                                                : connection.contains("keep-alive");
    c.isHead = req.method == "HEAD";

    // A WebSocket upgrade for realtime goes to the socket server with its head still unread; a
    // refused key gets the gateway's reply instead.
    if (req.path == QLatin1String("/realtime/v1/websocket") &&
        req.header("upgrade").toLower() == "websocket") {
        // Refused upgrades (a bad key or token, a socket limit reached) get an HTTP reply and
        // never the 101 of an upgrade.
        std::optional<HttpReply> refusal = checkApiKey(ctx_, req);
        if (!refusal) refusal = realtime_->admit(socket, req);
        if (refusal) {
            socket->read(end + 4);
            refuse(c, *refusal);
            return false;
        }
        const quint64 id = c.id;
        startClock(c, int(Connection::Clock::None));
        socket->disconnect(this);
        socket->setReadBufferSize(0);
        connections_.remove(id);
        ws_->handleConnection(socket);
        QMetaObject::invokeMethod(socket, &QTcpSocket::readyRead, Qt::QueuedConnection);
        return false;
    }

    socket->read(end + 4);
    startClock(c, int(Connection::Clock::None));
    // Files (storage uploads, and the functions that take an image) may be as large as the
    // storage's file size limit; every other body is small.
    const bool carriesFile = req.path.startsWith(QLatin1String("/storage/v1/object/")) ||
                             req.path.startsWith(QLatin1String("/functions/v1/"));
    c.limit = carriesFile ? ctx_.config.maxUploadBytes : ctx_.config.maxBodyBytes;
    c.req = std::move(req);
    const QByteArray encoding = c.req.header("transfer-encoding").toLower();
    const QByteArray lengthText = c.req.header("content-length");
    if (!encoding.isEmpty() && encoding != "identity") {
        if (!encoding.endsWith("chunked")) {
            refuse(c, plainError(501, QStringLiteral("Unsupported transfer encoding")));
            return false;
        }
        c.chunked = true;
        c.bodyBytes = c.limit;  // its length is not known: counted at the most it may be
    } else if (!lengthText.isEmpty()) {
        bool ok = false;
        const qint64 length = lengthText.toLongLong(&ok);
        if (!ok || length < 0) {
            refuse(c, plainError(400, QStringLiteral("Malformed Content-Length")));
            return false;
        }
        if (length > c.limit) {
            refuse(c, tooLarge(c.req, c.limit));
            return false;
        }
        if (length == 0) {
            serve(c);
            return true;
        }
        c.chunked = false;
        c.remaining = length;
        c.bodyBytes = length;
    } else {
        serve(c);
        return true;
    }
    if (auto refusal = refusalBeforeBody(c.req)) {
        refuse(c, *refusal);
        return false;
    }
    if (spoolsBody(c.req)) {
        // A storage upload goes to a file beside the stored objects as it arrives: it holds no
        // memory, so it neither counts against the bound nor waits for room.
        auto file = UploadSpool::open(storage_.dataDir());
        if (!file) {
            refuse(c, plainError(500, QStringLiteral("The upload cannot be stored")));
            return false;
        }
        c.req.bodyFile = std::move(file);
        c.bodyBytes = 0;
    } else if (bufferedBytes_ > 0 && bufferedBytes_ + c.bodyBytes > ctx_.config.maxBufferedBytes) {
        // No room for it yet: it stays unread (in the kernel, and the client's sending waits)
        // until earlier bodies are answered.
        c.state = Connection::State::Waiting;
        waitingBodies_.push_back(c.id);
        return false;
    }
    beginBody(c);
    if (!c.chunked && !c.req.bodyFile) c.req.body.reserve(c.remaining);
    return true;
}

// Whether a body is written to a file as it arrives: a storage object's upload sent as the plain
// bytes (a multipart form is parsed in memory, within the bound of bodies held at once).
bool LocalbaseServer::spoolsBody(const HttpRequest &req) {
    static const QString prefix = QStringLiteral("/storage/v1/");
    return req.path.startsWith(prefix) &&
           StorageApi::isUpload(req.method, req.path.mid(prefix.size())) &&
           !req.header("content-type").trimmed().toLower().startsWith("multipart/");
}

// Adds what arrived of a body to its file or to memory.
void LocalbaseServer::appendBody(Connection &c, const QByteArray &piece) {
    c.received += piece.size();
    if (c.req.bodyFile) c.req.bodyFile->append(piece);
    else c.req.body += piece;
}

// Whether reading a spooled body waits for its file to take what it was handed: it goes on a
// little later, and the client's sending waits meanwhile.
bool LocalbaseServer::spoolIsFull(Connection &c) {
    if (!c.req.bodyFile || c.req.bodyFile->pending() < kSpoolWindow) return false;
    const quint64 id = c.id;
    QTimer::singleShot(2, c.socket, [this, id] { readFrom(id); });
    return true;
}

// Reads what has arrived of a chunked body; false when it waits for more or has ended the
// connection.
bool LocalbaseServer::readChunked(Connection &c) {
    QTcpSocket *socket = c.socket;
    for (;;) {
        if (c.chunk == Connection::Chunk::Data) {
            if (spoolIsFull(c)) return false;
            const qint64 n = qMin(qMin(socket->bytesAvailable(), c.chunkLeft), kSpoolPiece);
            if (n <= 0) return false;
            appendBody(c, socket->read(n));
            c.chunkLeft -= n;
            if (c.chunkLeft == 0) c.chunk = Connection::Chunk::DataEnd;
            continue;
        }
        if (!socket->canReadLine()) {
            if (socket->bytesAvailable() > 4096) {
                refuse(c, plainError(400, QStringLiteral("Malformed chunked body")));
                return false;
            }
            return false;
        }
        const QByteArray line = socket->readLine(4096).trimmed();
        switch (c.chunk) {
            case Connection::Chunk::Size: {
                bool ok = false;
                const qint64 size = line.split(';').value(0).trimmed().toLongLong(&ok, 16);
                if (!ok || size < 0) {
                    refuse(c, plainError(400, QStringLiteral("Malformed chunked body")));
                    return false;
                }
                if (size > c.limit - c.received) {
                    refuse(c, tooLarge(c.req, c.limit));
                    return false;
                }
                c.chunkLeft = size;
                c.chunk = size == 0 ? Connection::Chunk::Trailer : Connection::Chunk::Data;
                break;
            }
            case Connection::Chunk::DataEnd:
                if (!line.isEmpty()) {
                    refuse(c, plainError(400, QStringLiteral("Malformed chunked body")));
                    return false;
                }
                c.chunk = Connection::Chunk::Size;
                break;
            case Connection::Chunk::Trailer:
                if (line.isEmpty()) {
                    serve(c);
                    return true;
                }
                break;  // trailer fields are not used
            case Connection::Chunk::Data:
                break;
        }
    }
}

// Answers and closes: the rest of what the client sends is read and dropped meanwhile.
void LocalbaseServer::refuse(Connection &c, const HttpReply &reply) {
    c.keepAlive = false;
    writeReply(c, reply);
    c.state = Connection::State::Discard;
    QPointer<QTcpSocket> socket = c.socket;
    const quint64 id = c.id;
    // The client has a moment to read the refusal before the connection goes.
    QTimer::singleShot(2000, this, [this, id, socket] {
        if (socket) socket->abort();
        dropConnection(id);
    });
}

void LocalbaseServer::serve(Connection &c) {
    c.state = Connection::State::Busy;
    startClock(c, int(Connection::Clock::None));
    const quint64 id = c.id;
    HttpRequest req = std::move(c.req);
    c.req = HttpRequest();
    // The stand-ins of outside services keep a log and scripted replies of their own, and stall
    // on purpose: they are answered on this thread. The backend's services run on the workers.
    if (req.path.startsWith(QLatin1String("/outside/")) &&
        OutsideRouter::drawsImage(req, req.path.mid(9))) {
        // Maps and tiles are drawn on the workers (they need no database connection).
        if (drawing_ >= drawingThreads()) {
            waitingDrawings_.emplace_back(id, std::move(req));
            return;
        }
        startDrawing(id, std::move(req));
        return;
    }
    if (req.path.startsWith(QLatin1String("/outside/")) || !req.path.startsWith(QLatin1Char('/'))) {
        finish(id, dispatch(req));
        return;
    }
    // One caller (a signed-in user, or a key's role) has at most its share of the pool at once;
    // its further requests wait here, so the others always find a connection.
    QString who = shareOf(req);
    if (running_.value(who) >= poolShare()) {
        waitingForShare_.push_back({id, std::move(req), std::move(who)});
        return;
    }
    startOnWorkers(id, std::move(req), std::move(who));
}

// Drawing an image is work for the processor alone: its threads yield to the thread that answers
// requests and to the database's workers (on Linux the nice value is a thread's own).
void LocalbaseServer::lowerThisThreadsPriority() {
#ifdef Q_OS_LINUX
    thread_local bool lowered = false;
    if (!lowered) {
        lowered = true;
        setpriority(PRIO_PROCESS, 0, 10);
    }
#endif
}

int LocalbaseServer::drawingThreads() const { return std::max(1, ctx_.config.dbPoolSize / 2); }

int LocalbaseServer::poolShare() const { return std::max(1, ctx_.config.dbPoolSize / 2); }

QString LocalbaseServer::shareOf(const HttpRequest &req) const {
    const CallerCheck check = identifyCaller(ctx_, req);
    if (!check.caller) return QStringLiteral("refused");  // answered at once by the service
    const QString user = check.caller->claims.value(QStringLiteral("sub")).toString();
    if (check.caller->role == QLatin1String("authenticated") && !user.isEmpty())
        return QStringLiteral("user:") + user;
    return QStringLiteral("role:") + check.caller->role;
}

void LocalbaseServer::shareEnded(const QString &who) {
    if (--running_[who] <= 0) running_.remove(who);
    // The oldest waiting request of that caller takes the place (the others wait for their own).
    for (auto it = waitingForShare_.begin(); it != waitingForShare_.end(); ++it) {
        if (it->who != who) continue;
        Pending next = std::move(*it);
        waitingForShare_.erase(it);
        if (connections_.contains(next.id))
            startOnWorkers(next.id, std::move(next.req), std::move(next.who));
        else
            releaseBody(next.id);
        return;
    }
}

void LocalbaseServer::startOnWorkers(quint64 id, HttpRequest req, QString who) {
    ++running_[who];
    QPointer<LocalbaseServer> self(this);
    workers_.start([this, self, id, req = std::move(req), who = std::move(who)]() {
        HttpReply reply;
        try {
            DbAccess::Lease lease(ctx_.db);
            SchemaCatalog::Pin pin(ctx_.catalog);
            reply = dispatch(req);
            // A streamed body is read on the thread that sends it.
            if (reply.stream) reply.stream->moveToThread(thread());
        } catch (const std::exception &e) {
            reply = HttpReply::json(
                503, QJsonObject{{QStringLiteral("code"), QStringLiteral("PGRST000")},
                                 {QStringLiteral("message"), QString::fromUtf8(e.what())}});
        }
        QMetaObject::invokeMethod(
            this,
            [this, id, who, reply = std::move(reply)] {
                shareEnded(who);
                finish(id, reply);
            },
            Qt::QueuedConnection);
    });
}

void LocalbaseServer::startDrawing(quint64 id, HttpRequest req) {
    ++drawing_;
    QPointer<LocalbaseServer> self(this);
    drawers_.start([this, self, id, req = std::move(req)]() {
        lowerThisThreadsPriority();
        HttpReply reply = dispatch(req);
        QMetaObject::invokeMethod(
            this,
            [this, id, reply = std::move(reply)] {
                --drawing_;
                finish(id, reply);
                while (!waitingDrawings_.empty() && drawing_ < drawingThreads()) {
                    auto [next, nextReq] = std::move(waitingDrawings_.front());
                    waitingDrawings_.pop_front();
                    if (connections_.contains(next)) startDrawing(next, std::move(nextReq));
                }
            },
            Qt::QueuedConnection);
    });
}

void LocalbaseServer::finish(quint64 id, const HttpReply &reply) {
    releaseBody(id);
    auto found = connections_.value(id);
    if (!found || !found->socket) return;  // the client went meanwhile
    // A stand-in that stalls on purpose answers nothing; the client gives up on its own.
    if (reply.status == 0) return;
    Connection &c = *found;
    writeReply(c, reply);
    if (c.state == Connection::State::Sending) return;  // goes on as the client reads
    replied(c);
}

// A reply has gone out whole: the connection ends or waits for the next request.
void LocalbaseServer::replied(Connection &c) {
    if (!c.keepAlive) {
        c.socket->disconnectFromHost();
        return;
    }
    c.state = Connection::State::Head;
    c.chunked = false;
    c.bodyBytes = 0;
    c.received = 0;
    startClock(c, int(Connection::Clock::Idle));
    if (c.socket->bytesAvailable() > 0) readFrom(c.id);
}

void LocalbaseServer::writeReply(Connection &c, const HttpReply &reply) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' +
                     reasonPhrase(reply.status) + "\r\n";
    for (const auto &[k, v] : reply.headers) {
        if (k.compare("content-length", Qt::CaseInsensitive) == 0) continue;
        out += k + ": " + v + "\r\n";
    }
    const qint64 length = reply.stream ? reply.streamLength : reply.body.size();
    out += "Content-Length: " + QByteArray::number(length) + "\r\n";
    if (!c.keepAlive) out += "Connection: close\r\n";
    out += "\r\n";
    if (!c.isHead) out += reply.body;
    c.socket->write(out);
    if (reply.stream && !c.isHead && length > 0) {
        c.stream = reply.stream;
        c.streamLeft = length;
        c.state = Connection::State::Sending;
        startClock(c, int(Connection::Clock::Idle));
        pump(c.id);
    }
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
        if (isSharePage(req)) return sharePage(ctx_, req);
    } catch (const PgError &e) {
        // A statement past the time-out, or a database error no service turned into a reply.
        return HttpReply::json(
            500, QJsonObject{{QStringLiteral("code"), e.sqlState},
                             {QStringLiteral("details"), e.detail.isEmpty() ? QJsonValue()
                                                                            : QJsonValue(e.detail)},
                             {QStringLiteral("hint"), QJsonValue::Null},
                             {QStringLiteral("message"), e.message}});
    } catch (const std::exception &e) {
        return HttpReply::json(
            500, QJsonObject{{QStringLiteral("code"), QStringLiteral("PGRST000")},
                             {QStringLiteral("message"), QString::fromUtf8(e.what())}});
    }
    return HttpReply::json(
        404, QJsonObject{{QStringLiteral("message"), QStringLiteral("no route matched")}});
}

}  // namespace localbase
