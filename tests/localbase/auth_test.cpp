// The stand-in's authentication service over HTTP: sign-in errors and shapes, token claims,
// rotating refresh tokens, sign-out, the current user and the PKCE flow.
#include <QCryptographicHash>
#include <QThread>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include "raw_http.h"
#include "support/local_backend.h"

using namespace localbase_test;
using testing_support::LocalBackend;

namespace {

QByteArray json(const QJsonObject &o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QJsonObject claimsOf(const QString &token) {
    const QList<QString> parts = token.split(QLatin1Char('.'));
    if (parts.size() != 3) return {};
    return QJsonDocument::fromJson(
               QByteArray::fromBase64(parts[1].toUtf8(), QByteArray::Base64UrlEncoding))
        .object();
}

RawReply refresh(const QString &token) {
    return call("POST", QStringLiteral("/auth/v1/token?grant_type=refresh_token"), {},
                json({{QStringLiteral("refresh_token"), token}}),
                {{"X-Supabase-Api-Version", "2024-01-01"}});
}

const Headers kVersioned{{"X-Supabase-Api-Version", "2024-01-01"}};

}  // namespace

TEST(LocalbaseAuth, PasswordSignInErrorsAndSession) {
    auto &lb = LocalBackend::shared();
    const QString email = lb.uniqueEmail(QStringLiteral("ana"));
    const QString uid = lb.createUser(email, QStringLiteral("jó jelszó 1"));

    struct Case {
        const char *name;
        QJsonObject body;
    } cases[] = {{"wrong password", {{"email", email}, {"password", "rossz"}}},
                 {"unknown e-mail", {{"email", "nobody@example.org"}, {"password", "jó jelszó 1"}}},
                 {"no password", {{"email", email}}}};
    for (const auto &c : cases) {
        RawReply r = call("POST", QStringLiteral("/auth/v1/token?grant_type=password"), {},
                          json(c.body), kVersioned);
        EXPECT_EQ(r.status, 400) << c.name;
        EXPECT_EQ(r.object().value("code").toString(), "invalid_credentials") << c.name;
        EXPECT_EQ(r.object().value("message").toString(), "Invalid login credentials") << c.name;
        EXPECT_EQ(r.header("x-sb-error-code"), "invalid_credentials") << c.name;
    }
    // Without the API version header the legacy shape comes back.
    RawReply legacy = call("POST", QStringLiteral("/auth/v1/token?grant_type=password"), {},
                           json({{"email", email}, {"password", "rossz"}}));
    EXPECT_EQ(legacy.object().value("code").toInt(), 400);
    EXPECT_EQ(legacy.object().value("error_code").toString(), "invalid_credentials");
    EXPECT_EQ(legacy.object().value("msg").toString(), "Invalid login credentials");

    RawReply bad =
        call("POST", QStringLiteral("/auth/v1/token?grant_type=magic"), {}, "{}", kVersioned);
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.object().value("message").toString(), "unsupported_grant_type");

    // The e-mail is matched without regard to case.
    RawReply ok = call("POST", QStringLiteral("/auth/v1/token?grant_type=password"), {},
                       json({{"email", email.toUpper()}, {"password", "jó jelszó 1"}}));
    ASSERT_EQ(ok.status, 200) << ok.body.constData();
    const QJsonObject s = ok.object();
    EXPECT_EQ(s.value("token_type").toString(), "bearer");
    EXPECT_EQ(s.value("expires_in").toInt(), 3600);
    EXPECT_FALSE(s.value("refresh_token").toString().isEmpty());
    EXPECT_EQ(s.value("user").toObject().value("id").toString(), uid);
    EXPECT_EQ(s.value("user").toObject().value("email").toString(), email);
    const QJsonObject claims = claimsOf(s.value("access_token").toString());
    EXPECT_EQ(claims.value("sub").toString(), uid);
    EXPECT_EQ(claims.value("role").toString(), "authenticated");
    EXPECT_EQ(claims.value("aud").toString(), "authenticated");
    EXPECT_EQ(claims.value("email").toString(), email);
    EXPECT_FALSE(claims.value("session_id").toString().isEmpty());
    EXPECT_EQ(qint64(claims.value("exp").toDouble()) - qint64(claims.value("iat").toDouble()),
              3600);
    EXPECT_EQ(qint64(s.value("expires_at").toDouble()), qint64(claims.value("exp").toDouble()));
    // The password is kept only as a bcrypt hash.
    EXPECT_TRUE(lb.sqlValue("select encrypted_password from auth.users where id = $1::uuid", {uid})
                    .startsWith("$2"));
}

