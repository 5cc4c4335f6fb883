/*
 * Runs the Gmail sign-in from the consent page to the mail connection against local servers. A
 * small HTTP client plays the browser: the sign-in hands it the consent URL, it follows the
 * redirect to the loopback address, and the code that arrives there is exchanged for tokens. The
 * fixture points the Google addresses at the local backend through environment variables and
 * installs the browser as a static hook, which has to be taken out again after each test. Scripted
 * replies bring about the failures, and the last tests use the refresh token to connect and to
 * send mail.
 */
#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QUrlQuery>
#include <memory>

#include "failure_text.h"
#include "l10n/i18n_runtime.h"
#include "platform/mail/smtp_client.h"
#include "services/mail/gmail_oauth_service.h"
#include "services/mail/mail_service.h"
#include "support/env_guard.h"
#include "support/local_backend.h"
#include "support/mail_server.h"
#include "support/outside_services.h"
#include "support/task_runner.h"

using testing_support::LocalBackend;
using testing_support::MailServer;
using testing_support::OutsideServices;
using testing_support::runTask;
using testing_support::spinUntil;

namespace {

// The browser of these tests: an HTTP client that sends `before` requests to the loopback
// address first (each after the previous one was answered), then opens the consent page and
// follows its redirect to the loopback server. What each request got back is kept.
struct Browser {
    // Also the context object of the reply handlers, so none of them runs once the browser is
    // gone.
    QNetworkAccessManager network;
    QList<QByteArray> pages;  // the loopback server's answers, in order
    QUrl opened;
    // Lets a test tell a sign-in that failed before the browser was opened from one that failed
    // while waiting for it.
    int opens = 0;
    // Requests to the loopback server before the consent page: a path and query ("/favicon.ico").
    QStringList before;
    // When false the consent page is never requested, so nothing reaches the loopback server and
    // the wait runs into its limit.
    bool follow = true;

    // The returned function keeps a pointer to this object, so it must be withdrawn before the
    // browser is destroyed. It reports success at once; the requests go out and finish later, on
    // the event loop.
    GmailOAuthService::BrowserOpener opener() {
        return [this](const QUrl &url) {
            ++opens;
            opened = url;
            step(0);
            return true;
        };
    }
    // The address sits percent-encoded inside the consent URL, so it is decoded in full before
    // paths are added to it.
    QString redirectUri() const { return QUrlQuery(opened).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded); }
    // Sends request i and calls itself with i + 1 from the finished handler, which keeps the
    // requests strictly one after another. With one entry in the list, step 0 fetches that entry
    // and step 1 opens the consent page.
    void step(int i) {
        if (i < before.size()) {
            QNetworkReply *r = network.get(QNetworkRequest(QUrl(redirectUri() + before[i])));
            QObject::connect(r, &QNetworkReply::finished, &network, [this, r, i] {
                pages << r->readAll();
                // Deletion is put off because this code runs inside a signal of the very object
                // being deleted.
                r->deleteLater();
                step(i + 1);
            });
            return;
        }
        if (!follow) return;
        QNetworkRequest consent(opened);
        // Lets the client follow the redirect by itself but refuses a step from https down to
        // http. The finished signal therefore comes after the last hop, and the page kept is the
        // loopback server's answer.
        consent.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        QNetworkReply *r = network.get(consent);
        QObject::connect(r, &QNetworkReply::finished, &network, [this, r] {
            pages << r->readAll();
            r->deleteLater();
        });
    }
};

