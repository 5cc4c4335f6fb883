#pragma once

#include <QString>
#include <optional>

// A number typed into a money or rate field: blanks (also no-break ones) are thousands
// separators and dropped; a decimal comma reads like a decimal point ("12 500,5" is 12500.5).
// Nothing for an empty text, one that is not a finite number, or one holding both a comma and a
// point or several commas (ambiguous).
std::optional<double> parseDecimalInput(const QString &text);
