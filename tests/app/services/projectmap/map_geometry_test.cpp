// The project map's measuring arithmetic: distances, hit radius, segment distance, the area
// formula and the display formats.
#include <gtest/gtest.h>

#include <cmath>

#include "services/projectmap/map_geometry.h"

namespace {

using namespace map_geometry;

TEST(MapGeometryTest, MeasuringATriangle) {
    const LatLng a{47.5, 19.0}, b{47.501, 19.0}, c{47.501, 19.001};
    EXPECT_EQ(distanceM(a, b), 111);
    EXPECT_EQ(distanceM(b, c), 75);
    EXPECT_EQ(lengthM({a, b, c}), 186);
    EXPECT_EQ(std::llround(areaM2({a, b, c})), 4186);
    EXPECT_EQ(QStringLiteral("Táv: %1 · Terület: %2")
                  .arg(fmtLen(lengthM({a, b, c})), fmtArea(areaM2({a, b, c}))),
              "Táv: 186 m · Terület: 4186 m²");
    // Fewer points, the same point twice, and nearly antipodal points give numbers, never NaN.
    EXPECT_EQ(lengthM({a}), 0);
    EXPECT_EQ(areaM2({a, b}), 0);
    EXPECT_EQ(distanceM(a, a), 0);
    EXPECT_TRUE(std::isfinite(distanceM({0, 0}, {0.5, 179.7})));
    EXPECT_EQ(segmentDistM(a, b, b), distanceM(a, b));  // a segment of no length
}

TEST(MapGeometryTest, Formats) {
    const struct {
        double value;
        bool area;
        const char *text;
    } cases[] = {
        {850.4, false, "850 m"},   {999.6, false, "1000 m"}, {1000, false, "1.00 km"},
        {1250, false, "1.25 km"},  {420.2, true, "420 m²"},  {9999.7, true, "10000 m²"},
        {10000, true, "1.0 ha"},   {15000, true, "1.5 ha"},  {0, false, "0 m"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.area ? fmtArea(c.value) : fmtLen(c.value), QString::fromUtf8(c.text))
            << c.value;
    }
}

TEST(MapGeometryTest, HitRadiusAndShapes) {
    EXPECT_NEAR(hitRadiusM({47.5, 19.0}, 18), 8.88, 0.01);
    EXPECT_NEAR(hitRadiusM({47.5, 19.0}, 15), 71.0, 0.1);
    // A segment west to east; the point north of its middle, beyond its ends, on it.
    const LatLng a{47.5, 19.0}, b{47.5, 19.01};
    EXPECT_EQ(segmentDistM({47.5001, 19.005}, a, b), 11);
    EXPECT_EQ(segmentDistM({47.5, 19.02}, a, b), distanceM({47.5, 19.02}, b));
    EXPECT_EQ(segmentDistM({47.5, 19.005}, a, b), 0);
    const QList<LatLng> square{{47.5, 19.0}, {47.5, 19.01}, {47.51, 19.01}, {47.51, 19.0}};
    EXPECT_TRUE(inPolygon({47.505, 19.005}, square));
    EXPECT_FALSE(inPolygon({47.515, 19.005}, square));
    EXPECT_FALSE(inPolygon({47.505, 19.015}, square));
    EXPECT_FALSE(inPolygon({47.505, 19.005}, {}));
}

}  // namespace
