// The message list's order: rendezettSzalak (threads, then the sort key) over 10,000 and 50,000
// headers of which 30 % answer an earlier one, beside a plain sort of the same messages by date
// (the floor). The sort key "from" makes every case sort; "date" with the default settings
// returns the threads as they come.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QListView>
#include <QScrollBar>
#include <QStringListModel>
#include <algorithm>

#include "core/ui_prefs.h"
#include "screens/mail/mail_layout.h"
#include "screens/mail/thread_list.h"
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
        const QString id = QStringLiteral("<m%1@example.org>").arg(i);
        m.envelope.messageId = id;
        m.addHeader(QStringLiteral("message-id"), id);
        // Three in ten answer a message some way back.
        if (i % 10 < 3 && i > 20) {
            const QString parent = QStringLiteral("<m%1@example.org>").arg(i - 1 - (i % 17));
            m.addHeader(QStringLiteral("references"), parent);
            m.addHeader(QStringLiteral("in-reply-to"), parent);
            m.envelope.subject = QStringLiteral("Re: Téma %1").arg(i - 1 - (i % 17));
        } else {
            m.envelope.subject = QStringLiteral("Téma %1").arg(i);
        }
        out << m;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

int count(const benchmark::State &state) { return int(state.range(0)); }

void BM_RendezettSzalakByDate(benchmark::State &state) {
    const QList<MailMessage> messages = headers(count(state));
    emailSortKey().set(QStringLiteral("date"));
    for (auto _ : state) benchmark::DoNotOptimize(MailLayout::rendezettSzalak(messages, {}).size());
}

void BM_RendezettSzalakByFrom(benchmark::State &state) {
    const QList<MailMessage> messages = headers(count(state));
    emailSortKey().set(QStringLiteral("from"));
    for (auto _ : state) benchmark::DoNotOptimize(MailLayout::rendezettSzalak(messages, {}).size());
    emailSortKey().set(QStringLiteral("date"));
}

// The floor: the same messages sorted by their date alone.
void BM_PlainSortByDate(benchmark::State &state) {
    const QList<MailMessage> messages = headers(count(state));
    for (auto _ : state) {
        QList<MailMessage> copy = messages;
        std::sort(copy.begin(), copy.end(), [](const MailMessage &a, const MailMessage &b) {
            return MailThreads::datum(a) > MailThreads::datum(b);
        });
        benchmark::DoNotOptimize(copy.size());
    }
}

void sizes(benchmark::internal::Benchmark *b) {
    b->Arg(10'000);
    if (!bench_support::smokeRun()) b->Arg(50'000);
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_RendezettSzalakByDate)->Apply(sizes);
BENCHMARK(BM_RendezettSzalakByFrom)->Apply(sizes);
BENCHMARK(BM_PlainSortByDate)->Apply(sizes);

// ---------------------------------------------------------------------------------------------
// The mail window's list: the visible list and its threads as a build works them out, a build
// that finds nothing changed (the cached repaint), and scrolling the thread list of 50,000
// messages through its delegate beside an empty list view of the same size.


MailLayout::Fields layoutFields(int n) {
    MailLayout::Fields f;
    EmailAccount a;
    a.email = QStringLiteral("anna@example.org");
    f.account = a;
    f.messages = headers(n);
    f.messagesId = 1;
    return f;
}

void BM_VisibleListAndThreads(benchmark::State &state) {
    const MailLayout::Fields f = layoutFields(count(state));
    emailSortKey().set(QStringLiteral("from"));
    for (auto _ : state) benchmark::DoNotOptimize(MailLayout::rendezettSzalak(MailLayout::lathatoLista(f), {}).size());
    emailSortKey().set(QStringLiteral("date"));
    state.SetLabel(count(state) > 10'000 ? "target < 150 ms; floor: BM_PlainSortByDate/50000"
                                         : "target < 30 ms; floor: BM_PlainSortByDate/10000");
}

void BM_CachedRebuild(benchmark::State &state) {
    MailLayout layout;
    layout.resize(1200, 800);
    layout.show();
    const MailLayout::Fields f = layoutFields(count(state));
    layout.build(f);
    for (auto _ : state) layout.build(f);
    state.SetLabel("target < 1 ms");
}

void BM_ScrollThreadList(benchmark::State &state) {
    SzalLista list;
    list.resize(420, 800);
    list.show();
    SzalLista::Fields f;
    f.threads = MailLayout::rendezettSzalak(headers(count(state)), {});
    list.setFields(f);
    list.doItemsLayout();
    QScrollBar *bar = list.verticalScrollBar();
    // Painted into an image, so that every frame is drawn whether or not a window is exposed (a
    // repaint of a window the offscreen platform has not exposed draws nothing).
    QImage frame(list.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    int at = 0;
    for (auto _ : state) {
        at = (at + 400) % std::max(1, bar->maximum());
        bar->setValue(at);
        list.viewport()->render(&frame);
    }
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// The floor: an empty list view of the same size repainted as often.
void BM_ScrollEmptyListView(benchmark::State &state) {
    QListView view;
    QStringListModel model;
    view.setModel(&model);
    view.resize(420, 800);
    view.show();
    QImage frame(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) view.viewport()->render(&frame);
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void large(benchmark::internal::Benchmark *b) {
    b->Arg(bench_support::smokeRun() ? 10'000 : 50'000);
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_VisibleListAndThreads)->Apply(sizes);
BENCHMARK(BM_CachedRebuild)->Apply(sizes);
BENCHMARK(BM_ScrollThreadList)->Apply(large);
BENCHMARK(BM_ScrollEmptyListView)->Unit(benchmark::kMillisecond);

}  // namespace
