// A closed crew-plan version read as its day grid: the day range from the phases and the day-rate
// crew's worked days, who is in the grid, the chips and the total labour, from fixture snapshots.
#include <QApplication>
#include <QImage>
#include <QJsonArray>
#include <QLabel>
#include <QPainter>
#include <ctime>

#include <gtest/gtest.h>

#include "l10n/i18n_runtime.h"
#include "screens/budget/budget_version_view.h"
#include "screens/budget/version/version_team_page.h"
#include "support/png.h"
#include "theme/theme.h"
#include "widgets/day_matrix.h"

namespace {

// The thousands separator in the expected amounts; a plain space would not compare equal.
const QString nb = QString(QChar(0x00A0));

// The days object maps date keys to the share of a day worked. A positive atalany makes the member
// a lump-sum one; 0, a negative value or none leaves them on the day rate.
QJsonObject member(int id, const QString &nev, const QString &pozicio, const QJsonValue &napidij,
                   const QJsonObject &days, bool active = true, const QJsonValue &atalany = {}) {
    QJsonObject o{{"id", id}, {"nev", nev}, {"pozicio", pozicio}, {"napidij", napidij}, {"napszamok", days},
                  {"is_active", active}};
    if (!atalany.isUndefined()) o.insert("atalany", atalany);
    return o;
}
// An empty start makes a phase that has a length but no place in the calendar: it gets a chip and
// adds no days.
QJsonObject phase(int id, const QString &nev, const QString &tipus, const QString &start, int days) {
    return QJsonObject{{"id", id}, {"nev", nev}, {"tipus", tipus}, {"start_date", start}, {"days", days}};
}
QJsonObject snapshot(const QJsonArray &team, const QJsonArray &phases = {}) {
    return QJsonObject{{"budget_team", team}, {"budget_phases", phases}};
}

class VersionTeamTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Runs once per process; the theme is therefore not reset between tests, unlike the
        // language below.
        static const bool themed = [] {
            KvoFonts::install();
            Kvo::apply(ThemeMode::Light);
            return true;
        }();
        (void)themed;
        kestrova::appLang().set(QStringLiteral("en"));
    }
};

}  // namespace

// The range is the union of the dated phases and the days worked by active day-rate members. The
// phase stays the same in each case, so only the member's day can move the end.
TEST_F(VersionTeamTest, TheDayRangeFromPhasesAndWorkedDays) {
    const QJsonArray phases{phase(1, "Forgatás", "shoot", "2026-05-06", 10)};
    struct Case {
        const char *what;
        QJsonArray team;
        QDate last;
    };
    // The phase of 10 days from 6 May includes its first day and so ends on the 15th. Only a real,
    // non-zero day of an active member may push the end to the 20th.
    const Case cases[] = {
        {"phases alone", {member(1, "Anna", "Gaffer", 30000, {{"2026-05-07", 1}})}, QDate(2026, 5, 15)},
        {"a day-rate member's day after them", {member(1, "Anna", "Gaffer", 30000, {{"2026-05-20", 1}})},
         QDate(2026, 5, 20)},
        {"an inactive member's day", {member(1, "Anna", "Gaffer", 30000, {{"2026-05-20", 1}}, false)},
         QDate(2026, 5, 15)},
        {"a zero value", {member(1, "Anna", "Gaffer", 30000, {{"2026-05-20", 0}})}, QDate(2026, 5, 15)},
        {"a key that is no date", {member(1, "Anna", "Gaffer", 30000, {{"extra", 1}})}, QDate(2026, 5, 15)},
    };
    for (const Case &c : cases) {
        const VersionTeamPage::Plan p = VersionTeamPage::plan(snapshot(c.team, phases));
        // Either end can be empty when there are no days, so the test stops here rather than
        // dereference an empty value.
        ASSERT_TRUE(p.first && p.last) << c.what;
        EXPECT_EQ(*p.first, QDate(2026, 5, 6)) << c.what;
        EXPECT_EQ(*p.last, c.last) << c.what;
        // Both ends count: from 6 to 15 May daysTo gives 9, and one more makes the 10 columns.
        EXPECT_EQ(p.days.size(), QDate(2026, 5, 6).daysTo(c.last) + 1) << c.what;
    }
    // Phases over the clock changes of March and October end on their third calendar day, in a
    // time zone that has them (a day of 23 or 25 hours is still one day).
    const QByteArray zone = qgetenv("TZ");
    // The zone is set for the whole process, and tzset makes the C library read it again; the
    // previous value was saved just above and is put back after the loop.
    qputenv("TZ", "Europe/Budapest");
    tzset();
    // Each phase starts on the Saturday before a change. Adding 48 hours to midnight on 24 October
    // would end at 23:00 on the 25th, a day short, because the 25th has 25 hours; counting
    // calendar days gives the 26th.
    const struct {
        const char *start;
        QDate last;
    } changes[] = {{"2026-03-28", QDate(2026, 3, 30)}, {"2026-10-24", QDate(2026, 10, 26)}};
    for (const auto &c : changes) {
        const VersionTeamPage::Plan dst =
            VersionTeamPage::plan(snapshot({}, {phase(2, "Prep", "prep", c.start, 3)}));
        // EXPECT and not ASSERT: a return from inside this loop would skip the restoring of the
        // time zone and leave it changed for later tests.
        EXPECT_EQ(dst.last, c.last) << c.start;
        EXPECT_EQ(dst.days.size(), 3) << c.start;
    }
    // An empty saved value is taken as unset, so the variable is removed rather than set to
    // nothing.
    if (zone.isEmpty()) qunsetenv("TZ");
    else qputenv("TZ", zone);
    tzset();
}

