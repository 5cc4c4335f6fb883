/*
 * Carries assistant requests to a backend function and turns its replies into either a JSON object
 * or a text the user can read. The method send takes the current team, has requestBody write the
 * JSON, posts it and passes the answer through checkedReply. The method fetchQuota asks the same
 * function with a GET and gives none where send would throw. Nothing is kept between calls except
 * the pointer to the client; the team is read afresh each time.
 */
#include "services/ai/ai_service.h"

#include <QJsonDocument>
#include <algorithm>

#include "platform/backend/backend_client.h"
#include "platform/backend/functions_client.h"
#include "services/ai/recce_tool_executor.h"
#include "services/session/team_context.h"

namespace {

const QString kFunction = QStringLiteral("claude");

// Truncates a JSON number toward zero; anything else is 0.
qint64 wholeOf(const QJsonValue &v) {
    return v.isDouble() ? qint64(v.toDouble()) : 0;
}

// The failure texts that say the device has no connection, as this service knows them.
bool soundsOffline(const QString &text) {
    // The markers are in lower case and must stay so: "Failed host lookup" is lowered first and
    // then matches "failed host".
    const QString lower = text.toLower();
    for (const char *marker : {"socket", "failed host", "network", "connection"})
        if (lower.contains(QLatin1String(marker))) return true;
    return false;
}

// Compact JSON of any value, a text or a number included.
QByteArray jsonText(const QJsonValue &v) {
    // QJsonDocument takes only an array or an object at the top, so the value is wrapped and the
    // brackets are cut off again: opus becomes ["opus"], 8 bytes, and the middle 6 are "opus" with
    // its quotes.
    const QByteArray wrapped = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

}  // namespace

// The base is built before the member, so the text is copied to UTF-8 for what() before it is
// moved into message_.
AiException::AiException(QString message)
    : std::runtime_error(message.toStdString()), message_(std::move(message)) {}

qint64 AiQuota::remaining() const {
    // The inner max keeps the upper bound from falling below 0, which std::clamp requires. With
    // total 100, used 120 gives 0 and used -5 gives 100.
    return std::clamp<qint64>(total - used, 0, std::max<qint64>(0, total));
}

double AiQuota::usedRatio() const {
    // A team without any quota counts as fully used, which also avoids a division by zero.
    if (total == 0) return 1.0;
    return std::clamp(double(used) / double(total), 0.0, 1.0);
}

qint64 AiQuota::remainingTokens(const QString &model) const {
    // The names are compared exactly, case included. With 1000 remaining, "opus" gives 200,
    // "sonnet" 333 and "Opus" 1000.
    const int weight = model == QLatin1String("opus") ? 5 : model == QLatin1String("sonnet") ? 3 : 1;
    return remaining() / weight;
}

std::optional<AiQuota> AiQuota::fromResponse(const QJsonValue &reply) {
    // On a reply that is no object, toObject gives an empty one, so the lookup is undefined and
    // the result is none.
    const QJsonValue quota = reply.toObject().value(u"quota");
    if (!quota.isObject()) return std::nullopt;
    const QJsonObject q = quota.toObject();
    return AiQuota{wholeOf(q.value(u"used")), wholeOf(q.value(u"total"))};
}

AiService::AiService() : AiService(backend::BackendClient::instance()) {}

AiService::AiService(backend::BackendClient &client) : client_(&client) {}

QString AiService::noTeamText() {
    return QStringLiteral("Az AI a csapat kreditkeretéből működik — előbb válassz csapatot.");
}
QString AiService::offlineText() {
    return QStringLiteral(
        "Az AI internetet igényel — offline nem érhető el. (A válaszokat a szerver generálja.)");
}
QString AiService::unexpectedText() {
    return QStringLiteral("Váratlan válasz a szervertől.");
}
QString AiService::quotaText() {
    return QStringLiteral("Elfogyott a csapat AI-kerete — a weboldalon vehettek többet.");
}
QString AiService::membershipText() {
    return QStringLiteral("Az AI a csapat kreditkeretéből működik — ehhez csapattagság kell.");
}

QJsonObject AiService::checkedReply(const QByteArray &body) {
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parse);
    if (parse.error != QJsonParseError::NoError || !doc.isObject()) throw AiException(unexpectedText());
    const QJsonObject reply = doc.object();
    const QJsonValue error = reply.value(u"error");
    // The known codes are tested first, so they get their own texts even in a reply that also has
    // type "error".
    if (error == QJsonValue(QStringLiteral("quota_exceeded"))) throw AiException(quotaText());
    if (error == QJsonValue(QStringLiteral("no_team")) ||
        error == QJsonValue(QStringLiteral("not_team_member")))
        throw AiException(membershipText());
    if (reply.value(u"type") == QJsonValue(QStringLiteral("error"))) {
        const QJsonValue message = error.toObject().value(u"message");
        // A reply such as {"type":"error","error":{"message":"busy"}} ends here with "busy";
        // without a usable message the short text below is thrown.
        if (error.isObject() && !message.isNull() && !message.isUndefined())
            throw AiException(RecceToolExecutor::textForm(message));
        throw AiException(QStringLiteral("hiba"));
    }
    if (error.isNull() || error.isUndefined()) return reply;
    const QJsonValue content = reply.value(u"content");
    // An error next to real content does not fail the call; only an error without content does.
    if (!content.isNull() && !content.isUndefined()) return reply;
    throw AiException(RecceToolExecutor::textForm(error));
}

