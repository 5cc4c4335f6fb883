// The composer's draft tick over a 200 KB formatted body: the fingerprint that decides whether
// to save, and the snapshot a save or a send takes (plain text, HTML and delta), beside writing
// the same delta to JSON once (the floor). The tick runs every 20 seconds on the UI thread, so
// both must stay under 10 ms not to stall typing.
#include <QJsonDocument>

#include <benchmark/benchmark.h>

#include "core/ui_prefs.h"
#include "platform/richtext/rich_text_controller.h"
#include "screens/mail/compose_dialog.h"
#include "support/bench_support.h"

namespace {

const QJsonArray &body() {
    static const QJsonArray ops = [] {
        QJsonArray out;
        const QJsonObject attrs[] = {{}, {{"bold", true}}, {{"italic", true}}, {{"color", "#c62828"}},
                                     {{"link", "https://example.org/helyszin"}}, {{"size", "14"}, {"underline", true}}};
        qsizetype chars = 0;
        for (int i = 0; chars < 200 * 1024; ++i) {
            const QString text = QStringLiteral("A helyszín %1. napja: bejárás, áram, parkolás. ").arg(i);
            QJsonObject op{{"insert", text}};
            if (!attrs[i % 6].isEmpty()) op.insert(QStringLiteral("attributes"), attrs[i % 6]);
            out.append(op);
            chars += text.size();
            if (i % 9 == 8) {
                out.append(QJsonObject{{"insert", "\n"}, {"attributes", QJsonObject{{"list", i % 2 ? "bullet" : "ordered"}}}});
                ++chars;
            }
        }
        out.append(QJsonObject{{"insert", "\n"}});
        return out;
    }();
    return ops;
}

std::unique_ptr<ComposeDialog> composer() {
    emailDraftAutosave().set(false);
    LevelVazlat v;
    v.to = QStringLiteral("anna@kepkert.hu");
    v.subject = QStringLiteral("Bejárás");
    v.delta = body();
    v.alairassal = false;
    ComposeDialog::Args a;
    a.vazlat = v;
    return std::make_unique<ComposeDialog>(a);
}

// The tick over a body that did not change since the last tick (the usual case while the user
// reads or thinks), and over one that changed (one more letter typed).
void BM_DraftFingerprint(benchmark::State &state) {
    const auto d = composer();
    for (auto _ : state) benchmark::DoNotOptimize(d->fingerprint().size());
}
BENCHMARK(BM_DraftFingerprint)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1.0));

void BM_DraftFingerprintAfterTyping(benchmark::State &state) {
    const auto d = composer();
    for (auto _ : state) {
        d->bodyRich()->replaceText(0, 0, QStringLiteral("x"));
        benchmark::DoNotOptimize(d->fingerprint().size());
    }
}
BENCHMARK(BM_DraftFingerprintAfterTyping)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1.0));

// What a save or a send takes: plain text, HTML and the delta.
void BM_DraftSnapshot(benchmark::State &state) {
    const auto d = composer();
    for (auto _ : state) benchmark::DoNotOptimize(d->pillanatkep().bodySzoveg.size());
}
BENCHMARK(BM_DraftSnapshot)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1.0));

// The floor: the same delta written to JSON once.
void BM_DeltaJsonFloor(benchmark::State &state) {
    const auto d = composer();
    const QJsonArray delta = d->bodyRich()->delta();
    for (auto _ : state) {
        const QByteArray json = QJsonDocument(delta).toJson(QJsonDocument::Compact);
        benchmark::DoNotOptimize(json.size());
    }
}
BENCHMARK(BM_DeltaJsonFloor)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1.0));

// Reading the delta out of the document, which every changed tick and every snapshot does.
void BM_DeltaReadFloor(benchmark::State &state) {
    const auto d = composer();
    for (auto _ : state) benchmark::DoNotOptimize(d->bodyRich()->delta().size());
}
BENCHMARK(BM_DeltaReadFloor)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1.0));

}  // namespace
