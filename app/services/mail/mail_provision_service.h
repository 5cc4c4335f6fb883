#pragma once

#include <QCoroTask>
#include <QJsonValue>
#include <QString>
#include <stdexcept>

namespace backend {
class BackendClient;
}

// A refusal of the mail host to create an address; the text is its error (or "ismeretlen hiba").
class MailProvisionException : public std::runtime_error {
public:
    explicit MailProvisionException(const QString &error)
        : std::runtime_error(error.toStdString()), error_(error) {}
    const QString &error() const { return error_; }

private:
    QString error_;
};

// Creates mailboxes on the team mail host through the backend function "migadu".
class MailProvisionService {
public:
    MailProvisionService();  // the application's client
    explicit MailProvisionService(backend::BackendClient &client);

    // The created address; a refusal of the mail host is a MailProvisionException, a failure of
    // the call itself is thrown as the backend client reports it.
    QCoro::Task<QString> createAddress(QString domain, QString localPart, QString name, QString password);

    // The function's answer read: the address on {"ok": true} ("email", else localPart@domain);
    // otherwise a MailProvisionException with "error" ("ez a cím már létezik" for
    // "migadu_error" with status 409) or "ismeretlen hiba".
    static QString addressFrom(const QJsonValue &data, const QString &domain, const QString &localPart);

private:
    backend::BackendClient *client_;
};
