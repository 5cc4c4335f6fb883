#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <QTimeZone>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include "core/app_paths.h"
#include "core/ui_prefs.h"
#include "platform/mail/imap_client.h"
#include "screens/mail/connect_form.h"
#include "screens/mail/email_screen.h"
#include "screens/mail/email_settings_dialog.h"
#include "screens/mail/mail_accounts.h"
#include "screens/mail/mail_layout.h"
#include "services/frame/run_reported.h"
#include "services/mail/email_store.h"
#include "services/mail/mail_service.h"
#include "services/mail/mail_text.h"
#include "services/mail/mail_unified.h"
#include "mail_screen_fixture.h"
#include "manual_mail_clock.h"
#include "core/theme_mode.h"
#include "l10n/i18n_runtime.h"
#include "support/env_guard.h"
#include "support/png.h"
#include "theme/theme.h"
#include "screens/mail/compose_dialog.h"
#include "support/task_runner.h"
#include "support/tcp_relay.h"

using testing_support::runTask;
using testing_support::spinUntil;

namespace {

// A message of `to`, numbered `n`, dated `minute` minutes after a fixed start; no Date header
// when `minute` is negative.
QByteArray raw(const QString &to, int n, int minute, const QString &subject = {}) {
    const QDateTime start(QDate(2026, 11, 2), QTime(8, 0), Qt::UTC);
    QString text = QStringLiteral("From: Feladó %1 <f%1@example.org>\r\nTo: %2\r\nSubject: %3\r\n").arg(n).arg(to).arg(
        subject.isEmpty() ? QStringLiteral("Levél %1").arg(n) : subject);
    if (minute >= 0) text += QStringLiteral("Date: %1\r\n").arg(start.addSecs(60LL * minute).toString(Qt::RFC2822Date));
    text += QStringLiteral("Message-ID: <n%1@example.org>\r\n\r\nSzöveg %1\r\n").arg(n);
    return text.toUtf8();
}

QStringList subjects(const QList<MailMessage> &messages) {
    QStringList out;
    for (const MailMessage &m : messages) out << m.decodedSubject().value_or(QString());
    return out;
}

class EmailUnifiedTest : public MailScreenFixture {
protected:
    QString other = QStringLiteral("o%1@example.org").arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
    std::unique_ptr<EnvGuard> portMap;

    void SetUp() override {
        MailScreenFixture::SetUp();
        portMap = std::make_unique<EnvGuard>("KESTROVA_MAIL_PORT_MAP", server.portMap());
        AppPaths::settings()->setValue(QStringLiteral("email_tabs"), false);
    }
    // Both accounts on the server with these messages, stored with this fixture's own account as
    // the current one.
    void twoAccounts(const QList<QByteArray> &mine, const QList<QByteArray> &theirs) {
        server.addUser(user, QStringLiteral("pw"));
        server.addUser(other, QStringLiteral("pw"));
        if (!mine.isEmpty()) server.seed(user, mine);
        if (!theirs.isEmpty()) server.seed(other, theirs);
        runTask(store.save(account(other)));
        runTask(store.save(account()));
    }
    static void pageSize(int n) { AppPaths::settings()->setValue(QStringLiteral("email_fetch"), n); }
    EmailScreen::Options options() {
        EmailScreen::Options o;
        o.store = &store;
        o.teamLimitMs = 200;
        return o;
    }
    static void waitLoaded(EmailScreen &screen) {
        ASSERT_TRUE(spinUntil([&] { return !screen.state().loading && !screen.state().busy && !screen.state().boxes.isEmpty(); },
                              std::chrono::seconds(30)));
    }
    // The inbox of `address` on the server, newest first, as a fresh connection lists it.
    QStringList serverInbox(const QString &address) {
        MailService check;
        runTask(check.connect(account(address)));
        QStringList out = subjects(runTask(check.fetchInbox(200)));
        runTask(check.disconnect());
        return out;
    }
    // Presses the filled button of the next small dialog that shows.
    static void answerNextDialog(bool yes = true) {
        auto *tick = new QTimer;
        QObject::connect(tick, &QTimer::timeout, tick, [tick, yes] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                auto *dialog = qobject_cast<QDialog *>(w);
                if (!dialog || !dialog->isVisible() || dialog->objectName() != QLatin1String("megerositDialog")) continue;
                dialog->findChild<QPushButton *>(yes ? QStringLiteral("acceptButton") : QStringLiteral("cancelButton"))->click();
                tick->deleteLater();
                return;
            }
        });
        tick->start(20);
    }
    static std::optional<MailMessage> bySubject(const QList<MailMessage> &messages, const QString &subject) {
        for (const MailMessage &m : messages)
            if (m.decodedSubject() == subject) return m;
        return std::nullopt;
    }
};

