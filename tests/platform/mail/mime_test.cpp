/*
 * Checks how mail is turned into readable data by two routes. Whole messages are read from fixture
 * files and go through parseMessage, which gives addresses, date, bodies and attachments. A
 * BODYSTRUCTURE response goes through the IMAP line parser and then becomes a tree of parts, so
 * attachments are known without the message itself. The remaining tests call the header helpers
 * directly and check how message numbers are packed into a sequence set.
 */
#include <gtest/gtest.h>

#include <QFile>

#include "platform/mail/imap_client.h"
#include "platform/mail/mail_part.h"
#include "platform/mail/mime.h"
#include "support/build_paths.h"

namespace {

QByteArray fixture(const char *name) {
    QFile f(testing_support::fixturesDir() + QStringLiteral("/mail/") + QLatin1String(name));
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns one.
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return f.readAll();
}

TEST(MimeTest, EncodedWordsInHeadersAndALatin2QuotedPrintableBody) {
    const auto m = mail::parseMessage(fixture("latin2_qp.eml"));
    ASSERT_TRUE(m);
    ASSERT_EQ(m->from.size(), 1);
    EXPECT_EQ(m->from[0].name, QStringLiteral("Kovács Árpád"));
    EXPECT_EQ(m->from[0].address, QStringLiteral("arpad@pelda.hu"));
    ASSERT_EQ(m->to.size(), 2);
    EXPECT_EQ(m->to[0], (mail::MailAddress{QStringLiteral("Nagy Anna"), QStringLiteral("anna@pelda.hu")}));
    EXPECT_EQ(m->to[1].address, QStringLiteral("bela@pelda.hu"));
    ASSERT_EQ(m->cc.size(), 1);
    EXPECT_EQ(m->cc[0].name, QStringLiteral("Szőke Ödön"));
    EXPECT_EQ(m->subject, QStringLiteral("Helyszínbejárás csütörtök"));
    // Headers are looked up here by lower-case name and come back decoded, like the subject field
    // above.
    EXPECT_EQ(m->header(QStringLiteral("subject")), QStringLiteral("Helyszínbejárás csütörtök"));
    EXPECT_EQ(m->header(QStringLiteral("message-id")), QStringLiteral("<latin2@pelda.hu>"));
    ASSERT_TRUE(m->date);
    // Compared in UTC, so the zone written in the header does not matter as long as the instant is
    // right.
    EXPECT_EQ(m->date->toUTC(), QDateTime(QDate(2026, 3, 5), QTime(8, 30), Qt::UTC));
    ASSERT_TRUE(m->textPlain);
    EXPECT_EQ(m->textPlain->trimmed(), QStringLiteral("Árvíztűrő tükörfúrógép: a helyszín őszre készül."));
    // A missing body is no value at all, which is different from an empty text.
    EXPECT_FALSE(m->textHtml);
    EXPECT_TRUE(m->attachments.isEmpty());
}

TEST(MimeTest, AnHtmlOnlyBodyInBase64) {
    const auto m = mail::parseMessage(fixture("utf8_base64_html.eml"));
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->textPlain);
    ASSERT_TRUE(m->textHtml);
    EXPECT_TRUE(m->textHtml->contains(QStringLiteral("a forgatás helyszíne: Pécs.")));
}

TEST(MimeTest, NestedMultipartWithAnAttachmentNamedInRfc2231Form) {
    const auto m = mail::parseMessage(fixture("nested_attachment.eml"));
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->textPlain);
    EXPECT_EQ(m->textPlain->trimmed(), QStringLiteral("Csatolom a szerződést."));
    ASSERT_TRUE(m->textHtml);
    EXPECT_TRUE(m->textHtml->contains(QStringLiteral("<i>szerződést</i>")));
    ASSERT_EQ(m->attachments.size(), 1);
    EXPECT_EQ(m->attachments[0].fileName, QStringLiteral("szerződés v2.pdf"));
    EXPECT_EQ(m->attachments[0].contentType, QStringLiteral("application/pdf"));
    // The size is that of the decoded content: 20 times 16 bytes, 320 in all. The BODYSTRUCTURE
    // test below expects 442 for its PDF because there the server counts the base64 form.
    EXPECT_EQ(m->attachments[0].size, 20 * QByteArray("%PDF-1.4\n% fake\n").size());
}

