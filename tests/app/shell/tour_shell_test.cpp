/*
 * Runs the tour inside a real AppShell, where a first-run tour starts by itself unless completion
 * is already stored. openTour finds the live overlay in the shell's widget tree, and the tests
 * then drive it through its buttons, lepesre and the tourInditKeres request value. The tour reads
 * the process-wide team, project and language, so the fixture sets them before a shell is built
 * and resets them afterwards. Completion is kept in the settings, so it carries over from one
 * shell to the next.
 */
#include <QPointer>
#include <QPushButton>
#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "l10n/i18n_runtime.h"
#include "services/session/project_context.h"
#include "shell/shell.h"
#include "support/event_markers.h"
#include "support/png.h"
#include "support/task_runner.h"
#include "services/session/team_context.h"
#include "shell/tour.h"

namespace {

using namespace std::chrono_literals;
using testing_support::spin;
using testing_support::spinUntil;

// A closed overlay stays in the tree until the event loop deletes it, so it is passed over; null
// means no tour is open.
TourOverlay *openTour(QWidget *window) {
    for (auto *o : window->findChildren<TourOverlay *>())
        if (!o->lezarva()) return o;
    return nullptr;
}

class TourShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        kestrova::appLang().set(QStringLiteral("hu"));
        Team team;
        team.id = QStringLiteral("t1");
        team.nev = QStringLiteral("Helyszín csapat");
        // An owner sees all 22 steps whatever the rights list says.
        team.szerep = QStringLiteral("owner");
        currentTeam().set(team);
        Project project;
        project.id = QStringLiteral("p1");
        project.nev = QStringLiteral("Éjféli vonat");
        project.cegnev = QStringLiteral("Filmgyár");
        project.teamId = team.id;
        currentProject().set(project);
    }
    void TearDown() override {
        currentTeam().set(std::nullopt);
        currentProject().set(std::nullopt);
        shellTabRequest().set(std::nullopt);
        kestrova::appLang().set(QStringLiteral("en"));
    }
};

TEST_F(TourShellTest, StartsOnceByItselfAndAgainOnRequest) {
    {
        AppShell shell(QLocale(QStringLiteral("hu")), [](const QLocale &) {});
        shell.resize(1280, 800);
        shell.show();
        ASSERT_TRUE(spinUntil([&] { return openTour(&shell) != nullptr; }, 5s));
        QPointer<TourOverlay> overlay = openTour(&shell);
        overlay->buborek()->kihagyGomb()->click();
        ASSERT_TRUE(spinUntil([&] { return overlay.isNull(); }));
        EXPECT_TRUE(TourVezerlo::mrKesz());
    }
    AppShell shell(QLocale(QStringLiteral("hu")), [](const QLocale &) {});
    shell.resize(1280, 800);
    shell.show();
    // Past the first turn of the event loop and the wait after it that a first-run tour takes.
    ASSERT_TRUE(testing_support::spinPosted());
    ASSERT_TRUE(testing_support::spinPastTimers(std::chrono::milliseconds(AppShell::kFirstTourDelayMs)));
    EXPECT_EQ(openTour(&shell), nullptr);  // completed once: no tour by itself
    // The request is a counter, so raising it starts a tour even though completion is stored.
    tourInditKeres().set(tourInditKeres().value() + 1);
    ASSERT_TRUE(spinUntil([&] { return openTour(&shell) != nullptr; }));
    QPointer<TourOverlay> overlay = openTour(&shell);
    EXPECT_EQ(overlay->lathatoLepesek().size(), 22);
    // Finishing stores the completion again.
    AppPaths::settings()->remove(QStringLiteral("tour_kesz_v1"));
    EXPECT_FALSE(TourVezerlo::mrKesz());
    // Steps count from 0, so 21 is the last and its Next button finishes the tour.
    overlay->lepesre(21);
    overlay->buborek()->tovabbGomb()->click();
    ASSERT_TRUE(spinUntil([&] { return overlay.isNull(); }));
    EXPECT_TRUE(TourVezerlo::mrKesz());
}

TEST_F(TourShellTest, PointsAtTheShellsControlsAndOpensTheStepsTab) {
    TourVezerlo::kesznekJelol();  // no tour by itself
    AppShell shell(QLocale(QStringLiteral("hu")), [](const QLocale &) {});
    shell.resize(1280, 800);
    shell.show();
    spin(100ms);
    QPointer<TourOverlay> overlay = TourVezerlo::indit(&shell);
    ASSERT_TRUE(overlay);
    overlay->lepesre(1);
    ASSERT_TRUE(spinUntil([&] { return overlay->cel().has_value(); }));
    QWidget *chip = TourVezerlo::horgonyKeres(&shell, QStringLiteral("projektvalto"));
    ASSERT_TRUE(chip);
    // cel() is in the overlay's coordinates, which match the shell's because the overlay covers it
    // from its corner.
    EXPECT_EQ(*overlay->cel(), QRect(chip->mapTo(&shell, QPoint()), chip->size()));
    spin(250ms);
    testing_support::savePng(&shell, QStringLiteral("tour_shell_projektvalto"));

    overlay->lepesre(13);  // "Budget"
    ASSERT_TRUE(spinUntil([&] { return shell.shownKey() == QStringLiteral("budget"); }));
    // A tab step finds its target later than other steps, after the shell has had time to open the
    // tab, so shownKey() alone is too early to read cel().
    spin(400ms);
    QWidget *tab = TourVezerlo::horgonyKeres(&shell, QStringLiteral("tab_budget"));
    ASSERT_TRUE(tab);
    ASSERT_TRUE(overlay->cel());
    EXPECT_EQ(*overlay->cel(), QRect(tab->mapTo(&shell, QPoint()), tab->size()));
    EXPECT_TRUE(shell.rect().contains(overlay->buborek()->geometry()));
    testing_support::savePng(&shell, QStringLiteral("tour_shell_budget"));
    overlay->bezar();
    spin(300ms);
}

}  // namespace
