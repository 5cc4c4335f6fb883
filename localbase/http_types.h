#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <memory>

class QIODevice;

namespace localbase {

class UploadSpool;

// A request as the handlers see it: the query split into decoded pairs in their order (a key may
// repeat), header names lower-cased.
struct HttpRequest {
    QByteArray method;
    QString path;
    QList<QPair<QString, QString>> query;
    QHash<QByteArray, QByteArray> headers;
    QByteArray body;
    // A storage upload's plain body, written to a file as it arrives instead of into `body`, so
    // that no upload is ever held in memory; `body` stays empty then.
    std::shared_ptr<UploadSpool> bodyFile;
    QString baseUrl;  // "http://127.0.0.1:<port>"

    QByteArray header(const QByteArray &lowerName) const { return headers.value(lowerName); }
    QString queryValue(const QString &key) const {
        for (const auto &[k, v] : query)
            if (k == key) return v;
        return {};
    }
    bool hasQuery(const QString &key) const {
        for (const auto &kv : query)
            if (kv.first == key) return true;
        return false;
    }
};

struct HttpReply {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // A body sent from a device (a stored file) instead of `body`: `streamLength` bytes read from
    // it in small pieces as the client takes them, so a large download is never held whole.
    std::shared_ptr<QIODevice> stream;
    qint64 streamLength = 0;

    static HttpReply json(int status, const QJsonObject &obj) {
        HttpReply r;
        r.status = status;
        r.addHeader("Content-Type", "application/json; charset=utf-8");
        r.body = QJsonDocument(obj).toJson(QJsonDocument::Compact);
        return r;
    }
    static HttpReply empty(int status) {
        HttpReply r;
        r.status = status;
        return r;
    }
    void addHeader(const QByteArray &name, const QByteArray &value) {
        headers.append(qMakePair(name, value));
    }
    void setHeader(const QByteArray &name, const QByteArray &value) {
        for (auto &h : headers)
            if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
                h.second = value;
                return;
            }
        addHeader(name, value);
    }
};

}  // namespace localbase
