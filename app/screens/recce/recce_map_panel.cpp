/*
 * Lets the user add a team's pool locations to a recce by tapping pins on a map. The state object
 * gathers folders and pins and emits changed as they arrive; the panel answers by bringing its
 * widgets up to date from the state in refresh(), while style, folder and tap choices go back
 * through the state's methods. The taken set decides what is hidden, so an added location
 * disappears without being removed from the pins. The loading and adding coroutines can resume
 * after the panel has gone, so they hold a guarded pointer and test it after an await before
 * touching the state again.
 */
#include "screens/recce/recce_map_panel.h"

#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/app_paths.h"
#include "core/config.h"
#include "core/ui_prefs.h"
#include "platform/mapview/map_view.h"
#include "screens/locations/picker_texts.h"
#include "screens/projectmap/map_view.h"
#include "services/frame/run_reported.h"
#include "services/geo/geocode_service.h"
#include "services/locations/location_service.h"
#include "services/locations/status_service.h"
#include "services/recce/recce_service.h"
#include "services/session/team_context.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_loader.h"
#include "theme/theme.h"
#include "widgets/snack_bar.h"

using PickerTexts::pick;

namespace {

// Read by loadStyle() and written by chooseStyle(), which must keep sharing one key for the choice
// to survive a restart.
const QString kStyleKey = QStringLiteral("map_style");

// A missing text and one of blanks only both come back empty, so callers need a single isEmpty()
// test before falling back to another field.
QString trimmedOrEmpty(const std::optional<QString> &text) {
    return text ? text->trimmed() : QString();
}

// The icon is a character of the icon font, centred in a box twice its size so that it has room
// around it. With centre (65, 20) and px 40 the box starts at (25, -20) and is 80 by 80.
void drawGlyph(QPainter &p, KvoGlyph glyph, const QPointF &centre, double px,
               const QColor &color) {
    QFont font(KvoIcons::family());
    font.setPixelSize(int(px));
    p.setFont(font);
    p.setPen(color);
    const QRectF box(centre.x() - px, centre.y() - px, 2 * px, 2 * px);
    p.drawText(box, Qt::AlignCenter, QString(QChar(char16_t(glyph))));
}

// A compact drop-down with a leading icon, the look both of the panel's choices share.
QComboBox *dropdown(KvoGlyph glyph, const QString &name, QWidget *parent, QHBoxLayout *row) {
    auto *frame = new QFrame(parent);
    frame->setObjectName(name + QStringLiteral("Box"));
    auto *l = new QHBoxLayout(frame);
    l->setContentsMargins(8, 0, 0, 0);
    l->setSpacing(4);
    auto *icon = new QLabel(frame);
    icon->setPixmap(KvoIcons::pixmap(glyph, QColor::fromRgba(Kvo::t(parent).muted), 16));
    l->addWidget(icon);
    auto *box = new QComboBox(frame);
    box->setObjectName(name);
    // The width hint follows the six characters set below and not the longest entry, so a long
    // folder name cannot widen the panel. Longer names are cut with an ellipsis in the open list.
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(6);
    box->setFont(KvoFonts::font(KvoFonts::body(), 12, 500));
    if (auto *view = qobject_cast<QListView *>(box->view())) view->setTextElideMode(Qt::ElideRight);
    l->addWidget(box, 1);
    row->addWidget(frame, 1);
    return box;
}

}  // namespace

// ---- State

RecceMapPanelState::RecceMapPanelState(backend::BackendClient &client, qint64 recceId,
                                       const QList<RecceStop> &stops, Reload reload,
                                       QObject *parent)
    : QObject(parent), client_(client), recceId_(recceId), reload_(std::move(reload)) {
    // Above every stored number, so an added stop never shares one with another day's stop.
    int highest = -1;
    for (const RecceStop &s : stops) {
        highest = std::max(highest, s.sorrend);
        // A stop that is not tied to a pool location has no id to compare, so it hides nothing on
        // the map.
        if (s.locationId) taken.insert(*s.locationId);
    }
    // Stops numbered 0, 1 and 4 give 5; a recce without stops starts at 0, because highest begins
    // at -1.
    nextOrder = highest + 1;
}

void RecceMapPanelState::loadStyle() {
    const QString stored = AppPaths::settings()->value(kStyleKey).toString();
    if (MapboxConfig::isKnownStyle(stored)) style = stored;
    emit changed();
}

