// The local backend server as its own process, the way the run and test scripts start it: a
// plain server with no window, which still draws the labelled pins of a static map.
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/build_paths.h"
#include "support/local_backend.h"
#include "support/task_runner.h"

namespace {

using testing_support::spinUntil;

// Starts the server program, learns its port from the file it writes, then fetches two static maps
// from it in turn. An ASSERT failure leaves the test early; the QProcess destructor then kills the
// process, and as `server` is declared after `dir`, that happens before the directory is removed.
TEST(ServerProcess, AStaticMapWithLabelledPinsIsDrawnAndTheServerKeepsServing) {
    auto &lb = testing_support::LocalBackend::shared();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString portFile = dir.filePath(QStringLiteral("port"));
    QProcess server;
    // Puts stderr into the same stream, so the readAll() in the failure messages below shows it
    // too.
    server.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // As started from a shell without a display.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    server.setProcessEnvironment(env);
    server.start(testing_support::binaryDir() + QStringLiteral("/localbase/kestrova-localbase"),
                 {QStringLiteral("--config"), dir.filePath(QStringLiteral("localbase.conf")),
                  QStringLiteral("--pghost"), qEnvironmentVariable("KESTROVA_LOCALBASE_PGHOST"),
                  QStringLiteral("--dbname"), lb.databaseName(), QStringLiteral("--port"),
                  QStringLiteral("0"), QStringLiteral("--port-file"), portFile});
    ASSERT_TRUE(server.waitForStarted(10'000)) << server.errorString().toStdString();
    // Also ends when the process has exited, so a server that fails at start does not cost the
    // full 60 seconds. A new QFile on each pass looks the size up afresh.
    ASSERT_TRUE(spinUntil([&] {
        return QFile(portFile).size() > 0 || server.state() == QProcess::NotRunning;
    }, std::chrono::seconds(60)));
    // Tells the two ways out of the wait apart.
    ASSERT_EQ(server.state(), QProcess::Running) << server.readAll().toStdString();
    QFile file(portFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString base = QStringLiteral("http://127.0.0.1:") + QString::fromLatin1(file.readAll()).trimmed();

    QNetworkAccessManager network;
    // Runs the event loop until the reply has finished. Without an HTTP answer the status
    // attribute is empty and toInt() gives 0, which fails the checks for 200.
    auto get = [&](const QString &path) {
        QNetworkReply *reply = network.get(QNetworkRequest(QUrl(base + path)));
        EXPECT_TRUE(spinUntil([&] { return reply->isFinished(); }, std::chrono::seconds(60)));
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray body = reply->readAll();
        reply->deleteLater();
        return std::make_pair(status, body);
    };
    const auto [status, body] = get(QStringLiteral(
        "/outside/mapbox/styles/v1/mapbox/streets-v12/static/"
        "pin-l-1+0E7C7B(19.05,47.5),pin-l-2+0E7C7B(19.06,47.51)/auto/600x400@2x"
        "?padding=60&access_token=pk.test"));
    EXPECT_EQ(status, 200);
    // The hex escape ends at P, so this compares the four bytes that open a PNG file.
    EXPECT_TRUE(body.startsWith("\x89PNG"));
    // Still up: a second request is answered too.
    const auto again = get(QStringLiteral("/outside/mapbox/styles/v1/mapbox/streets-v12/static/"
                                          "pin-l-3+0E7C7B(19.05,47.5)/auto/300x200"
                                          "?access_token=pk.test"));
    EXPECT_EQ(again.first, 200);
    EXPECT_EQ(server.state(), QProcess::Running) << server.readAll().toStdString();
    server.terminate();
    server.waitForFinished(10'000);
}

}  // namespace
