#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

// One mailbox the user has connected: the sender name, the address (the account's identity,
// compared without regard to case), the login, the credentials and the two servers.
struct EmailAccount {
    QString name;
    QString email;
    QString userName;
    QString password;
    QString imapHost;
    int imapPort = 993;
    QString smtpHost;
    int smtpPort = 465;
    QString authType = QStringLiteral("password");  // "password" or "gmail_oauth"
    QString refreshToken;

    // Absent or null keys take their defaults (the user name falls back to the address, also
    // when it is an empty text); a value of the wrong type (a port given as text) makes the
    // whole record unreadable: none.
    static std::optional<EmailAccount> fromJson(const QJsonObject &map);
    // The ten keys in the order of the fields; the ports as numbers.
    QJsonObject toJson() const;
    // toJson as compact JSON text with the keys in the order of the fields (a QJsonObject
    // sorts its keys, so stored records are written through this).
    QByteArray toJsonText() const;
    // Several records as one JSON array, each in field order.
    static QByteArray listToJsonText(const QList<EmailAccount> &accounts);

    bool operator==(const EmailAccount &) const = default;
};
