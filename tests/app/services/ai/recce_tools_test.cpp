// The assistant's pool, recce, stop and to-do tools, called by the model stand-in's scripted
// tool_use replies through the chat controller: the answer is the tool_result of the next model
// request, the effect the rows of the local backend.
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "services/ai/recce_tool_executor.h"
#include "support/tcp_relay.h"
#include "tool_fixture.h"

using namespace ai_test;

namespace {

// The "name" of each object in the answer. Anything but an array gives an empty list, and an
// element without a name an empty string.
QStringList namesIn(const QJsonValue &list) {
    QStringList out;
    for (const QJsonValue &v : list.toArray()) out << v.toObject().value("name").toString();
    return out;
}

}  // namespace

TEST_F(ToolTest, SearchAndFoldersAsTheModelSeesThem) {
    // The second folder lies inside the first. Both names contain "kastély", so a folder filter by
    // that word finds the two, while the counts further down keep them apart.
    const QString castles = folder("Kastélyok");
    const QString north = folder("Kastélyok észak", castles);
    const QString inner = folder("Budapesti belső terek");
    // The code name goes before the location's own name: this row is answered as "FK-01", and
    // "Fehér kastély" appears only in the query for its id.
    location("Fehér kastély", {{"kodnev", "FK-01"}, {"set_nev", "Bálterem"}, {"jelleg", "barokk"},
                               {"hely", "Gödöllő"}, {"folder_id", castles}});
    location("Kis kastély", {{"folder_id", north}});
    location("Régi gyár", {{"set_nev", "Csarnok"}, {"folder_id", inner}});
    location("Mező");
    // Another project's location: not offered in this project, but filed in the folder.
    location("Más kastély", {{"project_id", LocalBackend::shared().createProject(team, "Ősz")},
                             {"folder_id", castles}});
    // Fills the pool past the limit of one answer: with the four locations above, the project has
    // 64, of which the first search returns 60.
    sqlValue("insert into public.locations (team_id, project_id, nev) select $1, $2, 'Extra ' || n "
             "from generate_series(1, 60) n",
             {team, project});

    EXPECT_EQ(parsed(call("search_locations", {})).toArray().size(), 60);
    // Across two neighbouring fields of the joined text, with every answer key in order.
    EXPECT_EQ(call("search_locations", {{"query", " 01 BÁL "}}),
              QStringLiteral(R"([{"location_id":%1,"name":"FK-01","style":"barokk","area":"Gödöllő","folder":"Kastélyok","set":"Bálterem"}])")
                  .arg(sqlValue("select id from public.locations where nev = 'Fehér kastély'")));
    // A folder filter is a part of the folder's name in either case, accents included, and one of
    // blanks is no filter. "Más kastély" is missing from the first row because of its project,
    // though its folder fits.
    const struct {
        QJsonObject input;
        QStringList names;
    } found[] = {
        {{{"folder", "KASTÉLY"}}, {"FK-01", "Kis kastély"}},
        {{{"query", "mező"}, {"folder", "  "}}, {"Mező"}},
        {{{"query", "belső"}}, {"Régi gyár"}},  // the folder's name is searched too
    };
    for (const auto &c : found) {
        QStringList got = namesIn(parsed(call("search_locations", c.input)));
        // The order of the answer is not tested here, so the expected names have to be written in
        // sorted order.
        got.sort();
        EXPECT_EQ(got, c.names) << QJsonDocument(c.input).toJson().toStdString();
    }
    // A location without a folder fails a folder filter; nothing found lists the folders.
    EXPECT_EQ(call("search_locations", {{"query", "mező"}, {"folder", "a"}}),
              "No matching locations. Available folders: Budapesti belső terek, Kastélyok, "
              "Kastélyok észak. Try search_locations again with one of these folder names.");
    // Direct counts over the whole team, every folder listed.
    EXPECT_EQ(call("list_folders", {}),
              R"([{"folder":"Budapesti belső terek","count":1},{"folder":"Kastélyok","count":2},{"folder":"Kastélyok észak","count":1}])");

    // Without a team the chat sends nothing; the tools answer so when called all the same.
    currentTeam().set(std::nullopt);
    // An executor of its own, called directly, since no tool call comes through the chat in this
    // state.
    RecceToolExecutor tools(*client);
    // One input serves the five tools: it has the name create_recce needs and the item add_todos
    // needs, so the missing team is the only thing left to refuse.
    for (const char *tool : {"search_locations", "list_folders", "list_recces", "create_recce", "add_todos"})
        EXPECT_EQ(runTask(tools.execute(tool, {{"name", "x"}, {"items", QJsonArray{QJsonObject{{"title", "x"}}}}})),
                  "Error: no team selected.")
            << tool;
}

