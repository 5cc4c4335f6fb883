#include "services/files/local_image_store.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtConcurrent>
#include <chrono>
#include <stdexcept>

#include "core/app_paths.h"
#include "platform/files/append_journal.h"
#include "platform/files/damaged_file.h"
#include "platform/files/whole_file.h"
#include "services/frame/error_reporter.h"
#include "services/frame/run_reported.h"
#include "services/offline/local_data_cache.h"

namespace {

// FNV-1a over the UTF-8 of the path: stable across runs and machines.
quint32 pathHash(const QString &path) {
    quint32 h = 2166136261u;
    for (const char c : path.toUtf8()) {
        h ^= quint8(c);
        h *= 16777619u;
    }
    return h;
}

// The extension as it may appear in a file name: letters and digits only, so that a caller's
// text (the part after the last dot of a source path can hold a slash) never changes the folder
// the copy lands in.
QString nameSafe(const QString &extension) {
    QString out;
    for (const QChar c : extension)
        if (c.isLetterOrNumber() && c.unicode() < 128) out += c;
    return out;
}

// The copy runs on a worker thread so that large photos do not stall the interface.
// The copy is written whole or not at all (whole_file), so that a disk that runs out of room is
// told apart from other failures by the device's error.
QFuture<whole_file::Result> copyOnWorker(const QString &source, const QString &target) {
    return QtConcurrent::run([source, target] {
        QFile in(source);
        if (!in.open(QIODevice::ReadOnly)) {
            whole_file::Result unread;
            unread.reason = in.errorString();
            unread.error = in.error();
            return unread;
        }
        return whole_file::writeWith(target, [&in](QIODevice &out) {
            QByteArray chunk;
            while (!(chunk = in.read(1 << 20)).isEmpty())
                if (out.write(chunk) != chunk.size()) return false;
            return in.error() == QFileDevice::NoError;
        });
    });
}

}  // namespace

LocalImageStore &LocalImageStore::instance() {
    static LocalImageStore *self = new LocalImageStore;
    return *self;
}

LocalImageStore::LocalImageStore(QObject *parent) : QObject(parent) {}

void LocalImageStore::flush() {
    writer_.flush();
    sentWriter_.flush();
}

QString LocalImageStore::indexFilePath() {
    return AppPaths::appSupportFile(QStringLiteral("local_images_index.json"));
}

QString LocalImageStore::imagesDir() {
    return AppPaths::appSupportFile(QStringLiteral("local_images"));
}

QString LocalImageStore::sentFilePath() {
    return AppPaths::appSupportFile(QStringLiteral("local_images_sent.json"));
}

QCoro::Task<> LocalImageStore::load() {
    if (loaded_) co_return;
    loaded_ = true;
    const kept_file::KeptJson kept = kept_file::readJson(indexFilePath(), false);
    const QJsonDocument &doc = kept.doc;
    if (kept.damaged()) {
        indexDamaged_ = true;
        // Never loaded as empty and overwritten: the copies it lists stay findable.
        const QString aside = kept_file::setAside(indexFilePath(), QStringLiteral("[images] "));
        runReported(ErrorReporter::instance().jelent(
            QStringLiteral("the local image index could not be read; kept as %1").arg(aside),
            JelentOptions::at(QStringLiteral("image index load"))));
    }
    {
        if (kept.read()) {
            QHash<qint64, QStringList> index;
            const QJsonObject root = doc.object();
            for (auto it = root.begin(); it != root.end(); ++it) {
                bool ok = false;
                const qint64 id = it.key().toLongLong(&ok);
                if (!ok || !it.value().isArray()) continue;
                QStringList paths;
                for (const QJsonValue &v : it.value().toArray())
                    if (v.isString()) paths << v.toString();
                index.insert(id, paths);
            }
            index_ = std::move(index);
        }
    }
    QCoro::Task<> sent = loadSent();
    co_await std::move(sent);
    version_.set(version_.value() + 1);
}

QCoro::Task<> LocalImageStore::loadSent() {
    const kept_file::KeptJson kept = kept_file::readJson(sentFilePath(), true);
    const QJsonDocument &doc = kept.doc;
    if (kept.read()) {
        // Only copies the index still lists: the record never outgrows the index.
        QSet<QString> listed;
        for (const QStringList &paths : std::as_const(index_))
            for (const QString &path : paths) listed.insert(path);
        bool dropped = false;
        for (const QJsonValue &v : doc.array()) {
            if (v.isString() && listed.contains(v.toString()))
                sent_.insert(v.toString());
            else
                dropped = true;
        }
        if (dropped) saveSent();
        co_return;
    }
    if (kept.damaged()) {
        const QString aside = kept_file::setAside(sentFilePath(), QStringLiteral("[images] "));
        runReported(ErrorReporter::instance().jelent(
            QStringLiteral("the record of sent photos could not be read; kept as %1").arg(aside),
            JelentOptions::at(QStringLiteral("image index load"))));
    }
    // No record (yet): the copies the index lists were all made before it and count as sent.
    // The record is on the disk before anything is copied in, so that a copy made from now on
    // and lost before its queuing is found at the next start.
    for (const QStringList &paths : std::as_const(index_))
        for (const QString &path : paths) sent_.insert(path);
    const quint64 ticket = saveSent();
    QCoro::Task<bool> writing = sentWriter_.written(ticket);
    co_await std::move(writing);
}

