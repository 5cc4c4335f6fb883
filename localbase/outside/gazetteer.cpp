/*
 * Loads a fixed list of places from JSON and answers lookups over it by settlement name, by query
 * words and by coordinates. search() passes both the query and the place's texts through words(),
 * which folds case and accents, so the two sides meet in the same form. It then ranks its hits,
 * while placeAt() picks the tightest radius around a point; both measure with distanceM(). The
 * pointers handed out lead into the gazetteer's own list, so they hold only while that object
 * lives unchanged.
 */
#include "localbase/outside/gazetteer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace localbase {

bool Place::isSettlement() const {
    return kind == QLatin1String("city") || kind == QLatin1String("town") ||
           kind == QLatin1String("village");
}

QString Place::streetLine() const {
    if (street.isEmpty()) return {};
    return housenumber.isEmpty() ? street : street + QLatin1Char(' ') + housenumber;
}

const Gazetteer &Gazetteer::instance() {
    // Built on the first call and kept for the rest of the run. If loading throws, the static
    // stays uninitialised and the next call tries again.
    static const Gazetteer gazetteer = [] {
        QFile f(QStringLiteral(":/localbase/outside/gazetteer.json"));
        if (!f.open(QIODevice::ReadOnly))
            throw std::runtime_error("the compiled-in gazetteer is missing");
        return fromJson(f.readAll());
    }();
    return gazetteer;
}

Gazetteer Gazetteer::fromJson(const QByteArray &json) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
    // A document whose top level is not an object yields an empty object here, so the one check
    // for "places" covers that case too.
    if (err.error != QJsonParseError::NoError || !doc.object().value(u"places").isArray())
        throw std::runtime_error("the gazetteer is not a JSON object with a list of places");
    Gazetteer g;
    int id = 0;
    for (const QJsonValue &v : doc.object().value(u"places").toArray()) {
        const QJsonObject o = v.toObject();
        Place p;
        // Ids are 1-based positions in the JSON list, so reordering the list renumbers the places
        // and changes the place ids built from them.
        p.id = ++id;
        p.kind = o.value(u"kind").toString();
        p.name = o.value(u"name").toString();
        p.street = o.value(u"street").toString();
        p.housenumber = o.value(u"housenumber").toString();
        p.suburb = o.value(u"suburb").toString();
        p.city = o.value(u"city").toString();
        // Overrides any "city" given in the JSON, so that a settlement is found and reported under
        // its own name.
        if (p.isSettlement()) p.city = p.name;
        p.county = o.value(u"county").toString();
        p.postcode = o.value(u"postcode").toString();
        for (const QJsonValue &a : o.value(u"aliases").toArray()) p.aliases.append(a.toString());
        const QString osm = o.value(u"osm").toString();
        p.osmClass = osm.section(QLatin1Char('/'), 0, 0);
        p.osmType = osm.section(QLatin1Char('/'), 1, 1);
        // One incomplete place rejects the whole gazetteer. Without this check a missing
        // coordinate would quietly become 0 and put the place at latitude or longitude 0.
        if (!o.value(u"lat").isDouble() || !o.value(u"lon").isDouble() || p.kind.isEmpty())
            throw std::runtime_error("a gazetteer place lacks its kind or coordinates");
        p.lat = o.value(u"lat").toDouble();
        p.lon = o.value(u"lon").toDouble();
        p.rank = o.value(u"rank").toInt();
        p.radiusM = o.value(u"radius_m").toDouble(100);
        g.places_.append(p);
    }
    return g;
}

// Compares the name exactly, accents and case included, unlike search(). If two settlements share
// a name, the first in the list wins.
const Place *Gazetteer::settlement(const QString &name) const {
    for (const Place &p : places_)
        if (p.isSettlement() && p.name == name) return &p;
    return nullptr;
}

QString Gazetteer::fold(const QString &text) {
    // Form D splits "ő" into "o" and a combining mark, and the loop drops the mark. Letters
    // without such a decomposition keep their shape.
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString out;
    out.reserve(decomposed.size());
    for (const QChar c : decomposed)
        if (c.category() != QChar::Mark_NonSpacing) out.append(c.toLower());
    return out;
}

