#pragma once

#include <QString>
#include <QtGlobal>
#include <QStringList>

// Service configuration: the backend's address and key, the keys of the map and Google services,
// the two web addresses of our own service, and the base address of every outside web service.
//
// Values are read from the INI file "kestrova.conf" in AppPaths::configDir(). Each one can be
// overridden by an environment variable named "KESTROVA_" and the key upper-cased with "/" turned
// into "_" (key "backend/url" -> KESTROVA_BACKEND_URL); a variable that is set wins even when it
// is empty. Nothing is compiled in except the public hosts of the outside services, which are the
// defaults of their base addresses. Values are read on every call, so a changed file or
// environment takes effect at once.
namespace AppConfig {

// Keys of the configuration file.
inline constexpr const char *kBackendUrl = "backend/url";
inline constexpr const char *kBackendAnonKey = "backend/anon_key";
// The largest file (bytes) the backend stores: a photo over it is refused before it is sent.
inline constexpr const char *kBackendFileSizeLimit = "backend/file_size_limit";
inline constexpr qint64 kDefaultFileSizeLimit = 50 * 1024 * 1024;
inline constexpr const char *kMapboxToken = "mapbox/token";
inline constexpr const char *kGoogleApiKey = "google/api_key";
inline constexpr const char *kWebAppAddress = "web/app_address";
inline constexpr const char *kWebPublicAddress = "web/public_address";
// Base addresses ("scheme://host[:port][/path]", no trailing slash) of the outside services:
// Mapbox (tiles, static images, geocoding, directions), Google Places text search, the Google
// Maps web site (search and route links), the address search and weather and exchange rates.
inline constexpr const char *kMapboxApiBase = "mapbox/api_base";
inline constexpr const char *kGooglePlacesBase = "google/places_base";
inline constexpr const char *kGoogleMapsBase = "google/maps_base";
inline constexpr const char *kNominatimBase = "nominatim/base";
inline constexpr const char *kPhotonBase = "photon/base";
inline constexpr const char *kOpenMeteoBase = "openmeteo/base";
inline constexpr const char *kFrankfurterBase = "frankfurter/base";
// The what3words short-link site: a short link is this base, "/" and the three words.
inline constexpr const char *kWhat3wordsShortBase = "what3words/short_base";

// The path of the configuration file.
QString filePath();

// The environment variable that overrides `key`: "backend/url" -> "KESTROVA_BACKEND_URL".
QString environmentName(const QString &key);

// The effective text of `key`: the environment variable when set, else the file's value, else
// the default (empty for everything but the base addresses). Base addresses and the backend and
// public web addresses lose surrounding white space and trailing slashes; a base address that is
// blank, or not an http(s) address with a host, gives its public default (with a warning).
QString value(const QString &key);

// The public default of a base-address key; empty for the other keys.
QString defaultValue(const QString &key);

QString backendUrl();
QString backendAnonKey();
// backend/file_size_limit as a number of bytes; blank, not a number or not positive gives
// kDefaultFileSizeLimit (a hosted project's default, and the local stand-in's).
qint64 backendFileSizeLimit();
QString webAppAddress();
QString webPublicAddress();
QString nominatimBase();
QString photonBase();
QString openMeteoBase();
QString frankfurterBase();
QString what3wordsShortBase();

}  // namespace AppConfig

// The Google API key and the Google service addresses.
class GoogleConfig {
public:
    GoogleConfig() = delete;

    // True when the Google API key, trimmed of white space at both ends, is not empty.
    static bool hasKey();
    // The key as configured (callers send it as the "key" query parameter).
    static QString apiKey();
    static QString placesBase();
    static QString mapsBase();
};

// The Mapbox access token, service address and the tile address of a map style.
class MapboxConfig {
public:
    MapboxConfig() = delete;

    // The style every map starts in, and the one an unknown style id falls back to.
    static QString defaultStyle();
    // The style ids the program offers, in the order of the style choosers.
    static const QStringList &knownStyles();
    static bool isKnownStyle(const QString &styleId);

    static QString accessToken();
    static QString apiBase();

    // The raster tile address template of a style: the service's base address,
    // "/styles/v1/mapbox/<style>/tiles/256/{z}/{x}/{y}@2x?access_token=<token>". The map view fills
    // in {z}, {x} and {y}. A style id the program does not know (a stored "map_style" may come from
    // another machine or version) is replaced by defaultStyle() instead of being pasted in.
    static QString tileUrl(const QString &styleId);
};