class GmailOAuthTest : public ::testing::Test {
protected:
    // Has to stay the first member: the next one asks it for an address, and the guards below use
    // that address.
    OutsideServices outside;  // starts the local backend
    QString google = outside.baseOf(QStringLiteral("googleauth"));
    EnvGuard id{"KESTROVA_GOOGLE_MAIL_CLIENT_ID", QStringLiteral("123456789012-test.apps.googleusercontent.com")};
    EnvGuard secret{"KESTROVA_GOOGLE_MAIL_CLIENT_SECRET", QStringLiteral("GOCSPX-test-secret")};
    // Consent, token and userinfo requests share one base, so a scripted reply picks its target by
    // path prefix.
    EnvGuard oauth{"KESTROVA_GOOGLE_OAUTH_BASE", google};
    EnvGuard token{"KESTROVA_GOOGLE_TOKEN_BASE", google};
    EnvGuard userinfo{"KESTROVA_GOOGLE_USERINFO_BASE", google};
    QString user = LocalBackend::shared().uniqueEmail(QStringLiteral("gmail"));
    Browser browser;

    void SetUp() override {
        // The expected pages and error texts are in Hungarian, so the language is fixed before
        // anything runs.
        kestrova::appLang().set(QStringLiteral("hu"));
        LocalBackend::shared().setDemoUser(user);
        GmailOAuthService::setBrowserOpener(browser.opener());
    }
    void TearDown() override {
        // The hook and the wait limit are static and outlast the fixture. Left in place, the hook
        // would point to a destroyed browser and a short limit would carry over into the next
        // test.
        GmailOAuthService::setBrowserOpener({});
        GmailOAuthService::setWaitLimitMs(0);
    }
    // A Google account signed in through the browser, on the mail stand-in that asks the Google
    // stand-in about its access tokens.
    std::pair<GmailOAuthResult, EmailAccount> googleAccount() {
        // The address ends in an open query parameter, ready for the token to be put after it.
        MailServer::shared().useTokenInfo(LocalBackend::shared().url() +
                                          QStringLiteral("/outside/googleauth/tokeninfo?access_token="));
        const GmailOAuthResult signedIn = runTask(GmailOAuthService::signIn());
        EmailAccount account;
        account.email = account.userName = signedIn.email;
        // Only the host is set here; the tests that use this account supply the port map through
        // the environment before they connect.
        account.imapHost = account.smtpHost = QStringLiteral("127.0.0.1");
        account.authType = QStringLiteral("gmail_oauth");
        account.refreshToken = signedIn.refreshToken;
        return {signedIn, account};
    }
};

TEST_F(GmailOAuthTest, SignsInThroughTheLoopbackRedirect) {
    // A browser's icon request first: the success page, and the wait goes on.
    browser.before = {QStringLiteral("/favicon.ico")};
    const GmailOAuthResult result = runTask(GmailOAuthService::signIn());
    EXPECT_EQ(result.email, user);
    EXPECT_FALSE(result.refreshToken.isEmpty());
    // The sign-in can end before the browser has read its last page, so the test waits for both
    // answers: the icon's and the redirect's.
    ASSERT_TRUE(spinUntil([&] { return browser.pages.size() == 2; }));
    // The compared text stops before the first accented letter, which keeps the literal plain
    // ASCII.
    for (const QByteArray &page : browser.pages) EXPECT_TRUE(page.startsWith("<h3>Sikeres bejelentkez")) << page.constData();

    // The consent request carries the eight parameters in order, and a state.
    const QUrlQuery q(browser.opened);
    QStringList keys;
    for (const auto &[k, v] : q.queryItems()) keys << k;
    EXPECT_EQ(keys, (QStringList{"client_id", "redirect_uri", "response_type", "scope", "access_type", "prompt",
                                 "code_challenge", "code_challenge_method", "state"}));
    EXPECT_EQ(browser.opened.path(), QStringLiteral("/outside/googleauth/o/oauth2/v2/auth"));
    // There is no slash after the port, which is why the paths in the browser's list begin with
    // one.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^http://127\\.0\\.0\\.1:\\d+$")).match(browser.redirectUri()).hasMatch());
    EXPECT_EQ(q.queryItemValue(QStringLiteral("scope"), QUrl::FullyDecoded),
              QStringLiteral("https://mail.google.com/ openid email"));
    // The server went with the sign-in.
    QNetworkReply *late = browser.network.get(QNetworkRequest(QUrl(browser.redirectUri() + QStringLiteral("/x"))));
    ASSERT_TRUE(spinUntil([&] { return late->isFinished(); }));
    EXPECT_EQ(late->error(), QNetworkReply::ConnectionRefusedError);

    // The refresh token gives access tokens.
    EXPECT_TRUE(runTask(GmailOAuthService::refreshAccessToken(result.refreshToken)).startsWith(QLatin1String("ya29.")));
}