QByteArray AiService::requestBody(const QJsonArray &messages, const QString &model,
                                  const QString &system, const QByteArray &toolsJson,
                                  const QString &team) {
    // QJsonObject sorts its keys; the body is written by hand to keep the function's order.
    QByteArray out;
    const QByteArray history = QJsonDocument(messages).toJson(QJsonDocument::Compact);
    // Only a size estimate: a longer body still fits, at the price of another allocation.
    out.reserve(history.size() + toolsJson.size() + system.size() * 2 + 96);
    out += "{\"model\":" + jsonText(model) + ",\"system\":" + jsonText(system) + ",\"tools\":";
    // The list is pasted in unparsed, so it must already be valid JSON; an empty one becomes [].
    out += toolsJson.isEmpty() ? QByteArrayLiteral("[]") : toolsJson;
    out += ",\"messages\":" + history + ",\"team\":" + jsonText(team) + '}';
    return out;
}

QCoro::Task<QJsonObject> AiService::send(QJsonArray messages, QString model, QString system,
                                         QByteArray toolsJson) {
    const std::optional<QString> team = currentTeamId();
    // An empty team id counts as no team.
    if (!team || team->isEmpty()) throw AiException(noTeamText());
    backend::BackendClient &client = backend::requireClient(client_);
    const QByteArray body = requestBody(messages, model, system, toolsJson, *team);
    backend::HttpResponse response;
    try {
        const QByteArray type("application/json");
        response = co_await client.functions().invokeRaw(kFunction, body, type);
    } catch (const std::exception &e) {
        // Only texts that soundsOffline knows are replaced; any other exception goes on with its
        // type intact.
        if (soundsOffline(QString::fromUtf8(e.what()))) throw AiException(offlineText());
        throw;
    }
    // Outside the try on purpose of order: a model error that mentions "connection" must reach the
    // user as it is, not as the offline text.
    co_return checkedReply(response.body);
}

QCoro::Task<std::optional<AiQuota>> AiService::fetchQuota() {
    const std::optional<QString> team = currentTeamId();
    if (!team || team->isEmpty()) co_return std::nullopt;
    try {
        backend::BackendClient &client = backend::requireClient(client_);
        const backend::FunctionsClient::QueryItems query{{QStringLiteral("quota"), QStringLiteral("1")},
                                                         {QStringLiteral("team"), *team}};
        const QByteArray method("GET");
        const backend::HttpResponse response =
            co_await client.functions().invoke(kFunction, {}, query, method);
        // A body that is not JSON gives an empty object here, and so no quota rather than an
        // exception.
        co_return AiQuota::fromResponse(QJsonDocument::fromJson(response.body).object());
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
}
