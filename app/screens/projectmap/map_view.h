#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <exception>
#include <memory>

#include "screens/projectmap/map_view_state.h"
#include "services/locations/location_annex_service.h"
#include "services/recce/map_pdf.h"

class GlassPanel;
class MapInfoPanel;
class MapSidebarPanel;
class MapToolbar;
class KvoLoader;
class QComboBox;
class QLabel;
class QToolButton;
class QVBoxLayout;
struct MapPointerEvent;

namespace backend {
class BackendClient;
}

// The "map" module tab: the current team's whole location pool as pins in their status colours,
// the annex places of those locations, and the current project's layers of drawn pins, lines and
// areas, on a tile map with floating controls: the sidebar (or its opener), the style chooser,
// refresh, a load indicator and an error card. Places other parts fill: the toolbar at the top,
// the column of buttons under the style chooser and the info panel at the right.
//
// Locations without coordinates are looked up by their place text (else their name) and the
// point found is written back when the row still has none. Every load takes a new generation;
// an older load stops at its next check and its late results are dropped.
class MapView : public QWidget {
    Q_OBJECT
public:
    // The application's backend client (without one, the error card says so and nothing loads).
    explicit MapView(QWidget *parent = nullptr);
    // Tests give their own client.
    explicit MapView(backend::BackendClient &client, QWidget *parent = nullptr);
    ~MapView() override;

    MapViewState &state() { return state_; }
    const MapViewState &state() const { return state_; }

    // Draws the map's items and the floating controls anew from the state.
    void redraw();

    // Loads everything anew (also the refresh button).
    QCoro::Task<> load();
    // What a load reads of the annexes while its places are being looked up: the annex state
    // and the annexes of every listed location, or why either could not be read.
    struct AnnexReads {
        MapAnnexStates states;
        std::exception_ptr statesError;
        AnnexesByLocation byLocation;
        std::exception_ptr byLocationError;
    };
    // The annex state and the annex pins of the placed locations, for the load `generation`,
    // from `reads` when given (else read here).
    QCoro::Task<> loadAnnexes(int generation, std::shared_ptr<const AnnexReads> reads = nullptr);
    // Reads "map_style" (one of the five styles only), "map_sidebar" and "map_annex".
    void loadStyle();
    // Stores "map_style".
    void saveStyle(const QString &styleId);
    // The style chooser: sets the style, redraws and stores it.
    void chooseStyle(const QString &styleId);
    // Opens or closes the sidebar and stores "map_sidebar".
    void setSidebarOpen(bool open);

    // ---- Drawing.
    // A tool button: the active tool's button cancels the draft; another tool empties the
    // draft, clears the selection and any pending move, and becomes active.
    void chooseTool(MapTool tool);
    // Empties the draft and returns to select, dropping a pending move; the selection stays.
    void cancelDraft();
    // "Kész": stores the line (2 points at least) or area (3) on the drawing layer and selects
    // it; a measurement is only cleared. After a failure the draft and the tool stay.
    QCoro::Task<> finishDraft();
    // The layer of a new drawing: a new "Új réteg" when there is none, else the active one (or
    // the first).
    QCoro::Task<std::optional<MapLayerRow>> ensureLayer();
    // A tap on the map away from any marker: a pending move, else the tool's action, else the
    // selection by hit test.
    QCoro::Task<> onMapTap(LatLng point);
    // Runs a drawing step; a write the backend refuses (or that finds no connection) is said in
    // a snack bar over the map, and the error still reaches the reports.
    QCoro::Task<> saidWhenRefused(QCoro::Task<> step);
    // Selects what a tap at the point hits (nothing clears the selection).
    void selectAt(const LatLng &point);
    // "Táv: …", and from three points " · Terület: …", of the measurement draft.
    QString measureText() const;

    // The pin card of a location (a tap on its pin, its sidebar row, an annex card).
    QCoro::Task<> showPin(Location location);
    // The annex card; its "Fő helyszín" opens the location's pin card.
    QCoro::Task<> showAnnex(LocationAnnex annex, Location location);
    // Adds the location to one of the project's recces as the last stop of day 1.
    QCoro::Task<> addToRecce(Location location);

    // The map settings and the view-only share (the two buttons under the style chooser).
    QCoro::Task<> mapSettings();
    QCoro::Task<> shareDialog();
    // "Térkép PDF": the visible locations (also while the pool's pins are hidden) and the
    // visible annexes as a numbered map PDF, in the style "map_pdf_style" (else the map's), with
    // the project's working title; the result or why there is none in a snack bar.
    QCoro::Task<> mapPdf();
    // The points that map PDF prints, in order: the visible locations, then the visible annexes.
    QList<MapPdfPoint> pdfPoints() const;

    // "Műhold"/"Satellite", "Utca"/"Streets", "Terep"/"Outdoors", "Világos"/"Light",
    // "Sötét"/"Dark"; any unknown id is the satellite style.
    static QString styleLabel(bool hu, const QString &styleId);

    // The places other parts fill.
    QWidget *sidebarSlot() const;
    MapSidebarPanel *sidebar() const { return sidebar_; }
    QWidget *toolbarSlot() const;
    MapToolbar *toolbar() const { return toolbar_; }
    QVBoxLayout *buttonColumn() const { return buttonColumn_; }
    QWidget *infoPanelSlot() const;
    MapInfoPanel *infoPanel() const { return info_; }

signals:
    // After every redraw.
    void redrawn();
    // When the current load has come to its end: pins and annexes placed, or the load failed.
    void loadFinished();
    // When the making of the first layer has ended, made or not.
    void layerMade();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    MapView(backend::BackendClient *client, QWidget *parent);
    void build();
    void layoutOverlays();
    void updateOverlays();
    void rebuildItems();
    // The locations of one load being placed: each one's point once known.
    struct Placing;
    // Looks up the places of the load's locations without a point, one after another from the
    // shared list (a few of these run side by side), and shows their pins as they come.
    QCoro::Task<> placeFromText(int generation, std::shared_ptr<Placing> work);
    // Reads the annex state and the annexes of the locations `ids` into `out`; never throws.
    QCoro::Task<> readAnnexes(QList<qint64> ids, std::shared_ptr<AnnexReads> out);
    void showPlaced(const Placing &work);
    void onTapped(const MapPointerEvent &event);
    void onCameraChanged();
    bool hungarian() const;

    // The markers of the location and annex pins and their labels, kept from one redraw to the
    // next.
    struct MarkerCache;
    std::unique_ptr<MarkerCache> markerCache_;
    MapViewState state_;
    QPointer<backend::BackendClient> client_;
    bool firstBuild_ = true;
    bool finishing_ = false;
    bool makingLayer_ = false;  // the first layer is being made: a second drawing waits for it
    QString shownStyle_;

    MapSidebarPanel *sidebar_ = nullptr;
    GlassPanel *opener_ = nullptr;
    MapToolbar *toolbar_ = nullptr;
    GlassPanel *readout_ = nullptr;
    QLabel *readoutText_ = nullptr;
    GlassPanel *styleCard_ = nullptr;
    QComboBox *styleBox_ = nullptr;
    QWidget *buttonHost_ = nullptr;
    QVBoxLayout *buttonColumn_ = nullptr;
    MapInfoPanel *info_ = nullptr;
    GlassPanel *loaderCard_ = nullptr;
    GlassPanel *errorCard_ = nullptr;
    QLabel *errorText_ = nullptr;
    GlassPanel *refreshCard_ = nullptr;
};
