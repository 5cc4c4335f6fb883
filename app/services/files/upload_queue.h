#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <memory>

#include "core/observable.h"
#include "services/files/background_file_writer.h"
#include "services/files/image_upload_service.h"

class LocalImageStore;
class LocationService;

namespace backend {
class BackendClient;
}

// One photo waiting to be uploaded and added to a location's photo list. A value: the changes
// make new entries.
class PendingUpload {
public:
    PendingUpload() = default;
    PendingUpload(qint64 locationId, QString path, QString extension, QString url = {},
                  QString owner = {}, QString objectKey = {});

    // The location whose photo list receives the photo (negative while it has a temporary id).
    qint64 locationId() const { return locationId_; }
    // The local copy (LocalImageStore::copyIn).
    const QString &path() const { return path_; }
    // Decides the content type of the upload.
    const QString &extension() const { return extension_; }
    // The public address once the photo is uploaded but not yet on the location's list;
    // null before.
    const QString &url() const { return url_; }
    // The user who queued it ("" until a user adopts it).
    const QString &owner() const { return owner_; }
    // The name the stored image gets, fixed when the entry is queued, so that every try of its
    // upload stores to the same object ("" for entries of an older file: those get one when
    // they are read).
    const QString &objectKey() const { return objectKey_; }

    PendingUpload withLocation(qint64 locationId) const;
    PendingUpload withUrl(const QString &url) const;
    PendingUpload withOwner(const QString &owner) const;
    PendingUpload withObjectKey(const QString &key) const;

    // {"l": <location id>, "p": <path>, "e": <extension>, "k": <object key>}, followed by "url"
    // once uploaded and "uid" (the owner) when there is one.
    QJsonObject toJson() const;
    static PendingUpload fromJson(const QJsonObject &json);

    bool operator==(const PendingUpload &) const = default;

private:
    qint64 locationId_ = 0;
    QString path_, extension_, url_, owner_, objectKey_;
};

// The photos still to be uploaded, kept in "upload_queue.json" in the application-support
// folder (a compact JSON array of PendingUpload objects, oldest first, rewritten through a
// temporary file on a worker thread after every change), and worked off location by location in the
// background: the photos of one location are uploaded through ImageUploadService, up to 12 at a
// time, and their addresses are then added to the location's photo list with one
// LocationService::appendImages call.
//
// The queue belongs to the users who filled it: each entry names its user, and only the
// signed-in user's entries are uploaded and counted, so that one user's photos never go out
// under another user's session (entries queued while nobody was signed in are adopted by the
// next user who signs in). With nobody signed in nothing is sent; a sign-in starts a run.
//
// Locations created offline wait until the sync queue's replay gives them their real id
// (remapLocation); the photos of a location the backend no longer knows follow the location it
// was merged into, or are kept aside when it was deleted. A photo whose local copy is gone or empty before its upload is dropped, also
// from the image store. Each upload that goes through marks its copy as sent in the image store
// (LocalImageStore::markSent), on the disk before the entry can leave the queue. An upload that
// fails or times out stays queued, and its location is left alone for the rest of the run; a run
// that ends with entries left starts another retryInterval() later. An uploaded photo keeps its
// address in the file until it is on the location's list, so that a failed append or a stop of the
// program sends only the append again, never the photo.
class UploadQueue : public QObject {
    Q_OBJECT
public:
    // The program's one queue over the application's backend client and image store; tests
    // make their own.
    static UploadQueue &instance();
    explicit UploadQueue(backend::BackendClient *client = nullptr, LocalImageStore *store = nullptr,
                         QObject *parent = nullptr);
    ~UploadQueue() override;

    static constexpr int kWorkers = 12;
    static constexpr int kRetryMs = 30'000;

    // Reads the file; only the first call does anything. Then starts a run.
    QCoro::Task<> load();
    // The program's start: loads the image store (when it is not yet) and the file, settles the
    // two against each other, then starts a run; only the first call of this or load() does
    // anything. An entry whose copy is gone or empty (and not yet uploaded) is reported, logged
    // and dropped, also from the store; a copy of the store that is neither queued nor sent (the
    // program stopped between its copy and its queuing) is queued again for its location. The
    // entries are on the disk before the run starts.
    QCoro::Task<> loadReconciled();
    // Appends the entries (owned by the signed-in user), saves and starts a run.
    QCoro::Task<> enqueue(QList<PendingUpload> items);
    // One run over the signed-in user's entries; returns at once while another runs.
    QCoro::Task<> process();
    // Gives every entry of `sourceId` the location `targetId`; with any changed, saves and
    // starts a run. Returns once the file holds the change; throws std::runtime_error when that
    // write failed.
    QCoro::Task<> remapLocation(qint64 sourceId, qint64 targetId);
    // Gives every entry whose path is among `paths` the location `targetId`; the same.
    QCoro::Task<> remapPaths(QStringList paths, qint64 targetId);

    // The number of the signed-in user's entries.
    Observable<int> &pendingCount() { return pendingCount_; }
    bool isProcessing() const { return running_; }

    // The user whose entries are uploaded ("" when nobody is signed in). Set from the client's
    // sign-ins; entries without a user are adopted here.
    void setUserId(const QString &userId);
    const QString &userId() const { return userId_; }

    void setRetryInterval(int ms) { retryTimer_.setInterval(ms); }
    int retryInterval() const { return retryTimer_.interval(); }
    ImageUploadService &uploads() { return uploads_; }

    // Returns once the file holds every change made so far (the program's shutdown, tests).
    void flush() { writer_.flush(); }

    // Every entry in queue order, of every user.
    QList<PendingUpload> entries() const;

    static QString filePath();
    // Where the entries of a location that no longer exists are kept (a JSON array of
    // {"at": <time>, "entry": <entry>}).
    static QString unplacedFilePath();

signals:
    // Around each upload of a run (for tests and diagnostics); `url` is null when it failed.
    void uploadStarted(const PendingUpload &entry);
    void uploadFinished(const PendingUpload &entry, const QString &url);

private:
    struct Slot {
        quint64 serial;  // identifies the entry across the awaits of a run
        PendingUpload item;
    };
    struct Batch;

    void setClient(backend::BackendClient *client);
    // Reads the file once (load(), loadReconciled()).
    void readFile();
    // Adopts the entries without a user and starts a run.
    void start();
    QCoro::Task<> reconcile();
    QCoro::Task<> run();
    QCoro::Task<> uploadWorker(std::shared_ptr<Batch> batch);
    // The backend knows no location `location`: its entries follow the location it was merged
    // into, or leave the queue into unplacedFilePath() when it is gone for good. False when
    // that cannot be told now.
    QCoro::Task<bool> followVanished(qint64 location);
    int indexOf(quint64 serial) const;
    void append(const PendingUpload &item);
    void recount();
    // Hands the entries to the file's writer.
    quint64 save();  // returns the write's ticket

    QList<Slot> entries_;
    quint64 nextSerial_ = 1;
    QPointer<backend::BackendClient> client_;
    LocalImageStore *store_;
    ImageUploadService uploads_;
    std::unique_ptr<LocationService> locations_;
    QString userId_;
    bool loaded_ = false;
    bool read_ = false;
    bool running_ = false;
    BackgroundFileWriter writer_;
    QTimer retryTimer_;
    Observable<int> pendingCount_{0};
};
