// The detail dialog's photo controls run the photo operations against the local backend.
#include <QDir>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "core/ui_prefs.h"
#include "detail_fixture.h"
#include "screens/photos/gallery_manage_dialog.h"
#include "screens/photos/location_gallery_viewer.h"
#include "screens/photos/location_photos.h"
#include "screens/photos/stock_publish_button.h"
#include "widgets/net_picture.h"

using namespace detail_test;

namespace {

// Repeats the lookup inside spinUntil, because a dialog opened by a click may not exist or be
// visible yet. Each try overwrites `found`, so after a time-out the caller gets what the last try
// saw: null, or a child that is still hidden. Without a name the first child of type T matches.
template <typename T>
T *shownChild(QWidget *parent, const QString &name = {}) {
    T *found = nullptr;
    spinUntil([&] {
        found = parent->findChild<T *>(name);
        return found && found->isVisible();
    });
    return found;
}

}  // namespace

TEST_F(DetailTest, TheManagerDeletesAPhotoAndTheStripShowsOneFewer) {
    // With the preference on, a deletion has to pass the confirmation dialog; the second half of
    // the test turns it off to take the direct path.
    confirmDelete().set(true);
    const QStringList urls{QStringLiteral("https://img.example/a.jpg"),
                           QStringLiteral("https://img.example/b.jpg"),
                           QStringLiteral("https://img.example/c.jpg")};
    // The cover is also the first gallery entry, so three addresses must give three thumbnails and
    // not four.
    const qint64 id = add(QStringLiteral("Képes"), {{QStringLiteral("kep_url"), urls[0]},
                                                   {QStringLiteral("kepek"), urls}});
    LocationDetailDialog *d = open(read(id));
    ASSERT_EQ(d->thumbs().size(), 3);

    d->findChild<QToolButton *>(QStringLiteral("manageGallery"))->click();
    auto *manage = shownChild<GalleryManageDialog>(d);
    ASSERT_TRUE(manage);
    ASSERT_EQ(manage->tiles().size(), 3);
    QTest::mouseClick(manage->tiles().at(0), Qt::LeftButton);  // the cover
    manage->deleteButton()->click();
    // Searched from the detail dialog, not the manager; findChild goes down the whole tree, so it
    // is found under either of them.
    auto *confirm = shownChild<QDialog>(d, QStringLiteral("confirmDeleteDialog"));
    ASSERT_TRUE(confirm);
    confirm->findChild<QPushButton *>(QStringLiteral("confirmButton"))->click();

    // The deletion runs against the backend, so the strip shrinking from 3 to 2 is the signal that
    // the remaining checks can be made. Having lost a, the dialog must move its cover, large
    // picture and current mark to b, the next photo in order.
    ASSERT_TRUE(spinUntil([&] { return d->thumbs().size() == 2; }));
    EXPECT_EQ(d->galleryUrls(), (QStringList{urls[1], urls[2]}));
    EXPECT_EQ(d->coverUrl(), urls[1]);
    EXPECT_EQ(d->picture()->source(), urls[1]);
    EXPECT_TRUE(d->thumbs().at(0)->isCurrent());
    // This is the text form of the database array, so it proves the order as well as the content:
    // b before c.
    EXPECT_EQ(column(id, QStringLiteral("kepek")), QStringLiteral("{%1,%2}").arg(urls[1], urls[2]));
    EXPECT_EQ(changes, 1);

    // A strip mark deletes that photo; without the confirmation at once.
    confirmDelete().set(false);
    // The strip now holds b and c, so index 1 is c; the cover b must stay untouched.
    d->thumbs().at(1)->deleteButton()->click();
    ASSERT_TRUE(spinUntil([&] { return d->thumbs().size() == 1; }));
    EXPECT_EQ(d->galleryUrls(), QStringList{urls[1]});
    EXPECT_EQ(changes, 2);

    // The last photo goes: no cover, the placeholder in the photo's place and no strip.
    d->thumbs().at(0)->deleteButton()->click();
    ASSERT_TRUE(spinUntil([&] { return d->thumbs().isEmpty(); }));
    EXPECT_TRUE(d->galleryUrls().isEmpty());
    EXPECT_FALSE(d->coverUrl());
    EXPECT_TRUE(d->picture()->source().isEmpty());
    EXPECT_FALSE(d->thumbStrip()->isVisible());
    // An empty source alone doesn't prove what is painted, so one rendered pixel is compared with
    // the theme's panel colour.
    EXPECT_EQ(d->picture()->grab().toImage().pixelColor(20, 20), QColor::fromRgba(Kvo::t(d).panel));
    // The column ends as an empty array, not as null.
    EXPECT_EQ(column(id, QStringLiteral("kepek")), "{}");
    EXPECT_EQ(changes, 3);
    confirmDelete().set(true);
}

