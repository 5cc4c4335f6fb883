/*
 * Offers the stock submission of one location and shows its outcome. The constructor starts the
 * question about the user's right; that coroutine and the one that submits write their results
 * into flags, which refresh() turns into icon, enabled state and visibility. refresh() is also the
 * spinner timer's tick, so stateChanged() is emitted again and again while a submission runs.
 */
#include "screens/photos/stock_publish_button.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "l10n/i18n_runtime.h"
#include "platform/backend/backend_client.h"
#include "screens/photos/photo_tile_painter.h"
#include "services/frame/run_reported.h"
#include "services/locations/location_service.h"
#include "theme/kvo_icons.h"
#include "theme/theme.h"
#include "widgets/snack_bar.h"

namespace {

constexpr char16_t kPublishGlyph = 0xF552;  // upload
constexpr QRgb kGreen = 0xFF2E9E57;

// A QPointer whose client has been destroyed yields null as well, and then the shared instance is
// used.
backend::BackendClient &clientOr(backend::BackendClient *client) {
    return client ? *client : backend::BackendClient::instance();
}

}  // namespace

StockPublishButton::StockPublishButton(Location location, QWidget *parent,
                                       backend::BackendClient *client)
    : QWidget(parent), location_(std::move(location)), client_(client) {
    setObjectName(QStringLiteral("stockPublish"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    button_ = new QPushButton(kestrova::tr(QStringLiteral("Publikálás a stockra")), this);
    button_->setObjectName(QStringLiteral("publishButton"));
    button_->setProperty(kvoButtonProperty, KvoButton::text);
    connect(button_, &QPushButton::clicked, this, [this] {
        // The check sits here and not in publish(), so code that calls publish() directly has to
        // look at publishing() itself.
        if (publishing_) return;
        launchBound(this, QStringLiteral("stock submission"), [this] { return publish(); });
    });
    submitted_ = new QLabel(kestrova::tr(QStringLiteral("Jóváhagyásra beküldve")), this);
    submitted_->setObjectName(QStringLiteral("submittedLabel"));
    submitted_->setFont(KvoFonts::font(KvoFonts::body(), 13, 600));
    QPalette pal = submitted_->palette();
    pal.setColor(QPalette::WindowText, QColor::fromRgba(kGreen));
    submitted_->setPalette(pal);
    row->addWidget(button_);
    row->addWidget(submitted_);
    spin_.setInterval(60);
    connect(&spin_, &QTimer::timeout, this, &StockPublishButton::refresh);
    // Hides the widget for now, as the right is not known yet; the answer to askRight() may show
    // it later.
    refresh();
    launchBound(this, QStringLiteral("stock right"), [this] { return askRight(); });
}

QCoro::Task<> StockPublishButton::askRight() {
    // The widget can be deleted while the coroutine waits. This guarded pointer lives in the
    // coroutine's frame, and members may be touched after a co_await only once it has been
    // checked.
    QPointer<StockPublishButton> self(this);
    LocationService svc(clientOr(client_));
    const bool can = co_await svc.canPublish();
    if (!self) co_return;
    canPublish_ = can;
    rightKnown_ = true;
    refresh();
}

QCoro::Task<> StockPublishButton::publish() {
    QPointer<StockPublishButton> self(this);
    publishing_ = true;
    refresh();
    LocationService svc(clientOr(client_));
    bool ok = false;
    // An exception must not skip the lines below, or publishing_ would stay set and the button
    // disabled. It only leaves ok false, which selects the failure message.
    try {
        co_await svc.publishToStock(location_);
        ok = true;
    } catch (...) {
    }
    if (!self) co_return;
    if (ok) {
        // Nothing sets this back, so the button stays hidden for the rest of the widget's life.
        published_ = true;
        showSnackBar(window(), kestrova::tr(QStringLiteral("Beküldve jóváhagyásra (stock)")));
    } else {
        showSnackBar(window(),
                     kestrova::tr(QStringLiteral("Publikálás sikertelen (van feltöltési jogod?)")));
    }
    publishing_ = false;
    refresh();
}

void StockPublishButton::refresh() {
    const QColor tone = palette().color(QPalette::ButtonText);
    if (publishing_) {
        if (!spin_.isActive()) spin_.start();
        // Sized in physical pixels and drawn in logical ones: at a ratio of 2 the pixmap is 36x36,
        // while the centre stays at 9, 9.
        QPixmap pm(QSize(18, 18) * devicePixelRatioF());
        pm.setDevicePixelRatio(devicePixelRatioF());
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        PhotoTilePainter::drawSpinner(p, QPointF(9, 9), 6, PhotoTilePainter::spinnerPhase(), tone);
        p.end();
        button_->setIcon(QIcon(pm));
    } else {
        spin_.stop();
        button_->setIcon(KvoIcons::icon(static_cast<KvoGlyph>(kPublishGlyph), tone, 18));
    }
    button_->setEnabled(!publishing_);
    button_->setVisible(canPublish_ && !published_);
    submitted_->setVisible(published_);
    setVisible(canPublish_ || published_);
    emit stateChanged();
}
