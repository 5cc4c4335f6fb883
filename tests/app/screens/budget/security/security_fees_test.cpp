// The weekly plan against payments and the additional fees panel of the security tab.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "screens/budget/security/fee_panel.h"
#include "screens/budget/security/weekly_breakdown.h"
#include "security_tab_fixture.h"
#include "services/budget/budget_fmt.h"
#include "services/frame/run_reported.h"
#include "support/png.h"
#include "theme/kvo_ink.h"
#include "theme/theme.h"

using namespace security_tab_test;

namespace {

std::shared_ptr<SecurityLine> line(const QString &type, QList<QPair<QString, double>> counts) {
    auto l = std::make_shared<SecurityLine>();
    l->guardType = type;
    l->napszamok = counts;
    return l;
}

// A fee without a unit is not the same as one with an empty unit: the first is null in the
// database, the second an empty string.
SecurityFee fee(const QString &nev, double qty, double rate, std::optional<QString> unit = std::nullopt) {
    SecurityFee f;
    f.nev = nev;
    f.qty = qty;
    f.rate = rate;
    f.unit = unit;
    return f;
}

// Finds a dialog by its object name among the open windows. Hidden ones are passed over, so a
// dialog that was closed but not yet deleted isn't taken for a new one. Null means it hasn't
// appeared yet, which lets callers poll with it.
QWidget *shown(const QString &name) {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible()) return w;
    return nullptr;
}

// A theme switch recolours the panel in place: its muted headings and note take the new theme's
// colour (a dark grey left on a light ground is unreadable), and what is typed stays.
TEST(FeePanelTheme, ASwitchOfThemeRecoloursThePanelAndKeepsWhatIsTyped) {
    // Both directions are run, because a colour fixed when the panel is built would be wrong after
    // either switch.
    for (const auto &[from, to] : {std::pair{ThemeMode::Dark, ThemeMode::Light}, {ThemeMode::Light, ThemeMode::Dark}}) {
        Kvo::apply(from);
        FeePanel panel({fee(QStringLiteral("Admin"), 2, 1000)}, std::nullopt, 3, {});
        panel.resize(900, 300);
        panel.show();
        panel.qtyField(0)->setText(QStringLiteral("7"));
        WeeklyBreakdown weeks({{QStringLiteral("2027-04-12"), 1, 1000, 1, 0}}, 500, {});
        weeks.show();
        // Looks the label up by its exact text. If there is none the colour is invalid and matches
        // no theme colour, so a missing heading fails the test.
        const auto inkOf = [](QWidget &w, const QString &text) {
            for (QLabel *l : w.findChildren<QLabel *>())
                if (l->text() == text) return l->palette().color(QPalette::WindowText);
            return QColor();
        };
        auto *note = panel.findChild<QLabel *>(QStringLiteral("feeNote"));
        ASSERT_TRUE(note);
        // The colour is checked before the switch too, so the later check can't pass on a label
        // that never had the muted colour.
        EXPECT_EQ(note->palette().color(QPalette::WindowText), KvoInk::muted());
        Kvo::apply(to);
        EXPECT_EQ(note->palette().color(QPalette::WindowText), KvoInk::muted());
        EXPECT_EQ(inkOf(panel, QStringLiteral("ITEM")), KvoInk::muted());
        EXPECT_EQ(inkOf(weeks, QStringLiteral("TERV")), KvoInk::muted());
        // Setting the text sends nothing, so the 7 lives only in this field. Rebuilding the panel
        // for the new theme would bring back the stored 2.
        EXPECT_EQ(panel.qtyField(0)->text(), QStringLiteral("7"));
    }
    Kvo::apply(ThemeMode::Light);
}

// Adds to the tab fixture what the fee tests share: reading fees straight from the database,
// finding their panel rows, and waiting for the reload that follows a write.
class FeesTest : public SecurityTabTest {
protected:
    qint64 feeId(const QString &nev) {
        return sqlId("select id from public.security_fees where draft_id = $1 and nev = $2", {doc, nev});
    }
    // A null unit is written as a dash, since concat_ws would leave it out and shift the fields
    // after it. An empty string stays visible as two bars side by side.
    QString feeRow(qint64 id) {
        return sqlValue("select concat_ws('|', nev, coalesce(unit, '-'), qty, rate) from public.security_fees where id = $1", {id});
    }
    // The panel row of a fee (rows follow the read order).
    static int rowOf(BudgetSecurityTab &tab, const QString &nev) {
        for (int i = 0; i < tab.fees().size(); ++i)
            if (tab.fees().at(i).nev == nev) return i;
        // No fee of that name. The result is an index for the panel's fields, so callers use it
        // only for fees they know to be loaded.
        return -1;
    }
    // The count has to be taken before the action that starts the load; taken later, it could
    // already include that load and the wait would run out. The assertion leaves only this helper,
    // so the calling test goes on after a failure.
    void waitLoaded(BudgetSecurityTab &tab, int before) {
        ASSERT_TRUE(spinUntil([&] { return tab.publishCount() > before && !tab.isLoadRunning(); }));
    }
};

}  // namespace

