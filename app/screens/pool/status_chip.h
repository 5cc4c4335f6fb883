#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>

#include "models/location.h"

class QLineEdit;
class QMenu;
class QPainter;

// The three status fields of a location that the chip shows and changes.
struct StatusFields {
    std::optional<QString> status, customLabel, customColor;
    static StatusFields of(const Location &location);
    void applyTo(Location &location) const;
    bool operator==(const StatusFields &) const = default;
};

// The chip's face, shared by the chip widget and the painted cards of the grid: a pill with the
// status dot, the label when there is a status, and a drop-down arrow.
namespace StatusChipFace {
QSize size(const Location &location, bool hu);
void paint(QPainter &painter, const QPoint &topLeft, const Location &location, bool hu);
}  // namespace StatusChipFace

// The chip's menu (maybe, yes, no, other, a divider, none); choosing an entry calls `pick` with
// its key. The menu deletes itself when it closes.
QMenu *statusChipMenu(QWidget *parent, bool hu, std::function<void(QString)> pick);

// Carries out one menu choice for location `id`, whose fields were `before`: "other" asks for a
// label and colour first (a cancel ends it with nothing changed). The new fields are shown
// through `change` before the write; a failed write puts `before` back, shows "Save failed: "
// and the error in a snack bar and passes the error on. After a write `onChanged` runs while
// `owner` is still there.
QCoro::Task<> statusChipSet(QPointer<QWidget> owner, qint64 id, StatusFields before, QString key,
                            std::function<void(const StatusFields &)> change,
                            std::function<void()> onChanged);

// The status chip of one location (list rows use it; the grid paints the same face).
class StatusChip : public QWidget {
    Q_OBJECT
public:
    StatusChip(Location hely, std::function<void()> onChanged, QWidget *parent = nullptr);
    const Location &hely() const { return hely_; }
    void setHely(Location hely);
    // Writes the status of `key` ("maybe", "yes", "no", "other", "none").
    QCoro::Task<> set(QString key);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    bool hu() const;
    Location hely_;
    std::function<void()> onChanged_;
};

// Asks for the label and colour of a custom status. Opens empty and on the first swatch.
class CustomStatusDialog : public QDialog {
    Q_OBJECT
public:
    explicit CustomStatusDialog(QWidget *parent = nullptr);
    static const QList<QRgb> &swatches();
    // The trimmed label and the chosen colour as "#RRGGBB".
    std::pair<QString, QString> result() const;
    QRgb color() const { return color_; }
    void setColor(QRgb color);

private:
    QLineEdit *label_ = nullptr;
    QRgb color_ = 0xFF534AB7;
};
