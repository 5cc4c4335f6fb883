#include "screens/budget/location/editable_row.h"

#include <QHBoxLayout>
#include <QLabel>

#include "l10n/i18n_runtime.h"
#include "screens/budget/location/sheet_view.h"
#include "services/budget/budget_fmt.h"
#include "services/budget/budget_labels.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"
#include "l10n/app_localizations.h"

EditableRow::EditableRow(BudgetItem item, SheetContext context, QWidget *parent)
    : QWidget(parent), item_(std::move(item)), ctx_(std::move(context)) {
    setObjectName(QStringLiteral("line-%1").arg(item_.id));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 4, 12, 4);
    row->setSpacing(6);
    for (int c = 0; c < 7; ++c) {
        auto *l = new QLabel(this);
        l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        l->setMinimumWidth(sheet_cols::minWidth[c]);
        l->setAlignment((c == 0 || c == 2 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter);
        QFont f = l->font();
        text_size::apply(f, 13);
        l->setFont(f);
        cells_.append(l);
        row->addWidget(l, sheet_cols::flex[c]);
    }
    row->addSpacing(sheet_cols::buttonsWidth);
    show_();
}

EditableRow::~EditableRow() = default;

void EditableRow::setItem(BudgetItem item) {
    item_ = std::move(item);
    show_();
}

void EditableRow::setMovable(bool up, bool down) {
    canUp_ = up;
    canDown_ = down;
}

void EditableRow::show_() {
    const BudgetFmt fmt(locale());
    cells_[0]->setText(item_.megnevezes);
    cells_[1]->setText(fmt.szam(item_.mennyiseg.value_or(1)));
    {
        const QString unit = item_.egyseg.value_or(QStringLiteral("days"));
        const QString label = unitLabel(AppLocalizations::of(this), unit);
        cells_[2]->setText(label.isEmpty() ? unit : label);
    }
    cells_[3]->setText(fmt.szam(item_.szorzo.value_or(1)));
    cells_[4]->setText(fmt.szam(item_.egysegar.value_or(0)));
    cells_[5]->setText(fmt.huf(item_.osszeg.value_or(0)));
    cells_[6]->setText(fmt.usd(item_.osszeg.value_or(0)));
}
