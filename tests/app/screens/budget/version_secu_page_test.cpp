// A closed security version read as its matrix: the unit rates and line prices, the order of
// places and lines, the date columns and their labels, the totals and fees, and the page's parts,
// from fixture snapshots.
#include <QApplication>
#include <QJsonArray>
#include <QLabel>
#include <QScrollArea>

#include <gtest/gtest.h>

#include "l10n/i18n_runtime.h"
#include "screens/budget/budget_version_view.h"
#include "screens/budget/version/version_secu_page.h"
#include "support/png.h"
#include "theme/theme.h"

namespace {

// Expected figures use a no-break space (U+00A0) between thousands; an ordinary space looks the
// same in a failure message but does not compare equal.
const QString nb = QString(QChar(0x00A0));

// A start that is null or not a date makes an undated place. Without a name the place is called
// "Hely" and its id; an empty hold list leaves the hold_napok key out.
QJsonObject place(int id, const QJsonValue &start, int prep, int shoot, int wrap, const QString &nev = {},
                  const QJsonValue &created = {}, const QJsonArray &hold = {}) {
    QJsonObject o{{"id", id}, {"shoot_start", start}, {"prep_days", prep}, {"shoot_days", shoot}, {"wrap_days", wrap},
                  {"nev", nev.isEmpty() ? QStringLiteral("Hely %1").arg(id) : nev}};
    if (!created.isUndefined()) o.insert("created_at", created);
    if (!hold.isEmpty()) o.insert("hold_napok", hold);
    return o;
}
// The days object maps an ISO date to a guard count, which may be a fraction; the location id need
// not match a place in the snapshot, which one test relies on.
QJsonObject line(int id, int loc, const QString &type, const QJsonObject &days) {
    return QJsonObject{{"id", id}, {"sec_location_id", loc}, {"guard_type", type}, {"napszamok", days}};
}
// All four tables are written even when empty, so a missing key is not what these tests exercise.
QJsonObject snapshot(const QJsonArray &places, const QJsonArray &lines, const QJsonArray &params = {},
                     const QJsonArray &fees = {}) {
    return QJsonObject{{"security_locations", places}, {"security_lines", lines}, {"security_params", params},
                       {"security_fees", fees}};
}
// A missing label gives a marker text with its name, so the comparison fails readably instead of
// dereferencing null.
QString label(QWidget &w, const QString &name) {
    auto *l = w.findChild<QLabel *>(name);
    return l ? l->text() : "<none " + name + ">";
}

class VersionSecuTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The static initialiser runs once per process, so fonts and the light theme are set up
        // before the first test only; a test that changes the theme has to put it back itself.
        static const bool themed = [] {
            KvoFonts::install();
            Kvo::apply(ThemeMode::Light);
            return true;
        }();
        (void)themed;
        // Set before every test, since the texts checked are English and the picture test ends in
        // Hungarian.
        kestrova::appLang().set(QStringLiteral("en"));
    }
    // Returns a view without a parent, so the caller owns it; the tests put it in a unique_ptr at
    // once. The module name is what selects the security page.
    static BudgetVersionView *view(const QJsonObject &snap) {
        BudgetVersionData d;
        d.module = QStringLiteral("secu");
        d.snapshot = snap;
        return new BudgetVersionView(d);
    }
};

}  // namespace