TEST_F(ToolTest, EmptyPoolAnswersInWords) {
    // The hint with the folder names, seen in the test above, is left out when there is no folder
    // to name.
    EXPECT_EQ(call("search_locations", {{"query", "bármi"}}), "No matching locations.");
    EXPECT_EQ(call("list_folders", {}), "No folders yet.");
    EXPECT_EQ(call("list_recces", {}), "No recces yet.");
}

TEST_F(ToolTest, CreatesARecceOfTheProjectAndListsIt) {
    // The company is put into the current project before the call. The input of create_recce names
    // neither project nor company, so the stored row can only have them from this state.
    Project p = *currentProject().value();
    p.cegnev = "Film Kft.";
    currentProject().set(p);
    // The counter is compared with its value before the call: a refused call leaves it alone, a
    // call that writes raises it by one.
    const int before = bumps();
    // The name is trimmed before it is tested, so three blanks count as no name.
    EXPECT_EQ(call("create_recce", {{"name", "   "}}), "Error: name is required.");
    EXPECT_EQ(bumps(), before);
    // The name is stored without its blanks, and list_recces later shows only the day of the date
    // and time given here.
    const QJsonObject made =
        parsed(call("create_recce", {{"name", " Malmok "}, {"date", "2026-05-04T10:00:00"}})).toObject();
    EXPECT_EQ(made.value("name"), "Malmok");
    EXPECT_EQ(made.value("created"), true);
    EXPECT_EQ(bumps(), before + 1);
    const QJsonObject stored = row("recces", made.value("recce_id").toInteger());
    EXPECT_EQ(stored.value("projekt_nev"), "Tavaszi forgatás");
    EXPECT_EQ(stored.value("ceg_nev"), "Film Kft.");
    EXPECT_EQ(stored.value("team_id"), team);
    EXPECT_EQ(call("list_recces", {}),
              QStringLiteral(R"([{"recce_id":%1,"name":"Malmok","date":"2026-05-04"}])")
                  .arg(made.value("recce_id").toInteger()));
}

