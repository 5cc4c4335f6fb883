/*
 * Converts Quill deltas, written as JSON text, with quillDeltaToHtml and compares the HTML
 * character by character. In a delta the text comes first and the line break after it carries the
 * attributes of the whole line, such as list, header, indent or alignment, so most cases pair a
 * text insert with a "\n" insert. Values that are unknown or not allowed are dropped and the text
 * stays, but attributes of the wrong JSON type raise MailHtmlError. The last test covers the plain
 * text and escaping helpers.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include "services/mail/mail_html.h"

namespace {

// A fatal assertion cannot be used in a function that returns a value, so bad JSON is reported and
// the test goes on with an empty array.
QJsonArray delta(const char *json) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(json), &error);
    EXPECT_TRUE(doc.isArray()) << json << ": " << error.errorString().toStdString();
    return doc.array();
}

// Holds pointers to string literals, which live as long as the program. The name serves only to
// identify the case in a failure message.
struct Case {
    const char *name;
    // Written as R"~(...)~" because the JSON contains )" in places, for example after rgb(1, 2,
    // 3), and that would end a raw string without the tilde.
    const char *delta;
    const char *html;
};

// Neighbouring items of one kind share a list, and "checked" counts as a bullet: a, b and c fill
// one <ul>, then the ordered d opens an <ol>. Each indent level adds 2em, so indent 2 gives 4em,
// placed before the alignment in the style.
TEST(MailHtmlTest, DeltaToMailHtml) {
    // Sizes may be numbers, numeric strings, "18px" or a known word: 14.0 prints as 14px, "huge"
    // becomes 2.2em and the unknown "tiny" leaves no span. Header 2 gives <h2>, while 0 and 7 fall
    // back to a paragraph.
    const Case cases[] = {
        {"one word and a break", R"~([{"insert":"Szia\n"}])~", "<p>Szia</p>"},
        {"empty delta", R"~([])~", ""},
        {"only breaks", R"~([{"insert":"\n\n\n"}])~", ""},
        {"escaping in content, style and href",
         R"~([{"insert":"a<b>&\"c\"","attributes":{"link":"https://x.hu/?a=1&b=\"2\""}},{"insert":"\n","attributes":{"align":"c\"x"}}])~",
         R"~(<p style="text-align:c&quot;x"><a href="https://x.hu/?a=1&amp;b=&quot;2&quot;">a&lt;b&gt;&amp;"c"</a></p>)~"},
        {"three bullets then two ordered",
         R"~([{"insert":"a"},{"insert":"\n","attributes":{"list":"bullet"}},{"insert":"b"},{"insert":"\n","attributes":{"list":"checked"}},
             {"insert":"c"},{"insert":"\n","attributes":{"list":"bullet"}},{"insert":"d"},{"insert":"\n","attributes":{"list":"ordered"}},
             {"insert":"e"},{"insert":"\n","attributes":{"list":"ordered"}}])~",
         "<ul><li>a</li><li>b</li><li>c</li></ul><ol><li>d</li><li>e</li></ol>"},
        {"ordered indent 2 centred", R"~([{"insert":"x"},{"insert":"\n","attributes":{"list":"ordered","indent":2,"align":"center"}}])~",
         R"~(<ol><li style="margin-left:4em;text-align:center">x</li></ol>)~"},
        {"bullet indent 1 without alignment", R"~([{"insert":"x"},{"insert":"\n","attributes":{"list":"bullet","indent":1}}])~",
         R"~(<ul><li style="margin-left:2em">x</li></ul>)~"},
        {"paragraph indent 1", R"~([{"insert":"x"},{"insert":"\n","attributes":{"indent":1}}])~", R"~(<p style="margin-left:2em">x</p>)~"},
        {"blank line in the middle", R"~([{"insert":"a\n\nb\n"}])~", "<p>a</p><br><p>b</p>"},
        {"blank line with alignment", R"~([{"insert":"a\n"},{"insert":"\n","attributes":{"align":"right"}}])~",
         R"~(<p>a</p><p style="text-align:right"></p>)~"},
        {"left alignment adds nothing", R"~([{"insert":"a"},{"insert":"\n","attributes":{"align":"left"}}])~", "<p>a</p>"},
        {"size 13.5", R"~([{"insert":"a","attributes":{"size":13.5}},{"insert":"\n"}])~", R"~(<p><span style="font-size:13.5px">a</span></p>)~"},
        {"size \"14\"", R"~([{"insert":"a","attributes":{"size":"14"}},{"insert":"\n"}])~", R"~(<p><span style="font-size:14px">a</span></p>)~"},
        {"size 14.0", R"~([{"insert":"a","attributes":{"size":14.0}},{"insert":"\n"}])~", R"~(<p><span style="font-size:14px">a</span></p>)~"},
        {"size \"18px\" of the program's editor", R"~([{"insert":"a","attributes":{"size":"18px"}},{"insert":"\n"}])~",
         R"~(<p><span style="font-size:18px">a</span></p>)~"},
        {"size \"huge\"", R"~([{"insert":"a","attributes":{"size":"huge"}},{"insert":"\n"}])~", R"~(<p><span style="font-size:2.2em">a</span></p>)~"},
        {"size \"tiny\"", R"~([{"insert":"a","attributes":{"size":"tiny"}},{"insert":"\n"}])~", "<p>a</p>"},
        {"header 2", R"~([{"insert":"T"},{"insert":"\n","attributes":{"header":2}}])~", "<h2>T</h2>"},
        {"header 7", R"~([{"insert":"T"},{"insert":"\n","attributes":{"header":7}}])~", "<p>T</p>"},
        {"header 0", R"~([{"insert":"T"},{"insert":"\n","attributes":{"header":0}}])~", "<p>T</p>"},
        {"two quoted lines", R"~([{"insert":"a"},{"insert":"\n","attributes":{"blockquote":true}},{"insert":"b"},{"insert":"\n","attributes":{"blockquote":true}}])~",
         "<blockquote>a</blockquote><blockquote>b</blockquote>"},
        {"code line", R"~([{"insert":"x<y"},{"insert":"\n","attributes":{"code-block":"plain"}}])~", "<pre>x&lt;y</pre>"},
        {"an image embed between two words", R"~([{"insert":"ab"},{"insert":{"image":"data:x"}},{"insert":"cd\n"}])~", "<p>abcd</p>"},
        {"a javascript: link keeps its text", R"~([{"insert":"x","attributes":{"link":"javascript:alert(1)"}},{"insert":"\n"}])~", "<p>x</p>"},
        {"mailto and tel links", R"~([{"insert":"m","attributes":{"link":" mailto:a@x.hu "}},{"insert":"t","attributes":{"link":"tel:+3612"}},{"insert":"\n"}])~",
         R"~(<p><a href="mailto:a@x.hu">m</a><a href="tel:+3612">t</a></p>)~"},
        {"a bad colour is dropped, a good background kept",
         R"~([{"insert":"x","attributes":{"color":"red;background:url(http://e.vil)","background":"#ffeeaa"}},{"insert":"\n"}])~",
         R"~(<p><span style="background-color:#ffeeaa">x</span></p>)~"},
        {"inline nesting a, s, u, em, strong, span",
         R"~([{"insert":"x","attributes":{"bold":true,"italic":true,"underline":true,"strike":true,"color":"rgb(1, 2, 3)","link":"http://x.hu"}},{"insert":"\n"}])~",
         R"~(<p><a href="http://x.hu"><s><u><em><strong><span style="color:rgb(1, 2, 3)">x</span></strong></em></u></s></a></p>)~"},
        {"an operation that is no object is skipped", R"~([5,{"insert":"a\n"}])~", "<p>a</p>"},
        {"text after the last break is its own line", R"~([{"insert":"a\nb"}])~", "<p>a</p><p>b</p>"},
    };
    // Both sides are turned into std::string so that a failure prints readable text.
    for (const Case &c : cases)
        EXPECT_EQ(quillDeltaToHtml(delta(c.delta)).toStdString(), std::string(c.html)) << c.name;
}

TEST(MailHtmlTest, AttributesThatAreNoObjectAndBadListsFail) {
    // An operation that is no object is skipped in the table above, but an operation whose
    // attributes are no object stops the whole conversion.
    EXPECT_THROW(quillDeltaToHtml(delta(R"~([{"insert":"a\n","attributes":"bold"}])~")), MailHtmlError);
    EXPECT_THROW(quillDeltaToHtml(delta(R"~([{"insert":"a"},{"insert":"\n","attributes":{"list":3}}])~")), MailHtmlError);
    // A null list means no list, so the line becomes an ordinary paragraph, unlike the number 3
    // above, which throws.
    EXPECT_EQ(quillDeltaToHtml(delta(R"~([{"insert":"a"},{"insert":"\n","attributes":{"list":null}}])~")), QStringLiteral("<p>a</p>"));
}

TEST(MailHtmlTest, PlainTextAndEscaping) {
    // The text must be escaped before the breaks go in, or the added <br> would itself come out as
    // &lt;br&gt;. The line feed is kept after the tag.
    EXPECT_EQ(plainToHtml(QStringLiteral("a & b\n<c>")), QStringLiteral("a &amp; b<br>\n&lt;c&gt;"));
    // Quotes stay as they are, so this form suits text between tags but not an attribute value,
    // which a quote would end.
    EXPECT_EQ(htmlEsc(QStringLiteral("\"q\"")), QStringLiteral("\"q\""));
    // The ampersand is escaped once only. Replacing it after the quotes would turn &quot; into
    // &amp;quot;.
    EXPECT_EQ(attrEsc(QStringLiteral("\"q\"&")), QStringLiteral("&quot;q&quot;&amp;"));
}

}  // namespace
