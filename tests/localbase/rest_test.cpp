// The stand-in's REST interface over HTTP: a table of queries (filters, embeds, order, ranges,
// counts, single objects), writes (bulk insert, upsert, update and delete), the remote procedure,
// the error shapes and the row cap.
#include <QSet>

#include <gtest/gtest.h>

#include "raw_http.h"
#include "support/local_backend.h"

using namespace localbase_test;
using testing_support::LocalBackend;

namespace {

// A value that is neither an array nor an object comes out as "{}".
QByteArray json(const QJsonValue &v) {
    return v.isArray() ? QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact)
                       : QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
}

// The suite shares one user, team, project and set of four locations, created once. The first two
// tests expect exactly those four rows in the team, while the error and write tests add more to
// it, so the tests depend on running in the order they are declared.
class LocalbaseRest : public ::testing::Test {
protected:
    // Rows are put in directly by SQL, so the queries under test do not depend on the REST writes
    // tested further down.
    static void SetUpTestSuite() {
        auto &lb = LocalBackend::shared();
        owner = lb.createUser(lb.uniqueEmail(QStringLiteral("owner")), QStringLiteral("pw-123456"),
                              "Kovács Anna");
        team = lb.createTeam(QStringLiteral("Stáb REST"), owner);
        project = lb.createProject(team, QStringLiteral("Nyári forgatás"));
        token = lb.accessToken(owner);
        // Four locations with the values the queries below pick from.
        const char *rows[][6] = {
            // nev, prep_days, lat, kodnev, set_nevek, contract_status
            {"Alma", "1", "47.1", nullptr, "{a,b}", "{\"k\": 1}"},
            {"Körte", "2", nullptr, "K2", "{b}", "{}"},
            {"Szilva, nagy", "3", "46.0", "O\"Neil", "{}", "{}"},
            {"alma kicsi", "4", "45.0", nullptr, "{}", "{\"k\": 2}"},
        };
        // Values are bound as text and cast in the statement. Only lat and kodnev may be a null
        // pointer here; they are passed as an empty QVariant to store NULL.
        for (const auto &r : rows) {
            const QString id = lb.sqlValue(
                "insert into public.locations (team_id, project_id, nev, prep_days, lat, kodnev, "
                "set_nevek, "
                "contract_status) values ($1::uuid, $2::uuid, $3, $4::int, $5::float8, $6, "
                "$7::text[], $8::jsonb) "
                "returning id",
                {team, project, r[0], r[1], r[2] ? QVariant(r[2]) : QVariant(),
                 r[3] ? QVariant(r[3]) : QVariant(), r[4], r[5]});
            // Expected results are written as names and turned into ids through this map, so the
            // names must be distinct.
            ids.insert(QString::fromUtf8(r[0]), id.toLongLong());
        }
        // Körte alone gets a status row. The embed tests need one location with a match and others
        // without, and the upsert test needs Alma to have none.
        lb.sql(
            "insert into public.location_status (location_id, status) values ($1::bigint, 'yes')",
            {ids.value("Körte")});
    }

    // JSON numbers are doubles, which hold ids exactly up to 2^53. A row without an id gives 0.
    static QList<qint64> idsOf(const QJsonArray &rows) {
        QList<qint64> out;
        for (const auto &r : rows) out << qint64(r.toObject().value("id").toDouble());
        return out;
    }
    // An unknown name gives 0, so a misspelled expectation shows up as a mismatch.
    static QList<qint64> named(const QStringList &names) {
        QList<qint64> out;
        for (const auto &n : names) out << ids.value(n);
        return out;
    }
    static RawReply get(const QString &query, const Headers &extra = {}) {
        return call("GET", "/rest/v1/" + query, token, {}, extra);
    }
    // Ends in "&" so that a further parameter can be appended directly:
    // "locations?select=id&team_id=eq.<team>&" plus "nev=eq.Alma". The team filter keeps out rows
    // that other tests add to other teams.
    QString scoped(const QString &select = QStringLiteral("id")) const {
        return "locations?select=" + select + "&team_id=eq." + team + "&";
    }

    static inline QString owner, team, project, token;
    static inline QHash<QString, qint64> ids;
};

}  // namespace

