/*
 * Edits a location's shooting schedule in a modal dialog: start date, prep, shoot, wrap and hold
 * day counts, the chosen hold days and the base rate. The constructor copies the location into
 * working members; the date picker, steppers and hold picker change those members and then call
 * refresh(), which brings the widgets in line with them. The rate is the exception: it lives in
 * its text field until save() parses it. save() packs the values into a LocationScheduleUpdate and
 * awaits the save callback, closing the dialog on success and showing a snack bar on failure.
 * edit() wraps the whole run and reports whether the dialog was accepted.
 */
#include "screens/locations/location_schedule_dialog.h"

#include <QCalendarWidget>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <exception>

#include "l10n/i18n_runtime.h"
#include "theme/kvo_ink.h"
#include "core/decimal_input.h"
#include "theme/theme.h"
#include "widgets/dialog_wait.h"
#include "services/locations/location_service.h"
#include "widgets/mini_schedule_calendar.h"
#include "services/frame/run_reported.h"
#include "widgets/snack_bar.h"
#include "widgets/date_pick_dialog.h"

namespace {

// Both the fixed width of the content and the width at which fitScroll() measures its height; the
// two must agree or wrapped texts are measured wrongly.
constexpr int contentWidth = 420;

// 7 March as "3.7.": month and day without leading zeros, no year.
QString shortDate(QDate d) {
    return QStringLiteral("%1.%2.").arg(d.month()).arg(d.day());
}

// Sets both roles, so the colour applies to labels and to buttons.
void setInk(QWidget *widget, const QColor &color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

// The values fill ScheduleDays by position. Four of them are plain ints, so a swapped pair would
// still compile.
ScheduleDays daysOf(QDate start, int prep, int shoot, int wrap, int holdCount,
                    const QSet<QString> &hold) {
    return ScheduleDays{start, prep, shoot, wrap, holdCount, hold};
}

}  // namespace

LocationScheduleDialog::LocationScheduleDialog(Location location,
                                               SaveLocationSchedule save, QWidget *parent)
    : QDialog(parent), location_(std::move(location)), save_(std::move(save)) {
    setObjectName(QStringLiteral("locationScheduleDialog"));
    // A location without a start gets a null QDate, and the rest of the dialog tests isValid() to
    // tell the two cases apart.
    start_ = location_.shoot_start.value_or(QDate());
    // Negative stored counts are raised to 0, the lowest value the steppers can reach.
    prep_ = std::max(0, location_.prep_days);
    shoot_ = std::max(0, location_.shoot_days);
    wrap_ = std::max(0, location_.wrap_days);
    hold_ = QSet<QString>(location_.hold_napok.begin(), location_.hold_napok.end());
    // Counted from the set rather than the list, so a day stored twice counts once. The dialog
    // starts with as many hold days as are chosen, and the chosen ones never outnumber holdCount_
    // afterwards.
    holdCount_ = int(hold_.size());

    const QString title = QStringLiteral("Forgatási napok — ") + location_.displayNev();
    setWindowTitle(title);
    auto *root = new QVBoxLayout(this);
    auto *titleLabel = new QLabel(title, this);
    titleLabel->setObjectName(QStringLiteral("title"));
    titleLabel->setFont(KvoFonts::font(KvoFonts::body(), 17, 700));
    titleLabel->setWordWrap(true);
    root->addWidget(titleLabel);

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Created without a parent; setWidget() below hands it to the scroll area, which then owns it.
    content_ = new QWidget;
    content_->setFixedWidth(contentWidth);
    auto *column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(14);

    // Start date.
    auto *startRow = new QHBoxLayout;
    startLabel_ = new QLabel(content_);
    startLabel_->setObjectName(QStringLiteral("startLabel"));
    startLabel_->setFont(KvoFonts::font(KvoFonts::body(), 14, 600));
    auto *pickDate = new QPushButton(kestrova::tr(QStringLiteral("Dátum")), content_);
    pickDate->setObjectName(QStringLiteral("pickStart"));
    pickDate->setProperty(kvoButtonProperty, KvoButton::outlined);
    pickDate->setIcon(month_grid::calendarIcon(KvoInk::text2(), 16));
    connect(pickDate, &QPushButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("schedule"), [this] { return pickStart(); });
    });
    startRow->addWidget(startLabel_, 1);
    startRow->addWidget(pickDate);
    column->addLayout(startRow);

    // Day counts.
    auto *steppers = new QHBoxLayout;
    steppers->setSpacing(4);
    // The setter and getter lambdas work on the member itself, so the stepper keeps no value of
    // its own that could drift from it.
    steppers->addWidget(stepper(
                            QStringLiteral("PREP"), 0xFFB98900, [this](int v) { prep_ = v; },
                            [this] { return prep_; }, &prepStepper_),
                        0, Qt::AlignTop);
    steppers->addWidget(stepper(
                            QStringLiteral("SHOOT"), 0xFFC62828, [this](int v) { shoot_ = v; },
                            [this] { return shoot_; }, &shootStepper_),
                        0, Qt::AlignTop);
    steppers->addWidget(stepper(
                            QStringLiteral("WRAP"), 0xFFB98900, [this](int v) { wrap_ = v; },
                            [this] { return wrap_; }, &wrapStepper_),
                        0, Qt::AlignTop);
    auto *holdColumn = new QVBoxLayout;
    holdColumn->setSpacing(2);
    // Goes through setHoldCount() instead of a plain assignment, because lowering the count may
    // also have to drop chosen days.
    holdColumn->addWidget(stepper(
        QStringLiteral("HOLD"), 0xFF1A56C4, [this](int v) { setHoldCount(v); },
        [this] { return holdCount_; }, &holdStepper_));
    holdButton_ = new QPushButton(content_);
    holdButton_->setObjectName(QStringLiteral("pickHold"));
    holdButton_->setProperty(kvoButtonProperty, KvoButton::text);
    connect(holdButton_, &QPushButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("schedule"), [this] { return pickHold(); });
    });
    holdColumn->addWidget(holdButton_, 0, Qt::AlignHCenter);
    auto *holdBox = new QWidget(content_);
    holdBox->setLayout(holdColumn);
    holdColumn->setContentsMargins(0, 0, 0, 0);
    steppers->addWidget(holdBox, 0, Qt::AlignTop);
    column->addLayout(steppers);

    // Base rate.
    auto *rateRow = new QHBoxLayout;
    auto *rateLabel =
        new QLabel(kestrova::tr(QStringLiteral("Rental fee alapérték (Ft/nap)")), content_);
    rateLabel->setWordWrap(true);
    rate_ = new QLineEdit(content_);
    rate_->setObjectName(QStringLiteral("rate"));
    rate_->setFixedWidth(120);
    rate_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    rate_->setPlaceholderText(QStringLiteral("0"));
    rate_->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    // Set before the connection below, so the stored rate does not run the check when the dialog
    // opens.
    rate_->setText(rateText(location_.alap_rate));
    // Unreadable text is saved as no rate; the field's outline says so while typing.
    connect(rate_, &QLineEdit::textChanged, this, [this](const QString &text) {
        // Blank text is not marked as bad, since leaving the rate out is allowed.
        const bool bad = !text.trimmed().isEmpty() && !parseDecimalInput(text);
        rate_->setProperty("invalid", bad);
        rate_->setStyleSheet(bad ? QStringLiteral("QLineEdit { border: 1px solid %1; }")
                                       .arg(QColor::fromRgba(Kvo::error).name())
                                 : QString());
    });
    auto *suffix = new QLabel(QStringLiteral("Ft"), content_);
    rateRow->addWidget(rateLabel, 1);
    rateRow->addWidget(rate_);
    rateRow->addWidget(suffix);
    column->addLayout(rateRow);

    // Summary: the ranges as text and as a calendar.
    auto *summary = new QFrame(content_);
    summary->setObjectName(QStringLiteral("summary"));
    summary->setProperty(kvoRoleProperty, "card");
    auto *summaryColumn = new QVBoxLayout(summary);
    summaryColumn->setContentsMargins(10, 10, 10, 10);
    auto *summaryTop = new QHBoxLayout;
    range_ = new QLabel(summary);
    range_->setObjectName(QStringLiteral("rangeText"));
    range_->setWordWrap(true);
    range_->setFont(KvoFonts::font(KvoFonts::body(), 12, 600));
    bigView_ = new QToolButton(summary);
    bigView_->setObjectName(QStringLiteral("bigView"));
    bigView_->setAutoRaise(true);
    bigView_->setIcon(month_grid::expandIcon(KvoInk::text2(), 18));
    bigView_->setToolTip(kestrova::tr(QStringLiteral("Naptárnézet nagyban")));
    // The values are read at the click, so the large calendar shows the current edits, saved or
    // not.
    connect(bigView_, &QToolButton::clicked, this, [this] {
        runReported(MiniScheduleCalendar::showBig(this, start_, prep_, shoot_, wrap_, holdCount_,
                                                  hold_, location_.displayNev()),
                    QStringLiteral("schedule"));
    });
    summaryTop->addWidget(range_, 1);
    summaryTop->addWidget(bigView_, 0, Qt::AlignTop);
    summaryColumn->addLayout(summaryTop);
    // Starts with an empty schedule; the refresh() at the end of the constructor fills it.
    calendar_ = new MiniScheduleCalendar(ScheduleDays{}, 18, true, summary);
    summaryColumn->addWidget(calendar_);
    column->addWidget(summary);

    // Note.
    auto *note = new QLabel(
        kestrova::tr(QStringLiteral("A secu és a budget hozzáadáskor automatikusan ezekből a "
                                    "napokból tölt. A bázist külön, a „Kiegészítő helyszínek\" "
                                    "résznél add hozzá.")),
        content_);
    note->setObjectName(QStringLiteral("note"));
    note->setWordWrap(true);
    note->setFont(KvoFonts::font(KvoFonts::body(), 11, 400));
    setInk(note, KvoInk::muted());
    column->addWidget(note);
    column->addStretch();

    scroll_->setWidget(content_);
    root->addWidget(scroll_, 1);

    // Actions.
    auto *actions = new QHBoxLayout;
    actions->addStretch();
    cancel_ = new QPushButton(kestrova::tr(QStringLiteral("Mégse")), this);
    cancel_->setObjectName(QStringLiteral("cancel"));
    cancel_->setProperty(kvoButtonProperty, KvoButton::text);
    saveButton_ = new QPushButton(kestrova::tr(QStringLiteral("Mentés")), this);
    saveButton_->setObjectName(QStringLiteral("save"));
    saveButton_->setProperty(kvoButtonProperty, KvoButton::filled);
    // With autoDefault off here and on Cancel, Enter in the rate field presses neither of them.
    saveButton_->setAutoDefault(false);
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(saveButton_, &QPushButton::clicked, this, [this] {
        // The explicit this-> is needed because the constructor's parameter save hides the method
        // of the same name.
        launchBound(this, QStringLiteral("schedule"), [this] { return this->save(); });
    });
    actions->addWidget(cancel_);
    actions->addWidget(saveButton_);
    root->addLayout(actions);

    // The snack bar for a failed save, over the bottom of the dialog.
    snack_ = new QFrame(this);
    // The bar is in no layout; showSnack() sizes and places it by hand.
    snack_->setObjectName(QStringLiteral("snackBar"));
    snack_->setProperty(kvoRoleProperty, "snackbar");
    auto *snackLayout = new QHBoxLayout(snack_);
    snackLayout->setContentsMargins(14, 10, 14, 10);
    snackText_ = new QLabel(snack_);
    snackText_->setObjectName(QStringLiteral("snackText"));
    snackText_->setWordWrap(true);
    snackLayout->addWidget(snackText_);
    // Hidden explicitly, otherwise it would appear together with the dialog.
    snack_->hide();

    // Must come last: refresh() uses the labels, buttons, steppers and calendar created above.
    refresh();
}

