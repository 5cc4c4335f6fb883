// Row-level security seen through the REST interface: a member of team A and team B's rows,
// members' rights changed only by the owner, insert-only error reports, anonymous callers, and
// hostile filter values and names that must change nothing but the result.
#include <gtest/gtest.h>

#include "raw_http.h"
#include "support/local_backend.h"

using namespace localbase_test;
using testing_support::LocalBackend;

namespace {

QByteArray json(const QJsonObject &o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

class LocalbaseAccess : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto &lb = LocalBackend::shared();
        ownerA = lb.createUser(lb.uniqueEmail("a"), "pw-123456", "Anna");
        ownerB = lb.createUser(lb.uniqueEmail("b"), "pw-123456", "Béla");
        memberA = lb.createUser(lb.uniqueEmail("m"), "pw-123456", "Miklós");
        teamA = lb.createTeam("A csapat", ownerA);
        teamB = lb.createTeam("B csapat", ownerB);
        lb.addMember(teamA, memberA, "member", QStringList{"pool"});
        projectB = lb.createProject(teamB, "B projekt");
        locB = lb.sqlValue(
            "insert into public.locations (team_id, project_id, nev) values ($1::uuid, $2::uuid, "
            "'B helyszín') "
            "returning id",
            {teamB, projectB});
        lb.sql(
            "insert into public.location_status (location_id, status) values ($1::bigint, 'yes')",
            {locB});
        lb.sql("insert into public.folders (team_id, nev) values ($1::uuid, 'B mappa')", {teamB});
        lb.sql(
            "insert into public.location_annex (location_id, team_id, nev) values ($1::bigint, "
            "$2::uuid, 'Bázis')",
            {locB, teamB});
        lb.sql(
            "insert into public.location_rate_card (location_id, nev, ar) values ($1::bigint, "
            "'shoot', 100)",
            {locB});
        lb.sql(
            "insert into public.team_invites (team_id, email) values ($1::uuid, 'x@example.org')",
            {teamB});
        tokenA = lb.accessToken(ownerA);
        tokenM = lb.accessToken(memberA);
    }

    // A digest of everything team B owns, to show that a request changed none of it.
    static QString teamBState() {
        return LocalBackend::shared().sqlValue(
            "select md5(concat_ws('|', "
            " (select string_agg(l::text, ',' order by id) from public.locations l where team_id = "
            "$1::uuid), "
            " (select string_agg(s::text, ',') from public.location_status s where location_id = "
            "$2::bigint), "
            " (select string_agg(m::text, ',') from public.team_members m where team_id = "
            "$1::uuid), "
            " (select string_agg(f::text, ',') from public.folders f where team_id = $1::uuid), "
            " (select string_agg(p::text, ',') from public.projects p where team_id = $1::uuid), "
            " (select nev from public.teams where id = $1::uuid)))",
            {teamB, locB});
    }

    static inline QString ownerA, ownerB, memberA, teamA, teamB, projectB, locB, tokenA, tokenM;
};

}  // namespace

