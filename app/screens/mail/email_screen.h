#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QPoint>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

#include "models/email_account.h"
#include "models/mail_message.h"
#include "platform/mail/mail_mailbox.h"
#include "screens/mail/mail_menus.h"

class ConnectForm;
class EmailStore;
class KvoLoader;
class MailClock;
class MailLayout;
class MailService;
class QMenu;
class QStackedWidget;
class QTimer;

// An undoable action waiting for its undo window to end: the action and its timer, and the
// service it runs on (which must stay connected until it has run).
struct PendingUndo {
    std::function<QCoro::Task<>()> akcio;
    QPointer<QTimer> idozito;
    QPointer<MailService> service;
};

// Everything the mail screen holds while it lives. Addresses are lower-cased wherever they are
// keys; `unified` and `box` are never both set; a load assigns a new `messages` list (and a new
// `messagesId`), so that late background work can tell whether its list is still shown.
struct EmailState {
    EmailStore *store = nullptr;
    QHash<QString, QList<mail::MailMailbox>> accountBoxes;
    QHash<QString, QString> previews;      // by MailMessage::key of the listed message
    QHash<QString, QString> previewByKey;  // by mail_text::uzenetKulcs
    MailService *service = nullptr;
    QHash<QString, MailService *> services;
    QHash<QString, QPointer<MailService>> owner;  // by mail_text::uzenetKulcs
    std::optional<QString> unified;
    std::optional<EmailAccount> account;
    QList<EmailAccount> accounts;
    bool loading = true;
    std::optional<QString> error;
    QList<mail::MailMailbox> boxes;
    std::optional<mail::MailMailbox> box;
    QList<MailMessage> messages;
    quint64 messagesId = 0;
    bool busy = false;
    std::optional<MailMessage> openMessage;
    QString query;
    std::optional<QList<MailMessage>> searchResults;
    bool searching = false;
    int searchSeq = 0;
    int page = 1;
    bool loadingMore = false;
    bool noMore = false;
    QPointer<QTimer> pollTimer;
    QString category = QStringLiteral("primary");
    QSet<QString> selection;  // by mail_text::uzenetKulcs
    bool flaggedOnly = false;
    QHash<QString, PendingUndo> pendingUndo;  // by mail_text::uzenetKulcs
    bool tabs = true;
    int fetchCount = 30;
    QSet<QString> muted;
    QHash<QString, QDateTime> reminders;
    QSet<QString> dueReminders;
    QPointer<QTimer> reminderTimer;
    QPointer<QTimer> markReadTimer;
};

// The Email tab: the loader while it starts, the connect form while no account is current, and
// otherwise the mail window over the current account's folder. It keeps one mail service (one
// server connection) per account, shows a folder's cached headers before the server's first
// page, loads further pages on request and fills in previews in the background.
class EmailScreen : public QWidget {
    Q_OBJECT
public:
    struct Options {
        EmailStore *store = nullptr;  // none: the program's store
        int teamLimitMs = 20'000;     // the team mailbox at start-up
        int connectLimitMs = 25'000;  // the first connect at start-up
        int projectLimitMs = 25'000;  // the project mailbox asked for from the form
        MailClock *clock = nullptr;   // none: the wall clock
        // The alert sound of new mail; none: the system's alert sound.
        std::function<void()> alertSound;
    };
    explicit EmailScreen(QWidget *parent = nullptr);
    EmailScreen(QWidget *parent, Options options);
    ~EmailScreen() override;

    const EmailState &state() const { return s_; }
    // What the tab shows: "loader", "connect" or "window".
    QString shownPage() const;
    MailLayout *mailLayout() const { return layout_; }
    ConnectForm *connectForm() const { return form_; }

    // Accounts, connection and folders.
    QCoro::Task<MailService *> serviceFor(EmailAccount account);
    MailService *svcOf(const MailMessage &message) const;
    QCoro::Task<> connect(EmailAccount account);
    QCoro::Task<> connectAndLoad(EmailAccount account);
    QCoro::Task<> switchAccount(EmailAccount account);
    QCoro::Task<> tobbiFiokot();
    QCoro::Task<> openBoxOf(EmailAccount account, mail::MailMailbox box);
    QCoro::Task<> openBox(mail::MailMailbox box, bool megtartKijelolest = false);
    QCoro::Task<> refresh();
    QCoro::Task<> tovabbiak();

