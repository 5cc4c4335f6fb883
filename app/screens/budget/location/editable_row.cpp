/*
 * Shows one budget line as an editable row and writes its changes through the budget service.
 * Cells, the unit list and the buttons hold the working state, while item_ keeps the line as last
 * handed in; repaintAmounts computes the sums from the former, and setItem merges a newly read
 * line into both. Edits go through save, and public-space fees fill the same cells and go through
 * writeWith. These coroutines copy what they need before waiting, because a reload may delete the
 * row meanwhile. Focus and arrow keys are handed to the shared grid by line id and column.
 */
#include "screens/budget/location/editable_row.h"

#include <QApplication>
#include <QComboBox>
#include <QDrag>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "l10n/app_localizations.h"
#include "l10n/i18n_runtime.h"
#include "screens/budget/item_preset_picker.h"
#include "screens/budget/location/excel_cella.h"
#include "screens/budget/location/focus_grid.h"
#include "screens/budget/location/glyphs.h"
#include "screens/budget/location/row_write_chain.h"
#include "screens/budget/location/sheet_view.h"
#include "screens/locations/picker_texts.h"
#include "services/budget/budget_fmt.h"
#include "services/budget/budget_labels.h"
#include "services/budget/budget_service.h"
#include "services/budget/public_domain_service.h"
#include "services/frame/run_reported.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"
#include "theme/theme.h"

using PickerTexts::pick;

