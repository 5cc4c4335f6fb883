#pragma once

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "models/location.h"
#include "models/recce_stop.h"
#include "platform/mapview/geo.h"
#include "platform/mapview/map_items.h"

class KvoLoader;
class QComboBox;
class QLabel;

namespace backend {
class BackendClient;
}
namespace mapview {
class MapView;
}

// A pool location shown on the panel's map and where it is shown.
struct RecceMapPin {
    Location location;
    LatLng position;
};

// The state of the map panel beside the recce plan: the team's pool locations that are not yet
// stops of the recce, each at its coordinates or, without them, where its address is found
// (used here only, never written back), the folder filter, the map style, and the add of a
// location as the last stop of day 1. The taken set and the next order are made once, when the
// panel opens.
class RecceMapPanelState : public QObject {
    Q_OBJECT
public:
    struct Folder {
        QString id;
        QString nev;
    };
    // The editor's reload, awaited after each add.
    using Reload = std::function<QCoro::Task<>()>;

    static constexpr LatLng budapest{47.4979, 19.0402};
    static constexpr double kInitialZoom = 10;

    RecceMapPanelState(backend::BackendClient &client, qint64 recceId,
                       const QList<RecceStop> &stops, Reload reload, QObject *parent = nullptr);

    // Reads "map_style": one of the five styles, else the satellite style stays.
    void loadStyle();
    // Folders, then the team's locations with their status; the taken ones are skipped, the
    // others placed by their coordinates or by geocoding `pontos_cim`, `hely` or `nev`, one
    // after another. A failure ends it quietly with what was gathered.
    QCoro::Task<> load();
    // The pins not taken and, with a folder chosen, directly in that folder.
    QList<RecceMapPin> visible() const;
    // The location as a new stop at the next order on day 1: its pin goes at once, then the
    // editor reloads and the snack bar names it. A refused insert reaches the caller.
    QCoro::Task<> add(Location location);
    // Shows the style and stores it in "map_style".
    void chooseStyle(const QString &styleId);
    void chooseFolder(std::optional<QString> folderId);
    // The panel is gone: nothing more is applied.
    void close();
    bool closed() const { return closed_; }
    void setTextContext(QWidget *context) { textContext_ = context; }

    bool loading = true;
    int nextOrder = 0;
    QString style = QStringLiteral("satellite-streets-v12");
    std::optional<QString> folderFilter;
    QList<Folder> folders;
    QList<RecceMapPin> pins;
    QSet<qint64> taken;

signals:
    // Something shown changed (pins, folders, style, filter, loading).
    void changed();
    void snack(const QString &text);

private:
    backend::BackendClient &client_;
    const qint64 recceId_;
    Reload reload_;
    bool closed_ = false;
    QPointer<QWidget> textContext_;
};

// The pin of one pool location on the panel's map: the location marker in its status colour
// framed in white with a small plus, and its display name in a label box under it, cut to the
// pin's full width of 130. A tap on the marker adds the location (the map reports it with the
// location's id as the hit's value).
namespace AddPin {
constexpr double kWidth = 130;
constexpr double kHeight = 54;
MapMarker marker(const Location &location, const LatLng &position, bool dark);
}  // namespace AddPin

// "Térképről": the header with its close button, the style and folder choices, and the map of
// the locations that can still be added, with the loader while loading and the hint bubble.
class RecceMapPanel : public QWidget {
    Q_OBJECT
public:
    RecceMapPanel(backend::BackendClient &client, qint64 recceId, const QList<RecceStop> &stops,
                  RecceMapPanelState::Reload reload, std::function<void()> onClose,
                  QWidget *parent = nullptr);
    ~RecceMapPanel() override;

    RecceMapPanelState &state() { return *state_; }
    mapview::MapView *map() const { return map_; }
    QComboBox *styleChoice() const { return styleChoice_; }
    QComboBox *folderChoice() const { return folderChoice_; }
    QString hintText() const;
    // A tap on the map at a view pixel: adds the location of the pin there.
    void tapAt(const QPointF &viewPos);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    void placeOverlays();
    void onTapped(const MapPointerEvent &event);

    std::unique_ptr<RecceMapPanelState> state_;
    std::function<void()> onClose_;
    bool hu_ = true;
    mapview::MapView *map_ = nullptr;
    KvoLoader *loader_ = nullptr;
    QLabel *hint_ = nullptr;
    QComboBox *styleChoice_ = nullptr;
    QComboBox *folderChoice_ = nullptr;
    QString shownStyle_;
    QList<qint64> shownPins_;
    bool shownDark_ = false;
};