// Each member stands for one rule: a nameless one with no rate, lump sums of 0 and -1, an inactive
// day-rate one, and an active and an inactive lump sum.
TEST_F(VersionTeamTest, WhoIsInTheGridAndInTheTotal) {
    const QJsonArray team{
        member(1, "Anna", "Gaffer", 30000, {{"2026-05-06", 1}, {"2026-05-07", 0.5}}),
        member(2, "", "Sofőr", 0, {{"2026-05-06", 1}}),
        member(3, "Béla", "Best boy", 20000, {{"2026-05-06", 1}}, true, 0),
        member(4, "Cili", "Runner", 10000, {{"2026-05-06", 1}}, true, -1),
        member(5, "Dani", "Fotós", 50000, {{"2026-05-06", 1}}, false),
        member(6, "Edit", "Sminkes", {}, {}, true, 150000),
        member(7, "Feri", "Tanácsadó", {}, {}, false, 90000),
    };
    // The second phase has no start, so the grid covers the first alone, 6 to 8 May.
    const QJsonArray phases{phase(1, "", "shoot", "2026-05-06", 3), phase(2, "Építés", "prep", {}, 2)};
    BudgetVersionData d;
    d.module = QStringLiteral("team");
    d.snapshot = snapshot(team, phases);
    BudgetVersionView view(d);
    auto *page = view.findChild<VersionTeamPage *>();
    ASSERT_NE(page, nullptr);
    const VersionTeamPage::Plan &p = page->shown();
    QList<qint64> grid;
    for (const TeamMember &m : p.dayRate) grid << m.id;
    // Lump sums of 0 and -1 do not take members 3 and 4 out of the grid; member 5 is missing
    // because they are inactive.
    EXPECT_EQ(grid, (QList<qint64>{1, 2, 3, 4}));
    // The inactive lump-sum member is still listed here, though their 90,000 stays out of the
    // total.
    EXPECT_EQ(p.lumpSum.size(), 2);
    // Active members only: 30,000 × 2 days, 0, 20,000, 10,000 and the active lump sum.
    EXPECT_EQ(p.totalLabour, 60000 + 0 + 20000 + 10000 + 150000);
    EXPECT_EQ(view.findChild<QLabel *>("totalLabourHuf")->text(), "240" + nb + "000 HUF");
    // A phase without a name shows its type in capitals.
    EXPECT_EQ(view.findChild<QLabel *>("phaseChip_0")->text(), "SHOOT · 3d");
    EXPECT_EQ(view.findChild<QLabel *>("phaseChip_1")->text(), "Építés · 2d");
    // The chip carries the position, not the name, and is shown for the inactive member too.
    EXPECT_EQ(view.findChild<QLabel *>("lumpChip_1")->text(), "Tanácsadó · 90" + nb + "000 HUF");

    DayMatrix *matrix = page->matrix();
    ASSERT_NE(matrix, nullptr);
    // Three columns although a second phase of two days exists, since that one is undated.
    EXPECT_EQ(matrix->config().days.size(), 3);
    EXPECT_EQ(matrix->config().labelWidth, 440);
    // The closed grid is given no paint callback, so dragging over its cells has nothing to call.
    EXPECT_FALSE(matrix->config().onPaint);
    // Label cells: a nameless member's position once; a day rate of 0 as "—"; half a day counted.
    QWidget *anna = matrix->findChild<QWidget *>("crewLabel_1");
    ASSERT_NE(anna, nullptr);
    // A day of 1 and a day of 0.5 count as two days, and the cost follows that count: 2 × 30,000 =
    // 60,000.
    EXPECT_EQ(anna->property("days").toString(), "2");
    EXPECT_EQ(anna->property("rate").toString(), "30" + nb + "000 HUF");
    EXPECT_EQ(anna->property("position").toString(), "Gaffer");
    EXPECT_EQ(anna->property("cost").toString(), "60" + nb + "000 HUF");
    QWidget *driver = matrix->findChild<QWidget *>("crewLabel_2");
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->property("name").toString(), "Sofőr");
    // The position already stands in for the missing name, so the property is left unset and the
    // text is not shown twice.
    EXPECT_FALSE(driver->property("position").isValid());
    EXPECT_EQ(driver->property("rate").toString(), "—");
    // The grid reads each row's day values from its column array.
    const DayMatrixRow &first = matrix->config().rows.first();
    EXPECT_EQ(first.value(matrix->config().days.at(0)), 1);
    // The value itself stays 0.5; counting it as a whole day belongs to the day count and the
    // cost.
    EXPECT_EQ(first.value(matrix->config().days.at(1)), 0.5);
    // A half day is a check mark on the accent colour; an empty weekday white.
    QImage cell(26, 36, QImage::Format_ARGB32);
    // Calls the cell painter directly on a small image. The fill clears the previous cell, and the
    // painter ends with the lambda, before any pixel is read.
    const auto paint = [&](double value, const DayCol &col) {
        cell.fill(Qt::transparent);
        QPainter painter(&cell);
        matrix->config().cellBuilder(painter, matrix->config().rows.first(), col, value, cell.rect());
    };
    paint(0.5, matrix->config().days.at(1));
    // A point near the corner shows the background and not the check mark.
    EXPECT_EQ(cell.pixelColor(3, 3), QColor::fromRgba(0xFF0E7C7B));
    // The value is passed in, so the same column, Thursday 7 May, can be painted as empty although
    // the row holds 0.5 there.
    paint(0, matrix->config().days.at(1));
    EXPECT_EQ(cell.pixelColor(3, 3), QColor(Qt::white));
}

