// Cost of translating a UI text: one lookup per text while a screen is built.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

#include <benchmark/benchmark.h>

#include "l10n/i18n_runtime.h"

namespace {

// Times translation lookups over the texts of the bundled table, whose rows hold the key in their
// first column. The benchmarks pass these keys, or altered ones, to translateAll, which sets the
// language and loads the table before timing one lookup per text.
QStringList tableKeys() {
    QFile file(QStringLiteral(":/l10n/translation_table.json"));
    QStringList keys;
    if (!file.open(QIODevice::ReadOnly)) return keys;
    for (const QJsonValue &row : QJsonDocument::fromJson(file.readAll()).array())
        keys << row.toArray().at(0).toString();
    return keys;
}

void translateAll(benchmark::State &state, const char *lang, const QStringList &texts) {
    kestrova::appLang().set(QString::fromLatin1(lang));
    kestrova::tr(QString());  // loads the table outside the timing
    for (auto _ : state)
        for (const QString &text : texts) benchmark::DoNotOptimize(kestrova::tr(text));
    // One item is one lookup, so the reported rate compares across lists of any length.
    state.SetItemsProcessed(state.iterations() * texts.size());
}

}  // namespace

static void BM_TrHitsInEnglish(benchmark::State &state) {
    translateAll(state, "en", tableKeys());
}
BENCHMARK(BM_TrHitsInEnglish);

static void BM_TrMissesInEnglish(benchmark::State &state) {
    QStringList misses;
    // The suffix turns each key into a text the table is not expected to hold.
    for (const QString &key : tableKeys()) misses << key + QStringLiteral(" (nincs)");
    translateAll(state, "en", misses);
}
BENCHMARK(BM_TrMissesInEnglish);

static void BM_TrInHungarian(benchmark::State &state) {
    translateAll(state, "hu", tableKeys());
}
BENCHMARK(BM_TrInHungarian);
