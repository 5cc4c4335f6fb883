#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>

namespace backend {

class BackendClient;
struct HttpResponse;

// Backend functions (`/functions/v1/<name>`), reached through BackendClient::functions(). Each
// call carries the `apikey` and the signed-in user's bearer token (the anonymous key when
// nobody is signed in). A reply with an error status is thrown as QueryError (its `status()` is
// the function's or the platform's status, `code()` is "relay_error" for a relay failure and the
// body's "code"/"error" otherwise); an unreachable service as NetworkError.
//
//     HttpResponse r = co_await client.functions().invokeRaw(
//         "upload-image", bytes, "image/png", {{"ext", "png"}, {"ct", "image/png"}});
//     QString url = QJsonDocument::fromJson(r.body)["url"].toString();
class FunctionsClient {
public:
    using QueryItems = QList<QPair<QString, QString>>;

    explicit FunctionsClient(BackendClient *client) : client_(client) {}

    // A JSON body (an object or an array; null sends no body).
    QCoro::Task<HttpResponse> invoke(QString name, QJsonValue body = {}, QueryItems query = {},
                                     QByteArray method = QByteArrayLiteral("POST"));
    // A raw body with its content type.
    QCoro::Task<HttpResponse> invokeRaw(QString name, QByteArray body, QByteArray contentType,
                                        QueryItems query = {},
                                        QByteArray method = QByteArrayLiteral("POST"));

private:
    BackendClient *client_;
};

}  // namespace backend
