// Sign-in, the kept session, refresh, sign-out and the PKCE browser flow, against the local
// stand-in over real HTTP.
#include <QDateTime>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QUrlQuery>
#include <memory>

#include "backend_fixture.h"
#include "platform/backend/secure_store.h"

using namespace backend_test;
using backend::AuthError;
using backend::Bearer;
using backend::HttpRequest;

namespace {

// Reads the teams the signed-in user sees: proof that the session works for REST.
QStringList visibleTeams(BackendClient &client) {
    QStringList ids;
    for (const QJsonValue &row : runTask(client.from("teams").select("id, nev").rows()))
        ids << row[QStringLiteral("id")].toString();
    return ids;
}

// Replaces the kept session of `client`'s storage with `session` (file store only).
void overwriteKeptSession(BackendClient &client, const Session &session) {
    backend::SecureStore store(QStringLiteral("unused"), AppPaths::appSupportDir(), false);
    runTask(store.write(client.auth().storageKey(),
                        QJsonDocument(session.toJson()).toJson(QJsonDocument::Compact)));
}

// Opens the authorize address as a browser would and returns where it redirects.
QUrl followAuthorize(const QUrl &authorize) {
    QNetworkAccessManager nam;
    QNetworkRequest req(authorize);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                     QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = nam.get(req);
    EXPECT_TRUE(testing_support::spinUntil([&] { return reply->isFinished(); }));
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    EXPECT_EQ(status / 100, 3) << reply->readAll().toStdString();
    const QUrl location = QUrl::fromEncoded(reply->rawHeader("Location"));
    reply->deleteLater();
    return location;
}

qint64 now() {
    return QDateTime::currentSecsSinceEpoch();
}

}  // namespace

TEST(BackendAuth, WrongPasswordGivesTheServiceMessage) {
    const TestUser u = makeUser(QStringLiteral("wrongpw"));
    auto client = makeClient();
    runTask(client->initialize());
    EventLog log(*client);
    for (const auto &[email, password] :
         {qMakePair(u.email, QStringLiteral("not it")),
          qMakePair(QStringLiteral("nobody@example.org"), u.password),
          qMakePair(u.email, u.password.trimmed())}) {
        try {
            runTask(client->auth().signInWithPassword(email, password));
            ADD_FAILURE() << "signed in with " << email.toStdString() << " / "
                          << password.toStdString();
        } catch (const AuthError &e) {
            EXPECT_EQ(e.status(), 400);
            EXPECT_EQ(e.code(), QStringLiteral("invalid_credentials"));
            EXPECT_EQ(e.message(), QStringLiteral("Invalid login credentials"));
        }
    }
    EXPECT_FALSE(client->auth().isSignedIn());
    testing_support::spin(std::chrono::milliseconds(20));
    EXPECT_EQ(log.kinds(), QList<AuthEvent>{AuthEvent::InitialSession});
}

TEST(BackendAuth, SessionSurvivesARestartOfTheClient) {
    const TestUser u = makeUser(QStringLiteral("restart"));
    // The real store: the credential store where one answers, else the owner-only file.
    const ClientOptions options = clientOptions(/*useKeychain=*/true);
    {
        auto client = makeClient(options);
        EventLog log(*client);
        runTask(client->initialize());
        const Session s = runTask(client->auth().signInWithPassword(u.email, u.password));
        EXPECT_EQ(s.user.id, u.id);
        EXPECT_EQ(s.user.email, u.email);
        EXPECT_GT(s.secondsLeft(now()), 3000);
        EXPECT_TRUE(visibleTeams(*client).contains(u.team));
        testing_support::spin(std::chrono::milliseconds(20));
        ASSERT_EQ(log.kinds(), (QList<AuthEvent>{AuthEvent::InitialSession, AuthEvent::SignedIn}));
        EXPECT_FALSE(log.events[0].second.isValid());
    }
    auto restarted = makeClient(options);
    EventLog log(*restarted);  // listening before initialize(): told once it has finished
    runTask(restarted->initialize());
    testing_support::spin(std::chrono::milliseconds(20));
    ASSERT_EQ(log.kinds(), QList<AuthEvent>{AuthEvent::InitialSession});
    EXPECT_EQ(log.events[0].second.user.id, u.id);
    EXPECT_EQ(restarted->auth().currentUser().email, u.email);
    EXPECT_TRUE(visibleTeams(*restarted).contains(u.team));
    runTask(restarted->auth().signOut());  // leaves no entry behind in a real credential store
}

