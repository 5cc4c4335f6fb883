// The project map's layer and drawing records: the read defaults, the coordinates JSON and the
// rows a list read leaves out.
#include <QJsonArray>

#include <gtest/gtest.h>

#include "json_row.h"
#include "models/map_feature.h"
#include "models/map_layer_row.h"

namespace {

// Missing and null columns must give the same values here, so the first two rows of the table
// expect identical results.
TEST(MapLayerRowTest, ReadDefaults) {
    struct Case {
        const char *json;
        QString nev, szin;
        bool lathato;
    };
    // A value of the wrong kind is not interpreted for lathato: the text "no" still gives true,
    // and of these rows just the JSON false turns it off. The fractional sorrend 2.7 is there to
    // show that it does not stop the read.
    const Case cases[] = {
        {R"({"id": 1})", "", "#E53935", true},
        {R"({"id": 2, "nev": null, "szin": null, "lathato": null})", "", "#E53935", true},
        {R"({"id": 3, "nev": "Díszlet", "szin": "#43A047", "lathato": false, "sorrend": 2.7})",
         "Díszlet", "#43A047", false},
        // A text column holding another kind of value reads as its text.
        {R"({"id": 4, "nev": 12, "szin": true, "lathato": "no"})", "12", "true", true},
    };
    for (const Case &c : cases) {
        const MapLayerRow l = MapLayerRow::fromMap(row(c.json));
        EXPECT_EQ(l.nev, c.nev) << c.json;
        EXPECT_EQ(l.szin, c.szin) << c.json;
        EXPECT_EQ(l.lathato, c.lathato) << c.json;
    }
    // An id has to be a whole number, so 1.5 fails although a sorrend of 2.7 is accepted above; a
    // sorrend that is text fails as well.
    EXPECT_THROW(MapLayerRow::fromMap(row(R"({"id": 1.5})")), MapFormatError);
    EXPECT_THROW(MapLayerRow::fromMap(row(R"({"id": 1, "sorrend": "első"})")), MapFormatError);
}

TEST(MapFeatureTest, ReadDefaultsAndCoordinates) {
    const MapFeature bare = MapFeature::fromMap(row(R"({"id": 7})"));
    EXPECT_EQ(bare.layerId, 0);
    EXPECT_EQ(bare.tipus, "pin");
    EXPECT_EQ(bare.nev, "");
    EXPECT_EQ(bare.leiras, "");
    // Colour and icon stay nullopt rather than becoming empty text, unlike nev and leiras, so "not
    // set" remains distinguishable.
    EXPECT_EQ(bare.szin, std::nullopt);
    EXPECT_EQ(bare.ikon, std::nullopt);
    EXPECT_TRUE(bare.coords.isEmpty());

    const MapFeature full = MapFeature::fromMap(row(
        R"({"id": 8, "layer_id": 3.9, "tipus": "körív", "nev": "Daru", "leiras": 5,
            "szin": "#1E88E5", "ikon": "car",
            "coords": [[47.5, 19], "x", [1], [47.6, 19.1, 5]]})"));
    // A fractional layer_id is cut, not rounded: 3.9 gives 3.
    EXPECT_EQ(full.layerId, 3);
    EXPECT_EQ(full.tipus, "körív");  // an unknown kind is kept
    EXPECT_EQ(full.leiras, "5");
    EXPECT_EQ(full.szin, QStringLiteral("#1E88E5"));
    EXPECT_EQ(full.ikon, QStringLiteral("car"));
    // Four items go in and two points come out. The text "x" and the one-number list [1] are
    // dropped without an error, and the surplus 5 in the last item is ignored.
    EXPECT_EQ(full.coords, (QList<MapPoint>{{47.5, 19.0}, {47.6, 19.1}}));

    // Colour and icon must be texts; a point must be a pair of numbers.
    for (const char *bad :
         {R"({"id": 1, "szin": 5})", R"({"id": 1, "ikon": true})", R"({"id": 1, "layer_id": "3"})",
          R"({"id": 1, "coords": [["47.5", 19]]})", R"({"id": 1, "coords": "47.5,19"})",
          R"({"id": "1"})"}) {
        // Compare with the dropped items above: a list long enough to be a pair but holding a text
        // throws, and so does a coords value that is not a list.
        EXPECT_THROW(MapFeature::fromMap(row(bad)), MapFormatError) << bad;
    }

    // Writing and reading back must give an equal list; the negative and zero values make sure
    // that neither is taken for a missing coordinate.
    const QList<MapPoint> points{{47.5, 19.04}, {-1.25, 0.0}};
    const QJsonArray json = MapFeature::coordsTo(points);
    EXPECT_EQ(json, (QJsonArray{QJsonArray{47.5, 19.04}, QJsonArray{-1.25, 0.0}}));
    EXPECT_EQ(MapFeature::coordsFrom(json), points);
}

TEST(MapFeatureTest, AnUnreadableRowIsLeftOutAndTheOthersRead) {
    // Rows two to four each fail differently: a text id, a bare number instead of an object, and a
    // null inside a coordinate pair.
    const QJsonArray rows{row(R"({"id": 1, "coords": [[47.5, 19]]})"),
                          row(R"({"id": "kettő"})"),
                          QJsonValue(3),
                          row(R"({"id": 4, "coords": [[null, 19]]})"),
                          row(R"({"id": 5})")};
    QList<MapSkippedRow> skipped;
    const QList<MapFeature> read = MapFeature::fromRows(rows, &skipped);
    // The size is asserted, not just expected, because the indexing below would run past the end
    // of a shorter list.
    ASSERT_EQ(read.size(), 2);
    EXPECT_EQ(read[0].id, 1);
    EXPECT_EQ(read[1].id, 5);
    ASSERT_EQ(skipped.size(), 3);
    EXPECT_EQ(skipped[0].id, QJsonValue("kettő"));
    // The bare 3 has no id to report, so its entry carries null, while the row with bad
    // coordinates still reports its own id 4.
    EXPECT_TRUE(skipped[1].id.isNull());
    EXPECT_EQ(skipped[2].id, QJsonValue(4));
    EXPECT_TRUE(skipped[2].reason.contains("coords")) << skipped[2].reason.toStdString();

    QList<MapSkippedRow> layerSkips;
    EXPECT_EQ(MapLayerRow::fromRows(QJsonArray{row(R"({"id": null})"), row(R"({"id": 2})")},
                                    &layerSkips)
                  .size(),
              1);
    EXPECT_EQ(layerSkips.size(), 1);
}

}  // namespace
