#pragma once

#include <QCoroTask>
#include <QDate>
#include <QList>
#include <QHash>
#include <QMap>
#include <QPair>
#include <QPointF>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

#include "models/location_annex.h"
#include "models/sec_location.h"
#include "models/security_fee.h"
#include "models/security_line.h"
#include "models/security_params.h"
#include "screens/budget/security/security_days.h"
#include "services/budget/security/security_service.h"

class QAbstractSlider;
class QKeyEvent;
class ParamsPanel;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTimer;
class QVBoxLayout;
class FeePanel;
class SecurityFeeService;
class SecurityHourMatrix;
class SettlementService;
class WeeklyBreakdown;
class SyncQueue;

namespace backend {
class BackendClient;
}

// A cell of the security hour matrix: a row of the ordered line list and a day column.
using SecCell = secu_days::Cell;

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
    // How many pastes, phase fills and rate saves have ended their write (landed or failed).
    int stepsWritten() const { return stepsWritten_; }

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

    // ---- The hour matrix's data and selection
    // The day columns, labels and phases, computed at first use after each load.
    const QList<QDate> &globalDays();
    const QHash<QString, QString> &globalLabels();
    const secu_days::PhaseMap &locPhase();
    secu_days::AnnexDays annexNapok(qint64 locId) const;
    const QMap<qint64, QList<LocationAnnex>> &annexek() const { return annexek_; }
    // The guard lines in row order (a new list on every call).
    QList<secu_days::Row> orderedLines() const;
    const std::optional<SecCell> &selAnchor() const { return selAnchor_; }
    const std::optional<SecCell> &selEnd() const { return selEnd_; }
    const QString &buf() const { return buf_; }
    // The selected columns (lowest, highest) of a row inside the selection, else none.
    std::optional<QPair<int, int>> rowSelRange(int row) const;
    // Selects a cell (`extend`: only the end moves, when there is an anchor); a typed number is
    // committed to the old selection first; the matrix takes the keyboard.
    void cellDown(int row, int col, bool extend);
    bool dragSel() const { return dragSel_; }
    void setDragSel(bool on) { dragSel_ = on; }
    const std::optional<QPointF> &touchStart() const { return touchStart_; }
    void setTouchStart(std::optional<QPointF> at) { touchStart_ = at; }
    SecurityHourMatrix *matrix() const { return matrix_; }
    // The place's phase fill: the dialog, then the write of its changed lines in one request
    // and a reload.
    QCoro::Task<> phaseFill(qint64 locId);
    // The place's schedule editor (opened from its name in the matrix): delete it with its
    // lines, or write its dates and base; then a reload.
    void editLoc(qint64 locId);
    QCoro::Task<> editLocFlow(qint64 locId);
    // Adds a place from the pool or by name, then opens its phase fill.
    QCoro::Task<> addLocation();
    // Waits until no load runs or waits (a load asked for before the call has then published).
    QCoro::Task<> loadSettled();
    const SecLocation *locById(qint64 id) const;

    // ---- Typing, clipboard and the selection's sum
    // The matrix's key handler; false passes the key on.
    bool onKey(QKeyEvent *event);
    void moveSel(int dr, int dc, bool extend = false);
    void ensureColVisible(int col);
    // Writes a whole number into every selected cell (none or 0 clears them); every visited line
    // gets its debounced save.
    void applyToSelection(std::optional<qint64> value);
    // The matrix's own history of its typed, cleared, pasted and phase-filled changes (Ctrl+Z,
    // Ctrl+Shift+Z): a step puts back the counts of every line it changed, and the lines are
    // written as a typed change is.
    void undoStep();
    void redoStep();
    int undoCount() const { return int(undoSteps_.size()); }
    int redoCount() const { return int(redoSteps_.size()); }
    void copySelection();
    QCoro::Task<> pasteClipboard();
    // A count as the copy writes it: whole counts as integers, fractions in their shortest form
    // with the interface language's decimal separator.
    static QString copyText(double count, bool hungarian);
    struct SelSum {
        int cells = 0;
        double shifts = 0, day = 0, night = 0, base = 0, cost = 0;
    };
    std::optional<SelSum> selosszeg() const;
    // "Kijelölve: 6 cella · 3 műszak (nappal 3)"
    QString selectionText(const SelSum &sum) const;
    // Writes the rates, then every line at its new rate in one request, then reloads.
    QCoro::Task<> saveParams(double guardFee, double shiftHours, double adminHeti,
                             double permissionFee, std::optional<double> baseShiftHours);
    ParamsPanel *paramsPanel() const { return paramsPanel_; }
    FeePanel *feePanel() const { return feePanel_; }
    WeeklyBreakdown *weeklyBreakdown() const { return weekly_; }
    const QList<SecurityFee> &fees() const { return fees_; }
    const SecuritySettlements &paid() const { return paid_; }
    // The fee row's naming dialog; a changed, non-empty name is written and the tab reloads.
    QCoro::Task<> pickFeeItem(SecurityFee fee);
    QCoro::Task<> customUnit(SecurityFee fee);
    QWidget *selectionBar() const { return selectionBar_; }
    // Load step 7: the annex days go once into the base and day lines.
    static QCoro::Task<> annexNapokKitolt(std::shared_ptr<SecurityService> svc,
                                          QList<SecLocation> locs,
                                          QMap<qint64, QList<LocationAnnex>> annexek,
                                          QList<SecurityLine> *lines, SecurityParams params);

