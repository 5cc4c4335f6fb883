// The real program, started as its own process against the local backend: a user signed in
// earlier (the session kept in the home folder, as a previous run leaves it) gets through the
// gates to the shell, and the program leaves cleanly when asked to quit.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "platform/backend/backend_client.h"
#include "support/build_paths.h"
#include "support/local_backend.h"
#include "support/task_runner.h"

namespace {

using namespace std::chrono_literals;

struct Program {
    QProcess process;
    QByteArray output;

    // Starts the program with this test's home folder, on the offscreen platform, with no
    // desktop credential store (the kept session is read from the home folder's file).
    void start(const testing_support::LocalBackend &lb) {
        process.setProcessEnvironment(lb.programEnvironment());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(testing_support::binaryDir() + QStringLiteral("/app/kestrova"), {});
        ASSERT_TRUE(process.waitForStarted(10'000)) << process.errorString().toStdString();
    }

    // Reads the program's log until `line` shows up, the program ends or the time is up.
    bool waitForLine(const QByteArray &line, std::chrono::milliseconds limit) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < limit.count()) {
            process.waitForReadyRead(100);
            output += process.readAll();
            if (output.contains(line)) return true;
            if (process.state() == QProcess::NotRunning) return false;
        }
        return false;
    }

    ~Program() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5'000);
        }
    }
};

TEST(Executable, SignedInUserReachesTheShellAndTheProgramQuitsCleanly) {
    auto &lb = testing_support::LocalBackend::shared();
    const QString email = lb.uniqueEmail(QStringLiteral("e2e"));
    const QString user = lb.createUser(email, QStringLiteral("e2e-password"));
    const QString team = lb.createTeam(QStringLiteral("Második egység"), user);
    lb.createProject(team, QStringLiteral("Téli mese"));

    {
        // Sign in the way the login screen does; the session is kept where the program reads it.
        backend::ClientOptions options;
        options.storageFolder = AppPaths::appSupportDir();
        options.useKeychain = false;
        options.autoRefresh = false;
        backend::BackendClient client(lb.url(), lb.anonKey(), options);
        testing_support::runTask(client.initialize());
        testing_support::runTask(
            client.auth().signInWithPassword(email, QStringLiteral("e2e-password")));
    }

    Program program;
    program.start(lb);
    ASSERT_TRUE(program.waitForLine("shell on screen", 60s)) << program.output.toStdString();

    // Quitting (as the window manager does) ends the process with no error and no crash.
    program.process.terminate();
    ASSERT_TRUE(program.process.waitForFinished(15'000)) << program.output.toStdString();
    program.output += program.process.readAll();
    EXPECT_EQ(program.process.exitStatus(), QProcess::NormalExit) << program.output.toStdString();
    EXPECT_EQ(program.process.exitCode(), 0) << program.output.toStdString();
}

}  // namespace