void LocationScheduleDialog::showEvent(QShowEvent *event) {
    // Texts take their final fonts only once the style has polished them: measure again.
    fitScroll();
    // A size that was set explicitly is kept; otherwise the dialog takes the size of its freshly
    // measured content.
    if (!testAttribute(Qt::WA_Resized)) adjustSize();
    QDialog::showEvent(event);
}

// Builds a title over a minus, value and plus row and stores the three widgets in out, where
// refresh() finds them to update the number. A click reads the value through current, passes the
// new one to onChange and then refreshes; at 3, plus calls onChange(4).
QWidget *LocationScheduleDialog::stepper(const QString &label, QRgb color,
                                         std::function<void(int)> onChange,
                                         std::function<int()> current, Stepper *out) {
    auto *box = new QWidget(content_);
    box->setObjectName(QStringLiteral("stepper") + label);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto *title = new QLabel(label, box);
    title->setFont(KvoFonts::font(KvoFonts::body(), 11, 700));
    setInk(title, QColor::fromRgba(color));
    column->addWidget(title, 0, Qt::AlignHCenter);
    auto *row = new QHBoxLayout;
    row->setSpacing(2);
    out->minus = new QToolButton(box);
    out->minus->setObjectName(QStringLiteral("minus"));
    out->minus->setText(QStringLiteral("−"));
    out->minus->setAutoRaise(true);
    out->value = new QLabel(box);
    out->value->setObjectName(QStringLiteral("value"));
    out->value->setAlignment(Qt::AlignCenter);
    out->value->setMinimumWidth(26);
    out->value->setFont(KvoFonts::font(KvoFonts::body(), 15, 700));
    out->plus = new QToolButton(box);
    out->plus->setObjectName(QStringLiteral("plus"));
    out->plus->setText(QStringLiteral("+"));
    out->plus->setAutoRaise(true);
    // The minus button only acts above 0; plus has no upper bound.
    connect(out->minus, &QToolButton::clicked, this, [this, onChange, current] {
        // Tested again at the click although refresh() also disables the button at 0.
        if (current() <= 0) return;
        onChange(current() - 1);
        refresh();
    });
    connect(out->plus, &QToolButton::clicked, this, [this, onChange, current] {
        onChange(current() + 1);
        refresh();
    });
    row->addWidget(out->minus);
    row->addWidget(out->value);
    row->addWidget(out->plus);
    column->addLayout(row);
    return box;
}

