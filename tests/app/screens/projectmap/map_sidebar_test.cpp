// The map sidebar against the local backend: the status groups, the annex rows and their move to
// a layer, the layer tiles (rename, colour, delete), what it stores among the preferences, and
// pictures of the panel.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QToolButton>

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "l10n/i18n_runtime.h"
#include "map_screen_fixture.h"
#include "platform/mapview/map_view.h"
#include "screens/projectmap/map_sidebar_panel.h"
#include "services/projectmap/map_colours.h"
#include "support/png.h"

using namespace projectmap_test;
using Kind = MapSidebarList::Kind;
using Part = MapSidebarList::Part;

namespace {

// Works the sidebar through its row list: a test finds a row with rowOf(), presses one of its
// parts, and compares the rebuilt rows, the screen's state and the database. Data is inserted
// before open() and settle(), since the screen reads it while loading. A press on a menu part
// opens a popup, which menuAction() and menuValues() look up among the top-level windows and
// closeMenus() puts away; dialog() waits for the questions that follow. Row indexes hold only
// until the next press, so they are looked up again each time.
class MapSidebarTest : public MapViewTest {
protected:
    MapSidebarPanel &sidebar() { return *screen->sidebar(); }
    const QList<MapSidebarList::Row> &rows() { return sidebar().list()->rows(); }
    // The first row of the kind whose text starts with `text` (any text when empty).
    int rowOf(Kind kind, const QString &text = {}, qint64 id = 0) {
        // Texts are matched by their beginning because group rows end in a count: Igen finds Igen
        // (2). An id of 0 matches any row, and -1 means there is none.
        for (int i = 0; i < rows().size(); ++i) {
            const auto &r = rows()[i];
            if (r.kind == kind && r.text.startsWith(text) && (id == 0 || r.id == id)) return i;
        }
        return -1;
    }
    QStringList texts(Kind kind) {
        QStringList out;
        for (const auto &r : rows())
            if (r.kind == kind) out << r.text;
        return out;
    }
    // The action of an open menu with the value.
    static QAction *menuAction(const char *menuName, const QString &value) {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *menu = qobject_cast<QMenu *>(w);
            // A menu that was closed can still exist as a widget, so only a visible one counts.
            if (!menu || menu->objectName() != QLatin1String(menuName) || !menu->isVisible())
                continue;
            for (QAction *a : menu->actions())
                if (a->data().toString() == value) return a;
        }
        return nullptr;
    }
    // Keeps the order of the menu, so a comparison with a list also checks which entry comes
    // first.
    static QStringList menuValues(const char *menuName) {
        QStringList out;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *menu = qobject_cast<QMenu *>(w);
            if (menu && menu->objectName() == QLatin1String(menuName) && menu->isVisible())
                for (QAction *a : menu->actions()) out << a->data().toString();
        }
        return out;
    }
    // Triggering an action from code runs it but does not close its popup, so the menu would
    // otherwise stay visible and be found by the next lookup.
    static void closeMenus() {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *menu = qobject_cast<QMenu *>(w)) menu->close();
    }
    template <typename T = QDialog>
    static QDialog *dialog(const char *name) {
        QDialog *found = nullptr;
        // The wait runs the event loop until a visible dialog has the name; on a timeout the
        // pointer is still null.
        spinUntil([&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *d = qobject_cast<QDialog *>(w);
                    d && d->objectName() == QLatin1String(name) && d->isVisible())
                    found = d;
            return found != nullptr;
        });
        return found;
    }
    // Only the names of the settings are returned, so comparing two lists shows new or removed
    // keys but not changed values.
    QStringList storedKeys() const { return AppPaths::settings()->allKeys(); }
};

