#include "core/decimal_input.h"

#include <QRegularExpression>
#include <cmath>

std::optional<double> parseDecimalInput(const QString &text) {
    QString digits;
    digits.reserve(text.size());
    for (QChar c : text) {
        if (!c.isSpace()) digits += c;
    }
    const qsizetype commaCount = digits.count(QLatin1Char(','));
    if (commaCount > 1 || (commaCount == 1 && digits.contains(QLatin1Char('.'))))
        return std::nullopt;
    // A lone comma is taken as the decimal sign, so "1,234" is 1.234 and not 1234.
    digits.replace(QLatin1Char(','), QLatin1Char('.'));
    // Plain decimal notation only: no hexadecimal, "inf" or "nan".
    static const QRegularExpression plain(
        QStringLiteral("^[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?$"));
    if (!plain.match(digits).hasMatch()) return std::nullopt;
    bool ok = false;
    const double value = digits.toDouble(&ok);
    // The pattern lets "1e999" through, but no finite double can hold it.
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}
