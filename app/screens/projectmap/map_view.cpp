#include "screens/projectmap/map_view.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QResizeEvent>
#include <QSettings>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/app_paths.h"
#include "core/config.h"
#include "core/ui_prefs.h"
#include "platform/backend/backend_client.h"
#include "platform/mapview/map_view.h"
#include "screens/locations/location_annex_section.h"
#include "screens/locations/picker_texts.h"
#include "screens/projectmap/map_markers.h"
#include "services/frame/error_reporter.h"
#include "services/frame/run_reported.h"
#include "services/geo/geocode_service.h"
#include "services/locations/location_annex_service.h"
#include "services/locations/location_service.h"
#include "services/locations/status_service.h"
#include "services/offline/local_data_cache.h"
#include "services/projectmap/map_colours.h"
#include "services/projectmap/map_features_service.h"
#include "services/session/team_context.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/kvo_loader.h"
#include "theme/theme.h"

using PickerTexts::pick;

namespace {

const QString kStyleKey = QStringLiteral("map_style");
const QString kSidebarKey = QStringLiteral("map_sidebar");
const QString kAnnexKey = QStringLiteral("map_annex");

constexpr int kEdge = 14;
constexpr int kSidebarWidth = 280;
constexpr double kLabelZoom = 12.0;

// What a map item stands for, in its hit value.
QString itemValue(const char *kind, qint64 id) {
    return QString::fromLatin1(kind) + QLatin1Char(':') + QString::number(id);
}

QString errorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("?");
    }
}

QToolButton *iconButton(QWidget *parent, KvoGlyph glyph, const QString &tip, int px = 20) {
    auto *b = new QToolButton(parent);
    b->setAutoRaise(true);
    b->setIcon(KvoIcons::icon(glyph, map_markers::inkColor(), px));
    b->setIconSize(QSize(px, px));
    b->setToolTip(tip);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

}  // namespace

MapView::MapView(QWidget *parent)
    : MapView(backend::BackendClient::hasInstance() ? &backend::BackendClient::instance()
                                                    : nullptr,
              parent) {}

MapView::MapView(backend::BackendClient &client, QWidget *parent) : MapView(&client, parent) {}

MapView::MapView(backend::BackendClient *client, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("mapView"));
    if (client) {
        state_.locSvc = std::make_shared<LocationService>(*client);
        state_.svc = std::make_shared<MapFeaturesService>(*client);
        state_.annexSvc = std::make_shared<LocationAnnexService>(*client);
    }
    state_.geo = std::make_shared<GeocodeService>();
    build();
    loadStyle();
    if (!client) {
        state_.loading = false;
        state_.error = errorText(std::make_exception_ptr(backend::NoClientError()));
    }
    redraw();
    if (client) launchBound(this, QStringLiteral("project map"), [this] { return load(); });
}

MapView::~MapView() = default;

bool MapView::hungarian() const {
    return PickerTexts::hungarianAt(this);
}

QString MapView::styleLabel(bool hu, const QString &styleId) {
    if (styleId == QLatin1String("streets-v12")) return pick(hu, "Utca", "Streets");
    if (styleId == QLatin1String("outdoors-v12")) return pick(hu, "Terep", "Outdoors");
    if (styleId == QLatin1String("light-v11")) return pick(hu, "Világos", "Light");
    if (styleId == QLatin1String("dark-v11")) return pick(hu, "Sötét", "Dark");
    return pick(hu, "Műhold", "Satellite");
}

QWidget *MapView::sidebarSlot() const {
    return sidebar_;
}

// ---- Building -------------------------------------------------------------------------------