    // Preview texts and background enrichment.
    void elonezetCachebol(const QList<MailMessage> &messages);
    void elonezetetRakot(const QList<MailMessage> &messages);
    QCoro::Task<> elonezeteket(QList<MailMessage> messages, QPointer<MailService> service, QString folderPath);
    QCoro::Task<> enrichAttachments(QList<MailMessage> messages);
    QCoro::Task<> enrichCategories(QList<MailMessage> messages, bool inbox);
    // The inbox automation (muted threads, blocked senders, inbox rules) over a fetched page.
    QCoro::Task<QList<MailMessage>> applyMailAutomation(QList<MailMessage> messages, bool inbox, MailService *service);

    void toggleSelect(const MailMessage &message);
    // The message the reader shows (none: the reader is closed).
    void setOpenMessage(std::optional<MailMessage> message);
    // Opens `message` in the reader, then its contents from its own service (nothing is marked
    // read); only the latest choice is shown.
    QCoro::Task<> openMessage(MailMessage message);

    // Writing, for the current account: a new message, or a reply to `replyTo` (subject, reply
    // headers, the original marked answered once sent); a redirect that asks for the recipients.
    class ComposeDialog *openComposer(std::optional<MailMessage> replyTo = std::nullopt);
    // The address book: a message's sender added to it ("Címjegyzékbe"), the list of every entry.
    void addSenderToBook(const MailMessage &message);
    class AddressBookDialog *openAddressBook();

    // Accounts: the add-account dialog, and removing a stored account (the next one, or the
    // connect form, takes its place).
    void openAddAccountDialog();
    QCoro::Task<> removeAccount(QString address);

    // What the message menu, the toolbar and the keys do to the chosen messages (the selection,
    // else `on`, else the open message): "read", "unread", "flag", "unflag", "color" (with
    // `color`; none clears it), "important", "unimportant", "move" and "copy" (to the folder
    // `target`), "archive", "junk", "delete"; "allread" marks the whole list read. A refused
    // operation shows "Nem sikerült: <operation>" and its messages stay listed.
    QCoro::Task<> act(QString action, std::optional<int> color = {}, QByteArray target = {},
                      std::optional<MailMessage> on = std::nullopt);
    QList<MailMessage> chosenMessages(const std::optional<MailMessage> &on) const;
    // The message menu of the chosen messages, and the folder menu of its move or copy.
    QMenu *buildMessageMenu(QWidget *parent, std::optional<MailMessage> on = std::nullopt);
    QMenu *buildFolderMenu(QWidget *parent, std::optional<MailMessage> on, bool copy);
    // What the message menu of `message` shows and does.
    mail_menus::Sor menuFields(const MailMessage &message);
    // $Important flipped, with its snack bar; the flag colour set (none clears it).
    QCoro::Task<> fontosValtas(MailMessage message);
    QCoro::Task<> zaszloSzin(MailMessage message, std::optional<int> colour);
    // The reminder's own day and time: a date picker, then a time prompt ("reminderTimeDialog").
    QCoro::Task<> egyediEmlekezteto(MailMessage message);
    QCoro::Task<std::optional<QTime>> idopontKer(QTime kezdo);

    // The sidebar's folder commands ("newmail", "sync", "allread", "expunge", "emptyjunk",
    // "emptytrash", "new", "rename", "delete") on `folder` of `account`.
    QCoro::Task<> mappaMuvelet(QString command, EmailAccount account, std::optional<mail::MailMailbox> folder);
    static QStringList folderCommands();
    // The folder written to a directory the user picks (the "exportFolderDialog"): numbered
    // .eml files and one .mbox, with a snack bar of the count and the directory.
    QCoro::Task<> mappaExport(QPointer<MailService> service, mail::MailMailbox folder);
    // A confirmation ("Mégse" / "Igen"; true only for "Igen") and a one-line prompt ("Rendben" /
    // "Mégse"; none when cancelled), centred over the window.
    QCoro::Task<bool> megerosit(QString title, QString text, QString igen = {});
    QCoro::Task<std::optional<QString>> szovegKer(QString title, QString label, QString kezdo = {});

