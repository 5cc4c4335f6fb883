/*
 * Plays one scenario through EmailScreen against a local mail server: two messages are seeded,
 * opened in turn by subject, and the widgets visible after each open tell which body view was
 * chosen. The picture in the HTML message points at a counting HTTP server, so a remote load shows
 * up as a recorded request. Blocking is a process-wide preference, which the test sets before the
 * screen exists and sets back to on at the end.
 */
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTemporaryDir>
#include <QUuid>

#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "platform/backend/secure_store.h"
#include "screens/mail/email_screen.h"
#include "screens/mail/mail_layout.h"
#include "services/mail/email_store.h"
#include "support/counting_http_server.h"
#include "support/env_guard.h"
#include "support/mail_server.h"
#include "support/task_runner.h"
#include "widgets/mail_body_view.h"
#include "widgets/mail_html_view.h"

using testing_support::runTask;
using testing_support::spinUntil;

namespace {

// The reader of the Email tab: an HTML body with its remote picture blocked behind the bar until
// "Képek betöltése", for that message only; a plain body in the plain-text view.
TEST(MailReaderBodyTest, HtmlWithRemoteContentWaitsForTheUsersWord) {
    kestrova::appLang().set(QStringLiteral("hu"));
    emailBlockRemote().set(true);
    auto &server = testing_support::MailServer::shared();
    testing_support::CountingHttpServer pictures;
    const QString user = QStringLiteral("r%1@example.org").arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
    server.addUser(user, QStringLiteral("pw"));
    const QString date = QDateTime::currentDateTime().toString(Qt::RFC2822Date);
    // The three values go in with one arg() call, so a percent sign inside one of them cannot be
    // taken for a later marker.
    server.seed(user, {QStringLiteral("From: Hírlevél <news@example.org>\r\nTo: %1\r\nSubject: Hírlevél\r\nDate: %2\r\n"
                                      "MIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
                                      "<p>Heti <b>hírek</b></p><img src=\"%3/kep.png\">\r\n")
                           .arg(user, date, pictures.url())
                           .toUtf8(),
                       QStringLiteral("From: Anna <anna@example.org>\r\nTo: %1\r\nSubject: Válasz\r\nDate: %2\r\n\r\n"
                                      "Rendben.\r\n\r\nPéter wrote:\r\n> Jó így?\r\n")
                           .arg(user, date)
                           .toUtf8()});
    // Must be in place before the connect below, because the account names a host but no port.
    EnvGuard map("KESTROVA_MAIL_PORT_MAP", server.portMap());
    QTemporaryDir dir;
    backend::SecureStore secrets(QStringLiteral("kv-test"), dir.path(), false);
    EmailStore store(&secrets, dir.path(), [] { return QStringLiteral("u1"); });
    EmailScreen::Options options;
    options.store = &store;
    options.teamLimitMs = 200;
    EmailScreen screen(nullptr, options);
    screen.resize(1200, 800);
    screen.show();
    EmailAccount account;
    account.email = account.userName = user;
    account.password = QStringLiteral("pw");
    account.imapHost = account.smtpHost = QStringLiteral("127.0.0.1");
    ASSERT_TRUE(spinUntil([&] { return !screen.state().loading; }));
    runTask(screen.connect(account));
    // Returns false when no listed message has the subject. The loop is left right after the open,
    // so it never walks on through a list that opening a message may have changed.
    auto open = [&](const QString &subject) {
        for (const MailMessage &m : screen.state().messages)
            if (m.decodedSubject() == subject) {
                runTask(screen.openMessage(m));
                return true;
            }
        return false;
    };
    // The argument is there only to deduce W, hence the typed null pointers at the calls. Gives
    // the first visible widget of that type, or null.
    auto visible = [&]<typename W>(W *) {
        for (W *w : screen.findChildren<W *>())
            if (w->isVisible()) return w;
        return static_cast<W *>(nullptr);
    };

    ASSERT_TRUE(open(QStringLiteral("Hírlevél")));
    ASSERT_TRUE(visible(static_cast<MailHtmlView *>(nullptr)));
    TavoliSav *bar = visible(static_cast<TavoliSav *>(nullptr));
    ASSERT_TRUE(bar);
    EXPECT_TRUE(screen.mailLayout()->readerText().contains(QStringLiteral("Heti hírek"))) << screen.mailLayout()->readerText().toStdString();
    EXPECT_EQ(pictures.hits(), 0);
    bar->findChild<QPushButton *>(QStringLiteral("loadImagesButton"))->click();
    // The click only starts the load, so the event loop runs until the server has recorded the
    // picture's path.
    ASSERT_TRUE(spinUntil([&] { return pictures.paths().contains(QStringLiteral("/kep.png")); }));
    EXPECT_FALSE(visible(static_cast<TavoliSav *>(nullptr)));
    EXPECT_FALSE(screen.mailLayout()->remoteAllowedFor().isEmpty());

    // Another message: the allowance goes; the plain body is in the plain-text view.
    open(QStringLiteral("Válasz"));
    EXPECT_TRUE(screen.mailLayout()->remoteAllowedFor().isEmpty());
    MailBodyView *plain = visible(static_cast<MailBodyView *>(nullptr));
    ASSERT_TRUE(plain);
    // The body has one quoted block, the line after "Péter wrote:", so the toggle counts one.
    EXPECT_EQ(plain->toggleText(), QStringLiteral("1 korábbi üzenet"));
    open(QStringLiteral("Hírlevél"));
    EXPECT_TRUE(visible(static_cast<TavoliSav *>(nullptr)));

    // Blocking off: no bar.
    emailBlockRemote().set(false);
    // Going through the other message makes the next line a fresh open under the changed
    // preference, not a repeat of the one already shown.
    open(QStringLiteral("Válasz"));
    open(QStringLiteral("Hírlevél"));
    EXPECT_FALSE(visible(static_cast<TavoliSav *>(nullptr)));
    emailBlockRemote().set(true);
}

}  // namespace
