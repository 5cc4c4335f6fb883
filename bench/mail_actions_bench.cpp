// The Email tab's bulk actions: "read" over 1,000 selected messages through the screen (its
// local flags, one STORE per account, the repaint), beside one UID STORE of the same set sent by
// hand (the floor); the undo of 500 deleted messages put back into a 50,000-message list in one
// pass, beside inserting the same rows one by one with QList::insert. The short run of the test
// suite uses 100 messages and a 5,000-message list.
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "core/app_paths.h"
#include "core/ui_prefs.h"
#include "screens/mail/email_screen.h"
#include "services/mail/email_store.h"
#include "platform/mail/imap_client.h"
#include "services/mail/mail_service.h"
#include "services/mail/mail_text.h"
#include "platform/backend/secure_store.h"
#include "support/bench_support.h"
#include "support/mail_bench_mailbox.h"

namespace {

using bench_support::await;

// Times marking a mailbox as read and putting deleted rows back into a list, each beside a plainer
// way to the same result. The two mailbox benchmarks share one seeded account, and before each
// timed step they clear the read flag with the timer paused, so there is a real change to make
// every time. The two undo benchmarks need no server: bigList, undoRows and withoutRows produce
// the full list, the removed rows and the remainder, and each iteration rebuilds the full list
// from the last two.
int messageCount() { return bench_support::smokeRun() ? 100 : 1'000; }

// The function-local static seeds the mailbox on first use, so a run that picks only the undo
// benchmarks never creates it.
struct BulkMailbox {
    EmailAccount account = bench_support::seededMailbox(QStringLiteral("bulk"), messageCount(), QStringLiteral("Tömeges"),
                                                        QStringLiteral("b"));
    static BulkMailbox &shared() {
        static BulkMailbox b;
        return b;
    }
};

void BM_BulkReadThroughTheScreen(benchmark::State &state) {
    const BulkMailbox &box = BulkMailbox::shared();
    // For 1,000 messages this is 1,001, the same figure the floor passes to fetchInbox.
    AppPaths::settings()->setValue(QStringLiteral("email_fetch"), messageCount() + 1);
    emailCheckMin().set(0);
    QTemporaryDir dir;
    backend::SecureStore secrets{QStringLiteral("kv-bench"), dir.path(), false};
    // The store points to secrets and the screen to the store, so they are declared in this order
    // and destroyed in reverse.
    EmailStore store{&secrets, dir.path(), [] { return QStringLiteral("u1"); }};
    EmailScreen::Options o;
    o.store = &store;
    o.teamLimitMs = 200;
    EmailScreen screen(nullptr, o);
    screen.resize(1200, 800);
    await(screen.connect(box.account));
    // A partly loaded inbox would give a bulk action over fewer messages and a time that looks too
    // good, so the benchmark is skipped with an error.
    if (screen.state().messages.size() < messageCount()) {
        state.SkipWithError("the inbox did not load");
        return;
    }
    // toggleSelect flips a row, so rows already selected are passed over; toggling them would drop
    // them from the selection.
    auto selectAll = [&] {
        for (const MailMessage &m : screen.state().messages)
            if (!screen.state().selection.contains(mail_text::uzenetKulcs(m))) screen.toggleSelect(m);
    };
    for (auto _ : state) {
        state.PauseTiming();
        selectAll();
        await(screen.bulk(QStringLiteral("unread")));
        // Completes the selection again, whatever the "unread" action left of it.
        selectAll();
        state.ResumeTiming();
        await(screen.bulk(QStringLiteral("read")));
    }
    AppPaths::settings()->remove(QStringLiteral("email_fetch"));
}
BENCHMARK(BM_BulkReadThroughTheScreen)->Unit(benchmark::kMillisecond)->Iterations(bench_support::iterations(5));

void BM_OneUidStoreFloor(benchmark::State &state) {
    MailService service;
    await(service.connect(BulkMailbox::shared().account));
    const QList<MailMessage> list = await(service.fetchInbox(messageCount() + 1));
    QList<qint64> uids;
    for (const MailMessage &m : list)
        if (m.uid) uids << *m.uid;
    const QByteArray set = mail::ImapClient::sequenceSet(uids);
    const QStringList seen{QStringLiteral("\\Seen")};
    for (auto _ : state) {
        state.PauseTiming();
        await(service.client()->store(set, "-FLAGS", seen, true));
        state.ResumeTiming();
        await(service.client()->store(set, "+FLAGS", seen, true));
    }
    await(service.disconnect());
}
BENCHMARK(BM_OneUidStoreFloor)->Unit(benchmark::kMillisecond)->Iterations(bench_support::iterations(5));

int listSize() { return bench_support::smokeRun() ? 5'000 : 50'000; }

// Uids start at 1, as IMAP has no uid 0, so row i carries uid i + 1.
QList<MailMessage> bigList(int n) {
    QList<MailMessage> out;
    out.reserve(n);
    for (int i = 0; i < n; ++i) {
        MailMessage m;
        m.uid = quint32(i + 1);
        m.envelope.subject = QStringLiteral("Levél %1").arg(i);
        m.envelope.messageId = QStringLiteral("<r%1@example.org>").arg(i);
        out << m;
    }
    return out;
}

// Every hundredth row of the list, as the undo records them: (old index, message), ascending.
QList<QPair<int, MailMessage>> undoRows(const QList<MailMessage> &all) {
    QList<QPair<int, MailMessage>> rows;
    // The step is 100 for 50,000 rows and 10 for the short run's 5,000, so both give 500 rows. The
    // list needs at least 500 rows, since a smaller one makes the step 0 and i would never
    // advance.
    for (int i = 0; i < all.size(); i += all.size() / 500) rows << qMakePair(i, all[i]);
    return rows;
}

// The list as the delete left it.
QList<MailMessage> withoutRows(const QList<MailMessage> &all, const QList<QPair<int, MailMessage>> &rows) {
    QList<MailMessage> rest;
    for (int i = 0, r = 0; i < all.size(); ++i) {
        // One walk over both lists, which relies on the rows being in ascending order: r moves on
        // only when its index is met. From 50,000 rows 49,500 remain.
        if (r < rows.size() && rows[r].first == i) {
            ++r;
            continue;
        }
        rest << all[i];
    }
    return rest;
}

void BM_UndoRestoreOnePass(benchmark::State &state) {
    const QList<MailMessage> all = bigList(listSize());
    const QList<QPair<int, MailMessage>> rows = undoRows(all);
    const QList<MailMessage> rest = withoutRows(all, rows);
    for (auto _ : state) {
        QList<MailMessage> back = EmailScreen::visszaIllesztes(rest, rows);
        benchmark::DoNotOptimize(back);
    }
}
BENCHMARK(BM_UndoRestoreOnePass)->Unit(benchmark::kMillisecond);

void BM_UndoRestorePlainInserts(benchmark::State &state) {
    const QList<MailMessage> all = bigList(listSize());
    const QList<QPair<int, MailMessage>> rows = undoRows(all);
    const QList<MailMessage> rest = withoutRows(all, rows);
    for (auto _ : state) {
        // The copy shares its data with rest until the first insert, so the real copying also
        // falls into the timed part.
        QList<MailMessage> back = rest;
        // The indexes are positions in the full list. Ascending order makes them fit, because all
        // earlier removed rows are back by then: index 100 is right only once row 0 has returned.
        // The minimum keeps an index beyond the end from going out of range.
        for (const auto &[index, m] : rows) back.insert(std::min<qsizetype>(index, back.size()), m);
        benchmark::DoNotOptimize(back);
    }
}
BENCHMARK(BM_UndoRestorePlainInserts)->Unit(benchmark::kMillisecond);

}  // namespace
