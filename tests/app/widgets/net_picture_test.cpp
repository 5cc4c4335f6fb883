// The network picture widget offscreen, against pictures in the local stand-in's public bucket:
// the tinted box while loading, the picture covering its box, the previous picture kept until
// the next is ready, the fade, and the placeholder on failure, in both themes.
#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/backend/backend_client.h"
#include "services/files/image_upload_service.h"
#include "services/files/net_picture_cache.h"
#include "support/png.h"
#include "support/project_fixture.h"
#include "theme/theme.h"
#include "widgets/net_picture.h"

using project_fixture::SignedInProject;
using testing_support::LocalBackend;
using testing_support::runTask;
using testing_support::spinUntil;

namespace {

const QColor kRed(210, 30, 30), kBlue(30, 60, 200), kGreen(20, 160, 60), kMarker(250, 200, 0);

// A PNG (exact colours) of three upright bands: red, blue, green; the blue middle is `middle`
// wide, so a box covered from the middle shows blue only.
QByteArray bands(QSize size, int middle, QColor centre = kBlue) {
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    const int side = (size.width() - middle) / 2;
    p.fillRect(0, 0, side, size.height(), kRed);
    p.fillRect(side, 0, middle, size.height(), centre);
    p.fillRect(side + middle, 0, size.width() - side - middle, size.height(), kGreen);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QColor pixel(NetPicture &w, QPoint at) {
    return w.grab().toImage().pixelColor(at);
}

class NetPictureTest : public SignedInProject {
protected:
    void SetUp() override {
        SignedInProject::SetUp();
        static const bool fonts = KvoFonts::install();
        (void)fonts;
        backend::ClientOptions options;
        options.useKeychain = false;
        options.autoRefresh = false;
        backend::BackendClient::init(LocalBackend::shared().url(),
                                     LocalBackend::shared().anonKey(), options);
    }
    void TearDown() override {
        Kvo::apply(ThemeMode::Light);
        SignedInProject::TearDown();
    }
    QString publish(const QByteArray &bytes) {
        const QString url =
            runTask(ImageUploadService(*client).upload(bytes, QStringLiteral("png")));
        EXPECT_FALSE(url.isEmpty());
        return url;
    }
    static NetPicture::Placeholder marker() {
        return [](QPainter &p, QRectF box) { p.fillRect(box, kMarker); };
    }
};

TEST_F(NetPictureTest, PngTintWhileLoadingThenPictureThenPlaceholderInBothThemes) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        const QString first = publish(bands(QSize(900, 300), 600));
        const QString second = publish(bands(QSize(900, 300), 600, kGreen));
        const QString missing =
            LocalBackend::shared().url() + QStringLiteral("/nincs/ilyen-kep.png");
        const QString name = dark ? QStringLiteral("net_picture_dark_") : QStringLiteral("net_picture_light_");

        NetPicture w;
        w.resize(160, 120);
        w.setPlaceholder(marker());
        w.show();
        w.setUrl(first, 640, 0);
        // The network cannot have answered yet: the theme's tint.
        EXPECT_EQ(w.state(), NetPicture::State::Loading);
        const QColor tint = QColor::fromRgba(Kvo::t(&w).surface2);
        EXPECT_EQ(pixel(w, {80, 60}), tint);
        testing_support::savePng(&w, name + QStringLiteral("loading"));

        ASSERT_TRUE(spinUntil([&] { return w.state() == NetPicture::State::Ready; }));
        // Decoded at 640 (640 × 213), covering 160 × 120 from the middle: blue edge to edge.
        EXPECT_EQ(w.image().width(), 640);
        for (const QPoint at : {QPoint(1, 1), QPoint(80, 60), QPoint(158, 118)})
            EXPECT_EQ(pixel(w, at), kBlue) << at.x() << "," << at.y();
        testing_support::savePng(&w, name + QStringLiteral("ready"));

        // The next picture: the previous one stays until it is there.
        w.setUrl(second, 640, 0);
        EXPECT_EQ(w.state(), NetPicture::State::Loading);
        EXPECT_EQ(pixel(w, {80, 60}), kBlue);
        ASSERT_TRUE(spinUntil([&] { return w.state() == NetPicture::State::Ready; }));
        EXPECT_EQ(pixel(w, {80, 60}), kGreen);

        // A picture that cannot be had: the placeholder; a refused address at once.
        w.setUrl(missing, 640, 0);
        ASSERT_TRUE(spinUntil([&] { return w.state() == NetPicture::State::Failed; }));
        EXPECT_EQ(pixel(w, {80, 60}), kMarker);
        w.setUrl(second, 640, 0);  // in memory: shown at once
        EXPECT_EQ(w.state(), NetPicture::State::Ready);
        EXPECT_EQ(pixel(w, {80, 60}), kGreen);
        w.setUrl(QStringLiteral("file:///etc/hosts"), 640, 0);
        EXPECT_EQ(w.state(), NetPicture::State::Failed);
        EXPECT_EQ(pixel(w, {80, 60}), kMarker);

        // Without a placeholder the failure shows the tint.
        NetPicture plain;
        plain.resize(80, 60);
        plain.show();
        plain.setUrl(missing, 640, 0);
        ASSERT_TRUE(spinUntil([&] { return plain.state() == NetPicture::State::Failed; }));
        EXPECT_EQ(pixel(plain, {40, 30}), tint);
    }
}