// A selection over both accounts of all inboxes, deleted at once: when the undo window ends,
// each message is deleted on its own account's server and nothing else is.
TEST_F(EmailUnifiedTest, ASelectionOverTwoAccountsIsDeletedThroughEachAccountsOwnServer) {
    twoAccounts({raw(user, 1, 1), raw(user, 2, 3), raw(user, 3, 5)},
                {raw(other, 101, 2), raw(other, 102, 4), raw(other, 103, 6)});
    ManualMailClock clock;
    EmailScreen::Options o = options();
    o.clock = &clock;
    EmailScreen screen(nullptr, o);
    screen.resize(1200, 800);
    screen.show();
    waitLoaded(screen);
    runTask(screen.openUnified(QStringLiteral("inbox")), std::chrono::seconds(30));
    ASSERT_EQ(screen.state().messages.size(), 6);

    for (const char *subject : {"Levél 2", "Levél 102"}) screen.toggleSelect(*bySubject(screen.state().messages, QString::fromUtf8(subject)));
    runTask(screen.bulk(QStringLiteral("delete")), std::chrono::seconds(30));
    EXPECT_EQ(screen.state().messages.size(), 4);
    clock.advance(5000);
    ASSERT_TRUE(spinUntil([&] { return serverInbox(user).size() == 2 && serverInbox(other).size() == 2; },
                          std::chrono::seconds(30)));
    EXPECT_EQ(serverInbox(user), (QStringList{QStringLiteral("Levél 3"), QStringLiteral("Levél 1")}));
    EXPECT_EQ(serverInbox(other), (QStringList{QStringLiteral("Levél 103"), QStringLiteral("Levél 101")}));
}

