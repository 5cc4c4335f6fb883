#pragma once

// Plain HTTP calls to the stand-in for its own tests: one request, waited for on a local event
// loop, with the reply's status, headers and body.

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

namespace localbase_test {

struct RawReply {
    int status = 0;  // 0 = no HTTP reply
    QByteArray body;
    QHash<QByteArray, QByteArray> headers;  // lower-case names
    QString networkError;

    QJsonDocument doc() const { return QJsonDocument::fromJson(body); }
    QJsonObject object() const { return doc().object(); }
    QJsonArray array() const { return doc().array(); }
    QByteArray header(const QByteArray &lowerName) const { return headers.value(lowerName); }
};

using Headers = QList<QPair<QByteArray, QByteArray>>;

RawReply rawRequest(const QByteArray &method, const QUrl &url, const Headers &headers = {},
                    const QByteArray &body = {});

// Requests against the shared LocalBackend: `path` is appended to its URL; the anonymous key is
// sent as `apikey`, and `token` (when not empty) as the bearer token.
RawReply call(const QByteArray &method, const QString &path, const QString &token = {},
              const QByteArray &body = {}, const Headers &extra = {});

// Signs in with e-mail and password; returns the session object (empty on failure).
QJsonObject signIn(const QString &email, const QString &password);

// Encodes a query value as a client would (UTF-8 percent-encoding, "+" kept distinct).
QString enc(const QString &value);

}  // namespace localbase_test
