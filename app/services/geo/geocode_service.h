#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

#include "platform/mapview/geo.h"

// One candidate place of an address search.
struct GeoResult {
    QString label;  // the text shown in a result list
    LatLng pos;
    // The street-address part without the place name; only Google and Nominatim hits carry one.
    std::optional<QString> address;

    // What a picker writes into an address field: the trimmed address when it is not blank,
    // else the label.
    QString insertText() const;
};

// Removes the county ("... vármegye") and country parts of a Hungarian address, empty parts and
// parts repeated in another case: "Fő utca 1, Budapest, Pest vármegye, Magyarország" ->
// "Fő utca 1, Budapest".
QString stripCountry(const QString &text);

// Free text to coordinates and back, through Google Places text search (only when a Google key
// is configured), Photon, OpenStreetMap Nominatim and Mapbox geocoding, all limited or biased to
// Hungary. Nothing here throws or reports: every failure (no network, a time-out, an answer of
// another shape) is a missing result, and the callers decide what to show.
//
// geocode() answers are remembered for the life of the process in one cache shared by every
// instance, including a remembered miss (a Mapbox answer with an empty feature list); failures,
// and answers without a feature list (a refused token, a rate limit), are not
// remembered. Nominatim is asked with the program's user agent and, across all instances, at
// most once a second, as its usage policy requires. Each user makes its own instance; an
// instance may be destroyed while its requests run (their answers are then dropped by the
// caller's own guard, the requests finish on their own).
class GeocodeService {
public:
    static constexpr int kDefaultTimeoutMs = 15000;
    static constexpr int kDefaultLimit = 8;
    // The least time between the starts of two Nominatim requests.
    static constexpr int kNominatimIntervalMs = 1000;
    static constexpr const char *kNominatimUserAgent = "Kestrova/1.0 (film location scouting app)";

    // `timeoutMs` bounds each request, connecting included; a request that takes longer counts
    // as failed.
    explicit GeocodeService(int timeoutMs = kDefaultTimeoutMs);
    ~GeocodeService();
    GeocodeService(const GeocodeService &) = delete;
    GeocodeService &operator=(const GeocodeService &) = delete;

    // One text to one coordinate pair: Google's first hit when a key is set, else Mapbox's.
    // A blank text gives none at once.
    QCoro::Task<std::optional<LatLng>> geocode(QString text);
    // Candidate places: Google's hits when a key is set and Google finds any; else Photon's and
    // Nominatim's, asked together and merged (mergeByPoint); else Mapbox's. `bias` is a point
    // near which results are preferred (Google and Photon honour it).
    QCoro::Task<QList<GeoResult>> search(QString text, std::optional<LatLng> bias = std::nullopt,
                                         int limit = kDefaultLimit);
    // A coordinate pair to a place name (Mapbox), as the service writes it.
    QCoro::Task<std::optional<QString>> reverse(LatLng point);

    // The hits of `first`, then those of `second`, leaving out every hit whose positionKey was
    // already seen; not cut to any limit.
    static QList<GeoResult> mergeByPoint(const QList<GeoResult> &first,
                                         const QList<GeoResult> &second);
    // Latitude and longitude with exactly four decimals, joined by a comma: "47.4979,19.0402".
    static QString positionKey(const LatLng &p);

    struct Impl;

private:
    std::shared_ptr<Impl> d;
};
