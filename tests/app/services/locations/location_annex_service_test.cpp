// The annex service against the local backend: adding, reading in position order, grouping by
// location, the chunked read of many locations, updates that touch only the given columns,
// contract stages, deletion, and the team's row security on the table.
#include <QNetworkReply>
#include <QSet>
#include <QUrlQuery>
#include <memory>

#include <gtest/gtest.h>

#include "platform/backend/backend_client.h"
#include "platform/backend/backend_fixture.h"
#include "services/locations/location_annex_service.h"
#include "support/local_backend.h"
#include "support/task_runner.h"

using backend_test::makeClient;
using backend_test::makeUser;
using backend_test::TestUser;
using testing_support::LocalBackend;
using testing_support::runTask;

namespace {

// The requests a client sent to the annex table: the method and the decoded query items.
struct AnnexRequests {
    struct Entry {
        QNetworkAccessManager::Operation operation;
        QUrlQuery query;
    };
    QList<Entry> entries;
    QObject context;

    explicit AnnexRequests(backend::BackendClient &client) {
        QObject::connect(&client.network(), &QNetworkAccessManager::finished, &context,
                         [this](QNetworkReply *reply) {
                             if (reply->url().path() == QLatin1String("/rest/v1/location_annex")) {
                                 entries.append({reply->operation(), QUrlQuery(reply->url())});
                             }
                         });
    }
};

// The ids named by a "location_id=in.(...)" filter.
QStringList inIds(const QUrlQuery &query) {
    QString v = query.queryItemValue(QStringLiteral("location_id"), QUrl::FullyDecoded);
    if (!v.startsWith(QLatin1String("in.(")) || !v.endsWith(QLatin1Char(')'))) return {};
    return v.mid(4).chopped(1).split(QLatin1Char(','));
}

QList<qint64> idsOf(const QList<LocationAnnex> &list) {
    QList<qint64> out;
    for (const LocationAnnex &a : list) out << a.id;
    return out;
}

class LocationAnnexServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto &lb = LocalBackend::shared();
        lb.start();
        user = makeUser(QStringLiteral("annex"));
        project = lb.createProject(user.team, QStringLiteral("Tavasz"));
        otherProject = lb.createProject(user.team, QStringLiteral("Ősz"));
        client = signIn(user);
        service = makeService(*client);
        location = makeLocation(QStringLiteral("Malom"));
    }
    void TearDown() override { LocalBackend::shared().start(); }

    // Each client keeps its session in memory only, so two users never share a session file.
    std::unique_ptr<backend::BackendClient> signIn(const TestUser &u) {
        backend::ClientOptions options = backend_test::clientOptions();
        options.storageFolder.clear();
        auto c = makeClient(options);
        runTask(c->initialize());
        runTask(c->auth().signInWithPassword(u.email, u.password));
        return c;
    }

    std::unique_ptr<LocationAnnexService> makeService(backend::BackendClient &c) {
        auto s = std::make_unique<LocationAnnexService>(c);
        s->setProjectSource([this] { return openProject; });
        s->setTeamSource([this] { return currentTeam; });
        return s;
    }

    qint64 makeLocation(const QString &nev) {
        return sql("insert into public.locations (team_id, nev) values ($1, $2) returning id",
                   {user.team, nev})
            .toLongLong();
    }

    static QString sql(const QString &statement, const QList<QVariant> &params = {}) {
        return LocalBackend::shared().sqlValue(statement, params);
    }

    // One column of the annex's row as text, read outside row security.
    static QString column(qint64 annexId, const char *name) {
        return sql(QStringLiteral("select %1::text from public.location_annex where id = $1")
                       .arg(QString::fromLatin1(name)),
                   {annexId});
    }

    TestUser user;
    QString project, otherProject;
    std::optional<QString> openProject;
    std::optional<QString> currentTeam;
    std::unique_ptr<backend::BackendClient> client;
    std::unique_ptr<LocationAnnexService> service;
    qint64 location = 0;
};

}  // namespace