TEST_F(ToolTest, AddStopsFollowTheLastOrderAndThePoolsAddress) {
    const qint64 withStops = recce("Öt megálló");
    // Places 0 to 4 are taken, so the next stop gets 4 + 1 = 5.
    for (int i = 0; i < 5; ++i) stop(withStops, 1, i, QStringLiteral("M%1").arg(i));
    const qint64 empty = recce("Üres");
    const qint64 refused = recce("Szálloda");
    // The exact address wins over the area "Buda" and is stored without its blanks; the set name
    // becomes the scene of the stop.
    const qint64 castle = location("Vár", {{"kodnev", "V1"}, {"pontos_cim", " Várhegy 1 "},
                                          {"set_nev", "Trónterem"}, {"hely", "Buda"}});
    const qint64 field = location("Mező", {{"hely", " Tápió "}});
    // Raised with ++ after each call that should count, and compared unchanged after one that
    // should not.
    int expected = bumps();

    // Of three entries two are added: day 0 becomes day 1, the bare string is passed over without
    // an error, and the free stop's name is trimmed and its day read from text.
    EXPECT_EQ(call("add_stops", {{"recce_id", withStops},
                                 {"stops", QJsonArray{QJsonObject{{"location_id", castle}, {"day", 0}},
                                                      "nem objektum",
                                                      QJsonObject{{"name", " Kávé "}, {"address", "Fő tér"},
                                                                  {"scene", "12"}, {"time", "9:00"},
                                                                  {"day", "2"}}}}}),
              QStringLiteral(R"({"recce_id":%1,"added":2})").arg(withStops));
    EXPECT_EQ(bumps(), ++expected);
    // Each entry is name:day:place. The place runs on over the days: the stop on day 2 gets 6, not
    // a first place of its own.
    EXPECT_EQ(stopsOf(withStops),
              (QStringList{"M0:1:0", "M1:1:1", "M2:1:2", "M3:1:3", "M4:1:4", "V1:1:5", "Kávé:2:6"}));
    // One text for three columns; a missing value would show as null in the array.
    const QString stopRow = sqlValue("select jsonb_build_array(cim, jelenet, location_id)::text "
                                     "from public.recce_stops where recce_id = $1 and sorrend = 5",
                                     {withStops});
    EXPECT_EQ(stopRow, QStringLiteral(R"(["Várhegy 1", "Trónterem", %1])").arg(castle));
    // In SQL, || with a null gives null, so one empty column would spoil the whole text and fail
    // the comparison.
    EXPECT_EQ(sqlValue("select cim || '|' || jelenet || '|' || ido from public.recce_stops "
                       "where recce_id = $1 and sorrend = 6",
                       {withStops}),
              "Fő tér|12|9:00");

    // An empty recce starts at 1; a pool location without an exact address gives its area,
    // even over an address given.
    call("add_stops", {{"recce_id", empty},
                       {"stops", QJsonArray{QJsonObject{{"location_id", field}, {"address", "Adott"}}}}});
    // Without a day the stop goes to day 1.
    EXPECT_EQ(stopsOf(empty), QStringList{"Mező:1:1"});
    EXPECT_EQ(sqlValue("select cim from public.recce_stops where recce_id = $1", {empty}), "Tápió");
    EXPECT_EQ(bumps(), ++expected);

    // A free stop named like the pick-up is refused after the ones before it; no bump.
    const QJsonObject good{{"location_id", castle}};
    // The name is matched in either case. The stops are written one by one: the first two stay in
    // the table, the third ends the call and the fourth is never reached, hence the size of 2
    // below.
    EXPECT_TRUE(call("add_stops", {{"recce_id", refused},
                                   {"stops", QJsonArray{good, good, QJsonObject{{"name", "Hotel PICKUP"}}, good}}})
                    .startsWith("Error: do NOT create stops for the pickup/dropoff point."));
    EXPECT_EQ(stopsOf(refused).size(), 2);
    EXPECT_EQ(bumps(), expected);
    // With a location id the same name is a stop.
    call("add_stops", {{"recce_id", refused},
                       {"stops", QJsonArray{QJsonObject{{"location_id", castle}, {"name", "Hotel pickup"}}}}});
    // The two left by the refused call and this one.
    EXPECT_EQ(stopsOf(refused).size(), 3);
    EXPECT_EQ(bumps(), ++expected);

    // An id that cannot be read gets the same answer as none at all.
    EXPECT_EQ(call("add_stops", {{"recce_id", "x"}, {"stops", QJsonArray{good}}}),
              "Error: recce_id is required.");
    EXPECT_EQ(call("add_stops", {{"recce_id", empty}, {"stops", QJsonArray{}}}),
              "Error: stops must be a non-empty list.");
}

