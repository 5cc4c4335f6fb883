// Cost of the theme look-ups screens make while painting, of one frame of the loader's mark, and
// of building and applying a whole theme (what a theme switch does).
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QWidget>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "theme/kvo_ink.h"
#include "theme/theme.h"
#include "theme/kvo_logo_painter.h"

static void BM_TokensAtWidget(benchmark::State &state) {
    QWidget page;
    page.setPalette(Kvo::dark().palette);
    QLabel label(&page);
    for (auto _ : state) benchmark::DoNotOptimize(Kvo::t(&label).surface);
}
BENCHMARK(BM_TokensAtWidget);

static void BM_InkGetter(benchmark::State &state) {
    KvoInk::setDark(true);
    for (auto _ : state) benchmark::DoNotOptimize(KvoInk::muted());
}
BENCHMARK(BM_InkGetter);

static void BM_LoaderFrame(benchmark::State &state) {
    QImage canvas(82, 82, QImage::Format_ARGB32_Premultiplied);
    qreal t = 0;
    for (auto _ : state) {
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        KvoLogoPainter(t, t, t, t, true, QColor(0x06, 0x44, 0x44)).paint(&painter, QSizeF(82, 82));
        t = t >= 1 ? 0 : t + 0.01;
    }
}
BENCHMARK(BM_LoaderFrame);

static void BM_ApplyTheme(benchmark::State &state) {
    // A window of a few hundred widgets, as a screen holds.
    QWidget window;
    std::vector<QLabel *> labels;
    for (int i = 0; i < state.range(0); ++i)
        labels.push_back(new QLabel(QStringLiteral("x"), &window));
    bool dark = false;
    for (auto _ : state) {
        Kvo::apply(dark ? Kvo::dark() : Kvo::light());
        dark = !dark;
    }
}
BENCHMARK(BM_ApplyTheme)->Arg(300)->Unit(benchmark::kMillisecond);

static void BM_OutlineLeadingPart(benchmark::State &state) {
    const QPainterPath outline = KvoLogoPainter::outlinePath();
    qreal t = 0.005;
    for (auto _ : state) {
        benchmark::DoNotOptimize(KvoLogoPainter::leadingPart(outline, t));
        t = t >= 0.99 ? 0.005 : t + 0.01;
    }
}
BENCHMARK(BM_OutlineLeadingPart);
