#pragma once

// Shared set-up of the client tests that run against the local stand-in.
#include <QCoroNetworkReply>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPair>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "platform/backend/backend_client.h"
#include "support/local_backend.h"
#include "support/task_runner.h"

namespace backend_test {

using backend::AuthEvent;
using backend::BackendClient;
using backend::ClientOptions;
using backend::Session;
using testing_support::LocalBackend;
using testing_support::runTask;

// A user with a password and a team of their own.
struct TestUser {
    QString email;
    QString password;
    QString id;
    QString team;
};

inline TestUser makeUser(const QString &prefix) {
    auto &lb = LocalBackend::shared();
    TestUser u;
    u.email = lb.uniqueEmail(prefix);
    u.password = QStringLiteral("Jelsz0 'with' spaces ");
    u.id = lb.createUser(u.email, u.password);
    u.team = lb.createTeam(QStringLiteral("Team of ") + u.email, u.id);
    return u;
}

// Options of a client keeping its session in this test's own application-support folder.
inline ClientOptions clientOptions(bool useKeychain = false) {
    ClientOptions options;
    options.storageFolder = AppPaths::appSupportDir();
    options.useKeychain = useKeychain;
    options.autoRefresh = false;
    options.requestTimeoutMs = 15'000;
    // The tests that refresh at start expect the refreshed session once initialize() is done,
    // also on a busy machine.
    options.startRefreshWaitMs = 15'000;
    return options;
}

// A host that accepts connections and never answers, as one behind a dead network path does.
struct SilentHost {
    QTcpServer server;
    // The connections it holds open, newest last.
    QList<QTcpSocket *> held;

    SilentHost() {
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost));
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (server.hasPendingConnections()) held << server.nextPendingConnection();
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()); }
    // Goes away: what it held is dropped.
    void close() {
        server.close();
        qDeleteAll(held);
        held.clear();
    }
};

inline std::unique_ptr<BackendClient> makeClient(const ClientOptions &options = clientOptions()) {
    auto &lb = LocalBackend::shared();
    return std::make_unique<BackendClient>(lb.url(), lb.anonKey(), options);
}

// A plain GET without the client (no apikey, no token), as a browser opens a link.
inline QCoro::Task<QPair<int, QByteArray>> plainGet(QUrl url) {
    QNetworkAccessManager nam;
    QNetworkReply *reply = nam.get(QNetworkRequest(url));
    co_await qCoro(reply).waitForFinished();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->readAll();
    reply->deleteLater();
    co_return qMakePair(status, body);
}

// Records the authentication events a client sends.
struct EventLog {
    QList<QPair<AuthEvent, Session>> events;
    QObject context;

    explicit EventLog(BackendClient &client) {
        client.auth().onAuthStateChange(&context, [this](AuthEvent e, const Session &s) {
            events.append({e, s});
        });
    }
    QList<AuthEvent> kinds() const {
        QList<AuthEvent> out;
        for (const auto &e : events) out << e.first;
        return out;
    }
};

}  // namespace backend_test
