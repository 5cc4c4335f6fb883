// The security schedule, guard lines and rates against the local backend: what each read asks
// for in each scope, the writes' rows, the rates row per document, the offline queue with the
// cache mirror, and the refusals.
#include <QFile>
#include <QUrl>

#include <gtest/gtest.h>

#include "app/services/budget/budget_fixture.h"
#include "services/budget/security/security_service.h"
#include "services/offline/sync_queue.h"
#include "support/tcp_relay.h"
#include "support/sync_replay.h"

using namespace budget_test;
using testing_support::TcpRelay;

namespace {

// Rows are put in and looked up by plain SQL in these tests, past SecurityService, so a wrong
// write cannot be hidden by a read with the same mistake. The project, the team and the signed-in
// client come from BudgetTest.
class SecurityServiceTest : public BudgetTest {
protected:
    // An invalid QVariant goes in as null, so place({}, ...) makes a row that belongs to no
    // document, and a missing start leaves shoot_start null. The casts in the statement give those
    // parameters a type even when they are null. An empty projectId stands for the fixture's own
    // project.
    qint64 place(const QVariant &draftId, const QString &nev, const QVariant &start = {},
                 const QString &projectId = {}) {
        return sqlId(QStringLiteral("insert into public.security_locations (project_id, draft_id, "
                                    "nev, shoot_start) values ($1, $2::bigint, $3, $4::date) "
                                    "returning id"),
                     {projectId.isEmpty() ? project : projectId, draftId, nev, start});
    }
    // The rate is fixed at 1, as the tests using this helper look at scope, type and counts. The
    // days are the JSON object as stored, day to count, for example {"2026-06-01": 2}.
    qint64 line(qint64 secLoc, const QString &type, const QString &days = QStringLiteral("{}")) {
        return sqlId(QStringLiteral("insert into public.security_lines (sec_location_id, "
                                    "guard_type, muszakdij, napszamok) values ($1, $2, 1, "
                                    "$3::jsonb) returning id"),
                     {secLoc, type, days});
    }
    // The decoded request lines the relay passed on since `from`.
    static QStringList requests(const TcpRelay &relay, int from = 0) {
        // The relay's list grows with each answered request, so a size noted before a call and
        // passed as `from` picks out that call's requests. Decoding lets the tests compare filters
        // as plain text.
        QStringList out;
        for (int i = from; i < relay.answered.size(); ++i)
            out << QUrl::fromPercentEncoding(relay.answered.at(i));
        return out;
    }
    static QStringList names(const QList<SecLocation> &locs) {
        // The order of the list is kept, so comparing names checks the sorting as well as the
        // selection.
        QStringList out;
        for (const SecLocation &l : locs) out << l.displayName();
        return out;
    }
};

}  // namespace

