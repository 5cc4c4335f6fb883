/*
 * Sends one image, from memory or from a disk file, to the backend's upload function and hands
 * back the URL found in its JSON answer. The public upload calls all end in send(), which reports
 * trouble by throwing; they turn the exception into a log line and a null string, so their callers
 * test the result instead of catching. send() keeps a fixed order: check the file, get the user's
 * token, post under a stall timer, then judge the answer.
 */
#include "services/files/image_upload_service.h"

#include <QCoroNetworkReply>
#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QTimer>
#include <memory>
#include <stdexcept>

#include "core/config.h"
#include "platform/backend/backend_client.h"
#include "platform/backend/postgrest_encoding.h"
#include "services/offline/offline_util.h"

namespace {

struct UploadFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const QString &why) {
    throw UploadFailure(why.toStdString());
}

}  // namespace

ImageUploadService::ImageUploadService() = default;

ImageUploadService::ImageUploadService(backend::BackendClient &client) : client_(&client) {}

backend::BackendClient &ImageUploadService::client() const {
    return client_ ? *client_ : backend::BackendClient::instance();
}

QString ImageUploadService::contentTypeFor(const QString &extension) {
    const QString ext = extension.toLower();
    if (ext == QLatin1String("png")) return QStringLiteral("image/png");
    if (ext == QLatin1String("gif")) return QStringLiteral("image/gif");
    if (ext == QLatin1String("webp")) return QStringLiteral("image/webp");
    return QStringLiteral("image/jpeg");
}

QCoro::Task<QString> ImageUploadService::upload(QByteArray bytes, QString extension) const {
    // Worked out before the next line moves the extension away.
    const QString contentType = contentTypeFor(extension);
    co_return co_await upload(std::move(bytes), std::move(extension), contentType);
}

QCoro::Task<QString> ImageUploadService::upload(QByteArray bytes, QString extension,
                                                QString contentType, QString objectKey) const {
    try {
        // The await has to stay inside the try: send() is a coroutine, so what it throws surfaces
        // here, where it is awaited.
        co_return co_await send(std::move(bytes), QString(), std::move(extension),
                                std::move(contentType), std::move(objectKey));
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("[upload] image not uploaded: %1").arg(errorText(e));
    }
    co_return QString();
}

QCoro::Task<QString> ImageUploadService::uploadFile(QString path, QString extension,
                                                    QString contentType, QString objectKey) const {
    try {
        // A path that is not empty is what makes send() read the file; the empty bytes are then
        // ignored.
        co_return co_await send(QByteArray(), std::move(path), std::move(extension),
                                std::move(contentType), std::move(objectKey));
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("[upload] image not uploaded: %1").arg(errorText(e));
    }
    co_return QString();
}

qint64 ImageUploadService::fileSizeLimit() {
    return AppConfig::backendFileSizeLimit();
}

