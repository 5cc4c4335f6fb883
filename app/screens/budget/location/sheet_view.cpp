/*
 * Builds the page of one budget sheet: a summary box, a block per category with its lines, and a
 * subtotal bar. SheetView::setData stores the lines and rebuild sorts them into CategorySection
 * blocks, which keep their EditableRow widgets by line id, so blocks and rows that still apply are
 * reused. Edits go the other way: a block changes its own copy of the lines or calls the budget
 * service, then runs the context's reload and pushes an undo entry. On and off states are only
 * reported upwards through callbacks, and come back with the next setData.
 */
#include "screens/budget/location/sheet_view.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "l10n/app_localizations.h"
#include "l10n/i18n_runtime.h"
#include "screens/budget/location/editable_row.h"
#include "screens/budget/public_domain_dialog.h"
#include "screens/budget/location/focus_grid.h"
#include "screens/budget/location/glyphs.h"
#include "screens/budget/location/row_list.h"
#include "screens/locations/picker_texts.h"
#include "services/budget/budget_fmt.h"
#include "services/budget/budget_labels.h"
#include "services/budget/budget_service.h"
#include "services/frame/run_reported.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"
#include "theme/theme.h"

using PickerTexts::pick;

namespace {

// The colour goes in through the palette's WindowText role and not a style sheet, so setInk can
// change it later without touching the font.
QLabel *label(const QString &text, qreal px, const QColor &color, int weight, QWidget *parent) {
    auto *l = new QLabel(text, parent);
    QFont f = l->font();
    text_size::apply(f, px);
    f.setWeight(QFont::Weight(weight));
    l->setFont(f);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    return l;
}

void setInk(QLabel *l, const QColor &color) {
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
}

QColor mainInk(const QWidget *w) { return QColor::fromRgba(Kvo::t(w).text); }

QString catLabel(const QWidget *w, const QString &key) {
    return categoryLabel(PickerTexts::hungarianAt(w) ? AppLocalizations::forLanguage(QLocale::Hungarian)
                                                     : AppLocalizations::forLanguage(QLocale::English),
                         key);
}

// Lays its items out left to right and wraps onto further lines when the width runs out.
class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget *parent, int hGap, int vGap)
        : QLayout(parent), hGap_(hGap), vGap_(vGap) {}
    // The layout owns its items but not the widgets in them; those belong to their parent widget.
    ~FlowLayout() override {
        while (QLayoutItem *it = takeAt(0)) delete it;
    }
    void addItem(QLayoutItem *item) override { items_.append(item); }
    int count() const override { return int(items_.size()); }
    // QList::value gives null for an index out of range, which is how Qt's layout code finds the
    // end of the items.
    QLayoutItem *itemAt(int i) const override { return items_.value(i); }
    // Null once the list is empty, which ends the loops that drain the layout with takeAt(0).
    QLayoutItem *takeAt(int i) override {
        return i >= 0 && i < items_.size() ? items_.takeAt(i) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    // A dry run of the placing: the same wrapping at width w, with no item moved, so the reported
    // height matches what setGeometry will use.
    int heightForWidth(int w) const override { return doLayout(QRect(0, 0, w, 0), true); }
    void setGeometry(const QRect &r) override {
        QLayout::setGeometry(r);
        doLayout(r, false);
    }
    QSize sizeHint() const override { return minimumSize(); }
    // The largest single item plus the margins, not the sum of them all, so the box may shrink
    // until the items stand one under the other.
    QSize minimumSize() const override {
        QSize s;
        for (QLayoutItem *it : items_) s = s.expandedTo(it->minimumSize());
        const QMargins m = contentsMargins();
        return s + QSize(m.left() + m.right(), m.top() + m.bottom());
    }

private:
    // Places the items, or only measures them when test is set, and returns the height used,
    // margins included. With a width of 300, a gap of 28 and three items 120 wide, the second
    // starts at 148 and ends at 268; the third would run from 296 to 416, so it opens a new line.
    int doLayout(const QRect &rect, bool test) const {
        const QMargins m = contentsMargins();
        const QRect r = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
        int x = r.x(), y = r.y(), line = 0;
        for (QLayoutItem *it : items_) {
            const QSize s = it->sizeHint();
            // QRect::right() is one less than x plus width, hence the + 1. The check on line lets
            // the first item of a line stay even if it is wider than the box, as wrapping it would
            // only leave an empty line.
            if (x + s.width() > r.right() + 1 && line > 0) {
                x = r.x();
                y += line + vGap_;
                line = 0;
            }
            if (!test) it->setGeometry(QRect(QPoint(x, y), s));
            x += s.width() + hGap_;
            line = qMax(line, s.height());
        }
        return y + line - rect.y() + m.bottom();
    }
    QList<QLayoutItem *> items_;
    int hGap_, vGap_;
};

}  // namespace