QCoro::Task<QString> LocalImageStore::copyIn(QString source, QString extension, qint64 locationId) {
    const QString dir = imagesDir();
    if (!QDir().mkpath(dir))
        throw std::runtime_error(
            QStringLiteral("cannot create the folder %1").arg(dir).toStdString());
    const QString suffix = nameSafe(extension);
    const QString hash = QString::number(pathHash(QFileInfo(source).absoluteFilePath()) & 0xFFFFFF);
    // Two copies of one source within the same microsecond would share a name: take the next
    // free microsecond.
    qint64 micros = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    QString target;
    do {
        target =
            QDir(dir).filePath(QStringLiteral("%1_%2_%3").arg(locationId).arg(micros).arg(hash) +
                               (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix));
        ++micros;
    } while (QFileInfo::exists(target));

    QFuture<whole_file::Result> copying = copyOnWorker(source, target);
    const whole_file::Result copied = co_await copying;
    if (!copied.written) {
        QFile::remove(target);
        // Lack of room is said as the sync queue says it; the rest with the disk's reason.
        const bool noRoom = copied.error == QFileDevice::ResourceError ||
                            !AppendJournal::roomFor(dir, QFileInfo(source).size());
        const QString why =
            noRoom ? QStringLiteral("not enough disk space to copy %1 (%2)")
                         .arg(source, copied.reason)
                   : QStringLiteral("cannot copy %1 to %2 (%3)").arg(source, target, copied.reason);
        throw std::runtime_error(why.toStdString());
    }
    index_[locationId].append(target);
    changed();
    co_return target;
}

QStringList LocalImageStore::unnamedCopies(const QSet<QString> &namedElsewhere) const {
    // The copies an index set aside names are not known here: nothing counts as unnamed then.
    if (indexDamaged_) return {};
    QSet<QString> named = namedElsewhere;
    for (const QStringList &paths : index_)
        for (const QString &path : paths) named.insert(QFileInfo(path).absoluteFilePath());
    QStringList out;
    const QDir dir(imagesDir());
    for (const QFileInfo &info : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
        if (!named.contains(info.absoluteFilePath())) out << info.absoluteFilePath();
    return out;
}

QString LocalImageStore::firstFor(qint64 locationId) const {
    const auto it = index_.constFind(locationId);
    if (it == index_.constEnd()) return {};
    for (const QString &path : *it)
        if (QFileInfo::exists(path)) return path;
    return {};
}

QStringList LocalImageStore::pathsFor(qint64 locationId) const {
    return index_.value(locationId);
}

QCoro::Task<> LocalImageStore::takePaths(qint64 sourceId, QStringList paths, qint64 targetId) {
    if (paths.isEmpty()) co_return;
    const auto it = index_.find(sourceId);
    if (it != index_.end()) {
        it->removeIf([&paths](const QString &p) { return paths.contains(p); });
        if (it->isEmpty()) index_.erase(it);
    }
    index_[targetId].append(paths);
    changed();
}

QCoro::Task<> LocalImageStore::remapLocation(qint64 sourceId, qint64 targetId) {
    const auto it = index_.find(sourceId);
    if (it == index_.end()) co_return;
    const QStringList paths = *it;
    index_.erase(it);
    index_[targetId].append(paths);
    changed();
    // On the disk before the caller goes on: a merge deletes the source next, and copies left
    // on it after a stop would belong to nothing.
    QCoro::Task<bool> writing = settled();
    if (!co_await std::move(writing))
        throw std::runtime_error("the photo copies' new location could not be kept on the disk");
}

QCoro::Task<> LocalImageStore::dropPath(qint64 locationId, QString path) {
    const auto it = index_.find(locationId);
    if (it != index_.end()) {
        it->removeOne(path);
        if (it->isEmpty()) index_.erase(it);
        changed();
    }
    if (sent_.remove(path)) saveSent();
    if (QFileInfo::exists(path)) QFile::remove(path);
    co_return;
}

QCoro::Task<bool> LocalImageStore::settled() {
    QCoro::Task<bool> writing = writer_.written(writer_.lastTicket());
    const bool kept = co_await writing;
    co_return kept;
}

void LocalImageStore::markSent(const QString &path) {
    if (sent_.contains(path)) return;
    sent_.insert(path);
    saveSent();
}

QCoro::Task<bool> LocalImageStore::sentSaved() {
    QCoro::Task<bool> writing = sentWriter_.written(sentWriter_.lastTicket());
    const bool ok = co_await std::move(writing);
    co_return ok;
}

quint64 LocalImageStore::saveSent() {
    return sentWriter_.write(sentFilePath(), [sent = sent_] {
        QStringList paths(sent.begin(), sent.end());
        paths.sort();
        return kept_file::compactJson(QJsonArray::fromStringList(paths));
    });
}

void LocalImageStore::changed() {
    save();
    version_.set(version_.value() + 1);
}

void LocalImageStore::save() {
    // The hash is shared with the writer, not copied; the writer encodes it on its thread.
    writer_.write(indexFilePath(), [index = index_] {
        QJsonObject root;
        for (auto it = index.begin(); it != index.end(); ++it)
            root.insert(QString::number(it.key()), QJsonArray::fromStringList(it.value()));
        return kept_file::compactJson(root);
    });
}
