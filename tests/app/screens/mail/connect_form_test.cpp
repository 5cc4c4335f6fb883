/*
 * Drives the mail connect form and the account screen by finding widgets by object name, typing
 * into them and running their coroutines to an end. In the form tests a submitted account lands in
 * a recorder list instead of a login, so the fields can be compared with what was typed. The last
 * test swaps that recorder for an account store on a temporary directory and a local mail server.
 * Tasks the test holds go through runTask, while work started by a click or a new screen is polled
 * with spinUntil.
 */
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTemporaryDir>
#include <QUuid>
#include <QVBoxLayout>

#include "core/theme_mode.h"
#include "l10n/i18n_runtime.h"
#include "platform/backend/secure_store.h"
#include "screens/mail/connect_form.h"
#include "screens/mail/email_screen.h"
#include "services/frame/run_reported.h"
#include "services/mail/email_store.h"
#include "support/env_guard.h"
#include "support/mail_server.h"
#include "support/png.h"
#include "support/task_runner.h"
#include "theme/theme.h"

using testing_support::runTask;
using testing_support::spinUntil;

namespace {

// The callback keeps a pointer to this object, so it must outlive the form. As a fixture member it
// does: the forms are locals of the test bodies and are destroyed earlier.
struct Recorder {
    QList<EmailAccount> seen;
    // Empty means the connect succeeds. Other text becomes the message of the exception thrown
    // from the callback.
    QString fail;
    ConnectForm::OnConnect fn() {
        // The lambda is not itself a coroutine. It passes the pointer and the account as
        // parameters, which the coroutine frame of record() keeps, so a suspended task does not
        // depend on the closure still existing.
        return [this](EmailAccount a) -> QCoro::Task<> { return record(this, std::move(a)); };
    }
    static QCoro::Task<> record(Recorder *r, EmailAccount a) {
        // Stored before the throw, so a failing attempt is counted in seen too.
        r->seen << a;
        if (!r->fail.isEmpty()) throw std::runtime_error(r->fail.toStdString());
        co_return;
    }
};

// Gives null when no line edit below w has this object name, and callers dereference the result at
// once, so the names must match the form's exactly.
QLineEdit *edit(QWidget *w, const char *name) { return w->findChild<QLineEdit *>(QLatin1String(name)); }

class ConnectFormTest : public ::testing::Test {
protected:
    // The three guards are members so that the team settings are in place before a test body
    // builds its form and stay for the whole test.
    EnvGuard team{"KESTROVA_MAIL_TEAM_DOMAIN", QStringLiteral("csapat.hu")};
    EnvGuard imap{"KESTROVA_MAIL_TEAM_IMAP", QStringLiteral("imap.csapat.hu")};
    EnvGuard smtp{"KESTROVA_MAIL_TEAM_SMTP", QStringLiteral("smtp.csapat.hu")};
    Recorder rec;
    // Some tests end with English selected, so the language is set again here; the Hungarian texts
    // expected below depend on it.
    void SetUp() override { kestrova::appLang().set(QStringLiteral("hu")); }
};

TEST_F(ConnectFormTest, PresetsFillTheServersAndAnUnknownDomainOpensThem) {
    ConnectForm form(rec.fn());
    form.setMode(ConnectForm::kExternal);
    // setText emits textChanged but not textEdited, so the preset lookup must not rely on the
    // latter.
    edit(&form, "emailField")->setText(QStringLiteral("anna@icloud.com"));
    EXPECT_EQ(edit(&form, "imapHostField")->text(), QStringLiteral("imap.mail.me.com"));
    EXPECT_EQ(edit(&form, "imapPortField")->text(), QStringLiteral("993"));
    EXPECT_EQ(edit(&form, "smtpHostField")->text(), QStringLiteral("smtp.mail.me.com"));
    EXPECT_EQ(edit(&form, "smtpPortField")->text(), QStringLiteral("587"));
    EXPECT_FALSE(form.serverSettingsShown());
    edit(&form, "emailField")->setText(QStringLiteral("anna@example.org"));
    EXPECT_TRUE(form.serverSettingsShown());
    // An unknown domain opens the server fields but does not clear them: the host from the
    // icloud.com preset is still there.
    EXPECT_EQ(edit(&form, "imapHostField")->text(), QStringLiteral("imap.mail.me.com"));
}

TEST_F(ConnectFormTest, ExternalSubmitReadsUnreadablePortsAsTheDefaults) {
    ConnectForm form(rec.fn());
    form.setMode(ConnectForm::kExternal);
    edit(&form, "nameField")->setText(QStringLiteral("  Anna "));
    edit(&form, "emailField")->setText(QStringLiteral(" anna@example.org "));
    edit(&form, "imapHostField")->setText(QStringLiteral("imap.example.org"));
    edit(&form, "smtpHostField")->setText(QStringLiteral("smtp.example.org"));
    edit(&form, "imapPortField")->setText(QStringLiteral("abc"));
    edit(&form, "smtpPortField")->setText(QStringLiteral("abc"));
    // Everything but the password is filled in, so this submit stops at validation and the
    // callback is not reached.
    runTask(form.submit());
    EXPECT_EQ(form.errorText(), QStringLiteral("A jelszó kötelező"));
    EXPECT_TRUE(rec.seen.isEmpty());
    // The blanks are deliberate: name and email are trimmed on submit, but a password may contain
    // spaces and has to arrive unchanged.
    edit(&form, "passwordField")->setText(QStringLiteral(" p w "));
    runTask(form.submit());
    ASSERT_EQ(rec.seen.size(), 1);
    const EmailAccount &a = rec.seen[0];
    EXPECT_EQ(a.name, QStringLiteral("Anna"));
    EXPECT_EQ(a.email, QStringLiteral("anna@example.org"));
    EXPECT_EQ(a.userName, a.email);
    EXPECT_EQ(a.password, QStringLiteral(" p w "));
    // "abc" is no number, so the ports become 993 and 465. The 465 also differs from the 587 that
    // the icloud.com preset fills in.
    EXPECT_EQ(a.imapPort, 993);
    EXPECT_EQ(a.smtpPort, 465);
    EXPECT_EQ(edit(&form, "passwordField")->echoMode(), QLineEdit::Password);
}

TEST_F(ConnectFormTest, TeamModeStripsAtSignsAndNeedsUserAndPassword) {
    ConnectForm form(rec.fn());
    // With the team variables set, the form starts in team mode without a setMode call.
    ASSERT_TRUE(form.isOwned());
    edit(&form, "userField")->setText(QStringLiteral(" @anna@ "));
    runTask(form.submit());
    EXPECT_EQ(form.errorText(), QStringLiteral("A jelszó kötelező"));
    kestrova::appLang().set(QStringLiteral("en"));
    // The same failing submit again, now in English: the error text follows the language in force.
    runTask(form.submit());
    EXPECT_EQ(form.errorText(), QStringLiteral("Password is required"));
    edit(&form, "userField")->clear();
    edit(&form, "passwordField")->setText(QStringLiteral("pw"));
    runTask(form.submit());
    EXPECT_EQ(form.errorText(), QStringLiteral("Name is required"));
    edit(&form, "userField")->setText(QStringLiteral("@anna@"));
    runTask(form.submit());
    ASSERT_EQ(rec.seen.size(), 1);
    EXPECT_EQ(rec.seen[0].email, QStringLiteral("anna@csapat.hu"));
    EXPECT_EQ(rec.seen[0].imapHost, QStringLiteral("imap.csapat.hu"));
    EXPECT_EQ(rec.seen[0].smtpPort, 465);
}

TEST_F(ConnectFormTest, AFailedConnectShowsTheErrorAndKeepsTheInput) {
    rec.fail = QStringLiteral("Login failed: nope");
    ConnectForm form(rec.fn());
    edit(&form, "userField")->setText(QStringLiteral("anna"));
    edit(&form, "passwordField")->setText(QStringLiteral("pw"));
    runTask(form.submit());
    // The prefix is translated, while the exception's own text follows it unchanged.
    EXPECT_EQ(form.errorText(), QStringLiteral("Nem sikerült csatlakozni: Login failed: nope"));
    EXPECT_EQ(edit(&form, "userField")->text(), QStringLiteral("anna"));
    EXPECT_EQ(edit(&form, "passwordField")->text(), QStringLiteral("pw"));
    // Busy has to be cleared on the throwing path as well, or the form could not be used for
    // another try.
    EXPECT_FALSE(form.isBusy());
}

TEST_F(ConnectFormTest, TheWizardStoresTheCodeWithoutBlanks) {
    QWidget window;
    auto *form = new ConnectForm(rec.fn(), {}, {}, {}, &window);
    window.resize(600, 800);
    window.show();
    form->setMode(ConnectForm::kExternal);
    edit(form, "emailField")->setText(QStringLiteral("anna@gmail.com"));
    // Started without waiting for its end, because the test still has to fill in the dialog and
    // press its button.
    launchBound(form, QString(), [form] { return form->gmailVarazslo(); });
    QDialog *dialog = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        dialog = window.findChild<QDialog *>(QStringLiteral("gmailWizard"));
        return dialog && dialog->isVisible();
    }));
    EXPECT_EQ(edit(dialog, "wizardEmail")->text(), QStringLiteral("anna@gmail.com"));
    edit(dialog, "wizardCode")->setText(QStringLiteral("abcd efgh ijkl mnop"));
    // Turns null when the dialog is deleted, which the raw pointer cannot show.
    QPointer<QDialog> guard(dialog);
    dialog->findChild<QPushButton *>(QStringLiteral("wizardConnect"))->click();
    // The account is recorded while the connect is still running, so the list size alone would be
    // met too early; the busy flag marks the end.
    ASSERT_TRUE(spinUntil([&] { return rec.seen.size() == 1 && !form->isBusy(); }));
    EXPECT_EQ(rec.seen[0].password, QStringLiteral("abcdefghijklmnop"));
    // No name was typed, so the email address stands in for it.
    EXPECT_EQ(rec.seen[0].name, QStringLiteral("anna@gmail.com"));
    EXPECT_EQ(rec.seen[0].imapHost, QStringLiteral("imap.gmail.com"));
    EXPECT_TRUE(spinUntil([&] { return guard.isNull(); }));  // the fields go after a moment
}

