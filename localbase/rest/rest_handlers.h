#pragma once

#include "localbase/rest/rest_request.h"

namespace localbase {

// The handlers the router hands a REST request to. They throw RestError and PgError; the router
// turns both into the error reply.

// GET and HEAD on a table: the rows the caller may see, ranged and counted as asked.
HttpReply readRows(TableRequest &t);

// POST (insert or upsert), PATCH and DELETE on a table.
HttpReply insertRows(TableRequest &t);
HttpReply updateRows(TableRequest &t);
HttpReply deleteRows(TableRequest &t);

// POST /rpc/<name>: the procedure whose arguments match the body's keys.
HttpReply callProcedure(BackendContext &ctx, const Caller &caller, const HttpRequest &req,
                        const QString &name);

}  // namespace localbase
