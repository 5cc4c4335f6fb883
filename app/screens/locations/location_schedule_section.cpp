/*
 * Shows one location's shooting schedule and its availability ranges in two panels, side by side
 * or stacked by width. Schedule edits go through a dialog that does the saving; afterwards the
 * location is read again and its panel rebuilt. Availability edits change the local list avail_
 * first, whether they come from a day click, the range dialog or a row's remove button. They then
 * meet in saveAvail, which tidies the list, redraws and requests a write. An optional large view
 * shows the same list and is redrawn with the small calendar. The editing steps are coroutines, so
 * after a wait they check that the section still exists before touching its members.
 */
#include "screens/locations/location_schedule_section.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>
#include <exception>

#include "l10n/i18n_runtime.h"
#include "widgets/dialog_wait.h"
#include "screens/locations/location_availability.h"
#include "screens/locations/location_schedule_dialog.h"
#include "screens/pool/pool_flow_layout.h"
#include "services/frame/run_reported.h"
#include "services/locations/location_service.h"
#include "services/recce/recce_service.h"
#include "theme/kvo_ink.h"
#include "theme/theme.h"
#include "widgets/answer_buttons.h"
#include "widgets/availability_calendar.h"
#include "widgets/date_pick_dialog.h"
#include "widgets/mini_schedule_calendar.h"
#include "widgets/snack_bar.h"

namespace {

// The order matters: the legends and the range dialog's chips are built in it, and the dialog
// matches chip i to entry i of this list.
const QStringList kStatuses{QStringLiteral("ok"), QStringLiteral("no"), QStringLiteral("maybe")};

// Sets both text roles, so the same helper works for labels, which draw with WindowText, and for
// buttons, which draw with ButtonText.
void setInk(QWidget *widget, const QColor &color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

// Word wrap is on by default here; a caller that needs a single line, such as the note in a range
// row, has to switch it off again.
QLabel *small(const QString &text, QWidget *parent, bool muted = false) {
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setFont(KvoFonts::font(KvoFonts::body(), 12));
    if (muted) setInk(label, KvoInk::muted());
    return label;
}

// An exception_ptr cannot be inspected directly, so it is rethrown and caught by type. The pointer
// must not be null; saveAvail checks that before calling.
QString errorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("?");
    }
}

// A status without a colour of its own falls back to the "ok" colour, so a range row still gets a
// visible dot. The legend handles that case differently and draws nothing.
QColor statusColor(const QString &status) {
    return QColor::fromRgba(AvailabilityCalendar::colorOf(status).value_or(AvailabilityCalendar::okColor));
}

// A round dot of a colour.
class Dot : public QWidget {
public:
    // The radius decides the shape: side 10 with radius 5 gives a full circle, as in the range
    // rows, while side 11 with radius 2.5 gives a square with soft corners, as in the legend.
    Dot(QColor color, int side, qreal radius, QWidget *parent)
        : QWidget(parent), color_(std::move(color)), radius_(radius) {
        setFixedSize(side, side);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // An invalid colour paints nothing, but the widget keeps its fixed size, so the text
        // beside it stays aligned.
        p.setBrush(color_.isValid() ? color_ : QColor(Qt::transparent));
        p.drawRoundedRect(QRectF(rect()), radius_, radius_);
    }

private:
    QColor color_;
    qreal radius_;
};

// Keeps a calendar at most 300 px wide, anchored top left.
QWidget *capped(QWidget *calendar, QWidget *parent) {
    auto *box = new QWidget(parent);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    calendar->setMaximumWidth(300);
    // Adding the calendar to this layout also makes it a child of the box, so it is hidden and
    // deleted together with the box when the schedule is rebuilt.
    row->addWidget(calendar, 1, Qt::AlignTop | Qt::AlignLeft);
    row->addStretch(0);
    return box;
}

}  // namespace

