// GMaps links on the configured maps site.
#include <gtest/gtest.h>

#include "services/geo/map_links.h"
#include "support/env_guard.h"

namespace {

// The guard is a member, so it is constructed before a test body runs and destroyed after it. The
// expected links of these tests are built on this base.
struct MapLinksTest : testing::Test {
    EnvGuard base{"KESTROVA_GOOGLE_MAPS_BASE", QStringLiteral("https://maps.example.org")};
};

}  // namespace

// Blank entries go before the stops are counted, so the first list leaves two stops and the comma
// and spaces inside an address are encoded within its own path segment.
TEST_F(MapLinksTest, DirectionsKeepTheNonBlankAddressesInOrder) {
    EXPECT_EQ(GMaps::dirUrl({QStringLiteral("Eger"), QStringLiteral("  "),
                             QStringLiteral("Tó köz 3, Eger")}),
              QStringLiteral("https://maps.example.org/maps/dir/Eger/T%C3%B3%20k%C3%B6z%203%2C%20Eger"));
    // Outer spaces are trimmed before encoding; otherwise Budapest's segment would begin and end
    // with %20.
    EXPECT_EQ(GMaps::dirUrl({QStringLiteral(" Budapest "), QStringLiteral("Eger"),
                             QStringLiteral("Szeged")}),
              QStringLiteral("https://maps.example.org/maps/dir/Budapest/Eger/Szeged"));
    // Directions need two stops after the blanks are gone, so "Eger" beside a tab counts as one
    // and gives none.
    EXPECT_FALSE(GMaps::dirUrl({QStringLiteral("Eger")}));
    EXPECT_FALSE(GMaps::dirUrl({QStringLiteral("Eger"), QStringLiteral(" \t")}));
    EXPECT_FALSE(GMaps::dirUrl({}));
}

TEST_F(MapLinksTest, SearchEncodesTheTrimmedTextAsAUriComponent) {
    EXPECT_EQ(GMaps::searchUrl(QStringLiteral(" Fő utca 12 ")),
              QStringLiteral("https://maps.example.org/maps/search/?api=1&query=F%C5%91%20utca%2012"));
    // Unlike dirUrl, a blank text still gives a link, with an empty query.
    EXPECT_EQ(GMaps::searchUrl(QStringLiteral("   ")),
              QStringLiteral("https://maps.example.org/maps/search/?api=1&query="));
    // QUrl's default percent-encoding would escape !*'() as well, so these marks have to be
    // exempted to match a URI component.
    EXPECT_EQ(GMaps::component(QStringLiteral("-_.!~*'()")), QStringLiteral("-_.!~*'()"));
    // An unescaped & or # would end the query value early, and + could be read back as a space.
    EXPECT_EQ(GMaps::component(QStringLiteral("a/b?c=d&e#f+g")),
              QStringLiteral("a%2Fb%3Fc%3Dd%26e%23f%2Bg"));
}

TEST_F(MapLinksTest, APointOpensTheMapThereWithSixDecimalsOfEach) {
    EXPECT_EQ(GMaps::pointUrl(47.2, 19.1),
              QStringLiteral("https://maps.example.org/maps/search/?api=1&query=47.200000%2C19.100000"));
    // Rounding to six decimals may carry into the whole degrees (179.9999996 becomes 180.000000),
    // and a tiny negative keeps its sign as -0.000000.
    EXPECT_EQ(GMaps::pointUrl(-0.0000004, 179.9999996),
              QStringLiteral("https://maps.example.org/maps/search/?api=1&query=-0.000000%2C180.000000"));
    // A stored link of the older point form (the site's home page) becomes the point's link;
    // every other link stays as it is.
    const struct {
        const char *stored, *opened;
    } links[] = {
        {"https://maps.example.org/?q=47.200000,19.100000",
         "https://maps.example.org/maps/search/?api=1&query=47.200000%2C19.100000"},
        {"https://maps.example.org/?q=-1.5,2", "https://maps.example.org/maps/search/?api=1&query=-1.500000%2C2.000000"},
        {"https://maps.example.org/?q=Eger", "https://maps.example.org/?q=Eger"},
        {"https://other.example/?q=1.0,2.0", "https://other.example/?q=1.0,2.0"},
        {"https://x.test/a", "https://x.test/a"},
    };
    // The rewrite needs both the configured host and two numbers in q, so "?q=Eger" and the same
    // form on another host come back untouched.
    for (const auto &l : links)
        EXPECT_EQ(GMaps::openable(QString::fromUtf8(l.stored)), QString::fromUtf8(l.opened)) << l.stored;
}

// A plain TEST, since the fixture would set the very variable that has to be absent here.
TEST(MapLinksDefault, ThePublicSiteIsTheDefaultHost) {
    EnvGuard base("KESTROVA_GOOGLE_MAPS_BASE", std::nullopt);
    EXPECT_EQ(GMaps::searchUrl(QStringLiteral("Eger")),
              QStringLiteral("https://www.google.com/maps/search/?api=1&query=Eger"));
}