// Each case is one query on the four seeded rows. In the nested one, prep_days.eq.4 picks "alma
// kicsi", and the inner "and" picks Körte, the one row with prep_days of at least 2 and no lat;
// "Szilva, nagy" fails it because its lat is 46.0.
TEST_F(LocalbaseRest, FiltersAndOrdering) {
    // Inside a list, double quotes keep the comma of "Szilva, nagy" within one value, and a
    // backslash escapes the quote in O"Neil. A plain eq takes the rest of the parameter as it is,
    // so the same values need no quoting there. In patterns "*" matches any run of characters;
    // like heeds case and ilike does not.
    struct Case {
        QString query;  // appended to the team-scoped location select
        QStringList expected;
        // Set where the sequence itself is checked. Ordering by kodnev with nulls last gives K2,
        // then O"Neil; the two rows without a kodnev follow by falling prep_days, 4 before 1.
        bool ordered = false;
    } cases[] = {
        {"nev=eq.Alma", {"Alma"}},
        {"nev=neq.Alma", {"Körte", "Szilva, nagy", "alma kicsi"}},
        {"prep_days=gt.2", {"Szilva, nagy", "alma kicsi"}},
        {"prep_days=gte.2&prep_days=lte.3", {"Körte", "Szilva, nagy"}},
        {"prep_days=lt.2", {"Alma"}},
        {"nev=like." + enc("*lma*"), {"Alma", "alma kicsi"}},
        {"nev=like." + enc("Alma*"), {"Alma"}},
        {"nev=ilike." + enc("ALMA*"), {"Alma", "alma kicsi"}},
        {"lat=is.null", {"Körte"}},
        {"kodnev=not.is.null", {"Körte", "Szilva, nagy"}},
        {"nev=in." + enc("(\"Szilva, nagy\",Alma)"), {"Alma", "Szilva, nagy"}},
        {"kodnev=in." + enc("(\"O\\\"Neil\")"), {"Szilva, nagy"}},
        {"kodnev=eq." + enc("O\"Neil"), {"Szilva, nagy"}},
        {"nev=eq." + enc("Szilva, nagy"), {"Szilva, nagy"}},
        {"set_nevek=cs." + enc("{b}"), {"Alma", "Körte"}},
        {"contract_status=cs." + enc("{\"k\":1}"), {"Alma"}},
        {"contract_status->>k=eq.2", {"alma kicsi"}},
        {"prep_days=not.in.(1,2)", {"Szilva, nagy", "alma kicsi"}},
        {"or=" + enc("(prep_days.eq.1,nev.eq.\"Szilva, nagy\")"), {"Alma", "Szilva, nagy"}},
        {"or=" + enc("(prep_days.eq.4,and(prep_days.gte.2,lat.is.null))"), {"Körte", "alma kicsi"}},
        {"not.or=(prep_days.eq.1,prep_days.eq.2)", {"Szilva, nagy", "alma kicsi"}},
        {"or=" + enc("(nev.in.(Alma,Körte),kodnev.eq.\"O\\\"Neil\")"),
         {"Alma", "Körte", "Szilva, nagy"}},
        {"order=lat.desc.nullslast", {"Alma", "Szilva, nagy", "alma kicsi", "Körte"}, true},
        {"order=lat.asc.nullsfirst", {"Körte", "alma kicsi", "Szilva, nagy", "Alma"}, true},
        {"order=kodnev.asc.nullslast,prep_days.desc",
         {"Körte", "Szilva, nagy", "alma kicsi", "Alma"},
         true},
        {"order=prep_days&limit=2&offset=1", {"Körte", "Szilva, nagy"}, true},
        {"nev=eq.Nincs", {}},
    };
    for (const auto &c : cases) {
        RawReply r = get(scoped() + c.query);
        // An error body is an object and would read as an empty array, which the "Nincs" case
        // would accept, so the status is checked first.
        ASSERT_EQ(r.status, 200) << c.query.toStdString() << " " << r.body.constData();
        QList<qint64> got = idsOf(r.array());
        QList<qint64> want = named(c.expected);
        // Without an order parameter the database may return rows in any sequence, so both sides
        // are sorted before comparing.
        if (!c.ordered) {
            std::sort(got.begin(), got.end());
            std::sort(want.begin(), want.end());
        }
        EXPECT_EQ(got, want) << c.query.toStdString();
    }
}

