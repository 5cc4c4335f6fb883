/*
 * Runs one mail account's IMAP connection and reads messages through it. connect() logs in and
 * stores the client and the account, which the reading methods share. Listings come from
 * fetchPage() and keres(), which return envelopes stamped with their mailbox. Previews,
 * structures, headers and full contents then take one path: targetsOf() picks the addresses,
 * fetchTargets() asks the server and targetKey() matches the answers to the messages. The methods
 * that talk to the server are coroutines, so the service or its client can vanish during a
 * co_await; this is why QPointers are tested again afterwards.
 */
#include "services/mail/mail_service.h"

#include "core/config.h"
#include "l10n/i18n_runtime.h"
#include "platform/async/run_detached.h"
#include "services/mail/gmail_oauth_service.h"
#include "services/mail/mail_preset.h"
#include "services/frame/trusted_roots.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>

MailServerSettings MailServerSettings::of(const EmailAccount &a) {
    MailServerSettings s;
    s.displayName = a.name.isEmpty() ? a.email : a.name;
    s.address = a.email;
    s.login = a.userName;
    s.imapHost = a.imapHost;
    s.imapPort = a.imapPort;
    s.smtpHost = a.smtpHost;
    s.smtpPort = a.smtpPort;
    s.smtpStartTls = a.smtpPort == 587;
    return s;
}

MailService::MailService(QObject *parent) : QObject(parent) {}

MailService::~MailService() {
    // No logout here: it is a coroutine, and a destructor cannot wait for it, so the connection is
    // cut.
    if (client_) client_->abort();
}

namespace {

// Says goodbye on a connection nobody uses any more, then lets it go.
QCoro::Task<> closeQuietly(QPointer<mail::ImapClient> client) {
    // This task runs detached, so the pointer is tested at the start and again after the logout,
    // when the client's parent may have deleted it.
    if (!client) co_return;
    co_await client->logout();
    if (client) client->deleteLater();
}

// A mail server's own CA named by "mail/ca_file" (the local stand-in's, a company's) is trusted
// besides the platform's roots, once per file.
void trustConfiguredCa() {
    // Shared by all MailService objects of the process. A path enters the set only after its file
    // was opened, so an unreadable one is tried, and warned about, again at the next connect.
    static QSet<QString> loaded;
    const QString path = AppConfig::value(QString::fromLatin1(MailConfig::kCaFile)).trimmed();
    if (path.isEmpty() || loaded.contains(path)) return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "[mail] the CA file of mail/ca_file cannot be read:" << path;
        return;
    }
    addTrustedRoots(file.readAll());
    loaded.insert(path);
}

}  // namespace

QCoro::Task<> MailService::connect(EmailAccount account) {
    // The member is cleared before anything is awaited, and the old client's goodbye runs
    // detached, so a slow server does not hold up the new login.
    if (client_) {
        QPointer<mail::ImapClient> old = client_;
        client_ = nullptr;
        runDetached(closeQuietly(old), "closing a mail connection");
    }
    QPointer<MailService> self(this);
    // A Google account logs in with a fresh access token for its refresh token (SASL XOAUTH2);
    // the token lives only for this login. A failed refresh ends the connect.
    const bool oauth = account.authType == QLatin1String("gmail_oauth");
    QString secret = account.password;
    if (oauth) {
        secret = co_await GmailOAuthService::refreshAccessToken(account.refreshToken);
        // The service may have been destroyed during the refresh; no member may be touched after
        // that.
        if (!self) co_return;
    }
    const MailServerSettings settings = MailServerSettings::of(account);
    trustConfiguredCa();
    // A child of the service, held by a QPointer because destroying the service deletes it even
    // while the login is waiting.
    QPointer<mail::ImapClient> fresh = new mail::ImapClient(this);
    fresh->setPortMap(AppConfig::value(QString::fromLatin1(MailConfig::kPortMap)));
    try {
        co_await fresh->open(settings.imapHost, settings.imapPort, settings.login, secret, connectTimeoutMs_,
                             oauth ? mail::ImapClient::Auth::XOAuth2 : mail::ImapClient::Auth::Login);
    } catch (...) {
        // Nothing has been stored in the members yet, so the new client is the one thing to clean
        // up.
        if (fresh) fresh->deleteLater();
        throw;
    }
    if (!self) co_return;
    if (client_) {  // a later connect finished first: it wins
        QPointer<mail::ImapClient> old = client_;
        runDetached(closeQuietly(old), "closing a mail connection");
    }
    client_ = fresh;
    // Kept only after a successful login, for ensureConnected() to reuse. For a Google account it
    // holds the refresh token, not the access token used above, so a reopen obtains a new one.
    account_ = account;
}