namespace {

// The units offered for every line; buildUnits appends a stored unit that is not among them.
const QStringList &standardUnits() {
    static const QStringList units{QStringLiteral("days"), QStringLiteral("hours"),
                                   QStringLiteral("pc"), QStringLiteral("flat")};
    return units;
}

// A typed number for a write: an empty text is 0; a text that does not read keeps `stored`, so a
// slip never wipes the line's value.
double numberFor(const QString &text, double stored) {
    if (text.trimmed().isEmpty()) return 0;
    return evalSzam(text).value_or(stored);
}

void paintFrame(QWidget *w) {
    QPainter p(w);
    p.setRenderHint(QPainter::Antialiasing);
    // The pen is 2 wide and centred on the outline, so the rectangle is drawn in by 1 on each
    // side: the stroke then covers 0 to 2 and is not cut off at the widget's edge.
    p.setPen(QPen(QColor::fromRgba(Kvo::accent), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(w->rect()).adjusted(1, 1, -1, -1), 9, 9);
}

// A button control of the grid (currency, petty cash): its keys move through the grid.
class NavButton : public QToolButton {
public:
    NavButton(EditableRow *row, int column, QWidget *parent)
        : QToolButton(parent), row_(row), column_(column) {
        setFocusPolicy(Qt::StrongFocus);
        joinBudgetGrid(this);
    }
    std::function<void()> action;
    // Called without a check for empty, unlike action, so both must be set before the button can
    // take a key; navGomb does this.
    std::function<void(int)> moveRow, moveCol;

protected:
    void keyPressEvent(QKeyEvent *e) override {
        switch (e->key()) {
        case Qt::Key_Space:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (action) action();
            return;
        case Qt::Key_Left: moveCol(-1); return;
        case Qt::Key_Right: moveCol(+1); return;
        case Qt::Key_Down: moveRow(+1); return;
        case Qt::Key_Up: moveRow(-1); return;
        default: e->ignore();
        }
    }
    // The key press has already run the action, so the release is kept from the button's own click
    // handling.
    void keyReleaseEvent(QKeyEvent *e) override { e->ignore(); }
    // The action is run from here and from the key handler, not from clicked(), so a click() made
    // by code does not trigger it. A release outside the button cancels, as with ordinary buttons.
    void mouseReleaseEvent(QMouseEvent *e) override {
        const bool inside = rect().contains(e->position().toPoint());
        QToolButton::mouseReleaseEvent(e);
        if (e->button() == Qt::LeftButton && inside) {
            row_->egerFokusz(column_);
            if (action) action();
        }
    }
    void focusInEvent(QFocusEvent *e) override {
        QToolButton::focusInEvent(e);
        update();
    }
    void focusOutEvent(QFocusEvent *e) override {
        QToolButton::focusOutEvent(e);
        update();
    }
    void paintEvent(QPaintEvent *e) override {
        QToolButton::paintEvent(e);
        if (row_->keretes(column_)) paintFrame(this);
    }

private:
    EditableRow *row_;
    int column_;
};

// The unit drop-down: arrows move through the grid, every other key is its own.
class UnitCombo : public QComboBox {
public:
    UnitCombo(EditableRow *row, QWidget *parent) : QComboBox(parent), row_(row) {
        setFocusPolicy(Qt::StrongFocus);
        joinBudgetGrid(this);
    }
    std::function<void(int)> moveRow, moveCol;
    std::function<void()> pressed;

protected:
    // A combo box changes its selection on Up and Down by itself. Taking the arrows first keeps a
    // walk through the grid from altering the unit of each line it passes.
    void keyPressEvent(QKeyEvent *e) override {
        switch (e->key()) {
        case Qt::Key_Left: moveCol(-1); return;
        case Qt::Key_Right: moveCol(+1); return;
        case Qt::Key_Down: moveRow(+1); return;
        case Qt::Key_Up: moveRow(-1); return;
        default: QComboBox::keyPressEvent(e);
        }
    }
    void mousePressEvent(QMouseEvent *e) override {
        // Runs before the base class opens the list, so the keyboard frame is already switched off
        // when the popup appears.
        if (pressed) pressed();
        QComboBox::mousePressEvent(e);
    }
    void focusInEvent(QFocusEvent *e) override {
        QComboBox::focusInEvent(e);
        update();
    }
    void focusOutEvent(QFocusEvent *e) override {
        QComboBox::focusOutEvent(e);
        update();
    }
    void paintEvent(QPaintEvent *e) override {
        QComboBox::paintEvent(e);
        // Column 2 is the unit's place in the grid, the same number under which the row registers
        // this box.
        if (row_->keretes(2)) paintFrame(this);
    }

private:
    EditableRow *row_;
};

// The drag handle: offers the line id; the pointer carries a dark label with the line's name.
class DragHandle : public QLabel {
public:
    DragHandle(qint64 id, std::function<QString()> name, QWidget *parent)
        : QLabel(parent), id_(id), name_(std::move(name)) {
        setObjectName(QStringLiteral("dragHandle"));
        setPixmap(KvoIcons::pixmap(loc_glyph::drag, KvoInk::muted(), 14));
        setAlignment(Qt::AlignCenter);
        setCursor(Qt::OpenHandCursor);
        setToolTip(kestrova::tr(QStringLiteral("Húzd a sort, ahova akarod")));
        setToolTipDuration(-1);
    }

protected:
    void mousePressEvent(QMouseEvent *e) override {
        if (e->button() == Qt::LeftButton) press_ = e->position().toPoint();
    }
    void mouseMoveEvent(QMouseEvent *e) override {
        if (!(e->buttons() & Qt::LeftButton)) return;
        // Small movements during a press do not start a drag. The distance is the sum of both
        // axes: 3 right and 4 down count as 7.
        if ((e->position().toPoint() - press_).manhattanLength() < QApplication::startDragDistance())
            return;
        auto *drag = new QDrag(this);
        auto *mime = new QMimeData;
        // The payload is the line id as decimal text; a drop target has to ask for this exact type
        // and parse it the same way.
        mime->setData(QStringLiteral("application/x-kestrova-budget-line"), QByteArray::number(id_));
        drag->setMimeData(mime);
        // The name is asked for when the drag begins, so the label shows what the cell holds now,
        // also when it is not saved yet.
        const QString text = name_().trimmed().isEmpty()
                                 ? kestrova::tr(QStringLiteral("(névtelen sor)"))
                                 : name_();
        QFont f = font();
        text_size::apply(f, 12.5);
        const QFontMetrics fm(f);
        QPixmap pm(fm.horizontalAdvance(text) + 20, fm.height() + 12);
        pm.fill(Qt::transparent);
        {
            // The block ends the painter before the pixmap is handed to the drag.
            QPainter p(&pm);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromRgba(0xE6202426));
            p.drawRoundedRect(QRectF(pm.rect()), 6, 6);
            p.setPen(Qt::white);
            p.setFont(f);
            p.drawText(pm.rect(), Qt::AlignCenter, text);
        }
        drag->setPixmap(pm);
        // A negative hot spot places the label 12 pixels right of and below the pointer, so it
        // does not cover the drop position.
        drag->setHotSpot(QPoint(-12, -12));
        auto *dim = new QGraphicsOpacityEffect(this);
        dim->setOpacity(0.35);
        setGraphicsEffect(dim);
        // exec returns only when the drag has ended, so the handle stays dimmed for its whole
        // length. Removing the effect afterwards also deletes it.
        drag->exec(Qt::MoveAction);
        setGraphicsEffect(nullptr);
    }

private:
    qint64 id_;
    std::function<QString()> name_;
    QPoint press_;
};

QToolButton *smallButton(KvoGlyph glyph, const QString &name, int px, QWidget *parent) {
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setAutoRaise(true);
    b->setIconSize(QSize(px, px));
    b->setIcon(KvoIcons::icon(glyph, KvoInk::muted(), px));
    b->setCursor(Qt::PointingHandCursor);
    // Without focus of its own, a click here leaves the focus in the cell being edited.
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

}  // namespace

QString EditableRow::fmt(double value) {
    // Whole numbers lose their decimal point, 3.0 becomes "3" and 2.5 stays "2.5". The bound lies
    // just under 2^53, up to which a double holds each integer exactly. setItem compares values
    // through this same text form.
    if (std::isfinite(value) && value == std::trunc(value) && std::abs(value) < 9e15)
        return QString::number(qint64(value));
    return QString::number(value, 'g', 15);
}

EditableRow::EditableRow(BudgetItem item, SheetContext context, QWidget *parent)
    : QWidget(parent), item_(std::move(item)), ctx_(std::move(context)),
      chain_(std::make_shared<RowWriteChain>()) {
    setObjectName(QStringLiteral("line-%1").arg(item_.id));
    // Unit and currency get working copies, since they change with a click while item_ still holds
    // the old values that save compares against and undo restores.
    egyseg_ = item_.egyseg.value_or(QStringLiteral("days"));
    deviza_ = item_.deviza;
    const bool hu = PickerTexts::hungarianAt(parent);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(sheet_cols::sideMargin, 4, sheet_cols::sideMargin, 4);
    outer->setSpacing(4);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(sheet_cols::spacing);
    outer->addLayout(row);
    // The Ignored policy takes the contents out of the width calculation, so that the stretch
    // factors and minimum widths of sheet_cols alone divide the space. Otherwise a long name would
    // shift the columns of its row against the other rows.
    const auto slot = [&](QWidget *w, int column) {
        w->setMinimumWidth(sheet_cols::minWidth[column]);
        w->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        row->addWidget(w, sheet_cols::flex[column]);
    };
    nev_ = makeCell(item_.megnevezes, 0, false);
    if (item_.kategoria == QStringLiteral("additional")) {
        // The catalogue of additional cost names, from the arrow beside the name.
        auto *name = new QWidget(this);
        auto *nl = new QHBoxLayout(name);
        nl->setContentsMargins(0, 0, 0, 0);
        nl->setSpacing(2);
        nev_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        nl->addWidget(nev_, 1);
        preset_ = smallButton(KvoGlyph::chevronDown, QStringLiteral("presetArrow"), 16, name);
        preset_->setFixedWidth(20);
        connect(preset_, &QToolButton::clicked, this, [this] {
            launchBound(this, QStringLiteral("budget line"), [this] { return pickPreset(); });
        });
        nl->addWidget(preset_);
        slot(name, 0);
    } else {
        slot(nev_, 0);
    }
    // A missing quantity or multiplier counts as 1 and a missing price as 0, here and wherever the
    // item is compared or written, so that an unset field is not taken for a change.
    no_ = makeCell(fmt(item_.mennyiseg.value_or(1)), 1, true);
    slot(no_, 1);

    unit_ = new UnitCombo(this, this);
    unit_->setObjectName(QStringLiteral("unitBox"));
    QFont uf = unit_->font();
    text_size::apply(uf, 13);
    unit_->setFont(uf);
    auto *uc = static_cast<UnitCombo *>(unit_);
    uc->moveRow = [this](int step) { if (ctx_.grid) ctx_.grid->move(item_.id, 2, step); };
    uc->moveCol = [this](int step) { if (ctx_.grid) ctx_.grid->moveCol(item_.id, 2, step); };
    uc->pressed = [this] {
        if (ctx_.grid) ctx_.grid->keyboardActive = false;
        unit_->update();
    };
    buildUnits();
    // activated is emitted for a choice by the user only, so rebuilding the list never starts a
    // write.
    connect(unit_, &QComboBox::activated, this, [this](int index) {
        const QString key = unit_->itemData(index).toString();
        egyseg_ = key.isEmpty() ? QStringLiteral("days") : key;
        repaintAmounts();
        launchBound(this, QStringLiteral("budget line"), [this] { return save(); });
    });
    slot(unit_, 2);
    sqm_ = makeCell(fmt(item_.szorzo.value_or(1)), 3, true);
    slot(sqm_, 3);

    auto *price = new QWidget(this);
    auto *pl = new QHBoxLayout(price);
    pl->setContentsMargins(0, 0, 0, 0);
    pl->setSpacing(4);
    rate_ = makeCell(fmt(item_.egysegar.value_or(0)), 4, true);
    rate_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    pl->addWidget(rate_, 1);
    currency_ = navGomb(5, [this] {
        launchBound(this, QStringLiteral("budget line"), [this] { return toggleCurrency(); });
    });
    currency_->setObjectName(QStringLiteral("currencyButton"));
    currency_->setFixedSize(40, 30);
    pl->addWidget(currency_);
    slot(price, 4);

    amount_ = new QLabel(this);
    amount_->setObjectName(QStringLiteral("amount"));
    amount_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont af = amount_->font();
    text_size::apply(af, 13);
    af.setWeight(QFont::DemiBold);
    amount_->setFont(af);
    slot(amount_, 5);
    second_ = new QLabel(this);
    second_->setObjectName(QStringLiteral("secondAmount"));
    second_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont sf = second_->font();
    text_size::apply(sf, 11.5);
    second_->setFont(sf);
    slot(second_, 6);

    petty_ = navGomb(6, [this] {
        launchBound(this, QStringLiteral("budget line"), [this] { return togglePetty(); });
    });
    petty_->setObjectName(QStringLiteral("pettyBadge"));
    petty_->setText(QStringLiteral("PC"));
    petty_->setToolTip(kestrova::tr(QStringLiteral("Petty cash (készpénzes)")));
    petty_->setFixedSize(sheet_cols::pettyWidth, 28);
    row->addWidget(petty_);

    auto *nav = new QWidget(this);
    nav->setFixedWidth(sheet_cols::navWidth);
    auto *nl = new QVBoxLayout(nav);
    nl->setContentsMargins(0, 0, 0, 0);
    nl->setSpacing(0);
    up_ = smallButton(loc_glyph::arrowUp, QStringLiteral("moveUp"), 12, nav);
    connect(up_, &QToolButton::clicked, this, [this] { if (onMove) onMove(-1); });
    nl->addWidget(up_);
    handle_ = new DragHandle(item_.id, [this] { return nev_->text(); }, nav);
    nl->addWidget(handle_);
    down_ = smallButton(loc_glyph::arrowDown, QStringLiteral("moveDown"), 12, nav);
    connect(down_, &QToolButton::clicked, this, [this] { if (onMove) onMove(+1); });
    nl->addWidget(down_);
    row->addWidget(nav);

    dup_ = smallButton(KvoGlyph::copy, QStringLiteral("duplicateButton"), 18, this);
    dup_->setFixedWidth(sheet_cols::dupWidth);
    dup_->setToolTip(kestrova::tr(QStringLiteral("Duplikálás")));
    connect(dup_, &QToolButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("budget line"), [this] { return duplicate(); });
    });
    row->addWidget(dup_);
    del_ = smallButton(KvoGlyph::bin, QStringLiteral("deleteButton"), 18, this);
    del_->setFixedWidth(sheet_cols::delWidth);
    del_->setToolTip(pick(hu, "Törlés", "Delete"));
    connect(del_, &QToolButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("budget line"), [this] { return remove(); });
    });
    row->addWidget(del_);

    // These are grid columns, not layout slots. They agree up to 4, but 5 and 6 are the currency
    // and petty cash buttons here, while slots 5 and 6 hold the two amount labels. The numbers
    // must match those given to makeCell and navGomb, or the arrow keys start from the wrong
    // place.
    fokuszok_ = {{0, nev_}, {1, no_}, {2, unit_}, {3, sqm_}, {4, rate_}, {5, currency_}, {6, petty_}};
    if (ctx_.grid)
        for (auto it = fokuszok_.cbegin(); it != fokuszok_.cend(); ++it)
            ctx_.grid->registerNode(item_.id, it.key(), it.value());
    // Both arrows stay disabled until the owner, who knows the position within the block, calls
    // setMovable.
    setMovable(false, false);

    if (item_.kategoria == QStringLiteral("public_domain")) {
        // The modes follow the note, read once here.
        const QString note = item_.megjegyzes.value_or(QString());
        if (note.startsWith(QLatin1String("pd:"))) {
            // "pd:2:T" splits into "pd", "2" and "T" and gives class 2 with purpose "T". A class
            // that is no number becomes 1, and with fewer than three parts class and purpose keep
            // their initial values.
            const QStringList parts = note.split(QLatin1Char(':'));
            if (parts.size() >= 3) {
                bool ok = false;
                const int b = parts.at(1).toInt(&ok);
                pdBesorolas_ = ok ? b : 1;
                pdCel_ = parts.at(2);
            }
            pdTabla_ = true;
            req_ = false;
        } else if (note.startsWith(QLatin1String("req:"))) {
            req_ = true;
            pdTabla_ = false;
            // Only the exact text "req:U" is urgent; "req:N" or another ending counts as normal.
            reqSurgos_ = note == QLatin1String("req:U");
        } else {
            pdTabla_ = false;
            req_ = false;
        }
        buildPdRow();
        outer->addWidget(pdRow_);
        // A new empty fee line takes the fee of class 1 and "F" right after it shows; its
        // switches stay as they were read.
        if (!(item_.egysegar.value_or(0) != 0) && item_.megnevezes.trimmed().isEmpty() &&
            note.trimmed().isEmpty()) {
            // The zero timer delays the fee until the event loop runs again, after the constructor
            // has finished. With this as context the call is dropped if the row is deleted first.
            QTimer::singleShot(0, this, [this] {
                launchBound(this, QStringLiteral("budget line"), [this] { return applyPd(); });
            });
        }
    }
    repaintAmounts();
}

