/*
 * Paints the pool's cards in a scrolling grid without a widget per card, and turns pointer
 * positions back into cards. RacsLayout computes columns and cell size; relayout() stores them,
 * and cardRect() and indexAt() both read them, so painting, tooltips and drops agree on where a
 * card is. While a drag runs, dragOver() keeps the dragged card and its merge or insert target in
 * a few id fields, paintCard() draws them, and dropEvent() passes the outcome to the callbacks in
 * the args. Photos go through PoolThumb, which picks a local file or a network picture and fades
 * in late arrivals.
 */
#include "screens/pool/pool_grid.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QImageReader>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QToolTip>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QTimer>
#include <QWidgetAction>
#include <cmath>

#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "models/contract_status.h"
#include "screens/locations/picker_texts.h"
#include "screens/pool/pool_pointer.h"
#include "screens/pool/pool_selection.h"
#include "screens/pool/status_chip.h"
#include "services/files/local_image_store.h"
#include "services/files/net_picture_cache.h"
#include "services/frame/error_reporter.h"
#include "services/frame/run_reported.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/theme.h"

namespace {

constexpr QRgb kAccentRgb = 0xFF0E7C7B;
constexpr QRgb kCoral = 0xFFFF6663;
constexpr double kGap = 20;

QColor mainText() {
    return KvoInk::isDark() ? QColor::fromRgba(0xFFE9F2F1) : QColor::fromRgba(0xDE000000);
}
QColor tint() {
    return KvoInk::isDark() ? QColor::fromRgba(0xFF0B4A49) : QColor::fromRgba(0xFFEEEBE3);
}

QFont boxFont() {
    QFont f;
    f.setPixelSize(13);
    f.setWeight(QFont::Bold);
    return f;
}

// The 14 is the 7 px padding that paintNevDoboz() takes off on each side; the 2 px more keep a
// text that just fits from being elided.
double nevDobozWidth(const QString &text) {
    return QFontMetrics(boxFont()).horizontalAdvance(text) + 14 + 2;
}

KvoGlyph glyphOf(ContractIkon ikon) {
    switch (ikon) {
    case ContractIkon::dokumentum: return KvoGlyph::document;
    case ContractIkon::nyugta: return KvoGlyph::receipt;
    case ContractIkon::bankjegyek: break;
    }
    return KvoGlyph::payments;
}

// Fills the whole of `r` and lets the picture run over its edges, so the caller must have set a
// clip. A 400 × 200 picture in a 100 × 100 box is drawn at 200 × 100, with 50 px hanging over on
// the left and on the right.
void coverImage(QPainter &p, const QRectF &r, const QImage &image) {
    const QSizeF s = QSizeF(image.size()).scaled(r.size(), Qt::KeepAspectRatioByExpanding);
    const QRectF target(r.center().x() - s.width() / 2, r.center().y() - s.height() / 2,
                        s.width(), s.height());
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, image);
}

constexpr double kTextPad = 14;
constexpr double kNameLine = 26;
constexpr double kCimLine = 18;
constexpr double kIconRow = 14;

// Must add up the same steps that paintBody() takes down the card, or the icon row loses its
// bottom padding. With the address line it is 14 + 26 + 6 + 18 + 8 + 14 + 14 = 100, without it 76.
double textAreaHeight() {
    double h = kTextPad + kNameLine;
    if (poolShowCim().value()) h += 6 + kCimLine;
    return h + 8 + kIconRow + kTextPad;
}

}  // namespace

// ---- Layout and pure rules

RacsLayout RacsLayout::at(double width, double cardWidth) {
    RacsLayout l;
    const double cw = cardWidth > 0 ? cardWidth : 300;
    // Margins and gaps are left out of the column count, so a cell can come out narrower than the
    // wanted card width. At width 944 and card width 300 there are 3 columns, and each cell is
    // (944 - 64 - 40) / 3 = 280 wide and about 341 high.
    l.cols = std::clamp(int(std::floor(width / cw)), 1, 8);
    const bool wide = width >= 700;
    l.left = l.right = wide ? 32 : 12;
    l.bottom = wide ? 32 : 16;
    const double h = l.left + l.right;
    // At least 1, so that a viewport narrower than its margins gives no zero or negative cell, and
    // no zero row height for the divisions in indexAt() and paintEvent().
    l.cellW = std::max(1.0, (width - h - (l.cols - 1) * kGap) / l.cols);
    l.cellH = l.cellW / 0.82;
    l.rowExtent = l.cellH + kGap;
    return l;
}

