/*
 * Shows and edits a grid of guard counts, one row per security line and one column per day, with
 * rates, fees, weekly payments and totals around it. load() lets one run go at a time; loadBelso()
 * reads the stored rows, repairs them, and replaces the members from which render() draws. Edits
 * change the shared SecurityLine objects in lines_ at once: typed counts are written after a delay
 * through scheduleSave() and sendLine(), while paste and phase fill go out in one request through
 * writeStep(). Both ways record an undo step from a copy of the counts taken before the change.
 * Since edits and loads can overlap, pendingSaves_ and sentDuringLoad_ name the lines whose counts
 * on screen must win over the rows read.
 */
#include "screens/budget/security/budget_security_tab.h"

#include <QAbstractSlider>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <exception>

#include "l10n/i18n_runtime.h"
#include "l10n/key_text.h"
#include "models/day_key.h"
#include "platform/async/signal_wait.h"
#include "platform/backend/backend_client.h"
#include "screens/budget/security/fee_panel.h"
#include "screens/budget/security/params_panel.h"
#include "screens/budget/security/weekly_breakdown.h"
#include "services/budget/security/security_fee_service.h"
#include "screens/budget/security/phase_fill_dialog.h"
#include "screens/budget/security/security_hour_matrix.h"
#include "services/locations/location_annex_service.h"
#include "screens/budget/security/schedule_dialog.h"
#include "screens/locations/location_picker_dialog.h"
#include "services/budget/security/secu_annex_auto_memo.h"
#include "services/offline/offline_util.h"
#include "models/location.h"
#include "theme/kvo_icons.h"
#include "widgets/answer_buttons.h"
#include <QCoroSignal>
#include <QDialog>
#include <QLineEdit>
#include "widgets/dialog_wait.h"
#include "screens/locations/picker_texts.h"
#include "services/budget/budget_fmt.h"
#include "services/budget/security/security_service.h"
#include "services/frame/autosave.h"
#include "services/frame/error_reporter.h"
#include "services/frame/run_reported.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"
#include "theme/theme.h"
#include "widgets/snack_bar.h"
#include "widgets/status_pages.h"
#include "widgets/wheel_guard.h"

using PickerTexts::pick;

namespace {

// Compared with a line's guardType and sent as the type of new default lines, so these words must
// stay equal to the stored ones.
const QString kDay = QStringLiteral("day");
const QString kNight = QStringLiteral("night");
const QString kBase = QStringLiteral("base");

// The colour goes into the palette's WindowText role, which QLabel uses for its text. The parent
// owns the label.
QLabel *barLabel(const QString &name, qreal sizePx, int weight, const QColor &color, QWidget *parent) {
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    QFont f = label->font();
    text_size::apply(f, sizePx);
    f.setWeight(QFont::Weight(weight));
    label->setFont(f);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
    return label;
}

// A write that nobody waits for and whose failure nobody is told: the service is held by the
// task, so the write runs on after the tab is gone (offline it is queued by the service).
QCoro::Task<> writeLineQuietly(std::shared_ptr<SecurityService> svc, qint64 id, QString type,
                               SecurityService::DayCounts counts, double rate) {
    // The parameters are taken by value, so the coroutine frame keeps its own service pointer and
    // counts while the write is suspended. Later typing in the same line does not alter what is
    // being sent.
    try {
        QCoro::Task<> write = svc->updateLine(id, type, counts, rate);
        co_await std::move(write);
    } catch (...) {
    }
}

// Lets Autosave run the plain function flushSaves() as a task. The task ends as soon as the writes
// are handed over to Autosave::keep(), not when they have landed. With the tab gone there is
// nothing to do, since its destructor has flushed already.
QCoro::Task<> flushTask(QPointer<BudgetSecurityTab> tab) {
    if (tab) tab->flushSaves();
    co_return;
}

}  // namespace

// Without a backend instance the client is null. The tab can still be built then: its services
// stay null and the first load ends on the error page with NoClientError.
BudgetSecurityTab::BudgetSecurityTab(QWidget *parent)
    : BudgetSecurityTab(backend::BackendClient::hasInstance() ? &backend::BackendClient::instance()
                                                              : nullptr,
                        nullptr, parent) {}

// The queue is handed on to SecurityService only; the fee and settlement services are built from
// the client alone.
BudgetSecurityTab::BudgetSecurityTab(backend::BackendClient &client, QWidget *parent,
                                     SyncQueue *queue)
    : BudgetSecurityTab(&client, queue, parent) {}

// Builds the pages once and then starts the first load. The rates panel, the fee panel and the
// weekly breakdown are not made here: they need loaded data, so render() and renderFees() create
// them and insert them into listLayout_.
BudgetSecurityTab::BudgetSecurityTab(backend::BackendClient *client, SyncQueue *queue,
                                     QWidget *parent)
    : QWidget(parent), client_(client) {
    // A wheel over an unfocused drop-down, spin box or slider scrolls the page and stores nothing.
    guardWheelsWithin(this);
    setObjectName(QStringLiteral("BudgetSecurityTab"));
    if (client) {
        svc_ = std::make_shared<SecurityService>(*client, queue);
        feeSvc_ = std::make_shared<SecurityFeeService>(*client);
        settleSvc_ = std::make_shared<SettlementService>(*client);
    }

    const status_pages::Stack stack =
        status_pages::fillWithStack(this, status_pages::Retry::button);
    pages_ = stack.pages;
    errorText_ = stack.error.text;
    retry_ = stack.error.retry;
    connect(retry_, &QPushButton::clicked, this, [this] { load(); });

    // The content: the scrolling list, the selection bar's place and the totals bar.
    auto *content = new QWidget(pages_);
    content->setObjectName(QStringLiteral("content"));
    auto *cl = new QVBoxLayout(content);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->setSpacing(0);
    auto *scroll = new QScrollArea(content);
    scroll->setObjectName(QStringLiteral("securityList"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *list = new QWidget(scroll);
    listLayout_ = new QVBoxLayout(list);
    listLayout_->setContentsMargins(16, 16, 16, 16);
    listLayout_->setSpacing(14);
    auto *matrixBox = new QWidget(list);
    matrixBox->setObjectName(QStringLiteral("matrixBox"));
    auto *mb = new QVBoxLayout(matrixBox);
    mb->setContentsMargins(0, 0, 0, 0);
    mb->setSpacing(6);
    // The matrix gets a reference to the tab, and the tab in turn reads rows and counts back from
    // the matrix. As a child widget it is destroyed after the tab's destructor body has run, which
    // that body relies on.
    matrix_ = new SecurityHourMatrix(*this, matrixBox);
    // The widget that cellDown() gives the keyboard focus to after a click.
    focus_ = matrix_;
    hScroll_ = matrix_->hScroll();
    mb->addWidget(matrix_);
    matrixHint_ = new QLabel(matrixBox);
    matrixHint_->setObjectName(QStringLiteral("matrixHint"));
    matrixHint_->setWordWrap(true);
    {
        QFont f = matrixHint_->font();
        text_size::apply(f, 11);
        matrixHint_->setFont(f);
    }
    mb->addWidget(matrixHint_);
    matrixBox->hide();
    listLayout_->addWidget(matrixBox);
    addLocation_ = new QPushButton(list);
    addLocation_->setObjectName(QStringLiteral("addLocationButton"));
    addLocation_->setProperty(kvoButtonProperty, KvoButton::outlined);
    addLocation_->setIcon(KvoIcons::icon(KvoGlyph::plus, KvoInk::muted(), 18));
    addLocation_->setCursor(Qt::PointingHandCursor);
    connect(addLocation_, &QPushButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("security place"), [this] { return addLocation(); });
    });
    // renderFees() finds the place of the fee panel and the weekly breakdown by the index of this
    // button, so it has to stay in listLayout_ in front of them.
    listLayout_->addWidget(addLocation_, 0, Qt::AlignLeft);
    feePanel_ = nullptr;
    // The stretch takes the spare height and holds the items at the top; the panels added later
    // are inserted before it.
    listLayout_->addStretch(1);
    scroll->setWidget(list);
    cl->addWidget(scroll, 1);

    selectionBarSlot_ = new QWidget(content);
    selectionBarSlot_->setObjectName(QStringLiteral("selectionBarSlot"));
    auto *sl = new QVBoxLayout(selectionBarSlot_);
    sl->setContentsMargins(0, 0, 0, 0);
    selectionBar_ = new QFrame(selectionBarSlot_);
    selectionBar_->setObjectName(QStringLiteral("selectionBar"));
    selectionBar_->setAutoFillBackground(true);
    {
        QPalette p = selectionBar_->palette();
        p.setColor(QPalette::Window, QColor(0xE8, 0xF0, 0xFE));
        selectionBar_->setPalette(p);
    }
    auto *sbl = new QHBoxLayout(selectionBar_);
    sbl->setContentsMargins(18, 8, 18, 8);
    sbl->setSpacing(10);
    auto *selIcon = new QLabel(selectionBar_);
    selIcon->setPixmap(KvoIcons::pixmap(static_cast<KvoGlyph>(0xF486), QColor(0x1A, 0x73, 0xE8), 18));  // select-all
    sbl->addWidget(selIcon);
    selectionText_ = barLabel(QStringLiteral("selectionText"), 13, 500, QColor(0x1F, 0x29, 0x37), selectionBar_);
    // With an Ignored width the label's size hint does not count, so a long selection text is cut
    // instead of widening the window. updateSelectionBar() puts the whole text into the tool tip
    // for that case.
    selectionText_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    sbl->addWidget(selectionText_, 1);
    selectionHuf_ = barLabel(QStringLiteral("selectionHuf"), 13, 700, QColor(0x1F, 0x29, 0x37), selectionBar_);
    sbl->addWidget(selectionHuf_);
    selectionUsd_ = barLabel(QStringLiteral("selectionUsd"), 12, 400, QColor(0x5F, 0x6B, 0x7A), selectionBar_);
    sbl->addWidget(selectionUsd_);
    sl->addWidget(selectionBar_);
    selectionBarSlot_->hide();
    cl->addWidget(selectionBarSlot_);

    totalsBar_ = new QFrame(content);
    totalsBar_->setObjectName(QStringLiteral("totalsBar"));
    totalsBar_->setAutoFillBackground(true);
    {
        QPalette p = totalsBar_->palette();
        p.setColor(QPalette::Window, QColor(0x1F, 0x1F, 0x1F));
        totalsBar_->setPalette(p);
    }
    auto *tl = new QHBoxLayout(totalsBar_);
    tl->setContentsMargins(18, 12, 18, 12);
    tl->setSpacing(16);
    totalsShifts_ = barLabel(QStringLiteral("totalsShifts"), 13, 500, QColor(Qt::white), totalsBar_);
    totalsShifts_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    tl->addWidget(totalsShifts_, 1);
    totalsAdmin_ = barLabel(QStringLiteral("totalsAdmin"), 13, 500, QColor(0xB8, 0xC4, 0xC3), totalsBar_);
    tl->addWidget(totalsAdmin_);
    totalsHuf_ = barLabel(QStringLiteral("totalsHuf"), 15, 700, QColor(Qt::white), totalsBar_);
    tl->addWidget(totalsHuf_);
    totalsUsd_ = barLabel(QStringLiteral("totalsUsd"), 13, 400, QColor(0xB8, 0xC4, 0xC3), totalsBar_);
    tl->addWidget(totalsUsd_);
    cl->addWidget(totalsBar_);
    // Added after the pages that fillWithStack() made, because showPage() expects the content at
    // index 2.
    pages_->addWidget(content);

    retext();
    // The language can change in two ways: through the app's own setting, heard here, and through
    // Qt's LocaleChange, handled in changeEvent(). Both set the fixed texts again, and both render
    // only when neither loading nor an error hides the content.
    kestrova::appLang().listen(this, [this] {
        retext();
        if (!loading_ && !error_) render();
    });
    showPage();
    load();
    const QPointer<BudgetSecurityTab> self(this);
    // The saver holds a QPointer and not the bare tab, so a call that comes after the tab's end
    // finds null and does nothing.
    Autosave::instance().registerSaver(this, QStringLiteral("Security rács"),
                                       [self] { return flushTask(self); });
}