// Takes the row's controls out of the grid, which would otherwise keep pointers to deleted
// widgets. If detach was called earlier, unregister runs a second time here.
EditableRow::~EditableRow() { detach(); }

void EditableRow::detach() {
    if (ctx_.grid) ctx_.grid->unregister(item_.id, this);
}

// Builds a text cell and ties it to the row: its changes repaint the sums at once, its save
// callback runs save() for the whole line, and its moves go to the grid with the column given
// here. Without a grid the moves do nothing.
ExcelCella *EditableRow::makeCell(const QString &text, int column, bool number) {
    auto *c = new ExcelCella(text, number ? Qt::AlignRight : Qt::AlignLeft, number, this);
    c->setObjectName(QStringLiteral("cell%1").arg(column));
    c->onSave = [this] { return save(); };
    c->onMoveRow = [this, column](int step) { if (ctx_.grid) ctx_.grid->move(item_.id, column, step); };
    c->onMoveCol = [this, column](int step) { if (ctx_.grid) ctx_.grid->moveCol(item_.id, column, step); };
    c->onChanged = [this] { repaintAmounts(); };
    return c;
}

QToolButton *EditableRow::navGomb(int column, std::function<void()> action) {
    auto *b = new NavButton(this, column, this);
    b->action = std::move(action);
    b->moveRow = [this, column](int step) { if (ctx_.grid) ctx_.grid->move(item_.id, column, step); };
    b->moveCol = [this, column](int step) { if (ctx_.grid) ctx_.grid->moveCol(item_.id, column, step); };
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// Returns null for columns 2, 5 and 6, which have a control but no text cell, so callers have to
// check.
ExcelCella *EditableRow::cell(int column) const {
    switch (column) {
    case 0: return nev_;
    case 1: return no_;
    case 3: return sqm_;
    case 4: return rate_;
    default: return nullptr;
    }
}

bool EditableRow::keretes(int column) const {
    QWidget *n = fokuszok_.value(column);
    // The frame marks the keyboard position, so focus alone is not enough: after a click
    // keyboardActive is false and no frame is drawn.
    return n && n->hasFocus() && ctx_.grid && ctx_.grid->keyboardActive;
}

void EditableRow::egerFokusz(int column) {
    // Cleared before the focus moves, because the focus change repaints the control and would
    // still draw the frame.
    if (ctx_.grid) ctx_.grid->keyboardActive = false;
    if (QWidget *n = fokuszok_.value(column)) n->setFocus(Qt::MouseFocusReason);
    update();
}

void EditableRow::setMovable(bool up, bool down) {
    canUp_ = up;
    canDown_ = down;
    up_->setEnabled(up);
    down_->setEnabled(down);
}

void EditableRow::buildUnits() {
    // Clearing and refilling move the current index several times; the blocker keeps these steps
    // from reaching listeners. An index set here is not a choice by the user.
    const QSignalBlocker block(unit_);
    unit_->clear();
    const AppLocalizations &l10n = PickerTexts::hungarianAt(this)
                                       ? AppLocalizations::forLanguage(QLocale::Hungarian)
                                       : AppLocalizations::forLanguage(QLocale::English);
    for (const QString &u : standardUnits()) unit_->addItem(unitLabel(l10n, u), u);
    // Another stored unit ("sqm" of a fee line) is one more item of its own.
    if (!standardUnits().contains(egyseg_)) unit_->addItem(egyseg_, egyseg_);
    // The lookup succeeds for any unit, since an unlisted one was added just above.
    unit_->setCurrentIndex(unit_->findData(egyseg_));
}

double EditableRow::nyers() const {
    // Quantity times multiplier times unit price, from the text now in the cells and in the line's
    // own currency: 2 × 3 × 1500 = 9000.
    return parseNum(no_->text()) * parseNum(sqm_->text()) * parseNum(rate_->text());
}

double EditableRow::osszeg() const {
    // The sum in HUF. A line in another currency is multiplied by the project's rate: 150 at a
    // rate of 400 gives 60000.
    return deviza_ == QLatin1String("HUF") ? nyers() : nyers() * projektFxRate();
}

// Changes the display only and writes nothing, so it can run at each keystroke. The first amount
// is always in HUF; the second is its counterpart, converted for a HUF line and the unconverted
// sum for another currency.
void EditableRow::repaintAmounts() {
    const BudgetFmt f(locale());
    const bool huf = deviza_ == QLatin1String("HUF");
    amount_->setText(f.huf(osszeg()));
    if (huf) {
        second_->setText(f.usd(osszeg()));
    } else {
        const double n = nyers();
        // A whole sum is shown without decimals, others with one: 150 gives "150 EUR" and 150.26
        // gives "150.3 EUR".
        const QString v = n == std::trunc(n) ? QString::number(qint64(n)) : QString::number(n, 'f', 1);
        second_->setText(v + QStringLiteral(" ") + deviza_);
    }
    QPalette sp = second_->palette();
    sp.setColor(QPalette::WindowText, huf ? KvoInk::muted() : QColor::fromRgba(0xFFB98900));
    second_->setPalette(sp);
    currency_->setText(huf ? QStringLiteral("HUF") : deviza_);
    currency_->setToolTip(huf ? QStringLiteral("Kattints: az árat ") + projektFxCurrency() +
                                    QStringLiteral("-ban add meg (HUF-ra visszaszámol)")
                              : QStringLiteral("Kattints: vissza HUF-ra"));
    QFont cf = currency_->font();
    text_size::apply(cf, 10.5);
    cf.setWeight(QFont::Black);
    currency_->setFont(cf);
    currency_->setStyleSheet(huf ? QString()
                                 : QStringLiteral("QToolButton { background: #FDF2CC; color: #8A6400; "
                                                  "border-radius: 6px; }"));
    // The badge follows the stored item, not the click, so it changes when setItem brings the
    // reloaded line.
    petty_->setStyleSheet(
        item_.petty ? QStringLiteral("QToolButton { background: #F0B45E; color: #1A1C20; "
                                     "border-radius: 6px; font-weight: 800; }")
                    : QStringLiteral("QToolButton { border: 1px solid %1; border-radius: 6px; }")
                          .arg(KvoInk::line().name()));
}

void EditableRow::setItem(BudgetItem next) {
    const BudgetItem prev = item_;
    item_ = std::move(next);
    struct Field {
        ExcelCella *cell;
        QString before, after;
    };
    // Old and new values are compared as the text the cell would show. A cell is replaced only if
    // its stored value changed: when a saved price comes back while a new quantity is being typed,
    // the quantity is the same before and after, and the typing stays.
    const QList<Field> fields{
        {nev_, prev.megnevezes, item_.megnevezes},
        {no_, fmt(prev.mennyiseg.value_or(1)), fmt(item_.mennyiseg.value_or(1))},
        {sqm_, fmt(prev.szorzo.value_or(1)), fmt(item_.szorzo.value_or(1))},
        {rate_, fmt(prev.egysegar.value_or(0)), fmt(item_.egysegar.value_or(0))},
    };
    // A field that holds the focus is never overwritten, also when it is only selected.
    for (const Field &f : fields)
        if (f.after != f.before && f.cell->text() != f.after && !f.cell->isSelected())
            f.cell->setText(f.after);
    const QString unit = item_.egyseg.value_or(QStringLiteral("days"));
    if (unit != prev.egyseg.value_or(QStringLiteral("days"))) {
        egyseg_ = unit;
        buildUnits();
    }
    // A currency toggled here but not yet stored survives a reload that brings the same old value.
    if (item_.deviza != prev.deviza) deviza_ = item_.deviza;
    repaintAmounts();
}

QCoro::Task<> EditableRow::save() {
    QPointer<EditableRow> self(this);
    // From here to the first wait all values are copied out of the row. The write, the undo entry
    // and the reload use these copies only, so they still work when the row has been deleted in
    // the meantime.
    const BudgetItem rec = item_;
    const std::shared_ptr<BudgetService> service = ctx_.service;
    const auto onReload = ctx_.onReload;
    const std::shared_ptr<RowWriteChain> chain = chain_;
    const QString nev = nev_->text().trimmed();
    const double qty = numberFor(no_->text(), rec.mennyiseg.value_or(1));
    const double mult = numberFor(sqm_->text(), rec.szorzo.value_or(1));
    const double price = numberFor(rate_->text(), rec.egysegar.value_or(0));
    const QString unit = egyseg_;
    const QString deviza = deviza_;
    const bool changed = nev != rec.megnevezes || qty != rec.mennyiseg.value_or(1) ||
                         unit != rec.egyseg.value_or(QStringLiteral("days")) ||
                         mult != rec.szorzo.value_or(1) || price != rec.egysegar.value_or(0) ||
                         deviza != rec.deviza;
    // The undo entry holds the line as last read and is added before the write. An unchanged line
    // adds none, so leaving a cell without editing does not fill the undo list.
    if (changed && ctx_.onPushUndo) {
        ctx_.onPushUndo(UndoAkcio{
            kestrova::tr(QStringLiteral("tétel módosítása")),
            [service, rec] {
                BudgetRowOptions o;
                o.deviza = rec.deviza;
                o.fxSzorzo = projektFxRate();
                return service->updateRow(rec.id, rec.megnevezes, rec.mennyiseg.value_or(1),
                                          rec.egyseg.value_or(QStringLiteral("days")),
                                          rec.szorzo.value_or(1), rec.egysegar.value_or(0), o);
            },
            {}});
    }
    const qint64 id = rec.id;
    // The rate is read when the save starts, so a write that runs later still uses the rate of
    // that moment.
    const double fx = projektFxRate();
    std::function<QCoro::Task<>()> write = [service, id, nev, qty, unit, mult, price, deviza, fx] {
        BudgetRowOptions o;
        o.deviza = deviza;
        o.fxSzorzo = fx;
        return service->updateRow(id, nev, qty, unit, mult, price, o);
    };
    // The write is made even when nothing seems changed, because item_ can lag behind. Say 2 is
    // stored and 3 is being written: typing 2 again equals item_, yet it has to go out or 3 would
    // remain. The chain is passed as a shared pointer and so does not depend on the row.
    co_await RowWriteChain::run(chain, write);
    if (changed && onReload) co_await onReload();
}

QCoro::Task<> EditableRow::toggleCurrency() {
    // Only the currency changes; the number in the price cell stays. A price of 100 HUF becomes
    // 100 in the project's foreign currency, which at a rate of 400 raises the sum from 100 to
    // 40000 HUF.
    deviza_ = deviza_ == QLatin1String("HUF") ? projektFxCurrency() : QStringLiteral("HUF");
    repaintAmounts();
    co_await save();
}

QCoro::Task<> EditableRow::togglePetty() {
    const std::shared_ptr<BudgetService> service = ctx_.service;
    const auto onReload = ctx_.onReload;
    const qint64 id = item_.id;
    // The wanted state is fixed before the wait. item_ itself is not touched, it gets the new
    // value with the reload.
    const bool petty = !item_.petty;
    std::function<QCoro::Task<>()> write = [service, id, petty] { return service->setPetty(id, petty); };
    co_await RowWriteChain::run(chain_, write);
    if (onReload) co_await onReload();
}

QCoro::Task<> EditableRow::duplicate() {
    const std::shared_ptr<BudgetService> service = ctx_.service;
    const auto onReload = ctx_.onReload;
    // The copy is made from the line as last read, so text typed in the cells but not yet reloaded
    // is not part of it.
    const BudgetItem rec = item_;
    co_await service->duplicateRow(rec);
    if (onReload) co_await onReload();
}

QCoro::Task<> EditableRow::remove() {
    const std::shared_ptr<BudgetService> service = ctx_.service;
    const auto onReload = ctx_.onReload;
    const BudgetItem rec = item_;
    // The order of the block is taken before the deletion, as the line's former place cannot be
    // found afterwards. Without a provider the list holds this line alone.
    const QList<qint64> order = blockOrder ? blockOrder() : QList<qint64>{rec.id};
    if (ctx_.onPushUndo) {
        // The line comes back as it was, every column, in its place in the block.
        ctx_.onPushUndo(UndoAkcio{
            kestrova::tr(QStringLiteral("sor törlése")),
            [service, rec, order]() -> QCoro::Task<> {
                // The inner lambda takes its values as parameters because they are then kept in
                // the coroutine frame. Captures of a coroutine lambda would be lost once the undo
                // entry that holds it is destroyed.
                return [](std::shared_ptr<BudgetService> s, BudgetItem r,
                          QList<qint64> ids) -> QCoro::Task<> {
                    const std::optional<qint64> id = co_await s->restoreRow(r);
                    if (!id) co_return;
                    QList<QPair<qint64, int>> pairs;
                    for (int i = 0; i < ids.size(); ++i)
                        pairs.append({ids.at(i) == r.id ? *id : ids.at(i), i * 10});
                    co_await s->setItemOrders(pairs);
                }(service, rec, order);
            },
            {}});
    }
    const qint64 id = rec.id;
    std::function<QCoro::Task<>()> write = [service, id] { return service->deleteRow(id); };
    co_await RowWriteChain::run(chain_, write);
    if (onReload) co_await onReload();
}

// ---- Public-space fees

namespace {

QToolButton *chip(const QString &text, const QString &name, QWidget *parent) {
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setText(text);
    b->setCheckable(true);
    b->setProperty(kvoButtonProperty, KvoButton::chip);
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::NoFocus);
    QFont f = b->font();
    text_size::apply(f, 11.5);
    b->setFont(f);
    return b;
}

QToolButton *modeSwitch(const QString &text, const QString &name, QWidget *parent) {
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setText(text);
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setAutoRaise(true);
    b->setIconSize(QSize(22, 22));
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

}  // namespace

void EditableRow::buildPdRow() {
    pdRow_ = new QWidget(this);
    pdRow_->setObjectName(QStringLiteral("pdRow"));
    auto *l = new QHBoxLayout(pdRow_);
    l->setContentsMargins(12, 0, 0, 2);
    l->setSpacing(6);
    pdSwitch_ = modeSwitch(kestrova::tr(QStringLiteral("Díjtábla")), QStringLiteral("pdSwitch"), pdRow_);
    connect(pdSwitch_, &QToolButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("budget line"), [this] { return togglePdTabla(); });
    });
    l->addWidget(pdSwitch_);
    pdClass_ = new QComboBox(pdRow_);
    pdClass_->setObjectName(QStringLiteral("pdClass"));
    pdClass_->setFocusPolicy(Qt::NoFocus);
    for (int i = 1; i <= 5; ++i) pdClass_->addItem(publicDomainClassLabel(i), i);
    // A class written elsewhere outside 1-5 is one more item of its own.
    if (pdBesorolas_ < 1 || pdBesorolas_ > 5)
        pdClass_->addItem(QString::number(pdBesorolas_), pdBesorolas_);
    connect(pdClass_, &QComboBox::activated, this, [this](int index) {
        const QVariant v = pdClass_->itemData(index);
        if (v.isValid()) choosePdClass(v.toInt());
    });
    l->addWidget(pdClass_);
    for (const QString code : {QStringLiteral("F"), QStringLiteral("T"), QStringLiteral("P"),
                               QStringLiteral("K"), QStringLiteral("E")}) {
        QToolButton *c = chip(publicDomainPurposeLabel(code), QStringLiteral("pdCel-") + code, pdRow_);
        // refreshPd reads this code back to find out which chip belongs to the chosen purpose; the
        // label is for display only.
        c->setProperty("pdCel", code);
        const QString cel = code;
        connect(c, &QToolButton::clicked, this, [this, cel] { choosePdCel(cel); });
        pdChips_.append(c);
        l->addWidget(c);
    }
    l->addSpacing(22);
    reqSwitch_ = modeSwitch(QStringLiteral("Request"), QStringLiteral("reqSwitch"), pdRow_);
    connect(reqSwitch_, &QToolButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("budget line"), [this] { return toggleReq(); });
    });
    l->addWidget(reqSwitch_);
    QToolButton *normal = chip(kestrova::tr(QStringLiteral("NORMÁL 50e")), QStringLiteral("reqNormal"), pdRow_);
    connect(normal, &QToolButton::clicked, this, [this] { chooseReq(false); });
    QToolButton *urgent = chip(kestrova::tr(QStringLiteral("SÜRGŐS 130e")), QStringLiteral("reqUrgent"), pdRow_);
    connect(urgent, &QToolButton::clicked, this, [this] { chooseReq(true); });
    // The order matters: refreshPd treats index 1 as the urgent chip.
    reqChips_ = {normal, urgent};
    l->addWidget(normal);
    l->addWidget(urgent);
    l->addStretch(1);
    refreshPd();
}

