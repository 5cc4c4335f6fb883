// The writing side of MailService: building messages, sending them through the account's
// submission server, drafts on the IMAP server, marking answered messages and redirecting.
#include "services/mail/mail_service.h"

#include <QDateTime>
#include <QRegularExpression>

#include "core/config.h"
#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "platform/mail/address_text.h"
#include "platform/mail/smtp_client.h"
#include "services/mail/gmail_oauth_service.h"
#include "services/mail/mail_html.h"
#include "services/mail/mail_preset.h"

namespace {

// Builds outgoing messages and takes them to the SMTP submission server or to the drafts mailbox.
// Sending runs from address parsing through message building to submission, and then stores a copy
// in the mailbox flagged \Sent; a draft takes the same building step but is appended over IMAP
// instead. Errors before or during submission are thrown to the caller, while later or secondary
// failures are swallowed or returned as a note, so a sent message is not reported as unsent. Draft
// operations may select another mailbox, so the previous selection is remembered first and
// restored at the end.
QString l10n(const char *text) { return kestrova::tr(QString::fromUtf8(text)); }

// Being [[noreturn]], it can end a branch without a return after it. The text is already
// translated and travels in the exception as UTF-8.
[[noreturn]] void failWith(const QString &text) { throw mail::MailError(text.toStdString()); }

// An address as the submission server and the headers take it: one local part, "@", one domain,
// nothing that could end a command or a header.
bool addressShaped(const QString &a) {
    static const QRegularExpression re(QStringLiteral("^[^\\s@<>()\\[\\],;:\"\\\\]+@[^\\s@<>()\\[\\],;:\"\\\\]+$"));
    return re.match(a).hasMatch();
}

// Expects mine already trimmed and in lower case; only the list's side is normalized here.
bool listHas(const QList<mail::MailAddress> &list, const QString &mine) {
    for (const mail::MailAddress &a : list)
        if (a.address.trimmed().toLower() == mine) return true;
    return false;
}

QString appended(const QString &list, const QString &address) {
    return list.trimmed().isEmpty() ? address : list + QStringLiteral(", ") + address;
}

// Flag lists built outside the coroutines (GCC 12 cannot put a braced literal list in a frame).
QStringList flagList(std::initializer_list<const char *> flags) {
    QStringList out;
    for (const char *f : flags) out << QString::fromLatin1(f);
    return out;
}

// Gives the envelope form of the list: addresses only, without display names.
QList<QByteArray> bare(const QList<mail::MailAddress> &list) {
    QList<QByteArray> out;
    for (const mail::MailAddress &a : list) out << a.address.toUtf8();
    return out;
}

}  // namespace

// Turns typed text into addresses or throws at the first bad piece, so one wrong recipient stops
// the whole message rather than being dropped.
QList<mail::MailAddress> MailService::cimLista(const QString &text) {
    QList<mail::MailAddress> out;
    // A display name may hold "," or ";" inside its quotes: the text is split only outside
    // quotes and angle brackets, and each piece goes through GMime's address parser, so a name
    // such as "X, evil@y.com;" never becomes a recipient of its own.
    for (const QString &piece : mail::splitAddressText(text)) {
        const QList<mail::MailAddress> parsed = mail::parseAddressList(piece.toUtf8());
        // Each piece must give exactly one address: none means unreadable text, and more than one
        // would mean the split and the parser disagree about where a recipient ends.
        if (parsed.size() != 1 || !addressShaped(parsed.first().address.trimmed()))
            failWith(l10n("Érvénytelen cím: ") + mail::oneLine(piece));
        out << mail::MailAddress{QString(), parsed.first().address.trimmed()};
    }
    return out;
}

