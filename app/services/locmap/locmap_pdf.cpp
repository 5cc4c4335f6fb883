/*
 * Builds the PDF of a location map document: an optional cover, map pages with annotations over a
 * satellite image, travel pages between two ends, and notes pages. exportPdf does the waiting work
 * first, gathering annotations, frames, routes and images page by page; buildPdf then draws the
 * prepared pages in one pass. Framing and drawing share one Mercator projection: a view is chosen,
 * its image is requested, and proj places coordinates on that image, so these steps must change
 * together.
 */
#include "services/locmap/locmap_pdf.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QTextLayout>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/app_paths.h"
#include "core/config.h"
#include "services/geo/map_links.h"
#include "core/ui_prefs.h"
#include "models/locmap_json.h"
#include "platform/files/whole_file.h"
#include "platform/net/timed_get.h"
#include "platform/pdf/pdf_page_draw.h"
#include "services/files/storage_service.h"

namespace lj = locmap_json;

namespace {

// An en dash between blanks, the same dash the lead patterns below look for; a plain hyphen would
// not be recognised by them.
const QString kDash = QStringLiteral(" – ");
const QString kUploadFolder = QStringLiteral("05_Maps & Logistics");

// The width of the whole world in pixels on 256-pixel tiles. It doubles with each level, so zoom
// 12 gives 256 * 4096 = 1,048,576; fractional zooms are valid, and the framing loops use quarter
// steps.
double worldSize(double zoom) {
    return 256.0 * std::pow(2.0, zoom);
}
// Longitude -180 falls on 0, 0 on the middle and 180 on the full width.
double worldX(double lng, double world) {
    return (lng + 180.0) / 360.0 * world;
}
// Web Mercator: the equator falls on half the world's height and y grows southward, as on the
// page. The latitude must stay clear of the poles, where the cosine reaches zero and the result
// runs off to infinity.
double worldY(double lat, double world) {
    const double phi = lat * M_PI / 180.0;
    return (1.0 - std::log(std::tan(phi) + 1.0 / std::cos(phi)) / M_PI) / 2.0 * world;
}

// The shortest text that reads back as the same double; a whole value keeps one decimal.
QString shortest(double v) {
    // 19 becomes "19.0", while a text in exponent form such as "1e-07" is left alone, since
    // appending ".0" to it would spoil the number.
    QString s = QString::number(v, 'g', QLocale::FloatingPointShortest);
    if (!s.contains(QLatin1Char('.')) && !s.contains(QLatin1Char('e'))) s += QStringLiteral(".0");
    return s;
}

// A label without content gives an empty text, so callers test for emptiness alone.
QString labelText(const LocmapAnnotation &a, const QString &key) {
    return a.labelContent ? lj::text(*a.labelContent, key) : QString();
}

bool isLabel(const LocmapAnnotation &a) {
    return a.kind == lj::kKindLabel;
}
bool hasCategory(const LocmapAnnotation &a, const QString &category) {
    return a.category && *a.category == category;
}

// Cuts a lead off only where it stands at the very start, then trims what remains. A text without
// the lead comes back trimmed and otherwise unchanged.
QString stripped(const QString &text, const QRegularExpression &lead) {
    QString s = text;
    const QRegularExpressionMatch m = lead.match(s);
    if (m.hasMatch() && m.capturedStart() == 0) s.remove(0, m.capturedLength());
    return s.trimmed();
}

// "LOC 3 – SET – KITCHEN" is stripped to "KITCHEN". The number and the SET part are optional, but
// the blank after LOC and the first dash are not.
const QRegularExpression &locSetLead() {
    static const QRegularExpression re(QStringLiteral("^LOC \\d* ?– ?(SET ?– ?)?"));
    return re;
}
const QRegularExpression &locLead() {
    static const QRegularExpression re(QStringLiteral("^LOC ?– ?"));
    return re;
}
// Case-sensitive, which suits its one use on a page title already in upper case: "SET 4 – KITCHEN"
// leaves "KITCHEN".
const QRegularExpression &setNumberLead() {
    static const QRegularExpression re(QStringLiteral("^SET ?\\d+ ?– ?"));
    return re;
}

// A missing category is read as route for lines and as custom for everything else. A category the
// table does not know ends at the same two colours, blue for lines and grey otherwise.
QColor categoryColor(const std::optional<QString> &category, bool routeLine) {
    const QString key = category ? *category : (routeLine ? lj::kCatRoute : lj::kCatCustom);
    static const QHash<QString, QRgb> table = {
        {lj::kCatSet, 0xFFE0142F},          {lj::kCatLockPoint, 0xFFE0142F},
        {lj::kCatUnitBase, 0xFFFFC000},     {lj::kCatCrewParking, 0xFFFFC000},
        {lj::kCatTechBase, 0xFFFFC000},     {lj::kCatDropoff, 0xFFFFC000},
        {lj::kCatExtrasHolding, 0xFFFFC000}, {lj::kCatToilet, 0xFFFFC000},
        {lj::kCatGenny, 0xFFFFC000},        {lj::kCatCatering, 0xFFFFC000},
        {lj::kCatEntrance, 0xFF1FA84F},     {lj::kCatRoute, 0xFF29A9E1},
        {lj::kCatCustom, 0xFF666666},
    };
    const auto it = table.constFind(key);
    if (it != table.constEnd()) return QColor::fromRgba(*it);
    return QColor::fromRgba(routeLine ? 0xFF29A9E1 : 0xFF666666);
}

QFont face(double size, bool bold = false, bool italic = false) {
    QFont f(LocmapPdf::fontFamily());
    f.setPointSizeF(size);
    f.setBold(bold);
    f.setItalic(italic);
    f.setKerning(true);
    // No shaping: Carlito's ligatures ("tt", "ti") would make the text copied or searched in the
    // PDF read otherwise than typed.
    f.setStyleStrategy(QFont::PreferNoShaping);
    return f;
}

QString w3wLink(const QString &words) {
    return AppConfig::what3wordsShortBase() + QLatin1Char('/') + words;
}

// What the page painters share while a document is drawn. The writer and painter are borrowed from
// buildPdf, whose locals they are.
struct Built {
    QPdfWriter *writer = nullptr;
    QPainter *painter = nullptr;
    // False while the page the writer opens with is still unused; asking for a new one at that
    // moment would leave a blank sheet in front.
    bool anyPage = false;
    // Every page after the first starts a new PDF page.
    void newPage() {
        if (anyPage) writer->newPage();
        anyPage = true;
    }
};

// Centres the title by laying it out twice: once to add up its line heights, once to draw. Both
// passes need the same font, width and device, or the block would sit off centre.
void paintCover(Built &b, const QColor &theme, const QString &title, const QImage &logo) {
    b.newPage();
    QPainter &p = *b.painter;
    p.fillRect(QRectF(0, 0, LocmapPdf::kPageW, LocmapPdf::kPageH), theme);
    const double w = LocmapPdf::kPageW - 88;
    const QFont font = face(22, true);
    QTextLayout measure(title, font, p.device());
    // The title's height first, so it stands centred.
    measure.setTextOption(QTextOption(Qt::AlignLeft));
    double h = 0;
    measure.beginLayout();
    for (QTextLine line = measure.createLine(); line.isValid(); line = measure.createLine()) {
        line.setLineWidth(w);
        h += line.height();
    }
    measure.endLayout();
    pdf::drawTextBlock(p, QPointF(44, (LocmapPdf::kPageH - h) / 2), w, title, font, Qt::white);
    if (!logo.isNull()) {
        // The logo gets a box 46 points high that ends 34 above the lower edge. It shares the
        // title's 44-point margins and keeps to the right.
        const QRectF box(44, LocmapPdf::kPageH - 34 - 46, w, 46);
        p.drawImage(pdf::fitInto(logo.size(), box, Qt::AlignRight | Qt::AlignVCenter), logo);
    }
}

// Stacks the title, set line and rows from the top of the band. The band's height is taken as
// header() worked it out from text lengths, not measured here, so a change of font sizes or line
// counts here needs the same change there.
void paintHeader(QPainter &p, const LocmapHeader &h, const QColor &theme) {
    p.fillRect(QRectF(0, 0, LocmapPdf::kPageW, h.height), theme);
    const double w = LocmapPdf::kPageW - 28;
    double y = 6;
    y += pdf::drawTextBlock(p, QPointF(14, y), w, h.title, face(17, true), Qt::white, 2);
    y += 6;
    if (h.setLine) y += pdf::drawTextBlock(p, QPointF(14, y), w, *h.setLine, face(9.6), Qt::white, 1);
    const QColor linkColour = QColor::fromRgba(0xFF03A9F4);
    for (const LocmapHeaderRow &row : h.rows) {
        const QFont bold = face(9.6, true);
        QFont link = face(9.6);
        link.setUnderline(true);
        QString linkText, url;
        // A row carries one link at most, and the what3words address goes before the map link.
        if (!row.w3w.isEmpty()) {
            linkText = url = w3wLink(row.w3w);
        } else if (!row.gmaps.isEmpty()) {
            linkText = QStringLiteral("GOOGLE MAPS");
            url = row.gmaps;
            // A stored link off the configured hosts prints as its text, unlinked.
            if (!LocmapPdf::linkAllowed(url)) {
                linkText = url;
                url.clear();
            }
        }
        const double linkW = linkText.isEmpty() ? 0 : pdf::textWidth(p, linkText, link);
        // The row's text is cut to one line, leaving room for its link.
        const QString text = QFontMetricsF(bold, p.device())
                                 .elidedText(row.text, Qt::ElideRight, std::max(0.0, w - linkW));
        const double tw = pdf::drawLinkText(p, QPointF(14, y), text, bold, Qt::white, {});
        if (!linkText.isEmpty())
            pdf::drawLinkText(p, QPointF(14 + tw, y), linkText, link, linkColour, url);
        y += QFontMetricsF(bold, p.device()).height();
    }
}

}  // namespace

// ---- Framing, static image and links -------------------------------------------------------

