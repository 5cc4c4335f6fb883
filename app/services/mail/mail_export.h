#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "models/mail_message.h"
#include "platform/pdf/pdf_layout.h"

class QPagedPaintDevice;

// Loaded messages turned into output: the thread PDF (saved or printed), the .eml file and the
// raw source text. The messages are expected with their contents loaded; missing parts give
// empty texts and nothing here throws for them.
namespace mail_export {

// The thread as a document: A4 portrait, 34-point margins; the title (or "(nincs targy)") at
// 15 points bold, then per message its header line ("address  ·  long date", 9 points bold)
// and its readable body (9.5 points, lines 1.5 apart) closed by a 0.5-point rule. Carlito when
// its fonts load, the default fonts otherwise.
pdf::Document szalDokumentum(const QString &title, const QList<MailMessage> &messages);
// The same document as PDF bytes (always A4).
QByteArray szalPdf(const QString &title, const QList<MailMessage> &messages);
// Draws the thread onto a printer on the page size the printer was set to (its paint origin the
// paper's corner). False when the device could not be painted on.
bool szalNyomtatas(QPagedPaintDevice &device, const QString &title, const QList<MailMessage> &messages);

// The header line of a message in the thread PDF: the first From address, "  ·  " and the long
// date (empty when there is none, so a dateless line ends in the dot).
QString fejlecSor(const MailMessage &message);

// The message as an Internet message: the bytes it was read from, unchanged (an 8-bit body
// stays as the server has it). Throws mail::MailError when its content is not loaded.
QByteArray emlBytes(const MailMessage &message);
// The raw source as text for showing: emlBytes read as UTF-8 (Latin-1 where that fails), or the
// error's text in its place.
QString nyersSzoveg(const MailMessage &message);

// The path in `folder` for `fileName` that names no existing file: the name itself, else
// "stem (2).ext", "stem (3).ext" and so on.
QString szabadUt(const QString &folder, const QString &fileName);
// Writes `bytes` into `folder` under `fileName`, or under the next free name when one of that
// name exists (never replacing it), through a temporary file renamed into place. The path
// written; throws std::runtime_error with the reason on failure.
QString mentSzabadNeven(const QString &folder, const QString &fileName, const QByteArray &bytes);
// Saves the message into the downloads folder as its subject's file name and ".eml"; the path.
// Throws on every failure (not loaded, not written).
QString mentEmlFajlba(const MailMessage &message);

}  // namespace mail_export