// Cuts at whatever is not a letter or digit: "Fő utca 12/A" gives "fo", "utca", "12", "a". Text of
// punctuation alone gives an empty list.
QStringList Gazetteer::words(const QString &text) {
    QStringList out;
    QString cur;
    for (const QChar c : fold(text)) {
        if (c.isLetterOrNumber()) {
            cur.append(c);
        } else if (!cur.isEmpty()) {
            out.append(cur);
            cur.clear();
        }
    }
    if (!cur.isEmpty()) out.append(cur);
    return out;
}

// Great-circle distance in metres by the haversine formula, from coordinates in degrees.
double Gazetteer::distanceM(double lat1, double lon1, double lat2, double lon2) {
    constexpr double kEarthRadiusM = 6371000.0;
    constexpr double kRad = M_PI / 180.0;
    const double dLat = (lat2 - lat1) * kRad;
    const double dLon = (lon2 - lon1) * kRad;
    const double a =
        std::sin(dLat / 2) * std::sin(dLat / 2) +
        std::cos(lat1 * kRad) * std::cos(lat2 * kRad) * std::sin(dLon / 2) * std::sin(dLon / 2);
    // Rounding can push the root slightly above 1 for opposite points, where asin would return
    // NaN.
    return 2 * kEarthRadiusM * std::asin(std::min(1.0, std::sqrt(a)));
}

QList<const Place *> Gazetteer::search(const QString &query, Match match,
                                       std::optional<std::pair<double, double>> near) const {
    const QStringList queryWords = words(query);
    if (queryWords.isEmpty()) return {};
    const QString foldedQuery = queryWords.join(QLatin1Char(' '));

    struct Scored {
        const Place *place;
        int score;
        bool exactName;
        double distance;
    };
    QList<Scored> hits;
    for (const Place &p : places_) {
        QStringList hay;
        // The county is not among the searched texts, so a query word that only names the county
        // rules the place out.
        for (const QString &t : {p.name, p.street, p.housenumber, p.suburb, p.city, p.postcode})
            hay += words(t);
        for (const QString &a : p.aliases) hay += words(a);

        int matched = 0;
        bool ok = true;
        for (const QString &w : queryWords) {
            const bool found = std::any_of(hay.begin(), hay.end(), [&](const QString &h) {
                return match == Match::Prefixes ? h.startsWith(w) : h == w;
            });
            if (found) {
                ++matched;
            } else {
                bool number = false;
                // A house number the gazetteer lacks must not hide its street: "Fő utca 99" still
                // finds the street with a score of 2, while a listed house 99 there scores 3 and
                // comes first. "12a" does not parse as a number and has to match.
                w.toLongLong(&number);
                if (!number) {
                    ok = false;
                    break;
                }
            }
        }
        // Drops places that got through only because the query's unmatched words were all numbers.
        if (!ok || matched == 0) continue;
        bool exact = words(p.name).join(QLatin1Char(' ')) == foldedQuery;
        for (const QString &a : p.aliases)
            exact = exact || words(a).join(QLatin1Char(' ')) == foldedQuery;
        const double d = near ? distanceM(near->first, near->second, p.lat, p.lon) : 0.0;
        hits.append({&p, matched, exact, d});
    }
    // Distance decides only after score, exact name and rank are equal. The sort is stable, so
    // full ties, such as equal ranks without a `near` point, keep the gazetteer's order.
    std::stable_sort(hits.begin(), hits.end(), [](const Scored &a, const Scored &b) {
        if (a.score != b.score) return a.score > b.score;
        if (a.exactName != b.exactName) return a.exactName;
        if (a.place->rank != b.place->rank) return a.place->rank > b.place->rank;
        return a.distance < b.distance;
    });
    QList<const Place *> out;
    for (const Scored &s : hits) out.append(s.place);
    return out;
}

const Place *Gazetteer::placeAt(double lat, double lon, const QStringList &kinds) const {
    const Place *best = nullptr;
    double bestDistance = 0;
    for (const Place &p : places_) {
        if (!kinds.isEmpty() && !kinds.contains(p.kind)) continue;
        const double d = distanceM(lat, lon, p.lat, p.lon);
        if (d > p.radiusM) continue;
        // A sight of radius 100 inside a town of radius 5000 wins even if the town's point is
        // closer; distance only settles equal radii.
        if (!best || p.radiusM < best->radiusM ||
            (p.radiusM == best->radiusM && d < bestDistance)) {
            best = &p;
            bestDistance = d;
        }
    }
    return best;
}

}  // namespace localbase
