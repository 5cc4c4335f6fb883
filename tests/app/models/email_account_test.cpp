/*
 * Reads mail account records from JSON and writes them back as text. fromJson gives an optional:
 * missing fields take defaults, but a value of the wrong type makes the whole record unreadable,
 * even when only a port is affected. The round trip builds an account, writes it, reads the text
 * back and compares both the record and a second writing, so the order of the fields and the
 * defaults are fixed along with the values.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>

#include "models/email_account.h"

namespace {

QJsonObject obj(const char *json) { return QJsonDocument::fromJson(json).object(); }

TEST(EmailAccountTest, FromJsonDefaultsAndUnreadableRecords) {
    struct Case {
        const char *json;
        // When false, the columns after it are not compared.
        bool readable;
        const char *userName;
        int imapPort, smtpPort;
        const char *authType;
    };
    const Case cases[] = {
        {R"({"email":"a@x.hu"})", true, "a@x.hu", 993, 465, "password"},
        {R"({"email":"a@x.hu","userName":""})", true, "a@x.hu", 993, 465, "password"},
        {R"({"email":"a@x.hu","userName":null,"authType":null})", true, "a@x.hu", 993, 465, "password"},
        {R"({"email":"a@x.hu","userName":"login","imapPort":143,"smtpPort":587,"authType":"gmail_oauth"})",
         true, "login", 143, 587, "gmail_oauth"},
        {R"({"email":"a@x.hu","imapPort":"993"})", false, "", 0, 0, ""},
        {R"({"email":"a@x.hu","smtpPort":465.5})", false, "", 0, 0, ""},
        {R"({"email":7})", false, "", 0, 0, ""},
        {R"({"email":"a@x.hu","password":["x"]})", false, "", 0, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        const auto a = EmailAccount::fromJson(obj(c.json));
        // Ends the test on a mismatch, so the fields below are read only from a record that
        // exists.
        ASSERT_EQ(a.has_value(), c.readable);
        if (!a) continue;
        // A user name that is missing, null or empty is replaced by the email address.
        EXPECT_EQ(a->userName, QString::fromUtf8(c.userName));
        EXPECT_EQ(a->imapPort, c.imapPort);
        EXPECT_EQ(a->smtpPort, c.smtpPort);
        EXPECT_EQ(a->authType, QString::fromUtf8(c.authType));
    }
}

TEST(EmailAccountTest, JsonTextKeepsTheFieldOrderAndRoundTrips) {
    EmailAccount a;
    a.name = QStringLiteral("Anna \"A\"");
    a.email = QStringLiteral("anna@x.hu");
    a.userName = QStringLiteral("anna");
    a.password = QStringLiteral("pw");
    a.imapHost = QStringLiteral("imap.x.hu");
    a.smtpHost = QStringLiteral("smtp.x.hu");
    a.smtpPort = 587;
    // imapPort, authType and refreshToken are not set above, so the text shows their defaults:
    // 993, password and empty.
    const QByteArray text = a.toJsonText();
    EXPECT_EQ(text, QByteArray(R"({"name":"Anna \"A\"","email":"anna@x.hu","userName":"anna","password":"pw",)"
                               R"("imapHost":"imap.x.hu","imapPort":993,"smtpHost":"smtp.x.hu","smtpPort":587,)"
                               R"("authType":"password","refreshToken":""})"));
    const auto back = EmailAccount::fromJson(QJsonDocument::fromJson(text).object());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, a);
    EXPECT_EQ(back->toJsonText(), text);
}

}  // namespace
