#pragma once

#include <QCoroTask>
#include <QDate>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <utility>

#include "models/budget_phase.h"
#include "models/team_member.h"

#include "screens/budget/crew/phase_dialog.h"
#include "services/frame/error_reporter.h"
#include "widgets/day_matrix.h"
#include "widgets/elided_line.h"

class QFrame;
class QLabel;
class QStackedWidget;
class QVBoxLayout;
class TeamService;

namespace backend {
class BackendClient;
}

// The budget screen's "team" module view: the crew plan of the crew module's active document
// over the project's dates (widened by the phases), with the timesheet's overtime and kilometres
// in each row's actuals, the public holidays in the day headers and the pool's shoot days marked.
// It reloads whenever the shell shows the budget tab again, and offers a team owner the team
// members who have no row yet.
class BudgetTeamTab : public QWidget {
    Q_OBJECT
public:
    // The application's backend client.
    explicit BudgetTeamTab(QWidget *parent = nullptr);
    BudgetTeamTab(backend::BackendClient &client, QWidget *parent = nullptr);
    ~BudgetTeamTab() override;

    // Reads everything again; only a load of an empty tab shows the loader. Never throws.
    QCoro::Task<> load();
    // The shown dates: the project's start and end widened by every dated phase; none unless
    // both ends exist and the end is not before the start.
    static std::optional<std::pair<QDate, QDate>> range(const QList<BudgetPhase> &phases);
    std::optional<std::pair<QDate, QDate>> range() const { return range(phases_); }
    // The new-crew check (see the class comment). Never throws.
    QCoro::Task<> ujStabtagokEllenorzes();
    // The preference holding the user ids declined for the project's crew plan.
    static QString skipKey(const QString &projectId);

    bool isLoading() const { return loading_; }
    const std::optional<QString> &error() const { return error_; }
    const QList<TeamMember> &members() const { return members_; }
    const QList<BudgetPhase> &phases() const { return phases_; }
    const QMap<QString, QString> &holidays() const { return holidays_; }
    const QSet<QString> &poolShootDays() const { return poolShootDays_; }
    bool isCheckingNewCrew() const { return checkingNewCrew_; }
    bool showHidden() const { return showHidden_; }
    void setShowHidden(bool on);

    // The matrix rows: no lump sum above 0, and active or shown by showHidden.
    QList<TeamMember> crew() const;
    // The flat-fee rows: lump sum above 0, active or not.
    QList<TeamMember> extras() const;
    // The final and the planned cost over the rows that are active or have a lump sum above 0.
    static double totalLabour(const QList<TeamMember> &members);
    static double totalTerv(const QList<TeamMember> &members);
    // The display name of a phase type.
    static QString typeLabel(bool hu, const QString &tipus);
    // The narrow layout: the window is narrower than 700.
    bool isNarrow() const;

    // Sets (value above 0) or clears the days of the run on the row, shows it at once and saves
    // it after the row's earlier saves.
    QCoro::Task<> setRange(TeamMember member, QList<DayCol> cols, double value);
    static TeamMember withDays(TeamMember member, QList<QPair<QString, double>> days);
    // The day's dialog: everybody listed works, or nobody does, that day.
    QCoro::Task<> headerColumnMenu(DayCol col);
    // Applies one of the dialog's answers ("all_on", "all_off") to the listed rows in one write;
    // only a refused write reloads.
    QCoro::Task<> applyDay(DayCol col, QString choice);
    // Reshapes the phase under the dragged band; on a failed write the failure is reported and
    // the tab reloads.
    QCoro::Task<> bandDrag(QList<DayCol> cols, int band, int delta, DayMatrixBandDragMode mode);
    // The member editor; a save reloads.
    QCoro::Task<> editMember(TeamMember member);
    // The row menu, and what each of its keys does.
    QCoro::Task<> rowMenu(TeamMember member, QList<DayCol> cols);
    QCoro::Task<> rowMenuChoice(TeamMember member, QList<DayCol> cols, QString key);
    // Another row's whole day map replaces this row's (no reload).
    QCoro::Task<> copyPattern(TeamMember member);
    // A phase's days, less weekends and holidays when asked, are planned (no reload).
    QCoro::Task<> fillPhase(TeamMember member, QList<DayCol> cols);
    // The extra item editor for a new extra (none) or an existing one; a save reloads.
    QCoro::Task<> editExtraDialog(std::optional<TeamMember> row);

