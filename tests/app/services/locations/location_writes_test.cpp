// The location service's writes against the local stand-in backend: new locations online and
// offline, the contract folder, the queued and the direct setters without a connection, the
// schedule with its copies, the photo list and the rate card.
#include <QJsonArray>
#include <QJsonDocument>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "services/frame/error_reporter.h"
#include "platform/backend/storage_keys.h"
#include "support/project_fixture.h"
#include "core/decimal_input.h"
#include "services/locations/location_service.h"
#include "services/offline/sync_queue.h"
#include "core/ui_prefs.h"
#include "support/sync_replay.h"

using namespace std::chrono_literals;
using project_fixture::SignedInProject;
using testing_support::LocalBackend;
using testing_support::runTask;
using testing_support::spinUntil;

namespace {

// Restarts the stand-in's HTTP side when a test that cut it ends, also on failure.
struct Offline {
    // With the HTTP side down, code inside the scope meets a failed connection, while the queue
    // and the service of the test live on.
    Offline() { LocalBackend::shared().stop(); }
    ~Offline() {
        // A test may have started the backend again inside the scope, so a running one is left
        // alone. The destructor also runs when an ASSERT returns early, which keeps the next test
        // online.
        if (!LocalBackend::shared().isRunning()) LocalBackend::shared().start();
    }
};

// A null or non-array value gives an empty list, so this cannot tell null from an empty array.
// Tests that care about the difference ask isNull() instead.
QStringList texts(const QJsonValue &list) {
    QStringList out;
    for (const QJsonValue &v : list.toArray()) out << v.toString();
    return out;
}

// Gives each test one queue and one service on the signed-in client of the base fixture. The
// service gets the queue as a raw pointer, so the queue has to exist before the service and
// outlive it.
class LocationWrites : public SignedInProject {
protected:
    // The base goes first because it supplies the client that both objects use. The preference is
    // set here since the contract folder test turns it off and does not turn it back on.
    void SetUp() override {
        SignedInProject::SetUp();
        queue = std::make_unique<SyncQueue>();
        queue->setRetryInterval(200);
        queue->setClient(client.get());
        svc = makeService();
        autoContractFolder().set(true);
    }
    void TearDown() override {
        // Reverse order of SetUp: the service points at the queue and the queue at the client, so
        // each user goes before what it uses.
        svc.reset();
        queue.reset();
        SignedInProject::TearDown();
    }

    // A second call gives an independent service on the same client and queue, which the tests use
    // as another screen. With `withProject` false the project source answers nullopt, as if no
    // project were open. The sources capture the fixture, so a service must not outlive the test.
    std::unique_ptr<LocationService> makeService(bool withProject = true) {
        auto s = std::make_unique<LocationService>(*client, queue.get());
        s->setTeamSource([this] { return std::optional<QString>(team); });
        s->setProjectSource([this, withProject] {
            return withProject ? std::optional<QString>(project) : std::nullopt;
        });
        return s;
    }

    // The folders (objects ending in "/.keep") under the project's contract folder.
    QStringList contractFolders() const {
        const QString prefix =
            team + QLatin1Char('/') + project + QStringLiteral("/01_Contracts & Legal/");
        // substr counts from 1, so length + 1 starts right after the prefix. string_agg over no
        // rows is null, which coalesce turns into an empty text.
        const QString joined =
            sqlValue(QStringLiteral("select coalesce(string_agg(substr(name, length($1) + 1), '|' "
                                    "order by name), '') from storage.objects "
                                    "where bucket_id = 'team-files' and starts_with(name, $1)"),
                     {prefix});
        QStringList out;
        // Splitting an empty text would give one empty entry, and a team without folders would
        // seem to have one.
        if (joined.isEmpty()) return out;
        // Storage holds encoded keys; decoding them lets the tests compare with readable names
        // such as "Kertész - udvar/.keep".
        for (const QString &key : joined.split(QLatin1Char('|')))
            out << backend::storage_keys::fromKey(key);
        return out;
    }
    // Objects of the team that are not inside the project's folder.
    QString strayObjects() const {
        // There is no filter on the bucket, so an object that escaped into another bucket under
        // the team's prefix counts too. The count comes back as text, hence the comparison with
        // "0".
        return sqlValue(
            QStringLiteral("select count(*) from storage.objects where "
                           "starts_with(name, $1) and not starts_with(name, $2)"),
            {team + QLatin1Char('/'), team + QLatin1Char('/') + project + QLatin1Char('/')});
    }
    // Both conditions are needed: an empty count alone could be seen while a run is still
    // finishing. Returns false when 15 seconds pass, so callers assert on it before they read the
    // rows.
    bool drained() {
        return spinUntil(
            [&] { return queue->pendingCount().value() == 0 && !queue->isProcessing(); }, 15s);
    }

