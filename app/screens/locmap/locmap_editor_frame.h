#pragma once

#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "models/location.h"
#include "models/locmap_doc.h"
#include "models/locmap_page.h"
#include "platform/mapview/geo.h"
#include "screens/locmap/locmap_editor_state.h"

class Autosave;
class LocmapCanvasView;
class LocmapPlacing;
class LocmapSelection;
class LocmapEditorState;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
namespace backend {
class BackendClient;
}

// The operations of the other editor parts that the frame's buttons, chips, tabs and keys hand
// on to. Each is optional: an unset one does nothing (the parts that fill them arrive one by
// one).
struct LocmapFrameActions {
    std::function<void()> undoLast;
    std::function<void()> finishRoute;
    std::function<void(const QString &tool)> eszkoz;
    std::function<void(const Location &, const QString &category, LatLng)> teruletIde;
    std::function<void(const QString &pageType)> addPageOfType;
    std::function<void(const LocmapPage &)> deletePageConfirm;
    std::function<void()> escNyomva;
    std::function<void()> delNyomva;
    std::function<void()> exportPdf;
    // The panes of a notes and a travel page, made for the shown page.
    std::function<QWidget *(QWidget *parent, const LocmapPage &)> notesPane;
    std::function<QWidget *(QWidget *parent, const LocmapPage &)> travelPane;
};

// The locmap editor: one document's frame around the shown page — the top bar (back, the
// document's label, undo, the route tools, locking the view for the PDF, the PDF export), the
// day's locations with their category chips, the page tabs, the content (the map canvas, or the
// notes or travel pane), the hint line and the keyboard shortcuts. It owns the editor state and
// is rebuilt from it at every change.
class LocmapEditor : public QWidget {
    Q_OBJECT
public:
    LocmapEditor(LocmapDoc doc, std::function<void()> onClose, backend::BackendClient &client,
                 Autosave *autosave = nullptr, QWidget *parent = nullptr);
    ~LocmapEditor() override;

    LocmapEditorState &state() const { return *state_; }
    LocmapCanvasView *canvas() const { return canvas_; }
    LocmapFrameActions &actions() { return actions_; }
    LocmapPlacing *placing() const { return placing_; }
    LocmapSelection *selection() const { return selection_; }

    // The shown page's tab names, in order.
    QStringList tabNames() const;
    // A page's tab name: its title, else "TRAVEL", "NOTES" or "MAP <position from 1>".
    static QString tabName(const LocmapPage &page, int position);

    // Stores the camera's centre and zoom as the shown page's fixed view.
    QCoro::Task<> lockView();
    // The back button: waits for the inserts of new annotations (a failed one is tried again),
    // then closes. One still not stored keeps the editor open at the first close.
    QCoro::Task<> closeWhenStored();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildTopBar();
    QWidget *buildLeftPanel();
    QWidget *buildPageStrip();
    QWidget *buildHintLine();
    // The colours and words of the parts made once; then, on a switch, everything again in place.
    void applyLook();
    void restyle();
    void rebuild();
    void rebuildCards();
    void rebuildTabs();
    void updateTopBar();
    void updateContent();
    QWidget *locationCard(const Location &loc, int index);
    void chipTapped(const Location &loc, const QString &key, const QString &label);
    void gpsTapped(const Location &loc);

    QPointer<LocmapEditorState> state_;
    LocmapFrameActions actions_;
    LocmapCanvasView *canvas_ = nullptr;
    LocmapPlacing *placing_ = nullptr;
    LocmapSelection *selection_ = nullptr;
    QStackedWidget *content_ = nullptr;
    QWidget *pane_ = nullptr;
    QString paneFor_;
    QLabel *title_ = nullptr;
    QLabel *saving_ = nullptr;
    bool closing_ = false;
    bool closeWarned_ = false;
    QToolButton *undo_ = nullptr;
    QToolButton *routeA_ = nullptr;  // route / dash switch
    QToolButton *routeB_ = nullptr;  // text / route done
    QToolButton *routeC_ = nullptr;  // off-map arrow / cancel
    QToolButton *lock_ = nullptr;
    QPushButton *pdf_ = nullptr;
    QVBoxLayout *cards_ = nullptr;
    QList<qint64> cardIds_;
    QHBoxLayout *tabs_ = nullptr;
    QString tabsKey_;
};
