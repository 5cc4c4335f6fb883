#pragma once

#include <QCoroTask>
#include <deque>
#include <QList>
#include <QMap>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

#include "models/budget_item.h"
#include "screens/budget/location/focus_grid.h"
#include "screens/budget/location/sheet_context.h"
#include "screens/budget/location/undo_akcio.h"
#include "services/budget/budget_flags_service.h"

class BudgetService;
class PublicDomainService;
class LapChipStrip;
class OverviewSheet;
class QKeyEvent;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class SheetView;

namespace backend {
class BackendClient;
}

// The budget screen's "loc" module: the location budget of the active location document as a
// workbook of sheets (one per pool location, named free sheets and the general sheet). A strip
// of chips picks, orders, switches and colours the sheets; an overview chip shows one table of
// every sheet. The tab keeps its own undo and redo history (Ctrl+Z, Ctrl+Shift+Z while it shows).
class BudgetLocationTab : public QWidget {
    Q_OBJECT
public:
    // The application's backend client.
    explicit BudgetLocationTab(QWidget *parent = nullptr);
    BudgetLocationTab(backend::BackendClient &client, QWidget *parent = nullptr);
    ~BudgetLocationTab() override;

    struct SheetEntry {
        QString key;
        QString nev;
    };

    // The sheet key of a line: "loc-<id>", else "lap-<name as stored>", else "general".
    static QString keyOf(const BudgetItem &item);
    // The sheets of `items` in chip order: named and ordered by each sheet's first line, by
    // position, equal positions in first-appearance order.
    static QList<SheetEntry> budgetLocs(const QList<BudgetItem> &items, bool hu);
    QList<SheetEntry> budgetLocs() const;

    QCoro::Task<> load();
    void normalizeSelection();
    QList<BudgetItem> selectedItems() const;
    // Selects a sheet, or (with `overview`) the overview; a change is a history step.
    void valassz(std::optional<QString> key, bool overview = false);
    void stepSheet(int step);
    QCoro::Task<> addLocationSheet();
    QCoro::Task<std::optional<QString>> askSheetName(QString title, QString initial);
    QCoro::Task<> renameSheet();
    QCoro::Task<> deleteSheet();
    QCoro::Task<> reorderSheet(int oldIndex, int newIndex);
    QCoro::Task<> toggleLap(QString key);
    // Switches one category of the shown sheet out of (or back into) the totals.
    QCoro::Task<> toggleSection(QString kategoria);
    void pushUndo(UndoAkcio entry);
    // Queue one history step; steps run one after another.
    void undo();
    void redo();
    // Runs the history steps asked for until none is left.
    QCoro::Task<> runHistory();
    void uzenet(const QString &text);
    // The undo keys sent to `receiver`: true when the event was taken.
    bool globalisBillentyu(QKeyEvent *event, const QObject *receiver);

    // State, for the views and for tests.
    const QList<BudgetItem> &items() const { return items_; }
    const QMap<QString, LapFlag> &flags() const { return flags_; }
    bool isLoading() const { return loading_; }
    const std::optional<QString> &error() const { return error_; }
    std::optional<QString> selKey() const { return selKey_; }
    bool generalSelected() const { return generalSelected_; }
    bool overview() const { return overview_; }
    // "general" while the general sheet is selected, else the selected key.
    std::optional<QString> effectiveKey() const;
    const QList<UndoAkcio> &undoStack() const { return undoStack_; }
    const QList<UndoAkcio> &redoStack() const { return redoStack_; }
    bool historyRunning() const { return historyRunning_; }
    // How many loads have ended (for tests).
    int loadCount() const { return loads_; }
    FocusGrid &grid() { return grid_; }
    BudgetService &service() { return *service_; }
    BudgetFlagsService &flagsService() { return *flagsService_; }
    // The shown sheet view, or null (overview, empty text, loading).
    SheetView *sheetView() const;
    OverviewSheet *overviewSheet() const { return overviewView_; }
    LapChipStrip *chipStrip() const { return strip_; }
    // Which page shows: "loading", "error", "sheet", "overview" or "empty".
    QString view() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    BudgetLocationTab(backend::BackendClient *client, QWidget *parent);
    QCoro::Task<> runLoad();
    // Shows a sheet's flag as just written, or loads again when a load may hold older flags.
    QCoro::Task<> showWrittenFlag(QString key, LapFlag written);
    void render();
    void renderToolbar();
    void renderContent();
    void retext();
    void setSelection(std::optional<QString> key, bool general, bool overview);
    // Whether a key sent to `receiver` is for the tab: the receiver is the tab or inside it, the
    // tab shows in the active window, no dialog over it.
    bool inFront(const QObject *receiver) const;
    SheetContext context();
    static QCoro::Task<> reloadOf(QPointer<BudgetLocationTab> tab);
    static QCoro::Task<> selectOf(QPointer<BudgetLocationTab> tab, std::optional<QString> key,
                                  bool general, bool overview);

    QPointer<backend::BackendClient> client_;
    std::shared_ptr<BudgetService> service_;
    std::shared_ptr<PublicDomainService> pdService_;
    QList<UndoAkcio> undoStack_;
    FocusGrid grid_;
    QList<UndoAkcio> redoStack_;
    QList<BudgetItem> items_;
    bool loading_ = true;
    std::optional<QString> error_;
    std::optional<QString> selKey_;
    QMap<QString, LapFlag> flags_;
    std::shared_ptr<BudgetFlagsService> flagsService_;
    bool generalSelected_ = false;
    bool overview_ = false;

    std::deque<bool> historyQueue_;  // true: redo
    bool historyRunning_ = false;
    int loads_ = 0;
    // Loads started, and the number of the newest one shown.
    quint64 loadsStarted_ = 0;
    quint64 loadShown_ = 0;

    QStackedWidget *pages_ = nullptr;
    QLabel *errorText_ = nullptr;
    QPushButton *retry_ = nullptr;
    QWidget *toolbar_ = nullptr;
    QPushButton *overviewChip_ = nullptr;
    LapChipStrip *strip_ = nullptr;
    QToolButton *prev_ = nullptr;
    QToolButton *next_ = nullptr;
    QToolButton *rename_ = nullptr;
    QToolButton *delete_ = nullptr;
    QPushButton *add_ = nullptr;
    QStackedWidget *content_ = nullptr;
    QLabel *emptyText_ = nullptr;
    QWidget *sheetHolder_ = nullptr;
    SheetView *sheet_ = nullptr;
    std::optional<QString> sheetFor_;  // the key the shown sheet view was made for
    OverviewSheet *overviewView_ = nullptr;
};