TEST(BackendAuth, ExpiredAccessTokenIsRefreshed) {
    auto &lb = LocalBackend::shared();
    const TestUser u = makeUser(QStringLiteral("expired"));
    Session kept;
    {
        auto client = makeClient();
        runTask(client->initialize());
        kept = runTask(client->auth().signInWithPassword(u.email, u.password));
    }
    const QString expiredToken = lb.accessToken(u.id, -120);

    // Kept with an expiry in the past: refreshed at start, before anyone uses it.
    {
        Session stale = kept;
        stale.accessToken = expiredToken;
        stale.expiresAt = now() - 60;
        auto client = makeClient();
        overwriteKeptSession(*client, stale);
        EventLog log(*client);
        runTask(client->initialize());
        EXPECT_NE(client->auth().currentSession().accessToken, expiredToken);
        EXPECT_NE(client->auth().currentSession().refreshToken, kept.refreshToken) << "not rotated";
        EXPECT_GT(client->auth().currentSession().secondsLeft(now()), 3000);
        EXPECT_TRUE(log.kinds().contains(AuthEvent::TokenRefreshed));
        kept = client->auth().currentSession();
    }
    // Kept with an expiry that claims the future although the server sees the token expired:
    // the REST call gets 401 (PGRST303), refreshes and is sent again.
    {
        Session lying = kept;
        lying.accessToken = expiredToken;
        lying.expiresAt = now() + 3000;
        auto client = makeClient();
        overwriteKeptSession(*client, lying);
        runTask(client->initialize());
        EventLog log(*client);
        EXPECT_EQ(client->auth().currentSession().accessToken, expiredToken);
        EXPECT_TRUE(visibleTeams(*client).contains(u.team));
        EXPECT_NE(client->auth().currentSession().accessToken, expiredToken);
        EXPECT_TRUE(log.kinds().contains(AuthEvent::TokenRefreshed));
        kept = client->auth().currentSession();
    }
    // The automatic refresh: a token within the margin is refreshed by the next tick.
    {
        ClientOptions options = clientOptions();
        options.refreshMarginSecs = 7200;  // every token is "about to expire"
        auto client = makeClient(options);
        runTask(client->initialize());  // refreshes at once: within the margin
        const QString afterStart = client->auth().currentSession().refreshToken;
        EXPECT_NE(afterStart, kept.refreshToken);
        runTask(client->auth().autoRefreshTick());
        EXPECT_NE(client->auth().currentSession().refreshToken, afterStart);
        EXPECT_TRUE(client->auth().isSignedIn());
    }
}

TEST(BackendAuth, AHostThatNeverAnswersDoesNotHoldUpTheStart) {
    SilentHost silent;
    ClientOptions options = clientOptions();
    options.requestTimeoutMs = 600'000;  // far beyond the test's own time limit
    options.startRefreshWaitMs = 200;
    BackendClient client(silent.url(), QStringLiteral("key"), options);
    Session expired;
    expired.accessToken = QStringLiteral("expired-access-token");
    expired.refreshToken = QStringLiteral("kept-refresh-token");
    expired.expiresAt = now() - 60;
    expired.user.id = QStringLiteral("00000000-0000-0000-0000-000000000001");
    overwriteKeptSession(client, expired);
    EventLog log(client);
    QSignalSpy refreshEnded(&client.auth(), &backend::AuthClient::refreshDone);

    runTask(client.initialize(), std::chrono::seconds(30));
    // Started with the kept session while its refresh is still on the wire.
    EXPECT_TRUE(client.auth().isSignedIn());
    EXPECT_EQ(log.kinds(), QList<AuthEvent>{AuthEvent::InitialSession});
    EXPECT_EQ(refreshEnded.count(), 0);
    ASSERT_TRUE(testing_support::spinUntil([&] { return !silent.held.isEmpty(); }));

    // The host goes away: the refresh fails as offline and the session stays for the next try.
    silent.close();
    ASSERT_TRUE(testing_support::spinUntil([&] { return refreshEnded.count() == 1; }));
    EXPECT_TRUE(client.auth().isSignedIn());
    EXPECT_EQ(client.auth().currentSession().refreshToken, QStringLiteral("kept-refresh-token"));
}

// Runs `task` to its end and tells how it ended.
template <typename T>
QCoro::Task<> recordEnd(QCoro::Task<T> task, std::shared_ptr<QString> outcome) {
    try {
        co_await std::move(task);
        *outcome = QStringLiteral("ended");
    } catch (const backend::NoClientError &) {
        *outcome = QStringLiteral("no client");
    } catch (const std::exception &e) {
        *outcome = QString::fromUtf8(e.what());
    }
}

