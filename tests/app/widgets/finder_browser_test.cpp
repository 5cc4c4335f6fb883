// The folder browser as a user meets it: the frame at the top level, entering a folder by a
// double click, the breadcrumbs, back and forward, the counts, the sort menu and column heads,
// the stored preferences, and pictures of both views.
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "l10n/i18n_runtime.h"
#include "services/files/local_image_store.h"
#include "support/png.h"
#include "support/task_runner.h"
#include "theme/kvo_ink.h"
#include "theme/theme.h"
#include "widgets/finder_browser.h"
#include "support/pool_rows.h"

using testing_support::runTask;
using testing_support::savePng;

namespace {

using pool_rows::dir;
using pool_rows::loc;

// Two folders at the top level, Budapest (A) and the empty Üres mappa (C); Belváros (B) and Óbuda
// (D) lie inside Budapest. The counts and click indexes in the tests below follow from this tree.
QJsonArray folders() {
    return {dir("A", "Budapest"), dir("B", "Belváros", "A"), dir("C", "Üres mappa"),
            dir("D", "Óbuda", "A")};
}

// Ids 1 and 4 sit at the top level, 2 in folder A and 3 in folder B, while C holds nothing. With
// the folders above, the top level counts 2 folders and 2 locations, and Budapest 2 folders and 1
// location. Only id 4 gets a picture address and a street address here.
QList<Location> locations() {
    auto withUrl = loc(4, "Gyár", QStringLiteral("maybe"), nullptr, "Rozsda");
    withUrl.kep_url = QStringLiteral("https://images.invalid/gyar.jpg");
    withUrl.pontos_cim = QStringLiteral("Váci út 12");
    return {loc(1, "Villa", QStringLiteral("yes")), withUrl,
            loc(2, "Kávézó", QStringLiteral("no"), "A"), loc(3, "Pince", std::nullopt, "B")};
}

// Records what the browser hands to its callbacks. The callbacks hold it by reference, so a test
// declares it before the browser and it outlives the browser.
struct Calls {
    QList<qint64> opened;
    QList<std::optional<QString>> newFolder;
};

// Builds a browser on the sample lists, with callbacks that only write into calls. It is shown
// before it is returned because isVisible() is true only for children of a shown window, and the
// tests rely on that.
std::unique_ptr<FinderBrowser> make(Calls &calls, QList<Location> locs = locations()) {
    auto b = std::make_unique<FinderBrowser>(
        std::move(locs), folders(), nullptr,
        [&calls](const Location &l) { calls.opened << l.id; }, [] {}, nullptr,
        [&calls](std::optional<QString> parent) -> QCoro::Task<> {
            // The body reaches co_return without suspending, and a QCoro task starts at once, so
            // the parent is already recorded when the browser's call returns.
            calls.newFolder << parent;
            co_return;
        },
        [] {});
    b->setLocale(QLocale(QLocale::Hungarian));  // the localisation scope the window gives
    b->resize(820, 560);
    b->show();
    return b;
}

// Looked up afresh on each call, so a test never holds a crumb button across a navigation.
// Position 0 is the top level and the last one is the folder shown.
QList<QToolButton *> crumbs(FinderBrowser &b) {
    return b.findChildren<QToolButton *>(QStringLiteral("finderCrumb"));
}

QString counts(FinderBrowser &b) {
    return b.findChild<QLabel *>(QStringLiteral("finderCounts"))->text();
}

// The index counts the entries in the order shown, folders before locations. entryRect() is read
// at the moment of the click, so the same index means another entry once the folder or the sorting
// has changed.
void doubleClick(FinderBrowser &b, int index) {
    auto *canvas = b.findChild<QWidget *>(QStringLiteral("finderContent"));
    QTest::mouseDClick(canvas, Qt::LeftButton, {}, b.entryRect(index).center().toPoint());
}

void click(FinderBrowser &b, int index) {
    auto *canvas = b.findChild<QWidget *>(QStringLiteral("finderContent"));
    QTest::mouseClick(canvas, Qt::LeftButton, {}, b.entryRect(index).center().toPoint());
}

class FinderBrowserTest : public ::testing::Test {
protected:
    // The language is shared by the whole process and the expected texts are Hungarian, so it is
    // set before each test.
    void SetUp() override { kestrova::appLang().set(QStringLiteral("hu")); }
};

}  // namespace

