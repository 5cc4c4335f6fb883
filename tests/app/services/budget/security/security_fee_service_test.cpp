// The extra fee rows and the weekly payments against the local backend: the seeding of a new
// document, positions, partial updates, upserts and the no-project refusals.
#include <gtest/gtest.h>

#include "app/services/budget/budget_fixture.h"
#include "services/budget/security/security_fee_service.h"
#include "support/tcp_relay.h"

using namespace budget_test;

namespace {

class FeeServiceTest : public BudgetTest {
protected:
    void SetUp() override {
        BudgetTest::SetUp();
        doc = draft(QStringLiteral("secu"), true);
    }
    void TearDown() override {
        LocalBackend::shared().sql("drop function if exists public.refuse_fee() cascade");
        BudgetTest::TearDown();
    }
    static QStringList rowsOf(const QList<SecurityFee> &fees) {
        QStringList out;
        for (const SecurityFee &f : fees)
            out << QStringLiteral("%1|%2|%3|%4").arg(f.nev, f.unit.value_or("-")).arg(f.qty).arg(f.rate);
        return out;
    }
    qint64 doc = 0;
};

}  // namespace

TEST_F(FeeServiceTest, ANewDocumentIsSeededOnceWithTheDefaults) {
    SecurityFeeService service(*client);
    SecurityParams params;
    params.adminHeti = 50000;
    params.permissionFee = 20000;
    params.permissionDb = 2;
    const QStringList seeded{"Other||0|0", "Insurance Extra|per day|0|0", "Permission Fee|per loc|2|20000",
                             "Extra Location Fee|hours|0|0", "Administration Fee|weeks|0|50000"};
    EXPECT_EQ(rowsOf(runTask(service.fetchAll(params))), seeded);
    EXPECT_EQ(count("security_fees", "draft_id = $1", {doc}), 5);
    // All deleted: seeded again.
    sqlValue("delete from public.security_fees where draft_id = $1", {doc});
    EXPECT_EQ(rowsOf(runTask(service.fetchAll(params))), seeded);
    // A seeding that fails after two rows: the next read seeds nothing more.
    sqlValue("delete from public.security_fees where draft_id = $1", {doc});
    LocalBackend::shared().sql(
        "create function public.refuse_fee() returns trigger language plpgsql as $$ begin "
        "if new.nev = 'Permission Fee' then raise exception 'no permissions'; end if; return new; end $$");
    LocalBackend::shared().sql("create trigger refuse_fee before insert on public.security_fees for each row "
                               "execute function public.refuse_fee()");
    EXPECT_ANY_THROW(runTask(service.fetchAll(params)));
    LocalBackend::shared().sql("drop function public.refuse_fee() cascade");
    EXPECT_EQ(runTask(service.fetchAll(params)).size(), 2);
    // Two reads of an empty document at once seed it once. The answer (empty) of the read that
    // reaches the server first is held at the relay while a later request passes: a read that did
    // not wait for the other's seeding would find the document empty too and seed it again.
    sqlValue("delete from public.security_fees where draft_id = $1", {doc});
    testing_support::TcpRelay relay(LocalBackend::shared().port());
    const std::unique_ptr<backend::BackendClient> relayed = signedInClient(relay.url());
    SecurityFeeService relayedService(*relayed);
    relay.holdNext(testing_support::TcpRelay::startsWith("GET /rest/v1/security_fees"),
                   testing_support::TcpRelay::Hold::Reply);
    QCoro::Task<QList<SecurityFee>> first = relayedService.fetchAll(params);
    QCoro::Task<QList<SecurityFee>> second = relayedService.fetchAll(params);
    // A request started after both reads: once it is answered, a second read that went out with
    // the first one has been answered as well.
    backend::Query later = relayed->from(QStringLiteral("projects"));
    later.select(QStringLiteral("id"));
    QCoro::Task<QJsonArray> marker = later.fetchAll();
    ASSERT_TRUE(testing_support::spinUntil(
        [&] { return relay.holding() && relay.answeredCount("GET /rest/v1/projects") > 0; }));
    relay.release();
    runTask(std::move(marker));
    EXPECT_EQ(runTask(std::move(first)).size(), 5);
    EXPECT_EQ(runTask(std::move(second)).size(), 5);
    EXPECT_EQ(count("security_fees", "draft_id = $1", {doc}), 5);
}

TEST_F(FeeServiceTest, PositionsUpdatesAndPayments) {
    SecurityFeeService service(*client);
    // An empty table: position 0.
    runTask(service.add());
    EXPECT_EQ(sqlValue("select string_agg(sorrend::text, ',') from public.security_fees where draft_id = $1", {doc}), "0");
    sqlValue("delete from public.security_fees where draft_id = $1", {doc});
    runTask(service.fetchAll({}));  // positions 0–4
    runTask(service.add());
    const QList<SecurityFee> fees = runTask(service.fetchAll({}));
    ASSERT_EQ(fees.size(), 6);
    EXPECT_EQ(sqlValue("select sorrend from public.security_fees where id = $1", {fees.first().id}), "5");
    // A null position counts as 0.
    sqlValue("update public.security_fees set sorrend = null where draft_id = $1", {doc});
    runTask(service.add());
    EXPECT_EQ(sqlValue("select max(sorrend) from public.security_fees where draft_id = $1", {doc}), "1");
    // The rate alone keeps the rest.
    const SecurityFee admin = fees.last();
    runTask(service.update(admin.id, std::nullopt, 777));
    EXPECT_EQ(sqlValue("select concat_ws('|', nev, unit, qty, rate) from public.security_fees where id = $1", {admin.id}),
              "Administration Fee|weeks|0|777");
    runTask(service.remove(admin.id));
    EXPECT_EQ(count("security_fees", "id = $1", {admin.id}), 0);

    SettlementService settle(*client);
    runTask(settle.upsert("2026-03-30", 1000));
    runTask(settle.upsert("2026-03-30", 2500));
    EXPECT_EQ(count("security_settlements", "project_id = $1", {project}), 1);
    EXPECT_EQ(runTask(settle.fetchAll()), (SecuritySettlements{{"2026-03-30", 2500}}));

    // Without a project nothing is read and nothing written.
    currentProject().set(std::nullopt);
    EXPECT_TRUE(runTask(settle.fetchAll()).isEmpty());
    EXPECT_TRUE(runTask(service.fetchAll({})).isEmpty());
    EXPECT_ANY_THROW(runTask(settle.upsert("2026-03-30", 1)));
    EXPECT_ANY_THROW(runTask(service.add()));
}
