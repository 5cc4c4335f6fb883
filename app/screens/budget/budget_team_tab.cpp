/*
 * Shows the project's crew against its days as a matrix, one row per member and one column per
 * day, with a dot where the plan holds a value above zero. The constructor builds the pages and
 * starts a load; the load reads crew and phases, then either shows the error page or stores both
 * and renders. Rows refer to members by their index in crew_, and days_ holds the day values under
 * the same index, so the two must change together. A locale change renders again from the stored
 * data without a new read.
 */
#include "screens/budget/budget_team_tab.h"

#include <QEvent>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <exception>

#include "models/project.h"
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
    // A member with a blank name is shown by position alone: the position moves up to the name's
    // place and the second line is left out, so it does not appear twice.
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
    // An inactive member keeps the row; only the label is disabled, so that it can be drawn
    // greyed.
    if (!m.isActive) w->setEnabled(false);
    return w;
}

// Paints from back to front: shade for weekends and holidays, grid lines, then the dot. Only the
// right and bottom edges are drawn, so neighbouring cells do not double a line.
void crewCell(QPainter &p, const DayCol &day, double value, const QRect &r) {
    if (day.weekend || day.holiday) {
        QColor shade = KvoInk::line();
        shade.setAlphaF(0.35);
        p.fillRect(r, shade);
    }
    p.setPen(QPen(KvoInk::line(), 1));
    p.drawLine(r.right(), r.top(), r.right(), r.bottom());
    p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
    // The size of the value does not show: 0.5 and 2 give the same dot.
    if (value > 0) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(kDot));
        // QRect::center() gives whole pixels. A cell 26 wide starting at 0 has its centre at 12,
        // and the half moves the dot to 12.5, the middle of that pixel.
        p.drawEllipse(QPointF(r.center()) + QPointF(0.5, 0.5), 4.5, 4.5);
    }
}

}  // namespace

// A missing client is passed on as null and not handled here. runLoad asks for it inside its try
// block, so an exception there ends on the error page.
BudgetTeamTab::BudgetTeamTab(QWidget *parent)
    : BudgetTeamTab(backend::BackendClient::hasInstance() ? &backend::BackendClient::instance()
                                                          : nullptr,
                    parent) {}

BudgetTeamTab::BudgetTeamTab(backend::BackendClient &client, QWidget *parent)
    : BudgetTeamTab(&client, parent) {}

BudgetTeamTab::BudgetTeamTab(backend::BackendClient *client, QWidget *parent)
    : QWidget(parent), client_(client) {
    setObjectName(QStringLiteral("BudgetTeamTab"));
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    // The order in which pages are added matters: loading is 0, error 1 and content 2, and the
    // code below switches by these numbers. view() reports the current page by its object name.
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
        // The id is the index render() gave the row; one outside crew_ gets no label.
        if (row.id < 0 || row.id >= crew_.size()) return nullptr;
        return crewLabel(crew_[int(row.id)], parent);
    };
    config.cellBuilder = [](QPainter &p, const DayMatrixRow &, const DayCol &day, double value,
                            const QRect &r) { crewCell(p, day, value, r); };
    matrix_ = new DayMatrix(std::move(config), pages_);
    matrix_->setObjectName(QStringLiteral("content"));
    pages_->addWidget(matrix_);
    // Comes last because load() switches pages at once and needs the stack complete.
    load();
}

BudgetTeamTab::~BudgetTeamTab() = default;

QString BudgetTeamTab::view() const { return pages_->currentWidget()->objectName(); }

void BudgetTeamTab::load() {
    loading_ = true;
    error_.reset();
    pages_->setCurrentIndex(0);
    // Marks earlier loads as outdated. If load 1 is still waiting when load 2 starts, 1 no longer
    // matches and its result is dropped, whichever answers first.
    const quint64 generation = ++generation_;
    launchBound(this, QStringLiteral("crew plan"), [this, generation] { return runLoad(generation); });
}