TEST_F(SecurityServiceTest, ReadsAskForTheirDocumentAndNothingWithoutAProject) {
    const qint64 d = draft(QStringLiteral("secu"), true);
    const qint64 other = draft(QStringLiteral("secu"));
    const QString otherProject = LocalBackend::shared().createProject(team, QStringLiteral("Másik"));
    // The later place is inserted before the earlier one, so the expected order can come from the
    // start date but not from the order of insertion.
    const qint64 late = place(d, QStringLiteral("Későbbi"), QStringLiteral("2026-06-01"));
    const qint64 early = place(d, QStringLiteral("Korábbi"), QStringLiteral("2026-05-01"));
    const qint64 free = place(d, QStringLiteral("Dátum nélkül"));
    // A place without a document must stay out of the document's reads and is the one expected
    // once no document is known.
    const qint64 loose = place({}, QStringLiteral("Dokumentum nélkül"));
    place(other, QStringLiteral("Másik dokumentum"));
    // This place has no document either but sits in another project: a read for "no document" that
    // forgot the project filter would return it too.
    place({}, QStringLiteral("Másik projekt"), {}, otherProject);
    const qint64 l1 = line(late, QStringLiteral("day"), QStringLiteral(R"({"2026-06-01": 2})"));
    line(loose, QStringLiteral("night"));
    // Two rates rows of one project, told apart by the fee: 4000 belongs to the document, 5000 to
    // no document. The fee that comes back shows which scope was asked for.
    sqlValue("insert into public.security_params (project_id, draft_id, guard_fee) values "
             "($1, $2, 4000), ($1, null, 5000)",
             {project, d});
    (void)early;
    (void)free;

    TcpRelay relay(LocalBackend::shared().port());
    auto viaRelay = signedInClient(relay.url());
    SecurityService service(*viaRelay);
    // Taken after the client has signed in, so the sign-in's own requests are not searched below.
    const int before = relay.answered.size();
    // The place without a start comes last because nulls are sorted behind the dates. The places
    // of the other document and the other project are absent.
    EXPECT_EQ(names(runTask(service.fetchSchedule())),
              (QStringList{"Korábbi", "Későbbi", "Dátum nélkül"}));
    const QList<SecurityLine> lines = runTask(service.fetchLines());
    // The night line hangs on the place without a document, so just the day line is in scope.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines.first().id, l1);
    // The counts are a list of pairs of day and count, so `second` of the first entry is the 2
    // stored for 2026-06-01.
    EXPECT_EQ(lines.first().napszamok.value(0).second, 2);
    EXPECT_EQ(runTask(service.fetchParams()).guardFee, 4000);
    const QString sched = requests(relay, before).filter("security_locations?").value(0);
    // The column constant is compared with its spaces removed, because the request carries the
    // list without them.
    EXPECT_TRUE(sched.contains("select=" + QString(SecurityService::kScheduleColumns).remove(QLatin1Char(' ')))) << sched.toStdString();
    EXPECT_TRUE(sched.contains("project_id=eq." + project));
    EXPECT_TRUE(sched.contains(QStringLiteral("draft_id=eq.%1").arg(d)));
    EXPECT_TRUE(sched.contains("order=shoot_start.asc.nullslast,created_at.asc.nullslast"));
    const QString lineReq = requests(relay, before).filter("security_lines?").value(0);
    // A line is tied to its project and document through its place, so both filters have to go on
    // the joined security_locations.
    EXPECT_TRUE(lineReq.contains("security_locations.project_id=eq." + project)) << lineReq.toStdString();
    EXPECT_TRUE(lineReq.contains(QStringLiteral("security_locations.draft_id=eq.%1").arg(d)));
    EXPECT_TRUE(lineReq.contains("order=created_at.asc.nullslast"));
    // The read leaves a cache file whose name holds both the project and the document, which keeps
    // the lists of two documents apart.
    EXPECT_TRUE(QFile::exists(LocalDataCache::fileFor(QStringLiteral("secsched_%1_%2").arg(project).arg(d))));

    // No document known anywhere: the rows without one, also through the join.
    sqlValue(QStringLiteral("update public.budget_versions set fo = false"));
    // With the flag cleared in the database, a document could still be found through the drafts
    // held in the program or the stored preference, so these go as well.
    clearDrafts();
    AppPaths::settings()->remove(foDraftPrefKey(QStringLiteral("secu")));
    EXPECT_EQ(names(runTask(service.fetchSchedule())), QStringList{"Dokumentum nélkül"});
    const QList<SecurityLine> looseLines = runTask(service.fetchLines());
    ASSERT_EQ(looseLines.size(), 1);
    EXPECT_EQ(looseLines.first().guardType, "night");
    // The same call gave 4000 while the document was known; now it has to take the row whose
    // draft_id is null.
    EXPECT_EQ(runTask(service.fetchParams()).guardFee, 5000);
    // Without a document the cache key ends in "fo" where the document's id would stand.
    EXPECT_EQ(SecurityService::schedKey(std::nullopt), QStringLiteral("secsched_%1_fo").arg(project));
    // In SQL an equality with null matches no row, so the missing document has to be asked for
    // with is.null. The last request is checked because the earlier ones still carry the
    // document's id.
    EXPECT_TRUE(requests(relay).filter("security_locations?").last().contains("draft_id=is.null"));
    EXPECT_TRUE(requests(relay).filter("security_lines?").last().contains(
        "security_locations.draft_id=is.null"));

    // Without a project nothing is asked.
    currentProject().set(std::nullopt);
    // The unchanged count further down proves that reads and writes stop before a request is sent,
    // and not that the server turned them away.
    const int quiet = relay.answered.size();
    EXPECT_TRUE(runTask(service.fetchSchedule()).isEmpty());
    EXPECT_TRUE(runTask(service.fetchLines()).isEmpty());
    // The reads answer with empty lists and default rates, while the writes below throw, so a
    // change cannot get lost unnoticed.
    EXPECT_EQ(runTask(service.fetchParams()), SecurityParams());
    EXPECT_EQ(relay.answered.size(), quiet);
    EXPECT_ANY_THROW(runTask(service.addScheduleLocation({}, false, "x", 0, 1, QDate(2026, 5, 1), 0)));
    EXPECT_ANY_THROW(runTask(service.addLine("day", late, 1)));
    EXPECT_ANY_THROW(runTask(service.updateParams({})));
    EXPECT_EQ(relay.answered.size(), quiet);
}

