#include "models/mail_message.h"

#include "platform/mail/imap_client.h"

namespace {

QList<mail::MailAddress> addressesOf(const mail::ImapValue &list) {
    QList<mail::MailAddress> out;
    if (!list.isList()) return out;
    for (const mail::ImapValue &a : list.items) {
        // (name adl mailbox host); a group starts with host NIL and ends with mailbox NIL.
        if (!a.isList() || a.items.size() < 4) continue;
        const QByteArray mailbox = a.items[2].asText();
        const QByteArray host = a.items[3].asText();
        if (mailbox.isEmpty() || a.items[3].isNil()) continue;
        out.append({mail::decodeHeaderText(a.items[0].asText()),
                    QString::fromUtf8(mailbox) + QLatin1Char('@') + QString::fromUtf8(host)});
    }
    return out;
}

MailEnvelope envelopeOf(const mail::ImapValue &v) {
    MailEnvelope e;
    if (!v.isList() || v.items.size() < 10) return e;
    const QList<mail::ImapValue> &f = v.items;
    e.date = mail::parseMailDate(f[0].asText());
    if (!f[1].isNil()) e.subject = mail::decodeHeaderText(f[1].asText());
    e.from = addressesOf(f[2]);
    e.to = addressesOf(f[5]);
    e.cc = addressesOf(f[6]);
    e.inReplyTo = QString::fromUtf8(f[8].asText()).trimmed();
    e.messageId = QString::fromUtf8(f[9].asText()).trimmed();
    return e;
}

}  // namespace

QString MailMessage::header(const QString &name) const {
    for (const auto &[n, v] : headers)
        if (n == name) return v;
    return {};
}

bool MailMessage::hasHeader(const QString &name) const {
    for (const auto &[n, v] : headers)
        if (n == name && !v.trimmed().isEmpty()) return true;
    return false;
}

bool MailMessage::hasFlag(const QString &flag) const {
    return flags && flags->contains(flag, Qt::CaseInsensitive);
}

std::optional<QDateTime> MailMessage::decodedDate() const {
    const QString date = header(QStringLiteral("date"));
    if (!date.isEmpty())
        if (auto d = mail::parseMailDate(date.toUtf8())) return d;
    return envelope.date;
}

std::optional<QString> MailMessage::decodedSubject() const {
    for (const auto &[n, v] : headers)
        if (n == QLatin1String("subject")) return v;
    return envelope.subject;
}

bool MailMessage::hasAttachments() const {
    if (content && !content->attachments.isEmpty()) return true;
    return bodyStructure && !bodyStructure->attachments().isEmpty();
}

QString MailMessage::key() const {
    if (uid) return QStringLiteral("uid:") + QString::number(*uid);
    if (sequence) return QStringLiteral("seq:") + QString::number(*sequence);
    return QStringLiteral("null");
}

MailMessage MailMessage::fromFetch(const mail::ImapFetch &fetch) {
    MailMessage m;
    m.sequence = fetch.sequence;
    m.takeFetch(fetch);
    if (const mail::ImapValue *env = fetch.item("ENVELOPE")) {
        m.envelope = envelopeOf(*env);
        if (!m.envelope.messageId.isEmpty() && !m.hasHeader(QStringLiteral("message-id")))
            m.addHeader(QStringLiteral("message-id"), m.envelope.messageId);
        if (!m.envelope.inReplyTo.isEmpty() && !m.hasHeader(QStringLiteral("in-reply-to")))
            m.addHeader(QStringLiteral("in-reply-to"), m.envelope.inReplyTo);
    }
    return m;
}

void MailMessage::takeFetch(const mail::ImapFetch &fetch) {
    // New headers or a new subject may change the category.
    categoryRules = 0;
    if (const mail::ImapValue *v = fetch.item("UID")) {
        bool ok = false;
        const quint32 u = v->text.toUInt(&ok);
        if (ok) uid = u;
    }
    if (const mail::ImapValue *v = fetch.item("FLAGS"); v && v->isList()) {
        QStringList f;
        for (const mail::ImapValue &x : v->items) f << QString::fromLatin1(x.text);
        flags = f;
    }
    if (const mail::ImapValue *v = fetch.item("RFC822.SIZE")) size = v->text.toLongLong();
    if (const mail::ImapValue *v = fetch.item("BODYSTRUCTURE"); v && v->isList())
        bodyStructure = mail::parseBodyStructure(*v);
    if (const auto body = fetch.items.constFind("BODY[]"); body != fetch.items.constEnd()) {
        const mail::ImapValue *v = &*body;
        if (auto parsed = mail::parseMessage(v->text)) {
            headers = parsed->headers;
            content = std::move(parsed);
        }
    }
    if (const mail::ImapValue *v = fetch.item("BODY[HEADER.FIELDS")) {
        if (auto parsed = mail::parseMessage(v->text + "\r\n"))
            for (const auto &[n, value] : parsed->headers) addHeader(n, value);
    }
}
