// The folder browser's model: entry order, history, crumbs, counts, geometry and scrolling, and
// the stored preferences.
#include <QSet>
#include <QSettings>
#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "services/pool/finder_model.h"
#include "support/pool_rows.h"

namespace {

using pool_rows::dir;
using pool_rows::loc;

QStringList names(const FinderModel &m) {
    QStringList out;
    for (const auto &it : m.items()) out << it.name;
    return out;
}

}  // namespace

TEST(FinderModel, OrderTable) {
    struct Case {
        const char *sort;
        bool asc;
        QStringList want;
    };
    FinderModel m;
    m.folders = {dir("1", "b"), dir("2", "A"), dir("3", "a"), dir("9", "inner", "1")};
    m.locations = {loc(10, "Nem", QStringLiteral("no")),     loc(11, "Igen", QStringLiteral("yes")),
                   loc(12, "Talán", QStringLiteral("maybe")), loc(13, "Üres"),
                   loc(14, "Egyéb", QStringLiteral("other")), loc(-3, "Offline"),
                   loc(15, "Bent", QStringLiteral("yes"), "1")};
    // Folders "A"/"a" compare equal; the sort need not be stable, so they are read as a pair.
    const Case cases[] = {
        {"name", true, {"Egyéb", "Igen", "Nem", "Offline", "Talán", "Üres"}},
        {"name", false, {"Üres", "Talán", "Offline", "Nem", "Igen", "Egyéb"}},
        {"status", true, {"Igen", "Talán", "Egyéb", "Nem", "Offline", "Üres"}},
        {"status", false, {"Üres", "Offline", "Nem", "Egyéb", "Talán", "Igen"}},
        {"added", true, {"Offline", "Nem", "Igen", "Talán", "Üres", "Egyéb"}},
        {"added", false, {"Egyéb", "Üres", "Talán", "Igen", "Nem", "Offline"}},
        {"whatever", true, {"Egyéb", "Igen", "Nem", "Offline", "Talán", "Üres"}},
    };
    for (const auto &c : cases) {
        m.sort = QString::fromLatin1(c.sort);
        m.asc = c.asc;
        const QStringList got = names(m);
        ASSERT_EQ(got.size(), 9) << c.sort;
        if (c.asc) {
            EXPECT_EQ(got.mid(0, 2).join(',').toLower(), QStringLiteral("a,a")) << c.sort;
            EXPECT_EQ(got.at(2), QStringLiteral("b")) << c.sort;
        } else {
            EXPECT_EQ(got.at(0), QStringLiteral("b")) << c.sort;
            EXPECT_EQ(got.mid(1, 2).join(',').toLower(), QStringLiteral("a,a")) << c.sort;
        }
        EXPECT_EQ(got.mid(3), c.want) << c.sort << (c.asc ? " asc" : " desc");
        // Within the folders and within the locations, the entries come in the order of cmp.
        const auto shown = m.items();
        for (int i = 1; i < shown.size(); ++i)
            if (shown.at(i - 1).isFolder() == shown.at(i).isFolder())
                EXPECT_LE(m.cmp(shown.at(i - 1), shown.at(i)), 0) << c.sort << " at " << i;
    }
    // Keys are unique and a temporary negative id keeps its sign.
    QStringList keys;
    for (const auto &it : m.items()) keys << it.key;
    EXPECT_TRUE(keys.contains(QStringLiteral("l:-3")));
    EXPECT_TRUE(keys.contains(QStringLiteral("l:10")));
    EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()).size(), keys.size());
}

TEST(FinderModel, EntriesKeepTheListTheyWereMadeFrom) {
    FinderModel m;
    m.locations = {loc(1, "Egy", QStringLiteral("yes")), loc(2, "Kettő")};
    const auto before = m.items();
    ASSERT_EQ(before.size(), 2);
    m.locations[0].status = QStringLiteral("no");  // changed in place
    m.locations[0].nev = QStringLiteral("Más");
    m.locations = m.locations.mid(0, 1);  // and replaced
    EXPECT_EQ(before.at(0).loc->status, QStringLiteral("yes"));
    EXPECT_EQ(before.at(0).loc->nev, QStringLiteral("Egy"));
    EXPECT_EQ(before.at(1).loc->id, 2);
    const auto after = m.items();
    ASSERT_EQ(after.size(), 1);
    EXPECT_EQ(after.at(0).name, QStringLiteral("Más"));
    EXPECT_EQ(after.at(0).loc->status, QStringLiteral("no"));
    // An entry made from a single location holds its own copy.
    Location single = m.locations.at(0);
    const FinderItem own = FinderItem::ofLocation(single);
    single.nev = QStringLiteral("Változott");
    EXPECT_EQ(own.loc->nev, QStringLiteral("Más"));
    EXPECT_EQ(own.key, QStringLiteral("l:1"));
}

