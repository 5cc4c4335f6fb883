// The REST query builder against the local stand-in: every filter, embeds, order, paging,
// single rows, writes, hostile values and the row cap.
#include <QSet>
#include <functional>
#include <algorithm>

#include "backend_fixture.h"
#include "platform/backend/postgrest_encoding.h"
#include "platform/backend/write_epoch.h"
#include "support/tcp_relay.h"

using namespace backend_test;
using backend::Count;
using backend::Nulls;
using backend::Order;
using backend::Query;
using backend::QueryError;
namespace postgrest = backend::postgrest;

namespace {

// Holds an apostrophe, quotes, a comma, parentheses and a semicolon. It is also the name of a
// stored row, so filters have to find it and not merely survive it.
const QString kHostileName = QStringLiteral("O'Neil, \"Jr.\" (x);y");

// gtest builds a new fixture object for each test, so each one has its own user, team, signed-in
// client and four seeded rows. The backend is shared between tests, which is why reads and counts
// are narrowed to the team.
class BackendRest : public ::testing::Test {
protected:
    void SetUp() override {
        user = makeUser(QStringLiteral("rest"));
        client = makeClient();
        runTask(client->initialize());
        runTask(client->auth().signInWithPassword(user.email, user.password));
        // The expected lists below rest on these values. pool_sorrend is 2, null, 1, 3 and lat is
        // 47.5, 47.9, null, 46.1 in this order; the nulls show which filters pass over a missing
        // value.
        const QJsonArray seed{
            QJsonObject{{"team_id", user.team},
                        {"nev", "Malom"},
                        {"hely", "Budapest"},
                        {"pool_sorrend", 2},
                        {"kepek", QJsonArray{"a.jpg", "b.jpg"}},
                        {"lat", 47.5}},
            QJsonObject{{"team_id", user.team},
                        {"nev", "Kastély"},
                        {"hely", "Eger"},
                        {"pool_sorrend", QJsonValue::Null},
                        {"kepek", QJsonArray{}},
                        {"lat", 47.9}},
            QJsonObject{{"team_id", user.team},
                        {"nev", "malom udvar"},
                        {"hely", "Budapest"},
                        {"pool_sorrend", 1},
                        {"kepek", QJsonArray{"b.jpg"}},
                        {"lat", QJsonValue::Null}},
            QJsonObject{{"team_id", user.team},
                        {"nev", kHostileName},
                        {"hely", "Pécs"},
                        {"pool_sorrend", 3},
                        {"kepek", QJsonArray{"c,d.jpg"}},
                        {"lat", 46.1}},
        };
        const QJsonArray rows =
            runTask(client->from("locations").insert(seed).select("id, nev").rows());
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs on a partial
        // seed.
        ASSERT_EQ(rows.size(), 4);
        // Ids are assigned by the database, so tests look them up by the row's name.
        for (const QJsonValue &r : rows) ids[r["nev"].toString()] = r["id"].toInteger();
    }

    // Starts a read limited to this test's team; callers chain further filters, which narrow it
    // more.
    Query locations(const QString &columns = QStringLiteral("nev")) {
        return client->from("locations").select(columns).eq("team_id", user.team);
    }
    // Counts in the database directly, past the client, so a fault in the query builder cannot
    // hide a wrong number of rows.
    qint64 rowCount() {
        return LocalBackend::shared()
            .sqlValue("select count(*) from public.locations where team_id = $1", {user.team})
            .toLongLong();
    }

    TestUser user;
    std::unique_ptr<BackendClient> client;
    QHash<QString, qint64> ids;
};

// Keeps the order of the rows, which the ordering tests rely on. A null name comes out as an empty
// string.
QStringList names(const QJsonArray &rows) {
    QStringList out;
    for (const QJsonValue &r : rows) out << r["nev"].toString();
    return out;
}

// Takes the list by value, so the caller's copy keeps its order.
QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

}  // namespace

