/*
 * Drives the mail screen against a local IMAP server and checks both what the screen shows and
 * what the server holds. Each test seeds a fresh user, points the port map at the server or at a
 * relay before it, and only then builds the screen and connects. Actions return tasks that are run
 * to their end, while work the screen starts by itself, such as previews and icons, is waited for
 * by polling. The relay can be cut in the middle of a test, which is how failed operations and the
 * offline list are produced. Theme, language, threading and the address book are global, so what a
 * test changes there outlives it unless it is reset.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QUrl>
#include <algorithm>
#include <QLineEdit>
#include <QLabel>
#include <QListWidget>
#include <QTreeWidget>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include "core/theme_mode.h"
#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "platform/backend/secure_store.h"
#include "screens/mail/address_book_dialog.h"
#include "screens/mail/compose_dialog.h"
#include "widgets/recipient_field.h"
#include "screens/mail/mail_core_screen.h"
#include "services/mail/address_book.h"
#include "services/mail/email_store.h"
#include "services/mail/mail_service.h"
#include "support/build_paths.h"
#include "support/env_guard.h"
#include "support/mail_server.h"
#include "support/png.h"
#include "support/task_runner.h"
#include "support/tcp_relay.h"
#include "theme/theme.h"

using testing_support::runTask;
using testing_support::spinUntil;

namespace {

// The demo mailbox's reading set (a conversation of four, an HTML-only message, attachments, a
// newsletter) and `plainCount` plain messages older than them.
QList<QByteArray> demoMessages(const QString &to, int plainCount) {
    QList<QByteArray> out;
    const QDateTime now = QDateTime::currentDateTime();
    // Each plain message is a minute newer than the one before, starting thirty days back. The
    // highest number is thus the newest: of 55 plain messages, number 55 is on the first page and
    // number 1 is not.
    for (int n = 1; n <= plainCount; ++n)
        out << QStringLiteral("From: Sender %1 <s%1@example.org>\r\nTo: %2\r\nSubject: Régi levél %1\r\nDate: %3\r\n"
                              "Message-ID: <old%1@example.org>\r\n\r\nRégi szöveg %1\r\n")
                   .arg(n).arg(to, now.addDays(-30).addSecs(60LL * n).toString(Qt::RFC2822Date)).toUtf8();
    const QDir dir(testing_support::sourceDir() + QStringLiteral("/localbase/demo/mail"));
    // Sorted by file name, so the messages are seeded in the same order on every run.
    for (const QString &name : dir.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name)) {
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::ReadOnly)) continue;
        QByteArray m = f.readAll();
        // The demo files carry placeholders for the recipient and the dates. They are filled in at
        // run time, so the messages stay recent and newer than the plain ones.
        m.replace("@TO@", to.toUtf8());
        // As the demo's seeding: an hour ago, then one, two and three days ago.
        for (int i = 1; i <= 4; ++i)
            m.replace("@DATE" + QByteArray::number(i) + '@',
                      (i == 1 ? now.addSecs(-3600) : now.addDays(1 - i)).toString(Qt::RFC2822Date).toUtf8());
        out << m;
    }
    return out;
}

// The store keeps a pointer to the secrets and both work in the temporary directory, so the
// directory is declared first and the store last. Two screens built on the same store within a
// test share its saved account and cache.
class MailCoreScreenTest : public ::testing::Test {
protected:
    testing_support::MailServer &server = testing_support::MailServer::shared();
    // The server is shared by the tests, so a random user gives each one an empty mailbox to start
    // from.
    QString user = QStringLiteral("m%1@example.org").arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
    QTemporaryDir dir;
    backend::SecureStore secrets{QStringLiteral("kv-test"), dir.path(), false};
    EmailStore store{&secrets, dir.path(), [] { return QStringLiteral("u1"); }};

    // These settings are global and the tests switch threading off, so every test starts from the
    // same known values.
    void SetUp() override {
        kestrova::appLang().set(QStringLiteral("hu"));
        emailThreading().set(true);
        emailNewestTop().set(true);
    }
    // The host is this machine and no IMAP port is set; the port map in the environment leads the
    // connection to the test server. A test must therefore set the map before it connects.
    EmailAccount account() const {
        EmailAccount a;
        a.email = a.userName = user;
        a.password = QStringLiteral("pw");
        a.imapHost = a.smtpHost = QStringLiteral("127.0.0.1");
        return a;
    }
    // Gives the position among the shown messages, which the tests also use as the row of the list
    // widget, or -1 when the subject is not shown. With threading on, a conversation is found only
    // by the message that stands for it. Rows shift after every action, so look the row up again
    // and do not keep it.
    int rowOf(MailCoreScreen &screen, const QString &subject) {
        for (int i = 0; i < screen.shownMessages().size(); ++i)
            if (screen.shownMessages()[i].decodedSubject() == subject) return i;
        return -1;
    }
};

TEST_F(MailCoreScreenTest, InboxListsThreadsPagesReadsAndSearchesPng) {
    server.addUser(user, QStringLiteral("pw"));
    server.seed(user, demoMessages(user, 55));
    EnvGuard map("KESTROVA_MAIL_PORT_MAP", server.portMap());
    MailCoreScreen screen(nullptr, &store);
    screen.resize(1200, 800);
    screen.show();
    runTask(screen.connectAccount(account()));
    ASSERT_TRUE(screen.fromServer()) << screen.statusText().toStdString();
    // 62 messages: page 1 holds 50, the conversation of four in one row.
    ASSERT_EQ(screen.shownMessages().size(), 47);
    const int thread = rowOf(screen, QStringLiteral("VÁ: Helyszín: Gozsdu-udvar, éjszakai forgatás"));
    ASSERT_EQ(thread, 0) << "the conversation's newest message is the newest of all";
    EXPECT_TRUE(screen.rowText(thread).contains(QStringLiteral("Szabó Éva (4)"))) << screen.rowText(thread).toStdString();
    const int attached = rowOf(screen, QStringLiteral("Biztonsági terv és helyszínrajz"));
    auto *list = screen.findChild<QListWidget *>(QStringLiteral("messageList"));
    // The paper clip: once the body structures are in, on the attachment's row and on no plain one.
    ASSERT_TRUE(spinUntil([&] { return !list->item(attached)->icon().isNull(); })) << screen.rowText(attached).toStdString();
    // Number 55 is on this page: beside the seven demo messages it holds the 43 newest plain ones,
    // 13 to 55.
    EXPECT_TRUE(list->item(rowOf(screen, QStringLiteral("Régi levél 55")))->icon().isNull());
    const int html = rowOf(screen, QStringLiteral("Forgatási napló — 2. nap"));
    EXPECT_TRUE(screen.rowText(html).contains(QStringLiteral("A 2. nap helyszínei: Vérmező"))) << screen.rowText(html).toStdString();
    // Bold marks an unread row.
    EXPECT_TRUE(list->item(0)->font().bold());

    emailThreading().set(false);
    // The change takes effect at once on the messages already loaded: the 47 rows become 50 when
    // the conversation's three hidden messages get rows of their own.
    EXPECT_EQ(screen.shownMessages().size(), 50);
    emailThreading().set(true);

    auto *more = screen.findChild<QPushButton *>(QStringLiteral("moreMessagesButton"));
    ASSERT_TRUE(more->isVisible());
    runTask(screen.loadMore());
    // The second page brings the remaining 12 messages. All 62 are now loaded, and the
    // conversation still hides three, which leaves 59 rows. With nothing more to fetch, the button
    // goes.
    EXPECT_EQ(screen.shownMessages().size(), 59);
    EXPECT_FALSE(more->isVisible());

    runTask(screen.openMessage(rowOf(screen, QStringLiteral("Forgatási napló — 2. nap"))));
    EXPECT_TRUE(screen.readerText().contains(QStringLiteral("Vérmező, Déli pályaudvar"))) << screen.readerText().toStdString();
    // The message is HTML only, so a "<" in the reader would mean that its markup was shown as
    // text.
    EXPECT_FALSE(screen.readerText().contains(QLatin1Char('<')));
    // Reading marks nothing read.
    MailService *service = screen.serviceFor(user);
    for (const mail::ImapFetch &f : runTask(service->client()->fetch("1:*", "(FLAGS)", false)))
        for (const mail::ImapValue &flag : f.item("FLAGS")->items) EXPECT_NE(flag.text, QByteArray("\\Seen"));

    runTask(screen.search(QStringLiteral("Gozsdu")));
    EXPECT_EQ(screen.shownMessages().size(), 4);
    // A search of blanks counts as no search. The inbox comes back with both pages still loaded,
    // 59 rows as before.
    runTask(screen.search(QStringLiteral("  ")));
    EXPECT_EQ(screen.shownMessages().size(), 59);

    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        for (const int width : {700, 1000, 1600}) {
            screen.resize(width, 760);
            QTest::qWait(30);
            testing_support::savePng(&screen, QStringLiteral("mail_inbox_%1_%2").arg(dark ? "dark" : "light").arg(width));
        }
    }
    Kvo::apply(ThemeMode::Light);
}

// The message menu and keys act on the server; a refused operation says so; the rows show the
// flag colours and the important mark.
TEST_F(MailCoreScreenTest, MessageActionsFromTheMenuAndKeysPng) {
    server.addUser(user, QStringLiteral("pw"));
    server.seed(user, demoMessages(user, 3));
    // The relay stands between the screen and the IMAP server, so that the end of the test can cut
    // the line. The map sends port 993 to the relay and not to the server itself.
    testing_support::TcpRelay relay(static_cast<quint16>(server.imapsPort()));
    EnvGuard map("KESTROVA_MAIL_PORT_MAP", QStringLiteral("993=%1").arg(QUrl(relay.url()).port()));
    MailCoreScreen screen(nullptr, &store);
    screen.resize(1000, 700);
    screen.show();
    runTask(screen.connectAccount(account()));
    ASSERT_TRUE(screen.fromServer());
    // With threading off every message has its own row, so each can be found by its subject.
    emailThreading().set(false);
    auto *list = screen.findChild<QListWidget *>(QStringLiteral("messageList"));
    MailService *service = screen.serviceFor(user);
    // Reads the flags back through the service, so the checks do not rest on what the rows show.
    // An empty list can mean no flags or no such message, so use it only to look for a flag that
    // must be there.
    auto serverFlags = [&](const QString &subject) {
        for (const MailMessage &m : runTask(service->fetchInbox(50)))
            if (m.decodedSubject() == subject) return m.flags.value_or(QStringList());
        return QStringList();
    };
    // The old selection is cleared first, since an action may take all the selected rows. The row
    // is made both current and selected, so that keys and menu entries act on the same message.
    auto select = [&](const QString &subject) {
        list->clearSelection();
        const int row = rowOf(screen, subject);
        list->setCurrentRow(row);
        list->item(row)->setSelected(true);
        return row;
    };
    const QString old1 = QStringLiteral("Régi levél 1"), old2 = QStringLiteral("Régi levél 2"), old3 = QStringLiteral("Régi levél 3");

    // Key 5: flag colour 5 on the server and on the row.
    select(old1);
    list->setFocus();
    // A key press hands back no task to wait for, unlike act(), so the result is polled. The row
    // is looked up again on each try, because the list may be refilled meanwhile.
    QTest::keyClick(list, Qt::Key_5);
    ASSERT_TRUE(spinUntil([&] { return MailService::flagColorOf(screen.shownMessages()[rowOf(screen, old1)]) == 5; }));
    EXPECT_TRUE(serverFlags(old1).contains(QStringLiteral("$MailFlagBit2")));
    EXPECT_FALSE(list->item(rowOf(screen, old1))->icon().isNull());
    // Important and read from the menu's own entries.
    select(old2);
    runTask(screen.act(QStringLiteral("important")));
    runTask(screen.act(QStringLiteral("read")));
    EXPECT_TRUE(serverFlags(old2).contains(QStringLiteral("$Important")));
    EXPECT_TRUE(serverFlags(old2).contains(QStringLiteral("\\Seen")));
    EXPECT_FALSE(list->item(rowOf(screen, old2))->font().bold());
    // A second colour, so that the pictures below show two different flags.
    select(old3);
    runTask(screen.act(QStringLiteral("color"), 4));

    // Archive: gone from the list and from the reader, in the archive, whose count follows.
    auto boxText = [&](const QString &name) {
        const auto *boxes = screen.findChild<QListWidget *>(QStringLiteral("mailboxList"));
        // A label is the name, a blank and the count in brackets. The blank is part of the match,
        // so a mailbox whose longer name merely begins the same way is not taken. A missing
        // mailbox gives an empty string.
        for (int i = 0; i < boxes->count(); ++i)
            if (boxes->item(i)->text().startsWith(name + QLatin1Char(' '))) return boxes->item(i)->text();
        return QString();
    };
    EXPECT_TRUE(boxText(QStringLiteral("Archive")).endsWith(QStringLiteral("(0)"))) << boxText(QStringLiteral("Archive")).toStdString();
    // The message is both selected and open in the reader, so archiving it has to empty the reader
    // as well as remove the row.
    runTask(screen.openMessage(select(QStringLiteral("Heti helyszínajánló: 5 budai villa"))));
    ASSERT_TRUE(screen.readerText().contains(QStringLiteral("budai"))) << screen.readerText().toStdString();
    runTask(screen.act(QStringLiteral("archive")));
    EXPECT_LT(rowOf(screen, QStringLiteral("Heti helyszínajánló: 5 budai villa")), 0);
    // A successful action leaves no notice; the failed move at the end checks the opposite.
    EXPECT_TRUE(screen.noticeText().isEmpty());
    EXPECT_FALSE(screen.readerText().contains(QStringLiteral("budai"))) << screen.readerText().toStdString();
    EXPECT_TRUE(boxText(QStringLiteral("Archive")).endsWith(QStringLiteral("(1)"))) << boxText(QStringLiteral("Archive")).toStdString();

    select(old1);
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        QTest::qWait(30);
        testing_support::savePng(&screen, QStringLiteral("mail_flags_%1").arg(dark ? "dark" : "light"));
        // The menu is a child of the screen, but it is deleted here at the end of each round, so
        // the next theme gets a newly built one. It is never popped up, hence the explicit sizing
        // before the picture.
        std::unique_ptr<QMenu> menu(screen.buildMessageMenu(&screen));
        menu->adjustSize();
        testing_support::savePng(menu.get(), QStringLiteral("mail_message_menu_%1").arg(dark ? "dark" : "light"));
        auto *colors = menu->findChild<QMenu *>(QStringLiteral("flagColorMenu"));
        ASSERT_TRUE(colors);
        EXPECT_EQ(colors->actions().size(), 10);  // eight colours, a separator, "no colour"
        colors->adjustSize();
        testing_support::savePng(colors, QStringLiteral("mail_flag_colors_%1").arg(dark ? "dark" : "light"));
    }
    Kvo::apply(ThemeMode::Light);

    // The open mailbox deleted: the inbox is shown in its place.
    runTask(screen.actOnBox(QStringLiteral("new"), {}, QStringLiteral("Próba")));
    // The mailbox is known here only by its shown name, while the calls below need the server's
    // path. An accented name may be written differently there, so the path is looked up and not
    // assumed.
    QByteArray trial;
    for (const mail::MailMailbox &b : runTask(service->mailboxes()))
        if (b.name == QStringLiteral("Próba")) trial = b.path;
    ASSERT_FALSE(trial.isEmpty());
    runTask(screen.openBox(trial));
    // The new mailbox does not hold this message. That makes its return after the deletion proof
    // that the inbox is shown again.
    ASSERT_LT(rowOf(screen, old1), 0);
    runTask(screen.actOnBox(QStringLiteral("delete"), trial));
    EXPECT_TRUE(boxText(QStringLiteral("Próba")).isEmpty());
    EXPECT_TRUE(spinUntil([&] { return rowOf(screen, old1) >= 0; }));

    // The line is cut: the move is answered false, and the screen says so.
    relay.cut = true;
    // The message is selected after the cut, so the move itself is what meets the dead line. The
    // notice must name the action that failed, and the row must stay.
    select(old3);
    runTask(screen.act(QStringLiteral("junk")));
    EXPECT_EQ(screen.noticeText(), QStringLiteral("Nem sikerült: Levélszemétbe"));
    EXPECT_GE(rowOf(screen, old3), 0) << "a failed move must not look done";
    emailThreading().set(true);
}

// The mailbox read before shows at once from the cache, also when the server cannot be reached.
// The fetched pages teach the address book; the reading pane adds the sender by hand, replies and
// redirects; the address book lists every entry with its source.
TEST_F(MailCoreScreenTest, ThePagesTeachTheAddressBookAndTheReaderAddsTheSender) {
    server.addUser(user, QStringLiteral("pw"));
    // The address book is shared by the whole program. A random address makes sure that the entry
    // found below was learned from this very page.
    const QString sender = QStringLiteral("uj%1@kuldo.hu").arg(QUuid::createUuid().toString(QUuid::Id128).left(6));
    server.seed(user, {QStringLiteral("From: Új Küldő <%1>\r\nTo: %2\r\nCc: Másolt <masolt@kuldo.hu>\r\nSubject: Címes\r\n"
                                      "Message-ID: <cim1@kuldo.hu>\r\n\r\nszöveg\r\n").arg(sender, user).toUtf8()});
    EnvGuard map("KESTROVA_MAIL_PORT_MAP", server.portMap());
    AddressBook &book = AddressBook::instance();
    MailCoreScreen screen(nullptr, &store);
    screen.resize(1000, 700);
    screen.show();
    runTask(screen.connectAccount(account()));
    ASSERT_TRUE(screen.fromServer());
    // Nothing but the connection has run so far, so loading the first page is what taught the
    // address. The name comes from the From header, and the Cc address is learned too.
    const auto learned = book.entry(sender);
    ASSERT_TRUE(learned);
    EXPECT_EQ(learned->nev, QStringLiteral("Új Küldő"));
    EXPECT_TRUE(book.entry(QStringLiteral("masolt@kuldo.hu")));

    auto *actions = screen.findChild<QWidget *>(QStringLiteral("readerActions"));
    // The reader's actions stay hidden until a message is open, as they need one to act on.
    EXPECT_FALSE(actions->isVisible());
    runTask(screen.openMessage(rowOf(screen, QStringLiteral("Címes"))));
    EXPECT_TRUE(actions->isVisible());
    auto *status = screen.findChild<QLabel *>(QStringLiteral("mailStatus"));
    // The page has already taught this sender, so the action has nothing to add and reports the
    // existing entry.
    screen.findChild<QAction *>(QStringLiteral("addSenderButton"))->trigger();
    EXPECT_EQ(status->text(), QStringLiteral("Már a címjegyzékben van: ") + sender);
    // Reply: the composer to the sender, with the subject.
    screen.findChild<QAction *>(QStringLiteral("replyButton"))->trigger();
    auto *composer = screen.findChild<ComposeDialog *>();
    ASSERT_TRUE(composer);
    ASSERT_EQ(composer->toField()->chips().size(), 1);
    // The chip may show the name with the address in angle brackets or the bare address; both name
    // the right recipient.
    EXPECT_TRUE(composer->toField()->chips()[0].endsWith(QLatin1Char('<') + sender + QLatin1Char('>')) ||
                composer->toField()->chips()[0] == sender) << composer->to().toStdString();
    EXPECT_EQ(composer->subjectField()->text(), QStringLiteral("Re: Címes"));
    runTask(composer->discard());

    // The caller owns the returned dialog, so it is deleted at the end of the test.
    std::unique_ptr<AddressBookDialog> dialog(screen.openAddressBook());
    QTreeWidget *list = dialog->list();
    bool found = false;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(0) == QStringLiteral("Új Küldő <%1>").arg(sender)) {
            found = true;
            EXPECT_EQ(list->topLevelItem(i)->text(1), QStringLiteral("korábbi"));
        }
    EXPECT_TRUE(found);
    // Other tests leave entries in the same book, so the row count is compared with the book's
    // size and not with a fixed number.
    EXPECT_EQ(list->topLevelItemCount(), book.size());
}

TEST_F(MailCoreScreenTest, TheCachedListShowsWithoutTheServer) {
    server.addUser(user, QStringLiteral("pw"));
    server.seed(user, demoMessages(user, 3));
    testing_support::TcpRelay relay(static_cast<quint16>(server.imapsPort()));
    EnvGuard map("KESTROVA_MAIL_PORT_MAP", QStringLiteral("993=%1").arg(QUrl(relay.url()).port()));
    {
        MailCoreScreen screen(nullptr, &store);
        runTask(screen.connectAccount(account()));
        ASSERT_TRUE(screen.fromServer());
        // A row with its preview has three lines, so two line breaks. Leaving earlier could close
        // the screen before the previews are cached, and the offline check of the newsletter's
        // text would fail.
        ASSERT_TRUE(spinUntil([&] { return screen.rowText(0).count(QLatin1Char('\n')) == 2; })) << "no preview";
    }
    relay.cut = true;
    // No account is passed in: the new screen takes it from the store that the first one filled,
    // and tries to connect by itself. The wait for the failure text makes sure that the rows
    // checked below come from the cache.
    MailCoreScreen offline(nullptr, &store);
    ASSERT_TRUE(spinUntil([&] { return offline.statusText().contains(QStringLiteral("Nem sikerült csatlakozni")); }));
    EXPECT_FALSE(offline.fromServer());
    // Three plain and seven demo messages make ten, and the conversation of four folds into one
    // row, which leaves seven.
    ASSERT_EQ(offline.shownMessages().size(), 7);
    const int news = rowOf(offline, QStringLiteral("Heti helyszínajánló: 5 budai villa"));
    ASSERT_GE(news, 0);
    EXPECT_TRUE(offline.rowText(news).contains(QStringLiteral("Ezen a héten öt budai villát"))) << offline.rowText(news).toStdString();
    EXPECT_EQ(offline.shownMessages()[0].decodedSubject(), QStringLiteral("VÁ: Helyszín: Gozsdu-udvar, éjszakai forgatás"));
    EXPECT_TRUE(offline.rowText(0).contains(QStringLiteral("(4)"))) << offline.rowText(0).toStdString();
}

}  // namespace