void EditableRow::refreshPd() {
    // Lines of other categories have no fee row, so there is nothing to refresh.
    if (!pdRow_) return;
    const auto icon = [](bool on) {
        return KvoIcons::icon(on ? loc_glyph::toggleOn : loc_glyph::toggleOff,
                              on ? QColor::fromRgba(Kvo::accent) : QColor(Qt::gray), 22);
    };
    pdSwitch_->setIcon(icon(pdTabla_));
    pdSwitch_->setChecked(pdTabla_);
    reqSwitch_->setIcon(icon(req_));
    pdClass_->setVisible(pdTabla_);
    pdClass_->setCurrentIndex(pdClass_->findData(pdBesorolas_));
    for (QToolButton *c : std::as_const(pdChips_)) {
        c->setVisible(pdTabla_);
        const bool on = c->property("pdCel").toString() == pdCel_;
        // A checkable button flips itself on a click, so a click on the active chip would switch
        // it off. Setting the state from pdCel_ again keeps exactly the chosen one marked.
        c->setChecked(on);
        QFont f = c->font();
        f.setBold(on);
        c->setFont(f);
    }
    for (int i = 0; i < reqChips_.size(); ++i) {
        reqChips_.at(i)->setVisible(req_);
        reqChips_.at(i)->setChecked((i == 1) == reqSurgos_);
    }
}

