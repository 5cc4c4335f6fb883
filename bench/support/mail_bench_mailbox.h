#pragma once

#include <QString>

#include "services/mail/email_store.h"

namespace bench_support {

// A new user of the local mail stand-in whose inbox holds `count` unread messages, written
// straight into its Maildir ("<subject> <n>", Message-ID "<<idPrefix><n>@example.org>", the body
// `body` or "x"), and one seeded message after them so the server indexes the folder. The mail
// port map is set so the program's services reach the stand-in.
EmailAccount seededMailbox(const QString &userPrefix, int count, const QString &subject,
                           const QString &idPrefix, const QByteArray &body = {});

}  // namespace bench_support
