// The folder browser as a user meets it: the frame at the top level, entering a folder by a
// double click, the breadcrumbs, back and forward, the counts, the sort menu and column heads,
// the stored preferences, and pictures of both views.
#include <QApplication>
#include <cmath>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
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
#include "screens/pool/browser/finder_browser.h"
#include "support/pool_rows.h"

using testing_support::runTask;
using testing_support::savePng;
using testing_support::spinUntil;

namespace {

using pool_rows::dir;
using pool_rows::loc;

// The ids make the tree the tests walk: A and C stand at the top level, B and D lie inside A. The
// top level therefore counts two folders, and so does A, while B, C and D hold no folder.
QJsonArray folders() {
    return {dir("A", "Budapest"), dir("B", "Belváros", "A"), dir("C", "Üres mappa"),
            dir("D", "Óbuda", "A")};
}

// Locations 1 and 4 stand at the top level, 2 lies in A and 3 in B, so entering a folder changes
// the counts. The host ends in .invalid, a name reserved never to resolve, so the cover of
// location 4 cannot load.
QList<Location> locations() {
    auto withUrl = loc(4, "Gyár", QStringLiteral("maybe"), nullptr, "Rozsda");
    withUrl.kep_url = QStringLiteral("https://images.invalid/gyar.jpg");
    withUrl.pontos_cim = QStringLiteral("Váci út 12");
    return {loc(1, "Villa", QStringLiteral("yes")), withUrl,
            loc(2, "Kávézó", QStringLiteral("no"), "A"), loc(3, "Pince", std::nullopt, "B")};
}

// Records what the browser reports through its callbacks. The callbacks made in make() hold a
// reference to this object, so a test has to declare it before the browser, which is then
// destroyed first.
struct Calls {
    QList<qint64> opened;
    QList<std::optional<QString>> newFolder;
};

// Builds a browser without a location service and without a merge handler. The new-folder callback
// takes `parent` by value, because a coroutine keeps its parameters in its own frame, whereas a
// reference could dangle once the caller has gone on.
std::unique_ptr<FinderBrowser> make(Calls &calls, QList<Location> locs = locations()) {
    auto b = std::make_unique<FinderBrowser>(
        std::move(locs), folders(), nullptr,
        [&calls](const Location &l) { calls.opened << l.id; }, [] {}, nullptr,
        [&calls](std::optional<QString> parent) -> QCoro::Task<> {
            calls.newFolder << parent;
            co_return;
        },
        [] {});
    b->setLocale(QLocale(QLocale::Hungarian));  // the localisation scope the window gives
    b->resize(820, 560);
    b->show();
    return b;
}

QList<QToolButton *> crumbs(FinderBrowser &b) {
    return b.findChildren<QToolButton *>(QStringLiteral("finderCrumb"));
}

QString counts(FinderBrowser &b) {
    return b.findChild<QLabel *>(QStringLiteral("finderCounts"))->text();
}

// `index` is the place in the display order of the moment, not an id. entryRect() answers in the
// canvas's own coordinates, which is also what QTest expects, so no mapping is needed.
void doubleClick(FinderBrowser &b, int index) {
    auto *canvas = b.findChild<QWidget *>(QStringLiteral("finderContent"));
    QTest::mouseDClick(canvas, Qt::LeftButton, {}, b.entryRect(index).center().toPoint());
}

void click(FinderBrowser &b, int index) {
    auto *canvas = b.findChild<QWidget *>(QStringLiteral("finderContent"));
    QTest::mouseClick(canvas, Qt::LeftButton, {}, b.entryRect(index).center().toPoint());
}

// The labels compared below are Hungarian, and the application language is state shared by the
// whole process, so it is set again before each test instead of being taken as found.
class FinderBrowserTest : public ::testing::Test {
protected:
    void SetUp() override { kestrova::appLang().set(QStringLiteral("hu")); }
};

}  // namespace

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
    EXPECT_EQ(counts(*b), QStringLiteral("2 mappa · 1 helyszín"));
    EXPECT_TRUE(back->isEnabled());
    doubleClick(*b, 0);  // Belváros
    ASSERT_EQ(crumbs(*b).size(), 3);
    EXPECT_EQ(crumbs(*b).at(1)->text(), QStringLiteral("Budapest"));
    EXPECT_TRUE(crumbs(*b).at(2)->property("current").toBool());
    EXPECT_FALSE(crumbs(*b).at(0)->property("current").toBool());

    // The crumb of the folder shown changes nothing, the selection included.
    click(*b, 0);
    EXPECT_EQ(counts(*b), QStringLiteral("0 mappa · 1 helyszín · 1 kijelölve"));
    // This has to be a copy: a reference into the model would compare the history with itself
    // after the click.
    const auto backBefore = b->model().back;
    crumbs(*b).at(2)->click();
    EXPECT_EQ(b->model().back, backBefore);
    EXPECT_EQ(b->model().sel.size(), 1);

    // A crumb adds a visit instead of rewinding the history. The visits are now top level, A, B,
    // A, so back leads to B and not to the top level, and forward then leads to A again and has
    // nothing after it.
    crumbs(*b).at(1)->click();  // Budapest again, through the trail
    EXPECT_EQ(b->model().cur, QStringLiteral("A"));
    EXPECT_TRUE(b->model().sel.isEmpty());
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
    EXPECT_EQ(calls.opened, QList<qint64>{1});  // "Villa" after "Gyár" by name
    b->go(QStringLiteral("C"));
    EXPECT_EQ(counts(*b), QStringLiteral("0 mappa · 0 helyszín"));
    b->findChild<QPushButton *>(QStringLiteral("finderNewFolder"))->click();
    ASSERT_EQ(calls.newFolder.size(), 1);
    EXPECT_EQ(calls.newFolder.first(), QStringLiteral("C"));

    // A reload keeps the folder shown and the history.
    b->setLists({loc(9, "Új", {}, "C")}, folders());
    EXPECT_EQ(b->model().cur, QStringLiteral("C"));
    EXPECT_EQ(counts(*b), QStringLiteral("0 mappa · 1 helyszín"));
    EXPECT_TRUE(back->isEnabled());
}

