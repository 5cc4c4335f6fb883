// The mail screen's inbox load through the automation (a blocked sender's mail leaves the list
// and the snack bar says so), and its toolbar's settings button opening the mail settings.
#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>
#include <QToolButton>
#include <QUuid>

#include "core/app_paths.h"
#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "platform/backend/secure_store.h"
#include "screens/mail/email_screen.h"
#include "screens/mail/email_settings_dialog.h"
#include "screens/mail/mail_layout.h"
#include "services/mail/email_store.h"
#include "support/dialog_answers.h"
#include "support/env_guard.h"
#include "support/mail_server.h"
#include "support/task_runner.h"

using testing_support::runTask;
using testing_support::spinUntil;

// The account is stored before the screen is built and the test never connects by hand, so the
// screen's own start must find the account, load the inbox and apply the block list. Two messages
// are seeded and one sender's domain is blocked.
TEST(EmailAutomationScreen, InboxLoadMovesBlockedMailAndTheToolbarOpensTheSettings) {
    kestrova::appLang().set(QStringLiteral("hu"));
    emailSigAuto().set(false);
    auto &server = testing_support::MailServer::shared();
    // The server is shared, so a random eight-character suffix gives this test a mailbox that
    // holds only its own two messages.
    const QString user = QStringLiteral("s%1@example.org").arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
    server.addUser(user, QStringLiteral("pw"));
    server.seed(user, {"From: x@spam.example\r\nTo: me@example.org\r\nSubject: Olcso\r\nMessage-ID: <s1@t>\r\n\r\nx\r\n",
                       "From: anna@helyszin.example\r\nTo: me@example.org\r\nSubject: Holnap\r\nMessage-ID: <s2@t>\r\n\r\nx\r\n"});
    EnvGuard map("KESTROVA_MAIL_PORT_MAP", server.portMap());
    {
        // Written and committed before the screen exists, because its first load is the one that
        // has to act on them.
        auto s = AppPaths::settings();
        s->setValue(QStringLiteral("email_junk_on"), true);
        s->setValue(QStringLiteral("email_blocked"), QStringList{"spam.example"});
        AppPaths::commitSettings(*s);
    }
    QTemporaryDir dir;
    backend::SecureStore secrets{QStringLiteral("kv-test"), dir.path(), false};
    // Declared before the window, so it is destroyed after it: the screen keeps a pointer to this
    // store.
    EmailStore store{&secrets, dir.path(), [] { return QStringLiteral("u1"); }};
    EmailAccount a;
    a.email = a.userName = user;
    a.password = QStringLiteral("pw");
    a.imapHost = a.smtpHost = QStringLiteral("127.0.0.1");
    runTask(store.save(a));

    QWidget window;
    window.resize(1000, 700);
    EmailScreen::Options options;
    options.store = &store;
    options.teamLimitMs = 200;
    // Owned by the window through its parent, hence the plain pointer. The snack bar is looked up
    // in that same window.
    auto *screen = new EmailScreen(&window, options);
    screen->resize(window.size());
    window.show();
    // The account is part of the condition, so an idle screen that has found no account yet does
    // not end the wait.
    ASSERT_TRUE(spinUntil([&] { return !screen->state().loading && !screen->state().busy && screen->state().account; },
                          std::chrono::seconds(30)));
    // Two seeded less one moved leaves one. The assertion must stop the test here, since the next
    // line reads element 0.
    ASSERT_EQ(screen->state().messages.size(), 1);
    EXPECT_EQ(screen->state().messages[0].decodedSubject(), QStringLiteral("Holnap"));
    EXPECT_EQ(testing_support::snackText(window), QStringLiteral("1 levél a kukába került (tiltott feladó / szabály)"));

    auto *button = screen->mailLayout()->findChild<QToolButton *>(QStringLiteral("tb_settings"));
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled());
    button->click();
    EmailSettingsDialog *dialog = nullptr;
    // The dialog is searched for anew on each turn, and counts only once it is both shown and
    // loaded, because the account list is read right after.
    ASSERT_TRUE(spinUntil([&] {
        dialog = screen->findChild<EmailSettingsDialog *>();
        return dialog && dialog->isVisible() && dialog->loaded();
    }));
    EXPECT_EQ(dialog->state().accounts.size(), 1);
    dialog->findChild<QToolButton *>(QStringLiteral("closeButton"))->click();
    ASSERT_TRUE(spinUntil([&] { return !screen->findChild<EmailSettingsDialog *>(); }));
    // The settings outlast this test, so both keys are removed to keep the block list out of later
    // ones.
    auto s = AppPaths::settings();
    s->remove(QStringLiteral("email_junk_on"));
    s->remove(QStringLiteral("email_blocked"));
    AppPaths::commitSettings(*s);
}
