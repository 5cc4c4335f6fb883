// The inbox automation against the mail stand-in: muted threads (by their record and by an old
// bare key), blocked senders by address and domain moving mail to Trash, the first matching rule,
// blank rules, "from" rules on the address only, read and star rules, and an archive rule whose
// move fails (the stand-in gives every account an archive folder, so the line is cut). Beside it, the muted thread records and the blocked-entry
// matching on their own.
#include <gtest/gtest.h>

#include <algorithm>

#include <QSettings>
#include <QUrl>
#include <QUuid>

#include "core/app_paths.h"
#include "l10n/i18n_runtime.h"
#include "services/mail/mail_automation.h"
#include "services/mail/mail_service.h"
#include "services/mail/muted_thread_store.h"
#include "server_flags.h"
#include "support/env_guard.h"
#include "support/mail_server.h"
#include "support/task_runner.h"
#include "support/tcp_relay.h"

using testing_support::MailServer;
using testing_support::runTask;
using testing_support::spinUntil;

namespace {

// One seeded message: its tag names it (Message-ID "<tag@t>").
struct Raw {
    // The tables fill these by position, so the order tag, from, subject, inReplyTo must hold.
    // inReplyTo takes the bare tag of another message, or stays empty for one that starts a
    // thread.
    QString tag, from, subject, inReplyTo;
    // `n` is the message's place in the inbox and sets the minute of its date: the third message
    // (n = 2) is dated 08:12. It must stay below 50, as 10 + n has to be a valid minute.
    QByteArray bytes(int n) const {
        QByteArray out = "From: " + from.toUtf8() + "\r\nTo: me@example.org\r\nSubject: " + subject.toUtf8() +
                         "\r\nDate: Mon, 1 Jun 2026 08:" + QByteArray::number(10 + n) + ":00 +0000\r\nMessage-ID: <" +
                         tag.toUtf8() + "@t>\r\n";
        // The tag is wrapped just as the Message-ID above is, so a reply to "a1" carries "<a1@t>"
        // and names the seeded root exactly.
        if (!inReplyTo.isEmpty()) out += "In-Reply-To: <" + inReplyTo.toUtf8() + "@t>\r\n";
        return out + "\r\nBody\r\n";
    }
};

// Undoes the wrapping: in "<a1@t>" the at sign is at index 3, so two characters are taken from
// index 1, giving "a1".
QString tagOf(const MailMessage &m) {
    QString id = m.envelope.messageId;
    return id.mid(1, id.indexOf(QLatin1Char('@')) - 1);
}

QStringList tags(const QList<MailMessage> &list) {
    QStringList out;
    for (const MailMessage &m : list) out << tagOf(m);
    // Sorting makes the comparisons independent of the order the server lists messages in; in
    // return, the expected tags in the tables have to be written in sorted order.
    std::sort(out.begin(), out.end());
    return out;
}

// The text is read as UTF-8 because a rule may search for accented words, while the field and the
// action are plain ASCII keywords.
MailRule rule(const char *mezo, const char *szoveg, const char *akcio) {
    MailRule r;
    r.mezo = QString::fromLatin1(mezo);
    r.szoveg = QString::fromUtf8(szoveg);
    r.akcio = QString::fromLatin1(akcio);
    return r;
}

// Replaces the whole mail preference state instead of adding to it: the known keys are removed
// first, then the given values are set. An empty list therefore means that all six keys are unset.
void setPrefs(const QList<std::pair<QString, QVariant>> &values) {
    auto s = AppPaths::settings();
    // A case that starts using another preference key needs it listed here as well, or its value
    // leaks into the cases that run after it.
    for (const char *k : {"email_show_muted", "email_junk_on", "email_blocked", "email_rules", "email_muted", "email_muted_threads"})
        s->remove(QString::fromLatin1(k));
    for (const auto &[k, v] : values) s->setValue(k, v);
    AppPaths::commitSettings(*s);
}

// The size test puts a comma before each rule but the first: no rules give "[]", two give
// "[first,second]".
QString rulesJson(const QList<MailRule> &rules) {
    QByteArray text = "[";
    for (const MailRule &r : rules) text += (text.size() > 1 ? "," : "") + r.toJsonText();
    return QString::fromUtf8(text + "]");
}

// A user whose inbox holds `inbox`: the service the automation uses, through a relay that can
// cut the line, and a second connection straight to the server that reads what happened.
struct Account {
    // The server is shared by all cases, so each account takes a random address; mail or flags
    // left by one case cannot show up in another.
    QString user = QStringLiteral("a%1@example.org").arg(QUuid::createUuid().toString(QUuid::Id128).left(10));
    // Declared before the two services, so it is destroyed after them: the connection made through
    // the relay goes away while the relay still exists.
    std::unique_ptr<testing_support::TcpRelay> relay;
    MailService service, checker;
    // The user and the mail are put on the server before either connection is made, so both find
    // the full inbox from the start.
    explicit Account(const QList<Raw> &inbox) {
        MailServer::shared().addUser(user, QStringLiteral("pw"));
        QList<QByteArray> raw;
        for (qsizetype i = 0; i < inbox.size(); ++i) raw << inbox[i].bytes(int(i));
        MailServer::shared().seed(user, raw);
        EmailAccount a;
        a.email = a.userName = user;
        a.password = QStringLiteral("pw");
        a.imapHost = a.smtpHost = QStringLiteral("127.0.0.1");
        relay = std::make_unique<testing_support::TcpRelay>(quint16(MailServer::shared().imapsPort()));
        {
            // The account names no port, so this mapping of 993 is what sends the service through
            // the relay. It is scoped to this one connect, leaving the next mapping to apply to
            // the checker alone.
            EnvGuard map("KESTROVA_MAIL_PORT_MAP", QStringLiteral("993=%1").arg(QUrl(relay->url()).port()));
            runTask(service.connect(a));
        }
        // The checker goes to the server's own ports, past the relay, so it can still read the
        // mailboxes after a case has cut the service's line.
        EnvGuard map("KESTROVA_MAIL_PORT_MAP", MailServer::shared().portMap());
        runTask(checker.connect(a));
    }
    QList<MailMessage> inbox() { return runTask(checker.fetchInbox(100)); }
    // A mailbox that does not exist gives the same empty list as one without mail, so a case that
    // expects nothing in Trash passes either way.
    QStringList tagsIn(const QString &name) {
        for (const mail::MailMailbox &b : runTask(checker.mailboxes()))
            if (b.name == name) return tags(runTask(checker.fetchMailbox(b, 100)));
        return {};
    }
    // The tags of the inbox messages that carry `flag` on the server now.
    QStringList flagged(const QString &flag) {
        // The list supplies the tags and the server supplies the flags by UID; the two are joined
        // below. An empty inbox returns before the flags are asked for.
        const QList<MailMessage> list = inbox();
        if (list.isEmpty()) return {};
        const QHash<quint32, QStringList> flags = serverFlags(checker.client());
        QStringList out;
        for (const MailMessage &m : list)
            if (flags.value(*m.uid).contains(flag)) out << tagOf(m);
        std::sort(out.begin(), out.end());
        return out;
    }
};

const QString kSeen = QStringLiteral("\\Seen");
const QString kFlagged = QStringLiteral("\\Flagged");

}  // namespace

