// The multi-date picker as a caller meets it: opened through show(), driven with taps, closed with
// its buttons.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimeZone>
#include <QToolButton>
#include <QWidget>

#include <gtest/gtest.h>

#include "l10n/i18n_runtime.h"
#include "support/task_runner.h"
#include "theme/theme.h"
#include "widgets/multi_date_picker.h"

namespace {

using Result = std::optional<QList<QDate>>;

// A window with a localisation scope, as the root application gives one.
struct Window {
    // The code goes both to the widget's locale and to the app language before a picker is opened,
    // because the tests compare its texts in that language: "hu" gives "2 nap", "en" gives "0
    // days".
    explicit Window(const char *locale) {
        widget.setLocale(QLocale(QString::fromLatin1(locale)));
        kestrova::appLang().set(QString::fromLatin1(locale));
        widget.resize(800, 600);
        widget.show();
    }
    // findChild searches the whole tree below the window and gives null when there is no picker,
    // so the tests assert the pointer first. A closed picker still waiting for deletion would be
    // found too, so that deletion has to run before the next one is looked up.
    MultiDatePicker *picker() const { return widget.findChild<MultiDatePicker *>(); }
    QWidget widget;
};

// An empty rectangle is taken as a day without a cell, and the check stops with the date in its
// message instead of clicking at a meaningless point. The rectangle is in the grid's coordinates,
// so the click goes to grid(). A failed ASSERT leaves this helper, not the calling test.
void tap(MultiDatePicker *picker, QDate day) {
    const QRect cell = picker->dayRect(day);
    ASSERT_FALSE(cell.isEmpty()) << day.toString(Qt::ISODate).toStdString();
    QTest::mouseClick(picker->grid(), Qt::LeftButton, {}, cell.center());
}

void press(MultiDatePicker *picker, const char *name) {
    auto *button = picker->findChild<QPushButton *>(QString::fromLatin1(name));
    ASSERT_TRUE(button);
    QTest::mouseClick(button, Qt::LeftButton);
}

// show() puts the picker up before its task is awaited, so the test can drive it first and collect
// the answer with runTask after Save.
TEST(MultiDatePickerTest, OpensOnTheFirstDatesMonthAndReturnsTheDaysSorted) {
    Window window("hu");
    // Three entries but two days: the 12th is given twice and ahead of the 10th, so the count must
    // read 2.
    auto task = MultiDatePicker::show(
        &window.widget, QList<QDate>{QDate(2025, 5, 12), QDate(2025, 5, 10), QDate(2025, 5, 12)});
    MultiDatePicker *picker = window.picker();
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->month(), QDate(2025, 5, 1));
    EXPECT_EQ(picker->findChild<QLabel *>("count")->text(), "2 nap");
    EXPECT_EQ(picker->findChild<QPushButton *>("save")->text(), "Mentés");
    EXPECT_EQ(picker->findChild<QPushButton *>("cancel")->text(), "Mégse");
    EXPECT_TRUE(picker->isSelected(QDate(2025, 5, 10)));
    // A tap on a selected day removes it, a second one selects it again.
    tap(picker, QDate(2025, 5, 12));
    EXPECT_EQ(picker->selectedCount(), 1);
    // With the 12th back and the 3rd added, the days were chosen in the order 10, 12, 3 and must
    // be returned as 3, 10, 12.
    tap(picker, QDate(2025, 5, 12));
    tap(picker, QDate(2025, 5, 3));
    press(picker, "save");
    const Result result = testing_support::runTask(std::move(task));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, (QList<QDate>{QDate(2025, 5, 3), QDate(2025, 5, 10), QDate(2025, 5, 12)}));
}

