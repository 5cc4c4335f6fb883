/*
 * Turns text into places and points into names by trying several web services in a fixed order.
 * The public methods hand their work to coroutines that share the Impl, and each provider function
 * builds its URL, fetches it with httpGet and converts the JSON into GeoResult values. Problems
 * inside a provider are thrown as exceptions and caught in that same function, which then returns
 * an empty result, so the caller just moves on to the next provider. The geocode cache and the
 * Nominatim pacing are function-level statics shared by all instances and have no lock, so the
 * service has to be used from one thread.
 */
#include "services/geo/geocode_service.h"

#include <QCoroNetworkReply>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QUrl>
#include <charconv>
#include <chrono>
#include <stdexcept>

#include "core/config.h"
#include "platform/net/timed_request.h"

QString GeoResult::insertText() const {
    if (address && !address->trimmed().isEmpty()) return address->trimmed();
    return label;
}

QString stripCountry(const QString &text) {
    static const QRegularExpression county(QStringLiteral(",\\s*[^,]*vármegye"),
                                           QRegularExpression::CaseInsensitiveOption);
    // Anchored to the end of the text, so the county is removed first: in "Budapest, Magyarország,
    // Pest vármegye" the country becomes the last part only once the county is gone. The comma is
    // optional, so a text that is just "Hungary" becomes empty.
    static const QRegularExpression country(QStringLiteral(",?\\s*(Magyarország|Hungary)\\s*$"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression emptyPart(QStringLiteral("\\s*,\\s*,\\s*"));
    QString s = text;
    s.remove(county);
    s.remove(country);
    s.replace(emptyPart, QStringLiteral(", "));
    s = s.trimmed();

    QStringList kept;
    QSet<QString> seen;
    for (const QString &raw : s.split(QLatin1Char(','))) {
        const QString part = raw.trimmed();
        if (part.isEmpty()) continue;
        // Only the comparison ignores case; the first spelling is the one kept, so "Budapest,
        // BUDAPEST" gives "Budapest".
        const QString key = part.toLower();
        if (seen.contains(key)) continue;
        seen.insert(key);
        kept.append(part);
    }
    return kept.join(QStringLiteral(", "));
}

// ---------------------------------------------------------------------------------------------

struct GeocodeService::Impl {
    // Each running coroutine holds a shared_ptr to this struct, which keeps the manager, and with
    // it the replies in flight, alive after the service object is gone.
    QNetworkAccessManager network;
    int timeoutMs = kDefaultTimeoutMs;
};

namespace {

// A request that gave no usable answer.
struct GeocodeFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using ImplPtr = std::shared_ptr<GeocodeService::Impl>;

// The cache of geocode(): trimmed text -> coordinates, or none for a remembered miss.
QHash<QString, std::optional<LatLng>> &geocodeCache() {
    // A lookup has three outcomes: no entry means the text must be asked, an entry holding nullopt
    // is a known miss, and an entry with a value is the answer.
    static QHash<QString, std::optional<LatLng>> cache;
    return cache;
}

// A query component as JavaScript's encodeURIComponent writes it: letters, digits and
// - _ . ! ~ * ' ( ) stay, everything else becomes the percent-encoded bytes of its UTF-8 form.
QByteArray component(const QString &text) {
    return QUrl::toPercentEncoding(text, QByteArrayLiteral("!~*'()"));
}

// The shortest decimal text that reads back as the same double; a whole number keeps one
// decimal ("47.0").
QByteArray decimal(double v) {
    char buf[64];
    // Fixed notation avoids an exponent in the URL, and to_chars ignores the locale, so the
    // separator is a point. The buffer is sized for values like coordinates; a very large double
    // written this way would not fit.
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    QByteArray out(buf, int(res.ptr - buf));
    if (!out.contains('.')) out += ".0";
    return out;
}

QUrl serviceUrl(const QString &base, const QByteArray &pathAndQuery) {
    // Both pieces must already be percent-encoded. Callers pass free text through component()
    // first, so a '&' or '#' typed by the user cannot split the URL.
    return QUrl::fromEncoded(base.toUtf8() + pathAndQuery);
}

// Nominatim allows one request a second. A search waits until a second has passed since the last
// request started. A search that is still waiting when a newer one asks for a turn has been
// superseded (typing went on): it gives its turn back and sends nothing, so a burst of typing
// sends only its last text and delays never pile up. True when the caller may send.
QCoro::Task<bool> waitForNominatimTurn() {
    static QElapsedTimer clock;
    static std::optional<qint64> lastStartMs;
    static quint64 newest = 0;
    if (!clock.isValid()) clock.start();
    // Taking a ticket marks every search still waiting as superseded, because each compares its
    // own number with `newest` after waking.
    const quint64 ticket = ++newest;
    for (;;) {
        const qint64 now = clock.elapsed();
        const qint64 free =
            lastStartMs ? *lastStartMs + GeocodeService::kNominatimIntervalMs : now;
        // Example: A sends at 0 ms, B asks at 300 and sleeps 700, C asks at 500 and sleeps 500.
        // When they wake, B finds a newer ticket and gives up, while C goes round the loop, sees
        // that the second has passed and sends. The very first request has no predecessor, so
        // `free` equals `now` and it goes at once.
        if (free <= now) {
            lastStartMs = now;
            co_return true;
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(free - now));
        // Checked only after a sleep; the loop then reads the clock again, since the timer may
        // fire early or another search may have taken the slot meanwhile.
        if (ticket != newest) co_return false;
    }
}

// One GET; the whole body as UTF-8. Throws GeocodeFailure when there is no HTTP answer within
// the time-out or the body is not valid UTF-8. The status code is not looked at: a body of the
// wrong shape fails where it is read.
QCoro::Task<QString> httpGet(ImplPtr d, QUrl url, QByteArray userAgent = {}) {
    QNetworkRequest request(url);
    if (!userAgent.isEmpty()) request.setHeader(QNetworkRequest::UserAgentHeader, userAgent);
    QNetworkReply *reply = d->network.get(request);
    // Releases the reply on every way out, the throws included. deleteLater is needed because the
    // coroutine may be resumed from one of the reply's own signals, where deleting it directly is
    // not allowed.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(
        reply, [](QNetworkReply *r) { r->deleteLater(); });
    if (!co_await net::finishWithin(reply, d->timeoutMs)) throw GeocodeFailure("timed out");
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A refused connection or a failed name lookup leaves no status, and Qt's error text is used.
    // An answer such as 404 has one and goes on to the parser.
    if (!status.isValid() || status.toInt() <= 0)
        throw GeocodeFailure(reply->errorString().toStdString());
    const QByteArray body = reply->readAll();
    auto decoder = QStringDecoder(QStringDecoder::Utf8);
    QString text = decoder(body);
    if (decoder.hasError()) throw GeocodeFailure("the answer is not UTF-8");
    co_return text;
}

// Accepts an array as well as an object at the top level, because Nominatim answers with an array.
// The other services go through parseObject.
QJsonDocument parseJson(const QString &body) {
    QJsonParseError err{};
    QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8(), &err);
    if (err.error != QJsonParseError::NoError) throw GeocodeFailure("the answer is not JSON");
    return doc;
}

QJsonObject parseObject(const QString &body) {
    const QJsonDocument doc = parseJson(body);
    if (!doc.isObject()) throw GeocodeFailure("the answer is not a JSON object");
    return doc.object();
}

QString trimmedText(const QJsonValue &v) {
    // A missing field and a field of another type both become an empty string, so callers need
    // only test isEmpty().
    return v.isString() ? v.toString().trimmed() : QString();
}

// [longitude, latitude] of a GeoJSON-like point; throws when it is missing or malformed.
LatLng lngLatPair(const QJsonValue &v) {
    const QJsonArray a = v.toArray();
    // toArray() of anything but an array is an empty array, and the size is tested before the
    // elements are read, so a missing point ends in the throw.
    if (!v.isArray() || a.size() < 2 || !a[0].isDouble() || !a[1].isDouble())
        throw GeocodeFailure("a point is missing or malformed");
    // The order is swapped here: [19.04, 47.5] becomes latitude 47.5, longitude 19.04.
    return {a[1].toDouble(), a[0].toDouble()};
}

std::optional<QString> nonEmpty(const QString &s) {
    if (s.isEmpty()) return std::nullopt;
    return s;
}

QString photonLabel(const QJsonObject &properties) {
    const auto prop = [&properties](const char *key) {
        return trimmedText(properties.value(QLatin1String(key)));
    };
    const auto joinBlank = [](const QString &a, const QString &b) {
        // With one side empty the other is returned without a stray blank: "Fő utca" and no number
        // stay "Fő utca".
        return (a.isEmpty() || b.isEmpty() ? a + b : a + QLatin1Char(' ') + b).trimmed();
    };
    const QString name = prop("name");
    QString city = prop("city");
    // The first filled field wins, from city down to county, so a village without a "city" still
    // gets a place in its label.
    if (city.isEmpty()) city = prop("town");
    if (city.isEmpty()) city = prop("village");
    if (city.isEmpty()) city = prop("county");
    const QString lineOne = joinBlank(prop("street"), prop("housenumber"));
    const QString lineTwo = joinBlank(prop("postcode"), city);
    QStringList parts;
    if (!name.isEmpty()) parts.append(name);
    // Each line is left out when it equals the name, so a hit named after its own address is not
    // written twice. Name "Vár", street "Fő utca", number "1", postcode "1011" and city "Budapest"
    // give "Vár, Fő utca 1, 1011 Budapest".
    if (!lineOne.isEmpty() && lineOne != name) parts.append(lineOne);
    if (!lineTwo.isEmpty() && lineTwo != name) parts.append(lineTwo);
    return parts.join(QStringLiteral(", "));
}

QCoro::Task<QList<GeoResult>> searchGoogle(ImplPtr d, QString text, int limit,
                                           std::optional<LatLng> bias = std::nullopt) {
    QList<GeoResult> out;
    try {
        QByteArray q = "/maps/api/place/textsearch/json?query=" + component(text) +
                       "&key=" + component(GoogleConfig::apiKey()) + "&language=hu&region=hu";
        if (bias)
            q += "&location=" + decimal(bias->lat) + ',' + decimal(bias->lng) + "&radius=30000";
        const QJsonObject root =
            parseObject(co_await httpGet(d, serviceUrl(GoogleConfig::placesBase(), q)));
        // Any other status gives an empty list, the same as a failure, and the callers go on to
        // the next service.
        if (root.value(u"status").toString() != QLatin1String("OK")) co_return out;
        const QJsonArray results = root.value(u"results").toArray();
        // The request carries no limit, so it is applied here. It counts entries looked at, not
        // hits kept: one skipped for lacking coordinates still uses up a place.
        for (qsizetype i = 0; i < results.size() && i < limit; ++i) {
            const QJsonObject r = results[i].toObject();
            const QJsonObject loc = r.value(u"geometry").toObject().value(u"location").toObject();
            if (!loc.value(u"lat").isDouble() || !loc.value(u"lng").isDouble()) continue;
            const QString name = trimmedText(r.value(u"name"));
            const QString address = stripCountry(trimmedText(r.value(u"formatted_address")));
            QStringList parts;
            if (!name.isEmpty()) parts.append(name);
            if (!address.isEmpty() && !(parts.size() == 1 && parts[0] == address))
                parts.append(address);
            QString label = parts.join(QStringLiteral(", "));
            // With neither name nor address the searched text serves as the label, so the list has
            // no blank row.
            if (label.isEmpty()) label = text;
            out.append({label,
                        {loc.value(u"lat").toDouble(), loc.value(u"lng").toDouble()},
                        nonEmpty(address)});
        }
    } catch (const std::exception &) {
        out.clear();
    }
    co_return out;
}

QCoro::Task<QList<GeoResult>> searchPhoton(ImplPtr d, QString text, std::optional<LatLng> bias,
                                           int limit) {
    QList<GeoResult> out;
    try {
        QByteArray q = "/api/?q=" + component(text) + "&limit=" + QByteArray::number(limit) +
                       "&bbox=16.11,45.74,22.90,48.58";
        if (bias) q += "&lat=" + decimal(bias->lat) + "&lon=" + decimal(bias->lng);
        const QJsonObject root =
            parseObject(co_await httpGet(d, serviceUrl(AppConfig::photonBase(), q)));
        QSet<QString> labels;
        for (const QJsonValue &fv : root.value(u"features").toArray()) {
            const QJsonObject f = fv.toObject();
            const QJsonValue coords = f.value(u"geometry").toObject().value(u"coordinates");
            // A feature with a missing or too short coordinate list is skipped alone, unlike one
            // whose coordinates are of the wrong type.
            if (!coords.isArray() || coords.toArray().size() < 2) continue;
            const LatLng pos = lngLatPair(coords);  // a coordinate that is no number fails all
            const QString label = photonLabel(f.value(u"properties").toObject());
            // The first hit with a given label stays; later ones would look identical in a result
            // list even if their points differ.
            if (label.isEmpty() || labels.contains(label)) continue;
            labels.insert(label);
            out.append({label, pos, std::nullopt});
        }
    } catch (const std::exception &) {
        // Hits gathered before the exception are dropped too: a bad third feature also discards
        // the first two.
        out.clear();
    }
    co_return out;
}

std::optional<double> coordinate(const QJsonValue &v) {
    // Nominatim writes its coordinates as strings, such as "47.4979"; plain numbers are accepted
    // as well. Text that is not a number gives none, and the caller then skips just that hit.
    if (v.isDouble()) return v.toDouble();
    bool ok = false;
    const double x = v.toString().trimmed().toDouble(&ok);
    if (!v.isString() || !ok) return std::nullopt;
    return x;
}

QCoro::Task<QList<GeoResult>> searchNominatim(ImplPtr d, QString text, int limit) {
    QList<GeoResult> out;
    try {
        const QByteArray q = "/search?q=" + component(text) +
                             "&format=jsonv2&limit=" + QByteArray::number(limit) +
                             "&accept-language=hu&countrycodes=hu&addressdetails=1";
        // A superseded search returns an empty list, which the merge treats like no hits. The wait
        // for a turn is not part of the time-out, which starts only in httpGet.
        if (!co_await waitForNominatimTurn()) co_return out;
        const QJsonDocument doc = parseJson(co_await httpGet(
            d, serviceUrl(AppConfig::nominatimBase(), q), GeocodeService::kNominatimUserAgent));
        if (!doc.isArray()) co_return out;
        for (const QJsonValue &ev : doc.array()) {
            const QJsonObject e = ev.toObject();
            const std::optional<double> lat = coordinate(e.value(u"lat"));
            const std::optional<double> lon = coordinate(e.value(u"lon"));
            if (!lat || !lon) continue;
            const bool hasName = e.value(u"name").isString();
            const QString name = trimmedText(e.value(u"name"));
            const QString display = trimmedText(e.value(u"display_name"));
            QStringList parts;
            for (const QString &p : display.split(QLatin1Char(','))) parts.append(p.trimmed());
            // display_name usually starts with the name itself. For the name "Vár" and "Vár, Fő
            // utca, Buda, Budapest, 1011, Magyarország", the first part goes, the next three form
            // the address "Fő utca, Buda, Budapest", and the label is "Vár, Fő utca, Buda,
            // Budapest".
            if (hasName && !parts.isEmpty() && parts.first() == name) parts.removeFirst();
            const QString address = stripCountry(parts.mid(0, 3).join(QStringLiteral(", ")));
            // stripCountry runs again over the joined text: it removes the dangling comma left
            // when the address is empty and a part that repeats the name.
            QString label = hasName && !name.isEmpty()
                                ? stripCountry(name + QStringLiteral(", ") + address)
                                : address;
            if (label.isEmpty()) label = stripCountry(display);
            out.append({label, {*lat, *lon}, nonEmpty(address)});
        }
    } catch (const std::exception &) {
        out.clear();
    }
    co_return out;
}

QByteArray mapboxPlaces(const QString &target, const QByteArray &query) {
    // The searched text is part of the path here, so component() must encode a '/' in it. `query`
    // has to start with '&', because the token has already opened the query string.
    return "/geocoding/v5/mapbox.places/" + component(target) +
           ".json?access_token=" + component(MapboxConfig::accessToken()) + query;
}

QCoro::Task<QList<GeoResult>> searchMapbox(ImplPtr d, QString text, int limit) {
    QList<GeoResult> out;
    try {
        const QByteArray q =
            mapboxPlaces(text, "&limit=" + QByteArray::number(limit) +
                                   "&language=hu&country=hu"
                                   "&types=address,place,poi,locality,neighborhood");
        const QJsonObject root =
            parseObject(co_await httpGet(d, serviceUrl(MapboxConfig::apiBase(), q)));
        for (const QJsonValue &fv : root.value(u"features").toArray()) {
            const QJsonObject f = fv.toObject();
            const LatLng pos = lngLatPair(f.value(u"center"));  // a feature without one fails all
            const QJsonValue placeName = f.value(u"place_name");
            // place_name is preferred and "text" is the fallback; when neither is a string the hit
            // stays in the list with an empty label.
            const QJsonValue name = placeName.isString() ? placeName : f.value(u"text");
            out.append({name.isString() ? name.toString() : QString(), pos, std::nullopt});
        }
    } catch (const std::exception &) {
        out.clear();
    }
    co_return out;
}

QCoro::Task<std::optional<LatLng>> geocodeWith(ImplPtr d, QString text) {
    const QString key = text.trimmed();
    if (key.isEmpty()) co_return std::nullopt;
    auto &cache = geocodeCache();
    // The value is copied out at once and no iterator is kept across a co_await, where another
    // call could insert and rehash. Two calls for the same new text may both ask; the later answer
    // overwrites the earlier one.
    if (const auto it = cache.constFind(key); it != cache.constEnd()) co_return *it;

    if (GoogleConfig::hasKey()) {
        const QList<GeoResult> hits = co_await searchGoogle(d, key, 1);
        // An empty list may mean no hit or a failed request, so nothing is remembered here and
        // Mapbox decides.
        if (!hits.isEmpty()) {
            cache.insert(key, hits.first().pos);
            co_return hits.first().pos;
        }
    }
    try {
        const QByteArray q = mapboxPlaces(key, "&limit=1&country=hu");
        const QJsonObject root =
            parseObject(co_await httpGet(d, serviceUrl(MapboxConfig::apiBase(), q)));
        // Only a feature list that is there and empty is a miss; an answer without one (an
        // error such as a refused token or a rate limit) is a failure and is not remembered.
        if (!root.value(u"features").isArray()) co_return std::nullopt;
        const QJsonArray features = root.value(u"features").toArray();
        if (features.isEmpty()) {
            cache.insert(key, std::nullopt);
            co_return std::nullopt;
        }
        // A malformed first feature throws here, before the insert, so it is not cached as a miss.
        const LatLng pos = lngLatPair(features.first().toObject().value(u"center"));
        cache.insert(key, pos);
        co_return pos;
    } catch (const std::exception &) {
        co_return std::nullopt;  // not remembered: the next call asks again
    }
}

QCoro::Task<QList<GeoResult>> searchWith(ImplPtr d, QString text, std::optional<LatLng> bias,
                                         int limit) {
    const QString query = text.trimmed();
    if (query.isEmpty()) co_return QList<GeoResult>{};
    if (GoogleConfig::hasKey()) {
        QList<GeoResult> google = co_await searchGoogle(d, query, limit, bias);
        if (!google.isEmpty()) co_return google;
    }
    // Both start now; the merge takes Photon's first whichever answers first.
    QCoro::Task<QList<GeoResult>> photonTask = searchPhoton(d, query, bias, limit);
    // A QCoro task runs on being called, up to its first suspension, so this request does not wait
    // for Photon's. Awaiting them in turn costs only the time of the slower one.
    QCoro::Task<QList<GeoResult>> nominatimTask = searchNominatim(d, query, limit);
    const QList<GeoResult> photon = co_await std::move(photonTask);
    const QList<GeoResult> nominatim = co_await std::move(nominatimTask);
    // Each list has its own limit, so with 8 the merged list may hold up to 16 hits.
    QList<GeoResult> merged = GeocodeService::mergeByPoint(photon, nominatim);
    if (!merged.isEmpty()) co_return merged;
    // Reached when both lists are empty, whether through no hits, failures or a superseded
    // Nominatim turn.
    co_return co_await searchMapbox(d, query, limit);
}

QCoro::Task<std::optional<QString>> reverseWith(ImplPtr d, LatLng point) {
    try {
        // Longitude first.
        const QByteArray q = "/geocoding/v5/mapbox.places/" + decimal(point.lng) + ',' +
                             decimal(point.lat) +
                             ".json?access_token=" + component(MapboxConfig::accessToken()) +
                             "&limit=1&language=hu&types=address,poi,place";
        const QJsonObject root =
            parseObject(co_await httpGet(d, serviceUrl(MapboxConfig::apiBase(), q)));
        const QJsonArray features = root.value(u"features").toArray();
        // A missing feature list reads as an empty array, so an error answer and a point without a
        // name both give none.
        if (features.isEmpty()) co_return std::nullopt;
        const QJsonValue name = features.first().toObject().value(u"place_name");
        if (!name.isString()) co_return std::nullopt;
        co_return name.toString();
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
}

}  // namespace

GeocodeService::GeocodeService(int timeoutMs) : d(std::make_shared<Impl>()) {
    // Zero or a negative value selects the default, so a request always has a time limit.
    d->timeoutMs = timeoutMs > 0 ? timeoutMs : kDefaultTimeoutMs;
}

GeocodeService::~GeocodeService() = default;

QCoro::Task<std::optional<LatLng>> GeocodeService::geocode(QString text) {
    // The coroutine gets its own copy of the shared pointer and the text, not `this`, so it
    // touches neither the service object nor the caller's string after a suspension.
    return geocodeWith(d, std::move(text));
}

QCoro::Task<QList<GeoResult>> GeocodeService::search(QString text, std::optional<LatLng> bias,
                                                     int limit) {
    return searchWith(d, std::move(text), bias, limit);
}

QCoro::Task<std::optional<QString>> GeocodeService::reverse(LatLng point) {
    return reverseWith(d, point);
}

QString GeocodeService::positionKey(const LatLng &p) {
    // asprintf writes a decimal point in every locale, so the comma only separates the two
    // numbers. Rounding decides equality: 47.49791 and 47.49794 share "47.4979", while 47.49796
    // becomes "47.4980" despite being nearly as close.
    return QString::asprintf("%.4f,%.4f", p.lat, p.lng);
}

QList<GeoResult> GeocodeService::mergeByPoint(const QList<GeoResult> &first,
                                              const QList<GeoResult> &second) {
    QList<GeoResult> out;
    QSet<QString> seen;
    for (const QList<GeoResult> *list : {&first, &second}) {
        for (const GeoResult &hit : *list) {
            const QString key = positionKey(hit.pos);
            // The earlier hit wins whole, nothing is combined: in search() a Photon hit without an
            // address displaces a Nominatim hit at the same point that has one. Duplicates within
            // one list are dropped as well.
            if (seen.contains(key)) continue;
            seen.insert(key);
            out.append(hit);
        }
    }
    return out;
}
