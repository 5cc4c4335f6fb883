#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>

#include "models/mail_message.h"

// A folder written to disk: inside the picked directory a directory of the folder's name, one
// "NNNN_<subject>.eml" per message (numbered from 0001, the server's bytes unchanged) and one
// "<name>.mbox" holding them all.
namespace mail_folder_export {

struct Eredmeny {
    QString dir;      // the directory written into
    int count = 0;    // the last running number (a message that cannot be written keeps its number)
    int written = 0;  // the .eml files written
};

// The export directory's name for a folder's display name: file-safe, a name of dots becoming
// "level", and " (2)", " (3)" … when `picked` already holds one of that name.
QString mappaNev(const QString &picked, const QString &displayName);
// The .eml file's name for the message with running number `n`.
QString emlNev(int n, const MailMessage &message);
// The mbox separator line, without its line break: "From <sender or unknown> <moment>".
QByteArray elvalaszto(const MailMessage &message, const QDateTime &moment);
// A message's lines as the mbox holds them: a line that starts with "From " after any number of
// ">" gets one more ">" in front (mboxrd), so that no message line reads as a separator.
QByteArray mboxrd(const QByteArray &source);

// Writes the export of `messages` into `picked` (which must exist) under `displayName`. Every
// path is checked to lie inside `picked`; the mbox is written message by message. Throws
// std::runtime_error with the reason when a directory or file cannot be written: what was
// written before stays. `moment` is the time in the separator lines.
Eredmeny ir(const QString &picked, const QString &displayName, const QList<MailMessage> &messages, const QDateTime &moment);

}  // namespace mail_folder_export
