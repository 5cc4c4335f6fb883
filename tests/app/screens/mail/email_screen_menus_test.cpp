// Follow-up reminders, the folder commands and export, the server search and the message, flag,
// reminder, folder and view menus of the Email tab, on the stand-in with a test clock.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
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
#include "screens/mail/mail_menus.h"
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

QByteArray plain(const QString &to, const QString &subject, const QString &id, int minutesAgo, const QString &body = QStringLiteral("x")) {
    return QStringLiteral("From: Küldő <k@example.org>\r\nTo: %1\r\nSubject: %2\r\nDate: %3\r\nMessage-ID: <%4>\r\n\r\n%5\r\n")
        .arg(to, subject, QDateTime::currentDateTime().addSecs(-60LL * minutesAgo).toString(Qt::RFC2822Date), id, body)
        .toUtf8();
}

class EmailScreenMenusTest : public MailScreenFixture {
protected:
    // The stand-in's ports; a test that puts a relay in front sets its own over this.
    EnvGuard portMap{"KESTROVA_MAIL_PORT_MAP", server.portMap()};
    ManualMailClock clock;

    void SetUp() override {
        MailScreenFixture::SetUp();
        AppPaths::settings()->setValue(QStringLiteral("email_fetch"), 50);
        AppPaths::settings()->remove(QStringLiteral("email_reminders"));
        emailThreading().set(false);
        emailCheckMin().set(0);
    }
    void TearDown() override {
        AppPaths::settings()->remove(QStringLiteral("email_fetch"));
        AppPaths::settings()->remove(QStringLiteral("email_reminders"));
        emailThreading().set(true);
        emailCheckMin().set(5);
    }
    std::unique_ptr<EmailScreen> openScreen(const EmailAccount &a) {
        EmailScreen::Options o;
        o.store = &store;
        o.teamLimitMs = 200;
        o.clock = &clock;
        auto screen = std::make_unique<EmailScreen>(nullptr, o);
        screen->resize(1000, 700);
        screen->show();
        EXPECT_TRUE(spinUntil([&] { return !screen->state().loading; }));
        runTask(screen->connect(a));
        EXPECT_TRUE(screen->state().account && !screen->state().error) << screen->state().error.value_or(QString()).toStdString();
        return screen;
    }
    static std::optional<MailMessage> listed(const EmailScreen &screen, const QString &subject) {
        for (const MailMessage &m : screen.state().messages)
            if (m.decodedSubject() == subject) return m;
        return std::nullopt;
    }
    static mail::MailMailbox boxNamed(const EmailScreen &screen, const QString &name) {
        for (const mail::MailMailbox &b : screen.state().boxes)
            if (b.name == name) return b;
        return {};
    }
    QList<MailMessage> onServer(const EmailAccount &a, const QByteArray &box = "INBOX") {
        MailService probe;
        runTask(probe.connect(a));
        mail::MailMailbox mb;
        mb.name = QString::fromLatin1(box);
        mb.path = box;
        QList<MailMessage> list = runTask(probe.fetchMailbox(mb, 50));
        runTask(probe.disconnect());
        return list;
    }
    bool seenOnServer(const EmailAccount &a, const QString &subject, const QByteArray &box = "INBOX") {
        for (const MailMessage &m : onServer(a, box))
            if (m.decodedSubject() == subject) return m.hasFlag(kSeen);
        return false;
    }
    // Answers the next small dialog: its field set to `text` (when it has one), then `accept`
    // or "Mégse" pressed.
    static void answerNextDialog(QString text, bool accept = true) {
        auto *tick = new QTimer;
        QObject::connect(tick, &QTimer::timeout, tick, [tick, text, accept] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                auto *dialog = qobject_cast<QDialog *>(w);
                if (!dialog || !dialog->isVisible()) continue;
                if (auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("dialogField"))) field->setText(text);
                auto *button = dialog->findChild<QPushButton *>(accept ? QStringLiteral("acceptButton") : QStringLiteral("cancelButton"));
                if (!button) continue;
                button->click();
                tick->deleteLater();
                return;
            }
        });
        tick->start(20);
    }
    static QAction *entry(QMenu *menu, const QString &value) {
        for (QAction *a : menu->actions())
            if (a->data().toString() == value || (a->menu() && a->data().toString() == value)) return a;
        return nullptr;
    }
};

