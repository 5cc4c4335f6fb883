// The petty cash ledger recomputed as the tab draws it: the listed receipts in order, the known
// names and every balance (the cash holder's and each name's) over 3,000 receipts and 1,000
// handovers, beside one plain loop adding the same amounts (the floor).
#include <benchmark/benchmark.h>

#include "screens/budget/petty_ledger.h"
#include "support/bench_support.h"

namespace {

// Times repeated queries on one ledger that is built before the timed loop, so its construction is
// not in the figure. ledgerState() makes the receipts, handovers and advances once, on first use,
// and both benchmarks start from them. Amounts and names come from the loop index, which keeps
// runs comparable.
constexpr int kReceipts = 3000;
constexpr int kHandovers = 1000;
constexpr int kPeople = 40;

const PettyState &ledgerState() {
    static const PettyState state = [] {
        PettyState s;
        for (int i = 0; i < kReceipts; ++i) {
            BudgetItem b;
            b.id = i + 1;
            b.petty = true;
            b.osszeg = 500.0 + i;
            b.pettyElkoltve = i % 7 != 0;
            // The padding differs from the handover names: index 41 gives " Ember 1 " here and
            // "Ember 1" there, so the two match only after trimming.
            if (i % 3) b.pettySzemely = QStringLiteral(" Ember %1 ").arg(i % kPeople);
            if (i % 4) b.pettyDatum = QDate(2027, 4, 1).addDays(i % 60);
            // Sort numbers repeat, so ordering meets ties as well as receipts without a number:
            // indexes 5 and 55 both get 50.
            if (i % 5 == 0) b.pettySorrend = i % 50 * 10;
            s.items << b;
        }
        for (int i = 0; i < kHandovers; ++i) {
            PettyHandover h;
            h.id = i + 1;
            // Of every ten handovers two come from "Produkció", four have a null giver and four
            // name a person. Index 5 is odd but takes the first branch.
            h.kitol = i % 5 == 0 ? QStringLiteral("Produkció")
                      : i % 2    ? QString()
                                 : QStringLiteral("Ember %1").arg(i % kPeople);
            h.szemely = QStringLiteral("Ember %1").arg((i + 1) % kPeople);
            h.osszeg = 10000;
            s.handovers << h;
        }
        for (int i = 0; i < 20; ++i) s.advances << PettyAdvance{i + 1, "GV", {}, 100000};
        return s;
    }();
    return state;
}

void BM_PettyLedgerRecompute(benchmark::State &state) {
    PettyState s = ledgerState();
    PettyLedger ledger(s);
    for (auto _ : state) {
        const QList<BudgetItem> shown = ledger.showItems();
        const QStringList names = ledger.nevek();
        double sum = ledger.felvett() + ledger.koltsegek() + ledger.varhato() + ledger.zaro() +
                     ledger.nalam() + ledger.inTo(QString()) + ledger.outOf(QString());
        for (const QString &n : names)
            sum += ledger.inTo(n) - ledger.outOf(n) - ledger.koltesOf(n);
        benchmark::DoNotOptimize(shown.size());
        benchmark::DoNotOptimize(sum);
    }
    state.counters["names"] = double(ledger.nevek().size());
}
BENCHMARK(BM_PettyLedgerRecompute)->Unit(benchmark::kMillisecond);

void BM_PlainAmountSumFloor(benchmark::State &state) {
    const PettyState &s = ledgerState();
    for (auto _ : state) {
        double sum = 0;
        for (const BudgetItem &b : s.items) sum += b.osszeg.value_or(0);
        for (const PettyHandover &h : s.handovers) sum += h.osszeg;
        benchmark::DoNotOptimize(sum);
    }
}
// Reported in microseconds, while the ledger run is in milliseconds; convert before comparing.
BENCHMARK(BM_PlainAmountSumFloor)->Unit(benchmark::kMicrosecond);

}  // namespace