QCoro::Task<QString> ImageUploadService::send(QByteArray bytes, QString path, QString extension,
                                              QString contentType, QString objectKey) const {
    // A file goes out from the file itself, a piece at a time. Its size is checked first: the
    // backend refuses a body over its limit only once it has come whole, and nothing of a file
    // that cannot be stored is sent.
    // The file lives as long as the reply that reads it (it becomes the reply's child).
    std::unique_ptr<QFile> file;
    if (!path.isEmpty()) {
        file = std::make_unique<QFile>(path);
        if (!file->open(QIODevice::ReadOnly))
            fail(QStringLiteral("%1 cannot be read: %2").arg(path, file->errorString()));
        if (file->size() <= 0) fail(QStringLiteral("%1 is empty").arg(path));
        // A file of exactly the limit passes, one byte more fails.
        if (isTooLarge(file->size()))
            fail(QStringLiteral("%1 is %2 bytes, over the backend's file size limit of %3 bytes")
                     .arg(path)
                     .arg(file->size())
                     .arg(fileSizeLimit()));
    }
    backend::BackendClient &backend = client();
    // The function stores on behalf of a user; the anonymous key alone would be refused.
    const QString token = co_await backend.auth().accessTokenForRequest();
    if (token.isEmpty()) fail(QStringLiteral("nobody is signed in"));

    QList<QPair<QString, QString>> query{{QStringLiteral("ext"), extension},
                                         {QStringLiteral("ct"), contentType}};
    // Left out altogether when there is no key, rather than sent as an empty one.
    if (!objectKey.isEmpty()) query.append({QStringLiteral("key"), objectKey});
    QNetworkRequest request(backend.serviceUrl(QStringLiteral("/functions/v1/upload-image"),
                                               backend::postgrest::encodeQuery(query)));
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    request.setRawHeader("apikey", backend.anonKey().toUtf8());
    request.setRawHeader("content-type", contentType.toUtf8());
    // A redirect is not followed, so the bearer token and the image go only to the URL built
    // above. A 3xx answer fails below as a status other than 200.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);

    // A time-out that restarts on every sign of progress: a large photo on a slow line may take
    // long, but one whose transfer or answer has stalled is given up.
    QTimer stall;
    stall.setSingleShot(true);
    // abort() ends the reply much as a lost connection does; this flag tells the two apart
    // afterwards.
    bool timedOut = false;
    QNetworkReply *reply = nullptr;
    if (file) {
        request.setHeader(QNetworkRequest::ContentLengthHeader, file->size());
        reply = backend.network().post(request, file.get());
        // From here the reply owns the file. The unique_ptr has to let go of it, or the file would
        // be deleted twice.
        file.release()->setParent(reply);
    } else {
        reply = backend.network().post(request, bytes);
    }
    // Cleans up on every way out, the throws below included. It is deleteLater() and not delete
    // because the coroutine may be resumed from within one of the reply's own signals.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(
        reply, [](QNetworkReply *r) { r->deleteLater(); });
    QObject::connect(&stall, &QTimer::timeout, reply, [&timedOut, reply] {
        timedOut = true;
        reply->abort();
    });
    // start() without an argument reuses the interval set by start(timeoutMs_) below: with 60000
    // ms, progress after 50 s moves the deadline to 110 s. The timer is the context object, so a
    // reply that outlives this coroutine cannot restart a destroyed timer.
    QObject::connect(reply, &QNetworkReply::uploadProgress, &stall, [&stall] { stall.start(); });
    QObject::connect(reply, &QNetworkReply::downloadProgress, &stall, [&stall] { stall.start(); });
    stall.start(timeoutMs_);
    co_await qCoro(reply).waitForFinished();
    stall.stop();

    // Tested before the status: an aborted reply may have none and would pass for a network error.
    if (timedOut)
        fail(QStringLiteral("timed out after %1 s without progress").arg(timeoutMs_ / 1000.0));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status means that no HTTP answer came. An answer such as 500 has one and is reported with
    // its text further down.
    if (!status.isValid() || status.toInt() <= 0)
        throw backend::NetworkError(reply->error(), reply->errorString());
    const QByteArray body = reply->readAll();
    QStringDecoder utf8(QStringDecoder::Utf8);
    // Assigning to a QString runs the decoder, so hasError() has to come after it. The text serves
    // both the error message and the parser.
    const QString text = utf8(body);
    if (utf8.hasError()) fail(QStringLiteral("the answer is not UTF-8"));
    // Other 2xx codes count as failures too. The cut at 300 characters keeps a long error page out
    // of the log.
    if (status.toInt() != 200)
        fail(QStringLiteral("status %1: %2").arg(status.toInt()).arg(text.left(300)));
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        fail(QStringLiteral("the answer is no JSON object"));
    const QJsonValue url = doc.object().value(QStringLiteral("url"));
    // A missing member gives an undefined value, which is no string either, so this covers both
    // cases.
    if (!url.isString()) fail(QStringLiteral("the answer holds no URL"));
    co_return url.toString();
}