// Members are initialised in the order the class declares them, whatever the order written here.
// Because avail_ is copied out of loc_, loc_ has to be declared before it. From then on avail_ is
// the working copy that the availability code reads and edits; loc_.availability is not used again
// here.
LocationScheduleSection::LocationScheduleSection(Location location,
                                                 std::shared_ptr<LocationService> service,
                                                 std::function<void()> onChanged, QWidget *parent)
    : QWidget(parent),
      loc_(std::move(location)),
      avail_(loc_.availability),
      svc_(std::move(service)),
      onChanged_(std::move(onChanged)),
      availWrites_(this, [this] { return writeAvail(); }) {
    setObjectName(QStringLiteral("scheduleSection"));
    // The default editor: the schedule dialog, saving through this section's service. openSchedule
    // only relies on the returned bool, true meaning saved.
    editor_ = [this](QWidget *context, Location l) {
        return LocationScheduleDialog::edit(context, std::move(l),
                                            LocationScheduleDialog::saveThrough(svc_));
    };
    row_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(12);

    // Schedule panel.
    auto *scheduleBody = new QWidget(this);
    scheduleBody_ = new QVBoxLayout(scheduleBody);
    scheduleBody_->setContentsMargins(0, 0, 0, 0);
    scheduleBody_->setSpacing(8);
    bigSchedule_ = new QToolButton(this);
    bigSchedule_->setObjectName(QStringLiteral("bigSchedule"));
    bigSchedule_->setIcon(month_grid::expandIcon(KvoInk::text2(), 16));
    bigSchedule_->setAutoRaise(true);
    bigSchedule_->setToolTip(kestrova::tr(QStringLiteral("Naptárnézet nagyban")));
    connect(bigSchedule_, &QToolButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("schedule"), [this]() -> QCoro::Task<> {
            // Without a start date a null QDate is passed, though buildSchedule hides this button
            // in that case.
            co_await MiniScheduleCalendar::showBig(
                this, loc_.shoot_start.value_or(QDate()), loc_.prep_days, loc_.shoot_days,
                loc_.wrap_days, int(loc_.hold_napok.size()),
                QSet<QString>(loc_.hold_napok.begin(), loc_.hold_napok.end()), loc_.displayNev());
        });
    });
    setup_ = new QPushButton(KvoIcons::icon(KvoGlyph::gear, KvoInk::text2(), 15),
                             kestrova::tr(QStringLiteral("Beállítás")), this);
    setup_->setObjectName(QStringLiteral("scheduleSetup"));
    setup_->setProperty(kvoButtonProperty, KvoButton::text);
    connect(setup_, &QPushButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("schedule"), [this] { return openSchedule(); });
    });
    // The panel is assembled before buildSchedule fills it. The body widget and its layout already
    // exist, so later rebuilds replace only the body's contents and leave the header buttons in
    // place.
    schedulePanel_ = blockBox(kestrova::tr(QStringLiteral("FORGATÁSI NAPOK")), KvoGlyph::calendar,
                              scheduleBody, {bigSchedule_, setup_});
    schedulePanel_->setObjectName(QStringLiteral("schedulePanel"));
    // Needs scheduleBody_ and bigSchedule_ to be set already, since it fills the first and shows
    // or hides the second.
    buildSchedule();

    // Availability panel.
    auto *availBody = new QWidget(this);
    auto *column = new QVBoxLayout(availBody);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto *legends = new QWidget(availBody);
    auto *flow = new PoolFlowLayout(legends, 10);
    for (const QString &s : kStatuses) flow->addWidget(legend(s));
    column->addWidget(legends);
    availCal_ = new AvailabilityCalendar(
        LocationAvailability::toVariant(avail_),
        [this](QDate day) {
            launchBound(this, QStringLiteral("availability"), [this, day] { return cycleDay(day); });
        },
        30, availBody);
    availCal_->setObjectName(QStringLiteral("availCalendar"));
    column->addWidget(capped(availCal_, availBody));
    column->addWidget(small(kestrova::tr(QStringLiteral(
                                "Kattints egy napra az állapot váltásához, vagy adj meg időszakot a + "
                                "gombbal.")),
                            availBody, true));
    rangesLine_ = new QPushButton(availBody);
    rangesLine_->setObjectName(QStringLiteral("rangesLine"));
    rangesLine_->setProperty(kvoButtonProperty, KvoButton::text);
    rangesLine_->setIcon(KvoIcons::icon(KvoGlyph::checklist, KvoInk::text2(), 14));
    // The ranges line opens the same large view as the expand button in the header, because the
    // list of ranges is shown only there.
    connect(rangesLine_, &QPushButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("availability"), [this] { return availNagyban(); });
    });
    column->addWidget(rangesLine_, 0, Qt::AlignLeft);
    auto *bigAvail = new QToolButton(this);
    bigAvail->setObjectName(QStringLiteral("bigAvail"));
    bigAvail->setIcon(month_grid::expandIcon(KvoInk::text2(), 16));
    bigAvail->setAutoRaise(true);
    bigAvail->setToolTip(kestrova::tr(QStringLiteral("Elérhetőség nagyban")));
    connect(bigAvail, &QToolButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("availability"), [this] { return availNagyban(); });
    });
    auto *addRange = new QPushButton(KvoIcons::icon(KvoGlyph::plus, KvoInk::text2(), 15),
                                     kestrova::tr(QStringLiteral("Időszak")), this);
    addRange->setObjectName(QStringLiteral("addRange"));
    addRange->setProperty(kvoButtonProperty, KvoButton::text);
    connect(addRange, &QPushButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("availability"), [this] { return addAvail(); });
    });
    availPanel_ = blockBox(kestrova::tr(QStringLiteral("ELÉRHETŐSÉG")), KvoGlyph::checkCircle,
                           availBody, {bigAvail, addRange});
    availPanel_->setObjectName(QStringLiteral("availPanel"));

    row_->addWidget(schedulePanel_, 1, Qt::AlignTop);
    row_->addWidget(availPanel_, 1, Qt::AlignTop);
    // The first refresh sets the text and visibility of the ranges line, which was created without
    // text. It needs availCal_ and rangesLine_ to exist.
    refreshAvail();
}