TEST_F(MapSidebarTest, StatusGroupsInOrderWithCountsAndNoEmptyOne) {
    location("Igen 1", {}, 47.50, 19.00, "yes");
    location("Igen 2", {}, 47.51, 19.01, "yes");
    location("Talán", {}, 47.52, 19.02, "maybe");
    const qint64 other = location("Egyedi", {}, 47.53, 19.03, "other");
    // location() writes the status alone, so the custom label and colour are added here. The group
    // is still expected under the fixed title Egyéni and not under this label.
    sqlValue("update public.location_status set custom_label = 'Engedély', custom_color = "
             "'#7E57C2' where location_id = $1",
             {other});
    location("Semmi", {}, 47.54, 19.04);
    open();
    settle();
    // The pool counts all five locations, 2 + 1 + 1 + 1, including the one without a status.
    // Nobody has the status no, so it gets no group.
    EXPECT_EQ(rows()[0].text, "Helyszínek (pool) (5)");
    EXPECT_EQ(texts(Kind::Group),
              (QStringList{"Igen (2)", "Talán (1)", "Egyéni (1)", "Nincs státusz (1)"}));
    // "other" is grey like "none", whatever its custom colour.
    EXPECT_EQ(rows()[rowOf(Kind::Group, "Egyéni")].colour, QColor::fromRgba(0xFFBDBDBD));

    const QStringList before = storedKeys();
    // Taken before the press so that the check is on the difference: Talán holds one location, and
    // hiding it must remove exactly one marker.
    const int markersBefore = int(screen->state().mapCtrl->markers().size());
    sidebar().press(rowOf(Kind::Group, "Talán"), Part::Row);
    EXPECT_FALSE(screen->state().shownStatuses.contains("maybe"));
    EXPECT_TRUE(rows()[rowOf(Kind::Group, "Talán")].dimmed);
    EXPECT_EQ(int(screen->state().mapCtrl->markers().size()), markersBefore - 1);
    // A group opens into its locations.
    sidebar().press(rowOf(Kind::Group, "Igen"), Part::Arrow);
    // Both locations share the default creation time of location(), so that time cannot order
    // them; the one inserted later comes first.
    EXPECT_EQ(texts(Kind::Pin), (QStringList{"Igen 2", "Igen 1"}));
    // The pool eye hides every group but keeps the annexes and layers.
    sidebar().press(rowOf(Kind::Pool), Part::Eye);
    EXPECT_TRUE(texts(Kind::Group).isEmpty());
    EXPECT_NE(rowOf(Kind::AnnexGroup), -1);
    EXPECT_NE(rowOf(Kind::Hint), -1) << "no layers yet";
    // Hiding a status, opening a group and the pool eye last only as long as the screen, so the
    // set of stored keys stays the same.
    EXPECT_EQ(storedKeys(), before) << "nothing of these is stored";
}

