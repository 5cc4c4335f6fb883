#include "services/todos/todo_service.h"

#include <QJsonObject>
#include <stdexcept>

#include "platform/backend/backend_client.h"

TodoService::TodoService(backend::BackendClient &client) : client_(&client) {}

QString TodoService::statusForStop(const QString &szervezes) {
    if (szervezes == QLatin1String("done") || szervezes == QLatin1String("doing")) return szervezes;
    return QStringLiteral("open");
}

QCoro::Task<> TodoService::syncFromStop(qint64 recceId, qint64 locationId, QString szervezes) {
    if (!client_) throw std::runtime_error("the backend client is gone");
    const backend::Query query =
        client_->from(QStringLiteral("todos"))
            .update(QJsonObject{{QStringLiteral("status"), statusForStop(szervezes)}})
            .eq(QStringLiteral("recce_id"), recceId)
            .eq(QStringLiteral("location_id"), locationId);
    co_await query.execute();
}
