/*
 * Runs a mail screen with accounts and folders on the left, a message list in the middle and a
 * reading pane on the right. Data flows from the account store through reload() and openActive()
 * to openBox(), which draws the cached list first, replaces it with the server's answer and hands
 * it to enrich() for previews, attachment marks and the cache write. The list is redrawn by
 * showMessages() from messages_ or found_, and rows_ must match the list widget row by row. The
 * methods are coroutines, so after a wait they check that the screen still exists, and the loading
 * ones also check the token taken from openToken_ so that a late answer cannot overwrite a newer
 * view.
 */
#include "screens/mail/mail_core_screen.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QTimer>
#include <algorithm>
#include <QDialog>
#include <QInputDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSet>
#include <QSignalBlocker>
#include <QPainter>
#include <QApplication>
#include <functional>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QLineEdit>
#include <QTextBrowser>
#include <QTextDocument>
#include <QToolBar>
#include <QVBoxLayout>

#include "core/app_paths.h"
#include "l10n/app_locale.h"
#include "theme/kvo_icons.h"
#include "core/config.h"
#include "models/project.h"
#include "models/team.h"
#include "core/ui_prefs.h"
#include "screens/mail/address_book_dialog.h"
#include "services/mail/address_book.h"
#include "services/mail/mail_cache.h"
#include "services/mail/mail_threads.h"
#include "l10n/i18n_runtime.h"
#include "platform/backend/secure_store.h"
#include "screens/mail/connect_form.h"
#include "screens/mail/mail_accounts.h"
#include "screens/mail/compose_dialog.h"
#include "services/frame/run_reported.h"
#include "platform/async/run_detached.h"
#include "platform/async/signal_wait.h"
#include "services/mail/email_store.h"
#include "services/mail/mail_provision_service.h"
#include "services/mail/team_mailbox_store.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"
#include "services/mail/mail_preset.h"
#include "services/mail/mail_service.h"
#include "widgets/mail_body_view.h"
#include "widgets/mail_html_view.h"
#include "theme/theme.h"
#include "widgets/dialog_wait.h"

namespace {

// The Hungarian text in the source is itself the lookup key, and it is decoded as UTF-8 because
// the literals hold accented letters.
QString t(const char *hu) { return kestrova::tr(QString::fromUtf8(hu)); }

// The mark shown before a special mailbox.
QString markOf(const mail::MailMailbox &box) {
    // The labels stay untranslated in this static list and pass through t() on return. Translating
    // them here would fix their wording at the first call.
    static const QList<std::pair<QString, const char *>> marks{
        {QStringLiteral("\\Inbox"), "Beérkezett"}, {QStringLiteral("\\Sent"), "Elküldött"},
        {QStringLiteral("\\Drafts"), "Piszkozatok"}, {QStringLiteral("\\Trash"), "Kuka"},
        {QStringLiteral("\\Junk"), "Levélszemét"},  {QStringLiteral("\\Archive"), "Archívum"},
    };
    // IMAP treats the name INBOX as case-insensitive, and a server may list it without a
    // special-use flag, so the name is tested before the flags.
    if (box.name.compare(QLatin1String("INBOX"), Qt::CaseInsensitive) == 0) return t("Beérkezett");
    for (const auto &[flag, label] : marks)
        if (box.hasFlag(flag)) return t(label);
    // An empty result means an ordinary folder, and showMailboxes() then adds no mark to its name.
    return {};
}

// The add-account dialog's connect: the dialog closes first (taking its form with it), then the
// screen connects. A free coroutine, so that nothing it uses lives in the form it outlives.
QCoro::Task<> connectFromDialog(QPointer<QDialog> dialog, QPointer<MailCoreScreen> screen, EmailAccount account) {
    // Closing comes before connecting, so a refused login shows in the screen's status label and
    // not in the form. The parameters are taken by value and live in the coroutine frame, which
    // keeps the account valid after the form is gone.
    if (dialog) dialog->close();
    if (screen) co_await screen->connectAccount(std::move(account));
}

// The add-account dialog's project mailbox: once connected, the dialog has done its work.
QCoro::Task<std::optional<QString>> projectMailboxFromDialog(QPointer<QDialog> dialog, QPointer<MailCoreScreen> screen) {
    // An empty result means there is no text to show: the mailbox was connected or the screen is
    // gone. A text means failure, and the dialog then stays open. The dialog pointer is tested
    // again after the wait because the user may have closed it meanwhile.
    if (!screen) co_return std::nullopt;
    const std::optional<QString> text = co_await screen->useProjectMailbox();
    if (!text && dialog) dialog->close();
    co_return text;
}

}  // namespace

// A null `store` selects the program-wide one. build() has to run before reload() is launched,
// because reload() switches pages and fills widgets that build() creates.
MailCoreScreen::MailCoreScreen(QWidget *parent, EmailStore *store) : QWidget(parent), store_(store) {
    setObjectName(QStringLiteral("EmailScreen"));
    if (!store_) store_ = &mail_accounts::programStore();
    build();
    launchBound(this, QStringLiteral("mail accounts"), [this] { return reload(); });
    launchBound(this, QStringLiteral("address book"), [] { return AddressBook::instance().betolt(); });
}

// The services are children of this widget, so Qt would otherwise delete them in the base class
// destructor, after this class's own members are gone.
MailCoreScreen::~MailCoreScreen() {
    // The services go before the store they were made with.
    qDeleteAll(services_);
    services_.clear();
}

