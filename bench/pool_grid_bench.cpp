// The pool's card grid and list with 10,000 locations: one scrolled frame of each beside one of a
// plain QListView of 10,000 text items scrolled the same distance (the floor); a click that
// changes the selection (only the highlights redraw) beside a repaint with nothing changed and a
// full content rebuild; and the memory of a screenful of photos decoded at 640 px beside the
// same photos decoded whole.
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QListView>
#include <QScrollBar>
#include <QStringListModel>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "screens/pool/pool_grid.h"
#include "screens/pool/pool_list.h"
#include "theme/theme.h"

namespace {

constexpr int kCount = 10000;
constexpr int kStep = 40;  // one wheel notch

QList<Location> locations() {
    QList<Location> out;
    out.reserve(kCount);
    for (int i = 0; i < kCount; ++i) {
        Location l;
        l.id = i + 1;
        l.nev = QStringLiteral("Helyszín %1").arg(i + 1);
        l.hely = QStringLiteral("Budapest, %1. kerület").arg(i % 23 + 1);
        if (i % 3 == 0) l.status = QStringLiteral("yes");
        if (i % 5 == 0) l.set_nevek = QStringList{QStringLiteral("Konyha")};
        out << l;
    }
    return out;
}

// Scrolls `bar` one step (back to the top at the end) and paints the viewport once.
void scrollFrame(QAbstractScrollArea &view, QImage &frame) {
    QScrollBar *bar = view.verticalScrollBar();
    bar->setValue(bar->value() + kStep >= bar->maximum() ? 0 : bar->value() + kStep);
    view.viewport()->render(&frame);
}

void BM_GridScrollFrame(benchmark::State &state) {
    Kvo::apply(ThemeMode::Light);
    Racs racs;
    RacsArgs args;
    args.locations = locations();
    racs.resize(1280, 800);
    racs.setArgs(std::move(args));
    racs.show();
    QApplication::processEvents();
    QImage frame(racs.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) scrollFrame(racs, frame);
    state.counters["cards_per_frame"] = racs.gridLayout().cols * 3;
}
BENCHMARK(BM_GridScrollFrame)->Unit(benchmark::kMillisecond);

void BM_ListScrollFrame(benchmark::State &state) {
    Kvo::apply(ThemeMode::Light);
    Lista lista;
    ListaArgs args;
    args.locations = locations();
    lista.resize(1280, 800);
    lista.setArgs(std::move(args));
    lista.show();
    QApplication::processEvents();
    QImage frame(lista.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) scrollFrame(lista, frame);
}
BENCHMARK(BM_ListScrollFrame)->Unit(benchmark::kMillisecond);

// The floor: a plain list of as many text items, scrolled as far per frame.
void BM_PlainListViewScrollFrame(benchmark::State &state) {
    QStringList texts;
    for (int i = 0; i < kCount; ++i) texts << QStringLiteral("Helyszín %1").arg(i + 1);
    QStringListModel model(texts);
    QListView view;
    view.setModel(&model);
    view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view.resize(1280, 800);
    view.show();
    QApplication::processEvents();
    QImage frame(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) scrollFrame(view, frame);
}
BENCHMARK(BM_PlainListViewScrollFrame)->Unit(benchmark::kMillisecond);

// A click's selection change over 10,000 rows: the counter moves, the viewport paints again.
// Arg 0: the selection changed; 1: nothing changed (the floor); 2: a full content rebuild.
void BM_SelectionFrame(benchmark::State &state) {
    Kvo::apply(ThemeMode::Light);
    const QList<Location> rows = locations();
    QList<qint64> selected;
    Observable<int> tick{0};
    Racs racs;
    auto argsFor = [&] {
        RacsArgs a;
        a.locations = rows;
        a.selected = [&selected](qint64 id) { return selected.contains(id); };
        a.selTick = &tick;
        return a;
    };
    racs.resize(1280, 800);
    racs.setArgs(argsFor());
    racs.show();
    QApplication::processEvents();
    QImage frame(racs.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    qint64 next = 1;
    for (auto _ : state) {
        switch (state.range(0)) {
        case 0:
            selected = {next};
            next = next % 6 + 1;
            tick.set(tick.value() + 1);
            break;
        case 2: racs.setArgs(argsFor()); break;
        default: break;
        }
        racs.viewport()->render(&frame);
    }
}
BENCHMARK(BM_SelectionFrame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// A screenful of photos (12 cards) decoded at 640 px wide beside the same decoded whole.
void BM_ScreenfulOfPhotos(benchmark::State &state) {
    QImage source(3000, 2000, QImage::Format_RGB32);
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x)
            source.setPixel(x, y, qRgb(x % 256, y % 256, (x + y) % 256));
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        source.save(&buffer, "JPG", 85);
    }
    const bool reduced = state.range(0) == 640;
    qint64 bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        QList<QImage> screenful;
        for (int i = 0; i < 12; ++i) {
            QBuffer buffer(&jpeg);
            buffer.open(QIODevice::ReadOnly);
            QImageReader reader(&buffer, "JPG");
            if (reduced) reader.setScaledSize(QSize(640, 640 * 2000 / 3000));
            screenful << reader.read();
            bytes += screenful.last().sizeInBytes();
        }
        benchmark::DoNotOptimize(screenful);
    }
    state.counters["decoded_MiB"] = double(bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ScreenfulOfPhotos)->Arg(640)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