TEST_F(MapSidebarTest, AnAnnexMovesOntoALayerAndBack) {
    const qint64 loc = location("Malom", {}, 47.5, 19.0, "yes");
    const qint64 annex = annexOf(loc, "Parkoló", 47.501, 19.001);
    const qint64 green = layer("Logisztika");
    sqlValue("update public.map_layers set szin = '#43A047' where id = $1", {green});
    open();
    settle();
    ASSERT_EQ(screen->state().annexPins.size(), 1);
    sidebar().press(rowOf(Kind::AnnexGroup), Part::Arrow);
    const int row = rowOf(Kind::Annex, "Parkoló");
    ASSERT_NE(row, -1);
    EXPECT_EQ(rows()[row].muted, "  ·  Malom");

    sidebar().press(row, Part::Menu, QPoint(100, 100));
    // Each layer is offered as ly: and its id. The entry alap, which takes the annex off its
    // layer, appears only once it is on one.
    EXPECT_EQ(menuValues("annexLayerMenu"), (QStringList{QString("ly:%1").arg(green)}))
        << "no way back while the annex has no layer";
    menuAction("annexLayerMenu", QString("ly:%1").arg(green))->trigger();
    closeMenus();
    // The state is checked without waiting, so it must change at once, while the database row may
    // follow later.
    EXPECT_EQ(screen->state().annexState.value(annex).layerId, green);
    EXPECT_TRUE(spinUntil([&] { return annexRow(annex) == QString("true/%1").arg(green); }));
    // The pin takes the colour of its layer: #43A047 with full opacity in front gives 0xFF43A047.
    EXPECT_EQ(map_colours::annexPinSzin(screen->state().annexPins[0].annex,
                                        screen->state().layers, screen->state().annexState),
              0xFF43A047u);
    // Now listed under its layer, with the way back offered first.
    const int moved = rowOf(Kind::Annex, "Parkoló");
    ASSERT_GT(moved, rowOf(Kind::Layer, "Logisztika"));
    sidebar().press(moved, Part::Menu, QPoint(100, 100));
    // The only layer is the one the annex is already on, so it is not offered again and the way
    // back is the single entry.
    EXPECT_EQ(menuValues("annexLayerMenu"), QStringList{"alap"});
    menuAction("annexLayerMenu", "alap")->trigger();
    closeMenus();
    EXPECT_EQ(screen->state().annexState.value(annex).layerId, std::nullopt);
    EXPECT_TRUE(spinUntil([&] { return annexRow(annex) == "true/null"; }));
    // Going back clears the layer in the existing row. A second row, or a deleted one, would
    // change this count.
    EXPECT_EQ(sqlValue("select count(*) from public.map_annex_state"), "1");
}