TEST_F(BackendRest, EachFilter) {
    struct Case {
        const char *name;
        Query query;
        QStringList expected;  // compared as sets
    };
    // A null matches no comparison: "gt 1" finds 2 and 3 but not Kastély, and "lte 47.5" finds
    // 47.5 and 46.1 but not the row without a lat. The * in like and ilike is PostgREST's spelling
    // of the SQL wildcard %.
    const std::vector<Case> cases = {
        {"eq", locations().eq("nev", "Malom"), {"Malom"}},
        {"neq", locations().neq("hely", "Budapest"), {"Kastély", kHostileName}},
        {"gt", locations().gt("pool_sorrend", 1), {"Malom", kHostileName}},
        {"gte", locations().gte("pool_sorrend", 2), {"Malom", kHostileName}},
        {"lt", locations().lt("pool_sorrend", 3), {"Malom", "malom udvar"}},
        {"lte", locations().lte("lat", 47.5), {"Malom", kHostileName}},
        {"like is case-sensitive", locations().like("nev", "Malom*"), {"Malom"}},
        {"ilike", locations().ilike("nev", "*MALOM*"), {"Malom", "malom udvar"}},
        {"is null", locations().isFilter("pool_sorrend", QJsonValue::Null), {"Kastély"}},
        {"in", locations().inFilter("hely", QJsonArray{"Eger", "Pécs"}), {"Kastély", kHostileName}},
        {"in with a hostile item",
         locations().inFilter("nev", QJsonArray{kHostileName, "x"}),
         {kHostileName}},
        {"cs", locations().contains("kepek", QJsonArray{"b.jpg"}), {"Malom", "malom udvar"}},
        {"cs with a comma", locations().contains("kepek", QJsonArray{"c,d.jpg"}), {kHostileName}},
        {"or", locations().orFilter("hely.eq.Eger,pool_sorrend.eq.3"), {"Kastély", kHostileName}},
        {"or with a hostile term",
         locations().orFilter(postgrest::term("nev", "eq", kHostileName) + "," +
                              postgrest::term("nev", "eq", "Malom")),
         {"Malom", kHostileName}},
        {"not",
         locations().notFilter("pool_sorrend", "is", QJsonValue::Null),
         {"Malom", "malom udvar", kHostileName}},
        {"not in",
         locations().notFilter("hely", "in", QJsonArray{"Budapest", "Eger"}),
         {kHostileName}},
        {"match", locations().match({{"hely", "Budapest"}, {"pool_sorrend", 1}}), {"malom udvar"}},
    };
    for (const Case &c : cases) {
        // A refused query is recorded under its case name and the loop goes on, so one broken
        // filter does not hide the others.
        try {
            EXPECT_EQ(sorted(names(runTask(c.query.rows()))), sorted(c.expected)) << c.name;
        } catch (const backend::BackendError &e) {
            ADD_FAILURE() << c.name << ": " << e.message().toStdString();
        }
    }
}

TEST_F(BackendRest, OrderRangeAndCount) {
    // By value the order is 1, 2, 3, then the null. The next check turns both the direction and
    // the place of the null round, which gives the exact reverse.
    EXPECT_EQ(
        names(runTask(locations().order("pool_sorrend", Order::Ascending, Nulls::Last).rows())),
        (QStringList{"malom udvar", "Malom", kHostileName, "Kastély"}));
    EXPECT_EQ(
        names(runTask(locations().order("pool_sorrend", Order::Descending, Nulls::First).rows())),
        (QStringList{"Kastély", kHostileName, "Malom", "malom udvar"}));
    // The second order call only decides between equal places: the two Budapest rows come first,
    // by name descending, then Eger, then Pécs.
    EXPECT_EQ(names(runTask(locations().order("hely").order("nev", Order::Descending).rows())),
              (QStringList{"malom udvar", "Malom", "Kastély", kHostileName}));
    // Positions count from 0 and both ends are included, so range(1, 2) leaves out "malom udvar"
    // and returns the second and third rows.
    EXPECT_EQ(
        names(runTask(
            locations().order("pool_sorrend", Order::Ascending, Nulls::Last).range(1, 2).rows())),
        (QStringList{"Malom", kHostileName}));
    EXPECT_EQ(runTask(locations().limit(1).rows()).size(), 1);

    // The count covers all rows that match the filter, not just those returned: two are in
    // Budapest, while the limit lets one through.
    const auto counted =
        runTask(locations().eq("hely", "Budapest").limit(1).count(Count::Exact).execute());
    // The count is optional; -1 turns a missing one into a plain mismatch.
    EXPECT_EQ(counted.count.value_or(-1), 2);
    EXPECT_EQ(counted.rows().size(), 1);
    EXPECT_EQ(runTask(locations().exactCount()), 4);
}

