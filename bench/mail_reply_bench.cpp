// Building a reply to a 1 MB HTML newsletter whose contents are loaded: recipients, the quote
// header, the quoted plain text and the sanitised HTML quotation, beside the mail sanitiser alone
// on the same HTML (the floor).
#include <benchmark/benchmark.h>

#include "platform/mail/mime.h"
#include "screens/mail/mail_compose_actions.h"
#include "services/mail/mail_html_sanitizer.h"
#include "support/bench_support.h"

namespace {

// The HTML is built on the first call and kept for the process, so its cost falls outside the
// timed loops, which only see the parsed copy.
const QString &newsletter() {
    static const QString html = [] {
        QString out = QStringLiteral("<html><head><style>p{color:#333}</style></head><body>");
        // The size ends the loop, while i only numbers the blocks. It is checked before each
        // block, so the text passes 1,048,576 UTF-16 units by less than one block, and the UTF-8
        // form is longer still because of the accented letters.
        for (int i = 0; out.size() < 1024 * 1024; ++i)
            out += QStringLiteral("<table><tr><td><img src=\"https://cdn.example/p%1.png\" alt=\"kép %1\"></td><td><p class=\"x\">"
                                  "Heti ajánló %1: <a href=\"https://example.org/a/%1\">helyszínek</a> és <b>bérlés</b>.</p>"
                                  "<script>track(%1)</script></td></tr></table>")
                       .arg(i);
        return out + QStringLiteral("</body></html>");
    }();
    return html;
}

const MailMessage &loadedNewsletter() {
    static const MailMessage m = [] {
        const QByteArray raw = "From: Hirlevel <news@example.org>\r\nTo: me@kepkert.hu\r\nSubject: Heti ajanlo\r\n"
                               "Message-ID: <n1@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" +
                               newsletter().toUtf8();
        MailMessage out;
        // Parsing happens once here, so neither case times it. The envelope is then filled from
        // the parsed headers, as no server listing supplies it.
        out.content = mail::parseMessage(raw);
        out.envelope.from = out.content->from;
        out.envelope.subject = out.content->subject;
        return out;
    }();
    return m;
}

void BM_ReplyToNewsletter(benchmark::State &state) {
    const MailMessage &m = loadedNewsletter();
    for (auto _ : state) {
        const ComposeDialog::Args a = mail_compose::valasz(m, m, false, QStringLiteral("me@kepkert.hu"), true);
        // The quotation is dereferenced without a check, so the arguments must make the reply
        // carry an HTML one.
        benchmark::DoNotOptimize(a.idezetHtml->size());
    }
}
BENCHMARK(BM_ReplyToNewsletter)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1.0));

void BM_SanitizerFloor(benchmark::State &state) {
    // Taken from the parsed message rather than from newsletter(), so the floor sanitises the same
    // text that the reply quotes.
    const QString html = loadedNewsletter().content->textHtml.value_or(QString());
    for (auto _ : state) benchmark::DoNotOptimize(MailHtmlSanitizer::sanitize(html).html.size());
}
BENCHMARK(BM_SanitizerFloor)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1.0));

}  // namespace
