// The detail dialog's contract stages when the backend refuses one write and accepts the next:
// what the dialog shows afterwards is what is stored.
#include <QJsonDocument>
#include <QJsonObject>

#include "detail_fixture.h"
#include "models/contract_status.h"
#include "widgets/contract_status_line.h"

using namespace detail_test;
using namespace std::chrono_literals;

namespace {

// The next `n` updates of the location's contract map are refused; every update takes a while.
void refuseNextContractWrites(qint64 id, int n) {
    lb().sql(QStringLiteral("create sequence if not exists public.detail_refusals minvalue -100"));
    lb().sql(QStringLiteral("select setval('public.detail_refusals', %1, false)").arg(1 - n));
    lb().sql(QStringLiteral("create or replace function public.detail_refuse() returns trigger "
                            "language plpgsql security definer as $$ begin if new.id = %1 then perform "
                            "pg_sleep(0.3); if new.contract_status is distinct from "
                            "old.contract_status and nextval('public.detail_refusals') <= 0 then "
                            "raise exception 'contract refused'; end if; end if; return new; end $$")
                 .arg(id));
    lb().sql(QStringLiteral("drop trigger if exists detail_refuse on public.locations"));
    lb().sql(QStringLiteral("create trigger detail_refuse before update on public.locations "
                            "for each row execute function public.detail_refuse()"));
}

QString stage(const QJsonObject &map, const QString &step) {
    return contractAllapotKulcs(map, step).value_or(QStringLiteral("-"));
}

}  // namespace

TEST_F(DetailTest, ARefusedContractChoiceLeavesTheDialogShowingWhatIsStored) {
    const qint64 id = add(QStringLiteral("Szerződéses"),
                          {{QStringLiteral("contract_status"),
                            QStringLiteral("{\"szerzodes\": false, \"szerzodes_st\": \"kikuldve\"}")}});
    LocationDetailDialog *d = open(read(id));
    const auto stored = [&] {
        return QJsonDocument::fromJson(column(id, QStringLiteral("contract_status")).toUtf8())
            .object();
    };
    const QString szerzodes = QStringLiteral("szerzodes"), szamla = QStringLiteral("szamla");
    ContractStageRows *rows = d->stageRows();

    // A refused choice with another step's choice waiting behind it: the waiting write does not
    // carry the refused one.
    refuseNextContractWrites(id, 1);
    const int before = changes;
    emit rows->picker(szerzodes)->chosen(szerzodes, QStringLiteral("alairva"));
    emit rows->picker(szamla)->chosen(szamla, QStringLiteral("bekerve"));
    // The payment's write starts only after the refused one was put back.
    ASSERT_TRUE(spinUntil([&] { return changes > before; }, 20s));
    EXPECT_EQ(stage(stored(), szamla), "bekerve");
    EXPECT_EQ(stage(stored(), szerzodes), "kikuldve");
    EXPECT_EQ(stage(d->contractMap(), szerzodes), "kikuldve");
    EXPECT_EQ(stage(d->statusLine()->contractStatus(), szerzodes), "kikuldve");

    // Two refused choices of one step in a row: it goes back to what is stored.
    refuseNextContractWrites(id, 2);
    emit rows->picker(szerzodes)->chosen(szerzodes, QStringLiteral("alairva"));
    spin(50ms);
    emit rows->picker(szerzodes)->chosen(szerzodes, std::nullopt);
    // Both refused: the first goes nowhere (a later choice of its step came), the second back
    // to what is stored.
    ASSERT_TRUE(spinUntil([&] {
        return lb().sqlValue(QStringLiteral("select last_value from public.detail_refusals")) ==
                   QStringLiteral("0") &&
               stage(d->contractMap(), szerzodes) == QStringLiteral("kikuldve");
    }, 20s));
    EXPECT_EQ(stage(stored(), szerzodes), "kikuldve");
    EXPECT_EQ(stage(d->contractMap(), szerzodes), "kikuldve");
    lb().sql(QStringLiteral("drop trigger if exists detail_refuse on public.locations"));
    lb().sql(QStringLiteral("drop sequence public.detail_refusals"));
}
