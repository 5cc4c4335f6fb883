#pragma once

#include <QString>
#include <functional>

class QWidget;

// A short message over the bottom of `window` (at most 560 px wide, centred), gone after
// `durationMs` (four seconds unless given); a newer one replaces it. The bar is the child
// "snackBar" of the window, its text the label "snackText". Nothing when `window` is null.
// A visible widget of the window marked with this property (a bottom bar of tabs) is never
// covered: the bar stands above it.
inline constexpr char kSnackBarKeepsClearProperty[] = "snackBarKeepsClear";
void showSnackBar(QWidget *window, const QString &text, int durationMs = 4000);
// The same with an action button at its right end (the push button "snackAction"): a click
// runs `action` once and closes the bar. A duration of 0 or less keeps the bar until the user
// closes it (the push button "snackClose") or uses the action.
void showSnackBar(QWidget *window, const QString &text, int durationMs, const QString &actionText,
                  std::function<void()> action);