TEST_F(ToolTest, OrderDaysPickupAndListOfOneRecce) {
    const qint64 r = recce("Rend", {{"pickup", "Szálloda"}, {"dropoff", "Bázis"}});
    const qint64 bare = recce("Üres");
    // All four begin on day 1 with places 0 to 3, so each change below shows in stopsOf.
    const qint64 a = stop(r, 1, 0, "A"), b = stop(r, 1, 1, "B"), c = stop(r, 1, 2, "C"),
                 d = stop(r, 1, 3, "D", {{"ido", "9:00-9:45"}});
    int expected = bumps();

    // The given ones first, the rest after them in their order; an unknown id is left out.
    EXPECT_EQ(call("reorder_stops", {{"recce_id", r}, {"stop_ids", QJsonArray{c, "nem", a, 987654}}}),
              QStringLiteral(R"({"recce_id":%1,"reordered":4,"note":"Times are recalculated automatically — call list_stops for fresh times."})")
                  .arg(r));
    // B and D, not named in the call, follow C and A in their old order. The places are given anew
    // from 0, and "reordered" counts all four stops, not only the two named.
    EXPECT_EQ(stopsOf(r), (QStringList{"C:1:0", "A:1:1", "B:1:2", "D:1:3"}));
    EXPECT_EQ(bumps(), ++expected);

    // An unreadable day is skipped, day 0 is day 1; an empty list writes nothing.
    EXPECT_EQ(call("set_stop_days", {{"recce_id", r},
                                     {"assignments", QJsonArray{QJsonObject{{"stop_id", b}, {"day", "x"}},
                                                                QJsonObject{{"stop_id", c}, {"day", 0}},
                                                                QJsonObject{{"stop_id", d}, {"day", "2"}}}}}),
              R"({"moved":2})");
    // "moved" counts the days written, not the days changed: C was on day 1 already and still
    // makes up one of the two. The places stay as they were.
    EXPECT_EQ(stopsOf(r), (QStringList{"C:1:0", "A:1:1", "B:1:2", "D:2:3"}));
    EXPECT_EQ(bumps(), ++expected);
    EXPECT_EQ(call("set_stop_days", {{"recce_id", r}, {"assignments", QJsonArray{}}}),
              "Error: assignments must be a non-empty list.");
    EXPECT_EQ(bumps(), expected);

    // Only the time given: pick-up and drop-off stay and are reported.
    EXPECT_EQ(call("set_pickup_dropoff", {{"recce_id", r}, {"pickup_time", " 07:45 "}}),
              QStringLiteral(R"({"recce_id":%1,"pickup":"Szálloda","pickup_time":"07:45","dropoff":"Bázis","note":"Pickup/dropoff are shown automatically at the start/end of every day."})")
                  .arg(r));
    // Read from the table, since the answer alone would not show that the fields left out of the
    // input kept their values.
    const QJsonObject header = row("recces", r);
    EXPECT_EQ(header.value("pickup"), "Szálloda");
    EXPECT_EQ(header.value("pickup_ido"), "07:45");
    EXPECT_EQ(header.value("dropoff"), "Bázis");
    EXPECT_EQ(header.value("nev"), "Rend");
    EXPECT_EQ(bumps(), ++expected);

    // Three cases a model must tell apart: a recce with no stops, an id that is not found, and no
    // id. None of them raises the counter.
    EXPECT_EQ(call("list_stops", {{"recce_id", bare}}), "No stops yet.");
    EXPECT_EQ(call("list_stops", {{"recce_id", 424242}}), "Error: recce 424242 not found.");
    EXPECT_EQ(call("list_stops", {}), "Error: recce_id is required.");
    EXPECT_EQ(bumps(), expected);
}

TEST_F(ToolTest, ListStopsInVisitingOrder) {
    const qint64 r = recce();
    // Created first and with the lower place, but on the later day: only sorting by day before
    // place puts it last.
    const qint64 late = stop(r, 2, 0, "Második nap");
    const qint64 first = stop(r, 1, 1, "Első", {{"ido", "9:00-9:45"}});
    // The id is taken as text too, and a stop without a time has an empty "time" instead of no
    // key.
    EXPECT_EQ(call("list_stops", {{"recce_id", QString::number(r)}}),
              QStringLiteral(R"([{"stop_id":%1,"name":"Első","day":1,"time":"9:00-9:45"},{"stop_id":%2,"name":"Második nap","day":2,"time":""}])")
                  .arg(first)
                  .arg(late));
}