    // Declared before the service so that it is destroyed after it, even if TearDown did not reset
    // them.
    std::unique_ptr<SyncQueue> queue;
    std::unique_ptr<LocationService> svc;
};

}  // namespace

// Each name must become exactly one path segment. A slash turns into a dash, outer blanks are cut,
// and a name of dots alone becomes underscores, so ".." gives "__". In "../../x" the dots may
// stay, because without slashes "..-..-x" cannot climb out of the folder.
TEST_F(LocationWrites, ContractFolderStaysOneFolderInsideTheProject) {
    const struct {
        const char *name;
        const char *folder;
    } cases[] = {
        {"A/B", "A-B"},
        {"..", "__"},
        {" . ", "_"},
        {"../../x", "..-..-x"},
        {" Kertész / udvar ", "Kertész - udvar"},
    };
    // Collects what all the cases should leave behind, so the single comparison at the end catches
    // a missing folder as well as an extra one.
    QStringList expected;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromUtf8(c.name);
        // Checks the computed path first, apart from storage; the call after it shows that the
        // same name really arrives there.
        EXPECT_EQ(LocationService::contractFolderRel(name),
                  QStringLiteral("01_Contracts & Legal/") + QString::fromUtf8(c.folder));
        runTask(svc->ensureContractFolder(name, true));
        expected << QString::fromUtf8(c.folder) + QStringLiteral("/.keep");
    }
    // A blank name makes no folder; without `kezi` the preference decides.
    runTask(svc->ensureContractFolder(QStringLiteral("   "), true));
    autoContractFolder().set(false);
    // The name is valid here, so the preference is the one thing that can keep this folder from
    // being made.
    runTask(svc->ensureContractFolder(QStringLiteral("Kikapcsolva"), false));
    // The database orders by its own collation and Qt by code units, so both lists are sorted the
    // same way before comparing.
    expected.sort();
    QStringList folders = contractFolders();
    folders.sort();
    EXPECT_EQ(folders, expected);
    EXPECT_EQ(strayObjects(), QStringLiteral("0"));
}

// Follows a location through both ways of creating it, online and then offline, and counts the
// contract folders after each part.
TEST_F(LocationWrites, CreateWithAndWithoutReturnedId) {
    runTask(svc->create(QStringLiteral("  "), QString(), QStringLiteral(" "), QString(),
                        QStringLiteral("  A/B  "), team));
    // Finding the row by the exact name 'A/B' already proves that the outer blanks were cut before
    // saving.
    const QJsonObject made = row(sqlValue(QStringLiteral("select id from public.locations "
                                                         "where team_id = $1 and nev = 'A/B'"),
                                          {team})
                                     .toLongLong());
    EXPECT_EQ(made["project_id"].toString(), project);
    EXPECT_EQ(made["created_by"].toString(), userId);
    // Empty and blank arguments must both arrive as null, not as empty text.
    for (const char *column : {"hely", "jelleg", "leiras", "kep_url"})
        EXPECT_TRUE(made[column].isNull()) << column;

    const qint64 id = runTask(svc->createReturning(std::nullopt, QStringLiteral(" KOD-7 "),
                                                   QStringLiteral("Malom"), team));
    ASSERT_GT(id, 0);
    EXPECT_EQ(row(id)["kodnev"].toString(), "KOD-7");
    EXPECT_EQ(row(id)["nev"].toString(), "Malom");
    // The folder takes the code name when there is one: "KOD-7" and not "Malom". The first
    // location has no code name, so its folder comes from the name, "A/B" becoming "A-B".
    EXPECT_EQ(contractFolders(),
              (QStringList{QStringLiteral("A-B/.keep"), QStringLiteral("KOD-7/.keep")}));

    qint64 tempId = 0;
    {
        Offline offline;
        // Both creations are queued under temporary ids.
        runTask(svc->create({}, {}, {}, {}, QStringLiteral("Sehol"), team));
        tempId = runTask(
            svc->createReturning(std::nullopt, QString(), QStringLiteral("Offline malom"), team));
        // Database ids are positive, so a negative id marks a row that exists only in the queue so
        // far.
        EXPECT_LT(tempId, 0);
        ASSERT_EQ(queue->operations().size(), 2);
    }
    // No contract folder for the queued ones; the replay creates each row once.
    testing_support::replayQueue(*queue);
    // The replay is asynchronous; counting rows before the queue is empty could miss one that is
    // still on its way.
    ASSERT_TRUE(drained());
    // The count has to be exactly 1: 0 would mean a lost creation, 2 a replay that inserted twice.
    // Filtering by project also shows that the queued row kept its project.
    for (const char *nev : {"Offline malom", "Sehol"})
        EXPECT_EQ(sqlValue(QStringLiteral("select count(*) from public.locations where team_id = $1 "
                                          "and nev = $3 and project_id = $2"),
                           {team, project, QString::fromUtf8(nev)}),
                  QStringLiteral("1"))
            << nev;
    // Still the two folders from the online part.
    EXPECT_EQ(contractFolders().size(), 2);
}

