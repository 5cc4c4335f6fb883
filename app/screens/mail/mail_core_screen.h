#pragma once

#include <QCoroTask>
#include <QHash>
#include <QWidget>
#include <memory>

#include "models/email_account.h"
#include "models/mail_message.h"
#include "platform/mail/mail_mailbox.h"

class EmailStore;
class MailService;
class ConnectForm;
class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;
namespace backend {
class SecureStore;
}

// The Email tab until the full mail screen comes: the connect form while no account is stored;
// otherwise the user's accounts (switch, remove, add another) and the chosen account's mailboxes
// with their special-use marks and message counts.
class MailCoreScreen : public QWidget {
    Q_OBJECT
public:
    // Without `store`, the accounts are kept in the program's secure store and support folder (a
    // store that lives as long as the program). A given store must outlive the screen's work.
    explicit MailCoreScreen(QWidget *parent = nullptr, EmailStore *store = nullptr);
    ~MailCoreScreen() override;

    // Saves the account, reloads the list, connects it and lists its mailboxes. Failures of the
    // connection are shown in the screen; only a failure of saving or reloading is thrown.
    QCoro::Task<> connectAccount(EmailAccount account);
    QCoro::Task<> reload();
    QCoro::Task<> selectAccount(QString address);
    QCoro::Task<> removeAccount(QString address);
    void openAddAccountDialog();

    MailService *serviceFor(const QString &address);
    EmailStore *store() const { return store_; }
    const QList<EmailAccount> &accounts() const { return accounts_; }
    QString activeAddress() const { return active_; }
    const QList<mail::MailMailbox> &shownMailboxes() const { return boxes_; }
    QString statusText() const;

    // Writing: a composer for the active account, a reply to `replyTo` (subject, reply headers,
    // the original marked answered once sent), and a redirect that asks for the recipients.
    class MailComposeDialog *openComposer(std::optional<MailMessage> replyTo = std::nullopt);
    QCoro::Task<> redirectMessage(MailMessage message);

private:
    void build();
    void showAccounts();
    void showMailboxes();
    QCoro::Task<> openActive();

    EmailStore *store_ = nullptr;
    QHash<QString, MailService *> services_;
    QList<EmailAccount> accounts_;
    QString active_;
    QList<mail::MailMailbox> boxes_;
    bool loaded_ = false;

    QStackedWidget *stack_ = nullptr;
    ConnectForm *form_ = nullptr;
    QWidget *accountsPage_ = nullptr;
    QListWidget *accountList_ = nullptr;
    QListWidget *boxList_ = nullptr;
    QLabel *status_ = nullptr;
    QPushButton *removeButton_ = nullptr;
    QPushButton *writeButton_ = nullptr;
};