LocmapFrame LocmapPdf::autoFrame(const QList<LocmapAnnotation> &annotations) {
    // Points, label anchors and polygon corners decide the frame; the points of a route line do
    // not count towards it. Coordinates that cannot be read are passed over.
    QList<lj::Coord> points;
    for (const LocmapAnnotation &a : annotations) {
        const QJsonObject &g = a.geometry;
        if (g.value(lj::kPoint).isObject())
            if (auto c = lj::readCoord(g.value(lj::kPoint))) points.append(*c);
        if (g.value(lj::kAnchor).isObject())
            if (auto c = lj::readCoord(g.value(lj::kAnchor))) points.append(*c);
        if (g.value(lj::kPolygon).isArray()) points.append(lj::readCoords(g.value(lj::kPolygon)));
    }
    // With nothing to frame, a fixed centre at zoom 12 is used. This return also guarantees that
    // points[0] exists below.
    if (points.isEmpty()) return {47.4979, 19.0402, 12.0};
    double minLat = points[0].lat, maxLat = minLat, minLng = points[0].lng, maxLng = minLng;
    for (const lj::Coord &c : points) {
        minLat = std::min(minLat, c.lat);
        maxLat = std::max(maxLat, c.lat);
        minLng = std::min(minLng, c.lng);
        maxLng = std::max(maxLng, c.lng);
    }
    // Steps out from zoom 18 by quarters until the bounding box is under 777.6 by 409.2 pixels, or
    // zoom 3 is reached. A single point has no extent and stays at 18. The pixel distance halves
    // with each whole level: a box 1,500 wide at zoom 15 is 750 wide at 14.
    double z = 18;
    for (; z > 3; z -= 0.25) {
        const double world = worldSize(z);
        const double w = std::abs(worldX(maxLng, world) - worldX(minLng, world));
        const double h = std::abs(worldY(minLat, world) - worldY(maxLat, world));
        if (w < 777.6 && h < 409.2) break;
    }
    if (z < 3) z = 3;
    return {(minLat + maxLat) / 2, (minLng + maxLng) / 2, z};
}

// The path wants the longitude before the latitude, the reverse of the parameters. "@2x" doubles
// the delivered pixels while width and height keep their logical size, which is what proj counts
// in. A page zoom of 12 goes out as "11.00".
QUrl LocmapPdf::staticImageUrl(double lat, double lng, double zoom, int width, int height) {
    // The service's zoom counts 512-pixel tiles: one level less shows the 256-pixel world window
    // the pages project on.
    const QByteArray url =
        MapboxConfig::apiBase().toUtf8() + "/styles/v1/mapbox/satellite-streets-v12/static/" +
        shortest(lng).toLatin1() + ',' + shortest(lat).toLatin1() + ',' +
        QByteArray::number(zoom - 1.0, 'f', 2) + ",0/" + QByteArray::number(width) + 'x' +
        QByteArray::number(height) + "@2x?access_token=" +
        QUrl::toPercentEncoding(MapboxConfig::accessToken(), "!~*'()") +
        "&attribution=false&logo=false";
    // The bytes are taken as already encoded, which is why the token is percent-encoded by hand
    // above.
    return QUrl::fromEncoded(url);
}

QCoro::Task<std::optional<QByteArray>> LocmapPdf::staticImage(double lat, double lng, double zoom,
                                                              int width, int height,
                                                              int timeoutMs) {
    // Kept in the coroutine's frame as well as passed on, so the network manager lives until the
    // answer has arrived.
    auto network = std::make_shared<QNetworkAccessManager>();
    // Tasks are named before they are awaited: GCC 12 can destroy temporaries of a co_await
    // expression twice.
    QCoro::Task<std::optional<TimedGet::Answer>> get =
        TimedGet::fetch(network, staticImageUrl(lat, lng, zoom, width, height), timeoutMs);
    const std::optional<TimedGet::Answer> answer = co_await get;
    // No answer and any status but 200 end alike, without a value; exportPdf then has no image for
    // the page and lists it as left out.
    if (!answer || answer->status != 200) co_return std::nullopt;
    co_return answer->body;
}

QString LocmapPdf::gmapsOf(const LocmapAnnotation &label,
                           const QList<LocmapAnnotation> &annotations) {
    // A stored link ends the search at once. The linked annotations are consulted only when none
    // is stored, and the first one with a usable position supplies the link.
    const QString stored = labelText(label, lj::kGmaps);
    if (!stored.isEmpty()) return GMaps::openable(stored);
    for (const QString &id : label.linkIds) {
        const auto it = std::find_if(annotations.cbegin(), annotations.cend(),
                                     [&](const LocmapAnnotation &a) { return a.id == id; });
        if (it == annotations.cend()) continue;
        std::optional<lj::Coord> at;
        if (it->geometry.value(lj::kPoint).isObject()) {
            at = lj::readCoord(it->geometry.value(lj::kPoint));
        } else if (it->geometry.value(lj::kPolygon).isArray()) {
            const QList<lj::Coord> corners = lj::readCoords(it->geometry.value(lj::kPolygon));
            // An empty polygon leaves `at` unset: the division below never meets a zero count, and
            // the next linked id gets its turn.
            if (!corners.isEmpty()) {
                lj::Coord mean;
                for (const lj::Coord &c : corners) {
                    mean.lat += c.lat;
                    mean.lng += c.lng;
                }
                mean.lat /= corners.size();
                mean.lng /= corners.size();
                at = mean;
            }
        }
        if (!at) continue;
        return GMaps::pointUrl(at->lat, at->lng);
    }
    return {};
}

// Puts the word "coordinates" in front of a coordinate pair in an address. "Main street 5,
// 47.4979, 19.0402" becomes "Main street 5, coordinates: 47.4979, 19.0402", and a text that is
// nothing but a pair gets the word in front. At least three decimals are required, so ordinary
// numbers such as "12.50" are not taken for coordinates.
QString LocmapPdf::koordinatakkal(const QString &text) {
    static const QRegularExpression whole(
        QStringLiteral("^-?\\d{1,3}\\.\\d{3,}[,\\s]+-?\\d{1,3}\\.\\d{3,}$"));
    static const QRegularExpression trailing(
        QStringLiteral("^(.*?)[,\\s]+(-?\\d{1,3}\\.\\d{3,}[,\\s]+-?\\d{1,3}\\.\\d{3,})$"));
    const QString t = text.trimmed();
    if (whole.match(t).hasMatch()) return QStringLiteral("coordinates: ") + t;
    const QRegularExpressionMatch m = trailing.match(t);
    if (m.hasMatch())
        return m.captured(1).trimmed() + QStringLiteral(", coordinates: ") + m.captured(2);
    return t;
}

// ---- Document parts ------------------------------------------------------------------------

QColor LocmapPdf::themeColor(const QString &themeKey) {
    // Only the grey theme is matched by name; any other key, an empty or unknown one included,
    // gives the red.
    if (themeKey == lj::kThemeZrbGray) return QColor::fromRgba(0xFF7F7F7F);
    return QColor::fromRgba(0xFFDC1440);
}

QImage LocmapPdf::logoOf(const QJsonObject &exportMeta) {
    // A null image stands for "no logo" in every case: no text, too long, not Base64 or not a
    // picture. The painters test isNull() and leave the logo out.
    const QString b64 = lj::text(exportMeta, lj::kLogo);
    if (b64.isEmpty()) return {};
    // Base64 is four letters for three bytes: a text far over the limit is not decoded at all.
    if (b64.size() > (kLogoLimit / 3 + 2) * 4 + 8) return {};
    const auto decoded = QByteArray::fromBase64Encoding(b64.toLatin1(),
                                                         QByteArray::AbortOnBase64DecodingErrors);
    // The exact limit, after the rough one on the text. With a limit of 3,000 bytes the first test
    // lets 4,016 letters through, although 4,000 already hold 3,000 bytes.
    if (!decoded || decoded.decoded.size() > kLogoLimit) return {};
    return QImage::fromData(decoded.decoded);
}

// A filled-in heading replaces the whole title. Otherwise the known parts are joined: project
// "Lake", document "Mill" and day 4 give "LAKE – LOCATION MAP MILL – SHOOTING DAY 4". The shooting
// date follows as it is stored.
QString LocmapPdf::coverTitle(const LocmapDoc &doc, const QString &projectTitle) {
    const QString h1 = lj::text(doc.exportMeta, lj::kH1).trimmed();
    if (!h1.isEmpty()) return h1;
    QStringList parts;
    parts << projectTitle.toUpper();
    const QString title = doc.title.toUpper();
    parts << (title.isEmpty() ? QStringLiteral("LOCATION MAPS")
                              : QStringLiteral("LOCATION MAP ") + title);
    if (doc.dayNumber) parts << QStringLiteral("SHOOTING DAY %1").arg(*doc.dayNumber);
    if (doc.shootDate) parts << *doc.shootDate;
    return parts.join(kDash);
}

