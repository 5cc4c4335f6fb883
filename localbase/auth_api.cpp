/*
 * Serves sign-in, token refresh, user data, logout and password recovery over the tables of the
 * auth schema. A browser sign-in takes two requests: authorize stores a flow with the caller's
 * challenge and redirects with a code, then token trades the code and its verifier for a session.
 * Both that path and the password path end in newSession, which calls sessionFor to build the
 * signed access token, the refresh token and the user object. Refresh tokens and codes are stored
 * only as hashes. Deleting a session row ends its refreshes, and also its access tokens wherever
 * checkBearer is asked.
 */
#include "localbase/auth_api.h"

#include <cstdio>

#include <QRegularExpression>
#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QUrl>
#include <QUrlQuery>

#include "localbase/jwt.h"

namespace localbase {

namespace {

// An authentication error in the shape the caller asked for: the versioned shape when the request
// named an API version, else the legacy one.
struct AuthError {
    // The HTTP status; in the legacy shape it is also repeated in the body as "code".
    int status;
    // The stable word for the error, sent in the body and in the x-sb-error-code header whichever
    // shape is used.
    QString code;
    QString message;
};

// "code" means different things in the two shapes: the error word in the versioned one, the
// numeric status in the legacy one, where the word moves to "error_code". For a 404, the first has
// "code": "not_found" and the second "code": 404.
HttpReply authError(const HttpRequest &req, const AuthError &e) {
    HttpReply r;
    if (!req.header("x-supabase-api-version").isEmpty()) {
        r = HttpReply::json(e.status, QJsonObject{{QStringLiteral("code"), e.code},
                                                  {QStringLiteral("message"), e.message}});
        r.addHeader("X-Supabase-Api-Version", req.header("x-supabase-api-version"));
    } else {
        r = HttpReply::json(e.status, QJsonObject{{QStringLiteral("code"), e.status},
                                                  {QStringLiteral("error_code"), e.code},
                                                  {QStringLiteral("msg"), e.message}});
    }
    r.addHeader("x-sb-error-code", e.code.toUtf8());
    return r;
}

// The OAuth shape with "error" and "error_description", used where the refresh grant lacks its
// token; it ignores the API version header and is a fixed 400.
HttpReply oauthError(const QString &error, const QString &description) {
    return HttpReply::json(400, QJsonObject{{QStringLiteral("error"), error},
                                            {QStringLiteral("error_description"), description}});
}

// Hex SHA-256, used for refresh tokens and sign-in codes. Storing and looking up must both go
// through it, because the tables hold the digest and not the value the client has.
QByteArray digest(const QByteArray &secret) {
    return QCryptographicHash::hash(secret, QCryptographicHash::Sha256).toHex();
}

// 32 random bytes become 43 base64url characters when written without padding, so the value can go
// into JSON or a URL as it is.
QByteArray newOpaqueToken() {
    return jwt::base64Url(jwt::randomBytes(32));
}

// A body that is missing, malformed or not an object gives an empty object, so callers see absent
// fields and need no separate parse error.
QJsonObject bodyObject(const HttpRequest &req) {
    return QJsonDocument::fromJson(req.body).object();
}

// The quoted T and Z are literals to to_char, and the shift to UTC is what makes the Z true. The
// result looks like 2024-05-01T09:30:00.123456Z.
const char *kTimeFormat = "to_char(%1 at time zone 'utc', 'YYYY-MM-DD\"T\"HH24:MI:SS.US\"Z\"')";

// The column name is pasted into the SQL as text, so it must be a constant from this code and not
// input from a request.
QString ts(const QString &column) {
    return QString::fromLatin1(kTimeFormat).arg(column);
}

bool allowedRedirect(const QUrl &url) {
    if (!url.isValid() || url.scheme().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QStringLiteral("http") || scheme == QStringLiteral("https")) {
        const QString host = url.host().toLower();
        return host == QStringLiteral("127.0.0.1") || host == QStringLiteral("localhost") ||
               host == QStringLiteral("::1");
    }
    // The desktop program's own login callback; every other scheme is refused.
    return scheme == QStringLiteral("kestrova");
}

}  // namespace

HttpReply AuthApi::handle(const HttpRequest &req, const QString &subPath) {
    try {
        // Every path, the browser's authorize page too (it carries the key as a parameter), needs
        // the anonymous key, so that nobody else can fill the table of sign-in flows.
        if (auto refusal = checkApiKey(ctx_, req)) return *refusal;
        // The path and the method are matched together, so a known path with the wrong method,
        // such as GET on "token", falls through to the 404 at the end.
        if (subPath == QStringLiteral("authorize") && req.method == "GET") return authorize(req);
        if (subPath == QStringLiteral("token") && req.method == "POST") return token(req);
        if (subPath == QStringLiteral("user") && (req.method == "GET" || req.method == "PUT"))
            return user(req);
        if (subPath == QStringLiteral("logout") && req.method == "POST") return logout(req);
        if (subPath == QStringLiteral("recover") && req.method == "POST") return recover(req);
        return authError(req, {404, QStringLiteral("not_found"), QStringLiteral("Not found")});
    } catch (const PgError &e) {
        // Catches database errors that the methods below let through, so that they still reach the
        // client in the error shape it asked for.
        return authError(req, {500, QStringLiteral("unexpected_failure"), e.message});
    }
}

// Reads the row afresh on each call, so callers that change the user must do so before calling it.
// The numeric positions used below follow the order of the select list, and a new column in the
// middle would shift them. An unknown id gives an empty object.
QJsonObject AuthApi::userJson(const QString &userId) {
    PgResult r = ctx_.db.exec(
        QStringLiteral("select id, aud, role, coalesce(email, ''), %1, raw_app_meta_data::text, "
                       "raw_user_meta_data::text, %2, %3, %4 from auth.users where id = $1::uuid")
            .arg(ts(QStringLiteral("email_confirmed_at")), ts(QStringLiteral("created_at")),
                 ts(QStringLiteral("updated_at")), ts(QStringLiteral("last_sign_in_at"))),
        {userId.toUtf8()});
    if (r.rows.empty()) return {};
    // Keeps a NULL column as JSON null instead of an empty string, so an unconfirmed address can
    // be told from a confirmed one.
    auto opt = [&](int c) {
        return r.isNull(0, c) ? QJsonValue(QJsonValue::Null) : QJsonValue(r.text(0, c));
    };
    QJsonObject u{
        {QStringLiteral("id"), r.text(0, 0)},
        {QStringLiteral("aud"), r.text(0, 1)},
        {QStringLiteral("role"), r.text(0, 2)},
        {QStringLiteral("email"), r.text(0, 3)},
        {QStringLiteral("email_confirmed_at"), opt(4)},
        {QStringLiteral("phone"), QString()},
        {QStringLiteral("app_metadata"), QJsonDocument::fromJson(r.value(0, 5)).object()},
        {QStringLiteral("user_metadata"), QJsonDocument::fromJson(r.value(0, 6)).object()},
        {QStringLiteral("identities"), QJsonArray()},
        {QStringLiteral("created_at"), r.text(0, 7)},
        {QStringLiteral("updated_at"), r.text(0, 8)},
        {QStringLiteral("is_anonymous"), false}};
    // Unlike email_confirmed_at, this key is left out altogether until the user has signed in
    // once.
    if (!r.isNull(0, 9)) u.insert(QStringLiteral("last_sign_in_at"), r.text(0, 9));
    return u;
}

// Builds the reply for a new session and for a refreshed one alike. An empty refresh argument
// means a token must be made and stored here; a non-empty one must already be in the table, as it
// is when refresh passes the successor it has just stored or found.
QJsonObject AuthApi::sessionFor(const QString &userId, const QString &sessionId,
                                const QString &method, const QString &baseUrl, QByteArray refresh) {
    // The insert keeps only the digest, so the plain token exists nowhere but in this reply and
    // cannot be read back from the table later.
    if (refresh.isEmpty()) {
        refresh = newOpaqueToken();
        ctx_.db.exec(
            QStringLiteral("insert into auth.refresh_tokens (token_hash, user_id, session_id) "
                           "values ($1, $2::uuid, $3::uuid)"),
            {digest(refresh), userId.toUtf8(), sessionId.toUtf8()});
    }
    ctx_.db.exec(QStringLiteral("update auth.sessions set updated_at = now() where id = $1::uuid"),
                 {sessionId.toUtf8()});
    const QJsonObject user = userJson(userId);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The expiry is in whole seconds since the epoch: with now at 1000 and a lifetime of 3600, exp
    // is 4600. The same number goes into the claims and into expires_at, so the client and the
    // verifier agree.
    const qint64 exp = now + ctx_.live(&ServerConfig::accessTokenSeconds);
    // The user fields are copied in as they are at this moment. A later change of email, role or
    // metadata shows in the claims only after the next refresh or sign-in. session_id is what
    // checkBearer and logout use to find the session again.
    QJsonObject claims{
        {QStringLiteral("iss"), baseUrl + QStringLiteral("/auth/v1")},
        {QStringLiteral("sub"), userId},
        {QStringLiteral("aud"), QStringLiteral("authenticated")},
        {QStringLiteral("exp"), double(exp)},
        {QStringLiteral("iat"), double(now)},
        {QStringLiteral("email"), user.value(QStringLiteral("email"))},
        {QStringLiteral("phone"), QString()},
        {QStringLiteral("role"), user.value(QStringLiteral("role"))},
        {QStringLiteral("app_metadata"), user.value(QStringLiteral("app_metadata"))},
        {QStringLiteral("user_metadata"), user.value(QStringLiteral("user_metadata"))},
        {QStringLiteral("aal"), QStringLiteral("aal1")},
        {QStringLiteral("amr"),
         QJsonArray{QJsonObject{{QStringLiteral("method"), method},
                                {QStringLiteral("timestamp"), double(now)}}}},
        {QStringLiteral("session_id"), sessionId},
        {QStringLiteral("is_anonymous"), false}};
    return QJsonObject{{QStringLiteral("access_token"),
                        QString::fromUtf8(jwt::sign(claims, ctx_.config.jwtSecret))},
                       {QStringLiteral("token_type"), QStringLiteral("bearer")},
                       {QStringLiteral("expires_in"), ctx_.live(&ServerConfig::accessTokenSeconds)},
                       {QStringLiteral("expires_at"), double(exp)},
                       {QStringLiteral("refresh_token"), QString::fromUtf8(refresh)},
                       {QStringLiteral("user"), user}};
}

// The order matters: the session row comes first because its id is needed for the tokens, and
// last_sign_in_at is set before sessionFor reads the user, so the reply already shows this
// sign-in. The method is stored with the session so that a refresh can repeat it in "amr".
QJsonObject AuthApi::newSession(const QString &userId, const QString &method,
                                const QString &baseUrl) {
    PgResult s = ctx_.db.exec(QStringLiteral("insert into auth.sessions (user_id, amr_method) "
                                             "values ($1::uuid, $2) returning id"),
                              {userId.toUtf8(), method.toUtf8()});
    ctx_.db.exec(
        QStringLiteral("update auth.users set last_sign_in_at = now() where id = $1::uuid"),
        {userId.toUtf8()});
    return sessionFor(userId, s.text(0, 0), method, baseUrl);
}

// The next token is computed from the current one with an HMAC under the server's secret. Since
// only digests are stored, this is how a lost reply can be given again: the same input yields the
// same successor, yet a client without the secret cannot work it out. Changing the secret breaks
// the link between a spent token and its stored successor.
QByteArray AuthApi::successorOf(const QByteArray &token) const {
    return jwt::base64Url(QMessageAuthenticationCode::hash(token, ctx_.config.jwtSecret,
                                                           QCryptographicHash::Sha256));
}

// Three outcomes: a live token is spent and replaced by its successor; a token spent a short while
// ago is answered with the live end of its chain; a token spent earlier ends the session.
HttpReply AuthApi::refresh(const HttpRequest &req, const QByteArray &token) {
    const auto sessionReply = [&](const QString &userId, const QString &sessionId,
                                  const QByteArray &refreshToken) {
        PgResult method =
            ctx_.db.exec(QStringLiteral("select amr_method from auth.sessions where id = $1::uuid"),
                         {sessionId.toUtf8()});
        // The token row may name a session that has since been deleted, for instance by a logout.
        // In that case no new access token is signed.
        if (method.rows.empty())
            return authError(req, {400, QStringLiteral("session_not_found"),
                                   QStringLiteral("Invalid Refresh Token: Session Not Found")});
        return HttpReply::json(
            200, sessionFor(userId, sessionId, method.text(0, 0), req.baseUrl, refreshToken));
    };
    // Rotation: the token is spent by the same statement that finds it, so two parallel
    // refreshes with one token cannot both succeed; its successor is stored in the same step.
    const QByteArray next = successorOf(token);
    // Of two parallel refreshes, the second waits for the row lock, then sees the token as
    // revoked, so its "spent" is empty and "added" inserts nothing. It goes on to the lookup below
    // and is treated as a reuse.
    PgResult r = ctx_.db.exec(
        QStringLiteral("with spent as (update auth.refresh_tokens set revoked = true, "
                       "updated_at = now() where token_hash = $1 and not revoked "
                       "returning user_id, session_id), "
                       "added as (insert into auth.refresh_tokens (token_hash, user_id, session_id) "
                       "select $2, user_id, session_id from spent on conflict (token_hash) do nothing) "
                       "select user_id, session_id from spent"),
        {digest(token), digest(next)});
    if (!r.rows.empty()) return sessionReply(r.text(0, 0), r.text(0, 1), next);

    const QByteArray reuse = QByteArray::number(ctx_.live(&ServerConfig::refreshReuseSeconds));
    const QString lookup = QStringLiteral(
        "select user_id, session_id, revoked, "
        "updated_at > now() - make_interval(secs => $2::int) "
        "from auth.refresh_tokens where token_hash = $1");
    // Coming here means the update matched no row, so a row found now is a token that was already
    // spent. For such a row updated_at is the time it was spent, which is what the interval is
    // measured from.
    PgResult known = ctx_.db.exec(lookup, {digest(token), reuse});
    if (known.rows.empty())
        return authError(req, {400, QStringLiteral("refresh_token_not_found"),
                               QStringLiteral("Invalid Refresh Token: Refresh Token Not Found")});
    // A spent token used again within the reuse interval answers with the session its first use
    // made: the newest token of the chain, as long as every step of it was spent within the
    // interval (a reply lost twice in a row).
    if (known.value(0, 3) == "t") {
        QByteArray current = next;
        // Say A was spent for B and B for C, both within the interval, and A comes in again: the
        // walk starts at B, finds it revoked but recent, moves to C, finds it live and returns it.
        // The limit of 16 steps bounds the number of queries. A missing link, a link spent too
        // long ago or a longer chain leaves the loop and ends the session below.
        for (int step = 0; step < 16; ++step) {
            PgResult row = ctx_.db.exec(lookup, {digest(current), reuse});
            if (row.rows.empty()) break;
            if (row.value(0, 2) == "f") return sessionReply(row.text(0, 0), row.text(0, 1), current);
            if (row.value(0, 3) != "t") break;
            current = successorOf(current);
        }
    }
    // A spent token used again later: the token may have leaked, so the session ends.
    ctx_.db.exec(QStringLiteral("delete from auth.sessions where id = $1::uuid"),
                 {known.value(0, 1)});
    return authError(req, {400, QStringLiteral("refresh_token_already_used"),
                           QStringLiteral("Invalid Refresh Token: Already Used")});
}

// Picks the flow by grant_type, which comes from the query string while the credentials come from
// the body. The three grants are password, refresh_token and pkce; anything else is a 400.
HttpReply AuthApi::token(const HttpRequest &req) {
    const QString grant = req.queryValue(QStringLiteral("grant_type"));
    const QJsonObject body = bodyObject(req);
    if (grant == QStringLiteral("password")) {
        // Lower-cased and trimmed because the query compares with the stored address exactly, and
        // user() also stores it that way.
        const QString email = body.value(QStringLiteral("email")).toString().trimmed().toLower();
        const QString password = body.value(QStringLiteral("password")).toString();
        // One shared answer for missing fields, an unknown address and a wrong password, so the
        // reply does not tell them apart.
        const AuthError invalid{400, QStringLiteral("invalid_credentials"),
                                QStringLiteral("Invalid login credentials")};
        if (email.isEmpty() || password.isEmpty()) return authError(req, invalid);
        // crypt takes the salt and the method from the stored hash, so hashing the given password
        // with it reproduces that hash only when the password is right. An account with a NULL
        // password never matches. A NULL banned_until counts as not banned through the coalesce.
        PgResult r = ctx_.db.exec(
            QStringLiteral(
                "select id, coalesce(banned_until > now(), false), email_confirmed_at is null "
                "from auth.users where email = $1 "
                "and encrypted_password = extensions.crypt($2, encrypted_password)"),
            {email.toUtf8(), password.toUtf8()});
        if (r.rows.empty()) return authError(req, invalid);
        // The ban and the missing confirmation are looked at after the password matched, so these
        // two messages reach only someone who knows it.
        if (r.value(0, 1) == "t")
            return authError(
                req, {400, QStringLiteral("user_banned"), QStringLiteral("User is banned")});
        if (r.value(0, 2) == "t")
            return authError(req, {400, QStringLiteral("email_not_confirmed"),
                                   QStringLiteral("Email not confirmed")});
        return HttpReply::json(200,
                               newSession(r.text(0, 0), QStringLiteral("password"), req.baseUrl));
    }
    if (grant == QStringLiteral("refresh_token")) {
        const QByteArray token = body.value(QStringLiteral("refresh_token")).toString().toUtf8();
        if (token.isEmpty())
            return oauthError(QStringLiteral("invalid_request"),
                              QStringLiteral("refresh_token required"));
        return refresh(req, token);
    }
    if (grant == QStringLiteral("pkce")) {
        const QString code = body.value(QStringLiteral("auth_code")).toString();
        const QString verifier = body.value(QStringLiteral("code_verifier")).toString();
        if (code.isEmpty() || verifier.isEmpty())
            return authError(
                req,
                {400, QStringLiteral("validation_failed"),
                 QStringLiteral(
                     "invalid request: both auth code and code verifier should be non-empty")});
        // The age is compared by the database's own clock, the one that also set created_at if the
        // column defaults to it; the code is looked up by digest, as authorize stored it.
        PgResult r = ctx_.db.exec(
            QStringLiteral("select id, user_id, code_challenge, code_challenge_method, "
                           "created_at < now() - make_interval(secs => $2::int) "
                           "from auth.flow_state where auth_code_hash = $1"),
            {digest(code.toUtf8()), QByteArray::number(ctx_.config.flowStateSeconds)});
        if (r.rows.empty())
            return authError(req,
                             {404, QStringLiteral("flow_state_not_found"),
                              QStringLiteral("invalid flow state, no valid flow state found")});
        if (r.value(0, 4) == "t") {
            ctx_.db.exec(QStringLiteral("delete from auth.flow_state where id = $1::uuid"),
                         {r.value(0, 0)});
            return authError(req, {422, QStringLiteral("flow_state_expired"),
                                   QStringLiteral("invalid flow state, flow state has expired")});
        }
        const QByteArray challenge = r.value(0, 2);
        // authorize lets through only "plain" and "s256", already in lower case, so whatever is
        // not "plain" here is S256: base64url of the SHA-256 of the verifier must equal the stored
        // challenge.
        const QByteArray computed = r.value(0, 3) == "plain"
                                        ? verifier.toUtf8()
                                        : jwt::base64Url(QCryptographicHash::hash(
                                              verifier.toUtf8(), QCryptographicHash::Sha256));
        if (computed != challenge)
            return authError(
                req,
                {400, QStringLiteral("bad_code_verifier"),
                 QStringLiteral("code challenge does not match previously saved code verifier")});
        // The delete is what makes a code good for one use. When two requests with the same code
        // both pass the checks above, one of them gets a row back and goes on; the other finds the
        // flow gone and is refused before a session is made.
        PgResult used = ctx_.db.exec(
            QStringLiteral("delete from auth.flow_state where id = $1::uuid returning 1"),
            {r.value(0, 0)});
        if (used.rows.empty())
            return authError(req,
                             {404, QStringLiteral("flow_state_not_found"),
                              QStringLiteral("invalid flow state, no valid flow state found")});
        return HttpReply::json(200, newSession(r.text(0, 1), QStringLiteral("pkce"), req.baseUrl));
    }
    return authError(req, {400, QStringLiteral("invalid_credentials"),
                           QStringLiteral("unsupported_grant_type")});
}

// The checks run in a set order: first a redirect target that is allowed, because later errors may
// be sent there, then the challenge, then the user. Until the target is settled, errors can only
// be answered directly as JSON.
HttpReply AuthApi::authorize(const HttpRequest &req) {
    const QString challenge = req.queryValue(QStringLiteral("code_challenge"));
    const QString method = req.queryValue(QStringLiteral("code_challenge_method")).toLower();
    QUrl target(req.queryValue(QStringLiteral("redirect_to")));
    // The configured site address stands in for a missing or refused redirect_to, but it has to
    // pass the same test, or the request ends with a 400.
    if (!allowedRedirect(target)) target = QUrl(ctx_.config.siteUrl);
    if (!allowedRedirect(target))
        return authError(req, {400, QStringLiteral("validation_failed"),
                               QStringLiteral("redirect_to is missing or not allowed")});
    // Starts from the query the target already has, so its own parameters survive: /cb?x=1 becomes
    // /cb?x=1&code=... Values are percent-encoded first, so an "&" or a space in a description
    // cannot break the query apart.
    auto redirect = [&](const QList<QPair<QString, QString>> &items) {
        QUrl u = target;
        QUrlQuery q(u);
        for (const auto &[k, v] : items)
            q.addQueryItem(k, QString::fromUtf8(QUrl::toPercentEncoding(v)));
        u.setQuery(q);
        HttpReply r = HttpReply::empty(302);
        r.addHeader("Location", u.toEncoded());
        return r;
    };
    // Exactly one of the two present is a malformed PKCE request and is answered with JSON; both
    // absent is a different sign-in flow, which the next test reports through the redirect.
    if (challenge.isEmpty() != method.isEmpty())
        return authError(
            req, {400, QStringLiteral("validation_failed"),
                  QStringLiteral("PKCE flow requires code_challenge_method and code_challenge")});
    if (challenge.isEmpty() ||
        (method != QStringLiteral("s256") && method != QStringLiteral("plain")))
        return redirect({{QStringLiteral("error"), QStringLiteral("invalid_request")},
                         {QStringLiteral("error_code"), QStringLiteral("validation_failed")},
                         {QStringLiteral("error_description"),
                          QStringLiteral("This stand-in signs in only through the PKCE flow")}});
    // PKCE's challenge is 43 to 128 unreserved characters: anything else is refused before it is
    // stored (a flow is kept for ten minutes, so its size must be bounded).
    static const QRegularExpression kChallenge(QStringLiteral("^[A-Za-z0-9._~-]{43,128}$"));
    if (!kChallenge.match(challenge).hasMatch())
        return authError(req, {400, QStringLiteral("validation_failed"),
                               QStringLiteral("code_challenge must be 43 to 128 unreserved characters")});
    // No outside identity provider is reachable here: the configured demo user signs in at once.
    const QString demoEmail = ctx_.live(&ServerConfig::demoEmail);
    PgResult u = ctx_.db.exec(QStringLiteral("select id from auth.users where email = lower($1)"),
                              {demoEmail.toUtf8()});
    // The empty setting is refused by itself, so that it cannot pick out a user whose stored
    // address happens to be empty.
    if (demoEmail.isEmpty() || u.rows.empty())
        return redirect(
            {{QStringLiteral("error"), QStringLiteral("server_error")},
             {QStringLiteral("error_code"), QStringLiteral("user_not_found")},
             {QStringLiteral("error_description"), QStringLiteral("No demo user is configured")}});
    // Flows never finished are removed after ten minutes (a finished one is removed at once).
    ctx_.db.exec(QStringLiteral(
        "delete from auth.flow_state where created_at < now() - interval '10 minutes'"));
    // The plain code goes out once, in the redirect, and the table gets its digest. The challenge
    // is kept as received and checked when the token method is given the verifier.
    const QByteArray code = newOpaqueToken();
    ctx_.db.exec(
        QStringLiteral("insert into auth.flow_state (auth_code_hash, user_id, code_challenge, "
                       "code_challenge_method, provider) values ($1, $2::uuid, $3, $4, $5)"),
        {digest(code), u.value(0, 0), challenge.toUtf8(), method.toUtf8(),
         req.queryValue(QStringLiteral("provider")).toUtf8()});
    return redirect({{QStringLiteral("code"), QString::fromUtf8(code)}});
}

namespace {

// The result of checkBearer: either error is set and claims is empty, or error is empty and claims
// holds the verified token. Callers must test error before using the claims.
struct BearerCheck {
    QJsonObject claims;
    std::optional<AuthError> error;
};

// Goes from cheap to costly: the header's form, then signature and expiry, then the user and
// session rows. The database part matters because a signed token stays valid until it expires,
// even after its user or session has been deleted.
BearerCheck checkBearer(const BackendContext &ctx, PgConnection &db, const HttpRequest &req) {
    BearerCheck out;
    QByteArray auth = req.header("authorization").trimmed();
    // "bearer " is 7 characters, so at least one more must follow. Only the scheme word is
    // compared without regard to case; the token keeps its own.
    if (auth.size() <= 7 || auth.left(7).toLower() != "bearer ") {
        out.error = AuthError{401, QStringLiteral("no_authorization"),
                              QStringLiteral("This endpoint requires a valid Bearer token")};
        return out;
    }
    auto v = jwt::verify(auth.mid(7).trimmed(), ctx.config.jwtSecret,
                         QDateTime::currentSecsSinceEpoch());
    if (v.error == jwt::VerifyError::Expired) {
        out.error =
            AuthError{403, QStringLiteral("bad_jwt"),
                      QStringLiteral("invalid JWT: unable to parse or verify signature, token has "
                                     "invalid claims: token is expired")};
        return out;
    }
    if (v.error != jwt::VerifyError::None) {
        out.error = AuthError{
            403, QStringLiteral("bad_jwt"),
            QStringLiteral(
                "invalid JWT: unable to parse or verify signature, signature is invalid")};
        return out;
    }
    const QString sub = v.claims.value(QStringLiteral("sub")).toString();
    if (sub.isEmpty()) {
        out.error = AuthError{403, QStringLiteral("bad_jwt"),
                              QStringLiteral("invalid claim: missing sub claim")};
        return out;
    }
    // The id is turned into text rather than the claim into a uuid, so a claim that is no uuid
    // finds nothing and gives a 403 instead of a cast error from the database. The session lookup
    // below does the same.
    PgResult u =
        db.exec(QStringLiteral("select 1 from auth.users where id::text = $1"), {sub.toUtf8()});
    if (u.rows.empty()) {
        out.error = AuthError{403, QStringLiteral("user_not_found"),
                              QStringLiteral("User from sub claim in JWT does not exist")};
        return out;
    }
    const QString sid = v.claims.value(QStringLiteral("session_id")).toString();
    // A token without a session_id claim skips this test and rests on its signature, expiry and
    // user alone.
    if (!sid.isEmpty()) {
        PgResult s = db.exec(QStringLiteral("select 1 from auth.sessions where id::text = $1"),
                             {sid.toUtf8()});
        if (s.rows.empty()) {
            out.error =
                AuthError{403, QStringLiteral("session_not_found"),
                          QStringLiteral("Session from session_id claim in JWT does not exist")};
            return out;
        }
    }
    out.claims = v.claims;
    return out;
}

}  // namespace

// GET and PUT share the ending: the reply is read from the database after the updates, so a PUT
// answers with the new values. Each field in the body is optional, and those not named keep their
// value.
HttpReply AuthApi::user(const HttpRequest &req) {
    BearerCheck b = checkBearer(ctx_, ctx_.db, req);
    if (b.error) return authError(req, *b.error);
    const QString uid = b.claims.value(QStringLiteral("sub")).toString();
    if (req.method == "PUT") {
        const QJsonObject body = bodyObject(req);
        // Checked before anything changes, so a refused request changes nothing.
        if (body.contains(QStringLiteral("email")) &&
            (!body.value(QStringLiteral("email")).isString() ||
             !body.value(QStringLiteral("email")).toString().contains(QLatin1Char('@'))))
            return authError(req, {422, QStringLiteral("validation_failed"),
                                   QStringLiteral("Unable to validate email address: invalid "
                                                  "format")});
        if (body.contains(QStringLiteral("password"))) {
            // A password that is not a string reads as empty here and so fails the length test.
            // The length counts UTF-16 units, not bytes.
            const QString pw = body.value(QStringLiteral("password")).toString();
            if (pw.size() < 6)
                return authError(req,
                                 {422, QStringLiteral("weak_password"),
                                  QStringLiteral("Password should be at least 6 characters.")});
            ctx_.db.exec(QStringLiteral(
                             "update auth.users set encrypted_password = "
                             "extensions.crypt($2, extensions.gen_salt('bf')), updated_at = now() "
                             "where id = $1::uuid"),
                         {uid.toUtf8(), pw.toUtf8()});
        }
        // The || operator merges at the top level: {"a":1,"b":2} with {"b":3} gives {"a":1,"b":3}.
        // A nested object is replaced whole, and keys that are not sent stay.
        if (body.value(QStringLiteral("data")).isObject())
            ctx_.db.exec(
                QStringLiteral(
                    "update auth.users set raw_user_meta_data = raw_user_meta_data || $2::jsonb, "
                    "updated_at = now() where id = $1::uuid"),
                {uid.toUtf8(), QJsonDocument(body.value(QStringLiteral("data")).toObject())
                                   .toJson(QJsonDocument::Compact)});
        if (body.value(QStringLiteral("email")).isString()) {
            try {
                ctx_.db.exec(
                    QStringLiteral("update auth.users set email = lower($2), updated_at = now() "
                                   "where id = $1::uuid"),
                    {uid.toUtf8(),
                     body.value(QStringLiteral("email")).toString().trimmed().toUtf8()});
            } catch (const PgError &e) {
                // 23505 is PostgreSQL's unique violation, here an address another user already
                // has. Other database errors are thrown on to handle, which answers 500.
                if (e.sqlState == QStringLiteral("23505"))
                    return authError(
                        req, {422, QStringLiteral("email_exists"),
                              QStringLiteral(
                                  "A user with this email address has already been registered")});
                throw;
            }
        }
    }
    return HttpReply::json(200, userJson(uid));
}

// The password-recovery mail: no mail leaves the stand-in; it logs the address it would write to.
// Like the hosted service it answers the same for a known and an unknown address, so that the
// reply tells nobody which addresses have an account.
HttpReply AuthApi::recover(const HttpRequest &req) {
    const QString email = bodyObject(req).value(QStringLiteral("email")).toString().trimmed();
    if (email.isEmpty())
        return authError(req, {400, QStringLiteral("validation_failed"),
                               QStringLiteral("Password recovery requires an email")});
    // An aggregate without grouping returns one row even when nothing matches, so the count can be
    // read without a test for an empty result. It serves the log line alone and does not touch the
    // reply.
    PgResult r = ctx_.db.exec(
        QStringLiteral("select count(*) from auth.users where lower(email) = lower($1)"),
        {email.toUtf8()});
    std::fprintf(stderr, "[localbase] recovery mail to %s (%s)\n", qPrintable(email),
                 r.text(0, 0) == QLatin1String("0") ? "no such user" : "sent");
    return HttpReply::json(200, QJsonObject{});
}

// Signing out means deleting session rows; the tokens themselves are not changed, but checkBearer
// and refresh both look for the session and refuse once it is gone. For a user with sessions S1,
// S2 and S3 and a token from S1, "local" deletes S1, "others" deletes S2 and S3, and "global"
// deletes all three.
HttpReply AuthApi::logout(const HttpRequest &req) {
    BearerCheck b = checkBearer(ctx_, ctx_.db, req);
    if (b.error) return authError(req, *b.error);
    // Without the parameter the widest scope applies. A parameter that is present with an unknown
    // value is refused, not treated as global.
    const QString scope = req.hasQuery(QStringLiteral("scope"))
                              ? req.queryValue(QStringLiteral("scope"))
                              : QStringLiteral("global");
    // Both ids come from the verified claims, and each delete is tied to the user id, so a caller
    // can end no sessions but its own.
    const QByteArray uid = b.claims.value(QStringLiteral("sub")).toString().toUtf8();
    const QByteArray sid = b.claims.value(QStringLiteral("session_id")).toString().toUtf8();
    if (scope == QStringLiteral("global"))
        ctx_.db.exec(QStringLiteral("delete from auth.sessions where user_id = $1::uuid"), {uid});
    else if (scope == QStringLiteral("local"))
        ctx_.db.exec(
            QStringLiteral("delete from auth.sessions where user_id = $1::uuid and id::text = $2"),
            {uid, sid});
    else if (scope == QStringLiteral("others"))
        ctx_.db.exec(
            QStringLiteral("delete from auth.sessions where user_id = $1::uuid and id::text <> $2"),
            {uid, sid});
    else
        return authError(req, {400, QStringLiteral("validation_failed"),
                               QStringLiteral("Unsupported logout scope \"%1\"").arg(scope)});
    return HttpReply::empty(204);
}

}  // namespace localbase
