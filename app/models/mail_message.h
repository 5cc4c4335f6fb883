#pragma once

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

#include "platform/mail/mail_part.h"
#include "platform/mail/mime.h"

namespace mail {
struct ImapFetch;
}

// What the envelope of a message says (IMAP's ENVELOPE, or the header cache).
struct MailEnvelope {
    std::optional<QDateTime> date;
    std::optional<QString> subject;  // RFC 2047 words decoded
    QList<mail::MailAddress> from, to, cc;
    QString messageId, inReplyTo;
};

// One message of a mailbox as far as it has been fetched: a list page gives the numbers, flags,
// size and envelope; the body structure, more headers and the parsed content come on demand.
struct MailMessage {
    std::optional<qint64> sequence;
    std::optional<quint32> uid;
    std::optional<QStringList> flags;
    std::optional<qint64> size;
    MailEnvelope envelope;
    QList<QPair<QString, QString>> headers;  // lower-case names; several of one name allowed
    std::optional<mail::MailPart> bodyStructure;
    std::optional<mail::MimeMessage> content;
    // The server path of the mailbox the message was listed from; empty when unknown. The
    // commands that name the message by its UID or sequence number run in this mailbox.
    QByteArray mailbox;
    // The lower-cased address of the account that listed the message in a view over several
    // accounts (the unified views); empty in a folder of one account. Its commands go to that
    // account's connection.
    QString account;
    // The inbox category worked out for the message (mail_categories::kategorizal; empty until
    // then), with the generation of the category rules and the number of headers it was worked
    // out from: a message whose headers changed, or whose rules changed since, is worked out again.
    QString category;
    quint32 categoryRules = 0;
    qsizetype categoryHeaders = -1;

    // The first value of a header by lower-case name; empty when there is none.
    QString header(const QString &name) const;
    bool hasHeader(const QString &name) const;
    void addHeader(const QString &name, const QString &value) { headers.append({name.toLower(), value}); }
    bool hasFlag(const QString &flag) const;

    // The "date" header when it parses, else the envelope's date.
    std::optional<QDateTime> decodedDate() const;
    // The "subject" header (decoded) when there is one, else the envelope's subject.
    std::optional<QString> decodedSubject() const;
    // The attachments the body structure or the parsed content names.
    bool hasAttachments() const;

    // A key that names the message within its mailbox: "uid:<UID>", else "seq:<number>".
    QString key() const;

    // A message from the data of a FETCH response (UID, FLAGS, RFC822.SIZE, ENVELOPE,
    // BODYSTRUCTURE, BODY[] and header fields, whichever it holds). The envelope's Message-ID
    // and In-Reply-To become headers as well.
    static MailMessage fromFetch(const mail::ImapFetch &fetch);
    // Takes over the items of a later FETCH of the same message (a body structure, full content,
    // header fields).
    void takeFetch(const mail::ImapFetch &fetch);
};
