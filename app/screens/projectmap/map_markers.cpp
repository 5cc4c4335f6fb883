/*
 * Builds the project map's markers and paints the frame of its floating panels. A marker is put
 * together as data: a position, a box, an anchor and a paint function that draws in box
 * coordinates starting at 0, 0. Pins and handles also carry a sprite key spelling out what sets
 * their look, while labels have none and keep their text in a LabelImage drawn once. Colours and
 * shortened texts are captured when the marker is built, so a marker keeps its old look after a
 * theme change until it is built again. GlassPanel puts a PanelShadow on itself, which draws a
 * stored blurred outline first and the panel over it.
 */
#include "screens/projectmap/map_markers.h"

#include <QFontMetricsF>
#include <QGraphicsEffect>
#include <QPainter>
#include <QHash>
#include <QPainterPath>
#include <memory>
#include <vector>

#include "services/projectmap/map_colours.h"
#include "theme/kvo_ink.h"
#include "theme/theme.h"

namespace map_markers {

namespace {

// A plain cast from an icon font code; nothing here checks that the font has a glyph for it.
KvoGlyph glyph(char16_t code) {
    return static_cast<KvoGlyph>(code);
}

// The glyph drawn white and centred on `center`, `px` pixels square.
void drawGlyph(QPainter &p, KvoGlyph g, const QPointF &center, int px, const QColor &color) {
    const QPixmap pm = KvoIcons::pixmap(g, color, px);
    // The pixmap may hold more pixels than `px` on a dense screen, so its size is divided by its
    // pixel ratio: 30 pixels at ratio 2 cover 15 logical ones. The source rectangle below stays in
    // the pixmap's own pixels.
    const QSizeF size = QSizeF(pm.size()) / pm.devicePixelRatio();
    p.drawPixmap(QRectF(center - QPointF(size.width() / 2, size.height() / 2), size), pm,
                 QRectF(pm.rect()));
}

// Text on a halo in the panel colour: the text drawn in the halo colour around its place, then
// over it in its own colour (glyphs come from the painter's cache, so thousands stay cheap).
void haloText(QPainter &p, const QPointF &baseline, const QString &text, const QFont &font,
              const QColor &color, const QColor &halo) {
    // Eight copies, up to 1.5 pixels away; the diagonal ones at 1, 1 lie about 1.41 away, so the
    // halo is nearly even all round. LabelImage leaves margins of 3 and 2 pixels so that this halo
    // is not cut off.
    static const QPointF offsets[] = {{-1.5, 0}, {1.5, 0},     {0, -1.5},   {0, 1.5},
                                      {-1, -1},  {1, -1},      {-1, 1},     {1, 1}};
    p.setFont(font);
    p.setPen(halo);
    for (const QPointF &o : offsets) p.drawText(baseline + o, text);
    p.setPen(color);
    p.drawText(baseline, text);
}

// A label's text on its halo, drawn once into a picture as tight as the text (at the painter's
// pixel density) and copied from then on, so thousands of labels pan as cheaply as pins.
struct LabelImage {
    QImage image;
    qreal dpr = 0;