// Creates the three pages of stack_: the loading label, the connect form and the accounts page.
// The loading label is added first and is therefore the page shown until showAccounts() picks one
// of the other two.
void MailCoreScreen::build() {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(this);
    outer->addWidget(stack_);

    auto *loading = new QLabel(t("Betöltés…"), stack_);
    loading->setAlignment(Qt::AlignCenter);
    stack_->addWidget(loading);

    // The empty second callback is the place where the add-account dialog passes its close action.
    // Here the form is a page of the stack, with nothing to close.
    form_ = new ConnectForm([this](EmailAccount a) { return connectAccount(std::move(a)); }, {},
                            [this] { return useProjectMailbox(); }, projektCim(), stack_);
    stack_->addWidget(form_);

    accountsPage_ = new QWidget(stack_);
    auto *h = new QHBoxLayout(accountsPage_);
    h->setContentsMargins(12, 12, 12, 12);
    auto *splitter = new QSplitter(Qt::Horizontal, accountsPage_);
    splitter->setChildrenCollapsible(false);
    h->addWidget(splitter);

    // Accounts and folders.
    auto *leftPane = new QWidget(splitter);
    auto *left = new QVBoxLayout(leftPane);
    left->setContentsMargins(0, 0, 8, 0);
    auto *accountsTitle = new QLabel(t("Fiókok"), leftPane);
    accountsTitle->setFont(KvoFonts::font(KvoFonts::condensed(), 18, 700));
    left->addWidget(accountsTitle);
    accountList_ = new QListWidget(leftPane);
    accountList_->setObjectName(QStringLiteral("accountList"));
    accountList_->setMinimumWidth(160);
    accountList_->setMaximumHeight(160);
    accountList_->setTextElideMode(Qt::ElideRight);
    accountList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The address is copied out of the item before the coroutine starts, because selectAccount()
    // ends up in showAccounts(), which clears the list and deletes the item.
    connect(accountList_, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        const QString address = item->data(Qt::UserRole).toString();
        launchBound(this, QStringLiteral("switch mail account"), [this, address] { return selectAccount(address); });
    });
    left->addWidget(accountList_);
    // One above the other: side by side they would hold the pane wider than a narrow window.
    auto *buttons = new QVBoxLayout;
    auto *add = new QPushButton(t("Fiók hozzáadása"), leftPane);
    add->setObjectName(QStringLiteral("addAccountButton"));
    connect(add, &QPushButton::clicked, this, &MailCoreScreen::openAddAccountDialog);
    buttons->addWidget(add);
    removeButton_ = new QPushButton(t("Fiók eltávolítása"), leftPane);
    removeButton_->setObjectName(QStringLiteral("removeAccountButton"));
    // The address is captured at the click, so a later change of active_ cannot redirect the
    // removal to another account.
    connect(removeButton_, &QPushButton::clicked, this, [this] {
        const QString address = active_;
        if (address.isEmpty()) return;
        launchBound(this, QStringLiteral("remove mail account"), [this, address] { return removeAccount(address); });
    });
    buttons->addWidget(removeButton_);
    auto *buttonBox = new QWidget(leftPane);
    buttonBox->setLayout(buttons);
    buttons->setContentsMargins(0, 0, 0, 0);
    left->addWidget(buttonBox);
    auto *boxesTitle = new QLabel(t("Mappák"), leftPane);
    boxesTitle->setFont(KvoFonts::font(KvoFonts::condensed(), 18, 700));
    left->addWidget(boxesTitle);
    status_ = new QLabel(leftPane);
    status_->setObjectName(QStringLiteral("mailStatus"));
    status_->setWordWrap(true);
    left->addWidget(status_);
    boxList_ = new QListWidget(leftPane);
    boxList_->setObjectName(QStringLiteral("mailboxList"));
    connect(boxList_, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        const QByteArray path = item->data(Qt::UserRole).toByteArray();
        launchBound(this, QStringLiteral("open mailbox"), [this, path] { return openBox(path); });
    });
    boxList_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(boxList_, &QListWidget::customContextMenuRequested, this, &MailCoreScreen::showBoxMenu);
    left->addWidget(boxList_, 1);

    // The mailbox's messages.
    auto *middlePane = new QWidget(splitter);
    auto *middle = new QVBoxLayout(middlePane);
    middle->setContentsMargins(8, 0, 8, 0);
    writeButton_ = new QPushButton(t("Új levél"), middlePane);
    writeButton_->setObjectName(QStringLiteral("writeMailButton"));
    connect(writeButton_, &QPushButton::clicked, this, [this] { openComposer(); });
    auto *bookButton = new QPushButton(t("Címjegyzék"), middlePane);
    bookButton->setObjectName(QStringLiteral("addressBookButton"));
    connect(bookButton, &QPushButton::clicked, this, [this] { openAddressBook(); });
    auto *writeRow = new QHBoxLayout;
    writeRow->addWidget(writeButton_);
    writeRow->addWidget(bookButton);
    writeRow->addStretch();
    middle->addLayout(writeRow);
    searchField_ = new QLineEdit(middlePane);
    searchField_->setObjectName(QStringLiteral("mailSearchField"));
    searchField_->setPlaceholderText(t("Keresés…"));
    searchField_->setClearButtonEnabled(true);
    // The search starts on Return only. Clearing the field therefore leaves the hits on screen
    // until Return is pressed on the empty text or a folder is opened.
    connect(searchField_, &QLineEdit::returnPressed, this, [this] {
        const QString query = searchField_->text();
        launchBound(this, QStringLiteral("mail search"), [this, query] { return search(query); });
    });
    middle->addWidget(searchField_);
    listStatus_ = new QLabel(middlePane);
    listStatus_->setObjectName(QStringLiteral("messageListStatus"));
    listStatus_->setWordWrap(true);
    listStatus_->hide();
    middle->addWidget(listStatus_);
    messageList_ = new QListWidget(middlePane);
    messageList_->setObjectName(QStringLiteral("messageList"));
    messageList_->setMinimumWidth(220);
    messageList_->setWordWrap(true);
    messageList_->setTextElideMode(Qt::ElideRight);
    messageList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    messageList_->setSpacing(4);
    // Has to equal the logical canvas size in rowMarks(), otherwise the three marks would be
    // scaled.
    messageList_->setIconSize(QSize(52, 16));
    messageList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    messageList_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(messageList_, &QListWidget::customContextMenuRequested, this, &MailCoreScreen::showMessageMenu);
    // Keys on the list: 0-7 a flag colour, F flag, I important, U read / unread, A archive,
    // J junk, Delete delete.
    auto key = [this](QKeySequence seq, std::function<QCoro::Task<>()> start) {
        // The shortcut works only while the list itself has the focus. With a wider context,
        // typing letters or digits into the search field would trigger mail actions.
        auto *shortcut = new QShortcut(seq, messageList_, nullptr, nullptr, Qt::WidgetShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, start] { launchBound(this, QStringLiteral("mail action"), start); });
    };
    // The digit key codes are consecutive, so c = 3 gives Qt::Key_3 and passes 3 to act() as the
    // colour index.
    for (int c = 0; c < 8; ++c) key(QKeySequence(Qt::Key_0 + c), [this, c] { return act(QStringLiteral("color"), c); });
    key(QKeySequence(Qt::Key_F), [this] {
        const QList<MailMessage> sel = selectedMessages();
        const bool flagged = !sel.isEmpty() && sel.first().hasFlag(QStringLiteral("\\Flagged"));
        return act(flagged ? QStringLiteral("unflag") : QStringLiteral("flag"));
    });
    key(QKeySequence(Qt::Key_I), [this] {
        const QList<MailMessage> sel = selectedMessages();
        const bool on = !sel.isEmpty() && sel.first().hasFlag(MailService::importantKeyword());
        return act(on ? QStringLiteral("unimportant") : QStringLiteral("important"));
    });
    key(QKeySequence(Qt::Key_U), [this] {
        const QList<MailMessage> sel = selectedMessages();
        const bool seen = !sel.isEmpty() && sel.first().hasFlag(QStringLiteral("\\Seen"));
        return act(seen ? QStringLiteral("unread") : QStringLiteral("read"));
    });
    key(QKeySequence(Qt::Key_A), [this] { return act(QStringLiteral("archive")); });
    key(QKeySequence(Qt::Key_J), [this] { return act(QStringLiteral("junk")); });
    key(QKeySequence(QKeySequence::Delete), [this] { return act(QStringLiteral("delete")); });
    // The row number is valid as an index into rows_ because showMessages() builds both in the
    // same order.
    connect(messageList_, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        const int row = messageList_->row(item);
        launchBound(this, QStringLiteral("open message"), [this, row] { return openMessage(row); });
    });
    middle->addWidget(messageList_, 1);
    // Stays hidden until showMessages() finds that the server may hold older messages.
    moreButton_ = new QPushButton(t("Továbbiak betöltése"), middlePane);
    moreButton_->setObjectName(QStringLiteral("moreMessagesButton"));
    moreButton_->hide();
    connect(moreButton_, &QPushButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("more messages"), [this] { return loadMore(); });
    });
    middle->addWidget(moreButton_);

    // The reading pane.
    auto *rightPane = new QWidget(splitter);
    auto *right = new QVBoxLayout(rightPane);
    right->setContentsMargins(8, 0, 0, 0);
    readerHead_ = new QLabel(rightPane);
    readerHead_->setObjectName(QStringLiteral("readerHead"));
    readerHead_->setWordWrap(true);
    // The sender and subject come from the message. With automatic format detection, markup inside
    // them would be rendered instead of being shown as text.
    readerHead_->setTextFormat(Qt::PlainText);
    readerHead_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    right->addWidget(readerHead_);
    right->addWidget(buildReaderActions(rightPane));
    // The pane holds two widgets in turn: reader_ for the placeholder, loading and error texts,
    // and readerScroll_ for a loaded body. clearBody() brings back the first, showBody() the
    // second.
    reader_ = new QTextBrowser(rightPane);
    reader_->setObjectName(QStringLiteral("reader"));
    reader_->setOpenLinks(false);
    reader_->setMinimumWidth(200);
    reader_->setPlaceholderText(t("Válassz egy levelet."));
    right->addWidget(reader_, 1);
    readerScroll_ = new QScrollArea(rightPane);
    readerScroll_->setObjectName(QStringLiteral("readerBody"));
    readerScroll_->setWidgetResizable(true);
    readerScroll_->setFrameShape(QFrame::NoFrame);
    auto *bodyPage = new QWidget(readerScroll_);
    readerBody_ = new QVBoxLayout(bodyPage);
    readerBody_->setContentsMargins(4, 8, 12, 8);
    readerBody_->setSpacing(10);
    readerScroll_->setWidget(bodyPage);
    readerScroll_->hide();
    right->addWidget(readerScroll_, 1);

    splitter->addWidget(leftPane);
    splitter->addWidget(middlePane);
    splitter->addWidget(rightPane);
    splitter->setStretchFactor(0, 2);
    splitter->setStretchFactor(1, 3);
    splitter->setStretchFactor(2, 4);
    stack_->addWidget(accountsPage_);

    // Both settings affect only how the list is arranged, so a change redraws from the messages
    // already held and needs no fetch.
    emailThreading().listen(this, [this] { showMessages(); });
    emailNewestTop().listen(this, [this] { showMessages(); });
}

