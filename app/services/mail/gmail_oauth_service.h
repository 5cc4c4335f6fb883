#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <functional>
#include <stdexcept>

// What a Google sign-in for mail gives: the signed-in address and a refresh token (never empty).
struct GmailOAuthResult {
    QString email;
    QString refreshToken;
};

// The Google OAuth client of the program and the provider's endpoints, all configuration values
// ("google/mail_client_id", "google/mail_client_secret", "google/mail_scope", and the bases
// "google/oauth_base", "google/token_base", "google/userinfo_base", whose defaults are the
// provider's public hosts). Nothing secret is compiled in: an empty client id, or one that begins
// with "IDE_", stands for a configuration that has not been filled in.
struct GoogleMailConfig {
    QString clientId;
    QString clientSecret;
    QString mailScope;     // the full mail-access scope (IMAP and SMTP)
    QString oauthBase;     // the authorisation endpoint is "<base>/o/oauth2/v2/auth"
    QString tokenBase;     // the token endpoint is "<base>/token"
    QString userinfoBase;  // the userinfo endpoint is "<base>/v1/userinfo"

    static GoogleMailConfig load();
    // The scope asked for: the mail scope, " openid email".
    QString scope() const;
};

// A failure of the Google sign-in with a text for the user.
class GmailOAuthError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Google sign-in for mail: the OAuth 2.0 authorisation code flow for installed applications with
// PKCE (RFC 7636) and a loopback redirect (RFC 8252), and the refresh of short-lived access
// tokens. No token is ever logged; the access tokens are not kept.
class GmailOAuthService {
public:
    GmailOAuthService() = delete;

    static bool configured();
    // Opens the browser at the consent page and waits on a loopback server of its own for the
    // redirect (each request restarts the wait), exchanges the code and reads the address.
    static QCoro::Task<GmailOAuthResult> signIn();
    // A fresh access token for `refreshToken`.
    static QCoro::Task<QString> refreshAccessToken(QString refreshToken);

    // Posts the fields form-encoded to the token endpoint and gives the answer's JSON object;
    // a status other than 200 fails with "Google OAuth hiba: " and the description, the error
    // or the status.
    static QCoro::Task<QJsonObject> post(QList<QPair<QString, QString>> fields);
    // The userinfo endpoint's JSON object (whatever the status) for an access token.
    static QCoro::Task<QJsonObject> get(QString accessToken);

    // The PKCE verifier: 64 secure random bytes as 86 characters of Base64url without "=".
    static QString makeVerifier();
    // Its S256 challenge: 43 characters of Base64url without "=".
    static QString challengeOf(const QString &verifier);

    // How the consent page is opened (the system browser unless replaced, as tests do); true
    // when it was opened.
    using BrowserOpener = std::function<bool(const QUrl &)>;
    static void setBrowserOpener(BrowserOpener opener);
    // How long the loopback server waits for a request (180 s; tests shorten it).
    static void setWaitLimitMs(int ms);
    static constexpr int kWaitLimitMs = 180'000;
    static constexpr int kConnectLimitMs = 12'000;
};