// The order here is the order of the blocks on the sheet, since categoryOrder starts from this
// list.
const QStringList &sheet_cols::mainCategories() {
    static const QStringList keys{QStringLiteral("rental"), QStringLiteral("public_domain"),
                                  QStringLiteral("crew_parking"), QStringLiteral("additional")};
    return keys;
}

// ---- Column header

HeaderRow::HeaderRow(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("headerRow"));
    const bool hu = PickerTexts::hungarianAt(parent);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(sheet_cols::sideMargin, 8, sheet_cols::sideMargin, 4);
    row->setSpacing(sheet_cols::spacing);
    const QStringList titles{pick(hu, "Megnevezés", "Item"),     pick(hu, "Db", "No."),
                             pick(hu, "Egység", "Unit"),         pick(hu, "sqm/db", "sqm/pc"),
                             pick(hu, "Egységár", "Rate"),       pick(hu, "Összeg", "Total"),
                             projektFxCurrency()};
    for (int c = 0; c < 7; ++c) {
        auto *l = label(titles.at(c).toUpper(), 11, KvoInk::muted(), 700, this);
        // Ignored takes the title's text width out of the calculation, so a longer translation
        // can't push the columns; minWidth and flex alone set them.
        l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        l->setMinimumWidth(sheet_cols::minWidth[c]);
        l->setAlignment((c == 0 || c == 2 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter);
        // The rate's cell ends in the currency button (40 wide, 4 apart, and a pixel or two of
        // air): the title stands over the rate field itself.
        if (c == 4) l->setContentsMargins(0, 0, 46, 0);
        titles_.append(l);
        row->addWidget(l, sheet_cols::flex[c]);
    }
    row->addSpacing(sheet_cols::buttonsWidth);
}

// ---- Category block