// Covers the form of a reply rather than which filter matches: renamed and cast columns, embedded
// tables, partial results with their counts, and the single-object form.
TEST_F(LocalbaseRest, SelectShapesEmbedsRangesAndSingleObjects) {
    // Aliases, casts and JSON paths.
    RawReply a = get("locations?select=nevem:nev,prep:prep_days::text,k:contract_status->k&id=eq." +
                     QString::number(ids.value("Alma")));
    ASSERT_EQ(a.status, 200) << a.body.constData();
    // The cast to text turns prep_days into the string "1", while "->" keeps the JSON number 1.
    EXPECT_EQ(a.array().at(0).toObject(),
              (QJsonObject{{"nevem", "Alma"}, {"prep", "1"}, {"k", 1}}));

    // To-one embeds come as objects (or null), to-many as arrays; !inner keeps parents with a
    // match.
    RawReply m = get(
        "team_members?select=szerep,jogok,teams(id,nev),profiles(teljes_nev)&team_id=eq." + team);
    ASSERT_EQ(m.status, 200) << m.body.constData();
    // The comparison covers the whole object, so an extra key fails as well, and jogok has to be
    // present as null.
    EXPECT_EQ(m.array().at(0).toObject(),
              (QJsonObject{{"szerep", "owner"},
                           {"jogok", QJsonValue::Null},
                           {"teams", QJsonObject{{"id", team}, {"nev", "Stáb REST"}}},
                           {"profiles", QJsonObject{{"teljes_nev", "Kovács Anna"}}}}));
    RawReply s = get(scoped("nev,location_status(status,custom_label)") + "order=nev");
    ASSERT_EQ(s.status, 200) << s.body.constData();
    // A missing key would be undefined, not null, so this also checks that the key is there. The
    // first row is Alma, which has no status.
    EXPECT_TRUE(s.array().at(0).toObject().value("location_status").isNull());
    // Index 1 is Körte because capitals sort before small letters here: Alma, Körte, "Szilva,
    // nagy", "alma kicsi". A collation that ignores case would put "alma kicsi" second.
    EXPECT_EQ(
        s.array().at(1).toObject().value("location_status").toObject().value("status").toString(),
        "yes");
    RawReply inner = get(scoped("id,location_status!inner(status)"));
    EXPECT_EQ(idsOf(inner.array()), named({"Körte"}));
    // The filter applies to the embedded row. The one status is "yes", so asking for "no" leaves
    // no match, and !inner then drops the parent too.
    RawReply innerFiltered =
        get(scoped("id,location_status!inner(status)") + "location_status.status=eq.no");
    EXPECT_EQ(innerFiltered.array().size(), 0);
    // The team has a single member, yet the value stays an array because the relation is to-many.
    RawReply many = get("teams?select=nev,team_members(szerep)&id=eq." + team);
    EXPECT_EQ(many.array().at(0).toObject().value("team_members").toArray(),
              (QJsonArray{QJsonObject{{"szerep", "owner"}}}));
    // The two tables have no relationship to embed through, so the request is refused instead of
    // returning an empty embed.
    RawReply noRel = get("locations?select=id,app_errors(id)");
    EXPECT_EQ(noRel.status, 400);
    EXPECT_EQ(noRel.object().value("code").toString(), "PGRST200");

    // Range header and exact counts.
    RawReply range = get(scoped() + "order=prep_days", {{"Range", "1-2"}});
    EXPECT_EQ(range.status, 200);
    // Range positions start at 0 and include both ends: 1-2 skips Alma and gives the rows with
    // prep_days 2 and 3.
    EXPECT_EQ(idsOf(range.array()), named({"Körte", "Szilva, nagy"}));
    // The total is "*" unless a count was asked for.
    EXPECT_EQ(range.header("content-range"), "1-2/*");
    RawReply counted =
        get(scoped() + "order=prep_days", {{"Range", "1-2"}, {"Prefer", "count=exact"}});
    // With a known total, 206 says that the reply holds a part, here two rows of four. Without the
    // count the same range answers 200.
    EXPECT_EQ(counted.status, 206);
    EXPECT_EQ(counted.header("content-range"), "1-2/4");
    RawReply all = get(scoped() + "order=prep_days", {{"Prefer", "count=exact"}});
    EXPECT_EQ(all.status, 200);
    EXPECT_EQ(all.header("content-range"), "0-3/4");
    // Offset 10 lies beyond the four counted rows, which is an error and not an empty page.
    RawReply past = get(scoped() + "offset=10", {{"Prefer", "count=exact"}});
    EXPECT_EQ(past.status, 416);
    EXPECT_EQ(past.object().value("code").toString(), "PGRST103");
    // An empty result has no first and last position, so the range is "*" too.
    RawReply none = get(scoped() + "nev=eq.Nincs");
    EXPECT_EQ(none.header("content-range"), "*/*");

    // Single object: exactly one row, else 406 PGRST116 with the row count.
    const Headers object{{"Accept", "application/vnd.pgrst.object+json"}};
    RawReply one = get(scoped("nev") + "nev=eq.Alma", object);
    EXPECT_EQ(one.status, 200);
    EXPECT_EQ(one.object(), (QJsonObject{{"nev", "Alma"}}));
    // Both too few and too many rows are refused. prep_days=lt.3 matches Alma with 1 and Körte
    // with 2, and the details must state that number.
    for (const auto &[query, rows] :
         {std::pair{QString("nev=eq.Nincs"), 0}, std::pair{QString("prep_days=lt.3"), 2}}) {
        RawReply r = get(scoped() + query, object);
        EXPECT_EQ(r.status, 406);
        EXPECT_EQ(r.object().value("code").toString(), "PGRST116");
        EXPECT_EQ(r.object().value("details").toString(),
                  QString("The result contains %1 rows").arg(rows));
    }
}