// A local picture wins over the network, and the small address over the large one. Only the
// address chosen is checked: when urlAllowed() refuses it, the result is the default source and no
// other address is tried.
PoolThumbSource PoolThumbSource::of(const Location &l) {
    const QString local = LocalImageStore::instance().firstFor(l.id);
    if (!local.isEmpty()) return {Kind::Local, local};
    QString url;
    if (l.kep_url_sm && !l.kep_url_sm->isEmpty())
        url = *l.kep_url_sm;
    else if (l.kep_url && !l.kep_url->isEmpty())
        url = *l.kep_url;
    if (url.isEmpty() || !NetPictureCache::urlAllowed(url)) return {};
    return {Kind::Url, url};
}

// The index counts in the list without the dragged card, which is how the reorder callback gets
// it. With ids 1, 2, 3, 4, dropping 1 on the right side of 3 leaves 2, 3, 4; card 3 is at 1 there,
// so the result is 2 and the order becomes 2, 3, 1, 4.
qsizetype racsDropIndex(const QList<Location> &locations, qint64 draggedId, qint64 ownId,
                        bool after) {
    QList<Location> rest;
    for (const Location &l : locations)
        if (l.id != draggedId) rest << l;
    qsizetype index = rest.size();
    for (qsizetype i = 0; i < rest.size(); ++i)
        if (rest.at(i).id == ownId) {
            index = i;
            break;
        }
    return after ? index + 1 : index;
}

// ---- Pieces shared with the list

QColor PoolCard::surface() {
    return KvoInk::isDark() ? QColor::fromRgba(0xFF073B3B) : QColor(Qt::white);
}

QString PoolCard::nameOf(const Location &l, bool hu) {
    const QString name = l.displayNev();
    if (!name.isEmpty()) return name;
    return hu ? QStringLiteral("Névtelen helyszín") : QStringLiteral("Unnamed location");
}

// Empty also when the preference is off; paintNameLine() then draws the name box alone.
QString PoolCard::setOf(const Location &l) {
    return poolCardElsoSet().value() ? l.elsoSet() : QString();
}

void PoolCard::paintNevDoboz(QPainter &p, const QRectF &r, const QString &text, bool accent) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QColor primary = QColor::fromRgba(kAccentRgb);
    QColor border = accent ? primary : KvoInk::line();
    if (accent) border.setAlphaF(0.7);
    QColor fill = primary;
    fill.setAlphaF(KvoInk::isDark() ? 0.14 : 0.08);
    p.setPen(QPen(border, 1));
    p.setBrush(accent ? QBrush(fill) : Qt::NoBrush);
    // The half pixel inset puts the 1 px outline on pixel centres and keeps it inside `r`.
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    p.setFont(boxFont());
    p.setPen(accent ? QColor::fromRgba(KvoInk::isDark() ? 0xFFFEC77C : 0xFF9C6B22) : mainText());
    const QRectF tr = r.adjusted(7, 0, -7, 0);
    p.drawText(tr, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetrics(boxFont()).elidedText(text, Qt::ElideRight, int(tr.width())));
    p.restore();
}

void PoolCard::paintNameLine(QPainter &p, const QRectF &line, const Location &l, bool hu) {
    const QString name = nameOf(l, hu);
    const QString set = setOf(l);
    const double x0 = line.left();
    const double y = line.top();
    const double h = line.height();
    if (!set.isEmpty()) {
        double sw = nevDobozWidth(set), nw = nevDobozWidth(name);
        const double room = line.width() - 6;
        if (sw + nw > room) {
            const double k = room / (sw + nw);
            sw *= k;
            nw *= k;
        }
        paintNevDoboz(p, QRectF(x0, y, sw, h), set, true);
        paintNevDoboz(p, QRectF(x0 + sw + 6, y, nw, h), name, false);
    } else {
        paintNevDoboz(p, QRectF(x0, y, std::min(line.width(), nevDobozWidth(name)), h), name,
                      false);
    }
}