// All inboxes of two accounts: page 1 of each, interleaved newest first, a message without a
// date last; further pages keep the same message of both accounts twice; a refresh with two
// pages keeps them and the open message, and a deletion from an older page reaches the server
// of the message's own account.
TEST_F(EmailUnifiedTest, AllInboxesMergePagesAndActOnTheirOwnAccount) {
    server.addUser(user, QStringLiteral("pw"));
    server.addUser(other, QStringLiteral("pw"));
    // The same message (one Message-ID) reaches both accounts first, oldest of all.
    const QByteArray shared = raw(QStringLiteral("csapat@example.org"), 500, 0, QStringLiteral("Közös"));
    QList<QByteArray> mine{shared}, theirs{shared};
    for (int i = 1; i <= 34; ++i) mine << raw(user, i, 2 * i);               // even minutes
    for (int i = 1; i <= 33; ++i) theirs << raw(other, 100 + i, 2 * i + 1);  // odd minutes
    theirs << raw(other, 199, -1, QStringLiteral("Dátum nélkül"));
    server.seed(user, mine);
    server.seed(other, theirs);
    runTask(store.save(account(other)));
    runTask(store.save(account()));
    pageSize(30);
    EmailScreen screen(nullptr, options());
    screen.resize(1200, 800);
    screen.show();
    waitLoaded(screen);
    ASSERT_EQ(screen.state().accounts.size(), 2);

    runTask(screen.openUnified(QStringLiteral("inbox")), std::chrono::seconds(30));
    const QList<MailMessage> all = screen.state().messages;
    ASSERT_EQ(all.size(), 60);
    EXPECT_EQ(screen.state().unified, QStringLiteral("inbox"));
    EXPECT_FALSE(screen.state().box);
    EXPECT_EQ(subjects(all.mid(0, 4)), (QStringList{QStringLiteral("Levél 34"), QStringLiteral("Levél 133"),
                                                    QStringLiteral("Levél 33"), QStringLiteral("Levél 132")}));
    EXPECT_EQ(all.last().decodedSubject(), QStringLiteral("Dátum nélkül"));
    int theirsListed = 0;
    for (const MailMessage &m : all) {
        ASSERT_FALSE(m.account.isEmpty());
        EXPECT_EQ(screen.svcOf(m)->account()->email.toLower(), m.account);
        const bool fromOther = m.decodedSubject()->size() == 9 || m.decodedSubject() == QStringLiteral("Dátum nélkül");
        EXPECT_EQ(m.account, fromOther ? other.toLower() : user.toLower()) << m.decodedSubject()->toStdString();
        theirsListed += fromOther;
    }
    EXPECT_EQ(theirsListed, 30);
    EXPECT_EQ(screen.mailLayout()->titleText(), QStringLiteral("Minden beérkező"));

    // Page 2: the shared message of both accounts stays twice; the dateless one stays last.
    runTask(screen.tovabbiak(), std::chrono::seconds(30));
    ASSERT_EQ(screen.state().page, 2);
    ASSERT_EQ(screen.state().messages.size(), 70);
    EXPECT_EQ(subjects(screen.state().messages).count(QStringLiteral("Közös")), 2);
    EXPECT_EQ(screen.state().messages.last().decodedSubject(), QStringLiteral("Dátum nélkül"));

    // The reader on a message of the second account; a refresh keeps both pages and the reader
    // on the fresh copy of its message.
    const MailMessage older = *bySubject(screen.state().messages, QStringLiteral("Levél 103"));
    ASSERT_EQ(older.account, other.toLower());
    const MailMessage open = *bySubject(screen.state().messages, QStringLiteral("Levél 132"));
    screen.setOpenMessage(open);
    runTask(screen.refresh(), std::chrono::seconds(30));
    EXPECT_EQ(screen.state().page, 2);
    EXPECT_EQ(screen.state().messages.size(), 70);
    ASSERT_TRUE(screen.state().openMessage);
    EXPECT_EQ(mail_unified::kulcs(*screen.state().openMessage), mail_unified::kulcs(open));
    EXPECT_EQ(screen.state().openMessage->decodedSubject(), QStringLiteral("Levél 132"));

    runTask(screen.act(QStringLiteral("delete"), {}, {}, older), std::chrono::seconds(30));
    EXPECT_FALSE(bySubject(screen.state().messages, QStringLiteral("Levél 103")));
    EXPECT_FALSE(serverInbox(other).contains(QStringLiteral("Levél 103")));
    EXPECT_EQ(serverInbox(user).size(), 35);
}