TEST_F(GmailOAuthTest, ARedirectWithAnotherStateIsIgnored) {
    // Someone else's code (another or no state) gets the failure page; the real one then ends it.
    browser.before = {QStringLiteral("/?code=forged&state=other"), QStringLiteral("/?error=access_denied")};
    const GmailOAuthResult result = runTask(GmailOAuthService::signIn());
    EXPECT_EQ(result.email, user);
    ASSERT_TRUE(spinUntil([&] { return browser.pages.size() == 3; }));
    EXPECT_TRUE(browser.pages[0].startsWith("<h3>Sikertelen bejelentkez")) << browser.pages[0].constData();
    EXPECT_TRUE(browser.pages[1].startsWith("<h3>Sikertelen bejelentkez")) << browser.pages[1].constData();
    EXPECT_TRUE(browser.pages[2].startsWith("<h3>Sikeres bejelentkez"));
}

TEST_F(GmailOAuthTest, FailuresOfTheFlowGiveTheirTexts) {
    struct Case {
        const char *name;
        // The path prefix that the scripted reply is for, which decides the step at which the flow
        // breaks.
        QString service_path;
        QJsonObject reply;
        std::string expected;
    };
    // For a token error the text comes from the first detail at hand: the description ("Bad
    // code"), else the error name ("invalid_client"), else the status, as in "HTTP 502" for an
    // HTML body. Both userinfo cases end in the same text, whether the address is missing or the
    // request is refused.
    const QList<Case> cases{
        {"refused", QStringLiteral("/o/oauth2/v2/auth"),
         QJsonObject{{"json", QJsonObject{{"error", "access_denied"}}}}, "A Google-bejelentkezés megszakadt."},
        {"token error with description", QStringLiteral("/token"),
         QJsonObject{{"status", 400}, {"json", QJsonObject{{"error", "invalid_grant"}, {"error_description", "Bad code"}}}},
         "Google OAuth hiba: Bad code"},
        {"token error without description", QStringLiteral("/token"),
         QJsonObject{{"status", 401}, {"json", QJsonObject{{"error", "invalid_client"}}}}, "Google OAuth hiba: invalid_client"},
        {"token answer that is not JSON", QStringLiteral("/token"),
         QJsonObject{{"status", 502}, {"body", "<html>Bad Gateway</html>"}}, "Google OAuth hiba: HTTP 502"},
        {"no refresh token", QStringLiteral("/token"),
         QJsonObject{{"json", QJsonObject{{"access_token", "ya29.only"}, {"expires_in", 3599}}}},
         "Nem kaptunk refresh tokent — próbáld újra."},
        {"userinfo without address", QStringLiteral("/v1/userinfo"),
         QJsonObject{{"json", QJsonObject{{"sub", "1"}}}}, "Nem sikerült lekérni az email-címet."},
        {"userinfo refused", QStringLiteral("/v1/userinfo"),
         QJsonObject{{"status", 401}, {"body", "denied"}}, "Nem sikerült lekérni az email-címet."},
    };
    for (const Case &c : cases) {
        // Drops what the previous case scripted, so that an unused reply cannot answer in this
        // one.
        outside.clearScripts();
        QJsonObject reply = c.reply;
        reply.insert(QStringLiteral("path_prefix"), c.service_path);
        outside.script(QStringLiteral("googleauth"), reply);
        browser.pages.clear();
        EXPECT_EQ(failureOf(GmailOAuthService::signIn()), c.expected) << c.name;
    }
    // The last failure's page reaches the browser too; it is read after the sign-in has ended.
    ASSERT_TRUE(spinUntil([&] { return !browser.pages.isEmpty(); }));
}

