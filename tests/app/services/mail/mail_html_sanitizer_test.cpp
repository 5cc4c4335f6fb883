/*
 * Runs mail markup through MailHtmlSanitizer::sanitize and checks both halves of the result: the
 * rewritten `html` and the `remote` list of network references found on the way. One hostile
 * document is searched for pieces that must be gone or kept, a long newsletter must keep its text
 * and structure, and a table compares exact output for broken or unusual markup. A remote image
 * source may stay in the HTML, so an address in `remote` does not mean it was removed. isRemote,
 * which tells network references from local ones, is tested by itself. The calls are static and
 * take plain strings, so the tests share no state beyond one constant and can run in any order.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "services/mail/mail_html_sanitizer.h"

namespace {

// Active content mixed with harmless parts that must survive: the text, the red colour, the two
// cid: references and the https link. Each remote address has its own file name, so a failed check
// points to the element or style it came from. The test below repeats these addresses literally,
// so a change here needs the same change there.
const QString kHostile = QStringLiteral(
    "<html><head><meta http-equiv=refresh content=\"0;url=http://evil.example/r\">"
    "<base href=\"http://evil.example/\"><link rel=stylesheet href=\"http://evil.example/s.css\">"
    "<style>@import url(http://evil.example/i.css); body { background: url('http://evil.example/bg.png') }"
    " .logo { background-image: url(cid:logo@x) }</style>"
    "<script>alert(1)</script></head>"
    "<body onload=\"steal()\" background=\"http://evil.example/body.png\">"
    "<p onclick=\"x()\" style=\"color: red; background-image: url(http://evil.example/p.png); width: expression(alert(1))\">Szia</p>"
    "<img src=\"http://evil.example/a.png\" srcset=\"http://evil.example/a2.png 2x\" onerror=\"x()\">"
    "<img src=\"//evil.example/b.png\"><img src=\" http://evil.example/c.png\"><img src=\"HTTP://evil.example/d.png\">"
    "<img src=\"cid:logo@x\" alt=logo>"
    "<video poster=\"http://evil.example/v.png\"></video><iframe src=\"http://evil.example/f\"></iframe>"
    "<form action=\"http://evil.example/post\"><input name=q><button formaction=\"http://evil.example/b\">Go</button></form>"
    "<svg><script>alert(2)</script></svg><template><img src=x></template>"
    "<a href=\"https://example.org/x\" onmouseover=\"y()\">link</a></body></html>");

TEST(MailHtmlSanitizerTest, NothingActiveSurvives) {
    const SanitizedHtml out = MailHtmlSanitizer::sanitize(kHostile);
    // Lower case lets one spelling catch a tag or handler however it is written. The expected
    // strings must then be lower case too, which is why "Szia" is looked for as "szia".
    const QString html = out.html.toLower();
    // The addresses of b.png and c.png are not among these, because the checks further down expect
    // them to stay in the output.
    for (const char *gone : {"<script", "alert(", "onload", "onclick", "onerror", "onmouseover", "<form", "<input",
                             "<button", "formaction", "<base", "<meta", "<link", "<iframe", "<video", "poster",
                             "srcset", "<svg", "<template", "@import", "expression(", "evil.example/p.png",
                             "evil.example/bg.png", "refresh"})
        EXPECT_FALSE(html.contains(QLatin1String(gone))) << gone << "\n" << out.html.toStdString();
    EXPECT_TRUE(html.contains(QLatin1String("szia")));
    EXPECT_TRUE(html.contains(QLatin1String("color: red")));
    EXPECT_TRUE(html.contains(QLatin1String("src=\"cid:logo@x\"")));
    // This rule sits in the same style sheet as the @import and the remote background, so the
    // sheet is filtered piece by piece and not dropped whole.
    EXPECT_TRUE(html.contains(QLatin1String("url(cid:logo@x)")));
    EXPECT_TRUE(html.contains(QLatin1String("href=\"https://example.org/x\"")));
    // The renderer sees remote sources trimmed and "//host" as https.
    EXPECT_TRUE(html.contains(QLatin1String("src=\"https://evil.example/b.png\"")));
    EXPECT_TRUE(html.contains(QLatin1String("src=\"http://evil.example/c.png\"")));
    // Every remote reference is found, whatever became of it.
    for (const char *ref : {"http://evil.example/a.png", "http://evil.example/a2.png", "//evil.example/b.png",
                            "http://evil.example/c.png", "HTTP://evil.example/d.png", "http://evil.example/i.css",
                            "http://evil.example/bg.png", "http://evil.example/p.png", "http://evil.example/s.css",
                            "http://evil.example/v.png", "http://evil.example/f", "http://evil.example/body.png"})
        EXPECT_TRUE(out.remote.contains(QString::fromLatin1(ref))) << ref;
}

TEST(MailHtmlSanitizerTest, ANewsletterKeepsItsTextAndTables) {
    QString letter = QStringLiteral("<table width=600 cellpadding=4><tr><td style=\"font-weight:bold\">Heti hírek</td>"
                                    "<td align=right>2026. március</td></tr>");
    // Each row nests a heading, a paragraph, a list and a link inside table cells, so a wrongly
    // closed element would disturb the rows after it.
    for (int i = 0; i < 40; ++i)
        letter += QStringLiteral("<tr><td><h2>Cikk %1</h2><p>Forgatási &amp; helyszín hír <b>%1</b>.</p>"
                                 "<ul><li>pont</li></ul></td><td><a href=\"https://news.example/%1\">Tovább</a></td></tr>")
                      .arg(i);
    letter += QStringLiteral("</table><p>Leiratkozás</p>");
    const SanitizedHtml out = MailHtmlSanitizer::sanitize(letter);
    // Removes the tags but leaves entities alone, so "&amp;" has to come back as "&amp;", neither
    // decoded nor escaped a second time. The parameter is a copy, which leaves the caller's string
    // untouched.
    auto textOf = [](QString html) {
        html.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
        return html;
    };
    EXPECT_EQ(textOf(out.html), textOf(letter));
    // One header row and 40 articles make 41. The text comparison above cannot see a lost or
    // doubled row tag, but this count can.
    EXPECT_EQ(out.html.count(QStringLiteral("<tr>")), 41);
    // Siblings stay siblings: nothing is nested into the element before it.
    EXPECT_EQ(MailHtmlSanitizer::sanitize(QStringLiteral("<h2>Cím</h2><p>Szöveg <b>kiemelve</b></p>")).html,
              QStringLiteral("<h2>Cím</h2><p>Szöveg <b>kiemelve</b></p>"));
    // The 40 https links add nothing here: a link's href is not counted as a remote reference,
    // unlike an image source.
    EXPECT_TRUE(out.remote.isEmpty());
}

// Markup as mail writers send it, broken or not, read the way a browser reads it: what is
// written out is always well formed, and a reference is found however it is written.
TEST(MailHtmlSanitizerTest, MarkupReadsAsABrowserReadsIt) {
    // 300 opened and never closed. The last row of the table expects 199 of them, each with its
    // closing tag, so 101 are dropped while the text inside remains.
    QString deep;
    for (int i = 0; i < 300; ++i) deep += QStringLiteral("<div>");
    const struct {
        QString in, html;
        // Rows that leave this out expect an empty list. That covers image addresses written
        // inside a script or a comment, and one in a tag cut off by the end of the input.
        QStringList remote;
    } cases[] = {
        {QStringLiteral("<P CLASS=x>Szia</P>"), QStringLiteral("<p class=\"x\">Szia</p>")},
        {QStringLiteral("<img src='cid:a' alt=\"a > b\">"), QStringLiteral("<img src=\"cid:a\" alt=\"a &gt; b\">")},
        {QStringLiteral("<script>document.write(\"<img src=http://x/a.png>\")</script><p>x</p>"), QStringLiteral("<p>x</p>")},
        {QStringLiteral("<!-- <img src=\"http://x/c.png\"> --><b>y</b>"), QStringLiteral("<b>y</b>")},
        {QStringLiteral("<textarea><p>nem</p></textarea>szöveg"), QStringLiteral("szöveg")},
        {QStringLiteral("<ul><li>egy<li>kettő</ul>"), QStringLiteral("<ul><li>egy</li><li>kettő</li></ul>")},
        {QStringLiteral("<p>bekezdés<div>blokk</div>"), QStringLiteral("<p>bekezdés</p><div>blokk</div>")},
        {QStringLiteral("<table><tr><td>a<td>b<tr><td>c</table>"),
         QStringLiteral("<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>")},
        {QStringLiteral("<h2>cím<h3>alcím</h3>"), QStringLiteral("<h2>cím</h2><h3>alcím</h3>")},
        {QStringLiteral("<a href=x><a href=y>"), QStringLiteral("<a href=\"x\"></a><a href=\"y\"></a>")},
        {QStringLiteral("<b>félkövér"), QStringLiteral("<b>félkövér</b>")},
        {QStringLiteral("x</span>y"), QStringLiteral("xy")},
        {QStringLiteral("<form><div></form><p>utána</p>"), QStringLiteral("<p>utána</p>")},
        {QStringLiteral("<svg/><p>utána</p>"), QStringLiteral("<p>utána</p>")},
        {QStringLiteral("<!DOCTYPE html><html><body>szöveg</body></html>"), QStringLiteral("szöveg")},
        {QStringLiteral("<style>p{color:red}</style >"), QStringLiteral("<style>p{color:red}</style>")},
        // A CSS escape could spell url( or expression( past the checks: what holds one goes.
        {QStringLiteral("<p style=\"color:red; background:u\\72l(http://x/g.png)\">x</p>"),
         QStringLiteral("<p style=\"color:red\">x</p>")},
        {QStringLiteral("<style>p{background:u\\72l(http://x/h.png)}</style>"), QString()},
        {QStringLiteral("<p onclick=x ONMOUSEOVER=y title=t title=u>"), QStringLiteral("<p title=\"t\"></p>")},
        {QStringLiteral("&lt;tag&gt; &amp; &eacute; &#233; &#xE9; &bogus; & &#0;."),
         QStringLiteral("&lt;tag&gt; &amp; é é é &amp;bogus; &amp; .")},
        {QStringLiteral("<img src=\"&#104;ttp://x/e.png\">"), QStringLiteral("<img src=\"http://x/e.png\">"),
         {QStringLiteral("http://x/e.png")}},
        {QStringLiteral("<p>eleje<img src=\"http://x/f.png"), QStringLiteral("<p>eleje</p>")},
        // Very deep nesting is flattened past 199 levels; the text stays.
        {deep + QStringLiteral("mély"), QStringLiteral("<div>").repeated(199) + QStringLiteral("mély") +
                                            QStringLiteral("</div>").repeated(199)},
    };
    // Only the first 80 characters of the input go into a failure message, since the nested row
    // alone is over 1500 characters long.
    for (const auto &c : cases) {
        const SanitizedHtml out = MailHtmlSanitizer::sanitize(c.in);
        EXPECT_EQ(out.html, c.html) << c.in.left(80).toStdString();
        // Equality also fails on an extra reference or a changed order, which the contains()
        // checks of the first test would let pass.
        EXPECT_EQ(out.remote, c.remote) << c.in.left(80).toStdString();
    }
}

// The scheme decides, whatever its case and even after a leading blank. "//a/b.png" has no scheme
// of its own but still names a host, so it counts as remote.
TEST(MailHtmlSanitizerTest, RemoteMeansANetworkScheme) {
    for (const char *ref : {"http://a", "HTTPS://a", " http://a", "//a/b.png", "ftp://a"})
        EXPECT_TRUE(MailHtmlSanitizer::isRemote(QString::fromLatin1(ref))) << ref;
    // Having a scheme is not enough: cid, data, file and qrc have one and are still not remote. A
    // relative path and an empty string are not remote either.
    for (const char *ref : {"cid:x", "data:image/png;base64,AA", "file:///etc/passwd", "images/a.png", "qrc:/x", ""})
        EXPECT_FALSE(MailHtmlSanitizer::isRemote(QString::fromLatin1(ref))) << ref;
}

TEST(MailHtmlSanitizerTest, AnUnterminatedTagIsHandled) {
    // The quote is never closed, so the attribute value runs through 1048576 letters to the end of
    // the input and the tag has no end. The paragraph before it must still come out.
    const QString broken = QStringLiteral("<p>eleje</p><img src=\"") + QString(1024 * 1024, QLatin1Char('a'));
    const SanitizedHtml out = MailHtmlSanitizer::sanitize(broken);
    EXPECT_TRUE(out.html.contains(QLatin1String("eleje")));
    // The value is a run of letters without scheme or host, so it would not count as remote even
    // if the tag were read.
    EXPECT_TRUE(out.remote.isEmpty());
}

}  // namespace