TEST(SecurityWeeks, WeeksAndTheAdminSpreadTable) {
    using namespace secu_weeks;
    // Only 03-31 and 04-13 count. Zero, a negative number and a key that is no date make no week,
    // so the week of 04-06 is missing. A week's key is its Monday, which turns Tuesday 03-31 into
    // 03-30.
    const QList<std::shared_ptr<SecurityLine>> lines{
        line("day", {{"2026-03-31", 1}, {"2026-04-13", 2}, {"2026-04-08", 0}, {"x", 3}, {"2026-04-07", -1}})};
    EXPECT_EQ(weekKeys(lines), (QStringList{"2026-03-30", "2026-04-13"}));
    EXPECT_EQ(period("2026-03-30"), "3.30. – 4.5.");
    EXPECT_EQ(period("2026-04-13"), "4.13. – 4.19.");
    EXPECT_EQ(weekOf("2026-04-05"), QString("2026-03-30"));  // a Sunday: the Monday before
    EXPECT_EQ(weekOf("nem dátum"), std::nullopt);
    // A count on Monday 2026-03-30 (after the change to summer time) is only in its own week.
    const QList<std::shared_ptr<SecurityLine>> monday{line("day", {{"2026-03-30", 1}})};
    const QStringList weeks{"2026-03-23", "2026-03-30"};
    EXPECT_EQ(weekBudget("2026-03-23", weeks, monday, SecurityParams(), {}), 0);
    // One day shift at the default rates, with no admin part because there is no fee list.
    EXPECT_EQ(weekBudget("2026-03-30", weeks, monday, SecurityParams(), {}), 45600);

    // Units are dealt out evenly and the earliest weeks take the remainder: 5 over 3 weeks gives
    // 2, 2, 1. A rate of 0 spreads nothing whatever the quantity. Without an admin row, whose name
    // must match in case, the weekly rate from the parameters is reported but no units are spread.
    const struct {
        const char *name;
        QList<SecurityFee> fees;
        int weeks;
        QList<qint64> counts;
        double rate;
    } cases[] = {
        {"5 over 3 weeks", {fee("Administration Fee", 5, 50000)}, 3, {2, 2, 1}, 50000},
        {"2 over 4 weeks", {fee("Admin", 2, 10)}, 4, {1, 1, 0, 0}, 10},
        {"a rate of 0", {fee("Administration Fee", 5, 0)}, 2, {0, 0}, 0},
        {"no admin row: the weekly admin, no units", {fee("Other", 5, 9)}, 2, {0, 0}, 30000},
        {"lower-case is no admin row", {fee("administration fee", 5, 9)}, 2, {0, 0}, 30000},
        {"a negative quantity spreads none", {fee("Admin", -2, 10)}, 3, {0, 0, 0}, 10},
    };
    SecurityParams params;
    params.adminHeti = 30000;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList ws;
        // 2026-03-02 is a Monday, so every step of 7 days is a valid week key.
        for (int i = 0; i < c.weeks; ++i) ws << QDate(2026, 3, 2).addDays(7 * i).toString("yyyy-MM-dd");
        EXPECT_EQ(adminHetiRate(c.fees, params), c.rate);
        QList<qint64> got;
        for (const QString &w : ws) got << adminCountFor(w, ws, adminQty(c.fees), adminHetiRate(c.fees, params));
        EXPECT_EQ(got, c.counts);
    }
    // The plan rows with their admin notes, and a payment outside the plan after them.
    const QList<std::shared_ptr<SecurityLine>> three{line("day", {{"2026-03-02", 1}, {"2026-03-09", 1}, {"2026-03-16", 1}})};
    // The payment for 01-05 has no plan week and gets a row of its own after the plan rows,
    // although its date is earlier. The payment of 0 for 01-12 gets none, so there are four rows.
    const QList<Row> rs = rows(three, SecurityParams(), {fee("Administration Fee", 5, 50000)},
                               {{"2026-03-09", 200000}, {"2026-01-05", 40000}, {"2026-01-12", 0}});
    ASSERT_EQ(rs.size(), 4);
    // One shift of 45600 in each week, with two admin units of 50000 in the first and one in the
    // third.
    EXPECT_EQ(rs.at(0).plan, 45600 + 100000);
    EXPECT_EQ(rs.at(2).plan, 45600 + 50000);
    EXPECT_EQ(rs.at(2).adminCount, 1);
    EXPECT_EQ(rs.at(3).week, "2026-01-05");
    // A row outside the plan has no week number, and its plan is 0.
    EXPECT_FALSE(rs.at(3).number);
    EXPECT_EQ(rs.at(3).plan, 0);
    WeeklyBreakdown panel(rs, 50000, {});
    QStringList notes;
    for (QLabel *l : panel.findChildren<QLabel *>())
        if (l->text().startsWith("admin")) notes << l->text();
    // The three plan weeks have a note and the payment outside the plan has none. Two of the notes
    // stand for two units, the third for one.
    EXPECT_EQ(notes.size(), 3);
    EXPECT_EQ(notes.count(BudgetFmt(panel.locale()).huf(50000).prepend("admin 2× ")), 2);
    // Amounts are whole numbers and may have spaces between the thousands. Decimals and letters
    // are refused, while an empty text is a valid 0, which is how a payment is taken back.
    EXPECT_EQ(WeeklyBreakdown::paidAmount("120 000"), 120000);
    EXPECT_EQ(WeeklyBreakdown::paidAmount("120000,5"), std::nullopt);
    EXPECT_EQ(WeeklyBreakdown::paidAmount("abc"), std::nullopt);
    EXPECT_EQ(WeeklyBreakdown::paidAmount(""), 0);
}