TEST_F(BackendRest, Embeds) {
    auto &lb = LocalBackend::shared();
    // Only Malom gets a status row, so the read below sees one embed that is filled and one that
    // is empty.
    lb.sql("insert into public.location_status (location_id, status) values ($1, 'szerzodve')",
           {ids["Malom"]});
    const QJsonArray rows = runTask(locations("id, nev, location_status(status), teams(id, nev)")
                                        .inFilter("nev", QJsonArray{"Malom", "Kastély"})
                                        .order("id")
                                        .rows());
    // Sorting by id puts Malom first, as it was seeded before Kastély.
    ASSERT_EQ(rows.size(), 2);
    // A location has at most one status, so the embed is an object and not an array. Without a
    // status it is null and the location itself still comes back.
    EXPECT_EQ(rows[0]["location_status"]["status"].toString(), QStringLiteral("szerzodve"));
    EXPECT_TRUE(rows[1]["location_status"].isNull());
    EXPECT_EQ(rows[0]["teams"]["id"].toString(), user.team);
    // A filter on the embedded table trims the embedded rows.
    const QJsonArray teams =
        runTask(client->from("teams")
                    .select("id, locations(nev)")
                    .eq("id", user.team)
                    .eq("locations.hely", "Budapest")
                    .order("nev", Order::Ascending, Nulls::Default, "locations")
                    .rows());
    ASSERT_EQ(teams.size(), 1);
    // The team has four locations but only the two in Budapest are embedded, sorted by the embed's
    // own order.
    EXPECT_EQ(names(teams[0]["locations"].toArray()), (QStringList{"Malom", "malom udvar"}));
}

TEST_F(BackendRest, SingleAndMaybeSingle) {
    EXPECT_EQ(runTask(locations().eq("nev", "Malom").single())["nev"].toString(),
              QStringLiteral("Malom"));
    // No match is an ordinary result for maybeSingle, an empty optional, while single treats the
    // same case as an error below.
    EXPECT_FALSE(runTask(locations().eq("nev", "nincs ilyen").maybeSingle()).has_value());
    EXPECT_EQ(runTask(locations().eq("nev", "Malom").maybeSingle())
                  .value_or(QJsonObject())["nev"]
                  .toString(),
              QStringLiteral("Malom"));
    // The calls are wrapped in functions so that they run, and throw, inside the try block of the
    // loop rather than while the table is built.
    struct Case {
        const char *name;
        std::function<void()> call;
    };
    for (const Case &c : std::vector<Case>{
             {"single, 0 rows", [&] { runTask(locations().eq("nev", "nincs ilyen").single()); }},
             {"single, 2 rows", [&] { runTask(locations().eq("hely", "Budapest").single()); }},
             {"maybeSingle, 2 rows",
              [&] { runTask(locations().eq("hely", "Budapest").maybeSingle()); }},
         }) {
        try {
            c.call();
            ADD_FAILURE() << c.name << ": no error";
        } catch (const QueryError &e) {
            // Both variants refuse more than one row instead of picking one. The status and code
            // are the service's own answer to a request for a single object.
            EXPECT_EQ(e.status(), 406) << c.name;
            EXPECT_EQ(e.code(), QStringLiteral("PGRST116")) << c.name;
        }
    }
}

