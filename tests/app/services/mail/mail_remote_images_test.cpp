/*
 * Checks the download of pictures that a message refers to on the web. The caller asks with
 * request(), which says at once whether the address is accepted; the outcome comes later through
 * the done signal, with empty bytes standing for a failure. A local server supplies the pictures
 * and records which paths were asked for. The tests therefore collect the signals in Results and
 * spin the event loop until enough have come.
 */
#include <gtest/gtest.h>

#include <QHash>

#include "services/mail/mail_remote_images.h"
#include "support/counting_http_server.h"
#include "support/task_runner.h"

using testing_support::CountingHttpServer;
using testing_support::spinUntil;

namespace {

// What each asked-for picture ended with.
struct Results {
    QHash<QUrl, QByteArray> bytes;
    // The lambda keeps a pointer to this object, so a Results must stay where it was built while
    // `images` can still report.
    explicit Results(MailRemoteImages &images) {
        QObject::connect(&images, &MailRemoteImages::done, &images,
                         [this](const QUrl &url, const QByteArray &b) { bytes.insert(url, b); });
    }
};

TEST(MailRemoteImagesTest, EachPictureWithinItsCaps) {
    CountingHttpServer server;
    const qint64 cap = MailRemoteImages::kMaxBytes;
    server.answer(QStringLiteral("/exact.png"), QByteArray(cap, 'x'));
    server.answer(QStringLiteral("/big.png"), QByteArray(cap + 1, 'x'));
    // Without a declared length the excess shows up only while the bytes arrive, so the cap has to
    // hold during the download too.
    server.answer(QStringLiteral("/big-undeclared.png"), QByteArray(cap + 1, 'x'), 200, false);
    server.answer(QStringLiteral("/missing.png"), "nincs", 404);
    server.redirect(QStringLiteral("/to-web.png"), (server.url() + QStringLiteral("/small.png")).toLatin1());
    // The scheme is checked again after a redirect: an accepted http address must not lead to a
    // local file.
    server.redirect(QStringLiteral("/to-file.png"), "file:///etc/hostname");
    const struct {
        const char *path;
        qint64 size;  // of what arrives; 0 for a failure
    } cases[] = {
        {"/small.png", server.png().size()}, {"/exact.png", cap},      {"/big.png", 0},     {"/big-undeclared.png", 0},
        {"/missing.png", 0},                 {"/to-web.png", server.png().size()}, {"/to-file.png", 0},
    };
    MailRemoteImages images;
    Results results(images);
    for (const auto &c : cases) EXPECT_TRUE(images.request(QUrl(server.url() + QLatin1String(c.path)))) << c.path;
    // Failures count towards the total as well. A picture that failed without a signal would let
    // this run into the time limit.
    ASSERT_TRUE(spinUntil([&] { return results.bytes.size() == int(std::size(cases)); }, std::chrono::seconds(60)));
    for (const auto &c : cases)
        EXPECT_EQ(results.bytes.value(QUrl(server.url() + QLatin1String(c.path))).size(), c.size) << c.path;

    // Asked once each; nothing but http and https.
    EXPECT_FALSE(images.request(QUrl(server.url() + QStringLiteral("/small.png"))));
    for (const char *other : {"file:///etc/hostname", "ftp://127.0.0.1/x.png", "data:image/png;base64,AA", "qrc:/x.png"})
        EXPECT_FALSE(images.request(QUrl(QString::fromLatin1(other)))) << other;
}

TEST(MailRemoteImagesTest, FiftyPicturesAMessage) {
    CountingHttpServer server;
    MailRemoteImages images;
    Results results(images);
    for (int i = 0; i < MailRemoteImages::kMaxImages; ++i)
        EXPECT_TRUE(images.request(QUrl(server.url() + QStringLiteral("/p%1.png").arg(i)))) << i;
    EXPECT_FALSE(images.request(QUrl(server.url() + QStringLiteral("/one-more.png"))));
    ASSERT_TRUE(spinUntil([&] { return results.bytes.size() == MailRemoteImages::kMaxImages; }));
    // One hit per picture; the refused address never reached the server.
    EXPECT_EQ(server.hits(), MailRemoteImages::kMaxImages);
    EXPECT_FALSE(server.paths().contains(QStringLiteral("/one-more.png")));
}

// A picture that never arrives ends, empty, when its time is up (a short time here).
TEST(MailRemoteImagesTest, APictureThatTakesTooLongEndsEmpty) {
    CountingHttpServer server;
    server.hold(QStringLiteral("/slow.png"));
    MailRemoteImages images;
    // Set before the request, so that the short limit applies to it.
    images.setTimeoutMs(50);
    Results results(images);
    const QUrl slow(server.url() + QStringLiteral("/slow.png"));
    ASSERT_TRUE(images.request(slow));
    // Waiting for the key matters, because value() also returns empty bytes for an address that
    // has not reported yet.
    ASSERT_TRUE(spinUntil([&] { return results.bytes.contains(slow); }));
    EXPECT_TRUE(results.bytes.value(slow).isEmpty());
    EXPECT_EQ(server.paths(), QStringList{QStringLiteral("/slow.png")});
}

}  // namespace
