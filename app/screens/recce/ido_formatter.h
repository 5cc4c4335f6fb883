#pragma once

#include <QString>

// The input rule of the recce editor's time fields. Only digits are kept, at most four, with ":"
// put after the second when more than two remain (0, 8, 3, 0 give 08:30; 12:345 pasted gives
// 12:34). A colon typed right after a single digit closes the hours, so 9:15 stays 9:15 (the
// digits alone would make it 91:5, which reads as 91 hours). The rule does not check the values:
// isTime tells whether a text is one.
class IdoFormatter {
public:
    struct Value {
        QString text;
        int cursor = 0;  // the caret, always at the end
    };

    // The value to show for a newly entered text; the previous value is not looked at.
    static Value formatEditUpdate(const QString &oldValue, const QString &newValue);

    // Whether a field's text is a time of day or blank: hours up to 23 and minutes up to 59
    // (a text still being typed, such as 9: or 8, counts as its hours).
    static bool isTime(const QString &text);

    // The hours and minutes the clock picker opens at for a field's text: those of a leading
    // "h:mm" or "hh:mm" kept within 0..23 and 0..59, else none (the picker then opens at now).
    static bool leadingTime(const QString &text, int *hours, int *minutes);
};
