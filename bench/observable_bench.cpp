// Cost of telling listeners about a change of an application-wide value.
#include <benchmark/benchmark.h>

#include "core/observable.h"

static void BM_ObservableSetWithListeners(benchmark::State &state) {
    Observable<int> value(0);
    QObject context;
    int seen = 0;
    for (int i = 0; i < state.range(0); ++i) value.listen(&context, [&seen] { ++seen; });
    int n = 0;
    for (auto _ : state) value.set(++n);
    benchmark::DoNotOptimize(seen);
}
BENCHMARK(BM_ObservableSetWithListeners)->Arg(1)->Arg(50);
