/*
 * Runs a cell that paints its own text until it is edited, when a child QLineEdit is shown over
 * it. The editor holds the text in both states, so painting, the error check and text() all read
 * it. szerkeszt() opens the editor; Enter, the up and down arrows, Escape and a loss of focus go
 * through finish() to lezar(), which leaves edit mode before it waits for onSave. Open editors are
 * counted for the whole application, so each edit begun needs one openCellEditorsDown(), from
 * lezar() or the destructor.
 */
#include "screens/budget/location/excel_cella.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include "l10n/i18n_runtime.h"
#include "screens/budget/location/focus_grid.h"
#include "screens/budget/location/glyphs.h"
#include "services/budget/budget_fmt.h"
#include "services/frame/autosave.h"
#include "services/frame/run_reported.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"
#include "theme/theme.h"

namespace {

const char kTapGroup[] = "kvoTapGroup";
const char kBudgetGrid[] = "budget-racs";

// Starts at the widget itself and climbs its parents, so the line editor inside a marked cell
// counts as in the grid. A null pointer gives false.
bool inGrid(const QWidget *w) {
    for (; w; w = w->parentWidget())
        if (w->property(kTapGroup).toString() == QLatin1String(kBudgetGrid)) return true;
    return false;
}

// A click outside the budget grid takes the focus away from the grid's control that holds it.
class GridTapFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
            QWidget *focus = QApplication::focusWidget();
            if (focus && inGrid(focus) && !inGrid(static_cast<QWidget *>(watched)))
                focus->clearFocus();
        }
        // The press is never swallowed, so the clicked widget still gets it.
        return false;
    }
};

QColor accent() { return QColor::fromRgba(Kvo::accent); }
QColor errorInk() { return QColor::fromRgba(Kvo::error); }

}  // namespace

void joinBudgetGrid(QWidget *widget) {
    // Built on the first call and shared by later ones, so the application carries one filter
    // however many cells join. It needs an existing QApplication, which also owns it.
    static GridTapFilter *filter = [] {
        auto *f = new GridTapFilter(qApp);
        qApp->installEventFilter(f);
        return f;
    }();
    (void)filter;
    widget->setProperty(kTapGroup, QString::fromLatin1(kBudgetGrid));
}

ExcelCella::ExcelCella(QString text, Qt::Alignment align, bool number, QWidget *parent)
    : QWidget(parent), align_(align), number_(number) {
    setObjectName(QStringLiteral("excelCella"));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    QFont f = font();
    text_size::apply(f, 13);
    setFont(f);
    editor_ = new QLineEdit(text, this);
    editor_->setObjectName(QStringLiteral("cellEditor"));
    editor_->setAlignment(align_ | Qt::AlignVCenter);
    editor_->setFont(f);
    editor_->setFrame(false);
    // A hint for on-screen keyboards. It does not restrict the text, so 1200+300 can be typed and
    // hasError() judges the result.
    if (number_) editor_->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    editor_->hide();
    editor_->installEventFilter(this);
    // Fires for setText() from code as well as for typing, so a reload or a cancelled edit also
    // reaches onChanged when the text differs.
    connect(editor_, &QLineEdit::textChanged, this, [this] {
        refreshLook();
        if (onChanged) onChanged();
    });
    joinBudgetGrid(this);
    refreshLook();
}

ExcelCella::~ExcelCella() {
    // The focus moves while the widgets go; this cell no longer listens.
    disconnect(focusWatch_);
    // The editor is a child, destroyed in the QWidget destructor after this class's own members
    // are gone; its signals and events must not reach the cell then.
    disconnect(editor_, nullptr, this, nullptr);
    editor_->removeEventFilter(this);
    // An edit in progress is dropped without saving.
    if (szerkesztes_) openCellEditorsDown();
    szerkesztes_ = false;
}

QString ExcelCella::text() const { return editor_->text(); }

void ExcelCella::setText(const QString &text) {
    editor_->setText(text);
    editor_->deselect();
    update();
}

bool ExcelCella::isSelected() const { return hasFocus() || editor_->hasFocus(); }

bool ExcelCella::hasError() const { return number_ && !szamOk(text()); }

QSize ExcelCella::sizeHint() const { return {80, fontMetrics().height() + 16}; }

QSize ExcelCella::minimumSizeHint() const { return {24, fontMetrics().height() + 16}; }