void PoolCard::paintNincsKep(QPainter &p, const QRectF &r) {
    p.fillRect(r, tint());
    const QPixmap icon = KvoIcons::pixmap(KvoGlyph::photoLibrary, KvoInk::faint(), 40);
    p.drawPixmap(QPointF(r.center().x() - 20, r.center().y() - 20), icon);
}

// The order of the steps is fixed: paintBody() walks the same three steps and pairs each icon with
// its colour by position.
QList<QColor> PoolCard::contractColors(const Location &l) {
    QList<QColor> out;
    for (const char *step : {"szerzodes", "szamla", "utalva"})
        out << contractLepesSzin(l.contractStatus, QString::fromLatin1(step));
    return out;
}

QPixmap PoolCard::dragChip(const QString &name, qreal dpr) {
    QFont f;
    f.setPixelSize(13);
    f.setWeight(QFont::Bold);
    const QFontMetrics fm(f);
    // The 8 px added each way leave a 4 px transparent rim round the chip, where the shadow, drawn
    // 2 px lower than the face, has room.
    const QSize size(fm.horizontalAdvance(name) + 28 + 8, 34 + 8);
    // Allocated in device pixels and then given the ratio, so the drawing below works in logical
    // units and stays sharp on a scaled screen.
    QPixmap chip(size * dpr);
    chip.setDevicePixelRatio(dpr);
    chip.fill(Qt::transparent);
    QPainter p(&chip);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 40));
    p.drawRoundedRect(QRectF(4, 6, size.width() - 8, size.height() - 8), 10, 10);
    p.setBrush(surface());
    p.drawRoundedRect(QRectF(4, 4, size.width() - 8, size.height() - 8), 10, 10);
    p.setFont(f);
    p.setPen(mainText());
    p.drawText(QRectF(4, 4, size.width() - 8, size.height() - 8), Qt::AlignCenter, name);
    return chip;
}

void PoolCard::paintMenuButton(QPainter &p, const QRectF &box) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QColor face = surface();
    face.setAlphaF(0.92);
    p.setPen(Qt::NoPen);
    p.setBrush(face);
    p.drawRoundedRect(box, 14, 14);
    p.setBrush(mainText());
    const QPointF c = box.center();
    for (int d = -1; d <= 1; ++d) p.drawEllipse(QPointF(c.x(), c.y() + d * 5.5), 1.8, 1.8);
    p.restore();
}

// ---- Photo

PoolThumb::PoolThumb(QWidget *view, int cacheWidth, int fadeMs)
    : view_(view), width_(cacheWidth), fadeMs_(fadeMs) {
    // Decoded local photos, counted in KiB: a few hundred cards' worth.
    local_.setMaxCost(256 * 1024);
    if (view) {
        // The cache tells of pictures for the whole program, so only addresses this thumb has
        // waited for cause a repaint. The view is the connection's context and ends it when
        // destroyed; the lambda uses the thumb as well, which therefore must live as long as the
        // view's event handling.
        QObject::connect(&NetPictureCache::instance(), &NetPictureCache::changed, view,
                         [this](const QString &url) {
                             if (!waiting_.contains(url)) return;
                             if (view_) view_->update();
                         });
    }
}

// Decodes a file once and keeps it, scaled down while reading when it is wider than the cache
// width: at width 400, a 4000 × 3000 file is read as 400 × 300. The pointer belongs to the cache
// and may be gone after the next insert, so use it at once.
const QImage *PoolThumb::local(const QString &path) {
    if (QImage *hit = local_.object(path)) return hit;
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && size.width() > width_)
        reader.setScaledSize(QSize(width_, std::max(1, size.height() * width_ / size.width())));
    auto *image = new QImage(reader.read());
    // A file that can't be read is kept too, as a null image at cost 1, so it isn't opened again
    // at every repaint while it stays in the cache.
    const int cost = std::max<qsizetype>(1, image->sizeInBytes() / 1024);
    local_.insert(path, image, cost);
    // Looked up again instead of returning `image`: QCache deletes an object at once when its cost
    // is over the limit, and the lookup then gives null.
    return local_.object(path);
}

