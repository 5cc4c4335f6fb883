/*
 * Shows the map's pins, annexes, layers and drawn features as one foldable list and turns clicks
 * on it into state changes and writes. MapSidebarPanel::buildRows() flattens the MapViewState into
 * Row values; MapSidebarList lays them out, paints them and reports a click as a row index and a
 * part; press() acts on that. The panel keeps no map data of its own: it edits the screen's state,
 * calls redraw() and sends the change to the service. Renaming and recolouring change the state
 * before the write, while adding and deleting wait for the service first.
 */
#include "screens/projectmap/map_sidebar_panel.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "core/ui_prefs.h"
#include "l10n/app_localizations.h"
#include "l10n/i18n_runtime.h"
#include "platform/mapview/map_view.h"
#include "screens/locations/location_annex_section.h"
#include "screens/locations/picker_texts.h"
#include "screens/projectmap/map_view.h"
#include "services/frame/run_reported.h"
#include "services/locations/status_service.h"
#include "services/projectmap/map_colours.h"
#include "services/projectmap/map_features_service.h"
#include "theme/kvo_ink.h"
#include "theme/theme.h"
#include "widgets/dialog_wait.h"

using PickerTexts::pick;
using Row = MapSidebarList::Row;
using Kind = MapSidebarList::Kind;
using Part = MapSidebarList::Part;
using Swatch = MapSidebarList::Swatch;

namespace {

constexpr QRgb kAccent = 0xFF0E7C7B;
// Column positions, counted from the row's left edge after its indent. paintEvent() draws by them
// and mousePressEvent() tests clicks by them, so a change here moves both together.
constexpr int kEyeX = 6, kEyeW = 24;
constexpr int kSwatchX = 32, kSwatchW = 18;
constexpr int kTextX = 56;
constexpr int kEndW = 28;  // the arrow or menu at the right end
// Pixels per indent level: on a child row with indent 1 the swatch column begins at 18 + 32 = 50.
constexpr int kIndent = 18;

QString trText(const char *hu) {
    return kestrova::tr(QString::fromUtf8(hu));
}

KvoGlyph glyph(char16_t code) {
    return static_cast<KvoGlyph>(code);
}

// Ignores a failure of a write the sidebar does not wait for.
QCoro::Task<> quietly(QCoro::Task<> write) {
    try {
        // The task is a by-value parameter, so this coroutine's frame owns it until it is done.
        // Awaiting it inside the try is what brings its exception to the catch.
        co_await std::move(write);
    } catch (...) {
    }
}

}  // namespace

// ---- The painted rows --------------------------------------------------------------------------

MapSidebarList::MapSidebarList(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("mapSidebarList"));
    setMouseTracking(false);
}

// relayout(), paintEvent() and mousePressEvent() take their heights from here with the same width,
// which keeps the painted rows and the clickable ones in the same place.
int MapSidebarList::rowHeight(const Row &row, int width) {
    switch (row.kind) {
    case Kind::Divider:
        return 13;
    case Kind::Hint: {
        QFont f = KvoFonts::font(KvoFonts::body(), 12.5);
        const QFontMetrics fm(f);
        // The 24 and 16 pixels are the margins of the box paintEvent() writes the hint in, and the
        // font must be the same too. At a width of 240 the text wraps at 216; the floor of 40
        // keeps the measurement usable while the widget is still very narrow.
        return fm.boundingRect(QRect(0, 0, std::max(40, width - 24), 1000), Qt::TextWordWrap,
                               row.text)
                   .height() +
               16;
    }
    case Kind::Pin:
    case Kind::Annex:
    case Kind::Feature:
        return 28;
    default:
        return 34;
    }
}

// The layout must follow the new rows before the next paint, because painting and hit testing
// index tops_ by row without a bounds check.
void MapSidebarList::setRows(QList<Row> rows) {
    rows_ = std::move(rows);
    relayout();
    update();
}

// Fills tops_ in step with rows_, with 4 pixels free above and below. A 34-pixel row followed by a
// 28-pixel one gives the tops 4 and 38 and a total_ of 70.
void MapSidebarList::relayout() {
    tops_.clear();
    int y = 4;
    for (const Row &r : rows_) {
        tops_.append(y);
        y += rowHeight(r, width());
    }
    total_ = y + 4;
    // The scroll area stretches the list to its viewport but not below this height, and that is
    // what makes a long list scroll.
    setMinimumHeight(total_);
    updateGeometry();
}

// Gives 0 for an index out of range. The first row starts at 4, so 0 does not stand for a real
// row.
int MapSidebarList::rowTop(int index) const {
    return index >= 0 && index < tops_.size() ? tops_[index] : 0;
}

// The 12 pixels are the panel layout's left and right margins, 6 each.
QSize MapSidebarList::sizeHint() const {
    return {MapSidebarPanel::kWidth - 12, total_};
}

void MapSidebarList::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // A new width can change how many lines a hint wraps to, and with it the top of each row
    // below.
    relayout();
}

