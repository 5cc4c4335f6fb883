// The stand-in under hostile input: requests built to crash it, exhaust it or reach past row
// security, each answered with a refusal in the protocol's shape while the server goes on serving.
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSet>
#include <QTemporaryDir>
#include <QTcpSocket>
#include <QTimer>
#include <QUuid>
#include <QWebSocket>

#include <gtest/gtest.h>

#include "localbase/localbase_server.h"
#include "raw_http.h"
#include "support/build_paths.h"
#include "support/local_backend.h"
#include "support/task_runner.h"

using namespace localbase_test;
using testing_support::LocalBackend;
using testing_support::spinUntil;

namespace {

// Under AddressSanitizer the process keeps freed memory resident (held back to catch a later
// use of it), so resident sizes measure the sanitizer, not the server: the memory bounds are
// checked in the normal build only, and everything else of those tests runs in both.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentMemoryMeasured = false;
#else
// Guards each bound on resident memory below. With the constant false those EXPECT_LT lines are
// skipped, while the status checks around them still run, so a new memory bound belongs behind
// this constant too.
constexpr bool kResidentMemoryMeasured = true;
#endif

// Resident size of this process in KiB, taken from the kernel's status text. It is used as a
// difference between two readings around a piece of work. When the file cannot be opened or holds
// no VmRSS line the result is 0, not an error.
qint64 residentKiB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    // A line such as "VmRSS:    123456 kB" loses its six-character label through mid(6), is
    // trimmed to "123456 kB" and split at the space, so value(0) is "123456".
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// Wraps the leaf in `depth` copies of `open` and closes each with one parenthesis, so `open` must
// contain exactly one opening parenthesis. nested("and(", "id.eq.1", 2) gives "and(and(id.eq.1))";
// a depth of 0 gives the bare leaf.
QString nested(const QString &open, const QString &leaf, int depth) {
    return open.repeated(depth) + leaf + QStringLiteral(")").repeated(depth);
}

}  // namespace

// Runs a table of refused requests against the shared server, then one ordinary read. Each case
// fixes an exact status, because the kinds of refusal differ: 400 for a query that is not
// accepted, 413 for a body that is too large, 416 for a range that cannot be satisfied.
TEST(LocalbaseHostile, RequestsBuiltToExhaustTheServerAreRefusedInTheErrorShape) {
    // One refused request and the status it must get. `what` appears in the trace of a failing
    // case, since the paths themselves can be tens of thousands of characters long.
    struct Case {
        const char *what;
        QByteArray method;
        QString path;
        QByteArray body;
        Headers headers;
        int status;
    };
    // The outer parentheses belong to the value of `or`; the nesting sits inside them. At 8000
    // levels the text is 40,009 characters before encoding, so this case is long as well as deep.
    // The 40-level case in the table is about 200 characters and leaves depth as the reason for
    // its refusal.
    const QString deepLogic =
        QStringLiteral("/rest/v1/locations?or=") +
        enc(QStringLiteral("(") + nested(QStringLiteral("and("), QStringLiteral("id.eq.1"), 8000) +
            QStringLiteral(")"));
    // The same idea for embedded selects: 8000 times "locations(" plus the closing parentheses
    // makes 88,002 characters before encoding. The short 9-level case in the table is its
    // counterpart, refused without being long.
    const QString deepSelect =
        QStringLiteral("/rest/v1/locations?select=") +
        enc(nested(QStringLiteral("locations("), QStringLiteral("id"), 8000));
    // Several cases differ by one detail that decides the status. The 10 MB body is an array
    // holding nothing but spaces, valid JSON, so its size is what is refused. The offset
    // 9223372036854775807 still fits a signed 64-bit integer and overflows only once the Range
    // start of 10 is added, hence 416; the offset of twenty nines does not fit at all, hence 400.
    const QList<Case> cases{
        {"logic nested 8000 deep", "GET", deepLogic, {}, {}, 400},
        {"logic nested 40 deep",
         "GET",
         QStringLiteral("/rest/v1/locations?or=") +
             enc(QStringLiteral("(") +
                 nested(QStringLiteral("and("), QStringLiteral("id.eq.1"), 40) +
                 QStringLiteral(")")),
         {},
         {},
         400},
        {"select nested 8000 deep", "GET", deepSelect, {}, {}, 400},
        {"select nested 9 deep",
         "GET",
         QStringLiteral("/rest/v1/locations?select=") +
             enc(nested(QStringLiteral("projects("), QStringLiteral("id"), 9)),
         {},
         {},
         400},
        {"a 20 000 character query",
         "GET",
         QStringLiteral("/rest/v1/locations?nev=eq.") + QStringLiteral("x").repeated(20000),
         {},
         {},
         400},
        {"a 10 MB JSON body",
         "POST",
         QStringLiteral("/rest/v1/locations"),
         "[" + QByteArray(10 * 1024 * 1024, ' ') + "]",
         {},
         413},
        {"a Range past 64 bits",
         "GET",
         QStringLiteral("/rest/v1/locations"),
         {},
         {{"Range", "0-99999999999999999999"}},
         416},
        {"a Range whose start overflows with the offset",
         "GET",
         QStringLiteral("/rest/v1/locations?offset=9223372036854775807"),
         {},
         {{"Range", "10-20"}},
         416},
        {"an offset past 64 bits",
         "GET",
         QStringLiteral("/rest/v1/locations?offset=99999999999999999999"),
         {},
         {},
         400},
    };
    // Read before the first case, so that the growth measured at the end covers all the requests
    // together and not just the last one.
    const qint64 before = residentKiB();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RawReply r = call(c.method, c.path, {}, c.body, c.headers);
        EXPECT_EQ(r.status, c.status);
        // Both members are required whatever the status, so a 413 or 416 decided early in the
        // request's handling must carry the same JSON shape as a 400 from the query parser. The
        // body is cut to 200 bytes in the failure text.
        EXPECT_TRUE(r.object().contains(QStringLiteral("code"))) << r.body.left(200).constData();
        EXPECT_TRUE(r.object().contains(QStringLiteral("message")));
    }
    // Still serving, and the refused requests left no large allocation behind.
    EXPECT_EQ(call("GET", QStringLiteral("/rest/v1/locations?select=id&limit=1")).status, 200);
    // The bound is in KiB: 200 * 1024 is 200 MiB of growth over the whole table, including what
    // the requests themselves took up in this process.
    if (kResidentMemoryMeasured) { EXPECT_LT(residentKiB() - before, 200 * 1024); }
}

// The other side of the depth limit: 30 levels are answered with 200 where the table above has 40
// refused. A change of the limit has to stay between these two values or adjust both tests.
TEST(LocalbaseHostile, ShallowNestingIsStillServed) {
    const QString logic = QStringLiteral("(") +
                          nested(QStringLiteral("and("), QStringLiteral("id.gt.0"), 30) +
                          QStringLiteral(")");
    EXPECT_EQ(call("GET", QStringLiteral("/rest/v1/locations?or=") + enc(logic)).status, 200);
}

// Two refusals of the sign-in service. An empty email must leave the account's address as it was,
// and the authorize page must not send the browser to a target outside the addresses it accepts.
TEST(LocalbaseHostile, AuthRefusesAnEmptyEmailAndForeignRedirects) {
    auto &lb = LocalBackend::shared();
    const QString email = lb.uniqueEmail(QStringLiteral("hostile"));
    const QString user = lb.createUser(email, QStringLiteral("pw-123456"));
    const QString token = lb.accessToken(user);
    RawReply r = call("PUT", QStringLiteral("/auth/v1/user"), token, R"({"email":""})");
    EXPECT_EQ(r.status, 422);
    // The status alone would not show whether the row had been touched before the refusal, so the
    // stored address is read straight from the database and compared with the one the user was
    // created with.
    EXPECT_EQ(lb.sqlValue("select email from auth.users where id = $1::uuid", {user}), email);

    // Three kinds of target: another application's scheme, a script address and a page on another
    // host.
    for (const char *target : {"otherapp://cb", "javascript:alert(1)", "https://evil.example/x"}) {
        SCOPED_TRACE(target);
        RawReply a = call("GET", QStringLiteral("/auth/v1/authorize?provider=email&redirect_to=") +
                                     enc(QString::fromLatin1(target)));
        EXPECT_FALSE(a.header("location").startsWith(QByteArray(target).left(8)));
    }
}

// Reading and clearing the log are refused separately, so a rule placed on one method alone would
// fail here. The last request repeats the GET with the service key and gets 200, which shows that
// the 401 came from the missing key and not from the path.
TEST(LocalbaseHostile, TheOutsideLogNeedsTheServiceKey) {
    auto &lb = LocalBackend::shared();
    EXPECT_EQ(call("GET", QStringLiteral("/outside/log")).status, 401);
    EXPECT_EQ(call("DELETE", QStringLiteral("/outside/log")).status, 401);
    EXPECT_EQ(
        call("GET", QStringLiteral("/outside/log"), {}, {}, {{"apikey", lb.serviceKey().toUtf8()}})
            .status,
        200);
}

// A realtime socket of one subscriber, with the messages it received.
struct Subscriber {
    // The lambdas connected in the constructor hold `this`, so a Subscriber has to stay where it
    // was built. QWebSocket cannot be copied or moved, which enforces this; tests that need many
    // subscribers keep them in a vector of unique_ptr.
    QWebSocket socket;
    // Every text frame as a JSON object, in order of arrival. Nothing is removed from the list, so
    // waits compare its size with a number and the order tests index into it.
    QList<QJsonObject> messages;
    // Set by a disconnect as well as by an error and not cleared again. It lets a wait for
    // "connected" end at once when the server refuses the socket.
    bool closed = false;

    // `bearer`: a user's access token sent with the upgrade (the socket is then that user's).
    explicit Subscriber(bool withKey = true, const QString &bearer = {}) {
        auto &lb = LocalBackend::shared();
        // The signals are connected before open() is called, so neither an early message nor an
        // immediate failure can be missed. A text that is not a JSON object is stored as an empty
        // object and matches no event name in of().
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString &t) {
            messages << QJsonDocument::fromJson(t.toUtf8()).object();
        });
        QObject::connect(&socket, &QWebSocket::disconnected, [this] { closed = true; });
        // In QWebSocket `error` names both a getter and a signal, so the overload has to be
        // picked. A connection that fails before it stands is reported here, and treating it like
        // a disconnect gives the tests a single flag to wait on.
        QObject::connect(&socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error),
                         [this](QAbstractSocket::SocketError) { closed = true; });
        QString url = lb.url().replace(QStringLiteral("http"), QStringLiteral("ws")) +
                      QStringLiteral("/realtime/v1/websocket?vsn=1.0.0");
        if (withKey) url += QStringLiteral("&apikey=") + lb.anonKey();
        QNetworkRequest request{QUrl(url)};
        if (!bearer.isEmpty()) request.setRawHeader("Authorization", "Bearer " + bearer.toUtf8());
        socket.open(request);
    }
    // Waits for one of two outcomes, connected or closed, and answers true only for the first. A
    // refused upgrade and a wait that runs out both give false, so a caller that needs the reason
    // looks at the HTTP reply through upgradeReplyHead().
    bool open() {
        return spinUntil(
                   [&] { return socket.state() == QAbstractSocket::ConnectedState || closed; }) &&
               !closed;
    }
    // Sends one join and returns without waiting; the caller waits for a "phx_reply". An empty
    // token leaves access_token out of the payload altogether. The ref is "1" for every join, so
    // replies to several joins on one socket are told apart by their topic or their count.
    void join(const QString &topic, const QString &token, const QJsonObject &binding) {
        QJsonObject payload{
            {QStringLiteral("config"),
             QJsonObject{{QStringLiteral("postgres_changes"), QJsonArray{binding}}}}};
        if (!token.isEmpty()) payload.insert(QStringLiteral("access_token"), token);
        socket.sendTextMessage(QString::fromUtf8(
            QJsonDocument(QJsonObject{{QStringLiteral("topic"), topic},
                                      {QStringLiteral("event"), QStringLiteral("phx_join")},
                                      {QStringLiteral("payload"), payload},
                                      {QStringLiteral("ref"), QStringLiteral("1")}})
                .toJson(QJsonDocument::Compact)));
    }
    // Copies the messages of one event name in the order they arrived. It filters anew at each
    // call, so a wait condition that calls it sees messages that came in since the last turn of
    // the event loop.
    QList<QJsonObject> of(const QString &event) const {
        QList<QJsonObject> out;
        for (const auto &m : messages)
            if (m.value(QStringLiteral("event")).toString() == event) out << m;
        return out;
    }
};

// The socket is opened without the apikey parameter. The wait ends on `closed`, whether the server
// refused the upgrade or dropped the connection, and the empty message list shows that nothing was
// said on it first.
TEST(LocalbaseHostile, AnUpgradeWithoutAKeyIsClosed) {
    Subscriber s(false);
    ASSERT_TRUE(spinUntil([&] { return s.closed; }));
    EXPECT_TRUE(s.messages.isEmpty());
}

// A table taken out of the realtime publication loses its capture trigger at the next join, so
// its changes cost nothing more.
TEST(LocalbaseHostile, ATableOutOfThePublicationIsNoLongerCaptured) {
    auto &lb = LocalBackend::shared();
    // The table is made for this test alone and dropped at its end, because the database is shared
    // with the other tests of the program. It must still exist whenever the trigger is counted:
    // the cast to regclass fails for a missing table.
    lb.sql("create table public.rt_scratch (id int primary key)");
    lb.sql("alter publication supabase_realtime add table public.rt_scratch");
    const auto trigger = [&] {
        return lb.sqlValue("select count(*) from pg_trigger where tgname = 'localbase_realtime' "
                           "and tgrelid = 'public.rt_scratch'::regclass");
    };
    // The join names team_members, a different table: any join makes the server bring the capture
    // triggers in line with the publication. The ASSERTs inside leave this lambda only, and the
    // trigger counts after each call show whether the join took effect.
    const auto joinOnce = [&](const QString &topic) {
        Subscriber s;
        ASSERT_TRUE(s.open());
        s.join(topic, {}, QJsonObject{{"event", "*"}, {"schema", "public"}, {"table", "team_members"}});
        ASSERT_TRUE(spinUntil([&] { return !s.of(QStringLiteral("phx_reply")).isEmpty(); }));
    };
    joinOnce(QStringLiteral("realtime:scratch-in"));
    // One trigger after a join made while the table was in the publication. Without this check the
    // later count of 0 would also hold if triggers were never created.
    EXPECT_EQ(trigger(), "1");
    lb.sql("alter publication supabase_realtime drop table public.rt_scratch");
    joinOnce(QStringLiteral("realtime:scratch-out"));
    EXPECT_EQ(trigger(), "0");
    // The captured rows are counted before the insert and compared after it, not expected to be 0,
    // so that rows captured earlier for this table do not disturb the result.
    const QString before = lb.sqlValue("select count(*) from localbase.realtime_changes where table_name = 'rt_scratch'");
    lb.sql("insert into public.rt_scratch values (1)");
    EXPECT_EQ(lb.sqlValue("select count(*) from localbase.realtime_changes where table_name = 'rt_scratch'"), before);
    lb.sql("drop table public.rt_scratch");
}

