#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringList>

namespace mail {

// One mailbox as the server lists it.
struct MailMailbox {
    QString name;          // decoded from modified UTF-7
    QByteArray path;       // as the server names it (modified UTF-7), for SELECT and the like
    QChar delimiter;       // the hierarchy delimiter; null when the server has none
    QStringList flags;     // "\HasNoChildren", "\Sent", ... as the server sent them
    int messageCount = -1; // -1 while unknown
    int unseenCount = -1;  // messages without \Seen, as the listing's status gave it; -1 while unknown

    // True when the mailbox carries `flag` ("\Junk"), compared without regard to case.
    bool hasFlag(const QString &flag) const { return flags.contains(flag, Qt::CaseInsensitive); }
};

// Mailbox names on the wire are modified UTF-7 (RFC 3501 5.1.3): printable ASCII stands for
// itself, "&-" for "&", and other text is UTF-16 in a base64 variant between "&" and "-".
// Decoding a malformed name gives the name's bytes as Latin-1, so that it still shows.
QString decodeMailboxName(const QByteArray &encoded);
QByteArray encodeMailboxName(const QString &name);

}  // namespace mail
