// The locmap PDF: framing, the static image request and its failures, map links, the header
// texts and height, the file name, and whole exports against the map stand-in and the local
// backend's storage, read back with pdftotext.
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "core/config.h"
#include "core/ui_prefs.h"
#include "locmap_fixture.h"
#include "models/locmap_json.h"
#include "services/files/storage_service.h"
#include "services/locmap/locmap_pdf.h"
#include "support/outside_services.h"

using namespace locmap_test;
namespace lj = locmap_json;

namespace {

// Fields not set here keep the defaults of LocmapAnnotation; a category is optional because
// markers and areas can be framed without one.
LocmapAnnotation annotation(const QString &id, const QString &kind, QJsonObject geometry,
                            std::optional<QString> category = std::nullopt) {
    LocmapAnnotation a;
    a.id = id;
    a.kind = kind;
    a.geometry = std::move(geometry);
    a.category = std::move(category);
    return a;
}

// The anchor is fixed at 47.5, 19.05, which the framing test relies on for its eastern edge. Tests
// that depend on where a label lies on the map use boxed() instead.
LocmapAnnotation label(const QString &id, const QString &category, QJsonObject content,
                       QStringList links = {}) {
    LocmapAnnotation a = annotation(
        id, lj::kKindLabel, QJsonObject{{lj::kAnchor, lj::coord(47.5, 19.05)}}, category);
    a.labelContent = std::move(content);
    a.linkIds = std::move(links);
    return a;
}

LocmapPage page(const QString &id, const QString &type, std::optional<QString> title = {}) {
    LocmapPage p;
    p.id = id;
    p.pageType = type;
    p.title = std::move(title);
    return p;
}

// The id is fixed because its first eight characters, 3f2a9c1e, reappear in the expected file
// names. Day and version are left at their defaults, which the file name shows as D00 and v1.
LocmapDoc doc(const QString &title = QStringLiteral("Kórház")) {
    LocmapDoc d;
    d.id = QStringLiteral("3f2a9c1e-0000-4000-8000-000000000001");
    d.title = title;
    return d;
}

// The file is closed before pdftotext starts so that the buffered bytes are on disk. "-layout"
// keeps the text of a line together and "-" sends it to standard output. If the tool cannot be
// started the result is an empty string, so checks that expect a text fail while checks that
// expect none pass.
QString pdfText(const QByteArray &bytes) {
    QTemporaryDir dir;
    const QString path = dir.filePath("doc.pdf");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    f.close();
    QProcess p;
    p.start("pdftotext", {"-layout", path, "-"});
    p.waitForFinished(-1);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Counts page objects in the raw bytes. The character after "/Page" is part of each pattern so
// that the page tree node, "/Type /Pages", is not counted as a page.
int pdfPages(const QByteArray &bytes) {
    return int(bytes.count("/Type /Page\n")) + int(bytes.count("/Type /Page\r")) +
           int(bytes.count("/Type /Page ")) + int(bytes.count("/Type /Page>"));
}

}  // namespace

TEST(LocmapPdfFrame, EmptyPageOnePointBoundaryAndContinent) {
    // With nothing to frame, a fixed centre at zoom 12 is used. The route line below must give the
    // same frame, which proves that its far-off points were ignored.
    EXPECT_EQ(LocmapPdf::autoFrame({}), (LocmapFrame{47.4979, 19.0402, 12.0}));
    // A route line's points are not framed.
    const auto route = annotation(
        "r", lj::kKindRouteLine,
        QJsonObject{{lj::kPoints, QJsonArray{lj::coord(1, 2), lj::coord(3, 4)}}});
    EXPECT_EQ(LocmapPdf::autoFrame({route}), (LocmapFrame{47.4979, 19.0402, 12.0}));
    // A single point has no extent to derive a zoom from, so the closest zoom, 18, applies with
    // the point itself as centre.
    EXPECT_EQ(LocmapPdf::autoFrame({annotation("m", lj::kKindMarker, point(47.1, 19.2))}),
              (LocmapFrame{47.1, 19.2, 18.0}));

    // Two markers on the equator whose span at zoom 10 is 777.6 world pixels give way to 9.75;
    // a hair less fits at 10.
    const double world = 256.0 * 1024;
    // Turns a width in world pixels at zoom 10 into degrees of longitude: 777.6 / 262144 * 360 is
    // about 1.068. Starting at -180, where the world's x is 0, keeps the span equal to the second
    // marker's x.
    const auto span = [&](double pixels) {
        return QList<LocmapAnnotation>{
            annotation("a", lj::kKindMarker, point(0, -180)),
            annotation("b", lj::kKindMarker, point(0, -180 + pixels / world * 360))};
    };
    // The tiny offsets keep rounding from deciding the case. One quarter step down shrinks the
    // span by 2^-0.25, from 777.6 to about 654 pixels, so 9.75 is the first step that fits.
    EXPECT_EQ(LocmapPdf::autoFrame(span(777.6 + 1e-7)).zoom, 9.75);
    EXPECT_EQ(LocmapPdf::autoFrame(span(777.6 - 1e-3)).zoom, 10.0);

    // An area's corners, a label anchor and an off-map arrow all count; the centre is the mean
    // of the degree values. A continent stops at 3.
    const LocmapFrame f = LocmapPdf::autoFrame(
        {annotation("area", lj::kKindArea, square(47.0, 19.0, 0.01)),
         label("l", "set", {}), annotation("o", lj::kKindOffArrow, point(47.6, 19.0))});
    // Each kind supplies an edge: the area gives the south at 47.0, the arrow the north at 47.6
    // and the label the east at 19.05. Dropping one would move the centre away from 47.3, 19.025.
    EXPECT_DOUBLE_EQ(f.lat, (47.0 + 47.6) / 2);
    EXPECT_DOUBLE_EQ(f.lng, (19.0 + 19.05) / 2);
    EXPECT_EQ(LocmapPdf::autoFrame({annotation("a", lj::kKindMarker, point(35, -10)),
                                    annotation("b", lj::kKindMarker, point(70, 60))})
                  .zoom,
              3.0);
}

TEST(LocmapPdfLinks, GmapsOfStoredAreaMeanAndMissingIds) {
    const auto area = annotation("area", lj::kKindArea, square(47.0, 19.0, 0.002));
    const auto marker = annotation("m", lj::kKindMarker, point(47.123456789, 19.5));
    const QList<LocmapAnnotation> page{area, marker};
    const QString maps = GoogleConfig::mapsBase();

    // A link stored in the label wins over the position of the linked area, even though that area
    // is on the page.
    EXPECT_EQ(LocmapPdf::gmapsOf(label("l", "set", {{"gmaps", "https://maps.example/x"}}, {"area"}),
                                 page),
              "https://maps.example/x");
    // The area runs from 47.0 to 47.002 and from 19.0 to 19.002, so the mean of its corners is
    // 47.001, 19.001. Coordinates are written with six decimals and the comma is percent-encoded.
    EXPECT_EQ(LocmapPdf::gmapsOf(label("l", "set", {}, {"area"}), page),
              maps + "/maps/search/?api=1&query=47.001000%2C19.001000");
    // An id that is not on the page is skipped and the next one is used; 47.123456789 is rounded
    // to 47.123457. When no id is left, the result is an empty string rather than a link to
    // nowhere.
    EXPECT_EQ(LocmapPdf::gmapsOf(label("l", "set", {}, {"gone", "m"}), page),
              maps + "/maps/search/?api=1&query=47.123457%2C19.500000");
    EXPECT_EQ(LocmapPdf::gmapsOf(label("l", "set", {}, {"gone"}), page), "");
    EXPECT_EQ(LocmapPdf::gmapsOf(label("l", "set", {}), page), "");
}

TEST(LocmapPdfLinks, KoordinatakkalTable) {
    const QList<std::pair<QString, QString>> cases = {
        {"47.49790, 19.04020", "coordinates: 47.49790, 19.04020"},
        {"  -47.4979 -19.0402 ", "coordinates: -47.4979 -19.0402"},
        {"Main road 5, 47.4979 19.0402", "Main road 5, coordinates: 47.4979 19.0402"},
        {"47.49, 19.04", "47.49, 19.04"},
        {"  Fő utca 1. ", "Fő utca 1."},
    };
    // The pair is recognised at the end of a longer address too, and the text before it is kept.
    // Two decimals, as in "47.49, 19.04", are not taken for coordinates, and surrounding spaces go
    // in either case.
    for (const auto &[in, out] : cases) EXPECT_EQ(LocmapPdf::koordinatakkal(in), out) << in.toStdString();
}

TEST(LocmapPdfHeader, TitlesRowsSetLineAndHeight) {
    LocmapDoc d = doc();
    const auto set1 = label("s1", "set", {{"title", "LOC 1 – SET – Kert"}, {"address", "Fő utca 1"},
                                          {"w3w", " alma.korte.szilva "}});
    // Page "Map 2" of "Kórház" in "Zöld", number 3; one set label gives one row and the set line.
    LocmapHeader h = LocmapPdf::header(d, page("p", "map", "Map 2"), {set1}, 3, "Zöld");
    // The map number comes from the argument, 3, and not from the page title "Map 2". That title
    // shows up in the row instead, in capitals.
    EXPECT_EQ(h.title, "ZÖLD – LOCATION MAP KÓRHÁZ – MAP 3");
    // The leading "LOC 1 – " is cut from the label's title and the rest becomes the set line.
    EXPECT_EQ(h.setLine, "SET – Kert");
    ASSERT_EQ(h.rows.size(), 1);
    EXPECT_EQ(h.rows[0], (LocmapHeaderRow{"LOC – MAP 2 – Fő utca 1 – ", "alma.korte.szilva", ""}));
    // The base height is 62, with 12 more for the single row and 12 for the set line, 86 in total.
    EXPECT_EQ(h.height, 62 + 12 + 12);

    // 70 characters add nothing, 71 add 17.
    d.exportMeta = {{"h1", QString(70 - 8, 'A')}, {"set", "-"}, {"loc", "-"}};
    // The suffix " – MAP 1" is 8 characters long, so an "h1" of 62 characters makes a title of
    // exactly 70. A "-" for "set" and "loc" removes the set line and the rows, which leaves the
    // bare base height to compare.
    h = LocmapPdf::header(d, page("p", "map"), {set1}, 1, "Zöld");
    EXPECT_EQ(h.title.size(), 70);
    EXPECT_FALSE(h.setLine);
    EXPECT_TRUE(h.rows.isEmpty());
    EXPECT_EQ(h.height, 62);
    d.exportMeta["h1"] = QString(71 - 8, 'A');
    EXPECT_EQ(LocmapPdf::header(d, page("p", "map"), {set1}, 1, "Zöld").height, 62 + 17);

    // Three or more set labels: exactly three "LOC – " rows and no set line.
    d.exportMeta = {};
    QList<LocmapAnnotation> sets;
    for (int i = 1; i <= 4; ++i)
        sets << label(QString::number(i), "set",
                      {{"title", QStringLiteral("LOC – Hely %1").arg(i)}, {"address", "47.1234 19.1234"}});
    // Four labels go in and the fourth is dropped. The address of each row gets the "coordinates:"
    // prefix where it is a pair of numbers.
    h = LocmapPdf::header(d, page("p", "map", "Map 4"), sets, 2, "Zöld");
    EXPECT_FALSE(h.setLine);
    ASSERT_EQ(h.rows.size(), 3);
    EXPECT_EQ(h.rows[2].text, "LOC – Hely 3 – coordinates: 47.1234 19.1234");
    EXPECT_EQ(h.height, 62 + 36);

    // A unit base page: one row from its "unit_base" label, no set line; an "loc" override.
    const auto base = label("u", "unit_base", {{"title", "LOC – Bázis"}, {"address", " Telep "}});
    // The set label is passed along to show that it is ignored on a unit base page. The row ends
    // without a dash because this label has no "w3w" value to follow it.
    h = LocmapPdf::header(d, page("p", "map", "Unit base"), {set1, base}, 1, "Zöld");
    EXPECT_FALSE(h.setLine);
    ASSERT_EQ(h.rows.size(), 1);
    EXPECT_EQ(h.rows[0], (LocmapHeaderRow{"Bázis – Telep", "", ""}));
    d.exportMeta = {{"loc", " Saját "}};
    h = LocmapPdf::header(d, page("p", "map", "MAP4"), {set1}, 5, "Zöld");
    // The override replaces the text of the row, trimmed, but the "w3w" value still comes from the
    // set label, and so the joining dash stays.
    EXPECT_EQ(h.rows, (QList<LocmapHeaderRow>{{"Saját – ", "alma.korte.szilva", ""}}));
    EXPECT_EQ(h.title, "ZÖLD – LOCATION MAP KÓRHÁZ – MAP 5");
}

TEST(LocmapPdfFile, NameWithDayVersionAndIdSuffix) {
    LocmapDoc a = doc();
    // Project names are lowered and stripped of spaces and accented letters, so "Zöld 2" gives
    // "zld2". A document without a day gets D00.
    EXPECT_EQ(LocmapPdf::fileName("Zöld 2", a), "zld2_locmap_D00_v1_3f2a9c1e.pdf");
    a.dayNumber = 3;
    a.version = 2;
    LocmapDoc b = a;
    b.id = "77aa0000-0000-4000-8000-000000000002";
    EXPECT_EQ(LocmapPdf::fileName("Green Hill", a), "greenhill_locmap_D03_v2_3f2a9c1e.pdf");
    // Both documents share project, day and version; the start of the id is what keeps one export
    // from overwriting the other.
    EXPECT_NE(LocmapPdf::fileName("Green Hill", a), LocmapPdf::fileName("Green Hill", b));
}

TEST(LocmapPdfParts, ThemeAndLogoLimit) {
    EXPECT_EQ(LocmapPdf::themeColor("zrb_gray").rgba(), 0xFF7F7F7Fu);
    EXPECT_EQ(LocmapPdf::themeColor("corvan_red").rgba(), 0xFFDC1440u);
    // An unknown theme name gives the same colour as "corvan_red" instead of an invalid one.
    EXPECT_EQ(LocmapPdf::themeColor("whatever").rgba(), 0xFFDC1440u);

    QImage small(4, 4, QImage::Format_RGB32);
    small.fill(Qt::red);
    QByteArray png;
    {
        // The inner block closes the buffer before the bytes are read.
        QBuffer b(&png);
        b.open(QIODevice::WriteOnly);
        small.save(&b, "PNG");
    }
    EXPECT_FALSE(LocmapPdf::logoOf({{"logo", QString::fromLatin1(png.toBase64())}}).isNull());
    EXPECT_TRUE(LocmapPdf::logoOf({{"logo", "not base64 !!"}}).isNull());
    // A valid picture padded past the limit is refused on read.
    QByteArray big = png;
    // Zero bytes after the end of the picture do not stop it from decoding, as the assertion below
    // confirms, so size alone can be the reason for the refusal. The data is one byte over the
    // limit here; after chop(1) it is exactly at the limit and accepted.
    big.append(QByteArray(LocmapPdf::kLogoLimit + 1 - png.size(), '\0'));
    ASSERT_FALSE(QImage::fromData(big).isNull());
    EXPECT_TRUE(LocmapPdf::logoOf({{"logo", QString::fromLatin1(big.toBase64())}}).isNull());
    big.chop(1);
    EXPECT_FALSE(LocmapPdf::logoOf({{"logo", QString::fromLatin1(big.toBase64())}}).isNull());
}

// Adds the scripted outside map services to the signed-in team and project, so that an export can
// run from stored annotations to finished bytes.
class LocmapPdfExport : public LocmapTest {
protected:
    testing_support::OutsideServices outside;