// Sets how many hold days there are, at least 0, and keeps the chosen set within that number.
// Lowering 3 to 2 with 3, 5 and 9 March chosen removes 9 March; with only two chosen, nothing is
// removed. The caller refreshes.
void LocationScheduleDialog::setHoldCount(int count) {
    holdCount_ = std::max(0, count);
    // Fewer hold days than chosen: drop the latest (keys sort in date order).
    while (hold_.size() > holdCount_) {
        hold_.remove(*std::max_element(hold_.begin(), hold_.end()));
    }
}

void LocationScheduleDialog::setStart(QDate start) {
    start_ = start;
    refresh();
}

// Returns the run of days that shoot and hold days share, beginning at the start date, or an empty
// list without a start. A start of 7 March with 3 shoot and 2 hold days gives 7 to 11 March.
// pickHold() offers these days and save() fills up from them.
QList<QDate> LocationScheduleDialog::mainWindow() const {
    QList<QDate> days;
    if (!start_.isValid()) return days;
    const int n = shoot_ + holdCount_;
    days.reserve(n);
    // Calendar days: adding multiples of 24 hours would repeat or skip a date at a clock change.
    for (int i = 0; i < n; ++i) days.append(start_.addDays(i));
    return days;
}

// Builds the summary line by counting prep back from the start and wrap on from the end of the
// shoot. With a start of 10 March, 2 prep, 3 shoot, 1 hold and 2 wrap days the ranges are PREP
// 3.8.–3.9., SHOOT 3.10.–3.13. and WRAP 3.14.–3.15. Prep and wrap are left out at 0.
QString LocationScheduleDialog::rangeText() const {
    if (!start_.isValid()) return QStringLiteral("—");
    QStringList segments;
    const QString dash = QStringLiteral("–");
    if (prep_ > 0) {
        segments << QStringLiteral("PREP ") + shortDate(start_.addDays(-prep_)) + dash +
                        shortDate(start_.addDays(-1));
    }
    // The start date is itself the first day, hence the -1: four days from 10 March end on 13
    // March.
    const QDate shootEnd = start_.addDays(shoot_ + holdCount_ - 1);
    QString shoot = QStringLiteral("SHOOT ") + shortDate(start_) + dash + shortDate(shootEnd);
    if (holdCount_ > 0) {
        shoot += QStringLiteral(" (%1 forgatási + %2 hold)").arg(shoot_).arg(holdCount_);
    }
    segments << shoot;
    if (wrap_ > 0) {
        segments << QStringLiteral("WRAP ") + shortDate(shootEnd.addDays(1)) + dash +
                        shortDate(shootEnd.addDays(wrap_));
    }
    return segments.join(QStringLiteral("  ·  "));
}

