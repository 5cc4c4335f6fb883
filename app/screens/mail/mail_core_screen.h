#pragma once

#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "models/email_account.h"
#include "models/mail_message.h"
#include "platform/mail/mail_mailbox.h"

class EmailStore;
class MailService;
class ConnectForm;
class QLabel;
class QLineEdit;
class QListWidget;
class QTextBrowser;
class QPushButton;
class QStackedWidget;
namespace backend {
class SecureStore;
}

// The Email tab until the full mail screen comes: the connect form while no account is stored;
// otherwise the user's accounts (switch, remove, add another), the chosen account's mailboxes
// with their special-use marks and message counts, the chosen mailbox's messages (the cached
// list at once, then the server's, in pages of 50, as threads when "email_threading" is on), a
// search on the server, and a reading pane that shows a message without marking it read.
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

    static constexpr int kPageSize = 50;
    // Shows the mailbox's cached messages, then the server's first page with previews and
    // attachment marks; the cache is written from what the server gave.
    QCoro::Task<> openBox(QByteArray path);
    QCoro::Task<> loadMore();
    // A blank query goes back to the mailbox's list.
    QCoro::Task<> search(QString query);
    QCoro::Task<> openMessage(int row);
    // The rows of the message list as shown (each thread by its newest message).
    const QList<MailMessage> &shownMessages() const { return rows_; }
    QString rowText(int row) const;
    QString readerText() const;
    bool fromServer() const { return fresh_; }

private:
    void build();
    void showAccounts();
    void showMailboxes();
    QCoro::Task<> openActive();
    void showMessages();
    // Shows the cached list of the mailbox and starts a new turn of the list (the returned token).
    int showCached(const QByteArray &path);
    QCoro::Task<> enrich(int token);
    bool stillShowing(int token) const { return token == openToken_; }
    std::optional<mail::MailMailbox> boxOf(const QByteArray &path) const;
    QString boxKey(const QByteArray &path) const;

    EmailStore *store_ = nullptr;
    QHash<QString, MailService *> services_;
    QList<EmailAccount> accounts_;
    QString active_;
    QList<mail::MailMailbox> boxes_;
    bool loaded_ = false;
    QByteArray box_;
    QList<MailMessage> messages_;  // the mailbox's list, newest first
    QList<MailMessage> found_;     // the search's hits while a search is shown
    bool searching_ = false;
    QList<MailMessage> rows_;
    QHash<QString, int> threadSizes_;  // by the key of a thread's newest message
    QHash<QString, QString> previews_;
    QHash<QString, quint32> knownValidity_;  // "address|box" -> the UIDVALIDITY the server gave
    int page_ = 1;
    int openToken_ = 0;
    bool fresh_ = false;

    QStackedWidget *stack_ = nullptr;
    ConnectForm *form_ = nullptr;
    QWidget *accountsPage_ = nullptr;
    QListWidget *accountList_ = nullptr;
    QListWidget *boxList_ = nullptr;
    QLabel *status_ = nullptr;
    QPushButton *removeButton_ = nullptr;
    QLineEdit *searchField_ = nullptr;
    QListWidget *messageList_ = nullptr;
    QPushButton *moreButton_ = nullptr;
    QLabel *listStatus_ = nullptr;
    QLabel *readerHead_ = nullptr;
    QTextBrowser *reader_ = nullptr;
};
