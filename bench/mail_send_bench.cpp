// Writing mail: building a message with a 20 MB attachment and the HTML of a 5,000-operation
// delta, beside base64-encoding the same bytes (the floor); sending a plain message to the mail
// stand-in (submission and the Sent copy), beside a bare SMTP session that says NOOP.
#include <QJsonArray>
#include <QJsonObject>
#include <QUuid>

#include <benchmark/benchmark.h>

#include "core/config.h"
#include "platform/mail/smtp_client.h"
#include "services/mail/mail_html.h"
#include "services/mail/mail_preset.h"
#include "services/mail/mail_service.h"
#include "support/bench_support.h"
#include "support/mail_server.h"

namespace {

using bench_support::await;

constexpr qint64 kAttachment = 20 * 1024 * 1024;

// One mail account with a connected service, shared by the cases that need them. The constructor
// registers the user before it connects, since the login needs the account to exist.
struct Setup {
    testing_support::MailServer &server = testing_support::MailServer::shared();
    EmailAccount account;
    MailService service;
    Setup() {
        // Eight hex digits of a fresh UUID give each process its own user, so mail left by an
        // earlier run does not mix in.
        account.email = account.userName =
            QStringLiteral("bsend%1@example.org").arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
        account.password = QStringLiteral("bench-pw");
        account.imapHost = account.smtpHost = QStringLiteral("127.0.0.1");
        account.smtpPort = 587;
        server.addUser(account.email, account.password);
        // Set before the connect below; the SMTP floor passes the same map through its settings
        // instead.
        qputenv("KESTROVA_MAIL_PORT_MAP", server.portMap().toUtf8());
        await(service.connect(account));
        // The folder list is asked for here and its result dropped, which keeps this first listing
        // out of the timings.
        await(service.mailboxes());
    }
    static Setup &shared() {
        static Setup s;
        return s;
    }
};

QByteArray attachmentBytes() {
    // The buffer may start uninitialised because the loop below writes every byte of it.
    QByteArray data(kAttachment, Qt::Uninitialized);
    // The product is computed in 64 bits and stays below 2^63 for every index here. The cast keeps
    // the low byte after the shift: i = 1 gives 2654435761 >> 13 = 324027, whose low byte is 187.
    // The bytes are the same on every call, so the build and its floor encode equal data.
    for (qint64 i = 0; i < data.size(); ++i) data[i] = char((i * 2654435761u) >> 13);
    return data;
}

// 5,000 operations: words with inline formatting and line breaks with list, header and
// alignment attributes, as a long formatted letter has them.
QJsonArray longDelta() {
    QJsonArray ops;
    // Each turn appends two operations, a text and a line break, so 2,500 turns give the 5,000.
    for (int i = 0; i < 2500; ++i) {
        QJsonObject inline_;
        if (i % 3 == 0) inline_.insert(QStringLiteral("bold"), true);
        if (i % 5 == 0) inline_.insert(QStringLiteral("color"), QStringLiteral("#224466"));
        if (i % 7 == 0) inline_.insert(QStringLiteral("link"), QStringLiteral("https://kestrova.example/%1").arg(i));
        ops.append(QJsonObject{{"insert", QStringLiteral("Helyszín %1 & <részletek> ").arg(i)}, {"attributes", inline_}});
        QJsonObject line;
        // Quill keeps line formats on the newline that ends the line, hence the separate object. i
        // = 1 makes an ordered item, i = 5 a bullet, and i = 0 a centred level 2 header with no
        // list.
        if (i % 4 == 1) line.insert(QStringLiteral("list"), i % 8 == 1 ? QStringLiteral("ordered") : QStringLiteral("bullet"));
        if (i % 10 == 0) line.insert(QStringLiteral("align"), QStringLiteral("center"));
        if (i % 50 == 0) line.insert(QStringLiteral("header"), 2);
        ops.append(QJsonObject{{"insert", "\n"}, {"attributes", line}});
    }
    return ops;
}

void BM_BuildWith20MbAttachmentAndDelta(benchmark::State &state) {
    Setup &s = Setup::shared();
    MailContent c;
    c.to = QStringLiteral("a@x.hu, b@y.hu");
    c.subject = QStringLiteral("Helyszínfotók");
    c.body = QStringLiteral("Csatolva a fotók.");
    c.signature = QStringLiteral("Kovács Anna\nhelyszínmenedzser");
    c.attachments = {{attachmentBytes(), QStringLiteral("fotok.zip")}};
    const QJsonArray delta = longDelta();
    for (auto _ : state) {
        // Converting the delta is inside the loop, so the figure covers it as well as the message
        // build.
        c.html = quillDeltaToHtml(delta);
        const MailService::Epitett built = s.service.epitUzenet(c);
        // Base64 makes the attachment a third larger, so a kept copy that holds it cannot be
        // shorter than the raw size.
        if (built.message.kept.size() < kAttachment) state.SkipWithError("the attachment is missing");
        benchmark::DoNotOptimize(built.message.transmitted.size());
    }
}
BENCHMARK(BM_BuildWith20MbAttachmentAndDelta)->Unit(benchmark::kMillisecond);

void BM_Base64Floor(benchmark::State &state) {
    const QByteArray data = attachmentBytes();
    for (auto _ : state) benchmark::DoNotOptimize(data.toBase64().size());
}
BENCHMARK(BM_Base64Floor)->Unit(benchmark::kMillisecond);

void BM_SendPlainMessage(benchmark::State &state) {
    Setup &s = Setup::shared();
    MailContent c;
    c.to = QStringLiteral("bench-to@example.org");
    c.subject = QStringLiteral("Mérés");
    c.body = QStringLiteral("Egy rövid levél.");
    // The session opened by Setup is reused, so no iteration pays for connecting the service.
    for (auto _ : state) benchmark::DoNotOptimize(await(s.service.send(c)));
}
BENCHMARK(BM_SendPlainMessage)->Unit(benchmark::kMillisecond);

void BM_SmtpNoopSessionFloor(benchmark::State &state) {
    Setup &s = Setup::shared();
    mail::SmtpSettings settings;
    settings.host = s.account.smtpHost;
    settings.port = 587;
    settings.portMap = s.server.portMap();
    settings.user = s.account.userName;
    settings.secret = s.account.password;
    for (auto _ : state) {
        // A new client per iteration makes the floor include opening and closing the session, not
        // just the NOOP.
        mail::SmtpClient smtp;
        await(smtp.open(settings));
        await(smtp.noop());
        await(smtp.quit());
    }
}
BENCHMARK(BM_SmtpNoopSessionFloor)->Unit(benchmark::kMillisecond);

}  // namespace