TEST_F(SecurityServiceTest, WritesTheirColumnsAndOneRatesRowPerDocument) {
    const qint64 d = draft(QStringLiteral("secu"), true);
    const qint64 pool = makeLocation(QStringLiteral("Malom"));
    SecurityService service(*client);
    // After the name come the prep days (2), the shooting days (5), the start and the wrap days
    // (1); the last argument links the pool location.
    const qint64 id = runTask(service.addScheduleLocation(QStringLiteral("B1"), true, "Szabad", 2, 5,
                                                          QDate(2026, 5, 4), 1, pool));
    EXPECT_GT(id, 0);
    // When no hold days are given the column stays null; it does not become an empty array.
    EXPECT_EQ(column("security_locations", id, "hold_napok"), "<null>");
    EXPECT_EQ(column("security_locations", id, "draft_id"), QString::number(d));
    EXPECT_EQ(column("security_locations", id, "shoot_start"), "2026-05-04");
    const qint64 held = runTask(service.addScheduleLocation({}, false, "Tartott", 0, 2, QDate(2026, 5, 4),
                                                            0, std::nullopt, {"2026-05-05"}));
    EXPECT_EQ(column("security_locations", held, "hold_napok"), "{2026-05-05}");
    // The pool location's name, hold days and set come embedded; deleting it clears the link.
    const QList<SecLocation> read = runTask(service.fetchSchedule());
    // Both places start on 2026-05-04, so the creation time decides the order and the linked
    // place, added first, is read first.
    ASSERT_EQ(read.size(), 2);
    EXPECT_EQ(read.first().locationNev, "Malom");
    sqlValue("delete from public.locations where id = $1", {pool});
    // Deleting the pool location empties the link but keeps the place, whose own name "Szabad" is
    // still there in the check after the update.
    EXPECT_EQ(column("security_locations", id, "location_id"), "<null>");

    // The update takes no name, so the stored one has to survive. A base name of nullopt is
    // written as null and does not mean "leave as it is".
    runTask(service.updateScheduleLocation(id, std::nullopt, false, 1, 2, QDate(2026, 6, 1), 3));
    // concat_ws leaves out nulls, so the coalesce is needed to make the missing base name visible
    // as "-".
    EXPECT_EQ(sqlValue("select concat_ws('|', nev, shoot_start, prep_days, shoot_days, wrap_days, "
                       "has_base, coalesce(base_nev, '-')) from public.security_locations where id = $1",
                       {id}),
              "Szabad|2026-06-01|1|2|3|f|-");

    runTask(service.addLine("base", id, 91200, {{"2026-06-01", 1.5}}));
    const QList<SecurityLine> lines = runTask(service.fetchLines());
    ASSERT_EQ(lines.size(), 1);
    // The new day map replaces the old one and is not merged with it: 2026-06-01 with its 1.5 is
    // gone and just 2026-06-02 is left.
    runTask(service.updateLine(lines.first().id, "night", {{"2026-06-02", 2}}, 45600));
    EXPECT_EQ(sqlValue("select concat_ws('|', guard_type, muszakdij, napszamok::text) from "
                       "public.security_lines where id = $1",
                       {lines.first().id}),
              R"(night|45600|{"2026-06-02": 2})");
    runTask(service.deleteLine(lines.first().id));
    runTask(service.deleteScheduleLocation(held));
    EXPECT_EQ(count("security_lines", "sec_location_id = $1", {id}), 0);
    EXPECT_EQ(count("security_locations", "id = $1", {held}), 0);

    // The first rates write of a document inserts its row; the next updates it.
    const QString rates = QStringLiteral("select concat_ws('|', guard_fee, shift_hours, "
                                         "coalesce(base_shift_hours::text, '-'), admin_heti, "
                                         "permission_fee, admin_total) from public.security_params "
                                         "where project_id = $1 and draft_id = $2");
    // The base hours are written when setBaseShiftHours is true. The flag separates "do not touch
    // them" from "clear them", which an empty value alone could not do.
    runTask(service.updateParams({.guardFee = 4000, .shiftHours = 10, .adminHeti = 5, .permissionFee = 6,
                                  .adminTotal = 7, .baseShiftHours = 20, .setBaseShiftHours = true}));
    EXPECT_EQ(sqlValue(rates, {project, d}), "4000|10|20|5|6|7");
    // Without the flag the stored 20 stays, but the fees left out are not kept: they are written
    // with their defaults, so 5, 6 and 7 become 0.
    runTask(service.updateParams({.guardFee = 4100, .shiftHours = 11}));
    EXPECT_EQ(sqlValue(rates, {project, d}), "4100|11|20|0|0|0");
    // The flag with no value clears the base hours to null.
    runTask(service.updateParams({.guardFee = 4100, .shiftHours = 11, .setBaseShiftHours = true}));
    EXPECT_EQ(sqlValue(rates, {project, d}), "4100|11|-|0|0|0");
    EXPECT_EQ(count("security_params", "project_id = $1", {project}), 1);
    // With no base hours stored, the base shift counts as twice the shift hours: 2 × 11 = 22 hours
    // at 4100, which gives 90200.
    EXPECT_EQ(runTask(service.fetchParams()).baseRate(), 4100 * 22);
}