TEST_F(FeesTest, PaymentsAreEnteredAndEveryPaymentCounts) {
    const qint64 a = place("A");
    line(a, "day", R"({"2026-05-04": 2})");
    sqlValue("insert into public.security_settlements (project_id, week_start, osszeg) values "
             "($1, '2026-05-04', 100000), ($1, '2026-01-05', 40000)", {project});
    auto tab = open();
    WeeklyBreakdown *w = tab->weeklyBreakdown();
    ASSERT_TRUE(w);
    ASSERT_EQ(w->rows().size(), 2);  // the plan week and the payment outside the plan
    EXPECT_EQ(w->paidField("2026-05-04")->text(), "100000");
    EXPECT_TRUE(w->findChildren<QLabel *>().size() > 0);
    bool totalShown = false;
    for (QLabel *l : w->findChildren<QLabel *>())
        totalShown = totalShown || l->text() == BudgetFmt(tab->locale()).huf(140000);
    EXPECT_TRUE(totalShown);
    // "120000,5" writes nothing and keeps its error look; "120 000" is written.
    QLineEdit *field = w->paidField("2026-05-04");
    field->setText("120000,5");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(field->property("kvoInvalid").toBool());
    // A write would arrive asynchronously, so a moment is allowed for one to show up before the
    // database is found unchanged.
    QTest::qWait(50);
    EXPECT_EQ(sqlValue("select osszeg from public.security_settlements where project_id = $1 and week_start = '2026-05-04'", {project}), "100000");
    int before = tab->publishCount();
    field->setText("120 000");
    QTest::keyClick(field, Qt::Key_Return);
    waitLoaded(*tab, before);
    EXPECT_EQ(sqlValue("select osszeg from public.security_settlements where project_id = $1 and week_start = '2026-05-04'", {project}), "120000");
    // Paid above the plan: a red negative difference.
    bool red = false;
    // The plan is two shifts of 45600, 91200 in all, so a payment of 120000 leaves -28800. The
    // breakdown is asked for again because w was taken before the reload.
    for (QLabel *l : tab->weeklyBreakdown()->findChildren<QLabel *>())
        red = red || (l->text() == BudgetFmt(tab->locale()).huf(91200 - 120000) &&
                      l->palette().color(QPalette::WindowText) == QColor(0xC6, 0x28, 0x28));
    EXPECT_TRUE(red);
    // An empty field stores 0.
    before = tab->publishCount();
    tab->weeklyBreakdown()->paidField("2026-05-04")->clear();
    QTest::keyClick(tab->weeklyBreakdown()->paidField("2026-05-04"), Qt::Key_Return);
    waitLoaded(*tab, before);
    EXPECT_EQ(sqlValue("select osszeg from public.security_settlements where project_id = $1 and week_start = '2026-05-04'", {project}), "0");
}

