// A location's photos managed as the detail dialog does, against the local backend: the
// management dialog, deleting with and without the confirmation, the main photo, the stock
// submission and the address from the map.
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <chrono>

#include <gtest/gtest.h>

#include "core/ui_prefs.h"
#include "platform/mapview/map_view.h"
#include "screens/locations/location_address_picker.h"
#include "screens/photos/address_map_button.h"
#include "screens/photos/gallery_manage_dialog.h"
#include "screens/photos/location_gallery_viewer.h"
#include "screens/photos/location_photos.h"
#include "screens/photos/stock_publish_button.h"
#include "services/locations/location_service.h"
#include "services/photos/photo_picture_source.h"
#include "photo_fixture.h"
#include "support/outside_services.h"
#include "support/png.h"

using photo_fixture::PhotoTest;
using testing_support::LocalBackend;
using testing_support::runTask;
using testing_support::spinUntil;
using namespace std::chrono_literals;

namespace {

// Each test drives a LocationPhotos object and checks up to three places: the object's own gallery
// and cover, the stored row, and the count of change callbacks.
class LocationPhotosTest : public PhotoTest {
protected:
    void SetUp() override {
        PhotoTest::SetUp();
        // Some tests switch the confirmation off and leave it so; setting it here keeps every test
        // independent of the order they run in.
        confirmDelete().set(true);
    }

    // The callback counts into the fixture through this, so the returned object must not outlive
    // the test. Dialogs are still looked up under window, which is passed in as their host.
    std::unique_ptr<LocationPhotos> photosOf(const Location &loc) {
        auto photos = std::make_unique<LocationPhotos>(&window, loc, [this] { ++changes; },
                                                       client.get());
        // Without a Qt parent the unique_ptr is the sole owner; a parent would also delete the
        // object if it were destroyed first.
        photos->setParent(nullptr);
        return photos;
    }

    // Spins the event loop and repeats the lookup each time, because the dialog appears while the
    // task from manageGallery() is still pending. If the wait runs out, the last lookup is
    // returned: null, or a dialog that is not yet visible.
    GalleryManageDialog *manageDialog() const {
        GalleryManageDialog *d = nullptr;
        spinUntil([&] {
            d = window.findChild<GalleryManageDialog *>();
            return d && d->isVisible();
        });
        return d;
    }
    // A tap toggles: tapping a selected tile again takes it out of the selection. The index is the
    // tile's position in the dialog, which follows the gallery order.
    static void tap(GalleryManageDialog *d, int i) {
        QTest::mouseClick(d->tiles().at(i), Qt::LeftButton);
    }
    // Looked up by object name, since a search for QDialog alone could just as well return the
    // management dialog. The search is recursive, so it does not matter whether the confirmation
    // hangs on window or on a dialog inside it.
    QDialog *confirmDialog() const {
        QDialog *d = nullptr;
        spinUntil([&] {
            d = window.findChild<QDialog *>(QStringLiteral("confirmDeleteDialog"));
            return d && d->isVisible();
        });
        return d;
    }

    // Counts changes that were really stored: one per completed operation, however many photos it
    // touched, and none after a cancel, a refusal or an error. GoogleTest builds a new fixture for
    // each test, so it starts at 0.
    int changes = 0;
};

}  // namespace

// With cover b and list a, b, a, c the result is b, a, c: the cover leads, its own entry in the
// list is skipped, and so is the second a.
TEST_F(LocationPhotosTest, TheGalleryPutsTheMainPhotoFirstWithoutRepeats) {
    Location loc;
    loc.kep_url = QStringLiteral("https://x/b.jpg");
    loc.kepek = {QStringLiteral("https://x/a.jpg"), QStringLiteral("https://x/b.jpg"),
                 QStringLiteral("https://x/a.jpg"), QStringLiteral("https://x/c.jpg")};
    EXPECT_EQ(LocationPhotos::galleryOf(loc),
              QStringList({"https://x/b.jpg", "https://x/a.jpg", "https://x/c.jpg"}));
    // With no cover set, the list order stands and its first photo, a, leads.
    loc.kep_url.reset();
    EXPECT_EQ(LocationPhotos::galleryOf(loc).first(), "https://x/a.jpg");
}

