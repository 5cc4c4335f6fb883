// The full-window gallery viewer over photos stored in the local backend: its views, paging,
// keys, the thumbnail size preference and photos that cannot be loaded.
#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <QSettings>
#include <QSlider>
#include <QTest>
#include <cmath>

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include <QDialog>

#include "photo_fixture.h"
#include "screens/photos/location_gallery_viewer.h"
#include "services/files/net_picture_cache.h"
#include "services/photos/photo_picture_source.h"
#include "support/event_markers.h"
#include "support/png.h"

using photo_fixture::PhotoTest;
using testing_support::largestDifference;
using testing_support::spinUntil;
using namespace std::chrono_literals;

namespace {

class GalleryViewerTest : public PhotoTest {
protected:
    LocationGalleryViewer *show(const QStringList &urls, int index = 0, bool grid = true) {
        auto *v = LocationGalleryViewer::showOver(&window, urls, index, grid);
        EXPECT_TRUE(v);
        QPointer<LocationGalleryViewer> guard(v);
        spinUntil([&] { return guard && guard->isVisible(); });
        return v;
    }
    // Past a page turn the keys before may have started: an index that is to change has by then.
    static void pastAPageTurn() {
        ASSERT_TRUE(testing_support::spinPosted());
        ASSERT_TRUE(testing_support::spinPastTimers(std::chrono::milliseconds(LocationGalleryViewer::kPageMs)));
    }
    static void key(LocationGalleryViewer *v, int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(v, Qt::Key(k), mods);
    }
    // Each picture's state, for a wait that ends without them.
    static QString states(const QStringList &urls, int width) {
        QStringList out;
        auto &cache = NetPictureCache::instance();
        for (const QString &u : urls)
            out << u + QLatin1String(cache.loading(u, width)         ? ": loading"
                                     : cache.failed(u, width)        ? ": failed"
                                     : cache.peek(u, width).isNull() ? ": neither loaded nor loading"
                                                                     : ": loaded");
        return out.join(QLatin1Char('\n'));
    }
    static bool loaded(const QStringList &urls, int width) {
        for (const QString &u : urls) {
            auto &source = PhotoPictureSource::instance();
            if (source.peek(u, width).isNull() && !source.failed(u, width)) return false;
        }
        return true;
    }
};

}  // namespace

TEST_F(GalleryViewerTest, OnePhotoHasNoArrowsNoFilmstripAndReadsOneOfOne) {
    const QStringList urls = uploadPhotos(1);
    auto *v = show(urls, 0, false);
    EXPECT_EQ(v->title(), "1 / 1");
    EXPECT_FALSE(v->previousArrow()->isVisible());
    EXPECT_FALSE(v->nextArrow()->isVisible());
    EXPECT_FALSE(v->filmstrip()->isVisible());
    EXPECT_TRUE(v->photoView()->isVisible());
    EXPECT_FALSE(v->gridView()->isVisible());
    // In the grid: the count and the slider.
    key(v, Qt::Key_G);
    EXPECT_EQ(v->title(), "Galéria · 1 kép");
    EXPECT_TRUE(v->thumbSlider()->isVisible());
    v->close();
}

TEST_F(GalleryViewerTest, OpenedOnTheFourthPhotoFramesItsThumbnailAndPagesWithinTheEnds) {
    const QStringList urls = uploadPhotos(6);
    auto *v = show(urls, 3, false);
    EXPECT_EQ(v->title(), "4 / 6");
    EXPECT_EQ(v->index(), 3);
    auto *strip = static_cast<GalleryFilmstrip *>(v->filmstrip());
    EXPECT_TRUE(strip->isVisible());
    EXPECT_EQ(strip->current(), 3);
    EXPECT_EQ(strip->horizontalScrollBar()->value(), 0);  // scrolls only at the first page turn
    EXPECT_FALSE(v->thumbSlider()->isVisible());

    // Right pages (animated) to the fifth; the title follows.
    key(v, Qt::Key_Right);
    ASSERT_TRUE(spinUntil([&] { return v->index() == 4; }));
    EXPECT_EQ(v->title(), "5 / 6");
    key(v, Qt::Key_Right);
    ASSERT_TRUE(spinUntil([&] { return v->index() == 5; }));
    EXPECT_FALSE(v->nextArrow()->isEnabled());
    QTest::mouseClick(v->nextArrow(), Qt::LeftButton);
    key(v, Qt::Key_Right);
    pastAPageTurn();
    EXPECT_EQ(v->index(), 5);

    // A filmstrip click jumps.
    QTest::mouseClick(strip->viewport(), Qt::LeftButton, {}, strip->thumbRect(0).center());
    ASSERT_TRUE(spinUntil([&] { return v->index() == 0; }));
    EXPECT_EQ(strip->current(), 0);
    EXPECT_FALSE(v->previousArrow()->isEnabled());
    EXPECT_TRUE(v->nextArrow()->isEnabled());
    QTest::mouseClick(v->previousArrow(), Qt::LeftButton);
    key(v, Qt::Key_Left);
    pastAPageTurn();
    EXPECT_EQ(v->index(), 0);
    QTest::mouseClick(v->nextArrow(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return v->index() == 1; }));
    v->close();
}

