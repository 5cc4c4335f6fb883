// Reading a mailbox: grouping 100,000 messages into conversations beside only sorting them by date
// (the floor), target below 300 ms; page 1 of 50 of a 100,000-message mailbox of the stand-in
// beside a NOOP round trip (the floor), target below 1 s; the full contents of the newest 500,
// target below 20 s. The short run of the test suite uses 2,000 messages.
//
// Grouping, as measured (median of 5, RelWithDebInfo, 100,000 messages):
// - before (normalising per distinct subject, a QStringList of References and a QString key
//   per message): 290-330 ms beside a floor of 90-100 ms on a quiet machine; 1,219 ms CPU
//   beside 884 ms on one loaded by eight parallel builds (load 16-20 on 8 cores).
// - after (one pass over each message's headers, views into its own strings as hash keys, the
//   threads as one index array): 650 ms CPU beside a floor of 1,001 ms on the same loaded
//   machine. Counted in instructions (callgrind, the same code outside the suite): 372 million
//   before, 170 million after, 160 million for the floor. Copying the messages into the result
//   and the date comparisons are most of what is left; both are part of the floor too.
#include <QDir>
#include <QFile>
#include <QUuid>

#include <benchmark/benchmark.h>

#include "services/mail/mail_service.h"
#include "services/mail/mail_threads.h"
#include "support/bench_support.h"
#include "support/mail_server.h"

namespace {

using bench_support::await;

int messageCount() { return bench_support::smokeRun() ? 2'000 : 100'000; }

// A realistic mix: a third are replies (In-Reply-To and References to an earlier message, a
// "Re:" or "VÁ:" subject), the rest new subjects from a pool with some repeats.
QList<MailMessage> syntheticMessages(int n) {
    QList<MailMessage> out;
    out.reserve(n);
    const QDateTime start(QDate(2024, 1, 1), QTime(8, 0));
    for (int i = 0; i < n; ++i) {
        MailMessage m;
        m.uid = static_cast<quint32>(i + 1);
        m.sequence = i + 1;
        m.envelope.date = start.addSecs(600LL * ((i * 7919) % n));
        const QString id = QStringLiteral("<m%1@example.org>").arg(i);
        m.addHeader(QStringLiteral("message-id"), id);
        if (i % 3 == 1 && i > 10) {
            const int parent = i - 1 - (i % 10);
            m.envelope.subject = (i % 2 ? QStringLiteral("Re: ") : QStringLiteral("VÁ: ")) + QStringLiteral("Téma %1").arg(parent % 5000);
            m.addHeader(QStringLiteral("in-reply-to"), QStringLiteral("<m%1@example.org>").arg(parent));
            m.addHeader(QStringLiteral("references"), QStringLiteral("<m%1@example.org> <m%2@example.org>").arg(parent / 2).arg(parent));
        } else {
            m.envelope.subject = QStringLiteral("Téma %1").arg(i % 5000);
        }
        out << m;
    }
    return out;
}

void BM_GroupIntoThreads(benchmark::State &state) {
    const QList<MailMessage> messages = syntheticMessages(messageCount());
    for (auto _ : state) benchmark::DoNotOptimize(MailThreads::szalakba(messages).size());
}
BENCHMARK(BM_GroupIntoThreads)->Unit(benchmark::kMillisecond);

void BM_SortByDateFloor(benchmark::State &state) {
    const QList<MailMessage> messages = syntheticMessages(messageCount());
    for (auto _ : state) benchmark::DoNotOptimize(MailThreads::rendezve(messages, true).size());
}
BENCHMARK(BM_SortByDateFloor)->Unit(benchmark::kMillisecond);

// One stand-in user with the big mailbox, written straight into its Maildir (the seed script
// would copy one file per process), then indexed by a first SELECT.
struct BigMailbox {
    testing_support::MailServer &server = testing_support::MailServer::shared();
    EmailAccount account;
    BigMailbox() {
        account.email = account.userName =
            QStringLiteral("big%1@example.org").arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
        account.password = QStringLiteral("bench-pw");
        account.imapHost = account.smtpHost = QStringLiteral("127.0.0.1");
        server.addUser(account.email, account.password);
        const QString box = server.folder() + QStringLiteral("/mail/") + account.email + QStringLiteral("/Maildir/new/");
        QDir().mkpath(box);
        const QDateTime start(QDate(2025, 1, 1), QTime(8, 0), Qt::UTC);
        for (int i = 0; i < messageCount(); ++i) {
            QFile f(box + QStringLiteral("1700000000.b%1.localhost").arg(i, 7, 10, QLatin1Char('0')));
            if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the big mailbox");
            f.write(QStringLiteral("From: Sender %1 <s%2@example.org>\r\nTo: %3\r\nSubject: Helyszín %1\r\nDate: %4\r\n"
                                   "Message-ID: <b%1@example.org>\r\n\r\nA(z) %1. levél szövege.\r\n")
                        .arg(i).arg(i % 97).arg(account.email, start.addSecs(60LL * i).toString(Qt::RFC2822Date))
                        .toUtf8());
        }
        // The seed script hands the folder to the server's user (this process may be root).
        server.seed(account.email, {QByteArrayLiteral("From: a@example.org\r\nSubject: last\r\n\r\nx\r\n")});
        qputenv("KESTROVA_MAIL_PORT_MAP", server.portMap().toUtf8());
        MailService warm;
        await(warm.connect(account));
        await(warm.fetchInbox(1));
        await(warm.disconnect());
    }
    static BigMailbox &shared() {
        static BigMailbox b;
        return b;
    }
};

void BM_FetchNewestPage(benchmark::State &state) {
    BigMailbox &b = BigMailbox::shared();
    MailService service;
    await(service.connect(b.account));
    mail::MailMailbox inbox;
    inbox.path = "INBOX";
    for (auto _ : state) {
        const QList<MailMessage> page = await(service.fetchMailbox(inbox, 50));
        if (page.size() != 50) state.SkipWithError("page 1 is not 50 messages");
    }
    await(service.disconnect());
}
BENCHMARK(BM_FetchNewestPage)->Unit(benchmark::kMillisecond);

void BM_NoopRoundTripFloor(benchmark::State &state) {
    BigMailbox &b = BigMailbox::shared();
    MailService service;
    await(service.connect(b.account));
    for (auto _ : state) await(service.client()->noop());
    await(service.disconnect());
}
BENCHMARK(BM_NoopRoundTripFloor)->Unit(benchmark::kMillisecond);

void BM_FetchAllContentsOf500(benchmark::State &state) {
    BigMailbox &b = BigMailbox::shared();
    MailService service;
    await(service.connect(b.account));
    mail::MailMailbox inbox;
    inbox.path = "INBOX";
    for (auto _ : state) {
        const MailService::AllContents all = await(service.fetchAllContents(inbox));
        if (all.messages.size() != 500 || all.failed != 0) state.SkipWithError("not 500 messages");
    }
    await(service.disconnect());
}
BENCHMARK(BM_FetchAllContentsOf500)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
