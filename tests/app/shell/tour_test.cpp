/*
 * Tests the tour against a small window with the shell's anchors: which steps a team sees, their
 * texts, the bubble's placement and the walk from start to close. TourVezerlo::teljesTura builds
 * the full list, TourOverlay keeps the visible steps, and TourBuborek shows the current one beside
 * the widget registered under its anchor name. Stepping changes the counter at once, while the
 * target is looked up later from the event loop, so the tests wait for cel(). Steps count from 0
 * in calls and from 1 in the counter and the tables. Team, project, tab request and language are
 * process-wide and reset around each test.
 */
#include "theme/intro_splash.h"
#include "shell/tour.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QHBoxLayout>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include "core/app_paths.h"
#include "l10n/i18n_runtime.h"
#include "services/session/project_context.h"
#include "support/png.h"
#include "support/task_runner.h"
#include "services/session/team_context.h"

namespace {

using testing_support::spin;
using testing_support::spinUntil;

// No list and an empty list differ: nullopt leaves a member every step, while an empty list leaves
// only the steps that need no right. The default role is member because an owner sees everything
// whatever the list holds.
Team teamWith(std::optional<QStringList> jogok, const QString &szerep = QStringLiteral("member")) {
    Team team;
    team.id = QStringLiteral("t1");
    team.nev = QStringLiteral("Helyszín csapat");
    team.szerep = szerep;
    team.jogok = std::move(jogok);
    return team;
}

// Resets the application-wide values the tour reads.
class TourTest : public ::testing::Test {
protected:
    void SetUp() override {
        kestrova::appLang().set(QStringLiteral("hu"));
        currentTeam().set(teamWith(std::nullopt, QStringLiteral("owner")));
        currentProject().set(std::nullopt);
        shellTabRequest().set(std::nullopt);
    }
    void TearDown() override {
        currentTeam().set(std::nullopt);
        currentProject().set(std::nullopt);
        shellTabRequest().set(std::nullopt);
        kestrova::appLang().set(QStringLiteral("en"));
    }
};

// The positions (1-based) of the full tour that the current team sees.
QList<int> visibleStepNumbers() {
    // teljesTura() is unfiltered, so the position in it is the step's fixed number, and gaps in
    // the result show what was hidden.
    const auto all = TourVezerlo::teljesTura();
    QList<int> numbers;
    for (int i = 0; i < all.size(); ++i)
        if (TourVezerlo::fulLathato(all[i].ful)) numbers.append(i + 1);
    return numbers;
}

TEST_F(TourTest, StepsFollowTheTeamsRights) {
    EXPECT_EQ(TourVezerlo::teljesTura().size(), 22);
    const QList<int> all = [] {
        QList<int> n;
        for (int i = 1; i <= 22; ++i) n.append(i);
        return n;
    }();
    const struct {
        const char *name;
        std::optional<Team> team;
        QList<int> steps;
    } cases[] = {
        {"owner", teamWith(QStringList{}, QStringLiteral("owner")), all},
        {"member without a rights list", teamWith(std::nullopt), all},
        {"no team", std::nullopt, {1, 2, 3, 4, 5, 20, 21, 22}},
        {"no budget right",
         teamWith(QStringList{"pool", "map", "recce", "locmap", "email", "docs", "todo"}),
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 18, 19, 20, 21, 22}},
        {"pool and docs",
         teamWith(QStringList{"pool", "docs"}),
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 18, 20, 21, 22}},
        {"budget", teamWith(QStringList{"budget"}), {1, 2, 3, 4, 5, 14, 15, 16, 17, 20, 21, 22}},
        {"budget parts without the timesheet",
         teamWith(QStringList{"budget", "budget_loc"}),
         {1, 2, 3, 4, 5, 14, 15, 16, 20, 21, 22}},
        {"timesheet part only",
         teamWith(QStringList{"budget_timesheet"}),
         {1, 2, 3, 4, 5, 17, 20, 21, 22}},
        {"empty rights list", teamWith(QStringList{}), {1, 2, 3, 4, 5, 20, 21, 22}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        currentTeam().set(c.team);
        EXPECT_EQ(visibleStepNumbers(), c.steps);
        // The overlay keeps exactly those, in order.
        QWidget window;
        window.resize(1000, 700);
        // Built on the stack after its parent, so it is destroyed first and the window does not
        // delete it a second time.
        TourOverlay overlay(TourVezerlo::teljesTura(), &window);
        ASSERT_EQ(overlay.lathatoLepesek().size(), c.steps.size());
        const auto full = TourVezerlo::teljesTura();
        // The table counts from 1 and the full tour from 0, hence the minus one.
        for (int i = 0; i < c.steps.size(); ++i)
            EXPECT_EQ(overlay.lathatoLepesek()[i].cim, full[c.steps[i] - 1].cim);
    }
}

