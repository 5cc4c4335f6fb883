// Google sign-in for mail against the local stand-ins: a whole sign-in (the loopback server's
// start to the result: consent, redirect, code exchange, userinfo) beside its floor, the code
// exchange request alone; and connecting a Google account (token refresh and XOAUTH2) beside
// connecting with LOGIN.
#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>
#include <QUuid>

#include <benchmark/benchmark.h>

#include "platform/backend/pkce.h"
#include "services/mail/gmail_oauth_service.h"
#include "services/mail/mail_service.h"
#include "support/bench_support.h"
#include "support/local_backend.h"
#include "support/mail_server.h"

namespace {

using bench_support::await;

// The browser: follows the consent page's redirect to the loopback server.
struct Browser {
    QNetworkAccessManager network;
    // The returned function captures this, so the Browser must outlive every sign-in that may call
    // it; here it lives in the static Setup.
    GmailOAuthService::BrowserOpener opener() {
        return [this](const QUrl &url) {
            QNetworkRequest consent(url);
            // Redirects are followed without further code, except from https to http, so the one
            // GET goes from the consent page on to the loopback address.
            consent.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
            QNetworkReply *r = network.get(consent);
            // The opener returns before the page has loaded, so the reply has to delete itself
            // once it finishes.
            QObject::connect(r, &QNetworkReply::finished, r, &QObject::deleteLater);
            return true;
        };
    }
};

// Wires the local backend, the mail server and the browser together, then signs in once to obtain
// the refresh token for the connection benchmarks. Member order matters: google is built from lb,
// so lb has to be declared first.
struct Setup {
    testing_support::LocalBackend &lb = testing_support::LocalBackend::shared();
    testing_support::MailServer &mail = testing_support::MailServer::shared();
    QString google = lb.url() + QStringLiteral("/outside/googleauth");
    Browser browser;
    QString user = QStringLiteral("gbench%1@example.org").arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
    EmailAccount oauth, login;
    Setup() {
        qputenv("KESTROVA_GOOGLE_MAIL_CLIENT_ID", "123456789012-bench.apps.googleusercontent.com");
        qputenv("KESTROVA_GOOGLE_MAIL_CLIENT_SECRET", "GOCSPX-bench");
        // All three Google addresses point at the same local base, and they are set before the
        // first signIn.
        for (const char *key : {"KESTROVA_GOOGLE_OAUTH_BASE", "KESTROVA_GOOGLE_TOKEN_BASE", "KESTROVA_GOOGLE_USERINFO_BASE"})
            qputenv(key, google.toUtf8());
        qputenv("KESTROVA_MAIL_PORT_MAP", mail.portMap().toUtf8());
        // The same user is given to the backend and to the mail server, so the identity behind the
        // token matches a mailbox that exists.
        lb.setDemoUser(user);
        // The address ends in an open access_token parameter, ready for the token to be appended.
        mail.useTokenInfo(lb.url() + QStringLiteral("/outside/googleauth/tokeninfo?access_token="));
        mail.addUser(user, QStringLiteral("bench-pw"));
        GmailOAuthService::setBrowserOpener(browser.opener());
        const GmailOAuthResult r = await(GmailOAuthService::signIn());
        oauth.email = oauth.userName = r.email;
        oauth.imapHost = oauth.smtpHost = QStringLiteral("127.0.0.1");
        oauth.authType = QStringLiteral("gmail_oauth");
        oauth.refreshToken = r.refreshToken;
        // A copy with only the sign-in fields changed, so the two connection benchmarks use the
        // same user and host and differ in how they authenticate.
        login = oauth;
        login.authType = QStringLiteral("password");
        login.refreshToken.clear();
        login.password = QStringLiteral("bench-pw");
    }
    static Setup &shared() {
        static Setup s;
        return s;
    }
};

void BM_GoogleSignIn(benchmark::State &state) {
    // Called for its effects: the environment and the browser opener must be in place before
    // signIn, and the setup's own sign-in stays outside the loop.
    Setup::shared();
    for (auto _ : state) {
        const GmailOAuthResult r = await(GmailOAuthService::signIn());
        if (r.refreshToken.isEmpty()) state.SkipWithError("no refresh token");
    }
}
BENCHMARK(BM_GoogleSignIn)->Unit(benchmark::kMillisecond);

// A fresh code from the consent page (not measured), then the exchange alone.
QCoro::Task<QString> freshCode(QString google, QString challenge) {
    QNetworkAccessManager network;
    QUrl url(google + QStringLiteral("/o/oauth2/v2/auth"));
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("client_id"), QStringLiteral("123456789012-bench.apps.googleusercontent.com"));
    // Nothing has to listen on this port, as the redirect is read and not followed. The exchange
    // must send the same redirect_uri.
    q.addQueryItem(QStringLiteral("redirect_uri"), QStringLiteral("http://127.0.0.1:9"));
    q.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    q.addQueryItem(QStringLiteral("code_challenge"), challenge);
    q.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    url.setQuery(q);
    QNetworkRequest request(url);
    // With redirects followed, the request would go on to the unused port; the manual policy
    // leaves the Location header, which carries the code, on this reply.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Declared after network, so it is destroyed first; the manager is the reply's parent and
    // would otherwise delete it a second time.
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    co_await qCoro(reply.get()).waitForFinished();
    const QUrl location = reply->header(QNetworkRequest::LocationHeader).toUrl();
    // Percent escapes in the code are decoded here. Without a Location header the result is an
    // empty string.
    co_return QUrlQuery(location).queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
}

