// The thread reader: "Összes kinyitása" on a 200-message conversation of the stand-in, the
// messages not yet fetched asked for in one request and their cards built (target below 5 s),
// beside one FETCH of
// the same 200 bodies in a single command (the floor); the thread PDF of 200 messages beside the
// PDF layer laying out the same text as one block (the floor). The short run of the test suite
// uses 20 messages.
//
// As measured (RelWithDebInfo, a machine shared with other builds, load average above 20):
// expanding all 200 takes 3.4-7.0 s (CPU 2.8-4.2 s) beside a floor of 20-40 ms. It was 56 s:
// every change anywhere in the column laid out the text of every card again (QLabel keeps no
// height for a width) and a rebuild hid and showed again the cards it kept. The thread PDF of
// 200 messages: 315-920 ms beside 169-450 ms for the same text as one block. With the queued
// messages fetched together and a fetched body replacing only the card's body: 2.6-3.3 s (CPU
// 2.0-3.0 s) at a load average of 25-28, 6.6 s (CPU 2.7 s) with two test suites running beside;
// the floor 24-50 ms. Most of what is left is building and laying out the 200 bodies.
#include <QApplication>
#include <QUuid>

#include <benchmark/benchmark.h>

#include "core/ui_prefs.h"
#include "platform/pdf/pdf_layout.h"
#include "screens/mail/thread_reader.h"
#include "services/mail/mail_export.h"
#include "services/mail/mail_service.h"
#include "services/mail/mail_text.h"
#include "support/bench_support.h"
#include "support/mail_server.h"

namespace {

using bench_support::await;

int threadSize() { return bench_support::smokeRun() ? 20 : 200; }

QByteArray body(int i) {
    QByteArray b;
    for (int line = 0; line < 12; ++line)
        b += "A(z) " + QByteArray::number(i) + ". levél " + QByteArray::number(line) + ". sora: a daru holnap reggel hétkor áll be.\r\n";
    return b;
}

struct Conversation {
    testing_support::MailServer &server = testing_support::MailServer::shared();
    EmailAccount account;
    MailService service;
    QList<MailMessage> listed;
    Conversation() {
        account.email = account.userName =
            QStringLiteral("thr%1@example.org").arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
        account.password = QStringLiteral("bench-pw");
        account.imapHost = account.smtpHost = QStringLiteral("127.0.0.1");
        server.addUser(account.email, account.password);
        QList<QByteArray> raw;
        const QDateTime start(QDate(2026, 1, 1), QTime(8, 0), Qt::UTC);
        for (int i = 0; i < threadSize(); ++i)
            raw << "From: Kovacs Anna <anna@example.org>\r\nTo: " + account.email.toUtf8() + "\r\nSubject: " +
                       QByteArray(i ? "Re: " : "") + "Daru\r\nDate: " + start.addSecs(600LL * i).toString(Qt::RFC2822Date).toUtf8() +
                       "\r\nMessage-ID: <thr" + QByteArray::number(i) + "@example.org>\r\nMIME-Version: 1.0\r\n"
                       "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + body(i);
        server.seed(account.email, raw);
        qputenv("KESTROVA_MAIL_PORT_MAP", server.portMap().toUtf8());
        await(service.connect(account));
        listed = await(service.fetchInbox(threadSize()));
        MailService::sortByDate(listed);
        std::reverse(listed.begin(), listed.end());
    }
    static Conversation &shared() {
        static Conversation *c = new Conversation;
        return *c;
    }
};

void BM_ExpandAll(benchmark::State &state) {
    Conversation &c = Conversation::shared();
    emailMarkReadSec().set(-1);
    for (auto _ : state) {
        SzalOlvaso::Fields f;
        f.thread = c.listed;
        f.selected = c.listed.last();
        f.svcOf = [&](const MailMessage &) { return &c.service; };
        SzalOlvaso reader(SzalOlvaso::Fields{});
        reader.resize(1000, 800);
        reader.show();
        // Printing waits for the fetch queue's end; its printer here does nothing.
        reader.nyomtato = [](QString, QList<MailMessage>) -> QCoro::Task<> { co_return; };
        reader.setFields(f);
        reader.osszesKinyitasa();
        await(reader.nyomtat());
        QApplication::processEvents();
        benchmark::DoNotOptimize(reader.shownItems().size());
    }
}
BENCHMARK(BM_ExpandAll)->Unit(benchmark::kMillisecond)->Iterations(bench_support::iterations(3));

void BM_OneFetchOfAllBodiesFloor(benchmark::State &state) {
    Conversation &c = Conversation::shared();
    QList<qint64> uids;
    for (const MailMessage &m : c.listed) uids << *m.uid;
    const QByteArray set = mail::ImapClient::sequenceSet(uids);
    for (auto _ : state) {
        const QList<mail::ImapFetch> got = await(c.service.client()->fetch(set, "(FLAGS BODY.PEEK[])", true));
        QList<MailMessage> parsed;
        for (const mail::ImapFetch &f : got) parsed << MailMessage::fromFetch(f);
        benchmark::DoNotOptimize(parsed.size());
    }
}
BENCHMARK(BM_OneFetchOfAllBodiesFloor)->Unit(benchmark::kMillisecond)->Iterations(bench_support::iterations(3));

QList<MailMessage> pdfMessages() {
    QList<MailMessage> out;
    for (int i = 0; i < threadSize(); ++i) {
        MailMessage m;
        mail::MimeMessage c;
        c.from = {mail::MailAddress{QStringLiteral("Anna"), QStringLiteral("anna@example.org")}};
        c.date = QDateTime(QDate(2026, 1, 1), QTime(8, 0)).addSecs(600LL * i);
        c.textPlain = QString::fromUtf8(body(i)).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        m.content = c;
        out << m;
    }
    return out;
}

void BM_ThreadPdf(benchmark::State &state) {
    const QList<MailMessage> messages = pdfMessages();
    for (auto _ : state) benchmark::DoNotOptimize(mail_export::szalPdf(QStringLiteral("Daru"), messages).size());
}
BENCHMARK(BM_ThreadPdf)->Unit(benchmark::kMillisecond)->Iterations(bench_support::iterations(5));

// The floor: the same header lines and bodies as one text block of the PDF layer.
void BM_OneTextBlockFloor(benchmark::State &state) {
    QStringList all;
    for (const MailMessage &m : pdfMessages()) all << mail_export::fejlecSor(m) << mail_text::nyersTorzs(m);
    const QString text = all.join(QLatin1Char('\n'));
    for (auto _ : state) {
        pdf::Document doc;
        pdf::Section s;
        pdf::TextStyle style;
        style.font.setPointSizeF(9.5);
        s.blocks << pdf::Block{{pdf::text(text, style)}, false};
        doc.sections << s;
        benchmark::DoNotOptimize(doc.render().size());
    }
}
BENCHMARK(BM_OneTextBlockFloor)->Unit(benchmark::kMillisecond)->Iterations(bench_support::iterations(5));

}  // namespace
