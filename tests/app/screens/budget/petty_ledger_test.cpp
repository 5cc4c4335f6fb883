// The petty cash ledger's figures over a tab state: visibility, order, known names, balances and
// the manual reorder, as tables of small states.
#include <gtest/gtest.h>

#include "screens/budget/petty_ledger.h"

namespace {

// Checks what the ledger works out from small states built in memory, with no widgets and no
// backend. The helpers fill in only the fields that a case is about. A ledger keeps reading the
// state it was built on, so several tests change that state afterwards and expect the same ledger
// to follow. Reordering goes the other way and writes new positions into the state's receipts.
BudgetItem receipt(qint64 id, std::optional<QString> szemely = std::nullopt, double osszeg = 0,
                   bool spent = true, std::optional<QDate> datum = std::nullopt,
                   std::optional<int> sorrend = std::nullopt) {
    BudgetItem b;
    b.id = id;
    b.petty = true;
    b.pettySzemely = szemely;
    b.osszeg = osszeg;
    b.pettyElkoltve = spent;
    b.pettyDatum = datum;
    b.pettySorrend = sorrend;
    return b;
}

// Money goes from kitol to szemely. A blank name stands for the cash holder and "Produkció" for
// the production.
PettyHandover handover(qint64 id, const QString &kitol, const QString &szemely, double osszeg) {
    PettyHandover h;
    h.id = id;
    h.kitol = kitol;
    h.szemely = szemely;
    h.osszeg = osszeg;
    return h;
}

QList<qint64> ids(const QList<BudgetItem> &items) {
    QList<qint64> out;
    for (const BudgetItem &b : items) out << b.id;
    return out;
}

}  // namespace

TEST(PettyLedger, TheFilterChoosesTheListedReceipts) {
    PettyState s;
    s.items = {receipt(1), receipt(2, QStringLiteral("  ")), receipt(3, QStringLiteral(" Anna ")),
               receipt(4, QStringLiteral("Béla"))};
    PettyLedger ledger(s);
    // An empty filter lists everything, "__en" the receipts with no name or a blank one, and
    // "__none" nothing. Any other text is a name, compared with the receipt's trimmed name and
    // with case: " Anna " matches "Anna" but not "anna".
    const QList<std::pair<QString, QList<qint64>>> cases{
        {"", {1, 2, 3, 4}}, {"__en", {1, 2}}, {"__none", {}}, {"Anna", {3}}, {"anna", {}}};
    for (const auto &[filter, expected] : cases) {
        s.filter = filter;
        EXPECT_EQ(ids(ledger.showItems()), expected) << filter.toStdString();
    }
}

TEST(PettyLedger, SpentFirstThenDatedByDateThenPositionThenId) {
    PettyState s;
    const QDate day(2027, 4, 12);
    s.items = {
        receipt(1, {}, 0, false, QDate(2027, 4, 1)),  // expected, earliest of all: still last
        receipt(2, {}, 0, true, day),                 // same day, no position
        receipt(3, {}, 0, true, day, 20),             // same day, 20: before 2
        receipt(4, {}, 0, true),                      // undated, after the dated ones
        receipt(6, {}, 0, true, {}, 5),
        receipt(5, {}, 0, true, {}, 5),  // equal positions: lower id first
        receipt(7, {}, 0, true, QDate(2027, 4, 2)),
    };
    // Dated: 7 (2 April), then 3 and 2 on the 12th, the positioned one first. Undated: 5 and 6
    // share position 5, then 4 without one. Receipt 1 is not spent yet, so its early date does not
    // help it.
    EXPECT_EQ(ids(PettyLedger(s).showItems()), (QList<qint64>{7, 3, 2, 5, 6, 4, 1}));
}

TEST(PettyLedger, KnownNamesLeaveOutTheProductionAsGiverOnly) {
    PettyState s;
    s.handovers = {handover(1, "Produkció", " béla ", 1), handover(2, "Anna", "", 1),
                   handover(3, "", "", 1)};
    s.items = {receipt(1, QStringLiteral("Cecil")), receipt(2, QStringLiteral("anna")),
               receipt(3, QStringLiteral("Anna"))};
    // Names are trimmed, blanks dropped and sorted without regard to case, yet "Anna" and "anna"
    // stay two entries.
    EXPECT_EQ(PettyLedger(s).nevek(), (QStringList{"Anna", "anna", "béla", "Cecil"}));
    // As a receiver the production does count as a known name.
    s.handovers.append(handover(4, "", "Produkció", 1));
    EXPECT_TRUE(PettyLedger(s).nevek().contains("Produkció"));
}

