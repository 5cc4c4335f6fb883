#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

#include <QHash>

#include "models/email_account.h"
#include "models/mail_message.h"
#include "platform/mail/imap_client.h"
#include "platform/mail/mail_mailbox.h"
#include "platform/mail/mime.h"

// How an account is announced to the mail servers.
struct MailServerSettings {
    QString displayName;  // the account's name, or its address when the name is empty
    QString address;
    QString login;
    QString imapHost;
    int imapPort = 993;   // always TLS from the start
    QString smtpHost;
    int smtpPort = 465;
    bool smtpStartTls = false;  // port 587: STARTTLS; every other port: TLS from the start

    static MailServerSettings of(const EmailAccount &account);
};

// What the composer hands over to send or to keep as a draft. Address texts hold addresses
// separated by "," or ";" ("Anna <a@x.hu>" counts as a@x.hu).
struct MailContent {
    QList<mail::OutgoingAttachment> attachments;
    QString to, cc, bcc;
    QString subject;
    QString body;                 // the plain-text body
    std::optional<QString> html;  // the HTML fragment of the body; none or blank: a plain message
    QString replyTo;
    QString priority;             // "high", "low", anything else normal
    QString signature;            // trimmed before use; empty: none
    std::optional<QString> inReplyTo, references;  // sending only
};

// The special mailboxes found by flag or by name.
enum class MailPurpose { Junk, Archive, Drafts };

// One mail account's connection to its servers: the only path from the program to them. It keeps
// the IMAP client it opened and the account it opened it with, and reopens a dropped connection
// on the next operation that needs it.
class MailService : public QObject {
    Q_OBJECT
public:
    explicit MailService(QObject *parent = nullptr);
    ~MailService() override;

    mail::ImapClient *client() const { return client_; }
    const std::optional<EmailAccount> &account() const { return account_; }
    QString signature;

    // Opens a new connection for `account` and keeps it with the account. An existing client is
    // set aside and closed without waiting; until the new one has logged in there is none. On
    // failure (thrown) no client is kept and the account of the last connection stays.
    QCoro::Task<> connect(EmailAccount account);
    // Reopens the connection with the kept account when the client exists but has lost it.
    QCoro::Task<> ensureConnected();
    // Closes the connection (failures ignored) and forgets the client and the account.
    QCoro::Task<> disconnect();
    // The server's mailboxes; empty when not connected; failures are thrown.
    QCoro::Task<QList<mail::MailMailbox>> mailboxes();
    // The first mailbox of the server's list that carries the purpose's flag or one of its names;
    // none when there is none or when not connected.
    QCoro::Task<std::optional<mail::MailMailbox>> specialBox(MailPurpose purpose);
    // The same test over a given list.
    static std::optional<mail::MailMailbox> findSpecial(const QList<mail::MailMailbox> &boxes,
                                                        MailPurpose purpose);

    // The sequence numbers of page `page` of `count` messages, newest last, in a mailbox of
    // `exists` messages: max(1, E - page*count + 1) .. E - (page - 1)*count; none when the page
    // lies beyond the mailbox's start.
    struct PageRange {
        qint64 first = 0, last = 0;
        bool operator==(const PageRange &o) const { return first == o.first && last == o.last; }
    };
    static std::optional<PageRange> pageRange(qint64 exists, int count, int page);

    // Page `page` of `count` messages of the inbox or of `box`, envelope data only, newest first.
    // Fails when never connected and on every failure of the server.
    QCoro::Task<QList<MailMessage>> fetchInbox(int count, int page = 1);
    QCoro::Task<QList<MailMessage>> fetchMailbox(mail::MailMailbox box, int count, int page = 1);
    // Newest first; a message without a date counts as 1 January 1970, 00:00 local time.
    static void sortByDate(QList<MailMessage> &messages);