QCoro::Task<> BudgetTeamTab::runLoad(quint64 generation) {
    QPointer<BudgetTeamTab> self(this);
    // Results are collected in locals, so a failed or outdated load leaves crew_ and phases_ as
    // they were.
    QList<TeamMember> crew;
    QList<BudgetPhase> phases;
    std::optional<QString> failure;
    try {
        backend::BackendClient &client = backend::requireClient(client_);
        // Project and draft are read once, before the first wait, so both queries use the same
        // pair even if the selection changes meanwhile.
        const std::optional<QString> project = currentProjectId();
        const std::optional<qint64> draft = draftIdOf(QStringLiteral("team"));
        backend::Query team = client.from(QStringLiteral("budget_team"));
        team.select(QStringLiteral("id, nev, pozicio, napidij, ot_rate, fuel_per_km, expected_ot, "
                                   "expected_km, actual_ot, actual_km, atalany, napszamok, user_id, "
                                   "is_active, sort_order"));
        if (project) team.eq(QStringLiteral("project_id"), *project);
        if (draft) team.eq(QStringLiteral("draft_id"), *draft);
        team.order(QStringLiteral("sort_order"), backend::Order::Ascending, backend::Nulls::Last);
        // Decides between members with an equal sort_order.
        team.order(QStringLiteral("created_at"), backend::Order::Ascending, backend::Nulls::Last);
        const QJsonArray rows = co_await team.fetchAll();
        if (!self) co_return;
        for (const QJsonValue &v : rows) crew.append(TeamMember::fromMap(v.toObject()));

        backend::Query ph = client.from(QStringLiteral("budget_phases"));
        ph.select(QStringLiteral("id, nev, tipus, start_date, days"));
        if (project) ph.eq(QStringLiteral("project_id"), *project);
        if (draft) ph.eq(QStringLiteral("draft_id"), *draft);
        ph.order(QStringLiteral("start_date"), backend::Order::Ascending, backend::Nulls::Last);
        ph.order(QStringLiteral("created_at"), backend::Order::Ascending, backend::Nulls::Last);
        const QJsonArray prow = co_await ph.fetchAll();
        if (!self) co_return;
        for (const QJsonValue &v : prow) phases.append(BudgetPhase::fromMap(v.toObject()));
    } catch (...) {
        failure = reportText(std::current_exception());
    }
    // Tested before loading_ is cleared: an outdated load must not end the loading state of the
    // newer one. self comes first, since generation_ is a member.
    if (!self || generation != generation_) co_return;
    loading_ = false;
    if (failure) {
        error_ = failure;
        errorText_->setText(QStringLiteral("Hiba: ") + *failure);
        pages_->setCurrentIndex(1);
        co_return;
    }
    crew_ = crew;
    phases_ = phases;
    render();
}

void BudgetTeamTab::render() {
    days_.clear();
    QList<DayMatrixRow> rows;
    for (int i = 0; i < crew_.size(); ++i) {
        QHash<QString, double> map;
        for (const auto &[key, value] : crew_[i].napszamok) map.insert(key, value);
        days_.append(map);
        // The row looks its value up in days_ when asked. The bounds test covers rows from an
        // earlier render that are asked after days_ was cleared, and a day without an entry counts
        // as 0, which draws no dot.
        rows.append({i, [this, i](const DayCol &day) {
                         return i < days_.size() ? days_[i].value(day.key(), 0.0) : 0.0;
                     }});
    }
    QList<DayCol> days;
    const std::optional<Project> project = currentProject().value();
    // Without a project or one of its dates there are no day columns, but the crew rows are still
    // passed on.
    if (project && project->kezdoDatum && project->vegDatum)
        days = buildDayCols(project->kezdoDatum->date(), project->vegDatum->date(), phases_);
    matrix_->setData(days, rows);
    pages_->setCurrentIndex(2);
}

void BudgetTeamTab::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // During a load the render at its end will follow anyway, and after an error the error page
    // stays.
    if (event->type() == QEvent::LocaleChange && !loading_ && !error_) render();
}
