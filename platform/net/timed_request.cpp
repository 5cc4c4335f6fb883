/*
 * Races a reply against a single-shot timer; either way the reply's finish resumes the coroutine.
 */
#include "platform/net/timed_request.h"

#include <QCoroNetworkReply>
#include <QPointer>
#include <QTimer>
#include <memory>

namespace net {

QCoro::Task<bool> finishWithin(QNetworkReply *reply, int timeoutMs) {
    auto timedOut = std::make_shared<bool>(false);
    QTimer timer;
    timer.setSingleShot(true);
    QPointer<QNetworkReply> guard(reply);
    // The flag is set first: abort() emits finished, which can resume the coroutine before abort()
    // returns.
    QObject::connect(&timer, &QTimer::timeout, reply, [timedOut, guard] {
        *timedOut = true;
        if (guard) guard->abort();
    });
    timer.start(timeoutMs);
    co_await qCoro(reply).waitForFinished();
    timer.stop();
    co_return !*timedOut;
}

}  // namespace net