    // Preview texts of the first 15 messages of at most 262,144 bytes, fetched in one request
    // without setting \Seen, by the messages' keys (MailMessage::key). Never fails: the entries
    // made until a failure.
    QCoro::Task<QHash<QString, QString>> fetchPreviews(QList<MailMessage> messages);
    // The preview of a fetched message: its plain text (or the HTML part's text), quoted lines
    // and runs of white space gone, at most 200 characters and "…".
    static QString elonezetSzoveg(const MailMessage &fetched);
    // Body structures for the first 60 messages that lack one, in one FETCH, applied to the whole
    // list; the changed list, or none when nothing changed or on any failure.
    QCoro::Task<std::optional<QList<MailMessage>>> enrichAttachments(QList<MailMessage> messages);
    // The list and automation headers ("list-unsubscribe", "list-id", "precedence",
    // "auto-submitted", "feedback-id") of every message, with PEEK, added where missing; the
    // changed list, or none when nothing was added or on any failure.
    QCoro::Task<std::optional<QList<MailMessage>>> enrichCategoryHeaders(QList<MailMessage> messages);
    // The message with its full content (\Seen untouched), from the selected mailbox; the message
    // as given on any failure.
    QCoro::Task<MailMessage> loadContents(MailMessage message);
    // The same for several messages at once: one FETCH per mailbox they were listed from, the
    // answers in the order given; a message that could not be had comes back as given.
    QCoro::Task<QList<MailMessage>> loadContentsOf(QList<MailMessage> messages);
    // The full content of the newest 500 messages of `box`, fetched in slices of 20, and how many
    // of them could not be fetched (a slice that failed counts whole).
    struct AllContents {
        QList<MailMessage> messages;
        int failed = 0;
    };
    QCoro::Task<AllContents> fetchAllContents(mail::MailMailbox box);
    // The server's search of `box` (the inbox by default) for `query` in From, To, Cc and
    // Subject: the newest `pageSize` hits, envelope data only, newest first. A blank query
    // sends nothing; not connected gives none.
    QCoro::Task<QList<MailMessage>> keres(QString query, int pageSize, std::optional<mail::MailMailbox> box = {});

    // --- Writing (mail_service_send.cpp) ---
    // A built message: its bytes and the envelope recipients (To, Cc and Bcc, bare addresses).
    struct Epitett {
        mail::BuiltMessage message;
        QList<QByteArray> recipients;
    };
    // Builds the message of `content` for the kept account: the copy to self by "email_cc_self"
    // or "email_bcc_self", the signature under both bodies, the reply headers when
    // `replyHeaders`, the priority headers. Throws MailError without an account and with
    // "Érvénytelen cím: <piece>" for a piece of an address text that is no address.
    Epitett epitUzenet(const MailContent &content, bool replyHeaders = true) const;
    // The addresses of an address text: split at "," and ";", pieces trimmed, empty ones dropped,
    // each read as one address; a piece that is none throws MailError "Érvénytelen cím: <piece>".
    static QList<mail::MailAddress> cimLista(const QString &text);
    // Sends through the account's submission server, then keeps a copy flagged \Seen in the
    // \Sent mailbox. Throws when not connected, on a refused address and on every failure of
    // the submission. Once the server accepted the message it has been sent: a Sent copy that
    // failed gives the note "Elküldve, de a Küldött mappába nem sikerült menteni.", else none.
    QCoro::Task<std::optional<QString>> send(MailContent content);
    // Adds \Answered to the message's flags on the server (UID STORE +FLAGS) and gives the
    // message with it in its local flags; never fails (the message as it was on a failure).
    QCoro::Task<MailMessage> jelolMegvalaszolt(MailMessage message);
    // Keeps `content` as the one server copy of a draft: APPEND to the drafts mailbox with
    // \Draft \Seen, the previous copy `previousUid` deleted when the server reports a new,
    // different UID, the selection restored. The new UID, or none (also on every failure).
    QCoro::Task<std::optional<quint32>> mentPiszkozat(MailContent content, std::optional<quint32> previousUid);
    // Deletes the draft `uid` of the drafts mailbox and selects again what was selected.
    QCoro::Task<> torolPiszkozat(quint32 uid);
    // Deletes message `uid` of `box`: \Deleted, then UID EXPUNGE of that UID alone (where the
    // server lacks UIDPLUS the copy stays marked \Deleted). Never fails.
    QCoro::Task<> torolPiszkozatIn(mail::MailMailbox box, quint32 uid);
    // The drafts mailbox; none when there is none, when not connected or on failure.
    QCoro::Task<std::optional<mail::MailMailbox>> piszkozatBox();
    // Sends `message` (of the selected mailbox) unchanged to the addresses of `recipients`, with
    // the Resent-From, Resent-To, Resent-Date and Resent-Message-Id headers on top; no Sent copy.
    // Fails when not connected, when the whole message cannot be loaded ("Az üzenet nem tölthető
    // le — az átirányítás nem ment el."), on a refused address and on every failure of sending.
    QCoro::Task<> redirect(MailMessage message, QString recipients);

