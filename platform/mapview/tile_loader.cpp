/*
 * Supplies map tiles from three places in turn: memory, files on disk, the network. want() names
 * the tiles now needed and start() picks the disk or fetch() for each one missing; a network
 * answer passes through onReply() to decode(), which ends in memory_ and tileLoaded. A failure
 * gets a growing delay in failures_, and one timer starts the tile again while it is still wanted.
 * Reading, decoding and file writing run on worker threads that receive copies and never touch the
 * members; their results come back through watchers, which drop them if generation_ has moved on.
 */
#include "platform/mapview/tile_loader.h"

#include "platform/files/kept_file.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <vector>

namespace {

constexpr int kMaxRetryDelayMs = 60000;
constexpr int kRequestTimeoutMs = 20000;

// Runs on worker threads, so the pixel format conversion is paid there too. A null image means the
// bytes could not be decoded, and the callers test for that.
QImage decodeTile(const QByteArray &bytes) {
    QImage img;
    if (!img.loadFromData(bytes)) return {};
    return img.convertToFormat(img.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                     : QImage::Format_RGB32);
}

void writeFile(const QString &path, const QByteArray &bytes) {
    kept_file::writeAtomically(path, bytes);
}

// Deletes the oldest files under `dir` until the folder holds at most 80 % of `limit` bytes.
void pruneFolder(const QString &dir, qint64 limit) {
    std::vector<QFileInfo> files;
    qint64 total = 0;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        files.push_back(it.fileInfo());
        total += files.back().size();
    }
    if (total <= limit) return;
    std::sort(files.begin(), files.end(), [](const QFileInfo &a, const QFileInfo &b) {
        return a.lastModified() < b.lastModified();
    });
    for (const QFileInfo &f : files) {
        // Stopping well below the limit leaves room for new files: with a limit of 1000 bytes
        // nothing happens up to 1000, but at 1001 files go until at most 800 remain.
        if (total <= limit * 8 / 10) break;
        // A file that cannot be removed stays in the total, so the loop goes on to the next
        // oldest.
        if (QFile::remove(f.absoluteFilePath())) total -= f.size();
    }
}

}  // namespace

TileLoader::TileLoader(QObject *parent) : QObject(parent) {
    clock_.start();
    setMemoryLimitBytes(192LL * 1024 * 1024);
    retryTimer_.setSingleShot(true);
    connect(&retryTimer_, &QTimer::timeout, this, [this] {
        const qint64 now = clock_.elapsed();
        QList<TileKey> due;
        for (auto it = failures_.cbegin(); it != failures_.cend(); ++it) {
            if (it->retryAt <= now && wanted_.contains(it.key()) && !busy(it.key()))
                due.append(it.key());
        }
        for (const TileKey &k : due) start(k);
        // One shot only, so the timer has to be set again for the failures that are not due yet.
        scheduleRetry();
    });
}

TileLoader::~TileLoader() {
    const auto replies = replies_;
    // abort() can emit finished at once, so the map is emptied and each reply disconnected first;
    // otherwise onReply() would run in the middle of this.
    replies_.clear();
    for (QNetworkReply *r : replies) {
        r->disconnect(this);
        r->abort();
        r->deleteLater();
    }
}

void TileLoader::setMemoryLimitBytes(qint64 bytes) {
    // Costs are counted in KiB, which keeps them within int: 192 MiB becomes 196608. The inserts
    // below use the same unit.
    memory_.setMaxCost(int(std::max<qint64>(1, bytes / 1024)));
}

void TileLoader::setUrlTemplate(const QString &urlTemplate) {
    if (urlTemplate == template_) return;
    template_ = urlTemplate;
    // A running decode cannot be cancelled, so its result is recognised by the old number and
    // dropped. wanted_ stays as it is, but with failures_ emptied nothing loads until the next
    // want().
    ++generation_;
    const auto replies = replies_;
    replies_.clear();
    for (QNetworkReply *r : replies) {
        r->disconnect(this);
        r->abort();
        r->deleteLater();
    }
    decoding_.clear();
    failures_.clear();
    memory_.clear();
    // Tiles of each template live in a folder of their own, named by a digest of the template
    // so that keys or tokens in it never become file names.
    cacheSubdir_ = QString::fromLatin1(
        QCryptographicHash::hash(template_.toUtf8(), QCryptographicHash::Sha1).toHex().left(16));
}

