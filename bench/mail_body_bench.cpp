// Reading mail bodies: splitting 1 MB of plain text (20,000 lines, 25 quote levels) into own
// text, signature and quotes, beside only cutting it into lines; sanitising a 1 MB newsletter
// and a 1 MB unterminated "<img", beside libxml2's plain parse of the same bytes.
//
// The sanitiser, as measured (median of 5, RelWithDebInfo, on a machine loaded by eight
// parallel builds):
// - before (libxml2's HTML parser, then a walk of its tree with a QString per node): the
//   newsletter 102 ms beside a parse of 69 ms; the unterminated "<img" 103 ms beside 12.8 ms
//   (155 ms and 26 ms on the earlier measurement).
// - after (one tokenizing pass over the UTF-16 text, views into it, the output written once):
//   the newsletter 9.9 ms beside a parse of 39.9 ms; the unterminated "<img" 0.08 ms beside
//   7.3 ms.
#include <libxml/HTMLparser.h>

#include <benchmark/benchmark.h>

#include "services/mail/mail_html_sanitizer.h"
#include "services/mail/mail_quotes.h"

namespace {

const QString &quotedText() {
    static const QString text = [] {
        QString t;
        const int perLevel = 20'000 / 26;
        for (int level = 0; level <= 25; ++level) {
            const QString prefix = level ? QString(level, QLatin1Char('>')) + QLatin1Char(' ') : QString();
            if (level) t += prefix.left(level - 1) + QStringLiteral("Kovács Anna ezt írta:\n");
            for (int i = 0; i < perLevel; ++i)
                t += prefix + QStringLiteral("A forgatási helyszín %1. sora, egy kis szöveggel a sor végén.\n").arg(i);
        }
        while (t.size() < 1024 * 1024) t += QStringLiteral("utolsó sor\n");
        return t;
    }();
    return text;
}

const QString &newsletter() {
    static const QString html = [] {
        QString h = QStringLiteral("<html><head><style>body{font-family:Arial} .x{background:url(http://n.example/bg.png)}"
                                   "</style></head><body><table width=600>");
        for (int i = 0; h.size() < 1024 * 1024; ++i)
            h += QStringLiteral("<tr><td style=\"padding:8px;color:#333\"><h2>Hír %1</h2><p>Forgatási engedélyek, "
                                "<b>helyszínek</b> és <a href=\"https://n.example/%1\" onclick=\"t()\">tovább</a>.</p>"
                                "<img src=\"https://n.example/p%1.png\" width=120 height=80></td></tr>")
                     .arg(i);
        return h + QStringLiteral("</table></body></html>");
    }();
    return html;
}

const QString &unterminatedImg() {
    static const QString html = QStringLiteral("<p>eleje</p><img src=\"") + QString(1024 * 1024, QLatin1Char('a'));
    return html;
}

void BM_BontsdSzet1MB(benchmark::State &state) {
    const QString &text = quotedText();
    for (auto _ : state) {
        const LevelTorzs parts = bontsdSzet(text);
        if (parts.quotes.size() != 25) state.SkipWithError("not 25 quotes");
        benchmark::DoNotOptimize(parts);
    }
}
BENCHMARK(BM_BontsdSzet1MB)->Unit(benchmark::kMillisecond);

void BM_SplitLinesFloor(benchmark::State &state) {
    const QString &text = quotedText();
    for (auto _ : state) benchmark::DoNotOptimize(text.split(QLatin1Char('\n')));
}
BENCHMARK(BM_SplitLinesFloor)->Unit(benchmark::kMillisecond);

void sanitize(benchmark::State &state, const QString &html) {
    for (auto _ : state) benchmark::DoNotOptimize(MailHtmlSanitizer::sanitize(html));
}

void parseOnly(benchmark::State &state, const QString &html) {
    const QByteArray bytes = html.toUtf8();
    for (auto _ : state) {
        htmlDocPtr doc = htmlReadMemory(bytes.constData(), int(bytes.size()), nullptr, "UTF-8",
                                        HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
    }
}

void BM_SanitizeNewsletter1MB(benchmark::State &state) { sanitize(state, newsletter()); }
BENCHMARK(BM_SanitizeNewsletter1MB)->Unit(benchmark::kMillisecond);
void BM_LibxmlParseNewsletterFloor(benchmark::State &state) { parseOnly(state, newsletter()); }
BENCHMARK(BM_LibxmlParseNewsletterFloor)->Unit(benchmark::kMillisecond);
void BM_SanitizeUnterminatedImg1MB(benchmark::State &state) { sanitize(state, unterminatedImg()); }
BENCHMARK(BM_SanitizeUnterminatedImg1MB)->Unit(benchmark::kMillisecond);
void BM_LibxmlParseUnterminatedImgFloor(benchmark::State &state) { parseOnly(state, unterminatedImg()); }
BENCHMARK(BM_LibxmlParseUnterminatedImgFloor)->Unit(benchmark::kMillisecond);

}  // namespace
