/*
 * Turns the stored status of a location into the label and colour shown for it, and writes or
 * deletes that status on the backend. The label and colour functions keep no state: they compare
 * the status text with four known values and fall back to "no status" and grey for the rest,
 * including an absent status. Custom colours come in through hexToColor, and colorToHex gives the
 * text form to store. Each write builds one query on the held client and awaits it.
 */
#include "services/locations/status_service.h"

#include <QDateTime>
#include <QJsonObject>

#include "l10n/app_localizations.h"
#include "platform/backend/backend_client.h"

namespace {

constexpr QRgb kNone = 0xFFBDBDBD;

// Any class derived from AppLocalizationsHu counts as Hungarian too; every other localisation gets
// the English texts.
bool isHungarian(const AppLocalizations &l10n) {
    return dynamic_cast<const AppLocalizationsHu *>(&l10n) != nullptr;
}

// An absent value becomes an explicit JSON null, so each upsert names both custom columns instead
// of leaving them out.
QJsonValue orNull(const std::optional<QString> &v) {
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

}  // namespace

QString statusLabel(const AppLocalizations &l10n, const std::optional<QString> &status,
                    const std::optional<QString> &customLabel) {
    const bool hu = isHungarian(l10n);
    const QString s = status.value_or(QString());
    if (s == QLatin1String("maybe")) return hu ? QStringLiteral("Talán") : QStringLiteral("Maybe");
    if (s == QLatin1String("yes")) return hu ? QStringLiteral("Igen") : QStringLiteral("Yes");
    if (s == QLatin1String("no")) return hu ? QStringLiteral("Nem") : QStringLiteral("No");
    if (s == QLatin1String("other")) {
        if (customLabel && !customLabel->isEmpty()) return *customLabel;
        return hu ? QStringLiteral("Egyéni") : QStringLiteral("Custom");
    }
    return hu ? QStringLiteral("Nincs státusz") : QStringLiteral("No status");
}

QColor statusColor(const std::optional<QString> &status,
                   const std::optional<QString> &customColor) {
    const QString s = status.value_or(QString());
    if (s == QLatin1String("maybe")) return QColor::fromRgba(0xFFEFB100);
    if (s == QLatin1String("yes")) return QColor::fromRgba(0xFF3FA34D);
    if (s == QLatin1String("no")) return QColor::fromRgba(0xFFE24B4A);
    if (s == QLatin1String("other")) {
        // A custom colour that cannot be read drops out of this branch and ends at the grey below.
        if (const std::optional<QColor> c = hexToColor(customColor)) return *c;
    }
    return QColor::fromRgba(kNone);
}

std::optional<QColor> hexToColor(const std::optional<QString> &hex) {
    if (!hex || hex->isEmpty()) return std::nullopt;
    QString digits = *hex;
    digits.remove(QLatin1Char('#'));
    if (digits.size() == 6) digits.prepend(QStringLiteral("FF"));
    // Only plain hexadecimal digits: no sign, blank or "0x" prefix gets through toUInt.
    if (digits.isEmpty() || digits.size() > 16) return std::nullopt;
    for (const QChar ch : digits) {
        if (!((ch >= QLatin1Char('0') && ch <= QLatin1Char('9')) ||
              (ch >= QLatin1Char('a') && ch <= QLatin1Char('f')) ||
              (ch >= QLatin1Char('A') && ch <= QLatin1Char('F')))) {
            return std::nullopt;
        }
    }
    bool ok = false;
    // Sixteen hexadecimal digits are exactly 64 bits, so the length limit above rules out
    // overflow. "#3FA34D" arrives here as "FF3FA34D".
    const qulonglong value = digits.toULongLong(&ok, 16);
    if (!ok) return std::nullopt;
    // Longer texts keep their low 32 bits, as a colour value holds no more.
    return QColor::fromRgba(QRgb(value & 0xFFFFFFFFu));
}

QString colorToHex(const QColor &color) {
    // rgb() reports an alpha of 0xFF; unmasked, the text would grow to eight digits. Short values
    // are padded, so pure blue gives "#0000FF".
    const QRgb rgb = color.rgb() & 0xFFFFFF;
    return QStringLiteral("#") + QStringLiteral("%1").arg(rgb, 6, 16, QLatin1Char('0')).toUpper();
}

StatusService::StatusService() : client_(&backend::BackendClient::instance()) {}

StatusService::StatusService(backend::BackendClient &client) : client_(&client) {}

QCoro::Task<> StatusService::setStatus(qint64 locationId, const QString &status,
                                       std::optional<QString> customLabel,
                                       std::optional<QString> customColor) {
    // `status` is a reference and is read here, before the first suspension; reading it after the
    // co_await would need the caller's string to be still alive.
    const QJsonObject row{
        {QStringLiteral("location_id"), locationId},
        {QStringLiteral("status"), status},
        {QStringLiteral("custom_label"), orNull(customLabel)},
        {QStringLiteral("custom_color"), orNull(customColor)},
        {QStringLiteral("updated_at"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
    };
    backend::Query query =
        client_->from(QStringLiteral("location_status")).upsert(row, QStringLiteral("location_id"));
    QCoro::Task<backend::QueryResult> write = query.execute();
    co_await std::move(write);
}

QCoro::Task<> StatusService::clear(qint64 locationId) {
    backend::Query query = client_->from(QStringLiteral("location_status"))
                               .deleteRows()
                               .eq(QStringLiteral("location_id"), locationId);
    QCoro::Task<backend::QueryResult> write = query.execute();
    co_await std::move(write);
}
