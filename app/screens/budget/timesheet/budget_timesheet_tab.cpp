/*
 * Shows a grid of crew members against days, where worked days are marked and overtime and
 * kilometres edited, beside planned, actual and invoiced costs. load() reads everything from the
 * services into the tab's fields, and render() derives rows, day columns and totals from them;
 * painting and labels read the same fields. Marking days patches the stored entries once the write
 * has landed, while the day editor and a changed invoice dialog trigger a full reload. The
 * coroutines can outlast the tab, so they check a QPointer after waiting and work on copies of
 * members and service pointers. The zoom is a shared value the tab listens to.
 */
#include "screens/budget/timesheet/budget_timesheet_tab.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <exception>

#include "core/app_requests.h"
#include "screens/budget/crew/crew_glyphs.h"
#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "models/project.h"
#include "models/team.h"
#include "platform/backend/backend_client.h"
#include "screens/budget/budget_zoom_host.h"
#include "screens/budget/timesheet/timesheet_invoices_dialog.h"
#include "services/budget/budget_fmt.h"
#include "screens/pool/pool_flow_layout.h"
#include "services/budget/crew/team_service.h"
#include "services/budget/crew/timesheet_invoice_service.h"
#include "services/budget/crew/timesheet_export_service.h"
#include "services/budget/crew/timesheet_service.h"
#include <QDesktopServices>
#include <QUrl>
#include "services/frame/run_reported.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"
#include "theme/theme.h"
#include "widgets/answer_buttons.h"
#include "widgets/day_matrix.h"
#include "widgets/dialog_wait.h"
#include "widgets/snack_bar.h"
#include "widgets/status_pages.h"
#include "widgets/wheel_guard.h"

namespace {

constexpr QRgb kWorked = 0xFF0E7C7B;
constexpr QRgb kWeekend = 0xFFE4EAE9;
constexpr QRgb kBorder = 0xFFD4DCDB;
constexpr QRgb kOvertime = 0xFFF5A800;
constexpr QRgb kKm = 0xFFDA3B3B;
// Width of the label column with and without the difference column; narrow() picks the second when
// the window is under kNarrowBelow pixels wide.
constexpr int kWideLabel = 430;
constexpr int kNarrowLabel = 240;
constexpr int kNarrowBelow = 700;

QString trk(const char *hu) { return kestrova::tr(QString::fromUtf8(hu)); }

QString displayName(const TeamMember &m) { return m.nev.isEmpty() ? m.pozicio : m.nev; }

// The shortest decimal form; whole numbers without decimals.
QString shortNumber(double v) {
    // The bound keeps the cast within qint64. Otherwise 15 significant digits hide binary noise:
    // 0.1 + 0.2 comes out as "0.3", and 2.0 takes the first path and gives "2".
    if (v == std::trunc(v) && std::abs(v) < 1e15) return QString::number(qint64(v));
    return QString::number(v, 'g', 15);
}

// Sets both roles so that it works for labels and for buttons.
void setColor(QWidget *w, const QColor &c) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::ButtonText, c);
    w->setPalette(p);
}

// One entry of the legend: a 12 × 12 swatch (or a 15 × 15 one with a corner mark) and its label.
class LegendSwatch : public QWidget {
public:
    enum Kind { filled, outlined, overtime, km };
    LegendSwatch(Kind kind, QColor color, QWidget *parent)
        : QWidget(parent), kind_(kind), color_(color) {
        setFixedSize(kind == overtime || kind == km ? QSize(15, 15) : QSize(12, 12));
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect());
        if (kind_ == outlined) {
            p.setPen(QPen(color_, 1.6));
            p.setBrush(Qt::NoBrush);
            // A pen is centred on its path, so the inset of 0.8, half of 1.6, keeps the whole
            // stroke inside the widget.
            p.drawRoundedRect(box.adjusted(0.8, 0.8, -0.8, -0.8), 2.5, 2.5);
            return;
        }
        p.setPen(Qt::NoPen);
        p.setBrush(color_);
        p.drawRoundedRect(box, 2.5, 2.5);
        // The marks sit in the same corners as in paintCell(): overtime top right, kilometres
        // bottom left.
        if (kind_ == overtime)
            OtCorner{QColor::fromRgba(kOvertime), false}.paint(p, QRectF(box.right() - 9, 0, 9, 9));
        else if (kind_ == km)
            OtCorner{QColor::fromRgba(kKm), true}.paint(p, QRectF(0, box.bottom() - 9, 9, 9));
    }

private:
    Kind kind_;
    QColor color_;
};

// The day editor's two fields and how it looks when one holds no number.
void markField(QLineEdit *field, bool bad) {
    field->setProperty("error", bad);
    field->setStyleSheet(bad ? QStringLiteral("QLineEdit { border: 1.5px solid #D15B5B; }")
                             : QString());
}

}  // namespace

// Fills a right triangle whose right angle lies in the box's bottom-left or top-right corner.
// Saving and restoring keeps the antialiasing hint from leaking into the caller's painter, which
// goes on drawing grid lines.
void OtCorner::paint(QPainter &p, const QRectF &box) const {
    QPainterPath path;
    if (bottomLeft) {
        path.moveTo(box.topLeft());
        path.lineTo(box.bottomLeft());
        path.lineTo(box.bottomRight());
    } else {
        path.moveTo(box.topRight());
        path.lineTo(box.topLeft());
        path.lineTo(box.bottomRight());
    }
    path.closeSubpath();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(path, color);
    p.restore();
}

// Without a backend instance the tab is still built, but with no services; load() then ends on the
// error page.
BudgetTimesheetTab::BudgetTimesheetTab(QWidget *parent)
    : BudgetTimesheetTab(backend::BackendClient::hasInstance() ? &backend::BackendClient::instance()
                                                               : nullptr,
                         parent) {}

BudgetTimesheetTab::BudgetTimesheetTab(backend::BackendClient &client, QWidget *parent)
    : BudgetTimesheetTab(&client, parent) {}

