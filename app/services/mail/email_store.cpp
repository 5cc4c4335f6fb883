/*
 * Merges a user's mail account records from the secure store and a JSON file into one list, and
 * saves, activates and removes accounts in both places. Each public operation first awaits
 * waitTurn(), then holds a Turn until it ends, and reads uid() once so that all its keys and files
 * belong to one user. loadAllUnqueued() is the shared core: it takes over old storage forms and
 * gathers the records, and load(), save() and remove() build on its result. The file carries no
 * secrets but names the per-account keys, which is how those keys are found again. Store failures
 * are mostly caught on the spot so that the file can stand in.
 */
#include "services/mail/email_store.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <cstdio>

#include "platform/async/signal_wait.h"
#include "platform/backend/backend_client.h"
#include "platform/backend/secure_store.h"
#include "platform/files/kept_file.h"

namespace {

QString lower(const QString &s) { return s.toLower(); }

QString joinAddresses(const QList<EmailAccount> &list) {
    QStringList out;
    for (const EmailAccount &a : list) out << a.email;
    return out.join(QStringLiteral(", "));
}

// A user id as it may appear in a file name: anything but letters, digits, "-" and "_" becomes "_".
QString safeUid(const QString &uid) {
    // For example "ab.12@c" gives "ab_12_c". The limit of 128 is needed because isLetterOrNumber()
    // also accepts accented letters. Path separators are replaced too, so the id cannot lead out
    // of the folder.
    QString out = uid;
    for (QChar &c : out)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('-') && c != QLatin1Char('_'))
            c = QLatin1Char('_');
    return out;
}

// Gives no record for broken JSON, for JSON that is not an object, and for an object that
// EmailAccount::fromJson refuses. loadAllUnqueued() relies on this to tell an unreadable entry,
// which it leaves alone, from a usable one.
std::optional<EmailAccount> recordFromText(const QByteArray &text) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return EmailAccount::fromJson(doc.object());
}

QJsonArray withoutSecrets(const QList<EmailAccount> &list) {
    QJsonArray out;
    // The loop variable is a copy on purpose: the caller's list keeps its secrets, and save() and
    // remove() still pass that same list to writeList() afterwards.
    for (EmailAccount a : list) {
        a.password.clear();
        a.refreshToken.clear();
        out.append(a.toJson());
    }
    return out;
}

}  // namespace

// Marks the running operation's place in the queue. Its destructor runs on a normal return and on
// an exception alike, so a failed operation still lets the next one start. The QPointer covers a
// store destroyed while the operation was suspended.
struct EmailStore::Turn {
    QPointer<EmailStore> store;
    ~Turn() {
        if (!store) return;
        // The number must go up before the signal: the woken operations compare serving_ with
        // their own ticket, and with the old number they would all go back to sleep.
        ++store->serving_;
        emit store->operationFinished();
    }
};

EmailStore::EmailStore(backend::SecureStore *store, QString folder, UidSource uid,
                       QString scrambleKey, QObject *parent)
    : QObject(parent),
      store_(store),
      folder_(std::move(folder)),
      uid_(std::move(uid)),
      scrambleKey_(std::move(scrambleKey)) {}

// Each operation draws a ticket when it is called and runs when its number comes up, so the
// operations run in the order of the calls, also when one is called while others wake.
QCoro::Task<> EmailStore::waitTurn() {
    // The QPointer lives in the coroutine's frame, so it can be tested after a wake-up even when
    // the store itself is gone; reading serving_ first would touch a dead object.
    QPointer<EmailStore> self(this);
    // With both counters at 0, the first call draws 0 and runs at once. A second call made
    // meanwhile draws 1 and sleeps until the first one's Turn raises serving_ to 1. One signal
    // wakes every sleeper, hence the loop that checks again.
    const quint64 ticket = nextTicket_++;
    while (self && serving_ != ticket) co_await awaitSignal(this, &EmailStore::operationFinished);
    if (!self) throw std::runtime_error("the mail account store was closed");
}

