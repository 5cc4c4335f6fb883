/*
 * Serves map tiles to a client under test from Qt socket signals, so the thread that owns it has
 * to run an event loop. Bytes gather per connection in buffers_ until a request head is complete.
 * Its path is then logged, and the request is either parked in held_ or answered at once with a
 * drawn PNG or an error status.
 */
#include "tile_server.h"

#include <QBuffer>
#include <QFont>
#include <QImage>
#include <QPainter>

TileServer::TileServer() {
    // Port 0 lets the system pick a free port, which urlTemplate() reads back.
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *s = server_.nextPendingConnection()) {
            connect(s, &QTcpSocket::readyRead, this, [this, s] { onReadyRead(s); });
            connect(s, &QTcpSocket::disconnected, this, [this, s] {
                // held_ is a set of sockets, so a connection that closes with several held
                // requests counts once.
                if (held_.remove(s)) ++abandoned_;
                buffers_.remove(s);
                s->deleteLater();
            });
        }
    });
}

TileServer::~TileServer() {
    server_.close();
    for (QTcpSocket *s : server_.findChildren<QTcpSocket *>()) {
        // abort() can emit disconnected at once. Cutting the link first keeps that handler from
        // running during teardown and scheduling a second deletion.
        s->disconnect(this);
        s->abort();
        delete s;
    }
}

QString TileServer::urlTemplate() const {
    return QStringLiteral("http://127.0.0.1:%1/{z}/{x}/{y}.png").arg(server_.serverPort());
}

QString TileServer::path(int z, int x, int y) {
    return QStringLiteral("/%1/%2/%3.png").arg(z).arg(x).arg(y);
}

void TileServer::onReadyRead(QTcpSocket *socket) {
    QByteArray &buf = buffers_[socket];
    buf += socket->readAll();
    // One read may bring several requests or only part of one; an unfinished head stays in the
    // buffer for the next readyRead.
    for (;;) {
        const qsizetype end = buf.indexOf("\r\n\r\n");
        if (end < 0) return;
        const QByteArray head = buf.left(end);
        buf.remove(0, end + 4);
        const QList<QByteArray> words = head.left(head.indexOf("\r\n")).split(' ');
        const QString path = words.size() >= 2 ? QString::fromLatin1(words[1]) : QString();
        // Logged before answering because answer() counts the current request too: with failFirst_
        // at 2, counts 1 and 2 fail and the third gets its tile.
        requests_.append(path);
        if (hold_) {
            held_.insert(socket);
            continue;
        }
        answer(socket, path);
    }
}

void TileServer::answer(QTcpSocket *socket, const QString &path) {
    QByteArray status = "200 OK";
    QByteArray body;
    if (count(path) <= failFirst_) {
        status = "503 Service Unavailable";
        body = "busy";
    } else {
        body = tilePng(path);
        if (body.isEmpty()) {
            status = "404 Not Found";
            body = "no such tile";
        }
    }
    QByteArray out = "HTTP/1.1 " + status + "\r\nContent-Type: image/png\r\nContent-Length: " +
                     QByteArray::number(body.size()) + "\r\nConnection: keep-alive\r\n\r\n" + body;
    socket->write(out);
    ++responses_;
}

QByteArray TileServer::tilePng(const QString &path) const {
    // "/3/1/2.png" loses its slash and its last four characters, leaving "3/1/2".
    const QStringList parts = path.mid(1).chopped(4).split(QLatin1Char('/'));
    if (parts.size() != 3 || !path.endsWith(QLatin1String(".png"))) return {};
    const int z = parts[0].toInt(), x = parts[1].toInt(), y = parts[2].toInt();
    QImage img(512, 512, QImage::Format_RGB32);
    if (solid_.isValid()) {
        img.fill(solid_);
    } else {
        img.fill(((x + y) % 2) ? QColor(0xDCE8D8) : QColor(0xF2EEE4));
        QPainter p(&img);
        p.setPen(QPen(QColor(0x8899AA), 2));
        for (int i = 0; i <= 512; i += 128) {
            p.drawLine(i, 0, i, 512);
            p.drawLine(0, i, 512, i);
        }
        p.setPen(QPen(QColor(0x334455), 6));
        p.drawRect(0, 0, 512, 512);
        QFont f;
        f.setPixelSize(44);
        p.setFont(f);
        p.drawText(QRect(0, 0, 512, 512), Qt::AlignCenter,
                   QStringLiteral("%1/%2/%3").arg(z).arg(x).arg(y));
    }
    QByteArray png;
    QBuffer b(&png);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "PNG");
    return png;
}