TEST_F(BackendRest, WritesUpsertBulkAndNoMatch) {
    auto &lb = LocalBackend::shared();
    // All three upserts below use this one location, so each after the first meets an existing
    // row.
    const qint64 malom = ids["Malom"];
    // Upsert on the unique location_id: the second write updates the one row.
    auto status = [&](const QString &s) {
        return QJsonObject{{"location_id", malom}, {"status", s}};
    };
    // The second argument names the column that decides whether a row already exists.
    runTask(client->from("location_status").upsert(status("felderitve"), "location_id").execute());
    const QJsonObject merged = runTask(client->from("location_status")
                                           .upsert(status("szerzodve"), "location_id")
                                           .select("location_id, status")
                                           .single());
    EXPECT_EQ(merged["status"].toString(), QStringLiteral("szerzodve"));
    // With ignoreDuplicates the existing row wins: "elvetve" is dropped and "szerzodve" stays.
    runTask(client->from("location_status")
                .upsert(status("elvetve"), "location_id", /*ignoreDuplicates=*/true)
                .execute());
    // Joining all statuses into one string checks two things at once, since a second row would add
    // a comma and another value.
    EXPECT_EQ(
        lb.sqlValue(
            "select string_agg(status, ',') from public.location_status where location_id = $1",
            {malom}),
        QStringLiteral("szerzodve"));

    // Bulk insert with different key sets: missing keys become null.
    const QJsonArray inserted = runTask(
        client->from("locations")
            .insert(QJsonArray{QJsonObject{{"team_id", user.team}, {"nev", "B1"}},
                               QJsonObject{{"team_id", user.team}, {"nev", "B2"}, {"hely", "Győr"}},
                               QJsonObject{{"team_id", user.team}, {"hely", "Sopron"}}})
            .select("id, nev, hely")
            .rows());
    // The checks by index below need all three rows, so a shorter reply stops the test here.
    ASSERT_EQ(inserted.size(), 3);
    // The first row gave no hely and the third no nev, though other rows in the same request did.
    EXPECT_TRUE(inserted[0]["hely"].isNull());
    EXPECT_TRUE(inserted[2]["nev"].isNull());
    EXPECT_GT(inserted[2]["id"].toInteger(), 0);
    // Four seeded rows and three new ones.
    EXPECT_EQ(rowCount(), 7);

    // Update and delete that match nothing change nothing and are no error.
    EXPECT_TRUE(runTask(client->from("locations")
                            .update({{"nev", "X"}})
                            .eq("nev", "nincs ilyen")
                            .select("id")
                            .rows())
                    .isEmpty());
    runTask(client->from("locations").deleteRows().eq("id", -1).execute());
    EXPECT_EQ(rowCount(), 7);
    // Looks across all teams, so an update that lost its filter would show even outside this
    // user's rows.
    EXPECT_EQ(lb.sqlValue("select count(*) from public.locations where nev = 'X'"),
              QStringLiteral("0"));

    // And with a match, exactly the matched rows.
    runTask(client->from("locations").update({{"hely", "Szeged"}}).eq("id", malom).execute());
    runTask(
        client->from("locations").deleteRows().inFilter("nev", QJsonArray{"B1", "B2"}).execute());
    // B1 and B2 are gone, 7 - 2 = 5; the unnamed row from Sopron stays.
    EXPECT_EQ(rowCount(), 5);
    EXPECT_EQ(runTask(locations("hely").eq("id", malom).single())["hely"].toString(),
              QStringLiteral("Szeged"));
}

TEST_F(BackendRest, HostileValuesChangeNothingButTheResult) {
    // The values imitate SQL, filter syntax, URL parameters, array literals and wildcards. With
    // eq, "*" and "100%" are plain text and must match their own row alone.
    const QStringList hostile = {
        "'; drop table public.locations; --",
        "Robert'); delete from locations;--",
        "a,b",
        "(x)",
        "\"quoted\"",
        "back\\slash",
        "semi;colon",
        "*",
        "100%",
        "a.b:c",
        "x+y",
        "&id=eq.1",
        ") or (1=1",
        "é ő ű",
        "{a,b}",
    };
    QJsonArray rows;
    for (const QString &name : hostile)
        rows.append(QJsonObject{{"team_id", user.team}, {"nev", name}});
    runTask(client->from("locations").insert(rows).execute());
    // Four seeded rows and these fifteen make 19; the count has to be the same after all updates
    // and after the refused columns.
    const qint64 total = rowCount();
    for (const QString &name : hostile) {
        const std::string what = name.toStdString();
        // The same value goes through three encodings: bare after eq, as a quoted list item, and
        // as a quoted term inside or.
        EXPECT_EQ(names(runTask(locations().eq("nev", name).rows())), QStringList{name}) << what;
        EXPECT_EQ(names(runTask(locations().inFilter("nev", QJsonArray{name}).rows())),
                  QStringList{name})
            << what;
        EXPECT_EQ(names(runTask(locations().orFilter(postgrest::term("nev", "eq", name)).rows())),
                  QStringList{name})
            << what;
        // A write filtered by the value touches only its row.
        const QJsonArray changed = runTask(client->from("locations")
                                               .update({{"hely", name}})
                                               .eq("team_id", user.team)
                                               .eq("nev", name)
                                               .select("nev, hely")
                                               .rows());
        // The value travels in the body as well as in the filter here. It is written to hely, so
        // nev still identifies the row in the rounds that follow.
        ASSERT_EQ(changed.size(), 1) << what;
        EXPECT_EQ(changed[0]["hely"].toString(), name) << what;
    }
    EXPECT_EQ(rowCount(), total);
    // Hostile column names are refused by the service, not run.
    for (const QString &column : {QStringLiteral("nev\";drop table public.locations;--"),
                                  QStringLiteral("nev) or (1=1"), QStringLiteral("nev;select 1")}) {
        // A status from 400 to 499 means the request was turned down as bad; a 500 would mean the
        // name had got far enough to break something.
        try {
            runTask(locations().eq(column, "x").rows());
            ADD_FAILURE() << column.toStdString() << ": accepted";
        } catch (const QueryError &e) {
            EXPECT_GE(e.status(), 400) << column.toStdString();
            EXPECT_LT(e.status(), 500) << column.toStdString();
        }
    }
    EXPECT_EQ(rowCount(), total);
}