BudgetTimesheetTab::BudgetTimesheetTab(backend::BackendClient *client, QWidget *parent)
    : QWidget(parent), client_(client) {
    // A wheel over an unfocused drop-down, spin box or slider scrolls the page and stores nothing.
    guardWheelsWithin(this);
    setObjectName(QStringLiteral("BudgetTimesheetTab"));
    // The services are shared so that a coroutine can hold its own reference and finish a request
    // after the tab is gone.
    if (client) {
        team_ = std::make_shared<TeamService>(*client);
        timesheet_ = std::make_shared<TimesheetService>(*client);
        invoiceService_ = std::make_shared<TimesheetInvoiceService>(*client);
    }
    const status_pages::Stack stack = status_pages::fillWithStack(this, status_pages::Retry::none);
    pages_ = stack.pages;
    errorText_ = stack.error.text;

    auto *content = new QWidget(pages_);
    content->setObjectName(QStringLiteral("content"));
    auto *cl = new QVBoxLayout(content);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->setSpacing(0);

    auto *header = new QWidget(content);
    header->setObjectName(QStringLiteral("timesheetHeader"));
    auto *hl = new PoolFlowLayout(header, 12);
    hl->setContentsMargins(16, 10, 16, 10);
    title_ = new QLabel(QStringLiteral("Timesheet"), header);
    title_->setObjectName(QStringLiteral("timesheetTitle"));
    QFont tf = title_->font();
    text_size::apply(tf, 18);
    tf.setWeight(QFont::Bold);
    title_->setFont(tf);
    hl->addWidget(title_);
    hint_ = new QLabel(header);
    hint_->setObjectName(QStringLiteral("timesheetHint"));
    hl->addWidget(hint_);

    legend_ = new QWidget(header);
    legend_->setObjectName(QStringLiteral("jelmagyarazat"));
    hl->addWidget(legend_);

    auto *zoom = new QWidget(header);
    zoom->setObjectName(QStringLiteral("timesheetZoom"));
    auto *zl = new QHBoxLayout(zoom);
    zl->setContentsMargins(0, 0, 0, 0);
    zl->setSpacing(2);
    zoomOut_ = new QToolButton(zoom);
    zoomOut_->setObjectName(QStringLiteral("zoomOut"));
    zoomOut_->setText(QStringLiteral("−"));
    zoomReset_ = new QToolButton(zoom);
    zoomReset_->setObjectName(QStringLiteral("zoomReset"));
    zoomReset_->setAutoRaise(true);
    zoomIn_ = new QToolButton(zoom);
    zoomIn_->setObjectName(QStringLiteral("zoomIn"));
    zoomIn_->setText(QStringLiteral("+"));
    for (QToolButton *b : {zoomOut_, zoomReset_, zoomIn_}) zl->addWidget(b);
    // Rounding to one decimal stops drift: 0.8 - 0.1 gives 0.7000000000000001, which times 10
    // rounds to 7 and is stored as 0.7. The limit tests here and in applyZoom() rely on such clean
    // steps.
    connect(zoomOut_, &QToolButton::clicked, this, [this] {
        const double z = timesheetZoom().value();
        if (z > 0.6) setZoom(std::round((z - 0.1) * 10) / 10);
    });
    connect(zoomIn_, &QToolButton::clicked, this, [this] {
        const double z = timesheetZoom().value();
        if (z < 1.5) setZoom(std::round((z + 0.1) * 10) / 10);
    });
    connect(zoomReset_, &QToolButton::clicked, this, [this] { setZoom(1.0); });
    hl->addWidget(zoom);
    // The "my days" export button comes here.
    exportPlace_ = new QWidget(header);
    exportPlace_->setObjectName(QStringLiteral("exportPlace"));
    auto *xl = new QHBoxLayout(exportPlace_);
    xl->setContentsMargins(0, 0, 0, 0);
    exportButton_ = new QPushButton(exportPlace_);
    exportButton_->setObjectName(QStringLiteral("exportDays"));
    exportButton_->setProperty(kvoButtonProperty, KvoButton::outlined);
    connect(exportButton_, &QPushButton::clicked, this,
            [this] { launchBound(this, QStringLiteral("timesheet export"), [this] { return exportDays(); }); });
    xl->addWidget(exportButton_);
    hl->addWidget(exportPlace_);
    cl->addWidget(header);

    DayMatrixConfig config;
    config.labelWidth = kWideLabel;
    config.dayWidth = 26;
    config.rowHeight = 36;
    // Rows carry only the member's id. Each callback looks the member up afresh because a load
    // replaces members_, and an id that is no longer there gets no label.
    config.labelBuilder = [this](const DayMatrixRow &row, QWidget *parent) -> QWidget * {
        const TeamMember *m = memberById(row.id);
        return m ? leftCell(*m, parent) : nullptr;
    };
    config.cellBuilder = [this](QPainter &p, const DayMatrixRow &row, const DayCol &day,
                                double value, const QRect &r) { paintCell(p, row, day, value, r); };
    // The opposite of the day's present state: 0 for a worked day, 1 for any other, including a
    // day that holds overtime or kilometres without being marked worked.
    config.paintValue = [this](const DayMatrixRow &row, const DayCol &day) -> std::optional<double> {
        const TimesheetEntry *e = entryOf(row.id, day.key());
        return (e && e->dolgozott) ? 0.0 : 1.0;
    };
    // A failed write ends the run; the matrix hands its error to the reporter.
    config.onPaint = [this](const DayMatrixRow &row, QList<DayCol> days,
                            double value) -> QCoro::Task<> {
        const TeamMember *m = memberById(row.id);
        // The callback has to return a task even when there is nothing to do. The lambda captures
        // nothing, so its coroutine cannot refer to the temporary lambda after it is destroyed.
        if (!m) return []() -> QCoro::Task<> { co_return; }();
        // toggle() takes the member by value: the pointer leads into members_, which a load may
        // replace while the write is awaited.
        return toggle(*m, std::move(days), value);
    };
    config.onCellLongPress = [this](const DayMatrixRow &row, const DayCol &day) -> QCoro::Task<> {
        const TeamMember *m = memberById(row.id);
        if (!m) return []() -> QCoro::Task<> { co_return; }();
        return editDay(*m, day);
    };
    config.cellTip = [this](const DayMatrixRow &row, const DayCol &day) {
        return cellTip(entryOf(row.id, day.key()));
    };
    // Above the left column in the wide layout: the difference column's head.
    corner_ = new QWidget;
    corner_->setObjectName(QStringLiteral("timesheetCorner"));
    auto *cornerLayout = new QHBoxLayout(corner_);
    cornerLayout->setContentsMargins(0, 0, 8, 4);
    cornerLayout->addStretch(1);
    auto *diffHead = new QLabel(corner_);
    diffHead->setObjectName(QStringLiteral("differenceHead"));
    diffHead->setAlignment(Qt::AlignRight | Qt::AlignBottom);
    QFont dh = diffHead->font();
    text_size::apply(dh, 10);
    dh.setWeight(QFont::Black);
    diffHead->setFont(dh);
    cornerLayout->addWidget(diffHead, 0, Qt::AlignBottom);
    config.corner = corner_;
    matrix_ = new DayMatrix(std::move(config));
    matrix_->setObjectName(QStringLiteral("timesheetMatrix"));
    zoomHost_ = new BudgetZoomHost(matrix_, content);
    zoomHost_->setObjectName(QStringLiteral("timesheetGrid"));
    cl->addWidget(zoomHost_, 1);

    totalsBar_ = new QWidget(content);
    totalsBar_->setObjectName(QStringLiteral("totalsBar"));
    totalsBar_->setAutoFillBackground(true);
    QPalette tp = totalsBar_->palette();
    tp.setColor(QPalette::Window, QColor(0x1F1F1F));
    totalsBar_->setPalette(tp);
    auto *tl = new PoolFlowLayout(totalsBar_, 22);
    tl->setContentsMargins(16, 10, 16, 10);
    // renderTotals() looks the labels up by these names and uses them unchecked, so a name changed
    // here must change there too.
    for (const char *name : {"totalPlan", "totalActual", "totalDifference", "totalInvoiced", "totalRest"}) {
        auto *t = new QLabel(totalsBar_);
        t->setObjectName(QString::fromLatin1(name));
        tl->addWidget(t);
    }
    cl->addWidget(totalsBar_);
    // Becomes page 2, behind the waiting page 0 and the error page 1; load() and render() switch
    // pages by these numbers.
    pages_->addWidget(content);

    // retext() and applyZoom() need the widgets above. The load goes last because even its first
    // steps use the page stack and the error text.
    retext();
    applyZoom();
    timesheetZoom().listen(this, [this] { applyZoom(); });
    aktivFulKulcs().listen(this, [this] { fulValt(); });
    startLoad();
}

