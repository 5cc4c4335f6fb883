/*
 * Relays TCP connections to a local upstream port and lets a test disturb them: refuse, drop, hold
 * or shorten. Each accepted client gets its own upstream socket, and signal handlers pass the
 * pieces between the two. One exchange at a time can be held: holdNext() sets the match, the first
 * matching piece claims held_ for its connection, and release() or answerHeld() ends it. The
 * request line is kept as a property on the client socket, so that a reply can be logged in
 * answered under its request.
 */
#include "support/tcp_relay.h"

#include <QTcpSocket>
#include <memory>

namespace testing_support {

TcpRelay::TcpRelay(quint16 upstreamPort) : upstream_(upstreamPort) {
    server_.listen(QHostAddress::LocalHost);
    // One signal may stand for several waiting connections, so the queue is emptied.
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (server_.hasPendingConnections()) relay(server_.nextPendingConnection());
    });
}

QString TcpRelay::url() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort());
}

TcpRelay::Match TcpRelay::startsWith(const QByteArray &prefix) {
    return [prefix](const QByteArray &bytes) { return bytes.startsWith(prefix); };
}

int TcpRelay::answeredCount(const QByteArray &prefix) const {
    int n = 0;
    for (const QByteArray &line : answered) n += line.startsWith(prefix) ? 1 : 0;
    return n;
}

// Releases an earlier hold first, since held_ has room for one connection only.
void TcpRelay::holdNext(Match match, Hold where) {
    release();
    match_ = std::move(match);
    where_ = where;
}

// A matched connection is not enough: with Hold::Reply this stays false until the first bytes of
// the reply have arrived.
bool TcpRelay::holding() const {
    if (!held_.active) return false;
    return where_ == Hold::Request ? !held_.toServer.isEmpty() : !held_.toClient.isEmpty();
}

void TcpRelay::release() {
    match_ = nullptr;
    // held_ is emptied before anything is written, so isHeld() is false from here on and later
    // pieces pass straight through. An unused match is dropped as well.
    Held held = std::move(held_);
    held_ = Held();
    if (!held.active) return;
    if (held.server && !held.toServer.isEmpty()) {
        // While the upstream is still connecting, the bytes are left in a property that the
        // connected handler writes out.
        if (held.server->state() == QAbstractSocket::ConnectedState)
            held.server->write(held.toServer);
        else
            held.server->setProperty("pending", held.toServer);
    }
    if (held.client && !held.toClient.isEmpty()) {
        if (held.toClient.startsWith("HTTP/"))
            answered.append(held.client->property("request").toByteArray());
        held.client->write(held.toClient);
        // The disconnected handler leaves a held client open, so when the server has already gone
        // the client is closed here, after its bytes are written.
        if (!held.server || held.server->state() == QAbstractSocket::UnconnectedState)
            held.client->disconnectFromHost();
    }
}

// Answers in the upstream's place: the client gets `reply`, the upstream socket is aborted, and
// what was held is discarded. The exchange still counts as answered.
void TcpRelay::answerHeld(const QByteArray &reply) {
    match_ = nullptr;
    Held held = std::move(held_);
    held_ = Held();
    if (!held.active) return;
    if (held.client) {
        answered.append(held.client->property("request").toByteArray());
        held.client->write(reply);
    }
    if (held.server) held.server->abort();
    if (held.client) held.client->disconnectFromHost();
}

void TcpRelay::relay(QTcpSocket *client) {
    connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    if (cut) {
        client->abort();
        client->deleteLater();
        return;
    }
    // Being a child of the client socket, the upstream socket is deleted with it.
    auto *server = new QTcpSocket(client);
    // Request bytes that come in before the upstream is connected wait here.
    auto pending = std::make_shared<QByteArray>();
    auto sent = std::make_shared<qint64>(0);
    // Whether this connection's pieces go into the hold: decided on the first piece of the
    // request that matched, and ended by release().
    auto isHeld = [this, client] { return held_.active && held_.client == client; };
    server->connectToHost(QHostAddress::LocalHost, upstream_);
    connect(server, &QTcpSocket::connected, client, [server, pending] {
        server->write(*pending);
        pending->clear();
        const QByteArray released = server->property("pending").toByteArray();
        if (!released.isEmpty()) server->write(released);
    });
    connect(client, &QTcpSocket::readyRead, client, [this, client, server, pending, isHeld] {
        if (cut) {
            server->abort();
            client->abort();
            return;
        }
        const QByteArray bytes = client->readAll();
        if (onRequest) onRequest(bytes);
        // The request line of the exchange, for `answered` (a piece that starts a request starts
        // with its method).
        const qsizetype eol = bytes.indexOf("\r\n");
        // A piece starting "GET /a HTTP/1.1" stores that line; a later piece of the same body
        // normally has no such line and leaves it in place.
        if (eol > 0 && bytes.left(eol).endsWith(" HTTP/1.1"))
            client->setProperty("request", bytes.left(eol));
        // Checked before the match, so a dropped request does not use up a waiting hold. onRequest
        // has already seen it.
        if (dropWhen && dropWhen(bytes)) {
            server->abort();
            client->abort();
            return;
        }
        // The match is cleared on its first hit, so one holdNext() holds one connection.
        if (match_ && !held_.active && match_(bytes)) {
            match_ = nullptr;
            held_.active = true;
            held_.client = client;
            held_.server = server;
        }
        if (isHeld() && where_ == Hold::Request) {
            held_.toServer += bytes;
            return;
        }
        if (server->state() == QAbstractSocket::ConnectedState)
            server->write(bytes);
        else
            *pending += bytes;
    });
    connect(server, &QTcpSocket::readyRead, client, [this, client, server, sent, isHeld] {
        const QByteArray bytes = server->readAll();
        if (isHeld() && where_ == Hold::Reply) {
            held_.toClient += bytes;
            return;
        }
        // cutReply gets the count of bytes already passed on and this piece, and returns how much
        // of the piece may pass; a negative number lets it all through. With 100 sent and a
        // 50-byte piece, 20 means the client gets 120 bytes and then a close.
        const qsizetype pass = cutReply ? cutReply(*sent, bytes) : -1;
        if (pass >= 0) {
            ++cuts;
            if (pass > 0) {
                client->write(bytes.left(pass));
                // Pushes the allowed part out before the sockets are closed.
                client->flush();
            }
            server->abort();
            client->disconnectFromHost();
            return;
        }
        // Only the piece with the status line is logged, so a reply in several pieces counts once.
        if (bytes.startsWith("HTTP/")) answered.append(client->property("request").toByteArray());
        *sent += bytes.size();
        client->write(bytes);
    });
    // A held reply is passed on when released, also when the server has closed meanwhile.
    connect(server, &QTcpSocket::disconnected, client, [client, isHeld] {
        if (!isHeld()) client->disconnectFromHost();
    });
    // An upstream that is down (refused) drops the connection at once, as it would without
    // the relay.
    connect(server, &QTcpSocket::errorOccurred, client, [client, isHeld] {
        if (!isHeld()) client->abort();
    });
}

}  // namespace testing_support
