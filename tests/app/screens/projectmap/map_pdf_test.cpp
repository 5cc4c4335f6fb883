// The project map's "Térkép PDF" against the local backend and the map stand-in: nothing placed,
// no image from the map service (a request longer than it takes, a refusal), and a written file
// read back with an independent reader.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QToolButton>

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "core/ui_prefs.h"
#include "map_screen_fixture.h"
#include "services/frame/error_reporter.h"
#include "support/pdf_read.h"
#include "support/kept_lists.h"

using namespace projectmap_test;

namespace {

class MapPdfTest : public MapViewTest {
protected:
    void TearDown() override {
        exportUploadDocs().set(true);
        MapViewTest::TearDown();
    }
    QString snack() const {
        // A newer bar replaces the older one, which may still be on its way out.
        const auto labels = screen->window()->findChildren<QLabel *>(QStringLiteral("snackText"));
        return labels.isEmpty() ? QString() : labels.last()->text();
    }
    static bool reportsCarryToken() {
        for (const QJsonObject &record : ErrorReporter::instance().queue()) {
            const QByteArray json = QJsonDocument(record).toJson();
            if (json.contains("access_token=p") || json.contains("localbase-test-token")) return true;
        }
        return false;
    }
};

TEST_F(MapPdfTest, NoPointNoImageAndTheWrittenFile) {
    exportUploadDocs().set(false);
    location(QStringLiteral("Nincs helye"));
    open();
    settle();
    ASSERT_NE(screen->findChild<QToolButton *>("mapPdfButton"), nullptr);
    runTask(screen->mapPdf());
    EXPECT_EQ(snack(), "Nincs koordinátás helyszín a szűrésben.");

    // Placed locations and an annex: the file, read back by pdftotext.
    const qint64 kapu = location(QStringLiteral("Kapu"), QStringLiteral("Pest"), 47.4979, 19.0402);
    location(QStringLiteral("Kert"), {}, 47.5, 19.05);
    annexOf(kapu, QString(), 47.499, 19.041, QStringLiteral("parking"), QStringLiteral("Fő utca 1."));
    // The screen opened again reads the locations just written, not the list the first one kept.
    testing_support::forgetKeptLists();
    screen.reset();
    open();
    settle();
    const QList<MapPdfPoint> points = screen->pdfPoints();
    ASSERT_EQ(points.size(), 3);
    const auto named = [&](const QString &nev) {
        for (const MapPdfPoint &p : points)
            if (p.nev == nev) return p;
        return MapPdfPoint{};
    };
    EXPECT_EQ(named("Kapu").cim, std::optional<QString>("Pest"));
    EXPECT_EQ(named("Kert").cim, std::nullopt);
    // The annex comes last: its type's label and the location's name.
    EXPECT_TRUE(points.at(2).nev.endsWith(" · Kapu")) << points.at(2).nev.toStdString();
    EXPECT_EQ(points.at(2).cim, std::optional<QString>("Fő utca 1."));
    runTask(screen->mapPdf());
    const QString file = QDir(AppPaths::exportsDir())
                             .filePath("MAP_LOCATION_MAP_" + QDate::currentDate().toString("yyyy-MM-dd") + ".pdf");
    EXPECT_EQ(snack(), "Térkép-PDF: " + file);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = pdf_tools::text(f.readAll());
    EXPECT_TRUE(text.contains("LOCATION MAP"));
    EXPECT_TRUE(text.contains("Kapu"));
    EXPECT_TRUE(text.contains("Fő utca 1."));
    f.close();
    QFile::remove(file);

    // The map service gives no image: the points existed, so the other text.
    outside->script("mapbox", QJsonObject{{"path_prefix", "/styles/v1/mapbox/satellite-streets-v12/static/"},
                                          {"status", 401}});
    runTask(screen->mapPdf());
    EXPECT_EQ(snack(), "A térkép képe nem készült el: a térképszolgáltatás nem adott képet.");
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_FALSE(reportsCarryToken());
}

// A stored PDF style that is none of the map's gives way to the map's own style.
TEST_F(MapPdfTest, AnUnknownStoredStyleFallsBackToTheMapsOwn) {
    exportUploadDocs().set(false);
    location(QStringLiteral("Kapu"), QStringLiteral("Pest"), 47.4979, 19.0402);
    AppPaths::settings()->setValue(QStringLiteral("map_pdf_style"), QStringLiteral("nincs-ilyen-stilus"));
    open();
    settle();
    outside->clearLog();
    runTask(screen->mapPdf());
    AppPaths::settings()->remove(QStringLiteral("map_pdf_style"));
    QStringList asked;
    for (const auto &r : outside->requests("mapbox"))
        if (r.path.contains("/static/")) asked << r.path;
    ASSERT_FALSE(asked.isEmpty());
    for (const QString &path : asked) {
        EXPECT_FALSE(path.contains("nincs-ilyen")) << path.toStdString();
        EXPECT_TRUE(path.contains("/styles/v1/mapbox/" + screen->state().style + "/")) << path.toStdString();
    }
    QFile::remove(QDir(AppPaths::exportsDir())
                      .filePath("MAP_LOCATION_MAP_" + QDate::currentDate().toString("yyyy-MM-dd") + ".pdf"));
}

// Too many pins for one image address: the picture is asked for without them and the pins are
// drawn onto it, so the PDF is written.
TEST_F(MapPdfTest, APoolTooLargeForOneImageRequestGetsItsPinsDrawnOnThePicture) {
    exportUploadDocs().set(false);
    sqlValue("insert into public.locations (team_id, nev, lat, lng) select $1, 'Hely ' || g, "
             "47.4 + g * 0.0001, 19.0 + g * 0.0001 from generate_series(1, 300) g returning 1",
             {team});
    open();
    settle();
    ASSERT_EQ(screen->pdfPoints().size(), 300);
    outside->clearLog();
    runTask(screen->mapPdf());
    EXPECT_TRUE(snack().startsWith(QStringLiteral("Térkép-PDF: "))) << snack().toStdString();
    bool pinned = false, plain = false;
    for (const auto &r : outside->requests("mapbox")) {
        if (r.path.contains("/static/pin-")) pinned = true;
        else if (r.path.contains("/static/")) plain = true;
    }
    EXPECT_FALSE(pinned);
    EXPECT_TRUE(plain);
    EXPECT_FALSE(reportsCarryToken());
}

}  // namespace
