/*
 * Covers the dialog's parent window with a translucent child widget that swallows mouse input and
 * turns a press into the dialog's reject(). The barrier filters the window's events to follow its
 * size and to hand activation back. It goes up before the dialog is shown and raised, and lives
 * until the dialog finishes or is destroyed.
 */
#include "widgets/dismiss_barrier.h"

#include <QDialog>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>

namespace {

class DismissBarrier : public QWidget {
public:
    DismissBarrier(QWidget *window, QDialog *dialog, int alpha)
        : QWidget(window), dialog_(dialog), alpha_(alpha) {
        setObjectName(QStringLiteral("dismissBarrier"));
        setFocusPolicy(Qt::NoFocus);
        setGeometry(window->rect());
        window->installEventFilter(this);
        raise();
        show();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == parentWidget()) {
            if (event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
            // The window behind came to the front (a window switch, not a click on it): the
            // dialog takes the keyboard back, so keys never reach the screen behind it.
            if (event->type() == QEvent::WindowActivate && dialog_ && dialog_->isVisible()) {
                QPointer<QDialog> dialog = dialog_;
                // Waits for the next event loop turn so the window's own activation completes
                // first. The dialog may close or be deleted meanwhile, hence the guarded pointer
                // and the second check.
                QTimer::singleShot(0, this, [dialog] {
                    if (dialog && dialog->isVisible()) dialog->activateWindow();
                });
            }
        }
        return false;
    }
    void paintEvent(QPaintEvent *) override {
        QPainter(this).fillRect(rect(), QColor(0, 0, 0, alpha_));
    }
    void mousePressEvent(QMouseEvent *event) override {
        event->accept();
        if (dialog_ && dialog_->isVisible()) dialog_->reject();
    }
    // Qt passes an unaccepted mouse event on to the parent widget, here the covered window, so
    // each one is accepted.
    void mouseReleaseEvent(QMouseEvent *event) override { event->accept(); }
    void mouseDoubleClickEvent(QMouseEvent *event) override { event->accept(); }
    void wheelEvent(QWheelEvent *event) override { event->accept(); }

private:
    QPointer<QDialog> dialog_;
    int alpha_;
};

}  // namespace

void openOverBarrier(QDialog *dialog, int alpha, const QString &label) {
    QWidget *window = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
    if (!window) {
        dialog->open();
        return;
    }
    auto *barrier = new DismissBarrier(window, dialog, alpha);
    if (!label.isEmpty()) barrier->setAccessibleName(label);
    // Hidden at once because deleteLater acts only from the event loop; a dialog destroyed
    // unfinished is covered by the next connection.
    QObject::connect(dialog, &QDialog::finished, barrier, [barrier] {
        barrier->hide();
        barrier->deleteLater();
    });
    QObject::connect(dialog, &QObject::destroyed, barrier, &QObject::deleteLater);
    dialog->setWindowModality(Qt::NonModal);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}