    // The document's pages stored: their annotations are loaded through the service.
    LocmapPdf::AnnotationLoader loader() {
        // The lambda holds the fixture pointer, so a loader must not be used after the test ends;
        // the exports here finish within runTask.
        return [this](QString pageId) { return service->fetchAnnotations(pageId); };
    }
};

TEST_F(LocmapPdfExport, StaticImageRequestFailuresAndTimeOut) {
    // The whole number 19 must appear as "19.0" in the path, and longitude comes before latitude
    // there, the reverse of the argument order.
    const QUrl url = LocmapPdf::staticImageUrl(47.4979, 19, 13, 1080, 660);
    // The service counts 512-pixel tiles: the 256-pixel view at 13 is asked for at 12.
    EXPECT_EQ(url.path(), QUrl(outside.baseOf("mapbox")).path() +
                              "/styles/v1/mapbox/satellite-streets-v12/static/19.0,47.4979,12.00,0/"
                              "1080x660@2x");
    // The map service's own credits are switched off in the image, which is why the page has to
    // print them itself; the preview test looks for that line.
    EXPECT_TRUE(url.query(QUrl::FullyDecoded).endsWith("&attribution=false&logo=false"));

    // The log is emptied so that the count of one below covers this request alone.
    outside.clearLog();
    const auto image = runTask(LocmapPdf::staticImage(47.4979, 19.0402, 15.25, 1080, 660));
    ASSERT_TRUE(image);
    // "@2x" doubles both sides, so 1080 by 660 comes back as 2160 by 1320.
    EXPECT_EQ(QImage::fromData(*image).size(), QSize(2160, 1320));
    ASSERT_EQ(outside.requests("mapbox").size(), 1);
    EXPECT_TRUE(outside.requests("mapbox")[0].path.endsWith("/19.0402,47.4979,14.25,0/1080x660@2x"));

    // An error status, a reply that never comes and a refused connection all end in an empty
    // result and not in an exception, which lets an export go on without that image. The stalled
    // case passes a short limit, 300, to keep the test quick.
    outside.script("mapbox", {{"path_prefix", "/styles/"}, {"status", 500}});
    EXPECT_FALSE(runTask(LocmapPdf::staticImage(47.4979, 19.0402, 15, 1080, 660)));
    outside.script("mapbox", {{"path_prefix", "/styles/"}, {"stall", true}});
    EXPECT_FALSE(runTask(LocmapPdf::staticImage(47.4979, 19.0402, 15, 1080, 660, 300)));
    outside.setBase("mapbox", testing_support::OutsideServices::refusingAddress());
    EXPECT_FALSE(runTask(LocmapPdf::staticImage(47.4979, 19.0402, 15, 1080, 660)));
}

TEST_F(LocmapPdfExport, PreviewNumbersPagesAndReportsPagesWithoutImage) {
    // Creating a document also stores its first page, which the [0] below relies on.
    const QString docId = runTask(service->createDoc("Kórház", std::nullopt));
    LocmapDoc d = *runTask(service->fetchDoc(docId));
    const QString first = runTask(service->fetchPages(docId))[0].id;
    runTask(service->addAnnotation(first, "set", QJsonObject{{lj::kAnchor, lj::coord(47.5, 19.05)}},
                                   lj::kKindLabel,
                                   QJsonObject{{"title", "LOC 1 – Kert"}, {"gmaps", "https://www.google.com/?q=a"}}));
    runTask(service->addAnnotation(first, "set", square(47.5, 19.05), lj::kKindArea));
    const QString second = runTask(service->addPage(docId, "map", QString("Udvar")));

    // Notes, map, travel, map: the map pages are 1 and 3, the notes page has no number.
    QList<LocmapPage> pages{page("n", "notes"), page(first, "map", "MAP 1"), page("t", "travel"),
                            page(second, "map", "Udvar")};
    QList<QByteArray> out;
    const QString downloads = AppPaths::exportsDir();
    // Passing a list for the bytes makes this a preview: the PDF is appended to the list, the
    // returned path stays empty and nothing is written to the export folder.
    auto result = runTask(LocmapPdf::exportPdf(loader(), d, pages, "Zöld", "corvan_red", &out,
                                               client.get()));
    EXPECT_TRUE(result.path.isEmpty());
    EXPECT_TRUE(result.leftOut.isEmpty());
    ASSERT_EQ(out.size(), 1);
    EXPECT_TRUE(QDir(downloads).entryList(QDir::Files).isEmpty());
    // For looking at the result by eye: when the environment variable is set, the PDF is also
    // written to the path it names. The checks do not depend on it.
    if (qEnvironmentVariableIsSet("KESTROVA_KEEP_PDF")) {
        QFile keep(qEnvironmentVariable("KESTROVA_KEEP_PDF"));
        keep.open(QIODevice::WriteOnly);
        keep.write(out[0]);
    }
    QString text = pdfText(out[0]);
    EXPECT_TRUE(text.contains("ZÖLD – LOCATION MAP KÓRHÁZ")) << text.toStdString();
    EXPECT_TRUE(text.contains("ZÖLD – LOCATION MAP KÓRHÁZ – MAP 1"));
    EXPECT_TRUE(text.contains("ZÖLD – LOCATION MAP UDVAR – MAP 3"));
    EXPECT_TRUE(text.contains("LOC – MAP 1 – GOOGLE MAPS"));
    EXPECT_TRUE(text.contains("SET – Kert"));
    EXPECT_TRUE(text.contains("© Mapbox © Maxar © OpenStreetMap"));
    // The target of a link is not part of the text that pdftotext returns, so it is looked for in
    // the raw bytes.
    EXPECT_TRUE(out[0].contains("/URI (https://www.google.com/?q=a)"));
    EXPECT_EQ(pdfPages(out[0]), 4);  // the cover, the notes page and two map pages

    // The first map page's image fails: it is reported by name, the second keeps number 3; no
    // cover when "cover" is false.
    outside.script("mapbox", {{"path_prefix", "/styles/"}, {"status", 422}, {"times", 1}});
    d.exportMeta = {{"cover", false}};
    result = runTask(LocmapPdf::exportPdf(loader(), d, pages, "Zöld", "zrb_gray", &out));
    // The second export is appended after the first, so its bytes are in out[1].
    ASSERT_EQ(out.size(), 2);
    EXPECT_EQ(result.leftOut, QStringList{"MAP 1"});
    text = pdfText(out[1]);
    EXPECT_FALSE(text.contains("MAP 1"));
    EXPECT_TRUE(text.contains("ZÖLD – LOCATION MAP UDVAR – MAP 3"));
    // The notes page and the second map page remain; a page without its image is left out
    // entirely, not printed empty.
    EXPECT_EQ(pdfPages(out[1]), 2);
}

TEST_F(LocmapPdfExport, FileSavedAndUploadedWhenAsked) {
    const QString docId = runTask(service->createDoc("Kórház", 4));
    const LocmapDoc d = *runTask(service->fetchDoc(docId));
    const QList<LocmapPage> pages = runTask(service->fetchPages(docId));
    StorageService storage(*client);

    // The setting lives outside the fixture, so each half of the test sets it explicitly before
    // exporting.
    exportUploadDocs().set(false);
    auto result = runTask(LocmapPdf::exportPdf(loader(), d, pages, "Zöld 2", "corvan_red", nullptr,
                                               client.get()));
    EXPECT_EQ(result.path, AppPaths::exportsDir() + "/" + LocmapPdf::fileName("Zöld 2", d));
    EXPECT_TRUE(QFileInfo(result.path).fileName().startsWith("zld2_locmap_D04_v1_"));
    ASSERT_TRUE(QFile::exists(result.path));
    // A client is passed in both halves; with the setting off it must still leave the storage
    // folder untouched.
    EXPECT_TRUE(runTask(storage.list("05_Maps & Logistics")).isEmpty());

    exportUploadDocs().set(true);
    // Same document, same project name, so the second export has the same file name, and that name
    // is also the key under which the upload is found.
    result = runTask(LocmapPdf::exportPdf(loader(), d, pages, "Zöld 2", "corvan_red", nullptr,
                                          client.get()));
    QFile file(result.path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    EXPECT_TRUE(pdfText(saved).contains("ZÖLD 2 – LOCATION MAP KÓRHÁZ – SHOOTING DAY 4"));
    // The uploaded copy must match the saved file byte for byte.
    EXPECT_EQ(runTask(storage.download("05_Maps & Logistics", QFileInfo(result.path).fileName())),
              saved);
}

// ---- Boxed labels, travel and notes pages --------------------------------------------------

namespace {

// The view and the height shared by the label tests. The map area is 720 by 450 points and stands
// for 1080 by 660 image pixels, so a point is 1.5 pixels wide and 660 / 450 pixels high; at(360,
// 225) is the centre of the view.
const LocmapFrame kView{47.5, 19.05, 16};
constexpr double kMapH = 450;

// The map position of a point of the map area (the inverse of proj).
QJsonObject at(double x, double y) {
    // At zoom 16 the world is 16777216 pixels wide. The centre of the view is projected to Web
    // Mercator pixels, the point's offset is added, and the sum is projected back to degrees. For
    // x = 0 the offset is -540 pixels, about 0.0116 degrees west of the centre.
    const double world = 256.0 * std::pow(2.0, kView.zoom);
    const double cx = (kView.lng + 180) / 360 * world;
    const double phi = kView.lat * M_PI / 180;
    const double cy = (1 - std::log(std::tan(phi) + 1 / std::cos(phi)) / M_PI) / 2 * world;
    const double wx = cx + x * 1.5 - 540, wy = cy + y * 660 / kMapH - 330;
    const double lng = wx / world * 360 - 180;
    const double lat = std::atan(std::sinh(M_PI * (1 - 2 * wy / world))) * 180 / M_PI;
    return lj::coord(lat, lng);
}

// Like label(), but anchored at a point of the map area, so expected box positions can be written
// in the same units as the anchor.
LocmapAnnotation boxed(const QString &id, double x, double y, QStringList links = {},
                       QJsonObject content = {{"title", "Kert"}},
                       const QString &category = "set") {
    LocmapAnnotation a = annotation(id, lj::kKindLabel, QJsonObject{{lj::kAnchor, at(x, y)}}, category);
    a.labelContent = content;
    a.linkIds = links;
    return a;
}

LocmapAnnotation markerAt(const QString &id, double x, double y) {
    return annotation(id, lj::kKindMarker, QJsonObject{{lj::kPoint, at(x, y)}});
}

// The corners go round the rectangle in order; listing them crosswise would make a polygon that
// cuts through itself.
LocmapAnnotation areaOver(const QString &id, double x0, double y0, double x1, double y1) {
    return annotation(id, lj::kKindArea,
                      QJsonObject{{lj::kPolygon, QJsonArray{at(x0, y0), at(x1, y0), at(x1, y1), at(x0, y1)}}});
}

void expectNear(const LocmapLabelPlace &p, double x, double y, const char *what) {
    // Positions pass through degrees and back, which costs a few last digits, so an exact
    // comparison would not hold.
    EXPECT_NEAR(p.x, x, 1e-6) << what;
    EXPECT_NEAR(p.y, y, 1e-6) << what;
}

}  // namespace

TEST(LocmapPdfLabels, HeightEstimate) {
    const auto withTitle = [](int n, const QString &style = {}) {
        QJsonObject c{{"title", QString(n, 'x')}};
        if (!style.isEmpty()) c["style"] = style;
        return boxed("l", 0, 0, {}, c);
    };
    // A title line is taken to hold 34 characters and adds 11, so 34 characters give one line and
    // 35 give two. An empty title still counts as one line, and 300 characters stop at three.
    EXPECT_DOUBLE_EQ(LocmapPdf::becsultH(withTitle(34)), 11 + 12 + 9.6);
    EXPECT_DOUBLE_EQ(LocmapPdf::becsultH(withTitle(35)), 22 + 12 + 9.6);
    EXPECT_DOUBLE_EQ(LocmapPdf::becsultH(withTitle(0)), 11 + 12 + 9.6);
    EXPECT_DOUBLE_EQ(LocmapPdf::becsultH(withTitle(300)), 33 + 12 + 9.6);
    // A warning has taller lines, 66 in all at its limit, and lacks the 9.6 that the other labels
    // end with.
    EXPECT_DOUBLE_EQ(LocmapPdf::becsultH(withTitle(300, "warn")), 66 + 12);
    const auto base = boxed("u", 0, 0, {},
                            {{"title", "Bázis"}, {"qualifier", "q"}, {"address", "a"}, {"gmaps", " x "}},
                            "unit_base");
    // The qualifier, address and link of a unit base raise a one-line box from 32.6 to 82.7. The
    // space it takes in the placement grows with them.
    EXPECT_DOUBLE_EQ(LocmapPdf::becsultH(base), 11 + 12 + 10.5 + 9.6 + 9.6 + 30);
}

TEST(LocmapPdfLabels, PlacementTable) {
    // The height of a box with a one-line title, 32.6. A box is 190 wide, so the 95 in the
    // expected positions centres it over its point.
    const double h = 11 + 12 + 9.6;
    // Under 1 pt from its target: placed as if 56 above it, candidate 1.
    auto places = LocmapPdf::placeLabels({markerAt("m", 360, 250), boxed("l", 360, 250, {"m"})}, kView, kMapH);
    // Markers get no entry in the result; the list holds boxes for labels only.
    ASSERT_EQ(places.size(), 1);
    expectNear(places[0], 360 - 95, 250 - 56 - h - 12, "on the target");
    // 400 pt away on the same line: pulled in to 240.
    places = LocmapPdf::placeLabels({markerAt("m", 100, 250), boxed("l", 500, 250, {"m"})}, kView, kMapH);
    // The anchor is moved along the line to x = 100 + 240 = 340, and the box then sits 12 above
    // it: x = 245, y = 250 - 32.6 - 12 = 205.4.
    expectNear(places[0], 340 - 95, 250 - h - 12, "far");
    // Near the top and the right edge: held at y = 26 and x = 527; no links, no target.
    places = LocmapPdf::placeLabels({boxed("l", 700, 10)}, kView, kMapH);
    // Unheld, the box would be at 605, -34.6. The right limit of 527 is 720 - 190 - 3, which
    // leaves a margin of 3.
    expectNear(places[0], 527, 26, "corner");
    EXPECT_FALSE(LocmapPdf::targetOf(boxed("l", 1, 1, {"gone"}), {}, kView, kMapH));

    // An area over the whole map: every candidate collides, the box keeps candidate 1's x and
    // steps down 8 pt until the foot, where it overlaps.
    places = LocmapPdf::placeLabels({areaOver("a", -10, -10, 730, 460), boxed("l", 360, 200)}, kView, kMapH);
    // The start is 200 - 32.6 - 12 = 155.4 and the limit 414.4. Their distance of 259 takes 33
    // steps of 8, so the box ends at 419.4: the last step may pass the limit by less than 8.
    const double y0 = 200 - h - 12, yMax = kMapH - h - 3;
    expectNear(places[0], 265, y0 + 8 * std::ceil((yMax - y0) / 8), "descent");
    // Areas over the upper part and the foot: the descent stops right under the upper one.
    places = LocmapPdf::placeLabels({areaOver("a", -10, -10, 730, 300),
                                     areaOver("b", -10, 420, 730, 460), boxed("l", 360, 200)},
                                    kView, kMapH);
    // Boxes keep 4 away from an area, so the first free y is 304 or just after it. Stepping by 8
    // from 155.4 reaches 307.4, inside the one-step window tested here.
    EXPECT_GE(places[0].y, 300 + 4);
    EXPECT_LT(places[0].y, 300 + 4 + 8 + 1e-9);

    // Otherwise no box over another or over an area.
    QList<LocmapAnnotation> many{areaOver("a", 300, 180, 420, 260)};
    // The anchors are 10 apart and the boxes 190 wide, so all eight want nearly the same place and
    // have to be spread out around the area.
    for (int i = 0; i < 8; ++i) many << boxed(QString::number(i), 330 + 10 * i, 220, {"a"});
    places = LocmapPdf::placeLabels(many, kView, kMapH);
    ASSERT_EQ(places.size(), 8);
    const QRectF area = QRectF(QPointF(300, 180), QPointF(420, 260));
    for (int i = 0; i < places.size(); ++i) {
        const QRectF a(places[i].x, places[i].y, 190, places[i].h);
        // The area is widened by 4 on each side to test the margin as well as the overlap. Boxes
        // that merely touch do not count as intersecting.
        EXPECT_FALSE(a.intersects(area.adjusted(-4, -4, 4, 4))) << i;
        for (int j = 0; j < i; ++j)
            EXPECT_FALSE(a.intersects(QRectF(places[j].x, places[j].y, 190, places[j].h))) << i << j;
    }
}

TEST(LocmapPdfLabels, PolySzelLetteringAndLinks) {
    const QPolygonF square{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    // The result is where the line from the centre of the polygon towards the given point crosses
    // the outline. From (5, 5) towards (20, 20) that is the corner (10, 10).
    EXPECT_EQ(LocmapPdf::polySzel(square, {20, 5}), QPointF(10, 5));
    EXPECT_EQ(LocmapPdf::polySzel(square, {5, -40}), QPointF(5, 0));
    EXPECT_EQ(LocmapPdf::polySzel(square, {20, 20}), QPointF(10, 10));
    EXPECT_FALSE(LocmapPdf::polySzel(square, {5, 5}));  // no direction at the centre
    EXPECT_FALSE(LocmapPdf::polySzel({}, {5, 5}));

    const QStringList shown = LocmapPdf::shownTitles(
        {boxed("1", 0, 0), boxed("2", 0, 0), boxed("3", 0, 0, {}, {{"title", "Kert"}}, "route"),
         boxed("4", 0, 0, {}, {{"title", "attention! low bridge"}, {"style", "warn"}}),
         boxed("5", 0, 0, {}, {{"title", "Plain"}, {"style", "plain"}})});
    // Two set labels with the same title are told apart by a letter; the "route" label of that
    // title neither gets one nor uses one up. The label of style "plain" is absent, so positions
    // in this list need not match those in the input.
    EXPECT_EQ(shown, (QStringList{"Kert · A", "Kert · B", "Kert", "ATTENTION!\nLOW BRIDGE"}));

    EXPECT_TRUE(LocmapPdf::linkAllowed("https://www.google.com/?q=47.5,19.0"));
    EXPECT_TRUE(LocmapPdf::linkAllowed("https://w3w.co/alma.korte.szilva"));
    // The host is the same as in the first accepted link, so the scheme alone causes this refusal.
    EXPECT_FALSE(LocmapPdf::linkAllowed("http://www.google.com/?q=1"));
    EXPECT_FALSE(LocmapPdf::linkAllowed("https://evil.example/?q=1"));
    EXPECT_FALSE(LocmapPdf::linkAllowed("javascript:alert(1)"));
}

TEST(LocmapPdfTravel, TextsAndHeader) {
    // A half is rounded up; rounding to the nearest even number would give 12.
    EXPECT_EQ(LocmapPdf::minutesText(12.5), "13 min");
    EXPECT_EQ(LocmapPdf::minutesText(12.4), "12 min");
    EXPECT_EQ(LocmapPdf::kmText(12.34), "12,3 km");
    EXPECT_EQ(LocmapPdf::kmText(0.04), "0,0 km");
    EXPECT_EQ(LocmapPdf::warningText("attention! road closed"), "ATTENTION!\nROAD CLOSED");
    EXPECT_EQ(LocmapPdf::warningText("Road closed"), "ROAD CLOSED");
    // The title fits on one line up to 78 characters, and the 79th adds a second line of 15.
    EXPECT_EQ(LocmapPdf::travelHeaderHeight(QString(78, 'x')), 79);
    EXPECT_EQ(LocmapPdf::travelHeaderHeight(QString(79, 'x')), 94);
    const LocmapFrame same = LocmapPdf::travelFrame({{47.5, 19.0}, {47.5, 19.0}});
    // Two equal points have no extent, so the zoom stops at its upper limit for travel maps, 16.
    EXPECT_EQ(same.zoom, 16);
    EXPECT_EQ(LocmapPdf::travelTitle("Zöld", {0, 0, "Kert", "", ""}, {0, 0, "unit base", "", ""}, 2),
              "ZÖLD – TRAVEL MAP BETWEEN KERT AND UNIT BASE – MAP 2");
}

TEST_F(LocmapPdfExport, LabelsTravelAndNotesPagesInTheFile) {
    const QString docId = runTask(service->createDoc("Kórház", 1));
    LocmapDoc d = *runTask(service->fetchDoc(docId));
    d.exportMeta = {{"cover", false}};
    const QString mapPage = runTask(service->fetchPages(docId))[0].id;
    const QString marker = runTask(service->addAnnotation(mapPage, "unit_base", point(47.5, 19.05), "marker"));
    // A link stored in the older point form comes out as the link that opens the map there.
    const QString stored = "https://www.google.com/?q=47.500000,19.050000";
    const QString gmaps = "https://www.google.com/maps/search/?api=1&query=47.500000%2C19.050000";
    const QString label = runTask(service->addAnnotation(
        mapPage, "unit_base", QJsonObject{{lj::kAnchor, lj::coord(47.5003, 19.0504)}}, "label",
        QJsonObject{{"title", "Bázis tábor"}, {"address", "Fő út 2"}, {"gmaps", stored}}));
    // Linking needs the ids of both annotations, so the marker and the label are stored first.
    runTask(service->linkLabel(label, {marker}));
    runTask(service->addAnnotation(mapPage, "set", QJsonObject{{lj::kAnchor, lj::coord(47.501, 19.049)}},
                                   "label", QJsonObject{{"title", "attention! low bridge"}, {"style", "warn"}}));
    // A link to a host that is not allowed is still printed as text, but must not become something
    // to click; the raw bytes are checked for that further down.
    runTask(service->addAnnotation(mapPage, "set", QJsonObject{{lj::kAnchor, lj::coord(47.4995, 19.049)}},
                                   "label", QJsonObject{{"title", "Kapu"}, {"gmaps", "https://evil.example/x"}}));

    LocmapPage travel = page("t", "travel", "Út");
    travel.viewport = {{"travel", QJsonObject{
        {"from", QJsonObject{{"lat", 47.50}, {"lng", 19.04}, {"cim", "KERT"}}},
        {"to", QJsonObject{{"lat", 47.52}, {"lng", 19.08}, {"cim", "UNIT BASE"}, {"w3w", "alma.korte.szilva"}}},
        {"warn", "attention! road closed"}}}};
    LocmapPage notes = page("n", "notes");
    // The number 42 shows that an entry that is not a string is printed too. With the 40 lines
    // added below there are 42 notes, so "later note 39" carries the number 42.
    QJsonArray lines{"first note", 42};
    for (int i = 0; i < 40; ++i) lines.append(QStringLiteral("later note %1").arg(i));
    notes.viewport = {{"notes", lines}};
    const QList<LocmapPage> pages{page(mapPage, "map", "MAP 1"), travel, notes};

    QList<QByteArray> out;
    auto result = runTask(LocmapPdf::exportPdf(loader(), d, pages, "Zöld", "corvan_red", &out));
    EXPECT_TRUE(result.noRoute.isEmpty());
    if (qEnvironmentVariableIsSet("KESTROVA_KEEP_PDF")) {
        QFile keep(qEnvironmentVariable("KESTROVA_KEEP_PDF"));
        keep.open(QIODevice::WriteOnly);
        keep.write(out[0]);
    }
    ASSERT_EQ(out.size(), 1);
    const QString text = pdfText(out[0]);
    // The last line of the notes is among these texts, which proves that the list runs on to
    // further pages and is not cut off. The minutes and kilometres appear only if the route
    // request was answered.
    for (const char *s : {"Bázis tábor", "Fő út 2", "GOOGLE MAPS", "ATTENTION!", "LOW BRIDGE",
                          "ZÖLD – TRAVEL MAP BETWEEN KERT AND UNIT BASE – MAP 2", "LOC – UNIT BASE",
                          " min", " km", "ROAD CLOSED", "LOCATION NOTES:", "1. FIRST NOTE", "2. 42",
                          "42. LATER NOTE 39"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(s))) << s;
    EXPECT_TRUE(out[0].contains("/URI (" + gmaps.toUtf8() + ")"));
    EXPECT_TRUE(text.contains("https://evil.example/x"));
    EXPECT_FALSE(out[0].contains("/URI (https://evil.example/x)"));
    // The map page, the travel page and the notes running on over three pages.
    EXPECT_EQ(pdfPages(out[0]), 5);

    // The unit base's QR code reads back as its link.
    QTemporaryDir dir;
    // The bytes go to a file because the two tools below work on files: one draws the page, the
    // other reads the code from the picture.
    QFile f(dir.filePath("doc.pdf"));
    f.open(QIODevice::WriteOnly);
    f.write(out[0]);
    f.close();
    // Page 1 alone is drawn, at 400 dpi so that the small code stays readable. The call blocks
    // until the picture exists. The name "p-1.png" holds while the PDF has fewer than ten pages,
    // since the page number is padded to the width of the page count.
    QProcess::execute("pdftoppm", {"-r", "400", "-f", "1", "-l", "1", "-png", f.fileName(), dir.filePath("p")});
    QProcess zbar;
    zbar.start("zbarimg", {"-q", "--raw", dir.filePath("p-1.png")});
    zbar.waitForFinished(-1);
    // The code carries the rewritten link and not the stored one, so a printed page opens the same
    // place as a click in the file.
    EXPECT_EQ(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed(), gmaps);

    // Without a route the page is still made, reported, and its warning box is drawn.
    outside.script("mapbox", {{"path_prefix", "/directions/"}, {"status", 500}});
    result = runTask(LocmapPdf::exportPdf(loader(), d, {travel}, "Zöld", "corvan_red", &out));
    EXPECT_EQ(result.noRoute, QStringList{"Út"});
    const QString bare = pdfText(out[1]);
    EXPECT_TRUE(bare.contains("ROAD CLOSED"));
    EXPECT_FALSE(bare.contains(" min"));
}
