#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "models/budget_doc.h"
#include "models/budget_version.h"
#include "models/budget_version_data.h"
#include "models/team.h"

class BudgetVersionService;
class BudgetZoomHost;
class QHBoxLayout;
class QMenu;
class KvoLoader;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QToolButton;

// The shell's "budget" tab: a header (title, the active document's chip, the exchange-rate
// chip, save, zoom), the module tabs the current team may open, the strip of document tabs, and
// the selected module's view, zoomable from 70 % to 150 %. The shell discards the screen when
// the project or the team changes.
class BudgetScreen : public QWidget {
    Q_OBJECT
public:
    explicit BudgetScreen(QWidget *parent = nullptr);
    ~BudgetScreen() override;

    // One module tab: its key, its label pair, its view and its draft module key.
    struct ModuleTab {
        QString key;
        const char *hu;
        const char *en;
        QWidget *(*make)(QWidget *parent);
        std::optional<QString> draftModule;
    };
    // "loc", "secu", "team", "petty", "topsheet", in that order.
    static const QList<ModuleTab> &moduleTabs();
    // The tabs the team may open (all without a team).
    static QList<ModuleTab> keptTabs(const std::optional<Team> &team);
    // tr("Helyszín (LOC)"), tr("Biztonság (SECU)"), tr("Stáb (TEAM)"), "Topsheet"; another key as
    // it is.
    static QString moduleLabel(const QString &module);
    // "(V3 alapján)" in Hungarian, "(based on V3)" otherwise.
    static QString alapjanFelirat(const QString &label);
    // "1 <currency> = <rate> HUF": the rate whole when whole, else with one decimal.
    static QString fxChipText();
    // One zoom step out (while above 0.7) or in (while below 1.5), on the 0.1 grid.
    static double zoomOutOf(double zoom);
    static double zoomInOf(double zoom);

    // Shown for tests and the shell.
    QStringList tabKeys() const;
    int selectedIndex() const;
    // The selected tab's draft module key; none for petty cash or without tabs.
    std::optional<QString> module() const;
    QWidget *currentView() const;
    int tabGen() const { return tabGen_; }
    bool isBusy() const { return busy_; }
    // Whether a module's documents are being loaded (a tab's first display, a reload).
    bool isLoadingDocs() const { return !loadingDocs_.isEmpty(); }
    void selectTab(int index);

    // Budget documents of the module (draft module key).
    QList<BudgetDoc> docsOf(const QString &module) const;
    // The record standing for a document: the one with `id`, else the first.
    static BudgetVersion docDraft(const QList<BudgetDoc> &docs, qint64 id);
    // Lists the module's documents, makes sure one is the main one (creating tr("Fő budget")
    // when there is none), lets it adopt the project's rows without a document, and chooses the
    // active one (the stored one while open, else the main one while open, else the first open
    // one, else the main one). Failures reach the caller.
    QCoro::Task<> loadDocs(QString module);
    // Makes the document active: the draft context, the preference, the views made anew.
    void valtDoc(const QString &module, qint64 id);
    // A new document made active: empty, or a copy of the closed version `fromVersionId`; none
    // after a failure (shown in a snack bar; a copy that lost rows stays, made active).
    QCoro::Task<std::optional<qint64>> ujDoc(QString module,
                                             std::optional<qint64> fromVersionId = std::nullopt);
    QCoro::Task<> reopenDoc(QString module, qint64 id);
    // loadDocs once at a time per module, failures swallowed.
    QCoro::Task<> loadDraft(QString module);
    // "rename", "fo", "close" or "delete" on a document.
    QCoro::Task<> docMuvelet(QString module, BudgetDoc doc, QString action);
    // The strip's "+" menu choice: "empty", "version" or "reopen:<id>".
    QCoro::Task<> stripChoice(QString module, QString value);
    // "budget_doc_<module>_<project id>".
    static QString docPrefKey(const QString &module);
    const QMap<QString, BudgetVersion> &drafts() const { return drafts_; }

    // ---- Versions (budget_screen_versions.cpp)
    // The close dialog and the close of the module's active document.
    QCoro::Task<> closeVersion(QString module);
    // The history dialog of the module's closed versions (rename, delete, copy).
    QCoro::Task<> showHistory(QString module);
    // A closed version opened as a copy in a new document tab; a parked copy loaded into the
    // active document after the work in hand was parked.
    QCoro::Task<> loadVersion(BudgetVersion version, QString module);
    // The chooser of what to edit: the active tab, parked copies, older copies, closed versions.
    QCoro::Task<> pickVersion(QString module);
    // The top sheet's totals for a closed top-sheet version: {"topsheet_totals": {"location",
    // "team", "security", "loc_bontas": [{"nev", "osszeg"}]}}. A failed read is raised.
    static QCoro::Task<QJsonObject> topsheetTotals();
    // The framed "kiküldve <text>" badge of sent versions.
    static QWidget *sentBadge(const QString &text, QWidget *parent);
    // Whether an error is the backend's refusal of a version label the module already has.
    static bool isDuplicateLabel(std::exception_ptr error);
    // Reloads the module's documents unless a load of them runs; never fails.
    QCoro::Task<> reloadDocs(QString module);

