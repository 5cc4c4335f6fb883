/*
 * Provides the small inputs of the petty cash screens that save themselves: a text field, an
 * amount field, a date button, a captioned text row and a person field with a menu of known names.
 * Leaving a field or pressing Return starts save(), which skips unchanged or already travelling
 * values and otherwise awaits the owner's callback in runFieldSave. Each text or amount field
 * keeps the stored value, the value being saved and a generation counter that setValue and restore
 * raise, so a late answer cannot overwrite a newer value. The same departure can ask for a save
 * more than once, and the checks in save() are what make that harmless.
 */
#include "screens/budget/petty_fields.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QToolButton>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <cmath>
#include <exception>

#include "l10n/i18n_runtime.h"
#include "screens/budget/petty_ledger.h"
#include "services/budget/budget_fmt.h"
#include "services/frame/error_reporter.h"
#include "services/frame/run_reported.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"
#include "theme/theme.h"
#include "widgets/snack_bar.h"

namespace {

constexpr auto kAlertGlyph = KvoGlyph(0xF028);  // alert-circle

// Strips the frame and the background so that the field looks like plain text in its row; `bold`
// means the demi-bold weight.
void styleField(QLineEdit *field, bool bold) {
    field->setFrame(false);
    QFont f = field->font();
    text_size::apply(f, 12.5);
    f.setWeight(bold ? QFont::DemiBold : QFont::Normal);
    field->setFont(f);
    field->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette p = field->palette();
    p.setColor(QPalette::PlaceholderText, KvoInk::faint());
    field->setPalette(p);
    field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; "
                                        "padding: 2px 4px; }"));
}

// Whether a press on `target` lies outside `field`.
bool outside(QObject *target, const QWidget *field) {
    // The application's filter also sees events sent to objects that are not widgets, such as the
    // native window; those do not count as a press outside. Children of the field, such as the
    // button of its trailing icon, count as inside.
    auto *w = qobject_cast<QWidget *>(target);
    if (!w) return false;
    return w != field && !field->isAncestorOf(w);
}

}  // namespace

namespace petty_fields_detail {
QString failureText(std::exception_ptr error) {
    return reportText(error);
}
}  // namespace petty_fields_detail

namespace {

// One save of a self-saving field: `typed` goes to `onSave`, awaited. A failure puts the stored
// value back into the field and tells the error in the snack bar; a success makes `typed` the
// stored value, unless a newer value arrived (or the value was put back) meanwhile. The field's
// members are reached through pointers, and only while the field still exists.
template <class Field, class T>
QCoro::Task<> runFieldSave(Field *field, T *stored, std::optional<T> *saving,
                           const quint64 *generationNow, T typed,
                           std::function<QCoro::Task<>(T)> onSave) {
    *saving = typed;
    // Remembers the generation at the start. If it is 4 here and setValue raises it to 5 during
    // the wait, the comparison at the end fails and the newer stored value stays.
    const quint64 generation = *generationNow;
    QPointer<Field> self(field);
    std::exception_ptr failure;
    try {
        // `typed` and `onSave` are parameters taken by value, so they live in the coroutine's
        // frame and stay valid even if the field is destroyed during the wait.
        if (onSave) co_await onSave(typed);
    } catch (...) {
        // Kept for later instead of being handled here, so that success and failure both pass the
        // check below before the field is touched.
        failure = std::current_exception();
    }
    // `stored`, `saving` and `generationNow` point into the field, so none of them may be used
    // once it has gone.
    if (!self) co_return;
    saving->reset();
    if (failure) {
        // Puts back whatever is stored by now, which may be a value that arrived during the save
        // and not the one the user started from.
        field->restore();
        showSnackBar(field->window(), petty_fields_detail::failureText(failure));
        co_return;
    }
    if (*generationNow == generation) *stored = typed;
}

}  // namespace

// ---- SaveOnLeave

