#include "screens/mail/mail_core_screen.h"

#include <QCryptographicHash>
#include <algorithm>
#include <QDialog>
#include <QInputDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "core/app_paths.h"
#include "core/config.h"
#include "l10n/i18n_runtime.h"
#include "platform/backend/secure_store.h"
#include "screens/mail/connect_form.h"
#include "screens/mail/mail_compose_dialog.h"
#include "services/frame/run_reported.h"
#include "services/mail/email_store.h"
#include "services/mail/mail_preset.h"
#include "services/mail/mail_service.h"
#include "theme/theme.h"
#include "widgets/dialog_wait.h"

namespace {

QString t(const char *hu) { return kestrova::tr(QString::fromUtf8(hu)); }

// The mark shown before a special mailbox.
QString markOf(const mail::MailMailbox &box) {
    static const QList<std::pair<QString, const char *>> marks{
        {QStringLiteral("\\Inbox"), "Beérkezett"}, {QStringLiteral("\\Sent"), "Elküldött"},
        {QStringLiteral("\\Drafts"), "Piszkozatok"}, {QStringLiteral("\\Trash"), "Kuka"},
        {QStringLiteral("\\Junk"), "Levélszemét"},  {QStringLiteral("\\Archive"), "Archívum"},
    };
    if (box.name.compare(QLatin1String("INBOX"), Qt::CaseInsensitive) == 0) return t("Beérkezett");
    for (const auto &[flag, label] : marks)
        if (box.hasFlag(flag)) return t(label);
    return {};
}

// The credential-store entries of the mail accounts belong to the folder the program keeps its
// files in, so a demo or test home never touches the user's own entries.
QString keychainServiceFor(const QString &folder) {
    const QByteArray hash = QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("Kestrova-mail-") + QString::fromLatin1(hash.toHex().left(12));
}

// The add-account dialog's connect: the dialog closes first (taking its form with it), then the
// screen connects. A free coroutine, so that nothing it uses lives in the form it outlives.
QCoro::Task<> connectFromDialog(QPointer<QDialog> dialog, QPointer<MailCoreScreen> screen, EmailAccount account) {
    if (dialog) dialog->close();
    if (screen) co_await screen->connectAccount(std::move(account));
}

// The program's account store of the current support folder. It lives as long as the program:
// a store operation may still be waiting for the credential store when a screen goes.
EmailStore &programStore() {
    struct Kept {
        std::unique_ptr<backend::SecureStore> secrets;
        std::unique_ptr<EmailStore> store;
    };
    static QHash<QString, Kept *> stores;
    const QString folder = AppPaths::appSupportDir();
    Kept *&kept = stores[folder];
    if (!kept) {
        kept = new Kept;
        kept->secrets = std::make_unique<backend::SecureStore>(keychainServiceFor(folder), folder);
        kept->store = std::make_unique<EmailStore>(kept->secrets.get(), folder, EmailStore::UidSource{},
                                                   AppConfig::value(QString::fromLatin1(MailConfig::kScrambleKey)));
    }
    return *kept->store;
}

}  // namespace

MailCoreScreen::MailCoreScreen(QWidget *parent, EmailStore *store) : QWidget(parent), store_(store) {
    setObjectName(QStringLiteral("EmailScreen"));
    if (!store_) store_ = &programStore();
    build();
    launchBound(this, QStringLiteral("mail accounts"), [this] { return reload(); });
}

MailCoreScreen::~MailCoreScreen() {
    // The services go before the store they were made with.
    qDeleteAll(services_);
    services_.clear();
}

void MailCoreScreen::build() {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(this);
    outer->addWidget(stack_);

    auto *loading = new QLabel(t("Betöltés…"), stack_);
    loading->setAlignment(Qt::AlignCenter);
    stack_->addWidget(loading);

    form_ = new ConnectForm([this](EmailAccount a) { return connectAccount(std::move(a)); }, {}, {}, {}, stack_);
    stack_->addWidget(form_);

    accountsPage_ = new QWidget(stack_);
    auto *h = new QHBoxLayout(accountsPage_);
    h->setContentsMargins(16, 16, 16, 16);
    h->setSpacing(16);
    auto *left = new QVBoxLayout;
    auto *accountsTitle = new QLabel(t("Fiókok"), accountsPage_);
    accountsTitle->setFont(KvoFonts::font(KvoFonts::condensed(), 18, 700));
    left->addWidget(accountsTitle);
    accountList_ = new QListWidget(accountsPage_);
    accountList_->setObjectName(QStringLiteral("accountList"));
    accountList_->setMinimumWidth(200);
    connect(accountList_, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        const QString address = item->data(Qt::UserRole).toString();
        launchBound(this, QStringLiteral("switch mail account"), [this, address] { return selectAccount(address); });
    });
    left->addWidget(accountList_, 1);
    auto *add = new QPushButton(t("Fiók hozzáadása"), accountsPage_);
    add->setObjectName(QStringLiteral("addAccountButton"));
    connect(add, &QPushButton::clicked, this, &MailCoreScreen::openAddAccountDialog);
    left->addWidget(add);
    removeButton_ = new QPushButton(t("Fiók eltávolítása"), accountsPage_);
    removeButton_->setObjectName(QStringLiteral("removeAccountButton"));
    connect(removeButton_, &QPushButton::clicked, this, [this] {
        const QString address = active_;
        if (address.isEmpty()) return;
        launchBound(this, QStringLiteral("remove mail account"), [this, address] { return removeAccount(address); });
    });
    left->addWidget(removeButton_);
    h->addLayout(left, 1);

    auto *right = new QVBoxLayout;
    auto *boxesTitle = new QLabel(t("Mappák"), accountsPage_);
    boxesTitle->setFont(KvoFonts::font(KvoFonts::condensed(), 18, 700));
    right->addWidget(boxesTitle);
    writeButton_ = new QPushButton(t("Új levél"), accountsPage_);
    writeButton_->setObjectName(QStringLiteral("writeMailButton"));
    connect(writeButton_, &QPushButton::clicked, this, [this] { openComposer(); });
    right->addWidget(writeButton_, 0, Qt::AlignLeft);
    status_ = new QLabel(accountsPage_);
    status_->setObjectName(QStringLiteral("mailStatus"));
    status_->setWordWrap(true);
    right->addWidget(status_);
    boxList_ = new QListWidget(accountsPage_);
    boxList_->setObjectName(QStringLiteral("mailboxList"));
    right->addWidget(boxList_, 1);
    h->addLayout(right, 2);
    stack_->addWidget(accountsPage_);
}

