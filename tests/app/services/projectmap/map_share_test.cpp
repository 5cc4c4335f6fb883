// The public share of the project map against the local backend: one row per project with a
// token from the secure source, the link, the on/off flag and what the share page may read with
// the anonymous key, the permissions set key by key (and the fallback), and who may touch it.
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "platform/backend/backend_error.h"
#include "projectmap_fixture.h"

using namespace projectmap_test;

namespace {

class MapShareTest : public ProjectMapTest {
protected:
    // The share page's read, with the anonymous key only.
    QJsonArray pageRead(const QString &token) {
        // No one signs in on this client, and it neither uses the keychain nor refreshes a
        // session, so the call runs with the anonymous key alone.
        auto &lb = LocalBackend::shared();
        backend::ClientOptions options;
        options.useKeychain = false;
        options.autoRefresh = false;
        backend::BackendClient anon(lb.url(), lb.anonKey(), options);
        return runTask(anon.rpc("map_share_by_token", {{"p_token", token}}).rows());
    }
    QString shareCount() const {
        return sqlValue("select count(*) from public.map_share where project_id = $1", {project});
    }
};

TEST_F(MapShareTest, TheFirstOpenMakesOneRowAndLaterOpensReturnIt) {
    // Looking up the share makes no row; only ensureShare does.
    EXPECT_EQ(runTask(service->shareInfo()), std::nullopt);
    // Two opens at once.
    auto first = service->ensureShare();
    auto second = service->ensureShare();
    const std::optional<MapShareInfo> a = runTask(std::move(first));
    const std::optional<MapShareInfo> b = runTask(std::move(second));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(shareCount(), "1");
    EXPECT_EQ(a->token, b->token);
    // 32 lower-case hex digits, which is 16 bytes or 128 bits.
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(a->token).hasMatch()) << a->token.toStdString();
    EXPECT_TRUE(a->url.endsWith("/share/map.html?t=" + a->token)) << a->url.toStdString();
    EXPECT_TRUE(a->enabled);
    EXPECT_TRUE(a->perms.isEmpty());
    EXPECT_EQ(runTask(service->ensureShare())->token, a->token);
    EXPECT_NE(MapFeaturesService::newShareToken(), MapFeaturesService::newShareToken());

    // Without a project nothing is shared and no row is made.
    setProject(std::nullopt);
    EXPECT_EQ(runTask(service->ensureShare()), std::nullopt);
    // Counted over all projects, so a row made without a project would show up too.
    EXPECT_EQ(sqlValue("select count(*) from public.map_share"), "1");
}

TEST_F(MapShareTest, TheLinkAnswersOnlyWhileOn) {
    const MapShareInfo share = *runTask(service->ensureShare());
    ASSERT_EQ(pageRead(share.token).size(), 1);
    EXPECT_EQ(pageRead(share.token)[0].toObject().value("project_id"), QJsonValue(project));
    runTask(service->setShareEnabled(false));
    EXPECT_FALSE(runTask(service->shareInfo())->enabled);
    EXPECT_TRUE(pageRead(share.token).isEmpty());
    // The service does not write null here, so it is set by SQL. The app and the share page's
    // function must read it the same way, as on.
    sqlValue("update public.map_share set enabled = null where project_id = $1", {project});
    EXPECT_TRUE(runTask(service->shareInfo())->enabled) << "null counts as on";
    EXPECT_EQ(pageRead(share.token).size(), 1);
    runTask(service->setShareEnabled(true));
    EXPECT_EQ(pageRead(share.token).size(), 1);
    EXPECT_EQ(runTask(service->shareInfo())->token, share.token) << "the token never changes";
    // A well-formed token that is not stored finds nothing, and neither does the real one cut by a
    // single character: the match is on the whole token.
    EXPECT_TRUE(pageRead("0123456789abcdef0123456789abcdef").isEmpty());
    EXPECT_TRUE(pageRead(share.token.left(31)).isEmpty());
}