TEST_F(GalleryViewerTest, KeysOfTheGridAndTheSingleView) {
    const QStringList urls = uploadPhotos(3);
    QPointer<LocationGalleryViewer> v = show(urls, 1, true);
    ASSERT_TRUE(v->isGrid());
    key(v, Qt::Key_Right);
    key(v, Qt::Key_Left);
    pastAPageTurn();
    EXPECT_EQ(v->index(), 1);
    EXPECT_TRUE(v->isGrid());
    // G with a modifier opens the single view on the current photo.
    key(v, Qt::Key_G, Qt::ControlModifier);
    EXPECT_FALSE(v->isGrid());
    EXPECT_EQ(v->title(), "2 / 3");
    // Escape goes back to the grid, with the slider; a second Escape closes.
    key(v, Qt::Key_Escape);
    EXPECT_TRUE(v->isGrid());
    EXPECT_TRUE(v->thumbSlider()->isVisible());
    EXPECT_TRUE(v->isVisible());
    key(v, Qt::Key_Escape);
    EXPECT_TRUE(spinUntil([&] {
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return v.isNull();
    }));
}

TEST_F(GalleryViewerTest, AClickOnAThumbnailOpensThatPhoto) {
    const QStringList urls = uploadPhotos(5);
    auto *v = show(urls);
    auto *grid = static_cast<GalleryGridView *>(v->gridView());
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->cellRect(2).center().toPoint());
    EXPECT_FALSE(v->isGrid());
    EXPECT_EQ(v->index(), 2);
    EXPECT_EQ(v->title(), "3 / 5");
    v->close();
}

TEST_F(GalleryViewerTest, TheColumnCountFollowsTheWidthAndTheThumbnailSize) {
    const QStringList urls = uploadPhotos(2);
    auto *v = show(urls);
    auto *grid = static_cast<GalleryGridView *>(v->gridView());
    struct Case {
        int width;
        double thumb;
    };
    for (const Case c : {Case{1000, 150}, Case{1000, 90}, Case{1000, 320}, Case{200, 320},
                         Case{40, 150}, Case{672, 150}}) {
        v->setThumbSize(c.thumb);
        grid->resize(c.width, 400);
        const double inner = grid->viewport()->width() - 32.0;
        const int expected = std::max(1, int(std::ceil(inner / (c.thumb + 10))));
        EXPECT_EQ(v->columnCount(), expected) << c.width << " " << c.thumb;
        // The cells share the width: with several columns no cell is wider than the
        // thumbnail size and one gap (exactly that when the width is a whole number of cells).
        const double cell = grid->cellRect(0).width();
        EXPECT_NEAR(cell * expected + 10.0 * (expected - 1), inner, 1e-6);
        if (expected > 1) {
            EXPECT_LE(cell, c.thumb + 10 + 1e-9);
        }
    }
    v->close();
}

// The grid keeps each resting cell drawn once and blits it on later paints: what it blits must be
// what drawing the cell in place gives, for a photo, a broken one and one that was still loading
// when first kept.
TEST_F(GalleryViewerTest, KeptGridCellsLookAsCellsDrawnInPlace) {
    QStringList urls = uploadPhotos(3, QSize(480, 320));
    urls.insert(1, missingPhoto(2));
    auto *v = show(urls, 0, true);
    // Over the viewer's own dark background, as the cells are seen.
    auto frame = [&] { return v->grab().toImage().convertToFormat(QImage::Format_RGB32); };
    // A fetch may take the picture cache's whole time limit before it counts as failed: the
    // wait outlasts it.
    const std::chrono::milliseconds limit =
        std::chrono::milliseconds(NetPictureCache::instance().timeoutMs()) + 20s;
    const bool allLoaded = spinUntil(
        [&] {
            v->grab();
            return loaded(urls, LocationGalleryViewer::kGridWidth);
        },
        limit);
    ASSERT_TRUE(allLoaded) << states(urls, LocationGalleryViewer::kGridWidth).toStdString();
    // Cells that are kept from their loading look were drawn again once loaded.
    const QImage fromLoading = frame();
    for (const double size : {150.0, 201.5}) {
        v->setThumbSize(size);
        // The first paint at a size draws in place, the next keeps the cells, the third blits them.
        const QImage inPlace = frame();
        v->grab();
        const QImage kept = frame();
        ASSERT_EQ(inPlace.size(), kept.size());
        EXPECT_LE(largestDifference(inPlace, kept), 2) << size;
        if (size == 150.0) {
            EXPECT_LE(largestDifference(inPlace, fromLoading), 2);
        }
    }
    v->close();
}