// Unregisters first, so that autosave no longer calls into a tab that is being destroyed. The
// child widgets still exist at this point, which applyToRange() needs because it refreshes the
// matrix. flushSaves() must come last: applyToRange() only starts a delay timer, and that timer
// would die with the tab before sending anything.
BudgetSecurityTab::~BudgetSecurityTab() {
    Autosave::instance().unregisterSaver(this);
    // Digits typed but not committed are kept: they go to the selection, then out with the flush.
    if (!buf_.isEmpty() && selAnchor_ && selEnd_) {
        const qint64 value = buf_.toLongLong();
        buf_.clear();
        applyToRange(*selAnchor_, *selEnd_, value);
    }
    flushSaves();
}

void BudgetSecurityTab::retext() {
    const bool hu = PickerTexts::hungarianAt(this);
    errorText_->setText(pick(hu, "Nem sikerült betölteni a helyszíneket.",
                             "Couldn't load the locations."));
    retry_->setText(pick(hu, "Újra", "Retry"));
    addLocation_->setText(pick(hu, "Helyszín", "Location"));
    matrixHint_->setText(kestrova::withPlatformKeys(kestrova::tr(QStringLiteral(
        "Írj számot a kijelölt cellákba, Enter/Tab rögzít és lép  ·  ⌫ töröl  ·  Cmd+C / Cmd+V "
        "(Excelből is)  ·  Cmd+A mindent kijelöl  ·  ⚡ a helyszín neve mellett: PREP/SHOOT/WRAP "
        "kitöltés egyben"))));
    QPalette hp = matrixHint_->palette();
    hp.setColor(QPalette::WindowText, KvoInk::muted());
    matrixHint_->setPalette(hp);
}

// Qt can deliver change events before the constructor has built the pages; a null retry_ keeps
// those out, since retext() writes to widgets that would not exist yet.
void BudgetSecurityTab::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::LocaleChange || !retry_) return;
    retext();
    if (!loading_ && !error_) render();
}

// Names the visible page by its object name, for example "content" while the grid is shown.
QString BudgetSecurityTab::view() const {
    return pages_->currentWidget()->objectName();
}

// Index 0 is the loading page, 1 the error page and 2 the content; loading wins over an error. A
// failed reload turns to the error page even when rows were on screen before it.
void BudgetSecurityTab::showPage() {
    pages_->setCurrentIndex(loading_ ? 0 : error_ ? 1 : 2);
}

// The three caches are derived from the places, the annexes and, for the days, the lines. They are
// only dropped here and built again when next asked for. References handed out by globalDays(),
// globalLabels() and locPhase() end with this call, so none may be held across a load.
void BudgetSecurityTab::invalidateMatrixCache() {
    globalDaysCache_.reset();
    globalLabelsCache_.reset();
    locPhaseCache_.reset();
}

// At most one load runs at a time. A call made meanwhile is only noted, and runLoad() starts one
// more run when the current one ends, however many calls came in. That later run is needed because
// the current one may have read its rows before the change that caused the call.
void BudgetSecurityTab::load(bool silent) {
    if (loadRunning_) {
        // The waiting run is silent only if each call folded into it was. For example load(true)
        // followed by load(false) during a run gives one further run with silent false. The first
        // waiting call sets the value afresh, so nothing is left over from an earlier wait.
        reloadSilent_ = reloadWaiting_ ? reloadSilent_ && silent : silent;
        reloadWaiting_ = true;
        return;
    }
    loadRunning_ = true;
    launchBound(this, QStringLiteral("security tab"), [this, silent] { return runLoad(silent); });
}

QCoro::Task<> BudgetSecurityTab::runLoad(bool silent) {
    // The tab can be destroyed while a coroutine is suspended. The pointer is therefore tested
    // after the await and before a member is touched, a pattern that the other coroutines here
    // follow too.
    const QPointer<BudgetSecurityTab> self(this);
    QCoro::Task<> run = loadBelso(silent);
    co_await std::move(run);
    if (!self) co_return;
    // Cleared before load(again) is called, which would otherwise find a run in progress and only
    // queue itself once more.
    loadRunning_ = false;
    if (reloadWaiting_) {
        const bool again = reloadSilent_;
        reloadWaiting_ = false;
        // The flags are reset before the next run starts, so calls that arrive during it are
        // counted from a clean state.
        reloadSilent_ = true;
        load(again);
    }
    emit loadFinished();
}

// Waits until no load runs or is queued. One loadFinished is not enough: runLoad() emits it after
// it has started a queued run, so the flags are tested again after each signal.
QCoro::Task<> BudgetSecurityTab::loadSettled() {
    const QPointer<BudgetSecurityTab> self(this);
    while (self && (loadRunning_ || reloadWaiting_)) {
        co_await awaitSignal(this, &BudgetSecurityTab::loadFinished, std::chrono::seconds(60));
    }
}

