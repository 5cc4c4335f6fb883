// Changing flags: marking 5,000 unread messages read in one STORE of compressed UID sets, beside
// a NOOP round trip (the floor); a flag colour on one message (two STOREs) beside a single UID
// STORE. The short run of the test suite uses 200 messages.

#include <benchmark/benchmark.h>

#include "services/mail/mail_service.h"
#include "support/bench_support.h"
#include "support/mail_bench_mailbox.h"

namespace {

using bench_support::await;

int messageCount() { return bench_support::smokeRun() ? 200 : 5'000; }

// A stand-in user whose inbox holds the unread messages, written straight into its Maildir.
struct UnreadMailbox {
    EmailAccount account = bench_support::seededMailbox(QStringLiteral("flags"), messageCount(), QStringLiteral("Olvasatlan"),
                                                        QStringLiteral("f"));
    static UnreadMailbox &shared() {
        static UnreadMailbox b;
        return b;
    }
};

// The inbox listed, with every message unread again.
QList<MailMessage> unreadList(MailService &service) {
    QList<MailMessage> list = await(service.fetchInbox(messageCount() + 1));
    const QStringList seen{QStringLiteral("\\Seen")};
    await(service.client()->store("1:*", "-FLAGS", seen, false));
    for (MailMessage &m : list) m.flags = QStringList();
    return list;
}

void BM_MarkAllSeen(benchmark::State &state) {
    MailService service;
    await(service.connect(UnreadMailbox::shared().account));
    for (auto _ : state) {
        state.PauseTiming();
        const QList<MailMessage> list = unreadList(service);
        state.ResumeTiming();
        if (!await(service.markAllSeen(list))) state.SkipWithError("markAllSeen failed");
    }
    await(service.disconnect());
}
BENCHMARK(BM_MarkAllSeen)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_NoopRoundTripFloor(benchmark::State &state) {
    MailService service;
    await(service.connect(UnreadMailbox::shared().account));
    for (auto _ : state) await(service.client()->noop());
    await(service.disconnect());
}
BENCHMARK(BM_NoopRoundTripFloor)->Unit(benchmark::kMillisecond);

void BM_SetFlagColor(benchmark::State &state) {
    MailService service;
    await(service.connect(UnreadMailbox::shared().account));
    const MailMessage first = await(service.fetchInbox(1)).first();
    int color = 0;
    for (auto _ : state)
        if (!await(service.setFlagColor(first, color++ % 8))) state.SkipWithError("setFlagColor failed");
    await(service.disconnect());
}
BENCHMARK(BM_SetFlagColor)->Unit(benchmark::kMillisecond);

void BM_SingleUidStoreFloor(benchmark::State &state) {
    MailService service;
    await(service.connect(UnreadMailbox::shared().account));
    const MailMessage first = await(service.fetchInbox(1)).first();
    const QStringList flagged{QStringLiteral("\\Flagged")};
    const QByteArray uid = QByteArray::number(*first.uid);
    bool on = true;
    for (auto _ : state) {
        await(service.client()->store(uid, on ? "+FLAGS" : "-FLAGS", flagged, true, QByteArrayLiteral("INBOX")));
        on = !on;
    }
    await(service.disconnect());
}
BENCHMARK(BM_SingleUidStoreFloor)->Unit(benchmark::kMillisecond);

}  // namespace
