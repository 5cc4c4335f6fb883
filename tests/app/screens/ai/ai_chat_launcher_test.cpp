// The assistant's launcher over the tabs (the floating panel, the round button and its place)
// and the large chat window.
#include <QApplication>
#include <QDialog>
#include <QSettings>
#include <QToolButton>

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "screens/ai/ai_chat_launcher.h"
#include "screens/ai/big_ai_chat_dialog.h"
#include "shell/shell_tabs.h"
#include "support/task_runner.h"
#include "../../services/ai/ai_fixture.h"

using namespace ai_test;
using testing_support::spinUntil;

namespace {

// Places launchers in an 800 by 600 parent widget and checks opening, dragging and the hand-over
// to the large chat window. The button's place lives in two settings keys that outlive a launcher,
// so they are cleared before and after each test. Launchers are locals of the test bodies and are
// gone before TearDown deletes their parent.
struct LauncherTest : AiTest {
    void SetUp() override {
        AiTest::SetUp();
        clearPlace();
        area = std::make_unique<QWidget>();
        area->resize(800, 600);
        area->show();
    }
    void TearDown() override {
        // The large windows are top-level and are found by name. The list is returned by value, so
        // deleting a window does not change the list being walked.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == "aiBigChat") delete w;
        area.reset();
        clearPlace();
        AiTest::TearDown();
    }
    static void clearPlace() {
        const auto store = AppPaths::settings();
        store->remove("ai_btn_dx");
        store->remove("ai_btn_dy");
    }
    // Writes just the coordinates given, so a test can leave half a place behind.
    static void storePlace(std::optional<double> x, std::optional<double> y) {
        const auto store = AppPaths::settings();
        if (x) store->setValue("ai_btn_dx", *x);
        if (y) store->setValue("ai_btn_dy", *y);
    }
    static BigAiChatDialog *bigWindow() {
        // Hidden windows are skipped, so a closed window that still exists counts as gone.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QDialog *>(w); d && d->objectName() == "aiBigChat" && d->isVisible())
                return static_cast<BigAiChatDialog *>(d);
        return nullptr;
    }
    std::unique_ptr<QWidget> area;
};

}  // namespace

TEST(LauncherPlace, StoredPlacesAreClampedIntoTheArea) {
    // The default 724 is 800 - 20 - 56, which leaves 56 for the button inside a margin of 20; 1500
    // in a width of 500 is pulled to 500 - 76 = 424. In a width of 80 the right limit would be 4,
    // so the left margin wins with 20. Fractions are rounded: 200.6 gives 201.
    const struct {
        const char *what;
        QSize area;
        std::optional<QPointF> stored;
        QPoint shown;
    } cases[] = {
        {"none stored: 20 from the right and bottom", {800, 600}, std::nullopt, {724, 524}},
        {"inside stays", {800, 600}, QPointF(100.4, 200.6), {100, 201}},
        {"stored for a larger window", {500, 400}, QPointF(1500, 900), {424, 324}},
        {"left of the margin", {500, 400}, QPointF(-30, 5), {20, 20}},
        {"an area narrower than 96", {80, 400}, QPointF(300, 100), {20, 100}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AiChatLauncher::buttonPlace(c.area, c.stored), c.shown) << c.what;
}

TEST_F(LauncherTest, TwoRequestsOpenAndCloseAndTheHiddenButtonLeavesNothing) {
    AiChatLauncher launcher(area.get(), false, client.get());
    EXPECT_FALSE(launcher.isVisible());
    // A request is a change of this shared value; the same step opens a closed panel and closes an
    // open one.
    aiChatNyitasKeres().set(aiChatNyitasKeres().value() + 1);
    ASSERT_TRUE(launcher.isOpen());
    EXPECT_TRUE(launcher.isVisible());
    // Anchored at the bottom right corner inside the margin.
    EXPECT_EQ(launcher.geometry().right(), 800 - 16 - 1);
    aiChatNyitasKeres().set(aiChatNyitasKeres().value() + 1);
    EXPECT_FALSE(launcher.isOpen());
    EXPECT_FALSE(launcher.isVisible());
    EXPECT_EQ(launcher.button(), nullptr);
}

TEST_F(LauncherTest, TheButtonSitsWhereItWasDraggedAndOneKeyAloneIsNoPlace) {
    storePlace(300, std::nullopt);
    {
        AiChatLauncher launcher(area.get(), true, client.get());
        ASSERT_NE(launcher.button(), nullptr);
        EXPECT_TRUE(launcher.isVisible());
        EXPECT_EQ(launcher.pos(), QPoint(724, 524));
        // A drag stores the shown, clamped place; a tap opens the panel and hides the button.
        launcher.dragButton(QPointF(-1000, -200), false);
        // Both calls give the offset from the start of the drag: y ends at 524 - 200 = 324, where
        // adding them up would give 124. x would be -276 and stops at the margin.
        launcher.dragButton(QPointF(-1000, -200), true);
        EXPECT_EQ(launcher.pos(), QPoint(20, 324));
        const auto store = AppPaths::settings();
        EXPECT_EQ(store->value("ai_btn_dx").toDouble(), 20);
        EXPECT_EQ(store->value("ai_btn_dy").toDouble(), 324);
        launcher.toggle();
        EXPECT_TRUE(launcher.isOpen());
        EXPECT_FALSE(launcher.button()->isVisible());
        launcher.toggle();
        EXPECT_TRUE(launcher.button()->isVisible());
    }
    // The place is read back, pulled inside a smaller area.
    area->resize(300, 200);
    // y is limited to 200 - 76 = 124, while the stored x of 20 still fits.
    AiChatLauncher again(area.get(), true, client.get());
    EXPECT_EQ(again.pos(), QPoint(20, 124));
}

TEST_F(LauncherTest, TheLargeWindowClosesTheFloatingPanelAndStartsEmpty) {
    AiChatLauncher launcher(area.get(), false, client.get());
    launcher.toggle();
    scriptReply(textReply("Szia!"));
    runTask(launcher.controller()->send("Helló", {}));
    ASSERT_FALSE(launcher.controller()->visible().isEmpty());
    launcher.panel()->findChild<QToolButton *>("aiOpenLarge")->click();
    EXPECT_FALSE(launcher.isOpen());
    BigAiChatDialog *big = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (big = bigWindow()) != nullptr; }));
    // The two windows have separate controllers, so the large one does not show the floating
    // conversation.
    EXPECT_NE(big->controller(), launcher.controller());
    EXPECT_TRUE(big->controller()->visible().isEmpty());
    // The floating chat is kept for its next opening.
    EXPECT_EQ(launcher.controller()->visible().size(), 2);
    big->panel()->findChild<QToolButton *>("aiClose")->click();
    EXPECT_TRUE(spinUntil([&] { return bigWindow() == nullptr; }));
}
