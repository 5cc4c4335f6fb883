/*
 * Measures distances, lengths and areas on the earth, tests points against segments and polygons,
 * and turns the measurements into display text. Points arrive in degrees, and every trigonometric
 * step converts them to radians first. One ellipsoid formula sits under distanceM, on which both
 * segmentDistM and lengthM rest, so they share its rounding and its fallback to 0. The segment
 * projection and the polygon test work on plain coordinates instead, and the area uses a sphere.
 * The functions keep no state, so they can be called in any order.
 */
#include "services/projectmap/map_geometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace map_geometry {

namespace {

constexpr double kPi = std::numbers::pi;

double radians(double degrees) {
    return degrees * kPi / 180.0;
}

// Vincenty's inverse formula on WGS-84; NaN when the iteration does not settle (nearly
// antipodal points), which the caller counts as 0.
double vincenty(const LatLng &p1, const LatLng &p2) {
    constexpr double a = 6378137.0;
    constexpr double f = 1 / 298.257223563;
    // The polar radius, derived from the equatorial radius and the flattening so the three cannot
    // disagree.
    constexpr double b = (1 - f) * a;
    const double L = radians(p2.lng - p1.lng);
    // Reduced latitudes: they map the ellipsoid onto an auxiliary sphere, where the loop solves
    // for the longitude difference lambda.
    const double U1 = std::atan((1 - f) * std::tan(radians(p1.lat)));
    const double U2 = std::atan((1 - f) * std::tan(radians(p2.lat)));
    const double sinU1 = std::sin(U1), cosU1 = std::cos(U1);
    const double sinU2 = std::sin(U2), cosU2 = std::cos(U2);
    double lambda = L, lambdaP = 0;
    double sinSigma = 0, cosSigma = 0, sigma = 0, cosSqAlpha = 0, cos2SigmaM = 0;
    int iterations = 200;
    do {
        const double sinLambda = std::sin(lambda), cosLambda = std::cos(lambda);
        sinSigma = std::sqrt((cosU2 * sinLambda) * (cosU2 * sinLambda) +
                             (cosU1 * sinU2 - sinU1 * cosU2 * cosLambda) *
                                 (cosU1 * sinU2 - sinU1 * cosU2 * cosLambda));
        // Leaving here also protects the division by sinSigma below.
        if (sinSigma == 0) return 0;  // the same point
        cosSigma = sinU1 * sinU2 + cosU1 * cosU2 * cosLambda;
        sigma = std::atan2(sinSigma, cosSigma);
        const double sinAlpha = cosU1 * cosU2 * sinLambda / sinSigma;
        cosSqAlpha = 1 - sinAlpha * sinAlpha;
        // On a line along the equator cosSqAlpha is 0, so the term is set to 0 instead of dividing
        // by it.
        cos2SigmaM = cosSqAlpha != 0 ? cosSigma - 2 * sinU1 * sinU2 / cosSqAlpha : 0;
        const double C = f / 16 * cosSqAlpha * (4 + f * (4 - 3 * cosSqAlpha));
        lambdaP = lambda;
        lambda = L + (1 - C) * f * sinAlpha *
                         (sigma + C * sinSigma *
                                      (cos2SigmaM + C * cosSigma * (-1 + 2 * cos2SigmaM * cos2SigmaM)));
    } while (std::abs(lambda - lambdaP) > 1e-12 && --iterations > 0);
    // The counter drops only after a round that has not settled, so 0 means that all 200 rounds
    // were used up.
    if (iterations == 0) return std::nan("");
    const double uSq = cosSqAlpha * (a * a - b * b) / (b * b);
    const double A = 1 + uSq / 16384 * (4096 + uSq * (-768 + uSq * (320 - 175 * uSq)));
    const double B = uSq / 1024 * (256 + uSq * (-128 + uSq * (74 - 47 * uSq)));
    const double deltaSigma =
        B * sinSigma *
        (cos2SigmaM + B / 4 *
                          (cosSigma * (-1 + 2 * cos2SigmaM * cos2SigmaM) -
                           B / 6 * cos2SigmaM * (-3 + 4 * sinSigma * sinSigma) *
                               (-3 + 4 * cos2SigmaM * cos2SigmaM)));
    return b * A * (sigma - deltaSigma);
}

}  // namespace

