// The calendar files: the text of 3,000 dated recce tasks written through libical, beside the
// same lines written with a plain string builder (the floor); and the stand-in's feed function
// for a project of 5,000 dated to-dos and 500 locations' shoot phases, fetched as a calendar
// program does, beside the database's own read of the same rows (its floor).
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "models/todo.h"
#include "platform/ics/ics_calendar.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"
#include "services/todos/calendar_feed_service.h"
#include "services/todos/calendar_ics.h"
#include "support/bench_support.h"
#include "support/local_backend.h"

namespace {

using bench_support::await;

// Times calendar text made from in-memory tasks, by CalendarIcs::text() and by joining strings,
// and then a feed fetched over HTTP beside the database function that reads its rows. The text
// pair shares the list that tasks() builds once. The feed pair shares one Feed, which seeds its
// own project, obtains a token and keeps the finished URL. One of them requests that URL; the
// other cuts the token out of it for the SQL call.
constexpr int kTasks = 3000;

// Built on the first call and returned by reference afterwards, so both text benchmarks walk the
// same rows.
const QList<Todo> &tasks() {
    static const QList<Todo> rows = [] {
        QList<Todo> out;
        const QDate start(2026, 3, 1);
        for (int i = 0; i < kTasks; ++i) {
            Todo t;
            t.id = i + 1;
            // The comma and the semicolon have to be escaped in iCalendar text, and the accented
            // letters take more than one byte in UTF-8, so the libical path has real escaping and
            // folding to do.
            t.cim = QStringLiteral("Reccézés: Gozsdu-udvar, Bazilika; kert — %1. nap").arg(i % 5 + 1);
            // 3,000 tasks over 120 dates make 25 tasks a day.
            t.datum = start.addDays(i % 120).startOfDay();
            // Only odd i gets a time, so i % 10 is 1, 3, 5, 7 or 9 here and the times are 8:30,
            // 10:30, 12:30, 14:30 and 16:30. The other half stays without one.
            if (i % 2) t.ido = QStringLiteral("%1:30").arg(7 + i % 10);
            t.kategoria = QStringLiteral("recce");
            t.status = QStringLiteral("open");
            t.assignedTo = QStringLiteral("u%1").arg(i % 7);
            out << t;
        }
        return out;
    }();
    return rows;
}

void BM_TextThroughLibical(benchmark::State &state) {
    // A fixed moment keeps the input the same on every pass; it is the one the floor writes as
    // 20260102T030400Z.
    const QDateTime stamp(QDate(2026, 1, 2), QTime(3, 4), QTimeZone::utc());
    const QTimeZone zone("Europe/Budapest");
    for (auto _ : state) {
        const QByteArray text = CalendarIcs::text(tasks(), stamp, zone);
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_TextThroughLibical)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1));

// The floor: the same properties joined by hand, unescaped and unfolded.
void BM_PlainStringBuilder(benchmark::State &state) {
    const QString stamp = QStringLiteral("20260102T030400Z");
    for (auto _ : state) {
        QByteArray out;
        // Reserves 600,000 bytes up front, so the appends do not keep growing the buffer from
        // empty.
        out.reserve(kTasks * 200);
        out += "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Kestrova//HU\r\n";
        for (const Todo &t : tasks()) {
            // tasks() gives every row a datum, which this dereference relies on.
            const QDate day = t.datum->date();
            // DTEND is exclusive for date-only events, hence the extra day: a task on 1 March ends
            // on 2 March. Tasks with an ido are written as whole days too.
            out += "BEGIN:VEVENT\r\nUID:" + CalendarIcs::uidOf(t).toUtf8() + "\r\nDTSTAMP:" + stamp.toUtf8() +
                   "\r\nDTSTART;VALUE=DATE:" + CalendarIcs::d(day).toUtf8() + "\r\nDTEND;VALUE=DATE:" +
                   CalendarIcs::d(day.addDays(1)).toUtf8() + "\r\nSUMMARY:" + t.cim.toUtf8() + "\r\nEND:VEVENT\r\n";
        }
        out += "END:VCALENDAR\r\n";
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_PlainStringBuilder)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1));