// Each request is sent with the owner's token. Codes starting with PGRST belong to the REST
// interface; the five-character ones are SQLSTATE codes.
TEST_F(LocalbaseRest, ErrorShapesAndStatuses) {
    auto &lb = LocalBackend::shared();
    const QString loc = "/rest/v1/locations";
    // Some cases hold rules for callers. PATCH and DELETE without a filter are refused with 21000.
    // Rows with different keys are refused unless a columns parameter names the union, as the bulk
    // insert below does. A procedure is looked up by its argument names too, so restore_locations
    // with p_rows alone is 404. A status for a location that does not exist is answered with 403,
    // not with a foreign key error.
    struct Case {
        QByteArray method;
        QString path;
        QByteArray body;
        int status;
        QString code;
    } cases[] = {
        {"GET", "/rest/v1/nincs_ilyen", {}, 404, "PGRST205"},
        {"GET", loc + "?select=nincs_oszlop", {}, 400, "42703"},
        {"GET", loc + "?nincs_oszlop=eq.1", {}, 400, "42703"},
        {"GET", loc + "?nev=foo.bar", {}, 400, "PGRST100"},
        {"GET", loc + "?nev=eq", {}, 400, "PGRST100"},
        {"GET", loc + "?or=(nev.eq.a", {}, 400, "PGRST100"},
        {"GET", loc + "?order=nev.sideways", {}, 400, "PGRST100"},
        {"GET", loc + "?team_id=eq.not-a-uuid", {}, 400, "22P02"},
        {"GET", loc + "?limit=x", {}, 400, "PGRST100"},
        {"GET", loc + "?select=id,location_status(x)&nincs.status=eq.1", {}, 400, "PGRST108"},
        {"POST", loc, "{\"nincs\": 1, \"team_id\": \"" + team.toUtf8() + "\"}", 400, "PGRST204"},
        {"POST", loc, "[{\"nev\": \"a\"}, {\"jelleg\": \"b\"}]", 400, "PGRST102"},
        {"POST", loc, "nem json", 400, "PGRST102"},
        {"PATCH", loc, "{\"nev\": \"x\"}", 400, "21000"},
        {"DELETE", loc, {}, 400, "21000"},
        {"POST", "/rest/v1/rpc/nincs_ilyen", "{}", 404, "PGRST202"},
        {"POST", "/rest/v1/rpc/restore_locations", "{\"p_rows\": []}", 404, "PGRST202"},
        {"POST", "/rest/v1/location_status", "{\"location_id\": 999999999, \"status\": \"yes\"}",
         403, "42501"},
    };
    for (const auto &c : cases) {
        RawReply r = call(c.method, c.path, token, c.body);
        // EXPECT and not ASSERT, so one wrong answer does not hide the cases after it.
        EXPECT_EQ(r.status, c.status)
            << c.method.constData() << " " << c.path.toStdString() << " " << r.body.constData();
        const QJsonObject e = r.object();
        EXPECT_EQ(e.value("code").toString(), c.code) << c.path.toStdString();
        EXPECT_TRUE(e.value("message").isString()) << c.path.toStdString();
        // Both keys must be present even when their value is null.
        EXPECT_TRUE(e.contains("details") && e.contains("hint")) << c.path.toStdString();
    }
    // A unique key violation is a conflict, with PostgreSQL's own message (row security keeps the
    // key values out of the details).
    const QString loc2 = lb.sqlValue(
        "insert into public.locations (team_id, nev) values ($1::uuid, 'dup') returning id",
        {team});
    // The location is new, so this first status goes in and the request below collides with
    // exactly this row.
    lb.sql("insert into public.location_status (location_id, status) values ($1::bigint, 'no')",
           {loc2});
    RawReply dup = call("POST", "/rest/v1/location_status", token,
                        json(QJsonObject{{"location_id", loc2.toLongLong()}, {"status", "yes"}}));
    EXPECT_EQ(dup.status, 409);
    EXPECT_EQ(dup.object().value("code").toString(), "23505");
    EXPECT_EQ(dup.object().value("message").toString(),
              "duplicate key value violates unique constraint \"location_status_location_id_key\"");
}

