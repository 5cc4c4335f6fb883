#pragma once

#include <QColor>
#include <QCoroTask>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "models/location.h"
#include "models/location_annex.h"
#include "models/locmap_annotation.h"
#include "models/locmap_doc.h"
#include "models/locmap_page.h"
#include "platform/mapview/geo.h"
#include "services/locations/location_annex_service.h"
#include "services/locmap/locmap_service.h"

class Autosave;
namespace mapview {
class MapView;
}
class QTimer;
class QWidget;

namespace backend {
class BackendClient;
}

// The state of the locmap editor: one document with its pages, the annotations of the shown map
// page, the locations in play and their annexes, the tool and selection fields, and the saving
// of every change. It owns no widgets: the editor's frame and canvas observe it (changed()) and
// hand it the map view (setMapView), which is its camera and its conversion between the
// pointer's pixels and map positions.
//
//     auto *state = new LocmapEditorState(doc, [this] { closeEditor(); }, client, nullptr, this);
//     state->setMapView(map);
//     state->initState();   // loads the document, registers with the autosave
//     ...
//     state->dispose();     // flushes pending saves, unregisters
//
// Writes of geometry and notes are started without waiting for them; their failures reach the
// error reporter and the in-memory change stays. No write is ever sent for an annotation whose
// id begins with "tmp-": a change made meanwhile is marked and stored once the stored id has
// replaced the temporary one (annStored).
class LocmapEditorState : public QObject {
    Q_OBJECT
public:
    // The editor's changeable copy of an annotation.
    struct Ann {
        QString id;
        QString kind = QStringLiteral("marker");
        std::optional<QString> category;
        QJsonObject geometry;
        std::optional<QJsonObject> labelContent;
        QStringList linkIds;
        // Changed while its id was still temporary: stored once the stored id is in.
        bool geomDirty = false;
        bool labelDirty = false;

        static std::shared_ptr<Ann> from(const LocmapAnnotation &stored);
        bool isTemp() const { return id.startsWith(QLatin1String("tmp-")); }
    };
    using AnnPtr = std::shared_ptr<Ann>;

    // A category chip: the category key and its label.
    struct CatChip {
        QString key;
        QString label;
    };

    // A placed annotation whose insert has not succeeded yet (it runs, or it failed), with the
    // page it was placed on: a load of that page keeps it in memory.
    struct NewAnn {
        AnnPtr ann;
        QString pageId;
    };

    // A pending geometry save: its timer and the annotation it saves.
    struct GeomSave {
        QTimer *timer = nullptr;
        AnnPtr ann;
    };

    using NotesSave = std::function<QCoro::Task<>()>;
    // The dialog that picks one of the offered locations for the day (tests replace it).
    using DayLocPicker =
        std::function<QCoro::Task<std::optional<Location>>(QWidget *, QList<Location>)>;
    using SetPicker = std::function<QCoro::Task<std::optional<QString>>(QWidget *, QStringList)>;

    static constexpr int kGeomSaveMs = 600;
    static constexpr int kNotesSaveMs = 700;
    static const QString kAutosaveLabel;  // "Map Planner"

    // `autosave` defaults to the application's one.
    LocmapEditorState(LocmapDoc doc, std::function<void()> onClose,
                      backend::BackendClient &client, Autosave *autosave = nullptr,
                      QObject *parent = nullptr);
    ~LocmapEditorState() override;

    // The map view that is the camera (set by the canvas; none until it is built).
    void setMapView(mapview::MapView *map);
    // The widget the editor's dialogs open on.
    void setDialogParent(QWidget *parent) { dialogParent_ = parent; }
    QWidget *dialogParent() const { return dialogParent_; }

    // ---- Lifecycle.
    // Starts the load without waiting for it and registers with the autosave.
    void initState();
    // Unregisters from the autosave and sends every pending save at once. Afterwards no answer
    // that arrives touches the state. Runs once; the destructor runs it when nobody did.
    void dispose();
    bool isOpen() const { return !disposed_; }
    backend::BackendClient *client() const { return client_; }

    // ---- Loading.
    // Pages, then the shown page's annotations, then the locations the labels name (merged into
    // the locations in play by id) and their annexes.
    QCoro::Task<> loadAll();
    // The shown page's annotations, then the camera on the next turn of the event loop.
    QCoro::Task<> loadAnns();
    // The annexes of the locations in play; a failure is ignored.
    QCoro::Task<> loadAnnexek();
    // Places the camera on the shown map page: its fixed view, else a fit of its annotations'
    // points (else the pins of the located locations); notes and travel pages leave it alone.
    void kameraIgazitas();

