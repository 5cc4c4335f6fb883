#include "services/files/upload_queue.h"
#include "services/session/session_follow.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>
#include <algorithm>
#include <optional>
#include <vector>

#include "core/app_paths.h"
#include "platform/files/damaged_file.h"
#include "services/frame/error_reporter.h"
#include "platform/backend/backend_client.h"
#include "services/offline/local_data_cache.h"
#include "services/files/local_image_store.h"
#include "services/locations/location_service.h"
#include "services/offline/offline_util.h"
#include "services/frame/run_reported.h"

namespace {

const QString kLocation = QStringLiteral("l");
const QString kPath = QStringLiteral("p");
const QString kExtension = QStringLiteral("e");
const QString kUrl = QStringLiteral("url");
const QString kOwner = QStringLiteral("uid");
const QString kObjectKey = QStringLiteral("k");

QString newObjectKey() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// A copy that can still be uploaded: a file with something in it.
bool usableCopy(const QString &path) {
    const QFileInfo info(path);
    return info.isFile() && info.size() > 0;
}

}  // namespace

// ---- PendingUpload

PendingUpload::PendingUpload(qint64 locationId, QString path, QString extension, QString url,
                             QString owner, QString objectKey)
    : locationId_(locationId),
      path_(std::move(path)),
      extension_(std::move(extension)),
      url_(std::move(url)),
      owner_(std::move(owner)),
      objectKey_(std::move(objectKey)) {}

PendingUpload PendingUpload::withLocation(qint64 locationId) const {
    return PendingUpload(locationId, path_, extension_, url_, owner_, objectKey_);
}

PendingUpload PendingUpload::withUrl(const QString &url) const {
    return PendingUpload(locationId_, path_, extension_, url, owner_, objectKey_);
}

PendingUpload PendingUpload::withOwner(const QString &owner) const {
    return PendingUpload(locationId_, path_, extension_, url_, owner, objectKey_);
}

PendingUpload PendingUpload::withObjectKey(const QString &key) const {
    return PendingUpload(locationId_, path_, extension_, url_, owner_, key);
}

QJsonObject PendingUpload::toJson() const {
    QJsonObject json{{kLocation, locationId_}, {kPath, path_}, {kExtension, extension_}};
    if (!objectKey_.isEmpty()) json.insert(kObjectKey, objectKey_);
    if (!url_.isNull()) json.insert(kUrl, url_);
    if (!owner_.isEmpty()) json.insert(kOwner, owner_);
    return json;
}

PendingUpload PendingUpload::fromJson(const QJsonObject &json) {
    auto text = [&json](const QString &key) {
        const QJsonValue v = json.value(key);
        if (v.isString()) return v.toString();
        if (v.isDouble()) return QString::number(v.toDouble(), 'g', 17);
        if (v.isBool()) return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        return QString();
    };
    const QJsonValue url = json.value(kUrl);
    return PendingUpload(json.value(kLocation).toInteger(), text(kPath), text(kExtension),
                         url.isString() ? url.toString() : QString(),
                         json.value(kOwner).toString(), json.value(kObjectKey).toString());
}

namespace {

// One entry as the file holds it, its members in the order "l", "p", "e", "url", "uid".
QByteArray encodeEntry(const PendingUpload &entry) {
    QByteArray out = "{\"l\":";
    out += QByteArray::number(entry.locationId());
    out += ",\"p\":";
    out += kept_file::compactJson(entry.path());
    out += ",\"e\":";
    out += kept_file::compactJson(entry.extension());
    if (!entry.objectKey().isEmpty()) {
        out += ",\"k\":";
        out += kept_file::compactJson(entry.objectKey());
    }
    if (!entry.url().isNull()) {
        out += ",\"url\":";
        out += kept_file::compactJson(entry.url());
    }
    if (!entry.owner().isEmpty()) {
        out += ",\"uid\":";
        out += kept_file::compactJson(entry.owner());
    }
    out += '}';
    return out;
}

}  // namespace

// ---- The queue

struct UploadQueue::Batch {
    QList<quint64> todo;  // entries to upload, by serial
    qsizetype next = 0;   // the next index of `todo` a worker takes
};

UploadQueue &UploadQueue::instance() {
    static UploadQueue *self = new UploadQueue;
    return *self;
}