// Paints just the rows that touch the exposed area. Divider and Hint rows finish early; the other
// kinds share the same steps, and the flags in their Row decide which parts appear.
void MapSidebarList::paintEvent(QPaintEvent *event) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = map_markers::inkColor();
    const QColor muted = KvoInk::muted();
    const QRect visible = event->rect();
    const QFont body = KvoFonts::font(KvoFonts::body(), 13);
    const QFont child = KvoFonts::font(KvoFonts::body(), 12.5);
    for (int i = 0; i < rows_.size(); ++i) {
        const Row &r = rows_[i];
        const int h = rowHeight(r, width());
        const QRect box(0, tops_[i], width(), h);
        if (!box.intersects(visible)) continue;
        if (r.kind == Kind::Divider) {
            p.setPen(QPen(KvoInk::line(), 1));
            // In a 13-pixel row center() lies 6 below the top. The added 0.5 centres the one-pixel
            // antialiased line on a single pixel row; on a whole coordinate it would blur over
            // two.
            p.drawLine(QPointF(8, box.center().y() + 0.5), QPointF(width() - 8, box.center().y() + 0.5));
            continue;
        }
        if (r.kind == Kind::Hint) {
            p.setFont(child);
            p.setPen(muted);
            p.drawText(box.adjusted(12, 8, -12, -8), Qt::TextWordWrap, r.text);
            continue;
        }
        // Painted before the icons and the text so that it lies beneath them.
        if (r.tinted) {
            QColor tint = QColor::fromRgba(kAccent);
            tint.setAlphaF(0.12);
            p.setPen(Qt::NoPen);
            p.setBrush(tint);
            p.drawRoundedRect(QRectF(box).adjusted(2, 1, -2, -1), 8, 8);
        }
        const int x0 = r.indent * kIndent;
        const double cy = box.center().y() + 0.5;
        if (r.eye) {
            const QPixmap eye = KvoIcons::pixmap(glyph(r.eyeOpen ? 0xF208 : 0xF209),
                                                 r.eyeOpen ? ink : muted, 17);
            // size() counts device pixels while the painter works in logical ones: 34 pixels at a
            // ratio of 2 count as 17. Without the division the icon would be off centre on
            // high-density screens.
            const QSizeF s = QSizeF(eye.size()) / eye.devicePixelRatio();
            p.drawPixmap(QPointF(x0 + kEyeX + (kEyeW - s.width()) / 2, cy - s.height() / 2), eye);
        }
        const double sx = x0 + kSwatchX + kSwatchW / 2.0;
        p.setPen(Qt::NoPen);
        // The brush serves the drawn shapes; a Glyph swatch gets the same colour through its
        // pixmap instead.
        p.setBrush(r.colour);
        switch (r.swatch) {
        case Swatch::Dot:
            p.drawEllipse(QPointF(sx, cy), 5, 5);
            break;
        case Swatch::Square:
            p.drawRoundedRect(QRectF(sx - 5, cy - 5, 10, 10), 2, 2);
            break;
        case Swatch::SmallSquare:
            p.drawRoundedRect(QRectF(sx - 4.5, cy - 4.5, 9, 9), 2, 2);
            break;
        case Swatch::Circle:
            p.drawEllipse(QPointF(sx, cy), 7, 7);
            break;
        case Swatch::Glyph: {
            const QPixmap g = KvoIcons::pixmap(r.glyph, r.colour, 16);
            const QSizeF s = QSizeF(g.size()) / g.devicePixelRatio();
            p.drawPixmap(QPointF(sx - s.width() / 2, cy - s.height() / 2), g);
            break;
        }
        case Swatch::None:
            break;
        }
        // The text, then the muted part, on one line with an ellipsis.
        const int textX = x0 + (r.swatch == Swatch::None && !r.eye ? 12 : kTextX);
        // Keeps the text clear of the arrow or menu: it ends 32 pixels before the right edge with
        // one of them and 8 without.
        const int textRight = width() - ((r.arrow || r.menu) ? kEndW + 4 : 8);
        QFont f = (r.kind == Kind::Pin || r.kind == Kind::Annex || r.kind == Kind::Feature) ? child
                                                                                            : body;
        f.setWeight(r.bold ? QFont::Bold : (r.kind == Kind::Layer ? QFont::DemiBold : QFont::Normal));
        p.setFont(f);
        const QFontMetrics fm(f);
        // The accent lightened on the dark panel, so the selected row stays readable.
        const QColor accent = QColor::fromRgba(KvoInk::isDark() ? 0xFF80CBC4 : kAccent);
        QColor textColour = r.accent ? accent : ink;
        QColor mutedColour = muted;
        if (r.dimmed) {
            textColour.setAlphaF(0.45);
            // Multiplied and not set, because the muted colour may already be translucent: an
            // alpha of 0.8 becomes 0.36.
            mutedColour.setAlphaF(mutedColour.alphaF() * 0.45);
        }
        const int room = std::max(0, textRight - textX);
        const QString main = fm.elidedText(r.text, Qt::ElideRight, room);
        p.setPen(textColour);
        p.drawText(QRect(textX, box.top(), room, h), Qt::AlignVCenter | Qt::AlignLeft, main);
        // elidedText() returns the text unchanged when it fits, so equality means that nothing was
        // cut. Just then does the muted part follow, in what is left: with a room of 150 and 90
        // used it gets 60.
        if (!r.muted.isEmpty() && main == r.text) {
            const int used = fm.horizontalAdvance(main);
            const QString rest = fm.elidedText(r.muted, Qt::ElideRight, room - used);
            p.setPen(mutedColour);
            p.drawText(QRect(textX + used, box.top(), room - used, h),
                       Qt::AlignVCenter | Qt::AlignLeft, rest);
        }
        if (r.arrow || r.menu) {
            // A menu wins over an arrow, as it does in mousePressEvent(). An arrow of 2 marks an
            // open group, 1 a closed one and 0 none.
            const KvoGlyph g = r.menu ? glyph(0xF1D9)  // dots-vertical
                                      : (r.arrow == 2 ? KvoGlyph::chevronUp : KvoGlyph::chevronDown);
            const QPixmap pm = KvoIcons::pixmap(g, muted, 18);
            const QSizeF s = QSizeF(pm.size()) / pm.devicePixelRatio();
            p.drawPixmap(QPointF(width() - kEndW + (kEndW - s.width()) / 2 - 4, cy - s.height() / 2),
                         pm);
        }
    }
}

