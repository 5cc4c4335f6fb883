/*
 * Hands out pictures by URL and width, looking in memory, then on disk, then on the network.
 * peek() answers at once and starts a detached load() on a miss; load() joins a running load of
 * the same URL and width or calls produce(), which reads the disk and then turns to fetchShared(),
 * where several widths share one download. File reading and decoding for a load run on worker
 * threads. Failures are kept per URL, so a bad address is not requested on every call. The cache
 * may be destroyed while a load waits, so the loading coroutines check a QPointer before they
 * touch members again.
 */
#include "services/files/net_picture_cache.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "core/app_paths.h"
#include "core/ui_prefs.h"
#include "platform/async/run_detached.h"
#include "platform/async/signal_wait.h"
#include "platform/backend/backend_client.h"
#include "platform/files/kept_file.h"
#include "platform/net/timed_request.h"

namespace {

// A disk file: this tag, the SHA-256 of the bytes, then the bytes as fetched.
constexpr char kFileTag[] = "KVPIC1\n";
// sizeof counts the closing zero of the literal, which is not written to the file.
constexpr qsizetype kTagSize = sizeof(kFileTag) - 1;
constexpr qsizetype kDigestSize = 32;

QByteArray digest(const QByteArray &bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

QByteArray wrapForDisk(const QByteArray &bytes) {
    return QByteArray(kFileTag, kTagSize) + digest(bytes) + bytes;
}

// Gives nothing when the tag is missing, the file is too short or the digest differs, so a file
// cut short is not taken for a picture. Bytes 0 to 6 are the tag, 7 to 38 the digest, and the
// picture starts at 39.
std::optional<QByteArray> unwrapFromDisk(const QByteArray &file) {
    if (file.size() < kTagSize + kDigestSize || !file.startsWith(QByteArray(kFileTag, kTagSize)))
        return std::nullopt;
    QByteArray bytes = file.mid(kTagSize + kDigestSize);
    if (digest(bytes) != file.mid(kTagSize, kDigestSize)) return std::nullopt;
    return bytes;
}

// The width comes first because it holds digits only: the first bar ends it, whatever characters
// the URL contains.
QString memoryKey(const QString &url, int width) {
    return QString::number(width) + QLatin1Char('|') + url;
}

// The port the address names, else the usual one of its scheme, so that an http address with :80
// and one without it compare equal.
int defaultPort(const QUrl &url) {
    return url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443
                                                                                            : 80);
}

// `width` is an upper bound: a smaller picture is not enlarged. With 0, or when the reader cannot
// tell the size beforehand, the picture is read at its stored size.
QImage decodeWith(QImageReader &reader, int width) {
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    if (width > 0 && stored.isValid() && !stored.isEmpty()) {
        // With a quarter turn the stored height becomes the width shown.
        const bool turned =
            reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
        // The reader scales before it turns, so the scaled size must be given in the stored
        // orientation. A picture stored as 4000x3000 with a quarter turn shows as 3000x4000; for
        // width 300 the height becomes 400, and the reader is asked for 400x300.
        const int shownWidth = turned ? stored.height() : stored.width();
        const int shownHeight = turned ? stored.width() : stored.height();
        if (shownWidth > width) {
            // Keeps very flat pictures from vanishing: 10000x10 at width 100 would round to a
            // height of 0.
            const int height = std::max(1, int(std::lround(double(shownHeight) * width / shownWidth)));
            reader.setScaledSize(turned ? QSize(height, width) : QSize(width, height));
        }
    }
    QImage image = reader.read();
    if (image.isNull()) return {};
    // Qt paints these two formats without converting them first, so that work is done here once
    // and not at each painting.
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                         : QImage::Format_RGB32);
}

// What the disk layer had for one load.
struct DiskRead {
    // Also true for a damaged file that was just deleted; whether there is a picture is told by
    // `image`.
    bool found = false;
    QImage image;
};

// Runs on a worker thread, so it gets all it needs as arguments and touches no member of the
// cache.
DiskRead readDisk(const QString &path, int width) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const std::optional<QByteArray> bytes = unwrapFromDisk(f.readAll());
    QImage image = bytes ? NetPictureCache::decodeBytes(*bytes, width) : QImage();
    if (image.isNull()) {
        // Damaged (cut short, overwritten) or no picture: fetch it again.
        f.close();
        // The file had to be closed first: Windows does not delete a file that is still open.
        QFile::remove(path);
        return {true, {}};
    }
    // The age of a file is the time of its last use: the disk bound drops the oldest.
    f.setFileTime(QDateTime::currentDateTime(), QFileDevice::FileModificationTime);
    return {true, image};
}