CategorySection::CategorySection(QString kategoria, SheetContext context, QWidget *parent)
    : QFrame(parent), kategoria_(std::move(kategoria)), ctx_(std::move(context)) {
    // The style sheet below selects by this name, so it must be set first; the selector also keeps
    // the border off the frames nested inside the block.
    setObjectName(QStringLiteral("section-") + kategoria_);
    const KvoTokens &tk = Kvo::t(parent);
    setStyleSheet(QStringLiteral("QFrame#%1 { border: 1px solid %2; border-radius: 10px; "
                                 "background: %3; }")
                      .arg(objectName(), QColor::fromRgba(tk.hairline).name(),
                           QColor::fromRgba(tk.surface).name()));
    auto *col = new QVBoxLayout(this);
    // One pixel on each side keeps the bar and the body from painting over the border.
    col->setContentsMargins(1, 1, 1, 1);
    col->setSpacing(0);

    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("sectionBar"));
    auto *bl = new QHBoxLayout(bar);
    bl->setContentsMargins(12, 6, 12, 6);
    bl->setSpacing(6);
    title_ = label(QString(), 14, mainInk(parent), 700, bar);
    title_->setObjectName(QStringLiteral("sectionTitle"));
    bl->addWidget(title_);
    switch_ = new QToolButton(bar);
    switch_->setObjectName(QStringLiteral("sectionSwitch"));
    switch_->setAutoRaise(true);
    switch_->setIconSize(QSize(22, 22));
    switch_->setCursor(Qt::PointingHandCursor);
    // The click changes nothing in the block itself: the owner decides, and the new state arrives
    // through setData.
    connect(switch_, &QToolButton::clicked, this, [this] {
        if (onToggle) onToggle();
    });
    bl->addWidget(switch_);
    if (kategoria_ == QLatin1String("public_domain")) {
        feeTable_ = new QPushButton(KvoIcons::icon(loc_glyph::tune, KvoInk::muted(), 16),
                                    kestrova::tr(QStringLiteral("Díjtábla beállítások")), bar);
        feeTable_->setObjectName(QStringLiteral("feeTableButton"));
        feeTable_->setProperty(kvoButtonProperty, KvoButton::outlined);
        QFont ff = feeTable_->font();
        text_size::apply(ff, 12);
        feeTable_->setFont(ff);
        feeTable_->setCursor(Qt::PointingHandCursor);
        connect(feeTable_, &QPushButton::clicked, this, [this] {
            auto *dialog = new PublicDomainDialog(window());
            // open() returns at once, so the dialog outlives this handler and has to delete itself
            // when closed.
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->open();
        });
        bl->addWidget(feeTable_);
    }
    bl->addStretch(1);
    sum_ = label(QString(), 14, mainInk(parent), 700, bar);
    sum_->setObjectName(QStringLiteral("sectionSum"));
    bl->addWidget(sum_);
    col->addWidget(bar);

    body_ = new QWidget(this);
    auto *body = new QVBoxLayout(body_);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    header_ = new HeaderRow(body_);
    body->addWidget(header_);
    auto *divider = new QFrame(body_);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1; border: none;")
                               .arg(QColor::fromRgba(tk.hairline).name()));
    body->addWidget(divider);
    rowList_ = new RowList(body_);
    // The list only knows the id and the slot; dropAt turns them into a new order of items_.
    rowList_->onDrop = [this](qint64 id, int slot) { dropAt(id, slot); };
    body->addWidget(rowList_);
    addRowButton_ = new QPushButton(body_);
    addRowButton_->setObjectName(QStringLiteral("addRowButton"));
    addRowButton_->setProperty(kvoButtonProperty, KvoButton::text);
    addRowButton_->setIcon(KvoIcons::icon(KvoGlyph::plus, KvoInk::muted(), 18));
    addRowButton_->setCursor(Qt::PointingHandCursor);
    connect(addRowButton_, &QPushButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("location budget line"), [this] { return addRow(); });
    });
    auto *addWrap = new QHBoxLayout;
    addWrap->setContentsMargins(6, 0, 6, 6);
    addWrap->addWidget(addRowButton_);
    addWrap->addStretch(1);
    body->addLayout(addWrap);
    col->addWidget(body_);

    offNote_ = label(QString(), 12, KvoInk::muted(), 400, this);
    offNote_->setObjectName(QStringLiteral("offNote"));
    offNote_->setWordWrap(true);
    offNote_->setContentsMargins(12, 4, 12, 10);
    col->addWidget(offNote_);
    // Comes last because it writes to the add button and the note, which must exist by then.
    retext();
}

void CategorySection::retext() {
    const bool hu = PickerTexts::hungarianAt(this);
    addRowButton_->setText(pick(hu, "Sor", "Row"));
    offNote_->setText(kestrova::tr(QStringLiteral(
        "Kikapcsolva — a tételek megmaradnak, de nem számítanak bele az összesítőkbe és az "
        "exportba.")));
}

// A line without an amount counts as 0. The on/off state is not looked at, so a switched-off block
// can still show its own sum in brackets.
double CategorySection::sum() const {
    double s = 0;
    for (const BudgetItem &i : items_) s += i.osszeg.value_or(0);
    return s;
}

QList<EditableRow *> CategorySection::rows() const { return rowList_->rows(); }

