/*
 * Finds or makes the signed-in user's feed row for the current project and builds addresses from
 * its token. ensureToken reads first and inserts only when nothing is found; renewToken deletes
 * and then runs ensureToken, whose insert path brings the new token. feedUrl and webcalUrl work on
 * a token already in hand, so a caller awaits one of the two coroutines first.
 */
#include "services/todos/calendar_feed_service.h"

#include <QJsonObject>
#include <QUrl>

#include "core/config.h"
#include "platform/backend/backend_client.h"
#include "platform/backend/backend_error.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"

namespace {
const QString kTable = QStringLiteral("calendar_feeds");
}  // namespace

CalendarFeedService::CalendarFeedService()
    : client_(backend::BackendClient::hasInstance() ? &backend::BackendClient::instance() : nullptr) {}

CalendarFeedService::CalendarFeedService(backend::BackendClient &client) : client_(&client) {}

backend::BackendClient &CalendarFeedService::client() const {
    return backend::requireClient(client_);
}

QCoro::Task<std::optional<QString>> CalendarFeedService::ensureToken() {
    const std::optional<QString> project = currentProjectId();
    const QString user = client_ ? client_->auth().currentUser().id : QString();
    if (!project || user.isEmpty()) co_return std::nullopt;
    backend::Query read = client().from(kTable).select(QStringLiteral("token"));
    read.eq(QStringLiteral("project_id"), *project).eq(QStringLiteral("created_by"), user).limit(1);
    const std::optional<QJsonObject> found = co_await read.maybeSingle();
    if (found) co_return found->value(u"token").toString();
    QJsonObject row;
    // Neither token nor created_by is sent, yet the read above filters on created_by: the backend
    // has to fill in both, or the next call would not find this row.
    row.insert(QStringLiteral("project_id"), *project);
    const std::optional<QString> team = currentTeamId();
    row.insert(QStringLiteral("team_id"), team ? QJsonValue(*team) : QJsonValue());
    backend::Query insert = client().from(kTable).insert(row);
    insert.select(QStringLiteral("token"));
    const QJsonObject made = co_await insert.single();
    co_return made.value(u"token").toString();
}

QCoro::Task<std::optional<QString>> CalendarFeedService::renewToken() {
    const std::optional<QString> project = currentProjectId();
    const QString user = client_ ? client_->auth().currentUser().id : QString();
    if (!project || user.isEmpty()) co_return std::nullopt;
    // The row goes with its token; the next read makes a new one.
    backend::Query drop = client().from(kTable).deleteRows();
    drop.eq(QStringLiteral("project_id"), *project).eq(QStringLiteral("created_by"), user);
    // Awaited before ensureToken: with the old row still there, its read would hand back the old
    // token.
    co_await drop.rows();
    co_return co_await ensureToken();
}

QString CalendarFeedService::feedUrl(const QString &token) {
    // Encoding keeps a "&" or "+" in the token from changing the query; the encoded bytes are
    // ASCII, so fromLatin1 loses nothing.
    return AppConfig::backendUrl() + QStringLiteral("/functions/v1/calendar-feed?token=") +
           QString::fromLatin1(QUrl::toPercentEncoding(token));
}

QString CalendarFeedService::webcalUrl(const QString &token) {
    QString url = feedUrl(token);
    if (url.startsWith(QLatin1String("https://"))) url.replace(0, 8, QStringLiteral("webcal://"));
    return url;
}

QString CalendarFeedService::addByUrlPage() {
    return AppConfig::value(QStringLiteral("google/calendar_base")) + QStringLiteral("/calendar/u/0/r/settings/addbyurl");
}