TEST_F(TourTest, TextsOfTheSteps) {
    auto steps = TourVezerlo::teljesTura();
    EXPECT_EQ(steps[0].cim, QString::fromUtf8("Üdv a Kestrova-ben!"));
    EXPECT_EQ(steps[1].horgony, QStringLiteral("projektvalto"));
    EXPECT_TRUE(steps[1].szoveg.contains(QString::fromUtf8(" — a projekted. ")));
    EXPECT_EQ(steps[5].ful, QStringLiteral("pool"));
    EXPECT_EQ(steps[5].horgony, QStringLiteral("tab_pool"));
    EXPECT_EQ(steps[16].ful, QStringLiteral("timesheet"));
    EXPECT_EQ(steps[20].horgony, QStringLiteral("ai"));
    EXPECT_FALSE(steps[21].horgony);

    Project project;
    project.id = QStringLiteral("p1");
    project.nev = QStringLiteral("Éjféli vonat");
    currentProject().set(project);
    // Texts are put together when teljesTura() is called, so a list fetched earlier keeps the old
    // project name and language.
    steps = TourVezerlo::teljesTura();
    EXPECT_TRUE(steps[1].szoveg.startsWith(
        QString::fromUtf8("Itt látod, melyik produkción dolgozol most — Éjféli vonat. Ha több")));

    // In English every title and text is English; the tab names stay as they are.
    const auto hungarian = steps;
    kestrova::appLang().set(QStringLiteral("en"));
    steps = TourVezerlo::teljesTura();
    ASSERT_EQ(steps.size(), hungarian.size());
    EXPECT_EQ(steps[0].cim, QStringLiteral("Welcome to Kestrova!"));
    EXPECT_EQ(steps[2].cim, QStringLiteral("Language"));
    EXPECT_EQ(steps[4].cim, QStringLiteral("Settings"));
    EXPECT_EQ(steps[9].cim, QStringLiteral("Map"));
    EXPECT_EQ(steps[20].cim, QStringLiteral("AI assistant"));
    EXPECT_TRUE(steps[1].szoveg.startsWith(QString::fromUtf8(
        "Here you see which production you are working on now — Éjféli vonat. If you have")));
    const QRegularExpression hungarianLetters(QString::fromUtf8("[áéíóöőúüűÁÉÍÓÖŐÚÜŰ]"));
    for (int i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(steps[i].szoveg, hungarian[i].szoveg);
        // The project's own name may hold accents; nothing else in English does.
        QString text = steps[i].cim + QLatin1Char(' ') + steps[i].szoveg;
        text.remove(QString::fromUtf8("Éjféli vonat"));
        EXPECT_FALSE(text.contains(hungarianLetters)) << text.toStdString();
#ifndef Q_OS_MACOS
        // Keys are named as this platform writes them, in both languages.
        for (const QString &shown : {text, hungarian[i].szoveg})
            EXPECT_FALSE(shown.contains("Cmd+") || shown.contains(QString::fromUtf8("⌘")) ||
                         shown.contains(QString::fromUtf8("⌫")))
                << shown.toStdString();
#endif
    }
    currentProject().set(std::nullopt);
    EXPECT_TRUE(TourVezerlo::teljesTura()[1].szoveg.contains(QStringLiteral(" — your project. ")));

    // The bubble's own buttons follow the language too.
    TourBuborek bubble;
    bubble.mutat(steps[0], 0, int(steps.size()));
    EXPECT_EQ(bubble.kihagyGomb()->text(), QStringLiteral("Skip"));
    EXPECT_EQ(bubble.tovabbGomb()->text(), QStringLiteral("Next"));
    EXPECT_TRUE(bubble.szovegLabel()->text().contains(QStringLiteral("Let me show you around")));
}