TEST_F(LocationAnnexServiceTest, AddReadGroupAndDelete) {
    // Without an open project nothing is asked for.
    {
        AnnexRequests log(*client);
        EXPECT_TRUE(runTask(service->fetchAllForProject()).isEmpty());
        EXPECT_TRUE(log.entries.isEmpty());
    }

    // Added with the open project and the current team, returned as stored.
    openProject = project;
    currentTeam = user.team;
    const LocationAnnex a = runTask(service->add(location, "Hátsó udvar", 1, AnnexTipus::parking));
    EXPECT_GT(a.id, 0);
    EXPECT_EQ(a.locationId, location);
    EXPECT_EQ(a.nev, QStringLiteral("Hátsó udvar"));
    EXPECT_EQ(a.tipus, AnnexTipus::parking);
    EXPECT_EQ(a.days, 0);
    EXPECT_TRUE(a.contractStatus.isEmpty());
    EXPECT_FALSE(a.shootStart.has_value());
    EXPECT_EQ(column(a.id, "project_id"), project);
    EXPECT_EQ(column(a.id, "team_id"), user.team);
    EXPECT_EQ(column(a.id, "sort_order"), QStringLiteral("1"));

    const LocationAnnex b = runTask(service->add(location, "", 0, AnnexTipus::custom));
    const LocationAnnex c = runTask(service->add(location, "Konyha", 1, AnnexTipus::catering));
    EXPECT_EQ(b.cimke(), QStringLiteral("custom"));

    // Another location of the project, and one annex under another project.
    const qint64 second = makeLocation(QStringLiteral("Gyár"));
    const LocationAnnex d = runTask(service->add(second, "Bázis", 0, AnnexTipus::unitBase));
    openProject = otherProject;
    const LocationAnnex elsewhere = runTask(service->add(location, "Ősz", 5, AnnexTipus::makeup));
    // With neither project nor team, none is recorded.
    openProject.reset();
    currentTeam.reset();
    const LocationAnnex loose = runTask(service->add(second, "Sátor", 9, AnnexTipus::custom));
    EXPECT_EQ(column(loose.id, "project_id"), QString());
    EXPECT_EQ(column(loose.id, "team_id"), QString());

    // One location: by position, then id.
    EXPECT_EQ(idsOf(runTask(service->fetchFor(location))),
              (QList<qint64>{b.id, a.id, c.id, elsewhere.id}));

    // The project's annexes by location: locations in the order of their first row.
    openProject = project;
    const AnnexesByLocation grouped = runTask(service->fetchAllForProject());
    EXPECT_EQ(grouped.locationIds(), (QList<qint64>{location, second}));
    EXPECT_EQ(idsOf(grouped.value(location)), (QList<qint64>{b.id, a.id, c.id}));
    EXPECT_EQ(idsOf(grouped.value(second)), QList<qint64>{d.id});

    // Contract stages are replaced whole.
    runTask(service->setContractStatus(
        a.id, QJsonObject{{"szerzodes", QJsonObject{{"stage", 2}}}, {"szamla", true}}));
    runTask(service->setContractStatus(a.id, QJsonObject{{"fizetes", 1}}));
    EXPECT_EQ(runTask(service->fetchFor(location))[1].contractStatus,
              (QJsonObject{{"fizetes", 1}}));

    runTask(service->deleteOne(a.id));
    EXPECT_EQ(idsOf(runTask(service->fetchFor(location))),
              (QList<qint64>{b.id, c.id, elsewhere.id}));
    EXPECT_EQ(sql("select count(*) from public.location_annex where id = $1", {a.id}), "0");
}

