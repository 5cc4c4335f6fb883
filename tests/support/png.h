#pragma once

#include <QString>

class QImage;
class QPixmap;
class QWidget;

namespace testing_support {

// Renders a widget (shown offscreen at its current size) to <build>/test-png/<name>.png, or to
// the folder named by KESTROVA_TEST_PNG_DIR, and returns the file's path. For looking at what a
// user would see; tests do not compare pixels.
QString savePng(QWidget *widget, const QString &name);
// A picture made by the test (a window with its popup over it), saved the same way.
QString savePng(const QPixmap &picture, const QString &name);

// The largest difference of one channel (0 to 255) between two pictures of one size.
int largestDifference(const QImage &a, const QImage &b);

}  // namespace testing_support