void PoolThumb::paint(QPainter &p, const QRectF &r, const Location &l, qreal radius) {
    if (r.height() <= 0 || r.width() <= 0) return;
    p.save();
    if (radius > 0) {
        QPainterPath clip;
        clip.addRoundedRect(r, radius, radius);
        // Intersecting keeps the rounded clip that paintBody() has already set for the card;
        // replacing it would let the photo cover the card's corners.
        p.setClipPath(clip, Qt::IntersectClip);
    } else {
        p.setClipRect(r, Qt::IntersectClip);
    }
    const PoolThumbSource source = PoolThumbSource::of(l);
    if (source.kind == PoolThumbSource::Kind::Local) {
        const QImage *image = local(source.value);
        if (image && !image->isNull())
            coverImage(p, r, *image);
        else
            PoolCard::paintNincsKep(p, r);
    } else if (source.kind == PoolThumbSource::Kind::Url) {
        paintUrl(p, r, l, source.value);
    } else {
        PoolCard::paintNincsKep(p, r);
    }
    // paintUrl() records its own state. For the other sources the last address is forgotten, so a
    // later network picture doesn't show an outdated one while it loads.
    if (source.kind != PoolThumbSource::Kind::Url) {
        lastUrl_.remove(l.id);
        const bool placeholder = source.kind == PoolThumbSource::Kind::None ||
                                 local_.object(source.value) == nullptr ||
                                 local_.object(source.value)->isNull();
        shownById_.insert(l.id, placeholder ? Shown::Placeholder : Shown::Picture);
    }
    p.restore();
}

// Has three outcomes: a failed load paints the placeholder, a pending one paints the location's
// previous picture or a tinted box, and a loaded one is painted, fading in if it was waited for.
// Each records what is shown for the location's id.
void PoolThumb::paintUrl(QPainter &p, const QRectF &r, const Location &l, const QString &url) {
    NetPictureCache &cache = NetPictureCache::instance();
    const QImage image = cache.peek(url, width_);
    if (image.isNull()) {
        if (cache.failed(url, width_)) {
            waiting_.remove(url);
            lastUrl_.remove(l.id);
            PoolCard::paintNincsKep(p, r);
            shownById_.insert(l.id, Shown::Placeholder);
            return;
        }
        // Without this entry the cache's signal would be ignored and the finished picture would
        // not appear until something else repainted the view.
        waiting_.insert(url);
        // The previous picture of the location while the next one loads; else the tinted box.
        const QString previous = lastUrl_.value(l.id);
        const QImage kept = previous.isEmpty() || previous == url ? QImage()
                                                                  : cache.peek(previous, width_);
        if (!kept.isNull()) {
            coverImage(p, r, kept);
        } else {
            p.fillRect(r, tint());
        }
        shownById_.insert(l.id, Shown::Loading);
        return;
    }
    lastUrl_.insert(l.id, url);
    shownById_.insert(l.id, Shown::Picture);
    // A picture that arrived after this view waited for it fades in; one in memory shows at once.
    if (waiting_.remove(url) && fadeMs_ > 0) fading_[url].start();
    auto fade = fading_.find(url);
    qreal opacity = 1;
    if (fade != fading_.end()) {
        // With a fade of 200 ms, a paint 50 ms after the start gives an opacity of 0.25. At 1 the
        // entry is dropped and no more repaints are asked for.
        opacity = std::min<qreal>(1, qreal(fade->elapsed()) / fadeMs_);
        if (opacity >= 1) {
            // One timer serves all the fading pictures of the view, since its repaint moves every
            // visible one on. The flag is cleared when it fires so that the next paint can queue
            // another.
            fading_.erase(fade);
        } else if (view_ && !repaintQueued_) {
            repaintQueued_ = true;
            QPointer<QWidget> view = view_;
            QTimer::singleShot(16, view, [this, view] {
                repaintQueued_ = false;
                if (view) view->update();
            });
        }
    }
    if (opacity < 1) p.fillRect(r, tint());
    // Multiplied with the opacity already on the painter, because paintCard() draws a dragged card
    // faded and the photo must fade with it.
    const qreal before = p.opacity();
    p.setOpacity(before * opacity);
    coverImage(p, r, image);
    p.setOpacity(before);
}

// ---- Grid