TEST_F(LocalbaseAccess, AMemberOfAnotherTeamReadsAndChangesNothing) {
    const QString before = teamBState();
    struct Read {
        QString path;
    } reads[] = {{"locations?team_id=eq." + teamB},
                 {"locations?id=eq." + locB},
                 {"location_status?location_id=eq." + locB},
                 {"location_annex?location_id=eq." + locB},
                 {"location_rate_card?location_id=eq." + locB},
                 {"folders?team_id=eq." + teamB},
                 {"projects?team_id=eq." + teamB},
                 {"teams?id=eq." + teamB},
                 {"team_members?team_id=eq." + teamB},
                 {"team_invites?team_id=eq." + teamB},
                 {"profiles?id=eq." + ownerB}};
    for (const auto &r : reads) {
        RawReply got = call("GET", "/rest/v1/" + r.path, tokenA);
        EXPECT_EQ(got.status, 200) << r.path.toStdString();
        EXPECT_EQ(got.array().size(), 0) << r.path.toStdString() << " " << got.body.constData();
    }
    struct Write {
        QByteArray method;
        QString path;
        QByteArray body;
    } writes[] = {
        {"PATCH", "locations?id=eq." + locB, "{\"nev\": \"elvitt\"}"},
        {"PATCH", "locations?team_id=eq." + teamB, "{\"team_id\": \"" + teamA.toUtf8() + "\"}"},
        {"DELETE", "locations?id=eq." + locB, {}},
        {"DELETE", "location_status?location_id=eq." + locB, {}},
        {"PATCH", "team_members?team_id=eq." + teamB, "{\"jogok\": []}"},
        {"DELETE", "team_members?team_id=eq." + teamB, {}},
        {"PATCH", "teams?id=eq." + teamB, "{\"nev\": \"enyém\"}"},
        {"DELETE", "folders?team_id=eq." + teamB, {}},
        {"DELETE", "projects?team_id=eq." + teamB, {}},
    };
    for (const auto &w : writes) {
        RawReply got = call(w.method, "/rest/v1/" + w.path, tokenA, w.body,
                            {{"Prefer", "return=representation"}});
        EXPECT_EQ(got.status, 200) << w.path.toStdString() << " " << got.body.constData();
        EXPECT_EQ(got.array().size(), 0) << w.path.toStdString();
    }
    // Inserts into team B, or pointing at team B's rows, are refused by the policies.
    struct Insert {
        QString table;
        QJsonObject row;
    } inserts[] = {
        {"locations", {{"team_id", teamB}, {"nev", "betolakodó"}}},
        {"locations", {{"team_id", teamA}, {"project_id", projectB}, {"nev", "idegen projekt"}}},
        {"location_status", {{"location_id", locB.toLongLong()}, {"status", "no"}}},
        {"location_annex", {{"location_id", locB.toLongLong()}, {"nev", "x"}}},
        {"folders", {{"team_id", teamB}, {"nev", "x"}}},
        {"projects", {{"team_id", teamB}, {"munkacim", "x"}}},
        {"team_members", {{"team_id", teamB}, {"user_id", ownerA}, {"szerep", "owner"}}},
        {"team_invites", {{"team_id", teamB}, {"email", "y@example.org"}}},
        {"locations",
         {{"nev", "stock"}, {"publikalas_statusz", "fuggoben"}, {"created_by", ownerA}}},
    };
    for (const auto &i : inserts) {
        RawReply got = call("POST", "/rest/v1/" + i.table, tokenA, json(i.row));
        EXPECT_EQ(got.status, 403) << i.table.toStdString() << " " << got.body.constData();
        EXPECT_EQ(got.object().value("code").toString(), "42501") << i.table.toStdString();
        EXPECT_TRUE(got.object().value("message").toString().startsWith(
            "new row violates row-level security policy"))
            << got.body.constData();
    }
    RawReply rpc = call("POST", "/rest/v1/rpc/restore_locations", tokenA,
                        json({{"p_rows", QJsonArray{QJsonObject{{"nev", "vissza"}}}},
                              {"p_team", teamB},
                              {"p_project", QJsonValue::Null}}));
    EXPECT_EQ(rpc.status, 403);
    EXPECT_EQ(rpc.object().value("code").toString(), "42501");
    EXPECT_EQ(teamBState(), before);
}