TEST_F(TourTest, BubbleStaysInsideTheWindowNearEveryEdge) {
    const QSize window(1200, 800);
    const int h = 170;
    // With the 380 px wide bubble and a 16 px gap, no target gives (1200 - 380) / 2 = 410 and (800
    // - 170) / 2 = 315. A target sets the left to its middle minus 190, held 16 px off the sides:
    // at the left edge 20 - 190 = -170 becomes 16, at the right 990 becomes 804. The top is the
    // target's lower edge plus 16, 340 + 16 = 356, or, with too little room below, its upper edge
    // minus 16 and the height.
    const struct {
        const char *name;
        std::optional<QRect> target;
        QSize area;
        int left;  // -1: not checked
        int top;
    } cases[] = {
        {"no target: centred", std::nullopt, window, 410, 315},
        {"left edge", QRect(0, 300, 40, 40), window, 16, 356},
        {"right edge", QRect(1160, 300, 40, 40), window, 1200 - 396, 356},
        {"top edge", QRect(500, 0, 200, 44), window, 410, 60},
        {"bottom bar: above", QRect(500, 744, 96, 56), window, 358, 744 - 16 - h},
        {"200 px left below: above", QRect(500, 500, 100, 100), window, 360, 500 - 16 - h},
        {"400 px left below: below", QRect(500, 300, 100, 100), window, 360, 416},
        {"tall target filling the window", QRect(300, 0, 200, 800), window, 210, 0},
        {"narrow window", QRect(10, 700, 50, 50), QSize(360, 800), -1, -1},
        {"tiny window", std::nullopt, QSize(200, 120), -1, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QRect r = TourVezerlo::buborekHelye(c.area, c.target, h);
        // The two narrow windows cannot hold the usual width with its gaps, so there only staying
        // inside is checked.
        if (c.left >= 0) {
            EXPECT_EQ(r.width(), 380);
            EXPECT_EQ(r.left(), c.left);
            EXPECT_EQ(r.top(), c.top);
        }
        EXPECT_GE(r.left(), 0);
        // QRect::right() is left + width - 1, so the last column inside is the width minus one.
        EXPECT_LE(r.right(), c.area.width() - 1);
        EXPECT_GE(r.top(), 0);
        // A 170 px bubble cannot fit in the 120 px high window; there only its top must stay
        // inside.
        if (h <= c.area.height()) {
            EXPECT_LE(r.bottom(), c.area.height() - 1);
        }
        EXPECT_GT(r.width(), 0);
    }
}

// A window with the anchors the shell registers: top-bar controls and a bottom tab bar.
class StandInWindow : public QWidget {
public:
    // tabs holds the keys of the bottom bar's buttons; each is registered as tab_ plus its key,
    // the name a tab step looks for. The widgets belong to the window through Qt's parent tree, so
    // the raw pointers kept below live as long as it does.
    explicit StandInWindow(const QStringList &tabs) {
        resize(1100, 720);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *top = new QWidget(this);
        top->setFixedHeight(44);
        auto *topRow = new QHBoxLayout(top);
        chip = new QPushButton(QStringLiteral("Éjféli vonat · Filmgyár"), top);
        TourVezerlo::horgonyoz(chip, QStringLiteral("projektvalto"));
        topRow->addWidget(chip);
        topRow->addStretch(1);
        // Only the first entry spells out std::pair; it fixes the element type, and the braced
        // entries after it are converted to it.
        for (const auto &[name, label] :
             {std::pair{"nyelv", "EN | HU"}, {"tema", "☀"}, {"beallitasok", "⚙"}}) {
            auto *b = new QPushButton(QString::fromUtf8(label), top);
            TourVezerlo::horgonyoz(b, QString::fromLatin1(name));
            topRow->addWidget(b);
        }
        layout->addWidget(top);
        content = new QLabel(QStringLiteral("tartalom"), this);
        content->setAlignment(Qt::AlignCenter);
        layout->addWidget(content, 1);
        auto *bottom = new QWidget(this);
        bottom->setFixedHeight(56);
        auto *bottomRow = new QHBoxLayout(bottom);
        bottomRow->addStretch(1);
        for (const auto &key : tabs) {
            auto *b = new QPushButton(key, bottom);
            b->setFixedWidth(96);
            TourVezerlo::horgonyoz(b, QStringLiteral("tab_") + key);
            bottomRow->addWidget(b);
        }
        bottomRow->addStretch(1);
        ai = new QPushButton(QStringLiteral("AI"), bottom);
        TourVezerlo::horgonyoz(ai, QStringLiteral("ai"));
        bottomRow->addWidget(ai);
        layout->addWidget(bottom);
    }
    QPushButton *chip;
    QPushButton *ai;
    QLabel *content;
};

// Holds each tab the full tour asks for, so a tab step does find its button.
const QStringList kAllTabs{"pool",   "map",       "recce", "locmap", "email",
                           "budget", "timesheet", "docs",  "todo",   "profile"};

// The overlay covers the window from its corner, so a rectangle in window coordinates can be
// compared with cel() directly.
QRect rectIn(QWidget *w, QWidget *window) {
    return {w->mapTo(window, QPoint(0, 0)), w->size()};
}

TEST_F(TourTest, WalksEveryStepPointingAtTheAnchorsAndAskingForTabs) {
    StandInWindow window(kAllTabs);
    window.show();
    QList<QString> requested;
    // Records each request in order and skips a cleared value. Four steps in a row want pool, so
    // asking again for the same key must be heard too.
    shellTabRequest().listen(&window, [&] {
        if (shellTabRequest().value()) requested.append(*shellTabRequest().value());
    });

    // indit() returns the overlay, which lives in the window's widget tree and is deleted some
    // time after closing; QPointer turns null then, and the test waits for that.
    QPointer<TourOverlay> overlay = TourVezerlo::indit(&window);
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->geometry(), window.rect());
    // A second start while it is open shows no second tour.
    EXPECT_EQ(TourVezerlo::indit(&window), overlay.data());
    TourBuborek *bubble = overlay->buborek();
    EXPECT_EQ(bubble->szamlalo()->text(), QStringLiteral("1/22"));
    EXPECT_TRUE(bubble->visszaGomb()->isHidden());
    EXPECT_EQ(bubble->tovabbGomb()->text(), QString::fromUtf8("Tovább"));
    // The place depends on the bubble's height, which may still change while its text is laid out,
    // so the comparison uses the current height each time round.
    spinUntil([&] {
        return bubble->geometry() ==
               TourVezerlo::buborekHelye(window.size(), std::nullopt, bubble->height());
    });
    EXPECT_FALSE(overlay->cel());  // the welcome step points at nothing
    EXPECT_EQ(bubble->geometry(),
              TourVezerlo::buborekHelye(window.size(), std::nullopt, bubble->height()));

    // Step 2: the project chip.
    bubble->tovabbGomb()->click();
    EXPECT_EQ(bubble->szamlalo()->text(), QStringLiteral("2/22"));
    EXPECT_FALSE(bubble->visszaGomb()->isHidden());
    ASSERT_TRUE(spinUntil([&] { return overlay->cel().has_value(); }));
    EXPECT_EQ(*overlay->cel(), rectIn(window.chip, &window));
    EXPECT_TRUE(window.rect().contains(bubble->geometry()));

    // Back and forth.
    bubble->visszaGomb()->click();
    EXPECT_EQ(overlay->aktualis(), 0);
    ASSERT_TRUE(spinUntil([&] { return !overlay->cel().has_value(); }));
    // Twenty clicks without a wait in between take step 1 to step 21; the target that settles must
    // be the last step's, not that of a step passed on the way.
    for (int i = 0; i < 20; ++i) bubble->tovabbGomb()->click();
    EXPECT_EQ(bubble->szamlalo()->text(), QStringLiteral("21/22"));
    ASSERT_TRUE(spinUntil([&] { return overlay->cel().has_value(); }));
    EXPECT_EQ(*overlay->cel(), rectIn(window.ai, &window));
    EXPECT_TRUE(window.rect().contains(bubble->geometry()));

    bubble->tovabbGomb()->click();
    EXPECT_EQ(bubble->szamlalo()->text(), QStringLiteral("22/22"));
    EXPECT_EQ(bubble->tovabbGomb()->text(), QString::fromUtf8("Kész"));
    // Each step with a tab asked the shell for it, in order.
    EXPECT_EQ(requested, (QList<QString>{"pool", "pool", "pool", "pool", "map", "recce", "locmap",
                                         "email", "budget", "budget", "budget", "timesheet", "docs",
                                         "todo", "profile"}));

    // Reaching the last step does not store completion, finishing it does.
    EXPECT_FALSE(TourVezerlo::mrKesz());
    bool closed = false;
    QObject::connect(overlay, &TourOverlay::bezarult, [&] {
        closed = true;
        EXPECT_TRUE(TourVezerlo::mrKesz());  // stored before the close is heard
    });
    bubble->tovabbGomb()->click();
    // The signal comes during the click, before the event loop runs, while the overlay itself goes
    // later.
    EXPECT_TRUE(closed);
    ASSERT_TRUE(spinUntil([&] { return overlay.isNull(); }));
    EXPECT_TRUE(TourVezerlo::mrKesz());
    EXPECT_EQ(AppPaths::settings()->value(QStringLiteral("tour_kesz_v1")).toBool(), true);
}

