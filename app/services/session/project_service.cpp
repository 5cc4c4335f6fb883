/*
 * Reads the project list through the disk cache, under a key made from the user's id. myProjects()
 * hands the cache a fetch function and, when the cache is to answer first, a callback that updates
 * currentProject from the fresh rows; the rows returned are then parsed into projects.
 */
#include "services/session/project_service.h"

#include "platform/backend/backend_client.h"
#include "services/session/project_context.h"
#include "services/offline/local_data_cache.h"

ProjectService::ProjectService(backend::BackendClient &client) : client_(&client) {}

QString ProjectService::projectsCacheKey(const QString &userId) {
    return QStringLiteral("projects_my_") + (userId.isEmpty() ? QStringLiteral("anon") : userId);
}

QString ProjectService::projectsSelect() {
    return QStringLiteral(
        "id,munkacim,cegnev,cegcim,adoszam,team_id,fx_rate,fx_currency,kezdo_datum,veg_datum");
}

QCoro::Task<QList<Project>> ProjectService::myProjects(bool cacheFirst) {
    const QString userId =
        (client_ && client_->auth().isSignedIn()) ? client_->auth().currentUser().id : QString();
    QPointer<backend::BackendClient> client = client_;
    // Captures the guarded client pointer instead of `this`, so a refresh in the background does
    // not depend on the service still existing.
    auto fetch = [client]() -> QCoro::Task<QJsonArray> {
        co_return co_await backend::requireClient(client)
            .from(QStringLiteral("projects"))
            .select(projectsSelect())
            .order(QStringLiteral("created_at"), backend::Order::Descending)
            .fetchAll();
    };
    const QString key = projectsCacheKey(userId);
    QJsonArray rows;
    if (cacheFirst) {
        rows = co_await LocalDataCache::instance().cachedRowsFirst(
            key, fetch, [](const QJsonArray &fresh) {
                // With no project chosen there is nothing to refresh, and the callback must not
                // choose one itself.
                const auto &current = currentProject().value();
                if (!current) return;
                for (const QJsonValue &row : fresh) {
                    auto p = Project::fromMap(row.toObject());
                    // A row that does not parse is passed over.
                    if (p && p->id == current->id) {
                        currentProject().set(*p);
                        return;
                    }
                }
            });
    } else {
        rows = co_await LocalDataCache::instance().racedRows(key, fetch);
    }
    co_return Project::listFromRows(rows);
}
