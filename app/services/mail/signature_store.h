#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>

namespace backend {
class BackendClient;
}

// One signature text per signed-in user and project, in the preference store, and the default
// signature made from the user's profile.
//
//     SignatureStore store(&BackendClient::instance());
//     QString text = store.load().value_or(co_await store.defaultFromProfile(account.email));
class SignatureStore {
public:
    explicit SignatureStore(backend::BackendClient *client) : client_(client) {}

    // "email_signature_<user id>_<project id>", "x" for either when there is none.
    QString key() const;
    // The stored signature; none when there is none or the store cannot be read.
    std::optional<QString> load() const;
    // Stores the text under the key; failures are ignored.
    void save(const QString &text) const;
    // The profile's full name, title, "phone · address" (the address alone without a phone) and
    // the company (the current project's, else the profile's), one a line, the empty ones left
    // out. Never fails: without a user, a row or an answer the address alone.
    QCoro::Task<QString> defaultFromProfile(QString address) const;

private:
    QString userId() const;
    backend::BackendClient *client_;
};