TEST_F(LocationPhotosTest, MainPhotoOnlyWithExactlyOneSelectedAndItIsStored) {
    const QStringList urls = uploadPhotos(3);
    auto photos = photosOf(locationWith(urls, urls[0]));
    // The task stays open as long as the dialog does, so it is held here while the test clicks.
    // runTask() later sees it through, and only then is it certain that the write has finished and
    // the row can be read.
    auto task = photos->manageGallery();
    GalleryManageDialog *d = manageDialog();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->tiles().size(), 3);
    EXPECT_TRUE(d->tiles()[0]->isCover());
    EXPECT_FALSE(d->mainButton()->isVisible());
    EXPECT_FALSE(d->deleteButton()->isEnabled());
    EXPECT_EQ(d->deleteButton()->text(), "Törlés");
    tap(d, 1);
    EXPECT_TRUE(d->mainButton()->isVisible());
    EXPECT_EQ(d->mainButton()->text(), "Legyen főkép");
    EXPECT_EQ(d->deleteButton()->text(), "Törlés (1)");
    tap(d, 2);
    EXPECT_FALSE(d->mainButton()->isVisible());
    EXPECT_EQ(d->deleteButton()->text(), "Törlés (2)");
    // The second tap on tile 2 brings the selection from two back to one, which makes the main
    // photo button available again for the click below.
    tap(d, 2);
    EXPECT_EQ(d->selection(), QStringList{urls[1]});
    QTest::mouseClick(d->mainButton(), Qt::LeftButton);
    runTask(std::move(task));
    EXPECT_EQ(photos->cover(), urls[1]);
    // The cover in memory and the stored row are checked separately, as the object could show a
    // new cover that never reached the database.
    EXPECT_EQ(row(photos->location().id).value("kep_url").toString(), urls[1]);
    EXPECT_EQ(changes, 1);
}

TEST_F(LocationPhotosTest, SelectAllTurnsIntoClearSelection) {
    const QStringList urls = uploadPhotos(2);
    auto photos = photosOf(locationWith(urls, urls[0]));
    auto task = photos->manageGallery();
    GalleryManageDialog *d = manageDialog();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->selectAllButton()->text(), "Mind kijelölése");
    QTest::mouseClick(d->selectAllButton(), Qt::LeftButton);
    // The selection lists the photos in gallery order, so it can be compared with urls directly.
    EXPECT_EQ(d->selection(), urls);
    EXPECT_EQ(d->selectAllButton()->text(), "Kijelölés törlése");
    EXPECT_EQ(d->deleteButton()->text(), "Törlés (2)");
    for (GalleryManageTile *t : d->tiles()) EXPECT_TRUE(t->isSelected());
    QTest::mouseClick(d->selectAllButton(), Qt::LeftButton);
    EXPECT_TRUE(d->selection().isEmpty());
    EXPECT_EQ(d->deleteButton()->text(), "Törlés");
    EXPECT_FALSE(d->deleteButton()->isEnabled());
    EXPECT_EQ(d->selectAllButton()->text(), "Mind kijelölése");
    // "Kész" closes without a change.
    QTest::mouseClick(d->doneButton(), Qt::LeftButton);
    runTask(std::move(task));
    EXPECT_EQ(changes, 0);
    // Selecting and clearing is state of the dialog alone; the gallery is the same as before it
    // opened.
    EXPECT_EQ(photos->gallery(), urls);
}

TEST_F(LocationPhotosTest, DeletingTheCoverMakesTheFirstRemainingPhotoTheCover) {
    const QStringList urls = uploadPhotos(3);
    auto photos = photosOf(locationWith(urls, urls[0]));
    auto task = photos->manageGallery();
    GalleryManageDialog *d = manageDialog();
    ASSERT_TRUE(d);
    // Tapped in reverse order, and including the cover. Removing urls[0] and urls[2] leaves
    // urls[1], which then has to take over as cover although it was neither first nor selected.
    tap(d, 2);
    tap(d, 0);
    QTest::mouseClick(d->deleteButton(), Qt::LeftButton);
    // The delete button only asks; the removal waits for this second dialog, whose title carries
    // the number of selected photos, here 2.
    QDialog *confirm = confirmDialog();
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->findChild<QLabel *>("confirmTitle")->text(), "Törlöd a kijelölt 2 képet?");
    QTest::mouseClick(confirm->findChild<QPushButton *>("confirmButton"), Qt::LeftButton);
    runTask(std::move(task));
    EXPECT_EQ(photos->gallery(), QStringList{urls[1]});
    EXPECT_EQ(photos->cover(), urls[1]);
    const QJsonObject stored = row(photos->location().id);
    EXPECT_EQ(stored.value("kep_url").toString(), urls[1]);
    EXPECT_EQ(stored.value("kepek").toArray(), QJsonArray({urls[1]}));
    // Two photos removed and a new cover chosen still count as one change.
    EXPECT_EQ(changes, 1);
}

