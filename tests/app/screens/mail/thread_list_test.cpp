/*
 * Runs the text helpers of the message list over fixed dates, sizes and addresses and compares the
 * exact strings they give. The language is set to Hungarian first, because the expected group
 * labels are Hungarian words. Where a result depends on today's date, the test passes its own
 * reference day, so it gives the same answer whenever it runs.
 */
#include <gtest/gtest.h>

#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "screens/mail/thread_list.h"

namespace {

TEST(ThreadListTest, FormattersTable) {
    kestrova::appLang().set(QStringLiteral("hu"));
    // In the week of Wednesday 12 March, two days back is Monday the 10th, still this week, and
    // three days back is Sunday the 9th, already the week before.
    const QDate wednesday(2025, 3, 12);
    const QTime nine(9, 5);
    struct Group {
        std::optional<QDateTime> date;
        QString label;
    };
    // A date after the reference day and a missing date share the last label with the old ones.
    const QList<Group> groups{{QDateTime(wednesday, nine), QStringLiteral("Ma")},
                              {QDateTime(wednesday.addDays(-1), nine), QStringLiteral("Tegnap")},
                              {QDateTime(wednesday.addDays(-2), nine), QStringLiteral("Ezen a héten")},
                              {QDateTime(wednesday.addDays(-3), nine), QStringLiteral("Korábban")},
                              {QDateTime(wednesday.addDays(1), nine), QStringLiteral("Korábban")},
                              {std::nullopt, QStringLiteral("Korábban")}};
    for (const Group &g : groups)
        EXPECT_EQ(mail_list::datumCsoport(g.date, wednesday), g.label) << (g.date ? g.date->toString().toStdString() : "none");
    EXPECT_EQ(mail_list::shortDate(QDateTime(wednesday, nine), wednesday), QStringLiteral("09:05"));
    EXPECT_EQ(mail_list::shortDate(QDateTime(QDate(2024, 3, 7), nine), wednesday), QStringLiteral("2024.03.07."));
    EXPECT_EQ(mail_list::shortDate(std::nullopt), QString());
    emailShowTime().set(true);
    EXPECT_EQ(mail_list::listaDatum(QDateTime(QDate(2024, 3, 7), nine)), QStringLiteral("2024.03.07. 09:05"));
    emailShowTime().set(false);

    // 1'048'575 is one byte short of a megabyte: it rounds up to 1024 KB but stays in the smaller
    // unit. Zero and a missing size both give an empty text.
    const QList<std::pair<std::optional<qint64>, QString>> sizes{
        {1023, QStringLiteral("1023 B")},        {1024, QStringLiteral("1 KB")},
        {1'048'575, QStringLiteral("1024 KB")},  {1'048'576, QStringLiteral("1.0 MB")},
        {1'572'864, QStringLiteral("1.5 MB")},   {0, QString()},
        {std::nullopt, QString()}};
    for (const auto &[size, text] : sizes) EXPECT_EQ(mail_list::meretSzoveg(size), text);

    MailMessage m;
    m.envelope.to = {{QString(), QStringLiteral("Anna@Example.org")}};
    m.envelope.cc = {{QString(), QStringLiteral("bela@example.org")}};
    // Letter case is ignored on both sides: the envelope has "Anna" against "anna", the account
    // "BELA" against "bela".
    EXPECT_EQ(mail_list::toCcJel(m, QStringLiteral("anna@example.org")), QStringLiteral("To"));
    EXPECT_EQ(mail_list::toCcJel(m, QStringLiteral("BELA@example.org")), QStringLiteral("Cc"));
    EXPECT_EQ(mail_list::toCcJel(m, QStringLiteral("cecil@example.org")), std::nullopt);
    EXPECT_EQ(mail_list::toCcJel(m, QString()), std::nullopt);

    MailMessage nobody;
    nobody.envelope.from = {{QString(), QString()}};
    EXPECT_EQ(mail_list::feladoSzoveg(nobody), QString());
    EXPECT_EQ(mail_list::avatarBetu(mail_list::feladoSzoveg(nobody)), QStringLiteral("?"));
    EXPECT_EQ(mail_list::avatarBetu(QStringLiteral("éva")), QStringLiteral("É"));
    EXPECT_EQ(mail_list::avatarColor(QString()), QColor::fromRgba(0xFF7E57C2));
    // "a" is 97: 97 mod 8 = 1.
    EXPECT_EQ(mail_list::avatarColor(QStringLiteral("a")), QColor::fromRgba(0xFF26A69A));
    // (97 * 31 + 98) = 3105, mod 8 = 1.
    EXPECT_EQ(mail_list::avatarColor(QStringLiteral("ab")), QColor::fromRgba(0xFF26A69A));
}

}  // namespace
