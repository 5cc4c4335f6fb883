/*
 * Makes the public link of a recce and the static map picture of its places. Sharing and revoking
 * both end in an update that asks for the changed rows back and throws when none come. The map
 * side first makes a plan, which turns the located places into a request address; the download
 * then hands on the image as received or, when the plan says so, draws the pins on it. Both public
 * map methods use the same plan, so they agree on the address. The backend client is not owned and
 * may vanish while a coroutine waits.
 */
#include "services/recce/map_share_service.h"

#include <QBuffer>
#include <QImage>
#include <QNetworkAccessManager>
#include <QPainter>
#include <QRandomGenerator>
#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "core/config.h"
#include "platform/backend/backend_client.h"
#include "platform/net/timed_get.h"
#include "services/geo/route_service.h"

namespace {

constexpr int kStaticMapTimeoutMs = 30'000;

}  // namespace

MapShareService::MapShareService(backend::BackendClient &client) : client_(&client) {}

// A client destroyed since construction reads as null here and becomes an exception. The reference
// holds only until the next suspension, so a coroutine that needs the client again must check once
// more.
backend::BackendClient &MapShareService::client() const {
    if (!client_) throw std::runtime_error("the backend client is gone");
    return *client_;
}

QString MapShareService::newToken() {
    static const char digits[] = "0123456789abcdef";
    QString token;
    token.reserve(24);
    // bounded(16) gives 0 to 15, an index into the digits, so the 24 rounds carry 96 random bits.
    for (int i = 0; i < 24; ++i)
        token += QLatin1Char(digits[QRandomGenerator::system()->bounded(16)]);
    return token;
}

QString MapShareService::linkFor(const QString &token) {
    // The path added below begins with its own slash, so all trailing ones are cut from the
    // configured address.
    QString base = AppConfig::webPublicAddress();
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    return base + QStringLiteral("/megoszt/recce/") + token;
}

// After the first co_await no member of the service is used, only locals, the parameters held by
// value and the static linkFor.
QCoro::Task<QString> MapShareService::share(qint64 recceId, QJsonObject settings) {
    backend::BackendClient &c = client();
    QPointer<backend::BackendClient> alive(&c);
    const backend::Query read = c.from(QStringLiteral("recces"))
                                    .select(QStringLiteral("share_token"))
                                    .eq(QStringLiteral("id"), recceId);
    const QJsonArray rows = co_await read.rows();
    // The client may have been destroyed while the read was on its way, and the update goes
    // through the same pointer.
    if (!alive) throw std::runtime_error("the backend client is gone");
    if (rows.size() != 1)
        throw std::runtime_error(
            QStringLiteral("the recce %1 cannot be read for sharing").arg(recceId).toStdString());
    // A null column is no JSON string and so reads as an empty one, which brings a new token. An
    // existing token is written back unchanged, so links already handed out keep working.
    QString token = rows.first().toObject().value(QStringLiteral("share_token")).toString();
    if (token.isEmpty()) token = newToken();
    // The changed row comes back: an update that row security refuses changes nothing and
    // reports no error.
    const backend::Query update = alive->from(QStringLiteral("recces"))
                                      .update(QJsonObject{{QStringLiteral("share_token"), token},
                                                          {QStringLiteral("share_settings"), settings}})
                                      .eq(QStringLiteral("id"), recceId)
                                      .select(QStringLiteral("id"));
    const QJsonArray changed = co_await update.rows();
    if (changed.isEmpty())
        throw std::runtime_error(
            QStringLiteral("the recce %1 could not be shared").arg(recceId).toStdString());
    co_return linkFor(token);
}

QCoro::Task<> MapShareService::unshare(qint64 recceId) {
    // QJsonValue() is JSON null, so the column is emptied. A later share finds no token and makes
    // a new one, which means the revoked link does not come back.
    const backend::Query update = client()
                                      .from(QStringLiteral("recces"))
                                      .update(QJsonObject{{QStringLiteral("share_token"), QJsonValue()}})
                                      .eq(QStringLiteral("id"), recceId)
                                      .select(QStringLiteral("id"));
    const QJsonArray changed = co_await update.rows();
    if (changed.isEmpty())
        throw std::runtime_error(
            QStringLiteral("the link of the recce %1 could not be revoked").arg(recceId).toStdString());
}

