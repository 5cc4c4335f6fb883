/*
 * Turns typed text into a time-like form and interprets such text, with no state kept between
 * calls. Formatting leaves values unchecked, so the two readers parse for themselves: isTime
 * refuses an hour or minute out of range, while leadingTime clamps it.
 */
#include "screens/recce/ido_formatter.h"

#include <QRegularExpression>

IdoFormatter::Value IdoFormatter::formatEditUpdate(const QString &, const QString &newValue) {
    QString digits;
    int firstDigit = -1;
    for (int i = 0; i < newValue.size(); ++i)
        if (newValue[i] >= QLatin1Char('0') && newValue[i] <= QLatin1Char('9')) {
            if (firstDigit < 0) firstDigit = i;
            digits.append(newValue[i]);
        }
    QString out;
    // Only a colon directly after the first digit counts: "9:157" becomes "9:15", and "9:" keeps
    // its colon while minutes are still to come.
    const bool oneDigitHours = firstDigit >= 0 && firstDigit + 1 < newValue.size() &&
                               newValue[firstDigit + 1] == QLatin1Char(':');
    if (oneDigitHours) {
        out = digits.left(1) + QLatin1Char(':') + digits.mid(1, 2);
    } else {
        digits.truncate(4);
        out = digits.size() > 2 ? digits.left(2) + QLatin1Char(':') + digits.mid(2) : digits;
    }
    return {out, int(out.size())};
}

bool IdoFormatter::isTime(const QString &text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return true;
    static const QRegularExpression form(QStringLiteral("^(\\d{1,2})(?::(\\d{0,2}))?$"));
    const QRegularExpressionMatch m = form.match(t);
    if (!m.hasMatch()) return false;
    if (m.captured(1).toInt() > 23) return false;
    return m.captured(2).isEmpty() || m.captured(2).toInt() <= 59;
}

// Text after the minutes is ignored, and "29:75" gives 23 and 59. On false, as for "8" or a blank,
// the outputs are left untouched.
bool IdoFormatter::leadingTime(const QString &text, int *hours, int *minutes) {
    static const QRegularExpression lead(QStringLiteral("^(\\d{1,2}):(\\d{2})"));
    const QRegularExpressionMatch m = lead.match(text.trimmed());
    if (!m.hasMatch()) return false;
    *hours = qBound(0, m.captured(1).toInt(), 23);
    *minutes = qBound(0, m.captured(2).toInt(), 59);
    return true;
}
