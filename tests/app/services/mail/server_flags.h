#pragma once

#include <QHash>
#include <QStringList>

#include "platform/mail/imap_client.h"
#include "support/task_runner.h"

// The flags the server holds now for every message of the selected mailbox, by UID, read on
// `client`'s connection.
inline QHash<quint32, QStringList> serverFlags(mail::ImapClient *client) {
    QHash<quint32, QStringList> out;
    for (const mail::ImapFetch &f : testing_support::runTask(client->fetch("1:*", "(UID FLAGS)", false))) {
        QStringList list;
        for (const mail::ImapValue &v : f.item("FLAGS")->items) list << QString::fromLatin1(v.text);
        out.insert(f.item("UID")->text.toUInt(), list);
    }
    return out;
}
