#include <gtest/gtest.h>

#include <algorithm>

#include <QUrl>
#include <QUuid>

#include "services/mail/mail_service.h"
#include "server_flags.h"
#include "support/env_guard.h"
#include "support/mail_server.h"
#include "support/task_runner.h"
#include "support/tcp_relay.h"

using testing_support::MailServer;
using testing_support::runTask;

namespace {

EmailAccount accountOf(const QString &user) {
    EmailAccount a;
    a.email = a.userName = user;
    a.password = QStringLiteral("pw");
    a.imapHost = a.smtpHost = QStringLiteral("127.0.0.1");
    return a;
}

QByteArray message(int n) {
    return "From: Sender <s" + QByteArray::number(n) + "@example.org>\r\nTo: x@example.org\r\nSubject: Message " +
           QByteArray::number(n) + "\r\nDate: Mon, 1 Jun 2026 08:0" + QByteArray::number(n % 10) +
           ":00 +0000\r\nMessage-ID: <f" + QByteArray::number(n) + "@example.org>\r\n\r\nBody " + QByteArray::number(n) + "\r\n";
}

// A user with `count` messages in the inbox (one that keeps no keywords without
// `keywords`), reached through a relay, with a service connected and the inbox selected (its
// messages listed by `inbox()`).
struct Fixture {
    QString user = QStringLiteral("f%1@example.org").arg(QUuid::createUuid().toString(QUuid::Id128).left(10));
    std::unique_ptr<testing_support::TcpRelay> relay;
    std::unique_ptr<EnvGuard> map;
    MailService service;
    explicit Fixture(int count, bool keywords = true) {
        MailServer::shared().addUser(user, QStringLiteral("pw"));
        if (!keywords) MailServer::shared().refuseKeywords(user);
        QList<QByteArray> messages;
        for (int n = 1; n <= count; ++n) messages << message(n);
        if (count > 0) MailServer::shared().seed(user, messages);
        relay = std::make_unique<testing_support::TcpRelay>(static_cast<quint16>(MailServer::shared().imapsPort()));
        map = std::make_unique<EnvGuard>("KESTROVA_MAIL_PORT_MAP", QStringLiteral("993=%1").arg(QUrl(relay->url()).port()));
        runTask(service.connect(accountOf(user)));
    }
    // The inbox, oldest first (by UID), selected.
    QList<MailMessage> inbox() {
        QList<MailMessage> list = runTask(service.fetchInbox(100));
        std::sort(list.begin(), list.end(), [](const MailMessage &a, const MailMessage &b) { return *a.uid < *b.uid; });
        return list;
    }
    mail::MailMailbox box(const QString &name) {
        for (const mail::MailMailbox &b : runTask(service.mailboxes()))
            if (b.name == name) return b;
        ADD_FAILURE() << "no mailbox " << name.toStdString();
        return {};
    }
    // The server's flags of the selected mailbox, by UID, read on the service's connection.
    QHash<quint32, QStringList> flags() { return serverFlags(service.client()); }
    // The subjects in mailbox `name` (selects it).
    QStringList subjectsIn(const QString &name) {
        QStringList out;
        for (const MailMessage &m : runTask(service.fetchMailbox(box(name), 100))) out << m.decodedSubject().value_or(QString());
        std::sort(out.begin(), out.end());
        return out;
    }
    // A second connection of the same user, as another program.
    std::unique_ptr<MailService> other() {
        auto s = std::make_unique<MailService>();
        runTask(s->connect(accountOf(user)));
        return s;
    }
};

QStringList sorted(QStringList l) {
    std::sort(l.begin(), l.end());
    return l;
}

TEST(MailFlagsTest, FlagColoursAsBitsReadBackFromTheServer) {
    Fixture f(1);
    MailMessage m = f.inbox()[0];
    const QString flagged = QStringLiteral("\\Flagged"), b0 = QStringLiteral("$MailFlagBit0"),
                  b1 = QStringLiteral("$MailFlagBit1"), b2 = QStringLiteral("$MailFlagBit2");
    // Bit 1 set first, so that colour 5 must remove it.
    ASSERT_TRUE(runTask(f.service.setFlagColor(m, 2)));
    const struct {
        std::optional<int> color;
        QStringList present, absent;
    } cases[] = {
        {5, {flagged, b0, b2}, {b1}},
        {0, {flagged}, {b0, b1, b2}},
        {std::nullopt, {}, {flagged, b0, b1, b2}},
        {7, {flagged, b0, b1, b2}, {}},
    };
    for (const auto &c : cases) {
        const auto mirrored = runTask(f.service.setFlagColor(m, c.color));
        ASSERT_TRUE(mirrored) << c.color.value_or(-1);
        const QStringList server = f.flags().value(*m.uid);
        for (const QString &p : c.present) EXPECT_TRUE(server.contains(p)) << p.toStdString() << " " << c.color.value_or(-1);
        for (const QString &a : c.absent) EXPECT_FALSE(server.contains(a)) << a.toStdString() << " " << c.color.value_or(-1);
        EXPECT_EQ(MailService::flagColorOf(*mirrored), c.color);
        QStringList kept = server, local = mirrored->flags.value_or(QStringList());
        kept.removeAll(QStringLiteral("\\Recent"));
        local.removeAll(QStringLiteral("\\Recent"));
        EXPECT_EQ(sorted(local), sorted(kept));
        m = *mirrored;
    }
    MailMessage local;
    local.flags = QStringList{b1};
    EXPECT_EQ(MailService::flagColorOf(local), std::nullopt);
    local.flags = QStringList{flagged};
    EXPECT_EQ(MailService::flagColorOf(local), 0);
    EXPECT_FALSE(runTask(f.service.setFlagColor(m, 8)));
}

TEST(MailFlagsTest, OneFlagAtATimeKeepsWhatAnotherProgramSet) {
    Fixture f(2);
    const QList<MailMessage> list = f.inbox();
    MailMessage m = list[0];
    const auto on = runTask(f.service.setKeyword(m, true));
    ASSERT_TRUE(on);
    EXPECT_TRUE(on->hasFlag(QStringLiteral("$Important")));
    EXPECT_TRUE(f.flags().value(*m.uid).contains(QStringLiteral("$Important")));
    const auto off = runTask(f.service.setKeyword(*on, false));
    ASSERT_TRUE(off);
    EXPECT_FALSE(off->hasFlag(QStringLiteral("$Important")));
    EXPECT_FALSE(f.flags().value(*m.uid).contains(QStringLiteral("$Important")));

    // Another program flags the message meanwhile; our copy does not know it.
    {
        auto other = f.other();
        runTask(other->client()->select("INBOX"));
        const QStringList flagged{QStringLiteral("\\Flagged")};
        runTask(other->client()->store(QByteArray::number(*m.uid), "+FLAGS", flagged, true));
    }
    const MailMessage seen = runTask(f.service.markSeen(m));
    EXPECT_TRUE(seen.hasFlag(QStringLiteral("\\Seen")));
    EXPECT_TRUE(seen.hasFlag(QStringLiteral("\\Flagged"))) << "the server's answer fills the local list";
    EXPECT_TRUE(f.flags().value(*m.uid).contains(QStringLiteral("\\Flagged"))) << "the other program's flag was wiped";
    const MailMessage unseen = runTask(f.service.markSeen(seen, false));
    EXPECT_FALSE(unseen.hasFlag(QStringLiteral("\\Seen")));
    EXPECT_FALSE(f.flags().value(*m.uid).contains(QStringLiteral("\\Seen")));
    // A message whose flags were never fetched still works.
    MailMessage bare;
    bare.uid = list[1].uid;
    EXPECT_TRUE(runTask(f.service.setFlagged(bare, true)).hasFlag(QStringLiteral("\\Flagged")));

    // A STORE that does not go through leaves the local list as it was.
    f.relay->cut = true;
    const MailMessage failed = runTask(f.service.markSeen(unseen));
    EXPECT_EQ(failed.flags, unseen.flags);
    EXPECT_FALSE(runTask(f.service.setKeyword(unseen, true)));
    EXPECT_FALSE(runTask(f.service.setFlagColor(unseen, 3)));
}

// A server that answers OK to a keyword it drops: the mailbox's PERMANENTFLAGS, without "\*",
// refuse $Important and the colour bits before any STORE; \Seen, which it keeps, still goes.
TEST(MailFlagsTest, KeywordsAreRefusedWhereTheMailboxDoesNotKeepThem) {
    Fixture f(1, false);
    const MailMessage m = f.inbox()[0];
    EXPECT_FALSE(runTask(f.service.setKeyword(m, true)));
    EXPECT_FALSE(runTask(f.service.setFlagColor(m, 3)));
    EXPECT_FALSE(f.flags().value(*m.uid).contains(QStringLiteral("$Important")));
    EXPECT_TRUE(runTask(f.service.markSeen(m)).hasFlag(QStringLiteral("\\Seen")));
    EXPECT_TRUE(f.flags().value(*m.uid).contains(QStringLiteral("\\Seen")));
}

TEST(MailFlagsTest, ByUidAfterAnotherProgramExpungedEarlierMessages) {
    Fixture f(4);
    const QList<MailMessage> list = f.inbox();  // sequence numbers 1..4 as listed
    {
        auto other = f.other();
        runTask(other->client()->select("INBOX"));
        const QStringList deleted{QStringLiteral("\\Deleted")};
        runTask(other->client()->store("1:2", "+FLAGS", deleted, false));
        runTask(other->client()->expunge());
    }
    MailMessage third = list[2], fourth = list[3];
    ASSERT_EQ(*third.sequence, 3);
    EXPECT_TRUE(runTask(f.service.setFlagged(third, true)).hasFlag(QStringLiteral("\\Flagged")));
    EXPECT_TRUE(runTask(f.service.copyTo(third, f.box(QStringLiteral("Archive")))));
    runTask(f.service.client()->select("INBOX"));
    EXPECT_TRUE(runTask(f.service.moveTo(fourth, f.box(QStringLiteral("Sent")))));
    EXPECT_EQ(f.subjectsIn(QStringLiteral("INBOX")), QStringList{QStringLiteral("Message 3")});
    EXPECT_TRUE(f.flags().value(*third.uid).contains(QStringLiteral("\\Flagged")));
    EXPECT_EQ(f.subjectsIn(QStringLiteral("Archive")), QStringList{QStringLiteral("Message 3")});
    EXPECT_EQ(f.subjectsIn(QStringLiteral("Sent")), QStringList{QStringLiteral("Message 4")});
    // Neither a UID nor a sequence number: nothing to address.
    EXPECT_FALSE(runTask(f.service.moveTo(MailMessage{}, f.box(QStringLiteral("Sent")))));
}

TEST(MailFlagsTest, JunkAndArchiveByFlagOrNameInListOrder) {
    // The list's order decides: a plain "Spam" before the \Junk mailbox wins; a plain
    // "Archívum" qualifies by its name; with neither there is none. (The stand-in's special
    // mailboxes are created again as soon as they are deleted, so the empty case is the list's.)
    auto box = [](const QString &name, const QString &flag = {}) {
        mail::MailMailbox b;
        b.name = name;
        b.path = mail::encodeMailboxName(name);
        if (!flag.isEmpty()) b.flags << flag;
        return b;
    };
    const mail::MailMailbox spam = box(QStringLiteral("Spam")), junk = box(QStringLiteral("Levelek"), QStringLiteral("\\Junk")),
                            archivum = box(QStringLiteral("Archívum")), work = box(QStringLiteral("Munka"));
    EXPECT_EQ(MailService::findSpecial({work, spam, junk}, MailPurpose::Junk)->name, QStringLiteral("Spam"));
    EXPECT_EQ(MailService::findSpecial({junk, spam}, MailPurpose::Junk)->name, QStringLiteral("Levelek"));
    EXPECT_FALSE(MailService::findSpecial({work, archivum}, MailPurpose::Junk));
    EXPECT_EQ(MailService::findSpecial({work, archivum}, MailPurpose::Archive)->name, QStringLiteral("Archívum"));
    EXPECT_FALSE(MailService::findSpecial({work, spam}, MailPurpose::Archive));

    Fixture f(3);
    const QList<MailMessage> list = f.inbox();
    EXPECT_TRUE(runTask(f.service.moveToJunk(list[0])));
    EXPECT_EQ(f.subjectsIn(QStringLiteral("Junk")), QStringList{QStringLiteral("Message 1")});
    runTask(f.service.client()->select("INBOX"));
    EXPECT_TRUE(runTask(f.service.archive(list[1])));
    EXPECT_EQ(f.subjectsIn(QStringLiteral("Archive")), QStringList{QStringLiteral("Message 2")});
    EXPECT_EQ(f.subjectsIn(QStringLiteral("INBOX")), QStringList{QStringLiteral("Message 3")});
    // The list fails (the line is cut): false, and nothing moves.
    f.relay->cut = true;
    EXPECT_FALSE(runTask(f.service.moveToJunk(list[2])));
    EXPECT_FALSE(runTask(f.service.archive(list[2])));
}

TEST(MailFlagsTest, MoveWithoutMoveTakesOnlyThatMessageFromTheSource) {
    Fixture f(3);
    const QList<MailMessage> list = f.inbox();
    // Another program has marked message 3 \Deleted and not expunged it.
    runTask(f.service.setFlagged(list[2], true));
    const QStringList deleted{QStringLiteral("\\Deleted")};
    runTask(f.service.client()->store(QByteArray::number(*list[2].uid), "+FLAGS", deleted, true));
    f.service.client()->forgetCapability(QStringLiteral("MOVE"));
    ASSERT_FALSE(f.service.client()->hasCapability(QStringLiteral("MOVE")));
    EXPECT_TRUE(runTask(f.service.moveTo(list[0], f.box(QStringLiteral("Archive")))));
    EXPECT_EQ(f.subjectsIn(QStringLiteral("Archive")), QStringList{QStringLiteral("Message 1")});
    EXPECT_EQ(f.subjectsIn(QStringLiteral("INBOX")), (QStringList{QStringLiteral("Message 2"), QStringLiteral("Message 3")}));
}

TEST(MailFlagsTest, DeleteIntoTheTrashThenForGoodAndMarkAllRead) {
    Fixture f(5);
    QList<MailMessage> list = f.inbox();
    runTask(f.service.mailboxes());  // the list that names the trash
    runTask(f.service.client()->select("INBOX"));
    EXPECT_TRUE(runTask(f.service.deleteMessage(list[0])));
    EXPECT_EQ(f.subjectsIn(QStringLiteral("Trash")).size(), 1);
    EXPECT_EQ(f.subjectsIn(QStringLiteral("INBOX")).size(), 4);

    // In the trash, selected: gone for good; another message marked \Deleted there stays.
    runTask(f.service.client()->select("INBOX"));
    runTask(f.service.moveTo(list[1], f.box(QStringLiteral("Trash"))));
    QList<MailMessage> trash = runTask(f.service.fetchMailbox(f.box(QStringLiteral("Trash")), 100));
    ASSERT_EQ(trash.size(), 2);
    const QStringList deleted{QStringLiteral("\\Deleted")};
    runTask(f.service.client()->store(QByteArray::number(*trash[1].uid), "+FLAGS", deleted, true));
    EXPECT_TRUE(runTask(f.service.deleteMessage(trash[0])));
    const QHash<quint32, QStringList> left = f.flags();
    EXPECT_EQ(left.size(), 1);
    EXPECT_TRUE(left.contains(*trash[1].uid));

    // Mark all read: one STORE for the three unread, nothing when all are read.
    list = f.inbox();
    ASSERT_EQ(list.size(), 3);
    list << list;  // the same messages twice still make one request
    int pieces = 0;
    f.relay->onRequest = [&](const QByteArray &) { ++pieces; };
    const auto all = runTask(f.service.markAllSeen(list));
    ASSERT_TRUE(all);
    EXPECT_EQ(pieces, 1);
    for (const MailMessage &m : *all) EXPECT_TRUE(m.hasFlag(QStringLiteral("\\Seen")));
    for (const QStringList &flags : f.flags()) EXPECT_TRUE(flags.contains(QStringLiteral("\\Seen")));
    pieces = 0;
    EXPECT_FALSE(runTask(f.service.markAllSeen(*all)));
    EXPECT_EQ(pieces, 0);
    f.relay->onRequest = nullptr;
}

TEST(MailFlagsTest, MailboxesCreatedRenamedEmptiedExpungedAndDeleted) {
    Fixture f(3);
    const auto made = runTask(f.service.createMailbox(QStringLiteral("Helyszínek 2026")));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->name, QStringLiteral("Helyszínek 2026"));
    const QList<MailMessage> list = f.inbox();
    for (const MailMessage &m : list) ASSERT_TRUE(runTask(f.service.copyTo(m, *made)));
    EXPECT_TRUE(runTask(f.service.renameMailbox(*made, QStringLiteral("Helyszínek 2026 (régi)"))));
    const mail::MailMailbox renamed = f.box(QStringLiteral("Helyszínek 2026 (régi)"));
    EXPECT_EQ(f.subjectsIn(renamed.name).size(), 3);
    // Expunge takes only what is marked \Deleted; empty takes everything.
    const QStringList deleted{QStringLiteral("\\Deleted")};
    runTask(f.service.client()->store("1", "+FLAGS", deleted, false));
    EXPECT_TRUE(runTask(f.service.expunge(renamed)));
    EXPECT_EQ(f.subjectsIn(renamed.name).size(), 2);
    EXPECT_TRUE(runTask(f.service.emptyMailbox(renamed)));
    EXPECT_TRUE(f.subjectsIn(renamed.name).isEmpty());
    // Deleted while it is the selected mailbox (emptying selected it): the session goes on.
    EXPECT_TRUE(runTask(f.service.deleteMailbox(renamed)));
    const QList<mail::MailMailbox> after = runTask(f.service.mailboxes());
    EXPECT_TRUE(std::any_of(after.begin(), after.end(), [](const mail::MailMailbox &b) { return b.name == QLatin1String("Archive"); }));
    for (const mail::MailMailbox &b : after) EXPECT_NE(b.name, renamed.name);
    EXPECT_TRUE(f.service.client()->isConnected());

