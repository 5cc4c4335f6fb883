#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "services/mail/mail_export.h"
#include "services/mail/mail_text.h"
#include "support/pdf_read.h"

namespace {

MailMessage loaded(const QString &from, const QString &body, std::optional<QDateTime> date) {
    MailMessage m;
    mail::MimeMessage c;
    c.from = {mail::MailAddress{QStringLiteral("Név"), from}};
    c.textPlain = body;
    c.date = date;
    if (date) c.headers.append({QStringLiteral("date"), date->toString(Qt::RFC2822Date)});
    m.headers = c.headers;
    m.content = c;
    return m;
}

// One title, then the messages' blocks in the order given, each headed by the sender's address
// and the long date; a dateless header ends in the dot, an empty title reads "(nincs targy)".
TEST(MailExportTest, ThreadPdfHasTheTitleAndTheBlocksInOrder) {
    const QDateTime when(QDate(2026, 3, 7), QTime(9, 5));
    const QList<MailMessage> three{loaded(QStringLiteral("anna@example.org"), QStringLiteral("Első levél\nmásodik sora"), when),
                                   loaded(QStringLiteral("peter@example.org"), QStringLiteral("Második levél"), std::nullopt),
                                   loaded(QStringLiteral("eva@example.org"), QStringLiteral("Harmadik levél"), when.addDays(1))};
    // pdftotext may widen or narrow the blanks: runs of them count as one.
    QString text = pdf_tools::text(mail_export::szalPdf(QStringLiteral("Daruállítás a téren"), three));
    text.replace(QRegularExpression(QStringLiteral("[ \\t]+")), QStringLiteral(" "));
    EXPECT_EQ(text.count(QStringLiteral("Daruállítás a téren")), 1) << text.toStdString();
    const qsizetype a = text.indexOf(QStringLiteral("anna@example.org · 2026.03.07. 09:05"));
    const qsizetype b = text.indexOf(QStringLiteral("Második levél"));
    const qsizetype c = text.indexOf(QStringLiteral("eva@example.org · 2026.03.08. 09:05"));
    EXPECT_TRUE(a >= 0 && a < text.indexOf(QStringLiteral("Első levél")) && b > a && c > b) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("második sora")));
    // The dateless header line: the address and the separator, nothing after it.
    EXPECT_EQ(mail_export::fejlecSor(three[1]), QStringLiteral("peter@example.org  ·  "));
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("peter@example.org ·\\s*\\n")))) << text.toStdString();

    const QString untitled = pdf_tools::text(mail_export::szalPdf(QString(), {three[0]}));
    EXPECT_TRUE(untitled.startsWith(QStringLiteral("(nincs targy)"))) << untitled.toStdString();
    EXPECT_TRUE(pdf_tools::fonts(mail_export::szalPdf(QString(), {three[0]})).contains(QStringLiteral("Carlito")));

    // A long body flows over pages rather than being cut at the foot of the first.
    QStringList lines;
    for (int i = 1; i <= 200; ++i) lines << QStringLiteral("sor %1").arg(i);
    const QByteArray longPdf = mail_export::szalPdf(QStringLiteral("Hosszú"), {loaded(QStringLiteral("a@x.hu"), lines.join('\n'), when)});
    EXPECT_GT(pdf_tools::pageCount(longPdf), 1);
    EXPECT_TRUE(pdf_tools::text(longPdf).contains(QStringLiteral("sor 200")));
}

// A save into a folder never replaces a file: the next free name gets " (2)", " (3)" before
// the extension.
TEST(MailExportTest, SavesTakeTheNextFreeName) {
    QTemporaryDir dir;
    struct Case {
        const char *name;
        const char *first, *second, *third;
    };
    for (const Case &c : {Case{"x.pdf", "x.pdf", "x (2).pdf", "x (3).pdf"}, Case{"level", "level", "level (2)", "level (3)"},
                          Case{".hidden", ".hidden", ".hidden (2)", ".hidden (3)"},
                          Case{"a.b.eml", "a.b.eml", "a.b (2).eml", "a.b (3).eml"}}) {
        const QString name = QString::fromLatin1(c.name);
        const QString p1 = mail_export::mentSzabadNeven(dir.path(), name, "one");
        const QString p2 = mail_export::mentSzabadNeven(dir.path(), name, "two");
        const QString p3 = mail_export::mentSzabadNeven(dir.path(), name, "three");
        EXPECT_EQ(QFileInfo(p1).fileName(), QString::fromLatin1(c.first));
        EXPECT_EQ(QFileInfo(p2).fileName(), QString::fromLatin1(c.second));
        EXPECT_EQ(QFileInfo(p3).fileName(), QString::fromLatin1(c.third));
        QFile f(p1);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), "one");
    }
    // The file-name rule of subjects: nothing that names a folder.
    for (const char *subject : {"..", ".", " . . ", ""}) EXPECT_EQ(mail_text::fajlnev(QString::fromLatin1(subject)), QStringLiteral("level"));
    // A message whose contents were never loaded cannot be written.
    EXPECT_THROW(mail_export::emlBytes(MailMessage{}), std::exception);
}

}  // namespace
