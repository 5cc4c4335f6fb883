/*
 * Reads and writes a team's mailbox login as one row of a backend table, keyed by the team's id.
 * Both operations are single awaited requests with nothing kept in between, so each read asks the
 * backend again.
 */
#include "services/mail/team_mailbox_store.h"

#include <QJsonObject>

#include "platform/backend/backend_client.h"
#include "platform/backend/query_builder.h"

namespace {
const QString kTable = QStringLiteral("team_mailboxes");
}

TeamMailboxStore::TeamMailboxStore() : client_(&backend::BackendClient::instance()) {}

TeamMailboxStore::TeamMailboxStore(backend::BackendClient &client) : client_(&client) {}

// The parameters are taken by value because the coroutine's frame must own them while it is
// suspended.
QCoro::Task<std::optional<TeamMailbox>> TeamMailboxStore::getForTeam(QString teamId) {
    backend::Query query = client_->from(kTable).select(QStringLiteral("email, password"));
    query.eq(QStringLiteral("team_id"), teamId);
    const std::optional<QJsonObject> row = co_await query.maybeSingle();
    if (!row) co_return std::nullopt;
    // A column that is missing or not a string becomes an empty string, so a returned mailbox may
    // still have empty fields.
    co_return TeamMailbox{row->value(u"email").toString(), row->value(u"password").toString()};
}

QCoro::Task<> TeamMailboxStore::saveForTeam(QString teamId, QString email, QString password) {
    const QJsonObject row{{QStringLiteral("team_id"), teamId},
                          {QStringLiteral("email"), email},
                          {QStringLiteral("password"), password}};
    // The conflict key makes a second save for the same team replace its row instead of adding
    // another.
    backend::Query query = client_->from(kTable).upsert(row, QStringLiteral("team_id"));
    QCoro::Task<backend::QueryResult> write = query.execute();
    co_await std::move(write);
}
