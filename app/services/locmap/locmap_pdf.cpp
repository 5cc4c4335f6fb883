#include "services/locmap/locmap_pdf.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QTextLayout>
#include <QSaveFile>
#include <cmath>
#include <stdexcept>

#include "core/app_paths.h"
#include "core/config.h"
#include "core/ui_prefs.h"
#include "models/locmap_json.h"
#include "platform/net/timed_get.h"
#include "platform/pdf/pdf_page_draw.h"
#include "services/files/storage_service.h"

namespace lj = locmap_json;

namespace {

const QString kDash = QStringLiteral(" – ");
const QString kUploadFolder = QStringLiteral("05_Maps & Logistics");

double worldSize(double zoom) {
    return 256.0 * std::pow(2.0, zoom);
}
double worldX(double lng, double world) {
    return (lng + 180.0) / 360.0 * world;
}
double worldY(double lat, double world) {
    const double phi = lat * M_PI / 180.0;
    return (1.0 - std::log(std::tan(phi) + 1.0 / std::cos(phi)) / M_PI) / 2.0 * world;
}

// The shortest text that reads back as the same double; a whole value keeps one decimal.
QString shortest(double v) {
    QString s = QString::number(v, 'g', QLocale::FloatingPointShortest);
    if (!s.contains(QLatin1Char('.')) && !s.contains(QLatin1Char('e'))) s += QStringLiteral(".0");
    return s;
}

QString labelText(const LocmapAnnotation &a, const QString &key) {
    return a.labelContent ? lj::text(*a.labelContent, key) : QString();
}

bool isLabel(const LocmapAnnotation &a) {
    return a.kind == lj::kKindLabel;
}
bool hasCategory(const LocmapAnnotation &a, const QString &category) {
    return a.category && *a.category == category;
}

QString stripped(const QString &text, const QRegularExpression &lead) {
    QString s = text;
    const QRegularExpressionMatch m = lead.match(s);
    if (m.hasMatch() && m.capturedStart() == 0) s.remove(0, m.capturedLength());
    return s.trimmed();
}

const QRegularExpression &locSetLead() {
    static const QRegularExpression re(QStringLiteral("^LOC \\d* ?– ?(SET ?– ?)?"));
    return re;
}
const QRegularExpression &locLead() {
    static const QRegularExpression re(QStringLiteral("^LOC ?– ?"));
    return re;
}
const QRegularExpression &setNumberLead() {
    static const QRegularExpression re(QStringLiteral("^SET ?\\d+ ?– ?"));
    return re;
}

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
    return f;
}

QString w3wLink(const QString &words) {
    return AppConfig::what3wordsShortBase() + QLatin1Char('/') + words;
}

struct Built {
    QPdfWriter *writer = nullptr;
    QPainter *painter = nullptr;
    bool anyPage = false;
    // Every page after the first starts a new PDF page.
    void newPage() {
        if (anyPage) writer->newPage();
        anyPage = true;
    }
};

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
        const QRectF box(44, LocmapPdf::kPageH - 34 - 46, w, 46);
        p.drawImage(pdf::fitInto(logo.size(), box, Qt::AlignRight | Qt::AlignVCenter), logo);
    }
}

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
        if (!row.w3w.isEmpty()) {
            linkText = url = w3wLink(row.w3w);
        } else if (!row.gmaps.isEmpty()) {
            linkText = QStringLiteral("GOOGLE MAPS");
            url = row.gmaps;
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
    QList<lj::Coord> points;
    for (const LocmapAnnotation &a : annotations) {
        const QJsonObject &g = a.geometry;
        if (g.value(lj::kPoint).isObject())
            if (auto c = lj::readCoord(g.value(lj::kPoint))) points.append(*c);
        if (g.value(lj::kAnchor).isObject())
            if (auto c = lj::readCoord(g.value(lj::kAnchor))) points.append(*c);
        if (g.value(lj::kPolygon).isArray()) points.append(lj::readCoords(g.value(lj::kPolygon)));
    }
    if (points.isEmpty()) return {47.4979, 19.0402, 12.0};
    double minLat = points[0].lat, maxLat = minLat, minLng = points[0].lng, maxLng = minLng;
    for (const lj::Coord &c : points) {
        minLat = std::min(minLat, c.lat);
        maxLat = std::max(maxLat, c.lat);
        minLng = std::min(minLng, c.lng);
        maxLng = std::max(maxLng, c.lng);
    }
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
    return QUrl::fromEncoded(url);
}

