// The floor of the start-up benchmark: the least a Qt Widgets program does to put a window on
// screen. Prints "painted" at its first paint and quits.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace {

class EmptyWindow : public QWidget {
protected:
    void paintEvent(QPaintEvent *event) override {
        QWidget::paintEvent(event);
        if (painted_) return;
        painted_ = true;
        std::fputs("painted\n", stderr);
        std::fflush(stderr);
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }

private:
    bool painted_ = false;
};

}  // namespace

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    EmptyWindow window;
    window.resize(1280, 800);
    window.show();
    return app.exec();
}