// The first sign-in shows the intro splash: a tour asked for meanwhile starts only once it has
// gone, never drawn over it.
TEST_F(TourTest, StartsOnlyAfterTheIntroSplash) {
    StandInWindow window(kAllTabs);
    window.show();
    QPointer<IntroSplash> splash = new IntroSplash(&window, [] {});
    splash->setGeometry(window.rect());
    splash->show();
    // Null says that nothing was opened, but the request is kept and carried out once the splash
    // is gone.
    EXPECT_EQ(TourVezerlo::indit(&window), nullptr);
    spin(std::chrono::milliseconds(50));
    EXPECT_TRUE(window.findChildren<TourOverlay *>().isEmpty());
    delete splash.data();  // as the splash's end does (there, from the event loop)
    ASSERT_TRUE(spinUntil([&] { return !window.findChildren<TourOverlay *>().isEmpty(); }));
    EXPECT_EQ(window.findChildren<TourOverlay *>().size(), 1);
}

TEST_F(TourTest, TabStepPointsAtItsButtonAfterTheWait) {
    StandInWindow window(kAllTabs);
    window.show();
    QPointer<TourOverlay> overlay = TourVezerlo::indit(&window);
    ASSERT_TRUE(overlay);
    overlay->lepesre(5);  // "Location Pool"
    EXPECT_EQ(shellTabRequest().value(), QStringLiteral("pool"));
    // The shell gets time to open the tab first: past an ordinary step's wait the bubble still
    // points at nothing. (A timer started after the step's and due before it fires first.)
    bool pointedEarly = true;
    // pointedEarly starts as true, so the test fails if the timer's check never runs.
    QTimer marker;
    marker.setSingleShot(true);
    // A coarse timer may be up to 5 percent off, which would eat into the 30 ms margin.
    marker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&marker, &QTimer::timeout, [&] { pointedEarly = overlay->cel().has_value(); });
    marker.start(TourOverlay::kVarasMs + 30);
    ASSERT_TRUE(spinUntil([&] { return !marker.isActive(); }));
    EXPECT_FALSE(pointedEarly);
    ASSERT_TRUE(spinUntil([&] { return overlay->cel().has_value(); }));
    QWidget *button = TourVezerlo::horgonyKeres(&window, QStringLiteral("tab_pool"));
    ASSERT_TRUE(button);
    // The check after this one uses inclusive edges: a button with its top at 670 puts the
    // bubble's last row at 653, which leaves 654 to 669, 16 px, free.
    EXPECT_EQ(*overlay->cel(), rectIn(button, &window));
    // The bottom bar leaves little room below: the bubble stands above the button.
    EXPECT_EQ(overlay->buborek()->geometry().bottom(), overlay->cel()->top() - 16 - 1);
    overlay->bezar();
}