// A client closed while its start waits for the kept session's refresh, or while a request
// waits for a refresh already on the wire, ends those waits with "no client" and touches nothing
// of itself afterwards (the refresh itself never answers: its host is silent).
TEST(BackendAuth, AClientClosedWhileItWaitsForARefreshEndsTheWait) {
    SilentHost silent;
    Session expired;
    expired.accessToken = QStringLiteral("expired-access-token");
    expired.refreshToken = QStringLiteral("kept-refresh-token");
    expired.expiresAt = now() - 60;
    expired.user.id = QStringLiteral("00000000-0000-0000-0000-000000000001");
    const auto startedClient = [&](int startWaitMs) {
        ClientOptions options = clientOptions();
        options.requestTimeoutMs = 600'000;
        options.startRefreshWaitMs = startWaitMs;
        auto client = std::make_unique<BackendClient>(silent.url(), QStringLiteral("key"), options);
        overwriteKeptSession(*client, expired);
        return client;
    };
    const struct {
        const char *name;
        int startWaitMs;
    } cases[] = {{"the start", 600'000}, {"a request's refresh", 200}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        silent.held.clear();
        std::unique_ptr<BackendClient> client = startedClient(c.startWaitMs);
        auto outcome = std::make_shared<QString>();
        QCoro::Task<> waiting;
        if (c.startWaitMs > 1000) {
            waiting = recordEnd(client->initialize(), outcome);
        } else {
            runTask(client->initialize(), std::chrono::seconds(30));
            waiting = recordEnd(client->auth().refreshSession(), outcome);
        }
        ASSERT_TRUE(testing_support::spinUntil([&] { return !silent.held.isEmpty(); }));
        ASSERT_TRUE(outcome->isEmpty()) << outcome->toStdString();
        client.reset();
        ASSERT_TRUE(testing_support::spinUntil([&] { return !outcome->isEmpty(); }));
        EXPECT_EQ(outcome->toStdString(), "no client");
    }
}

// The refresh's reply is lost after the server rotated the token (the program killed on the way):
// the next start tries the token it kept. Within the reuse interval that keeps the user signed in;
// after it the session ends.
TEST(BackendAuth, ARefreshWhoseReplyWasLostKeepsTheSessionWithinTheReuseInterval) {
    auto &lb = LocalBackend::shared();
    const TestUser u = makeUser(QStringLiteral("lostreply"));
    Session kept;
    {
        auto client = makeClient();
        runTask(client->initialize());
        kept = runTask(client->auth().signInWithPassword(u.email, u.password));
    }
    // Rotates the token as the lost refresh did; the client never sees the reply.
    const auto rotateBehindTheClient = [&](BackendClient &client, const QString &token) {
        HttpRequest refresh;
        refresh.method = "POST";
        refresh.url = client.serviceUrl(QStringLiteral("/auth/v1/token"), "grant_type=refresh_token");
        refresh.headers = {{"Content-Type", "application/json"}};
        refresh.body = QJsonDocument(QJsonObject{{"refresh_token", token}}).toJson();
        refresh.bearer = Bearer::AnonKey;
        return runTask(client.send(refresh)).status;
    };
    const auto restartWithExpired = [&](const Session &session) {
        Session stale = session;
        stale.accessToken = lb.accessToken(u.id, -120);
        stale.expiresAt = now() - 60;
        auto client = makeClient();
        overwriteKeptSession(*client, stale);
        return client;
    };

    {
        auto client = restartWithExpired(kept);
        ASSERT_EQ(rotateBehindTheClient(*client, kept.refreshToken), 200);
        EventLog log(*client);
        runTask(client->initialize());
        ASSERT_TRUE(testing_support::spinUntil([&] { return !client->auth().isRefreshing(); }));
        EXPECT_TRUE(client->auth().isSignedIn());
        EXPECT_TRUE(log.kinds().contains(AuthEvent::TokenRefreshed));
        EXPECT_FALSE(log.kinds().contains(AuthEvent::SignedOut));
        EXPECT_TRUE(visibleTeams(*client).contains(u.team));
        kept = client->auth().currentSession();
    }

    lb.setRefreshReuseInterval(1);
    {
        auto client = restartWithExpired(kept);
        ASSERT_EQ(rotateBehindTheClient(*client, kept.refreshToken), 200);
        testing_support::spin(std::chrono::milliseconds(1500));
        EventLog log(*client);
        runTask(client->initialize());
        ASSERT_TRUE(testing_support::spinUntil([&] { return !client->auth().isSignedIn(); }));
        EXPECT_TRUE(log.kinds().contains(AuthEvent::SignedOut));
    }
    lb.setRefreshReuseInterval(10);
}

TEST(BackendAuth, SignOutEndsTheRefreshTokenOnTheServer) {
    const TestUser u = makeUser(QStringLiteral("signout"));
    auto client = makeClient();
    runTask(client->initialize());
    const Session s = runTask(client->auth().signInWithPassword(u.email, u.password));
    EventLog log(*client);
    runTask(client->auth().signOut());
    EXPECT_FALSE(client->auth().isSignedIn());
    EXPECT_TRUE(log.kinds().contains(AuthEvent::SignedOut));

    // The old refresh token no longer buys a session.
    HttpRequest refresh;
    refresh.method = "POST";
    refresh.url = client->serviceUrl(QStringLiteral("/auth/v1/token"), "grant_type=refresh_token");
    refresh.headers = {{"Content-Type", "application/json"}};
    refresh.body = QJsonDocument(QJsonObject{{"refresh_token", s.refreshToken}}).toJson();
    refresh.bearer = Bearer::AnonKey;
    const auto reply = runTask(client->send(refresh));
    EXPECT_EQ(reply.status, 400) << reply.body.toStdString();
    // And the kept copy is gone.
    auto restarted = makeClient();
    runTask(restarted->initialize());
    EXPECT_FALSE(restarted->auth().isSignedIn());
}

TEST(BackendAuth, PkceExchangeNeedsTheRightVerifier) {
    auto &lb = LocalBackend::shared();
    const TestUser u = makeUser(QStringLiteral("pkce"));
    lb.setDemoUser(u.email);
    auto client = makeClient();
    runTask(client->initialize());
    const QString redirectTo = QStringLiteral("kestrova://login-callback");

    // A code obtained with one verifier, exchanged after a second sign-in replaced it.
    const QUrl first = runTask(client->auth().getOAuthSignInUrl("google", redirectTo));
    const QUrl firstRedirect = followAuthorize(first);
    runTask(client->auth().getOAuthSignInUrl("google", redirectTo));
    try {
        runTask(client->auth().handleRedirect(firstRedirect));
        ADD_FAILURE() << "exchanged with the wrong verifier";
    } catch (const AuthError &e) {
        EXPECT_EQ(e.code(), QStringLiteral("bad_code_verifier")) << e.message().toStdString();
    }
    EXPECT_FALSE(client->auth().isSignedIn());

    const QUrl authorize = runTask(client->auth().getOAuthSignInUrl("google", redirectTo));
    const QUrlQuery query(authorize);
    EXPECT_EQ(authorize.path(), QStringLiteral("/auth/v1/authorize"));
    EXPECT_EQ(query.queryItemValue("redirect_to", QUrl::FullyDecoded), redirectTo);
    EXPECT_EQ(query.queryItemValue("code_challenge_method"), QStringLiteral("s256"));
    EXPECT_EQ(query.queryItemValue("code_challenge").size(), 43);
    const QUrl redirect = followAuthorize(authorize);
    EXPECT_TRUE(redirect.toString().startsWith(redirectTo)) << redirect.toString().toStdString();
    EventLog log(*client);
    const Session s = runTask(client->auth().handleRedirect(redirect));
    EXPECT_EQ(s.user.email, u.email);
    EXPECT_TRUE(log.kinds().contains(AuthEvent::SignedIn));
    EXPECT_TRUE(visibleTeams(*client).contains(u.team));
}

TEST(BackendAuth, UserUpdatedAndDeletedEvents) {
    auto &lb = LocalBackend::shared();
    const TestUser u = makeUser(QStringLiteral("userevents"));
    auto client = makeClient();
    runTask(client->initialize());
    runTask(client->auth().signInWithPassword(u.email, u.password));
    EventLog log(*client);

    const backend::User updated =
        runTask(client->auth().updateUser({{"data", QJsonObject{{"full_name", "Kovács Anna"}}}}));
    EXPECT_EQ(updated.userMetadata()["full_name"].toString(), QStringLiteral("Kovács Anna"));
    EXPECT_EQ(client->auth().currentUser().userMetadata()["full_name"].toString(),
              QStringLiteral("Kovács Anna"));
    EXPECT_EQ(runTask(client->auth().getUser()).id, u.id);

    // The account is removed on the server: the next look-up ends the session here.
    lb.sql("delete from auth.users where id = $1", {u.id});
    EXPECT_THROW(runTask(client->auth().getUser()), AuthError);
    EXPECT_FALSE(client->auth().isSignedIn());
    testing_support::spin(std::chrono::milliseconds(20));
    EXPECT_TRUE(log.kinds().contains(AuthEvent::UserUpdated));
    EXPECT_TRUE(log.kinds().contains(AuthEvent::UserDeleted));
}
