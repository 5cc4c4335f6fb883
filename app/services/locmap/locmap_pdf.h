#pragma once

#include <QByteArray>
#include <QColor>
#include <QCoroTask>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "models/locmap_annotation.h"
#include "models/locmap_doc.h"
#include "models/locmap_page.h"
#include "services/geo/mapbox_directions.h"

class QPainter;

namespace backend {
class BackendClient;
}

// The view of one printed map: centre and zoom (a real number, the world 256 × 2^zoom pixels
// wide, as the program's map view counts it).
struct LocmapFrame {
    double lat = 0;
    double lng = 0;
    double zoom = 0;
    bool operator==(const LocmapFrame &) const = default;
};

// One location row of a map page's header: its text and the link printed after it.
struct LocmapHeaderRow {
    QString text;
    QString w3w;    // trimmed three words; the what3words short link is printed when not empty
    QString gmaps;  // map link, printed as "GOOGLE MAPS" when there are no three words
    bool operator==(const LocmapHeaderRow &) const = default;
};

// The header band of a map page.
struct LocmapHeader {
    QString title;
    std::optional<QString> setLine;  // none: no set line
    QList<LocmapHeaderRow> rows;     // at most three
    double height = 62;              // S, in points
};

// What one export made: the saved file's path (empty for a preview), the pages that are not in
// the PDF because their map image could not be fetched, and the travel pages printed without a
// route (the routing service found none), by name.
struct LocmapExportResult {
    QString path;
    QStringList leftOut;
    QStringList noRoute;
    bool uploaded = false;  // a copy went to the project's files
};

// Where a boxed label stands on its map area: the top-left corner and the estimated height.
struct LocmapLabelPlace {
    QString id;
    double x = 0;
    double y = 0;
    double h = 0;
};

// One end of a travel page.
struct LocmapTravelEnd {
    double lat = 0;
    double lng = 0;
    QString cim;
    QString addr;
    QString w3w;
};

// One page of a document as the PDF prints it, with what was fetched for it.
struct LocmapPdfPage {
    LocmapPage page;
    int number = 0;  // map and travel pages count from 1; 0 for notes pages
    LocmapFrame view;
    QImage image;  // the map image; a map page without one is not printed
    QList<LocmapAnnotation> annotations;
    // Travel pages: the ends (none: the page is not printed), the route when one was found.
    std::optional<LocmapTravelEnd> from, to;
    std::optional<DirectionsLine> route;
};

// The locmap PDF: one landscape page of 720 × 540 points per page of a document after an
// optional cover, map pages as a header band in the theme colour over a satellite image of the
// page's view with the annotations drawn on it. It keeps no state; every operation is static.
//
//     const LocmapExportResult done = co_await LocmapPdf::exportPdf(
//         [&](QString page) { return locmaps.fetchAnnotations(page); }, doc, pages,
//         projectTitle, doc.exportMeta.value("theme").toString("corvan_red"));
//
// The static images come from the Mapbox Static Images service, which counts zoom on a world
// 512 × 2^zoom pixels wide (its 512-pixel tiles); the pages project on a 256-pixel world, so the
// image is asked for one zoom level lower and then covers exactly the projected window.
class LocmapPdf {
public:
    LocmapPdf() = delete;

    using AnnotationLoader = std::function<QCoro::Task<QList<LocmapAnnotation>>(QString pageId)>;

    static constexpr double kPageW = 720;
    static constexpr double kPageH = 540;
    static constexpr int kImageW = 1080;
    static constexpr int kImageH = 660;
    static constexpr int kImageTimeoutMs = 20000;
    // The largest logo (its file's bytes) a document may carry.
    static constexpr qint64 kLogoLimit = 1048576;

    // ---- Framing, static image and links.
    // The view that shows every point of the annotations (markers, anchors, area corners)
    // inside 72 % × 62 % of the image: from zoom 18 down in steps of 0.25 to 3. No point:
    // 47.4979, 19.0402 at 12.
    static LocmapFrame autoFrame(const QList<LocmapAnnotation> &annotations);
    // The Static Images request of the view (satellite-streets-v12 at @2x). Carries the access
    // token: never log it.
    static QUrl staticImageUrl(double lat, double lng, double zoom, int width, int height);
    // The picture's bytes; none on any status but 200, a failed connection or the time-out.
    static QCoro::Task<std::optional<QByteArray>> staticImage(
        double lat, double lng, double zoom, int width, int height,
        int timeoutMs = kImageTimeoutMs);
    // A label's map link: its stored "gmaps", else a Google Maps search link of the first linked
    // marker (or area mean) of the page, else empty.
    static QString gmapsOf(const LocmapAnnotation &label, const QList<LocmapAnnotation> &annotations);
    // An address as a location row prints it: a trailing coordinate pair is marked
    // "coordinates: ".
    static QString koordinatakkal(const QString &text);