void MapView::build() {
    const bool hu = hungarian();
    auto *map = new mapview::MapView(this);
    map->setObjectName(QStringLiteral("projectMap"));
    map->setZoomLimits(3, 18);
    map->setMaxTileZoom(18);
    map->setBackgroundColor(QColor::fromRgba(0xFFE0E0E0));
    map->setTileCacheDir(AppPaths::appSupportFile(QStringLiteral("map_tiles")));
    map->moveTo(MapViewState::budapest, state_.zoom);
    state_.mapCtrl = map;
    connect(map, &mapview::MapView::tapped, this,
            [this](const MapPointerEvent &e) { onTapped(e); });
    connect(map, &mapview::MapView::cameraChanged, this, &MapView::onCameraChanged);

    buildSidebar();

    opener_ = new GlassPanel(this);
    opener_->setObjectName(QStringLiteral("sidebarOpener"));
    auto *openerLayout = new QHBoxLayout(opener_);
    openerLayout->setContentsMargins(6, 6, 6, 6);
    QToolButton *open = iconButton(opener_, KvoGlyph::layers, pick(hu, "Rétegek", "Layers"), 22);
    open->setObjectName(QStringLiteral("openSidebar"));
    openerLayout->addWidget(open);
    connect(open, &QToolButton::clicked, this, [this] { setSidebarOpen(true); });

    toolbarSlot_ = new QWidget(this);
    toolbarSlot_->setObjectName(QStringLiteral("toolbarSlot"));
    toolbarSlot_->hide();

    styleCard_ = new GlassPanel(this);
    styleCard_->setObjectName(QStringLiteral("styleCard"));
    auto *styleLayout = new QHBoxLayout(styleCard_);
    styleLayout->setContentsMargins(12, 6, 8, 6);
    styleLayout->setSpacing(8);
    auto *mapIcon = new QLabel(styleCard_);
    mapIcon->setPixmap(KvoIcons::pixmap(KvoGlyph::map, map_markers::inkColor(), 18));
    styleBox_ = new QComboBox(styleCard_);
    styleBox_->setObjectName(QStringLiteral("styleChooser"));
    for (const QString &id : MapViewState::styles()) styleBox_->addItem(styleLabel(hu, id), id);
    styleLayout->addWidget(mapIcon);
    styleLayout->addWidget(styleBox_);
    connect(styleBox_, &QComboBox::activated, this,
            [this](int index) { chooseStyle(styleBox_->itemData(index).toString()); });

    buttonHost_ = new QWidget(this);
    buttonHost_->setObjectName(QStringLiteral("mapButtons"));
    buttonColumn_ = new QVBoxLayout(buttonHost_);
    buttonColumn_->setContentsMargins(0, 0, 0, 0);
    buttonColumn_->setSpacing(8);

    infoSlot_ = new QWidget(this);
    infoSlot_->setObjectName(QStringLiteral("infoPanelSlot"));
    infoSlot_->hide();

    loaderCard_ = new GlassPanel(this);
    loaderCard_->setObjectName(QStringLiteral("loadIndicator"));
    auto *loaderLayout = new QHBoxLayout(loaderCard_);
    loaderLayout->setContentsMargins(8, 8, 8, 8);
    loaderLayout->addWidget(new KvoLoader(loaderCard_, 24));

    errorCard_ = new GlassPanel(this);
    errorCard_->setObjectName(QStringLiteral("errorCard"));
    auto *errorLayout = new QHBoxLayout(errorCard_);
    errorLayout->setContentsMargins(14, 10, 16, 10);
    errorLayout->setSpacing(10);
    auto *errorIcon = new QLabel(errorCard_);
    errorIcon->setPixmap(KvoIcons::pixmap(static_cast<KvoGlyph>(0xF026),
                                          QColor::fromRgba(Kvo::error), 20));
    errorText_ = new QLabel(errorCard_);
    errorText_->setObjectName(QStringLiteral("errorText"));
    errorText_->setWordWrap(true);
    errorText_->setStyleSheet(QStringLiteral("color: %1;").arg(map_markers::inkColor().name()));
    errorLayout->addWidget(errorIcon, 0, Qt::AlignTop);
    errorLayout->addWidget(errorText_, 1);

    refreshCard_ = new GlassPanel(this);
    refreshCard_->setObjectName(QStringLiteral("refreshCard"));
    auto *refreshLayout = new QHBoxLayout(refreshCard_);
    refreshLayout->setContentsMargins(4, 4, 4, 4);
    QToolButton *refresh = iconButton(refreshCard_, static_cast<KvoGlyph>(0xF450),
                                      pick(hu, "Frissítés", "Refresh"), 20);
    refresh->setObjectName(QStringLiteral("refreshMap"));
    refreshLayout->addWidget(refresh);
    connect(refresh, &QToolButton::clicked, this,
            [this] { launchBound(this, QStringLiteral("project map"), [this] { return load(); }); });
}