signals:
    // A load has ended (published or failed).
    void loadFinished();

protected:
    void changeEvent(QEvent *event) override;

private:
    // Starts the write of one line at the current rates, kept by autosave until it lands.
    void sendLine(const std::shared_ptr<SecurityLine> &line);
    BudgetSecurityTab(backend::BackendClient *client, SyncQueue *queue, QWidget *parent);
    QCoro::Task<> runLoad(bool silent);
    QCoro::Task<> loadBelso(bool silent);
    // The annexes of the places' pool locations by place id; a failed read gives none.
    QCoro::Task<QMap<qint64, QList<LocationAnnex>>> annexekBetolt(QList<SecLocation> locs);
    // Commits the typed digits to the selection, then runs `then` (also after a question).
    void commitBuf(std::function<void()> then = {});
    // Clears the cells from `a` to `b`; when more than one line holds a count there it asks
    // first. `then` runs after either answer.
    void clearAsked(SecCell a, SecCell b, std::function<void()> then = {});
    void applyToRange(SecCell a, SecCell b, std::optional<qint64> value);
    void refreshAfterChange();
    struct MatrixStep {
        QString label;
        struct Line {
            qint64 id = 0;
            QList<QPair<QString, double>> before, after;  // a line's counts
        };
        QList<Line> lines;
    };
    using CountsById = QHash<qint64, QList<QPair<QString, double>>>;
    // Writes the lines of one matrix change in one request and records the change as one step
    // of the history, then redraws and reloads; a refused write is reported (raised) with no
    // reload.
    QCoro::Task<> writeStep(std::shared_ptr<SecurityService> svc,
                            QList<SecurityService::LineWrite> writes, QString label,
                            CountsById before);
    static CountsById countsOf(const QList<std::shared_ptr<SecurityLine>> &lines);
    // Records the lines whose counts differ from `before` as one step (none: nothing).
    void recordStep(const QString &label, const CountsById &before);
    void stepHistory(bool redo);
    QList<MatrixStep> undoSteps_;
    QList<MatrixStep> redoSteps_;
    static constexpr int kHistoryLimit = 50;
    // Load step 4: places whose pool location has a base-like annex get their base.
    QCoro::Task<QList<SecLocation>> bazistAnnexbol(std::shared_ptr<SecurityService> svc,
                                                   QList<SecLocation> locs,
                                                   QMap<qint64, QList<LocationAnnex>> annexek);

    // Shows the plan; with `linesChanged` false (only the rates changed) the matrix keeps its
    // rows and counts and repaints its rates and costs, and the fee panel, which shows no rate
    // of the plan, stays as it is.
    void render(bool linesChanged = true);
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
    QSet<qint64> sentDuringLoad_;      // lines whose write started while a load ran
    bool dragSel_ = false;
    std::optional<QPointF> touchStart_;
    std::optional<QList<QDate>> globalDaysCache_;
    std::optional<QHash<QString, QString>> globalLabelsCache_;
    std::optional<secu_days::PhaseMap> locPhaseCache_;
    QPointer<backend::BackendClient> client_;

    // Load requests that came while a load ran.
    bool reloadWaiting_ = false;
    bool reloadSilent_ = true;
    int publishCount_ = 0;
    int stepsWritten_ = 0;

    QStackedWidget *pages_ = nullptr;
    QLabel *errorText_ = nullptr;
    QPushButton *retry_ = nullptr;
    QVBoxLayout *listLayout_ = nullptr;
    SecurityHourMatrix *matrix_ = nullptr;
    QLabel *matrixHint_ = nullptr;
    QPushButton *addLocation_ = nullptr;
    ParamsPanel *paramsPanel_ = nullptr;
    std::shared_ptr<SecurityFeeService> feeSvc_;
    std::shared_ptr<SettlementService> settleSvc_;
    std::optional<QString> feesError_;
    FeePanel *feePanel_ = nullptr;
    WeeklyBreakdown *weekly_ = nullptr;
    QLabel *totalsAdmin_ = nullptr;
    // The weekly breakdown, and with `feesToo` the fee panel, built again.
    void renderFees(bool feesToo = true);
    std::optional<SecurityParams> panelParams_;
    QWidget *selectionBar_ = nullptr;
    QLabel *selectionText_ = nullptr;
    QLabel *selectionHuf_ = nullptr;
    QLabel *selectionUsd_ = nullptr;
    void updateSelectionBar();
    void selectionChanged();
    QWidget *selectionBarSlot_ = nullptr;
    QWidget *totalsBar_ = nullptr;
    QLabel *totalsShifts_ = nullptr;
    QLabel *totalsHuf_ = nullptr;
    QLabel *totalsUsd_ = nullptr;
};
