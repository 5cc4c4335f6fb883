// The Team tab against the local backend: the active crew document's phases and planned days in
// the day matrix over the project's dates, the no-range text without dates, and pictures.
#include <QApplication>
#include <QLabel>
#include <memory>

#include <gtest/gtest.h>

#include "app/services/budget/budget_fixture.h"
#include "l10n/i18n_runtime.h"
#include "screens/budget/crew/budget_team_tab.h"
#include "support/png.h"
#include "theme/theme.h"
#include "widgets/day_matrix.h"

using namespace budget_test;
using testing_support::spinUntil;

namespace {

class TeamTabTest : public BudgetTest {
protected:
    void SetUp() override {
        BudgetTest::SetUp();
        static const bool themed = [] {
            KvoFonts::install();
            Kvo::apply(ThemeMode::Light);
            return true;
        }();
        (void)themed;
    }
    void withDates(const QDate &from, const QDate &to) {
        Project p = projectValue(project);
        p.kezdoDatum = QDateTime(from, QTime(0, 0));
        p.vegDatum = QDateTime(to, QTime(0, 0));
        currentProject().set(p);
    }
    // A crew plan like the demo's: a document with phases and two crew rows and a lump sum,
    // beside another document's rows that must not show.
    qint64 seedPlan() {
        const qint64 doc = draft(QStringLiteral("team"), true);
        const qint64 other = draft(QStringLiteral("team"));
        sqlValue("insert into public.budget_phases (project_id, draft_id, nev, tipus, start_date, "
                 "days) values ($1, $2, 'Előkészítés', 'prep', '2027-04-08', 3), "
                 "($1, $2, '', 'shoot', '2027-04-12', 5), ($1, $2, 'Bontás', 'wrap', "
                 "'2027-04-19', 2), ($1, $3, 'Más', 'shoot', '2027-04-01', 30)",
                 {project, doc, other});
        sqlValue("insert into public.budget_team (project_id, draft_id, nev, pozicio, napidij, "
                 "napszamok, sort_order, atalany) values "
                 "($1, $2, 'Tóth Réka', 'Location assistant', 38000, "
                 "'{\"2027-04-12\": 1, \"2027-04-13\": 1, \"2027-04-14\": 0}', 10, null), "
                 "($1, $2, 'Nagy Péter', 'Location manager', 65000, "
                 "'{\"2027-04-11\": 1, \"2027-04-12\": 1}', 0, null), "
                 "($1, $2, '', 'Kisbusz bérlet', 0, '{}', 20, 210000), "
                 "($1, $3, 'Más dokumentum', '', 1, '{\"2027-04-12\": 1}', 0, null)",
                 {project, doc, other});
        foTeamDraft().set(doc);
        return doc;
    }
    std::unique_ptr<BudgetTeamTab> open(int width = 1000) {
        auto tab = std::make_unique<BudgetTeamTab>(*client);
        tab->resize(width, 560);
        tab->show();
        EXPECT_TRUE(spinUntil([&] { return !tab->isLoading(); }));
        return tab;
    }
};

TEST_F(TeamTabTest, ShowsTheDocumentsPhasesAndPlannedDays) {
    seedPlan();
    withDates(QDate(2027, 4, 6), QDate(2027, 4, 24));
    auto tab = open();
    ASSERT_EQ(tab->view(), "content") << tab->error().value_or("").toStdString();
    DayMatrix *m = tab->matrix();
    ASSERT_FALSE(m->showsNoRange());
    const QList<DayCol> &days = m->config().days;
    ASSERT_EQ(days.size(), 19);
    // Bands: off 6-7, prep 8-10, off 11, shoot 12-16, off 17-18, wrap 19-20, off 21-24.
    QStringList bands;
    for (const DayMatrix::Block &b : m->blocks())
        bands << QStringLiteral("%1:%2:%3").arg(b.type, b.label).arg(b.count);
    EXPECT_EQ(bands.join(' '), "off::2 prep:Előkészítés:3 off::1 shoot:SHOOT:5 off::2 "
                               "wrap:Bontás:2 off::4");
    // Rows in the plan's order, each with its planned days.
    const QList<DayMatrixRow> &rows = m->config().rows;
    ASSERT_EQ(rows.size(), 3);
    QStringList names;
    for (const TeamMember &t : tab->crew()) names << (t.nev.isEmpty() ? t.pozicio : t.nev);
    EXPECT_EQ(names.join('|'), "Nagy Péter|Tóth Réka|Kisbusz bérlet");
    QStringList planned;
    for (const DayMatrixRow &r : rows) {
        QStringList d;
        for (const DayCol &c : days)
            if (r.value(c) > 0) d << QString::number(c.day().day());
        planned << d.join(',');
    }
    EXPECT_EQ(planned.join('|'), "11,12|12,13|");
    // Labels: name and position.
    const QList<QLabel *> labels = m->labelColumn()->findChildren<QLabel *>("crewName");
    ASSERT_EQ(labels.size(), 3);
    EXPECT_EQ(labels[0]->text(), "Nagy Péter");
}

TEST_F(TeamTabTest, WithoutProjectDatesOnlyTheNoRangeTextShows) {
    seedPlan();
    kestrova::appLang().set(QStringLiteral("hu"));
    auto tab = open();
    ASSERT_EQ(tab->view(), "content");
    EXPECT_TRUE(tab->matrix()->showsNoRange());
    EXPECT_EQ(tab->matrix()->noRangeLabel()->text(),
              "Nincs dátumtartomány — állítsd be a projekt kezdő/végdátumát.");
    EXPECT_EQ(tab->crew().size(), 3);
    kestrova::appLang().set(QStringLiteral("en"));
}

TEST_F(TeamTabTest, AFailedReadShowsTheError) {
    withDates(QDate(2027, 4, 6), QDate(2027, 4, 24));
    // A backend that does not answer.
    backend::ClientOptions options;
    options.storageFolder = AppPaths::appSupportDir();
    options.useKeychain = false;
    options.autoRefresh = false;
    options.requestTimeoutMs = 3000;
    backend::BackendClient dead(QStringLiteral("http://127.0.0.1:9"),
                                LocalBackend::shared().anonKey(), options);
    runTask(dead.initialize());
    BudgetTeamTab tab(dead);
    tab.show();
    ASSERT_TRUE(spinUntil([&] { return !tab.isLoading(); }));
    EXPECT_EQ(tab.view(), "error");
    auto *text = tab.findChild<QLabel *>("errorText");
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->text().startsWith("Hiba: ")) << text->text().toStdString();
}