// Deletes the least recently used files until the folder holds at most 80 % of `limit`.
void pruneFolder(const QString &dir, qint64 limit) {
    std::vector<QFileInfo> files;
    qint64 total = 0;
    QDirIterator it(dir, QDir::Files);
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
        // Stopping well below the limit leaves room for new files: with a limit of 500 MB, a
        // folder of 520 MB shrinks to 400 MB or less.
        if (total <= limit * 8 / 10) break;
        // Only a deletion that worked counts; after a failed one the loop goes on to the next
        // oldest file.
        if (QFile::remove(f.absoluteFilePath())) total -= f.size();
    }
}

}  // namespace

NetPictureCache &NetPictureCache::instance() {
    // Never deleted, so the reference stays valid for code that runs late in the shutdown.
    static NetPictureCache *cache = [] {
        auto *c = new NetPictureCache();
        // The program's pictures follow the image-cache setting, in megabytes.
        const auto follow = [c] { c->setMemoryLimitBytes(qint64(imageCacheMb().value()) * 1024 * 1024); };
        follow();
        QObject::connect(&imageCacheMb(), &ObservableBase::changed, c, follow);
        return c;
    }();
    return *cache;
}

NetPictureCache::NetPictureCache(QString diskDir, QObject *parent)
    : QObject(parent), diskDir_(std::move(diskDir)) {
    // markFailed() stamps failures with this clock, so it has to run before the first one.
    clock_.start();
    setMemoryLimitBytes(160LL * 1024 * 1024);
}

NetPictureCache::~NetPictureCache() = default;

bool NetPictureCache::urlAllowed(const QString &text) {
    // Strict mode rejects malformed text instead of repairing it.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) return false;
    if (scheme == QLatin1String("https")) return true;
    // Plain http only to the backend the program is configured for (the local stand-in).
    if (!backend::BackendClient::hasInstance()) return false;
    // Scheme, host and port must all match, so a backend configured with https does not open plain
    // http to the same host.
    const QUrl own = backend::BackendClient::instance().baseUrl();
    return own.scheme().compare(scheme, Qt::CaseInsensitive) == 0 &&
           own.host().compare(url.host(), Qt::CaseInsensitive) == 0 &&
           defaultPort(own) == defaultPort(url);
}

void NetPictureCache::setMemoryLimitBytes(qint64 bytes) {
    // Costs are counted in kilobytes, here and in remember(), so that large limits fit an int: 160
    // MB becomes 163840. Lowering the limit evicts pictures at once.
    memory_.setMaxCost(int(std::clamp<qint64>(bytes / 1024, 1, std::numeric_limits<int>::max())));
}

// Forgets lasting failures too, so those addresses are tried again. Loads under way go on and put
// their pictures into the emptied memory.
void NetPictureCache::clearMemory() {
    memory_.clear();
    failures_.clear();
}

QString NetPictureCache::diskDir() const {
    return diskDir_.isEmpty() ? AppPaths::appSupportFile(QStringLiteral("net_pictures")) : diskDir_;
}

QString NetPictureCache::diskPath(const QString &url) const {
    // The hash gives any address a valid file name of fixed length. The width is not part of it,
    // since the file holds the bytes as fetched and serves every width.
    const QByteArray name =
        QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QDir(diskDir()).filePath(QString::fromLatin1(name) + QStringLiteral(".pic"));
}

bool NetPictureCache::failed(const QString &url, int) const {
    const auto it = failures_.constFind(url);
    if (it == failures_.constEnd()) return false;
    // A passing failure counts until retryAfterMs_ has gone by; a lasting one does not expire with
    // time.
    return it->lasting || clock_.elapsed() - it->at < retryAfterMs_;
}

bool NetPictureCache::loading(const QString &url, int width) const {
    // The width is clamped as in load(), or the keys would not match.
    return loads_.contains(memoryKey(url, std::max(0, width)));
}

void NetPictureCache::markFailed(const QString &url, bool lasting) {
    failures_.insert(url, Failure{lasting, clock_.elapsed()});
}

void NetPictureCache::remember(const QString &key, const QImage &image) {
    // The added 1 keeps small pictures from costing nothing: 400x300 at four bytes a pixel is
    // 480000 bytes and costs 469. QCache owns the new QImage and deletes it at once when it alone
    // exceeds the limit.
    memory_.insert(key, new QImage(image), int(image.sizeInBytes() / 1024) + 1);
}