// Unknown ids are refused before anything is stored, so what this method saves is a value
// loadStyle() accepts.
void RecceMapPanelState::chooseStyle(const QString &styleId) {
    if (!MapboxConfig::isKnownStyle(styleId)) return;
    style = styleId;
    saveUiPref(kStyleKey, styleId);
    emit changed();
}

// No value means all folders. Only the filter changes here: the pins stay and visible() applies
// it, so switching folders needs no new read.
void RecceMapPanelState::chooseFolder(std::optional<QString> folderId) {
    folderFilter = std::move(folderId);
    emit changed();
}

// Sets a flag and cancels nothing: a request already under way runs on, and the coroutine looks at
// the flag when it resumes.
void RecceMapPanelState::close() {
    closed_ = true;
}

// Appends to folders and pins without clearing them, so it is meant to run once per state. The
// team id is read once at the start, so both reads ask for the same team even if the current team
// changes in between.
QCoro::Task<> RecceMapPanelState::load() {
    QPointer<RecceMapPanelState> self(this);
    const std::optional<QString> teamId = currentTeamId();
    LocationService locations(client_);
    GeocodeService geocoder;
    try {
        const QJsonArray rows = co_await locations.fetchFolders(teamId);
        if (!self || self->closed_) co_return;
        for (const QJsonValue &v : rows) {
            const QJsonObject o = v.toObject();
            const QJsonValue id = o.value(QStringLiteral("id"));
            // The id may arrive as a JSON string or as a number; both become text, so 7 and "7"
            // give the same folder id for the drop-down and the filter.
            const QString text = id.isString() ? id.toString()
                                               : QString::number(id.toVariant().toLongLong());
            self->folders.append({text, o.value(QStringLiteral("nev")).toString()});
        }
        // Announced before the locations are read, so the folder choice is usable while the longer
        // part is still running.
        emit self->changed();

        LocationFetchOptions options;
        options.withStatus = true;
        const QList<Location> all = co_await locations.fetchAll(teamId, options);
        if (!self || self->closed_) co_return;
        // True while pins with stored coordinates have been added but not announced. They are
        // gathered without a signal each, then announced together before the next geocoding, so
        // they need not wait for it. Three located rows followed by one address give one signal
        // for the three and another once the address is found. Located rows at the end are covered
        // by the final signal.
        bool pending = false;
        for (const Location &loc : all) {
            if (self->taken.contains(loc.id)) continue;
            if (loc.lat && loc.lng) {
                self->pins.append({loc, LatLng{*loc.lat, *loc.lng}});
                pending = true;
                continue;
            }
            QString address = trimmedOrEmpty(loc.pontos_cim);
            if (address.isEmpty()) address = loc.hely.value_or(QString());
            if (address.isEmpty()) address = loc.nev.value_or(QString());
            if (address.isEmpty()) continue;
            if (pending) {
                emit self->changed();
                pending = false;
            }
            const std::optional<LatLng> found = co_await geocoder.geocode(address);
            if (!self || self->closed_) co_return;
            // An address that cannot be found just leaves its location without a pin; the loop
            // goes on with the next one.
            if (!found) continue;
            self->pins.append({loc, *found});
            emit self->changed();
        }
    } catch (...) {
        // What was gathered stays; nothing is said.
    }
    // Tested again because an exception jumps over the checks inside the try, and the state may
    // have gone during that very await. Success and failure both pass here, so the loader goes
    // away either way.
    if (!self || self->closed_) co_return;
    self->loading = false;
    emit self->changed();
}

QList<RecceMapPin> RecceMapPanelState::visible() const {
    QList<RecceMapPin> out;
    for (const RecceMapPin &pin : pins) {
        // load() already skips the stops known when it meets them, but a location added later is
        // still in pins and is hidden only by this test.
        if (taken.contains(pin.location.id)) continue;
        if (folderFilter && pin.location.folder_id != *folderFilter) continue;
        out << pin;
    }
    return out;
}