UploadQueue::UploadQueue(backend::BackendClient *client, LocalImageStore *store, QObject *parent)
    : QObject(parent), store_(store ? store : &LocalImageStore::instance()) {
    if (!client && backend::BackendClient::hasInstance())
        client = &backend::BackendClient::instance();
    if (client) {
        uploads_ = ImageUploadService(*client);
        locations_ = std::make_unique<LocationService>(*client);
    }
    retryTimer_.setSingleShot(true);
    retryTimer_.setInterval(kRetryMs);
    connect(&retryTimer_, &QTimer::timeout, this,
            [this] { runReported(process(), QStringLiteral("upload queue")); });
    setClient(client);
}

UploadQueue::~UploadQueue() = default;

QString UploadQueue::filePath() {
    return AppPaths::appSupportFile(QStringLiteral("upload_queue.json"));
}

void UploadQueue::setClient(backend::BackendClient *client) {
    backend::BackendClient *previous = client_;
    client_ = client;
    followSessions(
        this, previous, client, [this](const QString &id) { setUserId(id); },
        [this] { runReported(process(), QStringLiteral("upload queue")); });
}

void UploadQueue::setUserId(const QString &userId) {
    userId_ = userId;
    bool adopted = false;
    if (!userId_.isEmpty()) {
        for (Slot &slot : entries_) {
            if (slot.item.owner().isEmpty()) {
                slot.item = slot.item.withOwner(userId_);
                adopted = true;
            }
        }
    }
    recount();
    if (adopted) save();
}

QList<PendingUpload> UploadQueue::entries() const {
    QList<PendingUpload> out;
    out.reserve(entries_.size());
    for (const Slot &slot : entries_) out << slot.item;
    return out;
}

int UploadQueue::indexOf(quint64 serial) const {
    for (int i = 0; i < entries_.size(); ++i)
        if (entries_[i].serial == serial) return i;
    return -1;
}

void UploadQueue::append(const PendingUpload &item) {
    entries_.append({nextSerial_++, item.objectKey().isEmpty() && item.url().isNull()
                                       ? item.withObjectKey(newObjectKey())
                                       : item});
}

void UploadQueue::recount() {
    int count = 0;
    for (const Slot &slot : entries_)
        if (slot.item.owner() == userId_) ++count;
    pendingCount_.set(count);
}

quint64 UploadQueue::save() {
    // The list is shared with the writer, not copied; the writer encodes it on its thread.
    return writer_.write(filePath(), [entries = entries_] {
        QByteArray out = "[";
        for (const Slot &slot : entries) {
            if (out.size() > 1) out += ',';
            out += encodeEntry(slot.item);
        }
        out += ']';
        return out;
    });
}

void UploadQueue::readFile() {
    if (read_) return;
    read_ = true;
    const kept_file::KeptJson kept = kept_file::readJson(filePath(), true);
    if (kept.missing()) return;
    const QJsonDocument &doc = kept.doc;
    if (kept.read()) {
        entries_.clear();
        for (const QJsonValue &v : doc.array())
            if (v.isObject()) append(PendingUpload::fromJson(v.toObject()));
    } else {
        // Never loaded as empty and overwritten: the photos it names stay findable.
        const QString aside = kept_file::setAside(filePath(), QStringLiteral("[upload] "));
        runReported(ErrorReporter::instance().jelent(
            QStringLiteral("the photo upload queue could not be read; kept as %1").arg(aside),
            JelentOptions::at(QStringLiteral("upload queue load"))));
    }
}

void UploadQueue::start() {
    // Adopts the entries without a user when someone is signed in.
    setUserId(userId_);
    runReported(process(), QStringLiteral("upload queue"));
}

QCoro::Task<> UploadQueue::load() {
    if (loaded_) co_return;
    loaded_ = true;
    readFile();
    start();
}

QCoro::Task<> UploadQueue::loadReconciled() {
    if (loaded_) co_return;
    loaded_ = true;
    QPointer<UploadQueue> self(this);
    QCoro::Task<> loading = store_->load();
    co_await std::move(loading);
    if (!self) co_return;
    readFile();
    QCoro::Task<> settling = reconcile();
    co_await std::move(settling);
    if (!self) co_return;
    start();
}

