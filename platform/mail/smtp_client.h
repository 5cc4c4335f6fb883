#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "platform/mail/imap_client.h"

class QSslSocket;

namespace mail {

// A refusal of the SMTP server (or a failure of the connection): the reply code (0 when the
// server gave none) and the text, "550 5.1.1 <x@y.hu>: Recipient address rejected".
class SmtpError : public MailError {
public:
    SmtpError(int code, const QString &text);
    int code() const { return code_; }

private:
    int code_;
};

// How to reach and sign in to one submission server.
struct SmtpSettings {
    QString host;
    int port = 465;          // 587: plain connection upgraded by STARTTLS; any other: TLS at once
    QString portMap;         // "mail/port_map": the port dialled on a loopback host
    QString ehloName;        // the name said in EHLO; "localhost" when empty
    QString user;
    QString secret;          // the password, or the access token with xoauth2
    bool xoauth2 = false;    // AUTH XOAUTH2 instead of PLAIN or LOGIN
    int connectTimeoutMs = 20'000;
};

// One SMTP session (RFC 5321) over TLS, with STARTTLS (RFC 3207) on port 587, AUTH PLAIN, LOGIN
// (RFC 4954) or XOAUTH2. The chain and the host name are always checked, as for IMAP.
//
//     mail::SmtpClient smtp;
//     co_await smtp.open(settings);                          // connect, EHLO, TLS, AUTH
//     co_await smtp.sendMail("me@x.hu", {"a@y.hu"}, raw);     // MAIL FROM, RCPT TO, DATA
//     co_await smtp.quit();
class SmtpClient : public QObject {
    Q_OBJECT
public:
    explicit SmtpClient(QObject *parent = nullptr);
    ~SmtpClient() override;

    static constexpr int kCommandTimeoutMs = 120'000;

    // Connects, reads the greeting, says EHLO, switches to TLS and signs in. Throws SmtpError.
    QCoro::Task<> open(SmtpSettings settings);
    // One transaction: MAIL FROM, one RCPT TO a recipient, DATA with the message (its line ends
    // made CRLF, lines starting with "." doubled). Throws SmtpError with the first refusal.
    QCoro::Task<> sendMail(QByteArray from, QList<QByteArray> recipients, QByteArray message);
    QCoro::Task<> noop();
    // QUIT and close; failures are swallowed.
    QCoro::Task<> quit();
    void abort();

    // The open session's extensions from the last EHLO, upper case ("AUTH PLAIN LOGIN", "SIZE").
    const QStringList &extensions() const { return extensions_; }

    // The message as DATA carries it, without the final ".": CRLF line ends, dot-stuffed.
    static QByteArray dataBlock(const QByteArray &message);

signals:
    void wake();

private:
    struct Reply {
        int code = 0;
        QList<QByteArray> lines;  // the texts after the code, one a line
        QString text() const;
    };
    QCoro::Task<Reply> readReply(QDeadlineTimer deadline);
    QCoro::Task<Reply> command(QByteArray line, int expected, QDeadlineTimer deadline);
    QCoro::Task<> ehlo(QDeadlineTimer deadline);
    QCoro::Task<> authenticate(QDeadlineTimer deadline);
    QCoro::Task<> waitEncrypted(QDeadlineTimer deadline);
    void onReadyRead();
    [[noreturn]] void fail(const QString &what);

    QPointer<QSslSocket> socket_;
    QByteArray buffer_;
    QString error_;
    SmtpSettings settings_;
    QStringList extensions_;
};

}  // namespace mail