TEST_F(BackendRest, FetchAllPagesPastTheRowCap) {
    auto &lb = LocalBackend::shared();
    // Written straight into the database: 2496 rows and the four seeded ones make 2500, more than
    // two full pages of 1000.
    lb.sql(
        "insert into public.locations (team_id, nev) "
        "select $1::uuid, 'gen ' || g from generate_series(1, 2496) g",
        {user.team});
    ASSERT_EQ(rowCount(), 2500);
    // One request stops at the cap...
    EXPECT_EQ(runTask(locations("id").rows()).size(), 1000);
    // ...fetchAll pages on until it has every row.
    const QJsonArray all = runTask(locations("id, nev").order("id").fetchAll());
    ASSERT_EQ(all.size(), 2500);
    // The size alone would also be right if one row came twice and another was missing, so
    // distinct ids are counted too.
    QSet<qint64> seen;
    for (const QJsonValue &r : all) seen.insert(r["id"].toInteger());
    EXPECT_EQ(seen.size(), 2500);
    // A range is honoured across pages.
    const QJsonArray part = runTask(locations("id").order("id").range(100, 2199).fetchAll());
    ASSERT_EQ(part.size(), 2100);
    EXPECT_EQ(part[0]["id"], all[100]["id"]);
    EXPECT_EQ(part[2099]["id"], all[2199]["id"]);
    // Under a lower cap too.
    lb.setMaxRows(300);
    // With 300 rows a page, 2500 rows need nine requests. A reader that took any page below 1000
    // rows for the last would stop after the first.
    EXPECT_EQ(runTask(locations("id").order("id").fetchAll()).size(), 2500);
    // The cap belongs to the shared backend, so it is put back for the tests that follow.
    lb.setMaxRows(1000);
}

