#pragma once

#include <QString>

class QDialog;

// Opens `dialog` the way a dialog that a click outside closes opens: over a dimmed barrier laid
// on its parent's window. While the dialog is open the barrier takes the window's mouse input
// (a window blocked by a modal dialog gets no clicks at all, so the dialog is shown without that
// blocking and the barrier stands in for it), and a click on it rejects the dialog, which may
// still ask first. The window activated behind the dialog hands the focus back to it. Without
// a parent the dialog simply opens. `alpha` is the barrier's black (0 to 255); `label` names the
// barrier for assistive technology.
void openOverBarrier(QDialog *dialog, int alpha = 138, const QString &label = {});