    // ---- Saving.
    // Saves the annotation's geometry 600 ms after its last change (one timer per annotation).
    // A temporary annotation is marked instead.
    void scheduleGeomSave(const AnnPtr &ann);
    // Sends every pending geometry save at once.
    void flushGeom();
    // The notes of a page: saved 700 ms after the last call (one pending save for the editor).
    // The lines are trimmed and empty ones dropped; the page's other viewport keys are kept. The
    // in-memory page takes the new list once the store succeeded.
    void scheduleNotes(const QString &pageId, const QString &text);
    // Replaces the pending notes save with `save`, to run 700 ms from now.
    void scheduleNotesSave(NotesSave save);
    // Runs the pending notes save at once.
    void flushNotes();
    // Called once an annotation's stored id has replaced its temporary one: stores what changed
    // meanwhile (geometry through the debounce, label content at once).
    void annStored(const AnnPtr &ann);

    // Writes a location's pin position (from pinPos) to the location, through the sync queue
    // so that it is kept offline; not awaited.
    void storePin(qint64 locationId);

    // ---- Helpers.
    std::optional<LocmapPage> aktivPage() const;
    QSet<qint64> rejtettPinek() const;
    AnnPtr selAnn() const;
    AnnPtr annById(const QString &id) const;
    std::optional<Location> locById(qint64 id) const;
    std::optional<LatLng> locGps(const Location &location) const;
    static QColor color(const std::optional<QString> &category);
    static const QList<CatChip> &catChips();
    // The annex that stands for the category: "unit_base", "tech_base", and "crew_parking" as
    // "parking"; none for other categories.
    std::optional<LocationAnnex> annexOf(const Location &location, const QString &category) const;
    // The map link of a "point", or of the mean of a "polygon"; none otherwise.
    static std::optional<QString> gmapsOf(const QJsonObject &geometry);
    // Which of the location's sets is meant: the trimmed name chosen, none when dismissed.
    QCoro::Task<std::optional<QString>> setValaszto(Location location);
    // The non-blank set names of a location, trimmed, in their stored order.
    static QStringList setNames(const Location &location);
    // The pointer's position in the map view's pixels / the map position under it.
    std::optional<QPointF> localOf(const QPointF &globalPos) const;
    std::optional<LatLng> offsetToLatLng(const QPointF &globalPos) const;
    // The four map corners of the area being dragged, in screen order.
    std::optional<QList<LatLng>> dragCorners() const;
    // Asks for one of the project's locations not yet in play and adds it.
    QCoro::Task<> addDayLoc();
    // The fetched locations that are not in play yet, in the fetched order.
    static QList<Location> dayLocCandidates(const QList<Location> &fetched,
                                            const QList<Location> &inPlay);
    // The next temporary id "tmp-<letter><n>" (advances tmpSeq).
    QString nextTmpId(QChar letter);

    void setDayLocPicker(DayLocPicker picker) { dayLocPicker_ = std::move(picker); }
    void setSetPicker(SetPicker picker) { setPicker_ = std::move(picker); }

    // Tells the observers that the state changed.
    void notify() { emit changed(); }

    // ---- The fields, shared by the editor's parts.
    LocmapDoc doc;
    std::function<void()> onClose;
    LocmapService svc;
    QPointer<mapview::MapView> mapCtrl;
    QList<LocmapPage> pages;  // highest order first
    std::optional<QString> aktivPageId;
    QList<AnnPtr> anns;  // drawing order
    // How many loads of the shown page's annotations have finished: a load replaces `anns`, so
    // whoever places annotations right after opening waits for the first.
    int annLoads = 0;
    QList<NewAnn> unstored;
    // Called on every change of an annotation's geometry, on a page switch and before the
    // editor closes: stores again the annotations whose insert failed (set by the placing).
    std::function<void()> retryNew;
    QStringList undoIds;
    QList<Location> locs;
    QHash<qint64, LatLng> pinPos;
    std::optional<qint64> pinPlaceLocId;
    std::optional<qint64> targetLoc;
    std::optional<QString> targetCat;
    std::optional<LatLng> dragStart, dragEnd;
    std::optional<QPointF> dragStartPx, dragEndPx;
    std::optional<QString> selId;
    bool moveMode = false;
    std::optional<LatLng> dragLast;
    std::optional<double> rotLastRad;
    QStringList polyHit;
    std::optional<LatLng> moveLast;
    QHash<QString, GeomSave> geomTimers;
    double mapRot = 0.0;
    double mapZoom = 0.0;
    bool exporting = false;
    int exportRuns = 0;  // previews and exports running
    int tmpSeq = 0;
    QString tool = QStringLiteral("rect");
    QList<LatLng> routePts;
    bool dashed = false;
    AnnexesByLocation annexek;
    QTimer *notesTimer = nullptr;
    NotesSave notesSave;

signals:
    void changed();

private:
    static QCoro::Task<> storeNotes(QPointer<LocmapEditorState> self, LocmapService service,
                                    QString pageId, QJsonArray lines);
    QCoro::Task<> flushForAutosave();
    void sendGeometry(const AnnPtr &ann);

    backend::BackendClient *client_;
    Autosave *autosave_;
    QPointer<QWidget> dialogParent_;
    DayLocPicker dayLocPicker_;
    SetPicker setPicker_;
    bool disposed_ = false;
    bool registered_ = false;
};
