/*
 * Lets the user settle on a coordinate and an address text for it. Typing passes through a
 * debounce timer into runSearch(), whose hits fill a card over the map; choosing a hit or tapping
 * the map places the pin and fills the address field, and confirm() packs the two into result_.
 * Searches and address lookups are coroutines that may finish late or out of order, so each takes
 * a serial number at its start and its answer is used only while that number is still the latest.
 * running_ counts both kinds for the spinner, and closed_ keeps late answers away from a closed
 * dialog.
 */
#include "screens/locations/location_address_picker.h"

#include <QCoroTask>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/app_paths.h"
#include "core/config.h"
#include "platform/mapview/map_view.h"
#include "screens/locations/picker_icons.h"
#include "screens/locations/picker_texts.h"
#include "theme/theme.h"
#include "theme/kvo_loader.h"
#include "services/frame/run_reported.h"

namespace {

constexpr int kHitCardMaxHeight = 260;
constexpr int kHitRowHeight = 34;
constexpr QRgb kPinRed = 0xFFE53935;

QFrame *divider(QWidget *parent) {
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    return line;
}

// The hint over the bottom of the map: a half-transparent dark pill that lets taps through.
QLabel *makeMapHint(const QString &text, QWidget *parent) {
    auto *hint = new QLabel(text, parent);
    hint->setObjectName(QStringLiteral("mapHint"));
    hint->setAttribute(Qt::WA_TransparentForMouseEvents);
    hint->setStyleSheet(
        QStringLiteral("QLabel#mapHint { background-color: rgba(0, 0, 0, 140); "
                       "color: white; border-radius: 12px; padding: 5px 12px; "
                       "font-size: 11px; }"));
    hint->adjustSize();
    return hint;
}

}  // namespace

