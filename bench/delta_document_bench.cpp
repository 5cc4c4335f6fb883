// Documents of about 200 pages (40,000 operations of mixed formatting: headings, lists, quotes,
// bold, italic, colours, links): the delta read into a QTextDocument and written back, beside
// QJsonDocument parsing and writing the same array (the floor). And the composer's body: a
// 5,000-insert mail delta read into a document, beside setPlainText of the same text (the floor).
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTextDocument>

#include <benchmark/benchmark.h>

#include "platform/richtext/delta_document.h"

namespace {

// Times the conversion between delta arrays and QTextDocument in both directions, beside plain
// JSON work on the same array and setPlainText() of the same words. The inputs are built once and
// shared; bigJson() is the written form of bigDelta(), and mailDelta() is a smaller body.
// bigDelta() adds whole lines, each one to four text runs and a newline operation. It checks the
// size only between lines, so it ends with 40,000 to 40,004 operations.
const QJsonArray &bigDelta() {
    static const QJsonArray ops = [] {
        QJsonArray out;
        // The fixed seed gives the same document on every run, so timings can be compared.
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
                // The limit is drawn again before each word. The first three words always pass and
                // a ninth cannot, so a run has 3 to 8 words, with the longest ones rare.
                for (int w = 0; w < 3 + int(rng.bounded(6)); ++w)
                    text += words.at(int(rng.bounded(words.size()))) + QLatin1Char(' ');
                QJsonObject op{{"insert", text}};
                const QJsonObject &a = textAttrs[rng.bounded(6)];
                // One entry in six is empty, and for it the key is left out, as in a delta's
                // unformatted text.
                if (!a.isEmpty()) op.insert(QStringLiteral("attributes"), a);
                out.append(op);
            }
            // In a delta the line's format sits on its newline, so headings, lists and quotes are
            // attached here and not to the text.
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

const QJsonArray &mailDelta() {
    static const QJsonArray ops = [] {
        QJsonArray out;
        const QJsonObject attrs[] = {{}, {{"bold", true}}, {{"italic", true}}, {{"color", "#C62828"}}, {{"size", "14"}}};
        // Counts operations, not words. Twelve words and a centred newline make 13, so 384 full
        // lines give 4,992, eight more words reach 5,000, and the closing newline makes 5,001.
        for (int i = 0; out.size() < 5000; ++i) {
            QJsonObject op{{"insert", QStringLiteral("szó%1 ").arg(i)}};
            if (!attrs[i % 5].isEmpty()) op.insert(QStringLiteral("attributes"), attrs[i % 5]);
            out.append(op);
            if (i % 12 == 11) out.append(QJsonObject{{"insert", "\n"}, {"attributes", QJsonObject{{"align", "center"}}}});
        }
        // A delta document ends with a newline, which also closes the unfinished last line.
        out.append(QJsonObject{{"insert", "\n"}});
        return out;
    }();
    return ops;
}

// A new document on every pass keeps the import from working on earlier content; creating and
// destroying it is part of the time.
void BM_MailDeltaImport(benchmark::State &state) {
    for (auto _ : state) {
        QTextDocument doc;
        DeltaDocument::fromDelta(mailDelta(), doc);
        benchmark::DoNotOptimize(doc.blockCount());
    }
}
BENCHMARK(BM_MailDeltaImport)->Unit(benchmark::kMillisecond);

void BM_MailPlainTextFloor(benchmark::State &state) {
    QString text;
    // Joins the inserted text before the loop and drops the attributes, so the floor loads the
    // same characters and line breaks without formatting.
    for (const QJsonValue &op : mailDelta()) text += op.toObject().value(QStringLiteral("insert")).toString();
    for (auto _ : state) {
        QTextDocument doc;
        doc.setPlainText(text);
        benchmark::DoNotOptimize(doc.blockCount());
    }
}
BENCHMARK(BM_MailPlainTextFloor)->Unit(benchmark::kMillisecond);

void BM_FromDelta(benchmark::State &state) {
    // Parsed before the loop, so the time is that of building the document alone.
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
    // The document is built once. Each pass converts it back and writes the JSON text, so
    // BM_JsonWriteFloor is the floor to compare with.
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
        // Qt shares the array's data on copy, so wrapping it in a document costs little and the
        // time goes into the writing.
        const QByteArray json = QJsonDocument(bigDelta()).toJson(QJsonDocument::Compact);
        benchmark::DoNotOptimize(json.size());
    }
}
BENCHMARK(BM_JsonWriteFloor)->Unit(benchmark::kMillisecond);

}  // namespace
