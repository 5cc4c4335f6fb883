// Acting on messages in the Email tab: the undo window of deletes and archives, the bulk actions
// of the selection bar, the failures the user is told of, muting, the mail check with its notice
// and the read marking. Timers run on a test clock that moves only when a test moves it.
#include <gtest/gtest.h>

#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <atomic>
#include <memory>

#include "core/app_paths.h"
#include "core/theme_mode.h"
#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "mail_screen_fixture.h"
#include "manual_mail_clock.h"
#include "screens/mail/email_screen.h"
#include "screens/mail/mail_layout.h"
#include "screens/mail/selection_bar.h"
#include "screens/mail/thread_reader.h"
#include "services/mail/mail_service.h"
#include "services/mail/mail_text.h"
#include "support/env_guard.h"
#include "support/png.h"
#include "support/task_runner.h"
#include "support/tcp_relay.h"
#include "theme/theme.h"

using testing_support::runTask;
using testing_support::spinUntil;

namespace {

const QString kSeen = QStringLiteral("\\Seen");

// Plain messages "Levél 1" … "Levél n" (n newest), Message-IDs of their own per address.
QList<QByteArray> plainMessages(const QString &to, int n, const QString &prefix = QStringLiteral("Levél"), int from = 1) {
    QList<QByteArray> out;
    const QDateTime base = QDateTime::currentDateTime().addDays(-2);
    for (int i = from; i < from + n; ++i)
        out << QStringLiteral("From: Küldő %1 <k%1@example.org>\r\nTo: %2\r\nSubject: %3 %1\r\nDate: %4\r\n"
                              "Message-ID: <%5.%1.%2>\r\n\r\nSzöveg %1\r\n")
                   .arg(i).arg(to, prefix, base.addSecs(600LL * i).toString(Qt::RFC2822Date), prefix.toLower())
                   .toUtf8();
    return out;
}

class EmailScreenActingTest : public MailScreenFixture {
protected:
    // The stand-in's ports; a test that puts a relay in front sets its own over this.
    EnvGuard portMap{"KESTROVA_MAIL_PORT_MAP", server.portMap()};
    ManualMailClock clock;
    int sounds = 0;

