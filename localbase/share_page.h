#pragma once

#include "localbase/backend_context.h"
#include "localbase/http_types.h"

namespace localbase {

// The public share pages, as the stand-in serves them: GET "/share/budget.html?t=<token>" answers
// the stored page of exactly that token (read as the anonymous caller through budget_share_page),
// "/share/map.html?t=<token>" the view-only page of a project map's share (map_share_page) and
// "/megoszt/recce/<token>" that of a recce's link (recce_share_page); 404 otherwise.
bool isSharePage(const HttpRequest &req);
HttpReply sharePage(BackendContext &ctx, const HttpRequest &req);

}  // namespace localbase