    // ---- Workbook export (budget_screen_export.cpp)
    // The answer of the send-and-label dialog: the file-name label per module and the stage.
    struct ExportLabels {
        QMap<QString, QString> labels;
        QString stage;
    };
    // Asks how the export of the modules is labelled; with "Kiküldöm a megrendelőnek" ticked it
    // first closes each module's active document as a sent version (a failure ends the call).
    // None when cancelled or the screen is gone.
    QCoro::Task<std::optional<ExportLabels>> askSendAndVersio(QStringList modules);
    // The automatic label of an export that is not sent: the active document's based-on label,
    // else its label; none on any failure.
    QCoro::Task<std::optional<QString>> versioFor(QString module);
    // "Import": the open-files dialog, then importFiles.
    QCoro::Task<> importExcel();
    // Reads the first four files, shows the preview and, when confirmed, commits them.
    QCoro::Task<> importFiles(QStringList paths);
    // The budget settings dialog: the purchase-order switch and the project's numbering.
    QCoro::Task<> budgetSettings();
    // The export menu's entry by key: the dialog, the exporter, the snack bar.
    QCoro::Task<> exportExcel(QString key);
    // One entry of the export menu. Exporters of other modules fill `run` as they land; entries
    // without one are not offered.
    using Exporter = std::function<QCoro::Task<std::optional<QString>>(QString stage, QString label)>;
    struct ExportEntry {
        const char *hu;                      // the menu label, through tr
        QString key;                         // "loc_budget", "security", "team_plan", "topsheet", "petty"
        QString tab;                         // the module tab whose right the entry needs
        std::optional<QString> module;       // the draft module; none for petty cash
        QString name;                        // in the saved message
        Exporter run;
        // A module-less entry's messages (through tr): the saved one, before ": " and the path,
        // and the one for nothing to export. None: the bare path, "Nincs adat az exporthoz.".
        const char *saved = nullptr;
        const char *empty = nullptr;
    };
    static QList<ExportEntry> &exportEntries();
    // The entries the team may use (its module tabs), with an exporter.
    static QList<ExportEntry> offeredExports(const std::optional<Team> &team);
    // The sent history as one line: tr("még nincs kiküldve"), or six entries "V<n> (stage) · date".
    static QString histLine(const QList<BudgetVersion> &sent);
    // "→ " + stage + "_…_" + the label in file-name form.
    static QString previewLine(const QString &stage, const QString &label);

    // ---- Viewer tabs (budget_screen_viewers.cpp)
    // Opens the closed version read-only in a viewer tab (or selects its open tab) and shows it.
    QCoro::Task<> openViewerTab(BudgetVersion version, QString module);
    void selectViewer(int index);
    void closeViewer(int index);
    // Moves the tab's version into a window of its own (a second process of the program); the
    // tab closes only when that process started.
    void detachViewer(int index);
    // The share-link dialog of a viewer tab: its links, copy, revoke and a new link.
    QCoro::Task<> shareViewer(int index);
    const QList<BudgetVersionData> &viewers() const { return viewers_; }
    std::optional<int> activeViewer() const { return activeViewer_; }
    // The selection after closing tab `closed` of `remaining + 1` tabs.
    static std::optional<int> selectionAfterClose(std::optional<int> active, int closed,
                                                  int remaining);
    // Starts a viewer window's process: none when it started, else the failure's text.
    using ViewerStarter =
        std::function<std::optional<QString>(const QString &program, const QStringList &arguments)>;
    static ViewerStarter &viewerStarter();

    // The header's actions.
    QCoro::Task<> editFx();
    QCoro::Task<> saveAll();
    void zoomOut();
    void zoomIn();
    void zoomReset();

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuildTabs();
    void retext();
    void showHeader();
    void showZoom();
    void showSelected();
    void dropViews();
    void viewerTabStrip();
    QWidget *docTab(const QString &module, const BudgetDoc &doc, QWidget *parent);
    void setBusy(bool busy);
    // The header's text buttons show only their icons while the screen is narrow.
    void compactHeader();
    QWidget *viewerTab(int index, QWidget *parent);
    // The selected viewer tab's view in the content area, or the module's pages.
    void showViewer();
    void start(QCoro::Task<> task, const QString &where);

    // Shared with the running operations, which may outlive the screen.
    std::shared_ptr<BudgetVersionService> versionSvc_;

    // State (the fields later budget work fills).
    bool busy_ = false;
    int tabGen_ = 0;
    QMap<QString, BudgetVersion> drafts_;
    QSet<QString> loadingDocs_;
    QMap<QString, QList<BudgetDoc>> docs_;
    QList<BudgetVersionData> viewers_;
    std::optional<int> activeViewer_;

    QList<ModuleTab> kept_;
    int selected_ = 0;
    int viewsGen_ = -1;

    QLabel *title_ = nullptr;
    QToolButton *draftChip_ = nullptr;
    QToolButton *fxChip_ = nullptr;
    KvoLoader *busyRing_ = nullptr;
    QPushButton *save_ = nullptr;
    QPushButton *closeVersion_ = nullptr;
    QPushButton *history_ = nullptr;
    QPushButton *excel_ = nullptr;
    QToolButton *settings_ = nullptr;
    QPushButton *import_ = nullptr;
    QToolButton *zoomOut_ = nullptr;
    QToolButton *zoomPct_ = nullptr;
    QToolButton *zoomIn_ = nullptr;
    QTabBar *tabs_ = nullptr;
    QWidget *strip_ = nullptr;
    QHBoxLayout *stripLayout_ = nullptr;
    BudgetZoomHost *host_ = nullptr;
    QStackedWidget *pages_ = nullptr;
    QStackedWidget *viewerStack_ = nullptr;
};
