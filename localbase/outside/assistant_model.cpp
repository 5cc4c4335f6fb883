#include "localbase/outside/assistant_model.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>

namespace localbase {

namespace {

HttpReply modelError(int status, const QString &type, const QString &text) {
    return outside::jsonReply(
        status, QJsonObject{{QStringLiteral("type"), QStringLiteral("error")},
                            {QStringLiteral("error"), QJsonObject{{QStringLiteral("type"), type},
                                                                  {QStringLiteral("message"), text}}}});
}

// The text blocks of the last user message that holds any, joined by line breaks.
QString lastUserText(const QJsonArray &messages) {
    for (qsizetype i = messages.size() - 1; i >= 0; --i) {
        const QJsonObject m = messages.at(i).toObject();
        if (m.value(u"role").toString() != QLatin1String("user")) continue;
        QStringList texts;
        for (const QJsonValue &b : m.value(u"content").toArray()) {
            const QJsonObject block = b.toObject();
            if (block.value(u"type").toString() == QLatin1String("text"))
                texts.append(block.value(u"text").toString());
        }
        if (!texts.isEmpty()) return texts.join(QLatin1Char('\n'));
    }
    return {};
}

}  // namespace

HttpReply AssistantModel::handle(const HttpRequest &req, const QString &path) {
    if (path != QLatin1String("/v1/messages"))
        return modelError(404, QStringLiteral("not_found_error"), QStringLiteral("Not found"));
    if (req.method != "POST")
        return modelError(405, QStringLiteral("invalid_request_error"), QStringLiteral("Use POST"));
    const QJsonDocument doc = QJsonDocument::fromJson(req.body);
    const QJsonObject body = doc.object();
    if (!doc.isObject() || !body.value(u"model").isString() || !body.value(u"messages").isArray())
        return modelError(400, QStringLiteral("invalid_request_error"),
                          QStringLiteral("model and messages are required"));
    static std::atomic<int> counter{0};
    const QString text = lastUserText(body.value(u"messages").toArray());
    const QString answer = text.isEmpty()
                               ? QStringLiteral("Szia! Miben segíthetek?")
                               : QStringLiteral("(helyi modell) Ezt írtad: ") + text;
    return outside::jsonReply(
        200,
        QJsonObject{
            {QStringLiteral("id"), QStringLiteral("msg_local_%1").arg(++counter)},
            {QStringLiteral("type"), QStringLiteral("message")},
            {QStringLiteral("role"), QStringLiteral("assistant")},
            {QStringLiteral("model"), body.value(u"model")},
            {QStringLiteral("content"),
             QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                    {QStringLiteral("text"), answer}}}},
            {QStringLiteral("stop_reason"), QStringLiteral("end_turn")},
            {QStringLiteral("usage"),
             QJsonObject{{QStringLiteral("input_tokens"), qMax<qsizetype>(1, req.body.size() / 4)},
                         {QStringLiteral("output_tokens"), qMax<qsizetype>(1, answer.size() / 4)}}},
        });
}

}  // namespace localbase
