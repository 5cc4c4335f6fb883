// Failures to reach the host are NetworkError (no HTTP status), never a service error, so the
// offline handling can rely on the split.
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include "platform/backend/backend_client.h"
#include "support/task_runner.h"

using namespace backend;
using testing_support::runTask;

namespace {

ClientOptions quickOptions(int timeoutMs = 10'000) {
    ClientOptions options;
    options.useKeychain = false;
    options.requestTimeoutMs = timeoutMs;
    return options;
}

template <typename Fn>
void expectNetworkError(Fn &&call, QNetworkReply::NetworkError kind, const char *what) {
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

TEST(BackendNetworkErrors, RefusedPortIsANetworkError) {
    // A port that was free a moment ago: nothing listens there.
    QTcpServer probe;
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
    // Accepts the connection and never answers.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    QList<QTcpSocket *> held;
    QObject::connect(&silent, &QTcpServer::newConnection, [&] {
        while (silent.hasPendingConnections()) held << silent.nextPendingConnection();
    });
    BackendClient client(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()),
                         QStringLiteral("key"), quickOptions(300));
    expectNetworkError([&] { runTask(client.from("locations").select().rows()); },
                       QNetworkReply::TimeoutError, "REST read");
    expectNetworkError([&] { runTask(client.rpc("f").value()); }, QNetworkReply::TimeoutError,
                       "RPC");
    qDeleteAll(held);
}

TEST(BackendNetworkErrors, UnreachableHostNameIsANetworkError) {
    // ".invalid" never resolves (RFC 6761).
    BackendClient client(QStringLiteral("http://backend.invalid"), QStringLiteral("key"),
                         quickOptions());
    try {
        runTask(client.from("locations").select().rows());
        ADD_FAILURE() << "no error";
    } catch (const NetworkError &e) {
        EXPECT_FALSE(e.message().isEmpty());
    }
}