TEST_F(LocalbaseAccess, OnlyTheOwnerChangesMembersRights) {
    auto &lb = LocalBackend::shared();
    const QString path = "/rest/v1/team_members?team_id=eq." + teamA + "&user_id=eq." + memberA;
    // The member sees the rows of the team, but changing rights (own or the owner's) touches
    // nothing.
    EXPECT_EQ(call("GET", "/rest/v1/team_members?team_id=eq." + teamA, tokenM).array().size(), 2);
    EXPECT_EQ(call("PATCH", path, tokenM, "{\"jogok\": null}").status, 204);
    EXPECT_EQ(call("PATCH", "/rest/v1/team_members?team_id=eq." + teamA + "&user_id=eq." + ownerA,
                   tokenM, "{\"szerep\": \"member\"}")
                  .status,
              204);
    EXPECT_EQ(
        lb.sqlValue(
            "select array_to_string(jogok, ',') from public.team_members where user_id = $1::uuid",
            {memberA}),
        "pool");
    EXPECT_EQ(lb.sqlValue("select szerep from public.team_members where user_id = $1::uuid and "
                          "team_id = $2::uuid",
                          {ownerA, teamA}),
              "owner");
    // The owner can.
    RawReply byOwner =
        call("PATCH", path + "&select=jogok", tokenA, "{\"jogok\": [\"pool\", \"budget_loc\"]}",
             {{"Prefer", "return=representation"}});
    EXPECT_EQ(byOwner.array(),
              (QJsonArray{QJsonObject{{"jogok", QJsonArray{"pool", "budget_loc"}}}}));
    // A member reads the team mates' names through the embed, but cannot grant the upload right.
    RawReply names = call("GET",
                          "/rest/v1/team_members?select=profiles(teljes_nev)&team_id=eq." + teamA +
                              "&user_id=eq." + ownerA,
                          tokenM);
    EXPECT_EQ(
        names.array().at(0).toObject().value("profiles").toObject().value("teljes_nev").toString(),
        "Anna");
    RawReply upload =
        call("PATCH", "/rest/v1/profiles?id=eq." + memberA, tokenM, "{\"feltoltes_jog\": true}");
    EXPECT_EQ(upload.status, 403);
    EXPECT_EQ(
        call("PATCH", "/rest/v1/profiles?id=eq." + memberA, tokenM, "{\"teljes_nev\": \"Miki\"}")
            .status,
        204);
    EXPECT_EQ(
        lb.sqlValue("select teljes_nev || feltoltes_jog from public.profiles where id = $1::uuid",
                    {memberA}),
        "Mikifalse");
}

TEST_F(LocalbaseAccess, ErrorReportsAreInsertOnlyAndAnonymousCallersReadNothing) {
    auto &lb = LocalBackend::shared();
    RawReply sent = call("POST", "/rest/v1/app_errors", tokenA,
                         json({{"created_at", "2026-12-15T03:00:00.000Z"},
                               {"team_id", teamA},
                               {"project_id", QJsonValue::Null},
                               {"platform", "windows 10"},
                               {"app_version", "1.1.0"},
                               {"hiba", "Hiba"},
                               {"stack", QJsonValue::Null},
                               {"kepernyo", "pool"},
                               {"kezelt", false},
                               {"user_id", ownerA}}));
    EXPECT_EQ(sent.status, 201) << sent.body.constData();
    EXPECT_EQ(call("GET", "/rest/v1/app_errors", tokenA).status, 403);
    EXPECT_EQ(
        call("PATCH", "/rest/v1/app_errors?user_id=eq." + ownerA, tokenA, "{\"kezelt\": true}")
            .status,
        403);
    EXPECT_EQ(call("DELETE", "/rest/v1/app_errors?user_id=eq." + ownerA, tokenA).status, 403);
    // Reporting in another user's name is refused.
    EXPECT_EQ(
        call("POST", "/rest/v1/app_errors", tokenA, json({{"hiba", "x"}, {"user_id", ownerB}}))
            .status,
        403);
    EXPECT_EQ(lb.sqlValue(
                  "select count(*) from public.app_errors where user_id = $1::uuid and not kezelt",
                  {ownerA}),
              "1");

    for (const char *table :
         {"locations", "location_status", "location_annex", "location_rate_card", "folders",
          "projects", "teams", "team_members", "team_invites", "profiles"}) {
        RawReply r = call("GET", QString("/rest/v1/%1").arg(table));
        EXPECT_EQ(r.status, 200) << table;
        EXPECT_EQ(r.array().size(), 0) << table << " " << r.body.constData();
    }
    RawReply anonInsert =
        call("POST", "/rest/v1/locations", {}, json({{"team_id", teamA}, {"nev", "x"}}));
    EXPECT_EQ(anonInsert.status, 401);
    EXPECT_EQ(anonInsert.object().value("code").toString(), "42501");
    EXPECT_EQ(call("POST", "/rest/v1/app_errors", {}, json({{"hiba", "x"}})).status, 401);
    EXPECT_EQ(
        call("POST", "/rest/v1/rpc/restore_locations", {},
             json({{"p_rows", QJsonArray()}, {"p_team", teamA}, {"p_project", QJsonValue::Null}}))
            .status,
        401);
    // A token that is not ours, or expired, is refused before any query.
    RawReply expired = call("GET", "/rest/v1/locations", lb.accessToken(ownerA, -120));
    EXPECT_EQ(expired.status, 401);
    EXPECT_EQ(expired.object().value("code").toString(), "PGRST303");
    EXPECT_TRUE(expired.header("www-authenticate").startsWith("Bearer"));
}

