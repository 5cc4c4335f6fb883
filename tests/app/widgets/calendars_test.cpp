// The schedule and availability calendars: availability lookup and date reading, the phase map and
// the months drawn (also across the clock changes), month navigation and day taps on the real
// widget.
#include <QApplication>
#include <QCalendarWidget>
#include <QDialog>
#include <QPushButton>
#include <QImage>
#include <QTest>
#include <QToolButton>
#include <QVariantMap>
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "l10n/i18n_runtime.h"
#include "support/png.h"
#include "theme/theme.h"
#include "support/task_runner.h"
#include "widgets/availability_calendar.h"
#include "widgets/date_pick_dialog.h"
#include "widgets/mini_schedule_calendar.h"

namespace {

// Builds one availability entry. An invalid QVariant leaves its key out, but a QVariant holding
// nullptr is valid, so its key is stored with a null value. The tests use both to tell a missing
// status from a null one.
QVariantMap entry(const QVariant &from, const QVariant &to, const QVariant &status = QVariant()) {
    QVariantMap m;
    if (from.isValid()) m.insert(QStringLiteral("from"), from);
    if (to.isValid()) m.insert(QStringLiteral("to"), to);
    if (status.isValid()) m.insert(QStringLiteral("status"), status);
    return m;
}

// Runs the test body in Hungary's time zone, where the clocks change on the last Sundays of March
// and October.
class BudapestTime : public testing::Test {
protected:
    // The C library keeps its own copy of the zone, so tzset() has to follow the change of TZ;
    // otherwise local times would still use the old one.
    void SetUp() override {
        old_ = qgetenv("TZ");
        qputenv("TZ", "Europe/Budapest");
        tzset();
    }
    void TearDown() override {
        // qgetenv() gives an empty array for an unset variable, so an empty saved value is put
        // back by unsetting TZ.
        if (old_.isEmpty())
            qunsetenv("TZ");
        else
            qputenv("TZ", old_);
        tzset();
    }

private:
    QByteArray old_;
};

TEST(AvailabilityStatusTest, LastCoveringEntryDecides) {
    const QDate day(2025, 3, 10);
    const QVariantMap no = entry("2025-03-08", "2025-03-12", "no");
    const QVariantMap maybe = entry("2025-03-10", "2025-03-10", "maybe");
    // The same two entries in both orders: the later one in the list wins, whatever its status and
    // however short its range.
    EXPECT_EQ(AvailabilityCalendar::statusOf({no, maybe}, day), "maybe");
    EXPECT_EQ(AvailabilityCalendar::statusOf({maybe, no}, day), "no");
    // An entry that does not cover the day leaves the earlier verdict.
    EXPECT_EQ(AvailabilityCalendar::statusOf({no, entry("2025-04-01", "2025-04-02", "ok")}, day),
              "no");
    EXPECT_EQ(AvailabilityCalendar::statusOf({}, day), "");
}

TEST(AvailabilityStatusTest, RangesEndsAndMissingValues) {
    // The ends are given in reverse. The range is still read as 8 to 12 March with both ends
    // included, as the four swapped cases below check.
    const QList<QVariantMap> swapped{entry("2025-03-12", "2025-03-08", "no")};
    const QList<QVariantMap> noStatus{entry("2025-03-08", "2025-03-12")};
    const QList<QVariantMap> nullStatus{
        entry("2025-03-08", "2025-03-12", QVariant::fromValue(nullptr))};
    const QList<QVariantMap> noTo{entry("2025-03-08", QVariant(), "no")};
    const QList<QVariantMap> unreadable{entry("2025/03/08", "2025-03-12", "no")};
    const struct {
        const char *name;
        // Refers to the lists declared above, which outlive the table.
        const QList<QVariantMap> &entries;
        QDate day;
        const char *status;
    } cases[] = {
        {"swapped, first day", swapped, QDate(2025, 3, 8), "no"},
        {"swapped, last day", swapped, QDate(2025, 3, 12), "no"},
        {"swapped, day after", swapped, QDate(2025, 3, 13), ""},
        {"swapped, day before", swapped, QDate(2025, 3, 7), ""},
        {"no status is ok", noStatus, QDate(2025, 3, 9), "ok"},
        {"null status is ok", nullStatus, QDate(2025, 3, 9), "ok"},
        {"no to marks nothing", noTo, QDate(2025, 3, 8), ""},
        {"unreadable from marks nothing", unreadable, QDate(2025, 3, 9), ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AvailabilityCalendar::statusOf(c.entries, c.day), c.status);
    }
    // A custom status is passed on as it stands, and has no colour.
    EXPECT_EQ(AvailabilityCalendar::statusOf({entry("2025-03-08", "2025-03-08", "later")},
                                             QDate(2025, 3, 8)),
              "later");
    // colorOf() returns an optional that is empty for a status it does not know, so callers must
    // test it before dereferencing, as on the next line with a known one.
    EXPECT_FALSE(AvailabilityCalendar::colorOf("later"));
    EXPECT_EQ(*AvailabilityCalendar::colorOf("maybe"), 0xFF9AA0A8u);
}

TEST(AvailabilityStatusTest, ParseDate) {
    // Three numbers joined by dashes are needed, with or without leading zeros, and a time after
    // the day is ignored. Out-of-range parts roll over instead of failing: February 2025 has 28
    // days, so its day 30 is 2 March, while in 2024 it is 1 March. Month 13 becomes January of the
    // next year, and day 0 is the last day of the month before.
    const struct {
        QVariant value;
        QDate expected;  // null: none
    } cases[] = {
        {QStringLiteral("2025-03-07"), QDate(2025, 3, 7)},
        {QStringLiteral("2025-03-07T10:00:00"), QDate(2025, 3, 7)},
        {QStringLiteral("2025-3-7"), QDate(2025, 3, 7)},
        {QStringLiteral("2025/03/07"), QDate()},
        {QStringLiteral("2025-03"), QDate()},
        {QStringLiteral("2025-xx-07"), QDate()},
        {QStringLiteral(""), QDate()},
        {QVariant(), QDate()},
        {QVariant::fromValue(nullptr), QDate()},
        {QStringLiteral("2025-02-30"), QDate(2025, 3, 2)},
        {QStringLiteral("2024-02-30"), QDate(2024, 3, 1)},
        {QStringLiteral("2025-13-01"), QDate(2026, 1, 1)},
        {QStringLiteral("2025-01-00"), QDate(2024, 12, 31)},
        {QStringLiteral("2025-12-32"), QDate(2026, 1, 1)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value.toString().toStdString());
        const auto got = AvailabilityCalendar::parseDate(c.value);
        if (c.expected.isNull()) {
            EXPECT_FALSE(got.has_value());
        } else {
            // Has to stop the test here, since the next line dereferences the optional.
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(*got, c.expected);
        }
    }
}

TEST(AvailabilityStatusTest, LabelsFollowTheLanguage) {
    kestrova::appLang().set(QStringLiteral("hu"));
    EXPECT_EQ(AvailabilityCalendar::labelFor("ok"), "Elérhető");
    EXPECT_EQ(AvailabilityCalendar::labelFor("no"), "Nem elérhető");
    EXPECT_EQ(AvailabilityCalendar::labelFor("maybe"), "Kérdéses");
    EXPECT_EQ(AvailabilityCalendar::labelFor(""), "");
    // The labels are looked up at the call, so the same status gives another text right after the
    // switch.
    kestrova::appLang().set(QStringLiteral("en"));
    EXPECT_EQ(AvailabilityCalendar::labelFor("ok"), "Available");
    EXPECT_EQ(AvailabilityCalendar::labelFor("other"), "");
}

TEST(MiniScheduleCalendarTest, PhaseMapAndMonthsOfASchedule) {
    // 28 March, 3 prep, 2 shoot, 0 hold, 4 wrap.
    const ScheduleDays days{QDate(2025, 3, 28), 3, 2, 4, 0, {}};
    // In the initialiser the counts stand as prep, shoot, wrap, hold, so 4 is wrap and 0 is hold.
    // The start is the first shoot day: prep is counted back from it, 25 to 27 March, and wrap
    // follows the last shoot day, 30 March to 2 April.
    const auto map = MiniScheduleCalendar::phaseMap(days);
    const QHash<QString, QRgb> expected{
        {"2025-03-25", MiniScheduleCalendar::prepColor},
        {"2025-03-26", MiniScheduleCalendar::prepColor},
        {"2025-03-27", MiniScheduleCalendar::prepColor},
        {"2025-03-28", MiniScheduleCalendar::shootColor},
        {"2025-03-29", MiniScheduleCalendar::shootColor},
        {"2025-03-30", MiniScheduleCalendar::wrapColor},
        {"2025-03-31", MiniScheduleCalendar::wrapColor},
        {"2025-04-01", MiniScheduleCalendar::wrapColor},
        {"2025-04-02", MiniScheduleCalendar::wrapColor},
    };
    EXPECT_EQ(map, expected);
    // Months are given by their first day, in order, one for each month the schedule touches.
    EXPECT_EQ(MiniScheduleCalendar::months(days),
              (QList<QDate>{QDate(2025, 3, 1), QDate(2025, 4, 1)}));

    // Hold keys outside the window colour nothing; with none chosen the window is all shoot.
    const ScheduleDays hold{QDate(2025, 3, 10), 0, 2, 0, 2, {"2025-03-11", "2025-03-20"}};
    // Shoot and hold days share one window: 2 + 2 days from the 10th, so 10 to 13 March. The key
    // for the 11th turns that day into hold, and the 20th lies outside.
    const auto holdMap = MiniScheduleCalendar::phaseMap(hold);
    EXPECT_EQ(holdMap.value("2025-03-11"), MiniScheduleCalendar::holdColor);
    EXPECT_FALSE(holdMap.contains("2025-03-20"));
    // Four entries, so the key outside the window did not add a day.
    EXPECT_EQ(holdMap.size(), 4);
    // No shoot days and two hold days without a chosen key: the window is 10 and 11 March, both
    // coloured as shoot.
    const ScheduleDays unchosen{QDate(2025, 3, 10), 0, 0, 0, 2, {}};
    for (const QRgb c : MiniScheduleCalendar::phaseMap(unchosen)) {
        EXPECT_EQ(c, MiniScheduleCalendar::shootColor);
    }

    // No start: nothing; all counts 0 on the first of a month: no month.
    EXPECT_TRUE(MiniScheduleCalendar::phaseMap(ScheduleDays{}).isEmpty());
    EXPECT_TRUE(MiniScheduleCalendar::months(ScheduleDays{}).isEmpty());
    EXPECT_TRUE(
        MiniScheduleCalendar::months(ScheduleDays{QDate(2025, 3, 1), 0, 0, 0, 0, {}}).isEmpty());
}

TEST_F(BudapestTime, ScheduleAcrossClockChangesKeysEveryDayOnce) {
    // The clocks go back on 26 October 2025 and forward on 30 March 2025.
    for (const QDate start : {QDate(2025, 10, 24), QDate(2025, 3, 28)}) {
        SCOPED_TRACE(start.toString(Qt::ISODate).toStdString());
        // 2 prep, 4 shoot, 3 wrap and 1 hold day. No hold key is chosen, so the window is 4 + 1 =
        // 5 days, all in the shoot colour.
        const ScheduleDays days{start, 2, 4, 3, 1, {}};
        // In October the window crosses a day of 25 hours. Stepping by 24 hours from midnight on
        // the 26th would land at 23:00 of the same day, so one key would come twice and the map
        // would have fewer than 10 entries.
        const auto map = MiniScheduleCalendar::phaseMap(days);
        // 2 + 5 + 3 consecutive days, each with its own key.
        ASSERT_EQ(map.size(), 10);
        // Offsets from the start: -2 and -1 are prep, 0 to 4 the window, 5 to 7 wrap. addDays()
        // works on the calendar alone, so the expected keys do not depend on the time zone.
        for (int i = -2; i < 8; ++i) {
            const QString key = MiniScheduleCalendar::dayKey(start.addDays(i));
            ASSERT_TRUE(map.contains(key)) << key.toStdString();
            const QRgb want = i < 0   ? MiniScheduleCalendar::prepColor
                              : i < 5 ? MiniScheduleCalendar::shootColor
                                      : MiniScheduleCalendar::wrapColor;
            EXPECT_EQ(map.value(key), want) << key.toStdString();
        }
    }
}

TEST(MiniScheduleCalendarTest, DrawsEachDayInItsMonthGrid) {
    Kvo::apply(ThemeMode::Light);
    MiniScheduleCalendar calendar(ScheduleDays{QDate(2025, 3, 28), 3, 2, 4, 0, {}}, 30, true);
    // The height depends on how many months fit side by side, so it is asked for the width that is
    // then used.
    calendar.resize(600, calendar.heightForWidth(600));
    calendar.show();
    // Lets the pending layout and paint events run before cell positions are read.
    QApplication::processEvents();
    const QRect march28 = calendar.dayRect(QDate(2025, 3, 28));
    const QRect april2 = calendar.dayRect(QDate(2025, 4, 2));
    // Stops here, as the pixel and position checks below mean nothing for an empty rectangle.
    ASSERT_FALSE(march28.isEmpty());
    ASSERT_FALSE(april2.isEmpty());
    // Side by side: April to the right of March. 28 March 2025 is a Friday (fifth column).
    EXPECT_GT(april2.left(), march28.right());
    EXPECT_NEAR(march28.width(), 30, 1);
    const QImage image = calendar.grab().toImage();
    // Samples the middle of the top edge, 3 pixels down: clear of the corners and above the
    // centre, where the day number would disturb the colour. The mask drops the alpha.
    EXPECT_EQ(image.pixelColor(march28.topLeft() + QPoint(march28.width() / 2, 3)).rgb() & 0xFFFFFF,
              MiniScheduleCalendar::shootColor & 0xFFFFFF);
    testing_support::savePng(&calendar, QStringLiteral("mini_schedule_calendar"));
    // Narrow: the months wrap onto a second row.
    EXPECT_GT(calendar.heightForWidth(250), calendar.heightForWidth(600));
}

TEST(AvailabilityCalendarTest, NavigatesMonthsAndReportsTaps) {
    Kvo::apply(ThemeMode::Light);
    kestrova::appLang().set(QStringLiteral("hu"));
    // Filled by the calendar's callback through a reference, so it is declared before the calendar
    // and outlives it.
    QList<QDate> tapped;
    const QDate today = QDate::currentDate();
    AvailabilityCalendar calendar(
        {}, [&](QDate d) { tapped << d; }, 30);
    // The calendar opens on the current month, so the expected dates in this test are worked out
    // from today and not written as fixed years.
    EXPECT_EQ(calendar.month(), QDate(today.year(), today.month(), 1));

    auto *back = calendar.findChild<QToolButton *>("previousMonth");
    auto *forward = calendar.findChild<QToolButton *>("nextMonth");
    ASSERT_TRUE(back && forward);
    while (calendar.month().month() != 1) QTest::mouseClick(forward, Qt::LeftButton);
    // The clicks above stopped in January, so one step back has to cross the year. Started in
    // March 2025, the test is now in January 2026, goes back to December 2025, then two steps on
    // to February 2026.
    const int year = calendar.month().year();
    QTest::mouseClick(back, Qt::LeftButton);
    EXPECT_EQ(calendar.month(), QDate(year - 1, 12, 1));
    EXPECT_EQ(calendar.headerText(), QString::number(year - 1) + ". dec");
    QTest::mouseClick(forward, Qt::LeftButton);
    QTest::mouseClick(forward, Qt::LeftButton);
    EXPECT_EQ(calendar.month(), QDate(year, 2, 1));

    // A new list redraws without moving the month; a tap reports the day under the pointer.
    const QDate day(year, 2, 11);
    calendar.setAvailability({entry(QDate(year, 2, 3).toString(Qt::ISODate),
                                    QDate(year, 2, 7).toString(Qt::ISODate), "ok"),
                              entry(QDate(year, 2, 10).toString(Qt::ISODate),
                                    QDate(year, 2, 12).toString(Qt::ISODate), "no"),
                              entry(QDate(year, 2, 20).toString(Qt::ISODate),
                                    QDate(year, 2, 17).toString(Qt::ISODate), "maybe")});
    EXPECT_EQ(calendar.month(), QDate(year, 2, 1));
    calendar.show();
    QApplication::processEvents();
    const QRect cell = calendar.dayRect(day);
    ASSERT_FALSE(cell.isEmpty());
    // dayRect() is in the grid's coordinates, so both the click and the grabbed image use the
    // grid, not the calendar around it.
    QTest::mouseClick(calendar.grid(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(tapped, QList<QDate>{day});
    const QImage image = calendar.grid()->grab().toImage();
    EXPECT_EQ(image.pixelColor(cell.topLeft() + QPoint(cell.width() / 2, 3)).rgb() & 0xFFFFFF,
              AvailabilityCalendar::noColor & 0xFFFFFF);
    // The gap between cells is no day.
    QTest::mouseClick(calendar.grid(), Qt::LeftButton, {}, cell.topRight() + QPoint(2, 0));
    // The click landed 2 pixels to the right of the cell's last column, and the count stays at the
    // one tap from before.
    EXPECT_EQ(tapped.size(), 1);
    testing_support::savePng(&calendar, QStringLiteral("availability_calendar"));

    // English: the short month name goes through the translation table.
    kestrova::appLang().set(QStringLiteral("en"));
    while (calendar.month().month() != 3) QTest::mouseClick(forward, Qt::LeftButton);
    // From February one click reaches March. The year depends on the day the test runs, so only
    // the end of the header is compared.
    EXPECT_TRUE(calendar.headerText().endsWith(". Mar"));
}

}  // namespace

// The date picker speaks the window's language: month and day names of that language, also
// after a switch while it is open.
TEST(DatePickDialogTest, CalendarFollowsTheInterfaceLanguage) {
    QWidget owner;
    owner.show();
    // One interface language with what the calendar must show in it: the full month name and the
    // beginning of Monday's short name.
    struct Case {
        const char *lang;
        QLocale::Language language;
        const char *month, *monday;
    };
    const Case cases[] = {{"hu", QLocale::Hungarian, "december", "h"},
                          {"en", QLocale::English, "December", "Mon"}};
    // The language in effect when the dialog opens. It has to be a reference into the array,
    // because its address is used below to find the other language.
    for (const Case &first : cases) {
        SCOPED_TRACE(first.lang);
        kestrova::appLang().set(QString::fromLatin1(first.lang));
        // A QCoro task starts running at the call and comes back at its first wait, so the dialog
        // is already open on the next line. The task is kept, as its result is collected after the
        // click on cancel.
        QCoro::Task<std::optional<QDate>> picking =
            pickDate(&owner, QStringLiteral("periodPicker"), QDate(2026, 12, 15), QDate(2026, 1, 1),
                     QDate(2027, 12, 31));
        QDialog *dialog = nullptr;  // the one open now (a closed one waits for its deletion)
        // A dialog closed in the previous round may still be a child of the owner under the same
        // name, so visibility decides.
        for (QDialog *d : owner.findChildren<QDialog *>(QStringLiteral("periodPicker")))
            if (d->isVisible()) dialog = d;
        ASSERT_NE(dialog, nullptr);
        auto *calendar = dialog->findChild<QCalendarWidget *>(QStringLiteral("calendar"));
        // This is the name Qt gives the month button inside its own calendar widget, and the only
        // handle to the text shown there.
        auto *month = calendar->findChild<QToolButton *>(QStringLiteral("qt_calendar_monthbutton"));
        ASSERT_NE(month, nullptr);
        // First the language the dialog was opened in, then the other one while it stays open.
        // Both rounds of the outer loop together cover the switch in each direction.
        for (const Case &now : {first, cases[&first == &cases[0] ? 1 : 0]}) {
            kestrova::appLang().set(QString::fromLatin1(now.lang));
            QApplication::processEvents();
            EXPECT_EQ(calendar->locale().language(), now.language) << now.lang;
            EXPECT_EQ(month->text(), QString::fromUtf8(now.month)) << now.lang;
            // Day 1 is Monday in QLocale. The case is ignored, so "h" also matches a capital H.
            EXPECT_TRUE(calendar->locale()
                            .dayName(1, QLocale::ShortFormat)
                            .startsWith(QString::fromUtf8(now.monday), Qt::CaseInsensitive))
                << now.lang;
        }
        dialog->findChild<QPushButton *>(QStringLiteral("cancel"))->click();
        // The click on cancel has to come first: with the dialog still open, the task would have
        // nothing to finish it. A cancelled pick gives no date.
        EXPECT_EQ(testing_support::runTask(std::move(picking)), std::nullopt);
    }
    // The language belongs to the whole process, so English is set again for the tests that
    // follow.
    kestrova::appLang().set(QStringLiteral("en"));
}

TEST(DatePickDialogTest, PickerInBothLanguagesAndThemesPng) {
    QWidget owner;
    owner.show();
    // Two themes times two languages give four pictures. Theme and language are set before the
    // dialog is built, so it is drawn in them from the start.
    for (const bool dark : {false, true})
        for (const char *lang : {"hu", "en"}) {
            Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
            kestrova::appLang().set(QString::fromLatin1(lang));
            QCoro::Task<std::optional<QDate>> picking =
                pickDate(&owner, QStringLiteral("pngPicker"), QDate(2026, 12, 15), QDate(2026, 1, 1),
                         QDate(2027, 12, 31));
            QDialog *dialog = nullptr;
            for (QDialog *d : owner.findChildren<QDialog *>(QStringLiteral("pngPicker")))
                if (d->isVisible()) dialog = d;
            ASSERT_NE(dialog, nullptr);
            QApplication::processEvents();
            // Names the files after the round, for example date_picker_light_hu.
            testing_support::savePng(dialog, QStringLiteral("date_picker_%1_%2")
                                                 .arg(dark ? "dark" : "light", QLatin1String(lang)));
            dialog->findChild<QPushButton *>(QStringLiteral("cancel"))->click();
            // The result is not needed here, but the task is run to its end so that it does not
            // reach into the next round or outlive the owner.
            testing_support::runTask(std::move(picking));
        }
    Kvo::apply(ThemeMode::Light);
    kestrova::appLang().set(QStringLiteral("en"));
}
