#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// The IMAP and SMTP servers of a known mail provider, found by the domain of an address. The
// table has ten domains: the team mail domain ("mail/team_domain", hosts "mail/team_imap" and
// "mail/team_smtp", none by default), Google's two, Apple's three, Microsoft's three and Yahoo's
// one ("mail/<provider>_domains" as a comma-separated list, "mail/<provider>_imap" and
// "mail/<provider>_smtp", the providers' public names by default). The port fixes the security:
// SMTP on 587 is STARTTLS, every other port TLS from the start.
struct MailPreset {
    QString imapHost;
    int imapPort = 993;
    QString smtpHost;
    int smtpPort = 465;

    // The preset of a domain (trimmed, lower-cased), or none.
    static std::optional<MailPreset> forDomain(const QString &domain);
    // The preset of the text after the last "@" of an address; none without "@".
    static std::optional<MailPreset> forEmail(const QString &address);
    // Google's preset (the Gmail wizard and Google sign-in use it).
    static MailPreset google();
    // The team mail domain ("" when none is configured).
    static QString teamDomain();

    bool operator==(const MailPreset &) const = default;
};

// Configuration keys of the mail connection (see the README's table).
namespace MailConfig {
// Ports dialled instead of the real ones on loopback hosts ("993=10993,465=10465,587=10587").
inline constexpr const char *kPortMap = "mail/port_map";
// A PEM file of a CA the mail servers' certificates may chain to, besides the platform's roots.
inline constexpr const char *kCaFile = "mail/ca_file";
// The name the program gives itself in SMTP's EHLO ("localhost" when empty).
inline constexpr const char *kEhloName = "mail/ehlo_name";
// The key of the legacy scrambled account file.
inline constexpr const char *kScrambleKey = "mail/scramble_key";
// The Google account settings site (the Gmail wizard opens two of its pages).
inline constexpr const char *kGoogleAccountsBase = "google/accounts_base";
}  // namespace MailConfig
