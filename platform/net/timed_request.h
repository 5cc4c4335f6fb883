#pragma once

#include <QCoroTask>
#include <QNetworkReply>

namespace net {

// Waits for `reply` to finish, for at most `timeoutMs` milliseconds. Our own timer rather than
// the transfer time-out: it bounds the whole request, connecting included, and tells a time-out
// from a cancel. Returns false when the time ran out (the reply has then been aborted), true when
// the reply finished by itself, whatever its outcome. The caller keeps owning the reply.
//
//     QNetworkReply *reply = network.get(request);
//     if (!co_await net::finishWithin(reply, 10'000)) throw TimedOut();
QCoro::Task<bool> finishWithin(QNetworkReply *reply, int timeoutMs);

}  // namespace net