BudgetTimesheetTab::~BudgetTimesheetTab() = default;

QString BudgetTimesheetTab::view() const { return pages_->currentWidget()->objectName(); }

// Goes by the top-level window's width, not the tab's own: 699 is narrow, 700 is wide.
bool BudgetTimesheetTab::narrow() const {
    const QWidget *w = window();
    return (w ? w->width() : width()) < kNarrowBelow;
}

void BudgetTimesheetTab::startLoad() {
    launchBound(this, QStringLiteral("timesheet"), [this] { return load(); });
}

// Reloads each time this tab becomes the active one. With members already loaded, the old grid
// stays on screen until the new data is in.
void BudgetTimesheetTab::fulValt() {
    if (aktivFulKulcs().value() == QLatin1String("timesheet")) startLoad();
}

// Does not touch the grid itself: the listener set up in the constructor runs applyZoom() when the
// shared value changes. The preference is saved under its own key.
void BudgetTimesheetTab::setZoom(double zoom) {
    timesheetZoom().set(zoom);
    saveUiPref(QStringLiteral("timesheet_zoom"), zoom);
}

void BudgetTimesheetTab::applyZoom() {
    const double z = timesheetZoom().value();
    // The same limits as in the click handlers, so a button is disabled exactly where its click
    // would do nothing.
    zoomOut_->setEnabled(z > 0.6);
    zoomIn_->setEnabled(z < 1.5);
    zoomReset_->setText(QString::number(qRound(z * 100)) + QStringLiteral("%"));
    zoomHost_->setZoom(z);
}

// Runs at construction and on every locale or palette change. Colours are set again along with the
// texts because setColor() stores a fixed colour that does not follow the theme.
void BudgetTimesheetTab::retext() {
    hint_->setText(trk("koppintás: dolgozott · hosszú nyomás: túlóra + km"));
    setColor(hint_, KvoInk::muted());
    zoomOut_->setToolTip(trk("Kicsinyítés"));
    zoomIn_->setToolTip(trk("Nagyítás"));
    zoomReset_->setToolTip(trk("Alapméret"));
    exportButton_->setText(trk("Napjaim exportálása"));
    showExporting();
    if (auto *head = corner_->findChild<QLabel *>(QStringLiteral("differenceHead"))) {
        head->setText(kestrova::appLang().value() == QLatin1String("hu") ? QStringLiteral("KÜLÖNBSÉG") : QStringLiteral("DIFFERENCE"));
        setColor(head, KvoInk::muted());
    }
    // The legend is built anew so its texts and colours follow language and theme. This runs
    // inside a palette change, while the toolkit is still walking the widgets it collected for
    // the new style: the old parts leave the legend at once but are deleted from the event loop.
    delete legend_->layout();
    for (QWidget *c : legend_->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        c->hide();
        c->setParent(nullptr);
        c->deleteLater();
    }
    // Possible only because the old layout was deleted above: Qt refuses a second layout on a
    // widget that still has one.
    auto *l = new QHBoxLayout(legend_);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(6);
    QColor planned = QColor::fromRgba(kWorked);
    // The same strength as the planned ring in paintCell().
    planned.setAlphaF(0.55);
    const struct {
        LegendSwatch::Kind kind;
        QColor color;
        QString label;
    } entries[] = {
        {LegendSwatch::filled, QColor::fromRgba(kWorked), trk("dolgozott")},
        {LegendSwatch::overtime, QColor::fromRgba(kWorked), trk("túlóra")},
        {LegendSwatch::outlined, planned, trk("tervezett")},
        {LegendSwatch::filled, QColor::fromRgba(kWeekend), trk("hétvége")},
        {LegendSwatch::km, QColor::fromRgba(kWorked), QStringLiteral("km · ") + trk("benzin")},
    };
    bool first = true;
    for (const auto &e : entries) {
        if (!first) l->addSpacing(6);
        first = false;
        l->addWidget(new LegendSwatch(e.kind, e.color, legend_));
        auto *label = new QLabel(e.label, legend_);
        label->setObjectName(QStringLiteral("legendLabel"));
        QFont f = label->font();
        text_size::apply(f, 12);
        label->setFont(f);
        setColor(label, KvoInk::text2());
        l->addWidget(label);
    }
}

// Starts from the project's dates and lets phases widen the span, never narrow it. A phase of 5
// days starting on the 18th ends on the 22nd (18 + 5 - 1), so a project running from the 10th to
// the 20th is shown from the 10th to the 22nd. Phases without a start are skipped; a missing,
// invalid or reversed end gives no range.
std::optional<std::pair<QDate, QDate>> BudgetTimesheetTab::range(const QList<BudgetPhase> &phases) {
    std::optional<QDate> first, last;
    if (const std::optional<Project> &p = currentProject().value()) {
        if (p->kezdoDatum) first = p->kezdoDatum->date();
        if (p->vegDatum) last = p->vegDatum->date();
    }
    for (const BudgetPhase &ph : phases) {
        if (!ph.startDate) continue;
        const QDate end = ph.startDate->addDays(ph.days - 1);
        if (!first || *ph.startDate < *first) first = *ph.startDate;
        if (!last || end > *last) last = end;
    }
    if (!first || !last || !first->isValid() || !last->isValid() || *last < *first) return std::nullopt;
    return std::pair{*first, *last};
}

