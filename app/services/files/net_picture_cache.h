#pragma once

#include <QByteArray>
#include <QCache>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <memory>

class QNetworkAccessManager;

// The program's shared cache of network pictures (the cover photos of locations and the like),
// for every view that shows one: the pool's cards and list rows, the folder browser, the detail
// dialog and the gallery viewer.
//
//     auto &cache = NetPictureCache::instance();
//     QImage img = cache.peek(url, 640);          // in memory: at once; else a load starts
//     if (img.isNull() && cache.failed(url, 640)) drawPlaceholder();
//     connect(&cache, &NetPictureCache::changed, this, [this](const QString &u) { ... });
//     QImage img = co_await cache.load(url, 640);  // null when the picture cannot be had
//
// Pictures are decoded at the width asked (0 = whole): a picture wider than that is decoded
// straight at that width (the height follows the picture's proportions), a narrower one at its
// own size; the orientation a photo records is applied. Decoding and disk access run off the UI
// thread.
//
// Three layers:
// - memory: the decoded pictures by address and width, bounded in bytes, the least recently used
//   dropped first;
// - disk: the fetched bytes of each address in the folder "net_pictures" of the
//   application-support folder (under KESTROVA_HOME when set), one file per address named by the
//   SHA-256 of the address, written whole through a temporary file and checked by a digest when
//   read: a damaged file is deleted and the picture fetched again; the folder is kept under a
//   size limit, the files least recently used deleted first;
// - network: one GET per address, shared by every load that asks for it meanwhile (at any
//   width), bounded by a time-out and a size limit.
//
// Only addresses that urlAllowed() accepts are fetched, redirects included. A picture that
// cannot be had is remembered as failed, so painting code that peeks again does not ask the
// network again: an address refused, an HTTP error status (4xx; a 404), a body that is no
// picture or is too large are remembered for the cache's life; a failure of the connection, a
// time-out or a 5xx answer only for retryAfterMs() (then the next peek or load tries again).
// A failure is one of the address, whatever the width.
//
// Everything runs on the thread that owns the cache (the UI thread for instance()).
class NetPictureCache : public QObject {
    Q_OBJECT
public:
    // The program's one cache (its disk folder follows KESTROVA_HOME at each use); tests and
    // benchmarks may make their own.
    // The program's cache; its memory bound follows imageCacheMb().
    static NetPictureCache &instance();
    // `diskDir`: the folder of the disk layer; empty for the default folder.
    explicit NetPictureCache(QString diskDir = {}, QObject *parent = nullptr);
    ~NetPictureCache() override;

    // Whether a picture's address may be fetched: https with a host; http or https of the
    // configured backend's own host and port (BackendClient::instance(), for the local stand-in
    // and a self-hosted backend). Never file://, ftp:// or any other scheme, never an address
    // without a host.
    static bool urlAllowed(const QString &url);

    // The picture at `width` when it is in memory. Otherwise a null image, and a load starts
    // unless one is under way or the address has failed (changed() tells when it ends). A
    // refused address is marked failed at once.
    QImage peek(const QString &url, int width);
    // Whether the address has failed (see above); `width` does not matter.
    bool failed(const QString &url, int width = 0) const;
    // Whether a load of the address at `width` is under way.
    bool loading(const QString &url, int width) const;
    // The picture at `width`, from memory, disk or network; a null image when it cannot be had
    // (the address is then failed). Concurrent loads of one address share one request.
    QCoro::Task<QImage> load(QString url, int width);

    // Decodes a picture at `width` px wide (0 = whole; never wider than the picture itself),
    // applying its recorded orientation; a null image when the bytes are no picture. Thread-safe.
    static QImage decodeBytes(const QByteArray &bytes, int width);
    static QImage decodeFile(const QString &path, int width);

    // The bound of the memory layer (default 160 MB): pictures beyond it are dropped, least
    // recently used first.
    void setMemoryLimitBytes(qint64 bytes);
    qint64 memoryLimitBytes() const { return qint64(memory_.maxCost()) * 1024; }
    // The bytes the decoded pictures in memory take.
    qint64 memoryBytes() const { return qint64(memory_.totalCost()) * 1024; }
    // The bound of the disk layer (default 512 MB), applied when the folder is first used.
    void setDiskLimitBytes(qint64 bytes) { diskLimitBytes_ = bytes; }
    // The time-out of one request, connecting included (default 20 s).
    void setTimeoutMs(int ms) { timeoutMs_ = ms; }
    int timeoutMs() const { return timeoutMs_; }
    // The largest body taken (default 32 MB); a larger one is a failure.
    void setMaxBytes(qint64 bytes) { maxBytes_ = bytes; }
    // How long a failure of the connection is remembered (default 60 s).
    void setRetryAfterMs(int ms) { retryAfterMs_ = ms; }
    int retryAfterMs() const { return retryAfterMs_; }

    // Forgets the pictures in memory and the remembered failures (the disk layer stays).
    void clearMemory();
    // How many network requests the cache has started.
    int requestCount() const { return requests_; }
    // The disk file of an address.
    QString diskPath(const QString &url) const;
    QString diskDir() const;

signals:
    // A load of the address ended, ready or failed.
    void changed(const QString &url);
    // The cache's own: what loads and requests that wait for another one listen to.
    void loadEnded(const QString &key);
    void fetchEnded(const QString &url);

private:
    // What one GET of an address gave: the bytes, or a failure and whether it is remembered for
    // good.
    struct Fetched {
        bool ok = false;
        bool lasting = false;
        QByteArray bytes;
    };

    QCoro::Task<QImage> produce(QString url, int width);
    QCoro::Task<Fetched> fetchShared(QString url);
    QCoro::Task<Fetched> fetch(QString url);
    void markFailed(const QString &url, bool lasting);
    void remember(const QString &key, const QImage &image);
    QNetworkAccessManager &network();
    void pruneDiskOnce(const QString &dir);

    QString diskDir_;
    QCache<QString, QImage> memory_;  // cost in KiB
    // What waiters of a running load or request read when it ends.
    struct PendingLoad {
        bool done = false;
        QImage image;
    };
    struct PendingFetch {
        bool done = false;
        Fetched fetched;
    };
    QHash<QString, std::shared_ptr<PendingLoad>> loads_;    // by memory key
    QHash<QString, std::shared_ptr<PendingFetch>> fetches_;  // by address
    struct Failure {
        bool lasting = false;
        qint64 at = 0;  // ms on clock_
    };
    QHash<QString, Failure> failures_;
    QSet<QString> prunedDirs_;
    std::shared_ptr<QNetworkAccessManager> network_;
    QElapsedTimer clock_;
    int requests_ = 0;
    int timeoutMs_ = 20'000;
    qint64 maxBytes_ = 32LL * 1024 * 1024;
    qint64 diskLimitBytes_ = 512LL * 1024 * 1024;
    int retryAfterMs_ = 60'000;
};
