/*
 * Checks how an e-mail address or a bare domain is turned into a preset of mail hosts and ports.
 * The first test runs a table of addresses through forEmail; the second calls forDomain directly.
 * Both put variables in place through EnvGuard before the lookup, since the team domain and the
 * replaced Google values come from there.
 */
#include <gtest/gtest.h>

#include "services/mail/mail_preset.h"
#include "support/env_guard.h"

namespace {

TEST(MailPresetTest, LooksUpTheDomainOfAnAddress) {
    EnvGuard team("KESTROVA_MAIL_TEAM_DOMAIN", QStringLiteral("csapat.hu"));
    EnvGuard imap("KESTROVA_MAIL_TEAM_IMAP", QStringLiteral("imap.csapat.hu"));
    EnvGuard smtp("KESTROVA_MAIL_TEAM_SMTP", QStringLiteral("smtp.csapat.hu"));
    struct Case {
        const char *address;
        bool found;
        const char *imapHost;
        int smtpPort;
    };
    const Case cases[] = {
        {"  ANNA@GMAIL.COM  ", true, "imap.gmail.com", 465},
        {"anna@googlemail.com", true, "imap.gmail.com", 465},
        {"a@b@icloud.com", true, "imap.mail.me.com", 587},
        {"x@hotmail.com", true, "outlook.office365.com", 587},
        {"x@yahoo.com", true, "imap.mail.yahoo.com", 465},
        {"x@csapat.hu", true, "imap.csapat.hu", 465},
        {"x@example.org", false, "", 0},
        {"no-at-sign", false, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        const auto p = MailPreset::forEmail(QString::fromUtf8(c.address));
        ASSERT_EQ(p.has_value(), c.found);
        // A miss has no preset to dereference, so the host and port columns of those rows are
        // placeholders.
        if (!p) continue;
        EXPECT_EQ(p->imapHost, QString::fromUtf8(c.imapHost));
        EXPECT_EQ(p->imapPort, 993);
        EXPECT_EQ(p->smtpPort, c.smtpPort);
    }
}

TEST(MailPresetTest, DomainsAndHostsComeFromConfiguration) {
    // The configured list replaces the built-in domains, so gmail.com stops matching.
    EnvGuard domains("KESTROVA_MAIL_GOOGLE_DOMAINS", QStringLiteral("g.test, mail.g.test"));
    EnvGuard host("KESTROVA_MAIL_GOOGLE_IMAP", QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(MailPreset::forDomain(QStringLiteral("gmail.com")));
    const auto p = MailPreset::forDomain(QStringLiteral(" Mail.G.Test"));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->imapHost, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(p->smtpHost, QStringLiteral("smtp.gmail.com"));
    // Without team hosts configured, the team domain has no preset.
    EnvGuard team("KESTROVA_MAIL_TEAM_DOMAIN", QStringLiteral("csapat.hu"));
    EnvGuard imap("KESTROVA_MAIL_TEAM_IMAP", std::nullopt);
    EXPECT_FALSE(MailPreset::forDomain(QStringLiteral("csapat.hu")));
}

}  // namespace