// Null for an id that has no row here, which includes every line of a switched-off block, as
// rebuildRows keeps no rows for it.
EditableRow *CategorySection::row(qint64 lineId) const { return rows_.value(lineId); }

// Takes over the block's lines and redraws everything that depends on them or on the switch. The
// title and the sum are struck out and faded when the block is off, the body gives way to the
// note, and rebuildRows runs last on the new items_ and aktiv_.
void CategorySection::setData(QList<BudgetItem> items, std::optional<qint64> locationId,
                              std::optional<QString> lapNev, bool aktiv) {
    items_ = std::move(items);
    locationId_ = locationId;
    lapNev_ = std::move(lapNev);
    aktiv_ = aktiv;

    title_->setText(catLabel(this, kategoria_));
    QFont tf = title_->font();
    tf.setStrikeOut(!aktiv_);
    title_->setFont(tf);
    QColor ink = mainInk(this);
    if (!aktiv_) ink.setAlphaF(0.45);
    setInk(title_, ink);
    switch_->setIcon(KvoIcons::icon(aktiv_ ? loc_glyph::toggleOn : loc_glyph::toggleOff,
                                    aktiv_ ? QColor::fromRgba(Kvo::accent) : QColor(Qt::gray), 22));
    switch_->setToolTip(aktiv_ ? kestrova::tr(QStringLiteral("Szekció kikapcsolása (nem számít bele)"))
                               : kestrova::tr(QStringLiteral("Szekció visszakapcsolása")));
    const BudgetFmt fmt(locale());
    sum_->setText(aktiv_ ? fmt.huf(sum()) : QStringLiteral("(") + fmt.huf(sum()) + QStringLiteral(")"));
    QFont sf = sum_->font();
    sf.setStrikeOut(!aktiv_);
    sum_->setFont(sf);
    setInk(sum_, ink);

    body_->setVisible(aktiv_);
    offNote_->setVisible(!aktiv_);
    rebuildRows();
}

// Brings the row widgets in line with items_. A row whose line is still there is given the new
// data instead of being replaced, so the widget lives on across a reload. With the block off, the
// loop is skipped and all the old rows are dropped.
void CategorySection::rebuildRows() {
    QHash<qint64, EditableRow *> kept;
    QList<EditableRow *> ordered;
    if (aktiv_) {
        for (int i = 0; i < items_.size(); ++i) {
            const BudgetItem &item = items_.at(i);
            // take removes the row from the old map, so whatever is left there after the loop has
            // no line any more.
            EditableRow *row = rows_.take(item.id);
            if (row) {
                row->setItem(item);
            } else {
                row = new EditableRow(item, ctx_, rowList_);
            }
            // The first line can't go up and the last can't go down; a single line can do neither.
            row->setMovable(i > 0, i < items_.size() - 1);
            // The id is captured, not the index, because the index goes stale as soon as lines are
            // moved. The position is looked up at the time of the call.
            row->onMove = [this, id = item.id](int step) {
                for (int at = 0; at < items_.size(); ++at)
                    if (items_.at(at).id == id) return moveItem(at, step);
            };
            // Reads items_ when called, so the row gets the current order and not the one it was
            // created with.
            row->blockOrder = [this] {
                QList<qint64> ids;
                for (const BudgetItem &i : items_) ids.append(i.id);
                return ids;
            };
            kept.insert(item.id, row);
            ordered.append(row);
        }
    }
    // Rows whose line is gone (or whose block is off) go; they leave the keyboard grid.
    for (EditableRow *gone : std::as_const(rows_)) {
        gone->detach();
        gone->hide();
        // Deletion waits for the event loop, in case a handler of the row is still on the stack;
        // hiding it takes it off the screen right away.
        gone->deleteLater();
    }
    rows_ = kept;
    // Replaces the list's pointers before the deferred deletions run, so it holds no row that is
    // about to go.
    rowList_->setRows(ordered);
}

