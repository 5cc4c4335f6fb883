// main() of every benchmark: an offscreen QApplication, then Google Benchmark.
#include <QApplication>

#include <benchmark/benchmark.h>

#include "support/bench_support.h"

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    bench_support::runBeforeExit();
    benchmark::Shutdown();
    return 0;
}
