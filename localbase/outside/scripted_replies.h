#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "localbase/http_types.h"

namespace localbase {

// Answers that tests line up for the next requests of an outside stand-in, in place of the
// stand-in's own answer: POST /outside/script with a JSON object
//
//   {"service": "mapbox", "path_prefix": "/directions/",   which requests it answers
//    "status": 200,                                        default 200
//    "json": {...}  or  "body": "text",                    the body (JSON, or text as given)
//    "stall": true,                                        or never answer at all
//    "times": 1}                                           how many requests it answers
//
// DELETE /outside/script forgets what is lined up. The requests answered so are still logged.
// A stall is a reply with status 0, which the server leaves unwritten: the client waits until
// it gives up.
class ScriptedReplies {
public:
    HttpReply handle(const HttpRequest &req);
    // The next lined-up answer for a request to `service` at `path`, if any; it is used up.
    std::optional<HttpReply> take(const QString &service, const QString &path);

private:
    struct Entry {
        QString service;
        QString pathPrefix;
        HttpReply reply;
        int times = 1;
    };
    QList<Entry> entries_;
};

}  // namespace localbase
