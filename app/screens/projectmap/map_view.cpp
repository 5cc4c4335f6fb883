/*
 * Shows the project map with its floating panels and loads what is drawn on it. state_ holds what
 * the screen shows: taps, the style chooser, the panels and the loading change it and then call
 * redraw, which rebuilds the map's items and updates the overlays from it. A load paints the
 * stored points first, then looks up the missing ones in parallel lanes and adds the annex pins at
 * the end. Each load takes a new number in loadGen, and its steps compare that number, and the
 * life of the screen, after a wait before they touch state_.
 */
#include "screens/projectmap/map_view.h"

#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QResizeEvent>
#include <QSettings>
#include <QToolButton>
#include <QVBoxLayout>
#include <exception>
#include <vector>

#include "core/app_paths.h"
#include "core/config.h"
#include "core/ui_prefs.h"
#include "platform/backend/backend_client.h"
#include "platform/mapview/map_view.h"
#include "screens/locations/location_annex_section.h"
#include "screens/locations/picker_texts.h"
#include "l10n/i18n_runtime.h"
#include "screens/projectmap/map_cards.h"
#include "screens/projectmap/map_info_panel.h"
#include "screens/projectmap/map_markers.h"
#include "screens/projectmap/map_settings_dialog.h"
#include "screens/projectmap/map_share_dialog.h"
#include "screens/projectmap/map_sidebar_panel.h"
#include "screens/projectmap/map_toolbar.h"
#include "services/projectmap/map_geometry.h"
#include "services/frame/error_reporter.h"
#include "services/frame/run_reported.h"
#include "services/geo/geocode_service.h"
#include "services/locations/location_annex_service.h"
#include "services/locations/location_service.h"
#include "services/locations/status_service.h"
#include "services/offline/local_data_cache.h"
#include "services/projectmap/map_colours.h"
#include "services/projectmap/map_features_service.h"
#include "services/recce/recce_service.h"
#include "services/session/team_context.h"
#include "widgets/dialog_wait.h"
#include "widgets/snack_bar.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/kvo_loader.h"
#include "theme/theme.h"
#include "widgets/wheel_guard.h"

using PickerTexts::pick;

namespace {

// The keys under which loadStyle finds the stored choices; a renamed key makes the screen start
// with its default again.
const QString kStyleKey = QStringLiteral("map_style");
const QString kSidebarKey = QStringLiteral("map_sidebar");
const QString kAnnexKey = QStringLiteral("map_annex");

constexpr int kEdge = 14;
// Labels show from this zoom on, the value itself included: 12.0 shows them, 11.9 does not.
constexpr double kLabelZoom = 12.0;
// Place look-ups of one load in flight at once, and the pins found between two redraws. A lane
// waits for its write-back before its next look-up; the look-ups and the write-backs each have
// connections of their own, so twice the six connections of one keep both busy.
constexpr int kGeocodeLanes = 12;
// With 120 places found in one load the map redraws after the 50th and the 100th, and the closing
// redraw of load brings the other 20.
constexpr int kPinsPerRedraw = 50;

// What a map item stands for, in its hit value.
QString itemValue(const char *kind, qint64 id) {
    // Gives "f:42" for a drawing, "loc:7" for a location, "annex:3" for an annex and "h:0" for a
    // corner. onTapped tells them apart by the prefix and cuts it off by its length, so a changed
    // prefix has to change there too.
    return QString::fromLatin1(kind) + QLatin1Char(':') + QString::number(id);
}

// Throws the stored exception again to reach its message. The pointer must not be null, as
// rethrowing a null one is undefined; load tests it before the call.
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

// A marker kept from one redraw to the next under its item's id, built again only when what it
// shows changed: the pins and labels of thousands of locations and annexes are not built anew
// at every redraw (found places come in groups, each of which redraws), and a label keeps the
// picture of its text.
struct MapView::MarkerCache {
    // Kinds comes last because it gives the size of the arrays below; a new kind goes before it.
    // The kinds are kept apart since a location and an annex may have the same id, and one
    // location has both a pin and a label.
    enum Kind { LocationPin, LocationLabel, AnnexPin, AnnexLabel, Kinds };
    // What a marker shows.
    struct Look {
        LatLng pos;
        QRgb colour = 0;
        QRgb ring = 0;
        int glyph = 0;
        QString text;
        QString more;
        friend bool operator==(const Look &, const Look &) = default;
    };
    // Whatever a marker is drawn from has to go into its look, since get compares nothing else.
    // The labels pass the ink and panel colours for this reason, though their build functions do
    // not take them: a change of these colours then builds the labels again.
    static Look look(const LatLng &pos, QRgb colour, QRgb ring, int glyph = 0,
                     const QString &text = {}, const QString &more = {}) {
        Look l;
        l.pos = pos;
        l.colour = colour;
        l.ring = ring;
        l.glyph = glyph;
        l.text = text;
        l.more = more;
        return l;
    }
    struct Entry {
        Look look;
        MapMarker marker;
        // 0 means that the entry was just inserted and has no marker yet; begin raises the counter
        // before the first use, so real redraws count from 1.
        int redraw = 0;  // the last redraw that showed it
    };
    QHash<qint64, Entry> kinds[Kinds];
    bool asked[Kinds] = {};
    int redraw = 0;

