#pragma once

#include <QCache>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

// One raster tile: zoom, column and row.
struct TileKey {
    int z = 0;
    int x = 0;
    int y = 0;
    friend bool operator==(const TileKey &, const TileKey &) = default;
};
inline size_t qHash(const TileKey &k, size_t seed = 0) {
    return qHashMulti(seed, k.z, k.x, k.y);
}

// Fetches raster tiles from a URL template with {z}, {x} and {y} placeholders, without ever
// waiting on the network or on decoding: requests are asynchronous, images are decoded off the
// UI thread, and a decoded tile lands in a memory cache (and its bytes in the disk cache, when a
// folder is set). The map view says which tiles it wants at each camera change; requests for
// tiles no longer wanted are cancelled. A tile that fails is asked again after a delay that
// doubles with each failure (up to a minute).
class TileLoader : public QObject {
    Q_OBJECT
public:
    explicit TileLoader(QObject *parent = nullptr);
    ~TileLoader() override;

    // Changing the template forgets the tiles of the old one (their disk files stay).
    void setUrlTemplate(const QString &urlTemplate);
    QString urlTemplate() const { return template_; }
    // Folder of the disk cache; empty keeps tiles in memory only.
    void setCacheDir(const QString &dir);
    void setNetworkAccessManager(QNetworkAccessManager *nam);
    void setRetryDelay(int ms) { retryDelayMs_ = ms; }
    // Disk files older than this are fetched again (and still used when the network fails).
    void setDiskMaxAgeDays(int days) { diskMaxAgeDays_ = days; }
    void setMemoryLimitBytes(qint64 bytes);

    QUrl urlFor(const TileKey &key) const;
    // The decoded tile, when it is in memory.
    const QImage *tile(const TileKey &key) const;
    // The tiles wanted now. Anything missing is loaded, outstanding requests for tiles not in
    // the list are cancelled.
    void want(const QList<TileKey> &keys);

    int pendingRequests() const { return int(replies_.size()); }
    // Requests still open and tiles still being decoded: zero once every tile asked for is in.
    int pendingWork() const { return int(replies_.size() + decoding_.size()); }

signals:
    void tileLoaded(const TileKey &key);

private:
    struct Failure {
        qint64 retryAt = 0;  // ms on clock_
        int count = 0;
    };

    bool busy(const TileKey &key) const {
        return replies_.contains(key) || decoding_.contains(key);
    }
    void start(const TileKey &key);
    void fetch(const TileKey &key, bool haveStaleFile);
    void onReply(QNetworkReply *reply, const TileKey &key, bool haveStaleFile);
    void decode(const TileKey &key, QByteArray bytes, bool writeToDisk, bool fromStaleFile);
    void fail(const TileKey &key);
    void scheduleRetry();
    QString diskPath(const TileKey &key) const;
    void pruneDisk();

    QString template_;
    QString cacheDir_;
    QString cacheSubdir_;
    QPointer<QNetworkAccessManager> nam_;
    bool ownsNam_ = false;
    int retryDelayMs_ = 5000;
    int diskMaxAgeDays_ = 30;
    qint64 diskLimitBytes_ = 512LL * 1024 * 1024;
    int generation_ = 0;  // bumped when the template changes; late results of older ones drop

    mutable QCache<TileKey, QImage> memory_;
    QHash<TileKey, QNetworkReply *> replies_;
    QSet<TileKey> decoding_;
    QHash<TileKey, Failure> failures_;
    QSet<TileKey> wanted_;
    QTimer retryTimer_;
    QElapsedTimer clock_;
};
