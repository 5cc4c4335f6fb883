// The shell's rights watch against the local backend: the owner changes a member's rights in a
// session of their own and the member's open shell shows the new tabs; sign-out stops the watch.
// A binary of its own, since it makes the program's one backend client.

#include <QToolButton>

#include <gtest/gtest.h>

#include "support/client_timeout.h"
#include "support/signin_fixture.h"
#include "platform/backend/realtime_client.h"
#include "services/offline/local_data_cache.h"
#include "services/session/membership_service.h"
#include "shell/shell.h"

using namespace signin_test;
using testing_support::runTask;
using testing_support::spin;
using testing_support::spinUntil;

TEST(RightsWatch, TheOwnersChangeReachesTheOpenShell) {
    resetSelection();
    const User owner = newUser(QStringLiteral("watch-owner"));
    const User member = newUser(QStringLiteral("watch-member"));
    const QString team = lb().createTeam(QStringLiteral("Figyelt stáb"), owner.id);
    lb().addMember(team, member.id, QStringLiteral("member"), QStringList{"pool", "docs"});

    backend::ClientOptions options;
    options.storageFolder = AppPaths::appSupportDir();
    options.useKeychain = false;
    options.autoRefresh = false;
    options.requestTimeoutMs = testing_support::kClientTimeoutMs;
    backend::BackendClient &client =
        backend::BackendClient::init(lb().url(), lb().anonKey(), options);
    runTask(client.initialize());
    runTask(client.auth().signInWithPassword(member.email, member.password));
    currentTeam().set(runTask(MembershipService(client).myTeams()).at(0));

    QWidget window;
    window.resize(1200, 760);
    auto *shell = new AppShell(
        QLocale(QLocale::English), [](const QLocale &) {}, &window);
    shell->setGeometry(window.rect());
    window.show();
    auto tabs = [&] {
        QStringList keys;
        for (auto *b : shell->findChildren<QToolButton *>())
            if (b->property("tabKey").isValid() && b->isVisible())
                keys << b->property("tabKey").toString();
        return keys;
    };
    EXPECT_TRUE(spinUntil([&] { return tabs() == QStringList{"pool", "docs", "profile"}; }));

    ASSERT_EQ(client.realtime().channels().size(), 1);
    backend::RealtimeChannel *channel = client.realtime().channels().at(0);
    EXPECT_EQ(channel->name(), QStringLiteral("jogok_") + member.id);
    ASSERT_TRUE(
        spinUntil([&] { return channel->state() == backend::RealtimeChannel::State::Joined; },
                  std::chrono::seconds(10)));

    auto ownerClient = signedIn(owner);
    runTask(MembershipService(*ownerClient).setJogok(team, member.id, QStringList{"budget"}));
    EXPECT_TRUE(spinUntil(
        [&] {
            return tabs() == QStringList{"budget", "timesheet", "profile"};
        },
        std::chrono::seconds(5)))
        << tabs().join(',').toStdString();

    // Removed from the team: no current team, only the profile tab.
    lb().sql(QStringLiteral("delete from team_members where team_id = $1::uuid and user_id = "
                            "$2::uuid"),
             {team, member.id});
    EXPECT_TRUE(
        spinUntil([&] { return !currentTeam().value().has_value(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(spinUntil([&] { return tabs() == QStringList{"profile"}; }));

    // Sign-out stops the watch and its channel.
    shell->signOut();
    EXPECT_FALSE(MembershipService::figyelesFut());
    EXPECT_TRUE(spinUntil([&] { return client.realtime().channels().isEmpty(); }));
    EXPECT_TRUE(spinUntil([&] { return !client.auth().isSignedIn(); }));
    LocalDataCache::instance().waitForIdle();
    resetSelection();
}
