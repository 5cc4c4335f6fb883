#pragma once

// Every request a client sends from the log's start on, as "<verb> <path>" (with "?<query>" when
// asked for) once its reply is in.
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include "platform/backend/backend_client.h"

namespace testing_support {

struct RequestLog {
    enum class Form { Path, PathAndQuery };

    QStringList lines;
    QObject context;

    explicit RequestLog(backend::BackendClient &client, Form form = Form::Path) {
        // A request already under way belongs to what ran before the log: a read answered from
        // a kept list leaves its own request running, and its reply may come in much later.
        for (QNetworkReply *reply : client.network().findChildren<QNetworkReply *>())
            if (!reply->isFinished()) earlier_.insert(reply);
        QObject::connect(&client.network(), &QNetworkAccessManager::finished, &context,
                         [this, form](QNetworkReply *reply) {
                             if (earlier_.remove(reply)) return;
                             QString line = verbOf(reply) + QLatin1Char(' ') + reply->url().path();
                             if (form == Form::PathAndQuery)
                                 line += QLatin1Char('?') + reply->url().query(QUrl::FullyDecoded);
                             lines << line;
                         });
    }
    int count(const QString &line) const { return int(lines.count(line)); }

private:
    static QString verbOf(const QNetworkReply *reply) {
        const QByteArray custom =
            reply->request().attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
        if (!custom.isEmpty()) return QString::fromLatin1(custom);
        switch (reply->operation()) {
        case QNetworkAccessManager::GetOperation: return QStringLiteral("GET");
        case QNetworkAccessManager::PostOperation: return QStringLiteral("POST");
        case QNetworkAccessManager::DeleteOperation: return QStringLiteral("DELETE");
        default: return QStringLiteral("OTHER");
        }
    }
    // Replies that were under way at the start; each leaves the set as it finishes, before it can
    // be deleted, so a later reply at the same address is never taken for it.
    QSet<QNetworkReply *> earlier_;
};

}  // namespace testing_support