// Finds the row by y and then the part by x, trying the right end first. Rows touch without
// overlapping, so one row at most matches; a click in the margin above the first or below the last
// emits nothing.
void MapSidebarList::mousePressEvent(QMouseEvent *event) {
    const QPoint pos = event->position().toPoint();
    for (int i = 0; i < rows_.size(); ++i) {
        const int h = rowHeight(rows_[i], width());
        if (pos.y() < tops_[i] || pos.y() >= tops_[i] + h) continue;
        const Row &r = rows_[i];
        // The eye and the swatch move with the indent, so they are tested against this x. The
        // arrow and menu stay at the widget's edge and use the plain position.
        const int x = pos.x() - r.indent * kIndent;
        Part part = Part::Row;
        // The zone starts 34 pixels from the right edge, wider than the 18-pixel icon, which makes
        // it easier to hit.
        if ((r.arrow || r.menu) && pos.x() >= width() - kEndW - 6) {
            part = r.menu ? Part::Menu : Part::Arrow;
        } else if (r.eye && x >= kEyeX - 2 && x < kEyeX + kEyeW) {
            // At indent 0 the eye takes x from 4 to 29 and the swatch from 30 to 51, with no gap
            // between them; at indent 1 both lie 18 further right. A part the row does not have
            // falls through to Part::Row.
            part = Part::Eye;
        } else if (r.swatch != Swatch::None && x >= kSwatchX - 2 && x < kSwatchX + kSwatchW + 2) {
            part = Part::Swatch;
        }
        emit pressed(i, part, event->globalPosition().toPoint());
        // Nothing may follow the signal here: a slot that leads to setRows() replaces rows_ and
        // leaves r dangling.
        return;
    }
}

// ---- The panel ---------------------------------------------------------------------------------

MapSidebarPanel::MapSidebarPanel(MapView *screen) : GlassPanel(screen), screen_(screen) {
    setObjectName(QStringLiteral("mapSidebar"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 8, 6, 8);
    layout->setSpacing(4);
    auto *head = new QHBoxLayout;
    head->setContentsMargins(8, 0, 0, 0);
    head->setSpacing(4);
    const QColor ink = map_markers::inkColor();
    auto *icon = new QLabel(this);
    icon->setPixmap(KvoIcons::pixmap(KvoGlyph::layers, ink, 18));
    auto *title = new QLabel(trText("Rétegek"), this);
    title->setObjectName(QStringLiteral("sidebarTitle"));
    Kvo::cim(ink, 16).applyTo(title);
    auto *add = new QToolButton(this);
    add->setObjectName(QStringLiteral("addLayer"));
    add->setAutoRaise(true);
    add->setIcon(KvoIcons::icon(KvoGlyph::plus, ink, 20));
    add->setToolTip(trText("Új réteg"));
    add->setCursor(Qt::PointingHandCursor);
    // The button starts a coroutine, so the click returns before the new layer exists; addLayer()
    // adds it to the list later.
    connect(add, &QToolButton::clicked, this,
            [this] { launchBound(this, QStringLiteral("map layers"), [this] { return addLayer(); }); });
    auto *collapse = new QToolButton(this);
    collapse->setObjectName(QStringLiteral("collapseSidebar"));
    collapse->setAutoRaise(true);
    collapse->setIcon(KvoIcons::icon(glyph(0xF141), ink, 20));  // chevron-left
    collapse->setToolTip(pick(PickerTexts::hungarianAt(screen), "Összecsukás", "Collapse"));
    collapse->setCursor(Qt::PointingHandCursor);
    connect(collapse, &QToolButton::clicked, this, [this] { screen_->setSidebarOpen(false); });
    head->addWidget(icon);
    head->addWidget(title, 1);
    head->addWidget(add);
    head->addWidget(collapse);
    layout->addLayout(head);
    auto *divider = new QFrame(this);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(KvoInk::line().name()));
    layout->addWidget(divider);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("sidebarScroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    // The list takes the viewport's width. Horizontal scrolling can stay off, because the list
    // shortens or wraps its text to that width.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The selector reaches the viewport and the list inside it, so the panel's own background
    // shows through both.
    scroll_->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget "
                                          "{ background: transparent; }"));
    list_ = new MapSidebarList(scroll_);
    // Hands the list to the scroll area, which owns it from here on.
    scroll_->setWidget(list_);
    layout->addWidget(scroll_, 1);
    connect(list_, &MapSidebarList::pressed, this,
            [this](int row, Part part, QPoint global) { press(row, part, global); });
}

