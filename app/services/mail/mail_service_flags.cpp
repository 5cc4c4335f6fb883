// Flags, keywords, moves and mailbox operations of MailService.
#include "services/mail/mail_service.h"

#include <algorithm>

namespace {

// Changes message flags, moves and copies messages, and manages mailboxes over one IMAP client.
// The message operations turn a message into a UID or sequence number and pass along the mailbox
// it was listed from; the local flag list is edited only after the server has accepted the change.
// The client is held through a QPointer, because it can be destroyed while a coroutine is
// suspended, so it is tested again before a further use after a co_await. Exceptions from the
// client do not reach the caller: they become false, an empty optional or the unchanged message.
// Whole-mailbox operations instead select the mailbox or pass its path.
const QString &seenFlag() {
    static const QString f = QStringLiteral("\\Seen");
    return f;
}
const QString &flaggedFlag() {
    static const QString f = QStringLiteral("\\Flagged");
    return f;
}

// How a message is named to the server: by UID when known, else by sequence number.
// The command runs in the mailbox the message was listed from (when known), selected again
// first when another operation has selected another one meanwhile.
struct Address {
    // An empty set is what marks an address as unusable; callers test valid() before sending
    // anything.
    QByteArray set;
    bool byUid = false;
    QByteArray mailbox;
    bool valid() const { return !set.isEmpty(); }
};

// A UID wins because it stays with its message, while sequence numbers shift down after an
// expunge. With uid 812 and sequence 5 the set is "812" and byUid is true; with sequence 5 alone
// it is "5" and byUid is false. Neither present, or a sequence of 0 or less, gives an invalid
// address.
Address addressOf(const MailMessage &m) {
    if (m.uid) return {QByteArray::number(*m.uid), true, m.mailbox};
    if (m.sequence && *m.sequence > 0) return {QByteArray::number(*m.sequence), false, m.mailbox};
    return {};
}

// IMAP system flags are case-insensitive, so "\seen" and "\Seen" count as one flag here and in
// removeIn.
bool hasIn(const QStringList &flags, const QString &flag) { return flags.contains(flag, Qt::CaseInsensitive); }

// Removes each spelling of the flag, so a list holding both "\seen" and "\Seen" ends up with
// neither.
void removeIn(QStringList &flags, const QString &flag) {
    flags.erase(std::remove_if(flags.begin(), flags.end(),
                               [&](const QString &f) { return f.compare(flag, Qt::CaseInsensitive) == 0; }),
                flags.end());
}

// The server's answer for the message, when it gave one.
std::optional<QStringList> answered(const QHash<qint64, QStringList> &got, const MailMessage &m, const Address &a) {
    // The key must be of the same kind as the number sent in the store: UIDs and sequence numbers
    // are both plain integers, and mixing them would pick another message's flags. The dereference
    // relies on a having been made from this same m by addressOf.
    const qint64 key = a.byUid ? qint64(*m.uid) : *m.sequence;
    const auto it = got.constFind(key);
    if (it == got.constEnd()) return std::nullopt;
    return *it;
}

// A mailbox name a user typed: refused when blank or when it holds a control character.
bool acceptableName(const QString &name) {
    // The name is only tested here, not changed, so callers trim it themselves before encoding. "
    // Work " passes, "   " does not.
    if (name.trimmed().isEmpty()) return false;
    // A line break inside the name is refused too, as is a tab, since both belong to the control
    // category.
    return std::none_of(name.begin(), name.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

}  // namespace

const QString &MailService::importantKeyword() {
    static const QString k = QStringLiteral("$Important");
    return k;
}

// The position in the list is the bit number: setFlagColor writes bit n as entry n and flagColorOf
// reads it back the same way, so reordering the entries would change the colors of messages
// already marked.
const QStringList &MailService::flagColorKeywords() {
    static const QStringList k{QStringLiteral("$MailFlagBit0"), QStringLiteral("$MailFlagBit1"), QStringLiteral("$MailFlagBit2")};
    return k;
}

// One flag added or removed alone: a flag another program set meanwhile is never overwritten
// with the local copy, and the local list changes only once the server has taken it.
static QCoro::Task<MailMessage> storeOne(QPointer<mail::ImapClient> client, MailMessage message, QString flag, bool on) {
    // Parameters are taken by value because a coroutine may outlive the caller's arguments. The
    // address is taken from the message before anything is sent.
    const Address a = addressOf(message);
    if (!client || !a.valid()) co_return message;
    try {
        const QByteArray mode(on ? "+FLAGS" : "-FLAGS");
        const QStringList flags{flag};
        const QHash<qint64, QStringList> got = co_await client->store(a.set, mode, flags, a.byUid, a.mailbox);
        if (const auto fromServer = answered(got, message, a)) {
            // The server's list replaces the local one whole, so flags set elsewhere in the
            // meantime appear as well.
            message.flags = *fromServer;
        } else {
            // Without an answer the change is repeated locally. Removing first and then adding
            // avoids duplicates: "\seen" with on true becomes a single "\Seen".
            QStringList local = message.flags.value_or(QStringList());
            removeIn(local, flag);
            if (on) local << flag;
            message.flags = local;
        }
    } catch (const std::exception &) {
    }
    // After an exception the message comes back with its old flags, so a caller sees a refused
    // change only by comparing them.
    co_return message;
}

QCoro::Task<MailMessage> MailService::markSeen(MailMessage message, bool seen) {
    co_return co_await storeOne(client_, std::move(message), seenFlag(), seen);
}

QCoro::Task<MailMessage> MailService::setFlagged(MailMessage message, bool flagged) {
    co_return co_await storeOne(client_, std::move(message), flaggedFlag(), flagged);
}

// Unlike storeOne, a failure is reported as an empty optional, and the flags the server returns
// are not used: the local list is edited by hand once the store has gone through.
QCoro::Task<std::optional<MailMessage>> MailService::setKeyword(MailMessage message, bool on) {
    QPointer<mail::ImapClient> client = client_;
    const Address a = addressOf(message);
    if (!client || !a.valid()) co_return std::nullopt;
    try {
        const QByteArray mode(on ? "+FLAGS" : "-FLAGS");
        const QStringList flags{importantKeyword()};
        co_await client->store(a.set, mode, flags, a.byUid, a.mailbox);
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
    QStringList local = message.flags.value_or(QStringList());
    if (on && !hasIn(local, importantKeyword())) local << importantKeyword();
    if (!on) removeIn(local, importantKeyword());
    message.flags = local;
    co_return message;
}

// The color is a number from 0 to 7 spread over three keywords, on top of \Flagged; no color means
// the message is unflagged.
QCoro::Task<std::optional<MailMessage>> MailService::setFlagColor(MailMessage message, std::optional<int> color) {
    QPointer<mail::ImapClient> client = client_;
    const Address a = addressOf(message);
    // Three bits hold 0 to 7, so a value outside that range is refused before anything is sent. An
    // empty color is valid and passes.
    if (!client || !a.valid() || (color && (*color < 0 || *color > 7))) co_return std::nullopt;
    QStringList add, remove;
    if (color) {
        add << flaggedFlag();
        // The cleared bits must be removed as well, or an earlier color would mix with the new
        // one. Color 5 is binary 101: bits 0 and 2 go to add, bit 1 to remove.
        for (int bit = 0; bit < 3; ++bit) (*color & (1 << bit) ? add : remove) << flagColorKeywords()[bit];
    } else {
        // Clearing takes the color keywords away together with \Flagged, so no old color returns
        // when the message is flagged again.
        remove << flaggedFlag() << flagColorKeywords();
    }
    try {
        if (!add.isEmpty()) {
            const QByteArray mode("+FLAGS");
            co_await client->store(a.set, mode, add, a.byUid, a.mailbox);
        }
        // Adding and removing need separate STORE commands. Color 7 sets all three bits and leaves
        // nothing to remove, so only the first is sent.
        if (!remove.isEmpty() && client) {
            const QByteArray mode("-FLAGS");
            co_await client->store(a.set, mode, remove, a.byUid, a.mailbox);
        }
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
    QStringList local = message.flags.value_or(QStringList());
    if (!color) removeIn(local, flaggedFlag());
    // The old color bits are dropped first, so the loop below can append the new ones without
    // duplicates.
    for (const QString &k : flagColorKeywords()) removeIn(local, k);
    for (const QString &k : add)
        if (k != flaggedFlag()) local << k;
    // \Flagged is left out of the loop above and added here only when no spelling of it is present
    // yet.
    if (color && !hasIn(local, flaggedFlag())) local << flaggedFlag();
    message.flags = local;
    co_return message;
}

// Color 0 and no color differ: \Flagged without any bit keyword gives 0, a message without
// \Flagged gives an empty optional even if bit keywords remain. Bits 0 and 2 give 1 + 4 = 5.
std::optional<int> MailService::flagColorOf(const MailMessage &message) {
    if (!message.hasFlag(flaggedFlag())) return std::nullopt;
    int color = 0;
    for (int bit = 0; bit < 3; ++bit)
        if (message.hasFlag(flagColorKeywords()[bit])) color |= 1 << bit;
    return color;
}

// Groups the messages so that each mailbox needs at most two STORE commands, one by UID and one by
// sequence number, instead of one per message.
QCoro::Task<std::optional<QList<MailMessage>>> MailService::markAllSeen(QList<MailMessage> messages, bool seen) {
    QPointer<mail::ImapClient> client = client_;
    if (!client) co_return std::nullopt;
    // By the mailbox each message was listed from.
    QList<QByteArray> boxes;
    // UIDs and sequence numbers are kept apart because they go out in different commands. The
    // boxes list beside the hashes keeps the order in which mailboxes first appear, which a QHash
    // does not.
    QHash<QByteArray, QList<qint64>> uids, sequences;
    for (const MailMessage &m : messages) {
        // Messages already in the wanted state are not sent to the server.
        if (m.hasFlag(seenFlag()) == seen) continue;
        if (!boxes.contains(m.mailbox)) boxes << m.mailbox;
        if (m.uid) uids[m.mailbox] << *m.uid;
        else if (m.sequence && *m.sequence > 0) sequences[m.mailbox] << *m.sequence;
    }
    // An empty optional therefore also means that there was nothing to send, not only that a
    // command failed.
    if (uids.isEmpty() && sequences.isEmpty()) co_return std::nullopt;
    try {
        const QByteArray mode(seen ? "+FLAGS" : "-FLAGS");
        const QStringList flags{seenFlag()};
        for (const QByteArray &box : boxes) {
            // value() yields an empty list for a mailbox that has no entry of this kind, and the
            // empty set then skips the command below.
            const QByteArray uidSet = mail::ImapClient::sequenceSet(uids.value(box));
            const QByteArray seqSet = mail::ImapClient::sequenceSet(sequences.value(box));
            if (!uidSet.isEmpty() && client) co_await client->store(uidSet, mode, flags, true, box);
            if (!seqSet.isEmpty() && client) co_await client->store(seqSet, mode, flags, false, box);
        }
        // The loop skips its stores silently once the client is gone, so this test keeps such a
        // run from being reported as done.
        if (!client) co_return std::nullopt;
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
    for (MailMessage &m : messages) {
        QStringList local = m.flags.value_or(QStringList());
        if (seen && !hasIn(local, seenFlag())) local << seenFlag();
        if (!seen) local.removeIf([](const QString &f) { return f.compare(seenFlag(), Qt::CaseInsensitive) == 0; });
        m.flags = local;
    }
    co_return messages;
}

// Needs no list of messages: the range 1:* is sent by UID and covers the whole mailbox. A UID
// range that matches nothing is no error in IMAP, so an empty folder needs no test of its own.
QCoro::Task<bool> MailService::markFolderSeen(mail::MailMailbox box) {
    QPointer<mail::ImapClient> client = client_;
    if (!client || !client->isConnected() || box.path.isEmpty()) co_return false;
    try {
        const QByteArray all("1:*"), mode("+FLAGS");
        const QStringList flags{seenFlag()};
        co_await client->store(all, mode, flags, true, box.path);
    } catch (const std::exception &) {
        co_return false;
    }
    co_return bool(client);
}

QCoro::Task<bool> MailService::selectBox(mail::MailMailbox box) {
    QPointer<mail::ImapClient> client = client_;
    if (!client || box.path.isEmpty()) co_return false;
    // Saves a round trip when the mailbox is already selected; the connection is checked too,
    // since a remembered path is of no use without a live session.
    if (client->selectedPath() == box.path && client->isConnected()) co_return true;
    try {
        co_await client->select(box.path);
    } catch (const std::exception &) {
        co_return false;
    }
    co_return true;
}

// With a UID the client's move does the whole job; otherwise the copy must come first, so that a
// copy that throws leaves the original unmarked.
QCoro::Task<bool> MailService::moveTo(MailMessage message, mail::MailMailbox target) {
    QPointer<mail::ImapClient> client = client_;
    const Address a = addressOf(message);
    if (!client || !a.valid()) co_return false;
    try {
        if (a.byUid) {
            co_await client->uidMove(a.set, target.path, a.mailbox);
        } else {
            // Without a UID: a copy, then \Deleted on that number; nothing is expunged (the
            // number could name another message by then).
            co_await client->copy(a.set, target.path, a.mailbox);
            const QByteArray mode("+FLAGS");
            const QStringList deleted{QStringLiteral("\\Deleted")};
            if (client) co_await client->store(a.set, mode, deleted, false, a.mailbox);
        }
    } catch (const std::exception &) {
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> MailService::copyTo(MailMessage message, mail::MailMailbox target) {
    QPointer<mail::ImapClient> client = client_;
    const Address a = addressOf(message);
    if (!client || !a.valid()) co_return false;
    try {
        if (a.byUid) co_await client->uidCopy(a.set, target.path, a.mailbox);
        else co_await client->copy(a.set, target.path, a.mailbox);
    } catch (const std::exception &) {
        co_return false;
    }
    co_return true;
}

// Looks the target up in a fresh mailbox list, so the folder is found by its purpose rather than
// by a fixed name. Returns false when no mailbox serves that purpose.
QCoro::Task<bool> MailService::moveToPurpose(MailMessage message, MailPurpose purpose) {
    QPointer<MailService> self(this);
    QPointer<mail::ImapClient> client = client_;
    if (!client) co_return false;
    std::optional<mail::MailMailbox> target;
    try {
        const QList<mail::MailMailbox> boxes = co_await client->list();
        target = findSpecial(boxes, purpose);
    } catch (const std::exception &) {
        co_return false;
    }
    // The service itself may have been destroyed while the list was awaited, and moveTo is a
    // member call, so self is tested before it.
    if (!target || !self) co_return false;
    co_return co_await moveTo(std::move(message), *target);
}

QCoro::Task<bool> MailService::moveToJunk(MailMessage message) {
    co_return co_await moveToPurpose(std::move(message), MailPurpose::Junk);
}

QCoro::Task<bool> MailService::archive(MailMessage message) {
    co_return co_await moveToPurpose(std::move(message), MailPurpose::Archive);
}

// Deletes in two stages: a message outside the trash is moved there, while one already in the
// trash, or on an account whose last list shows no \Trash mailbox, is marked \Deleted and, when it
// has a UID, expunged.
QCoro::Task<bool> MailService::deleteMessage(MailMessage message) {
    QPointer<mail::ImapClient> client = client_;
    const Address a = addressOf(message);
    if (!client || !a.valid()) co_return false;
    std::optional<mail::MailMailbox> trash;
    // Uses the mailbox list the client already has, so no extra command is sent; the first mailbox
    // with \Trash is taken.
    for (const mail::MailMailbox &b : client->lastList())
        if (b.hasFlag(QStringLiteral("\\Trash"))) {
            trash = b;
            break;
        }
    try {
        // The message's own mailbox decides, not whichever happens to be selected now.
        const QByteArray from = a.mailbox.isEmpty() ? client->selectedPath() : a.mailbox;
        // Without the path comparison a message in the trash would be moved onto itself and never
        // go away.
        if (trash && trash->path != from) co_return co_await moveTo(message, *trash);
        const QByteArray mode("+FLAGS");
        const QStringList deleted{QStringLiteral("\\Deleted")};
        co_await client->store(a.set, mode, deleted, a.byUid, a.mailbox);
        // Only this message goes: EXPUNGE would take every message marked \Deleted.
        if (client && a.byUid) co_await client->uidExpunge(a.set, a.mailbox);
        co_return bool(client);
    } catch (const std::exception &) {
        co_return false;
    }
}

// Creates the mailbox, then lists again to return the server's own entry for it. If the list lacks
// that path, the locally built entry is returned instead.
QCoro::Task<std::optional<mail::MailMailbox>> MailService::createMailbox(QString name) {
    QPointer<mail::ImapClient> client = client_;
    if (!client || !acceptableName(name)) co_return std::nullopt;
    const QString trimmed = name.trimmed();
    mail::MailMailbox box;
    box.name = trimmed;
    // The name stays readable for display, while the path holds the encoded form used in commands
    // and compared with the server's list.
    box.path = mail::encodeMailboxName(trimmed);
    try {
        co_await client->create(box.path);
        if (!client) co_return std::nullopt;
        const QList<mail::MailMailbox> boxes = co_await client->list();
        for (const mail::MailMailbox &b : boxes)
            if (b.path == box.path) co_return b;
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
    co_return box;
}

QCoro::Task<bool> MailService::renameMailbox(mail::MailMailbox box, QString newName) {
    QPointer<mail::ImapClient> client = client_;
    if (!client || !acceptableName(newName)) co_return false;
    try {
        const QByteArray to = mail::encodeMailboxName(newName.trimmed());
        co_await client->rename(box.path, to);
    } catch (const std::exception &) {
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> MailService::deleteMailbox(mail::MailMailbox box) {
    QPointer<mail::ImapClient> client = client_;
    if (!client) co_return false;
    try {
        // A server may end the session when its selected mailbox goes (Dovecot does, and every
        // later command would fail): the inbox is selected first.
        if (client->selectedPath() == box.path) {
            const QByteArray inbox("INBOX");
            co_await client->select(inbox);
            if (!client) co_return false;
        }
        co_await client->deleteMailbox(box.path);
    } catch (const std::exception &) {
        co_return false;
    }
    co_return true;
}

// Removes everything in the mailbox: selects it, marks each message \Deleted, then expunges. The
// mailbox stays selected afterwards.
QCoro::Task<bool> MailService::emptyMailbox(mail::MailMailbox box) {
    QPointer<mail::ImapClient> client = client_;
    if (!client) co_return false;
    try {
        const mail::ImapSelection sel = co_await client->select(box.path);
        if (!client) co_return false;
        // In an empty mailbox the sequence range 1:* names no message and a server may reject it,
        // so the store is skipped.
        if (sel.exists > 0) {
            const QByteArray all("1:*"), mode("+FLAGS");
            const QStringList deleted{QStringLiteral("\\Deleted")};
            co_await client->store(all, mode, deleted, false);
            if (!client) co_return false;
        }
        co_await client->expunge();
    } catch (const std::exception &) {
        co_return false;
    }
    co_return true;
}

// Removes only what already carries \Deleted, without marking anything, unlike emptyMailbox. The
// select must come first, as the client's expunge is given no path.
QCoro::Task<bool> MailService::expunge(mail::MailMailbox box) {
    QPointer<mail::ImapClient> client = client_;
    if (!client) co_return false;
    try {
        co_await client->select(box.path);
        if (!client) co_return false;
        co_await client->expunge();
    } catch (const std::exception &) {
        co_return false;
    }
    co_return true;
}