QCoro::Task<> CategorySection::addRow() {
    QPointer<CategorySection> self(this);
    // These are copied out before the first co_await: the coroutine goes on with its own copies
    // and doesn't read the block's members after it resumes.
    const std::shared_ptr<BudgetService> service = ctx_.service;
    const auto onReload = ctx_.onReload;
    const auto onPushUndo = ctx_.onPushUndo;
    BudgetNewRow row;
    row.locationId = locationId_;
    // A new line carries its sheet's name (a renamed location sheet's too), so every reader
    // that groups by the name keeps it on this sheet.
    row.lapNev = lapNev_;
    const std::optional<qint64> id = co_await service->addRow(kategoria_, row);
    // Without a returned id there is no line to delete again, so no undo entry is made; the reload
    // below runs either way.
    if (id && onPushUndo) {
        const qint64 newId = *id;
        onPushUndo(UndoAkcio{kestrova::tr(QStringLiteral("sor hozzáadása")),
                             [service, newId]() { return service->deleteRow(newId); }, {}});
    }
    if (onReload) co_await onReload();
}

// Order numbers come from the position, in steps of 10, and not from what the lines carried
// before: ids 7, 9, 4 give 7→0, 9→10, 4→20.
QList<QPair<qint64, int>> CategorySection::sorrendPillanat(const QList<BudgetItem> &lines) {
    QList<QPair<qint64, int>> out;
    for (int i = 0; i < lines.size(); ++i) out.append({lines.at(i).id, i * 10});
    return out;
}

// `to` is the index after the line has been taken out. Moving A from 0 to 2 in A B C D leaves B C
// D and then gives B C A D. The list is changed in place, then the order numbers of all its lines
// are written and the tab reloads.
void CategorySection::reorder(QList<BudgetItem> &lines, int from, int to) {
    if (from == to || from < 0 || to < 0 || from >= lines.size()) return;
    BudgetItem moved = lines.takeAt(from);
    lines.insert(qBound(0, to, int(lines.size())), moved);
    const QList<QPair<qint64, int>> pairs = sorrendPillanat(lines);
    // The values are passed as parameters and not captured: a coroutine keeps its parameters in
    // its own frame, while captures would die with the temporary lambda at the end of this
    // statement, before the first co_await resumes.
    runReported(
        [](std::shared_ptr<BudgetService> service, QList<QPair<qint64, int>> orders,
           std::function<QCoro::Task<>()> reload) -> QCoro::Task<> {
            co_await service->setItemOrders(orders);
            if (reload) co_await reload();
        }(ctx_.service, pairs, ctx_.onReload),
        QStringLiteral("location budget line order"));
}

void CategorySection::moveItem(int index, int step) {
    const int target = index + step;
    if (target < 0 || target >= items_.size()) return;
    // Has to be taken before reorder, which changes items_ itself; afterwards the old order would
    // be lost to the undo entry.
    const auto before = sorrendPillanat(items_);
    reorder(items_, index, target);
    pushSorrendUndo(before, sorrendPillanat(items_));
}

void CategorySection::dropAt(qint64 lineId, int slot) {
    int source = -1;
    for (int i = 0; i < items_.size(); ++i)
        if (items_.at(i).id == lineId) source = i;
    if (source < 0) return;
    const auto before = sorrendPillanat(items_);
    // Slots count the gaps with the dragged line still in place, reorder the places without it, so
    // a slot below the source drops by one. In A B C D, A dropped on slot 3 goes to index 2 (B C A
    // D); D dropped on slot 1 goes to index 1 (A D B C).
    reorder(items_, source, source < slot ? slot - 1 : slot);
    pushSorrendUndo(before, sorrendPillanat(items_));
    // Shows the new order from items_ at once, without waiting for the write and the reload.
    rebuildRows();
}

