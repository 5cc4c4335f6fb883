// All inboxes of 10 accounts with 5,000 messages each: the merge of a refresh (the fresh pages
// followed by the older messages they lack, de-duplicated by account and message key, newest
// first), and the merge of a further page, beside a std::sort of the same 50,000 messages by
// date (the floor). Target: the merge under 100 ms.
#include <benchmark/benchmark.h>

#include <QTimeZone>
#include <algorithm>

#include "services/mail/mail_unified.h"
#include "support/bench_support.h"

namespace {

constexpr int kAccounts = 10;
constexpr int kPerAccount = 5'000;

// Every account's messages, one minute apart and interleaved across accounts; every tenth
// message has the Message-ID of a message of another account (the same mail received twice).
QList<MailMessage> accounts(int offset) {
    QList<MailMessage> out;
    out.reserve(kAccounts * kPerAccount);
    const QDateTime start(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    for (int a = 0; a < kAccounts; ++a)
        for (int i = 0; i < kPerAccount; ++i) {
            MailMessage m;
            m.account = QStringLiteral("fiok%1@helyszin.example").arg(a);
            m.uid = quint32(i + 1 + offset);
            m.envelope.messageId = i % 10 == 0 ? QStringLiteral("<kozos%1@example.org>").arg(i)
                                               : QStringLiteral("<m%1.%2@example.org>").arg(a).arg(i + offset);
            m.envelope.date = start.addSecs(60LL * (i * kAccounts + a + offset));
            out << m;
        }
    return out;
}

void BM_UnifiedRefreshMerge(benchmark::State &state) {
    const QList<MailMessage> older = accounts(0);
    const QList<MailMessage> fresh = accounts(kPerAccount / 2);  // half of it already listed
    for (auto _ : state) {
        const QList<MailMessage> merged = mail_unified::osszefuz(fresh, older);
        benchmark::DoNotOptimize(merged.constData());
    }
    state.SetLabel("target < 100 ms; floor: BM_StdSortByDate");
}

void BM_UnifiedFurtherPage(benchmark::State &state) {
    const QList<MailMessage> shown = accounts(0);
    const QList<MailMessage> page = accounts(kPerAccount / 2);
    for (auto _ : state) {
        const QList<MailMessage> all = mail_unified::tovabbiLap(shown, mail_unified::ujak(shown, page));
        benchmark::DoNotOptimize(all.constData());
    }
    state.SetLabel("target < 100 ms; floor: BM_StdSortByDate");
}

// The floor: the same 50,000 messages sorted by their date.
void BM_StdSortByDate(benchmark::State &state) {
    const QList<MailMessage> messages = accounts(0);
    const QDateTime epoch(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC);
    for (auto _ : state) {
        QList<MailMessage> copy = messages;
        std::sort(copy.begin(), copy.end(), [&](const MailMessage &a, const MailMessage &b) {
            return a.envelope.date.value_or(epoch) > b.envelope.date.value_or(epoch);
        });
        benchmark::DoNotOptimize(copy.constData());
    }
}

BENCHMARK(BM_UnifiedRefreshMerge)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1.0));
BENCHMARK(BM_UnifiedFurtherPage)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1.0));
BENCHMARK(BM_StdSortByDate)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1.0));

}  // namespace