// 450 ids of which 30 repeat: 420 distinct ones, asked for 200, 200 and 20 at a time, one request
// after the other, and one map with every annex once.
TEST_F(LocationAnnexServiceTest, FetchForManyReadsInChunksOf200) {
    const QString made =
        sql("with l as (insert into public.locations (team_id, nev) "
            "  select $1, 'Hely ' || g from generate_series(1, 419) g returning id), "
            "a as (insert into public.location_annex (location_id, nev, sort_order) "
            "  select id, 'A', 1 from l union all "
            "  select id, 'B', 0 from l where id % 10 = 0 returning id) "
            "select string_agg(id::text, ',' order by id) from l",
            {user.team});
    QList<qint64> distinct{location};
    for (const QString &id : made.split(',')) distinct << id.toLongLong();
    ASSERT_EQ(distinct.size(), 420);
    runTask(service->add(location, "Bázis", 0, AnnexTipus::unitBase));

    QList<qint64> asked;
    for (int i = 0; i < 420; ++i) {
        asked << distinct[i];
        if (i % 14 == 0) asked << distinct[(i * 7) % 420];  // 30 repeats, spread out
    }
    ASSERT_EQ(asked.size(), 450);

    AnnexRequests log(*client);
    const AnnexesByLocation grouped = runTask(service->fetchForMany(asked));

    ASSERT_EQ(log.entries.size(), 3);
    QList<qsizetype> sizes;
    QSet<QString> named;
    for (const auto &e : log.entries) {
        EXPECT_EQ(e.operation, QNetworkAccessManager::GetOperation);
        const QStringList ids = inIds(e.query);
        sizes << ids.size();
        for (const QString &id : ids) named.insert(id);
    }
    EXPECT_EQ(sizes, (QList<qsizetype>{200, 200, 20}));
    EXPECT_EQ(named.size(), 420);
    // The chunks follow the order of first occurrence.
    EXPECT_EQ(inIds(log.entries[0].query).first(), QString::number(distinct[0]));
    EXPECT_EQ(inIds(log.entries[2].query).last(), QString::number(distinct[419]));

    EXPECT_EQ(grouped.size(), 420);
    QSet<qint64> seen;
    for (const LocationAnnex &a : grouped.all()) {
        EXPECT_FALSE(seen.contains(a.id)) << a.id;
        seen.insert(a.id);
    }
    const int tenths = sql("select count(*) from public.locations where id = any($1::bigint[]) "
                           "and id % 10 = 0",
                           {QStringLiteral("{") + made + QStringLiteral("}")})
                           .toInt();
    EXPECT_EQ(seen.size(), 420 + tenths);
    // Each list by position: the 'B' annex (position 0) before 'A'.
    for (qint64 id : distinct.mid(1)) {
        const QList<LocationAnnex> list = grouped.value(id);
        ASSERT_EQ(list.size(), id % 10 == 0 ? 2 : 1) << id;
        EXPECT_EQ(list.last().nev, QStringLiteral("A"));
    }

    // Nothing asked, nothing sent.
    AnnexRequests none(*client);
    EXPECT_TRUE(runTask(service->fetchForMany({})).isEmpty());
    EXPECT_TRUE(none.entries.isEmpty());
}

// An update changes only the columns given; the start day tells "left out" from "cleared".
TEST_F(LocationAnnexServiceTest, UpdateTouchesOnlyWhatIsGiven) {
    const qint64 id = runTask(service->add(location, "Parkoló", 0, AnnexTipus::parking)).id;
    // Values another user stored meanwhile.
    sql("update public.location_annex set cim = 'Fő u. 1', lat = 47.5, lng = 19.0, "
        "kontakt_nev = 'Kata', notes = 'hátul', shoot_start = '2024-03-01', days = 3 where id = $1",
        {id});
    const QString before =
        sql("select to_jsonb(a) - 'nev' - 'shoot_start' from public.location_annex a where id = $1",
            {id});

    LocationAnnexUpdate onlyName;
    onlyName.nev = QStringLiteral("Új parkoló");
    EXPECT_EQ(LocationAnnexService::patchFor(std::nullopt, std::nullopt, onlyName),
              (QJsonObject{{"nev", "Új parkoló"}}));
    runTask(service->update(id, std::nullopt, std::nullopt, onlyName));
    EXPECT_EQ(column(id, "nev"), QStringLiteral("Új parkoló"));
    EXPECT_EQ(column(id, "shoot_start"), QStringLiteral("2024-03-01"));

    // Cleared: null, and nothing else touched.
    LocationAnnexUpdate cleared;
    cleared.shootStart = LocationAnnexUpdate::clearDay();
    EXPECT_EQ(LocationAnnexService::patchFor(std::nullopt, std::nullopt, cleared),
              (QJsonObject{{"shoot_start", QJsonValue::Null}}));
    runTask(service->update(id, std::nullopt, std::nullopt, cleared));
    EXPECT_EQ(sql("select shoot_start is null from public.location_annex where id = $1", {id}),
              QStringLiteral("t"));
    EXPECT_EQ(sql("select to_jsonb(a) - 'nev' - 'shoot_start' from public.location_annex a "
                  "where id = $1",
                  {id}),
              before);

    // Only coordinates, as the map view moves a pin.
    runTask(service->update(id, 47.25, 19.125));
    EXPECT_EQ(column(id, "lat"), QStringLiteral("47.25"));
    EXPECT_EQ(column(id, "cim"), QStringLiteral("Fő u. 1"));

    // Every value, as the annex card saves; an empty text clears its column to "".
    LocationAnnexUpdate all;
    all.nev = QStringLiteral("Bázis");
    all.tipus = AnnexTipus::unitBase;
    all.cim = QString();
    all.kontaktNev = QStringLiteral("Gábor");
    all.kontaktTel = QStringLiteral("+36 30 123 4567");
    all.notes = QStringLiteral("kulcs a portán");
    all.shootStart = std::optional<QDate>(QDate(2024, 1, 31));
    all.days = 2;
    runTask(service->update(id, std::nullopt, std::nullopt, all));
    const LocationAnnex back = runTask(service->fetchFor(location)).first();
    EXPECT_EQ(back.nev, QStringLiteral("Bázis"));
    EXPECT_EQ(back.tipus, AnnexTipus::unitBase);
    EXPECT_EQ(back.cim, QString(""));
    EXPECT_EQ(back.kontaktTel, QStringLiteral("+36 30 123 4567"));
    EXPECT_EQ(back.notes, QStringLiteral("kulcs a portán"));
    EXPECT_EQ(back.lat, 47.25);
    EXPECT_EQ(back.napDatumok(), (QList<QDate>{QDate(2024, 1, 31), QDate(2024, 2, 1)}));
    EXPECT_TRUE(back.bazisJellegu());

    // Nothing given: no request at all.
    AnnexRequests log(*client);
    runTask(service->update(id, std::nullopt, std::nullopt));
    EXPECT_TRUE(log.entries.isEmpty());
}

