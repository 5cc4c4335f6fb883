#pragma once

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

#include "models/budget_phase.h"
#include "models/team_member.h"

class DayMatrix;
class QLabel;
class QStackedWidget;

namespace backend {
class BackendClient;
}

// The budget screen's "team" module view: the crew plan of the crew module's active document
// over the project's dates, one day-matrix line per crew row with a dot on each planned day and
// the phases as bands above the days. Read-only.
class BudgetTeamTab : public QWidget {
    Q_OBJECT
public:
    // The application's backend client.
    explicit BudgetTeamTab(QWidget *parent = nullptr);
    BudgetTeamTab(backend::BackendClient &client, QWidget *parent = nullptr);
    ~BudgetTeamTab() override;

    // Reads everything again (the loader shows meanwhile).
    void load();

    bool isLoading() const { return loading_; }
    const std::optional<QString> &error() const { return error_; }
    const QList<TeamMember> &crew() const { return crew_; }
    const QList<BudgetPhase> &phases() const { return phases_; }
    DayMatrix *matrix() const { return matrix_; }
    // Which page shows: "loading", "error" or "content".
    QString view() const;

protected:
    void changeEvent(QEvent *event) override;

private:
    BudgetTeamTab(backend::BackendClient *client, QWidget *parent);
    QCoro::Task<> runLoad(quint64 generation);
    void render();

    QPointer<backend::BackendClient> client_;
    QList<TeamMember> crew_;
    QList<QHash<QString, double>> days_;  // per crew row: day key -> amount
    QList<BudgetPhase> phases_;
    bool loading_ = true;
    std::optional<QString> error_;
    quint64 generation_ = 0;

    QStackedWidget *pages_ = nullptr;
    QLabel *errorText_ = nullptr;
    DayMatrix *matrix_ = nullptr;
};
