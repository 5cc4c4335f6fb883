// Backend functions through the client against the local stand-in: "upload-image".
#include <QCoroNetworkReply>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include "backend_fixture.h"
#include "platform/backend/functions_client.h"

using namespace backend_test;
using backend::QueryError;

namespace {

// Serves both as the upload body and as the expected download, so a change of even one byte on the
// way shows up.
const QByteArray kPng = QByteArray::fromHex(
    "89504e470d0a1a0a0000000d4948445200000001000000010806000000"
    "1f15c4890000000d49444154789c6360000002000100e221bc330000000049454e44ae426082");


// Returns the HTTP status of a refused upload, or 0 if it went through. Only QueryError is turned
// into a number; any other exception reaches the test and fails it.
int refusal(BackendClient &client, const QString &ext) {
    try {
        runTask(client.functions().invokeRaw("upload-image", kPng, "image/png",
                                             {{"ext", ext}, {"ct", "image/png"}}));
    } catch (const QueryError &e) {
        return e.status();
    }
    return 0;
}

TEST(BackendFunctions, UploadImageStoresPublicBytesForSignedInUsersOnly) {
    TestUser user = makeUser(QStringLiteral("functions"));
    auto anon = makeClient();
    runTask(anon->initialize());
    EXPECT_EQ(refusal(*anon, "png"), 401);

    // This client signs in, so the refusals below concern the extension alone, whereas the client
    // above was turned away with 401 for want of a user.
    auto client = makeClient();
    runTask(client->initialize());
    runTask(client->auth().signInWithPassword(user.email, user.password));
    for (const QString ext : {"txt", "svg", "png/../x", "", "html"})
        EXPECT_EQ(refusal(*client, ext), 400) << ext.toStdString();

    // The extension is accepted in either letter case.
    for (const QString ext : {"png", "PNG"}) {
        const auto reply = runTask(client->functions().invokeRaw(
            "upload-image", kPng, "image/png", {{"ext", ext}, {"ct", "image/png"}}));
        EXPECT_EQ(reply.status, 200);
        const QUrl url(QJsonDocument::fromJson(reply.body)["url"].toString());
        ASSERT_TRUE(url.isValid()) << reply.body.toStdString();
        // Fetched without key or token, which shows that the returned address is public.
        const auto [status, body] = runTask(plainGet(url));
        EXPECT_EQ(status, 200);
        EXPECT_EQ(body, kPng);
    }

    // An unknown function and a missing Authorization header are the platform's refusals.
    try {
        runTask(client->functions().invoke("no-such-function", QJsonObject{}));
        ADD_FAILURE() << "expected a refusal";
    } catch (const QueryError &e) {
        EXPECT_EQ(e.status(), 404);
    }
    // Built by hand because the client would otherwise send the signed-in user's token;
    // Bearer::None leaves it out. send() hands back the 401 as a reply, so the status is read
    // directly instead of being caught.
    backend::HttpRequest raw;
    raw.method = "POST";
    raw.url = client->serviceUrl("/functions/v1/upload-image", "ext=png");
    raw.bearer = backend::Bearer::None;
    raw.body = kPng;
    EXPECT_EQ(runTask(client->send(raw)).status, 401);
}

}  // namespace