// Gives the rate as whole forints without grouping, so 12500.4 becomes "12500". No rate, 0 and
// non-finite values give an empty string, which lets the placeholder show.
QString LocationScheduleDialog::rateText(std::optional<double> rate) {
    if (!rate || *rate == 0 || !std::isfinite(*rate)) return QString();
    const double rounded = std::round(*rate);  // halves away from zero
    // Rounding -0.4 gives a negative zero, which compares equal to 0 and so is shown without a
    // sign.
    if (rounded == 0) return QStringLiteral("0");
    // The 'f' format avoids exponents; the default format would turn 1500000 into "1.5e+06".
    return QString::number(rounded, 'f', 0);
}

// Writes the working members into the widgets. Call it after changing any of them, as the widgets
// do not follow by themselves.
void LocationScheduleDialog::refresh() {
    startLabel_->setText(start_.isValid() ? QStringLiteral("Forgatás kezdete: %1.%2.%3.")
                                                .arg(start_.year())
                                                .arg(start_.month())
                                                .arg(start_.day())
                                          : kestrova::tr(QStringLiteral("Forgatás kezdete: —")));
    const std::pair<Stepper *, int> steppers[] = {{&prepStepper_, prep_},
                                                  {&shootStepper_, shoot_},
                                                  {&wrapStepper_, wrap_},
                                                  {&holdStepper_, holdCount_}};
    for (const auto &[s, value] : steppers) {
        s->value->setText(QString::number(value));
        s->minus->setEnabled(value > 0);
    }
    holdButton_->setText(holdCount_ > 0
                             ? QStringLiteral("%1/%2 kijelölve ✎").arg(hold_.size()).arg(holdCount_)
                             : QStringLiteral("melyik napok? ✎"));
    // The same condition as the guard at the top of pickHold(): without a start or a hold day
    // there is nothing to choose.
    holdButton_->setEnabled(start_.isValid() && holdCount_ > 0);
    range_->setText(rangeText());
    bigView_->setVisible(start_.isValid());
    calendar_->setSchedule(daysOf(start_, prep_, shoot_, wrap_, holdCount_, hold_));
    calendar_->setVisible(start_.isValid());
    cancel_->setEnabled(!saving_);
    saveButton_->setEnabled(!saving_);
    // Comes after the calendar and texts are updated, because they change the height being
    // measured.
    fitScroll();
}

