#pragma once

#include <QString>
#include <QStringList>

namespace mail {

// The pieces of an address text typed or kept by the composer: split at "," and ";" that stand
// outside a quoted string and outside angle brackets, each piece trimmed, empty ones dropped.
// "\"Kiss, Anna\" <a@x.hu>; b@x.hu" gives two pieces.
QStringList splitAddressText(const QString &text);
// One mailbox as text: the address alone without a name, "Name <a@x.hu>" otherwise, the name
// written as an RFC 5322 quoted string when it holds a character that would end or split it
// ("," ";" "\"" "<" ">" "\\"), so splitAddressText keeps it one piece. Line breaks become blanks.
QString mailboxText(const QString &name, const QString &address);
// The name part of a mailbox text: what stands before the first "<" outside quotes, trimmed and
// unquoted; empty when there is no "<".
QString mailboxNameOf(const QString &text);

}  // namespace mail
