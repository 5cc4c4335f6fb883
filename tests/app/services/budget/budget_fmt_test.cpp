// Money formatting, typed numbers and the labels of budget keys.
#include <QLocale>

#include <gtest/gtest.h>

#include "l10n/app_localizations.h"
#include "models/project.h"
#include "services/budget/budget_fmt.h"
#include "services/budget/budget_labels.h"
#include "services/session/project_context.h"

namespace {

// Hungarian amounts are grouped with this character. It looks like an ordinary space but does not
// compare equal to one.
constexpr QChar kNbsp(0x00A0);

// An empty result means the typed text is refused, which differs from a result of 0.
struct EvalCase {
    const char *typed;
    std::optional<double> result;
};

class BudgetFmtTest : public testing::Test {
protected:
    // The current project outlives a single test, so it is cleared here; otherwise a rate of 400
    // would leak into tests that expect the default.
    void TearDown() override { currentProject().set(std::nullopt); }
    static void setProject(std::optional<double> rate, std::optional<QString> currency) {
        Project p;
        p.id = QStringLiteral("p1");
        p.fxRate = rate;
        p.fxCurrency = currency;
        currentProject().set(p);
    }
};

}  // namespace

TEST(EvalSzam, Table) {
    const QString nbspGrouped = QStringLiteral("1") + kNbsp + QStringLiteral("234") + kNbsp +
                                QStringLiteral("568");
    // Multiplication binds first (2+3*4 is 14) and subtraction runs from the left (5-3-1 is 1). A
    // sign may follow an operator. A comma is a decimal point, so "1,200" is 1.2, while a plain
    // space only groups. Division by zero gives no result instead of infinity.
    const EvalCase cases[] = {
        {"1 200", 1200},   {"1,5", 1.5},      {"1200+300", 1500}, {"2+3*4", 14},
        {"10/4", 2.5},     {"5-3-1", 1},      {"5*-2", -10},      {"5--3", 8},
        {"-5+3", -2},      {"1,200", 1.2},    {" 7 ", 7},         {"10/0", std::nullopt},
        {"5+", std::nullopt}, {"*5", std::nullopt}, {"(1+2)", std::nullopt},
        {"1e3", std::nullopt}, {"12 kg", std::nullopt}, {"1.2.3", std::nullopt},
        {"-", std::nullopt}, {"5**2", std::nullopt}, {"", std::nullopt},
    };
    for (const EvalCase &c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(evalSzam(QString::fromUtf8(c.typed)), c.result);
    }
    // A Hungarian amount pasted back: the no-break spaces inside are not ignored.
    EXPECT_EQ(evalSzam(nbspGrouped), std::nullopt);
    EXPECT_FALSE(szamOk(nbspGrouped));
    // Blanks only: acceptable, and worth 0.
    EXPECT_TRUE(szamOk(QStringLiteral("   ")));
    EXPECT_EQ(parseNum(QStringLiteral("   ")), 0);
    // Text that evalSzam refuses is worth 0 here, so a caller that must tell a typing error from a
    // zero has to ask szamOk or evalSzam.
    EXPECT_EQ(parseNum(QStringLiteral("12 kg")), 0);
    EXPECT_EQ(parseNum(QStringLiteral("1200+300")), 1500);
}

TEST_F(BudgetFmtTest, HungarianAndEnglish) {
    const BudgetFmt hu(QLocale(QLocale::Hungarian, QLocale::Hungary));
    const BudgetFmt en(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(hu.huf(1234567.5), QStringLiteral("1") + kNbsp + "234" + kNbsp + "568 HUF");
    EXPECT_EQ(en.huf(1234567.5), "1,234,568 HUF");
    // Halves round away from zero, so -2.5 becomes -3 and 1234567.5 above becomes 1234568.
    EXPECT_EQ(en.huf(-2.5), "-3 HUF");
    EXPECT_EQ(hu.szam(2.0), "2");
    EXPECT_EQ(hu.szam(2.5), "2,5");
    EXPECT_EQ(en.szam(2.5), "2.5");
    // At most three decimals are kept, rounded: 1.23456 gives 1.235.
    EXPECT_EQ(en.szam(1.23456), "1.235");
    // No project: 330 and USD.
    EXPECT_EQ(projektFxRate(), 330);
    EXPECT_EQ(en.usd(0), "0 USD");
    EXPECT_EQ(en.usd(33000), "100 USD");
    setProject(400, QStringLiteral("EUR"));
    // 1234400 / 400 = 3086, grouped by the locale like the HUF amounts.
    EXPECT_EQ(en.usd(1234400), "3,086 EUR");
}

TEST_F(BudgetFmtTest, ARateOfZeroOrBelowCountsAsNone) {
    const BudgetFmt en(QLocale(QLocale::English, QLocale::UnitedStates));
    for (const double rate : {0.0, -5.0}) {
        setProject(rate, QStringLiteral("EUR"));
        EXPECT_EQ(projektFxRate(), 330);
        // Just the rate falls back to 330; the project's currency stays, so 3300 / 330 shows as 10
        // EUR.
        EXPECT_EQ(en.usd(3300), "10 EUR");
    }
    setProject(std::nullopt, std::nullopt);
    EXPECT_EQ(projektFxCurrency(), "USD");
}

TEST(BudgetLabels, Table) {
    const AppLocalizationsHu hu;
    const AppLocalizationsEn en;
    EXPECT_EQ(categoryLabel(hu, QStringLiteral("rental")), "Bérleti díj");
    EXPECT_EQ(categoryLabel(en, QStringLiteral("crew_parking")), "Crew parking");
    EXPECT_EQ(categoryLabel(hu, std::nullopt), "Egyéb");
    // An unknown category falls back to the label for other, as a missing one does. Units differ:
    // without a label they give empty text.
    EXPECT_EQ(categoryLabel(en, QStringLiteral("whatever")), "Other");
    EXPECT_EQ(unitLabel(hu, QStringLiteral("pc")), "db");
    EXPECT_EQ(unitLabel(en, QStringLiteral("sqm")), "");
    EXPECT_EQ(unitLabel(en, std::nullopt), "");
}