// The table follows the location's team: others neither see nor add annexes, an annex cannot be
// filed under another team's project, and failures reach the caller (nothing is queued).
TEST_F(LocationAnnexServiceTest, TeamRowSecurityAndFailures) {
    openProject = project;
    currentTeam = user.team;
    const LocationAnnex ours = runTask(service->add(location, "Bázis", 0, AnnexTipus::unitBase));

    const TestUser stranger = makeUser(QStringLiteral("annex-other"));
    const QString strangerProject =
        LocalBackend::shared().createProject(stranger.team, QStringLiteral("Idegen"));
    auto strangerClient = signIn(stranger);
    auto strangers = makeService(*strangerClient);
    EXPECT_TRUE(runTask(strangers->fetchFor(location)).isEmpty());
    EXPECT_TRUE(runTask(strangers->fetchForMany({location})).isEmpty());
    openProject.reset();
    currentTeam.reset();
    EXPECT_THROW(runTask(strangers->add(location, "Betolakodó", 0, AnnexTipus::custom)),
                 backend::QueryError);
    // Changes of another team's annex reach no row.
    LocationAnnexUpdate rename;
    rename.nev = QStringLiteral("x");
    runTask(strangers->update(ours.id, std::nullopt, std::nullopt, rename));
    runTask(strangers->deleteOne(ours.id));
    EXPECT_EQ(column(ours.id, "nev"), QStringLiteral("Bázis"));

    // Our own annex under the stranger's project is refused, on insert and on update.
    openProject = strangerProject;
    EXPECT_THROW(runTask(service->add(location, "Máshová", 1, AnnexTipus::custom)),
                 backend::QueryError);
    EXPECT_THROW(runTask(client->from("location_annex")
                             .update({{"project_id", strangerProject}})
                             .eq("id", ours.id)
                             .execute()),
                 backend::QueryError);
    EXPECT_EQ(column(ours.id, "project_id"), project);

    // Offline: the failure is the caller's.
    LocalBackend::shared().stop();
    EXPECT_THROW(runTask(service->fetchFor(location)), backend::NetworkError);
    EXPECT_THROW(runTask(service->add(location, "Offline", 2, AnnexTipus::custom)),
                 backend::NetworkError);
    LocalBackend::shared().start();
    EXPECT_EQ(sql("select count(*) from public.location_annex where location_id = $1", {location}),
              QStringLiteral("1"));
}