TEST_F(GalleryViewerTest, TheSliderSizeSurvivesReopeningAndABadStoredValueIsMended) {
    const QStringList urls = uploadPhotos(2);
    auto *v = show(urls);
    EXPECT_EQ(v->thumbSize(), 150);
    QSlider *slider = v->thumbSlider();
    EXPECT_EQ(slider->minimum(), 90);
    EXPECT_EQ(slider->maximum(), 320);
    slider->setSliderDown(true);
    slider->setValue(240);
    EXPECT_EQ(v->thumbSize(), 240);
    slider->setSliderDown(false);  // released: stored
    v->close();
    auto *again = show(urls);
    EXPECT_EQ(again->thumbSize(), 240);
    EXPECT_EQ(again->thumbSlider()->value(), 240);
    again->close();

    struct Stored {
        QVariant value;
        double expected;
    };
    for (const Stored &s : {Stored{QVariant(1000.0), 320}, Stored{QVariant(12.0), 90},
                            Stored{QVariant(QStringLiteral("nan")), 150},
                            Stored{QVariant(QStringLiteral("inf")), 150},
                            Stored{QVariant(QStringLiteral("nagy")), 150},
                            Stored{QVariant(200.5), 200.5}}) {
        AppPaths::saveSetting(QStringLiteral("gallery_thumb"), s.value);
        EXPECT_EQ(LocationGalleryViewer::storedThumbSize(), s.expected)
            << s.value.toString().toStdString();
    }
}

TEST_F(GalleryViewerTest, APhotoThatFailsIsBrokenInEveryPlaceWithoutItsNeighbours) {
    QStringList urls = uploadPhotos(2);
    urls.insert(1, missingPhoto(1));
    auto *v = show(urls, 0, true);
    auto &source = PhotoPictureSource::instance();
    ASSERT_TRUE(spinUntil([&] { return loaded(urls, LocationGalleryViewer::kGridWidth); }));
    EXPECT_FALSE(source.peek(urls[0], LocationGalleryViewer::kGridWidth).isNull());
    EXPECT_TRUE(source.failed(urls[1], LocationGalleryViewer::kGridWidth));
    EXPECT_FALSE(source.peek(urls[2], LocationGalleryViewer::kGridWidth).isNull());
    v->openPhoto(1);
    v->grab();
    ASSERT_TRUE(spinUntil([&] {
        v->grab();
        return loaded(urls.mid(0, 3), LocationGalleryViewer::kStripWidth) &&
               loaded({urls[1]}, LocationGalleryViewer::kPhotoWidth);
    }));
    EXPECT_TRUE(source.failed(urls[1], LocationGalleryViewer::kPhotoWidth));
    EXPECT_TRUE(source.failed(urls[1], LocationGalleryViewer::kStripWidth));
    EXPECT_FALSE(source.peek(urls[0], LocationGalleryViewer::kStripWidth).isNull());
    EXPECT_FALSE(source.peek(urls[2], LocationGalleryViewer::kStripWidth).isNull());
    testing_support::savePng(v, "photos_viewer_broken_page");
    v->close();
}

TEST_F(GalleryViewerTest, ZoomStaysBetweenOneAndSixTimes) {
    const QStringList urls = uploadPhotos(2);
    auto *v = show(urls, 0, false);
    auto *page = static_cast<GalleryPhotoView *>(v->photoView());
    page->setZoom(10);
    EXPECT_EQ(page->zoom(), 6);
    page->setZoom(0.3);
    EXPECT_EQ(page->zoom(), 1);
    page->setZoom(2.5);
    // A page turn starts the next photo fitted.
    key(v, Qt::Key_Right);
    ASSERT_TRUE(spinUntil([&] { return v->index() == 1; }));
    EXPECT_EQ(page->zoom(), 1);
    v->close();
}

TEST_F(GalleryViewerTest, GridAndSingleViewPng) {
    const QStringList urls = uploadPhotos(14, QSize(480, 320));
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        auto *v = show(urls, 0, true);
        spinUntil([&] {
            v->grab();
            return loaded(urls, LocationGalleryViewer::kGridWidth);
        });
        testing_support::savePng(v, dark ? "photos_viewer_grid_dark" : "photos_viewer_grid_light");
        v->openPhoto(4);
        spinUntil([&] {
            v->grab();
            return loaded(urls, LocationGalleryViewer::kStripWidth) &&
                   loaded({urls[4]}, LocationGalleryViewer::kPhotoWidth);
        });
        testing_support::savePng(v,
                                 dark ? "photos_viewer_single_dark" : "photos_viewer_single_light");
        v->close();
    }
    Kvo::apply(ThemeMode::Light);
}

// Opened from inside a dialog over the window (the location detail dialog), the viewer still
// covers the program's window, not the dialog.
TEST_F(GalleryViewerTest, FromADialogItCoversTheWindow) {
    window.resize(1000, 700);
    window.show();
    QDialog over(&window);
    over.resize(400, 300);
    auto *inside = new QWidget(&over);
    over.show();
    auto *v = LocationGalleryViewer::showOver(inside, {QStringLiteral("https://example.org/a.jpg")},
                                              0, true);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->parentWidget(), &window);
    EXPECT_TRUE(spinUntil([&] { return v->isVisible() && v->size() == window.size(); }));
    v->reject();
}