// One day line and one base line, each with a single shift, make the line total equal the sum of
// the two unit rates.
TEST_F(VersionSecuTest, UnitRatesAndLinePrices) {
    const QJsonArray places{place(1, "2026-05-04", 0, 2, 0)};
    const QJsonArray lines{line(1, 1, "day", {{"2026-05-04", 1}}), line(2, 1, "base", {{"2026-05-04", 1}})};
    struct Case {
        const char *what;
        QJsonArray params;
        double day, base;
    };
    // A rate is guard fee times hours. With no row the defaults are 3800, 12 and 24 hours: 3800 ×
    // 12 = 45600 and 3800 × 24 = 91200. A stored base of 20 hours gives 4000 × 20 = 80000; an
    // unset one falls back to 24, so 4000 × 24 = 96000, not to the 12 of the shift.
    const Case cases[] = {
        {"no rates row", {}, 45600, 91200},
        {"base hours 20 at 4000", {QJsonObject{{"guard_fee", 4000}, {"shift_hours", 12}, {"base_shift_hours", 20}}}, 48000, 80000},
        {"base hours unset at 12", {QJsonObject{{"guard_fee", 4000}, {"shift_hours", 12}}}, 48000, 96000},
    };
    for (const Case &c : cases) {
        // The plan is computed from the snapshot without building a widget, so the arithmetic is
        // tested apart from its display.
        const VersionSecuPage::Plan p = VersionSecuPage::plan(snapshot(places, lines, c.params));
        EXPECT_EQ(p.params.rateFor("day"), c.day) << c.what;
        EXPECT_EQ(p.params.baseRate(), c.base) << c.what;
        EXPECT_EQ(p.linesTotal, c.day + c.base) << c.what;
    }
    // The same snapshot without a rates row, now through the page: the labels must show the
    // defaults the plan fell back on.
    std::unique_ptr<BudgetVersionView> v(view(snapshot(places, lines)));
    EXPECT_EQ(label(*v, "paramGuardFee"), "3" + nb + "800");
    EXPECT_EQ(label(*v, "paramShift"), "12");
    EXPECT_EQ(label(*v, "secuRateLine"), "Shift rate (12h): 45" + nb + "600 HUF    Base rate (24h): 91" + nb + "200 HUF");
}

// One fixture mixes tied dates, an undated place, a hold day, a count outside the schedule and a
// line without its place, because each of these is treated differently by the order, the columns
// and the totals.
TEST_F(VersionSecuTest, PlacesLinesAndDays) {
    // Dated places by date (ties by creation, else by id), undated after them.
    const QJsonArray places{
        place(5, QJsonValue(), 0, 1, 0, "Undated"),
        place(3, "2026-05-10", 1, 3, 1, "Later", "2026-01-02T10:00:00Z", QJsonArray{"2026-05-11"}),
        place(2, "2026-05-04", 0, 2, 0, "Early B", "2026-01-03T10:00:00Z"),
        place(4, "2026-05-04", 0, 2, 0, "Early A", "2026-01-01T10:00:00Z"),
    };
    // Line ids are chosen so that snapshot order differs from the expected row order: the base
    // line is third here but must come first under its place.
    const QJsonArray lines{
        line(1, 2, "day", {{"2026-05-04", 1}, {"2026-05-05", 0.4}}),
        line(2, 2, "night", {{"2026-05-04", 1}}),
        line(3, 2, "base", {{"2026-05-04", 1}}),
        line(4, 2, "day", {{"2026-05-05", 2}, {"2026-06-30", 1}}),  // a count outside the schedule
        line(5, 99, "day", {{"2026-05-06", 3}}),                     // a place missing from the snapshot
        line(6, 5, "day", {{"2026-05-12", 1}}),
    };
    const VersionSecuPage::Plan p = VersionSecuPage::plan(snapshot(places, lines));
    // Early A has the higher id (4 against 2) but the earlier creation time, so its lead shows
    // that creation decides the tie before the id does.
    QStringList order;
    for (const SecLocation &l : p.locations) order << l.displayName();
    EXPECT_EQ(order, (QStringList{"Early A", "Early B", "Later", "Undated"}));
    QStringList rows;
    for (const VersionSecuPage::GuardRow &r : p.rows)
        rows << QStringLiteral("%1%2").arg(r.first ? "*" : "").arg(r.line.id);
    EXPECT_EQ(rows, (QStringList{"*3", "1", "4", "2", "*6"}));  // base first, day lines in order, night last
    // Seven days either side of the schedule days (4 May to the wrap day, 13 May).
    ASSERT_FALSE(p.days.isEmpty());
    // The earliest schedule day is 4 May, less seven gives 27 April. Later's prep on 9 May falls
    // inside and does not move it.
    EXPECT_EQ(p.days.first(), QDate(2026, 4, 27));
    // Later shoots 10 to 12 May, its hold day included, and wraps on the 13th; seven more days
    // give 20 May. The count on 30 June does not stretch the range.
    EXPECT_EQ(p.days.last(), QDate(2026, 5, 20));
    // D numbers over both places' shoot days; a hold day of one that is a shoot day of another
    // stays a D day; the others by precedence.
    const auto at = [&](int m, int d) { return p.labels.value(VersionSecuPage::dk(QDate(2026, m, d))); };
    EXPECT_EQ(at(5, 4), "D1");
    EXPECT_EQ(at(5, 5), "D2");
    EXPECT_EQ(at(5, 9), "PREP");
    // Numbering goes on over the gap after D2, and both early places share D1 and D2. The hold on
    // the 11th takes no number, so the 12th is D4.
    EXPECT_EQ(at(5, 10), "D3");
    EXPECT_EQ(at(5, 11), "HOLD");
    EXPECT_EQ(at(5, 12), "D4");
    EXPECT_EQ(at(5, 13), "WRAP");
    // Inside the seven-day margin but in no place's schedule.
    EXPECT_EQ(at(5, 1), "OFF");
    // Kinds are kept per place id, then by date key, apart from the labels, which merge all places
    // into one.
    EXPECT_EQ(p.kinds.value(3).value("2026-05-11"), "hold");
    EXPECT_TRUE(p.kinds.value(2).value("2026-06-30").isEmpty());
    // Totals over every line, the missing place's too; the footer's 0.4 rounds to 0.
    EXPECT_EQ(p.shifts, 1.4 + 1 + 1 + 3 + 3 + 1);
    EXPECT_EQ(p.dayShifts, 1.4 + 3 + 3 + 1);
    EXPECT_EQ(p.nightShifts, 1);
    EXPECT_EQ(p.baseShifts, 1);
    const int may6 = int(p.days.indexOf(QDate(2026, 5, 6)));
    EXPECT_EQ(p.daySums.at(may6), 3);
    const int may5 = int(p.days.indexOf(QDate(2026, 5, 5)));
    EXPECT_DOUBLE_EQ(p.daySums.at(may5), 2.4);

    // A shoot day of one place that another holds is still a D day.
    const VersionSecuPage::Plan overlap = VersionSecuPage::plan(
        snapshot({place(1, "2026-05-04", 0, 2, 0), place(2, "2026-05-04", 0, 2, 0, {}, {}, QJsonArray{"2026-05-05"})}, {}));
    EXPECT_EQ(overlap.labels.value("2026-05-05"), "D2");
}