// Builds a titled panel around a body. The body and the trailing buttons are created by the caller
// with the section as parent; here they become children of the box, which owns them from then on.
QWidget *LocationScheduleSection::blockBox(const QString &title, KvoGlyph icon, QWidget *body,
                                           QList<QWidget *> trailing) {
    const KvoTokens &t = Kvo::t(this);
    auto *box = new QFrame(this);
    box->setObjectName(QStringLiteral("blockBox"));
    box->setStyleSheet(QStringLiteral("QFrame#blockBox { background: %1; border: 1px solid %2;"
                                      " border-radius: 12px; }")
                           .arg(QColor::fromRgba(t.surface).name(), QColor::fromRgba(t.hairline).name()));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(12, 10, 12, 12);
    column->setSpacing(8);
    auto *head = new QHBoxLayout;
    head->setSpacing(6);
    auto *iconLabel = new QLabel(box);
    iconLabel->setPixmap(KvoIcons::pixmap(icon, KvoInk::muted(), 15));
    head->addWidget(iconLabel);
    auto *titleLabel = new QLabel(title, box);
    titleLabel->setFont(KvoFonts::font(KvoFonts::body(), 11, 800, 0.6));
    setInk(titleLabel, KvoInk::text2());
    // The title takes all the spare width, which pushes the trailing buttons to the right edge in
    // the order given.
    head->addWidget(titleLabel, 1);
    for (QWidget *w : trailing) {
        w->setParent(box);
        head->addWidget(w);
    }
    column->addLayout(head);
    body->setParent(box);
    column->addWidget(body);
    return box;
}

QWidget *LocationScheduleSection::legend(const QString &status) {
    auto *item = new QWidget(this);
    auto *row = new QHBoxLayout(item);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    // The optional is kept, not replaced by a default, so a status without a colour gives an
    // invalid QColor and an invisible dot next to its label.
    const auto color = AvailabilityCalendar::colorOf(status);
    row->addWidget(new Dot(color ? QColor::fromRgba(*color) : QColor(), 11, 2.5, item));
    row->addWidget(small(AvailabilityCalendar::labelFor(status), item));
    return item;
}

// Builds the one-line summary. A start on 10 March with 2 prep, 3 shoot, 1 hold and 1 wrap day
// reads "Forgatás: 3.10-től · 2 prep + 3 shoot + 1 hold + 1 wrap". The hold part is left out when
// there are no hold days, while the other counts appear even when they are 0. Without a start the
// result is empty.
QString LocationScheduleSection::summary(const Location &l) {
    if (!l.shoot_start) return {};
    QString text = QStringLiteral("Forgatás: %1.%2-től · %3 prep + %4 shoot")
                       .arg(l.shoot_start->month())
                       .arg(l.shoot_start->day())
                       .arg(l.prep_days)
                       .arg(l.shoot_days);
    if (!l.hold_napok.isEmpty()) text += QStringLiteral(" + %1 hold").arg(l.hold_napok.size());
    text += QStringLiteral(" + %1 wrap").arg(l.wrap_days);
    return text;
}