// Works out the band of one map page: location rows, set line, title and height. The document's
// export fields come first; an empty field is derived from the labels and the page title, while
// "-" in the location or set field switches that part off. The height is computed last because it
// depends on the other three.
LocmapHeader LocmapPdf::header(const LocmapDoc &doc, const LocmapPage &page,
                               const QList<LocmapAnnotation> &annotations, int number,
                               const QString &projectTitle) {
    const QString h1 = lj::text(doc.exportMeta, lj::kH1).trimmed();
    const QString set = lj::text(doc.exportMeta, lj::kSet).trimmed();
    const QString loc = lj::text(doc.exportMeta, lj::kLoc).trimmed();
    const QString docTitle = doc.title.toUpper();

    // These point into `annotations`, which must stay unchanged while they are in use.
    QList<const LocmapAnnotation *> labels, setLabels;
    for (const LocmapAnnotation &a : annotations) {
        if (!isLabel(a)) continue;
        labels.append(&a);
        if (hasCategory(a, lj::kCatSet)) setLabels.append(&a);
    }
    // The first set label leads, then the first label of any category. A page without labels
    // leaves this null, hence the tests on it below.
    const LocmapAnnotation *main =
        !setLabels.isEmpty() ? setLabels[0] : (!labels.isEmpty() ? labels[0] : nullptr);
    QStringList setTitles;
    for (const LocmapAnnotation *s : setLabels) {
        const QString t = stripped(labelText(*s, lj::kTitle), locSetLead());
        if (!t.isEmpty()) setTitles << t;
    }
    const QString mainAddress = main ? labelText(*main, lj::kAddress) : QString();
    const QString mainW3w = main ? labelText(*main, lj::kW3w).trimmed() : QString();
    const QString mainGmaps = main ? gmapsOf(*main, annotations) : QString();
    const QString pageTitle = page.title.value_or(QString()).trimmed().toUpper();
    const bool unitBase = pageTitle.contains(QLatin1String("UNIT BASE"));

    LocmapHeader h;
    // "-" takes neither this branch nor the next, so the band then has no location rows at all.
    if (!loc.isEmpty() && loc != QLatin1String("-")) {
        h.rows << LocmapHeaderRow{
            loc + ((!mainW3w.isEmpty() || !mainGmaps.isEmpty()) ? kDash : QString()), mainW3w,
            mainGmaps};
    } else if (loc.isEmpty()) {
        if (unitBase) {
            // A unit base page is described by its first unit base label, or by the main label
            // when it has none.
            const LocmapAnnotation *row = main;
            for (const LocmapAnnotation *l : labels)
                if (hasCategory(*l, lj::kCatUnitBase)) {
                    row = l;
                    break;
                }
            if (row) {
                QString text = stripped(labelText(*row, lj::kTitle), locLead());
                if (text.isEmpty()) text = QStringLiteral("UNIT BASE");
                const QString address = labelText(*row, lj::kAddress).trimmed();
                const QString words = labelText(*row, lj::kW3w).trimmed();
                if (!address.isEmpty()) text += kDash + address;
                if (!words.isEmpty()) text += kDash;
                h.rows << LocmapHeaderRow{text, words, {}};
            }
        } else if (setLabels.size() >= 2) {
            // Each set gets a row of its own, up to three; further set labels do not appear in the
            // band.
            for (int i = 0; i < std::min<qsizetype>(3, setLabels.size()); ++i) {
                const LocmapAnnotation &l = *setLabels[i];
                // The lead is removed before it is added, so a title stored as "LOC – KITCHEN"
                // does not end up with it twice.
                QString text = QStringLiteral("LOC – ") + stripped(labelText(l, lj::kTitle), locLead());
                const QString address = labelText(l, lj::kAddress).trimmed();
                const QString words = labelText(l, lj::kW3w).trimmed();
                if (!address.isEmpty()) text += kDash + koordinatakkal(address);
                if (!words.isEmpty()) text += kDash;
                h.rows << LocmapHeaderRow{text, words, {}};
            }
        } else if (main) {
            // The page's own title names the place, without its set number; an untitled page uses
            // the document's title.
            QString place = pageTitle.isEmpty() ? docTitle : stripped(pageTitle, setNumberLead());
            QString text = QStringLiteral("LOC – ") + place;
            if (!mainAddress.trimmed().isEmpty()) text += kDash + koordinatakkal(mainAddress);
            if (!mainW3w.isEmpty() || !mainGmaps.isEmpty()) text += kDash;
            h.rows << LocmapHeaderRow{text, mainW3w, mainGmaps};
        }
    }

    // The set line is dropped where it would repeat or mislead: on unit base pages, where two or
    // more sets already have rows, when switched off by "-", and when there is nothing to print.
    const bool noSetLine = unitBase || setLabels.size() >= 2 || set == QLatin1String("-") ||
                           (set.isEmpty() && setTitles.isEmpty());
    if (!noSetLine) {
        if (!set.isEmpty()) {
            h.setLine = set;
        } else {
            const QString joined = setTitles.join(QStringLiteral(" / "));
            // A title such as "SET 4 KITCHEN" is printed as it stands instead of gaining a second
            // "SET". The comparison ignores case, but the text keeps its own.
            h.setLine = joined.toUpper().startsWith(QLatin1String("SET"))
                            ? joined
                            : QStringLiteral("SET – ") + joined;
        }
    }

    const QString n = QString::number(number);
    if (!h1.isEmpty()) {
        h.title = h1 + QStringLiteral(" – MAP ") + n;
    } else {
        // A page title like "MAP 3" adds nothing to the number appended below, so it is treated
        // like a missing title.
        static const QRegularExpression mapN(QStringLiteral("^MAP ?\\d+$"),
                                             QRegularExpression::CaseInsensitiveOption);
        QString t = pageTitle;
        if (t.isEmpty() || mapN.match(t).hasMatch()) t = docTitle;
        // Project "Lake", document "Mill" and a second page titled "MAP 2" give "LAKE – LOCATION
        // MAP MILL – MAP 2". A title that already contains "MAP" is not given the words again.
        if (!t.contains(QLatin1String("MAP"))) t = QStringLiteral("LOCATION MAP ") + t;
        h.title = projectTitle.toUpper() + kDash + t + QStringLiteral(" – MAP ") + n;
    }
    // A title of more than 70 characters is taken to need a second line. A short title with a set
    // line and two rows gives 62 + 0 + 12 + 24 = 98 points; buildPdf gives the rest of the page to
    // the map, so every extra row shrinks it by 12.
    h.height = 62 + (h.title.size() > 70 ? 17 : 0) + (h.setLine ? 12 : 0) + 12 * h.rows.size();
    return h;
}

// A centre saved with the page wins over automatic framing. When it is present but incomplete, a
// missing coordinate counts as 0 and a missing zoom as 15.
LocmapFrame LocmapPdf::viewOf(const LocmapPage &page, const QList<LocmapAnnotation> &annotations) {
    const QJsonValue center = page.viewport.value(lj::kCenter);
    if (center.isObject()) {
        const QJsonObject c = center.toObject();
        return {lj::number(c, lj::kLat, 0), lj::number(c, lj::kLng, 0),
                lj::number(page.viewport, lj::kZoom, 15)};
    }
    return autoFrame(annotations);
}

// Takes a coordinate's pixel offset from the view's centre, moves it to the image's corner and
// scales it to the page: across by 2/3, down by mapH / kImageH. This must match how the painters
// stretch the image over the full page width and mapH, otherwise the drawing drifts off the
// picture. The view's centre always lands at half of mapH.
QPointF LocmapPdf::proj(const LocmapFrame &view, double mapH, double lat, double lng) {
    const double world = worldSize(view.zoom);
    const double cx = worldX(view.lng, world), cy = worldY(view.lat, world);
    return QPointF((worldX(lng, world) - cx + kImageW / 2.0) * 2.0 / 3.0,
                   (worldY(lat, world) - cy + kImageH / 2.0) * (mapH / kImageH));
}

// Project "Big Lake 2", day 4, version 3 and id "ab12-CD34-ef" give
// "biglake2_locmap_D04_v3_ab12cd34.pdf". Letters outside a to z are dropped from the project name,
// not transliterated, and a document without a day number gets D00.
QString LocmapPdf::fileName(const QString &projectTitle, const LocmapDoc &doc) {
    static const QRegularExpression notName(QStringLiteral("[^a-z0-9]+"));
    static const QRegularExpression notId(QStringLiteral("[^A-Za-z0-9]+"));
    QString project = projectTitle.toLower();
    project.remove(notName);
    QString id = doc.id;
    id.remove(notId);
    return project + QStringLiteral("_locmap_D%1_v%2_%3.pdf")
                         .arg(doc.dayNumber.value_or(0), 2, 10, QLatin1Char('0'))
                         .arg(doc.version)
                         .arg(id.left(8).toLower());
}

// ---- Fonts ---------------------------------------------------------------------------------

QString LocmapPdf::fontFamily() {
    return QStringLiteral("Carlito");
}

bool LocmapPdf::loadFonts() {
    // The static makes the registration run once per process and keeps its outcome, so a failure
    // is remembered as well and later calls do not try again.
    static const bool loaded = [] {
        for (const char *name : {"Carlito-Regular", "Carlito-Bold", "Carlito-Italic",
                                 "Carlito-BoldItalic"}) {
            const QString path = QStringLiteral(":/assets/fonts/%1.ttf").arg(QLatin1String(name));
            if (QFontDatabase::addApplicationFont(path) < 0) return false;
        }
        return true;
    }();
    return loaded;
}

// ---- Boxed labels --------------------------------------------------------------------------

namespace {

// Numbers and booleans are turned into text, so a title stored as the number 12 still prints. An
// absent key, null, a list or an object gives an empty text.
QString contentText(const LocmapAnnotation &a, const QString &key) {
    if (!a.labelContent) return {};
    const QJsonValue v = a.labelContent->value(key);
    if (v.isString()) return v.toString();
    if (v.isDouble()) return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    if (v.isBool()) return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return {};
}

bool isWarn(const LocmapAnnotation &a) {
    return contentText(a, lj::kStyle) == lj::kStyleWarn;
}

// The pointer leads into the list passed in and is valid only as long as that list is unchanged.
const LocmapAnnotation *findById(const QList<LocmapAnnotation> &annotations, const QString &id) {
    for (const LocmapAnnotation &a : annotations)
        if (a.id == id) return &a;
    return nullptr;
}

// An empty polygon gives (0, 0) instead of dividing by zero, a result callers cannot tell from a
// real mean.
QPointF meanOf(const QPolygonF &points) {
    QPointF m;
    for (const QPointF &p : points) m += p;
    return points.isEmpty() ? m : m / points.size();
}

// The arrowhead of a line ending at `tip`, `back` points long, its sides `spread` radians off.
QPolygonF arrowHead(QPointF from, QPointF tip, double back, double spread) {
    // Adding pi turns the direction back from the tip, so both side corners lie behind it. With a
    // length of 13 and a spread of 0.45 they sit about 11.7 back and 5.7 to either side.
    const double angle = std::atan2(tip.y() - from.y(), tip.x() - from.x()) + M_PI;
    return QPolygonF{tip, tip + QPointF(std::cos(angle + spread), std::sin(angle + spread)) * back,
                     tip + QPointF(std::cos(angle - spread), std::sin(angle - spread)) * back};
}

}  // namespace