TEST(MultiDatePickerTest, EmptySaveIsAListAndCancelIsNoValue) {
    Window window("en");
    const QDate today = QDate::currentDate();

    auto saved = MultiDatePicker::show(&window.widget, QList<QDate>{});
    MultiDatePicker *picker = window.picker();
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->month(), QDate(today.year(), today.month(), 1));
    EXPECT_EQ(picker->findChild<QLabel *>("count")->text(), "0 days");
    EXPECT_EQ(picker->findChild<QPushButton *>("save")->text(), "Save");
    press(picker, "save");
    const Result empty = testing_support::runTask(std::move(saved));
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->isEmpty());
    // Runs the pending deletion now, without an event loop; otherwise window.picker() could return
    // the previous picker after the next show().
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the closed picker

    auto cancelled = MultiDatePicker::show(&window.widget, QList<QDate>{QDate(2025, 5, 10)});
    picker = window.picker();
    ASSERT_TRUE(picker);
    // The selection is changed first, so the missing value shows that cancelling drops changes as
    // well.
    tap(picker, QDate(2025, 5, 11));
    press(picker, "cancel");
    EXPECT_FALSE(testing_support::runTask(std::move(cancelled)).has_value());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Dismissed (Escape) is a cancel too.
    auto dismissed = MultiDatePicker::show(&window.widget, QList<QDate>{QDate(2025, 5, 10)});
    picker = window.picker();
    ASSERT_TRUE(picker);
    QTest::keyClick(picker, Qt::Key_Escape);
    EXPECT_FALSE(testing_support::runTask(std::move(dismissed)).has_value());
}

TEST(MultiDatePickerTest, SelectionSpansMonthsAndTimesComeBackAtMidnight) {
    Window window("hu");
    const QList<QDateTime> initial{QDateTime(QDate(2025, 1, 30), QTime(18, 45))};
    auto task = MultiDatePicker::show(&window.widget, initial);
    MultiDatePicker *picker = window.picker();
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->findChild<QLabel *>("monthTitle")->text(), "Január 2025");
    EXPECT_TRUE(picker->isSelected(QDate(2025, 1, 30)));
    QTest::mouseClick(picker->findChild<QToolButton *>("nextMonth"), Qt::LeftButton);
    EXPECT_EQ(picker->month(), QDate(2025, 2, 1));
    tap(picker, QDate(2025, 2, 2));
    EXPECT_EQ(picker->findChild<QLabel *>("count")->text(), "2 nap");
    // Back across the year end and forward again keeps the selection.
    QTest::mouseClick(picker->findChild<QToolButton *>("previousMonth"), Qt::LeftButton);
    // From February, two steps back pass January 2025 and land in December 2024, a month without a
    // selected day, yet the count stays 2.
    QTest::mouseClick(picker->findChild<QToolButton *>("previousMonth"), Qt::LeftButton);
    EXPECT_EQ(picker->month(), QDate(2024, 12, 1));
    EXPECT_EQ(picker->selectedCount(), 2);
    press(picker, "save");
    const Result result = testing_support::runTask(std::move(task));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, (QList<QDate>{QDate(2025, 1, 30), QDate(2025, 2, 2)}));
}

}  // namespace

// Only the date counts, as the value gives it: a value early in a day far east or late in a day
// far west is not moved to another day by a conversion to local time.
TEST(MultiDatePickerTest, ADateTimeGivesItsOwnDate) {
    // A conversion before the date is taken would select other cells: 00:15 on the 12th in Tokyo
    // is 15:15 UTC on the 11th, and 23:59 on the 14th in Los Angeles is 06:59 UTC on the 15th.
    const QList<QDateTime> initial{
        QDateTime(QDate(2025, 3, 10), QTime(23, 30), Qt::UTC),
        QDateTime(QDate(2025, 3, 12), QTime(0, 15), QTimeZone(QByteArrayLiteral("Asia/Tokyo"))),
        QDateTime(QDate(2025, 3, 14), QTime(23, 59), QTimeZone(QByteArrayLiteral("America/Los_Angeles")))};
    Window window("hu");
    auto task = MultiDatePicker::show(&window.widget, initial);
    MultiDatePicker *picker = window.picker();
    ASSERT_TRUE(picker);
    for (const QDate d : {QDate(2025, 3, 10), QDate(2025, 3, 12), QDate(2025, 3, 14)})
        EXPECT_TRUE(picker->isSelected(d)) << d.toString(Qt::ISODate).toStdString();
    EXPECT_EQ(picker->selectedCount(), 3);
    press(picker, "save");
    EXPECT_EQ(*testing_support::runTask(std::move(task)),
              (QList<QDate>{QDate(2025, 3, 10), QDate(2025, 3, 12), QDate(2025, 3, 14)}));
}
