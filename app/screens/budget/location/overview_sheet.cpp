/*
 * Builds a table with one row per budget sheet, a column for each main category and a total, out
 * of a flat list of budget lines. setItems() stores the lines and calls rebuild(), which discards
 * the old labels, has rows() group and sum the lines, and fills the grid again. Because the lines
 * are kept, a locale change can rebuild the table without new data. Row 0 holds the titles, and
 * the grand totals follow the last sheet.
 */
#include "screens/budget/location/overview_sheet.h"

#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHash>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "l10n/i18n_runtime.h"
#include "screens/budget/budget_location_tab.h"
#include "screens/budget/location/sheet_view.h"
#include "screens/locations/picker_texts.h"
#include "services/budget/budget_fmt.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"
#include "theme/theme.h"

OverviewSheet::OverviewSheet(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("overviewSheet"));
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("overviewScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    root->addWidget(scroll);
    auto *page = new QWidget(scroll);
    auto *pl = new QVBoxLayout(page);
    pl->setContentsMargins(20, 20, 20, 20);
    // The table keeps its own width; the page scrolls sideways when it is wider.
    table_ = new QWidget(page);
    table_->setObjectName(QStringLiteral("overviewTable"));
    grid_ = new QGridLayout(table_);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(0);
    grid_->setVerticalSpacing(0);
    pl->addWidget(table_, 0, Qt::AlignLeft | Qt::AlignTop);
    pl->addStretch(1);
    scroll->setWidget(page);
}

// One pass collects the sums and lines by sheet key; names and order are settled once all lines
// are in.
QList<OverviewSheet::Row> OverviewSheet::rows(const QList<BudgetItem> &items, bool hu) {
    QList<Row> out;
    QHash<QString, int> at;
    QHash<QString, QList<BudgetItem>> linesOf;
    const QStringList &main = sheet_cols::mainCategories();
    for (const BudgetItem &i : items) {
        const QString key = BudgetLocationTab::keyOf(i);
        auto it = at.constFind(key);
        if (it == at.constEnd()) {
            // The map holds an index rather than a reference, as appending to the list can move
            // its rows in memory.
            it = at.insert(key, int(out.size()));
            out.append(Row{key, {}, 9999, {0, 0, 0, 0}, 0});
        }
        Row &r = out[*it];
        linesOf[key].append(i);
        // The position comes from the last line of the sheet, the name as the tab shows it.
        r.sorrend = i.lapSorrend;
        // A line without an amount counts as 0 but still gives its sheet a row.
        const double amount = i.osszeg.value_or(0);
        const qsizetype c = main.indexOf(SheetView::categoryOf(i));
        // A category outside the main ones adds to the total alone: 100 in the first category and
        // 50 elsewhere give a first column of 100 and a total of 150. The row has four sums, so
        // mainCategories() must not hold more names than that, and their order must match the
        // titles in rebuild().
        if (c >= 0) r.sums[c] += amount;
        r.total += amount;
    }
    const QString general = PickerTexts::pick(hu, "Általános (nincs helyszín)", "General (no location)");
    // sheetNameOf() is given all lines of the sheet, so this waits until the grouping is done.
    for (Row &r : out) r.nev = BudgetItem::sheetNameOf(linesOf.value(r.key), general);
    // Stable, so sheets with the same position keep the order in which they first appeared.
    std::stable_sort(out.begin(), out.end(),
                     [](const Row &a, const Row &b) { return a.sorrend < b.sorrend; });
    return out;
}

void OverviewSheet::setItems(QList<BudgetItem> items) {
    items_ = std::move(items);
    rebuild();
}

int OverviewSheet::rowCount() const { return grid_->rowCount(); }

QString OverviewSheet::cellText(int row, int column) const {
    QLayoutItem *it = grid_->itemAtPosition(row, column);
    auto *l = it ? qobject_cast<QLabel *>(it->widget()) : nullptr;
    return l ? l->text() : QString();
}

void OverviewSheet::rebuild() {
    // takeAt() hands over the item without deleting it or its label, so both are deleted here; a
    // label left alive would remain a visible child of table_.
    while (QLayoutItem *it = grid_->takeAt(0)) {
        delete it->widget();
        delete it;
    }
    const bool hu = PickerTexts::hungarianAt(this);
    const BudgetFmt fmt(locale());
    const KvoTokens &tk = Kvo::t(this);
    const QColor ink = QColor::fromRgba(tk.text);
    const auto cell = [&](int r, int c, const QString &text, const QColor &color, bool bold,
                          const QColor &bg) {
        auto *l = new QLabel(text, table_);
        QFont f = l->font();
        text_size::apply(f, r == 0 ? 11.5 : 13);
        f.setBold(bold);
        l->setFont(f);
        l->setMinimumHeight(36);
        l->setMinimumWidth(c == 0 ? 220 : 130);
        l->setContentsMargins(12, 0, 12, 0);
        l->setAlignment((c == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter);
        l->setStyleSheet(QStringLiteral("color: %1; background: %2; border-bottom: 1px solid %3;")
                             .arg(color.name(QColor::HexArgb),
                                  bg.isValid() ? bg.name() : QStringLiteral("transparent"),
                                  QColor::fromRgba(tk.hairline).name()));
        grid_->addWidget(l, r, c);
    };
    const QStringList titles{kestrova::tr(QStringLiteral("HELYSZÍN")),
                             QStringLiteral("RENTAL FEE"), QStringLiteral("PUBLIC DOMAIN"),
                             QStringLiteral("CREW PARKING"), QStringLiteral("ADDITIONAL"),
                             QStringLiteral("TOTAL")};
    for (int c = 0; c < titles.size(); ++c) cell(0, c, titles.at(c), KvoInk::muted(), true, {});
    const QList<Row> list = rows(items_, hu);
    QColor faded = ink;
    faded.setAlphaF(0.35);
    double sums[4] = {0, 0, 0, 0};
    double total = 0;
    int r = 1;
    for (const Row &row : list) {
        cell(r, 0, row.nev, ink, false, {});
        for (int c = 0; c < 4; ++c) {
            sums[c] += row.sums[c];
            // A sum of zero shows a faint dash, also when amounts cancel out, such as 100 and
            // -100. The total column prints its number even at 0.
            if (row.sums[c] != 0) cell(r, c + 1, fmt.huf(row.sums[c]), ink, false, {});
            else cell(r, c + 1, QStringLiteral("—"), faded, false, {});
        }
        cell(r, 5, fmt.huf(row.total), ink, true, {});
        // Added up from the row totals, not from the four columns, so amounts outside the main
        // categories are included.
        total += row.total;
        ++r;
    }
    const QColor panel = QColor::fromRgba(tk.panel);
    cell(r, 0, QStringLiteral("LOCATIONS TOTAL"), ink, true, panel);
    for (int c = 0; c < 4; ++c)
        cell(r, c + 1, sums[c] != 0 ? fmt.huf(sums[c]) : QStringLiteral("—"),
             sums[c] != 0 ? ink : faded, true, panel);
    cell(r, 5, fmt.huf(total), QColor::fromRgba(KvoInk::isDark() ? 0xFF6FD8C6 : 0xFF0F7A6C), true,
         panel);
}

void OverviewSheet::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // The translated title, the general sheet's name and the number format depend on the locale,
    // so the labels are built anew.
    if (event->type() == QEvent::LocaleChange) rebuild();
}
