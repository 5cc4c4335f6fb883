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
// open project's security schedule or rental budget lines (those keep their old values). The
// message names what was not copied and why.
class ScheduleCopyError : public std::runtime_error {
public:
    ScheduleCopyError(const QString &message, bool securityFailed, bool budgetFailed);
    const QString &message() const { return message_; }
    bool securityFailed() const { return securityFailed_; }
    bool budgetFailed() const { return budgetFailed_; }

private:
    QString message_;
    bool securityFailed_;
    bool budgetFailed_;
};