QCoro::Task<> MailService::ensureConnected() {
    // The account is copied into connect()'s parameter, so account_ may change during the login.
    // connect() clears client_ first: after a failed reopen this condition is false, and later
    // calls return without trying until connect() itself is called.
    if (client_ && !client_->isConnected() && account_) co_await connect(*account_);
}

QCoro::Task<> MailService::disconnect() {
    // The members are emptied before the logout is awaited, so an operation starting meanwhile
    // sees no connection. After the wait only the local pointer is used, as the service itself may
    // be gone.
    QPointer<mail::ImapClient> old = client_;
    client_ = nullptr;
    account_.reset();
    if (old) {
        co_await old->logout();
        if (old) old->deleteLater();
    }
}

QCoro::Task<QList<mail::MailMailbox>> MailService::mailboxes() {
    if (!client_) co_return {};
    co_return co_await client_->list();
}

// The list's order decides, not the kind of match: a box named "Spam" that precedes one flagged
// \Junk is returned for Junk. Names are compared whole and in lower case, so "Spam" matches and
// "Old spam" does not.
std::optional<mail::MailMailbox> MailService::findSpecial(const QList<mail::MailMailbox> &boxes,
                                                          MailPurpose purpose) {
    QString flag;
    QStringList names;
    switch (purpose) {
    case MailPurpose::Junk:
        flag = QStringLiteral("\\Junk");
        names = {QStringLiteral("junk"), QStringLiteral("spam"), QStringLiteral("levélszemét")};
        break;
    case MailPurpose::Archive:
        flag = QStringLiteral("\\Archive");
        names = {QStringLiteral("archive"), QStringLiteral("archívum")};
        break;
    case MailPurpose::Drafts:
        flag = QStringLiteral("\\Drafts");
        names = {QStringLiteral("drafts"), QStringLiteral("piszkozatok"), QStringLiteral("vázlatok")};
        break;
    }
    for (const mail::MailMailbox &box : boxes)
        if (box.hasFlag(flag) || names.contains(box.name.toLower())) return box;
    return std::nullopt;
}

QCoro::Task<std::optional<mail::MailMailbox>> MailService::specialBox(MailPurpose purpose) {
    if (!client_) co_return std::nullopt;
    co_return findSpecial(co_await client_->list(), purpose);
}

// ---- The reading side ----