// A location filed in a folder that is not in the list (another project's, or a deleted one)
// stands at the top level beside the unfiled ones (and in its own folder while that is shown);
// one in a listed folder stays inside it.
TEST(FinderModel, ALocationOfAnUnlistedFolderStandsAtTheTop) {
    FinderModel m;
    m.folders = {dir("1", "Listed")};
    m.locations = {loc(1, "Bent", {}, "1"), loc(2, "Idegen", {}, "99"), loc(3, "Szabad")};
    EXPECT_EQ(names(m), QStringList({"Listed", "Idegen", "Szabad"}));
    m.cur = QStringLiteral("1");
    EXPECT_EQ(names(m), QStringList({"Bent"}));
    m.cur = QStringLiteral("99");
    EXPECT_EQ(names(m), QStringList({"Idegen"}));
}

TEST(FinderModel, KodnevPlacesNamesAmongCodeNames) {
    FinderModel m;
    m.sort = QStringLiteral("kodnev");
    m.locations = {loc(1, "Zebra", {}, nullptr, "Cica"), loc(2, "Bolt"),
                   loc(3, "Alma", {}, nullptr, "Dió"), loc(4, "Aaa", {}, nullptr, "")};
    // An empty code name counts as the empty text; a missing one falls back to the name.
    EXPECT_EQ(names(m), (QStringList{"Aaa", "Bolt", "Cica", "Dió"}));
}

TEST(FinderModel, History) {
    FinderModel m;
    m.folders = {dir("A", "A"), dir("B", "B", "A"), dir("C", "C")};
    EXPECT_FALSE(m.goUp());  // top level
    EXPECT_FALSE(m.goBack());
    EXPECT_TRUE(m.go(QStringLiteral("A")));
    m.sel = {QStringLiteral("f:B")};
    EXPECT_FALSE(m.go(QStringLiteral("A")));  // the folder shown: nothing, not even history
    EXPECT_EQ(m.back.size(), 1);
    EXPECT_EQ(m.sel.size(), 1);
    EXPECT_TRUE(m.go(QStringLiteral("B")));
    EXPECT_TRUE(m.sel.isEmpty());
    EXPECT_TRUE(m.goBack());
    EXPECT_EQ(m.cur, QStringLiteral("A"));
    ASSERT_EQ(m.fwd.size(), 1);
    EXPECT_EQ(m.fwd.first(), QStringLiteral("B"));
    EXPECT_TRUE(m.goFwd());
    EXPECT_EQ(m.cur, QStringLiteral("B"));
    EXPECT_TRUE(m.goUp());
    EXPECT_EQ(m.cur, QStringLiteral("A"));
    EXPECT_TRUE(m.goBack());
    EXPECT_EQ(m.cur, QStringLiteral("B"));
    EXPECT_TRUE(m.go(QStringLiteral("C")));
    EXPECT_TRUE(m.fwd.isEmpty());
    EXPECT_TRUE(m.goUp());
    EXPECT_EQ(m.cur, std::nullopt);
    EXPECT_FALSE(m.goUp());
}

TEST(FinderModel, DeletedCurrentFolderAndCycles) {
    FinderModel m;
    m.folders = {dir("A", "A", "C"), dir("B", "B", "A"), dir("C", "C", "B"), dir("D", "D")};
    m.locations = {loc(1, "Árva", {}, "X"), loc(2, "Top")};
    m.go(QStringLiteral("B"));
    QStringList ids;
    for (const auto &row : m.crumbs()) ids << row.value("id").toString();
    EXPECT_EQ(ids, (QStringList{"C", "A", "B"}));  // the loop ends, each folder once

    m.go(QStringLiteral("X"));  // deleted elsewhere
    EXPECT_EQ(names(m), QStringList{"Árva"});
    EXPECT_TRUE(m.crumbs().isEmpty());
    EXPECT_FALSE(m.goUp());
    EXPECT_TRUE(m.goBack());
    EXPECT_EQ(m.cur, QStringLiteral("B"));
}

