#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QString>
#include <optional>

namespace backend {

// Keeps small secrets (the sign-in session, a pending PKCE verifier) across runs: in the
// platform's credential store (Windows Credential Manager, macOS Keychain, the Secret Service
// on Linux) through QtKeychain, and where no such service answers (a bare Linux box, CI) in a
// file of `folder` that only its owner may read or write (mode 0600). A value found in the file
// while the credential store works is moved into the store and the file removed.
class SecureStore {
public:
    enum class Backend { Unknown, Keychain, File, Memory };

    // `service` names the program's entries in the credential store; `folder` holds the
    // fallback files. With `useKeychain` false only the file is used. With an empty `folder`
    // nothing is kept beyond the store object (values live in memory only).
    SecureStore(QString service, QString folder, bool useKeychain = true);
    virtual ~SecureStore() = default;

    // Virtual so that a test can stand in a store that answers late, as a credential service does.
    virtual QCoro::Task<std::optional<QByteArray>> read(QString key);
    // Throws std::runtime_error when neither the credential store nor the file can be written.
    virtual QCoro::Task<> write(QString key, QByteArray data);
    virtual QCoro::Task<> remove(QString key);

    // Where the last successful write went (Unknown before the first one).
    Backend backend() const { return backend_; }
    QString filePath(const QString &key) const;

    // How long to wait for the credential store before treating it as absent.
    static constexpr int kKeychainTimeoutMs = 5000;

private:
    std::optional<QByteArray> readFile(const QString &key) const;
    bool writeFile(const QString &key, const QByteArray &data) const;
    void removeFile(const QString &key) const;

    QString service_;
    QString folder_;
    bool keychainUsable_;
    QHash<QString, QByteArray> memory_;  // the store when there is no folder
    Backend backend_ = Backend::Unknown;
};

}  // namespace backend