// ---- The feed function of the stand-in

struct Feed {
    QTemporaryDir home;
    testing_support::LocalBackend &lb = testing_support::LocalBackend::shared();
    bench_support::Owner owner;
    std::unique_ptr<backend::BackendClient> client;
    QString url;

    Feed() {
        qputenv("KESTROVA_HOME", home.path().toUtf8());
        owner = bench_support::newOwner(lb, QStringLiteral("bench-feed"), QStringLiteral("Bench feed"),
                                        QStringLiteral("Feed project"));
        // 5,000 rows over 200 dates make 25 a day. The case has no else, so odd g gets a null ido.
        lb.sql("insert into public.todos (team_id, project_id, cim, datum, ido, status) select $1::uuid, $2::uuid, "
               "'Feladat ' || g, date '2026-03-01' + (g % 200), case when g % 2 = 0 then '9:30' end, 'open' "
               "from generate_series(1, 5000) g",
               {owner.team, owner.project});
        // Each location has 2 prep, 3 shoot and 1 wrap days, and the shoot starts are spread over
        // 60 dates.
        lb.sql("insert into public.locations (team_id, project_id, nev, shoot_start, prep_days, shoot_days, wrap_days) "
               "select $1::uuid, $2::uuid, 'Helyszín ' || g, date '2026-04-01' + (g % 60), 2, 3, 1 "
               "from generate_series(1, 500) g",
               {owner.team, owner.project});
        client = bench_support::signedIn(lb, owner.email, owner.password);
        // feedUrl() is given only the token, so the backend's address is put in the environment
        // before it is called.
        qputenv("KESTROVA_BACKEND_URL", lb.url().toUtf8());
        Project p;
        p.id = owner.project;
        // ensureToken() takes no project argument, so the current project is set just for that
        // call and cleared after it, leaving none selected for what runs next.
        currentProject().set(p);
        CalendarFeedService feeds(*client);
        // With no token the URL is built from an empty string and the setup carries on.
        url = CalendarFeedService::feedUrl(await(feeds.ensureToken()).value_or(QString()));
        currentProject().set(std::nullopt);
    }
};

Feed &feed() {
    static Feed f;
    return f;
}

// One access manager serves all passes, so Qt can reuse the connection instead of opening one for
// each request.
void BM_FeedFunction(benchmark::State &state) {
    Feed &f = feed();
    QNetworkAccessManager nam;
    for (auto _ : state) {
        // get() returns at once. The local event loop then runs until the reply has finished, so a
        // pass covers the whole response.
        QNetworkReply *reply = nam.get(QNetworkRequest(QUrl(f.url)));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const QByteArray body = reply->readAll();
        // The status alone does not show that a calendar came back, so the closing line is looked
        // for as well.
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200 || !body.contains("END:VCALENDAR"))
            state.SkipWithError("the feed did not answer");
        reply->deleteLater();
        benchmark::DoNotOptimize(body.size());
    }
}
BENCHMARK(BM_FeedFunction)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(2));

// The floor: the feed's rows read as one JSON text in the database.
void BM_FeedRowsInTheDatabase(benchmark::State &state) {
    Feed &f = feed();
    // Takes everything after the first equals sign, so a token that itself contains one stays
    // whole: from k=ab= it gives ab=. The token has to be the first parameter of the query.
    const QString token = QUrl(f.url).query().section(QLatin1Char('='), 1);
    for (auto _ : state) {
        // The cast to text makes the database write out the whole JSON, so that cost is part of
        // the floor.
        const QString json = f.lb.sqlValue("select public.calendar_feed($1)::text", {token});
        benchmark::DoNotOptimize(json.size());
    }
}
BENCHMARK(BM_FeedRowsInTheDatabase)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(2));

}  // namespace
