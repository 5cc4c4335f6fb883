#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace localbase {

// One place of the stand-in's gazetteer: a settlement, a sight, a street, a house or a postcode
// area, with what the geocoders of the outside services report about it.
struct Place {
    int id = 0;
    QString kind;  // "city", "town", "village", "poi", "street", "address", "postcode"
    QString name;  // empty for streets, houses and postcode areas
    QString street;
    QString housenumber;
    QString suburb;
    QString city;  // the settlement it lies in; a settlement names itself here
    QString county;
    QString postcode;
    QStringList aliases;
    QString osmClass;  // "tourism" of "tourism/attraction"
    QString osmType;   // "attraction"
    double lat = 0;
    double lon = 0;
    int rank = 0;        // importance: larger is better known
    double radiusM = 0;  // how far from its point a place still counts as "here"

    bool isSettlement() const;
    // "street housenumber", or the street alone.
    QString streetLine() const;
};

// The small fixed gazetteer of real Hungarian places that the stand-ins of the geocoding
// services answer from (compiled in from outside/gazetteer.json).
class Gazetteer {
public:
    // How query words meet the words of a place: whole words (Google, Nominatim) or prefixes, as
    // search-as-you-type services do (Photon, Mapbox).
    enum class Match { WholeWords, Prefixes };

    static const Gazetteer &instance();
    // Reads a gazetteer from its JSON text; throws std::runtime_error on a malformed one.
    static Gazetteer fromJson(const QByteArray &json);

    const QList<Place> &places() const { return places_; }
    // The settlement of that name, if the gazetteer has one.
    const Place *settlement(const QString &name) const;

    // The places that match `query`, best first: every word of the query that is not a number
    // must match a word of the place (its name, aliases, street, number, district, settlement or
    // postcode); numbers count when they match and are otherwise ignored, and at least one word
    // must match. With `near`, among equally good matches the closer come first.
    QList<const Place *> search(const QString &query, Match match,
                                std::optional<std::pair<double, double>> near = {}) const;

    // The most specific place (smallest radius) of the given kinds whose radius holds the point,
    // or none. An empty kind list allows every kind.
    const Place *placeAt(double lat, double lon, const QStringList &kinds = {}) const;

    // Lower-cased, without accents ("Fő utca" -> "fo utca").
    static QString fold(const QString &text);
    static QStringList words(const QString &text);
    static double distanceM(double lat1, double lon1, double lat2, double lon2);

private:
    QList<Place> places_;
};

}  // namespace localbase
