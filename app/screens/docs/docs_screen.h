#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "services/files/storage_service.h"
#include "theme/kvo_icons.h"

class QBoxLayout;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QSlider;
class QStackedLayout;
class QToolButton;
class DocsCanvas;
class FinderDragCard;

namespace backend {
class BackendClient;
}

// What a recursive move or delete did: the entries that went through and those that failed
// (the failing objects stay where they were).
struct DocsTally {
    int done = 0;
    int failed = 0;
    DocsTally &operator+=(const DocsTally &o) {
        done += o.done;
        failed += o.failed;
        return *this;
    }
};

// The "docs" module tab: the current project's files in the bucket "team-files", one folder at a
// time, as a grid of icons or a list, with breadcrumbs, a sort choice, a selection driven by the
// pointer and the keys, drags of entries onto folders and crumbs, and drops of desktop files.
// Paths are relative to the project's storage root ("" is the root); StorageService adds the
// team's and project's prefix. The operations it starts (open, download, rename, move, delete,
// upload, folders, documents) are in docs_operations.cpp.
class DocsScreen : public QWidget {
    Q_OBJECT
public:
    // The ten standard production folders, in order.
    static const QStringList &standardFolders();

    explicit DocsScreen(QWidget *parent = nullptr);
    // Tests give their own client.
    explicit DocsScreen(backend::BackendClient &client, QWidget *parent = nullptr);
    ~DocsScreen() override;

    // ---- State
    const QString &path() const { return path_; }
    const QString &view() const { return view_; }
    const QString &sortKey() const { return sort_; }
    double iconSize() const { return iconSize_; }
    const QSet<QString> &selection() const { return selection_; }
    // The sorted entries the content area shows now.
    const QList<StorageItem> &shown() const { return shown_; }
    int gridColumns() const { return gridColumns_; }
    bool loading() const { return loading_; }
    // How many listings have come back, the ones a later listing took over included.
    int listingsEnded() const { return listingsEnded_; }
    const std::optional<QString> &loadError() const { return loadError_; }

    // ---- Browser
    // Lists the current path again; the content follows the latest listing.
    void load();
    void loadViewPrefs();
    // Takes a pending docsPathRequest while the tab is shown and goes there.
    void kertUtvonal();
    void enter(const QString &name);
    // Keeps the first index + 1 segments of the path (-1: the root).
    void goTo(int index);
    void szintFel();
    // A click on an entry: Control or Meta toggles it, otherwise it becomes the selection alone.
    void valaszt(const StorageItem &entry, Qt::KeyboardModifiers mods = Qt::NoModifier);
    void lepKijeloles(int rows, int columns);
    void megnyitKijeloltet();
    void clearSelection();
    void selectAll();
    void setView(const QString &view);
    void setSort(const QString &key);
    void setIconSize(double size, bool save);

    // Folders first; then the later update, the larger size, or the lower-cased name.
    // The index an arrow step lands on among the shown entries: with nothing selected the first
    // for a forward step, else the last; otherwise from the first selected entry, clamped.
    // The step is columns + rows × grid columns in the grid, one entry in the list. -1: none shown.
    static int lepIndex(const QList<StorageItem> &shown, const QSet<QString> &selection, bool grid,
                        int gridColumns, int rows, int columns);
    static QList<StorageItem> sortolt(QList<StorageItem> entries, const QString &key);
    static KvoGlyph fajlIkon(const StorageItem &entry);
    static QColor fajlSzin(const StorageItem &entry, bool dark);
    static QString datumStr(const std::optional<QDateTime> &time);
    static QString sizeStr(qint64 bytes);
    // The name as the views show it: without a final ".kvodoc" (case-sensitive).
    static QString shownName(const QString &name);
    // The path of an entry of the shown folder.
    QString childPath(const QString &name) const;
    // Whether a crumb or a folder takes a drop of `dragged`.
    bool acceptsOnCrumb(const QString &crumbPath) const { return crumbPath != path_; }
    static bool acceptsOnFolder(const StorageItem &dragged, const StorageItem &folder);

    // ---- Operations (docs_operations.cpp)
    QCoro::Task<> megnyit(StorageItem entry);
    QCoro::Task<> openDoc(StorageItem entry);
    QCoro::Task<> newDoc();
    QCoro::Task<> download(StorageItem entry);
    QCoro::Task<> helyiMenu(StorageItem entry, QPoint globalPos);
    QCoro::Task<> fajlAkcio(StorageItem entry, QString action);
    QCoro::Task<> mappaAtnevez(StorageItem entry);
    QCoro::Task<> mappaTorol(StorageItem entry);
    // Everything under `from` to `to`, object by object, depth first, the placeholder last;
    // a failed listing of `from` itself is thrown.
    QCoro::Task<DocsTally> mozgatMindent(QString from, QString to);
    QCoro::Task<DocsTally> torolMindent(QString path);
    QList<StorageItem> huzottak(const StorageItem &entry) const;
    QCoro::Task<> dropMozgat(StorageItem entry, QString target);
    QCoro::Task<> kijeloltTorles();
    QCoro::Task<> ujMappa();
    QCoro::Task<> createStandardFolders();
    // The open dialog (several files), then uploadFiles.
    QCoro::Task<> upload();
    // Stores local files in the shown folder, each under its own name, replacing same-named ones.
    QCoro::Task<> uploadFiles(QStringList localPaths);

