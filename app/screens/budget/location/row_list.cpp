#include "screens/budget/location/row_list.h"

#include <QFrame>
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
    budgetRowLines().listen(this, [this] { relayout(); });
    budgetRowLineWidth().listen(this, [this] { relayout(); });
}

void RowList::setRows(const QList<EditableRow *> &rows) {
    rows_ = rows;
    relayout();
}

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
        if (lines && i + 1 < rows_.size()) {
            auto *sep = new Separator(this);
            separators_.append(sep);
            layout_->addWidget(sep);
        }
    }
}