    void draw(QPainter &p, const QPointF &topLeft, const QList<std::pair<QString, QColor>> &runs,
              const QFont &font, const QColor &halo) {
        const qreal density = p.device() ? p.device()->devicePixelRatioF() : 1.0;
        // Only a change of pixel density redraws the picture; other runs, another font or another
        // halo are not noticed. One LabelImage must therefore serve one unchanging label, which is
        // why each label marker makes its own.
        if (image.isNull() || dpr != density) {
            const QFontMetricsF fm(font);
            double width = 0;
            for (const auto &run : runs) width += fm.horizontalAdvance(run.first);
            // Room for 3 pixels at each side and 2 above and below: a text 80 wide and 16 high
            // gets 86 × 20, which is 172 × 40 real pixels at density 2.
            const QSizeF size(width + 6, fm.height() + 4);
            image = QImage((size * density).toSize(), QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(density);
            image.fill(Qt::transparent);
            // This painter ends with the block, so the picture is complete before it is copied
            // below.
            QPainter ip(&image);
            ip.setRenderHint(QPainter::TextAntialiasing);
            double x = 3;
            for (const auto &run : runs) {
                haloText(ip, QPointF(x, 2 + fm.ascent()), run.first, font, run.second, halo);
                x += fm.horizontalAdvance(run.first);
            }
            dpr = density;
        }
        // Takes the margin off again, so the text itself, not its halo, starts at `topLeft`.
        p.drawImage(topLeft - QPointF(3, 2), image);
    }
};

QFont labelFont(qreal px) {
    return KvoFonts::font(KvoFonts::body(), px, 700);
}

}  // namespace

// Asks for the theme at every call; callers that need a lasting colour copy the result.
QColor panelColor() {
    return QColor::fromRgba(KvoInk::isDark() ? 0xFF073B3B : 0xFFFFFFFF);
}

QColor inkColor() {
    return QColor::fromRgba(KvoInk::isDark() ? 0xFFE6EFEE : 0xFF1F2A2A);
}

// The key goes through map_colours::pinIconKey first and its result is looked up here; a result
// not in the table gives the same code as "place". The table is built once, at the first call.
KvoGlyph pinGlyph(const QString &iconKey) {
    static const QHash<QString, char16_t> codes{
        {QStringLiteral("place"), 0xF34E},    {QStringLiteral("star"), 0xF4CE},
        {QStringLiteral("flag"), 0xF23B},     {QStringLiteral("home"), 0xF2DC},
        {QStringLiteral("videocam"), 0xF567}, {QStringLiteral("camera"), 0xF100},
        {QStringLiteral("parking"), 0xF3E3},  {QStringLiteral("food"), 0xF4A6},
        {QStringLiteral("wc"), 0xF2E8},       {QStringLiteral("power"), 0xF241},
        {QStringLiteral("warning"), 0xF026},  {QStringLiteral("car"), 0xF10B}};
    return glyph(codes.value(map_colours::pinIconKey(iconKey), 0xF34E));
}

KvoGlyph lineGlyph() {
    return glyph(0xF561);  // vector-polyline
}

KvoGlyph areaGlyph() {
    return glyph(0xF560);  // vector-polygon
}

MapMarker locationPin(const LatLng &pos, const QColor &color) {
    MapMarker m;
    m.position = pos;
    m.size = QSizeF(42, 46);
    m.alignment = MarkerAlignment::Above;
    const QColor ring = panelColor();
    // The key holds the two values that vary in the paint function, in hexadecimal, so pins with
    // equal keys look the same; for example "loc:ff0e7c7b:ffffffff". Anything new that changes the
    // look must go into the key too.
    m.spriteKey = QStringLiteral("loc:%1:%2").arg(color.rgba(), 0, 16).arg(ring.rgba(), 0, 16);
    m.paint = [color, ring](QPainter &p, const QRectF &box) {
        p.setRenderHint(QPainter::Antialiasing);
        const double cx = box.width() / 2;
        p.setPen(Qt::NoPen);
        p.setBrush(ring);
        // The stem starts at 24, inside the circle that ends at 26, so no gap shows between them.
        p.drawRoundedRect(QRectF(cx - 1.25, 24, 2.5, 11), 1.25, 1.25);
        p.drawEllipse(QPointF(cx, 13), 13, 13);
        p.setBrush(color);
        // Radius 10.5 inside 13 leaves a ring of 2.5 pixels.
        p.drawEllipse(QPointF(cx, 13), 10.5, 10.5);
        drawGlyph(p, glyph(0xF34E), QPointF(cx, 13), 15, Qt::white);
    };
    return m;
}

MapMarker locationLabel(const LatLng &pos, const QString &name) {
    MapMarker m;
    m.position = pos;
    m.size = QSizeF(300, 46);
    m.alignment = MarkerAlignment::Above;
    m.interactive = false;
    const QFont font = labelFont(11.5);
    const QFontMetricsF fm(font);
    // The box is centred on the same point as the pin's, so 150 is the pin's centre; adding its
    // radius 13 and a gap of 4 starts the text at 167. With 4 pixels kept free at the right, the
    // name has 129 pixels before it is shortened.
    const double left = 300.0 / 2 + 13 + 4;
    const QString shown = fm.elidedText(name, Qt::ElideRight, 300 - left - 4);
    // Shared, so copies of the paint function use one picture instead of drawing the text again.
    auto image = std::make_shared<LabelImage>();
    const QColor ink = inkColor(), halo = panelColor();
    m.paint = [=](QPainter &p, const QRectF &) {
        image->draw(p, QPointF(left, 3), {{shown, ink}}, font, halo);
    };
    return m;
}

MapMarker annexPin(const LatLng &pos, const QColor &color, KvoGlyph g) {
    MapMarker m;
    m.position = pos;
    m.size = QSizeF(34, 36);
    m.alignment = MarkerAlignment::Above;
    const QColor ring = panelColor();
    m.spriteKey = QStringLiteral("annex:%1:%2:%3")
                      .arg(color.rgba(), 0, 16)
                      .arg(ring.rgba(), 0, 16)
                      .arg(int(g));
    m.paint = [color, ring, g](QPainter &p, const QRectF &box) {
        p.setRenderHint(QPainter::Antialiasing);
        const double cx = box.width() / 2;
        p.setPen(Qt::NoPen);
        p.setBrush(ring);
        // The stem overlaps the square by one pixel, from 21 to 22, so the two join.
        p.drawRoundedRect(QRectF(cx - 1, 21, 2, 7), 1, 1);
        p.drawRoundedRect(QRectF(cx - 11, 0, 22, 22), 6, 6);
        p.setBrush(color);
        p.drawRoundedRect(QRectF(cx - 9, 2, 18, 18), 4.5, 4.5);
        drawGlyph(p, g, QPointF(cx, 11), 12, Qt::white);
    };
    return m;
}

MapMarker annexLabel(const LatLng &pos, const QString &label, const QString &locationName) {
    MapMarker m;
    m.position = pos;
    m.size = QSizeF(300, 36);
    m.alignment = MarkerAlignment::Above;
    m.interactive = false;
    const QFont font = labelFont(10.5);
    const QFontMetricsF fm(font);
    const double left = 300.0 / 2 + 11 + 3;
    // The text starts at 150 + 11 + 3 = 164, which leaves 132 pixels for the label and the
    // location name together.
    const double room = 300 - left - 4;
    QList<std::pair<QString, QColor>> runs;
    const QString first = fm.elidedText(label, Qt::ElideRight, room);
    runs.append({first, inkColor()});
    // The name is added only after a label that fits whole; a shortened label has already used the
    // room. A label 60 pixels wide leaves 72 for the separator and the name.
    if (!locationName.trimmed().isEmpty() && first == label) {
        runs.append({fm.elidedText(QStringLiteral(" · ") + locationName.trimmed(), Qt::ElideRight,
                                   room - fm.horizontalAdvance(first)),
                     KvoInk::muted()});
    }
    auto image = std::make_shared<LabelImage>();
    const QColor halo = panelColor();
    m.paint = [=](QPainter &p, const QRectF &) {
        image->draw(p, QPointF(left, 2), runs, font, halo);
    };
    return m;
}

MapMarker featurePin(const LatLng &pos, const QColor &color, KvoGlyph g, bool selected) {
    MapMarker m;
    m.position = pos;
    m.size = QSizeF(38, 38);
    m.alignment = MarkerAlignment::Center;
    const QColor ring = selected ? QColor::fromRgba(0xFF212121) : panelColor();
    const double ringWidth = selected ? 3.0 : 2.5;
    // The ring's width is not in the key, but it follows from `selected`, and the dark ring
    // differs from both panel colours, so a selected pin still gets a key of its own.
    m.spriteKey = QStringLiteral("feature:%1:%2:%3")
                      .arg(color.rgba(), 0, 16)
                      .arg(ring.rgba(), 0, 16)
                      .arg(int(g));
    m.paint = [color, ring, ringWidth, g](QPainter &p, const QRectF &box) {
        p.setRenderHint(QPainter::Antialiasing);
        // The centre relative to the box's corner: 19, 19 in this 38-pixel box, so the circle of
        // radius 17 keeps 2 pixels free around it.
        const QPointF c = box.center() - box.topLeft();
        p.setPen(Qt::NoPen);
        p.setBrush(ring);
        p.drawEllipse(c, 17, 17);
        p.setBrush(color);
        p.drawEllipse(c, 17 - ringWidth, 17 - ringWidth);
        drawGlyph(p, g, c, 18, Qt::white);
    };
    return m;
}

MapMarker handle(const LatLng &pos, bool active, int size) {
    MapMarker m;
    m.position = pos;
    m.size = QSizeF(size, size);
    m.alignment = MarkerAlignment::Center;
    const QColor fill = active ? QColor::fromRgba(0xFF0E7C7B) : panelColor();
    const QColor ring = active ? QColor(Qt::white) : inkColor();
    m.spriteKey = QStringLiteral("handle:%1:%2:%3")
                      .arg(fill.rgba(), 0, 16)
                      .arg(ring.rgba(), 0, 16)
                      .arg(size);
    m.paint = [fill, ring](QPainter &p, const QRectF &box) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(ring, 2));
        p.setBrush(fill);
        // The 2-pixel pen lies half outside the outline, so an inset of 1 makes the ring end
        // exactly at the box's edge.
        p.drawEllipse(QRectF(1, 1, box.width() - 2, box.height() - 2));
    };
    return m;
}

}  // namespace map_markers