    // Has to run before the first get of a redraw. The new number is what prune compares with, and
    // the cleared flags tell which kinds this redraw asks for.
    void begin() {
        ++redraw;
        std::fill(std::begin(asked), std::end(asked), false);
    }
    // Hands out the kept marker, calling build only for a new id or a changed look. The reference
    // points into the hash and may be invalid after the next insertion, so the caller copies the
    // marker at once.
    template <typename Build>
    const MapMarker &get(Kind kind, qint64 id, Look look, Build build) {
        asked[kind] = true;
        Entry &e = kinds[kind][id];
        // The test for 0 is needed besides the comparison: a fresh entry has a default look, which
        // could equal the requested one while its marker is still empty.
        if (e.redraw == 0 || !(e.look == look)) {
            e.marker = build();
            e.look = std::move(look);
        }
        e.redraw = redraw;
        return e.marker;
    }
    // Forgets the markers of a kind the redraw showed that it did not show; a kind not shown at
    // all (the labels below their zoom) is kept for when it shows again.
    void prune() {
        for (int kind = 0; kind < Kinds; ++kind) {
            // Without this test, zooming out below the label limit would drop the pictures of the
            // labels, and zooming in would have to build them again.
            if (!asked[kind]) continue;
            kinds[kind].removeIf([this](const auto &it) { return it.value().redraw != redraw; });
        }
    }
};

// Without a client instance the pointer is null, and the screen opens with an error text in place
// of a load.
MapView::MapView(QWidget *parent)
    : MapView(backend::BackendClient::hasInstance() ? &backend::BackendClient::instance()
                                                    : nullptr,
              parent) {}

MapView::MapView(backend::BackendClient &client, QWidget *parent) : MapView(&client, parent) {}

MapView::MapView(backend::BackendClient *client, QWidget *parent)
    : QWidget(parent), markerCache_(std::make_unique<MarkerCache>()), client_(client) {
    // A wheel over an unfocused drop-down, spin box or slider scrolls the page and stores nothing.
    guardWheelsWithin(this);
    setObjectName(QStringLiteral("mapView"));
    // Without a client these three services stay null; load and shareDialog test for that and
    // return.
    if (client) {
        state_.locSvc = std::make_shared<LocationService>(*client);
        state_.svc = std::make_shared<MapFeaturesService>(*client);
        state_.annexSvc = std::make_shared<LocationAnnexService>(*client);
    }
    state_.geo = std::make_shared<GeocodeService>();
    build();
    loadStyle();
    if (!client) {
        // updateOverlays holds the error card back while loading is set, so the flag has to be
        // cleared for the text to appear.
        state_.loading = false;
        state_.error = errorText(std::make_exception_ptr(backend::NoClientError()));
    }
    // Needs the widgets from build and the stored style from loadStyle, so that the first tiles
    // asked for are already those of the chosen style. The load starts after this first paint.
    redraw();
    if (client) launchBound(this, QStringLiteral("project map"), [this] { return load(); });
}

// Defined here and not in the header, because the unique_ptr can delete a MarkerCache only where
// that type is complete.
MapView::~MapView() = default;

bool MapView::hungarian() const {
    return PickerTexts::hungarianAt(this);
}

// An id without a branch of its own gets the satellite name.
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

QWidget *MapView::infoPanelSlot() const {
    return info_;
}

QWidget *MapView::toolbarSlot() const {
    return toolbar_;
}

// The location is taken by value, since the coroutine goes on after the dialog closes and a
// reference to the caller's object could be gone by then.
QCoro::Task<> MapView::showPin(Location location) {
    QPointer<MapView> self(this);
    auto *card = new MapPinCard(location, window());
    card->setAttribute(Qt::WA_DeleteOnClose);
    card->open();
    const int result = co_await DialogFinished(card);
    // The screen may have been destroyed while the card was open, so self is tested before
    // anything of this object is used. Any other way of closing the card ends here.
    if (!self || result != MapPinCard::AddToRecce) co_return;
    co_await addToRecce(location);
}

QCoro::Task<> MapView::showAnnex(LocationAnnex annex, Location location) {
    QPointer<MapView> self(this);
    auto *card = new MapAnnexCard(annex, location, window());
    card->setAttribute(Qt::WA_DeleteOnClose);
    card->open();
    const int result = co_await DialogFinished(card);
    // The annex card can lead on to the card of its location, and from there to addToRecce.
    if (!self || result != MapAnnexCard::MainLocation) co_return;
    co_await showPin(location);
}

// Lets the user pick a recce and appends the location to it as a stop. It waits four times, for
// the recces, the choice, the stops and the write, and self is tested before members are used
// again.
QCoro::Task<> MapView::addToRecce(Location location) {
    if (!client_) co_return;
    QPointer<MapView> self(this);
    const bool hu = hungarian();
    auto recces = std::make_shared<RecceService>(*client_);
    // No current team is passed on as an empty id.
    const QString teamId = currentTeamId().value_or(QString());
    const QList<Recce> list = co_await recces->fetchRecces(teamId);
    if (!self) co_return;
    if (list.isEmpty()) {
        showSnackBar(window(), pick(hu, "Még nincs recce. Hozz létre egyet az „+ Új recce” gombbal.",
                                    "No recces yet. Create one with the “+ New recce” button."));
        co_return;
    }
    auto *chooser = new QDialog(window());
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setObjectName(QStringLiteral("recceChooser"));
    chooser->setWindowTitle(pick(hu, "Válassz recce-t", "Choose a recce"));
    auto *layout = new QVBoxLayout(chooser);
    auto *title = new QLabel(pick(hu, "Válassz recce-t", "Choose a recce"), chooser);
    Kvo::cim(map_markers::inkColor(), 17).applyTo(title);
    layout->addWidget(title);
    // Shared between the buttons and this coroutine, because the chooser deletes itself on closing
    // and the choice has to outlast it. 0 stands for no choice.
    auto picked = std::make_shared<qint64>(0);
    for (const Recce &r : list) {
        auto *b = new QPushButton(r.nev.trimmed().isEmpty() ? QStringLiteral("—") : r.nev, chooser);
        b->setObjectName(QStringLiteral("recce_%1").arg(r.id));
        b->setProperty(kvoButtonProperty, KvoButton::text);
        // The id is copied for the handler, as r refers to an element only for this turn of the
        // loop.
        const qint64 id = r.id;
        connect(b, &QPushButton::clicked, chooser, [chooser, picked, id] {
            *picked = id;
            chooser->accept();
        });
        layout->addWidget(b);
    }
    chooser->open();
    const int code = co_await DialogFinished(chooser);
    // Closing the chooser without a press gives a code other than Accepted and ends here without a
    // write.
    if (!self || code != QDialog::Accepted || *picked == 0) co_return;
    const qint64 recceId = *picked;
    const QList<RecceStop> stops = co_await recces->fetchStops(recceId);
    // After every stop of the recce by its order number, so the new stop ends day 1 whatever
    // day the list's last stop is on.
    int sorrend = 0;
    // One more than the highest number in use: stops numbered 0, 1 and 4 give 5, and a recce
    // without stops gives 0. Counting the stops would give 3 in the first case and put the new one
    // before the last.
    for (const RecceStop &stop : stops) sorrend = std::max(sorrend, stop.sorrend + 1);
    AddStopOptions options;
    options.locationId = location.id;
    options.megnevezes = location.nev.value_or(QString());
    options.jelenet = location.jelleg;
    options.cim = location.hely;
    co_await recces->addStop(recceId, sorrend, options);
    // The stop is already written at this point; a closed screen only goes without the message.
    if (!self) co_return;
    showSnackBar(window(), pick(hu, "Recce-hez ad", "Add to a recce"));
}

QCoro::Task<> MapView::mapSettings() {
    co_await MapSettingsDialog::run(this);
}

QCoro::Task<> MapView::shareDialog() {
    if (!state_.svc) co_return;
    // A second owner of the service in this coroutine's frame, so it lives until the dialog is
    // done even if the screen goes first.
    const std::shared_ptr<MapFeaturesService> svc = state_.svc;
    co_await MapShareDialog::run(this, svc);
}

// Two points give the distance alone; from the third on the area they enclose is added. An empty
// draft gives a text too, but updateOverlays hides the readout then.
QString MapView::measureText() const {
    const bool hu = hungarian();
    const QList<LatLng> &d = state_.draft;
    QString text = pick(hu, "Táv", "Distance") + QStringLiteral(": ") +
                   map_geometry::fmtLen(map_geometry::lengthM(d));
    if (d.size() >= 3) {
        text += QStringLiteral(" · ") + pick(hu, "Terület", "Area") + QStringLiteral(": ") +
                map_geometry::fmtArea(map_geometry::areaM2(d));
    }
    return text;
}

// ---- Building -------------------------------------------------------------------------------

void MapView::build() {
    // The texts set while building keep the language of this moment, while measureText and
    // updateOverlays ask for it again at each call.
    const bool hu = hungarian();
    // The namespace is needed: inside this class the plain name means this screen, not the map
    // widget.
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
    // Connected after the first moveTo. onCameraChanged may redraw, and a redraw needs the overlay
    // widgets that are only created further down.
    connect(map, &mapview::MapView::cameraChanged, this, &MapView::onCameraChanged);

    sidebar_ = new MapSidebarPanel(this);

    opener_ = new GlassPanel(this);
    opener_->setObjectName(QStringLiteral("sidebarOpener"));
    auto *openerLayout = new QHBoxLayout(opener_);
    openerLayout->setContentsMargins(6, 6, 6, 6);
    QToolButton *open = iconButton(opener_, KvoGlyph::layers, pick(hu, "Rétegek", "Layers"), 22);
    open->setObjectName(QStringLiteral("openSidebar"));
    openerLayout->addWidget(open);
    connect(open, &QToolButton::clicked, this, [this] { setSidebarOpen(true); });

    // Choosing a tool and cancelling are plain calls. Finishing a draft is a coroutine, so it is
    // started through launchBound with a name for its reports.
    toolbar_ = new MapToolbar(
        {.tool = [this](MapTool tool) { chooseTool(tool); },
         .done = [this] {
             launchBound(this, QStringLiteral("project map drawing"),
                         [this] { return saidWhenRefused(finishDraft()); });
         },
         .cancel = [this] { cancelDraft(); }},
        this);

    readout_ = new GlassPanel(this);
    readout_->setObjectName(QStringLiteral("measureReadout"));
    auto *readoutLayout = new QHBoxLayout(readout_);
    readoutLayout->setContentsMargins(16, 8, 16, 8);
    readoutText_ = new QLabel(readout_);
    readoutText_->setObjectName(QStringLiteral("measureText"));
    readoutLayout->addWidget(readoutText_);

    styleCard_ = new GlassPanel(this);
    styleCard_->setObjectName(QStringLiteral("styleCard"));
    auto *styleLayout = new QHBoxLayout(styleCard_);
    styleLayout->setContentsMargins(12, 6, 8, 6);
    styleLayout->setSpacing(8);
    auto *mapIcon = new QLabel(styleCard_);
    mapIcon->setPixmap(KvoIcons::pixmap(KvoGlyph::map, map_markers::inkColor(), 18));
    styleBox_ = new QComboBox(styleCard_);
    styleBox_->setObjectName(QStringLiteral("styleChooser"));
    // The id travels as the item's data, so the visible label can be in either language without
    // touching what is stored.
    for (const QString &id : MapViewState::styles()) styleBox_->addItem(styleLabel(hu, id), id);
    styleLayout->addWidget(mapIcon);
    styleLayout->addWidget(styleBox_);
    // activated comes only from a choice by the user. currentIndexChanged would also fire when
    // updateOverlays sets the index, and that would be taken for a choice and saved again.
    connect(styleBox_, &QComboBox::activated, this,
            [this](int index) { chooseStyle(styleBox_->itemData(index).toString()); });

    buttonHost_ = new QWidget(this);
    buttonHost_->setObjectName(QStringLiteral("mapButtons"));
    buttonColumn_ = new QVBoxLayout(buttonHost_);
    buttonColumn_->setContentsMargins(0, 0, 0, 0);
    buttonColumn_->setSpacing(8);
    // Each button gets a panel of its own in the right-hand column. The lambda captures by
    // reference and is used only while build runs.
    const auto smallButton = [&](const char *name, KvoGlyph glyph, const QString &tip) {
        auto *card = new GlassPanel(buttonHost_);
        auto *cardLayout = new QHBoxLayout(card);
        cardLayout->setContentsMargins(4, 4, 4, 4);
        QToolButton *b = iconButton(card, glyph, tip, 20);
        b->setObjectName(QString::fromLatin1(name));
        // The button shows just an icon, so the tip doubles as its name for screen readers.
        b->setAccessibleName(tip);
        cardLayout->addWidget(b);
        buttonColumn_->addWidget(card, 0, Qt::AlignRight);
        return b;
    };
    QToolButton *settings = smallButton("mapSettingsButton", KvoGlyph::gear,
                                        kestrova::tr(QStringLiteral("Térkép-beállítások")));
    connect(settings, &QToolButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("map settings"), [this] { return mapSettings(); });
    });
    QToolButton *share = smallButton("shareButton", KvoGlyph::share,
                                     kestrova::tr(QStringLiteral("Nézőképes megosztás")));
    connect(share, &QToolButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("map share"), [this] { return shareDialog(); });
    });
    QToolButton *pdfButton = smallButton("mapPdfButton", static_cast<KvoGlyph>(0xF226),
                                         kestrova::tr(QStringLiteral("Térkép PDF")));
    connect(pdfButton, &QToolButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("map pdf"), [this] { return mapPdf(); });
    });

    info_ = new MapInfoPanel(this);
    // Hidden until a drawing is selected; layoutOverlays places it only while it is visible.
    info_->hide();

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
    // Runs the same load as the start of the screen. A press while one is running raises loadGen,
    // and the older run then stops at its next check.
    connect(refresh, &QToolButton::clicked, this,
            [this] { launchBound(this, QStringLiteral("project map"), [this] { return load(); }); });
}