// Drafts and sent mail of every account: an account without a sent folder adds nothing; a
// folder opened before the view has loaded wins; a draft opens in the composer of its account.
TEST_F(EmailUnifiedTest, SentAndDraftsOfEveryAccountAndAFolderOpenedMeanwhile) {
    server.addUser(user, QStringLiteral("pw"));
    server.addUser(other, QStringLiteral("pw"));
    server.seed(user, {raw(user, 1, 1), raw(user, 2, 2)});
    server.seed(other, {raw(other, 11, 3)});
    {
        // Copies into the first account's sent folder; the second account has none.
        MailService mine;
        runTask(mine.connect(account()));
        const QList<mail::MailMailbox> boxes = runTask(mine.mailboxes());
        for (const mail::MailMailbox &b : boxes)
            if (b.hasFlag(QStringLiteral("\\Sent")))
                for (const MailMessage &m : runTask(mine.fetchInbox(10))) runTask(mine.copyTo(m, b));
        MailContent draft;
        draft.to = QStringLiteral("anna@example.org");
        draft.subject = QStringLiteral("Félkész");
        draft.body = QStringLiteral("Piszkozat szövege");
        ASSERT_TRUE(runTask(mine.mentPiszkozat(draft, std::nullopt)));
        runTask(mine.disconnect());
        MailService theirs;
        runTask(theirs.connect(account(other)));
        for (const mail::MailMailbox &b : runTask(theirs.mailboxes()))
            if (b.hasFlag(QStringLiteral("\\Sent"))) runTask(theirs.deleteMailbox(b));
        runTask(theirs.disconnect());
    }
    runTask(store.save(account(other)));
    runTask(store.save(account()));
    EmailScreen screen(nullptr, options());
    screen.resize(1000, 700);
    screen.show();
    waitLoaded(screen);

    runTask(screen.openUnified(QStringLiteral("sent")), std::chrono::seconds(30));
    EXPECT_EQ(subjects(screen.state().messages), (QStringList{QStringLiteral("Levél 2"), QStringLiteral("Levél 1")}));
    EXPECT_TRUE(screen.state().accountBoxes.contains(other.toLower()));
    EXPECT_EQ(screen.mailLayout()->titleText(), QStringLiteral("Minden elküldött"));

    // The drafts view: the draft continues in the composer of its own account.
    runTask(screen.openUnified(QStringLiteral("drafts")), std::chrono::seconds(30));
    ASSERT_EQ(subjects(screen.state().messages), QStringList{QStringLiteral("Félkész")});
    screen.mailLayout()->fields().onSelect(screen.state().messages.first());
    ComposeDialog *composer = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *c = qobject_cast<ComposeDialog *>(w); c && c->isVisible()) composer = c;
        return composer != nullptr;
    }, std::chrono::seconds(30)));
    EXPECT_EQ(composer->to(), QStringLiteral("anna@example.org"));
    EXPECT_EQ(composer->draftUid(), screen.state().messages.first().uid);
    EXPECT_EQ(composer->svc()->account()->email.toLower(), user.toLower());
    EXPECT_TRUE(composer->bodySzoveg().contains(QStringLiteral("Piszkozat szövege")));
    delete composer;

    // All inboxes asked for, then the first account's inbox before they have come: the folder.
    mail::MailMailbox inbox;
    for (const mail::MailMailbox &b : screen.state().accountBoxes.value(user.toLower()))
        if (b.name.compare(QLatin1String("inbox"), Qt::CaseInsensitive) == 0) inbox = b;
    ASSERT_FALSE(inbox.path.isEmpty());
    QCoro::Task<> unified = screen.openUnified(QStringLiteral("inbox"));
    runTask(screen.openBoxOf(account(), inbox), std::chrono::seconds(30));
    runTask(std::move(unified), std::chrono::seconds(30));
    EXPECT_FALSE(screen.state().unified);
    EXPECT_EQ(subjects(screen.state().messages), (QStringList{QStringLiteral("Levél 2"), QStringLiteral("Levél 1")}));
}

