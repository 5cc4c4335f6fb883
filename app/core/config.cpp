/*
 * Turns a configuration key into its effective text and wraps that lookup in named getters. A
 * lookup first takes the raw text from the environment or the file, then value() decides how much
 * cleaning and checking the key gets. The table of public defaults doubles as the list of keys
 * that must hold a web address. Getters add only what their own key needs, such as parsing a
 * number or building a tile address. No looked-up text is kept between calls.
 */
#include "core/config.h"

#include <QDir>
#include <QHash>
#include <QSettings>
#include <QUrl>
#include <QtDebug>

#include "core/app_paths.h"

namespace AppConfig {
namespace {

// Being in this table changes how value() treats a key: its text is trimmed, checked as a web
// address and replaced by the default when blank or unusable. The table is one static object, so
// the iterators value() takes from separate calls can be compared.
const QHash<QString, QString> &publicDefaults() {
    static const QHash<QString, QString> defaults{
        {QString::fromLatin1(kMapboxApiBase), QStringLiteral("https://api.mapbox.com")},
        {QString::fromLatin1(kGooglePlacesBase), QStringLiteral("https://maps.googleapis.com")},
        {QString::fromLatin1(kGoogleMapsBase), QStringLiteral("https://www.google.com")},
        // The web calendar whose add-by-URL page the calendar sync dialog opens.
        {QStringLiteral("google/calendar_base"), QStringLiteral("https://calendar.google.com")},
        {QString::fromLatin1(kNominatimBase),
         QStringLiteral("https://nominatim.openstreetmap.org")},
        {QString::fromLatin1(kPhotonBase), QStringLiteral("https://photon.komoot.io")},
        {QString::fromLatin1(kOpenMeteoBase), QStringLiteral("https://api.open-meteo.com")},
        {QString::fromLatin1(kFrankfurterBase), QStringLiteral("https://api.frankfurter.app")},
        {QString::fromLatin1(kWhat3wordsShortBase), QStringLiteral("https://w3w.co")},
        // The Google account settings site of the mail wizard.
        {QStringLiteral("google/accounts_base"), QStringLiteral("https://myaccount.google.com")},
        // Google sign-in for mail: the consent page, the token and the userinfo endpoints.
        {QStringLiteral("google/oauth_base"), QStringLiteral("https://accounts.google.com")},
        {QStringLiteral("google/token_base"), QStringLiteral("https://oauth2.googleapis.com")},
        {QStringLiteral("google/userinfo_base"), QStringLiteral("https://openidconnect.googleapis.com")},
    };
    return defaults;
}

// These two addresses have no public default to fall back to, so value() tidies them but does not
// run isWebBase() on them.
bool isAddressKey(const QString &key) {
    return key == QLatin1String(kBackendUrl) || key == QLatin1String(kWebPublicAddress);
}

QString withoutTrailingSlashes(QString text) {
    text = text.trimmed();
    while (text.endsWith(QLatin1Char('/'))) text.chop(1);
    return text;
}

bool isWebBase(const QString &text) {
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http")) &&
           !url.host().isEmpty() && url.query().isEmpty() && url.fragment().isEmpty();
}

// The raw text of `key`: the environment variable when set, else the file's value.
QString rawValue(const QString &key) {
    // The byte array must stay a named local, since both calls below use the pointer into it.
    const QByteArray env = environmentName(key).toLatin1();
    if (qEnvironmentVariableIsSet(env.constData())) return qEnvironmentVariable(env.constData());
    const QSettings file(filePath(), QSettings::IniFormat);
    // A missing file or key gives an invalid variant here, which ends as an empty string.
    const QVariant stored = file.value(key);
    // An unquoted value with commas comes back from the INI reader as a list.
    if (stored.typeId() == QMetaType::QStringList)
        return stored.toStringList().join(QLatin1Char(','));
    return stored.toString();
}

}  // namespace

QString filePath() {
    return QDir(AppPaths::configDir()).filePath(QStringLiteral("kestrova.conf"));
}

QString environmentName(const QString &key) {
    QString name = key.toUpper();
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("KESTROVA_") + name;
}

QString defaultValue(const QString &key) {
    return publicDefaults().value(key);
}

QString value(const QString &key) {
    const QString raw = rawValue(key);
    const auto fallback = publicDefaults().constFind(key);
    // Keys outside the table come back untrimmed unless they are address keys, which is why
    // hasKey() and webAppAddress() trim for themselves.
    if (fallback == publicDefaults().constEnd())
        return isAddressKey(key) ? withoutTrailingSlashes(raw) : raw;

    const QString base = withoutTrailingSlashes(raw);
    // Tested before isWebBase() so that a key nobody configured takes its default without a
    // warning.
    if (base.isEmpty()) return *fallback;
    if (!isWebBase(base)) {
        qWarning().noquote() << "[config] " + key +
                                    " is not an http(s) address with a host; using the default";
        return *fallback;
    }
    return base;
}

QString backendUrl() {
    return value(QString::fromLatin1(kBackendUrl));
}
QString backendAnonKey() {
    return value(QString::fromLatin1(kBackendAnonKey));
}
// Blank text gives the default silently, while "50 MB", "0" and "-5" give it with a warning. The
// number is plain bytes, so the default of 52428800 is what a file would spell for 50 MB.
qint64 backendFileSizeLimit() {
    const QString raw = value(QString::fromLatin1(kBackendFileSizeLimit)).trimmed();
    bool ok = false;
    const qint64 bytes = raw.toLongLong(&ok);
    if (!raw.isEmpty() && (!ok || bytes <= 0))
        qWarning().noquote() << "[config] backend/file_size_limit is not a positive number of "
                                "bytes; using the default";
    return ok && bytes > 0 ? bytes : kDefaultFileSizeLimit;
}
QString webAppAddress() {
    return value(QString::fromLatin1(kWebAppAddress)).trimmed();
}
QString webPublicAddress() {
    return value(QString::fromLatin1(kWebPublicAddress));
}
QString nominatimBase() {
    return value(QString::fromLatin1(kNominatimBase));
}
QString photonBase() {
    return value(QString::fromLatin1(kPhotonBase));
}
QString openMeteoBase() {
    return value(QString::fromLatin1(kOpenMeteoBase));
}
QString frankfurterBase() {
    return value(QString::fromLatin1(kFrankfurterBase));
}
QString what3wordsShortBase() {
    return value(QString::fromLatin1(kWhat3wordsShortBase));
}

}  // namespace AppConfig

