/*
 * Resolves a mail domain to server settings by trying the configured team domain first and the
 * built-in provider table second. An address is cut down to its domain and sent through the same
 * lookup, so both entries share one matching rule. A table match then lets configuration replace
 * each host separately, while the ports stay those given in the code.
 */
#include "services/mail/mail_preset.h"

#include "core/config.h"

namespace {

struct Provider {
    const char *name;
    const char *domains;
    const char *imap;
    const char *smtp;
    int smtpPort;
};

// The public names, used while configuration says nothing else.
const Provider kProviders[] = {
    {"google", "gmail.com,googlemail.com", "imap.gmail.com", "smtp.gmail.com", 465},
    {"apple", "icloud.com,me.com,mac.com", "imap.mail.me.com", "smtp.mail.me.com", 587},
    {"microsoft", "outlook.com,hotmail.com,live.com", "outlook.office365.com", "smtp.office365.com", 587},
    {"yahoo", "yahoo.com", "imap.mail.yahoo.com", "smtp.mail.yahoo.com", 465},
};

// A value that is empty or only blanks falls back to the built-in name.
QString setting(const QString &key, const char *fallback) {
    const QString v = AppConfig::value(key).trimmed();
    return v.isEmpty() ? QString::fromLatin1(fallback) : v;
}

MailPreset presetOf(const Provider &p) {
    const QString base = QStringLiteral("mail/") + QLatin1String(p.name);
    return MailPreset{setting(base + QStringLiteral("_imap"), p.imap), 993,
                      setting(base + QStringLiteral("_smtp"), p.smtp), p.smtpPort};
}

}  // namespace

QString MailPreset::teamDomain() {
    return AppConfig::value(QStringLiteral("mail/team_domain")).trimmed().toLower();
}

// Relies on the table's order: the Google row has to stay at index 0.
MailPreset MailPreset::google() { return presetOf(kProviders[0]); }

std::optional<MailPreset> MailPreset::forDomain(const QString &domain) {
    const QString d = domain.trimmed().toLower();
    if (d.isEmpty()) return std::nullopt;
    const QString team = teamDomain();
    if (!team.isEmpty() && d == team) {
        const QString imap = AppConfig::value(QStringLiteral("mail/team_imap")).trimmed();
        const QString smtp = AppConfig::value(QStringLiteral("mail/team_smtp")).trimmed();
        // Both hosts are needed; with just one set, the search goes on to the providers, whose
        // lists may still hold this domain.
        if (!imap.isEmpty() && !smtp.isEmpty()) return MailPreset{imap, 993, smtp, 465};
    }
    for (const Provider &p : kProviders) {
        const QString list = setting(QStringLiteral("mail/") + QLatin1String(p.name) + QStringLiteral("_domains"), p.domains);
        // Entries are trimmed, so "a.com, b.com" matches both, but only whole domains: "sub.a.com"
        // finds nothing.
        for (const QString &entry : list.split(QLatin1Char(','), Qt::SkipEmptyParts))
            if (entry.trimmed().toLower() == d) return presetOf(p);
    }
    return std::nullopt;
}

std::optional<MailPreset> MailPreset::forEmail(const QString &address) {
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    if (at < 0) return std::nullopt;
    // An address ending in "@" passes an empty domain, which forDomain answers with none.
    return forDomain(address.mid(at + 1));
}
