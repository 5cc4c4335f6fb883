#include "services/photos/photo_picture_source.h"

#include <QBuffer>
#include <QImageReader>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace {

// About 256 MB of decoded pictures.
constexpr qsizetype kMemoryBudgetKb = 256 * 1024;

QImage decode(const QByteArray &bytes, int width) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (width > 0 && size.isValid() && size.width() > width)
        reader.setScaledSize(QSize(width, qMax(1, qRound(size.height() * double(width) /
                                                         size.width()))));
    return reader.read();
}

}  // namespace

PhotoPictureSource &PhotoPictureSource::instance() {
    static PhotoPictureSource *source = new PhotoPictureSource();
    return *source;
}

PhotoPictureSource::PhotoPictureSource(QObject *parent) : QObject(parent) {
    images_.setMaxCost(kMemoryBudgetKb);
}

bool PhotoPictureSource::urlAllowed(const QString &url) {
    const QUrl u(url, QUrl::StrictMode);
    return u.isValid() && !u.host().isEmpty() &&
           (u.scheme() == QLatin1String("https") || u.scheme() == QLatin1String("http"));
}

QString PhotoPictureSource::keyOf(const QString &url, int width) {
    return QString::number(width) + QLatin1Char(' ') + url;
}

QImage PhotoPictureSource::peek(const QString &url, int width) {
    const QString key = keyOf(url, width);
    if (const QImage *img = images_.object(key)) return *img;
    if (!failed_.contains(key) && !loading_.contains(key)) start(url, width);
    return QImage();
}

bool PhotoPictureSource::failed(const QString &url, int width) const {
    return failed_.contains(keyOf(url, width));
}

void PhotoPictureSource::start(const QString &url, int width) {
    const QString key = keyOf(url, width);
    if (!urlAllowed(url)) {
        failed_.insert(key);
        QMetaObject::invokeMethod(this, [this, url] { emit changed(url); }, Qt::QueuedConnection);
        return;
    }
    loading_.insert(key);
    QNetworkRequest request{QUrl(url)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(30'000);
    QNetworkReply *reply = network_.get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply, url, width, key] {
        reply->deleteLater();
        loading_.remove(key);
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        QImage img;
        if (reply->error() == QNetworkReply::NoError && status == 200)
            img = decode(reply->readAll(), width);
        if (img.isNull()) {
            failed_.insert(key);
        } else {
            const qsizetype kb = qMax<qsizetype>(1, img.sizeInBytes() / 1024);
            images_.insert(key, new QImage(std::move(img)), kb);
        }
        emit changed(url);
    });
}
