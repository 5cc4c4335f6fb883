#pragma once

#include <QCoroTask>
#include <QJsonArray>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "core/observable.h"
#include "models/location.h"
#include "services/pool/pool_export_template.h"

struct StatusFields;

class FinderBrowser;
class KvoLoader;
class Lista;
class QKeyEvent;
class QVariantAnimation;
class SelPill;
class LocationService;
class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStackedWidget;
class QToolButton;
class Racs;

// The view of a pool load that failed before anything was shown: an error icon, "Couldn't load
// the locations.", the error's text and a "Retry" button.
class Hiba : public QWidget {
public:
    Hiba(QString message, std::function<void()> onRetry, QWidget *parent = nullptr);
    void setMessage(const QString &message);
    QString message() const;
    // Relabels for the language of the window.
    void retext(bool hu);

private:
    QLabel *title_ = nullptr;
    QLabel *message_ = nullptr;
    QPushButton *retry_ = nullptr;
    std::function<void()> onRetry_;
};

// The content of the "pool" tab: the current team's locations of the open project, loaded from
// the disk cache and then fresh, with the toolbar (search, sort, status filter, view switch,
// refresh, selection mode, import, export, new location), the filters row with its status chips,
// and the content area (loader, load-error view, empty text or the view).
//
// Every write of the pool ends in toltes(), which loads the locations and the folders again.
class LocationPoolScreen : public QWidget {
    Q_OBJECT
public:
    // On the application's backend client; without one every load fails with its error.
    explicit LocationPoolScreen(QWidget *parent = nullptr);
    // Tests give their own service.
    LocationPoolScreen(std::shared_ptr<LocationService> service, QWidget *parent = nullptr);
    ~LocationPoolScreen() override;

    // The state of one location load: pending, done with rows, or failed with a text.
    struct Jovo {
        enum class State { Pending, Done, Failed };
        State state = State::Pending;
        QList<Location> rows;
        QString error;
        // The toltes() that started it; deliveries of older loads are dropped.
        quint64 generation = 0;
    };

    // ---- Operations shared by the pool's parts

    // Reloads the locations (first) and the folders. Failures show in the content area.
    void toltes();
    // Opens the location's detail dialog over the screen without waiting for it (through the
    // hook instead when one is set).
    void open(const Location &location);
    using OpenHook = std::function<void(const Location &, const QJsonArray &folders)>;
    void setOpenHook(OpenHook hook) { openHook_ = std::move(hook); }
    // The new-location form; after a save, a reload and "Location saved.".
    QCoro::Task<> ujHelyszin();
    // Asks for a folder name and creates it under `parentId` (none: the top level), then
    // reloads. Failures are dropped.
    QCoro::Task<> ujMappa(std::optional<QString> parentId);
    // Moves `location` to `index` of `rows` (the shown rows of one build), switches to the
    // manual sort and stores the new numbering of those rows, then reloads. A failure ends it
    // without a reload and reaches the caller.
    QCoro::Task<> reorderAt(QList<Location> rows, Location location, qsizetype index);
    // One entry of a card's or row's menu ("open", "dup", "ren", "folder", "del") for one
    // location. Failures of "dup", "ren" and "folder" reach the caller.
    QCoro::Task<> kartyaAkcio(Location location, QString action);
    // Files every selected location in one folder (asked for); failures are skipped.
    QCoro::Task<> bulkFolder();
    // Asks, then deletes the selected locations that are loaded, as one undoable step.
    QCoro::Task<> bulkDelete();
    // Folds one of the two into the other (the one with more information stays; a tie asks),
    // as one undoable step. `a` is the dragged or first selected location.
    QCoro::Task<> mergeLocations(Location a, Location b);
    // The import and export entries of the toolbar (started without waiting; what they let
    // escape reaches the error reporter).
    void importEntry();
    void exportDialog();
    // The same, awaitable: the import choice and the chosen import; the export.
    QCoro::Task<> importChoice();
    QCoro::Task<> exportRun();
    // The three imports: a local folder tree, a shared folder link once, the linked folder's sync.
    QCoro::Task<> importFolder();
    QCoro::Task<> importFolderDropbox();
    QCoro::Task<> liveSync();
    // The locations an export takes: without a selection the shown ones, else the loaded ones
    // that are selected, in load order.
    static QList<Location> exportSource(const QList<qint64> &selIds,
                                        const QList<Location> &visible,
                                        const std::optional<QList<Location>> &loaded);
    // Writes the workbook the template asks for (none when all four sheet flags are off) and
    // returns what the snack bar says of it. Write errors reach the caller.
    static QCoro::Task<QString> writeExport(QList<Location> locations, PoolExportTemplate tmpl);
    // Asks for the folder of a local import (the platform's folder dialog unless set; tests
    // give their own). None is a cancel.
    using FolderPicker = std::function<QCoro::Task<std::optional<QString>>(QWidget *)>;
    void setFolderPicker(FolderPicker picker) { folderPicker_ = std::move(picker); }

    // ---- Selection of the grid and list views, and the pool's keys