bool GoogleConfig::hasKey() {
    return !apiKey().trimmed().isEmpty();
}
QString GoogleConfig::apiKey() {
    return AppConfig::value(QString::fromLatin1(AppConfig::kGoogleApiKey));
}
QString GoogleConfig::placesBase() {
    return AppConfig::value(QString::fromLatin1(AppConfig::kGooglePlacesBase));
}
QString GoogleConfig::mapsBase() {
    return AppConfig::value(QString::fromLatin1(AppConfig::kGoogleMapsBase));
}

QString MapboxConfig::defaultStyle() {
    return QStringLiteral("satellite-streets-v12");
}

// This list decides what isKnownStyle() accepts, so a style missing here is shown by tileUrl() as
// the default one.
const QStringList &MapboxConfig::knownStyles() {
    static const QStringList styles{QStringLiteral("satellite-streets-v12"),
                                    QStringLiteral("streets-v12"), QStringLiteral("outdoors-v12"),
                                    QStringLiteral("light-v11"), QStringLiteral("dark-v11")};
    return styles;
}

bool MapboxConfig::isKnownStyle(const QString &styleId) {
    return knownStyles().contains(styleId);
}

QString MapboxConfig::accessToken() {
    return AppConfig::value(QString::fromLatin1(AppConfig::kMapboxToken));
}
QString MapboxConfig::apiBase() {
    return AppConfig::value(QString::fromLatin1(AppConfig::kMapboxApiBase));
}

// The braces stay in the text as placeholders. An empty token still gives a template, ending in
// "access_token=".
QString MapboxConfig::tileUrl(const QString &styleId) {
    const QString style = isKnownStyle(styleId) ? styleId : defaultStyle();
    return apiBase() + QStringLiteral("/styles/v1/mapbox/") + style +
           QStringLiteral("/tiles/256/{z}/{x}/{y}") + QStringLiteral("@2x") +
           QStringLiteral("?access_token=") + accessToken();
}
