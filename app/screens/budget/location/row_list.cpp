/*
 * Shows the lines of one block as a column of row widgets and turns a drag over them into a line
 * id and a slot. setRows stores the row pointers and relayout rebuilds the column, which also
 * happens when either separator preference changes. During a drag, accepts checks the payload,
 * slotAt turns the pointer's height into a slot and showSlot places the marker bar there. A drop
 * only reports through onDrop; the order of the rows changes when the owner calls setRows again.
 */
#include "screens/budget/location/row_list.h"

#include <QDragEnterEvent>
#include <QFrame>
#include <QMimeData>
#include <QVBoxLayout>
#include <cmath>

#include "core/ui_prefs.h"
#include "screens/budget/location/editable_row.h"
#include "theme/kvo_ink.h"

namespace {

// A separator line of the preferences' thickness, indented 12 at both ends.
class Separator : public QWidget {
public:
    explicit Separator(QWidget *parent) : QWidget(parent) {
        setObjectName(QStringLiteral("rowSeparator"));
        // Rounded up with half a pixel to spare, so the line fits whole: a width of 1 gives
        // ceil(1.5) = 2 pixels, a width of 2 gives 3.
        setFixedHeight(int(std::ceil(budgetRowLineWidth().value() + 0.5)));
    }

protected:
    void paintEvent(QPaintEvent *) override;
};

}  // namespace

#include <QPainter>

void Separator::paintEvent(QPaintEvent *) {
    QPainter p(this);
    const double w = budgetRowLineWidth().value();
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(QRectF(12, (height() - w) / 2, width() - 24, w),
               QColor::fromRgba(KvoInk::isDark() ? 0xFF3A7A78 : 0xFFCFC9B8));
}

RowList::RowList(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("rowList"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 6);
    layout_->setSpacing(0);
    setAcceptDrops(true);
    marker_ = new QFrame(this);
    marker_->setObjectName(QStringLiteral("dropBar"));
    marker_->setStyleSheet(QStringLiteral("background: #1A73E8; border: none;"));
    marker_->hide();
    budgetRowLines().listen(this, [this] { relayout(); });
    budgetRowLineWidth().listen(this, [this] { relayout(); });
}

void RowList::setRows(const QList<EditableRow *> &rows) {
    rows_ = rows;
    relayout();
}

// Deleting a layout item leaves its widget alive, so the rows survive and are added again, while
// the separators have to be deleted by hand.
void RowList::relayout() {
    while (QLayoutItem *it = layout_->takeAt(0)) delete it;
    for (QWidget *s : separators_) delete s;
    separators_.clear();
    const bool lines = budgetRowLines().value();
    for (int i = 0; i < rows_.size(); ++i) {
        EditableRow *row = rows_.at(i);
        row->setParent(this);
        layout_->addWidget(row);
        row->show();
        // No separator follows the last row: three rows get two.
        if (lines && i + 1 < rows_.size()) {
            auto *sep = new Separator(this);
            separators_.append(sep);
            layout_->addWidget(sep);
        }
    }
}

bool RowList::accepts(const QMimeData *mime, qint64 *id) const {
    const QString type = QStringLiteral("application/x-kestrova-budget-line");
    if (!mime->hasFormat(type)) return false;
    bool ok = false;
    const qint64 lineId = mime->data(type).toLongLong(&ok);
    if (!ok) return false;
    // A well-formed id is not enough: it must belong to a row here, which keeps lines from other
    // blocks out.
    for (EditableRow *r : rows_)
        if (r->item().id == lineId) {
            if (id) *id = lineId;
            return true;
        }
    return false;
}

int RowList::slotAt(int y) const {
    for (int i = 0; i < rows_.size(); ++i) {
        const QRect g = rows_.at(i)->geometry();
        // The middle of a row is the border: its upper half means the slot above it, its lower
        // half the next one.
        if (y < g.center().y()) return i;
    }
    return int(rows_.size());
}

void RowList::showSlot(int slot) {
    hovered_ = slot;
    if (slot < 0) {
        marker_->hide();
        return;
    }
    int y = 0;
    if (slot < rows_.size()) y = rows_.at(slot)->geometry().top();
    else if (!rows_.isEmpty()) y = rows_.last()->geometry().bottom() + 1;
    // The bar is 3 high and starts one pixel above the edge, clamped at 0 so slot 0 stays visible.
    marker_->setGeometry(12, qMax(0, y - 1), width() - 24, 3);
    marker_->show();
    marker_->raise();
}

void RowList::dragEnterEvent(QDragEnterEvent *event) {
    if (!accepts(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    showSlot(slotAt(event->position().toPoint().y()));
}

void RowList::dragMoveEvent(QDragMoveEvent *event) {
    if (!accepts(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    const int slot = slotAt(event->position().toPoint().y());
    if (slot != hovered_) showSlot(slot);
}

void RowList::dragLeaveEvent(QDragLeaveEvent *) { showSlot(-1); }

void RowList::dropEvent(QDropEvent *event) {
    qint64 id = 0;
    const int slot = slotAt(event->position().toPoint().y());
    showSlot(-1);
    if (!accepts(event->mimeData(), &id)) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    if (onDrop) onDrop(id, slot);
}
