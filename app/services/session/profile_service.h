#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <optional>

#include "platform/backend/backend_client.h"

// The signed-in user's profile row (`profiles`) as the profile tab shows it.
struct ProfileRow {
    QString teljesNev, telefon, cegnev, titulus, szerep, defaultPosition, cim, adoszam, bankszamla;
    std::optional<double> defaultDailyRate;
    std::optional<QJsonObject> appSettings;  // the settings snapshot, when it is a JSON object

    static ProfileRow fromJson(const QJsonObject &row);
};

// One of the user's team memberships: the team's name and the member's role.
struct ProfileMembership {
    QString teamName;  // "" when the team has none
    QString szerep;
};

// The signed-in user's own profile row: read, save (the caller's row only, created when missing),
// the teams the user belongs to, and the settings snapshot kept in `app_settings`. Every call
// throws backend::AuthError without a signed-in user; backend errors reach the caller.
class ProfileService {
public:
    // The columns the tab reads.
    static const QString &columns();

    explicit ProfileService(backend::BackendClient &client);

    // The user's id; empty without a signed-in user.
    QString userId() const;
    QString email() const;

    // The row; none when the user has no profile row.
    QCoro::Task<std::optional<ProfileRow>> fetch();
    // Writes the given columns to the caller's row, inserting the row when there is none.
    QCoro::Task<> save(QJsonObject columns);
    // The memberships, oldest first.
    QCoro::Task<QList<ProfileMembership>> memberships();

    // Writes the snapshot into `app_settings` of the caller's row.
    QCoro::Task<> saveAppSettings(QJsonObject snapshot);
    // The stored snapshot; none when the row holds no JSON object there (or no row).
    QCoro::Task<std::optional<QJsonObject>> fetchAppSettings();

private:
    backend::BackendClient &client() const;
    QString requireUser() const;

    QPointer<backend::BackendClient> client_;
};
