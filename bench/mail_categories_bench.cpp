// Sorting 50,000 inbox messages into categories: the first pass (every message worked out), the
// cached pass (the same messages again, as every redraw does: each message keeps its category), beside a loop that only reads the
// five headers of each message (the floor). Target: the cached pass under 5 ms.
#include <benchmark/benchmark.h>

#include "services/mail/mail_categories.h"
#include "support/bench_support.h"

namespace {

QList<MailMessage> inbox(int count) {
    static const char *senders[] = {"anna@helyszin.example", "noreply@bolt.example", "hirek@newsletter.example",
                                    "info@facebookmail.com", "peter@produkcio.example"};
    static const char *subjects[] = {"Holnapi forgatás", "A rendelés visszaigazolása", "Heti hírlevél",
                                     "Új ismerősöd", "Parkolási terv"};
    QList<MailMessage> out;
    out.reserve(count);
    for (int i = 0; i < count; ++i) {
        MailMessage m;
        m.uid = quint32(i + 1);
        m.envelope.messageId = QStringLiteral("<c%1@example.org>").arg(i);
        m.envelope.from = {{QStringLiteral("Feladó"), QString::fromLatin1(senders[i % 5])}};
        m.envelope.subject = QString::fromUtf8(subjects[(i / 5) % 5]) + QStringLiteral(" %1").arg(i);
        if (i % 7 == 0) m.addHeader(QStringLiteral("list-id"), QStringLiteral("lista.example"));
        out << m;
    }
    return out;
}

int size() { return bench_support::smokeRun() ? 5'000 : 50'000; }

// Every message worked out and its category kept in the message, as when a list is shown.
void BM_CategoriesFirstPass(benchmark::State &state) {
    QList<MailMessage> messages = inbox(size());
    messages.detach();
    for (auto _ : state) {
        mail_categories::elfelejt();
        mail_categories::kategorizal(messages);
        int promos = 0;
        for (const MailMessage &m : std::as_const(messages)) promos += m.category == QLatin1String("promo");
        benchmark::DoNotOptimize(promos);
    }
}

// What every rebuild does: the check that each message's category is current, then the
// category filter's read of it. Target: under 5 ms.
void BM_CategoriesCachedPass(benchmark::State &state) {
    QList<MailMessage> messages = inbox(size());
    mail_categories::kategorizal(messages);
    for (auto _ : state) {
        mail_categories::kategorizal(messages);
        int promos = 0;
        for (const MailMessage &m : std::as_const(messages)) promos += mail_categories::kategoriaOf(m) == QLatin1String("promo");
        benchmark::DoNotOptimize(promos);
    }
    state.SetLabel("target < 5 ms; floor: BM_ReadFiveHeaders");
}

// The floor: reading the five headers of every message.
void BM_ReadFiveHeaders(benchmark::State &state) {
    const QList<MailMessage> messages = inbox(size());
    const QStringList names{QStringLiteral("list-unsubscribe"), QStringLiteral("list-id"), QStringLiteral("precedence"),
                            QStringLiteral("auto-submitted"), QStringLiteral("feedback-id")};
    for (auto _ : state) {
        qsizetype total = 0;
        for (const MailMessage &m : messages)
            for (const QString &name : names) total += mail_categories::hv(m, name).size();
        benchmark::DoNotOptimize(total);
    }
}

BENCHMARK(BM_CategoriesFirstPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CategoriesCachedPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFiveHeaders)->Unit(benchmark::kMillisecond);

}  // namespace
