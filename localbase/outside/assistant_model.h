#pragma once

#include "localbase/outside/outside_service.h"

namespace localbase {

// Stand-in of the AI model service's messages endpoint ("/v1/messages" below
// "/outside/assistant"), which only the backend function "claude" calls. It takes a POST with a
// JSON object holding "model" (text) and "messages" (a list) and answers in the service's reply
// shape: {"id", "type": "message", "role": "assistant", "model", "content": [text block],
// "stop_reason": "end_turn", "usage": {"input_tokens", "output_tokens"}}. Its own answer repeats
// the last user text, so the demo answers something; tests line up the replies of each turn
// (text, tool_use, error forms, a stall) through the router's scripted replies, and read what
// was asked in the router's log. Refusals come in the service's error shape
// {"type": "error", "error": {"type", "message"}}.
class AssistantModel : public OutsideService {
public:
    HttpReply handle(const HttpRequest &req, const QString &path) override;
};

}  // namespace localbase