TEST_F(ToolTest, AnotherTeamsRecceIsRefusedByEveryTool) {
    const Foreign other = foreignRecce();
    const qint64 own = recce();
    const qint64 ownStop = stop(own, 1, 0, "Saját");
    // Both rows are kept whole, so the comparison at the end would catch a change in any column.
    const QJsonObject recceBefore = row("recces", other.recce);
    const QJsonObject stopBefore = row("recce_stops", other.stop);
    const int before = bumps();
    // The same words as for an id that does not exist.
    const QString refusal = QStringLiteral("Error: recce %1 not found.").arg(other.recce);
    // Where a tool needs more than the recce, its input is filled in, so that the refusal comes
    // from the recce and not from a missing field. The id is added in the loop.
    const QList<QPair<QString, QJsonObject>> calls{
        {"add_stops", {{"stops", QJsonArray{QJsonObject{{"name", "Betolakodó"}}}}}},
        {"reorder_stops", {{"stop_ids", QJsonArray{other.stop}}}},
        {"set_pickup_dropoff", {{"pickup", "Máshol"}}},
        {"list_stops", {}},
        {"set_stop_days", {{"assignments", QJsonArray{QJsonObject{{"stop_id", other.stop}, {"day", 3}}}}}},
        {"plan_route", {}},
        {"optimize_day", {{"day", 1}}},
    };
    // Taken by value: the list is const, and the id is inserted into the copy.
    for (auto [tool, input] : calls) {
        input.insert("recce_id", other.recce);
        EXPECT_EQ(call(tool, input), refusal) << tool.toStdString();
    }
    // Through the caller's own recce a stranger's stop is not reached either.
    EXPECT_EQ(call("set_stop_days", {{"recce_id", own},
                                     {"assignments", QJsonArray{QJsonObject{{"stop_id", other.stop}, {"day", 3}},
                                                                QJsonObject{{"stop_id", ownStop}, {"day", 1}}}}}),
              QStringLiteral(R"({"moved":1,"not_in_recce":[%1]})").arg(other.stop));
    // The stranger's stop is dropped without a word here, while set_stop_days lists it under
    // "not_in_recce". The one stop counted is the caller's own.
    EXPECT_EQ(call("reorder_stops", {{"recce_id", own}, {"stop_ids", QJsonArray{other.stop}}}),
              QStringLiteral(R"({"recce_id":%1,"reordered":1,"note":"Times are recalculated automatically — call list_stops for fresh times."})")
                  .arg(own));
    EXPECT_EQ(row("recces", other.recce), recceBefore);
    EXPECT_EQ(row("recce_stops", other.stop), stopBefore);
    // add_stops left nothing behind: the stranger's recce still has its single stop.
    EXPECT_EQ(sqlValue("select count(*) from public.recce_stops where recce_id = $1", {other.recce}), "1");
    // The own stop's day was already 1, and so was its place: only the day write counts.
    EXPECT_EQ(bumps(), before + 1);
}