// Separates two kinds of setters. Queued ones return normally without a connection and take effect
// at the replay; direct ones throw at once and must leave nothing behind to be replayed.
TEST_F(LocationWrites, QueuedSettersOfflineAreReplayedDirectOnesFail) {
    const qint64 id = makeLocation(QStringLiteral("Régi név"));
    Location location;
    location.id = id;
    // With no code name the rename has to land in `nev`, and `kodnev` stays null; both are checked
    // after the replay.
    location.kodnev = QStringLiteral("  ");  // blanks count as no code name
    {
        Offline offline;
        runTask(svc->setJelleg(id, QStringLiteral(" Pince ")));
        // Entries are trimmed and blank ones dropped, so three inputs leave "A" and "B". The same
        // call also fills `set_nev` with the joined text "A / B".
        runTask(
            svc->setSets(id, {QStringLiteral(" A "), QStringLiteral("  "), QStringLiteral("B")}));
        runTask(svc->rename(location, QStringLiteral(" Új név ")));
        runTask(svc->setContractStatus(id, QJsonObject{{QStringLiteral("stage"), 2}}));
        LocationDetails details;
        details.tulajdonosNev = QStringLiteral(" Kiss Éva ");
        runTask(svc->updateDetails(id, details));
        // Just a lower bound: the test does not fix how many operations the five writes become.
        EXPECT_GE(queue->pendingCount().value(), 1);

        // Kept as functions, not as tasks, so each write begins inside its own EXPECT_ANY_THROW
        // and while the backend is still down.
        const std::function<QCoro::Task<>()> direct[] = {
            [&] { return svc->setSetNev(id, QStringLiteral("x")); },
            [&] { return svc->setKodnev(id, QStringLiteral("x")); },
            [&] { return svc->setLatLng(id, 47.5, 19.0); },
            [&] { return svc->setAddress(id, QStringLiteral("x"), 47.5, 19.0); },
            [&] {
                return svc->setPoolOrder({{id, 3}});
            },
        };
        for (const auto &write : direct) EXPECT_ANY_THROW(runTask(write()));
    }
    // Read before the replay: the backend still has the old name, so the rename existed only in
    // the queue.
    EXPECT_EQ(row(id)["nev"].toString(), "Régi név");
    testing_support::replayQueue(*queue);
    ASSERT_TRUE(drained());
    // One snapshot after the queue is empty serves all the checks below, for queued and direct
    // setters alike.
    const QJsonObject after = row(id);
    EXPECT_EQ(after["jelleg"].toString(), "Pince");
    EXPECT_EQ(texts(after["set_nevek"]), (QStringList{"A", "B"}));
    EXPECT_EQ(after["set_nev"].toString(), "A / B");
    EXPECT_EQ(after["nev"].toString(), "Új név");
    EXPECT_EQ(after["contract_status"].toObject()["stage"].toInt(), 2);
    EXPECT_EQ(after["tulajdonos_nev"].toString(), "Kiss Éva");
    // The direct setters changed nothing.
    EXPECT_TRUE(after["kodnev"].isNull());
    EXPECT_TRUE(after["lat"].isNull());
    EXPECT_TRUE(after["pool_sorrend"].isNull())
        << after["pool_sorrend"].toVariant().toString().toStdString();
}