TEST(MailAutomation, BlockedEntriesNameAnAddressItsLocalPartOrADomainWithItsSubdomains) {
    const struct {
        const char *entry, *address;
        bool blocked;
    } cases[] = {
        {" AB.com ", "x@ab.com", true},       {"ab.com", "y@mail.ab.com", true}, {"ab.com", "z@crab.com.hu", false},
        {"ab.com", "ab.com@evil.example", false}, {"@ab.com", "x@ab.com", true},  {"foo@x", "foo@x", true},
        {"foo@x", "barfoo@x", false},         {"foo@x", "foo@x.y", false},       {"hirlevel@", "hirlevel@bolt.hu", true},
        {"hirlevel@", "nagyhirlevel@bolt.hu", false}, {"ab.com", "", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MailAutomation::blockedBy(QString::fromLatin1(c.entry), QString::fromLatin1(c.address)), c.blocked)
            << c.entry << " / " << c.address;
}

// One table against the stand-in. Each case: a fresh inbox, the preferences, the page through the
// automation; then what it returned, what is in Trash and the Archive, the flags on the server and
// the notice.
TEST(MailAutomation, ActsOnTheFetchedInboxOnTheServer) {
    // `invoiceA` and `invoiceB` share a subject but not a sender. That tells muting by record,
    // which must spare b1, from muting by the bare subject key, which takes both.
    const Raw invoiceA{"a1", "Anna <a@anna.example>", "Invoice", {}};
    const Raw replyInA{"a2", "Cecil <c@c.example>", "Re: Invoice", "a1"};
    const Raw invoiceB{"b1", "Bela <b@bela.example>", "Invoice", {}};
    // The lists are complete, not samples: a tag missing from `seen` or `flagged` is a claim that
    // the message lacks the flag. Hidden messages count too, which is why the muted a1 and a2 are
    // listed as seen though they are not shown.
    struct Case {
        const char *what;
        QList<Raw> inbox;
        QList<std::pair<QString, QVariant>> prefs;
        QStringList muteThreadOf;  // the tags of a thread muted (with its record) before the load
        QStringList shown, trash, archived, seen, flagged;
        bool isInbox = true;
        bool cutLine = false;
        QString notice;
    };
    // The notices are compared as Hungarian text, so the language is fixed before any case runs.
    kestrova::appLang().set(QStringLiteral("hu"));
    const QList<MailRule> readInvoices{rule("subject", "invoice", "read")};
    // Each case is built so that a wrong reading gives another result. "Invoice 8" matches both
    // "invoice" and "inv", so a second rule taking effect would show as a read flag beside the
    // star. In the "from" case, f1 has Anna only in the display name and stays unread, while f2
    // has it in the domain and is marked read.
    const QList<Case> cases{
        {"not an inbox", {{"n1", "x@ab.com", "Hello", {}}},
         {{"email_junk_on", true}, {"email_blocked", QStringList{"ab.com"}}, {"email_rules", rulesJson(readInvoices)}},
         {}, {"n1"}, {}, {}, {}, {}, false, false, ""},
        {"muted thread hidden and read, another sender's thread of that subject stays",
         {invoiceA, replyInA, invoiceB}, {}, {"a1"}, {"b1"}, {}, {}, {"a1", "a2"}, {}, true, false, ""},
        {"muted thread shown unread with show-muted", {invoiceA, replyInA, invoiceB}, {{"email_show_muted", true}},
         {"a1"}, {"a1", "a2", "b1"}, {}, {}, {}, {}, true, false, ""},
        {"an old bare key mutes its whole subject", {invoiceA, invoiceB}, {{"email_muted", QStringList{"invoice"}}},
         {}, {}, {}, {}, {"a1", "b1"}, {}, true, false, ""},
        {"blocked domain and subdomains to Trash, a longer domain stays",
         {{"k1", "x@ab.com", "One", {}}, {"k2", "y@mail.ab.com", "Two", {}}, {"k3", "z@crab.com.hu", "Three", {}}},
         {{"email_junk_on", true}, {"email_blocked", QStringList{" AB.com "}}},
         {}, {"k3"}, {"k1", "k2"}, {}, {}, {}, true, false, "2 levél a kukába került (tiltott feladó / szabály)"},
        {"junk off: blocked inert, rules act", {{"j1", "x@ab.com", "Invoice 7", {}}},
         {{"email_junk_on", false}, {"email_blocked", QStringList{"ab.com"}}, {"email_rules", rulesJson(readInvoices)}},
         {}, {"j1"}, {}, {}, {"j1"}, {}, true, false, ""},
        {"first matching rule only", {{"r1", "x@y.example", "Invoice 8", {}}},
         {{"email_rules", rulesJson({rule("subject", "invoice", "star"), rule("subject", "inv", "read")})}},
         {}, {"r1"}, {}, {}, {}, {"r1"}, true, false, ""},
        {"blank rule inert, a delete rule moves to Trash", {{"d1", "x@y.example", "Bye", {}}, {"d2", "x@y.example", "Spam", {}}},
         {{"email_rules", rulesJson({rule("subject", "  ", "delete"), rule("subject", "SPAM", "delete")})}},
         {}, {"d1"}, {"d2"}, {}, {}, {}, true, false, "1 levél a kukába került (tiltott feladó / szabály)"},
        {"a from rule tests the address only", {{"f1", "Anna <bob@y.example>", "Hi", {}}, {"f2", "x@anna.example", "Hi", {}}},
         {{"email_rules", rulesJson({rule("from", "Anna", "read")})}}, {}, {"f1", "f2"}, {}, {}, {"f2"}, {}, true, false, ""},
        {"an archive rule archives", {{"v1", "x@y.example", "Report", {}}},
         {{"email_rules", rulesJson({rule("subject", "report", "archive")})}}, {}, {}, {}, {"v1"}, {}, {}, true, false, ""},
        {"a blocked sender's mail whose move fails stays, and the notice says so", {{"c1", "x@ab.com", "Hello", {}}},
         {{"email_junk_on", true}, {"email_blocked", QStringList{"ab.com"}}}, {}, {"c1"}, {}, {}, {}, {}, true, true,
         "Nem sikerült áthelyezni, a levél a listában maradt: tiltott feladó"},
        {"an archive that fails keeps the message and names the rule",
         {{"w1", "x@y.example", "Report", {}}}, {{"email_rules", rulesJson({rule("subject", "Report", "archive")})}},
         {}, {"w1"}, {}, {}, {}, {}, true, true,
         "Nem sikerült áthelyezni, a levél a listában maradt: Tárgy tartalmazza: „Report” → Archiválás"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Account account(c.inbox);
        setPrefs(c.prefs);
        QList<MailMessage> page = runTask(account.service.fetchInbox(100));
        // The move cannot be made: the line goes after the page has come.
        if (c.cutLine) account.relay->cut = true;
        // Comes after setPrefs, which would wipe the record, and after the fetch, because the
        // record is made from the fetched messages.
        if (!c.muteThreadOf.isEmpty()) {
            QList<MailMessage> thread;
            for (const MailMessage &m : page)
                if (c.muteThreadOf.contains(tagOf(m))) thread << m;
            MutedThreadStore::mute(thread);
        }
        // Read only now, since muting a thread also adds its key to this list. With a record
        // present, the record decides: b1 has the key "invoice" too, yet stays visible.
        const QStringList keys = AppPaths::settings()->value(QStringLiteral("email_muted")).toStringList();
        const MailAutomation::Result result = runTask(MailAutomation::run(
            page, c.isInbox, &account.service, MailAutomationInputs::read(QSet<QString>(keys.begin(), keys.end()))));
        EXPECT_EQ(tags(result.messages), c.shown);
        EXPECT_EQ(result.notice(), c.notice);
        // Checks the flags in the returned copies, which the page shows at once. Hidden messages
        // are not among them, so theirs are checked only on the server.
        for (const MailMessage &m : result.messages) {
            EXPECT_EQ(m.hasFlag(kSeen), c.seen.contains(tagOf(m))) << tagOf(m).toStdString();
            EXPECT_EQ(m.hasFlag(kFlagged), c.flagged.contains(tagOf(m))) << tagOf(m).toStdString();
        }
        // The flags are sent without waiting: they land on the server a moment later.
        EXPECT_TRUE(spinUntil([&] { return account.flagged(kSeen) == c.seen && account.flagged(kFlagged) == c.flagged; }))
            << account.flagged(kSeen).join(',').toStdString() << " / " << account.flagged(kFlagged).join(',').toStdString();
        EXPECT_EQ(account.tagsIn(QStringLiteral("Trash")), c.trash);
        EXPECT_EQ(account.tagsIn(QStringLiteral("Archive")), c.archived);
        // Whatever is in neither Trash nor Archive must still be in the inbox, hidden or not. As
        // the lists are compared whole, a message lost or left in two places fails here.
        QStringList left = tags(account.inbox());
        QStringList expectLeft;
        for (const Raw &r : c.inbox)
            if (!c.trash.contains(r.tag) && !c.archived.contains(r.tag)) expectLeft << r.tag;
        std::sort(expectLeft.begin(), expectLeft.end());
        EXPECT_EQ(left, expectLeft);
    }
    // The settings outlive this test, so they are cleared for whichever one runs next.
    setPrefs({});
}

// A muted thread's record: root and members by Message-ID, senders lower-cased; a reply names the
// thread by In-Reply-To; muting again replaces the record; unmuting forgets key and record.
TEST(MailAutomation, MutedThreadRecordsAreKeptBesideTheKeys) {
    setPrefs({});
    MailMessage root, reply, stranger;
    root.envelope.messageId = QStringLiteral("<r@t>");
    root.envelope.subject = QStringLiteral("Invoice");
    // The root is a day older than the reply but is passed second below. It must still come out as
    // the root with its sender first, so the order of the list given does not count.
    root.envelope.date = QDateTime(QDate(2026, 1, 1), QTime(8, 0));
    root.envelope.from = {{QStringLiteral("Anna"), QStringLiteral("Anna@X.example")}};
    // The copy keeps the subject, and with it the thread key; only the ID, the date and the sender
    // differ.
    reply = root;
    reply.envelope.messageId = QStringLiteral("<q@t>");
    reply.envelope.date = QDateTime(QDate(2026, 1, 2), QTime(8, 0));
    reply.envelope.from = {{QString(), QStringLiteral("c@c.example")}};
    MutedThreadStore::mute({reply, root});
    const QList<MutedThread> records = MutedThreadStore::load();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].key, QStringLiteral("invoice"));
    EXPECT_EQ(records[0].root, QStringLiteral("<r@t>"));
    EXPECT_EQ(records[0].senders, (QStringList{"anna@x.example", "c@c.example"}));
    EXPECT_EQ(AppPaths::settings()->value(QStringLiteral("email_muted")).toStringList(), QStringList{"invoice"});
    // Same subject as the thread, but a new sender and no reference to it: the subject alone must
    // not bring a message under the record.
    stranger.envelope.subject = QStringLiteral("Invoice");
    stranger.envelope.from = {{QString(), QStringLiteral("b@b.example")}};
    EXPECT_FALSE(records[0].covers(stranger));
    // Names the reply, not the root, so this passes only if the record holds the ID of every muted
    // message.
    stranger.envelope.inReplyTo = QStringLiteral("<q@t>");
    EXPECT_TRUE(records[0].covers(stranger));
    MutedThreadStore::mute({root});
    EXPECT_EQ(MutedThreadStore::load().size(), 1);
    EXPECT_EQ(MutedThreadStore::load()[0].senders, QStringList{"anna@x.example"});
    MutedThreadStore::unmute(QStringLiteral("invoice"));
    EXPECT_TRUE(MutedThreadStore::load().isEmpty());
    EXPECT_TRUE(AppPaths::settings()->value(QStringLiteral("email_muted")).toStringList().isEmpty());
}