// The steps build on each other: the row from the single insert is deleted and restored at the
// end, and "Csendes" is inserted, patched and then deleted. Moving a step breaks the later ones.
TEST_F(LocalbaseRest, WritesInsertUpsertUpdateDeleteAndRpc) {
    auto &lb = LocalBackend::shared();
    // Bulk insert with the column union: missing keys become NULL; representation returns rows.
    const QJsonArray bulk{
        QJsonObject{{"team_id", team}, {"nev", "Új 1"}, {"kepek", QJsonArray{"a.jpg", "b.jpg"}}},
        QJsonObject{{"team_id", team},
                    {"nev", "Új 2"},
                    {"availability", QJsonArray{QJsonObject{{"from", "2027-01-01"}}}}}};
    // The columns parameter lists the union of the keys, since the first object has no
    // availability and the second no kepek. The %22 are encoded double quotes around the names.
    RawReply ins = call("POST",
                        "/rest/v1/"
                        "locations?columns=%22team_id%22,%22nev%22,%22kepek%22,%22availability%22&"
                        "select=id,nev,kepek",
                        token, json(bulk), {{"Prefer", "return=representation"}});
    ASSERT_EQ(ins.status, 201) << ins.body.constData();
    ASSERT_EQ(ins.array().size(), 2);
    EXPECT_EQ(ins.array().at(0).toObject().value("kepek").toArray(),
              (QJsonArray{"a.jpg", "b.jpg"}));
    // NULL, although the column has a default: the next insert shows an empty array for the same
    // gap once missing=default is sent.
    EXPECT_TRUE(ins.array().at(1).toObject().value("kepek").isNull());
    // With missing=default a key missing from a row takes the column's default instead.
    const QJsonArray mixed{
        QJsonObject{{"team_id", team}, {"nev", "Kép nélkül"}},
        QJsonObject{{"team_id", team}, {"nev", "Alapértékek"}, {"kepek", QJsonArray{"c.jpg"}}}};
    RawReply defaults =
        call("POST", "/rest/v1/locations?columns=team_id,nev,kepek&select=id,kepek,prep_days",
             token, json(mixed), {{"Prefer", "return=representation,missing=default"}});
    ASSERT_EQ(defaults.status, 201) << defaults.body.constData();
    // The id is not known in advance, so it is taken out and the rest is compared whole.
    QJsonObject first = defaults.array().at(0).toObject();
    EXPECT_GT(first.take("id").toDouble(), 0);
    // prep_days is not among the listed columns, so its 0 is the column default.
    EXPECT_EQ(first, (QJsonObject{{"kepek", QJsonArray()}, {"prep_days", 0}}));
    EXPECT_GT(defaults.array().at(1).toObject().value("id").toDouble(), 0);
    EXPECT_EQ(defaults.array().at(1).toObject().value("kepek").toArray(), (QJsonArray{"c.jpg"}));
    // A single object inserts only its keys; the rest take their defaults.
    RawReply single = call(
        "POST", "/rest/v1/locations?select=id,kepek,prep_days,created_by", token,
        json(QJsonObject{{"team_id", team}, {"nev", "Egy"}}),
        {{"Prefer", "return=representation"}, {"Accept", "application/vnd.pgrst.object+json"}});
    ASSERT_EQ(single.status, 201) << single.body.constData();
    EXPECT_EQ(single.object().value("kepek").toArray(), QJsonArray());
    EXPECT_EQ(single.object().value("prep_days").toInt(), 0);
    // The body does not name created_by; it is filled with the signed-in user.
    EXPECT_EQ(single.object().value("created_by").toString(), owner);
    RawReply minimal = call("POST", "/rest/v1/locations", token,
                            json(QJsonObject{{"team_id", team}, {"nev", "Csendes"}}));
    EXPECT_EQ(minimal.status, 201);
    // Without return=representation a write answers with no body.
    EXPECT_TRUE(minimal.body.isEmpty());

    // Upsert on the unique key: merge replaces, ignore keeps the first row.
    const qint64 alma = ids.value("Alma");
    // The status and the resolution vary between calls; location_id stays the same, so each call
    // after the first meets the existing row.
    auto upsert = [&](const QString &status, const QByteArray &resolution) {
        return call(
            "POST", "/rest/v1/location_status?on_conflict=location_id", token,
            json(QJsonObject{
                {"location_id", alma}, {"status", status}, {"custom_label", QJsonValue::Null}}),
            {{"Prefer", "resolution=" + resolution + ",return=minimal"}});
    };
    // Alma has no status row yet, so the first call inserts and gives 201. The second finds that
    // row and merges into it, which gives 200.
    EXPECT_EQ(upsert("maybe", "merge-duplicates").status, 201);  // inserted
    EXPECT_EQ(upsert("no", "merge-duplicates").status, 200);     // merged only
    // Joining the values checks two things at once: a second row would give something like
    // "maybe,no", and an unmerged one "maybe".
    EXPECT_EQ(lb.sqlValue("select string_agg(status, ',') from public.location_status where "
                          "location_id = $1::bigint",
                          {alma}),
              "no");
    RawReply merged = call("POST", "/rest/v1/location_status?on_conflict=location_id&select=status",
                           token, json(QJsonObject{{"location_id", alma}, {"status", "no"}}),
                           {{"Prefer", "resolution=merge-duplicates,return=representation"},
                            {"Accept", "application/vnd.pgrst.object+json"}});
    EXPECT_EQ(merged.status, 200);
    EXPECT_EQ(merged.object(), (QJsonObject{{"status", "no"}}));
    // The ignored row still answers 201, and the query below shows that "no" was kept.
    EXPECT_EQ(upsert("yes", "ignore-duplicates").status, 201);
    EXPECT_EQ(lb.sqlValue("select string_agg(status, ',') from public.location_status where "
                          "location_id = $1::bigint",
                          {alma}),
              "no");

    // Update and delete that touch no row succeed and change nothing; with rows, they change them.
    const QString before = lb.sqlValue(
        "select count(*) || ':' || string_agg(nev, ',' order by id) from public.locations");
    // The id -5 matches nothing. Some filter has to be given, as a PATCH without one is refused.
    EXPECT_EQ(call("PATCH", "/rest/v1/locations?id=eq.-5", token, "{\"nev\": \"x\"}").status, 204);
    EXPECT_EQ(call("DELETE", "/rest/v1/locations?nev=eq.Nincs%20ilyen", token).status, 204);
    // The row count and the names in id order are compared over the whole table, so a removed row
    // and a renamed one would both show.
    EXPECT_EQ(
        lb.sqlValue(
            "select count(*) || ':' || string_agg(nev, ',' order by id) from public.locations"),
        before);
    RawReply patched = call("PATCH", "/rest/v1/locations?nev=eq.Csendes&select=nev,jelleg", token,
                            "{\"jelleg\": \"pince\", \"hold_napok\": [\"2027-05-01\"]}",
                            {{"Prefer", "return=representation"}});
    EXPECT_EQ(patched.status, 200) << patched.body.constData();
    // hold_napok is written too but not returned, because select names just nev and jelleg.
    EXPECT_EQ(patched.array(), (QJsonArray{QJsonObject{{"nev", "Csendes"}, {"jelleg", "pince"}}}));
    RawReply gone = call("DELETE", "/rest/v1/locations?nev=eq.Csendes", token, {},
                         {{"Prefer", "return=representation"}});
    // A DELETE that returns its rows answers 200; the one above without a representation answered
    // 204.
    EXPECT_EQ(gone.status, 200);
    EXPECT_EQ(gone.array().size(), 1);
    EXPECT_EQ(lb.sqlValue("select count(*) from public.locations where nev = 'Csendes'"), "0");

    // restore_locations puts deleted rows back with their ids and returns the count.
    const qint64 egy = qint64(single.object().value("id").toDouble());
    // Must succeed before the restore, which puts a row back under this same id.
    ASSERT_EQ(call("DELETE", "/rest/v1/locations?id=eq." + QString::number(egy), token).status,
              204);
    const QJsonArray undo{QJsonObject{{"id", egy},
                                      {"nev", "Egy"},
                                      {"kepek", QJsonArray{"x.jpg"}},
                                      {"shoot_start", "2027-03-04"},
                                      {"prep_days", 2},
                                      {"contract_status", QJsonObject{{"szerzodes", true}}},
                                      {"has_base", false}}};
    RawReply rpc =
        call("POST", "/rest/v1/rpc/restore_locations", token,
             json(QJsonObject{{"p_rows", undo}, {"p_team", team}, {"p_project", project}}));
    ASSERT_EQ(rpc.status, 200) << rpc.body.constData();
    // The procedure returns a bare number, not an object or array, so the text of the body is
    // compared.
    EXPECT_EQ(rpc.body.trimmed(), "1");
    // In SQL a NULL in any part makes the whole concatenation NULL, so all four columns must be
    // set. The parts are "Egy", "2027-03-04", "2" and the project id. The project comes from
    // p_project, as the row was first inserted without one.
    EXPECT_EQ(lb.sqlValue("select nev || shoot_start || prep_days || project_id from "
                          "public.locations where id = $1::bigint",
                          {egy}),
              "Egy2027-03-042" + project);
}

