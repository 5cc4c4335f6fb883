#pragma once

// A relay in front of a local server for tests that cut connections or change data between
// requests: every connection to url() is carried to the upstream port, and the hooks see the
// bytes on their way.
//
//     TcpRelay relay(LocalBackend::shared().port());
//     relay.onRequest = [&](const QByteArray &bytes) { ... };          // before forwarding
//     relay.cutReply = [&](qint64 sent, const QByteArray &next) { return sent > 5000 ? 0 : -1; };
//     client pointed at relay.url() ...

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <functional>

namespace testing_support {

class TcpRelay : public QObject {
public:
    explicit TcpRelay(quint16 upstreamPort);
    QString url() const;  // "http://127.0.0.1:<port>"

    // Sees each piece of a request before it is forwarded.
    std::function<void(const QByteArray &bytes)> onRequest;
    // Asked before each piece of a reply is passed on, with the bytes passed on so far on this
    // connection: -1 passes it all; n >= 0 passes its first n bytes and then drops the
    // connection (both sides).
    std::function<qsizetype(qint64 sentSoFar, const QByteArray &next)> cutReply;
    int cuts = 0;
    // While set, the line is cut: every connection, new or kept open, is dropped before any
    // request bytes reach the server, as when the network is gone.
    bool cut = false;

private:
    void relay(class QTcpSocket *client);
    QTcpServer server_;
    quint16 upstream_;
};

}  // namespace testing_support