// A name made up of blanks counts as missing, and the label of the annex's type takes its place.
QString MapSidebarPanel::annexNev(const LocationAnnex &annex) {
    const QString nev = annex.nev.trimmed();
    return nev.isEmpty() ? annexTipusCimke(annex.tipus) : nev;
}

QString MapSidebarPanel::deleteText(int featureCount) {
    // The text is translated with its placeholder; the count goes in afterwards.
    return trText("A réteg és MINDEN rajta lévő elem törlődik (%1 pin/vonal/terület).").arg(featureCount);
}

// Rebuilds the whole list from the state. An index taken from the list before this call may mean
// another row after it.
void MapSidebarPanel::sync() {
    list_->setRows(buildRows());
}

// Lists, from top to bottom, the pool with its status groups, the annex group, and then each layer
// with the annexes assigned to it and its features. Rows of a closed group are left out and not
// just hidden, so an index counts what is on screen.
QList<Row> MapSidebarPanel::buildRows() const {
    const MapViewState &s = screen_->state();
    const bool hu = PickerTexts::hungarianAt(screen_);
    QList<Row> rows;

    Row pool;
    pool.kind = Kind::Pool;
    pool.eye = true;
    pool.eyeOpen = s.showPool;
    pool.text = trText("Helyszínek (pool)") + QStringLiteral(" (%1)").arg(s.pins.size());
    rows.append(pool);

    // With the pool switched off the status groups are not listed at all. openGroups is left
    // alone, so the same groups are open again when the pool comes back.
    if (s.showPool) {
        // This fixed order is the order of the groups on screen, whatever the order of the pins.
        for (const QString &key : {QStringLiteral("yes"), QStringLiteral("maybe"), QStringLiteral("no"),
                                  QStringLiteral("other"), QStringLiteral("none")}) {
            // The pointers refer to elements of s.pins and hold because nothing here changes that
            // list.
            QList<const MapPlacedLocation *> members;
            for (const MapPlacedLocation &p : s.pins) {
                // A pin without a status is filed under "none", the same key that shownStatuses
                // and openGroups use for that group.
                const QString status = p.loc.status.value_or(QStringLiteral("none"));
                if (status == key) members.append(&p);
            }
            if (members.isEmpty()) continue;
            Row g;
            g.kind = Kind::Group;
            g.key = key;
            g.eye = true;
            g.eyeOpen = s.shownStatuses.contains(key);
            g.swatch = Swatch::Dot;
            // The absence of a status is passed on as an empty optional, so the "none" key has to
            // be turned back into one.
            g.colour = statusColor(key == QLatin1String("none") ? std::nullopt
                                                                 : std::optional<QString>(key));
            const QString label = key == QLatin1String("none")
                                      ? pick(hu, "Nincs státusz", "No status")
                                      : statusLabel(AppLocalizations::forLanguage(
                                                        hu ? QLocale::Hungarian : QLocale::English),
                                                    key);
            g.text = label + QStringLiteral(" (%1)").arg(members.size());
            g.dimmed = !g.eyeOpen;
            const bool open = s.openGroups.contains(key);
            g.arrow = open ? 2 : 1;
            rows.append(g);
            if (!open) continue;
            for (const MapPlacedLocation *p : members) {
                Row r;
                r.kind = Kind::Pin;
                r.indent = 1;
                const QString code = p->loc.kodnev.value_or(QString()).trimmed();
                // The code name comes first, and the plain name stands in when it is missing or
                // blank.
                r.text = code.isEmpty() ? p->loc.nev.value_or(QString()).trimmed() : code;
                r.id = p->loc.id;
                r.pos = p->pos;
                r.hasPos = true;
                r.swatch = Swatch::None;
                rows.append(r);
            }
        }
    }

    // Appends the annexes whose assigned layer equals layerId. Two empty optionals compare equal,
    // so std::nullopt picks the unassigned ones, and the same code serves the annex group and each
    // layer.
    const auto annexRows = [&](std::optional<qint64> layerId) {
        for (const MapPlacedAnnex &a : s.annexPins) {
            // An annex without an entry counts as visible and unassigned. press() and
            // setAnnexLayer() read a missing entry the same way, and the three must agree, or the
            // eye would toggle from a state the row does not show.
            const auto it = s.annexState.constFind(a.annex.id);
            const std::optional<qint64> named =
                it != s.annexState.constEnd() ? it->layerId : std::nullopt;
            if (named != layerId) continue;
            Row r;
            r.kind = Kind::Annex;
            r.indent = 1;
            r.id = a.annex.id;
            r.eye = true;
            r.eyeOpen = it == s.annexState.constEnd() || it->lathato;
            r.swatch = Swatch::SmallSquare;
            r.colour = QColor::fromRgba(map_colours::annexPinSzin(a.annex, s.layers, s.annexState));
            r.text = annexNev(a.annex);
            const QString loc = a.loc.displayNev();
            if (!loc.isEmpty()) r.muted = QStringLiteral("  ·  ") + loc;
            r.dimmed = !r.eyeOpen;
            r.menu = true;
            r.pos = a.pos;
            r.hasPos = true;
            rows.append(r);
        }
    };

    Row annexGroup;
    annexGroup.kind = Kind::AnnexGroup;
    annexGroup.eye = true;
    annexGroup.eyeOpen = s.annexOn;
    annexGroup.swatch = Swatch::Square;
    annexGroup.colour = QColor::fromRgba(map_colours::kAnnex);
    // The number covers the whole of annexPins, including annexes that are listed under a layer.
    annexGroup.text = trText("Kiegészítő helyszínek") + QStringLiteral(" (%1)").arg(s.annexPins.size());
    annexGroup.dimmed = !s.annexOn;
    annexGroup.arrow = s.annexOpen ? 2 : 1;
    rows.append(annexGroup);
    // Closing this group hides just the unassigned annexes; those on a layer are added further
    // down whatever annexOpen says.
    if (s.annexOpen) annexRows(std::nullopt);

    Row divider;
    divider.kind = Kind::Divider;
    if (s.layers.isEmpty()) {
        rows.append(divider);
        Row hint;
        hint.kind = Kind::Hint;
        hint.text = trText("Nincs még réteg — a + gombbal hozz létre, aztán rajzolj az eszköztárral.");
        rows.append(hint);
    }
    for (const MapLayerRow &layer : s.layers) {
        rows.append(divider);
        Row t;
        t.kind = Kind::Layer;
        t.id = layer.id;
        t.eye = true;
        t.eyeOpen = layer.lathato;
        t.swatch = Swatch::Circle;
        t.colour = QColor::fromRgba(map_colours::hex(layer.szin));
        t.text = layer.nev;
        // Drawn bold and tinted, the active layer stands out; press() sets it when the row itself
        // is clicked.
        const bool active = s.activeLayerId == layer.id;
        t.bold = active;
        t.tinted = active;
        t.menu = true;
        rows.append(t);
        annexRows(layer.id);
        for (const MapFeature &f : s.features) {
            // The whole feature list is gone through for each layer, which groups the features by
            // layer and keeps their order within it.
            if (f.layerId != layer.id) continue;
            Row r;
            r.kind = Kind::Feature;
            r.indent = 1;
            r.id = f.id;
            r.swatch = Swatch::Glyph;
            r.glyph = f.tipus == MapFeatureTipus::pin
                          ? map_markers::pinGlyph(f.ikon.value_or(QString()))
                          : (f.tipus == MapFeatureTipus::line ? map_markers::lineGlyph()
                                                              : map_markers::areaGlyph());
            r.colour = QColor::fromRgba(map_colours::featureColor(f, s.layers));
            const QString nev = f.nev.trimmed();
            r.text = !nev.isEmpty() ? nev
                     : f.tipus == MapFeatureTipus::pin  ? trText("Névtelen pin")
                     : f.tipus == MapFeatureTipus::line ? trText("Névtelen vonal")
                                                        : trText("Névtelen terület");
            const bool selected = s.selectedId == f.id;
            r.bold = selected;
            r.accent = selected;
            // For a line or an area the first vertex stands for the whole feature. Without
            // coordinates hasPos is not set, and a click selects the feature without moving the
            // map.
            if (!f.coords.isEmpty()) {
                r.pos = f.coords.first();
                r.hasPos = true;
            }
            rows.append(r);
        }
    }
    return rows;
}

