/*
 * Checks the cache of mailbox listings on disk by writing lists, comparing the raw JSON and
 * reading it back into messages. One helper builds a message as a listing would give it; the other
 * puts hand-written JSON at the path where the cache will look. The UIDVALIDITY stored by a write
 * decides whether a later read that names one gets anything. The tests that write use different
 * addresses, so none of them reads another's file.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "services/mail/mail_cache.h"
#include "support/file_size_limit.h"

namespace {

// Gives each field the cache stores something to show: a flag, a named sender, and two recipients
// of whom the second has no name. The UID serves as the sequence number too.
MailMessage listed(quint32 uid, const QString &subject, const QDateTime &date) {
    MailMessage m;
    m.uid = uid;
    m.sequence = uid;
    m.flags = QStringList{QStringLiteral("\\Seen")};
    m.envelope.subject = subject;
    m.envelope.date = date;
    m.envelope.from = {{QStringLiteral("Anna"), QStringLiteral("anna@x.hu")}};
    m.envelope.to = {{QStringLiteral("Béla"), QStringLiteral("bela@x.hu")}, {QString(), QStringLiteral("c@x.hu")}};
    m.addHeader(QStringLiteral("message-id"), QStringLiteral("<%1@x.hu>").arg(uid));
    return m;
}

// A failed assertion leaves only this helper, not the test that called it. The file is closed on
// return, so the text is on disk before the cache reads it.
void writeFile(const QString &path, const QByteArray &text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

TEST(MailCacheTest, FileNames) {
    EXPECT_EQ(MailCache::kulcs(QStringLiteral("Anna@X.hu"), QStringLiteral("INBOX")), QStringLiteral("anna@x.hu__inbox"));
    // The slash, the accented letter and the blank each become one underscore, while the dash, the
    // dots and the at sign are kept.
    EXPECT_EQ(MailCache::kulcs(QStringLiteral("a-b.c@x.hu"), QStringLiteral("Projekt/Régi levelek")),
              QStringLiteral("a-b.c@x.hu__projekt_r_gi_levelek"));
    EXPECT_TRUE(MailCache::fajl(QStringLiteral("Anna@X.hu"), QStringLiteral("INBOX")).endsWith(QStringLiteral("/mail_cache/anna@x.hu__inbox.json")));
}

TEST(MailCacheTest, WritesTheFirstSixtyAndReadsThemBack) {
    const QDateTime base(QDate(2026, 5, 1), QTime(9, 0), Qt::UTC);
    QList<MailMessage> list;
    // Message i is dated i minutes before the base, so the list runs from newest to oldest; 75 of
    // them go past the limit of sixty.
    for (quint32 i = 1; i <= 75; ++i) list << listed(i, QStringLiteral("Tárgy %1").arg(i), base.addSecs(-60LL * i));
    // The second message brings its preview as a header, while the first gets one through the map
    // below; both ways must survive the round trip.
    list[1].addHeader(QStringLiteral("x-kvo-preview"), QStringLiteral("its own preview"));
    MailCache::ment(QStringLiteral("Anna@X.hu"), QStringLiteral("INBOX"), list, {{list[0].key(), QStringLiteral("fresh preview")}}, 7);

    QFile file(MailCache::fajl(QStringLiteral("anna@x.hu"), QStringLiteral("INBOX")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // Pins the field names and their order as text. The comparison stops at the opening quote of
    // the date, leaving its format open.
    EXPECT_TRUE(text.startsWith(R"({"uidValidity":7,"messages":[{"preview":"fresh preview","uid":1,"seq":1,"subject":"Tárgy 1","from":"anna@x.hu","fromName":"Anna","to":["bela@x.hu","c@x.hu"],"date":")"))
        << text.left(300).constData();
    EXPECT_EQ(QJsonDocument::fromJson(text).object().value(QStringLiteral("messages")).toArray().size(), 60);

    const QList<MailMessage> back = MailCache::olvas(QStringLiteral("ANNA@x.hu"), QStringLiteral("INBOX"), 7);
    ASSERT_EQ(back.size(), 60);
    EXPECT_EQ(back[0].header(QStringLiteral("x-kvo-preview")), QStringLiteral("fresh preview"));
    EXPECT_EQ(back[1].header(QStringLiteral("x-kvo-preview")), QStringLiteral("its own preview"));
    EXPECT_EQ(back[0].uid, 1u);
    EXPECT_EQ(back[0].decodedSubject(), QStringLiteral("Tárgy 1"));
    EXPECT_EQ(back[0].decodedDate(), base.addSecs(-60));
    EXPECT_EQ(back[0].header(QStringLiteral("from")), QStringLiteral("Anna <anna@x.hu>"));
    EXPECT_EQ(back[0].envelope.to.size(), 2);
    EXPECT_TRUE(back[0].hasFlag(QStringLiteral("\\Seen")));
    EXPECT_EQ(back[0].header(QStringLiteral("message-id")), QStringLiteral("<1@x.hu>"));
    // A cache of the cached list keeps their previews.
    MailCache::ment(QStringLiteral("anna@x.hu"), QStringLiteral("INBOX"), back, {}, 7);
    EXPECT_EQ(MailCache::olvas(QStringLiteral("anna@x.hu"), QStringLiteral("INBOX"))[1].header(QStringLiteral("x-kvo-preview")),
              QStringLiteral("its own preview"));

    // Another UIDVALIDITY: the UIDs name other messages now, so nothing is read.
    EXPECT_TRUE(MailCache::olvas(QStringLiteral("anna@x.hu"), QStringLiteral("INBOX"), 8).isEmpty());
    // Without a UIDVALIDITY the stored one is not compared. This also shows that the refused read
    // above left the file alone.
    EXPECT_EQ(MailCache::olvas(QStringLiteral("anna@x.hu"), QStringLiteral("INBOX")).size(), 60);

    // An empty list is written too; otherwise the sixty old messages would keep coming back.
    MailCache::ment(QStringLiteral("anna@x.hu"), QStringLiteral("INBOX"), {}, {}, 7);
    // This handle was opened before the later writes. Opening the path again reads the file that
    // now bears the name, even if a write put a new one in its place.
    ASSERT_TRUE(file.seek(0));
    file.close();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray(R"({"uidValidity":7,"messages":[]})"));
}

// A write that cannot finish (the disk full halfway) leaves the cache read before it whole.
TEST(MailCacheTest, AWriteThatFailsHalfwayKeepsTheCacheBefore) {
    const QDateTime base(QDate(2026, 5, 1), QTime(9, 0), Qt::UTC);
    QList<MailMessage> three, sixty;
    // The first three go to the short list and the other 57 to the long one; the next loop puts
    // copies of the three in front, making sixty.
    for (quint32 i = 1; i <= 60; ++i) (i <= 3 ? three : sixty) << listed(i, QStringLiteral("Tárgy %1").arg(i), base.addSecs(-60LL * i));
    for (quint32 i = 1; i <= 3; ++i) sixty.prepend(listed(i, QStringLiteral("Tárgy %1").arg(i), base.addSecs(-60LL * i)));
    MailCache::ment(QStringLiteral("full@x.hu"), QStringLiteral("INBOX"), three, {}, 3);
    QFile file(MailCache::fajl(QStringLiteral("full@x.hu"), QStringLiteral("INBOX")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const qint64 small = file.size();
    file.close();
    {
        // Three times the small file is room for about nine messages, so writing sixty has to stop
        // partway. The limit ends with the block, before the cache is read.
        testing_support::FileSizeLimit full(small * 3);
        MailCache::ment(QStringLiteral("full@x.hu"), QStringLiteral("INBOX"), sixty, {}, 3);
    }
    // Three means the earlier cache survived; sixty would mean that the limit never took hold.
    EXPECT_EQ(MailCache::olvas(QStringLiteral("full@x.hu"), QStringLiteral("INBOX"), 3).size(), 3);
}

TEST(MailCacheTest, ReadingEntries) {
    const QString path = MailCache::fajl(QStringLiteral("a@x.hu"), QStringLiteral("INBOX"));
    // Entries 1, 2 and 6 survive. A UID or subject of the wrong type, a recipient that is not
    // text, or an item that is not an object drops the whole entry. A "seen" given as text or a
    // date that cannot be parsed costs only that field.
    writeFile(path, R"({"uidValidity":1,"messages":[
        {"uid":1,"from":"a@x.hu","fromName":"","seen":"true","date":"yesterday"},
        {"uid":2,"from":"","fromName":"Nobody","flagged":true},
        {"uid":"3"},
        {"uid":4,"to":["x@x.hu",5]},
        {"uid":5,"subject":7},
        {"uid":6,"from":"b@x.hu","fromName":"Béla","answered":true,"references":"<p@x> <q@x>"},
        "not an object"
    ]})");
    const QList<MailMessage> got = MailCache::olvas(QStringLiteral("a@x.hu"), QStringLiteral("INBOX"));
    ASSERT_EQ(got.size(), 3);
    EXPECT_EQ(got[0].header(QStringLiteral("from")), QStringLiteral("a@x.hu"));
    EXPECT_FALSE(got[0].hasFlag(QStringLiteral("\\Seen")));
    EXPECT_FALSE(got[0].decodedDate());
    // A name without an address makes no sender, so there is no "from" header either.
    EXPECT_TRUE(got[1].envelope.from.isEmpty());
    EXPECT_FALSE(got[1].hasHeader(QStringLiteral("from")));
    EXPECT_TRUE(got[1].hasFlag(QStringLiteral("\\Flagged")));
    EXPECT_EQ(got[2].header(QStringLiteral("from")), QStringLiteral("Béla <b@x.hu>"));
    EXPECT_TRUE(got[2].hasFlag(QStringLiteral("\\Answered")));
    EXPECT_EQ(got[2].header(QStringLiteral("references")), QStringLiteral("<p@x> <q@x>"));

    // JSON with the wrong outer type, broken JSON and a missing file all read as an empty list.
    writeFile(path, "[]");
    EXPECT_TRUE(MailCache::olvas(QStringLiteral("a@x.hu"), QStringLiteral("INBOX")).isEmpty());
    writeFile(path, "{ broken");
    EXPECT_TRUE(MailCache::olvas(QStringLiteral("a@x.hu"), QStringLiteral("INBOX")).isEmpty());
    EXPECT_TRUE(MailCache::olvas(QStringLiteral("nobody@x.hu"), QStringLiteral("INBOX")).isEmpty());
}

}  // namespace
