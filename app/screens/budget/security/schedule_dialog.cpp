/*
 * Lets the user set a place's shoot start, its day counts and its base, and hands the choice back
 * as one value. ask() opens the dialog and suspends until it finishes; the save and delete buttons
 * fill result_ before they accept, and anything else gives none. Changes to the date, the counts
 * or the base switch go through refresh(), which updates the date line, the error marks, the base
 * name box and the save button together. The date comes from pickStart(), a coroutine that waits
 * for a second dialog.
 */
#include "screens/budget/security/schedule_dialog.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "l10n/i18n_runtime.h"
#include "screens/locations/picker_texts.h"
#include "services/frame/run_reported.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"
#include "theme/theme.h"
#include "widgets/date_pick_dialog.h"
#include "widgets/dialog_wait.h"
#include "widgets/kvo_switch.h"

using PickerTexts::pick;

namespace {

// An empty sheet takes the red border away again. The mask keeps the low 24 bits of the colour, so
// no alpha digits get into the hex text.
void setErrorLook(QLineEdit *field, bool bad) {
    field->setProperty("kvoInvalid", bad);
    field->setStyleSheet(bad ? QStringLiteral("QLineEdit { border: 1px solid #%1; }")
                                   .arg(QString::number(Kvo::error & 0xFFFFFF, 16))
                             : QString());
}

QLineEdit *countField(const QString &name, const QString &text, QWidget *parent) {
    auto *field = new QLineEdit(text, parent);
    field->setObjectName(name);
    // This is a hint for on-screen keyboards and blocks nothing, so other text can still be typed;
    // refresh() checks the range.
    field->setInputMethodHints(Qt::ImhDigitsOnly);
    field->setAlignment(Qt::AlignCenter);
    return field;
}

}  // namespace

int ScheduleDialog::parseCount(const QString &text, int fallback) {
    bool ok = false;
    // toInt() takes whole numbers only: " 12 " gives 12, while "2.5" or a number too large for an
    // int gives the fallback.
    const int n = text.trimmed().toInt(&ok);
    return ok ? n : fallback;
}

ScheduleDialog::ScheduleDialog(std::optional<SecLocation> location, bool isNew, QWidget *parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("scheduleDialog"));
    setAttribute(Qt::WA_DeleteOnClose);
    // The language is taken from the parent when there is one; refresh() makes the same choice, so
    // the date line matches the other texts.
    const bool hu = PickerTexts::hungarianAt(parent ? parent : this);
    setWindowTitle(pick(hu, "Dátumok", "Edit dates"));
    // Without a location start_ stays empty, and saving is disabled until a date is picked.
    if (location) start_ = location->shootStart;
    auto *root = new QVBoxLayout(this);
    root->setSpacing(12);
    auto *title = new QLabel(windowTitle(), this);
    QFont tf = title->font();
    text_size::apply(tf, 17);
    tf.setBold(true);
    title->setFont(tf);
    root->addWidget(title);

    auto *dateRow = new QHBoxLayout;
    dateLine_ = new QLabel(this);
    dateLine_->setObjectName(QStringLiteral("scheduleDateLine"));
    dateRow->addWidget(dateLine_, 1);
    pick_ = new QPushButton(pick(hu, "Dátum", "Pick date"), this);
    pick_->setObjectName(QStringLiteral("schedulePickDate"));
    pick_->setProperty(kvoButtonProperty, KvoButton::outlined);
    pick_->setIcon(KvoIcons::icon(KvoGlyph::calendar, KvoInk::muted(), 18));
    pick_->setCursor(Qt::PointingHandCursor);
    connect(pick_, &QPushButton::clicked, this,
            [this] { launchBound(this, QStringLiteral("schedule date"), [this] { return pickStart(); }); });
    dateRow->addWidget(pick_);
    root->addLayout(dateRow);

    auto *counts = new QHBoxLayout;
    counts->setSpacing(10);
    const auto column = [&](const char *huLabel, const char *enLabel, QLineEdit *field) {
        auto *box = new QVBoxLayout;
        box->setSpacing(4);
        auto *label = new QLabel(pick(hu, huLabel, enLabel), this);
        QFont f = label->font();
        text_size::apply(f, 12);
        label->setFont(f);
        box->addWidget(label);
        box->addWidget(field);
        counts->addLayout(box, 1);
    };
    prep_ = countField(QStringLiteral("schedulePrep"), location ? QString::number(location->prepDays) : QStringLiteral("0"), this);
    shoot_ = countField(QStringLiteral("scheduleShoot"), location ? QString::number(location->shootDays) : QStringLiteral("1"), this);
    wrap_ = countField(QStringLiteral("scheduleWrap"), location ? QString::number(location->wrapDays) : QStringLiteral("0"), this);
    column("Prep napok", "Prep days", prep_);
    column("Shoot napok", "Shoot days", shoot_);
    column("Wrap napok", "Wrap days", wrap_);
    root->addLayout(counts);
    // These signals are connected after the fields have their first texts, as refresh() also uses
    // the base box and the save button, which are created further down.
    for (QLineEdit *field : {prep_, shoot_, wrap_})
        connect(field, &QLineEdit::textChanged, this, [this] { refresh(); });

    auto *baseRow = new QHBoxLayout;
    baseRow->setSpacing(10);
    hasBase_ = new KvoSwitch(this);
    hasBase_->setObjectName(QStringLiteral("scheduleHasBase"));
    hasBase_->setCheckable(true);
    // Set before toggled is connected below; otherwise a checked switch would run refresh() while
    // save_ is still null.
    hasBase_->setChecked(location && location->hasBase);
    baseRow->addWidget(hasBase_);
    baseRow->addWidget(new QLabel(kestrova::tr(QStringLiteral("Van bázis?")), this));
    baseBox_ = new QWidget(this);
    auto *bb = new QHBoxLayout(baseBox_);
    bb->setContentsMargins(0, 0, 0, 0);
    baseNev_ = new QLineEdit(location ? location->baseNev.value_or(QString()) : QString(), baseBox_);
    baseNev_->setObjectName(QStringLiteral("scheduleBaseNev"));
    baseNev_->setPlaceholderText(pick(hu, "Bázis neve (pl. Fő bázis)", "Base name (e.g. Main base)"));
    bb->addWidget(baseNev_);
    baseRow->addWidget(baseBox_, 1);
    root->addLayout(baseRow);
    connect(hasBase_, &QAbstractButton::toggled, this, [this] { refresh(); });

    auto *buttons = new QHBoxLayout;
    // Only a place that already exists can be deleted, so delete_ stays null for a new one and
    // deleteButton() can return null.
    if (location && !isNew) {
        delete_ = new QPushButton(pick(hu, "Törlés", "Delete"), this);
        delete_->setObjectName(QStringLiteral("scheduleDelete"));
        kvoDangerButton(delete_);
        connect(delete_, &QPushButton::clicked, this, [this] {
            SchedResult r;
            // The result needs some date even if none was set, so today fills in. The flag torles
            // is what tells this result from a save.
            r.shootStart = start_.value_or(QDate::currentDate());
            r.prepDays = r.shootDays = r.wrapDays = 0;
            r.torles = true;
            // The result must be stored before accept(), because ask() reads it once the dialog
            // has finished.
            result_ = r;
            accept();
        });
        buttons->addWidget(delete_);
    }
    buttons->addStretch(1);
    auto *cancel = new QPushButton(pick(hu, "Mégse", "Cancel"), this);
    cancel->setObjectName(QStringLiteral("scheduleCancel"));
    cancel->setProperty(kvoButtonProperty, KvoButton::text);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    save_ = new QPushButton(pick(hu, "Mentés", "Save"), this);
    save_->setObjectName(QStringLiteral("scheduleSave"));
    save_->setProperty(kvoButtonProperty, KvoButton::filled);
    save_->setDefault(true);
    connect(save_, &QPushButton::clicked, this, [this] {
        // The button is disabled without a start, but the check also covers a click signal raised
        // another way, as the next lines dereference start_.
        if (!start_) return;
        SchedResult r;
        r.shootStart = *start_;
        r.prepDays = parseCount(prep_->text(), 0);
        // Unreadable or empty text saves one shoot day, while prep and wrap fall back to 0, the
        // same defaults as for a new place.
        r.shootDays = parseCount(shoot_->text(), 1);
        r.wrapDays = parseCount(wrap_->text(), 0);
        r.hasBase = hasBase_->isChecked();
        const QString name = baseNev_->text().trimmed();
        // The name is kept even when the base switch is off; a blank one leaves baseNev unset.
        if (!name.isEmpty()) r.baseNev = name;
        result_ = r;
        accept();
    });
    buttons->addWidget(save_);
    root->addLayout(buttons);
    setMinimumWidth(380);
    // The first call brings the date line, the base box and the save button in step with the
    // prefilled values.
    refresh();
}

