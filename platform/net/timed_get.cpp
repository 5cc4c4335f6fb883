/*
 * Runs a GET as a coroutine; failure becomes an empty optional, which the JSON step passes on.
 */
#include "platform/net/timed_get.h"

#include <QJsonDocument>
#include <QStringDecoder>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "platform/net/timed_request.h"

QCoro::Task<std::optional<TimedGet::Answer>> TimedGet::fetch(
    std::shared_ptr<QNetworkAccessManager> network, QUrl url, int timeoutMs) {
    QNetworkRequest request(url);
    QNetworkReply *reply = network->get(request);
    // Released on every co_return, with deleteLater() because the coroutine may resume inside the
    // reply's own signal.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(
        reply, [](QNetworkReply *r) { r->deleteLater(); });
    if (!co_await net::finishWithin(reply, timeoutMs)) co_return std::nullopt;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A refused connection also finishes in time but has no status; a 404 has one and is returned
    // with its body.
    if (!status.isValid() || status.toInt() <= 0) co_return std::nullopt;
    co_return Answer{status.toInt(), reply->readAll()};
}

std::optional<QJsonObject> TimedGet::jsonObject(const std::optional<Answer> &answer) {
    if (!answer) return std::nullopt;
    auto decoder = QStringDecoder(QStringDecoder::Utf8);
    const QString text = decoder(answer->body);
    // The conversion to QString does the decoding, so the error state is known only now.
    if (decoder.hasError()) return std::nullopt;
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object();
}
