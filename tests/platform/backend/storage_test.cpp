// Object storage through the client against the local stand-in: upload, list (paged), download,
// move, copy, remove, signed URLs, real names with blanks, "&" and accents, and the buckets'
// access rules.
#include <QCoroNetworkReply>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include "backend_fixture.h"
#include "platform/backend/storage_client.h"
#include "platform/backend/storage_keys.h"

using namespace backend_test;
using backend::HttpRequest;
using backend::StorageBucket;
using backend::StorageError;
using backend::StorageObject;
using backend::UploadOptions;
namespace keys = backend::storage_keys;

namespace {

// Marks folders with a trailing slash, so one list comparison checks names, kinds and order
// together: a folder Docs and a file top.pdf become "Docs/" and "top.pdf".
QStringList names(const QList<StorageObject> &entries) {
    QStringList out;
    for (const auto &e : entries) out << e.name + (e.isFolder ? QStringLiteral("/") : QString());
    return out;
}


UploadOptions upsertOptions() {
    UploadOptions o;
    o.upsert = true;
    return o;
}

// Runs the callable and turns a thrown StorageError into its status number, so a refusal can be
// compared in one line. Any other exception passes through and fails the test.
template <typename F>
int storageStatus(F &&f) {
    try {
        f();
    } catch (const StorageError &e) {
        return e.status();
    }
    // Nothing was thrown. Zero matches none of the statuses the tests expect, so an operation that
    // wrongly succeeds shows up as a mismatch.
    return 0;
}

// GoogleTest builds a new fixture object for each test, so every test signs in through its own
// client. The tests put their objects under user.team, the first folder of the key, because access
// to team-files is decided by that folder.
class BackendStorage : public ::testing::Test {
protected:
    void SetUp() override {
        user = makeUser(QStringLiteral("storage"));
        client = makeClient();
        runTask(client->initialize());
        runTask(client->auth().signInWithPassword(user.email, user.password));
    }
    StorageBucket teamFiles() { return client->storage().from(QStringLiteral("team-files")); }

