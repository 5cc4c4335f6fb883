// Opening the settings dialog: the store read, the validation of the mirrored values and the
// first build of its ten sections; beside the floor of building the same number of plain labelled
// rows in a scroll area.
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include "screens/settings/settings_dialog.h"
#include "support/bench_support.h"

namespace {

constexpr int kRows = 30;  // the rows of the ten sections, about

struct Home {
    QTemporaryDir dir;
    Home() { qputenv("KESTROVA_HOME", dir.path().toUtf8()); }
};

void BM_OpenSettingsDialog(benchmark::State &state) {
    static Home home;
    QWidget host;
    host.resize(900, 900);
    for (auto _ : state) {
        SettingsDialog dialog(QLocale(QLocale::Hungarian), {}, nullptr, &host);
        benchmark::DoNotOptimize(dialog.mirrors().todoView.size());
    }
}
BENCHMARK(BM_OpenSettingsDialog)->Unit(benchmark::kMillisecond);

// The floor: a scroll area of the same number of rows, each a title, a subtitle and a button.
void BM_PlainLabelledRows(benchmark::State &state) {
    for (auto _ : state) {
        QScrollArea area;
        auto *body = new QWidget;
        auto *col = new QVBoxLayout(body);
        for (int i = 0; i < kRows; ++i) {
            auto *row = new QWidget(body);
            auto *r = new QHBoxLayout(row);
            auto *texts = new QVBoxLayout;
            texts->addWidget(new QLabel(QStringLiteral("Sor %1").arg(i), row));
            texts->addWidget(new QLabel(QStringLiteral("Magyarázat a sorhoz %1").arg(i), row));
            r->addLayout(texts, 1);
            r->addWidget(new QLabel(QStringLiteral(">"), row));
            col->addWidget(row);
        }
        area.setWidget(body);
        benchmark::DoNotOptimize(body->children().size());
    }
}
BENCHMARK(BM_PlainLabelledRows)->Unit(benchmark::kMillisecond);

}  // namespace
