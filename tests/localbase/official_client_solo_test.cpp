// The hosted backend's official JavaScript client against the stand-in, where the program's own
// client works too: a second tool of a team talks to the backend through it. A Node.js script
// (official_client_check.mjs) runs the client's session, table, procedure, storage and realtime
// calls, each checked; this test prepares a user, their team and another team, runs the script
// and passes its report on. The client is installed by the project's
// set-up into the build folder; without it (the package registry could not be reached) the test
// is skipped with a message saying so.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include "support/build_paths.h"
#include "support/local_backend.h"
#include "support/task_runner.h"

using testing_support::LocalBackend;
using testing_support::spinUntil;

TEST(LocalbaseOfficialClient, SignsInReadsWritesUploadsAndListens) {
    const QString clientDir = qEnvironmentVariable(
        "KESTROVA_BACKEND_CLIENT_DIR",
        testing_support::binaryDir() + QStringLiteral("/tools/backend-client"));
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty() ||
        !QFileInfo::exists(clientDir + "/node_modules/@supabase/supabase-js/package.json"))
        GTEST_SKIP() << "the official backend client is not installed in "
                     << clientDir.toStdString()
                     << " (scripts/setup installs it; the npm registry was not reachable)";

    auto &lb = LocalBackend::shared();
    const QString email = lb.uniqueEmail(QStringLiteral("js"));
    const QString password = QStringLiteral("pw-js-123456");
    const QString user = lb.createUser(email, password);
    const QString team = lb.createTeam(QStringLiteral("JS stáb"), user);
    lb.sql("insert into public.locations (team_id, nev) values ($1::uuid, 'Előre tett ház')", {team});
    // Members added while the script listens: one to its team, one to another team.
    const QString joiner = lb.createUser(lb.uniqueEmail(QStringLiteral("js-joiner")), password);
    const QString other = lb.createUser(lb.uniqueEmail(QStringLiteral("js-other")), password);
    const QString otherTeam = lb.createTeam(QStringLiteral("Másik stáb"), other);
    const QString otherJoiner =
        lb.createUser(lb.uniqueEmail(QStringLiteral("js-other-joiner")), password);
    lb.sql("insert into public.locations (team_id, nev) values ($1::uuid, 'Másik stáb háza')",
           {otherTeam});

    QProcess script;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KV_CLIENT_DIR"), clientDir);
    env.insert(QStringLiteral("KV_URL"), lb.url());
    env.insert(QStringLiteral("KV_ANON_KEY"), lb.anonKey());
    env.insert(QStringLiteral("KV_EMAIL"), email);
    env.insert(QStringLiteral("KV_PASSWORD"), password);
    env.insert(QStringLiteral("KV_USER_ID"), user);
    env.insert(QStringLiteral("KV_TEAM"), team);
    env.insert(QStringLiteral("KV_SEEDED_NAME"), QStringLiteral("Előre tett ház"));
    env.insert(QStringLiteral("KV_FOREIGN_TEAM"), otherTeam);
    env.insert(QStringLiteral("KV_FOREIGN_NAME"), QStringLiteral("Másik stáb háza"));
    script.setProcessEnvironment(env);
    script.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray output;
    QObject::connect(&script, &QProcess::readyRead, [&] { output += script.readAll(); });
    script.start(node, {testing_support::sourceDir() +
                        QStringLiteral("/tests/localbase/official_client_check.mjs")});
    ASSERT_TRUE(script.waitForStarted()) << script.errorString().toStdString();
    bool added = false;
    const bool ended = spinUntil(
        [&] {
            if (!added && output.contains("subscription without a filter joins")) {
                lb.addMember(otherTeam, otherJoiner);
                lb.addMember(team, joiner);
                added = true;
            }
            return script.state() == QProcess::NotRunning;
        },
        std::chrono::minutes(3));
    if (!ended) {
        script.kill();
        script.waitForFinished();
    }
    output += script.readAll();
    ASSERT_TRUE(ended) << "the script did not end:\n" << output.constData();
    EXPECT_EQ(script.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(script.exitCode(), 0) << output.constData();
    EXPECT_TRUE(output.contains("ok   the team's change arrives")) << output.constData();
}