// Rebuilds the whole panel body from loc_ instead of updating widgets in place, since the legend
// and calendar exist only when a start date is set. Called once by the constructor and again after
// each successful re-read.
void LocationScheduleSection::buildSchedule() {
    while (QLayoutItem *item = scheduleBody_->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // deleteLater only takes effect once control returns to the event loop. Hiding the
            // widget now keeps the old content from showing through the new until then.
            w->hide();
            w->deleteLater();
        }
        // takeAt hands over the layout item, and deleting it does not delete the widget it refers
        // to; that is why the two are released separately.
        delete item;
    }
    // The old calendar has just been scheduled for deletion. If there is no start date no new one
    // is made, so the pointer has to be cleared here.
    miniCal_ = nullptr;
    const bool hasStart = loc_.shoot_start.has_value();
    summary_ = small(hasStart ? summary(loc_)
                              : kestrova::tr(QStringLiteral(
                                    "Nincs megadva — a Beállítás gombbal adhatod meg.")),
                     scheduleBody_->parentWidget());
    summary_->setObjectName(QStringLiteral("scheduleSummary"));
    scheduleBody_->addWidget(summary_);
    if (hasStart) {
        scheduleLegend_ = MiniScheduleCalendar::legend(scheduleBody_->parentWidget());
        scheduleBody_->addWidget(scheduleLegend_);
        ScheduleDays days;
        days.start = *loc_.shoot_start;
        days.prep = loc_.prep_days;
        days.shoot = loc_.shoot_days;
        days.wrap = loc_.wrap_days;
        days.hold = QSet<QString>(loc_.hold_napok.begin(), loc_.hold_napok.end());
        days.holdCount = int(days.hold.size());
        miniCal_ = new MiniScheduleCalendar(days, 30, false, scheduleBody_->parentWidget());
        miniCal_->setObjectName(QStringLiteral("scheduleCalendar"));
        scheduleBody_->addWidget(capped(miniCal_, scheduleBody_->parentWidget()));
    }
    // The large view has nothing to show without a start date, so its button follows the same
    // condition as the small calendar.
    bigSchedule_->setVisible(hasStart);
}

// Brings everything that shows avail_ up to date: the small calendar, the count line and, if open,
// the large view. Call it after each change of avail_; saveAvail does so for the edits.
void LocationScheduleSection::refreshAvail() {
    availCal_->setAvailability(LocationAvailability::toVariant(avail_));
    rangesLine_->setText(QString::number(avail_.size()) + QLatin1Char(' ') +
                         kestrova::tr(QStringLiteral("időszak — a lista a nagy nézetben")));
    rangesLine_->setVisible(!avail_.isEmpty());
    if (largeView_) refreshLarge();
}

// Switches between two columns and one. In a row the panels are aligned to the top, so the shorter
// one is not stretched to the height of the taller; stacked, they fill their cell.
void LocationScheduleSection::applyWidth(int width) {
    const bool wide = width >= kWideFrom;
    // Both the flag and the actual direction are compared. The layout starts as a row, so a narrow
    // first width must still turn it even if wide_ already says narrow. Returning early also
    // avoids needless relayouts while the user drags the window edge.
    if (wide == wide_ && row_->direction() == (wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom))
        return;
    wide_ = wide;
    row_->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    row_->setAlignment(schedulePanel_, wide ? Qt::AlignTop : Qt::Alignment());
    row_->setAlignment(availPanel_, wide ? Qt::AlignTop : Qt::Alignment());
}

void LocationScheduleSection::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // Uses the section's own width, not the window's, so the panels stack whenever the space given
    // to this widget is small.
    applyWidth(event->size().width());
}

// ---- Schedule

QCoro::Task<> LocationScheduleSection::openSchedule() {
    QPointer<LocationScheduleSection> self(this);
    // A copy held in the coroutine frame, so the callable stays alive while the dialog is open
    // even if the section is destroyed.
    const ScheduleEditor editor = editor_;
    const bool saved = co_await editor(this, loc_);
    // The order of the test matters little, but both parts are needed: the section may be gone by
    // the time the dialog closes, and then no member may be used.
    if (!self || !saved) co_return;
    if (onChanged_) onChanged_();
    co_await refreshLoc();
}

// Reads the location again after a save. The service pointer and the id list are locals so that
// they outlive the section while the read is running.
QCoro::Task<> LocationScheduleSection::refreshLoc() {
    QPointer<LocationScheduleSection> self(this);
    const std::shared_ptr<LocationService> service = svc_;
    const QList<qint64> ids{loc_.id};
    QList<Location> rows;
    try {
        rows = co_await service->fetchByIds(ids);
    } catch (...) {
        // A failed read keeps the values shown so far. The save has already succeeded at this
        // point, so no error is shown to the user.
        co_return;
    }
    if (self) applyFresh(rows);
}

// Replaces loc_ with the row just read and rebuilds the schedule panel. Only one id was asked for,
// so the first row is the one; an empty result leaves everything as it was. avail_ is deliberately
// left alone here, so local availability edits survive a schedule refresh.
void LocationScheduleSection::applyFresh(const QList<Location> &rows) {
    if (rows.isEmpty()) return;
    // The status is not part of that read: keep the one shown.
    Location fresh = rows.first();
    fresh.status = loc_.status;
    // The custom label and colour are carried over from the old value together with the status;
    // without this the assignment below would replace them with whatever the read returned.
    fresh.custom_label = loc_.custom_label;
    fresh.custom_color = loc_.custom_color;
    loc_ = fresh;
    buildSchedule();
    // Emitted last, when loc_ and the panel already agree, so a receiver sees a finished state.
    emit locationRefreshed(loc_);
}