TEST_F(BackendRest, FetchAllByKeyReadsEachRowOnceWhileRowsComeAndGo) {
    auto &lb = LocalBackend::shared();
    // Many rows share their sort value (and some have none), so only the id tells them apart.
    lb.sql("insert into public.locations (team_id, nev, hely) "
           "select $1::uuid, 'k ' || (g % 7) || ', \"(x)\"', "
           "case when g % 5 = 0 then null else 'h.' || (g % 13) end "
           "from generate_series(1, 2496) g",
           {user.team});
    // A cap of 400 spreads about 2500 rows over seven pages, which leaves several gaps between
    // pages for changes.
    lb.setMaxRows(400);
    testing_support::TcpRelay relay(lb.port());
    // This client talks through the relay, which lets the test act between its requests. The SQL
    // calls go directly to the backend and are not seen by the relay.
    BackendClient relayed(relay.url(), lb.anonKey(), backend_test::clientOptions());
    runTask(relayed.initialize());
    runTask(relayed.auth().signInWithPassword(user.email, user.password));

    // This local type hides the imported Order, so the enum is written with its full name below.
    // Each entry holds the same order twice, for the client and as SQL; the SQL adds id as the
    // last key, which makes it unambiguous.
    struct Order {
        const char *name;
        std::function<void(Query &)> apply;
        const char *sql;
    } orders[] = {
        {"no order", [](Query &) {}, "id"},
        {"by name", [](Query &q) { q.order("nev"); }, "nev, id"},
        {"by place, latest first, blanks first",
         [](Query &q) { q.order("hely", backend::Order::Descending, backend::Nulls::First); },
         "hely desc nulls first, id"},
        {"by place, blanks last, then name descending",
         [](Query &q) {
             q.order("hely", backend::Order::Ascending, backend::Nulls::Last)
                 .order("nev", backend::Order::Descending);
         },
         "hely asc nulls last, nev desc, id"},
    };
    for (const Order &order : orders) {
        SCOPED_TRACE(order.name);
        // The ids present before reading starts; those that are not deleted on the way must all be
        // returned.
        const QString kept = lb.sqlValue(
            "select string_agg(id::text, ',') from public.locations where team_id = $1", {user.team});
        QSet<qint64> before;
        for (const QString &id : kept.split(',')) before.insert(id.toLongLong());
        // Between pages rows already read are deleted and new ones inserted.
        QSet<qint64> deleted;
        int pages = 0;
        relay.onRequest = [&](const QByteArray &bytes) {
            if (!bytes.startsWith("GET /rest/v1/locations")) return;
            // The first request passes untouched, because nothing has been read yet. From the
            // second on, rows are changed before the page is served.
            if (++pages == 1) return;
            // Removes 30 rows from the front of the order, where pages have already been read.
            // Paging by offset would go wrong here: with the first 30 of 400 read rows gone, what
            // was row 431 moves to 401, and offset 400 would skip 30 rows.
            const localbase::PgResult gone = lb.sql(
                QStringLiteral("delete from public.locations where id in (select id from "
                               "public.locations where team_id = $1 order by %1 limit 30) "
                               "returning id")
                    .arg(QString::fromLatin1(order.sql)),
                {user.team});
            // The ids that were really deleted are collected, since these rows may rightly be
            // present or absent in the result.
            for (int r = 0; r < int(gone.rows.size()); ++r) deleted.insert(gone.text(r, 0).toLongLong());
            lb.sql("insert into public.locations (team_id, nev, hely) "
                   "select $1::uuid, 'new', 'h.new' from generate_series(1, 5)",
                   {user.team});
        };
        Query query = relayed.from("locations").select("id, nev, hely").eq("team_id", user.team);
        order.apply(query);
        const QJsonArray all = runTask(query.fetchAll());
        // The callback refers to variables of this round, so it is taken off before they go out of
        // scope.
        relay.onRequest = nullptr;
        // Guards the test itself: with too few pages, hardly any change would have fallen between
        // two of them.
        EXPECT_GE(pages, 5);
        QSet<qint64> seen;
        for (const QJsonValue &r : all) {
            const qint64 id = r["id"].toInteger();
            EXPECT_FALSE(seen.contains(id)) << "row " << id << " read twice";
            seen.insert(id);
        }
        // Rows inserted during the read are not checked for presence, only for not coming twice.
        for (qint64 id : before)
            if (!deleted.contains(id)) EXPECT_TRUE(seen.contains(id)) << "row " << id << " skipped";
    }
    lb.setMaxRows(1000);
}

TEST_F(BackendRest, FetchAllFailsWhenAPageIsCut) {
    auto &lb = LocalBackend::shared();
    // With the four seeded rows this makes 5000, or five pages at the cap of 1000, so the third
    // page lies in the middle.
    lb.sql("insert into public.locations (team_id, nev) "
           "select $1::uuid, 'gen ' || g from generate_series(1, 4996) g",
           {user.team});
    testing_support::TcpRelay relay(lb.port());
    BackendClient relayed(relay.url(), lb.anonKey(), backend_test::clientOptions());
    runTask(relayed.initialize());
    runTask(relayed.auth().signInWithPassword(user.email, user.password));
    // The third page's reply stops after its headers and part of its rows.
    int replies = 0;
    qint64 replyBytes = 0;
    // Set only after the sign-in, so the replies counted are those of fetchAll. A return of -1
    // lets the piece through whole; otherwise the result is how much of it still passes.
    relay.cutReply = [&](qint64, const QByteArray &next) -> qsizetype {
        // A reply may arrive in several pieces. The one that starts with the status line begins a
        // new reply and resets the byte count.
        if (next.startsWith("HTTP/1.")) {
            ++replies;
            replyBytes = 0;
        }
        const qint64 at = replyBytes;
        replyBytes += next.size();
        if (replies != 3 || replyBytes <= 2000) return -1;
        // The cut falls at byte 2000 of the reply however it is split: if 1500 bytes have passed,
        // 500 of the next piece still go through.
        return qsizetype(2000 - at);
    };
    // The two complete pages must not be returned as if they were the whole list.
    EXPECT_THROW(runTask(relayed.from("locations").select("id, nev").fetchAll()),
                 backend::NetworkError);
    // Confirms that the relay did cut a reply, so the error has the intended cause.
    EXPECT_EQ(relay.cuts, 1);
}

