#include "png.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>
#include "support/build_paths.h"

namespace testing_support {

QString savePng(QWidget *widget, const QString &name) {
    QString dir = qEnvironmentVariable("KESTROVA_TEST_PNG_DIR", testing_support::testPngDir());
    QDir().mkpath(dir);
    if (!widget->isVisible()) widget->show();
    QApplication::processEvents();
    QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
    widget->grab().save(path, "PNG");
    return path;
}

}  // namespace testing_support