    TestUser user;
    std::unique_ptr<BackendClient> client;
};

TEST(StorageKeys, MapsNamesToAllowedKeysAndBack) {
    // A character that is not allowed becomes its code point in lowercase hex between two
    // exclamation marks: ő is U+0151, hence "!151!". The slash stays, so folders survive. A plain
    // "!" also stays unless the text after it would read as an escape: "x!e9!y" would decode to
    // "xéy", so its first mark is written "!21!". The combining accent is kept apart from its
    // letter rather than merged into é, and the camera, two UTF-16 units in a QString, yields a
    // single escape.
    const QList<QPair<QString, QString>> cases{
        {QStringLiteral("05_Maps & Logistics"), QStringLiteral("05_Maps & Logistics")},
        {QStringLiteral("Kertész udvar"), QStringLiteral("Kerte!e9!sz udvar")},
        {QStringLiteral("Kőbánya/Ő.pdf"), QStringLiteral("Ko!151!ba!e1!nya/O!150!.pdf")},
        {QStringLiteral("a#b%c~"), QStringLiteral("a!23!b!25!c!7e!")},
        {QStringLiteral("Wow!! (1)"), QStringLiteral("Wow!! (1)")},
        {QStringLiteral("x!e9!y"), QStringLiteral("x!21!e9!y")},
        {QStringLiteral("Straße"), QStringLiteral("Stra!df!e")},
        {QStringLiteral("e\u0301"), QStringLiteral("e!301!")},
        {QStringLiteral("📷.jpg"), QStringLiteral("!1f4f7!.jpg")},
    };
    for (const auto &[name, key] : cases) {
        // Both directions are checked, because listings have to give back the very name that was
        // uploaded; a one-way mapping would still store files but show them under other names.
        EXPECT_EQ(keys::toKey(name), key) << name.toStdString();
        EXPECT_EQ(keys::fromKey(key), name) << key.toStdString();
        for (QChar c : key) EXPECT_TRUE(keys::isAllowed(c)) << key.toStdString();
    }
}

TEST_F(BackendStorage, UploadListDownloadMoveCopyRemove) {
    auto bucket = teamFiles();
    const QString root = user.team + QStringLiteral("/p1");
    UploadOptions text;
    text.contentType = QStringLiteral("text/plain");
    runTask(bucket.upload(root + "/Docs/a.txt", "first", text));
    // This object sits one level deeper, so that listing Docs has a subfolder to report and Docs
    // still exists after a.txt has been moved away.
    runTask(bucket.upload(root + "/Docs/Sub/b.bin", QByteArray(3000, 'x')));
    runTask(bucket.upload(root + "/top.pdf", "%PDF"));

    // A second upload to the same key: refused without upsert, replaces with it.
    EXPECT_EQ(storageStatus([&] { runTask(bucket.upload(root + "/Docs/a.txt", "again")); }), 409);
    runTask(bucket.upload(root + "/Docs/a.txt", "second", upsertOptions()));
    EXPECT_EQ(runTask(bucket.download(root + "/Docs/a.txt")), QByteArray("second"));

    // A listing covers one level: the files below Docs are folded into a single folder entry, and
    // top.pdf appears as itself.
    const auto top = runTask(bucket.list(root));
    EXPECT_EQ(names(top), (QStringList{"Docs/", "top.pdf"}));
    // A folder is just a shared key prefix with no stored object behind it, so its entry has no
    // id. The file's size of 4 is the byte count of "%PDF", and its type and cache time are what
    // an upload without options ends up with.
    EXPECT_TRUE(top[0].id.isEmpty());
    EXPECT_EQ(top[1].size, 4);
    EXPECT_EQ(top[1].mimeType, "application/pdf");
    EXPECT_EQ(top[1].cacheControl, "max-age=3600");
    EXPECT_TRUE(top[1].updatedAt.isValid());
    // Leading and trailing slashes address the same folder.
    EXPECT_EQ(names(runTask(bucket.list("/" + root + "/Docs/"))), (QStringList{"Sub/", "a.txt"}));

    // The Archive folder needs no creating first; it comes into being with the first key that
    // contains it.
    runTask(bucket.move(root + "/Docs/a.txt", root + "/Archive/a.txt"));
    EXPECT_EQ(storageStatus([&] { runTask(bucket.download(root + "/Docs/a.txt")); }), 404);
    EXPECT_EQ(runTask(bucket.download(root + "/Archive/a.txt")), QByteArray("second"));
    runTask(bucket.copy(root + "/Archive/a.txt", root + "/Archive/copy.txt"));
    EXPECT_EQ(runTask(bucket.download(root + "/Archive/copy.txt")), QByteArray("second"));
    EXPECT_EQ(storageStatus([&] { runTask(bucket.move(root + "/missing", root + "/x")); }), 404);

    // The result names the objects that were really removed, so the missing key is left out
    // instead of causing an error. Comparing as sets keeps the check independent of the order of
    // the reply.
    const QStringList removed =
        runTask(bucket.remove({root + "/Archive/a.txt", root + "/top.pdf", root + "/never"}));
    EXPECT_EQ(QSet<QString>(removed.begin(), removed.end()),
              (QSet<QString>{root + "/Archive/a.txt", root + "/top.pdf"}));
    // Both folders remain because each still holds an object: copy.txt in Archive and Sub/b.bin in
    // Docs.
    EXPECT_EQ(names(runTask(bucket.list(root))), (QStringList{"Archive/", "Docs/"}));
    EXPECT_EQ(storageStatus([&] { runTask(bucket.download(root + "/top.pdf")); }), 404);
}

TEST_F(BackendStorage, AFolderOf250ObjectsListsWholePageByPage) {
    auto bucket = teamFiles();
    const QString folder = user.team + QStringLiteral("/big");
    // Numbers are padded to three digits so that sorting by name equals sorting by number: 7 gives
    // f007.txt. Without the padding f10 would sort before f2 and the first and last names checked
    // below would be wrong.
    for (int i = 0; i < 250; ++i)
        runTask(bucket.upload(folder + QStringLiteral("/f%1.txt").arg(i, 3, 10, QChar('0')), "x"));
    // Without options list stops at 100 entries and gives no error, so a caller that needs the
    // whole folder has to use listAll.
    EXPECT_EQ(runTask(bucket.list(folder)).size(), 100);
    const auto all = runTask(bucket.listAll(folder));
    ASSERT_EQ(all.size(), 250);
    EXPECT_EQ(all.front().name, "f000.txt");
    EXPECT_EQ(all.back().name, "f249.txt");
    // Counting down from f249, the offset of 1 skips that name and the limit of 2 takes f248 and
    // f247. The offset therefore applies after the sorting.
    backend::ListOptions desc;
    desc.order = backend::Order::Descending;
    desc.limit = 2;
    desc.offset = 1;
    EXPECT_EQ(names(runTask(bucket.list(folder, desc))), (QStringList{"f248.txt", "f247.txt"}));
}

TEST_F(BackendStorage, RealNamesWithBlanksAmpersandAndAccentsRoundTrip) {
    auto bucket = teamFiles();
    const QString root = user.team + QStringLiteral("/p");
    const QString folder = QStringLiteral("01_Contracts & Legal/Kertész udvar");
    // The question mark matters as well as the accents: unescaped in a URL it would start the
    // query and cut the name short.
    const QString file = QStringLiteral("Bérleti szerződés & melléklet?.pdf");
    runTask(bucket.upload(root + "/" + folder + "/" + file, "contract"));
    EXPECT_EQ(names(runTask(bucket.list(root))), QStringList{"01_Contracts & Legal/"});
    EXPECT_EQ(names(runTask(bucket.list(root + "/01_Contracts & Legal"))),
              QStringList{"Kertész udvar/"});
    EXPECT_EQ(names(runTask(bucket.list(root + "/" + folder))), QStringList{file});
    EXPECT_EQ(runTask(bucket.download(root + "/" + folder + "/" + file)), QByteArray("contract"));
    // The stored key is the mapped one: only allowed characters.
    EXPECT_EQ(
        LocalBackend::shared().sqlValue(
            "select count(*) from storage.objects where bucket_id = 'team-files' and name = $1",
            {keys::toKey(root + "/" + folder + "/" + file)}),
        "1");

    // The stand-in refuses a raw key with an accented letter, as the hosted service does.
    HttpRequest raw;
    // Built by hand so that the name mapping in the bucket calls is bypassed; %C3%A9 is the UTF-8
    // form of é. Here send hands back the 400 as an ordinary reply, and storageErrorFrom then
    // turns it into the error that bucket calls throw.
    raw.method = "POST";
    raw.url = QUrl::fromEncoded(client->baseUrl().toEncoded() + "/storage/v1/object/team-files/" +
                                user.team.toUtf8() + "/K%C3%A9p.jpg");
    raw.body = "x";
    const auto reply = runTask(client->send(raw));
    EXPECT_EQ(reply.status, 400);
    const auto error = backend::storageErrorFrom(reply);
    EXPECT_EQ(error.status(), 400);
    EXPECT_EQ(error.code(), "InvalidKey");
}

TEST_F(BackendStorage, SignedUrlWorksWithoutTokenUntilItExpires) {
    auto bucket = teamFiles();
    const QString path = user.team + QStringLiteral("/05_Maps & Logistics/Térkép 1.png");
    runTask(bucket.upload(path, "png-bytes"));
    // The lifetime is in seconds, kept short so the test can wait it out, yet long enough for the
    // two requests that follow.
    const QUrl link = runTask(bucket.createSignedUrl(path, 2));
    auto [status, body] = runTask(plainGet(link));
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body, QByteArray("png-bytes"));
    // A token for one object does not open another.
    QUrl other = link;
    // Changing the path leaves the query as it was. The replacement finds its text because "1.png"
    // holds only allowed characters and so appears unchanged in the mapped key.
    other.setPath(other.path().replace(QStringLiteral("1.png"), QStringLiteral("2.png")));
    EXPECT_EQ(runTask(plainGet(other)).first, 400);
    // Waiting 3.1 seconds against a lifetime of 2 leaves more than a second to spare, so an expiry
    // rounded to whole seconds has passed too.
    testing_support::spin(std::chrono::milliseconds(3100));
    auto [expiredStatus, expiredBody] = runTask(plainGet(link));
    // The wrong object above also gave 400, so the body is checked to show that expiry was the
    // reason this time.
    EXPECT_EQ(expiredStatus, 400);
    EXPECT_TRUE(expiredBody.contains("expired")) << expiredBody.toStdString();
    // Signing a missing object is refused.
    EXPECT_EQ(storageStatus([&] { runTask(bucket.createSignedUrl(user.team + "/none", 60)); }),
              404);
}