TEST_F(TourTest, AnchorMissingFromTheScreenGivesACentredBubble) {
    StandInWindow window(kAllTabs);
    window.show();
    window.chip->hide();  // like the narrow layout, which carries no anchors
    QPointer<TourOverlay> overlay = TourVezerlo::indit(&window);
    ASSERT_TRUE(overlay);
    overlay->lepesre(1);
    // An absence cannot be waited for, so the look-up simply gets time to run and find nothing.
    spin(std::chrono::milliseconds(200));
    EXPECT_FALSE(overlay->cel());
    const TourBuborek *bubble = overlay->buborek();
    EXPECT_EQ(bubble->geometry(),
              TourVezerlo::buborekHelye(window.size(), std::nullopt, bubble->height()));
    // A step whose anchor is missing is still shown, not skipped.
    EXPECT_EQ(bubble->cimLabel()->text(), QString::fromUtf8("Projektváltó"));

    // The window shrinks below the bubble's usual range: it is narrowed and stays inside.
    window.resize(340, 600);
    // 340 is less than the bubble's 380, so it has to shrink as well as move, after the overlay
    // has followed the window's new size.
    spinUntil([&] {
        return overlay->geometry() == window.rect() && window.rect().contains(bubble->geometry());
    });
    EXPECT_EQ(overlay->geometry(), window.rect());
    EXPECT_TRUE(window.rect().contains(bubble->geometry()));
    overlay->bezar();
}

