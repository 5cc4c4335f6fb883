// The Email tab's bulk actions: "read" over 1,000 selected messages through the screen (its
// local flags, one STORE per account, the repaint), beside one UID STORE of the same set sent by
// hand (the floor); the undo of 500 deleted messages put back into a 50,000-message list in one
// pass, beside inserting the same rows one by one with QList::insert. The short run of the test
// suite uses 100 messages and a 5,000-message list.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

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
#include "support/mail_server.h"

namespace {

using bench_support::await;

int messageCount() { return bench_support::smokeRun() ? 100 : 1'000; }

struct BulkMailbox {
    testing_support::MailServer &server = testing_support::MailServer::shared();
    EmailAccount account;
    BulkMailbox() {
        account.email = account.userName =
            QStringLiteral("bulk%1@example.org").arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
        account.password = QStringLiteral("bench-pw");
        account.imapHost = account.smtpHost = QStringLiteral("127.0.0.1");
        server.addUser(account.email, account.password);
        const QString box = server.folder() + QStringLiteral("/mail/") + account.email + QStringLiteral("/Maildir/new/");
        QDir().mkpath(box);
        for (int i = 0; i < messageCount(); ++i) {
            QFile f(box + QStringLiteral("1700000000.b%1.localhost").arg(i, 7, 10, QLatin1Char('0')));
            if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the mailbox");
            f.write(QStringLiteral("From: s%1@example.org\r\nSubject: Tömeges %1\r\nMessage-ID: <b%1@example.org>\r\n\r\nx\r\n")
                        .arg(i).toUtf8());
        }
        server.seed(account.email, {QByteArrayLiteral("From: a@example.org\r\nSubject: last\r\nMessage-ID: <last@example.org>\r\n\r\nx\r\n")});
        qputenv("KESTROVA_MAIL_PORT_MAP", server.portMap().toUtf8());
    }
    static BulkMailbox &shared() {
        static BulkMailbox b;
        return b;
    }
};

void BM_BulkReadThroughTheScreen(benchmark::State &state) {
    const BulkMailbox &box = BulkMailbox::shared();
    AppPaths::settings()->setValue(QStringLiteral("email_fetch"), messageCount() + 1);
    emailCheckMin().set(0);
    QTemporaryDir dir;
    backend::SecureStore secrets{QStringLiteral("kv-bench"), dir.path(), false};
    EmailStore store{&secrets, dir.path(), [] { return QStringLiteral("u1"); }};
    EmailScreen::Options o;
    o.store = &store;
    o.teamLimitMs = 200;
    EmailScreen screen(nullptr, o);
    screen.resize(1200, 800);
    await(screen.connect(box.account));
    if (screen.state().messages.size() < messageCount()) {
        state.SkipWithError("the inbox did not load");
        return;
    }
    auto selectAll = [&] {
        for (const MailMessage &m : screen.state().messages)
            if (!screen.state().selection.contains(mail_text::uzenetKulcs(m))) screen.toggleSelect(m);
    };
    for (auto _ : state) {
        state.PauseTiming();
        selectAll();
        await(screen.bulk(QStringLiteral("unread")));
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
    for (int i = 0; i < all.size(); i += all.size() / 500) rows << qMakePair(i, all[i]);
    return rows;
}

// The list as the delete left it.
QList<MailMessage> withoutRows(const QList<MailMessage> &all, const QList<QPair<int, MailMessage>> &rows) {
    QList<MailMessage> rest;
    for (int i = 0, r = 0; i < all.size(); ++i) {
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
        QList<MailMessage> back = rest;
        for (const auto &[index, m] : rows) back.insert(std::min<qsizetype>(index, back.size()), m);
        benchmark::DoNotOptimize(back);
    }
}
BENCHMARK(BM_UndoRestorePlainInserts)->Unit(benchmark::kMillisecond);

}  // namespace
