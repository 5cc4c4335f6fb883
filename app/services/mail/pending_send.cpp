/*
 * Holds outgoing messages until their time comes, then sends each through a connection opened for
 * it. One single-shot timer is set for the earliest waiting message; when it fires, the due
 * messages leave the waiting list and each runs as its own coroutine. Undo takes from that same
 * list, so it works only until then. An undone or failed message is offered to its composer
 * callback first and otherwise goes to the drafts, except that no composer is opened while
 * quitting.
 */
#include "services/mail/pending_send.h"

#include <QTimer>
#include <algorithm>
#include <utility>

#include "l10n/i18n_runtime.h"
#include "platform/async/signal_wait.h"
#include "services/frame/run_reported.h"

namespace {

QString t(const char *hu) { return kestrova::tr(QString::fromUtf8(hu)); }

QCoro::Task<MailService *> connectNew(EmailAccount account, QObject *owner) {
    auto *service = new MailService(owner);
    // The service is a child of `owner`, which can be destroyed during the wait and take the
    // service with it; the guarded pointer then turns null, and so does the result.
    QPointer<MailService> kept(service);
    try {
        co_await service->connect(std::move(account));
    } catch (...) {
        if (kept) kept->deleteLater();
        throw;
    }
    co_return kept.data();
}

}  // namespace

PendingSend &PendingSend::instance() {
    // Made on the first call and never deleted, so its timer is not torn down during static
    // destruction.
    static PendingSend *one = new PendingSend;
    return *one;
}

PendingSend::PendingSend(QObject *parent) : QObject(parent) {
    clock_ = [] { return QDateTime::currentDateTimeUtc(); };
    connector_ = connectNew;
    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, &PendingSend::poll);
}

PendingSend::~PendingSend() = default;

void PendingSend::setClock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }

void PendingSend::setConnector(Connector connector) { connector_ = std::move(connector); }

quint64 PendingSend::add(Kuldes k, int seconds) {
    k.id = nextId_++;
    // A negative wait counts as 0. Even then the message leaves through the timer, not from within
    // this call, so the caller has its id first.
    k.esedekes = clock_().addSecs(std::max(0, seconds));
    const quint64 id = k.id;
    waiting_.append(std::move(k));
    schedule();
    emit waitingChanged();
    return id;
}

bool PendingSend::isWaiting(quint64 id) const {
    return std::any_of(waiting_.begin(), waiting_.end(), [id](const Kuldes &k) { return k.id == id; });
}

void PendingSend::schedule() {
    if (waiting_.isEmpty()) {
        timer_->stop();
        return;
    }
    QDateTime first = waiting_.first().esedekes;
    for (const Kuldes &k : waiting_) first = std::min(first, k.esedekes);
    // An overdue message gives 0. The upper bound keeps the milliseconds within an int: for a
    // message due in 30 hours the timer fires after 24, poll finds nothing due and sets it again
    // for the remaining 6.
    timer_->start(int(std::clamp<qint64>(clock_().msecsTo(first), 0, 24 * 3600 * 1000)));
}

bool PendingSend::undo(quint64 id) {
    for (qsizetype i = 0; i < waiting_.size(); ++i) {
        if (waiting_[i].id != id) continue;
        Kuldes k = waiting_.takeAt(i);
        // Set before the callback runs, which can tell an undo from a failed send by it.
        k.visszavonva = true;
        schedule();
        emit waitingChanged();
        // Back in a composer at once; with the window gone the message stays a draft.
        if (k.ujraNyit && k.ujraNyit(k)) {
            emit finished(id, false, QString());
            return true;
        }
        ++running_;
        // The pointer and the record are parameters, not captures: a coroutine copies its
        // parameters into its own frame, while captures would live in the lambda object, which is
        // gone after this statement.
        runReported([](QPointer<PendingSend> self, Kuldes k) -> QCoro::Task<> {
            const quint64 id = k.id;
            MailService *own = nullptr;
            try {
                own = co_await self->connector_(k.felado, self.data());
            } catch (const std::exception &) {
                // Without a connection the undo still goes on; the null service makes
                // piszkozatkent answer with what became of an earlier draft.
                own = nullptr;
            }
            if (!self) co_return;
            const QString text = co_await self->piszkozatkent(k, own);
            if (own) co_await own->disconnect();
            if (own) own->deleteLater();
            if (!self) co_return;
            if (k.jelez) k.jelez(text);
            --self->running_;
            emit self->finished(id, false, text);
        }(this, std::move(k)), QStringLiteral("mail undo"));
        return true;
    }
    return false;
}