// The location is taken by value because it is used after the awaits, when the caller's object may
// be gone. If the insert throws, nothing is marked as taken and the pin stays on the map.
QCoro::Task<> RecceMapPanelState::add(Location location) {
    QPointer<RecceMapPanelState> self(this);
    // Taken before the first await, so two adds running at once get different numbers, such as 5
    // and 6. A refused insert leaves its number unused, which is only a gap in the order.
    const int order = nextOrder++;
    AddStopOptions options;
    const QString code = trimmedOrEmpty(location.kodnev);
    // The code name wins when it is not blank, then the name, then an empty text.
    options.megnevezes = code.isEmpty() ? location.nev.value_or(QString()) : code;
    options.jelenet = location.set_nev;
    const QString exact = trimmedOrEmpty(location.pontos_cim);
    options.cim = exact.isEmpty() ? location.hely : std::optional<QString>(exact);
    options.locationId = location.id;
    RecceService service(client_);
    co_await service.addStop(recceId_, order, options);
    // Only the object's existence is tested here, not closed_: the stop has been stored by now, so
    // the editor still has to reload.
    if (!self) co_return;
    self->taken.insert(location.id);
    emit self->changed();
    if (self->reload_) {
        QCoro::Task<> reloading = self->reload_();
        co_await std::move(reloading);
    }
    if (!self || self->closed_) co_return;
    emit self->snack(location.displayNev() + QStringLiteral(" → Recce"));
}

// ---- Pin

MapMarker AddPin::marker(const Location &location, const LatLng &position, bool dark) {
    const QColor color = statusColor(location.status, location.custom_color);
    const QString name = location.displayNev();
    const QColor box = dark ? QColor::fromRgba(0xE6073B3B) : QColor(255, 255, 255, 230);
    const QColor ink = dark ? QColor::fromRgba(0xFFE6EFEE) : QColor::fromRgba(0xFF1F2A2A);
    // The box is as wide as its label needs, up to the full width: what is drawn is the same,
    // and neither the picture copied per pin nor the tap area carry empty width.
    const QFont font = KvoFonts::font(KvoFonts::body(), 9, 600);
    const QFontMetricsF fm(font);
    const double textWidth = std::min(fm.horizontalAdvance(name), kWidth - 8);
    // The label takes the text plus 4 on each side, within 40 and 130. A text of 60 gives 68, one
    // of 20 gives 40, and one of 200 is first cut to 122 and gives 130.
    const double width = std::ceil(std::clamp(textWidth + 8, 40.0, kWidth));
    MapMarker m;
    m.position = position;
    m.size = QSizeF(width, kHeight);
    m.alignment = MarkerAlignment::Above;
    // onTapped() reads this id back from the hit to find the pin.
    m.value = location.id;
    // The key holds everything the picture depends on: box and ink follow from dark, the text
    // width from the name. A new input to the drawing must join it, or different pictures would
    // share a key. The name is filled in last so that a percent sign in it is not taken for a
    // placeholder.
    m.spriteKey = QStringLiteral("addpin:%1:%2:%3").arg(color.rgba(), 0, 16).arg(dark).arg(name);
    // Everything is captured by value because the painting happens after this function has
    // returned.
    m.paint = [color, name, box, ink, font, textWidth](QPainter &p, const QRectF &r) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        const double cx = r.width() / 2;
        // The marker: a white one of 40 framing the coloured one of 33, a plus near its top.
        drawGlyph(p, KvoGlyph::place, QPointF(cx, 20), 40, Qt::white);
        drawGlyph(p, KvoGlyph::place, QPointF(cx, 20), 33, color);
        drawGlyph(p, KvoGlyph::plus, QPointF(cx, 15), 13, Qt::white);
        // The name under it, on one line.
        const QFontMetricsF fm(font);
        // With a text of 60 the marker is 68 wide and the label fills it from 0 to 68; with one of
        // 20 it runs from 6 to 34 within 40. It ends at 53, inside the height of 54.
        const QRectF label(cx - textWidth / 2 - 4, 38, textWidth + 8, 15);
        p.setPen(Qt::NoPen);
        p.setBrush(box);
        p.drawRoundedRect(label, 4, 4);
        p.setFont(font);
        p.setPen(ink);
        p.drawText(label, Qt::AlignCenter, fm.elidedText(name, Qt::ElideRight, textWidth));
    };
    return m;
}

// ---- Panel

