// The sign-in gate and the login screen against the local backend.

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "support/signin_fixture.h"
#include "shell/auth_gate.h"
#include "shell/project_gate.h"
#include "screens/session/login_screen.h"
#include "services/ai/ai_chat_store.h"
#include "services/offline/local_data_cache.h"
#include "support/png.h"
#include "shell/team_gate.h"

using namespace signin_test;
using testing_support::runTask;
using testing_support::spinUntil;

namespace {

// The chosen team and project outlive a single gate, so they are reset on both sides of each test.
// The wait lets the local cache finish its pending work before the next test begins.
class AuthGateTest : public testing::Test {
protected:
    void SetUp() override { resetSelection(); }
    void TearDown() override {
        resetSelection();
        LocalDataCache::instance().waitForIdle();
    }
};

// Finds a child at any depth by its object name. The result is null when there is none, and most
// callers use it unchecked, so renaming a widget's object name breaks these tests.
template <typename T>
T *child(QWidget &root, const char *name) {
    return root.findChild<T *>(QString::fromLatin1(name));
}

// Clears first, because key clicks add to what the field already holds. Real key events are sent,
// so the field reacts as it does to a user's typing; an empty text only clears it.
void typeInto(QLineEdit *field, const QString &text) {
    field->clear();
    QTest::keyClicks(field, text);
}

// The gates are built one inside the other as data arrives, so each step may still be null. They
// are fetched again at every poll, and the result is false if the shell doesn't appear in time.
bool shellShown(AuthGate &gate) {
    return spinUntil([&] {
        TeamGate *t = gate.teamGate();
        return t && t->projectGate() && t->projectGate()->stage() == ProjectGate::Stage::Shell;
    });
}

}  // namespace

// Signs in twice, first with a password that lacks the final blank and then with the right one.
// Together they show that the e-mail is trimmed for the request and the password isn't.
TEST_F(AuthGateTest, PasswordSignInSendsTheTrimmedEmailAndThePasswordAsTyped) {
    // The password really ends in a blank: only the untrimmed one signs in.
    const User u = newUser(QStringLiteral("signin"), QStringLiteral("blank at end "));
    // The user gets a team with a project in it, so the gates can run through to the shell that
    // the last check waits for.
    const QString team = lb().createTeam(QStringLiteral("Crew"), u.id);
    lb().createProject(team, QStringLiteral("Film"));
    auto client = newClient();
    AuthGate gate(*client, QLocale(QStringLiteral("en")), {});
    gate.resize(1000, 720);
    gate.show();
    LoginScreen *login = gate.loginScreen();
    ASSERT_TRUE(login);
    auto *email = child<QLineEdit>(gate, "loginEmail");
    auto *password = child<QLineEdit>(gate, "loginPassword");
    auto *signIn = child<QPushButton>(gate, "loginSignIn");
    EXPECT_EQ(gate.focusWidget(), email);

    // A wrong password: the screen's own words for the service's refusal (its English text only
    // goes to the log), busy off, values kept.
    typeInto(email, QStringLiteral("  ") + u.email + QStringLiteral(" "));
    typeInto(password, QStringLiteral("blank at end"));
    signIn->click();
    // Checked right after the click, before the event loop runs again: the busy state has to be
    // set in the click itself, or a second click could start another sign-in.
    EXPECT_TRUE(login->isBusy());
    EXPECT_FALSE(signIn->isEnabled());
    ASSERT_TRUE(spinUntil([&] { return !login->isBusy(); }));
    EXPECT_EQ(login->errorLine(), QStringLiteral("Sign in failed: wrong e-mail address or password"));
    EXPECT_TRUE(signIn->isEnabled());
    // The field keeps its blanks; the trimming applies to what is sent and doesn't rewrite what
    // the user typed.
    EXPECT_EQ(email->text(), QStringLiteral("  ") + u.email + QStringLiteral(" "));
    EXPECT_EQ(password->text(), QStringLiteral("blank at end"));
    testing_support::savePng(&gate, QStringLiteral("login_screen_error_en"));

    // Enter in the password field signs in; the error line clears at once.
    typeInto(password, QStringLiteral("blank at end "));
    QTest::keyClick(password, Qt::Key_Return);
    // Also read before any reply can be handled, so the old error is cleared by starting the
    // attempt and not by its success.
    EXPECT_EQ(login->errorLine(), QString());
    ASSERT_TRUE(spinUntil([&] { return gate.teamGate() != nullptr; }));
    EXPECT_EQ(client->auth().currentUser().email, u.email);
    ASSERT_TRUE(shellShown(gate));
}

