#pragma once

#include <QList>
#include <QString>

#include "platform/mapview/geo.h"

// The project map's measuring and hit-testing arithmetic on latitude and longitude degrees.
// Distances are in whole metres on the WGS-84 ellipsoid (Vincenty's inverse formula); a result
// that is not a finite number counts as 0.
namespace map_geometry {

// The distance of two points, rounded to the nearest whole metre.
double distanceM(const LatLng &a, const LatLng &b);
// 22 screen pixels in metres at `zoom` at the point's latitude (256-pixel Web Mercator tiles).
double hitRadiusM(const LatLng &p, double zoom);
// The distance from `p` to the segment from `a` to `b`: the nearest point is found in a plane
// whose longitudes are scaled by cos(latitude of p), then measured as above.
double segmentDistM(const LatLng &p, const LatLng &a, const LatLng &b);
// The point of the segment from `a` to `b` nearest to `p`, in the plane segmentDistM uses.
LatLng nearestOnSegment(const LatLng &p, const LatLng &a, const LatLng &b);
// Even-odd crossing test, latitude as the first axis; the corners are not closed.
bool inPolygon(const LatLng &p, const QList<LatLng> &corners);
// The sum of the whole-metre distances of consecutive points; 0 for fewer than two.
double lengthM(const QList<LatLng> &points);
// The area of the spherical polygon (sphere of radius 6378137 m); 0 for fewer than three.
double areaM2(const QList<LatLng> &points);
// "1.25 km" from 1000 m on, else "850 m"; the threshold is tested before rounding.
QString fmtLen(double metres);
// "1.5 ha" from 10000 m² on, else "420 m²".
QString fmtArea(double squareMetres);

}  // namespace map_geometry
