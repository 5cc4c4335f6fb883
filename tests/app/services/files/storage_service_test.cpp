// Project file storage against the local stand-in's object storage.
#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "platform/backend/backend_error.h"
#include "platform/backend/storage_client.h"
#include "platform/backend/storage_keys.h"
#include "support/project_fixture.h"
#include "services/files/storage_service.h"

using project_fixture::SignedInProject;
using testing_support::LocalBackend;
using testing_support::runTask;

namespace {

class StorageServiceTest : public SignedInProject {
protected:
    void SetUp() override {
        SignedInProject::SetUp();
        storage = std::make_unique<StorageService>(*client);
        // The service gets functions instead of values. They read the fixture's members, which
        // outlive the service because the fixture owns it, and a test can change the scope by
        // calling setScope() again.
        storage->setScope([this] { return std::optional<QString>(team); },
                          [this] { return std::optional<QString>(project); });
    }

    // A folder gets a "/" at its end, so the expected lists tell a folder from a file of the same
    // name.
    QStringList names(const QString &path) {
        QStringList out;
        for (const StorageItem &item : runTask(storage->list(path)))
            out << (item.isFolder ? item.name + QLatin1Char('/') : item.name);
        return out;
    }
    // A failure inside the service leaves this helper as an exception, which the tests for refused
    // names and a missing team rely on.
    void upload(const QString &folder, const QString &name, const QByteArray &bytes = "x") {
        runTask(storage->uploadBytes(folder, name, bytes));
    }