// Two themes times two languages give four rounds of five pictures: three team widths, the
// external form and the wizard, 20 files in total.
TEST_F(ConnectFormTest, FormAndWizardPictures) {
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        for (const QString &lang : {QStringLiteral("hu"), QStringLiteral("en")}) {
            kestrova::appLang().set(lang);
            // A fresh window per round builds the form under the theme and language just set. It
            // also takes its child widgets with it, so the dialog search below cannot find a
            // wizard from the round before.
            QWidget window;
            window.resize(700, 820);
            auto *form = new ConnectForm(rec.fn(), [] {}, {}, {}, &window);
            auto *layout = new QVBoxLayout(&window);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(form);
            window.show();
            for (const int width : {1600, 1000, 700}) {
                window.resize(width, 820);
                // Gives the event loop time to handle the resize, layout and repaint before the
                // picture is taken.
                QTest::qWait(50);
                testing_support::savePng(&window, QStringLiteral("mail_connect_team_%1_%2_%3").arg(theme, lang).arg(width));
            }
            form->setMode(ConnectForm::kExternal);
            edit(form, "emailField")->setText(QStringLiteral("anna@example.org"));
            QTest::qWait(50);
            testing_support::savePng(&window, QStringLiteral("mail_connect_external_%1_%2").arg(theme, lang));
            launchBound(form, QString(), [form] { return form->gmailVarazslo(); });
            QDialog *dialog = nullptr;
            ASSERT_TRUE(spinUntil([&] {
                dialog = window.findChild<QDialog *>(QStringLiteral("gmailWizard"));
                return dialog && dialog->isVisible();
            }));
            QTest::qWait(50);
            // Something is drawn: the picture is not one flat colour.
            const QImage shot = dialog->grab().toImage();
            bool drawn = false;
            // Compares every third pixel in both directions with the top left one and stops at the
            // first difference.
            for (int y = 0; y < shot.height() && !drawn; y += 3)
                for (int x = 0; x < shot.width() && !drawn; x += 3) drawn = shot.pixel(x, y) != shot.pixel(0, 0);
            EXPECT_TRUE(drawn);
            testing_support::savePng(dialog, QStringLiteral("mail_wizard_%1_%2").arg(theme, lang));
            dialog->reject();
        }
    }
    // The theme is application-wide, so later tests would otherwise inherit the dark one.
    Kvo::apply(ThemeMode::Light);
}