TEST_F(MapShareTest, PermissionsReadAndSetKeyByKey) {
    // With no stored value the first four are on and "rejtettek" is off. A value that is not a
    // boolean counts as missing: "yes" leaves "rejtettek" off, and null leaves "cimek" on.
    const struct {
        const char *perms;
        QList<bool> on;  // fotok, cimek, rajzok, utvonal, rejtettek
    } cases[] = {
        {"{}", {true, true, true, true, false}},
        {R"({"fotok": false})", {false, true, true, true, false}},
        {R"({"rejtettek": true})", {true, true, true, true, true}},
        {R"({"rejtettek": "yes", "cimek": null})", {true, true, true, true, false}},
    };
    for (const auto &c : cases) {
        const QJsonObject perms = QJsonDocument::fromJson(c.perms).object();
        QList<bool> on;
        // The expected lists rely on the order of sharePermKeys, so reordering the keys there
        // breaks these cases.
        for (const QString &key : MapFeaturesService::sharePermKeys())
            on << MapFeaturesService::sharePermOn(perms, key);
        EXPECT_EQ(on, c.on) << c.perms;
    }

    runTask(service->ensureShare());
    // Puts one key in place first, so that a write replacing the whole map would be noticed.
    sqlValue("update public.map_share set perms = '{\"utvonal\": false}' where project_id = $1",
             {project});
    // Two switches sent together: both stay, and the stored key is kept.
    auto photos = service->setSharePerm("fotok", false);
    auto hidden = service->setSharePerm("rejtettek", true);
    runTask(std::move(photos));
    runTask(std::move(hidden));
    // Keys that nobody switched stay absent from the stored map and go on following their
    // defaults.
    EXPECT_EQ(runTask(service->shareInfo())->perms,
              (QJsonObject{{"utvonal", false}, {"fotok", false}, {"rejtettek", true}}));
}

// Restores the procedure however the test ends.
struct ProcedureHidden {
    // Renaming keeps the body and the grants, while a call by the usual name and arguments no
    // longer finds a function.
    ProcedureHidden() {
        LocalBackend::shared().sql("alter function public.map_share_set_perm(uuid, text, jsonb) "
                                   "rename to map_share_set_perm_hidden");
    }
    ~ProcedureHidden() {
        LocalBackend::shared().sql("alter function public.map_share_set_perm_hidden(uuid, text, "
                                   "jsonb) rename to map_share_set_perm");
    }
};

TEST_F(MapShareTest, WithoutTheProcedureTheWholeMapIsWritten) {
    runTask(service->ensureShare());
    sqlValue("update public.map_share set perms = '{\"utvonal\": false}' where project_id = $1",
             {project});
    ProcedureHidden hidden;
    // The fallback has to start from the stored map: writing only the new key would lose
    // "utvonal".
    runTask(service->setSharePerm("cimek", false));
    EXPECT_EQ(runTask(service->shareInfo())->perms,
              (QJsonObject{{"utvonal", false}, {"cimek", false}}));
}

TEST_F(MapShareTest, AnotherTeamAndTheAnonymousKeyReachNothing) {
    const MapShareInfo share = *runTask(service->ensureShare());
    auto theirClient = outsider();
    MapFeaturesService theirs(*theirClient);
    EXPECT_EQ(runTask(theirs.shareInfo()), std::nullopt);
    // Neither call throws, since the other team's changes match no row. The stored row has to be
    // read to see that it is still enabled with empty permissions, "true{}".
    runTask(theirs.setShareEnabled(false));
    runTask(theirs.setSharePerm("fotok", false));
    EXPECT_EQ(sqlValue("select enabled::text || perms::text from public.map_share where "
                       "project_id = $1",
                       {project}),
              "true{}");
    // Making a second share for this project is refused.
    EXPECT_THROW(runTask(theirs.ensureShare()), backend::QueryError);
    EXPECT_EQ(shareCount(), "1");

    auto &lb = LocalBackend::shared();
    backend::ClientOptions options;
    options.useKeychain = false;
    options.autoRefresh = false;
    backend::BackendClient anon(lb.url(), lb.anonKey(), options);
    // Either outcome will do: an error for lacking the right to read the table, or an answer
    // without rows.
    bool refused = false;
    try {
        const QJsonArray rows = runTask(anon.from("map_share").select("token").rows());
        refused = rows.isEmpty();
    } catch (const backend::QueryError &) {
        refused = true;
    }
    EXPECT_TRUE(refused);
    // The same key still gets the row through the function, because there it gives the token.
    EXPECT_EQ(pageRead(share.token).size(), 1);
}

}  // namespace