// The rows the user gets to see, in the order of members_. Members with an atalany above 0 and
// inactive ones are left out. Without a team, or when timesheetAll() holds, everyone else is
// listed; otherwise only the signed-in user's own row, and none when no user id is known. The
// totals and the export use this same selection.
QList<TeamMember> BudgetTimesheetTab::crew() const {
    const std::optional<Team> team = currentTeam().value();
    const bool all = !team || team->timesheetAll();
    QString me;
    if (client_) me = client_->auth().currentSession().user.id;
    QList<TeamMember> out;
    for (const TeamMember &m : members_) {
        if (m.atalany && *m.atalany > 0) continue;
        if (!m.isActive) continue;
        if (!all && (me.isEmpty() || m.userId != me)) continue;
        out.append(m);
    }
    return out;
}

// Seeing a row does not mean being able to change it: an owner may edit all rows, anyone else only
// the row tied to their own user id. The empty test keeps a missing login from matching members
// without a user id.
bool BudgetTimesheetTab::editable(const TeamMember &member) const {
    const std::optional<Team> team = currentTeam().value();
    if (team && team->isOwner()) return true;
    if (!client_) return false;
    const QString me = client_->auth().currentSession().user.id;
    return !me.isEmpty() && member.userId == me;
}

// The pointer leads into members_ and goes stale when a load replaces the list, so code that
// awaits must copy the member first.
const TeamMember *BudgetTimesheetTab::memberById(qint64 id) const {
    for (const TeamMember &m : members_)
        if (m.id == id) return &m;
    return nullptr;
}

// Entries are held per member and then per day key. Null means nothing is stored for that day; the
// pointer must not be kept across a change of entries_.
const TimesheetEntry *BudgetTimesheetTab::entryOf(qint64 member, const QString &key) const {
    const auto it = entries_.constFind(member);
    if (it == entries_.constEnd()) return nullptr;
    const auto e = it->constFind(key);
    return e == it->constEnd() ? nullptr : &*e;
}

// For example "2 túlóra · 35 km" for 2 hours and 35.4 km. Parts that are 0 are dropped, and a day
// with neither gives an empty tip.
QString BudgetTimesheetTab::cellTip(const TimesheetEntry *entry) {
    if (!entry) return {};
    QStringList parts;
    if (entry->tulora > 0) parts << shortNumber(entry->tulora) + QStringLiteral(" ") + trk("túlóra");
    if (entry->km > 0) parts << QString::number(qint64(std::round(entry->km))) + QStringLiteral(" km");
    return parts.join(QStringLiteral(" · "));
}

