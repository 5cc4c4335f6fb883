#pragma once

// The JSON documents stored with locmaps, in one place: the keys and values of an annotation's
// `geometry` and `label_content`, of a page's `viewport` and of a document's `export_meta`, their
// defaults when absent, and small readers and writers of them. Every reader and writer of these
// columns (the editor, the document list, the PDF) uses these names.
//
// Every writer of a page's viewport keeps the keys it does not own: it sets its own key in the
// page's viewport object and stores the whole object.

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace locmap_json {

// ---- Annotation kinds (`kind`).
inline const QString kKindArea = QStringLiteral("area");             // "polygon"
inline const QString kKindMarker = QStringLiteral("marker");         // "point"
inline const QString kKindLabel = QStringLiteral("label");           // "anchor", "boxW", "rot"
inline const QString kKindRouteLine = QStringLiteral("route_line");  // "points", "dashed"
inline const QString kKindOffArrow = QStringLiteral("offarrow");     // "point", "dir"

// ---- Categories (`category`). The place categories the editor offers, then the ones only the
// colour table knows.
inline const QString kCatSet = QStringLiteral("set");
inline const QString kCatUnitBase = QStringLiteral("unit_base");
inline const QString kCatCrewParking = QStringLiteral("crew_parking");
inline const QString kCatTechBase = QStringLiteral("tech_base");
inline const QString kCatEntrance = QStringLiteral("entrance");
inline const QString kCatLockPoint = QStringLiteral("lock_point");
inline const QString kCatCustom = QStringLiteral("custom");
inline const QString kCatRoute = QStringLiteral("route");
inline const QString kCatDropoff = QStringLiteral("dropoff");
inline const QString kCatExtrasHolding = QStringLiteral("extras_holding");
inline const QString kCatToilet = QStringLiteral("toilet");
inline const QString kCatGenny = QStringLiteral("genny");
inline const QString kCatCatering = QStringLiteral("catering");
// "set", "unit_base", "crew_parking", "tech_base", "entrance", "lock_point", "custom".
const QStringList &placeCategories();

// ---- Geometry keys. A coordinate is an object {"lat", "lng"} in decimal degrees.
inline const QString kLat = QStringLiteral("lat");
inline const QString kLng = QStringLiteral("lng");
inline const QString kPoint = QStringLiteral("point");      // marker, off-map arrow
inline const QString kPolygon = QStringLiteral("polygon");  // area: four corners as written
inline const QString kPoints = QStringLiteral("points");    // route line: two or more
inline const QString kDashed = QStringLiteral("dashed");    // route line: true when dashed
inline const QString kDir = QStringLiteral("dir");  // off-map arrow: 0…315 by 45, clockwise from east
inline const QString kAnchor = QStringLiteral("anchor");  // label: the point its box stands on
inline const QString kBoxW = QStringLiteral("boxW");      // label: box width on screen
inline const QString kRot = QStringLiteral("rot");        // label: degrees, clockwise
constexpr double kDefaultBoxW = 230.0;
constexpr double kMinBoxW = 130.0;
constexpr double kMaxBoxW = 440.0;

// ---- Label content keys.
inline const QString kLocationId = QStringLiteral("location_id");  // location labels
inline const QString kTitle = QStringLiteral("title");
inline const QString kAddress = QStringLiteral("address");
inline const QString kW3w = QStringLiteral("w3w");      // three words joined by dots, no prefix
inline const QString kGmaps = QStringLiteral("gmaps");  // map link of the place, or empty
inline const QString kStyle = QStringLiteral("style");  // absent, "plain" or "warn"
inline const QString kLineW = QStringLiteral("line_w");
inline const QString kQualifier = QStringLiteral("qualifier");  // printed by the PDF only
inline const QString kStylePlain = QStringLiteral("plain");
inline const QString kStyleWarn = QStringLiteral("warn");
constexpr double kDefaultLineWScreen = 3.5;
constexpr double kDefaultLineWPdf = 4.0;

// ---- Page types and viewport keys.
inline const QString kPageMap = QStringLiteral("map");
inline const QString kPageNotes = QStringLiteral("notes");
inline const QString kPageTravel = QStringLiteral("travel");
inline const QString kCenter = QStringLiteral("center");           // map: the fixed view
inline const QString kZoom = QStringLiteral("zoom");               // map: its zoom
inline const QString kHiddenPins = QStringLiteral("hidden_pins");  // map: location ids
inline const QString kNotes = QStringLiteral("notes");             // notes: the lines
inline const QString kTravel = QStringLiteral("travel");           // travel: {"from","to","warn"}
inline const QString kFrom = QStringLiteral("from");
inline const QString kTo = QStringLiteral("to");
inline const QString kWarn = QStringLiteral("warn");  // only when not blank
// A travel point: "lat", "lng", "cim" (display name upper-cased), "addr" (only when not blank),
// and "w3w" when some other writer gave one.
inline const QString kCim = QStringLiteral("cim");
inline const QString kAddr = QStringLiteral("addr");
// The PDF's zoom of a fixed view that has a centre and no zoom.
constexpr double kDefaultPdfZoom = 15.0;

// ---- Export settings (`export_meta`), written whole by the export dialog.
inline const QString kTheme = QStringLiteral("theme");  // absent: "corvan_red"
inline const QString kCover = QStringLiteral("cover");  // absent: true
inline const QString kH1 = QStringLiteral("h1");        // empty: automatic
inline const QString kSet = QStringLiteral("set");      // empty: automatic, "-": hidden
inline const QString kLoc = QStringLiteral("loc");      // empty: automatic, "-": hidden
inline const QString kLogo = QStringLiteral("logo");    // Base64 bytes, empty when none
inline const QString kThemeCorvanRed = QStringLiteral("corvan_red");
inline const QString kThemeZrbGray = QStringLiteral("zrb_gray");

// ---- Readers and writers.
struct Coord {
    double lat = 0.0;
    double lng = 0.0;
    friend bool operator==(const Coord &, const Coord &) = default;
};

QJsonObject coord(double lat, double lng);
inline QJsonObject coord(const Coord &c) {
    return coord(c.lat, c.lng);
}
// An object with numeric "lat" and "lng" (any number); none otherwise.
std::optional<Coord> readCoord(const QJsonValue &value);
// The readable coordinates of a list, in order; anything but a list gives none.
QList<Coord> readCoords(const QJsonValue &value);
QJsonArray coords(const QList<Coord> &points);

// A number of an object, `fallback` when absent or not a number.
double number(const QJsonObject &object, const QString &key, double fallback);
// A text of an object, empty when absent or not a text.
QString text(const QJsonObject &object, const QString &key);

// The viewport with "center" and "zoom" set, its other keys kept.
QJsonObject withFixedView(QJsonObject viewport, double lat, double lng, double zoom);
// The location ids of "hidden_pins" (numbers only).
QList<qint64> hiddenPins(const QJsonObject &viewport);
// The lines of "notes" (texts only).
QStringList notes(const QJsonObject &viewport);

// The export theme and cover switch with their defaults.
QString exportTheme(const QJsonObject &exportMeta);
bool exportCover(const QJsonObject &exportMeta);

}  // namespace locmap_json
