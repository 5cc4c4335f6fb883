// The shared cache of network pictures against the local stand-in's public bucket: decoding at
// the asked width, the memory and disk layers, one request for concurrent loads, failures that
// are remembered, and the address rule.
#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QUrl>
#include <memory>

#include <gtest/gtest.h>

#include "platform/backend/backend_client.h"
#include "services/files/image_upload_service.h"
#include "services/files/net_picture_cache.h"
#include "support/project_fixture.h"

using project_fixture::SignedInProject;
using testing_support::LocalBackend;
using testing_support::runTask;
using testing_support::spinUntil;

namespace {

// The result of save() is not looked at: a format Qt cannot write would leave the bytes empty, and
// the tests would then fail further on.
QByteArray encoded(const QImage &image, const char *format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 80);
    return bytes;
}

QImage solid(QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    // A new QImage holds uninitialised pixels, so without the fill the encoded bytes could differ
    // from run to run.
    image.fill(colour);
    return image;
}

class NetPictureCacheTest : public SignedInProject {
protected:
    void SetUp() override {
        SignedInProject::SetUp();
        // The program's configured backend: its own http address is allowed.
        backend::ClientOptions options;
        options.useKeychain = false;
        options.autoRefresh = false;
        backend::BackendClient::init(LocalBackend::shared().url(),
                                     LocalBackend::shared().anonKey(), options);
        // The temporary folder exists but "pictures" inside it does not yet. Each test starts with
        // an empty disk layer and a request count of zero, which the exact counts below rely on.
        cache = std::make_unique<NetPictureCache>(disk.filePath(QStringLiteral("pictures")));
    }

    // Stores the bytes in the public bucket through the upload function; returns the address.
    QString publish(const QByteArray &bytes, const QString &ext = QStringLiteral("jpg")) {
        // The temporary service lives until the end of this full expression, and runTask() returns
        // only when the upload is done, so the task never outlives it.
        const QString url = runTask(ImageUploadService(*client).upload(bytes, ext));
        // The ASSERT macros return without a value and so cannot be used in a function that
        // returns a string.
        EXPECT_FALSE(url.isEmpty());
        return url;
    }
    QString publishPhoto(QSize size = QSize(800, 600)) {
        return publish(encoded(solid(size, QColor(200, 40, 40)), "JPEG"));
    }

    // Takes the cache as a parameter so that a test can run the same load on a second cache over
    // the same folder.
    QImage loadWith(NetPictureCache &c, const QString &url, int width) {
        return runTask(c.load(url, width));
    }

    // Declared before the cache, so the cache is destroyed before its folder is deleted.
    QTemporaryDir disk;
    std::unique_ptr<NetPictureCache> cache;
};

TEST_F(NetPictureCacheTest, DecodesAtTheAskedWidthAndPeeksAgainFromMemory) {
    const QString url = publishPhoto();
    // The peek does two things: it answers at once with what is in memory, here nothing, and it
    // starts the load that the next line sees.
    EXPECT_TRUE(cache->peek(url, 640).isNull());
    EXPECT_TRUE(cache->loading(url, 640));
    QStringList changed;
    // Connecting after the load has started is early enough, because the answer can arrive only
    // once spinUntil() runs the event loop.
    QObject::connect(cache.get(), &NetPictureCache::changed, cache.get(),
                     [&](const QString &u) { changed << u; });
    ASSERT_TRUE(spinUntil([&] { return !cache->loading(url, 640); }));
    EXPECT_EQ(changed, QStringList{url});

    const QImage img = cache->peek(url, 640);
    ASSERT_FALSE(img.isNull());
    // The height follows the width: 600 * 640 / 800 = 480.
    EXPECT_EQ(img.size(), QSize(640, 480));
    EXPECT_EQ(cache->requestCount(), 1);
    // In memory now: no new request, no new load.
    EXPECT_EQ(cache->peek(url, 640).cacheKey(), img.cacheKey());
    EXPECT_FALSE(cache->loading(url, 640));
    EXPECT_EQ(cache->requestCount(), 1);
    // 640 * 480 pixels of 4 bytes make 1,228,800, and being greater than one less than that means
    // at least that much.
    EXPECT_GT(cache->memoryBytes(), 640 * 480 * 4 - 1);

    // Other widths come from the bytes on disk; a picture narrower than asked keeps its size.
    EXPECT_EQ(loadWith(*cache, url, 0).size(), QSize(800, 600));
    EXPECT_EQ(loadWith(*cache, url, 128).size(), QSize(128, 96));
    EXPECT_EQ(loadWith(*cache, url, 2000).size(), QSize(800, 600));
    EXPECT_EQ(cache->requestCount(), 1);
}

