// The assistant's budget and security tools through the chat controller against the model's stand-in: the
// tool_result of the next model request, and the lines in the local backend.
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "models/budget_item.h"
#include "models/sec_location.h"
#include "models/security_line.h"
#include "models/security_params.h"
#include "services/budget/security/security_service.h"
#include "services/ai/recce_tool_executor.h"
#include "services/budget/budget_service.h"
#include "tool_fixture.h"

using namespace ai_test;

namespace {

// Calls the assistant's budget and security tools and compares their answers, often character by
// character, then reads the lines back through the services or SQL to see what was really stored.
// The current project is the state everything hangs on: it selects the lines, and its exchange
// rate decides the converted totals. Most tests prepare lines or locations first, call a tool and
// check both sides. The test without a project runs the executor directly.
struct BudgetToolTest : ToolTest {
    QList<BudgetItem> lines() { return runTask(BudgetService(*client).fetchAll()); }
    // Matches the stored spelling exactly, including case, and gives the first hit. Callers that
    // dereference the result rely on the line having been added before.
    std::optional<BudgetItem> lineNamed(const QString &name) {
        for (const BudgetItem &item : lines())
            if (item.megnevezes == name) return item;
        return std::nullopt;
    }
    // Copies the current project, changes the copy and sets it back, so a project must be current.
    // The rate is not written to the database here.
    void setProjectRate(std::optional<double> rate, const QString &currency = "EUR") {
        Project p = *currentProject().value();
        p.fxRate = rate;
        p.fxCurrency = currency;
        currentProject().set(p);
    }
};

}  // namespace

TEST_F(BudgetToolTest, GuardsAreRefusedAsWholeWordsInEitherLanguage) {
    for (const char *lang : {"hu", "en"}) {
        kestrova::appLang().set(lang);
        // The language is appended to each name, which keeps the names of the two rounds apart;
        // otherwise the second round's accepted names would run into the duplicate check.
        for (const char *refused : {"guard", "Security desk", "őr", "biztonsági őr", "Éjjeli őrök"})
            EXPECT_TRUE(call("add_budget_item", {{"name", QString::fromUtf8(refused) + " " + lang},
                                                 {"category", "additional"}, {"qty", 1}, {"rate", 1}})
                            .startsWith("Error: security guards are NOT budget line items."))
                << refused << " " << lang;
        // These contain "őr" only as part of a longer word, so a plain substring search would
        // wrongly refuse them.
        for (const char *added : {"Győr parking", "bőr kanapé", "főrendező", "őrző"})
            EXPECT_TRUE(parsed(call("add_budget_item", {{"name", QString::fromUtf8(added) + " " + lang},
                                                        {"category", "additional"}, {"qty", 1}, {"rate", 1}}))
                            .toObject().contains("added"))
                << added << " " << lang;
    }
    // Four accepted names in two languages make 8; the refused ones left no line behind.
    EXPECT_EQ(lines().size(), 8);
}

TEST_F(BudgetToolTest, DuplicatesDefaultsAndArgumentTypes) {
    // The tool is later given "várkert", so a part of the location's name in another case must be
    // enough to find this id.
    const qint64 castle = location("Várkert Bazár", {{"kodnev", "VB"}});
    const QJsonObject parking{{"name", "Parkolás"}, {"category", "crew_parking"}, {"qty", 2},
                              {"multiplier", 1}, {"rate", 20000}, {"location_name", "várkert"}};
    // 2 * 1 * 20000 = 40000.
    EXPECT_EQ(call("add_budget_item", parking),
              QStringLiteral(R"({"added":"Parkolás","total_huf":40000,"location_id":%1})").arg(castle));
    const qint64 id = lineNamed("Parkolás")->id;
    // A name that differs only in case is still a duplicate, and the error quotes the stored
    // spelling along with the id to update.
    QJsonObject again = parking;
    again.insert("name", "PARKOLÁS");
    EXPECT_EQ(call("add_budget_item", again),
              QStringLiteral("Error: an identical item already exists (id %1, \"Parkolás\", total 40000 "
                             "HUF). Use update_budget_item to change it instead of adding a duplicate.")
                  .arg(id));
    // Another category is enough to make it a different line, and so is a missing location in the
    // next step.
    again.insert("category", "rental");
    EXPECT_TRUE(parsed(call("add_budget_item", again)).toObject().contains("added"));
    again.insert("category", "crew_parking");
    again.remove("location_name");
    // The key must be present and null. A missing key would read as undefined, which does not
    // equal a null QJsonValue.
    EXPECT_EQ(parsed(call("add_budget_item", again)).toObject().value("location_id"), QJsonValue());

    // With only a name given, the name is trimmed and the rest is filled in: quantity 1, rate 0,
    // category "other", unit "days".
    EXPECT_EQ(call("add_budget_item", {{"name", " Kávé "}}),
              R"({"added":"Kávé","total_huf":0,"location_id":null})");
    const BudgetItem coffee = *lineNamed("Kávé");
    EXPECT_EQ(coffee.mennyiseg, 1);
    EXPECT_EQ(coffee.egysegar, 0);
    EXPECT_EQ(coffee.kategoria, "other");
    EXPECT_EQ(coffee.egyseg, "days");

    // A number sent as text is refused, not converted, and no line is written.
    EXPECT_TRUE(call("add_budget_item", {{"name", "Szöveges"}, {"qty", "3"}}).startsWith("Error: qty must be a number"));
    EXPECT_FALSE(lineNamed("Szöveges"));
    // Parkolás, its two accepted variants and Kávé.
    EXPECT_EQ(lines().size(), 4);
}

