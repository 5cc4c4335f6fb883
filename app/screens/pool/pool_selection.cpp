/*
 * Covers the pool's selection in three parts: key events become commands, plain functions work out
 * the selection and scroll position, and a floating pill offers the actions. The functions keep no
 * state: the caller passes the selected ids and the rows, and `tap` alone changes the id list in
 * place. The pill does not hold the selection either; it asks `count` for the number at the start
 * and on each tick of the counter, then adapts its buttons.
 */
#include "screens/pool/pool_selection.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <algorithm>

#include "l10n/i18n_runtime.h"
#include "theme/kvo_icons.h"

namespace {

QString tr_(const char *hungarian) { return kestrova::tr(QString::fromUtf8(hungarian)); }

namespace Glyph {
constexpr auto close = KvoGlyph(0xF156);  // close
}  // namespace Glyph

QString buttonCss(QRgb ink) {
    return QStringLiteral("QPushButton, QToolButton { background: transparent; border: none; "
                          "color: %1; font-weight: 600; padding: 4px 10px; }"
                          "QPushButton:disabled { color: rgba(255,255,255,90); }"
                          "QPushButton:hover, QToolButton:hover { background: "
                          "rgba(255,255,255,28); border-radius: 12px; }")
        .arg(QColor::fromRgba(ink).name());
}

}  // namespace

// ---- Keys

PoolKey poolKeyOf(const QKeyEvent &event) {
    // The keypad flag comes with the arrows and Enter of a keypad; it is no modifier here.
    const Qt::KeyboardModifiers mods = event.modifiers() & ~Qt::KeypadModifier;
    // Equality rather than a bit test: Ctrl+Alt+A matches none of the three cases and yields
    // `None`.
    const bool command = mods == Qt::ControlModifier || mods == Qt::MetaModifier;
    const bool commandShift = mods == (Qt::ControlModifier | Qt::ShiftModifier) ||
                              mods == (Qt::MetaModifier | Qt::ShiftModifier);
    const bool plain = mods == Qt::NoModifier;
    switch (event.key()) {
    case Qt::Key_A: return command ? PoolKey::SelectAll : PoolKey::None;
    case Qt::Key_Backspace: return command ? PoolKey::Delete : PoolKey::None;
    case Qt::Key_Delete: return plain ? PoolKey::Delete : PoolKey::None;
    case Qt::Key_Escape: return plain ? PoolKey::Escape : PoolKey::None;
    case Qt::Key_Z:
        if (command) return PoolKey::Undo;
        return commandShift ? PoolKey::Redo : PoolKey::None;
    case Qt::Key_Right: return plain ? PoolKey::Right : PoolKey::None;
    case Qt::Key_Left: return plain ? PoolKey::Left : PoolKey::None;
    case Qt::Key_Down: return plain ? PoolKey::Down : PoolKey::None;
    case Qt::Key_Up: return plain ? PoolKey::Up : PoolKey::None;
    case Qt::Key_Return:
    case Qt::Key_Enter: return plain ? PoolKey::Open : PoolKey::None;
    default: return PoolKey::None;
    }
}

// ---- Rules

void PoolSelection::tap(QList<qint64> &selIds, qint64 id, bool selectMode,
                        Qt::KeyboardModifiers modifiers) {
    const bool toggle =
        selectMode || (modifiers & Qt::ControlModifier) || (modifiers & Qt::MetaModifier);
    if (!toggle) {
        selIds = {id};
        return;
    }
    // A toggled id leaves in all its copies or joins at the end: with {3, 5}, toggling 5 gives
    // {3}, and toggling 7 gives {3, 5, 7}.
    if (selIds.contains(id))
        selIds.removeAll(id);
    else
        selIds.append(id);
}

std::optional<qsizetype> PoolSelection::step(const QList<Location> &visible,
                                             const QList<qint64> &selIds, bool grid, int cols,
                                             int dy, int dx) {
    if (visible.isEmpty()) return std::nullopt;
    // With 4 columns, down is 0 + 1 * 4 = 4 and left is -1; the floor of 1 keeps up and down
    // moving when `cols` is 0. In the list `dy` wins and `dx` counts only without it.
    const qsizetype stepBy = grid ? dx + dy * std::max(1, cols) : (dy != 0 ? dy : dx);
    const qsizetype last = visible.size() - 1;
    // With nothing selected, a forward step enters at the first row and any other at the last.
    if (selIds.isEmpty()) return stepBy >= 1 ? 0 : last;
    // The start is the first selected row in view order, not the id selected first. When no
    // selected id is visible it stays 0, so a step of 1 lands on index 1.
    qsizetype first = 0;
    for (qsizetype i = 0; i < visible.size(); ++i)
        if (selIds.contains(visible.at(i).id)) {
            first = i;
            break;
        }
    // No wrap at the ends: from index 8 of 10 rows, a step of 4 stops at 9.
    return std::clamp<qsizetype>(first + stepBy, 0, last);
}

