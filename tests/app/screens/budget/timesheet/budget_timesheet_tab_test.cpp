// The Timesheet tab against the local backend: whose rows show and who changes them, marking
// runs with their kept numbers, failures and the offline queue, the day editor, the date range,
// the zoom, the reload on a tab switch, the drawn cells and pictures.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <memory>

#include <gtest/gtest.h>

#include "app/services/budget/budget_fixture.h"
#include "core/app_paths.h"
#include "core/app_requests.h"
#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "screens/budget/budget_zoom_host.h"
#include "screens/budget/timesheet/budget_timesheet_tab.h"
#include "screens/budget/timesheet/timesheet_screen.h"
#include "services/budget/crew/team_service.h"
#include "services/budget/crew/timesheet_service.h"
#include "services/frame/run_reported.h"
#include <QFile>
#include "services/offline/local_data_cache.h"
#include "services/offline/sync_queue.h"
#include "services/session/team_context.h"
#include "support/png.h"
#include "theme/theme.h"
#include "widgets/day_matrix.h"

using namespace budget_test;
using testing_support::spinUntil;

namespace {

class TimesheetTabTest : public BudgetTest {
protected:
    void SetUp() override {
        BudgetTest::SetUp();
        static const bool themed = [] {
            KvoFonts::install();
            Kvo::apply(ThemeMode::Light);
            return true;
        }();
        (void)themed;
        timesheetZoom().set(1.0);
        withDates(QDate(2027, 4, 5), QDate(2027, 4, 18));
    }
    void TearDown() override {
        timesheetZoom().set(1.0);
        aktivFulKulcs().set(QString());
        BudgetTest::TearDown();
    }
    void withDates(std::optional<QDate> from, std::optional<QDate> to) {
        Project p = projectValue(project);
        p.kezdoDatum = from ? std::optional(QDateTime(*from, QTime(0, 0))) : std::nullopt;
        p.vegDatum = to ? std::optional(QDateTime(*to, QTime(0, 0))) : std::nullopt;
        currentProject().set(p);
    }
    // The crew plan: the signed-in user's own row, another member's, a lump sum and an inactive
    // row.
    void seedCrew() {
        doc = draft(QStringLiteral("team"), true);
        foTeamDraft().set(doc);
        own = sqlId("insert into public.budget_team (project_id, draft_id, nev, pozicio, napidij, "
                    "fuel_per_km, user_id, sort_order, napszamok) values ($1, $2, 'Saját Sára', "
                    "'Location manager', 60000, 100, $3, 0, '{\"2027-04-08\": 1}') returning id",
                    {project, doc, userId});
        other = sqlId("insert into public.budget_team (project_id, draft_id, nev, pozicio, "
                      "sort_order) values ($1, $2, '', 'Location assistant', 1) returning id",
                      {project, doc});
        sqlValue("insert into public.budget_team (project_id, draft_id, nev, pozicio, atalany, "
                 "sort_order) values ($1, $2, '', 'Kisbusz', 210000, 2)",
                 {project, doc});
        sqlValue("insert into public.budget_team (project_id, draft_id, nev, is_active, "
                 "sort_order) values ($1, $2, 'Inaktív Imre', false, 3)",
                 {project, doc});
    }
    void day(qint64 member, const QString &datum, bool worked, double ot, double km) {
        sqlValue("insert into public.timesheet_entries (project_id, member_id, datum, dolgozott, "
                 "tulora, km) values ($1, $2, $3::date, $4, $5, $6)",
                 {project, member, datum, worked, ot, km});
    }
    // "datum:worked:ot:km" of the member's stored days, in date order.
    QString stored(qint64 member) {
        return sqlValue("select coalesce(string_agg(datum::text || ':' || dolgozott || ':' || "
                        "tulora::float8 || ':' || km::float8, ',' order by datum), '') from "
                        "public.timesheet_entries where member_id = $1",
                        {member});
    }
    std::unique_ptr<BudgetTimesheetTab> open(int width = 1000, int height = 520) {
        auto tab = std::make_unique<BudgetTimesheetTab>(*client);
        tab->resize(width, height);
        tab->show();
        EXPECT_TRUE(spinUntil([&] { return tab->loadsFinished() >= 1; }));
        return tab;
    }
    static QStringList names(const QList<TeamMember> &rows) {
        QStringList out;
        for (const TeamMember &m : rows) out << (m.nev.isEmpty() ? m.pozicio : m.nev);
        return out;
    }
    static TeamMember find(const BudgetTimesheetTab &tab, qint64 id) {
        for (const TeamMember &m : tab.members())
            if (m.id == id) return m;
        return {};
    }
    static QList<DayCol> cols(const BudgetTimesheetTab &tab, const QStringList &keys) {
        QList<DayCol> out;
        for (const DayCol &d : tab.matrix()->config().days)
            if (keys.contains(d.key())) out.append(d);
        return out;
    }
    static QString snackText(QWidget *w) {
        auto *label = w->window()->findChild<QLabel *>("snackText");
        return label ? label->text() : QString();
    }
    // The point of a cell in the day area.
    static QPoint cellPoint(const BudgetTimesheetTab &tab, int row, int dayIndex) {
        DayMatrix *m = tab.matrix();
        return {dayIndex * 26 + 13 - m->horizontalBar()->value(),
                DayMatrix::cellsTop + m->rowTop(row) + 18};
    }
    static int dayIndex(const BudgetTimesheetTab &tab, const QString &key) {
        const QList<DayCol> &days = tab.matrix()->config().days;
        for (int i = 0; i < days.size(); ++i)
            if (days[i].key() == key) return i;
        return -1;
    }

