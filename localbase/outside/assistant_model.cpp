/*
 * Plays a chat model by a fixed rule. Nothing of a conversation is kept between calls: handle
 * works out from the messages of each request how far it has come. It finds the user's last text,
 * reads the tool steps from its lines and counts the tool answers that follow; that count picks
 * the next step, or the closing text once every step has an answer. The counter behind the reply
 * ids is the one state that requests share.
 */
#include "localbase/outside/assistant_model.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringList>
#include <atomic>

namespace localbase {

namespace {

HttpReply modelError(int status, const QString &type, const QString &text) {
    return outside::jsonReply(
        status, QJsonObject{{QStringLiteral("type"), QStringLiteral("error")},
                            {QStringLiteral("error"), QJsonObject{{QStringLiteral("type"), type},
                                                                  {QStringLiteral("message"), text}}}});
}

// Where the user's last written message stands in the conversation, and its text blocks joined
// by line breaks (index -1 and no text when no user message holds any).
struct UserTurn {
    qsizetype index = -1;
    QString text;
};

// Searches from the end and passes over user messages without a text block, because tool results
// also arrive under the role "user". With a user text at 0, a tool call at 1 and its result at 2,
// the turn found is 0.
UserTurn lastUserTurn(const QJsonArray &messages) {
    for (qsizetype i = messages.size() - 1; i >= 0; --i) {
        const QJsonObject m = messages.at(i).toObject();
        if (m.value(u"role").toString() != QLatin1String("user")) continue;
        QStringList texts;
        for (const QJsonValue &b : m.value(u"content").toArray()) {
            const QJsonObject block = b.toObject();
            if (block.value(u"type").toString() == QLatin1String("text"))
                texts.append(block.value(u"text").toString());
        }
        // Joining by line breaks keeps the blocks on separate lines, so toolLines can find a step
        // in each of them.
        if (!texts.isEmpty()) return {i, texts.join(QLatin1Char('\n'))};
    }
    return {};
}

// One step of the demo's rule: a line of the user's message that begins with the name of an
// offered tool, followed by nothing or by a JSON object of arguments.
struct ToolLine {
    QString name;
    QJsonObject input;
};

QList<ToolLine> toolLines(const QString &text, const QJsonArray &tools) {
    QSet<QString> offered;
    for (const QJsonValue &t : tools) offered.insert(t.toObject().value(u"name").toString());
    QList<ToolLine> out;
    for (const QString &raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        const qsizetype brace = line.indexOf(QLatin1Char('{'));
        // The name is all that stands before the first brace, or the whole line, and must match an
        // offered tool exactly. "create_recce {}" is a step, "create_recce please" is not.
        const QString name = (brace < 0 ? line : line.left(brace)).trimmed();
        if (!offered.contains(name)) continue;
        QJsonObject input;
        if (brace >= 0) {
            const QJsonDocument args = QJsonDocument::fromJson(line.mid(brace).toUtf8());
            // Arguments that do not parse as one object, for instance with words after the closing
            // brace, make the line ordinary text rather than an error.
            if (!args.isObject()) continue;
            input = args.object();
        }
        out.append({name, input});
    }
    return out;
}

// The answers of the tools called since the user's message, oldest first.
QStringList toolResultsAfter(const QJsonArray &messages, qsizetype from) {
    // With from at -1 the scan starts at the first message. A result whose content is not a string
    // is still added, as empty text, because handle relies on the number of answers.
    QStringList out;
    for (qsizetype i = from + 1; i < messages.size(); ++i)
        for (const QJsonValue &b : messages.at(i).toObject().value(u"content").toArray()) {
            const QJsonObject block = b.toObject();
            if (block.value(u"type").toString() == QLatin1String("tool_result"))
                out.append(block.value(u"content").toString());
        }
    return out;
}

// A string argument "$key" stands for the value of "key" in the latest earlier answer that is a
// JSON object holding it, so that one message can chain steps (create_recce, then add_stops
// with "recce_id": "$recce_id").
QJsonObject resolved(QJsonObject input, const QStringList &answers) {
    // Only the top level of the arguments is looked at; a "$key" inside a nested object or list
    // stays as it is.
    for (auto it = input.begin(); it != input.end(); ++it) {
        const QString text = it.value().toString();
        if (!it.value().isString() || !text.startsWith(QLatin1Char('$'))) continue;
        const QString key = text.mid(1);
        // The latest answer wins: if two hold "recce_id", the second one's value is taken. An
        // answer that is not a JSON object reads as an empty one and is skipped. When none holds
        // the key, the argument keeps its "$key" text.
        for (qsizetype i = answers.size() - 1; i >= 0; --i) {
            const QJsonObject earlier = QJsonDocument::fromJson(answers.at(i).toUtf8()).object();
            if (earlier.contains(key)) {
                // The value keeps its JSON type, so a number in the answer is passed on as a
                // number.
                it.value() = earlier.value(key);
                break;
            }
        }
    }
    return input;
}

QString shortened(const QString &text) {
    constexpr qsizetype kLimit = 600;
    // A text of 600 characters stays whole; one of 601 becomes its first 600 and the ellipsis.
    return text.size() <= kLimit ? text : text.left(kLimit) + QStringLiteral(" …");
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
    // Tool calls and messages draw their ids from the same counter, which starts again with the
    // process. If the first reply calls a tool, it holds toolu_local_1 and is itself msg_local_2,
    // since the content is built first.
    static std::atomic<int> counter{0};
    const QJsonArray messages = body.value(u"messages").toArray();
    const UserTurn turn = lastUserTurn(messages);
    const QList<ToolLine> steps = toolLines(turn.text, body.value(u"tools").toArray());
    const QStringList answers = toolResultsAfter(messages, turn.index);
    QJsonArray content;
    QString answer;
    bool callsTool = false;
    // The number of answers is the index of the next step. With two steps, no answer calls step 0,
    // one answer calls step 1, and two answers lead to the list below.
    if (answers.size() < steps.size()) {
        // The next step of the message: one tool call per turn, so that a later step can use
        // what an earlier one answered.
        const ToolLine &step = steps.at(answers.size());
        content.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("tool_use")},
                                   {QStringLiteral("id"), QStringLiteral("toolu_local_%1").arg(++counter)},
                                   {QStringLiteral("name"), step.name},
                                   {QStringLiteral("input"), resolved(step.input, answers)}});
        callsTool = true;
    } else if (!steps.isEmpty()) {
        // There are at least as many answers as steps here, so each step has an answer at its own
        // index.
        QStringList lines{QStringLiteral("(helyi modell) Lefutott eszközök:")};
        for (qsizetype i = 0; i < steps.size(); ++i)
            lines.append(QStringLiteral("%1 → %2").arg(steps.at(i).name, shortened(answers.at(i))));
        answer = lines.join(QLatin1Char('\n'));
    } else if (turn.text.isEmpty()) {
        answer = QStringLiteral("Szia! Miben segíthetek?");
    } else {
        answer = QStringLiteral("(helyi modell) Ezt írtad: ") + turn.text +
                 QStringLiteral("\nA helyi modell eszközt hív, ha egy sor egy eszköz nevével "
                                "kezdődik, utána JSON-argumentumokkal, pl. "
                                "search_locations {\"query\": \"kastély\"}");
    }
    if (!callsTool)
        content.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                   {QStringLiteral("text"), answer}});
    // The stop reason has to agree with the single content block, as it tells the caller whether
    // to run a tool. The token counts are estimates of a quarter of the JSON's bytes and at least
    // 1: a body of 400 bytes counts as 100, one of 3 as 1.
    return outside::jsonReply(
        200,
        QJsonObject{
            {QStringLiteral("id"), QStringLiteral("msg_local_%1").arg(++counter)},
            {QStringLiteral("type"), QStringLiteral("message")},
            {QStringLiteral("role"), QStringLiteral("assistant")},
            {QStringLiteral("model"), body.value(u"model")},
            {QStringLiteral("content"), content},
            {QStringLiteral("stop_reason"),
             callsTool ? QStringLiteral("tool_use") : QStringLiteral("end_turn")},
            {QStringLiteral("usage"),
             QJsonObject{{QStringLiteral("input_tokens"), qMax<qsizetype>(1, req.body.size() / 4)},
                         {QStringLiteral("output_tokens"), qMax<qsizetype>(1, QJsonDocument(content).toJson().size() / 4)}}},
        });
}

}  // namespace localbase
