#pragma once

#include <QLocale>
#include <QString>
#include <optional>

// Money as every budget view shows it: amounts are kept in HUF, shown rounded in HUF and beside
// them converted into the project's currency at the project's rate. A view makes a BudgetFmt from
// its locale at every build, so a change of language shows at the next build.
class BudgetFmt {
public:
    // The decimal pattern of the locale: its own group and decimal separators, groups of
    // thousands, at most three decimals (Hungarian groups with a no-break space and uses a
    // comma for decimals; English a comma and a point).
    explicit BudgetFmt(const QLocale &locale);

    // Rounded to the nearest integer (halves away from zero) and " HUF" appended.
    QString huf(double amount) const;
    // The HUF amount divided by projektFxRate(), rounded, a space and projektFxCurrency().
    QString usd(double hufAmount) const;
    // A whole number without a decimal mark, else at most three decimals.
    QString szam(double value) const;

private:
    QString whole(double value) const;
    QLocale locale_;
};

// A typed number or small calculation ("1 200", "1,5", "1200+300", "2+3*4", "5*-2"): ordinary
// spaces are ignored, a comma is the decimal mark, "*" and "/" go before "+" and "-". None for
// anything else (a trailing or doubled operator, division by zero, brackets, letters).
std::optional<double> evalSzam(const QString &text);
// evalSzam, or 0 when that gives none.
double parseNum(const QString &text);
// Whether a typed text is acceptable: blank, or a number evalSzam reads.
bool szamOk(const QString &text);

// The current project's exchange rate (HUF per one unit of its currency): 330 without a project,
// without a rate, or with a rate of 0 or below.
double projektFxRate();
// The current project's currency code, "USD" when there is none.
QString projektFxCurrency();
