/*
 * Builds a throwaway mailbox for a benchmark: it registers an account with the shared test server,
 * writes the bulk of the messages as Maildir files, then sends one more through the server's own
 * seed call. Going to disk avoids one server call per message. The returned account holds the
 * login the caller connects with.
 */
#include "support/mail_bench_mailbox.h"

#include <QDir>
#include <QFile>
#include <QUuid>
#include <stdexcept>

#include "support/mail_server.h"

namespace bench_support {

EmailAccount seededMailbox(const QString &userPrefix, int count, const QString &subject,
                           const QString &idPrefix, const QByteArray &body) {
    testing_support::MailServer &server = testing_support::MailServer::shared();
    EmailAccount account;
    // Eight hex digits of a fresh UUID keep repeated calls with one prefix in separate mailboxes.
    account.email = account.userName =
        QStringLiteral("%1%2@example.org").arg(userPrefix, QUuid::createUuid().toString(QUuid::Id128).left(8));
    account.password = QStringLiteral("bench-pw");
    account.imapHost = account.smtpHost = QStringLiteral("127.0.0.1");
    server.addUser(account.email, account.password);
    const QString box = server.folder() + QStringLiteral("/mail/") + account.email + QStringLiteral("/Maildir/new/");
    QDir().mkpath(box);
    for (int i = 0; i < count; ++i) {
        // The index is zero-padded to seven digits, so prefix "a" and i = 42 give
        // "1700000000.a0000042.localhost".
        QFile f(box + QStringLiteral("1700000000.%1%2.localhost").arg(idPrefix).arg(i, 7, 10, QLatin1Char('0')));
        if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the mailbox");
        // One arg() call for all three: a chained one would read the number's digits after "%3"
        // as part of the placeholder.
        f.write(QStringLiteral("From: s%1@example.org\r\nSubject: %2 %1\r\nMessage-ID: <%3%1@example.org>\r\n\r\n")
                    .arg(QString::number(i), subject, idPrefix)
                    .toUtf8());
        f.write(body.isEmpty() ? QByteArrayLiteral("x\r\n") : body);
    }
    server.seed(account.email, {QByteArrayLiteral("From: a@example.org\r\nSubject: last\r\nMessage-ID: <last@example.org>\r\n\r\nx\r\n")});
    qputenv("KESTROVA_MAIL_PORT_MAP", server.portMap().toUtf8());
    return account;
}

}  // namespace bench_support
