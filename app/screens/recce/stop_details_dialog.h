#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <optional>

#include "models/recce_stop.h"
#include "platform/mapview/geo.h"
#include "services/geo/geocode_service.h"

class QLineEdit;
class QListWidget;
class QPushButton;

// The details of one stop: its name, its set name (pool stop) or scenes (free entry) and its
// address, with suggestions from the address search (from 3 characters, 500 ms after the last
// key, 5 hits) and the map picker. Accepted with Save; the values are then read from it.
class StopDetailsDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kSearchDebounceMs = 500;

    StopDetailsDialog(const RecceStop &stop, QWidget *parent);
    ~StopDetailsDialog() override;

    QString name() const;
    QString scene() const;
    QString address() const;
    std::optional<LatLng> pickedPoint() const { return picked_; }
    const QList<GeoResult> &suggestions() const { return hits_; }
    int searchesStarted() const { return searches_; }
    int searchesEnded() const { return searchesEnded_; }
    // The pause after the last key before a search starts.
    const QTimer &searchPause() const { return debounce_; }

    QLineEdit *nameField() const { return name_; }
    QLineEdit *sceneField() const { return scene_; }
    QLineEdit *addressField() const { return address_; }
    QListWidget *suggestionList() const { return list_; }

    void chooseSuggestion(int index);
    // The map picker over the address field's text: its address and point are taken.
    QCoro::Task<> pickOnMap();

    void done(int code) override;

private:
    void onAddressEdited(const QString &text);
    QCoro::Task<> runSearch(QString text, int serial);
    void showHits(const QList<GeoResult> &hits);

    GeocodeService geocoder_;
    QTimer debounce_;
    QString pending_;
    int serial_ = 0;
    int searches_ = 0;
    int searchesEnded_ = 0;
    bool closed_ = false;
    std::optional<LatLng> picked_;
    QList<GeoResult> hits_;
    QLineEdit *name_ = nullptr;
    QLineEdit *scene_ = nullptr;
    QLineEdit *address_ = nullptr;
    QListWidget *list_ = nullptr;
};

// The picture of a stop from its location's gallery: an upload tile, then one tile per picture
// (the current one framed). Closes with the chosen URL, kUpload, or nothing.
class StopImageChooser : public QDialog {
    Q_OBJECT
public:
    static inline const QString kUpload = QStringLiteral("<upload>");

    StopImageChooser(const QStringList &gallery, const QString &current, QWidget *parent);
    std::optional<QString> choice() const { return choice_; }
    void choose(const QString &value);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::optional<QString> choice_;
};

// The drive of the leg that ends at a stop typed by hand: minutes and kilometres; "Vissza a
// számoltra" only for a leg typed by hand.
class TravelDialog : public QDialog {
    Q_OBJECT
public:
    enum Answer { Cancelled = 0, Save = 1, Reset = 2 };

    TravelDialog(const RecceStop &stop, QWidget *parent);
    QLineEdit *minutesField() const { return minutes_; }
    QLineEdit *kmField() const { return km_; }

private:
    QLineEdit *minutes_ = nullptr;
    QLineEdit *km_ = nullptr;
};
