// Connecting an account and listing its mailboxes against the local mail stand-in (200 folders),
// beside the floor: a bare TLS handshake to the same port. And parsing a 2,000-line LIST response,
// beside only cutting the same bytes into lines.
#include <QSslSocket>
#include <QUuid>

#include <benchmark/benchmark.h>

#include "platform/mail/imap_client.h"
#include "platform/mail/imap_parser.h"
#include "services/mail/mail_service.h"
#include "support/bench_support.h"
#include "support/mail_server.h"

namespace {

using bench_support::await;

// The account both network benchmarks use: the constructor registers a new user on the shared mail
// server and fills it with folders before anything is timed.
struct Setup {
    testing_support::MailServer &server = testing_support::MailServer::shared();
    EmailAccount account;
    Setup() {
        // The random suffix gives each process its own user, so the CREATE commands below don't
        // meet folders left by another run.
        account.email = account.userName =
            QStringLiteral("bench%1@example.org").arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
        account.password = QStringLiteral("bench-pw");
        account.imapHost = account.smtpHost = QStringLiteral("127.0.0.1");
        server.addUser(account.email, account.password);
        // The account carries no port, so the map is put in the environment before a MailService
        // connects; the client below is given its port directly.
        qputenv("KESTROVA_MAIL_PORT_MAP", server.portMap().toUtf8());
        mail::ImapClient client;
        await(client.open(account.imapHost, server.imapsPort(), account.userName, account.password));
        for (int i = 0; i < 193; ++i) {
            // The folder name contains a space, so it is passed as a string argument, while the
            // command word goes raw.
            const QList<mail::ImapArg> create{mail::ImapArg::raw("CREATE"),
                                              mail::ImapArg::string(QStringLiteral("Projekt %1").arg(i))};
            await(client.run(create));
        }
        await(client.logout());
    }
    // Built on the first call and kept, so repeated calls of a benchmark function don't create the
    // 193 folders again.
    static Setup &shared() {
        static Setup s;
        return s;
    }
};

void BM_ConnectAndListMailboxes(benchmark::State &state) {
    Setup &s = Setup::shared();
    for (auto _ : state) {
        MailService service;
        await(service.connect(s.account));
        const auto boxes = await(service.mailboxes());
        // The 193 created folders are not enough alone: the user needs at least seven more
        // mailboxes, or the run is reported as an error.
        if (boxes.size() < 200) state.SkipWithError("fewer than 200 mailboxes");
        await(service.disconnect());
    }
}
BENCHMARK(BM_ConnectAndListMailboxes)->Unit(benchmark::kMillisecond);

void BM_TlsHandshakeFloor(benchmark::State &state) {
    Setup &s = Setup::shared();
    for (auto _ : state) {
        // A new socket for each pass, with no login or IMAP command, leaves connection and
        // handshake as the cost.
        QSslSocket socket;
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), static_cast<quint16>(s.server.imapsPort()));
        if (!socket.waitForEncrypted(10'000)) state.SkipWithError("no TLS handshake");
        socket.abort();
    }
}
BENCHMARK(BM_TlsHandshakeFloor)->Unit(benchmark::kMillisecond);

QByteArray listResponse() {
    QByteArray out;
    for (int i = 0; i < 2000; ++i)
        out += "* LIST (\\HasNoChildren" + QByteArray(i % 7 == 0 ? " \\Archive" : "") + ") \"/\" \"Projekt " +
               QByteArray::number(i) + "/Sz&AOE-ml&AOE-k\"\r\n";
    // The tagged line ends the response, making 2,001 lines in all.
    return out + "K1 OK List completed\r\n";
}

void BM_ParseListResponse(benchmark::State &state) {
    const QByteArray bytes = listResponse();
    for (auto _ : state) {
        mail::ImapStreamSplitter splitter;
        splitter.append(bytes);
        int boxes = 0;
        while (auto line = splitter.next()) {
            const mail::ImapLine parsed = mail::parseImapLine(*line);
            // Index 3 is the mailbox name, after LIST, the flags and the delimiter; shorter lines
            // are passed over.
            if (parsed.values.size() >= 4) {
                benchmark::DoNotOptimize(mail::decodeMailboxName(parsed.values[3].text));
                ++boxes;
            }
        }
        benchmark::DoNotOptimize(boxes);
    }
}
BENCHMARK(BM_ParseListResponse)->Unit(benchmark::kMicrosecond);

void BM_SplitLinesFloor(benchmark::State &state) {
    const QByteArray bytes = listResponse();
    for (auto _ : state) {
        int lines = 0;
        // The bytes end in a newline, so split gives a last empty piece, which is not counted.
        for (const QByteArray &line : bytes.split('\n')) lines += line.isEmpty() ? 0 : 1;
        benchmark::DoNotOptimize(lines);
    }
}
BENCHMARK(BM_SplitLinesFloor)->Unit(benchmark::kMicrosecond);

}  // namespace
