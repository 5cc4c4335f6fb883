/*
 * Runs a table of awkward attachment names through mellekletNev and compares each result, its size
 * in bytes and the folder it would be written to.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "services/mail/mail_text.h"

namespace {

// Attachment names from outside become one harmless file name, and the path made of it stays
// inside the folder it is written to.
TEST(MailAttachmentNameTest, OneSafeNameForEveryAttachment) {
    // The right-to-left override makes the text after it display backwards, so an .exe could look
    // like a .jpg; it must be dropped.
    const QString rlo = QString(QChar(0x202E));
    const QString longStem(300, QLatin1Char('x'));
    struct Case {
        QString in, out;
    };
    // Reserved device names get an underscore whatever their case or extension, while "console" is
    // left alone. The limit counts UTF-8 bytes and spares the extension: 146 + 4 makes 150, and 73
    // two-byte letters + 4 makes 150 too.
    const QList<Case> cases{
        {QStringLiteral("a/b"), QStringLiteral("b")},
        {QStringLiteral("..\\x"), QStringLiteral("x")},
        {QStringLiteral(".."), QStringLiteral("melleklet")},
        {QString(), QStringLiteral("melleklet")},
        {QStringLiteral("jel\u0001en\ttés\n.txt"), QStringLiteral("jelentés.txt")},
        {QStringLiteral("kép") + rlo + QStringLiteral("gpj.exe"), QStringLiteral("képgpj.exe")},
        {QStringLiteral("\u2066rejtett\u2069.pdf"), QStringLiteral("rejtett.pdf")},
        {QStringLiteral("CON"), QStringLiteral("_CON")},
        {QStringLiteral("con.txt"), QStringLiteral("_con.txt")},
        {QStringLiteral("lpt9.tar.gz"), QStringLiteral("_lpt9.tar.gz")},
        {QStringLiteral("console.txt"), QStringLiteral("console.txt")},
        {QStringLiteral("a:b"), QStringLiteral("a_b")},
        {QStringLiteral("mi?*<>|\"van"), QStringLiteral("mi______van")},
        {QStringLiteral("report. "), QStringLiteral("report")},
        {QStringLiteral("...rejtett"), QStringLiteral("rejtett")},
        {longStem + QStringLiteral(".pdf"), QString(146, QLatin1Char('x')) + QStringLiteral(".pdf")},
        {QString(100, QChar(0x00E1)) + QStringLiteral(".pdf"), QString(73, QChar(0x00E1)) + QStringLiteral(".pdf")},
    };
    QTemporaryDir dir;
    // Symbolic links are resolved first, so that both sides of the later comparison use the same
    // form of the path.
    const QString folder = QDir(dir.path()).canonicalPath();
    for (const Case &c : cases) {
        const QString name = mail_text::mellekletNev(c.in);
        EXPECT_EQ(name, c.out) << c.in.toStdString();
        EXPECT_LE(name.toUtf8().size(), 150);
        // Cleaning resolves any ".." left in the name, so a name that climbs out would show up as
        // a different parent folder.
        const QString path = QDir::cleanPath(folder + QLatin1Char('/') + name);
        EXPECT_EQ(QFileInfo(path).absolutePath(), folder) << c.in.toStdString();
    }
}

}  // namespace
