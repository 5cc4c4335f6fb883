#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include "models/mail_message.h"

// A muted conversation as it was when the user muted it: its thread key (the normalised subject,
// mail_text::szalKulcs), its root Message-ID, the Message-IDs of its messages and the lower-cased
// sender addresses. A later message with the same thread key belongs to it only when it replies
// into it (In-Reply-To or References name one of its messages, or it is one of them) or comes
// from one of its senders: another "Invoice" thread of someone else is not muted with it.
struct MutedThread {
    QString key;
    QString root;
    QStringList ids;
    QStringList senders;

    // The record of `thread` (its messages, any order): the root is the oldest message's
    // Message-ID, else the first listed one's.
    static MutedThread of(const QList<MailMessage> &thread);
    static MutedThread fromJson(const QJsonObject &o);
    QJsonObject toJson() const;
    // Whether `message`, whose thread key is already known to be `key`, belongs to this thread.
    bool covers(const MailMessage &message) const;
};

// The muted conversations, kept in the preference store. The thread keys stay in the text list
// "email_muted" (which the mail screen and the thread list read); the records beside them in
// "email_muted_threads" (a JSON array). A key in "email_muted" without a record (muted by an
// older version) mutes every message of that thread key, as it always did.
class MutedThreadStore {
public:
    // The records; none when the preference is missing or unreadable.
    static QList<MutedThread> load();
    // Mutes `thread`: its key joins "email_muted" and its record replaces any of the same key.
    static void mute(const QList<MailMessage> &thread);
    // Forgets the key and its record.
    static void unmute(const QString &key);
};