TEST_F(BackendStorage, OthersTeamsAndUsersFilesStayClosed) {
    auto &lb = LocalBackend::shared();
    TestUser other = makeUser(QStringLiteral("storage-other"));
    auto otherClient = makeClient();
    runTask(otherClient->initialize());
    runTask(otherClient->auth().signInWithPassword(other.email, other.password));
    auto mine = teamFiles();
    auto theirs = otherClient->storage().from(QStringLiteral("team-files"));
    runTask(mine.upload(user.team + "/secret.txt", "s"));

    // Reading another team's folder looks the same as reading one that does not exist: an empty
    // list or a 404. Writing there gives 403, and upsert does not change that.
    EXPECT_TRUE(runTask(theirs.list(user.team)).isEmpty());
    EXPECT_EQ(storageStatus([&] { runTask(theirs.download(user.team + "/secret.txt")); }), 404);
    EXPECT_EQ(storageStatus([&] { runTask(theirs.upload(user.team + "/x.txt", "x")); }), 403);
    EXPECT_EQ(storageStatus(
                  [&] { runTask(theirs.upload(user.team + "/secret.txt", "x", upsertOptions())); }),
              403);
    // Removing a file one may not touch is no error; the empty result is the only sign that
    // nothing was deleted.
    EXPECT_TRUE(runTask(theirs.remove({user.team + "/secret.txt"})).isEmpty());
    // The source is looked up as the caller sees it, so a foreign source is a 404. In the reverse
    // case below the source is found and the destination is what gets refused, hence 403.
    EXPECT_EQ(storageStatus([&] {
                  runTask(theirs.move(user.team + "/secret.txt", other.team + "/stolen.txt"));
              }),
              404);
    // Moving one's own file into another team's folder is refused too.
    runTask(theirs.upload(other.team + "/mine.txt", "m"));
    EXPECT_EQ(storageStatus(
                  [&] { runTask(theirs.move(other.team + "/mine.txt", user.team + "/mine.txt")); }),
              403);
    // Reading the content back as the owner proves that the refused overwrite, remove and move
    // left the object untouched.
    EXPECT_EQ(runTask(mine.download(user.team + "/secret.txt")), QByteArray("s"));
    // A first folder that is not a team id at all is nobody's.
    EXPECT_EQ(storageStatus([&] { runTask(mine.upload("not-a-team/x.txt", "x")); }), 403);

    // user-files: only under one's own user id.
    auto myFiles = client->storage().from(QStringLiteral("user-files"));
    auto theirFiles = otherClient->storage().from(QStringLiteral("user-files"));
    runTask(myFiles.upload(user.id + "/templates/Levél.docx", "t"));
    EXPECT_EQ(names(runTask(myFiles.list(user.id + "/templates"))), QStringList{"Levél.docx"});
    EXPECT_TRUE(runTask(theirFiles.list(user.id + "/templates")).isEmpty());
    EXPECT_EQ(
        storageStatus([&] { runTask(theirFiles.download(user.id + "/templates/Levél.docx")); }),
        404);
    EXPECT_EQ(storageStatus([&] { runTask(theirFiles.upload(user.id + "/x", "x")); }), 403);

    // Signed out (the anonymous key): a private bucket is not found.
    auto anon = makeClient();
    // This client never signs in, so its request carries no user who could belong to the team.
    EXPECT_EQ(storageStatus([&] {
                  runTask(anon->storage().from("team-files").download(user.team + "/secret.txt"));
              }),
              404);
    (void)lb;
}

