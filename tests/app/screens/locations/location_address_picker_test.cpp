// The address picker against the stand-ins of the geocoding services and map tiles.
#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QToolButton>
#include <chrono>

#include <gtest/gtest.h>

#include "platform/mapview/map_view.h"
#include "screens/locations/location_address_picker.h"
#include "support/event_markers.h"
#include "support/outside_services.h"
#include "support/png.h"
#include "support/task_runner.h"

using testing_support::OutsideServices;
using testing_support::spin;
using testing_support::spinUntil;
using namespace std::chrono_literals;

namespace {

struct AddressPickerTest : testing::Test {
    OutsideServices outside;
    QWidget window;  // the localisation scope the dialogs open in

    void SetUp() override {
        outside.clearLog();
        setLanguage("hu");
    }
    void setLanguage(const char *code) { window.setLocale(QLocale(QString::fromLatin1(code))); }

    // Types letter by letter, 60 ms apart, as key events (accented letters included). The
    // events waiting are handled right after each letter, and none while the time passes, so a
    // timer the letter started cannot fire within the burst however slow the machine is.
    static void type(QLineEdit *field, const QString &text) {
        for (const QChar c : text) {
            QThread::msleep(60);
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(field, &press);
            QApplication::sendEvent(field, &release);
            QCoreApplication::processEvents();
        }
    }
    // Waits for the search answer to be shown.
    static bool waitForHits(LocationAddressPicker &picker) {
        return spinUntil([&] { return !picker.hits().isEmpty() && !picker.isLoading(); }, 10s);
    }
};

}  // namespace

TEST_F(AddressPickerTest, OpensOnBudapestWithoutAPointAndOnThePointWithOne) {
    LocationAddressPicker empty({}, std::nullopt, &window);
    EXPECT_EQ(empty.mapView()->center(), (LatLng{47.4979, 19.0402}));
    EXPECT_EQ(empty.mapView()->zoom(), 11);
    EXPECT_TRUE(empty.mapView()->markers().isEmpty());
    EXPECT_FALSE(empty.useButton()->isEnabled());
    EXPECT_EQ(empty.useButton()->text(), "Cím használata");
    EXPECT_EQ(empty.searchField()->placeholderText(), "Keress címet, helyet…");
    EXPECT_EQ(empty.mapView()->minZoom(), 3);
    EXPECT_EQ(empty.mapView()->maxZoom(), 18);
    EXPECT_TRUE(empty.mapView()->tileUrlTemplate().contains(
        "/styles/v1/mapbox/satellite-streets-v12/tiles/256/{z}/{x}/{y}@2x?access_token="));

    const LatLng eger{47.9025, 20.3772};
    setLanguage("en");
    LocationAddressPicker withPoint("Dobó tér", eger, &window);
    EXPECT_EQ(withPoint.mapView()->center(), eger);
    EXPECT_EQ(withPoint.mapView()->zoom(), 15);
    ASSERT_EQ(withPoint.mapView()->markers().size(), 1);
    EXPECT_EQ(withPoint.mapView()->markers()[0].position, eger);
    EXPECT_EQ(withPoint.mapView()->markers()[0].size, QSizeF(42, 42));
    EXPECT_EQ(withPoint.mapView()->markers()[0].alignment, MarkerAlignment::Above);
    EXPECT_TRUE(withPoint.useButton()->isEnabled());
    EXPECT_EQ(withPoint.addressField()->text(), "Dobó tér");
    EXPECT_EQ(withPoint.useButton()->text(), "Use address");
    EXPECT_EQ(withPoint.searchField()->placeholderText(), "Search address, place…");
    EXPECT_EQ(withPoint.findChild<QToolButton *>("closeButton")->toolTip(), "Cancel");
    EXPECT_EQ(withPoint.findChild<QLabel *>("mapHint")->text(), "Tap the map to drop a pin");
}

TEST_F(AddressPickerTest, ABurstOfTypingSendsOneSearchAfterTheLastLetter) {
    LocationAddressPicker picker({}, std::nullopt, &window);
    picker.show();
    type(picker.searchField(), "Eger");
    // 60 ms between letters: no search yet, the 400 ms start again at every letter.
    EXPECT_TRUE(outside.requests("photon").isEmpty());
    ASSERT_TRUE(waitForHits(picker));
    const auto asked = outside.requests("photon");
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].value("q"), "Eger");
    EXPECT_EQ(asked[0].value("limit"), "8");
    // Biased to the map's centre.
    EXPECT_EQ(asked[0].value("lat"), "47.4979");
    EXPECT_EQ(picker.hitList()->count(), picker.hits().size());
    EXPECT_EQ(picker.hitList()->item(0)->text(), picker.hits()[0].label);

    // Clearing the field empties the list 400 ms later (not at once), without a request.
    picker.searchField()->selectAll();
    QTest::keyClick(picker.searchField(), Qt::Key_Backspace);
    EXPECT_FALSE(picker.hits().isEmpty());
    EXPECT_TRUE(spinUntil([&] { return picker.hits().isEmpty(); }));
    EXPECT_EQ(picker.hitList()->count(), 0);
    EXPECT_EQ(outside.requests("photon").size(), 1);
}

TEST_F(AddressPickerTest, EnterSearchesAtOnce) {
    LocationAddressPicker picker({}, std::nullopt, &window);
    picker.show();
    picker.searchField()->setText("Szeged");
    QTest::keyClick(picker.searchField(), Qt::Key_Return);
    EXPECT_TRUE(picker.isLoading());
    ASSERT_TRUE(waitForHits(picker));
    EXPECT_EQ(outside.requests("photon").size(), 1);
    EXPECT_FALSE(picker.isLoading());
}