TEST_F(DetailTest, TheViewerOpensOnTheTappedPhotoAndTheBottomBarHoldsTheStockButton) {
    const QStringList urls{QStringLiteral("https://img.example/a.jpg"),
                           QStringLiteral("https://img.example/b.jpg")};
    const qint64 id = add(QStringLiteral("Képes"), {{QStringLiteral("kep_url"), urls[0]},
                                                   {QStringLiteral("kepek"), urls}});
    LocationDetailDialog *d = open(read(id));
    ASSERT_TRUE(d->stockButton());
    EXPECT_TRUE(d->isAncestorOf(d->stockButton()));
    // The viewer is looked up from the top-level window, which also covers a viewer that isn't a
    // child of the dialog itself.
    QTest::mouseDClick(d->thumbs().at(1), Qt::LeftButton);
    auto *viewer = shownChild<LocationGalleryViewer>(d->window());
    ASSERT_TRUE(viewer);
    EXPECT_FALSE(viewer->isGrid());
    EXPECT_EQ(viewer->index(), 1);
    // The row's kep_url is a, yet b is expected: coverUrl follows the photo picked in the strip.
    EXPECT_EQ(d->coverUrl(), urls[1]);
    viewer->close();
}

// While a shared-folder import runs, a turning ring stands in for the import button's icon; the
// icon comes back when it ends.
TEST_F(DetailTest, TheImportButtonShowsARingWhileAnImportRuns) {
    LocationDetailDialog *d = open(read(add(QStringLiteral("Gyűrű"))));
    d->startEditing();
    auto *button = d->findChild<QPushButton *>(QStringLiteral("importDropbox"));
    ASSERT_NE(button, nullptr);
    // The idle icon is kept as pixels before the signal, as the baseline for both the ring and its
    // removal.
    const QImage icon = button->icon().pixmap(16).toImage();
    // The signal is emitted by hand, so the button's reaction is tested without an import.
    emit d->photos()->importingChanged(true);
    EXPECT_TRUE(button->property("importing").toBool());
    // Holds one frame of the ring; a later frame that differs from it shows the movement.
    QImage first;
    ASSERT_TRUE(spinUntil([&] {
        first = button->icon().pixmap(16).toImage();
        return !first.isNull() && first != icon;
    }));
    // It turns.
    EXPECT_TRUE(spinUntil([&] { return button->icon().pixmap(16).toImage() != first; }));
    emit d->photos()->importingChanged(false);
    EXPECT_FALSE(button->property("importing").toBool());
    EXPECT_EQ(button->icon().pixmap(16).toImage(), icon);
}

// A photo address is a row any team mate may write: only the image store's own copies are read
// from this computer; any other local path (also one that climbs out of the store) shows the
// placeholder and the file is never opened.
TEST_F(DetailTest, OnlyTheImageStoresOwnCopiesAreReadFromThisComputer) {
    const QString own = photo(Qt::red, QStringLiteral("own"));
    // Both refused files are real, readable images, so a placeholder can't be explained by a
    // missing or broken file.
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::blue);
    const QString outside = photos.path() + QStringLiteral("/secret.png");
    ASSERT_TRUE(image.save(outside));
    const QString above = QDir(LocalImageStore::imagesDir()).absoluteFilePath(
        QStringLiteral("../above.png"));
    ASSERT_TRUE(image.save(above));
    // Names the file saved just above, but the text begins with the store's folder, so comparing
    // prefixes alone would accept it.
    const QString climbing = LocalImageStore::imagesDir() + QStringLiteral("/../above.png");
    struct Case {
        QString url;
        bool shown;
    };
    // The last case must show its picture; without it the test would also pass if nothing could be
    // loaded at all.
    for (const Case &c : {Case{outside, false}, Case{climbing, false},
                          Case{QStringLiteral("file://") + outside, false}, Case{own, true}}) {
        SCOPED_TRACE(c.url.toStdString());
        const qint64 id = add(QStringLiteral("Kép"), {{QStringLiteral("kep_url"), c.url},
                                                       {QStringLiteral("kepek"), QStringList{c.url}}});
        LocationDetailDialog *d = open(read(id));
        auto *net = d->picture()->findChild<NetPicture *>();
        ASSERT_TRUE(net);
        // Waits for either final state, so that a picture still loading isn't taken for a refused
        // one.
        ASSERT_TRUE(spinUntil([&] {
            return net->state() == NetPicture::State::Ready ||
                   net->state() == NetPicture::State::Failed;
        }));
        EXPECT_EQ(d->picture()->hasImage(), c.shown);
        ASSERT_EQ(d->thumbs().size(), 1);
        auto *thumb = d->thumbs().at(0)->findChild<NetPicture *>();
        ASSERT_TRUE(thumb);
        ASSERT_TRUE(spinUntil([&] {
            return thumb->state() == NetPicture::State::Ready ||
                   thumb->state() == NetPicture::State::Failed;
        }));
        EXPECT_EQ(thumb->state() == NetPicture::State::Ready, c.shown);
        // Closes this dialog before the next case opens its own.
        d->done(0);
    }
}