// Saving a schedule writes the location and then derived values into the project's security and
// rental lines. The second location and the permit line are there to show that the copy touches
// nothing else.
TEST_F(LocationWrites, ScheduleIsCopiedIntoSecurityAndRentalLines) {
    const qint64 id = makeLocation();
    const qint64 other = makeLocation(QStringLiteral("Másik"));
    auto &lb = LocalBackend::shared();
    lb.sql(QStringLiteral("insert into public.security_locations (project_id, location_id) "
                          "values ($1, $2), ($1, $3)"),
           {project, id, other});
    // Two rental lines for the same location, because the copy has to reach each of them and not
    // just the first.
    lb.sql(QStringLiteral("insert into public.budget_items (project_id, location_id, kategoria, "
                          "mennyiseg) values ($1, $2, 'rental', 1), ($1, $2, 'rental', 1), "
                          "($1, $2, 'permit', 1), ($1, $3, 'rental', 1)"),
           {project, id, other});

    // The rate as typed in the schedule dialog, with a decimal comma.
    const std::optional<double> rate = parseDecimalInput(QStringLiteral("12500,5"));
    // An empty result means that no copy failed. The input is 2 prep, 3 shoot and 2 wrap days with
    // one hold day, which gives the numbers checked below.
    EXPECT_FALSE(runTask(
        svc->updateSchedule(id, rate, {QStringLiteral("2026-03-12")}, 2, 3, QDate(2026, 3, 7), 2)));

    const QJsonObject saved = row(id);
    EXPECT_EQ(saved["alap_rate"].toDouble(), 12500.5);
    EXPECT_EQ(saved["shoot_start"].toString(), "2026-03-07");
    EXPECT_EQ(saved["prep_days"].toInt(), 2);
    // The location keeps the 3 shoot days as entered; the hold day is added only in the security
    // copy, where 3 + 1 = 4.
    EXPECT_EQ(saved["shoot_days"].toInt(), 3);
    EXPECT_EQ(saved["wrap_days"].toInt(), 2);
    EXPECT_EQ(texts(saved["hold_napok"]), QStringList{"2026-03-12"});

    // Security: shoot days count the hold day; the rental quantity is every day.
    EXPECT_EQ(sqlValue(QStringLiteral("select format('%s %s %s %s %s', shoot_start, prep_days, "
                                      "shoot_days, wrap_days, hold_napok) from "
                                      "public.security_locations where location_id = $1"),
                       {id}),
              QStringLiteral("2026-03-07 2 4 2 {2026-03-12}"));
    // 2 prep + 3 shoot + 2 wrap + 1 hold = 8 for both rental lines, while the permit line keeps
    // its 1.
    EXPECT_EQ(sqlValue(QStringLiteral("select string_agg(kategoria || '=' || mennyiseg, ',' "
                                      "order by kategoria, id) from public.budget_items "
                                      "where location_id = $1"),
                       {id}),
              QStringLiteral("permit=1,rental=8,rental=8"));
    // Other locations keep theirs.
    EXPECT_EQ(sqlValue(QStringLiteral("select shoot_days is null from public.security_locations "
                                      "where location_id = $1"),
                       {other}),
              QStringLiteral("t"));
    EXPECT_EQ(sqlValue(QStringLiteral("select mennyiseg from public.budget_items "
                                      "where location_id = $1"),
                       {other}),
              QStringLiteral("1"));

    // Without an open project only the location changes; no hold days is a null list.
    runTask(makeService(false)->updateSchedule(id, std::nullopt, {}, 1, 1, std::nullopt, 1));
    EXPECT_TRUE(row(id)["alap_rate"].isNull());
    // Asked with isNull() because texts() would also return an empty list for an empty array.
    EXPECT_TRUE(row(id)["hold_napok"].isNull());
    // 4 is the value from the first save; a copy of the new schedule would have written 1.
    EXPECT_EQ(sqlValue(QStringLiteral("select shoot_days from public.security_locations "
                                      "where location_id = $1"),
                       {id}),
              QStringLiteral("4"));
}

