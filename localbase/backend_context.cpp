/*
 * Works out who sends a request, and with which database role. checkApiKey verifies the key alone
 * and yields either a ready refusal or nothing. identifyCaller runs it first, then weighs the
 * bearer token: no token, or the key repeated as one, leaves the key's role in force, while a
 * different valid token replaces it. The result carries either a caller or an error reply, so a
 * handler must test `caller` before using it.
 */
#include "localbase/backend_context.h"

#include <QDateTime>

#include "localbase/jwt.h"

namespace localbase {

namespace {

// The message goes between quotes in the header as it stands, so it must hold no double quote; the
// texts passed in below are fixed ones.
HttpReply jwtError(const QString &code, const QString &message) {
    HttpReply r = HttpReply::json(401, QJsonObject{{QStringLiteral("code"), code},
                                                   {QStringLiteral("details"), QJsonValue::Null},
                                                   {QStringLiteral("hint"), QJsonValue::Null},
                                                   {QStringLiteral("message"), message}});
    r.addHeader("WWW-Authenticate",
                "Bearer error=\"invalid_token\", error_description=\"" + message.toUtf8() + "\"");
    return r;
}

}  // namespace

std::optional<HttpReply> checkApiKey(const BackendContext &ctx, const HttpRequest &req,
                                     QString *role, QJsonObject *claims) {
    QByteArray apikey = req.header("apikey");
    if (apikey.isEmpty()) apikey = req.queryValue(QStringLiteral("apikey")).toUtf8();
    if (apikey.isEmpty())
        return HttpReply::json(
            401,
            QJsonObject{{QStringLiteral("message"), QStringLiteral("No API key found in request")},
                        {QStringLiteral("hint"),
                         QStringLiteral("No `apikey` request header or url param was found.")}});
    auto key = jwt::verify(apikey, ctx.config.jwtSecret, QDateTime::currentSecsSinceEpoch());
    // The role read here counts only if the verification reported no error; "authenticated" is
    // refused too, so a user's token cannot serve as the key.
    const QString keyRole = key.claims.value(QStringLiteral("role")).toString();
    if (key.error != jwt::VerifyError::None ||
        (keyRole != QStringLiteral("anon") && keyRole != QStringLiteral("service_role")))
        return HttpReply::json(
            401,
            QJsonObject{
                {QStringLiteral("message"), QStringLiteral("Invalid API key")},
                {QStringLiteral("hint"),
                 QStringLiteral("Double check your Supabase `anon` or `service_role` API key.")}});
    // Written only on success: after a refusal the caller's variables keep what they held.
    if (role) *role = keyRole;
    if (claims) *claims = key.claims;
    return std::nullopt;
}

CallerCheck identifyCaller(const BackendContext &ctx, const HttpRequest &req) {
    CallerCheck out;
    QString keyRole;
    QJsonObject keyClaims;
    if (auto refusal = checkApiKey(ctx, req, &keyRole, &keyClaims)) {
        out.error = *refusal;
        return out;
    }
    // checkApiKey returns the role and claims but not the raw key, so it is looked up again in the
    // same order, header before parameter, for the comparison with the bearer token.
    QByteArray apikey = req.header("apikey");
    if (apikey.isEmpty()) apikey = req.queryValue(QStringLiteral("apikey")).toUtf8();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QByteArray auth = req.header("authorization").trimmed();
    QByteArray bearer;
    if (!auth.isEmpty()) {
        // "bearer " is seven characters, in any letter case. The header is already trimmed, so a
        // lone "Bearer " has shrunk to six and is refused like another scheme.
        if (auth.size() > 7 && auth.left(7).toLower() == "bearer ")
            bearer = auth.mid(7).trimmed();
        else {
            out.error =
                jwtError(QStringLiteral("PGRST301"), QStringLiteral("Expected a Bearer token"));
            return out;
        }
    }
    // The token stays empty here, which marks a caller known by the key alone.
    if (bearer.isEmpty() || bearer == apikey) {
        out.caller = Caller{keyRole, keyClaims, {}};
        return out;
    }
    auto user = jwt::verify(bearer, ctx.config.jwtSecret, now);
    switch (user.error) {
        case jwt::VerifyError::None:
            break;
        case jwt::VerifyError::Expired:
            out.error = jwtError(QStringLiteral("PGRST303"), QStringLiteral("JWT expired"));
            return out;
        case jwt::VerifyError::Malformed:
            out.error = jwtError(QStringLiteral("PGRST301"),
                                 QStringLiteral("Expected 3 parts in JWT; got fewer"));
            return out;
        default:
            out.error = jwtError(QStringLiteral("PGRST301"),
                                 QStringLiteral("JWT cryptographic operation failed"));
            return out;
    }
    // A valid signature is not enough: CallerTransaction sets this text as the database role, so
    // only these three names pass.
    const QString role = user.claims.value(QStringLiteral("role")).toString();
    if (role != QStringLiteral("anon") && role != QStringLiteral("authenticated") &&
        role != QStringLiteral("service_role")) {
        out.error = jwtError(QStringLiteral("PGRST303"), QStringLiteral("JWT role is not allowed"));
        return out;
    }
    out.caller = Caller{role, user.claims, bearer};
    return out;
}

}  // namespace localbase