TEST_F(BackendStorage, DotSegmentsAndAbsoluteKeysStayInsideTheBucket) {
    auto &lb = LocalBackend::shared();
    auto bucket = teamFiles();
    // Raw requests, past the client's own checks: whatever the URL layers make of the dots, the
    // upload is refused or lands inside the bucket under a key without dot folders.
    const QList<QByteArray> hostile{
        user.team.toUtf8() + "/%2E%2E/%2E%2E/etc/passwd",
        user.team.toUtf8() + "/a/%2E/b",
        user.team.toUtf8() + "/..%2F..%2Fx",
        user.team.toUtf8() + "/%2E%2E",
        "%2Fetc%2Fpasswd",
    };
    for (const QByteArray &key : hostile) {
        HttpRequest raw;
        raw.method = "POST";
        // The keys are already percent-encoded and must stay so: encoding them again would turn
        // %2E into %252E and test a harmless name instead of a dot.
        raw.url = QUrl::fromEncoded(
            client->baseUrl().toEncoded() + "/storage/v1/object/team-files/" + key,
            QUrl::StrictMode);
        raw.body = "x";
        const auto reply = runTask(client->send(raw));
        if (reply.status == 200) {
            // The returned key starts with the bucket name, which is why the expected prefix does
            // too. Splitting at slashes compares whole segments, so a name that merely contains
            // two dots would still pass.
            const QString stored = QJsonDocument::fromJson(reply.body)["Key"].toString();
            EXPECT_TRUE(stored.startsWith("team-files/" + user.team + "/")) << stored.toStdString();
            EXPECT_FALSE(stored.split('/').contains("..")) << stored.toStdString();
            EXPECT_FALSE(stored.split('/').contains(".")) << stored.toStdString();
        } else {
            EXPECT_EQ(reply.status, 400) << key.toStdString();
        }
    }
    // Looks at the stored rows of all buckets, so an object that landed somewhere unexpected is
    // found even when the reply looked right.
    EXPECT_EQ(lb.sqlValue("select count(*) from storage.objects where '..' = any(path_tokens) "
                          "or '.' = any(path_tokens) or name like '/%'"),
              "0");
    // The stand-in itself refuses such keys wherever it sees them (the move body carries them
    // as they are), and so does the client before sending.
    runTask(bucket.upload(user.team + "/in.txt", "x"));
    // In a JSON body no URL layer can resolve the dots beforehand, so the destination reaches the
    // server exactly as written.
    HttpRequest move;
    move.method = "POST";
    move.url = client->serviceUrl("/storage/v1/object/move");
    move.headers = {{"Content-Type", "application/json"}};
    move.body = QJsonDocument(QJsonObject{{"bucketId", "team-files"},
                                          {"sourceKey", user.team + "/in.txt"},
                                          {"destinationKey", user.team + "/../../out.txt"}})
                    .toJson();
    const auto reply = runTask(client->send(move));
    EXPECT_EQ(backend::storageErrorFrom(reply).code(), "InvalidKey");
    EXPECT_EQ(storageStatus([&] { runTask(bucket.upload(user.team + "/../x.txt", "x")); }), 400);
    EXPECT_EQ(storageStatus([&] { runTask(bucket.move(user.team + "/in.txt", "../x")); }), 400);
}

}  // namespace