    // Search: typing filters the list; Enter searches the folder on the server.
    void keresGepeles(QString text);
    QCoro::Task<> szerverKereses(QString text);

    // The last short message shown to the user (also in a snack bar).
    QString noticeText() const { return notice_; }

    // The views over every account ("inbox", "drafts", "sent"): page 1 of each account's folder
    // of the kind, in parallel, newest first. `keep` (a refresh) keeps the older pages loaded and
    // the open message; only the latest request of the view applies its result.
    QCoro::Task<> openUnified(QString kind = QStringLiteral("inbox"), bool keep = false);
    // Asks ("Fiók leválasztása"), then removes the current account from this computer; its
    // pending undoable actions run first. The next account, or the connect form, follows.
    QCoro::Task<> disconnect();
    // The mail settings, then what they changed: an account to add, the current account
    // removed, the mail check's period, the signatures, and a refresh.
    QCoro::Task<> emailBeallitasok();

    // The team's project mailbox.
    QString projektCim() const;
    QCoro::Task<std::optional<QString>> useProjectMailbox();
    QCoro::Task<std::optional<EmailAccount>> ensureTeamMailbox();

    // Defers `akcio` (an action on `message` through `service`) by `ms`; leaving the screen
    // carries it out at once.
    void deferAction(const MailMessage &message, MailService *service, std::function<QCoro::Task<>()> akcio, int ms);

    // ---- Acting on messages (email_screen_actions.cpp). Every server call goes through the
    // message's own service (svcOf), taken when the user acts.
    // \Seen or \Flagged flipped locally at once, then on the server; a refusal puts the local
    // flag back and says so.
    QCoro::Task<> toggleRead(MailMessage message);
    QCoro::Task<> toggleStar(MailMessage message);
    // The thread's key into or out of `muted`, the whole set then stored as "email_muted".
    void toggleNemit(QList<MailMessage> thread);
    // Removed from the list at once, on the server after five seconds unless undone.
    void deleteWithUndo(MailMessage message);
    void archiveWithUndo(MailMessage message);
    // Removed from the list once the server has done it; a refusal keeps the message.
    QCoro::Task<> junk(MailMessage message);
    QCoro::Task<> moveTo(MailMessage message, mail::MailMailbox folder);
    QCoro::Task<> copyTo(MailMessage message, mail::MailMailbox folder);
    QCoro::Task<> deleteNow(MailMessage message);
    // The selection's bulk actions ("archive", "delete", "read", "unread") and its move.
    QCoro::Task<> bulk(QString kind);
    QCoro::Task<> bulkMove(mail::MailMailbox folder);
    // An action deferred for each message (through the service taken now), the messages removed
    // from the lists at once and one snack bar with "Visszavonás" that puts this action's
    // messages back at their places while their actions still wait.
    using Halasztott = QPair<MailMessage, std::function<QCoro::Task<bool>()>>;
    void tobbesUndoable(QString text, QList<Halasztott> pairs, QString failedText);
    // The messages `restored` (their old index and the message, by ascending index) put back
    // into `list` at those indexes, clamped to its length; one pass.
    static QList<MailMessage> visszaIllesztes(const QList<MailMessage> &list, const QList<QPair<int, MailMessage>> &restored);

    // ---- Keeping the view current (email_screen_actions.cpp).
    // The mail check every "email_check_min" minutes (none for 0); started again after the
    // settings dialog.
    void schedulePoll();
    // One check: the view reloaded, then its new unread messages of unmuted threads announced.
    QCoro::Task<> poll();
    void ujLevelJelzes(int count);
    // The system notice of new mail: it reads "email_notify_system" and shows nothing.
    void rendszerErtesites(int count);
    // The list's click: the message opened, marked read as "email_mark_read_sec" says, its
    // contents loaded through its own service.
    QCoro::Task<> onSelect(MailMessage message);
    // Both of the above: the message in the reader, its contents joined to it and to its row
    // once loaded (a flag changed meanwhile stays), only while it is still the one chosen.
    QCoro::Task<> showMessage(MailMessage message, bool markRead);
    void olvasottJeloles(const MailMessage &message);
    // The thread reader's marking: \Seen locally, then on the server.
    QCoro::Task<> markSeen(MailMessage message);
    MailClock &clock() const;

