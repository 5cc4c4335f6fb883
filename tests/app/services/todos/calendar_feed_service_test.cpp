// The calendar feed against the local backend: one token per user and project, its address,
// a new address that retires the old one, and the feed function's calendar of the project's
// dated to-dos and shoot phases, read back through platform/ics.
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <gtest/gtest.h>

#include "app/services/recce/recce_fixture.h"
#include "platform/backend/backend_error.h"
#include "platform/ics/ics_calendar.h"
#include "services/todos/calendar_feed_service.h"
#include "services/todos/calendar_ics.h"
#include "services/todos/todo_service.h"
#include "support/signin_fixture.h"

using namespace recce_test;
using testing_support::spinUntil;

namespace {

// The service builds its addresses from an environment variable, so the fixture points that at the
// local backend for each test and puts the earlier value back afterwards.
class CalendarFeedTest : public RecceTest {
protected:
    void SetUp() override {
        RecceTest::SetUp();
        before = qgetenv("KESTROVA_BACKEND_URL");
        qputenv("KESTROVA_BACKEND_URL", LocalBackend::shared().url().toUtf8());
    }
    void TearDown() override {
        qputenv("KESTROVA_BACKEND_URL", before);
        RecceTest::TearDown();
    }
    // The feed as a calendar program fetches it: no key, no sign-in.
    std::pair<int, QByteArray> fetch(const QString &url) {
        QNetworkAccessManager nam;
        QNetworkReply *reply = nam.get(QNetworkRequest(QUrl(url)));
        // The request is asynchronous, and waiting here runs the event loop that completes it.
        EXPECT_TRUE(spinUntil([&] { return reply->isFinished(); }));
        // Without an HTTP reply the attribute is invalid and becomes 0, which none of the expected
        // statuses match.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray body = reply->readAll();
        reply->deleteLater();
        return {status, body};
    }
    QByteArray before;
};

}  // namespace

TEST_F(CalendarFeedTest, OneTokenPerUserAndProjectAndNoneWithoutAProject) {
    CalendarFeedService feeds(*client);
    const std::optional<QString> first = runTask(feeds.ensureToken());
    ASSERT_TRUE(first.has_value());
    EXPECT_GE(first->size(), 32);
    // The second call must find the stored token. A new one each time would break addresses that
    // people have already subscribed to.
    EXPECT_EQ(runTask(feeds.ensureToken()), first);
    // Counted in the table as well, since equal return values alone would not reveal a spare row.
    EXPECT_EQ(sqlValue("select count(*) from public.calendar_feeds where project_id = $1", {project}), "1");
    EXPECT_EQ(sqlValue("select created_by::text from public.calendar_feeds where project_id = $1", {project}), userId);

    // The address carries the token percent-encoded; the subscription form only swaps the scheme.
    EXPECT_EQ(CalendarFeedService::feedUrl("a b&c/="),
              LocalBackend::shared().url() + "/functions/v1/calendar-feed?token=a%20b%26c%2F%3D");
    qputenv("KESTROVA_BACKEND_URL", "https://abc.supabase.co");
    EXPECT_EQ(CalendarFeedService::webcalUrl("t1"), "webcal://abc.supabase.co/functions/v1/calendar-feed?token=t1");
    qputenv("KESTROVA_BACKEND_URL", LocalBackend::shared().url().toUtf8());

    // A token belongs to a user and a project. With no project selected the result is empty, not
    // an error.
    currentProject().set(std::nullopt);
    EXPECT_EQ(runTask(feeds.ensureToken()), std::nullopt);
}