TEST_F(NetPictureCacheTest, ConcurrentLoadsOfOneAddressShareOneRequest) {
    const QString url = publishPhoto();
    QList<QImage> results;
    // The captures belong to the lambda object and not to the coroutine's frame, so the lambda
    // needs a name that lives until runTask() returns. Called as a temporary inside a longer-lived
    // task, it would leave the references dangling.
    auto both = [&]() -> QCoro::Task<> {
        // A QCoro task runs as soon as it is called, so all three loads are under way before the
        // first is awaited. Awaiting each one in turn would test only the memory and disk layers.
        auto a = cache->load(url, 640);
        auto b = cache->load(url, 640);
        // Another width needs its own decoding but must share the download, so the request belongs
        // to the address and not to the pair of address and width.
        auto c = cache->load(url, 100);
        results << co_await std::move(a) << co_await std::move(b) << co_await std::move(c);
    };
    runTask(both());
    ASSERT_EQ(results.size(), 3);
    // A peek that starts the load, then two more waiting on it (a cover and its thumbnail).
    const QString second = publishPhoto(QSize(700, 500));
    QList<QImage> waited;
    auto waiting = [&]() -> QCoro::Task<> {
        EXPECT_TRUE(cache->peek(second, 320).isNull());
        auto a = cache->load(second, 320);
        auto b = cache->load(second, 320);
        const QImage first = co_await std::move(a);
        // From here on the name means the picture and hides the address outside. Both loads above
        // were started with the address.
        const QImage second = co_await std::move(b);
        waited << first << second;
    };
    runTask(waiting());
    ASSERT_EQ(waited.size(), 2);
    EXPECT_EQ(waited[0].width(), 320);
    EXPECT_EQ(waited[1].width(), 320);
    EXPECT_EQ(results[0].width(), 640);
    EXPECT_EQ(results[1].width(), 640);
    EXPECT_EQ(results[2].width(), 100);
    // Six calls on two addresses, three for each, make two requests.
    EXPECT_EQ(cache->requestCount(), 2);
}

TEST_F(NetPictureCacheTest, DiskLayerOutlivesTheCacheAndADamagedFileIsFetchedAgain) {
    const QString url = publishPhoto();
    ASSERT_FALSE(loadWith(*cache, url, 640).isNull());
    const QString file = cache->diskPath(url);
    ASSERT_TRUE(QFile::exists(file));
    EXPECT_TRUE(file.startsWith(disk.filePath(QStringLiteral("pictures"))));
    EXPECT_FALSE(QFileInfo(file).fileName().contains(QStringLiteral("storage")));  // a digest

    // Its memory is empty, so a picture without any request can only have come from the file.
    NetPictureCache second(disk.filePath(QStringLiteral("pictures")));
    EXPECT_EQ(loadWith(second, url, 640).size(), QSize(640, 480));
    EXPECT_EQ(second.requestCount(), 0);

    // A file cut short, and one overwritten in the middle: each is dropped and fetched again.
    const QByteArray good = [&] {
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    // The second damage swaps eight bytes for eight others, so the length of the file stays right
    // and the cache must notice the change by the content.
    const QByteArray damaged[] = {good.left(good.size() / 2),
                                  QByteArray(good).replace(good.size() / 2, 8, "XXXXXXXX")};
    for (const QByteArray &bytes : damaged) {
        {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bytes);
        }
        // A new cache for each damage, since one that already holds the picture in memory would
        // not have to read the file.
        NetPictureCache third(disk.filePath(QStringLiteral("pictures")));
        EXPECT_EQ(loadWith(third, url, 640).size(), QSize(640, 480));
        EXPECT_EQ(third.requestCount(), 1);
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // The file written after the second download is equal byte for byte, so nothing that
        // varies between downloads, such as a time, may go into it.
        EXPECT_EQ(f.readAll(), good);
    }
}

