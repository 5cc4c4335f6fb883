#pragma once

#include <QString>

class QWidget;

// A short message over the bottom of `window` (at most 560 px wide, centred), gone after
// `durationMs` (four seconds unless given); a newer one replaces it. The bar is the child
// "snackBar" of the window, its text the label "snackText". Nothing when `window` is null.
void showSnackBar(QWidget *window, const QString &text, int durationMs = 4000);