// ---- Availability

QCoro::Task<> LocationScheduleSection::cycleDay(QDate day) {
    avail_ = LocationAvailability::cycleDay(avail_, day);
    co_await saveAvail();
}

// The function availWrites_ runs for a write. It reads avail_ when it starts, not when the write
// was requested, so edits made in between are included.
QCoro::Task<> LocationScheduleSection::writeAvail() {
    // The newest list when the write starts.
    const QList<QJsonObject> list = avail_;
    // The list and the service are held by the coroutine frame, so both stay valid until the write
    // ends, whatever happens to the section or to avail_ meanwhile.
    const std::shared_ptr<LocationService> service = svc_;
    co_await service->setAvailability(loc_.id, list);
}

// The common end of each availability edit. The normalised list is shown at once, before the write
// has finished. The owner and the signal's receivers hear about it only after the write succeeded;
// on failure the error text appears in a snack bar.
QCoro::Task<> LocationScheduleSection::saveAvail() {
    QPointer<LocationScheduleSection> self(this);
    avail_ = LocationAvailability::normalize(avail_);
    refreshAvail();
    std::exception_ptr failure;
    try {
        co_await availWrites_.request();
        if (!self) co_return;
        if (onChanged_) onChanged_();
        emit availabilitySaved();
    } catch (...) {
        // The exception is only stored here and reported after the try block, where the check on
        // the section covers the failure path too.
        failure = std::current_exception();
    }
    if (failure && self) showSnackBar(window(), errorText(failure));
}

namespace {

// What the range dialog holds while it is open.
struct RangeState {
    QDate from, to;
    QString status = QStringLiteral("ok");
    // True while a date picker is open; further clicks on either date button are then ignored.
    bool picking = false;
    // Cleared when the dialog has finished, so that a picker answering afterwards discards its
    // date.
    bool open = true;
};

// The date picker of the range dialog: within the allowed span, opening on the nearest allowed
// day when the wanted one lies outside it.
QCoro::Task<> pickRangeDate(std::shared_ptr<RangeState> st, QPointer<QDialog> dialog, bool start,
                            std::function<void()> redraw) {
    if (st->picking || !dialog) co_return;
    st->picking = true;
    const QDate first(2024, 1, 1), last(2035, 1, 1);
    const QDate today = QDate::currentDate();
    // The start picker opens on the chosen start, else today. The end picker tries the chosen end,
    // then the chosen start, then today.
    const QDate wanted = start ? (st->from.isValid() ? st->from : today)
                               : (st->to.isValid() ? st->to : (st->from.isValid() ? st->from : today));
    const QString pickerName = start ? QStringLiteral("availPickFrom") : QStringLiteral("availPickTo");
    const QDate shown = LocationAvailability::clampPick(wanted, first, last);
    auto picking = pickDate(dialog, pickerName, shown, first, last);
    const std::optional<QDate> chosen = co_await picking;
    // Reset before the early return, so a cancelled picker does not block the date buttons.
    st->picking = false;
    // redraw uses raw pointers to the dialog's buttons, so it must not run once the dialog is
    // closed or destroyed.
    if (!st->open || !dialog || !chosen) co_return;
    if (start) {
        st->from = *chosen;
        // Keeps the end from falling before a new start. Choosing 10 March first sets both dates
        // to it, so a one-day range needs a single pick; moving the start to 15 March then moves
        // the end to the 15th, while moving it to 5 March leaves the end at the 10th.
        if (!st->to.isValid() || st->to < st->from) st->to = st->from;
    } else {
        st->to = *chosen;
    }
    redraw();
}

}  // namespace