// The slug is part of stored key names, so changing this mapping would make existing entries
// unreachable under their own key. Only ASCII letters and digits survive; an accented letter
// becomes "_" as well.
QString EmailStore::accKey(const QString &address) {
    QString out = address.toLower();
    for (QChar &c : out) {
        const char16_t u = c.unicode();
        if (!((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9'))) c = QLatin1Char('_');
    }
    return out;
}

QString EmailStore::uid() const {
    // No failure leaves this method: a source that throws, an empty id and an id of spaces alone
    // all end as "anon". A uid_ given to the constructor takes precedence over the backend
    // session.
    try {
        QString id;
        if (uid_) {
            id = uid_();
        } else if (backend::BackendClient::hasInstance()) {
            id = backend::BackendClient::instance().auth().currentSession().user.id;
        }
        id = id.trimmed();
        return id.isEmpty() ? QStringLiteral("anon") : id;
    } catch (...) {
        return QStringLiteral("anon");
    }
}

QString EmailStore::filePathFor(const QString &u) const {
    return folder_ + QStringLiteral("/mail_accounts_") + safeUid(u) + QStringLiteral(".json");
}
QString EmailStore::filePath() const { return filePathFor(uid()); }
QString EmailStore::legacyFilePath() const { return folder_ + QStringLiteral("/mail_accounts.json"); }

void EmailStore::log(const QString &text) const {
    const QByteArray line = "[EMAILSTORE] " + text.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    if (sink_) sink_(text);
}

// XORs each byte with the key, repeated as often as needed, and writes the result as Base64. XOR
// undoes itself: 'a' (0x61) with 'k' (0x6B) gives 0x0A, and 0x0A with 0x6B gives 0x61 again, so
// unscramble() applies the same step.
QByteArray EmailStore::scramble(const QByteArray &plain, const QByteArray &key) {
    QByteArray out = plain;
    if (!key.isEmpty())
        for (qsizetype i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ key[i % key.size()]);
    return out.toBase64();
}

std::optional<QByteArray> EmailStore::unscramble(const QByteArray &text, const QByteArray &key) {
    // Besides having nothing to decode with, an empty key would make i % key.size() a division by
    // zero.
    if (key.isEmpty()) return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(
        text.trimmed(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    QByteArray out = decoded.decoded;
    for (qsizetype i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ key[i % key.size()]);
    return out;
}

// A file that is missing, cannot be opened or does not hold a JSON object reads as an empty
// object, so callers can ask for "accounts", "keys" or "active" without checking first.
QJsonObject EmailStore::readFile(const QString &u) const {
    QFile file(filePathFor(u));
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) return {};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    return doc.isObject() ? doc.object() : QJsonObject();
}

bool EmailStore::writeFile(const QString &u, const QJsonObject &map) const {
    if (!kept_file::writeAtomically(filePathFor(u), QJsonDocument(map).toJson(QJsonDocument::Compact))) {
        log(QStringLiteral("FÁJL-ÍRÁS HIBA: %1").arg(filePathFor(u)));
        return false;
    }
    return true;
}

// Updates the user's file by reading it and replacing only what is given, so other entries in it
// survive. The account list is replaced whole, an empty `active` leaves the stored address as it
// is, and the keys are merged: added without duplicates, then the dropped ones removed. A key that
// is in both lists therefore ends up dropped. Returns false when the write failed.
bool EmailStore::saveToFile(const QString &u, const QList<EmailAccount> &list, const QString &active,
                            const QStringList &addKeys, const QStringList &dropKeys) const {
    QJsonObject map = readFile(u);
    map.insert(QStringLiteral("accounts"), withoutSecrets(list));
    if (!active.isEmpty()) map.insert(QStringLiteral("active"), active);
    QStringList keys;
    for (const QJsonValue &v : map.value(QStringLiteral("keys")).toArray())
        if (v.isString()) keys << v.toString();
    for (const QString &k : addKeys)
        if (!keys.contains(k)) keys << k;
    for (const QString &k : dropKeys) keys.removeAll(k);
    map.insert(QStringLiteral("keys"), QJsonArray::fromStringList(keys));
    return writeFile(u, map);
}

// The key is taken by value because a coroutine outlives the call expression: a reference to the
// caller's temporary could dangle after the first suspension. The same holds for the other
// coroutine parameters here.
QCoro::Task<QList<EmailAccount>> EmailStore::readList(QString key) {
    QList<EmailAccount> out;
    try {
        const std::optional<QByteArray> value = co_await store_->read(key);
        if (!value || value->isEmpty()) co_return out;
        const QJsonDocument doc = QJsonDocument::fromJson(*value);
        for (const QJsonValue &v : doc.array()) {
            if (!v.isObject()) continue;
            if (auto a = EmailAccount::fromJson(v.toObject())) out << *a;
        }
    } catch (const std::exception &) {
        // A store failure gives an empty list instead of an exception, so loadAllUnqueued() goes
        // on with its other sources.
        out.clear();
    }
    co_return out;
}

// Writes the same text twice, the main entry first. Failures go to the caller: save() then turns
// to its file fallback, while remove() logs them and continues.
QCoro::Task<> EmailStore::writeList(QString u, QList<EmailAccount> list) {
    const QByteArray text = EmailAccount::listToJsonText(list);
    co_await store_->write(QStringLiteral("email_accounts_") + u, text);
    co_await store_->write(QStringLiteral("email_accounts_bak_") + u, text);
}

// Takes over the old shared file in an order that can be repeated: secrets into the store, then
// the list and key names into the user's file, and only then the old file is deleted. If a step
// before the deletion fails, the old file stays and the next load tries again.
QCoro::Task<> EmailStore::migrateLegacyFile(QString u) {
    QFile file(legacyFilePath());
    if (!file.exists()) co_return;
    if (!file.open(QIODevice::ReadOnly)) co_return;
    const auto plain = unscramble(file.readAll(), scrambleKey_.toUtf8());
    file.close();
    QJsonObject map;
    if (plain) {
        const QJsonDocument doc = QJsonDocument::fromJson(*plain);
        if (doc.isObject()) map = doc.object();
    }
    // Reached for a missing or wrong key, for damaged Base64 and for text that is not a JSON
    // object. The file is left in place, so a later run with the right key can still read it.
    if (map.isEmpty()) {
        log(QStringLiteral("régi fiókfájl nem olvasható (mail/scramble_key?): %1").arg(legacyFilePath()));
        co_return;
    }
    QList<EmailAccount> found;
    for (const QJsonValue &v : map.value(QStringLiteral("accounts")).toArray())
        if (v.isObject())
            if (auto a = EmailAccount::fromJson(v.toObject())) found << *a;
    // Collects the keys actually written. saveToFile() must record them, since loadAllUnqueued()
    // finds per-account entries only through the file's "keys" list.
    QStringList written;
    try {
        for (const EmailAccount &a : found) {
            const QString key = QStringLiteral("email_acc_%1_%2").arg(u, accKey(a.email));
            co_await store_->write(key, a.toJsonText());
            written << key;
        }
    } catch (const std::exception &e) {
        log(QStringLiteral("régi fiókfájl átvétele nem sikerült: %1").arg(QString::fromUtf8(e.what())));
        co_return;  // the file stays until its secrets are safe in the store
    }
    QList<EmailAccount> merged;
    // The file of the user keeps the list and the keys; its own records win over the legacy ones.
    for (const QJsonValue &v : readFile(u).value(QStringLiteral("accounts")).toArray())
        if (v.isObject())
            if (auto a = EmailAccount::fromJson(v.toObject())) merged << *a;
    for (const EmailAccount &a : found) {
        bool known = false;
        for (const EmailAccount &m : merged) known = known || lower(m.email) == lower(a.email);
        if (!known) merged << a;
    }
    const QString active = map.value(QStringLiteral("active")).toString();
    // The old active address is passed on only when the user's file has none; otherwise the empty
    // string tells saveToFile() to leave the present choice alone.
    if (!saveToFile(u, merged, readFile(u).contains(QStringLiteral("active")) ? QString() : active, written))
        co_return;
    QFile::remove(legacyFilePath());
    log(QStringLiteral("régi fiókfájl átvéve: %1 fiók").arg(found.size()));
}

// The caller must already hold a Turn. Calling loadAll() from inside another operation would draw
// a later ticket and wait for a turn that cannot come before the caller ends. The sources are read
// in a fixed order, because a later record replaces an earlier one with the same address.
QCoro::Task<QList<EmailAccount>> EmailStore::loadAllUnqueued(QString u) {
    co_await migrateLegacyFile(u);
    QList<EmailAccount> result;
    QHash<QString, QString> source;
    // Adds a record or replaces the one with the same address in place, so the order of the list
    // stays stable. With secretsFromEarlier only the empty secrets are filled in: a file record
    // without a password takes the "p" already read from the store, but a record that brings its
    // own password keeps it.
    auto hozzaad = [&](const EmailAccount &account, const QString &src, bool secretsFromEarlier) {
        const QString addr = lower(account.email);
        bool placed = false;
        for (EmailAccount &existing : result) {
            if (lower(existing.email) != addr) continue;
            EmailAccount next = account;
            if (secretsFromEarlier) {
                if (next.password.isEmpty()) next.password = existing.password;
                if (next.refreshToken.isEmpty()) next.refreshToken = existing.refreshToken;
            }
            existing = next;
            placed = true;
            break;
        }
        if (!placed) result << account;
        // Remembers where the record last came from, which decides below whether it needs a new
        // key. An empty src leaves an earlier origin standing.
        if (!src.isEmpty()) source[addr] = src;
    };

    const QJsonObject file = readFile(u);
    // For "anon" itself this would be the same file again, so it stays empty and its contents are
    // not taken twice.
    const QJsonObject anonFile = u == QLatin1String("anon") ? QJsonObject() : readFile(QStringLiteral("anon"));
    // Per-account keys: the ones this user's file and the signed-out file name.
    QStringList keys;
    for (const QJsonObject &f : {file, anonFile})
        for (const QJsonValue &v : f.value(QStringLiteral("keys")).toArray())
            if (v.isString() && !keys.contains(v.toString())) keys << v.toString();
    const QString ownPrefix = QStringLiteral("email_acc_%1_").arg(u);
    for (const QString &key : keys) {
        // Only this user's keys and the signed-out ones are read. For user "42",
        // "email_acc_42_a_x_hu" and "email_acc_anon_a_x_hu" pass, while "email_acc_7_a_x_hu" is
        // skipped even if the file names it.
        if (!key.startsWith(ownPrefix) && !key.startsWith(QLatin1String("email_acc_anon_"))) continue;
        std::optional<QByteArray> value;
        try {
            value = co_await store_->read(key);
        } catch (const std::exception &) {
            // One entry that cannot be fetched is passed over, and the remaining keys are still
            // read.
            continue;
        }
        if (!value) continue;
        const auto record = recordFromText(*value);
        if (!record) {
            log(QStringLiteral("olvashatatlan fiókbejegyzés, érintetlenül marad: %1").arg(key));
            continue;
        }
        hozzaad(*record, key, false);
    }
    // The file: records without secrets, so the secrets already read stay.
    const QJsonValue accounts = file.value(QStringLiteral("accounts"));
    QSet<QString> listedInFile;
    if (accounts.isArray() || accounts.isUndefined()) {
        for (const QJsonValue &v : accounts.toArray()) {
            if (!v.isObject()) continue;
            if (auto a = EmailAccount::fromJson(v.toObject())) {
                listedInFile.insert(lower(a->email));
                hozzaad(*a, QStringLiteral("fajl"), true);
            }
        }
    }
    for (const QString &key : {QStringLiteral("email_accounts_") + u, QStringLiteral("email_accounts_bak_") + u})
        for (const EmailAccount &a : co_await readList(key)) hozzaad(a, QString(), true);
    try {
        const std::optional<QByteArray> legacy = co_await store_->read(QStringLiteral("email_account_") + u);
        if (legacy && !legacy->trimmed().isEmpty())
            if (auto a = recordFromText(*legacy)) hozzaad(*a, QString(), false);
    } catch (const std::exception &) {
    }
    // Migration: every record under its own per-account key.
    QStringList written, dropped;
    for (const EmailAccount &a : result) {
        const QString own = ownPrefix + accKey(a.email);
        const QString src = source.value(lower(a.email));
        // A record last taken from its own key or from the file is not written again. One found
        // only in "email_accounts_42" has no origin here, so it goes on to get its own key.
        if (src == own || src == QLatin1String("fajl")) continue;
        if (src.startsWith(QLatin1String("email_acc_anon_")) && listedInFile.contains(lower(a.email))) continue;
        try {
            // An entry there that cannot be read may hold what this record lacks: it stays.
            const std::optional<QByteArray> present = co_await store_->read(own);
            if (present && !recordFromText(*present)) {
                log(QStringLiteral("olvashatatlan fiókbejegyzés, érintetlenül marad: %1").arg(own));
                continue;
            }
            // The copy is written and noted before the signed-out entry is removed. If the removal
            // fails, the new key is still recorded and the account merely exists twice.
            co_await store_->write(own, a.toJsonText());
            written << own;
            if (src.startsWith(QLatin1String("email_acc_anon_"))) {
                co_await store_->remove(src);
                dropped << src;
            }
        } catch (const std::exception &) {
        }
    }
    if (!written.isEmpty() || !dropped.isEmpty()) {
        saveToFile(u, result, QString(), written, dropped);
        // Takes the moved accounts and their keys out of the signed-out file. For "anon" this must
        // not run: anonFile was left empty above, so the rewrite would replace the account list
        // with an empty one.
        if (!dropped.isEmpty() && u != QLatin1String("anon"))
            saveToFile(QStringLiteral("anon"), [&] {
                QList<EmailAccount> rest;
                for (const QJsonValue &v : anonFile.value(QStringLiteral("accounts")).toArray())
                    if (auto a = EmailAccount::fromJson(v.toObject())) {
                        bool moved = false;
                        for (const QString &d : dropped) moved = moved || d.endsWith(QLatin1Char('_') + accKey(a->email));
                        if (!moved) rest << *a;
                    }
                return rest;
            }(), QString(), {}, dropped);
    }
    log(QStringLiteral("loadAll uid=%1 → %2 fiók: %3").arg(u).arg(result.size()).arg(joinAddresses(result)));
    co_return result;
}

QCoro::Task<QList<EmailAccount>> EmailStore::loadAll() {
    co_await waitTurn();
    Turn turn{this};
    co_return co_await loadAllUnqueued(uid());
}

// Picks the active account from the full list. The address in the store is preferred, and the
// file's is used when the store has none or fails. When the address matches no account, or none is
// set, the first account is returned, so a non-empty list always gives a result.
QCoro::Task<std::optional<EmailAccount>> EmailStore::load() {
    co_await waitTurn();
    Turn turn{this};
    const QString u = uid();
    const QList<EmailAccount> all = co_await loadAllUnqueued(u);
    if (all.isEmpty()) co_return std::nullopt;
    QString active;
    try {
        const std::optional<QByteArray> stored = co_await store_->read(QStringLiteral("email_active_") + u);
        active = stored ? QString::fromUtf8(*stored) : readFile(u).value(QStringLiteral("active")).toString();
    } catch (const std::exception &) {
        active = readFile(u).value(QStringLiteral("active")).toString();
    }
    if (!active.isEmpty())
        for (const EmailAccount &a : all)
            if (lower(a.email) == lower(active)) co_return a;
    co_return all.first();
}

namespace {
void replaceOrAppend(QList<EmailAccount> &list, const EmailAccount &account) {
    for (EmailAccount &a : list)
        if (a.email.toLower() == account.email.toLower()) {
            a = account;
            return;
        }
    list << account;
}
}  // namespace

QCoro::Task<> EmailStore::save(EmailAccount account) {
    co_await waitTurn();
    Turn turn{this};
    const QString u = uid();
    const QString own = QStringLiteral("email_acc_%1_%2").arg(u, accKey(account.email));
    // The failure is carried out of the handler as text because C++ does not allow co_await inside
    // a catch block, and the fallback below has to await. isNull() rather than isEmpty() is
    // tested, so an exception with an empty message still counts as a failure.
    QString failure;
    try {
        QList<EmailAccount> list = co_await loadAllUnqueued(u);
        replaceOrAppend(list, account);
        co_await store_->write(own, account.toJsonText());
        // The key name goes into the file only after the entry itself was written, and before the
        // list entries, so a failure in writeList() does not leave the new entry without a name in
        // the file.
        saveToFile(u, list, account.email, {own});
        co_await writeList(u, list);
        log(QStringLiteral("save %1 → lista most: %2").arg(account.email, joinAddresses(list)));
        co_await store_->write(QStringLiteral("email_active_") + u, account.email.toUtf8());
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (failure.isNull()) co_return;
    log(QStringLiteral("Kulcskarika-írás nem sikerült (%1): %2 — a fiók a fájl-tartalékba kerül.")
            .arg(account.email, failure));
    // The list is loaded afresh, since the failure may have come at any step above.
    // loadAllUnqueued() catches store failures itself, so it can be used even while the store
    // refuses. The file takes the record without its secrets, and only a failed file write reaches
    // the caller.
    QList<EmailAccount> list = co_await loadAllUnqueued(u);
    replaceOrAppend(list, account);
    if (!saveToFile(u, list, account.email))
        throw std::runtime_error("the mail account could not be stored");
}

QCoro::Task<> EmailStore::setActive(QString address) {
    co_await waitTurn();
    Turn turn{this};
    const QString u = uid();
    try {
        co_await store_->write(QStringLiteral("email_active_") + u, address.toUtf8());
    } catch (const std::exception &) {
    }
    // The file is updated whether or not the store accepted the address, so load() has something
    // to turn to when the store cannot be read.
    QJsonObject map = readFile(u);
    map.insert(QStringLiteral("active"), address);
    writeFile(u, map);
}

// Deletes the account from each place that loadAllUnqueued() reads for this user, because a copy
// left in one of them would bring it back on the next load. Returns the account that becomes
// active, the first one remaining, or none when the list is empty.
QCoro::Task<std::optional<EmailAccount>> EmailStore::remove(QString address) {
    co_await waitTurn();
    Turn turn{this};
    const QString u = uid();
    QList<EmailAccount> list = co_await loadAllUnqueued(u);
    list.removeIf([&](const EmailAccount &a) { return lower(a.email) == lower(address); });
    const QString own = QStringLiteral("email_acc_%1_%2").arg(u, accKey(address));
    const QString anon = QStringLiteral("email_acc_anon_") + accKey(address);
    // The file goes first: if it cannot be written, the method ends before the account's entries
    // in the store are deleted.
    if (!saveToFile(u, list, list.isEmpty() ? QString() : list.first().email, {}, {own, anon}))
        co_return std::nullopt;
    try {
        co_await writeList(u, list);
    } catch (const std::exception &e) {
        log(QStringLiteral("remove: lista-írás nem sikerült (%1): %2").arg(address, QString::fromUtf8(e.what())));
    }
    // Each key has its own try block, so a failure on one does not keep the other from being
    // removed.
    for (const QString &key : {own, anon}) {
        try {
            co_await store_->remove(key);
        } catch (const std::exception &) {
        }
    }
    // The existence check matters because saveToFile() always writes, and would otherwise create a
    // signed-out file that was never there.
    if (u != QLatin1String("anon") && QFile::exists(filePathFor(QStringLiteral("anon"))))
        saveToFile(QStringLiteral("anon"), [&] {
            QList<EmailAccount> rest;
            for (const QJsonValue &v : readFile(QStringLiteral("anon")).value(QStringLiteral("accounts")).toArray())
                if (auto a = EmailAccount::fromJson(v.toObject()); a && lower(a->email) != lower(address)) rest << *a;
            return rest;
        }(), QString(), {}, {anon});
    try {
        const QString legacyKey = QStringLiteral("email_account_") + u;
        const std::optional<QByteArray> legacy = co_await store_->read(legacyKey);
        if (legacy && QString::fromUtf8(*legacy).contains(address)) co_await store_->remove(legacyKey);
    } catch (const std::exception &) {
    }
    const QString activeKey = QStringLiteral("email_active_") + u;
    try {
        // The active address follows the shortened list, so it does not go on naming the removed
        // account.
        if (list.isEmpty()) co_await store_->remove(activeKey);
        else co_await store_->write(activeKey, list.first().email.toUtf8());
    } catch (const std::exception &) {
    }
    if (list.isEmpty()) co_return std::nullopt;
    co_return list.first();
}