namespace {

// The UID is asked for so that later fetches can address the message by it; sequence numbers shift
// when messages are expunged.
constexpr const char *kEnvelopeItems = "(UID FLAGS RFC822.SIZE ENVELOPE INTERNALDATE)";
// The full content's item name in a FETCH response (a named value: GCC 12 miscompiles string
// literals turned into temporaries inside coroutines).
const QByteArray &bodyItem() {
    static const QByteArray name("BODY[]");
    return name;
}
constexpr int kPreviewCount = 15;
constexpr qint64 kPreviewMaxBytes = 262'144;
constexpr int kStructureCount = 60;
constexpr int kExportCount = 500;
// A failed request costs one slice, so smaller slices lose fewer messages but need more requests:
// 500 messages take 25.
constexpr int kExportSlice = 20;
// Keep these names in step with the field list in enrichCategoryHeaders(): a header in only one of
// them is fetched unused or looked up in vain.
const QStringList &categoryHeaders() {
    static const QStringList names{QStringLiteral("list-unsubscribe"), QStringLiteral("list-id"),
                                   QStringLiteral("precedence"), QStringLiteral("auto-submitted"),
                                   QStringLiteral("feedback-id")};
    return names;
}

// The messages' UIDs and, for those without one, their sequence numbers: each fetched by what
// it has, so that a number that moved since the listing never names another message.
// They are fetched in the mailbox they were listed from (the first one a message names).
struct Targets {
    QList<qint64> uids, sequences;
    QByteArray mailbox;
    bool empty() const { return uids.isEmpty() && sequences.isEmpty(); }
};

Targets targetsOf(const QList<MailMessage> &messages) {
    Targets t;
    for (const MailMessage &m : messages) {
        // A message without a mailbox goes along with the first one named. Given A in INBOX, B
        // with none and C in Sent, the result holds A and B; loadContentsOf() picks up C in
        // another pass.
        if (t.mailbox.isEmpty()) t.mailbox = m.mailbox;
        if (!m.mailbox.isEmpty() && m.mailbox != t.mailbox) continue;
        if (m.uid) t.uids << *m.uid;
        else if (m.sequence) t.sequences << *m.sequence;
    }
    return t;
}

// One FETCH by UID and one by sequence number (each only when needed); the results by the key
// of the message they answer ("uid:N" / "seq:N").
QCoro::Task<QHash<QString, mail::ImapFetch>> fetchTargets(QPointer<mail::ImapClient> client, Targets t,
                                                        QByteArray items) {
    QHash<QString, mail::ImapFetch> out;
    // `items` comes without parentheses, since both branches add their own. This branch also asks
    // for the UID, because the key is built from it.
    if (!t.uids.isEmpty()) {
        const QList<mail::ImapFetch> got =
            co_await client->fetch(mail::ImapClient::sequenceSet(t.uids), "(UID " + items + ')', true, -1, t.mailbox);
        for (const mail::ImapFetch &f : got)
            if (const mail::ImapValue *uid = f.item("UID")) out.insert(QStringLiteral("uid:") + QString::fromLatin1(uid->text), f);
    }
    // The client may have been deleted during the first FETCH.
    if (!t.sequences.isEmpty() && client) {
        const QList<mail::ImapFetch> got =
            co_await client->fetch(mail::ImapClient::sequenceSet(t.sequences), '(' + items + ')', false, -1, t.mailbox);
        for (const mail::ImapFetch &f : got) out.insert(QStringLiteral("seq:") + QString::number(f.sequence), f);
    }
    co_return out;
}

// The key a fetch result is filed under for `m`: by UID when it has one.
QString targetKey(const MailMessage &m) {
    // Must build the same text as fetchTargets(). A message with neither number gives an empty
    // string, which matches no entry because the stored keys start with "uid:" or "seq:".
    if (m.uid) return QStringLiteral("uid:") + QString::number(*m.uid);
    if (m.sequence) return QStringLiteral("seq:") + QString::number(*m.sequence);
    return {};
}

}  // namespace

std::optional<MailService::PageRange> MailService::pageRange(qint64 exists, int count, int page) {
    if (exists <= 0 || count <= 0 || page <= 0) return std::nullopt;
    // With 45 messages in pages of 20, page 1 is 26..45, page 2 is 6..25, page 3 is cut to 1..5,
    // and page 4 would end at -15, so there is none. The cast widens before multiplying, so a
    // large page number does not overflow int.
    const qint64 last = exists - static_cast<qint64>(page - 1) * count;
    if (last < 1) return std::nullopt;
    return PageRange{std::max<qint64>(1, exists - static_cast<qint64>(page) * count + 1), last};
}

void MailService::sortByDate(QList<MailMessage> &messages) {
    const QDateTime epoch(QDate(1970, 1, 1), QTime(0, 0));
    // The strict comparison and the stable sort leave messages with equal dates, undated ones
    // included, in the order they came.
    std::stable_sort(messages.begin(), messages.end(), [&](const MailMessage &a, const MailMessage &b) {
        return a.decodedDate().value_or(epoch) > b.decodedDate().value_or(epoch);
    });
}

QCoro::Task<mail::ImapClient *> MailService::requireClient() {
    // A failed reopen throws its own error from here; the error below covers having no client at
    // all.
    co_await ensureConnected();
    if (!client_) throw mail::MailError(kestrova::tr(QStringLiteral("Nincs csatlakoztatott levelezőfiók.")).toStdString());
    co_return client_.data();
}

