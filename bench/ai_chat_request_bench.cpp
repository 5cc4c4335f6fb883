// Building the model request of a long conversation with pictures: the body of every cycle
// (serialising the whole history) and the stored copy (stripping it), beside serialising the same
// JSON once (the floor).
#include <benchmark/benchmark.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "services/ai/ai_chat_controller.h"
#include "services/ai/ai_service.h"
#include "services/ai/recce_tool_executor.h"

namespace {

// 50 turns (a user and an assistant message each); ten of the user messages carry a 3.8 MB
// picture.
const QJsonArray &longHistory() {
    static const QJsonArray history = [] {
        const QString picture = QString::fromLatin1(QByteArray(3'800'000, '\x5a').toBase64());
        QJsonArray out;
        for (int turn = 0; turn < 50; ++turn) {
            QJsonArray blocks;
            if (turn % 5 == 0)
                blocks.append(QJsonObject{
                    {"type", "image"},
                    {"source", QJsonObject{{"type", "base64"}, {"media_type", "image/jpeg"},
                                           {"data", picture}}}});
            blocks.append(QJsonObject{{"type", "text"},
                                      {"text", QStringLiteral("Kérdés %1: melyik helyszín jó?").arg(turn)}});
            out.append(QJsonObject{{"role", "user"}, {"content", blocks}});
            out.append(QJsonObject{
                {"role", "assistant"},
                {"content", QJsonArray{QJsonObject{{"type", "text"},
                                                   {"text", QString(400, QLatin1Char('v'))}}}}});
        }
        return out;
    }();
    return history;
}

void BM_AiRequestBodyAndStoredCopy(benchmark::State &state) {
    const QJsonArray &history = longHistory();
    const QString system = QStringLiteral("system prompt");
    for (auto _ : state) {
        const QByteArray body = AiService::requestBody(history, QStringLiteral("sonnet"), system,
                                                       RecceToolExecutor::toolsJson(),
                                                       QStringLiteral("team"));
        const QJsonArray stored = AiChatController::strippedMessages(history);
        benchmark::DoNotOptimize(body.size());
        benchmark::DoNotOptimize(stored.size());
    }
}
BENCHMARK(BM_AiRequestBodyAndStoredCopy)->Unit(benchmark::kMillisecond);

void BM_AiHistorySerialisedOnce(benchmark::State &state) {
    const QJsonArray &history = longHistory();
    for (auto _ : state) {
        const QByteArray json = QJsonDocument(history).toJson(QJsonDocument::Compact);
        benchmark::DoNotOptimize(json.size());
    }
}
BENCHMARK(BM_AiHistorySerialisedOnce)->Unit(benchmark::kMillisecond);

}  // namespace
