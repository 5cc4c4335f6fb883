#pragma once

#include "localbase/backend_context.h"
#include "localbase/http_types.h"

namespace localbase {

// The function "calendar-feed": GET with "?token=", answered without a sign-in (a calendar
// program subscribes to the address; the token is the secret). The iCalendar of the project the
// token belongs to: its dated to-dos (timed for two hours when their time text begins "h:mm",
// else all day) and the PREP / SHOOT / HOLD / WRAP days of its locations, all day. An unknown or
// replaced token answers 404.
HttpReply calendarFeed(BackendContext &ctx, const HttpRequest &req);

}  // namespace localbase