TEST_F(MapSidebarTest, LayersAreRenamedRecolouredAndDeleted) {
    const qint64 keep = layer("Megmarad");
    const qint64 gone = layer("Törlendő");
    // Stored in lower case on purpose, for the palette check further down, where the button's name
    // has upper-case letters.
    sqlValue("update public.map_layers set szin = '#e53935' where id = $1", {keep});
    // Three drawings, so the question about deleting the layer has a number to show and the
    // deletion has something to take along.
    for (int i = 0; i < 3; ++i) feature(gone);
    open();
    settle();

    // Rename: trimmed; blanks send nothing.
    RequestLog log(*client);
    sidebar().press(rowOf(Kind::Layer, "Megmarad"), Part::Menu, QPoint(50, 50));
    menuAction("layerMenu", "ren")->trigger();
    closeMenus();
    // The dialog is waited for only after the menu is closed.
    QDialog *rename = dialog("renameLayerDialog");
    ASSERT_NE(rename, nullptr);
    rename->findChild<QLineEdit *>("layerName")->setText("  Új név  ");
    rename->findChild<QPushButton *>("save")->click();
    EXPECT_TRUE(spinUntil([&] {
        return sqlValue("select nev from public.map_layers where id = $1", {keep}) == "Új név";
    }));
    EXPECT_NE(rowOf(Kind::Layer, "Új név"), -1);
    sidebar().press(rowOf(Kind::Layer, "Új név"), Part::Menu, QPoint(50, 50));
    menuAction("layerMenu", "ren")->trigger();
    closeMenus();
    // The name is opened a second time, so the pointer must be fetched again and not reused from
    // the first dialog.
    rename = dialog("renameLayerDialog");
    rename->findChild<QLineEdit *>("layerName")->setText("   ");
    rename->findChild<QPushButton *>("save")->click();
    // Nothing visible marks a request that is not sent, so the test lets some time pass before
    // counting.
    testing_support::spin(std::chrono::milliseconds(300));
    // The single request is the first rename. The count has to come before the colour change,
    // which writes to the same table.
    EXPECT_EQ(log.lines.filter("PATCH /rest/v1/map_layers").size(), 1)
        << log.lines.join('\n').toStdString();

    // Colour: the stored lower-case text still rings its palette entry, and only that one.
    sidebar().press(rowOf(Kind::Layer, "Új név"), Part::Swatch);
    QDialog *colours = dialog("colourDialog");
    ASSERT_NE(colours, nullptr);
    int ringed = 0;
    // Counts the rings over all buttons of the dialog, so an additional ring on another palette
    // entry is noticed too.
    for (QToolButton *b : colours->findChildren<QToolButton *>())
        ringed += b->property("ringed").toBool() ? 1 : 0;
    EXPECT_EQ(ringed, 1);
    EXPECT_TRUE(colours->findChild<QToolButton *>("colour_E53935")->property("ringed").toBool());
    colours->findChild<QToolButton *>("colour_43A047")->click();
    EXPECT_TRUE(spinUntil([&] {
        return sqlValue("select szin from public.map_layers where id = $1", {keep}) == "#43A047";
    }));

    // Delete: cancel sends nothing; the confirmation removes the layer and its drawings.
    sidebar().press(rowOf(Kind::Layer, "Törlendő"), Part::Menu, QPoint(50, 50));
    menuAction("layerMenu", "del")->trigger();
    closeMenus();
    QDialog *confirm = dialog("deleteLayerDialog");
    ASSERT_NE(confirm, nullptr);
    // The number in the question is that of the drawings on this layer, the three made at the
    // start.
    EXPECT_EQ(confirm->findChild<QLabel *>("deleteText")->text(),
              "A réteg és MINDEN rajta lévő elem törlődik (3 pin/vonal/terület).");
    confirm->findChild<QPushButton *>("cancel")->click();
    testing_support::spin(std::chrono::milliseconds(150));
    // Checks the database and not the list, since a row still shown would not prove that the layer
    // was kept.
    EXPECT_EQ(sqlValue("select count(*) from public.map_layers where id = $1", {gone}), "1");
    sidebar().press(rowOf(Kind::Layer, "Törlendő"), Part::Menu, QPoint(50, 50));
    menuAction("layerMenu", "del")->trigger();
    closeMenus();
    dialog("deleteLayerDialog")->findChild<QPushButton *>("confirmDelete")->click();
    EXPECT_TRUE(spinUntil([&] { return rowOf(Kind::Layer, "Törlendő") == -1; }));
    EXPECT_EQ(sqlValue("select count(*) from public.map_layers where id = $1", {gone}), "0");
    // The drawings must go with their layer, so none may be left pointing at the deleted id.
    EXPECT_EQ(sqlValue("select count(*) from public.map_features where layer_id = $1", {gone}),
              "0");
    // The remaining layer never had a drawing, so no drawing row at all may be left in the list.
    EXPECT_TRUE(texts(Kind::Feature).isEmpty());
}

TEST_F(MapSidebarTest, OnlyTheSidebarAndAnnexSwitchesAreStored) {
    location("A", {}, 47.5, 19.0, "yes");
    open();
    settle();
    const QStringList before = storedKeys();
    // Pressed twice to hide the groups and bring them back; the presses below need the Igen row to
    // be in the list.
    sidebar().press(rowOf(Kind::Pool), Part::Eye);
    sidebar().press(rowOf(Kind::Pool), Part::Eye);
    sidebar().press(rowOf(Kind::Group, "Igen"), Part::Row);
    sidebar().press(rowOf(Kind::Group, "Igen"), Part::Arrow);
    sidebar().press(rowOf(Kind::AnnexGroup), Part::Arrow);
    // The arrow only opens the group, while a press on the row itself switches the annexes off,
    // and this switch is one of the two that are stored.
    sidebar().press(rowOf(Kind::AnnexGroup), Part::Row);
    screen->findChild<QToolButton *>("collapseSidebar")->click();
    QStringList added = storedKeys();
    // Takes away the keys that were there before, leaving those the presses added. Sorting then
    // makes the comparison independent of the order in which the settings list them.
    for (const QString &k : before) added.removeAll(k);
    added.sort();
    EXPECT_EQ(added, (QStringList{"map_annex", "map_sidebar"}));
    // Both were switched off once, so the stored values are false; a missing key would read as
    // false too, which is why the keys are checked first.
    EXPECT_FALSE(AppPaths::settings()->value("map_annex").toBool());
    EXPECT_FALSE(AppPaths::settings()->value("map_sidebar").toBool());
}

