/*
 * Checks the helpers that turn messages and mailboxes into keys, labels, file names and readable
 * text. The inputs are built in memory, so no server or account is involved. Folder labels depend
 * on the application-wide language, which the folder test therefore sets before it compares any
 * and puts back to Hungarian at its end.
 */
#include <gtest/gtest.h>

#include "l10n/i18n_runtime.h"
#include "services/mail/mail_text.h"

namespace {

mail::MailMailbox box(const QString &name, QStringList flags = {}) {
    mail::MailMailbox b;
    b.name = name;
    b.path = name.toUtf8();
    b.delimiter = QLatin1Char('/');
    b.flags = std::move(flags);
    return b;
}

// The content has to be assigned before its parts are filled in, because a new MailMessage has
// none; that bare state is checked separately with MailMessage{}.
MailMessage withBody(std::optional<QString> plain, std::optional<QString> html) {
    MailMessage m;
    m.content = mail::MimeMessage{};
    m.content->textPlain = std::move(plain);
    m.content->textHtml = std::move(html);
    return m;
}

TEST(MailTextTest, MessageAndThreadKeys) {
    MailMessage a;
    a.addHeader(QStringLiteral("Message-ID"), QStringLiteral("  <a@b>  "));
    a.uid = 3;
    // The header is trimmed and wins over the uid that is also set.
    EXPECT_EQ(mail_text::uzenetKulcs(a), QStringLiteral("<a@b>"));
    MailMessage b;
    b.envelope.messageId = QStringLiteral("<env@b>");
    EXPECT_EQ(mail_text::uzenetKulcs(b), QStringLiteral("<env@b>"));
    MailMessage c;
    c.uid = 812;
    c.sequence = 5;
    // With no message id at all the uid comes before the sequence number: 812 and 5 give "u812",
    // and "s5" only once the uid is reset. The letter keeps equal numbers of the two kinds apart.
    EXPECT_EQ(mail_text::uzenetKulcs(c), QStringLiteral("u812"));
    c.uid.reset();
    EXPECT_EQ(mail_text::uzenetKulcs(c), QStringLiteral("s5"));

    MailMessage re, plain;
    re.envelope.subject = QStringLiteral("Re: X");
    plain.envelope.subject = QStringLiteral("x");
    // Reply prefix and letter case do not count, so "Re: X" and "x" fall into one thread.
    EXPECT_EQ(mail_text::szalKulcs({re}), mail_text::szalKulcs({plain}));
    MailMessage empty;
    empty.envelope.subject = QString();
    empty.uid = 40;
    // Without a subject the key comes from the uid, which keeps unrelated messages with no subject
    // from sharing a thread.
    EXPECT_EQ(mail_text::szalKulcs({empty}), QStringLiteral("uid:40"));
    EXPECT_EQ(mail_text::szalKulcs({}), QString());
}

TEST(MailTextTest, FolderOrderNamesAndIcons) {
    kestrova::appLang().set(QStringLiteral("hu"));
    const QList<mail::MailMailbox> boxes{box(QStringLiteral("INBOX")), box(QStringLiteral("[Gmail]"), {QStringLiteral("\\Noselect")}),
                                         box(QStringLiteral("Trash"), {QStringLiteral("\\Trash")}),
                                         box(QStringLiteral("Sent Mail"), {QStringLiteral("\\Sent")}), box(QStringLiteral("Work")),
                                         box(QStringLiteral("alpha")), box(QStringLiteral("[Container]"))};
    QStringList shown;
    for (const mail::MailMailbox &b : mail_text::lathatoBoxok(boxes)) shown << b.name;
    // Seven go in and five come out: "[Container]" is dropped for its bracketed name alone, as it
    // has no flag. The inbox leads, then flagged folders, then the rest without regard to case,
    // since "alpha" would otherwise follow "Work".
    EXPECT_EQ(shown, (QStringList{QStringLiteral("INBOX"), QStringLiteral("Sent Mail"), QStringLiteral("Trash"),
                                  QStringLiteral("alpha"), QStringLiteral("Work")}));
    EXPECT_EQ(boxes.size(), 7) << "the argument is left as it was";

    const mail::MailMailbox archive = box(QStringLiteral("Archive"));
    EXPECT_EQ(mail_text::boxNev(archive), QStringLiteral("Archívum"));
    // The label can come from the name, but the icon needs the flag, so an unflagged "Archive" is
    // translated yet shown as a plain folder.
    EXPECT_EQ(mail_text::boxIcon(archive), mail_text::BoxIcon::Folder);
    // Order goes by flag as well: flagged "Zeta" precedes "Archive", which only has the name.
    EXPECT_EQ(mail_text::lathatoBoxok({archive, box(QStringLiteral("Zeta"), {QStringLiteral("\\Archive")})}).first().name,
              QStringLiteral("Zeta"));
    EXPECT_EQ(mail_text::boxNev(box(QStringLiteral("[Gmail]/All Mail"))), QStringLiteral("Összes levél"));
    EXPECT_EQ(mail_text::boxNev(box(QStringLiteral("inbox"))), QStringLiteral("Beérkezők"));
    // With two flags, label and icon each follow their own precedence: Drafts wins for the label,
    // Sent for the icon.
    const mail::MailMailbox both = box(QStringLiteral("x"), {QStringLiteral("\\Drafts"), QStringLiteral("\\Sent")});
    EXPECT_EQ(mail_text::boxNev(both), QStringLiteral("Piszkozatok"));
    EXPECT_EQ(mail_text::boxIcon(both), mail_text::BoxIcon::Sent);
    EXPECT_EQ(mail_text::unifiedNev(QStringLiteral("sent")), QStringLiteral("Minden elküldött"));
    kestrova::appLang().set(QStringLiteral("en"));
    EXPECT_EQ(mail_text::boxNev(box(QStringLiteral("INBOX"))), QStringLiteral("Inbox"));
    EXPECT_EQ(mail_text::unifiedNev(QStringLiteral("inbox")), QStringLiteral("All inboxes"));
    // The language outlives this test, so later ones would otherwise run in English.
    kestrova::appLang().set(QStringLiteral("hu"));
}

TEST(MailTextTest, FileNamesBodiesAndDates) {
    // Each character outside the accepted set becomes one underscore, so five give five. Inner
    // spaces and dots stay, the ends are trimmed, and 80 characters are cut to 60. Input of only
    // blanks or dots becomes "level", so ".." cannot end up as a path to the parent folder.
    const struct {
        QString in, out;
    } names[] = {
        {QStringLiteral("áéő!?"), QStringLiteral("_____")},
        {QStringLiteral("   "), QStringLiteral("level")},
        {QString(80, QLatin1Char('a')), QString(60, QLatin1Char('a'))},
        {QStringLiteral(".."), QStringLiteral("level")},
        {QStringLiteral(". ."), QStringLiteral("level")},
        {QStringLiteral("a/b"), QStringLiteral("a_b")},
        {QStringLiteral(" Re: terv v1.2 "), QStringLiteral("Re_ terv v1.2")},
    };
    for (const auto &n : names) EXPECT_EQ(mail_text::fajlnev(n.in), n.out) << n.in.toStdString();

    // A plain part wins unless it is blank. Script and style blocks vanish with their contents,
    // leaving a space, but an unclosed style loses only its tag, so the text after it survives.
    // Four line breaks shrink to two, which is one empty line.
    const struct {
        std::optional<QString> plain, html;
        QString out;
    } bodies[] = {
        {QStringLiteral("   "), QStringLiteral("<p>Egy bekezdés.</p>"), QStringLiteral("Egy bekezdés.")},
        {std::nullopt, QStringLiteral("a<script>x()</script>b<style type=x>p{}</style>c"), QStringLiteral("a b c")},
        {std::nullopt, QStringLiteral("&amp;lt;b&gt;&nbsp;x"), QStringLiteral("<b> x")},
        {std::nullopt, QStringLiteral("a<br><br/><br /><br>b"), QStringLiteral("a\n\nb")},
        {std::nullopt, QStringLiteral("a <style>never closed <b>x</b>"), QStringLiteral("a never closed x")},
        {QStringLiteral(" plain "), QStringLiteral("<p>html</p>"), QStringLiteral("plain")},
        {std::nullopt, std::nullopt, QString()},
    };
    for (const auto &b : bodies) EXPECT_EQ(mail_text::nyersTorzs(withBody(b.plain, b.html)), b.out) << b.html.value_or(QString()).toStdString();
    EXPECT_EQ(mail_text::nyersTorzs(MailMessage{}), QString());

    EXPECT_EQ(mail_text::longDate(std::nullopt), QString());
    // Month, day and hour are padded to two digits: 7 March, 9:05 gives "03.07. 09:05".
    EXPECT_EQ(mail_text::longDate(QDateTime(QDate(2025, 3, 7), QTime(9, 5))), QStringLiteral("2025.03.07. 09:05"));
}

}  // namespace