// Asks for a range and appends it to avail_. The list is touched only after the dialog was
// accepted and the section is known to exist, so cancelling leaves no trace.
QCoro::Task<> LocationScheduleSection::addAvail() {
    QPointer<LocationScheduleSection> self(this);
    auto st = std::make_shared<RangeState>();

    QPointer<QDialog> dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("availRangeDialog"));
    dialog->setWindowTitle(kestrova::tr(QStringLiteral("Elérhetőség — időszak")));
    auto *column = new QVBoxLayout(dialog);
    auto *title = new QLabel(kestrova::tr(QStringLiteral("Elérhetőség — időszak")), dialog);
    title->setFont(KvoFonts::font(KvoFonts::body(), 16, 700));
    column->addWidget(title);
    auto *content = new QWidget(dialog);
    content->setFixedWidth(360);
    auto *inner = new QVBoxLayout(content);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(12);
    auto *dates = new QHBoxLayout;
    auto dateBtn = [content, dates](const QString &name) {
        auto *b = new QPushButton(month_grid::calendarIcon(KvoInk::text2(), 16), QString(), content);
        b->setObjectName(name);
        b->setProperty(kvoButtonProperty, KvoButton::outlined);
        dates->addWidget(b, 1);
        return b;
    };
    QPushButton *fromBtn = dateBtn(QStringLiteral("availFrom"));
    QPushButton *toBtn = dateBtn(QStringLiteral("availTo"));
    inner->addLayout(dates);
    auto *chips = new QHBoxLayout;
    chips->setSpacing(6);
    QList<QPushButton *> statusChips;
    for (const QString &s : kStatuses) {
        auto *chip = new QPushButton(AvailabilityCalendar::labelFor(s), content);
        chip->setObjectName(QStringLiteral("status_") + s);
        chip->setCheckable(true);
        chip->setProperty(kvoButtonProperty, KvoButton::chip);
        chips->addWidget(chip);
        statusChips.append(chip);
    }
    chips->addStretch(1);
    inner->addLayout(chips);
    inner->addWidget(small(kestrova::tr(QStringLiteral("Megjegyzés (opcionális)")), content, true));
    auto *note = new QLineEdit(content);
    note->setObjectName(QStringLiteral("availNote"));
    note->setPlaceholderText(kestrova::tr(QStringLiteral("pl. csak hétköznap, délelőtt")));
    inner->addWidget(note);
    column->addWidget(content);
    QPushButton *add = addAnswerButtons(dialog, column, kestrova::tr(QStringLiteral("Hozzáadás")),
                                        QStringLiteral("availCancel"), QStringLiteral("availAdd"))
                           .accept;

    // Redraws the date buttons, chips and add button from the state, so handlers change the state
    // and then call this. It captures raw widget pointers and may run only while the dialog lives.
    const std::function<void()> redraw = [st, fromBtn, toBtn, statusChips, add] {
        fromBtn->setText(st->from.isValid() ? RecceService::dateKey(st->from)
                                            : kestrova::tr(QStringLiteral("ETTŐL")));
        toBtn->setText(st->to.isValid() ? RecceService::dateKey(st->to)
                                        : kestrova::tr(QStringLiteral("EDDIG")));
        for (int i = 0; i < statusChips.size(); ++i) {
            QPushButton *chip = statusChips.at(i);
            const bool on = kStatuses.at(i) == st->status;
            // A click on a checkable button toggles it first. Setting the state here checks the
            // current chip again when it is clicked twice and unchecks the others, so exactly one
            // stays on. The clicked signal is not sent by setChecked, so this does not loop.
            chip->setChecked(on);
            QColor tint = statusColor(kStatuses.at(i));
            tint.setAlphaF(0.22);
            chip->setStyleSheet(on ? QStringLiteral("QPushButton { background: %1; }")
                                         .arg(tint.name(QColor::HexArgb))
                                   : QString());
        }
        // Both dates are required; with either one missing the range cannot be added.
        add->setEnabled(st->from.isValid() && st->to.isValid());
    };
    for (int i = 0; i < statusChips.size(); ++i) {
        // The dialog is the context object, so these connections end with it.
        connect(statusChips.at(i), &QPushButton::clicked, dialog, [st, redraw, i] {
            st->status = kStatuses.at(i);
            redraw();
        });
    }
    connect(fromBtn, &QPushButton::clicked, dialog, [st, dialog, redraw] {
        runReported(pickRangeDate(st, dialog, true, redraw), QStringLiteral("availability"));
    });
    connect(toBtn, &QPushButton::clicked, dialog, [st, dialog, redraw] {
        runReported(pickRangeDate(st, dialog, false, redraw), QStringLiteral("availability"));
    });
    // Run once before opening, so the buttons start with their placeholder texts, "ok" is checked
    // and the add button is disabled.
    redraw();
    dialog->open();
    const int code = co_await DialogFinished(dialog);
    st->open = false;
    // The note field belongs to the dialog, so its text is read before the dialog is released, and
    // only if the dialog still exists.
    const QString noteText = dialog ? note->text().trimmed() : QString();
    if (dialog) dialog->deleteLater();
    // The dates are checked again here, so an accepted dialog without both of them adds nothing.
    if (!self || code != QDialog::Accepted || !st->from.isValid() || !st->to.isValid()) co_return;
    QJsonObject range{{QStringLiteral("from"), RecceService::dateKey(st->from)},
                      {QStringLiteral("to"), RecceService::dateKey(st->to)},
                      {QStringLiteral("status"), st->status}};
    // A blank note is left out of the object instead of being stored as an empty string.
    if (!noteText.isEmpty()) range.insert(QStringLiteral("note"), noteText);
    avail_.append(range);
    co_await saveAvail();
}