TEST_F(BudgetToolTest, UpdatesKeepTheCurrencyAndOnlyTouchThisProject) {
    setProjectRate(400);
    runTask(BudgetService(*client).addItem("Daru", "rental", 2, "days", 3, 10, std::nullopt));
    // The currency is set by SQL after the line is added, so that the update below meets a line in
    // EUR.
    sqlValue("update public.budget_items set deviza = 'EUR' where megnevezes = 'Daru' and project_id = $1",
             {project});
    const qint64 crane = lineNamed("Daru")->id;
    const QString other = LocalBackend::shared().createProject(team, "Másik projekt");
    // A line in another project of the same team, which the tool must treat as not found.
    const qint64 foreign = sqlId("insert into public.budget_items (project_id, megnevezes, osszeg) "
                                 "values ($1, 'Idegen', 5) returning id",
                                 {other});

    // Only the rate is given; quantity and multiplier come from the stored line. 2 * 3 * 12 = 72
    // EUR, and at 400 that is 28800 HUF.
    EXPECT_EQ(call("update_budget_item", {{"id", crane}, {"rate", 12}}),
              QStringLiteral(R"({"updated":%1,"total_huf":28800})").arg(crane));
    const QJsonObject stored = row("budget_items", crane);
    EXPECT_EQ(stored.value("deviza"), "EUR");
    EXPECT_EQ(stored.value("mennyiseg").toDouble(), 2);
    EXPECT_EQ(stored.value("szorzo").toDouble(), 3);
    EXPECT_EQ(stored.value("egysegar").toDouble(), 12);
    EXPECT_EQ(stored.value("megnevezes"), "Daru");
    EXPECT_EQ(stored.value("egyseg"), "days");
    EXPECT_EQ(stored.value("osszeg").toDouble(), 2 * 3 * 12 * 400);

    // A line of another project and an id that does not exist get the same answer, for a change as
    // well as for a delete.
    for (const QJsonObject &input : {QJsonObject{{"id", foreign}, {"delete", true}},
                                     QJsonObject{{"id", foreign}, {"rate", 1}},
                                     QJsonObject{{"id", 987654}, {"delete", true}}})
        EXPECT_EQ(call("update_budget_item", input),
                  QStringLiteral("Error: budget item %1 not found.").arg(input.value("id").toInteger()));
    EXPECT_EQ(row("budget_items", foreign).value("osszeg").toDouble(), 5);
    EXPECT_EQ(call("update_budget_item", {{"id", crane}, {"delete", true}}),
              QStringLiteral(R"({"deleted":%1})").arg(crane));
    // Empty although the other project's line still exists, since fetchAll reads the current
    // project only.
    EXPECT_TRUE(lines().isEmpty());
}

TEST_F(BudgetToolTest, ListsLinesByLocation) {
    location("Várkert Bazár");
    // Has no location, but has "díj" in its name, which the last check of this test relies on.
    runTask(BudgetService(*client).addItem("Bérleti díj", "rental", 1, "days", 1, 100, std::nullopt));
    call("add_budget_item", {{"name", "Parkolás"}, {"category", "crew_parking"}, {"qty", 1},
                             {"rate", 50}, {"location_name", "bazár"}});
    // An empty location name means no filter, so the line without a location is counted too.
    const QJsonObject all = parsed(call("list_budget_items", {{"location_name", ""}})).toObject();
    EXPECT_EQ(all.value("count"), 2);
    const QJsonObject some = parsed(call("list_budget_items", {{"location_name", "VÁRKERT"}})).toObject();
    ASSERT_EQ(some.value("count"), 1);
    const QJsonObject item = some.value("items").toArray().at(0).toObject();
    EXPECT_EQ(item.value("name"), "Parkolás");
    EXPECT_EQ(item.value("location"), "Várkert Bazár");
    EXPECT_EQ(item.value("total_huf"), 50);
    // The filter looks at the location and not at the line's name, so "díj" finds nothing.
    EXPECT_EQ(parsed(call("list_budget_items", {{"location_name", "díj"}})).toObject().value("count"), 0);
}

