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
    // Places again what was removed, under new temporary ids; `linkedFrom` are the annotations
    // whose links pointed at the one removed annotation, linked to it again.
    void visszarak(QList<AnnPtr> removed, std::optional<QString> pageId, QList<AnnPtr> linkedFrom = {});
    QCoro::Task<> addPageOfType(QString pageType);
    QCoro::Task<> deletePageConfirm(LocmapPage page);
    // Stores again every annotation whose insert failed, on whatever page it was placed; with
    // `only`, just those of these (temporary) ids.
    void retryUnsaved(const QSet<QString> *only = nullptr);
    // Its insert failed and it waits to be stored again.
    bool isUnsaved(const AnnPtr &ann) const;
    // Whether an insert is on its way (insertsSettled() follows when the last one ends).
    bool inserting() const { return !inserting_.isEmpty(); }
    // The ids of the annotations whose insert is on its way.
    const QSet<QString> &insertingIds() const { return inserting_; }
    bool hasUnsaved() const { return !failed_.isEmpty(); }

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

signals:
    void insertsSettled();

private:
    // Starts the insert of a placed annotation on its page, unless one is on its way.
    void store(const AnnPtr &ann, const QString &pageId);
    QCoro::Task<> insert(AnnPtr ann, QString pageId);
    // Lets go of an annotation not stored: deleted after its running insert, else forgotten.
    void dropTemp(const AnnPtr &ann);
    // Takes an annotation off the lists of those waiting to be stored.
    void forget(const AnnPtr &ann);
    void rebuildPalette();
    void place(const QList<AnnPtr> &added);
    void toolRect();

    LocmapEditor *editor_;
    QPointer<LocmapEditorState> state_;
    QWidget *palette_ = nullptr;
    // The temporary ids (never given twice, unlike an address once the annotation is freed) of
    // annotations deleted or taken back while their insert ran, of those whose insert runs and
    // of those whose insert failed.
    QSet<QString> removed_;
    QSet<QString> inserting_;
    QSet<QString> failed_;
};