    // The phase dialog for a new phase (none) or an existing one, and what its answer does: the
    // phase is stored, then every other phase its days touch is cut, moved or deleted; a failed
    // write is reported and the tab reloads.
    QCoro::Task<> addPhase(std::optional<BudgetPhase> edit);
    QCoro::Task<> applyPhase(std::optional<BudgetPhase> edit, PhaseResult answer);
    bool isWeekly() const { return weekly_; }
    void setWeekly(bool on);

    // The saves still waiting or running.
    int pendingSaves() const;
    // Where failures of saves and phase moves go (ErrorReporter::instance() when none).
    void setErrorReporter(ErrorReporter *reporter) { reporter_ = reporter; }
    // The number of loads started and of loads whose results were applied (for tests).
    int loadsStarted() const { return int(generation_); }
    int loadsApplied() const { return applied_; }
    int loadsFinished() const { return finished_; }
    // The number of new-crew checks that ran past their first test.
    int checksDone() const { return checksDone_; }
    DayMatrix *matrix() const { return matrix_; }
    // Which page shows: "loading", "error" or "content".
    QString view() const;

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    BudgetTeamTab(backend::BackendClient *client, QWidget *parent);
    void buildContent();
    void fillCommandBar();
    void fillExtras();
    void fillTotals();
    // The totals of the rows as they are now, in the bar's own labels.
    void updateTotals();
    void enqueueSave(qint64 id, std::function<QCoro::Task<>()> job);
    void startLoad();
    void fulValt();
    void renderPlan();
    // Shows a row's changed days without building the plan anew: its line and name cell, and
    // the totals.
    void refreshRowShown(qint64 id);
    void refreshRowsShown(const QList<qint64> &ids);

    QPointer<backend::BackendClient> client_;
    std::shared_ptr<TeamService> service_;
    QList<TeamMember> members_;
    QList<BudgetPhase> phases_;
    QMap<QString, QString> holidays_;
    QSet<QString> poolShootDays_;
    bool loading_ = true;
    std::optional<QString> error_;
    bool weekly_ = false;
    bool showHidden_ = false;
    bool checkingNewCrew_ = false;
    quint64 generation_ = 0;
    int applied_ = 0;
    // Day saves asked for so far, and per row the number of its latest one: a load keeps the
    // days on screen of a row saved since its reads began.
    quint64 savesAsked_ = 0;
    QHash<qint64, quint64> lastSaveAsked_;
    int finished_ = 0;
    int checksDone_ = 0;

    struct SaveChain;
    QHash<qint64, std::shared_ptr<SaveChain>> saves_;
    std::shared_ptr<QHash<qint64, QHash<QString, double>>> dayMap_;
    // The rows the matrix shows, by id.
    std::shared_ptr<QHash<qint64, TeamMember>> shownById_;
    bool wasNarrow_ = false;
    QPointer<ErrorReporter> reporter_;

    QStackedWidget *pages_ = nullptr;
    QWidget *commandBar_ = nullptr;
    QVBoxLayout *body_ = nullptr;
    QWidget *extrasStrip_ = nullptr;
    QFrame *totalBar_ = nullptr;
    QWidget *weeklyView_ = nullptr;
    QLabel *errorText_ = nullptr;
    DayMatrix *matrix_ = nullptr;
    // The total bar's figures, as fillTotals made them.
    QPointer<QLabel> totalHuf_, totalUsd_;
    QPointer<ElidedLine> totalDiff_;
};