    void SetUp() override {
        MailScreenFixture::SetUp();
        AppPaths::settings()->setValue(QStringLiteral("email_fetch"), 50);
        emailThreading().set(false);
        emailCheckMin().set(5);
        emailNotifyNew().set(true);
        emailNotifySound().set(true);
        emailMarkReadSec().set(0);
    }
    void TearDown() override {
        AppPaths::settings()->remove(QStringLiteral("email_fetch"));
        AppPaths::settings()->remove(QStringLiteral("email_muted"));
        emailThreading().set(true);
        emailCheckMin().set(5);
        emailNotifyNew().set(true);
        emailNotifySound().set(true);
        emailMarkReadSec().set(0);
    }
    EmailScreen::Options options() {
        EmailScreen::Options o;
        o.store = &store;
        o.teamLimitMs = 200;
        o.clock = &clock;
        o.alertSound = [this] { ++sounds; };
        return o;
    }
    std::unique_ptr<EmailScreen> openScreen(const EmailAccount &a) {
        auto screen = std::make_unique<EmailScreen>(nullptr, options());
        screen->resize(1000, 700);
        screen->show();
        EXPECT_TRUE(spinUntil([&] { return !screen->state().loading; }));
        runTask(screen->connect(a));
        EXPECT_TRUE(screen->state().account && !screen->state().error) << screen->state().error.value_or(QString()).toStdString();
        return screen;
    }
    static QStringList subjects(const QList<MailMessage> &list) {
        QStringList out;
        for (const MailMessage &m : list) out << m.decodedSubject().value_or(QString());
        return out;
    }
    static std::optional<MailMessage> listed(const EmailScreen &screen, const QString &subject) {
        for (const MailMessage &m : screen.state().messages)
            if (m.decodedSubject() == subject) return m;
        return std::nullopt;
    }
    // The inbox as the server has it now, through a connection of its own.
    QList<MailMessage> onServer(const EmailAccount &a) {
        MailService probe;
        runTask(probe.connect(a));
        QList<MailMessage> list = runTask(probe.fetchInbox(50));
        runTask(probe.disconnect());
        return list;
    }
    QStringList subjectsOnServer(const EmailAccount &a) {
        QStringList out = subjects(onServer(a));
        out.sort();
        return out;
    }
    bool seenOnServer(const EmailAccount &a, const QString &subject) {
        for (const MailMessage &m : onServer(a))
            if (m.decodedSubject() == subject) return m.hasFlag(kSeen);
        return false;
    }
    static void pressUndo(EmailScreen &screen) {
        // The bar shown now (a replaced one loses its name at once, and goes later).
        QWidget *bar = screen.window()->findChild<QWidget *>(QStringLiteral("snackBar"));
        auto *undo = bar ? bar->findChild<QPushButton *>(QStringLiteral("snackAction")) : nullptr;
        ASSERT_TRUE(undo && undo->isVisible()) << "no undo snack bar";
        undo->click();
    }
};

// The undo window: a bulk delete from positions 2, 5 and 7 comes back to those places and never
// reaches the server; a later action's undo takes back only its own message while the earlier
// one's timer still runs; an undo after the timer changes nothing; the open message's reader
// closes; leaving the screen in the window carries the deletion out.
TEST_F(EmailScreenActingTest, UndoPutsBackOnlyWhatStillWaitsAndNothingReachesTheServer) {
    server.addUser(user, QStringLiteral("pw"));
    server.seed(user, plainMessages(user, 9));
    auto screen = openScreen(account());
    const QList<MailMessage> before = screen->state().messages;
    ASSERT_EQ(before.size(), 9);
    const QStringList order = subjects(before);

    screen->setOpenMessage(before[5]);
    for (const int i : {2, 5, 7}) screen->toggleSelect(before[i]);
    KijelolesSav *bar = screen->mailLayout()->selectionBar();
    ASSERT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->countText(), QStringLiteral("3 kijelölve"));
    for (const bool dark : {false, true})
        for (const char *lang : {"hu", "en"}) {
            Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
            kestrova::appLang().set(QString::fromLatin1(lang));
            for (const int width : {700, 1000}) {
                screen->resize(width, 600);
                QTest::qWait(30);
                testing_support::savePng(bar, QStringLiteral("mail_selection_bar_%1_%2_%3").arg(dark ? "dark" : "light", lang).arg(width));
            }
        }
    Kvo::apply(ThemeMode::Light);
    kestrova::appLang().set(QStringLiteral("hu"));
    screen->resize(1000, 700);

