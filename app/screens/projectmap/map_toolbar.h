#pragma once

#include <QList>
#include <functional>

#include "screens/projectmap/map_markers.h"
#include "screens/projectmap/map_view_state.h"

class QLabel;
class QToolButton;

// The project map's drawing toolbar: the five tool buttons (the active one filled), and while a
// line, area or measurement is drawn its status text, "Kész" (not for measuring) and "Mégse";
// while a move is pending the hint "Kattints az új helyre". It shows the state it is given and
// hands every press to its owner.
class MapToolbar : public GlassPanel {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(MapTool)> tool;
        std::function<void()> done;
        std::function<void()> cancel;
    };
    MapToolbar(Actions actions, QWidget *parent = nullptr);

    // Shows the state's tool, draft and pending move.
    void sync(const MapViewState &state);
    // Narrow: smaller tool buttons, "Kész" and "Mégse" as icons, the status text wrapped.
    void setCompact(bool compact);

    // The status text of a draft: "Kattints a térképre pontokért" while empty, else the number
    // of points and "pont", and for a measurement " · " and its length.
    static QString statusText(bool hu, MapTool tool, const QList<LatLng> &draft);

private:
    void fitTexts();

    Actions actions_;
    QList<QToolButton *> tools_;
    QLabel *status_ = nullptr;
    QToolButton *done_ = nullptr;
    QToolButton *cancel_ = nullptr;
    QLabel *moveHint_ = nullptr;
    bool compact_ = false;
    bool hu_ = true;
};
