#pragma once

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSet>
#include <QString>
#include <optional>

#include "models/location.h"
#include "models/locmap_page.h"
#include "platform/mapview/geo.h"
#include "screens/locmap/locmap_editor_state.h"

class LocmapEditor;
class QWidget;

// Placing on a locmap page: the tool palette and the tools, a location target (marker or area)
// with its label, an area at a point, a dropped location, route lines, off-map arrows, plain
// texts, duplicates, deleting, taking back the last placement and putting it back, and adding
// and deleting pages. Every placement changes the editor state at once and stores the new
// annotation in the background under a temporary id, which the stored id replaces everywhere
// once the insert returns. It hangs its operations on the editor's frame and canvas.
class LocmapPlacing : public QObject {
    Q_OBJECT
public:
    using AnnPtr = LocmapEditorState::AnnPtr;

    explicit LocmapPlacing(LocmapEditor *editor);

    // The palette at the canvas's left edge.
    QWidget *palette() const { return palette_; }

    void eszkoz(const QString &key);
    QCoro::Task<> targetPlusCimke(Location location, QString category, AnnPtr target);
    void persistNew(const AnnPtr &ann);
    void finishDraw();
    void teruletIde(const Location &location, const QString &category, LatLng at);
    void dropLocationAt(const Location &location, QPointF global);
    void finishRoute();
    QCoro::Task<> placeOffArrow(LatLng at);
    QCoro::Task<> placePlainText(LatLng at);
    void duplicateAnn(const AnnPtr &ann);
    void deleteAnn(const AnnPtr &ann);
    void undoLast();
    void visszarak(QList<AnnPtr> removed, std::optional<QString> pageId);
    QCoro::Task<> addPageOfType(QString pageType);
    QCoro::Task<> deletePageConfirm(LocmapPage page);
    // Stores again every annotation whose insert failed.
    void retryUnsaved();
    bool isUnsaved(const AnnPtr &ann) const { return unsaved_.contains(ann.get()); }

    // The title and address of a location label (the label rules of a target).
    struct LabelText {
        QString title;
        QString address;
    };
    static LabelText labelText(const LocmapEditorState &state, const Location &location,
                               const QString &category, const QString &setName);
    // The 110 × 80 screen-pixel north-up rectangle at zoom `zoom` centred on `at`.
    static QList<LatLng> areaAround(LatLng at, double zoom);
    // "MAP <n>" one past the highest number of a map page titled so (or counted, when none is).
    static QString nextMapTitle(const QList<LocmapPage> &pages);

private:
    QCoro::Task<> store(AnnPtr ann, QString pageId);
    void rebuildPalette();
    void place(const QList<AnnPtr> &added);
    void toolRect();

    LocmapEditor *editor_;
    QPointer<LocmapEditorState> state_;
    QWidget *palette_ = nullptr;
    // The temporary ids of annotations deleted or taken back while their insert ran (an id is
    // never given twice; an address may be, once the annotation is freed); failed inserts.
    QSet<QString> removed_;
    QSet<const LocmapEditorState::Ann *> unsaved_;
    QList<AnnPtr> unsavedList_;
};