TEST_F(VersionSecuTest, NoLinesNoDatesAndFees) {
    // The fees are stored against their "sorrend" order, and mix numbers, a numeric string and a
    // string with a decimal comma.
    const QJsonArray fees{QJsonObject{{"nev", "Engedély"}, {"qty", "1,5"}, {"rate", 1000}, {"sorrend", 2}},
                          QJsonObject{{"nev", "Admin"}, {"unit", "hét"}, {"qty", 2}, {"rate", "2500.5"}, {"sorrend", 1}}};
    std::unique_ptr<BudgetVersionView> v(view(snapshot({place(1, "2026-05-04", 0, 2, 0)}, {}, {}, fees)));
    auto *page = v->findChild<VersionSecuPage *>();
    ASSERT_NE(page, nullptr);
    // The place has dates, yet without lines there is no matrix; the empty text stands in its
    // place while the fees and totals are still shown.
    EXPECT_EQ(page->matrix(), nullptr);
    EXPECT_EQ(page->emptyText()->text(), "This version is empty.");
    ASSERT_NE(page->feesBox(), nullptr);
    // By "sorrend"; the decimal comma reads as 0.
    EXPECT_EQ(label(*v, "fee_0_0"), "Admin");
    EXPECT_EQ(label(*v, "fee_0_3"), "2" + nb + "500,5");
    // The rate is read from the string with its decimal point: 2 × 2500.5 = 5001. The name fee_0_4
    // gives the row after sorting, then the column.
    EXPECT_EQ(label(*v, "fee_0_4"), "5" + nb + "001 HUF");
    EXPECT_EQ(label(*v, "fee_1_2"), "0");
    EXPECT_EQ(label(*v, "fee_1_4"), "0 HUF");
    // The second fee adds nothing, since its quantity reads as 0 and 0 × 1000 = 0.
    EXPECT_EQ(page->shown().feesTotal, 5001);
    EXPECT_EQ(label(*v, "secuShifts"), "All shifts: 0  (day 0 · night 0 · base 0)");
    EXPECT_EQ(label(*v, "secuAdmin"), "Administration: 5" + nb + "001 HUF");
    // Without guard lines the grand total is the fees alone, 0 + 5001.
    EXPECT_EQ(label(*v, "secuGrand"), "5" + nb + "001 HUF");

    // No place with a start: no columns, the left table still lists the lines.
    std::unique_ptr<BudgetVersionView> undated(
        view(snapshot({place(1, "nem dátum", 0, 2, 0)}, {line(1, 1, "day", {{"2026-05-04", 2}})})));
    auto *upage = undated->findChild<VersionSecuPage *>();
    // The line has a count on 4 May, but columns come from place schedules, not from counts, so an
    // unreadable start leaves none.
    EXPECT_TRUE(upage->shown().days.isEmpty());
    EXPECT_NE(upage->matrix(), nullptr);
    EXPECT_EQ(upage->shown().rows.size(), 1);
    EXPECT_EQ(upage->feesBox(), nullptr);
}

