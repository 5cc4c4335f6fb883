// The composer's draft tick over a 200 KB formatted body: the fingerprint that decides whether
// to save, and the snapshot a save or a send takes (plain text, HTML and delta), beside writing
// the same delta to JSON once (the floor). The tick runs every 20 seconds on the UI thread, so
// both must stay under 10 ms not to stall typing.
#include <QJsonDocument>

#include <benchmark/benchmark.h>

#include "core/ui_prefs.h"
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

void BM_DraftFingerprint(benchmark::State &state) {
    const auto d = composer();
    for (auto _ : state) benchmark::DoNotOptimize(d->fingerprint().size());
}
BENCHMARK(BM_DraftFingerprint)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1.0));

void BM_DraftSnapshot(benchmark::State &state) {
    const auto d = composer();
    for (auto _ : state) benchmark::DoNotOptimize(d->pillanatkep().bodySzoveg.size());
}
BENCHMARK(BM_DraftSnapshot)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1.0));

void BM_DeltaJsonFloor(benchmark::State &state) {
    const auto d = composer();
    for (auto _ : state) {
        const QByteArray json = QJsonDocument(d->bodyRich()->delta()).toJson(QJsonDocument::Compact);
        benchmark::DoNotOptimize(json.size());
    }
}
BENCHMARK(BM_DeltaJsonFloor)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1.0));

}  // namespace