SaveOnLeave::SaveOnLeave(QLineEdit *field, std::function<void()> save)
    : QObject(field), field_(field), save_(std::move(save)) {
    // This filter sees the field's own focus events. The object is the field's child, so it is
    // deleted together with it and needs no other owner.
    field->installEventFilter(this);
}

SaveOnLeave::~SaveOnLeave() {
    // A field can be destroyed while it has the focus, when the application's filter is still
    // installed.
    if (watchingApp_) qApp->removeEventFilter(this);
}

bool SaveOnLeave::eventFilter(QObject *watched, QEvent *event) {
    if (watched == field_) {
        // The whole application is watched only while the field has the focus. This catches
        // presses on places that do not take the focus, where no focus-out would follow; the flag
        // keeps the installs and removals in pairs.
        if (event->type() == QEvent::FocusIn && !watchingApp_) {
            qApp->installEventFilter(this);
            watchingApp_ = true;
        } else if (event->type() == QEvent::FocusOut) {
            if (watchingApp_) {
                qApp->removeEventFilter(this);
                watchingApp_ = false;
            }
            // Leaving the field for another control saves too: a redraw shows the stored
            // value in a field without the focus, which would drop what was typed.
            const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
            // Opening a popup, such as the field's context menu, or switching to another window
            // does not count as leaving, so a half-typed text is not saved then. While the
            // application is watched, one focus-out passes through both filters and calls save_
            // twice, so save_ must bear repeated calls.
            if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason) save_();
        }
        return false;
    }
    if (event->type() == QEvent::MouseButtonPress && field_->hasFocus() && outside(watched, field_))
        save_();
    // The event is only observed and never consumed, so the pressed control still gets its click.
    return false;
}

// ---- MentosText

MentosText::MentosText(QString value, std::optional<QString> hint, bool bold, SaveFn onSave,
                       QWidget *parent)
    : QLineEdit(value, parent), value_(std::move(value)), onSave_(std::move(onSave)) {
    // The base class takes its copy of `value` before the member is moved from it, since bases are
    // initialized first.
    styleField(this, bold);
    if (hint) setPlaceholderText(*hint);
    setCursorPosition(0);
    connect(this, &QLineEdit::returnPressed, this, [this] {
        // clearFocus already starts a save through SaveOnLeave; the explicit call covers a Return
        // that brings no such focus-out, and save() drops the repeat.
        clearFocus();
        startSave();
    });
    new SaveOnLeave(this, [this] { startSave(); });
}

void MentosText::setValue(const QString &value) {
    // Raised even when the value is the same, so a save still under way will not overwrite what
    // has just arrived.
    ++generation_;
    value_ = value;
    // While the user is in the field only the stored value changes, and the typed text stays.
    if (!hasFocus() && text() != value) {
        setText(value);
        setCursorPosition(0);
    }
}

// Unlike setValue this replaces the text even in a focused field, because the typed value is being
// given up on purpose.
void MentosText::restore() {
    ++generation_;
    setText(value_);
    setCursorPosition(0);
}

void MentosText::startSave() {
    launchBound(this, QStringLiteral("petty cash field"), [this] { return save(); });
}

QCoro::Task<> MentosText::save() {
    const QString typed = text();
    // Differences in outer spaces alone are not saved, but a text that does differ is sent as
    // typed, untrimmed.
    if (typed.trimmed() == value_.trimmed()) co_return;
    // The same text is already on its way, for example from the focus-out that Return causes.
    if (saving_ && saving_->trimmed() == typed.trimmed()) co_return;
    co_await runFieldSave(this, &value_, &saving_, &generation_, typed, onSave_);
}

// ---- MentosSzam

