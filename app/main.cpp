#include <QApplication>
#include <QMainWindow>

#include "single_instance.h"

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Kestrova"));
    QApplication::setApplicationName(QStringLiteral("Kestrova"));
    // A second start (the browser's sign-in redirect among them) hands over to the running one.
    if (!SingleInstance::claimSingleInstance(QApplication::arguments())) return 0;
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Kestrova"));
    window.resize(1280, 800);
    window.show();
    return app.exec();
}
