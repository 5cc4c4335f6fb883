#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "models/email_account.h"
#include "models/mail_message.h"
#include "platform/mail/mail_mailbox.h"
#include "screens/mail/compose_dialog.h"
#include "screens/mail/thread_reader.h"
#include "services/mail/mail_threads.h"

class QKeyEvent;
class QLabel;
class QLineEdit;
class QListWidget;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class BusyRing;
class KeskenyNezet;
class KvoLoader;
class KijelolesSav;
class Oldalsav;
class OszloposLista;
class Oszlop;
class SzalLista;

// The load-more bar under a message list: a thin line on top, then either a small progress ring
// (while loading) or the centred "Továbbiak betöltése", which calls onMore.
class TovabbiakSav : public QWidget {
    Q_OBJECT
public:
    explicit TovabbiakSav(QWidget *parent = nullptr);
    void set(bool loading, std::function<void()> onMore);
    bool isLoading() const { return loading_; }
    // Taps the bar as a user would (nothing while loading).
    void tap();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool loading_ = false;
    std::function<void()> onMore_;
    QLabel *text_ = nullptr;
    BusyRing *ring_ = nullptr;
};

// The mail window: from 700 pixels of width the toolbar, the sidebar (account switcher and
// folders), the message list (or the column list) and the reader; below it the narrow window of
// a list screen and a reader screen. It holds no mail state: the mail screen hands it a snapshot
// of its fields and its operations on every change. An operation handed over empty has not
// landed: its button is disabled and its key passes on.
class MailLayout : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWideFrom = 700;

    struct Fields {
        std::optional<EmailAccount> account;
        QList<EmailAccount> accounts;
        std::function<void(EmailAccount)> onSwitchAccount;
        std::function<void()> onAddAccount;
        QHash<QString, QList<mail::MailMailbox>> accountBoxes;
        std::function<void(EmailAccount, mail::MailMailbox)> onOpenBoxOf;
        QHash<QString, QString> previews;  // by MailMessage::key
        std::optional<QString> unified;
        std::function<void(QString kind, bool keep)> onOpenUnified;
        QList<mail::MailMailbox> boxes;
        std::optional<mail::MailMailbox> box;
        QList<MailMessage> messages;
        quint64 messagesId = 0;
        bool busy = false;
        std::optional<QString> error;
        std::optional<MailMessage> openMessage;
        QString query;
        std::function<void(QString)> onQuery;
        std::function<void(QString)> onServerSearch;
        std::optional<QList<MailMessage>> searchResults;
        bool searching = false;
        bool loadingMore = false;
        bool hasMore = true;
        std::function<void()> onMore;
        std::function<void()> onRefresh;
        std::function<void(MailMessage)> onDelete;
        std::function<void(mail::MailMailbox)> onOpenBox;
        std::function<void(MailMessage)> onSelect;
        std::function<void()> onDisconnect;
        std::function<void()> onCloseReader;
        std::function<void(MailMessage)> onToggleStar;
        std::function<void(MailMessage)> onToggleRead;
        std::function<void(MailMessage)> onArchive;
        std::function<void(MailMessage)> onJunk;
        QSet<QString> selection;  // by mail_text::uzenetKulcs
        std::function<void(MailMessage)> onToggleSelect;
        std::function<void(QList<MailMessage>)> onSelectMany;
        std::function<void(MailMessage)> onDeleteWithUndo;
        bool flaggedOnly = false;
        std::function<void(bool)> onFlaggedOnly;
        bool tabs = true;
        QString category = QStringLiteral("primary");
        std::function<void(QString)> onCategory;
        std::function<void(QString command, EmailAccount, mail::MailMailbox)> onFolderAction;
        std::function<void()> onSettings;
        // Writing and the address book.
        std::function<void()> onCompose;
        std::function<void(MailMessage)> onReply;
        std::function<void(MailMessage)> onRedirect;
        std::function<void(MailMessage)> onAddSender;
        std::function<void()> onAddressBook;
        // The message menu and the move menu of a message, at a global position.
        std::function<void(MailMessage, QPoint)> onMenu;
        std::function<void(MailMessage, QPoint)> onMoveMenu;
        // The folder menu's commands that are carried out; the others are drawn disabled.
        QStringList folderCommands;
        QSet<QString> muted;
        QSet<QString> dueReminders;
        std::function<void()> onChanged;
        // The thread reader's operations.
        std::function<MailService *(const MailMessage &)> svcOf;
        std::function<void(MailMessage)> onReplyAll, onForward, onMarkSeen;
        std::function<void(QList<MailMessage>)> onToggleMute;
        std::function<void(MailMessage, QPoint)> onMessageMenu;
        // Writing: the service of another account, and a reply's original once marked answered.
        std::function<QCoro::Task<MailService *>(EmailAccount)> serviceFor;
        std::function<void(MailMessage)> onAnswered;
        // The selection bar's operations on the ticked messages.
        std::function<void(QString kind)> onBulk;
        std::function<void(mail::MailMailbox)> onBulkMove;
        std::function<void()> onClearSelection;
    };

    explicit MailLayout(QWidget *parent = nullptr);
    ~MailLayout() override;
    void build(Fields fields);
    const Fields &fields() const { return f_; }
    bool isWide() const;

    // The thread list in date order: MailThreads' threads (newest first), or with
    // "email_newest_top" off every thread and its messages reversed; with "email_threading" off
    // each message alone in date order.
    static SzalSor szalak(const QList<MailMessage> &messages);
    // The thread list in display order: threads with a due reminder first, then (with
    // "email_unread_first") unread threads, then by "email_sort_key" of each thread's first
    // message ("from", "to", "subject", "size", otherwise the date), reversed under
    // "email_newest_top".
    static SzalSor rendezettSzalak(const QList<MailMessage> &messages,
                                                    const QSet<QString> &dueReminders);
    // The thread reader's inputs for `thread` (oldest first): `kijelolt` opens first when given,
    // else the open message, else the thread's last; in a window of its own (`ablakban`) the
    // reader offers no separate window.
    SzalOlvaso::Fields olvaso(const QList<MailMessage> &thread, bool ablakban = false,
                              std::optional<MailMessage> kijelolt = {});
    // The thread in a large dialog of its own, `kijelolt` opened first.
    void kulonAblak(const QList<MailMessage> &thread, std::optional<MailMessage> kijelolt = {});

    // The thread of `open` among `messages`, oldest first; the open message alone when no thread
    // holds it; empty without an open message.
    static QList<MailMessage> szalOf(const QList<MailMessage> &messages, const std::optional<MailMessage> &open);

    // The list the window shows: by the search text (the server's results when there are some,
    // else sender address or subject containing it), then flagged only, the category (while
    // categories apply) and the four filter chips.
    static QList<MailMessage> lathatoLista(const Fields &fields);
    const QList<MailMessage> &visible() const { return visible_; }
    // The ordered threads of the visible list; worked out again only when the list, the order
    // preferences or the due reminders change.
    const SzalSor &threads() const { return threads_; }
    // Categories apply in an inbox with no search text, the tabs on and the flagged view off.
    static bool kategoriakErvenyesek(const Fields &fields);

    // Writing (mail_compose_actions.cpp). Each loads the message from its own service first
    // and opens the composer over the window, waiting until it closes; reply, forward and the
    // draft carry the original's threading headers, quotation and attachments as the composer
    // takes them (mail_compose). Resend asks for the address and sends the message unchanged.
    ComposeDialog::Args composeArgs(MailService *svc) const;
    QCoro::Task<> compose(ComposeDialog::Args args);
    QCoro::Task<> reply(MailMessage message, bool mindenkinek = false);
    QCoro::Task<> forward(MailMessage message);
    QCoro::Task<> tovabbMellekletkent(MailMessage message);
    QCoro::Task<> ujrakuldes(MailMessage message);
    QCoro::Task<> piszkozatFolytat(MailMessage message);
    // The message loaded in full from its own service (as listed when that fails); none when
    // the window went meanwhile.
    QCoro::Task<std::optional<MailMessage>> teljesUzenet(MailMessage message);

    // The keyboard shortcuts; true when the key was used.
    bool handleKey(QKeyEvent *event);
    // Moves the open message by `step` through the visible list.
    void lepj(int step);
    // Whether the keyboard focus stands in a text field.
    bool szovegbenAl() const;
    // Whether a scroll of the list at `position` of `maxExtent` asks for the next page.
    bool lapozniKell(bool vertical, int maxExtent, int position) const;
    // Where a popup menu opens for a global position: left/top the position, right/bottom the
    // window's size minus it.
    QRect menuHely(const QPoint &global) const;

    // What is shown, for the screen and its tests.
    QToolButton *toolButton(const QString &name) const;
    QLineEdit *searchField() const { return search_; }
    QToolButton *accountSwitcher() const { return switcher_; }
    Oldalsav *sidebar() const { return sidebar_; }
    QWidget *categoryPills() const { return pills_; }
    QWidget *filterChips() const { return chips_; }
    KijelolesSav *selectionBar() const { return selBar_; }
    SzalLista *threadList() const { return list_; }
    // The column list ("email_column_layout"); none until first shown.
    OszloposLista *columnList() const { return columnList_; }
    // The narrow window's two screens; none until the window was first narrower than 700 px.
    KeskenyNezet *narrowView() const { return narrow_; }
    TovabbiakSav *moreBar() const { return more_; }
    Oszlop *sidebarPane() const { return sidebarPane_; }
    Oszlop *listPane() const { return listPane_; }
    QString titleText() const;
    QString countText() const;
    QString readerText() const;
    // The open message's key while its remote content is allowed ("Képek betöltése"); the
    // allowance goes when another message is opened.
    QString remoteAllowedFor() const;
    QString errorText() const;
    bool busyShown() const;
    // The rows as listed: the first message of every thread in display order.
    QList<MailMessage> rows() const;
    QString rowText(int row) const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildWide();
    void refreshWide();
    // The narrow window (below 700 px): the list screen, or the reader screen while a message is
    // open. Built on first use, filled anew on every build.
    void mobileBuild();
    // The filter chips and category pills go back to the wide list from the narrow screen.
    void wideFilters();
    void refreshChrome();
    void fillSidebar();
    void fillFilters();
    void fillList();
    void fillColumnList();
    // The reader pane: the open thread, the open message's body with its actions.
    void olvaso();
    QWidget *olvasoMuveletek(const MailMessage &open);
    void placePanes();
    bool hasSelection() const { return f_.openMessage.has_value(); }

    Fields f_;
    bool built_ = false;
    QList<MailMessage> visible_;
    SzalSor threads_;
    QString threadsSignature_;

    QString readerSignature_;
    QString sidebarSignature_;
    QString chromeSignature_;
    QString listSignature_;
    bool stacked_ = false;
    bool repaintQueued_ = false;

    QStackedWidget *pages_ = nullptr;
    QWidget *wide_ = nullptr;
    KeskenyNezet *narrow_ = nullptr;
    QHash<QString, QToolButton *> tools_;
    QLineEdit *search_ = nullptr;
    BusyRing *searchSpin_ = nullptr;
    QToolButton *refresh_ = nullptr;
    QToolButton *settings_ = nullptr;
    QToolButton *switcher_ = nullptr;
    Oldalsav *sidebar_ = nullptr;
    QWidget *pills_ = nullptr;
    QWidget *chips_ = nullptr;
    QHash<QString, QToolButton *> pillButtons_, chipButtons_;
    QLabel *accountCount_ = nullptr;
    QToolButton *gear_ = nullptr;
    Oszlop *sidebarPane_ = nullptr;
    Oszlop *listPane_ = nullptr;
    QWidget *listBox_ = nullptr;
    QWidget *readerBox_ = nullptr;
    QWidget *bodyRight_ = nullptr;
    QLabel *title_ = nullptr;
    QLabel *count_ = nullptr;
    QStackedWidget *area_ = nullptr;
    KvoLoader *loader_ = nullptr;
    QLabel *error_ = nullptr;
    QLabel *empty_ = nullptr;
    SzalLista *list_ = nullptr;
    OszloposLista *columnList_ = nullptr;
    TovabbiakSav *more_ = nullptr;
    KijelolesSav *selBar_ = nullptr;
    QStackedWidget *reader_ = nullptr;
    QLabel *noSelection_ = nullptr;
    QWidget *readerPage_ = nullptr;
    QVBoxLayout *readerBody_ = nullptr;
    SzalOlvaso *pane_ = nullptr;
};
