// DropboxImportService against the "dropbox-images" stand-in of the local backend.
#include <QCoroNetworkReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <gtest/gtest.h>

#include "platform/backend/backend_client.h"
#include "platform/backend/backend_error.h"
#include "platform/backend/backend_fixture.h"
#include "services/pool/dropbox_import_service.h"
#include "support/local_backend.h"
#include "support/task_runner.h"

using backend_test::makeClient;
using backend_test::makeUser;
using backend_test::plainGet;
using testing_support::LocalBackend;
using testing_support::runTask;

namespace {

const QString kLink = QStringLiteral("https://www.dropbox.com/scl/fo/helyszinek/h?rlkey=k1&dl=0");

// Lines up the stand-in's next reply, as the service role.
QCoro::Task<int> scriptReply(QJsonValue reply, int status) {
    auto &lb = LocalBackend::shared();
    // Lives in the coroutine frame, so it stays alive across the co_await below; destroying it
    // earlier would take the pending reply with it.
    QNetworkAccessManager nam;
    QNetworkRequest request(QUrl(lb.url() + QStringLiteral("/functions/v1/dropbox-images")));
    request.setRawHeader("apikey", lb.serviceKey().toUtf8());
    request.setRawHeader("Authorization", "Bearer " + lb.serviceKey().toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // The status sent here is the one the scripted reply will carry later. It is not the status
    // this function returns, which is that of the scripting request itself.
    QJsonObject body{{"mode", "script"}, {"status", status}, {"reply", reply}};
    QNetworkReply *r =
        nam.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    co_await qCoro(r).waitForFinished();
    // If no HTTP response arrives the attribute is empty and this gives 0, so the callers'
    // comparison with 204 still fails the test.
    const int code = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    r->deleteLater();
    co_return code;
}

// Puts up a tree of the stand-in's own, as the service role; its link.
QCoro::Task<int> putUpTree(QString tree, QJsonArray files) {
    auto &lb = LocalBackend::shared();
    QNetworkAccessManager nam;
    QNetworkRequest request(QUrl(lb.url() + QStringLiteral("/functions/v1/dropbox-images")));
    request.setRawHeader("apikey", lb.serviceKey().toUtf8());
    request.setRawHeader("Authorization", "Bearer " + lb.serviceKey().toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // The tree name becomes the part of the share link after /scl/fo/: a tree put up as "sok" is
    // listed through .../scl/fo/sok/h.
    QJsonObject body{{"mode", "tree"}, {"tree", tree}, {"files", files}};
    QNetworkReply *r = nam.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    co_await qCoro(r).waitForFinished();
    const int code = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    r->deleteLater();
    co_return code;
}

// Every test gets a new user, client and service, because gtest builds a fresh fixture object for
// each one.
struct DropboxImportTest : testing::Test {
    void SetUp() override {
        user = makeUser(QStringLiteral("dropbox"));
        backend::ClientOptions options = backend_test::clientOptions();
        options.storageFolder.clear();
        client = makeClient(options);
        runTask(client->initialize());
        // Signing in has to precede any use of the service, as the function answers 401 to a
        // caller without a user.
        runTask(client->auth().signInWithPassword(user.email, user.password));
        service = std::make_unique<DropboxImportService>(*client);
    }
    // A failed ASSERT returns from this helper only: the test is marked as failed, but its body
    // runs on.
    void script(const QJsonValue &reply, int status = 200) {
        ASSERT_EQ(runTask(scriptReply(reply, status)), 204);
    }

    backend_test::TestUser user;
    // Declared before the service on purpose: members are destroyed in reverse order, so the
    // service goes before the client it was built on.
    std::unique_ptr<backend::BackendClient> client;
    std::unique_ptr<DropboxImportService> service;
};

}  // namespace

TEST_F(DropboxImportTest, ListAndFetchTheImagesOfALink) {
    // Blanks around the link go: the stand-in refuses a link it cannot read as an address.
    const QList<QJsonObject> items = runTask(service->listImages("  " + kLink + " \n"));
    QStringList paths;
    for (const QJsonObject &i : items) {
        paths << i.value("path").toString();
        EXPECT_TRUE(i.value("id").isString());
        EXPECT_GT(i.value("size").toInt(), 0);
    }
    // The order counts as well as the content. It is not alphabetical, the upper-case .JPG is
    // included, and "terem 1.jpg" comes from a folder one level deeper.
    EXPECT_EQ(paths, (QStringList{"/Villa Rosa – ext/01.jpg", "/Villa Rosa – ext/02.JPG",
                                  "/Villa Rosa – ext/03.png", "/Egri vár/udvar.jpeg",
                                  "/Egri vár/belső/terem 1.jpg", "/Szentendre Fő tér/fo-ter.png",
                                  "/Budavári Palota/palota.jpg"}));

    // The first three items are a .jpg, a .JPG and a .png, so finding JPEG bytes behind urls[0]
    // and PNG bytes behind urls[2] shows that the addresses keep the order of the items.
    const QStringList urls = runTask(service->fetchBatch(items.mid(0, 3)));
    ASSERT_EQ(urls.size(), 3);
    const auto first = runTask(plainGet(QUrl(urls[0])));
    EXPECT_EQ(first.first, 200);
    EXPECT_TRUE(first.second.startsWith("\xFF\xD8")) << "a JPEG";
    const auto third = runTask(plainGet(QUrl(urls[2])));
    EXPECT_EQ(third.first, 200);
    EXPECT_TRUE(third.second.startsWith("\x89PNG"));

    // Here addresses are found by item id instead of by position; equal sizes mean that no item
    // was lost and no two ids fell together.
    const QHash<QString, QString> pairs = runTask(service->fetchBatchPairs(items));
    ASSERT_EQ(pairs.size(), items.size());
    for (const QJsonObject &i : items) {
        const QString url = pairs.value(i.value("id").toString());
        ASSERT_FALSE(url.isEmpty());
        EXPECT_EQ(runTask(plainGet(QUrl(url))).first, 200);
    }
    // An item the link does not hold brings nothing back.
    EXPECT_TRUE(runTask(service->fetchBatch({QJsonObject{{"id", "id:nope"}, {"path", "/x.jpg"}}}))
                    .isEmpty());
}

// A successful reply of the wrong shape must give an empty result or lose only its bad entries,
// never throw. Each script() call feeds the service call right after it, so the two have to stay
// paired.
TEST_F(DropboxImportTest, ReplyShapes) {
    script(QJsonObject{});
    EXPECT_TRUE(runTask(service->listImages(kLink)).isEmpty());
    script(QJsonObject{{"items", 5}});
    EXPECT_TRUE(runTask(service->listImages(kLink)).isEmpty());
    // A bare array at the top level yields nothing, even though it holds an object that looks like
    // an item.
    script(QJsonArray{QJsonObject{{"id", "a"}}});
    EXPECT_TRUE(runTask(service->listImages(kLink)).isEmpty());
    // Of the four entries only the object survives. Its unknown field "extra" must come through
    // too, since whole objects are compared below.
    script(QJsonObject{{"items", QJsonArray{1, QJsonObject{{"id", "a"}, {"path", "/P/x.jpg"},
                                                           {"extra", true}}, "s", QJsonValue()}}});
    const QList<QJsonObject> one = runTask(service->listImages(kLink));
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one[0], (QJsonObject{{"id", "a"}, {"path", "/P/x.jpg"}, {"extra", true}}));

    // Non-string entries are dropped, so five entries become two. One item was sent and two
    // addresses come back: the length of the reply is not held against the batch.
    script(QJsonObject{{"urls", QJsonArray{"u1", 3, QJsonValue(), "u2", QJsonObject{}}}});
    EXPECT_EQ(runTask(service->fetchBatch(one)), (QStringList{"u1", "u2"}));
    script(QJsonObject{{"urls", "u1"}});
    EXPECT_TRUE(runTask(service->fetchBatch(one)).isEmpty());

    // The numeric id 7 becomes the key "7", the bare string is skipped, and of the two entries for
    // "x" the later one wins.
    script(QJsonObject{{"pairs", QJsonArray{QJsonObject{{"id", 7}, {"url", "u7"}}, "junk",
                                            QJsonObject{{"id", "x"}, {"url", "first"}},
                                            QJsonObject{{"id", "x"}, {"url", "later"}}}}});
    const QHash<QString, QString> pairs = runTask(service->fetchBatchPairs(one));
    EXPECT_EQ(pairs, (QHash<QString, QString>{{"7", "u7"}, {"x", "later"}}));
    // A reply with "urls" but no "pairs" is not turned into pairs.
    script(QJsonObject{{"urls", QJsonArray{"u"}}});
    EXPECT_TRUE(runTask(service->fetchBatchPairs(one)).isEmpty());
}

TEST_F(DropboxImportTest, FailuresReachTheCaller) {
    // Written as try and catch because EXPECT_THROW could not look at the status the error
    // carries.
    try {
        runTask(service->listImages(QStringLiteral("https://www.dropbox.com/scl/fo/nincs/h")));
        ADD_FAILURE() << "an unknown link was listed";
    } catch (const backend::QueryError &e) {
        EXPECT_EQ(e.status(), 404);
    }
    // The batch is empty, yet the 502 is expected to arrive: even an empty batch has to make one
    // call instead of returning early.
    script(QJsonObject{{"error", "Dropbox is down"}}, 502);
    EXPECT_THROW(runTask(service->fetchBatch({})), backend::QueryError);

    // Without a signed-in user the function refuses.
    auto anonymous = makeClient();
    // Initialized like the fixture's client but never signed in, so the missing user is the only
    // difference.
    runTask(anonymous->initialize());
    DropboxImportService anon(*anonymous);
    try {
        runTask(anon.listImages(kLink));
        ADD_FAILURE() << "an anonymous caller was served";
    } catch (const backend::QueryError &e) {
        EXPECT_EQ(e.status(), 401);
    }
}

// The function takes at most 200 items a call: a longer batch goes in several calls, and every
// item still gets its address, in order.
TEST_F(DropboxImportTest, AFetchOfMoreItemsThanOneCallTakesGoesInSeveralCalls) {
    QJsonArray files;
    // At 200 items a call, 450 make three calls of 200, 200 and 50. The ids are not padded but the
    // paths are: item 7 is "id:sok-7" at "/Sok/007.jpg".
    for (int i = 0; i < 450; ++i)
        files.append(QJsonObject{{"id", QStringLiteral("id:sok-%1").arg(i)},
                                 {"path", QStringLiteral("/Sok/%1.jpg").arg(i, 3, 10, QLatin1Char('0'))}});
    ASSERT_EQ(runTask(putUpTree(QStringLiteral("sok"), files)), 204);
    const QList<QJsonObject> items =
        runTask(service->listImages(QStringLiteral("https://www.dropbox.com/scl/fo/sok/h?rlkey=k&dl=0")));
    ASSERT_EQ(items.size(), 450);
    const QStringList urls = runTask(service->fetchBatch(items));
    ASSERT_EQ(urls.size(), 450);
    EXPECT_TRUE(urls.at(0).endsWith("id_sok-0.jpg")) << urls.at(0).toStdString();
    EXPECT_TRUE(urls.at(449).endsWith("id_sok-449.jpg")) << urls.at(449).toStdString();
    const QHash<QString, QString> pairs = runTask(service->fetchBatchPairs(items));
    EXPECT_EQ(pairs.size(), 450);
    // Item 321 falls into the second call, which covers 200 to 399, and both fetch methods must
    // give it the same address.
    EXPECT_EQ(pairs.value("id:sok-321"), urls.at(321));
}
