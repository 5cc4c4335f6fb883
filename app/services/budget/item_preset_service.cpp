/*
 * Lists, upserts and deletes rows of one table through queries that are built first and run by the
 * awaited call at the end. Each method asks for the current team before it touches the client and
 * does nothing without one, and each query carries that team's id.
 */
#include "services/budget/item_preset_service.h"

#include <QJsonArray>
#include <QJsonObject>

#include "models/budget_format_error.h"
#include "platform/backend/backend_client.h"
#include "platform/backend/query_builder.h"
#include "services/session/team_context.h"

namespace {
const QString kTable = QStringLiteral("item_presets");
const QString kAdditional = QStringLiteral("additional");
}  // namespace

ItemPresetService::ItemPresetService(backend::BackendClient &client) : client_(&client) {}

QCoro::Task<QList<QPair<qint64, QString>>> ItemPresetService::fetchAll() {
    QList<QPair<qint64, QString>> out;
    const std::optional<QString> team = currentTeamId();
    if (!team) co_return out;
    backend::Query query = backend::requireClient(client_).from(kTable);
    // Position decides first, id breaks ties: rows (id 7, position 999), (id 9, 999) and (id 12,
    // 3) come as 9, 7, 12.
    query.select(QStringLiteral("id, nev"))
        .eq(QStringLiteral("team_id"), *team)
        .eq(QStringLiteral("kategoria"), kAdditional)
        .order(QStringLiteral("sorrend"), backend::Order::Descending, backend::Nulls::Last)
        .order(QStringLiteral("id"), backend::Order::Descending, backend::Nulls::Last);
    const QJsonArray rows = co_await query.fetchAll();
    for (const QJsonValue &v : rows) {
        const QJsonObject row = v.toObject();
        const QJsonValue id = row.value(QStringLiteral("id"));
        // One bad id throws away the whole list, while a null or missing name only becomes an
        // empty text.
        if (!id.isDouble()) throw BudgetFormatError("item preset: id is no number");
        out.append({id.toInteger(), row.value(QStringLiteral("nev")).toVariant().toString()});
    }
    co_return out;
}

QCoro::Task<> ItemPresetService::add(QString nev) {
    const QString name = nev.trimmed();
    const std::optional<QString> team = currentTeamId();
    if (name.isEmpty() || !team) co_return;
    backend::Query query = backend::requireClient(client_).from(kTable);
    // The last argument names the conflict columns: a name the team already has in this category
    // updates its row back to position 999 instead of adding a second one.
    query.upsert(QJsonObject{{QStringLiteral("team_id"), *team},
                             {QStringLiteral("kategoria"), kAdditional},
                             {QStringLiteral("nev"), name},
                             {QStringLiteral("sorrend"), 999}},
                 QStringLiteral("team_id,kategoria,nev"));
    co_await query.execute();
}

QCoro::Task<> ItemPresetService::deletePreset(qint64 id) {
    const std::optional<QString> team = currentTeamId();
    if (!team) co_return;
    backend::Query query = backend::requireClient(client_).from(kTable);
    // The team filter stands beside the id, so an id of another team matches no row.
    query.deleteRows().eq(QStringLiteral("id"), id).eq(QStringLiteral("team_id"), *team);
    co_await query.execute();
}
