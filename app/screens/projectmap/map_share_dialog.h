#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QList>
#include <memory>

#include "services/projectmap/map_features_service.h"

class KvoSwitch;
class QLabel;

// "Nézőképes megosztás": the project map's public, view-only link with its copy button, the
// switch that turns it on and off, and the five permissions of what the link shows. It works on
// a copy of the share; each switch writes first and shows the new value once the write is done.
class MapShareDialog : public QDialog {
    Q_OBJECT
public:
    MapShareDialog(MapShareInfo info, std::shared_ptr<MapFeaturesService> service,
                   QWidget *parent = nullptr);

    const MapShareInfo &info() const { return info_; }

    // The link switch and a permission switch (also the switches' own handlers).
    QCoro::Task<> setEnabled(bool value);
    QCoro::Task<> setPerm(QString key, bool value);
    void copyLink();

    // Makes the project's share when it has none and opens the dialog; without a project it
    // says there is nothing to share and makes nothing.
    static QCoro::Task<> run(QWidget *context, std::shared_ptr<MapFeaturesService> service);

private:
    void sync();

    MapShareInfo info_;
    std::shared_ptr<MapFeaturesService> service_;
    KvoSwitch *linkSwitch_ = nullptr;
    QLabel *linkState_ = nullptr;
    QList<std::pair<QString, KvoSwitch *>> permSwitches_;
    QList<std::pair<QString, QLabel *>> permIcons_;
};