QString MailCoreScreen::statusText() const { return status_->text(); }

// Creates the service on first use, not yet connected; openActive() does the connecting. The
// lower-cased key gives one service to an address written in different cases, and removeAccount()
// must use the same form to find it. The screen owns the service.
MailService *MailCoreScreen::serviceFor(const QString &address) {
    const QString key = address.toLower();
    if (!services_.contains(key)) services_.insert(key, new MailService(this));
    return services_.value(key);
}

// Reads the accounts and the active one, then shows either the connect form or the active
// account's inbox. The members are written only after both reads have finished, so a redraw in
// between cannot see a new list with an old active address.
QCoro::Task<> MailCoreScreen::reload() {
    QPointer<MailCoreScreen> self(this);
    const QList<EmailAccount> all = co_await store_->loadAll();
    if (!self) co_return;
    const std::optional<EmailAccount> active = co_await store_->load();
    if (!self) co_return;
    accounts_ = all;
    active_ = active ? active->email : QString();
    loaded_ = true;
    if (accounts_.isEmpty()) {
        // A user without an account gets the team's project mailbox, when there is one to have;
        // silently, within its limit, the connect form staying meanwhile.
        showAccounts();
        QCoro::Task<std::optional<EmailAccount>> ensure = ensureTeamMailbox();
        const std::optional<EmailAccount> team = co_await mail_accounts::withinLimit(std::move(ensure), startLimitMs_);
        if (!self) co_return;
        // The list is tested again because the connect form was usable during the wait. An account
        // the user added meanwhile must not be displaced by the project mailbox.
        if (team && accounts_.isEmpty()) {
            // Nobody asked for this mailbox explicitly, so a failure is only logged and the user
            // is not interrupted.
            try {
                co_await connectAccount(*team);
            } catch (const std::exception &e) {
                qWarning().noquote() << "[mail] the project mailbox could not be kept:" << e.what();
            }
        }
        co_return;
    }
    showAccounts();
    // The store may hold accounts without an active one. The account page is then shown and waits
    // for a choice.
    if (!active_.isEmpty()) co_await openActive();
}

