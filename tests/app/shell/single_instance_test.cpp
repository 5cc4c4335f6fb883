// Handing the browser's sign-in redirect to the running program, and the whole browser sign-in
// (PKCE) through the callback address with the local backend's authorize page.

#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QFile>
#include <QLocalServer>
#include <QLockFile>
#include <QLocalSocket>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QCoreApplication>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "core/ui_prefs.h"
#include "screens/session/login_screen.h"
#include "services/offline/local_data_cache.h"
#include "shell/auth_gate.h"
#include "shell/kestrova_app.h"
#include "shell/single_instance.h"
#include "shell/team_gate.h"
#include "support/build_paths.h"
#include "support/file_size_limit.h"
#include "support/png.h"
#include "support/signin_fixture.h"
#include "support/task_runner.h"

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

    // The desktop starts the program with the address; it finds the instance's lock taken,
    // hands the address over and exits.
    QLockFile instanceLock(SingleInstance::lockFilePath());
    ASSERT_TRUE(instanceLock.tryLock(0));
    QProcess second;
    second.setProgram(testing_support::binaryDir() + QStringLiteral("/app/kestrova"));
    second.setArguments({callback});
    second.start();
    ASSERT_TRUE(second.waitForStarted(30'000));
    // A stop for a program that never hands over, not a bound: a sanitized build on a busy
    // machine took over 15 seconds only to load.
    const bool exited =
        spinUntil([&] { return second.state() == QProcess::NotRunning; }, std::chrono::seconds(90));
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

// The child of the test below: claims the instance for its home; the one that gets it prints
// the addresses handed to it for a while, the other says it handed over.
TEST(SingleInstanceChild, Claim) {
    if (qEnvironmentVariableIsEmpty("KV_INSTANCE_CHILD"))
        GTEST_SKIP() << "runs only as the child of the start-up race test";
    qputenv("KESTROVA_HOME", qgetenv("KV_CHILD_HOME"));
    const QString me = qEnvironmentVariable("KV_INSTANCE_CHILD");
    const QStringList args{QStringLiteral("kestrova"),
                           QStringLiteral("kestrova://login-callback?code=") + me};
    if (!SingleInstance::claimSingleInstance(args)) {
        std::printf("handed\n");
        return;
    }
    std::printf("instance\n");
    std::fflush(stdout);
    LoginCallbacks::instance().setHandler([](const QUrl &url) {
        std::printf("got %s\n", url.toEncoded().constData());
        std::fflush(stdout);
    });
    testing_support::spin(std::chrono::milliseconds(4000));
    LoginCallbacks::instance().stopListening();
}

TEST_F(SingleInstanceTest, TwoStartsAtTheSameMomentMakeOneInstance) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    std::vector<std::unique_ptr<QProcess>> children;
    for (const char *name : {"first", "second"}) {
        auto child = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KV_INSTANCE_CHILD", name);
        env.insert("KV_CHILD_HOME", home.path());
        child->setProcessEnvironment(env);
        children.push_back(std::move(child));
    }
    for (auto &child : children)
        child->start(QCoreApplication::applicationFilePath(),
                     {"--gtest_filter=SingleInstanceChild.Claim"});
    QStringList outputs;
    for (auto &child : children) {
        ASSERT_TRUE(child->waitForFinished(30'000));
        outputs << QString::fromUtf8(child->readAllStandardOutput());
    }
    const int instances = int(outputs.filter("instance\n").size());
    const int handed = int(outputs.filter("handed\n").size());
    EXPECT_EQ(instances, 1) << outputs.join("|").toStdString();
    EXPECT_EQ(handed, 1) << outputs.join("|").toStdString();
    // The one that handed over reached the instance with its sign-in callback.
    const QString instance = outputs.filter("instance\n").value(0);
    const QString other = outputs.indexOf(instance) == 0 ? "second" : "first";
    EXPECT_TRUE(instance.contains("got kestrova://login-callback?code=" + other))
        << instance.toStdString();
}

// The child of the test below: on a full disk (no file may grow past zero bytes, so the lock
// file cannot take its holder's id), claims the instance and, when it gets it, builds the
// window and prints the bar it shows.
TEST(SingleInstanceChild, ClaimOnAFullDisk) {
    if (qEnvironmentVariableIsEmpty("KV_FULL_CHILD"))
        GTEST_SKIP() << "runs only as the child of the full-disk test";
    qputenv("KESTROVA_HOME", qgetenv("KV_FULL_CHILD"));
    AppPaths::appSupportDir();
    testing_support::FileSizeLimit full(0);
    if (!SingleInstance::claimSingleInstance({QStringLiteral("kestrova")}, 3000)) {
        std::printf("handed\n");
        return;
    }
    KestrovaApp window(QStringLiteral("hu"), [](const QLocale &, LocaleCallback, QWidget *parent) {
        return new QWidget(parent);
    });
    window.show();
    auto *bar = window.findChild<QLabel *>(QStringLiteral("diskFullBar"));
    std::printf("instance\nbar: %s\n",
                bar && bar->isVisible() ? bar->text().toUtf8().constData() : "none");
    std::fflush(stdout);
    if (!qEnvironmentVariableIsEmpty("KV_FULL_PNG")) {
        // Room for the pictures, but less than the bar asks for before it goes.
        full.lift();
        testing_support::FileSizeLimit small(900 * 1024);
        spinUntil([&] { return !window.splashShown(); }, std::chrono::seconds(10));
        for (const char *lang : {"hu", "en"}) {
            for (const bool dark : {false, true}) {
                window.setAppLocale(KestrovaApp::localeFor(QString::fromLatin1(lang)));
                themeModePref().set(dark ? ThemeMode::Dark : ThemeMode::Light);
                for (const int width : {700, 1000, 1600}) {
                    window.resize(width, 360);
                    testing_support::spin(std::chrono::milliseconds(400));
                    testing_support::savePng(&window, QStringLiteral("disk_full_bar_%1_%2_%3")
                                                          .arg(QString::fromLatin1(lang),
                                                               dark ? "dark" : "light")
                                                          .arg(width));
                }
            }
        }
    }
    LoginCallbacks::instance().stopListening();
}

TEST_F(SingleInstanceTest, OnAFullDiskTheProgramStartsAndSaysWhere) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KV_FULL_CHILD", home.path());
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=SingleInstanceChild.ClaimOnAFullDisk"});
    ASSERT_TRUE(child.waitForFinished(60'000));
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    EXPECT_TRUE(out.contains("instance\n")) << out.toStdString();
    const QString folder =
        QDir::toNativeSeparators(QDir(home.path()).absoluteFilePath("support"));
    EXPECT_TRUE(out.contains("bar: The disk is full: " + folder + ".")) << out.toStdString();
}

TEST_F(SingleInstanceTest, DiskFullBarPng) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KV_FULL_CHILD", home.path());
    env.insert("KV_FULL_PNG", "1");
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=SingleInstanceChild.ClaimOnAFullDisk"});
    ASSERT_TRUE(child.waitForFinished(120'000));
    EXPECT_TRUE(QString::fromUtf8(child.readAllStandardOutput()).contains("instance\n"));
}