void ExcelCella::refreshLook() {
    const bool bad = hasError();
    setToolTip(bad && !szerkesztes_
                   ? kestrova::tr(QStringLiteral(
                         "Rossz összeg — számot vagy műveletet írj (pl. 0,5 vagy 1200+300)."))
                   : QString());
    const QColor outline = bad ? errorInk() : accent();
    QColor fill = outline;
    fill.setAlphaF(0.12);
    editor_->setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: 1.6px solid %2; "
                                          "border-radius: 4px; padding: 0 7px; color: %3; }")
                               .arg(fill.name(QColor::HexArgb), outline.name(),
                                    QColor::fromRgba(Kvo::t(this).text).name()));
    update();
}

void ExcelCella::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    editor_->setGeometry(rect());
}

void ExcelCella::paintEvent(QPaintEvent *) {
    if (szerkesztes_) return;  // the editor covers the cell
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool selected = isSelected();
    const bool bad = hasError();
    QColor outline = KvoInk::line();
    qreal width = 1;
    QColor fill(Qt::transparent);
    if (selected) {
        outline = accent();
        width = 1.6;
        fill = accent();
        fill.setAlphaF(0.10);
    }
    if (bad) {
        outline = errorInk();
        width = 1.6;
    }
    // The pen is centred on the path, so the frame is pulled in by half its width, 0.8 px a side
    // for a 1.6 px line; otherwise the widget's edge would cut it.
    const QRectF r = QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
    p.setPen(QPen(outline, width));
    p.setBrush(fill);
    p.drawRoundedRect(r, 4, 4);
    QRect textRect = rect().adjusted(8, 0, -8, 0);
    // The warning sign takes room from the text. In a cell 80 px wide the text area runs from 8 to
    // 71; the icon covers 58 to 71 and the text ends at 54, which leaves 47 px before it is
    // elided.
    if (bad) {
        const int icon = 14;
        const QRect iconRect(textRect.right() - icon + 1, (height() - icon) / 2, icon, icon);
        p.drawPixmap(iconRect, KvoIcons::pixmap(loc_glyph::warning, errorInk(), icon));
        textRect.setRight(iconRect.left() - 4);
    }
    p.setPen(QColor::fromRgba(Kvo::t(this).text));
    p.setFont(font());
    p.drawText(textRect, int(align_ | Qt::AlignVCenter),
               fontMetrics().elidedText(text(), Qt::ElideRight, textRect.width()));
}

void ExcelCella::focusInEvent(QFocusEvent *event) {
    QWidget::focusInEvent(event);
    update();
}

void ExcelCella::focusOutEvent(QFocusEvent *event) {
    QWidget::focusOutEvent(event);
    update();
}

void ExcelCella::mousePressEvent(QMouseEvent *event) {
    if (!isSelected()) setFocus(Qt::MouseFocusReason);
    event->accept();
}

void ExcelCella::mouseDoubleClickEvent(QMouseEvent *event) {
    setFocus(Qt::MouseFocusReason);
    szerkeszt();
    event->accept();
}

// Called for focus changes anywhere in the application during an edit. The step from the cell to
// its editor keeps isSelected() true and is ignored; a move to another widget, or to none, saves
// without taking the focus back.
void ExcelCella::fokuszOr() {
    if (!szerkesztes_) {
        update();
        return;
    }
    // The focus left the cell altogether: the edit is committed.
    if (!isSelected()) finish(false, true, 0);
}

void ExcelCella::szerkeszt(std::optional<QString> kezdo) {
    // Taken before `kezdo` replaces the text, as this is what Escape puts back: typing 5 over 120
    // shows 5, and Escape restores 120.
    eredeti_ = text();
    if (!szerkesztes_) {
        openCellEditorsUp();
        // Only an editing cell follows the focus of the whole application.
        focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [this] { fokuszOr(); });
    }
    szerkesztes_ = true;
    editor_->setGeometry(rect());
    editor_->show();
    if (kezdo) {
        editor_->setText(*kezdo);
        editor_->setCursorPosition(int(kezdo->size()));
    } else {
        editor_->selectAll();
    }
    refreshLook();
    // The editor takes the focus right after the next frame; keys typed before that are
    // inserted by the cell itself.
    QTimer::singleShot(0, this, [this] {
        if (szerkesztes_) editor_->setFocus(Qt::OtherFocusReason);
    });
    if (onChanged) onChanged();
}