TEST_F(LocationPhotosTest, CancellingTheConfirmationKeepsEverything) {
    const QStringList urls = uploadPhotos(2);
    auto photos = photosOf(locationWith(urls, urls[0]));
    // Called directly, without the management dialog. The task stops at the confirmation, and the
    // title for a single photo has its own wording without a number.
    auto task = photos->deleteImages({urls[1]});
    QDialog *confirm = confirmDialog();
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->findChild<QLabel *>("confirmTitle")->text(), "Törlöd ezt a képet?");
    QTest::mouseClick(confirm->findChild<QPushButton *>("cancelButton"), Qt::LeftButton);
    runTask(std::move(task));
    EXPECT_EQ(photos->gallery(), urls);
    EXPECT_EQ(row(photos->location().id).value("kepek").toArray().size(), 2);
    EXPECT_EQ(changes, 0);
}

TEST_F(LocationPhotosTest, WithoutConfirmationAStripMarkRemovesAtOnceAndTheLastLeavesNoCover) {
    confirmDelete().set(false);
    const QStringList urls = uploadPhotos(2);
    auto photos = photosOf(locationWith(urls, urls[0]));
    // No click is needed here: with the confirmation off, nothing holds the task up and runTask()
    // can take it straight to its end.
    runTask(photos->deleteImages({urls[1]}));
    EXPECT_FALSE(window.findChild<QDialog *>(QStringLiteral("confirmDeleteDialog")));
    EXPECT_EQ(photos->gallery(), QStringList{urls[0]});
    // Removing a photo that is not the cover leaves the cover alone; the second removal takes the
    // cover itself with nothing left to replace it.
    EXPECT_EQ(photos->cover(), urls[0]);
    runTask(photos->deleteImages({urls[0]}));
    EXPECT_TRUE(photos->gallery().isEmpty());
    EXPECT_FALSE(photos->cover().has_value());
    const QJsonObject stored = row(photos->location().id);
    // isNull() is false for a missing key, so the row has to hold kep_url as a real null and not
    // as an empty string.
    EXPECT_TRUE(stored.value("kep_url").isNull());
    EXPECT_TRUE(stored.value("kepek").toArray().isEmpty());
    EXPECT_EQ(changes, 2);
    // With no photos the viewer does not open.
    photos->openGallery();
    EXPECT_FALSE(window.findChild<LocationGalleryViewer *>());
}

TEST_F(LocationPhotosTest, ARefusedMainPhotoWritePutsTheCoverBack) {
    const QStringList urls = uploadPhotos(2);
    // A location of another team: row security lets the write change nothing.
    const QString other = LocalBackend::shared().createUser(
        LocalBackend::shared().uniqueEmail(QStringLiteral("othermain")), QStringLiteral("pw-x-123"));
    const QString otherTeam = LocalBackend::shared().createTeam(QStringLiteral("Más csapat"), other);
    // The location is created first and then moved by SQL. The loc in memory is not read again, so
    // the object under test works with the values from before the move.
    Location loc = locationWith(urls, urls[0]);
    LocalBackend::shared().sql(
        QStringLiteral("update public.locations set team_id = $2, project_id = null where id = $1"),
        {loc.id, otherTeam});
    auto photos = photosOf(loc);
    int rebuilt = 0;
    // Connected before the dialog opens, so that both the early update and the step back are
    // counted.
    QObject::connect(photos.get(), &LocationPhotos::changed, [&] { ++rebuilt; });
    auto task = photos->manageGallery();
    GalleryManageDialog *d = manageDialog();
    ASSERT_TRUE(d);
    tap(d, 1);
    QTest::mouseClick(d->mainButton(), Qt::LeftButton);
    runTask(std::move(task));
    EXPECT_EQ(photos->cover(), urls[0]);
    EXPECT_EQ(rebuilt, 2);  // the new cover at once, then the old one back
    EXPECT_TRUE(snackText().startsWith("Mentés sikertelen: ")) << snackText().toStdString();
    EXPECT_EQ(row(loc.id).value("kep_url").toString(), urls[0]);
    // The changed signal fires for what is shown, even when it is taken back; the callback stays
    // silent because nothing was stored.
    EXPECT_EQ(changes, 0);
}