    bar->button(QStringLiteral("delete"))->click();
    ASSERT_TRUE(spinUntil([&] { return screen->state().messages.size() == 6; }));
    EXPECT_FALSE(screen->state().openMessage) << "the deleted open message leaves the reader";
    EXPECT_TRUE(screen->state().selection.isEmpty());
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(screen->noticeText(), QStringLiteral("3 üzenet törölve"));
    clock.advance(4900);
    pressUndo(*screen);
    EXPECT_EQ(subjects(screen->state().messages), order);
    clock.advance(60'000);
    EXPECT_EQ(subjectsOnServer(account()).size(), 9) << "an undone delete leaves no trace on the server";

    // Two actions: the second's undo brings back its own message only.
    const MailMessage first = before[0], second = before[1];
    screen->deleteWithUndo(first);
    EXPECT_EQ(screen->noticeText(), QStringLiteral("Üzenet törölve"));
    clock.advance(2000);
    screen->archiveWithUndo(second);
    EXPECT_EQ(screen->noticeText(), QStringLiteral("Üzenet archiválva"));
    pressUndo(*screen);
    EXPECT_TRUE(listed(*screen, second.decodedSubject().value()));
    EXPECT_FALSE(listed(*screen, first.decodedSubject().value()));
    clock.advance(3000);
    const QString firstSubject = first.decodedSubject().value();
    ASSERT_TRUE(spinUntil([&] { return !subjectsOnServer(account()).contains(firstSubject); }));
    EXPECT_TRUE(subjectsOnServer(account()).contains(second.decodedSubject().value()));

    // An undo once the timer has fired changes nothing.
    const MailMessage third = *listed(*screen, order[3]);
    screen->deleteWithUndo(third);
    clock.advance(5000);
    ASSERT_TRUE(spinUntil([&] { return !subjectsOnServer(account()).contains(order[3]); }));
    const QStringList afterFired = subjects(screen->state().messages);
    pressUndo(*screen);
    EXPECT_EQ(subjects(screen->state().messages), afterFired);

    // Leaving the screen inside the window: the deletion is carried out before disconnecting.
    screen->deleteWithUndo(*listed(*screen, order[4]));
    screen.reset();
    EXPECT_TRUE(spinUntil([&] { return !subjectsOnServer(account()).contains(order[4]); }));
}

// A deferred delete goes through the connection of the account it was made in, also after the
// user switched to another account inside the window.
TEST_F(EmailScreenActingTest, ADeferredDeleteStaysWithItsOwnAccount) {
    const QString other = QStringLiteral("o") + user;
    server.addUser(user, QStringLiteral("pw"));
    server.addUser(other, QStringLiteral("pw"));
    server.seed(user, plainMessages(user, 3, QStringLiteral("Első")));
    server.seed(other, plainMessages(other, 3, QStringLiteral("Másik")));
    auto screen = openScreen(account());
    runTask(screen->connect(account(other)));
    ASSERT_EQ(screen->state().account->email, other);
    screen->deleteWithUndo(*listed(*screen, QStringLiteral("Másik 2")));
    runTask(screen->switchAccount(account()));
    ASSERT_EQ(screen->state().account->email, user);
    clock.advance(5000);
    ASSERT_TRUE(spinUntil([&] { return subjectsOnServer(account(other)).size() == 2; }));
    EXPECT_FALSE(subjectsOnServer(account(other)).contains(QStringLiteral("Másik 2")));
    EXPECT_EQ(subjectsOnServer(account()).size(), 3);
}

// The texts of bulk actions, and bulk read and unread as one STORE per account: nothing at all
// when nothing changes.
TEST_F(EmailScreenActingTest, BulkTextsAndOneStorePerAccount) {
    server.addUser(user, QStringLiteral("pw"));
    server.seed(user, plainMessages(user, 6));
    testing_support::TcpRelay relay(static_cast<quint16>(server.imapsPort()));
    // The line is encrypted: what the relay can count are the pieces the client writes.
    std::atomic<int> stores{0};
    relay.onRequest = [&](const QByteArray &) { ++stores; };
    EnvGuard map("KESTROVA_MAIL_PORT_MAP", QStringLiteral("993=%1").arg(QUrl(relay.url()).port()));
    auto screen = openScreen(account());
    const QList<MailMessage> all = screen->state().messages;
    ASSERT_EQ(all.size(), 6);

    for (const int n : {1, 4}) {
        for (int i = 0; i < n; ++i) screen->toggleSelect(all[i]);
        runTask(screen->bulk(QStringLiteral("delete")));
        EXPECT_EQ(screen->noticeText(), n == 1 ? QStringLiteral("Üzenet törölve") : QStringLiteral("4 üzenet törölve"));
        pressUndo(*screen);
    }
    ASSERT_EQ(screen->state().messages.size(), 6);

    // One message read alone: the pieces one STORE takes.
    stores = 0;
    runTask(screen->toggleRead(all[5]));
    const int one = stores.load();
    ASSERT_GT(one, 0);
    stores = 0;
    for (int i = 0; i < 4; ++i) screen->toggleSelect(all[i]);
    runTask(screen->bulk(QStringLiteral("read")));
    EXPECT_GT(stores.load(), 0);
    EXPECT_LE(stores.load(), one) << "four messages read in one STORE, no more than one message alone takes";
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(seenOnServer(account(), all[i].decodedSubject().value()));
    EXPECT_TRUE(listed(*screen, all[0].decodedSubject().value())->hasFlag(kSeen));
    const QString noticeBefore = screen->noticeText();
    stores = 0;
    for (int i = 0; i < 4; ++i) screen->toggleSelect(all[i]);
    runTask(screen->bulk(QStringLiteral("read")));
    EXPECT_EQ(stores.load(), 0) << "all read already: nothing is sent";
    EXPECT_EQ(screen->noticeText(), noticeBefore);
    for (int i = 0; i < 2; ++i) screen->toggleSelect(all[i]);
    stores = 0;
    runTask(screen->bulk(QStringLiteral("unread")));
    EXPECT_GT(stores.load(), 0);
    EXPECT_LE(stores.load(), one);
    EXPECT_FALSE(seenOnServer(account(), all[0].decodedSubject().value()));
    EXPECT_TRUE(seenOnServer(account(), all[2].decodedSubject().value()));
}

// What fails is said and loses nothing: a refused delete, junk, a timed delete, a flag change and
// a bulk move with every move failing.
TEST_F(EmailScreenActingTest, FailuresKeepTheMessagesAndSaySo) {
    server.addUser(user, QStringLiteral("pw"));
    server.seed(user, plainMessages(user, 5));
    testing_support::TcpRelay relay(static_cast<quint16>(server.imapsPort()));
    EnvGuard map("KESTROVA_MAIL_PORT_MAP", QStringLiteral("993=%1").arg(QUrl(relay.url()).port()));
    auto screen = openScreen(account());
    const QStringList order = subjects(screen->state().messages);
    mail::MailMailbox archive;
    for (const mail::MailMailbox &b : screen->state().boxes)
        if (b.name == QLatin1String("Archive")) archive = b;
    ASSERT_FALSE(archive.path.isEmpty());
    relay.cut = true;

    runTask(screen->deleteNow(*listed(*screen, order[1])));
    EXPECT_EQ(screen->noticeText(), QStringLiteral("Hiba: A törlés nem sikerült."));
    EXPECT_TRUE(listed(*screen, order[1]));
    runTask(screen->junk(*listed(*screen, order[2])));
    EXPECT_EQ(screen->noticeText(), QStringLiteral("Nincs levélszemét-mappa ezen a fiókon."));
    EXPECT_TRUE(listed(*screen, order[2]));

    // The timed delete fails when its timer fires: the message comes back to its place.
    screen->deleteWithUndo(*listed(*screen, order[3]));
    ASSERT_FALSE(listed(*screen, order[3]));
    clock.advance(5000);
    ASSERT_TRUE(spinUntil([&] { return listed(*screen, order[3]).has_value(); }));
    EXPECT_EQ(subjects(screen->state().messages), order);
    EXPECT_EQ(screen->noticeText(), QStringLiteral("Hiba: A törlés nem sikerült."));

    const MailMessage unread = *listed(*screen, order[0]);
    runTask(screen->toggleRead(unread));
    EXPECT_FALSE(listed(*screen, order[0])->hasFlag(kSeen)) << "a refused flag is put back";
    EXPECT_EQ(screen->noticeText(), QStringLiteral("Nem sikerült: Olvasottnak jelölés"));

    screen->toggleSelect(*listed(*screen, order[0]));
    screen->toggleSelect(*listed(*screen, order[4]));
    runTask(screen->bulkMove(archive));
    EXPECT_EQ(screen->noticeText(), QStringLiteral("0 üzenet áthelyezve: ") + mail_text::boxNev(archive));
    EXPECT_EQ(screen->state().messages.size(), 5);
}

// Muting twice unmutes; the stored preference always holds the whole set. The open thread's
// header mutes too, clicked with the mouse: its header is drawn anew inside the button's click
// (the bell changes), so the old header outlives the click.
TEST_F(EmailScreenActingTest, MutingTwiceUnmutesAndTheWholeSetIsStored) {
    server.addUser(user, QStringLiteral("pw"));
    server.seed(user, plainMessages(user, 2));
    auto screen = openScreen(account());
    const MailMessage a = *listed(*screen, QStringLiteral("Levél 1")), b = *listed(*screen, QStringLiteral("Levél 2"));
    auto stored = [] {
        QStringList v = AppPaths::settings()->value(QStringLiteral("email_muted")).toStringList();
        v.sort();
        return v;
    };
    screen->toggleNemit({a});
    screen->toggleNemit({b});
    const QString ka = mail_text::szalKulcs({a}), kb = mail_text::szalKulcs({b});
    EXPECT_EQ(stored(), (QStringList{ka, kb}));
    screen->toggleNemit({a});
    EXPECT_EQ(screen->state().muted, QSet<QString>{kb});
    EXPECT_EQ(stored(), QStringList{kb});

    runTask(screen->openMessage(a));
    auto *reader = screen->findChild<SzalOlvaso *>(QStringLiteral("szalOlvaso"));
    ASSERT_TRUE(reader);
    for (const bool muting : {true, false}) {
        SCOPED_TRACE(muting ? "mute" : "unmute");
        QPointer<QToolButton> mute = reader->findChild<QToolButton *>(QStringLiteral("muteButton"));
        ASSERT_TRUE(mute);
        ASSERT_TRUE(spinUntil([&] { return mute && mute->isVisible(); }));
        QTest::mouseClick(mute, Qt::LeftButton, Qt::NoModifier, mute->rect().center());
        EXPECT_TRUE(mute) << "the clicked button was deleted during its own click";
        EXPECT_EQ(screen->state().muted.contains(ka), muting);
        EXPECT_EQ(stored().contains(ka), muting);
        // The header shown is the new one, offering the way back.
        auto *shown = reader->findChild<QToolButton *>(QStringLiteral("muteButton"));
        ASSERT_TRUE(shown);
        EXPECT_NE(shown, mute.data());
        EXPECT_EQ(shown->toolTip(), kestrova::tr(muting ? QStringLiteral("Némítás feloldása") : QStringLiteral("Szál némítása")));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(mute.isNull());
    }
}

// The mail check: none at 0 minutes; each tick counts only new unread messages of unmuted
// threads, once; the notice and the sound follow their switches.
TEST_F(EmailScreenActingTest, TheMailCheckAnnouncesOnlyNewUnreadUnmutedMail) {
    server.addUser(user, QStringLiteral("pw"));
    server.seed(user, plainMessages(user, 2));
    emailCheckMin().set(0);
    auto screen = openScreen(account());
    EXPECT_FALSE(screen->state().pollTimer) << "0 minutes: no check";
    emailCheckMin().set(1);
    screen->schedulePoll();
    ASSERT_TRUE(screen->state().pollTimer);
    screen->toggleNemit({*listed(*screen, QStringLiteral("Levél 2"))});

    // Three new unread, one new but read, one new in the muted thread; "Levél 1" listed and
    // unread before the check.
    // One seed: the stand-in names seeded files by the second, so two seeds within one second
    // would write over each other's files.
    QTest::qWait(1100);
    server.seed(user, plainMessages(user, 3, QStringLiteral("Új"), 10)
                          << plainMessages(user, 1, QStringLiteral("Olvasott"), 20)
                          << QStringLiteral("From: x@example.org\r\nTo: %1\r\nSubject: Re: Levél 2\r\nMessage-ID: <re2.%1>\r\n\r\nx\r\n").arg(user).toUtf8());
    {
        MailService other;
        runTask(other.connect(account()));
        for (const MailMessage &m : runTask(other.fetchInbox(50)))
            if (m.decodedSubject() == QStringLiteral("Olvasott 20")) runTask(other.markSeen(m, true));
        runTask(other.disconnect());
    }
    clock.advance(60'000);
    auto dump = [&] {
        std::string out = screen->noticeText().toStdString();
        for (const MailMessage &m : screen->state().messages)
            out += "\n" + m.decodedSubject().value_or(QString()).toStdString() + " " + m.flags.value_or(QStringList()).join(' ').toStdString() +
                   " " + mail_text::szalKulcs({m}).toStdString();
        for (const QString &k : screen->state().muted) out += "\nmuted " + k.toStdString();
        return out;
    };
    ASSERT_TRUE(spinUntil([&] { return screen->noticeText() == QStringLiteral("3 új levél érkezett"); })) << dump();
    EXPECT_EQ(sounds, 1);
    EXPECT_TRUE(listed(*screen, QStringLiteral("Olvasott 20")));

    QTest::qWait(1100);
    server.seed(user, plainMessages(user, 1, QStringLiteral("Még"), 30));
    clock.advance(60'000);
    ASSERT_TRUE(spinUntil([&] { return screen->noticeText() == QStringLiteral("Új levél érkezett"); })) << dump();
    EXPECT_EQ(sounds, 2);

    // Notice off, sound on: only the sound.
    emailNotifyNew().set(false);
    QTest::qWait(1100);
    server.seed(user, plainMessages(user, 1, QStringLiteral("Csendes"), 40));
    clock.advance(60'000);
    ASSERT_TRUE(spinUntil([&] { return sounds == 3; }));
    EXPECT_EQ(screen->noticeText(), QStringLiteral("Új levél érkezett"));
    ASSERT_TRUE(spinUntil([&] { return listed(*screen, QStringLiteral("Csendes 40")).has_value(); }));
}

// Read marking from the list: after 5 s only while the message is still open, never at -1, and
// at 0 before its contents have loaded.
TEST_F(EmailScreenActingTest, ReadMarkingFollowsTheDelayAndTheOpenMessage) {
    server.addUser(user, QStringLiteral("pw"));
    server.seed(user, plainMessages(user, 4));
    auto screen = openScreen(account());
    auto open = [&](const QString &subject) { runTask(screen->onSelect(*listed(*screen, subject))); };

    emailMarkReadSec().set(5);
    open(QStringLiteral("Levél 1"));
    clock.advance(3000);
    open(QStringLiteral("Levél 2"));
    clock.advance(5000);
    EXPECT_FALSE(listed(*screen, QStringLiteral("Levél 1"))->hasFlag(kSeen)) << "left before its 5 s";
    EXPECT_TRUE(listed(*screen, QStringLiteral("Levél 2"))->hasFlag(kSeen));

    emailMarkReadSec().set(-1);
    open(QStringLiteral("Levél 3"));
    clock.advance(600'000);
    EXPECT_FALSE(listed(*screen, QStringLiteral("Levél 3"))->hasFlag(kSeen));

    emailMarkReadSec().set(0);
    QCoro::Task<> opening = screen->onSelect(*listed(*screen, QStringLiteral("Levél 4")));
    ASSERT_TRUE(screen->state().openMessage);
    EXPECT_TRUE(screen->state().openMessage->hasFlag(kSeen));
    EXPECT_FALSE(screen->state().openMessage->content) << "marked before the contents are in";
    runTask(std::move(opening));
    EXPECT_TRUE(screen->state().openMessage->content);
    ASSERT_TRUE(spinUntil([&] { return seenOnServer(account(), QStringLiteral("Levél 4")); }));
    EXPECT_TRUE(seenOnServer(account(), QStringLiteral("Levél 2")));
    EXPECT_FALSE(seenOnServer(account(), QStringLiteral("Levél 1")));
}

}  // namespace
