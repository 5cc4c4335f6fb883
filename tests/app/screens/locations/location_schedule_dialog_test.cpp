// The location schedule dialog driven as a user does: steppers, the hold-day and start pickers,
// the rate field and save (with a save callback that records, fails or waits).
#include <QApplication>
#include <QCalendarWidget>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>
#include <QCoroTimer>

#include "l10n/i18n_runtime.h"
#include "screens/locations/location_schedule_dialog.h"
#include "services/locations/location_service.h"
#include "support/project_fixture.h"
#include "core/decimal_input.h"
#include "support/png.h"
#include "support/task_runner.h"
#include "theme/theme.h"
#include "widgets/mini_schedule_calendar.h"

namespace {

// Builds the record the tests open the dialog with. The id is fixed at 42 so a test can check that
// it comes back in the saved update. Hold keys are ISO dates and may come in any order.
Location location(QDate start, int prep, int shoot, int wrap, QStringList hold,
                  std::optional<double> rate = std::nullopt) {
    Location v;
    v.id = 42;
    v.nev = QStringLiteral("Gellért fürdő");
    // An invalid date is not assigned, so passing QDate() gives a location without a start.
    if (start.isValid()) v.shoot_start = start;
    v.prep_days = prep;
    v.shoot_days = shoot;
    v.wrap_days = wrap;
    v.hold_napok = std::move(hold);
    v.alap_rate = rate;
    return v;
}

// State shared by a test and its save callback: the test sets how the next saves behave and
// afterwards reads what was sent. It is held by shared_ptr because a delayed save still needs it
// after the call that started it has returned.
struct Recorder {
    QList<LocationScheduleUpdate> calls;
    // Counts down with each failed save: with 1, the first save throws and the second goes
    // through.
    int failuresLeft = 0;
    // With 0 the save finishes without suspending. A positive value keeps it pending, so a test
    // can look at the dialog in the middle of a save.
    int delayMs = 0;
    // Returned by a save that succeeded. An empty optional means there is nothing to report.
    std::optional<QString> warning;
};

// Both parameters are taken by value so that the coroutine frame owns them. References could
// dangle while the coroutine waits for the timer.
QCoro::Task<std::optional<QString>> record(std::shared_ptr<Recorder> r, LocationScheduleUpdate update) {
    if (r->delayMs > 0) {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(r->delayMs);
        co_await timer;
    }
    // Recorded before the failure check, so a refused attempt counts as a call too. The retry test
    // relies on this to see 1 call and then 2.
    r->calls.append(update);
    if (r->failuresLeft > 0) {
        --r->failuresLeft;
        throw std::runtime_error("A helyszín nem menthető");
    }
    co_return std::optional<QString>(r->warning);  // a copy: the task may move from what it is given
}

// The lambda hands its own copy of the pointer to the coroutine, so a save in progress keeps the
// recorder alive even if the callback is destroyed.
SaveLocationSchedule recorderSave(std::shared_ptr<Recorder> r) {
    return [r](LocationScheduleUpdate u) { return record(r, std::move(u)); };
}

// The plus and minus buttons have the same names in each stepper, so the box is found first
// ("stepper" + "HOLD") and the button only inside it. A failed ASSERT leaves this helper, not the
// calling test, which then goes on.
void clickChild(QWidget *parent, const QString &stepper, const char *button, int times = 1) {
    QWidget *box = parent->findChild<QWidget *>(QStringLiteral("stepper") + stepper);
    ASSERT_TRUE(box) << stepper.toStdString();
    auto *b = box->findChild<QToolButton *>(QString::fromLatin1(button));
    ASSERT_TRUE(b);
    for (int i = 0; i < times; ++i) QTest::mouseClick(b, Qt::LeftButton);
}

// Looks for a label first and then a push button of that name. A missing widget gives a marker
// text, so the comparison fails with a readable message instead of a null pointer crash.
QString text(QWidget *parent, const char *name) {
    if (auto *label = parent->findChild<QLabel *>(QString::fromLatin1(name))) return label->text();
    if (auto *button = parent->findChild<QPushButton *>(QString::fromLatin1(name)))
        return button->text();
    return QStringLiteral("<missing>");
}

// Gives each test a visible parent window, the light theme and Hungarian texts. Dialogs opened by
// edit() are not handed to the test, which finds them as children of this window.
class ScheduleDialogTest : public testing::Test {
protected:
    void SetUp() override {
        Kvo::apply(ThemeMode::Light);
        kestrova::appLang().set(QStringLiteral("hu"));
        window.resize(1000, 800);
        window.show();
    }
    // The language outlives the fixture, so it goes back to English for the tests that run
    // afterwards.
    void TearDown() override { kestrova::appLang().set(QStringLiteral("en")); }

