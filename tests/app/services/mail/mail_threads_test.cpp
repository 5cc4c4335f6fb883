/*
 * Checks how mail is grouped into conversations and sorted by date, and how mail rules are read,
 * matched and stored. The thread tests build messages in memory and reduce the result to UIDs, so
 * one expectation shows both grouping and order. The rule test works on the application's settings
 * and its steps depend on their order: nothing stored, then saved rules, then raw text put under
 * the same key.
 */
#include <gtest/gtest.h>

#include <QJsonObject>
#include <QSettings>

#include "core/app_paths.h"
#include "services/mail/mail_rule_store.h"
#include "services/mail/mail_threads.h"

namespace {

// A day of 0 leaves the date unset and an empty string adds no header at all, which is how the
// tests make undated messages and messages without an id.
MailMessage msg(quint32 uid, const QString &subject, int day, const QString &id = {}, const QString &inReplyTo = {},
                const QString &references = {}) {
    MailMessage m;
    m.uid = uid;
    m.envelope.subject = subject;
    if (day > 0) m.envelope.date = QDateTime(QDate(2026, 4, day), QTime(12, 0));
    if (!id.isEmpty()) m.addHeader(QStringLiteral("message-id"), id);
    if (!inReplyTo.isEmpty()) m.addHeader(QStringLiteral("in-reply-to"), inReplyTo);
    if (!references.isEmpty()) m.addHeader(QStringLiteral("references"), references);
    return m;
}

QList<QList<quint32>> uids(const SzalSor &threads) {
    QList<QList<quint32>> out;
    for (const auto &t : threads) {
        QList<quint32> u;
        for (const MailMessage &m : t) u << *m.uid;
        out << u;
    }
    return out;
}

TEST(MailThreadsTest, Normalising) {
    // Prefixes come off one after another, also with blanks before the colon, and a bracketed
    // count goes only if it is a number: "Re [2]: x" gives "x", but "Re[x]: y" is only lowercased.
    const struct {
        const char *in, *out;
    } cases[] = {{"RE:fwd:  Helyszín  Pécs", "helyszín pécs"}, {"Re [2]: x", "x"},
                 {"Report: x", "report: x"},                  {"Ré: x", "ré: x"},
                 {"Re:", ""},                                  {"  VÁ: Aw:Sv : Továbbítás: y  z ", "y z"},
                 {"Fwd[12] : x", "x"},                         {"Re[x]: y", "re[x]: y"},
                 {"Válasz:alma", "alma"},                      {"Fw d: x", "fw d: x"},
                 {"", ""}};
    for (const auto &c : cases)
        EXPECT_EQ(MailThreads::normalizal(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    EXPECT_EQ(MailThreads::normalizal(std::nullopt), QString());
}

TEST(MailThreadsTest, GroupsByReferencesThenSubjectNewestFirst) {
    const QList<MailMessage> list{
        msg(1, QStringLiteral("Helyszín"), 1, QStringLiteral("<a>")),
        msg(2, QStringLiteral("Másik téma"), 2, QStringLiteral("<b>"), QStringLiteral("<a>")),        // a reply with its own subject
        msg(3, QStringLiteral("Re: Re: Helyszín"), 3, QStringLiteral("<c>")),                         // same subject, no references
        msg(4, QStringLiteral("Válasz"), 4, {}, {}, QStringLiteral("<zz> <later>")),                  // names a later message
        msg(5, QStringLiteral("Unrelated"), 5, QStringLiteral("<later>")),
        msg(6, QStringLiteral("Re:"), 6),
        msg(7, QStringLiteral("Re:"), 0),
    };
    // 2 joins 1 through In-Reply-To and 3 joins by subject, while 4 stays alone because the id it
    // names belongs to a message further on. The bare "Re:" subjects normalise to nothing, and
    // that joins no messages. Threads go by their newest message, so the one ending on day 3
    // follows day 4.
    EXPECT_EQ(uids(MailThreads::szalakba(list)),
              (QList<QList<quint32>>{{6}, {5}, {4}, {3, 2, 1}, {7}}));
}

// The headers as a mailbox gives them: folded References, blanks around ids, a Subject header
// besides the envelope's, a repeated header of which only the first counts.
TEST(MailThreadsTest, ReadsTheHeadersAsAMailboxGivesThem) {
    QList<MailMessage> list{
        msg(1, QStringLiteral("Alfa"), 1, QStringLiteral("  <a>  ")),
        msg(2, QStringLiteral("Zéta"), 2, {}, {}, QStringLiteral("<x>\r\n\t<a>")),
        msg(3, QStringLiteral("Béta"), 3),
        msg(4, QStringLiteral("Gamma"), 4, QStringLiteral("<g>")),
        msg(5, QStringLiteral("Delta"), 5, {}, QStringLiteral(" <g2> ")),
    };
    list[2].addHeader(QStringLiteral("subject"), QStringLiteral("Re: Alfa"));
    list[3].addHeader(QStringLiteral("message-id"), QStringLiteral("<g2>"));
    // 3 joins 1 because its added Subject header, "Re: Alfa", is used instead of the envelope's
    // "Béta". 5 stays apart from 4, where g2 is only the second Message-ID.
    EXPECT_EQ(uids(MailThreads::szalakba(list)), (QList<QList<quint32>>{{5}, {4}, {3, 2, 1}}));
}

TEST(MailThreadsTest, DateOrderBothWaysWithAnUndatedMessage) {
    const QList<MailMessage> list{msg(1, QStringLiteral("a"), 3), msg(2, QStringLiteral("b"), 0), msg(3, QStringLiteral("c"), 9)};
    auto order = [](const QList<MailMessage> &l) {
        QList<quint32> u;
        for (const MailMessage &m : l) u << *m.uid;
        return u;
    };
    // An undated message counts as the start of 1970, so it is last with the newest first and
    // first with the oldest first.
    EXPECT_EQ(order(MailThreads::rendezve(list, true)), (QList<quint32>{3, 1, 2}));
    EXPECT_EQ(order(MailThreads::rendezve(list, false)), (QList<quint32>{2, 1, 3}));
    EXPECT_EQ(order(list), (QList<quint32>{1, 2, 3}));
    EXPECT_EQ(MailThreads::datum(list[1]), QDateTime(QDate(1970, 1, 1), QTime(0, 0)));
}

TEST(MailRuleTest, JsonAndPreference) {
    const MailRule empty = MailRule::fromJson({});
    EXPECT_EQ(empty.mezo, QStringLiteral("from"));
    EXPECT_EQ(empty.szoveg, QString());
    EXPECT_EQ(empty.akcio, QStringLiteral("archive"));
    // An empty search text matches nothing; otherwise a rule read from an empty object would apply
    // to every message.
    EXPECT_FALSE(empty.matches(QStringLiteral("anyone@x.hu"), QStringLiteral("any")));
    const MailRule numeric = MailRule::fromJson(QJsonObject{{QStringLiteral("mezo"), QStringLiteral("subject")},
                                                            {QStringLiteral("szoveg"), 2026}, {QStringLiteral("akcio"), QStringLiteral("star")}});
    EXPECT_EQ(numeric.szoveg, QStringLiteral("2026"));
    EXPECT_TRUE(numeric.matches(QStringLiteral("a@x.hu"), QStringLiteral("Költségvetés 2026")));
    // The bytes are compared whole, so member order counts; a QJsonObject would sort its keys and
    // put akcio first.
    EXPECT_EQ(numeric.toJsonText(), QByteArray(R"({"mezo":"subject","szoveg":"2026","akcio":"star"})"));

    EXPECT_TRUE(MailRuleStore::load().isEmpty());
    MailRuleStore::saveAll({numeric, MailRule::fromJson(QJsonObject{{QStringLiteral("szoveg"), QStringLiteral(" News@ ")}})});
    const QList<MailRule> back = MailRuleStore::load();
    ASSERT_EQ(back.size(), 2);
    EXPECT_EQ(back[0].akcio, QStringLiteral("star"));
    // This rule was given only a text, so it falls back to the sender field, and matching ignores
    // the blanks around the text and its case.
    EXPECT_TRUE(back[1].matches(QStringLiteral("news@lists.example.org"), QString()));
    for (const char *stored : {"{}", "not json", "[1, \"x\", {\"akcio\":\"read\"}]"}) {
        AppPaths::settings()->setValue(QStringLiteral("email_rules"), QString::fromLatin1(stored));
        const QList<MailRule> rules = MailRuleStore::load();
        // Only the array yields a rule: its number and its string are skipped and the object is
        // kept.
        EXPECT_EQ(rules.size(), QByteArray(stored).startsWith('[') ? 1 : 0) << stored;
    }
}

}  // namespace
