/*
 * Checks how settings are resolved: an environment variable comes before the config file, and base
 * addresses have a built-in default behind both. The fixture clears four variables; a test then
 * writes an ini file or sets a variable through an EnvGuard and reads the result back through the
 * getters. Nothing asks for a reload in between, so the getters have to pick up a changed file or
 * variable on the next call.
 */
#include <QFile>
#include <QString>
#include <optional>

#include <gtest/gtest.h>

#include "core/config.h"
#include "support/env_guard.h"

namespace {

// The file is closed, and so flushed, when `file` goes out of scope, before the caller reads any
// setting. A failed ASSERT_TRUE leaves only this helper; the calling test is marked failed but
// runs on.
void writeConfigFile(const QByteArray &ini) {
    QFile file(AppConfig::filePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(ini);
}

// Every test starts from a fresh KESTROVA_HOME; these clear variables a developer may have set.
struct ConfigTest : testing::Test {
    // std::nullopt stands for no variable at all, which is not the same as an empty one: an empty
    // variable still hides the file's value.
    EnvGuard key{"KESTROVA_GOOGLE_API_KEY", std::nullopt};
    EnvGuard token{"KESTROVA_MAPBOX_TOKEN", std::nullopt};
    EnvGuard base{"KESTROVA_MAPBOX_API_BASE", std::nullopt};
    EnvGuard backend{"KESTROVA_BACKEND_URL", std::nullopt};
};

}  // namespace

TEST_F(ConfigTest, EnvironmentNameFollowsTheKey) {
    EXPECT_EQ(AppConfig::environmentName("backend/url"), "KESTROVA_BACKEND_URL");
    EXPECT_EQ(AppConfig::environmentName("mapbox/api_base"), "KESTROVA_MAPBOX_API_BASE");
    EXPECT_EQ(AppConfig::environmentName("web/public_address"), "KESTROVA_WEB_PUBLIC_ADDRESS");
}

TEST_F(ConfigTest, GoogleKeyCountsOnlyWhenNotBlank) {
    EXPECT_FALSE(GoogleConfig::hasKey()) << "nothing configured";
    const struct {
        const char *key;
        bool has;
    } cases[] = {{"", false}, {"   ", false}, {" \t ", false}, {"  AIzaKey  ", true}, {"k", true}};
    // Blankness ignores surrounding white space, but the key is not trimmed: "  AIzaKey  " counts
    // as a key and comes back with its spaces.
    for (const auto &c : cases) {
        EnvGuard env("KESTROVA_GOOGLE_API_KEY", QString::fromUtf8(c.key));
        EXPECT_EQ(GoogleConfig::hasKey(), c.has) << '"' << c.key << '"';
        EXPECT_EQ(GoogleConfig::apiKey(), QString::fromUtf8(c.key))
            << "the key is passed on as given";
    }
}

TEST_F(ConfigTest, EnvironmentOverridesTheFile) {
    writeConfigFile(
        "[google]\napi_key=from-file\n[mapbox]\ntoken=pk.file\n"
        "[backend]\nurl=https://abc.example.co/\nanon_key=eyJ.file.key\n");
    EXPECT_EQ(GoogleConfig::apiKey(), "from-file");
    EXPECT_EQ(MapboxConfig::accessToken(), "pk.file");
    EXPECT_EQ(AppConfig::backendUrl(), "https://abc.example.co") << "trailing slash dropped";
    EXPECT_EQ(AppConfig::backendAnonKey(), "eyJ.file.key");
    {
        EnvGuard env("KESTROVA_MAPBOX_TOKEN", QStringLiteral("pk.env"));
        EnvGuard url("KESTROVA_BACKEND_URL", QStringLiteral("http://127.0.0.1:54321"));
        EXPECT_EQ(MapboxConfig::accessToken(), "pk.env");
        EXPECT_EQ(AppConfig::backendUrl(), "http://127.0.0.1:54321");
        EXPECT_EQ(GoogleConfig::apiKey(), "from-file") << "other keys still come from the file";
    }
    {
        // QString() fills the optional, so the variable exists without text; std::nullopt here
        // would let "from-file" through.
        EnvGuard env("KESTROVA_GOOGLE_API_KEY", QString());
        EXPECT_FALSE(GoogleConfig::hasKey()) << "a variable set to empty blanks the file's key";
    }
    // The guards' scope has ended, so the file counts again; a value cached while the variable was
    // set would fail here.
    EXPECT_EQ(MapboxConfig::accessToken(), "pk.file");
}

TEST_F(ConfigTest, BaseAddressesDefaultToPublicHostsAndRefuseNonWebAddresses) {
    EXPECT_EQ(MapboxConfig::apiBase(), "https://api.mapbox.com");
    EXPECT_EQ(GoogleConfig::placesBase(), "https://maps.googleapis.com");
    EXPECT_EQ(AppConfig::nominatimBase(), "https://nominatim.openstreetmap.org");
    EXPECT_EQ(AppConfig::photonBase(), "https://photon.komoot.io");
    EXPECT_EQ(AppConfig::openMeteoBase(), "https://api.open-meteo.com");
    EXPECT_EQ(AppConfig::frankfurterBase(), "https://api.frankfurter.app");
    EXPECT_EQ(AppConfig::what3wordsShortBase(), "https://w3w.co");

    // A base must be an http or https address; outer spaces and the trailing slash are dropped. A
    // query is refused because paths are appended to the base: after "?x=1" they would become part
    // of the query.
    const struct {
        const char *given;
        const char *effective;
    } cases[] = {
        {"http://127.0.0.1:8090/mapbox/", "http://127.0.0.1:8090/mapbox"},
        {"  https://tiles.example.org  ", "https://tiles.example.org"},
        {"   ", "https://api.mapbox.com"},
        {"ftp://tiles.example.org", "https://api.mapbox.com"},
        {"tiles.example.org", "https://api.mapbox.com"},
        {"https://tiles.example.org/?x=1", "https://api.mapbox.com"},
    };
    for (const auto &c : cases) {
        EnvGuard env("KESTROVA_MAPBOX_API_BASE", QString::fromUtf8(c.given));
        EXPECT_EQ(MapboxConfig::apiBase(), c.effective) << c.given;
    }
}

TEST_F(ConfigTest, TileUrlHasTheExactForm) {
    EnvGuard env("KESTROVA_MAPBOX_TOKEN", QStringLiteral("pk.eyJ1.abc"));
    EXPECT_EQ(MapboxConfig::tileUrl("satellite-streets-v12"),
              "https://api.mapbox.com/styles/v1/mapbox/satellite-streets-v12/tiles/256/{z}/{x}/{y}"
              "@2x?access_token=pk.eyJ1.abc");
    // This base ends in a slash, so the address below would hold "//styles" if it were not
    // dropped.
    EnvGuard local("KESTROVA_MAPBOX_API_BASE", QStringLiteral("http://127.0.0.1:8090/"));
    EXPECT_EQ(MapboxConfig::tileUrl("dark-v11"),
              "http://127.0.0.1:8090/styles/v1/mapbox/dark-v11/tiles/256/{z}/{x}/{y}@2x"
              "?access_token=pk.eyJ1.abc");
}

TEST_F(ConfigTest, TileUrlKeepsKnownStylesAndReplacesUnknownOnes) {
    for (const QString &style : MapboxConfig::knownStyles())
        EXPECT_TRUE(MapboxConfig::tileUrl(style).contains("/mapbox/" + style + "/tiles/"))
            << style.toStdString();
    // The loop above would pass on an empty list without checking anything; the count rules that
    // out.
    EXPECT_EQ(MapboxConfig::knownStyles().size(), 5);
    // Names match exactly, so a capital letter or a trailing space makes a style unknown. The last
    // entry would change the path and the query if it were put into the address.
    for (const char *unknown : {"terrain", "", "Streets-v12", "streets-v12 ", "x/../../y?q=1"})
        EXPECT_EQ(MapboxConfig::tileUrl(QString::fromUtf8(unknown)),
                  MapboxConfig::tileUrl("satellite-streets-v12"))
            << unknown;
    EXPECT_TRUE(MapboxConfig::tileUrl("").endsWith("@2x?access_token="))
        << "an empty token still gives a well-formed address";
}
