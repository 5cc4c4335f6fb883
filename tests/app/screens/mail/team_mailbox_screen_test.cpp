/*
 * Covers the team's own mailbox from the connect form to the database. The form is tested alone
 * with provisioning and connect callbacks that do no network work; the screen tests run against a
 * local backend, whose mail host is pointed at the mail server's users folder, so a created
 * address appears there as a file. The screen derives the project's address from the current team
 * and project, which are process-wide values, and for that reason most tests fix the moment they
 * are set relative to the screen's own start.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <QVBoxLayout>

#include "core/theme_mode.h"
#include "l10n/i18n_runtime.h"
#include "models/project.h"
#include "platform/backend/backend_fixture.h"
#include "platform/backend/secure_store.h"
#include "screens/mail/connect_form.h"
#include "screens/mail/email_screen.h"
#include "screens/mail/mail_accounts.h"
#include "services/mail/email_store.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"
#include "support/env_guard.h"
#include "support/local_backend.h"
#include "support/mail_server.h"
#include "support/png.h"
#include "support/screen_signin_fixture.h"
#include "support/task_runner.h"
#include "support/tcp_relay.h"
#include "theme/theme.h"

using testing_support::LocalBackend;
using testing_support::MailServer;
using testing_support::runTask;
using testing_support::spinUntil;

namespace {

// The environment, the backend's mail host and the expected addresses all use this one value; they
// have to agree for a created address to be found.
const QString kDomain = QStringLiteral("csapat.test");

// Both look a child up by object name and give null when there is none, so a renamed widget shows
// up as a null pointer here.
QLineEdit *edit(QWidget *w, const char *name) { return w->findChild<QLineEdit *>(QLatin1String(name)); }
QPushButton *button(QWidget *w, const char *name) { return w->findChild<QPushButton *>(QLatin1String(name)); }

// A connect callback that finishes at once and reports success, for forms whose connection is not
// under test.
QCoro::Task<> noConnect(EmailAccount) { co_return; }

// Each call makes a new id, so two projects with the same title are still different projects.
Project project(const QString &title) {
    Project p;
    p.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    p.nev = title;
    return p;
}

// The guards hold the team mail configuration for the whole test. Team and project are cleared
// both before and after, because they outlive a test; the screens are locals of the test bodies
// and are already gone when TearDown runs.
class TeamMailboxScreenTest : public ::testing::Test {
protected:
    EnvGuard team{"KESTROVA_MAIL_TEAM_DOMAIN", kDomain};
    EnvGuard imap{"KESTROVA_MAIL_TEAM_IMAP", QStringLiteral("127.0.0.1")};
    EnvGuard smtp{"KESTROVA_MAIL_TEAM_SMTP", QStringLiteral("127.0.0.1")};
    // Any test that expects the Google button relies on this filled-in id; the form test overrides
    // it once to see the button go.
    EnvGuard google{"KESTROVA_GOOGLE_MAIL_CLIENT_ID", QStringLiteral("123456789012-test.apps.googleusercontent.com")};
    void SetUp() override {
        kestrova::appLang().set(QStringLiteral("hu"));
        currentTeam().set(std::nullopt);
        currentProject().set(std::nullopt);
    }
    void TearDown() override {
        currentTeam().set(std::nullopt);
        currentProject().set(std::nullopt);
        // The backend is shared too, so a mail host set by one test must not stay for the next.
        LocalBackend::shared().setMailHost({}, {});
    }
};

TEST_F(TeamMailboxScreenTest, TheFormOffersWhatItsModeAndConfigurationAllow) {
    QList<EmailAccount> seen;
    QStringList created;
    // Not a coroutine itself: it records the account and hands on the task of noConnect, so the
    // captured references are used only during the call.
    ConnectForm form([&](EmailAccount a) -> QCoro::Task<> {
        seen << a;
        return noConnect(a);
    }, {}, {}, QStringLiteral("tavaszi.forgatas.produkcio@csapat.test"));
    form.setProvision([&](QString domain, QString local, QString, QString) -> QCoro::Task<QString> {
        created << local + QLatin1Char('@') + domain;
        // The address is passed as a parameter, not captured, because a parameter is copied into
        // the coroutine's frame and stays valid after this inner lambda is gone.
        return [](QString a) -> QCoro::Task<QString> { co_return a; }(local + QLatin1Char('@') + domain);
    });
    form.show();
    // Team mode: the project button with its address, no Google button.
    ASSERT_TRUE(button(&form, "projectMailboxButton"));
    EXPECT_TRUE(button(&form, "projectMailboxButton")->isVisible());
    QPushButton *project = button(&form, "projectMailboxButton");
    // The label may be broken over two lines depending on the width, so line breaks are turned
    // into spaces before comparing.
    EXPECT_TRUE(project->text().replace(QLatin1Char('\n'), QLatin1Char(' ')).endsWith(QStringLiteral("Projekt-cím bekötése: tavaszi.forgatas.produkcio@csapat.test")))
        << project->text().toStdString();
    // In a narrow form the address moves to a line of its own rather than being cut at the edge.
    for (const int width : {340, 900}) {
        form.resize(width, form.height());
        QCoreApplication::processEvents();
        EXPECT_LE(project->mapTo(&form, QPoint(project->width(), 0)).x(), form.width()) << width;
        // Measures each line of the label by itself: a line wider than the button would be cut
        // even if the button ended inside the form.
        for (const QString &line : project->text().split(QLatin1Char('\n')))
            EXPECT_LE(project->fontMetrics().horizontalAdvance(line), project->width()) << width << " " << line.toStdString();
    }
    EXPECT_FALSE(button(&form, "googleSignInButton")->isVisible());
    EXPECT_EQ(button(&form, "createAddressButton")->text(), QStringLiteral("@csapat.test cím létrehozása"));

    // A password of 7 characters shows the help line; 8 create and connect the typed address.
    edit(&form, "userField")->setText(QStringLiteral("anna@"));
    edit(&form, "passwordField")->setText(QStringLiteral("1234567"));
    runTask(form.createAddress());
    EXPECT_EQ(form.errorText(), QStringLiteral("Gmail vagy iCloud esetén készíts app-jelszót."));
    // The length check comes before the provisioner, so a short password creates nothing on the
    // host.
    EXPECT_TRUE(created.isEmpty());
    edit(&form, "passwordField")->setText(QStringLiteral("12345678"));
    runTask(form.createAddress());
    EXPECT_EQ(form.errorText(), QString());
    EXPECT_EQ(created, QStringList{QStringLiteral("anna@csapat.test")});
    // Creating leads straight to one connect, with the address the provisioner returned and the
    // password that was typed.
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].email, QStringLiteral("anna@csapat.test"));
    EXPECT_EQ(seen[0].password, QStringLiteral("12345678"));
    EXPECT_FALSE(form.isCreating());
    // A refusal of the host is the form's error text.
    form.setProvision([](QString, QString, QString, QString) -> QCoro::Task<QString> {
        // The co_return after the throw is never reached, but it makes this lambda a coroutine.
        // The exception is then carried in the task to the form that awaits it; without it the
        // throw would leave the provisioner call itself.
        return []() -> QCoro::Task<QString> {
            throw std::runtime_error("ez a cím már létezik");
            co_return QString();
        }();
    });
    runTask(form.createAddress());
    // The exception's text is shown as it is, read as UTF-8. The fields still hold the valid
    // password, so the call does get as far as the provisioner.
    EXPECT_EQ(form.errorText(), QStringLiteral("ez a cím már létezik"));

    // External mode: the Google button while sign-in is configured, none when it is not.
    form.setMode(ConnectForm::kExternal);
    EXPECT_TRUE(button(&form, "googleSignInButton")->isVisible());
    EXPECT_FALSE(button(&form, "projectMailboxButton")->isVisible());
    {
        // This value counts as not configured. The form is built while the guard is in force, and
        // the guard ends with the block.
        EnvGuard unfilled("KESTROVA_GOOGLE_MAIL_CLIENT_ID", QStringLiteral("IDE_CLIENT"));
        ConnectForm plain([](EmailAccount a) { return noConnect(a); });
        plain.setMode(ConnectForm::kExternal);
        plain.show();
        EXPECT_FALSE(button(&plain, "googleSignInButton")->isVisible());
    }
    // No project address: no project button.
    ConnectForm without([](EmailAccount a) { return noConnect(a); });
    without.show();
    EXPECT_FALSE(button(&without, "projectMailboxButton")->isVisible());
}

TEST_F(TeamMailboxScreenTest, TheProjectAddressComesFromTheWorkingTitle) {
    // The address keeps only ASCII letters and digits, lower-cased: "Forgatás" loses its á and
    // becomes "forgats", and "  x-y  " becomes "xy". Fewer than two characters left means no
    // address, as with "A", or with "Ő É!", of which nothing remains.
    const QList<std::pair<const char *, const char *>> titles{
        {"Tavaszi Forgatás 2026", "tavasziforgats2026@csapat.test"},
        {"Ab", "ab@csapat.test"},
        {"A", ""},
        {"Ő É!", ""},
        {"  x-y  ", "xy@csapat.test"},
    };
    // One screen serves all the titles, because projektCim() follows the current team and project
    // at each call.
    EmailScreen none;
    currentProject().set(project(QStringLiteral("Tavaszi")));
    EXPECT_EQ(none.projektCim(), QString());  // no team
    currentTeam().set(screen_signin::ownTeam(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    for (const auto &[title, address] : titles) {
        currentProject().set(project(QString::fromUtf8(title)));
        EXPECT_EQ(none.projektCim(), QString::fromUtf8(address)) << title;
    }
    currentProject().set(std::nullopt);
    // The team is still set here, so a missing project alone is enough to leave no address.
    EXPECT_EQ(none.projektCim(), QString());
    const QString password = mail_accounts::randomPassword();
    EXPECT_EQ(password.size(), 16);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9]{16}$")).match(password).hasMatch());
    // The pattern allows 62^16, about 4.8e28, passwords, so two equal ones in a row would mean
    // that the generator repeats itself.
    EXPECT_NE(password, mail_accounts::randomPassword());
}

TEST_F(TeamMailboxScreenTest, TheTeamMailboxIsCreatedOnceAndThenReused) {
    auto &lb = LocalBackend::shared();
    auto &server = MailServer::shared();
    lb.setMailHost(server.usersFolder(), kDomain);
    const backend_test::TestUser user = backend_test::makeUser(QStringLiteral("tmscr"));
    screen_signin::signInApp(user);
    // The random part gives each run an address of its own on the shared server: "Film 1a2b3c4d"
    // becomes film1a2b3c4d.
    const QString title = QStringLiteral("Film %1").arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
    // The screen's own start (no team yet) is over before the team and project come.
    QTemporaryDir dir;
    backend::SecureStore secrets(QStringLiteral("kv-test"), dir.path(), false);
    EmailStore store(&secrets, dir.path(), [] { return QStringLiteral("u1"); });
    EmailScreen::Options options;
    options.store = &store;
    EmailScreen screen(nullptr, options);
    // A screen that starts with a team and a project makes the mailbox by itself, as the next test
    // shows. Waiting here leaves the creation to the explicit call below.
    ASSERT_TRUE(spinUntil([&] { return !screen.state().loading; }));
    currentTeam().set(screen_signin::ownTeam(user.team));
    currentProject().set(project(title));
    const std::optional<EmailAccount> first = runTask(screen.ensureTeamMailbox());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->email, mail_accounts::slug(title) + QLatin1Char('@') + kDomain);
    EXPECT_EQ(first->name, title);
    EXPECT_EQ(first->imapHost, QStringLiteral("127.0.0.1"));
    // The length of a password from randomPassword(); the user never typed one.
    EXPECT_EQ(first->password.size(), 16);
    // The file shows that the mail host really has the address, not only that the backend answered
    // with it.
    EXPECT_TRUE(QFile::exists(server.usersFolder() + QLatin1Char('/') + first->email));
    // Another title later: the stored mailbox stays the team's.
    currentProject().set(project(QStringLiteral("Másik cím")));
    const std::optional<EmailAccount> again = runTask(screen.ensureTeamMailbox());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->email, first->email);
    EXPECT_EQ(again->password, first->password);
    // One row after two calls: the second call read the stored mailbox and did not insert another.
    // The query's answer comes back as text.
    EXPECT_EQ(lb.sqlValue(QStringLiteral("select count(*) from team_mailboxes where team_id = $1::uuid"), {user.team}),
              QStringLiteral("1"));
    // Without a team there is none.
    currentTeam().set(std::nullopt);
    EXPECT_FALSE(runTask(screen.ensureTeamMailbox()));
}

TEST_F(TeamMailboxScreenTest, ANewUserGetsTheProjectMailboxAtStart) {
    auto &lb = LocalBackend::shared();
    auto &server = MailServer::shared();
    lb.setMailHost(server.usersFolder(), kDomain);
    // Needed here because the screen logs in to the new mailbox by itself; the test before this
    // one creates a mailbox without connecting.
    EnvGuard map("KESTROVA_MAIL_PORT_MAP", server.portMap());
    const backend_test::TestUser user = backend_test::makeUser(QStringLiteral("tmstart"));
    screen_signin::signInApp(user);
    // Team and project are set before the screen is built, so that its own start finds them and
    // makes the mailbox.
    currentTeam().set(screen_signin::ownTeam(user.team));
    currentProject().set(project(QStringLiteral("Start %1").arg(QUuid::createUuid().toString(QUuid::Id128).left(8))));
    QTemporaryDir dir;
    backend::SecureStore secrets(QStringLiteral("kv-test"), dir.path(), false);
    EmailStore store(&secrets, dir.path(), [] { return QStringLiteral("u1"); });
    EmailScreen::Options options;
    options.store = &store;
    EmailScreen screen(nullptr, options);
    screen.show();
    // The account alone would show only that the mailbox was made; a folder list shows that the
    // login worked too. On a timeout the screen's own error text is printed.
    ASSERT_TRUE(spinUntil([&] { return screen.state().accounts.size() == 1 && !screen.state().boxes.isEmpty(); }))
        << screen.state().error.value_or(QString()).toStdString();
    EXPECT_TRUE(screen.state().accounts[0].email.endsWith(QLatin1Char('@') + kDomain));
}

TEST_F(TeamMailboxScreenTest, AProjectMailboxThatTakesTooLongGivesItsText) {
    auto &lb = LocalBackend::shared();
    lb.setMailHost(MailServer::shared().usersFolder(), kDomain);
    const backend_test::TestUser user = backend_test::makeUser(QStringLiteral("tmslow"));
    // The app signs in through this relay and not at the backend directly, which is what lets the
    // test hold back a single request later.
    testing_support::TcpRelay relay(lb.port());
    screen_signin::signInApp(user, relay.url());
    // The screen's own start (no team yet) is over before the team and project come.
    QTemporaryDir dir;
    backend::SecureStore secrets(QStringLiteral("kv-test"), dir.path(), false);
    EmailStore store(&secrets, dir.path(), [] { return QStringLiteral("u1"); });
    EmailScreen::Options options;
    options.store = &store;
    // Short limits, so that the held request runs into them without a long wait.
    options.teamLimitMs = 300;
    options.projectLimitMs = 300;
    EmailScreen screen(nullptr, options);
    ASSERT_TRUE(spinUntil([&] { return !screen.state().loading; }));
    currentTeam().set(screen_signin::ownTeam(user.team));
    currentProject().set(project(QStringLiteral("Lassu %1").arg(QUuid::createUuid().toString(QUuid::Id128).left(8))));
    // Armed only after the sign-in and the screen's start, right before the call whose request it
    // has to catch. Other requests do not match the prefix and pass through.
    relay.holdNext(testing_support::TcpRelay::startsWith("POST /functions/v1/migadu"));
    const std::optional<QString> text = runTask(screen.useProjectMailbox());
    // A timeout is reported as a returned text; a call that succeeded would not give this one.
    EXPECT_EQ(text, QStringLiteral("A projekt-cím most nem hozható létre (nincs csapat/projekt, vagy a levelező-szolgáltatás nem elérhető)."));
    EXPECT_TRUE(screen.state().accounts.isEmpty());
    // Lets the held request go on, so that it is not left waiting when the relay is destroyed.
    relay.release();
    // Without a team the same text comes at once.
    currentTeam().set(std::nullopt);
    // Only the beginning, "A projekt-cím most n", is compared. A missing text would become an
    // empty one and fail the comparison.
    EXPECT_EQ(runTask(screen.useProjectMailbox()).value_or(QString()).left(20), text->left(20));
}

// An address that already exists on the mail host: no account, no stored row, and the form's
// fixed text rather than anything the host or the backend answered.
TEST_F(TeamMailboxScreenTest, AnAddressThatExistsGivesNoAccountAndTheFixedText) {
    auto &lb = LocalBackend::shared();
    auto &server = MailServer::shared();
    lb.setMailHost(server.usersFolder(), kDomain);
    const backend_test::TestUser user = backend_test::makeUser(QStringLiteral("tmtaken"));
    screen_signin::signInApp(user);
    QTemporaryDir dir;
    backend::SecureStore secrets(QStringLiteral("kv-test"), dir.path(), false);
    EmailStore store(&secrets, dir.path(), [] { return QStringLiteral("u1"); });
    EmailScreen::Options options;
    options.store = &store;
    EmailScreen screen(nullptr, options);
    ASSERT_TRUE(spinUntil([&] { return !screen.state().loading; }));
    currentTeam().set(screen_signin::ownTeam(user.team));
    // "Őz" leaves the one-letter slug "z": no address is offered and no mailbox is made.
    currentProject().set(project(QString::fromUtf8("Őz")));
    EXPECT_EQ(screen.projektCim(), QString());
    // The slug is judged before the host is asked, so the refused title leaves no file behind
    // either.
    EXPECT_FALSE(runTask(screen.ensureTeamMailbox()));
    EXPECT_FALSE(QFile::exists(server.usersFolder() + QStringLiteral("/z@") + kDomain));
    const QString title = QStringLiteral("Foglalt %1").arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
    currentProject().set(project(title));
    // The host takes an address as existing when its file is in the users folder, so the test puts
    // the file there first. The name comes from projektCim(), the same address the screen is about
    // to ask for.
    QFile taken(server.usersFolder() + QLatin1Char('/') + screen.projektCim());
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    // An empty file is enough; it is closed before the backend looks at the folder.
    taken.close();
    const std::optional<QString> text = runTask(screen.useProjectMailbox());
    // The same text as after a timeout, so the user cannot tell a taken address from an
    // unreachable service.
    EXPECT_EQ(text, QStringLiteral("A projekt-cím most nem hozható létre (nincs csapat/projekt, vagy a levelező-szolgáltatás nem elérhető)."));
    EXPECT_TRUE(screen.state().accounts.isEmpty());
    EXPECT_FALSE(screen.state().account);
    // The refusal has to come before anything is stored: a row left here would be reused as the
    // team's mailbox by a later call.
    EXPECT_EQ(lb.sqlValue(QStringLiteral("select count(*) from team_mailboxes where team_id = $1::uuid"), {user.team}),
              QStringLiteral("0"));
    // The users folder is shared with the other tests, so the file is taken away again.
    taken.remove();
}

TEST_F(TeamMailboxScreenTest, TeamAndGoogleButtonsPictures) {
    // Two themes times two languages, with one picture per form mode, make eight files, such as
    // mail_connect_project_dark_hu.
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        for (const QString &lang : {QStringLiteral("hu"), QStringLiteral("en")}) {
            kestrova::appLang().set(lang);
            QWidget window;
            auto *layout = new QVBoxLayout(&window);
            layout->setContentsMargins(0, 0, 0, 0);
            // The window is the form's parent and deletes it at the end of each round, so every
            // round starts from a new form in its own theme and language.
            auto *form = new ConnectForm([](EmailAccount a) { return noConnect(a); }, {}, {},
                                         QStringLiteral("tavaszi@csapat.test"), &window);
            layout->addWidget(form);
            window.resize(700, 860);
            window.show();
            // Gives the window time to lay out and paint before it is grabbed.
            QTest::qWait(50);
            const QImage shot = window.grab().toImage();
            bool drawn = false;
            // Looks at every third pixel in both directions and stops at the first that differs
            // from the corner; a window of a single colour would fail.
            for (int y = 0; y < shot.height() && !drawn; y += 3)
                for (int x = 0; x < shot.width() && !drawn; x += 3) drawn = shot.pixel(x, y) != shot.pixel(0, 0);
            EXPECT_TRUE(drawn);
            testing_support::savePng(&window, QStringLiteral("mail_connect_project_%1_%2").arg(theme, lang));
            form->setMode(ConnectForm::kExternal);
            QTest::qWait(50);
            testing_support::savePng(&window, QStringLiteral("mail_connect_google_%1_%2").arg(theme, lang));
        }
    }
    // The theme is process-wide and SetUp does not touch it, so it is put back here.
    Kvo::apply(ThemeMode::Light);
}

}  // namespace
