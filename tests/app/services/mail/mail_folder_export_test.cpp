// A folder written to disk: the directory and file names, the mbox separators and escaping, the
// bytes of each message kept, and no path leaving the chosen folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "l10n/i18n_runtime.h"
#include "platform/mail/mime.h"
#include "services/mail/mail_folder_export.h"

namespace {

// Parses the raw bytes and copies subject and sender from the parsed content into the envelope. If
// parsing yields nothing, both stay at their defaults.
MailMessage loaded(const QByteArray &raw) {
    MailMessage m;
    m.content = mail::parseMessage(raw);
    if (m.content) m.envelope.subject = m.content->subject;
    if (m.content) m.envelope.from = m.content->from;
    return m;
}

// A file that cannot be opened reads as empty, so a missing file shows up as a failed comparison
// and not as an error of its own.
QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(MailFolderExport, NamesSeparatorsEscapingAndBytes) {
    QTemporaryDir picked;
    // An 8-bit Latin-2 body, a message without subject or sender, a line that reads as a separator.
    const QByteArray latin2 = "From: Anna <anna@example.org>\r\nSubject: Helyszin\r\nContent-Type: text/plain; charset=iso-8859-2\r\n"
                              "Content-Transfer-Encoding: 8bit\r\n\r\nF\xf5 utca \xe1rnyas\r\n";
    // No From and no Subject here. The body covers three cases: "From " gains one ">", ">From "
    // gains another, and "Fromage" stays as it is because no space follows "From".
    const QByteArray bare = "To: x@example.org\r\n\r\nFrom here we walk.\r\n>From there too.\r\nFromage\r\n";
    // The subject decodes to "Re: Ajánlat?". In the file name the colon, the "á" and the "?" each
    // become "_", while the space stays.
    const QByteArray offer = "From: b@example.org\r\nSubject: Re: =?UTF-8?Q?Aj=C3=A1nlat=3F?=\r\n\r\nok\r\n";
    // A fixed time, down to the milliseconds, so that the separator lines can be compared exactly.
    const QDateTime moment(QDate(2027, 3, 2), QTime(9, 5, 7, 123));
    const mail_folder_export::Eredmeny done =
        mail_folder_export::ir(picked.path(), QStringLiteral("Beérkezők"), {loaded(bare), loaded(latin2), loaded(offer)}, moment);
    EXPECT_EQ(done.count, 3);
    EXPECT_EQ(done.dir, QDir(picked.path()).filePath(QStringLiteral("Be_rkez_k")));
    const QDir dir(done.dir);
    // The numbers follow the order of the list passed in, starting at 0001. Without a subject
    // nothing follows the underscore.
    EXPECT_EQ(dir.entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("0001_.eml"), QStringLiteral("0002_Helyszin.eml"), QStringLiteral("0003_Re_ Aj_nlat_.eml"),
                           QStringLiteral("Be_rkez_k.mbox")}));
    EXPECT_EQ(readAll(dir.filePath(QStringLiteral("0002_Helyszin.eml"))), latin2) << "the server's bytes, not re-encoded";
    const QByteArray mbox = readAll(dir.filePath(QStringLiteral("Be_rkez_k.mbox")));
    EXPECT_TRUE(mbox.startsWith("From unknown 2027-03-02 09:05:07.123\n")) << mbox.left(60).toStdString();
    EXPECT_TRUE(mbox.contains("\r\n>From here we walk.\r\n>>From there too.\r\nFromage\r\n"));
    // The message ends with its own CRLF, then two bare line feeds close it before the next
    // separator.
    EXPECT_TRUE(mbox.contains("From anna@example.org 2027-03-02 09:05:07.123\n" + latin2 + "\n\n"));
    // Three messages give two matches because the first separator has no line break before it.
    // "From:" headers do not match, since a colon follows the word.
    EXPECT_EQ(mbox.count("\nFrom "), 2) << "only the two later separators start a line with \"From \"";

    // Again: a directory of its own beside the first.
    const auto again = mail_folder_export::ir(picked.path(), QStringLiteral("Beérkezők"), {loaded(offer)}, moment);
    EXPECT_EQ(again.dir, QDir(picked.path()).filePath(QStringLiteral("Be_rkez_k (2)")));
}

TEST(MailFolderExport, AFolderNamedLikeAParentStaysInside) {
    QTemporaryDir root;
    QDir(root.path()).mkpath(QStringLiteral("picked"));
    const QString picked = QDir(root.path()).filePath(QStringLiteral("picked"));
    for (const QString &name : {QStringLiteral(".."), QStringLiteral("."), QStringLiteral("../../x"), QStringLiteral("a/../../b")}) {
        const auto done = mail_folder_export::ir(picked, name, {loaded("Subject: s\r\n\r\nx\r\n")}, QDateTime::currentDateTime());
        // cleanPath resolves the ".." parts first. The slash at the end of the prefix also rules
        // out the picked folder itself and a sibling whose name merely begins the same way.
        EXPECT_TRUE(QDir::cleanPath(done.dir).startsWith(picked + QLatin1Char('/'))) << name.toStdString() << " -> " << done.dir.toStdString();
        // A name of dots alone names no folder of its own: it becomes "level".
        if (!name.contains(QLatin1Char('/')))
            EXPECT_TRUE(QFileInfo(done.dir).fileName().startsWith(QStringLiteral("level"))) << name.toStdString() << " -> " << done.dir.toStdString();
    }
    // The parent still holds a single entry, so none of the four names made anything beside the
    // picked folder.
    EXPECT_EQ(QDir(root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("picked")});
}

}  // namespace