void TileLoader::setCacheDir(const QString &dir) {
    if (dir == cacheDir_) return;
    cacheDir_ = dir;
    if (!cacheDir_.isEmpty()) pruneDisk();
}

void TileLoader::setNetworkAccessManager(QNetworkAccessManager *nam) {
    // Only a manager made by fetch() is deleted here; one passed in stays the caller's. After a
    // null, fetch() makes its own again.
    if (ownsNam_ && nam_) nam_->deleteLater();
    nam_ = nam;
    ownsNam_ = false;
}

QUrl TileLoader::urlFor(const TileKey &key) const {
    QString s = template_;
    s.replace(QLatin1String("{z}"), QString::number(key.z));
    s.replace(QLatin1String("{x}"), QString::number(key.x));
    s.replace(QLatin1String("{y}"), QString::number(key.y));
    return QUrl(s);
}

// Starts no loading. The image belongs to the cache, so the pointer holds only until an insert, a
// lower limit or a new template drops it.
const QImage *TileLoader::tile(const TileKey &key) const {
    return memory_.object(key);
}

QString TileLoader::diskPath(const TileKey &key) const {
    // An empty path stands for "no disk cache": start() then goes straight to the network and
    // decode() writes nothing.
    if (cacheDir_.isEmpty()) return {};
    return QStringLiteral("%1/%2/%3/%4/%5.tile")
        .arg(cacheDir_, cacheSubdir_)
        .arg(key.z)
        .arg(key.x)
        .arg(key.y);
}

void TileLoader::want(const QList<TileKey> &keys) {
    // The list replaces the former one, so callers pass every tile they need each time. Decodes of
    // dropped tiles run on and still land in memory.
    wanted_ = QSet<TileKey>(keys.begin(), keys.end());
    // Cancel what is no longer on screen.
    for (auto it = replies_.begin(); it != replies_.end();) {
        if (wanted_.contains(it.key())) {
            ++it;
            continue;
        }
        QNetworkReply *r = it.value();
        it = replies_.erase(it);
        r->disconnect(this);
        r->abort();
        r->deleteLater();
    }
    if (template_.isEmpty()) return;
    const qint64 now = clock_.elapsed();
    for (const TileKey &k : keys) {
        if (memory_.contains(k) || busy(k)) continue;
        auto f = failures_.constFind(k);
        // Left to the retry timer, so that frequent calls do not cut the delay short.
        if (f != failures_.constEnd() && f->retryAt > now) continue;
        start(k);
    }
    scheduleRetry();
}

void TileLoader::start(const TileKey &key) {
    const QString path = diskPath(key);
    if (path.isEmpty()) {
        fetch(key, false);
        return;
    }
    QFileInfo info(path);
    if (!info.exists()) {
        fetch(key, false);
        return;
    }
    // A file exactly at the age limit is still fresh: with a limit of 7 days, one of 7 is read and
    // one of 8 is fetched again, keeping the file as a fallback.
    if (info.lastModified().daysTo(QDateTime::currentDateTime()) > diskMaxAgeDays_) {
        fetch(key, true);
        return;
    }
    // Fresh file: read and decode it off the UI thread.
    decoding_.insert(key);
    const int gen = generation_;
    auto *watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, key, gen] {
        watcher->deleteLater();
        // Must come before decoding_ is touched: the same key may already be decoding for the new
        // template, and its entry would be lost.
        if (gen != generation_) return;
        decoding_.remove(key);
        QImage img = watcher->result();
        if (img.isNull()) {
            // A damaged file would fail again on each start, so it makes way for a new download.
            QFile::remove(diskPath(key));
            if (wanted_.contains(key)) fetch(key, false);
            return;
        }
        // The cost is read before the image is moved into the cache: the two arguments may be
        // evaluated in either order.
        const int cost = int(img.sizeInBytes() / 1024) + 1;
        memory_.insert(key, new QImage(std::move(img)), cost);
        failures_.remove(key);
        emit tileLoaded(key);
    });
    watcher->setFuture(QtConcurrent::run([path] {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return QImage();
        return decodeTile(f.readAll());
    }));
}

void TileLoader::fetch(const TileKey &key, bool haveStaleFile) {
    if (!nam_) {
        nam_ = new QNetworkAccessManager(this);
        ownsNam_ = true;
    }
    QNetworkRequest req(urlFor(key));
    // A stalled request ends as an error and so reaches onReply() and the retry delay.
    req.setTransferTimeout(kRequestTimeoutMs);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                     QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = nam_->get(req);
    replies_.insert(key, reply);
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, key, haveStaleFile] { onReply(reply, key, haveStaleFile); });
}

