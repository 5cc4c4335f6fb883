#pragma once

#include <QCoroTask>
#include <QDialog>

class KvoSwitch;
class QCheckBox;
class QLineEdit;

// The pick-up or drop-off of one day: the address (with the map picker), for the pick-up its
// time, and with two or more days the "Csak erre a napra" switch; "Vissza az alaphoz" only for a
// day with its own points.
class EndpointDialog : public QDialog {
    Q_OBJECT
public:
    enum Answer { Cancelled = 0, Save = 1, BackToDefault = 2 };

    EndpointDialog(int day, bool pickup, const QString &address, const QString &time,
                   bool multiDay, bool overridden, QWidget *parent);

    QLineEdit *addressField() const { return address_; }
    QLineEdit *timeField() const { return time_; }
    // The switch (none in a one-day recce).
    QCheckBox *onlyThisDay() const { return only_; }
    bool perDay() const;
    QCoro::Task<> pickOnMap();

private:
    QLineEdit *address_ = nullptr;
    QLineEdit *time_ = nullptr;
    QCheckBox *only_ = nullptr;
};
