// GeocodeService against the stand-ins of the outside services in the local backend.
#include <QTcpServer>
#include <QTcpSocket>
#include <chrono>

#include <vector>

#include <gtest/gtest.h>

#include "services/geo/geocode_service.h"
#include "support/outside_services.h"
#include "support/task_runner.h"

using testing_support::OutsideRequest;
using testing_support::OutsideServices;
using testing_support::runTask;
using namespace std::chrono_literals;

namespace {

const GeoResult *findLabel(const QList<GeoResult> &hits, const QString &label) {
    for (const GeoResult &h : hits)
        if (h.label == label) return &h;
    return nullptr;
}

QStringList labelsOf(const QList<GeoResult> &hits) {
    QStringList out;
    for (const GeoResult &h : hits) out.append(h.label);
    return out;
}

// Accepts connections and never answers them.
class SilentServer {
public:
    SilentServer() {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *s = server_.nextPendingConnection()) held_.append(s);
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }
    int connections() const { return int(held_.size()); }

private:
    QTcpServer server_;
    QList<QTcpSocket *> held_;
};

struct GeocodeTest : testing::Test {
    OutsideServices outside;
    void SetUp() override { outside.clearLog(); }
};

}  // namespace

TEST(StripCountry, RemovesCountyCountryEmptyAndRepeatedParts) {
    const struct {
        const char *in, *out;
    } cases[] = {
        {"Fő utca 1, Budapest, Pest vármegye, Magyarország", "Fő utca 1, Budapest"},
        {"Fő utca 2, Szentendre, szentendre, 2000 Hungary", "Fő utca 2, Szentendre, 2000"},
        {"Fő utca 3, , Eger", "Fő utca 3, Eger"},
        {"Dobó István tér, Eger, HEVES VÁRMEGYE, 3300, magyarország",
         "Dobó István tér, Eger, 3300"},
        {"Budapest, Kossuth Lajos tér 1-3, 1055 Magyarország",
         "Budapest, Kossuth Lajos tér 1-3, 1055"},
        {"Magyarország", ""},
        {"  Eger  ", "Eger"},
        {"Eger, Budapest, eger", "Eger, Budapest"},
        // Only a final country part goes; one inside a name stays.
        {"Magyarország utca 5, Pécs", "Magyarország utca 5, Pécs"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(stripCountry(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(GeoResultTest, InsertTextPrefersANonBlankAddress) {
    EXPECT_EQ(
        (GeoResult{"Országház, 1-3", {}, QStringLiteral("  1-3, Kossuth Lajos tér ")}).insertText(),
        "1-3, Kossuth Lajos tér");
    EXPECT_EQ((GeoResult{"Eger", {}, QStringLiteral("   ")}).insertText(), "Eger");
    EXPECT_EQ((GeoResult{"Eger", {}, std::nullopt}).insertText(), "Eger");
}

TEST(MergeByPoint, KeepsTheFirstHitOfEachFourDecimalPoint) {
    const QList<GeoResult> photon{{"Photon Budapest", {47.49791, 19.04021}, std::nullopt},
                                  {"Photon Eger", {47.9025, 20.3772}, std::nullopt}};
    const QList<GeoResult> nominatim{{"Nominatim Budapest", {47.49789, 19.04019}, QString("x")},
                                     {"Nominatim Pécs", {46.0727, 18.2323}, std::nullopt}};
    EXPECT_EQ(GeocodeService::positionKey({47.49791, 19.04021}), "47.4979,19.0402");
    EXPECT_EQ(labelsOf(GeocodeService::mergeByPoint(photon, nominatim)),
              (QStringList{"Photon Budapest", "Photon Eger", "Nominatim Pécs"}));

    // Eight and eight distinct hits give sixteen: the merge is not cut to the limit.
    QList<GeoResult> a, b;
    for (int i = 0; i < 8; ++i) {
        a.append({QString("a%1").arg(i), {47.0 + i * 0.01, 19.0}, std::nullopt});
        b.append({QString("b%1").arg(i), {46.0 + i * 0.01, 18.0}, std::nullopt});
    }
    EXPECT_EQ(GeocodeService::mergeByPoint(a, b).size(), 16);
}

TEST_F(GeocodeTest, BlankTextsAskNothing) {
    GeocodeService geo;
    EXPECT_EQ(runTask(geo.geocode("   ")), std::nullopt);
    EXPECT_TRUE(runTask(geo.search("")).isEmpty());
    EXPECT_TRUE(runTask(geo.search(" \t ")).isEmpty());
    EXPECT_TRUE(outside.requests().isEmpty());
}

TEST_F(GeocodeTest, WithoutGoogleKeyPhotonAndNominatimAreMergedPhotonFirst) {
    GeocodeService geo;
    const QList<GeoResult> hits = runTask(geo.search("  Országház ", LatLng{47.5, 19.05}));

    // One request each, with the parameters in their order; Nominatim without a bias.
    const QList<OutsideRequest> photon = outside.requests("photon");
    ASSERT_EQ(photon.size(), 1);
    EXPECT_EQ(photon[0].path, "/api/");
    EXPECT_EQ(photon[0].queryKeys(), (QStringList{"q", "limit", "bbox", "lat", "lon"}));
    EXPECT_EQ(photon[0].value("q"), "Országház");
    EXPECT_EQ(photon[0].value("limit"), "8");
    EXPECT_EQ(photon[0].value("bbox"), "16.11,45.74,22.90,48.58");
    EXPECT_EQ(photon[0].value("lat"), "47.5");
    EXPECT_EQ(photon[0].value("lon"), "19.05");
    const QList<OutsideRequest> nominatim = outside.requests("nominatim");
    ASSERT_EQ(nominatim.size(), 1);
    EXPECT_EQ(nominatim[0].path, "/search");
    EXPECT_EQ(nominatim[0].queryKeys(), (QStringList{"q", "format", "limit", "accept-language",
                                                     "countrycodes", "addressdetails"}));
    EXPECT_EQ(nominatim[0].value("format"), "jsonv2");
    EXPECT_EQ(nominatim[0].value("accept-language"), "hu");
    EXPECT_EQ(nominatim[0].value("countrycodes"), "hu");
    EXPECT_EQ(nominatim[0].value("addressdetails"), "1");
    EXPECT_EQ(nominatim[0].userAgent, "Kestrova/1.0 (film location scouting app)");
    EXPECT_TRUE(outside.requests("google").isEmpty());
    EXPECT_TRUE(outside.requests("mapbox").isEmpty());

    // Both services know the building, a hundred-thousandth of a degree apart: Photon's stays.
    ASSERT_EQ(hits.size(), 1) << labelsOf(hits).join(" | ").toStdString();
    EXPECT_EQ(hits[0].label, "Országház, Kossuth Lajos tér 1-3, 1055 Budapest");
    EXPECT_EQ(hits[0].address, std::nullopt);
    EXPECT_EQ(GeocodeService::positionKey(hits[0].pos), "47.5071,19.0456");
}

TEST_F(GeocodeTest, PhotonLabelsJoinNameStreetAndPostcodeWithCity) {
    GeocodeService geo;
    // No Nominatim here, so that every Photon hit stays.
    outside.setBase("nominatim", OutsideServices::refusingAddress());
    const QList<GeoResult> postcode = runTask(geo.search("1051"));
    EXPECT_NE(findLabel(postcode, "1051 Budapest"), nullptr)
        << labelsOf(postcode).join(" | ").toStdString();
    EXPECT_NE(findLabel(postcode, "Széchenyi lánchíd, 1051 Budapest"), nullptr);
    const QList<GeoResult> city = runTask(geo.search("Budapest", std::nullopt, 3));
    ASSERT_FALSE(city.isEmpty());
    EXPECT_EQ(city[0].label, "Budapest");
    EXPECT_LE(city.size(), 3);
    const QList<GeoResult> village = runTask(geo.search("Hollókői vár"));
    ASSERT_FALSE(village.isEmpty());
    EXPECT_EQ(village[0].label, "Hollókői vár, 3176 Hollókő");
}

TEST_F(GeocodeTest, NominatimHitsCarryTheirStreetAddressWhenPhotonFails) {
    GeocodeService geo;
    outside.setBase("photon", OutsideServices::refusingAddress());
    const QList<GeoResult> hits = runTask(geo.search("Országház"));
    ASSERT_EQ(hits.size(), 1);
    EXPECT_EQ(hits[0].label, "Országház, 1-3, Kossuth Lajos tér, Lipótváros");
    EXPECT_EQ(hits[0].address, "1-3, Kossuth Lajos tér, Lipótváros");
    EXPECT_EQ(hits[0].insertText(), "1-3, Kossuth Lajos tér, Lipótváros");
    EXPECT_NEAR(hits[0].pos.lat, 47.50709, 1e-9);

    // A house has no name: its label is its address, with the county and country gone.
    const QList<GeoResult> house = runTask(geo.search("Váci utca 19"));
    ASSERT_FALSE(house.isEmpty());
    EXPECT_EQ(house[0].label, "19, Váci utca, Belváros");
    const QList<GeoResult> eger = runTask(geo.search("Egri vár"));
    ASSERT_FALSE(eger.isEmpty());
    EXPECT_EQ(eger[0].label, "Egri vár, 1, Vár, Eger");
}

TEST_F(GeocodeTest, NominatimIsAskedAtMostOnceASecond) {
    GeocodeService first, second;
    outside.setBase("photon", OutsideServices::refusingAddress());
    runTask(first.search("Eger"));
    runTask(second.search("Szeged"));
    runTask(first.search("Pécs"));
    const QList<OutsideRequest> asked = outside.requests("nominatim");
    ASSERT_EQ(asked.size(), 3);
    // Arrival times on the server: allow for the requests' different set-up times, which on a
    // busy machine reach tens of milliseconds. Without the gate they would arrive together.
    EXPECT_GE(asked[1].atMs - asked[0].atMs, 800.0);
    EXPECT_GE(asked[2].atMs - asked[1].atMs, 800.0);
}

// A burst of typing: the searches still waiting for their turn when a newer one starts give the
// turn back and send nothing; the newest is sent.
TEST_F(GeocodeTest, SupersededNominatimSearchesGiveTheirTurnBack) {
    GeocodeService geo;
    outside.setBase("photon", OutsideServices::refusingAddress());
    runTask(geo.search("Eger"));  // takes the turn of this second
    const QStringList burst{"Sz", "Sze", "Szeg", "Szege", "Szeged"};
    std::vector<QCoro::Task<QList<GeoResult>>> searches;
    for (const QString &text : burst) searches.push_back(geo.search(text));
    for (auto &search : searches) runTask(std::move(search));
    QStringList asked;
    for (const OutsideRequest &r : outside.requests("nominatim")) asked << r.value("q");
    EXPECT_EQ(asked, (QStringList{"Eger", "Szeged"}));
}

TEST_F(GeocodeTest, GoogleWithStatusOkAnswersAlone) {
    outside.setGoogleKey("  AIza-local-key ");
    GeocodeService geo;
    const QList<GeoResult> hits = runTask(geo.search("Országház", LatLng{47.0, 19.0}, 5));
    const QList<OutsideRequest> google = outside.requests("google");
    ASSERT_EQ(google.size(), 1);
    EXPECT_EQ(google[0].path, "/maps/api/place/textsearch/json");
    EXPECT_EQ(google[0].queryKeys(),
              (QStringList{"query", "key", "language", "region", "location", "radius"}));
    EXPECT_EQ(google[0].value("key"), "  AIza-local-key ");
    EXPECT_EQ(google[0].value("location"), "47.0,19.0");
    EXPECT_EQ(google[0].value("radius"), "30000");
    EXPECT_EQ(outside.requests().size(), 1) << "Photon, Nominatim or Mapbox was asked too";

    ASSERT_EQ(hits.size(), 1);
    EXPECT_EQ(hits[0].label, "Országház, Budapest, Kossuth Lajos tér 1-3, 1055");
    EXPECT_EQ(hits[0].address, "Budapest, Kossuth Lajos tér 1-3, 1055");
    EXPECT_EQ(hits[0].pos, (LatLng{47.5071, 19.0456}));

    // A name equal to its stripped address is shown once; at most `limit` hits.
    const QList<GeoResult> eger = runTask(geo.search("Eger", std::nullopt, 1));
    ASSERT_EQ(eger.size(), 1);
    EXPECT_EQ(eger[0].label, "Eger");
    EXPECT_EQ(runTask(geo.search("Budapest", std::nullopt, 4)).size(), 4);
}

TEST_F(GeocodeTest, GoogleWithAnotherStatusFallsThroughToPhotonAndNominatim) {
    outside.setGoogleKey("AIza-local-key");
    GeocodeService geo;
    // Google matches whole words only and answers ZERO_RESULTS; Photon completes the prefix.
    const QList<GeoResult> hits = runTask(geo.search("Szentend"));
    ASSERT_EQ(outside.requests("google").size(), 1);
    EXPECT_EQ(outside.requests("photon").size(), 1);
    EXPECT_EQ(outside.requests("nominatim").size(), 1);
    EXPECT_NE(findLabel(hits, "Szentendre"), nullptr) << labelsOf(hits).join(" | ").toStdString();
}

TEST_F(GeocodeTest, MapboxAnswersWhenPhotonAndNominatimGiveNothing) {
    GeocodeService geo;
    outside.setBase("photon", OutsideServices::refusingAddress());
    outside.setBase("nominatim", OutsideServices::refusingAddress());
    const QList<GeoResult> hits = runTask(geo.search("Tűztorony", std::nullopt, 3));
    const QList<OutsideRequest> mapbox = outside.requests("mapbox");
    ASSERT_EQ(mapbox.size(), 1);
    EXPECT_EQ(mapbox[0].path, "/geocoding/v5/mapbox.places/Tűztorony.json");
    EXPECT_EQ(mapbox[0].queryKeys(),
              (QStringList{"access_token", "limit", "language", "country", "types"}));
    EXPECT_EQ(mapbox[0].value("limit"), "3");
    EXPECT_EQ(mapbox[0].value("types"), "address,place,poi,locality,neighborhood");
    ASSERT_EQ(hits.size(), 1);
    // Mapbox labels are not stripped of the country.
    EXPECT_EQ(hits[0].label, "Tűztorony, Fő tér, Sopron, 9400, Magyarország");
    EXPECT_EQ(hits[0].address, std::nullopt);
    EXPECT_EQ(hits[0].pos, (LatLng{47.6856, 16.5905}));
}

TEST_F(GeocodeTest, GeocodeRemembersHitsAndMissesButNotFailures) {
    GeocodeService geo;
    // A text sent as a path segment: accents, blanks, a comma and a slash survive the trip.
    const std::optional<LatLng> hit = runTask(geo.geocode(" Hollókő "));
    ASSERT_TRUE(hit);
    EXPECT_EQ(*hit, (LatLng{47.9976, 19.5919}));
    QList<OutsideRequest> asked = outside.requests("mapbox");
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].path, "/geocoding/v5/mapbox.places/Hollókő.json");
    EXPECT_EQ(asked[0].queryKeys(), (QStringList{"access_token", "limit", "country"}));
    EXPECT_EQ(asked[0].value("limit"), "1");

    const QString nowhere = QStringLiteral("Sehol sincs utca 1/a, Óperenciás");
    EXPECT_EQ(runTask(geo.geocode(nowhere)), std::nullopt);
    EXPECT_EQ(outside.requests("mapbox").last().path,
              "/geocoding/v5/mapbox.places/" + nowhere + ".json");

    // Both come from the cache now, for any instance.
    GeocodeService other;
    EXPECT_EQ(runTask(other.geocode("Hollókő")), hit);
    EXPECT_EQ(runTask(other.geocode("  " + nowhere)), std::nullopt);
    EXPECT_EQ(outside.requests("mapbox").size(), 2);
    // The key is exact: another case is another text.
    EXPECT_EQ(runTask(other.geocode("hollókő")), hit);
    EXPECT_EQ(outside.requests("mapbox").size(), 3);

    // A failed request is not remembered.
    outside.setBase("mapbox", OutsideServices::refusingAddress());
    EXPECT_EQ(runTask(geo.geocode("Zebegény")), std::nullopt);
    outside.setBase("mapbox", std::nullopt);
    EXPECT_EQ(runTask(geo.geocode("Zebegény")), (LatLng{47.8, 18.909}));
}

TEST_F(GeocodeTest, GeocodeTakesGooglesFirstHitWhenAKeyIsSet) {
    outside.setGoogleKey("AIza-local-key");
    GeocodeService geo;
    EXPECT_EQ(runTask(geo.geocode("Debreceni Református Nagytemplom")), (LatLng{47.5302, 21.6248}));
    const QList<OutsideRequest> asked = outside.requests();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].service, "google");
    EXPECT_FALSE(asked[0].queryKeys().contains("location"));
    // Google finds nothing: Mapbox is asked.
    EXPECT_EQ(runTask(geo.geocode("Tihanyi Bencés Apát")), (LatLng{46.9144, 17.8893}));
    EXPECT_EQ(outside.requests("mapbox").size(), 1);
}

TEST_F(GeocodeTest, ReverseSendsLongitudeFirstAndMayFindNothing) {
    GeocodeService geo;
    EXPECT_EQ(runTask(geo.reverse({47.50712, 19.04561})),
              "Országház, Kossuth Lajos tér 1-3, Budapest, 1055, Magyarország");
    const QList<OutsideRequest> asked = outside.requests("mapbox");
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].path, "/geocoding/v5/mapbox.places/19.04561,47.50712.json");
    EXPECT_EQ(asked[0].queryKeys(), (QStringList{"access_token", "limit", "language", "types"}));
    EXPECT_EQ(asked[0].value("types"), "address,poi,place");
    // The middle of Lake Balaton has no address.
    EXPECT_EQ(runTask(geo.reverse({46.85, 17.75})), std::nullopt);
    EXPECT_EQ(runTask(geo.reverse({47.0, 18.0})), std::nullopt);
    EXPECT_EQ(outside.requests("mapbox").last().path, "/geocoding/v5/mapbox.places/18.0,47.0.json");
}