    // --- Flags, moves and mailboxes (mail_service_flags.cpp) ---
    // None of these reopens a dropped connection; not connected and every failure give the
    // neutral answer (false, none). A message is addressed by its UID when it has one, else by
    // its sequence number; one with neither is skipped. Local flag lists change only after the
    // server accepted the change, and take the flags the server answered with where it did.
    static const QString &importantKeyword();        // "$Important"
    static const QStringList &flagColorKeywords();   // "$MailFlagBit0" .. "$MailFlagBit2"
    // \Seen or \Flagged added or removed alone (STORE +FLAGS / -FLAGS of that one flag, so a flag
    // another program set meanwhile stays); the message with its new flags, or as it was.
    QCoro::Task<MailMessage> markSeen(MailMessage message, bool seen = true);
    QCoro::Task<MailMessage> setFlagged(MailMessage message, bool flagged);
    // "$Important" on or off; the message with its mirrored flags, none on failure (false).
    QCoro::Task<std::optional<MailMessage>> setKeyword(MailMessage message, bool on);
    // The flag colour 0..7 (\Flagged with the set bits' keywords, the clear ones removed) or none
    // (\Flagged and the three keywords removed); the mirrored message, none on failure.
    QCoro::Task<std::optional<MailMessage>> setFlagColor(MailMessage message, std::optional<int> color);
    // None without \Flagged; else the colour of the three bit keywords.
    static std::optional<int> flagColorOf(const MailMessage &message);
    // One STORE +FLAGS (\Seen) of the unread messages' UIDs (sequence numbers for those without)
    // per mailbox; then \Seen on every message of the list. With `seen` false the same with
    // -FLAGS over the read ones. None (false) when none needs the change and on failure.
    QCoro::Task<std::optional<QList<MailMessage>>> markAllSeen(QList<MailMessage> messages, bool seen = true);
    // Every message of `box` marked read on the server (one UID STORE 1:* +FLAGS \Seen), the
    // folder's own messages whatever list is shown; false when not connected or refused.
    QCoro::Task<bool> markFolderSeen(mail::MailMailbox box);
    // Makes `box` the selected mailbox unless it is already; false when not connected or on
    // failure. The message operations below act in the selected mailbox.
    QCoro::Task<bool> selectBox(mail::MailMailbox box);
    // In the selected mailbox.
    QCoro::Task<bool> moveTo(MailMessage message, mail::MailMailbox target);
    QCoro::Task<bool> copyTo(MailMessage message, mail::MailMailbox target);
    // Into the junk or archive mailbox of a fresh list; false when none qualifies.
    QCoro::Task<bool> moveToJunk(MailMessage message);
    QCoro::Task<bool> archive(MailMessage message);
    // Into the \Trash mailbox of the last list when there is one and it is not the selected
    // mailbox; otherwise \Deleted and UID EXPUNGE of that message alone. False when not
    // connected, when the message has no address, or when the server refused it.
    QCoro::Task<bool> deleteMessage(MailMessage message);
    // A top-level mailbox `name`; none when the name is blank or holds a control character, when
    // not connected and on failure.
    QCoro::Task<std::optional<mail::MailMailbox>> createMailbox(QString name);
    QCoro::Task<bool> renameMailbox(mail::MailMailbox box, QString newName);
    QCoro::Task<bool> deleteMailbox(mail::MailMailbox box);
    // Every message \Deleted, then EXPUNGE.
    QCoro::Task<bool> emptyMailbox(mail::MailMailbox box);
    // SELECT, then EXPUNGE.
    QCoro::Task<bool> expunge(mail::MailMailbox box);

    // Shortened by tests that need a server which never greets to fail quickly.
    void setConnectTimeoutMs(int ms) { connectTimeoutMs_ = ms; }

private:
    QCoro::Task<mail::ImapClient *> requireClient();
    QCoro::Task<QList<MailMessage>> fetchPage(QByteArray path, int count, int page);
    QCoro::Task<QList<MailMessage>> fetchEnvelopes(QList<MailMessage> keys);
    QCoro::Task<bool> moveToPurpose(MailMessage message, MailPurpose purpose);
    QCoro::Task<> submit(QByteArray from, QList<QByteArray> recipients, QByteArray message);
    QCoro::Task<> restoreSelection(QPointer<mail::ImapClient> client, QByteArray previous, QByteArray drafts);

    QPointer<mail::ImapClient> client_;
    std::optional<EmailAccount> account_;
    int connectTimeoutMs_ = mail::ImapClient::kConnectTimeoutMs;
};
