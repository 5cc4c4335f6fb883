#pragma once

// The local mail stand-in for tests: a private Dovecot (localbase/outside/mail_stand_in.sh) on
// 127.0.0.1, started once per test binary on a fresh folder and stopped when the binary ends.
// Its test CA is trusted through addTrustedRoots, so the client checks the chain and the host
// name as against a real server.
//
//     auto &server = testing_support::MailServer::shared();
//     server.addUser("anna@example.org", "secret");
//     server.seed("anna@example.org", {rawMessage1, rawMessage2});
//     qputenv("KESTROVA_MAIL_PORT_MAP", server.portMap().toUtf8());   // 993 -> the IMAPS port
//     account.imapHost = "127.0.0.1"; account.imapPort = 993;

#include <QByteArray>
#include <QList>
#include <QString>

namespace testing_support {

class MailServer {
public:
    static MailServer &shared();
    ~MailServer();

    QString host() const { return QStringLiteral("127.0.0.1"); }
    int imapsPort() const { return imaps_; }
    // "993=<imaps>,465=<submissions>,587=<submission>" for the "mail/port_map" setting.
    QString portMap() const;
    QString folder() const { return folder_; }

    // The folder where the SMTP sink keeps every message that the submission service relayed.
    QString sinkMaildir() const { return folder_ + QStringLiteral("/sink/Maildir"); }
    // The messages at the sink whose "Delivered-To" lines name `recipient`, oldest first, raw.
    QList<QByteArray> delivered(const QString &recipient) const;

    void addUser(const QString &address, const QString &password);
    // Accepts XOAUTH2 logins whose access token `tokenInfoUrl` (the token appended) vouches for,
    // as the local backend's Google stand-in does at "<backend>/outside/googleauth/tokeninfo?access_token=".
    void useTokenInfo(const QString &tokenInfoUrl);
    // The folder of the mail users' passwd-files (where the backend function "migadu" creates
    // mailboxes).
    QString usersFolder() const { return folder_ + QStringLiteral("/users"); }
    // The user's inbox keeps \Seen and \Deleted alone: its SELECT reports PERMANENTFLAGS without
    // "\*", and a STORE of any other flag is answered OK and dropped, as by a server without
    // keywords. Call it before the user's first login.
    void refuseKeywords(const QString &address);
    // Drops raw RFC 5322 messages into the user's inbox.
    void seed(const QString &address, const QList<QByteArray> &messages);

private:
    MailServer();
    void script(const QStringList &args) const;

    QString folder_;
    int imaps_ = 0, submission_ = 0, submissions_ = 0, sink_ = 0;
};

}  // namespace testing_support