namespace {

// The frame in map units, not in pixels of the image: the request asks for "@2x", so the picture
// arrives as 2400x1600.
constexpr int kWidth = 1200, kHeight = 800, kPadding = 60;
// Past this many characters the image service refuses the address (HTTP 414).
constexpr qsizetype kMaxUrl = 8192;
// The same colour is spelled out as "0E7C7B" in the pins of the address; change both together.
constexpr QRgb kPinColour = 0xFF0E7C7B;

// Used for the address and for the drawn pins, so a place has the same label either way.
QString pinLabel(int n) {
    return n < 100 ? QString::number(n) : QStringLiteral("x");
}

// Web Mercator on a world of one unit (512 pixels at zoom 0, as the image service draws).
double worldX(double lng) {
    // Longitude -180 gives 0, 0 gives 0.5 and 180 gives 1.
    return (lng + 180.0) / 360.0;
}
// Y grows southward like the rows of an image: latitude 0 gives 0.5 and 60 about 0.29. The value
// runs to infinity at the poles, so latitudes must lie strictly between -90 and 90.
double worldY(double lat) {
    const double s = std::sin(lat * M_PI / 180.0);
    return 0.5 - std::log((1 + s) / (1 - s)) / (4 * M_PI);
}

// With pinsHere false the address is complete and the centre and zoom stay 0. With it true they
// describe the frame in the address, and withPins needs them to find each pin's pixel.
struct StaticPlan {
    QUrl url;
    // The pins are drawn on the image here, at the frame given (too many for the address).
    bool pinsHere = false;
    double centreX = 0, centreY = 0, zoom = 0;
    QList<QPointF> points;  // located places, in world units
};

// Tries one address with all pins first and works out a frame only when that is too long. A place
// without both coordinates is skipped and uses up no number: located, not located, located gives
// pins 1 and 2.
std::optional<StaticPlan> planStatic(const QList<RecceStop> &places, const QString &style) {
    StaticPlan plan;
    QByteArray overlays;
    int n = 0;
    for (const RecceStop &p : places) {
        if (!p.lat || !p.lng) continue;
        ++n;
        if (!overlays.isEmpty()) overlays += ',';
        overlays += "pin-l-" + pinLabel(n).toLatin1() + "+0E7C7B(" +
                    RouteService::decimal(*p.lng) + ',' + RouteService::decimal(*p.lat) + ')';
        plan.points << QPointF(worldX(*p.lng), worldY(*p.lat));
    }
    if (overlays.isEmpty()) return std::nullopt;
    const QByteArray base =
        MapboxConfig::apiBase().toUtf8() + "/styles/v1/mapbox/" + QUrl::toPercentEncoding(style) +
        "/static/";
    const QByteArray size = "/" + QByteArray::number(kWidth) + 'x' + QByteArray::number(kHeight) +
                            "@2x?";
    const QByteArray token =
        "access_token=" + QUrl::toPercentEncoding(MapboxConfig::accessToken(), "!~*'()");
    const QByteArray withPins =
        base + overlays + "/auto" + size + "padding=" + QByteArray::number(kPadding) + '&' + token;
    // The length is that of the encoded address with the token, so a longer token or style leaves
    // room for fewer pins.
    if (withPins.size() <= kMaxUrl) {
        plan.url = QUrl::fromEncoded(withPins);
        return plan;
    }
    // Too many pins for one address: the frame that fits them all, as "auto" would choose it,
    // and the pins drawn here.
    double minX = 1, maxX = 0, minY = 1, maxY = 0;
    // The bounds start inside out, least 1 and greatest 0, so that the first point sets both; this
    // relies on world coordinates from 0 to 1.
    for (const QPointF &p : std::as_const(plan.points)) {
        minX = std::min(minX, p.x());
        maxX = std::max(maxX, p.x());
        minY = std::min(minY, p.y());
        maxY = std::max(maxY, p.y());
    }
    plan.centreX = (minX + maxX) / 2;
    plan.centreY = (minY + maxY) / 2;
    // Zoom 16 is the ceiling and also the answer for a single spot, whose span of 0 must not be
    // divided by.
    double zoom = 16;
    // At zoom z the world is 512 * 2^z units wide, and 1080 of the 1200 are free between the
    // paddings. A span of 0.01 gives log2(1080 / 5.12), about 7.72; the same span in height has
    // 680 units and gives about 7.05, and the smaller zoom wins.
    if (maxX > minX) zoom = std::min(zoom, std::log2((kWidth - 2 * kPadding) / (512.0 * (maxX - minX))));
    if (maxY > minY) zoom = std::min(zoom, std::log2((kHeight - 2 * kPadding) / (512.0 * (maxY - minY))));
    plan.zoom = std::clamp(zoom, 0.0, 16.0);
    const double lng = plan.centreX * 360.0 - 180.0;
    // The inverse of worldY. The middle is taken in world units because equal steps of latitude
    // are not equal distances on the map.
    const double lat = std::atan(std::sinh(M_PI * (1 - 2 * plan.centreY))) * 180.0 / M_PI;
    plan.pinsHere = true;
    // No padding parameter here, since the zoom already leaves that margin.
    plan.url = QUrl::fromEncoded(base + RouteService::decimal(lng) + ',' +
                                 RouteService::decimal(lat) + ',' +
                                 QByteArray::number(plan.zoom, 'f', 4) + size + token);
    return plan;
}

// The numbered pins of the plan on the image (drawn at twice the size of the frame).
std::optional<QByteArray> withPins(const StaticPlan &plan, const QByteArray &png) {
    QImage image;
    if (!image.loadFromData(png)) return std::nullopt;
    // A PNG can load with a palette, and QPainter cannot draw on such an image.
    image = image.convertToFormat(QImage::Format_ARGB32);
    // Taken from the image that came: 2400 pixels give 2, hence a pin radius of 18 and a font of
    // 22 pixels.
    const double scale = double(image.width()) / kWidth;
    // Width of the whole world in image pixels: 131,072 at zoom 7 and scale 2.
    const double world = 512.0 * std::pow(2.0, plan.zoom) * scale;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(int(11 * scale));
    painter.setFont(font);
    const double r = 9 * scale;
    // The points hold located places only, in their order, so i + 1 is the number the address
    // would have given.
    for (int i = 0; i < plan.points.size(); ++i) {
        // The distance from the frame's centre, counted from the middle of the image: with that
        // world width, 0.001 to the east lands 131 pixels to the right.
        const QPointF at((plan.points[i].x() - plan.centreX) * world + image.width() / 2.0,
                         (plan.points[i].y() - plan.centreY) * world + image.height() / 2.0);
        painter.setPen(QPen(Qt::white, 1.5 * scale));
        painter.setBrush(QColor::fromRgba(kPinColour));
        painter.drawEllipse(at, r, r);
        painter.setPen(Qt::white);
        painter.drawText(QRectF(at.x() - r, at.y() - r, 2 * r, 2 * r), Qt::AlignCenter,
                         pinLabel(i + 1));
    }
    painter.end();
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return std::nullopt;
    return out;
}

}  // namespace

std::optional<QUrl> MapShareService::staticMapUrl(const QList<RecceStop> &places,
                                                  const QString &style) {
    const std::optional<StaticPlan> plan = planStatic(places, style);
    if (!plan) return std::nullopt;
    return plan->url;
}

QCoro::Task<std::optional<QByteArray>> MapShareService::staticMap(QList<RecceStop> places,
                                                                 QString style) {
    const std::optional<StaticPlan> plan = planStatic(places, style);
    if (!plan) co_return std::nullopt;
    try {
        // This call's own manager, held in the coroutine's frame until the answer is in.
        auto network = std::make_shared<QNetworkAccessManager>();
        QCoro::Task<std::optional<TimedGet::Answer>> get =
            TimedGet::fetch(network, plan->url, kStaticMapTimeoutMs);
        const std::optional<TimedGet::Answer> answer = co_await get;
        if (!answer || answer->status != 200) co_return std::nullopt;
        if (plan->pinsHere) co_return withPins(*plan, answer->body);
        co_return answer->body;
    } catch (...) {
        co_return std::nullopt;
    }
}