// The server search in all inboxes asks every account at once, each on its own connection: while
// the first account's search is held at its relay, the second account's has already reached the
// server. The hits join newest first, each acting through its own account, and a search that
// ends after a newer one was started leaves no result of its own.
TEST_F(EmailUnifiedTest, ServerSearchInAllInboxesAsksEveryAccountAtOnce) {
    server.addUser(user, QStringLiteral("pw"));
    server.addUser(other, QStringLiteral("pw"));
    server.seed(user, {raw(user, 1, 10, QStringLiteral("Ajánlat egy")), raw(user, 2, 5, QStringLiteral("Más téma"))});
    server.seed(other, {raw(other, 11, 12, QStringLiteral("Ajánlat kettő")), raw(other, 12, 3, QStringLiteral("Ajánlat három"))});
    testing_support::TcpRelay mine(static_cast<quint16>(server.imapsPort())), theirs(static_cast<quint16>(server.imapsPort()));
    EnvGuard map("KESTROVA_MAIL_PORT_MAP",
                 QStringLiteral("993=%1,1993=%2").arg(QUrl(mine.url()).port()).arg(QUrl(theirs.url()).port()));
    EmailAccount second = account(other);
    second.imapPort = 1993;
    runTask(store.save(second));
    runTask(store.save(account()));
    EmailScreen screen(nullptr, options());
    screen.resize(1000, 700);
    screen.show();
    waitLoaded(screen);
    ASSERT_EQ(screen.state().accounts.size(), 2);
    runTask(screen.openUnified(QStringLiteral("inbox")), std::chrono::seconds(30));
    ASSERT_TRUE(spinUntil([&] { return screen.state().accountBoxes.size() == 2; }, std::chrono::seconds(30)));
    // Every connection idle: what was started in the background has ended.
    for (MailService *s : screen.state().services) runTask(s->client()->noop());

    // The account searched first is held before the server hears it; the other's answer is held
    // once the server has given it.
    const bool mineFirst = screen.state().accounts[0].email.toLower() == user.toLower();
    testing_support::TcpRelay &first = mineFirst ? mine : theirs, &later = mineFirst ? theirs : mine;
    const auto any = [](const QByteArray &) { return true; };
    first.holdNext(any);
    later.holdNext(any, testing_support::TcpRelay::Hold::Reply);
    std::optional<QList<MailMessage>> afterOlder;
    bool olderDone = false;
    QCoro::Task<> older = [](EmailScreen &screen, std::optional<QList<MailMessage>> &after, bool &done) -> QCoro::Task<> {
        co_await screen.szerverKereses(QStringLiteral("Más"));
        after = screen.state().searchResults;
        done = true;
    }(screen, afterOlder, olderDone);
    ASSERT_TRUE(spinUntil([&] { return first.holding() && later.holding(); }, std::chrono::seconds(30)))
        << "the second account waited for the first";
    QCoro::Task<> newer = screen.szerverKereses(QStringLiteral("Ajánlat"));
    later.release();
    first.release();
    runTask(std::move(older), std::chrono::seconds(30));
    runTask(std::move(newer), std::chrono::seconds(30));
    ASSERT_TRUE(olderDone);
    EXPECT_FALSE(afterOlder && bySubject(*afterOlder, QStringLiteral("Más téma"))) << "the older search's hits were shown";

    ASSERT_TRUE(screen.state().searchResults);
    const QList<MailMessage> hits = *screen.state().searchResults;
    EXPECT_EQ(subjects(hits), (QStringList{QStringLiteral("Ajánlat kettő"), QStringLiteral("Ajánlat egy"), QStringLiteral("Ajánlat három")}));
    for (const MailMessage &m : hits) {
        const QString owner = m.decodedSubject() == QStringLiteral("Ajánlat egy") ? user : other;
        ASSERT_TRUE(screen.svcOf(m) && screen.svcOf(m)->account());
        EXPECT_EQ(screen.svcOf(m)->account()->email.toLower(), owner.toLower()) << m.decodedSubject().value_or(QString()).toStdString();
    }
}

