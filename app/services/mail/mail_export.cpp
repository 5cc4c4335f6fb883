/*
 * Turns messages into a printable thread document, PDF bytes, raw source text and saved .eml
 * files. szalPdf and szalNyomtatas both go through szalDokumentum, so a layout change there
 * reaches the file and the printer alike. Everything about the source starts at emlBytes, which
 * throws when no bytes are loaded; nyersSzoveg turns that error into text, while mentEmlFajlba
 * lets it pass to the caller. Saving then runs through mentSzabadNeven, which asks szabadUt for a
 * name and reserves it before writing.
 */
#include "services/mail/mail_export.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPagedPaintDevice>
#include <QSaveFile>
#include <QStringDecoder>
#include <stdexcept>

#include "platform/mail/imap_client.h"
#include "services/locmap/locmap_pdf.h"
#include "services/mail/mail_text.h"
#include "services/mail/mail_threads.h"

namespace mail_export {

namespace {

QFont pdfFont(double points, bool bold) {
    QFont font;
    // The Carlito faces are the ones the other printed documents use; without them the
    // writer's default face stands in.
    if (LocmapPdf::loadFonts()) font.setFamily(LocmapPdf::fontFamily());
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

// The From of the loaded content wins over the envelope's, which serves when the content is absent
// or names no sender.
QString senderOf(const MailMessage &m) {
    if (m.content && !m.content->from.isEmpty()) return m.content->from.first().address;
    if (!m.envelope.from.isEmpty()) return m.envelope.from.first().address;
    return {};
}

}  // namespace

QString fejlecSor(const MailMessage &message) {
    return senderOf(message) + QStringLiteral("  \u00B7  ") + mail_text::longDate(message.decodedDate());
}

pdf::Document szalDokumentum(const QString &title, const QList<MailMessage> &messages) {
    pdf::Document doc;
    doc.title = title;
    doc.footer.font = pdfFont(8, false);
    pdf::Section section;
    // 210 × 297 mm in points, at 72 points to 25.4 mm: 210 × 72 / 25.4 = 595.2756.
    section.pageSize = QSizeF(595.2756, 841.8898);
    section.margins = QMarginsF(34, 34, 34, 34);
    pdf::TextStyle titleStyle;
    titleStyle.font = pdfFont(15, true);
    // The placeholder is only drawn on the page; doc.title keeps the title as given.
    const QString shownTitle = title.trimmed().isEmpty() ? QStringLiteral("(nincs targy)") : title;
    section.blocks << pdf::Block{{pdf::text(shownTitle, titleStyle), pdf::gap(14)}, true};
    pdf::TextStyle headStyle;
    headStyle.font = pdfFont(9, true);
    pdf::TextStyle bodyStyle;
    bodyStyle.font = pdfFont(9.5, false);
    bodyStyle.lineSpacing = 1.5;
    for (const MailMessage &m : messages) {
        pdf::Block block;
        block.keepTogether = false;
        block.pieces << pdf::text(fejlecSor(m), headStyle) << pdf::gap(5);
        // One piece per line of the body, so that a long message flows over pages instead of
        // being cut at the foot of one.
        for (const QString &line : mail_text::nyersTorzs(m).split(QLatin1Char('\n')))
            block.pieces << pdf::text(line, bodyStyle);
        block.pieces << pdf::gap(10) << pdf::rule(0.5) << pdf::gap(14);
        section.blocks << block;
    }
    doc.sections << section;
    return doc;
}

QByteArray szalPdf(const QString &title, const QList<MailMessage> &messages) {
    return szalDokumentum(title, messages).render();
}

bool szalNyomtatas(QPagedPaintDevice &device, const QString &title, const QList<MailMessage> &messages) {
    return szalDokumentum(title, messages).print(device);
}

QByteArray emlBytes(const MailMessage &message) {
    if (!message.content || message.content->raw.isEmpty())
        throw mail::MailError("the message's contents are not loaded");
    return message.content->raw;
}

QString nyersSzoveg(const MailMessage &message) {
    try {
        const QByteArray raw = emlBytes(message);
        QStringDecoder utf8(QStringDecoder::Utf8);
        // The decoder works when its result is converted to QString, so the explicit type matters:
        // with auto, hasError() would be asked before anything was decoded.
        const QString text = utf8(raw);
        if (!utf8.hasError()) return text;
        // Latin-1 gives every byte a character, so this cannot fail: a lone 0xE9, invalid as
        // UTF-8, shows as "é".
        return QString::fromLatin1(raw);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
}

QString szabadUt(const QString &folder, const QString &fileName) {
    const QDir dir(folder);
    QString candidate = dir.filePath(fileName);
    // exists() follows links and reports false for a link whose target is gone; the isSymLink()
    // test keeps such a name from counting as free.
    if (!QFileInfo::exists(candidate) && !QFileInfo(candidate).isSymLink()) return candidate;
    // The extension is what follows the last dot, unless the dot opens the name.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // "a.tar.gz" splits into "a.tar" and ".gz" and gives "a.tar (2).gz"; ".profile" has its dot at
    // 0, stays whole and gives ".profile (2)".
    const QString stem = dot > 0 ? fileName.left(dot) : fileName;
    const QString ext = dot > 0 ? fileName.mid(dot) : QString();
    for (int n = 2;; ++n) {
        // arg() works on the suffix alone, so a "%1" within the file name is left as it is.
        candidate = dir.filePath(stem + QStringLiteral(" (%1)").arg(n) + ext);
        if (!QFileInfo::exists(candidate) && !QFileInfo(candidate).isSymLink()) return candidate;
    }
}

QString mentSzabadNeven(const QString &folder, const QString &fileName, const QByteArray &bytes) {
    if (!QDir().mkpath(folder)) throw std::runtime_error(("cannot create the folder " + folder).toStdString());
    // The name is reserved by creating it (an existing file is never opened), then filled
    // through a temporary file renamed over the reservation.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The name is only free at the moment of asking, so it is looked up anew on each attempt.
        const QString path = szabadUt(folder, fileName);
        QFile reserve(path);
        // NewOnly makes the open fail if the file already exists, so two writers cannot both
        // reserve one name.
        if (!reserve.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (QFileInfo::exists(path)) continue;  // taken meanwhile: the next free name
            // The name is still free, so the failure has another cause, such as a missing
            // permission, and trying again would not help.
            throw std::runtime_error(reserve.errorString().toStdString());
        }
        reserve.close();
        QSaveFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
            const QString why = out.errorString();
            // Removes the empty reservation, so that a failed save leaves no file under the final
            // name.
            QFile::remove(path);
            throw std::runtime_error(why.toStdString());
        }
        return path;
    }
    throw std::runtime_error("no free file name");
}

QString mentEmlFajlba(const MailMessage &message) {
    // Fetched first, so that a message without its source throws before a folder or file is
    // created.
    const QByteArray bytes = emlBytes(message);
    const QString name = mail_text::fajlnev(MailThreads::targyOf(message).value_or(QString())) + QStringLiteral(".eml");
    return mentSzabadNeven(mail_text::letoltesekUt(), name, bytes);
}

}  // namespace mail_export