// The sidebar's frame: its title and collapse button; the groups, layers and annexes below.
void MapView::buildSidebar() {
    const bool hu = hungarian();
    sidebar_ = new GlassPanel(this);
    sidebar_->setObjectName(QStringLiteral("mapSidebar"));
    auto *layout = new QVBoxLayout(sidebar_);
    layout->setContentsMargins(14, 10, 8, 12);
    layout->setSpacing(8);
    auto *head = new QHBoxLayout;
    head->setSpacing(8);
    auto *icon = new QLabel(sidebar_);
    icon->setPixmap(KvoIcons::pixmap(KvoGlyph::layers, map_markers::inkColor(), 18));
    auto *title = new QLabel(pick(hu, "Rétegek", "Layers"), sidebar_);
    KvoTextStyle style = Kvo::cim(map_markers::inkColor(), 16);
    style.applyTo(title);
    QToolButton *collapse = iconButton(sidebar_, static_cast<KvoGlyph>(0xF13D),
                                       pick(hu, "Összecsukás", "Collapse"), 20);
    collapse->setObjectName(QStringLiteral("collapseSidebar"));
    connect(collapse, &QToolButton::clicked, this, [this] { setSidebarOpen(false); });
    head->addWidget(icon);
    head->addWidget(title, 1);
    head->addWidget(collapse);
    layout->addLayout(head);
    sidebarBody_ = new QLabel(sidebar_);
    sidebarBody_->setObjectName(QStringLiteral("sidebarBody"));
    sidebarBody_->setWordWrap(true);
    sidebarBody_->setTextFormat(Qt::RichText);
    sidebarBody_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(sidebarBody_, 1);
}

void MapView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    layoutOverlays();
}

void MapView::layoutOverlays() {
    const int w = width(), h = height();
    state_.mapCtrl->setGeometry(rect());
    const int sideWidth = std::min(kSidebarWidth, std::max(180, w / 3));
    sidebar_->setGeometry(kEdge, kEdge, sideWidth, std::max(0, h - 2 * kEdge));
    opener_->adjustSize();
    opener_->move(kEdge, kEdge);

    styleCard_->adjustSize();
    styleCard_->move(w - kEdge - styleCard_->width(), kEdge);
    buttonHost_->adjustSize();
    buttonHost_->move(w - kEdge - buttonHost_->width(), styleCard_->geometry().bottom() + 9);
    buttonHost_->setVisible(buttonColumn_->count() > 0);

    if (toolbarSlot_->isVisible()) {
        toolbarSlot_->adjustSize();
        toolbarSlot_->move((w - toolbarSlot_->width()) / 2, kEdge);
    }
    if (infoSlot_->isVisible()) {
        infoSlot_->adjustSize();
        infoSlot_->move(w - kEdge - infoSlot_->width(), 74);
    }

    refreshCard_->adjustSize();
    refreshCard_->move(w - 60 - refreshCard_->width(), h - kEdge - refreshCard_->height());
    loaderCard_->adjustSize();
    loaderCard_->move(w - kEdge - loaderCard_->width() + 4,
                      h - kEdge - loaderCard_->height());
    // The refresh button keeps its place; the indicator stands to its right, so neither covers
    // the other.
    loaderCard_->move(refreshCard_->geometry().right() + 8, loaderCard_->y());

    // Centred over the map beside the sidebar, clear of the buttons at the bottom right.
    const int left = state_.sidebarOpen ? sidebar_->geometry().right() + kEdge : kEdge;
    const int right = w - 60 - refreshCard_->width() - kEdge;
    const int room = std::max(160, right - left);
    const int errorWidth = std::min(520, room);
    errorCard_->setFixedWidth(errorWidth);
    errorCard_->adjustSize();
    errorCard_->move(left + (room - errorWidth) / 2, h - 24 - errorCard_->height());
}

// ---- Drawing --------------------------------------------------------------------------------