TEST_F(AddressPickerTest, ChoosingAHitFillsTheStreetAddressAndTheLabel) {
    outside.setBase("photon", OutsideServices::refusingAddress());  // Nominatim's hits only
    LocationAddressPicker picker("régi cím", std::nullopt, &window);
    picker.show();
    type(picker.searchField(), "Országház");
    ASSERT_TRUE(waitForHits(picker));
    QListWidget *list = picker.hitList();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(0)).center());

    EXPECT_EQ(picker.addressField()->text(), "1-3, Kossuth Lajos tér, Lipótváros");
    EXPECT_EQ(picker.searchField()->text(), "Országház, 1-3, Kossuth Lajos tér, Lipótváros");
    EXPECT_TRUE(picker.hits().isEmpty());
    ASSERT_TRUE(picker.pickedPoint());
    EXPECT_NEAR(picker.pickedPoint()->lat, 47.50709, 1e-9);
    EXPECT_EQ(picker.mapView()->center(), *picker.pickedPoint());
    EXPECT_EQ(picker.mapView()->zoom(), 15);
    EXPECT_TRUE(picker.useButton()->isEnabled());
    // The label put into the search field starts no search of its own: past the pause, none runs.
    ASSERT_TRUE(testing_support::spinPastTimers(std::chrono::milliseconds(LocationAddressPicker::kSearchDebounceMs)));
    ASSERT_TRUE(spinUntil([&] { return !picker.isLoading(); }));
    EXPECT_EQ(outside.requests("nominatim").size(), 1);

    QTest::mouseClick(picker.useButton(), Qt::LeftButton);
    EXPECT_EQ(picker.result()->address, "1-3, Kossuth Lajos tér, Lipótváros");
    EXPECT_EQ(picker.result()->pos, *picker.pickedPoint());
}

TEST_F(AddressPickerTest, ATapMovesThePinAndTakesTheAddressFoundThere) {
    LocationAddressPicker picker("Saját leírás", LatLng{46.85, 17.75}, &window);  // Lake Balaton
    picker.show();
    mapview::MapView *map = picker.mapView();
    ASSERT_TRUE(spinUntil([&] { return !map->size().isEmpty(); }));

    // Nothing is found in the middle of the lake: the field keeps its text.
    const QPoint middle(map->width() / 2, map->height() / 2);
    QTest::mouseClick(map, Qt::LeftButton, {}, middle);
    const LatLng tapped = *map->coordinateAt(middle);
    EXPECT_EQ(picker.pickedPoint(), tapped);
    ASSERT_EQ(map->markers().size(), 1);
    EXPECT_EQ(map->markers()[0].position, tapped);
    ASSERT_TRUE(spinUntil([&] {
        for (const auto &r : outside.requests("mapbox"))
            if (r.path.startsWith("/geocoding/")) return true;
        return false;
    }));
    ASSERT_TRUE(spinUntil([&] { return !picker.isLoading(); }));
    EXPECT_EQ(picker.addressField()->text(), "Saját leírás");

    // At the Parliament the address replaces it.
    map->moveTo({47.5071, 19.0456}, 16);
    QTest::mouseClick(map, Qt::LeftButton, {}, middle);
    EXPECT_TRUE(spinUntil([&] { return picker.addressField()->text() != "Saját leírás"; }));
    EXPECT_EQ(picker.addressField()->text(),
              "Országház, Kossuth Lajos tér 1-3, Budapest, 1055, Magyarország");

    // Blanks confirm as an empty address with the point.
    picker.addressField()->setText("   ");
    QTest::mouseClick(picker.useButton(), Qt::LeftButton);
    ASSERT_TRUE(picker.result());
    EXPECT_EQ(picker.result()->address, "");
    EXPECT_EQ(picker.result()->pos, *picker.pickedPoint());
}

TEST_F(AddressPickerTest, ClosingGivesNothingAndDropsLateAnswers) {
    LocationAddressPicker picker("x", std::nullopt, &window);
    picker.show();
    type(picker.searchField(), "Pécs");
    QTest::keyClick(picker.searchField(), Qt::Key_Return);
    QTest::mouseClick(picker.findChild<QToolButton *>("closeButton"), Qt::LeftButton);
    EXPECT_EQ(picker.result(), std::nullopt);
    EXPECT_FALSE(picker.isVisible());
    // The late answer has come, and the pause the typing started is over.
    ASSERT_TRUE(spinUntil([&] { return !picker.isLoading(); }));
    ASSERT_TRUE(testing_support::spinPastTimers(std::chrono::milliseconds(LocationAddressPicker::kSearchDebounceMs)));
    EXPECT_TRUE(picker.hits().isEmpty());
    // The debounce timer was cancelled: only the Enter search went out.
    EXPECT_EQ(outside.requests("photon").size(), 1);
}

TEST_F(AddressPickerTest, PngWithAPickedPointAndHits) {
    LocationAddressPicker picker("1-3, Kossuth Lajos tér, Lipótváros", LatLng{47.5071, 19.0456},
                                 &window);
    picker.show();
    type(picker.searchField(), "Budapest");
    ASSERT_TRUE(waitForHits(picker));
    EXPECT_TRUE(spinUntil([&] {
        return picker.mapView()->pendingTileRequests() == 0 &&
               !outside.requests("mapbox").isEmpty();
    }));
    spin(100ms);
    const QString path = testing_support::savePng(&picker, "location_address_picker");
    EXPECT_TRUE(QFile::exists(path));
}