// The expectations here cover the minimum width; the look itself is saved as pictures for a person
// to judge.
TEST_F(VersionSecuTest, PicturesOfTheSecurityPagePng) {
    QJsonArray places, lines;
    int id = 0;
    for (int i = 1; i <= 6; ++i) {
        // Starts are three days apart and each shoot lasts three days, so the shoots run back to
        // back from 7 to 24 May, while the prep and wrap days fall on neighbouring places' shoot
        // days.
        places.append(place(i, QDate(2026, 5, 4).addDays(3 * i).toString("yyyy-MM-dd"), 1, 3, 1,
                            QStringLiteral("Helyszín %1").arg(i)));
        for (const char *type : {"base", "day", "night"}) {
            QJsonObject days;
            // The counts run 1, 2, 1 over the three shoot days, so neighbouring cells differ in
            // the picture.
            for (int k = 0; k < 3; ++k) days.insert(QDate(2026, 5, 4).addDays(3 * i + k).toString("yyyy-MM-dd"), 1 + k % 2);
            lines.append(line(++id, i, QString::fromLatin1(type), days));
        }
    }
    const QJsonArray fees{QJsonObject{{"nev", "Engedély"}, {"unit", "db"}, {"qty", 2}, {"rate", 15000}, {"sorrend", 1}}};
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        for (const char *lang : {"hu", "en"}) {
            kestrova::appLang().set(QString::fromLatin1(lang));
            // Built anew after the theme and language are set, so no widget carries over the look
            // or texts of the previous round.
            std::unique_ptr<BudgetVersionView> v(view(snapshot(places, lines, {}, fees)));
            v->resize(1300, 900);
            v->show();
            // Lets the pending layout and paint events run before the picture is taken.
            QApplication::processEvents();
            testing_support::savePng(v.get(), QStringLiteral("version_secu_%1_%2").arg(dark ? "dark" : "light", lang));
        }
    }
    // The fixture applies the light theme once per process, so the dark one would otherwise stay
    // for later tests.
    Kvo::apply(ThemeMode::Light);
    // The widths of a small laptop, an ordinary window and a wide screen, in Hungarian.
    kestrova::appLang().set(QStringLiteral("hu"));
    for (const int width : {700, 1000, 1600}) {
        std::unique_ptr<BudgetVersionView> v(view(snapshot(places, lines, {}, fees)));
        v->resize(width, 800);
        v->show();
        QApplication::processEvents();
        // If the minimum were larger, a window of this width could not hold the page without
        // cutting it.
        EXPECT_LE(v->minimumSizeHint().width(), width);
        testing_support::savePng(v.get(), QStringLiteral("version_secu_%1").arg(width));
    }
}