QCoro::Task<> UploadQueue::reconcile() {
    QPointer<UploadQueue> self(this);
    // Entries whose copy is gone or empty: nothing is left to upload. One already uploaded needs
    // only its address, and stays.
    QList<PendingUpload> gone;
    for (int i = 0; i < entries_.size();) {
        const PendingUpload &item = entries_[i].item;
        if (item.url().isNull() && !usableCopy(item.path())) {
            gone << item;
            entries_.removeAt(i);
        } else {
            ++i;
        }
    }
    // Copies neither queued nor sent, location by location in id order, each in its list's.
    QSet<QString> queued;
    for (const Slot &slot : std::as_const(entries_)) queued.insert(slot.item.path());
    QList<qint64> locations = store_->locationIds();
    std::sort(locations.begin(), locations.end());
    int requeued = 0;
    for (const qint64 location : std::as_const(locations)) {
        for (const QString &path : store_->pathsFor(location)) {
            if (queued.contains(path) || store_->isSent(path) || !usableCopy(path)) continue;
            queued.insert(path);
            append(PendingUpload(location, path, QFileInfo(path).suffix(), {}, userId_));
            ++requeued;
        }
    }
    // Copies nothing names: an import stopped between its copy and its index entry, and never
    // reported them as kept. They would lie in the folder for ever.
    QSet<QString> named;
    for (const Slot &slot : std::as_const(entries_))
        named.insert(QFileInfo(slot.item.path()).absoluteFilePath());
    const QStringList unnamed = store_->unnamedCopies(named);
    for (const QString &path : unnamed) QFile::remove(path);
    if (!unnamed.isEmpty())
        qInfo().noquote() << QStringLiteral(
                                 "[upload] %1 copies of an interrupted import that nothing "
                                 "names were removed")
                                 .arg(unnamed.size());
    if (gone.isEmpty() && requeued == 0) co_return;

    recount();
    const quint64 ticket = save();
    for (const PendingUpload &item : std::as_const(gone)) {
        qWarning().noquote() << QStringLiteral(
                                    "[upload] the copy %1 of a photo of location %2 is missing "
                                    "or empty; its upload is dropped")
                                    .arg(QDir::toNativeSeparators(item.path()))
                                    .arg(item.locationId());
        runReported(ErrorReporter::instance().jelent(
            QStringLiteral(
                "a queued photo of location %1 was dropped: its copy \"%2\" is missing or empty")
                .arg(item.locationId())
                .arg(QFileInfo(item.path()).fileName()),
            JelentOptions::at(QStringLiteral("upload queue start"))));
    }
    if (requeued > 0)
        qInfo().noquote() << QStringLiteral(
                                 "[upload] %1 photos neither queued nor sent were queued again")
                                 .arg(requeued);
    for (const PendingUpload &item : std::as_const(gone)) {
        QCoro::Task<> dropping = store_->dropPath(item.locationId(), item.path());
        co_await std::move(dropping);
        if (!self) co_return;
    }
    // A refused write is reported by the writer; the entries stay for the next save.
    QCoro::Task<bool> writing = writer_.written(ticket);
    co_await std::move(writing);
}

QCoro::Task<> UploadQueue::enqueue(QList<PendingUpload> items) {
    if (items.isEmpty()) co_return;
    for (const PendingUpload &item : items)
        append(item.owner().isEmpty() ? item.withOwner(userId_) : item);
    recount();
    const quint64 ticket = save();
    runReported(process(), QStringLiteral("upload queue"));
    // Acknowledged once the file holds the entries; a refused write reaches the caller (the
    // entries stay in memory and the next save writes them again).
    if (!co_await writer_.written(ticket))
        throw std::runtime_error("not enough disk space to keep the change");
}

QCoro::Task<> UploadQueue::remapLocation(qint64 sourceId, qint64 targetId) {
    bool changed = false;
    for (Slot &slot : entries_) {
        if (slot.item.locationId() == sourceId) {
            slot.item = slot.item.withLocation(targetId);
            changed = true;
        }
    }
    if (!changed) co_return;
    const quint64 ticket = save();
    runReported(process(), QStringLiteral("upload queue"));
    // On the disk before the caller goes on: a merge deletes the source next, and entries left
    // on it after a stop would wait for a location that no longer exists.
    if (!co_await writer_.written(ticket))
        throw std::runtime_error("the queued photos' new location could not be kept on the disk");
}

QCoro::Task<> UploadQueue::remapPaths(QStringList paths, qint64 targetId) {
    bool changed = false;
    for (Slot &slot : entries_) {
        if (paths.contains(slot.item.path())) {
            slot.item = slot.item.withLocation(targetId);
            changed = true;
        }
    }
    if (!changed) co_return;
    save();
    runReported(process(), QStringLiteral("upload queue"));
}