TEST(FinderModel, CountsSelectionAndKeys) {
    FinderModel m;
    m.folders = {dir("A", "A"), dir("B", "B", "A"), dir("E", "E")};
    m.locations = {loc(1, "x", {}, "A"), loc(2, "y", {}, "B"), loc(3, "z")};
    const auto counts = m.folderItemCounts();
    EXPECT_EQ(counts.value("A"), 2);  // direct children only
    EXPECT_EQ(counts.value("B"), 1);
    EXPECT_EQ(counts.value("E"), 0);
    // The counts of the entries shown agree with the full ones, also for a folder filed in
    // itself (shown inside the folder it is) and for the folder shown among its own entries.
    {
        FinderModel c;
        c.folders = {dir("A", "A"), dir("B", "B", "A"), dir("S", "S", "S"), dir("T", "T", "S")};
        c.locations = {loc(1, "x", {}, "A"), loc(2, "y", {}, "B"), loc(3, "z", {}, "S"),
                       loc(4, "w", {}, "S"), loc(5, "v", {}, "T"), loc(6, "u")};
        const auto all = c.folderItemCounts();
        for (const std::optional<QString> &at :
             {std::optional<QString>(), std::optional<QString>(QStringLiteral("S"))}) {
            c.cur = at;
            const auto shown = c.items();
            const auto some = c.folderItemCounts(shown);
            int folders = 0;
            for (const auto &it : shown) {
                if (!it.folder) continue;
                ++folders;
                const QString id = folderRowId(*it.folder).value_or(QString());
                EXPECT_EQ(some.value(id, -1), all.value(id)) << id.toStdString();
            }
            EXPECT_EQ(some.size(), folders);
        }
        EXPECT_EQ(all.value("S"), 4);  // itself, T and two locations
    }
    m.sel = {QStringLiteral("l:3"), QStringLiteral("f:E"), QStringLiteral("l:2")};
    ASSERT_EQ(m.selLocs().size(), 1);  // l:2 is not shown here
    EXPECT_EQ(m.selLocs().first().id, 3);
    ASSERT_EQ(m.selFolders().size(), 1);
    EXPECT_EQ(m.items().first().key, QStringLiteral("f:A"));
    EXPECT_EQ(m.items().last().key, QStringLiteral("l:3"));
}

TEST(FinderModel, GeometryAndScrolling) {
    FinderModel m;
    m.layout(100);
    EXPECT_EQ(m.cols, 2);
    EXPECT_DOUBLE_EQ(m.tileW, (100 - 48 - 14) / 2.0);
    m.layout(10000);
    EXPECT_EQ(m.cols, 16);
    EXPECT_GT(m.tileW, m.iconSize);
    // 800 px: floor(766 / (s + 14)) is 4 from s = 139.3 up to 177.5, 5 below.
    m.iconSize = 150;
    m.layout(800);
    EXPECT_EQ(m.cols, 4);
    const double w = m.tileW;
    m.iconSize = 140;
    m.layout(800);
    EXPECT_EQ(m.cols, 4);
    EXPECT_DOUBLE_EQ(m.tileW, w);
    m.iconSize = 135;
    m.layout(800);
    EXPECT_EQ(m.cols, 5);
    m.iconSize = 150;
    m.layout(800);  // 4 columns, tileH = tileW + 44
    EXPECT_EQ(m.scrollTarget(1, 0, 600), std::nullopt);
    const double top = m.tileTop(8);  // third row
    EXPECT_DOUBLE_EQ(top, 2 * (m.tileH + 14) + 8);
    EXPECT_DOUBLE_EQ(*m.scrollTarget(8, 0, 300), top + m.tileH - 300 + 14);
    EXPECT_DOUBLE_EQ(*m.scrollTarget(0, 100, 300), 8);
    m.view = QStringLiteral("list");
    EXPECT_EQ(m.scrollTarget(3, 0, 300), std::nullopt);
    EXPECT_DOUBLE_EQ(*m.scrollTarget(10, 0, 300), 10 * 44 + 44 - 300 + 14);
}

TEST(FinderModel, PreferencesRoundTrip) {
    {
        FinderModel m;
        m.loadPrefs();
        EXPECT_EQ(m.view, QStringLiteral("icon"));
        EXPECT_EQ(m.sort, QStringLiteral("name"));
        EXPECT_TRUE(m.asc);
        EXPECT_DOUBLE_EQ(m.iconSize, 150);
        m.view = QStringLiteral("list");
        m.sort = QStringLiteral("status");
        m.asc = false;
        m.iconSize = 212.5;
        m.savePrefs();
    }
    FinderModel back;
    back.loadPrefs();
    EXPECT_EQ(back.view, QStringLiteral("list"));
    EXPECT_EQ(back.sort, QStringLiteral("status"));
    EXPECT_FALSE(back.asc);
    EXPECT_DOUBLE_EQ(back.iconSize, 212.5);
    AppPaths::settings()->setValue(QStringLiteral("finder_view"), QStringLiteral("tiles"));
    back.loadPrefs();
    EXPECT_EQ(back.view, QStringLiteral("icon"));
}