TEST_F(SecurityServiceTest, OfflineWritesAreQueuedMirroredAndReplayed) {
    const qint64 d = draft(QStringLiteral("secu"), true);
    TcpRelay relay(LocalBackend::shared().port());
    auto viaRelay = signedInClient(relay.url());
    SyncQueue queue;
    // The queue sends through the same relay as the service, so cutting the relay stops the direct
    // requests and the replays together.
    queue.setClient(viaRelay.get());
    SecurityService service(*viaRelay, &queue);
    // A failed rates read with nothing cached is raised, not taken for the default rates.
    relay.cut = true;
    EXPECT_ANY_THROW(runTask(service.fetchParams()));
    relay.cut = false;
    // The reads the program made before the line went.
    ASSERT_TRUE(runTask(service.fetchSchedule()).isEmpty());
    // These reads also fill the caches for lines and rates, which the offline reads and the
    // mirrored writes further down build on.
    ASSERT_TRUE(runTask(service.fetchLines()).isEmpty());
    ASSERT_EQ(runTask(service.fetchParams()), SecurityParams());
    // Another document's cached rows never answer for this one offline.
    const qint64 other = draft(QStringLiteral("secu"));
    sqlValue("insert into public.security_locations (project_id, draft_id, nev) values ($1, $2, 'Másik')",
             {project, other});
    aktivSecuDraft().set(other);
    // This read puts a list with one place into the other document's cache. If the offline read
    // below used the wrong key, it would show that place.
    ASSERT_EQ(runTask(service.fetchSchedule()).size(), 1);
    // With no active document chosen, the service falls back to the document created first, which
    // is the one the rest of the test writes to.
    aktivSecuDraft().set(std::nullopt);

    relay.cut = true;
    ASSERT_TRUE(runTask(service.fetchSchedule()).isEmpty());
    // The offline write still returns an id, a negative one, so that the place can be shown and
    // referred to before the server has given it a real id.
    const qint64 tempPlace = runTask(service.addScheduleLocation({}, false, "Offline hely", 0, 2,
                                                                 QDate(2026, 5, 4), 0));
    EXPECT_LT(tempPlace, 0);
    const QList<SecLocation> shown = runTask(service.fetchSchedule());
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.first().id, tempPlace);
    EXPECT_EQ(shown.first().displayName(), "Offline hely");

    // The line points at the temporary id of a place that is itself still waiting, so the replay
    // has to store the place first and put its real id into the line.
    runTask(service.addLine("day", tempPlace, 45600));
    const QList<SecurityLine> lines = runTask(service.fetchLines());
    ASSERT_EQ(lines.size(), 1);
    ASSERT_LT(lines.first().id, 0);
    // Each offline write starts a replay of its own, which fails on the cut line and puts the
    // insert back; an insert still out on that attempt is not waiting to take an update in.
    ASSERT_TRUE(testing_support::spinUntil([&] { return !queue.isProcessing(); }));
    // Counted once the queue is idle, as the number that the merge must leave unchanged and the
    // rates change must raise by one.
    const int queued = queue.operations().size();
    runTask(service.updateLine(lines.first().id, "day", {{"2026-05-04", 3}}, 45600));
    EXPECT_EQ(queue.operations().size(), queued);  // merged into the waiting insert

    runTask(service.updateParams({.guardFee = 4200, .shiftHours = 12}));
    EXPECT_EQ(queue.operations().size(), queued + 1);
    // The line is still cut, so the new fee can only come from the cache that the queued write
    // changed.
    EXPECT_EQ(runTask(service.fetchParams()).guardFee, 4200);

    relay.cut = false;
    testing_support::replayQueue(queue);
    EXPECT_TRUE(queue.operations().isEmpty()) << QJsonDocument(queue.operations()).toJson().toStdString();
    EXPECT_EQ(count("security_locations", "draft_id = $1 and nev = 'Offline hely'", {d}), 1);
    // The join finds the line only if its temporary place id was replaced by the stored one. The
    // count of 3 shows that the merged update went out with the insert.
    EXPECT_EQ(sqlValue("select l.napszamok::text from public.security_lines l join "
                       "public.security_locations s on s.id = l.sec_location_id where s.draft_id = $1",
                       {d}),
              R"({"2026-05-04": 3})");
    // A second offline rates change of the same document replays onto the same row.
    relay.cut = true;
    runTask(service.updateParams({.guardFee = 4300, .shiftHours = 12}));
    relay.cut = false;
    testing_support::replayQueue(queue);
    EXPECT_TRUE(queue.operations().isEmpty());
    EXPECT_EQ(count("security_params", "project_id = $1 and draft_id = $2", {project, d}), 1);
    EXPECT_EQ(sqlValue("select guard_fee from public.security_params where project_id = $1", {project}),
              "4300");

    // A refusal is raised, not queued.
    currentProject().set(projectValue(QStringLiteral("not-a-uuid")));
    // The server answers this project id with an error. That differs from a cut line: a repeat
    // would fail again, so the error goes to the caller and the queue stays empty.
    EXPECT_ANY_THROW(runTask(service.updateParams({.guardFee = 1})));
    EXPECT_ANY_THROW(runTask(service.addScheduleLocation({}, false, "x", 0, 1, QDate(2026, 5, 1), 0)));
    EXPECT_TRUE(queue.operations().isEmpty());
}

