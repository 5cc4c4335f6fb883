/*
 * Turns one signed-in POST into one mailbox file in the configured users folder. handle checks the
 * request and its caller first, then the settings and the domain, then asks the database for team
 * membership, and last looks at the local part and the password. Only after that does it touch the
 * folder: the entry is written under a temporary name, moved into place by commit and then given
 * to the folder's owner. A refusal up to and including a failed commit adds no mailbox.
 */
#include "localbase/mail_provision.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUuid>
#include <sys/stat.h>
#include <unistd.h>

#include "localbase/pg_connection.h"

namespace localbase {

namespace {

HttpReply refusal(int status, const QString &text) {
    return HttpReply::json(status, QJsonObject{{QStringLiteral("error"), text}});
}

// Dovecot's SSHA512: Base64 of SHA-512(password + salt) followed by the salt.
QByteArray saltedHash(const QByteArray &password) {
    QByteArray salt(16, '\0');
    for (char &c : salt) c = char(QRandomGenerator::system()->bounded(256));
    // The salt follows the digest so that a checker can split the two: 64 bytes of digest and 16
    // of salt make 80 bytes, or 108 Base64 characters.
    const QByteArray digest = QCryptographicHash::hash(password + salt, QCryptographicHash::Sha512);
    return "{SSHA512}" + (digest + salt).toBase64();
}

}  // namespace

HttpReply MailProvision::handle(const HttpRequest &req, const Caller &caller) {
    if (req.method != "POST") return refusal(405, QStringLiteral("Use POST"));
    // A missing claim gives empty text, hence a null UUID and a 401. The membership query casts
    // this text to uuid, so malformed text must not get that far.
    const QString userId = caller.claims.value(QStringLiteral("sub")).toString();
    if (caller.role != QLatin1String("authenticated") || QUuid::fromString(userId).isNull())
        return refusal(401, QStringLiteral("Sign-in required"));
    const QJsonDocument doc = QJsonDocument::fromJson(req.body);
    if (!doc.isObject()) return refusal(400, QStringLiteral("a JSON object is needed"));
    const QJsonObject o = doc.object();
    const QString localPart = o.value(u"localPart").toString();
    const QString password = o.value(u"password").toString();
    const QString domain = o.value(u"domain").toString().trimmed().toLower();

    const QString teamDomain = ctx_.live(&ServerConfig::mailTeamDomain);
    const QString usersDir = ctx_.live(&ServerConfig::mailUsersDir);
    // This must come before the domain comparison: with no team domain set, a request without a
    // domain would compare equal to it.
    if (teamDomain.isEmpty() || usersDir.isEmpty())
        return refusal(503, QStringLiteral("no team mail host is configured"));
    if (domain != teamDomain) return refusal(403, QStringLiteral("not the team mail domain"));
    const PgResult member = ctx_.db.exec(
        QStringLiteral("select 1 from public.team_members where user_id = $1::uuid limit 1"),
        {userId.toUtf8()});
    if (member.rows.empty()) return refusal(403, QStringLiteral("not a member of a team"));
    static const QRegularExpression allowed(QStringLiteral("^[a-z0-9.-]{1,64}$"));
    // A leading dot would hide the file; the stand-in's own script refuses it too.
    if (!allowed.match(localPart).hasMatch() || localPart.startsWith(QLatin1Char('.')))
        return refusal(400, QStringLiteral("invalid local part"));
    if (password.size() < 8) return refusal(400, QStringLiteral("the password is too short"));
    if (password.contains(QLatin1Char(':')) || password.contains(QLatin1Char('\n')))
        return refusal(400, QStringLiteral("the password may not hold ':' or line breaks"));

    const QString address = localPart + QLatin1Char('@') + domain;
    const QDir users(usersDir);
    const QString path = users.filePath(address);
    if (QFile::exists(path))
        // The mail host's own refusal comes back as the function's data, as the hosted function
        // passes the mail host's answer on.
        return HttpReply::json(200, QJsonObject{{QStringLiteral("error"), QStringLiteral("migadu_error")},
                                                {QStringLiteral("status"), 409}});
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return refusal(500, QStringLiteral("the mailbox cannot be created"));
    // The permissions are narrowed before the hash is written, so that the content does not first
    // sit under the default ones.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // One passwd-file line of eight fields: the address, the hash and six empty ones, which the
    // six colons mark.
    file.write(address.toUtf8() + ':' + saltedHash(password.toUtf8()) + "::::::\n");
    if (!file.commit()) return refusal(500, QStringLiteral("the mailbox cannot be created"));
    // The mail server reads the file as the owner of the folder.
    struct stat dir {};
    // A process that already runs as the folder's owner needs no change. The file is handed over
    // by its final path, so this has to follow commit.
    if (::stat(QFile::encodeName(users.absolutePath()).constData(), &dir) == 0 && dir.st_uid != ::geteuid())
        if (::chown(QFile::encodeName(path).constData(), dir.st_uid, dir.st_gid) != 0)
            return refusal(500, QStringLiteral("the mailbox cannot be handed to the mail server"));
    return HttpReply::json(200, QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("email"), address}});
}

}  // namespace localbase
