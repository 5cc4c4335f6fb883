#pragma once

#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

namespace backend {
class BackendClient;
}

// The images behind a shared cloud folder link, through the backend function "dropbox-images":
// a listing (one map per image with at least "id" and "path", passed on unchanged) and copies of
// a batch of them stored where the pool can show them. A failed call (an error status, no
// connection) reaches the caller; a reply of another shape gives an empty result.
class DropboxImportService {
public:
    explicit DropboxImportService(backend::BackendClient &client);

    // {"url": the trimmed link, "mode": "list"}: the object entries of "items".
    QCoro::Task<QList<QJsonObject>> listImages(QString link);
    // The most items the function copies in one call.
    static constexpr int kMaxItemsPerCall = 200;

    // {"mode": "fetch", "items": items}: the text entries of "urls", in order. More than
    // kMaxItemsPerCall items go in several calls, one after another.
    QCoro::Task<QStringList> fetchBatch(QList<QJsonObject> items);
    // The same request: "pairs" as a map from each entry's "id" (as text) to its "url"; a later
    // entry replaces an earlier one of the same id.
    QCoro::Task<QHash<QString, QString>> fetchBatchPairs(QList<QJsonObject> items);

    // An "id" of a listing as text: a text as it is, a whole number in decimal.
    static QString idText(const QJsonValue &id);

private:
    QPointer<backend::BackendClient> client_;
};
