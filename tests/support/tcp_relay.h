#pragma once

// A relay in front of a local server for tests that cut connections, change data between
// requests or turn the order of two exchanges: every connection to url() is carried to the
// upstream port, and the hooks see the bytes on their way.
//
//     TcpRelay relay(LocalBackend::shared().port());
//     relay.onRequest = [&](const QByteArray &bytes) { ... };          // before forwarding
//     relay.cutReply = [&](qint64 sent, const QByteArray &next) { return sent > 5000 ? 0 : -1; };
//     relay.holdNext(TcpRelay::startsWith("PATCH /rest/v1/locations"));  // the next one waits
//     ... later requests pass ...; relay.release();
//     client pointed at relay.url() ...

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <functional>

class QTcpSocket;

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

    // Where an exchange is held back: its request before the server sees it, or the server's
    // reply (the server has answered; the client does not hear it yet).
    enum class Hold { Request, Reply };
    using Match = std::function<bool(const QByteArray &requestStart)>;
    static Match startsWith(const QByteArray &prefix);
    // Holds the next request whose first piece `match` accepts: its bytes (or its reply's) wait
    // here, the connection open, until release(). Requests on other connections pass meanwhile.
    void holdNext(Match match, Hold where = Hold::Request);
    // True once the awaited request has come and is held (for Reply: once the server's first
    // reply bytes are held).
    bool holding() const;
    // Passes on what is held and stops holding.
    void release();
    // Answers a held request with `reply` itself (a whole HTTP response) instead of passing it
    // on: the server never sees it, and the client hears `reply` and then the line closes.
    void answerHeld(const QByteArray &reply);
    // A request whose first piece this accepts never reaches the server: its connection is
    // dropped, and the client sees a network error.
    Match dropWhen;

    // The request lines ("PATCH /rest/v1/locations?id=eq.1 HTTP/1.1") whose replies have begun
    // to reach the client, in that order; a held reply counts once released.
    QList<QByteArray> answered;
    int answeredCount(const QByteArray &prefix) const;

private:
    struct Held {
        QPointer<QTcpSocket> client, server;
        QByteArray toServer, toClient;
        bool active = false;
    };
    void relay(QTcpSocket *client);
    QTcpServer server_;
    quint16 upstream_;
    Match match_;
    Hold where_ = Hold::Request;
    Held held_;
};

}  // namespace testing_support