QCoro::Task<> UploadQueue::process() {
    if (running_ || !client_ || !locations_ || userId_.isEmpty()) co_return;
    running_ = true;
    QPointer<UploadQueue> self(this);
    try {
        co_await run();
    } catch (const std::exception &e) {
        // Nothing in a run is expected to throw; should something, the retry below still comes.
        qWarning().noquote() << QStringLiteral("[upload] run ended: %1").arg(errorText(e));
    }
    if (!self) co_return;
    running_ = false;
    bool left = false;
    for (const Slot &slot : entries_) left = left || slot.item.owner() == userId_;
    if (left && !userId_.isEmpty()) retryTimer_.start();
}

QCoro::Task<> UploadQueue::run() {
    QPointer<UploadQueue> self(this);
    const QString user = userId_;
    QSet<qint64> failed;  // locations left alone for the rest of this run
    while (userId_ == user) {
        // The location of the first entry that can go: a server id, not failed in this run.
        qint64 location = 0;
        for (const Slot &slot : entries_) {
            const qint64 id = slot.item.locationId();
            if (slot.item.owner() == user && id >= 1 && !failed.contains(id)) {
                location = id;
                break;
            }
        }
        if (location == 0) co_return;

        // Its entries in queue order; those whose copy is gone or empty before their upload
        // leave the queue (an uploaded one needs only its address).
        QList<quint64> ready;
        QStringList dropped;
        for (int i = 0; i < entries_.size();) {
            const PendingUpload &item = entries_[i].item;
            if (item.owner() != user || item.locationId() != location) {
                ++i;
                continue;
            }
            if (!item.url().isNull() || usableCopy(item.path())) {
                ready << entries_[i].serial;
                ++i;
            } else {
                dropped << item.path();
                entries_.removeAt(i);
            }
        }
        if (!dropped.isEmpty()) {
            recount();
            save();
            for (const QString &path : dropped) {
                co_await store_->dropPath(location, path);
                if (!self) co_return;
            }
        }
        if (ready.isEmpty()) continue;

        // Uploads the photos not uploaded before, kWorkers at a time.
        auto batch = std::make_shared<Batch>();
        for (const quint64 serial : ready)
            if (entries_[indexOf(serial)].item.url().isNull()) batch->todo << serial;
        if (!batch->todo.isEmpty()) {
            std::vector<QCoro::Task<>> workers;
            const qsizetype count = std::min<qsizetype>(kWorkers, batch->todo.size());
            for (qsizetype i = 0; i < count; ++i) workers.push_back(uploadWorker(batch));
            for (QCoro::Task<> &worker : workers) co_await std::move(worker);
            if (!self) co_return;
        }
        // The addresses and the sent marks are on disk before the append: a stop from here on
        // sends no photo again, and the entries that leave after it are found sent at the next
        // start.
        co_await writer_.written(writer_.lastTicket());
        if (!self) co_return;
        QCoro::Task<bool> marks = store_->sentSaved();
        co_await std::move(marks);
        if (!self || userId_ != user) co_return;

        QStringList urls;
        QList<quint64> uploaded;
        bool incomplete = false;
        for (const quint64 serial : ready) {
            const int index = indexOf(serial);
            if (index < 0 || entries_[index].item.locationId() != location) continue;
            const PendingUpload &item = entries_[index].item;
            if (item.url().isNull()) {
                incomplete = true;
            } else {
                urls << item.url();
                uploaded << serial;
            }
        }
        bool appended = true;
        bool vanished = false;
        if (!urls.isEmpty()) {
            try {
                co_await locations_->appendImages(location, urls);
            } catch (const std::exception &e) {
                appended = false;
                // The backend knows no such location: merged away or deleted.
                const auto *query = dynamic_cast<const backend::QueryError *>(&e);
                vanished = query && query->code() == QLatin1String("P0002");
                qWarning().noquote()
                    << QStringLiteral("[upload] adding %1 photos to location %2: %3")
                           .arg(urls.size())
                           .arg(location)
                           .arg(errorText(e));
            }
            if (!self) co_return;
        }
        if (vanished) {
            QCoro::Task<bool> following = followVanished(location);
            const bool settled = co_await std::move(following);
            if (!self) co_return;
            if (settled) continue;
        }
        if (appended) {
            for (const quint64 serial : uploaded) {
                const int index = indexOf(serial);
                if (index >= 0) entries_.removeAt(index);
            }
        }
        recount();
        save();
        if (incomplete || !appended) failed.insert(location);
    }
}

QString UploadQueue::unplacedFilePath() {
    return AppPaths::appSupportFile(QStringLiteral("upload_queue_unplaced.json"));
}

