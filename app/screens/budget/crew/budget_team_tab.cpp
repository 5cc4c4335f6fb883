/*
 * Shows and edits the crew plan: rows of people against day columns, the phases as draggable
 * bands, and extra items and totals beneath. load() reads rows, phases, holidays and shoot days
 * into the members, and renderPlan() draws from them. Day changes are put into members_ and shown
 * at once, then go out through a save chain per row. Other edits are awaited at the service and
 * end in load(). A generation number keeps an older load from overwriting a newer one, and dayMap_
 * and shownById_ are shared with the matrix, so in-place changes reach it.
 */
#include "screens/budget/crew/budget_team_tab.h"

#include <QEvent>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <deque>
#include <exception>
#include <QFrame>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QToolButton>
#include <QButtonGroup>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <QDialog>
#include <QCoroFuture>
#include <QPromise>

#include "models/project.h"
#include "core/app_paths.h"
#include "core/app_requests.h"
#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "models/team.h"
#include "screens/budget/crew/new_crew_dialog.h"
#include "services/budget/crew/team_service.h"
#include "services/session/team_context.h"
#include "platform/backend/backend_client.h"
#include "services/budget/budget_doc_context.h"
#include "services/frame/error_reporter.h"
#include "services/frame/run_reported.h"
#include "services/session/project_context.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"
#include "theme/theme.h"
#include "widgets/day_matrix.h"
#include "widgets/dialog_wait.h"
#include "screens/budget/crew/crew_dialogs.h"
#include "screens/pool/pool_action_dialogs.h"
#include "screens/budget/crew/crew_matrix_view.h"
#include "screens/budget/crew/crew_weekly_view.h"
#include "screens/locations/picker_texts.h"
#include "screens/pool/pool_flow_layout.h"
#include "services/budget/budget_fmt.h"
#include "theme/kvo_icons.h"
#include "models/day_key.h"
#include "widgets/status_pages.h"
#include "widgets/elided_line.h"
#include "widgets/wheel_guard.h"

