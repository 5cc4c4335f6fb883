// The folder browser's selection by clicks, arrows and typing, its key table, the name editor's
// place and the scrolling keys.
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVariantAnimation>
#include <algorithm>

#include "services/frame/run_reported.h"
#include "screens/pool/browser/finder_browser.h"
#include "screens/pool/browser/finder_selection.h"

namespace {

// Routes keys to the browser's commands and applies the selection changes that FinderSelection
// works out on m_ and items_. onKey goes through the rename and drag guards, the shortcuts, the
// arrows and finally typing, and the order matters because earlier tests are narrower than later
// ones. It returns whether the key was used; keyPressEvent passes the rest on to QWidget. Commands
// that suspend are started through launchBound, the others run directly.
bool cmdHeld(Qt::KeyboardModifiers mods) {
    return mods & (Qt::MetaModifier | Qt::ControlModifier);
}

}  // namespace

int FinderBrowser::indexOfKey(const QString &key) const {
    for (int i = 0; i < items_.size(); ++i)
        if (items_.at(i).key == key) return i;
    return -1;
}

// Runs on press for a mouse and on release for touch and pens, so the modifiers are those held at
// that moment.
void FinderBrowser::tapSelect(int index, Qt::KeyboardModifiers mods) {
    FinderSelection::tap(m_, items_, index, cmdHeld(mods), mods & Qt::ShiftModifier);
    rebuild();
    setFocus(Qt::MouseFocusReason);
}

void FinderBrowser::selectAll() {
    FinderSelection::selectAll(m_, items_);
    rebuild();
}

void FinderBrowser::moveSel(int key, bool extend) {
    using A = FinderSelection::Arrow;
    // Every key other than Left, Right and Up counts as Down, so callers must pass arrow keys
    // only.
    const A arrow = key == Qt::Key_Left    ? A::Left
                    : key == Qt::Key_Right ? A::Right
                    : key == Qt::Key_Up    ? A::Up
                                           : A::Down;
    const auto landed = FinderSelection::move(m_, items_, arrow, extend);
    if (!landed) return;
    // A step changes the selection and scrolls; the folder's entries stay as they are.
    selectionChanged();
    ensureVisible(*landed);
}

// The target is an absolute position, not a distance, and is clamped to the bar's range: Page Up
// from 100 with a page of 540 asks for -440 and ends at 0. Stopping first lets a new scroll start
// from wherever the last one had got to.
void FinderBrowser::scrollBy(double target, int ms) {
    auto *bar = scroll_->verticalScrollBar();
    scrollAnim_->stop();
    scrollAnim_->setDuration(ms);
    scrollAnim_->setStartValue(double(bar->value()));
    scrollAnim_->setEndValue(std::clamp(target, 0.0, double(bar->maximum())));
    scrollAnim_->start();
}

void FinderBrowser::keyPressEvent(QKeyEvent *event) {
    if (onKey(event))
        event->accept();
    else
        QWidget::keyPressEvent(event);
}

