#pragma once

#include <QColor>
#include <QFrame>
#include <QList>
#include <QPoint>
#include <QScrollArea>
#include <QString>
#include <QTimer>
#include <functional>

class QHBoxLayout;
class QLabel;
class QMenu;
class QToolButton;

// One sheet chip of the location budget: the sheet's name (bold when selected, struck through
// and faded when the sheet is off), its on/off switch, and its status colour. A right click or
// a long press opens the colour menu.
class LapChip : public QFrame {
    Q_OBJECT
public:
    LapChip(QString key, QString nev, bool selected, bool aktiv, QString szin,
            QWidget *parent = nullptr);

    std::function<void()> onTap;
    std::function<void()> onToggle;
    std::function<void(QString)> onSzin;
    // A drag of the chip began (the strip carries it on).
    std::function<void()> onDragStart;

    const QString &key() const { return key_; }
    bool isSelected() const { return selected_; }
    bool isAktiv() const { return aktiv_; }
    const QString &szin() const { return szin_; }
    QLabel *nameLabel() const { return name_; }
    QToolButton *switchButton() const { return switch_; }

    // The colour menu at `globalPos` (opened, not waited for).
    QMenu *szinMenu(const QPoint &globalPos);

    // The three status colours: fill and border (also the menu dot).
    static QColor fillOf(const QString &szin);
    static QColor borderOf(const QString &szin);
    static QList<QPair<QString, QString>> szinek();  // key, Hungarian menu text

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QString key_;
    bool selected_;
    bool aktiv_;
    QString szin_;
    QLabel *name_ = nullptr;
    QToolButton *switch_ = nullptr;
    QPoint pressAt_;
    bool pressed_ = false;
    bool longPressed_ = false;
    QTimer longPress_;
};

// The horizontal strip of sheet chips, 40 px high; a chip dragged along it is dropped at the
// slot under the pointer and `onReorder(old index, new index)` tells (new index counted before
// the chip is taken out, as a reorderable list reports it).
class LapChipStrip : public QScrollArea {
    Q_OBJECT
public:
    explicit LapChipStrip(QWidget *parent = nullptr);

    void setChips(const QList<LapChip *> &chips);
    QList<LapChip *> chips() const { return chips_; }
    LapChip *chip(const QString &key) const;
    // The drop slot (0 .. count) at a point of the strip's content.
    int slotAt(const QPoint &contentPos) const;

    std::function<void(int, int)> onReorder;

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void startDrag(LapChip *chip);

    QWidget *row_ = nullptr;
    QHBoxLayout *layout_ = nullptr;
    QList<LapChip *> chips_;
    QFrame *marker_ = nullptr;
};
