#pragma once

#include "localbase/backend_context.h"
#include "localbase/http_types.h"

namespace localbase {

// The public share site's budget page, as the stand-in serves it: GET
// "/share/budget.html?t=<token>" answers the stored page of exactly that token (read as the
// anonymous caller through budget_share_page), 404 otherwise.
bool isSharePage(const HttpRequest &req);
HttpReply sharePage(BackendContext &ctx, const HttpRequest &req);

}  // namespace localbase