void MapView::redraw() {
    if (shownStyle_ != state_.style) {
        shownStyle_ = state_.style;
        state_.mapCtrl->setTileUrlTemplate(MapboxConfig::tileUrl(state_.style));
    }
    rebuildItems();
    updateOverlays();
    emit redrawn();
}

void MapView::rebuildItems() {
    const MapViewState &s = state_;
    QList<MapPolygon> polygons;
    QList<MapPolyline> polylines;
    QList<MapMarker> markers;

    for (const MapFeature &f : s.features) {
        if (f.tipus != MapFeatureTipus::polygon || f.coords.size() < 3 || !s.layerShown(f))
            continue;
        const bool selected = s.selectedId == f.id;
        const QColor colour = QColor::fromRgba(map_colours::featureColor(f, s.layers));
        MapPolygon poly;
        poly.points = f.coords;
        QColor fill = colour;
        fill.setAlphaF(selected ? 0.42 : 0.25);
        poly.fillColor = fill;
        poly.borderColor = colour;
        poly.borderWidth = selected ? 4.0 : 2.5;
        poly.value = itemValue("f", f.id);
        polygons.append(poly);
    }
    for (const MapFeature &f : s.features) {
        if (f.tipus != MapFeatureTipus::line || f.coords.size() < 2 || !s.layerShown(f)) continue;
        const bool selected = s.selectedId == f.id;
        MapPolyline line;
        line.points = f.coords;
        line.color = QColor::fromRgba(map_colours::featureColor(f, s.layers));
        line.width = selected ? 6.0 : 4.0;
        line.borderColor = Qt::white;
        line.borderWidth = selected ? 2.0 : 1.0;
        line.value = itemValue("f", f.id);
        polylines.append(line);
    }

    if (s.showPool) {
        const QList<MapPlacedLocation> shown = s.visible();
        for (qsizetype i = 0; i < shown.size(); ++i) {
            const Location &loc = shown[i].loc;
            MapMarker pin = map_markers::locationPin(shown[i].pos,
                                                     statusColor(loc.status, loc.custom_color));
            pin.value = itemValue("loc", loc.id);
            markers.append(pin);
        }
        if (s.showLabels) {
            for (const MapPlacedLocation &p : shown) {
                const QString name = p.loc.displayNev();
                if (!name.isEmpty()) markers.append(map_markers::locationLabel(p.pos, name));
            }
        }
    }

    const QList<MapPlacedAnnex> annexes = s.visibleAnnex();
    for (const MapPlacedAnnex &a : annexes) {
        MapMarker pin = map_markers::annexPin(
            a.pos, QColor::fromRgba(map_colours::annexPinSzin(a.annex, s.layers, s.annexState)),
            annexIkon(a.annex.tipus));
        pin.value = itemValue("annex", a.annex.id);
        markers.append(pin);
    }
    if (s.showLabels) {
        for (const MapPlacedAnnex &a : annexes) {
            const QString name = a.annex.nev.trimmed();
            markers.append(map_markers::annexLabel(
                a.pos, name.isEmpty() ? annexTipusCimke(a.annex.tipus) : name,
                a.loc.displayNev()));
        }
    }

    for (const MapFeature &f : s.features) {
        if (f.tipus != MapFeatureTipus::pin || f.coords.isEmpty() || !s.layerShown(f)) continue;
        MapMarker pin = map_markers::featurePin(
            f.coords.first(), QColor::fromRgba(map_colours::featureColor(f, s.layers)),
            map_markers::pinGlyph(f.ikon.value_or(QString())), s.selectedId == f.id);
        pin.value = itemValue("f", f.id);
        markers.append(pin);
    }

    mapview::MapView *map = s.mapCtrl;
    map->setPolygons(polygons);
    map->setPolylines(polylines);
    map->setMarkers(markers);
}