// The common write of the fee modes. Unlike save it takes the values from its caller, stores the
// note with them, and writes and reloads without comparing anything to item_.
QCoro::Task<> EditableRow::writeWith(QString unit, double price, double qty, double mult,
                                     QString note) {
    const std::shared_ptr<BudgetService> service = ctx_.service;
    const auto onReload = ctx_.onReload;
    const qint64 id = item_.id;
    const QString nev = nev_->text().trimmed();
    std::function<QCoro::Task<>()> write = [service, id, nev, qty, unit, mult, price, note] {
        BudgetRowOptions o;
        o.megjegyzes = note;
        return service->updateRow(id, nev, qty, unit, mult, price, o);
    };
    co_await RowWriteChain::run(chain_, write);
    if (onReload) co_await onReload();
}

// Used when a mode is switched off. It writes the cells as they stand with an empty note, so a row
// built from the stored line later starts with both modes off.
QCoro::Task<> EditableRow::writeTyped() {
    // A cell that does not read keeps the stored value (the cell shows its error look).
    co_await writeWith(egyseg_, numberFor(rate_->text(), item_.egysegar.value_or(0)),
                       numberFor(no_->text(), item_.mennyiseg.value_or(1)),
                       numberFor(sqm_->text(), item_.szorzo.value_or(1)), QString());
}

