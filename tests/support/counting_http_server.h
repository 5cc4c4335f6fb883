#pragma once

// A loopback HTTP server that answers every request with a small PNG and counts what it was
// asked, to show that a view fetched nothing (or something):
//
//     CountingHttpServer server;
//     ... html referring to server.url() + "/a.png" ...
//     EXPECT_EQ(server.hits(), 0);
//
// A path can be given another answer: a body of its own (with or without its length), a
// redirect, or none at all (the request is held open).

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
    const QByteArray &png() const { return png_; }

    // `path` answers `status` with `body`; without `declareLength` the body ends when the
    // connection closes, with no Content-Length.
    void answer(const QString &path, QByteArray body, int status = 200, bool declareLength = true);
    void redirect(const QString &path, const QByteArray &location);
    // `path` is never answered.
    void hold(const QString &path);

private:
    struct Answer {
        QByteArray head;  // status line and headers, up to the blank line
        QByteArray body;
        bool held = false;
    };
    QTcpServer server_;
    QStringList paths_;
    QHash<QTcpSocket *, QByteArray> pending_;
    QHash<QString, Answer> answers_;
    QByteArray png_;
};

}  // namespace testing_support
