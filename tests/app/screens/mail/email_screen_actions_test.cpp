/*
 * Drives an EmailScreen against a local mail server and checks both ends: what the list, reader
 * and notices show, and what the server holds afterwards. Tests that need mail add a user, seed
 * the mailbox and set the port map before the screen connects; some put a relay in between so that
 * the line can be cut. Server answers arrive through the event loop, so tests run tasks to their
 * end or spin until the state changes, while undo periods pass only when a test advances a clock.
 * Theme, language and threading are settings of the whole process, so a test that changes one and
 * needs the usual value later sets it back.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QRegularExpression>
#include <QTimer>
#include <QToolButton>
#include <QPointer>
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
#include "widgets/rich_text_edit.h"
#include "platform/mail/mime.h"
#include <QKeyEvent>
#include "screens/mail/email_screen.h"
#include "screens/mail/mail_layout.h"
#include "screens/mail/mail_sidebar.h"
#include "services/mail/mail_text.h"
#include "core/app_paths.h"
#include "services/mail/address_book.h"
#include "services/mail/email_store.h"
#include "services/mail/mail_service.h"
#include "support/build_paths.h"
#include "mail_screen_fixture.h"
#include "pending_send_clock.h"
#include "manual_mail_clock.h"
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
    // Dates start 30 days back and rise by a minute per message, so the highest number is the
    // newest plain message, yet still older than the demo files, whose dates go back three days at
    // most. The first arg() fills each %1 with n; the second call then fills %2 and %3 with the
    // address and the date.
    for (int n = 1; n <= plainCount; ++n)
        out << QStringLiteral("From: Sender %1 <s%1@example.org>\r\nTo: %2\r\nSubject: Régi levél %1\r\nDate: %3\r\n"
                              "Message-ID: <old%1@example.org>\r\n\r\nRégi szöveg %1\r\n")
                   .arg(n).arg(to, now.addDays(-30).addSecs(60LL * n).toString(Qt::RFC2822Date)).toUtf8();
    const QDir dir(testing_support::sourceDir() + QStringLiteral("/localbase/demo/mail"));
    // Sorted by name, so the seeding order does not depend on the file system. The row counts
    // expected in the tests rest on there being seven of these files.
    for (const QString &name : dir.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name)) {
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::ReadOnly)) continue;
        QByteArray m = f.readAll();
        // The placeholders are replaced in the raw bytes, which leaves the encodings and
        // attachments of the file as they are.
        m.replace("@TO@", to.toUtf8());
        // As the demo's seeding: an hour ago, then one, two and three days ago.
        for (int i = 1; i <= 4; ++i)
            m.replace("@DATE" + QByteArray::number(i) + '@',
                      (i == 1 ? now.addSecs(-3600) : now.addDays(1 - i)).toString(Qt::RFC2822Date).toUtf8());
        out << m;
    }
    return out;
}

class EmailScreenActionsTest : public MailScreenFixture {
protected:
    // Stands still unless a test advances it, in milliseconds. As a fixture member it outlives the
    // screens, which are locals of the test bodies and hold a pointer to it.
    ManualMailClock clock;
    void SetUp() override {
        MailScreenFixture::SetUp();
        // A page is 50 messages. The counts of the paging test (47 rows, then 59) depend on this
        // value.
        AppPaths::settings()->setValue(QStringLiteral("email_fetch"), 50);
    }
    void TearDown() override { AppPaths::settings()->remove(QStringLiteral("email_fetch")); }
    EmailScreen::Options options() {
        EmailScreen::Options o;
        o.store = &store;
        o.teamLimitMs = 200;
        o.clock = &clock;
        return o;
    }
    // The screen with its start over, then connected to the account.
    void connect(EmailScreen &screen) {
        // The screen starts a load of its own when built; connecting waits until that is over so
        // that the two do not overlap. A failed ASSERT leaves only this helper, and the calling
        // test runs on.
        ASSERT_TRUE(spinUntil([&] { return !screen.state().loading; }));
        runTask(screen.connect(account()));
        ASSERT_TRUE(screen.state().account && !screen.state().error) << screen.state().error.value_or(QString()).toStdString();
    }
    // Returns a copy of the first message with this subject, as the list has it now. Later flag
    // changes do not reach the copy, so tests call this again after each action instead of keeping
    // the result.
    static std::optional<MailMessage> listed(const EmailScreen &screen, const QString &subject) {
        for (const MailMessage &m : screen.state().messages)
            if (m.decodedSubject() == subject) return m;
        return std::nullopt;
    }
    // Counts rows as displayed: with threading on, a conversation is one row, found by the subject
    // of the message that stands for it. Gives -1 when no row matches, so check before using it as
    // an index.
    static int rowOf(const EmailScreen &screen, const QString &subject) {
        const QList<MailMessage> rows = screen.mailLayout()->rows();
        for (int i = 0; i < rows.size(); ++i)
            if (rows[i].decodedSubject() == subject) return i;
        return -1;
    }
    // An unknown name gives a default mailbox, which callers recognise by its empty path.
    static mail::MailMailbox boxNamed(const EmailScreen &screen, const QString &name) {
        for (const mail::MailMailbox &b : screen.state().boxes)
            if (b.name == name) return b;
        return {};
    }
    // Answers the next small dialog of the screen: its field (when it has one) set to `text`,
    // then its filled button pressed.
    static void answerNextDialog(QString text) {
        // Must be called before the task that opens the dialog, because that task ends only once
        // the dialog is answered. The timer polls while the event loop runs and removes itself
        // after one answer, so each dialog needs a call of its own.
        auto *tick = new QTimer;
        QObject::connect(tick, &QTimer::timeout, tick, [tick, text] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                auto *dialog = qobject_cast<QDialog *>(w);
                if (!dialog || !dialog->isVisible()) continue;
                if (auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("dialogField"))) field->setText(text);
                if (auto *accept = dialog->findChild<QPushButton *>(QStringLiteral("acceptButton"))) {
                    // The click may close or destroy widgets in the list being walked, so the walk
                    // ends right after it. The timer is in its own slot here, hence deleteLater.
                    accept->click();
                    tick->deleteLater();
                    return;
                }
            }
        });
        tick->start(20);
    }
};

// The 55 plain messages and seven demo files make 62. Page one holds the newest 50, and the
// conversation of four takes one row instead of four, which gives 50 - 3 = 47.
TEST_F(EmailScreenActionsTest, InboxListsThreadsPagesReadsAndSearchesPng) {
    server.addUser(user, QStringLiteral("pw"));
    server.seed(user, demoMessages(user, 55));
    EnvGuard map("KESTROVA_MAIL_PORT_MAP", server.portMap());
    EmailScreen screen(nullptr, options());
    screen.resize(1200, 800);
    screen.show();
    connect(screen);
    // 62 messages: page 1 holds 50, the conversation of four in one row.
    ASSERT_EQ(screen.mailLayout()->rows().size(), 47);
    const int thread = rowOf(screen, QStringLiteral("VÁ: Helyszín: Gozsdu-udvar, éjszakai forgatás"));
    // Asserted, not just expected, because the value is the index used on the next line.
    ASSERT_EQ(thread, 0) << "the conversation's newest message is the newest of all";
    EXPECT_EQ(screen.mailLayout()->threads()[thread].size(), 4);
    // The paper clip: once the body structures are in, on the attachment's message and no plain one.
    ASSERT_TRUE(spinUntil([&] {
        const auto m = listed(screen, QStringLiteral("Biztonsági terv és helyszínrajz"));
        return m && m->hasAttachments();
    }));
    EXPECT_FALSE(listed(screen, QStringLiteral("Régi levél 55"))->hasAttachments());
    const int html = rowOf(screen, QStringLiteral("Forgatási napló — 2. nap"));
    // An HTML-only message has no plain text to preview, so its preview must come from the markup.
    // It arrives after the list does, hence the wait.
    ASSERT_TRUE(spinUntil([&] { return screen.mailLayout()->rowText(html).contains(QStringLiteral("A 2. nap helyszínei: Vérmező")); }))
        << screen.mailLayout()->rowText(html).toStdString();

    // Switching the preference regroups the messages already loaded: all 50 show at once with no
    // fetch in between. It goes back on because the counts below assume folded conversations.
    emailThreading().set(false);
    EXPECT_EQ(screen.mailLayout()->rows().size(), 50);
    emailThreading().set(true);

    ASSERT_TRUE(screen.mailLayout()->moreBar()->isVisible());
    runTask(screen.tovabbiak());
    // The remaining 12 messages are in: 62 listed, less the three folded into the conversation,
    // make 59 rows.
    EXPECT_EQ(screen.mailLayout()->rows().size(), 59);
    // With all 62 listed, this call has nothing left to bring, and the end of the list must be
    // marked after it.
    runTask(screen.tovabbiak());
    EXPECT_TRUE(screen.state().noMore);

    runTask(screen.openMessage(*listed(screen, QStringLiteral("Forgatási napló — 2. nap"))));
    const QString reader = screen.mailLayout()->readerText();
    EXPECT_TRUE(reader.contains(QStringLiteral("Vérmező, Déli pályaudvar"))) << reader.toStdString();
    // No markup shows: the only angle brackets are those around the senders' addresses.
    EXPECT_FALSE(reader.contains(QRegularExpression(QStringLiteral("<[^>@]*>")))) << reader.toStdString();
    // Reading marks nothing read.
    MailService *service = screen.state().service;
    // Asks the server itself, not the screen's list: 1:* covers every message in the open folder,
    // and none of them may carry the read flag.
    for (const mail::ImapFetch &f : runTask(service->client()->fetch("1:*", "(FLAGS)", false)))
        for (const mail::ImapValue &flag : f.item("FLAGS")->items) EXPECT_NE(flag.text, QByteArray("\\Seen"));

    // Enter searches the folder on the server; typing again goes back to the folder's list.
    runTask(screen.szerverKereses(QStringLiteral("Gozsdu")));
    ASSERT_TRUE(screen.state().searchResults);
    EXPECT_EQ(screen.mailLayout()->visible().size(), 4);
    // An empty search text drops the results. The rows are checked with no wait in between, so the
    // folder's list has to come back within the call.
    screen.keresGepeles(QString());
    EXPECT_EQ(screen.mailLayout()->rows().size(), 59);

    // These pictures are for looking at and assert nothing. The short wait lets the new theme and
    // width be laid out and painted before each is taken.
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

// The message menu and the toolbar act on the server; a refused operation says so and leaves the
// message listed; the folder commands ask, act and list the folders again in their order.
TEST_F(EmailScreenActionsTest, MessageAndFolderActionsPng) {
    server.addUser(user, QStringLiteral("pw"));
    server.seed(user, demoMessages(user, 3));
    // The relay stands between the screen and the server's IMAP port, so the end of the test can
    // cut the line while the server itself stays up. The map sends port 993 to the relay.
    testing_support::TcpRelay relay(static_cast<quint16>(server.imapsPort()));
    EnvGuard map("KESTROVA_MAIL_PORT_MAP", QStringLiteral("993=%1").arg(QUrl(relay.url()).port()));
    EmailScreen screen(nullptr, options());
    screen.resize(1000, 700);
    screen.show();
    connect(screen);
    // Each message gets a row of its own, so nothing in this test depends on how conversations
    // fold. Set back on at the end.
    emailThreading().set(false);
    MailService *service = screen.state().service;
    // Fetches the inbox again, so the flags are those the server stored and not the screen's copy.
    // An empty list means either no flags or no such message, so it is used only to look for flags
    // that must be there.
    auto serverFlags = [&](const QString &subject) {
        for (const MailMessage &m : runTask(service->fetchInbox(50)))
            if (m.decodedSubject() == subject) return m.flags.value_or(QStringList());
        return QStringList();
    };
    const QString old1 = QStringLiteral("Régi levél 1"), old2 = QStringLiteral("Régi levél 2"), old3 = QStringLiteral("Régi levél 3");

    // Flag colour 5, important and read: on the server and in the list.
    runTask(screen.act(QStringLiteral("color"), 5, {}, listed(screen, old1)));
    EXPECT_EQ(MailService::flagColorOf(*listed(screen, old1)), 5);
    // The colour is kept on the server as keywords, one per bit; colour 5 has to set at least this
    // one.
    EXPECT_TRUE(serverFlags(old1).contains(QStringLiteral("$MailFlagBit2")));
    // The next two actions name no message and therefore apply to the open one, which is why this
    // one is opened first.
    runTask(screen.openMessage(*listed(screen, old2)));
    runTask(screen.act(QStringLiteral("important")));
    runTask(screen.act(QStringLiteral("read")));
    EXPECT_TRUE(serverFlags(old2).contains(QStringLiteral("$Important")));
    EXPECT_TRUE(serverFlags(old2).contains(QStringLiteral("\\Seen")));
    EXPECT_TRUE(listed(screen, old2)->hasFlag(QStringLiteral("\\Seen")));
    runTask(screen.act(QStringLiteral("color"), 4, {}, listed(screen, old3)));

    // Archive from the toolbar: gone from the list and from the reader, in the archive, whose
    // count follows.
    EXPECT_EQ(boxNamed(screen, QStringLiteral("Archive")).messageCount, 0);
    runTask(screen.openMessage(*listed(screen, QStringLiteral("Heti helyszínajánló: 5 budai villa"))));
    ASSERT_TRUE(screen.mailLayout()->readerText().contains(QStringLiteral("budai"))) << screen.mailLayout()->readerText().toStdString();
    // Archived once its undo window is over.
    screen.mailLayout()->toolButton(QStringLiteral("archive"))->click();
    // Checked before the clock moves: the row disappears at once, while the move on the server
    // waits for the undo period to end.
    EXPECT_FALSE(listed(screen, QStringLiteral("Heti helyszínajánló: 5 budai villa")));
    EXPECT_EQ(screen.noticeText(), QStringLiteral("Üzenet archiválva"));
    // Five seconds end the undo period. The move and the new folder count then need the server, so
    // the count is waited for.
    clock.advance(5000);
    ASSERT_TRUE(spinUntil([&] { return boxNamed(screen, QStringLiteral("Archive")).messageCount == 1; }));
    // Checked again after the move, because a failed one would have put the message back.
    EXPECT_FALSE(listed(screen, QStringLiteral("Heti helyszínajánló: 5 budai villa")));
    EXPECT_FALSE(screen.mailLayout()->readerText().contains(QStringLiteral("budai")));

    screen.setOpenMessage(listed(screen, old1));
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        QTest::qWait(30);
        testing_support::savePng(&screen, QStringLiteral("mail_flags_%1").arg(dark ? "dark" : "light"));
        // The menu has the screen as its parent, but the pointer deletes it at the end of each
        // turn, and a deleted child leaves its parent's list. The next turn builds a new one in
        // the other theme.
        std::unique_ptr<QMenu> menu(screen.buildMessageMenu(&screen));
        // The menu is never popped up, so it has to be given its size before the picture is taken.
        menu->adjustSize();
        testing_support::savePng(menu.get(), QStringLiteral("mail_message_menu_%1").arg(dark ? "dark" : "light"));
        auto *colors = menu->findChild<QMenu *>(QStringLiteral("flagColorMenu"));
        ASSERT_TRUE(colors);
        EXPECT_EQ(colors->actions().size(), 9);  // seven colours, a separator, "no colour"
        colors->adjustSize();
        testing_support::savePng(colors, QStringLiteral("mail_flag_colors_%1").arg(dark ? "dark" : "light"));
    }
    Kvo::apply(ThemeMode::Light);

    // A new folder through the prompt; after the re-listing the sidebar shows the folders in
    // their ranked order, the inbox first, the new one among the plain folders by name.
    answerNextDialog(QStringLiteral("Próba"));
    // Returns only after the prompt has been filled in and accepted by the timer started just
    // before.
    runTask(screen.mappaMuvelet(QStringLiteral("new"), account(), std::nullopt));
    EXPECT_EQ(screen.noticeText(), QStringLiteral("Létrehozva: Próba"));
    const mail::MailMailbox trial = boxNamed(screen, QStringLiteral("Próba"));
    // The path is needed to open and delete the folder below, and an empty one means the listing
    // did not bring it.
    ASSERT_FALSE(trial.path.isEmpty());
    QStringList expected;
    for (const mail::MailMailbox &b : mail_text::lathatoBoxok(screen.state().boxes)) expected << mail_text::boxNev(b);
    ASSERT_EQ(expected.first(), QStringLiteral("Beérkezők"));
    // A folder's label may also appear on tiles above the account's block. So all matching tiles
    // are gathered in order and only the last ones, as many as there are expected names, are
    // compared.
    QStringList shown;
    for (const BoxTile *tile : screen.mailLayout()->sidebar()->tiles())
        if (expected.contains(tile->fields().label)) shown << tile->fields().label;
    // The account's own block comes last.
    EXPECT_EQ(shown.mid(shown.size() - expected.size()), expected) << shown.join(QLatin1Char(',')).toStdString();
    // The open folder deleted after "Igen": the inbox is shown in its place.
    runTask(screen.openBox(trial));
    // Shows that the new folder is really the one open. Without this, finding the message again
    // after the deletion would not prove a return to the inbox.
    ASSERT_FALSE(listed(screen, old1));
    answerNextDialog({});
    runTask(screen.mappaMuvelet(QStringLiteral("delete"), account(), trial));
    EXPECT_EQ(screen.noticeText(), QStringLiteral("Mappa törölve"));
    // An empty path means the name is gone from the folder list, which the deletion must have read
    // again.
    EXPECT_TRUE(boxNamed(screen, QStringLiteral("Próba")).path.isEmpty());
    EXPECT_TRUE(listed(screen, old1));

    // The line is cut: the move and the delete are answered false, the screen says so and the
    // messages stay listed.
    relay.cut = true;
    // These two actions run at once, without an undo period: the refusal is known when the task
    // ends, and the clock is not advanced.
    runTask(screen.act(QStringLiteral("junk"), {}, {}, listed(screen, old3)));
    EXPECT_EQ(screen.noticeText(), QStringLiteral("Nem sikerült: Levélszemétbe"));
    EXPECT_TRUE(listed(screen, old3)) << "a failed move must not look done";
    runTask(screen.act(QStringLiteral("delete"), {}, {}, listed(screen, old2)));
    EXPECT_EQ(screen.noticeText(), QStringLiteral("Nem sikerült: Törlés"));
    EXPECT_TRUE(listed(screen, old2)) << "a refused delete must not look done";
    emailThreading().set(true);
}

// The empty-folder confirmation: its texts in both languages, "Igen" on the filled button, and
// the dialog over the middle of the window.
TEST_F(EmailScreenActionsTest, TheConfirmationSpeaksBothLanguagesAndSitsInTheMiddle) {
    EmailScreen screen(nullptr, options());
    screen.resize(1000, 700);
    screen.show();
    ASSERT_TRUE(spinUntil([&] { return !screen.state().loading; }));
    for (const QString &lang : {QStringLiteral("hu"), QStringLiteral("en")}) {
        kestrova::appLang().set(lang);
        QPointer<QDialog> seen;
        QString text, cancel, accept;
        QPoint offCentre;
        auto *tick = new QTimer;
        // Set up before the question is asked, since runTask does not return until the dialog is
        // closed. The lambda refers to locals of this turn, which live on through that call.
        QObject::connect(tick, &QTimer::timeout, tick, [&, tick] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible()) {
                    seen = d;
                    text = d->findChild<QLabel *>(QStringLiteral("dialogText"))->text();
                    cancel = d->findChild<QPushButton *>(QStringLiteral("cancelButton"))->text();
                    accept = d->findChild<QPushButton *>(QStringLiteral("acceptButton"))->text();
                    // Measured while the dialog is still up; after reject() its place would no
                    // longer tell anything.
                    offCentre = d->geometry().center() - screen.window()->geometry().center();
                    d->reject();
                    tick->deleteLater();
                    return;
                }
        });
        tick->start(20);
        // The question is handed over already in the right language, whereas the title is passed
        // in Hungarian both times.
        const bool sure = runTask(screen.megerosit(QStringLiteral("Kuka ürítése"),
                                                   lang == QLatin1String("hu") ? QStringLiteral("A mappa ÖSSZES levele véglegesen törlődik. Biztos?")
                                                                               : QStringLiteral("ALL messages in this mailbox will be erased. Are you sure?")));
        // Rejecting the dialog must count as a no, since the caller erases mail on a yes.
        EXPECT_FALSE(sure);
        EXPECT_EQ(accept, QStringLiteral("Igen"));
        EXPECT_EQ(cancel, lang == QLatin1String("hu") ? QStringLiteral("Mégse") : QStringLiteral("Cancel"));
        // Centres are whole pixels, so rounding can shift them: a rectangle from 0 that is 1000
        // wide has its centre at 499. Two pixels of difference are allowed.
        EXPECT_LE(std::abs(offCentre.x()), 2) << offCentre.x();
        EXPECT_LE(std::abs(offCentre.y()), 2) << offCentre.y();
    }
    kestrova::appLang().set(QStringLiteral("hu"));
}

// The fetched pages teach the address book; the reader adds the sender by hand and replies; the
// address book lists every entry with its source.
TEST_F(EmailScreenActionsTest, ThePagesTeachTheAddressBookAndTheReaderAddsTheSender) {
    server.addUser(user, QStringLiteral("pw"));
    // The address book is one instance for the whole process. A random sender cannot be in it from
    // an earlier test, so finding the entry shows that this page's load added it.
    const QString sender = QStringLiteral("uj%1@kuldo.hu").arg(QUuid::createUuid().toString(QUuid::Id128).left(6));
    server.seed(user, {QStringLiteral("From: Új Küldő <%1>\r\nTo: %2\r\nCc: Másolt <masolt@kuldo.hu>\r\nSubject: Címes\r\n"
                                      "Message-ID: <cim1@kuldo.hu>\r\n\r\nszöveg\r\n").arg(sender, user).toUtf8()});
    EnvGuard map("KESTROVA_MAIL_PORT_MAP", server.portMap());
    AddressBook &book = AddressBook::instance();
    EmailScreen screen(nullptr, options());
    screen.resize(1000, 700);
    screen.show();
    connect(screen);
    const auto learned = book.entry(sender);
    ASSERT_TRUE(learned);
    EXPECT_EQ(learned->nev, QStringLiteral("Új Küldő"));
    EXPECT_TRUE(book.entry(QStringLiteral("masolt@kuldo.hu")));

    EXPECT_FALSE(screen.findChild<QWidget *>(QStringLiteral("readerActions")));
    runTask(screen.openMessage(*listed(screen, QStringLiteral("Címes"))));
    QWidget *actions = nullptr;
    // An earlier set of actions may still be in the widget tree while hidden, so the visible one
    // is taken rather than the first by name.
    for (QWidget *w : screen.findChildren<QWidget *>(QStringLiteral("readerActions")))
        if (w->isVisible()) actions = w;
    ASSERT_TRUE(actions);
    actions->findChild<QAction *>(QStringLiteral("addSenderButton"))->trigger();
    // The page load has already learned this sender, so adding by hand must say so instead of
    // making a second entry.
    EXPECT_EQ(screen.noticeText(), QStringLiteral("Már a címjegyzékben van: ") + sender);
    // Reply: the composer to the sender, with the subject.
    actions->findChild<QAction *>(QStringLiteral("replyButton"))->trigger();
    // The reply loads the whole message from its server first.
    ComposeDialog *composer = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (composer = screen.findChild<ComposeDialog *>()) != nullptr; }));
    ASSERT_EQ(composer->toField()->chips().size(), 1);
    // A chip shows either the name with the address in angle brackets or the bare address. Both
    // are accepted, as the test is about who receives the reply.
    EXPECT_TRUE(composer->toField()->chips()[0].endsWith(QLatin1Char('<') + sender + QLatin1Char('>')) ||
                composer->toField()->chips()[0] == sender) << composer->to().toStdString();
    EXPECT_EQ(composer->subjectField()->text(), QStringLiteral("Re: Címes"));
    runTask(composer->discard());

    // The test takes over the dialog and deletes it when it ends.
    std::unique_ptr<AddressBookDialog> dialog(screen.openAddressBook());
    QTreeWidget *list = dialog->list();
    bool found = false;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(0) == QStringLiteral("Új Küldő <%1>").arg(sender)) {
            found = true;
            EXPECT_EQ(list->topLevelItem(i)->text(1), QStringLiteral("korábbi"));
        }
    EXPECT_TRUE(found);
    // Compared with the book's own size and not a fixed number, since other tests in the process
    // may have added entries.
    EXPECT_EQ(list->topLevelItemCount(), book.size());
}

// The inbox read before shows from the cache also when the server cannot be reached.
TEST_F(EmailScreenActionsTest, TheCachedListShowsWithoutTheServer) {
    server.addUser(user, QStringLiteral("pw"));
    server.seed(user, demoMessages(user, 3));
    testing_support::TcpRelay relay(static_cast<quint16>(server.imapsPort()));
    EnvGuard map("KESTROVA_MAIL_PORT_MAP", QStringLiteral("993=%1").arg(QUrl(relay.url()).port()));
    {
        EmailScreen screen(nullptr, options());
        connect(screen);
        // A row has three lines, so two line breaks, once its preview is in. Leaving earlier could
        // leave the cache without the previews that the offline screen is checked for.
        ASSERT_TRUE(spinUntil([&] { return screen.mailLayout()->rowText(0).count(QLatin1Char('\n')) == 2; })) << "no preview";
    }
    // Cut before the second screen is built, because it starts loading by itself on construction.
    relay.cut = true;
    EmailScreen offline(nullptr, options());
    // The test does not connect this one: the screen tries the stored account alone. The longer
    // limit leaves time for the attempt to fail.
    ASSERT_TRUE(spinUntil([&] { return !offline.state().loading && !offline.state().busy; }, std::chrono::seconds(30)));
    EXPECT_TRUE(offline.state().error);
    // Three plain messages and seven demo files make ten; the conversation of four folds into one
    // row, leaving 10 - 3 = 7.
    ASSERT_EQ(offline.mailLayout()->rows().size(), 7);
    const int news = rowOf(offline, QStringLiteral("Heti helyszínajánló: 5 budai villa"));
    ASSERT_GE(news, 0);
    EXPECT_TRUE(offline.mailLayout()->rowText(news).contains(QStringLiteral("Ezen a héten öt budai villát")))
        << offline.mailLayout()->rowText(news).toStdString();
    EXPECT_EQ(offline.mailLayout()->rows()[0].decodedSubject(), QStringLiteral("VÁ: Helyszín: Gozsdu-udvar, éjszakai forgatás"));
    EXPECT_EQ(offline.mailLayout()->threads()[0].size(), 4);
}

}  // namespace

// Ctrl+N in the Email tab opens the composer on the open account, and what is written there
// reaches the recipient through the account's own server.
TEST_F(EmailScreenActionsTest, CtrlNWritesANewMessageThatReachesTheSink) {
    // With no undo period the message leaves at once, so this test needs no clock for sending.
    emailUndoSendSec().set(0);
    server.addUser(user, QStringLiteral("pw"));
    server.seed(user, demoMessages(user, 3));
    EnvGuard map("KESTROVA_MAIL_PORT_MAP", server.portMap());
    EmailScreen screen(nullptr, options());
    screen.resize(1000, 700);
    screen.show();
    connect(screen);
    ASSERT_FALSE(screen.findChild<ComposeDialog *>());
    // Given straight to the layout's key handler, so the test does not depend on which widget has
    // the focus. A true result means the key was taken.
    QKeyEvent ctrlN(QEvent::KeyPress, Qt::Key_N, Qt::ControlModifier);
    EXPECT_TRUE(screen.mailLayout()->handleKey(&ctrlN));
    auto *composer = screen.findChild<ComposeDialog *>();
    ASSERT_TRUE(composer);
    // An address of its own for each run: whatever the shared server delivers to it can only come
    // from this composer.
    const QString to = QStringLiteral("n%1@example.org").arg(QUuid::createUuid().toString(QUuid::Id128).left(10));
    composer->toField()->input()->setFocus();
    // The comma ends the typed address, as it would for a user; the mail must arrive at the
    // address without it.
    QTest::keyClicks(composer->toField()->input(), to + QLatin1Char(','));
    composer->subjectField()->setText(QStringLiteral("Bejárás holnap"));
    composer->bodyEditor()->setFocus();
    QTest::keyClicks(composer->bodyEditor(), QStringLiteral("Reggel 7-kor a Vermezon."));
    composer->sendButton()->click();
    ASSERT_TRUE(spinUntil([&] { return !server.delivered(to).isEmpty(); }));
    const std::optional<mail::MimeMessage> got = mail::parseMessage(server.delivered(to).first());
    ASSERT_TRUE(got);
    EXPECT_EQ(got->subject.value_or(QString()), QStringLiteral("Bejárás holnap"));
    EXPECT_TRUE(got->textPlain.value_or(QString()).contains(QStringLiteral("Reggel 7-kor a Vermezon.")));
    ASSERT_EQ(got->from.size(), 1);
    EXPECT_EQ(got->from[0].address, user) << "sent from the open account";
}

// A reply waiting out its undo period marks its original answered in the list once it went; a
// message still waiting when the tab goes (a project switch disconnects its services) still arrives.
TEST_F(EmailScreenActionsTest, WaitingRepliesMarkTheListAndOutliveTheTab) {
    // Hides the fixture's clock of the same name inside this test. This one moves the waiting
    // sends and counts in seconds, while options() still hands the fixture's clock to the screen.
    PendingSendClock clock;
    emailUndoSendSec().set(10);
    server.addUser(user, QStringLiteral("pw"));
    server.seed(user, {QStringLiteral("From: Kiss Anna <anna@x.hu>\r\nTo: %1\r\nSubject: Valaszolt\r\n"
                                      "Message-ID: <v1@x.hu>\r\n\r\nSzia\r\n").arg(user).toUtf8()});
    EnvGuard map("KESTROVA_MAIL_PORT_MAP", server.portMap());
    // On the heap so that the test can destroy it halfway, while a message is still waiting.
    auto screen = std::make_unique<EmailScreen>(nullptr, options());
    screen->resize(1000, 700);
    screen->show();
    connect(*screen);
    const MailMessage original = *listed(*screen, QStringLiteral("Valaszolt"));
    runTask(screen->openMessage(original));
    // Given a message, the composer opens as a reply to it; further down, the call without one
    // starts a new message.
    ComposeDialog *reply = screen->openComposer(screen->state().openMessage);
    ASSERT_TRUE(reply);
    // This address is fixed and the server is shared, so the test compares with the count from
    // before instead of expecting exactly one.
    const qsizetype before = server.delivered(QStringLiteral("anna@x.hu")).size();
    quint64 id = 0;
    QObject::connect(reply, &ComposeDialog::queued, [&](quint64 q) { id = q; });
    reply->sendButton()->click();
    ASSERT_TRUE(spinUntil([&] { return id != 0; }));
    // Still inside the undo period, where the send can be taken back, so the original must not
    // look answered yet.
    EXPECT_FALSE(listed(*screen, QStringLiteral("Valaszolt"))->hasFlag(QStringLiteral("\\Answered")));
    // Ten seconds, the full undo period set above. The mark appears only after the server has
    // accepted the reply, hence the wait.
    clock.advance(10);
    ASSERT_TRUE(spinUntil([&] { return listed(*screen, QStringLiteral("Valaszolt"))->hasFlag(QStringLiteral("\\Answered")); }));
    EXPECT_EQ(server.delivered(QStringLiteral("anna@x.hu")).size(), before + 1);

    ComposeDialog *fresh = screen->openComposer();
    const QString to = QStringLiteral("w%1@example.org").arg(QUuid::createUuid().toString(QUuid::Id128).left(10));
    fresh->toField()->veglegesit(to);
    fresh->subjectField()->setText(QStringLiteral("Projektváltás előtt"));
    // Cleared before the second send; otherwise the first reply's number would end the wait below
    // at once.
    id = 0;
    QObject::connect(fresh, &ComposeDialog::queued, [&](quint64 q) { id = q; });
    fresh->sendButton()->click();
    ASSERT_TRUE(spinUntil([&] { return id != 0; }));
    // The order matters: the screen goes first and the time runs out afterwards. The message can
    // then only arrive if the waiting send does not depend on the screen or its connection.
    screen.reset();
    clock.advance(10);
    ASSERT_TRUE(spinUntil([&] { return !server.delivered(to).isEmpty(); }));
    emailUndoSendSec().set(10);
}