TEST_F(TeamTabTest, CrewPlanPng) {
    seedPlan();
    withDates(QDate(2027, 4, 6), QDate(2027, 5, 20));
    sqlValue("insert into public.budget_phases (project_id, draft_id, nev, tipus, start_date, "
             "days) select $1, draft_id, 'Pótforgatás', 'shoot', '2027-04-30', 4 from "
             "public.budget_phases where project_id = $1 limit 1",
             {project});
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        for (const QString &lang : {QStringLiteral("hu"), QStringLiteral("en")}) {
            kestrova::appLang().set(lang);
            for (const int width : {700, 1000, 1600}) {
                auto tab = open(width);
                ASSERT_EQ(tab->view(), "content");
                const QString name = QStringLiteral("budget_team_%1_%2_%3")
                                         .arg(dark ? "dark" : "light", lang)
                                         .arg(width);
                const QImage shot = tab->grab().toImage();
                DayMatrix *m = tab->matrix();
                // The first shoot band is drawn in its red.
                const int shootX = m->blocks()[3].first * 26 + 4;
                const QPoint at = m->dayArea()->mapTo(tab.get(), QPoint(shootX, 2));
                EXPECT_EQ(shot.pixelColor(at).rgb(), QColor(0xF0373A).rgb()) << name.toStdString();
                testing_support::savePng(tab.get(), name);
            }
        }
    }
    kestrova::appLang().set(QStringLiteral("en"));
    Kvo::apply(ThemeMode::Light);
}

}  // namespace