// Acts on a click according to the row's kind and the part hit. View settings change just the
// state; changes to annexes and layers also go to the service.
void MapSidebarPanel::press(int index, Part part, QPoint globalPos) {
    const QList<Row> &rows = list_->rows();
    if (index < 0 || index >= rows.size()) return;
    // A copy, because redraw() may lead to new rows in the list, and a reference into the old ones
    // would dangle.
    const Row r = rows[index];
    MapViewState &s = screen_->state();
    // Zooms in as far as least but does not zoom out: with least at 14, a zoom of 11 becomes 14
    // while 17 stays 17.
    const auto moveTo = [&](double least) {
        if (r.hasPos) s.mapCtrl->moveTo(r.pos, std::max(s.zoom, least));
    };
    switch (r.kind) {
    case Kind::Pool:
        // The part does not matter here; a click anywhere on the row switches the pool.
        s.showPool = !s.showPool;
        screen_->redraw();
        break;
    case Kind::Group:
        if (part == Part::Arrow) {
            // remove() tells whether the key was in the set, so the pair works as a toggle: a key
            // that was there is gone, one that was not is added.
            if (!s.openGroups.remove(r.key)) s.openGroups.insert(r.key);
        } else if (!s.shownStatuses.remove(r.key)) {
            s.shownStatuses.insert(r.key);
        }
        screen_->redraw();
        break;
    case Kind::Pin: {
        moveTo(14);
        for (const MapPlacedLocation &p : s.pins) {
            if (p.loc.id != r.id) continue;
            // Copied for the coroutine, which can outlive both this call and the present s.pins.
            const Location loc = p.loc;
            launchBound(screen_, QStringLiteral("map card"),
                        [screen = screen_, loc] { return screen->showPin(loc); });
            break;
        }
        break;
    }
    case Kind::AnnexGroup:
        if (part == Part::Arrow) {
            s.annexOpen = !s.annexOpen;
            screen_->redraw();
        } else {
            s.annexOn = !s.annexOn;
            screen_->redraw();
            // Whether the annexes are shown is saved as a UI preference; whether the group is
            // open, changed by the arrow above, is not saved here.
            saveUiPref(QStringLiteral("map_annex"), s.annexOn);
        }
        break;
    case Kind::Annex: {
        const auto it = s.annexState.constFind(r.id);
        const bool shown = it == s.annexState.constEnd() || it->lathato;
        const std::optional<qint64> layerId =
            it != s.annexState.constEnd() ? it->layerId : std::nullopt;
        if (part == Part::Eye) {
            // insert() replaces the whole entry, so the layer has to go back in; without it the
            // eye would also move the annex out of its layer.
            s.annexState.insert(r.id, {!shown, layerId});
            screen_->redraw();
            MapAnnexChange change;
            change.lathato = !shown;
            // Sends the visibility alone and does not wait. The state has already changed, and
            // quietly() swallows a failure of the write.
            runReported(quietly(s.svc->setAnnexState(r.id, change)));
        } else if (part == Part::Menu) {
            auto *menu = new QMenu(this);
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->setObjectName(QStringLiteral("annexLayerMenu"));
            const qint64 annexId = r.id;
            // The way back is offered just for an annex that is on a layer.
            if (layerId) {
                menu->addAction(trText("Vissza a Kiegészítő helyszínek közé"), this,
                                [this, annexId] { setAnnexLayer(annexId, std::nullopt); })
                    ->setData(QStringLiteral("alap"));
            }
            for (const MapLayerRow &layer : s.layers) {
                // The annex's present layer is left out. If it has none, the empty optional equals
                // no id and each layer is offered.
                if (layer.id == layerId) continue;
                QPixmap dot(20, 20);
                dot.fill(Qt::transparent);
                QPainter dp(&dot);
                dp.setRenderHint(QPainter::Antialiasing);
                dp.setPen(Qt::NoPen);
                dp.setBrush(QColor::fromRgba(map_colours::hex(layer.szin)));
                dp.drawEllipse(QPointF(10, 10), 5, 5);
                // Painting has to end before the pixmap is copied into the icon.
                dp.end();
                // The action runs after this loop is over, so it takes the id by value and no
                // reference to the layer.
                const qint64 target = layer.id;
                menu->addAction(QIcon(dot), trText("Rétegre") + QStringLiteral(": ") + layer.nev, this,
                                [this, annexId, target] { setAnnexLayer(annexId, target); })
                    ->setData(QStringLiteral("ly:%1").arg(target));
            }
            // popup() returns at once, and the menu deletes itself when it closes.
            menu->popup(globalPos);
        } else {
            moveTo(15);
        }
        break;
    }
    case Kind::Layer: {
        // Looked up by id in the state itself, not in the row, so that the eye below changes the
        // real layer. If the layer is gone, the click does nothing.
        auto layer = std::find_if(s.layers.begin(), s.layers.end(),
                                  [&](const MapLayerRow &l) { return l.id == r.id; });
        if (layer == s.layers.end()) return;
        const qint64 layerId = r.id;
        if (part == Part::Eye) {
            layer->lathato = !layer->lathato;
            screen_->redraw();
            MapLayerUpdate change;
            change.lathato = layer->lathato;
            // Passed on without quietly(), so a failure of this write is not swallowed as an
            // annex's is.
            runReported(s.svc->updateLayer(layerId, change), QStringLiteral("map layer"));
        } else if (part == Part::Swatch) {
            launchBound(this, QStringLiteral("map layer"),
                        [this, layerId] { return recolourLayer(layerId); });
        } else if (part == Part::Menu) {
            auto *menu = new QMenu(this);
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->setObjectName(QStringLiteral("layerMenu"));
            menu->addAction(trText("Átnevezés"), this, [this, layerId] {
                    launchBound(this, QStringLiteral("map layer"),
                                [this, layerId] { return renameLayer(layerId); });
                })->setData(QStringLiteral("ren"));
            menu->addAction(trText("Törlés"), this, [this, layerId] {
                    launchBound(this, QStringLiteral("map layer"),
                                [this, layerId] { return deleteLayer(layerId); });
                })->setData(QStringLiteral("del"));
            menu->popup(globalPos);
        } else {
            s.activeLayerId = layerId;
            screen_->redraw();
        }
        break;
    }
    case Kind::Feature:
        s.selectedId = r.id;
        // The vertex index and the pin-move flag belong to the earlier selection, so neither
        // carries over to the newly selected feature.
        s.vertexIdx.reset();
        s.movePin = false;
        moveTo(14);
        screen_->redraw();
        break;
    case Kind::Divider:
    case Kind::Hint:
        break;
    }
}