QCoro::Task<QList<MailMessage>> MailService::fetchPage(QByteArray path, int count, int page) {
    QPointer<mail::ImapClient> client = co_await requireClient();
    // SELECT reports how many messages exist now, which pageRange() needs to count back from the
    // newest.
    const mail::ImapSelection sel = co_await client->select(path);
    QList<MailMessage> out;
    const auto range = pageRange(sel.exists, count, page);
    if (!range || !client) co_return out;
    // Sequence numbers grow with arrival, so the upper end is the newest message: with 45 messages
    // and 20 per page, the first page is "26:45".
    const QByteArray set = QByteArray::number(range->first) + ':' + QByteArray::number(range->last);
    // In the mailbox just selected, even when another command has selected another meanwhile.
    const QByteArray items(kEnvelopeItems);
    const QList<mail::ImapFetch> fetched = co_await client->fetch(set, items, false, -1, path);
    for (const mail::ImapFetch &f : fetched) {
        out << MailMessage::fromFetch(f);
        // UIDs and sequence numbers mean something only within their mailbox; targetsOf() later
        // relies on this stamp to fetch from the right one.
        out.last().mailbox = path;
    }
    sortByDate(out);
    co_return out;
}

QCoro::Task<QList<MailMessage>> MailService::fetchInbox(int count, int page) {
    co_return co_await fetchPage(QByteArrayLiteral("INBOX"), count, page);
}

QCoro::Task<QList<MailMessage>> MailService::fetchMailbox(mail::MailMailbox box, int count, int page) {
    co_return co_await fetchPage(box.path, count, page);
}

QString MailService::elonezetSzoveg(const MailMessage &fetched) {
    QString text;
    if (fetched.content && fetched.content->textPlain) text = fetched.content->textPlain->trimmed();
    // HTML is the fallback for a missing or blank plain part. Tags become spaces so that
    // neighbouring words stay apart: "<p>a</p><p>b</p>" ends as "a b". Character entities stay as
    // written.
    if (text.isEmpty() && fetched.content && fetched.content->textHtml) {
        static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
        text = QString(*fetched.content->textHtml).replace(tag, QStringLiteral(" ")).trimmed();
    }
    static const QRegularExpression quote(QStringLiteral("^>.*$"), QRegularExpression::MultilineOption);
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    // Quoted lines must go before white space is collapsed: the pattern finds them by line starts,
    // which the next step removes.
    text.replace(quote, QStringLiteral(" "));
    text = text.replace(blanks, QStringLiteral(" ")).trimmed();
    // Counted in UTF-16 units: 200 pass unchanged, while 201 or more become the first 200 plus the
    // ellipsis.
    if (text.size() <= 200) return text;
    return text.left(200) + QChar(0x2026);
}

QCoro::Task<QHash<QString, QString>> MailService::fetchPreviews(QList<MailMessage> messages) {
    QHash<QString, QString> out;
    QList<MailMessage> kept;
    // The window is cut before the filter, so an oversized message uses up one of the 15 places.
    // An unknown size counts as 0 and passes.
    for (const MailMessage &m : messages.mid(0, kPreviewCount))
        if ((m.uid || m.sequence) && m.size.value_or(0) <= kPreviewMaxBytes) kept << m;
    if (kept.isEmpty()) co_return out;
    try {
        co_await ensureConnected();
        if (!client_) co_return out;
        const QHash<QString, mail::ImapFetch> got = co_await fetchTargets(client_, targetsOf(kept), QByteArrayLiteral("BODY.PEEK[]"));
        for (const MailMessage &m : kept) {
            const auto it = got.constFind(targetKey(m));
            if (it == got.constEnd()) continue;
            MailMessage copy = m;
            copy.takeFetch(*it);
            const QString preview = elonezetSzoveg(copy);
            // The caller looks previews up by m.key(); targetKey() serves only the search in
            // `got`. A message without preview text gets no entry.
            if (!preview.isEmpty()) out.insert(m.key(), preview);
        }
    } catch (const std::exception &) {
    }
    co_return out;
}

