#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Kestrova"));
    QApplication::setApplicationName(QStringLiteral("Kestrova"));
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Kestrova"));
    window.resize(1280, 800);
    window.show();
    return app.exec();
}