void PendingSend::poll() {
    const QDateTime now = clock_();
    QList<Kuldes> due;
    for (qsizetype i = 0; i < waiting_.size();) {
        // Taking an entry shifts the rest down, so the index moves on only past a message that
        // stays. Once taken, a message can be neither undone nor sent by a second poll.
        if (waiting_[i].esedekes <= now) due.append(waiting_.takeAt(i));
        else ++i;
    }
    schedule();
    if (due.isEmpty()) return;
    emit waitingChanged();
    for (Kuldes &k : due) {
        ++running_;
        runReported([](QPointer<PendingSend> self, Kuldes k) -> QCoro::Task<> {
            co_await self->kikuld(std::move(k), false);
        }(this, std::move(k)), QStringLiteral("mail send"));
    }
}

QCoro::Task<QStringList> PendingSend::sendAllNow() {
    QPointer<PendingSend> self(this);
    // Emptied before the first wait, so neither the timer nor an undo can reach these messages
    // while they go out one after another.
    QList<Kuldes> all = std::exchange(waiting_, {});
    schedule();
    if (!all.isEmpty()) emit waitingChanged();
    QStringList told;
    for (Kuldes &k : all) {
        ++running_;
        const QString text = co_await kikuld(std::move(k), true);
        if (!self) co_return told;
        if (!text.isEmpty()) told << text;
    }
    // Sends whose wait ended just before are still on their way: the program waits for them too.
    while (self && running_ > 0) co_await awaitSignal(self.data(), &PendingSend::finished);
    co_return told;
}

// The caller raises `running_` beforehand; it is lowered here just before `finished` is emitted.
// Since this object and the service can both be destroyed during a wait, their guarded pointers
// are checked again afterwards.
QCoro::Task<QString> PendingSend::kikuld(Kuldes k, bool quitting) {
    QPointer<PendingSend> self(this);
    const quint64 id = k.id;
    MailService *own = nullptr;
    QPointer<MailService> ownGuard;
    std::optional<QString> error;
    std::optional<QString> note;
    try {
        own = co_await connector_(k.felado, this);
        ownGuard = own;
        // A connector can give null without throwing; the throw sends that case down the same path
        // as a failed send.
        if (!ownGuard) throw mail::MailError("the connection was closed");
        note = co_await ownGuard->send(k.content);
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    if (!self) co_return QString();
    QString told;
    if (!error) {
        // Sent: a reply's original is marked answered in its own mailbox, then the draft of the
        // message goes.
        if (ownGuard && k.eredeti && k.content.inReplyTo && !k.eredeti->mailbox.isEmpty()) {
            mail::MailMailbox box;
            box.path = k.eredeti->mailbox;
            // If the mailbox cannot be selected, only the marking is skipped: the message still
            // counts as sent.
            if (co_await ownGuard->selectBox(box) && ownGuard) {
                const MailMessage marked = co_await ownGuard->jelolMegvalaszolt(*k.eredeti);
                if (self) emit self->answered(marked, k.felado.email.toLower());
            }
        }
        // Deleted only after the send has returned without an error, so a failed send still finds
        // its earlier draft in place.
        if (ownGuard && k.piszkozatUid) co_await ownGuard->torolPiszkozat(*k.piszkozatUid);
        if (!self) co_return QString();
        const QString text = note.value_or(t("Elküldve."));
        if (k.jelez) k.jelez(text);
        if (ownGuard) co_await ownGuard->disconnect();
        if (ownGuard) ownGuard->deleteLater();
        if (!self) co_return QString();
        --running_;
        emit finished(id, true, text);
        co_return QString();
    }
    // Not sent: back into a composer over the window it was written in, else kept as a draft.
    QString text = t("Küldés sikertelen: ") + *error;
    const bool reopened = !quitting && k.ujraNyit && k.ujraNyit(k);
    if (!reopened) {
        const QString kept = co_await piszkozatkent(k, ownGuard.data());
        if (!self) co_return QString();
        text += QStringLiteral(" — ") + kept;
        // Filled only when no composer took the message back, so sendAllNow lists just the
        // messages the user cannot see reopened.
        told = text;
    }
    if (k.jelez) k.jelez(text);
    if (ownGuard) co_await ownGuard->disconnect();
    if (ownGuard) ownGuard->deleteLater();
    if (!self) co_return told;
    --running_;
    emit finished(id, false, text);
    co_return told;
}

QCoro::Task<QString> PendingSend::piszkozatkent(Kuldes k, MailService *own) {
    QPointer<MailService> service(own);
    std::optional<quint32> uid;
    // A null service, or one without a client, skips the save and leaves `uid` empty, so the
    // answer then depends on whether an earlier draft exists.
    if (service && service->client()) {
        MailContent draft = k.content;
        draft.inReplyTo.reset();
        draft.references.reset();
        uid = co_await service->mentPiszkozat(draft, k.piszkozatUid);
    }
    if (uid) co_return t("A levél a Piszkozatok közé került.");
    // No new copy (offline): the draft saved before the send, when there is one, stays.
    if (k.piszkozatUid) co_return t("A levél korábbi piszkozata a Piszkozatok között maradt.");
    co_return t("A piszkozat nem menthető");
}