TEST_F(NetPictureCacheTest, PicturesThatCannotBeHadFailOnceAndAreNotAskedAgain) {
    auto &lb = LocalBackend::shared();
    const QString undecodable = publish("this is no picture at all", QStringLiteral("png"));
    // asksNetwork says whether the address gets as far as a request. Those with false must be
    // refused beforehand, without raising the request count.
    const struct {
        const char *what;
        QString url;
        bool asksNetwork;
    } cases[] = {
        {"a missing object of the public bucket",
         lb.url() + QStringLiteral("/storage/v1/object/public/public/demo/hianyzik.jpg"), true},
        {"an address answering 404", lb.url() + QStringLiteral("/nincs/ilyen.jpg"), true},
        {"a body that is no picture", undecodable, true},
        {"a local file", QStringLiteral("file:///etc/hosts"), false},
        {"ftp", QStringLiteral("ftp://example.org/kep.jpg"), false},
        {"http of a foreign host", QStringLiteral("http://example.org/kep.jpg"), false},
        {"http of the backend's host on another port",
         QStringLiteral("http://127.0.0.1:%1/kep.jpg").arg(lb.port() == 1 ? 2 : 1), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const int before = cache->requestCount();
        EXPECT_TRUE(loadWith(*cache, c.url, 640).isNull());
        EXPECT_TRUE(cache->failed(c.url, 640));
        EXPECT_TRUE(cache->failed(c.url, 128));  // a failure of the address, whatever the width
        EXPECT_EQ(cache->requestCount(), before + (c.asksNetwork ? 1 : 0));
        // Painting code peeking again starts nothing.
        EXPECT_TRUE(cache->peek(c.url, 640).isNull());
        // Width 300 was never asked for before, so this shows that the failure is kept by address:
        // a peek at a new width must not start a load either.
        EXPECT_TRUE(cache->peek(c.url, 300).isNull());
        EXPECT_FALSE(cache->loading(c.url, 640));
        EXPECT_FALSE(cache->loading(c.url, 300));
        EXPECT_TRUE(loadWith(*cache, c.url, 640).isNull());
        EXPECT_EQ(cache->requestCount(), before + (c.asksNetwork ? 1 : 0));
        // This holds for the body that is no picture as well: it arrives in full, but bytes that
        // do not decode are not kept on disk.
        EXPECT_FALSE(QFile::exists(cache->diskPath(c.url)));
    }
    // Remembered for good: a retry delay of nothing does not bring them back.
    cache->setRetryAfterMs(0);
    EXPECT_TRUE(cache->failed(cases[0].url));
    EXPECT_TRUE(cache->failed(cases[2].url));
}

TEST_F(NetPictureCacheTest, ALostConnectionIsTriedAgainAfterTheDelay) {
    const QString url = publishPhoto();
    // Stopped only after the picture is published, because publishing needs the backend too.
    LocalBackend::shared().stop();
    EXPECT_TRUE(loadWith(*cache, url, 640).isNull());
    // Started again before the checks, so the failure they see is a remembered one and not a
    // server that is still down.
    LocalBackend::shared().start();
    EXPECT_TRUE(cache->failed(url));
    EXPECT_TRUE(cache->peek(url, 640).isNull());
    EXPECT_FALSE(cache->loading(url, 640));
    // The attempt that never got an answer counts as a request, and the peek above added none.
    EXPECT_EQ(cache->requestCount(), 1);
    cache->setRetryAfterMs(0);
    EXPECT_FALSE(cache->failed(url));
    EXPECT_EQ(loadWith(*cache, url, 640).size(), QSize(640, 480));
    EXPECT_FALSE(cache->failed(url));
    EXPECT_EQ(cache->requestCount(), 2);
}

TEST_F(NetPictureCacheTest, MemoryLayerDropsTheLeastRecentlyUsedPictures) {
    const QString a = publishPhoto(), b = publishPhoto(), c = publishPhoto();
    // Room for two pictures of 640 × 480 (1.2 MB each).
    cache->setMemoryLimitBytes(3 * 640 * 480 * 4 - 640 * 480 * 2);
    ASSERT_FALSE(loadWith(*cache, a, 640).isNull());
    ASSERT_FALSE(loadWith(*cache, b, 640).isNull());
    EXPECT_FALSE(cache->peek(a, 640).isNull());  // a is now the more recent
    ASSERT_FALSE(loadWith(*cache, c, 640).isNull());
    EXPECT_FALSE(cache->peek(a, 640).isNull());
    EXPECT_FALSE(cache->peek(c, 640).isNull());
    // Has to be the last of the three peeks: it starts loading b again, which could push out a or
    // c before they are checked.
    EXPECT_TRUE(cache->peek(b, 640).isNull());  // dropped; a load from disk starts
    EXPECT_LE(cache->memoryBytes(), cache->memoryLimitBytes());
    ASSERT_TRUE(spinUntil([&] { return !cache->loading(b, 640); }));
    // One request for each address: b came back from its file.
    EXPECT_EQ(cache->requestCount(), 3);
}

TEST(NetPictureCacheRule, AllowsHttpsAndTheConfiguredBackendOnly) {
    backend::ClientOptions options;
    options.useKeychain = false;
    // The rule reads the configured address from the global client, so init() has to come before
    // the checks. Nothing is sent, so no server needs to run.
    backend::BackendClient::init(QStringLiteral("http://127.0.0.1:54321/"), QStringLiteral("k"),
                                 options);
    const struct {
        const char *url;
        bool allowed;
    } cases[] = {
        {"https://cdn.example.org/photos/a.jpg", true},
        {"HTTPS://cdn.example.org/a.jpg", true},
        {"https://example.org:8443/a.jpg", true},
        {"http://127.0.0.1:54321/storage/v1/object/public/public/a.jpg", true},
        {"https://127.0.0.1:54321/a.jpg", true},
        {"http://127.0.0.1:54322/a.jpg", false},
        {"http://127.0.0.1/a.jpg", false},
        {"http://localhost:54321/a.jpg", false},
        {"http://example.org/a.jpg", false},
        {"https:///a.jpg", false},
        {"//cdn.example.org/a.jpg", false},
        {"file:///home/user/a.jpg", false},
        {"ftp://example.org/a.jpg", false},
        {"data:image/png;base64,iVBORw0KGgo=", false},
        {"javascript:alert(1)", false},
        {"/storage/v1/object/public/public/a.jpg", false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(NetPictureCache::urlAllowed(QString::fromLatin1(c.url)), c.allowed) << c.url;
    // A backend configured on https keeps the plain http of its host out.
    backend::BackendClient::init(QStringLiteral("https://abc.supabase.co"), QStringLiteral("k"),
                                 options);
    EXPECT_FALSE(NetPictureCache::urlAllowed(QStringLiteral("http://abc.supabase.co/a.jpg")));
    EXPECT_TRUE(NetPictureCache::urlAllowed(QStringLiteral("https://abc.supabase.co/a.jpg")));
}

TEST(NetPictureDecoding, KeepsProportionsAndRefusesWhatIsNoPicture) {
    QImage wide = solid(QSize(1000, 250), Qt::blue);
    // 250 * 640 / 1000 = 160.
    EXPECT_EQ(NetPictureCache::decodeBytes(encoded(wide, "PNG"), 640).size(), QSize(640, 160));
    EXPECT_EQ(NetPictureCache::decodeBytes(encoded(wide, "JPEG"), 0).size(), QSize(1000, 250));
    // The bytes begin like a GIF, so a look at the signature alone would take them for a picture.
    // Decoding has to fail with a null image.
    EXPECT_TRUE(NetPictureCache::decodeBytes("GIF89a but not really", 640).isNull());
    EXPECT_TRUE(NetPictureCache::decodeBytes({}, 640).isNull());
}

}  // namespace