TEST_F(MapSidebarTest, TheDeleteTextInEnglish) {
    // deleteText() is static and needs no screen; it follows the program's language at the moment
    // of the call, so changing the language between two calls is enough.
    kestrova::appLang().set("en");
    EXPECT_EQ(MapSidebarPanel::deleteText(3),
              "The layer and EVERY item on it will be deleted (3 pins/lines/areas).");
    kestrova::appLang().set("hu");
    EXPECT_EQ(MapSidebarPanel::deleteText(3),
              "A réteg és MINDEN rajta lévő elem törlődik (3 pin/vonal/terület).");
}

// The sidebar with three layers, open groups and annex rows, in both themes and languages.
TEST_F(MapSidebarTest, SidebarPng) {
    const qint64 a = location("Régi malom", {}, 47.50, 19.04, "yes");
    location("Gázgyár", {}, 47.515, 19.06, "maybe");
    location("Vasúti híd", {}, 47.49, 19.02, "no");
    // A name too long for its row, to show in the picture how the text is cut.
    location("Pince a domb alatt, hosszú névvel, ami nem fér ki", {}, 47.505, 19.075);
    const qint64 l1 = layer("Forgatási terület");
    const qint64 l2 = layer("Logisztika");
    layer("Engedélyek");
    sqlValue("update public.map_layers set szin = '#1E88E5' where id = $1", {l1});
    // This layer is also hidden, so the pictures contain a visible and an invisible one.
    sqlValue("update public.map_layers set szin = '#43A047', lathato = false where id = $1", {l2});
    // One drawing of each type: the area and the line on the first layer, the pin on the second.
    // The line has an empty name, so the picture shows what its row displays instead.
    sqlValue("insert into public.map_features (project_id, layer_id, tipus, nev, coords, ikon) "
             "values ($1, $2, 'polygon', 'Díszlet', '[[47.51,19.03],[47.52,19.05],[47.505,19.055]]',"
             " null), ($1, $2, 'line', '', '[[47.49,19.04],[47.50,19.06]]', null), "
             "($1, $3, 'pin', 'Daru', '[[47.497,19.05]]', 'car')",
             {project, l1, l2});
    const qint64 unit = annexOf(a, "Unit base", 47.502, 19.045, "unit_base");
    annexOf(a, "", 47.498, 19.036, "parking");
    // Puts the first annex on a layer before the screen loads, while the second stays in the annex
    // group, so both kinds of place are in the picture.
    sqlValue("insert into public.map_annex_state (project_id, annex_id, layer_id) values ($1, $2, $3)",
             {project, unit, l2});
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        for (const QString lang : {"hu", "en"}) {
            kestrova::appLang().set(lang);
            for (const int width : {700, 1000}) {
                open(width, 760);
                settle();
                // Group titles are translated, so the search text has to follow the language, or
                // no row would be found. The new screen of each turn starts with its groups
                // closed, so they are opened again.
                sidebar().press(rowOf(Kind::Group, lang == "hu" ? "Igen" : "Yes"), Part::Arrow);
                sidebar().press(rowOf(Kind::AnnexGroup), Part::Arrow);
                // Two themes, two languages and two widths give eight pictures, with names such as
                // projectmap_sidebar_dark_hu_700.
                testing_support::savePng(screen.get(), QStringLiteral("projectmap_sidebar_%1_%2_%3")
                                                           .arg(dark ? "dark" : "light", lang)
                                                           .arg(width));
            }
        }
    }
    // Both settings outlive the screen, so the defaults of the fixture are restored after the last
    // picture.
    kestrova::appLang().set("hu");
    Kvo::apply(ThemeMode::Light);
}

}  // namespace