LocationAddressPicker::LocationAddressPicker(const QString &initialAddress,
                                             std::optional<LatLng> initialPoint, QWidget *parent)
    : QDialog(parent), picked_(initialPoint) {
    using PickerTexts::pick;
    const bool hu = PickerTexts::hungarianAt(parent ? parent : this);
    const KvoTokens &t = Kvo::t(parent ? parent : this);
    setModal(true);
    setFixedSize(640, 640);
    setWindowTitle(pick(hu, "Pontos cím", "Exact address"));

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Search row.
    auto *searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(12, 6, 6, 6);
    searchRow->setSpacing(8);
    auto *searchIcon = new QLabel(this);
    searchIcon->setPixmap(
        PickerIcons::icon(PickerIcons::Kind::Search, QColor::fromRgba(t.muted)).pixmap(20, 20));
    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("addressSearch"));
    search_->setFrame(false);
    search_->setStyleSheet(
        QStringLiteral("QLineEdit#addressSearch, QLineEdit#addressSearch:focus "
                       "{ border: none; background: transparent; }"));
    search_->setPlaceholderText(pick(hu, "Keress címet, helyet…", "Search address, place…"));
    spinner_ = new KvoLoader(this, 22);
    spinner_->setVisible(false);
    auto *close = new QToolButton(this);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setAutoRaise(true);
    close->setIcon(PickerIcons::icon(PickerIcons::Kind::Close, QColor::fromRgba(t.text2)));
    close->setToolTip(pick(hu, "Mégse", "Cancel"));
    searchRow->addWidget(searchIcon);
    searchRow->addWidget(search_, 1);
    searchRow->addWidget(spinner_);
    searchRow->addWidget(close);
    root->addLayout(searchRow);
    root->addWidget(divider(this));

    // Map area: the map, the pin, the hit card over its top and the hint over its bottom.
    mapArea_ = new QWidget(this);
    // The map area has no layout: layoutOverlays() places the map, the hit card and the hint by
    // hand, and this filter calls it when the area is resized.
    mapArea_->installEventFilter(this);
    map_ = new mapview::MapView(mapArea_);
    map_->setZoomLimits(3, 18);
    map_->setMaxTileZoom(18);
    map_->setTileCacheDir(AppPaths::appSupportFile(QStringLiteral("map_tiles")));
    map_->setTileUrlTemplate(MapboxConfig::tileUrl(QStringLiteral("satellite-streets-v12")));
    // Without a starting point the map opens on Budapest at zoom 11, with one on the point at zoom
    // 15; both lie within the limits of 3 to 18 set above.
    map_->moveTo(picked_.value_or(kBudapest), picked_ ? kPickedZoom : kOverviewZoom);

    hitCard_ = new QFrame(mapArea_);
    hitCard_->setObjectName(QStringLiteral("hitCard"));
    hitCard_->setProperty(kvoRoleProperty, "card");
    // Opaque over the map whatever style sheet the application has.
    hitCard_->setStyleSheet(
        QStringLiteral("QFrame#hitCard { background-color: %1; border: 1px "
                       "solid %2; border-radius: 6px; }")
            .arg(QColor::fromRgba(t.surface).name(), QColor::fromRgba(t.hairline).name()));
    auto *shadow = new QGraphicsDropShadowEffect(hitCard_);
    shadow->setBlurRadius(16);
    shadow->setOffset(0, 3);
    shadow->setColor(QColor(0, 0, 0, 90));
    hitCard_->setGraphicsEffect(shadow);
    auto *cardLayout = new QVBoxLayout(hitCard_);
    cardLayout->setContentsMargins(1, 1, 1, 1);
    hitList_ = new QListWidget(hitCard_);
    hitList_->setObjectName(QStringLiteral("hitList"));
    hitList_->setFrameShape(QFrame::NoFrame);
    hitList_->setIconSize(QSize(18, 18));
    // showHits() gives the rows one common height, so the list need not measure them one by one.
    hitList_->setUniformItemSizes(true);
    hitList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    hitList_->setStyleSheet(
        QStringLiteral("QListWidget#hitList { background: transparent; font-size: 13px; }"
                       "QListWidget#hitList::item { border-bottom: 1px solid %1; padding: 0 6px; }")
            .arg(QColor::fromRgba(t.hairline).name()));
    cardLayout->addWidget(hitList_);
    hitCard_->hide();

    hint_ = makeMapHint(
        pick(hu, "Koppints a térképre a pont kijelöléséhez", "Tap the map to drop a pin"),
        mapArea_);
    root->addWidget(mapArea_, 1);
    root->addWidget(divider(this));

    // Address row.
    auto *addressRow = new QHBoxLayout;
    addressRow->setContentsMargins(12, 8, 12, 10);
    addressRow->setSpacing(10);
    auto *addressColumn = new QVBoxLayout;
    addressColumn->setSpacing(2);
    auto *addressLabel = new QLabel(pick(hu, "Pontos cím", "Exact address"), this);
    addressLabel->setStyleSheet(
        QStringLiteral("color: %1; font-size: 11px;").arg(QColor::fromRgba(t.muted).name()));
    address_ = new QLineEdit(initialAddress, this);
    address_->setObjectName(QStringLiteral("addressField"));
    addressLabel->setBuddy(address_);
    addressColumn->addWidget(addressLabel);
    addressColumn->addWidget(address_);
    useButton_ = new QPushButton(pick(hu, "Cím használata", "Use address"), this);
    useButton_->setObjectName(QStringLiteral("useAddress"));
    useButton_->setProperty(kvoButtonProperty, KvoButton::filled);
    useButton_->setIcon(
        PickerIcons::icon(PickerIcons::Kind::Check, QColor::fromRgba(Kvo::deepTeal), 18));
    // Enter in the search field also reaches the dialog, which would press an auto-default button.
    // With this off, Enter starts a search and does not close the dialog with the current address.
    useButton_->setAutoDefault(false);
    addressRow->addLayout(addressColumn, 1);
    addressRow->addWidget(useButton_, 0, Qt::AlignBottom);
    root->addLayout(addressRow);

    debounce_.setSingleShot(true);
    debounce_.setInterval(kSearchDebounceMs);
    connect(&debounce_, &QTimer::timeout, this, [this] { runSearch(pendingSearch_); });
    // Only the user's edits count: text set by choosing a hit starts no search.
    connect(search_, &QLineEdit::textEdited, this, &LocationAddressPicker::onSearchChanged);
    // Enter skips the wait. The timer is stopped so that the same text is not searched again, and
    // the text comes from the field because pendingSearch_ follows typing only and is out of date
    // after a hit was chosen.
    connect(search_, &QLineEdit::returnPressed, this, [this] {
        debounce_.stop();
        runSearch(search_->text());
    });
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    // Row i of the list stands for hits_[i], as showHits() fills both from the same list.
    connect(hitList_, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        const int row = hitList_->row(item);
        if (row >= 0 && row < hits_.size()) choose(hits_[row]);
    });
    connect(map_, &mapview::MapView::tapped, this,
            [this](const MapPointerEvent &e) { onMapTap(e.coordinate); });
    connect(useButton_, &QPushButton::clicked, this, &LocationAddressPicker::confirm);

    // Draws the pin for a starting point. Without one the button stays off until setPicked() turns
    // it on.
    if (picked_) setPicked(*picked_);
    useButton_->setEnabled(picked_.has_value());
    search_->setFocus();
}

LocationAddressPicker::~LocationAddressPicker() = default;

// accept(), reject() and the window's close button all pass through here. closed_ makes lookups
// still under way drop their answers, and stopping the timer prevents a search from starting after
// the dialog has closed.
void LocationAddressPicker::done(int code) {
    closed_ = true;
    debounce_.stop();
    QDialog::done(code);
}

void LocationAddressPicker::onSearchChanged(const QString &text) {
    pendingSearch_ = text;
    // Starting a running timer restarts it, so a burst of typing leads to one search: keystrokes
    // at 0, 150 and 300 ms search once, at 700 ms, with the last text.
    debounce_.start();
}