// Finds the entry by its full content, not by row number, because the rows come from a sorted
// copy: the first row may be the third entry of avail_. If the entry has changed or gone since the
// row was drawn, nothing is removed or written. Of two identical entries, one goes.
QCoro::Task<> LocationScheduleSection::removeAvail(QJsonObject entry) {
    const qsizetype at = avail_.indexOf(entry);
    if (at < 0) co_return;
    avail_.removeAt(at);
    co_await saveAvail();
}

// Redraws the large view's calendar and range list from avail_. Does nothing when the view is
// closed, which includes the moment after closing when its pointers have been cleared.
void LocationScheduleSection::refreshLarge() {
    if (!largeView_ || !largeList_) return;
    largeCal_->setAvailability(LocationAvailability::toVariant(avail_));
    while (QLayoutItem *item = largeList_->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Deferred deletion is needed here: the rebuild can be set off by the remove button
            // inside one of these rows, and a widget must not be deleted while its own signal is
            // being handled.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    QWidget *host = largeList_->parentWidget();
    if (avail_.isEmpty()) {
        auto *none = small(kestrova::tr(QStringLiteral("Még nincs időszak.")), host, true);
        none->setObjectName(QStringLiteral("noRanges"));
        largeList_->addWidget(none);
        largeList_->addStretch(1);
        return;
    }
    // Sorted on a copy, so showing the list does not change the order in avail_.
    QList<QJsonObject> sorted = avail_;
    // Compares the text of the start dates. The sort is stable, so ranges with the same start keep
    // their order from avail_; an entry without a start reads as empty text and comes first.
    std::stable_sort(sorted.begin(), sorted.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return a.value(QStringLiteral("from")).toVariant().toString() <
               b.value(QStringLiteral("from")).toVariant().toString();
    });
    const int year = QDate::currentDate().year();
    for (const QJsonObject &entry : sorted) {
        auto *row = new QWidget(host);
        row->setObjectName(QStringLiteral("rangeRow"));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 2, 0, 2);
        line->setSpacing(8);
        line->addWidget(new Dot(statusColor(entry.value(QStringLiteral("status")).toString()), 10, 5, row));
        auto *label = new QLabel(LocationAvailability::fmtRange(
                                     entry.value(QStringLiteral("from")).toVariant().toString(),
                                     entry.value(QStringLiteral("to")).toVariant().toString(), year),
                                 row);
        label->setObjectName(QStringLiteral("rangeLabel"));
        label->setFont(KvoFonts::font(KvoFonts::body(), 12.5, 700));
        line->addWidget(label);
        const QString noteText = entry.value(QStringLiteral("note")).toVariant().toString();
        auto *noteLabel = small(QString(), row, true);
        noteLabel->setWordWrap(false);
        // The note is cut to 140 pixels with an ellipsis so that a long one cannot widen the row;
        // the tooltip holds the full text.
        noteLabel->setText(QFontMetrics(noteLabel->font()).elidedText(noteText, Qt::ElideRight, 140));
        noteLabel->setToolTip(noteText);
        line->addWidget(noteLabel, 1);
        auto *remove = new QToolButton(row);
        remove->setObjectName(QStringLiteral("rangeRemove"));
        remove->setIcon(KvoIcons::icon(KvoGlyph::close, KvoInk::muted(), 14));
        remove->setAutoRaise(true);
        // The entry is captured by value, because the sorted list it comes from is gone when the
        // button is clicked.
        connect(remove, &QToolButton::clicked, this, [this, entry] {
            launchBound(this, QStringLiteral("availability"), [this, entry] { return removeAvail(entry); });
        });
        line->addWidget(remove);
        largeList_->addWidget(row);
    }
    // Takes up the space left below, so a short list stays at the top of the scroll area.
    largeList_->addStretch(1);
}

