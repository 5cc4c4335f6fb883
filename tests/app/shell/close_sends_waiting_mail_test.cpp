// Closing the program's window while a message waits out its undo period: the message goes at
// once, with the card "Várakozó levél küldése…" over the window while it goes, and the window
// goes only after the mail stand-in took it (delivered, and its copy in Sent).
#include <QApplication>
#include <QLabel>
#include <QUuid>

#include <gtest/gtest.h>

#include "l10n/i18n_runtime.h"
#include "platform/mail/mime.h"
#include "services/frame/autosave.h"
#include "services/mail/mail_service.h"
#include "services/mail/pending_send.h"
#include "shell/kestrova_app.h"
#include "support/env_guard.h"
#include "support/mail_server.h"
#include "support/task_runner.h"

using testing_support::MailServer;
using testing_support::runTask;
using testing_support::spinUntil;

namespace {

using namespace std::chrono_literals;

QString newAddress(const char *prefix) {
    return QStringLiteral("%1%2@example.org").arg(QLatin1String(prefix), QUuid::createUuid().toString(QUuid::Id128).left(10));
}

EmailAccount accountOf(const QString &user) {
    EmailAccount a;
    a.email = a.userName = user;
    a.password = QStringLiteral("pw");
    a.imapHost = a.smtpHost = QStringLiteral("127.0.0.1");
    a.smtpPort = 587;
    return a;
}

}  // namespace

TEST(CloseSendsWaitingMail, AMessageInItsUndoPeriodGoesBeforeTheWindowDoes) {
    kestrova::appLang().set(QStringLiteral("hu"));
    EnvGuard map{"KESTROVA_MAIL_PORT_MAP", MailServer::shared().portMap()};
    const QString sender = newAddress("felado"), to = newAddress("cimzett");
    MailServer::shared().addUser(sender, QStringLiteral("pw"));

    PendingSend::Kuldes k;
    k.felado = accountOf(sender);
    k.content.to = to;
    k.content.subject = QStringLiteral("Bejárás holnap");
    k.content.body = QStringLiteral("Reggel hétkor a kapunál.");
    k.vazlat.to = to;
    k.vazlat.subject = k.content.subject;
    k.vazlat.bodySzoveg = k.content.body;
    // Far longer than the test: only the close can send it.
    const quint64 id = PendingSend::instance().add(k, 3600);
    ASSERT_TRUE(PendingSend::instance().isWaiting(id));

    // An autosave of its own with nothing in flight: the close goes straight to the mail.
    Autosave autosave;
    KestrovaApp window(QStringLiteral("hu"), [](const QLocale &, LocaleCallback, QWidget *parent) { return new QWidget(parent); },
                       &autosave);
    window.resize(1000, 700);
    window.show();
    QApplication::setActiveWindow(&window);
    window.close();

    // The window stays, with the card over it, while the message goes.
    EXPECT_TRUE(window.isVisible());
    ASSERT_NE(window.savingVeil(), nullptr);
    EXPECT_TRUE(window.savingVeil()->isVisible());
    EXPECT_EQ(window.savingVeil()->findChild<QLabel *>("savingCard")->text(), QStringLiteral("Várakozó levél küldése…"));
    EXPECT_FALSE(PendingSend::instance().isWaiting(id));
    EXPECT_EQ(PendingSend::instance().runningCount(), 1);

    ASSERT_TRUE(spinUntil([&] { return !window.isVisible(); }, 60s));
    EXPECT_EQ(PendingSend::instance().runningCount(), 0);
    const QList<QByteArray> delivered = MailServer::shared().delivered(to);
    ASSERT_EQ(delivered.size(), 1);
    const std::optional<mail::MimeMessage> message = mail::parseMessage(delivered[0]);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->subject, std::optional<QString>(QStringLiteral("Bejárás holnap")));
    MailService service;
    runTask(service.connect(accountOf(sender)));
    EXPECT_EQ(runTask(service.client()->select("Sent")).exists, 1);
    runTask(service.disconnect());
}