// Reminders: stored as "key|ISO" and read back equal (also for a key holding "|"), replaced by a
// new time, removed with its text; two due in one check make one snack bar; a read message that
// falls due is unread on the server and first in the list; a reminder of a message that is not
// listed waits for the list that holds it.
TEST_F(EmailScreenMenusTest, RemindersAreStoredFallDueAndWaitForTheirMessage) {
    server.addUser(user, QStringLiteral("pw"));
    server.seed(user, {plain(user, QStringLiteral("Régi"), QStringLiteral("a|b@example.org"), 600),
                       plain(user, QStringLiteral("Második"), QStringLiteral("m2@example.org"), 300),
                       plain(user, QStringLiteral("Friss"), QStringLiteral("f@example.org"), 1)});
    auto screen = openScreen(account());
    const MailMessage old = *listed(*screen, QStringLiteral("Régi"));
    ASSERT_EQ(mail_text::uzenetKulcs(old), QStringLiteral("<a|b@example.org>"));
    runTask(screen->markSeen(old));
    ASSERT_TRUE(spinUntil([&] { return seenOnServer(account(), QStringLiteral("Régi")); }));

    const QDateTime inAnHour = mail_menus::egyOraMulva(clock.now());
    runTask(screen->emlekeztet(old, clock.now().addSecs(60)));
    runTask(screen->emlekeztet(old, inAnHour));
    EXPECT_EQ(screen->noticeText(), QStringLiteral("Emlékeztető: ") + mail_text::longDate(inAnHour));
    const QStringList stored = AppPaths::settings()->value(QStringLiteral("email_reminders")).toStringList();
    ASSERT_EQ(stored.size(), 1) << "a new time replaces the old";
    EXPECT_TRUE(stored[0].startsWith(QStringLiteral("<a|b@example.org>|")));
    const QHash<QString, QDateTime> back = EmailScreen::emlekOlvas(stored);
    EXPECT_EQ(back.value(QStringLiteral("<a|b@example.org>")), inAnHour);
    EXPECT_EQ(EmailScreen::emlekOlvas({QStringLiteral("no bar"), QStringLiteral("k|not a time")}).size(), 0);

    runTask(screen->emlekeztet(*listed(*screen, QStringLiteral("Friss")), std::nullopt));
    EXPECT_EQ(screen->noticeText(), QStringLiteral("Emlékeztető törölve"));

    // Two due within one check, one of them set in the past.
    runTask(screen->emlekeztet(old, clock.now().addSecs(10)));
    runTask(screen->emlekeztet(*listed(*screen, QStringLiteral("Második")), clock.now().addSecs(-60)));
    clock.advance(30'000);
    ASSERT_TRUE(spinUntil([&] { return screen->noticeText() == QStringLiteral("2 emlékeztető járt le"); })) << screen->noticeText().toStdString();
    EXPECT_TRUE(screen->state().reminders.isEmpty());
    EXPECT_FALSE(listed(*screen, QStringLiteral("Régi"))->hasFlag(kSeen));
    ASSERT_TRUE(spinUntil([&] { return !seenOnServer(account(), QStringLiteral("Régi")); }));
    const QList<MailMessage> rows = screen->mailLayout()->rows();
    ASSERT_GE(rows.size(), 3);
    EXPECT_NE(rows[0].decodedSubject(), QStringLiteral("Friss")) << "the due messages stand first";
    EXPECT_NE(rows[1].decodedSubject(), QStringLiteral("Friss"));

    // A reminder whose message is not listed waits for a list that holds it.
    const MailMessage fresh = *listed(*screen, QStringLiteral("Friss"));
    runTask(screen->emlekeztet(fresh, clock.now().addSecs(30)));
    runTask(screen->openBox(boxNamed(*screen, QStringLiteral("Archive"))));
    clock.advance(60'000);
    QTest::qWait(50);
    EXPECT_TRUE(screen->state().reminders.contains(mail_text::uzenetKulcs(fresh))) << "kept while its message is not listed";
    runTask(screen->openBox(boxNamed(*screen, QStringLiteral("INBOX"))));
    clock.advance(30'000);
    ASSERT_TRUE(spinUntil([&] { return screen->state().dueReminders.contains(mail_text::uzenetKulcs(fresh)); }));
    EXPECT_EQ(screen->noticeText(), QStringLiteral("Emlékeztető: egy levél visszakerült a lista tetejére"));
}

// The folder commands: a blank name or a cancelled prompt does nothing, a rename to its own name
// does nothing, a cancelled delete or empty sends nothing, expunge runs, and "allread" from another
// account's folder menu marks that account's folder, not the list shown.
TEST_F(EmailScreenMenusTest, FolderCommandsAskAndActOnTheirOwnFolder) {
    const QString other = QStringLiteral("o") + user;
    server.addUser(user, QStringLiteral("pw"));
    server.addUser(other, QStringLiteral("pw"));
    server.seed(user, {plain(user, QStringLiteral("Saját"), QStringLiteral("s1@x"), 5)});
    server.seed(other, {plain(other, QStringLiteral("Másiké"), QStringLiteral("o1@x"), 5)});
    testing_support::TcpRelay relay(static_cast<quint16>(server.imapsPort()));
    std::atomic<int> sent{0};
    relay.onRequest = [&](const QByteArray &bytes) {
        if (bytes.contains(" DELETE ") || bytes.contains(" EXPUNGE") || bytes.contains(" RENAME ") || bytes.contains(" CREATE ") ||
            bytes.contains(" STORE "))
            ++sent;
    };
    EnvGuard map("KESTROVA_MAIL_PORT_MAP", QStringLiteral("993=%1").arg(QUrl(relay.url()).port()));
    auto screen = openScreen(account(other));
    runTask(screen->connect(account()));
    ASSERT_EQ(screen->state().account->email, user);
    const mail::MailMailbox inbox = boxNamed(*screen, QStringLiteral("INBOX")), trash = boxNamed(*screen, QStringLiteral("Trash"));
    const QString before = screen->noticeText();

    struct Case {
        const char *command;
        std::optional<mail::MailMailbox> folder;
        QString answer;
        bool accept;
    };
    const QList<Case> quiet{{"new", std::nullopt, QStringLiteral("   "), true},
                            {"new", std::nullopt, QStringLiteral("Valami"), false},
                            {"rename", inbox, QStringLiteral("INBOX"), true},
                            {"rename", inbox, QStringLiteral("  "), true},
                            {"delete", trash, QString(), false},
                            {"emptytrash", trash, QString(), false}};
    for (const Case &c : quiet) {
        answerNextDialog(c.answer, c.accept);
        runTask(screen->mappaMuvelet(QString::fromLatin1(c.command), account(), c.folder));
        EXPECT_EQ(sent.load(), 0) << c.command;
        EXPECT_EQ(screen->noticeText(), before) << c.command;
    }
    runTask(screen->mappaMuvelet(QStringLiteral("expunge"), account(), inbox));
    EXPECT_EQ(screen->noticeText(), QStringLiteral("Törölt elemek véglegesen törölve"));

    mail::MailMailbox otherInbox;
    for (const mail::MailMailbox &b : screen->state().accountBoxes.value(other.toLower()))
        if (b.name == QLatin1String("INBOX")) otherInbox = b;
    ASSERT_FALSE(otherInbox.path.isEmpty());
    runTask(screen->mappaMuvelet(QStringLiteral("allread"), account(other), otherInbox));
    EXPECT_EQ(screen->noticeText(), QStringLiteral("A mappa összes levele olvasott"));
    EXPECT_TRUE(seenOnServer(account(other), QStringLiteral("Másiké")));
    EXPECT_FALSE(seenOnServer(account(), QStringLiteral("Saját"))) << "the list shown is not touched";
    EXPECT_FALSE(listed(*screen, QStringLiteral("Saját"))->hasFlag(kSeen));

    // The line goes: "allread" says so rather than "nothing was unread", both over the connection
    // kept open (it drops at its next command) and once the service has let it go; "newmail"
    // names each account it could not fetch.
    relay.cut = true;
    runTask(screen->mappaMuvelet(QStringLiteral("allread"), account(), inbox));
    EXPECT_EQ(screen->noticeText(), QStringLiteral("Hiba: nincs kapcsolat")) << "over a connection that drops";
    runTask(screen->mappaMuvelet(QStringLiteral("newmail"), account(), std::nullopt));
    EXPECT_TRUE(screen->noticeText().startsWith(QStringLiteral("Nem sikerült letölteni: "))) << screen->noticeText().toStdString();
    EXPECT_TRUE(screen->noticeText().contains(user) && screen->noticeText().contains(other)) << screen->noticeText().toStdString();
    runTask(screen->state().service->disconnect());
    runTask(screen->mappaMuvelet(QStringLiteral("allread"), account(), inbox));
    EXPECT_EQ(screen->noticeText(), QStringLiteral("Hiba: nincs kapcsolat")) << "without a connection";
}

// Export from the folder menu: the picker's cancel writes nothing; a pick writes the folder.
TEST_F(EmailScreenMenusTest, ExportWritesTheFolderWhereThePickerSays) {
    server.addUser(user, QStringLiteral("pw"));
    server.seed(user, {plain(user, QStringLiteral("Első"), QStringLiteral("e1@x"), 9), plain(user, QStringLiteral("Re: Ajánlat?"), QStringLiteral("e2@x"), 5)});
    auto screen = openScreen(account());
    QTemporaryDir picked;
    auto answer = [&](bool accept) {
        auto *tick = new QTimer;
        QObject::connect(tick, &QTimer::timeout, tick, [tick, accept, &picked, &screen] {
            auto *d = screen->window()->findChild<QFileDialog *>(QStringLiteral("exportFolderDialog"));
            if (!d || !d->isVisible()) return;
            if (accept) {
                // The picked folder typed whole into the name field: selectFile() leaves the
                // field as it is while it has the focus, and the dialog would answer its own
                // current folder.
                d->setDirectory(picked.path());
                d->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(picked.path());
                static_cast<QDialog *>(d)->accept();
            } else {
                d->reject();
            }
            tick->deleteLater();
        });
        tick->start(20);
    };
    const mail::MailMailbox inbox = boxNamed(*screen, QStringLiteral("INBOX"));
    const QString before = screen->noticeText();
    answer(false);
    runTask(screen->mappaMuvelet(QStringLiteral("export"), account(), inbox));
    EXPECT_TRUE(QDir(picked.path()).isEmpty());
    EXPECT_EQ(screen->noticeText(), before);
    answer(true);
    runTask(screen->mappaMuvelet(QStringLiteral("export"), account(), inbox));
    const QString dir = QDir(picked.path()).filePath(QStringLiteral("Be_rkez_k"));
    EXPECT_EQ(screen->noticeText(), QStringLiteral("2 levél exportálva ide: ") + dir);
    EXPECT_EQ(QDir(dir).entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("0001_Re_ Aj_nlat_.eml"), QStringLiteral("0002_Els_.eml"), QStringLiteral("Be_rkez_k.mbox")}));
}

// The server search: blanks do nothing, typing during a search drops its result, an accented
// text is found, and a text with a line break or a quote stays one search.
TEST_F(EmailScreenMenusTest, ServerSearchDropsStaleResultsAndKeepsItsText) {
    server.addUser(user, QStringLiteral("pw"));
    server.seed(user, {plain(user, QStringLiteral("Ajánlat a Várkertre"), QStringLiteral("v1@x"), 9),
                       plain(user, QStringLiteral("Más"), QStringLiteral("v2@x"), 5)});
    testing_support::TcpRelay relay(static_cast<quint16>(server.imapsPort()));
    std::atomic<int> searches{0};
    relay.onRequest = [&](const QByteArray &bytes) {
        if (bytes.contains(" SEARCH ")) ++searches;
    };
    EnvGuard map("KESTROVA_MAIL_PORT_MAP", QStringLiteral("993=%1").arg(QUrl(relay.url()).port()));
    auto screen = openScreen(account());
    runTask(screen->szerverKereses(QStringLiteral("   ")));
    EXPECT_EQ(searches.load(), 0);
    EXPECT_FALSE(screen->state().searchResults);

    runTask(screen->szerverKereses(QStringLiteral("Várkert")));
    ASSERT_TRUE(screen->state().searchResults);
    ASSERT_EQ(screen->state().searchResults->size(), 1);
    EXPECT_EQ(screen->mailLayout()->countText(), QStringLiteral("1 találat"));

    QCoro::Task<> running = screen->szerverKereses(QStringLiteral("Más"));
    screen->keresGepeles(QStringLiteral("Má"));
    runTask(std::move(running));
    EXPECT_FALSE(screen->state().searchResults) << "typing dropped the running search";

    const QString hostile = QStringLiteral("x\r\nA999 DELETE INBOX\r\n\"");
    runTask(screen->szerverKereses(hostile));
    EXPECT_TRUE(screen->state().searchResults) << screen->noticeText().toStdString();
    EXPECT_EQ(screen->state().searchResults->size(), 0);
    EXPECT_EQ(onServer(account()).size(), 2);
}

// "Megjelölés fontosként" through the message menu: a server that keeps keywords marks the
// message; one whose inbox's PERMANENTFLAGS lack "\*" (it would answer OK and drop the keyword)
// gets the refusal, and the message stays unmarked here and on the server.
TEST_F(EmailScreenMenusTest, ImportantNeedsAServerThatKeepsKeywords) {
    const QString refusing = QStringLiteral("n") + user;
    server.addUser(user, QStringLiteral("pw"));
    server.addUser(refusing, QStringLiteral("pw"));
    server.refuseKeywords(refusing);
    const struct {
        QString address;
        QString notice;
        bool marked;
    } cases[] = {{user, QStringLiteral("Fontosnak jelölve"), true},
                 {refusing, QStringLiteral("Ez a szerver nem támogatja a saját címkéket."), false}};
    for (const auto &c : cases) {
        server.seed(c.address, {plain(c.address, QStringLiteral("Fontos?"), QStringLiteral("i1@x"), 5)});
        auto screen = openScreen(account(c.address));
        std::unique_ptr<QMenu> menu(mail_menus::sorMenu(nullptr, screen->menuFields(*listed(*screen, QStringLiteral("Fontos?")))));
        QAction *important = entry(menu.get(), QStringLiteral("important"));
        ASSERT_TRUE(important);
        EXPECT_EQ(important->text(), QStringLiteral("Megjelölés fontosként"));
        important->trigger();
        ASSERT_TRUE(spinUntil([&] { return screen->noticeText() == c.notice; })) << screen->noticeText().toStdString();
        EXPECT_EQ(listed(*screen, QStringLiteral("Fontos?"))->hasFlag(MailService::importantKeyword()), c.marked) << c.notice.toStdString();
        EXPECT_EQ(onServer(account(c.address)).value(0).hasFlag(MailService::importantKeyword()), c.marked) << c.notice.toStdString();
    }
}

// The menus: "Ma este" at 19:30 and at 17:00; the flag menu's check mark and clearing; move
// leaves the open box out, copy keeps it; the size toggle; the bottom preview under the column
// layout; "Összes kinyitása" sets.
TEST_F(EmailScreenMenusTest, MenusChooseWhatTheirEntriesSay) {
    const QDate day(2027, 3, 2);
    EXPECT_EQ(mail_menus::maEste(QDateTime(day, QTime(19, 30))), QDateTime(day, QTime(22, 30)));
    EXPECT_EQ(mail_menus::maEste(QDateTime(day, QTime(17, 0))), QDateTime(day, QTime(18, 0)));
    EXPECT_EQ(mail_menus::holnapReggel(QDateTime(day, QTime(23, 0))), QDateTime(day.addDays(1), QTime(9, 0)));
    EXPECT_EQ(mail_menus::jovoHeten(QDateTime(day, QTime(8, 0))), QDateTime(day.addDays(7), QTime(9, 0)));
    EXPECT_EQ(mail_menus::meretValtas(QStringLiteral("subject,from,date")), QStringLiteral("from,subject,date,size"));
    EXPECT_EQ(mail_menus::meretValtas(QStringLiteral("from,subject,date,size")), QStringLiteral("from,subject,date"));
    EXPECT_EQ(mail_menus::zaszloNev(7), mail_menus::zaszloNev(0));

    server.addUser(user, QStringLiteral("pw"));
    server.seed(user, {plain(user, QStringLiteral("Zászlós"), QStringLiteral("z1@x"), 5)});
    auto screen = openScreen(account());
    const MailMessage m = *listed(*screen, QStringLiteral("Zászlós"));
    std::unique_ptr<QMenu> menu(mail_menus::sorMenu(nullptr, screen->menuFields(m)));
    QMenu *flags = menu->findChild<QMenu *>(QStringLiteral("flagColorMenu"));
    ASSERT_TRUE(flags);
    for (QAction *a : flags->actions()) EXPECT_FALSE(a->isChecked()) << a->text().toStdString();
    flags->actions()[3]->trigger();
    ASSERT_TRUE(spinUntil([&] { return MailService::flagColorOf(*listed(*screen, QStringLiteral("Zászlós"))) == 3; }));
    std::unique_ptr<QMenu> again(mail_menus::sorMenu(nullptr, screen->menuFields(*listed(*screen, QStringLiteral("Zászlós")))));
    QMenu *flags2 = again->findChild<QMenu *>(QStringLiteral("flagColorMenu"));
    EXPECT_TRUE(flags2->actions()[3]->isChecked());
    flags2->actions().last()->trigger();  // "Jelölés levétele"
    ASSERT_TRUE(spinUntil([&] { return !listed(*screen, QStringLiteral("Zászlós"))->hasFlag(QStringLiteral("\\Flagged")); }));

    QStringList moves, copies;
    for (QAction *a : menu->findChild<QMenu *>(QStringLiteral("moveMenu"))->actions()) moves << a->data().toString();
    for (QAction *a : menu->findChild<QMenu *>(QStringLiteral("copyMenu"))->actions()) copies << a->data().toString();
    EXPECT_FALSE(moves.contains(QStringLiteral("INBOX")));
    EXPECT_TRUE(copies.contains(QStringLiteral("INBOX")));
    EXPECT_EQ(copies.size(), moves.size() + 1);

    // The view menu sets the preferences it names, and saves them.
    emailColumnLayout().set(true);
    emailBottomPreview().set(false);
    emailThreadsExpanded().set(true);
    std::unique_ptr<QMenu> view(mail_menus::nezetMenu(nullptr, {}));
    QAction *bottom = entry(view.get(), QStringLiteral("s:bottom"));
    ASSERT_TRUE(bottom);
    EXPECT_TRUE(bottom->isChecked()) << "shown checked under the column layout";
    bottom->trigger();
    EXPECT_TRUE(emailBottomPreview().value());
    entry(view.get(), QStringLiteral("t:open"))->trigger();
    EXPECT_TRUE(emailThreadsExpanded().value()) << "it sets, it does not toggle";
    emailColumns().set(QStringLiteral("subject,from,date"));
    std::unique_ptr<QMenu> view2(mail_menus::nezetMenu(nullptr, {}));
    entry(view2.get(), QStringLiteral("s:size"))->trigger();
    EXPECT_EQ(AppPaths::settings()->value(QStringLiteral("email_columns")).toString(), QStringLiteral("from,subject,date,size"));
    emailColumnLayout().set(false);
    emailBottomPreview().set(false);
    emailThreadsExpanded().set(false);
    emailColumns().set(QStringLiteral("flag,attach,from,subject,date,size"));
}

// A menu taller than the screen at its usual spacing brings its entries closer together to stay in
// one column (a little, or as close as they go); one too tall even for that scrolls in one column.
// Either way it stays on the screen. The entries are counted from the screen's height and the
// theme's entry height, so that any screen the tests run on has all three.
TEST(MailMenusTest, AMenuTallerThanTheScreenStaysInOneColumnOnIt) {
    Kvo::apply(ThemeMode::Light);
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    QMenu probe;
    probe.addAction(QStringLiteral("Bejegyzés"));
    probe.ensurePolished();
    const int usual = probe.actionGeometry(probe.actions().first()).height();
    ASSERT_GT(usual, 10);
    const int closer = room.height() / usual + 2, closest = room.height() / (usual - 6), scrolled = room.height() / 10;
    for (const int entries : {closer, closest, scrolled}) {
        QMenu menu;
        for (int i = 0; i < entries; ++i) menu.addAction(QStringLiteral("Bejegyzés %1").arg(i));
        const QPoint at = room.topLeft() + QPoint(room.width() / 3, room.height() / 2);
        mail_menus::illeszt(&menu, at);
        menu.popup(at);
        ASSERT_TRUE(spinUntil([&] { return menu.isVisible(); }));
        EXPECT_TRUE(room.contains(menu.geometry())) << entries << " entries";
        const int left = menu.actionGeometry(menu.actions().first()).left();
        for (QAction *a : menu.actions()) {
            EXPECT_EQ(menu.actionGeometry(a).left(), left) << entries << " entries, in a second column: " << a->text().toStdString();
            // What fits closer together shows every entry at once, without scrolling.
            if (entries != scrolled)
                EXPECT_TRUE(menu.rect().contains(menu.actionGeometry(a))) << entries << " entries, out of sight: " << a->text().toStdString();
        }
        menu.close();
    }
}

// The message menu opened on a row and the view menu opened from its button, over the window as
// large as the screen: every entry lies inside the screen, in one column, in both languages and
// themes. The pictures show the screen as a user sees it (run with an offscreen screen of
// another size, "offscreen:configfile=<file>", for other screens).
TEST_F(EmailScreenMenusTest, MenusFitTheScreenPicture) {
    server.addUser(user, QStringLiteral("pw"));
    server.seed(user, {plain(user, QStringLiteral("Képernyőn"), QStringLiteral("p1@x"), 5)});
    auto screen = openScreen(account());
    const QRect room = screen->screen()->availableGeometry();
    screen->setGeometry(room);
    ASSERT_TRUE(spinUntil([&] { return screen->geometry().size() == room.size(); })) << "the window did not take the screen";
    const MailMessage m = *listed(*screen, QStringLiteral("Képernyőn"));
    auto shown = [](const QString &name) -> QMenu * {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *menu = qobject_cast<QMenu *>(w); menu && menu->isVisible() && menu->objectName() == name) return menu;
        return nullptr;
    };
    auto look = [&](const QString &name, const QString &picture) {
        QMenu *menu = nullptr;
        ASSERT_TRUE(spinUntil([&] { return (menu = shown(name)) != nullptr; })) << name.toStdString();
        EXPECT_TRUE(room.contains(menu->geometry())) << picture.toStdString();
        std::optional<int> left;
        for (QAction *a : menu->actions()) {
            if (a->isSeparator()) continue;
            const QRect r = menu->actionGeometry(a);
            EXPECT_TRUE(menu->rect().contains(r)) << picture.toStdString() << ": " << a->text().toStdString();
            if (left) EXPECT_EQ(r.left(), *left) << picture.toStdString() << ", in a second column: " << a->text().toStdString();
            left = r.left();
        }
        QPixmap shot(room.size());
        shot.fill(Qt::black);
        QPainter p(&shot);
        p.drawPixmap(screen->geometry().topLeft() - room.topLeft(), screen->grab());
        p.drawPixmap(menu->geometry().topLeft() - room.topLeft(), menu->grab());
        p.end();
        testing_support::savePng(shot, picture);
        menu->close();
    };
    for (const bool dark : {false, true})
        for (const char *lang : {"hu", "en"}) {
            Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
            kestrova::appLang().set(QString::fromLatin1(lang));
            QTest::qWait(200);  // for the picture: the sidebar repaints in the new theme a moment later
            const QString tail = QStringLiteral("%1x%2_%3_%4").arg(room.width()).arg(room.height()).arg(dark ? "dark" : "light", lang);
            // Where a user right-clicks a row low in the list: the menu moves up to fit.
            screen->mailLayout()->fields().onMenu(m, screen->mapToGlobal(QPoint(room.width() / 3, room.height() * 2 / 3)));
            look(QStringLiteral("messageMenu"), QStringLiteral("mail_row_menu_") + tail);
            screen->mailLayout()->toolButton(QStringLiteral("view"))->click();
            look(QStringLiteral("viewMenu"), QStringLiteral("mail_view_menu_") + tail);
        }
    Kvo::apply(ThemeMode::Light);
    kestrova::appLang().set(QStringLiteral("hu"));
}

}  // namespace
