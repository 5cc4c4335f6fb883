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

class DayMatrix;
class QLabel;
class QStackedWidget;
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

private:
    BudgetTeamTab(backend::BackendClient *client, QWidget *parent);
    void startLoad();
    void fulValt();
    void renderPlan();

    QPointer<backend::BackendClient> client_;
    std::shared_ptr<TeamService> service_;
    QList<TeamMember> members_;
    QList<QHash<QString, double>> days_;  // per shown row: day key -> amount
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
    int finished_ = 0;
    int checksDone_ = 0;

    QStackedWidget *pages_ = nullptr;
    QLabel *errorText_ = nullptr;
    DayMatrix *matrix_ = nullptr;
};