    // Names that are blank or hold a control character reach no command.
    const mail::MailMailbox archive = f.box(QStringLiteral("Archive"));
    int pieces = 0;
    f.relay->onRequest = [&](const QByteArray &) { ++pieces; };
    for (const QString &bad : {QStringLiteral("   "), QStringLiteral("Új\r\nA1 LOGOUT"), QStringLiteral("a\tb"), QString()}) {
        EXPECT_FALSE(runTask(f.service.createMailbox(bad)));
        EXPECT_FALSE(runTask(f.service.renameMailbox(archive, bad)));
    }
    EXPECT_EQ(pieces, 0);
    f.relay->onRequest = nullptr;
    EXPECT_TRUE(f.service.client()->isConnected());

    // Not connected: the neutral answers.
    MailService idle;
    EXPECT_FALSE(runTask(idle.createMailbox(QStringLiteral("x"))));
    EXPECT_FALSE(runTask(idle.renameMailbox(renamed, QStringLiteral("y"))));
    EXPECT_FALSE(runTask(idle.deleteMailbox(renamed)));
    EXPECT_FALSE(runTask(idle.emptyMailbox(renamed)));
    EXPECT_FALSE(runTask(idle.expunge(renamed)));
    EXPECT_FALSE(runTask(idle.moveToJunk(list[0])));
    EXPECT_FALSE(runTask(idle.markAllSeen(list)));
    EXPECT_EQ(runTask(idle.markSeen(list[0])).flags, list[0].flags);
    EXPECT_FALSE(runTask(idle.deleteMessage(list[0])));
}

}  // namespace