void ScheduleDialog::setStart(const QDate &day) {
    start_ = day;
    refresh();
}

QCoro::Task<> ScheduleDialog::pickStart() {
    // The dialog can be destroyed while the picker is open. The guarded pointer lives in the
    // coroutine frame and is tested before any member is used.
    const QPointer<ScheduleDialog> self(this);
    QCoro::Task<std::optional<QDate>> picking =
        pickDate(this, QStringLiteral("scheduleDatePicker"), start_.value_or(QDate(2026, 5, 1)),
                 QDate(2020, 1, 1), QDate(2035, 1, 1));
    const std::optional<QDate> day = co_await std::move(picking);
    // A cancelled picker leaves the earlier start as it was.
    if (!self || !day) co_return;
    setStart(*day);
}

void ScheduleDialog::refresh() {
    const bool hu = PickerTexts::hungarianAt(parentWidget() ? parentWidget() : this);
    QString line = pick(hu, "Forgatás kezdete", "Shoot start");
    if (start_)
        line += QStringLiteral(": %1.%2.%3").arg(start_->year()).arg(start_->month()).arg(start_->day());
    dateLine_->setText(line);
    // Hiding the box does not clear the name, so switching the base off and on again brings it
    // back.
    baseBox_->setVisible(hasBase_->isChecked());
    // A count that is negative or above 999 is a slip: it would make a day list of that length.
    bool countsOk = true;
    for (QLineEdit *field : {prep_, shoot_, wrap_}) {
        // Unreadable text counts as 0 here and is not marked. 999 passes; 1000 and -1 turn the
        // field red.
        const int n = parseCount(field->text(), 0);
        const bool bad = n < 0 || n > kMaxDays;
        setErrorLook(field, bad);
        // All three fields are visited even after a bad one, so each shows its own state.
        countsOk = countsOk && !bad;
    }
    save_->setEnabled(start_.has_value() && countsOk);
}

QCoro::Task<std::optional<SchedResult>> ScheduleDialog::ask(QWidget *parent,
                                                             std::optional<SecLocation> location,
                                                             bool isNew) {
    auto *dialog = new ScheduleDialog(std::move(location), isNew, parent);
    // The dialog deletes itself on close, so it may be gone when the wait ends; the pointer then
    // reads as null and the answer is none.
    const QPointer<ScheduleDialog> alive(dialog);
    dialog->open();
    const int code = co_await DialogFinished(dialog);
    if (code != QDialog::Accepted || !alive) co_return std::nullopt;
    // This result() hides the one of QDialog: it returns the stored SchedResult, not the integer
    // dialog code.
    co_return alive->result();
}