namespace {

// One pass of a moving average of `radius` on each side over `count` values `step` apart,
// reading nothing beyond the ends.
void boxPass(std::vector<int> &values, qsizetype first, qsizetype count, qsizetype step,
             int radius, std::vector<int> &scratch) {
    scratch.resize(size_t(count));
    // The averages are written back over the input, so the window has to read from a copy.
    for (qsizetype i = 0; i < count; ++i) scratch[size_t(i)] = values[size_t(first + i * step)];
    const int width = 2 * radius + 1;
    long sum = 0;
    // Starts with the values before index `radius`; the loop adds the one at `radius` as its first
    // step, completing the window of the first value.
    for (qsizetype i = 0; i < std::min<qsizetype>(radius, count); ++i) sum += scratch[size_t(i)];
    for (qsizetype i = 0; i < count; ++i) {
        if (i + radius < count) sum += scratch[size_t(i + radius)];
        if (i - radius - 1 >= 0) sum -= scratch[size_t(i - radius - 1)];
        // Divides by the full width even near the ends, so what lies beyond counts as zero and the
        // edge fades: 3, 3, 3 with radius 1 becomes 2, 3, 2.
        values[size_t(first + i * step)] = int(sum / width);
    }
}

// The soft shadow under a glass panel: its rounded outline blurred (three box passes, close to a
// Gaussian), in a translucent black, drawn under the panel and offset down a little. The blurred
// picture is made once for each size of the panel. QGraphicsDropShadowEffect draws the panel into
// a picture and blurs that at every repaint, and the panels repaint with the map under them, at
// every step of a drag or a zoom.
class PanelShadow : public QGraphicsEffect {
public:
    static constexpr double kBlur = 18.0;  // how far the shadow fades out
    static constexpr QPointF kOffset{0, 3};
    static constexpr double kRadius = 14.0;  // the panel's corners

