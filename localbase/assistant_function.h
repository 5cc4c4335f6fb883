#pragma once

#include <functional>

#include "localbase/backend_context.h"

namespace localbase {

// The backend function "claude": the assistant's only way to the AI model. It runs the model on
// behalf of a team the caller belongs to and meters the team's use against its token quota
// (table ai_quota; a team without a row has the table's default grant).
//
//   GET  ?quota=1&team=<id>   {"quota": {"used", "total"}}
//   POST {"model", "system", "tools", "messages", "team"}
//        the model's reply, with "quota" (after this request) added to a reply object
//
// A signed-in caller is needed (401 otherwise). Refusals the program reads from the body come
// with status 200: {"error": "no_team"} without a team, {"error": "not_team_member"} for a
// team the caller is not in, {"error": "quota_exceeded"} once the team has used its grant. The
// model request goes to the model service (the outside stand-in) with the model name, system
// prompt, tools and messages as sent and the team as "metadata"."user_id"; its status and body
// come back as they are, a stall included. A request costs its input and output tokens times
// the model's weight (5 for "opus", 3 for "sonnet", 1 otherwise).
class AssistantFunction {
public:
    // Sends one request to the model service and answers its reply.
    using ModelCall = std::function<HttpReply(const HttpRequest &)>;

    AssistantFunction(BackendContext &ctx, ModelCall model);

    HttpReply handle(const HttpRequest &req, const Caller &caller);

private:
    bool isMember(const QString &teamId, const QString &userId);
    QJsonObject quotaOf(const QString &teamId);
    QJsonObject charge(const QString &teamId, qint64 tokens);

    BackendContext &ctx_;
    ModelCall model_;
};

}  // namespace localbase
