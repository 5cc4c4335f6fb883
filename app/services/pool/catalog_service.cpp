/*
 * Asks the backend's catalogue procedures about an import and turns their JSON replies into plain
 * values. lookup() sends the folder names and hands the reply to read(), which drops whatever has
 * not the expected shape. followUp() makes two calls in a fixed order, the second depending on the
 * first. Failures end as empty or zero results, so a caller cannot tell an unreachable backend
 * from one that knows nothing.
 */
#include "services/pool/catalog_service.h"

#include <QJsonArray>
#include <QJsonObject>
#include <cmath>

#include "platform/backend/backend_client.h"
#include "platform/backend/query_builder.h"

namespace {

QJsonObject codesParam(const QStringList &names) {
    return {{QStringLiteral("p_codes"), QJsonArray::fromStringList(names)}};
}

QJsonObject teamParam(const QString &teamId) { return {{QStringLiteral("p_team"), teamId}}; }

// A member's value as text: a text as it is, a number in decimal, anything else empty.
QString textOf(const QJsonValue &v) {
    if (v.isString()) return v.toString();
    if (v.isDouble()) return QString::number(v.toDouble(), 'g', 15);
    // Booleans come out as words; null, arrays and objects fall through to the empty text.
    if (v.isBool()) return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return {};
}

// A numeric reply: null counts as 0; none for anything but a number.
std::optional<int> countOf(const QJsonValue &v) {
    if (v.isNull() || v.isUndefined()) return 0;
    // A fraction is cut off, so 3.9 counts as 3.
    if (v.isDouble() && std::isfinite(v.toDouble())) return int(v.toDouble());
    return std::nullopt;
}

}  // namespace

CatalogService::CatalogService(backend::BackendClient &client) : client_(&client) {}

CatalogEntries CatalogService::read(const QJsonValue &reply) {
    CatalogEntries out;
    if (!reply.isObject()) return out;
    const QJsonObject object = reply.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isObject()) continue;
        const QJsonObject entry = it.value().toObject();
        const QString nev = textOf(entry.value(u"nev")).trimmed();
        const QString kod = textOf(entry.value(u"kod")).trimmed();
        // A hit without a name still needs an entry, as hit() looks in names alone: "A1": {"nev":
        // " ", "kod": " K7 "} stores "A1" in names and "K7" in codes.
        out.names.insert(it.key(), nev.isEmpty() ? it.key() : nev);
        if (!kod.isEmpty()) out.codes.insert(it.key(), kod);
    }
    return out;
}

QCoro::Task<CatalogEntries> CatalogService::lookup(QStringList folderNames) {
    if (folderNames.isEmpty() || !client_) co_return CatalogEntries{};
    QJsonValue reply;
    try {
        reply = co_await client_->rpc(QStringLiteral("catalog_lookup2"), codesParam(folderNames))
                    .value();
    } catch (...) {
        co_return CatalogEntries{};
    }
    co_return read(reply);
}

QCoro::Task<CatalogFollowUp> CatalogService::followUp(std::optional<QString> teamId) {
    CatalogFollowUp out;
    if (!teamId || teamId->isEmpty() || !client_) co_return out;
    // From here on the coroutine uses its own copies and no member, so it does not depend on the
    // service during a wait; this pointer turns null if the client goes.
    QPointer<backend::BackendClient> client = client_;
    try {
        const QJsonValue reply =
            co_await client->rpc(QStringLiteral("backfill_private"), teamParam(*teamId)).value();
        const std::optional<int> contacts = countOf(reply);
        if (!contacts) co_return out;
        out.contacts = *contacts;
    } catch (...) {
        co_return out;
    }
    if (!client) co_return out;
    try {
        const QJsonValue reply =
            co_await client->rpc(QStringLiteral("register_manual_purchase"), teamParam(*teamId))
                .value();
        out.assigned = countOf(reply).value_or(0);
    } catch (...) {
        out.assigned = 0;
    }
    co_return out;
}