TEST_F(LocalbaseAccess, HostileValuesAndNamesChangeNothingButTheResult) {
    auto &lb = LocalBackend::shared();
    const QString own = lb.sqlValue(
        "insert into public.locations (team_id, nev) values ($1::uuid, $2) returning id",
        {teamA, "Robert'); drop table locations;--"});
    const QString before = lb.sqlValue(
        "select count(*) || md5(string_agg(l::text, ',' order by id)) from public.locations l");
    const QString base = "/rest/v1/locations?team_id=eq." + teamA;
    struct Case {
        QString query;
        int status;
        int rows;  // -1: an error reply
    } cases[] = {
        {"&nev=eq." + enc("Robert'); drop table locations;--"), 200, 1},
        {"&nev=eq." + enc("' or '1'='1"), 200, 0},
        {"&nev=like." + enc("%'; delete from locations; --"), 200, 0},
        {"&nev=in." + enc("(\"a'); drop table teams;--\",\"x\\\"y\")"), 200, 0},
        {"&or=" + enc("(nev.eq.x,nev.eq.\"y) or true --\")"), 200, 0},
        {"&id=eq." + enc("1 or 1=1"), 400, -1},
        {"&contract_status->>" + enc("k'); drop table locations;--") + "=eq.1", 200, 0},
        {"&" + enc("nev;drop table locations") + "=eq.1", 400, -1},
        {"&" + enc("nev\" = nev or \"nev") + "=eq.1", 400, -1},
        {"&order=" + enc("nev;drop table locations"), 400, -1},
        {"&order=" + enc("(select 1)"), 400, -1},
        {"&select=" + enc("id,(select password from auth.users)"), 400, -1},
        {"&select=" + enc("\"x\"\"; drop table locations;--\":nev"), 200, 1},
        {"&select=id::" + enc("text); drop table locations;--"), 400, -1},
        {"&nev=eq." + enc(QString("a") + QChar(0) + "b"), 400, -1},
    };
    for (const auto &c : cases) {
        const QString select =
            c.query.startsWith("&select=") ? QString() : QStringLiteral("&select=id");
        RawReply r = call("GET", base + select + c.query + "&nev=like." + enc("Robert*"), tokenA);
        EXPECT_EQ(r.status, c.status) << c.query.toStdString() << " " << r.body.constData();
        if (c.rows >= 0) {
            EXPECT_EQ(r.array().size(), c.rows) << c.query.toStdString();
        }
    }
    RawReply table = call("GET", "/rest/v1/" + enc("locations; drop table teams"), tokenA);
    EXPECT_EQ(table.status, 404);
    RawReply column = call("POST", "/rest/v1/locations", tokenA,
                           json({{"nev\"); drop table locations;--", "x"}, {"team_id", teamA}}));
    EXPECT_EQ(column.status, 400);
    EXPECT_EQ(column.object().value("code").toString(), "PGRST204");
    // A hostile alias is only a key of the reply; the hostile value is stored as it came.
    RawReply alias = call(
        "GET", base + "&id=eq." + own + "&select=" + enc("\"x; drop table teams;--\":nev"), tokenA);
    EXPECT_EQ(alias.array().at(0).toObject().value("x; drop table teams;--").toString(),
              "Robert'); drop table locations;--");
    EXPECT_EQ(
        lb.sqlValue(
            "select count(*) || md5(string_agg(l::text, ',' order by id)) from public.locations l"),
        before);
    EXPECT_EQ(lb.sqlValue("select count(*) from pg_tables where schemaname = 'public' and "
                          "tablename in ('locations', 'teams')"),
              "2");
}