double distanceM(const LatLng &a, const LatLng &b) {
    // Rounding keeps NaN as NaN, so the finite test still catches it afterwards.
    const double d = std::round(vincenty(a, b));
    return std::isfinite(d) ? d : 0.0;
}

double hitRadiusM(const LatLng &p, double zoom) {
    // At zoom 16 on the equator a pixel is about 2.39 m, giving a radius of about 52.6 m; at
    // latitude 60 it is half that.
    return 156543.03 * std::cos(radians(p.lat)) / std::pow(2.0, zoom) * 22.0;
}

LatLng nearestOnSegment(const LatLng &p, const LatLng &a, const LatLng &b) {
    const double k = std::cos(radians(p.lat));
    const double dx = (b.lng - a.lng) * k;
    const double dy = b.lat - a.lat;
    const double len = dx * dx + dy * dy;
    // len is the squared length. When both ends coincide it is 0, and t = 0 yields `a`.
    double t = len == 0 ? 0 : ((p.lng * k - a.lng * k) * dx + (p.lat - a.lat) * dy) / len;
    // Beyond either end the nearest point is that end, not a point on the extended line.
    t = std::clamp(t, 0.0, 1.0);
    return {a.lat + t * dy, k != 0 ? (a.lng * k + t * dx) / k : a.lng};
}

double segmentDistM(const LatLng &p, const LatLng &a, const LatLng &b) {
    return distanceM(p, nearestOnSegment(p, a, b));
}

bool inPolygon(const LatLng &p, const QList<LatLng> &corners) {
    bool inside = false;
    if (corners.isEmpty()) return false;
    qsizetype j = corners.size() - 1;
    for (qsizetype i = 0; i < corners.size(); ++i) {
        const LatLng &ci = corners[i], &cj = corners[j];
        // One strict and one non-strict side count a corner level with `p` once, and skip
        // horizontal edges, so the division below never meets a zero.
        if ((ci.lat > p.lat) != (cj.lat > p.lat)) {
            const double x = ci.lng + (cj.lng - ci.lng) * (p.lat - ci.lat) / (cj.lat - ci.lat);
            // For the square (0,0), (0,2), (2,2), (2,0) and p = (1,1), only the edge at longitude
            // 2 lies beyond `p`: one flip, so inside.
            if (p.lng < x) inside = !inside;
        }
        j = i;
    }
    return inside;
}

double lengthM(const QList<LatLng> &points) {
    double sum = 0;
    // Each leg is rounded before adding: three legs of 1.4 m give 3, not 4.
    for (qsizetype i = 1; i < points.size(); ++i) sum += distanceM(points[i - 1], points[i]);
    return sum;
}

double areaM2(const QList<LatLng> &points) {
    if (points.size() < 3) return 0;
    double s = 0;
    for (qsizetype i = 0; i < points.size(); ++i) {
        const LatLng &p = points[i];
        // The modulo joins the last point to the first, so callers need not repeat the first
        // point.
        const LatLng &next = points[(i + 1) % points.size()];
        s += (radians(next.lng) - radians(p.lng)) *
             (2 + std::sin(radians(p.lat)) + std::sin(radians(next.lat)));
    }
    // The sum's sign follows the drawing direction; abs makes both directions give the same area.
    return std::abs(s * 6378137.0 * 6378137.0 / 2.0);
}

QString fmtLen(double metres) {
    if (metres >= 1000) return QString::number(metres / 1000, 'f', 2) + QStringLiteral(" km");
    // 999.6 is below the threshold, yet rounds to "1000 m".
    return QString::number(std::llround(metres)) + QStringLiteral(" m");
}

QString fmtArea(double squareMetres) {
    if (squareMetres >= 10000)
        return QString::number(squareMetres / 10000, 'f', 1) + QStringLiteral(" ha");
    return QString::number(std::llround(squareMetres)) + QStringLiteral(" m²");
}

}  // namespace map_geometry
