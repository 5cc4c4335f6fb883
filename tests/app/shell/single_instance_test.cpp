// Handing the browser's sign-in redirect to the running program, and the whole browser sign-in
// (PKCE) through the callback address with the local backend's authorize page.

#include <QDesktopServices>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "support/signin_fixture.h"
#include "shell/auth_gate.h"
#include "screens/session/login_screen.h"
#include "services/offline/local_data_cache.h"
#include "shell/single_instance.h"
#include "shell/team_gate.h"

using namespace signin_test;
using testing_support::spinUntil;

namespace {

class SingleInstanceTest : public testing::Test {
protected:
    void SetUp() override { resetSelection(); }
    void TearDown() override {
        LoginCallbacks::instance().stopListening();
        LoginCallbacks::instance().setHandler({});
        resetSelection();
        LocalDataCache::instance().waitForIdle();
    }
};

// Stands in for the system browser: records the address it was asked to open.
class FakeBrowser : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened.append(url); }
};

}  // namespace

TEST_F(SingleInstanceTest, OnlyLoginCallbackAddressesAreTaken) {
    const QStringList args = {
        QStringLiteral("kestrova"),
        QStringLiteral("kestrova://login-callback?code=abc"),
        QStringLiteral("KESTROVA://Login-Callback/?code=def#x"),
        QStringLiteral("kestrova://elsewhere?code=ghi"),
        QStringLiteral("kestrova://login-callback/other?code=jkl"),
        QStringLiteral("https://login-callback?code=mno"),
        QStringLiteral("--flag"),
    };
    const QList<QUrl> urls = SingleInstance::callbackUrls(args);
    ASSERT_EQ(urls.size(), 2);
    EXPECT_EQ(urls[0].query(), QStringLiteral("code=abc"));
    EXPECT_EQ(urls[1].query(), QStringLiteral("code=def"));
}

TEST_F(SingleInstanceTest, ALaterProcessHandsItsAddressesToTheRunningOne) {
    const QStringList args = {QStringLiteral("kestrova"),
                              QStringLiteral("kestrova://login-callback?code=one")};
    // Nobody runs yet.
    EXPECT_FALSE(SingleInstance::forwardToRunningInstance(args, 200));

    // A socket left behind by a crashed instance does not stop the next one from listening.
#ifdef Q_OS_UNIX
    {
        QFile stale(SingleInstance::serverName());
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    }
#endif
    QList<QUrl> received;
    LoginCallbacks::instance().setHandler([&](const QUrl &url) { received.append(url); });
    ASSERT_TRUE(LoginCallbacks::instance().listen());
    QSignalSpy activations(&LoginCallbacks::instance(), &LoginCallbacks::activationRequested);

    EXPECT_TRUE(SingleInstance::forwardToRunningInstance(args, 200));
    ASSERT_TRUE(spinUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(received[0].toString(), QStringLiteral("kestrova://login-callback?code=one"));

    // A plain second start asks the running one to come forward.
    EXPECT_TRUE(SingleInstance::forwardToRunningInstance({QStringLiteral("kestrova")}, 200));
    ASSERT_TRUE(spinUntil([&] { return activations.size() == 1; }));
    EXPECT_EQ(received.size(), 1);

    // Lines that are not login callbacks are dropped.
    QLocalSocket peer;
    peer.connectToServer(SingleInstance::serverName());
    ASSERT_TRUE(peer.waitForConnected(1000));
    peer.write("file:///etc/passwd\nkestrova://other\nkestrova://login-callback?code=two\n");
    peer.flush();
    ASSERT_TRUE(spinUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received[1].query(), QStringLiteral("code=two"));
}

TEST_F(SingleInstanceTest, AddressesThatArriveBeforeTheHandlerWait) {
    LoginCallbacks::instance().setHandler({});
    LoginCallbacks::instance().deliver(
        QUrl(QStringLiteral("kestrova://login-callback?code=early")));
    LoginCallbacks::instance().deliver(QUrl(QStringLiteral("kestrova://other?code=no")));
    QList<QUrl> received;
    LoginCallbacks::instance().setHandler([&](const QUrl &url) { received.append(url); });
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received[0].query(), QStringLiteral("code=early"));
}

TEST_F(SingleInstanceTest, BrowserSignInRoundTripThroughTheCallbackAddress) {
    const User demo = newUser(QStringLiteral("demo"));
    lb().setDemoUser(demo.email);
    auto client = newClient();
    ASSERT_FALSE(client->auth().isSignedIn());
    ASSERT_TRUE(LoginCallbacks::instance().listen());
    routeLoginCallbacks(*client);

    FakeBrowser browser;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");
    struct Unset {
        ~Unset() { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); }
    } unset;

    AuthGate gate(*client, QLocale(QStringLiteral("en")), {});
    LoginScreen *login = gate.loginScreen();
    ASSERT_TRUE(login);
    auto *google = gate.findChild<QPushButton *>(QStringLiteral("loginGoogle"));
    google->click();
    ASSERT_TRUE(spinUntil([&] { return browser.opened.size() == 1; }));
    // The buttons work again as soon as the browser was asked to open.
    ASSERT_TRUE(spinUntil([&] { return !login->isBusy(); }));
    EXPECT_TRUE(google->isEnabled());
    const QUrl authorize = browser.opened[0];
    EXPECT_EQ(authorize.path(), QStringLiteral("/auth/v1/authorize"));
    EXPECT_TRUE(authorize.query().contains(QStringLiteral("provider=google")));

    // The browser follows the authorize page to the program's address.
    QNetworkAccessManager nam;
    QNetworkRequest request(authorize);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = nam.get(request);
    ASSERT_TRUE(spinUntil([&] { return reply->isFinished(); }));
    const QString callback = QString::fromUtf8(reply->rawHeader("Location"));
    reply->deleteLater();
    ASSERT_TRUE(callback.startsWith(QStringLiteral("kestrova://login-callback?code=")))
        << callback.toStdString();

    // The desktop starts the program with the address; it hands it over and exits.
    QProcess second;
    second.setProgram(QStringLiteral(KESTROVA_BINARY_DIR "/app/kestrova"));
    second.setArguments({callback});
    second.start();
    ASSERT_TRUE(second.waitForStarted(5000));
    const bool exited =
        spinUntil([&] { return second.state() == QProcess::NotRunning; }, std::chrono::seconds(15));
    if (!exited) second.kill();
    ASSERT_TRUE(exited);
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);

    ASSERT_TRUE(spinUntil([&] { return gate.teamGate() != nullptr; }));
    EXPECT_EQ(client->auth().currentUser().id, demo.id);
    EXPECT_EQ(client->auth().currentUser().email, demo.email);
}

TEST_F(SingleInstanceTest, AFailedCodeExchangeIsShownOnTheLoginScreen) {
    auto client = newClient();
    routeLoginCallbacks(*client);
    AuthGate gate(*client, QLocale(QStringLiteral("en")), {});
    ASSERT_TRUE(gate.loginScreen());
    // No sign-in was started here, so there is no verifier for this code.
    LoginCallbacks::instance().deliver(
        QUrl(QStringLiteral("kestrova://login-callback?code=not-ours")));
    ASSERT_TRUE(spinUntil([&] { return !gate.loginScreen()->errorLine().isEmpty(); }));
    EXPECT_TRUE(gate.loginScreen()->errorLine().startsWith(QStringLiteral("Sign in failed: ")));
    EXPECT_FALSE(client->auth().isSignedIn());
}

#include "single_instance_test.moc"