TEST_F(CalendarFeedTest, TheFeedServesTheProjectAndANewAddressRetiresTheOldOne) {
    // Two to-dos with dates and one without, which has no place in a calendar. The one with a time
    // becomes a timed event, the other an all-day event.
    sqlValue("insert into public.todos (team_id, project_id, cim, datum, ido, status) values "
             "($1, $2, 'Bejárás, kulccsal', '2026-03-05', '9:30', 'open'), "
             "($1, $2, 'Engedély', '2026-03-06', null, 'open'), "
             "($1, $2, 'Dátum nélkül', null, null, 'open')",
             {team, project});
    // A dated to-do of the same team in another project, to show that the feed is limited by
    // project and not by team.
    const QString other = LocalBackend::shared().createProject(team, "Másik");
    sqlValue("insert into public.todos (team_id, project_id, cim, datum) values ($1, $2, 'Más projekt', '2026-03-05')",
             {team, other});
    const qint64 loc = makeLocation("Gozsdu-udvar");
    // The phases are counted out from the shoot's start: one prep day before the 10th gives the
    // 9th. The hold on the 11th does not use up a shoot day, so the two shoot days are the 10th
    // and 12th, and the wrap falls on the 13th.
    sqlValue("update public.locations set shoot_start = '2026-04-10', prep_days = 1, shoot_days = 2, "
             "wrap_days = 1, hold_napok = '{2026-04-11}' where id = $1",
             {loc});

    CalendarFeedService feeds(*client);
    const QString token = *runTask(feeds.ensureToken());
    // Fetched without credentials: the token in the address is all that identifies the feed.
    const auto [status, body] = fetch(CalendarFeedService::feedUrl(token));
    ASSERT_EQ(status, 200) << body.toStdString();
    QStringList seen;
    for (const ics::IcsEvent &e : ics::IcsCalendar::read(body))
        seen << (e.allDay ? e.startDate.toString(Qt::ISODate) : e.start.toString("yyyy-MM-dd HH:mm")) + " " + e.summary;
    // The whole list is compared, so an extra event fails the test as well as a missing one. The
    // stored '9:30' comes back as 09:30.
    EXPECT_EQ(seen, (QStringList{"2026-03-05 09:30 Bejárás, kulccsal", "2026-03-06 Engedély", "2026-04-09 PREP · Gozsdu-udvar",
                                 "2026-04-10 SHOOT · Gozsdu-udvar", "2026-04-11 HOLD · Gozsdu-udvar",
                                 "2026-04-12 SHOOT · Gozsdu-udvar", "2026-04-13 WRAP · Gozsdu-udvar"}));

    // Renewing replaces the token. The old address has to stop working at once, or whoever still
    // has it would go on seeing the calendar.
    const std::optional<QString> fresh = runTask(feeds.renewToken());
    ASSERT_TRUE(fresh.has_value());
    EXPECT_NE(*fresh, token);
    EXPECT_EQ(fetch(CalendarFeedService::feedUrl(token)).first, 404);
    EXPECT_EQ(fetch(CalendarFeedService::feedUrl(*fresh)).first, 200);
    // A request that names no token is answered as a bad request, unlike the 404 for a token that
    // is no longer known.
    EXPECT_EQ(fetch(LocalBackend::shared().url() + "/functions/v1/calendar-feed?token=").first, 400);
}

TEST_F(CalendarFeedTest, AnotherUserNeitherReadsNorMakesTokensForAProjectNotTheirs) {
    CalendarFeedService mine(*client);
    // The owner's row has to exist first, so that there is something the stranger could be shown.
    runTask(mine.ensureToken());
    const signin_test::User stranger = signin_test::newUser("naptar");
    auto theirs = signin_test::signedIn(stranger);
    // The selected project is shared state and is still the owner's, so this service asks for a
    // token for a project its user has no part in.
    CalendarFeedService feeds(*theirs);
    // Not a member of the project's team: the backend refuses the new row, and the owner's token
    // is not shown.
    EXPECT_THROW(runTask(feeds.ensureToken()), backend::QueryError);
    // The one row is the owner's; the refused attempt left nothing behind.
    EXPECT_EQ(sqlValue("select count(*) from public.calendar_feeds where project_id = $1", {project}), "1");
}

// The recce tasks made for two people on one day come back without ids: each is still its own
// event, and a second export of them gives the same UIDs.
TEST_F(CalendarFeedTest, TwoPeoplesRecceTasksOfOneDayAreTwoEvents) {
    const signin_test::User bob = signin_test::newUser("naptar-recce");
    LocalBackend::shared().addMember(team, bob.id);
    const qint64 recce = sqlValue("insert into public.recces (team_id, project_id, nev) values ($1, $2, 'Buda') "
                                  "returning id",
                                  {team, project})
                             .toLongLong();
    TodoService todos(*client);
    // One day for two people makes two to-dos, which share the day, the recce and the title text
    // passed in.
    const QList<Todo> made =
        runTask(todos.createRecceTasks({{QDate(2026, 3, 5), 1}}, recce, "Buda", team, {userId, bob.id}));
    ASSERT_EQ(made.size(), 2);
    // Exports the same list anew at each call with a fresh time stamp, so a UID drawn from the
    // clock or at random would not repeat.
    const auto uids = [&] {
        QStringList out;
        const QDateTime stamp = QDateTime::currentDateTimeUtc();
        for (const ics::IcsEvent &e : ics::IcsCalendar::read(CalendarIcs::text(made, stamp))) out << e.uid;
        return out;
    };
    const QStringList first = uids();
    ASSERT_EQ(first.size(), 2);
    // Equal UIDs would make a calendar program treat the two people's tasks as one event.
    EXPECT_NE(first.at(0), first.at(1));
    // Stable UIDs let a repeated import update the events it already has instead of adding them
    // again.
    EXPECT_EQ(uids(), first);
}
