// Saving every attachment of one message: 50 attachments of 2 MB each into the downloads folder
// through mail_actions::mentMellekletek (names, free names, decoding), beside writing the same
// bytes with QFile in a loop (the floor). Each run starts from an empty downloads folder.
//
// As measured (RelWithDebInfo, a machine loaded by other builds): 3.6-3.8 s beside a floor of
// 245 ms. Parsing the message once per attachment did not finish its five runs in 250 s; one
// parse for all of them leaves the copies of the 137 MB message and of each decoded part.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "core/app_paths.h"
#include "platform/mail/mime.h"
#include "screens/mail/mail_actions.h"
#include "services/mail/mail_text.h"
#include "support/bench_support.h"

namespace {

int count() { return bench_support::smokeRun() ? 5 : 50; }
constexpr int kBytes = 2 * 1024 * 1024;

QByteArray payload(int i) {
    QByteArray b(kBytes, '\0');
    for (int k = 0; k < kBytes; ++k) b[k] = char((k * 31 + i * 7) & 0xFF);
    return b;
}

struct Letter {
    QTemporaryDir home;
    MailMessage message;
    QList<QByteArray> bytes;
    Letter() {
        qputenv("KESTROVA_HOME", home.path().toUtf8());
        QByteArray raw = "From: Anna <anna@example.org>\r\nTo: me@example.org\r\nSubject: Tervek\r\n"
                         "Message-ID: <att50@example.org>\r\nMIME-Version: 1.0\r\n"
                         "Content-Type: multipart/mixed; boundary=B\r\n\r\n"
                         "--B\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\nCsatolom a terveket.\r\n";
        for (int i = 0; i < count(); ++i) {
            bytes << payload(i);
            raw += "--B\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"terv" +
                   QByteArray::number(i) + ".pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
            const QByteArray encoded = bytes.last().toBase64();
            for (qsizetype at = 0; at < encoded.size(); at += 76) raw += encoded.mid(at, 76) + "\r\n";
        }
        raw += "--B--\r\n";
        message.uid = 1;
        message.content = mail::parseMessage(raw);
        message.headers = message.content->headers;
    }
    static Letter &shared() {
        static Letter *l = new Letter;
        return *l;
    }
    static void emptyDownloads() {
        QDir dir(mail_text::letoltesekUt());
        for (const QString &name : dir.entryList(QDir::Files)) dir.remove(name);
    }
};

void BM_SaveAllAttachments(benchmark::State &state) {
    Letter &l = Letter::shared();
    for (auto _ : state) {
        state.PauseTiming();
        Letter::emptyDownloads();
        state.ResumeTiming();
        mail_actions::mentMellekletek(nullptr, l.message);
    }
    if (QDir(mail_text::letoltesekUt()).entryList(QDir::Files).size() != count()) state.SkipWithError("not every attachment was saved");
    Letter::emptyDownloads();
}
BENCHMARK(BM_SaveAllAttachments)->Unit(benchmark::kMillisecond)->Iterations(bench_support::iterations(5));

// The floor: the same decoded bytes written with QFile, one file after another.
void BM_QFileLoopFloor(benchmark::State &state) {
    Letter &l = Letter::shared();
    const QString folder = mail_text::letoltesekUt();
    for (auto _ : state) {
        state.PauseTiming();
        Letter::emptyDownloads();
        state.ResumeTiming();
        for (int i = 0; i < l.bytes.size(); ++i) {
            QFile f(QDir(folder).filePath(QStringLiteral("terv%1.pdf").arg(i)));
            if (!f.open(QIODevice::WriteOnly) || f.write(l.bytes[i]) != l.bytes[i].size()) state.SkipWithError("write failed");
        }
    }
    Letter::emptyDownloads();
}
BENCHMARK(BM_QFileLoopFloor)->Unit(benchmark::kMillisecond)->Iterations(bench_support::iterations(5));

}  // namespace