// Four sockets ask for the same table while one membership is added, changed and deleted. Only the
// team's owner may see the three changes. The same other user listens twice, with and without a
// filter on the owner's team, to show that naming the team in a filter does not open it.
TEST(LocalbaseHostile, RealtimeTellsOnlyThoseWhoMayReadTheRow) {
    auto &lb = LocalBackend::shared();
    const QString a = lb.createUser(lb.uniqueEmail(QStringLiteral("rt-a")), "pw-123456");
    const QString b = lb.createUser(lb.uniqueEmail(QStringLiteral("rt-b")), "pw-123456");
    const QString teamA = lb.createTeam(QStringLiteral("A stáb"), a);
    lb.createTeam(QStringLiteral("B stáb"), b);
    // Created without a team, so that the later addMember is the first change of team_members that
    // carries this user's id; that id is what picks the test's own changes out of the rest.
    const QString member = lb.createUser(lb.uniqueEmail(QStringLiteral("rt-m")), "pw-123456");
    const QJsonObject all{{QStringLiteral("event"), QStringLiteral("*")},
                          {QStringLiteral("schema"), QStringLiteral("public")},
                          {QStringLiteral("table"), QStringLiteral("team_members")}};
    // A copy of the plain binding with a filter on team A. User B sends it, so the filter matches
    // the change while B may not read the row.
    QJsonObject byTeam = all;
    byTeam.insert(QStringLiteral("filter"), QStringLiteral("team_id=eq.") + teamA);

    Subscriber owner, stranger, anonymous, strangerFiltered;
    for (Subscriber *s : {&owner, &stranger, &anonymous, &strangerFiltered}) ASSERT_TRUE(s->open());
    owner.join(QStringLiteral("realtime:a"), lb.accessToken(a), all);
    stranger.join(QStringLiteral("realtime:b"), lb.accessToken(b), all);
    anonymous.join(QStringLiteral("realtime:anon"), {}, all);
    strangerFiltered.join(QStringLiteral("realtime:bf"), lb.accessToken(b), byTeam);
    // Each socket's reply is waited for before the first change is made. A change made earlier
    // could pass before the subscription stood, and the empty lists checked at the end would then
    // prove nothing.
    for (Subscriber *s : {&owner, &stranger, &anonymous, &strangerFiltered})
        ASSERT_TRUE(spinUntil([&] { return !s->of(QStringLiteral("phx_reply")).isEmpty(); }));
    // A binding sent without a filter is echoed without one.
    const QJsonObject echoed = owner.of(QStringLiteral("phx_reply"))
                                   .first()
                                   .value(QStringLiteral("payload"))
                                   .toObject()
                                   .value(QStringLiteral("response"))
                                   .toObject()
                                   .value(QStringLiteral("postgres_changes"))
                                   .toArray()
                                   .at(0)
                                   .toObject();
    // An empty `filter` member would count as present here. The check is on the key, so the server
    // has to leave it out and not send it back as an empty text.
    EXPECT_FALSE(echoed.contains(QStringLiteral("filter")));

    // The changes of the member's row, by type (the team creations above may arrive too).
    const auto changesOf = [&](const Subscriber &sub) {
        QStringList types;
        for (const auto &m : sub.of(QStringLiteral("postgres_changes"))) {
            const QJsonObject data = m.value(QStringLiteral("payload"))
                                         .toObject()
                                         .value(QStringLiteral("data"))
                                         .toObject();
            const QJsonObject row = data.value(QStringLiteral("record")).toObject();
            const QJsonObject old = data.value(QStringLiteral("old_record")).toObject();
            // The user is looked for in the new and in the old row, because the two are filled
            // depending on the type of change: a deletion is recognised by its old record, an
            // insertion by its new one.
            if (row.value(QStringLiteral("user_id")).toString() == member ||
                old.value(QStringLiteral("user_id")).toString() == member)
                types << data.value(QStringLiteral("type")).toString();
        }
        return types;
    };
    // Each change is waited for: a row is checked for readers as it is when its change is sent.
    const auto seen = [&](int n) {
        return spinUntil([&] { return changesOf(owner).size() >= n; });
    };
    // The three changes are made one at a time, each followed by a wait for the owner's count to
    // reach 1, 2 and 3. That also fixes the order compared below: INSERT, UPDATE, DELETE.
    lb.addMember(teamA, member);
    ASSERT_TRUE(seen(1));
    lb.sql(
        "update public.team_members set szerep = 'admin' where team_id = $1::uuid and "
        "user_id = $2::uuid",
        {teamA, member});
    ASSERT_TRUE(seen(2));
    lb.sql("delete from public.team_members where team_id = $1::uuid and user_id = $2::uuid",
           {teamA, member});
    ASSERT_TRUE(seen(3));
    const QStringList types = changesOf(owner);
    EXPECT_EQ(types, (QStringList{"INSERT", "UPDATE", "DELETE"}));
    // The others were sent theirs in the same fan-out; give them a moment to arrive.
    testing_support::spin(std::chrono::milliseconds(300));
    // This looks for changes of the member's row alone, because the stranger may rightly have been
    // told of the creation of team B, which is its own.
    for (Subscriber *s : {&stranger, &anonymous, &strangerFiltered})
        EXPECT_TRUE(changesOf(*s).isEmpty());
    // A stricter check for two of the sockets: no change message whatsoever. The anonymous one may
    // read no membership, and the filtered one asked for team A only, so not even the creation of
    // team B may reach it.
    EXPECT_TRUE(anonymous.of(QStringLiteral("postgres_changes")).isEmpty());
    EXPECT_TRUE(strangerFiltered.of(QStringLiteral("postgres_changes")).isEmpty());
}

// Filters decide which bindings a change reaches, as PostgreSQL compares the column's type: the
// text, uuid, integer and boolean columns in memory, the others (and odd values) by the database,
// all of one change together.
TEST(LocalbaseHostile, ChangeFiltersCompareAsTheColumnsTypeDoes) {
    auto &lb = LocalBackend::shared();
    // One column for each way of comparing: text, uuid, integer and boolean, then timestamptz and
    // numeric. A single row is inserted later, and every filter is judged against that row.
    lb.sql("create table public.rt_filters (id int primary key, name text, ref uuid, n integer, "
           "flag boolean, at timestamptz, amount numeric)");
    // The subscriber below joins with the anonymous key and no user token, so the anonymous role
    // has to be able to read the row. Otherwise no filter would match, whatever its value.
    lb.sql("grant select on public.rt_filters to anon");
    lb.sql("alter publication supabase_realtime add table public.rt_filters");
    // A read of the new table has the server read its catalogue again, so the join knows the
    // column types.
    ASSERT_EQ(call("GET", QStringLiteral("/rest/v1/rt_filters?select=id")).status, 200);
    const QString ref = QStringLiteral("6f1c2a9e-5b3d-4e7a-9c11-2b0d8e4f7a63");
    // Expected result of each filter against the row ('Kert', the uuid, 7, true, 2026-03-01,
    // 12.5). Text is case-sensitive and uuids are not. "7.0" and "abc" are no integers and match
    // nothing, not even with neq; "yes" is read as true, so neq.yes is false; 12.50 equals 12.5 as
    // a number. The case with the missing column must stay last, since it is taken off the end of
    // the list below.
    const struct {
        const char *filter;
        bool matches;
    } cases[] = {
        {"name=eq.Kert", true},        {"name=eq.kert", false},
        {"name=neq.Kert", false},      {"name=in.(Pince,Kert)", true},
        {"name=in.(Pince)", false},    {"name=lt.Zebra", true},
        {"name=eq.", false},           {"ref=eq.6f1c2a9e-5b3d-4e7a-9c11-2b0d8e4f7a63", true},
        {"ref=eq.6F1C2A9E-5B3D-4E7A-9C11-2B0D8E4F7A63", true},
        {"ref=eq.not-a-uuid", false},  {"ref=neq.00000000-0000-0000-0000-000000000001", true},
        {"ref=in.(6f1c2a9e-5b3d-4e7a-9c11-2b0d8e4f7a63)", true},
        {"n=eq.7", true},              {"n=gt.6", true},
        {"n=gte.8", false},            {"n=lt.7", false},
        {"n=lte.7", true},             {"n=in.(1,7)", true},
        {"n=eq.7.0", false},           {"n=neq.abc", false},
        {"flag=eq.true", true},        {"flag=eq.f", false},
        {"flag=in.(true)", true},      {"flag=neq.yes", false},
        {"at=gt.2026-01-01", true},    {"at=lt.2026-01-01", false},
        {"amount=eq.12.50", true},     {"amount=gt.20", false},
        {"missing=eq.1", false},
    };
    // The bindings are built in the order of the cases. That order is the only link between a
    // binding's id in the server's reply and the case it belongs to.
    QJsonArray bindings;
    for (const auto &c : cases)
        bindings.append(QJsonObject{{"event", "INSERT"},
                                    {"schema", "public"},
                                    {"table", "rt_filters"},
                                    {"filter", QString::fromLatin1(c.filter)}});
    // The last case names a column the table lacks: the join refuses it. Joined without it.
    const QJsonObject missing = bindings.takeAt(bindings.size() - 1).toObject();
    Subscriber s;
    ASSERT_TRUE(s.open());
    // Unlike Subscriber::join this sends several bindings in one join. The topic also serves as
    // the ref, so two joins on one socket carry different refs.
    const auto joinWith = [&](const QString &topic, const QJsonArray &wanted) {
        s.socket.sendTextMessage(QString::fromUtf8(
            QJsonDocument(
                QJsonObject{{"topic", topic},
                            {"event", "phx_join"},
                            {"ref", topic},
                            {"payload", QJsonObject{{"config", QJsonObject{{"postgres_changes",
                                                                            wanted}}}}}})
                .toJson(QJsonDocument::Compact)));
    };
    joinWith(QStringLiteral("realtime:filters-bad"), QJsonArray{missing});
    joinWith(QStringLiteral("realtime:filters"), bindings);
    // Two joins were sent, so two replies are awaited, the refused one included. The inserted row
    // below can then find the good subscription in place.
    ASSERT_TRUE(spinUntil([&] { return s.of(QStringLiteral("phx_reply")).size() == 2; }));
    QList<qint64> ids;  // of each case, in order
    // The replies are recognised by topic and not by position. The bad join must answer "error";
    // the good one returns its bindings with the ids the server gave them, read here in the order
    // they were sent.
    for (const QJsonObject &reply : s.of(QStringLiteral("phx_reply"))) {
        const QJsonObject payload = reply.value("payload").toObject();
        if (reply.value("topic").toString() == QLatin1String("realtime:filters-bad")) {
            EXPECT_EQ(payload.value("status").toString(), QStringLiteral("error"));
            continue;
        }
        for (const QJsonValue &b :
             payload.value("response").toObject().value("postgres_changes").toArray())
            ids << qint64(b.toObject().value("id").toDouble());
    }
    // A precondition for the comparison at the end, which uses one index for `ids` and `cases`. A
    // missing id would shift every later case onto the wrong filter, so the test stops here.
    ASSERT_EQ(ids.size(), bindings.size());
    lb.sql("insert into public.rt_filters values (1, 'Kert', $1::uuid, 7, true, "
           "'2026-03-01 10:00:00+00', 12.5)",
           {ref});
    // One insertion is expected to arrive as one message that lists the ids of all the bindings it
    // matched. Only the first message is read, so ids spread over several messages would show up
    // as mismatches.
    ASSERT_TRUE(spinUntil([&] { return !s.of(QStringLiteral("postgres_changes")).isEmpty(); }));
    QSet<qint64> reached;
    for (const QJsonValue &id :
         s.of(QStringLiteral("postgres_changes")).first().value("payload").toObject().value("ids").toArray())
        reached.insert(qint64(id.toDouble()));
    // Runs over the ids, which are one fewer than the cases, so the missing column at the end of
    // the table is not looked up. Filters expected to be false are checked as well: their id must
    // be absent.
    for (qsizetype i = 0; i < ids.size(); ++i)
        EXPECT_EQ(reached.contains(ids[i]), cases[i].matches) << cases[i].filter;
    lb.sql("alter publication supabase_realtime drop table public.rt_filters");
    lb.sql("drop table public.rt_filters");
}