RecceMapPanel::RecceMapPanel(backend::BackendClient &client, qint64 recceId,
                             const QList<RecceStop> &stops, RecceMapPanelState::Reload reload,
                             std::function<void()> onClose, QWidget *parent)
    : QWidget(parent),
      state_(std::make_unique<RecceMapPanelState>(client, recceId, stops, std::move(reload))),
      onClose_(std::move(onClose)) {
    setObjectName(QStringLiteral("recceMapPanel"));
    // Read once, so the panel keeps the language it was opened in.
    hu_ = PickerTexts::hungarianAt(parent ? parent : this);
    state_->setTextContext(this);
    const KvoTokens &t = Kvo::t(parent ? parent : this);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(6);
    auto *head = new QHBoxLayout;
    head->setContentsMargins(10, 8, 6, 0);
    auto *icon = new QLabel(this);
    icon->setPixmap(KvoIcons::pixmap(KvoGlyph::map, QColor(0x9C6B22), 18));
    head->addWidget(icon);
    auto *title = new QLabel(pick(hu_, "Térképről", "From map"), this);
    title->setObjectName(QStringLiteral("mapPanelTitle"));
    title->setFont(KvoFonts::font(KvoFonts::body(), 14, 700));
    head->addWidget(title, 1);
    auto *close = new QToolButton(this);
    close->setObjectName(QStringLiteral("mapCloseButton"));
    close->setToolTip(pick(hu_, "Vissza", "Back"));
    close->setIcon(KvoIcons::icon(KvoGlyph::close, QColor::fromRgba(t.text2), 18));
    close->setAutoRaise(true);
    connect(close, &QToolButton::clicked, this, [this] {
        if (onClose_) onClose_();
    });
    head->addWidget(close);
    root->addLayout(head);

    auto *choices = new QHBoxLayout;
    choices->setContentsMargins(10, 0, 10, 0);
    choices->setSpacing(8);
    styleChoice_ = dropdown(KvoGlyph::layers, QStringLiteral("styleChoice"), this, choices);
    // The style id travels as item data, so refresh() and the handler below work by id and not by
    // the translated label.
    for (const QString &id : MapboxConfig::knownStyles())
        styleChoice_->addItem(MapView::styleLabel(hu_, id), id);
    folderChoice_ = dropdown(KvoGlyph::folder, QStringLiteral("folderChoice"), this, choices);
    root->addLayout(choices);
    // The activated signal comes only from the user's choice, so the selection refresh() sets in
    // code does not return here as a new choice.
    connect(styleChoice_, &QComboBox::activated, this,
            [this](int index) { state_->chooseStyle(styleChoice_->itemData(index).toString()); });
    connect(folderChoice_, &QComboBox::activated, this, [this](int index) {
        const QVariant v = folderChoice_->itemData(index);
        // The "all folders" entry carries an invalid QVariant, which becomes no filter.
        state_->chooseFolder(v.isValid() ? std::optional<QString>(v.toString()) : std::nullopt);
    });

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(t.hairline).name()));
    root->addWidget(divider);

    map_ = new mapview::MapView(this);
    map_->setObjectName(QStringLiteral("recceMap"));
    map_->setZoomLimits(3, 18);
    map_->setMaxTileZoom(18);
    map_->setBackgroundColor(QColor::fromRgba(0xFFE0E0E0));
    map_->setTileCacheDir(AppPaths::appSupportFile(QStringLiteral("map_tiles")));
    // The camera is set once: on the first pin when there is one already, else on Budapest.
    const QList<RecceMapPin> first = state_->visible();
    map_->moveTo(first.isEmpty() ? RecceMapPanelState::budapest : first.first().position,
                 RecceMapPanelState::kInitialZoom);
    map_->installEventFilter(this);
    connect(map_, &mapview::MapView::tapped, this,
            [this](const MapPointerEvent &e) { onTapped(e); });
    root->addWidget(map_, 1);

    loader_ = new KvoLoader(map_, 82);
    loader_->setObjectName(QStringLiteral("mapLoader"));
    hint_ = new QLabel(map_);
    hint_->setObjectName(QStringLiteral("mapHint"));
    hint_->setFont(KvoFonts::font(KvoFonts::body(), 11.5, 500));
    hint_->setStyleSheet(QStringLiteral("QLabel { color: white; background-color: rgba(0, 0, 0, "
                                        "140); border-radius: 14px; padding: 6px 14px; }"));
    // Taps on the bubble go through to the map, so a pin beneath it can still be reached.
    hint_->setAttribute(Qt::WA_TransparentForMouseEvents);
    hint_->setWordWrap(false);

    // Connected only after the map, loader and hint exist, since refresh() uses all of them, and
    // before loadStyle() and load(), whose signals it has to receive.
    connect(state_.get(), &RecceMapPanelState::changed, this, &RecceMapPanel::refresh);
    connect(state_.get(), &RecceMapPanelState::snack, this, [this](const QString &text) {
        if (isVisible()) showSnackBar(window(), text);
    });
    state_->loadStyle();
    refresh();
    launchBound(this, QStringLiteral("recce map panel"), [this] { return state_->load(); });
}

RecceMapPanel::~RecceMapPanel() {
    // Runs before state_ itself is destroyed, as members go after the destructor body.
    state_->close();
}