TEST_F(ToolTest, AWriteFailingHalfWayIsReportedAndTheRestWritten) {
    const qint64 r = recce();
    const qint64 a = stop(r, 1, 0, "A"), b = stop(r, 1, 1, "B"), c = stop(r, 1, 2, "C");
    // Stands between the client and the backend and drops the requests that dropWhen picks, so one
    // write can fail while those around it go through.
    testing_support::TcpRelay relay(LocalBackend::shared().port());
    // B's writes, whatever else their query holds.
    const QByteArray id = "id=eq." + QByteArray::number(b);
    relay.dropWhen = [id](const QByteArray &start) {
        const QByteArray line = start.left(start.indexOf('\r'));
        // The character after the id closes it: if B were 12, "id=eq.12&" would match but
        // "id=eq.123&" would not. Without it, the writes of a stop whose id begins with the same
        // digits would be dropped as well.
        return line.startsWith("PATCH /rest/v1/recce_stops?") &&
               (line.contains(id + ' ') || line.contains(id + '&'));
    };
    // Only calls given this client go through the relay; the others in this fixture use its own.
    auto viaRelay = signedInClient(relay.url());
    const int before = bumps();

    // B comes first on purpose: its write fails before the others are tried, and they must still
    // be made. The plan is B at 0, C at 1 and A at 2.
    const QJsonObject reordered = parsed(call("reorder_stops", {{"recce_id", r}, {"stop_ids", QJsonArray{b, c, a}}},
                                              viaRelay.get()))
                                      .toObject();
    // "reordered" is the size of the plan, "written" what reached the table, and "failed" names
    // the difference by id.
    EXPECT_EQ(reordered.value("reordered"), 3);
    EXPECT_EQ(reordered.value("written"), 2);
    EXPECT_EQ(reordered.value("failed"), (QJsonArray{b}));
    // The wording is left open; it only has to be there.
    EXPECT_FALSE(reordered.value("error").toString().isEmpty());
    // B keeps its old place; the others took theirs.
    EXPECT_EQ(stopsOf(r), (QStringList{"B:1:1", "C:1:1", "A:1:2"}));
    // Once for the call, although one of its three writes failed.
    EXPECT_EQ(bumps(), before + 1);

    // The relay still drops B's writes, so only A moves to day 2. Here "moved" counts the
    // successful writes alone, unlike "reordered" above.
    const QJsonObject moved = parsed(call("set_stop_days",
                                          {{"recce_id", r},
                                           {"assignments", QJsonArray{QJsonObject{{"stop_id", b}, {"day", 2}},
                                                                      QJsonObject{{"stop_id", a}, {"day", 2}}}}},
                                          viaRelay.get()))
                                  .toObject();
    EXPECT_EQ(moved.value("moved"), 1);
    EXPECT_EQ(moved.value("failed"), (QJsonArray{b}));
    EXPECT_EQ(sqlValue("select nap from public.recce_stops where id = $1", {a}), "2");
    EXPECT_EQ(bumps(), before + 2);
}

TEST_F(ToolTest, TodosForNamedMembers) {
    auto &lb = LocalBackend::shared();
    const QString anna = lb.createUser(lb.uniqueEmail("anna"), "pw-anna-11", "Kiss Anna");
    const QString bela = lb.createUser(lb.uniqueEmail("bela"), "pw-bela-11", "Nagy Béla");
    lb.addMember(team, anna);
    lb.addMember(team, bela);
    const int before = bumps();
    // The first item has a blank title and is passed over, which leaves four. An assignee is found
    // by a part of the name in either case: " ANNA " is Kiss Anna. Nobody is called Senki, yet the
    // two items naming him are still added.
    const QJsonObject answer = parsed(call("add_todos", {{"items", QJsonArray{
        QJsonObject{{"title", "   "}, {"assignee_name", "Senki"}},
        QJsonObject{{"title", "Hívd fel a tulajt"}, {"assignee_name", " ANNA "},
                    {"date", "2026-05-04"}, {"time", " 9:00 "}, {"contact", "+36 1 234"}},
        QJsonObject{{"title", "Vidd a kulcsot"}, {"assignee_name", "Senki"}},
        QJsonObject{{"title", "Hozd vissza"}, {"assignee_name", "Senki"}, {"notes", " jegyzet "}},
        QJsonObject{{"title", "Béláé"}, {"assignee_name", "nagy béla"}}}}}))
                                  .toObject();
    EXPECT_EQ(answer.value("added"), 4);
    // Two of the stored items name Senki, but he is listed once.
    EXPECT_EQ(answer.value("unmatched_assignees"), (QJsonArray{"Senki"}));
    // Looked up by name, not compared as a whole list, so neither the order nor a further member
    // matters.
    QStringList members;
    for (const QJsonValue &v : answer.value("team_members").toArray()) members << v.toString();
    EXPECT_TRUE(members.contains("Kiss Anna") && members.contains("Nagy Béla"));
    // To-dos do not touch the counter that recces and stops raise.
    EXPECT_EQ(bumps(), before);

    // The column name is put into the query text because SQL cannot bind a name as a parameter;
    // the title is bound. Rows are found by title over the whole table, so each title must be used
    // once.
    auto column = [](const char *title, const char *col) {
        return sqlValue(QStringLiteral("select %1::text from public.todos where cim = $1").arg(col),
                        {QString::fromUtf8(title)});
    };
    EXPECT_EQ(column("Hívd fel a tulajt", "assigned_to"), anna);
    EXPECT_EQ(column("Hívd fel a tulajt", "datum"), "2026-05-04");
    // Trimmed but not padded: it stays "9:00".
    EXPECT_EQ(column("Hívd fel a tulajt", "ido"), "9:00");
    EXPECT_EQ(column("Hívd fel a tulajt", "kontakt"), "+36 1 234");
    // Without a matching member the item falls to userId.
    EXPECT_EQ(column("Vidd a kulcsot", "assigned_to"), userId);
    EXPECT_EQ(column("Hozd vissza", "leiras"), "jegyzet");
    EXPECT_EQ(column("Béláé", "assigned_to"), bela);
    EXPECT_EQ(sqlValue("select count(*) from public.todos where team_id = $1", {team}), "4");
    // Something that is not a list is answered like an empty one.
    EXPECT_EQ(call("add_todos", {{"items", "nem lista"}}), "Error: items must be a non-empty list.");
}