QCoro::Task<> BudgetTimesheetTab::load() {
    QPointer<BudgetTimesheetTab> self(this);
    // Loads can overlap, for instance when the tab is reopened during a slow one. Each takes the
    // next number, and a load whose number is no longer the latest drops its results.
    const quint64 generation = ++generation_;
    // Only a load with nothing to show yet brings up the waiting page; a later one refreshes
    // behind the visible grid.
    if (members_.isEmpty()) {
        loading_ = true;
        error_.reset();
        pages_->setCurrentIndex(0);
    }
    // Local references keep the services alive while the reads run, even if the tab is destroyed
    // meanwhile.
    std::shared_ptr<TeamService> team = team_;
    std::shared_ptr<TimesheetService> timesheet = timesheet_;
    std::shared_ptr<TimesheetInvoiceService> invoiceService = invoiceService_;
    QList<TeamMember> members;
    QList<BudgetPhase> phases;
    QMap<QString, QString> holidays;
    QSet<QString> shoot;
    Timesheet entries;
    InvoiceMap invoices;
    std::exception_ptr failure;
    if (!team) {
        // Stored rather than thrown, so a missing client reaches the error page the same way as a
        // failed read.
        failure = std::make_exception_ptr(backend::NoClientError());
    } else {
        // Every read starts at once; each is awaited whatever the others did.
        QCoro::Task<QList<TeamMember>> rowsTask = team->fetchAll();
        QCoro::Task<QList<BudgetPhase>> phasesTask = team->fetchPhases();
        QCoro::Task<Timesheet> entriesTask = timesheet->fetchAll();
        QCoro::Task<QSet<QString>> shootTask = team->fetchPoolShootDays();
        QCoro::Task<InvoiceMap> invoicesTask = invoiceService->fetchAll();
        bool phasesRead = false;
        try {
            phases = co_await std::move(phasesTask);
            phasesRead = true;
        } catch (...) {
            failure = std::current_exception();
        }
        // The phases are taken at once, so that the shown dates follow them.
        if (phasesRead && self && generation == generation_) phases_ = phases;
        // The holidays need a date range and the range needs the phases, so this read cannot start
        // along with the others. Without a range the holidays stay empty.
        if (!failure) {
            if (const auto r = range(phases)) {
                QCoro::Task<QMap<QString, QString>> h = team->fetchHolidays(r->first, r->second);
                holidays = co_await std::move(h);
            }
        }
        // The remaining tasks are awaited even after a failure, and only the first failure is kept
        // for the message.
        try {
            members = co_await std::move(rowsTask);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
        try {
            entries = co_await std::move(entriesTask);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
        shoot = co_await std::move(shootTask);
        try {
            invoices = co_await std::move(invoicesTask);
        } catch (...) {
            // The invoices alone failing leaves the tab without invoices, quietly.
            invoices.clear();
        }
    }
    if (!self) co_return;
    // Counts each load that gets this far with the tab alive, outdated ones included; applied_
    // counts only those whose results were shown.
    ++finished_;
    // Only the load started last shows its results.
    if (generation != generation_) co_return;
    loading_ = false;
    if (failure) {
        // A set error_ also keeps resizeEvent() and changeEvent() from calling render(), which
        // would replace the error page with the grid.
        error_ = reportText(failure);
        errorText_->setText(QStringLiteral("Hiba: ") + *error_);
        pages_->setCurrentIndex(1);
        co_return;
    }
    error_.reset();
    // All fields are replaced without an await in between, so nothing can paint a mixture of old
    // and new data.
    members_ = members;
    phases_ = phases;
    holidays_ = holidays;
    poolShootDays_ = shoot;
    entries_ = entries;
    invoices_ = invoices;
    ++applied_;
    render();
}

void BudgetTimesheetTab::render() {
    QList<DayMatrixRow> rows;
    for (const TeamMember &m : crew()) {
        // The row's function captures the id, not the member, because it may be called after
        // members_ has been replaced.
        const qint64 id = m.id;
        rows.append({id, [this, id](const DayCol &day) {
                         const TimesheetEntry *e = entryOf(id, day.key());
                         return (e && e->dolgozott) ? 1.0 : 0.0;
                     }});
    }
    QList<DayCol> days;
    if (const auto r = range())
        days = buildDayCols(r->first, r->second, phases_, holidays_, poolShootDays_);
    // leftCell() and fillLeftCell() read lastNarrow_ to decide on the difference column and the
    // name's width, so it must be set before the matrix receives its rows. resizeEvent() compares
    // against it later.
    lastNarrow_ = narrow();
    // The matrix reads its label width when it lays out its data.
    const_cast<DayMatrixConfig &>(matrix_->config()).labelWidth = lastNarrow_ ? kNarrowLabel : kWideLabel;
    corner_->findChild<QLabel *>(QStringLiteral("differenceHead"))->setVisible(!lastNarrow_);
    matrix_->setData(days, rows);
    // The head stands right-aligned over the difference column.
    corner_->setGeometry(0, 0, lastNarrow_ ? kNarrowLabel : kWideLabel, DayMatrix::headerHeight - 1);
    renderTotals();
    pages_->setCurrentIndex(2);
}

// A member without entries gets figures worked out from an empty set.
TimesheetFigures BudgetTimesheetTab::figures(const TeamMember &member) const {
    return TimesheetFigures::of(member, entries_.value(member.id));
}

InvoiceSummary BudgetTimesheetTab::szamlaOsszesito(const TeamMember &member) const {
    return osszesitSzamlak(invoices_.value(member.id), figures(member).actualCost);
}

// Covers only the members crew() lists, so a user restricted to their own row sees only their own
// sums. Invoiced is the sum of beadva, jovahagyva and kifizetve.
BudgetTimesheetTab::Totals BudgetTimesheetTab::totals() const {
    Totals t;
    for (const TeamMember &m : crew()) {
        const TimesheetFigures f = figures(m);
        const InvoiceSummary s = osszesitSzamlak(invoices_.value(m.id), f.actualCost);
        t.plan += f.planCost;
        t.actual += f.actualCost;
        t.invoiced += s.beadva + s.jovahagyva + s.kifizetve;
    }
    return t;
}

// The order of the tests matters: below 0 is red and has to be caught before the test for below 1,
// which treats a leftover fraction as settled and gives green. With 0.4 left the colour is green,
// with 1 or more amber. No invoices at all gives a neutral tone whatever is left.
QColor BudgetTimesheetTab::invoiceStateColor(int count, const InvoiceSummary &s, bool dark) {
    if (count == 0) return dark ? QColor(0x55807E) : QColor::fromRgba(0x42000000);
    if (s.hatra() < 0) return dark ? QColor(0xFF8A80) : QColor(0xC62828);
    if (s.hatra() < 1) return QColor(0x1FA84F);
    return QColor(0xF5A800);
}

// With 10 planned days, 8 actual and 2.5 overtime hours this gives "terv 10 · tény 8 · +2.5 ó";
// without overtime the last part is missing.
QString BudgetTimesheetTab::infoLine(const TimesheetFigures &f) {
    QString text = QStringLiteral("terv %1 · tény %2").arg(f.planDays).arg(f.actualDays);
    if (f.otHours > 0) text += QStringLiteral(" · +") + shortNumber(f.otHours) + QStringLiteral(" ó");
    return text;
}

namespace {

// The receipt with a dot on its top-right corner when the member has invoices.
class InvoiceButton : public QToolButton {
public:
    explicit InvoiceButton(QWidget *parent) : QToolButton(parent) {
        setObjectName(QStringLiteral("invoicesButton"));
        setAutoRaise(true);
        setFixedSize(28, 28);
        setCursor(Qt::PointingHandCursor);
    }
    void setState(const QColor &color, bool dot) {
        color_ = color;
        dot_ = dot;
        update();
    }
    QColor color() const { return color_; }
    bool hasDot() const { return dot_; }

protected:
    void paintEvent(QPaintEvent *e) override {
        // The base class draws the button's frame and hover state first; the receipt goes on top
        // in the state's colour.
        QToolButton::paintEvent(e);
        QPainter p(this);
        const QRect icon((width() - 16) / 2, (height() - 16) / 2, 16, 16);
        p.drawPixmap(icon, KvoIcons::pixmap(KvoGlyph::receipt, color_, 16));
        if (dot_) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(color_);
            // In the 28-pixel button the icon spans 6 to 21, so the dot's centre is (20, 7) and
            // its radius of 4 stays clear of the button's edge.
            p.drawEllipse(QPointF(icon.right() - 1, icon.top() + 1), 4, 4);
        }
    }

private:
    QColor color_;
    bool dot_ = false;
};

}  // namespace

// Builds the cell's widgets once and leaves their contents to fillLeftCell(), which finds them by
// object name. That lets refreshFigures() update a cell in place, found through its memberId
// property.
QWidget *BudgetTimesheetTab::leftCell(const TeamMember &m, QWidget *parent) const {
    auto *w = new QWidget(parent);
    w->setObjectName(QStringLiteral("timesheetLeft"));
    w->setProperty("memberId", m.id);
    auto *row = new QHBoxLayout(w);
    row->setContentsMargins(12, 2, 8, 2);
    row->setSpacing(6);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto *name = new QLabel(w);
    name->setObjectName(QStringLiteral("crewName"));
    QFont f = name->font();
    text_size::apply(f, 13);
    f.setWeight(QFont::DemiBold);
    name->setFont(f);
    // Ignoring the text's own width keeps a long name from pushing the button and the difference
    // out of the column; fillLeftCell() shortens the name to fit.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addStretch(1);
    texts->addWidget(name);
    auto *infoRow = new QHBoxLayout;
    infoRow->setSpacing(6);
    auto *info = new QLabel(w);
    info->setObjectName(QStringLiteral("crewInfo"));
    QFont inf = info->font();
    text_size::apply(inf, 11);
    info->setFont(inf);
    setColor(info, KvoInk::muted());
    infoRow->addWidget(info);
    auto *fuel = new QLabel(w);
    fuel->setObjectName(QStringLiteral("fuelBadge"));
    QFont ff = fuel->font();
    text_size::apply(ff, 11);
    ff.setWeight(QFont::DemiBold);
    fuel->setFont(ff);
    setColor(fuel, QColor(0xB07C1E));
    auto *pump = new QLabel(w);
    pump->setObjectName(QStringLiteral("fuelIcon"));
    pump->setPixmap(KvoIcons::pixmap(crew_glyph::fuelPump, QColor(0xB07C1E), 12));
    infoRow->addWidget(pump);
    infoRow->addWidget(fuel);
    infoRow->addStretch(1);
    texts->addLayout(infoRow);
    texts->addStretch(1);
    row->addLayout(texts, 1);
    auto *button = new InvoiceButton(w);
    const qint64 id = m.id;
    // The click is bound to the cell, not to the tab, so the tab has to be checked separately.
    QPointer<const BudgetTimesheetTab> self(this);
    connect(button, &QToolButton::clicked, w, [self, id] {
        if (!self) return;
        auto *tab = const_cast<BudgetTimesheetTab *>(self.data());
        const TeamMember *member = tab->memberById(id);
        if (!member) return;
        // Copied because the dialog stays open across an await, during which a load may replace
        // members_.
        const TeamMember copy = *member;
        launchBound(tab, QStringLiteral("invoices"), [tab, copy] { return tab->openInvoices(copy); });
    });
    row->addWidget(button);
    // fillLeftCell() copes with this label being absent.
    if (!lastNarrow_) {
        auto *diff = new QLabel(w);
        diff->setObjectName(QStringLiteral("difference"));
        diff->setFixedWidth(96);
        diff->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        QFont df = diff->font();
        text_size::apply(df, 11);
        df.setWeight(QFont::Black);
        diff->setFont(df);
        row->addWidget(diff);
    }
    fillLeftCell(w, m);
    return w;
}

void BudgetTimesheetTab::fillLeftCell(QWidget *w, const TeamMember &m) const {
    const BudgetFmt fmt(locale());
    const bool dark = KvoInk::isDark();
    const TimesheetFigures f = figures(m);
    auto *name = w->findChild<QLabel *>(QStringLiteral("crewName"));
    // What the rest of the row takes, in pixels. Wide: margins 12 + 8, button 28, difference 96
    // and two gaps of 6 make 156, leaving 274 for the name. Narrow: margins, button and one gap
    // make 54, and 60 is deducted, leaving 180. Adjust these numbers when leftCell()'s layout
    // changes.
    const int nameWidth = (lastNarrow_ ? kNarrowLabel : kWideLabel) - (lastNarrow_ ? 60 : 156);
    name->setText(name->fontMetrics().elidedText(displayName(m), Qt::ElideRight, nameWidth));
    name->setToolTip(displayName(m));
    w->findChild<QLabel *>(QStringLiteral("crewInfo"))->setText(infoLine(f));
    auto *fuel = w->findChild<QLabel *>(QStringLiteral("fuelBadge"));
    const double rate = m.fuelPerKm.value_or(0);
    // Shown only when the member has a rate per kilometre and has driven; icon and text appear and
    // vanish together.
    const bool badge = rate > 0 && f.kmTotal > 0;
    fuel->setVisible(badge);
    w->findChild<QLabel *>(QStringLiteral("fuelIcon"))->setVisible(badge);
    if (badge) {
        const QString km = QString::number(qint64(std::round(f.kmTotal)));
        fuel->setText(km + QStringLiteral(" km"));
        fuel->setToolTip(trk("Benzinpénz") + QStringLiteral(": ") +
                         QString::number(qint64(std::round(rate))) + QStringLiteral(" HUF/km · ") + km +
                         QStringLiteral(" km · ") + fmt.huf(f.fuelCost));
    }
    // InvoiceButton has no Q_OBJECT, so it is looked up as a QToolButton and cast. The cast holds
    // because leftCell() gives this name to an InvoiceButton only.
    auto *button = static_cast<InvoiceButton *>(w->findChild<QToolButton *>(QStringLiteral("invoicesButton")));
    const int count = int(invoices_.value(m.id).size());
    const InvoiceSummary s = osszesitSzamlak(invoices_.value(m.id), f.actualCost);
    button->setState(invoiceStateColor(count, s, dark), count > 0);
    // The amount is shown without its sign, since the word before it already says whether it is
    // still open or invoiced beyond the entitlement.
    button->setToolTip(trk("Számlák") + QStringLiteral(": ") + QString::number(count) + QStringLiteral(" · ") +
                       trk("kiszámlázva") + QStringLiteral(" ") + fmt.huf(s.beadva + s.jovahagyva + s.kifizetve) +
                       QStringLiteral(" · ") + (s.tullepes() ? trk("túlszámlázva") : trk("hátra")) +
                       QStringLiteral(" ") + fmt.huf(std::abs(s.hatra())));
    if (auto *diff = w->findChild<QLabel *>(QStringLiteral("difference"))) {
        // Actual minus plan, so a positive value means overspending: plan 100 and actual 120 give
        // +20 in red, the reverse gives -20 in green, and an exact match shows a dash.
        const double d = f.actualCost - f.planCost;
        diff->setText(d == 0 ? QStringLiteral("—") : (d > 0 ? QStringLiteral("+") : QString()) + fmt.huf(d));
        setColor(diff, d > 0   ? (dark ? QColor(0xFF8A80) : QColor(0xC62828))
                       : d < 0 ? QColor(0x1FA84F)
                               : KvoInk::faint());
    }
}

// Refills the member's existing label cell instead of rebuilding the grid. The totals are redone
// even when the member is no longer in the list.
void BudgetTimesheetTab::refreshFigures(qint64 memberId) {
    const TeamMember *m = memberById(memberId);
    if (m) {
        for (QWidget *cell : matrix_->labelColumn()->findChildren<QWidget *>(QStringLiteral("timesheetLeft")))
            if (cell->property("memberId").toLongLong() == memberId) fillLeftCell(cell, *m);
    }
    renderTotals();
}

void BudgetTimesheetTab::renderTotals() {
    const BudgetFmt fmt(locale());
    const Totals t = totals();
    const auto put = [this](const char *name, const QString &text, const QColor &color, qreal px,
                            QFont::Weight weight) {
        auto *l = totalsBar_->findChild<QLabel *>(QString::fromLatin1(name));
        l->setText(text);
        QFont f = l->font();
        text_size::apply(f, px);
        f.setWeight(weight);
        l->setFont(f);
        setColor(l, color);
    };
    // fromRgba() keeps the alpha, here 0x8A of 0xFF or about 54 %, which the plain QColor
    // constructor would ignore.
    put("totalPlan", QStringLiteral("TERV: ") + fmt.huf(t.plan), QColor::fromRgba(0x8AFFFFFF), 12,
        QFont::DemiBold);
    put("totalActual", QStringLiteral("TÉNY: ") + fmt.huf(t.actual), Qt::white, 15, QFont::Black);
    const double d = t.actual - t.plan;
    put("totalDifference", QStringLiteral("KÜLÖNBSÉG: ") + (d > 0 ? QStringLiteral("+") : QString()) + fmt.huf(d),
        d > 0 ? QColor(0xFF8A80) : QColor(0x9CE2B0), 12, QFont::DemiBold);
    put("totalInvoiced", trk("SZÁMLÁZVA") + QStringLiteral(": ") + fmt.huf(t.invoiced),
        QColor::fromRgba(0xB3FFFFFF), 12, QFont::DemiBold);
    // Actual 100 with 130 invoiced gives -30. The label then switches to the over-invoiced wording
    // and shows 30, so no minus sign appears here.
    const double r = t.actual - t.invoiced;
    if (r >= 0)
        put("totalRest", trk("SZÁMLÁZANDÓ") + QStringLiteral(": ") + fmt.huf(r), QColor(0xF5C97A), 12,
            QFont::Bold);
    else
        put("totalRest", trk("TÚLSZÁMLÁZVA") + QStringLiteral(": ") + fmt.huf(-r), QColor(0xFF8A80), 12,
            QFont::Bold);
}

QCoro::Task<> BudgetTimesheetTab::openInvoices(TeamMember member) {
    QPointer<BudgetTimesheetTab> self(this);
    if (!client_) co_return;
    // What the member has earned by the entries at the moment of opening; the dialog gets it as a
    // fixed number.
    const double entitlement = figures(member).actualCost;
    QCoro::Task<bool> ask = TimesheetInvoicesDialog::ask(this, member, entitlement, editable(member), *client_);
    const bool changed = co_await std::move(ask);
    // Closing the dialog without a change costs no reload.
    if (!self || !changed) co_return;
    QCoro::Task<> reload = self->load();
    co_await std::move(reload);
}

// Draws from back to front: background, grid lines, month line, then tick or ring, and the corner
// marks last. It runs for each visible cell, so it only reads fields and never asks a service.
void BudgetTimesheetTab::paintCell(QPainter &p, const DayMatrixRow &row, const DayCol &day,
                                   double value, const QRect &r) const {
    const bool worked = value > 0;
    const TeamMember *m = memberById(row.id);
    bool planned = false;
    if (m) {
        const QString key = day.key();
        // The plan comes from the member's own day counts, not from the timesheet entries; only a
        // count above 0 makes a day planned.
        for (const auto &[k, v] : m->napszamok)
            if (k == key && v > 0) planned = true;
    }
    const TimesheetEntry *e = entryOf(row.id, day.key());
    const double ot = e ? e->tulora : 0;
    const double km = e ? e->km : 0;
    // Worked wins over weekend, so a worked Saturday looks like any other worked day.
    p.fillRect(r, worked         ? QColor::fromRgba(kWorked)
                  : day.weekend ? QColor::fromRgba(kWeekend)
                                : QColor(Qt::white));
    p.setPen(QPen(QColor::fromRgba(kBorder), 1));
    // Each cell draws only its right and bottom edge; its neighbours supply the other two, so no
    // line is drawn twice.
    p.drawLine(r.right(), r.top(), r.right(), r.bottom());
    p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
    if (day.day().day() == 1) {
        p.save();
        p.setPen(QPen(KvoInk::muted(), 1.4));
        // Shifted by half the pen's width so that the line marking the first of a month stays
        // inside its own cell.
        p.drawLine(QPointF(r.left() + 0.7, r.top()), QPointF(r.left() + 0.7, r.bottom() + 1));
        p.restore();
    }
    if (worked) {
        const QPixmap tick = KvoIcons::pixmap(KvoGlyph::check, Qt::white, 12);
        // QRect::center() rounds down, hence 5 and not 6: in a cell 26 wide the centre is 12 and
        // the tick covers 7 to 18, leaving 7 pixels on either side.
        const QRect t(r.center().x() - 5, r.center().y() - 5, 12, 12);
        // The planned ring is left out on worked days, as the tick already fills its place.
        p.drawPixmap(t, tick);
    } else if (planned) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        QColor ring = QColor::fromRgba(kWorked);
        ring.setAlphaF(0.55);
        p.setPen(QPen(ring, 1.4));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(r).center(), 3.5, 3.5);
        p.restore();
    }
    const QRectF box(r);
    // The marks do not depend on the day being worked, because an entry can hold overtime or
    // kilometres after its day was unmarked.
    if (ot > 0)
        OtCorner{QColor::fromRgba(kOvertime), false}.paint(
            p, QRectF(box.right() + 1 - 14, box.top(), 14, 14));
    if (km > 0)
        OtCorner{QColor::fromRgba(kKm), true}.paint(p, QRectF(box.left(), box.bottom() + 1 - 14, 14, 14));
}