QCoro::Task<> EditableRow::applyPd() {
    QPointer<EditableRow> self(this);
    const std::shared_ptr<PublicDomainService> pd = ctx_.pdService;
    if (!pd) co_return;
    // The first year of the service's list is looked up once and then kept for the life of the
    // row. Without any year there is no fee to look up, and nothing is written.
    if (!pdEv_) {
        const QList<int> years = co_await pd->years();
        if (!self || years.isEmpty()) co_return;
        pdEv_ = years.first();
    }
    const int year = *pdEv_;
    // Class and purpose are copied before the wait, so the note names the pair the fee was looked
    // up for, even if another chip is clicked meanwhile. Class 2 with purpose "T" is stored as
    // "pd:2:T", the form the constructor reads.
    const int besorolas = pdBesorolas_;
    const QString cel = pdCel_;
    const std::optional<PublicDomainRate> rate = co_await pd->rateFor(year, besorolas, cel);
    if (!self || !rate) co_return;
    rate_->setText(fmt(rate->dij));
    egyseg_ = QStringLiteral("sqm");
    // "sqm" is not a standard unit, so the list has to be rebuilt to contain it before it can be
    // shown as selected.
    buildUnits();
    repaintAmounts();
    const QString note = QStringLiteral("pd:") + QString::number(besorolas) + QLatin1Char(':') + cel;
    const QString unit = egyseg_;
    co_await writeWith(unit, rate->dij, numberFor(no_->text(), item_.mennyiseg.value_or(1)),
                       numberFor(sqm_->text(), item_.szorzo.value_or(1)), note);
}

