#include "screens/mail/mail_core_screen.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QTimer>
#include <algorithm>
#include <QDialog>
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
#include "models/project.h"
#include "models/team.h"
#include "l10n/i18n_runtime.h"
#include "platform/backend/secure_store.h"
#include "screens/mail/connect_form.h"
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
#include "theme/theme.h"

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

// The add-account dialog's project mailbox: once connected, the dialog has done its work.
QCoro::Task<std::optional<QString>> projectMailboxFromDialog(QPointer<QDialog> dialog, QPointer<MailCoreScreen> screen) {
    if (!screen) co_return std::nullopt;
    const std::optional<QString> text = co_await screen->useProjectMailbox();
    if (!text && dialog) dialog->close();
    co_return text;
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

// Awaits `task` for at most `ms`: none when the time passes first (the task goes on and its
// result is dropped).
template <typename T>
QCoro::Task<std::optional<T>> withinLimit(QCoro::Task<std::optional<T>> task, int ms) {
    struct Race {
        QTimer wake;
        bool done = false;
        std::optional<T> value;
    };
    auto race = std::make_shared<Race>();
    race->wake.setSingleShot(true);
    runDetached([](QCoro::Task<std::optional<T>> inner, std::shared_ptr<Race> r) -> QCoro::Task<> {
        std::optional<T> v;
        try {
            v = co_await std::move(inner);
        } catch (...) {
        }
        if (r->done) co_return;
        r->done = true;
        r->value = std::move(v);
        r->wake.start(0);
    }(std::move(task), race), "project mailbox");
    if (!race->done) co_await awaitSignal(&race->wake, &QTimer::timeout, std::chrono::milliseconds(ms));
    race->done = true;
    co_return race->value;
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

    form_ = new ConnectForm([this](EmailAccount a) { return connectAccount(std::move(a)); }, {},
                            [this] { return useProjectMailbox(); }, projektCim(), stack_);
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
    if (accounts_.isEmpty()) {
        // A user without an account gets the team's project mailbox, when there is one to have;
        // silently, within its limit, the connect form staying meanwhile.
        showAccounts();
        QCoro::Task<std::optional<EmailAccount>> ensure = ensureTeamMailbox();
        const std::optional<EmailAccount> team = co_await withinLimit(std::move(ensure), startLimitMs_);
        if (!self) co_return;
        if (team && accounts_.isEmpty()) {
            try {
                co_await connectAccount(*team);
            } catch (const std::exception &e) {
                qWarning().noquote() << "[mail] the project mailbox could not be kept:" << e.what();
            }
        }
        co_return;
    }
    showAccounts();
    if (!active_.isEmpty()) co_await openActive();
}

QString MailCoreScreen::slug(const QString &title) {
    QString out;
    for (const QChar c : title.toLower())
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')))
            out += c;
    return out;
}

QString MailCoreScreen::projektCim() const {
    const std::optional<Team> team = currentTeam().value();
    const std::optional<Project> project = currentProject().value();
    const QString domain = MailPreset::teamDomain();
    if (!team || !project || domain.isEmpty()) return {};
    const QString local = slug(project->nev);
    if (local.size() < 2) return {};
    return local + QLatin1Char('@') + domain;
}

QString MailCoreScreen::randomPassword() {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString out;
    for (int i = 0; i < 16; ++i)
        out += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(int(sizeof(alphabet) - 1))]);
    return out;
}

QCoro::Task<std::optional<EmailAccount>> MailCoreScreen::ensureTeamMailbox() {
    const std::optional<Team> team = currentTeam().value();
    if (!team) co_return std::nullopt;
    const QString domain = MailPreset::teamDomain();
    const std::optional<MailPreset> preset = MailPreset::forDomain(domain);
    if (!preset) co_return std::nullopt;
    const std::optional<Project> project = currentProject().value();
    auto accountOf = [&](const QString &address, const QString &password) {
        EmailAccount a;
        a.name = project ? project->nev : QString();
        a.email = a.userName = address;
        a.password = password;
        a.imapHost = preset->imapHost;
        a.imapPort = 993;
        a.smtpHost = preset->smtpHost;
        a.smtpPort = preset->smtpPort;
        return a;
    };
    const QString teamId = team->id;
    try {
        TeamMailboxStore store;
        const std::optional<TeamMailbox> stored = co_await store.getForTeam(teamId);
        if (stored) co_return accountOf(stored->email, stored->password);
    } catch (const std::exception &) {
        // An unreadable row counts as none: the address is made anew (its creation then fails
        // when the mailbox exists).
    }
    if (!project || project->nev.trimmed().isEmpty()) co_return std::nullopt;
    const QString local = slug(project->nev);
    if (local.size() < 2) co_return std::nullopt;
    const QString password = randomPassword();
    try {
        MailProvisionService provision;
        const QString title = project->nev.trimmed();
        const QString address = co_await provision.createAddress(domain, local, title, password);
        TeamMailboxStore store;
        co_await store.saveForTeam(teamId, address, password);
        co_return accountOf(address, password);
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<QString>> MailCoreScreen::useProjectMailbox() {
    QPointer<MailCoreScreen> self(this);
    try {
        QCoro::Task<std::optional<EmailAccount>> ensure = ensureTeamMailbox();
        const std::optional<EmailAccount> account = co_await withinLimit(std::move(ensure), projectLimitMs_);
        if (!self) co_return std::nullopt;
        if (!account)
            co_return t("A projekt-cím most nem hozható létre (nincs csapat/projekt, vagy a levelező-szolgáltatás nem elérhető).");
        co_await connectAccount(*account);
    } catch (const std::exception &e) {
        co_return QString::fromUtf8(e.what());
    }
    co_return std::nullopt;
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
        [guard] { if (guard) guard->close(); },
        [guard, self] { return projectMailboxFromDialog(guard, self); },
        projektCim(), dialog);
    v->addWidget(form);
    dialog->open();
}