// The model stand-in's own answer (nothing scripted), which the demo runs on: each line naming
// an offered tool is one call, in order, and "$recce_id" takes the id the earlier call answered.
TEST_F(ToolTest, TheStandInsOwnRuleChainsToolsNamedInTheMessage) {
    const qint64 castle = location("Vár", {{"kodnev", "V1"}, {"hely", "Buda"}});
    AiChatController chat(*client);
    // Sent through a controller directly, with no reply scripted. The first line names no tool,
    // and drop_everything is not an offered one, so two of the four lines become calls.
    runTask(chat.send(QStringLiteral(
                          "Csinálj bejárást\n"
                          "create_recce {\"name\": \"Demó bejárás\"}\n"
                          "drop_everything {}\n"
                          "add_stops {\"recce_id\": \"$recce_id\", \"stops\": [{\"location_id\": %1}]}")
                          .arg(castle),
                      {}));
    // Only the first line of each message is kept, which is enough to see who spoke and which tool
    // ran.
    QStringList shown;
    for (const ChatMessage &m : chat.visible()) shown.append(m.role + ": " + m.text.section('\n', 0, 0));
    EXPECT_EQ(shown, (QStringList{"user: Csinálj bejárást", "status: ▸ Creating recce…",
                                  "status: ▸ Adding stops…",
                                  "assistant: (helyi modell) Lefutott eszközök:"}));
    const qint64 made = sqlId("select id from public.recces where nev = 'Demó bejárás' and team_id = $1",
                              {team});
    // Asserted, since the stops below are looked up by this id.
    ASSERT_GT(made, 0);
    EXPECT_EQ(stopsOf(made), QStringList{"V1:1:1"});
    // One request is answered with create_recce, the next with add_stops, which needs the id from
    // the first result, and the last with the closing text.
    EXPECT_EQ(modelRequests().size(), 3);

    // A message naming no tool is answered in words, with no call.
    outside.clearLog();
    // Counted from an empty log, so the single request is this message's own.
    runTask(chat.send(QStringLiteral("Milyen idő lesz?"), {}));
    EXPECT_EQ(modelRequests().size(), 1);
    EXPECT_TRUE(chat.visible().last().text.startsWith("(helyi modell) Ezt írtad: Milyen idő lesz?"));
}
