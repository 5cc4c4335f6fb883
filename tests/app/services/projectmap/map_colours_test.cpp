// The project map's colour rules and pin icons.
#include <gtest/gtest.h>

#include "services/projectmap/map_colours.h"

namespace {

using namespace map_colours;

// Six hex digits, with or without "#", get an opaque alpha, while eight digits carry their own
// alpha first, so "#80E53935" stays 0x80E53935. Three digits are not widened as in CSS: "#abc" is
// read as the plain number 0x00000ABC, with zero alpha. A leading space or minus sign falls back
// to kDefault.
TEST(MapColoursTest, ColourTexts) {
    const struct {
        std::optional<QString> text;
        QRgb colour;
    } cases[] = {
        {QStringLiteral("#E53935"), 0xFFE53935},   {QStringLiteral("E53935"), 0xFFE53935},
        {QStringLiteral("#1e88e5"), 0xFF1E88E5},   {QStringLiteral("#80E53935"), 0x80E53935},
        {QStringLiteral("#abc"), 0x00000ABC},      {QStringLiteral(""), kDefault},
        {QStringLiteral("zzz"), kDefault},         {QStringLiteral("#"), kDefault},
        {QStringLiteral(" E53935"), kDefault},     {QStringLiteral("-43A047"), kDefault},
        {std::nullopt, kDefault},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(hex(c.text), c.colour) << c.text.value_or("(null)").toStdString();
    }
    ASSERT_EQ(palette().size(), 12);
    EXPECT_EQ(hex(palette().first()), kDefault);
    EXPECT_EQ(palette().last(), "#546E7A");
}

// A drawing's own colour wins over its layer's, and a layer id missing from the list gives
// kDefault. Annex pins fall back to kAnnex instead.
TEST(MapColoursTest, DrawingAndAnnexColoursFollowTheirLayers) {
    const QList<MapLayerRow> layers{{1, "zöld", "#43A047", true}, {2, "kék", "#1E88E5", false}};
    MapFeature own;
    own.layerId = 1;
    own.szin = QStringLiteral("#8E24AA");
    MapFeature onLayer;
    onLayer.layerId = 1;
    MapFeature onMissing;
    onMissing.layerId = 99;
    EXPECT_EQ(featureColor(own, layers), 0xFF8E24AA);
    EXPECT_EQ(featureColor(onLayer, layers), 0xFF43A047);
    EXPECT_EQ(featureColor(onMissing, layers), kDefault);
    EXPECT_EQ(layerOf(layers, 2)->nev, "kék");
    EXPECT_EQ(layerOf(layers, std::nullopt), nullptr);

    LocationAnnex onBlue, onGone, plain, hidden;
    onBlue.id = 10;
    onGone.id = 11;
    plain.id = 12;
    hidden.id = 13;
    // Annex 12 has no entry on purpose, and annex 11 names layer 77, which is not in the list;
    // both must end at kAnnex. Annex 13 is hidden and gets a colour of its own.
    const MapAnnexStates states{{10, {true, 2}}, {11, {true, 77}}, {13, {false, std::nullopt}}};
    EXPECT_EQ(annexPinSzin(onBlue, layers, states), 0xFF1E88E5);
    EXPECT_EQ(annexPinSzin(onGone, layers, states), kAnnex);
    EXPECT_EQ(annexPinSzin(plain, layers, states), kAnnex);
    EXPECT_EQ(annexPinSzin(hidden, layers, states), 0xFFC9821F);
}

TEST(MapColoursTest, PinIconFallsBackToThePlaceMarker) {
    EXPECT_EQ(pinIconKeys().size(), 12);
    EXPECT_EQ(pinIconKey(QStringLiteral("car")), "car");
    EXPECT_EQ(pinIconKey(QStringLiteral("videocam")), "videocam");
    // An unknown key gives the same marker as no key.
    EXPECT_EQ(pinIconKey(QStringLiteral("rakéta")), "place");
    EXPECT_EQ(pinIconKey(std::nullopt), "place");
}

}  // namespace