QCoro::Task<> ExcelCella::lezar(bool fokuszVissza, bool ment) {
    if (!szerkesztes_) co_return;
    QPointer<ExcelCella> self(this);
    // The steps up to the save run before the first wait, so the cell is out of edit mode while
    // the write is pending and a second call returns at the check above. With the watch
    // disconnected, the focus changes below no longer reach fokuszOr().
    openCellEditorsDown();
    disconnect(focusWatch_);
    if (!ment) editor_->setText(eredeti_);
    szerkesztes_ = false;
    // Done before hide(), because Qt passes the focus of a hidden widget on to another one.
    if (fokuszVissza) setFocus(Qt::OtherFocusReason);
    editor_->hide();
    refreshLook();
    if (onChanged) onChanged();
    if (ment && onSave) {
        // The save may outlive the cell. The local copy keeps the callable and its captures alive
        // through the wait, and `self` tells afterwards whether the cell still exists.
        const std::function<QCoro::Task<>()> save = onSave;
        co_await save();
    }
    if (self && fokuszVissza) self->setFocus(Qt::OtherFocusReason);
}

void ExcelCella::finish(bool fokuszVissza, bool ment, int moveAfter) {
    // Kept by autosave until the line's write lands: closing the program waits for it.
    Autosave::instance().keep(
        [](QPointer<ExcelCella> cell, bool back, bool save, int move) -> QCoro::Task<> {
            if (!cell) co_return;
            co_await cell->lezar(back, save);
            // The move comes after the save and is skipped if the cell was destroyed meanwhile; 0
            // means no move.
            if (cell && move && cell->onMoveRow) cell->onMoveRow(move);
        }(QPointer<ExcelCella>(this), fokuszVissza, ment, moveAfter),
        QStringLiteral("budget cell"));
}

bool ExcelCella::kijeloloBillentyu(QKeyEvent *event) {
    // Arrows are handled ahead of the auto-repeat check, so holding one keeps moving, while a held
    // Enter, Delete or letter does not act again. They count as used even when no callback is set.
    switch (event->key()) {
    case Qt::Key_Down:
        if (onMoveRow) onMoveRow(+1);
        return true;
    case Qt::Key_Up:
        if (onMoveRow) onMoveRow(-1);
        return true;
    case Qt::Key_Left:
        if (onMoveCol) onMoveCol(-1);
        return true;
    case Qt::Key_Right:
        if (onMoveCol) onMoveCol(+1);
        return true;
    default:
        break;
    }
    if (event->isAutoRepeat()) return false;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_F2:
        szerkeszt();
        return true;
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        // clear() reports through textChanged if there was text; the explicit call below also
        // covers a cell that was already empty. The save starts in both cases.
        editor_->clear();
        if (onChanged) onChanged();
        if (onSave) Autosave::instance().keep(onSave(), QStringLiteral("budget cell"));
        update();
        return true;
    default:
        break;
    }
    if (event->modifiers() & Qt::MetaModifier) return false;
    if (event->modifiers() & Qt::ControlModifier) return false;
    const QString t = event->text();
    if (!t.isEmpty() && t.at(0).unicode() >= 32) {
        szerkeszt(t);
        return true;
    }
    return false;
}

void ExcelCella::keyPressEvent(QKeyEvent *event) {
    if (szerkesztes_) {
        if (event->key() == Qt::Key_Escape) {
            finish(true, false, 0);
            return;
        }
        if (editor_->hasFocus()) {
            event->ignore();
            return;
        }
        // The editor has not taken the focus yet: a typed character goes into its text.
        if (event->modifiers() & (Qt::MetaModifier | Qt::ControlModifier)) {
            event->ignore();
            return;
        }
        const QString t = event->text();
        if (!t.isEmpty() && t.at(0).unicode() >= 32) {
            editor_->insert(t);
            return;
        }
        event->ignore();
        return;
    }
    if (!kijeloloBillentyu(event)) event->ignore();
}

bool ExcelCella::eventFilter(QObject *watched, QEvent *event) {
    // Sees the key before QLineEdit does. Left and Right are not caught, so they move the text
    // cursor during an edit, while in a cell that is just selected they change the column.
    if (watched == editor_ && event->type() == QEvent::KeyPress && szerkesztes_) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape) {
            finish(true, false, 0);
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            finish(true, true, +1);
            return true;
        }
        if (key->key() == Qt::Key_Down || key->key() == Qt::Key_Up) {
            finish(true, true, key->key() == Qt::Key_Down ? +1 : -1);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