MentosSzam::MentosSzam(double value, bool emptyZero, SaveFn onSave, QWidget *parent)
    : QLineEdit(fmt(value, emptyZero), parent), value_(value), emptyZero_(emptyZero),
      onSave_(std::move(onSave)) {
    styleField(this, true);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    warning_ = addAction(KvoIcons::icon(kAlertGlyph, QColor::fromRgba(Kvo::error), 14),
                         QLineEdit::TrailingPosition);
    warning_->setObjectName(QStringLiteral("warning"));
    warning_->setToolTip(kestrova::tr(QStringLiteral(
        "Rossz összeg — számot vagy műveletet írj (pl. 0,5 vagy 1200+300).")));
    warning_->setVisible(false);
    // Connected after the base class has set the first text, so the warning is judged from the
    // first change on.
    connect(this, &QLineEdit::textChanged, this, [this] { check(); });
    connect(this, &QLineEdit::returnPressed, this, [this] {
        clearFocus();
        startSave();
    });
    new SaveOnLeave(this, [this] { startSave(); });
}

QString MentosSzam::fmt(double value, bool emptyZero) {
    // With `emptyZero` a zero shows as an empty field, which lets the placeholder or a blank stand
    // for it.
    if (emptyZero && value == 0) return QString();
    // Whole numbers go through qint64 to avoid an exponent: 1e15 shows as 1000000000000000, where
    // the general format with 15 digits would give 1e+15. The 9e15 limit keeps within the whole
    // numbers a double holds exactly; larger ones and fractions such as 0.5 use the general
    // format.
    if (std::isfinite(value) && value == std::trunc(value) && std::abs(value) < 9e15)
        return QString::number(qint64(value));
    return QString::number(value, 'g', 15);
}

bool MentosSzam::warns() const {
    // Reads the action's own flag, which check() sets on each text change.
    return warning_->isVisible();
}

void MentosSzam::check() {
    warning_->setVisible(!szamOk(text()));
}

void MentosSzam::changeEvent(QEvent *event) {
    QLineEdit::changeEvent(event);
    // styleField already causes font and style change events from the constructor, before warning_
    // is created, so warning_ may be touched only for these two types.
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LocaleChange) {
        warning_->setToolTip(kestrova::tr(QStringLiteral(
            "Rossz összeg — számot vagy műveletet írj (pl. 0,5 vagy 1200+300).")));
    }
}

void MentosSzam::setValue(double value) {
    ++generation_;
    value_ = value;
    const QString shown = fmt(value, emptyZero_);
    // A text that does not evaluate waits to be put right.
    if (!hasFocus() && text() != shown && !warns()) setText(shown);
}

void MentosSzam::restore() {
    ++generation_;
    // setText fires textChanged, so check() also judges the warning anew for the restored text.
    setText(fmt(value_, emptyZero_));
}

void MentosSzam::startSave() {
    launchBound(this, QStringLiteral("petty cash amount"), [this] { return save(); });
}

void MentosSzam::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        // Restoring has to come before clearFocus, because the focus-out starts a save; in the
        // reverse order the abandoned text would be saved. Returning without the base call keeps
        // Escape from travelling on to a parent, such as a dialog that would close.
        restore();
        clearFocus();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

QCoro::Task<> MentosSzam::save() {
    // A typo is never saved as 0: the text stays with its warning.
    if (!szamOk(text())) co_return;
    const double x = parseNum(text());
    // A value that is not a number always differs.
    if (x == value_) co_return;
    // A repeated request for the same number, from Return or from a press followed by a focus-out,
    // ends here while the first is still running.
    if (saving_ && *saving_ == x) co_return;
    co_await runFieldSave(this, &value_, &saving_, &generation_, x, onSave_);
}

// ---- DatumGomb

DatumGomb::DatumGomb(std::optional<QDate> date, std::function<void()> onTap, QWidget *parent)
    : QPushButton(PettyLedger::d(date), parent), date_(date) {
    setCursor(Qt::PointingHandCursor);
    QFont f = font();
    text_size::apply(f, 12.5);
    setFont(f);
    setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 6px; "
                                 "padding: 3px 8px; background: transparent; }")
                      .arg(KvoInk::line().name()));
    // A click only calls the owner, if a callback was given; the shown date changes when setDate
    // is called.
    connect(this, &QPushButton::clicked, this, [onTap = std::move(onTap)] {
        if (onTap) onTap();
    });
}

