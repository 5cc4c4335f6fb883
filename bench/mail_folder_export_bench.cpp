// The folder export of the Email tab: a folder of 500 messages of 100 KB each fetched with its
// full contents (MailService::fetchAllContents, in slices of 20) and written as 500 .eml files
// and one .mbox (mail_folder_export::ir), as the folder menu's "Mappa exportálása…" does; its
// time and the growth of the peak resident memory ("peak_MB", target below 500 MB), beside the
// two floors: the same bytes fetched by hand in one raw UID FETCH, and the same bytes written to
// 500 files and one file with plain writes. The short run of the test suite uses 40 messages.
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "models/mail_message.h"
#include "platform/mail/imap_client.h"
#include "services/mail/mail_folder_export.h"
#include "services/mail/mail_service.h"
#include "support/bench_support.h"
#include "support/mail_bench_mailbox.h"
#include "support/mail_server.h"

namespace {

using bench_support::await;
using bench_support::peakGrowth;

int messageCount() { return bench_support::smokeRun() ? 40 : 500; }

// About 100 KB of text in lines of 76 characters, every 50th line starting with "From " (the
// lines the mbox escapes).
QByteArray body() {
    QByteArray out;
    for (int line = 0; out.size() < 100 * 1024; ++line) {
        QByteArray l = line % 50 == 0 ? QByteArray("From here on ") : QByteArray();
        while (l.size() < 76) l += "lorem ipsum dolor sit amet ";
        out += l.left(76) + "\r\n";
    }
    return out;
}

EmailAccount exportMailbox() {
    static const EmailAccount a =
        bench_support::seededMailbox(QStringLiteral("export"), messageCount(), QStringLiteral("Export"), QStringLiteral("x"), body());
    return a;
}

mail::MailMailbox inbox() {
    mail::MailMailbox b;
    b.name = QStringLiteral("INBOX");
    b.path = "INBOX";
    return b;
}

void BM_ExportFolder(benchmark::State &state) {
    MailService service;
    await(service.connect(exportMailbox()));
    // The two halves' shares of the last run: the fetch, and the writing.
    double fetchS = 0, writeS = 0;
    auto once = [&] {
        QTemporaryDir picked;
        QElapsedTimer t;
        t.start();
        const MailService::AllContents all = await(service.fetchAllContents(inbox()));
        fetchS = double(t.nsecsElapsed()) / 1e9;
        t.restart();
        const int written =
            mail_folder_export::ir(picked.path(), QStringLiteral("Beérkezők"), all.messages, QDateTime::currentDateTime()).written;
        writeS = double(t.nsecsElapsed()) / 1e9;
        return written;
    };
    int written = 0;
    state.counters["peak_MB"] = peakGrowth([&] { written = once(); }) / 1e6;
    if (written < messageCount()) {
        state.SkipWithError("the export wrote too few messages");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(once());
    state.counters["messages"] = written;
    state.counters["fetch_s"] = fetchS;
    state.counters["write_s"] = writeS;
    await(service.disconnect());
}
BENCHMARK(BM_ExportFolder)->Unit(benchmark::kMillisecond)->Iterations(bench_support::iterations(3));

// The same messages' bytes, as the server holds them, in one raw UID FETCH.
QList<QByteArray> rawFetch(mail::ImapClient &client) {
    QList<QByteArray> out;
    for (const mail::ImapFetch &f : await(client.fetch("1:*", "(UID BODY.PEEK[])", true)))
        if (const mail::ImapValue *v = f.item("BODY[]")) out << v->text;
    return out;
}

// A raw connection to the export mailbox, its inbox selected.
void openRaw(mail::ImapClient &client) {
    const EmailAccount a = exportMailbox();
    testing_support::MailServer &server = testing_support::MailServer::shared();
    await(client.open(server.host(), server.imapsPort(), a.userName, a.password));
    await(client.select("INBOX"));
}

void BM_RawFetchFloor(benchmark::State &state) {
    mail::ImapClient client;
    openRaw(client);
    for (auto _ : state) benchmark::DoNotOptimize(rawFetch(client).size());
    await(client.logout());
}
BENCHMARK(BM_RawFetchFloor)->Unit(benchmark::kMillisecond)->Iterations(bench_support::iterations(3));

// The same bytes written to one file each and once more to one file, with plain writes.
void BM_PlainWriteFloor(benchmark::State &state) {
    mail::ImapClient client;
    openRaw(client);
    const QList<QByteArray> sources = rawFetch(client);
    await(client.logout());
    qint64 bytes = 0;
    for (const QByteArray &s : sources) bytes += s.size();
    for (auto _ : state) {
        QTemporaryDir dir;
        QFile all(dir.filePath(QStringLiteral("all.mbox")));
        if (!all.open(QIODevice::WriteOnly)) state.SkipWithError("cannot write");
        int n = 0;
        for (const QByteArray &s : sources) {
            QFile one(dir.filePath(QStringLiteral("%1.eml").arg(++n)));
            if (!one.open(QIODevice::WriteOnly) || one.write(s) != s.size()) state.SkipWithError("cannot write");
            all.write(s);
        }
        all.flush();
    }
    state.counters["MB"] = double(bytes) / 1e6;
}
BENCHMARK(BM_PlainWriteFloor)->Unit(benchmark::kMillisecond)->Iterations(bench_support::iterations(3));

}  // namespace
