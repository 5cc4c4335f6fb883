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
                if (!seen.contains("\r\n\r\n")) return;
                paths_ << QString::fromLatin1(seen.left(seen.indexOf("\r\n")).split(' ').value(1));
                pending_.remove(socket);
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\nContent-Length: " +
                              QByteArray::number(png_.size()) + "\r\n\r\n" + png_);
                socket->disconnectFromHost();
            });
            connect(socket, &QObject::destroyed, this, [this, socket] { pending_.remove(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

QString CountingHttpServer::url() const { return QStringLiteral("http://") + host(); }

QString CountingHttpServer::host() const { return QStringLiteral("127.0.0.1:%1").arg(server_.serverPort()); }

}  // namespace testing_support
