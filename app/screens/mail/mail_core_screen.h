#pragma once

#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include "models/email_account.h"
#include "models/mail_message.h"
#include "platform/mail/mail_mailbox.h"

class EmailStore;
class MailService;
class ConnectForm;
class QLabel;
class QMenu;
class QColor;
class QLineEdit;
class QListWidget;
class QTextBrowser;
class QScrollArea;
class QVBoxLayout;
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

    // Writing: a composer for the active account, a reply to `replyTo` (subject, reply headers,
    // the original marked answered once sent), and a redirect that asks for the recipients.
    class ComposeDialog *openComposer(std::optional<MailMessage> replyTo = std::nullopt);
    QCoro::Task<> redirectMessage(MailMessage message);
    // The address book: the sender of the message being read added to it ("Címjegyzékbe"), and
    // the list of every entry.
    void addSenderToBook();
    class AddressBookDialog *openAddressBook();
    // The message shown in the reading pane.
    const std::optional<MailMessage> &readingMessage() const { return reading_; }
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
    // The shown message's key while its remote content is allowed ("Képek betöltése"); the
    // allowance goes when another message is shown.
    QString remoteAllowedFor() const { return remoteAllowedFor_; }
    bool fromServer() const { return fresh_; }
    // The short notice over the list ("Nem sikerült: Áthelyezés", "Nincs találat.").
    QString noticeText() const;

    // What the message menu and keys do to the selected messages (the current one when none is
    // selected): "read", "unread", "flag", "unflag", "color" (with `color`, none clears it),
    // "important", "unimportant", "move" and "copy" (to `target`), "archive", "junk", "delete";
    // "allread" marks the whole list read. A false answer of the server shows
    // "Nem sikerült: <operation>".
    QCoro::Task<> act(QString action, std::optional<int> color = {}, QByteArray target = {});
    // The message menu of the current selection (also for pictures of it).
    QMenu *buildMessageMenu(QWidget *parent);
    // What the mailbox menu does to mailbox `path`: "new" (named `name`), "rename" (to `name`),
    // "empty", "expunge", "delete".
    QCoro::Task<> actOnBox(QString action, QByteArray path, QString name = {});
    // The colours the flag colours 0..7 are shown in, and their names.
    static QColor flagColor(int color);
    static QString flagColorName(int color);

private:
    void build();
    void showMessageMenu(const QPoint &at);
    void showBoxMenu(const QPoint &at);
    QCoro::Task<> askBox(QString action, QByteArray path);
    QList<MailMessage> selectedMessages() const;
    void replaceMessage(const MailMessage &changed);
    void dropMessage(const QString &key);
    void showNotice(const QString &text);
    QCoro::Task<> refreshBoxes();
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
    int projectLimitMs_ = 25'000;
    int startLimitMs_ = 20'000;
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
    QPushButton *writeButton_ = nullptr;
    QLineEdit *searchField_ = nullptr;
    QListWidget *messageList_ = nullptr;
    QPushButton *moreButton_ = nullptr;
    QLabel *listStatus_ = nullptr;
    QLabel *readerHead_ = nullptr;
    QTextBrowser *reader_ = nullptr;  // the reader's notes (loading, failures)
    // The body of the shown message: the HTML view or the plain-text view, with the remote
    // content bar above a blocked HTML body.
    QScrollArea *readerScroll_ = nullptr;
    QVBoxLayout *readerBody_ = nullptr;
    QString remoteAllowedFor_;
    void showBody(const MailMessage &full);
    void clearBody();
    QWidget *buildReaderActions(QWidget *parent);
    std::optional<MailMessage> reading_;
    QWidget *readerActions_ = nullptr;  // reply, redirect, sender to the address book
};
