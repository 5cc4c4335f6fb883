/*
 * Plays the OAuth authorization code flow with PKCE in memory. authorize() stores a grant under a
 * random code and sends the browser back with it, token() trades the code for a refresh token and
 * an access token, and userinfo() and tokeninfo() look the access token up. The three hashes are
 * the state these steps share and live as long as the service object. Each access token remembers
 * its refresh token, which is how revoke() finds the ones to drop along with it.
 */
#include "localbase/outside/google_oauth_service.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QUrl>
#include <QUrlQuery>

namespace localbase {

namespace {

using outside::jsonReply;

// The 24 random bytes become 32 base64url characters after the prefix. The prefixes differ by kind
// of token, so a code, a refresh token and an access token cannot be taken for one another.
QString randomToken(const char *prefix) {
    QByteArray bytes(24, '\0');
    for (char &c : bytes) c = char(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(prefix) +
           QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

HttpReply oauthError(int status, const QString &error, const QString &description) {
    return jsonReply(status, QJsonObject{{QStringLiteral("error"), error},
                                         {QStringLiteral("error_description"), description}});
}

HttpReply page(const QString &title) {
    HttpReply r;
    r.addHeader("Content-Type", "text/html; charset=utf-8");
    r.body = ("<!doctype html><meta charset=utf-8><title>" + title.toHtmlEscaped() + "</title><h1>" +
              title.toHtmlEscaped() + "</h1>")
                 .toUtf8();
    return r;
}

// A form-encoded body's fields ("+" is a blank there).
QUrlQuery formFields(const QByteArray &body) {
    QByteArray text = body;
    // Has to happen before the percent escapes are decoded: a real plus arrives as "%2B" and is
    // only turned back in field(), so it is not mistaken for a blank.
    text.replace('+', ' ');
    return QUrlQuery(QString::fromUtf8(text));
}

// A missing field and an empty one both come back as an empty string, so callers test with
// isEmpty().
QString field(const QUrlQuery &q, const char *name) {
    return q.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded);
}

bool isLoopbackRedirect(const QUrl &url) {
    return url.isValid() && url.scheme() == QLatin1String("http") &&
           (url.host() == QLatin1String("127.0.0.1") || url.host() == QLatin1String("localhost")) && url.port() > 0;
}

QString bearer(const HttpRequest &req) {
    const QByteArray h = req.header("authorization");
    // The scheme name is compared without regard to case. Anything else yields an empty token,
    // which is never a key of accessTokens_ and so ends in a 401.
    if (!h.left(7).toLower().startsWith("bearer ")) return {};
    return QString::fromUtf8(h.mid(7)).trimmed();
}

}  // namespace

// Turns a scripted {"error": ...} for the consent path into the redirect a refusing user would
// cause. Other scripted replies pass unchanged, including those whose body is not a JSON object,
// as they parse to an empty one.
HttpReply GoogleOAuthService::scripted(const HttpRequest &req, const QString &path, HttpReply reply) {
    if (path != QLatin1String("/o/oauth2/v2/auth")) return reply;
    const QJsonObject o = QJsonDocument::fromJson(reply.body).object();
    if (!o.contains(u"error")) return reply;
    return authorize(req, o.value(u"error").toString());
}

HttpReply GoogleOAuthService::handle(const HttpRequest &req, const QString &path) {
    // Paths are matched together with the method, so a known path with the wrong method falls
    // through to the 404. The non-POST routes accept every method but POST.
    const bool post = req.method == "POST";
    if (path == QLatin1String("/o/oauth2/v2/auth") && !post) return authorize(req, {});
    if (path == QLatin1String("/token") && post) return token(req);
    if (path == QLatin1String("/v1/userinfo") && !post) return userinfo(req);
    if (path == QLatin1String("/tokeninfo") && !post) return tokeninfo(req);
    if (path == QLatin1String("/revoke") && post) return revoke(req);
    if (path == QLatin1String("/signinoptions/two-step-verification") && !post)
        return page(QStringLiteral("2-Step Verification"));
    if (path == QLatin1String("/apppasswords") && !post) return page(QStringLiteral("App passwords"));
    return outside::message(404, QStringLiteral("not found"));
}

// An empty `error` means consent. A non-empty one skips the PKCE checks and stores no code, but
// goes back through the same redirect.
HttpReply GoogleOAuthService::authorize(const HttpRequest &req, const QString &error) {
    const QUrl redirect(req.queryValue(QStringLiteral("redirect_uri")));
    // Like the provider, an unusable client or redirect is shown in the browser, never redirected.
    if (req.queryValue(QStringLiteral("client_id")).isEmpty() || !isLoopbackRedirect(redirect))
        return oauthError(400, QStringLiteral("invalid_request"), QStringLiteral("redirect_uri or client_id"));
    // Starts from the redirect's own query, so parameters the client already put there survive.
    QUrlQuery back(redirect);
    if (!error.isEmpty()) {
        // QUrlQuery expects values already percent-encoded. Unencoded, a "+" or "%" in a value
        // would reach the client as something else, which matters most for `state`, as clients
        // compare it with what they sent.
        back.addQueryItem(QStringLiteral("error"), QString::fromLatin1(QUrl::toPercentEncoding(error)));
    } else {
        // A SHA-256 digest has 32 bytes, which make 43 base64url characters without padding, so
        // another length cannot be an S256 challenge.
        if (req.queryValue(QStringLiteral("response_type")) != QLatin1String("code") ||
            req.queryValue(QStringLiteral("code_challenge_method")) != QLatin1String("S256") ||
            req.queryValue(QStringLiteral("code_challenge")).size() != 43)
            return oauthError(400, QStringLiteral("invalid_request"), QStringLiteral("PKCE S256 is required"));
        // Covers both a service built without a callback and a callback that returns no address.
        QString email = demoUser_ ? demoUser_() : QString();
        if (email.isEmpty()) email = QStringLiteral("google-demo@example.org");
        const QString code = randomToken("4/");
        // Ties the code to what token() will compare later. Grant is filled by position and starts
        // with four strings, so reordering its members would mix them up without a compile error.
        codes_.insert(code, Grant{req.queryValue(QStringLiteral("code_challenge")), redirect.toString(),
                                  req.queryValue(QStringLiteral("client_id")), email,
                                  QDateTime::currentDateTimeUtc().addSecs(300)});
        back.addQueryItem(QStringLiteral("code"), QString::fromLatin1(QUrl::toPercentEncoding(code)));
        back.addQueryItem(QStringLiteral("scope"),
                          QString::fromLatin1(QUrl::toPercentEncoding(req.queryValue(QStringLiteral("scope")))));
    }
    // Returned on consent and refusal alike. Testing for presence rather than content echoes an
    // empty `state` and leaves out an absent one.
    if (req.hasQuery(QStringLiteral("state")))
        back.addQueryItem(QStringLiteral("state"),
                          QString::fromLatin1(QUrl::toPercentEncoding(req.queryValue(QStringLiteral("state")))));
    QUrl target = redirect;
    target.setQuery(back.query(QUrl::FullyEncoded), QUrl::StrictMode);
    HttpReply r = HttpReply::empty(302);
    r.addHeader("Location", target.toEncoded());
    return r;
}

// The lifetime of 3599 seconds is repeated as `expires_in` in both answers of token(); the numbers
// have to change together.
QString GoogleOAuthService::issueAccessToken(const QString &email, const QString &refreshToken) {
    const QString access = randomToken("ya29.");
    accessTokens_.insert(access, Access{email, refreshToken, QDateTime::currentDateTimeUtc().addSecs(3599)});
    return access;
}

HttpReply GoogleOAuthService::token(const HttpRequest &req) {
    const QUrlQuery f = formFields(req.body);
    const QString grant = field(f, "grant_type");
    // Any non-empty id and secret pass here; for a code, the id is compared below with the one the
    // code was issued to.
    if (field(f, "client_id").isEmpty() || field(f, "client_secret").isEmpty())
        return oauthError(401, QStringLiteral("invalid_client"), QStringLiteral("Unauthorized"));
    if (grant == QLatin1String("authorization_code")) {
        const auto it = codes_.find(field(f, "code"));
        if (it == codes_.end() || it->expires < QDateTime::currentDateTimeUtc())
            return oauthError(400, QStringLiteral("invalid_grant"), QStringLiteral("Malformed auth code."));
        // Copied because erasing the entry invalidates the iterator, while the checks below still
        // need the grant.
        const Grant g = *it;
        codes_.erase(it);  // a code serves once, whatever the outcome
        if (g.clientId != field(f, "client_id") || g.redirectUri != field(f, "redirect_uri"))
            return oauthError(400, QStringLiteral("redirect_uri_mismatch"), QStringLiteral("Bad Request"));
        // The PKCE proof: the hash of the verifier, encoded as the client encoded it, must equal
        // the challenge sent to authorize(). Padding is left out because the stored challenge has
        // none.
        const QByteArray digest =
            QCryptographicHash::hash(field(f, "code_verifier").toLatin1(), QCryptographicHash::Sha256);
        if (QString::fromLatin1(digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) !=
            g.challenge)
            return oauthError(400, QStringLiteral("invalid_grant"), QStringLiteral("Invalid code verifier."));
        const QString refresh = randomToken("1//");
        refreshTokens_.insert(refresh, g.email);
        // The access token is issued with the refresh token's value, the link revoke() follows.
        return jsonReply(200, QJsonObject{{QStringLiteral("access_token"), issueAccessToken(g.email, refresh)},
                                          {QStringLiteral("expires_in"), 3599},
                                          {QStringLiteral("refresh_token"), refresh},
                                          {QStringLiteral("scope"), QStringLiteral("https://mail.google.com/ openid email")},
                                          {QStringLiteral("token_type"), QStringLiteral("Bearer")}});
    }
    if (grant == QLatin1String("refresh_token")) {
        // The refresh token stays valid and is not replaced, so the answer carries none. Access
        // tokens issued earlier also keep working until they expire.
        const QString refresh = field(f, "refresh_token");
        const auto it = refreshTokens_.constFind(refresh);
        if (it == refreshTokens_.constEnd())
            return oauthError(400, QStringLiteral("invalid_grant"), QStringLiteral("Token has been expired or revoked."));
        return jsonReply(200, QJsonObject{{QStringLiteral("access_token"), issueAccessToken(*it, refresh)},
                                          {QStringLiteral("expires_in"), 3599},
                                          {QStringLiteral("token_type"), QStringLiteral("Bearer")}});
    }
    return oauthError(400, QStringLiteral("unsupported_grant_type"), QStringLiteral("Invalid grant_type: ") + grant);
}

HttpReply GoogleOAuthService::userinfo(const HttpRequest &req) {
    const auto it = accessTokens_.constFind(bearer(req));
    if (it == accessTokens_.constEnd() || it->expires < QDateTime::currentDateTimeUtc())
        return oauthError(401, QStringLiteral("invalid_request"), QStringLiteral("Invalid Credentials"));
    // Derived from the address, so the same user gets the same `sub` at every sign-in without it
    // being stored. The address is hashed as it stands, so a different spelling gives a different
    // `sub`.
    const QByteArray sub = QCryptographicHash::hash(it->email.toUtf8(), QCryptographicHash::Sha1).toHex().left(20);
    return jsonReply(200, QJsonObject{{QStringLiteral("sub"), QString::fromLatin1(sub)},
                                      {QStringLiteral("email"), it->email},
                                      {QStringLiteral("email_verified"), true}});
}

HttpReply GoogleOAuthService::tokeninfo(const HttpRequest &req) {
    const auto it = accessTokens_.constFind(req.queryValue(QStringLiteral("access_token")));
    // One reading of the clock serves both the expiry check and the remaining time, so
    // `expires_in` cannot come out negative.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (it == accessTokens_.constEnd() || it->expires < now)
        return oauthError(400, QStringLiteral("invalid_token"), QStringLiteral("Invalid Value"));
    // The flag and the seconds are strings here, whereas userinfo() sends a boolean and token() a
    // number; a client has to parse each accordingly.
    return jsonReply(200, QJsonObject{{QStringLiteral("email"), it->email},
                                      {QStringLiteral("email_verified"), QStringLiteral("true")},
                                      {QStringLiteral("scope"), QStringLiteral("https://mail.google.com/ openid email")},
                                      {QStringLiteral("expires_in"), QString::number(now.secsTo(it->expires))},
                                      {QStringLiteral("access_type"), QStringLiteral("offline")}});
}

HttpReply GoogleOAuthService::revoke(const HttpRequest &req) {
    // The token may come in the URL or in the form body; the URL wins if both have one.
    QString token = req.queryValue(QStringLiteral("token"));
    if (token.isEmpty()) token = field(formFields(req.body), "token");
    bool known = refreshTokens_.remove(token) > 0 || accessTokens_.remove(token) > 0;
    // Revoking a refresh token takes its access tokens along. For a revoked access token the loop
    // finds nothing, so its refresh token and sibling tokens go on working. erase() returns the
    // next entry, hence the increment only in the other branch.
    for (auto it = accessTokens_.begin(); it != accessTokens_.end();) {
        if (it->refreshToken == token) {
            it = accessTokens_.erase(it);
            known = true;
        } else {
            ++it;
        }
    }
    if (!known) return oauthError(400, QStringLiteral("invalid_token"), QStringLiteral("Token expired or revoked"));
    return jsonReply(200, QJsonObject{});
}

}  // namespace localbase