    QWidget window;
};

// Checks the opening state first and then the effect of each stepper, all on one dialog, so each
// step starts from the counts the one before it left.
TEST_F(ScheduleDialogTest, ShowsTheScheduleAsRangeTextAndCalendar) {
    LocationScheduleDialog dialog(location(QDate(2025, 3, 10), 2, 3, 1, {"2025-03-12"}),
                                  recorderSave(std::make_shared<Recorder>()), &window);
    dialog.show();
    QApplication::processEvents();
    // Two prep days before 10 March are the 8th and 9th. Three shoot days plus one hold day fill
    // the 10th to the 13th, and the single wrap day follows on the 14th.
    const QString example =
        "PREP 3.8.–3.9.  ·  SHOOT 3.10.–3.13. (3 forgatási + 1 hold)  ·  WRAP 3.14.–3.14.";
    EXPECT_EQ(dialog.rangeText(), example);
    EXPECT_EQ(text(&dialog, "rangeText"), example);
    EXPECT_EQ(text(&dialog, "startLabel"), "Forgatás kezdete: 2025.3.10.");
    // The first number is the chosen hold days, the second the hold count, which starts as the
    // length of the stored list.
    EXPECT_EQ(text(&dialog, "pickHold"), "1/1 kijelölve ✎");
    EXPECT_EQ(dialog.windowTitle(), "Forgatási napok — Gellért fürdő");
    auto *calendar = dialog.findChild<MiniScheduleCalendar *>();
    ASSERT_TRUE(calendar);
    EXPECT_TRUE(calendar->isVisible());
    EXPECT_EQ(calendar->cellSize(), 18);
    // The map is keyed by ISO date. The 12th lies inside the shoot block and is coloured as hold
    // because it was chosen.
    EXPECT_EQ(MiniScheduleCalendar::phaseMap(calendar->schedule()).value("2025-03-12"),
              MiniScheduleCalendar::holdColor);
    EXPECT_TRUE(dialog.findChild<QToolButton *>("bigView")->isVisible());
    testing_support::savePng(&dialog, QStringLiteral("location_schedule_dialog"));

    // Every change shows at once: no hold days left, no "(… hold)" part; the calendar follows.
    clickChild(&dialog, "HOLD", "minus");
    // With the hold day gone the shoot block is one day shorter, so wrap moves from the 14th to
    // the 13th.
    EXPECT_EQ(text(&dialog, "rangeText"),
              "PREP 3.8.–3.9.  ·  SHOOT 3.10.–3.12.  ·  WRAP 3.13.–3.13.");
    EXPECT_EQ(text(&dialog, "pickHold"), "melyik napok? ✎");
    EXPECT_FALSE(dialog.findChild<QPushButton *>("pickHold")->isEnabled());
    EXPECT_EQ(calendar->schedule().holdCount, 0);
    // Shoot and hold both 0: the shoot range ends the day before the start, wrap begins on it.
    clickChild(&dialog, "SHOOT", "minus", 3);
    clickChild(&dialog, "PREP", "minus", 2);
    // Prep at 0 drops out of the text altogether, while the shoot part stays even with no days in
    // it.
    EXPECT_EQ(dialog.rangeText(), "SHOOT 3.10.–3.9.  ·  WRAP 3.10.–3.10.");
    // At 0 the minus button is off; plus has no upper bound.
    QWidget *prep = dialog.findChild<QWidget *>("stepperPREP");
    EXPECT_FALSE(prep->findChild<QToolButton *>("minus")->isEnabled());
    clickChild(&dialog, "WRAP", "plus", 120);
    // Wrap started at 1, and 120 clicks bring it to 121.
    EXPECT_EQ(dialog.wrap(), 121);
}

// Day counts alone cannot be placed on a calendar. Without a start the range is a dash, the
// calendar and its large view button are hidden, and there is no window of days to choose from.
TEST_F(ScheduleDialogTest, WithoutAStartDate) {
    LocationScheduleDialog dialog(location(QDate(), 1, 2, 0, {"2025-03-12"}),
                                  recorderSave(std::make_shared<Recorder>()), &window);
    dialog.show();
    QApplication::processEvents();
    EXPECT_EQ(text(&dialog, "startLabel"), "Forgatás kezdete: —");
    EXPECT_EQ(dialog.rangeText(), "—");
    EXPECT_FALSE(dialog.findChild<MiniScheduleCalendar *>()->isVisible());
    EXPECT_FALSE(dialog.findChild<QToolButton *>("bigView")->isVisible());
    // One hold day is stored here, so it is the missing start that turns the button off, not a
    // hold count of 0.
    EXPECT_FALSE(dialog.findChild<QPushButton *>("pickHold")->isEnabled());
    EXPECT_TRUE(dialog.mainWindow().isEmpty());
    // English through the translation table.
    kestrova::appLang().set(QStringLiteral("en"));
    // The second dialog is built after the language change, so its texts come out in English. It
    // gets an empty save callback because nothing is saved through it.
    LocationScheduleDialog english(location(QDate(), 0, 0, 0, {}), {}, &window);
    EXPECT_EQ(text(&english, "startLabel"), "Shoot start: —");
    EXPECT_EQ(text(&english, "save"), "Save");
}

// The keys are given out of order on purpose: the 13th comes first in the list and is still the
// first to go, so the date decides and not the position.
TEST_F(ScheduleDialogTest, LoweringHoldDropsTheLatestHoldDays) {
    LocationScheduleDialog dialog(
        location(QDate(2025, 3, 10), 0, 2, 0, {"2025-03-13", "2025-03-11", "2025-03-12"}),
        recorderSave(std::make_shared<Recorder>()), &window);
    EXPECT_EQ(dialog.holdCount(), 3);
    clickChild(&dialog, "HOLD", "minus");
    EXPECT_EQ(dialog.hold(), (QSet<QString>{"2025-03-11", "2025-03-12"}));
    clickChild(&dialog, "HOLD", "minus");
    EXPECT_EQ(dialog.hold(), QSet<QString>{"2025-03-11"});
    // Lowering the count trims the choice with it, so the number chosen does not exceed the hold
    // count: 3 of 3 has become 1 of 1.
    EXPECT_EQ(text(&dialog, "pickHold"), "1/1 kijelölve ✎");
    // Raising it again chooses nothing by itself.
    clickChild(&dialog, "HOLD", "plus");
    EXPECT_EQ(text(&dialog, "pickHold"), "1/2 kijelölve ✎");
}

// Each case has 3 shoot days, and the hold count is the number of chosen keys plus raiseHoldBy.
// With none chosen and 2 added, the window is 10 to 14 March and the last two days, the 13th and
// 14th, are filled in. With the 10th chosen and 1 added, only the 14th is needed.
TEST_F(ScheduleDialogTest, SaveFillsUnchosenHoldDaysFromTheEndAndSendsTheValues) {
    // The last case raises the hold count to 3 but has no start, so there are no days to fill from
    // and the single stored key is sent alone. Its unreadable rate does not stop the save; it is
    // sent as no rate.
    const struct {
        const char *name;
        QDate start;
        QStringList chosen;
        int raiseHoldBy;
        QString rate;
        QStringList expectedHold;
        std::optional<double> expectedRate;
    } cases[] = {
        {"none chosen",
         QDate(2025, 3, 10),
         {},
         2,
         "12 500,5",
         {"2025-03-13", "2025-03-14"},
         12500.5},
        {"one chosen",
         QDate(2025, 3, 10),
         {"2025-03-10"},
         1,
         "",
         {"2025-03-10", "2025-03-14"},
         std::nullopt},
        // A chosen key outside the window is kept and counts towards the hold days.
        {"key outside the window",
         QDate(2025, 3, 10),
         {"2025-04-01"},
         1,
         "9000",
         {"2025-03-14", "2025-04-01"},
         9000},
        {"no start: stored as chosen",
         QDate(),
         {"2025-03-12"},
         2,
         "abc",
         {"2025-03-12"},
         std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto recorder = std::make_shared<Recorder>();
        // edit() opens the dialog before it returns, which is why the dialog can be found at once.
        // The task stays pending until the dialog closes, so the test can work the widgets in
        // between.
        auto task = LocationScheduleDialog::edit(&window, location(c.start, 1, 3, 2, c.chosen),
                                                 recorderSave(recorder));
        auto *dialog = window.findChild<LocationScheduleDialog *>();
        ASSERT_TRUE(dialog);
        clickChild(dialog, "HOLD", "plus", c.raiseHoldBy);
        auto *rate = dialog->findChild<QLineEdit *>("rate");
        rate->clear();
        QTest::keyClicks(rate, c.rate);
        QTest::mouseClick(dialog->findChild<QPushButton *>("save"), Qt::LeftButton);
        // Waits for the result of edit(); true means the schedule was saved.
        EXPECT_TRUE(testing_support::runTask(std::move(task)));
        ASSERT_EQ(recorder->calls.size(), 1);
        const LocationScheduleUpdate &u = recorder->calls.first();
        EXPECT_EQ(u.locationId, 42);
        EXPECT_EQ(u.shootStart, c.start);
        EXPECT_EQ(u.prepDays, 1);
        EXPECT_EQ(u.shootDays, 3);
        EXPECT_EQ(u.wrapDays, 2);
        // The comparison depends on order, so the keys must be sent by date: the filled 14 March
        // comes before the chosen 1 April.
        EXPECT_EQ(u.holdNapok, c.expectedHold);
        EXPECT_EQ(u.alapRate, c.expectedRate);
        QApplication::processEvents();  // the closed dialog is deleted later
        // processEvents() alone does not carry out deleteLater() here, so the deferred deletes are
        // sent explicitly. Otherwise findChild() in the next case could return the closed dialog
        // of this one.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Follows one edit() task through a refused save and a successful retry. The task must survive the
// refusal, since the same one delivers true at the end.
TEST_F(ScheduleDialogTest, FailedSaveKeepsTheDialogOpenForARetry) {
    auto recorder = std::make_shared<Recorder>();
    recorder->failuresLeft = 1;
    // Long enough for the checks below to run while the save is still pending.
    recorder->delayMs = 50;
    auto task = LocationScheduleDialog::edit(
        &window, location(QDate(2025, 3, 10), 0, 2, 0, {}, 12500.4), recorderSave(recorder));
    auto *dialog = window.findChild<LocationScheduleDialog *>();
    ASSERT_TRUE(dialog);
    auto *save = dialog->findChild<QPushButton *>("save");
    auto *cancel = dialog->findChild<QPushButton *>("cancel");
    // The field shows whole units, so 12500.4 appears as 12500.
    EXPECT_EQ(dialog->findChild<QLineEdit *>("rate")->text(), "12500");
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_TRUE(dialog->isSaving());
    EXPECT_FALSE(save->isEnabled());
    EXPECT_FALSE(cancel->isEnabled());
    // A second click while saving sends nothing more.
    QTest::mouseClick(save, Qt::LeftButton);
    QWidget *snack = dialog->findChild<QWidget *>("snackBar");
    // The bar exists but is hidden until the save throws, so the test waits for it to become
    // visible, not for it to be created.
    ASSERT_TRUE(testing_support::spinUntil([&] { return snack->isVisible(); }));
    EXPECT_EQ(text(dialog, "snackText"), "A helyszín nem menthető");
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(save->isEnabled());
    EXPECT_TRUE(cancel->isEnabled());
    // One call proves that the second click during the save was ignored.
    EXPECT_EQ(recorder->calls.size(), 1);
    // The rate sent is what the field shows, not the 12500.4 the location was loaded with.
    EXPECT_EQ(recorder->calls.first().alapRate, 12500);

    // The failure counter is at 0 now, so this attempt succeeds and closes the dialog.
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_TRUE(testing_support::runTask(std::move(task)));
    EXPECT_EQ(recorder->calls.size(), 2);
}

// A save whose copy into the project failed still succeeded: the dialog closes with true and the
// warning shows over the window it was opened from.
TEST_F(ScheduleDialogTest, ACopyWarningClosesTheDialogAndShowsOverTheWindow) {
    auto recorder = std::make_shared<Recorder>();
    recorder->warning = QStringLiteral("Az ütemezés elmentve, de nem sikerült átvezetni");
    auto task = LocationScheduleDialog::edit(&window, location(QDate(2025, 3, 10), 0, 2, 0, {}),
                                             recorderSave(recorder));
    // The dialog may be deleted while the task finishes. QPointer turns null then, so the loop
    // below can still test it.
    QPointer<LocationScheduleDialog> dialog = window.findChild<LocationScheduleDialog *>();
    ASSERT_TRUE(dialog);
    QTest::mouseClick(dialog->findChild<QPushButton *>("save"), Qt::LeftButton);
    EXPECT_TRUE(testing_support::runTask(std::move(task)));
    QLabel *snackText = nullptr;
    // The dialog is a child of the window, so the search also returns its own snack label. That
    // one is skipped, since the warning has to appear in the bar of the window.
    for (auto *label : window.findChildren<QLabel *>(QStringLiteral("snackText")))
        if (!dialog || !dialog->isAncestorOf(label)) snackText = label;
    ASSERT_TRUE(snackText);
    EXPECT_EQ(snackText->text(), *recorder->warning);
    EXPECT_TRUE(snackText->isVisible());
}

// A stepper is changed first, so the test shows that cancelling throws away a real edit and does
// not call the save at all.
TEST_F(ScheduleDialogTest, CancelReturnsFalseAndSavesNothing) {
    auto recorder = std::make_shared<Recorder>();
    auto task = LocationScheduleDialog::edit(&window, location(QDate(2025, 3, 10), 0, 2, 0, {}),
                                             recorderSave(recorder));
    auto *dialog = window.findChild<LocationScheduleDialog *>();
    ASSERT_TRUE(dialog);
    clickChild(dialog, "SHOOT", "plus");
    QTest::mouseClick(dialog->findChild<QPushButton *>("cancel"), Qt::LeftButton);
    EXPECT_FALSE(testing_support::runTask(std::move(task)));
    EXPECT_TRUE(recorder->calls.isEmpty());
}

// The choice is applied to the dialog as chips are clicked, so closing the picker with Escape does
// not undo it.
TEST_F(ScheduleDialogTest, HoldPickerLimitsTheChoiceAndKeepsItHoweverItCloses) {
    LocationScheduleDialog dialog(location(QDate(2025, 3, 10), 0, 3, 0, {}),
                                  recorderSave(std::make_shared<Recorder>()), &window);
    dialog.show();
    clickChild(&dialog, "HOLD", "plus", 2);
    QTest::mouseClick(dialog.findChild<QPushButton *>("pickHold"), Qt::LeftButton);
    auto *picker = dialog.findChild<QDialog *>("holdPicker");
    ASSERT_TRUE(picker);
    // Three shoot days and two hold days make a window of five, 10 to 14 March, with one chip for
    // each.
    EXPECT_EQ(picker->findChildren<QPushButton *>(QRegularExpression("^chip_")).size(), 5);
    auto chip = [&](const char *key) {
        return picker->findChild<QPushButton *>(QStringLiteral("chip_") + key);
    };
    EXPECT_EQ(chip("2025-03-14")->text(), "3.14.");
    QTest::mouseClick(chip("2025-03-11"), Qt::LeftButton);
    QTest::mouseClick(chip("2025-03-14"), Qt::LeftButton);
    QTest::mouseClick(chip("2025-03-12"), Qt::LeftButton);  // full: nothing happens
    EXPECT_FALSE(chip("2025-03-12")->isChecked());
    EXPECT_EQ(text(picker, "holdSummary"),
              "Kijelölve: 2 / 2 hold-nap (a többi nap forgatási nap marad)");
    // Giving up the 14th frees one of the two places, so the 12th, refused a moment ago, can now
    // be chosen.
    QTest::mouseClick(chip("2025-03-14"), Qt::LeftButton);  // deselect
    QTest::mouseClick(chip("2025-03-12"), Qt::LeftButton);
    // Dismissed with Escape: the choice still stands.
    QTest::keyClick(picker, Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_EQ(dialog.hold(), (QSet<QString>{"2025-03-11", "2025-03-12"}));
    EXPECT_EQ(text(&dialog, "pickHold"), "2/2 kijelölve ✎");
    EXPECT_EQ(MiniScheduleCalendar::phaseMap(dialog.findChild<MiniScheduleCalendar *>()->schedule())
                  .value("2025-03-12"),
              MiniScheduleCalendar::holdColor);
}

// Goes through the picker twice, first cancelled and then accepted with the same date, so the
// button pressed is the only difference.
TEST_F(ScheduleDialogTest, StartPickerReplacesTheStartOrChangesNothing) {
    LocationScheduleDialog dialog(location(QDate(), 0, 2, 0, {}), {}, &window);
    dialog.show();
    auto open = [&] {
        QTest::mouseClick(dialog.findChild<QPushButton *>("pickStart"), Qt::LeftButton);
        return dialog.findChild<QDialog *>("startPicker");
    };
    QDialog *picker = open();
    ASSERT_TRUE(picker);
    auto *calendar = picker->findChild<QCalendarWidget *>();
    EXPECT_EQ(calendar->minimumDate(), QDate(2020, 1, 1));
    EXPECT_EQ(calendar->maximumDate(), QDate(2035, 1, 1));
    calendar->setSelectedDate(QDate(2025, 3, 7));
    QTest::mouseClick(picker->findChild<QPushButton *>("cancel"), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(dialog.start().isValid());
    // The cancelled picker has to be destroyed before the next open(), which finds pickers by name
    // and could otherwise return the old one.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    picker = open();
    ASSERT_TRUE(picker);
    picker->findChild<QCalendarWidget *>()->setSelectedDate(QDate(2025, 3, 7));
    QTest::mouseClick(picker->findChild<QPushButton *>("ok"), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(dialog.start(), QDate(2025, 3, 7));
    EXPECT_EQ(text(&dialog, "startLabel"), "Forgatás kezdete: 2025.3.7.");
    // A start alone is not enough for the hold picker: the hold count is still 0, so there is
    // nothing to choose.
    EXPECT_TRUE(dialog.findChild<QPushButton *>("pickHold")->isEnabled() == false);
}

// Spaces of several kinds may group the digits, and either a comma or a point may mark the
// decimals, but not both: "1.250,5" gives no rate. Text that does not stand for a finite number
// gives none either, including "1e999", which is too large for a double.
TEST(ScheduleRateTest, ParsesSpacesAndADecimalComma) {
    const struct {
        const char *text;
        std::optional<double> rate;
    } cases[] = {
        {"12500", 12500},
        {"12 500", 12500},
        {"12500,5", 12500.5},
        {"12 500,5", 12500.5},
        {"1 234 567,25", 1234567.25},
        {"12\u00a0500", 12500},        // no-break space
        {"12\u202f500,75", 12500.75},  // narrow no-break space
        {"12500.5", 12500.5},
        {" 800 ", 800},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"abc", std::nullopt},
        {"12a", std::nullopt},
        {"12,5,0", std::nullopt},
        {"1.250,5", std::nullopt},
        {",", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"1e999", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // The table holds UTF-8 text with no-break spaces, so it is decoded as such before
        // parsing.
        EXPECT_EQ(parseDecimalInput(QString::fromUtf8(c.text)), c.rate);
    }
    EXPECT_EQ(LocationScheduleDialog::rateText(12500.4), "12500");
    // A half is rounded up, from 12500.5 to 12501.
    EXPECT_EQ(LocationScheduleDialog::rateText(12500.5), "12501");
    // A rate of 0 is shown as an empty field, the same as no rate.
    EXPECT_EQ(LocationScheduleDialog::rateText(0), "");
    EXPECT_EQ(LocationScheduleDialog::rateText(std::nullopt), "");
}

// In Hungary's time zone the clocks change on 30 March and 26 October 2025.
class ScheduleAcrossClockChangeTest : public ScheduleDialogTest {
protected:
    // The old zone is saved before it is overwritten, and tzset() makes the C library read the new
    // value before the base class sets up the window.
    void SetUp() override {
        old_ = qgetenv("TZ");
        qputenv("TZ", "Europe/Budapest");
        tzset();
        ScheduleDialogTest::SetUp();
    }
    void TearDown() override {
        ScheduleDialogTest::TearDown();
        // An empty old value is treated as not set, so the variable is removed instead of being
        // left empty.
        if (old_.isEmpty())
            qunsetenv("TZ");
        else
            qputenv("TZ", old_);
        tzset();
    }

private:
    QByteArray old_;
};

// The October window contains a day of 25 hours. Stepping by 24 hours from local midnight on the
// 26th would land at 23:00 on the same day and list it twice, so days have to be counted as
// calendar dates.
TEST_F(ScheduleAcrossClockChangeTest, ListsEachDayOnceInOrder) {
    const struct {
        QDate start;
        const char *range;
        QStringList filled;
    } cases[] = {
        {QDate(2025, 10, 24),
         "PREP 10.22.–10.23.  ·  SHOOT 10.24.–10.28. (3 forgatási + 2 hold)  ·  WRAP 10.29.–10.30.",
         {"2025-10-27", "2025-10-28"}},
        {QDate(2025, 3, 28),
         "PREP 3.26.–3.27.  ·  SHOOT 3.28.–4.1. (3 forgatási + 2 hold)  ·  WRAP 4.2.–4.3.",
         {"2025-03-31", "2025-04-01"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.range);
        auto recorder = std::make_shared<Recorder>();
        LocationScheduleDialog dialog(location(c.start, 2, 3, 2, {}), recorderSave(recorder),
                                      &window);
        clickChild(&dialog, "HOLD", "plus", 2);
        const QList<QDate> days = dialog.mainWindow();
        // The window covers the 3 shoot and 2 hold days only; prep and wrap lie outside it.
        ASSERT_EQ(days.size(), 5);
        for (int i = 0; i < days.size(); ++i) EXPECT_EQ(days.at(i), c.start.addDays(i));
        EXPECT_EQ(dialog.rangeText(), c.range);
        dialog.show();
        QTest::mouseClick(dialog.findChild<QPushButton *>("save"), Qt::LeftButton);
        // This dialog is built directly and not through edit(), so there is no task to wait for
        // and the test watches the recorder instead.
        ASSERT_TRUE(testing_support::spinUntil([&] { return !recorder->calls.isEmpty(); }));
        // The two unchosen hold days come from the end of the window: for 24 to 28 October these
        // are the 27th and 28th.
        EXPECT_EQ(recorder->calls.first().holdNapok, c.filled);
    }
}

}  // namespace

// The dialog's save through the location service, against the local backend: the location row
// gets the schedule and the dialog closes with true.
class ScheduleDialogSaves : public project_fixture::SignedInProject {};

// Uses the real service as the save callback and reads the row back, which proves that the values
// reach the stored columns and not only the callback.
TEST_F(ScheduleDialogSaves, SavesThroughTheLocationService) {
    QWidget window;
    window.resize(1000, 800);
    window.show();
    const qint64 id = makeLocation();
    auto service = std::make_shared<LocationService>(*client);
    // The team and the project are given as functions, so the service asks the fixture for them
    // when it needs them.
    service->setTeamSource([this] { return std::optional<QString>(team); });
    service->setProjectSource([this] { return std::optional<QString>(project); });
    Location loc = location(QDate(2026, 5, 4), 1, 2, 1, {});
    // Replaces the fixed 42 with the id of the row just created; otherwise the save would not
    // address that row.
    loc.id = id;
    auto task = LocationScheduleDialog::edit(&window, loc, LocationScheduleDialog::saveThrough(service));
    auto *dialog = window.findChild<LocationScheduleDialog *>();
    ASSERT_TRUE(dialog);
    QTest::mouseClick(dialog->findChild<QPushButton *>("save"), Qt::LeftButton);
    EXPECT_TRUE(testing_support::runTask(std::move(task)));
    const QJsonObject saved = row(id);
    EXPECT_EQ(saved["shoot_start"].toString(), "2026-05-04");
    EXPECT_EQ(saved["shoot_days"].toInt(), 2);
    EXPECT_EQ(saved["prep_days"].toInt(), 1);
}