    explicit PanelShadow(QObject *parent) : QGraphicsEffect(parent) {}

    // Has to cover all that draw() paints, the moved and widened shadow as well as the panel. A
    // panel of 260 × 100 at 0, 0 gives x from -18 to 278 and y from -15 to 121.
    QRectF boundingRectFor(const QRectF &rect) const override {
        return rect.united(rect.translated(kOffset).adjusted(-kBlur, -kBlur, kBlur, kBlur));
    }

protected:
    void draw(QPainter *painter) override {
        const QRectF box = sourceBoundingRect(Qt::LogicalCoordinates);
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        if (shadow_.isNull() || size_ != box.size() || shadow_.devicePixelRatio() != dpr) {
            size_ = box.size();
            shadow_ = blurred(size_, dpr);
        }
        painter->drawImage(box.topLeft() + kOffset - QPointF(kBlur, kBlur), shadow_);
        drawSource(painter);
    }

private:
    static QImage blurred(const QSizeF &size, qreal dpr) {
        const QSizeF whole = size + QSizeF(2 * kBlur, 2 * kBlur);
        QImage image((whole * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        {
            // The painter must end before the pixels are read, hence the block around it.
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 60));
            p.drawRoundedRect(QRectF(QPointF(kBlur, kBlur), size), kRadius, kRadius);
        }
        const int w = image.width(), h = image.height();
        std::vector<int> alpha(size_t(w) * size_t(h));
        for (int y = 0; y < h; ++y) {
            const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = 0; x < w; ++x) alpha[size_t(y) * size_t(w) + size_t(x)] = qAlpha(line[x]);
        }
        // At pixel ratio 1 this is 3, and three passes spread the outline by 9 pixels, well inside
        // the margin of 18; at ratio 2 it is 6 real pixels, the same logical spread.
        const int radius = std::max(1, int(std::lround(kBlur * dpr / 6.0)));
        std::vector<int> scratch;
        for (int pass = 0; pass < 3; ++pass) {
            // Rows first, with neighbours 1 apart, then columns, with neighbours `w` apart;
            // together they blur in both directions at a cost that does not grow with the radius.
            for (int y = 0; y < h; ++y) boxPass(alpha, qsizetype(y) * w, w, 1, radius, scratch);
            for (int x = 0; x < w; ++x) boxPass(alpha, x, h, w, radius, scratch);
        }
        // Only the alpha is written back: black has zero colour parts at any alpha, so the values
        // are valid in the premultiplied format.
        for (int y = 0; y < h; ++y) {
            QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < w; ++x)
                line[x] = qRgba(0, 0, 0, alpha[size_t(y) * size_t(w) + size_t(x)]);
        }
        return image;
    }

    QImage shadow_;
    QSizeF size_;
};

}  // namespace

GlassPanel::GlassPanel(QWidget *parent) : QFrame(parent) {
    setAttribute(Qt::WA_TranslucentBackground, false);
    // The widget takes ownership of the effect and would delete it if another one were set.
    setGraphicsEffect(new PanelShadow(this));
}

void GlassPanel::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = map_markers::panelColor();
    fill.setAlphaF(0.94);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    // The radius must stay equal to PanelShadow::kRadius, or the shadow's corners no longer follow
    // the panel's.
    p.drawRoundedRect(QRectF(rect()), 14, 14);
}