TEST_F(SecurityServiceTest, AnotherTeamsMemberReadsAndChangesNothing) {
    auto &lb = LocalBackend::shared();
    const qint64 d = draft(QStringLiteral("secu"), true);
    const qint64 ours = place(d, QStringLiteral("Miénk"));
    const qint64 ourLine = line(ours, QStringLiteral("day"), QStringLiteral(R"({"2026-05-04": 1})"));
    const QString strangerEmail = lb.uniqueEmail(QStringLiteral("stranger"));
    const QString stranger = lb.createUser(strangerEmail, password);
    lb.createTeam(QStringLiteral("Másik csapat"), stranger);
    // signedInClient signs in with the fixture's `email`, so changing it makes the next client the
    // stranger. The current project and document stay those of the first team.
    email = strangerEmail;
    auto other = signedInClient(lb.url());
    SyncQueue queue;
    SecurityService service(*other, &queue);
    // The rows of another team are simply not visible, so the reads give empty lists and no error.
    EXPECT_TRUE(runTask(service.fetchSchedule()).isEmpty());
    EXPECT_TRUE(runTask(service.fetchLines()).isEmpty());
    // Updates and deletes that match no visible row are not errors, so these calls return
    // normally. That nothing changed can be seen only in the database checks at the end; the
    // inserts, by contrast, are refused and throw.
    runTask(service.updateLine(ourLine, "night", {}, 0));
    runTask(service.updateLines({{ourLine, "night", {}, 0}}));
    EXPECT_ANY_THROW(runTask(service.addLines({{"day", ours, 1, {}}})));
    runTask(service.deleteLine(ourLine));
    runTask(service.deleteScheduleLocation(ours));
    // The stranger sees no rates row, so this ends as a refused insert, and the count below
    // confirms that no row was made.
    EXPECT_ANY_THROW(runTask(service.updateParams({.guardFee = 1})));
    EXPECT_ANY_THROW(runTask(service.addLine("day", ours, 1)));
    EXPECT_EQ(column("security_lines", ourLine, "guard_type"), "day");
    EXPECT_EQ(count("security_locations", "id = $1", {ours}), 1);
    EXPECT_EQ(count("security_params", "project_id = $1", {project}), 0);
    EXPECT_TRUE(queue.operations().isEmpty());
}