TEST_F(NetPictureTest, FadesTheNewPictureInOverTheOldOne) {
    const QString first = publish(bands(QSize(900, 300), 600));
    const QString second = publish(bands(QSize(900, 300), 600, kGreen));
    NetPicture w;
    w.resize(100, 100);
    w.show();
    w.setUrl(first, 640, 0);
    ASSERT_TRUE(spinUntil([&] { return w.state() == NetPicture::State::Ready; }));
    w.setUrl(second, 640, 60'000);
    ASSERT_TRUE(spinUntil([&] { return w.state() == NetPicture::State::Ready; }));
    // Early in a minute-long fade: still mostly the old picture, not yet the new one.
    const QColor early = pixel(w, {50, 50});
    EXPECT_NE(early, kGreen);
    EXPECT_GT(early.blue(), early.green());
    // A fade of nothing draws at once.
    w.setUrl(first, 320, 0);
    ASSERT_TRUE(spinUntil([&] { return w.state() == NetPicture::State::Ready; }));
    EXPECT_EQ(pixel(w, {50, 50}), kBlue);
}

TEST_F(NetPictureTest, LocalFilesAreDecodedAtTheWidthAndABadFileShowsThePlaceholder) {
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("kep.png"));
    // The bad file is a named pipe: its decode cannot end before the test writes it, so the
    // picture shown meanwhile is seen whatever the decoding thread's timing.
    const QString bad = dir.filePath(QStringLiteral("rossz.jpg"));
    {
        QFile f(good);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bands(QSize(900, 300), 600));
    }
    ASSERT_EQ(::mkfifo(QFile::encodeName(bad).constData(), 0600), 0);
    NetPicture w;
    w.resize(120, 90);
    w.setPlaceholder(marker());
    w.show();
    w.setLocalPath(good, 300);
    ASSERT_TRUE(spinUntil([&] { return w.state() == NetPicture::State::Ready; }));
    EXPECT_EQ(w.image().width(), 300);
    EXPECT_EQ(pixel(w, {60, 45}), kBlue);
    w.setLocalPath(bad, 300);
    // The pipe opens for writing once the decode has opened it for reading.
    int pipe = -1;
    ASSERT_TRUE(spinUntil([&] {
        pipe = ::open(QFile::encodeName(bad).constData(), O_WRONLY | O_NONBLOCK);
        return pipe >= 0;
    }));
    EXPECT_EQ(pixel(w, {60, 45}), kBlue);  // kept while the next one decodes
    EXPECT_NE(w.state(), NetPicture::State::Failed);
    const char junk[] = "not a jpeg";
    EXPECT_EQ(::write(pipe, junk, sizeof junk - 1), qsizetype(sizeof junk - 1));
    ::close(pipe);
    ASSERT_TRUE(spinUntil([&] { return w.state() == NetPicture::State::Failed; }));
    EXPECT_EQ(pixel(w, {60, 45}), kMarker);
}

}  // namespace