TEST_F(GeocodeTest, ATimedOutRequestCountsAsNoResult) {
    SilentServer silent;
    for (const char *service : {"mapbox", "photon", "nominatim", "google"})
        outside.setBase(service, silent.url());
    outside.setGoogleKey("AIza-local-key");
    GeocodeService geo(300);
    // The silent server never answers: each call ends only because its requests time out.
    EXPECT_TRUE(runTask(geo.search("Eger")).isEmpty());
    EXPECT_EQ(runTask(geo.geocode("Siófok")), std::nullopt);
    EXPECT_EQ(runTask(geo.reverse({47.0, 19.0})), std::nullopt);
    EXPECT_GE(silent.connections(), 4);

    // Nothing was remembered: with the service back, the same text is found (the remembered
    // places are the program's, so a service with the usual time limit asks: the short one above
    // would bound a real answer by the clock).
    outside.setBase("mapbox", std::nullopt);
    outside.setGoogleKey(std::nullopt);
    GeocodeService back;
    EXPECT_EQ(runTask(back.geocode("Siófok")), (LatLng{46.9043, 18.058}));
}

TEST_F(GeocodeTest, StandInsRefuseWhatTheRealServicesRefuse) {
    // Without a token Mapbox answers 401 with a JSON message: no features, nothing remembered.
    qputenv("KESTROVA_MAPBOX_TOKEN", "");
    GeocodeService geo;
    EXPECT_EQ(runTask(geo.geocode("Gödöllő")), std::nullopt);
    qputenv("KESTROVA_MAPBOX_TOKEN", "pk.localbase-test-token");
    EXPECT_EQ(runTask(geo.geocode("Gödöllő")), (LatLng{47.5966, 19.3552}));
}
