/*
 * Asks the authentication service for a password reset mail and turns a refusal into an AuthError
 * with a readable text. BackendClient::send() hands back 4xx and 5xx replies as ordinary values,
 * so the status check and the reading of the error body happen here.
 */
#include "platform/backend/auth_recovery.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "platform/backend/backend_client.h"
#include "platform/backend/backend_error.h"

namespace backend {

QCoro::Task<> resetPasswordForEmail(BackendClient &client, QString email) {
    HttpRequest request;
    request.method = QByteArrayLiteral("POST");
    request.url = client.serviceUrl(QStringLiteral("/auth/v1/recover"));
    request.headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
    request.body = QJsonDocument(QJsonObject{{QStringLiteral("email"), email.trimmed()}})
                       .toJson(QJsonDocument::Compact);
    request.bearer = Bearer::AnonKey;
    const HttpResponse response = co_await client.send(request);
    if (response.isSuccess()) co_return;
    const QJsonObject o = QJsonDocument::fromJson(response.body).object();
    QString message;
    // The first non-empty key wins. A body that is not a JSON object gives an empty object, so the
    // text falls back to, say, "HTTP 502".
    for (const char *key : {"msg", "message", "error_description", "error"}) {
        message = o.value(QLatin1String(key)).toString();
        if (!message.isEmpty()) break;
    }
    if (message.isEmpty()) message = QStringLiteral("HTTP %1").arg(response.status);
    QString code = o.value(QStringLiteral("code")).toString();
    // toString() gives an empty string for a numeric `code`, so `error_code` is tried then too.
    if (code.isEmpty()) code = o.value(QStringLiteral("error_code")).toString();
    throw AuthError(response.status, code, message);
}

}  // namespace backend