TEST_F(TourTest, SkipStoresCompletionAndRightsChangesDoNotChangeTheSteps) {
    // Without a team the visible steps are 1-5 and 20-22, hence the 1/8 below.
    currentTeam().set(std::nullopt);
    StandInWindow window({"profile"});
    window.show();
    EXPECT_FALSE(TourVezerlo::mrKesz());
    QPointer<TourOverlay> overlay = TourVezerlo::indit(&window);
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->buborek()->szamlalo()->text(), QStringLiteral("1/8"));
    // The overlay picked its steps when it was made; a list that changed while open would upset
    // the current position and the counter.
    currentTeam().set(teamWith(std::nullopt, QStringLiteral("owner")));
    EXPECT_EQ(overlay->lathatoLepesek().size(), 8);
    int closes = 0;
    QObject::connect(overlay, &TourOverlay::bezarult, [&] { ++closes; });
    overlay->buborek()->kihagyGomb()->click();
    // Still a valid object here, as deletion waits for the event loop.
    overlay->bezar();  // a second close does nothing
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(TourVezerlo::mrKesz());
    ASSERT_TRUE(spinUntil([&] { return overlay.isNull(); }));
    // A new tour may start once the old one is gone.
    QPointer<TourOverlay> again = TourVezerlo::indit(&window);
    ASSERT_TRUE(again);
    // The new tour reads the team again and starts although completion is stored; steps follow the
    // rights, not the buttons present, as this window has only the profile tab.
    EXPECT_EQ(again->lathatoLepesek().size(), 22);
    again->bezar();
}

