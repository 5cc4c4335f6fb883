#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

#include "models/email_account.h"

namespace backend {
class SecureStore;
}

// The signed-in user's mail accounts on this computer and which one is active.
//
// Every record, with its password or refresh token, lives in the secure store under its own key
// "email_acc_<U>_<slug>", and the whole list under "email_accounts_<U>" and its backup
// "email_accounts_bak_<U>"; the active address under "email_active_<U>" (U: the user id, "anon"
// while nobody is signed in). Beside them the owner-only file "mail_accounts_<U>.json" in
// `folder` keeps the list without any secret, the active address and the per-account keys
// written (the secure store cannot be listed), so the accounts are found again when the store
// refuses writes. Accounts saved while signed out move to the first user who signs in, unless
// that user's file already lists them. A legacy scrambled "mail_accounts.json" is read once
// (with `scrambleKey`): its accounts move into the store and the file goes.
//
// Operations run one after another, in the order they were called.
class EmailStore : public QObject {
    Q_OBJECT
public:
    using UidSource = std::function<QString()>;

    // `uid` gives the current user's id; empty or throwing counts as "anon". Without it, the
    // program's backend client's session is asked.
    EmailStore(backend::SecureStore *store, QString folder, UidSource uid = {},
               QString scrambleKey = {}, QObject *parent = nullptr);

    QCoro::Task<QList<EmailAccount>> loadAll();
    QCoro::Task<std::optional<EmailAccount>> load();
    // Throws only when the account could be kept nowhere (neither the store nor the file).
    QCoro::Task<> save(EmailAccount account);
    QCoro::Task<> setActive(QString address);
    QCoro::Task<std::optional<EmailAccount>> remove(QString address);

    // "a.b+c-d@X.hu" -> "a_b_c_d_x_hu".
    static QString accKey(const QString &address);
    QString uid() const;
    QString filePath() const;
    QString filePathFor(const QString &uid) const;
    QString legacyFilePath() const;

    // Receives each diagnostic line as well as standard error (tests read it).
    void setLogSink(std::function<void(const QString &)> sink) { sink_ = std::move(sink); }

    // The legacy file's scrambling, kept for reading old files (and for tests writing one).
    static QByteArray scramble(const QByteArray &plain, const QByteArray &key);
    static std::optional<QByteArray> unscramble(const QByteArray &text, const QByteArray &key);

signals:
    void operationFinished();

private:
    struct Turn;
    QCoro::Task<> waitTurn();
    void log(const QString &text) const;

    QCoro::Task<QList<EmailAccount>> loadAllUnqueued(QString u);
    QCoro::Task<QList<EmailAccount>> readList(QString key);
    QCoro::Task<> writeList(QString u, QList<EmailAccount> list);
    QJsonObject readFile(const QString &u) const;
    bool writeFile(const QString &u, const QJsonObject &map) const;
    bool saveToFile(const QString &u, const QList<EmailAccount> &list, const QString &active,
                    const QStringList &addKeys = {}, const QStringList &dropKeys = {}) const;
    QCoro::Task<> migrateLegacyFile(QString u);

    backend::SecureStore *store_;
    QString folder_;
    UidSource uid_;
    QString scrambleKey_;
    std::function<void(const QString &)> sink_;
    quint64 nextTicket_ = 0;  // the ticket the next operation draws
    quint64 serving_ = 0;     // the ticket whose operation runs now (or may run next)
};