void LocationScheduleDialog::fitScroll() {
    // Show the whole content when the screen allows; scroll beyond that.
    // Nested layouts cache the calendar's old height; drop every cache before measuring.
    for (QLayout *nested : content_->findChildren<QLayout *>()) nested->invalidate();
    QLayout *layout = content_->layout();
    layout->invalidate();
    layout->activate();
    // Wrapped labels grow taller as they get narrower, so the height is asked for at the real
    // content width.
    const int wanted = layout->hasHeightForWidth() ? layout->totalHeightForWidth(contentWidth)
                                                   : layout->totalSizeHint().height();
    // Leaves room for the vertical scroll bar, so that it does not cover the fixed-width content
    // when it appears.
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll_);
    scroll_->setMinimumWidth(contentWidth + bar + 8);
    // Content of 480 pixels gets its full 480; content of 900 gets 560 and scrolls.
    scroll_->setMinimumHeight(std::min(wanted, 560));
}

// Opens the picker on the current start, or on today if there is none. A cancelled picker returns
// no date and leaves the schedule as it was.
QCoro::Task<> LocationScheduleDialog::pickStart() {
    QPointer<LocationScheduleDialog> self(this);
    const std::optional<QDate> picked =
        co_await pickDate(this, QStringLiteral("startPicker"),
                          start_.isValid() ? start_ : QDate::currentDate(), QDate(2020, 1, 1),
                          QDate(2035, 1, 1));
    if (!self || !picked) co_return;
    setStart(*picked);
}

