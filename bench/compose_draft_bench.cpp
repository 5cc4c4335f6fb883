// The composer's draft tick over a 200 KB formatted body: the fingerprint that decides whether
// to save, and the snapshot a save or a send takes (plain text, HTML and delta), beside writing
// the same delta to JSON once (the floor) and converting the whole document to its delta once
// (what every read cost before the lines were kept). The tick runs every 20 seconds on the UI
// thread, so both must stay under 10 ms not to stall typing. The document is read line by line
// and only the lines typed in since the last read are converted again.
#include <QJsonDocument>
#include <QTextDocument>

#include <benchmark/benchmark.h>

#include "core/ui_prefs.h"
#include "platform/richtext/delta_document.h"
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

// One more letter typed at `at`, outside the measured time: the editor lays the document out
// again as it is typed, which is the typing's own cost, not the tick's (BM_TypeOneLetter shows it).
void typeUnmeasured(benchmark::State &state, ComposeDialog &d, int at) {
    state.PauseTiming();
    d.bodyRich()->replaceText(at, 0, QStringLiteral("x"));
    state.ResumeTiming();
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
        typeUnmeasured(state, *d, 0);
        benchmark::DoNotOptimize(d->fingerprint().size());
    }
}
BENCHMARK(BM_DraftFingerprintAfterTyping)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1.0));

// What a save or a send takes: plain text, HTML and the delta; over an unchanged body, and after
// one more letter typed.
void BM_DraftSnapshot(benchmark::State &state) {
    const auto d = composer();
    for (auto _ : state) benchmark::DoNotOptimize(d->pillanatkep().bodySzoveg.size());
}
BENCHMARK(BM_DraftSnapshot)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1.0));

void BM_DraftSnapshotAfterTyping(benchmark::State &state) {
    const auto d = composer();
    for (auto _ : state) {
        typeUnmeasured(state, *d, 0);
        benchmark::DoNotOptimize(d->pillanatkep().bodySzoveg.size());
    }
}
BENCHMARK(BM_DraftSnapshotAfterTyping)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1.0));

// A tick that saves: a letter typed in the middle of the body, the fingerprint, then the message
// the save hands to the mail service.
void BM_DraftSaveTickAfterTyping(benchmark::State &state) {
    const auto d = composer();
    const int middle = d->bodyRich()->document()->characterCount() / 2;
    for (auto _ : state) {
        typeUnmeasured(state, *d, middle);
        benchmark::DoNotOptimize(d->fingerprint().size());
        benchmark::DoNotOptimize(d->content().body.size());
    }
}
BENCHMARK(BM_DraftSaveTickAfterTyping)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1.0));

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

// For comparison: the whole document converted to its delta, as every read did before.
void BM_DeltaFullConversion(benchmark::State &state) {
    const auto d = composer();
    for (auto _ : state) benchmark::DoNotOptimize(DeltaDocument::toDelta(*d->bodyRich()->document()).size());
}
BENCHMARK(BM_DeltaFullConversion)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1.0));

// The delta read through the kept lines after one letter typed.
void BM_DeltaReadAfterTyping(benchmark::State &state) {
    const auto d = composer();
    for (auto _ : state) {
        typeUnmeasured(state, *d, 0);
        benchmark::DoNotOptimize(d->bodyRich()->delta().size());
    }
}
BENCHMARK(BM_DeltaReadAfterTyping)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1.0));

// The typing itself, for comparison: one letter at the start of the body.
void BM_TypeOneLetter(benchmark::State &state) {
    const auto d = composer();
    for (auto _ : state) d->bodyRich()->replaceText(0, 0, QStringLiteral("x"));
}
BENCHMARK(BM_TypeOneLetter)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1.0));

}  // namespace