    // ---- Document parts.
    static QColor themeColor(const QString &themeKey);
    // The logo of the export settings; null when there is none, it is not Base64 of an image, or
    // its bytes are over kLogoLimit.
    static QImage logoOf(const QJsonObject &exportMeta);
    // The cover title (h1, else the generated one).
    static QString coverTitle(const LocmapDoc &doc, const QString &projectTitle);
    // The header of map page `number` with its annotations.
    static LocmapHeader header(const LocmapDoc &doc, const LocmapPage &page,
                               const QList<LocmapAnnotation> &annotations, int number,
                               const QString &projectTitle);
    // The view a map page is printed at: its stored centre (zoom 15 without a zoom), else the
    // automatic frame of its annotations.
    static LocmapFrame viewOf(const LocmapPage &page, const QList<LocmapAnnotation> &annotations);
    // The map-area position of a point on a map area `mapH` points high.
    static QPointF proj(const LocmapFrame &view, double mapH, double lat, double lng);
    // The file name: the project title's letters a-z and digits, "_locmap_D", the day in two
    // digits, "_v", the version, "_" and the document id's first eight letters and digits.
    static QString fileName(const QString &projectTitle, const LocmapDoc &doc);

    // The whole document. With `bytesOut` the finished bytes are appended to it and nothing is
    // written or uploaded (the preview); otherwise the file is saved in the exports folder and,
    // when "export_upload_docs" is on, uploaded to "05_Maps & Logistics" (an upload failure is
    // ignored) through `uploadClient` (none: the application's client). Throws when a font
    // cannot be loaded, an annotation load fails or the file cannot be written.
    static QCoro::Task<LocmapExportResult> exportPdf(AnnotationLoader loader, LocmapDoc doc,
                                                     QList<LocmapPage> pages,
                                                     QString projectTitle, QString themeKey,
                                                     QList<QByteArray> *bytesOut = nullptr,
                                                     backend::BackendClient *uploadClient = nullptr);

    // The finished document of pages already fetched (the drawing half of exportPdf).
    static QByteArray buildPdf(const LocmapDoc &doc, const QString &projectTitle,
                               const QString &themeKey, const QList<LocmapPdfPage> &pages);
    // ---- Boxed labels.
    // The labels drawn as boxes (kind "label", an anchor object, any style but "plain"), in order.
    static QList<const LocmapAnnotation *> boxedLabels(const QList<LocmapAnnotation> &annotations);
    static double becsultH(const LocmapAnnotation &label);
    static std::optional<QPointF> targetOf(const LocmapAnnotation &label,
                                           const QList<LocmapAnnotation> &annotations,
                                           const LocmapFrame &view, double mapH);
    static bool utkozik(const QRectF &box, const QList<QRectF> &rects);
    static std::optional<QPointF> polySzel(const QPolygonF &corners, QPointF towards);
    // Every boxed label's place, in label order.
    static QList<LocmapLabelPlace> placeLabels(const QList<LocmapAnnotation> &annotations,
                                               const LocmapFrame &view, double mapH);
    // The titles the boxes show, in label order: warnings in capitals with "ATTENTION!" on its
    // own line, repeated titles lettered " · A", " · B" (labels of category "route" exempt).
    static QStringList shownTitles(const QList<LocmapAnnotation> &annotations);
    // Whether a stored link may become a PDF link or QR code: https on the Google Maps or
    // what3words host the program is configured with.
    static bool linkAllowed(const QString &url);

    // ---- Travel and notes pages.
    static std::optional<LocmapTravelEnd> travelEnd(const QJsonValue &value);
    // The framing of a route: from zoom 16 down within 864 × 528 world pixels.
    static LocmapFrame travelFrame(const QList<LatLng> &points);
    static QString travelTitle(const QString &projectTitle, const LocmapTravelEnd &from,
                               const LocmapTravelEnd &to, int number);
    // 79 pt, 94 pt for a title over 78 characters.
    static double travelHeaderHeight(const QString &title);
    static QString minutesText(double minutes);
    static QString kmText(double km);
    // A warning as printed: capitals, a leading "ATTENTION!" on a line of its own.
    static QString warningText(const QString &warning);

    // The map area of a map page (image stretched over it, logo, annotations, credit line),
    // drawn with the painter's origin at the area's top-left corner.
    static void paintMapArea(QPainter &painter, const LocmapFrame &view, double mapH,
                             const QImage &image, const QImage &logo,
                             const QList<LocmapAnnotation> &annotations);
    // The four Carlito faces, registered once; false when one cannot be loaded.
    static bool loadFonts();
    static QString fontFamily();
};