// Makes the message and its recipient list together, so both come from the same parsed addresses.
// Throws when no account is connected or any address field is invalid.
MailService::Epitett MailService::epitUzenet(const MailContent &c, bool replyHeaders) const {
    if (!account_) failWith(l10n("Nincs csatlakoztatott levelezőfiók."));
    const EmailAccount &account = *account_;
    const QString signature = c.signature.trimmed();
    // Lower case serves only for comparison; the address added to Cc or Bcc keeps the account's
    // own spelling.
    const QString mine = account.email.trimmed().toLower();
    QString cc = c.cc, bcc = c.bcc;
    const QList<mail::MailAddress> to = cimLista(c.to);
    if (!mine.isEmpty()) {
        // The Cc step comes before the Bcc one, which parses cc again and sees the result. With
        // both settings on, the own address lands in Cc only, and the sender gets one copy.
        if (emailCcSelf().value() && !listHas(to, mine) && !listHas(cimLista(cc), mine))
            cc = appended(cc, account.email.trimmed());
        if (emailBccSelf().value() && !listHas(to, mine) && !listHas(cimLista(cc), mine) && !listHas(cimLista(bcc), mine))
            bcc = appended(bcc, account.email.trimmed());
    }
    mail::OutgoingMessage m;
    m.from = {account.name.isEmpty() ? account.email : account.name, account.email.trimmed()};
    m.to = to;
    m.cc = cimLista(cc);
    m.bcc = cimLista(bcc);
    m.replyTo = cimLista(c.replyTo);
    m.subject = c.subject;
    // The line "-- ", with its trailing space, is the usual signature separator by which mail
    // programs recognize and fold signatures.
    m.plainBody = signature.isEmpty() ? c.body : c.body + QStringLiteral("\n\n-- \n") + signature;
    // A missing or blank HTML body leaves htmlBody unset. The plain body is filled in either case.
    if (c.html && !c.html->trimmed().isEmpty()) {
        QString html = *c.html;
        if (!signature.isEmpty())
            html += QStringLiteral("<br><br><div>-- <br>") + plainToHtml(signature) + QStringLiteral("</div>");
        m.htmlBody = QStringLiteral("<html><body>") + html + QStringLiteral("</body></html>");
    }
    // send asks for the reply headers, while mentPiszkozat does not, so a saved draft carries no
    // thread link.
    if (replyHeaders) {
        if (c.inReplyTo && !c.inReplyTo->trimmed().isEmpty()) m.inReplyTo = c.inReplyTo->trimmed();
        if (c.references && !c.references->trimmed().isEmpty()) m.references = c.references->trimmed();
    }
    // Three headers are set because mail programs differ in which one they read. A priority other
    // than "high" or "low" adds none.
    if (c.priority == QLatin1String("high"))
        m.extraHeaders = {{"X-Priority", QStringLiteral("1 (Highest)")}, {"Importance", QStringLiteral("High")},
                          {"X-MSMail-Priority", QStringLiteral("High")}};
    else if (c.priority == QLatin1String("low"))
        m.extraHeaders = {{"X-Priority", QStringLiteral("5 (Lowest)")}, {"Importance", QStringLiteral("Low")},
                          {"X-MSMail-Priority", QStringLiteral("Low")}};
    m.attachments = c.attachments;
    Epitett out;
    out.message = mail::buildMessage(m);
    // Bcc recipients belong in this list, since the submission server delivers by the envelope and
    // not by the headers.
    out.recipients = bare(m.to) + bare(m.cc) + bare(m.bcc);
    return out;
}

// Runs one SMTP session for one message: credentials, connection, sending, quit. A thrown error
// means the caller must not treat the message as sent.
QCoro::Task<> MailService::submit(QByteArray from, QList<QByteArray> recipients, QByteArray message) {
    if (!account_) failWith(l10n("Nincs csatlakoztatott levelezőfiók."));
    // Tested before any token is fetched or connection opened.
    if (recipients.isEmpty()) throw mail::SmtpError(500, QStringLiteral("no recipients"));
    // A copy, because the account member could change or disappear while the coroutine waits for
    // the token.
    const EmailAccount account = *account_;
    mail::SmtpSettings s;
    // A Google account signs in to submission with a fresh access token (SASL XOAUTH2), as it
    // does to IMAP; the token lives only for this session.
    if (account.authType == QLatin1String("gmail_oauth")) {
        QPointer<MailService> self(this);
        const QString refreshToken = account.refreshToken;
        s.secret = co_await GmailOAuthService::refreshAccessToken(refreshToken);
        // Members such as connectTimeoutMs_ are read below and the SMTP client gets this as its
        // parent, so the coroutine must stop if the service died during the token request.
        if (!self) throw mail::SmtpError(0, QStringLiteral("the mail service was closed"));
        s.xoauth2 = true;
    } else {
        s.secret = account.password;
    }
    s.host = account.smtpHost;
    s.port = account.smtpPort;
    s.portMap = AppConfig::value(QString::fromLatin1(MailConfig::kPortMap));
    s.ehloName = AppConfig::value(QString::fromLatin1(MailConfig::kEhloName));
    // A separate login name is optional; without one the e-mail address is used.
    s.user = account.userName.isEmpty() ? account.email.trimmed() : account.userName;
    s.connectTimeoutMs = connectTimeoutMs_;
    QPointer<mail::SmtpClient> smtp = new mail::SmtpClient(this);
    // Schedules the SMTP client's deletion on every way out, exceptions included, which is why it
    // is a destructor. deleteLater waits for the event loop, so the object is not destroyed under
    // a call of its own still running. The QPointer covers the case where the parent has deleted
    // it first.
    struct Drop {
        QPointer<mail::SmtpClient> &p;
        ~Drop() {
            if (p) p->deleteLater();
        }
    } drop{smtp};
    co_await smtp->open(s);
    co_await smtp->sendMail(std::move(from), std::move(recipients), std::move(message));
    if (smtp) co_await smtp->quit();
}

