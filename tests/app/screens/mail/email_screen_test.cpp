/*
 * Tests of the mail screen, run against a local test server and, where timing matters, through a
 * relay that can hold a connection until the test releases it. A typical test adds a user, seeds
 * numbered messages and saves the account before it builds the screen, because the screen connects
 * from the stored account on its own at start-up. The tests then drive the screen's coroutines,
 * either waiting for them or leaving them in flight, and compare its state, its widgets and the
 * server's folders. Several also save pictures under different widths, themes and languages.
 * Settings, theme and language live outside the screen, so tests that change them for pictures or
 * ordering set them again before they end.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUuid>

#include "core/app_paths.h"
#include "core/theme_mode.h"
#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "platform/backend/secure_store.h"
#include "screens/mail/column_list.h"
#include "screens/mail/compact_mail_row.h"
#include "screens/mail/email_screen.h"
#include "screens/mail/email_settings_dialog.h"
#include "screens/mail/mail_layout_narrow.h"
#include "screens/mail/mail_layout.h"
#include "screens/mail/mail_sidebar.h"
#include "screens/mail/thread_list.h"
#include "screens/mail/thread_reader.h"
#include "services/frame/run_reported.h"
#include "services/mail/email_store.h"
#include "services/mail/mail_cache.h"
#include "services/mail/mail_service.h"
#include "services/mail/mail_text.h"
#include "mail_screen_fixture.h"
#include "support/env_guard.h"
#include "support/mail_server.h"
#include "support/png.h"
#include "support/task_runner.h"
#include "support/tcp_relay.h"
#include "theme/theme.h"
#include "widgets/kvo_switch.h"

using testing_support::runTask;
using testing_support::spinUntil;

namespace {

QByteArray plain(const QString &to, int n, const QDateTime &date, const QString &subject = {}) {
    return QStringLiteral("From: Feladó %1 <f%1@example.org>\r\nTo: %2\r\nSubject: %3\r\nDate: %4\r\n"
                          "Message-ID: <n%1@example.org>\r\n\r\nSzöveg %1\r\n")
        .arg(n)
        .arg(to, subject.isEmpty() ? QStringLiteral("Levél %1").arg(n) : subject, date.toString(Qt::RFC2822Date))
        .toUtf8();
}

// Dates start ten days ago and grow by one minute per number, so a higher number is a newer
// message. numbered(to, 1, 3) shows newest first as 3, 2, 1. A batch seeded later with higher
// numbers is newer still, because its start is taken from the clock again.
QList<QByteArray> numbered(const QString &to, int from, int count) {
    QList<QByteArray> out;
    const QDateTime start = QDateTime::currentDateTime().addDays(-10);
    for (int n = from; n < from + count; ++n) out << plain(to, n, start.addSecs(60LL * n));
    return out;
}

// A message without a decodable subject adds an empty string, so the result keeps one entry per
// message and a comparison also checks the count.
QStringList subjects(const QList<MailMessage> &messages) {
    QStringList out;
    for (const MailMessage &m : messages) out << m.decodedSubject().value_or(QString());
    return out;
}

// The relay's local port, taken from its URL; the tests put it into the port map as "993=port" so
// that IMAP connections pass through the relay.
quint16 portOf(const testing_support::TcpRelay &relay) { return quint16(QUrl(relay.url()).port()); }

// Points the mail port at the test server for every test. A test that wants to hold traffic sets
// the same variable again with its own guard, after it has created the relay whose port it names.
class EmailScreenTest : public MailScreenFixture {
protected:
    // Held by pointer because the guard is made in SetUp, after the base fixture's own set-up, and
    // not when the test object is constructed.
    std::unique_ptr<EnvGuard> portMap;

    void SetUp() override {
        MailScreenFixture::SetUp();
        portMap = std::make_unique<EnvGuard>("KESTROVA_MAIL_PORT_MAP", server.portMap());
    }
    // Writes the number of messages per page straight to the settings. The tests call it before
    // they build the screen, so the first load already uses it.
    static void pageSize(int n) { AppPaths::settings()->setValue(QStringLiteral("email_fetch"), n); }
    // The default connect limit of 25 seconds leaves room for a normal connect. Tests that want
    // the limit to pass while the relay holds the server give 300 ms instead.
    EmailScreen::Options options(int connectLimitMs = 25'000) {
        EmailScreen::Options o;
        o.store = &store;
        o.teamLimitMs = 200;
        o.connectLimitMs = connectLimitMs;
        return o;
    }
    // The screen on its first connect's result.
    static void waitLoaded(EmailScreen &screen) {
        // Both flags count: with a cache the window is shown early while the screen is still busy
        // with the server. The function returns void because ASSERT_TRUE leaves it with a plain
        // return.
        ASSERT_TRUE(spinUntil([&] { return !screen.state().loading && !screen.state().busy; }, std::chrono::seconds(30)));
    }
    // Looks a folder up by its shown name. A missing one is reported with ADD_FAILURE, since the
    // fatal assertions cannot be used in a function that returns a value; the caller then gets a
    // default mailbox and the test is already marked failed.
    mail::MailMailbox boxNamed(const EmailScreen &screen, const QString &name) const {
        for (const mail::MailMailbox &b : screen.state().boxes)
            if (b.name == name) return b;
        ADD_FAILURE() << "no folder " << name.toStdString();
        return {};
    }
};

// What the tab shows at start-up: the connect form without any account; the cached inbox, busy,
// while the server is held; the connect form when a connect outlasts its limit without a cache,
// then the window once it ends; the window with the error when the connect fails.
TEST_F(EmailScreenTest, StartUpShowsFormCacheOrWindow) {
    {
        // Nothing has been saved to the store yet, so start-up finds no account and ends on the
        // connect form.
        EmailScreen screen(nullptr, options());
        ASSERT_TRUE(spinUntil([&] { return screen.shownPage() == QLatin1String("connect"); }));
        EXPECT_FALSE(screen.state().account);
    }

    server.addUser(user, QStringLiteral("pw"));
    server.seed(user, numbered(user, 1, 3));
    runTask(store.save(account()));
    // The cached message has a subject that the server does not hold, so the list shows at once
    // whether it came from the cache or from the server.
    MailMessage cachedOne;
    cachedOne.uid = 77;
    cachedOne.envelope.subject = QStringLiteral("Tegnapi levél");
    MailCache::ment(user, QStringLiteral("INBOX"), {cachedOne}, {});
    {
        testing_support::TcpRelay relay(quint16(server.imapsPort()));
        EnvGuard map("KESTROVA_MAIL_PORT_MAP", QStringLiteral("993=%1").arg(portOf(relay)));
        // Has to be set before the screen is built, since the screen starts connecting by itself.
        // The predicate accepts whatever bytes come first.
        relay.holdNext([](const QByteArray &) { return true; });
        EmailScreen screen(nullptr, options());
        ASSERT_TRUE(spinUntil([&] { return screen.shownPage() == QLatin1String("window"); }));
        EXPECT_TRUE(screen.state().busy);
        EXPECT_TRUE(screen.mailLayout()->busyShown());
        EXPECT_EQ(subjects(screen.state().messages), QStringList{QStringLiteral("Tegnapi levél")});
        // The cache supplies messages only; the folder list arrives with the server's answer,
        // which is still held here.
        EXPECT_TRUE(screen.state().boxes.isEmpty());
        // The cached window can appear before the connection has reached the relay, so the test
        // waits for the hold before it lets the traffic go.
        ASSERT_TRUE(spinUntil([&] { return relay.holding(); }));
        relay.release();
        waitLoaded(screen);
        EXPECT_EQ(subjects(screen.state().messages),
                  (QStringList{QStringLiteral("Levél 3"), QStringLiteral("Levél 2"), QStringLiteral("Levél 1")}));
        EXPECT_FALSE(screen.state().boxes.isEmpty());
        EXPECT_FALSE(screen.mailLayout()->busyShown());
    }

    // Without the cached inbox, start-up has nothing to show while it waits, and the connect limit
    // decides what the user sees.
    QFile::remove(MailCache::fajl(user, QStringLiteral("INBOX")));
    {
        testing_support::TcpRelay relay(quint16(server.imapsPort()));
        EnvGuard map("KESTROVA_MAIL_PORT_MAP", QStringLiteral("993=%1").arg(portOf(relay)));
        relay.holdNext([](const QByteArray &) { return true; });
        EmailScreen screen(nullptr, options(300));
        ASSERT_TRUE(spinUntil([&] { return screen.shownPage() == QLatin1String("connect"); }));
        ASSERT_TRUE(relay.holding()) << "the limit passed while the server was held";
        relay.release();
        // The late connect replaces the form with the window by itself; both conditions are needed
        // because the window may be shown while loading goes on.
        ASSERT_TRUE(spinUntil([&] { return screen.shownPage() == QLatin1String("window") && !screen.state().busy; },
                              std::chrono::seconds(30)));
        EXPECT_EQ(screen.state().messages.size(), 3);
    }

    // The saved password no longer matches the server's "pw", so the login is refused. The window
    // must still come up, with an error text that does not repeat the password and with an empty
    // folder list.
    runTask(store.save(account(user, QStringLiteral("wrong-secret"))));
    {
        EmailScreen screen(nullptr, options());
        waitLoaded(screen);
        EXPECT_EQ(screen.shownPage(), QStringLiteral("window"));
        ASSERT_TRUE(screen.state().error);
        EXPECT_FALSE(screen.state().error->contains(QStringLiteral("wrong-secret")));
        EXPECT_FALSE(screen.mailLayout()->errorText().isEmpty());
        EXPECT_TRUE(screen.state().boxes.isEmpty());
    }
}

// The account's password and refresh token are each replaced by three dots wherever they stand in
// the text; a message that contains neither comes back unchanged. The function needs no screen, so
// it is called on the class.
TEST_F(EmailScreenTest, ShownErrorsHideSecrets) {
    EmailAccount a = account(QString(), QStringLiteral("hunter22"));
    a.refreshToken = QStringLiteral("1//refresh-token");
    EXPECT_EQ(EmailScreen::shownError(QStringLiteral("LOGIN hunter22 refused (1//refresh-token)"), a),
              QStringLiteral("LOGIN ••• refused (•••)"));
    EXPECT_EQ(EmailScreen::shownError(QStringLiteral("Authentication failed"), a), QStringLiteral("Authentication failed"));
}

// A start-up connect that ends after its limit, when the user has connected another account
// meanwhile, keeps only its folder list: the view the user chose stays.
TEST_F(EmailScreenTest, LateStartUpConnectKeepsTheUsersView) {
    // Eight hex digits of a new UUID make the second address different on each run, so a cache
    // file from an earlier run does not match it.
    const QString other = QStringLiteral("o%1@example.org").arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
    server.addUser(user, QStringLiteral("pw"));
    server.addUser(other, QStringLiteral("pw"));
    server.seed(user, numbered(user, 1, 2));
    // The second account holds only Levél 10 and the first holds Levél 1 and 2, so the subjects in
    // the list tell whose inbox is shown.
    server.seed(other, numbered(other, 10, 1));
    runTask(store.save(account()));
    testing_support::TcpRelay relay(quint16(server.imapsPort()));
    // Both accounts' connections go through the relay; only the first is held.
    EnvGuard map("KESTROVA_MAIL_PORT_MAP", QStringLiteral("993=%1").arg(portOf(relay)));
    relay.holdNext([](const QByteArray &) { return true; });
    EmailScreen screen(nullptr, options(300));
    ASSERT_TRUE(spinUntil([&] { return screen.shownPage() == QLatin1String("connect"); }));
    ASSERT_TRUE(relay.holding());
    // Connects the second account while the first connection is still held, so the first one
    // finishes after the user's choice.
    runTask(screen.connect(account(other)), std::chrono::seconds(30));
    ASSERT_EQ(screen.state().account->email, other);
    relay.release();
    // The late load has ended once it has written the account's inbox cache.
    ASSERT_TRUE(spinUntil([&] { return QFile::exists(MailCache::fajl(user, QStringLiteral("INBOX"))); }, std::chrono::seconds(30)));
    // The next checks are that something did not happen, so the event loop gets a little time to
    // run whatever follows the cache write.
    QTest::qWait(20);
    // The folder lists are kept under the account's address in lower case, so a lookup has to
    // lower it too.
    EXPECT_TRUE(screen.state().accountBoxes.contains(user.toLower()));
    EXPECT_EQ(screen.state().account->email, other);
    EXPECT_EQ(subjects(screen.state().messages), QStringList{QStringLiteral("Levél 10")});
}

// Paging: the later of two folder opens wins; a refresh with three pages keeps the older pages
// and the open message as its fresh copy; a page with nothing new ends paging; a page that comes
// after the folder changed is dropped.
TEST_F(EmailScreenTest, FoldersPagesAndRefresh) {
    server.addUser(user, QStringLiteral("pw"));
    server.seed(user, numbered(user, 1, 35));
    // With 35 messages and pages of 10, the first page holds Levél 35 to 26 and the third ends at
    // Levél 6.
    pageSize(10);
    runTask(store.save(account()));
    EmailScreen screen(nullptr, options());
    screen.resize(1000, 700);
    // The screen must really be shown: isVisible() is false for any child of a hidden window,
    // which would make the check on the load-more bar below pass for the wrong reason.
    screen.show();
    waitLoaded(screen);
    ASSERT_EQ(screen.state().messages.size(), 10);
    ASSERT_TRUE(screen.state().box);
    // A copy, because the state's current folder changes when other folders are opened below.
    const mail::MailMailbox inbox = *screen.state().box;
    // Previews arrive after the message list, so the end of loading is not enough to wait for.
    ASSERT_TRUE(spinUntil([&] { return screen.state().previews.size() == 10; })) << "previews of the first page";
    EXPECT_TRUE(screen.mailLayout()->rowText(0).contains(QStringLiteral("Szöveg 35")));

    runTask(screen.tovabbiak());
    runTask(screen.tovabbiak());
    ASSERT_EQ(screen.state().page, 3);
    ASSERT_EQ(screen.state().messages.size(), 30);
    EXPECT_EQ(screen.state().messages.last().decodedSubject(), QStringLiteral("Levél 6"));

    // The open message (Levél 30) is flagged on the server meanwhile; two new messages come.
    MailMessage open;
    for (const MailMessage &m : screen.state().messages)
        if (m.decodedSubject() == QStringLiteral("Levél 30")) open = m;
    screen.setOpenMessage(open);
    // The flag is set through the service and the updated message it returns is dropped. The
    // screen's open copy therefore stays unflagged until the refresh replaces it.
    runTask(screen.state().service->setFlagged(open, true));
    server.seed(user, numbered(user, 36, 2));
    runTask(screen.refresh());
    EXPECT_EQ(screen.state().page, 3);
    // The 30 messages already listed plus the two new ones. A refresh that fetched just three
    // pages' worth would give 30 and lose Levél 7 and 6 from the end.
    EXPECT_EQ(screen.state().messages.size(), 32);
    EXPECT_EQ(screen.state().messages.first().decodedSubject(), QStringLiteral("Levél 37"));
    EXPECT_EQ(screen.state().messages.last().decodedSubject(), QStringLiteral("Levél 6"));
    ASSERT_TRUE(screen.state().openMessage);
    EXPECT_TRUE(screen.state().openMessage->hasFlag(QStringLiteral("\\Flagged")));

    // Sent (empty) and then the inbox again before Sent has answered: the inbox only.
    const mail::MailMailbox sent = boxNamed(screen, QStringLiteral("Sent"));
    // runReported starts the task without waiting for it, while runTask waits for its end, so the
    // inbox is opened while the request for Sent is still under way.
    runReported(screen.openBox(sent));
    runTask(screen.openBox(inbox));
    ASSERT_TRUE(spinUntil([&] { return !screen.state().busy; }));
    // Leaves time for a late answer for Sent to arrive and, if it were not dropped, to overwrite
    // the inbox.
    QTest::qWait(50);
    EXPECT_EQ(screen.state().box->path, inbox.path);
    // Opening a folder starts paging again: the three pages loaded earlier are gone and the first
    // ten messages are back.
    EXPECT_EQ(screen.state().messages.size(), 10);
    EXPECT_EQ(screen.state().page, 1);

    // A load-more that ends after the folder changed adds nothing to the new one.
    runReported(screen.tovabbiak());
    runTask(screen.openBox(sent));
    ASSERT_TRUE(spinUntil([&] { return !screen.state().loadingMore && !screen.state().busy; }));
    // Sent is empty on the server, so any message here would come from the inbox page that was
    // still loading.
    EXPECT_TRUE(screen.state().messages.isEmpty());
    EXPECT_EQ(screen.state().page, 1);

    // Four pages of 10 hold all 37; the fifth brings nothing new.
    runTask(screen.openBox(inbox));
    // The list grows from 10 to 20, 30 and 37; the fourth call finds nothing more and sets noMore,
    // which hides the load-more bar.
    for (int i = 0; i < 4; ++i) runTask(screen.tovabbiak());
    EXPECT_EQ(screen.state().messages.size(), 37);
    EXPECT_TRUE(screen.state().noMore);
    EXPECT_FALSE(screen.mailLayout()->moreBar()->isVisible());
}

// The reading pane's fetch and a refresh on the tab's one connection: the reader's request is
// held at the server's door while new mail arrives and the refresh starts; once it goes on, the
// refresh still brings both new messages and the reader the open message's body.
TEST_F(EmailScreenTest, RefreshRacingTheReadersFetch) {
    server.addUser(user, QStringLiteral("pw"));
    server.seed(user, numbered(user, 1, 12));
    pageSize(10);
    emailMarkReadSec().set(-1);
    runTask(store.save(account()));
    testing_support::TcpRelay relay(quint16(server.imapsPort()));
    EnvGuard map("KESTROVA_MAIL_PORT_MAP", QStringLiteral("993=%1").arg(portOf(relay)));
    EmailScreen screen(nullptr, options());
    screen.resize(1000, 700);
    screen.show();
    waitLoaded(screen);
    ASSERT_TRUE(spinUntil([&] { return screen.state().previews.size() == 10; }));
    // Twelve messages with pages of 10 put Levél 2 on the second page, outside the ten previews
    // waited for above.
    runTask(screen.tovabbiak());
    ASSERT_EQ(screen.state().messages.size(), 12);
    MailMessage open;
    for (const MailMessage &m : screen.state().messages)
        if (m.decodedSubject() == QStringLiteral("Levél 2")) open = m;
    // A precondition of the race: with the body already present the reader would have nothing to
    // fetch.
    ASSERT_FALSE(open.content.has_value());
    // Armed only now, when the previews and the second page have finished, so that the next
    // request through the relay is the reader's.
    relay.holdNext([](const QByteArray &) { return true; });
    screen.setOpenMessage(open);
    auto *pane = screen.mailLayout()->findChild<SzalOlvaso *>();
    // Checked right after the message is opened, without running the event loop: the pane must
    // count the fetch as started at once.
    ASSERT_TRUE(pane && pane->isFetching(open));
    ASSERT_TRUE(spinUntil([&] { return relay.holding(); }));
    server.seed(user, numbered(user, 13, 2));
    bool refreshed = false;
    // The refresh is launched and not awaited, because it shares the connection with the held
    // request. Waiting for it here would never reach the release below.
    launchBound(&screen, QStringLiteral("refresh"), [&]() -> QCoro::Task<> {
        co_await screen.refresh();
        refreshed = true;
    });
    // Lets the refresh start and meet the held request before the relay lets go.
    QTest::qWait(50);
    relay.release();
    ASSERT_TRUE(spinUntil([&] { return refreshed; }, std::chrono::seconds(30)));
    EXPECT_EQ(screen.state().messages.size(), 14);
    EXPECT_EQ(screen.state().messages.first().decodedSubject(), QStringLiteral("Levél 14"));
    ASSERT_TRUE(spinUntil([&] { return pane->isLoaded(open); }));
    // The local copy never receives the body; it only identifies the message, and the pane hands
    // back its own copy with the content filled in.
    EXPECT_TRUE(pane->uzenet(open).content.has_value());
    ASSERT_TRUE(spinUntil([&] { return screen.mailLayout()->readerText().contains(QStringLiteral("Szöveg 2")); }))
        << screen.mailLayout()->readerText().toStdString();
    // The preference is not part of the screen and is not undone when the screen is destroyed, so
    // it is set again here.
    emailMarkReadSec().set(0);
}

// The list's order under the sort preferences, and a due reminder first whatever the key.
TEST_F(EmailScreenTest, ThreadOrderTable) {
    // Message n is dated n hours after 9:00 on 1 March 2025, so a higher UID is later. No reply
    // headers are filled in, which leaves the subject as the only thing that can join two messages
    // into a thread.
    auto msg = [](int n, const QString &from, const QString &subject, bool seen = true) {
        MailMessage m;
        m.uid = quint32(n);
        m.envelope.date = QDateTime(QDate(2025, 3, 1), QTime(9, 0)).addSecs(3600LL * n);
        m.envelope.from = {{from, from.toLower() + QStringLiteral("@example.org")}};
        m.envelope.subject = subject;
        m.envelope.messageId = QStringLiteral("<%1@x>").arg(n);
        m.flags = seen ? QStringList{QStringLiteral("\\Seen")} : QStringList{};
        return m;
    };
    // Messages 1 and 2 form one thread through "Alma" and "Re: Alma"; 3 stands alone and is the
    // only unread one.
    const QList<MailMessage> messages{msg(1, QStringLiteral("Anna"), QStringLiteral("Alma")),
                                      msg(2, QStringLiteral("Zoli"), QStringLiteral("Re: Alma")),
                                      msg(3, QStringLiteral("Béla"), QStringLiteral("Körte"), false)};
    // due holds the Message-IDs whose reminder is due; firstUids holds the UID of the first
    // message of each expected thread, in list order.
    struct Case {
        bool threading, newestTop, unreadFirst;
        QString key;
        QSet<QString> due;
        QList<quint32> firstUids;
    };
    // With threading and newest on top, 3 leads and the Alma thread is led by its newer message,
    // giving 3, 2; turned round, it is 1, 3. By sender with newestTop the names run downwards:
    // Zoli, Béla, Anna, so 2, 3, 1. A due reminder on 1 moves it to the front and leaves the
    // others in order: 1, 2, 3. Unread first moves 3 ahead of Zoli and Anna: 3, 2, 1.
    const QList<Case> cases{
        {false, false, false, QStringLiteral("date"), {}, {1, 2, 3}},
        {true, true, false, QStringLiteral("date"), {}, {3, 2}},
        {true, false, false, QStringLiteral("date"), {}, {1, 3}},
        {false, true, false, QStringLiteral("from"), {}, {2, 3, 1}},
        {false, true, false, QStringLiteral("from"), {QStringLiteral("<1@x>")}, {1, 2, 3}},
        {false, true, true, QStringLiteral("from"), {}, {3, 2, 1}},
        {false, true, false, QStringLiteral("subject"), {QStringLiteral("<1@x>")}, {1, 3, 2}},
    };
    for (const Case &c : cases) {
        // Every case sets all four preferences, since they keep their values from one case to the
        // next.
        emailThreading().set(c.threading);
        emailNewestTop().set(c.newestTop);
        emailUnreadFirst().set(c.unreadFirst);
        emailSortKey().set(c.key);
        QList<quint32> got;
        for (const QList<MailMessage> &thread : MailLayout::rendezettSzalak(messages, c.due)) got << *thread.first().uid;
        EXPECT_EQ(got, c.firstUids) << c.key.toStdString() << " threading " << c.threading << " newest " << c.newestTop;
    }
    emailThreading().set(true);
    emailNewestTop().set(true);
    EXPECT_EQ(MailLayout::szalOf(messages, messages[1]).size(), 2);
    // szalOf gives the conversation oldest first even with newestTop on, unlike rendezettSzalak,
    // which leads the same thread with its newer message.
    EXPECT_EQ(*MailLayout::szalOf(messages, messages[1]).first().uid, 1u);
    EXPECT_TRUE(MailLayout::szalOf(messages, std::nullopt).isEmpty());
}

// Leaving the screen with a deletion in its undo window carries the deletion out on the server
// before that account's connection is closed.
TEST_F(EmailScreenTest, DisposeRunsPendingDeletionBeforeDisconnecting) {
    server.addUser(user, QStringLiteral("pw"));
    server.seed(user, numbered(user, 1, 2));
    runTask(store.save(account()));
    // Created with new so that the test can destroy the screen at a chosen moment and go on
    // checking afterwards.
    auto *screen = new EmailScreen(nullptr, options());
    waitLoaded(*screen);
    ASSERT_EQ(screen->state().messages.size(), 2);
    const MailMessage doomed = screen->state().messages.first();
    // The service may be destroyed during the test; a QPointer turns null then, which both the
    // action and the wait below rely on.
    QPointer<MailService> service = screen->svcOf(doomed);
    bool connectedWhenDeleting = false;
    // The 60-second undo window is longer than the 20 seconds waited below, so the deletion cannot
    // be the work of the timer running out; it has to come from the screen's destruction.
    screen->deferAction(doomed, service, [service, doomed, &connectedWhenDeleting]() -> QCoro::Task<> {
        QPointer<MailService> s = service;
        // Recorded before the deletion is sent, to prove the order: the connection must still be
        // open when the action runs.
        connectedWhenDeleting = s && s->client() && s->client()->isConnected();
        if (s) co_await s->deleteMessage(doomed);
    }, 60'000);
    delete screen;
    // The test must not end before this, since the action writes to a local variable by reference.
    // A missing service or client means that the clean-up has reached the disconnect.
    ASSERT_TRUE(spinUntil([&] { return !service || !service->client(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(connectedWhenDeleting);
    // A second, independent connection asks the server itself what is left. The newest message,
    // Levél 2, was deleted, so Levél 1 remains.
    MailService check;
    runTask(check.connect(account()));
    const QList<MailMessage> left = runTask(check.fetchInbox(10));
    EXPECT_EQ(subjects(left), QStringList{QStringLiteral("Levél 1")});
    runTask(check.disconnect());
}

// A flag set on a message of the inbox lands on that message even when another folder was
// selected on the same connection meanwhile.
TEST_F(EmailScreenTest, MessageCommandsRunInTheMessagesOwnFolder) {
    server.addUser(user, QStringLiteral("pw"));
    server.seed(user, numbered(user, 1, 1));
    MailService service;
    runTask(service.connect(account()));
    const auto work = runTask(service.createMailbox(QStringLiteral("Work")));
    ASSERT_TRUE(work);
    const QByteArray raw = plain(user, 2, QDateTime::currentDateTime());
    // Appended directly through the client, so that Work holds exactly one message. IMAP UIDs are
    // unique only within a folder, so this one can carry the same UID as the inbox message.
    runTask(service.client()->append(work->path, {}, raw));
    const QList<MailMessage> inbox = runTask(service.fetchInbox(10));
    ASSERT_EQ(inbox.size(), 1);
    // Leaves Work selected on the connection. A flag command sent by UID without selecting the
    // inbox again would hit the message in Work.
    runTask(service.selectBox(*work));
    const MailMessage flagged = runTask(service.setFlagged(inbox.first(), true));
    EXPECT_TRUE(flagged.hasFlag(QStringLiteral("\\Flagged")));
    const QList<MailMessage> workList = runTask(service.fetchMailbox(*work, 10));
    ASSERT_EQ(workList.size(), 1);
    EXPECT_FALSE(workList.first().hasFlag(QStringLiteral("\\Flagged"))) << "the same UID in another folder";
    // Fetched again from the server, because the message returned by setFlagged does not by itself
    // show what was stored.
    EXPECT_TRUE(runTask(service.fetchInbox(10)).first().hasFlag(QStringLiteral("\\Flagged")));
    runTask(service.disconnect());
}

// Saves the window in both themes and checks the pixels of the first message row, so that a list
// which has its entries but paints nothing is noticed. Thirteen messages make twelve rows, as the
// answer shares a thread with Levél 12.
TEST_F(EmailScreenTest, WindowOnTheDemoMailboxPicture) {
    server.addUser(user, QStringLiteral("pw"));
    QList<QByteArray> messages = numbered(user, 1, 12);
    messages << plain(user, 50, QDateTime::currentDateTime().addSecs(-600), QStringLiteral("Re: Levél 12"));
    server.seed(user, messages);
    runTask(store.save(account()));
    EmailScreen screen(nullptr, options());
    screen.resize(1000, 700);
    screen.show();
    waitLoaded(screen);
    ASSERT_TRUE(spinUntil([&] { return !screen.state().previews.isEmpty(); }));
    EXPECT_EQ(screen.mailLayout()->rows().size(), 12) << "the answer joins its thread";
    const Oldalsav *sidebar = screen.mailLayout()->sidebar();
    ASSERT_TRUE(sidebar->tileNamed(QStringLiteral("Beérkezők")));
    EXPECT_TRUE(sidebar->tileNamed(QStringLiteral("Beérkezők"))->fields().selected);
    EXPECT_TRUE(sidebar->tileNamed(QStringLiteral("Kuka")));
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        for (const int width : {700, 1000, 1600}) {
            screen.resize(width, 700);
            // The screen is still resized to widths below kWideFrom, but no picture is taken or
            // checked there.
            if (width < MailLayout::kWideFrom) continue;
            QTest::qWait(30);
            const QString file =
                testing_support::savePng(&screen, QStringLiteral("email_screen_%1_%2").arg(dark ? "dark" : "light").arg(width));
            // The first row's bold sender is drawn in the list.
            const QImage image(file);
            ASSERT_FALSE(image.isNull());
            const SzalLista *list = screen.mailLayout()->threadList();
            // Some entries of the list carry no message, so the first one that does is looked up.
            // Its position in entries() is also its row in the model.
            int first = 0;
            while (first < list->entries().size() && !list->entries()[first].msg) ++first;
            // visualRect is relative to the list's viewport, while the picture covers the whole
            // screen, so the rectangle is moved by the viewport's position.
            const QRect row = list->visualRect(list->model()->index(first, 0)).translated(list->viewport()->mapTo(&screen, QPoint(0, 0)));
            // The picture is measured in device pixels: at a ratio of 2, the widget point (10, 20)
            // lies at (20, 40). The pixel next to the row's corner is taken as its background.
            const QColor background = image.pixelColor(row.topLeft() * image.devicePixelRatio() + QPoint(1, 1));
            bool inked = false;
            for (int x = row.left(); x < row.left() + 120 && !inked; ++x)
                for (int y = row.top(); y < row.bottom() && !inked; ++y)
                    inked = image.pixelColor(QPoint(x, y) * image.devicePixelRatio()) != background;
            EXPECT_TRUE(inked) << file.toStdString();
        }
    }
    Kvo::apply(ThemeMode::Light);
}

// Whether a row of a list has ink other than its ground within its first `span` pixels.
bool rowInked(const QImage &image, const QRect &row, int span) {
    const qreal dpr = image.devicePixelRatio();
    // The ground is read one pixel inside the row's corner, not on its very edge.
    const QColor ground = image.pixelColor((row.topLeft() + QPoint(1, 1)) * dpr);
    for (int x = row.left(); x < row.left() + span; ++x)
        for (int y = row.top() + 2; y < row.bottom() - 1; ++y)
            if (image.pixelColor(QPoint(x, y) * dpr) != ground) return true;
    return false;
}

// The column list and the narrow window on the demo mailbox, light and dark, Hungarian and
// English: the column list at 1,000 and 1,600 px, the narrow list and reader at 600 and 680 px.
TEST_F(EmailScreenTest, ColumnListAndNarrowOnTheDemoMailboxPicture) {
    server.addUser(user, QStringLiteral("pw"));
    QList<QByteArray> messages = numbered(user, 1, 12);
    messages << plain(user, 50, QDateTime::currentDateTime().addSecs(-600), QStringLiteral("Re: Levél 12"));
    // Two answers to Levél 12 make 14 messages but still 12 threads, which is the number the
    // column list is checked for.
    messages << plain(user, 51, QDateTime::currentDateTime().addSecs(-300), QStringLiteral("Re: Levél 12"));
    server.seed(user, messages);
    runTask(store.save(account()));
    EmailScreen screen(nullptr, options());
    screen.resize(1000, 700);
    screen.show();
    waitLoaded(screen);
    for (const bool dark : {false, true})
        for (const char *lang : {"hu", "en"}) {
            Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
            kestrova::appLang().set(QString::fromLatin1(lang));
            const QString look = QStringLiteral("%1_%2").arg(dark ? "dark" : "light", lang);
            // Switched while the screen is open, so each round also checks that the layout changes
            // over without a new screen.
            emailColumnLayout().set(true);
            for (const int width : {1000, 1600}) {
                screen.resize(width, 700);
                // The column list may not exist yet right after the switch, so the pointer is
                // tested before its visibility.
                ASSERT_TRUE(spinUntil([&] { return screen.mailLayout()->columnList() && screen.mailLayout()->columnList()->isVisible(); }));
                QTest::qWait(30);
                const OszloposLista *list = screen.mailLayout()->columnList();
                ASSERT_EQ(list->fields().threads.size(), 12);
                const QImage image(testing_support::savePng(&screen, QStringLiteral("email_columns_%1_%2").arg(look).arg(width)));
                ASSERT_FALSE(image.isNull());
                const QRect row = list->view()->visualRect(list->view()->model()->index(0, 0)).translated(
                    list->view()->viewport()->mapTo(&screen, QPoint(0, 0)));
                EXPECT_TRUE(rowInked(image, row, 400)) << look.toStdString();
            }
            emailColumnLayout().set(false);
            for (const int width : {600, 680}) {
                screen.resize(width, 700);
                ASSERT_TRUE(spinUntil([&] { return screen.mailLayout()->narrowView() && screen.mailLayout()->narrowView()->isVisible(); }));
                QTest::qWait(30);
                KeskenyNezet *n = screen.mailLayout()->narrowView();
                // Each width has to begin on the list; the click on the back button at the end of
                // the round makes sure of that.
                ASSERT_FALSE(n->onReader());
                int first = 0;
                while (first < n->list->entries().size() && !n->list->entries()[first].msg) ++first;
                // The search above stops at the end if no entry has a message; this keeps such an
                // index from being used for the tap.
                ASSERT_LT(first, n->list->entries().size());
                // Kept in viewport coordinates because tapAt is given a point from it; only the
                // picture check uses a translated copy.
                const QRect rowInList = n->list->visualRect(n->list->model()->index(first, 0));
                const QImage image(testing_support::savePng(&screen, QStringLiteral("email_narrow_%1_%2").arg(look).arg(width)));
                ASSERT_FALSE(image.isNull());
                EXPECT_TRUE(rowInked(image, rowInList.translated(n->list->viewport()->mapTo(&screen, QPoint(0, 0))), 200));
                // The reader screen of the first message, and back.
                n->list->tapAt(rowInList.center());
                ASSERT_TRUE(spinUntil([&] { return n->onReader(); }));
                QTest::qWait(50);
                testing_support::savePng(&screen, QStringLiteral("email_narrow_reader_%1_%2").arg(look).arg(width));
                n->back->click();
                ASSERT_TRUE(spinUntil([&] { return !n->onReader(); }));
            }
            // Back to a wide window before the next language or theme turns the column layout on
            // again.
            screen.resize(1000, 700);
        }
    // Theme and language belong to the whole application, so they are set to light and Hungarian
    // for whatever runs next.
    Kvo::apply(ThemeMode::Light);
    kestrova::appLang().set(QStringLiteral("hu"));
}

// Turning the category tabs off in the mail settings writes "email_tabs" at once, and the inbox
// shows no category pills once the dialog has closed.
TEST_F(EmailScreenTest, CategoryTabsOffInSettingsHidePills) {
    server.addUser(user, QStringLiteral("pw"));
    server.seed(user, numbered(user, 1, 3));
    runTask(store.save(account()));
    EmailScreen screen(nullptr, options());
    screen.resize(1000, 700);
    screen.show();
    waitLoaded(screen);
    // The pills must be visible first, or their absence at the end would prove nothing.
    ASSERT_TRUE(screen.mailLayout()->categoryPills()->isVisible());
    screen.mailLayout()->fields().onSettings();
    EmailSettingsDialog *dialog = nullptr;
    // The dialog appears and loads its values asynchronously, so finding it is not enough; its
    // switches are used only once it reports loaded.
    ASSERT_TRUE(spinUntil([&] {
        dialog = screen.findChild<EmailSettingsDialog *>();
        return dialog && dialog->loaded();
    }));
    dialog->setFul(QStringLiteral("viewing"));
    KvoSwitch *tabs = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        // findChildren also returns hidden switches, so the visible one is picked for the click.
        for (KvoSwitch *s : dialog->findChildren<KvoSwitch *>(QStringLiteral("switch_email_tabs")))
            if (s->isVisible()) tabs = s;
        return tabs != nullptr;
    }));
    tabs->click();
    EXPECT_EQ(AppPaths::settings()->value(QStringLiteral("email_tabs")).toBool(), false);
    EXPECT_TRUE(screen.state().tabs) << "the screen rereads its keys when the dialog closes";
    // Closing with reject does not take the change back, because the switch has already written
    // the setting.
    dialog->reject();
    ASSERT_TRUE(spinUntil([&] { return !screen.state().tabs; }));
    // The pills are checked only when any loading that follows the closed dialog has ended.
    ASSERT_TRUE(spinUntil([&] { return !screen.state().busy; }, std::chrono::seconds(30)));
    EXPECT_FALSE(screen.mailLayout()->categoryPills()->isVisible());
}

// The reading pane holds the thread reader: the open message's actions above the conversation,
// its messages as cards, with every reply button live.
TEST_F(EmailScreenTest, ReaderPaneShowsTheThreadPicture) {
    server.addUser(user, QStringLiteral("pw"));
    QList<QByteArray> messages = numbered(user, 1, 3);
    messages << plain(user, 50, QDateTime::currentDateTime().addSecs(-600), QStringLiteral("Re: Levél 3"));
    server.seed(user, messages);
    runTask(store.save(account()));
    EmailScreen screen(nullptr, options());
    screen.resize(1000, 700);
    screen.show();
    waitLoaded(screen);
    // An optional, so that a missing answer fails the test at the assertion below and does not go
    // on with an empty message.
    std::optional<MailMessage> answer;
    for (const MailMessage &m : screen.state().messages)
        if (m.decodedSubject() == QStringLiteral("Re: Levél 3")) answer = m;
    ASSERT_TRUE(answer);
    runTask(screen.openMessage(*answer));
    auto *pane = screen.mailLayout()->findChild<SzalOlvaso *>();
    ASSERT_TRUE(pane);
    ASSERT_TRUE(pane->isVisible());
    // Both unread, so both open as cards, oldest first; the older one fetched by the reader.
    EXPECT_EQ(pane->shownItems(), (QStringList{QStringLiteral("card:<n3@example.org>"),
                                               QStringLiteral("card:") + mail_text::uzenetKulcs(*answer)}));
    // The older message's body is fetched after the cards appear, so its text is waited for.
    ASSERT_TRUE(spinUntil([&] { return screen.mailLayout()->readerText().contains(QStringLiteral("Szöveg 3")); }))
        << screen.mailLayout()->readerText().toStdString();
    QWidget *actions = screen.mailLayout()->findChild<QWidget *>(QStringLiteral("readerActions"));
    ASSERT_TRUE(actions && actions->isVisible());
    QWidget *card = pane->cardOf(*answer);
    ASSERT_TRUE(card);
    for (const char *name : {"cardReply", "cardReplyAll", "cardForward"})
        EXPECT_TRUE(card->findChild<QWidget *>(QLatin1String(name))->isEnabled()) << name;
    for (const char *lang : {"hu", "en"}) {
        kestrova::appLang().set(QString::fromLatin1(lang));
        for (const bool dark : {false, true}) {
            Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
            for (const int width : {700, 1000, 1600}) {
                screen.resize(width, 700);
                QTest::qWait(30);
                testing_support::savePng(&screen, QStringLiteral("email_reader_pane_%1_%2_%3").arg(lang, dark ? "dark" : "light").arg(width));
                // The conversation fits the pane's width: nothing is cut off at its right edge.
                auto *scroll = pane->findChild<QScrollArea *>(QStringLiteral("readerScroll"));
                ASSERT_TRUE(scroll);
                // A maximum of 0 means that there is nothing to scroll sideways, so the content is
                // no wider than the viewport.
                EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0) << lang << " " << width;
            }
        }
    }
    kestrova::appLang().set(QStringLiteral("hu"));
    Kvo::apply(ThemeMode::Light);
}

}  // namespace