QImage NetPictureCache::peek(const QString &url, int width) {
    width = std::max(0, width);
    const QString key = memoryKey(url, width);
    // Copied out at once, sharing the pixels, because a later insert may evict the entry behind
    // the pointer.
    if (const QImage *hit = memory_.object(key)) return *hit;
    if (!urlAllowed(url)) {
        markFailed(url, true);
        return {};
    }
    // load() runs up to its first wait within this call, so loads_ already holds the key when the
    // next peek() comes and no second load starts.
    if (!failed(url) && !loads_.contains(key)) runDetached(load(url, width), "net picture");
    return {};
}

QCoro::Task<QImage> NetPictureCache::load(QString url, int width) {
    width = std::max(0, width);
    const QString key = memoryKey(url, width);
    if (const QImage *hit = memory_.object(key)) co_return *hit;
    if (!urlAllowed(url)) {
        markFailed(url, true);
        emit changed(url);
        co_return QImage();
    }
    if (failed(url)) co_return QImage();
    QPointer<NetPictureCache> self(this);
    const std::shared_ptr<PendingLoad> running = loads_.value(key);
    // loadEnded() is emitted for every key, so the loop checks the flag of its own load each time
    // it wakes. The shared PendingLoad keeps the picture for waiters after its entry has left
    // loads_.
    if (running) {
        // Each wait a named awaiter, not a temporary of the co_await expression (GCC 12).
        while (!running->done && self) {
            auto ended = awaitSignal(this, &NetPictureCache::loadEnded);
            co_await ended;
        }
        if (!running->image.isNull() || !self || failed(url)) co_return running->image;
        // The load it waited on gave nothing and did not fail (another load of the picture
        // overlapped it): what is in memory now, else a load of its own.
        if (const QImage *hit = memory_.object(key)) co_return *hit;
    }
    auto pending = std::make_shared<PendingLoad>();
    // Entered before the first wait, so that calls for the same key made meanwhile join this load.
    loads_.insert(key, pending);
    QImage image;
    try {
        image = co_await produce(url, width);
    } catch (...) {
        // An exception counts as no picture but is not recorded as a failure, so a later call may
        // try again.
        image = QImage();
    }
    // Set before loadEnded() goes out, since waiters read it on waking, and before the check of
    // `self`, since it does not belong to the cache and waiters may need it after the cache is
    // gone.
    pending->image = image;
    pending->done = true;
    if (!self) co_return image;
    // The maps and the memory are brought up to date before the signals, so that a slot calling
    // peek() finds the picture.
    loads_.remove(key);
    if (!image.isNull()) {
        failures_.remove(url);
        remember(key, image);
    }
    emit loadEnded(key);
    // A slot of the signal above may have deleted the cache.
    if (!self) co_return image;
    emit changed(url);
    co_return image;
}

QCoro::Task<QImage> NetPictureCache::produce(QString url, int width) {
    QPointer<NetPictureCache> self(this);
    const QString dir = diskDir();
    pruneDiskOnce(dir);
    const QString path = diskPath(url);
    // Futures and work named, not temporaries of the co_await expression: GCC 12 destroys such
    // temporaries twice.
    QFuture<DiskRead> reading = QtConcurrent::run(readDisk, path, width);
    const DiskRead disk = co_await reading;
    // No picture here means no file, or a damaged one that readDisk() has deleted; both lead on to
    // the network.
    if (!disk.image.isNull() || !self) co_return disk.image;

    const Fetched fetched = co_await fetchShared(url);
    if (!self) co_return QImage();
    if (!fetched.ok) {
        markFailed(url, fetched.lasting);
        co_return QImage();
    }
    const QByteArray bytes = fetched.bytes;
    auto decode = [bytes, width] { return decodeBytes(bytes, width); };
    QFuture<QImage> decoding = QtConcurrent::run(decode);
    QImage image = co_await decoding;
    if (!self) co_return image;
    if (image.isNull()) {
        // It looked like a picture but does not decode: no use keeping it.
        QFile::remove(path);
        markFailed(url, true);
    }
    co_return image;
}