QCoro::Task<> EditableRow::applyReq() {
    QPointer<EditableRow> self(this);
    const std::shared_ptr<PublicDomainService> pd = ctx_.pdService;
    if (!pd) co_return;
    if (!pdEv_) {
        const QList<int> years = co_await pd->years();
        if (!self || years.isEmpty()) co_return;
        pdEv_ = years.first();
    }
    const int year = *pdEv_;
    const bool urgent = reqSurgos_;
    const double fee = co_await pd->requestFee(year, urgent);
    if (!self) co_return;
    rate_->setText(fmt(fee));
    // A request is a single flat fee, so quantity and multiplier are set to 1 and the sum equals
    // the fee.
    no_->setText(QStringLiteral("1"));
    sqm_->setText(QStringLiteral("1"));
    egyseg_ = QStringLiteral("pc");
    buildUnits();
    // A name is only suggested for an unnamed line; one that was typed stays.
    if (nev_->text().trimmed().isEmpty())
        nev_->setText(QStringLiteral("Public domain request (") +
                      (urgent ? QStringLiteral("sürgős") : QStringLiteral("normál")) +
                      QStringLiteral(")"));
    repaintAmounts();
    const QString note = urgent ? QStringLiteral("req:U") : QStringLiteral("req:N");
    const QString unit = egyseg_;
    co_await writeWith(unit, fee, 1, 1, note);
}