TEST(LocalbaseAuth, GatewayRefusesMissingOrForeignApiKey) {
    auto &lb = LocalBackend::shared();
    RawReply none = rawRequest("GET", QUrl(lb.url() + "/rest/v1/locations"));
    EXPECT_EQ(none.status, 401);
    EXPECT_EQ(none.object().value("message").toString(), "No API key found in request");
    RawReply foreign =
        rawRequest("GET", QUrl(lb.url() + "/auth/v1/user"),
                   {{"apikey", "eyJhbGciOiJIUzI1NiJ9.eyJyb2xlIjoiYW5vbiJ9.c2lnbmF0dXJl"}});
    EXPECT_EQ(foreign.status, 401);
    EXPECT_EQ(foreign.object().value("message").toString(), "Invalid API key");
}

TEST(LocalbaseAuth, RefreshTokensRotateAndAReusedOneEndsTheSessionAfterTheInterval) {
    auto &lb = LocalBackend::shared();
    const QString email = lb.uniqueEmail();
    lb.createUser(email, QStringLiteral("pw-123456"));
    const QJsonObject first = signIn(email, QStringLiteral("pw-123456"));
    ASSERT_FALSE(first.isEmpty());

    RawReply second = refresh(first.value("refresh_token").toString());
    ASSERT_EQ(second.status, 200) << second.body.constData();
    const QString next = second.object().value("refresh_token").toString();
    EXPECT_NE(next, first.value("refresh_token").toString());
    EXPECT_EQ(claimsOf(second.object().value("access_token").toString()).value("session_id"),
              claimsOf(first.value("access_token").toString()).value("session_id"));

    // Within the reuse interval (a reply lost on the way) the spent token answers with the
    // session its first use made, however often; the chain goes on from there.
    for (int again = 0; again < 2; ++again) {
        RawReply reusedEarly = refresh(first.value("refresh_token").toString());
        ASSERT_EQ(reusedEarly.status, 200) << reusedEarly.body.constData();
        EXPECT_EQ(reusedEarly.object().value("refresh_token").toString(), next);
    }
    RawReply third = refresh(next);
    ASSERT_EQ(third.status, 200) << third.body.constData();
    const QString newest = third.object().value("refresh_token").toString();
    // Lost twice in a row: the first token still reaches the newest one.
    EXPECT_EQ(refresh(first.value("refresh_token").toString()).object().value("refresh_token").toString(),
              newest);

    // After the interval a reused token ends the session.
    lb.setRefreshReuseInterval(1);
    QThread::msleep(1500);
    RawReply reused = refresh(next);
    lb.setRefreshReuseInterval(10);
    EXPECT_EQ(reused.status, 400);
    EXPECT_EQ(reused.object().value("code").toString(), "refresh_token_already_used");
    EXPECT_TRUE(reused.object().value("message").toString().startsWith("Invalid Refresh Token: "));
    // The reuse ended the session, so the newest token is gone too.
    RawReply after = refresh(newest);
    EXPECT_EQ(after.status, 400);
    EXPECT_EQ(after.object().value("code").toString(), "refresh_token_not_found");

    RawReply unknown = refresh(QStringLiteral("nincs-ilyen"));
    EXPECT_EQ(unknown.object().value("code").toString(), "refresh_token_not_found");
    RawReply missing =
        call("POST", QStringLiteral("/auth/v1/token?grant_type=refresh_token"), {}, "{}");
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(missing.object().value("error").toString(), "invalid_request");
    EXPECT_EQ(missing.object().value("error_description").toString(), "refresh_token required");
    // Refresh tokens are not stored in the clear.
    EXPECT_EQ(lb.sqlValue("select count(*) from auth.refresh_tokens where token_hash = $1", {next}),
              "0");
}

TEST(LocalbaseAuth, LogoutEndsTheRefreshTokenAndTheUserEndpointChecksTheToken) {
    auto &lb = LocalBackend::shared();
    const QString email = lb.uniqueEmail();
    const QString uid = lb.createUser(email, QStringLiteral("pw-123456"));
    const QJsonObject s = signIn(email, QStringLiteral("pw-123456"));
    const QString access = s.value("access_token").toString();

    RawReply me = call("GET", QStringLiteral("/auth/v1/user"), access);
    ASSERT_EQ(me.status, 200);
    EXPECT_EQ(me.object().value("id").toString(), uid);

    struct Case {
        const char *name;
        QString token;
        int status;
        const char *code;
        const char *message;
    } cases[] = {
        {"no token", {}, 401, "no_authorization", "This endpoint requires a valid Bearer token"},
        {"anonymous key", lb.anonKey(), 403, "bad_jwt", "invalid claim: missing sub claim"},
        {"expired", lb.accessToken(uid, -120), 403, "bad_jwt", nullptr},
        {"forged", access.left(access.lastIndexOf('.')) + ".AAAA", 403, "bad_jwt", nullptr},
    };
    for (const auto &c : cases) {
        Headers h = kVersioned;
        if (!c.token.isEmpty())
            h.append(qMakePair(QByteArray("Authorization"), "Bearer " + c.token.toUtf8()));
        RawReply r = rawRequest("GET", QUrl(lb.url() + "/auth/v1/user"),
                                h + Headers{{"apikey", lb.anonKey().toUtf8()}});
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.object().value("code").toString(), c.code) << c.name;
        if (c.message) {
            EXPECT_EQ(r.object().value("message").toString(), c.message) << c.name;
        }
    }

    RawReply out = call("POST", QStringLiteral("/auth/v1/logout"), access);
    EXPECT_EQ(out.status, 204);
    EXPECT_TRUE(out.body.isEmpty());
    EXPECT_EQ(refresh(s.value("refresh_token").toString()).object().value("code").toString(),
              "refresh_token_not_found");
    RawReply gone = call("GET", QStringLiteral("/auth/v1/user"), access, {}, kVersioned);
    EXPECT_EQ(gone.status, 403);
    EXPECT_EQ(gone.object().value("code").toString(), "session_not_found");
}