TEST_F(FeesTest, TheFeePanel) {
    auto tab = open(QStringLiteral("hu"));
    // The draft had no fees, so the first load wrote the default ones.
    ASSERT_EQ(tab->fees().size(), 5);  // seeded
    const qint64 other = feeId("Other");
    // Values the panel's editors wouldn't normally produce: a rate with a fraction and a unit of
    // free text. They are written behind the tab's back, hence the explicit load below.
    sqlValue("update public.security_fees set qty = 2.5, rate = 12000.4, unit = 'per shift' where id = $1", {other});
    const qint64 insurance = feeId("Insurance Extra");
    sqlValue("update public.security_fees set unit = null where id = $1", {insurance});
    int before = tab->publishCount();
    tab->load();
    waitLoaded(*tab, before);
    FeePanel *p = tab->feePanel();
    const int o = rowOf(*tab, "Other"), ins = rowOf(*tab, "Insurance Extra");
    EXPECT_EQ(p->qtyField(o)->text(), "2.5");
    EXPECT_EQ(p->rateField(o)->text(), "12000");
    // The total uses the stored rate and not the rounded one in the field: 2.5 * 12000.4 = 30001,
    // where 2.5 * 12000 would give 30000.
    EXPECT_EQ(p->findChild<QLabel *>(QStringLiteral("feeTotal_%1").arg(o))->text(),
              BudgetFmt(tab->locale()).szam(30001) + " HUF");
    // A stored unit is offered first and is selected, so opening the panel doesn't change it. A
    // null unit shows as a dash.
    EXPECT_EQ(p->unitBox(o)->itemText(0), "per shift");
    EXPECT_EQ(p->unitBox(o)->currentIndex(), 0);
    EXPECT_EQ(p->unitBox(ins)->currentText(), "—");
    // The totals bar names the fees.
    EXPECT_EQ(tab->findChild<QLabel *>("totalsAdmin")->text(), "Adminisztráció: " + BudgetFmt(tab->locale()).huf(30001));

    // "12 000,5" as a rate, "1,5" as a quantity; "1 500" as a quantity writes nothing.
    before = tab->publishCount();
    p->rateField(o)->setText("12 000,5");
    QTest::keyClick(p->rateField(o), Qt::Key_Return);
    waitLoaded(*tab, before);
    before = tab->publishCount();
    // The panel and the row are looked up again after each reload instead of using p and o, which
    // belong to the state before it.
    tab->feePanel()->qtyField(rowOf(*tab, "Other"))->setText("1,5");
    QTest::keyClick(tab->feePanel()->qtyField(rowOf(*tab, "Other")), Qt::Key_Return);
    waitLoaded(*tab, before);
    EXPECT_EQ(feeRow(other), "Other|per shift|1.5|12000.5");
    QLineEdit *q = tab->feePanel()->qtyField(rowOf(*tab, "Other"));
    // A space is accepted in a rate but not in a quantity, so this text is marked invalid and the
    // stored 1.5 stays.
    q->setText("1 500");
    QTest::keyClick(q, Qt::Key_Return);
    EXPECT_TRUE(q->property("kvoInvalid").toBool());
    QTest::qWait(50);
    EXPECT_EQ(feeRow(other), "Other|per shift|1.5|12000.5");

    // "Egyéni…" then "OK" with blanks stores "".
    QComboBox *unit = tab->feePanel()->unitBox(rowOf(*tab, "Other"));
    // The custom entry is the last item. Qt emits activated only for a choice made by the user, so
    // setting the index in code wouldn't open the dialog and the signal is sent by hand.
    emit unit->activated(unit->count() - 1);
    ASSERT_TRUE(spinUntil([] { return shown("feeUnitDialog") != nullptr; }));
    shown("feeUnitDialog")->findChild<QLineEdit *>("textField")->setText("   ");
    // Taken just before the click, as the write and its reload may follow at once.
    before = tab->publishCount();
    shown("feeUnitDialog")->findChild<QPushButton *>("textOk")->click();
    waitLoaded(*tab, before);
    // Blanks are trimmed to an empty string and not to null, which would show as a dash here.
    EXPECT_EQ(feeRow(other), "Other||1.5|12000.5");
    // The same name in the naming dialog writes nothing; a new one is written.
    const int loads = tab->publishCount();
    // Picking a name waits for its dialog, so it is launched as a task and the test goes on to
    // operate the dialog. The fee carries its present name, and accepting that unchanged must
    // count as no edit.
    launchBound(tab.get(), QString(), [&tab, other] {
        SecurityFee f;
        f.id = other;
        f.nev = QStringLiteral("Other");
        return tab->pickFeeItem(f);
    });
    ASSERT_TRUE(spinUntil([] { return shown("feeNameDialog") != nullptr; }));
    shown("feeNameDialog")->findChild<QPushButton *>("textOk")->click();
    EXPECT_TRUE(noReloadStarted(*tab));
    EXPECT_EQ(tab->publishCount(), loads);

    // A failed fee read shows its text in place of the rows, and nothing is seeded.
    LocalBackend::shared().sql("revoke select on public.security_fees from authenticated");
    before = tab->publishCount();
    tab->load();
    waitLoaded(*tab, before);
    // The backend is shared with the other tests, so the right is given back before any assertion
    // that could end this one.
    LocalBackend::shared().sql("grant select on public.security_fees to authenticated");
    auto *error = tab->feePanel()->findChild<QLabel *>("feeError");
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->text().isEmpty());
    // The list is empty because the read failed, not because the draft has no fees. Seeding here
    // would add the default fees a second time.
    EXPECT_TRUE(tab->fees().isEmpty());
}