// A reply holds at most 1000 rows, whatever the client asks for, so a client has to page to read a
// larger table.
TEST_F(LocalbaseRest, ResponsesStopAtTheRowCapAndPagesReachEveryRow) {
    auto &lb = LocalBackend::shared();
    // A team of its own keeps the 2500 rows out of the team-scoped queries, while the same owner
    // lets the suite's token read them.
    const QString big = lb.createTeam(QStringLiteral("Nagy készlet"), owner);
    lb.sql(
        "insert into public.locations (team_id, nev) select $1::uuid, 'Hely ' || g from "
        "generate_series(1, 2500) g",
        {big});
    // The fixed order by id matters for paging: without it, pages could overlap or miss rows.
    const QString q = "locations?select=id,nev&team_id=eq." + big + "&order=id";
    RawReply first = get(q);
    EXPECT_EQ(first.array().size(), 1000);
    EXPECT_EQ(first.header("content-range"), "0-999/*");
    RawReply counted = get(q, {{"Prefer", "count=exact"}});
    // 206 because the cap cut the reply to 1000 of 2500 rows, even though no range was asked for.
    EXPECT_EQ(counted.status, 206);
    EXPECT_EQ(counted.header("content-range"), "0-999/2500");
    // Asking for more than the cap still gives the cap; paging with ranges reaches every row.
    EXPECT_EQ(get(q + "&limit=5000").array().size(), 1000);
    QSet<qint64> seen;
    // The ranges start at 0, 1000 and 2000. The third page has 500 rows, fewer than a full page,
    // and ends the loop. A total that is an exact multiple of 1000 would end with an empty page.
    for (int from = 0;; from += 1000) {
        RawReply page =
            get(q, {{"Range", QByteArray::number(from) + "-" + QByteArray::number(from + 999)}});
        for (qint64 id : idsOf(page.array())) seen.insert(id);
        if (page.array().size() < 1000) break;
    }
    // A set drops repeats, so 2500 means that each row was reached, not merely that enough rows
    // came back.
    EXPECT_EQ(seen.size(), 2500);
    // The limit belongs to the shared backend, so it is set back to 1000 below for later tests.
    // The check between them is an EXPECT, which does not return early and skip that.
    lb.setMaxRows(50);
    EXPECT_EQ(get(q).array().size(), 50);
    lb.setMaxRows(1000);
}