QCoro::Task<std::optional<QList<MailMessage>>> MailService::enrichAttachments(QList<MailMessage> messages) {
    if (!client_ || messages.isEmpty()) co_return std::nullopt;
    QList<MailMessage> wanted;
    // Places go by position: among the first 60 messages those that already have a structure are
    // passed over, and no later ones move up.
    for (const MailMessage &m : messages.mid(0, kStructureCount))
        if ((m.uid || m.sequence) && !m.bodyStructure) wanted << m;
    if (wanted.isEmpty()) co_return std::nullopt;
    try {
        const QHash<QString, mail::ImapFetch> got = co_await fetchTargets(client_, targetsOf(wanted), QByteArrayLiteral("BODYSTRUCTURE"));
        bool changed = false;
        // `messages` is this coroutine's own copy, so the caller's list stays untouched whatever
        // happens here.
        for (MailMessage &m : messages) {
            if (m.bodyStructure) continue;
            const auto it = got.constFind(targetKey(m));
            if (it == got.constEnd()) continue;
            // Only a parenthesised list is parsed as a structure; anything else leaves the message
            // without one, so a later call can ask again.
            if (const mail::ImapValue *v = it->item("BODYSTRUCTURE"); v && v->isList()) {
                m.bodyStructure = mail::parseBodyStructure(*v);
                changed = true;
            }
        }
        if (changed) co_return messages;
    } catch (const std::exception &) {
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QList<MailMessage>>> MailService::enrichCategoryHeaders(QList<MailMessage> messages) {
    if (!client_ || messages.isEmpty()) co_return std::nullopt;
    const Targets targets = targetsOf(messages);
    if (targets.empty()) co_return std::nullopt;
    try {
        const QHash<QString, mail::ImapFetch> got = co_await fetchTargets(
            client_, targets,
            QByteArrayLiteral("BODY.PEEK[HEADER.FIELDS (LIST-UNSUBSCRIBE LIST-ID PRECEDENCE AUTO-SUBMITTED FEEDBACK-ID)]"));
        bool changed = false;
        for (MailMessage &m : messages) {
            const auto it = got.constFind(targetKey(m));
            if (it == got.constEnd()) continue;
            // The lookup uses the reply's item name up to its first space, without the field list.
            const mail::ImapValue *v = it->item("BODY[HEADER.FIELDS");
            if (!v) continue;
            // When the text stops after the last field's line break, the added one makes the blank
            // line that ends a header block.
            const auto parsed = mail::parseMessage(v->text + "\r\n");
            if (!parsed) continue;
            for (const QString &name : categoryHeaders()) {
                const QString value = parsed->header(name).trimmed();
                // A header the message already has is kept, so running this again on an enriched
                // list does not add it twice.
                if (value.isEmpty() || m.hasHeader(name)) continue;
                m.addHeader(name, value);
                changed = true;
            }
        }
        if (changed) co_return messages;
    } catch (const std::exception &) {
    }
    co_return std::nullopt;
}

QCoro::Task<MailMessage> MailService::loadContents(MailMessage message) {
    const QList<MailMessage> one{message};
    const QList<MailMessage> got = co_await loadContentsOf(one);
    co_return got.isEmpty() ? message : got.first();
}

QCoro::Task<QList<MailMessage>> MailService::loadContentsOf(QList<MailMessage> messages) {
    QPointer<MailService> self(this);
    // Starts as the input and has its entries updated in place, which keeps the order and leaves
    // failures as given.
    QList<MailMessage> out = messages;
    QList<bool> done(messages.size(), false);
    try {
        co_await ensureConnected();
    } catch (const std::exception &) {
        co_return out;
    }
    // One mailbox at a time: the first one a message still waiting names, with the messages
    // that name it or none.
    while (self && client_) {
        // Each pass finishes at least the message that named the mailbox, or all waiting ones when
        // none names any, so the loop ends. Messages in INBOX, Sent and nowhere take two passes:
        // INBOX with the first and third, then Sent.
        QList<MailMessage> waiting;
        for (qsizetype i = 0; i < out.size(); ++i)
            if (!done[i]) waiting << out[i];
        if (waiting.isEmpty()) break;
        const Targets targets = targetsOf(waiting);
        QHash<QString, mail::ImapFetch> got;
        try {
            if (!targets.empty())
                got = co_await fetchTargets(client_, targets, QByteArrayLiteral("FLAGS BODY.PEEK[]"));
        } catch (const std::exception &) {
            // The messages of this pass are still marked done below, so a failed mailbox is not
            // asked twice and the others get their turn.
            got.clear();
        }
        for (qsizetype i = 0; i < out.size(); ++i) {
            // UIDs repeat between mailboxes, so a message of another mailbox must not be looked up
            // in this answer: it could receive a different message's content.
            if (done[i] || (!out[i].mailbox.isEmpty() && out[i].mailbox != targets.mailbox)) continue;
            done[i] = true;
            const auto it = got.constFind(targetKey(out[i]));
            // An answer without the body, such as flags alone, is not applied.
            if (it != got.constEnd() && it->items.contains(bodyItem())) out[i].takeFetch(*it);
        }
    }
    co_return out;
}

QCoro::Task<MailService::AllContents> MailService::fetchAllContents(mail::MailMailbox box) {
    QPointer<MailService> self(this);
    // A failure here is thrown to the caller; only the slices below turn failures into a count.
    const QList<MailMessage> listed = co_await fetchPage(box.path, kExportCount, 1);
    AllContents out;
    for (qsizetype at = 0; at < listed.size(); at += kExportSlice) {
        const QList<MailMessage> slice = listed.mid(at, kExportSlice);
        const Targets targets = targetsOf(slice);
        if (targets.empty()) continue;
        // Messages with neither UID nor sequence number are not counted. If 45 are listed and only
        // the second slice of 20 fails, 25 arrive and `failed` is 20.
        const int asked = static_cast<int>(targets.uids.size() + targets.sequences.size());
        try {
            // Caught just below, so once the client is gone the remaining slices are added to
            // `failed` and the loop still runs to its end.
            if (!self || !client_) throw mail::MailError("the mail connection was closed");
            const QHash<QString, mail::ImapFetch> got = co_await fetchTargets(client_, targets, QByteArrayLiteral("FLAGS BODY.PEEK[]"));
            int found = 0;
            for (const MailMessage &m : slice) {
                const auto it = got.constFind(targetKey(m));
                if (it == got.constEnd() || !it->items.contains(bodyItem())) continue;
                MailMessage full = m;
                full.takeFetch(*it);
                out.messages << full;
                ++found;
            }
            out.failed += asked - found;
        } catch (const std::exception &) {
            out.failed += asked;
        }
    }
    co_return out;
}

QCoro::Task<QList<MailMessage>> MailService::keres(QString query, int pageSize, std::optional<mail::MailMailbox> box) {
    QList<MailMessage> out;
    const QString q = query.trimmed();
    if (q.isEmpty()) co_return out;
    co_await ensureConnected();
    // Held locally because client_ can be replaced during the search; the fetch then still goes to
    // the client that found the UIDs.
    QPointer<mail::ImapClient> client = client_;
    if (!client) co_return out;
    // Named before the co_await: GCC 12 mis-destroys the temporaries of a conditional inside a
    // co_await expression (the chosen branch's copy released twice, the other branch's never
    // made but released), which frees the caller's mailbox name under it.
    const QByteArray path = box ? box->path : QByteArrayLiteral("INBOX");
    // OR is a prefix operator taking exactly two keys, so four keys need three of them: ((FROM or
    // TO) or CC) or SUBJECT.
    const QList<mail::ImapArg> criteria{
        mail::ImapArg::raw("OR"),   mail::ImapArg::raw("OR"),   mail::ImapArg::raw("OR"),
        mail::ImapArg::raw("FROM"), mail::ImapArg::string(q),   mail::ImapArg::raw("TO"),
        mail::ImapArg::string(q),   mail::ImapArg::raw("CC"),   mail::ImapArg::string(q),
        mail::ImapArg::raw("SUBJECT"), mail::ImapArg::string(q)};
    // The folder is selected in the search's own turn: a command of another task between a
    // separate SELECT and the SEARCH could select another folder and have it searched.
    QList<quint32> uids = co_await client->uidSearch(criteria, path);
    if (uids.isEmpty() || !client) co_return out;
    // Takes the tail, where the highest UIDs stand when the server answers in ascending order: 130
    // hits with a page of 50 keep indexes 80 to 129. A page size of 0 or less keeps them all.
    if (pageSize > 0 && uids.size() > pageSize) uids = uids.mid(uids.size() - pageSize);
    QList<qint64> set(uids.begin(), uids.end());
    const QByteArray uidSet = mail::ImapClient::sequenceSet(set), items(kEnvelopeItems);
    const QList<mail::ImapFetch> fetched = co_await client->fetch(uidSet, items, true, -1, path);
    for (const mail::ImapFetch &f : fetched) {
        out << MailMessage::fromFetch(f);
        out.last().mailbox = path;
    }
    // UIDs follow the order of arrival in the mailbox, which can differ from the dates the
    // messages carry.
    sortByDate(out);
    co_return out;
}
