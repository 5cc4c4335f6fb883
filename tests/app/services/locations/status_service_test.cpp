// Status labels and colours of locations, and the custom colour conversions.
#include <gtest/gtest.h>

#include "l10n/app_localizations.h"
#include "services/locations/status_service.h"

namespace {
using Opt = std::optional<QString>;
}

// Empty is treated like absent: an "other" status with label "" falls back to the generic text,
// and a colour that does not parse, such as "zz1234", falls back to the grey of an unset status.
// An unknown status such as "valami" reads as having none.
TEST(LocationStatus, LabelsAndColours) {
    const AppLocalizationsHu hu;
    const AppLocalizationsEn en;
    struct Case {
        Opt status, label, color;
        const char *hu, *en;
        QRgb rgba;
    } cases[] = {
        {"maybe", {}, {}, "Talán", "Maybe", 0xFFEFB100},
        {"yes", {}, {}, "Igen", "Yes", 0xFF3FA34D},
        {"no", {}, {}, "Nem", "No", 0xFFE24B4A},
        {"other", "Kérdéses", "#123456", "Kérdéses", "Kérdéses", 0xFF123456},
        {"other", "", "zz1234", "Egyéni", "Custom", 0xFFBDBDBD},
        {"other", {}, {}, "Egyéni", "Custom", 0xFFBDBDBD},
        {"valami", {}, {}, "Nincs státusz", "No status", 0xFFBDBDBD},
        {{}, {}, {}, "Nincs státusz", "No status", 0xFFBDBDBD},
    };
    for (const Case &c : cases) {
        const QString name = c.status.value_or("none");
        EXPECT_EQ(statusLabel(hu, c.status, c.label), QString::fromUtf8(c.hu))
            << name.toStdString();
        EXPECT_EQ(statusLabel(en, c.status, c.label), QString::fromUtf8(c.en))
            << name.toStdString();
        // QRgb holds alpha in its top byte, so a transparent result fails here even if its red,
        // green and blue match.
        EXPECT_EQ(statusColor(c.status, c.color).rgba(), c.rgba) << name.toStdString();
    }
}

TEST(LocationStatus, HexToColor) {
    struct Case {
        Opt text;
        std::optional<QRgb> rgba;
    } cases[] = {
        {"#3FA34D", 0xFF3FA34D},    // six digits: opaque
        {"3fa34d", 0xFF3FA34D},     // without "#", lower case
        {"##3F#A34D", 0xFF3FA34D},  // every "#" goes
        {"803FA34D", 0x803FA34D},   // eight digits keep their alpha
        {"#12345", 0x00012345},     // five digits: a number below 2^24, transparent
        {"#12G456", std::nullopt}, {"", std::nullopt},           {"#", std::nullopt},
        {" 123456", std::nullopt}, {std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        const std::optional<QColor> color = hexToColor(c.text);
        const std::string name = c.text.value_or("none").toStdString();
        // The assertion ends the test on a mismatch, so a present colour below guarantees that the
        // expected value is present and may be dereferenced.
        ASSERT_EQ(color.has_value(), c.rgba.has_value()) << name;
        if (color) {
            EXPECT_EQ(color->rgba(), *c.rgba) << name;
        }
    }
}

TEST(LocationStatus, ColorToHexDropsAlpha) {
    EXPECT_EQ(colorToHex(QColor::fromRgba(0x80A1B2C3)), QStringLiteral("#A1B2C3"));
    EXPECT_EQ(colorToHex(QColor::fromRgba(0xFF00000A)), QStringLiteral("#00000A"));
    // Going through text loses the alpha for good: 0x403FA34D becomes "#3FA34D", and six digits
    // read back as opaque, 0xFF3FA34D.
    EXPECT_EQ(hexToColor(colorToHex(QColor::fromRgba(0x403FA34D)))->rgba(), 0xFF3FA34Du);
}