void LocationAddressPicker::runSearch(const QString &text) {
    // The number rises for blank text too. If search 3 is under way when the field is emptied, the
    // number becomes 4 and the answer to 3 cannot bring its hits back.
    const int serial = ++searchSerial_;
    if (text.trimmed().isEmpty()) {
        showHits({});
        return;
    }
    ++running_;
    updateLoading();
    // The bias is where the user looks, or the picked point while the map has no size yet.
    std::optional<LatLng> bias = picked_;
    if (!map_->size().isEmpty()) bias = map_->center();
    launchBound(this, QStringLiteral("address search"),
                [this, serial, text, bias]() -> QCoro::Task<> {
                    QPointer<LocationAddressPicker> self(this);
                    const QList<GeoResult> found = co_await geocoder_.search(text, bias);
                    if (!self) co_return;
                    // Counted down before the answer is judged, as an outdated search has to leave
                    // the count too; otherwise the spinner would stay on.
                    --running_;
                    if (closed_) co_return;
                    if (serial == searchSerial_) showHits(found);
                    updateLoading();
                });
}

void LocationAddressPicker::choose(GeoResult hit) {
    ++tapSerial_;  // an address still coming for an earlier tap is no longer wanted
    setPicked(hit.pos);
    address_->setText(hit.insertText());
    showHits({});
    search_->setText(hit.label);
    // A tapped point is already in view, but a hit may lie far away, so the map moves to it.
    map_->moveTo(hit.pos, kPickedZoom);
}

// The pin appears and the button is enabled at once, before the address is known. If the lookup
// finds no name, the address field keeps its text.
void LocationAddressPicker::onMapTap(const LatLng &point) {
    setPicked(point);
    const int serial = ++tapSerial_;
    // The point's address is looked up like a search: the spinner shows until it is in.
    ++running_;
    updateLoading();
    launchBound(this, QStringLiteral("address of a point"),
                [this, serial, point]() -> QCoro::Task<> {
                    QPointer<LocationAddressPicker> self(this);
                    const std::optional<QString> name = co_await geocoder_.reverse(point);
                    if (!self) co_return;
                    --running_;
                    updateLoading();
                    // After taps 1 and 2 in quick succession the answer to 1 may arrive last; 1 no
                    // longer equals tapSerial_, so it cannot overwrite the address of the second
                    // point.
                    if (closed_ || serial != tapSerial_ || !name) co_return;
                    address_->setText(*name);
                });
}

void LocationAddressPicker::confirm() {
    // The button is off while there is no point, so this covers calls by another route. A result
    // always carries a point, while its address may be empty.
    if (!picked_) {
        reject();
        return;
    }
    // Stored before accept(), because slots of the accepted signal read result().
    result_ = Result{address_->text().trimmed(), *picked_};
    accept();
}

void LocationAddressPicker::setPicked(const LatLng &point) {
    picked_ = point;
    MapMarker pin;
    pin.position = point;
    pin.size = QSizeF(42, 42);
    pin.alignment = MarkerAlignment::Above;
    pin.interactive = false;
    pin.spriteKey = QStringLiteral("address-picker-pin");
    // Takes 6 off each side: a box of 42 by 42 leaves 30 by 42 for the pin.
    pin.paint = [](QPainter &p, const QRectF &box) {
        PickerIcons::paintPin(p, box.adjusted(6, 0, -6, 0), QColor::fromRgba(kPinRed));
    };
    // Replaces the whole marker list, so an earlier pin disappears.
    map_->setMarkers({pin});
    useButton_->setEnabled(true);
}

void LocationAddressPicker::showHits(const QList<GeoResult> &hits) {
    hits_ = hits;
    hitList_->clear();
    const QIcon place =
        PickerIcons::icon(PickerIcons::Kind::Place, QColor::fromRgba(Kvo::t(this).muted), 18);
    for (const GeoResult &hit : hits_) {
        auto *item = new QListWidgetItem(place, hit.label, hitList_);
        item->setSizeHint(QSize(0, kHitRowHeight));
        item->setToolTip(hit.label);
    }
    hitCard_->setVisible(!hits_.isEmpty());
    // The card's height depends on the number of hits, so the overlays are placed anew.
    layoutOverlays();
}

void LocationAddressPicker::updateLoading() {
    spinner_->setVisible(running_ > 0);
}

void LocationAddressPicker::layoutOverlays() {
    const QRect area = mapArea_->rect();
    map_->setGeometry(area);
    if (!hits_.isEmpty()) {
        // Three hits give 3 * 34 + 4 = 106 pixels. From eight hits on, 8 * 34 + 4 = 276 exceeds
        // the cap, so the card stays at 260 and the list scrolls.
        const int height = std::min(kHitCardMaxHeight, int(hits_.size()) * kHitRowHeight + 4);
        hitCard_->setGeometry(10, 10, area.width() - 20, height);
        hitCard_->raise();
    }
    hint_->adjustSize();
    hint_->move((area.width() - hint_->width()) / 2, area.height() - hint_->height() - 12);
    // Raised after the card, so the hint stays on top should the two overlap.
    hint_->raise();
}

bool LocationAddressPicker::eventFilter(QObject *watched, QEvent *event) {
    if (watched == mapArea_ && event->type() == QEvent::Resize) layoutOverlays();
    return QDialog::eventFilter(watched, event);
}
