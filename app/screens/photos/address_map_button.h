#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QToolButton>
#include <optional>

class QLineEdit;
class LocationAddressPicker;

// The map button of the edit form's address field ("Cím a térképről"): opens the address picker
// on the field's text and the form's coordinates, and puts what was chosen into the field and
// the coordinates. Nothing is written to the backend: the form's save does that.
class AddressMapButton : public QToolButton {
    Q_OBJECT
public:
    explicit AddressMapButton(QLineEdit *addressField, QWidget *parent = nullptr);

    void setCoordinates(std::optional<double> lat, std::optional<double> lng);
    std::optional<double> lat() const { return lat_; }
    std::optional<double> lng() const { return lng_; }
    // The picker while it is open, for tests.
    LocationAddressPicker *picker() const { return picker_; }

    QCoro::Task<> pickFromMap();

signals:
    // The field and the coordinates took a chosen address and point.
    void picked();

private:
    QPointer<QLineEdit> field_;
    QPointer<LocationAddressPicker> picker_;
    std::optional<double> lat_, lng_;
};