// Signs in with correct data while the server can't be reached, so the error line can only come
// from the connection.
TEST_F(AuthGateTest, ANetworkFailureIsShownInTheSameLine) {
    const User u = newUser(QStringLiteral("signin-offline"));
    auto client = newClient();
    AuthGate gate(*client, QLocale(QStringLiteral("hu")), {});
    LoginScreen *login = gate.loginScreen();
    ASSERT_TRUE(login);
    typeInto(child<QLineEdit>(gate, "loginEmail"), u.email);
    typeInto(child<QLineEdit>(gate, "loginPassword"), u.password);
    // Started only now, because creating the user above needs the backend.
    Offline offline;
    // Enter in the e-mail field submits as well. Key_Enter is the keypad's key, while the test
    // above uses Key_Return.
    QTest::keyClick(child<QLineEdit>(gate, "loginEmail"), Qt::Key_Enter);
    ASSERT_TRUE(spinUntil([&] { return !login->isBusy(); }));
    // In the user's language, not the network layer's English ("Connection refused").
    EXPECT_EQ(login->errorLine(), QStringLiteral("Belépés sikertelen: nincs kapcsolat a szerverrel"));
    EXPECT_EQ(gate.teamGate(), nullptr);
}

// Follows one session through its whole life: restored, refreshed, and ended. A refresh must leave
// the open gates untouched, while a sign-out must take them down.
TEST_F(AuthGateTest, ATokenRefreshKeepsTheGatesAndASignOutReturnsToTheLoginScreen) {
    const User u = newUser(QStringLiteral("refresh"));
    const QString team = lb().createTeam(QStringLiteral("Crew"), u.id);
    lb().createProject(team, QStringLiteral("Film"));
    auto client = signedIn(u);
    // A restored session opens the team gate at once.
    AuthGate gate(*client, QLocale(QStringLiteral("en")), {});
    ASSERT_TRUE(gate.teamGate());
    ASSERT_TRUE(shellShown(gate));
    // A QPointer turns null when its object is deleted. It can therefore show later that the same
    // object is still there, and after the sign-out that it is really gone.
    QPointer<TeamGate> teams = gate.teamGate();
    QPointer<ProjectGate> projects = teams->projectGate();
    QPointer<QWidget> shell = projects->shell();
    int stageChanges = 0;
    QObject::connect(teams, &TeamGate::stageChanged, &gate, [&] { ++stageChanges; });
    QObject::connect(projects, &ProjectGate::stageChanged, &gate, [&] { ++stageChanges; });

    const QString before = client->auth().currentSession().refreshToken;
    runTask(client->auth().refreshSession());
    // Makes sure that a refresh did take place; otherwise the unchanged gates below would prove
    // nothing.
    ASSERT_NE(client->auth().currentSession().refreshToken, before);
    // Gives a rebuild that starts late the time to show up before the pointers are compared.
    testing_support::spin(std::chrono::milliseconds(100));
    EXPECT_EQ(gate.teamGate(), teams.data());
    EXPECT_EQ(teams->projectGate(), projects.data());
    EXPECT_EQ(projects->shell(), shell.data());
    EXPECT_EQ(stageChanges, 0);

    // The user's kept assistant conversations, attached texts and all.
    const QString chats = AiChatStore::cacheKey(u.id);
    runTask(LocalDataCache::instance().saveRaw(chats, QJsonArray{QJsonObject{{"id", "c1"}}}));
    // The file is written in the background. Without this wait the check for it could run too
    // early, and its absence after the sign-out would mean nothing.
    LocalDataCache::instance().waitForIdle();
    ASSERT_TRUE(QFile::exists(LocalDataCache::fileFor(chats)));

    // The backend ends the session: the whole application below the gate goes, and the kept
    // conversations with it.
    runTask(client->auth().signOut());
    ASSERT_TRUE(spinUntil([&] { return gate.loginScreen() != nullptr; }));
    EXPECT_EQ(gate.teamGate(), nullptr);
    // The widgets may be deleted a little after the login screen appears, so their end is waited
    // for.
    ASSERT_TRUE(spinUntil([&] { return teams.isNull() && shell.isNull(); }));
    EXPECT_TRUE(spinUntil([&] { return !QFile::exists(LocalDataCache::fileFor(chats)); }));

    // A sign-out event while the login screen is shown leaves it as it is.
    QPointer<LoginScreen> login = gate.loginScreen();
    // The typed address is the marker: a login screen built anew would come up without it.
    typeInto(child<QLineEdit>(gate, "loginEmail"), QStringLiteral("typed@example.org"));
    // The signal is sent by hand with an empty session, as there is no longer a session that could
    // be ended.
    emit client->auth().authStateChanged(backend::AuthEvent::SignedOut, backend::Session{});
    testing_support::spin(std::chrono::milliseconds(20));
    EXPECT_EQ(gate.loginScreen(), login.data());
    EXPECT_EQ(child<QLineEdit>(gate, "loginEmail")->text(), QStringLiteral("typed@example.org"));
}

