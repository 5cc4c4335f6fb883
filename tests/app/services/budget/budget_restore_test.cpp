// Putting a deleted line back (the undo of a delete) while the connection is gone and across a
// restart: the line returns with every column as it was read, in its place in the block.
#include <gtest/gtest.h>

#include "app/services/budget/budget_fixture.h"
#include "models/budget_item.h"
#include "services/budget/budget_service.h"
#include "services/offline/sync_queue.h"
#include "support/sync_replay.h"

using namespace budget_test;

namespace {
class BudgetRestoreTest : public BudgetTest {};
}  // namespace

TEST_F(BudgetRestoreTest, ADeletedLineComesBackWholeOfflineAndAfterARestart) {
    const qint64 d = draft(QStringLiteral("loc"), true);
    const qint64 first = item(d, "első", 10, {}, QStringLiteral("TRAIN"), QStringLiteral("rental"));
    const qint64 gone = item(d, "díj", 5, {}, QStringLiteral("TRAIN"), QStringLiteral("rental"));
    sqlValue("update public.budget_items set egyseg = 'sqm', megjegyzes = 'pd:3:P', petty = true, "
             "petty_elado = 'Bolt', deviza = 'EUR', mennyiseg = 2, egysegar = 7, lap_sorrend = 20 "
             "where id = $1",
             {gone});
    QList<BudgetItem> read;
    {
        SyncQueue queue;
        queue.setClient(client.get());
        BudgetService service(*client, &queue);
        read = runTask(service.fetchAll());
        ASSERT_EQ(read.size(), 2);
        const BudgetItem rec = read.at(1).id == gone ? read.at(1) : read.at(0);
        LocalBackend::shared().stop();
        runTask(service.deleteRow(gone));
        const std::optional<qint64> temp = runTask(service.restoreRow(rec));
        ASSERT_TRUE(temp);
        EXPECT_LT(*temp, 0);
        runTask(service.setItemOrders({{first, 0}, {*temp, 10}}));
        EXPECT_GE(queue.operations().size(), 3);
    }
    // The program starts again: a new queue reads what waited and sends it.
    LocalBackend::shared().start();
    SyncQueue again;
    again.setClient(client.get());
    again.setUserId(userId);
    again.load();
    testing_support::replayQueue(again);
    EXPECT_TRUE(testing_support::spinUntil([&] { return again.operations().isEmpty(); }));
    EXPECT_EQ(count("budget_items", "id = $1", {gone}), 0);
    EXPECT_EQ(sqlValue("select concat_ws('|', megnevezes, egyseg, megjegyzes, petty, petty_elado, "
                       "deviza, mennyiseg, egysegar, osszeg, lap_nev, lap_sorrend, tetel_sorrend) "
                       "from public.budget_items where draft_id = $1 and id <> $2",
                       {d, first}),
              "díj|sqm|pd:3:P|t|Bolt|EUR|2|7|5|TRAIN|20|10");
}
