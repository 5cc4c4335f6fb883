/*
 * Fetches remote pictures over HTTP and reports the outcome by signal. request() filters and
 * records the address, starts the download and ties three watchers to the reply: redirects,
 * progress and a timer. A watcher that objects sets the shared `failed` flag and aborts; the
 * `finished` handler then turns the outcome into bytes or an empty array.
 */
#include "services/mail/mail_remote_images.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <memory>

MailRemoteImages::MailRemoteImages(QObject *parent) : QObject(parent) {}

bool MailRemoteImages::fetchable(const QUrl &url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

bool MailRemoteImages::request(const QUrl &url) {
    if (!fetchable(url) || asked_.contains(url) || asked_.size() >= kMaxImages) return false;
    // Recorded before the outcome is known, so a failed picture keeps its place among the 50 and
    // is not retried.
    asked_.insert(url);
    QNetworkRequest request(url);
    // With this policy a redirect waits for redirectAllowed(), so its target passes fetchable()
    // first.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    QNetworkReply *reply = network_.get(request);
    reply->setParent(this);
    auto failed = std::make_shared<bool>(false);
    connect(reply, &QNetworkReply::redirected, reply, [reply, failed](const QUrl &to) {
        if (fetchable(to)) {
            emit reply->redirectAllowed();
        } else {
            *failed = true;
            reply->abort();
        }
    });
    // `total` is -1 while the length is unknown; then only `received` can trip the cap.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, failed](qint64 received, qint64 total) {
        if (received > kMaxBytes || total > kMaxBytes) {
            *failed = true;
            reply->abort();
        }
    });
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, reply, [reply, failed] {
        *failed = true;
        reply->abort();
    });
    timer->start(timeoutMs_);
    connect(reply, &QNetworkReply::finished, this, [this, reply, url, failed] {
        QByteArray bytes;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (!*failed && reply->error() == QNetworkReply::NoError && status >= 200 && status < 300)
            bytes = reply->readAll();
        if (bytes.size() > kMaxBytes) bytes.clear();
        reply->deleteLater();
        emit done(url, bytes);
    });
    return true;
}