// One user's slow reads take at most half of the database's connections: another user's read is
// answered while all of them still run, and the waiting ones are served after.
TEST(LocalbaseHostile, OneUsersSlowReadsLeaveOthersAConnection) {
    auto &lb = LocalBackend::shared();
    lb.sql(QStringLiteral(
        "create or replace function public.test_sleep(seconds double precision) returns integer "
        "language sql as $$ select 1 from pg_sleep(seconds) $$"));
    // The slow calls are sent with a user's token and the test further down uses the anonymous
    // key, so both roles get the right to call the function.
    lb.sql(QStringLiteral(
        "grant execute on function public.test_sleep(double precision) to anon, authenticated"));
    const QString b = lb.createUser(lb.uniqueEmail(QStringLiteral("pool-b")), "pw-123456");
    const QString a = lb.createUser(lb.uniqueEmail(QStringLiteral("pool-a")), "pw-123456");
    // Raised for this test because each call sleeps for 8 seconds and must end by itself, not by
    // being cut off. With at most half of 8 connections for one user, four calls run first and
    // four after them. The value is set back at the end.
    lb.setStatementTimeout(30000);
    const auto request = [&](const QString &path, const QString &user) {
        QNetworkRequest r(QUrl(lb.url() + path));
        r.setRawHeader("apikey", lb.anonKey().toUtf8());
        r.setRawHeader("Authorization", "Bearer " + lb.accessToken(user).toUtf8());
        r.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        return r;
    };
    // Counts the sessions that PostgreSQL itself reports as sleeping, which shows how many calls
    // are really running in the database and not merely how many were sent.
    const auto asleep = [&] {
        return lb.sqlValue(QStringLiteral("select count(*) from pg_stat_activity where wait_event = "
                                          "'PgSleep'"))
            .toInt();
    };
    // As many slow reads as the pool has connections (8), from two client objects (each opens at
    // most six connections to a host), every one sent whole before the other user reads.
    QNetworkAccessManager first, second, other;
    // Declared after the managers and therefore destroyed before them. A reply is a child of its
    // manager, and in the opposite order both the manager and the unique_ptr would delete it.
    std::vector<std::unique_ptr<QNetworkReply>> slow;
    int sent = 0;
    for (int i = 0; i < 8; ++i) {
        slow.emplace_back((i % 2 ? first : second)
                              .post(request(QStringLiteral("/rest/v1/rpc/test_sleep"), b),
                                    QByteArray(R"({"seconds":8})")));
        // A body counts as sent when the progress reaches its total. The test on `total` leaves
        // out signals without a known size, for which 0 of 0 would look complete.
        QObject::connect(slow.back().get(), &QNetworkReply::uploadProgress,
                         [&sent](qint64 done, qint64 total) {
                             if (total > 0 && done == total) ++sent;
                         });
    }
    // Both conditions are needed: all eight requests have left the client, and four of them are
    // asleep in the database. Then the user's share is taken up and the others are waiting, which
    // is the state the next read has to get past.
    ASSERT_TRUE(spinUntil([&] { return sent >= 8 && asleep() >= 4; }, std::chrono::seconds(30)));
    std::unique_ptr<QNetworkReply> quick(
        other.get(request(QStringLiteral("/rest/v1/locations?select=id&limit=1"), a)));
    ASSERT_TRUE(spinUntil([&] { return quick->isFinished(); }, std::chrono::seconds(60)));
    EXPECT_EQ(quick->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    // No slow call may have finished when the quick reply is looked at. Otherwise the read could
    // have been served on a connection that had just been given back.
    EXPECT_EQ(std::count_if(slow.begin(), slow.end(), [](const auto &r) { return r->isFinished(); }),
              0);
    ASSERT_TRUE(spinUntil([&] {
        return std::all_of(slow.begin(), slow.end(), [](const auto &r) { return r->isFinished(); });
    }, std::chrono::seconds(120)));
    // A call beyond the user's share is queued, not refused: it takes longer but ends with the
    // same 200 as the first ones.
    for (const auto &r : slow)
        EXPECT_EQ(r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    lb.setStatementTimeout(8000);
}

// Sends 150 joins for different topics on one socket without waiting in between. Each has to be
// answered, with "ok" or with "error", and the REST side must still answer afterwards.
TEST(LocalbaseHostile, AFloodOfJoinsIsRefusedPastTheLimitWhileRestServes) {
    Subscriber s;
    ASSERT_TRUE(s.open());
    const QJsonObject binding{{QStringLiteral("event"), QStringLiteral("*")},
                              {QStringLiteral("schema"), QStringLiteral("public")},
                              {QStringLiteral("table"), QStringLiteral("locations")}};
    const int tries = 150;
    for (int i = 0; i < tries; ++i) s.join(QStringLiteral("realtime:flood-%1").arg(i), {}, binding);
    // Waits for as many replies as joins, so a refused join that got no answer at all would make
    // this run out. The longer time allows for the bounded rate at which joins are answered.
    ASSERT_TRUE(spinUntil([&] { return s.of(QStringLiteral("phx_reply")).size() >= tries; },
                          std::chrono::seconds(60)));
    int refused = 0;
    for (const auto &m : s.of(QStringLiteral("phx_reply")))
        if (m.value(QStringLiteral("payload"))
                .toObject()
                .value(QStringLiteral("status"))
                .toString() == QStringLiteral("error"))
            ++refused;
    // Exactly 100 channels fit on one socket: 150 tries leave 50 refused. Both a lower and a
    // higher limit change this number.
    EXPECT_EQ(refused, tries - 100);
    EXPECT_EQ(call("GET", QStringLiteral("/rest/v1/locations?select=id&limit=1")).status, 200);
}

// Joins are answered at a bounded rate for each user and for the anonymous sockets of one address
// (50 a second): a burst of anonymous joins is answered in order and in turns, the messages sent
// after it wait behind it, and a signed-in user's join is answered meanwhile.
TEST(LocalbaseHostile, JoinsPastTheRateWaitTheirTurnWhileAUsersJoinIsAnswered) {
    auto &lb = LocalBackend::shared();
    const QString user = lb.createUser(lb.uniqueEmail(QStringLiteral("join-rate")), "pw-123456");
    Subscriber anonymous;
    // The token goes with the upgrade, so this socket is the user's from the start and its join is
    // not counted with the anonymous ones from the same address.
    Subscriber signedIn(true, lb.accessToken(user));
    ASSERT_TRUE(anonymous.open());
    ASSERT_TRUE(signedIn.open());
    const QJsonObject binding{{QStringLiteral("event"), QStringLiteral("*")},
                              {QStringLiteral("schema"), QStringLiteral("public")},
                              {QStringLiteral("table"), QStringLiteral("locations")}};
    const int burst = 150;
    // Started before the first join is sent, so that the time measured covers the whole burst, the
    // first fifty included.
    QElapsedTimer took;
    took.start();
    for (int i = 0; i < burst; ++i) anonymous.join(QStringLiteral("realtime:burst-%1").arg(i), {}, binding);
    // Sent behind the burst on the same socket. Its reply must come last, which shows that a later
    // message does not overtake the joins waiting in front of it.
    anonymous.socket.sendTextMessage(QStringLiteral(
        R"({"topic":"phoenix","event":"heartbeat","payload":{},"ref":"beat"})"));
    signedIn.join(QStringLiteral("realtime:user"), lb.accessToken(user), binding);
    ASSERT_TRUE(spinUntil([&] { return !signedIn.of(QStringLiteral("phx_reply")).isEmpty(); },
                          std::chrono::seconds(60)));
    EXPECT_EQ(signedIn.of(QStringLiteral("phx_reply")).first().value("payload").toObject().value("status"),
              QStringLiteral("ok"));
    // Looked at when the signed-in user's reply has arrived: the anonymous burst must still be
    // unfinished, otherwise the user's join might simply have waited for its end.
    EXPECT_LT(anonymous.of(QStringLiteral("phx_reply")).size(), burst);
    // 150 joins and one heartbeat make 151 replies. The burst exceeds the 100 channels of one
    // socket, so some of these may be errors; what counts here is that each is answered, and below
    // only their topics are compared.
    ASSERT_TRUE(spinUntil([&] { return anonymous.of(QStringLiteral("phx_reply")).size() == burst + 1; },
                          std::chrono::seconds(60)));
    // At 50 a second, at most the first 50 are answered at once: the other 100 take two seconds.
    EXPECT_GE(took.elapsed(), 1500);
    const QList<QJsonObject> replies = anonymous.of(QStringLiteral("phx_reply"));
    // The topics carry the number of the join, so reply i must name burst i. A queue that served
    // its entries out of order would break at the first one that was passed over.
    for (int i = 0; i < burst; ++i)
        EXPECT_EQ(replies[i].value("topic").toString(), QStringLiteral("realtime:burst-%1").arg(i));
    EXPECT_EQ(replies.last().value("topic").toString(), QStringLiteral("phoenix"));
}

// A channel joined with a short-lived token must end by itself once the token runs out, and say
// why. No message is sent by the test after the join.
TEST(LocalbaseHostile, AChannelClosesWhenItsTokenExpires) {
    auto &lb = LocalBackend::shared();
    const QString user = lb.createUser(lb.uniqueEmail(QStringLiteral("rt-exp")), "pw-123456");
    Subscriber s;
    ASSERT_TRUE(s.open());
    // The token's lifetime of 2 leaves enough time for the join to be accepted and makes the
    // expiry come soon. The wait for the close that follows is far longer, so a slow machine does
    // not fail it.
    s.join(QStringLiteral("realtime:exp"), lb.accessToken(user, 2),
           QJsonObject{{QStringLiteral("event"), QStringLiteral("*")},
                       {QStringLiteral("schema"), QStringLiteral("public")},
                       {QStringLiteral("table"), QStringLiteral("locations")}});
    ASSERT_TRUE(spinUntil([&] { return !s.of(QStringLiteral("phx_close")).isEmpty(); },
                          std::chrono::seconds(30)));
    // The "system" messages are searched after the close has arrived, without a further wait, so
    // the explanation has to be sent before the channel is closed.
    bool told = false;
    for (const auto &m : s.of(QStringLiteral("system")))
        told = told || m.value(QStringLiteral("payload"))
                           .toObject()
                           .value(QStringLiteral("message"))
                           .toString()
                           .contains(QStringLiteral("expired"));
    EXPECT_TRUE(told);
}

// References to a folder are tried through two columns, a folder's parent and a location's folder,
// first with another team's folder and then with an own one. The caller has every right to the row
// itself; only the folder it names differs.
TEST(LocalbaseHostile, AnotherTeamsFolderCannotBeReferenced) {
    auto &lb = LocalBackend::shared();
    const QString a = lb.createUser(lb.uniqueEmail(QStringLiteral("fold-a")), "pw-123456");
    const QString b = lb.createUser(lb.uniqueEmail(QStringLiteral("fold-b")), "pw-123456");
    const QString teamA = lb.createTeam(QStringLiteral("A mappák"), a);
    const QString teamB = lb.createTeam(QStringLiteral("B mappák"), b);
    const QString project = lb.createProject(teamA, QStringLiteral("A film"));
    // Both folders are inserted by SQL and not through the REST interface, so that the test has
    // their ids without user B having to sign in.
    const QString foreign = lb.sqlValue(
        "insert into public.folders (nev, team_id) values ('B titkos', $1::uuid) returning id",
        {teamB});
    const QString own = lb.sqlValue(
        "insert into public.folders (nev, team_id) values ('A saját', $1::uuid) returning id",
        {teamA});
    const QString token = lb.accessToken(a);
    const auto post = [&](const QString &table, const QJsonObject &row) {
        return call("POST", QStringLiteral("/rest/v1/") + table, token,
                    QJsonDocument(row).toJson(QJsonDocument::Compact))
            .status;
    };
    EXPECT_EQ(post(QStringLiteral("folders"),
                   {{"nev", "al"}, {"team_id", teamA}, {"parent_id", foreign}}),
              403);
    EXPECT_EQ(
        post(QStringLiteral("locations"),
             {{"nev", "ház"}, {"team_id", teamA}, {"project_id", project}, {"folder_id", foreign}}),
        403);
    // The same row as the refused one, except for the folder. Its 201 shows that the 403 above was
    // about the reference and not about a missing column or the caller's rights to the table.
    EXPECT_EQ(
        post(QStringLiteral("folders"), {{"nev", "al"}, {"team_id", teamA}, {"parent_id", own}}),
        201);
    EXPECT_EQ(
        post(QStringLiteral("locations"),
             {{"nev", "ház"}, {"team_id", teamA}, {"project_id", project}, {"folder_id", own}}),
        201);
}

// Builds a multipart form by hand, uploads it, and compares the downloaded object byte by byte.
// The same path is then overwritten with a plain body to show that both ways of sending end in the
// same place.
TEST(LocalbaseHostile, AMultipartUploadFormStoresTheFilePartByteExact) {
    auto &lb = LocalBackend::shared();
    const QString user = lb.createUser(lb.uniqueEmail(QStringLiteral("form")), "pw-123456");
    const QString token = lb.accessToken(user);
    // The length is given because the bytes are binary data, not a text. They are the eight bytes
    // every PNG file starts with.
    QByteArray bytes("\x89PNG\r\n\x1a\n", 8);
    // Content chosen to mislead a parser: a line that starts with two dashes like a boundary, then
    // an empty line like the one that ends a part's headers. Cutting at either would shorten the
    // stored file and fail the comparison.
    bytes += QByteArray("--not-the-boundary\r\n\r\n") + QByteArray(3000, '\x07');
    const QByteArray boundary = "----kestrova-form-7d1";
    // A plain field comes first, so the file part has to be found and not assumed to be the first
    // part. Its name is empty and it is known by its filename. The line break before the closing
    // boundary belongs to the boundary and must not be stored.
    const QByteArray form =
        "--" + boundary +
        "\r\nContent-Disposition: form-data; name=\"cacheControl\"\r\n\r\n3600\r\n"
        "--" +
        boundary +
        "\r\nContent-Disposition: form-data; name=\"\"; filename=\"kep.png\"\r\n"
        "Content-Type: image/png\r\n\r\n" +
        bytes + "\r\n--" + boundary + "--\r\n";
    // The user's own id is the first folder below the bucket, which is the place this user may
    // write to.
    const QString path =
        QStringLiteral("/storage/v1/object/user-files/") + user + QStringLiteral("/kep.png");
    RawReply up = call("POST", path, token, form,
                       {{"Content-Type", "multipart/form-data; boundary=" + boundary}});
    ASSERT_EQ(up.status, 200) << up.body.constData();
    RawReply down = call("GET", path, token);
    EXPECT_EQ(down.status, 200);
    EXPECT_EQ(down.body, bytes);
    // The type comes from the header of the file part. Storing the request's own type would serve
    // the picture as multipart/form-data.
    EXPECT_TRUE(down.header("content-type").startsWith("image/png"));

    // A raw body is stored as sent.
    ASSERT_EQ(call("PUT", path, token, "plain bytes", {{"Content-Type", "text/plain"}}).status,
              200);
    // The PUT replaced the form's file at the same path, so the eleven bytes read here also show
    // that nothing of the earlier, longer object is left behind them.
    EXPECT_EQ(call("GET", path, token).body, QByteArray("plain bytes"));
}

// Tries the ways into a team one after another: an insertion by the owner, a membership moved to
// someone else, an invitation used by the wrong person, and the invitation used by the person it
// names. Only the last may succeed.
TEST(LocalbaseHostile, MembershipComesOnlyFromAnAcceptedInvitation) {
    auto &lb = LocalBackend::shared();
    const QString owner = lb.createUser(lb.uniqueEmail(QStringLiteral("inv-o")), "pw-123456");
    const QString strangerEmail = lb.uniqueEmail(QStringLiteral("inv-s"));
    const QString stranger = lb.createUser(strangerEmail, "pw-123456", "Titkos Tamás");
    const QString invitedEmail = lb.uniqueEmail(QStringLiteral("inv-i"));
    const QString invited = lb.createUser(invitedEmail, "pw-123456");
    const QString team = lb.createTeam(QStringLiteral("Meghívós stáb"), owner);
    const QString ownerToken = lb.accessToken(owner);

    // The owner's own token is used for this insertion, so even the person with the most rights in
    // the team cannot add a member directly.
    const QByteArray row = QJsonDocument(QJsonObject{{"team_id", team}, {"user_id", stranger}})
                               .toJson(QJsonDocument::Compact);
    EXPECT_EQ(call("POST", QStringLiteral("/rest/v1/team_members"), ownerToken, row).status, 403);
    // Nor can a membership be moved to the stranger.
    EXPECT_NE(call("PATCH",
                   QStringLiteral("/rest/v1/team_members?team_id=eq.") + team +
                       QStringLiteral("&user_id=eq.") + owner,
                   ownerToken, QJsonDocument(QJsonObject{{"user_id", stranger}}).toJson())
                  .status,
              204);
    // The owner cannot read the stranger's profile either. The reply is an empty array and not an
    // error, since row security hides a row instead of refusing the read.
    EXPECT_TRUE(call("GET", QStringLiteral("/rest/v1/profiles?select=teljes_nev&id=eq.") + stranger,
                     ownerToken)
                    .array()
                    .isEmpty());

    // The invitation is written by SQL and its token is taken from the returned row, so the
    // database makes the token and the test does not have to know how.
    const QString token = lb.sqlValue(
        "insert into public.team_invites (team_id, email, invited_by) values ($1::uuid, $2, "
        "$3::uuid) returning token",
        {team, invitedEmail, owner});
    const QByteArray accept =
        QJsonDocument(QJsonObject{{"p_token", token}}).toJson(QJsonDocument::Compact);
    // The token alone is not enough: it was sent to another address.
    EXPECT_EQ(call("POST", QStringLiteral("/rest/v1/rpc/accept_team_invite"),
                   lb.accessToken(stranger), accept)
                  .status,
              403);
    RawReply ok = call("POST", QStringLiteral("/rest/v1/rpc/accept_team_invite"),
                       lb.accessToken(invited), accept);
    EXPECT_EQ(ok.status, 200) << ok.body.constData();
    // The role is read back from the table, because a 200 from the procedure alone would not show
    // which rights the new member was given.
    EXPECT_EQ(lb.sqlValue("select szerep from public.team_members where team_id = $1::uuid and "
                          "user_id = $2::uuid",
                          {team, invited}),
              QStringLiteral("member"));
    // Used once.
    EXPECT_EQ(call("POST", QStringLiteral("/rest/v1/rpc/accept_team_invite"),
                   lb.accessToken(invited), accept)
                  .status,
              403);
}

// Follows one location through deletion and undo, twice, and has another team try to claim it in
// between. The id is the critical value: it is given by the backend, kept by the undo, and tells
// an outsider nothing about whether it ever existed.
TEST(LocalbaseHostile, LocationIdsAreTheBackendsAndUndoStaysInTheDeletingTeam) {
    auto &lb = LocalBackend::shared();
    const QString a = lb.createUser(lb.uniqueEmail(QStringLiteral("ids-a")), "pw-123456");
    const QString b = lb.createUser(lb.uniqueEmail(QStringLiteral("ids-b")), "pw-123456");
    const QString teamA = lb.createTeam(QStringLiteral("A helyei"), a);
    const QString teamB = lb.createTeam(QStringLiteral("B helyei"), b);
    const QString tokenA = lb.accessToken(a);
    const QString tokenB = lb.accessToken(b);
    // Serialises an array or an object, as QJsonDocument has no constructor that takes a
    // QJsonValue. Any value that is not an array is treated as an object.
    const auto body = [](const QJsonValue &v) {
        return v.isArray() ? QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact)
                           : QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
    };

    // A client cannot choose an id, neither on insert nor by changing one.
    const qint64 next = lb.sqlValue("select last_value + 1 from public.locations_id_seq").toLongLong();
    // The id asked for lies 50 past the next one of the sequence, so it is free. The refusal is
    // therefore about choosing an id and not about a duplicate.
    RawReply chosen = call("POST", QStringLiteral("/rest/v1/locations"), tokenB,
                           body(QJsonObject{{"id", next + 50}, {"team_id", teamB}, {"nev", "x"}}));
    // Integer division keeps the class of the status: 400, 403 and 409 all give 4. The test does
    // not fix which of them is used, only that the refusal is the client's fault and carries a
    // code.
    EXPECT_EQ(chosen.status / 100, 4) << chosen.body.constData();
    EXPECT_FALSE(chosen.object().value("code").toString().isEmpty());
    // With the Prefer header the created row comes back in an array, and `select=id` reduces it to
    // the id. All later steps work on that id.
    RawReply made = call("POST", QStringLiteral("/rest/v1/locations?select=id"), tokenA,
                         body(QJsonObject{{"team_id", teamA}, {"nev", "A kastély"}}),
                         {{"Prefer", "return=representation"}});
    ASSERT_EQ(made.status, 201) << made.body.constData();
    const qint64 id = made.array().at(0).toObject().value("id").toInteger();
    EXPECT_NE(call("PATCH", QStringLiteral("/rest/v1/locations?id=eq.%1").arg(id), tokenA,
                   body(QJsonObject{{"id", id + 1000}}))
                  .status,
              204);
    EXPECT_EQ(lb.sqlValue("select count(*) from public.locations where id = $1", {id}), "1");

    // A deletes it (once through the procedure, once as a plain delete); B's restore of the id
    // into B's team restores nothing and answers as for an id that never was.
    const auto restore = [&](const QString &token, const QString &team, qint64 rowId) {
        // Restores one row with a given id into a given team. The body of the reply is the number
        // of rows brought back, which the checks below compare as text: "0" or "1".
        return call("POST", QStringLiteral("/rest/v1/rpc/restore_locations"), token,
                    body(QJsonObject{{"p_rows", QJsonArray{QJsonObject{{"id", rowId},
                                                                       {"nev", "vissza"}}}},
                                     {"p_team", team},
                                     {"p_project", QJsonValue::Null}}));
    };
    // The second pass starts from the row that the first pass's undo brought back, so the order
    // inside the loop matters: delete, attempts by the other team, then the owner's undo.
    for (bool viaProcedure : {true, false}) {
        SCOPED_TRACE(viaProcedure ? "delete_locations" : "plain delete");
        RawReply gone =
            viaProcedure
                ? call("POST", QStringLiteral("/rest/v1/rpc/delete_locations"), tokenA,
                       body(QJsonObject{{"p_ids", QJsonArray{id}}}))
                : call("DELETE", QStringLiteral("/rest/v1/locations?id=eq.%1").arg(id), tokenA);
        ASSERT_LT(gone.status, 300) << gone.body.constData();
        ASSERT_EQ(lb.sqlValue("select count(*) from public.locations where id = $1", {id}), "0");

        RawReply theirs = restore(tokenB, teamB, id);
        // The comparison case: an id far beyond those given out. Its reply must agree with the one
        // for A's deleted row in status and body, so that B cannot learn from the difference that
        // the id was once used.
        RawReply never = restore(tokenB, teamB, id + 100000);
        EXPECT_EQ(theirs.status, 200) << theirs.body.constData();
        EXPECT_EQ(theirs.status, never.status);
        EXPECT_EQ(theirs.body, never.body);
        EXPECT_EQ(theirs.body.trimmed(), QByteArray("0"));
        // Here B names A's team as the target. That is refused as such, unlike the attempt into
        // its own team, which is allowed but finds nothing to restore.
        EXPECT_EQ(restore(tokenB, teamA, id).status, 403);
        EXPECT_EQ(lb.sqlValue("select count(*) from public.locations where id = $1", {id}), "0");

        // A's undo brings it back under its id into A's team, once.
        RawReply undo = restore(tokenA, teamA, id);
        EXPECT_EQ(undo.body.trimmed(), QByteArray("1")) << undo.body.constData();
        // The name is "vissza", as sent in the restored row, and no longer the one the location
        // was created with: the undo takes the columns from the caller and the right to the id
        // from the backend's record of the deletion.
        EXPECT_EQ(lb.sqlValue("select team_id::text || ' ' || nev from public.locations "
                              "where id = $1",
                              {id}),
                  teamA + QStringLiteral(" vissza"));
        // The record of the deletion is used up by the first undo. A repeated call finds the row
        // present and answers 0 instead of making a second one.
        EXPECT_EQ(restore(tokenA, teamA, id).body.trimmed(), QByteArray("0"));
    }
    // A row without an id comes back as a new location of the caller's own team.
    RawReply fresh = call("POST", QStringLiteral("/rest/v1/rpc/restore_locations"), tokenB,
                          body(QJsonObject{{"p_rows", QJsonArray{QJsonObject{{"nev", "új"}}}},
                                           {"p_team", teamB},
                                           {"p_project", QJsonValue::Null}}));
    EXPECT_EQ(fresh.body.trimmed(), QByteArray("1")) << fresh.body.constData();
}

// One picture in a bucket whose objects can be read by address, looked at by four callers: the
// uploader, a team mate, a member of another team, and someone not signed in. Listing is what
// separates them, while reading by the exact address is open to all.
TEST(LocalbaseHostile, APublicBucketListsOnlyForTheUploadersTeam) {
    auto &lb = LocalBackend::shared();
    const QString uploader = lb.createUser(lb.uniqueEmail(QStringLiteral("pub-u")), "pw-123456");
    const QString mate = lb.createUser(lb.uniqueEmail(QStringLiteral("pub-m")), "pw-123456");
    const QString stranger = lb.createUser(lb.uniqueEmail(QStringLiteral("pub-s")), "pw-123456");
    const QString team = lb.createTeam(QStringLiteral("Képes stáb"), uploader);
    lb.addMember(team, mate);
    // Gives the stranger a team of its own, so that the empty listing below comes from being in a
    // different team and not from having no team at all.
    lb.createTeam(QStringLiteral("Más stáb"), stranger);

    RawReply up = call("POST", QStringLiteral("/functions/v1/upload-image?ext=png"),
                       lb.accessToken(uploader), QByteArray("\x89PNG\r\n\x1a\nkep", 11),
                       {{"Content-Type", "image/png"}});
    ASSERT_EQ(up.status, 200) << up.body.constData();
    const QString url = up.object().value("url").toString();
    // In the marker "/object/public/public/" the first "public" is part of the endpoint and the
    // second is the bucket's name. What follows it is the object's key inside the bucket.
    const QString key = url.section(QStringLiteral("/object/public/public/"), 1);
    ASSERT_TRUE(key.startsWith(QStringLiteral("images/") + uploader)) << key.toStdString();

    // Expects 200 for every caller: someone without the right gets an empty list and not an error.
    // Folders and files are both returned by name.
    const auto names = [&](const QString &token, const QString &prefix) {
        RawReply r = call("POST", QStringLiteral("/storage/v1/object/list/public"), token,
                          QJsonDocument(QJsonObject{{"prefix", prefix}}).toJson());
        EXPECT_EQ(r.status, 200) << r.body.constData();
        QStringList out;
        for (const QJsonValue &v : r.array()) out << v.toObject().value("name").toString();
        return out;
    };
    const QString folder = QStringLiteral("images/") + uploader;
    // The last part of the key. A listing names entries relative to the prefix, so the file's bare
    // name is what has to be compared.
    const QString file = key.section(QLatin1Char('/'), -1);
    EXPECT_EQ(names(lb.accessToken(mate), folder), QStringList{file});
    EXPECT_EQ(names(lb.accessToken(uploader), folder), QStringList{file});
    EXPECT_TRUE(names(lb.accessToken(stranger), folder).isEmpty());
    EXPECT_TRUE(names({}, folder).isEmpty());
    // Nor do the folders above it name the uploader.
    EXPECT_FALSE(names(lb.accessToken(stranger), QStringLiteral("images")).contains(uploader));
    EXPECT_FALSE(names({}, QStringLiteral("images")).contains(uploader));

    // The object itself stays readable by its exact address, without signing in.
    RawReply read = call("GET", QStringLiteral("/storage/v1/object/public/public/") + key);
    EXPECT_EQ(read.status, 200);
    EXPECT_EQ(read.body, QByteArray("\x89PNG\r\n\x1a\nkep", 11));
}

namespace {

// A raw connection to the stand-in for what a well-behaved client would never send.
struct RawConnection {
    // A plain socket, so the test decides each byte and each pause itself. QNetworkAccessManager
    // would complete the head, match the length to the body and hide the moment a reply arrives.
    QTcpSocket socket;
    QByteArray received;

    // The wait does not run the event loop, yet it ends even for a server living on this same
    // thread: the kernel completes the connection for a listening socket before the server accepts
    // it. The default port is looked up at each call.
    explicit RawConnection(quint16 port = LocalBackend::shared().port()) {
        socket.connectToHost(QHostAddress::LocalHost, port);
        socket.waitForConnected(5000);
    }
    // The wait returns once some of the bytes are written, not necessarily all. The rest of a
    // large block stays in the socket's buffer and goes out while a later spinUntil turns the
    // event loop.
    void send(const QByteArray &bytes) {
        socket.write(bytes);
        socket.waitForBytesWritten(5000);
    }
    // Reads until a whole reply head has arrived or the connection ends.
    QByteArray replyHead() {
        // Both sides may need the event loop, so short waits for data alternate with turns of
        // spinUntil. What was read stays in `received`, body included, and the tests search it
        // there; the return value is the part before the empty line.
        spinUntil([&] {
            socket.waitForReadyRead(50);
            received += socket.readAll();
            return received.contains("\r\n\r\n") ||
                   socket.state() != QAbstractSocket::ConnectedState;
        });
        return received.left(received.indexOf("\r\n\r\n"));
    }
};

// Builds a complete request head with the anonymous key. `extra` holds whole header lines, each
// with its own line end, because the final line end written here is the empty line that closes the
// head: a missing one in `extra` would leave the request open.
QByteArray head(const QByteArray &method, const QString &path, const QByteArray &extra) {
    return method + ' ' + path.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " +
           LocalBackend::shared().anonKey().toUtf8() + "\r\n" + extra + "\r\n";
}

}  // namespace

// Three ways of sending too much: a length announced as too large, a chunked body that grows past
// the limit without announcing anything, and a head without an end. Each needs its own check in
// the server, since the size becomes known at a different moment.
TEST(LocalbaseHostile, BodiesOverTheLimitAreRefusedBeforeTheyAreBuffered) {
    const qint64 before = residentKiB();
    // Three uploads announcing 1 GiB each, of which the first megabytes arrive: each is refused
    // by its length, and nothing of it is kept.
    std::vector<std::unique_ptr<RawConnection>> uploads;
    for (int i = 0; i < 3; ++i) {
        uploads.push_back(std::make_unique<RawConnection>());
        uploads.back()->send(head("POST", QStringLiteral("/storage/v1/object/photos/big%1.jpg").arg(i),
                                  "Content-Type: image/jpeg\r\nContent-Length: 1073741824\r\n"));
        // Part of the body is sent although the head alone is enough for the refusal, so the test
        // covers a client that starts sending before it has read the reply.
        uploads.back()->send(QByteArray(8 * 1024 * 1024, 'x'));
    }
    for (auto &u : uploads) {
        const QByteArray h = u->replyHead();
        EXPECT_TRUE(h.startsWith("HTTP/1.1 413")) << h.constData();
    }
    // A chunked body is refused once it passes the limit (4 MB for REST), in the service's shape.
    RawConnection chunked;
    chunked.send(head("POST", QStringLiteral("/rest/v1/locations"),
                      "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n"));
    // One chunk is its size in hexadecimal, a line break, the data and another line break. For 1
    // MiB the size line is "100000".
    const QByteArray chunk = QByteArray::number(1024 * 1024, 16) + "\r\n" +
                             QByteArray(1024 * 1024, ' ') + "\r\n";
    // Six chunks of 1 MiB are more than the limit, so the refusal must come by the end. The loop
    // stops early if the server has already closed, since writing on would have no receiver.
    for (int i = 0; i < 6 && chunked.socket.state() == QAbstractSocket::ConnectedState; ++i)
        chunked.send(chunk);
    const QByteArray h = chunked.replyHead();
    EXPECT_TRUE(h.startsWith("HTTP/1.1 413")) << h.constData();
    // Searched in `received`, because the code stands in the reply's body and replyHead() returns
    // the head only.
    EXPECT_TRUE(chunked.received.contains("PGRST413"));
    // A head that never ends is refused too.
    RawConnection endless;
    // 600 KiB of one header with no line end behind it. The server cannot wait for the end of the
    // line to judge the size and has to count while it reads.
    endless.send("GET /rest/v1/locations HTTP/1.1\r\nX-Filler: " + QByteArray(600 * 1024, 'a'));
    EXPECT_TRUE(endless.replyHead().startsWith("HTTP/1.1 431"));

    // The three uploads sent 24 MiB and announced 3 GiB together; the bound of 100 MiB leaves room
    // for the buffers the test itself holds in this process.
    if (kResidentMemoryMeasured) { EXPECT_LT(residentKiB() - before, 100 * 1024); }
    EXPECT_EQ(call("GET", QStringLiteral("/rest/v1/locations?select=id&limit=1")).status, 200);
}

namespace {

// The peak resident size of this process (the stand-in runs in it) since the last resetPeak().
void resetPeak() {
    // Writing "5" to this file makes the kernel set the peak back to the present resident size.
    // Without it a peak reached by an earlier test would hide the one measured here. If the file
    // cannot be opened, the old peak stays.
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) f.write("5");
}

// Reads VmHWM, the highest resident size, in KiB. Unlike residentKiB() it also catches memory that
// was taken and given back between two readings, which is what matters for bodies that are
// buffered for a short time.
qint64 peakKiB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// In bytes, for object and buffer sizes. The memory readings are in KiB, so their bounds are
// written as a number times 1024 instead.
constexpr qint64 kMiB = 1024 * 1024;

// A server of its own on this thread, over the shared database with the shared keys, with its
// HTTP front's limits set by the test.
struct OwnServer {
    // Holds the server's settings file and what it stores. Declared before `server`, it is
    // destroyed after it, so the directory is still there while the server shuts down.
    QTemporaryDir dir;
    std::unique_ptr<localbase::LocalbaseServer> server;
    quint16 port = 0;

    // `options`: more of the database connection string (settings of its sessions).
    explicit OwnServer(const std::function<void(localbase::ServerConfig &)> &limits,
                       const QString &options = {}) {
        auto &lb = LocalBackend::shared();
        localbase::ServerConfig config;
        config.path = dir.filePath(QStringLiteral("localbase.ini"));
        config.jwtSecret = lb.jwtSecret().toUtf8();
        config.anonKey = lb.anonKey().toUtf8();
        config.serviceKey = lb.serviceKey().toUtf8();
        // Called after the keys and the path are filled in and before the server is built, so a
        // test can change any of the settings and the server sees the result from its start.
        limits(config);
        // `options` is added directly to the connection string, so a text passed here has to begin
        // with a space to be separate from the last setting. The database is the shared one: users
        // and teams made through LocalBackend are known to this server too.
        server = std::make_unique<localbase::LocalbaseServer>(
            config, lb.connInfoFor(lb.databaseName()) + options, testing_support::localbaseSqlDir());
        port = server->startListening();
    }
    // Like the free function call(), but aimed at this server's port. The anonymous key comes
    // first, then the user's token if there is one, then the test's own headers.
    RawReply call(const QByteArray &method, const QString &path, const QString &token = {},
                  const QByteArray &body = {}, const Headers &extra = {}) const {
        Headers h{{"apikey", LocalBackend::shared().anonKey().toUtf8()}};
        if (!token.isEmpty()) h.append({"Authorization", "Bearer " + token.toUtf8()});
        h += extra;
        return rawRequest(method, QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port) + path), h,
                          body);
    }
    // The smallest read that needs the whole path, from the connection to the database. It serves
    // as a sign of life while the server is under load.
    bool aReadIsServed() const {
        return call("GET", QStringLiteral("/rest/v1/locations?select=id&limit=1")).status == 200;
    }
};

}  // namespace