TEST(MimeTest, HeaderHelpers) {
    // Inside a Q-encoded word the underscore is a space, =3A a colon and =C3=A9 the two UTF-8
    // bytes of é.
    EXPECT_EQ(mail::decodeHeaderText("=?utf-8?q?Re=3A_K=C3=A9rd=C3=A9s?="), QStringLiteral("Re: Kérdés"));
    EXPECT_EQ(mail::decodeHeaderText("plain text"), QStringLiteral("plain text"));
    EXPECT_FALSE(mail::parseMailDate("not a date at all"));
    EXPECT_FALSE(mail::parseMailDate(""));
    // A group is dissolved into its members and its name Team is dropped. The comma inside the
    // quotes does not separate addresses, so the list has three entries and not four.
    const auto list = mail::parseAddressList("Team: a@x.hu, \"B, C\" <b@x.hu>;, d@x.hu");
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[1].name, QStringLiteral("B, C"));
    EXPECT_EQ(list[2].address, QStringLiteral("d@x.hu"));
}

// A BODYSTRUCTURE as Dovecot gives it for the nested fixture: the part tree, its sections and the
// attachment's RFC 2231 name.
TEST(BodyStructureTest, PartTreeWithSectionsAndDecodedFileName) {
    const QByteArray raw =
        "* 1 FETCH (BODYSTRUCTURE (((\"text\" \"plain\" (\"charset\" \"UTF-8\") NIL NIL \"8bit\" 24 1 NIL NIL NIL NIL)"
        "(\"text\" \"html\" (\"charset\" \"UTF-8\") NIL NIL \"7bit\" 37 1 NIL NIL NIL NIL) \"alternative\" "
        "(\"boundary\" \"inner\") NIL NIL NIL)(\"application\" \"pdf\" (\"name*\" \"UTF-8''szerz%C5%91d%C3%A9s%20v2.pdf\") "
        "NIL NIL \"base64\" 442 NIL (\"attachment\" (\"filename*0*\" \"UTF-8''szerz%C5%91d%C3%A9s\" \"filename*1*\" \"%20v2.pdf\")) "
        "NIL NIL) \"mixed\" (\"boundary\" \"outer\") NIL NIL NIL))\r\n";
    const mail::ImapLine line = mail::parseImapLine(raw);
    ASSERT_EQ(line.values.size(), 3);
    ASSERT_EQ(line.values[2].items.size(), 2);
    // The third value is the bracketed list, holding the word BODYSTRUCTURE and then the tree,
    // hence items[1].
    const mail::MailPart root = mail::parseBodyStructure(line.values[2].items[1]);
    EXPECT_TRUE(root.isMultipart());
    EXPECT_EQ(root.subtype, QStringLiteral("mixed"));
    ASSERT_EQ(root.children.size(), 2);
    ASSERT_EQ(root.children[0].children.size(), 2);
    // A section is the path of positions from the root, counted from 1: the second child of the
    // first child is 1.2, and the PDF, second child of the root, is 2.
    EXPECT_EQ(root.children[0].children[1].section, QStringLiteral("1.2"));
    EXPECT_EQ(root.children[0].children[1].subtype, QStringLiteral("html"));
    const QList<mail::MailPart> attachments = root.attachments();
    ASSERT_EQ(attachments.size(), 1);
    // The name arrives in two numbered pieces that are joined and percent-decoded as UTF-8. The
    // type's own name parameter spells the same name, so this does not show which of the two was
    // used.
    EXPECT_EQ(attachments[0].fileName, QStringLiteral("szerződés v2.pdf"));
    EXPECT_EQ(attachments[0].section, QStringLiteral("2"));
    EXPECT_EQ(attachments[0].size, 442);
    EXPECT_EQ(attachments[0].encoding, QStringLiteral("base64"));
    // A single-part message is section 1 and no attachment.
    const mail::ImapLine single = mail::parseImapLine(
        "* 2 FETCH (BODYSTRUCTURE (\"TEXT\" \"PLAIN\" (\"CHARSET\" \"us-ascii\") NIL NIL \"7BIT\" 5 1 NIL NIL NIL NIL))\r\n");
    const mail::MailPart leaf = mail::parseBodyStructure(single.values[2].items[1]);
    EXPECT_EQ(leaf.section, QStringLiteral("1"));
    EXPECT_TRUE(leaf.attachments().isEmpty());
}

TEST(SequenceSetTest, CompressedRanges) {
    QList<qint64> many;
    for (qint64 i = 1; i <= 500; ++i) many << i;
    // Out of order and with 502 twice: the set must be sorted and freed of duplicates. As 501 is
    // missing, 502 stands alone, while 510 to 512 join into a range.
    many << 512 << 502 << 510 << 511 << 502;
    EXPECT_EQ(mail::ImapClient::sequenceSet(many), QByteArray("1:500,502,510:512"));
    EXPECT_EQ(mail::ImapClient::sequenceSet({7}), QByteArray("7"));
    EXPECT_EQ(mail::ImapClient::sequenceSet({}), QByteArray());
    // Message numbers in IMAP start at 1, so zero and negative values are left out.
    EXPECT_EQ(mail::ImapClient::sequenceSet({0, -3, 4, 5}), QByteArray("4:5"));
}

}  // namespace