TEST_F(LocalbaseAccess, AStockSubmissionNeedsTheUploadRight) {
    auto &lb = LocalBackend::shared();
    const QString submitter = lb.createUser(lb.uniqueEmail("stock"), "pw-123456");
    const QString token = lb.accessToken(submitter);
    const QByteArray row = json({{"nev", "Beküldött"},
                                 {"team_id", QJsonValue::Null},
                                 {"publikalas_statusz", "fuggoben"},
                                 {"created_by", submitter}});
    EXPECT_EQ(call("POST", "/rest/v1/locations", token, row).status, 403);
    lb.sql("update public.profiles set feltoltes_jog = true where id = $1::uuid", {submitter});
    EXPECT_EQ(call("POST", "/rest/v1/locations", token, row).status, 201);
    EXPECT_EQ(call("GET", "/rest/v1/locations?select=nev&team_id=is.null", token).array().size(),
              1);
    EXPECT_EQ(call("GET", "/rest/v1/locations?select=nev&team_id=is.null", tokenA).array().size(),
              0);
}

// The yearly public-space fee tables: the shared rows are the defaults every team's budget reads,
// and a team owner (anyone may make a team) can no longer rewrite them for all. A team's edits are
// its own rows, which another team neither reads nor writes.
TEST_F(LocalbaseAccess, ATeamOwnerChangesOnlyItsOwnFeeRowsNeverTheSharedOnes) {
    auto &lb = LocalBackend::shared();
    lb.sql("insert into public.public_domain_rates (ev, besorolas, cel, dij) values (2031, 1, 'F', 100) "
           "on conflict (ev, besorolas, cel) do update set dij = 100");
    const QString shared = "/rest/v1/public_domain_rates?ev=eq.2031&besorolas=eq.1&cel=eq.F";
    EXPECT_EQ(call("GET", shared + "&select=dij", tokenA).array().size(), 1);
    const RawReply rewrite = call("PATCH", shared, tokenA, R"({"dij": 1})");
    EXPECT_TRUE(rewrite.status == 401 || rewrite.status == 403) << rewrite.status << rewrite.body.constData();
    const RawReply added = call("POST", "/rest/v1/public_domain_rates", tokenA,
                                R"({"ev": 2031, "besorolas": 2, "cel": "F", "dij": 1})");
    EXPECT_TRUE(added.status == 401 || added.status == 403) << added.status << added.body.constData();
    EXPECT_EQ(lb.sqlValue("select dij from public.public_domain_rates where ev = 2031 and besorolas = 1 "
                          "and cel = 'F'"),
              "100");
    EXPECT_EQ(lb.sqlValue("select count(*) from public.public_domain_rates where ev = 2031 and besorolas = 2"),
              "0");

    // A's own row for its team is stored; one naming B's team is refused, and B reads none of A's.
    const QString row = R"({"team_id": "%1", "ev": 2031, "besorolas": 1, "cel": "F", "dij": 7})";
    EXPECT_EQ(call("POST", "/rest/v1/public_domain_team_rates", tokenA, row.arg(teamA).toUtf8()).status, 201);
    EXPECT_EQ(call("POST", "/rest/v1/public_domain_team_rates", tokenA, row.arg(teamB).toUtf8()).status, 403);
    EXPECT_EQ(call("GET", "/rest/v1/public_domain_team_rates?ev=eq.2031&select=dij",
                   lb.accessToken(ownerB))
                  .array()
                  .size(),
              0);
    // A member who does not own the team writes none of its rows.
    EXPECT_EQ(call("PATCH", "/rest/v1/public_domain_team_rates?team_id=eq." + teamA, tokenM,
                   R"({"dij": 9})", {{"Prefer", "return=representation"}})
                  .array()
                  .size(),
              0);
    EXPECT_EQ(lb.sqlValue("select dij from public.public_domain_team_rates where team_id = $1::uuid "
                          "and ev = 2031",
                          {teamA}),
              "7");
}