Racs::Racs(QWidget *parent) : PoolPaintedView(parent) {
    setFrameShape(QFrame::NoFrame);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(40);
    auto relay = [this] {
        relayout();
        viewport()->update();
    };
    poolCardWidth().listen(this, relay);
    poolShowCim().listen(this, relay);
    poolCardElsoSet().listen(this, relay);
    poolShowKodnev().listen(this, relay);
    // A changed local picture needs only a repaint, as no size in the layout depends on pictures.
    LocalImageStore::instance().version().listen(this, [this] { viewport()->update(); });
}

// Takes over a new list and callbacks. The relayout has to follow, since the number of locations
// decides the scroll range.
void Racs::setArgs(RacsArgs args) {
    args_ = std::move(args);
    watchSelection(args_.selTick);
    relayout();
    viewport()->update();
}

// Must run after every change of the viewport's width, the card width or the number of locations,
// as hit tests and painting use the stored layout.
void Racs::relayout() {
    ++layoutCount_;
    layout_ = RacsLayout::at(viewport()->width(), poolCardWidth().value());
    gridCols = layout_.cols;
    gridRowExtent = layout_.rowExtent;
    // Rounds up: 7 locations in 3 columns give (7 + 2) / 3 = 3 rows. The last row has the bottom
    // margin under it instead of a gap, hence the subtraction in the next step.
    const qsizetype rows = (args_.locations.size() + layout_.cols - 1) / layout_.cols;
    const double total = rows > 0 ? rows * layout_.rowExtent - kGap + layout_.bottom : 0;
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setRange(0, std::max(0, int(std::ceil(total)) - viewport()->height()));
}