// A new size moves the overlays only; the items on the map depend on state_ and need no rebuild.
void MapView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    layoutOverlays();
}

// Places the overlays by hand, as they float over the map and belong to no layout. The order
// matters: the buttons hang below the style card, the toolbar fits between the sidebar and that
// card, and the info panel starts below the buttons, so each needs the final geometry of the ones
// before it.
void MapView::layoutOverlays() {
    const int w = width(), h = height();
    state_.mapCtrl->setGeometry(rect());
    sidebar_->setGeometry(kEdge, kEdge, MapSidebarPanel::kWidth, std::max(0, h - 2 * kEdge));
    opener_->adjustSize();
    opener_->move(kEdge, kEdge);

    styleCard_->adjustSize();
    styleCard_->move(w - kEdge - styleCard_->width(), kEdge);
    buttonHost_->adjustSize();
    // QRect::bottom() is the last pixel row inside the rectangle, so adding 9 leaves a gap of 8: a
    // card from 14 to 53 puts the buttons at 62.
    buttonHost_->move(w - kEdge - buttonHost_->width(), styleCard_->geometry().bottom() + 9);
    buttonHost_->setVisible(buttonColumn_->count() > 0);

    // The toolbar is centred in the band between the sidebar and the style chooser; where it
    // does not fit there it takes the row below, narrowed to icons.
    {
        // Example: in a window 1000 wide with the sidebar open, its last column is 14 + 258 - 1 =
        // 271, so the band starts at 285. A style card 200 wide stands at 786 and ends the band at
        // 772. A toolbar of 400 fits into these 487 pixels and goes to 285 + 43 = 328.
        const int bandLeft = (state_.sidebarOpen ? sidebar_->geometry().right()
                                                 : opener_->geometry().right()) +
                             kEdge;
        const int bandRight = styleCard_->x() - kEdge;
        // Measured in its wide form each time. Starting from the current form would keep the
        // toolbar narrow after the window has grown again.
        toolbar_->setCompact(false);
        toolbar_->adjustSize();
        if (toolbar_->width() <= bandRight - bandLeft) {
            toolbar_->move(bandLeft + (bandRight - bandLeft - toolbar_->width()) / 2, kEdge);
        } else {
            // In the lower row the style card is no longer in the way, so the room reaches to the
            // right edge: 701 pixels in the same example, where a toolbar of 500 keeps its texts.
            const int room = w - kEdge - bandLeft;
            if (toolbar_->width() > room) {
                toolbar_->setCompact(true);
                toolbar_->adjustSize();
            }
            // When even the narrow toolbar is wider than the room it starts at bandLeft and runs
            // over to the right, not under the sidebar.
            toolbar_->move(bandLeft + std::max(0, (room - toolbar_->width()) / 2),
                           styleCard_->geometry().bottom() + 9);
            // The toolbar now takes the row in which the buttons began, so they move below it.
            buttonHost_->move(buttonHost_->x(), toolbar_->geometry().bottom() + 9);
        }
    }
    // The readout and the error card stand centred over the map beside the sidebar, clear of
    // the buttons at the bottom right.
    const int mapLeft = state_.sidebarOpen ? sidebar_->geometry().right() + kEdge : kEdge;
    readout_->adjustSize();
    {
        // The refresh card gets its size only further down, hence its size hint here.
        const int right = w - 60 - refreshCard_->sizeHint().width() - kEdge;
        // The room is at least the readout's own width, so the centring offset does not turn
        // negative and a narrow window puts the readout at mapLeft.
        const int room = std::max(readout_->width(), right - mapLeft);
        readout_->move(std::max(mapLeft, mapLeft + (room - readout_->width()) / 2),
                       h - 20 - readout_->height());
    }
    // updateOverlays shows or hides the panel before it calls this, so the test already sees the
    // new selection.
    if (info_->isVisible()) {
        info_->adjustSize();
        // Below the buttons of the right edge, so none of them is covered.
        const int top = std::max(74, buttonHost_->geometry().bottom() + 9);
        info_->move(w - kEdge - info_->width(), top);
    }

    refreshCard_->adjustSize();
    refreshCard_->move(w - 60 - refreshCard_->width(), h - kEdge - refreshCard_->height());
    loaderCard_->adjustSize();
    loaderCard_->move(w - kEdge - loaderCard_->width() + 4,
                      h - kEdge - loaderCard_->height());
    // The refresh button keeps its place; the indicator stands to its right, so neither covers
    // the other.
    loaderCard_->move(refreshCard_->geometry().right() + 8, loaderCard_->y());

    const int left = mapLeft;
    const int right = w - 60 - refreshCard_->width() - kEdge;
    // Keeps the card between 160 and 520 pixels wide. With a window of 1000, the sidebar open and
    // a refresh card of 40 the room runs from 285 to 886: of these 601 pixels the card takes 520
    // and stands at 325.
    const int room = std::max(160, right - left);
    const int errorWidth = std::min(520, room);
    // The width is fixed before adjustSize because the text wraps, and its height follows from the
    // width.
    errorCard_->setFixedWidth(errorWidth);
    errorCard_->adjustSize();
    errorCard_->move(left + (room - errorWidth) / 2, h - 24 - errorCard_->height());
}