    qint64 doc = 0, own = 0, other = 0;
};

TEST_F(TimesheetTabTest, RowsAndRightsFollowTheTeam) {
    seedCrew();
    const Team owner = teamValue(team);
    ASSERT_TRUE(owner.isOwner());
    const auto member = [&](std::optional<QStringList> jogok) {
        Team t = owner;
        t.szerep = QStringLiteral("member");
        t.jogok = jogok;
        return std::optional<Team>(t);
    };
    struct Case {
        const char *name;
        std::optional<Team> team;
        QStringList shown;
        QStringList editable;
    };
    const QList<Case> cases = {
        {"owner", owner, {"Saját Sára", "Location assistant"}, {"Saját Sára", "Location assistant"}},
        {"member with timesheet_all", member(QStringList{"budget", "timesheet_all"}),
         {"Saját Sára", "Location assistant"}, {"Saját Sára"}},
        {"member without it", member(QStringList{"budget"}), {"Saját Sára"}, {"Saját Sára"}},
        {"member without a rights list", member(std::nullopt), {"Saját Sára", "Location assistant"},
         {"Saját Sára"}},
        {"no team", std::nullopt, {"Saját Sára", "Location assistant"}, {"Saját Sára"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        currentTeam().set(c.team);
        auto tab = open();
        ASSERT_EQ(tab->view(), "content") << tab->error().value_or("").toStdString();
        EXPECT_EQ(names(tab->crew()), c.shown);
        EXPECT_EQ(tab->matrix()->config().rows.size(), c.shown.size());
        QStringList editable;
        for (const TeamMember &m : tab->crew())
            if (tab->editable(m)) editable << (m.nev.isEmpty() ? m.pozicio : m.nev);
        EXPECT_EQ(editable, c.editable);
    }

    // Someone else's row, seen with timesheet_all: a tap tells and stores nothing, a long press
    // opens nothing.
    currentTeam().set(member(QStringList{"timesheet_all"}));
    auto tab = open();
    const TeamMember theirs = find(*tab, other);
    runTask(tab->toggle(theirs, cols(*tab, {"2027-04-06"}), 1));
    EXPECT_EQ(snackText(tab.get()), "You can only mark your own row.");
    EXPECT_EQ(stored(other), "");
    EXPECT_TRUE(tab->entries().value(other).isEmpty());
    QCoro::Task<> edit = tab->editDay(theirs, cols(*tab, {"2027-04-06"})[0]);
    EXPECT_TRUE(edit.isReady());
    EXPECT_EQ(tab->dayEditor(), nullptr);
    currentTeam().set(owner);
}

TEST_F(TimesheetTabTest, RunsKeepEachDaysNumbers) {
    seedCrew();
    day(own, "2027-04-06", true, 2, 10);
    day(own, "2027-04-07", true, 0, 0);
    auto tab = open();
    ASSERT_EQ(tab->view(), "content");
    const TeamMember me = find(*tab, own);
    const QStringList keys{"2027-04-06", "2027-04-07", "2027-04-08"};

    // Dragging from a worked day unmarks the run; the day with numbers stays as not worked.
    EXPECT_EQ(tab->matrix()->config().paintValue(tab->matrix()->config().rows[0], cols(*tab, keys)[0]),
              0.0);
    runTask(tab->toggle(me, cols(*tab, keys), 0));
    EXPECT_EQ(stored(own), "2027-04-06:false:2:10");
    EXPECT_EQ(tab->entries().value(own).keys(), QStringList{"2027-04-06"});
    EXPECT_EQ(tab->matrix()->config().rows[0].value(cols(*tab, keys)[0]), 0.0);

    // From an unworked day the run marks every day and keeps the numbers it finds.
    runTask(tab->toggle(me, cols(*tab, keys), 1));
    EXPECT_EQ(stored(own), "2027-04-06:true:2:10,2027-04-07:true:0:0,2027-04-08:true:0:0");
    EXPECT_EQ(tab->entries().value(own).value("2027-04-06"), (TimesheetEntry{true, 2, 10}));
    EXPECT_EQ(tab->loadsStarted(), 1);  // no reload after a run

    // The pointer: a drag along the row over three days unmarks them all.
    QWidget *area = tab->matrix()->dayArea();
    const int first = dayIndex(*tab, "2027-04-06");
    QTest::mousePress(area, Qt::LeftButton, {}, cellPoint(*tab, 0, first));
    QMouseEvent move(QEvent::MouseMove, QPointF(cellPoint(*tab, 0, first + 2)),
                     QPointF(area->mapToGlobal(cellPoint(*tab, 0, first + 2))), Qt::NoButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(area, &move);
    QTest::mouseRelease(area, Qt::LeftButton, {}, cellPoint(*tab, 0, first + 2));
    ASSERT_TRUE(spinUntil([&] { return !tab->matrix()->isWaiting(); }));
    EXPECT_EQ(stored(own), "2027-04-06:false:2:10");
}

TEST_F(TimesheetTabTest, AFailedDayEndsTheRunAndOfflineDaysAreQueued) {
    seedCrew();
    auto tab = open();
    const TeamMember me = find(*tab, own);
    sqlValue("create or replace function public.test_refuse_day() returns trigger language plpgsql "
             "as $$ begin if new.datum = '2027-04-08' then raise exception 'refused day'; end if; "
             "return new; end $$");
    sqlValue("create trigger test_refuse_day before insert or update on public.timesheet_entries "
             "for each row execute function public.test_refuse_day()");
    const QStringList keys{"2027-04-06", "2027-04-07", "2027-04-08", "2027-04-09"};
    EXPECT_ANY_THROW(runTask(tab->toggle(me, cols(*tab, keys), 1)));
    sqlValue("drop trigger test_refuse_day on public.timesheet_entries");
    sqlValue("drop function public.test_refuse_day()");
    EXPECT_EQ(stored(own), "2027-04-06:true:0:0,2027-04-07:true:0:0");
    EXPECT_EQ(tab->entries().value(own).keys(), (QStringList{"2027-04-06", "2027-04-07"}));

    // Offline the days are queued, shown, and written when the backend is back.
    SyncQueue &queue = SyncQueue::instance();
    queue.setClient(client.get());
    const int pending = int(queue.operations().size());
    LocalBackend::shared().stop();
    runTask(tab->toggle(me, cols(*tab, {"2027-04-12", "2027-04-13"}), 1));
    EXPECT_EQ(int(queue.operations().size()), pending + 2);
    EXPECT_TRUE(tab->entries().value(own).contains("2027-04-13"));
    // A fresh tab reads them back from the cache while still offline.
    auto again = open();
    LocalBackend::shared().start();
    EXPECT_TRUE(again->entries().value(own).contains("2027-04-12"));
    runTask(queue.process());
    EXPECT_EQ(int(queue.operations().size()), pending);
    EXPECT_EQ(stored(own), "2027-04-06:true:0:0,2027-04-07:true:0:0,2027-04-12:true:0:0,"
                           "2027-04-13:true:0:0");
}

TEST_F(TimesheetTabTest, TheDayEditorStoresOnlyNumbers) {
    seedCrew();
    day(own, "2027-04-06", true, 2, 0);
    auto tab = open();
    const TeamMember me = find(*tab, own);
    EXPECT_EQ(BudgetTimesheetTab::prefill(2), "2.0");
    EXPECT_EQ(BudgetTimesheetTab::prefill(1.25), "1.25");
    EXPECT_EQ(BudgetTimesheetTab::prefill(0), "");
    struct Case {
        const char *ot;
        const char *km;
        std::optional<QString> expected;  // none: the error look, nothing stored
    };
    const QList<Case> cases = {
        {"", "", "true:0:0"},     {"1,5", "", "true:1.5:0"}, {"1 5", "120", "true:15:120"},
        {"abc", "", std::nullopt}, {"", "-2", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.ot) + "|" + c.km);
        const QString before = stored(own);
        const int loads = tab->loadsFinished();
        QCoro::Task<> edit = tab->editDay(me, cols(*tab, {"2027-04-07"})[0]);
        ASSERT_TRUE(spinUntil([&] { return tab->dayEditor() != nullptr; }));
        QDialog *d = tab->dayEditor();
        EXPECT_EQ(d->windowTitle(), QString::fromUtf8("Saját Sára — 4.7."));
        EXPECT_TRUE(d->findChild<QLabel *>("fuelRate")->text().endsWith("100 HUF/km"));
        auto *ot = d->findChild<QLineEdit *>("overtimeField");
        auto *km = d->findChild<QLineEdit *>("kmField");
        ot->setText(QString::fromUtf8(c.ot));
        km->setText(QString::fromUtf8(c.km));
        d->findChild<QPushButton *>("dayEditorSave")->click();
        if (!c.expected) {
            EXPECT_TRUE(d->isVisible());
            EXPECT_TRUE(ot->property("error").toBool() || km->property("error").toBool());
            d->findChild<QPushButton *>("dayEditorCancel")->click();
            ASSERT_TRUE(spinUntil([&] { return edit.isReady(); }));
            EXPECT_EQ(stored(own), before);
            continue;
        }
        ASSERT_TRUE(spinUntil([&] { return edit.isReady(); }));
        EXPECT_GT(tab->loadsFinished(), loads);  // saved, then reloaded
        EXPECT_EQ(sqlValue("select dolgozott || ':' || tulora::float8 || ':' || km::float8 from "
                           "public.timesheet_entries where member_id = $1 and datum = '2027-04-07'",
                           {own}),
                  *c.expected);
    }
    // The stored hours fill the field.
    QCoro::Task<> edit = tab->editDay(me, cols(*tab, {"2027-04-06"})[0]);
    ASSERT_TRUE(spinUntil([&] { return tab->dayEditor() != nullptr; }));
    EXPECT_EQ(tab->dayEditor()->findChild<QLineEdit *>("overtimeField")->text(), "2.0");
    EXPECT_EQ(tab->dayEditor()->findChild<QLineEdit *>("kmField")->text(), "");
    tab->dayEditor()->reject();
    ASSERT_TRUE(spinUntil([&] { return edit.isReady(); }));
    EXPECT_EQ(stored(own).section(',', 0, 0), "2027-04-06:true:2:0");

    // A long press on a cell opens the editor.
    QWidget *area = tab->matrix()->dayArea();
    QTest::mousePress(area, Qt::LeftButton, {}, cellPoint(*tab, 0, dayIndex(*tab, "2027-04-09")));
    ASSERT_TRUE(spinUntil([&] { return tab->dayEditor() != nullptr; }));
    EXPECT_TRUE(tab->dayEditor()->windowTitle().endsWith("4.9."));
    tab->dayEditor()->reject();
    QTest::mouseRelease(area, Qt::LeftButton, {}, cellPoint(*tab, 0, dayIndex(*tab, "2027-04-09")));
    ASSERT_TRUE(spinUntil([&] { return !tab->matrix()->isWaiting(); }));
    EXPECT_FALSE(stored(own).contains("2027-04-09"));
}

TEST_F(TimesheetTabTest, RangeZoomAndTabSwitch) {
    const auto phase = [](QDate start, int days) {
        BudgetPhase p;
        p.startDate = start;
        p.days = days;
        return p;
    };
    withDates(std::nullopt, std::nullopt);
    auto r = BudgetTimesheetTab::range({phase(QDate(2024, 3, 4), 5)});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first, QDate(2024, 3, 4));
    EXPECT_EQ(r->second, QDate(2024, 3, 8));
    withDates(QDate(2027, 4, 10), QDate(2027, 4, 5));
    EXPECT_FALSE(BudgetTimesheetTab::range({}));
    seedCrew();
    auto tab = open();
    ASSERT_EQ(tab->view(), "content");
    EXPECT_TRUE(tab->matrix()->showsNoRange());
    EXPECT_TRUE(tab->findChild<QWidget *>("totalsBar")->isVisibleTo(tab.get()));

    // Zoom: limits, steps and the stored preference.
    timesheetZoom().set(0.6);
    EXPECT_FALSE(tab->zoomOutButton()->isEnabled());
    EXPECT_TRUE(tab->zoomInButton()->isEnabled());
    tab->zoomResetButton()->click();
    EXPECT_EQ(timesheetZoom().value(), 1.0);
    for (int i = 0; i < 5; ++i) {
        tab->zoomInButton()->click();
        EXPECT_NEAR(AppPaths::settings()->value("timesheet_zoom").toDouble(), 1.0 + 0.1 * (i + 1), 1e-9);
    }
    EXPECT_EQ(tab->zoomResetButton()->text(), "150%");
    EXPECT_FALSE(tab->zoomInButton()->isEnabled());
    EXPECT_NEAR(tab->zoomHost()->zoom(), 1.5, 1e-9);
    tab->zoomOutButton()->click();
    EXPECT_NEAR(timesheetZoom().value(), 1.4, 1e-9);

    // Coming back to the tab reloads; another tab does not.
    const int before = tab->loadsStarted();
    aktivFulKulcs().set(QStringLiteral("budget"));
    EXPECT_EQ(tab->loadsStarted(), before);
    aktivFulKulcs().set(QStringLiteral("timesheet"));
    EXPECT_EQ(tab->loadsStarted(), before + 1);
    ASSERT_TRUE(spinUntil([&] { return tab->loadsFinished() == before + 1; }));

    // Two loads at once: only the later-started one is shown.
    const int applied = tab->loadsApplied();
    launchBound(tab.get(), QString(), [&] { return tab->load(); });
    sqlValue("update public.budget_team set nev = 'Új név' where id = $1", {own});
    launchBound(tab.get(), QString(), [&] { return tab->load(); });
    ASSERT_TRUE(spinUntil([&] { return tab->loadsFinished() == before + 3; }));
    EXPECT_EQ(tab->loadsApplied(), applied + 1);
    EXPECT_EQ(find(*tab, own).nev, "Új név");
}

TEST_F(TimesheetTabTest, InvoicesFailingAloneLeaveTheGrid) {
    seedCrew();
    sqlValue("insert into public.timesheet_invoices (project_id, member_id, datum, osszeg) values "
             "($1, $2, '2027-04-07', 100)",
             {project, own});
    {
        auto tab = open();
        EXPECT_EQ(tab->invoices().value(own).size(), 1);
    }
    sqlValue("revoke select on public.timesheet_invoices from authenticated");
    LocalDataCache::instance().waitForIdle();
    QFile::remove(LocalDataCache::fileFor(QStringLiteral("timesheet_invoices_") + project));
    auto tab = open();
    sqlValue("grant select on public.timesheet_invoices to authenticated");
    EXPECT_EQ(tab->view(), "content");
    EXPECT_TRUE(tab->invoices().isEmpty());
    EXPECT_EQ(tab->crew().size(), 2);
    // Without the crew rows the tab shows the error.
    sqlValue("revoke select on public.budget_team from authenticated");
    QFile::remove(LocalDataCache::fileFor(TeamService::cacheKey()));
    auto broken = open();
    sqlValue("grant select on public.budget_team to authenticated");
    EXPECT_EQ(broken->view(), "error");
    EXPECT_TRUE(broken->findChild<QLabel *>("errorText")->text().startsWith("Hiba: "));
}

TEST_F(TimesheetTabTest, CellsAndPng) {
    seedCrew();
    // 2027-04-10 is a Saturday; 2027-05-01 the 1st of a month.
    withDates(QDate(2027, 4, 5), QDate(2027, 5, 6));
    day(own, "2027-04-10", true, 2, 40);
    day(own, "2027-04-12", true, 0, 0);
    day(own, "2027-04-13", false, 1.5, 0);
    day(other, "2027-04-12", true, 0, 15);
    EXPECT_EQ(BudgetTimesheetTab::cellTip(nullptr), "");
    TimesheetEntry e{true, 1.5, 39.6};
    EXPECT_EQ(BudgetTimesheetTab::cellTip(&e), "1.5 overtime · 40 km");
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        for (const QString &lang : {QStringLiteral("hu"), QStringLiteral("en")}) {
            kestrova::appLang().set(lang);
            for (const int width : {660, 1000, 1600}) {
                auto tab = open(width, 420);
                ASSERT_EQ(tab->view(), "content");
                QApplication::processEvents();
                const QImage shot = tab->grab().toImage();
                const auto px = [&](const QString &key, int dx, int dy) {
                    const QPoint cell(dayIndex(*tab, key) * 26 + dx - tab->matrix()->horizontalBar()->value(),
                                      DayMatrix::cellsTop + tab->matrix()->rowTop(0) + dy);
                    return shot.pixelColor(tab->matrix()->dayArea()->mapTo(tab.get(), cell)).rgb();
                };
                const QString name = QStringLiteral("timesheet_%1_%2_%3")
                                         .arg(dark ? "dark" : "light", lang)
                                         .arg(width);
                if (width == 1000) {
                    // A worked Saturday in teal, its overtime mark top-right, its km bottom-left.
                    EXPECT_EQ(px("2027-04-10", 4, 14), QColor(0x0E7C7B).rgb()) << name.toStdString();
                    EXPECT_EQ(px("2027-04-10", 24, 1), QColor(0xF5A800).rgb()) << name.toStdString();
                    EXPECT_EQ(px("2027-04-10", 1, 33), QColor(0xDA3B3B).rgb()) << name.toStdString();
                    // An unworked weekend in grey, a plain day white.
                    EXPECT_EQ(px("2027-04-11", 4, 14), QColor(0xE4EAE9).rgb()) << name.toStdString();
                    EXPECT_EQ(px("2027-04-09", 4, 8), QColor(Qt::white).rgb()) << name.toStdString();
                }
                testing_support::savePng(tab.get(), name);
            }
        }
    }
    // The 1st's left line, seen with the month in view.
    Kvo::apply(ThemeMode::Light);
    auto tab = open(1600, 420);
    const QImage shot = tab->grab().toImage();
    const int first = dayIndex(*tab, "2027-05-01");
    const QPoint at = tab->matrix()->dayArea()->mapTo(
        tab.get(), QPoint(first * 26 - tab->matrix()->horizontalBar()->value(),
                          DayMatrix::cellsTop + tab->matrix()->rowTop(1) + 8));
    EXPECT_NE(shot.pixelColor(at).rgb(), QColor(Qt::white).rgb());
    EXPECT_NE(shot.pixelColor(at + QPoint(3, 0)).rgb(), shot.pixelColor(at).rgb());
    kestrova::appLang().set(QStringLiteral("en"));
    // The shell's page holds the tab.
    TimesheetScreen screen(*client);
    EXPECT_NE(screen.tab(), nullptr);
}

}  // namespace