QCoro::Task<std::optional<QByteArray>> LocmapPdf::staticImage(double lat, double lng, double zoom,
                                                              int width, int height,
                                                              int timeoutMs) {
    auto network = std::make_shared<QNetworkAccessManager>();
    // Tasks are named before they are awaited: GCC 12 can destroy temporaries of a co_await
    // expression twice.
    QCoro::Task<std::optional<TimedGet::Answer>> get =
        TimedGet::fetch(network, staticImageUrl(lat, lng, zoom, width, height), timeoutMs);
    const std::optional<TimedGet::Answer> answer = co_await get;
    if (!answer || answer->status != 200) co_return std::nullopt;
    co_return answer->body;
}

QString LocmapPdf::gmapsOf(const LocmapAnnotation &label,
                           const QList<LocmapAnnotation> &annotations) {
    const QString stored = labelText(label, lj::kGmaps);
    if (!stored.isEmpty()) return stored;
    for (const QString &id : label.linkIds) {
        const auto it = std::find_if(annotations.cbegin(), annotations.cend(),
                                     [&](const LocmapAnnotation &a) { return a.id == id; });
        if (it == annotations.cend()) continue;
        std::optional<lj::Coord> at;
        if (it->geometry.value(lj::kPoint).isObject()) {
            at = lj::readCoord(it->geometry.value(lj::kPoint));
        } else if (it->geometry.value(lj::kPolygon).isArray()) {
            const QList<lj::Coord> corners = lj::readCoords(it->geometry.value(lj::kPolygon));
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
        return GoogleConfig::mapsBase() + QStringLiteral("/?q=") +
               QString::number(at->lat, 'f', 6) + QLatin1Char(',') +
               QString::number(at->lng, 'f', 6);
    }
    return {};
}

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
    if (themeKey == lj::kThemeZrbGray) return QColor::fromRgba(0xFF7F7F7F);
    return QColor::fromRgba(0xFFDC1440);
}

QImage LocmapPdf::logoOf(const QJsonObject &exportMeta) {
    const QString b64 = lj::text(exportMeta, lj::kLogo);
    if (b64.isEmpty()) return {};
    // Base64 is four letters for three bytes: a text far over the limit is not decoded at all.
    if (b64.size() > (kLogoLimit / 3 + 2) * 4 + 8) return {};
    const auto decoded = QByteArray::fromBase64Encoding(b64.toLatin1(),
                                                         QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() > kLogoLimit) return {};
    return QImage::fromData(decoded.decoded);
}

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

