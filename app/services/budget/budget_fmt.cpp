/*
 * Turns amounts into display text and typed text back into numbers. Output takes its separators
 * from the locale, while evalSzam reads a typed calculation in three passes: it splits the text
 * into operands and operators, converts the operands, then folds products into terms and adds the
 * terms up. parseNum and szamOk both rest on evalSzam, so validation and value follow the same
 * grammar. The project's rate and currency are looked up at each call and not kept.
 */
#include "services/budget/budget_fmt.h"

#include <QList>
#include <cmath>

#include "services/session/project_context.h"

namespace {

// Halves away from zero, as std::round does.
double roundHalfAway(double v) {
    return std::round(v);
}

}  // namespace

BudgetFmt::BudgetFmt(const QLocale &locale) : locale_(locale) {
    // Clears options the passed locale may carry, such as omitted group separators, so the
    // grouping is the same whatever its source.
    locale_.setNumberOptions(QLocale::DefaultNumberOptions);
}

QString BudgetFmt::whole(double value) const {
    const double r = roundHalfAway(value);
    // -0 shows as 0.
    return locale_.toString(r == 0 ? 0.0 : r, 'f', 0);
}

QString BudgetFmt::huf(double amount) const {
    return whole(amount) + QStringLiteral(" HUF");
}

QString BudgetFmt::usd(double hufAmount) const {
    return whole(hufAmount / projektFxRate()) + QLatin1Char(' ') + projektFxCurrency();
}

QString BudgetFmt::szam(double value) const {
    // 1.5 becomes "1.500" and then "1.5"; 2.0004 is not whole, becomes "2.000" and loses the bare
    // mark too.
    if (std::isfinite(value) && value == std::trunc(value)) return whole(value);
    QString s = locale_.toString(value, 'f', 3);
    // At most three decimals: drop the trailing zeros and a bare decimal mark.
    const QString point = locale_.decimalPoint();
    if (s.contains(point)) {
        while (s.endsWith(QLatin1Char('0'))) s.chop(1);
        if (s.endsWith(point)) s.chop(point.size());
    }
    return s;
}

std::optional<double> evalSzam(const QString &text) {
    QString s = text.trimmed();
    s.remove(QLatin1Char(' '));
    s.replace(QLatin1Char(','), QLatin1Char('.'));
    if (s.isEmpty()) return std::nullopt;

    QStringList tokens;
    QString number;
    for (const QChar c : s) {
        if (c.isDigit() && c.unicode() < 128) {
            number += c;
        } else if (c == QLatin1Char('.')) {
            number += c;
        } else if ((c == QLatin1Char('+') || c == QLatin1Char('-')) && number.isEmpty()) {
            // An operator has just cleared number, so in "5*-2" the minus starts the operand "-2"
            // instead of ending an empty one.
            number += c;  // a sign
        } else if (c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('*') ||
                   c == QLatin1Char('/')) {
            if (number.isEmpty()) return std::nullopt;
            tokens << number << QString(c);
            number.clear();
        } else {
            return std::nullopt;
        }
    }
    if (number.isEmpty()) return std::nullopt;
    tokens << number;

    QList<double> values;
    // Operands sit at the even indexes of tokens and operators at the odd ones.
    for (int i = 0; i < tokens.size(); i += 2) {
        const QString &t = tokens.at(i);
        // Only digits with at most one point after an optional sign ("1e3" never gets here).
        bool ok = false;
        const int points = int(t.count(QLatin1Char('.')));
        const double v = t.toDouble(&ok);
        if (!ok || points > 1 || !std::isfinite(v)) return std::nullopt;
        values << v;
    }

    // Multiplication and division first, into terms; then the terms added up.
    QList<double> terms;
    QList<QChar> signs;
    // For "2+3*4" the plus stores the term 2 and starts a new one at 3, the star makes that 12,
    // and the sum is 14.
    double term = values.first();
    for (int i = 1; i < tokens.size(); i += 2) {
        const QChar op = tokens.at(i).at(0);
        const double next = values.at((i + 1) / 2);
        if (op == QLatin1Char('*')) {
            term *= next;
        } else if (op == QLatin1Char('/')) {
            if (next == 0) return std::nullopt;
            term /= next;
        } else {
            terms << term;
            signs << op;
            term = next;
        }
    }
    terms << term;
    double result = terms.first();
    for (int i = 1; i < terms.size(); ++i)
        result = signs.at(i - 1) == QLatin1Char('+') ? result + terms.at(i) : result - terms.at(i);
    if (!std::isfinite(result)) return std::nullopt;
    return result;
}

double parseNum(const QString &text) {
    return evalSzam(text).value_or(0);
}

bool szamOk(const QString &text) {
    return text.trimmed().isEmpty() || evalSzam(text).has_value();
}

double projektFxRate() {
    const std::optional<Project> &p = currentProject().value();
    // Written as !(rate > 0) so that NaN also falls back; usd() can therefore divide without a
    // check for zero.
    if (!p || !p->fxRate || !(*p->fxRate > 0) || !std::isfinite(*p->fxRate)) return 330;
    return *p->fxRate;
}

QString projektFxCurrency() {
    const std::optional<Project> &p = currentProject().value();
    if (!p || !p->fxCurrency || p->fxCurrency->isEmpty()) return QStringLiteral("USD");
    return *p->fxCurrency;
}