// An empty result means no problem to report; a text means the message went out but its copy was
// not stored. A failed submission throws instead.
QCoro::Task<std::optional<QString>> MailService::send(MailContent content) {
    QPointer<MailService> self(this);
    QPointer<mail::ImapClient> client = co_await requireClient();
    // Built before the connection to the submission server, so a bad address stops the process
    // with nothing sent.
    const Epitett built = epitUzenet(content, true);
    co_await submit(account_->email.trimmed().toUtf8(), built.recipients, built.message.transmitted);
    // Sent. What follows only keeps a copy: its failure is a note beside the success.
    const std::optional<QString> note = l10n("Elküldve, de a Küldött mappába nem sikerült menteni.");
    try {
        if (!self || !client) co_return note;
        // The list already at hand saves a round trip; the server is asked only when it is empty.
        QList<mail::MailMailbox> boxes = client->lastList();
        if (boxes.isEmpty()) boxes = co_await client->list();
        if (!client) co_return note;
        for (const mail::MailMailbox &box : boxes) {
            if (!box.flags.contains(QStringLiteral("\\Sent"), Qt::CaseInsensitive)) continue;
            const QStringList seen = flagList({"\\Seen"});
            co_await client->append(box.path, seen, built.message.kept);
            // One copy is enough even if several mailboxes carry \Sent.
            break;
        }
    } catch (const std::exception &) {
        co_return note;
    }
    co_return std::nullopt;
}

// Failure is not reported: the message then comes back with its old flags, as the reply itself
// does not depend on this mark.
QCoro::Task<MailMessage> MailService::jelolMegvalaszolt(MailMessage message) {
    QPointer<mail::ImapClient> client = client_;
    try {
        if (client && (message.uid || message.sequence)) {
            QList<mail::ImapArg> command;
            if (message.uid) command << mail::ImapArg::raw("UID");
            command << mail::ImapArg::raw("STORE")
                    << mail::ImapArg::raw(QByteArray::number(message.uid ? qint64(*message.uid) : *message.sequence))
                    << mail::ImapArg::raw("+FLAGS.SILENT") << mail::ImapArg::raw("(\\Answered)");
            co_await client->run(command);
            // The .SILENT form asks the server not to send the new flags back, so the local list
            // is updated here, after the command has succeeded.
            QStringList flags = message.flags.value_or(QStringList());
            if (!flags.contains(QStringLiteral("\\Answered"))) flags << QStringLiteral("\\Answered");
            message.flags = flags;
        }
    } catch (const std::exception &) {
    }
    co_return message;
}

