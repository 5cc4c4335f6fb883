/*
 * Keeps the first messages of a mailbox as one JSON file per address and box, so that a list can
 * be shown again from disk. ment() writes through toJsonText(), and olvas() reads back through
 * fromJson(); the two must agree on member names and types. Bodies are not stored, only the list
 * data, the flags, the preview and the threading headers. Both directions are best effort: a
 * failure yields no file or an empty list, not an exception.
 */
#include "services/mail/mail_cache.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "core/app_paths.h"
#include "core/json_text.h"
#include "platform/files/kept_file.h"

namespace {

QJsonValue textOrNull(const QString &s, bool present = true) { return present ? QJsonValue(s) : QJsonValue(); }

// A text member, or none when it is missing or null; false when it is there with another type.
bool optionalText(const QJsonObject &o, const char *key, QString &out) {
    // `out` is left untouched for a missing or null member, so the caller's initial value stands.
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return true;
    if (!v.isString()) return false;
    out = v.toString();
    return true;
}

bool optionalInteger(const QJsonObject &o, const char *key, std::optional<qint64> &out) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return true;
    if (!v.isDouble()) return false;
    const double d = v.toDouble();
    if (d != static_cast<double>(static_cast<qint64>(d))) return false;
    out = static_cast<qint64>(d);
    return true;
}

}  // namespace

// Has the folder ensured on each call, so a path from fajl() can be written to directly.
QString MailCache::mappa() {
    const QString dir = AppPaths::appSupportDir() + QStringLiteral("/mail_cache");
    kept_file::ensureFolder(dir);
    return dir;
}

