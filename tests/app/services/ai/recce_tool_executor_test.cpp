// The tool catalogue and the executor's frame: dispatch, the unknown tool and the number readers.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

#include <gtest/gtest.h>

#include "services/ai/recce_tool_executor.h"
#include "support/build_paths.h"
#include "support/task_runner.h"

#include <QFile>

using testing_support::runTask;

// The golden file fixes the catalogue byte for byte, and the parsed array is then read for its
// structure. A change to a tool's name, text or place has to be made in the golden file and
// wherever the strings and the name list below show it; a moved tool also shifts the fixed indexes
// used further down.
TEST(RecceToolCatalogue, NineteenDefinitionsAsWritten) {
    const QByteArray &json = RecceToolExecutor::toolsJson();
    // The golden copy: any change of the catalogue is a change of what every model reads.
    QFile golden(testing_support::fixturesDir() + "/ai/tool_catalogue.json");
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
    // The golden copy is trimmed, so a newline at the end of the file does no harm. The catalogue
    // itself is not, so white space around its text fails here.
    EXPECT_EQ(json, golden.readAll().trimmed());
    // Compact, and every key in its written order: name, description, input_schema; type,
    // properties, required; a property's type before its items before its description.
    EXPECT_FALSE(json.contains("\n"));
    EXPECT_TRUE(json.startsWith(R"([{"name":"search_locations","description":"Search the team's)"));
    EXPECT_TRUE(json.contains(
        R"({"name":"list_folders","description":"List the Location Pool folders (mappák) for the team, each with its name and how many locations it contains. Use this to discover folder names the user refers to.","input_schema":{"type":"object","properties":{}}})"));
    EXPECT_TRUE(json.contains(
        R"("stop_ids":{"type":"array","items":{"type":"integer"},"description":"ALL stop ids in the desired visit order (day-major)."}},"required":["recce_id","stop_ids"]})"));
    EXPECT_TRUE(json.contains(
        R"("pickup_time":{"type":"string","description":"Pickup time \"HH:MM\", e.g. \"08:00\"."})"));

    const QJsonArray tools = RecceToolExecutor::tools();
    const QStringList names{"search_locations", "list_folders",  "list_recces",
                            "create_recce",     "add_stops",     "security_setup",
                            "security_add_location", "security_list", "budget_summary",
                            "list_budget_items", "add_budget_item", "update_budget_item",
                            "optimize_day",     "add_todos",     "reorder_stops",
                            "set_pickup_dropoff", "list_stops",  "set_stop_days",
                            "plan_route"};
    // Asserted, because the loop runs to tools.size() and names.at(i) would go out of range if
    // there were more tools than names.
    ASSERT_EQ(tools.size(), names.size());
    for (int i = 0; i < tools.size(); ++i) {
        const QJsonObject tool = tools.at(i).toObject();
        EXPECT_EQ(tool.value("name").toString(), names.at(i));
        EXPECT_FALSE(tool.value("description").toString().isEmpty()) << names.at(i).toStdString();
        const QJsonObject schema = tool.value("input_schema").toObject();
        EXPECT_EQ(schema.value("type"), "object");
        EXPECT_TRUE(schema.value("properties").isObject());
        // "required" only where something is required.
        if (schema.contains("required")) {
            EXPECT_FALSE(schema.value("required").toArray().isEmpty());
        }
    }
    // The indexes count from 0 in the list above: 4 is add_stops, 6 security_add_location, 10
    // add_budget_item, 16 list_stops. A schema without "required" gives an empty array.
    const auto required = [&](int i) { return tools.at(i).toObject().value("input_schema")
                                           .toObject().value("required").toArray(); };
    EXPECT_EQ(required(4), (QJsonArray{"recce_id", "stops"}));
    EXPECT_EQ(required(6), (QJsonArray{"scene", "shoot_start"}));
    EXPECT_EQ(required(10), (QJsonArray{"name", "category", "qty", "rate"}));
    EXPECT_EQ(required(16), (QJsonArray{"recce_id"}));
    EXPECT_FALSE(tools.at(0).toObject().value("input_schema").toObject().contains("required"));
    // The first "items" is the tool's parameter of that name, the second the schema keyword for
    // the elements of its array.
    const QJsonObject todoItem = tools.at(13).toObject().value("input_schema").toObject()
                                     .value("properties").toObject().value("items").toObject()
                                     .value("items").toObject();
    EXPECT_EQ(todoItem.value("required"), (QJsonArray{"title"}));
    // The same on every call.
    EXPECT_EQ(RecceToolExecutor::tools(), tools);
}

TEST(RecceToolExecutor, DispatchIsByExactName) {
    // Made without a client: an unknown name is answered without one. The refusal quotes the name
    // as it came, and even a known tool ends in an answer, not in an exception.
    RecceToolExecutor tools;
    EXPECT_EQ(runTask(tools.execute("Plan_Route", {})), "Error: unknown tool \"Plan_Route\".");
    EXPECT_EQ(runTask(tools.execute("", {})), "Error: unknown tool \"\".");
    EXPECT_TRUE(runTask(tools.execute("search_locations", {{"query", 5}})).startsWith("Error: "));
}

TEST(RecceToolExecutor, AsIntReadsLeniently) {
    // Numbers are cut towards zero, so -7.9 gives -7 and not -8. Text may have blanks, a sign or a
    // 0x prefix (0x1A is 16 + 10 = 26), but must be a whole number: "12.0" is refused although the
    // number 7.9 is taken.
    const QList<QPair<QJsonValue, std::optional<qint64>>> cases{
        {7, 7},          {7.9, 7},        {-7.9, -7},      {"12", 12},     {"+12", 12},
        {" 12 ", 12},    {" +12\t", 12},  {"0x1A", 26},    {"-0x1a", -26}, {"12.0", std::nullopt},
        {"1,5", std::nullopt}, {"", std::nullopt}, {"12abc", std::nullopt},
        {"1 000", std::nullopt}, {true, std::nullopt}, {QJsonValue(), std::nullopt},
        {QJsonValue(QJsonValue::Undefined), std::nullopt}, {QJsonArray{1}, std::nullopt},
    };
    // The value is wrapped in an array for the failure message, since a QJsonDocument holds only
    // an array or an object.
    for (const auto &[value, expected] : cases)
        EXPECT_EQ(RecceToolExecutor::asInt(value), expected)
            << QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).toStdString();
}

TEST(RecceToolExecutor, AsDoubleReadsNumbersOrFails) {
    const QList<QPair<QJsonValue, double>> reads{
        {3, 3.0}, {"2.5", 2.5}, {" 2.5 ", 2.5}, {"1e3", 1000.0}, {".5", 0.5}, {"5.", 5.0},
        {"2.5E-2", 0.025}, {"-4", -4.0}};
    for (const auto &[value, expected] : reads) {
        const std::optional<double> got = RecceToolExecutor::asDouble(value);
        // Asserted before the dereference below, which needs a value.
        ASSERT_TRUE(got);
        EXPECT_DOUBLE_EQ(*got, expected);
    }
    // Null means "not given" and comes back empty; text that cannot be read throws instead, as the
    // last loop shows. A caller has to deal with both.
    EXPECT_FALSE(RecceToolExecutor::asDouble(QJsonValue()));
    // NaN is not equal to itself, so it is tested with isnan and not compared.
    EXPECT_TRUE(std::isnan(*RecceToolExecutor::asDouble("NaN")));
    EXPECT_TRUE(std::isinf(*RecceToolExecutor::asDouble("-Infinity")));
    for (const char *bad : {"2,5", "8h", "", " ", "1e", "abc"})
        EXPECT_THROW(RecceToolExecutor::asDouble(QString::fromLatin1(bad)), std::invalid_argument)
            << bad;
}