// Moves an annex to a layer, or with std::nullopt back to the annex group. Its visibility is read
// first and written back, because insert() replaces the whole entry.
void MapSidebarPanel::setAnnexLayer(qint64 annexId, std::optional<qint64> layerId) {
    MapViewState &s = screen_->state();
    const auto it = s.annexState.constFind(annexId);
    const bool shown = it == s.annexState.constEnd() || it->lathato;
    s.annexState.insert(annexId, {shown, layerId});
    screen_->redraw();
    MapAnnexChange change;
    change.layerId = layerId;
    // The eye's write in press() also leaves layerId empty, but means no change of layer. This
    // flag marks the case where the assignment is to be removed.
    change.layerTorles = !layerId.has_value();
    runReported(quietly(s.svc->setAnnexState(annexId, change)));
}

QCoro::Task<> MapSidebarPanel::addLayer() {
    QPointer<MapSidebarPanel> self(this);
    // Held by the coroutine itself, so the service lasts through the wait even if the panel does
    // not.
    const std::shared_ptr<MapFeaturesService> svc = screen_->state().svc;
    const MapLayerRow made = co_await svc->addLayer();
    if (!self) co_return;
    MapViewState &s = screen_->state();
    // The layer enters the state just now because its id comes from the service. It becomes the
    // active layer at once.
    s.layers.append(made);
    s.activeLayerId = made.id;
    screen_->redraw();
}

