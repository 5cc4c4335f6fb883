#pragma once

#include <QLayout>
#include <QList>

// A layout that lays its items in rows from left to right and wraps to a new row when the width
// runs out: `spacing` between items and, unless `rowSpacing` is given, between rows; each item
// centred vertically in its row.
class PoolFlowLayout : public QLayout {
public:
    explicit PoolFlowLayout(QWidget *parent = nullptr, int spacing = 8, int rowSpacing = -1);
    ~PoolFlowLayout() override;

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(items_.size()); }
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect &rect) override;

private:
    int arrange(const QRect &rect, bool apply) const;

    QList<QLayoutItem *> items_;
    int gap_;
    int rowGap_;
};
