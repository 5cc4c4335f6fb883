#pragma once

#include <QFrame>
#include <functional>

#include "models/recce_stop.h"

class QLabel;
class QToolButton;

// One stop of the stops section, kept per stop id across reloads and reorders: its time, name
// and address, the drag handle, the up and down arrows and the organising dot.
class StopRow : public QFrame {
    Q_OBJECT
public:
    struct Inputs {
        RecceStop stop;
        bool canMoveUp = false;
        bool canMoveDown = false;
        int napokSzama = 1;
    };

    StopRow(bool hu, QWidget *parent);

    void setInputs(const Inputs &inputs);
    const RecceStop &stop() const { return inputs_.stop; }
    // Shown at 30 % while its stop is dragged.
    void setDragged(bool dragged);

    std::function<void()> onMoveUp;
    std::function<void()> onMoveDown;
    std::function<void()> onNextSzervezes;
    std::function<void()> onEdit;
    // A drag from the handle begins, grabbed at `hotSpot` of the handle.
    std::function<void(QPoint hotSpot)> onDragStart;

    QWidget *dragHandle() const { return handle_; }

private:
    bool hu_;
    Inputs inputs_;
    QWidget *handle_;
    QLabel *time_;
    QLabel *name_;
    QLabel *address_;
    QToolButton *dot_;
    QToolButton *edit_;
    QToolButton *up_;
    QToolButton *down_;
};
