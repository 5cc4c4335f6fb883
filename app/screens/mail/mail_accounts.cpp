#include "screens/mail/mail_accounts.h"

#include <QCryptographicHash>
#include <QHash>
#include <QRandomGenerator>

#include "core/app_paths.h"
#include "core/config.h"
#include "core/ui_prefs.h"
#include "platform/backend/backend_client.h"
#include "models/project.h"
#include "models/team.h"
#include "platform/backend/secure_store.h"
#include "services/mail/email_store.h"
#include "services/mail/mail_preset.h"
#include "services/mail/mail_provision_service.h"
#include "services/mail/signature_store.h"
#include "services/mail/team_mailbox_store.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"

namespace mail_accounts {

namespace {

// The credential-store entries of the mail accounts belong to the folder the program keeps its
// files in, so a demo or test home never touches the user's own entries.
QString keychainServiceFor(const QString &folder) {
    const QByteArray hash = QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("Kestrova-mail-") + QString::fromLatin1(hash.toHex().left(12));
}

}  // namespace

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

QString slug(const QString &title) {
    QString out;
    for (const QChar c : title.toLower())
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')))
            out += c;
    return out;
}

QString projektCim() {
    const std::optional<Team> team = currentTeam().value();
    const std::optional<Project> project = currentProject().value();
    const QString domain = MailPreset::teamDomain();
    if (!team || !project || domain.isEmpty()) return {};
    const QString local = slug(project->nev);
    if (local.size() < 2) return {};
    return local + QLatin1Char('@') + domain;
}

QCoro::Task<QString> signatureFor(QString address) {
    if (!emailSigAuto().value()) co_return QString();
    const SignatureStore signatures(backend::BackendClient::hasInstance() ? &backend::BackendClient::instance() : nullptr);
    if (const std::optional<QString> stored = signatures.load()) co_return *stored;
    co_return co_await signatures.defaultFromProfile(address);
}

QString randomPassword() {
    // No I, O, l, o, 0 or 1: a password read out or typed from a note has no look-alikes.
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789";
    static_assert(sizeof(alphabet) - 1 == 56);
    QString out;
    for (int i = 0; i < 16; ++i)
        out += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(int(sizeof(alphabet) - 1))]);
    return out;
}

QCoro::Task<std::optional<EmailAccount>> ensureTeamMailbox() {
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

}  // namespace mail_accounts
