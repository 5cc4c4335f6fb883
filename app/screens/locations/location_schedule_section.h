#pragma once

#include <QCoroTask>
#include <QDate>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "models/location.h"
#include "theme/kvo_icons.h"
#include "screens/locations/location_annex_section.h"

class AvailabilityCalendar;
class LocationService;
class MiniScheduleCalendar;
class QBoxLayout;
class QDialog;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

// The shooting days and availability of a location in the detail dialog: two panels side by side
// from 680 px (stacked below), the schedule summary with its small calendar and the schedule
// dialog, and the availability calendar whose day clicks, range dialog and large view change the
// list, which is normalised and written after each change (one write at a time, the newest list
// last).
class LocationScheduleSection : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWideFrom = 680;

    LocationScheduleSection(Location location, std::shared_ptr<LocationService> service,
                            std::function<void()> onChanged, QWidget *parent = nullptr);

    // The schedule summary: "Forgatás: 3.5-től · 2 prep + 4 shoot + 1 wrap", with
    // " + <n> hold" before the wrap when there are hold days; empty without a shoot start.
    static QString summary(const Location &location);

    const Location &location() const { return loc_; }
    const QList<QJsonObject> &availability() const { return avail_; }
    bool isWide() const { return wide_; }

    // Opens the schedule dialog; after a save tells the opener, then reads the location again.
    QCoro::Task<> openSchedule();
    QCoro::Task<> refreshLoc();
    // The availability operations.
    QCoro::Task<> cycleDay(QDate day);
    QCoro::Task<> addAvail();
    QCoro::Task<> saveAvail();
    QCoro::Task<> availNagyban();
    // Removes the entry (the very one) and saves.
    QCoro::Task<> removeAvail(QJsonObject entry);

    // Where the schedule dialog comes from (tests give their own).
    using ScheduleEditor = std::function<QCoro::Task<bool>(QWidget *, Location)>;
    void setScheduleEditor(ScheduleEditor editor) { editor_ = std::move(editor); }

    QWidget *schedulePanel() const { return schedulePanel_; }
    QWidget *availPanel() const { return availPanel_; }
    QLabel *summaryLabel() const { return summary_; }
    MiniScheduleCalendar *scheduleCalendar() const { return miniCal_; }
    AvailabilityCalendar *availCalendar() const { return availCal_; }
    QToolButton *bigScheduleButton() const { return bigSchedule_; }
    QPushButton *setupButton() const { return setup_; }
    QPushButton *rangesLine() const { return rangesLine_; }

signals:
    // The location was read again after a schedule change.
    void locationRefreshed(const Location &location);
    void availabilitySaved();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *blockBox(const QString &title, KvoGlyph icon, QWidget *body,
                      QList<QWidget *> trailing);
    QWidget *legend(const QString &status);
    void buildSchedule();
    void refreshSchedule();
    void refreshAvail();
    void applyWidth(int width);
    void applyFresh(const QList<Location> &rows);
    QCoro::Task<> writeAvail();

    Location loc_;
    QList<QJsonObject> avail_;
    std::shared_ptr<LocationService> svc_;
    std::function<void()> onChanged_;
    ScheduleEditor editor_;
    LatestWrite availWrites_;
    bool wide_ = true;
    QPointer<QDialog> largeView_;

    QBoxLayout *row_ = nullptr;
    QWidget *schedulePanel_ = nullptr;
    QWidget *availPanel_ = nullptr;
    QVBoxLayout *scheduleBody_ = nullptr;
    QLabel *summary_ = nullptr;
    QWidget *scheduleLegend_ = nullptr;
    MiniScheduleCalendar *miniCal_ = nullptr;
    QToolButton *bigSchedule_ = nullptr;
    QPushButton *setup_ = nullptr;
    AvailabilityCalendar *availCal_ = nullptr;
    QPushButton *rangesLine_ = nullptr;
    // The large view's parts, while it is open.
    AvailabilityCalendar *largeCal_ = nullptr;
    QVBoxLayout *largeList_ = nullptr;
    void refreshLarge();
};
