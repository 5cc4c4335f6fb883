/*
 * Asks for one crew phase in a modal dialog and hands back either the phase to store or a request
 * to delete it. askPhase opens the dialog and waits; the constructor fills it from the given phase
 * or the project start, and a picked day goes through pickDay into setStart or setEnd and then
 * refresh. The two optional days are the shared state from which the button texts, the day count
 * and the save button follow. Nothing is stored here; the caller acts on the result.
 */
#include "screens/budget/crew/phase_dialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "l10n/i18n_runtime.h"
#include "screens/budget/crew/budget_team_tab.h"
#include "screens/locations/picker_texts.h"
#include "services/frame/run_reported.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"
#include "theme/theme.h"
#include "widgets/date_pick_dialog.h"
#include "widgets/dialog_wait.h"

using PickerTexts::pick;

namespace {
// The drop-down lists the types in this order, and the constructor falls back to index 1 for a
// type not found here, so "prep" has to stay second.
const QStringList kTypes = {"soft_prep", "prep", "shoot", "wrap", "off"};
}

PhaseDialog::PhaseDialog(std::optional<BudgetPhase> phase, std::optional<QDate> projectStart, QWidget *parent)
    : QDialog(parent), phase_(std::move(phase)) {
    setObjectName(QStringLiteral("crewPhaseDialog"));
    hu_ = PickerTexts::hungarianAt(parent ? parent : this);
    tipus_ = phase_ ? phase_->tipus : QStringLiteral("prep");
    // The end is derived from start and length, with both end days counted: 4 May with 3 days ends
    // on 4 + 2 = 6 May. A phase without a start day takes the project start and leaves end_ empty,
    // so saving waits for an end.
    if (phase_ && phase_->startDate) {
        start_ = *phase_->startDate;
        end_ = phase_->startDate->addDays(phase_->days - 1);
    } else {
        start_ = projectStart;
    }
    const QString caption = pick(hu_, "Fázis", "Phase");
    setWindowTitle(caption);
    auto *root = new QVBoxLayout(this);
    root->setSpacing(10);
    auto *title = new QLabel(caption, this);
    QFont tf = title->font();
    text_size::apply(tf, 17);
    tf.setBold(true);
    title->setFont(tf);
    root->addWidget(title);
    auto *content = new QWidget(this);
    content->setFixedWidth(360);
    auto *cl = new QVBoxLayout(content);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->setSpacing(8);
    nev_ = new QLineEdit(phase_ ? phase_->nev : QString(), content);
    nev_->setObjectName(QStringLiteral("crewPhaseName"));
    nev_->setPlaceholderText(pick(hu_, "Fázis neve", "Phase name"));
    cl->addWidget(nev_);
    type_ = new QComboBox(content);
    type_->setObjectName(QStringLiteral("crewPhaseType"));
    type_->setToolTip(pick(hu_, "Típus", "Type"));
    for (const QString &k : kTypes) type_->addItem(BudgetTeamTab::typeLabel(hu_, k), k);
    type_->setCurrentIndex(std::max<int>(0, int(kTypes.indexOf(tipus_))));
    if (!kTypes.contains(tipus_)) type_->setCurrentIndex(1);
    // Connected only after the list is filled: adding the first entry to an empty combo selects
    // it, which would already have replaced tipus_ with "soft_prep".
    connect(type_, &QComboBox::currentIndexChanged, this, [this](int i) {
        const QString k = type_->itemData(i).toString();
        tipus_ = k.isEmpty() ? QStringLiteral("prep") : k;
    });
    cl->addWidget(type_);
    auto *dates = new QHBoxLayout;
    const QColor ink = palette().color(QPalette::WindowText);
    startButton_ = new QPushButton(KvoIcons::icon(KvoGlyph::calendar, ink, 16), QString(), content);
    startButton_->setObjectName(QStringLiteral("crewPhaseStart"));
    startButton_->setProperty(kvoButtonProperty, KvoButton::outlined);
    endButton_ = new QPushButton(KvoIcons::icon(KvoGlyph::calendar, ink, 16), QString(), content);
    endButton_->setObjectName(QStringLiteral("crewPhaseEnd"));
    endButton_->setProperty(kvoButtonProperty, KvoButton::outlined);
    dates->addWidget(startButton_, 1);
    dates->addWidget(endButton_, 1);
    cl->addLayout(dates);
    daysLabel_ = new QLabel(content);
    daysLabel_->setObjectName(QStringLiteral("crewPhaseDays"));
    QFont df = daysLabel_->font();
    text_size::apply(df, 11.5);
    daysLabel_->setFont(df);
    QPalette dp = daysLabel_->palette();
    dp.setColor(QPalette::WindowText, KvoInk::text2());
    daysLabel_->setPalette(dp);
    cl->addWidget(daysLabel_);
    root->addWidget(content);
    auto *actions = new QHBoxLayout;
    if (phase_) {
        delete_ = new QPushButton(pick(hu_, "Törlés", "Delete"), this);
        delete_->setObjectName(QStringLiteral("crewPhaseDelete"));
        delete_->setFlat(true);
        delete_->setStyleSheet(QStringLiteral("color: #%1;").arg(QString::number(Kvo::error & 0xFFFFFF, 16)));
        connect(delete_, &QPushButton::clicked, this, [this] {
            // Starts from a fresh result, so no edited field travels with the request. The dialog
            // is accepted, not rejected, because askPhase passes on the result of an accepted
            // dialog only.
            result_ = PhaseResult{};
            result_.deleteRequested = true;
            accept();
        });
        actions->addWidget(delete_);
    }
    actions->addStretch(1);
    auto *cancel = new QPushButton(pick(hu_, "Mégse", "Cancel"), this);
    cancel->setObjectName(QStringLiteral("crewPhaseCancel"));
    cancel->setProperty(kvoButtonProperty, KvoButton::text);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    actions->addWidget(cancel);
    save_ = new QPushButton(pick(hu_, "Mentés", "Save"), this);
    save_->setObjectName(QStringLiteral("crewPhaseSave"));
    save_->setProperty(kvoButtonProperty, KvoButton::filled);
    connect(save_, &QPushButton::clicked, this, [this] {
        if (!start_ || !end_) return;
        // Both end days count, hence the + 1: 4 May to 6 May is daysTo 2 and stored as 3 days, the
        // same day twice as 1.
        result_ = PhaseResult{nev_->text().trimmed(), tipus_, *start_, int(start_->daysTo(*end_)) + 1, false};
        accept();
    });
    actions->addWidget(save_);
    root->addLayout(actions);
    connect(startButton_, &QPushButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("phase dialog"), [this] { return pickDay(false); });
    });
    connect(endButton_, &QPushButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("phase dialog"), [this] { return pickDay(true); });
    });
    // Has to come last, because it writes to both day buttons, the day label and save_.
    refresh();
}