QString MailCoreScreen::slug(const QString &title) { return mail_accounts::slug(title); }
QString MailCoreScreen::projektCim() const { return mail_accounts::projektCim(); }
QString MailCoreScreen::randomPassword() { return mail_accounts::randomPassword(); }
QCoro::Task<std::optional<EmailAccount>> MailCoreScreen::ensureTeamMailbox() {
    co_return co_await mail_accounts::ensureTeamMailbox();
}

// Returns nothing on success and a text for the user on failure, including the text of an
// exception. Nothing is also returned when the screen was destroyed during the wait. A refused
// login does not count as failure here, since openActive() reports it in the status label.
QCoro::Task<std::optional<QString>> MailCoreScreen::useProjectMailbox() {
    QPointer<MailCoreScreen> self(this);
    try {
        QCoro::Task<std::optional<EmailAccount>> ensure = ensureTeamMailbox();
        const std::optional<EmailAccount> account = co_await mail_accounts::withinLimit(std::move(ensure), projectLimitMs_);
        if (!self) co_return std::nullopt;
        if (!account)
            co_return t("A projekt-cím most nem hozható létre (nincs csapat/projekt, vagy a levelező-szolgáltatás nem elérhető).");
        co_await connectAccount(*account);
    } catch (const std::exception &e) {
        co_return QString::fromUtf8(e.what());
    }
    co_return std::nullopt;
}

// Rebuilds the account list, or shows the connect form when there are no accounts. Callers set
// active_ first, because the bold row and the current row are derived from it. Setting the current
// item does not emit itemClicked, so the redraw does not switch accounts.
void MailCoreScreen::showAccounts() {
    if (accounts_.isEmpty()) {
        stack_->setCurrentWidget(form_);
        return;
    }
    accountList_->clear();
    for (const EmailAccount &a : accounts_) {
        auto *item = new QListWidgetItem(a.name.isEmpty() ? a.email : a.name + QStringLiteral("\n") + a.email, accountList_);
        item->setData(Qt::UserRole, a.email);
        if (a.email.compare(active_, Qt::CaseInsensitive) == 0) {
            QFont f = item->font();
            f.setBold(true);
            item->setFont(f);
            accountList_->setCurrentItem(item);
        }
    }
    stack_->setCurrentWidget(accountsPage_);
}

void MailCoreScreen::showMailboxes() {
    boxList_->clear();
    // The inbox first, the others in the server's order.
    QList<mail::MailMailbox> shown = boxes_;
    // The partition works on a copy and keeps the relative order of the rest: Drafts, INBOX, Sent
    // becomes INBOX, Drafts, Sent, while boxes_ stays as the server gave it.
    std::stable_partition(shown.begin(), shown.end(), [](const mail::MailMailbox &b) {
        return b.name.compare(QLatin1String("INBOX"), Qt::CaseInsensitive) == 0;
    });
    for (const mail::MailMailbox &box : shown) {
        QString text = box.name;
        const QString mark = markOf(box);
        // A mark equal to the name would only repeat it. A folder "Sent" with the \Sent flag and
        // 12 messages reads "Sent  ·  Elküldött  (12)" when the label is untranslated; a negative
        // count means it is unknown and leaves the brackets out.
        if (!mark.isEmpty() && mark != box.name) text += QStringLiteral("  ·  ") + mark;
        if (box.messageCount >= 0) text += QStringLiteral("  (%1)").arg(box.messageCount);
        auto *item = new QListWidgetItem(text, boxList_);
        item->setData(Qt::UserRole, box.path);
    }
}

