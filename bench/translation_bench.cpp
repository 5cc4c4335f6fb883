// What a screen pays per translated text: every key of the table, passed the way call sites pass
// it (a UTF-8 literal turned into a QString on each call), looked up in English and in Hungarian.
#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <vector>

#include <benchmark/benchmark.h>

#include "l10n/i18n_runtime.h"

namespace {

std::vector<QByteArray> utf8Keys() {
    std::vector<QByteArray> keys;
    QFile file(QStringLiteral(":/l10n/translation_table.json"));
    if (!file.open(QIODevice::ReadOnly)) return keys;
    for (const QJsonValue &row : QJsonDocument::fromJson(file.readAll()).array())
        keys.push_back(row.toArray().at(0).toString().toUtf8());
    return keys;
}

void trEveryKey(benchmark::State &state, const char *lang) {
    const std::vector<QByteArray> keys = utf8Keys();
    if (keys.empty()) {
        state.SkipWithError("translation table missing");
        return;
    }
    kestrova::appLang().set(QString::fromLatin1(lang));
    kestrova::tr(QString());  // the table is read on first use, outside the timing
    for (auto _ : state) {
        for (const QByteArray &key : keys)
            benchmark::DoNotOptimize(kestrova::tr(QString::fromUtf8(key)));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
    kestrova::appLang().set(QStringLiteral("en"));
}

}  // namespace

static void BM_TrEveryKeyFromUtf8English(benchmark::State &state) {
    trEveryKey(state, "en");
}
BENCHMARK(BM_TrEveryKeyFromUtf8English);

static void BM_TrEveryKeyFromUtf8Hungarian(benchmark::State &state) {
    trEveryKey(state, "hu");
}
BENCHMARK(BM_TrEveryKeyFromUtf8Hungarian);