// No client, no drafts mailbox and a failed list all give an empty optional, which callers treat
// as one case.
QCoro::Task<std::optional<mail::MailMailbox>> MailService::piszkozatBox() {
    try {
        if (!client_) co_return std::nullopt;
        co_return findSpecial(co_await client_->list(), MailPurpose::Drafts);
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
}

// Does nothing when no mailbox was selected before or when drafts was the one, since the selection
// is then already right. A failed select is ignored, so it cannot spoil the result of the draft
// operation.
QCoro::Task<> MailService::restoreSelection(QPointer<mail::ImapClient> client, QByteArray previous, QByteArray drafts) {
    if (!client || previous.isEmpty() || previous == drafts) co_return;
    try {
        co_await client->select(previous);
    } catch (const std::exception &) {
    }
}

QCoro::Task<> MailService::torolPiszkozatIn(mail::MailMailbox box, quint32 uid) {
    QPointer<mail::ImapClient> client = client_;
    try {
        // IMAP UIDs start at 1, so 0 can name no message.
        if (!client || uid == 0) co_return;
        // The commands below carry no mailbox and act on the selected one; without this select the
        // UID would be looked up in another mailbox.
        co_await client->select(box.path);
        if (!client) co_return;
        const QByteArray set = QByteArray::number(uid);
        const QList<mail::ImapArg> store{mail::ImapArg::raw("UID"), mail::ImapArg::raw("STORE"), mail::ImapArg::raw(set),
                                         mail::ImapArg::raw("+FLAGS.SILENT"), mail::ImapArg::raw("(\\Deleted)")};
        co_await client->run(store);
        // EXPUNGE would remove every \Deleted message of the mailbox; UID EXPUNGE only this one.
        const QList<mail::ImapArg> expunge{mail::ImapArg::raw("UID"), mail::ImapArg::raw("EXPUNGE"), mail::ImapArg::raw(set)};
        // UID EXPUNGE exists only with the UIDPLUS extension. On other servers the draft stays in
        // the mailbox, marked \Deleted.
        if (client && client->hasCapability(QStringLiteral("UIDPLUS"))) co_await client->run(expunge);
    } catch (const std::exception &) {
    }
}

QCoro::Task<> MailService::torolPiszkozat(quint32 uid) {
    const std::optional<mail::MailMailbox> drafts = co_await piszkozatBox();
    QPointer<mail::ImapClient> client = client_;
    if (!drafts || !client) co_return;
    // Read before the deletion selects the drafts mailbox, or there would be nothing to return to.
    const QByteArray previous = client->selectedPath();
    co_await torolPiszkozatIn(*drafts, uid);
    co_await restoreSelection(client, previous, drafts->path);
}

// Saves the new draft before deleting the previous one, so a failed append leaves the old draft in
// place. Returns the new UID, or nothing when saving failed or the append gave no UID.
QCoro::Task<std::optional<quint32>> MailService::mentPiszkozat(MailContent content, std::optional<quint32> previousUid) {
    const std::optional<mail::MailMailbox> drafts = co_await piszkozatBox();
    QPointer<mail::ImapClient> client = client_;
    if (!drafts || !client) co_return std::nullopt;
    const QByteArray previous = client->selectedPath();
    std::optional<quint32> uid;
    try {
        const Epitett built = epitUzenet(content, false);
        const QStringList flags = flagList({"\\Draft", "\\Seen"});
        uid = co_await client->append(drafts->path, flags,
                                      built.message.kept);
        // The old draft is deleted only when the new one's UID is known and differs: with
        // previousUid 40 and new UID 41, message 40 goes.
        if (uid && previousUid && *previousUid != *uid) co_await torolPiszkozatIn(*drafts, *previousUid);
    } catch (const std::exception &) {
        // An invalid address lands here too, since epitUzenet throws on it: the caller gets no UID
        // rather than an exception.
        uid.reset();
    }
    // Placed after the try block so that it runs after a failure as well; C++ does not allow
    // co_await inside a catch handler.
    co_await restoreSelection(client, previous, drafts->path);
    co_return uid;
}

// Sends the stored message on as it is, with Resent- headers placed on top, instead of composing a
// new one. Throws when an address is wrong, the download yields nothing or submission fails.
QCoro::Task<> MailService::redirect(MailMessage message, QString recipients) {
    QPointer<mail::ImapClient> client = co_await requireClient();
    const EmailAccount account = *account_;
    // Parsed before the download, so a mistyped recipient is reported without fetching the
    // message.
    const QList<mail::MailAddress> to = cimLista(recipients);
    QByteArray raw;
    try {
        if (message.uid || message.sequence) {
            const QByteArray set = QByteArray::number(message.uid ? qint64(*message.uid) : *message.sequence);
            // BODY.PEEK fetches the full source without setting \Seen; the server answers it under
            // the name BODY[], which is looked up below.
            const QList<mail::ImapFetch> got = co_await client->fetch(set, QByteArrayLiteral("(BODY.PEEK[])"), bool(message.uid));
            for (const mail::ImapFetch &f : got)
                if (const mail::ImapValue *v = f.item("BODY[]")) raw = v->text;
        }
    } catch (const std::exception &) {
        raw.clear();
    }
    // Covers a failed fetch, an empty answer and a message without UID or sequence number, so an
    // empty mail is not sent on.
    if (raw.trimmed().isEmpty()) failWith(l10n("Az üzenet nem tölthető le — az átirányítás nem ment el."));
    const QString address = account.email.trimmed();
    QStringList resentTo;
    for (const mail::MailAddress &a : to) resentTo << a.address;
    const QList<QPair<QByteArray, QString>> resent{
        {"Resent-From", QString::fromUtf8(mail::formatMailbox({account.name.isEmpty() ? address : account.name, address}))},
        {"Resent-To", resentTo.join(QStringLiteral(", "))},
        {"Resent-Date", QDateTime::currentDateTime().toString(Qt::RFC2822Date)},
        {"Resent-Message-Id", QStringLiteral("<%1@%2>").arg(QDateTime::currentMSecsSinceEpoch() * 1000)
                                  .arg(address.mid(address.lastIndexOf(QLatin1Char('@')) + 1))},
    };
    // The envelope holds only the new recipients; the To and Cc inside the original text play no
    // part in delivery.
    co_await submit(address.toUtf8(), bare(to), mail::withHeadersOnTop(raw, resent));
}
