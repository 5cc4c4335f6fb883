#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>

#include "platform/mapview/geo.h"
#include "services/geo/geocode_service.h"

namespace mapview {
class MapView;
}
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QFrame;
class KvoLoader;

// A modal dialog that chooses a point on a map and an address text for it: by searching for a
// place (400 ms after the last keystroke, or at once on Enter) and choosing a hit, or by tapping
// the map, which asks for the address of the tapped point. "Use address" closes it with the
// pair; closing it otherwise gives nothing.
//
//     auto *picker = new LocationAddressPicker(address, point, this);
//     connect(picker, &QDialog::accepted, this, [picker] { use(*picker->result()); });
//     picker->open();
class LocationAddressPicker : public QDialog {
    Q_OBJECT
public:
    struct Result {
        QString address;
        LatLng pos;
    };

    static constexpr int kSearchDebounceMs = 400;
    // The centre of a map without a point: Budapest.
    static constexpr LatLng kBudapest{47.4979, 19.0402};
    static constexpr double kPickedZoom = 15;
    static constexpr double kOverviewZoom = 11;

    explicit LocationAddressPicker(const QString &initialAddress = {},
                                   std::optional<LatLng> initialPoint = std::nullopt,
                                   QWidget *parent = nullptr);
    ~LocationAddressPicker() override;

    // The pair "Use address" closed the dialog with; none otherwise.
    std::optional<Result> result() const { return result_; }

    // The current state, for the caller and for tests.
    std::optional<LatLng> pickedPoint() const { return picked_; }
    const QList<GeoResult> &hits() const { return hits_; }
    bool isLoading() const { return running_ > 0; }
    QLineEdit *searchField() const { return search_; }
    QLineEdit *addressField() const { return address_; }
    QListWidget *hitList() const { return hitList_; }
    QPushButton *useButton() const { return useButton_; }
    mapview::MapView *mapView() const { return map_; }

    void done(int code) override;

private:
    void onSearchChanged(const QString &text);
    void runSearch(const QString &text);
    void choose(GeoResult hit);  // a copy: the hit list it comes from is emptied
    void onMapTap(const LatLng &point);
    void confirm();

    void setPicked(const LatLng &point);
    void showHits(const QList<GeoResult> &hits);
    void updateLoading();
    void layoutOverlays();
    bool eventFilter(QObject *watched, QEvent *event) override;

    GeocodeService geocoder_;
    std::optional<LatLng> picked_;
    QList<GeoResult> hits_;
    std::optional<Result> result_;
    QTimer debounce_;
    QString pendingSearch_;
    int running_ = 0;       // searches under way
    int searchSerial_ = 0;  // the latest search; answers of older ones are dropped
    int tapSerial_ = 0;     // the latest tap; address answers of older taps are dropped
    bool closed_ = false;

    QLineEdit *search_ = nullptr;
    KvoLoader *spinner_ = nullptr;
    QWidget *mapArea_ = nullptr;
    mapview::MapView *map_ = nullptr;
    QFrame *hitCard_ = nullptr;
    QListWidget *hitList_ = nullptr;
    QLabel *hint_ = nullptr;
    QLineEdit *address_ = nullptr;
    QPushButton *useButton_ = nullptr;
};
