/*
 * Places items from left to right and starts a new row when the width runs out. One routine,
 * arrange(), does the measuring for heightForWidth() and the placing for setGeometry(), so the
 * height reported to Qt is the height used. The layout owns the QLayoutItem objects in its list
 * from addItem() until takeAt() or the destructor.
 */
#include "screens/pool/pool_flow_layout.h"

#include <QWidget>
#include <algorithm>

PoolFlowLayout::PoolFlowLayout(QWidget *parent, int spacing, int rowSpacing)
    : QLayout(parent), gap_(spacing), rowGap_(rowSpacing < 0 ? spacing : rowSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

PoolFlowLayout::~PoolFlowLayout() {
    while (QLayoutItem *item = takeAt(0)) delete item;
}

void PoolFlowLayout::addItem(QLayoutItem *item) { items_.append(item); }

QLayoutItem *PoolFlowLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem *PoolFlowLayout::takeAt(int index) {
    // The null past the end is what stops the destructor's loop and Qt's own walks over the items.
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

int PoolFlowLayout::heightForWidth(int width) const {
    return arrange(QRect(0, 0, width, 0), false);
}

QSize PoolFlowLayout::minimumSize() const {
    // The widest and the tallest item decide, since each item may end up alone in its row.
    QSize size;
    for (const QLayoutItem *item : items_) {
        if (item->isEmpty()) continue;
        size = size.expandedTo(item->minimumSize());
    }
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize PoolFlowLayout::sizeHint() const {
    // One row of everything.
    int w = 0, h = 0, n = 0;
    for (const QLayoutItem *item : items_) {
        if (item->isEmpty()) continue;
        const QSize s = item->sizeHint();
        w += s.width() + (n++ ? gap_ : 0);
        h = std::max(h, s.height());
    }
    const QMargins m = contentsMargins();
    return {w + m.left() + m.right(), h + m.top() + m.bottom()};
}

void PoolFlowLayout::setGeometry(const QRect &rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int PoolFlowLayout::arrange(const QRect &rect, bool apply) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    // Rows of items first, then each row placed with its items centred on the row's height.
    QList<QList<QPair<QLayoutItem *, QSize>>> rows(1);
    int x = 0;
    for (QLayoutItem *item : items_) {
        if (item->isEmpty()) continue;
        QSize s = item->sizeHint().boundedTo(item->maximumSize()).expandedTo(item->minimumSize());
        s.setWidth(std::min(s.width(), std::max(1, area.width())));
        // The first item of a row is never wrapped. With width 100, gap 8 and three items 40 wide,
        // the second starts at 48 and ends at 88; the third would start at 96 and end at 136, so
        // it opens a new row.
        if (!rows.last().isEmpty() && x + s.width() > area.width()) {
            rows.emplaceBack();
            x = 0;
        }
        rows.last().append({item, s});
        x += s.width() + gap_;
    }
    int y = area.top();
    bool first = true;
    for (const auto &row : rows) {
        if (row.isEmpty()) continue;
        int h = 0;
        for (const auto &[item, s] : row) h = std::max(h, s.height());
        if (!first) y += rowGap_;
        first = false;
        int cx = area.left();
        for (const auto &[item, s] : row) {
            if (apply) item->setGeometry(QRect(QPoint(cx, y + (h - s.height()) / 2), s));
            cx += s.width() + gap_;
        }
        y += h;
    }
    const QMargins m = contentsMargins();
    return y - area.top() + m.top() + m.bottom();
}
