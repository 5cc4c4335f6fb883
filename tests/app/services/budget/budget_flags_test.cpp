// Sheet flags: which lines count, the upserts that write only their own column, and the read
// without a project.
#include <gtest/gtest.h>

#include "budget_fixture.h"
#include "models/budget_item.h"
#include "services/budget/budget_flags_service.h"

using namespace budget_test;

namespace {

// Sets the id the checks recognise a line by, and the place, sheet name and category that the
// flags are matched against.
BudgetItem line(qint64 id, std::optional<qint64> loc, std::optional<QString> lap,
                std::optional<QString> kategoria) {
    BudgetItem b;
    b.id = id;
    b.locationId = loc;
    b.lapNev = lap;
    b.kategoria = kategoria;
    return b;
}

QList<qint64> ids(const QList<BudgetItem> &items) {
    QList<qint64> out;
    for (const BudgetItem &b : items) out << b.id;
    return out;
}

class BudgetFlagsTest : public BudgetTest {};

}  // namespace

TEST(BudgetFlags, AktivakTable) {
    const QList<BudgetItem> items{
        line(1, 5, {}, QStringLiteral("rental")),          line(2, 5, {}, QStringLiteral("other")),
        line(3, 6, {}, QStringLiteral("rental")),          line(4, {}, QStringLiteral("T"), {}),
        line(5, {}, QStringLiteral("T"), QStringLiteral("rental")), line(6, {}, {}, {}),
    };
    QMap<QString, LapFlag> flags;
    EXPECT_EQ(ids(BudgetFlagsService::aktivak(items, flags)), (QList<qint64>{1, 2, 3, 4, 5, 6}));
    flags.insert(QStringLiteral("loc-6"), LapFlag{false, {}, {}});            // sheet off
    flags.insert(QStringLiteral("lap-T"), LapFlag{true, {QStringLiteral("other")}, {}});
    flags.insert(QStringLiteral("loc-5"), LapFlag{true, {QStringLiteral("public_domain")}, {}});
    // "other" off drops the line without a category; a flag of another category keeps lines.
    EXPECT_EQ(ids(BudgetFlagsService::aktivak(items, flags)), (QList<qint64>{1, 2, 5, 6}));
}

TEST(BudgetFlags, RowsToFlags) {
    // Two rows share the key loc-1: the later one wins, and its array is the form the category
    // list is read from. Nulls in the first row leave the defaults.
    const QMap<QString, LapFlag> map = BudgetFlagsService::fromRows(QJsonArray{
        QJsonObject{{"lap_kulcs", "general"}, {"aktiv", QJsonValue::Null},
                    {"off_szekciok", QJsonValue::Null}, {"szin", QJsonValue::Null}},
        QJsonObject{{"lap_kulcs", "loc-1"}, {"aktiv", false}, {"off_szekciok", "rental"}},
        QJsonObject{{"lap_kulcs", "loc-1"}, {"aktiv", true},
                    {"off_szekciok", QJsonArray{"rental"}}, {"szin", "#ff0000"}}});
    EXPECT_EQ(map.value("general"), LapFlag());
    EXPECT_EQ(map.value("loc-1"), (LapFlag{true, {QStringLiteral("rental")}, "#ff0000"}));
}

TEST_F(BudgetFlagsTest, UpsertsWriteOnlyTheirOwnColumn) {
    BudgetFlagsService service(*client);
    runTask(service.setSzin("loc-1", "#00aa00"));
    runTask(service.setLapAktiv("loc-1", false));
    // The last argument is the list of categories already off. The second call hands over other
    // and rental, switches other back on, and rental is what remains stored.
    runTask(service.setSzekcio("loc-1", "rental", false, {QStringLiteral("other")}));
    runTask(service.setSzekcio("loc-1", "other", true, {QStringLiteral("other"), QStringLiteral("rental")}));
    // In SQL a null operand makes the whole joined text null, so this one comparison also fails if
    // a later upsert blanked a column set earlier.
    EXPECT_EQ(sqlValue("select szin || ' ' || aktiv::text || ' ' || off_szekciok::text from "
                       "public.budget_lap_flags where project_id = $1 and lap_kulcs = 'loc-1'",
                       {project}),
              "#00aa00 false {rental}");
    const QMap<QString, LapFlag> flags = runTask(service.fetchAll());
    EXPECT_EQ(flags.value("loc-1"), (LapFlag{false, {QStringLiteral("rental")}, "#00aa00"}));

    // Offline the flags come from the rows last read.
    LocalBackend::shared().stop();
    EXPECT_EQ(runTask(service.fetchAll()), flags);
    // The backend is shared, so it has to run again for the tests that follow. An EXPECT does not
    // leave the function, so a mismatch above still reaches this line.
    LocalBackend::shared().start();
}

TEST_F(BudgetFlagsTest, WithoutAProjectNothingIsReadOrWritten) {
    currentProject().set(std::nullopt);
    recce_test::RequestLog log(*client);
    BudgetFlagsService service(*client);
    EXPECT_TRUE(runTask(service.fetchAll()).isEmpty());
    runTask(service.setLapAktiv("general", false));
    // The log has to be checked as well as the table: an empty table alone would not show that the
    // read sent nothing.
    EXPECT_TRUE(log.lines.isEmpty());
    EXPECT_EQ(count("budget_lap_flags", "project_id = $1", {project}), 0);
}