QList<const LocmapAnnotation *> LocmapPdf::boxedLabels(const QList<LocmapAnnotation> &annotations) {
    // The order of this list is relied on: placeLabels and shownTitles each give one entry per
    // label in the same order, and paintLabels pairs the three by index. A filter added to one of
    // them alone would shift boxes and titles against each other.
    QList<const LocmapAnnotation *> out;
    for (const LocmapAnnotation &a : annotations)
        if (isLabel(a) && a.geometry.value(lj::kAnchor).isObject() &&
            contentText(a, lj::kStyle) != lj::kStylePlain)
            out << &a;
    return out;
}

// Guesses a box's height from the length of its texts, so labels can be placed without a painter.
// paintLabels measures the real height when it draws, which may differ somewhat.
double LocmapPdf::becsultH(const LocmapAnnotation &label) {
    const bool warn = isWarn(label);
    const int chars = int(contentText(label, lj::kTitle).size());
    // Division rounded up at 34 characters to a line: 40 characters give 73 / 34 = 2 lines. An
    // empty title still counts as one, and the upper limits are those paintLabels uses for titles.
    const int lines = std::clamp((chars + 33) / 34, 1, warn ? 6 : 3);
    double h = 11.0 * lines + 12;
    if (!contentText(label, lj::kQualifier).isEmpty()) h += 10.5;
    if (!contentText(label, lj::kAddress).isEmpty()) h += 9.6;
    // Room for the link line, counted for each label that is not a warning whether it has a link
    // or not. A two-line title with nothing else thus comes to 22 + 12 + 9.6 = 43.6.
    if (!warn) h += 9.6;
    if (hasCategory(label, lj::kCatUnitBase) && !contentText(label, lj::kGmaps).trimmed().isEmpty())
        h += 30;
    return h;
}

std::optional<QPointF> LocmapPdf::targetOf(const LocmapAnnotation &label,
                                           const QList<LocmapAnnotation> &annotations,
                                           const LocmapFrame &view, double mapH) {
    // The first link that leads to a position decides. Unknown ids, unreadable points and empty
    // polygons are passed over, and for an area the mean of its corners is used.
    for (const QString &id : label.linkIds) {
        const LocmapAnnotation *a = findById(annotations, id);
        if (!a) continue;
        if (a->geometry.value(lj::kPoint).isObject()) {
            if (auto c = lj::readCoord(a->geometry.value(lj::kPoint)))
                return proj(view, mapH, c->lat, c->lng);
        } else if (a->geometry.value(lj::kPolygon).isArray()) {
            const QList<lj::Coord> corners = lj::readCoords(a->geometry.value(lj::kPolygon));
            if (corners.isEmpty()) continue;
            double lat = 0, lng = 0;
            for (const lj::Coord &c : corners) {
                lat += c.lat;
                lng += c.lng;
            }
            return proj(view, mapH, lat / corners.size(), lng / corners.size());
        }
    }
    return std::nullopt;
}

// Overlap test with a gap of 4 points on every side. The comparisons are strict, so a box starting
// at 194 beside one that ends at 190 is still free.
bool LocmapPdf::utkozik(const QRectF &b, const QList<QRectF> &rects) {
    for (const QRectF &r : rects)
        if (b.x() < r.x() + r.width() + 4 && b.x() + b.width() + 4 > r.x() &&
            b.y() < r.y() + r.height() + 4 && b.y() + b.height() + 4 > r.y())
            return true;
    return false;
}

// Finds where the line from the corners' mean towards `c` meets the outline, so a leader can end
// on the edge of an area instead of in its middle. Of several crossings, as on a concave outline,
// the one nearest to `c` is kept.
std::optional<QPointF> LocmapPdf::polySzel(const QPolygonF &corners, QPointF c) {
    if (corners.isEmpty()) return std::nullopt;
    const QPointF m = meanOf(corners);
    const QPointF r = c - m;
    std::optional<QPointF> best;
    double bestD = 0;
    for (int i = 0; i < corners.size(); ++i) {
        const QPointF p = corners[i];
        // The remainder joins the last corner to the first and so closes the outline.
        const QPointF e = corners[(i + 1) % corners.size()] - p;
        // Zero when the edge runs parallel to the ray, where the divisions below would fail. If
        // `c` coincides with the mean, every edge is skipped here and there is no result.
        const double u = r.x() * e.y() - r.y() * e.x();
        if (std::abs(u) < 1e-9) continue;
        // Solves m + t * r = p + s * e. A `t` of at least 0 keeps the side facing `c`, and an `s`
        // from 0 to 1 keeps within the edge. For a square from (0, 0) to (10, 10) and `c` at (25,
        // 5), the right edge gives t = 0.25 and s = 0.5, so the point (10, 5).
        const double t = (e.y() * (p.x() - m.x()) - e.x() * (p.y() - m.y())) / u;
        const double s = ((p.x() - m.x()) * r.y() - (p.y() - m.y()) * r.x()) / u;
        if (t < 0 || s < 0 || s > 1) continue;
        const QPointF at = m + t * r;
        const double d = QPointF::dotProduct(at - c, at - c);
        if (!best || d < bestD) {
            best = at;
            bestD = d;
        }
    }
    return best;
}

// Places the boxes greedily in list order: each avoids the boxes placed before it, the areas and
// its own target, and is not moved again. The order of the annotations therefore influences the
// layout.
QList<LocmapLabelPlace> LocmapPdf::placeLabels(const QList<LocmapAnnotation> &annotations,
                                               const LocmapFrame &view, double mapH) {
    QList<QRectF> areas;
    for (const LocmapAnnotation &a : annotations) {
        if (a.kind != lj::kKindArea || !a.geometry.value(lj::kPolygon).isArray()) continue;
        QPolygonF outline;
        for (const lj::Coord &c : lj::readCoords(a.geometry.value(lj::kPolygon)))
            outline << proj(view, mapH, c.lat, c.lng);
        // Areas are avoided by their bounding rectangle, so the empty corners around a slanted
        // area count as taken too.
        if (!outline.isEmpty()) areas << outline.boundingRect();
    }
    QList<QRectF> placed;
    QList<LocmapLabelPlace> out;
    for (const LocmapAnnotation *label : boxedLabels(annotations)) {
        const auto anchor = lj::readCoord(label->geometry.value(lj::kAnchor));
        // An unreadable anchor starts from (0, 0) rather than dropping the label, because
        // paintLabels matches places to labels by index.
        QPointF a = anchor ? proj(view, mapH, anchor->lat, anchor->lng) : QPointF();
        const std::optional<QPointF> t = targetOf(*label, annotations, view, mapH);
        const double h = becsultH(*label);
        if (t) {
            const QPointF d = a - *t;
            // Keeps a box within reach of its target. An anchor 480 points away is pulled in to
            // 240, one closer than 56 is pushed out to 56, and anything from 56 to 300 stays.
            // Below 1 point there is no usable direction, so the anchor goes straight above the
            // target.
            const double dist = std::hypot(d.x(), d.y());
            if (dist > 300) a = *t + d * (240 / dist);
            else if (dist < 56) a = dist >= 1 ? *t + d * (56 / dist) : *t - QPointF(0, 56);
        }
        const double ax = a.x(), ay = a.y();
        // Tried in order of preference: above, below, right and left of the anchor, the four
        // diagonals, the edges of the map, and last centred on the anchor itself. The boxes are
        // 190 wide, so 95 centres one and 204 leaves 14 points between box and anchor.
        const QList<QPointF> candidates{
            {ax - 95, ay - h - 12}, {ax - 95, ay + 12},      {ax + 14, ay - h / 2},
            {ax - 204, ay - h / 2}, {ax + 14, ay - h - 12},  {ax - 204, ay - h - 12},
            {ax + 14, ay + 12},     {ax - 204, ay + 12},     {8, ay - h / 2},
            {522, ay - h / 2},      {ax - 95, 30},           {ax - 95, mapH - h - 8},
            {ax - 95, ay - h / 2}};
        const double yMax = mapH - h - 3;
        // Holds a box inside the map area. The inner maximum keeps the bounds in order for a box
        // almost as tall as the map, as std::clamp is undefined when the lower bound exceeds the
        // upper.
        const auto held = [&](QPointF c) {
            return QPointF(std::clamp(c.x(), 3.0, 527.0), std::clamp(c.y(), 26.0, std::max(26.0, yMax)));
        };
        std::optional<QPointF> chosen;
        for (const QPointF &c : candidates) {
            const QPointF p = held(c);
            const QRectF box(p, QSizeF(190, h));
            if (utkozik(box, placed)) continue;
            // The box must not cover its own target either, with 6 points to spare around it; 196
            // is the width of 190 plus that margin.
            if (t && p.x() - 6 < t->x() && t->x() < p.x() + 196 && p.y() - 6 < t->y() &&
                t->y() < p.y() + h + 6)
                continue;
            if (utkozik(box, areas)) continue;
            chosen = p;
            break;
        }
        if (!chosen) {
            // With no candidate free, the first one slides down in steps of 8 until it is clear or
            // reaches the bottom. There it stays, even over another box, since each label has to
            // get a place.
            QPointF p = held(candidates[0]);
            for (;;) {
                const QRectF box(p, QSizeF(190, h));
                if (!utkozik(box, placed) && !utkozik(box, areas)) break;
                if (p.y() >= yMax) break;
                p.ry() += 8;
            }
            chosen = p;
        }
        placed << QRectF(*chosen, QSizeF(190, h));
        out << LocmapLabelPlace{label->id, chosen->x(), chosen->y(), h};
    }
    return out;
}

QString LocmapPdf::warningText(const QString &warning) {
    static const QRegularExpression lead(QStringLiteral("^ATTENTION! ?"));
    // The text is put in upper case before the match, so "Attention! Low bridge" is recognised and
    // becomes "ATTENTION!" with "LOW BRIDGE" on the next line.
    QString t = warning.toUpper();
    const QRegularExpressionMatch m = lead.match(t);
    if (m.hasMatch()) t.replace(0, m.capturedLength(), QStringLiteral("ATTENTION!\n"));
    return t;
}

