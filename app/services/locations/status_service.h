#pragma once

#include <QColor>
#include <QCoroTask>
#include <QString>
#include <optional>

class AppLocalizations;

namespace backend {
class BackendClient;
}

// The status of a location (its row in `location_status`): "maybe", "yes", "no", or "other" with a
// label and a colour of its own. The label is Hungarian under the Hungarian localisation and
// English otherwise; colours are opaque unless a custom colour carries its own alpha.
//
//     chip->setText(statusLabel(AppLocalizations::of(this), loc.status, loc.custom_label));
//     chip->setColor(statusColor(loc.status, loc.custom_color));

// "Talán"/"Maybe", "Igen"/"Yes", "Nem"/"No"; for "other" the custom label when it is not empty,
// else "Egyéni"/"Custom"; for anything else "Nincs státusz"/"No status".
QString statusLabel(const AppLocalizations &l10n, const std::optional<QString> &status,
                    const std::optional<QString> &customLabel = std::nullopt);

// 0xFFEFB100, 0xFF3FA34D, 0xFFE24B4A for "maybe", "yes", "no"; for "other" the custom colour
// when hexToColor reads it; 0xFFBDBDBD otherwise.
QColor statusColor(const std::optional<QString> &status,
                   const std::optional<QString> &customColor = std::nullopt);

// A custom colour from its text: every "#" removed, six hexadecimal digits are opaque, other
// lengths are read as they stand (eight digits carry their own alpha, five give a transparent
// colour). None for none, an empty text or anything that is not hexadecimal.
std::optional<QColor> hexToColor(const std::optional<QString> &hex);

// "#RRGGBB" in upper case; the alpha is dropped.
QString colorToHex(const QColor &color);

// Writes and clears a location's status row. Holds the backend client and nothing else;
// errors of the backend reach the caller unchanged, nothing is queued offline.
class StatusService {
public:
    StatusService();  // the application's client
    explicit StatusService(backend::BackendClient &client);

    // Upserts the row of the location (conflict key `location_id`), so a second write replaces
    // the first; `updated_at` is the current time in UTC.
    QCoro::Task<> setStatus(qint64 locationId, const QString &status,
                            std::optional<QString> customLabel = std::nullopt,
                            std::optional<QString> customColor = std::nullopt);
    // Deletes the location's status row.
    QCoro::Task<> clear(qint64 locationId);

private:
    backend::BackendClient *client_;
};
