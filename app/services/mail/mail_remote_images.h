#pragma once

#include <QByteArray>
#include <QHash>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSet>
#include <QUrl>

// The remote pictures of one mail message, fetched only once the user allowed them: http and
// https only (redirects too), at most kMaxBytes each, kMaxImages per message, kTimeoutMs each.
// Each picture is asked for once; `done` tells its bytes, empty when it failed or broke a cap.
class MailRemoteImages : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMaxBytes = 5 * 1024 * 1024;
    static constexpr int kMaxImages = 50;
    static constexpr int kTimeoutMs = 10'000;

    explicit MailRemoteImages(QObject *parent = nullptr);
    // Starts the fetch of `url` unless it was asked for before, the scheme is not http(s) or the
    // message has used its kMaxImages; false when nothing was started.
    bool request(const QUrl &url);
    static bool fetchable(const QUrl &url);
    int started() const { return int(asked_.size()); }
    // The time each picture may take, kTimeoutMs unless set (tests set a short one).
    void setTimeoutMs(int ms) { timeoutMs_ = ms; }

signals:
    void done(const QUrl &url, const QByteArray &bytes);

private:
    QNetworkAccessManager network_;
    QSet<QUrl> asked_;
    int timeoutMs_ = kTimeoutMs;
};