    // The file name of a local path: the part after its last "/" or "\".
    static QString baseName(const QString &localPath);
    // Whether a file would run as a program when the system opens it: an executable or launcher
    // ending, or content that starts as an executable (ELF, "MZ", "#!").
    static bool isRunnable(const QString &name, const QByteArray &head);
    // The deletion question's lines for the entries: 12 at most, then "… +<n>".
    static QStringList torlesSorok(const QList<StorageItem> &entries);

    // How files and links are handed to the system (QDesktopServices unless a test sets one);
    // false when nothing was opened.
    using Launcher = std::function<bool(const QUrl &)>;
    void setLauncher(Launcher launcher) { launcher_ = std::move(launcher); }

    QWidget *canvas() const;
    // Where shown entry `index` is drawn on the canvas.
    QRectF entryRect(int index) const;
    QWidget *crumbBox() const { return crumbBox_; }
    StorageService &storage() { return *storage_; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    friend class DocsCanvas;
    DocsScreen(backend::BackendClient *client, QWidget *parent);
    QCoro::Task<> listPath(QString path, int generation);
    void showState();
    void buildHeader();
    void buildToolRow();
    void fillCrumbs();
    void refreshToolRow();
    void relayout();
    void retranslate();
    void savePref(const QString &key, const QVariant &value);
    void snack(const QString &text);
    // The crumb under a point of the window, or null.
    QWidget *crumbAt(QPoint global) const;
    void setCrumbHover(QWidget *crumb);
    // The pointer's drag of entries: the card and the target follow it; the release drops.
    void startDrag(int index, QPoint global);
    void dragTo(QPoint global);
    void dropAt(QPoint global);
    void endDrag();
    // Runs an operation bound to this screen; what it lets escape reaches the error reporter.
    void start(const QString &what, std::function<QCoro::Task<>()> op);
    // The snack bar after a recursive operation: "<n> …" and, when some failed, how many.
    QString tallyText(const DocsTally &tally, const QString &doneText) const;
    // Writes bytes to a file that cannot be run (owner read and write only), replacing it.
    static bool writePlainFile(const QString &path, const QByteArray &bytes, QString *error);

    std::unique_ptr<StorageService> storage_;
    Launcher launcher_;

    QString path_;
    QString view_ = QStringLiteral("grid");
    QString sort_ = QStringLiteral("name");
    double iconSize_ = 96;
    QSet<QString> selection_;
    QList<StorageItem> listed_;
    QList<StorageItem> shown_;
    int gridColumns_ = 1;
    bool loading_ = true;
    std::optional<QString> loadError_;
    int generation_ = 0;
    int listingsEnded_ = 0;
    bool builtHu_ = false;

    // Pointer state.
    int pressIndex_ = -1;
    QPoint pressPos_;
    bool tapPending_ = false;
    std::optional<QList<StorageItem>> dragging_;
    StorageItem dragEntry_;
    int hoverIndex_ = -1;
    QPointer<QWidget> hoverCrumb_;
    FinderDragCard *dragCard_ = nullptr;

    QBoxLayout *root_ = nullptr;
    QWidget *header_ = nullptr;
    QLabel *title_ = nullptr;
    QToolButton *refreshBtn_ = nullptr;
    QPushButton *newDocBtn_ = nullptr, *newFolderBtn_ = nullptr, *standardBtn_ = nullptr,
                *uploadBtn_ = nullptr;
    QWidget *crumbBox_ = nullptr;
    QHBoxLayout *crumbRow_ = nullptr;
    QWidget *toolRow_ = nullptr;
    QToolButton *gridBtn_ = nullptr, *listBtn_ = nullptr;
    QComboBox *sortBox_ = nullptr;
    QWidget *sliderBox_ = nullptr;
    QSlider *slider_ = nullptr;
    QWidget *selectionBox_ = nullptr;
    QLabel *selectionCount_ = nullptr;
    QPushButton *deleteSelBtn_ = nullptr;
    QToolButton *clearSelBtn_ = nullptr;
    QStackedLayout *pages_ = nullptr;
    QLabel *errorLabel_ = nullptr;
    QLabel *emptyLabel_ = nullptr;
    QScrollArea *scroll_ = nullptr;
    DocsCanvas *canvas_ = nullptr;
};