TEST_F(LocationPhotosTest, AFailedRemovalShowsItsErrorAndKeepsTheGallery) {
    confirmDelete().set(false);
    const QStringList urls = uploadPhotos(2);
    auto photos = photosOf(locationWith(urls, urls[0]));
    // With the backend down the request itself fails, unlike a refused write that merely changes
    // no row. The error ends up in the snack message and does not leave the task as an exception.
    LocalBackend::shared().stop();
    runTask(photos->deleteImages({urls[1]}));
    // The backend is shared between tests, so it is brought back before anything is checked.
    LocalBackend::shared().start();
    EXPECT_EQ(photos->gallery(), urls);
    EXPECT_FALSE(snackText().isEmpty());
    EXPECT_EQ(changes, 0);
}

TEST_F(LocationPhotosTest, TheViewerOpensOnTheCoverInTheGridOrOnAPhoto) {
    const QStringList urls = uploadPhotos(4);
    auto photos = photosOf(locationWith(urls, urls[0]));
    // Changing the cover here does not reorder the gallery: the viewer opens at index 1, the place
    // of urls[1], not at 0.
    photos->setCover(urls[1]);
    photos->openGallery();
    auto *viewer = window.findChild<LocationGalleryViewer *>();
    ASSERT_TRUE(viewer);
    EXPECT_TRUE(viewer->isGrid());
    EXPECT_EQ(viewer->index(), 1);
    viewer->close();
    // A closed viewer may still be waiting for its deferred deletion. Delivering that event now
    // keeps the next findChild() from returning the old viewer.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    photos->openPhoto(urls[2]);
    viewer = window.findChild<LocationGalleryViewer *>();
    ASSERT_TRUE(viewer);
    EXPECT_EQ(photos->cover(), urls[2]);
    EXPECT_FALSE(viewer->isGrid());
    // The title counts from one: urls[2] has index 2, so it is the third of four.
    EXPECT_EQ(viewer->title(), "3 / 4");
    viewer->close();
}

// ---- Stock submission

class StockPublishTest : public PhotoTest {};

TEST_F(StockPublishTest, WithoutTheRightNoButtonAndADirectInsertIsRefused) {
    const QStringList urls = uploadPhotos(1);
    const Location loc = locationWith(urls, urls[0]);
    StockPublishButton publish(loc, &window, client.get());
    // The right is fetched asynchronously. Without this wait canPublish() could be false just
    // because the answer has not arrived, and the checks below would prove nothing.
    ASSERT_TRUE(spinUntil([&] { return publish.rightKnown(); }));
    EXPECT_FALSE(publish.canPublish());
    // isVisibleTo() tells whether the widget would show if window were shown, so the check does
    // not depend on window being on screen.
    EXPECT_FALSE(publish.isVisibleTo(&window));

    // The request the button would send, made directly, is refused by the backend.
    LocationService svc(*client);
    // The exception alone does not show that nothing was written, so the rows without a team,
    // which is how a submission is stored, are counted as well.
    EXPECT_ANY_THROW(runTask(svc.publishToStock(loc)));
    EXPECT_EQ(LocalBackend::shared().sqlValue(
                  QStringLiteral("select count(*) from public.locations where created_by = $1 "
                                 "and team_id is null"),
                  {userId}),
              "0");
    // And the user cannot grant the right to themselves.
    EXPECT_ANY_THROW(runTask(client->from(QStringLiteral("profiles"))
                                 .update(QJsonObject{{"feltoltes_jog", true}})
                                 .eq(QStringLiteral("id"), userId)
                                 .execute()));
    // The cast to text makes PostgreSQL return the word false instead of its short form f.
    EXPECT_EQ(LocalBackend::shared().sqlValue(
                  QStringLiteral("select feltoltes_jog::text from public.profiles where id = $1"),
                  {userId}),
              "false");
}