QCoro::Task<> MapSidebarPanel::renameLayer(qint64 layerId) {
    QPointer<MapSidebarPanel> self(this);
    // Points into the state's layer list, so it is good up to the first wait. It fills the dialog
    // here, and the code after the wait goes by id.
    const MapLayerRow *layer = map_colours::layerOf(screen_->state().layers, layerId);
    if (!layer) co_return;
    auto *dialog = new QDialog(window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("renameLayerDialog"));
    dialog->setWindowTitle(trText("Réteg átnevezése"));
    auto *layout = new QVBoxLayout(dialog);
    auto *title = new QLabel(trText("Réteg átnevezése"), dialog);
    Kvo::cim(map_markers::inkColor(), 17).applyTo(title);
    auto *field = new QLineEdit(layer->nev, dialog);
    field->setObjectName(QStringLiteral("layerName"));
    field->setMinimumWidth(280);
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *cancel = buttons->addButton(trText("Mégse"), QDialogButtonBox::RejectRole);
    QPushButton *save = buttons->addButton(trText("Mentés"), QDialogButtonBox::AcceptRole);
    cancel->setObjectName(QStringLiteral("cancel"));
    save->setObjectName(QStringLiteral("save"));
    save->setProperty(kvoButtonProperty, KvoButton::filled);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(title);
    layout->addWidget(field);
    layout->addWidget(buttons);
    dialog->open();
    field->setFocus();
    field->selectAll();
    // The dialog deletes itself on close and takes the field with it; this pointer turns null in
    // that case and the entry is given up.
    const QPointer<QLineEdit> text(field);
    const int code = co_await DialogFinished(dialog);
    if (!self || code != QDialog::Accepted || !text) co_return;
    const QString entered = text->text();
    // A name of blanks is treated like a cancelled dialog, and the layer keeps its old one.
    if (entered.trimmed().isEmpty()) co_return;
    MapViewState &s = screen_->state();
    // Searches by id again, since the list may have been replaced while the dialog was open.
    for (MapLayerRow &l : s.layers) {
        if (l.id == layerId) l.nev = entered.trimmed();
    }
    screen_->redraw();
    MapLayerUpdate change;
    change.nev = entered;
    const std::shared_ptr<MapFeaturesService> svc = s.svc;
    co_await svc->updateLayer(layerId, change);
}

// Shows the palette and resumes with the clicked colour, or with std::nullopt when the dialog is
// dismissed. It touches no member of the panel, so the caller has to check after the wait whether
// its own panel still exists.
QCoro::Task<std::optional<QString>> MapSidebarPanel::pickColor(QWidget *context, QString current) {
    auto *dialog = new QDialog(context ? context->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("colourDialog"));
    dialog->setWindowTitle(trText("Szín"));
    auto *layout = new QVBoxLayout(dialog);
    auto *title = new QLabel(trText("Szín"), dialog);
    Kvo::cim(map_markers::inkColor(), 17).applyTo(title);
    layout->addWidget(title);
    auto *grid = new QGridLayout;
    grid->setSpacing(10);
    // Shared by the coroutine and the button handlers, so the choice outlasts the dialog and its
    // buttons.
    auto chosen = std::make_shared<std::optional<QString>>();
    const QStringList &palette = map_colours::palette();
    for (int i = 0; i < palette.size(); ++i) {
        const QString colour = palette[i];
        auto *b = new QToolButton(dialog);
        b->setObjectName(QStringLiteral("colour_%1").arg(colour.mid(1)));
        b->setFixedSize(40, 40);
        b->setCursor(Qt::PointingHandCursor);
        // The current colour's circle carries a ring; stored colours may differ in case.
        const bool current_ = colour.compare(current, Qt::CaseInsensitive) == 0;
        b->setProperty("ringed", current_);
        // A 40-pixel button less a 3-pixel margin on each side leaves 34, and a radius of 17 makes
        // that a circle. The three numbers have to change together.
        b->setStyleSheet(QStringLiteral("QToolButton { background: %1; border-radius: 17px; "
                                        "border: %2; margin: 3px; }")
                             .arg(colour, current_ ? QStringLiteral("3px solid %1")
                                                         .arg(map_markers::inkColor().name())
                                                   : QStringLiteral("none")));
        QObject::connect(b, &QToolButton::clicked, dialog, [dialog, chosen, colour] {
            *chosen = colour;
            dialog->accept();
        });
        // Six colours to a row: index 7 lands in row 1, column 1, counted from 0.
        grid->addWidget(b, i / 6, i % 6);
    }
    layout->addLayout(grid);
    dialog->open();
    const int code = co_await DialogFinished(dialog);
    if (code != QDialog::Accepted) co_return std::nullopt;
    co_return *chosen;
}