std::optional<int> PoolSelection::scrollTarget(qsizetype row, double h, int offset, int viewport,
                                               int maximum) {
    const double top = double(row) * h;
    // Rows of 92 in a 400 high view at offset 0: row 5 spans 460 to 552, so the target is 552 -
    // 400 + 8 = 160. At offset 200, row 1 starts at 92, above the view, and the target is 84. The
    // 8 leaves a margin beyond the row.
    double target;
    if (top < offset)
        target = top - 8;
    else if (top + h > offset + viewport)
        target = top + h - viewport + 8;
    else
        return std::nullopt;
    // `std::clamp` needs ordered bounds, so a negative `maximum` is raised to 0.
    return std::clamp(int(std::lround(target)), 0, std::max(0, maximum));
}

QList<qint64> PoolSelection::allIds(const QList<Location> &visible,
                                    const std::optional<QList<Location>> &loaded) {
    const QList<Location> &rows = !visible.isEmpty() || !loaded ? visible : *loaded;
    QList<qint64> out;
    out.reserve(rows.size());
    for (const Location &l : rows) out << l.id;
    return out;
}

// ---- Pill

SelPill::SelPill(std::function<int()> count, Observable<int> *selTick, Actions actions,
                 QWidget *parent)
    : QWidget(parent), count_(std::move(count)), actions_(std::move(actions)) {
    setObjectName(QStringLiteral("poolSelPill"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(22, 10, 12, 14);
    row->setSpacing(4);
    countText_ = new QLabel(this);
    countText_->setObjectName(QStringLiteral("selPillCount"));
    countText_->setStyleSheet(
        QStringLiteral("color: #7FD6D2; font-weight: 700; background: transparent;"));
    row->addWidget(countText_);
    row->addSpacing(8);
    auto button = [this, row](const char *name, KvoGlyph glyph, QRgb ink,
                              std::function<void()> *action) {
        auto *b = new QPushButton(this);
        b->setObjectName(QString::fromLatin1(name));
        b->setIcon(KvoIcons::icon(glyph, QColor::fromRgba(ink), 18));
        b->setStyleSheet(buttonCss(ink));
        b->setCursor(Qt::PointingHandCursor);
        // `action` points into `actions_`, which lives as long as the pill, and is looked up at
        // the click; an unset one does nothing.
        connect(b, &QPushButton::clicked, this, [action] {
            if (*action) (*action)();
        });
        row->addWidget(b);
        return b;
    };
    folder_ = button("selPillFolder", KvoGlyph::folder, 0xFFFFFFFF, &actions_.onFolder);
    merge_ = button("selPillMerge", KvoGlyph::layers, 0xFFFFFFFF, &actions_.onMerge);
    delete_ = button("selPillDelete", KvoGlyph::bin, 0xFFFF8A80, &actions_.onDelete);
    close_ = new QToolButton(this);
    close_->setObjectName(QStringLiteral("selPillClose"));
    close_->setIcon(KvoIcons::icon(Glyph::close, Qt::white, 18));
    close_->setStyleSheet(buttonCss(0xFFFFFFFF));
    close_->setAutoRaise(true);
    connect(close_, &QToolButton::clicked, this, [this] {
        if (actions_.onClose) actions_.onClose();
    });
    row->addWidget(close_);
    if (selTick) selTick->listen(this, [this] { refresh(); });
    refresh();
}

void SelPill::refresh() {
    const int n = count_ ? count_() : 0;
    countText_->setText(QString::number(n) + QLatin1Char(' ') + tr_("kijelölve"));
    folder_->setText(tr_("Mappába…"));
    merge_->setText(tr_("Összeolvasztás"));
    delete_->setText(tr_("Törlés"));
    close_->setToolTip(tr_("Kijelölés vége"));
    folder_->setEnabled(n >= 1);
    delete_->setEnabled(n >= 1);
    merge_->setVisible(n == 2);
    // Comes after the texts and the merge button's visibility, since both change the width.
    adjustSize();
    update();
}

void SelPill::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The margins hold the shadow: its widest layer reaches 3 px past the sides and 5 px below.
    // Three overlapping layers darken it towards the bar.
    const QRectF bar = QRectF(rect()).adjusted(6, 4, -6, -8);
    // A soft shadow, then the dark bar.
    for (int i = 3; i >= 1; --i) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 18));
        p.drawRoundedRect(bar.adjusted(-i, -i + 2, i, i + 2), bar.height() / 2 + i,
                          bar.height() / 2 + i);
    }
    p.setBrush(QColor::fromRgba(0xFF123332));
    p.drawRoundedRect(bar, bar.height() / 2, bar.height() / 2);
}