// All inboxes asked for twice: the newer request's list stays when the older's answer comes
// after it. The second account's connection runs through a relay that holds the older request;
// the newer one goes on a fresh connection, and the server gains a message before the older
// answer is let through, so its list would show it.
TEST_F(EmailUnifiedTest, TheNewerRequestOfAllInboxesWinsOverAnOlderOneAnsweredLater) {
    server.addUser(user, QStringLiteral("pw"));
    server.addUser(other, QStringLiteral("pw"));
    server.seed(user, {raw(user, 1, 1)});
    server.seed(other, {raw(other, 11, 2)});
    testing_support::TcpRelay relay(quint16(server.imapsPort()));
    EmailAccount second = account(other);
    second.imapPort = QUrl(relay.url()).port();
    runTask(store.save(second));
    runTask(store.save(account()));
    EmailScreen screen(nullptr, options());
    screen.resize(1200, 800);
    screen.show();
    waitLoaded(screen);
    runTask(screen.openUnified(QStringLiteral("inbox")), std::chrono::seconds(30));
    ASSERT_EQ(subjects(screen.state().messages), (QStringList{QStringLiteral("Levél 11"), QStringLiteral("Levél 1")}));

    relay.holdNext([](const QByteArray &) { return true; });
    QCoro::Task<> older = screen.openUnified(QStringLiteral("inbox"));
    ASSERT_TRUE(spinUntil([&] { return relay.holding(); }, std::chrono::seconds(30)));
    MailService *service = screen.state().services.value(other.toLower());
    ASSERT_TRUE(service);
    runTask(service->connect(second), std::chrono::seconds(30));
    runTask(screen.openUnified(QStringLiteral("inbox")), std::chrono::seconds(30));
    const quint64 newer = screen.state().messagesId;
    ASSERT_EQ(subjects(screen.state().messages), (QStringList{QStringLiteral("Levél 11"), QStringLiteral("Levél 1")}));

    server.seed(other, {raw(other, 12, 3)});
    relay.release();
    runTask(std::move(older), std::chrono::seconds(30));
    EXPECT_EQ(screen.state().messagesId, newer);
    EXPECT_EQ(subjects(screen.state().messages), (QStringList{QStringLiteral("Levél 11"), QStringLiteral("Levél 1")}));
    EXPECT_FALSE(screen.state().busy);
}

// The mail check in all inboxes: new mail of the second account whose UID a listed message of the
// first account has is announced (the check keys messages by account and UID).
TEST_F(EmailUnifiedTest, TheMailCheckInAllInboxesCountsNewMailWithAnotherAccountsUid) {
    twoAccounts({raw(user, 1, 1), raw(user, 2, 2)},
                {raw(other, 11, 3)});
    emailNotifyNew().set(true);
    EmailScreen screen(nullptr, options());
    screen.resize(1000, 700);
    screen.show();
    waitLoaded(screen);
    runTask(screen.openUnified(QStringLiteral("inbox")), std::chrono::seconds(30));
    ASSERT_EQ(screen.state().messages.size(), 3);
    ASSERT_EQ(screen.noticeText(), QString());
    server.seed(other, {raw(other, 12, 4)});
    runTask(screen.poll(), std::chrono::seconds(30));
    ASSERT_EQ(screen.state().messages.size(), 4);
    EXPECT_EQ(*bySubject(screen.state().messages, QStringLiteral("Levél 12"))->uid,
              *bySubject(screen.state().messages, QStringLiteral("Levél 2"))->uid);
    EXPECT_EQ(screen.noticeText(), QStringLiteral("Új levél érkezett"));
}

