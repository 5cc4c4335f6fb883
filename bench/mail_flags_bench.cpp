// Changing flags: marking 5,000 unread messages read in one STORE of compressed UID sets, beside
// a NOOP round trip (the floor); a flag colour on one message (two STOREs) beside a single UID
// STORE. The short run of the test suite uses 200 messages.
#include <QDir>
#include <QFile>
#include <QUuid>

#include <benchmark/benchmark.h>

#include "services/mail/mail_service.h"
#include "support/bench_support.h"
#include "support/mail_server.h"

namespace {

using bench_support::await;

int messageCount() { return bench_support::smokeRun() ? 200 : 5'000; }

// A stand-in user whose inbox holds the unread messages, written straight into its Maildir.
struct UnreadMailbox {
    testing_support::MailServer &server = testing_support::MailServer::shared();
    EmailAccount account;
    UnreadMailbox() {
        account.email = account.userName =
            QStringLiteral("flags%1@example.org").arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
        account.password = QStringLiteral("bench-pw");
        account.imapHost = account.smtpHost = QStringLiteral("127.0.0.1");
        server.addUser(account.email, account.password);
        const QString box = server.folder() + QStringLiteral("/mail/") + account.email + QStringLiteral("/Maildir/new/");
        QDir().mkpath(box);
        for (int i = 0; i < messageCount(); ++i) {
            QFile f(box + QStringLiteral("1700000000.f%1.localhost").arg(i, 7, 10, QLatin1Char('0')));
            if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the mailbox");
            f.write(QStringLiteral("From: s%1@example.org\r\nSubject: Olvasatlan %1\r\nMessage-ID: <f%1@example.org>\r\n\r\nx\r\n")
                        .arg(i).toUtf8());
        }
        server.seed(account.email, {QByteArrayLiteral("From: a@example.org\r\nSubject: last\r\n\r\nx\r\n")});
        qputenv("KESTROVA_MAIL_PORT_MAP", server.portMap().toUtf8());
    }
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
        await(service.client()->store(uid, on ? "+FLAGS" : "-FLAGS", flagged, true));
        on = !on;
    }
    await(service.disconnect());
}
BENCHMARK(BM_SingleUidStoreFloor)->Unit(benchmark::kMillisecond);

}  // namespace