QString PhaseDialog::buttonText(const QString &label, const std::optional<QDate> &d) {
    if (!d) return label;
    return QStringLiteral("%1: %2.%3.%4.").arg(label).arg(d->year()).arg(d->month()).arg(d->day());
}

PhaseDialog::Span PhaseDialog::pickerSpan(bool forEnd) const {
    Span s;
    s.minimum = forEnd && start_ ? *start_ : earliest();
    s.maximum = latest();
    // std::clamp below is undefined when its lower bound exceeds the upper one, as a start after
    // latest() would cause for the end picker.
    if (s.minimum > s.maximum) s.minimum = s.maximum;
    const std::optional<QDate> own = forEnd ? end_ : start_;
    s.initial = own ? *own : start_ ? *start_ : QDate::currentDate();
    // A date outside the span (a project before 2020) opens the picker at its nearest end.
    s.initial = std::clamp(s.initial, s.minimum, s.maximum);
    return s;
}

void PhaseDialog::setStart(const QDate &d) {
    start_ = d;
    // A start moved past the end drags the end along instead of leaving a negative length: with 4
    // to 6 May, a new start of 10 May gives 10 to 10 May, one day.
    if (end_ && *end_ < d) end_ = d;
    refresh();
}

void PhaseDialog::setEnd(const QDate &d) {
    end_ = d;
    refresh();
}

// The dialog can be destroyed while the picker is open, so after the wait it is reached only
// through the QPointer. A cancelled pick changes nothing.
QCoro::Task<> PhaseDialog::pickDay(bool forEnd) {
    QPointer<PhaseDialog> self(this);
    const Span s = pickerSpan(forEnd);
    QCoro::Task<std::optional<QDate>> ask =
        pickDate(this, QStringLiteral("crewPhasePicker"), s.initial, s.minimum, s.maximum);
    const std::optional<QDate> d = co_await std::move(ask);
    if (!self || !d) co_return;
    if (forEnd) self->setEnd(*d);
    else self->setStart(*d);
}

void PhaseDialog::refresh() {
    startButton_->setText(buttonText(kestrova::tr(QStringLiteral("Mettől")), start_));
    endButton_->setText(buttonText(QStringLiteral("Meddig"), end_));
    const bool both = start_ && end_;
    daysLabel_->setVisible(both);
    if (both) daysLabel_->setText(QStringLiteral("%1 nap").arg(start_->daysTo(*end_) + 1));
    save_->setEnabled(both);
}

QCoro::Task<std::optional<PhaseResult>> askPhase(QWidget *parent, std::optional<BudgetPhase> phase,
                                                 std::optional<QDate> projectStart) {
    auto *dialog = new PhaseDialog(std::move(phase), projectStart, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto answer = std::make_shared<std::optional<PhaseResult>>();
    // The result is copied while the dialog is still emitting finished, because WA_DeleteOnClose
    // deletes it afterwards and the waiting coroutine must not read from it. With a code other
    // than Accepted the shared copy stays empty, which is the caller's "none".
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, answer](int code) {
        if (code == QDialog::Accepted) *answer = dialog->phaseResult();
    });
    dialog->open();
    co_await DialogFinished(dialog);
    co_return *answer;
}
