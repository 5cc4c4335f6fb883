/*
 * Saves pictures of widgets as PNG files for people to look at, and measures how far two images
 * differ.
 */
#include "png.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include "support/build_paths.h"

namespace testing_support {

QString savePng(const QPixmap &picture, const QString &name) {
    QString dir = qEnvironmentVariable("KESTROVA_TEST_PNG_DIR", testing_support::testPngDir());
    QDir().mkpath(dir);
    QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
    picture.save(path, "PNG");
    return path;
}

QString savePng(QWidget *widget, const QString &name) {
    if (!widget->isVisible()) widget->show();
    // Lets the pending show, layout and paint events run before the widget is grabbed.
    QApplication::processEvents();
    return savePng(widget->grab(), name);
}

// Takes the maximum, not a sum: (10,20,30) against (10,25,27) gives 5. b is read at a's
// coordinates, so the sizes must match; an empty a gives 0.
int largestDifference(const QImage &a, const QImage &b) {
    int most = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            most = std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                             std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    return most;
}

}  // namespace testing_support
