#include "services/mail/mail_service.h"

#include "core/config.h"
#include "l10n/i18n_runtime.h"
#include "platform/async/run_detached.h"
#include "services/mail/mail_preset.h"
#include "services/frame/trusted_roots.h"

#include <QFile>
#include <QSet>

MailServerSettings MailServerSettings::of(const EmailAccount &a) {
    MailServerSettings s;
    s.displayName = a.name.isEmpty() ? a.email : a.name;
    s.address = a.email;
    s.login = a.userName;
    s.imapHost = a.imapHost;
    s.imapPort = a.imapPort;
    s.smtpHost = a.smtpHost;
    s.smtpPort = a.smtpPort;
    s.smtpStartTls = a.smtpPort == 587;
    return s;
}

MailService::MailService(QObject *parent) : QObject(parent) {}

MailService::~MailService() {
    if (client_) client_->abort();
}

namespace {

// Says goodbye on a connection nobody uses any more, then lets it go.
QCoro::Task<> closeQuietly(QPointer<mail::ImapClient> client) {
    if (!client) co_return;
    co_await client->logout();
    if (client) client->deleteLater();
}

// A mail server's own CA named by "mail/ca_file" (the local stand-in's, a company's) is trusted
// besides the platform's roots, once per file.
void trustConfiguredCa() {
    static QSet<QString> loaded;
    const QString path = AppConfig::value(QString::fromLatin1(MailConfig::kCaFile)).trimmed();
    if (path.isEmpty() || loaded.contains(path)) return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "[mail] the CA file of mail/ca_file cannot be read:" << path;
        return;
    }
    addTrustedRoots(file.readAll());
    loaded.insert(path);
}

}  // namespace

QCoro::Task<> MailService::connect(EmailAccount account) {
    if (client_) {
        QPointer<mail::ImapClient> old = client_;
        client_ = nullptr;
        runDetached(closeQuietly(old), "closing a mail connection");
    }
    if (account.authType == QLatin1String("gmail_oauth"))
        throw mail::MailError(kestrova::tr(QStringLiteral("A Google-bejelentkezés még nem érhető el.")).toStdString());
    const MailServerSettings settings = MailServerSettings::of(account);
    trustConfiguredCa();
    QPointer<MailService> self(this);
    QPointer<mail::ImapClient> fresh = new mail::ImapClient(this);
    fresh->setPortMap(AppConfig::value(QString::fromLatin1(MailConfig::kPortMap)));
    try {
        co_await fresh->open(settings.imapHost, settings.imapPort, settings.login, account.password,
                             connectTimeoutMs_);
    } catch (...) {
        if (fresh) fresh->deleteLater();
        throw;
    }
    if (!self) co_return;
    if (client_) {  // a later connect finished first: it wins
        QPointer<mail::ImapClient> old = client_;
        runDetached(closeQuietly(old), "closing a mail connection");
    }
    client_ = fresh;
    account_ = account;
}

QCoro::Task<> MailService::ensureConnected() {
    if (client_ && !client_->isConnected() && account_) co_await connect(*account_);
}

QCoro::Task<> MailService::disconnect() {
    QPointer<mail::ImapClient> old = client_;
    client_ = nullptr;
    account_.reset();
    if (old) {
        co_await old->logout();
        if (old) old->deleteLater();
    }
}

QCoro::Task<QList<mail::MailMailbox>> MailService::mailboxes() {
    if (!client_) co_return {};
    co_return co_await client_->list();
}

std::optional<mail::MailMailbox> MailService::findSpecial(const QList<mail::MailMailbox> &boxes,
                                                          MailPurpose purpose) {
    QString flag;
    QStringList names;
    switch (purpose) {
    case MailPurpose::Junk:
        flag = QStringLiteral("\\Junk");
        names = {QStringLiteral("junk"), QStringLiteral("spam"), QStringLiteral("levélszemét")};
        break;
    case MailPurpose::Archive:
        flag = QStringLiteral("\\Archive");
        names = {QStringLiteral("archive"), QStringLiteral("archívum")};
        break;
    case MailPurpose::Drafts:
        flag = QStringLiteral("\\Drafts");
        names = {QStringLiteral("drafts"), QStringLiteral("piszkozatok"), QStringLiteral("vázlatok")};
        break;
    }
    for (const mail::MailMailbox &box : boxes)
        if (box.hasFlag(flag) || names.contains(box.name.toLower())) return box;
    return std::nullopt;
}

QCoro::Task<std::optional<mail::MailMailbox>> MailService::specialBox(MailPurpose purpose) {
    if (!client_) co_return std::nullopt;
    co_return findSpecial(co_await client_->list(), purpose);
}
