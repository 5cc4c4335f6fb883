/*
 * Reads a mailbox record from JSON and writes it back as an object or as text. Reading starts from
 * a default record and overwrites only the members that are present; one member of the wrong type
 * drops the record. Writing text takes the values from toJson and puts them in a fixed key order,
 * and the list form joins those texts into an array.
 */
#include "models/email_account.h"

#include "core/json_text.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// Reads a text member into `out`; false when it is there but not a text.
bool readText(const QJsonObject &map, const char *key, QString &out) {
    const QJsonValue v = map.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return true;
    if (!v.isString()) return false;
    out = v.toString();
    return true;
}

// Leaves `out` at its default when the port is absent or null. Only whole numbers pass: 993.5 is
// cut to 993, no longer equals the original and is refused.
bool readPort(const QJsonObject &map, const char *key, int &out) {
    const QJsonValue v = map.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return true;
    if (!v.isDouble()) return false;
    const double d = v.toDouble();
    if (d != static_cast<double>(static_cast<int>(d))) return false;
    out = static_cast<int>(d);
    return true;
}

}  // namespace

std::optional<EmailAccount> EmailAccount::fromJson(const QJsonObject &map) {
    EmailAccount a;
    a.userName.clear();
    // Stops at the first unreadable member; the partly filled record is discarded, so a caller
    // never sees half an account.
    if (!readText(map, "name", a.name) || !readText(map, "email", a.email) ||
        !readText(map, "userName", a.userName) || !readText(map, "password", a.password) ||
        !readText(map, "imapHost", a.imapHost) || !readPort(map, "imapPort", a.imapPort) ||
        !readText(map, "smtpHost", a.smtpHost) || !readPort(map, "smtpPort", a.smtpPort) ||
        !readText(map, "authType", a.authType) || !readText(map, "refreshToken", a.refreshToken))
        return std::nullopt;
    // Has to come after the reads, because it needs the address as stored.
    if (a.userName.isEmpty()) a.userName = a.email;
    return a;
}

QJsonObject EmailAccount::toJson() const {
    return QJsonObject{{QStringLiteral("name"), name},
                       {QStringLiteral("email"), email},
                       {QStringLiteral("userName"), userName},
                       {QStringLiteral("password"), password},
                       {QStringLiteral("imapHost"), imapHost},
                       {QStringLiteral("imapPort"), imapPort},
                       {QStringLiteral("smtpHost"), smtpHost},
                       {QStringLiteral("smtpPort"), smtpPort},
                       {QStringLiteral("authType"), authType},
                       {QStringLiteral("refreshToken"), refreshToken}};
}

QByteArray EmailAccount::toJsonText() const {
    // Must name the same keys as toJson: a key added only there would be missing from the stored
    // text.
    static const char *const keys[] = {"name",     "email",    "userName", "password", "imapHost",
                                       "imapPort", "smtpHost", "smtpPort", "authType", "refreshToken"};
    const QJsonObject o = toJson();
    QList<QPair<QString, QJsonValue>> entries;
    for (const char *key : keys) entries.append({QString::fromLatin1(key), o.value(QLatin1String(key))});
    return orderedJsonObject(entries);
}

QByteArray EmailAccount::listToJsonText(const QList<EmailAccount> &accounts) {
    QByteArray out = "[";
    for (const EmailAccount &a : accounts) {
        // A size above 1 means a record already follows the bracket, so the comma goes between
        // records and an empty list gives "[]".
        if (out.size() > 1) out += ',';
        out += a.toJsonText();
    }
    return out + ']';
}
