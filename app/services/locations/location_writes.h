#pragma once

#include <QDate>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>
#include <stdexcept>

// The detail dialog's columns of a location, written together by LocationService::updateDetails.
struct LocationDetails {
    QString jelenetek;  // scenes
    std::optional<double> lat, lng;
    QString leiras;  // description
    std::optional<QString> pontosCim, tulajdonosKontakt, tulajdonosNev;
};

// LocationService::updateSchedule saved the location's schedule but could not copy it into the
// open project's security schedule or rental budget lines (those keep their old values). Not an
// error of the save: the message names what was not copied and why, for a warning.
struct ScheduleCopyFailure {
    QString message;
    bool securityFailed = false;
    bool budgetFailed = false;
};
