// The public share link against the local backend (tokens, settings, refusals of row security,
// no anonymous read), the static map request through the stand-in's log, and the numbered map
// PDF read back with an independent reader.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QImage>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "core/ui_prefs.h"
#include "recce_fixture.h"
#include "services/recce/map_pdf.h"
#include "services/recce/map_share_service.h"
#include "support/env_guard.h"
#include "support/outside_services.h"
#include "support/pdf_read.h"

using namespace recce_test;

namespace {

// The id is passed twice, the second time narrowed to int, so test ids must fit one. Latitude and
// longitude are separate optionals, which lets a test build a stop with just one of them, such as
// "C" in the static map test.
RecceStop place(qint64 id, const QString &nev, std::optional<double> lat, std::optional<double> lng,
                std::optional<QString> ido = std::nullopt, std::optional<QString> cim = std::nullopt) {
    RecceStop s(id, int(id), nev);
    s.lat = lat;
    s.lng = lng;
    s.ido = ido;
    s.cim = cim;
    return s;
}

QString fileText(const QString &path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return pdf_tools::text(f.readAll());
}

// The raw bytes let two exports of the same name be compared, and feed the page count and the text
// reader.
QByteArray fileBytes(const QString &path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

class MapShareTest : public RecceTest {
protected:
    // Inserts the row by SQL with no token or settings, so whatever share state a test finds later
    // was written through the service.
    qint64 recce(const QString &nev) {
        return sqlId("insert into public.recces (team_id, project_id, nev) values ($1, $2, $3) "
                     "returning id",
                     {team, project, nev});
    }
    // The coalesce turns an SQL null into a visible marker, so a column that was never written
    // can't be mistaken for an empty text. The marker is not JSON; parse the result where settings
    // are expected.
    QString settingsOf(qint64 r) {
        return sqlValue("select coalesce(share_settings::text, '<null>') from public.recces "
                        "where id = $1",
                        {r});
    }
    QString tokenOf(qint64 r) {
        return sqlValue("select coalesce(share_token, '<null>') from public.recces where id = $1",
                        {r});
    }
    static QString today() { return QDate::currentDate().toString("yyyy-MM-dd"); }
    // The static image requests the stand-in was asked, as their paths.
    QStringList staticPaths() const {
        // Returns the paths in log order and without their queries, counting from the last
        // clearLog. Tests clear the log first when they rely on the number of requests.
        QStringList out;
        for (const auto &r : outside.requests("mapbox"))
            if (r.path.contains("/static/")) out << r.path;
        return out;
    }

    EnvGuard web{"KESTROVA_WEB_PUBLIC_ADDRESS", QStringLiteral("https://web.kestrova.example/")};
    testing_support::OutsideServices outside;
};

TEST_F(MapShareTest, ShareKeepsItsLinkReplacesTheSettingsAndARevokeEndsIt) {
    MapShareService service(*client);
    const qint64 r = recce("Kert");
    const QJsonObject first{{"idok", true}, {"cimek", true}, {"fotok", true}, {"utvonal", true},
                            {"kontaktok", true}};
    const QString link = runTask(service.share(r, first));
    const QString token = tokenOf(r);
    // The token is read from the row and not cut out of the link, so the next check ties the link
    // handed out to what is stored: 24 lowercase hex digits.
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{24}$").match(token).hasMatch()) << token.toStdString();
    EXPECT_EQ(link, "https://web.kestrova.example/megoszt/recce/" + token);

    // Again with other choices: the same link, the settings replaced whole.
    const QJsonObject second{{"idok", false}, {"kontaktok", false}};
    // The second object leaves out cimek, fotok and utvonal. A service that merged settings would
    // keep those three keys, and the comparison below would fail.
    EXPECT_EQ(runTask(service.share(r, second)), link);
    EXPECT_EQ(QJsonDocument::fromJson(settingsOf(r).toUtf8()).object(), second);

    // Revoked: no token, the settings kept; shared again: a new link.
    runTask(service.unshare(r));
    EXPECT_EQ(tokenOf(r), "<null>");
    EXPECT_EQ(QJsonDocument::fromJson(settingsOf(r).toUtf8()).object(), second);
    const QString again = runTask(service.share(r, second));
    // Both the link and the stored token must differ from the first ones, otherwise sharing again
    // would bring a revoked link back to life.
    EXPECT_NE(again, link);
    EXPECT_NE(tokenOf(r), token);

    // A recce never shared: revoking writes null and succeeds.
    const qint64 never = recce("Soha");
    runTask(service.unshare(never));
    EXPECT_EQ(tokenOf(never), "<null>");
    EXPECT_EQ(settingsOf(never), "<null>");
}

TEST_F(MapShareTest, AnotherTeamCanNeitherShareNorRevokeAndNobodyReadsAnonymously) {
    MapShareService service(*client);
    const qint64 r = recce("Titok");
    runTask(service.share(r, {{"idok", true}}));
    // Snapshot of the whole row, so a change to any column by a refused call shows up, not just
    // one to the token.
    const QJsonObject before = dbRow("recces", r);

    auto &lb = LocalBackend::shared();
    const QString otherEmail = lb.uniqueEmail("share-other");
    const QString other = lb.createUser(otherEmail, password);
    lb.createTeam("Más stáb " + otherEmail, other);
    backend::ClientOptions options;
    // A storage folder of its own and no keychain keep this session apart from the fixture's
    // client.
    options.storageFolder = AppPaths::appSupportDir() + "/other";
    options.useKeychain = false;
    options.autoRefresh = false;
    backend::BackendClient otherClient(lb.url(), lb.anonKey(), options);
    runTask(otherClient.initialize());
    runTask(otherClient.auth().signInWithPassword(otherEmail, password));
    MapShareService theirs(otherClient);
    // This user is signed in and has a team, so the refusal comes from not belonging to the
    // recce's team and not from a missing login. The row is compared afterwards because a throw
    // alone doesn't prove that nothing was written.
    EXPECT_ANY_THROW(runTask(theirs.share(r, {{"kontaktok", true}})));
    EXPECT_ANY_THROW(runTask(theirs.unshare(r)));
    EXPECT_EQ(dbRow("recces", r), before);

    // Update refused by row security while the row can still be read: the revoke must fail.
    sqlValue("create or replace function public.kv_test_keep_token() returns trigger language "
             "plpgsql as $$ begin return null; end $$");
    // A "before update" trigger that returns null makes PostgreSQL skip the row without raising an
    // error, so the service can't count on a database error to notice that nothing changed. The id
    // is put into the text because a create trigger statement takes no bound parameters.
    sqlValue(QStringLiteral("create trigger kv_test_keep_token before update on public.recces for "
                            "each row when (old.id = %1) execute function public.kv_test_keep_token()")
                 .arg(r));
    EXPECT_ANY_THROW(runTask(service.unshare(r)));
    EXPECT_ANY_THROW(runTask(service.share(r, {{"idok", false}})));
    sqlValue("drop trigger kv_test_keep_token on public.recces");
    EXPECT_EQ(dbRow("recces", r), before);

    // The anonymous role reads no recce, shared or not.
    backend::ClientOptions anonOptions = options;
    // The other options are shared, but the new folder holds no session from the signed-in
    // clients, and no sign-in follows, so requests go out with the anonymous key alone.
    anonOptions.storageFolder = AppPaths::appSupportDir() + "/anon";
    backend::BackendClient anon(lb.url(), lb.anonKey(), anonOptions);
    runTask(anon.initialize());
    QJsonArray rows;
    // The backend may refuse with an error or answer with an empty list; both leave rows empty and
    // both pass.
    try {
        rows = runTask(anon.from("recces").select("id,share_token").rows());
    } catch (const std::exception &) {
    }
    EXPECT_TRUE(rows.isEmpty());
}

TEST_F(MapShareTest, TheStaticMapNumbersLocatedPlacesAndFailsQuietly) {
    outside.clearLog();
    const QList<RecceStop> stops{place(1, "A", 47.4979, 19.0402), place(2, "B", 47.0, 19.0),
                                 place(3, "C", std::nullopt, 19.1), place(4, "D", 47.5, 19.05)};
    const auto image = runTask(MapShareService::staticMap(stops, "streets-v12"));
    ASSERT_TRUE(image.has_value());
    EXPECT_FALSE(QImage::fromData(*image).isNull());
    ASSERT_EQ(staticPaths().size(), 1);
    // "C" has a longitude but no latitude and is skipped, so "D", the fourth stop, gets pin 3:
    // numbers count located places, not list positions or ids. Each pin gives longitude before
    // latitude.
    EXPECT_EQ(staticPaths().first().toStdString(),
              "/styles/v1/mapbox/streets-v12/static/pin-l-1+0E7C7B(19.0402,47.4979),"
              "pin-l-2+0E7C7B(19.0,47.0),pin-l-3+0E7C7B(19.05,47.5)/auto/1200x800@2x");
    const auto request = outside.requests("mapbox").last();
    EXPECT_EQ(request.value("padding"), "60");
    EXPECT_FALSE(request.value("access_token").isEmpty());

    // The 100th place is labelled "x".
    QList<RecceStop> many;
    for (int i = 0; i < 101; ++i) many << place(i, "P", 47.0 + i * 0.001, 19.0);
    outside.clearLog();
    ASSERT_TRUE(runTask(MapShareService::staticMap(many, "streets-v12")).has_value());
    const QString path = staticPaths().value(0);
    // Index 98 is the 99th place, at 47 + 0.098, and is the last with a number. Indexes 99 and
    // 100, at 47.099 and 47.1, both get "x".
    EXPECT_TRUE(path.contains("pin-l-99+0E7C7B(19.0,47.098)")) << path.toStdString();
    EXPECT_TRUE(path.contains("pin-l-x+0E7C7B(19.0,47.099),pin-l-x+0E7C7B(19.0,47.1)"));

    // No located place: no request. A refusing service: none.
    outside.clearLog();
    EXPECT_FALSE(runTask(MapShareService::staticMap({place(1, "A", std::nullopt, std::nullopt)},
                                                    "streets-v12")));
    EXPECT_TRUE(staticPaths().isEmpty());
    // The scripted 401 stays in force for paths under /styles/ until clearScripts.
    outside.script("mapbox", QJsonObject{{"path_prefix", "/styles/"}, {"status", 401}});
    EXPECT_FALSE(runTask(MapShareService::staticMap(stops, "streets-v12")));
    // Pins past what one address takes (a few hundred): the frame that fits them is asked for
    // without pins, and the pins are drawn on the image here.
    outside.clearScripts();
    QList<RecceStop> pool;
    // One pin takes about 32 characters in the path, so 400 of them would come to more than
    // 12,000.
    for (int i = 0; i < 400; ++i) pool << place(i, "P", 47.0 + i * 0.0001, 19.0 + i * 0.0001);
    outside.clearLog();
    const auto drawn = runTask(MapShareService::staticMap(pool, "streets-v12"));
    ASSERT_TRUE(drawn.has_value());
    // A single request shows that the long address isn't tried first.
    ASSERT_EQ(staticPaths().size(), 1);
    EXPECT_TRUE(QRegularExpression("^/styles/v1/mapbox/streets-v12/static/19\\.0[0-9]*,47\\.0[0-9]*,"
                                   "[0-9.]+/1200x800@2x$")
                    .match(staticPaths().first())
                    .hasMatch())
        << staticPaths().first().toStdString();
    const QImage picture = QImage::fromData(*drawn).convertToFormat(QImage::Format_ARGB32);
    // The address asks for 1200x800 at @2x, which gives 2400 pixels across.
    ASSERT_EQ(picture.width(), 2400);
    // Counts pixels of exactly the pin colour used in the requests, 0E7C7B with full opacity. The
    // conversion to ARGB32 above makes this comparison possible; blended edge pixels don't count.
    int teal = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) teal += picture.pixel(x, y) == 0xFF0E7C7B;
    EXPECT_GT(teal, 200);
}

TEST_F(MapShareTest, TheMapPdfNamesItsFileListsTheLegendAndUploadsOnlyWhenAsked) {
    const QString downloads = AppPaths::exportsDir();
    exportUploadDocs().set(false);
    const QList<RecceStop> stops{place(1, "Kapu", 47.4979, 19.0402, QStringLiteral("9:00-9:45")),
                                 place(2, "Nincs pont", std::nullopt, std::nullopt),
                                 place(3, "Kert", 47.5, 19.05, std::nullopt,
                                       QStringLiteral("Budapest, Fő utca 1."))};
    MapPdfResult result = runTask(MapPdf::exportMap("Tavasz", "Kert és Ház", stops, "streets-v12",
                                                    client.get()));
    ASSERT_TRUE(result.path.has_value());
    // Each run of characters outside A-Z in the upper-cased title becomes one underscore: in "KERT
    // ÉS HÁZ" the blank and "É" together give one, and "Á" gives another, hence KERT_S_H_Z.
    EXPECT_EQ(*result.path, QDir(downloads).filePath("MAP_KERT_S_H_Z_" + today() + ".pdf"));
    EXPECT_FALSE(result.uploaded);
    const QString text = fileText(*result.path);
    EXPECT_TRUE(text.contains("MAP — KERT ÉS HÁZ")) << text.toStdString();
    EXPECT_TRUE(text.contains("TAVASZ"));
    EXPECT_TRUE(text.contains(today()));
    // pdftotext shows a run of blanks as one; the entry texts themselves as a table.
    EXPECT_TRUE(text.contains("9:00-9:45 Kapu")) << text.toStdString();
    EXPECT_EQ(MapPdf::legendText(stops.at(0)), "9:00-9:45  Kapu");
    EXPECT_EQ(MapPdf::legendText(place(5, "Kapu", 1, 1)), "Kapu");
    EXPECT_EQ(MapPdf::legendText(stops.at(2)), "Kert\nBudapest, Fő utca 1.");
    EXPECT_TRUE(text.contains("Budapest, Fő utca 1."));
    EXPECT_FALSE(text.contains("Nincs pont"));
    const QString object = team + "/" + project + "/05_Maps & Logistics/MAP_KERT_S_H_Z_" + today() + ".pdf";
    // Looks for the exact object name and runs the query at each call, so the same check serves
    // before and after the upload.
    const auto stored = [&] {
        return sqlValue("select count(*) from storage.objects where bucket_id = 'team-files' and "
                        "name = $1",
                        {object})
            .toInt();
    };
    EXPECT_EQ(stored(), 0);

    // A second export the same day replaces the file; with uploads on the copy is stored.
    exportUploadDocs().set(true);
    const QByteArray before = fileBytes(*result.path);
    // Exports one stop where the first export had three, so the file of the same name must change
    // and lose the address of "Kert".
    result = runTask(MapPdf::exportMap("Tavasz", "Kert és Ház", {stops.first()}, "streets-v12",
                                       client.get()));
    EXPECT_TRUE(result.uploaded);
    EXPECT_EQ(stored(), 1);
    EXPECT_NE(fileBytes(*result.path), before);
    EXPECT_FALSE(fileText(*result.path).contains("Budapest, Fő utca 1."));

    // The pool's points: always "LOCATION MAP"; 150 places flow onto a second page.
    QList<MapPdfPoint> points;
    for (int i = 0; i < 150; ++i)
        points << MapPdfPoint{QStringLiteral("Helyszín %1").arg(i + 1), QStringLiteral("Cím %1").arg(i + 1),
                              47.4 + i * 0.0005, 19.0 + i * 0.0005};
    exportUploadDocs().set(false);
    result = runTask(MapPdf::exportPool(points, "Tavasz", "streets-v12", client.get()));
    ASSERT_TRUE(result.path.has_value());
    EXPECT_EQ(QFileInfo(*result.path).fileName(), "MAP_LOCATION_MAP_" + today() + ".pdf");
    const QByteArray pool = fileBytes(*result.path);
    EXPECT_GE(pdf_tools::pageCount(pool), 2);
    EXPECT_TRUE(pdf_tools::text(pool).contains("MAP — LOCATION MAP"));
    EXPECT_TRUE(pdf_tools::text(pool).contains("Helyszín 150"));

    // Nothing to print, or no image: no file.
    QFile::remove(*result.path);
    result = runTask(MapPdf::exportPool({}, "Tavasz", "streets-v12", client.get()));
    EXPECT_EQ(result.missing, MapPdfResult::Missing::NoPlace);
    EXPECT_FALSE(QFile::exists(QDir(downloads).filePath("MAP_LOCATION_MAP_" + today() + ".pdf")));
    // The points are valid here, so the missing image is what stops the export, and it must do so
    // before a file is written.
    outside.script("mapbox", QJsonObject{{"path_prefix", "/styles/"}, {"status", 401}});
    result = runTask(MapPdf::exportPool(points, "Tavasz", "streets-v12", client.get()));
    EXPECT_EQ(result.missing, MapPdfResult::Missing::NoImage);
    EXPECT_FALSE(result.path.has_value());
    EXPECT_FALSE(QFile::exists(QDir(downloads).filePath("MAP_LOCATION_MAP_" + today() + ".pdf")));
    exportUploadDocs().set(true);
}

}  // namespace