QCoro::Task<> BudgetTimesheetTab::toggle(TeamMember member, QList<DayCol> days, double value) {
    QPointer<BudgetTimesheetTab> self(this);
    if (!editable(member)) {
        showSnackBar(window(), trk("Csak a saját sorodat jelölheted."));
        co_return;
    }
    // Held locally so that the write can finish even if the tab is closed.
    std::shared_ptr<TimesheetService> service = timesheet_;
    if (!service) co_return;
    const bool worked = value > 0;
    // The whole run goes in one write; the days show once it has landed (or been queued).
    QList<TimesheetDayWrite> run;
    run.reserve(days.size());
    for (const DayCol &day : days) {
        const QString key = day.key();
        const TimesheetEntry *stored = self->entryOf(member.id, key);
        // A day keeps its overtime and kilometres whichever way it is marked: unmarking a day
        // that holds either keeps it as not worked, only a day holding neither goes.
        run.append({key, worked, stored ? stored->tulora : 0, stored ? stored->km : 0});
    }
    QCoro::Task<> write = service->setDays(member.id, run);
    // A failed write throws here, so the stored entries and the grid keep their earlier state.
    co_await std::move(write);
    if (!self) co_return;
    // The index operator creates an empty map for a member without entries. The reference is used
    // with no await in between, so no load can replace entries_ under it.
    auto &map = self->entries_[member.id];
    for (const TimesheetDayWrite &d : std::as_const(run)) {
        if (d.dolgozott || d.tulora != 0 || d.km != 0) map.insert(d.datum, TimesheetEntry{d.dolgozott, d.tulora, d.km});
        else map.remove(d.datum);
    }
    // The local patch takes the place of a reload: the cells repaint, and only this member's label
    // and the totals are worked out again.
    self->matrix_->dayArea()->update();
    self->refreshFigures(member.id);
}

