// Documents of about 200 pages (40,000 operations of mixed formatting: headings, lists, quotes,
// bold, italic, colours, links): the delta read into a QTextDocument and written back, beside
// QJsonDocument parsing and writing the same array (the floor).
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTextDocument>

#include <benchmark/benchmark.h>

#include "platform/richtext/delta_document.h"

namespace {

const QJsonArray &bigDelta() {
    static const QJsonArray ops = [] {
        QJsonArray out;
        QRandomGenerator rng(20);
        const QStringList words{"helyszín", "forgatás", "udvar", "kamion", "áram", "engedély",
                                "parkolás", "bejárás", "tulajdonos", "díj"};
        const QJsonObject textAttrs[] = {
            {},
            {{"bold", true}},
            {{"italic", true}},
            {{"color", "#e60000"}},
            {{"link", "https://example.org/helyszin"}},
            {{"bold", true}, {"underline", true}},
        };
        const QJsonObject lineAttrs[] = {
            {},
            {{"header", 2}},
            {{"list", "bullet"}},
            {{"list", "ordered"}},
            {{"list", "checked"}, {"indent", 1}},
            {{"blockquote", true}},
        };
        while (out.size() < 40000) {
            const int runs = 1 + int(rng.bounded(4));
            for (int r = 0; r < runs; ++r) {
                QString text;
                for (int w = 0; w < 3 + int(rng.bounded(6)); ++w)
                    text += words.at(int(rng.bounded(words.size()))) + QLatin1Char(' ');
                QJsonObject op{{"insert", text}};
                const QJsonObject &a = textAttrs[rng.bounded(6)];
                if (!a.isEmpty()) op.insert(QStringLiteral("attributes"), a);
                out.append(op);
            }
            QJsonObject br{{"insert", "\n"}};
            const QJsonObject &l = lineAttrs[rng.bounded(6)];
            if (!l.isEmpty()) br.insert(QStringLiteral("attributes"), l);
            out.append(br);
        }
        return out;
    }();
    return ops;
}

const QByteArray &bigJson() {
    static const QByteArray json = QJsonDocument(bigDelta()).toJson(QJsonDocument::Compact);
    return json;
}

void BM_FromDelta(benchmark::State &state) {
    const QJsonArray ops = DeltaDocument::parse(bigJson());
    for (auto _ : state) {
        QTextDocument doc;
        DeltaDocument::fromDelta(ops, doc);
        benchmark::DoNotOptimize(doc.blockCount());
    }
    state.counters["operations"] = double(ops.size());
}
BENCHMARK(BM_FromDelta)->Unit(benchmark::kMillisecond);

void BM_ToDelta(benchmark::State &state) {
    const auto doc = DeltaDocument::fromDelta(bigDelta());
    for (auto _ : state) {
        const QByteArray json = DeltaDocument::toJson(*doc);
        benchmark::DoNotOptimize(json.size());
    }
}
BENCHMARK(BM_ToDelta)->Unit(benchmark::kMillisecond);

void BM_JsonParseFloor(benchmark::State &state) {
    for (auto _ : state) {
        const QJsonDocument doc = QJsonDocument::fromJson(bigJson());
        benchmark::DoNotOptimize(doc.array().size());
    }
}
BENCHMARK(BM_JsonParseFloor)->Unit(benchmark::kMillisecond);

void BM_JsonWriteFloor(benchmark::State &state) {
    for (auto _ : state) {
        const QByteArray json = QJsonDocument(bigDelta()).toJson(QJsonDocument::Compact);
        benchmark::DoNotOptimize(json.size());
    }
}
BENCHMARK(BM_JsonWriteFloor)->Unit(benchmark::kMillisecond);

}  // namespace