// Disconnecting asks first; the only account leaves the connect form, one of two makes the other
// current; what waits in its undo window runs on the connection before it goes.
TEST_F(EmailUnifiedTest, DisconnectAsksRunsPendingActionsAndShowsWhatRemains) {
    twoAccounts({raw(user, 1, 1), raw(user, 2, 2)},
                {raw(other, 11, 3)});
    EmailScreen screen(nullptr, options());
    screen.resize(1000, 700);
    screen.show();
    waitLoaded(screen);
    ASSERT_EQ(screen.state().account->email, user);

    // "Mégse" changes nothing.
    answerNextDialog(false);
    runTask(screen.disconnect(), std::chrono::seconds(30));
    EXPECT_EQ(screen.state().accounts.size(), 2);

    // A deletion waiting in its undo window is carried out before the account goes.
    const MailMessage doomed = *bySubject(screen.state().messages, QStringLiteral("Levél 2"));
    QPointer<MailService> service = screen.svcOf(doomed);
    screen.deferAction(doomed, service, [service, doomed]() -> QCoro::Task<> {
        QPointer<MailService> s = service;
        if (s) co_await s->deleteMessage(doomed);
    }, 60'000);
    answerNextDialog();
    runTask(screen.disconnect(), std::chrono::seconds(30));
    ASSERT_TRUE(spinUntil([&] { return screen.state().account && !screen.state().busy; }, std::chrono::seconds(30)));
    EXPECT_EQ(screen.state().account->email, other);
    EXPECT_EQ(screen.state().accounts.size(), 1);
    EXPECT_FALSE(screen.state().accountBoxes.contains(user.toLower()));
    EXPECT_EQ(subjects(screen.state().messages), QStringList{QStringLiteral("Levél 11")});
    EXPECT_EQ(serverInbox(user), QStringList{QStringLiteral("Levél 1")});

    // The last one: the connect form.
    answerNextDialog();
    runTask(screen.disconnect(), std::chrono::seconds(30));
    EXPECT_FALSE(screen.state().account);
    EXPECT_TRUE(runTask(store.loadAll()).isEmpty());
    EXPECT_EQ(screen.shownPage(), QStringLiteral("connect"));
}

// The other accounts' folders are listed one after another once the current one is in. An
// account removed while that listing waits on an account before it is neither connected nor
// listed when the listing goes on (the account after it shows that the listing went past).
TEST_F(EmailUnifiedTest, AnAccountRemovedWhileTheOthersFoldersAreListedStaysGone) {
    const auto address = [](const char *prefix) {
        return QStringLiteral("%1%2@example.org").arg(QLatin1String(prefix), QUuid::createUuid().toString(QUuid::Id128).left(8));
    };
    const QString removed = address("r"), last = address("z");
    for (const QString &a : {user, other, removed, last}) server.addUser(a, QStringLiteral("pw"));
    server.seed(user, {raw(user, 1, 1)});
    testing_support::TcpRelay relay(quint16(server.imapsPort()));
    EmailAccount held = account(other);
    held.imapPort = QUrl(relay.url()).port();
    runTask(store.save(held));
    runTask(store.save(account(removed)));
    runTask(store.save(account(last)));
    runTask(store.save(account()));
    relay.holdNext([](const QByteArray &) { return true; });
    EmailScreen screen(nullptr, options());
    screen.resize(1000, 700);
    screen.show();
    waitLoaded(screen);
    ASSERT_EQ(screen.state().account->email, user);
    ASSERT_TRUE(spinUntil([&] { return relay.holding(); }, std::chrono::seconds(30)));
    runTask(screen.removeAccount(removed), std::chrono::seconds(30));
    ASSERT_EQ(screen.state().accounts.size(), 3);
    relay.release();
    ASSERT_TRUE(spinUntil([&] { return screen.state().accountBoxes.contains(last.toLower()); }, std::chrono::seconds(30)));
    EXPECT_TRUE(screen.state().accountBoxes.contains(other.toLower()));
    EXPECT_FALSE(screen.state().accountBoxes.contains(removed.toLower()));
    EXPECT_FALSE(screen.state().services.contains(removed.toLower()));
}

// The current account removed while the settings are open: once they close, the first remaining
// account is connected; "email_sig_auto" turned off empties every service's signature.
TEST_F(EmailUnifiedTest, SettingsThatRemovedTheCurrentAccountConnectTheFirstRemaining) {
    twoAccounts({},
                {raw(other, 11, 3)});
    EmailScreen screen(nullptr, options());
    screen.resize(1000, 700);
    screen.show();
    waitLoaded(screen);
    ASSERT_EQ(screen.state().account->email, user);
    ASSERT_TRUE(spinUntil([&] { return screen.state().accountBoxes.size() == 2; }, std::chrono::seconds(30)));
    for (MailService *s : screen.state().services) s->signature = QStringLiteral("régi aláírás");

    auto closeSettings = [&](std::function<void()> meanwhile) {
        QCoro::Task<> settings = screen.emailBeallitasok();
        EmailSettingsDialog *dialog = nullptr;
        ASSERT_TRUE(spinUntil([&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *d = qobject_cast<EmailSettingsDialog *>(w); d && d->isVisible() && d->loaded()) dialog = d;
            return dialog != nullptr;
        }));
        meanwhile();
        dialog->reject();
        runTask(std::move(settings), std::chrono::seconds(30));
    };
    closeSettings([] { emailSigAuto().set(false); });
    EXPECT_EQ(screen.state().account->email, user);
    for (MailService *s : screen.state().services) EXPECT_EQ(s->signature, QString());

    closeSettings([&] { runTask(store.remove(user)); });
    ASSERT_TRUE(spinUntil([&] { return screen.state().account && !screen.state().busy; }, std::chrono::seconds(30)));
    EXPECT_EQ(screen.state().account->email, other);
    EXPECT_FALSE(screen.state().services.contains(user.toLower()));
    EXPECT_EQ(subjects(screen.state().messages), QStringList{QStringLiteral("Levél 11")});

    closeSettings([&] { runTask(store.remove(other)); });
    EXPECT_FALSE(screen.state().account);
    EXPECT_EQ(screen.shownPage(), QStringLiteral("connect"));
}

