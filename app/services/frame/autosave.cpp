/*
 * Runs the registered save callbacks one at a time on a timer and counts the writes started
 * through keep(). The flag flushing_ and the counter inFlight_ together decide whether the object
 * is idle. Whichever of the two clears last emits idle(), from the end of flushAll or from
 * settledOne.
 */
#include "services/frame/autosave.h"
#include "services/frame/run_reported.h"

#include <QDebug>
#include <QPointer>
#include <exception>

Autosave &Autosave::instance() {
    // Never deleted, so the reference stays valid even while other static objects are destroyed at
    // exit.
    static Autosave *self = new Autosave;
    return *self;
}

Autosave::Autosave() {
    timer_.setInterval(kIntervalMs);
    connect(&timer_, &QTimer::timeout, this,
            [this] { runReported(flushAll(), QStringLiteral("autosave")); });
}

void Autosave::registerSaver(const void *owner, const QString &label, SaveFn save) {
    for (auto &e : entries_) {
        if (e.owner == owner) {
            e.label = label;
            e.save = std::move(save);
            return;
        }
    }
    entries_.push_back({owner, label, std::move(save)});
}

void Autosave::unregisterSaver(const void *owner) {
    std::erase_if(entries_, [owner](const Entry &e) { return e.owner == owner; });
}

void Autosave::start() {
    // Starting an active QTimer again would restart its interval, so repeated calls could keep
    // postponing the next flush.
    if (!timer_.isActive()) timer_.start();
}

namespace {
QString errorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}
}  // namespace

QCoro::Task<> Autosave::flushAll() {
    if (flushing_) co_return;
    flushing_ = true;
    // Work on a copy: registrations made or removed during the flush do not change this round.
    const std::vector<Entry> round = entries_;
    for (const Entry &entry : round) {
        std::exception_ptr failure;
        try {
            // A callback that throws before it returns its task is caught here as well.
            co_await entry.save();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            qDebug().noquote() << QStringLiteral("[autosave] \"%1\" mentés hiba: %2")
                                      .arg(entry.label, errorText(failure));
    }
    flushing_ = false;
    if (isIdle()) emit idle();
}

void Autosave::keep(QCoro::Task<> write, QString where) {
    // Counted before the write is handed on: it may end without suspending, and settledOne would
    // then run inside this call.
    ++inFlight_;
    runReported(
        [](QPointer<Autosave> self, QCoro::Task<> inner) -> QCoro::Task<> {
            std::exception_ptr failure;
            try {
                co_await std::move(inner);
            } catch (...) {
                failure = std::current_exception();
            }
            // The Autosave may be destroyed while the write runs, hence the weak pointer, passed
            // as a parameter because captures would die with the temporary lambda. The count drops
            // before the rethrow, so a failed write also counts as ended.
            if (self) self->settledOne();
            if (failure) std::rethrow_exception(failure);
        }(QPointer<Autosave>(this), std::move(write)),
        std::move(where));
}

void Autosave::settledOne() {
    --inFlight_;
    if (isIdle()) emit idle();
}
