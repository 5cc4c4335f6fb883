#include "support/tcp_relay.h"

#include <QTcpSocket>
#include <memory>

namespace testing_support {

TcpRelay::TcpRelay(quint16 upstreamPort) : upstream_(upstreamPort) {
    server_.listen(QHostAddress::LocalHost);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (server_.hasPendingConnections()) relay(server_.nextPendingConnection());
    });
}

QString TcpRelay::url() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort());
}

void TcpRelay::relay(QTcpSocket *client) {
    connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    if (cut) {
        client->abort();
        client->deleteLater();
        return;
    }
    auto *server = new QTcpSocket(client);
    auto pending = std::make_shared<QByteArray>();
    auto sent = std::make_shared<qint64>(0);
    server->connectToHost(QHostAddress::LocalHost, upstream_);
    connect(server, &QTcpSocket::connected, client, [server, pending] {
        server->write(*pending);
        pending->clear();
    });
    connect(client, &QTcpSocket::readyRead, client, [this, client, server, pending] {
        if (cut) {
            server->abort();
            client->abort();
            return;
        }
        const QByteArray bytes = client->readAll();
        if (onRequest) onRequest(bytes);
        if (server->state() == QAbstractSocket::ConnectedState)
            server->write(bytes);
        else
            *pending += bytes;
    });
    connect(server, &QTcpSocket::readyRead, client, [this, client, server, sent] {
        const QByteArray bytes = server->readAll();
        const qsizetype pass = cutReply ? cutReply(*sent, bytes) : -1;
        if (pass >= 0) {
            ++cuts;
            if (pass > 0) {
                client->write(bytes.left(pass));
                client->flush();
            }
            server->abort();
            client->disconnectFromHost();
            return;
        }
        *sent += bytes.size();
        client->write(bytes);
    });
    connect(server, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
    // An upstream that is down (refused) drops the connection at once, as it would without
    // the relay.
    connect(server, &QTcpSocket::errorOccurred, client, [client] { client->abort(); });
}

}  // namespace testing_support
