#pragma once

#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <optional>

#include "models/mail_message.h"

// The newest listed messages of one account's mailbox, headers and previews only, in the JSON
// file "mail_cache/<address>__<box>.json" of the support folder, so that the mailbox shows at
// once before the server answers. The file is an object: "uidValidity" (the mailbox's
// UIDVALIDITY when written; the UIDs are valid only with it) and "messages", the list of message
// objects (at most 60, in list order). Both operations never fail.
class MailCache {
public:
    static constexpr int kMaxMessages = 60;

    // The cache folder, created when missing.
    static QString mappa();
    // Address lower-cased, "__", box key lower-cased; everything but a–z, 0–9, "_", "@", "." and
    // "-" becomes "_". The inbox's box key is "INBOX", other boxes' their encoded path.
    static QString kulcs(const QString &address, const QString &boxKey);
    static QString fajl(const QString &address, const QString &boxKey);

    // Writes the first 60 messages, each with its preview from `previews` (by MailMessage::key),
    // else its own "x-kvo-preview" header; replaces the file atomically.
    static void ment(const QString &address, const QString &boxKey, const QList<MailMessage> &messages,
                     const QHash<QString, QString> &previews, std::optional<quint32> uidValidity = {});
    // The cached messages in file order. Empty when the file is missing or unreadable, or when
    // `uidValidity` is given and the file was written under another (or an unknown) one.
    static QList<MailMessage> olvas(const QString &address, const QString &boxKey,
                                    std::optional<quint32> uidValidity = {});

    // One message object (keys in the fixed order), and back; a value of the wrong type makes the
    // entry unreadable.
    static QByteArray toJsonText(const MailMessage &message, const QString &preview);
    static std::optional<MailMessage> fromJson(const QJsonValue &value);
};
