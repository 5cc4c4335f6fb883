/*
 * Keeps a queue of prepared replies: `handle` adds to it or clears it, and `take` hands out the
 * first entry that fits a request and counts down its uses. Entries are tried in the order they
 * were posted.
 */
#include "localbase/outside/scripted_replies.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace localbase {

HttpReply ScriptedReplies::handle(const HttpRequest &req) {
    if (req.method == "DELETE") {
        entries_.clear();
        return HttpReply::empty(204);
    }
    if (req.method != "POST")
        return HttpReply::json(405, {{QStringLiteral("message"), QStringLiteral("POST or DELETE")}});
    const QJsonDocument doc = QJsonDocument::fromJson(req.body);
    const QJsonObject o = doc.object();
    if (!doc.isObject() || !o.value(u"service").isString())
        return HttpReply::json(
            400, {{QStringLiteral("message"), QStringLiteral("a JSON object with \"service\"")}});
    Entry e;
    e.service = o.value(u"service").toString();
    e.pathPrefix = o.value(u"path_prefix").toString();
    // Zero or a negative count is raised to 1, so each entry answers at least one request.
    e.times = std::max(1, o.value(u"times").toInt(1));
    if (o.value(u"stall").toBool()) {
        e.reply.status = 0;
    } else {
        e.reply.status = o.value(u"status").toInt(200);
        // "json" wins over "body" when both are given; a bare string or number there is sent as
        // {}.
        if (o.contains(u"json")) {
            const QJsonValue v = o.value(u"json");
            e.reply.addHeader("Content-Type", "application/json; charset=utf-8");
            e.reply.body = v.isArray() ? QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact)
                                       : QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
        } else {
            e.reply.addHeader("Content-Type", "text/plain; charset=utf-8");
            e.reply.body = o.value(u"body").toString().toUtf8();
        }
    }
    entries_.append(e);
    return HttpReply::empty(204);
}

std::optional<HttpReply> ScriptedReplies::take(const QString &service, const QString &path) {
    for (qsizetype i = 0; i < entries_.size(); ++i) {
        Entry &e = entries_[i];
        // An entry posted without "path_prefix" has an empty prefix, which fits every path of its
        // service.
        if (e.service != service || !path.startsWith(e.pathPrefix)) continue;
        // The reply is copied first, because removeAt() destroys the entry that `e` refers to.
        HttpReply reply = e.reply;
        if (--e.times <= 0) entries_.removeAt(i);
        return reply;
    }
    return std::nullopt;
}

}  // namespace localbase
