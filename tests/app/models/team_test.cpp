/*
 * Checks which modules a team member may open and how membership rows become Team objects. The
 * rights table builds a Team for each role and rights list, asks canTab and canBudgetTab about a
 * fixed list of keys and compares the answers as strings of digits. Both tests lean on the
 * difference between no rights list, which opens everything, and an empty one, which opens
 * nothing. The row test follows that difference through Team::listFromRows, where a null or
 * unusable list has to end up as no list.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>
#include <optional>

#include <gtest/gtest.h>

#include "models/team.h"

namespace {

// The order is part of the test: the digit at a position in the table belongs to the key at the
// same position here. Adding or moving a key means changing the string of every case.
const QStringList kTabs = {QStringLiteral("pool"),  QStringLiteral("map"),
                           QStringLiteral("recce"), QStringLiteral("locmap"),
                           QStringLiteral("email"), QStringLiteral("budget"),
                           QStringLiteral("docs"),  QStringLiteral("todo")};
const QStringList kBudgetParts = {QStringLiteral("loc"),   QStringLiteral("secu"),
                                  QStringLiteral("team"),  QStringLiteral("timesheet"),
                                  QStringLiteral("petty"), QStringLiteral("topsheet")};

// Passing nullopt and passing an empty list are different inputs, so the parameter is an optional
// and has no default.
Team member(std::optional<QStringList> jogok, const QString &szerep = QStringLiteral("member")) {
    Team t;
    t.id = QStringLiteral("t1");
    t.szerep = szerep;
    t.jogok = std::move(jogok);
    return t;
}

// One row per rights list: the expected canTab for each of kTabs, canBudgetTab for each of
// kBudgetParts, and timesheetAll, as strings of 1 and 0.
struct RightsCase {
    const char *name;
    Team team;
    const char *tabs;
    const char *parts;
    bool timesheetAll;
};

}  // namespace

TEST(TeamRights, TableOverEveryTabAndBudgetPart) {
    const QStringList budgetOnly = {QStringLiteral("budget")};
    const QStringList budgetLoc = {QStringLiteral("budget"), QStringLiteral("budget_loc")};
    const QStringList secuOnly = {QStringLiteral("budget_secu")};
    // The last entry is not a tab key; it turns on timesheetAll and leaves both digit strings
    // alone.
    const QStringList poolDocs = {QStringLiteral("pool"), QStringLiteral("docs"),
                                  QStringLiteral("timesheet_all")};
    // "budget" alone opens all six parts, but once a part such as "budget_loc" is listed with it,
    // just that part opens. A part listed without "budget" opens the part and not the tab. The
    // owner role overrides any list here, and it is matched by exact case, so "Owner" gets nothing
    // from an empty list.
    const RightsCase cases[] = {
        {"jogok null", member(std::nullopt), "11111111", "111111", true},
        {"jogok []", member(QStringList{}), "00000000", "000000", false},
        {"[budget]", member(budgetOnly), "00000100", "111111", false},
        {"[budget, budget_loc]", member(budgetLoc), "00000100", "100000", false},
        {"[budget_secu]", member(secuOnly), "00000000", "010000", false},
        {"[pool, docs, timesheet_all]", member(poolDocs), "10000010", "000000", true},
        {"owner with []", member(QStringList{}, QStringLiteral("owner")), "11111111", "111111",
         true},
        {"owner with [budget_secu]", member(secuOnly, QStringLiteral("owner")), "11111111",
         "111111", true},
        {"role text other than owner", member(QStringList{}, QStringLiteral("Owner")), "00000000",
         "000000", false},
    };
    for (const RightsCase &c : cases) {
        SCOPED_TRACE(c.name);
        QString tabs, parts;
        for (const QString &key : kTabs) tabs += c.team.canTab(key) ? u'1' : u'0';
        for (const QString &sub : kBudgetParts) parts += c.team.canBudgetTab(sub) ? u'1' : u'0';
        // Converting to std::string compares the characters; the position of a wrong digit in the
        // failure message points to the key.
        EXPECT_EQ(tabs.toStdString(), c.tabs);
        EXPECT_EQ(parts.toStdString(), c.parts);
        EXPECT_EQ(c.team.timesheetAll(), c.timesheetAll);
        EXPECT_EQ(c.team.isOwner(), c.team.szerep == QStringLiteral("owner"));
    }
}

TEST(TeamRows, SkipsRowsWithoutTheirTeamAndReadsTheRest) {
    const QByteArray json = R"([
        {"szerep": "owner", "jogok": null, "teams": {"id": "a", "nev": "Alpha"}},
        {"szerep": "member", "jogok": ["pool", 7, null], "teams": null},
        {"szerep": null, "jogok": ["pool", 7, true], "teams": {"id": "b", "nev": null}},
        {"szerep": "member", "jogok": "pool", "teams": {"nev": "no id"}},
        {"szerep": "member", "jogok": "pool", "teams": {"id": "c", "nev": "Gamma"}},
        "not a row",
        {"szerep": "member", "teams": [{"id": "d"}]}
    ])";
    const QList<Team> teams = Team::listFromRows(QJsonDocument::fromJson(json).array());
    // Four of the seven rows go: teams is null, has no id, or is a list instead of an object, and
    // one row is a plain text.
    ASSERT_EQ(teams.size(), 3);
    EXPECT_EQ(teams[0].id, QStringLiteral("a"));
    EXPECT_EQ(teams[0].nev, QStringLiteral("Alpha"));
    EXPECT_TRUE(teams[0].isOwner());
    EXPECT_FALSE(teams[0].jogok.has_value());

    EXPECT_EQ(teams[1].id, QStringLiteral("b"));
    EXPECT_EQ(teams[1].nev, QString());
    // A null role reads as an ordinary member, so a missing role does not grant owner rights.
    EXPECT_EQ(teams[1].szerep, QStringLiteral("member"));
    ASSERT_TRUE(teams[1].jogok.has_value());
    // Entries that are not text are kept as their text, so 7 becomes "7" and true becomes "true".
    EXPECT_EQ(*teams[1].jogok,
              (QStringList{QStringLiteral("pool"), QStringLiteral("7"), QStringLiteral("true")}));

    // Rights that are not a list mean every module.
    EXPECT_EQ(teams[2].id, QStringLiteral("c"));
    EXPECT_FALSE(teams[2].jogok.has_value());
    EXPECT_TRUE(teams[2].canTab(QStringLiteral("budget")));
}