// A language switch retranslates the form in place and keeps what is typed.
TEST_F(ConnectFormTest, TheLanguageSwitchRetranslatesAndKeepsTheInput) {
    ConnectForm form(rec.fn());
    form.setMode(ConnectForm::kExternal);
    edit(&form, "nameField")->setText(QStringLiteral("Anna"));
    // Fetched once and read again after the switch, so the test passes only if this same label
    // gets the new text.
    auto *title = form.findChild<QLabel *>(QStringLiteral("connectTitle"));
    EXPECT_EQ(title->text(), QStringLiteral("Kösd be az emailed"));
    kestrova::appLang().set(QStringLiteral("en"));
    EXPECT_EQ(title->text(), QStringLiteral("Connect your email"));
    EXPECT_EQ(edit(&form, "passwordField")->placeholderText(), QStringLiteral("Password / app-password"));
    EXPECT_EQ(form.findChild<QPushButton *>(QStringLiteral("chipExternal"))->text(), QStringLiteral("External email"));
    EXPECT_EQ(edit(&form, "nameField")->text(), QStringLiteral("Anna"));
    kestrova::appLang().set(QStringLiteral("hu"));
    EXPECT_EQ(edit(&form, "passwordField")->placeholderText(), QStringLiteral("Jelszó / app-jelszó"));
}