void Racs::resizeEvent(QResizeEvent *event) {
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

// Cards are placed from the scroll bar's value in cardRect(), so a scroll moves all of them and
// the whole viewport is painted again.
void Racs::scrollContentsBy(int, int) { viewport()->update(); }

// The chip and the corner button are painted and not widgets, so their tooltips are found by
// position. The corner has none in select mode, where it holds the selection mark.
bool Racs::viewportEvent(QEvent *event) {
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const qsizetype i = indexAt(help->pos());
        QString tip;
        if (i >= 0 && chipRect(i).contains(help->pos()))
            tip = hu() ? QStringLiteral("Státusz") : QStringLiteral("Status");
        else if (i >= 0 && !args_.selectMode && cornerRect(i).contains(help->pos()))
            tip = kestrova::tr(QStringLiteral("Műveletek"));
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, viewport());
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

// In viewport coordinates, with the scroll offset taken off. There is no top margin: the first row
// starts at 0 when scrolled to the top.
QRectF Racs::cardRect(qsizetype index) const {
    const qsizetype row = index / layout_.cols;
    const qsizetype col = index % layout_.cols;
    const double x = layout_.left + col * (layout_.cellW + kGap);
    const double y = row * layout_.rowExtent - verticalScrollBar()->value();
    return {x, y, layout_.cellW, layout_.cellH};
}

// The 8 px offsets must stay equal to those paintCard() draws the chip with, or the tooltip area
// drifts from the picture. `index` must be valid.
QRect Racs::chipRect(qsizetype index) const {
    const QRectF r = cardRect(index);
    return QRect(QPoint(int(r.left()) + 8, int(r.top()) + 8),
                 StatusChipFace::size(args_.locations.at(index), hu()));
}

QRect Racs::cornerRect(qsizetype index) const {
    const QRectF r = cardRect(index);
    const int s = args_.selectMode ? 24 : 28;
    return QRect(int(r.right()) - 8 - s, int(r.top()) + 8, s, s);
}

// Gives -1 for margins, gaps and places past the last card. Rounding down matters left of the
// first column: a small negative quotient becomes -1 and is refused, where a plain cast would make
// it column 0. The final contains() rules out the gaps.
qsizetype Racs::indexAt(const QPointF &pos) const {
    if (args_.locations.isEmpty()) return -1;
    const double y = pos.y() + verticalScrollBar()->value();
    const qsizetype row = qsizetype(std::floor(y / layout_.rowExtent));
    const qsizetype col = qsizetype(std::floor((pos.x() - layout_.left) / (layout_.cellW + kGap)));
    if (row < 0 || col < 0 || col >= layout_.cols) return -1;
    const qsizetype index = row * layout_.cols + col;
    if (index >= args_.locations.size()) return -1;
    return cardRect(index).contains(pos) ? index : -1;
}

// Ends the drag marks, but leaves sourceId_ alone: startDrag() clears that one when its own drag
// is over.
void Racs::reset() {
    if (!dragId_ && !insertId_ && !mergeId_) return;
    dragId_.reset();
    insertId_.reset();
    mergeId_.reset();
    insertAfter_ = false;
    viewport()->update();
}

// ---- Painting

void Racs::paintEvent(QPaintEvent *) {
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    if (args_.locations.isEmpty()) return;
    const double top = verticalScrollBar()->value();
    // Only rows in view are painted. With a row extent of 360, a scroll value of 400 and a
    // viewport 800 high, the rows run from 1 to 3, which in 3 columns are the cards 3 to 11.
    const qsizetype firstRow = qsizetype(std::max(0.0, std::floor(top / layout_.rowExtent)));
    const qsizetype lastRow =
        qsizetype(std::floor((top + viewport()->height()) / layout_.rowExtent));
    const qsizetype end =
        std::min(args_.locations.size(), (lastRow + 1) * qsizetype(layout_.cols));
    for (qsizetype i = firstRow * layout_.cols; i < end; ++i) paintCard(p, i);
    if (!cardsPainted_) {
        cardsPainted_ = true;
        // One line in the log: where a slow start of the pool is looked into first.
        qInfo("pool on screen: %lld locations", static_cast<long long>(args_.locations.size()));
    }
}

void Racs::paintCard(QPainter &p, qsizetype index) {
    const Location &l = args_.locations.at(index);
    QRectF r = cardRect(index);
    const QColor accent = QColor::fromRgba(kAccentRgb);
    using PoolCard::surface;
    const bool merging = mergeId_ == l.id;
    p.save();
    if (merging) {
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        p.drawRoundedRect(r, 14, 14);
        // The accent shape stays visible as a 3 px rim round the shrunken card.
        r = r.adjusted(3, 3, -3, -3);
    }
    // A dragged card is drawn at 30 %; while this grid's own drag of it lasts, its place shows it
    // at 35 % of that again, as the drag source's own faded place.
    if (dragId_ == l.id) p.setOpacity(sourceId_ == l.id ? 0.35 * 0.3 : 0.3);
    paintBody(p, r, l);
    // Selection frame and wash.
    const bool sel = args_.selected && args_.selected(l.id);
    // Drawn over the body but before the chip and the corner mark, so the wash doesn't tint those
    // two.
    if (sel) {
        QPainterPath path;
        path.addRoundedRect(r, 12, 12);
        p.fillPath(path, QColor::fromRgba(0x2EF97068));
        p.setPen(QPen(QColor::fromRgba(kCoral), 3));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r.adjusted(1.5, 1.5, -1.5, -1.5), 12, 12);
    }
    StatusChipFace::paint(p, QPoint(int(r.left()) + 8, int(r.top()) + 8), l, hu());
    const QRect corner = cornerRect(index);
    QColor face = surface();
    face.setAlphaF(0.92);
    p.setPen(Qt::NoPen);
    if (args_.selectMode) {
        if (sel) {
            p.setBrush(QColor::fromRgba(kCoral));
            p.drawEllipse(corner);
            p.drawPixmap(corner.topLeft() + QPoint(4, 4),
                         KvoIcons::pixmap(KvoGlyph::check, Qt::white, 16));
        } else {
            p.setBrush(face);
            p.drawEllipse(corner);
            p.drawPixmap(corner.topLeft() + QPoint(2, 2),
                         KvoIcons::pixmap(KvoGlyph::radioBlank, KvoInk::faint(), 20));
        }
    } else {
        PoolCard::paintMenuButton(p, corner);
    }
    // The insert bar and the merge label are drawn at full strength even if the card itself is
    // faded.
    p.setOpacity(1);
    if (insertId_ == l.id && !mergeId_) {
        const QRectF card = cardRect(index);
        // The bar is 4 px wide and centred 12 px from the card's edge, which puts it inside the 20
        // px gap between columns.
        const double x = insertAfter_ ? card.right() + 12 - 2 : card.left() - 12 - 2;
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        p.drawRoundedRect(QRectF(x, card.top() - 4, 4, card.height() + 8), 2, 2);
    }
    if (merging) {
        QFont f;
        f.setPixelSize(13);
        f.setWeight(QFont::ExtraBold);
        const QString text = kestrova::tr(QStringLiteral("Összeolvasztás"));
        const QFontMetrics fm(f);
        // Padding, icon, gap, text and padding; the text rectangle below uses the same numbers. A
        // text 60 px wide gives a label of 116.
        const double w = 16 + 18 + 6 + fm.horizontalAdvance(text) + 16;
        const QRectF pill(r.center().x() - w / 2, r.center().y() - 18, w, 36);
        QColor bg = accent;
        bg.setAlphaF(0.93);
        p.setBrush(bg);
        p.drawRoundedRect(pill, 18, 18);
        p.drawPixmap(QPointF(pill.left() + 16, pill.center().y() - 9),
                     KvoIcons::pixmap(KvoGlyph::layers, Qt::white, 18));
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(pill.adjusted(16 + 18 + 6, 0, -16, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
    }
    p.restore();
}

void Racs::paintBody(QPainter &p, const QRectF &r, const Location &l) {
    p.save();
    // A light shadow under the panel.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, KvoInk::isDark() ? 60 : 22));
    // The shadow has to come before the clip is set, or the part below the card would be cut off.
    p.drawRoundedRect(r.translated(0, 2), 12, 12);
    QPainterPath shape;
    shape.addRoundedRect(r, 12, 12);
    p.setClipPath(shape, Qt::IntersectClip);
    p.fillPath(shape, PoolCard::surface());
    const double textH = textAreaHeight();
    // The photo gets the height the text leaves, so showing the address line shrinks the photo and
    // not the card. On a very low card it is 0 and PoolThumb::paint() draws nothing.
    const QRectF photo(r.left(), r.top(), r.width(), std::max(0.0, r.height() - textH));
    thumb_.paint(p, photo, l);

    double y = photo.bottom() + kTextPad;
    const double x0 = r.left() + kTextPad;
    const double lineW = r.width() - 2 * kTextPad;
    PoolCard::paintNameLine(p, QRectF(x0, y, lineW, kNameLine), l, hu());
    y += kNameLine;
    if (poolShowCim().value()) {
        y += 6;
        QFont f;
        f.setPixelSize(13);
        p.setFont(f);
        p.setPen(KvoInk::text2());
        p.drawText(QRectF(x0, y, lineW, kCimLine), Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetrics(f).elidedText(l.cimKijelzo(), Qt::ElideRight, int(lineW)));
        y += kCimLine;
    }
    y += 8;
    double x = x0;
    const QList<QColor> colors = PoolCard::contractColors(l);
    int k = 0;
    for (const char *step : {"szerzodes", "szamla", "utalva"}) {
        const QString lepes = QString::fromLatin1(step);
        p.drawPixmap(QPointF(x, y),
                     KvoIcons::pixmap(glyphOf(contractIkon(lepes)), colors.at(k++), 14));
        x += 14 + 8;
    }
    p.restore();
}

// ---- Pointer

void Racs::mouseMoveEvent(QMouseEvent *event) { dragOnMove(event); }

void Racs::startDrag(qsizetype index) {
    // A copy, because the list in args_ may be replaced while the drag runs.
    const Location l = args_.locations.at(index);
    dragId_ = l.id;
    sourceId_ = l.id;
    viewport()->update();
    QPointer<Racs> self(this);
    execLocationDrag(this, l);
    // The grid may have been destroyed during the drag, so no member is touched before this check.
    if (!self) return;
    self->sourceId_.reset();
    self->reset();
}

// ---- Drops

bool Racs::dragOver(qint64 dragged, const QPointF &pos) {
    const qsizetype i = indexAt(pos);
    const std::optional<qint64> own =
        i >= 0 ? std::optional<qint64>(args_.locations.at(i).id) : std::nullopt;
    if (!own || *own == dragged) {
        // Over a gap or the card itself: the card left behind loses its target.
        const bool had = insertId_ || mergeId_;
        insertId_.reset();
        mergeId_.reset();
        if (dragId_ != dragged) dragId_ = dragged;
        if (had) viewport()->update();
        return false;
    }
    const QRectF cell = cardRect(i);
    const double x = pos.x() - cell.left();
    const double w = cell.width();
    const bool merge = x > 0.32 * w && x < 0.68 * w;
    const bool after = x >= 0.68 * w;
    const std::optional<qint64> nextMerge = merge ? own : std::nullopt;
    const std::optional<qint64> nextInsert = merge ? std::nullopt : own;
    // Move events come in great numbers, so the view is repainted only when a mark changes. The
    // side is compared only for an insert, as it has no meaning in a merge.
    const bool differs = dragId_ != dragged || mergeId_ != nextMerge || insertId_ != nextInsert ||
                         (!merge && insertAfter_ != after);
    if (differs) {
        dragId_ = dragged;
        mergeId_ = nextMerge;
        insertId_ = nextInsert;
        insertAfter_ = after;
        viewport()->update();
    }
    return true;
}

void Racs::dragEnterEvent(QDragEnterEvent *event) {
    // Any known location is accepted on entry, since Qt sends no move events otherwise;
    // dragMoveEvent() then decides place by place.
    if (draggedOf(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void Racs::dragMoveEvent(QDragMoveEvent *event) {
    const auto dragged = draggedOf(event->mimeData());
    if (!dragged) {
        event->ignore();
        return;
    }
    if (dragOver(*dragged, event->position()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void Racs::dragLeaveEvent(QDragLeaveEvent *) {
    // dragId_ is kept, so the dragged card stays faded while the pointer is elsewhere.
    if (insertId_ || mergeId_) {
        insertId_.reset();
        mergeId_.reset();
        viewport()->update();
    }
}

void Racs::dropEvent(QDropEvent *event) {
    const auto dragged = draggedOf(event->mimeData());
    // Run once more for the exact drop point, so the marks match it. When it returns true,
    // indexAt() below is a valid card other than the dragged one.
    if (!dragged || !dragOver(*dragged, event->position())) {
        event->ignore();
        reset();
        return;
    }
    event->acceptProposedAction();
    const Location draggedLoc = *byId(*dragged);
    const qsizetype i = indexAt(event->position());
    const Location target = args_.locations.at(i);
    // Both results are read before reset() clears the marks they come from.
    const bool merge = mergeId_ == target.id;
    const bool after = insertAfter_;
    reset();
    if (merge) {
        if (args_.onMerge) runReported(args_.onMerge(draggedLoc, target), QStringLiteral("merge"));
        return;
    }
    const qsizetype index = racsDropIndex(args_.locations, *dragged, target.id, after);
    if (args_.onReorder)
        runReported(args_.onReorder(draggedLoc, index), QStringLiteral("reorder"));
}

// ---- Card menu

QMenu *Racs::menu(QWidget *parent, const Location &location,
                  std::function<QCoro::Task<>(Location, QString)> onAction) {
    auto *m = new QMenu(parent);
    // The menu deletes itself when closed, so the caller shows it and must not keep the pointer
    // afterwards.
    m->setAttribute(Qt::WA_DeleteOnClose);
    m->setObjectName(QStringLiteral("cardMenu"));
    m->setStyleSheet(QStringLiteral("QMenu::item { min-height: 48px; padding: 0 18px; }"));
    auto add = [&](const char *label, const QString &key) {
        QAction *a = m->addAction(kestrova::tr(QString::fromUtf8(label)));
        a->setData(key);
        // The location and the callback are captured by value because they are used after menu()
        // has returned. The key stays the same in every language, unlike the label.
        QObject::connect(a, &QAction::triggered, m, [onAction, location, key] {
            if (onAction) runReported(onAction(location, key), QStringLiteral("card action"));
        });
        return a;
    };
    add("Megnyitás", QStringLiteral("open"));
    add("Átnevezés", QStringLiteral("ren"));
    add("Duplikálás", QStringLiteral("dup"));
    add("Mappába…", QStringLiteral("folder"));
    m->addSeparator();
    // Made apart from add() for its warning look; the 18 px margins and the height of 48 repeat
    // the style sheet's numbers so that it lines up with the other entries.
    QAction *del = kvoDangerMenuEntry(m, kestrova::tr(QStringLiteral("Törlés")),
                                      QStringLiteral("del"), QMargins(18, 0, 18, 0), 48);
    QObject::connect(del, &QAction::triggered, m, [onAction, location] {
        if (onAction) runReported(onAction(location, QStringLiteral("del")), QStringLiteral("card action"));
    });
    return m;
}