QCoro::Task<> MapSidebarPanel::recolourLayer(qint64 layerId) {
    QPointer<MapSidebarPanel> self(this);
    const MapLayerRow *layer = map_colours::layerOf(screen_->state().layers, layerId);
    if (!layer) co_return;
    // A copy, because the layer pointer may no longer hold once the dialog has been open.
    const QString current = layer->szin;
    QWidget *context = this;
    const std::optional<QString> picked = co_await pickColor(context, current);
    // A dismissed dialog ends here with neither the state nor the service changed.
    if (!self || !picked) co_return;
    MapViewState &s = screen_->state();
    for (MapLayerRow &l : s.layers) {
        if (l.id == layerId) l.szin = *picked;
    }
    // The map shows the new colour before the write below has finished.
    screen_->redraw();
    MapLayerUpdate change;
    change.szin = *picked;
    const std::shared_ptr<MapFeaturesService> svc = s.svc;
    co_await svc->updateLayer(layerId, change);
}

// Asks first, then deletes through the service and reloads. The state is not changed in advance,
// so the layer stays on screen until the service has dealt with it.
QCoro::Task<> MapSidebarPanel::deleteLayer(qint64 layerId) {
    QPointer<MapSidebarPanel> self(this);
    const MapViewState &s0 = screen_->state();
    const MapLayerRow *layer = map_colours::layerOf(s0.layers, layerId);
    if (!layer) co_return;
    int count = 0;
    // Counts the layer's features for the warning text. Annexes assigned to the layer are not part
    // of the number.
    for (const MapFeature &f : s0.features) count += f.layerId == layerId ? 1 : 0;
    auto *dialog = new QDialog(window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("deleteLayerDialog"));
    auto *layout = new QVBoxLayout(dialog);
    // Joined with + and not with arg(), so a percent sign in a layer's name stays as typed.
    auto *title = new QLabel(layer->nev + QStringLiteral(" — ") + trText("Törlés") + QLatin1Char('?'),
                             dialog);
    title->setObjectName(QStringLiteral("deleteTitle"));
    Kvo::cim(map_markers::inkColor(), 17).applyTo(title);
    auto *text = new QLabel(deleteText(count), dialog);
    text->setObjectName(QStringLiteral("deleteText"));
    text->setWordWrap(true);
    text->setMinimumWidth(320);
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *cancel = buttons->addButton(trText("Mégse"), QDialogButtonBox::RejectRole);
    QPushButton *confirm = buttons->addButton(trText("Törlés"), QDialogButtonBox::AcceptRole);
    cancel->setObjectName(QStringLiteral("cancel"));
    confirm->setObjectName(QStringLiteral("confirmDelete"));
    kvoDangerButton(confirm);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(title);
    layout->addWidget(text);
    layout->addWidget(buttons);
    dialog->open();
    const int code = co_await DialogFinished(dialog);
    if (!self || code != QDialog::Accepted) co_return;
    const std::shared_ptr<MapFeaturesService> svc = screen_->state().svc;
    bool failed = false;
    try {
        co_await svc->deleteLayer(layerId);
    } catch (...) {
        failed = true;
        // Shown as the backend holds it, then reported.
        runReported(reloadFeatures());
        throw;
    }
    if (!self || failed) co_return;
    // Both lists are fetched again, because the layer's features go together with it.
    co_await reloadFeatures();
}

// Replaces the state's layers and features with what the service holds. A failed fetch is caught
// here, so a caller that awaits this does not see it.
QCoro::Task<> MapSidebarPanel::reloadFeatures() {
    QPointer<MapSidebarPanel> self(this);
    const std::shared_ptr<MapFeaturesService> svc = screen_->state().svc;
    try {
        // Both lists are fetched into locals before either is stored. If the second fetch fails,
        // the first result is dropped too, so new layers are not paired with old features.
        QList<MapLayerRow> layers = co_await svc->fetchLayers();
        QList<MapFeature> features = co_await svc->fetchFeatures();
        // The service was held by svc during the fetches, but the state is reached through the
        // panel, so a panel that is gone ends the reload here.
        if (!self) co_return;
        MapViewState &s = screen_->state();
        s.layers = std::move(layers);
        s.features = std::move(features);
        screen_->redraw();
    } catch (...) {
        // The old lists stay.
    }
}