// None of these needs a key, and none may hold the server's memory or its connections: a body
// without a key is refused by its head before any of it is read, a head that stops half-way is
// answered 408 when its time is up, a connection that sends nothing is closed, and past the
// connection bound a new one is answered 503 before it is read.
TEST(LocalbaseHostile, KeylessBodiesStalledHeadsIdleSocketsAndPilesOfConnectionsAreCut) {
    // Short times and a small bound, so that each limit is reached quickly. The shared server
    // keeps its own settings, and the other tests are not affected.
    OwnServer own([](localbase::ServerConfig &c) {
        c.headTimeoutMs = 400;
        c.idleTimeoutMs = 600;
        c.maxConnections = 24;
    });
    // The announced 3,000,000 bytes are below the REST limit of 4 MB, so a 413 is not due and the
    // missing key is the reason to refuse. No byte of the body is sent: a server that waited for
    // it would answer nothing here.
    RawConnection keyless(own.port);
    keyless.send("POST /rest/v1/locations HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                 "application/json\r\nContent-Length: 3000000\r\n\r\n");
    EXPECT_TRUE(keyless.replyHead().startsWith("HTTP/1.1 401")) << keyless.received.constData();
    // The head breaks off in the middle of a header. The 408 has to come from the server's own
    // timer, as no further byte arrives that could wake it.
    RawConnection stalled(own.port);
    stalled.send("GET /rest/v1/locations HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: a");
    EXPECT_TRUE(stalled.replyHead().startsWith("HTTP/1.1 408")) << stalled.received.constData();
    // Nothing is sent at all, so there is no request to answer. The wait looks at the state of the
    // connection only, and the close must come from the idle time.
    RawConnection silent(own.port);
    EXPECT_TRUE(spinUntil([&] {
        silent.socket.waitForReadyRead(20);
        return silent.socket.state() != QAbstractSocket::ConnectedState;
    }));

    std::vector<std::unique_ptr<RawConnection>> pile;
    // 40 connections against a bound of 24 leave at least 16 too many. None of them sends a
    // request, so the 503 has to be written on the mere connection.
    for (int i = 0; i < 40; ++i) pile.push_back(std::make_unique<RawConnection>(own.port));
    const auto refused = [&] {
        int n = 0;
        for (auto &c : pile) {
            c->received += c->socket.readAll();
            if (c->received.startsWith("HTTP/1.1 503")) ++n;
        }
        return n;
    };
    EXPECT_TRUE(spinUntil([&] { return refused() >= 16; })) << refused();
    pile.clear();
    // Asked repeatedly, because the server notices the closed connections only as its event loop
    // gets to them; until then the read itself may be turned away.
    EXPECT_TRUE(spinUntil([&] { return own.aReadIsServed(); }));
}

// Ten parallel uploads under a small bound of bodies held in memory are all stored, and ten downloads of a large object by clients that never read
// hold only a small window each; another user's read is answered during both.
TEST(LocalbaseHostile, UploadsAndUnreadDownloadsHoldBoundedMemoryWhileOthersAreServed) {
    auto &lb = LocalBackend::shared();
    const QString user = lb.createUser(lb.uniqueEmail(QStringLiteral("memory")), "pw-123456");
    const QString token = lb.accessToken(user);
    // Chosen against the bound of 16 MiB set below: one body of 12 MiB fits in it and two do not,
    // while the ten uploads together make 120 MiB.
    const qint64 size = 12 * kMiB;
    const QString path =
        QStringLiteral("/storage/v1/object/user-files/") + user + QStringLiteral("/big.bin");
    OwnServer own([](localbase::ServerConfig &c) { c.maxBufferedBytes = 16 * kMiB; });
    // Stores the object that the second half of the test downloads. It is done before the first
    // memory reading, so the 12 MiB of this request's body do not count as growth.
    ASSERT_EQ(own.call("PUT", path, token, QByteArray(size, 'k'),
                       {{"Content-Type", "application/octet-stream"}})
                  .status,
              200);
    const QByteArray auth = "Authorization: Bearer " + token.toUtf8() + "\r\n";

    qint64 base = residentKiB();
    resetPeak();
    struct Upload {
        std::unique_ptr<RawConnection> raw;
        qint64 sent = 0;
    };
    std::vector<Upload> uploads(10);
    // All ten heads go out before any body, so every upload is open at once. chopped(4) removes
    // ".bin" and the number is put in its place: "big.bin" becomes "big0.bin", "big1.bin" and so
    // on.
    for (size_t i = 0; i < uploads.size(); ++i) {
        uploads[i].raw = std::make_unique<RawConnection>(own.port);
        uploads[i].raw->send(head("PUT", path.chopped(4) + QString::number(i) + ".bin",
                                  auth + "Content-Type: application/octet-stream\r\nContent-Length: " +
                                      QByteArray::number(size) + "\r\n"));
    }
    const QByteArray piece(256 * 1024, 'u');
    bool servedMeanwhile = false;
    // One round over all the uploads, called again and again by spinUntil, which runs the event
    // loop in between. It is finished when every upload has a complete reply head.
    const auto pumpAll = [&] {
        bool done = true;
        for (Upload &u : uploads) {
            QTcpSocket &s = u.raw->socket;
            // Tops up a socket only while less than 1 MiB is waiting in it. Client and server
            // share this process, so writing whole bodies at once would put 120 MiB of the
            // client's own buffers into the measured peak.
            while (u.sent < size && s.bytesToWrite() < kMiB) {
                s.write(piece.left(int(qMin<qint64>(piece.size(), size - u.sent))));
                u.sent += qMin<qint64>(piece.size(), size - u.sent);
            }
            u.raw->received += s.readAll();
            done = done && u.raw->received.contains("\r\n\r\n");
        }
        // Tried once the last upload has begun to send, when all ten are under way, and repeated
        // in later rounds until it succeeds, so it also shows that the read did not have to wait
        // for the end.
        if (!servedMeanwhile && uploads.back().sent > 0) servedMeanwhile = own.aReadIsServed();
        return done;
    };
    ASSERT_TRUE(spinUntil(pumpAll, std::chrono::seconds(120)));
    for (const Upload &u : uploads)
        EXPECT_TRUE(u.raw->received.startsWith("HTTP/1.1 200")) << u.raw->received.left(200).constData();
    EXPECT_TRUE(servedMeanwhile);
    // 56 MiB of growth is allowed for 120 MiB of bodies. Holding them all at once would go past
    // it, while the 16 MiB the server may buffer and the client's queues fit.
    if (kResidentMemoryMeasured) { EXPECT_LT(peakKiB() - base, 56 * 1024) << "uploads"; }
    uploads.clear();

    base = residentKiB();
    resetPeak();
    std::vector<std::unique_ptr<RawConnection>> readers;
    for (int i = 0; i < 10; ++i) {
        readers.push_back(std::make_unique<RawConnection>(own.port));
        // With a limited read buffer Qt stops taking data from the kernel once 64 KiB are waiting.
        // The kernel's buffers then fill up and the server can send no more, which is how a client
        // that does not read looks to it.
        readers.back()->socket.setReadBufferSize(64 * 1024);  // then it reads no more
        readers.back()->send(head("GET", path, auth));
    }
    ASSERT_TRUE(spinUntil([&] {
        bool all = true;
        for (auto &r : readers) {
            // Reads in small steps until the head is complete and then stops for good. The rest of
            // the 12 MiB stays unread for the whole measurement.
            if (!r->received.contains("\r\n\r\n")) r->received += r->socket.read(4096);
            all = all && r->received.contains("\r\n\r\n");
        }
        return all;
    }, std::chrono::seconds(60)));
    for (auto &r : readers) EXPECT_TRUE(r->received.startsWith("HTTP/1.1 200"));
    // Asked while the ten downloads are stuck, before they are closed below, so a read that needed
    // one of them to finish would not be answered.
    EXPECT_TRUE(own.aReadIsServed());
    if (kResidentMemoryMeasured) { EXPECT_LT(peakKiB() - base, 56 * 1024) << "downloads"; }
    readers.clear();
}

// Uploads are written to disk as they arrive: ten parallel 40 MiB uploads, half of them sent in
// chunks, all go on at once under the default bound of bodies held in memory (64 MiB, so read
// into memory at most one of them would be), with the server's peak resident memory growing by
// far less than one upload, and each object stored byte-exact.
TEST(LocalbaseHostile, UploadsAreWrittenToDiskAsTheyArriveNotHeldInMemory) {
    auto &lb = LocalBackend::shared();
    const QString user = lb.createUser(lb.uniqueEmail(QStringLiteral("spool")), "pw-123456");
    const QString token = lb.accessToken(user);
    OwnServer own([](localbase::ServerConfig &) {});
    const QByteArray auth = "Authorization: Bearer " + token.toUtf8() + "\r\n";
    const qint64 size = 40 * kMiB;
    QByteArray piece(256 * 1024, '\0');
    // A pattern without a short period: i * 7 alone would repeat every 256 bytes, and i / 251
    // shifts it a little further along each time. Byte 0 is 0, byte 1 is 7 and byte 251 is 222.
    // Lost or moved bytes within a piece therefore change the content.
    for (int i = 0; i < piece.size(); ++i) piece[i] = char((i * 7 + i / 251) & 0xff);
    QCryptographicHash md5(QCryptographicHash::Md5);
    // The expected hash is built from 160 repetitions of the 256 KiB piece, so the 40 MiB object
    // never has to exist in the test's memory before the measurement.
    for (qint64 sent = 0; sent < size; sent += piece.size()) md5.addData(piece);
    // The server is expected to give the MD5 in hexadecimal, within double quotes, as the object's
    // entity tag.
    const QByteArray etag = "\"" + md5.result().toHex() + "\"";
    const auto pathOf = [&](size_t i) {
        return QStringLiteral("/storage/v1/object/user-files/%1/spooled%2.bin").arg(user).arg(i);
    };

    const qint64 base = residentKiB();
    resetPeak();
    struct Upload {
        std::unique_ptr<RawConnection> raw;
        bool chunked = false;
        qint64 sent = 0;
        bool ended = false;
    };
    std::vector<Upload> uploads(10);
    for (size_t i = 0; i < uploads.size(); ++i) {
        Upload &u = uploads[i];
        // Odd numbers are sent in chunks and even ones with a length. Uploads 0 and 1, one of each
        // kind, are read back at the end.
        u.chunked = i % 2 == 1;
        u.raw = std::make_unique<RawConnection>(own.port);
        u.raw->send(head("PUT", pathOf(i),
                         auth + "Content-Type: application/octet-stream\r\n" +
                             (u.chunked ? QByteArray("Transfer-Encoding: chunked\r\n")
                                        : "Content-Length: " + QByteArray::number(size) + "\r\n")));
    }
    // The highest value, over all rounds before the first upload was answered, of the bytes sent
    // by the slowest upload. It turns "side by side" into a number.
    qint64 leastSentWhileAllGo = 0;
    const auto pumpAll = [&] {
        bool done = true;
        qint64 least = size;
        for (Upload &u : uploads) {
            QTcpSocket &s = u.raw->socket;
            while (u.sent < size && s.bytesToWrite() < 512 * 1024) {
                // The chunk's size line is "40000", the hexadecimal form of 262,144. Each piece is
                // a chunk of its own, so the server sees 160 chunks in an upload.
                if (u.chunked) s.write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
                else s.write(piece);
                u.sent += piece.size();
            }
            // The closing chunk must be written exactly once. `ended` is still false in the round
            // that sends the last piece and is set on the next line, so later rounds pass this by.
            if (u.sent >= size && !u.ended && u.chunked) s.write("0\r\n\r\n");
            u.ended = u.sent >= size;
            // Counts what has left the socket's own buffer, not what was merely handed to it, so
            // data piled up on the client's side does not pass for progress.
            least = qMin(least, u.sent - s.bytesToWrite());
            u.raw->received += s.readAll();
            done = done && u.raw->received.contains("\r\n\r\n");
        }
        // Every upload had got well past the first one's whole size in memory before any ended.
        if (!uploads.front().raw->received.contains("\r\n\r\n"))
            leastSentWhileAllGo = qMax(leastSentWhileAllGo, least);
        return done;
    };
    ASSERT_TRUE(spinUntil(pumpAll, std::chrono::seconds(180)));
    // Read before the downloads below, since those take a whole 40 MiB object into memory and
    // would raise the peak themselves.
    const qint64 grown = peakKiB() - base;
    for (const Upload &u : uploads)
        EXPECT_TRUE(u.raw->received.startsWith("HTTP/1.1 200")) << u.raw->received.left(300).constData();
    if (kResidentMemoryMeasured) {
        // 32 MiB is less than a single upload of 40 MiB, so not even one body may have been held
        // in full.
        EXPECT_LT(grown, 32 * 1024) << "KiB of peak resident memory for 400 MiB of uploads";
    }
    // With bodies kept in memory one upload of 40 MiB would fill most of the 64 MiB and the others
    // would stand still. More than 16 MiB sent by the slowest of the ten means that none of them
    // was held back.
    EXPECT_GT(leastSentWhileAllGo, 16 * kMiB) << "the uploads went on side by side";
    uploads.clear();

    for (size_t i : {size_t(0), size_t(1)}) {
        const RawReply got = own.call("GET", pathOf(i), token);
        ASSERT_EQ(got.status, 200);
        EXPECT_EQ(got.body.size(), size);
        // Compared by hash after the size, so that a failure prints two short values and not 40
        // MiB of data.
        EXPECT_EQ(QCryptographicHash::hash(got.body, QCryptographicHash::Md5),
                  md5.result()) << i;
        EXPECT_EQ(got.header("etag"), etag);
    }
    // Nothing of the uploads is left beside the stored objects.
    QDirIterator parts(own.dir.path(), {QStringLiteral("upload-*")}, QDir::Files,
                       QDirIterator::Subdirectories);
    EXPECT_FALSE(parts.hasNext()) << parts.next().toStdString();
}

// A wide read (5,000 locations, each with 400 embeds of its status) that PostgreSQL's JIT would
// compile for most of a minute before running it, a compile the statement time-out cannot cut
// short. The server's sessions run without JIT whatever the connection asks for (here every plan
// would be compiled, inlined and optimised): eight such reads of one user at once each end by the
// time-out, and another user's read is answered while they run.
TEST(LocalbaseHostile, WideReadsJitWouldCompileEndAtTheTimeOutWhileOthersAreServed) {
    auto &lb = LocalBackend::shared();
    // Lets a request read a setting of the very session the server uses. Asking through the test's
    // own database connection would show that connection's setting instead.
    lb.sql(QStringLiteral("create or replace function public.test_setting(p_name text) returns text "
                          "language sql stable as $$ select current_setting(p_name) $$"));
    lb.sql(QStringLiteral("grant execute on function public.test_setting(text) to authenticated"));
    const QString b = lb.createUser(lb.uniqueEmail(QStringLiteral("jit-b")), "pw-123456");
    const QString a = lb.createUser(lb.uniqueEmail(QStringLiteral("jit-a")), "pw-123456");
    const QString team = lb.createTeam(QStringLiteral("JIT"), b);
    // 5,000 locations in one team, each with one status row from the next statement. The wide read
    // is limited to this team, so its size does not depend on what other tests left in the table.
    lb.sql("insert into public.locations (team_id, nev) select $1::uuid, 'Hely ' || g "
           "from generate_series(1, 5000) g",
           {team});
    lb.sql("insert into public.location_status (location_id, status) select id, 'ok' "
           "from public.locations where team_id = $1::uuid",
           {team});
    // The option text begins with a space because it is appended to the connection string. With
    // every cost threshold at 0 even the smallest plan would be compiled, so a server that left
    // JIT as requested would show it clearly.
    OwnServer own([](localbase::ServerConfig &c) { c.statementTimeoutMs = 1500; },
                  QStringLiteral(" options='-c jit=on -c jit_above_cost=0 -c jit_inline_above_cost=0 "
                                 "-c jit_optimize_above_cost=0'"));
    const QString tokenB = lb.accessToken(b);
    // Checks the cause before the effect: the connection asked for JIT, yet the session must
    // report it as off. The value comes back as JSON, so the quotes are part of the body.
    const RawReply setting = own.call("POST", QStringLiteral("/rest/v1/rpc/test_setting"), tokenB,
                                      R"({"p_name":"jit"})", {{"Content-Type", "application/json"}});
    EXPECT_EQ(setting.body, "\"off\"") << setting.status;

    QString select = QStringLiteral("id");
    // Each embed gets an alias of its own, s0 to s399, so the same table can be embedded 400 times
    // in one select without the names colliding.
    for (int i = 0; i < 400; ++i) select += QStringLiteral(",s%1:location_status(status)").arg(i);
    const auto request = [&](const QString &path, const QString &user) {
        QNetworkRequest r(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(own.port) + path));
        r.setRawHeader("apikey", lb.anonKey().toUtf8());
        r.setRawHeader("Authorization", "Bearer " + lb.accessToken(user).toUtf8());
        return r;
    };
    // Counts the running wide reads by a word of their text. The counting query contains that word
    // too, so its own session is left out by its process id.
    const auto running = [&] {
        return lb.sqlValue(QStringLiteral("select count(*) from pg_stat_activity where state = 'active' "
                                          "and query like '%location_status%' and pid <> pg_backend_pid()"))
            .toInt();
    };
    QNetworkAccessManager first, second, other;
    std::vector<std::unique_ptr<QNetworkReply>> wide;
    for (int i = 0; i < 8; ++i)
        wide.emplace_back((i % 2 ? first : second)
                              .get(request(QStringLiteral("/rest/v1/locations?select=") + select +
                                               QStringLiteral("&team_id=eq.") + team,
                                           b)));
    // Two running reads are enough to go on. Waiting for more would rely on how many the server
    // lets one user run at a time, which is not the subject here.
    ASSERT_TRUE(spinUntil([&] { return running() >= 2; }, std::chrono::seconds(60)));
    std::unique_ptr<QNetworkReply> quick(
        other.get(request(QStringLiteral("/rest/v1/locations?select=id&limit=1"), a)));
    ASSERT_TRUE(spinUntil([&] { return quick->isFinished(); }, std::chrono::seconds(60)));
    EXPECT_EQ(quick->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    ASSERT_TRUE(spinUntil([&] {
        return std::all_of(wide.begin(), wide.end(), [](const auto &r) { return r->isFinished(); });
    }, std::chrono::seconds(120)));
    for (const auto &r : wide) {
        const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray body = r->readAll();
        // Either end is accepted. A fast machine may finish a wide read within 1.5 seconds and
        // answer 200; otherwise the statement is cancelled and PostgreSQL's code 57014 must be in
        // the error. Any other failure is not allowed.
        EXPECT_TRUE(status == 200 || (status == 500 && body.contains("57014")))
            << status << " " << body.left(200).constData();
    }
}

// A single message of 2 MiB must end the connection with the close code for too much data, 1009,
// and leave the server ready for the next socket.
TEST(LocalbaseHostile, AWebSocketFrameOverTheLimitClosesTheSocketWith1009) {
    Subscriber s;
    ASSERT_TRUE(s.open());
    s.socket.sendBinaryMessage(QByteArray(2 * 1024 * 1024, 'x'));
    ASSERT_TRUE(spinUntil([&] { return s.closed; }));
    // The code shows that the server closed on purpose. `closed` alone would be set by a broken
    // connection as well.
    EXPECT_EQ(s.socket.closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    Subscriber after;
    EXPECT_TRUE(after.open());
}

// One call that would sleep for 30 seconds meets a time-out of 1.5 seconds. Between the two,
// another request must be answered, which would fail if the server waited for the database on the
// thread that serves requests.
TEST(LocalbaseHostile, ASlowRequestHoldsUpNoOtherAndEndsAtTheStatementTimeOut) {
    auto &lb = LocalBackend::shared();
    lb.sql(QStringLiteral(
        "create or replace function public.test_sleep(seconds double precision) returns integer "
        "language sql as $$ select 1 from pg_sleep(seconds) $$"));
    lb.sql(QStringLiteral("grant execute on function public.test_sleep(double precision) to anon"));
    // Short, so that the test does not last long, yet long enough for the quick read to be
    // answered before it. The usual value is put back at the end.
    lb.setStatementTimeout(1500);

    QNetworkAccessManager nam;
    auto request = [&](const QString &path) {
        QNetworkRequest r(QUrl(lb.url() + path));
        r.setRawHeader("apikey", lb.anonKey().toUtf8());
        r.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        return r;
    };
    std::unique_ptr<QNetworkReply> slow(
        nam.post(request(QStringLiteral("/rest/v1/rpc/test_sleep")), QByteArray(R"({"seconds":30})")));
    // Give the slow call time to reach the database before the quick one is sent.
    ASSERT_TRUE(spinUntil([&] {
        return lb.sqlValue(QStringLiteral("select count(*) from pg_stat_activity "
                                          "where wait_event = 'PgSleep'")) != QStringLiteral("0");
    }));
    std::unique_ptr<QNetworkReply> quick(
        nam.get(request(QStringLiteral("/rest/v1/locations?select=id&limit=1"))));
    ASSERT_TRUE(spinUntil([&] { return quick->isFinished(); }));
    EXPECT_EQ(quick->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    // Shows that the quick read really overtook the slow one. If the slow call had already been
    // cancelled, the read might simply have waited for it.
    EXPECT_FALSE(slow->isFinished());

    ASSERT_TRUE(spinUntil([&] { return slow->isFinished(); }));
    EXPECT_EQ(slow->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 500);
    const QJsonObject err = QJsonDocument::fromJson(slow->readAll()).object();
    // 57014 is PostgreSQL's code for a cancelled query, passed through in the REST error shape. It
    // shows that the call was ended by the time-out and did not fail for another reason.
    EXPECT_EQ(err.value(QStringLiteral("code")).toString(), QStringLiteral("57014"));
    EXPECT_TRUE(err.contains(QStringLiteral("message")));
    lb.setStatementTimeout(8000);
}

// Large static maps (no key needed) are drawn on the workers: while several are being drawn,
// another caller's read is answered before the last of them.
TEST(LocalbaseHostile, StaticMapsAreDrawnWithoutHoldingUpOthers) {
    auto &lb = LocalBackend::shared();
    QString pins;
    // 120 pins make the drawing slow enough to overlap with a read. The longitude grows by 0.001
    // per pin and the latitude repeats every ten, so no two pins coincide. Each ends with a comma,
    // and the last one is removed below.
    for (int i = 0; i < 120; ++i)
        pins += QStringLiteral("pin-s+0E7C7B(%1,%2),").arg(19.0 + i * 0.001).arg(47.5 + (i % 10) * 0.001);
    pins.chop(1);
    QNetworkAccessManager nam;
    // Counts the static map requests in the server's log by a part of their path. The log needs
    // the service key. A number taken before the maps are sent is subtracted later, so requests of
    // earlier tests do not count.
    const auto started = [&] {
        QNetworkRequest log(QUrl(lb.url() + QStringLiteral("/outside/log")));
        log.setRawHeader("apikey", lb.serviceKey().toUtf8());
        std::unique_ptr<QNetworkReply> r(nam.get(log));
        spinUntil([&] { return r->isFinished(); }, std::chrono::seconds(60));
        return int(r->readAll().count("/static/"));
    };
    const int before = started();
    std::vector<std::unique_ptr<QNetworkReply>> maps;
    // Five at once: one connection of the six a client opens to a host stays for the read.
    for (int i = 0; i < 5; ++i)
        maps.emplace_back(nam.get(QNetworkRequest(QUrl(
            lb.url() + QStringLiteral("/outside/mapbox/styles/v1/mapbox/streets-v12/static/") + pins +
            QStringLiteral("/19.05,47.5,%1,0/1280x1280@2x?access_token=pk.test").arg(10 + i)))));
    // Once two are being drawn (the stand-in logs a request as it starts on it), the read goes.
    ASSERT_TRUE(spinUntil([&] { return started() >= before + 2; }, std::chrono::seconds(60)));
    QNetworkRequest read(QUrl(lb.url() + QStringLiteral("/rest/v1/locations?select=id&limit=1")));
    read.setRawHeader("apikey", lb.anonKey().toUtf8());
    std::unique_ptr<QNetworkReply> quick(nam.get(read));
    ASSERT_TRUE(spinUntil([&] { return quick->isFinished(); }, std::chrono::seconds(60)));
    EXPECT_EQ(quick->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    const auto done = std::count_if(maps.begin(), maps.end(), [](const auto &m) { return m->isFinished(); });
    // At least one of the five maps must still be unfinished when the read has been answered,
    // otherwise the read could have waited for them all.
    EXPECT_LT(done, 5);
    ASSERT_TRUE(spinUntil([&] {
        return std::all_of(maps.begin(), maps.end(), [](const auto &m) { return m->isFinished(); });
    }, std::chrono::seconds(120)));
    for (const auto &m : maps) EXPECT_EQ(m->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    // One image's pins are bounded by its address, as the map service's are (8,192 characters):
    // 400 pins are refused before anything is drawn.
    QString many = pins;
    // Adds pins 120 to 399. A pin with its comma takes at least 22 characters, so 400 of them are
    // more than 8,800 and pass the limit of 8,192, while the first 120 stay under 3,400.
    for (int i = 120; i < 400; ++i)
        many += QStringLiteral(",pin-s+0E7C7B(%1,%2)").arg(19.0 + i * 0.001).arg(47.5 + (i % 10) * 0.001);
    std::unique_ptr<QNetworkReply> tooMany(nam.get(QNetworkRequest(QUrl(
        lb.url() + QStringLiteral("/outside/mapbox/styles/v1/mapbox/streets-v12/static/") + many +
        QStringLiteral("/19.05,47.5,12,0/1280x1280@2x?access_token=pk.test")))));
    ASSERT_TRUE(spinUntil([&] { return tooMany->isFinished(); }, std::chrono::seconds(60)));
    EXPECT_EQ(tooMany->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 414);
}

// First every exposed table with a numbered id has to refuse a chosen one. The second half shows
// why an undo must not depend on old ids: an annex is restored although its former id has been
// taken by another row.
TEST(LocalbaseHostile, NumberedIdsAreChosenByTheBackendAndAnUndoNeverLosesAnAnnex) {
    auto &lb = LocalBackend::shared();
    // Every numbered id of the exposed tables, those of later migrations too.
    EXPECT_EQ(lb.sqlValue(QStringLiteral(
                  "select coalesce(string_agg(c.relname, ', '), '') from pg_attribute a "
                  "join pg_class c on c.oid = a.attrelid "
                  "join pg_namespace n on n.oid = c.relnamespace "
                  "where n.nspname = 'public' and c.relkind = 'r' and a.attname = 'id' "
                  "and a.atttypid in ('int8'::regtype, 'int4'::regtype) "
                  "and a.attidentity <> 'a' and not a.attisdropped")),
              QString());

    const QString a = lb.createUser(lb.uniqueEmail(QStringLiteral("sid-a")), "pw-123456");
    const QString teamA = lb.createTeam(QStringLiteral("Szerver idk"), a);
    const QString tokenA = lb.accessToken(a);
    const auto json = [](const QJsonObject &o) {
        return QJsonDocument(o).toJson(QJsonDocument::Compact);
    };
    // Each request sends nothing but an id. PostgreSQL rejects a value for an always-generated
    // identity column, code 428C9, before it looks at the required columns, so the same short body
    // serves for all these tables.
    for (const char *table : {"recces", "recce_stops", "todos", "location_annex",
                              "location_rate_card", "budget_items", "security_locations",
                              "dropbox_synced_files", "locations"}) {
        SCOPED_TRACE(table);
        RawReply r = call("POST", QStringLiteral("/rest/v1/%1").arg(QLatin1String(table)), tokenA,
                          json(QJsonObject{{"id", 987654321}}));
        EXPECT_EQ(r.object().value("code").toString(), QStringLiteral("428C9")) << r.body.constData();
    }
    // The same attempt through a procedure that writes the row for the caller. It must not become
    // a way around the rule, so the same code is expected. The key is random, so the call cannot
    // meet one made earlier.
    RawReply synced = call("POST", QStringLiteral("/rest/v1/rpc/sync_insert"), tokenA,
                           json(QJsonObject{{"p_table", "todos"},
                                            {"p_key", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                            {"p_row", QJsonObject{{"id", 987654321}}}}));
    EXPECT_EQ(synced.object().value("code").toString(), QStringLiteral("428C9"))
        << synced.body.constData();

    // A location with an annex is deleted; its annex's id is then taken (only the backend itself
    // can do that now). The undo still brings the annex back to the location.
    const QString location = lb.sqlValue(
        QStringLiteral("insert into public.locations (team_id, nev) values ($1, 'Malom') "
                       "returning id"),
        {teamA});
    const QString other = lb.sqlValue(
        QStringLiteral("insert into public.locations (team_id, nev) values ($1, 'Másik') "
                       "returning id"),
        {teamA});
    // The annex belongs to the location and goes with it when it is deleted. Its id is kept to be
    // given to another row in the meantime.
    const QString annex = lb.sqlValue(
        QStringLiteral("insert into public.location_annex (location_id, team_id, nev) "
                       "values ($1, $2, 'Parkoló') returning id"),
        {location, teamA});
    RawReply gone = call("POST", QStringLiteral("/rest/v1/rpc/delete_locations"), tokenA,
                         json(QJsonObject{{"p_ids", QJsonArray{location.toLongLong()}}}));
    ASSERT_LT(gone.status, 300) << gone.body.constData();
    // "overriding system value" is the SQL form that permits an explicit id in an always-generated
    // column. The insertion succeeds only because the deletion freed the id.
    lb.sql(QStringLiteral("insert into public.location_annex (id, location_id, team_id, nev) "
                          "overriding system value values ($1, $2, $3, 'Foglaló')"),
           {annex, other, teamA});
    // The restored row names the location alone and says nothing of an annex, so the annex has to
    // come from what the backend kept at the deletion.
    RawReply undo = call(
        "POST", QStringLiteral("/rest/v1/rpc/restore_locations"), tokenA,
        json(QJsonObject{{"p_rows", QJsonArray{QJsonObject{{"id", location.toLongLong()},
                                                           {"nev", "Malom"}}}},
                         {"p_team", teamA},
                         {"p_project", QJsonValue::Null}}));
    EXPECT_EQ(undo.body.trimmed(), QByteArray("1")) << undo.body.constData();
    EXPECT_EQ(lb.sqlValue(QStringLiteral("select string_agg(nev, ',') from public.location_annex "
                                         "where location_id = $1"),
                          {location}),
              QStringLiteral("Parkoló"));
    // The row that took the id must be untouched. Together with the check before it this means
    // that the restored annex has come back under a different id.
    EXPECT_EQ(lb.sqlValue(QStringLiteral("select nev from public.location_annex where id = $1"),
                          {annex}),
              QStringLiteral("Foglaló"));
}

// Covers three things that are stored first and used later: metadata that becomes a download's
// headers, signed addresses that name an object, and half-finished sign-ins. Each is checked when
// it is written and, where it applies, when it is used again.
TEST(LocalbaseHostile, StoredMetadataAndSignInFlowsAreChecked) {
    auto &lb = LocalBackend::shared();
    const QString u = lb.createUser(lb.uniqueEmail(QStringLiteral("meta")), "pw-123456");
    const QString token = lb.accessToken(u);
    const QString folder = QStringLiteral("team-files/") + lb.createTeam(QStringLiteral("Meta"), u);
    // A line break in a content type or cache control would become a header of every download.
    const QByteArray bearer = "Authorization: Bearer " + token.toUtf8() + "\r\n";
    // The first value holds a lone carriage return, the second a zero byte. The second needs its
    // length of 41 spelled out, since a plain C string would end at the zero: 25 characters, the
    // zero, then 15 more.
    for (const QByteArray &header :
         {QByteArray("Content-Type: image/jpeg\rSet-Cookie: x=1"),
          QByteArray("Cache-Control: max-age=60\0Set-Cookie: x=1", 41)}) {
        SCOPED_TRACE(header.left(13).constData());
        RawConnection raw;
        // Sent over a raw connection because the header contains bytes that an ordinary HTTP
        // client would not let through.
        raw.send(head("POST", QStringLiteral("/storage/v1/object/%1/a.jpg").arg(folder),
                      bearer + header + "\r\nContent-Length: 4\r\n") +
                 "jpeg");
        EXPECT_TRUE(raw.replyHead().startsWith("HTTP/1.1 400")) << raw.received.constData();
        EXPECT_TRUE(raw.received.contains("invalid_metadata"));
    }
    // A signed URL names the key as stored, unencoded, as the hosted service does; a client that
    // encodes it the way the official one does (encodeURI) downloads the object.
    for (const QString &name : {QStringLiteral("a b.jpg"), QStringLiteral("a&b c.jpg")}) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_EQ(call("POST", QStringLiteral("/storage/v1/object/%1/").arg(folder) + QString::fromLatin1(QUrl::toPercentEncoding(name)), token, "jpeg",
                       {{"Content-Type", "image/jpeg"}})
                      .status,
                  200);
        // The request's path is percent-encoded as for the upload, yet the address in the reply
        // must contain the name as it is, with its space and ampersand.
        RawReply sign = call("POST", QStringLiteral("/storage/v1/object/sign/%1/").arg(folder) + QString::fromLatin1(QUrl::toPercentEncoding(name)),
                             token, R"({"expiresIn":60})", {{"Content-Type", "application/json"}});
        ASSERT_EQ(sign.status, 200) << sign.body.constData();
        const QString signedUrl = sign.object().value("signedURL").toString();
        EXPECT_TRUE(signedUrl.contains(QLatin1Char('/') + name)) << signedUrl.toStdString();
        // The second argument lists the characters left as they are, so a space becomes %20 while
        // slashes, the question mark and the ampersand in the name stay.
        const QByteArray encodeUri =
            QUrl::toPercentEncoding(lb.url() + QStringLiteral("/storage/v1") + signedUrl, ";,/?:@&=+$!*'()#");
        // fromEncoded takes the text as already encoded, so the percent signs are not encoded a
        // second time. No key and no token are sent: the signed address must be enough by itself.
        RawReply got = rawRequest("GET", QUrl::fromEncoded(encodeUri));
        EXPECT_EQ(got.status, 200) << got.body.constData();
        EXPECT_EQ(got.body, "jpeg");
    }

    // The authorize page needs the anonymous key too.
    RawReply bare = rawRequest(
        "GET", QUrl(lb.url() + "/auth/v1/authorize?provider=email&code_challenge=x&"
                               "code_challenge_method=plain&redirect_to=" +
                    enc("http://127.0.0.1:5123/cb")));
    EXPECT_EQ(bare.status, 401) << bare.body.constData();
    // The refusal must come before anything is stored. Otherwise requests without a key could
    // still fill the table of unfinished sign-ins.
    EXPECT_EQ(lb.sqlValue("select count(*) from auth.flow_state where code_challenge = 'x'"), "0");
    // A flow left unfinished for ten minutes is removed by the next sign-in.
    lb.sql("insert into auth.flow_state (auth_code_hash, user_id, code_challenge, "
           "code_challenge_method, created_at) values ('stale-flow', $1::uuid, 'c', 'plain', "
           "now() - interval '11 minutes')",
           {u});
    // Sets the account the authorize page signs in, so the next request can complete with a
    // redirect and without a form being filled in.
    lb.setDemoUser(lb.sqlValue("select email from auth.users where id = $1::uuid", {u}));
    // The challenge has 43 characters, the shortest length the PKCE standard allows, so this
    // request is well formed. It has to pass through to the step that clears out old flows.
    RawReply fresh = rawRequest(
        "GET", QUrl(lb.url() + "/auth/v1/authorize?apikey=" + lb.anonKey() +
                    "&provider=email&code_challenge=" + QString(43, QLatin1Char('y')) +
                    "&code_challenge_method=plain&redirect_to=" +
                    enc("http://127.0.0.1:5123/cb")));
    EXPECT_EQ(fresh.status, 302) << fresh.body.constData();
    EXPECT_EQ(lb.sqlValue("select count(*) from auth.flow_state where auth_code_hash = 'stale-flow'"),
              "0");
}

// Ownership is tried by creating a team for someone else, by giving it to an outsider, by a member
// taking it, and by the owner giving it to a member. Only the last may change the team's owner_id.
TEST(LocalbaseHostile, ATeamIsHandedOverOnlyByItsOwnerToAMember) {
    auto &lb = LocalBackend::shared();
    const QString owner = lb.createUser(lb.uniqueEmail(QStringLiteral("own-a")), "pw-123456");
    const QString member = lb.createUser(lb.uniqueEmail(QStringLiteral("own-b")), "pw-123456");
    const QString stranger = lb.createUser(lb.uniqueEmail(QStringLiteral("own-c")), "pw-123456");
    const QString team = lb.createTeam(QStringLiteral("Átadás"), owner);
    // The member is given the role named "owner" on purpose. The right to hand the team over must
    // come from the team's owner_id and not from the text of a role.
    lb.addMember(team, member, QStringLiteral("owner"));
    const auto setOwner = [&](const QString &token, const QString &to) {
        return call("PATCH", QStringLiteral("/rest/v1/teams?id=eq.") + team, token,
                    QJsonDocument(QJsonObject{{"owner_id", to}}).toJson(QJsonDocument::Compact));
    };
    const auto ownerNow = [&] {
        return lb.sqlValue("select owner_id::text from public.teams where id = $1::uuid", {team});
    };
    // Made for someone else: refused.
    RawReply made = call("POST", QStringLiteral("/rest/v1/teams"), lb.accessToken(owner),
                         QJsonDocument(QJsonObject{{"nev", "Másé"}, {"owner_id", stranger}})
                             .toJson(QJsonDocument::Compact));
    EXPECT_GE(made.status, 400) << made.body.constData();
    // To a stranger, or by a member who is not the owner: refused; to a member by the owner: done.
    EXPECT_GE(setOwner(lb.accessToken(owner), stranger).status, 400);
    EXPECT_GE(setOwner(lb.accessToken(member), member).status, 400);
    // Read from the table after both attempts, so a refusal that came only after the change had
    // been made would be noticed.
    EXPECT_EQ(ownerNow(), owner);
    EXPECT_LT(setOwner(lb.accessToken(owner), member).status, 300);
    EXPECT_EQ(ownerNow(), member);
}

// Takes the photo list of one location through its limits: 1,000 addresses in one call and 2,000
// in the list. The counts carry over from step to step, so the order of the calls matters.
TEST(LocalbaseHostile, APhotoListCallIsBoundedInSizeAndKeepsItsOrder) {
    auto &lb = LocalBackend::shared();
    const QString u = lb.createUser(lb.uniqueEmail(QStringLiteral("photos")), "pw-123456");
    const QString team = lb.createTeam(QStringLiteral("Fotók"), u);
    const QString token = lb.accessToken(u);
    const QString loc = lb.sqlValue(
        "insert into public.locations (team_id, nev, kepek) values ($1, 'Fotós', '{a,b}') returning id",
        {team});
    const auto rpc = [&](const char *fn, const QStringList &urls) {
        QJsonArray list;
        for (const QString &x : urls) list.append(x);
        return call("POST", QStringLiteral("/rest/v1/rpc/") + QLatin1String(fn), token,
                    QJsonDocument(QJsonObject{{"p_location_id", loc.toLongLong()}, {"p_urls", list}})
                        .toJson(QJsonDocument::Compact));
    };
    // The list holds a and b. Of c, a, d, c the a is already there and the second c is a repeat,
    // so c and d are added behind the existing ones and the result is a,b,c,d.
    EXPECT_EQ(rpc("append_location_images", {"c", "a", "d", "c"}).status, 200);
    EXPECT_EQ(lb.sqlValue("select array_to_string(kepek, ',') from public.locations where id = $1",
                          {loc}),
              QStringLiteral("a,b,c,d"));
    // Removing an address that is not in the list, here x, is no error. The others keep their
    // order.
    EXPECT_LT(rpc("remove_location_images", {"b", "x"}).status, 300);
    EXPECT_EQ(lb.sqlValue("select array_to_string(kepek, ',') from public.locations where id = $1",
                          {loc}),
              QStringLiteral("a,c,d"));

    QStringList many;
    for (int i = 0; i < 1001; ++i) many << QStringLiteral("https://x.example/%1.jpg").arg(i);
    // 1,001 addresses are one too many for a call, answered with PostgreSQL's code for an invalid
    // parameter. Taking one away gives exactly 1,000, which is accepted, so the limit is checked
    // on both sides.
    EXPECT_EQ(rpc("append_location_images", many).object().value("code").toString(), "22023");
    many.removeLast();
    EXPECT_EQ(rpc("append_location_images", many).status, 200);
    QStringList more;
    for (int i = 0; i < 1000; ++i) more << QStringLiteral("https://y.example/%1.jpg").arg(i);
    // This call is within its own limit, but 1,003 and 1,000 make 2,003, more than the list may
    // hold. The code differs from the one above: 54000 says that a limit of the stored data was
    // passed.
    EXPECT_EQ(rpc("append_location_images", more).object().value("code").toString(), "54000");
    // Still 1,003, that is a, c, d and the first thousand. The refused call is turned down as a
    // whole and does not fill the list up to its limit.
    EXPECT_EQ(lb.sqlValue("select cardinality(kepek) from public.locations where id = $1", {loc}),
              QStringLiteral("1003"));
    // A plain update of the list is held to the same 2,000 (the column itself is bounded).
    QJsonArray big;
    for (int i = 0; i < 2001; ++i) big.append(QStringLiteral("https://z.example/%1.jpg").arg(i));
    RawReply plain = call("PATCH", QStringLiteral("/rest/v1/locations?id=eq.") + loc, token,
                          QJsonDocument(QJsonObject{{"kepek", big}}).toJson(QJsonDocument::Compact));
    EXPECT_GE(plain.status, 400) << plain.body.constData();
    EXPECT_EQ(plain.object().value("code").toString(), "54000");
    EXPECT_EQ(lb.sqlValue("select cardinality(kepek) from public.locations where id = $1", {loc}),
              QStringLiteral("1003"));
    // Exactly 2,000 must be accepted through the same plain update, so the bound sits between
    // 2,000 and 2,001.
    big.removeLast();
    EXPECT_LT(call("PATCH", QStringLiteral("/rest/v1/locations?id=eq.") + loc, token,
                   QJsonDocument(QJsonObject{{"kepek", big}}).toJson(QJsonDocument::Compact))
                  .status,
              300);
}

// An invoice names a crew row of its own project: B, owner of its own project, cannot file one
// naming A's crew row (nor a row that does not exist); its own crew row is taken.
TEST(LocalbaseHostile, AnInvoiceNamesOnlyACrewRowOfItsProject) {
    auto &lb = LocalBackend::shared();
    const QString a = lb.createUser(lb.uniqueEmail(QStringLiteral("inv-a")), "pw-123456");
    const QString b = lb.createUser(lb.uniqueEmail(QStringLiteral("inv-b")), "pw-123456");
    // Two teams with a project each, and one crew row in each project. User B is not in team A,
    // and the invoice is filed for B's own project throughout; only the crew row it names changes.
    const QString projectA = lb.createProject(lb.createTeam(QStringLiteral("A"), a), QStringLiteral("A film"));
    const QString projectB = lb.createProject(lb.createTeam(QStringLiteral("B"), b), QStringLiteral("B film"));
    const QString crewA = lb.sqlValue(
        "insert into public.budget_team (project_id, nev) values ($1, 'A sofőr') returning id", {projectA});
    const QString crewB = lb.sqlValue(
        "insert into public.budget_team (project_id, nev) values ($1, 'B sofőr') returning id", {projectB});
    const auto invoice = [&](const QString &member) {
        return call("POST", QStringLiteral("/rest/v1/timesheet_invoices"), lb.accessToken(b),
                    QJsonDocument(QJsonObject{{"project_id", projectB}, {"member_id", member.toLongLong()},
                                              {"osszeg", 1000}})
                        .toJson(QJsonDocument::Compact));
    };
    // A crew row of the other team and an id that does not exist get the same 403, so the reply
    // does not tell B which ids are in use.
    for (const QString &foreign : {crewA, QStringLiteral("987654321")}) {
        SCOPED_TRACE(foreign.toStdString());
        EXPECT_EQ(invoice(foreign).status, 403);
    }
    // Counted before the accepted invoice is filed, so that a row left behind by a refused attempt
    // cannot be mistaken for it.
    EXPECT_EQ(lb.sqlValue("select count(*) from public.timesheet_invoices where project_id = $1", {projectB}), "0");
    EXPECT_EQ(invoice(crewB).status, 201);
    // Nor can an invoice be moved onto another team's crew row afterwards.
    RawReply moved = call("PATCH", QStringLiteral("/rest/v1/timesheet_invoices?project_id=eq.") + projectB,
                          lb.accessToken(b),
                          QJsonDocument(QJsonObject{{"member_id", crewA.toLongLong()}}).toJson(QJsonDocument::Compact));
    EXPECT_GE(moved.status, 400);
    // The invoice still names B's crew row after the refused change. Only one invoice exists in
    // this project, so the query returns a single value.
    EXPECT_EQ(lb.sqlValue("select member_id from public.timesheet_invoices where project_id = $1", {projectB}), crewB);
}

namespace {

// The head of the reply to a realtime upgrade sent by hand (`bearer`: a user's token with it).
QByteArray upgradeReplyHead(const QString &bearer = {}) {
    // The upgrade is sent over a raw socket because the tests need the status line: 101, 401 or
    // 429. The connection ends when the function returns, so a probe that was let in gives its
    // place back once the server notices.
    RawConnection raw;
    QByteArray extra =
        "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    if (!bearer.isEmpty()) extra += "Authorization: Bearer " + bearer.toUtf8() + "\r\n";
    raw.send(head("GET", QStringLiteral("/realtime/v1/websocket?vsn=1.0.0"), extra));
    return raw.replyHead();
}

// The plain binding of the socket tests: every kind of change of one table in the public schema,
// with no filter.
QJsonObject changesBinding(const QString &table = QStringLiteral("locations")) {
    return QJsonObject{{QStringLiteral("event"), QStringLiteral("*")},
                       {QStringLiteral("schema"), QStringLiteral("public")},
                       {QStringLiteral("table"), table}};
}

// Status of the latest reply, or an empty text while none has come. Callers wait for it to be
// non-empty. On a socket with several joins this is the answer to the last one only if its reply
// has already been waited for.
QString replyStatus(const Subscriber &s) {
    const auto replies = s.of(QStringLiteral("phx_reply"));
    if (replies.isEmpty()) return {};
    return replies.last().value(QStringLiteral("payload")).toObject().value(QStringLiteral("status")).toString();
}

}  // namespace

// Anonymous sockets fill only their own share: past it (and past a user's own limit) an upgrade
// is refused with an HTTP reply, never a 101, and a signed-in user still gets in.
TEST(LocalbaseHostile, RealtimeSocketsAreLimitedPerAddressAndPerUserBeforeTheUpgrade) {
    auto &lb = LocalBackend::shared();
    const QString alice = lb.createUser(lb.uniqueEmail(QStringLiteral("rt-lim-a")), "pw-123456");
    const QString bob = lb.createUser(lb.uniqueEmail(QStringLiteral("rt-lim-b")), "pw-123456");
    // The last value is the number of sockets one user may hold: alice's third upgrade below is
    // refused. It is kept that small so that two sockets are enough to reach it, and it is raised
    // again at the end.
    lb.setRealtimeSocketLimits(200, 200, 2);

    // Anonymous sockets until the server says no (sockets of earlier tests may still count).
    std::vector<std::unique_ptr<Subscriber>> anonymous;
    bool refused = false;
    // 260 tries lie safely above the limit, so the loop ends by a refusal and not by running out.
    // The refused socket stays in the vector as its last element.
    for (int i = 0; i < 260 && !refused; ++i) {
        anonymous.push_back(std::make_unique<Subscriber>());
        refused = !anonymous.back()->open();
    }
    ASSERT_TRUE(refused);
    // The last socket is the refused one and is taken off the count. Up to 200 may have been let
    // in; the lower bound of 150 leaves room for sockets of earlier tests whose places have not
    // been given back yet.
    EXPECT_LE(int(anonymous.size()) - 1, 200);
    EXPECT_GE(int(anonymous.size()) - 1, 150);
    const QByteArray full = upgradeReplyHead();
    EXPECT_TRUE(full.startsWith("HTTP/1.1 429")) << full.constData();

    // A signed-in user's socket is not one of them.
    Subscriber mine(true, lb.accessToken(alice));
    ASSERT_TRUE(mine.open());
    // Being let in is not enough: the user also has to be able to join while the anonymous share
    // is full.
    mine.join(QStringLiteral("realtime:mine"), lb.accessToken(alice), changesBinding());
    ASSERT_TRUE(spinUntil([&] { return !replyStatus(mine).isEmpty(); }));
    EXPECT_EQ(replyStatus(mine), QStringLiteral("ok"));

    // One user's sockets are limited too; another user is not held up by them.
    Subscriber second(true, lb.accessToken(alice));
    ASSERT_TRUE(second.open());
    const QByteArray third = upgradeReplyHead(lb.accessToken(alice));
    EXPECT_TRUE(third.startsWith("HTTP/1.1 429")) << third.constData();
    // Another user gets in at the same moment, so the refusal of alice's third socket was counted
    // for her and not for the address the two share.
    Subscriber bobs(true, lb.accessToken(bob));
    EXPECT_TRUE(bobs.open());
    // A token that is not valid is refused as such.
    EXPECT_TRUE(upgradeReplyHead(lb.accessToken(bob, -60)).startsWith("HTTP/1.1 401"));
    EXPECT_TRUE(upgradeReplyHead(QStringLiteral("not-a-token")).startsWith("HTTP/1.1 401"));

    // Closed sockets give their places back.
    anonymous.clear();
    // Repeated until it succeeds, as the places come back when the server handles the closed
    // connections and not at the moment the vector is cleared.
    EXPECT_TRUE(spinUntil([&] { return upgradeReplyHead().startsWith("HTTP/1.1 101"); }));
    lb.setRealtimeSocketLimits(200, 200, 20);
    EXPECT_EQ(call("GET", QStringLiteral("/rest/v1/locations?select=id&limit=1")).status, 200);
}

// The official client sends the user's token in its joins, not at the upgrade: such a socket is
// the user's from its first join with a valid token, leaves the anonymous share then, and is held
// to the user's own limit.
TEST(LocalbaseHostile, ASocketJoiningWithAUserTokenIsCountedAsThatUsers) {
    auto &lb = LocalBackend::shared();
    const QString alice = lb.createUser(lb.uniqueEmail(QStringLiteral("rt-join-a")), "pw-123456");
    // Small limits, so that a handful of sockets fill the anonymous share. As in the test before,
    // one user may hold two.
    lb.setRealtimeSocketLimits(6, 6, 2);
    // Sockets of earlier tests close on their own time.
    ASSERT_TRUE(spinUntil([&] { return upgradeReplyHead().startsWith("HTTP/1.1 101"); }));
    std::vector<std::unique_ptr<Subscriber>> anonymous;
    // Opens anonymous sockets until one is refused and drops that one, so the vector holds open
    // sockets only and its size is the number let in. The bound of 20 is far above the limit of 6
    // and merely keeps a missing limit from looping on.
    const auto fill = [&] {
        for (int i = 0; i < 20; ++i) {
            anonymous.push_back(std::make_unique<Subscriber>());
            if (!anonymous.back()->open()) {
                anonymous.pop_back();
                return;
            }
        }
    };
    fill();
    // The next steps use the first two sockets, so fewer than two would make the indexing invalid.
    // This is why it is an ASSERT.
    ASSERT_GE(anonymous.size(), 2u);
    EXPECT_TRUE(upgradeReplyHead().startsWith("HTTP/1.1 429"));
    // Two of them join as alice: two anonymous places come free.
    for (int i = 0; i < 2; ++i) {
        Subscriber &s = *anonymous[i];
        s.join(QStringLiteral("realtime:alice-%1").arg(i), lb.accessToken(alice), changesBinding());
        ASSERT_TRUE(spinUntil([&] { return !replyStatus(s).isEmpty(); }));
        EXPECT_EQ(replyStatus(s), QStringLiteral("ok"));
    }
    // Remembered so that the second filling can be compared exactly. Two sockets changed from the
    // anonymous share to alice's, so two more must fit in: neither fewer, as if they still counted
    // twice, nor more.
    const size_t before = anonymous.size();
    fill();
    EXPECT_EQ(anonymous.size(), before + 2);
    // A third socket joining as alice is past her own limit: its join is refused.
    Subscriber &third = *anonymous.back();
    third.join(QStringLiteral("realtime:alice-3"), lb.accessToken(alice), changesBinding());
    ASSERT_TRUE(spinUntil([&] { return !replyStatus(third).isEmpty(); }));
    // The socket itself was accepted as an anonymous one. It is the join that would make it
    // alice's third, so the refusal arrives as a reply on the socket and not as an HTTP status.
    EXPECT_EQ(replyStatus(third), QStringLiteral("error"));
    anonymous.clear();
    lb.setRealtimeSocketLimits(200, 50, 20);
}

// Two sockets are opened alike and only one sends heartbeats. The silent one must be closed, the
// other must outlive the time-out, and it must be closed too once its beats stop.
TEST(LocalbaseHostile, ASocketWithoutHeartbeatsIsClosedAfterTheHeartbeatTime) {
    auto &lb = LocalBackend::shared();
    // A time-out ten beats long: a loaded machine that holds a beat back for a while does not
    // close the beating socket.
    lb.setHeartbeatTimeout(1000);
    Subscriber silent, beating;
    ASSERT_TRUE(silent.open());
    ASSERT_TRUE(beating.open());
    // The timer fires from the event loop, which spinUntil turns while it waits, so the beats go
    // on during each of the waits below without any code of their own there.
    QTimer beats;
    QObject::connect(&beats, &QTimer::timeout, [&] {
        beating.socket.sendTextMessage(QStringLiteral(
            R"({"topic":"phoenix","event":"heartbeat","payload":{},"ref":"hb"})"));
    });
    beats.start(100);
    ASSERT_TRUE(spinUntil([&] { return silent.closed; }));
    // Well past the time-out the beating socket is still open and answered: twelve more beats
    // answered take more than 1.1 s, as the beats come at most every 100 ms.
    const qsizetype answered = beating.of(QStringLiteral("phx_reply")).size();
    // The wait also ends if the socket closes, so a failure shows at once in the check that
    // follows and not only after the full waiting time.
    ASSERT_TRUE(spinUntil([&] {
        return beating.closed || beating.of(QStringLiteral("phx_reply")).size() >= answered + 12;
    }));
    EXPECT_FALSE(beating.closed);
    beats.stop();
    // The same socket, now without beats, must be closed. This shows that the heartbeats had kept
    // it open and not, for instance, its earlier traffic.
    ASSERT_TRUE(spinUntil([&] { return beating.closed; }));
    lb.setHeartbeatTimeout(60000);
}

// Both sides of the limit for a single join: 100 bindings are accepted and 101 refused. Each try
// uses a socket of its own, so the bindings of the first do not count towards the second.
TEST(LocalbaseHostile, AChannelTakesAtMostOneHundredBindings) {
    // The checks inside are EXPECT and not ASSERT, because an ASSERT returns without a value and
    // cannot be used in a lambda that returns one. A failed wait gives an empty status, which the
    // comparison outside then reports.
    const auto joinWith = [](int n) {
        Subscriber s;
        EXPECT_TRUE(s.open());
        QJsonArray bindings;
        // The same binding is repeated, so it is the number of entries that is limited, not the
        // number of different tables.
        for (int i = 0; i < n; ++i) bindings.append(changesBinding());
        s.socket.sendTextMessage(QString::fromUtf8(
            QJsonDocument(QJsonObject{
                              {QStringLiteral("topic"), QStringLiteral("realtime:many")},
                              {QStringLiteral("event"), QStringLiteral("phx_join")},
                              {QStringLiteral("payload"),
                               QJsonObject{{QStringLiteral("config"),
                                            QJsonObject{{QStringLiteral("postgres_changes"), bindings}}}}},
                              {QStringLiteral("ref"), QStringLiteral("1")}})
                .toJson(QJsonDocument::Compact)));
        EXPECT_TRUE(spinUntil([&] { return !replyStatus(s).isEmpty(); }, std::chrono::seconds(30)));
        return replyStatus(s);
    };
    EXPECT_EQ(joinWith(100), QStringLiteral("ok"));
    EXPECT_EQ(joinWith(101), QStringLiteral("error"));
}

// One socket holds at most 1,000 bindings over all its channels (a rejoin replaces its topic's
// own), and makes at most 500 joins, rejoins of one topic included: each one costs the server work.
TEST(LocalbaseHostile, ASocketsBindingsAndJoinsAreBoundedInTotal) {
    Subscriber s;
    ASSERT_TRUE(s.open());
    // Counts the joins sent on this socket. It serves as the ref, as the number of replies to wait
    // for and as the count that is brought up to 500 below.
    int sent = 0;
    const auto joinWith = [&](const QString &topic, int n) {
        QJsonArray bindings;
        for (int i = 0; i < n; ++i) bindings.append(changesBinding());
        s.socket.sendTextMessage(QString::fromUtf8(
            QJsonDocument(QJsonObject{{"topic", topic},
                                      {"event", "phx_join"},
                                      {"payload", QJsonObject{{"config", QJsonObject{{"postgres_changes", bindings}}}}},
                                      {"ref", QString::number(++sent)}})
                .toJson(QJsonDocument::Compact)));
        // Waits until there are as many replies as joins, so the latest reply belongs to this join
        // and replyStatus() returns its result and not that of an earlier one.
        EXPECT_TRUE(spinUntil([&] { return s.of(QStringLiteral("phx_reply")).size() == sent; },
                              std::chrono::seconds(30)));
        return replyStatus(s);
    };
    // Ten topics with 100 bindings each fill the socket's 1,000 exactly. Each topic stays within
    // the limit of a single channel, so the next refusal can only come from the total.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(joinWith(QStringLiteral("realtime:t%1").arg(i), 100), "ok") << i;
    EXPECT_EQ(joinWith(QStringLiteral("realtime:t10"), 1), "error");
    // Joining t3 again with a hundred keeps the total at 1,000, because its former hundred are
    // taken off first. Adding before taking off would make it 1,100 and refuse the join.
    EXPECT_EQ(joinWith(QStringLiteral("realtime:t3"), 100), "ok");  // replaces its own hundred
    // Rejoins of one topic count as joins: 500 in all, then no more.
    while (sent < 500) ASSERT_EQ(joinWith(QStringLiteral("realtime:t3"), 1), "ok") << sent;
    // Twelve joins had been sent before the loop, the refused one for t10 included, and the loop
    // brought them to 500. This is number 501, and with a single binding it can only be refused
    // for the number of joins.
    EXPECT_EQ(joinWith(QStringLiteral("realtime:t3"), 1), "error");
}

// One "dropbox-images" fetch does bounded work: at most 200 items (400 past it, in the function's
// error shape), and an item given several times is copied once.
TEST(LocalbaseHostile, ASharedFolderFetchTakesAtMost200ItemsAndCopiesEachOnce) {
    auto &lb = LocalBackend::shared();
    const QString user = lb.createUser(lb.uniqueEmail(QStringLiteral("dbx-cap")), "pw-123456");
    const QString token = lb.accessToken(user);
    QJsonArray files;
    // Five files are the whole stock. The fetches below go round them, so 200 items name each file
    // forty times.
    for (int i = 0; i < 5; ++i)
        files.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("id:cap-%1").arg(i)},
                                 {QStringLiteral("path"), QStringLiteral("/Hely/%1.jpg").arg(i)}});
    const QByteArray tree = QJsonDocument(QJsonObject{{QStringLiteral("mode"), QStringLiteral("tree")},
                                                      {QStringLiteral("tree"), QStringLiteral("cap")},
                                                      {QStringLiteral("files"), files}})
                                .toJson(QJsonDocument::Compact);
    ASSERT_EQ(call("POST", QStringLiteral("/functions/v1/dropbox-images"), lb.serviceKey(), tree,
                   {{"Content-Type", "application/json"}})
                  .status,
              204);
    // Every write of a copy of this user's, counted.
    lb.sql(QStringLiteral("create table if not exists public.test_copy_writes (name text)"));
    // "security definer" lets the trigger write to the counting table whatever role stores the
    // object. Without it the count would depend on that role's rights, and a missing right would
    // make the upload itself fail.
    lb.sql(QStringLiteral(
        "create or replace function public.test_count_copy() returns trigger language plpgsql "
        "security definer as $$ begin insert into public.test_copy_writes values (new.name); "
        "return new; end $$"));
    // Removed first in case it is still there, since the creation below has no "if not exists" and
    // would fail on an existing trigger of that name.
    lb.sql(QStringLiteral("drop trigger if exists test_count_copy on storage.objects"));
    lb.sql(QStringLiteral("create trigger test_count_copy after insert or update on storage.objects "
                          "for each row execute function public.test_count_copy()"));
    const auto fetch = [&](int n) {
        QJsonArray items;
        for (int i = 0; i < n; ++i) items.append(files.at(i % files.size()));
        return call("POST", QStringLiteral("/functions/v1/dropbox-images"), token,
                    QJsonDocument(QJsonObject{{QStringLiteral("mode"), QStringLiteral("fetch")},
                                              {QStringLiteral("items"), items}})
                        .toJson(QJsonDocument::Compact),
                    {{"Content-Type", "application/json"}});
    };
    const RawReply over = fetch(201);
    EXPECT_EQ(over.status, 400);
    // The error text has to name the number 200, so that the caller learns the limit from the
    // reply.
    EXPECT_TRUE(over.object().value(QStringLiteral("error")).toString().contains(QStringLiteral("200")));
    // Only %1 is a place for arg(); the percent sign at the end is the wildcard of the SQL
    // pattern. The user's id in the path keeps copies made for other users out of the count.
    const QString writes = QStringLiteral("select count(*) from public.test_copy_writes where name like 'dropbox/%1/%'").arg(user);
    // The call with 201 items must be refused as a whole. Copying the first 200 and then
    // complaining would leave a count here.
    EXPECT_EQ(lb.sqlValue(writes), QStringLiteral("0"));

    const RawReply most = fetch(200);
    ASSERT_EQ(most.status, 200);
    const QJsonArray urls = most.object().value(QStringLiteral("urls")).toArray();
    // One address for each item asked for, repeats included, so the caller can match items and
    // addresses by position. Also a precondition for the indexing below.
    ASSERT_EQ(urls.size(), 200);
    EXPECT_EQ(urls.at(0), urls.at(5));  // the same item, the same copy
    EXPECT_NE(urls.at(0), urls.at(1));
    // 200 items name five files, so five copies are written. The trigger fires on updates as well,
    // so writing the same copy again under its old name would also be counted.
    EXPECT_EQ(lb.sqlValue(writes), QStringLiteral("5"));
    // The trigger sits on a table that the other tests share, so it is taken off again. The
    // counting table and the function may stay; both are created in a form that tolerates their
    // presence.
    lb.sql(QStringLiteral("drop trigger test_count_copy on storage.objects"));
    EXPECT_EQ(call("GET", QStringLiteral("/rest/v1/locations?select=id&limit=1")).status, 200);
}

// A row names only rows of its own team: a reference to another team's row and one to a row that
// does not exist get the same 403, on insert and on update; the own team's rows are taken.
TEST(LocalbaseHostile, AReferenceNamesOnlyRowsOfTheCallersTeam) {
    auto &lb = LocalBackend::shared();
    const QString a = lb.createUser(lb.uniqueEmail(QStringLiteral("ref-a")), "pw-123456");
    const QString b = lb.createUser(lb.uniqueEmail(QStringLiteral("ref-b")), "pw-123456");
    const QString teamA = lb.createTeam(QStringLiteral("A hivatkozás"), a);
    const QString teamB = lb.createTeam(QStringLiteral("B hivatkozás"), b);
    const QString projectA = lb.createProject(teamA, QStringLiteral("A film"));
    const QString projectB = lb.createProject(teamB, QStringLiteral("B film"));
    // Runs an insertion with " returning id" added and gives back the new row's id as text. The
    // rows come from the test's own connection and so need neither a token nor a request.
    const auto row = [&](const QString &insert, const QList<QVariant> &params) {
        return lb.sqlValue(insert + QStringLiteral(" returning id"), params);
    };
    const QString locA = row("insert into public.locations (nev, team_id, project_id) values ('A ház', $1::uuid, $2::uuid)", {teamA, projectA});
    const QString locB = row("insert into public.locations (nev, team_id, project_id) values ('B ház', $1::uuid, $2::uuid)", {teamB, projectB});
    const QString recceA = row("insert into public.recces (nev, team_id, project_id) values ('A bejárás', $1::uuid, $2::uuid)", {teamA, projectA});
    const QString recceB = row("insert into public.recces (nev, team_id, project_id) values ('B bejárás', $1::uuid, $2::uuid)", {teamB, projectB});
    const QString layerA = row("insert into public.map_layers (project_id) values ($1::uuid)", {projectA});
    const QString layerB = row("insert into public.map_layers (project_id) values ($1::uuid)", {projectB});
    const QString missing = QStringLiteral("987654321");
    const QString token = lb.accessToken(a);

    // One column that names another row, with a value of the caller's own team and one of the
    // other team. `base` holds what the table needs besides, so that nothing but the reference
    // decides the result.
    struct Case {
        QString table;
        QJsonObject base;  // the row without the reference
        QString column;
        QString own, foreign;
    };
    // In the second case the base is empty: the recce named by the reference is itself what ties
    // the stop to a team. The other cases carry a team, a project or a recce of team A, so the
    // caller's right to the row is not in question.
    const QList<Case> cases = {
        {"recce_stops", {{"recce_id", recceA.toLongLong()}}, "location_id", locA, locB},
        {"recce_stops", {}, "recce_id", recceA, recceB},
        {"todos", {{"team_id", teamA}, {"project_id", projectA}}, "location_id", locA, locB},
        {"todos", {{"team_id", teamA}, {"project_id", projectA}}, "recce_id", recceA, recceB},
        {"budget_items", {{"project_id", projectA}}, "location_id", locA, locB},
        {"map_features", {{"project_id", projectA}}, "layer_id", layerA, layerB},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.table + "." + c.column).toStdString());
        // The value is sent as a number, as these ids are bigint columns. The Prefer header brings
        // the created row back, whose id the changes below need.
        const auto post = [&](const QString &value) {
            QJsonObject body = c.base;
            body.insert(c.column, value.toLongLong());
            return call("POST", QStringLiteral("/rest/v1/") + c.table, token,
                        QJsonDocument(body).toJson(QJsonDocument::Compact),
                        {{"Prefer", "return=representation"}});
        };
        const RawReply foreign = post(c.foreign);
        const RawReply absent = post(missing);
        EXPECT_EQ(foreign.status, 403) << foreign.body.constData();
        EXPECT_EQ(absent.status, 403) << absent.body.constData();
        // The same words for both: nothing tells the other team's id from a missing one.
        EXPECT_EQ(foreign.object().value("code"), absent.object().value("code"));
        // The messages must agree word for word as well. A text that quoted the id or named the
        // owner's team would set the two cases apart.
        EXPECT_EQ(foreign.object().value("message"), absent.object().value("message"));
        const RawReply own = post(c.own);
        ASSERT_EQ(own.status, 201) << own.body.constData();
        const QString id = QString::number(qint64(own.array().at(0).toObject().value("id").toDouble()));
        // The row was accepted with an own reference and is now changed to the foreign one, so the
        // check has to hold for updates as much as for insertions.
        const RawReply moved = call("PATCH", QStringLiteral("/rest/v1/%1?id=eq.%2").arg(c.table, id), token,
                                    QJsonDocument(QJsonObject{{c.column, c.foreign.toLongLong()}}).toJson(QJsonDocument::Compact));
        EXPECT_EQ(moved.status, 403) << moved.body.constData();
        // Another column of the row changes as before.
        const RawReply edited = call("PATCH", QStringLiteral("/rest/v1/%1?id=eq.%2").arg(c.table, id), token,
                                     QJsonDocument(QJsonObject{{"created_at", "2026-01-01T00:00:00Z"}}).toJson(QJsonDocument::Compact));
        EXPECT_EQ(edited.status, 204) << edited.body.constData();
    }
    // A to-do may still name a location its team deleted from the pool (the undo brings it
    // back), not one another team deleted.
    lb.sql("select set_config('request.jwt.claim.sub', $1, true), public.delete_locations(array[$2::bigint])",
           {a, locA});
    // The claim is set for the current transaction only (the third argument is true), and the
    // procedure runs in the same statement, so it sees user b as the caller. The same is done for
    // user a just before.
    lb.sql("select set_config('request.jwt.claim.sub', $1, true), public.delete_locations(array[$2::bigint])",
           {b, locB});
    const auto todoOn = [&](const QString &location) {
        return call("POST", QStringLiteral("/rest/v1/todos"), token,
                    QJsonDocument(QJsonObject{{"team_id", teamA}, {"location_id", location.toLongLong()}})
                        .toJson(QJsonDocument::Compact))
            .status;
    };
    // The pair shows what the exception for deleted locations depends on. Both locations are gone
    // from the table, yet the one deleted by team A may still be named by its to-do, and the one
    // deleted by team B may not.
    EXPECT_EQ(todoOn(locA), 201);
    EXPECT_EQ(todoOn(locB), 403);

    // A stop of this team's recce on the other team's location, made by one who is in both
    // teams, is refused as well: the location is not the recce's team's.
    lb.addMember(teamB, a);
    // A fresh location of team B is needed, because the earlier one was deleted above and would be
    // refused for that reason alone.
    const QString locB2 = row("insert into public.locations (nev, team_id, project_id) values ('B kert', $1::uuid, $2::uuid)", {teamB, projectB});
    const RawReply mixed = call("POST", QStringLiteral("/rest/v1/recce_stops"), token,
                                QJsonDocument(QJsonObject{{"recce_id", recceA.toLongLong()}, {"location_id", locB2.toLongLong()}})
                                    .toJson(QJsonDocument::Compact));
    // The caller may read and write both rows now, so a check of the caller's own rights would let
    // this pass. The refusal has to come from comparing the team of the location with the team of
    // the recce.
    EXPECT_EQ(mixed.status, 403) << mixed.body.constData();
}