LocmapHeader LocmapPdf::header(const LocmapDoc &doc, const LocmapPage &page,
                               const QList<LocmapAnnotation> &annotations, int number,
                               const QString &projectTitle) {
    const QString h1 = lj::text(doc.exportMeta, lj::kH1).trimmed();
    const QString set = lj::text(doc.exportMeta, lj::kSet).trimmed();
    const QString loc = lj::text(doc.exportMeta, lj::kLoc).trimmed();
    const QString docTitle = doc.title.toUpper();

    QList<const LocmapAnnotation *> labels, setLabels;
    for (const LocmapAnnotation &a : annotations) {
        if (!isLabel(a)) continue;
        labels.append(&a);
        if (hasCategory(a, lj::kCatSet)) setLabels.append(&a);
    }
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
    if (!loc.isEmpty() && loc != QLatin1String("-")) {
        h.rows << LocmapHeaderRow{
            loc + ((!mainW3w.isEmpty() || !mainGmaps.isEmpty()) ? kDash : QString()), mainW3w,
            mainGmaps};
    } else if (loc.isEmpty()) {
        if (unitBase) {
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
            for (int i = 0; i < std::min<qsizetype>(3, setLabels.size()); ++i) {
                const LocmapAnnotation &l = *setLabels[i];
                QString text = QStringLiteral("LOC – ") + stripped(labelText(l, lj::kTitle), locLead());
                const QString address = labelText(l, lj::kAddress).trimmed();
                const QString words = labelText(l, lj::kW3w).trimmed();
                if (!address.isEmpty()) text += kDash + koordinatakkal(address);
                if (!words.isEmpty()) text += kDash;
                h.rows << LocmapHeaderRow{text, words, {}};
            }
        } else if (main) {
            QString place = pageTitle.isEmpty() ? docTitle : stripped(pageTitle, setNumberLead());
            QString text = QStringLiteral("LOC – ") + place;
            if (!mainAddress.trimmed().isEmpty()) text += kDash + koordinatakkal(mainAddress);
            if (!mainW3w.isEmpty() || !mainGmaps.isEmpty()) text += kDash;
            h.rows << LocmapHeaderRow{text, mainW3w, mainGmaps};
        }
    }

    const bool noSetLine = unitBase || setLabels.size() >= 2 || set == QLatin1String("-") ||
                           (set.isEmpty() && setTitles.isEmpty());
    if (!noSetLine) {
        if (!set.isEmpty()) {
            h.setLine = set;
        } else {
            const QString joined = setTitles.join(QStringLiteral(" / "));
            h.setLine = joined.toUpper().startsWith(QLatin1String("SET"))
                            ? joined
                            : QStringLiteral("SET – ") + joined;
        }
    }

    const QString n = QString::number(number);
    if (!h1.isEmpty()) {
        h.title = h1 + QStringLiteral(" – MAP ") + n;
    } else {
        static const QRegularExpression mapN(QStringLiteral("^MAP ?\\d+$"),
                                             QRegularExpression::CaseInsensitiveOption);
        QString t = pageTitle;
        if (t.isEmpty() || mapN.match(t).hasMatch()) t = docTitle;
        if (!t.contains(QLatin1String("MAP"))) t = QStringLiteral("LOCATION MAP ") + t;
        h.title = projectTitle.toUpper() + kDash + t + QStringLiteral(" – MAP ") + n;
    }
    h.height = 62 + (h.title.size() > 70 ? 17 : 0) + (h.setLine ? 12 : 0) + 12 * h.rows.size();
    return h;
}

LocmapFrame LocmapPdf::viewOf(const LocmapPage &page, const QList<LocmapAnnotation> &annotations) {
    const QJsonValue center = page.viewport.value(lj::kCenter);
    if (center.isObject()) {
        const QJsonObject c = center.toObject();
        return {lj::number(c, lj::kLat, 0), lj::number(c, lj::kLng, 0),
                lj::number(page.viewport, lj::kZoom, 15)};
    }
    return autoFrame(annotations);
}

QPointF LocmapPdf::proj(const LocmapFrame &view, double mapH, double lat, double lng) {
    const double world = worldSize(view.zoom);
    const double cx = worldX(view.lng, world), cy = worldY(view.lat, world);
    return QPointF((worldX(lng, world) - cx + kImageW / 2.0) * 2.0 / 3.0,
                   (worldY(lat, world) - cy + kImageH / 2.0) * (mapH / kImageH));
}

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

// ---- The map area --------------------------------------------------------------------------

