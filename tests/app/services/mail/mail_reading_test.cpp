/*
 * Exercises the reading side of MailService against a shared test mail server: paging the inbox,
 * previews, full contents, attachments, category headers, bulk loading and search. A test creates
 * a fresh user, seeds that user's messages, connects, and then passes the listing from fetchInbox
 * on to the other calls, which rely on the UID and mailbox held in it. The Mailbox helper does
 * this setup; two tests do it by hand because they place a relay between client and server to
 * count or cut traffic. Several tests also read the flags back, because reading a message here
 * must not mark it as seen.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QUrl>
#include <algorithm>
#include <QUuid>

#include "services/mail/mail_service.h"
#include "server_flags.h"
#include "support/build_paths.h"
#include "support/env_guard.h"
#include "support/mail_server.h"
#include "support/task_runner.h"
#include "support/tcp_relay.h"

using testing_support::MailServer;
using testing_support::runTask;

namespace {

// The server is shared between tests, so a random user name gives each mailbox its own message
// counts and UIDs, starting from empty.
QString newUser() {
    return QStringLiteral("r%1@example.org").arg(QUuid::createUuid().toString(QUuid::Id128).left(10));
}

// Ports are not set here. The port map in the environment leads the account's standard ports to
// those of the test server.
EmailAccount accountOf(const QString &user) {
    EmailAccount a;
    a.email = a.userName = user;
    a.password = QStringLiteral("pw");
    a.imapHost = a.smtpHost = QStringLiteral("127.0.0.1");
    return a;
}

// A plain message; `date` empty leaves the Date header out.
QByteArray plain(int n, const QString &date, const QByteArray &body, const QByteArray &extra = {}) {
    QByteArray m = "From: Sender " + QByteArray::number(n) + " <s" + QByteArray::number(n) + "@example.org>\r\n"
                   "To: x@example.org\r\nSubject: Message " + QByteArray::number(n) + "\r\n";
    if (!date.isEmpty()) m += "Date: " + date.toUtf8() + "\r\n";
    // `extra` is placed directly before the next header, so it must consist of whole header lines
    // that each end in CR LF.
    m += "Message-ID: <m" + QByteArray::number(n) + "@example.org>\r\n" + extra +
         "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + body;
    return m;
}

// Counts minutes from 1 June 2026, 08:00 UTC, so dateOf(61) is 09:01 and a larger number is a
// later message.
QString dateOf(int minute) {
    return QDateTime(QDate(2026, 6, 1), QTime(8, 0), Qt::UTC).addSecs(60LL * minute).toString(Qt::RFC2822Date);
}

// A body that makes the whole message exactly `total` bytes long.
QByteArray sized(int n, qint64 total) {
    // The headers are built first with an empty body, because their length depends on the digits
    // of `n` and on the date.
    QByteArray head = plain(n, dateOf(n), {});
    QByteArray body;
    while (head.size() + body.size() + 80 <= total) body += QByteArray(76, 'x') + "\r\n";
    // The loop adds 78 bytes at a time while at least 80 are missing, which leaves 2 to 79 bytes
    // for this last line. `total` must not be smaller than the headers.
    body += QByteArray(total - head.size() - body.size(), 'y');
    return head + body;
}

// The member order matters: the port map is in place before the constructor body connects, and on
// destruction the service goes before the map is taken back.
struct Mailbox {
    QString user = newUser();
    EnvGuard map{"KESTROVA_MAIL_PORT_MAP", MailServer::shared().portMap()};
    MailService service;
    explicit Mailbox(const QList<QByteArray> &messages) {
        MailServer::shared().addUser(user, QStringLiteral("pw"));
        if (!messages.isEmpty()) MailServer::shared().seed(user, messages);
        runTask(service.connect(accountOf(user)));
    }
    // The flags the server holds now, by UID.
    QHash<quint32, QStringList> flags() { return serverFlags(service.client()); }
};

TEST(MailReadingTest, PageRanges) {
    using R = MailService::PageRange;
    // A page counts back from the newest message: with 120 messages, page 2 ends at 120 - 50 = 70
    // and starts at 21. Page 3 is cut off at 1, and page 4 would end below 1, so it has no range.
    const struct {
        qint64 exists;
        int page;
        std::optional<R> range;
    } cases[] = {{120, 1, R{71, 120}}, {120, 2, R{21, 70}}, {120, 3, R{1, 20}}, {120, 4, std::nullopt}, {0, 1, std::nullopt}};
    for (const auto &c : cases) EXPECT_EQ(MailService::pageRange(c.exists, 50, c.page), c.range) << c.exists << "/" << c.page;
}

TEST(MailReadingTest, PageOneIsTheNewestFiftyNewestFirstUndatedLast) {
    QList<QByteArray> messages;
    // 61 is prime, so the 60 dates are all different and do not follow the order of arrival:
    // message 1 gets minute 37, message 2 minute 13. Message 55 has no date and lies on page one,
    // which holds numbers 11 to 60.
    for (int n = 1; n <= 60; ++n) messages << plain(n, n == 55 ? QString() : dateOf((n * 37) % 61), "Body\r\n");
    Mailbox box(messages);
    const QList<MailMessage> page = runTask(box.service.fetchInbox(50));
    ASSERT_EQ(page.size(), 50);
    QSet<qint64> seqs;
    for (const MailMessage &m : page) seqs.insert(*m.sequence);
    // The page is chosen by arrival number and sorted by date afterwards. Lowest number 11 with 50
    // distinct numbers means exactly 11 to 60.
    EXPECT_EQ(*std::min_element(seqs.begin(), seqs.end()), 11);
    EXPECT_EQ(seqs.size(), 50);
    EXPECT_FALSE(page.last().decodedDate()) << "the undated message goes last";
    // The loop stops one short of the end, because the last entry is the undated one and its date
    // cannot be dereferenced.
    for (qsizetype i = 1; i + 1 < page.size(); ++i) EXPECT_GE(*page[i - 1].decodedDate(), *page[i].decodedDate());
    ASSERT_TRUE(page[0].uid && page[0].size && page[0].flags);
    EXPECT_TRUE(page[0].header(QStringLiteral("message-id")).startsWith(QLatin1Char('<')));
    EXPECT_EQ(runTask(box.service.fetchInbox(50, 2)).size(), 10);
    EXPECT_TRUE(runTask(box.service.fetchInbox(50, 3)).isEmpty());

    // A service that never connected must throw; an empty list would look like an empty inbox.
    MailService never;
    EXPECT_THROW(runTask(never.fetchInbox(50)), mail::MailError);
}

TEST(MailReadingTest, PreviewsAndContentsLeaveMessagesUnread) {
    QFile html(testing_support::fixturesDir() + QStringLiteral("/mail/utf8_base64_html.eml"));
    ASSERT_TRUE(html.open(QIODevice::ReadOnly));
    const QByteArray quoted = "Thanks, see below.\r\n> the old text\r\n>> older\r\nBye   now\r\n";
    // The bodies sit in pairs around two limits: 200 and 201 characters for the length of a
    // preview, 262,144 and 262,145 bytes for the size of a message that gets one.
    Mailbox box({plain(1, dateOf(1), QByteArray(200, 'a')), plain(2, dateOf(2), QByteArray(201, 'b')),
                 sized(3, 262'144), sized(4, 262'145), html.readAll(), plain(6, dateOf(6), quoted)});
    const QList<MailMessage> list = runTask(box.service.fetchInbox(50));
    ASSERT_EQ(list.size(), 6);
    auto bySubject = [&](const QString &s) {
        for (const MailMessage &m : list)
            if (m.decodedSubject() == s) return m;
        // ASSERT macros need a function returning void, so a missing subject is recorded as a
        // failure and an empty message is returned.
        ADD_FAILURE() << s.toStdString();
        return MailMessage{};
    };
    ASSERT_EQ(bySubject(QStringLiteral("Message 3")).size, 262'144);
    ASSERT_EQ(bySubject(QStringLiteral("Message 4")).size, 262'145);

    const QHash<QString, QString> previews = runTask(box.service.fetchPreviews(list));
    EXPECT_EQ(previews.value(bySubject(QStringLiteral("Message 1")).key()), QString(200, QLatin1Char('a')));
    // One character over the limit: the text is cut to 200 and an ellipsis is added, while the
    // 200-character body above comes back untouched.
    EXPECT_EQ(previews.value(bySubject(QStringLiteral("Message 2")).key()), QString(200, QLatin1Char('b')) + QChar(0x2026));
    EXPECT_TRUE(previews.contains(bySubject(QStringLiteral("Message 3")).key()));
    // A message over the size limit has no entry in the result at all, which differs from an entry
    // with empty text.
    EXPECT_FALSE(previews.contains(bySubject(QStringLiteral("Message 4")).key()));
    EXPECT_EQ(previews.value(bySubject(QStringLiteral("HTML only")).key()), QStringLiteral("Kedves Anna , a forgatás helyszíne: Pécs."));
    // Both quoted lines are left out, and line breaks and runs of blanks shrink to one blank.
    EXPECT_EQ(previews.value(bySubject(QStringLiteral("Message 6")).key()), QStringLiteral("Thanks, see below. Bye now"));

    const MailMessage full = runTask(box.service.loadContents(bySubject(QStringLiteral("HTML only"))));
    ASSERT_TRUE(full.content && full.content->textHtml);
    EXPECT_TRUE(full.content->textHtml->contains(QStringLiteral("Pécs")));
    runTask(box.service.enrichCategoryHeaders(list));
    // An IMAP body fetch without PEEK sets \Seen. The flags are read after previews, contents and
    // headers have been fetched, so a slip in one of the three shows here.
    for (const QStringList &flags : box.flags()) EXPECT_FALSE(flags.contains(QStringLiteral("\\Seen"))) << flags.join(' ').toStdString();
}

// A message is fetched by its UID: a sequence number that has moved since the listing (here:
// one that names another message) does not bring another message's content.
TEST(MailReadingTest, ContentsComeByUidNotByAStaleSequenceNumber) {
    Mailbox box({plain(1, dateOf(1), "first body\r\n"), plain(2, dateOf(2), "second body\r\n")});
    QList<MailMessage> list = runTask(box.service.fetchInbox(50));
    ASSERT_EQ(list.size(), 2);
    MailMessage first = list[0].decodedSubject() == QStringLiteral("Message 1") ? list[0] : list[1];
    const MailMessage second = list[0].decodedSubject() == QStringLiteral("Message 1") ? list[1] : list[0];
    // The copy now has the UID of one message and the sequence number of the other. A fetch by
    // sequence number would bring "second body".
    first.sequence = *second.sequence;
    const MailMessage full = runTask(box.service.loadContents(first));
    ASSERT_TRUE(full.content && full.content->textPlain);
    EXPECT_EQ(full.content->textPlain->trimmed(), QStringLiteral("first body"));
    const QHash<QString, QString> previews = runTask(box.service.fetchPreviews({first}));
    EXPECT_EQ(previews.value(first.key()), QStringLiteral("first body"));
}

// Several messages in one request: the answers in the order asked, one the server does not
// have comes back as it was given, and a message of another folder is fetched from its own.
TEST(MailReadingTest, ContentsOfSeveralMessagesTogether) {
    Mailbox box({plain(1, dateOf(1), "first body\r\n"), plain(2, dateOf(2), "second body\r\n")});
    QList<MailMessage> list = runTask(box.service.fetchInbox(50));
    ASSERT_EQ(list.size(), 2);
    MailMessage gone = list[0];
    // The mailbox holds two messages, so this UID names none of them.
    gone.uid = 999;
    MailMessage elsewhere = list[1];
    // Only the copy's folder name changes; the message itself stays in the inbox. Its UID is
    // therefore looked up in a folder that has no messages.
    elsewhere.mailbox = "Archive";
    runTask(box.service.createMailbox(QStringLiteral("Archive")));
    const QList<MailMessage> got = runTask(box.service.loadContentsOf({list[1], gone, list[0], elsewhere}));
    ASSERT_EQ(got.size(), 4);
    auto body = [](const MailMessage &m) { return m.content && m.content->textPlain ? m.content->textPlain->trimmed() : QString(); };
    EXPECT_EQ(body(got[0]), body(runTask(box.service.loadContents(list[1]))));
    // The helper returns an empty string for a message without content, so two failed loads would
    // compare equal above. This line rules that out.
    EXPECT_FALSE(body(got[0]).isEmpty());
    EXPECT_FALSE(got[1].content.has_value());
    EXPECT_EQ(*got[1].uid, 999u);
    EXPECT_NE(body(got[2]), body(got[0]));
    EXPECT_FALSE(body(got[2]).isEmpty());
    // The Archive is empty: nothing of the inbox's comes back for its UID.
    EXPECT_FALSE(got[3].content.has_value());
}

TEST(MailReadingTest, AttachmentsOfTheFirstSixtyAndCategoryHeadersWhereMissing) {
    QFile nested(testing_support::fixturesDir() + QStringLiteral("/mail/nested_attachment.eml"));
    ASSERT_TRUE(nested.open(QIODevice::ReadOnly));
    const QByteArray attached = nested.readAll();
    QList<QByteArray> messages;
    for (int n = 1; n <= 80; ++n) {
        // The odd numbers, 40 of the 80, carry both list headers; the even ones carry neither.
        const QByteArray list = n % 2 ? "List-Id: <news.example.org>\r\nPrecedence: bulk\r\n" : QByteArray();
        messages << plain(n, dateOf(n), "Body\r\n", list);
    }
    messages << attached;
    Mailbox box(messages);
    QList<MailMessage> list = runTask(box.service.fetchInbox(100));
    ASSERT_EQ(list.size(), 81);
    // The newest is the attached one (7 March 2026 is before June: put it first by hand).
    std::stable_partition(list.begin(), list.end(), [](const MailMessage &m) { return m.hasAttachments() || m.decodedSubject() == QStringLiteral("Szerződés"); });
    const auto enriched = runTask(box.service.enrichAttachments(list));
    // A value means that something was added to the list. With nothing left to ask for, the call
    // returns no value, as checked further down with the first 60.
    ASSERT_TRUE(enriched);
    for (qsizetype i = 0; i < enriched->size(); ++i)
        EXPECT_EQ((*enriched)[i].bodyStructure.has_value(), i < 60) << i;
    ASSERT_TRUE((*enriched)[0].hasAttachments());
    EXPECT_EQ((*enriched)[0].bodyStructure->attachments()[0].fileName, QStringLiteral("szerződés v2.pdf"));
    EXPECT_FALSE((*enriched)[1].hasAttachments());
    // A second call has nothing more to ask for the first 60.
    QList<MailMessage> first60 = enriched->mid(0, 60);
    EXPECT_FALSE(runTask(box.service.enrichAttachments(first60)));

    // One message already has its own "list-id": it keeps it.
    QList<MailMessage> withOwn = list;
    for (MailMessage &m : withOwn)
        if (m.decodedSubject() == QStringLiteral("Message 1")) m.addHeader(QStringLiteral("list-id"), QStringLiteral("<own.example.org>"));
    // `withOwn` is used here and not `enriched`, so these messages carry no body structures from
    // the step before.
    const auto headers = runTask(box.service.enrichCategoryHeaders(withOwn));
    ASSERT_TRUE(headers);
    int withList = 0;
    for (const MailMessage &m : *headers) {
        const QString subject = m.decodedSubject().value_or(QString());
        // "Message " is 8 characters long, so the rest is the number. The subject "Szerződés"
        // leaves no number, gives 0 and is handled as an even message without list headers.
        const int n = subject.mid(8).toInt();
        if (subject == QLatin1String("Message 1")) {
            EXPECT_EQ(m.header(QStringLiteral("list-id")), QStringLiteral("<own.example.org>"));
            EXPECT_EQ(m.headers.count({QStringLiteral("list-id"), QStringLiteral("<own.example.org>")}), 1);
            // Headers are filled in one by one: the message that already had its own list-id still
            // receives the precedence it lacked.
            EXPECT_EQ(m.header(QStringLiteral("precedence")), QStringLiteral("bulk"));
        } else if (n % 2) {
            EXPECT_EQ(m.header(QStringLiteral("list-id")), QStringLiteral("<news.example.org>")) << subject.toStdString();
            ++withList;
        } else {
            EXPECT_FALSE(m.hasHeader(QStringLiteral("list-id"))) << subject.toStdString();
        }
    }
    // 40 odd messages less Message 1, which is checked in its own branch. The count also shows
    // that the loop really met them.
    EXPECT_EQ(withList, 39);
    for (const QStringList &flags : box.flags()) EXPECT_FALSE(flags.contains(QStringLiteral("\\Seen")));
}

TEST(MailReadingTest, AllContentsOfTheNewestFiveHundredAndTheFailedCounted) {
    QList<QByteArray> messages;
    // 20 more than the 500 that one call loads.
    for (int n = 1; n <= 520; ++n) messages << plain(n, dateOf(n), "Body " + QByteArray::number(n) + "\r\n");
    const QString user = newUser();
    MailServer::shared().addUser(user, QStringLiteral("pw"));
    MailServer::shared().seed(user, messages);
    testing_support::TcpRelay relay(static_cast<quint16>(MailServer::shared().imapsPort()));
    EnvGuard map("KESTROVA_MAIL_PORT_MAP", QStringLiteral("993=%1").arg(QUrl(relay.url()).port()));
    // The relay counts the reply bytes (enciphered: only their amount tells anything).
    qint64 received = 0, cutAt = -1;
    // The relay calls this for each piece of a reply: -1 lets the piece through, 0 holds it back
    // and ends the exchange. While cutAt is negative, nothing is cut and the bytes are merely
    // counted.
    relay.cutReply = [&](qint64 sent, const QByteArray &next) -> qsizetype {
        received = sent + next.size();
        return cutAt >= 0 && sent >= cutAt ? 0 : -1;
    };
    MailService service;
    runTask(service.connect(accountOf(user)));
    mail::MailMailbox inbox;
    inbox.path = "INBOX";
    // Taken after the login, so that the difference measures the loading alone.
    const qint64 before = received;
    const MailService::AllContents all = runTask(service.fetchAllContents(inbox));
    EXPECT_EQ(all.messages.size(), 500);
    EXPECT_EQ(all.failed, 0);
    ASSERT_FALSE(all.messages.isEmpty());
    EXPECT_TRUE(all.messages[0].content && all.messages[0].content->textPlain);

    // The connection drops at four fifths of the same exchange, past the listing (about a third
    // of it) and inside the bodies: what came is kept, the rest is counted.
    cutAt = received + (received - before) * 4 / 5;
    const MailService::AllContents cut = runTask(service.fetchAllContents(inbox));
    EXPECT_GT(cut.failed, 0);
    EXPECT_GT(cut.messages.size(), 0);
    // No message may drop out of the account: whatever did not arrive has to appear in `failed`.
    EXPECT_EQ(cut.messages.size() + cut.failed, 500);
}

TEST(MailReadingTest, SearchOnTheServer) {
    QList<QByteArray> messages;
    for (int n = 1; n <= 5; ++n) messages << plain(n, dateOf(n), "Body\r\n");
    QFile latin2(testing_support::fixturesDir() + QStringLiteral("/mail/latin2_qp.eml"));
    ASSERT_TRUE(latin2.open(QIODevice::ReadOnly));
    messages << latin2.readAll();
    const QString user = newUser();
    MailServer::shared().addUser(user, QStringLiteral("pw"));
    MailServer::shared().seed(user, messages);
    testing_support::TcpRelay relay(static_cast<quint16>(MailServer::shared().imapsPort()));
    EnvGuard map("KESTROVA_MAIL_PORT_MAP", QStringLiteral("993=%1").arg(QUrl(relay.url()).port()));
    MailService service;
    runTask(service.connect(accountOf(user)));
    int pieces = 0;
    // Set after connecting, so the requests of the login are not counted.
    relay.onRequest = [&](const QByteArray &) { ++pieces; };
    EXPECT_TRUE(runTask(service.keres(QStringLiteral("   "), 100)).isEmpty());
    EXPECT_EQ(pieces, 0) << "a blank query reached the server";

    const QList<MailMessage> found = runTask(service.keres(QStringLiteral("Helyszínbejárás"), 100));
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].decodedSubject(), QStringLiteral("Helyszínbejárás csütörtök"));
    // Five subjects match, and the second argument limits the result to three.
    EXPECT_EQ(runTask(service.keres(QStringLiteral("Message"), 3)).size(), 3);
    // The address occurs in the From header of one message and in none of the subjects, so the
    // search covers senders too.
    EXPECT_EQ(runTask(service.keres(QStringLiteral("s2@example.org"), 100)).size(), 1);

    // A quote and a line break stay inside the search text: nothing found, the connection whole.
    EXPECT_TRUE(runTask(service.keres(QStringLiteral("x\" OR ALL \"\r\nK99 LOGOUT\r\n"), 100)).isEmpty());
    EXPECT_TRUE(runTask(service.keres(QStringLiteral("Message (1"), 100)).isEmpty());
    ASSERT_TRUE(service.client() && service.client()->isConnected());
    // A further search with a correct answer shows that the connection still pairs replies with
    // the right commands.
    EXPECT_EQ(runTask(service.keres(QStringLiteral("Message 4"), 100)).size(), 1);

    // The caller's mailbox, as the listing gave it, is searched and comes back whole: its name's
    // bytes are shared with the caller's copy still (a search that released a reference it did
    // not hold would leave them to be freed under the caller).
    const QList<mail::MailMailbox> listed = runTask(service.mailboxes());
    const auto inbox = std::find_if(listed.begin(), listed.end(), [](const mail::MailMailbox &b) { return b.path == "INBOX"; });
    ASSERT_NE(inbox, listed.end());
    const mail::MailMailbox box = *inbox;
    // The list entry and `box` share the bytes of the name, which makes two holders. One release
    // too many per search would leave a single holder after the first round, and the checks below
    // would see a detached array.
    for (int round = 0; round < 3; ++round)
        EXPECT_EQ(runTask(service.keres(QStringLiteral("Message 4"), 100, box)).size(), 1);
    EXPECT_FALSE(box.path.isDetached()) << "the search let go of the mailbox name the caller holds";
    EXPECT_FALSE(inbox->path.isDetached());
}

}  // namespace