bool FinderBrowser::onKey(QKeyEvent *event) {
    // The name editor is open, so no shortcut may act on the entries.
    if (m_.renaming) return false;
    if (event->type() != QEvent::KeyPress) return false;
    if (isDragging()) {
        // Escape drops nothing; the other keys wait for the drag's end.
        if (event->key() == Qt::Key_Escape) cancelDrag();
        return true;
    }
    const Qt::KeyboardModifiers mods = event->modifiers();
    const bool cmd = cmdHeld(mods);
    const bool shift = mods & Qt::ShiftModifier;
    const bool alt = mods & Qt::AltModifier;
    const bool keypad = mods & Qt::KeypadModifier;
    const int key = event->key();
    const bool arrow =
        key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down;

    // Holding a key must not repeat these commands: a held Ctrl+D duplicates once. The arrow steps
    // sit outside this block so that they do repeat.
    if (!event->isAutoRepeat()) {
        const auto run = [this](const QString &where, auto start) {
            launchBound(this, where, std::move(start));
            return true;
        };
        if (cmd && key == Qt::Key_Z)
            return run(QStringLiteral("browser undo"), [this, shift] { return doUndo(shift); });
        // Has to stand before the plain A test, which ignores Alt and would select everything
        // instead.
        if (cmd && alt && key == Qt::Key_A) {
            m_.sel.clear();
            m_.anchor.reset();
            rebuild();
            return true;
        }
        if (cmd && key == Qt::Key_A) {
            selectAll();
            return true;
        }
        if (cmd && key == Qt::Key_Backspace)
            return run(QStringLiteral("browser delete"), [this] { return deleteSelected(); });
        if (cmd && shift && key == Qt::Key_N) {
            if (onNewFolder_) {
                auto make = onNewFolder_;
                // Read at the key press, so the folder is created where the user was even if the
                // browser navigates before the task ends.
                const auto parent = m_.cur;
                run(QStringLiteral("browser new folder"),
                    [make, parent] { return make(parent); });
            }
            return true;
        }
        if (cmd && key == Qt::Key_D)
            return run(QStringLiteral("browser duplicate"),
                       [this] { return duplicateSelected(); });
        if (cmd && key == Qt::Key_I) {
            const auto locs = m_.selLocs();
            if (!locs.isEmpty() && onOpen_) onOpen_(locs.first());
            return true;
        }
        if (cmd && key == Qt::Key_F) {
            if (onFind_) onFind_();
            return true;
        }
        if (cmd && !keypad && (key == Qt::Key_1 || key == Qt::Key_2)) {
            setView(key == Qt::Key_1 ? QStringLiteral("icon") : QStringLiteral("list"));
            return true;
        }
        if (cmd && key == Qt::Key_Up) {
            goUp();
            return true;
        }
        if (cmd && key == Qt::Key_BracketLeft) {
            goBack();
            return true;
        }
        if (cmd && key == Qt::Key_BracketRight) {
            goFwd();
            return true;
        }
        if (cmd && (key == Qt::Key_O || key == Qt::Key_Down)) {
            openSelected();
            return true;
        }
        if (key == Qt::Key_Return && !keypad) {
            startRename();
            return true;
        }
        if (key == Qt::Key_Space) {
            return run(QStringLiteral("browser quick look"), [this] { return quickLook(); });
        }
        if (key == Qt::Key_Escape) {
            m_.sel.clear();
            m_.anchor.reset();
            rebuild();
            return true;
        }
        auto *bar = scroll_->verticalScrollBar();
        // A page is nine tenths of the view: at a height of 600 it scrolls 540 and keeps 60 px in
        // sight.
        const double page = 0.9 * scroll_->viewport()->height();
        if (key == Qt::Key_Home) {
            scrollBy(0, 160);
            return true;
        }
        if (key == Qt::Key_End) {
            scrollBy(bar->maximum(), 160);
            return true;
        }
        if (key == Qt::Key_PageUp || key == Qt::Key_PageDown) {
            scrollBy(bar->value() + (key == Qt::Key_PageUp ? -page : page), 160);
            return true;
        }
    }
    // With Ctrl or Meta held, Up and Down have already been used above for going up and opening,
    // so only plain or Shift arrows step.
    if (!cmd && arrow) {
        moveSel(key, shift);
        return true;
    }
    if (event->isAutoRepeat() || cmd) return false;

    const QString ch = event->text();
    // Only a single visible character counts as typing; keys that give no text go back to the
    // caller unused.
    if (ch.size() != 1 || ch.trimmed().isEmpty()) return false;
    // Letters add up, so "b" and then "u" searches for "bu", and each one restarts the timer. The
    // key counts as used even when nothing matches.
    typeBuf_ += ch.toLower();
    typeTimer_->start();
    if (const auto found = FinderSelection::typeAhead(m_, items_, typeBuf_)) {
        selectionChanged();
        ensureVisible(*found);
    }
    return true;
}

void FinderBrowser::placeRenameEditor() {
    const int at = m_.renaming ? indexOfKey(*m_.renaming) : -1;
    if (at < 0) {
        if (renameEdit_) {
            // The member is cleared before hide(), which can move the focus and run handlers, so
            // none of them finds an editor on its way out. deleteLater keeps the object valid
            // until control returns to the event loop.
            QLineEdit *gone = renameEdit_;
            renameEdit_ = nullptr;
            gone->hide();
            gone->deleteLater();
        }
        return;
    }
    const QRectF r = entryRect(at);
    const bool list = m_.view == QLatin1String("list");
    QRectF box;
    if (list) {
        // The row has 24 px margins and 13 equal units, four of them for the name. A row 698 wide
        // gives a unit of 50, so the editor starts 58 px in and is 158 wide.
        const double unit = (r.width() - 48) / 13.0;
        box = QRectF(r.left() + 24 + 34, r.center().y() - 15, unit * 4 - 34 - 8, 30);
    } else {
        box = QRectF(r.left(), r.bottom() - 40, r.width(), 34);
    }
    // The editor must already exist here; this method only places it and never creates one.
    renameEdit_->setAlignment(list ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
    renameEdit_->setGeometry(box.toRect());
    renameEdit_->show();
    renameEdit_->raise();
}
