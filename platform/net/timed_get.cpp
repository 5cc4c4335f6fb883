#include "platform/net/timed_get.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

QCoro::Task<std::optional<TimedGet::Answer>> TimedGet::fetch(
    std::shared_ptr<QNetworkAccessManager> network, QUrl url, int timeoutMs) {
    QNetworkRequest request(url);
    QNetworkReply *reply = network->get(request);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(
        reply, [](QNetworkReply *r) { r->deleteLater(); });
    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    QPointer<QNetworkReply> guard(reply);
    QObject::connect(&timer, &QTimer::timeout, reply, [&timedOut, guard] {
        timedOut = true;
        if (guard) guard->abort();
    });
    timer.start(timeoutMs);
    co_await qCoro(reply).waitForFinished();
    timer.stop();
    if (timedOut) co_return std::nullopt;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || status.toInt() <= 0) co_return std::nullopt;
    co_return Answer{status.toInt(), reply->readAll()};
}