// The copies are secondary: when one is refused, the save itself and the other copy still go
// through, and the caller learns of it from the returned value instead of an exception.
TEST_F(LocationWrites, AFailedScheduleCopyDoesNotFailTheSave) {
    const qint64 id = makeLocation();
    auto &lb = LocalBackend::shared();
    // 9 differs from the 2 shoot days saved below, so a copy that got through would be visible.
    lb.sql(QStringLiteral("insert into public.security_locations (project_id, location_id, "
                          "shoot_days) values ($1, $2, 9)"),
           {project, id});
    lb.sql(QStringLiteral("insert into public.budget_items (project_id, location_id, kategoria, "
                          "mennyiseg) values ($1, $2, 'rental', 1)"),
           {project, id});
    // The security copy of this location is refused by the database.
    lb.sql(
        QStringLiteral("create or replace function public.refuse_security_copy() returns "
                       "trigger language plpgsql as $$ begin raise exception 'nem szabad'; "
                       "end $$"));
    // The condition limits the refusal to this location's row. The id is put into the text with
    // arg() because a CREATE TRIGGER statement cannot take bound parameters.
    lb.sql(QStringLiteral("create trigger refuse_security_copy before update on "
                          "public.security_locations for each row when (old.location_id = %1) "
                          "execute function public.refuse_security_copy()")
               .arg(id));

    // Declared outside the macro, since a variable declared within EXPECT_NO_THROW would be gone
    // after it.
    std::optional<ScheduleCopyFailure> failure;
    EXPECT_NO_THROW(failure = runTask(svc->updateSchedule(id, 100.0, {}, 1, 2, QDate(2026, 5, 1), 1)));
    // Dropped before the first ASSERT, which could otherwise leave the test with the trigger still
    // in the shared database.
    lb.sql(QStringLiteral("drop trigger refuse_security_copy on public.security_locations"));
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->securityFailed);
    EXPECT_FALSE(failure->budgetFailed);
    EXPECT_FALSE(failure->message.isEmpty());
    // ... and it went to the error reporter.
    EXPECT_TRUE(testing_support::spinUntil([&] {
        // The reported text may hold more than the message, so this looks for it inside the `hiba`
        // field. Waiting is needed because the report need not be queued yet when the save
        // returns.
        for (const QJsonObject &r : ErrorReporter::instance().queue())
            if (r.value(QStringLiteral("hiba")).toString().contains(failure->message)) return true;
        return false;
    }));
    // The location and the budget were saved; the security row kept its value.
    EXPECT_EQ(row(id)["shoot_days"].toInt(), 2);
    // 1 prep + 2 shoot + 1 wrap and no hold day = 4, so the budget copy ran despite the refused
    // security copy.
    EXPECT_EQ(sqlValue(QStringLiteral("select mennyiseg from public.budget_items "
                                      "where location_id = $1"),
                       {id}),
              QStringLiteral("4"));
    EXPECT_EQ(sqlValue(QStringLiteral("select shoot_days from public.security_locations "
                                      "where location_id = $1"),
                       {id}),
              QStringLiteral("9"));
}

// Two appends that overlap must merge. If each wrote back a list it had read earlier, the later
// write would erase the photos of the other.
TEST_F(LocationWrites, PhotoAppendsStartedTogetherBothSurvive) {
    const qint64 id = makeLocation();
    // Two screens, each with its own service, add photos at the same moment.
    auto second = makeService();
    // A QCoro task starts running when it is called, so both requests are under way before either
    // is waited for.
    auto first = svc->appendImages(id, {QStringLiteral("a.jpg"), QStringLiteral("b.jpg")});
    auto other = second->appendImages(id, {QStringLiteral("c.jpg"), QStringLiteral("a.jpg")});
    const QStringList one = runTask(std::move(first));
    const QStringList two = runTask(std::move(other));
    EXPECT_EQ(one, (QStringList{"a.jpg", "b.jpg"}));
    // Each call returns the whole list after its own append, not just its additions. "a.jpg" was
    // already there and is not added again.
    EXPECT_EQ(two, (QStringList{"a.jpg", "b.jpg", "c.jpg"}));
    EXPECT_EQ(texts(row(id)["kepek"]), two);
    // The location had no main photo, so the first appended one became it.
    EXPECT_EQ(row(id)["kep_url"].toString(), "a.jpg");
    // Nothing to add gives an empty list, although this location has three photos by now.
    EXPECT_TRUE(runTask(svc->appendImages(id, {})).isEmpty());
    // A location that is not there is an error for the caller.
    EXPECT_ANY_THROW(runTask(svc->appendImages(id + 100000, {QStringLiteral("x.jpg")})));
}