TEST_F(StockPublishTest, WithTheRightASubmissionIsWrittenAndTheButtonGivesWay) {
    // Granted before the button is created, so that its query already finds the right in place.
    LocalBackend::shared().sql(
        QStringLiteral("update public.profiles set feltoltes_jog = true where id = $1"), {userId});
    const QStringList urls = uploadPhotos(1);
    const Location loc = locationWith(urls, urls[0]);
    StockPublishButton publish(loc, &window, client.get());
    ASSERT_TRUE(spinUntil([&] { return publish.rightKnown(); }));
    ASSERT_TRUE(publish.canPublish());
    EXPECT_TRUE(publish.button()->isVisibleTo(&window));
    EXPECT_EQ(publish.button()->text(), "Publikálás a stockra");
    EXPECT_FALSE(publish.submittedLabel()->isVisibleTo(&window));
    QTest::mouseClick(publish.button(), Qt::LeftButton);
    // Checked right after the click, before the event loop runs again: the button has to be
    // disabled at once, or a second click could send a second submission.
    EXPECT_TRUE(publish.publishing());
    EXPECT_FALSE(publish.button()->isEnabled());
    ASSERT_TRUE(spinUntil([&] { return publish.published(); }));
    EXPECT_FALSE(publish.button()->isVisibleTo(&window));
    EXPECT_TRUE(publish.submittedLabel()->isVisibleTo(&window));
    EXPECT_EQ(publish.submittedLabel()->text(), "Jóváhagyásra beküldve");
    EXPECT_EQ(snackText(), "Beküldve jóváhagyásra (stock)");
    const auto rows = LocalBackend::shared().sql(
        QStringLiteral("select nev, kep_url, publikalas_statusz from public.locations "
                       "where created_by = $1 and team_id is null"),
        {userId});
    // An assertion, because the cells of row 0 are read next. Exactly one row also shows that one
    // click made one submission.
    ASSERT_EQ(rows.rows.size(), 1u);
    EXPECT_EQ(rows.text(0, 0), "Villa Rosa");
    EXPECT_EQ(rows.text(0, 1), urls[0]);
    EXPECT_EQ(rows.text(0, 2), "fuggoben");
}

TEST_F(StockPublishTest, AFailedSubmissionShowsItsMessageAndTheButtonComesBack) {
    LocalBackend::shared().sql(
        QStringLiteral("update public.profiles set feltoltes_jog = true where id = $1"), {userId});
    const Location loc = locationWith({});
    StockPublishButton publish(loc, &window, client.get());
    ASSERT_TRUE(spinUntil([&] { return publish.canPublish(); }));
    // The right taken away after the dialog asked: the backend refuses.
    LocalBackend::shared().sql(
        QStringLiteral("update public.profiles set feltoltes_jog = false where id = $1"), {userId});
    // Called directly and not by a click, so that runTask() can follow it to the end. The refusal
    // is handled inside publish(): it shows the message and resets the state, so the user can try
    // again.
    runTask(publish.publish());
    EXPECT_FALSE(publish.published());
    EXPECT_FALSE(publish.publishing());
    EXPECT_TRUE(publish.button()->isEnabled());
    EXPECT_TRUE(publish.button()->isVisibleTo(&window));
    EXPECT_EQ(snackText(), "Publikálás sikertelen (van feltöltési jogod?)");
}

// ---- Address from the map

class AddressMapTest : public PhotoTest {
protected:
    testing_support::OutsideServices outside;
};

