/*
 * Talks to the backend function that lists a shared folder's images and copies batches of them.
 * The requests build a JSON body, send it through call() and pick out the one member they need.
 * Listed items go back unchanged into the fetch calls, and idText() gives their ids a single text
 * form, so that ids from different replies can be compared.
 */
#include "services/pool/dropbox_import_service.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>
#include <stdexcept>

#include "platform/backend/backend_client.h"
#include "platform/backend/functions_client.h"

namespace {

constexpr const char *kFunction = "dropbox-images";

// A body that is not JSON becomes a null value, and toObject() on that gives an empty object, so
// the callers find their member missing and need no check of their own. A missing client throws,
// unlike an odd reply.
QCoro::Task<QJsonValue> call(QPointer<backend::BackendClient> client, QJsonObject body) {
    if (!client) throw std::runtime_error("no backend client");
    const backend::HttpResponse r =
        co_await client->functions().invoke(QString::fromLatin1(kFunction), body);
    const QJsonDocument doc = QJsonDocument::fromJson(r.body);
    if (doc.isObject()) co_return doc.object();
    if (doc.isArray()) co_return doc.array();
    co_return QJsonValue();
}

QJsonArray itemsArray(const QList<QJsonObject> &items) {
    QJsonArray out;
    for (const QJsonObject &o : items) out.append(o);
    return out;
}

// The request bodies, built outside the coroutines (g++ 12 fails on some initializer lists
// inside a coroutine body).
QJsonObject listBody(const QString &link) {
    return {{QStringLiteral("url"), link.trimmed()}, {QStringLiteral("mode"), QStringLiteral("list")}};
}

QJsonObject fetchBody(const QList<QJsonObject> &items) {
    return {{QStringLiteral("mode"), QStringLiteral("fetch")},
            {QStringLiteral("items"), itemsArray(items)}};
}

}  // namespace

DropboxImportService::DropboxImportService(backend::BackendClient &client) : client_(&client) {}

QString DropboxImportService::idText(const QJsonValue &id) {
    if (id.isString()) return id.toString();
    if (id.isDouble()) {
        const double v = id.toDouble();
        // Below 9.0e15 a double holds whole numbers exactly (the limit is 2^53, about 9.007e15),
        // so 42.0 becomes "42". Other values are written with 17 significant digits, enough to
        // tell two doubles apart.
        if (std::isfinite(v) && v == std::trunc(v) && std::abs(v) < 9.0e15)
            return QString::number(qint64(v));
        return QString::number(v, 'g', 17);
    }
    return {};
}

QCoro::Task<QList<QJsonObject>> DropboxImportService::listImages(QString link) {
    const QJsonValue reply = co_await call(client_, listBody(link));
    QList<QJsonObject> out;
    const QJsonValue items = reply.toObject().value(u"items");
    if (!items.isArray()) co_return out;
    for (const QJsonValue &v : items.toArray())
        if (v.isObject()) out.append(v.toObject());
    co_return out;
}

// The function copies at most kMaxItemsPerCall items per call: more go in calls of that size,
// one after another, their answers joined in order.
QCoro::Task<QStringList> DropboxImportService::fetchBatch(QList<QJsonObject> items) {
    QStringList out;
    // One call at least, as for an empty list the function still answers.
    for (qsizetype start = 0; start == 0 || start < items.size(); start += kMaxItemsPerCall) {
        // With 450 items the calls take 200, 200 and 50; mid() cuts the last slice short by
        // itself.
        const QJsonObject body = fetchBody(items.mid(start, kMaxItemsPerCall));
        QCoro::Task<QJsonValue> fetching = call(client_, body);
        const QJsonValue reply = co_await std::move(fetching);
        const QJsonValue urls = reply.toObject().value(u"urls");
        // An answer without the list adds nothing and the next slice still goes out. A call that
        // throws ends the whole fetch, and the addresses of earlier slices do not reach the
        // caller.
        if (!urls.isArray()) continue;
        for (const QJsonValue &v : urls.toArray())
            if (v.isString()) out.append(v.toString());
    }
    co_return out;
}

QCoro::Task<QHash<QString, QString>> DropboxImportService::fetchBatchPairs(
    QList<QJsonObject> items) {
    QHash<QString, QString> out;
    // One call at least, as for an empty list the function still answers.
    for (qsizetype start = 0; start == 0 || start < items.size(); start += kMaxItemsPerCall) {
        const QJsonObject body = fetchBody(items.mid(start, kMaxItemsPerCall));
        QCoro::Task<QJsonValue> fetching = call(client_, body);
        const QJsonValue reply = co_await std::move(fetching);
        const QJsonValue pairs = reply.toObject().value(u"pairs");
        if (!pairs.isArray()) continue;
        for (const QJsonValue &v : pairs.toArray()) {
            if (!v.isObject()) continue;
            const QJsonObject o = v.toObject();
            const QJsonValue url = o.value(u"url");
            // An entry without a text url is kept with an empty one, so the caller can tell an
            // image that was answered for from one the reply left out.
            out.insert(idText(o.value(u"id")), url.isString() ? url.toString() : QString());
        }
    }
    co_return out;
}
