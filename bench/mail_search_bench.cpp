// The server search of the Email tab: one page (30 hits) for a text that every message of a
// 50,000-message inbox holds in its subject, through MailService::keres (SELECT, UID SEARCH of
// From, To, Cc and Subject, FETCH of the page's envelopes, parsed and sorted), beside the same
// SEARCH and FETCH sent by hand on a raw connection (the floor: the server's own time). The first
// search, which makes the server read every message's headers, is given beside the steady
// figure as "first_s"; each case has a mailbox of its own, so both first searches are cold. The
// short run of the test suite uses 2,000 messages.
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include "platform/mail/imap_client.h"
#include "services/mail/mail_service.h"
#include "support/bench_support.h"
#include "support/mail_bench_mailbox.h"
#include "support/mail_server.h"

namespace {

using bench_support::await;

int messageCount() { return bench_support::smokeRun() ? 2'000 : 50'000; }
constexpr int kPage = 30;

EmailAccount searchMailbox() {
    return bench_support::seededMailbox(QStringLiteral("search"), messageCount(), QStringLiteral("Keresett levél"), QStringLiteral("k"));
}

const QString &query() {
    static const QString q = QStringLiteral("Keresett");
    return q;
}

double secondsOf(const std::function<void()> &job) {
    QElapsedTimer t;
    t.start();
    job();
    return double(t.nsecsElapsed()) / 1e9;
}

void BM_ServerSearchPage(benchmark::State &state) {
    MailService service;
    static const EmailAccount account = searchMailbox();
    await(service.connect(account));
    // Google Benchmark runs a case more than once: the first search is timed in the first run.
    static QList<MailMessage> hits;
    static const double first = secondsOf([&] { hits = await(service.keres(query(), kPage)); });
    state.counters["first_s"] = first;
    if (hits.size() != kPage) {
        state.SkipWithError("the search found too few messages");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(await(service.keres(query(), kPage)));
    state.counters["messages"] = messageCount();
    await(service.disconnect());
}
BENCHMARK(BM_ServerSearchPage)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(2.0));

// The same SEARCH and FETCH of the newest page's envelopes, as raw commands.
void BM_RawSearchAndFetchFloor(benchmark::State &state) {
    static const EmailAccount a = searchMailbox();
    testing_support::MailServer &server = testing_support::MailServer::shared();
    mail::ImapClient client;
    await(client.open(server.host(), server.imapsPort(), a.userName, a.password));
    const QByteArray inbox("INBOX");
    const QList<mail::ImapArg> search{mail::ImapArg::raw("UID"),     mail::ImapArg::raw("SEARCH"), mail::ImapArg::raw("CHARSET"),
                                      mail::ImapArg::raw("UTF-8"),   mail::ImapArg::raw("OR"),     mail::ImapArg::raw("OR"),
                                      mail::ImapArg::raw("OR"),      mail::ImapArg::raw("FROM"),   mail::ImapArg::string(query()),
                                      mail::ImapArg::raw("TO"),      mail::ImapArg::string(query()), mail::ImapArg::raw("CC"),
                                      mail::ImapArg::string(query()), mail::ImapArg::raw("SUBJECT"), mail::ImapArg::string(query())};
    auto once = [&] {
        const mail::ImapResult found = await(client.run(search));
        // The newest page: the last UIDs of the answer.
        QList<qint64> uids;
        for (const mail::ImapLine &line : found.untagged)
            if (!line.values.isEmpty() && line.values[0].isAtom("SEARCH"))
                for (qsizetype i = 1; i < line.values.size(); ++i) uids << line.values[i].text.toLongLong();
        if (uids.size() > kPage) uids = uids.mid(uids.size() - kPage);
        const QList<mail::ImapArg> fetch{mail::ImapArg::raw("UID"), mail::ImapArg::raw("FETCH"),
                                         mail::ImapArg::raw(mail::ImapClient::sequenceSet(uids)),
                                         mail::ImapArg::raw("(UID FLAGS RFC822.SIZE ENVELOPE INTERNALDATE)")};
        return await(client.run(fetch)).untagged.size();
    };
    static qsizetype fetched = 0;
    // The first figure holds the SELECT, as the service's first search selects the folder in
    // its own turn; a later run's connection selects it untimed.
    bool selected = false;
    static const double first = secondsOf([&] {
        await(client.select(inbox));
        selected = true;
        fetched = once();
    });
    if (!selected) await(client.select(inbox));
    state.counters["first_s"] = first;
    if (fetched < kPage) {
        state.SkipWithError("the raw search found too few messages");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(once());
    await(client.logout());
}
BENCHMARK(BM_RawSearchAndFetchFloor)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(2.0));

}  // namespace
