// The location picker over a list given to it, and over a list that fails to load.
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <stdexcept>

#include <gtest/gtest.h>

#include "screens/locations/location_picker_dialog.h"
#include "support/png.h"
#include "support/task_runner.h"

using testing_support::spinUntil;

namespace {

// The last two texts default to null, so a location without set name and place can be written
// briefly.
Location place(qint64 id, std::optional<QString> nev, std::optional<QString> kodnev,
               std::optional<QString> setNev = std::nullopt,
               std::optional<QString> hely = std::nullopt) {
    Location l;
    l.id = id;
    l.nev = std::move(nev);
    l.kodnev = std::move(kodnev);
    l.set_nev = std::move(setNev);
    l.hely = std::move(hely);
    return l;
}

// The ids fall from 4 to 1, which makes a changed order visible. Between them the rows cover a
// code name, a plain name, no name at all and a set name.
QList<Location> pool() {
    return {place(4, "Gellért fürdő", "FÜRDŐ", "Uszoda", "Budapest XI."),
            place(3, "Régi gyár", std::nullopt, std::nullopt, "Csepel"),
            place(2, std::nullopt, std::nullopt), place(1, "Tanya", "Nagymama háza", "Konyha")};
}

QCoro::Task<QList<Location>> givePool() {
    co_return pool();
}

// The co_return after the throw is never reached, but it makes the function a coroutine. The
// exception therefore travels in the task and surfaces when the picker awaits it, not at the call.
QCoro::Task<QList<Location>> failToLoad() {
    throw std::runtime_error("offline és nincs mentett adat");
    co_return {};
}

QList<qint64> idsOf(const QList<Location> &list) {
    QList<qint64> ids;
    for (const Location &l : list) ids.append(l.id);
    return ids;
}

}  // namespace

TEST(LocationPickerTest, FiltersAsTheUserTypesAndChoosesATappedRow) {
    QWidget window;
    window.setLocale(QLocale(QStringLiteral("hu")));
    LocationPickerDialog picker(&givePool, &window);
    picker.show();
    ASSERT_TRUE(spinUntil([&] { return !picker.isLoading(); }));
    EXPECT_EQ(idsOf(picker.shown()), (QList<qint64>{4, 3, 2, 1}));
    QAbstractItemModel *model = picker.listView()->model();
    // The code name wins over the name "Gellért fürdő" as the display text.
    EXPECT_EQ(model->index(0, 0).data().toString(), "FÜRDŐ");
    // The second line joins set name and place; with only one of them the separator is dropped,
    // and with neither it is empty.
    EXPECT_EQ(model->index(0, 0).data(Qt::UserRole + 1).toString(), "Uszoda · Budapest XI.");
    EXPECT_EQ(model->index(1, 0).data(Qt::UserRole + 1).toString(), "Csepel");
    EXPECT_EQ(model->index(2, 0).data().toString(), "Névtelen helyszín");
    EXPECT_EQ(model->index(2, 0).data(Qt::UserRole + 1).toString(), "");
    EXPECT_EQ(picker.searchField()->placeholderText(), "Keresés…");

    // For "a", 4 matches through "Uszoda" and 1 through "Nagymama háza", while "Régi gyár" has
    // only "á". For " tanya", the joined text "Nagymama háza Tanya" supplies the blank.
    const struct {
        const char *query;
        QList<qint64> ids;
    } cases[] = {
        {"fürdő", {4}},    // the code name in another case
        {"gellért", {4}},  // the name behind a code name
        {"konyha", {1}},   // the set name
        {"a", {4, 1}},     // order kept; "á" is another letter
        {"csepel", {}},    // the place is not searched
        {" tanya", {1}},   // not trimmed: the blank joins display name and name
        {"", {4, 3, 2, 1}},
    };
    for (const auto &c : cases) {
        picker.searchField()->setText(QString::fromUtf8(c.query));
        // Read directly after setText, so the filter has to take effect at once, without a delay.
        EXPECT_EQ(idsOf(picker.shown()), c.ids) << c.query;
    }

    picker.searchField()->setText("gyár");
    // Only id 3 is left, so it sits in row 0. visualRect gives viewport coordinates, hence the
    // click goes to the viewport and not the list itself.
    const QRect row = picker.listView()->visualRect(model->index(0, 0));
    QTest::mouseClick(picker.listView()->viewport(), Qt::LeftButton, {}, row.center());
    ASSERT_TRUE(picker.result());
    EXPECT_EQ(picker.result()->id, 3);
}

TEST(LocationPickerTest, AFailedLoadLeavesAnEmptyList) {
    QWidget window;
    window.setLocale(QLocale(QStringLiteral("en")));
    LocationPickerDialog picker(&failToLoad, &window);
    // Loading must also end when the task throws, or this wait would time out.
    ASSERT_TRUE(spinUntil([&] { return !picker.isLoading(); }));
    EXPECT_TRUE(picker.shown().isEmpty());
    EXPECT_EQ(picker.findChild<QPushButton *>("cancelButton")->text(), "Cancel");
    QTest::mouseClick(picker.findChild<QPushButton *>("cancelButton"), Qt::LeftButton);
    EXPECT_EQ(picker.result(), std::nullopt);
}

TEST(LocationPickerTest, Png) {
    QWidget window;
    window.setLocale(QLocale(QStringLiteral("hu")));
    LocationPickerDialog picker(&givePool, &window);
    picker.show();
    ASSERT_TRUE(spinUntil([&] { return !picker.isLoading(); }));
    // Saved after loading, so the picture shows the rows.
    testing_support::savePng(&picker, "location_picker_dialog");
}