    // Tells the selection's listeners (the pill, the highlights and marks) to redraw.
    void bumpSel();
    // A press on a card or row: with the mode on or Control or Meta held it toggles the
    // location, else it becomes the only one selected. Nothing is rebuilt.
    void finderTap(const Location &location, Qt::KeyboardModifiers modifiers);
    // A press on the view that no card or row takes: the selection empties, the mode stays.
    void backgroundTap();
    // Selects the shown rows (the loaded ones when the filters hide all) and turns the mode on.
    void selectAllVisible();
    // Moves the selection by rows (dy) and columns (dx) and scrolls it into view.
    void lepKijeloles(int dy, int dx);
    // Scrolls row `index` of the shown rows into view (160 ms, easing out).
    void gorgetesAz(qsizetype index);
    // Opens the one selected location when it is shown.
    void megnyitKijeloltet();
    // Undoes (or redoes) the newest step of the application's undo stacks, reloads and says so.
    QCoro::Task<> poolUndo(bool redo);
    // The pill's merge: the two selected loaded locations, then the selection ends.
    QCoro::Task<> mergeFromPill();

    // ---- State, read by the pool's parts and tests

    const Jovo &jovoState() const { return jovo; }
    const std::optional<QList<Location>> &loadedRows() const { return loaded; }
    const QList<Location> &visibleRows() const { return visible; }
    const QJsonArray &folderRows() const { return folders; }
    const QStringList &statusFilterKeys() const { return statusFilter; }
    const QString &currentView() const { return poolView; }
    const QString &currentSort() const { return poolSort; }
    const QString &currentQuery() const { return query; }
    bool inSelectMode() const { return selectMode; }
    bool filtersExpanded() const { return filtersOpen; }
    const QList<qint64> &selectedIds() const { return selIds; }
    // Turns selection mode on with exactly these ids selected, in this order.
    void setSelected(QList<qint64> ids);
signals:
    // The content area was refreshed from the state (a load state, a delivery, a filter change).
    void contentRefreshed();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void build();
    void buildToolbar(QWidget *bar);
    void buildFiltersRow(QWidget *row);
    void readPreferences();
    // Applies a load result or delivery of load `generation`; older ones are dropped.
    void deliver(quint64 generation, Jovo next);
    QCoro::Task<> runLoad(quint64 generation);
    QCoro::Task<> loadFolders(quint64 generation);
    // Content area, toolbar state and texts from the state.
    void rebuild();
    void refreshContent();
    void showContent();
    void showGrid();
    void showList();
    // The pill shown over the grid and list while the mode is on or something is selected.
    void placePill();
    // Whether the pool's keys act now: not in the browser view, not while a text field of the
    // screen has the keyboard focus.
    bool poolKeysActive() const;
    void refreshToolbar();
    void retext();
    bool hu() const;
    void setPoolView(const QString &view);
    void setSort(const QString &sort);
    void toggleStatus(const QString &key);
    void toggleSelectMode();
    // Empties the selection and leaves selection mode, with one rebuild.
    void clearSelection();
    std::optional<QString> teamId() const;

    // State (names shared with the pool's other parts).
    std::shared_ptr<LocationService> svc;
    Jovo jovo;
    std::optional<QList<Location>> loaded;
    QStringList statusFilter;
    QString poolView = QStringLiteral("grid");
    QJsonArray folders;
    QString query;
    QString poolSort = QStringLiteral("recent");
    bool selectMode = false;
    bool filtersOpen = false;
    QLineEdit *searchFocus = nullptr;  // the search field, the keyboard focus target of onFind
    QList<Location> visible;
    // What `visible` was made from and how: a refresh with the same rows (held here, so that
    // their buffer cannot become another list's meanwhile), filter, search and sort keeps it,
    // as when the folders arrive after the locations.
    struct ShownFrom {
        QList<Location> rows;
        QStringList statusFilter;
        QString query, sort;
        bool valid = false;
    };
    ShownFrom shownFrom_;
    QList<qint64> selIds;
    Observable<int> selTick{0};

    QString noClientError_;
    quint64 generation_ = 0;
    bool focusedOnce_ = false;
    OpenHook openHook_;
    FolderPicker folderPicker_;

    // Toolbar.
    QLabel *title_ = nullptr;
    QWidget *uploadBadge_ = nullptr;
    QLabel *uploadText_ = nullptr;
    QWidget *offlineBadge_ = nullptr;
    QLabel *offlineText_ = nullptr;
    QToolButton *sortButton_ = nullptr;
    QMenu *sortMenu_ = nullptr;
    QList<QAction *> sortActions_;
    QToolButton *filterButton_ = nullptr;
    QMenu *filterMenu_ = nullptr;
    QList<QAction *> filterActions_;
    QList<QToolButton *> viewButtons_;
    QToolButton *refreshButton_ = nullptr;
    QPushButton *selectButton_ = nullptr;
    QPushButton *importButton_ = nullptr;
    QPushButton *exportButton_ = nullptr;
    QPushButton *newButton_ = nullptr;
    // Filters row.
    QLabel *filtersIcon_ = nullptr;
    QLabel *filtersTitle_ = nullptr;
    QLabel *filtersCount_ = nullptr;
    QLabel *filtersArrow_ = nullptr;
    QWidget *chipRow_ = nullptr;
    QList<QPushButton *> chips_;
    // Content area.
    QStackedWidget *content_ = nullptr;
    QWidget *loaderPage_ = nullptr;
    Hiba *hiba_ = nullptr;
    QLabel *emptyText_ = nullptr;
    Racs *racs_ = nullptr;
    Lista *lista_ = nullptr;
    SelPill *selPill_ = nullptr;
    QPointer<QVariantAnimation> scrollAnim_;
    // The "browser" view, made on first use.
    FinderBrowser *browser_ = nullptr;
    void showBrowser();
    // The status chip's fields of location `id` into the loaded rows, so that every redraw shows
    // them until the next load.
    void showStatus(qint64 id, const StatusFields &fields);
};
