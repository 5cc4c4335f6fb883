// What the pool shows of its rows: status filter, search and the four sorts over one small
// fixture, and the renumbering of a drag reorder.
#include <gtest/gtest.h>

#include "services/pool/pool_filter.h"

namespace {

Location loc(qint64 id, const char *nev, std::optional<QString> status = std::nullopt,
             std::optional<int> order = std::nullopt, const char *hely = nullptr,
             const char *kodnev = nullptr) {
    Location l;
    l.id = id;
    l.nev = QString::fromUtf8(nev);
    l.status = std::move(status);
    l.pool_sorrend = order;
    if (hely) l.hely = QString::fromUtf8(hely);
    if (kodnev) l.kodnev = QString::fromUtf8(kodnev);
    return l;
}

// In load order (newest first).
QList<Location> fixture() {
    Location set = loc(7, "Raktár", QStringLiteral("no"), 5);
    set.set_nev = QStringLiteral("Kocsma / Udvar");
    set.pontos_cim = QStringLiteral("Dob utca 4");
    return {
        loc(1, "Villa", QStringLiteral("yes"), 20, "budai kert"),
        loc(2, "alma ház", std::nullopt, std::nullopt, "Pest"),
        loc(3, "Béka", QStringLiteral("other"), 10, nullptr, "  Zebra "),
        loc(4, "Ádám", QStringLiteral("yes"), std::nullopt),
        loc(5, "Malom", QStringLiteral("maybe"), 0),
        loc(6, "Furcsa", QStringLiteral("archived"), 1),
        set,
    };
}

const QStringList kAll{"maybe", "yes", "no", "other", "none"};

QList<qint64> ids(const QList<Location> &rows) {
    QList<qint64> out;
    for (const Location &l : rows) out << l.id;
    return out;
}

struct Case {
    const char *name;
    QStringList statuses;
    QString query;
    QString sort;
    QList<qint64> expected;
};

TEST(PoolFilter, FilterSearchAndSortCases) {
    const QList<Case> cases{
        {"everything, load order", kAll, "", "recent", {1, 2, 3, 4, 5, 7}},
        {"other only with other", {"other"}, "", "recent", {3}},
        {"no status only with none", {"none"}, "", "recent", {2}},
        {"every status off", {}, "", "recent", {}},
        {"trimmed capitals match a lower-case place", kAll, "  KERT ", "recent", {1}},
        {"across name and place", kAll, "villa budai", "recent", {1}},
        {"set name and address", kAll, "dob utca", "recent", {7}},
        {"code name", kAll, "zebra", "recent", {3}},
        {"no accent folding", kAll, "adam", "recent", {}},
        // By code unit: "alma ház" < "malom" < "raktár" < "villa" < "zebra" < "ádám".
        {"name: lower-cased display name by code", kAll, "", "name", {2, 5, 7, 1, 3, 4}},
        {"manual: unnumbered last", kAll, "", "manual", {5, 7, 3, 1, 2, 4}},
        {"status: yes by name, maybe, other, none, then no", kAll, "", "status",
         {1, 4, 5, 3, 2, 7}},
        {"unknown sort keeps the load order", kAll, "", "mystery", {1, 2, 3, 4, 5, 7}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ids(PoolFilter::apply(fixture(), c.statuses, c.query, c.sort)), c.expected);
    }
}

// Rows shown whole and in their order are the loaded rows themselves, shared: nothing is copied.
// Any other result is made of the rows at the shown positions, the loaded rows left as they were.
TEST(PoolFilter, RowsShownWholeAndInOrderAreShared) {
    QList<Location> rows = fixture();
    rows.removeIf([](const Location &l) { return l.id == 6; });  // every status known
    const QList<Location> shown = PoolFilter::apply(rows, kAll, "", "recent");
    EXPECT_EQ(shown.constData(), rows.constData());
    EXPECT_EQ(PoolFilter::apply(rows, kAll, "", "mystery").constData(), rows.constData());

    const QList<qsizetype> positions = PoolFilter::shownPositions(rows, kAll, "", "name");
    const QList<Location> byName = PoolFilter::apply(rows, kAll, "", "name");
    EXPECT_NE(byName.constData(), rows.constData());
    ASSERT_EQ(positions.size(), byName.size());
    for (qsizetype i = 0; i < positions.size(); ++i)
        EXPECT_EQ(rows.at(positions.at(i)).id, byName.at(i).id);
    EXPECT_EQ(ids(rows), QList<qint64>({1, 2, 3, 4, 5, 7}));
    EXPECT_NE(PoolFilter::apply(rows, {"yes"}, "", "recent").constData(), rows.constData());
}

TEST(PoolFilter, StatusRank) {
    EXPECT_EQ(PoolFilter::rang(QStringLiteral("yes")), 0);
    EXPECT_EQ(PoolFilter::rang(QStringLiteral("maybe")), 1);
    EXPECT_EQ(PoolFilter::rang(QStringLiteral("other")), 2);
    EXPECT_EQ(PoolFilter::rang(std::nullopt), 3);
    EXPECT_EQ(PoolFilter::rang(QStringLiteral("no")), 4);
    EXPECT_EQ(PoolFilter::rang(QStringLiteral("archived")), 4);
}

TEST(PoolFilter, MoveRenumbersTheGivenRowsOnly) {
    const QList<Location> shown{loc(1, "A"), loc(2, "B"), loc(3, "C")};
    struct Move {
        qint64 id;
        qsizetype index;
        QList<qint64> expected;
    };
    const QList<Move> moves{
        {3, 0, {3, 1, 2}},   // to the front
        {1, 99, {2, 3, 1}},  // past the end: last
        {2, -4, {2, 1, 3}},  // before the start: first
        {9, 1, {1, 9, 2, 3}},  // a card not among the rows joins them
    };
    for (const Move &m : moves) {
        SCOPED_TRACE(m.id);
        const QList<Location> moved = PoolFilter::movedTo(shown, loc(m.id, "X"), m.index);
        EXPECT_EQ(ids(moved), m.expected);
        const auto numbers = PoolFilter::orderNumbers(moved);
        ASSERT_EQ(numbers.size(), moved.size());
        for (qsizetype i = 0; i < numbers.size(); ++i) {
            EXPECT_EQ(numbers.at(i).first, moved.at(i).id);
            EXPECT_EQ(numbers.at(i).second, int(i) * 10);
        }
    }
}

}  // namespace
