// The to-do tab's calendar sync dialog: no dialog without a project, the subscription and the
// web calendar handed to the launcher with their addresses, the address on the clipboard, a new
// address in place of the old one, the one-time file's snack bar, and a picture.
#include <QApplication>
#include <QClipboard>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/screens/todos/todo_tab_fixture.h"
#include "core/url_launcher.h"
#include "l10n/i18n_runtime.h"
#include "screens/todos/calendar_sync_dialog.h"
#include "support/dialog_answers.h"
#include "support/png.h"
#include "support/signin_fixture.h"

using namespace recce_test;
using testing_support::spinUntil;

namespace {

// Drives the calendar sync dialog through the to-do screen and checks it against the database rows
// behind it. The fixture fixes the backend address through the environment and swaps the url
// launcher for a recorder, so links are compared as text and no browser opens. Where a dialog is
// expected, a test starts the dialog's task, finds the dialog by name, clicks its buttons, and
// ends with calendarDone before finishing the task.
class CalendarSyncTest : public todo_test::TodoTabTest {
protected:
    void SetUp() override {
        TodoTabTest::SetUp();
        // Read before the overwrite below: the variable belongs to the whole process, so TearDown
        // has to put the old value back for later tests.
        backendUrl = qgetenv("KESTROVA_BACKEND_URL");
        qputenv("KESTROVA_BACKEND_URL", "https://kestrova.example");
        url_launcher::replace([this](const QUrl &url) {
            launched << url.toString(QUrl::FullyEncoded);
            return true;
        });
    }
    void TearDown() override {
        // The recorder captures this fixture, so it must be gone before the fixture is destroyed.
        url_launcher::replace({});
        qputenv("KESTROVA_BACKEND_URL", backendUrl);
        TodoTabTest::TearDown();
    }
    QString storedToken() const {
        return sqlValue("select token from public.calendar_feeds where project_id = $1 and created_by = $2",
                        {project, userId});
    }
    todo_test::Hungarian hu;
    QByteArray backendUrl;
    QStringList launched;
};

}  // namespace

TEST_F(CalendarSyncTest, TheButtonsHandTheAddressesOnAndANewAddressReplacesTheOld) {
    TodoScreen &s = open(*client);
    // The task stays open as long as the dialog does, so it is only started here; run.finish()
    // comes after calendarDone.
    testing_support::Running run(s.calendarSyncDialog());
    auto *dialog = static_cast<CalendarSyncDialog *>(testing_support::dialogNamed(*s.window(), "calendarSyncDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->width(), CalendarSyncDialog::kWidth);
    const QString token = storedToken();
    // With two empty tokens the comparison below would pass without proving anything.
    ASSERT_FALSE(token.isEmpty());
    EXPECT_EQ(dialog->token(), token);
    const QString feed = "https://kestrova.example/functions/v1/calendar-feed?token=" + token;

    testing_support::click(dialog, "calendarSubscribe");
    // Comparing the whole list also proves that one click launches exactly one address.
    EXPECT_EQ(launched, QStringList{"webcal://kestrova.example/functions/v1/calendar-feed?token=" + token});
    testing_support::click(dialog, "calendarWeb");
    EXPECT_EQ(QApplication::clipboard()->text(), feed);
    EXPECT_EQ(launched.last(), "https://calendar.google.com/calendar/u/0/r/settings/addbyurl");
    // calendarWeb has just put the same address here; without clearing, the copy button's check
    // would pass even if it copied nothing.
    QApplication::clipboard()->clear();
    dialog->findChild<QToolButton *>("calendarCopy")->click();
    EXPECT_EQ(QApplication::clipboard()->text(), feed);
    EXPECT_EQ(testing_support::snackText(*dialog), "Feed-URL a vágólapon.");

    // No recce task: no file, and the snack bar says so.
    testing_support::click(dialog, "calendarFile");
    EXPECT_EQ(testing_support::snackText(*dialog), "Nincs naptárba való (dátumos reccézés) feladat.");

    testing_support::click(dialog, "calendarRenew");
    // The new token arrives asynchronously, and `token` still holds the old one for comparison.
    ASSERT_TRUE(spinUntil([&] { return dialog->token() != token; }));
    EXPECT_EQ(storedToken(), dialog->token());
    EXPECT_EQ(sqlValue("select count(*) from public.calendar_feeds where token = $1", {token}), "0");
    testing_support::click(dialog, "calendarDone");
    run.finish();
}

TEST_F(CalendarSyncTest, WithoutAProjectNoDialogOpens) {
    TodoScreen &s = open(*client);
    currentProject().set(std::nullopt);
    // This task can be run to its end at once, since no dialog opens to hold it.
    runTask(s.calendarSyncDialog());
    EXPECT_EQ(testing_support::snackText(*s.window()), "Nincs kiválasztott projekt vagy bejelentkezés.");
    EXPECT_FALSE(s.window()->findChild<CalendarSyncDialog *>("calendarSyncDialog"));
    // Counts by user alone, so a row stored under any project would show.
    EXPECT_EQ(sqlValue("select count(*) from public.calendar_feeds where created_by = $1", {userId}), "0");
}

TEST_F(CalendarSyncTest, DialogPicture) {
    signin_test::applyTheme();
    TodoScreen &s = open(*client);
    testing_support::Running run(s.calendarSyncDialog());
    QDialog *dialog = testing_support::dialogNamed(*s.window(), "calendarSyncDialog");
    ASSERT_NE(dialog, nullptr);
    const QString path = testing_support::savePng(dialog, QStringLiteral("calendar_sync_dialog"));
    const QImage picture(path);
    ASSERT_FALSE(picture.isNull());
    // width() counts device pixels; at a ratio of 2 the image would be 2 * kWidth wide, and the
    // division brings it back to kWidth.
    EXPECT_EQ(picture.width() / picture.devicePixelRatio(), CalendarSyncDialog::kWidth);
    testing_support::click(dialog, "calendarDone");
    run.finish();
}