void DatumGomb::setDate(std::optional<QDate> date) {
    date_ = date;
    setText(PettyLedger::d(date));
}

// ---- MentosSor

MentosSor::MentosSor(const QString &label, QString value, MentosText::SaveFn onSave,
                     QWidget *parent)
    : QWidget(parent) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    label_ = new QLabel(label, this);
    label_->setFixedWidth(90);
    QPalette p = label_->palette();
    p.setColor(QPalette::WindowText, KvoInk::text2());
    label_->setPalette(p);
    QFont f = label_->font();
    text_size::apply(f, 12.5);
    label_->setFont(f);
    row->addWidget(label_);
    // Passes the callback on, so saving, failure and restoring are handled by MentosText; this row
    // adds only the caption.
    field_ = new MentosText(std::move(value), std::nullopt, false, std::move(onSave), this);
    row->addWidget(field_, 1);
}

// ---- SzemelyMezo

SzemelyMezo::SzemelyMezo(QString value, QStringList names, QString hint,
                         MentosText::SaveFn onSave, QWidget *parent)
    : QWidget(parent), onSave_(onSave) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The constructor has already copied `onSave` into onSave_ for the menu, so the parameter can
    // be moved into the text field here.
    field_ = new MentosText(std::move(value), std::move(hint), false, std::move(onSave), this);
    field_->setObjectName(QStringLiteral("szemelyText"));
    // Ignoring the width hint lets the text shrink in a narrow column, so the menu button keeps
    // its place.
    field_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    row->addWidget(field_, 1);
    menu_ = new QToolButton(this);
    menu_->setObjectName(QStringLiteral("knownNames"));
    menu_->setAutoRaise(true);
    menu_->setArrowType(Qt::DownArrow);
    menu_->setFixedSize(18, 22);
    menu_->setCursor(Qt::PointingHandCursor);
    menu_->setPopupMode(QToolButton::InstantPopup);
    menu_->setMenu(new QMenu(menu_));
    row->addWidget(menu_);
    retext();
    setNames(names);
}

void SzemelyMezo::retext() {
    menu_->setToolTip(kestrova::tr(QStringLiteral("Ismert nevek")));
}

void SzemelyMezo::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LocaleChange) {
        retext();
        // The menu's last entry is translated text, so the menu has to be rebuilt. Clearing names_
        // first gets a non-empty list past the early return in setNames; with an empty list the
        // rebuild is skipped, but the button is hidden then.
        const QStringList names = names_;
        names_.clear();
        setNames(names);
    }
}

void SzemelyMezo::setNames(const QStringList &names) {
    // An unchanged list leaves the menu alone. The test for an empty menu lets the first call
    // through even without names, when both lists are empty.
    if (names == names_ && !menu_->menu()->isEmpty()) return;
    names_ = names;
    menu_->setVisible(!names.isEmpty());
    QMenu *menu = menu_->menu();
    // Deletes the old actions, which belong to the menu, together with their connections.
    menu->clear();
    for (const QString &name : names)
        connect(menu->addAction(name), &QAction::triggered, this, [this, name] { choose(name); });
    connect(menu->addAction(kestrova::tr(QString::fromUtf8("— üres (én) —"))), &QAction::triggered,
            this, [this] { choose(QString()); });
}

void SzemelyMezo::choose(const QString &name) {
    // A picked name goes straight to the callback and not through field_, so its unchanged-value
    // checks do not apply. The last menu entry sends an empty string. The callback is copied so
    // that the launched work need not read this widget's member.
    MentosText::SaveFn fn = onSave_;
    if (!fn) return;
    launchBound(this, QStringLiteral("petty cash person"), [fn, name] { return fn(name); });
}