namespace {

// "Sor törlése?" naming the row; true for "Törlés".
QCoro::Task<bool> confirmRowDelete(QWidget *parent, TeamMember row) {
    QStringList what;
    for (const QString &part : {row.nev.trimmed(), row.pozicio.trimmed()})
        if (!part.isEmpty()) what << part;
    return pool_dialogs::confirmDelete(parent, kestrova::tr(QStringLiteral("Sor törlése?")), what.join(QStringLiteral(" — ")));
}

constexpr QRgb kTotalBar = 0xFF1F1F1F;
// The icon font's account-plus and flag glyphs.
constexpr auto kPersonAdd = static_cast<KvoGlyph>(0xF014);
constexpr auto kFlag = static_cast<KvoGlyph>(0xF23B);

QLabel *label(const QString &t, qreal size, int weight, const QColor &color, QWidget *parent) {
    auto *l = new QLabel(t, parent);
    QFont f = l->font();
    text_size::apply(f, size);
    f.setWeight(QFont::Weight(weight));
    l->setFont(f);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    return l;
}

void clearLayout(QLayout *layout) {
    // takeAt(0) returns null once the layout is empty, which ends the loop. Widgets are hidden at
    // once so the old ones do not show among the new, and deleted later because a refill can be
    // running from a signal of a button in this very layout. Widgets inside a nested layout are
    // not reached, which is why the amounts column in fillTotals() needs its holder widget.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}

}  // namespace

// The pending day saves of one row, oldest first. running stays true from the first queued job
// until the queue is found empty, so one loop at a time drains it. The loop holds its own shared
// pointer, so the chain outlives the tab while saves are left.
struct BudgetTeamTab::SaveChain {
    std::deque<std::function<QCoro::Task<>()>> jobs;
    bool running = false;
};

namespace {

// A whole-day choice over many rows, written in one request once every row's earlier saves
// have ended: each row's save chain holds a turn of it, so a row's later strokes still wait.
struct DayChoiceBatch {
    QList<TeamDaysWrite> rows;  // the rows' whole new plans, for an older backend and offline
    QString day;
    double value = 0;
    int waiting = 0;  // the rows whose turn has not come yet
    bool failed = false;
    QPromise<void> done;
};

// One row's turn of the batch: the last row to get its turn writes them all; the others wait
// in their chains until that write has ended (landed, queued or failed).
QCoro::Task<> dayChoiceTurn(std::shared_ptr<TeamService> service, std::shared_ptr<DayChoiceBatch> batch) {
    // Each turn counts itself in: with three rows the first two find 2 and 1 left and wait, and
    // the third finds 0 and writes for all. The waiting turns return without an error, so a failed
    // write is reported once, by the chain whose turn wrote it.
    if (--batch->waiting > 0) {
        QFuture<void> ended = batch->done.future();
        co_await ended;
        co_return;
    }
    // Ends the promise on a return as well as on a throw; otherwise the waiting rows' chains would
    // never move on. The catch below sets failed before this destructor runs, so applyDay(), woken
    // by the promise, reads the final value.
    struct Finish {
        std::shared_ptr<DayChoiceBatch> b;
        ~Finish() { b->done.finish(); }
    } finish{batch};
    QCoro::Task<> save = service->setDayMany(batch->rows, batch->day, batch->value);
    try {
        co_await std::move(save);
    } catch (...) {
        batch->failed = true;
        throw;
    }
}

}  // namespace

// Without a backend instance the client is null; service_ then stays empty and load() ends on the
// error page. Each method that uses service_ therefore has to test it first.
BudgetTeamTab::BudgetTeamTab(QWidget *parent)
    : BudgetTeamTab(backend::BackendClient::hasInstance() ? &backend::BackendClient::instance()
                                                          : nullptr,
                    parent) {}

BudgetTeamTab::BudgetTeamTab(backend::BackendClient &client, QWidget *parent)
    : BudgetTeamTab(&client, parent) {}

BudgetTeamTab::BudgetTeamTab(backend::BackendClient *client, QWidget *parent)
    : QWidget(parent), client_(client) {
    // A wheel over an unfocused drop-down, spin box or slider scrolls the page and stores nothing.
    guardWheelsWithin(this);
    setObjectName(QStringLiteral("BudgetTeamTab"));
    if (client) service_ = std::make_shared<TeamService>(*client);
    // The stack brings the loading page at index 0 and the error page at 1; buildContent() adds
    // the plan as page 2, so it has to run after this line. The fixed indexes in load() and
    // renderPlan() rest on that order.
    const status_pages::Stack stack = status_pages::fillWithStack(this, status_pages::Retry::none);
    pages_ = stack.pages;
    errorText_ = stack.error.text;

    buildContent();
    aktivFulKulcs().listen(this, [this] { fulValt(); });
    // Rows, bars and icons carry the colours of the theme they were made in.
    themeModePref().listen(this, [this] {
        // renderPlan() ends by switching to the plan page, so it must not run while the loading or
        // error page is up; the resize and language handlers test the same.
        if (!loading_ && !error_) renderPlan();
    });
    startLoad();
}

BudgetTeamTab::~BudgetTeamTab() = default;

QString BudgetTeamTab::view() const { return pages_->currentWidget()->objectName(); }

QString BudgetTeamTab::skipKey(const QString &projectId) {
    return QStringLiteral("team_plan_skip_") + projectId;
}

void BudgetTeamTab::startLoad() {
    launchBound(this, QStringLiteral("crew plan"), [this] { return load(); });
}

void BudgetTeamTab::fulValt() {
    if (aktivFulKulcs().value() == QLatin1String("budget")) startLoad();
}

// Joins the project's own dates with the dated phases: the earliest start and the latest end win,
// so a phase outside the project widens the range. A missing or invalid end, or one before the
// start, gives no range, and renderPlan() then has no day columns.
std::optional<std::pair<QDate, QDate>> BudgetTeamTab::range(const QList<BudgetPhase> &phases) {
    std::optional<QDate> first, last;
    if (const std::optional<Project> &p = currentProject().value()) {
        if (p->kezdoDatum) first = p->kezdoDatum->date();
        if (p->vegDatum) last = p->vegDatum->date();
    }
    for (const BudgetPhase &ph : phases) {
        if (!ph.startDate) continue;
        // The start counts as the first day: 5 days from 3 March end on 7 March, hence days - 1.
        // The same rule is used wherever a phase's end is worked out here.
        const QDate end = ph.startDate->addDays(ph.days - 1);
        if (!first || *ph.startDate < *first) first = *ph.startDate;
        if (!last || end > *last) last = end;
    }
    if (!first || !last || !first->isValid() || !last->isValid() || *last < *first) return std::nullopt;
    return std::pair{*first, *last};
}

// Reads what the plan needs and then draws it. Overlapping loads are allowed: each takes a new
// generation, and one that finds a later load started meanwhile gives up its results. The tab can
// be destroyed during an await, so self is tested before the members are touched again.
QCoro::Task<> BudgetTeamTab::load() {
    QPointer<BudgetTeamTab> self(this);
    const quint64 generation = ++generation_;
    // Marks which day saves came before the reads. If savesAsked_ is 7 here and a stroke during
    // the reads makes it 8, that row's number 8 is above 7 and its shown days are kept below. Rows
    // whose chain is busy right now are collected as well, since the read may miss their save.
    const quint64 savesBefore = savesAsked_;
    QSet<qint64> savingAtStart;
    for (auto it = saves_.constBegin(); it != saves_.constEnd(); ++it)
        if (it.value()->running || !it.value()->jobs.empty()) savingAtStart.insert(it.key());
    if (members_.isEmpty() && phases_.isEmpty()) {
        loading_ = true;
        error_.reset();
        pages_->setCurrentIndex(0);
    }
    std::shared_ptr<TeamService> service = service_;
    QList<TeamMember> members;
    QList<BudgetPhase> phases;
    QMap<QString, QString> holidays;
    QSet<QString> shoot;
    std::exception_ptr failure;
    if (!service) {
        failure = std::make_exception_ptr(backend::NoClientError());
    } else {
        // The three reads run side by side; each is awaited, whatever the others did.
        QCoro::Task<QList<TeamMember>> rowsTask = service->fetchWithActuals();
        QCoro::Task<QList<BudgetPhase>> phasesTask = service->fetchPhases();
        QCoro::Task<QSet<QString>> shootTask = service->fetchPoolShootDays();
        bool phasesRead = false;
        try {
            // The phases are awaited first because the holiday read needs the range they span; the
            // rows and shoot days are already on their way meanwhile.
            phases = co_await std::move(phasesTask);
            phasesRead = true;
        } catch (...) {
            failure = std::current_exception();
        }
        // The phases are taken at once, so that the shown dates follow them.
        if (phasesRead && self && generation == generation_) phases_ = phases;
        if (!failure) {
            if (const auto r = range(phases)) {
                QCoro::Task<QMap<QString, QString>> h = service->fetchHolidays(r->first, r->second);
                holidays = co_await std::move(h);
            }
        }
        try {
            members = co_await std::move(rowsTask);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
        shoot = co_await std::move(shootTask);
    }
    if (!self) co_return;
    ++finished_;
    // Only the latest load started shows its results.
    if (generation != generation_) co_return;
    loading_ = false;
    if (failure) {
        error_ = reportText(failure);
        errorText_->setText(QStringLiteral("Hiba: ") + *error_);
        pages_->setCurrentIndex(1);
        co_return;
    }
    error_.reset();
    // A row whose days were being saved when the reads began, or were saved after, keeps the
    // days shown: the rows read may be older than that save.
    for (TeamMember &m : members)
        if (lastSaveAsked_.value(m.id) > savesBefore || savingAtStart.contains(m.id))
            for (const TeamMember &shown : std::as_const(members_))
                if (shown.id == m.id) m.napszamok = shown.napszamok;
    members_ = members;
    phases_ = phases;
    holidays_ = holidays;
    poolShootDays_ = shoot;
    ++applied_;
    renderPlan();
    launchBound(this, QStringLiteral("new crew check"), [this] { return ujStabtagokEllenorzes(); });
}

// Offers the team's owner the people the service reports as missing from the crew, less those
// skipped earlier in this project, and adds a row for each one chosen. A dialog without an answer
// skips everyone offered; choosing A out of A, B and C adds A and skips B and C. If adding fails
// part way, the skip list is left unsaved, so the rest can be offered again.
QCoro::Task<> BudgetTeamTab::ujStabtagokEllenorzes() {
    if (checkingNewCrew_) co_return;
    QPointer<BudgetTeamTab> self(this);
    const std::optional<Team> team = currentTeam().value();
    const std::optional<QString> project = currentProjectId();
    if (!team || team->id.isEmpty() || !project) co_return;
    // Only the team's owner links crew rows to users, so only the owner is asked.
    if (!team->isOwner()) co_return;
    std::shared_ptr<TeamService> service = service_;
    if (!service) co_return;
    checkingNewCrew_ = true;
    // Cleared by a destructor because the coroutine has many ways out, the catch included. The
    // flag stays set through the load() at the end, so a check launched by that load returns at
    // once; without it check and load could start each other over and over.
    struct Clear {
        QPointer<BudgetTeamTab> tab;
        ~Clear() {
            if (!tab) return;
            tab->checkingNewCrew_ = false;
            ++tab->checksDone_;
        }
    } clear{self};
    try {
        QCoro::Task<QList<MissingCrewMember>> ask = service->hianyzoStabtagok(team->id);
        const QList<MissingCrewMember> missing = co_await std::move(ask);
        if (!self || missing.isEmpty()) co_return;
        const QString key = skipKey(*project);
        QStringList skipped = AppPaths::settings()->value(key).toStringList();
        QList<MissingCrewMember> offered;
        for (const MissingCrewMember &m : missing)
            if (!skipped.contains(m.userId)) offered.append(m);
        if (offered.isEmpty()) co_return;
        QCoro::Task<std::optional<QSet<QString>>> dialog = askNewCrew(this, offered);
        const std::optional<QSet<QString>> chosen = co_await std::move(dialog);
        if (!chosen) {
            for (const MissingCrewMember &m : offered) skipped << m.userId;
            AppPaths::saveSetting(key, skipped);
            co_return;
        }
        for (const MissingCrewMember &m : offered) {
            if (!chosen->contains(m.userId)) continue;
            QCoro::Task<qint64> add = service->addRow(m.nev, m.pozicio, m.userId);
            co_await std::move(add);
        }
        for (const MissingCrewMember &m : offered)
            if (!chosen->contains(m.userId)) skipped << m.userId;
        AppPaths::saveSetting(key, skipped);
        if (!self) co_return;
        QCoro::Task<> reload = self->load();
        co_await std::move(reload);
    } catch (...) {
        // The check ends quietly; what was added stays.
    }
}

void BudgetTeamTab::buildContent() {
    auto *content = new QWidget(pages_);
    content->setObjectName(QStringLiteral("content"));
    auto *cl = new QVBoxLayout(content);
    cl->setContentsMargins(12, 10, 12, 10);
    cl->setSpacing(8);
    commandBar_ = new QWidget(content);
    commandBar_->setObjectName(QStringLiteral("crewCommands"));
    new PoolFlowLayout(commandBar_, 8);
    cl->addWidget(commandBar_);
    auto *bodyHolder = new QWidget(content);
    body_ = new QVBoxLayout(bodyHolder);
    body_->setContentsMargins(0, 0, 0, 0);
    cl->addWidget(bodyHolder, 1);
    extrasStrip_ = new QWidget(content);
    extrasStrip_->setObjectName(QStringLiteral("crewExtras"));
    new PoolFlowLayout(extrasStrip_, 8);
    cl->addWidget(extrasStrip_);
    totalBar_ = new QFrame(content);
    totalBar_->setObjectName(QStringLiteral("crewTotalBar"));
    totalBar_->setStyleSheet(QStringLiteral("QFrame#crewTotalBar { background: %1; border-radius: 10px; }")
                                 .arg(QColor::fromRgba(kTotalBar).name()));
    auto *tl = new QHBoxLayout(totalBar_);
    tl->setContentsMargins(16, 10, 16, 10);
    tl->setSpacing(12);
    cl->addWidget(totalBar_);
    pages_->addWidget(content);
}

void BudgetTeamTab::setShowHidden(bool on) {
    if (showHidden_ == on) return;
    showHidden_ = on;
    renderPlan();
}

// A row with a positive atalany is an extra, any other row is crew: an absent atalany and 0 both
// count as crew, so extras() and this list never share a row. Inactive crew rows appear only with
// showHidden_; extras are listed whether active or not.
QList<TeamMember> BudgetTeamTab::crew() const {
    QList<TeamMember> out;
    for (const TeamMember &m : members_)
        if (!(m.atalany && *m.atalany > 0) && (m.isActive || showHidden_)) out.append(m);
    return out;
}

QList<TeamMember> BudgetTeamTab::extras() const {
    QList<TeamMember> out;
    for (const TeamMember &m : members_)
        if (m.atalany && *m.atalany > 0) out.append(m);
    return out;
}

// Sums over the loaded rows rather than the shown ones, so switching the inactive rows on or off
// does not change the total. An inactive crew row is left out, while an extra counts even when
// inactive. totalTerv() must keep the same filter, or the difference between the two would compare
// different rows.
double BudgetTeamTab::totalLabour(const QList<TeamMember> &members) {
    double sum = 0;
    for (const TeamMember &m : members)
        if (m.isActive || (m.atalany && *m.atalany > 0)) sum += m.osszeg();
    return sum;
}

double BudgetTeamTab::totalTerv(const QList<TeamMember> &members) {
    double sum = 0;
    for (const TeamMember &m : members)
        if (m.isActive || (m.atalany && *m.atalany > 0)) sum += m.osszegTerv();
    return sum;
}

QString BudgetTeamTab::typeLabel(bool hu, const QString &tipus) {
    if (tipus == QLatin1String("soft_prep")) return QStringLiteral("Soft prep");
    if (tipus == QLatin1String("shoot")) return QStringLiteral("Shoot");
    if (tipus == QLatin1String("wrap")) return QStringLiteral("Wrap");
    if (tipus == QLatin1String("off")) return hu ? QStringLiteral("Szünet") : QStringLiteral("Off");
    return QStringLiteral("Prep");
}

bool BudgetTeamTab::isNarrow() const { return window()->width() < crew_matrix::kNarrowBelow; }

TeamMember BudgetTeamTab::withDays(TeamMember member, QList<QPair<QString, double>> days) {
    member.napszamok = std::move(days);
    return member;
}

// Counts the job being run besides the queued ones, since it has already left the deque: one
// running and two waiting give 3.
int BudgetTeamTab::pendingSaves() const {
    int n = 0;
    for (const auto &chain : saves_) n += int(chain->jobs.size()) + (chain->running ? 1 : 0);
    return n;
}

// Puts a day save behind the row's earlier ones. Rows have separate chains, so a slow save holds
// up only its own row, unless a whole-day batch ties the rows together. The number noted first
// tells load() that this row changed after its reads began.
void BudgetTeamTab::enqueueSave(qint64 id, std::function<QCoro::Task<>()> job) {
    lastSaveAsked_.insert(id, ++savesAsked_);
    std::shared_ptr<SaveChain> &slot = saves_[id];
    if (!slot) slot = std::make_shared<SaveChain>();
    std::shared_ptr<SaveChain> chain = slot;
    chain->jobs.push_back(std::move(job));
    if (chain->running) return;
    // Set before the loop starts, for the task runs up to its first await inside the call itself;
    // a save queued meanwhile then only joins the deque.
    chain->running = true;
    // One row's saves run one after another in the order of the strokes; a failure is reported
    // and the next save still runs.
    QPointer<ErrorReporter> reporter = reporter_;
    // This lambda captures nothing and takes the chain and reporter as arguments: arguments are
    // copied into the coroutine's frame, while captures would be gone once the temporary lambda
    // is.
    runReported(
        [](std::shared_ptr<SaveChain> c, QPointer<ErrorReporter> rep) -> QCoro::Task<> {
            while (!c->jobs.empty()) {
                std::function<QCoro::Task<>()> next = std::move(c->jobs.front());
                c->jobs.pop_front();
                try {
                    QCoro::Task<> t = next();
                    co_await std::move(t);
                } catch (...) {
                    ErrorReporter &r = rep ? *rep : ErrorReporter::instance();
                    r.reportEscaped(std::current_exception(), QStringLiteral("crew plan: saving days"));
                }
            }
            // No await lies between finding the deque empty and this line, so on one thread no
            // save can slip in unseen.
            c->running = false;
        }(chain, reporter),
        QStringLiteral("crew plan"));
}

// Switches the given days of one row on or off. value only chooses between the two: above 0 stores
// 1.0, so 0.5 becomes 1.0, and 0 removes the day. It starts from the days in member, so the caller
// must pass the row as it is now or newer strokes are lost. The coroutine ends when the save is
// queued, not when it has landed.
QCoro::Task<> BudgetTeamTab::setRange(TeamMember member, QList<DayCol> cols, double value) {
    QList<QPair<QString, double>> map = member.napszamok;
    for (const DayCol &c : cols) {
        const QString key = c.key();
        // Erased first, also for a day being switched on, so that its key is present at most once.
        map.erase(std::remove_if(map.begin(), map.end(), [&](const auto &e) { return e.first == key; }),
                  map.end());
        if (value > 0) map.append({key, 1.0});
    }
    for (TeamMember &m : members_)
        if (m.id == member.id) {
            m = withDays(m, map);
            break;
        }
    refreshRowShown(member.id);
    std::shared_ptr<TeamService> service = service_;
    if (!service) co_return;
    const qint64 id = member.id;
    const std::optional<double> atalany = member.atalany;
    const std::optional<double> napidij = member.napidij;
    enqueueSave(id, [service, id, map, atalany, napidij]() {
        return service->setDays(id, map, atalany, napidij);
    });
}

QCoro::Task<> BudgetTeamTab::headerColumnMenu(DayCol col) {
    QPointer<BudgetTeamTab> self(this);
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("crewDayDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const QDate d = col.day();
    QString title = QStringLiteral("%1. %2. %3.").arg(d.year()).arg(d.month()).arg(d.day());
    if (col.holiday && col.holidayName) title += QStringLiteral(" — ") + *col.holidayName;
    dialog->setWindowTitle(title);
    auto *l = new QVBoxLayout(dialog);
    auto *head = label(title, 16, QFont::Bold, palette().color(QPalette::WindowText), dialog);
    head->setObjectName(QStringLiteral("crewDayTitle"));
    l->addWidget(head);
    const auto option = [&](const QString &text, const QString &name, int code) {
        auto *b = new QPushButton(text, dialog);
        b->setObjectName(name);
        b->setFlat(true);
        b->setStyleSheet(QStringLiteral("text-align: left; padding: 8px 4px;"));
        // The codes 2 and 3 stay clear of QDialog's own results, 0 for rejected and 1 for
        // accepted, so Escape is never taken for a choice.
        connect(b, &QPushButton::clicked, dialog, [dialog, code] { dialog->done(code); });
        l->addWidget(b);
    };
    option(QStringLiteral("Mindenki dolgozik ezen a napon"), QStringLiteral("crewDayAllOn"), 2);
    option(QStringLiteral("Senki nem dolgozik ezen a napon"), QStringLiteral("crewDayAllOff"), 3);
    dialog->open();
    const int code = co_await DialogFinished(dialog);
    if (!self || (code != 2 && code != 3)) co_return;
    QCoro::Task<> apply = applyDay(col, code == 2 ? QStringLiteral("all_on") : QStringLiteral("all_off"));
    co_await std::move(apply);
}

// Sets one day for the crew rows on screen with a single write. The order matters: the new plans
// go into members_ and the batch, waiting gets the row count, and only then does each row's chain
// receive its turn. Inactive rows that are not shown are missing from crew() and so keep their
// day. The text all_on switches the day on, and any other choice switches it off.
QCoro::Task<> BudgetTeamTab::applyDay(DayCol col, QString choice) {
    QPointer<BudgetTeamTab> self(this);
    std::shared_ptr<TeamService> service = service_;
    if (!service) co_return;
    const QString key = col.key();
    const QList<TeamMember> rows = crew();
    // Every row's days as they are on screen, written together behind the strokes still on
    // their way. The rows shown are the rows written (their costs follow from the days), so only
    // a refused write reloads them.
    auto batch = std::make_shared<DayChoiceBatch>();
    batch->day = key;
    batch->value = choice == QLatin1String("all_on") ? 1.0 : 0.0;
    batch->done.start();
    for (const TeamMember &m : rows) {
        QList<QPair<QString, double>> map = m.napszamok;
        map.erase(std::remove_if(map.begin(), map.end(), [&](const auto &e) { return e.first == key; }),
                  map.end());
        if (choice == QLatin1String("all_on")) map.append({key, 1.0});
        for (TeamMember &shown : members_)
            if (shown.id == m.id) shown = withDays(shown, map);
        batch->rows.append({m.id, map, m.atalany, m.napidij});
    }
    QFuture<void> ended = batch->done.future();
    // The count must be complete before the first turn is queued: on an idle chain that turn can
    // run at once, and with a smaller count it would take itself for the last and write too early.
    batch->waiting = int(rows.size());
    for (const TeamMember &m : rows)
        enqueueSave(m.id, [service, batch]() { return dayChoiceTurn(service, batch); });
    // With no rows there is no turn to end the promise, and the await below would never resume.
    if (rows.isEmpty()) batch->done.finish();
    QList<qint64> ids;
    for (const TeamMember &m : rows) ids.append(m.id);
    refreshRowsShown(ids);
    co_await ended;
    if (!self || !batch->failed) co_return;
    QCoro::Task<> reload = self->load();
    co_await std::move(reload);
}

// Turns a drag of a phase band by delta days into new dates for the phase and its neighbours. band
// is the block number in the day columns, and the first day of that block finds the phase. The
// limits leave the dragged phase and the neighbour it presses on at least one day each. A delta
// cut down to 0 writes nothing.
QCoro::Task<> BudgetTeamTab::bandDrag(QList<DayCol> cols, int band, int delta, DayMatrixBandDragMode mode) {
    QPointer<BudgetTeamTab> self(this);
    std::shared_ptr<TeamService> service = service_;
    if (!service) co_return;
    std::optional<QDate> first;
    for (const DayCol &c : cols)
        if (c.block == band) {
            first = c.day();
            break;
        }
    if (!first) co_return;
    const QList<BudgetPhase> phases = phases_;
    const auto endOf = [](const BudgetPhase &p) { return p.startDate->addDays(p.days - 1); };
    int pi = -1;
    for (int i = 0; i < phases.size(); ++i) {
        const BudgetPhase &p = phases[i];
        if (p.startDate && *first >= *p.startDate && *first <= endOf(p)) {
            pi = i;
            break;
        }
    }
    if (pi < 0) co_return;
    const BudgetPhase P = phases[pi];
    const QDate S = *P.startDate, E = endOf(P);
    const int B = P.days;
    // prev is the phase that ends latest before the dragged one, and next the one that starts
    // earliest after it. Phases without a start, or overlapping the dragged one, are neither.
    int prev = -1, next = -1;
    for (int i = 0; i < phases.size(); ++i) {
        if (i == pi || !phases[i].startDate) continue;
        const QDate e = endOf(phases[i]);
        if (e < S && (prev < 0 || e > endOf(phases[prev]))) prev = i;
        if (*phases[i].startDate > E && (next < 0 || *phases[i].startDate < *phases[next].startDate)) next = i;
    }
    struct Write {
        qint64 id;
        int days;
        QString nev;
        QDate start;
        QString tipus;
    };
    QList<Write> writes;
    if (mode == DayMatrixBandDragMode::move) {
        if (prev >= 0) {
            // The dragged phase can start no earlier than the day after prev starts, which leaves
            // prev one day. With prev from 1 May and S on 5 May the floor is 2 May, so a drag of
            // -6 is cut to -3.
            const QDate floor = phases[prev].startDate->addDays(1);
            if (S.addDays(delta) < floor) delta = int(S.daysTo(floor));
        }
        if (delta == 0) co_return;
        const QDate ns = S.addDays(delta);
        writes.append({P.id, B, P.nev, ns, P.tipus});
        if (prev >= 0) {
            const int days = int(phases[prev].startDate->daysTo(ns));
            if (days > 0) writes.append({phases[prev].id, days, phases[prev].nev, *phases[prev].startDate, phases[prev].tipus});
        }
        for (int i = 0; i < phases.size(); ++i) {
            // Each phase that starts after the dragged one ends moves by the same delta, so their
            // lengths and the gaps between them stay.
            if (i == pi || !phases[i].startDate || !(*phases[i].startDate > E)) continue;
            writes.append({phases[i].id, phases[i].days, phases[i].nev, phases[i].startDate->addDays(delta), phases[i].tipus});
        }
    } else if (mode == DayMatrixBandDragMode::start) {
        // Dragging the start edge keeps the end E fixed. The limit B - 1 leaves one day: a 5-day
        // phase can lose 4. The next line leaves prev its first day.
        delta = std::clamp(delta, -3650, B - 1);
        if (prev >= 0) delta = std::max(delta, int(S.daysTo(phases[prev].startDate->addDays(1))));
        if (delta == 0) co_return;
        const QDate ns = S.addDays(delta);
        writes.append({P.id, int(ns.daysTo(E)) + 1, P.nev, ns, P.tipus});
        if (prev >= 0) {
            const int days = int(phases[prev].startDate->daysTo(ns));
            if (days > 0) writes.append({phases[prev].id, days, phases[prev].nev, *phases[prev].startDate, phases[prev].tipus});
        }
    } else {
        // Dragging the end edge keeps S fixed; 1 - B again leaves one day. Growth stops the day
        // before next ends, so next keeps its last day: with E on 10 May and next ending on 15
        // May, delta is at most 4. Phases after next do not move.
        delta = std::clamp(delta, 1 - B, 3650);
        if (next >= 0) delta = std::min(delta, int(E.daysTo(endOf(phases[next]).addDays(-1))));
        if (delta == 0) co_return;
        const QDate ne = E.addDays(delta);
        writes.append({P.id, int(S.daysTo(ne)) + 1, P.nev, S, P.tipus});
        if (next >= 0) {
            const QDate ns = ne.addDays(1);
            // next keeps its end and gives up or gains days at its front. With ne on 14 May and an
            // end on 15 May it starts on the 15th and has 1 day.
            writes.append({phases[next].id, int(ns.daysTo(endOf(phases[next]))) + 1, phases[next].nev, ns, phases[next].tipus});
        }
    }
    std::exception_ptr failure;
    for (const Write &w : writes) {
        try {
            QCoro::Task<> t = service->updatePhase(w.id, w.days, w.nev, w.start, w.tipus);
            co_await std::move(t);
        } catch (...) {
            failure = std::current_exception();
            break;
        }
    }
    // A failed write is reported; the tab still reloads so the bands show what is stored.
    if (failure) {
        ErrorReporter &r = self && self->reporter_ ? *self->reporter_ : ErrorReporter::instance();
        r.reportEscaped(failure, QStringLiteral("crew plan: moving a phase"));
    }
    if (!self) co_return;
    QCoro::Task<> reload = self->load();
    co_await std::move(reload);
}

// A cancelled dialog writes nothing. atalany and the days are passed back as the given row has
// them. A failed updateRow() leaves this coroutine as an exception, before the reload.
QCoro::Task<> BudgetTeamTab::editMember(TeamMember member) {
    QPointer<BudgetTeamTab> self(this);
    std::shared_ptr<TeamService> service = service_;
    if (!service) co_return;
    QCoro::Task<std::optional<crew_dialogs::MemberEdit>> ask =
        crew_dialogs::editMember(this, member, crew_dialogs::positionSuggestions(members_));
    const std::optional<crew_dialogs::MemberEdit> e = co_await std::move(ask);
    if (!e) co_return;
    TeamRowChange change;
    change.otRate = e->otRate;
    change.fuelPerKm = e->fuelPerKm;
    change.expectedOt = e->expectedOt;
    change.expectedKm = e->expectedKm;
    QCoro::Task<> save = service->updateRow(member.id, e->nev, e->pozicio, e->napidij, member.atalany,
                                            member.napszamok, change);
    co_await std::move(save);
    if (!self) co_return;
    QCoro::Task<> reload = self->load();
    co_await std::move(reload);
}

QCoro::Task<> BudgetTeamTab::rowMenu(TeamMember member, QList<DayCol> cols) {
    QPointer<BudgetTeamTab> self(this);
    const QString caption = member.nev.isEmpty() ? kestrova::tr(QStringLiteral("(névtelen sor)")) : member.nev;
    QCoro::Task<std::optional<QString>> ask =
        crew_dialogs::choose(this, QStringLiteral("crewRowMenuDialog"), caption, crew_dialogs::rowMenuEntries(member));
    const std::optional<QString> key = co_await std::move(ask);
    if (!key || !self) co_return;
    QCoro::Task<> run = self->rowMenuChoice(member, cols, *key);
    co_await std::move(run);
}

QCoro::Task<> BudgetTeamTab::rowMenuChoice(TeamMember member, QList<DayCol> cols, QString key) {
    QPointer<BudgetTeamTab> self(this);
    std::shared_ptr<TeamService> service = service_;
    if (!service) co_return;
    // Marks who reloads. dup, hide and show write straight to the service and need the load at the
    // end. edit loads by itself, and fill_phase, copy and clear show their days at once and queue
    // the save. An unknown key does nothing.
    bool reload = true;
    if (key == QLatin1String("edit")) {
        QCoro::Task<> t = editMember(member);
        co_await std::move(t);
        reload = false;
    } else if (key == QLatin1String("fill_phase")) {
        QCoro::Task<> t = fillPhase(member, cols);
        co_await std::move(t);
        reload = false;
    } else if (key == QLatin1String("copy")) {
        QCoro::Task<> t = copyPattern(member);
        co_await std::move(t);
        reload = false;
    } else if (key == QLatin1String("dup")) {
        QCoro::Task<> t = service->duplicateRow(member);
        co_await std::move(t);
    } else if (key == QLatin1String("clear")) {
        QCoro::Task<> t = setRange(member, cols, 0);
        co_await std::move(t);
        reload = false;
    } else if (key == QLatin1String("hide")) {
        // A row is deleted only while nothing hangs on it; else it is hidden and its cost stays.
        if (crew_dialogs::mayDelete(member)) {
            // A row holding what was typed into it goes only when the user says so.
            if (crew_dialogs::holdsTypedData(member)) {
                QCoro::Task<bool> ask = confirmRowDelete(this, member);
                if (!co_await std::move(ask) || !self) co_return;
            }
            QCoro::Task<> t = service->deleteRow(member.id);
            co_await std::move(t);
        } else {
            QCoro::Task<> t = service->setActive(member.id, false);
            co_await std::move(t);
        }
    } else if (key == QLatin1String("show")) {
        QCoro::Task<> t = service->setActive(member.id, true);
        co_await std::move(t);
    } else {
        reload = false;
    }
    if (!reload || !self) co_return;
    QCoro::Task<> t = self->load();
    co_await std::move(t);
}

// Gives one row the days of another. The source is chosen among the rows crew() returns, other
// than the row itself, and its days replace the target's whole list instead of being merged into
// it. The target keeps its own atalany and napidij. Like a stroke, the result is shown first and
// then queued.
QCoro::Task<> BudgetTeamTab::copyPattern(TeamMember member) {
    QPointer<BudgetTeamTab> self(this);
    QList<crew_dialogs::Option> options;
    QHash<QString, TeamMember> byKey;
    for (const TeamMember &m : crew()) {
        if (m.id == member.id) continue;
        const QString name = m.nev.isEmpty() ? kestrova::tr(QStringLiteral("(névtelen)")) : m.nev;
        const QString key = QString::number(m.id);
        options.append({key, QStringLiteral("%1 — %2 nap").arg(name).arg(m.napok())});
        byKey.insert(key, m);
    }
    QCoro::Task<std::optional<QString>> ask = crew_dialogs::choose(
        this, QStringLiteral("crewCopyPattern"), kestrova::tr(QStringLiteral("Minta másolása — kitől?")), options);
    const std::optional<QString> key = co_await std::move(ask);
    if (!key || !self || !byKey.contains(*key)) co_return;
    const QList<QPair<QString, double>> map = byKey.value(*key).napszamok;
    for (TeamMember &m : self->members_)
        if (m.id == member.id) {
            m = withDays(m, map);
            break;
        }
    self->renderPlan();
    std::shared_ptr<TeamService> service = self->service_;
    if (!service) co_return;
    const qint64 id = member.id;
    const std::optional<double> atalany = member.atalany, napidij = member.napidij;
    self->enqueueSave(id, [service, id, map, atalany, napidij]() { return service->setDays(id, map, atalany, napidij); });
}

QCoro::Task<> BudgetTeamTab::fillPhase(TeamMember member, QList<DayCol> cols) {
    QPointer<BudgetTeamTab> self(this);
    QCoro::Task<std::optional<QList<DayCol>>> ask = crew_dialogs::fillPhase(this, cols, holidays_);
    const std::optional<QList<DayCol>> days = co_await std::move(ask);
    if (!days || !self) co_return;
    // The row as it is now (an earlier stroke may have changed it).
    TeamMember current = member;
    for (const TeamMember &m : self->members_)
        if (m.id == member.id) current = m;
    QCoro::Task<> t = self->setRange(current, *days, 1);
    co_await std::move(t);
}

// Serves both a new extra and an existing one: without a row it first inserts one, then both ways
// meet in the same updateRow(), with an empty name, a napidij of 0 and no days. The amount goes in
// as atalany, and a value above 0 is what puts the row under extras() rather than among the crew.
QCoro::Task<> BudgetTeamTab::editExtraDialog(std::optional<TeamMember> row) {
    QPointer<BudgetTeamTab> self(this);
    std::shared_ptr<TeamService> service = service_;
    if (!service) co_return;
    QCoro::Task<std::optional<crew_dialogs::ExtraEdit>> ask = crew_dialogs::editExtra(this, row);
    const std::optional<crew_dialogs::ExtraEdit> e = co_await std::move(ask);
    if (!e) co_return;
    qint64 id = 0;
    if (row) {
        id = row->id;
    } else {
        // The new row is the one the insert names (a temporary id offline).
        QCoro::Task<qint64> add = service->addRow(QString(), e->label);
        id = co_await std::move(add);
    }
    QCoro::Task<> save = service->updateRow(id, QString(), e->label, 0, e->amount, {});
    co_await std::move(save);
    if (!self) co_return;
    QCoro::Task<> reload = self->load();
    co_await std::move(reload);
}

void BudgetTeamTab::setWeekly(bool on) {
    if (weekly_ == on) return;
    weekly_ = on;
    renderPlan();
}

QCoro::Task<> BudgetTeamTab::addPhase(std::optional<BudgetPhase> edit) {
    QPointer<BudgetTeamTab> self(this);
    std::optional<QDate> projectStart;
    if (const std::optional<Project> &p = currentProject().value(); p && p->kezdoDatum)
        projectStart = p->kezdoDatum->date();
    QCoro::Task<std::optional<PhaseResult>> ask = askPhase(this, edit, projectStart);
    const std::optional<PhaseResult> answer = co_await std::move(ask);
    if (!answer || !self) co_return;
    QCoro::Task<> apply = self->applyPhase(edit, *answer);
    co_await std::move(apply);
}

// Stores the answer, then takes the days it covers away from the other phases, so that once all
// writes succeed none of them overlaps it. The writes go one by one; the first failure stops the
// rest and is reported, and load() shows how far they got. A delete request without a phase to
// delete does nothing.
QCoro::Task<> BudgetTeamTab::applyPhase(std::optional<BudgetPhase> edit, PhaseResult answer) {
    QPointer<BudgetTeamTab> self(this);
    std::shared_ptr<TeamService> service = service_;
    if (!service) co_return;
    if (answer.deleteRequested) {
        if (!edit) co_return;
        QCoro::Task<> del = service->deletePhase(edit->id);
        co_await std::move(del);
        if (!self) co_return;
        QCoro::Task<> reload = self->load();
        co_await std::move(reload);
        co_return;
    }
    const QDate s = answer.start, e = answer.start.addDays(answer.days - 1);
    // A copy, because the awaits below let a load replace phases_ while the loop is still walking
    // the list.
    const QList<BudgetPhase> others = phases_;
    std::exception_ptr failure;
    try {
        // The phase first: a failure later leaves an overlap to see, never days in no phase.
        if (edit) {
            QCoro::Task<> t = service->updatePhase(edit->id, answer.days, answer.nev, s, answer.tipus);
            co_await std::move(t);
        } else {
            QCoro::Task<qint64> t = service->addPhase(answer.days, answer.nev, s, answer.tipus);
            co_await std::move(t);
        }
        for (const BudgetPhase &p : others) {
            if ((edit && p.id == edit->id) || !p.startDate) continue;
            const QDate ps = *p.startDate, pe = ps.addDays(p.days - 1);
            // Both ends count as days: a phase ending the day before s or starting the day after e
            // does not overlap and is left alone.
            if (pe < s || ps > e) continue;
            // With the new phase on 4 to 6 May, one on 1 to 10 May is cut to 1 to 3 May:
            // ps.daysTo(s) is 3. Its days from 7 May on are not kept as a further phase.
            if (ps < s) {
                // Its end (or its middle) is covered: it keeps its days before the new ones.
                QCoro::Task<> t = service->updatePhase(p.id, int(ps.daysTo(s)), p.nev, ps, p.tipus);
                co_await std::move(t);
            } else if (pe > e) {
                // A phase that begins inside the new one and outlasts it loses its front: 5 to 12
                // May against 3 to 6 May becomes 7 to 12 May, 6 days.
                const QDate ns = e.addDays(1);
                QCoro::Task<> t = service->updatePhase(p.id, int(ns.daysTo(pe)) + 1, p.nev, ns, p.tipus);
                co_await std::move(t);
            } else {
                QCoro::Task<> t = service->deletePhase(p.id);
                co_await std::move(t);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        ErrorReporter &r = self && self->reporter_ ? *self->reporter_ : ErrorReporter::instance();
        r.reportEscaped(failure, QStringLiteral("crew plan: saving a phase"));
    }
    if (!self) co_return;
    QCoro::Task<> reload = self->load();
    co_await std::move(reload);
}

void BudgetTeamTab::fillCommandBar() {
    QLayout *bar = commandBar_->layout();
    clearLayout(bar);
    const bool hu = PickerTexts::hungarianAt(this);
    const QColor ink = palette().color(QPalette::WindowText);
    auto *add = new QPushButton(KvoIcons::icon(kPersonAdd, ink, 18), hu ? QStringLiteral("Új ember") : QStringLiteral("New person"), commandBar_);
    add->setObjectName(QStringLiteral("crewAddPerson"));
    add->setProperty(kvoButtonProperty, KvoButton::outlined);
    connect(add, &QPushButton::clicked, this, [this] {
        std::shared_ptr<TeamService> service = service_;
        if (!service) return;
        launchBound(this, QStringLiteral("crew plan: new person"), [this, service]() -> QCoro::Task<> {
            QPointer<BudgetTeamTab> self(this);
            QCoro::Task<qint64> t = service->addRow();
            co_await std::move(t);
            if (!self) co_return;
            QCoro::Task<> reload = self->load();
            co_await std::move(reload);
        });
    });
    bar->addWidget(add);
    auto *phase = new QPushButton(KvoIcons::icon(kFlag, ink, 18), hu ? QStringLiteral("Fázis") : QStringLiteral("Phase"), commandBar_);
    phase->setObjectName(QStringLiteral("crewAddPhase"));
    phase->setProperty(kvoButtonProperty, KvoButton::outlined);
    connect(phase, &QPushButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("crew plan: phase"), [this] { return addPhase(std::nullopt); });
    });
    bar->addWidget(phase);
    for (const BudgetPhase &p : phases_) {
        // A phase without a name goes by its type: tipus "shoot" with 3 days gives the chip "Shoot
        // · 3d".
        const QString name = p.nev.isEmpty() ? typeLabel(hu, p.tipus) : p.nev;
        auto *chip = new QPushButton(QStringLiteral("%1 · %2d").arg(name).arg(p.days), commandBar_);
        chip->setObjectName(QStringLiteral("crewPhaseChip"));
        chip->setProperty(kvoButtonProperty, KvoButton::outlined);
        // Copied by value, because a load may replace phases_ before the chip is clicked.
        const BudgetPhase edit = p;
        connect(chip, &QPushButton::clicked, this, [this, edit] {
            launchBound(this, QStringLiteral("crew plan: phase"), [this, edit] { return addPhase(edit); });
        });
        bar->addWidget(chip);
    }
    auto *segments = new QWidget(commandBar_);
    segments->setObjectName(QStringLiteral("crewViewSwitch"));
    auto *sl = new QHBoxLayout(segments);
    sl->setContentsMargins(0, 0, 0, 0);
    sl->setSpacing(0);
    auto *group = new QButtonGroup(segments);
    const auto segment = [&](const QString &text, const QString &name, bool on) {
        auto *b = new QToolButton(segments);
        b->setObjectName(name);
        b->setText(text);
        b->setCheckable(true);
        b->setChecked(on);
        group->addButton(b);
        sl->addWidget(b);
        return b;
    };
    QToolButton *matrix = segment(hu ? QStringLiteral("Mátrix") : QStringLiteral("Matrix"),
                                  QStringLiteral("crewMatrixView"), !weekly_);
    QToolButton *weekly = segment(QStringLiteral("Heti"), QStringLiteral("crewWeeklyView"), weekly_);
    // setWeekly() rebuilds this bar, the clicked button included, so the change waits until the
    // click has been handled. The switch for inactive rows below waits for the same reason.
    connect(matrix, &QToolButton::clicked, this, [this] { QTimer::singleShot(0, this, [this] { setWeekly(false); }); });
    connect(weekly, &QToolButton::clicked, this, [this] { QTimer::singleShot(0, this, [this] { setWeekly(true); }); });
    bar->addWidget(segments);
    bool anyInactive = false;
    for (const TeamMember &m : members_) anyInactive = anyInactive || !m.isActive;
    if (anyInactive) {
        auto *hidden = new QPushButton(hu ? QStringLiteral("inaktívak is") : QStringLiteral("including inactive"), commandBar_);
        hidden->setObjectName(QStringLiteral("crewShowHidden"));
        hidden->setCheckable(true);
        hidden->setChecked(showHidden_);
        hidden->setProperty(kvoButtonProperty, KvoButton::outlined);
        connect(hidden, &QPushButton::toggled, this, [this](bool on) {
            QTimer::singleShot(0, this, [this, on] { setShowHidden(on); });
        });
        bar->addWidget(hidden);
    }
}

void BudgetTeamTab::fillExtras() {
    QLayout *strip = extrasStrip_->layout();
    clearLayout(strip);
    const bool hu = PickerTexts::hungarianAt(this);
    const BudgetFmt fmt(locale());
    QLabel *head = label(hu ? QStringLiteral("EXTRA TÉTELEK") : QStringLiteral("EXTRA ITEMS"), 11, QFont::Bold,
                         KvoInk::muted(), extrasStrip_);
    strip->addWidget(head);
    for (const TeamMember &m : extras()) {
        auto *chip = new QWidget(extrasStrip_);
        chip->setObjectName(QStringLiteral("crewExtra_%1").arg(m.id));
        auto *cl = new QHBoxLayout(chip);
        cl->setContentsMargins(0, 0, 0, 0);
        cl->setSpacing(0);
        auto *open = new QPushButton(m.pozicio + QStringLiteral(" · ") + fmt.huf(m.atalany.value_or(0)), chip);
        open->setObjectName(QStringLiteral("crewExtraChip"));
        open->setProperty(kvoButtonProperty, KvoButton::outlined);
        // The loop runs over a temporary list, so the handlers take their own copy of the row; a
        // reference would dangle by the time of a click.
        const TeamMember row = m;
        connect(open, &QPushButton::clicked, this, [this, row] {
            launchBound(this, QStringLiteral("crew plan: extra"), [this, row] { return editExtraDialog(row); });
        });
        cl->addWidget(open);
        auto *del = new QToolButton(chip);
        del->setObjectName(QStringLiteral("crewExtraDelete"));
        del->setAutoRaise(true);
        del->setIcon(KvoIcons::icon(KvoGlyph::close, KvoInk::faint(), 16));
        connect(del, &QToolButton::clicked, this, [this, row] {
            std::shared_ptr<TeamService> service = service_;
            if (!service) return;
            launchBound(this, QStringLiteral("crew plan: delete extra"), [this, service, row]() -> QCoro::Task<> {
                QPointer<BudgetTeamTab> self(this);
                QCoro::Task<bool> ask = confirmRowDelete(this, row);
                if (!co_await std::move(ask) || !self) co_return;
                QCoro::Task<> t = service->deleteRow(row.id);
                co_await std::move(t);
                if (!self) co_return;
                QCoro::Task<> reload = self->load();
                co_await std::move(reload);
            });
        });
        cl->addWidget(del);
        strip->addWidget(chip);
    }
    auto *add = new QPushButton(QStringLiteral("+ extra"), extrasStrip_);
    add->setObjectName(QStringLiteral("crewAddExtra"));
    add->setProperty(kvoButtonProperty, KvoButton::outlined);
    connect(add, &QPushButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("crew plan: extra"), [this] { return editExtraDialog(std::nullopt); });
    });
    strip->addWidget(add);
}

namespace {

// The line under the totals' title: the planned and the actual total and their difference.
QString totalDiffLine(bool hu, const BudgetFmt &fmt, double labour, double terv) {
    // The sign is written apart and the amount taken as absolute: 120 against a planned 100 shows
    // a plus and 20, and 80 against 100 shows the minus character U+2212 and 20.
    const QString sign = labour >= terv ? QStringLiteral("+") : QString(QChar(0x2212));
    return (hu ? QStringLiteral("terv") : QStringLiteral("planned")) + " " + fmt.huf(terv) +
           QStringLiteral("  ·  ") + (hu ? QStringLiteral("tény szerint") : QStringLiteral("actual")) +
           " " + fmt.huf(labour) + QStringLiteral("  (") + sign + fmt.huf(std::abs(labour - terv)) + ")";
}

// Half a forint or less counts as no difference, so rounding noise in the sums does not bring up
// the line: 0.5 stays hidden, 0.6 shows.
bool showsTotalDiff(double labour, double terv) { return std::abs(terv - labour) > 0.5; }

}  // namespace

// Builds the bar from nothing and notes the labels in totalHuf_, totalUsd_ and totalDiff_ for
// updateTotals() to change in place. totalDiff_ must be null when no difference line is made, for
// its presence is what updateTotals() compares.
void BudgetTeamTab::fillTotals() {
    QLayout *bar = totalBar_->layout();
    clearLayout(bar);
    // Holds because buildContent() gives the bar a QHBoxLayout; with another layout type there,
    // using this pointer would be undefined behaviour.
    auto *row = static_cast<QHBoxLayout *>(bar);
    const bool hu = PickerTexts::hungarianAt(this);
    const BudgetFmt fmt(locale());
    const double labour = totalLabour(members_), terv = totalTerv(members_);
    QLabel *title = label(QStringLiteral("TOTAL LABOUR"), 14, QFont::Bold, Qt::white, totalBar_);
    title->setObjectName(QStringLiteral("crewTotalTitle"));
    row->addWidget(title);
    totalDiff_ = nullptr;
    if (showsTotalDiff(labour, terv)) {
        QColor c(Qt::white);
        c.setAlphaF(0.7);
        auto *diff = new ElidedLine(totalBar_);
        QFont df = diff->font();
        text_size::apply(df, 11.5);
        diff->setFont(df);
        QPalette dp = diff->palette();
        dp.setColor(QPalette::WindowText, c);
        diff->setPalette(dp);
        diff->setObjectName(QStringLiteral("crewTotalDiff"));
        diff->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        diff->setFull(totalDiffLine(hu, fmt, labour, terv));
        row->addWidget(diff, 1);
        totalDiff_ = diff;
    } else {
        row->addStretch(1);
    }
    auto *amounts = new QVBoxLayout;
    amounts->setSpacing(0);
    QLabel *huf = label(fmt.huf(labour), 20, QFont::Bold, Qt::white, totalBar_);
    huf->setObjectName(QStringLiteral("crewTotalHuf"));
    huf->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    amounts->addWidget(huf);
    QLabel *usd = label(fmt.usd(labour), 11, QFont::Normal, QColor(0xB8C4C3), totalBar_);
    usd->setObjectName(QStringLiteral("crewTotalUsd"));
    usd->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    amounts->addWidget(usd);
    auto *holder = new QWidget(totalBar_);
    holder->setLayout(amounts);
    row->addWidget(holder);
    totalHuf_ = huf;
    totalUsd_ = usd;
}

void BudgetTeamTab::updateTotals() {
    const double labour = totalLabour(members_), terv = totalTerv(members_);
    // The bar is built anew only when the difference line comes or goes; else its texts change.
    if (!totalHuf_ || !totalUsd_ || showsTotalDiff(labour, terv) != bool(totalDiff_)) {
        fillTotals();
        return;
    }
    const BudgetFmt fmt(locale());
    const auto setText = [](QLabel *l, const QString &t) {
        if (l->text() != t) l->setText(t);
    };
    setText(totalHuf_, fmt.huf(labour));
    setText(totalUsd_, fmt.usd(labour));
    if (totalDiff_) {
        const QString line = totalDiffLine(PickerTexts::hungarianAt(this), fmt, labour, terv);
        if (totalDiff_->full() != line) totalDiff_->setFull(line);
    }
}

// Draws the whole tab from the members: the matrix, the weekly view when chosen, the command bar,
// the extras and the totals, and ends on the plan page. It reads nothing from the backend, so it
// can follow a change in members_, phases_ or a view setting, but must not run while the loading
// or error page should stay.
void BudgetTeamTab::renderPlan() {
    const bool narrow = isNarrow();
    wasNarrow_ = narrow;
    const bool hu = PickerTexts::hungarianAt(this);
    const BudgetFmt fmt(locale());
    const QList<TeamMember> rows = crew();
    // These two tables are shared with the matrix configuration, and refreshRowsShown() changes
    // them in place. A redraw therefore has to replace dayMap_ and shownById_ together with the
    // configuration.
    auto map = std::make_shared<QHash<qint64, QHash<QString, double>>>();
    auto byId = std::make_shared<QHash<qint64, TeamMember>>();
    for (const TeamMember &m : rows) {
        QHash<QString, double> days;
        for (const auto &[key, value] : m.napszamok) days.insert(key, value);
        map->insert(m.id, days);
        byId->insert(m.id, m);
    }
    dayMap_ = map;
    shownById_ = byId;
    QList<DayCol> cols;
    if (const auto r = range()) cols = buildDayCols(r->first, r->second, phases_, holidays_, poolShootDays_);
    // The hooks start coroutines that may outlast the tab, so they hold a guarded pointer and test
    // it instead of capturing this.
    QPointer<BudgetTeamTab> self(this);
    CrewMatrixHooks hooks;
    hooks.setRange = [self](TeamMember m, QList<DayCol> c, double v) -> QCoro::Task<> {
        if (!self) co_return;
        QCoro::Task<> t = self->setRange(std::move(m), std::move(c), v);
        co_await std::move(t);
    };
    hooks.headerMenu = [self](DayCol c) -> QCoro::Task<> {
        if (!self) co_return;
        QCoro::Task<> t = self->headerColumnMenu(std::move(c));
        co_await std::move(t);
    };
    hooks.bandDrag = [self, cols](int b, int step, DayMatrixBandDragMode mode) -> QCoro::Task<> {
        if (!self) co_return;
        QCoro::Task<> t = self->bandDrag(cols, b, step, mode);
        co_await std::move(t);
    };
    // A name cell may have been made for an earlier day plan of its row (a stroke updates its
    // figures in place): what it opens takes the row as it is now.
    const auto current = [self](const TeamMember &m) {
        if (self)
            for (const TeamMember &row : std::as_const(self->members_))
                if (row.id == m.id) return row;
        return m;
    };
    hooks.editMember = [self, current](const TeamMember &shownRow) {
        if (!self) return;
        const TeamMember m = current(shownRow);
        launchBound(self.data(), QStringLiteral("crew plan: member"), [self, m]() -> QCoro::Task<> {
            if (!self) co_return;
            QCoro::Task<> t = self->editMember(m);
            co_await std::move(t);
        });
    };
    // The name cells outlive a redraw that leaves their row as it was: the menu takes the days
    // shown when it opens.
    hooks.rowMenu = [self, current](const TeamMember &shownRow) {
        if (!self || !self->matrix_) return;
        const TeamMember m = current(shownRow);
        const QList<DayCol> shown = self->matrix_->config().days;
        launchBound(self.data(), QStringLiteral("crew plan: row menu"), [self, m, shown]() -> QCoro::Task<> {
            if (!self) co_return;
            QCoro::Task<> t = self->rowMenu(m, shown);
            co_await std::move(t);
        });
    };
    const int nameWidth = narrow ? crew_matrix::kNarrowName : crew_matrix::kWideName;
    DayMatrixConfig config = crewMatrixConfig(fmt, cols, nameWidth, narrow, hu, KvoInk::isDark(), rows, byId, map, hooks);
    // A matrix is reused only while its name column keeps the width; crossing the narrow limit
    // makes a new one, and h and v carry the scroll position over.
    if (matrix_ && matrix_->config().labelWidth == nameWidth) {
        // The same matrix shows the new rows; name cells of unchanged rows stay as they are.
        matrix_->setConfig(std::move(config));
    } else {
        int h = 0, v = 0;
        if (matrix_) {
            h = matrix_->horizontalBar()->value();
            v = matrix_->verticalBar()->value();
            body_->removeWidget(matrix_);
            matrix_->hide();
            matrix_->deleteLater();
        }
        matrix_ = new DayMatrix(std::move(config), body_->parentWidget());
        matrix_->setObjectName(QStringLiteral("crewMatrix"));
        body_->addWidget(matrix_);
        matrix_->restoreScroll(h, v);
    }
    // Shown again first, because the weekly view may have hidden it in an earlier draw; the weekly
    // branch below hides it anew.
    matrix_->setVisible(true);
    if (weeklyView_) {
        body_->removeWidget(weeklyView_);
        weeklyView_->hide();
        weeklyView_->deleteLater();
        weeklyView_ = nullptr;
    }
    if (weekly_) {
        weeklyView_ = crew_weekly::view(fmt, cols, rows, totalLabour(members_), hu, body_->parentWidget());
        body_->addWidget(weeklyView_);
        matrix_->hide();
    }
    fillCommandBar();
    fillExtras();
    fillTotals();
    pages_->setCurrentIndex(2);
}

void BudgetTeamTab::refreshRowShown(qint64 id) { refreshRowsShown({id}); }

// Redraws only the named rows and the totals after a stroke. The ids are checked before any row is
// touched; if one cannot be refreshed in place, because it is not loaded, not among the shown
// rows, or the weekly view is up, a single renderPlan() replaces the whole attempt.
void BudgetTeamTab::refreshRowsShown(const QList<qint64> &ids) {
    QList<const TeamMember *> rows;
    for (const qint64 id : ids) {
        const TeamMember *row = nullptr;
        for (const TeamMember &m : std::as_const(members_))
            if (m.id == id) row = &m;
        if (!row || !matrix_ || weekly_ || !dayMap_ || !shownById_ || !shownById_->contains(id)) {
            renderPlan();
            return;
        }
        rows.append(row);
    }
    for (const TeamMember *row : std::as_const(rows)) {
        QHash<QString, double> days;
        for (const auto &[key, value] : row->napszamok) days.insert(key, value);
        // The matrix holds the same two tables, so they must be changed before refreshRow() asks
        // it to show the row again.
        dayMap_->insert(row->id, days);
        shownById_->insert(row->id, *row);
        matrix_->refreshRow(row->id);
    }
    updateTotals();
}

void BudgetTeamTab::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // Redraws only when the window crosses the narrow limit, not on every resize step;
    // renderPlan() notes the new side in wasNarrow_.
    if (matrix_ && !loading_ && !error_ && isNarrow() != wasNarrow_) renderPlan();
}

void BudgetTeamTab::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // Texts are written in the language of the moment they are made, so a change of language needs
    // a full redraw.
    if (event->type() == QEvent::LocaleChange && !loading_ && !error_) renderPlan();
}
