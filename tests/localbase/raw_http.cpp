/*
 * Sends one HTTP request and blocks the caller until the reply ends or 15 seconds pass. signIn
 * goes through call, which adds the shared backend's URL and key and hands over to rawRequest. A
 * Qt application object must exist first, as the waiting runs an event loop.
 */
#include "raw_http.h"

#include <QBuffer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include "support/local_backend.h"

namespace localbase_test {

RawReply rawRequest(const QByteArray &method, const QUrl &url, const Headers &headers,
                    const QByteArray &body) {
    // Created on first use and kept for the whole process, so it is not torn down after the
    // application object.
    static QNetworkAccessManager *nam = new QNetworkAccessManager;
    QNetworkRequest req(url);
    // A redirect is returned as it came, with its 3xx status.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                     QNetworkRequest::ManualRedirectPolicy);
    for (const auto &[k, v] : headers) req.setRawHeader(k, v);
    // Sending goes on after this call returns, so the buffer lives on the heap and is freed with
    // the reply.
    auto *buffer = new QBuffer;
    buffer->setData(body);
    buffer->open(QIODevice::ReadOnly);
    QNetworkReply *reply = nam->sendCustomRequest(req, method, buffer);
    buffer->setParent(reply);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(15000, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) loop.exec();
    RawReply out;
    if (!reply->isFinished()) {
        reply->abort();
        out.networkError = QStringLiteral("timed out");
    }
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.body = reply->readAll();
    for (const auto &[k, v] : reply->rawHeaderPairs()) out.headers.insert(k.toLower(), v);
    // Statuses such as 404 also set error(), so the text is kept for requests that got no HTTP
    // status.
    if (reply->error() != QNetworkReply::NoError && out.status == 0)
        out.networkError = reply->errorString();
    reply->deleteLater();
    return out;
}

RawReply call(const QByteArray &method, const QString &path, const QString &token,
              const QByteArray &body, const Headers &extra) {
    auto &lb = testing_support::LocalBackend::shared();
    Headers h{{"apikey", lb.anonKey().toUtf8()}};
    if (!token.isEmpty())
        h.append(qMakePair(QByteArray("Authorization"), "Bearer " + token.toUtf8()));
    if (!body.isEmpty())
        h.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    // Added last, so a header given here replaces a default of the same name.
    h += extra;
    // The path is taken as already encoded; tolerant mode still accepts a bare ">" as in "->>".
    return rawRequest(method, QUrl::fromEncoded((lb.url() + path).toUtf8(), QUrl::TolerantMode), h,
                      body);
}

QJsonObject signIn(const QString &email, const QString &password) {
    RawReply r = call("POST", QStringLiteral("/auth/v1/token?grant_type=password"), {},
                      QJsonDocument(QJsonObject{{QStringLiteral("email"), email},
                                                {QStringLiteral("password"), password}})
                          .toJson(QJsonDocument::Compact));
    return r.status == 200 ? r.object() : QJsonObject();
}

// "Szilva, nagy" becomes "Szilva%2C%20nagy".
QString enc(const QString &value) {
    return QString::fromUtf8(QUrl::toPercentEncoding(value));
}

}  // namespace localbase_test