TEST_F(SecurityServiceTest, BulkLineWritesGoInOneRequestAndOfflineAreQueuedMirroredAndReplayed) {
    const qint64 d = draft(QStringLiteral("secu"), true);
    const qint64 p = place(d, QStringLiteral("Hely"));
    const qint64 l1 = line(p, QStringLiteral("day"));
    const qint64 l2 = line(p, QStringLiteral("night"));
    // Reads the stored counts as text straight from the database, so neither the cache nor the
    // service's own decoding can affect the comparison.
    const auto dayMap = [](qint64 id) {
        return sqlValue("select napszamok::text from public.security_lines where id = $1", {id});
    };
    TcpRelay relay(LocalBackend::shared().port());
    auto viaRelay = signedInClient(relay.url());
    // The queue and the service live on the heap so that the test can destroy them midway and play
    // a restart of the program.
    auto queue = std::make_unique<SyncQueue>();
    queue->setClient(viaRelay.get());
    auto service = std::make_unique<SecurityService>(*viaRelay, queue.get());
    ASSERT_EQ(runTask(service->fetchLines()).size(), 2);  // the cached list the offline writes patch

    // Online: the lines' writes are one call; a line named twice gets its last entry.
    int before = relay.answered.size();
    // The first line is named twice, with count 1 at rate 10 and then count 3 at rate 30; the
    // stored row must end up with 3 and 30.
    runTask(service->updateLines({{l1, "day", {{"2026-05-04", 1}}, 10},
                                 {l2, "night", {{"2026-05-05", 2}}, 20},
                                 {l1, "day", {{"2026-05-04", 3}}, 30}}));
    QStringList sent = requests(relay, before);
    // The procedure's name contains "security_lines" too, so this count covers the call itself and
    // would also show any extra request to the table.
    EXPECT_EQ(sent.filter("security_lines").size(), 1) << sent.join('\n').toStdString();
    EXPECT_EQ(sent.filter("POST /rest/v1/rpc/security_lines_update").size(), 1);
    EXPECT_EQ(dayMap(l1), R"({"2026-05-04": 3})");
    EXPECT_EQ(column("security_lines", l1, "muszakdij"), "30");
    EXPECT_EQ(dayMap(l2), R"({"2026-05-05": 2})");
    // A write of the rate alone leaves the stored counts.
    runTask(service->updateLines({{l2, "night", {}, 25, false}}));
    EXPECT_EQ(dayMap(l2), R"({"2026-05-05": 2})");
    EXPECT_EQ(column("security_lines", l2, "muszakdij"), "25");
    before = relay.answered.size();
    const std::optional<QList<SecurityLine>> added =
        runTask(service->addLines({{"base", p, 5, {{"2026-05-06", 1}}}, {"day", p, 6, {}}}));
    sent = requests(relay, before);
    EXPECT_EQ(sent.filter("security_lines").size(), 1) << sent.join('\n').toStdString();
    EXPECT_EQ(count("security_lines", "sec_location_id = $1 and guard_type = 'base' and muszakdij = 5", {p}), 1);
    // Two lines from the setup and the two just added.
    EXPECT_EQ(count("security_lines", "sec_location_id = $1", {p}), 4);
    // The new lines come back as stored, in the order given.
    ASSERT_TRUE(added);
    ASSERT_EQ(added->size(), 2);
    // The id is compared with the stored row's, since the caller needs the real id to update or
    // delete the new line later.
    EXPECT_EQ(added->at(0).id, sqlId("select id from public.security_lines where sec_location_id = $1 "
                                     "and guard_type = 'base'", {p}));
    EXPECT_EQ(added->at(0).napszamok, (SecurityService::DayCounts{{"2026-05-06", 1}}));
    EXPECT_EQ(added->at(1).guardType, "day");
    EXPECT_EQ(added->at(1).muszakdij, 6);
    EXPECT_EQ(added->at(1).secLocationId, p);

    // A backend without the bulk procedure: the lines are written one by one.
    LocalBackend::shared().sql("alter function public.security_lines_update(jsonb) rename to security_lines_update_gone");
    before = relay.answered.size();
    // The second entry has an empty day map but not the `false` that protects the counts, so its
    // counts are cleared to {}, unlike in the write of the rate alone above.
    runTask(service->updateLines({{l1, "day", {{"2026-05-07", 4}}, 40}, {l2, "night", {}, 41}}));
    // The backend is shared, so the procedure gets its name back before the test goes on.
    LocalBackend::shared().sql("alter function public.security_lines_update_gone(jsonb) rename to security_lines_update");
    // One PATCH for each of the two lines shows that the fallback was really used.
    EXPECT_EQ(requests(relay, before).filter("PATCH /rest/v1/security_lines").size(), 2);
    EXPECT_EQ(dayMap(l1), R"({"2026-05-07": 4})");
    EXPECT_EQ(dayMap(l2), "{}");
    EXPECT_EQ(column("security_lines", l2, "muszakdij"), "41");

    // Offline: each line and each new line is queued and mirrored as its single write is...
    ASSERT_EQ(runTask(service->fetchLines()).size(), 4);
    // The list of four lines was read just before the cut, so the cache matches the database when
    // the offline writes start to change it.
    relay.cut = true;
    const int queued = queue->operations().size();
    runTask(service->updateLines({{l1, "day", {{"2026-05-08", 5}}, 50}, {l2, "night", {{"2026-05-09", 6}}, 60}}));
    // Offline there are no stored rows to hand back, so the result is empty, although both lines
    // are queued.
    EXPECT_FALSE(runTask(service->addLines({{"base", p, 7, {{"2026-05-10", 7}}}, {"day", p, 8, {}}})));
    // The rate alone: merged into the line's waiting update, whose counts it leaves.
    runTask(service->updateLines({{l1, "day", {}, 55, false}}));
    // Two updates and two inserts make four; the write of the rate alone adds none because it
    // joins the update already waiting for that line.
    EXPECT_EQ(queue->operations().size(), queued + 4);
    const QList<SecurityLine> shown = runTask(service->fetchLines());
    // The four cached lines and the two new ones, which carry negative ids until the replay.
    ASSERT_EQ(shown.size(), 6);
    QHash<qint64, SecurityLine> byId;
    int temporary = 0;
    for (const SecurityLine &l : shown) {
        byId.insert(l.id, l);
        if (l.id < 0) ++temporary;
    }
    EXPECT_EQ(temporary, 2);
    EXPECT_EQ(byId.value(l1).napszamok, (SecurityService::DayCounts{{"2026-05-08", 5}}));
    // The rate is the later 55 and not 50, while the counts above are still those of the first
    // offline write.
    EXPECT_EQ(byId.value(l1).muszakdij, 55);
    EXPECT_EQ(byId.value(l2).muszakdij, 60);

    // ... and, across a restart, replayed once the line is back.
    service.reset();
    // The waiting operations have to be written out before the queue is destroyed, as the new
    // queue starts from what was saved.
    queue->flush();
    queue.reset();
    // The line comes back only after the old queue is gone, so the replay has to be done by the
    // restarted one.
    relay.cut = false;
    SyncQueue restarted;
    restarted.setClient(viaRelay.get());
    // Brings back the saved operations; without it the new queue would be empty and the check
    // after the replay would prove nothing.
    restarted.load();
    testing_support::replayQueue(restarted);
    EXPECT_TRUE(restarted.operations().isEmpty())
        << QJsonDocument(restarted.operations()).toJson().toStdString();
    EXPECT_EQ(dayMap(l1), R"({"2026-05-08": 5})");
    EXPECT_EQ(column("security_lines", l1, "muszakdij"), "55");
    EXPECT_EQ(dayMap(l2), R"({"2026-05-09": 6})");
    EXPECT_EQ(column("security_lines", l2, "muszakdij"), "60");
    // Four stored lines and two replayed inserts: a new line sent twice would make seven.
    EXPECT_EQ(count("security_lines", "sec_location_id = $1", {p}), 6);
    // Looks for the rate and the counts together, so the replayed insert must have kept its day
    // map through the restart.
    EXPECT_EQ(count("security_lines", "sec_location_id = $1 and muszakdij = 7 and "
                                      "napszamok = '{\"2026-05-10\": 7}'::jsonb", {p}), 1);
}
