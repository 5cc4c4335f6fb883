/*
 * Answers two requests for a signed-in caller: how much of its quota a team has used, and a model
 * call paid from that quota. A POST runs in a fixed order: check membership, read the quota, call
 * the model through the injected function, then charge what the reply says was used. The shared
 * state is the ai_quota row of the team, which lives in the database, so this object keeps no
 * counts of its own between requests.
 */
#include "localbase/assistant_function.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

#include "localbase/pg_connection.h"

namespace localbase {

namespace {

// The code is the machine-readable word the program matches on; the status is passed separately
// because several refusals travel with 200.
HttpReply refusal(int status, const QString &code) {
    return HttpReply::json(status, QJsonObject{{QStringLiteral("error"), code}});
}

// The name must match whole and in this case; a name not listed here counts as weight 1. With 100
// tokens, "sonnet" costs 300.
int weightOf(const QString &model) {
    if (model == QLatin1String("opus")) return 5;
    if (model == QLatin1String("sonnet")) return 3;
    return 1;
}

}  // namespace

AssistantFunction::AssistantFunction(BackendContext &ctx, ModelCall model)
    : ctx_(ctx), model_(std::move(model)) {}

bool AssistantFunction::isMember(const QString &teamId, const QString &userId) {
    // Ids that are not uuids name no team and no user.
    if (QUuid::fromString(teamId).isNull() || QUuid::fromString(userId).isNull()) return false;
    const PgResult r = ctx_.db.exec(
        QStringLiteral("select 1 from public.team_members where team_id = $1::uuid and "
                       "user_id = $2::uuid"),
        {teamId.toUtf8(), userId.toUtf8()});
    return !r.rows.empty();
}

// The no-op update on conflict is there for "returning": with "do nothing", PostgreSQL would
// return no row for a team that already has one. This way one statement creates a missing row or
// reads the existing one, and row 0 is there in both cases.
QJsonObject AssistantFunction::quotaOf(const QString &teamId) {
    const PgResult r = ctx_.db.exec(
        QStringLiteral("insert into public.ai_quota (team_id) values ($1::uuid) on conflict "
                       "(team_id) do update set team_id = excluded.team_id returning used, total"),
        {teamId.toUtf8()});
    return QJsonObject{{QStringLiteral("used"), r.text(0, 0).toLongLong()},
                       {QStringLiteral("total"), r.text(0, 1).toLongLong()}};
}

// The tokens arrive already weighted. Calling quotaOf first makes sure the row exists, since the
// update would otherwise match nothing and return no row to read. The addition happens inside SQL,
// so two requests charging at the same time both count.
QJsonObject AssistantFunction::charge(const QString &teamId, qint64 tokens) {
    quotaOf(teamId);
    const PgResult r = ctx_.db.exec(
        QStringLiteral("update public.ai_quota set used = used + $2::bigint where team_id = "
                       "$1::uuid returning used, total"),
        {teamId.toUtf8(), QByteArray::number(tokens)});
    return QJsonObject{{QStringLiteral("used"), r.text(0, 0).toLongLong()},
                       {QStringLiteral("total"), r.text(0, 1).toLongLong()}};
}

HttpReply AssistantFunction::handle(const HttpRequest &req, const Caller &caller) {
    const QString userId = caller.claims.value(QStringLiteral("sub")).toString();
    if (caller.role != QLatin1String("authenticated") || userId.isEmpty())
        return HttpReply::json(401, QJsonObject{{QStringLiteral("error"),
                                                 QStringLiteral("Sign-in required")}});
    if (req.method == "GET") {
        if (req.queryValue(QStringLiteral("quota")) != QLatin1String("1"))
            return refusal(400, QStringLiteral("bad_request"));
        const QString team = req.queryValue(QStringLiteral("team"));
        if (team.isEmpty()) return refusal(200, QStringLiteral("no_team"));
        if (!isMember(team, userId)) return refusal(200, QStringLiteral("not_team_member"));
        return HttpReply::json(200, QJsonObject{{QStringLiteral("quota"), quotaOf(team)}});
    }
    if (req.method != "POST") return refusal(405, QStringLiteral("method_not_allowed"));

    const QJsonDocument doc = QJsonDocument::fromJson(req.body);
    const QJsonObject body = doc.object();
    // An unparsable body or an array gives an empty object above, so this test is what tells a bad
    // body from an object without a team.
    if (!doc.isObject()) return refusal(400, QStringLiteral("bad_request"));
    const QString team = body.value(u"team").toString();
    if (team.isEmpty()) return refusal(200, QStringLiteral("no_team"));
    if (!isMember(team, userId)) return refusal(200, QStringLiteral("not_team_member"));
    // The cost is unknown before the model answers, so only use so far is compared. With a total
    // of 1000, a team at 990 may still send a request and end above 1000; at 1000 or more the next
    // one is refused.
    const QJsonObject before = quotaOf(team);
    if (before.value(u"used").toInteger() >= before.value(u"total").toInteger())
        return refusal(200, QStringLiteral("quota_exceeded"));

    const QString model = body.value(u"model").toString();
    // Fields missing from the body are undefined values, which QJsonObject leaves out of the
    // request. The token limit is fixed here and not taken from the caller.
    QJsonObject forward{{QStringLiteral("model"), model},
                        {QStringLiteral("max_tokens"), 4096},
                        {QStringLiteral("system"), body.value(u"system")},
                        {QStringLiteral("tools"), body.value(u"tools")},
                        {QStringLiteral("messages"), body.value(u"messages")},
                        {QStringLiteral("metadata"), QJsonObject{{QStringLiteral("user_id"), team}}}};
    HttpRequest call;
    call.method = "POST";
    call.path = QStringLiteral("/v1/messages");
    call.headers.insert("content-type", "application/json");
    call.body = QJsonDocument(forward).toJson(QJsonDocument::Compact);
    call.baseUrl = req.baseUrl;
    HttpReply reply = model_(call);
    // A stall, or an error of the model service, reaches the caller as it is.
    if (reply.status == 0 || reply.status < 200 || reply.status > 299) return reply;

    const QJsonDocument answer = QJsonDocument::fromJson(reply.body);
    // Without a JSON object there is no usage to read and no place for the quota, so the reply
    // goes back unchanged and nothing is charged.
    if (!answer.isObject()) return reply;
    QJsonObject out = answer.object();
    const QJsonObject usage = out.value(u"usage").toObject();
    // Missing counts read as 0. For "opus" with 200 input and 100 output tokens, the charge is 300
    // * 5 = 1500; qMax keeps a negative sum from giving quota back.
    const qint64 tokens = qint64(usage.value(u"input_tokens").toDouble()) +
                          qint64(usage.value(u"output_tokens").toDouble());
    out.insert(QStringLiteral("quota"), charge(team, qMax<qint64>(0, tokens) * weightOf(model)));
    HttpReply result = HttpReply::json(reply.status, out);
    return result;
}

}  // namespace localbase