    // ---- Follow-up reminders (email_screen_actions.cpp).
    // Sets the message's reminder to `time`, or removes it without one; stored at once.
    QCoro::Task<> emlekeztet(MailMessage message, std::optional<QDateTime> time);
    // "email_reminders": one "<message key>|<ISO time>" per reminder, read back leniently (the
    // key is everything before the last "|": a Message-ID may hold one, the time never does).
    QCoro::Task<> emlekMent();
    void emlekBetolt();
    static QStringList emlekSorok(const QHash<QString, QDateTime> &reminders);
    static QHash<QString, QDateTime> emlekOlvas(const QStringList &stored);
    // The 30-second check, and one run of it: the due reminders of listed messages bring their
    // messages back unread at the top; those of messages not listed wait for a list that holds them.
    void emlekOra();
    QCoro::Task<> emlekEllenoriz();

    // An error text as it may be shown: the account's password and refresh token never appear.
    static QString shownError(QString text, const EmailAccount &account);

private:
    QCoro::Task<> loadEmailPrefs();
    QCoro::Task<> init();
    void dispose();
    // Applies the state to what is shown: called after every change of state.
    void rebuild();
    void setMessages(QList<MailMessage> messages);
    void showConnectForm();
    bool stillOn(const mail::MailMailbox &box) const;
    void showNotice(const QString &text);
    void showMessageMenu(const MailMessage &message, QPoint at, bool moveOnly);
    // Every listed copy of a message replaced by `changed`, or dropped; new lists.
    void replaceMessage(const MailMessage &changed);
    void dropMessage(const QString &key);
    // Every listed copy of the messages dropped in one pass, with their ticks and the reader.
    void dropMessages(const QSet<QString> &keys);
    void setFlagLocally(const QString &key, const QString &flag, bool on);
    // The ticked messages as listed (the search results first).
    QList<MailMessage> selectedMessages() const;
    QCoro::Task<> toggleFlag(MailMessage message, QString flag);
    // `op` through the message's own service; done, the message leaves the lists.
    QCoro::Task<> leavesTheList(MailMessage message, std::function<QCoro::Task<bool>(MailService *)> op, QString failed, QString done);
    // The account's folders listed again, into `accountBoxes` and (current account) `boxes`.
    QCoro::Task<> relistFolders(EmailAccount account);
    // Whether the account (by lower-cased address) is still among `accounts`: a folder list that
    // lands after its account was removed is dropped, not kept under the removed address.
    bool stillListed(const QString &key) const;
    // The unified views' further page, and the undoable actions still waiting on `service`
    // carried out now (before it is disconnected).
    QCoro::Task<> unifiedTovabbiak();
    QCoro::Task<QList<MailMessage>> unifiedPage(EmailAccount account, QString kind, int page, bool storeBoxes);
    // The server search of one account's inbox in a unified view, its hits marked with the
    // account; an account that fails finds nothing.
    QCoro::Task<QList<MailMessage>> unifiedKeres(EmailAccount account, QString text, int count);
    QCoro::Task<> runPendingOf(QPointer<MailService> service);
    // The mail check starts again with the period the settings left.
    void restartPoll();
    // After a refresh: the open message replaced by its copy in `fresh` (same account and key).
    void followOpenMessage(const QList<MailMessage> &fresh);

    EmailState s_;
    Options options_;
    // Raised by every view the user asks for (a folder, an account, a new connection): a
    // start-up load that ends late applies its view only while this has not moved.
    int viewSeq_ = 0;
    // Raised by every unified request: an older request of the same kind drops its result.
    int unifiedSeq_ = 0;

    QStackedWidget *stack_ = nullptr;
    KvoLoader *loader_ = nullptr;
    ConnectForm *form_ = nullptr;
    bool formHasBack_ = false;
    MailLayout *layout_ = nullptr;
    QString notice_;
};