TEST_F(BudgetToolTest, SummaryByGroupWithTheProjectsRate) {
    runTask(BudgetService(*client).addItem("Bérlet", "rental", 1, "days", 1, 66000, std::nullopt));
    runTask(BudgetService(*client).addItem("Egyéb", "other", 1, "days", 1, 33000, std::nullopt));
    runTask(BudgetService(*client).addItem("Plusz", "additional", 1, "days", 1, 1000, std::nullopt));
    // No rate has been set on the project yet, so the summary falls back to 330 HUF/USD.
    const QJsonObject at330 = parsed(call("budget_summary", {})).toObject();
    const QJsonObject loc = at330.value("location_budget").toObject();
    EXPECT_EQ(loc.value("rental"), 66000);
    // "other" is summed into the additional group: 33000 + 1000.
    EXPECT_EQ(loc.value("additional"), 34000);
    EXPECT_EQ(loc.value("total_huf"), 100000);
    // Lines without a location are gathered under "General".
    EXPECT_EQ(loc.value("by_location").toObject().value("General"), 100000);
    EXPECT_EQ(at330.value("currency_note"), "HUF; USD at 330.0 HUF/USD");
    // 100000 / 330 is about 303.03, rounded to 303.
    EXPECT_EQ(at330.value("full_total_usd"), std::round(100000 / 330.0));

    setProjectRate(400);
    const QString answer = call("budget_summary", {});
    // Compared as raw text because the order of the keys matters here, and a parsed object would
    // not show it.
    EXPECT_TRUE(answer.startsWith(R"({"petty_cash_total_huf":0,"currency_note":"HUF; EUR at 400.0 HUF/EUR","location_budget":{"rental":66000,)"))
        << answer.toStdString();
    // 100000 / 400 = 250. The key keeps its name when the project's rate is in EUR.
    EXPECT_EQ(parsed(answer).toObject().value("full_total_usd"), 250);
}

TEST_F(BudgetToolTest, WithoutAProjectNothingIsReadOrWritten) {
    runTask(BudgetService(*client).addItem("Marad", "rental", 1, "days", 1, 10, std::nullopt));
    // Read while the project is still current; once it is cleared, the line can no longer be
    // looked up this way.
    const qint64 kept = lineNamed("Marad")->id;
    currentProject().set(std::nullopt);
    RecceToolExecutor tools(*client);
    // The delete names a line that really exists, so a missing project check would show as a lost
    // line and not just as a different message.
    for (const auto &[tool, input] : QList<QPair<QString, QJsonObject>>{
             {"budget_summary", {}},
             {"list_budget_items", {}},
             {"add_budget_item", {{"name", "Új"}}},
             {"update_budget_item", {{"id", kept}, {"delete", true}}},
             {"security_setup", {{"guard_fee", 1}}},
             {"security_add_location", {{"scene", "SC1"}, {"shoot_start", "2025-03-10"}}},
             {"security_list", {}}})
        EXPECT_EQ(runTask(tools.execute(tool, input)), "Error: no current project.") << tool.toStdString();
    // Counted by SQL, which does not depend on a current project.
    EXPECT_EQ(sqlValue("select count(*) from public.budget_items where id = $1", {kept}), "1");
}

