/*
 * Checks how mail is sorted into categories by its sender address, subject and headers, and how
 * the category kept in a message is renewed. kategoriaOf answers for one message, while
 * kategorizal stores the answers in a whole list; the second test plays the two against each other
 * to expose stale values. The interface language is shared by the whole process and affects the
 * result, so each test sets it before its calls and leaves it at Hungarian.
 */
#include <gtest/gtest.h>

#include "l10n/i18n_runtime.h"
#include "platform/mail/imap_client.h"
#include "services/mail/mail_categories.h"

namespace {

// The default display name is neutral, so a case's result comes from the address, the subject and
// the headers. The counter gives each message its own UID.
MailMessage mail(const QString &from, const QString &subject, QList<QPair<QString, QString>> headers = {},
                 const QString &name = QStringLiteral("Név")) {
    MailMessage m;
    static int n = 0;
    m.uid = quint32(++n);
    m.envelope.from = {{name, from}};
    m.envelope.subject = subject;
    for (const auto &[name, value] : headers) m.addHeader(name, value);
    return m;
}

TEST(MailCategoriesTest, KategoriaOfTable) {
    struct Case {
        const char *lang;
        MailMessage message;
        const char *category;
    };
    const QString list = QStringLiteral("list-unsubscribe");
    // The cases set the signals against each other: "Your invoice" is an update from a plain
    // address but social from facebookmail.com. Subjects are matched by whole words, so "Call to
    // action" is promotional while "Transaction details" is not. An auto-submitted header of "no"
    // does not count as automatic, and the last case shows that the display name is ignored.
    const QList<Case> cases{
        {"hu", mail(QStringLiteral("anna@example.org"), QStringLiteral("Holnapi forgatás"), {{list, QStringLiteral("<mailto:x@y>")}}), "promo"},
        {"hu", mail(QStringLiteral("noreply@bolt.example"), QStringLiteral("Heti newsletter")), "updates"},
        {"hu", mail(QStringLiteral("info@facebookmail.com"), QStringLiteral("Your invoice")), "social"},
        {"hu", mail(QStringLiteral("hello@x.com"), QStringLiteral("Hi")), "social"},
        {"hu", mail(QStringLiteral("anna@box.example"), QStringLiteral("Hi")), "primary"},
        {"hu", mail(QStringLiteral("anna@example.org"), QStringLiteral("Szabadság"), {{QStringLiteral("auto-submitted"), QStringLiteral("no")}}), "primary"},
        {"hu", mail(QStringLiteral("anna@example.org"), QStringLiteral("Szabadság"), {{QStringLiteral("auto-submitted"), QStringLiteral("auto-replied")}}), "updates"},
        {"en", mail(QStringLiteral("anna@example.org"), QStringLiteral("A számla")), "primary"},
        {"en", mail(QStringLiteral("anna@example.org"), QStringLiteral("Your invoice")), "updates"},
        {"en", mail(QStringLiteral("anna@example.org"), QStringLiteral("Transaction details")), "primary"},
        {"en", mail(QStringLiteral("anna@example.org"), QStringLiteral("Project deliverables")), "primary"},
        {"en", mail(QStringLiteral("anna@example.org"), QStringLiteral("Call to action")), "promo"},
        {"hu", mail(QStringLiteral("anna@example.org"), QStringLiteral("A foglalás megerősítése")), "updates"},
        {"hu", mail(QStringLiteral("anna@example.org"), QStringLiteral("Szia"), {}, QStringLiteral("Newsletter Sale Fan")), "primary"},
    };
    for (const Case &c : cases) {
        // The messages were built before the loop, but the language matters only when the category
        // is asked for, so it is set for each case.
        kestrova::appLang().set(QString::fromLatin1(c.lang));
        EXPECT_EQ(mail_categories::kategoriaOf(c.message), QString::fromLatin1(c.category))
            << c.lang << " " << c.message.envelope.from.first().address.toStdString() << " "
            << c.message.envelope.subject->toStdString();
    }
    kestrova::appLang().set(QStringLiteral("hu"));
}

// The category kept in a message is read while it is current: enriched headers, a fetch of the
// message, the interface language (whose words the subjects are tested against) and forgetting
// each make it be worked out again, in the message and in a read of it.
TEST(MailCategoriesTest, KeptCategoryIsWorkedOutAgainWhenItsInputsChange) {
    kestrova::appLang().set(QStringLiteral("hu"));
    QList<MailMessage> list{mail(QStringLiteral("anna@example.org"), QStringLiteral("Szia")),
                            mail(QStringLiteral("anna@example.org"), QStringLiteral("A számla"))};
    mail_categories::kategorizal(list);
    EXPECT_EQ(list[0].category, QStringLiteral("primary"));
    EXPECT_EQ(list[1].category, QStringLiteral("updates"));
    // A list whose categories are current is left as it is: it stays shared.
    QList<MailMessage> shared = list;
    // A QList copy shares its data until one side is changed. Equal pointers show that nothing was
    // written; even storing the same values would have detached the copy.
    mail_categories::kategorizal(shared);
    EXPECT_EQ(shared.constData(), list.constData());

    // The header makes the stored "primary" stale. The read must already say "promo", though the
    // stored value changes only with the next kategorizal.
    list[0].addHeader(QStringLiteral("list-id"), QStringLiteral("hirek.example"));
    EXPECT_EQ(mail_categories::kategoriaOf(list[0]), QStringLiteral("promo"));
    mail_categories::kategorizal(list);
    EXPECT_EQ(list[0].category, QStringLiteral("promo"));

    // The same number of headers after a fetch that brought the full message.
    MailMessage fetched = list[0];
    // A wrong category is planted while the headers stay the same, so only takeFetch, here with an
    // empty fetch, can cause it to be worked out again.
    fetched.category = QStringLiteral("social");
    mail::ImapFetch none;
    fetched.takeFetch(none);
    EXPECT_EQ(mail_categories::kategoriaOf(fetched), QStringLiteral("promo"));

    kestrova::appLang().set(QStringLiteral("en"));
    EXPECT_EQ(mail_categories::kategoriaOf(list[1]), QStringLiteral("primary")) << "\"számla\" is no English word";
    mail_categories::kategorizal(list);
    EXPECT_EQ(list[1].category, QStringLiteral("primary"));
    kestrova::appLang().set(QStringLiteral("hu"));
    // The stored value is "primary" from the English pass, so "updates" can only come from
    // noticing that the language changed back.
    EXPECT_EQ(mail_categories::kategoriaOf(list[1]), QStringLiteral("updates"));

    // Makes the stored categories current under Hungarian first; the value planted next would then
    // pass as valid, and only elfelejt can unseat it.
    mail_categories::kategorizal(list);
    list[1].category = QStringLiteral("social");  // as if worked out under other rules
    mail_categories::elfelejt();
    EXPECT_EQ(mail_categories::kategoriaOf(list[1]), QStringLiteral("updates"));
}

TEST(MailCategoriesTest, NamesAndAddressedToMe) {
    kestrova::appLang().set(QStringLiteral("hu"));
    EXPECT_EQ(mail_categories::katNev(QStringLiteral("all")), QStringLiteral("Minden levél"));
    EXPECT_EQ(mail_categories::katNev(QStringLiteral("promo")), QStringLiteral("Promóciók"));
    // An unknown category has no translation and comes back as it was given.
    EXPECT_EQ(mail_categories::katNev(QStringLiteral("valami")), QStringLiteral("valami"));
    MailMessage m;
    m.envelope.to = {{QString(), QStringLiteral("Anna@Example.org")}};
    m.envelope.cc = {{QString(), QStringLiteral("bela@example.org")}};
    // With no own address to compare, a message counts as addressed to the user.
    EXPECT_TRUE(mail_categories::nekemSzol(m, QString()));
    EXPECT_TRUE(mail_categories::nekemSzol(m, QStringLiteral("anna@example.org")));
    EXPECT_FALSE(mail_categories::nekemSzol(m, QStringLiteral("bela@example.org"))) << "Cc does not count";
}

}  // namespace
