#pragma once

#include <QCoroTask>
#include <QDate>
#include <QDialog>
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
#include "models/invoice_summary.h"
#include "models/team_member.h"
#include "models/timesheet_figures.h"
#include "models/timesheet_entry.h"
#include "models/timesheet_invoice.h"

class BudgetZoomHost;
class DayMatrix;
struct DayCol;
struct DayMatrixRow;
class QLabel;
class QStackedWidget;
class QToolButton;
class TeamService;
class TimesheetInvoiceService;
class TimesheetService;

namespace backend {
class BackendClient;
}

// The two settings of a day cell's corner mark: its colour and which half of the box it fills
// (the top-right half, or the bottom-left one with the flag).
struct OtCorner {
    QColor color;
    bool bottomLeft = false;
    void paint(class QPainter &p, const QRectF &box) const;
    // A mark is drawn again only when one of its settings changed.
    bool shouldRepaint(const OtCorner &old) const {
        return old.color != color || old.bottomLeft != bottomLeft;
    }
};

// The shell's Timesheet tab: a row per crew member of the project's crew plan and a column per
// day of the project's dates (widened by the phases). A tap or a drag along a row marks or
// unmarks worked days, a long press edits a day's overtime and kilometres. The owner changes
// every row, anybody else only the rows linked to them; only the owner and those with the right
// "timesheet_all" see other people's rows. It reloads whenever the shell shows it again.
class BudgetTimesheetTab : public QWidget {
    Q_OBJECT
public:
    // The application's backend client.
    explicit BudgetTimesheetTab(QWidget *parent = nullptr);
    BudgetTimesheetTab(backend::BackendClient &client, QWidget *parent = nullptr);
    ~BudgetTimesheetTab() override;

    // Reads everything again; only a load of an empty tab shows the loader; only the load
    // started last applies what it read. Never throws.
    QCoro::Task<> load();
    // The project's dates widened by every dated phase; none unless both ends exist and the end
    // is not before the start.
    static std::optional<std::pair<QDate, QDate>> range(const QList<BudgetPhase> &phases);
    std::optional<std::pair<QDate, QDate>> range() const { return range(phases_); }
    // The rows shown: active, without a lump sum, and only the user's own without the right to
    // see every timesheet.
    QList<TeamMember> crew() const;
    bool editable(const TeamMember &member) const;
    // Marks (value > 0) or unmarks the days one after another; a failure other than being
    // offline ends the run at that day and is thrown.
    QCoro::Task<> toggle(TeamMember member, QList<DayCol> days, double value);
    // The day editor: overtime and kilometres of one day; saving marks the day worked.
    QCoro::Task<> editDay(TeamMember member, DayCol day);
    // The member's invoices against the member's entitlement; a change reloads the tab.
    QCoro::Task<> openInvoices(TeamMember member);
    // Saves the shown rows' worked days (and their invoices) as a workbook; one at a time.
    QCoro::Task<> exportDays();
    bool isExporting() const { return exporting_; }
    class QPushButton *exportButton() const { return exportButton_; }

    // The member's figures over all of their entries, and their invoices against the actual cost.
    TimesheetFigures figures(const TeamMember &member) const;
    InvoiceSummary szamlaOsszesito(const TeamMember &member) const;
    struct Totals {
        double plan = 0;
        double actual = 0;
        double invoiced = 0;  // submitted + approved + paid
    };
    Totals totals() const;
    // The colour of the invoices button for a member with `count` invoices and this summary.
    static QColor invoiceStateColor(int count, const InvoiceSummary &summary, bool dark);
    // The info line under a member's name: "terv 3 · tény 2 · +1.5 ó".
    static QString infoLine(const TimesheetFigures &f);

    // A field of the day editor as a number: "," reads as ".", blanks are dropped, empty is 0;
    // none for text that is no number or a negative one.
    static std::optional<double> readNumber(const QString &text);
    // The editor's prefill: empty for 0, else plain decimals with at least one ("2.0").
    static QString prefill(double value);
    // The day cell's tooltip.
    static QString cellTip(const TimesheetEntry *entry);

    bool isLoading() const { return loading_; }
    const std::optional<QString> &error() const { return error_; }
    const QList<TeamMember> &members() const { return members_; }
    const QList<BudgetPhase> &phases() const { return phases_; }
    const QMap<QString, QString> &holidays() const { return holidays_; }
    const QSet<QString> &poolShootDays() const { return poolShootDays_; }
    const Timesheet &entries() const { return entries_; }
    const InvoiceMap &invoices() const { return invoices_; }
    int loadsStarted() const { return int(generation_); }
    int loadsApplied() const { return applied_; }
    int loadsFinished() const { return finished_; }
    DayMatrix *matrix() const { return matrix_; }
    BudgetZoomHost *zoomHost() const { return zoomHost_; }
    QToolButton *zoomOutButton() const { return zoomOut_; }
    QToolButton *zoomInButton() const { return zoomIn_; }
    QToolButton *zoomResetButton() const { return zoomReset_; }
    // The open day editor, else none.
    QDialog *dayEditor() const { return dayEditor_; }
    // "loading", "error" or "content".
    QString view() const;
    bool narrow() const;

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    BudgetTimesheetTab(backend::BackendClient *client, QWidget *parent);
    void startLoad();
    void fulValt();
    void render();
    void retext();
    void applyZoom();
    void setZoom(double zoom);
    const TeamMember *memberById(qint64 id) const;
    const TimesheetEntry *entryOf(qint64 member, const QString &key) const;
    void paintCell(QPainter &p, const DayMatrixRow &row, const DayCol &day, double value,
                   const QRect &r) const;
    QWidget *leftCell(const TeamMember &m, QWidget *parent) const;
    void fillLeftCell(QWidget *cell, const TeamMember &m) const;
    void refreshFigures(qint64 memberId);
    void renderTotals();

    QPointer<backend::BackendClient> client_;
    std::shared_ptr<TeamService> team_;
    std::shared_ptr<TimesheetService> timesheet_;
    std::shared_ptr<TimesheetInvoiceService> invoiceService_;
    QList<TeamMember> members_;
    QList<BudgetPhase> phases_;
    QMap<QString, QString> holidays_;
    QSet<QString> poolShootDays_;
    Timesheet entries_;
    InvoiceMap invoices_;
    bool loading_ = true;
    std::optional<QString> error_;
    bool exporting_ = false;
    bool lastNarrow_ = false;
    quint64 generation_ = 0;
    int applied_ = 0;
    int finished_ = 0;

    QStackedWidget *pages_ = nullptr;
    QLabel *errorText_ = nullptr;
    QLabel *title_ = nullptr;
    QLabel *hint_ = nullptr;
    QWidget *legend_ = nullptr;
    QToolButton *zoomOut_ = nullptr;
    QToolButton *zoomIn_ = nullptr;
    QToolButton *zoomReset_ = nullptr;
    DayMatrix *matrix_ = nullptr;
    BudgetZoomHost *zoomHost_ = nullptr;
    QWidget *exportPlace_ = nullptr;
    class QPushButton *exportButton_ = nullptr;
    void showExporting();
    QWidget *totalsBar_ = nullptr;
    QWidget *corner_ = nullptr;
    QPointer<QDialog> dayEditor_;
};