void TileLoader::onReply(QNetworkReply *reply, const TileKey &key, bool haveStaleFile) {
    reply->deleteLater();
    auto it = replies_.find(key);
    if (it == replies_.end() || it.value() != reply) return;  // cancelled or replaced
    replies_.erase(it);
    // The status is 0 when the reply carries no HTTP status, as with a file URL; then error()
    // alone decides.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool httpOk = status == 0 || (status >= 200 && status < 300);
    if (reply->error() != QNetworkReply::NoError || !httpOk) {
        if (haveStaleFile) {
            // Offline or the service fails: an old tile beats an empty square.
            QFile f(diskPath(key));
            if (f.open(QIODevice::ReadOnly)) {
                // Not written back, so the file keeps its old date and still counts as stale next
                // time.
                decode(key, f.readAll(), false, true);
                return;
            }
        }
        fail(key);
        return;
    }
    decode(key, reply->readAll(), true, false);
}

void TileLoader::decode(const TileKey &key, QByteArray bytes, bool writeToDisk,
                        bool fromStaleFile) {
    decoding_.insert(key);
    const int gen = generation_;
    // Fixed before the worker starts, so a decode that outlives a template change still writes
    // into the folder of its own template.
    const QString path = writeToDisk ? diskPath(key) : QString();
    auto *watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this,
            [this, watcher, key, gen, fromStaleFile] {
                watcher->deleteLater();
                if (gen != generation_) return;
                decoding_.remove(key);
                QImage img = watcher->result();
                if (img.isNull()) {
                    fail(key);
                    return;
                }
                const int cost = int(img.sizeInBytes() / 1024) + 1;
                memory_.insert(key, new QImage(std::move(img)), cost);
                // A stale file shown while offline: ask the network again later.
                if (fromStaleFile) {
                    // The timer does not look in memory_, so the retry happens even though the
                    // tile is already shown.
                    fail(key);
                } else {
                    failures_.remove(key);
                }
                emit tileLoaded(key);
            });
    watcher->setFuture(QtConcurrent::run([bytes = std::move(bytes), path] {
        QImage img = decodeTile(bytes);
        // Only bytes that decode are kept, so an error page sent with status 200 never reaches the
        // disk.
        if (!img.isNull() && !path.isEmpty()) writeFile(path, bytes);
        return img;
    }));
}

void TileLoader::fail(const TileKey &key) {
    Failure &f = failures_[key];
    ++f.count;
    // The delay doubles with each failure in a row: from 2000 ms it goes 4000, 8000, 16000, 32000,
    // then stays at 60000. The shift stops at 16 so that a long run of failures cannot overflow.
    const qint64 delay =
        std::min<qint64>(kMaxRetryDelayMs, qint64(retryDelayMs_) << std::min(f.count - 1, 16));
    f.retryAt = clock_.elapsed() + delay;
    scheduleRetry();
}

void TileLoader::scheduleRetry() {
    qint64 earliest = -1;
    for (auto it = failures_.cbegin(); it != failures_.cend(); ++it) {
        // Failures of unwanted tiles keep their count and time but do not wake the timer; want()
        // calls here again when the set changes.
        if (!wanted_.contains(it.key()) || busy(it.key())) continue;
        if (earliest < 0 || it->retryAt < earliest) earliest = it->retryAt;
    }
    if (earliest < 0) {
        retryTimer_.stop();
        return;
    }
    const qint64 wait = std::max<qint64>(0, earliest - clock_.elapsed());
    // Only ever moved forward. With 5000 ms left, a retry due in 2000 restarts it, while one due
    // in 9000 does not: the timer then fires early, finds nothing due and is set again.
    if (!retryTimer_.isActive() || retryTimer_.remainingTime() > wait) retryTimer_.start(int(wait));
}

void TileLoader::pruneDisk() {
    // Copied so that the worker does not need the loader, which may be gone before it ends.
    const QString dir = cacheDir_;
    const qint64 limit = diskLimitBytes_;
    // Fire and forget: only deletes old files of our own cache folder.
    (void)QtConcurrent::run([dir, limit] { pruneFolder(dir, limit); });
}
