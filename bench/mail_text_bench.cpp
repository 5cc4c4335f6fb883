// A message body read as text: 1 MB of HTML with 1,000 unclosed "<style" openings (a lazy
// pattern would scan the rest of the text from each of them), target below 50 ms.
#include <benchmark/benchmark.h>

#include "services/mail/mail_text.h"
#include "support/bench_support.h"

namespace {

QString unclosedStyles() {
    const int openings = bench_support::smokeRun() ? 50 : 1'000;
    QString html;
    html.reserve(1'100'000);
    const QString filler = QStringLiteral("<p>Helyszín bejárás, parkolás és áramvétel.</p> ");
    while (html.size() < 1'000'000) {
        html += filler;
        if (html.size() % (1'000'000 / openings) < filler.size()) html += QStringLiteral("<style type=\"text/css\">p{color:red} ");
    }
    return html;
}

void BM_NyersTorzsUnclosedStyles(benchmark::State &state) {
    MailMessage m;
    m.content = mail::MimeMessage{};
    m.content->textHtml = unclosedStyles();
    for (auto _ : state) benchmark::DoNotOptimize(mail_text::nyersTorzs(m).size());
}
BENCHMARK(BM_NyersTorzsUnclosedStyles)->Unit(benchmark::kMillisecond);

}  // namespace
