/*
 * Calls backend functions over HTTP. invoke() serialises a JSON body and passes it to invokeRaw(),
 * which builds the address, sends it through BackendClient::send() and throws a QueryError for any
 * status from 400 up.
 */
#include "platform/backend/functions_client.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "platform/backend/backend_client.h"
#include "platform/backend/backend_error.h"
#include "platform/backend/postgrest_encoding.h"

namespace backend {

QCoro::Task<HttpResponse> FunctionsClient::invoke(QString name, QJsonValue body, QueryItems query,
                                                  QByteArray method) {
    // Stays empty for anything but an object or an array, and invokeRaw() then leaves out the
    // Content-Type header.
    QByteArray bytes;
    if (body.isObject()) bytes = QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
    if (body.isArray()) bytes = QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);
    co_return co_await invokeRaw(name, bytes, QByteArrayLiteral("application/json"), query, method);
}

QCoro::Task<HttpResponse> FunctionsClient::invokeRaw(QString name, QByteArray body,
                                                     QByteArray contentType, QueryItems query,
                                                     QByteArray method) {
    HttpRequest request;
    request.method = method;
    // Joined from parts that are already encoded. The name counts as one path segment, so "a/b"
    // becomes "a%2Fb" and cannot reach another path.
    request.url = QUrl::fromEncoded(
        client_->baseUrl().toEncoded() + "/functions/v1/" + postgrest::encodePathSegment(name) +
            (query.isEmpty() ? QByteArray() : '?' + postgrest::encodeQuery(query)),
        QUrl::StrictMode);
    request.body = body;
    if (!body.isEmpty()) request.headers.append({QByteArrayLiteral("Content-Type"), contentType});
    HttpResponse response = co_await client_->send(request);
    if (response.status >= 400) {
        // With this header the body is taken whole as the message and gets a fixed code, so
        // callers can tell a relay failure from an error the function returned.
        if (response.header("x-relay-error") == "true")
            throw QueryError(response.status, QStringLiteral("relay_error"),
                             QString::fromUtf8(response.body).trimmed());
        throw queryErrorFrom(response);
    }
    co_return response;
}

}  // namespace backend
