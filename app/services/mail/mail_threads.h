#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

#include "models/mail_message.h"

// Conversations and date order of a message list.
class MailThreads {
public:
    // The threads of `messages`, each newest first, the threads ordered by their newest message.
    // A message joins the thread of the first of its References, then In-Reply-To, that an
    // earlier message of the list carries as Message-ID; otherwise the thread of its normalised
    // subject ("t:..."), or, without one, a thread of its own ("uid:...").
    static QList<QList<MailMessage>> szalakba(const QList<MailMessage> &messages);
    // Trimmed, lower case, reply and forward prefixes removed ("Re: Fwd:  x" -> "x"), white space
    // folded.
    static QString normalizal(const std::optional<QString> &subject);
    static std::optional<QString> targyOf(const MailMessage &message);
    // The decoded date, else the envelope's, else 1 January 1970, 00:00 local time.
    static QDateTime datum(const MailMessage &message);
    static QList<MailMessage> rendezve(const QList<MailMessage> &messages, bool newestFirst);
};