void MapView::updateOverlays() {
    const MapViewState &s = state_;
    const bool hu = hungarian();
    sidebar_->setVisible(s.sidebarOpen);
    opener_->setVisible(!s.sidebarOpen);
    const int index = styleBox_->findData(s.style);
    if (index >= 0 && styleBox_->currentIndex() != index) styleBox_->setCurrentIndex(index);
    loaderCard_->setVisible(s.loading);
    errorCard_->setVisible(!s.loading && s.error.has_value());
    // The cache's own offline text in the interface's language; other failures as they came.
    QString shownError = s.error.value_or(QString());
    if (shownError == NoCachedDataError::text())
        shownError = pick(hu, "offline és nincs mentett adat", "offline and no saved data");
    errorText_->setText(shownError);

    if (s.sidebarOpen) {
        // A summary until the sidebar's own groups arrive: the placed locations and the layers.
        QString html = QStringLiteral("<p style='margin:0 0 6px 0'>%1: <b>%2</b></p>")
                           .arg(pick(hu, "Helyszínek a térképen", "Locations on the map"))
                           .arg(s.visible().size());
        for (const MapLayerRow &l : s.layers) {
            const QColor c = QColor::fromRgba(map_colours::hex(l.szin));
            html += QStringLiteral("<p style='margin:2px 0'><span style='color:%1'>&#9679;</span>"
                                   "&nbsp;%2</p>")
                        .arg(c.name(), l.nev.toHtmlEscaped());
        }
        sidebarBody_->setText(html);
        sidebarBody_->setStyleSheet(
            QStringLiteral("color: %1; font-size: 13px;").arg(map_markers::inkColor().name()));
    }
    layoutOverlays();
    for (QWidget *w : {static_cast<QWidget *>(styleCard_), static_cast<QWidget *>(refreshCard_),
                       static_cast<QWidget *>(loaderCard_), static_cast<QWidget *>(errorCard_)}) {
        w->raise();
    }
}

// ---- Interaction ----------------------------------------------------------------------------

void MapView::onTapped(const MapPointerEvent &event) {
    const QString value = event.hit.value.toString();
    if (event.hit.kind == MapHit::Kind::Marker && value.startsWith(QLatin1String("f:"))) {
        const qint64 id = value.mid(2).toLongLong();
        state_.selectedId = id;
        state_.vertexIdx.reset();
        state_.movePin = false;
        redraw();
    }
}

void MapView::onCameraChanged() {
    state_.zoom = state_.mapCtrl->zoom();
    const bool labels = state_.zoom >= kLabelZoom;
    if (labels == state_.showLabels) return;
    state_.showLabels = labels;
    redraw();
}

// ---- Preferences ----------------------------------------------------------------------------

void MapView::loadStyle() {
    const auto store = AppPaths::settings();
    const QString style = store->value(kStyleKey).toString();
    if (MapboxConfig::isKnownStyle(style) && MapViewState::styles().contains(style))
        state_.style = style;
    if (store->contains(kSidebarKey)) state_.sidebarOpen = store->value(kSidebarKey).toBool();
    if (store->contains(kAnnexKey)) state_.annexOn = store->value(kAnnexKey).toBool();
}

void MapView::saveStyle(const QString &styleId) {
    saveUiPref(kStyleKey, styleId);
}

void MapView::chooseStyle(const QString &styleId) {
    if (!MapViewState::styles().contains(styleId)) return;
    state_.style = styleId;
    redraw();
    saveStyle(styleId);
}

void MapView::setSidebarOpen(bool open) {
    state_.sidebarOpen = open;
    redraw();
    saveUiPref(kSidebarKey, open);
}

// ---- Loading --------------------------------------------------------------------------------