void LocmapPdf::paintMapArea(QPainter &p, const LocmapFrame &view, double mapH,
                             const QImage &image, const QImage &logo,
                             const QList<LocmapAnnotation> &annotations) {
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
        QPen pen(colour, 5.5, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin);
        // Dash lengths in Qt count pen widths.
        if (a.geometry.value(lj::kDashed).toBool()) pen.setDashPattern({12 / 5.5, 8 / 5.5});
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(line);
        const QPointF last = line.last(), before = line[line.size() - 2];
        const double angle = std::atan2(last.y() - before.y(), last.x() - before.x());
        const auto along = [&](double a, double d) {
            return last + QPointF(std::cos(a) * d, std::sin(a) * d);
        };
        const QPolygonF head{along(angle, 14), along(angle + M_PI + 0.6, 8.4),
                             along(angle + M_PI - 0.6, 8.4)};
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawPolygon(head);
    }
    // Plain texts.
    for (const LocmapAnnotation &a : annotations) {
        if (!isLabel(a) || !a.geometry.value(lj::kAnchor).isObject()) continue;
        if (labelText(a, lj::kStyle) != lj::kStylePlain) continue;
        const auto c = lj::readCoord(a.geometry.value(lj::kAnchor));
        if (!c) continue;
        const QPointF pt = at(*c);
        const double rot = lj::number(a.geometry, lj::kRot, 0);
        QTransform turn;
        turn.rotate(rot);
        const QRectF bound = turn.mapRect(QRectF(0, 0, 220, 20));
        const double x = std::clamp(pt.x() - 110, 0.0, 500.0);
        const double y = std::clamp(pt.y() - 10, 0.0, std::max(0.0, mapH - 20));
        QFont font = face(10.5, true);
        font.setLetterSpacing(QFont::AbsoluteSpacing, 1.4);
        const QString title = labelText(a, lj::kTitle);
        p.save();
        p.translate(x - bound.left(), y - bound.top());
        p.rotate(rot);
        for (const QPointF d : {QPointF(0.15, 0.15), QPointF(0.85, 0.15), QPointF(0.15, 0.85),
                                QPointF(0.85, 0.85)})
            pdf::drawTextBlock(p, d, 220, title, font, QColor::fromRgba(0xFF424242), 1,
                               Qt::AlignHCenter);
        pdf::drawTextBlock(p, QPointF(0, 0), 220, title, font, Qt::white, 1, Qt::AlignHCenter);
        p.restore();
    }
    // Off-map arrows.
    for (const LocmapAnnotation &a : annotations) {
        if (a.kind != lj::kKindOffArrow || !a.geometry.value(lj::kPoint).isObject()) continue;
        const auto c = lj::readCoord(a.geometry.value(lj::kPoint));
        if (!c) continue;
        const QPointF pt = at(*c);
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
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(72);
    writer.setPageSize(QPageSize(QSizeF(kPageW, kPageH), QPageSize::Point));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setTitle(coverTitle(doc, projectTitle));
    writer.setCreator(QStringLiteral("Kestrova"));
    QPainter painter(&writer);
    Built built{&writer, &painter, false};
    if (lj::exportCover(doc.exportMeta)) paintCover(built, theme, coverTitle(doc, projectTitle), logo);
    for (const LocmapPdfPage &p : pages) {
        if (p.page.pageType != lj::kPageMap || p.image.isNull()) continue;
        const LocmapHeader h = header(doc, p.page, p.annotations, p.number, projectTitle);
        built.newPage();
        paintHeader(painter, h, theme);
        painter.save();
        painter.translate(0, h.height);
        paintMapArea(painter, p.view, kPageH - h.height, p.image, logo, p.annotations);
        painter.restore();
    }
    painter.end();
    return bytes;
}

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
            prepared.append(p);
            continue;
        }
        if (page.pageType != lj::kPageMap) continue;
        p.number = ++counter;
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

    if (bytesOut) {
        bytesOut->append(bytes);
        co_return result;
    }
    const QString name = fileName(projectTitle, doc);
    const QString folder = AppPaths::exportsDir();
    QDir().mkpath(folder);
    result.path = folder + QLatin1Char('/') + name;
    QSaveFile file(result.path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error("The locmap PDF cannot be written: " +
                                 file.errorString().toStdString());
    if (exportUploadDocs().value()) {
        try {
            StorageService storage = uploadClient ? StorageService(*uploadClient) : StorageService();
            QCoro::Task<> upload =
                storage.uploadBytes(kUploadFolder, name, bytes, QStringLiteral("application/pdf"));
            co_await upload;
        } catch (...) {
            // The saved file stands; the copy in the project's files is a convenience.
        }
    }
    co_return result;
}