// The path taken is top level, A, B, then A again through a crumb, back to B, forward to A, and
// the top level through the first crumb. Each step depends on the history left by the one before,
// so a step added in the middle shifts the later expectations.
TEST_F(FinderBrowserTest, WalksTheTreeWithCrumbsAndHistory) {
    Calls calls;
    auto b = make(calls);
    auto *back = b->findChild<QToolButton *>(QStringLiteral("finderBack"));
    auto *fwd = b->findChild<QToolButton *>(QStringLiteral("finderForward"));
    ASSERT_EQ(crumbs(*b).size(), 1);
    EXPECT_EQ(crumbs(*b).first()->text(), QStringLiteral("Pool"));
    EXPECT_TRUE(crumbs(*b).first()->property("current").toBool());
    EXPECT_FALSE(back->isEnabled());
    EXPECT_FALSE(fwd->isEnabled());
    // Folders first; only the direct entries count.
    EXPECT_EQ(counts(*b), QStringLiteral("2 mappa · 2 helyszín"));
    EXPECT_EQ(b->model().items().first().name, QStringLiteral("Budapest"));

    doubleClick(*b, 0);  // Budapest
    EXPECT_EQ(b->model().cur, QStringLiteral("A"));
    // Belváros and Óbuda are the folders and Kávézó the location; Pince lies one level deeper, in
    // B, and is not counted.
    EXPECT_EQ(counts(*b), QStringLiteral("2 mappa · 1 helyszín"));
    EXPECT_TRUE(back->isEnabled());
    doubleClick(*b, 0);  // Belváros
    ASSERT_EQ(crumbs(*b).size(), 3);
    EXPECT_EQ(crumbs(*b).at(1)->text(), QStringLiteral("Budapest"));
    EXPECT_TRUE(crumbs(*b).at(2)->property("current").toBool());
    EXPECT_FALSE(crumbs(*b).at(0)->property("current").toBool());

    // The crumb of the folder shown changes nothing, the selection included.
    click(*b, 0);
    // Belváros has no folders of its own, so index 0 is its one location, Pince. Selecting it adds
    // the third part to the counts.
    EXPECT_EQ(counts(*b), QStringLiteral("0 mappa · 1 helyszín · 1 kijelölve"));
    // A copy of the back list, so that the comparison after the click would notice an added step.
    const auto backBefore = b->model().back;
    crumbs(*b).at(2)->click();
    EXPECT_EQ(b->model().back, backBefore);
    EXPECT_EQ(b->model().sel.size(), 1);

    crumbs(*b).at(1)->click();  // Budapest again, through the trail
    EXPECT_EQ(b->model().cur, QStringLiteral("A"));
    EXPECT_TRUE(b->model().sel.isEmpty());
    // Choosing a crumb is a step of its own in the history: back returns to Belváros, where the
    // crumb was clicked, and not to the parent of the folder shown.
    back->click();
    EXPECT_EQ(b->model().cur, QStringLiteral("B"));
    EXPECT_TRUE(fwd->isEnabled());
    fwd->click();
    EXPECT_EQ(b->model().cur, QStringLiteral("A"));
    EXPECT_FALSE(fwd->isEnabled());
    crumbs(*b).at(0)->click();
    EXPECT_EQ(b->model().cur, std::nullopt);

    // A location opens; the new folder goes into the folder shown.
    doubleClick(*b, 3);
    // The top level reads Budapest, Üres mappa, Gyár, Villa, which makes index 3 the location with
    // id 1.
    EXPECT_EQ(calls.opened, QList<qint64>{1});  // "Villa" after "Gyár" by name
    b->go(QStringLiteral("C"));
    EXPECT_EQ(counts(*b), QStringLiteral("0 mappa · 0 helyszín"));
    b->findChild<QPushButton *>(QStringLiteral("finderNewFolder"))->click();
    ASSERT_EQ(calls.newFolder.size(), 1);
    // The callback gets the id of the folder shown when the button is pressed.
    EXPECT_EQ(calls.newFolder.first(), QStringLiteral("C"));

    // A reload keeps the folder shown and the history.
    b->setLists({loc(9, "Új", {}, "C")}, folders());
    // The new list holds a single location, filed in C, so the count here goes from 0 to 1 without
    // any navigation.
    EXPECT_EQ(b->model().cur, QStringLiteral("C"));
    EXPECT_EQ(counts(*b), QStringLiteral("0 mappa · 1 helyszín"));
    EXPECT_TRUE(back->isEnabled());
}

