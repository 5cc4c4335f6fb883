#pragma once

// A loopback HTTP server that answers every request with a small PNG and counts what it was
// asked, to show that a view fetched nothing (or something):
//
//     CountingHttpServer server;
//     ... html referring to server.url() + "/a.png" ...
//     EXPECT_EQ(server.hits(), 0);

#include <QByteArray>
#include <QHash>
#include <QStringList>
#include <QTcpServer>

class QTcpSocket;

namespace testing_support {

class CountingHttpServer : public QObject {
public:
    CountingHttpServer();
    QString url() const;  // "http://127.0.0.1:<port>"
    QString host() const;  // "127.0.0.1:<port>"
    int hits() const { return int(paths_.size()); }
    const QStringList &paths() const { return paths_; }

private:
    QTcpServer server_;
    QStringList paths_;
    QHash<QTcpSocket *, QByteArray> pending_;
    QByteArray png_;
};

}  // namespace testing_support
