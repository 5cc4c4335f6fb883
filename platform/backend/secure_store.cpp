/*
 * Stores byte values by key in one of three places: memory when no folder is set, otherwise the
 * credential store, with a file per key as the fallback. Reads and writes try the credential store
 * first and go on to the file within the same call if it fails. Such a failure clears
 * keychainUsable_, which is not set again, so later calls on the object skip the store and its
 * timeout. Credential store access goes through runJob, which turns a signal-based job into an
 * awaitable result.
 */
#include "platform/backend/secure_store.h"
#include "platform/async/signal_wait.h"
#include "platform/files/kept_file.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <chrono>
#include <memory>
#include <stdexcept>

#include <qt6keychain/keychain.h>

namespace backend {
namespace {

struct JobResult {
    // Tells a job that answered with an error from one that did not answer in time; error alone
    // reads OtherError in both cases.
    bool finished = false;
    QKeychain::Error error = QKeychain::OtherError;
    QString errorText;
    QByteArray data;
};

// Starts a keychain job and waits for it, at most kKeychainTimeoutMs. A job that never answers
// (a credential service that hangs) counts as OtherError.
QCoro::Task<JobResult> runJob(QKeychain::Job *job) {
    // The job must outlive its finished signal here, so its self-deletion is turned off and
    // deleteLater() below takes over.
    job->setAutoDelete(false);
    // Shared with the handler, which may still run after a timeout, before the job is deleted,
    // when this coroutine has already returned.
    auto result = std::make_shared<JobResult>();
    QObject::connect(job, &QKeychain::Job::finished, job, [result](QKeychain::Job *j) {
        result->finished = true;
        result->error = j->error();
        result->errorText = j->errorString();
        if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(j)) {
            result->data = read->binaryData();
        }
    });
    job->start();
    // A job may finish inside start(). Waiting then would miss the signal and last the full
    // timeout, which is why the handler is connected before the start and the flag checked here.
    if (!result->finished) {
        co_await awaitSignal(job, &QKeychain::Job::finished,
                             std::chrono::milliseconds(SecureStore::kKeychainTimeoutMs));
    }
    job->deleteLater();
    if (!result->finished) result->errorText = QStringLiteral("credential store did not answer");
    co_return *result;
}

QString safeFileName(const QString &key) {
    QString out;
    for (QChar c : key) {
        // Slashes and other special characters become underscores, so the name stays directly
        // inside the folder: "user/1" gives "user_1.secret". The limit of 128 is needed because
        // isLetterOrNumber() also accepts letters such as é.
        out += (c.isLetterOrNumber() && c.unicode() < 128) || c == QLatin1Char('-') ||
                       c == QLatin1Char('_') || c == QLatin1Char('.')
                   ? c
                   : QLatin1Char('_');
    }
    return out + QStringLiteral(".secret");
}

}  // namespace

SecureStore::SecureStore(QString service, QString folder, bool useKeychain)
    : service_(std::move(service)), folder_(std::move(folder)), keychainUsable_(useKeychain) {}

QString SecureStore::filePath(const QString &key) const {
    return QDir(folder_).filePath(safeFileName(key));
}

std::optional<QByteArray> SecureStore::readFile(const QString &key) const {
    QFile f(filePath(key));
    // A missing file and one that cannot be opened look the same to the caller; an empty file
    // gives an empty value instead.
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    return f.readAll();
}

bool SecureStore::writeFile(const QString &key, const QByteArray &data) const {
    if (folder_.isEmpty()) return false;
    return kept_file::writeAtomically(filePath(key), data);
}

void SecureStore::removeFile(const QString &key) const {
    const QString path = filePath(key);
    if (QFile::exists(path)) QFile::remove(path);
}

QCoro::Task<std::optional<QByteArray>> SecureStore::read(QString key) {
    if (folder_.isEmpty()) {
        const auto it = memory_.constFind(key);
        co_return it == memory_.constEnd() ? std::nullopt : std::optional<QByteArray>(*it);
    }
    if (keychainUsable_) {
        auto *job = new QKeychain::ReadPasswordJob(service_);
        job->setKey(key);
        const JobResult r = co_await runJob(job);
        if (r.finished && r.error == QKeychain::NoError) {
            removeFile(key);  // a leftover from a run without the credential store
            co_return r.data;
        }
        // EntryNotFound comes from a store that works but lacks the key, so it stays in use. Any
        // other error, or no answer, switches this object to files.
        if (!r.finished || r.error != QKeychain::EntryNotFound) {
            qInfo() << "credential store unavailable, using the owner-only file:" << r.errorText;
            keychainUsable_ = false;
        } else if (auto fromFile = readFile(key)) {
            // Found only in the file: move it into the credential store.
            try {
                // write() removes the file once the credential store has accepted the value. If
                // the move fails, the value already read is still returned.
                co_await write(key, *fromFile);
            } catch (const std::exception &e) {
                qInfo() << "could not move the session into the credential store:" << e.what();
            }
            co_return fromFile;
        } else {
            co_return std::nullopt;
        }
    }
    co_return readFile(key);
}

QCoro::Task<> SecureStore::write(QString key, QByteArray data) {
    if (folder_.isEmpty()) {
        memory_.insert(key, data);
        backend_ = Backend::Memory;
        co_return;
    }
    if (keychainUsable_) {
        auto *job = new QKeychain::WritePasswordJob(service_);
        job->setKey(key);
        job->setBinaryData(data);
        const JobResult r = co_await runJob(job);
        if (r.finished && r.error == QKeychain::NoError) {
            backend_ = Backend::Keychain;
            // A file left behind would hold an outdated value that read() could return once the
            // credential store stops answering.
            removeFile(key);
            co_return;
        }
        qInfo() << "credential store unavailable, using the owner-only file:" << r.errorText;
        keychainUsable_ = false;
    }
    // On failure backend_ keeps its earlier value, since it is set only after a write succeeds.
    if (!writeFile(key, data)) throw std::runtime_error("cannot write the session file");
    backend_ = Backend::File;
}

QCoro::Task<> SecureStore::remove(QString key) {
    if (folder_.isEmpty()) {
        memory_.remove(key);
        co_return;
    }
    // Done whether or not the credential store is in use; otherwise a later read() would find the
    // file and move the removed value back into the store.
    removeFile(key);
    if (keychainUsable_) {
        auto *job = new QKeychain::DeletePasswordJob(service_);
        job->setKey(key);
        const JobResult r = co_await runJob(job);
        // A key that was not there counts as removed. Other failures are not reported to the
        // caller, but stop further use of the credential store.
        if (!r.finished || (r.error != QKeychain::NoError && r.error != QKeychain::EntryNotFound)) {
            keychainUsable_ = false;
        }
    }
}

}  // namespace backend