// Empties the view, connects the active account, lists its folders and opens the inbox. The old
// account's folders, messages and open letter are removed before the first wait, so they are not
// shown under the new account while it connects.
QCoro::Task<> MailCoreScreen::openActive() {
    QPointer<MailCoreScreen> self(this);
    std::optional<EmailAccount> account;
    for (const EmailAccount &a : accounts_)
        if (a.email.compare(active_, Qt::CaseInsensitive) == 0) account = a;
    if (!account) co_return;
    const QString address = account->email;
    MailService *service = serviceFor(address);
    boxes_.clear();
    showMailboxes();
    // Makes the tokens of loads still running for the previous account outdated, so their answers
    // are dropped on arrival.
    ++openToken_;
    box_.clear();
    messages_.clear();
    found_.clear();
    searching_ = false;
    previews_.clear();
    fresh_ = false;
    clearBody();
    reader_->clear();
    readerHead_->clear();
    reading_.reset();
    readerActions_->hide();
    showMessages();
    status_->setText(t("Csatlakozás…"));
    QString failure;
    QList<mail::MailMailbox> boxes;
    try {
        // A full connect is needed when the service has no client or account yet, or when the
        // stored account differs from the one it was connected with, for example after a password
        // change. Otherwise the existing connection is only checked and renewed.
        if (!service->client() || !service->account() || !(*service->account() == *account))
            co_await service->connect(*account);
        else
            co_await service->ensureConnected();
        // The service is a child of the screen, so when the screen is gone the service is gone too
        // and must not be called.
        if (!self) co_return;
        boxes = co_await service->mailboxes();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // Another account may have been chosen during the wait. That choice has its own openActive()
    // call, and this one must leave the view to it.
    if (!self || active_.compare(address, Qt::CaseInsensitive) != 0) co_return;
    // Tests for null and not for empty, because an exception with an empty text still gives a
    // non-null string and has to count as a failure.
    if (!failure.isNull()) {
        status_->setText(t("Nem sikerült csatlakozni: ") + failure);
        showCached(QByteArrayLiteral("INBOX"));  // what the cache holds shows without the server
        co_return;
    }
    boxes_ = boxes;
    status_->setText(address);
    showMailboxes();
    co_await openBox(QByteArrayLiteral("INBOX"));
}

// Stores the account, makes it the active one and opens it. Connection errors are shown by
// openActive() and not thrown, while errors of the store reach the caller. The account is taken by
// value since it has to outlast the caller's variable across the waits.
QCoro::Task<> MailCoreScreen::connectAccount(EmailAccount account) {
    QPointer<MailCoreScreen> self(this);
    co_await store_->save(account);
    if (!self) co_return;
    accounts_ = co_await store_->loadAll();
    if (!self) co_return;
    active_ = account.email;
    showAccounts();
    co_await openActive();
}

// The choice is written to the store before the view changes, so an error while storing leaves the
// previous account on screen.
QCoro::Task<> MailCoreScreen::selectAccount(QString address) {
    QPointer<MailCoreScreen> self(this);
    co_await store_->setActive(address);
    if (!self) co_return;
    active_ = address;
    showAccounts();
    co_await openActive();
}

QCoro::Task<> MailCoreScreen::removeAccount(QString address) {
    QPointer<MailCoreScreen> self(this);
    // The service is taken out of the hash before the wait, so a serviceFor() call for this
    // address during the disconnect does not hand out the closing one.
    if (MailService *service = services_.take(address.toLower())) {
        co_await service->disconnect();
        if (service) service->deleteLater();
    }
    if (!self) co_return;
    const std::optional<EmailAccount> next = co_await store_->remove(address);
    if (!self) co_return;
    accounts_ = co_await store_->loadAll();
    if (!self) co_return;
    // The store names the successor. Without one the first remaining account is used, and with no
    // accounts left the empty address makes showAccounts() return to the connect form.
    active_ = next ? next->email : (accounts_.isEmpty() ? QString() : accounts_.first().email);
    boxes_.clear();
    showMailboxes();
    showAccounts();
    if (!active_.isEmpty()) co_await openActive();
}

void MailCoreScreen::openAddAccountDialog() {
    auto *dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("addAccountDialog"));
    dialog->setWindowTitle(t("Fiók hozzáadása"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setMaximumSize(620, 760);
    dialog->resize(560, 700);
    auto *v = new QVBoxLayout(dialog);
    v->setContentsMargins(0, 0, 0, 0);
    // The dialog deletes itself on closing and the screen may go at any time, so the form's
    // callbacks hold guarded pointers to both instead of plain ones.
    QPointer<QDialog> guard(dialog);
    QPointer<MailCoreScreen> self(this);
    auto *form = new ConnectForm(
        [guard, self](EmailAccount a) { return connectFromDialog(guard, self, std::move(a)); },
        [guard] { if (guard) guard->close(); },
        [guard, self] { return projectMailboxFromDialog(guard, self); },
        projektCim(), dialog);
    v->addWidget(form);
    dialog->open();
}

// ---- Writing

ComposeDialog *MailCoreScreen::openComposer(std::optional<MailMessage> replyTo) {
    // Without an active account there is nothing to send from. Callers have to expect null here.
    if (active_.isEmpty()) return nullptr;
    // The book of whoever is signed in now (nothing happens when it is loaded already).
    launchBound(this, QStringLiteral("address book"), [] { return AddressBook::instance().betolt(); });
    // The composer belongs to the screen and deletes itself when closed, so the returned pointer
    // is valid only until then. It keeps the service of the account that was active when it
    // opened, even if the user switches accounts later.
    auto *dialog = new ComposeDialog(serviceFor(active_), std::move(replyTo), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    return dialog;
}

// Asks for the recipients, then passes the message to the service and reports the result in the
// status label. The message is a copy, because the user may open another one while the question is
// on screen.
QCoro::Task<> MailCoreScreen::redirectMessage(MailMessage message) {
    QPointer<MailCoreScreen> self(this);
    if (active_.isEmpty()) co_return;
    auto *ask = new QInputDialog(this);
    ask->setAttribute(Qt::WA_DeleteOnClose);
    ask->setWindowTitle(t("Átirányítás…"));
    ask->setLabelText(t("Címzettek (vesszővel elválasztva):"));
    ask->setOkButtonText(t("Küldés"));
    ask->setCancelButtonText(t("Mégse"));
    QPointer<QInputDialog> d(ask);
    ask->open();
    const int code = co_await DialogFinished(ask);
    // Cancelling, entering only blanks, or losing the dialog or the screen ends the action without
    // sending and without a status text.
    if (!self || !d || code != QDialog::Accepted || d->textValue().trimmed().isEmpty()) co_return;
    const QString recipients = d->textValue();
    QPointer<MailService> service = serviceFor(active_);
    try {
        co_await service->redirect(std::move(message), recipients);
        if (self) status_->setText(t("Átirányítva."));
    } catch (const std::exception &e) {
        if (self) status_->setText(t("Átirányítás sikertelen: ") + QString::fromUtf8(e.what()));
    }
}
QWidget *MailCoreScreen::buildReaderActions(QWidget *parent) {
    // A tool bar: what does not fit a narrow pane goes to its overflow menu, so the pane keeps
    // the window's narrow width.
    auto *bar = new QToolBar(parent);
    bar->setObjectName(QStringLiteral("readerActions"));
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    bar->setMovable(false);
    const auto action = [&](const char *name, const char *text, auto onTrigger) {
        QAction *a = bar->addAction(t(text));
        a->setObjectName(QLatin1String(name));
        connect(a, &QAction::triggered, this, onTrigger);
    };
    action("replyButton", "Válasz", [this] {
        if (reading_) openComposer(reading_);
    });
    action("redirectButton", "Átirányítás…", [this] {
        if (!reading_) return;
        // Copied because reading_ is replaced as soon as another message is opened, which can
        // happen while the redirect dialog waits.
        const MailMessage m = *reading_;
        launchBound(this, QStringLiteral("redirect message"), [this, m] { return redirectMessage(m); });
    });
    action("addSenderButton", "Címjegyzékbe", [this] { addSenderToBook(); });
    // The bar makes sense only with an open message: openMessage() shows it and openActive() hides
    // it again.
    bar->hide();
    readerActions_ = bar;
    return bar;
}

void MailCoreScreen::addSenderToBook() {
    if (!reading_) return;
    const MailMessage &m = *reading_;
    QList<mail::MailAddress> from = m.envelope.from;
    // When the envelope has no sender, the raw From header is parsed instead. With several senders
    // only the first one goes into the book.
    if (from.isEmpty()) from = mail::parseAddressList(m.header(QStringLiteral("from")).toUtf8());
    const QString address = from.isEmpty() ? QString() : from.first().address.trimmed();
    if (address.isEmpty()) {
        status_->setText(t("Nincs feladó-cím."));
        return;
    }
    // A non-empty address implies that `from` has a first element, so its name can be read. A
    // false result is reported as an address already in the book.
    const bool added = AddressBook::instance().hozzaad(address, from.first().name.trimmed());
    status_->setText((added ? t("Címjegyzékbe véve") : t("Már a címjegyzékben van")) + QStringLiteral(": ") + address);
}

AddressBookDialog *MailCoreScreen::openAddressBook() {
    auto *dialog = new AddressBookDialog(&AddressBook::instance(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    return dialog;
}

// ---- The message list and the reading pane ----

namespace {

// Prefers the sender's display name, then the address, and falls back to the raw From header when
// the envelope names nobody.
QString senderOf(const MailMessage &m) {
    if (!m.envelope.from.isEmpty()) {
        const mail::MailAddress &a = m.envelope.from.first();
        return a.name.isEmpty() ? a.address : a.name;
    }
    return m.header(QStringLiteral("from"));
}

// The row's marks side by side: the flag in its colour, the important star, the paper clip.
QIcon rowMarks(const MailMessage &m, const QColor &muted) {
    const std::optional<int> color = MailService::flagColorOf(m);
    const bool important = m.hasFlag(MailService::importantKeyword());
    const bool clip = m.hasAttachments();
    // A null icon is returned when there is nothing to mark.
    if (!color && !important && !clip) return {};
    const qreal ratio = qApp->devicePixelRatio();
    // The pixmap is allocated in device pixels but drawn in logical ones: at a ratio of 2 it
    // measures 104 x 32 while the coordinates stay within 52 x 16. The 16-pixel marks start at 0,
    // 18 and 36, and 36 + 16 gives the width of 52. The positions are fixed, so a lone paper clip
    // still lines up with those in other rows.
    QPixmap canvas(QSize(52, 16) * ratio);
    canvas.setDevicePixelRatio(ratio);
    canvas.fill(Qt::transparent);
    QPainter p(&canvas);
    if (color) p.drawPixmap(0, 0, KvoIcons::pixmap(KvoGlyph::flag, MailCoreScreen::flagColor(*color), 16));
    if (important) p.drawPixmap(18, 0, KvoIcons::pixmap(KvoGlyph::star, QColor(0xE0, 0xA0, 0x10), 16));
    if (clip) p.drawPixmap(36, 0, KvoIcons::pixmap(KvoGlyph::paperclip, muted, 16));
    p.end();
    return QIcon(canvas);
}

QString shortDate(const std::optional<QDateTime> &d) {
    if (!d) return {};
    // Converted before the comparison, since the day depends on the time zone: 23:30 UTC is
    // already 00:30 on the next day at UTC+1. Today's messages show the time, others the date.
    const QDateTime local = d->toLocalTime();
    if (local.date() == QDate::currentDate()) return local.toString(QStringLiteral("HH:mm"));
    return local.toString(QStringLiteral("yyyy.MM.dd."));
}

}  // namespace

// Looks the path up among the listed folders. "INBOX" is matched in any case and is made up when
// the list lacks it, which lets openActive() show the cached inbox after a failed connection, when
// boxes_ is still empty. Other unknown paths, the empty one included, give nothing.
std::optional<mail::MailMailbox> MailCoreScreen::boxOf(const QByteArray &path) const {
    for (const mail::MailMailbox &b : boxes_)
        if (b.path == path || (path == "INBOX" && b.path.compare("INBOX", Qt::CaseInsensitive) == 0)) return b;
    if (path == "INBOX") {
        mail::MailMailbox inbox;
        inbox.name = QStringLiteral("INBOX");
        inbox.path = path;
        return inbox;
    }
    return std::nullopt;
}

// Brings the spellings of the inbox, such as "Inbox" and "INBOX", to one cache key, so that
// reading and writing meet at the same entry.
QString MailCoreScreen::boxKey(const QByteArray &path) const {
    return path.compare("INBOX", Qt::CaseInsensitive) == 0 ? QStringLiteral("INBOX") : QString::fromUtf8(path);
}

// Switches to the folder without waiting for the server and returns the token for the rest of the
// loading. The token is advanced even when the folder is unknown or no account is active.
int MailCoreScreen::showCached(const QByteArray &path) {
    const int token = ++openToken_;
    const auto box = boxOf(path);
    if (!box || active_.isEmpty()) return token;
    box_ = box->path;
    page_ = 1;
    searching_ = false;
    found_.clear();
    // Marks the list as not yet confirmed by the server. showMessages() then offers no further
    // page and does not claim that an empty list means an empty folder.
    fresh_ = false;
    // What the cache holds, at once. Under a UIDVALIDITY the server gave in this run the cache
    // must have been written under the same one; the list is replaced when the server answers.
    const QString cacheKey = active_.toLower() + QLatin1Char('|') + boxKey(box_);
    messages_ = MailCache::olvas(active_, boxKey(box_),
                                 knownValidity_.contains(cacheKey) ? std::optional<quint32>(knownValidity_.value(cacheKey))
                                                                   : std::nullopt);
    previews_.clear();
    // Cached messages can carry their preview in this header, so the rows show it before enrich()
    // has fetched new ones.
    for (const MailMessage &m : messages_)
        if (m.hasHeader(QStringLiteral("x-kvo-preview"))) previews_.insert(m.key(), m.header(QStringLiteral("x-kvo-preview")));
    showMessages();
    return token;
}

// Shows the cached list at once, then replaces it with the first page from the server. If the
// fetch fails, the cached messages stay visible under a notice.
QCoro::Task<> MailCoreScreen::openBox(QByteArray path) {
    QPointer<MailCoreScreen> self(this);
    const auto box = boxOf(path);
    if (!box || active_.isEmpty()) co_return;
    const QString address = active_;
    const int token = showCached(box->path);
    MailService *service = serviceFor(address);
    QList<MailMessage> listed;
    QString failure;
    try {
        listed = co_await service->fetchMailbox(*box, kPageSize, 1);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self || !stillShowing(token)) co_return;
    if (!failure.isNull()) {
        showNotice(t("Nem sikerült csatlakozni: ") + failure);
        co_return;
    }
    AddressBook::instance().tanul(listed);
    messages_ = listed;
    previews_.clear();
    // Set before the redraw, because the empty-folder text and the button for older messages
    // depend on it. The rows appear now, and enrich() adds the previews in a second redraw.
    fresh_ = true;
    showMessages();
    co_await enrich(token);
}

// Previews, attachment marks, then the cache: each step only while the same list is shown.
QCoro::Task<> MailCoreScreen::enrich(int token) {
    QPointer<MailCoreScreen> self(this);
    MailService *service = serviceFor(active_);
    QPointer<MailService> guard(service);
    const QString address = active_;
    // Only the page loaded last is asked for, since earlier pages have been through here. With a
    // page size of 50, page 2 would start at index 50.
    const QHash<QString, QString> previews = co_await service->fetchPreviews(messages_.mid((page_ - 1) * kPageSize));
    if (!self || !guard || !stillShowing(token)) co_return;
    // Merged into the existing hash, which keeps the previews of earlier pages.
    previews_.insert(previews);
    const auto withStructure = co_await service->enrichAttachments(messages_.mid((page_ - 1) * kPageSize));
    if (!self || !guard || !stillShowing(token)) co_return;
    if (withStructure) {
        QHash<QString, MailMessage> byKey;
        for (const MailMessage &m : *withStructure) byKey.insert(m.key(), m);
        // Only the missing structure is copied over, matched by key. Replacing the whole messages
        // would also undo flag changes made in messages_ during the wait.
        for (MailMessage &m : messages_)
            if (!m.bodyStructure && byKey.contains(m.key())) m.bodyStructure = byKey.value(m.key()).bodyStructure;
    }
    showMessages();
    std::optional<quint32> validity;
    // The client's last selection describes this folder only while this folder is still the
    // selected one. Otherwise the value would belong to another folder, and the cache is written
    // without a UIDVALIDITY.
    if (guard->client() && guard->client()->selectedPath() == box_) {
        validity = guard->client()->lastSelection().uidValidity;
        knownValidity_.insert(address.toLower() + QLatin1Char('|') + boxKey(box_), *validity);
    }
    MailCache::ment(address, boxKey(box_), messages_, previews_, validity);
}

// Appends the next, older page to the list. Search results are not paged, so nothing happens
// during a search.
QCoro::Task<> MailCoreScreen::loadMore() {
    QPointer<MailCoreScreen> self(this);
    const auto box = boxOf(box_);
    if (!box || searching_) co_return;
    const int token = ++openToken_;
    // page_ itself moves on only after the page has arrived, so a failed attempt asks for the same
    // page the next time.
    const int page = page_ + 1;
    QList<MailMessage> older;
    QString failure;
    try {
        older = co_await serviceFor(active_)->fetchMailbox(*box, kPageSize, page);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self || !stillShowing(token)) co_return;
    if (!failure.isNull()) {
        showNotice(t("Nem sikerült csatlakozni: ") + failure);
        co_return;
    }
    AddressBook::instance().tanul(older);
    page_ = page;
    // Appending keeps the pages in fetch order, which enrich() relies on when it cuts out the last
    // page by index.
    messages_ << older;
    showMessages();
    co_await enrich(token);
}

// Shows the hits in place of the folder's messages. messages_ is not touched, so a blank query
// brings the folder back without a fetch.
QCoro::Task<> MailCoreScreen::search(QString query) {
    QPointer<MailCoreScreen> self(this);
    if (query.trimmed().isEmpty()) {
        searching_ = false;
        found_.clear();
        showMessages();
        co_return;
    }
    // Searches the open folder, or the inbox when none has been opened yet.
    const auto box = boxOf(box_.isEmpty() ? QByteArrayLiteral("INBOX") : box_);
    const int token = ++openToken_;
    QList<MailMessage> hits;
    QString failure;
    try {
        hits = co_await serviceFor(active_)->keres(query, kPageSize * 2, box);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self || !stillShowing(token)) co_return;
    searching_ = true;
    found_ = hits;
    showMessages();
    if (!failure.isNull()) {
        showNotice(t("Nem sikerült csatlakozni: ") + failure);
    }
}

// Rebuilds rows_ and the list widget together from the folder's messages or the search hits.
// openMessage() and rowText() index rows_ by the widget's row, so neither may be changed without
// the other.
void MailCoreScreen::showMessages() {
    if (!messageList_) return;
    const QList<MailMessage> &source = searching_ ? found_ : messages_;
    rows_.clear();
    threadSizes_.clear();
    if (emailThreading().value() && !searching_) {
        // A thread takes one row, represented by its first message, and its size is kept under
        // that message's key. A thread of three becomes one row with "(3)" after the sender.
        // Search hits are listed singly even when threading is on.
        for (const QList<MailMessage> &thread : MailThreads::szalakba(source)) {
            rows_ << thread.first();
            threadSizes_.insert(thread.first().key(), static_cast<int>(thread.size()));
        }
        if (!emailNewestTop().value()) std::reverse(rows_.begin(), rows_.end());
    } else {
        rows_ = MailThreads::rendezve(source, emailNewestTop().value());
    }
    // The selection and the current row stay on the same messages across a redraw.
    QSet<QString> selected;
    // Remembered by key and not by row number, because messages move when the order, the threading
    // or the list itself changes. Keys that no longer appear are dropped.
    for (const QListWidgetItem *item : messageList_->selectedItems()) selected.insert(item->data(Qt::UserRole).toString());
    const QString current = messageList_->currentItem() ? messageList_->currentItem()->data(Qt::UserRole).toString() : QString();
    // Keeps the list from emitting signals about selection and current row while it is half built.
    const QSignalBlocker quiet(messageList_);
    messageList_->clear();
    for (int i = 0; i < rows_.size(); ++i) {
        auto *item = new QListWidgetItem(rowText(i), messageList_);
        item->setIcon(rowMarks(rows_[i], QColor::fromRgba(Kvo::t(this).muted)));
        item->setData(Qt::UserRole, rows_[i].key());
        // Moves the current row without selecting it. The selection is restored separately below,
        // so a current but unselected row stays unselected.
        if (rows_[i].key() == current) messageList_->setCurrentItem(item, QItemSelectionModel::NoUpdate);
        if (selected.contains(rows_[i].key())) item->setSelected(true);
        if (!rows_[i].hasFlag(QStringLiteral("\\Seen"))) {
            QFont f = item->font();
            f.setBold(true);
            item->setFont(f);
        }
    }
    // Emptiness is reported only after a search or a server answer. An empty cache says nothing
    // about the folder, so no text appears then.
    const bool empty = rows_.isEmpty() && (searching_ || fresh_);
    listStatus_->setText(searching_ ? t("Nincs találat.") : t("Nincs levél ebben a mappában."));
    listStatus_->setVisible(empty);
    const auto box = boxOf(box_);
    const qint64 total = box && box->messageCount >= 0 ? box->messageCount : -1;
    // A full last page suggests that more may follow, and a known total settles it. With a page
    // size of 50, 50 loaded of 120 shows the button, 50 of 50 hides it, and 37 loaded hides it
    // too. With an unknown total only the full page counts.
    moreButton_->setVisible(!searching_ && fresh_ && messages_.size() >= page_ * kPageSize &&
                            (total < 0 || messages_.size() < total));
}

// Builds up to three lines: sender with thread size and date, subject, and preview. A thread of
// three from "Sales" received today could start with "Sales (3)  ·  14:05". An index outside rows_
// gives an empty text.
QString MailCoreScreen::rowText(int row) const {
    if (row < 0 || row >= rows_.size()) return {};
    const MailMessage &m = rows_[row];
    QString first = senderOf(m);
    const int count = threadSizes_.value(m.key(), 1);
    if (count > 1) first += QStringLiteral(" (%1)").arg(count);
    const QString date = shortDate(m.decodedDate());
    if (!date.isEmpty()) first += QStringLiteral("  ·  ") + date;
    // Line breaks and runs of blanks in the subject are folded into single spaces, so it cannot
    // add lines of its own to the row.
    QString subject = m.decodedSubject().value_or(QString()).simplified();
    if (subject.isEmpty()) subject = t("(nincs tárgy)");
    QString text = first + QLatin1Char('\n') + subject;
    // A fetched preview wins over the one carried in the message's header.
    const QString preview = previews_.value(m.key(), m.header(QStringLiteral("x-kvo-preview")));
    if (!preview.isEmpty()) text += QLatin1Char('\n') + preview;
    return text;
}

// Shows the header lines at once and the body when it has loaded. The row counts only at the
// start; after the wait the message is identified by its key, since the list may have been
// redrawn.
QCoro::Task<> MailCoreScreen::openMessage(int row) {
    QPointer<MailCoreScreen> self(this);
    if (row < 0 || row >= rows_.size()) co_return;
    // A copy, because showMessages() may rebuild rows_ while the contents load.
    const MailMessage shown = rows_[row];
    const QString key = shown.key();
    // Set before the contents arrive, so reply, redirect and add sender already apply to the newly
    // chosen message.
    reading_ = shown;
    readerActions_->show();
    QString head = senderOf(shown);
    if (const auto d = shown.decodedDate()) head += QStringLiteral("  ·  ") + kestrova::appLocale().toString(d->toLocalTime(), QLocale::ShortFormat);
    head = shown.decodedSubject().value_or(t("(nincs tárgy)")) + QLatin1Char('\n') + head;
    readerHead_->setText(head);
    // Permission to load remote content holds for one message. Opening a different one withdraws
    // it, while reopening the same one keeps it.
    if (key != remoteAllowedFor_) remoteAllowedFor_.clear();
    clearBody();
    reader_->setPlainText(t("Betöltés…"));
    const MailMessage full = co_await serviceFor(active_)->loadContents(shown);
    // Switching accounts empties rows_, and the loaded message then has no list to belong to.
    if (!self || rows_.isEmpty()) co_return;
    // Another message may have been chosen meanwhile: only the latest choice is shown.
    if (messageList_->currentRow() >= 0 && messageList_->currentRow() < rows_.size() &&
        rows_[messageList_->currentRow()].key() != key)
        co_return;
    // The error text goes to reader_, which clearBody() made visible above.
    if (!full.content) {
        reader_->setPlainText(t("Nem sikerült betölteni a levelet."));
        co_return;
    }
    // A reply takes its References from the whole message.
    if (reading_ && reading_->key() == key) reading_ = full;
    showBody(full);
}

void MailCoreScreen::clearBody() {
    // Taking an item out of the layout does not delete its widget, so item and widget are disposed
    // of separately. The loop also removes the stretch at the end, which has no widget.
    while (QLayoutItem *item = readerBody_->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // deleteLater() takes effect only in the event loop, so without hiding, the old body
            // could still be drawn beside the new one.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    readerScroll_->hide();
    reader_->show();
}

// Requires loaded contents, which openMessage() has checked. HTML is preferred; if it is missing
// or blank, the plain text is shown, which may itself be empty.
void MailCoreScreen::showBody(const MailMessage &full) {
    clearBody();
    QWidget *page = readerScroll_->widget();
    const QString key = full.key();
    const QString html = full.content->textHtml.value_or(QString()).trimmed();
    const double size = emailFontSize().value();
    if (!html.isEmpty()) {
        // Remote content stays blocked unless the user allowed it for this message.
        const bool allowed = !emailBlockRemote().value() || remoteAllowedFor_ == key;
        if (!allowed && MailHtmlView::vanTavoli(html)) {
            QPointer<MailCoreScreen> self(this);
            // The bar's callback keeps its own copy of the message and a guarded pointer to the
            // screen, since it may run long after this method has returned.
            readerBody_->addWidget(new TavoliSav([self, full] {
                if (!self) return;
                self->remoteAllowedFor_ = full.key();
                // The bar's own click is still running: the body is built anew after it.
                QMetaObject::invokeMethod(self, [self, full] {
                    if (self) self->showBody(full);
                }, Qt::QueuedConnection);
            }, page));
        }
        readerBody_->addWidget(new MailHtmlView(html, allowed, size, full, page));
    } else {
        readerBody_->addWidget(new MailBodyView(full.content->textPlain.value_or(QString()), size, page));
    }
    // Takes up the spare height, so a short message stays at the top of the pane.
    readerBody_->addStretch();
    reader_->hide();
    readerScroll_->show();
}

QString MailCoreScreen::readerText() const {
    // isHidden() reports only an explicit hide() and not whether the window is on screen, so the
    // text can be read before the window is shown.
    if (!readerScroll_->isHidden()) {
        if (const auto *html = readerScroll_->widget()->findChild<MailHtmlView *>())
            if (!html->isHidden()) return html->browser()->toPlainText();
        if (const auto *plain = readerScroll_->widget()->findChild<MailBodyView *>())
            if (!plain->isHidden()) return plain->text();
    }
    return reader_->toPlainText();
}