// ---- Drawing --------------------------------------------------------------------------------

void MapView::redraw() {
    // Redraws are frequent, after taps, pin groups and zoom steps, so the tile address is set only
    // when the style differs from the one shown.
    if (shownStyle_ != state_.style) {
        shownStyle_ = state_.style;
        state_.mapCtrl->setTileUrlTemplate(MapboxConfig::tileUrl(state_.style));
    }
    rebuildItems();
    updateOverlays();
    // Sent last, when both the map items and the overlays match state_.
    emit redrawn();
}

// Turns state_ into the three item lists of the map. The lists are built from nothing each time
// and replace the old ones as a whole at the end, so a removed item needs no handling of its own;
// only the markers of locations and annexes come from the cache.
void MapView::rebuildItems() {
    const MapViewState &s = state_;
    QList<MapPolygon> polygons;
    QList<MapPolyline> polylines;
    QList<MapMarker> markers;

    for (const MapFeature &f : s.features) {
        // Fewer than three corners enclose nothing, so such an area is left out, just like one
        // whose layer is hidden.
        if (f.tipus != MapFeatureTipus::polygon || f.coords.size() < 3 || !s.layerShown(f))
            continue;
        const bool selected = s.selectedId == f.id;
        const QColor colour = QColor::fromRgba(map_colours::featureColor(f, s.layers));
        MapPolygon poly;
        poly.points = f.coords;
        QColor fill = colour;
        // The selected area stands out by a denser fill as well as by its wider border.
        fill.setAlphaF(selected ? 0.42 : 0.25);
        poly.fillColor = fill;
        poly.borderColor = colour;
        poly.borderWidth = selected ? 4.0 : 2.5;
        poly.value = itemValue("f", f.id);
        polygons.append(poly);
    }
    // An area in progress shows in three steps: one point is just a handle, two points are joined
    // by the plain line further down, and from three on it is filled here.
    if (s.tool == MapTool::polygon && s.draft.size() >= 3) {
        MapPolygon draft;
        draft.points = s.draft;
        draft.fillColor = QColor::fromRgba(0x33212121);
        draft.borderColor = map_markers::inkColor();
        draft.borderWidth = 2.0;
        draft.interactive = false;
        polygons.append(draft);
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

    if ((s.tool == MapTool::line || s.tool == MapTool::measure) && s.draft.size() >= 2) {
        MapPolyline draft;
        draft.points = s.draft;
        draft.color = s.tool == MapTool::line ? KvoInk::text2() : map_markers::inkColor();
        draft.width = 3.0;
        // The nearly zero dash becomes a dot only through the round cap; with a flat cap there
        // would be next to nothing to see.
        draft.dashPattern = {0.01, 7.0};  // round dots
        draft.cap = Qt::RoundCap;
        draft.interactive = false;
        polylines.append(draft);
    } else if (s.tool == MapTool::polygon && s.draft.size() == 2) {
        MapPolyline draft;
        draft.points = s.draft;
        draft.color = map_markers::inkColor();
        draft.width = 3.0;
        draft.interactive = false;
        polylines.append(draft);
    }

    MarkerCache &cache = *markerCache_;
    cache.begin();
    const QRgb ring = map_markers::panelColor().rgba();
    const QRgb ink = map_markers::inkColor().rgba();
    if (s.showPool) {
        // Worked out once and used for both loops, so pins and labels cover the same locations.
        const QList<MapPlacedLocation> shown = s.visible();
        for (const MapPlacedLocation &p : shown) {
            const Location &loc = p.loc;
            const QColor colour = statusColor(loc.status, loc.custom_color);
            markers.append(cache.get(MarkerCache::LocationPin, loc.id,
                                     MarkerCache::look(p.pos, colour.rgba(), ring), [&] {
                                         MapMarker pin = map_markers::locationPin(p.pos, colour);
                                         // The value is set inside the builder and so is kept with
                                         // the cached marker. It cannot grow stale, because the
                                         // cache entry belongs to this very id.
                                         pin.value = itemValue("loc", loc.id);
                                         return pin;
                                     }));
        }
        if (s.showLabels) {
            for (const MapPlacedLocation &p : shown) {
                const QString name = p.loc.displayNev();
                if (name.isEmpty()) continue;
                markers.append(cache.get(
                    MarkerCache::LocationLabel, p.loc.id,
                    MarkerCache::look(p.pos, ink, ring, 0, name),
                    [&] { return map_markers::locationLabel(p.pos, name); }));
            }
        }
    }

    // Does not depend on showPool: annexes can stand on the map while the pins of the locations
    // are switched off.
    const QList<MapPlacedAnnex> annexes = s.visibleAnnex();
    for (const MapPlacedAnnex &a : annexes) {
        const QRgb colour = map_colours::annexPinSzin(a.annex, s.layers, s.annexState);
        const KvoGlyph glyph = annexIkon(a.annex.tipus);
        markers.append(cache.get(
            MarkerCache::AnnexPin, a.annex.id,
            MarkerCache::look(a.pos, colour, ring, int(glyph)), [&] {
                MapMarker pin = map_markers::annexPin(a.pos, QColor::fromRgba(colour), glyph);
                pin.value = itemValue("annex", a.annex.id);
                return pin;
            }));
    }
    if (s.showLabels) {
        for (const MapPlacedAnnex &a : annexes) {
            // An annex without a name is labelled with its type, whereas a location without one
            // gets no label.
            const QString name = a.annex.nev.trimmed();
            const QString label = name.isEmpty() ? annexTipusCimke(a.annex.tipus) : name;
            // The location's name is part of the look, so renaming the location rebuilds the
            // labels of its annexes.
            const QString locationName = a.loc.displayNev();
            markers.append(cache.get(
                MarkerCache::AnnexLabel, a.annex.id,
                MarkerCache::look(a.pos, ink, ring, 0, label, locationName),
                [&] { return map_markers::annexLabel(a.pos, label, locationName); }));
        }
    }
    // Has to follow the last get. Earlier, the markers not yet asked for in this redraw would be
    // dropped and built again.
    cache.prune();

    for (const MapFeature &f : s.features) {
        if (f.tipus != MapFeatureTipus::pin || f.coords.isEmpty() || !s.layerShown(f)) continue;
        // Drawn pins do not go through the cache; they are built at each redraw with their current
        // colour, icon and selection.
        MapMarker pin = map_markers::featurePin(
            f.coords.first(), QColor::fromRgba(map_colours::featureColor(f, s.layers)),
            map_markers::pinGlyph(f.ikon.value_or(QString())), s.selectedId == f.id);
        pin.value = itemValue("f", f.id);
        markers.append(pin);
    }

    for (qsizetype i = 0; i < s.draft.size(); ++i) {
        // The flag marks the newest point of the draft, and for a selected drawing below it marks
        // the chosen corner.
        MapMarker h = map_markers::handle(s.draft[i], i == s.draft.size() - 1, 14);
        // Draft handles carry no value and take no hits, unlike the corners below, which onTapped
        // has to recognise.
        h.interactive = false;
        markers.append(h);
    }
    // A pin has a single point and gets no corner handles; its move is pending through movePin
    // instead.
    if (const MapFeature *sel = s.selected(); sel && sel->tipus != MapFeatureTipus::pin) {
        for (qsizetype i = 0; i < sel->coords.size(); ++i) {
            MapMarker h = map_markers::handle(sel->coords[i], s.vertexIdx == int(i), 16);
            // Here the number is the index of the corner and not an id; onTapped stores it as
            // vertexIdx, which counts within the selected drawing.
            h.value = itemValue("h", i);
            markers.append(h);
        }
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
    // The index is set only when it differs, which also covers a style restored from the settings
    // that the user did not pick in this box.
    if (index >= 0 && styleBox_->currentIndex() != index) styleBox_->setCurrentIndex(index);
    toolbar_->sync(s);
    if (const MapFeature *sel = s.selected()) {
        info_->sync(*sel);  // what was typed for another drawing is saved for it first
        info_->show();
    } else {
        // The selection went ("×", a tool, a tap beside): what is typed is saved before the
        // panel hides.
        info_->commitTyped();
        info_->hide();
    }
    readout_->setVisible(s.tool == MapTool::measure && !s.draft.isEmpty());
    readoutText_->setText(measureText());
    readoutText_->setStyleSheet(QStringLiteral("color: %1; font-weight: 700; font-size: 14px;")
                                    .arg(map_markers::inkColor().name()));
    loaderCard_->setVisible(s.loading);
    // A running load hides the error card, so a new attempt does not stand beside an old failure.
    errorCard_->setVisible(!s.loading && s.error.has_value());
    // The cache's own offline text in the interface's language; other failures as they came.
    QString shownError = s.error.value_or(QString());
    if (shownError == NoCachedDataError::text())
        shownError = pick(hu, "offline és nincs mentett adat", "offline and no saved data");
    errorText_->setText(shownError);

    // A closed sidebar is not kept up to date. That is enough because setSidebarOpen redraws after
    // setting the flag, which fills the sidebar as it opens.
    if (s.sidebarOpen) sidebar_->sync();
    // After the texts and the visibility above, as the sizes of the panels follow from them.
    layoutOverlays();
    for (QWidget *w : {static_cast<QWidget *>(toolbar_), static_cast<QWidget *>(readout_),
                       static_cast<QWidget *>(info_),
                       static_cast<QWidget *>(styleCard_), static_cast<QWidget *>(refreshCard_),
                       static_cast<QWidget *>(loaderCard_), static_cast<QWidget *>(errorCard_)}) {
        // Each raise puts its widget on top of the ones before, so the order of the list is the
        // stacking order, with the error card uppermost.
        w->raise();
    }
}

// ---- Interaction ----------------------------------------------------------------------------

void MapView::onTapped(const MapPointerEvent &event) {
    // The value of the hit names the item. Only markers with a known prefix are answered here; a
    // tap on a line, an area or the bare map goes on to onMapTap with its coordinate.
    const QString value = event.hit.value.toString();
    if (event.hit.kind == MapHit::Kind::Marker) {
        if (value.startsWith(QLatin1String("f:"))) {
            // A drawn pin: selected, any pending move dropped.
            state_.selectedId = value.mid(2).toLongLong();
            // The index counted the corners of the drawing selected before and would mean nothing
            // for this one.
            state_.vertexIdx.reset();
            state_.movePin = false;
            redraw();
            return;
        }
        if (value.startsWith(QLatin1String("h:"))) {
            // A corner of the selected drawing: chosen for the next tap, or let go.
            const int index = value.mid(2).toInt();
            // Tapping corner 2 stores 2, and tapping it again clears it. A pending pin move is
            // dropped as well, so the next tap has one meaning.
            state_.vertexIdx = state_.vertexIdx == index ? std::nullopt : std::optional(index);
            state_.movePin = false;
            redraw();
            return;
        }
        // Location and annex pins answer with their own cards.
        if (value.startsWith(QLatin1String("loc:"))) {
            const qint64 id = value.mid(4).toLongLong();
            for (const MapPlacedLocation &p : state_.pins) {
                if (p.loc.id != id) continue;
                // Copied out of the list, since a load may clear state_.pins while the card is
                // open.
                const Location loc = p.loc;
                launchBound(this, QStringLiteral("map card"), [this, loc] { return showPin(loc); });
                break;
            }
            // Returns also when the id was not found, for instance because a load has just cleared
            // the pins; the tap must not count as one on the bare map.
            return;
        }
        if (value.startsWith(QLatin1String("annex:"))) {
            const qint64 id = value.mid(6).toLongLong();
            for (const MapPlacedAnnex &a : state_.annexPins) {
                if (a.annex.id != id) continue;
                const LocationAnnex annex = a.annex;
                const Location loc = a.loc;
                launchBound(this, QStringLiteral("map card"),
                            [this, annex, loc] { return showAnnex(annex, loc); });
                break;
            }
            return;
        }
    }
    // Only the coordinate is taken along, so the coroutine does not depend on the event after this
    // function returns.
    const LatLng point = event.coordinate;
    launchBound(this, QStringLiteral("project map tap"),
                [this, point] { return saidWhenRefused(onMapTap(point)); });
}

void MapView::onCameraChanged() {
    state_.zoom = state_.mapCtrl->zoom();
    const bool labels = state_.zoom >= kLabelZoom;
    // Redraws only when the label limit is crossed: from 11.8 to 12.0 it does, from 12.0 to 13.5
    // it does not. Without this test each step of a pan or zoom would rebuild the items.
    if (labels == state_.showLabels) return;
    state_.showLabels = labels;
    redraw();
}

// ---- Preferences ----------------------------------------------------------------------------

void MapView::loadStyle() {
    const auto store = AppPaths::settings();
    const QString style = store->value(kStyleKey).toString();
    // A stored id counts only if both lists know it; otherwise the default style stays.
    if (MapboxConfig::isKnownStyle(style) && MapViewState::styles().contains(style))
        state_.style = style;
    // A missing key would read as false and close the sidebar on the first start, so the default
    // is replaced only by a stored value.
    if (store->contains(kSidebarKey)) state_.sidebarOpen = store->value(kSidebarKey).toBool();
    if (store->contains(kAnnexKey)) state_.annexOn = store->value(kAnnexKey).toBool();
}

void MapView::saveStyle(const QString &styleId) {
    saveUiPref(kStyleKey, styleId);
}

void MapView::chooseStyle(const QString &styleId) {
    // An id outside the offered styles changes neither the map nor the stored choice.
    if (!MapViewState::styles().contains(styleId)) return;
    state_.style = styleId;
    // The map changes before the choice is written, so the user does not wait for the setting;
    // setSidebarOpen keeps the same order.
    redraw();
    saveStyle(styleId);
}

void MapView::setSidebarOpen(bool open) {
    state_.sidebarOpen = open;
    redraw();
    saveUiPref(kSidebarKey, open);
}

// ---- Loading --------------------------------------------------------------------------------

struct MapView::Placing {
    QList<Location> locations;
    QList<std::optional<LatLng>> points;  // one per location
    QList<qsizetype> todo;                // the locations to look up, in list order
    qsizetype next = 0;
    int foundSinceShown = 0;
};

// Loads in steps, each painted as it is ready: layers and drawings, the stored points, the places
// found by text, then the annexes. A failure of the layers does not stop the pins, while a failure
// of the locations ends the load with an error text.
QCoro::Task<> MapView::load() {
    if (!state_.svc) co_return;
    QPointer<MapView> self(this);
    // The services outlive the screen for the rest of this load.
    const std::shared_ptr<MapFeaturesService> svc = state_.svc;
    const std::shared_ptr<LocationService> locSvc = state_.locSvc;
    const std::shared_ptr<GeocodeService> geo = state_.geo;
    const int gen = ++state_.loadGen;
    // self is tested first, because state_ belongs to the screen and must not be read once that is
    // gone.
    const auto current = [&] { return self && state_.loadGen == gen; };

    state_.loading = true;
    state_.error.reset();
    // The pins go at once, while layers and drawings stay on the map until their successors have
    // arrived.
    state_.pins.clear();
    state_.annexPins.clear();
    redraw();

    try {
        // Both lists are fetched into locals and stored together. If the second fetch throws, the
        // old layers remain with the old drawings instead of being mixed with new ones.
        QList<MapLayerRow> layers = co_await svc->fetchLayers();
        QList<MapFeature> features = co_await svc->fetchFeatures();
        if (current()) {
            state_.layers = std::move(layers);
            state_.features = std::move(features);
            // The first layer becomes the active one only when none is set, so a refresh keeps the
            // user's layer.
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
    std::shared_ptr<AnnexReads> annexReads;
    try {
        LocationFetchOptions options;
        options.withStatus = true;
        const std::optional<QString> teamId = currentTeamId();
        // Shared with the lanes, so the list lives until the last of them has ended.
        auto work = std::make_shared<Placing>();
        work->locations = co_await locSvc->fetchAll(teamId, options);
        if (!current()) co_return;
        // Every stored point shows at once; the places without one are looked up a few at a
        // time behind the first paint, and their pins come as they are found.
        work->points.resize(work->locations.size());
        for (qsizetype i = 0; i < work->locations.size(); ++i) {
            const Location &loc = work->locations[i];
            // Both coordinates have to be present; a location with just one of them is looked up
            // like one without any.
            if (loc.lat && loc.lng) work->points[i] = LatLng{*loc.lat, *loc.lng};
            else work->todo.append(i);
        }
        showPlaced(*work);
        redraw();
        // The annexes of every listed location are read while the places are looked up; those
        // of locations that end up without a point are left out when the annex pins are made.
        QList<qint64> ids;
        ids.reserve(work->locations.size());
        for (const Location &loc : work->locations) ids.append(loc.id);
        annexReads = std::make_shared<AnnexReads>();
        std::vector<QCoro::Task<>> lanes;
        lanes.reserve(kGeocodeLanes + 1);
        lanes.push_back(readAnnexes(std::move(ids), annexReads));
        // A QCoro task starts to run when it is called, so the annex read and the twelve look-up
        // lanes are all under way before the first is awaited below.
        for (int k = 0; k < kGeocodeLanes; ++k) lanes.push_back(placeFromText(gen, work));
        // Every lane is awaited, also when one of them failed.
        std::exception_ptr laneFailure;
        for (QCoro::Task<> &lane : lanes) {
            try {
                co_await std::move(lane);
            } catch (...) {
                // The first failure is kept and thrown after the loop, so the load does not report
                // an error while other lanes are still at work.
                if (!laneFailure) laneFailure = std::current_exception();
            }
        }
        if (laneFailure) std::rethrow_exception(laneFailure);
        if (!current()) co_return;
        // Brings in the places found since the last full group, which no lane has shown yet.
        showPlaced(*work);
        // The loading sign goes when the places are done; the annexes follow without it.
        state_.loading = false;
        redraw();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // An outdated run leaves the error, the loading flag and the signal to the newer one.
        if (current()) {
            state_.error = errorText(failure);
            state_.loading = false;
            redraw();
            emit loadFinished();
        }
        co_return;
    }
    // A failure inside is handled there, so loadFinished also comes when no annex could be read.
    co_await loadAnnexes(gen, annexReads);
    if (current()) emit loadFinished();
}

// Rebuilds the pins in the order of the locations and skips those without a point, so their order
// does not depend on which look-up ended first.
void MapView::showPlaced(const Placing &work) {
    state_.pins.clear();
    state_.pins.reserve(work.locations.size());
    for (qsizetype i = 0; i < work.locations.size(); ++i)
        if (work.points[i]) state_.pins.append({work.locations[i], *work.points[i]});
}

QCoro::Task<> MapView::placeFromText(int generation, std::shared_ptr<Placing> work) {
    QPointer<MapView> self(this);
    const auto current = [&] { return self && state_.loadGen == generation; };
    const std::shared_ptr<LocationService> locSvc = state_.locSvc;
    const std::shared_ptr<GeocodeService> geo = state_.geo;
    while (current() && work->next < work->todo.size()) {
        // Nothing is awaited between reading next and raising it, so two lanes cannot take the
        // same location.
        const qsizetype i = work->todo[work->next++];
        const Location loc = work->locations[i];
        // The place text, or the name when the place is blank.
        QString text = loc.hely.value_or(QString()).trimmed();
        if (text.isEmpty()) text = loc.nev.value_or(QString()).trimmed();
        // Without a place or a name there is nothing to search for; the location stays without a
        // pin.
        if (text.isEmpty()) continue;
        std::optional<LatLng> point = co_await geo->geocode(text);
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
            // Someone placed the location meanwhile: its stored point stays, and the pin goes
            // there.
            if (!taken) {
                // Cleared before the read: if that fails or finds no coordinates, the location
                // gets no pin in this load instead of one at a point that was not stored.
                point.reset();
                try {
                    const QList<qint64> ids{loc.id};
                    QCoro::Task<QList<Location>> read = locSvc->fetchByIds(ids);
                    const QList<Location> stored = co_await std::move(read);
                    if (!current()) co_return;
                    if (!stored.isEmpty() && stored.first().lat && stored.first().lng)
                        point = LatLng{*stored.first().lat, *stored.first().lng};
                } catch (...) {
                    // Not read now: the next load shows it.
                }
                if (!current()) co_return;
            }
        }
        if (!point) continue;
        work->points[i] = point;
        // The found pins show in groups: every redraw hands the map all of its markers again.
        if (++work->foundSinceShown >= kPinsPerRedraw) {
            // The counter belongs to all lanes together, so a group is 50 pins of the whole load
            // and not of one lane.
            work->foundSinceShown = 0;
            showPlaced(*work);
            redraw();
        }
    }
}

// Reads the annex states and the annexes, and keeps a failure of either in its own field instead
// of throwing. That way a failed read does not count as a lane failure in load, and loadAnnexes
// can still use the half that worked.
QCoro::Task<> MapView::readAnnexes(QList<qint64> ids, std::shared_ptr<AnnexReads> out) {
    // The services are copied before the first wait, and after it only these copies and out are
    // used, so the read can finish without the screen.
    const std::shared_ptr<MapFeaturesService> svc = state_.svc;
    const std::shared_ptr<LocationAnnexService> annexSvc = state_.annexSvc;
    try {
        out->states = co_await svc->fetchAnnexState();
    } catch (...) {
        out->statesError = std::current_exception();
    }
    try {
        out->byLocation = co_await annexSvc->fetchForMany(std::move(ids));
    } catch (...) {
        out->byLocationError = std::current_exception();
    }
}

QCoro::Task<> MapView::loadAnnexes(int generation, std::shared_ptr<const AnnexReads> reads) {
    QPointer<MapView> self(this);
    const auto current = [&] { return self && state_.loadGen == generation; };
    // Annexes are shown through the locations on the map, so without pins there is nothing to do.
    if (!current() || state_.pins.isEmpty()) co_return;
    const std::shared_ptr<MapFeaturesService> svc = state_.svc;
    const std::shared_ptr<LocationAnnexService> annexSvc = state_.annexSvc;
    const std::shared_ptr<GeocodeService> geo = state_.geo;

    try {
        MapAnnexStates states;
        // Without earlier reads the states are fetched here, and the annexes likewise below.
        if (!reads) {
            states = co_await svc->fetchAnnexState();
        } else if (reads->statesError) {
            // Thrown again so that an early read and a read made here fail into the same handler.
            std::rethrow_exception(reads->statesError);
        } else {
            states = reads->states;
        }
        if (current()) {
            state_.annexState = std::move(states);
            redraw();
        }
    } catch (...) {
        // The annexes are shown with their defaults.
    }
    if (!current()) co_return;

    try {
        // A copy, because state_.pins may be rebuilt by a newer load while an address is being
        // looked up.
        const QList<MapPlacedLocation> placed = state_.pins;
        QList<qint64> ids;
        ids.reserve(placed.size());
        for (const MapPlacedLocation &p : placed) ids.append(p.loc.id);
        AnnexesByLocation byLocation;
        if (!reads) {
            byLocation = co_await annexSvc->fetchForMany(ids);
        } else if (reads->byLocationError) {
            std::rethrow_exception(reads->byLocationError);
        } else {
            byLocation = reads->byLocation;
        }
        if (byLocation.isEmpty()) co_return;
        QList<MapPlacedAnnex> found;
        // Goes through the placed locations and not through the read result, which may also hold
        // annexes of locations that got no pin.
        for (const MapPlacedLocation &p : placed) {
            if (!current()) co_return;
            for (const LocationAnnex &annex : byLocation.value(p.loc.id)) {
                std::optional<LatLng> point;
                if (annex.lat && annex.lng) {
                    point = LatLng{*annex.lat, *annex.lng};
                } else {
                    // The address is the only text searched for an annex; without one, or without
                    // a result, the annex gets no pin. These look-ups run one after the other, not
                    // in lanes.
                    const QString address = annex.cim.value_or(QString()).trimmed();
                    if (address.isEmpty()) continue;
                    point = co_await geo->geocode(address);
                    if (!point) continue;
                    bool taken = false;
                    try {
                        const qint64 id = annex.id;
                        const double lat = point->lat, lng = point->lng;
                        taken = co_await annexSvc->setLatLngIfUnset(id, lat, lng);
                    } catch (...) {
                        // Shown anyway; looked up again next time.
                        taken = true;
                    }
                    // Someone placed the annex meanwhile: its stored point stays, and the next
                    // load shows it there.
                    if (!taken) continue;
                }
                found.append({annex, p.loc, *point});
            }
        }
        if (!current()) co_return;
        // The annex pins appear together in one redraw, and only if no newer load has started.
        state_.annexPins = std::move(found);
        redraw();
    } catch (...) {
        // The annex pins stay as they were.
    }
}
