/*
 * Reads and writes the signed-in user's assistant conversations in one backend table, with a disk
 * copy behind the list. A successful read in list replaces the copy, and a failed one falls back
 * to it. The calls create, save and deleteRow leave the copy alone, so it stays as it was until
 * the next successful list or forgetCache. Those two find the file through cacheKey and must keep
 * using it, or sign-out would miss the copy.
 */
#include "services/ai/ai_chat_store.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QJsonObject>
#include <exception>

#include "platform/backend/auth_client.h"
#include "platform/backend/backend_client.h"
#include "platform/backend/query_builder.h"
#include "services/offline/local_data_cache.h"
#include "services/session/team_context.h"

namespace {

const QString kTable = QStringLiteral("ai_conversations");

// The readable rows; a row that is no conversation is reported and left out.
QList<AiConversation> conversationsOf(const QJsonArray &rows) {
    QList<AiConversation> out;
    for (const QJsonValue &v : rows) {
        // Caught row by row, so one unreadable conversation costs only itself; an exception of
        // another type still ends the whole conversion.
        try {
            out.append(AiConversation::fromMap(v.toObject()));
        } catch (const AiConversationFormatError &e) {
            qWarning().noquote() << "assistant conversation skipped:" << e.what();
        }
    }
    return out;
}

// An empty text becomes JSON null, so a missing user id goes to the backend as null and not as "".
QJsonValue orNull(const QString &text) {
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

}  // namespace

AiChatStore::AiChatStore() : AiChatStore(backend::BackendClient::instance()) {}

AiChatStore::AiChatStore(backend::BackendClient &client) : client_(&client) {}

QString AiChatStore::cacheKey(const QString &userId) {
    return QStringLiteral("aichats_") + (userId.isEmpty() ? QStringLiteral("anon") : userId);
}

QCoro::Task<QList<AiConversation>> AiChatStore::list() {
    backend::BackendClient &client = backend::requireClient(client_);
    const QString userId = client.auth().currentUser().id;
    // Fixed before the first co_await, so a change of user during the request cannot send these
    // rows to another user's copy.
    const QString key = cacheKey(userId);
    QJsonArray rows;
    std::exception_ptr failure;
    try {
        // Only the caller's own conversations; the backend's row security says the same.
        const backend::Query query =
            client.from(kTable)
                .select(QStringLiteral("id, title, messages, updated_at"))
                .eq(QStringLiteral("user_id"), orNull(userId))
                .order(QStringLiteral("updated_at"), backend::Order::Descending);
        rows = co_await query.rows();
    } catch (...) {
        // C++ allows no co_await inside a catch handler, so the failure is kept here and the copy
        // is read after the block.
        failure = std::current_exception();
    }
    if (!failure) {
        // The rows are kept as they came, unreadable ones included; they are parsed again on each
        // read of the copy.
        co_await LocalDataCache::instance().saveRaw(key, rows);
        co_return conversationsOf(rows);
    }
    const std::optional<QJsonArray> kept = co_await LocalDataCache::instance().loadRaw(key);
    if (!kept) std::rethrow_exception(failure);
    co_return conversationsOf(*kept);
}

QCoro::Task<QString> AiChatStore::create(QString title) {
    backend::BackendClient &client = backend::requireClient(client_);
    const std::optional<QString> team = currentTeamId();
    const QJsonObject row{{QStringLiteral("user_id"), orNull(client.auth().currentUser().id)},
                          {QStringLiteral("team_id"), team ? QJsonValue(*team) : QJsonValue()},
                          {QStringLiteral("title"), title},
                          {QStringLiteral("messages"), QJsonArray()}};
    const backend::Query insert = client.from(kTable).insert(row).select(QStringLiteral("id"));
    const QJsonObject made = co_await insert.single();
    // An id that is not a JSON string comes back as an empty string, since toString does not
    // convert numbers.
    co_return made.value(u"id").toString();
}

QCoro::Task<> AiChatStore::save(QString id, QJsonArray messages) {
    backend::BackendClient &client = backend::requireClient(client_);
    // With its offset, so that every machine orders and dates the history alike.
    const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    // The stored array is replaced, not extended: with two messages stored, passing only a third
    // leaves one, so callers pass the full history.
    const backend::Query update =
        client.from(kTable)
            .update(QJsonObject{{QStringLiteral("messages"), messages},
                                {QStringLiteral("updated_at"), now}})
            .eq(QStringLiteral("id"), id);
    co_await update.execute();
}

QCoro::Task<> AiChatStore::deleteRow(QString id) {
    backend::BackendClient &client = backend::requireClient(client_);
    const backend::Query remove = client.from(kTable).deleteRows().eq(QStringLiteral("id"), id);
    co_await remove.execute();
}

QCoro::Task<> AiChatStore::forgetCache(QString userId) {
    // The id comes from the caller and not from the client's session, so this also works once the
    // user is signed out.
    const QString key = cacheKey(userId);
    // Emptied in order with the cache's other work on the file, then removed.
    co_await LocalDataCache::instance().saveRaw(key, QJsonArray());
    QFile::remove(LocalDataCache::fileFor(key));
}
