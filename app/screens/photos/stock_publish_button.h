#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "models/location.h"

class QLabel;
class QPushButton;

namespace backend {
class BackendClient;
}

// The stock submission of the detail dialog's bottom bar: "Publikálás a stockra" while the
// signed-in user has the upload right and the location was not submitted from this dialog yet,
// "Jóváhagyásra beküldve" once it was. Hidden while the right is not known, and without it.
// The backend refuses a submission without the right all the same.
class StockPublishButton : public QWidget {
    Q_OBJECT
public:
    explicit StockPublishButton(Location location, QWidget *parent = nullptr,
                                backend::BackendClient *client = nullptr);

    bool canPublish() const { return canPublish_; }
    bool publishing() const { return publishing_; }
    bool published() const { return published_; }
    QPushButton *button() const { return button_; }
    QLabel *submittedLabel() const { return submitted_; }

    // Whether the right has been asked (the answer arrived).
    bool rightKnown() const { return rightKnown_; }

    QCoro::Task<> publish();

signals:
    void stateChanged();

private:
    QCoro::Task<> askRight();
    void refresh();

    Location location_;
    QPointer<backend::BackendClient> client_;
    bool canPublish_ = false;
    bool rightKnown_ = false;
    bool publishing_ = false;
    bool published_ = false;
    QPushButton *button_ = nullptr;
    QLabel *submitted_ = nullptr;
    QTimer spin_;
};
