// The column list over 50,000 threads: sorting them by each sortable key (rendezettSzalak, as a
// header click makes the window do) and painting the column list through its delegate at each
// key, beside std::sort of the same threads by date (the floor).
#include <benchmark/benchmark.h>

#include <QImage>
#include <QScrollBar>
#include <algorithm>

#include "core/ui_prefs.h"
#include "screens/mail/column_list.h"
#include "screens/mail/mail_layout.h"
#include "services/mail/mail_threads.h"
#include "support/bench_support.h"

namespace {

QList<MailMessage> headers(int count) {
    QList<MailMessage> out;
    out.reserve(count);
    const QDateTime start(QDate(2025, 1, 1), QTime(8, 0));
    for (int i = 0; i < count; ++i) {
        MailMessage m;
        m.uid = quint32(i + 1);
        m.size = 1000 + (i * 37) % 50'000;
        m.flags = QStringList{i % 3 ? QStringLiteral("\\Seen") : QString()};
        m.envelope.date = start.addSecs(60LL * i);
        m.envelope.from = {{QStringLiteral("Feladó %1").arg(i % 97), QStringLiteral("f%1@example.org").arg(i % 97)}};
        m.envelope.to = {{QStringLiteral("Címzett %1").arg(i % 53), QStringLiteral("c%1@example.org").arg(i % 53)}};
        m.envelope.subject = QStringLiteral("Téma %1").arg((i * 7919) % count);
        m.envelope.messageId = QStringLiteral("<m%1@example.org>").arg(i);
        out << m;
    }
    return out;
}

const QStringList &keys() {
    static const QStringList k{QStringLiteral("date"), QStringLiteral("from"), QStringLiteral("to"), QStringLiteral("subject"),
                               QStringLiteral("size")};
    return k;
}

int threadCount() { return bench_support::smokeRun() ? 5'000 : 50'000; }

// Sorting by the key of the case (one message a thread, as without conversation grouping).
void BM_SortByKey(benchmark::State &state) {
    const QString key = keys()[state.range(0)];
    emailThreading().set(false);
    emailSortKey().set(key);
    const QList<MailMessage> messages = headers(threadCount());
    for (auto _ : state) benchmark::DoNotOptimize(MailLayout::rendezettSzalak(messages, {}).size());
    state.SetLabel(key.toStdString());
    emailSortKey().set(QStringLiteral("date"));
    emailThreading().set(true);
}

// The floor: the same threads put in date order with std::sort.
void BM_StdSortByDate(benchmark::State &state) {
    const QList<MailMessage> messages = headers(threadCount());
    for (auto _ : state) {
        QList<QList<MailMessage>> threads;
        threads.reserve(messages.size());
        for (const MailMessage &m : messages) threads.append(QList<MailMessage>{m});
        std::sort(threads.begin(), threads.end(), [](const QList<MailMessage> &a, const QList<MailMessage> &b) {
            return MailThreads::datum(a.first()) > MailThreads::datum(b.first());
        });
        benchmark::DoNotOptimize(threads.size());
    }
}

// Painting: the list sorted by the key, then scrolled and painted page by page.
void BM_PaintColumnList(benchmark::State &state) {
    const QString key = keys()[state.range(0)];
    emailThreading().set(false);
    emailSortKey().set(key);
    OszloposLista list;
    list.resize(1100, 800);
    list.show();
    OszloposLista::Fields f;
    f.threads = MailLayout::rendezettSzalak(headers(threadCount()), {});
    list.setFields(f);
    list.view()->doItemsLayout();
    QScrollBar *bar = list.view()->verticalScrollBar();
    QWidget *viewport = list.view()->viewport();
    // Painted into an image, so that every page is drawn whether or not a window is exposed.
    QImage page(viewport->size(), QImage::Format_ARGB32_Premultiplied);
    int at = 0;
    for (auto _ : state) {
        at = (at + 800) % std::max(1, bar->maximum());
        bar->setValue(at);
        viewport->render(&page);
    }
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(key.toStdString());
    emailSortKey().set(QStringLiteral("date"));
    emailThreading().set(true);
}

BENCHMARK(BM_SortByKey)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSortByDate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintColumnList)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

}  // namespace