QString MailCoreScreen::statusText() const { return status_->text(); }

MailService *MailCoreScreen::serviceFor(const QString &address) {
    const QString key = address.toLower();
    if (!services_.contains(key)) services_.insert(key, new MailService(this));
    return services_.value(key);
}

QCoro::Task<> MailCoreScreen::reload() {
    QPointer<MailCoreScreen> self(this);
    const QList<EmailAccount> all = co_await store_->loadAll();
    if (!self) co_return;
    const std::optional<EmailAccount> active = co_await store_->load();
    if (!self) co_return;
    accounts_ = all;
    active_ = active ? active->email : QString();
    loaded_ = true;
    showAccounts();
    if (!active_.isEmpty()) co_await openActive();
}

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
    std::stable_partition(shown.begin(), shown.end(), [](const mail::MailMailbox &b) {
        return b.name.compare(QLatin1String("INBOX"), Qt::CaseInsensitive) == 0;
    });
    for (const mail::MailMailbox &box : shown) {
        QString text = box.name;
        const QString mark = markOf(box);
        if (!mark.isEmpty() && mark != box.name) text += QStringLiteral("  ·  ") + mark;
        if (box.messageCount >= 0) text += QStringLiteral("  (%1)").arg(box.messageCount);
        auto *item = new QListWidgetItem(text, boxList_);
        item->setData(Qt::UserRole, box.path);
    }
}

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
    status_->setText(t("Csatlakozás…"));
    QString failure;
    QList<mail::MailMailbox> boxes;
    try {
        if (!service->client() || !service->account() || !(*service->account() == *account))
            co_await service->connect(*account);
        else
            co_await service->ensureConnected();
        if (!self) co_return;
        boxes = co_await service->mailboxes();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self || active_.compare(address, Qt::CaseInsensitive) != 0) co_return;
    if (!failure.isNull()) {
        status_->setText(t("Nem sikerült csatlakozni: ") + failure);
        co_return;
    }
    boxes_ = boxes;
    status_->setText(address);
    showMailboxes();
}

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
    if (MailService *service = services_.take(address.toLower())) {
        co_await service->disconnect();
        if (service) service->deleteLater();
    }
    if (!self) co_return;
    const std::optional<EmailAccount> next = co_await store_->remove(address);
    if (!self) co_return;
    accounts_ = co_await store_->loadAll();
    if (!self) co_return;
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
    QPointer<QDialog> guard(dialog);
    QPointer<MailCoreScreen> self(this);
    auto *form = new ConnectForm(
        [guard, self](EmailAccount a) { return connectFromDialog(guard, self, std::move(a)); },
        [guard] { if (guard) guard->close(); }, {}, {}, dialog);
    v->addWidget(form);
    dialog->open();
}

// ---- Writing

MailComposeDialog *MailCoreScreen::openComposer(std::optional<MailMessage> replyTo) {
    if (active_.isEmpty()) return nullptr;
    auto *dialog = new MailComposeDialog(serviceFor(active_), std::move(replyTo), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    return dialog;
}

QCoro::Task<> MailCoreScreen::redirectMessage(MailMessage message) {
    QPointer<MailCoreScreen> self(this);
    if (active_.isEmpty()) co_return;
    auto *ask = new QInputDialog(this);
    ask->setAttribute(Qt::WA_DeleteOnClose);
    ask->setWindowTitle(t("Átirányítás…"));
    ask->setLabelText(t("Címzettek (vesszővel elválasztva):"));
    QPointer<QInputDialog> d(ask);
    ask->open();
    const int code = co_await DialogFinished(ask);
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
