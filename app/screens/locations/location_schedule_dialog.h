#pragma once

#include <QCoroTask>
#include <QDate>
#include <QDialog>
#include <QList>
#include <QRgb>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "models/location.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class MiniScheduleCalendar;
class LocationService;

// What a save writes: the arguments of the location service's schedule update.
struct LocationScheduleUpdate {
    qint64 locationId = 0;
    std::optional<double> alapRate;
    QStringList holdNapok;  // sorted ascending
    int prepDays = 0;
    int shootDays = 0;
    QDate shootStart;  // null: clear the start date
    int wrapDays = 0;
};

// Writes a schedule; throws (a std::exception whose what() is shown to the user) when the schedule
// was not saved. A save that went through may still return a warning (the schedule could not be
// copied into the project's security schedule or budget), shown once the dialog has closed.
using SaveLocationSchedule =
    std::function<QCoro::Task<std::optional<QString>>(LocationScheduleUpdate)>;

// Edits the shooting schedule of one location: shoot start, prep, shoot, wrap and hold day counts,
// which days of the shoot window are hold days, and the base day rate. Everything stays local
// until Save, which hands the values to `save` once: by default LocationService::updateSchedule
// of the application's backend client.
class LocationScheduleDialog : public QDialog {
    Q_OBJECT
public:
    // Opens the dialog for the location; completes with true after a successful save, false when
    // the user cancels or dismisses it.
    static QCoro::Task<bool> edit(QWidget *context, Location location,
                                  SaveLocationSchedule save = {});

    LocationScheduleDialog(Location location, SaveLocationSchedule save = {},
                           QWidget *parent = nullptr);

    // A save through `service`'s updateSchedule; a failed copy becomes the warning.
    static SaveLocationSchedule saveThrough(std::shared_ptr<LocationService> service);

    // The shoot window: shoot + hold consecutive days from the start (empty without a start).
    QList<QDate> mainWindow() const;
    // The summary of the date ranges, e.g. "PREP 3.8.–3.9.  ·  SHOOT 3.10.–3.13. (3 forgatási +
    // 1 hold)  ·  WRAP 3.14.–3.14.".
    QString rangeText() const;

    // The rate field's text for a stored rate: empty for none or 0, else the nearest whole number.
    static QString rateText(std::optional<double> rate);

    QDate start() const { return start_; }
    void setStart(QDate start);
    int prep() const { return prep_; }
    int shoot() const { return shoot_; }
    int wrap() const { return wrap_; }
    int holdCount() const { return holdCount_; }
    const QSet<QString> &hold() const { return hold_; }
    bool isSaving() const { return saving_; }

    // The start date picker, the hold-day picker and the large calendar view.
    QCoro::Task<> pickStart();
    QCoro::Task<> pickHold();
    QCoro::Task<> save();

protected:
    void showEvent(QShowEvent *event) override;

private:
    struct Stepper {
        QLabel *value = nullptr;
        QToolButton *minus = nullptr;
        QToolButton *plus = nullptr;
    };
    QWidget *stepper(const QString &label, QRgb color, std::function<void(int)> onChange,
                     std::function<int()> current, Stepper *out);
    void setHoldCount(int count);
    void refresh();
    void showSnack(const QString &text);
    void fitScroll();

    Location location_;
    SaveLocationSchedule save_;

    QDate start_;
    int prep_ = 0;
    int shoot_ = 0;
    int wrap_ = 0;
    QSet<QString> hold_;
    int holdCount_ = 0;
    bool saving_ = false;

    QScrollArea *scroll_ = nullptr;
    QWidget *content_ = nullptr;
    QLabel *startLabel_ = nullptr;
    Stepper prepStepper_, shootStepper_, wrapStepper_, holdStepper_;
    QPushButton *holdButton_ = nullptr;
    QLineEdit *rate_ = nullptr;
    QLabel *range_ = nullptr;
    QToolButton *bigView_ = nullptr;
    MiniScheduleCalendar *calendar_ = nullptr;
    QPushButton *cancel_ = nullptr;
    QPushButton *saveButton_ = nullptr;
    QFrame *snack_ = nullptr;
    QLabel *snackText_ = nullptr;
};