// The screen's own account store stays when the screen goes: its first read may still be waiting
// for the credential store, and the store is what that read resumes into.
TEST_F(ConnectFormTest, TheProgramStoreOutlivesAClosedScreen) {
    QPointer<EmailStore> store;
    {
        // Built without options, so the screen uses its own store rather than one handed in by the
        // test.
        EmailScreen screen;
        store = screen.state().store;
    }
    // The QPointer would be null here if closing the screen had deleted the store.
    ASSERT_TRUE(store);
    EXPECT_TRUE(runTask(store->loadAll()).isEmpty());
}

// The Email tab over the stand-in: connect from the form, see the folders, add a second account,
// switch, remove, and find the accounts again in a new screen.
TEST_F(ConnectFormTest, AccountScreenConnectsListsSwitchesAndRemovesPng) {
    auto &server = testing_support::MailServer::shared();
    // The server is shared, so a random eight-digit hex part keeps these addresses apart from
    // those of other tests.
    const QString a = QStringLiteral("a%1@example.org").arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
    const QString b = QStringLiteral("b%1@example.org").arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
    server.addUser(a, QStringLiteral("pw-a"));
    server.addUser(b, QStringLiteral("pw-b"));
    // The accounts below set the host but no ports, so the server's port map is handed over
    // through the environment before a connection is made.
    EnvGuard map("KESTROVA_MAIL_PORT_MAP", server.portMap());
    QTemporaryDir dir;
    // Declaration order matters: the store points to the secrets and both use the directory, so
    // destruction in reverse order takes the store first and the directory last.
    backend::SecureStore secrets(QStringLiteral("kv-test"), dir.path(), false);
    EmailStore store(&secrets, dir.path(), [] { return QStringLiteral("u1"); });
    auto account = [](const QString &email, const QString &pw) {
        EmailAccount x;
        x.email = x.userName = email;
        x.password = pw;
        x.imapHost = x.smtpHost = QStringLiteral("127.0.0.1");
        return x;
    };
    EmailScreen::Options options;
    options.store = &store;
    options.teamLimitMs = 200;
    // An empty string means no account is selected.
    auto current = [](const EmailScreen &s) { return s.state().account ? s.state().account->email : QString(); };
    {
        EmailScreen screen(nullptr, options);
        screen.resize(1000, 700);
        screen.show();
        ASSERT_TRUE(spinUntil([&] { return screen.connectForm() && screen.connectForm()->isVisible(); }));
        runTask(screen.connect(account(a, QStringLiteral("pw-a"))));
        ASSERT_GE(screen.state().boxes.size(), 7) << screen.state().error.value_or(QString()).toStdString();
        // The server knows this user but with another password, so the login fails. The account is
        // kept all the same, which is why two are expected further down.
        runTask(screen.connect(account(b, QStringLiteral("wrong"))));
        EXPECT_TRUE(screen.state().error.value_or(QString()).contains(QStringLiteral("Authentication failed")))
            << screen.state().error.value_or(QString()).toStdString();
        // Makes the first account current again; the new screen below is expected to open with it.
        runTask(screen.switchAccount(account(a, QStringLiteral("pw-a"))));
        EXPECT_EQ(current(screen), a);
        ASSERT_GE(screen.state().boxes.size(), 7);
        for (const bool dark : {false, true}) {
            Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
            for (const int width : {700, 1000, 1600}) {
                screen.resize(width, 700);
                QTest::qWait(50);
                testing_support::savePng(&screen, QStringLiteral("mail_accounts_%1_%2").arg(dark ? "dark" : "light").arg(width));
            }
        }
        Kvo::apply(ThemeMode::Light);
    }
    // Shares nothing with the closed screen but the options and the store they point to, so both
    // accounts and the current choice must come from there.
    EmailScreen again(nullptr, options);
    // Waits for the folders too, since a full account list does not yet show that the current
    // account has been opened.
    ASSERT_TRUE(spinUntil([&] { return again.state().accounts.size() == 2 && !again.state().boxes.isEmpty(); }));
    EXPECT_EQ(current(again), a);
    // Removing the current account moves the selection to the one that is left.
    runTask(again.removeAccount(a));
    EXPECT_EQ(current(again), b);
    EXPECT_EQ(again.state().accounts.size(), 1);
}

}  // namespace