// Takes comma or point as the decimal mark and ignores white space, so "1 234,5" reads as 1234.5.
// "1,234.5" turns into "1.234.5" and is refused, as are negative and non-finite numbers. An empty
// field means 0.
std::optional<double> BudgetTimesheetTab::readNumber(const QString &text) {
    QString t = text;
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    t.remove(QRegularExpression(QStringLiteral("\\s")));
    if (t.isEmpty()) return 0.0;
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok || !std::isfinite(v) || v < 0) return std::nullopt;
    return v;
}

// Zero gives an empty field, so the placeholder shows. Otherwise trailing zeros go, but one
// decimal stays: 2 becomes "2.000000", then "2.", then "2.0", while 1.5 gives "1.5".
QString BudgetTimesheetTab::prefill(double value) {
    if (value == 0) return {};
    QString s = QString::number(value, 'f', 6);
    while (s.endsWith(QLatin1Char('0'))) s.chop(1);
    if (s.endsWith(QLatin1Char('.'))) s += QLatin1Char('0');
    return s;
}

QCoro::Task<> BudgetTimesheetTab::editDay(TeamMember member, DayCol day) {
    // dayEditor_ allows one editor at a time; further long presses are ignored until it closes.
    if (!editable(member) || dayEditor_) co_return;
    QPointer<BudgetTimesheetTab> self(this);
    // Used only to fill the fields. After the dialog's await this pointer may be stale.
    const TimesheetEntry *stored = entryOf(member.id, day.key());
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("timesheetDayEditor"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(displayName(member) + QStringLiteral(" — ") +
                           QString::number(day.day().month()) + QStringLiteral(".") +
                           QString::number(day.day().day()) + QStringLiteral("."));
    auto *l = new QVBoxLayout(dialog);
    auto *heading = new QLabel(dialog->windowTitle(), dialog);
    heading->setObjectName(QStringLiteral("dayEditorTitle"));
    QFont hf = heading->font();
    text_size::apply(hf, 16);
    hf.setWeight(QFont::Bold);
    heading->setFont(hf);
    l->addWidget(heading);
    auto *otLabel = new QLabel(trk("Túlóra (óra)"), dialog);
    l->addWidget(otLabel);
    auto *ot = new QLineEdit(prefill(stored ? stored->tulora : 0), dialog);
    ot->setObjectName(QStringLiteral("overtimeField"));
    ot->setPlaceholderText(QStringLiteral("pl. 2"));
    l->addWidget(ot);
    auto *kmLabel = new QLabel(trk("Megtett km ma"), dialog);
    l->addWidget(kmLabel);
    auto *kmRow = new QHBoxLayout;
    auto *pump = new QLabel(dialog);
    pump->setPixmap(KvoIcons::pixmap(crew_glyph::fuelPump, KvoInk::muted(), 18));
    kmRow->addWidget(pump);
    auto *km = new QLineEdit(prefill(stored ? stored->km : 0), dialog);
    km->setObjectName(QStringLiteral("kmField"));
    km->setPlaceholderText(QStringLiteral("pl. 120"));
    kmRow->addWidget(km, 1);
    l->addLayout(kmRow);
    if (member.fuelPerKm && *member.fuelPerKm > 0) {
        auto *rate = new QLabel(trk("Benzinpénz") + QStringLiteral(": ") +
                                    QString::number(qint64(std::round(*member.fuelPerKm))) +
                                    QStringLiteral(" HUF/km"),
                                dialog);
        rate->setObjectName(QStringLiteral("fuelRate"));
        setColor(rate, KvoInk::muted());
        l->addWidget(rate);
    }
    const AnswerButtons answers = addAnswerButtons(dialog, l, trk("Mentés"),
                                                   QStringLiteral("dayEditorCancel"),
                                                   QStringLiteral("dayEditorSave"));
    // Saving closes the editor only when both fields read as numbers.
    QObject::disconnect(answers.box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    // The dialog deletes itself on closing, so its fields cannot be read after the await. The
    // shared pair carries the numbers out.
    auto read = std::make_shared<std::pair<double, double>>(0, 0);
    auto save = [dialog, ot, km, read] {
        const std::optional<double> o = readNumber(ot->text());
        const std::optional<double> k = readNumber(km->text());
        // Both fields are marked before returning, so two bad entries show at once and a corrected
        // one loses its mark.
        markField(ot, !o);
        markField(km, !k);
        if (!o || !k) return;
        *read = {*o, *k};
        dialog->accept();
    };
    QObject::connect(answers.box, &QDialogButtonBox::accepted, dialog, save);
    QObject::connect(km, &QLineEdit::returnPressed, dialog, save);
    dialog->setMinimumWidth(320);
    dayEditor_ = dialog;
    dialog->open();
    ot->setFocus();
    const int code = co_await DialogFinished(dialog);
    if (!self) co_return;
    // Cleared before the result is looked at, so that a cancelled editor can be opened again.
    self->dayEditor_ = nullptr;
    if (code != QDialog::Accepted) co_return;
    const auto [overtime, kms] = *read;
    std::shared_ptr<TimesheetService> service = timesheet_;
    if (!service) co_return;
    // Saving marks the day as worked even when it was not before, and even when both fields were
    // left empty.
    QCoro::Task<> write = service->setDay(member.id, day.key(), true, overtime, kms);
    co_await std::move(write);
    if (!self) co_return;
    QCoro::Task<> reload = self->load();
    co_await std::move(reload);
}

void BudgetTimesheetTab::showExporting() {
    exportButton_->setEnabled(!exporting_);
    if (!exporting_) {
        exportButton_->setIcon(KvoIcons::icon(KvoGlyph::download, KvoInk::text2(), 18));
        return;
    }
    // A small ring in the icon's place while the export runs.
    QPixmap ring(18 * devicePixelRatioF(), 18 * devicePixelRatioF());
    ring.setDevicePixelRatio(devicePixelRatioF());
    ring.fill(Qt::transparent);
    QPainter p(&ring);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(KvoInk::muted(), 2, Qt::SolidLine, Qt::RoundCap));
    // Qt counts in sixteenths of a degree: from twelve o'clock, 270 degrees clockwise to nine
    // o'clock, leaving a quarter open.
    p.drawArc(QRectF(2, 2, 14, 14), 90 * 16, -270 * 16);
    // The painter must be finished before the pixmap is handed on.
    p.end();
    exportButton_->setIcon(QIcon(ring));
}

QCoro::Task<> BudgetTimesheetTab::exportDays() {
    if (exporting_) co_return;
    QPointer<BudgetTimesheetTab> self(this);
    exporting_ = true;
    showExporting();
    QWidget *win = window();
    // The window is watched apart from the tab: if the tab goes while the export runs, the result
    // can still be announced in the window.
    QPointer<QWidget> host(win);
    try {
        QCoro::Task<std::optional<QString>> run =
            TimesheetExportService::exportDays(crew(), entries_, invoices_);
        const std::optional<QString> path = co_await std::move(run);
        if (host) {
            // No path means there was nothing to export; this is a notice, not an error.
            if (!path) {
                showSnackBar(host, trk("Nincs exportálható nap."));
            } else {
                const QString file = *path;
                showSnackBar(host, trk("Timesheet mentve") + QStringLiteral(": ") + file, 0, trk("Megnyitás"),
                             [file] { QDesktopServices::openUrl(QUrl::fromLocalFile(file)); });
            }
        }
    } catch (...) {
        if (host)
            showSnackBar(host, trk("Hiba az exportnál") + QStringLiteral(": ") + reportText(std::current_exception()));
    }
    if (!self) co_return;
    exporting_ = false;
    showExporting();
}

void BudgetTimesheetTab::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // Rebuilds only when the width crosses the narrow limit, not at every step of a resize. It
    // stays out of the way while the first load or an error page is showing, because render()
    // always switches to the grid.
    if (!loading_ && !error_ && narrow() != lastNarrow_) render();
}

void BudgetTimesheetTab::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LocaleChange || event->type() == QEvent::PaletteChange) {
        retext();
        // The labels hold fixed colours and texts formatted for the locale, so they have to be
        // rebuilt. Before the first result, or after an error, only the header is renewed.
        if (!loading_ && !error_) render();
    }
}