TEST_F(BudgetToolTest, SecurityPlacesWithTheirGuardDays) {
    // 2 + 3 + 1 = 6 days with one shift each, at 3800 an hour for 12 hours: 273600. The spaces
    // around the scene are trimmed.
    const QJsonObject six = parsed(call("security_add_location",
                                        {{"scene", " SC12 Gyár "}, {"shoot_start", "2025-03-10"},
                                         {"prep_days", 2}, {"shoot_days", 3}, {"wrap_days", 1}}))
                                .toObject();
    EXPECT_EQ(six.value("scene"), "SC12 Gyár");
    EXPECT_EQ(six.value("days"), 6);
    EXPECT_EQ(six.value("shifts"), 6);
    EXPECT_EQ(six.value("total_huf"), 6 * 3800 * 12);
    // A base name without base guards: the place has a base, but no base line.
    const QJsonObject based = parsed(call("security_add_location",
                                          {{"scene", "SC2"}, {"shoot_start", "2025-04-01"},
                                           {"base_name", "Bázis Csepel"}}))
                                  .toObject();
    // Without day counts a place gets one shooting day and no preparation or wrap.
    EXPECT_EQ(based.value("days"), 1);
    // A date in words is refused, and the two guard lines counted below show that SC3 stored
    // nothing.
    EXPECT_EQ(call("security_add_location", {{"scene", "SC3"}, {"shoot_start", "márc. 10"}}),
              "Error: scene and shoot_start (YYYY-MM-DD) are required.");

    SecurityService secu(*client);
    const QList<SecurityLine> guardLines = runTask(secu.fetchLines());
    ASSERT_EQ(guardLines.size(), 2);
    QStringList keys;
    for (const auto &[key, n] : guardLines.at(0).napszamok) keys << key + "=" + QString::number(n);
    // Preparation is counted back from the start of shooting: the 8th and 9th, then shooting from
    // the 10th to the 12th and wrap on the 13th.
    EXPECT_EQ(keys, (QStringList{"2025-03-08=1", "2025-03-09=1", "2025-03-10=1", "2025-03-11=1",
                                 "2025-03-12=1", "2025-03-13=1"}));
    EXPECT_EQ(guardLines.at(0).guardType, "day");
    EXPECT_EQ(guardLines.at(0).muszakdij, 3800 * 12);
    const QList<SecLocation> places = runTask(secu.fetchSchedule());
    ASSERT_EQ(places.size(), 2);
    EXPECT_TRUE(places.at(1).hasBase);
    EXPECT_EQ(places.at(1).baseNev, "Bázis Csepel");

    const QJsonObject listed = parsed(call("security_list", {})).toObject();
    EXPECT_EQ(listed.value("locations").toArray().size(), 2);
    // Six shifts of the first place and one of the second.
    EXPECT_EQ(listed.value("guards_total_huf"), 7 * 3800 * 12);
    // The date as it was given, not the first guarded day, which is 2025-03-08.
    EXPECT_EQ(listed.value("locations").toArray().at(0).toObject().value("shoot_start"), "2025-03-10");
}

TEST_F(BudgetToolTest, SecuritySetupKeepsWhatIsNotGiven) {
    // An empty call changes nothing and reports the current values: 3800 * 12 = 45600 for a shift
    // and 3800 * 24 = 91200 for the base.
    EXPECT_EQ(call("security_setup", {}),
              R"({"guard_fee":3800,"shift_hours":12,"shift_rate":45600,"base_shift_hours":24,"base_rate":91200})");
    // Both rates are derived again from the new fee, with the hours unchanged: 4000 * 12 = 48000
    // and 4000 * 24 = 96000. The weekly admin fee is not part of the answer, so it is checked in
    // the stored parameters.
    EXPECT_EQ(call("security_setup", {{"guard_fee", 4000}, {"admin_weekly", 50000}}),
              R"({"guard_fee":4000,"shift_hours":12,"shift_rate":48000,"base_shift_hours":24,"base_rate":96000})");
    const SecurityParams stored = runTask(SecurityService(*client).fetchParams());
    EXPECT_EQ(stored.guardFee, 4000);
    EXPECT_EQ(stored.shiftHours, 12);
    EXPECT_EQ(stored.adminHeti, 50000);
    EXPECT_TRUE(call("security_setup", {{"shift_hours", "12"}}).startsWith("Error: shift_hours must be a number"));
}

TEST_F(BudgetToolTest, SummaryCountsTheWeeklyAdminByCalendarWeek) {
    // Both admin fees are set so that the test shows which one counts.
    SecurityParamsChange rates;
    rates.adminHeti = 50000;
    rates.adminTotal = 7000;
    runTask(SecurityService(*client).updateParams(rates));
    // Friday to Monday: two calendar weeks, four day shifts.
    call("security_add_location", {{"scene", "Hétvége"}, {"shoot_start", "2025-03-14"}, {"shoot_days", 4}});
    // Two weeks at 50000 plus 182400 for the shifts. The fixed 7000 is left out while a weekly fee
    // is set.
    EXPECT_EQ(parsed(call("budget_summary", {})).toObject().value("security_total_huf"),
              100000 + 4 * 45600);
    // With the weekly fee at 0 the fixed total takes its place, once and regardless of the weeks:
    // 7000 + 182400.
    rates.adminHeti = 0;
    runTask(SecurityService(*client).updateParams(rates));
    EXPECT_EQ(parsed(call("budget_summary", {})).toObject().value("security_total_huf"), 7000 + 4 * 45600);
}
