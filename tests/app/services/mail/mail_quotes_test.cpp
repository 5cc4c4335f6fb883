/*
 * Checks how a plain-text message is split into the writer's own text, a signature and the quoted
 * history below it. Most of it is a table: each text goes through bontsdSzet and the body,
 * signature and quotes are compared separately. The later tests cover the limit on quote levels
 * and the pattern that recognises an attribution line, which decides whether a line above a quote
 * belongs to that quote or stays in the body.
 */
#include <gtest/gtest.h>

#include "services/mail/mail_quotes.h"

namespace {

struct Expect {
    const char *name;
    QString text;
    QString body;
    // No value means that no signature line was found; an empty string means that the line was
    // there with nothing after it, as in the "signature line last" row.
    std::optional<QString> signature;
    QList<IdezettUzenet> quotes;
};

IdezettUzenet q(std::optional<QString> attribution, QString text) { return {std::move(attribution), std::move(text)}; }

// Builds one line of own text and then one line per level, each a ">" deeper: nested(2) gives
// "Friss válasz", "> szint 1", ">> szint 2".
QString nested(int levels) {
    QString text = QStringLiteral("Friss válasz");
    for (int i = 1; i <= levels; ++i)
        text += QLatin1Char('\n') + QString(i, QLatin1Char('>')) + QStringLiteral(" szint %1").arg(i);
    return text;
}

TEST(MailQuotesTest, SplitsOwnTextSignatureAndQuotedHistory) {
    // The attribution is broken over two lines here; the expected quote holds it as one line,
    // joined by a space.
    const QString wrapped = QStringLiteral(
        "Rendben, jövök.\n\n2026. márc. 3., kedd 10:15 Kovács Anna\n<anna@helyszin.example> wrote:\n> Jössz holnap?\n");
    // Where several "--" lines occur, the last one starts the signature. In the "401 characters"
    // row, 390 letters and the 11 characters of " wrote: abc" make a line one too long for an
    // attribution, so it stays in the body.
    const QList<Expect> cases{
        {"no quotes", QStringLiteral("Szia!\nHolnap jó.\n"), QStringLiteral("Szia!\nHolnap jó."), std::nullopt, {}},
        {"\"-- \" signature", QStringLiteral("Köszi!\n-- \nNagy Péter\nHelyszínes"), QStringLiteral("Köszi!"),
         QStringLiteral("Nagy Péter\nHelyszínes"), {}},
        {"signature line last", QStringLiteral("Köszi!\n--"), QStringLiteral("Köszi!"), QString(), {}},
        {"two \"--\" lines", QStringLiteral("A\n--\nB\n--\nC"), QStringLiteral("A\n--\nB"), QStringLiteral("C"), {}},
        {"leading \">\" lines", QStringLiteral("> régi\n> szöveg"), QString(), std::nullopt,
         {q(std::nullopt, QStringLiteral("régi\nszöveg"))}},
        {"\"ezt írta:\" attribution", QStringLiteral("Igen.\nKovács Anna ezt írta:\n> Mehet?"), QStringLiteral("Igen."),
         std::nullopt, {q(QStringLiteral("Kovács Anna ezt írta:"), QStringLiteral("Mehet?"))}},
        {"two-line attribution", wrapped, QStringLiteral("Rendben, jövök."), std::nullopt,
         {q(QStringLiteral("2026. márc. 3., kedd 10:15 Kovács Anna <anna@helyszin.example> wrote:"),
            QStringLiteral("Jössz holnap?"))}},
        {"line ending in \".\" kept", QStringLiteral("Rendben.\nAnna wrote:\n> Jössz?"), QStringLiteral("Rendben."),
         std::nullopt, {q(QStringLiteral("Anna wrote:"), QStringLiteral("Jössz?"))}},
        {"candidate 4 lines above \">\"", QStringLiteral("Anna wrote:\na\nb\nc\n> idézet"),
         QStringLiteral("Anna wrote:\na\nb\nc"), std::nullopt, {q(std::nullopt, QStringLiteral("idézet"))}},
        {"separator with header lines",
         QStringLiteral("Lásd lent.\n\n-----Original Message-----\nFrom: Anna <a@x.hu>\nSent: Monday\n\nA régi levél."),
         QStringLiteral("Lásd lent."), std::nullopt,
         {q(QStringLiteral("Original Message From: Anna <a@x.hu> Sent: Monday"), QStringLiteral("A régi levél."))}},
        {"401 characters", QString(390, QLatin1Char('x')) + QStringLiteral(" wrote: abc\n> q"),
         QString(390, QLatin1Char('x')) + QStringLiteral(" wrote: abc"), std::nullopt, {q(std::nullopt, QStringLiteral("q"))}},
        {"attribution with blank lines", QStringLiteral("Ok.\nAnna wrote:\n>\n> \n>"), QStringLiteral("Ok."), std::nullopt,
         {q(QStringLiteral("Anna wrote:"), QString())}},
        {"CR LF", QStringLiteral("Igen\r\n> nem\r\n"), QStringLiteral("Igen"), std::nullopt, {q(std::nullopt, QStringLiteral("nem"))}},
    };
    for (const Expect &c : cases) {
        const LevelTorzs got = bontsdSzet(c.text);
        EXPECT_EQ(got.body, c.body) << c.name;
        EXPECT_EQ(got.signature, c.signature) << c.name;
        EXPECT_EQ(got.quotes, c.quotes) << c.name;
    }
    // A candidate of 401 characters is never an attribution; of 400 it is.
    const QString line400 = QString(393, QLatin1Char('x')) + QStringLiteral(" wrote:");
    // 393 letters and the 7 characters of " wrote:" give exactly the longest line still accepted;
    // the check keeps the two limit cases below honest if the text is edited.
    ASSERT_EQ(line400.size(), 400);
    // value(0) yields an empty quote when the list is empty, so a failed split shows as a mismatch
    // and not as an index out of range.
    EXPECT_EQ(bontsdSzet(line400 + QStringLiteral("\n> q")).quotes.value(0).attribution, line400);
    EXPECT_EQ(bontsdSzet(QLatin1Char('x') + line400 + QStringLiteral("\n> q")).quotes.value(0).attribution, std::nullopt);
}

TEST(MailQuotesTest, EachQuoteHoldsOneLevelAndAtMost25) {
    const LevelTorzs three = bontsdSzet(nested(3));
    ASSERT_EQ(three.quotes.size(), 3);
    EXPECT_EQ(three.quotes[0].text, QStringLiteral("szint 1"));
    EXPECT_EQ(three.quotes[2].text, QStringLiteral("szint 3"));
    const LevelTorzs thirty = bontsdSzet(nested(30));
    EXPECT_EQ(thirty.body, QStringLiteral("Friss válasz"));
    // Levels 26 to 30 add no quotes of their own, and their lines do not spill into the body
    // either.
    ASSERT_EQ(thirty.quotes.size(), 25);
    EXPECT_EQ(thirty.quotes[24].text, QStringLiteral("szint 25"));
}

TEST(MailQuotesTest, AttributionPatternKnowsTheFourLanguages) {
    // The misses show what the pattern insists on: "Anna wrote" lacks the colon, "Megírtam a
    // levelet" merely contains "írta", and " From:" does not begin at the start of the line.
    const QList<std::pair<const char *, bool>> lines{
        {"Anna ezt írta:", true},       {"Anna írta :", true},        {"On Monday Anna WROTE:", true},
        {"Am Montag hat Anna schrieb:", true}, {"Le lundi, Anna a écrit :", true}, {"--- Eredeti üzenet ---", true},
        {"From: Anna <a@x.hu>", true},  {"Anna wrote", false},        {"Megírtam a levelet", false},
        {" From: a@x.hu", false},
    };
    for (const auto &[line, matches] : lines)
        EXPECT_EQ(mail_quotes::attribRe().match(QString::fromUtf8(line)).hasMatch(), matches) << line;
}

}  // namespace