QCoro::Task<> EditableRow::togglePdTabla() {
    pdTabla_ = !pdTabla_;
    // Fee table and request exclude each other, as both set the unit price and the single note.
    // Both may be off, and then the typed values are written with an empty note.
    if (pdTabla_) req_ = false;
    refreshPd();
    if (pdTabla_) {
        co_await applyPd();
        co_return;
    }
    co_await writeTyped();
}

QCoro::Task<> EditableRow::toggleReq() {
    req_ = !req_;
    // The counterpart of togglePdTabla: switching the request on switches the fee table off before
    // the display is refreshed.
    if (req_) pdTabla_ = false;
    refreshPd();
    if (req_) {
        co_await applyReq();
        co_return;
    }
    co_await writeTyped();
}

void EditableRow::choosePdClass(int besorolas) {
    pdBesorolas_ = besorolas;
    refreshPd();
    // The fee is looked up and written again at once, so the price and the note follow the new
    // class.
    launchBound(this, QStringLiteral("budget line"), [this] { return applyPd(); });
}

void EditableRow::choosePdCel(const QString &cel) {
    pdCel_ = cel;
    refreshPd();
    launchBound(this, QStringLiteral("budget line"), [this] { return applyPd(); });
}

void EditableRow::chooseReq(bool surgos) {
    reqSurgos_ = surgos;
    refreshPd();
    // The choice is set before the start, because applyReq reads reqSurgos_ for the fee as well as
    // for the note.
    launchBound(this, QStringLiteral("budget line"), [this] { return applyReq(); });
}

QCoro::Task<> EditableRow::pickPreset() {
    QPointer<EditableRow> self(this);
    const QString start = nev_->text().trimmed();
    const std::optional<QString> chosen = co_await showItemPresetPicker(this, start);
    // The row may be deleted while the picker is open. An empty answer, such as OK with a cleared
    // field, counts as no choice and leaves the name unchanged.
    if (!self || !chosen || chosen->isEmpty()) co_return;
    nev_->setText(*chosen);
    repaintAmounts();
    co_await save();
}
