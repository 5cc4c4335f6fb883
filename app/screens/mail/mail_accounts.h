#pragma once

#include <QCoroTask>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>

#include "models/email_account.h"
#include "platform/async/run_detached.h"
#include "platform/async/signal_wait.h"

class EmailStore;

// What the mail screens share about accounts: the program's account store and the team's
// project mailbox.
namespace mail_accounts {

// The program's account store of the current support folder, kept in the secure store and the
// support folder. It lives as long as the program: a store operation may still be waiting for
// the credential store when a screen goes.
EmailStore &programStore();

// The current project's working title reduced to a-z and 0-9.
QString slug(const QString &title);
// The address the team's project mailbox would get: slug, "@" and the team mail domain; empty
// without a team, a project, a team mail domain or at least 2 such characters.
QString projektCim();
// 16 letters and digits from the system's secure random source.
QString randomPassword();
// The current team's project mailbox as an account: the stored row, or, without one, a new
// address made for the current project with a fresh password and stored for the team. None
// without a team, on any failure of the creation or the storing.
QCoro::Task<std::optional<EmailAccount>> ensureTeamMailbox();

// The signature the services of the screen send with while "email_sig_auto" is on: the stored
// one, else the profile's default for `address`; "" while it is off.
QCoro::Task<QString> signatureFor(QString address);

// Awaits `task` for at most `ms`: none when the time passes first (the task goes on and its
// result is dropped). A failure of the task counts as none.
template <typename T>
QCoro::Task<std::optional<T>> withinLimit(QCoro::Task<std::optional<T>> task, int ms) {
    struct Race {
        QTimer wake;
        bool done = false;
        std::optional<T> value;
    };
    auto race = std::make_shared<Race>();
    race->wake.setSingleShot(true);
    runDetached([](QCoro::Task<std::optional<T>> inner, std::shared_ptr<Race> r) -> QCoro::Task<> {
        std::optional<T> v;
        try {
            v = co_await std::move(inner);
        } catch (...) {
        }
        if (r->done) co_return;
        r->done = true;
        r->value = std::move(v);
        r->wake.start(0);
    }(std::move(task), race), "limited mail task");
    if (!race->done) co_await awaitSignal(&race->wake, &QTimer::timeout, std::chrono::milliseconds(ms));
    race->done = true;
    co_return race->value;
}

}  // namespace mail_accounts