// Reads, repairs, then publishes. The rows read stay in local variables until the last await is
// over and reach the members together at the end, so a failure or an early return leaves the
// previous rows, rates and fees untouched. The order of the repairs matters: bases from annexes
// first, then default lines, then duplicates, then the annex days.
QCoro::Task<> BudgetSecurityTab::loadBelso(bool silent) {
    const QPointer<BudgetSecurityTab> self(this);
    const std::shared_ptr<SecurityService> svc = svc_;
    // The loading page appears only when there is nothing to show yet. A reload over existing rows
    // leaves them visible and editable, which is why the end of this method has to merge in
    // changes made meanwhile.
    if (!silent && locs_.isEmpty() && lines_.isEmpty()) {
        loading_ = true;
        error_.reset();
        showPage();
    }
    // The counts typed before the load go out first, and the reads start only once every line
    // write has ended: the rows read back hold them all.
    flushSaves();
    QList<qint64> shownLines;
    for (const std::shared_ptr<SecurityLine> &l : std::as_const(lines_)) shownLines.append(l->id);
    QCoro::Task<> writesEnded = SecurityService::lineWritesSettled(shownLines);
    co_await std::move(writesEnded);
    if (!self) co_return;
    // The reads start after the awaited writes, so ids noted up to here are dropped. Ids noted
    // from here on belong to lines whose rows may be read in an older state than the screen shows.
    sentDuringLoad_.clear();
    std::exception_ptr failure;
    SecurityParams params;
    QList<SecLocation> locs;
    QList<SecurityLine> lines;
    QMap<qint64, QList<LocationAnnex>> annexek;
    SecuritySettlements paid;
    QList<SecurityFee> fees;
    std::optional<QString> feesError;
    try {
        if (!svc) throw backend::NoClientError();
        // The three reads run together; each is awaited, so none outlives the load.
        QCoro::Task<SecurityParams> paramsRead = svc->fetchParams();
        QCoro::Task<QList<SecLocation>> scheduleRead = svc->fetchSchedule();
        QCoro::Task<QList<SecurityLine>> linesRead = svc->fetchLines();
        // Holds the first failure in the order of the awaits until the three reads have ended. If
        // the schedule and the lines both fail, the schedule's failure is the one shown.
        std::exception_ptr first;
        try {
            params = co_await std::move(paramsRead);
        } catch (...) {
            first = std::current_exception();
        }
        try {
            locs = co_await std::move(scheduleRead);
        } catch (...) {
            if (!first) first = std::current_exception();
        }
        try {
            lines = co_await std::move(linesRead);
        } catch (...) {
            if (!first) first = std::current_exception();
        }
        if (first) std::rethrow_exception(first);
        if (!self) co_return;

        // The annexes of the places' pool locations.
        QCoro::Task<QMap<qint64, QList<LocationAnnex>>> annexRead = annexekBetolt(locs);
        annexek = co_await std::move(annexRead);
        if (!self) co_return;
        // Has to run before the default lines are worked out: it can set hasBase on a place, and
        // hasBase decides below whether base lines are added or deleted.
        QCoro::Task<QList<SecLocation>> baseImport = bazistAnnexbol(svc, locs, annexek);
        locs = co_await std::move(baseImport);
        if (!self) co_return;

        // Default lines: every place has a day and a night line, and a base line with a base;
        // a place without a base keeps no base line.
        bool changed = false;
        // The price of one guard shift. As an example, a guardFee of 3000 and 12 shiftHours give
        // 36000. Day and night lines share it; base lines use baseRate().
        const double shiftRate = params.guardFee * params.shiftHours;
        QList<SecurityService::NewLine> missing;
        // Notes which of the three types a place already has. A place with a base and only a day
        // line gets a night and a base line queued in missing; a place with its day and night
        // lines and no base gets nothing.
        for (const SecLocation &loc : std::as_const(locs)) {
            bool day = false, night = false, base = false;
            QList<qint64> baseLines;
            for (const SecurityLine &l : std::as_const(lines)) {
                if (l.secLocationId != loc.id) continue;
                day = day || l.guardType == kDay;
                night = night || l.guardType == kNight;
                if (l.guardType == kBase) {
                    base = true;
                    baseLines.append(l.id);
                }
            }
            if (!day) missing.append({kDay, loc.id, shiftRate, {}});
            if (!night) missing.append({kNight, loc.id, shiftRate, {}});
            if (loc.hasBase && !base) missing.append({kBase, loc.id, params.baseRate(), {}});
            if (!loc.hasBase) {
                for (const qint64 id : std::as_const(baseLines)) {
                    // A failed delete is passed over: the line stays in this load's rows, and the
                    // next load finds it and tries again. Without a successful delete changed
                    // stays as it was, so no extra read is made for it.
                    try {
                        QCoro::Task<> del = svc->deleteLine(id);
                        co_await std::move(del);
                        changed = true;
                    } catch (...) {
                    }
                }
            }
        }
        // The missing default lines go in one request. Written, they come back as stored and
        // join the lines read (when nothing else changed, they are not read again); queued
        // offline, the lines are read again from the cache that mirrors them.
        if (!missing.isEmpty()) {
            QCoro::Task<std::optional<QList<SecurityLine>>> add = svc->addLines(missing);
            const std::optional<QList<SecurityLine>> added = co_await std::move(add);
            if (added) lines.append(*added);
            else changed = true;
        }
        // This read replaces the whole list, including lines appended just above, so they do not
        // appear twice.
        if (changed) {
            QCoro::Task<QList<SecurityLine>> reread = svc->fetchLines();
            lines = co_await std::move(reread);
        }

        // Duplicate lines: per place and type the line with the most entries (then the lowest
        // id) stays; the other empty ones go, lines with entries always stay.
        QList<QString> groupOrder;
        QHash<QString, QList<SecurityLine>> groups;
        for (const SecurityLine &l : std::as_const(lines)) {
            // A key joins place and type: "7/day" for a day line of place 7, "null/night" for a
            // night line without a place. Lines without a place are thus grouped with each other
            // and not with those of some place.
            const QString key = (l.secLocationId ? QString::number(*l.secLocationId)
                                                 : QStringLiteral("null")) +
                                QLatin1Char('/') + l.guardType;
            if (!groups.contains(key)) groupOrder.append(key);
            groups[key].append(l);
        }
        bool deleted = false;
        for (const QString &key : std::as_const(groupOrder)) {
            QList<SecurityLine> group = groups.value(key);
            if (group.size() < 2) continue;
            std::stable_sort(group.begin(), group.end(),
                             [](const SecurityLine &a, const SecurityLine &b) {
                                 if (a.napszamok.size() != b.napszamok.size())
                                     return a.napszamok.size() > b.napszamok.size();
                                 return a.id < b.id;
                             });
            for (int i = 1; i < group.size(); ++i) {
                if (!group.at(i).napszamok.isEmpty()) continue;
                try {
                    QCoro::Task<> del = svc->deleteLine(group.at(i).id);
                    co_await std::move(del);
                    deleted = true;
                } catch (...) {
                }
            }
        }
        if (deleted) {
            QCoro::Task<QList<SecurityLine>> reread = svc->fetchLines();
            lines = co_await std::move(reread);
        }

        // Runs after the duplicates are gone, so that days are not filled into a line about to be
        // deleted. It changes the local list through the pointer, and the list lives in this
        // coroutine's frame until the await has ended.
        QCoro::Task<> annexFill = annexNapokKitolt(svc, locs, annexek, &lines, params);
        co_await std::move(annexFill);
        if (!self) co_return;

        // The payments (a failure leaves none) and the fee rows (a failure is shown in their
        // place, and nothing is seeded).
        if (const std::shared_ptr<SettlementService> settle = settleSvc_) {
            try {
                QCoro::Task<SecuritySettlements> reading = settle->fetchAll();
                paid = co_await std::move(reading);
            } catch (...) {
                paid.clear();
            }
        }
        if (!self) co_return;
        if (const std::shared_ptr<SecurityFeeService> feeSvc = feeSvc_) {
            try {
                QCoro::Task<QList<SecurityFee>> reading = feeSvc->fetchAll(params);
                fees = co_await std::move(reading);
            } catch (...) {
                fees.clear();
                // The fee failure is kept as text apart from the load's own failure, so the grid
                // still appears and only the fee panel has an error to show.
                feesError = reportText(std::current_exception());
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    // Only error_ and loading_ change here. The members keep the last good load, and the next
    // successful one resets error_ below.
    if (failure) {
        error_ = reportText(failure);
        loading_ = false;
        showPage();
        co_return;
    }
    // The cached days, labels and phases describe the old lists, so they have to go before
    // render() asks for them again.
    invalidateMatrixCache();
    params_ = params;
    locs_ = locs;
    annexek_ = annexek;
    paid_ = paid;
    fees_ = fees;
    feesError_ = feesError;
    // A line changed while the load ran (its write waiting for the debounce, or sent after the
    // reads began) keeps the counts on screen, and its waiting write moves to the new object.
    QHash<qint64, std::shared_ptr<SecurityLine>> changedMeanwhile;
    for (const std::shared_ptr<SecurityLine> &l : std::as_const(lines_))
        if (sentDuringLoad_.contains(l->id)) changedMeanwhile.insert(l->id, l);
    // Waiting saves are inserted last, so for an id in both sets the object that is about to be
    // sent decides.
    for (const PendingSave &p : std::as_const(pendingSaves_)) changedMeanwhile.insert(p.line->id, p.line);
    sentDuringLoad_.clear();
    QList<std::shared_ptr<SecurityLine>> shared;
    shared.reserve(lines.size());
    for (SecurityLine &l : lines) {
        auto fresh = std::make_shared<SecurityLine>(std::move(l));
        // Only the counts are carried over; type, place and rate come from the row just read. For
        // a line that was not changed meanwhile value() gives a null pointer and the counts read
        // stand.
        if (const std::shared_ptr<SecurityLine> kept = changedMeanwhile.value(fresh->id))
            fresh->napszamok = kept->napszamok;
        shared.append(fresh);
    }
    lines_ = std::move(shared);
    // Without this the timer would send from an object that is no longer the one on screen. A
    // waiting save whose line is missing from the new rows keeps its old object alive through the
    // shared pointer and is still sent.
    for (PendingSave &p : pendingSaves_)
        for (const std::shared_ptr<SecurityLine> &l : std::as_const(lines_))
            if (l->id == p.line->id) p.line = l;
    loading_ = false;
    error_.reset();
    ++publishCount_;
    // The panels and totals are brought up to date before the page is turned, so old content does
    // not flash up first.
    render();
    showPage();
}

// Sums shifts and costs from the lines as they are in memory, including counts not yet written.
// For example ten day shifts at a rate of 36000 give a shiftCost of 360000, and a fee with
// quantity 2 and rate 5000 adds 10000 to fees. A line of a type other than the three counts in
// shifts and shiftCost only.
BudgetSecurityTab::Totals BudgetSecurityTab::totals() const {
    Totals t;
    for (const std::shared_ptr<SecurityLine> &l : lines_) {
        const double s = l->shifts();
        t.shifts += s;
        if (l->guardType == kDay) t.day += s;
        else if (l->guardType == kNight) t.night += s;
        else if (l->guardType == kBase) t.base += s;
        t.shiftCost += s * params_.rateFor(l->guardType);
    }
    for (const SecurityFee &f : fees_) t.fees += f.qty * f.rate;
    return t;
}

// Each number is rounded to a whole by itself. With 1.5 day and 1.5 night shifts the text gives 3
// in all, with 2 and 2 in the brackets.
QString BudgetSecurityTab::shiftsText(const Totals &t) {
    const auto whole = [](double v) { return QString::number(qint64(std::round(v))); };
    return QStringLiteral("Összes műszak: ") + whole(t.shifts) + QStringLiteral("  (nappal ") +
           whole(t.day) + QStringLiteral(" · éjjel ") + whole(t.night) +
           QStringLiteral(" · bázis ") + whole(t.base) + QStringLiteral(")");
}

// Brings the widgets in line with the members. linesChanged false is for a change of rates alone:
// the counts stay, so only the matrix's left block is repainted and an existing fee panel is kept.
void BudgetSecurityTab::render(bool linesChanged) {
    const BudgetFmt fmt(locale());
    // A new rates panel whenever one of the five rates it shows changed.
    const auto sameRates = [](const SecurityParams &a, const SecurityParams &b) {
        return a.guardFee == b.guardFee && a.shiftHours == b.shiftHours &&
               a.baseShiftHours == b.baseShiftHours && a.adminHeti == b.adminHeti &&
               a.permissionFee == b.permissionFee;
    };
    if (!paramsPanel_ || !panelParams_ || !sameRates(*panelParams_, params_)) {
        // Hidden at once but deleted later through the event loop, because the change of rates can
        // start from this very panel and its code may still be on the stack.
        if (paramsPanel_) {
            paramsPanel_->hide();
            paramsPanel_->deleteLater();
        }
        const QPointer<BudgetSecurityTab> self(this);
        paramsPanel_ = new ParamsPanel(
            params_,
            [self](double fee, double hours, double admin, double permission,
                   std::optional<double> base) -> QCoro::Task<> {
                // A callback that outlives the tab still has to return a task, so it gives back
                // one that ends at once. The callback itself is no coroutine; the work runs in
                // saveParams(), which holds its own copies of the arguments.
                if (!self) return []() -> QCoro::Task<> { co_return; }();
                return self->saveParams(fee, hours, admin, permission, base);
            },
            listLayout_->parentWidget());
        listLayout_->insertWidget(0, paramsPanel_);
        panelParams_ = params_;
    }
    // The parent is the box that also holds the hint, so grid and hint vanish together when there
    // are no places.
    matrix_->parentWidget()->setVisible(!locs_.isEmpty());
    if (!locs_.isEmpty()) {
        if (linesChanged) matrix_->refresh();
        else matrix_->leftBlock()->update();
    }
    updateSelectionBar();
    renderFees(linesChanged || !feePanel_);
    const Totals t = totals();
    totalsShifts_->setText(shiftsText(t));
    // Without fee costs the label is hidden instead of showing a zero amount.
    totalsAdmin_->setVisible(t.fees != 0);
    totalsAdmin_->setText(pick(PickerTexts::hungarianAt(this), "Adminisztráció", "Administration") +
                          QStringLiteral(": ") + fmt.huf(t.fees));
    totalsHuf_->setText(fmt.huf(t.total()));
    totalsUsd_->setText(fmt.usd(t.total()));
}

// The weekly breakdown is built anew on each call, as its amounts depend on lines, rates, fees and
// payments together. The fee panel is replaced only when feesToo is set, and is otherwise left in
// place.
void BudgetSecurityTab::renderFees(bool feesToo) {
    // The fee panel goes directly after the button and the breakdown after the panel. Replaced
    // widgets remain in the layout until deleteLater() takes effect; the new ones are inserted in
    // front of them, and the hidden old ones take up no room.
    const int at = listLayout_->indexOf(addLocation_) + 1;
    if (feePanel_ && feesToo) {
        feePanel_->hide();
        feePanel_->deleteLater();
        feePanel_ = nullptr;
    }
    if (weekly_) {
        weekly_->hide();
        weekly_->deleteLater();
        weekly_ = nullptr;
    }
    const QPointer<BudgetSecurityTab> self(this);
    const std::shared_ptr<SecurityFeeService> feeSvc = feeSvc_;
    // Starts a fee or payment task bound to the tab, and does nothing if the tab has gone since
    // the panel was given its actions.
    const auto run = [self](const char *where, std::function<QCoro::Task<>()> work) {
        if (self) launchBound(self.data(), QString::fromLatin1(where), std::move(work));
    };
    FeePanel::Actions actions;
    actions.update = [self, feeSvc, run](qint64 id, std::optional<double> qty, std::optional<double> rate,
                                         std::optional<QString> unit) {
        run("security fee", [self, feeSvc, id, qty, rate, unit]() -> QCoro::Task<> {
            // The coroutine is the inner lambda, which captures nothing and gets its values as
            // parameters, and those are copied into the coroutine frame. A coroutine lambda with
            // captures would read them from the lambda object, which may be gone once the first
            // await has suspended.
            return [](QPointer<BudgetSecurityTab> tab, std::shared_ptr<SecurityFeeService> svc, qint64 i,
                      std::optional<double> q, std::optional<double> r,
                      std::optional<QString> u) -> QCoro::Task<> {
                if (!svc) co_return;
                QCoro::Task<> write = svc->update(i, q, r, std::nullopt, u);
                co_await std::move(write);
                // fees_ is not changed by hand: the panel, the totals and the weekly amounts all
                // follow from the reload, so they cannot drift apart.
                if (tab) tab->load();
            }(self, feeSvc, id, qty, rate, unit);
        });
    };
    actions.remove = [self, feeSvc, run](qint64 id) {
        run("security fee", [self, feeSvc, id]() -> QCoro::Task<> {
            return [](QPointer<BudgetSecurityTab> tab, std::shared_ptr<SecurityFeeService> svc,
                      qint64 i) -> QCoro::Task<> {
                if (!svc) co_return;
                QCoro::Task<> write = svc->remove(i);
                co_await std::move(write);
                if (tab) tab->load(true);
            }(self, feeSvc, id);
        });
    };
    actions.add = [self, feeSvc, run] {
        run("security fee", [self, feeSvc]() -> QCoro::Task<> {
            return [](QPointer<BudgetSecurityTab> tab, std::shared_ptr<SecurityFeeService> svc) -> QCoro::Task<> {
                if (!svc) co_return;
                QCoro::Task<> write = svc->add();
                co_await std::move(write);
                if (tab) tab->load(true);
            }(self, feeSvc);
        });
    };
    actions.pickName = [self, run](const SecurityFee &fee) {
        run("security fee", [self, fee]() -> QCoro::Task<> {
            if (!self) return []() -> QCoro::Task<> { co_return; }();
            return self->pickFeeItem(fee);
        });
    };
    actions.customUnit = [self, run](const SecurityFee &fee) {
        run("security fee", [self, fee]() -> QCoro::Task<> {
            if (!self) return []() -> QCoro::Task<> { co_return; }();
            return self->customUnit(fee);
        });
    };
    const QList<secu_weeks::Row> weekRows = secu_weeks::rows(lines_, params_, fees_, paid_);
    // Counts only the rows that carry a week number. Two numbered rows and one without a number
    // give the fee panel a weekCount of 2, while the breakdown below receives all three.
    const int weekCount = int(std::count_if(weekRows.begin(), weekRows.end(),
                                            [](const secu_weeks::Row &r) { return r.number.has_value(); }));
    if (!feePanel_) {
        feePanel_ = new FeePanel(fees_, feesError_, weekCount, actions, listLayout_->parentWidget());
        listLayout_->insertWidget(at, feePanel_);
    }
    // Without rows no breakdown is made and weekly_ stays null, which the next call tests before
    // it removes the old one.
    if (weekCount > 0 || !weekRows.isEmpty()) {
        const std::shared_ptr<SettlementService> settle = settleSvc_;
        weekly_ = new WeeklyBreakdown(
            weekRows, secu_weeks::adminHetiRate(fees_, params_),
            [self, settle, run](const QString &week, double amount) {
                run("security payment", [self, settle, week, amount]() -> QCoro::Task<> {
                    return [](QPointer<BudgetSecurityTab> tab, std::shared_ptr<SettlementService> svc,
                              QString w, double a) -> QCoro::Task<> {
                        if (!svc) co_return;
                        QCoro::Task<> write = svc->upsert(w, a);
                        co_await std::move(write);
                        if (tab) tab->load();
                    }(self, settle, week, amount);
                });
            },
            listLayout_->parentWidget());
        listLayout_->insertWidget(at + 1, weekly_);
    }
}

namespace {

// A dialog of one focused text field; the trimmed text on "OK" or Enter, none on "Mégse".
QCoro::Task<std::optional<QString>> askText(QWidget *parent, QString name, QString title, QString start,
                                            QString hint) {
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(name);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    auto *root = new QVBoxLayout(dialog);
    auto *heading = new QLabel(title, dialog);
    QFont tf = heading->font();
    text_size::apply(tf, 16);
    tf.setBold(true);
    heading->setFont(tf);
    root->addWidget(heading);
    auto *field = new QLineEdit(start, dialog);
    field->setObjectName(QStringLiteral("textField"));
    field->setPlaceholderText(hint);
    root->addWidget(field);
    addAnswerButtons(dialog, root, QStringLiteral("OK"), QStringLiteral("textCancel"), QStringLiteral("textOk"));
    QObject::connect(field, &QLineEdit::returnPressed, dialog, &QDialog::accept);
    dialog->setMinimumWidth(320);
    // The dialog deletes itself on close and can also go with its parent. The pointer tells after
    // the await whether the field can still be read.
    const QPointer<QLineEdit> alive(field);
    dialog->open();
    field->setFocus();
    const int code = co_await DialogFinished(dialog);
    if (code != QDialog::Accepted || !alive) co_return std::nullopt;
    co_return alive->text().trimmed();
}

}  // namespace

QCoro::Task<> BudgetSecurityTab::pickFeeItem(SecurityFee fee) {
    const QPointer<BudgetSecurityTab> self(this);
    QCoro::Task<std::optional<QString>> asking =
        askText(this, QStringLiteral("feeNameDialog"), kestrova::tr(QStringLiteral("Díj-tétel")), fee.nev,
                kestrova::tr(QStringLiteral("Tétel neve…")));
    const std::optional<QString> name = co_await std::move(asking);
    // An empty or unchanged name ends here without a write and without a reload. The comparison is
    // with the name as it was when the dialog opened, since fee is a copy.
    if (!self || !name || name->isEmpty() || *name == fee.nev) co_return;
    const std::shared_ptr<SecurityFeeService> svc = feeSvc_;
    if (!svc) co_return;
    QCoro::Task<> write = svc->update(fee.id, std::nullopt, std::nullopt, *name, std::nullopt);
    co_await std::move(write);
    if (self) load(true);
}

// Shares the dialog with pickFeeItem() but treats the answer differently: a cancelled dialog has
// to redraw, because the drop-down that led here has already moved, and an accepted empty text is
// passed on instead of being dropped.
QCoro::Task<> BudgetSecurityTab::customUnit(SecurityFee fee) {
    const QPointer<BudgetSecurityTab> self(this);
    QCoro::Task<std::optional<QString>> asking =
        askText(this, QStringLiteral("feeUnitDialog"), kestrova::tr(QStringLiteral("Egyéni unit")),
                fee.unit.value_or(QString()), QStringLiteral("pl. per shift"));
    const std::optional<QString> unit = co_await std::move(asking);
    if (!self) co_return;
    if (!unit) {
        render();  // the drop-down goes back to the stored unit
        co_return;
    }
    const std::shared_ptr<SecurityFeeService> svc = feeSvc_;
    if (!svc) co_return;
    QCoro::Task<> write = svc->update(fee.id, std::nullopt, std::nullopt, std::nullopt, *unit);
    co_await std::move(write);
    if (self) load();
}

// Collects quick edits of a line into one write. Each line id has at most one entry with its own
// timer, and a further edit restarts that timer: two edits 100 ms apart send one write,
// kSaveDebounceMs after the second, with the counts of that moment.
void BudgetSecurityTab::scheduleSave(const std::shared_ptr<SecurityLine> &line) {
    if (!line) return;
    for (PendingSave &p : pendingSaves_) {
        if (p.line->id != line->id) continue;
        // A load may have replaced the object for this id since the entry was made, so the entry
        // is pointed at the one just edited.
        p.line = line;
        p.timer->start(kSaveDebounceMs);
        return;
    }
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    const qint64 id = line->id;
    // The handler captures the id and not a position or the line: entries move up when others are
    // taken out, and a load can swap the object. The entry leaves the list before sendLine(), so
    // the same change cannot be flushed a second time.
    connect(timer, &QTimer::timeout, this, [this, id] {
        for (int i = 0; i < pendingSaves_.size(); ++i) {
            if (pendingSaves_.at(i).line->id != id) continue;
            const PendingSave p = pendingSaves_.takeAt(i);
            p.timer->deleteLater();
            sendLine(p.line);
            return;
        }
    });
    pendingSaves_.append({line, timer});
    timer->start(kSaveDebounceMs);
}

// Sends the waiting lines now instead of at the end of their delay. The list is emptied before the
// first send and each timer is stopped, so a line goes out once even if its timer was about to
// fire.
void BudgetSecurityTab::flushSaves() {
    const QList<PendingSave> pending = std::exchange(pendingSaves_, {});
    for (const PendingSave &p : pending) {
        p.timer->stop();
        p.timer->deleteLater();
        sendLine(p.line);
    }
}

void BudgetSecurityTab::sendLine(const std::shared_ptr<SecurityLine> &line) {
    if (!svc_ || !line) return;
    // The running load may have read this line before the write lands. The noted id makes
    // loadBelso() keep the counts on screen instead of the ones it read.
    if (loadRunning_) sentDuringLoad_.insert(line->id);
    // Kept by autosave until it lands: closing the program waits for it.
    Autosave::instance().keep(writeLineQuietly(svc_, line->id, line->guardType, line->napszamok,
                                               params_.rateFor(line->guardType)),
                              QStringLiteral("security line"));
}

// ---- The hour matrix's data

QCoro::Task<QMap<qint64, QList<LocationAnnex>>> BudgetSecurityTab::annexekBetolt(QList<SecLocation> locs) {
    // Reads annexes by pool location but returns them by security place id. Two places that share
    // pool location 5 both get its list, while a place without a pool location, or with an empty
    // list, has no entry; callers use value(), which gives an empty list for those.
    QMap<qint64, QList<LocationAnnex>> out;
    QList<qint64> pool;
    for (const SecLocation &l : locs)
        if (l.locationId && !pool.contains(*l.locationId)) pool.append(*l.locationId);
    // Without pool locations or a client there is nothing to ask for, so the empty map is returned
    // without a request.
    if (pool.isEmpty() || !client_) co_return out;
    // One read for every pool location at once gives the same lists as one read each.
    AnnexesByLocation byPool;
    try {
        LocationAnnexService annexes(*client_);
        QCoro::Task<AnnexesByLocation> read = annexes.fetchForMany(pool);
        byPool = co_await std::move(read);
    } catch (...) {
        co_return out;  // a failed read: no annexes
    }
    for (const SecLocation &l : locs) {
        if (!l.locationId) continue;
        const QList<LocationAnnex> list = byPool.value(*l.locationId);
        if (!list.isEmpty()) out.insert(l.id, list);
    }
    co_return out;
}

// Gives the grid's columns: the column of a SecCell is an index into this list. It is computed on
// first use after a load and the reference stays good until invalidateMatrixCache(). Changing
// counts does not drop it, so the columns hold still while the user types.
const QList<QDate> &BudgetSecurityTab::globalDays() {
    if (!globalDaysCache_) globalDaysCache_ = secu_days::computeGlobalDays(locs_, annexek_, lines_);
    return *globalDaysCache_;
}

// Calls globalDays() itself, so the labels are built from the same columns the grid shows and the
// caller need not ask for the days first.
const QHash<QString, QString> &BudgetSecurityTab::globalLabels() {
    if (!globalLabelsCache_)
        globalLabelsCache_ = secu_days::computeGlobalLabels(locs_, annexek_, globalDays());
    return *globalLabelsCache_;
}

const secu_days::PhaseMap &BudgetSecurityTab::locPhase() {
    if (!locPhaseCache_) locPhaseCache_ = secu_days::computeLocPhase(locs_, annexek_);
    return *locPhaseCache_;
}

secu_days::AnnexDays BudgetSecurityTab::annexNapok(qint64 locId) const {
    return secu_days::annexNapok(annexek_.value(locId));
}

// Gives the grid's rows: the row of a SecCell is an index into this list. It is built anew from
// locs_ and lines_ on each call, so an index means the same row only as long as neither list is
// replaced.
QList<secu_days::Row> BudgetSecurityTab::orderedLines() const {
    return secu_days::orderedLines(locs_, lines_);
}

// The pointer leads into locs_ and ends when a load replaces that list. Callers that go on after
// an await copy the place first. An id that is no longer there gives null.
const SecLocation *BudgetSecurityTab::locById(qint64 id) const {
    for (const SecLocation &l : locs_)
        if (l.id == id) return &l;
    return nullptr;
}

// Tells the matrix which columns of a row are selected. Anchor and end can lie in either order:
// with the anchor at row 4, column 6 and the end at row 2, column 3, row 3 gives 3 to 6 and row 5
// gives none.
std::optional<QPair<int, int>> BudgetSecurityTab::rowSelRange(int row) const {
    if (!selAnchor_ || !selEnd_) return std::nullopt;
    const int r0 = std::min(selAnchor_->row, selEnd_->row), r1 = std::max(selAnchor_->row, selEnd_->row);
    if (row < r0 || row > r1) return std::nullopt;
    return QPair<int, int>(std::min(selAnchor_->col, selEnd_->col), std::max(selAnchor_->col, selEnd_->col));
}

// Ends the typing of a number: a nonzero one fills the whole selection, zero clears it. The step
// in then, such as moving on, runs after that, and also when nothing was typed, so arrow keys work
// with an empty buffer.
void BudgetSecurityTab::commitBuf(std::function<void()> then) {
    if (buf_.isEmpty() || !selAnchor_ || !selEnd_) {
        buf_.clear();
        if (then) then();
        return;
    }
    const qint64 value = buf_.toLongLong();  // "000" is 0
    // Emptied before the counts are changed or a question is opened, so the digits cannot be
    // committed a second time by a key or click that follows.
    buf_.clear();
    if (value == 0) {
        clearAsked(*selAnchor_, *selEnd_, std::move(then));
        return;
    }
    applyToRange(*selAnchor_, *selEnd_, value);
    if (then) then();
}

// Clears a range, but asks first when more than one line would lose counts. Three selected rows of
// which one is empty give holding 2 and a question; a single row is cleared at once, however many
// of its days are filled.
void BudgetSecurityTab::clearAsked(SecCell a, SecCell b, std::function<void()> then) {
    const QList<secu_days::Row> rows = orderedLines();
    const QList<QDate> &days = globalDays();
    const int r0 = std::min(a.row, b.row), r1 = std::max(a.row, b.row);
    const int c0 = std::min(a.col, b.col), c1 = std::max(a.col, b.col);
    int holding = 0;
    for (int r = r0; r <= r1 && r < rows.size(); ++r) {
        // The inner loop stops at the first filled day, because it only matters whether the row
        // holds something.
        bool any = false;
        for (int c = c0; c <= c1 && c < days.size() && !any; ++c)
            any = matrix_->count(r, dayKey(days.at(c))) != 0;
        if (any) ++holding;
    }
    if (holding <= 1) {
        applyToRange(a, b, std::nullopt);
        if (then) then();
        return;
    }
    launchBound(this, QStringLiteral("security clear"), [this, a, b, holding, then]() {
        return [](QPointer<BudgetSecurityTab> self, SecCell from, SecCell to, int lines,
                  std::function<void()> after) -> QCoro::Task<> {
            auto *dialog = new QDialog(self);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->setObjectName(QStringLiteral("clearCellsDialog"));
            dialog->setWindowTitle(kestrova::tr(QStringLiteral("Értékek törlése")));
            auto *root = new QVBoxLayout(dialog);
            root->setContentsMargins(24, 20, 24, 16);
            root->setSpacing(16);
            auto *text = new QLabel(
                kestrova::tr(QStringLiteral("%1 őrsor értékei törlődnek. Ctrl+Z visszahozza."))
                    .arg(lines),
                dialog);
            text->setWordWrap(true);
            root->addWidget(text);
            addAnswerButtons(dialog, root, kestrova::tr(QStringLiteral("Törlés")),
                             QStringLiteral("cancelButton"), QStringLiteral("clearButton"));
            dialog->open();
            const int code = co_await DialogFinished(dialog);
            // Must come before after(), which may hold a bare pointer to the tab, as the moves
            // from onKey() do. With the tab still there, after() runs for either answer: declining
            // keeps the counts, yet the selection moves on as the key asked.
            if (!self) co_return;
            // Clears the cells that were selected when the question was put, which are held as
            // copies in the coroutine, not the selection at the time of the answer.
            if (code == QDialog::Accepted) self->applyToRange(from, to, std::nullopt);
            if (after) after();
        }(QPointer<BudgetSecurityTab>(this), a, b, holding, then);
    });
}

// Digits typed so far belong to the old selection, so they are committed before the corners
// change. With extend the anchor stays and only the far corner moves; without it, or with no
// selection yet, the clicked cell becomes both corners.
void BudgetSecurityTab::cellDown(int row, int col, bool extend) {
    if (!buf_.isEmpty()) commitBuf();
    if (extend && selAnchor_) {
        selEnd_ = SecCell{row, col};
    } else {
        selAnchor_ = SecCell{row, col};
        selEnd_ = selAnchor_;
    }
    if (focus_) focus_->setFocus(Qt::MouseFocusReason);
    selectionChanged();
}

void BudgetSecurityTab::editLoc(qint64 locId) {
    launchBound(this, QStringLiteral("security place"), [this, locId] { return editLocFlow(locId); });
}

// Gives a place a base when one of its annexes is of the base kind. A place that has a base with a
// name is left alone, a missing name is filled with the annex labels, and a name already there is
// kept. Labels "A" and "B" give "A, B". The list is changed as a copy and returned.
QCoro::Task<QList<SecLocation>> BudgetSecurityTab::bazistAnnexbol(
    std::shared_ptr<SecurityService> svc, QList<SecLocation> locs,
    QMap<qint64, QList<LocationAnnex>> annexek) {
    for (SecLocation &loc : locs) {
        QStringList labels;
        for (const LocationAnnex &a : annexek.value(loc.id))
            if (a.bazisJellegu()) labels.append(a.cimke());
        if (labels.isEmpty()) continue;
        const bool named = loc.baseNev && !loc.baseNev->trimmed().isEmpty();
        if (loc.hasBase && named) continue;
        loc.hasBase = true;
        if (!named) loc.baseNev = labels.join(QStringLiteral(", "));
        // Stored at once, also without a start: a base kept only in memory would be off at a
        // load whose annex read fails, and that load would delete the base lines.
        try {
            // updateScheduleLocation() is called with a start date, so a place without one is
            // stored through updateScheduleBase(). A failed write is passed over: this load goes
            // on with the base set in its own copy, and a later load that still finds the place
            // without it tries again.
            if (loc.shootStart) {
                QCoro::Task<> write = svc->updateScheduleLocation(loc.id, loc.baseNev, true, loc.prepDays,
                                                                  loc.shootDays, *loc.shootStart,
                                                                  loc.wrapDays);
                co_await std::move(write);
            } else {
                QCoro::Task<> write = svc->updateScheduleBase(loc.id, true, loc.baseNev);
                co_await std::move(write);
            }
        } catch (...) {
        }
    }
    co_return locs;
}

// Puts the annexes' days into the counts. Days of base annexes go to base lines, the other days to
// day lines, and night lines get none. What was filled before is remembered per line and handed to
// the fill together with the current counts.
QCoro::Task<> BudgetSecurityTab::annexNapokKitolt(std::shared_ptr<SecurityService> svc,
                                                  QList<SecLocation> locs,
                                                  QMap<qint64, QList<LocationAnnex>> annexek,
                                                  QList<SecurityLine> *lines, SecurityParams params) {
    for (const SecLocation &loc : locs) {
        const QList<LocationAnnex> annexes = annexek.value(loc.id);
        if (annexes.isEmpty()) continue;
        QStringList baseDays, otherDays;
        for (const LocationAnnex &a : annexes) {
            QStringList &into = a.bazisJellegu() ? baseDays : otherDays;
            // A day that occurs in two annexes of the same kind is taken once; a day in both a
            // base annex and another one goes into both lists.
            for (const QDate &d : a.napDatumok())
                if (!into.contains(dayKey(d))) into.append(dayKey(d));
        }
        for (SecurityLine &line : *lines) {
            if (line.secLocationId != loc.id) continue;
            const QStringList target = line.guardType == kBase  ? baseDays
                                       : line.guardType == kDay ? otherDays
                                                                : QStringList();
            if (target.isEmpty()) continue;
            // No value is different from an empty set here: with no value the line is skipped
            // altogether, while an empty set means that nothing has been filled so far.
            const std::optional<QSet<QString>> remembered = SecuAnnexAutoMemo::betolt(line);
            if (!remembered) continue;
            const AnnexAutoFill fill = annexAutoKitoltes(target, *remembered, line.napszamok);
            // The memory goes with the line (also the first time, for one this computer
            // remembered before), before the counts: a fill is never repeated.
            if (fill.remembered.size() != remembered->size() || !line.annexAutoNapok) {
                const QStringList days(fill.remembered.begin(), fill.remembered.end());
                try {
                    QCoro::Task<> saving = svc->setAnnexAutoNapok(line.id, days);
                    co_await std::move(saving);
                } catch (...) {
                    continue;  // not remembered: the counts wait for the next load
                }
                line.annexAutoNapok = days;
            }
            if (!fill.changed) continue;
            // Changes the caller's list, so the filled counts appear with this load without
            // reading the lines again.
            line.napszamok = fill.counts;
            // Only base and day lines get this far, as a night line has no target days, so
            // whatever is not base takes the guard shift price.
            const double rate = line.guardType == kBase ? params.baseRate()
                                                        : params.guardFee * params.shiftHours;
            try {
                QCoro::Task<> write = svc->updateLine(line.id, line.guardType, line.napszamok, rate);
                co_await std::move(write);
            } catch (...) {
            }
        }
    }
}

namespace {

// The add flow's first question: from the pool or by name. 1 pool, 2 custom, 0 dismissed.
QCoro::Task<int> askPlaceKind(QWidget *parent) {
    const bool hu = PickerTexts::hungarianAt(parent);
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("placeKindDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(pick(hu, "Helyszín", "Location"));
    auto *root = new QVBoxLayout(dialog);
    root->setSpacing(8);
    auto *title = new QLabel(dialog->windowTitle(), dialog);
    QFont tf = title->font();
    text_size::apply(tf, 17);
    tf.setBold(true);
    title->setFont(tf);
    root->addWidget(title);
    // Shared between the click handlers and the coroutine, because the dialog deletes itself on
    // close and takes its handlers with it. It stays 0 unless one of the two buttons was clicked.
    auto choice = std::make_shared<int>(0);
    const auto option = [&](const char *name, KvoGlyph glyph, const QString &text, int value) {
        auto *b = new QPushButton(KvoIcons::icon(glyph, KvoInk::muted(), 20), text, dialog);
        b->setObjectName(QString::fromLatin1(name));
        b->setProperty(kvoButtonProperty, KvoButton::text);
        b->setCursor(Qt::PointingHandCursor);
        b->setStyleSheet(QStringLiteral("text-align: left; padding: 8px 10px;"));
        // Captures by value, while option itself captures by reference: option is used only during
        // construction, whereas the handler runs later, when the coroutine is suspended.
        QObject::connect(b, &QPushButton::clicked, dialog, [dialog, choice, value] {
            *choice = value;
            dialog->accept();
        });
        root->addWidget(b);
    };
    option("placeFromPool", KvoGlyph::place, pick(hu, "Helyszín a poolból", "From Location Pool"), 1);
    option("placeCustom", KvoGlyph::pencil, kestrova::tr(QStringLiteral("Custom helyszín (pl. tbd, 5ker streets)")), 2);
    dialog->setMinimumWidth(340);
    dialog->open();
    const int code = co_await DialogFinished(dialog);
    co_return code == QDialog::Accepted ? *choice : 0;
}

// The free name of a custom place; none when cancelled.
QCoro::Task<std::optional<QString>> askCustomName(QWidget *parent) {
    const bool hu = PickerTexts::hungarianAt(parent);
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("customPlaceDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(kestrova::tr(QStringLiteral("Custom helyszín neve")));
    auto *root = new QVBoxLayout(dialog);
    root->setSpacing(12);
    auto *title = new QLabel(dialog->windowTitle(), dialog);
    QFont tf = title->font();
    text_size::apply(tf, 17);
    tf.setBold(true);
    title->setFont(tf);
    root->addWidget(title);
    auto *field = new QLineEdit(dialog);
    field->setObjectName(QStringLiteral("customPlaceName"));
    field->setPlaceholderText(QStringLiteral("pl. 5ker streets"));
    root->addWidget(field);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(pick(hu, "Mégse", "Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("customPlaceCancel"));
    cancel->setProperty(kvoButtonProperty, KvoButton::text);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    buttons->addWidget(cancel);
    auto *save = new QPushButton(pick(hu, "Mentés", "Save"), dialog);
    save->setObjectName(QStringLiteral("customPlaceSave"));
    save->setProperty(kvoButtonProperty, KvoButton::filled);
    // Makes Enter in the text field save. The text is returned as typed, and addLocation() trims
    // it and stops on a blank one.
    save->setDefault(true);
    QObject::connect(save, &QPushButton::clicked, dialog, &QDialog::accept);
    buttons->addWidget(save);
    root->addLayout(buttons);
    dialog->setMinimumWidth(340);
    const QPointer<QLineEdit> alive(field);
    dialog->open();
    field->setFocus();
    const int code = co_await DialogFinished(dialog);
    if (code != QDialog::Accepted || !alive) co_return std::nullopt;
    co_return alive->text();
}

}  // namespace

// Leads from the question of the source through the schedule dialog to the stored place, and then
// on to the phase fill. Cancelling or closing a dialog before the write ends the flow with nothing
// stored.
QCoro::Task<> BudgetSecurityTab::addLocation() {
    const QPointer<BudgetSecurityTab> self(this);
    QCoro::Task<int> asking = askPlaceKind(this);
    const int kind = co_await std::move(asking);
    if (!self || kind == 0) co_return;

    QString nev;
    std::optional<qint64> poolId;
    QStringList hold;
    std::optional<SecLocation> prefill;
    if (kind == 1) {
        auto *picker = new LocationPickerDialog(this);
        picker->setAttribute(Qt::WA_DeleteOnClose);
        const QPointer<LocationPickerDialog> alive(picker);
        picker->open();
        co_await DialogFinished(picker);
        if (!self || !alive) co_return;
        const std::optional<Location> chosen = alive->result();
        if (!chosen) co_return;
        nev = chosen->displayNev();
        poolId = chosen->id;
        hold = chosen->hold_napok;
        // A prefill is made only for a location with a shooting start; otherwise the schedule
        // dialog opens without one. The hold days count as shooting days there: 3 shooting days
        // and 2 hold days give 5.
        if (chosen->shoot_start)
            prefill = SecLocation(0, chosen->prep_days, chosen->shoot_days + int(hold.size()),
                                  chosen->shoot_start, chosen->wrap_days, std::nullopt, std::nullopt,
                                  nev, std::nullopt, chosen->has_base, chosen->base_nev, hold);
    } else {
        QCoro::Task<std::optional<QString>> naming = askCustomName(this);
        const std::optional<QString> text = co_await std::move(naming);
        if (!self || !text || text->trimmed().isEmpty()) co_return;
        nev = text->trimmed();
    }

    QCoro::Task<std::optional<SchedResult>> scheduling = ScheduleDialog::ask(this, prefill, prefill.has_value());
    const std::optional<SchedResult> r = co_await std::move(scheduling);
    if (!self || !r) co_return;
    const std::shared_ptr<SecurityService> svc = svc_;
    if (!svc) throw backend::NoClientError();
    QCoro::Task<qint64> adding = svc->addScheduleLocation(r->baseNev, r->hasBase, nev, r->prepDays,
                                                          r->shootDays, r->shootStart, r->wrapDays,
                                                          poolId, hold);
    const qint64 id = co_await std::move(adding);
    if (!self) co_return;
    // The new place has no lines until a load has added its default ones, and phaseFill() has
    // nothing to show without them. So the flow waits for the loads to settle and stops if the
    // place is not among the rows, for instance after a failed load.
    load();
    QCoro::Task<> settling = loadSettled();
    co_await std::move(settling);
    if (!self || !locById(id)) co_return;
    QCoro::Task<> filling = phaseFill(id);
    co_await std::move(filling);
}

QCoro::Task<> BudgetSecurityTab::editLocFlow(qint64 locId) {
    const QPointer<BudgetSecurityTab> self(this);
    const SecLocation *found = locById(locId);
    if (!found) co_return;
    // Copied because the dialog stays open across an await, during which a load may replace locs_
    // and leave the pointer dangling.
    const SecLocation loc = *found;
    QCoro::Task<std::optional<SchedResult>> asking = ScheduleDialog::ask(this, loc, false);
    const std::optional<SchedResult> r = co_await std::move(asking);
    if (!self || !r) co_return;
    const std::shared_ptr<SecurityService> svc = svc_;
    if (!svc) throw backend::NoClientError();
    if (r->torles) {
        // The ids are gathered before the first delete, since lines_ can be replaced while a
        // delete is awaited and a loop over it would then run on a changed list.
        QList<qint64> ids;
        for (const auto &l : std::as_const(lines_))
            if (l->secLocationId == locId) ids.append(l->id);
        for (const qint64 id : ids) {
            // A line that cannot be deleted does not stop the rest. A failure to delete the place
            // itself, after the loop, is not caught here and ends the flow before the reload.
            try {
                QCoro::Task<> del = svc->deleteLine(id);
                co_await std::move(del);
            } catch (...) {
            }
        }
        QCoro::Task<> del = svc->deleteScheduleLocation(locId);
        co_await std::move(del);
    } else {
        QCoro::Task<> write = svc->updateScheduleLocation(locId, r->baseNev, r->hasBase, r->prepDays,
                                                          r->shootDays, r->shootStart, r->wrapDays);
        co_await std::move(write);
    }
    if (self) load();
}

// Lets the user set counts per phase for the lines of one place. The lists lines, rows and texts()
// share one order, so index i means the same line in each of them; a row left out of one would
// shift the rest.
QCoro::Task<> BudgetSecurityTab::phaseFill(qint64 locId) {
    const QPointer<BudgetSecurityTab> self(this);
    const SecLocation *found = locById(locId);
    if (!found) co_return;
    const SecLocation loc = *found;
    QList<std::shared_ptr<SecurityLine>> lines;
    for (const secu_days::Row &r : orderedLines())
        if (r.loc->id == locId) lines.append(r.line);
    if (lines.isEmpty()) co_return;
    const bool hu = PickerTexts::hungarianAt(this);
    QList<PhaseFillDialog::LineRow> rows;
    for (const auto &l : lines) {
        PhaseFillDialog::LineRow row;
        row.label = phase_fill::rowLabel(*l, loc);
        for (const QString &phase : phase_fill::kPhases)
            row.texts.insert(phase, phase_fill::initialText(*l, loc, phase, hu));
        rows.append(row);
    }
    auto *dialog = new PhaseFillDialog(loc.displayName(), rows, this);
    dialog->open();
    const QPointer<PhaseFillDialog> alive(dialog);
    const int code = co_await DialogFinished(dialog);
    if (!self || code != QDialog::Accepted || !alive) co_return;
    const QList<QMap<QString, QString>> texts = dialog->texts();
    const secu_days::AnnexDays annex = annexNapok(locId);
    const std::shared_ptr<SecurityService> svc = svc_;
    if (!svc) co_return;
    const SecurityParams params = params_;
    // Taken after the dialog has closed and before the first change, so the undo step covers this
    // fill and not edits made while the dialog was open.
    const CountsById before = countsOf(lines);
    const QString label = kestrova::tr(QStringLiteral("fázis kitöltés"));
    QList<SecurityService::LineWrite> writes;
    for (int i = 0; i < lines.size(); ++i) {
        const std::shared_ptr<SecurityLine> &line = lines.at(i);
        const QSet<QString> protectedDays = line->guardType == QLatin1String("base") ? annex.base
                                            : line->guardType == QLatin1String("day") ? annex.other
                                                                                    : QSet<QString>();
        // Only the phases whose input was changed are written: an untouched input would flatten
        // the phase's unequal counts to its first one.
        QSet<QString> changed;
        // The texts are compared trimmed with what the dialog started with. "2" turned into "2 "
        // is no change, while "2" turned into an empty text is one. A line with no changed phase
        // is neither altered nor written.
        const QMap<QString, QString> typed = texts.value(i);
        for (const QString &phase : phase_fill::kPhases)
            if (typed.value(phase).trimmed() != rows.at(i).texts.value(phase).trimmed())
                changed.insert(phase);
        if (changed.isEmpty()) continue;
        line->napszamok = phase_fill::apply(*line, loc, typed, protectedDays, changed);
        writes.append({line->id, line->guardType, line->napszamok, params.rateFor(line->guardType)});
    }
    QCoro::Task<> step = writeStep(svc, writes, label, before);
    co_await std::move(step);
}

// Writes changes of several lines in one request and makes one undo step of them. The caller has
// to alter the lines beforehand and hand over their counts from before the change. Unlike
// applyToRange() it does not go through the delay timers.
QCoro::Task<> BudgetSecurityTab::writeStep(std::shared_ptr<SecurityService> svc,
                                           QList<SecurityService::LineWrite> writes, QString label,
                                           CountsById before) {
    const QPointer<BudgetSecurityTab> self(this);
    // The lines hold the change already: it shows at once, while it is written.
    refreshAfterChange();
    // A load whose reads may have begun before this write keeps the written counts on screen.
    if (loadRunning_)
        for (const SecurityService::LineWrite &w : std::as_const(writes)) sentDuringLoad_.insert(w.id);
    // The failure is held back so that the step is recorded in either case: the changed counts
    // stay on screen after a failed write, and undo can still take them back.
    std::exception_ptr failure;
    try {
        QCoro::Task<> write = svc->updateLines(writes);
        co_await std::move(write);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    recordStep(label, before);
    ++stepsWritten_;
    if (failure) {
        matrix_->refresh();
        std::rethrow_exception(failure);  // to the error reporter; no reload
    }
    // The lines shown are what was written, so they are not read again; a load that was
    // already running is followed by one whose reads start after this write.
    if (loadRunning_) load(true);
}

// ---- Typing, clipboard and the selection's sum

namespace {

// Sets the days' counts of the line in the order given (a count of 0 removes its day; a new day
// goes to the end), with one pass over the line's days for all the changes.
void setCounts(SecurityLine &line, const QList<QPair<QString, double>> &changes) {
    // Maps each day to the position of its first entry, so a change finds its day without
    // searching the list. Example: counts Mon 2, Tue 1 with the changes Tue 0, Wed 3 become Mon 2,
    // Wed 3.
    QHash<QString, qsizetype> at;
    at.reserve(line.napszamok.size() + changes.size());
    for (qsizetype i = 0; i < line.napszamok.size(); ++i)
        if (!at.contains(line.napszamok.at(i).first)) at.insert(line.napszamok.at(i).first, i);
    QList<bool> removed(line.napszamok.size(), false);
    for (const QPair<QString, double> &change : changes) {
        const auto it = at.constFind(change.first);
        if (it != at.constEnd()) {
            if (change.second != 0) {
                line.napszamok[*it].second = change.second;
            } else {
                // The entry is only marked, as erasing it now would shift the positions stored in
                // the map. Its day leaves the map, so a later nonzero count for the same day in
                // this batch is appended as a new entry.
                removed[*it] = true;
                at.erase(it);
            }
        } else if (change.second != 0) {
            at.insert(change.first, line.napszamok.size());
            line.napszamok.append({change.first, change.second});
            removed.append(false);
        }
    }
    // Without removals the list is complete as it stands and need not be copied.
    if (!removed.contains(true)) return;
    QList<QPair<QString, double>> kept;
    kept.reserve(line.napszamok.size());
    for (qsizetype i = 0; i < line.napszamok.size(); ++i)
        if (!removed.at(i)) kept.append(line.napszamok.at(i));
    line.napszamok = std::move(kept);
}

}  // namespace

// Only the selection has moved, not the counts, so a repaint is enough and the matrix is not
// refreshed.
void BudgetSecurityTab::selectionChanged() {
    matrix_->repaintCells();
    updateSelectionBar();
}

// The bar is also hidden while loading or an error is shown, even if cells are still selected.
void BudgetSecurityTab::updateSelectionBar() {
    const std::optional<SelSum> sum = selosszeg();
    selectionBarSlot_->setVisible(sum && sum->cells > 0 && !loading_ && !error_);
    if (!sum) return;
    const BudgetFmt fmt(locale());
    selectionText_->setText(selectionText(*sum));
    selectionText_->setToolTip(selectionText_->text());
    selectionHuf_->setText(fmt.huf(sum->cost));
    selectionUsd_->setText(fmt.usd(sum->cost));
}

// Sums the selection from the matrix's state. The far corner is cut to the grid, since a reload
// can leave fewer rows or columns than were selected: an end at row 9 with 4 rows is read as row
// 3. Two day rows over three columns with a count of 2 in each cell give 6 cells and 12 shifts,
// which at 36000 cost 432000.
std::optional<BudgetSecurityTab::SelSum> BudgetSecurityTab::selosszeg() const {
    if (!selAnchor_ || !selEnd_) return std::nullopt;
    // The matrix's rows and columns of its last refresh, whose counts it sums: one step a row.
    const QList<secu_days::Row> &rows = matrix_->rows();
    const int columns = matrix_->columnCount();
    if (rows.isEmpty() || columns == 0) return std::nullopt;
    const int r0 = std::min(selAnchor_->row, selEnd_->row);
    const int r1 = std::min(int(rows.size()) - 1, std::max(selAnchor_->row, selEnd_->row));
    const int c0 = std::min(selAnchor_->col, selEnd_->col);
    const int c1 = std::min(columns - 1, std::max(selAnchor_->col, selEnd_->col));
    SelSum sum;
    for (int r = r0; r <= r1; ++r) {
        const SecurityLine &line = *rows.at(r).line;
        const double rate = line.guardType == kBase ? params_.baseRate() : params_.guardFee * params_.shiftHours;
        // Empty cells count as selected cells too. If the whole selection lies to the right of the
        // last column, the width would be negative and is taken as 0.
        sum.cells += std::max(0, c1 - c0 + 1);
        const double n = matrix_->rangeCount(r, c0, c1);
        if (n == 0) continue;
        sum.shifts += n;
        if (line.guardType == kBase) sum.base += n;
        else if (line.guardType == kNight) sum.night += n;
        else sum.day += n;
        sum.cost += n * rate;
    }
    return sum;
}

QString BudgetSecurityTab::selectionText(const SelSum &sum) const {
    const auto whole = [](double v) { return QString::number(qint64(std::round(v))); };
    QStringList parts;
    if (sum.day > 0) parts << kestrova::tr(QStringLiteral("nappal")) + QLatin1Char(' ') + whole(sum.day);
    if (sum.night > 0) parts << kestrova::tr(QStringLiteral("éjjel")) + QLatin1Char(' ') + whole(sum.night);
    // Base shifts also show their length, which is twice the guard's shiftHours when no
    // baseShiftHours is set: with 12 hours, three base shifts are shown as 3 × 24h.
    if (sum.base > 0)
        parts << kestrova::tr(QStringLiteral("bázis")) + QLatin1Char(' ') + whole(sum.base) +
                     QStringLiteral(" × ") +
                     ParamsPanel::f(params_.baseShiftHours.value_or(2 * params_.shiftHours)) +
                     QStringLiteral("h");
    QString text = kestrova::tr(QStringLiteral("Kijelölve")) + QStringLiteral(": ") +
                   QString::number(sum.cells) + QLatin1Char(' ') + kestrova::tr(QStringLiteral("cella")) +
                   QStringLiteral(" · ") + whole(sum.shifts) + QLatin1Char(' ') +
                   kestrova::tr(QStringLiteral("műszak"));
    if (!parts.isEmpty()) text += QStringLiteral(" (") + parts.join(QStringLiteral(" · ")) + QLatin1Char(')');
    return text;
}

void BudgetSecurityTab::applyToSelection(std::optional<qint64> value) {
    if (!selAnchor_ || !selEnd_) return;
    applyToRange(*selAnchor_, *selEnd_, value);
}

// Sets each cell of the rectangle to the value; no value and zero both clear. A range from row 1,
// column 2 to row 3, column 4 changes nine cells, starts the save timers of three lines and makes
// one undo step. Rows and columns past the grid's end are left out.
void BudgetSecurityTab::applyToRange(SecCell a, SecCell b, std::optional<qint64> value) {
    const QList<secu_days::Row> rows = orderedLines();
    const QList<QDate> &days = globalDays();
    const int r0 = std::min(a.row, b.row), r1 = std::max(a.row, b.row);
    const int c0 = std::min(a.col, b.col), c1 = std::max(a.col, b.col);
    const double count = value ? double(*value) : 0;
    QList<std::shared_ptr<SecurityLine>> visited;
    for (int r = r0; r <= r1 && r < rows.size(); ++r) visited.append(rows.at(r).line);
    // Has to be taken before the loop below changes the lines, because recordStep() finds the
    // changes by comparing with it.
    const CountsById before = countsOf(visited);
    for (int r = r0; r <= r1 && r < rows.size(); ++r) {
        const std::shared_ptr<SecurityLine> &line = rows.at(r).line;
        QList<QPair<QString, double>> changes;
        for (int c = c0; c <= c1 && c < days.size(); ++c) changes.append({dayKey(days.at(c)), count});
        setCounts(*line, changes);
        scheduleSave(line);
    }
    recordStep(count != 0 ? kestrova::tr(QStringLiteral("cellák kitöltése"))
                          : kestrova::tr(QStringLiteral("cellák törlése")),
               before);
    refreshAfterChange();
}

// Copying the lists is cheap: QList shares its data until one side is changed, and only then does
// a line's list get its own copy.
BudgetSecurityTab::CountsById BudgetSecurityTab::countsOf(
    const QList<std::shared_ptr<SecurityLine>> &lines) {
    CountsById out;
    for (const std::shared_ptr<SecurityLine> &line : lines)
        if (line) out.insert(line->id, line->napszamok);
    return out;
}

// Compares the given counts with the current ones and stores only the lines that differ. If none
// differs, as when an empty cell is cleared, no step is made and the redo list is kept. Past
// kHistoryLimit the oldest step is dropped.
void BudgetSecurityTab::recordStep(const QString &label, const CountsById &before) {
    MatrixStep step{label, {}};
    for (const std::shared_ptr<SecurityLine> &line : lines_) {
        const auto it = before.constFind(line->id);
        if (it != before.constEnd() && *it != line->napszamok)
            step.lines.append({line->id, *it, line->napszamok});
    }
    if (step.lines.isEmpty()) return;
    undoSteps_.append(step);
    while (undoSteps_.size() > kHistoryLimit) undoSteps_.removeFirst();
    // A new edit makes the undone steps invalid, as their counts were based on a state that no
    // longer follows from this one.
    redoSteps_.clear();
}

void BudgetSecurityTab::undoStep() { stepHistory(false); }

void BudgetSecurityTab::redoStep() { stepHistory(true); }

// Undo and redo are one movement: a step is taken from one list, its before or after counts are
// set, and it goes onto the other list. It does not call recordStep(), which would clear the redo
// list.
void BudgetSecurityTab::stepHistory(bool redo) {
    QList<MatrixStep> &from = redo ? redoSteps_ : undoSteps_;
    if (from.isEmpty()) {
        showSnackBar(window(), redo ? kestrova::tr(QStringLiteral("Nincs mit újra megcsinálni"))
                                    : kestrova::tr(QStringLiteral("Nincs mit visszavonni")));
        return;
    }
    const MatrixStep step = from.takeLast();
    for (const MatrixStep::Line &changed : step.lines) {
        // Lines are found by id because a load replaces the objects while the steps are kept. A
        // line that has been deleted since is simply not met. The whole list of counts is put
        // back, not just the cells of the step.
        for (const std::shared_ptr<SecurityLine> &line : lines_) {
            if (line->id != changed.id) continue;
            line->napszamok = redo ? changed.after : changed.before;
            scheduleSave(line);
        }
    }
    (redo ? undoSteps_ : redoSteps_).append(step);
    refreshAfterChange();
    showSnackBar(window(), (redo ? kestrova::tr(QStringLiteral("Újra megcsinálva"))
                                 : kestrova::tr(QStringLiteral("Visszavonva"))) +
                               QStringLiteral(": ") + step.label);
}

// The short way after a change of counts: the matrix, the totals and the selection bar are updated
// without building panels. The matrix must be refreshed first, because the selection's sum is
// taken from the counts of its last refresh.
void BudgetSecurityTab::refreshAfterChange() {
    matrix_->refresh();
    const BudgetFmt fmt(locale());
    const Totals t = totals();
    totalsShifts_->setText(shiftsText(t));
    totalsHuf_->setText(fmt.huf(t.total()));
    totalsUsd_->setText(fmt.usd(t.total()));
    updateSelectionBar();
}

// Moves from the far corner, not from the anchor, and stops at the edges: a step right from the
// last column stays there. With extend only the far corner moves, otherwise both corners land on
// the new cell. Without a selection the first cell is selected, whatever the direction.
void BudgetSecurityTab::moveSel(int dr, int dc, bool extend) {
    const int rows = int(orderedLines().size()), cols = int(globalDays().size());
    if (rows == 0 || cols == 0) return;
    const auto clampCell = [&](SecCell c) {
        return SecCell{std::clamp(c.row, 0, rows - 1), std::clamp(c.col, 0, cols - 1)};
    };
    if (!selAnchor_ || !selEnd_) {
        selAnchor_ = selEnd_ = SecCell{0, 0};
    } else if (extend) {
        selEnd_ = clampCell({selEnd_->row + dr, selEnd_->col + dc});
    } else {
        selAnchor_ = selEnd_ = clampCell({selEnd_->row + dr, selEnd_->col + dc});
    }
    ensureColVisible(selEnd_->col);
    selectionChanged();
}

// Scrolls sideways just far enough to show the whole column. Suppose columns 40 wide in a view of
// 300 at offset 0: column 9 spans 360 to 400, so the bar goes to 100. A hidden view or one without
// width is left alone, since its size says nothing yet.
void BudgetSecurityTab::ensureColVisible(int col) {
    QAbstractSlider *bar = hScroll_;
    QWidget *viewport = matrix_->dayScroll()->viewport();
    if (!bar || !viewport->isVisible() || viewport->width() <= 0) return;
    const int left = col * secu_days::kColWidth, right = left + secu_days::kColWidth;
    const int offset = bar->value(), visible = viewport->width();
    if (left < offset)
        bar->setValue(std::clamp(left, bar->minimum(), bar->maximum()));
    else if (right > offset + visible)
        bar->setValue(std::clamp(right - visible, bar->minimum(), bar->maximum()));
}

// Whole counts are written without decimals: 2.0 gives "2". The bound of 1e15 keeps the cast to
// qint64 in range. Other counts use the shortest exact form in the C locale, 2.5 giving "2.5", or
// "2,5" in Hungarian, which a spreadsheet set to that language reads as a number.
QString BudgetSecurityTab::copyText(double count, bool hungarian) {
    if (count == std::trunc(count) && std::abs(count) < 1e15) return QString::number(qint64(count));
    QString text = QLocale::c().toString(count, 'g', QLocale::FloatingPointShortest);
    if (hungarian) text.replace(QLatin1Char('.'), QLatin1Char(','));
    return text;
}

// Puts the selected rectangle on the clipboard with tabs between cells and a line break between
// rows, the form pasteClipboard() and spreadsheets read back. The counts come from the matrix; a
// cell with none is copied as "0", so the columns keep their places.
void BudgetSecurityTab::copySelection() {
    if (!selAnchor_ || !selEnd_) return;
    const QList<secu_days::Row> rows = orderedLines();
    const QList<QDate> &days = globalDays();
    const bool hu = kestrova::appLang().value() == QLatin1String("hu");
    const int r0 = std::min(selAnchor_->row, selEnd_->row), r1 = std::max(selAnchor_->row, selEnd_->row);
    const int c0 = std::min(selAnchor_->col, selEnd_->col), c1 = std::max(selAnchor_->col, selEnd_->col);
    QStringList lines;
    for (int r = r0; r <= r1 && r < rows.size(); ++r) {
        QStringList cells;
        for (int c = c0; c <= c1 && c < days.size(); ++c)
            cells << copyText(matrix_->count(r, dayKey(days.at(c))), hu);
        lines << cells.join(QLatin1Char('\t'));
    }
    QGuiApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
}

// Starts at the upper left cell of the selection and takes the size from the text, not from the
// selection. With that cell at row 2, column 3, a text of "1, tab, 2" over "3" fills columns 3 and
// 4 of row 2 and column 3 of row 3. What reaches past the grid is dropped.
QCoro::Task<> BudgetSecurityTab::pasteClipboard() {
    const QPointer<BudgetSecurityTab> self(this);
    if (!selAnchor_ || !selEnd_) co_return;
    QString text = QGuiApplication::clipboard()->text();
    if (text.trimmed().isEmpty()) co_return;
    text.remove(QLatin1Char('\r'));
    // A copied block often ends in a line break, so blank lines at the end are cut off and do not
    // reach the row below the block. Blank lines in the middle stay, as they hold the place of a
    // row.
    QStringList textLines = text.split(QLatin1Char('\n'));
    while (!textLines.isEmpty() && textLines.last().trimmed().isEmpty()) textLines.removeLast();
    const QList<secu_days::Row> rows = orderedLines();
    const QList<QDate> days = globalDays();
    const int r0 = std::min(selAnchor_->row, selEnd_->row);
    const int c0 = std::min(selAnchor_->col, selEnd_->col);
    const std::shared_ptr<SecurityService> svc = svc_;
    if (!svc) co_return;
    const SecurityParams params = params_;
    QList<std::shared_ptr<SecurityLine>> target;
    // Uses the same bounds as the loop below, so the undo copy covers exactly the lines that the
    // paste can change.
    for (int i = 0; i < textLines.size() && r0 + i < rows.size(); ++i) target.append(rows.at(r0 + i).line);
    const CountsById before = countsOf(target);
    const QString label = kestrova::tr(QStringLiteral("beillesztés"));
    QList<SecurityService::LineWrite> writes;
    for (int i = 0; i < textLines.size() && r0 + i < rows.size(); ++i) {
        const std::shared_ptr<SecurityLine> line = rows.at(r0 + i).line;
        const QStringList pieces = textLines.at(i).split(QLatin1Char('\t'));
        QList<QPair<QString, double>> changes;
        for (int j = 0; j < pieces.size() && c0 + j < days.size(); ++j) {
            // A piece that is no count ("inf", "1e308", a word) leaves its cell as it was.
            const std::optional<double> n = secu_days::readCount(pieces.at(j));
            if (n) changes.append({dayKey(days.at(c0 + j)), *n});
        }
        // Without a readable piece the list of changes is empty: the line stays as it was and is
        // left out of the request.
        setCounts(*line, changes);
        if (!changes.isEmpty())
            writes.append({line->id, line->guardType, line->napszamok, params.rateFor(line->guardType)});
    }
    QCoro::Task<> step = writeStep(svc, writes, label, before);
    co_await std::move(step);
}

// Handles the grid's keys and returns true when a key is used up; false lets the caller pass it
// on.
bool BudgetSecurityTab::onKey(QKeyEvent *event) {
    if (event->type() != QEvent::KeyPress) return false;
    const Qt::KeyboardModifiers mods = event->modifiers();
    // On macOS Qt reports the Command key as ControlModifier and the Control key as MetaModifier;
    // accepting both lets either key work there.
    const bool command = mods.testFlag(Qt::ControlModifier) || mods.testFlag(Qt::MetaModifier);
    const bool shift = mods.testFlag(Qt::ShiftModifier);
    const int key = event->key();
    if (command && key == Qt::Key_C) {
        copySelection();
        return true;
    }
    if (command && key == Qt::Key_V) {
        launchBound(this, QStringLiteral("security paste"), [this] { return pasteClipboard(); });
        return true;
    }
    if (command && key == Qt::Key_Z) {
        // Half-typed digits are dropped and not committed: committing them would record a new
        // step, and undo would then take back that one. Shift with the same key makes it a redo.
        if (!buf_.isEmpty()) {
            buf_.clear();
            matrix_->repaintCells();
        }
        stepHistory(shift);
        return true;
    }
    if (command && key == Qt::Key_A) {
        const int rows = int(orderedLines().size()), cols = int(globalDays().size());
        if (rows > 0 && cols > 0) {
            selAnchor_ = SecCell{0, 0};
            selEnd_ = SecCell{rows - 1, cols - 1};
            selectionChanged();
        }
        return true;
    }
    const QString typed = event->text();
    // Only the ASCII digits count, as buf_ is later read with toLongLong().
    if (typed.size() == 1 && typed.at(0) >= QLatin1Char('0') && typed.at(0) <= QLatin1Char('9')) {
        if (command || !selAnchor_) return false;
        // Six digits are the limit, so the largest number that can be typed is 999999 and the
        // conversion cannot overflow. A seventh digit is swallowed.
        if (buf_.size() >= 6) return true;
        buf_ += typed;
        matrix_->repaintCells();
        return true;
    }
    switch (key) {
    case Qt::Key_Backspace:
        // Backspace first takes back typed digits one at a time; only with nothing typed does it
        // clear the cells. Delete drops the digits and clears in one go.
        if (!buf_.isEmpty()) {
            buf_.chop(1);
            matrix_->repaintCells();
        } else if (selAnchor_ && selEnd_) {
            clearAsked(*selAnchor_, *selEnd_);
        }
        return true;
    case Qt::Key_Delete:
        buf_.clear();
        if (selAnchor_ && selEnd_) clearAsked(*selAnchor_, *selEnd_);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The move is handed over as a follow-up instead of being called next: digits must go to
        // the selection they were typed for, and if a zero over several lines opens a question,
        // the move waits for the answer.
        commitBuf([this, shift] { moveSel(shift ? -1 : 1, 0); });
        return true;
    case Qt::Key_Tab:
        commitBuf([this, shift] { moveSel(0, shift ? -1 : 1); });
        return true;
    // Qt reports Shift+Tab as its own key, so the way back needs this case as well.
    case Qt::Key_Backtab:
        commitBuf([this] { moveSel(0, -1); });
        return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
        commitBuf([this, key, shift] {
            moveSel(key == Qt::Key_Up ? -1 : key == Qt::Key_Down ? 1 : 0,
                    key == Qt::Key_Left ? -1 : key == Qt::Key_Right ? 1 : 0, shift);
        });
        return true;
    case Qt::Key_Escape:
        // The first Escape only discards the typed digits; pressed again, or with nothing typed,
        // it drops the selection.
        if (!buf_.isEmpty()) {
            buf_.clear();
            matrix_->repaintCells();
        } else {
            selAnchor_.reset();
            selEnd_.reset();
            selectionChanged();
        }
        return true;
    default:
        return false;
    }
}

// Stores the rates first and the lines' prices second, and changes the members only after both
// have succeeded. A failure in either leaves the tab showing the old rates.
QCoro::Task<> BudgetSecurityTab::saveParams(double guardFee, double shiftHours, double adminHeti,
                                            double permissionFee, std::optional<double> baseShiftHours) {
    const QPointer<BudgetSecurityTab> self(this);
    const std::shared_ptr<SecurityService> svc = svc_;
    if (!svc) throw backend::NoClientError();
    // The panel does not hand over adminTotal, so the current value is sent along unchanged.
    SecurityParamsChange change{guardFee, shiftHours, adminHeti, permissionFee, params_.adminTotal,
                                baseShiftHours, true};
    QCoro::Task<> writing = svc->updateParams(change);
    co_await std::move(writing);
    if (!self) co_return;
    // Worked out on a copy, so rateFor() gives the new prices for the request while totals and
    // saves made during the write still use the old ones.
    SecurityParams next = params_;
    next.guardFee = guardFee;
    next.shiftHours = shiftHours;
    next.baseShiftHours = baseShiftHours;
    next.adminHeti = adminHeti;
    next.permissionFee = permissionFee;
    // Every line at its new rate, in one request that sends no counts and leaves them as stored.
    QList<SecurityService::LineWrite> writes;
    writes.reserve(lines_.size());
    for (const std::shared_ptr<SecurityLine> &line : std::as_const(lines_))
        writes.append({line->id, line->guardType, {}, next.rateFor(line->guardType), false});
    QCoro::Task<> write = svc->updateLines(writes);
    co_await std::move(write);
    if (!self) co_return;
    // The rates and the lines' rates are shown as written, without reading the lines again; a
    // load that was already running is followed by one that reads them after this write.
    params_ = next;
    // Runs over lines_ as it is now: a load may have replaced the objects during the write, and
    // those on screen are the ones that need the new price.
    for (const std::shared_ptr<SecurityLine> &line : std::as_const(lines_))
        line->muszakdij = next.rateFor(line->guardType);
    ++stepsWritten_;
    if (loadRunning_) load(true);
    else render(false);
}