QCoro::Task<bool> UploadQueue::followVanished(qint64 location) {
    QPointer<UploadQueue> self(this);
    backend::BackendClient &client = *client_;
    // Where the location went: the backend's merge record names the location that stayed. A
    // backend without the procedure only tells whether the location is still there.
    std::optional<qint64> target;
    bool noProcedure = false;
    try {
        const QJsonObject args{{QStringLiteral("p_id"), location}};
        const QJsonValue answer =
            co_await client.rpc(QStringLiteral("location_merged_into"), args).value();
        if (answer.isDouble()) target = answer.toInteger();
    } catch (const backend::QueryError &e) {
        if (!e.isMissingProcedure()) co_return false;
        noProcedure = true;
    } catch (...) {
        co_return false;  // no answer now: an ordinary failure, tried again later
    }
    if (noProcedure) {
        try {
            backend::Query query = client.from(QStringLiteral("locations"));
            query.select(QStringLiteral("id")).eq(QStringLiteral("id"), location).limit(1);
            const QJsonArray rows = co_await query.rows();
            if (!rows.isEmpty()) target = location;
        } catch (...) {
            co_return false;
        }
    }
    if (!self) co_return false;
    if (target == location) co_return false;  // still there: an ordinary failure

    QList<PendingUpload> moved;
    for (int i = 0; i < entries_.size();) {
        if (entries_[i].item.locationId() != location) {
            ++i;
            continue;
        }
        if (target) {
            entries_[i].item = entries_[i].item.withLocation(*target);
            moved << entries_[i].item;
            ++i;
        } else {
            moved << entries_[i].item;
            entries_.removeAt(i);
        }
    }
    if (target) {
        qInfo().noquote() << QStringLiteral(
                                 "[upload] location %1 was merged into %2; its %3 queued photos "
                                 "follow it")
                                 .arg(location)
                                 .arg(*target)
                                 .arg(moved.size());
        const quint64 ticket = save();
        QCoro::Task<> copies = store_->remapLocation(location, *target);
        try {
            co_await std::move(copies);
        } catch (const std::exception &e) {
            qWarning().noquote() << QStringLiteral("[upload] %1").arg(errorText(e));
        }
        if (!self) co_return true;
        co_await writer_.written(ticket);
        co_return true;
    }
    // Gone for good: the entries leave the queue, which would try them for ever, and are kept
    // in a file of their own (their copies stay in the image store); said once.
    const QString path = unplacedFilePath();
    const kept_file::KeptJson kept = kept_file::readJson(path, true);
    QJsonArray all = kept.read() ? kept.doc.array() : QJsonArray();
    if (kept.damaged()) kept_file::setAside(path, QStringLiteral("[upload] "));
    const QString at = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    for (const PendingUpload &item : std::as_const(moved))
        all.append(QJsonObject{{QStringLiteral("at"), at}, {QStringLiteral("entry"), item.toJson()}});
    kept_file::writeAtomically(path, QJsonDocument(all).toJson(QJsonDocument::Compact));
    recount();
    const quint64 ticket = save();
    qWarning().noquote() << QStringLiteral(
                                "[upload] location %1 no longer exists; its %2 queued photos are "
                                "kept in %3")
                                .arg(location)
                                .arg(moved.size())
                                .arg(QFileInfo(path).fileName());
    runReported(ErrorReporter::instance().jelent(
        QStringLiteral("%1 queued photos of location %2, which no longer exists, were taken off "
                       "the upload queue and kept in %3")
            .arg(moved.size())
            .arg(location)
            .arg(QFileInfo(path).fileName()),
        JelentOptions::at(QStringLiteral("upload queue"))));
    co_await writer_.written(ticket);
    co_return true;
}

QCoro::Task<> UploadQueue::uploadWorker(std::shared_ptr<Batch> batch) {
    QPointer<UploadQueue> self(this);
    while (batch->next < batch->todo.size()) {
        const quint64 serial = batch->todo[batch->next++];
        const int index = indexOf(serial);
        if (index < 0) continue;
        const PendingUpload entry = entries_[index].item;
        emit uploadStarted(entry);
        QString url;
        // The body goes out from the file itself; one over the backend's limit is not sent.
        if (QFileInfo(entry.path()).size() > 0) {
            url = co_await uploads_.uploadFile(entry.path(), entry.extension(),
                                               ImageUploadService::contentTypeFor(entry.extension()),
                                               entry.objectKey());
            if (!self) co_return;
        }
        emit uploadFinished(entry, url);
        if (url.isNull()) continue;
        store_->markSent(entry.path());
        const int now = indexOf(serial);
        if (now >= 0) {
            entries_[now].item = entries_[now].item.withUrl(url);
            save();
        }
    }
}