TEST_F(FinderBrowserTest, SortMenuColumnHeadsAndPreferences) {
    Calls calls;
    {
        // The block destroys the first browser before the settings are read and the second one is
        // built, so whatever the second shows must have come from the store.
        auto b = make(calls);
        auto *menu = b->findChild<QMenu *>(QStringLiteral("finderSortMenu"));
        // Finds a row of the menu by its data value, because the text of the direction row changes
        // with the state. A value that no row has gives null.
        const auto action = [&](const char *value) -> QAction * {
            for (QAction *a : menu->actions())
                if (a->data().toString() == QLatin1String(value)) return a;
            return nullptr;
        };
        action("dir")->trigger();
        EXPECT_FALSE(b->model().asc);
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
        QPushButton *kodnev = nullptr, *status = nullptr, *cim = nullptr;
        for (auto *h : b->findChildren<QPushButton *>(QStringLiteral("finderColHead"))) {
            // A head whose sortKey is neither kodnev nor status ends up in `cim`. That is the head
            // without a key, so clicking it further down must leave the order alone.
            const QString k = h->property("sortKey").toString();
            (k == "kodnev" ? kodnev : k == "status" ? status : cim) = h;
        }
        ASSERT_TRUE(kodnev && status && cim);
        EXPECT_EQ(status->text(), QStringLiteral("Státusz ↓"));
        status->click();  // the same key flips
        EXPECT_TRUE(b->model().asc);
        status->click();
        EXPECT_FALSE(b->model().asc);
        // The order is descending at this point, so the ascending result comes from the column
        // head itself. The menu differs: there a new key took over the descending order.
        kodnev->click();  // a new key starts ascending
        EXPECT_EQ(b->model().sort, QStringLiteral("kodnev"));
        EXPECT_TRUE(b->model().asc);
        cim->click();  // no key
        EXPECT_EQ(b->model().sort, QStringLiteral("kodnev"));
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
    runTask(LocalImageStore::instance().load());
    // The store is loaded first, then the file is copied in for location 1. That gives Villa a
    // local picture, while Gyár has just an address that cannot load, so the images show both
    // kinds of tile.
    runTask(LocalImageStore::instance().copyIn(file, QStringLiteral("png"), 1));
    ASSERT_FALSE(LocalImageStore::instance().firstFor(1).isEmpty());

    Calls calls;
    for (const bool dark : {false, true}) {
        KvoInk::setDark(dark);
        auto b = make(calls);
        b->setPalette((dark ? Kvo::dark() : Kvo::light()).palette);
        b->setAutoFillBackground(true);
        // Entries are named by a prefix and an id, f: for folders and l: for locations. The model
        // is written directly, past the mouse handling, so rebuild() is called afterwards to bring
        // the widgets in line with it.
        b->model().sel = {QStringLiteral("f:A"), QStringLiteral("l:1")};
        b->model().mergeKey = QStringLiteral("l:4");
        b->rebuild();
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        savePng(b.get(), QStringLiteral("finder_icon_") + theme);
        b->setView(QStringLiteral("list"));
        savePng(b.get(), QStringLiteral("finder_list_") + theme);
        // The view is a stored preference that the next browser reads at its start. Left in the
        // list view, the second pass would begin there and save a list under the finder_icon_
        // name.
        b->setView(QStringLiteral("icon"));
    }
    KvoInk::setDark(false);
}

TEST_F(FinderBrowserTest, EnsureVisibleScrollsOnlyWhatIsOutOfView) {
    QList<Location> many;
    for (int i = 0; i < 60; ++i) {
        // Two digits keep the text order equal to the number order, Hely 02 before Hely 10.
        // Together with the two top-level folders the browser shows 62 entries.
        const QByteArray name = QStringLiteral("Hely %1").arg(i, 2, 10, QLatin1Char('0')).toUtf8();
        many << loc(100 + i, name.constData());
    }
    Calls calls;
    auto b = make(calls, many);
    auto *bar = b->scrollArea()->verticalScrollBar();
    for (const char *view : {"icon", "list"}) {
        // A glide under way when the view changes stops there: it was aimed at the old layout.
        b->ensureVisible(59);
        b->setView(QString::fromLatin1(view));
        QApplication::processEvents();
        bar->setValue(0);
        b->ensureVisible(1);  // in view: no scrolling at all
        // That nothing scrolls cannot be waited for as a condition, so the test gives a wrong
        // glide 180 ms to show itself.
        QTest::qWait(180);
        EXPECT_EQ(bar->value(), 0) << view;
        const int last = 59;

        b->ensureVisible(last);
        // The entry's bottom comes to rest 14 px above the viewport's bottom.
        ASSERT_TRUE(spinUntil([&] {
            // The viewport is measured at each attempt. An entry whose bottom is at 3000 in a
            // viewport 500 high should leave the bar at 3000 - 486 = 2514. The tolerance of about
            // one pixel is there because the bar holds whole numbers, while the entry rectangles
            // can be fractional.
            const int viewport = b->scrollArea()->viewport()->height();
            return std::abs(b->entryRect(last).bottom() - bar->value() - (viewport - 14)) < 1.01;
        })) << view << " at " << bar->value();
        b->ensureVisible(0);  // above the view: its top at the top
        ASSERT_TRUE(spinUntil([&] { return std::abs(bar->value() - b->entryRect(0).top()) < 1.01; }))
            << view;
    }
}

TEST_F(FinderBrowserTest, ThumbnailsCountsAndRowTints) {
    QTemporaryDir tmp;
    QImage photo(300, 300, QImage::Format_RGB32);
    photo.fill(QColor(0x5A, 0x8F, 0xC8));
    const QString file = tmp.filePath(QStringLiteral("gyar.png"));
    ASSERT_TRUE(photo.save(file));
    runTask(LocalImageStore::instance().load());
    runTask(LocalImageStore::instance().copyIn(file, QStringLiteral("png"), 5));

    auto local = loc(5, "Aaa helyi");
    local.kep_url = QStringLiteral("https://images.invalid/a.jpg");
    auto failing = loc(6, "Bbb hibás");
    failing.kep_url_sm = QStringLiteral("https://images.invalid/b-small.jpg");
    failing.kep_url = QStringLiteral("https://images.invalid/b.jpg");
    auto refused = loc(7, "Ccc helyi fájl");
    refused.kep_url = QStringLiteral("file:///etc/passwd");
    const auto bare = loc(8, "Ddd üres");
    Calls calls;
    KvoInk::setDark(false);
    auto b = make(calls, {local, failing, refused, bare});
    b->setPalette(Kvo::light().palette);
    b->setAutoFillBackground(true);
    b->go(QStringLiteral("C"));  // an empty folder: nothing inside, counted 0
    b->goBack();

    // The local copy comes before the URLs; the small cover URL before the large one.
    const auto source = [&](const Location &l) { return b->thumbSource(l); };
    EXPECT_FALSE(source(local).local.isEmpty());
    EXPECT_EQ(source(failing).url, QStringLiteral("https://images.invalid/b-small.jpg"));
    EXPECT_TRUE(source(bare).local.isEmpty() && source(bare).url.isEmpty());

    // One image serves the colour checks that follow. pictureColours() combines it with the
    // rectangles of the current layout, so it must be used before the switch to the list view.
    const QImage shot = b->grab().toImage();
    auto *canvas = b->findChild<QWidget *>(QStringLiteral("finderContent"));
    const auto indexOf = [&](qint64 id) {
        for (int i = 0; i < b->shownItems().size(); ++i)
            if (b->shownItems().at(i).key == QStringLiteral("l:%1").arg(id)) return i;
        return -1;
    };
    // The picture box of a tile, in the grabbed image.
    const auto pictureColours = [&](qint64 id) {
        // Samples 11 by 11 points, 4 px apart, around the middle of the picture, which is taken to
        // be the tile without its lowest 44 px: in a tile 200 high the middle lies 78 px below the
        // top. The set keeps each colour once, so an even surface gives exactly one.
        const QRectF r = b->entryRect(indexOf(id));
        const QPoint origin = canvas->mapTo(b.get(), QPoint(0, 0));
        QSet<QRgb> colours;
        for (int dx = -20; dx <= 20; dx += 4)
            for (int dy = -20; dy <= 20; dy += 4)
                colours.insert(shot.pixel(origin + QPoint(int(r.center().x()) + dx,
                                                          int(r.top() + (r.height() - 44) / 2) + dy)));
        return colours;
    };
    EXPECT_EQ(pictureColours(5), (QSet<QRgb>{QColor(0x5A, 0x8F, 0xC8).rgb()}));
    const QSet<QRgb> plain = pictureColours(6);
    EXPECT_EQ(plain.size(), 1);  // the plain tinted box while loading or failed
    EXPECT_EQ(pictureColours(7), plain);  // a refused address shows the same box
    EXPECT_GT(pictureColours(8).size(), 1u);  // the picture icon in the box

    // Counts of the rows; a folder's code cell holds its count.
    b->setView(QStringLiteral("list"));
    const auto &items = b->shownItems();
    int empty = -1;
    for (int i = 0; i < items.size(); ++i)
        if (items.at(i).key == QStringLiteral("f:C")) empty = i;
    ASSERT_GE(empty, 0);
    EXPECT_EQ(b->rowTexts(empty).at(1), QStringLiteral("0 elem"));
    EXPECT_EQ(b->rowTexts(0).at(1), QStringLiteral("2 elem"));  // Budapest: its two subfolders
    EXPECT_EQ(b->rowTexts(indexOf(5)).at(2), QString());

    // The selected row stands out from the striped and the plain rows in both themes: a
    // contrast of at least 3:1 against each.
    const auto luminance = [](QColor c) {
        const auto lin = [](double v) {
            v /= 255.0;
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * lin(c.red()) + 0.7152 * lin(c.green()) + 0.0722 * lin(c.blue());
    };
    const auto contrast = [&](QColor a, QColor c) {
        const double la = luminance(a), lc = luminance(c);
        return (std::max(la, lc) + 0.05) / (std::min(la, lc) + 0.05);
    };
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        KvoInk::setDark(dark);
        b->setPalette((dark ? Kvo::dark() : Kvo::light()).palette);
        b->model().sel = {items.at(0).key};
        b->rebuild();
        const QImage rows = b->grab().toImage();
        const QPoint origin = canvas->mapTo(b.get(), QPoint(0, 0));
        const auto rowPixel = [&](int i) {
            // The point lies 12 px in from the right edge at half height. It has to hit bare row
            // background; text or an icon there would falsify the contrast.
            const QRectF r = b->entryRect(i);
            return QColor(rows.pixel(origin + QPoint(int(r.right()) - 12, int(r.center().y()))));
        };
        const QColor selected = rowPixel(0), plain = rowPixel(1), striped = rowPixel(2);
        EXPECT_NE(plain.rgb(), striped.rgb());  // the stripe shows
        EXPECT_GE(contrast(selected, striped), 3.0)
            << selected.name().toStdString() << " on " << striped.name().toStdString();
        EXPECT_GE(contrast(selected, plain), 3.0)
            << selected.name().toStdString() << " on " << plain.name().toStdString();
    }
    KvoInk::setDark(false);
}

TEST_F(FinderBrowserTest, TileSliderSizesTheTilesFromTheTrackAndTheKeys) {
    Calls calls;
    auto b = make(calls);
    // The slider shows in the icon view and is hidden in the list, and the stored view may be the
    // list, so the view is chosen explicitly before the slider gets input.
    b->findChild<QToolButton *>(QStringLiteral("finderIconView"))->click();
    auto *slider = b->findChild<QSlider *>(QStringLiteral("finderSlider"));
    ASSERT_NE(slider, nullptr);
    ASSERT_TRUE(slider->isVisible());
    const double start = b->model().iconSize;
    ASSERT_LT(start, FinderModel::kMaxIcon);

    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_GT(b->model().iconSize, start);
    EXPECT_DOUBLE_EQ(b->model().iconSize, slider->value());

    // A click on the track, near its larger end.
    const double beforeClick = b->model().iconSize;
    // The point is 3 px inside the right edge, so the value must grow whatever the style makes of
    // a click on the groove, a step or a jump.
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->width() - 3, slider->height() / 2));
    ASSERT_GT(slider->value(), beforeClick);
    EXPECT_DOUBLE_EQ(b->model().iconSize, slider->value());

    QTest::keyClick(slider, Qt::Key_Home);
    EXPECT_DOUBLE_EQ(b->model().iconSize, FinderModel::kMinIcon);
    // A size set without a drag is kept like one set by a drag.
    EXPECT_DOUBLE_EQ(AppPaths::settings()->value("finder_icon").toDouble(), FinderModel::kMinIcon);
}