TEST_F(GmailOAuthTest, TheWaitEndsWhenNoRequestComes) {
    browser.follow = false;
    // Short enough to keep the test quick; TearDown resets it.
    GmailOAuthService::setWaitLimitMs(300);
    EXPECT_EQ(failureOf(GmailOAuthService::signIn()), "Időtúllépés: nem jött válasz a böngészőből.");
    // The browser was opened once, so the failure comes from the wait and not from an earlier
    // check.
    EXPECT_EQ(browser.opens, 1);
}

TEST_F(GmailOAuthTest, AnUnfilledClientIsNotConfigured) {
    // This text counts as not filled in, just as the empty value further down does.
    EnvGuard unfilled("KESTROVA_GOOGLE_MAIL_CLIENT_ID", QStringLiteral("IDE_CLIENT_ID"));
    EXPECT_FALSE(GmailOAuthService::configured());
    EXPECT_EQ(failureOf(GmailOAuthService::signIn()),
              "A Google OAuth kulcsok nincsenek beállítva (config → GoogleMailConfig).");
    // The check comes before the browser is opened, so the user never sees a consent page that
    // could not work.
    EXPECT_EQ(browser.opens, 0);
    EnvGuard empty("KESTROVA_GOOGLE_MAIL_CLIENT_ID", QString());
    EXPECT_FALSE(GmailOAuthService::configured());
}

TEST_F(GmailOAuthTest, VerifierAndChallengeAreUnpaddedBase64Url) {
    const QRegularExpression alphabet(QStringLiteral("^[A-Za-z0-9_-]+$"));
    QSet<QString> seen;
    for (int i = 0; i < 20; ++i) {
        const QString v = GmailOAuthService::makeVerifier();
        const QString c = GmailOAuthService::challengeOf(v);
        // Unpadded Base64 turns 64 bytes into 86 characters: 21 groups of three give 84, and the
        // odd byte gives 2. The challenge's 43 characters fit the 32 bytes of a SHA-256 digest: 40
        // from ten groups and 3 from the last two bytes.
        EXPECT_EQ(v.size(), 86);
        EXPECT_EQ(c.size(), 43);
        EXPECT_TRUE(alphabet.match(v).hasMatch() && alphabet.match(c).hasMatch()) << v.toStdString();
        seen.insert(v);
    }
    // A set drops duplicates, so a size of 20 means that no verifier came up twice.
    EXPECT_EQ(seen.size(), 20);
}

TEST_F(GmailOAuthTest, ARefreshWithoutAccessTokenHasExpired) {
    // A JSON reply without an error field but also without an access token; the caller must be
    // told to sign in again instead of getting an empty token.
    outside.script(QStringLiteral("googleauth"),
                   QJsonObject{{"path_prefix", "/token"}, {"json", QJsonObject{{"token_type", "Bearer"}}}});
    try {
        runTask(GmailOAuthService::refreshAccessToken(QStringLiteral("1//whatever")));
        ADD_FAILURE() << "no failure";
    } catch (const std::exception &e) {
        EXPECT_STREQ(e.what(), "A Google-belépés lejárt — jelentkezz be újra a fiókkal.");
    }
}

TEST(XOAuth2Test, TheSaslResponseNamesTheUserAndTheBearerToken) {
    // Byte 0x01 ends each field, and one more closes the response. The expected literal is split
    // after the first \x01 because the "a" of "auth" is a hex digit and would otherwise be read as
    // part of the escape.
    EXPECT_EQ(QByteArray::fromBase64(mail::ImapClient::xoauth2Response(QStringLiteral("anna@gmail.com"),
                                                                       QStringLiteral("ya29.abc"))),
              QByteArray("user=anna@gmail.com\x01" "auth=Bearer ya29.abc\x01\x01"));
}