// Escape closes the tour as "Kihagyom" does, wherever the window's focus is; a dialog over the
// window keeps its own Escape.
TEST_F(TourTest, EscapeClosesTheTourFromAnyFocus) {
    StandInWindow window({"profile"});
    window.show();
    auto *field = new QLineEdit(&window);
    field->show();
    QPointer<TourOverlay> overlay = TourVezerlo::indit(&window);
    ASSERT_TRUE(overlay);
    {
        // A window of its own: Escape sent to it closes the dialog and must not reach the tour.
        QDialog over(&window);
        over.setModal(true);
        over.show();
        QTest::keyClick(&over, Qt::Key_Escape);
        EXPECT_FALSE(over.isVisible());
        EXPECT_FALSE(overlay->lezarva());
    }
    field->setFocus();
    // The key goes to a field outside the overlay, so the tour has to catch Escape for the whole
    // window, not only while its bubble has the focus.
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_TRUE(overlay->lezarva());
    EXPECT_TRUE(TourVezerlo::mrKesz());
    ASSERT_TRUE(spinUntil([&] { return overlay.isNull(); }));
}

TEST_F(TourTest, AnchorKeysAreStable) {
    const QString key = TourVezerlo::kulcs(QStringLiteral("tema"));
    EXPECT_EQ(key, QStringLiteral("tour_tema"));
    EXPECT_EQ(TourVezerlo::kulcs(QStringLiteral("tema")), key);
    EXPECT_NE(TourVezerlo::kulcs(QStringLiteral("nyelv")), key);

    // An anchor scrolled out of its parent's area is not on screen.
    QWidget window;
    window.resize(400, 300);
    auto *clip = new QWidget(&window);
    clip->setGeometry(0, 0, 200, 100);
    auto *inside = new QPushButton(clip);
    inside->setGeometry(10, 10, 50, 30);
    auto *away = new QPushButton(clip);
    // The parent ends at y = 100 and this button starts at 150, so none of it can be seen although
    // it is not hidden.
    away->setGeometry(10, 150, 50, 30);
    TourVezerlo::horgonyoz(inside, QStringLiteral("bent"));
    TourVezerlo::horgonyoz(away, QStringLiteral("kint"));
    // Needed before the look-up: an anchor that is not visible is not found, as the test with the
    // hidden chip shows.
    window.show();
    EXPECT_EQ(TourVezerlo::horgonyKeres(&window, QStringLiteral("bent")), inside);
    EXPECT_EQ(TourVezerlo::horgonyKeres(&window, QStringLiteral("kint")), nullptr);
    // An unregistered name gives null too, so a caller cannot tell it from an anchor out of sight.
    EXPECT_EQ(TourVezerlo::horgonyKeres(&window, QStringLiteral("nincs")), nullptr);
}

TEST_F(TourTest, PicturesOfTwoStepsOverAStandInWindow) {
    Project project;
    project.id = QStringLiteral("p1");
    project.nev = QStringLiteral("Éjféli vonat");
    currentProject().set(project);
    for (const char *lang : {"hu", "en"}) {
        // Set before the tour starts, because its texts are fixed when the steps are built.
        kestrova::appLang().set(QString::fromLatin1(lang));
        const QString suffix = QStringLiteral("_") + QString::fromLatin1(lang);
        StandInWindow window(kAllTabs);
        window.show();
        QPointer<TourOverlay> overlay = TourVezerlo::indit(&window);
        ASSERT_TRUE(overlay);
        overlay->lepesre(1);
        ASSERT_TRUE(spinUntil([&] { return overlay->cel().has_value(); }));
        spin(std::chrono::milliseconds(250));  // past the fade-in
        testing_support::savePng(&window, QStringLiteral("tour_standin_projektvalto") + suffix);
        overlay->lepesre(13);
        ASSERT_TRUE(
            spinUntil([&] { return overlay->cel().has_value() && overlay->aktualis() == 13; }));
        spin(std::chrono::milliseconds(350));
        testing_support::savePng(&window, QStringLiteral("tour_standin_budget") + suffix);
        overlay->bezar();
        ASSERT_TRUE(spinUntil([&] { return overlay.isNull(); }));
    }
}

}  // namespace