// Follows an address from the search to the form: the picker's result goes into the field and the
// button's coordinates, and the row changes only when setAddress() is called.
TEST_F(AddressMapTest, APickedPointFillsTheFieldAndCoordinatesAndWritesNothing) {
    const Location loc = locationWith({});
    QLineEdit field(&window);
    field.setText(QStringLiteral("  "));
    AddressMapButton button(&field, &window);
    EXPECT_EQ(button.toolTip(), "Cím a térképről");
    QTest::mouseClick(&button, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return button.picker() && button.picker()->isVisible(); }));
    LocationAddressPicker *picker = button.picker();
    EXPECT_TRUE(picker->addressField()->text().isEmpty());  // blanks count as no address
    picker->searchField()->setText(QStringLiteral("Országház"));
    QTest::keyClick(picker->searchField(), Qt::Key_Return);
    // Hits alone are not enough; loading must have ended too, so that the list is not replaced
    // while its first row is being clicked.
    ASSERT_TRUE(spinUntil([&] { return !picker->hits().isEmpty() && !picker->isLoading(); }));
    QListWidget *list = picker->hitList();
    // Item views receive mouse events on their viewport, and visualItemRect() gives the row's
    // place in viewport coordinates.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(0)).center());
    ASSERT_TRUE(picker->pickedPoint());
    // Point and address are copied before the picker is accepted, as it may no longer exist when
    // they are compared.
    const LatLng point = *picker->pickedPoint();
    const QString address = picker->addressField()->text();
    int picked = 0;
    QObject::connect(&button, &AddressMapButton::picked, [&] { ++picked; });
    QTest::mouseClick(picker->useButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return picked == 1; }));
    EXPECT_EQ(field.text(), address);
    EXPECT_EQ(button.lat(), point.lat);
    EXPECT_EQ(button.lng(), point.lng);
    const QJsonObject before = row(loc.id);
    EXPECT_TRUE(before.value("pontos_cim").isNull());
    EXPECT_TRUE(before.value("lat").isNull());

    // The edit form's save writes them.
    LocationService svc(*client);
    runTask(svc.setAddress(loc.id, field.text(), button.lat(), button.lng()));
    const QJsonObject after = row(loc.id);
    EXPECT_EQ(after.value("pontos_cim").toString(), address);
    // The latitude has been through the database and JSON, so a difference of a few units in the
    // last place is allowed.
    EXPECT_DOUBLE_EQ(after.value("lat").toDouble(), point.lat);
}

TEST_F(AddressMapTest, CancellingThePickerChangesNothing) {
    QLineEdit field(&window);
    field.setText(QStringLiteral("Dobó tér"));
    AddressMapButton button(&field, &window);
    // Known coordinates decide where the picker opens: its map is centred on them.
    button.setCoordinates(47.9025, 20.3772);
    QTest::mouseClick(&button, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return button.picker() && button.picker()->isVisible(); }));
    LocationAddressPicker *picker = button.picker();
    EXPECT_EQ(picker->addressField()->text(), "Dobó tér");
    // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
    // inside the braces.
    EXPECT_EQ(picker->mapView()->center(), (LatLng{47.9025, 20.3772}));
    picker->reject();
    // The button drops its picker once it closes, so the local picker pointer must not be used
    // after this wait.
    ASSERT_TRUE(spinUntil([&] { return !button.picker(); }));
    EXPECT_EQ(field.text(), "Dobó tér");
    EXPECT_EQ(button.lat(), 47.9025);
    EXPECT_EQ(button.lng(), 20.3772);
}

// ---- Pictures

TEST_F(LocationPhotosTest, ManagementDialogWithASelectionPng) {
    const QStringList urls = uploadPhotos(7, QSize(320, 220));
    for (const bool dark : {false, true}) {
        // The theme is set before the dialog is built, and each round has its own photos object
        // and dialog.
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        auto photos = photosOf(locationWith(urls, urls[0]));
        auto task = photos->manageGallery();
        GalleryManageDialog *d = manageDialog();
        ASSERT_TRUE(d);
        tap(d, 1);
        tap(d, 3);
        // Waits until the picture source holds every photo at size 400, so that the tiles are not
        // saved half loaded. The result is not checked: if the wait runs out, the picture is saved
        // as it stands.
        spinUntil([&] {
            for (const QString &u : urls)
                if (PhotoPictureSource::instance().peek(u, 400).isNull()) return false;
            return true;
        });
        d->adjustSize();
        testing_support::savePng(d, dark ? "photos_manage_dark" : "photos_manage_light");
        // Closing the dialog and finishing the task ends the round before photos is destroyed, and
        // keeps the next lookup from finding this dialog.
        QTest::mouseClick(d->doneButton(), Qt::LeftButton);
        runTask(std::move(task));
    }
    // The theme applies to the whole application, so light is put back for the tests that follow.
    Kvo::apply(ThemeMode::Light);
}