QStringList LocmapPdf::shownTitles(const QList<LocmapAnnotation> &annotations) {
    const QList<const LocmapAnnotation *> labels = boxedLabels(annotations);
    QHash<QString, int> counts, used;
    // Counting all titles first lets even the first of several equal ones get its letter in the
    // loop below.
    for (const LocmapAnnotation *l : labels) ++counts[contentText(*l, lj::kTitle)];
    QStringList out;
    for (const LocmapAnnotation *l : labels) {
        const QString stored = contentText(*l, lj::kTitle);
        QString shown = isWarn(*l) ? warningText(stored) : stored;
        // Three labels titled "TOILET" print as "TOILET · A", "TOILET · B" and "TOILET · C".
        // Repeats are judged by the stored title, route labels get no letter though they are
        // counted, and after 26 the letters start again.
        if (!hasCategory(*l, lj::kCatRoute) && counts.value(stored) > 1) {
            const int n = used[stored]++;
            shown += QStringLiteral(" · ") + QChar(u'A' + (n % 26));
        }
        out << shown;
    }
    return out;
}

// A link becomes clickable only as strict, valid https on the host of one of the two configured
// bases. Hosts are compared whole, so a subdomain of either does not match.
bool LocmapPdf::linkAllowed(const QString &url) {
    const QUrl u(url.trimmed(), QUrl::StrictMode);
    if (!u.isValid() || u.scheme() != QLatin1String("https") || u.host().isEmpty()) return false;
    const QString host = u.host().toLower();
    for (const QString &base : {GoogleConfig::mapsBase(), AppConfig::what3wordsShortBase()})
        if (QUrl(base).host().toLower() == host) return true;
    return false;
}