QCoro::Task<> MapView::load() {
    if (!state_.svc) co_return;
    QPointer<MapView> self(this);
    // The services outlive the screen for the rest of this load.
    const std::shared_ptr<MapFeaturesService> svc = state_.svc;
    const std::shared_ptr<LocationService> locSvc = state_.locSvc;
    const std::shared_ptr<GeocodeService> geo = state_.geo;
    const int gen = ++state_.loadGen;
    const auto current = [&] { return self && state_.loadGen == gen; };

    state_.loading = true;
    state_.error.reset();
    state_.pins.clear();
    state_.annexPins.clear();
    redraw();

    try {
        QList<MapLayerRow> layers = co_await svc->fetchLayers();
        QList<MapFeature> features = co_await svc->fetchFeatures();
        if (current()) {
            state_.layers = std::move(layers);
            state_.features = std::move(features);
            if (!state_.activeLayerId && !state_.layers.isEmpty())
                state_.activeLayerId = state_.layers.first().id;
            redraw();
        }
    } catch (...) {
        // The pins still come; the old layers and drawings stay.
        ErrorReporter::instance().reportEscaped(std::current_exception(),
                                                QStringLiteral("project map layers"));
    }
    if (!current()) co_return;

    std::exception_ptr failure;
    try {
        LocationFetchOptions options;
        options.withStatus = true;
        const std::optional<QString> teamId = currentTeamId();
        const QList<Location> locations = co_await locSvc->fetchAll(teamId, options);
        for (const Location &loc : locations) {
            if (!current()) co_return;
            std::optional<LatLng> point;
            if (loc.lat && loc.lng) {
                point = LatLng{*loc.lat, *loc.lng};
            } else {
                // The place text, or the name when the place is blank.
                QString text = loc.hely.value_or(QString()).trimmed();
                if (text.isEmpty()) text = loc.nev.value_or(QString()).trimmed();
                if (text.isEmpty()) continue;
                point = co_await geo->geocode(text);
                if (!current()) co_return;
                if (point) {
                    bool taken = false;
                    try {
                        const qint64 id = loc.id;
                        const double lat = point->lat, lng = point->lng;
                        taken = co_await locSvc->setLatLngIfUnset(id, lat, lng);
                    } catch (...) {
                        // The pin is shown anyway; the next load looks the place up again.
                        taken = true;
                    }
                    if (!current()) co_return;
                    // Someone placed the location meanwhile: its stored point stays, and the
                    // next load shows it there.
                    if (!taken) continue;
                }
            }
            if (!point) continue;
            state_.pins.append({loc, *point});
            if (state_.pins.size() % 10 == 0) redraw();
        }
        if (!current()) co_return;
        state_.loading = false;
        redraw();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (current()) {
            state_.error = errorText(failure);
            state_.loading = false;
            redraw();
        }
        co_return;
    }
    co_await loadAnnexes(gen);
}

QCoro::Task<> MapView::loadAnnexes(int generation) {
    QPointer<MapView> self(this);
    const auto current = [&] { return self && state_.loadGen == generation; };
    if (!current() || state_.pins.isEmpty()) co_return;
    const std::shared_ptr<MapFeaturesService> svc = state_.svc;
    const std::shared_ptr<LocationAnnexService> annexSvc = state_.annexSvc;
    const std::shared_ptr<GeocodeService> geo = state_.geo;

    try {
        MapAnnexStates states = co_await svc->fetchAnnexState();
        if (current()) {
            state_.annexState = std::move(states);
            redraw();
        }
    } catch (...) {
        // The annexes are shown with their defaults.
    }
    if (!current()) co_return;

    try {
        const QList<MapPlacedLocation> placed = state_.pins;
        QList<qint64> ids;
        ids.reserve(placed.size());
        for (const MapPlacedLocation &p : placed) ids.append(p.loc.id);
        const AnnexesByLocation byLocation = co_await annexSvc->fetchForMany(ids);
        if (byLocation.isEmpty()) co_return;
        QList<MapPlacedAnnex> found;
        for (const MapPlacedLocation &p : placed) {
            if (!current()) co_return;
            for (const LocationAnnex &annex : byLocation.value(p.loc.id)) {
                std::optional<LatLng> point;
                if (annex.lat && annex.lng) {
                    point = LatLng{*annex.lat, *annex.lng};
                } else {
                    const QString address = annex.cim.value_or(QString()).trimmed();
                    if (address.isEmpty()) continue;
                    point = co_await geo->geocode(address);
                    if (!point) continue;
                    try {
                        const qint64 id = annex.id;
                        const std::optional<double> lat = point->lat, lng = point->lng;
                        co_await annexSvc->update(id, lat, lng);
                    } catch (...) {
                        // Shown anyway; looked up again next time.
                    }
                }
                found.append({annex, p.loc, *point});
            }
        }
        if (!current()) co_return;
        state_.annexPins = std::move(found);
        redraw();
    } catch (...) {
        // The annex pins stay as they were.
    }
}