TEST(PettyLedger, BalancesAndTotals) {
    PettyState s;
    PettyLedger ledger(s);
    EXPECT_EQ(ledger.zaro(), 0);
    EXPECT_EQ(ledger.nalam(), 0);

    s.advances = {PettyAdvance{1, "GV", {}, 100000}, PettyAdvance{2, "", {}, 50000}};
    s.header.athozat = 5000;
    s.items = {receipt(1, {}, 3000), receipt(2, QStringLiteral("Anna"), 2000),
               receipt(3, QStringLiteral("Anna"), 700, false), receipt(4, {}, 0)};
    s.items[3].osszeg.reset();  // no amount counts 0
    EXPECT_EQ(ledger.felvett(), 150000);
    EXPECT_EQ(ledger.koltsegek(), 5000);
    EXPECT_EQ(ledger.varhato(), 700);
    // Carried over 5000 + taken 150000 - spent 5000 = 150000; the expected 700 is not deducted.
    EXPECT_EQ(ledger.zaro(), 150000);
    // The cash holder bears only the receipts without a name: 5000 + 150000 - 3000 = 152000.
    // Anna's 2000 is hers.
    EXPECT_EQ(ledger.nalam(), 152000);

    // From the production to Anna: her balance grows, the cash holder's stays.
    s.handovers = {handover(1, "Produkció", "Anna", 10000)};
    EXPECT_EQ(ledger.nalam(), 152000);
    // 10000 received - 0 passed on - 2000 spent = 8000; her unspent 700 is left out.
    EXPECT_EQ(ledger.inTo("Anna") - ledger.outOf("Anna") - ledger.koltesOf(QStringLiteral("Anna")),
              8000);
    // From the cash holder to Anna: the cash holder's drops by as much.
    s.handovers.append(handover(2, " ", " Anna ", 4000));
    // 152000 - 4000. The giver is a single space and still counts as the cash holder, and " Anna "
    // adds to Anna's 10000.
    EXPECT_EQ(ledger.nalam(), 148000);
    EXPECT_EQ(ledger.inTo("Anna"), 14000);
    EXPECT_EQ(ledger.outOf(""), 4000);
}

TEST(PettyLedger, RestrictedViewListsOnlyOwnHandovers) {
    PettyState s;
    s.handovers = {handover(1, "", " Anna ", 1), handover(2, "Anna", "Béla", 1),
                   handover(3, "", "Béla", 1)};
    s.fullView = false;
    // Without a name of one's own nothing is listed, even though two handovers have an empty giver
    // that would equal it.
    EXPECT_TRUE(PettyLedger(s).showHandovers().isEmpty());
    s.myName = QStringLiteral("Anna");
    QList<qint64> shown;
    for (const PettyHandover &h : PettyLedger(s).showHandovers()) shown << h.id;
    // Either side is enough: Anna receives the first and gives the second.
    EXPECT_EQ(shown, (QList<qint64>{1, 2}));
    s.fullView = true;
    EXPECT_EQ(PettyLedger(s).showHandovers().size(), 3);
}

TEST(PettyLedger, ManualReorderMovesBeforeTheTarget) {
    struct Case {
        qint64 dragged, target;
        bool changed;
        QList<qint64> order;
    };
    // Dropping a receipt on itself or on an unknown id changes nothing. Otherwise it lands right
    // before the target: 1 dropped on 3 gives 2, 1, 3.
    const Case cases[] = {
        {1, 1, false, {1, 2, 3}},
        {1, 99, false, {1, 2, 3}},
        {1, 3, true, {2, 1, 3}},
        {3, 1, true, {3, 1, 2}},
    };
    for (const Case &c : cases) {
        PettyState s;
        s.items = {receipt(1), receipt(2), receipt(3)};
        PettyLedger ledger(s);
        EXPECT_EQ(ledger.kezisorrend(c.dragged, c.target, nullptr), c.changed);
        EXPECT_EQ(ids(ledger.showItems()), c.order);
        if (c.changed) {
            QList<int> positions;
            for (const BudgetItem &b : ledger.showItems()) positions << *b.pettySorrend;
            // A move numbers the whole list again in steps of ten, not just the dragged receipt.
            EXPECT_EQ(positions, (QList<int>{0, 10, 20}));
        } else {
            // A refused move must not leave positions behind, since they would take part in later
            // sorting.
            for (const BudgetItem &b : s.items) EXPECT_FALSE(b.pettySorrend.has_value());
        }
    }
}

TEST(PettyLedger, DateText) {
    EXPECT_EQ(PettyLedger::d(std::nullopt), "—");
    EXPECT_EQ(PettyLedger::d(QDate(2026, 3, 7)), "2026.03.07");
}
