#pragma once

#include <QCoroTask>
#include <QDate>
#include <QList>
#include <QMap>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

#include "models/location_annex.h"
#include "models/sec_location.h"
#include "models/security_fee.h"
#include "models/security_line.h"
#include "models/security_params.h"

class QAbstractSlider;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTimer;
class QVBoxLayout;
class SecurityService;
class SyncQueue;

namespace backend {
class BackendClient;
}

// A cell of the security hour matrix: a row of the ordered line list and a day column.
struct SecCell {
    int row = 0;
    int col = 0;
    bool operator==(const SecCell &) const = default;
};

// The "secu" module tab of the budget screen: the security plan of the current project's
// security document. Every load also repairs the stored plan: a place missing its "day" or
// "night" line (or its "base" line, with a base) gets one, the base lines of a place without a
// base and the empty duplicates of a line go. Typed counts wait behind a debounce per line and
// are flushed by the autosave registry ("Security rács") and when the tab goes.
class BudgetSecurityTab : public QWidget {
    Q_OBJECT
public:
    // The application's backend client.
    explicit BudgetSecurityTab(QWidget *parent = nullptr);
    // `queue`: where offline writes go (the program's queue when none).
    explicit BudgetSecurityTab(backend::BackendClient &client, QWidget *parent = nullptr,
                               SyncQueue *queue = nullptr);
    ~BudgetSecurityTab() override;

    // Loads the plan. While a load runs the request waits and one more load runs after it
    // (silent only when every waiting request was).
    void load(bool silent = false);
    // Starts the write of every line waiting for its debounce, at the current rates.
    void flushSaves();
    // Drops the cached day columns, labels and phases of the matrix.
    void invalidateMatrixCache();

    // State, for the screen parts and tests.
    bool isLoading() const { return loading_; }
    const std::optional<QString> &error() const { return error_; }
    bool isLoadRunning() const { return loadRunning_; }
    const SecurityParams &params() const { return params_; }
    const QList<SecLocation> &locs() const { return locs_; }
    const QList<std::shared_ptr<SecurityLine>> &lines() const { return lines_; }
    // Which page shows: "loading", "error" or "content".
    QString view() const;
    // Marks a line's counts as changed: its write starts after the debounce (600 ms).
    void scheduleSave(const std::shared_ptr<SecurityLine> &line);
    int pendingSaveCount() const { return int(pendingSaves_.size()); }
    // How many loads have published (for tests).
    int publishCount() const { return publishCount_; }

    // The totals of the plan at the current rates.
    struct Totals {
        double shifts = 0, day = 0, night = 0, base = 0;
        double shiftCost = 0;
        double fees = 0;
        double total() const { return shiftCost + fees; }
    };
    Totals totals() const;
    // "Összes műszak: 12  (nappal 8 · éjjel 3 · bázis 1)"
    static QString shiftsText(const Totals &t);

    static constexpr int kSaveDebounceMs = 600;

protected:
    void changeEvent(QEvent *event) override;

private:
    BudgetSecurityTab(backend::BackendClient *client, SyncQueue *queue, QWidget *parent);
    QCoro::Task<> runLoad(bool silent);
    QCoro::Task<> loadBelso(bool silent);
    void render();
    void retext();
    void showPage();

    // The tab's service; a running load or write holds it too, so it outlives the tab for them.
    std::shared_ptr<SecurityService> svc_;
    SecurityParams params_;
    QList<SecLocation> locs_;
    QList<std::shared_ptr<SecurityLine>> lines_;
    QMap<qint64, QList<LocationAnnex>> annexek_;  // schedule place id -> its pool annexes
    bool loading_ = true;
    std::optional<QString> error_;
    bool loadRunning_ = false;
    SecuritySettlements paid_;
    QList<SecurityFee> fees_;
    QPointer<QWidget> focus_;              // the matrix's keyboard focus
    QPointer<QAbstractSlider> hScroll_;    // the matrix's day-column scroll position
    std::optional<SecCell> selAnchor_;
    std::optional<SecCell> selEnd_;
    QString buf_;
    struct PendingSave {
        std::shared_ptr<SecurityLine> line;
        QTimer *timer = nullptr;
    };
    QList<PendingSave> pendingSaves_;  // in the order the lines were first changed
    bool dragSel_ = false;
    std::optional<QPointF> touchStart_;
    std::optional<QList<QDate>> globalDaysCache_;
    std::optional<QMap<QString, QString>> globalLabelsCache_;
    std::optional<QMap<qint64, QMap<QString, QString>>> locPhaseCache_;

    // Load requests that came while a load ran.
    bool reloadWaiting_ = false;
    bool reloadSilent_ = true;
    int publishCount_ = 0;

    QStackedWidget *pages_ = nullptr;
    QLabel *errorText_ = nullptr;
    QPushButton *retry_ = nullptr;
    QVBoxLayout *listLayout_ = nullptr;
    QWidget *selectionBarSlot_ = nullptr;
    QWidget *totalsBar_ = nullptr;
    QLabel *totalsShifts_ = nullptr;
    QLabel *totalsHuf_ = nullptr;
    QLabel *totalsUsd_ = nullptr;
};