namespace {

// The leader lines, then the boxes, of a map page's boxed labels.
void paintLabels(QPainter &p, const LocmapFrame &view, double mapH,
                 const QList<LocmapAnnotation> &annotations) {
    // Three lists that run in step, one entry per boxed label, and are read by a common index
    // below. All leaders are drawn in a first loop and all boxes in a second, so a box covers
    // lines that pass under it.
    const QList<const LocmapAnnotation *> labels = LocmapPdf::boxedLabels(annotations);
    const QList<LocmapLabelPlace> places = LocmapPdf::placeLabels(annotations, view, mapH);
    const QStringList titles = LocmapPdf::shownTitles(annotations);
    const auto at = [&](const lj::Coord &c) { return LocmapPdf::proj(view, mapH, c.lat, c.lng); };

    for (int i = 0; i < labels.size(); ++i) {
        const LocmapAnnotation &l = *labels[i];
        const LocmapLabelPlace &pl = places[i];
        const QColor colour = isWarn(l) ? QColor(Qt::black) : categoryColor(l.category, false);
        const double width = l.labelContent ? lj::number(*l.labelContent, lj::kLineW, 4) : 4;
        // Half of the 190-point width and of the estimated height, not of the height measured
        // further down.
        const QPointF centre(pl.x + 95, pl.y + pl.h / 2);
        for (const QString &id : l.linkIds) {
            const LocmapAnnotation *target = findById(annotations, id);
            if (!target) continue;
            std::optional<QPointF> end;
            if (target->geometry.value(lj::kPoint).isObject()) {
                if (auto c = lj::readCoord(target->geometry.value(lj::kPoint))) end = at(*c);
            } else if (target->geometry.value(lj::kPolygon).isArray()) {
                QPolygonF corners;
                for (const lj::Coord &c : lj::readCoords(target->geometry.value(lj::kPolygon)))
                    corners << at(c);
                if (!corners.isEmpty()) {
                    // The leader stops on the edge that faces the box. When no crossing is found,
                    // for instance with the box centred on the area's mean, it runs to the mean
                    // itself.
                    end = LocmapPdf::polySzel(corners, centre);
                    if (!end) end = meanOf(corners);
                }
            }
            if (!end) continue;
            const double dx = end->x() - centre.x(), dy = end->y() - centre.y();
            // Too short to have a direction. Past this test at least one of the two differences is
            // not zero, which leaves `k` finite.
            if (std::abs(dx) < 1 && std::abs(dy) < 1) continue;
            // The share of the way to the target at which the line leaves the box, through
            // whichever side comes first. With dx 190, dy 30 and a height of 40, the sides give
            // 0.5 and 0.67, so the line starts 95 right and 15 down from the centre.
            double k = std::numeric_limits<double>::infinity();
            if (dx != 0) k = std::min(k, 95 / std::abs(dx));
            if (dy != 0) k = std::min(k, (pl.h / 2) / std::abs(dy));
            const QPointF start(centre.x() + k * dx, centre.y() + k * dy);
            p.setPen(QPen(colour, width, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
            p.drawLine(start, *end);
            p.setPen(Qt::NoPen);
            p.setBrush(colour);
            p.drawPolygon(arrowHead(start, *end, 13, 0.45));
        }
    }

    const QColor linkColour = QColor::fromRgba(0xFF1976D2);
    for (int i = 0; i < labels.size(); ++i) {
        const LocmapAnnotation &l = *labels[i];
        const LocmapLabelPlace &pl = places[i];
        const bool warn = isWarn(l);
        const QColor colour = categoryColor(l.category, false);
        const QString qualifier = contentText(l, lj::kQualifier);
        const QString address = contentText(l, lj::kAddress);
        const QString words = contentText(l, lj::kW3w).trimmed();
        const QString gmaps = GMaps::openable(contentText(l, lj::kGmaps).trimmed());
        QString linkText, url;
        // An ordinary label shows its what3words address and, lacking one, its map link. A warning
        // passes over the address and can show only the map link.
        if (!warn && !words.isEmpty()) {
            linkText = w3wLink(words);
            url = linkText;
        } else if (!gmaps.isEmpty()) {
            linkText = QStringLiteral("GOOGLE MAPS");
            url = gmaps;
        }
        // A link that is not on the configured hosts prints as its text, unlinked.
        if (!url.isEmpty() && !LocmapPdf::linkAllowed(url)) {
            linkText = url;
            url.clear();
        }
        // The code holds the map link even where the printed line shows the what3words address. It
        // is limited to hosts linkAllowed accepts, like the clickable links.
        const bool qr = hasCategory(l, lj::kCatUnitBase) && !gmaps.isEmpty() &&
                        LocmapPdf::linkAllowed(gmaps);
        const double inner = 176;
        const QFont titleFont = face(8.8, true), qualFont = face(8.4, true), addrFont = face(7.9);
        QFont linkFont = face(7.7);
        linkFont.setUnderline(true);
        // Adds up the same parts, fonts and line limits as the drawing below; a part added to one
        // must be added to the other or the frame will not fit. The 10 are 5 points above and
        // below the text, and the 28 are the 26-point code with a gap of 2.
        double h = 10;
        h += pdf::textBlockHeight(p, inner, titles[i], titleFont, warn ? 6 : 3);
        if (!qualifier.isEmpty()) h += pdf::textBlockHeight(p, inner, qualifier, qualFont, 2);
        if (!address.isEmpty()) h += pdf::textBlockHeight(p, inner, address, addrFont, 2);
        if (!linkText.isEmpty()) h += QFontMetricsF(linkFont, p.device()).height();
        if (qr) h += 28;

        const double rot = lj::number(l.geometry, lj::kRot, 0);
        QTransform turn;
        turn.rotate(rot);
        // Turning moves the box away from its origin, and subtracting this rectangle's corner
        // brings it back to the chosen place. A box 190 by 40 turned by 90 degrees spans x from
        // -40 to 0, so it is shifted 40 to the right.
        const QRectF bound = turn.mapRect(QRectF(0, 0, 190, h));
        p.save();
        p.translate(pl.x - bound.left(), pl.y - bound.top());
        p.rotate(rot);
        const double border = warn ? 2.4 : 2.6;
        p.setPen(QPen(warn ? QColor(Qt::black) : colour, border));
        p.setBrush(warn ? QColor::fromRgba(0xFFFF0000) : QColor(Qt::white));
        // A pen draws half its width to each side of a line, so the frame is inset by that half
        // and stays within 190 by `h`.
        p.drawRect(QRectF(border / 2, border / 2, 190 - border, h - border));
        double y = 5;
        y += pdf::drawTextBlock(p, QPointF(7, y), inner, titles[i], titleFont,
                                warn ? QColor(Qt::black) : colour, warn ? 6 : 3, Qt::AlignHCenter);
        if (!qualifier.isEmpty())
            y += pdf::drawTextBlock(p, QPointF(7, y), inner, qualifier, qualFont, Qt::black, 2,
                                    Qt::AlignHCenter);
        if (!address.isEmpty())
            y += pdf::drawTextBlock(p, QPointF(7, y), inner, address, addrFont, Qt::black, 2,
                                    Qt::AlignHCenter);
        if (!linkText.isEmpty()) {
            const QFontMetricsF fm(linkFont, p.device());
            const QString shown = fm.elidedText(linkText, Qt::ElideRight, inner);
            const double w = fm.horizontalAdvance(shown);
            pdf::drawLinkText(p, QPointF(95 - w / 2, y), shown, linkFont, linkColour, url);
            y += fm.height();
        }
        if (qr) pdf::drawQr(p, QRectF(95 - 13, y + 2, 26, 26), gmaps.toUtf8());
        p.restore();
    }
}

}  // namespace

// ---- Travel and notes pages ----------------------------------------------------------------

std::optional<LocmapTravelEnd> LocmapPdf::travelEnd(const QJsonValue &value) {
    // An end needs readable coordinates; its texts may be missing and are then empty. Without both
    // ends buildPdf leaves the travel page out.
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    const auto c = lj::readCoord(o);
    if (!c) return std::nullopt;
    const auto textOf = [&](const QString &key) {
        const QJsonValue v = o.value(key);
        if (v.isString()) return v.toString();
        if (v.isDouble()) return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
        return QString();
    };
    return LocmapTravelEnd{c->lat, c->lng, textOf(lj::kCim), textOf(lj::kAddr), textOf(lj::kW3w)};
}

LocmapFrame LocmapPdf::travelFrame(const QList<LatLng> &points) {
    if (points.isEmpty()) return {47.4979, 19.0402, 12.0};
    double minLat = points[0].lat, maxLat = minLat, minLng = points[0].lng, maxLng = minLng;
    for (const LatLng &c : points) {
        minLat = std::min(minLat, c.lat);
        maxLat = std::max(maxLat, c.lat);
        minLng = std::min(minLng, c.lng);
        maxLng = std::max(maxLng, c.lng);
    }
    // The same search as in autoFrame, but starting at zoom 16 and allowing 864 by 528 pixels. Two
    // ends at the same spot therefore stay at 16.
    double z = 16;
    for (; z > 3; z -= 0.25) {
        const double world = worldSize(z);
        const double w = std::abs(worldX(maxLng, world) - worldX(minLng, world));
        const double h = std::abs(worldY(minLat, world) - worldY(maxLat, world));
        if (w < 864 && h < 528) break;
    }
    if (z < 3) z = 3;
    return {(minLat + maxLat) / 2, (minLng + maxLng) / 2, z};
}

QString LocmapPdf::travelTitle(const QString &projectTitle, const LocmapTravelEnd &from,
                               const LocmapTravelEnd &to, int number) {
    return projectTitle.toUpper() + QStringLiteral(" – TRAVEL MAP BETWEEN ") + from.cim.toUpper() +
           QStringLiteral(" AND ") + to.cim.toUpper() + QStringLiteral(" – MAP ") +
           QString::number(number);
}

double LocmapPdf::travelHeaderHeight(const QString &title) {
    // Two rows of 11.5 for the ends, and 15 more once the title passes 78 characters and is taken
    // to need a second line: 79 or 94 points. paintTravel gives the map what remains of the page.
    return 56 + 11.5 * 2 + (title.size() > 78 ? 15 : 0);
}

QString LocmapPdf::minutesText(double minutes) {
    // Rounds to the nearest whole minute, halves upwards: 12.5 prints as "13 min".
    return QString::number(qint64(std::round(minutes))) + QStringLiteral(" min");
}

QString LocmapPdf::kmText(double km) {
    // One decimal with a decimal comma, whatever the locale: 12.34 prints as "12,3 km".
    return QString::number(km, 'f', 1).replace(QLatin1Char('.'), QLatin1Char(',')) +
           QStringLiteral(" km");
}

namespace {

// The words stay apart from the text because they are printed as a link in another font and
// colour.
struct TravelRow {
    QString text;
    QString words;
};

// "Mill" with the address "Main street 5" gives "LOC – MILL – Main street 5". A name containing
// "UNIT BASE" gets no "LOC", and the dash at the end is added only when a what3words link follows
// it.
TravelRow utiSor(const LocmapTravelEnd &end) {
    QString name = end.cim.toUpper();
    const QString address = end.addr.trimmed();
    const QString words = end.w3w.trimmed();
    if (!name.contains(QLatin1String("UNIT BASE"))) name = QStringLiteral("LOC – ") + name;
    if (!address.isEmpty()) name += kDash + LocmapPdf::koordinatakkal(address);
    if (!words.isEmpty()) name += kDash;
    return {name, words};
}

void paintCredit(QPainter &p, double areaH) {
    const QString credit = QStringLiteral("© Mapbox © Maxar © OpenStreetMap");
    const QFont small = face(6);
    const QFontMetricsF fm(small, p.device());
    p.setPen(Qt::white);
    p.setFont(small);
    p.drawText(QPointF(LocmapPdf::kPageW - 6 - fm.horizontalAdvance(credit), areaH - 4 - fm.descent()),
               credit);
}

// Centred lines in a box `width` wide at `topLeft`: returns the height they take.
struct BoxLine {
    QString text;
    QFont font;
    QColor colour;
    int maxLines = 1;
    QString url;  // a link line when not empty
};
// Called twice for each box: first without drawing, to learn the height of the frame, then to fill
// it. Both passes must advance `y` by the same amounts, or the text would no longer fit its frame.
double boxLines(QPainter &p, QPointF topLeft, double width, const QList<BoxLine> &lines, bool draw) {
    double y = 0;
    for (const BoxLine &l : lines) {
        if (!l.url.isEmpty()) {
            const QFontMetricsF fm(l.font, p.device());
            const QString shown = fm.elidedText(l.text, Qt::ElideRight, width);
            if (draw)
                pdf::drawLinkText(p, topLeft + QPointF((width - fm.horizontalAdvance(shown)) / 2, y),
                                  shown, l.font, l.colour,
                                  LocmapPdf::linkAllowed(l.url) ? l.url : QString());
            y += fm.height();
        } else if (draw) {
            y += pdf::drawTextBlock(p, topLeft + QPointF(0, y), width, l.text, l.font, l.colour,
                                    l.maxLines, Qt::AlignHCenter);
        } else {
            y += pdf::textBlockHeight(p, width, l.text, l.font, l.maxLines);
        }
    }
    return y;
}

void paintTravel(QPainter &p, const QColor &theme, const LocmapPdfPage &page,
                 const QString &projectTitle, const QImage &logo) {
    // Both ends must be set, as they are dereferenced without a test; buildPdf checks them before
    // it calls.
    const LocmapTravelEnd &from = *page.from, &to = *page.to;
    const QString title = LocmapPdf::travelTitle(projectTitle, from, to, page.number);
    // `R` is the height of the band and `H` that of the map below it. After the translation
    // further down, all positions count from the map's upper left corner.
    const double R = LocmapPdf::travelHeaderHeight(title);
    const double H = LocmapPdf::kPageH - R;
    const QString warning =
        lj::text(page.page.viewport.value(lj::kTravel).toObject(), lj::kWarn).trimmed();

    // The header band: the title, then the destination's row above the start's.
    p.fillRect(QRectF(0, 0, LocmapPdf::kPageW, R), theme);
    const double w = LocmapPdf::kPageW - 28;
    double y = 6;
    y += pdf::drawTextBlock(p, QPointF(14, y), w, title, face(15, true), Qt::white, 2);
    y += 5;
    QFont link = face(9.2);
    link.setUnderline(true);
    for (const TravelRow &row : {utiSor(to), utiSor(from)}) {
        const QFont bold = face(9.2, true);
        const QString url = row.words.isEmpty() ? QString() : w3wLink(row.words);
        const double linkW = url.isEmpty() ? 0 : pdf::textWidth(p, url, link);
        const QString text = QFontMetricsF(bold, p.device())
                                 .elidedText(row.text, Qt::ElideRight, std::max(0.0, w - linkW));
        const double tw = pdf::drawLinkText(p, QPointF(14, y), text, bold, Qt::white, {});
        if (!url.isEmpty())
            pdf::drawLinkText(p, QPointF(14 + tw, y), url, link, QColor::fromRgba(0xFF03A9F4), url);
        y += QFontMetricsF(bold, p.device()).height();
    }

    p.save();
    p.translate(0, R);
    // Keeps a route that leaves the picture from being drawn over the band.
    p.setClipRect(QRectF(0, 0, LocmapPdf::kPageW, H));
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(0, 0, LocmapPdf::kPageW, H), page.image);
    if (!logo.isNull())
        p.drawImage(pdf::fitInto(logo.size(), QRectF(0, 6, LocmapPdf::kPageW - 8, 26),
                                 Qt::AlignRight | Qt::AlignTop),
                    logo);
    const auto at = [&](double lat, double lng) { return LocmapPdf::proj(page.view, H, lat, lng); };

    // A line needs two points. Without one the page still shows its picture, the end boxes and the
    // warning, but neither the dots nor the drive badge.
    const bool routed = page.route && page.route->pontok.size() >= 2;
    if (routed) {
        QPolygonF line;
        for (const LatLng &c : page.route->pontok) line << at(c.lat, c.lng);
        p.setPen(QPen(QColor::fromRgba(0xFF4F46E5), 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(line);
        p.setPen(QPen(Qt::white, 2));
        p.setBrush(QColor::fromRgba(0xFF1FA84F));
        p.drawEllipse(line.first(), 7, 7);
        p.setBrush(QColor::fromRgba(0xFFDC1440));
        p.drawEllipse(line.last(), 7, 7);

        // The drive badge.
        const QFont big = face(11, true), small = face(8.5);
        const QString mins = LocmapPdf::minutesText(page.route->percek);
        const QString km = LocmapPdf::kmText(page.route->km);
        const QFontMetricsF fb(big, p.device()), fs(small, p.device());
        // As wide as the longer of the two texts, with 10 points of padding left and right and 6
        // above and below.
        const double bw = std::max(fb.horizontalAdvance(mins), fs.horizontalAdvance(km)) + 20;
        const double bh = fb.height() + fs.height() + 12;
        const QRectF badge(300, H / 2 - 16, bw, bh);
        p.setPen(QPen(QColor::fromRgba(0xFF9E9E9E), 1));
        p.setBrush(Qt::white);
        p.drawRoundedRect(badge, 5, 5);
        pdf::drawTextBlock(p, badge.topLeft() + QPointF(10, 6), bw - 20, mins, big, Qt::black, 1,
                           Qt::AlignHCenter);
        pdf::drawTextBlock(p, badge.topLeft() + QPointF(10, 6 + fb.height()), bw - 20, km, small,
                           QColor::fromRgba(0xFF616161), 1, Qt::AlignHCenter);
    }

    // The two end boxes, the start first.
    QFont w3wFont = face(7.2);
    w3wFont.setUnderline(true);
    for (const auto &[end, rgb] : {std::pair{&from, 0xFFF5A800u}, std::pair{&to, 0xFFDC1440u}}) {
        const QColor colour = QColor::fromRgba(rgb);
        QList<BoxLine> lines{{QStringLiteral("LOC – ") + end->cim.toUpper(), face(8, true), colour, 3, {}}};
        if (!end->addr.trimmed().isEmpty()) lines << BoxLine{end->addr, face(7.4), Qt::black, 2, {}};
        if (!end->w3w.trimmed().isEmpty()) {
            const QString url = w3wLink(end->w3w.trimmed());
            lines << BoxLine{url, w3wFont, QColor::fromRgba(0xFF1976D2), 1, url};
        }
        const QPointF pt = at(end->lat, end->lng);
        // The box hangs 14 points below its place and starts 70 to the left, then is held inside
        // the map. An end near the border can therefore come to lie under its own box.
        const double bx = std::clamp(pt.x() - 70, 4.0, 572.0);
        const double by = std::clamp(pt.y() + 14, 4.0, std::max(4.0, H - 40));
        // The measuring pass. Of the 150-point width 138 are left for text after 6 on each side,
        // and the 8 are 4 points above and below.
        const double bh = boxLines(p, {}, 138, lines, false) + 8;
        p.setPen(QPen(colour, 2.6));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(bx + 1.3, by + 1.3, 150 - 2.6, bh - 2.6));
        boxLines(p, QPointF(bx + 6, by + 4), 138, lines, true);
    }

    // The warning box and its leader, pointing at the route's end, or at the destination when
    // no route was found.
    if (!warning.isEmpty()) {
        const LatLng last = routed ? page.route->pontok.last() : LatLng{to.lat, to.lng};
        const QPointF l = at(last.lat, last.lng);
        // The box starts 26 above the point it speaks of, but no higher than 30 and normally no
        // lower than 120 from the bottom. The inner maximum keeps the two bounds in order on a low
        // map.
        const double T = std::clamp(l.y() - 26, 30.0, std::max(30.0, H - 120));
        const QPointF tip(l.x() + 6, l.y());
        const QPointF start(496, T + 40);
        p.setPen(QPen(Qt::black, 3, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(start, tip);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawPolygon(arrowHead(start, tip, 12, 0.45));
        const QString text = LocmapPdf::warningText(warning);
        const QFont font = face(8.4, true);
        // Measured with the same width, font and limit of 8 lines as the drawing below; the frame
        // adds 6 points above and below.
        const double th = pdf::textBlockHeight(p, 188, text, font, 8);
        p.setPen(QPen(Qt::black, 2.4));
        p.setBrush(QColor::fromRgba(0xFFFFFF00));
        p.drawRect(QRectF(498 + 1.2, T + 1.2, 204 - 2.4, th + 12 - 2.4));
        pdf::drawTextBlock(p, QPointF(498 + 8, T + 6), 188, text, font, Qt::black, 8, Qt::AlignHCenter);
    }
    paintCredit(p, H);
    p.restore();
}

// Each stored item yields one note, whatever its type, so the printed numbers follow the stored
// list. A list or an object prints as compact JSON: it is wrapped in an array because
// QJsonDocument takes nothing smaller, and the outer brackets are then cut off.
QStringList notesOf(const QJsonObject &viewport) {
    QStringList out;
    for (const QJsonValue &v : viewport.value(lj::kNotes).toArray()) {
        if (v.isString()) out << v.toString();
        else if (v.isDouble()) out << QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
        else if (v.isBool()) out << (v.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
        else if (!v.isNull() && !v.isUndefined())
            out << QString::fromUtf8(QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
        else out << QStringLiteral("null");
    }
    return out;
}

}  // namespace


namespace {

// A notes page; notes that do not fit go on to a further notes page under the same header.
void paintNotes(Built &b, const QColor &theme, const LocmapPage &page, const QString &projectUpper,
                const QString &docUpper) {
    QPainter &p = *b.painter;
    QStringList head{projectUpper};
    if (!docUpper.isEmpty()) head << docUpper;
    head << QStringLiteral("LOCATION NOTES");
    const QString headText = head.join(kDash);
    const double bodyW = LocmapPdf::kPageW - 80;
    const double bottom = LocmapPdf::kPageH - 26;
    const QColor red = QColor::fromRgba(0xFFC00000);
    // Opens a page with the band and the grey ground and returns the height of its first line, 78
    // + 26 = 104. It runs for the first page and again for each continuation.
    const auto start = [&] {
        b.newPage();
        p.fillRect(QRectF(0, 0, LocmapPdf::kPageW, 78), theme);
        const QFont hf = face(14.5, true);
        const double hh = pdf::textBlockHeight(p, LocmapPdf::kPageW - 28, headText, hf, 2);
        pdf::drawTextBlock(p, QPointF(14, (78 - hh) / 2), LocmapPdf::kPageW - 28, headText, hf,
                           Qt::white, 2);
        p.fillRect(QRectF(0, 78, LocmapPdf::kPageW, LocmapPdf::kPageH - 78),
                   QColor::fromRgba(0xFFF2F2F2));
        return 78.0 + 26;
    };
    double y = start();
    QFont title = face(15, true);
    title.setUnderline(true);
    y += pdf::drawTextBlock(p, QPointF(40, y), bodyW, QStringLiteral("LOCATION NOTES:"), title, red);
    y += 14;
    const QFont noteFont = face(11.5, true);
    const QStringList notes = notesOf(page.viewport);
    for (int i = 0; i < notes.size(); ++i) {
        const QString text = QString::number(i + 1) + QStringLiteral(". ") + notes[i].toUpper();
        const double h = pdf::textBlockHeight(p, bodyW, text, noteFont);
        // The second test stops a note too tall for any page from opening yet another one: at the
        // top of a fresh page it is drawn regardless.
        if (y + h > bottom && y > 78 + 26) y = start();
        y += pdf::drawTextBlock(p, QPointF(40, y), bodyW, text, noteFont, red);
        y += 12;
    }
}

}  // namespace

// ---- The map area --------------------------------------------------------------------------

void LocmapPdf::paintMapArea(QPainter &p, const LocmapFrame &view, double mapH,
                             const QImage &image, const QImage &logo,
                             const QList<LocmapAnnotation> &annotations) {
    // Draws from the bottom up: picture, logo, areas and markers, route lines, plain texts, boxed
    // labels, off-map arrows, credit. Later layers cover earlier ones, so the order of the loops
    // matters. The origin is the map's upper left corner, and the restore at the end lifts the
    // clip again.
    p.save();
    p.setClipRect(QRectF(0, 0, kPageW, mapH));
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(0, 0, kPageW, mapH), image);
    if (!logo.isNull())
        p.drawImage(pdf::fitInto(logo.size(), QRectF(0, 6, kPageW - 8, 26),
                                 Qt::AlignRight | Qt::AlignTop),
                    logo);
    const auto at = [&](const lj::Coord &c) { return proj(view, mapH, c.lat, c.lng); };

    // Areas and markers.
    for (const LocmapAnnotation &a : annotations) {
        const QColor colour = categoryColor(a.category, false);
        if (a.kind == lj::kKindArea && a.geometry.value(lj::kPolygon).isArray()) {
            QPolygonF outline;
            for (const lj::Coord &c : lj::readCoords(a.geometry.value(lj::kPolygon)))
                outline << at(c);
            // One corner alone makes no outline.
            if (outline.size() < 2) continue;
            p.setPen(QPen(colour, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(Qt::NoBrush);
            p.drawPolygon(outline);
        } else if (a.kind == lj::kKindMarker && a.geometry.value(lj::kPoint).isObject()) {
            const auto c = lj::readCoord(a.geometry.value(lj::kPoint));
            if (!c) continue;
            const QPointF m = at(*c);
            const QPolygonF diamond{m + QPointF(0, -6.5), m + QPointF(6.5, 0),
                                    m + QPointF(0, 6.5), m + QPointF(-6.5, 0)};
            p.setPen(QPen(Qt::white, 1.2));
            p.setBrush(colour);
            p.drawPolygon(diamond);
        }
    }
    // Route lines.
    for (const LocmapAnnotation &a : annotations) {
        if (a.kind != lj::kKindRouteLine || !a.geometry.value(lj::kPoints).isArray()) continue;
        QPolygonF line;
        for (const lj::Coord &c : lj::readCoords(a.geometry.value(lj::kPoints))) line << at(c);
        if (line.size() < 2) continue;
        const QColor colour = categoryColor(a.category, true);
        // The width returns in the dash pattern below and must change along with it: 12 / 5.5 is
        // about 2.18 pen widths, which comes to dashes of 12 points with gaps of 8.
        QPen pen(colour, 5.5, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin);
        // Dash lengths in Qt count pen widths.
        if (a.geometry.value(lj::kDashed).toBool()) pen.setDashPattern({12 / 5.5, 8 / 5.5});
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(line);
        // The last stretch alone sets the arrow's direction. The size test above makes sure that a
        // second to last point exists.
        const QPointF last = line.last(), before = line[line.size() - 2];
        const double angle = std::atan2(last.y() - before.y(), last.x() - before.x());
        // `a` is an angle here and hides the loop's annotation of the same name.
        const auto along = [&](double a, double d) {
            return last + QPointF(std::cos(a) * d, std::sin(a) * d);
        };
        // The tip reaches 14 points beyond the last coordinate, with the two rear corners 8.4
        // behind it.
        const QPolygonF head{along(angle, 14), along(angle + M_PI + 0.6, 8.4),
                             along(angle + M_PI - 0.6, 8.4)};
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawPolygon(head);
    }
    // Plain texts.
    for (const LocmapAnnotation &a : annotations) {
        if (!isLabel(a) || !a.geometry.value(lj::kAnchor).isObject()) continue;
        // The counterpart of boxedLabels, which leaves the plain style out, so a plain text gets
        // no box and no leader.
        if (labelText(a, lj::kStyle) != lj::kStylePlain) continue;
        const auto c = lj::readCoord(a.geometry.value(lj::kAnchor));
        if (!c) continue;
        const QPointF pt = at(*c);
        const double rot = lj::number(a.geometry, lj::kRot, 0);
        QTransform turn;
        turn.rotate(rot);
        // Turned text is moved back by its bounding rectangle, as with the boxed labels, based on
        // a nominal box of 220 by 20.
        const QRectF bound = turn.mapRect(QRectF(0, 0, 220, 20));
        const double x = std::clamp(pt.x() - 110, 0.0, 500.0);
        const double y = std::clamp(pt.y() - 10, 0.0, std::max(0.0, mapH - 20));
        QFont font = face(10.5, true);
        font.setLetterSpacing(QFont::AbsoluteSpacing, 1.4);
        const QString title = labelText(a, lj::kTitle);
        p.save();
        p.translate(x - bound.left(), y - bound.top());
        p.rotate(rot);
        // Four slightly shifted dark copies under the white text act as an outline that keeps it
        // readable on a bright picture.
        for (const QPointF d : {QPointF(0.15, 0.15), QPointF(0.85, 0.15), QPointF(0.15, 0.85),
                                QPointF(0.85, 0.85)})
            pdf::drawTextBlock(p, d, 220, title, font, QColor::fromRgba(0xFF424242), 1,
                               Qt::AlignHCenter);
        pdf::drawTextBlock(p, QPointF(0, 0), 220, title, font, Qt::white, 1, Qt::AlignHCenter);
        p.restore();
    }
    // Leader lines and boxed labels.
    paintLabels(p, view, mapH, annotations);
    // Off-map arrows.
    for (const LocmapAnnotation &a : annotations) {
        if (a.kind != lj::kKindOffArrow || !a.geometry.value(lj::kPoint).isObject()) continue;
        const auto c = lj::readCoord(a.geometry.value(lj::kPoint));
        if (!c) continue;
        const QPointF pt = at(*c);
        // The shape points to the right with its tail at the origin. Points are turned first and
        // moved second, so the tail stays on the coordinate; y grows downward, so a direction of
        // 90 points down the page.
        QTransform t;
        t.translate(pt.x(), pt.y());
        t.rotate(lj::number(a.geometry, lj::kDir, 0));
        const QPolygonF arrow = t.map(QPolygonF{QPointF(0, -9), QPointF(26, -9), QPointF(26, -20),
                                                QPointF(46, 0), QPointF(26, 20), QPointF(26, 9),
                                                QPointF(0, 9)});
        p.setPen(QPen(QColor::fromRgba(0xFF2F5597), 1));
        p.setBrush(QColor::fromRgba(0xFF4472C4));
        p.drawPolygon(arrow);
    }
    // The credit line.
    const QString credit = QStringLiteral("© Mapbox © Maxar © OpenStreetMap");
    const QFont small = face(6);
    const QFontMetricsF fm(small, p.device());
    p.setPen(Qt::white);
    p.setFont(small);
    p.drawText(QPointF(kPageW - 6 - fm.horizontalAdvance(credit), mapH - 4 - fm.descent()), credit);
    p.restore();
}

// ---- Export --------------------------------------------------------------------------------

QByteArray LocmapPdf::buildPdf(const LocmapDoc &doc, const QString &projectTitle,
                               const QString &themeKey, const QList<LocmapPdfPage> &pages) {
    if (!loadFonts()) throw std::runtime_error("The Carlito fonts of the locmap PDF cannot be loaded");
    const QColor theme = themeColor(themeKey);
    const QImage logo = logoOf(doc.exportMeta);
    // Declared ahead of the buffer, writer and painter that write into it, so it outlives them.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    // At 72 dots per inch one painter unit is one point, so the page sizes, positions and font
    // sizes used throughout agree.
    writer.setResolution(72);
    writer.setPageSize(QPageSize(QSizeF(kPageW, kPageH), QPageSize::Point));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setTitle(coverTitle(doc, projectTitle));
    writer.setCreator(QStringLiteral("Kestrova"));
    QPainter painter(&writer);
    Built built{&writer, &painter, false};
    if (lj::exportCover(doc.exportMeta)) paintCover(built, theme, coverTitle(doc, projectTitle), logo);
    for (const LocmapPdfPage &p : pages) {
        if (p.page.pageType == lj::kPageNotes) {
            paintNotes(built, theme, p.page, projectTitle.toUpper(), doc.title.toUpper());
            continue;
        }
        if (p.page.pageType == lj::kPageTravel) {
            // Skipped before newPage(), so an incomplete page leaves no blank sheet behind. Its
            // number stays used, and the pages after it keep theirs.
            if (!p.from || !p.to || p.image.isNull()) continue;
            built.newPage();
            paintTravel(painter, theme, p, projectTitle, logo);
            continue;
        }
        if (p.page.pageType != lj::kPageMap || p.image.isNull()) continue;
        const LocmapHeader h = header(doc, p.page, p.annotations, p.number, projectTitle);
        built.newPage();
        paintHeader(painter, h, theme);
        painter.save();
        // Moves the origin below the band for the map. The band's height is taken off the map's
        // height as well, so the two together fill the page.
        painter.translate(0, h.height);
        paintMapArea(painter, p.view, kPageH - h.height, p.image, logo, p.annotations);
        painter.restore();
    }
    // Ending the painter writes the closing part of the PDF into the buffer; bytes returned before
    // that would be incomplete.
    painter.end();
    return bytes;
}

// Prepares every page, draws the document, then hands over the bytes or saves the file and perhaps
// uploads it. Most parameters are taken by value because the coroutine outlives the call;
// `bytesOut` and `uploadClient` are plain pointers that must stay valid until the task has
// finished.
QCoro::Task<LocmapExportResult> LocmapPdf::exportPdf(AnnotationLoader loader, LocmapDoc doc,
                                                     QList<LocmapPage> pages,
                                                     QString projectTitle, QString themeKey,
                                                     QList<QByteArray> *bytesOut,
                                                     backend::BackendClient *uploadClient) {
    if (!loadFonts()) throw std::runtime_error("The Carlito fonts of the locmap PDF cannot be loaded");
    LocmapExportResult result;
    // Every page's annotations and image are fetched one page after another, then the document
    // is drawn in one pass.
    QList<LocmapPdfPage> prepared;
    // Numbers map and travel pages together and passes over notes: map, notes, travel are 1, none,
    // 2. A page that loses its image keeps its number.
    int counter = 0;
    for (const LocmapPage &page : pages) {
        LocmapPdfPage p;
        p.page = page;
        if (page.pageType == lj::kPageNotes) {
            prepared.append(p);
            continue;
        }
        if (page.pageType == lj::kPageTravel) {
            p.number = ++counter;
            const QJsonObject travel = page.viewport.value(lj::kTravel).toObject();
            p.from = travelEnd(travel.value(lj::kFrom));
            p.to = travelEnd(travel.value(lj::kTo));
            if (p.from && p.to) {
                const QString title = page.title.value_or(QString()).trimmed();
                const QString name =
                    title.isEmpty() ? QStringLiteral("TRAVEL %1").arg(p.number) : title;
                QCoro::Task<std::optional<DirectionsLine>> routing =
                    MapboxDirections::route(p.from->lat, p.from->lng, p.to->lat, p.to->lng);
                p.route = co_await routing;
                // A route of fewer than two points cannot be drawn and counts as none. The page is
                // then listed under noRoute, but still exported with a frame around its two ends.
                if (p.route && p.route->pontok.size() < 2) p.route.reset();
                if (!p.route) result.noRoute << name;
                const QList<LatLng> points =
                    p.route ? p.route->pontok
                            : QList<LatLng>{{p.from->lat, p.from->lng}, {p.to->lat, p.to->lng}};
                // The view is stored with the page because the image is requested for it and proj
                // must later use the same one.
                p.view = travelFrame(points);
                QCoro::Task<std::optional<QByteArray>> fetch =
                    staticImage(p.view.lat, p.view.lng, p.view.zoom, kImageW, kImageH);
                const std::optional<QByteArray> png = co_await fetch;
                // Data that is not a picture gives a null image, so the one test below catches a
                // failed download and a broken picture alike.
                if (png) p.image = QImage::fromData(*png);
                if (p.image.isNull()) result.leftOut << name;
            }
            prepared.append(p);
            continue;
        }
        // Other page types are dropped here, before they could take a number.
        if (page.pageType != lj::kPageMap) continue;
        p.number = ++counter;
        // The annotations have to be there before the view, as viewOf frames by them when the page
        // has no saved centre.
        QCoro::Task<QList<LocmapAnnotation>> load = loader(page.id);
        p.annotations = co_await load;
        p.view = viewOf(page, p.annotations);
        QCoro::Task<std::optional<QByteArray>> fetch =
            staticImage(p.view.lat, p.view.lng, p.view.zoom, kImageW, kImageH);
        const std::optional<QByteArray> png = co_await fetch;
        if (png) p.image = QImage::fromData(*png);
        if (p.image.isNull()) {
            const QString title = page.title.value_or(QString()).trimmed();
            result.leftOut << (title.isEmpty() ? QStringLiteral("MAP %1").arg(p.number) : title);
        }
        prepared.append(p);
    }
    const QByteArray bytes = buildPdf(doc, projectTitle, themeKey, prepared);

    // A caller that passes a list gets the bytes and nothing else: no file is written, nothing is
    // uploaded and `path` is not set.
    if (bytesOut) {
        bytesOut->append(bytes);
        co_return result;
    }
    const QString name = fileName(projectTitle, doc);
    const QString folder = AppPaths::exportsDir();
    QDir().mkpath(folder);
    result.path = folder + QLatin1Char('/') + name;
    const whole_file::Result written = whole_file::write(result.path, bytes);
    // Unlike a failed upload, a failed save ends the export with an exception that carries the
    // reason.
    if (!written.written)
        throw std::runtime_error("The locmap PDF cannot be written: " + written.reason.toStdString());
    if (exportUploadDocs().value()) {
        try {
            StorageService storage = uploadClient ? StorageService(*uploadClient) : StorageService();
            QCoro::Task<> upload =
                storage.uploadBytes(kUploadFolder, name, bytes, QStringLiteral("application/pdf"));
            co_await upload;
            // Reached only when the upload has returned without an exception, so this flag is how
            // a caller learns whether the copy arrived.
            result.uploaded = true;
        } catch (...) {
            // The saved file stands; the copy in the project's files is a convenience.
        }
    }
    co_return result;
}