// When the main photo is removed, the first remaining one takes its place; otherwise it stays.
// With no photo left it becomes null. Names that are not in the list, such as "x.jpg", are
// ignored.
TEST_F(LocationWrites, RemovingPhotosMovesTheMainPhoto) {
    const struct {
        const char *name;
        QStringList remove;
        QStringList left;
        // nullopt stands for a null `kep_url`, which is checked apart from the text because
        // toString() turns null into an empty string.
        std::optional<QString> main;
    } cases[] = {
        {"main photo", {"a.jpg"}, {"b.jpg", "c.jpg"}, "b.jpg"},
        {"other photo", {"b.jpg", "x.jpg"}, {"a.jpg", "c.jpg"}, "a.jpg"},
        {"every photo", {"c.jpg", "a.jpg", "b.jpg"}, {}, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 id = makeLocation();
        // The starting state is written by SQL, so a fault in appendImages cannot disturb this
        // test.
        LocalBackend::shared().sql(
            QStringLiteral("update public.locations set kepek = $2, kep_url = 'a.jpg' "
                           "where id = $1"),
            {id, QStringList{"a.jpg", "b.jpg", "c.jpg"}});
        runTask(svc->removeImages(id, c.remove));
        const QJsonObject after = row(id);
        EXPECT_EQ(texts(after["kepek"]), c.left);
        if (c.main)
            EXPECT_EQ(after["kep_url"].toString(), *c.main);
        else
            EXPECT_TRUE(after["kep_url"].isNull());
    }
    // A location that is not there: nothing happens.
    runTask(svc->removeImages(-5, {QStringLiteral("a.jpg")}));
}

// Two services set the fee of the same phase at once. The result has to be one row with the later
// fee, not two rows or an error for the one that loses the race.
TEST_F(LocationWrites, PhaseFeeKeepsOneRowPerPhase) {
    const qint64 id = makeLocation();
    auto first = svc->setPhaseFee(id, QStringLiteral("hold"), 100);
    auto otherService = makeService();
    auto second = otherService->setPhaseFee(id, QStringLiteral("hold"), 250.5);
    runTask(std::move(first));
    runTask(std::move(second));
    runTask(svc->setPhaseFee(id, QStringLiteral("extra"), 7));
    // Listing all rows of the location makes a duplicate visible: a second "hold" row would add
    // another entry to the text. "extra" is stored as well, with -1 as its `sorrend`.
    EXPECT_EQ(sqlValue(QStringLiteral("select string_agg(format('%s %s %s %s', nev, egyseg, ar, "
                                      "sorrend), ',' order by nev) from "
                                      "public.location_rate_card where location_id = $1"),
                       {id}),
              QStringLiteral("extra day 7 -1,hold day 250.5 2"));
}

namespace {

// Hides a backend procedure for the life of the guard, as a deployment without it. With
// `reloaded` the REST layer's schema cache forgets it too, so the call is refused before it
// reaches the database (PGRST202); without, the database refuses it (42883).
class HiddenProcedure {
public:
    HiddenProcedure(backend::BackendClient &client, QString name, QString args, bool reloaded)
        : name_(std::move(name)), args_(std::move(args)) {
        // The argument types are part of the statement because PostgreSQL identifies a function by
        // its name and argument types together.
        LocalBackend::shared().sql(QStringLiteral("alter function public.%1(%2) rename to %1_hidden")
                                       .arg(name_, args_));
        if (!reloaded) return;
        // An unknown procedure makes the REST layer read the schema again.
        try {
            // The error is the expected answer and is swallowed; the call is made for its side
            // effect on the schema cache.
            runTask(client.rpc(QStringLiteral("kv_no_such_procedure"), QJsonObject{}).value());
        } catch (const backend::QueryError &) {
        }
    }
    // Gives the procedure its name back at the end of the scope, also when a check inside threw.
    // The database is shared, so later tests would otherwise run without it.
    ~HiddenProcedure() {
        LocalBackend::shared().sql(QStringLiteral("alter function public.%1_hidden(%2) rename to %1")
                                       .arg(name_, args_));
    }
    // The code the backend answers a call of the procedure with.
    static QString codeOf(backend::BackendClient &client, const QString &name, QJsonObject args) {
        try {
            runTask(client.rpc(name, args).value());
        } catch (const backend::QueryError &e) {
            return e.code();
        }
        // An answered call gives an empty code, which matches neither expected one, so a procedure
        // that was not really hidden fails the test.
        return {};
    }

private:
    QString name_, args_;
};

}  // namespace

// Every procedure the program calls falls back to its own steps when the backend answers that it
// has no such procedure, by either code.
TEST_F(LocationWrites, EachProcedureFallsBackOnBothMissingProcedureCodes) {
    // The round without reload goes first: 42883 needs a REST layer that still knows the procedure
    // and passes the call on, and the other round makes it forget.
    for (const bool reloaded : {false, true}) {
        const QString expected = reloaded ? QStringLiteral("PGRST202") : QStringLiteral("42883");
        SCOPED_TRACE(expected.toStdString());
        {
            HiddenProcedure hidden(*client, QStringLiteral("append_location_images"),
                                   QStringLiteral("bigint, text[]"), reloaded);
            const qint64 id = makeLocation();
            // Proves that the backend answers with the intended code before the fallback is tried.
            // Without this, the service could succeed through the procedure itself and the test
            // would show nothing.
            EXPECT_EQ(HiddenProcedure::codeOf(*client, QStringLiteral("append_location_images"),
                                              {{"p_location_id", id}, {"p_urls", QJsonArray{"z"}}}),
                      expected);
            // The fallback must give the same result as the procedure: the full list returned, the
            // list saved and the first photo as the main one.
            EXPECT_EQ(runTask(svc->appendImages(id, {QStringLiteral("a.jpg"), QStringLiteral("b.jpg")})),
                      (QStringList{"a.jpg", "b.jpg"}));
            EXPECT_EQ(texts(row(id)["kepek"]), (QStringList{"a.jpg", "b.jpg"}));
            EXPECT_EQ(row(id)["kep_url"].toString(), "a.jpg");
        }
        {
            HiddenProcedure hidden(*client, QStringLiteral("remove_location_images"),
                                   QStringLiteral("bigint, text[]"), reloaded);
            const qint64 id = makeLocation();
            LocalBackend::shared().sql(
                QStringLiteral("update public.locations set kepek = $2, kep_url = 'a.jpg' "
                               "where id = $1"),
                {id, QStringList{"a.jpg", "b.jpg"}});
            EXPECT_EQ(HiddenProcedure::codeOf(*client, QStringLiteral("remove_location_images"),
                                              {{"p_location_id", id}, {"p_urls", QJsonArray{"z"}}}),
                      expected);
            // Removes the main photo, so the fallback also has to move `kep_url` on to "b.jpg".
            runTask(svc->removeImages(id, {QStringLiteral("a.jpg")}));
            EXPECT_EQ(texts(row(id)["kepek"]), QStringList{"b.jpg"});
            EXPECT_EQ(row(id)["kep_url"].toString(), "b.jpg");
        }
        {
            HiddenProcedure hidden(*client, QStringLiteral("delete_locations"),
                                   QStringLiteral("bigint[]"), reloaded);
            const qint64 id = makeLocation();
            // -1 matches no location, so the probe would delete nothing even if the procedure were
            // still reachable.
            EXPECT_EQ(HiddenProcedure::codeOf(*client, QStringLiteral("delete_locations"),
                                              {{"p_ids", QJsonArray{-1}}}),
                      expected);
            runTask(svc->deleteMany({id}));
            // Counted in the database, so the fallback has to have really deleted the row and not
            // just returned without an error.
            EXPECT_EQ(sqlValue(QStringLiteral("select count(*) from public.locations where id = $1"),
                               {id}),
                      "0");
        }
    }
}