// Checks the texts in English, switches to Hungarian with the toggle and checks them again on the
// same screen. The last part tries the toggle on its own.
TEST_F(AuthGateTest, LoginScreenInBothLanguagesAndTheToggle) {
    auto client = newClient();
    // The setter is needed to build the gate but has to act on that gate. It is given the address
    // of this pointer, which is filled in on the line after the gate is made.
    QWidget *scope = nullptr;
    AuthGate gate(*client, QLocale(QStringLiteral("en")), localeSetter(&scope));
    scope = &gate;
    gate.resize(1000, 720);
    gate.show();
    ASSERT_TRUE(gate.loginScreen());
    // Looks for a label of that name first and then for a button; a name that fits neither ends in
    // a null pointer.
    auto text = [&](const char *name) {
        if (auto *l = child<QLabel>(gate, name)) return l->text();
        return child<QPushButton>(gate, name)->text();
    };
    EXPECT_EQ(text("loginSubtitle"), QStringLiteral("Sign in with your Kestrova web account."));
    EXPECT_EQ(text("loginSignIn"), QStringLiteral("Sign in"));
    EXPECT_EQ(text("loginGoogle"), QStringLiteral("Continue with Google"));
    EXPECT_EQ(text("loginApple"), QStringLiteral("Continue with Apple"));
    EXPECT_EQ(text("loginOr"), QStringLiteral("or"));
    EXPECT_EQ(text("loginRegister"),
              QStringLiteral("Registration is on the website — you can't sign up in the app."));
    EXPECT_EQ(child<QLabel>(gate, "loginWordmark")->text(), QStringLiteral("Kestrova"));
    EXPECT_TRUE(child<QToolButton>(gate, "langEN")->property("selected").toBool());
    EXPECT_EQ(child<QLineEdit>(gate, "loginPassword")->echoMode(), QLineEdit::Password);
    testing_support::savePng(&gate, QStringLiteral("login_screen_en"));

    QPointer<LoginScreen> login = gate.loginScreen();
    typeInto(child<QLineEdit>(gate, "loginEmail"), QStringLiteral("kept@example.org"));
    child<QToolButton>(gate, "langHU")->click();
    EXPECT_EQ(kestrova::appLang().value(), QStringLiteral("hu"));
    // The same screen is translated in place. A new one would lose what the user has typed, which
    // the check of the e-mail field below covers too.
    EXPECT_EQ(gate.loginScreen(), login.data());
    EXPECT_EQ(text("loginSubtitle"), QStringLiteral("Lépj be a Kestrova webes fiókoddal."));
    EXPECT_EQ(text("loginSignIn"), QStringLiteral("Belépés"));
    EXPECT_EQ(text("loginGoogle"), QStringLiteral("Belépés Google-lel"));
    EXPECT_EQ(text("loginApple"), QStringLiteral("Belépés Apple-lel"));
    EXPECT_EQ(text("loginOr"), QStringLiteral("vagy"));
    EXPECT_EQ(
        text("loginRegister"),
        QStringLiteral("Regisztrálni a weboldalon lehet — az appban nem lehet regisztrálni."));
    EXPECT_TRUE(child<QToolButton>(gate, "langHU")->property("selected").toBool());
    EXPECT_FALSE(child<QToolButton>(gate, "langEN")->property("selected").toBool());
    EXPECT_EQ(child<QLineEdit>(gate, "loginEmail")->text(), QStringLiteral("kept@example.org"));
    typeInto(child<QLineEdit>(gate, "loginEmail"), QString());
    testing_support::savePng(&gate, QStringLiteral("login_screen_hu"));

    // Tapping the selected language applies it again.
    int calls = 0;
    LoginLangToggle toggle([&](const QLocale &l) {
        ++calls;
        EXPECT_EQ(l.language(), QLocale::Hungarian);
    });
    toggle.setLocale(QLocale(QStringLiteral("hu")));
    toggle.findChild<QToolButton *>(QStringLiteral("langHU"))->click();
    // One call in all: setLocale marks the language without reporting it, and the click reports it
    // although it was selected already.
    EXPECT_EQ(calls, 1);
}
