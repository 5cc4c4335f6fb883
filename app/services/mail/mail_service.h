#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

#include "models/email_account.h"
#include "platform/mail/imap_client.h"
#include "platform/mail/mail_mailbox.h"

// How an account is announced to the mail servers.
struct MailServerSettings {
    QString displayName;  // the account's name, or its address when the name is empty
    QString address;
    QString login;
    QString imapHost;
    int imapPort = 993;   // always TLS from the start
    QString smtpHost;
    int smtpPort = 465;
    bool smtpStartTls = false;  // port 587: STARTTLS; every other port: TLS from the start

    static MailServerSettings of(const EmailAccount &account);
};

// The special mailboxes found by flag or by name.
enum class MailPurpose { Junk, Archive, Drafts };

// One mail account's connection to its servers: the only path from the program to them. It keeps
// the IMAP client it opened and the account it opened it with, and reopens a dropped connection
// on the next operation that needs it.
class MailService : public QObject {
    Q_OBJECT
public:
    explicit MailService(QObject *parent = nullptr);
    ~MailService() override;

    mail::ImapClient *client() const { return client_; }
    const std::optional<EmailAccount> &account() const { return account_; }
    QString signature;

    // Opens a new connection for `account` and keeps it with the account. An existing client is
    // set aside and closed without waiting; until the new one has logged in there is none. On
    // failure (thrown) no client is kept and the account of the last connection stays.
    QCoro::Task<> connect(EmailAccount account);
    // Reopens the connection with the kept account when the client exists but has lost it.
    QCoro::Task<> ensureConnected();
    // Closes the connection (failures ignored) and forgets the client and the account.
    QCoro::Task<> disconnect();
    // The server's mailboxes; empty when not connected; failures are thrown.
    QCoro::Task<QList<mail::MailMailbox>> mailboxes();
    // The first mailbox of the server's list that carries the purpose's flag or one of its names;
    // none when there is none or when not connected.
    QCoro::Task<std::optional<mail::MailMailbox>> specialBox(MailPurpose purpose);
    // The same test over a given list.
    static std::optional<mail::MailMailbox> findSpecial(const QList<mail::MailMailbox> &boxes,
                                                        MailPurpose purpose);

    // Shortened by tests that need a server which never greets to fail quickly.
    void setConnectTimeoutMs(int ms) { connectTimeoutMs_ = ms; }

private:
    QPointer<mail::ImapClient> client_;
    std::optional<EmailAccount> account_;
    int connectTimeoutMs_ = mail::ImapClient::kConnectTimeoutMs;
};
