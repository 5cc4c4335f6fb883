#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

#include "models/mail_message.h"
#include "platform/mail/mail_mailbox.h"

// The mail screens' small helpers: the keys that name a message and a conversation across
// reloads, the names, icons and order of folders, and the text helpers of the list, the reader
// and the exports. Plain functions of their arguments; none of them throws.
namespace mail_text {

// The trimmed Message-ID header, else the envelope's id; else "u" + UID, else "s" + sequence.
QString uzenetKulcs(const MailMessage &message);
// The normalised subject of the first message; else "uid:" + its UID (or sequence number);
// "" for an empty thread.
QString szalKulcs(const QList<MailMessage> &thread);
// The same for the thread whose first message is `first`.
QString szalKulcsOf(const MailMessage &first);
// The folder's display name (special use first, then the table of provider names), translated.
QString boxNev(const mail::MailMailbox &box);
// The folders to show: no "[…]" containers, no \Noselect; by rank (inbox, drafts, sent,
// archive, junk, trash, the rest), then by lower-cased name. A new list.
QList<mail::MailMailbox> lathatoBoxok(const QList<mail::MailMailbox> &boxes);
// The folder's icon, by its own order (\Sent before \Drafts); the screens map it to a glyph.
enum class BoxIcon { Inbox, Sent, Drafts, Trash, Junk, Archive, Folder };
BoxIcon boxIcon(const mail::MailMailbox &box);
// "Minden piszkozat", "Minden elküldött", else "Minden beérkező"; translated.
QString unifiedNev(const QString &kind);
// The decoded plain-text part; "" when there is none.
QString biztonsagosPlain(const MailMessage &message);
// The body as readable text: the trimmed plain part, else the HTML part reduced to text.
QString nyersTorzs(const MailMessage &message);
// The HTML reduction of nyersTorzs on its own.
QString htmlToText(const QString &html);
// "2025.03.07. 09:05" in local time; "" for none.
QString longDate(const std::optional<QDateTime> &date);
// A file name without extension made of `text`: characters other than ASCII letters, digits,
// "_", white space, "-" and "." become "_", trimmed, at most 60; "level" when nothing (or
// only dots and blanks) is left.
QString fajlnev(const QString &text);
// The folder exported files go to (AppPaths::exportsDir).
QString letoltesekUt();
// An attachment's name from outside made safe as one file name: the last component after "/"
// or "\\"; control characters and the bidirectional controls U+202A-U+202E, U+2066-U+2069
// removed; ':' '*' '?' '"' '<' '>' '|' become "_"; leading dots and blanks, trailing dots and
// blanks trimmed; a Windows device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with any
// extension) gets a leading "_"; at most 150 bytes of UTF-8, the extension kept; "melleklet"
// when nothing is left.
QString mellekletNev(const QString &name);

}  // namespace mail_text
