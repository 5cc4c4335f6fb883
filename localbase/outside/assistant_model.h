#pragma once

#include "localbase/outside/outside_service.h"

namespace localbase {

// Stand-in of the AI model service's messages endpoint ("/v1/messages" below
// "/outside/assistant"), which only the backend function "claude" calls. It takes a POST with a
// JSON object holding "model" (text) and "messages" (a list) and answers in the service's reply
// shape: {"id", "type": "message", "role": "assistant", "model", "content": [text block],
// "stop_reason": "end_turn", "usage": {"input_tokens", "output_tokens"}}. Its own answer follows
// a fixed rule, so that the demo can use the program's tools: each line of the user's last
// message that begins with the name of a tool the request offers (optionally followed by a JSON
// object of arguments) becomes one tool_use turn, in order; a string argument "$key" takes "key"
// from the latest earlier tool answer holding it; when every step has answered, a text lists
// the answers. A message naming no tool is repeated back with a hint of the rule. Tests line up the replies of each turn
// (text, tool_use, error forms, a stall) through the router's scripted replies, and read what
// was asked in the router's log. Refusals come in the service's error shape
// {"type": "error", "error": {"type", "message"}}.
class AssistantModel : public OutsideService {
public:
    HttpReply handle(const HttpRequest &req, const QString &path) override;
};

}  // namespace localbase