// Asking for one picture at widths 200 and 400 makes two loads but one download, whose bytes each
// load decodes for itself.
QCoro::Task<NetPictureCache::Fetched> NetPictureCache::fetchShared(QString url) {
    QPointer<NetPictureCache> self(this);
    const std::shared_ptr<PendingFetch> running = fetches_.value(url);
    if (running) {
        while (!running->done && self) {
            auto ended = awaitSignal(this, &NetPictureCache::fetchEnded);
            co_await ended;
        }
        co_return running->fetched;
    }
    auto pending = std::make_shared<PendingFetch>();
    fetches_.insert(url, pending);
    // Worked out before the wait, because diskPath() reads members and the cache may be gone
    // afterwards.
    const QString path = diskPath(url);
    Fetched result;
    try {
        result = co_await fetch(url);
        if (result.ok) {
            // Kept on disk only when it starts as a picture does; anything else fails for good.
            const QByteArray bytes = result.bytes;
            auto keep = [bytes, path] {
                QBuffer buffer;
                buffer.setData(bytes);
                buffer.open(QIODevice::ReadOnly);
                // Looks only at the start of the data; whether the whole picture decodes is found
                // out in produce(), which then deletes the file.
                if (!QImageReader(&buffer).canRead()) return false;
                kept_file::writeAtomically(path, wrapForDisk(bytes));
                return true;
            };
            QFuture<bool> keeping = QtConcurrent::run(keep);
            const bool picture = co_await keeping;
            // Not ok, lasting, no bytes: an answer such as an HTML page sent with status 200 ends
            // here.
            if (!picture) result = Fetched{false, true, {}};
        }
    } catch (...) {
        result = Fetched{};
    }
    pending->fetched = result;
    pending->done = true;
    if (self) {
        fetches_.remove(url);
        emit fetchEnded(url);
    }
    co_return result;
}

QNetworkAccessManager &NetPictureCache::network() {
    if (!network_) network_ = std::make_shared<QNetworkAccessManager>();
    return *network_;
}

QCoro::Task<NetPictureCache::Fetched> NetPictureCache::fetch(QString url) {
    QNetworkRequest request{QUrl(url)};
    // Every redirect is checked against the same rule as the address itself.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    network();
    // Together with the limits copied below, this leaves no member to be read after the wait.
    // network() was called first so that network_ is set.
    const std::shared_ptr<QNetworkAccessManager> keep = network_;  // alive until the reply ends
    const qint64 limit = maxBytes_;
    const int timeoutMs = timeoutMs_;
    QNetworkReply *reply = keep->get(request);
    ++requests_;
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(
        reply, [](QNetworkReply *r) { r->deleteLater(); });
    // Shared with the two handlers, which hang on the reply and can outlast this coroutine until
    // deleteLater() takes effect.
    auto refused = std::make_shared<bool>(false);
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, refused](const QUrl &to) {
        if (urlAllowed(to.toString())) {
            // Under the user-verified policy the reply follows a redirect only once this signal is
            // emitted.
            emit reply->redirectAllowed();
        } else {
            *refused = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, refused, limit](qint64 received, qint64 total) {
                         // An announced size over the limit stops the download early. `total` is
                         // -1 when the server names no size, so the received bytes are checked as
                         // well.
                         if (received > limit || total > limit) {
                             *refused = true;
                             reply->abort();
                         }
                     });
    const bool inTime = co_await net::finishWithin(reply, timeoutMs);
    // Comes before the time-out check because an abort also ends the wait: a refusal is lasting, a
    // time-out may be retried.
    if (*refused) co_return Fetched{false, true, {}};
    if (!inTime) co_return Fetched{};
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || status.toInt() <= 0) co_return Fetched{};  // no connection
    const int code = status.toInt();
    if (code >= 200 && code < 300) {
        QByteArray body = reply->readAll();
        if (body.size() > limit) co_return Fetched{false, true, {}};
        co_return Fetched{true, false, std::move(body)};
    }
    // A client error stays an error; a server error or a throttled answer may pass.
    const bool lasting = code >= 300 && code < 500 && code != 408 && code != 429;
    // A 404 is therefore lasting, while 408, 429 and 503 may be tried again after the retry delay.
    co_return Fetched{false, lasting, {}};
}

void NetPictureCache::pruneDiskOnce(const QString &dir) {
    if (prunedDirs_.contains(dir)) return;
    // Marked before the check for the folder, so one that does not exist yet is not pruned later
    // by this cache object either.
    prunedDirs_.insert(dir);
    const qint64 limit = diskLimitBytes_;
    if (!QFileInfo::exists(dir)) return;
    // Runs on its own; a file it deletes is at worst fetched again.
    (void)QtConcurrent::run([dir, limit] { pruneFolder(dir, limit); });
}

QImage NetPictureCache::decodeBytes(const QByteArray &bytes, int width) {
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return {};
    // The reader only points to the buffer, so the buffer is declared first and destroyed last.
    QImageReader reader(&buffer);
    return decodeWith(reader, width);
}

// Meant for ordinary picture files; the cache's own begin with the tag and digest and have to go
// through unwrapFromDisk().
QImage NetPictureCache::decodeFile(const QString &path, int width) {
    QImageReader reader(path);
    return decodeWith(reader, width);
}
