#include "screens/budget/crew/budget_team_tab.h"

#include <QEvent>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <exception>

#include "models/project.h"
#include "core/app_paths.h"
#include "core/app_requests.h"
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
#include "theme/kvo_loader.h"
#include "theme/text_size.h"
#include "theme/theme.h"
#include "widgets/day_matrix.h"

namespace {

constexpr int kLabelWidth = 220;
constexpr QRgb kDot = 0xFF1FA84F;

// The label of one crew row: the name over the position.
QWidget *crewLabel(const TeamMember &m, QWidget *parent) {
    auto *w = new QWidget(parent);
    auto *l = new QVBoxLayout(w);
    l->setContentsMargins(12, 2, 8, 2);
    l->setSpacing(0);
    const bool lump = m.nev.trimmed().isEmpty();
    auto *name = new QLabel(lump ? m.pozicio : m.nev, w);
    name->setObjectName(QStringLiteral("crewName"));
    QFont f = name->font();
    text_size::apply(f, 13);
    f.setWeight(QFont::DemiBold);
    name->setFont(f);
    l->addStretch(1);
    l->addWidget(name);
    if (!lump && !m.pozicio.trimmed().isEmpty()) {
        auto *pos = new QLabel(m.pozicio, w);
        pos->setObjectName(QStringLiteral("crewPosition"));
        QFont pf = pos->font();
        text_size::apply(pf, 11);
        pos->setFont(pf);
        QPalette p = pos->palette();
        p.setColor(QPalette::WindowText, KvoInk::muted());
        pos->setPalette(p);
        l->addWidget(pos);
    }
    l->addStretch(1);
    if (!m.isActive) w->setEnabled(false);
    return w;
}

void crewCell(QPainter &p, const DayCol &day, double value, const QRect &r) {
    if (day.weekend || day.holiday) {
        QColor shade = KvoInk::line();
        shade.setAlphaF(0.35);
        p.fillRect(r, shade);
    }
    p.setPen(QPen(KvoInk::line(), 1));
    p.drawLine(r.right(), r.top(), r.right(), r.bottom());
    p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
    if (value > 0) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(kDot));
        p.drawEllipse(QPointF(r.center()) + QPointF(0.5, 0.5), 4.5, 4.5);
    }
}

}  // namespace

BudgetTeamTab::BudgetTeamTab(QWidget *parent)
    : BudgetTeamTab(backend::BackendClient::hasInstance() ? &backend::BackendClient::instance()
                                                          : nullptr,
                    parent) {}

BudgetTeamTab::BudgetTeamTab(backend::BackendClient &client, QWidget *parent)
    : BudgetTeamTab(&client, parent) {}

BudgetTeamTab::BudgetTeamTab(backend::BackendClient *client, QWidget *parent)
    : QWidget(parent), client_(client) {
    setObjectName(QStringLiteral("BudgetTeamTab"));
    if (client) service_ = std::make_shared<TeamService>(*client);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    pages_ = new QStackedWidget(this);
    root->addWidget(pages_);

    auto *loading = new QWidget(pages_);
    loading->setObjectName(QStringLiteral("loading"));
    auto *ll = new QVBoxLayout(loading);
    ll->addStretch(1);
    ll->addWidget(new KvoLoader(loading, 82), 0, Qt::AlignCenter);
    ll->addStretch(1);
    pages_->addWidget(loading);

    auto *error = new QWidget(pages_);
    error->setObjectName(QStringLiteral("error"));
    auto *el = new QVBoxLayout(error);
    errorText_ = new QLabel(error);
    errorText_->setObjectName(QStringLiteral("errorText"));
    errorText_->setAlignment(Qt::AlignCenter);
    errorText_->setWordWrap(true);
    QPalette ep = errorText_->palette();
    ep.setColor(QPalette::WindowText, QColor::fromRgba(Kvo::error));
    errorText_->setPalette(ep);
    el->addWidget(errorText_, 1);
    pages_->addWidget(error);

    DayMatrixConfig config;
    config.labelWidth = kLabelWidth;
    config.dayWidth = 26;
    config.rowHeight = 36;
    config.labelBuilder = [this](const DayMatrixRow &row, QWidget *parent) -> QWidget * {
        for (const TeamMember &m : members_)
            if (m.id == row.id) return crewLabel(m, parent);
        return nullptr;
    };
    config.cellBuilder = [](QPainter &p, const DayMatrixRow &, const DayCol &day, double value,
                            const QRect &r) { crewCell(p, day, value, r); };
    matrix_ = new DayMatrix(std::move(config), pages_);
    matrix_->setObjectName(QStringLiteral("content"));
    pages_->addWidget(matrix_);
    aktivFulKulcs().listen(this, [this] { fulValt(); });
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

std::optional<std::pair<QDate, QDate>> BudgetTeamTab::range(const QList<BudgetPhase> &phases) {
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

QCoro::Task<> BudgetTeamTab::load() {
    QPointer<BudgetTeamTab> self(this);
    const quint64 generation = ++generation_;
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
    members_ = members;
    phases_ = phases;
    holidays_ = holidays;
    poolShootDays_ = shoot;
    ++applied_;
    renderPlan();
    launchBound(this, QStringLiteral("new crew check"), [this] { return ujStabtagokEllenorzes(); });
}

QCoro::Task<> BudgetTeamTab::ujStabtagokEllenorzes() {
    if (checkingNewCrew_) co_return;
    QPointer<BudgetTeamTab> self(this);
    const std::optional<Team> team = currentTeam().value();
    const std::optional<QString> project = currentProjectId();
    if (!team || team->id.isEmpty() || !project) co_return;
    // A member with a rights list is never asked.
    if (!team->isOwner() && team->jogok) co_return;
    std::shared_ptr<TeamService> service = service_;
    if (!service) co_return;
    checkingNewCrew_ = true;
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

void BudgetTeamTab::renderPlan() {
    days_.clear();
    QList<DayMatrixRow> rows;
    for (const TeamMember &m : members_) {
        if (!m.isActive && !showHidden_) continue;
        QHash<QString, double> map;
        for (const auto &[key, value] : m.napszamok) map.insert(key, value);
        const int index = int(days_.size());
        days_.append(map);
        rows.append({m.id, [this, index](const DayCol &day) {
                         return index < days_.size() ? days_[index].value(day.key(), 0.0) : 0.0;
                     }});
    }
    QList<DayCol> days;
    if (const auto r = range())
        days = buildDayCols(r->first, r->second, phases_, holidays_, poolShootDays_);
    matrix_->setData(days, rows);
    pages_->setCurrentIndex(2);
}

void BudgetTeamTab::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LocaleChange && !loading_ && !error_) renderPlan();
}
