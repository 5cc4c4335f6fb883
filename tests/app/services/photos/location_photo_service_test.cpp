// The photo writes of the detail dialog against the local backend, and the file types of photos
// added from the computer.
#include <QJsonArray>

#include <gtest/gtest.h>

#include "services/files/image_upload_service.h"
#include "services/photos/location_photo_service.h"
#include "support/project_fixture.h"

using testing_support::LocalBackend;
using testing_support::runTask;

namespace {

// Adds nothing of its own: it gives these tests a suite name while the inherited fixture supplies
// the signed-in client.
class LocationPhotoServiceTest : public project_fixture::SignedInProject {};

}  // namespace

// The extension is whatever follows the last dot of the last path part, in lower case. A name
// without a dot falls back to "jpg", but a trailing dot ("vege.") gives an empty extension.
TEST(LocationPhotoFileType, ExtensionAndContentTypeFromTheFileName) {
    struct Case {
        const char *path, *extension, *type;
    };
    // "/tmp/dir.v2/kep" checks that a dot in a folder name does not count. "f.tiff" and
    // "jegyzet.txt" keep their own extension although their content type falls back to image/jpeg.
    for (const Case c : {Case{"/tmp/kep", "jpg", "image/jpeg"},
                         Case{"/tmp/dir.v2/kep", "jpg", "image/jpeg"},
                         Case{"C:\\Képek\\IMG_1.JPEG", "jpeg", "image/jpeg"},
                         Case{"a.HEIC", "heic", "image/heic"}, Case{"x/b.png", "png", "image/png"},
                         Case{"c.Gif", "gif", "image/gif"}, Case{"d.webp", "webp", "image/webp"},
                         Case{"e.jpg", "jpg", "image/jpeg"}, Case{"f.tiff", "tiff", "image/jpeg"},
                         Case{"jegyzet.txt", "txt", "image/jpeg"}, Case{"vege.", "", "image/jpeg"}}) {
        const auto t = LocationPhotoService::fileTypeOf(QString::fromUtf8(c.path));
        // Streaming the path names the table row that failed, since all rows share this one
        // assertion.
        EXPECT_EQ(t.extension, QString::fromUtf8(c.extension)) << c.path;
        EXPECT_EQ(t.contentType, QString::fromUtf8(c.type)) << c.path;
    }
}

TEST_F(LocationPhotoServiceTest, TheMainPhotoIsWrittenAtOnceAndARefusedWriteThrows) {
    const qint64 id = makeLocation();
    LocationPhotoService photos(*client);
    runTask(photos.setMainImage(id, QStringLiteral("https://kep.example/1.jpg")));
    EXPECT_EQ(row(id).value("kep_url").toString(), "https://kep.example/1.jpg");

    // Another team's location: row security leaves it as it is, and the caller hears of it.
    auto &lb = LocalBackend::shared();
    // A second user with a team of their own, so that the row below lies outside the signed-in
    // user's team.
    const QString other = lb.createUser(lb.uniqueEmail(QStringLiteral("mainother")),
                                        QStringLiteral("pw-other-1"));
    const QString otherTeam = lb.createTeam(QStringLiteral("Másik stáb"), other);
    const qint64 foreign =
        sqlValue(QStringLiteral("insert into public.locations (team_id, nev, kep_url) "
                                "values ($1, 'Idegen', 'https://kep.example/old.jpg') returning id"),
                 {otherTeam})
            .toLongLong();
    EXPECT_ANY_THROW(runTask(photos.setMainImage(foreign, QStringLiteral("https://x/y.jpg"))));
    // The exception alone would not prove that the row was left alone, so the old address is read
    // back.
    EXPECT_EQ(row(foreign).value("kep_url").toString(), "https://kep.example/old.jpg");
    // An id that no location is expected to have: a write that reaches no row must throw too, not
    // pass quietly.
    EXPECT_ANY_THROW(runTask(photos.setMainImage(987654321, QStringLiteral("https://x/y.jpg"))));
}

TEST_F(LocationPhotoServiceTest, UploadsGoWithTheContentTypeTheCallerNames) {
    ImageUploadService uploads(*client);
    // The bytes are no real HEIC image, so the type checked below cannot have been detected from
    // the content.
    const QString heic =
        runTask(uploads.upload(QByteArray("not really heic"), QStringLiteral("heic"),
                               QStringLiteral("image/heic")));
    ASSERT_FALSE(heic.isEmpty());
    // Keeps what follows "/public/public/" in the returned address. If that part were missing, the
    // key would be empty and the next check would fail.
    const QString key = heic.section(QStringLiteral("/public/public/"), 1);
    EXPECT_TRUE(key.endsWith(".heic"));
    // The key comes from a URL, so it is percent-decoded before it is compared with the stored
    // object name.
    EXPECT_EQ(sqlValue(QStringLiteral("select metadata->>'mimetype' from storage.objects "
                                      "where name = $1"),
                       {QUrl::fromPercentEncoding(key.toUtf8())}),
              "image/heic");
    // A file name that tries to smuggle a parameter in stays one (refused) extension.
    const auto hostile = LocationPhotoService::fileTypeOf(QStringLiteral("x.jpg&ct=text%2Fhtml"));
    EXPECT_EQ(hostile.extension, "jpg&ct=text%2fhtml");
    // A refused upload shows itself as an empty address, not as an exception.
    EXPECT_TRUE(runTask(uploads.upload(QByteArray("<html>"), hostile.extension, hostile.contentType))
                    .isEmpty());
    // Counts over the whole storage table, so no other test sharing this backend may leave a
    // text/html object behind.
    EXPECT_EQ(sqlValue(QStringLiteral("select count(*) from storage.objects "
                                      "where metadata->>'mimetype' = 'text/html'")),
              "0");
}