void BM_CodeExchangeFloor(benchmark::State &state) {
    Setup &s = Setup::shared();
    for (auto _ : state) {
        // An authorization code is good for one exchange and tied to its verifier, so every pass
        // needs a new pair, obtained with the clock stopped.
        state.PauseTiming();
        const QString verifier = GmailOAuthService::makeVerifier();
        const QString code = await(freshCode(s.google, GmailOAuthService::challengeOf(verifier)));
        QList<QPair<QString, QString>> fields;
        fields << qMakePair(QStringLiteral("client_id"), QStringLiteral("123456789012-bench.apps.googleusercontent.com"))
               << qMakePair(QStringLiteral("client_secret"), QStringLiteral("GOCSPX-bench"))
               << qMakePair(QStringLiteral("code"), code) << qMakePair(QStringLiteral("code_verifier"), verifier)
               << qMakePair(QStringLiteral("grant_type"), QStringLiteral("authorization_code"))
               << qMakePair(QStringLiteral("redirect_uri"), QStringLiteral("http://127.0.0.1:9"));
        state.ResumeTiming();
        // The only request inside the measured time; a reply without a refresh token marks the run
        // as failed.
        const QJsonObject tokens = await(GmailOAuthService::post(fields));
        if (!tokens.contains(QStringLiteral("refresh_token"))) state.SkipWithError("no refresh token");
    }
}
BENCHMARK(BM_CodeExchangeFloor)->Unit(benchmark::kMillisecond);

// Connects a new service on every pass, so no connection is reused; the disconnect is kept out of
// the time.
void connectWith(benchmark::State &state, const EmailAccount &account) {
    for (auto _ : state) {
        MailService service;
        await(service.connect(account));
        if (!service.client()) state.SkipWithError("not connected");
        state.PauseTiming();
        await(service.disconnect());
        state.ResumeTiming();
    }
}

// The account is evaluated before the loop starts, so the setup's sign-in is not measured. The
// same stored refresh token serves every pass.
void BM_ConnectXOAuth2(benchmark::State &state) { connectWith(state, Setup::shared().oauth); }
BENCHMARK(BM_ConnectXOAuth2)->Unit(benchmark::kMillisecond);

void BM_ConnectLogin(benchmark::State &state) { connectWith(state, Setup::shared().login); }
BENCHMARK(BM_ConnectLogin)->Unit(benchmark::kMillisecond);

}  // namespace