QString MailCache::kulcs(const QString &address, const QString &boxKey) {
    QString key = address.toLower() + QStringLiteral("__") + boxKey.toLower();
    for (QChar &c : key) {
        const char16_t u = c.unicode();
        const bool keep = (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '@' || u == '.' || u == '-';
        if (!keep) c = QLatin1Char('_');
    }
    return key;
}

QString MailCache::fajl(const QString &address, const QString &boxKey) {
    return mappa() + QLatin1Char('/') + kulcs(address, boxKey) + QStringLiteral(".json");
}

// The sender is taken from the envelope, else from the parsed content, else from the raw header.
// Address and name come from the same source, so a name is not paired with another source's
// address.
QByteArray MailCache::toJsonText(const MailMessage &m, const QString &preview) {
    QString from, fromName;
    if (!m.envelope.from.isEmpty()) {
        from = m.envelope.from.first().address;
        fromName = m.envelope.from.first().name;
    } else if (m.content && !m.content->from.isEmpty()) {
        from = m.content->from.first().address;
        fromName = m.content->from.first().name;
    } else if (const auto parsed = mail::parseAddressList(m.header(QStringLiteral("from")).toUtf8()); !parsed.isEmpty()) {
        from = parsed.first().address;
        fromName = parsed.first().name;
    }
    QJsonArray to;
    // Only the addresses are stored; fromJson() gives the recipients back with empty names.
    for (const mail::MailAddress &a : m.envelope.to) to.append(a.address);
    const auto date = m.decodedDate();
    const auto subject = m.decodedSubject();
    // An absent header and an empty one are both stored as null.
    auto headerOrNull = [&](const char *name) {
        const QString v = m.header(QString::fromLatin1(name));
        return v.isEmpty() ? QJsonValue() : QJsonValue(v);
    };
    // fromJson() puts the stored preview into this header. A message that came from the cache thus
    // keeps its old preview when it is written again without a new one.
    const QString ownPreview = m.header(QStringLiteral("x-kvo-preview"));
    const QString shown = preview.isEmpty() ? ownPreview : preview;
    return orderedJsonObject({
        {QStringLiteral("preview"), shown.isEmpty() ? QJsonValue() : QJsonValue(shown)},
        {QStringLiteral("uid"), m.uid ? QJsonValue(static_cast<qint64>(*m.uid)) : QJsonValue()},
        {QStringLiteral("seq"), m.sequence ? QJsonValue(*m.sequence) : QJsonValue()},
        {QStringLiteral("subject"), textOrNull(subject.value_or(QString()), subject.has_value())},
        {QStringLiteral("from"), textOrNull(from, !from.isEmpty())},
        {QStringLiteral("fromName"), textOrNull(fromName, !fromName.isEmpty())},
        {QStringLiteral("to"), to},
        {QStringLiteral("date"), date ? QJsonValue(date->toString(Qt::ISODate)) : QJsonValue()},
        {QStringLiteral("seen"), m.hasFlag(QStringLiteral("\\Seen"))},
        {QStringLiteral("flagged"), m.hasFlag(QStringLiteral("\\Flagged"))},
        {QStringLiteral("answered"), m.hasFlag(QStringLiteral("\\Answered"))},
        {QStringLiteral("messageId"), headerOrNull("message-id")},
        {QStringLiteral("inReplyTo"), headerOrNull("in-reply-to")},
        {QStringLiteral("references"), headerOrNull("references")},
    });
}

// A missing or null member is accepted, but one of the wrong type usually rejects the whole
// message. The exceptions are the three flags, and a fromName that has no sender to belong to.
std::optional<MailMessage> MailCache::fromJson(const QJsonValue &value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    MailMessage m;
    std::optional<qint64> uid, seq;
    QString preview, subjectText, from, fromName, dateText, messageId, inReplyTo, references;
    if (!optionalInteger(o, "uid", uid) || !optionalInteger(o, "seq", seq)) return std::nullopt;
    if (!optionalText(o, "preview", preview) || !optionalText(o, "from", from) ||
        !optionalText(o, "date", dateText) || !optionalText(o, "messageId", messageId) ||
        !optionalText(o, "inReplyTo", inReplyTo) || !optionalText(o, "references", references))
        return std::nullopt;
    // The subject is checked apart from the other texts because an empty subject and none at all
    // must stay distinct: "" sets the envelope's subject, null leaves it unset.
    const QJsonValue subject = o.value(QLatin1String("subject"));
    if (!subject.isUndefined() && !subject.isNull() && !subject.isString()) return std::nullopt;
    subjectText = subject.toString();
    if (!from.isEmpty() && !optionalText(o, "fromName", fromName)) return std::nullopt;
    const QJsonValue to = o.value(QLatin1String("to"));
    if (!to.isUndefined() && !to.isNull() && !to.isArray()) return std::nullopt;
    for (const QJsonValue &a : to.toArray()) {
        if (!a.isString()) return std::nullopt;
        m.envelope.to.append({QString(), a.toString()});
    }
    // IMAP UIDs are 32-bit and start at 1. A value outside that range leaves the message without a
    // UID instead of wrapping: 4294967296 would otherwise become 0.
    if (uid && *uid > 0 && *uid <= 0xffffffffLL) m.uid = static_cast<quint32>(*uid);
    m.sequence = seq;
    std::optional<QDateTime> date;
    if (!dateText.isEmpty()) {
        const QDateTime d = QDateTime::fromString(dateText, Qt::ISODate);
        // An unreadable date does not reject the message; it is merely left undated.
        if (d.isValid()) date = d;
    }
    m.envelope.date = date;
    if (subject.isString()) m.envelope.subject = subjectText;
    if (!from.isEmpty()) m.envelope.from.append({fromName, from});
    QStringList flags;
    // Only a literal true sets a flag; a missing member, null or the number 1 counts as unset. The
    // flag list itself is set even when it stays empty.
    if (o.value(QLatin1String("seen")) == QJsonValue(true)) flags << QStringLiteral("\\Seen");
    if (o.value(QLatin1String("flagged")) == QJsonValue(true)) flags << QStringLiteral("\\Flagged");
    if (o.value(QLatin1String("answered")) == QJsonValue(true)) flags << QStringLiteral("\\Answered");
    m.flags = flags;
    // The headers are rebuilt beside the envelope because some values are looked up there:
    // toJsonText() reads the preview, message-id, in-reply-to and references from headers, and
    // would lose them on the next write.
    if (!subjectText.isEmpty()) m.addHeader(QStringLiteral("subject"), subjectText);
    if (!from.isEmpty())
        m.addHeader(QStringLiteral("from"), fromName.isEmpty() ? from : fromName + QStringLiteral(" <") + from + QLatin1Char('>'));
    if (date) m.addHeader(QStringLiteral("date"), date->toString(Qt::RFC2822Date));
    if (!preview.isEmpty()) m.addHeader(QStringLiteral("x-kvo-preview"), preview);
    if (!messageId.isEmpty()) m.addHeader(QStringLiteral("message-id"), messageId);
    if (!inReplyTo.isEmpty()) m.addHeader(QStringLiteral("in-reply-to"), inReplyTo);
    if (!references.isEmpty()) m.addHeader(QStringLiteral("references"), references);
    return m;
}

// Stores at most kMaxMessages from the front of the list, so the caller's order decides which are
// kept. A failure is swallowed, and the caller is not told.
void MailCache::ment(const QString &address, const QString &boxKey, const QList<MailMessage> &messages,
                     const QHash<QString, QString> &previews, std::optional<quint32> uidValidity) {
    try {
        QByteArray list = "[";
        for (const MailMessage &m : messages.mid(0, kMaxMessages)) {
            // The opening bracket makes the size 1, so the first message gets no comma before it.
            if (list.size() > 1) list += ',';
            // Without an entry in `previews` the text is empty, and toJsonText() falls back on the
            // message's own preview header.
            list += toJsonText(m, previews.value(m.key()));
        }
        list += ']';
        const QByteArray text = "{\"uidValidity\":" +
                                (uidValidity ? QByteArray::number(*uidValidity) : QByteArray("null")) +
                                ",\"messages\":" + list + '}';
        kept_file::writeAtomically(fajl(address, boxKey), text);
    } catch (...) {
    }
}

// An empty list stands for every kind of miss: no file, broken JSON, another UIDVALIDITY or
// nothing stored.
QList<MailMessage> MailCache::olvas(const QString &address, const QString &boxKey, std::optional<quint32> uidValidity) {
    QList<MailMessage> out;
    try {
        QFile file(fajl(address, boxKey));
        if (!file.open(QIODevice::ReadOnly)) return out;
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
        if (!doc.isObject()) return out;
        const QJsonObject o = doc.object();
        const QJsonValue written = o.value(QLatin1String("uidValidity"));
        // A changed UIDVALIDITY means that the stored UIDs may now name other messages, so the
        // whole file is ignored. A file written with null is refused too once the caller knows a
        // value; a caller without one accepts whatever was written.
        if (uidValidity && (!written.isDouble() || static_cast<qint64>(written.toDouble()) != static_cast<qint64>(*uidValidity)))
            return out;
        const QJsonValue list = o.value(QLatin1String("messages"));
        if (!list.isArray()) return out;
        // An entry that fromJson() refuses is skipped, and the rest of the list is still used.
        for (const QJsonValue &v : list.toArray())
            if (auto m = fromJson(v)) out << *m;
    } catch (...) {
        // Drops what was gathered so far, so that a read cut short does not pass for a complete
        // list.
        out.clear();
    }
    return out;
}
