/*
 * Listens on a free loopback port and gathers each socket's bytes until the request's headers are
 * complete. It then logs the path and looks it up among the answers set by the test, falling back
 * to the PNG drawn in the constructor. An answered socket is closed, so one connection carries one
 * request. Everything runs from the event loop, which must spin for an answer to go out.
 */
#include "support/counting_http_server.h"

#include <QBuffer>
#include <QImage>
#include <QTcpSocket>

namespace testing_support {

CountingHttpServer::CountingHttpServer() {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    QBuffer buffer(&png_);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = server_.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                QByteArray &seen = pending_[socket];
                seen += socket->readAll();
                // A request may arrive in several pieces; nothing is counted before the blank line
                // that ends its headers.
                if (!seen.contains("\r\n\r\n")) return;
                const QString path = QString::fromLatin1(seen.left(seen.indexOf("\r\n")).split(' ').value(1));
                paths_ << path;
                pending_.remove(socket);
                const auto special = answers_.constFind(path);
                // The path is logged by now, so a held request still counts as a hit.
                if (special != answers_.constEnd() && special->held) return;
                // The head's last header already ends in a line break; this second one makes the
                // blank line before the body.
                if (special != answers_.constEnd()) socket->write(special->head + "\r\n" + special->body);
                else
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\nContent-Length: " +
                                  QByteArray::number(png_.size()) + "\r\n\r\n" + png_);
                socket->disconnectFromHost();
            });
            // Entries are keyed by address, so one left behind could pass its bytes to a later
            // socket allocated at the same place.
            connect(socket, &QObject::destroyed, this, [this, socket] { pending_.remove(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

void CountingHttpServer::answer(const QString &path, QByteArray body, int status, bool declareLength) {
    Answer a;
    a.head = "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: image/png\r\nConnection: close\r\n";
    if (declareLength) a.head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    a.body = std::move(body);
    answers_.insert(path, a);
}

void CountingHttpServer::redirect(const QString &path, const QByteArray &location) {
    Answer a;
    a.head = "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nConnection: close\r\nContent-Length: 0\r\n";
    answers_.insert(path, a);
}

void CountingHttpServer::hold(const QString &path) {
    Answer a;
    a.held = true;
    answers_.insert(path, a);
}

QString CountingHttpServer::url() const { return QStringLiteral("http://") + host(); }

QString CountingHttpServer::host() const { return QStringLiteral("127.0.0.1:%1").arg(server_.serverPort()); }

}  // namespace testing_support