// Lets the user tick up to holdCount_ days of the shoot window as hold days. The chips change a
// working copy, which replaces hold_ once the picker has closed.
QCoro::Task<> LocationScheduleDialog::pickHold() {
    if (!start_.isValid() || holdCount_ <= 0) co_return;
    QPointer<LocationScheduleDialog> self(this);
    // Shared, because the chip handlers and this coroutine both use the set and may end at
    // different times.
    auto working = std::make_shared<QSet<QString>>(hold_);
    // Can be fixed here because open() makes the picker modal, so the stepper behind it cannot be
    // clicked meanwhile.
    const int limit = holdCount_;

    QPointer<QDialog> picker = new QDialog(this);
    picker->setObjectName(QStringLiteral("holdPicker"));
    picker->setWindowTitle(kestrova::tr(QStringLiteral("Hold-napok kijelölése")));
    picker->setFixedWidth(380);
    auto *layout = new QVBoxLayout(picker);
    auto *heading = new QLabel(picker->windowTitle(), picker);
    heading->setFont(KvoFonts::font(KvoFonts::body(), 16, 700));
    layout->addWidget(heading);
    auto *line = new QLabel(picker);
    line->setObjectName(QStringLiteral("holdSummary"));
    line->setWordWrap(true);
    setInk(line, KvoInk::text2());
    layout->addWidget(line);
    auto updateLine = [line, working, limit] {
        line->setText(
            QStringLiteral("Kijelölve: %1 / %2 hold-nap (a többi nap forgatási nap marad)")
                .arg(working->size())
                .arg(limit));
    };
    updateLine();

    auto *chips = new QGridLayout;
    chips->setSpacing(6);
    const QList<QDate> window = mainWindow();
    const QString chipStyle = QStringLiteral(
        "QPushButton[kvoButton=\"chip\"]:checked { background-color: #FDF2CC; color: #3F444C; }");
    for (int i = 0; i < window.size(); ++i) {
        const QString key = MiniScheduleCalendar::dayKey(window.at(i));
        auto *chip = new QPushButton(shortDate(window.at(i)), picker);
        chip->setObjectName(QStringLiteral("chip_") + key);
        chip->setProperty(kvoButtonProperty, KvoButton::chip);
        chip->setStyleSheet(chipStyle);
        chip->setCheckable(true);
        // Checked before toggled is connected, so marking the days already chosen does not run the
        // handler.
        chip->setChecked(working->contains(key));
        chip->setAutoDefault(false);
        connect(chip, &QPushButton::toggled, picker,
                [chip, key, working, limit, updateLine](bool on) {
                    if (on) {
                        // Full: the tap changes nothing.
                        if (working->size() >= limit) {
                            // Without the blocker, unchecking the chip would emit toggled again
                            // and re-enter this handler.
                            const QSignalBlocker block(chip);
                            chip->setChecked(false);
                            return;
                        }
                        working->insert(key);
                    } else {
                        working->remove(key);
                    }
                    updateLine();
                });
        // Six chips to a row: i = 7 lands in row 1, column 1, both counted from 0.
        chips->addWidget(chip, i / 6, i % 6);
    }
    layout->addLayout(chips);
    auto *actions = new QHBoxLayout;
    actions->addStretch();
    auto *done = new QPushButton(kestrova::tr(QStringLiteral("Kész")), picker);
    done->setObjectName(QStringLiteral("done"));
    done->setProperty(kvoButtonProperty, KvoButton::text);
    connect(done, &QPushButton::clicked, picker, &QDialog::accept);
    actions->addWidget(done);
    layout->addLayout(actions);

    picker->open();
    co_await DialogFinished(picker);
    // The picker is a child of this dialog and may already have been deleted with it; the QPointer
    // is null then.
    if (picker) picker->deleteLater();
    if (!self) co_return;
    // However the picker closed, its choice stands.
    hold_ = *working;
    refresh();
}

