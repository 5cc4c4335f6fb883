#pragma once

#include "localbase/backend_context.h"

namespace localbase {

// The REST data interface (/rest/v1): each request becomes one parameterised statement, run in a
// transaction as the caller's role with the token's claims set, so that the database's row-level
// security decides what the caller sees and changes.
class RestApi {
public:
    explicit RestApi(BackendContext &ctx) : ctx_(ctx) {}

    // `subPath` is the part after "/rest/v1/".
    HttpReply handle(const HttpRequest &req, const QString &subPath);

private:
    BackendContext &ctx_;
};

}  // namespace localbase
