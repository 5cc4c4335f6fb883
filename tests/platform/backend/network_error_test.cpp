// Failures to reach the host are NetworkError (no HTTP status), never a service error, so the
// offline handling can rely on the split.
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include "backend_fixture.h"
#include "platform/backend/backend_client.h"
#include "support/task_runner.h"

using namespace backend;
using testing_support::runTask;

namespace {

// The default of ten seconds leaves room for failures that come by themselves; a test that waits
// for the timeout passes a short value.
ClientOptions quickOptions(int timeoutMs = 10'000) {
    ClientOptions options;
    options.useKeychain = false;
    options.requestTimeoutMs = timeoutMs;
    return options;
}

// Runs the call and requires a NetworkError of exactly this kind with a message. A call that
// returns normally and one that fails with another backend error are reported separately.
template <typename Fn>
void expectNetworkError(Fn &&call, QNetworkReply::NetworkError kind, const char *what) {
    // Handlers are tried in order, so NetworkError has to be named before the broader
    // BackendError. The other way round, the broader one could take it and report a false failure.
    try {
        call();
        ADD_FAILURE() << what << ": no error";
    } catch (const NetworkError &e) {
        EXPECT_EQ(e.kind(), kind) << what << ": " << e.message().toStdString();
        EXPECT_FALSE(e.message().isEmpty()) << what;
    } catch (const BackendError &e) {
        ADD_FAILURE() << what << ": not a network error: " << e.message().toStdString();
    }
}

}  // namespace

// Covers a table read and a sign-in, because both have to report an unreachable host in the same
// way.
TEST(BackendNetworkErrors, RefusedPortIsANetworkError) {
    // A port that was free a moment ago: nothing listens there.
    QTcpServer probe;
    // Listening without a port number lets the system choose a free one, which is read before the
    // probe closes.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    BackendClient client(QStringLiteral("http://127.0.0.1:%1").arg(port), QStringLiteral("key"),
                         quickOptions());
    expectNetworkError([&] { runTask(client.from("locations").select().rows()); },
                       QNetworkReply::ConnectionRefusedError, "REST read");
    expectNetworkError([&] { runTask(client.auth().signInWithPassword("a@example.org", "x")); },
                       QNetworkReply::ConnectionRefusedError, "password sign-in");
}

TEST(BackendNetworkErrors, SilentServerTimesOut) {
    backend_test::SilentHost silent;
    // The host accepts the connection, so nothing is refused and only the client's own limit of
    // 300 ms can end the wait.
    BackendClient client(silent.url(), QStringLiteral("key"), quickOptions(300));
    expectNetworkError([&] { runTask(client.from("locations").select().rows()); },
                       QNetworkReply::TimeoutError, "REST read");
    expectNetworkError([&] { runTask(client.rpc("f").value()); }, QNetworkReply::TimeoutError,
                       "RPC");
    // Drops the held sockets once both calls have timed out.
    silent.close();
}

TEST(BackendNetworkErrors, UnreachableHostNameIsANetworkError) {
    // ".invalid" never resolves (RFC 6761).
    BackendClient client(QStringLiteral("http://backend.invalid"), QStringLiteral("key"),
                         quickOptions());
    // Only the type and a non-empty message are required here; the exact kind of error is left
    // open, unlike in the tests that go through expectNetworkError.
    try {
        runTask(client.from("locations").select().rows());
        ADD_FAILURE() << "no error";
    } catch (const NetworkError &e) {
        EXPECT_FALSE(e.message().isEmpty());
    }
}

TEST(BackendNetworkErrors, ReplyCutAfterTheHeadersIsANetworkError) {
    // Answers 200 with the headers and part of the body, then hangs up.
    struct Case {
        // In the first case 19 bytes of the announced 4000 arrive. In the second the zero-length
        // chunk that ends a chunked body never comes. In both the status line says 200, so only
        // the body can reveal the failure.
        const char *name;
        QByteArray reply;
    } cases[] = {
        {"body shorter than its Content-Length",
         "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 4000\r\n\r\n"
         "[{\"id\":1},{\"id\":2},"},
        {"chunked body without its last chunk",
         "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
         "14\r\n[{\"id\":1},{\"id\":2},\r\n"},
    };
    for (const Case &c : cases) {
        // Each case gets its own listener and port, so no connection from the previous case is
        // reused.
        QTcpServer cutting;
        ASSERT_TRUE(cutting.listen(QHostAddress::LocalHost));
        QObject::connect(&cutting, &QTcpServer::newConnection, [&] {
            while (cutting.hasPendingConnections()) {
                QTcpSocket *s = cutting.nextPendingConnection();
                // The reply is copied into the handler. The socket is also the context object, so
                // the handler is disconnected when the socket is destroyed.
                QObject::connect(s, &QTcpSocket::readyRead, s, [s, reply = c.reply] {
                    // The request is read before hanging up, since closing a socket with unread
                    // input can reset the connection and lose the reply. disconnectFromHost()
                    // still sends what waits to be written.
                    s->readAll();
                    s->write(reply);
                    s->flush();
                    s->disconnectFromHost();
                });
            }
        });
        BackendClient client(QStringLiteral("http://127.0.0.1:%1").arg(cutting.serverPort()),
                             QStringLiteral("key"), quickOptions());
        // Returning normally is the worst outcome here: the caller would take a shortened list for
        // the whole one.
        try {
            runTask(client.from("locations").select().rows());
            ADD_FAILURE() << c.name << ": part of the list passed for a reply";
        } catch (const NetworkError &e) {
            EXPECT_FALSE(e.message().isEmpty()) << c.name;
        } catch (const BackendError &e) {
            ADD_FAILURE() << c.name << ": not a network error: " << e.message().toStdString();
        }
    }
}