// Collects the edited values, fills in hold days that were not chosen and awaits the save
// callback. saving_ blocks a second run until this one ends.
QCoro::Task<> LocationScheduleDialog::save() {
    if (saving_) co_return;
    saving_ = true;
    // Disables Save and Cancel before the first await.
    refresh();

    LocationScheduleUpdate update;
    update.locationId = location_.id;
    update.shootStart = start_;
    update.prepDays = prep_;
    update.shootDays = shoot_;
    update.wrapDays = wrap_;
    update.alapRate = parseDecimalInput(rate_->text());
    // The filling below works on a copy, so after a failed save the dialog still holds only the
    // days the user picked.
    QSet<QString> hold = hold_;
    if (start_.isValid() && hold.size() < holdCount_) {
        // Hold days not chosen are the last days of the shoot window.
        const QList<QDate> window = mainWindow();
        // Walks back from the last day. With a window of 7 to 11 March, 2 hold days and only 8
        // March chosen, it adds 11 March and stops. Had 11 March been the chosen one, inserting it
        // again would change nothing and 10 March would follow.
        for (auto it = window.crbegin(); it != window.crend(); ++it) {
            if (hold.size() >= holdCount_) break;
            hold.insert(MiniScheduleCalendar::dayKey(*it));
        }
    }
    update.holdNapok = QStringList(hold.begin(), hold.end());
    // A QSet has no fixed order; sorting the keys puts the days in date order.
    update.holdNapok.sort();

    QPointer<LocationScheduleDialog> self(this);
    // Without a callback from the caller, a default one is made at the first save and kept for
    // later tries.
    if (!save_) save_ = saveThrough(std::make_shared<LocationService>());
    bool failed = false;
    QString message;
    std::optional<QString> warning;
    try {
        // The update may be moved away, since another try builds a new one from the members.
        warning = co_await save_(std::move(update));
    } catch (const std::exception &e) {
        failed = true;
        // The text is copied here because the exception object does not outlive the handler.
        message = QString::fromUtf8(e.what());
    } catch (...) {
        failed = true;
        message = kestrova::tr(QStringLiteral("Hiba"));
    }
    // The dialog may have been deleted or closed during the await, for instance with Escape, which
    // the disabled buttons do not prevent. The result is then dropped.
    if (!self || !isVisible()) co_return;
    if (!failed) {
        // Saved: the dialog closes with true; a copy that did not go through is a warning over
        // the window the dialog was opened from.
        QWidget *window = parentWidget() ? parentWidget()->window() : nullptr;
        accept();
        // Shown over the parent's window, because a bar inside this dialog would vanish with it.
        if (warning && window) showSnackBar(window, *warning);
        co_return;
    }
    // Cleared only on failure, which enables the buttons again for another try.
    saving_ = false;
    refresh();
    showSnack(message);
}

// Shows a message across the bottom of the dialog for four seconds.
void LocationScheduleDialog::showSnack(const QString &text) {
    snackText_->setText(text);
    const int margin = 12;
    const int w = width() - 2 * margin;
    // The width is fixed first, so that adjustSize() can work out the height of the wrapped text.
    // A dialog 444 wide gives a bar of 420.
    snack_->setFixedWidth(w);
    snack_->adjustSize();
    snack_->move(margin, height() - snack_->height() - margin);
    snack_->show();
    snack_->raise();
    // Hides the bar only if it still shows this message. If a second one arrives after 3 seconds,
    // the first timer leaves it alone and its own timer hides it at 7. Using snack_ as context
    // cancels the timer when the bar is deleted.
    QTimer::singleShot(4000, snack_, [snack = snack_, text] {
        if (snack->findChild<QLabel *>()->text() == text) snack->hide();
    });
}

namespace {

// Turns the dialog's update into a service call. A returned copy failure becomes the warning text,
// while an exception passes on to save(), which treats it as a failed save.
QCoro::Task<std::optional<QString>> saveWithService(std::shared_ptr<LocationService> service,
                                                    LocationScheduleUpdate update) {
    // The dialog marks a missing start with an invalid date; the service takes an empty optional
    // instead.
    const std::optional<QDate> start =
        update.shootStart.isValid() ? std::optional<QDate>(update.shootStart) : std::nullopt;
    const std::optional<ScheduleCopyFailure> failure = co_await service->updateSchedule(
        update.locationId, update.alapRate, update.holdNapok, update.prepDays, update.shootDays,
        start, update.wrapDays);
    if (failure) co_return failure->message;
    co_return std::nullopt;
}

}  // namespace

SaveLocationSchedule LocationScheduleDialog::saveThrough(std::shared_ptr<LocationService> service) {
    // The lambda is not a coroutine itself. It passes the service and the update by value to
    // saveWithService(), whose frame keeps them alive even if the lambda is destroyed during the
    // call.
    return [service](LocationScheduleUpdate update) {
        return saveWithService(service, std::move(update));
    };
}

// Opens the dialog, waits for it to finish and returns true only if it was accepted, which happens
// after a successful save.
QCoro::Task<bool> LocationScheduleDialog::edit(QWidget *context, Location location,
                                               SaveLocationSchedule save) {
    QPointer<LocationScheduleDialog> dialog =
        new LocationScheduleDialog(std::move(location), std::move(save), context);
    // open() returns at once, unlike exec(), so the wait happens in the co_await without a nested
    // event loop.
    dialog->open();
    const int code = co_await DialogFinished(dialog);
    // The dialog belongs to context and may have been deleted along with it, so it is checked
    // before being released.
    if (dialog) dialog->deleteLater();
    co_return code == QDialog::Accepted;
}
