#pragma once

#include <QCoroTask>
#include <QHash>
#include <QWidget>
#include <memory>
#include <optional>

#include "models/email_account.h"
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

    // The address the team's project mailbox would get: the current project's working title
    // reduced to a-z and 0-9, "@" and the team mail domain; empty without a team, a project, a
    // team mail domain or at least 2 such characters.
    QString projektCim() const;
    static QString slug(const QString &title);
    // Connects the team's project mailbox (ensureTeamMailbox within the limit); none when
    // connected, else a text for the user.
    QCoro::Task<std::optional<QString>> useProjectMailbox();
    // The current team's project mailbox as an account: the stored row, or, without one, a new
    // address made for the current project with a fresh password and stored for the team. None
    // without a team, on any failure of the creation or the storing.
    QCoro::Task<std::optional<EmailAccount>> ensureTeamMailbox();
    // 16 letters and digits from the system's secure random source.
    static QString randomPassword();
    // The limits of the project mailbox: asked for (25 s) and at start-up (20 s); tests shorten them.
    void setProjectMailboxLimitsMs(int asked, int atStart) {
        projectLimitMs_ = asked;
        startLimitMs_ = atStart;
    }

    MailService *serviceFor(const QString &address);
    EmailStore *store() const { return store_; }
    const QList<EmailAccount> &accounts() const { return accounts_; }
    QString activeAddress() const { return active_; }
    const QList<mail::MailMailbox> &shownMailboxes() const { return boxes_; }
    QString statusText() const;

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
    int projectLimitMs_ = 25'000;
    int startLimitMs_ = 20'000;

    QStackedWidget *stack_ = nullptr;
    ConnectForm *form_ = nullptr;
    QWidget *accountsPage_ = nullptr;
    QListWidget *accountList_ = nullptr;
    QListWidget *boxList_ = nullptr;
    QLabel *status_ = nullptr;
    QPushButton *removeButton_ = nullptr;
};