// The number counts the visible pins, so it follows the folder filter and falls with an add: 12
// pins of which 2 are taken show 10.
QString RecceMapPanel::hintText() const {
    if (state_->loading) return QStringLiteral("…");
    return QString::number(state_->visible().size()) + QStringLiteral(" · ") +
           pick(hu_, "Koppints egy pin-re, hogy a recce-hez add.",
                "Tap a pin to add it to the recce.");
}

// Runs on every change, possibly once per geocoded address, so tiles, folder entries and markers
// are set anew only when they differ from what is shown.
void RecceMapPanel::refresh() {
    const RecceMapPanelState &s = *state_;
    if (shownStyle_ != s.style) {
        shownStyle_ = s.style;
        map_->setTileUrlTemplate(MapboxConfig::tileUrl(s.style));
    }
    {
        const QSignalBlocker block(styleChoice_);
        // findData() gives -1 for an id not in the list; the first entry is selected then.
        styleChoice_->setCurrentIndex(std::max(0, styleChoice_->findData(s.style)));
    }
    {
        const QSignalBlocker block(folderChoice_);
        // The extra one is the "all folders" entry: three folders need four entries. Comparing
        // counts is enough because load() only appends folders; replacing one by another would
        // need a different test.
        if (folderChoice_->count() != s.folders.size() + 1) {
            folderChoice_->clear();
            folderChoice_->addItem(pick(hu_, "Összes mappa", "All folders"), QVariant());
            for (const RecceMapPanelState::Folder &f : s.folders)
                folderChoice_->addItem(f.nev, f.id);
        }
        const int at = s.folderFilter ? folderChoice_->findData(*s.folderFilter) : 0;
        folderChoice_->setCurrentIndex(std::max(0, at));
    }

    const QList<RecceMapPin> shown = s.visible();
    QList<qint64> ids;
    ids.reserve(shown.size());
    for (const RecceMapPin &pin : shown) ids << pin.location.id;
    const bool dark = Kvo::isDarkAt(this);
    // Ids in order stand for the whole pins, since load() appends pins and does not edit them. A
    // change to a pin's name, colour or position under the same id would not be redrawn by this
    // test.
    if (ids != shownPins_ || dark != shownDark_) {
        shownPins_ = ids;
        shownDark_ = dark;
        QList<MapMarker> markers;
        markers.reserve(shown.size());
        for (const RecceMapPin &pin : shown)
            markers << AddPin::marker(pin.location, pin.position, dark);
        map_->setMarkers(markers);
    }
    loader_->setVisible(s.loading);
    hint_->setText(hintText());
    placeOverlays();
}

void RecceMapPanel::placeOverlays() {
    const QSize area = map_->size();
    loader_->resize(82, 82);
    loader_->move((area.width() - 82) / 2, (area.height() - 82) / 2);
    // Returns the bubble to its natural size first, so one narrowed earlier can widen again when
    // the map grows.
    hint_->adjustSize();
    // Keeps 8 free on each side: a hint of 400 on a map 320 wide becomes 304 and starts at 8. The
    // inner maximum stops the width going negative while the map is still tiny.
    const int w = std::min(hint_->width(), std::max(0, area.width() - 16));
    hint_->resize(w, hint_->height());
    hint_->move((area.width() - w) / 2, area.height() - 8 - hint_->height());
    hint_->raise();
    loader_->raise();
}

void RecceMapPanel::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    placeOverlays();
}

bool RecceMapPanel::eventFilter(QObject *watched, QEvent *event) {
    // The overlays are placed by the map's size, which the layout may set after the panel's own
    // resize event, so the map's events are watched too. They are passed on, not consumed.
    if (watched == map_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        placeOverlays();
    return QWidget::eventFilter(watched, event);
}

// Builds the event from a hit test and takes the same path as a real tap.
void RecceMapPanel::tapAt(const QPointF &viewPos) {
    MapPointerEvent e;
    e.position = viewPos;
    e.hit = map_->hitTest(viewPos);
    onTapped(e);
}

void RecceMapPanel::onTapped(const MapPointerEvent &event) {
    if (event.hit.kind != MapHit::Kind::Marker) return;
    const qint64 id = event.hit.value.toLongLong();
    for (const RecceMapPin &pin : state_->pins) {
        if (pin.location.id != id) continue;
        // A copy, because load() may still be appending to pins and move its elements while the
        // add is waiting.
        const Location location = pin.location;
        launchBound(this, QStringLiteral("recce map add"),
                    [this, location] { return state_->add(location); });
        return;
    }
}