// Every table write counts once it has ended, answered or refused; reads and calls do not.
TEST_F(BackendRest, EndedWritesAreCounted) {
    const qint64 malom = ids["Malom"];
    struct Case {
        const char *name;
        std::function<void()> call;
        quint64 counted;
    };
    // The cases run in this order against the same rows: the insert adds the row W that the delete
    // later removes.
    for (const Case &c : std::vector<Case>{
             {"read", [&] { runTask(locations().rows()); }, 0},
             {"insert", [&] {
                  runTask(client->from("locations")
                              .insert(QJsonObject{{"team_id", user.team}, {"nev", "W"}})
                              .execute());
              }, 1},
             {"update", [&] {
                  runTask(client->from("locations").update({{"hely", "Vác"}}).eq("id", malom).execute());
              }, 1},
             {"delete", [&] {
                  runTask(client->from("locations").deleteRows().eq("nev", "W").execute());
              }, 1},
             {"refused write", [&] {
                  // The exception is caught here, so the loop can still read the counter after the
                  // refused write.
                  EXPECT_THROW(runTask(client->from("locations")
                                           .update({{"nincs_ilyen", 1}})
                                           .eq("id", malom)
                                           .execute()),
                               QueryError);
              }, 1},
             // A procedure may write: the kept copies of lists must not answer the next read.
             {"procedure", [&] {
                  runTask(client->rpc("restore_locations",
                                      {{"p_rows", QJsonArray{}}, {"p_team", user.team}, {"p_project", QJsonValue()}})
                              .value());
              }, 1},
         }) {
        // The counter is not tied to one client or test, so only the difference across the call
        // means anything.
        const quint64 before = backend::writesEnded();
        c.call();
        EXPECT_EQ(backend::writesEnded() - before, c.counted) << c.name;
    }
}

TEST_F(BackendRest, ServiceRefusalsAreQueryErrors) {
    struct Case {
        const char *name;
        std::function<void()> call;
        int status;
        QString code;
    };
    // The codes show who refused. PGRST202 comes from PostgREST, which finds no such function;
    // 42703 and 22P02 are PostgreSQL's codes for an unknown column and for text that cannot be
    // read as the column's type, here "abc" as an id.
    for (const Case &c : std::vector<Case>{
             {"unknown table",
              [&] { runTask(client->from("nincs_ilyen").select().rows()); },
              404,
              {}},
             {"unknown column", [&] { runTask(locations("nincs_ilyen").rows()); }, 400, "42703"},
             {"unknown function",
              [&] {
                  runTask(client->rpc("nincs_ilyen", {{"a", 1}}).value());
              },
              404, "PGRST202"},
             {"bad input", [&] { runTask(locations().eq("id", "abc").rows()); }, 400, "22P02"},
         }) {
        try {
            c.call();
            ADD_FAILURE() << c.name << ": no error";
        } catch (const QueryError &e) {
            EXPECT_EQ(e.status(), c.status) << c.name << ": " << e.message().toStdString();
            // An empty code in the table means that only the status is checked.
            if (!c.code.isEmpty()) {
                EXPECT_EQ(e.code(), c.code) << c.name;
            }
            EXPECT_FALSE(e.message().isEmpty()) << c.name;
        } catch (const backend::BackendError &e) {
            ADD_FAILURE() << c.name << ": not a QueryError: " << e.message().toStdString();
        }
    }
}

TEST_F(BackendRest, RpcReturnsItsValue) {
    const QString project = LocalBackend::shared().createProject(user.team, QStringLiteral("P"));
    // All columns are read, because this object is handed back later as the row to restore.
    const QJsonObject kastely = runTask(locations("*").eq("nev", "Kastély").single());
    runTask(client->from("locations").deleteRows().eq("id", kastely["id"]).execute());
    ASSERT_EQ(rowCount(), 3);
    const QJsonValue restored = runTask(
        client
            ->rpc("restore_locations",
                  {{"p_rows", QJsonArray{kastely}}, {"p_team", user.team}, {"p_project", project}})
            .value());
    // One row was passed in, and the procedure's plain number comes back as the value.
    EXPECT_EQ(restored.toInt(), 1);
    // The restored row has its former id, so references by id would find it again.
    EXPECT_EQ(runTask(locations("id").eq("nev", "Kastély").single())["id"], kastely["id"]);
}
