#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>
#include <optional>

#include "models/location_annex.h"
#include "platform/mapview/geo.h"
#include "screens/projectmap/map_markers.h"
#include "theme/kvo_icons.h"

class MapView;
class QScrollArea;
class QToolButton;

// The rows of the map sidebar below its header, painted in one widget so that thousands of
// layers, annexes and drawings stay cheap to show and to rebuild at every change of the map.
// A press is handed to the panel with the row and the part of it that was hit.
class MapSidebarList : public QWidget {
    Q_OBJECT
public:
    enum class Kind { Pool, Group, Pin, AnnexGroup, Annex, Layer, Feature, Divider, Hint };
    enum class Part { Row, Eye, Swatch, Arrow, Menu };
    enum class Swatch { None, Dot, Square, SmallSquare, Circle, Glyph };

    struct Row {
        Kind kind = Kind::Pool;
        int indent = 0;
        QString text;
        QString muted;  // after the text, in the muted colour
        Swatch swatch = Swatch::None;
        QColor colour;
        KvoGlyph glyph = KvoGlyph::place;
        bool eye = false, eyeOpen = true;
        bool dimmed = false, bold = false, accent = false, tinted = false;
        int arrow = 0;  // 0 none, 1 down (closed), 2 up (open)
        bool menu = false;
        QString key;       // status key of a group
        qint64 id = 0;     // annex, layer or feature id
        LatLng pos;        // where a location, annex or drawing lies
        bool hasPos = false;
    };

    explicit MapSidebarList(QWidget *parent = nullptr);

    void setRows(QList<Row> rows);
    const QList<Row> &rows() const { return rows_; }
    // The top of a row in the list's pixels.
    int rowTop(int index) const;
    static int rowHeight(const Row &row, int width);

    QSize sizeHint() const override;

signals:
    void pressed(int row, MapSidebarList::Part part, QPoint globalPos);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void relayout();
    QList<Row> rows_;
    QList<int> tops_;
    int total_ = 0;
};

// The map sidebar: 258 pixels wide beside the map, the header ("Rétegek", a new layer, the
// collapse button) over the pool switch with the status groups and their locations, the annex
// group with the annexes on no layer, and one tile per layer with its annexes and drawings. Every
// switch changes the screen's state at once and writes afterwards.
class MapSidebarPanel : public GlassPanel {
    Q_OBJECT
public:
    static constexpr int kWidth = 258;

    explicit MapSidebarPanel(MapView *screen);

    // Shows the screen's state.
    void sync();
    MapSidebarList *list() const { return list_; }

    // The texts of the panel's dialogs and rows.
    static QString annexNev(const LocationAnnex &annex);
    // "A réteg és MINDEN rajta lévő elem törlődik (<n> pin/vonal/terület)." in the interface's
    // language.
    static QString deleteText(int featureCount);

    // The row actions (public for the tests).
    void press(int row, MapSidebarList::Part part, QPoint globalPos = {});
    QCoro::Task<> addLayer();
    QCoro::Task<> renameLayer(qint64 layerId);
    QCoro::Task<> recolourLayer(qint64 layerId);
    QCoro::Task<> deleteLayer(qint64 layerId);
    QCoro::Task<> reloadFeatures();
    // Shows the palette; the chosen colour text, or none when dismissed.
    static QCoro::Task<std::optional<QString>> pickColor(QWidget *context, QString current);

private:
    QList<MapSidebarList::Row> buildRows() const;
    void setAnnexLayer(qint64 annexId, std::optional<qint64> layerId);

    MapView *screen_;
    QScrollArea *scroll_ = nullptr;
    MapSidebarList *list_ = nullptr;
};