TEST(LocalbaseAuth, PkceExchangeChecksTheVerifierAndUsesTheCodeOnce) {
    auto &lb = LocalBackend::shared();
    const QString email = lb.uniqueEmail(QStringLiteral("demo"));
    const QString uid = lb.createUser(email, QStringLiteral("pw-123456"));
    lb.setDemoUser(email);
    const QString verifier =
        QStringLiteral("a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90");
    const QString challenge = QString::fromLatin1(
        QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    auto authorize = [&](const QString &query) {
        return rawRequest("GET",
                          QUrl::fromEncoded((lb.url() + "/auth/v1/authorize?apikey=" + lb.anonKey() +
                                             "&" + query)
                                                .toUtf8()));
    };
    auto codeFrom = [](const RawReply &r) {
        return QUrlQuery(QUrl::fromEncoded(r.header("location")).query()).queryItemValue("code");
    };
    const QString redirect = enc("http://127.0.0.1:5123/callback");
    RawReply r = authorize("provider=google&redirect_to=" + redirect +
                           "&code_challenge=" + challenge + "&code_challenge_method=S256");
    ASSERT_EQ(r.status, 302) << r.body.constData();
    EXPECT_TRUE(r.header("location").startsWith("http://127.0.0.1:5123/callback?code="));
    const QString code = codeFrom(r);
    ASSERT_FALSE(code.isEmpty());

    auto exchange = [&](const QString &c, const QString &v) {
        return call("POST", QStringLiteral("/auth/v1/token?grant_type=pkce"), {},
                    json({{"auth_code", c}, {"code_verifier", v}}), kVersioned);
    };
    RawReply wrong = exchange(code, verifier + "x");
    EXPECT_EQ(wrong.status, 400);
    EXPECT_EQ(wrong.object().value("code").toString(), "bad_code_verifier");
    RawReply empty = exchange(code, {});
    EXPECT_EQ(empty.status, 400);
    EXPECT_EQ(empty.object().value("code").toString(), "validation_failed");

    RawReply good = exchange(code, verifier);
    ASSERT_EQ(good.status, 200) << good.body.constData();
    EXPECT_EQ(good.object().value("user").toObject().value("id").toString(), uid);
    EXPECT_EQ(claimsOf(good.object().value("access_token").toString())
                  .value("amr")
                  .toArray()
                  .at(0)
                  .toObject()
                  .value("method")
                  .toString(),
              "pkce");

    RawReply again = exchange(code, verifier);
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(again.object().value("code").toString(), "flow_state_not_found");

    // A code older than the flow-state lifetime is refused.
    const QString late =
        codeFrom(authorize("provider=google&redirect_to=" + redirect +
                           "&code_challenge=" + challenge + "&code_challenge_method=s256"));
    lb.sql(
        "update auth.flow_state set created_at = now() - interval '1 hour' where user_id = "
        "$1::uuid",
        {uid});
    EXPECT_EQ(exchange(late, verifier).status, 422);

    // A challenge PKCE does not allow (shorter than 43 characters, longer than 128, or with other
    // characters) is refused and nothing is stored: a flow is kept for ten minutes.
    const QString flows = lb.sqlValue("select count(*) from auth.flow_state");
    for (const QString &bad : {QString(42, QLatin1Char('a')), QString(129, QLatin1Char('a')),
                               QString(42, QLatin1Char('a')) + "%2B"}) {
        SCOPED_TRACE(bad.size());
        EXPECT_EQ(authorize("redirect_to=" + redirect + "&code_challenge=" + bad + "&code_challenge_method=plain")
                      .status,
                  400);
    }
    EXPECT_EQ(lb.sqlValue("select count(*) from auth.flow_state"), flows);
    EXPECT_EQ(codeFrom(authorize("redirect_to=" + redirect + "&code_challenge=" + QString(128, QLatin1Char('~')) +
                                 "&code_challenge_method=plain"))
                  .isEmpty(),
              false);

    // A challenge without its method, and a redirect to an outside host, are refused.
    EXPECT_EQ(authorize("redirect_to=" + redirect + "&code_challenge=" + challenge).status, 400);
    EXPECT_EQ(authorize("redirect_to=" + enc("https://example.com/cb") +
                        "&code_challenge=" + challenge + "&code_challenge_method=s256")
                  .status,
              400);
}
