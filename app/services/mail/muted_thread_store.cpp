/*
 * Builds the record of a muted conversation from its messages, keeps the records in the
 * application settings and decides whether a later message belongs to one. Muting and unmuting
 * both read the key list and the records, change them in memory and hand the two to one function
 * that writes them back together. Matching reads Message-ID and sender through the same helpers
 * that built the record, so both sides are trimmed and cased alike.
 */
#include "services/mail/muted_thread_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <algorithm>

#include "core/app_paths.h"
#include "services/mail/mail_text.h"

namespace {

const QString kKeys = QStringLiteral("email_muted");
const QString kRecords = QStringLiteral("email_muted_threads");

QString idOf(const MailMessage &m) {
    QString id = m.header(QStringLiteral("message-id")).trimmed();
    if (id.isEmpty()) id = m.envelope.messageId.trimmed();
    return id;
}

QString senderOf(const MailMessage &m) {
    return m.envelope.from.isEmpty() ? QString() : m.envelope.from.first().address.trimmed().toLower();
}

// A value that is no array gives an empty list, and entries that are empty or not strings are
// dropped, so a damaged record still loads with what is left of it.
QStringList texts(const QJsonValue &v) {
    QStringList out;
    for (const QJsonValue &e : v.toArray())
        if (e.isString() && !e.toString().isEmpty()) out << e.toString();
    return out;
}

QJsonArray array(const QStringList &list) {
    QJsonArray a;
    for (const QString &s : list) a.append(s);
    return a;
}

// Replaces both settings whole, so a caller passes everything that is to stay, not just the
// change.
void store(const QStringList &keys, const QList<MutedThread> &records) {
    auto settings = AppPaths::settings();
    QJsonArray a;
    for (const MutedThread &t : records) a.append(t.toJson());
    settings->setValue(kKeys, keys);
    settings->setValue(kRecords, QString::fromUtf8(QJsonDocument(a).toJson(QJsonDocument::Compact)));
    AppPaths::commitSettings(*settings);
}

}  // namespace

MutedThread MutedThread::of(const QList<MailMessage> &thread) {
    MutedThread t;
    t.key = mail_text::szalKulcs(thread);
    QList<MailMessage> byDate = thread;
    // Undated messages go after the dated ones and keep their order among themselves: none, 5 May,
    // 3 May becomes 3 May, 5 May, none. The root is then the first id met in this order, so a
    // later message supplies it when the oldest has none.
    std::stable_sort(byDate.begin(), byDate.end(), [](const MailMessage &a, const MailMessage &b) {
        const QDateTime da = a.decodedDate().value_or(QDateTime()), db = b.decodedDate().value_or(QDateTime());
        return da.isValid() && (!db.isValid() || da < db);
    });
    for (const MailMessage &m : byDate) {
        const QString id = idOf(m);
        if (!id.isEmpty() && !t.ids.contains(id)) t.ids << id;
        const QString from = senderOf(m);
        if (!from.isEmpty() && !t.senders.contains(from)) t.senders << from;
    }
    if (!t.ids.isEmpty()) t.root = t.ids.first();
    return t;
}

MutedThread MutedThread::fromJson(const QJsonObject &o) {
    MutedThread t;
    t.key = o.value(QStringLiteral("key")).toString();
    t.root = o.value(QStringLiteral("root")).toString();
    t.ids = texts(o.value(QStringLiteral("ids")));
    t.senders = texts(o.value(QStringLiteral("senders")));
    return t;
}

QJsonObject MutedThread::toJson() const {
    return {{QStringLiteral("key"), key},
            {QStringLiteral("root"), root},
            {QStringLiteral("ids"), array(ids)},
            {QStringLiteral("senders"), array(senders)}};
}

bool MutedThread::covers(const MailMessage &message) const {
    const QString from = senderOf(message);
    if (!from.isEmpty() && senders.contains(from)) return true;
    const QString own = idOf(message);
    QString links = message.header(QStringLiteral("references")) + QLatin1Char(' ') +
                    message.header(QStringLiteral("in-reply-to")) + QLatin1Char(' ') + message.envelope.inReplyTo;
    // The test for an empty id is needed because a string contains the empty string, so a record
    // without a root would otherwise cover every message.
    const auto named = [&](const QString &id) { return !id.isEmpty() && (own == id || links.contains(id)); };
    if (named(root)) return true;
    return std::any_of(ids.begin(), ids.end(), named);
}

QList<MutedThread> MutedThreadStore::load() {
    QList<MutedThread> out;
    const QString text = AppPaths::settings()->value(kRecords).toString();
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    for (const QJsonValue &v : doc.array())
        if (v.isObject()) {
            MutedThread t = MutedThread::fromJson(v.toObject());
            // Muting and unmuting find a record by its key, so one without a key could not be
            // replaced or removed.
            if (!t.key.isEmpty()) out << t;
        }
    return out;
}

void MutedThreadStore::mute(const QList<MailMessage> &thread) {
    const MutedThread t = MutedThread::of(thread);
    if (t.key.isEmpty()) return;
    QStringList keys = AppPaths::settings()->value(kKeys).toStringList();
    if (!keys.contains(t.key)) keys << t.key;
    QList<MutedThread> records = load();
    // Dropping the old record before appending keeps one per key; its ids and senders are not
    // merged into the new one.
    records.erase(std::remove_if(records.begin(), records.end(), [&](const MutedThread &r) { return r.key == t.key; }),
                  records.end());
    records << t;
    store(keys, records);
}

void MutedThreadStore::unmute(const QString &key) {
    QStringList keys = AppPaths::settings()->value(kKeys).toStringList();
    keys.removeAll(key);
    QList<MutedThread> records = load();
    records.erase(std::remove_if(records.begin(), records.end(), [&](const MutedThread &r) { return r.key == key; }),
                  records.end());
    store(keys, records);
}
