#pragma once
// Shared folder trees of the "dropbox-images" stand-in that a test puts up and changes between
// calls, and its scripted next reply, both as the service role.
//
//     cloud_folder_fixture::putTree("t1", {{"id:1", "/Malom/1.jpg"}, {"id:2", "/Kert/a.png"}});
//     QString link = cloud_folder_fixture::link("t1");

#include <QCoroNetworkReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPair>
#include <QString>

#include <gtest/gtest.h>

#include "support/local_backend.h"
#include "support/task_runner.h"

namespace cloud_folder_fixture {

using File = QPair<QString, QString>;  // id, path

inline QCoro::Task<int> post(QJsonObject body) {
    auto &lb = testing_support::LocalBackend::shared();
    QNetworkAccessManager nam;
    QNetworkRequest request(QUrl(lb.url() + QStringLiteral("/functions/v1/dropbox-images")));
    request.setRawHeader("apikey", lb.serviceKey().toUtf8());
    request.setRawHeader("Authorization", "Bearer " + lb.serviceKey().toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply *r = nam.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    co_await qCoro(r).waitForFinished();
    const int code = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    r->deleteLater();
    co_return code;
}

// Puts up (or replaces) the tree `name`.
inline void putTree(const QString &name, const QList<File> &files) {
    QJsonArray list;
    for (const File &f : files) list.append(QJsonObject{{"id", f.first}, {"path", f.second}});
    ASSERT_EQ(testing_support::runTask(post({{"mode", "tree"}, {"tree", name}, {"files", list}})),
              204);
}

// Lines up the next reply of the function.
inline void script(const QJsonValue &reply, int status = 200) {
    ASSERT_EQ(testing_support::runTask(
                  post({{"mode", "script"}, {"status", status}, {"reply", reply}})),
              204);
}

inline QString link(const QString &tree) {
    return QStringLiteral("https://www.dropbox.com/scl/fo/%1/h?rlkey=k&dl=0").arg(tree);
}

// `count` files "<prefix>-<n>" under "/<folder>/".
inline QList<File> files(const QString &prefix, const QString &folder, int count, int from = 1) {
    QList<File> out;
    for (int i = from; i < from + count; ++i)
        out.append({QStringLiteral("%1-%2").arg(prefix).arg(i),
                    QStringLiteral("/%1/%2.jpg").arg(folder).arg(i, 3, 10, QChar('0'))});
    return out;
}

}  // namespace cloud_folder_fixture
