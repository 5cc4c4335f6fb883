#pragma once

#include <QPoint>
#include <QString>
#include <QStringList>
#include <QWidget>

class QLabel;
class QToolButton;

// One set name of a location as a dark pill (film icon, name, remove mark) that can be dragged
// before another chip of the set row. The chip takes a dragged set name other than its own.
class LocationSetChip : public QWidget {
    Q_OBJECT
public:
    static constexpr char kMime[] = "application/x-kestrova-set-name";

    explicit LocationSetChip(const QString &name, QWidget *parent = nullptr);

    const QString &name() const { return name_; }
    // The drop border (`cel`) and the faded look of the dragged chip's place (`halvany`).
    void setCel(bool on);
    void setHalvany(bool on);
    bool isCel() const { return cel_; }
    bool isHalvany() const { return halvany_; }
    QToolButton *removeButton() const { return remove_; }

    // Whether a dragged name is taken: any name but the chip's own.
    bool accepts(const QString &dragged) const { return !dragged.isEmpty() && dragged != name_; }
    // The list after dropping `dragged` on the chip of `target`: the dragged name moved right
    // before the target (to the end when the target is not there).
    static QStringList moveBefore(QStringList sets, const QString &dragged, const QString &target);

signals:
    void removeAsked(const QString &name);
    void dropped(const QString &dragged, const QString &target);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    QString name_;
    bool cel_ = false;
    bool halvany_ = false;
    QPoint pressAt_;
    bool pressed_ = false;
    QLabel *icon_ = nullptr;
    QLabel *text_ = nullptr;
    QToolButton *remove_ = nullptr;
};