// Opens the large availability view and waits until it closes. Its controls call the same
// cycleDay, addAvail and removeAvail as the small panel, so edits are saved as they are made and
// the closing button has nothing left to save.
QCoro::Task<> LocationScheduleSection::availNagyban() {
    // One large view at a time, since largeCal_ and largeList_ can refer to only one dialog.
    if (largeView_) co_return;
    QPointer<LocationScheduleSection> self(this);
    QPointer<QDialog> dialog = new QDialog(this);
    largeView_ = dialog;
    dialog->setObjectName(QStringLiteral("availLargeView"));
    const QString titleText = loc_.displayNev() + QStringLiteral(" — ") +
                              kestrova::tr(QStringLiteral("elérhetőség"));
    dialog->setWindowTitle(titleText);
    auto *column = new QVBoxLayout(dialog);
    auto *head = new QHBoxLayout;
    auto *icon = new QLabel(dialog);
    icon->setPixmap(KvoIcons::pixmap(KvoGlyph::checkCircle, KvoInk::muted(), 18));
    head->addWidget(icon);
    auto *title = new QLabel(titleText, dialog);
    title->setFont(KvoFonts::font(KvoFonts::body(), 16, 700));
    head->addWidget(title, 1);
    auto *add = new QPushButton(KvoIcons::icon(KvoGlyph::plus, KvoInk::text2(), 15),
                                kestrova::tr(QStringLiteral("Időszak")), dialog);
    add->setObjectName(QStringLiteral("largeAddRange"));
    add->setProperty(kvoButtonProperty, KvoButton::text);
    connect(add, &QPushButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("availability"), [this] { return addAvail(); });
    });
    head->addWidget(add);
    column->addLayout(head);
    auto *content = new QWidget(dialog);
    content->setFixedSize(760, 520);
    auto *cols = new QHBoxLayout(content);
    cols->setContentsMargins(0, 0, 0, 0);
    cols->setSpacing(18);
    auto *leftScroll = new QScrollArea(content);
    leftScroll->setFrameShape(QFrame::NoFrame);
    leftScroll->setWidgetResizable(true);
    // Created without a parent; the scroll area takes ownership in setWidget below.
    auto *left = new QWidget;
    auto *leftCol = new QVBoxLayout(left);
    leftCol->setContentsMargins(0, 0, 0, 0);
    leftCol->setSpacing(10);
    auto *legends = new QWidget(left);
    auto *flow = new PoolFlowLayout(legends, 12);
    for (const QString &s : kStatuses) flow->addWidget(legend(s));
    leftCol->addWidget(legends);
    largeCal_ = new AvailabilityCalendar(
        LocationAvailability::toVariant(avail_),
        [this](QDate day) {
            launchBound(this, QStringLiteral("availability"), [this, day] { return cycleDay(day); });
        },
        52, left);
    largeCal_->setObjectName(QStringLiteral("largeAvailCalendar"));
    leftCol->addWidget(largeCal_);
    leftCol->addWidget(small(kestrova::tr(QStringLiteral(
                                 "Kattints egy napra az állapot váltásához, vagy adj meg időszakot a + "
                                 "gombbal.")),
                             left, true));
    leftCol->addStretch(1);
    leftScroll->setWidget(left);
    cols->addWidget(leftScroll, 3);
    auto *right = new QWidget(content);
    auto *rightCol = new QVBoxLayout(right);
    rightCol->setContentsMargins(0, 0, 0, 0);
    auto *heading = new QLabel(kestrova::tr(QStringLiteral("IDŐSZAKOK")), right);
    heading->setFont(KvoFonts::font(KvoFonts::body(), 11, 800, 0.6));
    setInk(heading, KvoInk::text2());
    rightCol->addWidget(heading);
    auto *listScroll = new QScrollArea(right);
    listScroll->setFrameShape(QFrame::NoFrame);
    listScroll->setWidgetResizable(true);
    auto *list = new QWidget;
    list->setObjectName(QStringLiteral("rangeList"));
    largeList_ = new QVBoxLayout(list);
    largeList_->setContentsMargins(0, 0, 0, 0);
    largeList_->setSpacing(2);
    listScroll->setWidget(list);
    rightCol->addWidget(listScroll, 1);
    cols->addWidget(right, 2);
    column->addWidget(content);
    auto *done = new QPushButton(kestrova::tr(QStringLiteral("Kész")), dialog);
    done->setObjectName(QStringLiteral("largeDone"));
    done->setProperty(kvoButtonProperty, KvoButton::filled);
    connect(done, &QPushButton::clicked, dialog, &QDialog::accept);
    column->addWidget(done, 0, Qt::AlignRight);
    // Fills the range list for the first time, which needs largeView_, largeCal_ and largeList_ to
    // be set.
    refreshLarge();
    dialog->open();
    co_await DialogFinished(dialog);
    if (dialog) dialog->deleteLater();
    // If the section was destroyed while the view was open, the members below no longer exist.
    if (!self) co_return;
    // The dialog is only marked for deletion, so largeView_ may still point to it when
    // refreshAvail runs. Clearing these first makes refreshLarge return at once instead of filling
    // a closed view.
    largeCal_ = nullptr;
    largeList_ = nullptr;
    refreshAvail();
}