TEST_F(GmailOAuthTest, AGoogleAccountConnectsWithXOAuth2) {
    auto &server = MailServer::shared();
    // Must be in place before the connect, and stays set until the end of the test.
    EnvGuard map("KESTROVA_MAIL_PORT_MAP", server.portMap());
    auto [signedIn, account] = googleAccount();
    MailService service;
    runTask(service.connect(account));
    ASSERT_TRUE(service.client());
    EXPECT_FALSE(runTask(service.mailboxes()).isEmpty());
    // The stored account keeps no access token.
    EXPECT_TRUE(service.account()->password.isEmpty());

    // An access token the provider no longer vouches for: the mail server's own refusal.
    outside.script(QStringLiteral("googleauth"), QJsonObject{{"path_prefix", "/token"},
                                                             {"json", QJsonObject{{"access_token", "ya29.revoked"}}}});
    MailService other;
    try {
        runTask(other.connect(account));
        ADD_FAILURE() << "connected with a revoked token";
    } catch (const std::exception &e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QLatin1String("Authentication failed"))) << e.what();
    }
    // A failed connect leaves no half-open client behind.
    EXPECT_FALSE(other.client());

    // A refresh token the provider refuses ends the connect before the mail server is asked.
    account.refreshToken = QStringLiteral("1//unknown");
    try {
        runTask(other.connect(account));
        ADD_FAILURE() << "connected with an unknown refresh token";
    } catch (const std::exception &e) {
        // The text starts as the token errors of the sign-in do, which shows that the refresh
        // failed and no mail login was tried.
        EXPECT_STREQ(e.what(), "Google OAuth hiba: Token has been expired or revoked.");
    }
}

TEST_F(GmailOAuthTest, AGoogleAccountSendsWithXOAuth2) {
    auto &server = MailServer::shared();
    EnvGuard map("KESTROVA_MAIL_PORT_MAP", server.portMap());
    auto [signedIn, account] = googleAccount();
    const QString to = LocalBackend::shared().uniqueEmail(QStringLiteral("gto"));
    // Port 465 is by convention TLS from the first byte, while 587 starts in plain text and
    // upgrades, so the login is tried on both paths.
    for (const int port : {465, 587}) {
        SCOPED_TRACE(port);
        account.smtpPort = port;
        MailService service;
        runTask(service.connect(account));
        MailContent m;
        m.to = to;
        m.subject = QStringLiteral("Google %1").arg(port);
        EXPECT_FALSE(runTask(service.send(m)));
        // The mail server is shared between tests; the unique recipient made above keeps other
        // tests' messages out of this list.
        const QList<QByteArray> got = server.delivered(to);
        ASSERT_FALSE(got.isEmpty());
        // The envelope sender has to be the signed-in address, not just the one shown in the
        // message header.
        EXPECT_TRUE(got.last().contains("Return-Path: <" + signedIn.email.toUtf8() + ">"));
        EXPECT_TRUE(got.last().contains(m.subject.toUtf8()));
    }
    const qsizetype before = server.delivered(to).size();

    // Once connected, a token that the provider no longer vouches for is refused by the
    // submission server with its own reply, and nothing goes out.
    MailService service;
    runTask(service.connect(account));
    // Scripted after the connect on purpose: earlier, the connect itself would have failed. That
    // the send is refused shows that it fetches a fresh access token.
    outside.script(QStringLiteral("googleauth"), QJsonObject{{"path_prefix", "/token"},
                                                             {"json", QJsonObject{{"access_token", "ya29.revoked"}}}});
    MailContent m;
    m.to = to;
    try {
        runTask(service.send(m));
        ADD_FAILURE() << "sent with a revoked token";
    } catch (const mail::SmtpError &e) {
        // 535 is the SMTP reply code for rejected credentials.
        EXPECT_EQ(e.code(), 535) << e.what();
    }
    // Compared with the count taken before the attempt, since the two earlier messages are still
    // in the list.
    EXPECT_EQ(server.delivered(to).size(), before);
}

}  // namespace