    std::unique_ptr<StorageService> storage;
};

TEST_F(StorageServiceTest, PathsAreNormalisedAndListingsOrderedWithoutKeep) {
    // Written as "/Docs/" here and as "Docs" in the next line: both files must land in the same
    // folder.
    upload(QStringLiteral("/Docs/"), QStringLiteral("b.txt"));
    upload(QStringLiteral("Docs"), QStringLiteral("A.txt"), "hello");
    runTask(storage->createFolderPath(QStringLiteral("Docs/z/")));
    runTask(storage->createFolderPath(QStringLiteral("Docs/Üres")));

    // Lower-cased names in code-unit order: "z" before "ü".
    const QStringList expected{QStringLiteral("z/"), QStringLiteral("Üres/"),
                               QStringLiteral("A.txt"), QStringLiteral("b.txt")};
    for (const QString &path : {QStringLiteral("Docs"), QStringLiteral("/Docs"),
                                QStringLiteral("Docs/"), QStringLiteral("//Docs//")})
        EXPECT_EQ(names(path), expected) << path.toStdString();
    // The project folder itself, however it is written.
    for (const QString &path : {QString(), QStringLiteral("/"), QStringLiteral("///")})
        EXPECT_EQ(names(path), QStringList{QStringLiteral("Docs/")}) << path.toStdString();
    // A folder holding only its ".keep" lists as empty.
    EXPECT_TRUE(names(QStringLiteral("Docs/z")).isEmpty());

    const QList<StorageItem> items = runTask(storage->list(QStringLiteral("Docs")));
    ASSERT_EQ(items.size(), 4);
    // Index 2 is "A.txt" with the five bytes of "hello". The other file has one byte, so a mix-up
    // of the two would show.
    EXPECT_EQ(items[2].size, 5);
    EXPECT_TRUE(items[2].updatedAt.has_value());
    // Stored under the team's and project's prefix.
    EXPECT_EQ(sqlValue(QStringLiteral("select count(*) from storage.objects where name like $1"),
                       {team + QLatin1Char('/') + project + QStringLiteral("/Docs/%")}),
              QStringLiteral("4"));
}

TEST_F(StorageServiceTest, FolderOf250FilesListsWhole) {
    const QString prefix = team + QLatin1Char('/') + project + QStringLiteral("/Nagy/");
    // Written straight into the table, which spares 250 uploads. Padding to three digits makes the
    // order by name the same as the order by number. With ".keep" there are 251 rows, of which the
    // listing may show 250.
    LocalBackend::shared().sql(
        QStringLiteral("insert into storage.objects (bucket_id, name, metadata) "
                       "select 'team-files', $1 || 'f' || lpad(g::text, 3, '0') || '.jpg', "
                       "'{\"size\": 10}'::jsonb from generate_series(1, 250) g "
                       "union all select 'team-files', $1 || '.keep', '{\"size\": 1}'::jsonb"),
        {prefix});
    QStringList listed = names(QStringLiteral("Nagy"));
    ASSERT_EQ(listed.size(), 250);
    EXPECT_EQ(listed.first(), QStringLiteral("f001.jpg"));
    EXPECT_EQ(listed.last(), QStringLiteral("f250.jpg"));
    // The size, both ends and the lack of duplicates together show that no part of the listing was
    // lost or read twice. removeDuplicates() returns how many it took out and changes the list, so
    // it comes last.
    EXPECT_EQ(listed.removeDuplicates(), 0);
}

TEST_F(StorageServiceTest, NamesStayOneSegmentAndDotFoldersAreRefused) {
    // A "/" in a name does not make a folder; "." and ".." are not names of the parent.
    upload(QStringLiteral("Docs"), QStringLiteral("A/B.txt"));
    upload(QStringLiteral("Docs"), QStringLiteral(".."));
    // The slash became "-" and the two dots became "__". The order shows the lower-casing: "_"
    // sorts before "a" but after "A".
    EXPECT_EQ(names(QStringLiteral("Docs")),
              (QStringList{QStringLiteral("__"), QStringLiteral("A-B.txt")}));
    EXPECT_EQ(names(QString()), QStringList{QStringLiteral("Docs/")});

    // A name is rewritten, but a folder path with "." or ".." as a segment is refused, wherever in
    // the path it stands, even where the path would not leave the project, as with "./Docs".
    for (const QString &folder : {QStringLiteral(".."), QStringLiteral("Docs/../.."),
                                  QStringLiteral("./Docs"), QStringLiteral("Docs/.")}) {
        // EXPECT_THROW could not look at the status, so the exception is caught by hand and a call
        // that goes through is reported as a failure.
        try {
            upload(folder, QStringLiteral("x.txt"));
            ADD_FAILURE() << "accepted " << folder.toStdString();
        } catch (const backend::StorageError &e) {
            EXPECT_EQ(e.status(), 400) << folder.toStdString();
        }
    }
    EXPECT_THROW(upload(QStringLiteral("Docs"), QString()), backend::StorageError);

    // The stand-in itself refuses keys with such folders, whoever sends them.
    auto bucket = client->storage().from(QStringLiteral("team-files"));
    for (const QString &key : {team + QStringLiteral("/") + project + QStringLiteral("/../x"),
                               team + QStringLiteral("/./x"), team + QStringLiteral("//x")}) {
        try {
            backend::UploadOptions options;
            // With upsert on, a refusal cannot come from an object that already exists under the
            // key, so the status 400 is about the key itself.
            options.upsert = true;
            runTask(bucket.upload(key, "x", options));
            ADD_FAILURE() << "stored " << key.toStdString();
        } catch (const backend::StorageError &e) {
            EXPECT_EQ(e.status(), 400) << key.toStdString();
        }
    }
}

TEST_F(StorageServiceTest, UploadDownloadMoveSignDelete) {
    upload(QStringLiteral("Docs"), QStringLiteral("szerződés.txt"), "első");
    upload(QStringLiteral("Docs"), QStringLiteral("szerződés.txt"), "második");  // replaces it
    EXPECT_EQ(runTask(storage->download(QStringLiteral("Docs"), QStringLiteral("szerződés.txt"))),
              QByteArray("második"));

    // The target folder was never created: a folder exists as soon as an object's key contains it,
    // and the emptied "Docs" lists nothing.
    runTask(storage->move(QStringLiteral("Docs"), QStringLiteral("szerződés.txt"),
                          QStringLiteral("Archív/2026"), QStringLiteral("régi.txt")));
    EXPECT_TRUE(names(QStringLiteral("Docs")).isEmpty());
    EXPECT_EQ(names(QStringLiteral("Archív/2026")), QStringList{QStringLiteral("régi.txt")});

    const QUrl link =
        runTask(storage->signedUrl(QStringLiteral("Archív/2026"), QStringLiteral("régi.txt")));
    QNetworkAccessManager network;
    // The address is taken by value, so it lives in the coroutine's frame across the await. The
    // request carries no sign-in header, so the link alone has to open the file.
    auto fetch = [&network](QUrl url) -> QCoro::Task<QByteArray> {
        std::unique_ptr<QNetworkReply> reply(co_await network.get(QNetworkRequest(url)));
        // A failed request gives empty bytes, which match none of the expected contents, so the
        // comparison fails.
        co_return reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
    };
    EXPECT_EQ(runTask(fetch(link)), QByteArray("második"));

    runTask(storage->deleteFile(QStringLiteral("Archív/2026"), QStringLiteral("régi.txt")));
    EXPECT_TRUE(names(QStringLiteral("Archív/2026")).isEmpty());
    // A deleted file must be reported as an error and not come back as empty bytes.
    EXPECT_THROW(
        runTask(storage->download(QStringLiteral("Archív/2026"), QStringLiteral("régi.txt"))),
        backend::StorageError);

    const QUrl ai = runTask(storage->uploadForAi(QStringLiteral("Bérleti szerződés.pdf"), "%PDF"));
    const QStringList stored = names(QStringLiteral("AI"));
    ASSERT_EQ(stored.size(), 1);
    // Thirteen digits go in front, and the space and each accented letter turn into "_": "Bérleti
    // szerződés" becomes "B_rleti_szerz_d_s". The dot before the extension stays.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{13}_B_rleti_szerz_d_s\\.pdf$"))
                    .match(stored.first())
                    .hasMatch())
        << stored.first().toStdString();
    EXPECT_EQ(runTask(fetch(ai)), QByteArray("%PDF"));
}

TEST_F(StorageServiceTest, WithoutTeamListsNothingAndRefusesTheRest) {
    storage->setScope([] { return std::optional<QString>(); },
                      [] { return std::optional<QString>(); });
    // Without a team a listing is simply empty, so a view can ask at any time, while an upload
    // throws because it has nowhere to go.
    EXPECT_TRUE(runTask(storage->list(QStringLiteral("Docs"))).isEmpty());
    EXPECT_THROW(upload(QStringLiteral("Docs"), QStringLiteral("a.txt")), NoTeamError);

    // A team without a project: the team's folder alone.
    storage->setScope([this] { return std::optional<QString>(team); },
                      [] { return std::optional<QString>(); });
    upload(QStringLiteral("Közös"), QStringLiteral("a.txt"));
    // The key goes from the team straight to the folder, with no empty segment where the project
    // would be. The accented name is stored in the form toKey() gives it, and the listing below
    // turns it back into the readable one.
    EXPECT_EQ(sqlValue(QStringLiteral("select count(*) from storage.objects where name = $1"),
                       {team + QLatin1Char('/') +
                        backend::storage_keys::toKey(QStringLiteral("Közös/a.txt"))}),
              QStringLiteral("1"));
    EXPECT_EQ(names(QStringLiteral("Közös")), QStringList{QStringLiteral("a.txt")});
}

}  // namespace