// A rates save prices the weeks at the new rates and leaves the fee panel as it is, since no
// fee depends on the rates: a quantity typed and not yet sent stays in its field.
TEST_F(FeesTest, ARatesSaveRepricesTheWeeksAndKeepsTheFeePanel) {
    const qint64 a = place("A");
    line(a, "day", R"({"2026-05-04": 2})");
    auto tab = open();
    ASSERT_TRUE(tab->weeklyBreakdown() && tab->feePanel());
    const double planBefore = tab->weeklyBreakdown()->rows().value(0).plan;
    const double rateBefore = tab->params().guardFee * tab->params().shiftHours;
    // A QPointer turns null when its widget is deleted. Comparing with it later can't mistake a
    // new panel at the same address for the old one.
    const QPointer<FeePanel> fees = tab->feePanel();
    const QPointer<QLineEdit> typed = fees->qtyField(rowOf(*tab, "Other"));
    // No Return is pressed, so the 9 exists only in this field and would be lost if the panel were
    // rebuilt.
    typed->setText("9");
    runTask(tab->saveParams(4000, 12, tab->params().adminHeti, tab->params().permissionFee, std::nullopt));
    // The save leads to a reload, so the test waits until the new fee has arrived and no load is
    // running.
    ASSERT_TRUE(spinUntil([&] { return !tab->isLoadRunning() && tab->params().guardFee == 4000; }));
    EXPECT_EQ(tab->feePanel(), fees.data());
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->text(), "9");
    ASSERT_EQ(tab->weeklyBreakdown()->rows().size(), 1);
    // Only the two shifts change price, by the difference between the new and the old rate each;
    // the admin part stays. From 45600 to 48000 the plan would grow by 4800.
    EXPECT_EQ(tab->weeklyBreakdown()->rows().at(0).plan, planBefore + 2 * (4000 * 12 - rateBefore));
}

TEST_F(FeesTest, FeesAndWeeksPictures) {
    const qint64 a = place("A", true);
    // 05-12 falls in the week after 05-04, so the plan has two weeks, and the payment of 01-05
    // adds a row outside it.
    line(a, "day", R"({"2026-05-04": 2, "2026-05-12": 1})");
    line(a, "base", R"({"2026-05-04": 1})", 91200);
    sqlValue("insert into public.security_settlements (project_id, week_start, osszeg) values "
             "($1, '2026-05-04', 500000), ($1, '2026-01-05', 40000)", {project});
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        for (const QString &lang : {QStringLiteral("hu"), QStringLiteral("en")}) {
            auto tab = open(lang, 1000);
            ASSERT_TRUE(tab->weeklyBreakdown());
            tab->resize(1000, 1500);
            // The new height takes effect through the event loop, so the layout has to settle
            // before the picture is taken.
            QApplication::processEvents();
            testing_support::savePng(tab.get(), QStringLiteral("budget_security_fees_%1_%2").arg(dark ? "dark" : "light", lang));
        }
    }
    Kvo::apply(ThemeMode::Light);
}