void CategorySection::pushSorrendUndo(QList<QPair<qint64, int>> before,
                                      QList<QPair<qint64, int>> after) {
    if (!ctx_.onPushUndo) return;
    // The closures hold the service and their own copy of the order list, and not the block, so
    // the entry stays usable after the block is deleted.
    const std::shared_ptr<BudgetService> service = ctx_.service;
    ctx_.onPushUndo(UndoAkcio{kestrova::tr(QStringLiteral("sorrend")),
                              [service, before]() { return service->setItemOrders(before); },
                              [service, after]() { return service->setItemOrders(after); }});
}

// ---- The sheet

SheetView::SheetView(SheetContext context, QWidget *parent)
    : QWidget(parent), ctx_(std::move(context)) {
    setObjectName(QStringLiteral("sheetView"));
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("sheetScroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    root->addWidget(scroll_);
    page_ = new QWidget(scroll_);
    page_->setObjectName(QStringLiteral("sheetPage"));
    list_ = new QVBoxLayout(page_);
    list_->setSpacing(0);

    summary_ = new QFrame(page_);
    summary_->setObjectName(QStringLiteral("summaryBox"));
    summary_->setStyleSheet(
        QStringLiteral("QFrame#summaryBox { background: #0B3434; border-radius: 12px; }"));
    // Passing the parent installs the layout on the box, so no pointer is kept; rebuildSummary
    // gets it back through summary_->layout().
    new FlowLayout(summary_, 28, 10);
    summary_->layout()->setContentsMargins(18, 12, 18, 12);
    list_->addWidget(summary_);
    list_->addSpacing(12);

    banner_ = new QFrame(page_);
    banner_->setObjectName(QStringLiteral("offBanner"));
    banner_->setStyleSheet(
        QStringLiteral("QFrame#offBanner { background: #FBDDDD; border-radius: 10px; }"));
    auto *bl = new QHBoxLayout(banner_);
    bl->setContentsMargins(14, 10, 14, 10);
    bl->setSpacing(10);
    auto *eye = new QLabel(banner_);
    eye->setPixmap(KvoIcons::pixmap(loc_glyph::eyeOff, QColor::fromRgba(0xFFC62828), 20));
    bl->addWidget(eye, 0, Qt::AlignTop);
    bannerText_ = label(QString(), 13, QColor::fromRgba(0xFFC62828), 600, banner_);
    bannerText_->setWordWrap(true);
    bl->addWidget(bannerText_, 1);
    list_->addWidget(banner_);
    list_->addSpacing(12);

    // The blocks have a layout of their own, so rebuild can empty and refill it without disturbing
    // the summary, banner and subtotal around it.
    sectionsLayout_ = new QVBoxLayout;
    sectionsLayout_->setSpacing(16);
    sectionsLayout_->setContentsMargins(0, 0, 0, 0);
    list_->addLayout(sectionsLayout_);
    list_->addSpacing(20);

    subtotal_ = new QFrame(page_);
    subtotal_->setObjectName(QStringLiteral("subtotalBar"));
    subtotal_->setStyleSheet(
        QStringLiteral("QFrame#subtotalBar { background: #063636; border-radius: 12px; }"));
    auto *sl = new QHBoxLayout(subtotal_);
    sl->setContentsMargins(18, 12, 18, 12);
    sl->setSpacing(12);
    subTitle_ = label(QString(), 14, Qt::white, 700, subtotal_);
    sl->addWidget(subTitle_);
    petty_ = label(QString(), 13, QColor::fromRgba(0xFFF0B45E), 700, subtotal_);
    petty_->setObjectName(QStringLiteral("pettySum"));
    sl->addWidget(petty_);
    sl->addStretch(1);
    subHuf_ = label(QString(), 17, Qt::white, 700, subtotal_);
    subHuf_->setObjectName(QStringLiteral("subtotalHuf"));
    sl->addWidget(subHuf_);
    QColor dim(Qt::white);
    dim.setAlphaF(0.65);
    subUsd_ = label(QString(), 13, dim, 400, subtotal_);
    subUsd_->setObjectName(QStringLiteral("subtotalUsd"));
    sl->addWidget(subUsd_);
    list_->addWidget(subtotal_);
    list_->addStretch(1);

    scroll_->setWidget(page_);
    layoutWidth();
}

// A line with a missing or empty category falls under "other", so each line belongs to exactly one
// block.
QString SheetView::categoryOf(const BudgetItem &item) {
    return item.kategoria && !item.kategoria->isEmpty() ? *item.kategoria : QStringLiteral("other");
}

// The four main categories come first even with no lines, then the others in the order they first
// appear. Lines in "other" and "rental" give the four main ones followed by "other".
QStringList SheetView::categoryOrder(const QList<BudgetItem> &items) {
    QStringList order = sheet_cols::mainCategories();
    for (const BudgetItem &i : items) {
        const QString c = categoryOf(i);
        if (!order.contains(c)) order.append(c);
    }
    return order;
}

// Read from the layout, which holds the blocks in the order shown; the sections_ map is sorted by
// key instead.
QList<CategorySection *> SheetView::sections() const {
    QList<CategorySection *> out;
    for (int i = 0; i < sectionsLayout_->count(); ++i)
        if (auto *s = qobject_cast<CategorySection *>(sectionsLayout_->itemAt(i)->widget()))
            out.append(s);
    return out;
}

CategorySection *SheetView::section(const QString &kategoria) const {
    return sections_.value(kategoria);
}

void SheetView::setData(QList<BudgetItem> items, std::optional<qint64> locationId,
                        std::optional<QString> lapNev, bool aktiv, QSet<QString> offSzekciok) {
    items_ = std::move(items);
    locationId_ = locationId;
    lapNev_ = std::move(lapNev);
    aktiv_ = aktiv;
    off_ = std::move(offSzekciok);
    rebuild();
}

// Recomputes the totals, refills the keyboard order, then matches the blocks to the categories,
// reusing those that remain. The summary comes last because its closing column shows total_.
void SheetView::rebuild() {
    const QStringList order = categoryOrder(items_);
    total_ = 0;
    pettySum_ = 0;
    for (const BudgetItem &i : items_) {
        // Switched-off categories count in neither sum. Petty lines count in both: a petty 100 and
        // a normal 250 give a total of 350 with 100 of it as petty cash.
        if (off_.contains(categoryOf(i))) continue;
        total_ += i.osszeg.value_or(0);
        if (i.petty) pettySum_ += i.osszeg.value_or(0);
    }
    // The keyboard order: every line, category by category, switched-off ones included.
    if (ctx_.grid) {
        ctx_.grid->order.clear();
        for (const QString &c : order)
            for (const BudgetItem &i : items_)
                if (categoryOf(i) == c) ctx_.grid->order.append(i.id);
    }

    while (QLayoutItem *it = sectionsLayout_->takeAt(0)) delete it;
    // Emptying the layout deletes its items but not the blocks, which are still held by sections_
    // and go back in below in the new order.
    QMap<QString, CategorySection *> kept;
    for (const QString &c : order) {
        CategorySection *s = sections_.take(c);
        if (!s) {
            s = new CategorySection(c, ctx_, page_);
            // The category is captured by value, as the loop variable is gone by the time the
            // switch is clicked.
            s->onToggle = [this, c] {
                if (onToggleSection) onToggleSection(c);
            };
        }
        QList<BudgetItem> lines;
        for (const BudgetItem &i : items_)
            if (categoryOf(i) == c) lines.append(i);
        // The block's state depends on its own category alone; the state of the whole sheet only
        // shows in the banner.
        s->setData(lines, locationId_, lapNev_, !off_.contains(c));
        sectionsLayout_->addWidget(s);
        s->show();
        kept.insert(c, s);
    }
    // What remains are blocks of extra categories with no line left. The main four are in every
    // order, so they are not dropped here.
    for (CategorySection *gone : std::as_const(sections_)) {
        gone->hide();
        gone->deleteLater();
    }
    sections_ = kept;

    const bool hu = PickerTexts::hungarianAt(this);
    const BudgetFmt fmt(locale());
    banner_->setVisible(!aktiv_);
    bannerText_->setText(kestrova::tr(QStringLiteral(
        "Ez a lap KI VAN KAPCSOLVA — nem számít bele az összesítőkbe és az exportba. A neve "
        "melletti kapcsolóval kapcsolhatod vissza.")));
    subTitle_->setText(pick(hu, "Részösszeg", "Subtotal").toUpper());
    petty_->setVisible(pettySum_ != 0);
    petty_->setText(QStringLiteral("PETTY CASH: ") + fmt.huf(pettySum_));
    subHuf_->setText(fmt.huf(total_));
    subUsd_->setText(fmt.usd(total_));
    rebuildSummary();
}

// Reads the titles and amounts back from the labels, so the result is exactly what is on screen.
// The children include the layout too, which is no widget and is skipped by the cast.
QList<QPair<QString, QString>> SheetView::summaryColumns() const {
    QList<QPair<QString, QString>> out;
    for (QObject *o : summary_->children()) {
        auto *col = qobject_cast<QWidget *>(o);
        if (!col) continue;
        auto *t = col->findChild<QLabel *>(QStringLiteral("sumTitle"));
        auto *h = col->findChild<QLabel *>(QStringLiteral("sumHuf"));
        if (t && h) out.append({t->text(), h->text()});
    }
    return out;
}

void SheetView::rebuildSummary() {
    QLayout *flow = summary_->layout();
    // The columns are deleted at once and not with deleteLater, so summaryColumns can't find old
    // ones next to the new ones.
    while (QLayoutItem *it = flow->takeAt(0)) {
        delete it->widget();
        delete it;
    }
    const BudgetFmt fmt(locale());
    const auto column = [&](const QString &title, double amount, const QColor &ink) {
        auto *col = new QWidget(summary_);
        auto *l = new QVBoxLayout(col);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(1);
        QColor dim(Qt::white);
        dim.setAlphaF(0.7);
        auto *t = label(title, 10.5, dim, 700, col);
        t->setObjectName(QStringLiteral("sumTitle"));
        l->addWidget(t);
        auto *h = label(fmt.huf(amount), 15, ink, 700, col);
        h->setObjectName(QStringLiteral("sumHuf"));
        l->addWidget(h);
        dim.setAlphaF(0.6);
        // The dollar amount is dimmed under a white sum, while the total's column keeps its own
        // colour on both lines.
        l->addWidget(label(fmt.usd(amount), 11, ink == Qt::white ? dim : ink, 400, col));
        flow->addWidget(col);
    };
    for (const QString &c : categoryOrder(items_)) {
        if (off_.contains(c)) continue;
        double s = 0;
        for (const BudgetItem &i : items_)
            if (categoryOf(i) == c) s += i.osszeg.value_or(0);
        // A category whose lines add up to 0 gets no column, so an empty sheet shows the total
        // alone.
        if (s != 0) column(catLabel(this, c).toUpper(), s, Qt::white);
    }
    column(kestrova::tr(QStringLiteral("ÖSSZESEN")), total_, QColor::fromRgba(0xFF6FD8C6));
}

void SheetView::layoutWidth() {
    // Narrower than 700 is the window's width, as the sheet's own is less by the shell around it.
    if (window()->width() < 700) {
        list_->setContentsMargins(12, 8, 12, 16);
        // In a window 640 wide the page stays at 700 and the view scrolls sideways, instead of
        // squeezing the columns; from 700 up the minimum is lifted.
        page_->setMinimumWidth(700);
    } else {
        list_->setContentsMargins(24, 12, 24, 24);
        page_->setMinimumWidth(0);
    }
    // The scroll area sizes its page again only when asked: a page left wider than the view
    // would scroll sideways.
    scroll_->setWidgetResizable(true);
}

void SheetView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    layoutWidth();
}

void SheetView::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // The labels and amounts were formatted for the old locale, so they are written again from the
    // stored lines, with no need for a reload.
    if (event->type() == QEvent::LocaleChange && !items_.isEmpty()) rebuild();
}
