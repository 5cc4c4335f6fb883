#include "png.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>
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
    QApplication::processEvents();
    return savePng(widget->grab(), name);
}

}  // namespace testing_support