// The project mailbox's helpers: the slug keeps a-z and 0-9 only, and the password is 16
// characters of the 56 look-alike-free letters and digits, every one of them drawn.
TEST(MailAccountsHelpers, SlugTableAndPasswordAlphabet) {
    const QList<std::pair<const char *, const char *>> slugs{
        {"Őz", "z"}, {"Nyári Forgatás 2", "nyriforgats2"}, {"  A-B_c.9 ", "abc9"}, {"", ""}};
    for (const auto &[title, slug] : slugs) EXPECT_EQ(mail_accounts::slug(QString::fromUtf8(title)), QString::fromUtf8(slug)) << title;
    const QString alphabet = QStringLiteral("ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789");
    ASSERT_EQ(alphabet.size(), 56);
    QSet<QChar> seen;
    for (int i = 0; i < 10'000; ++i) {
        const QString password = mail_accounts::randomPassword();
        ASSERT_EQ(password.size(), 16);
        for (const QChar c : password) {
            ASSERT_TRUE(alphabet.contains(c)) << QString(c).toStdString();
            seen.insert(c);
        }
    }
    EXPECT_EQ(seen.size(), 56);
}

}  // namespace

namespace {

// All inboxes of two accounts and the disconnect question, at the three widths, in both
// languages and themes.
TEST_F(EmailUnifiedTest, AllInboxesAndDisconnectPng) {
    twoAccounts({raw(user, 1, 1, QStringLiteral("Helyszínbejárás csütörtökön")), raw(user, 2, 4)},
                {raw(other, 11, 3, QStringLiteral("Forgatási engedély — Andrássy út")), raw(other, 12, 6)});
    EmailScreen screen(nullptr, options());
    screen.resize(1600, 900);
    screen.show();
    waitLoaded(screen);
    runTask(screen.openUnified(QStringLiteral("inbox")), std::chrono::seconds(30));
    ASSERT_EQ(screen.state().messages.size(), 4);
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        for (const QString &lang : {QStringLiteral("hu"), QStringLiteral("en")}) {
            kestrova::appLang().set(lang);
            for (const int width : {700, 1000, 1600}) {
                screen.resize(width, 800);
                QTest::qWait(60);
                testing_support::savePng(&screen, QStringLiteral("mail_unified_%1_%2_%3").arg(width).arg(lang, dark ? "dark" : "light"));
            }
            // The question, pictured, then answered "Mégse".
            QCoro::Task<> asking = screen.disconnect();
            QDialog *question = nullptr;
            ASSERT_TRUE(spinUntil([&] {
                for (QWidget *w : QApplication::topLevelWidgets())
                    if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible() && d->objectName() == QLatin1String("megerositDialog"))
                        question = d;
                return question != nullptr;
            }));
            QTest::qWait(30);
            EXPECT_EQ(question->findChild<QPushButton *>(QStringLiteral("acceptButton"))->text(),
                      lang == QLatin1String("hu") ? QStringLiteral("Leválasztás") : QStringLiteral("Unlink"));
            testing_support::savePng(question, QStringLiteral("mail_disconnect_%1_%2").arg(lang, dark ? "dark" : "light"));
            question->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
            runTask(std::move(asking));
        }
    }
    Kvo::apply(ThemeMode::Light);
    kestrova::appLang().set(QStringLiteral("hu"));
    EXPECT_EQ(screen.state().accounts.size(), 2);
}

}  // namespace