// Anna has a rate but no days and the phase has no start, so nothing gives the grid a date.
TEST_F(VersionTeamTest, NoDaysShowTheEmptyTextAndTheRest) {
    BudgetVersionData d;
    d.module = QStringLiteral("team");
    d.snapshot = snapshot({member(1, "Anna", "Gaffer", 30000, {}), member(2, "Edit", "Sminkes", {}, {}, true, 1000)},
                          {phase(1, "Prep", "prep", {}, 4)});
    BudgetVersionView view(d);
    auto *page = view.findChild<VersionTeamPage *>();
    EXPECT_EQ(page->matrix(), nullptr);
    EXPECT_EQ(page->emptyText()->text(), "This version is empty.");
    EXPECT_EQ(view.findChild<QLabel *>("phaseChip_0")->text(), "Prep · 4d");
    EXPECT_NE(view.findChild<QLabel *>("lumpChip_0"), nullptr);
    // Anna's 30,000 × 0 days adds nothing; the total is Edit's lump sum.
    EXPECT_EQ(view.findChild<QLabel *>("totalLabourHuf")->text(), "1" + nb + "000 HUF");
    // No tables at all.
    BudgetVersionView none(BudgetVersionData{0, "team"});
    EXPECT_EQ(none.findChild<QLabel *>("totalLabourHuf")->text(), "0 HUF");
}

TEST_F(VersionTeamTest, PicturesOfTheCrewPagePng) {
    QJsonArray team;
    // The third member has no name, so the picture also shows a label that falls back to the
    // position.
    for (int i = 1; i <= 8; ++i) {
        QJsonObject days;
        // The sum k + i leaves out every third day, shifted by one from member to member, and the
        // 1st, 8th and 15th are half days where worked.
        for (int k = 0; k < 20; ++k)
            if ((k + i) % 3) days.insert(QDate(2026, 5, 1).addDays(k).toString("yyyy-MM-dd"), k % 7 == 0 ? 0.5 : 1);
        team.append(member(i, i == 3 ? "" : QStringLiteral("Stábtag %1").arg(i), "Világosító", 25000 + 1000 * i, days));
    }
    team.append(member(20, "Edit", "Sminkes", {}, {}, true, 150000));
    // The phases cover 28 April to 16 May, but the crew works until the 20th, so the grid runs
    // four days past the shoot.
    const QJsonArray phases{phase(1, "Építés", "prep", "2026-04-28", 4), phase(2, "", "shoot", "2026-05-02", 15)};
    // The page at a width, saved under a name.
    const auto picture = [&](int width, const QString &name) {
        BudgetVersionData d;
        d.module = QStringLiteral("team");
        d.cim = QStringLiteral("V2");
        d.projekt = QStringLiteral("Hajnali Kör");
        d.snapshot = snapshot(team, phases);
        // A new view per picture takes up the theme and language set just before the call.
        BudgetVersionView view(d);
        view.resize(width, 620);
        view.show();
        QApplication::processEvents();
        // The fixed label column and the day columns must not force the window wider than asked.
        EXPECT_LE(view.minimumSizeHint().width(), width);
        testing_support::savePng(&view, name);
    };
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        for (const char *lang : {"hu", "en"}) {
            kestrova::appLang().set(QString::fromLatin1(lang));
            picture(1200, QStringLiteral("version_team_%1_%2").arg(dark ? "dark" : "light", lang));
        }
    }
    // Put back by hand, since the fixture applies the light theme only once.
    Kvo::apply(ThemeMode::Light);
    // The widths of a small laptop, an ordinary window and a wide screen, in Hungarian.
    kestrova::appLang().set(QStringLiteral("hu"));
    for (const int width : {700, 1000, 1600}) picture(width, QStringLiteral("version_team_%1").arg(width));
}