// The first browser changes the sorting, view and icon size and is destroyed at the end of the
// inner block. What the second one shows can therefore come only from the stored settings. The
// first expectations need a start in ascending order and in the icon view.
TEST_F(FinderBrowserTest, SortMenuColumnHeadsAndPreferences) {
    Calls calls;
    {
        auto b = make(calls);
        auto *menu = b->findChild<QMenu *>(QStringLiteral("finderSortMenu"));
        // Finds a menu entry by its data, which does not change with the language or the label. It
        // returns null for an unknown value, and the callers use the result without a check.
        const auto action = [&](const char *value) -> QAction * {
            for (QAction *a : menu->actions())
                if (a->data().toString() == QLatin1String(value)) return a;
            return nullptr;
        };
        action("dir")->trigger();
        EXPECT_FALSE(b->model().asc);
        // The label names the order that the next click would give: the list is descending now, so
        // it offers ascending.
        EXPECT_EQ(action("dir")->text(), QStringLiteral("Növekvő sorrend"));
        action("status")->trigger();  // a new key keeps the direction
        EXPECT_EQ(b->model().sort, QStringLiteral("status"));
        EXPECT_FALSE(b->model().asc);
        EXPECT_TRUE(action("status")->isChecked());
        EXPECT_FALSE(action("name")->isChecked());

        auto *slider = b->findChild<QWidget *>(QStringLiteral("finderSliderBox"));
        EXPECT_TRUE(slider->isVisible());
        b->findChild<QToolButton *>(QStringLiteral("finderListView"))->click();
        EXPECT_FALSE(slider->isVisible());
        // The column heads share one object name and differ in their sortKey property. Whatever is
        // neither kodnev nor status lands in cim, the head without a key.
        QPushButton *kodnev = nullptr, *status = nullptr, *cim = nullptr;
        for (auto *h : b->findChildren<QPushButton *>(QStringLiteral("finderColHead"))) {
            const QString k = h->property("sortKey").toString();
            (k == "kodnev" ? kodnev : k == "status" ? status : cim) = h;
        }
        ASSERT_TRUE(kodnev && status && cim);
        // The arrow points down because the descending order chosen in the menu still holds.
        EXPECT_EQ(status->text(), QStringLiteral("Státusz ↓"));
        status->click();  // the same key flips
        EXPECT_TRUE(b->model().asc);
        status->click();
        EXPECT_FALSE(b->model().asc);
        // Here the heads differ from the menu: a new key in the menu keeps the direction, a new
        // key on a head resets it to ascending.
        kodnev->click();  // a new key starts ascending
        EXPECT_EQ(b->model().sort, QStringLiteral("kodnev"));
        EXPECT_TRUE(b->model().asc);
        cim->click();  // no key
        EXPECT_EQ(b->model().sort, QStringLiteral("kodnev"));
        // Set while the list view hides the slider; the size still has to reach the store and the
        // next browser's slider.
        b->setIconSize(222, true);
    }
    const auto store = AppPaths::settings();
    EXPECT_EQ(store->value("finder_view").toString(), QStringLiteral("list"));
    EXPECT_EQ(store->value("finder_sort").toString(), QStringLiteral("kodnev"));
    EXPECT_TRUE(store->value("finder_asc").toBool());
    EXPECT_DOUBLE_EQ(store->value("finder_icon").toDouble(), 222);
    auto again = make(calls);
    EXPECT_EQ(again->model().view, QStringLiteral("list"));
    EXPECT_EQ(again->model().sort, QStringLiteral("kodnev"));
    EXPECT_DOUBLE_EQ(again->model().iconSize, 222);
    again->findChild<QToolButton *>(QStringLiteral("finderIconView"))->click();
    EXPECT_TRUE(again->findChild<QWidget *>(QStringLiteral("finderSliderBox"))->isVisible());
    EXPECT_EQ(again->findChild<QSlider *>(QStringLiteral("finderSlider"))->value(), 222);
}

TEST_F(FinderBrowserTest, PicturesOfBothViews) {
    QTemporaryDir tmp;
    QImage photo(640, 400, QImage::Format_RGB32);
    photo.fill(QColor(0x5A, 0x8F, 0xC8));
    const QString file = tmp.filePath(QStringLiteral("villa.png"));
    ASSERT_TRUE(photo.save(file));
    // The store is loaded before the copy. The picture is filed under id 1, so Villa has a local
    // photo to draw.
    runTask(LocalImageStore::instance().load());
    runTask(LocalImageStore::instance().copyIn(file, QStringLiteral("png"), 1));
    ASSERT_FALSE(LocalImageStore::instance().firstFor(1).isEmpty());

    Calls calls;
    for (const bool dark : {false, true}) {
        KvoInk::setDark(dark);
        auto b = make(calls);
        b->setPalette((dark ? Kvo::dark() : Kvo::light()).palette);
        b->setAutoFillBackground(true);
        // Keys carry a prefix, f: for a folder and l: for a location. They are written straight
        // into the model, past the click handling, so rebuild() has to follow for the widgets to
        // take them up.
        b->model().sel = {QStringLiteral("f:A"), QStringLiteral("l:1")};
        b->model().mergeKey = QStringLiteral("l:4");
        b->rebuild();
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        savePng(b.get(), QStringLiteral("finder_icon_") + theme);
        b->setView(QStringLiteral("list"));
        savePng(b.get(), QStringLiteral("finder_list_") + theme);
        // The view is a stored preference, so leaving the list on would make the dark round's
        // browser open in it, and its icon picture would show the list.
        b->setView(QStringLiteral("icon"));
    }
    // The dark setting is global and would otherwise carry over into later tests.
    KvoInk::setDark(false);
}
