/*
 * Shows a set of photos full-window in two modes: a grid of cells and a single large photo with a
 * filmstrip under it. The viewer dialog owns the current index and the mode, and updateView brings
 * the bar, the arrows and the strip in line with them. The photo view keeps a fractional page
 * position; once that rounds to another page it signals the viewer, which then moves its index and
 * scrolls the strip. The grid and the strip signal clicked indexes, which the viewer turns into
 * jumps of the photo view. The three views ask one shared picture source for images, repaint when
 * it reports a change, and run a spinner timer while a painted picture is loading.
 */
#include "screens/photos/location_gallery_viewer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QSettings>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cmath>
#include <optional>

#include "core/app_paths.h"
#include "l10n/i18n_runtime.h"
#include "widgets/dialog_wait.h"
#include "screens/photos/photo_tile_painter.h"
#include "services/photos/photo_picture_source.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/theme.h"

namespace {

// The settings key of the grid's cell size, read by storedThumbSize and written by the slider
// handlers; under another key the sizes already saved would no longer be found.
const QString kThumbKey = QStringLiteral("gallery_thumb");
constexpr QRgb kBackground = 0xFF0B0D0F;
constexpr QRgb kBar = 0xFF15181B;
// The inset and the gap enter the column count, the cell rectangles, the hit test and the scroll
// range. These must use the same values, or clicks would miss the cells as drawn.
constexpr int kGridInset = 16;
constexpr int kGridGap = 10;
// The bound of the grid's kept cells: some screens of cells even at the largest size.
constexpr int kRestingCacheKiB = 64 * 1024;

// Glyphs of the icon font used only here.
constexpr char16_t kImageGlyph = 0xF2E9;     // image
constexpr char16_t kGridGlyph = 0xF570;      // view-grid
constexpr char16_t kChevronLeft = 0xF141;    // chevron-left
constexpr char16_t kChevronRight = 0xF142;   // chevron-right

QIcon glyphIcon(char16_t glyph, const QColor &color, int px) {
    return KvoIcons::icon(static_cast<KvoGlyph>(glyph), color, px);
}

// The button takes no keyboard focus, so after a click the arrows, G and Escape still reach the
// dialog's keyPressEvent. An empty icon and tooltip may be passed and set later, as is done for
// the view button.
QToolButton *iconBtn(QWidget *parent, const QIcon &icon, const QString &tooltip,
                     const QString &name) {
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setIcon(icon);
    b->setIconSize(QSize(22, 22));
    b->setToolTip(tooltip);
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::NoFocus);
    b->setStyleSheet(QStringLiteral(
        "QToolButton{background:transparent;border:none;padding:6px;border-radius:18px}"
        "QToolButton:hover{background:rgba(255,255,255,30)}"));
    return b;
}

// A round translucent button with a large white chevron; drawn at 20 % opacity when disabled.
class NavArrow : public QAbstractButton {
public:
    NavArrow(bool left, QWidget *parent) : QAbstractButton(parent), left_(left) {
        setObjectName(left ? QStringLiteral("previousArrow") : QStringLiteral("nextArrow"));
        setFixedSize(52, 52);
        setCursor(Qt::PointingHandCursor);
        // As with the bar's buttons, focus stays with the dialog, so paging by click and by key
        // can be mixed.
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(isEnabled() ? 1.0 : 0.2);
        p.setPen(Qt::NoPen);
        // The darker hover shade needs an enabled arrow, so at the first or last page the arrow
        // does not react to the mouse.
        p.setBrush(QColor(0, 0, 0, underMouse() && isEnabled() ? 150 : 110));
        p.drawEllipse(rect().adjusted(1, 1, -1, -1));
        const QPixmap chevron = KvoIcons::pixmap(
            static_cast<KvoGlyph>(left_ ? kChevronLeft : kChevronRight), Qt::white, 38);
        // Centring uses the size in logical units; on a high-density screen the pixmap's raw pixel
        // size could be larger and would push the chevron off centre.
        const QSizeF s = chevron.deviceIndependentSize();
        p.drawPixmap(QPointF((width() - s.width()) / 2, (height() - s.height()) / 2), chevron);
    }

private:
    bool left_;
};

// Both the tile painter and the kept grid cells take their box colour from here, so a loading cell
// looks the same whichever of the two draws it.
QColor faintBox() { return QColor(255, 255, 255, 18); }
QColor iconTone() { return QColor(255, 255, 255, 150); }

}  // namespace

// ---- The viewer

double LocationGalleryViewer::storedThumbSize() {
    const std::unique_ptr<QSettings> store = AppPaths::settings();
    const QVariant v = store->value(kThumbKey);
    if (!v.isValid()) return kThumbDefault;
    bool ok = false;
    const double d = v.toDouble(&ok);
    // The finite check has to come before the clamp: NaN compares false with both bounds, so
    // std::clamp would hand it back unchanged.
    if (!ok || !std::isfinite(d)) return kThumbDefault;
    return std::clamp(d, kThumbMin, kThumbMax);
}

// Completes when the viewer is closed, or at once for an empty gallery. The list is taken by
// value, so the coroutine does not depend on the caller's list staying alive.
QCoro::Task<> LocationGalleryViewer::open(QWidget *context, QStringList gallery, int initialIndex,
                                          bool startInGrid) {
    LocationGalleryViewer *viewer =
        showOver(context, std::move(gallery), initialIndex, startInGrid);
    if (!viewer) co_return;
    co_await DialogFinished(viewer);
}

// Does not wait for the viewer to close. The returned pointer is null for an empty gallery, and
// otherwise holds only until the viewer closes, since the dialog then deletes itself.
LocationGalleryViewer *LocationGalleryViewer::showOver(QWidget *context, QStringList gallery,
                                                       int initialIndex, bool startInGrid) {
    if (gallery.isEmpty()) return nullptr;
    // The viewer covers the program's window, also when it is opened from a dialog over it.
    QWidget *window = context ? context->window() : nullptr;
    while (window && window->parentWidget()) window = window->parentWidget()->window();
    auto *viewer = new LocationGalleryViewer(std::move(gallery), initialIndex, startInGrid, window);
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    // The qualified call is needed because the static open of this class hides QDialog::open.
    viewer->QDialog::open();
    // It takes the keyboard at once (Escape, the arrows), also where the window system does not
    // activate a new window by itself.
    viewer->raise();
    viewer->activateWindow();
    return viewer;
}

// The build order matters: the bar needs the stored cell size, the arrows need the photo view as
// parent, and the first jumpTo and updateView need every child to exist.
LocationGalleryViewer::LocationGalleryViewer(QStringList gallery, int initialIndex,
                                             bool startInGrid, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      gallery_(std::move(gallery)),
      grid_(startInGrid) {
    setObjectName(QStringLiteral("galleryViewer"));
    setModal(true);
    // An empty list gets one empty URL, so that size() - 1 is at least 0. The clamps here and in
    // the photo view would otherwise have an upper bound below their lower one.
    if (gallery_.isEmpty()) gallery_.append(QString());
    index_ = std::clamp(initialIndex, 0, int(gallery_.size()) - 1);
    thumbSize_ = storedThumbSize();
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(kBackground));
    setPalette(pal);
    // The application's style sheet gives dialogs the theme's surface: this one stays dark.
    setStyleSheet(QStringLiteral("QDialog#galleryViewer{background:#0B0D0F}"
                                 "QWidget#galleryTopBar{background:#15181B}"));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildTopBar();
    column->addWidget(topBar_);

    gridView_ = new GalleryGridView(gallery_, this);
    gridView_->setThumbSize(thumbSize_);
    connect(gridView_, &GalleryGridView::clicked, this, &LocationGalleryViewer::openPhoto);
    photoView_ = new GalleryPhotoView(gallery_, this);
    connect(photoView_, &GalleryPhotoView::pageChanged, this, &LocationGalleryViewer::onPageChanged);
    column->addWidget(gridView_, 1);
    column->addWidget(photoView_, 1);

    prev_ = new NavArrow(true, photoView_);
    next_ = new NavArrow(false, photoView_);
    connect(prev_, &QAbstractButton::clicked, this, [this] { lapoz(-1); });
    connect(next_, &QAbstractButton::clicked, this, [this] { lapoz(+1); });
    // The filter is installed after both arrows exist, because eventFilter uses them without a
    // null check on each resize.
    photoView_->installEventFilter(this);

    strip_ = new GalleryFilmstrip(gallery_, this);
    // If the jump changes the page, pageChanged has already updated the index and started the
    // strip's scroll by the time jumpTo returns. The two lines after it also cover a click that
    // leaves the page as it was.
    connect(strip_, &GalleryFilmstrip::clicked, this, [this](int i) {
        photoView_->jumpTo(i);
        index_ = i;
        updateView();
    });
    column->addWidget(strip_);

    stripAnim_.setDuration(kStripMs);
    stripAnim_.setEasingCurve(QEasingCurve::OutCubic);
    // The animation drives the scroll bar's value instead of moving thumbnails, so painting and
    // hit testing in the strip stay right in the middle of a scroll.
    connect(&stripAnim_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        strip_->horizontalScrollBar()->setValue(qRound(v.toDouble()));
    });

    // index_ already holds this page, so a pageChanged sent by the jump ends at the early return
    // of onPageChanged.
    photoView_->jumpTo(index_);
    strip_->setCurrent(index_);
    fitToWindow();
    updateView();
    setFocusPolicy(Qt::StrongFocus);
}

LocationGalleryViewer::~LocationGalleryViewer() = default;

// Needs thumbSize_ to be set. Texts, icons and visibility that depend on the mode are left to
// updateView.
void LocationGalleryViewer::buildTopBar() {
    topBar_ = new QWidget(this);
    topBar_->setObjectName(QStringLiteral("galleryTopBar"));
    topBar_->setAutoFillBackground(true);
    QPalette pal = topBar_->palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(kBar));
    topBar_->setPalette(pal);
    auto *row = new QHBoxLayout(topBar_);
    row->setContentsMargins(16, 8, 8, 8);
    row->setSpacing(8);

    title_ = new QLabel(topBar_);
    title_->setObjectName(QStringLiteral("galleryTitle"));
    QFont f = KvoFonts::font(KvoFonts::body(), 16, 700);
    title_->setFont(f);
    QPalette tp = title_->palette();
    tp.setColor(QPalette::WindowText, Qt::white);
    title_->setPalette(tp);
    row->addWidget(title_);
    row->addStretch(1);

    sizeGroup_ = new QWidget(topBar_);
    auto *sizes = new QHBoxLayout(sizeGroup_);
    sizes->setContentsMargins(0, 0, 0, 0);
    sizes->setSpacing(6);
    auto *small = new QLabel(sizeGroup_);
    small->setPixmap(KvoIcons::pixmap(static_cast<KvoGlyph>(kImageGlyph), QColor(255, 255, 255, 180), 16));
    slider_ = new QSlider(Qt::Horizontal, sizeGroup_);
    slider_->setObjectName(QStringLiteral("thumbSlider"));
    slider_->setFixedWidth(140);
    // Range and value are set before valueChanged is connected. The handler calls setThumbSize,
    // which uses the grid view, and the constructor creates that only after this bar.
    slider_->setRange(int(kThumbMin), int(kThumbMax));
    slider_->setValue(qRound(thumbSize_));
    slider_->setFocusPolicy(Qt::NoFocus);
    auto *large = new QLabel(sizeGroup_);
    large->setPixmap(KvoIcons::pixmap(static_cast<KvoGlyph>(kImageGlyph), QColor(255, 255, 255, 180), 24));
    sizes->addWidget(small);
    sizes->addWidget(slider_);
    sizes->addWidget(large);
    row->addWidget(sizeGroup_);
    connect(slider_, &QSlider::valueChanged, this, [this](int v) {
        setThumbSize(v);
        // A change without a drag (a click on the track) ends at once.
        if (!slider_->isSliderDown()) AppPaths::saveSetting(kThumbKey, double(v));
    });
    // During a drag the cells follow each step but nothing is stored; the release writes the final
    // value once.
    connect(slider_, &QSlider::sliderReleased, this,
            [this] { AppPaths::saveSetting(kThumbKey, double(slider_->value())); });

    // Icon and tooltip stay empty here because updateView sets them at every change of mode.
    viewButton_ = iconBtn(topBar_, {}, {}, QStringLiteral("viewButton"));
    connect(viewButton_, &QToolButton::clicked, this, [this] { setGrid(!grid_); });
    row->addWidget(viewButton_);
    closeButton_ = iconBtn(topBar_, KvoIcons::icon(KvoGlyph::close, Qt::white, 22),
                           kestrova::tr(QStringLiteral("Bezárás")), QStringLiteral("closeButton"));
    connect(closeButton_, &QToolButton::clicked, this, &QDialog::accept);
    row->addWidget(closeButton_);
}

// The grid shows the number of photos, the photo view a position counted from one: index 4 of 12
// gives "5 / 12".
QString LocationGalleryViewer::title() const {
    if (grid_)
        return kestrova::tr(QStringLiteral("Galéria")) + QStringLiteral(" · ") +
               QString::number(gallery_.size()) + QLatin1Char(' ') +
               kestrova::tr(QStringLiteral("kép"));
    return QString::number(index_ + 1) + QStringLiteral(" / ") + QString::number(gallery_.size());
}

int LocationGalleryViewer::columnCount() const { return gridView_->columnCount(); }
QWidget *LocationGalleryViewer::gridView() const { return gridView_; }
QWidget *LocationGalleryViewer::photoView() const { return photoView_; }
QAbstractScrollArea *LocationGalleryViewer::filmstrip() const { return strip_; }

void LocationGalleryViewer::setGrid(bool grid) {
    if (grid_ == grid) return;
    grid_ = grid;
    // The photo view is placed on the current index before it is shown, so it does not appear at a
    // position left over from a stopped or unfinished page turn.
    if (!grid_) photoView_->jumpTo(index_);
    updateView();
}

void LocationGalleryViewer::openPhoto(int i) {
    if (i < 0 || i >= gallery_.size()) return;
    // The index is set before the jump, so onPageChanged sees no difference and returns; the
    // refresh then happens once, at the end.
    index_ = i;
    grid_ = false;
    photoView_->jumpTo(i);
    strip_->setCurrent(i);
    updateView();
}

// Steps by one page and stops at the ends without wrapping. index_ is not touched here: it follows
// through pageChanged when the animation passes the midpoint, so going from page 3 to 4 it changes
// at position 3.5.
void LocationGalleryViewer::lapoz(int step) {
    const int target = std::clamp(index_ + step, 0, int(gallery_.size()) - 1);
    if (target == index_) return;
    photoView_->animateTo(target);
}

// Clamps before passing the size on, since the grid's own setThumbSize takes any value as it is.
// Storing the size is left to the slider handlers.
void LocationGalleryViewer::setThumbSize(double size) {
    thumbSize_ = std::clamp(size, kThumbMin, kThumbMax);
    gridView_->setThumbSize(thumbSize_);
}

// Reached from animations, swipes and jumps alike. The early return drops signals for a page the
// viewer has already set itself.
void LocationGalleryViewer::onPageChanged(int page) {
    if (page == index_) return;
    index_ = page;
    updateView();
    centerStrip();
}

// Scrolls so that the current thumbnail starts about 200 pixels from the strip's left edge. Near
// either end the clamp wins: a thumbnail whose offset is 200 or less leaves the strip at 0.
void LocationGalleryViewer::centerStrip() {
    if (!strip_->isVisible()) return;
    QScrollBar *bar = strip_->horizontalScrollBar();
    const double target =
        std::clamp(index_ * double(GalleryFilmstrip::kThumbW + GalleryFilmstrip::kGap) - 200, 0.0,
                   double(bar->maximum()));
    // A running scroll is stopped and the new one starts from the bar's present value, so quick
    // page changes bend the movement instead of making it jump back.
    stripAnim_.stop();
    stripAnim_.setStartValue(double(bar->value()));
    stripAnim_.setEndValue(target);
    stripAnim_.start();
}

// The one place where the widgets are matched to grid_, index_ and the gallery size; code that
// changes the index or the mode has to call it afterwards. It does not scroll the strip, which is
// the task of centerStrip.
void LocationGalleryViewer::updateView() {
    const bool many = gallery_.size() > 1;
    title_->setText(title());
    sizeGroup_->setVisible(grid_);
    // The button shows the mode it leads to, not the present one.
    viewButton_->setIcon(grid_ ? glyphIcon(kImageGlyph, Qt::white, 22)
                               : glyphIcon(kGridGlyph, Qt::white, 22));
    viewButton_->setToolTip(grid_ ? kestrova::tr(QStringLiteral("Nagy kép (G)"))
                                  : kestrova::tr(QStringLiteral("Rács (G)")));
    gridView_->setVisible(grid_);
    photoView_->setVisible(!grid_);
    strip_->setVisible(!grid_ && many);
    // The arrows are children of the photo view, so in the grid they disappear with it; here they
    // are hidden only for a single photo.
    prev_->setVisible(many);
    next_->setVisible(many);
    prev_->setEnabled(index_ > 0);
    next_->setEnabled(index_ < gallery_.size() - 1);
    strip_->setCurrent(index_);
}

// The dialog is a window of its own, so the parent's origin has to be turned into global
// coordinates. Without a parent it gets a fixed size.
void LocationGalleryViewer::fitToWindow() {
    if (QWidget *w = parentWidget()) {
        setGeometry(QRect(w->mapToGlobal(QPoint(0, 0)), w->size()));
    } else {
        resize(1200, 800);
    }
}

void LocationGalleryViewer::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    // The child views and buttons refuse focus, so the dialog itself must hold it for
    // keyPressEvent to get the keys.
    setFocus(Qt::OtherFocusReason);
}

bool LocationGalleryViewer::eventFilter(QObject *watched, QEvent *event) {
    if (watched == photoView_ && event->type() == QEvent::Resize) {
        // The arrows are in no layout: each resize puts them 10 pixels from the side edges,
        // halfway down. The event is passed on afterwards, so the photo view still handles its own
        // resize.
        const int y = (photoView_->height() - prev_->height()) / 2;
        prev_->move(10, y);
        next_->move(photoView_->width() - 10 - next_->width(), y);
    }
    return QDialog::eventFilter(watched, event);
}

// The arrow keys are consumed in the grid too, though they do nothing there. Keys not listed go to
// QDialog.
void LocationGalleryViewer::keyPressEvent(QKeyEvent *event) {
    switch (event->key()) {
    case Qt::Key_Left:
        if (!grid_) lapoz(-1);
        break;
    case Qt::Key_Right:
        if (!grid_) lapoz(+1);
        break;
    case Qt::Key_G:
        setGrid(!grid_);
        break;
    case Qt::Key_Escape:
        // Escape goes back in two steps, from the photo to the grid and from the grid out. Left to
        // QDialog, it would close the viewer from the photo as well.
        if (grid_) accept();
        else setGrid(true);
        break;
    default:
        QDialog::keyPressEvent(event);
        return;
    }
    event->accept();
}

// ---- The grid

GalleryGridView::GalleryGridView(const QStringList &gallery, QWidget *parent)
    : QAbstractScrollArea(parent), gallery_(gallery) {
    setObjectName(QStringLiteral("galleryGrid"));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without tracking, move events would come only while a button is held, and the hover effect
    // would not start.
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QAbstractScrollArea{background:transparent}"));
    hoverAnim_.setDuration(120);
    hoverAnim_.setStartValue(0.0);
    hoverAnim_.setEndValue(1.0);
    // One animation serves two cells: while the hovered one rises from 0 to 1, the one just left
    // sinks by the complement. At 0.3 the first is raised by 0.3 and the other still by 0.7.
    connect(&hoverAnim_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        hoverT_ = v.toDouble();
        fadeT_ = 1.0 - hoverT_;
        viewport()->update();
    });
    // The timer only asks for repaints; paintEvent starts and stops it according to whether a
    // painted cell is loading.
    spinner_.setInterval(60);
    connect(&spinner_, &QTimer::timeout, viewport(), qOverload<>(&QWidget::update));
    connect(&PhotoPictureSource::instance(), &PhotoPictureSource::changed, this,
            [this] { viewport()->update(); });
    resting_.setMaxCost(kRestingCacheKiB);
}

// Shares the width left after the gaps among the columns, so the cells fill the row exactly. With
// 1000 usable pixels and 5 columns, (1000 - 40) / 5 gives 192. The lower bound of 1 keeps later
// divisions valid in a very narrow viewport.
double GalleryGridView::cellSize() const {
    const double w = viewport()->width() - 2.0 * kGridInset;
    const int cols = columnCount();
    return std::max(1.0, (w - (cols - 1) * double(kGridGap)) / cols);
}

// Rounds up, so the requested size is a guide and the cells usually come out a little smaller. For
// 1000 usable pixels and a size of 200, 1000 / 210 is 4.76, giving 5 columns. A width below the
// insets still gives one column.
int GalleryGridView::columnCount() const {
    const double w = viewport()->width() - 2.0 * kGridInset;
    return std::max(1, int(std::ceil(w / (thumb_ + kGridGap))));
}

void GalleryGridView::setThumbSize(double size) {
    thumb_ = size;
    // The column count depends on the size, so the number of rows and the scroll range must be
    // worked out again before the repaint.
    updateRange();
    viewport()->update();
}

// In viewport coordinates, with the scroll position taken off. Painting uses this rectangle, and
// indexAt is its inverse, so the two must change together.
QRectF GalleryGridView::cellRect(int i) const {
    const int cols = columnCount();
    const double cell = cellSize();
    const int r = i / cols, c = i % cols;
    return QRectF(kGridInset + c * (cell + kGridGap),
                  kGridInset + r * (cell + kGridGap) - verticalScrollBar()->value(), cell, cell);
}

void GalleryGridView::updateRange() {
    const int cols = columnCount();
    // Rounds up to count a last, partly filled row: 12 photos in 5 columns give (12 + 4) / 5 = 3
    // rows.
    const int rows = (int(gallery_.size()) + cols - 1) / cols;
    const double total = 2.0 * kGridInset + rows * cellSize() + std::max(0, rows - 1) * kGridGap;
    verticalScrollBar()->setRange(0, std::max(0, int(std::ceil(total)) - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(int(cellSize() / 3) + 1);
}

void GalleryGridView::resizeEvent(QResizeEvent *event) {
    QAbstractScrollArea::resizeEvent(event);
    updateRange();
}

// Returns -1 for the insets, the gaps and the unused places of the last row. With cells of 192 a
// column starts every 202 pixels: an x of 194 past the inset falls in the gap after column 0, and
// 204 lies in column 1.
int GalleryGridView::indexAt(const QPointF &pos) const {
    const int cols = columnCount();
    const double cell = cellSize();
    const double x = pos.x() - kGridInset;
    const double y = pos.y() + verticalScrollBar()->value() - kGridInset;
    // Checked before the division because int() cuts towards zero and would count a position just
    // outside the inset as row or column 0.
    if (x < 0 || y < 0) return -1;
    const int c = int(x / (cell + kGridGap)), r = int(y / (cell + kGridGap));
    if (c >= cols || x - c * (cell + kGridGap) > cell || y - r * (cell + kGridGap) > cell)
        return -1;
    const int i = r * cols + c;
    return i < gallery_.size() ? i : -1;
}

// Takes -1 for no cell. Only one leaving cell is remembered, so when the mouse crosses several
// cells quickly, the earlier ones drop to rest at once.
void GalleryGridView::setHover(int i) {
    if (i == hover_) return;
    fading_ = hover_;
    hover_ = i;
    viewport()->setCursor(i >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    hoverAnim_.stop();
    hoverAnim_.start();
}

void GalleryGridView::mouseMoveEvent(QMouseEvent *event) { setHover(indexAt(event->position())); }

void GalleryGridView::leaveEvent(QEvent *event) {
    QAbstractScrollArea::leaveEvent(event);
    setHover(-1);
}

bool GalleryGridView::viewportEvent(QEvent *event) {
    // The mouse leaving the viewport is reported here. If leaveEvent runs too, the second
    // setHover(-1) returns early and does not restart the animation.
    if (event->type() == QEvent::Leave) setHover(-1);
    return QAbstractScrollArea::viewportEvent(event);
}

void GalleryGridView::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) return;
    const int i = indexAt(event->position());
    if (i >= 0) emit clicked(i);
}

namespace {
// The frame of a grid cell raised by `t` (0 at rest, 1 fully raised).
void drawCellFrame(QPainter &p, const QRectF &r, double t) {
    // The frame grows from 1 to 2 pixels as the cell rises, and the rectangle is inset by half of
    // that so the stroke stays inside the cell. Halfway up it is 1.5 pixels wide with an alpha of
    // 160; at rest the alpha is 30.
    const double bw = t > 0 ? 1 + t : 1;
    p.setPen(QPen(t > 0 ? QColor(255, 255, 255, int(90 + 140 * t)) : QColor(255, 255, 255, 30),
                  bw));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r.adjusted(bw / 2, bw / 2, -bw / 2, -bw / 2), 10, 10);
}

}  // namespace

// A cell at rest from its kept pixmap, drawing the pixmap first when it is not kept (nothing when
// the paint keeps no cells: the caller then draws the cell in place). Scaling the decoded picture
// down, drawing the broken-picture glyph, clipping to a rounded path and stroking the frame for
// every cell of every frame is what made scrolling slow; a kept cell is one blit. A loading or
// failed cell keeps its faint box and frame and gets only its turning spinner or its
// broken-picture icon drawn over them (both stay clear of the frame). The pixmap is drawn with
// the cell's offset within a device pixel and put down at a whole device pixel, so it gives the
// pixels that drawing the cell in place gives. A failed or loading cell is kept only while the
// picture stays so: once a failure is forgotten or the picture arrives, the cell is drawn again.
std::optional<PhotoTilePainter::State> GalleryGridView::drawRestingCell(QPainter &p, int i,
                                                                        const QRectF &r,
                                                                        qreal spinnerPhase) {
    using State = PhotoTilePainter::State;
    const qreal ratio = restingRatio_;
    PhotoPictureSource &source = PhotoPictureSource::instance();
    const QString &url = gallery_.at(i);
    const int width = LocationGalleryViewer::kGridWidth;
    // Splits the cell's corner into a whole device pixel and the remainder. At a ratio of 1.25 a
    // cell at x = 218 starts at 272.5, so whole is 272 and pixel is 0.5.
    const QPointF device = r.topLeft() * ratio;
    const QPointF whole(std::floor(device.x()), std::floor(device.y()));
    const QPointF pixel = device - whole;
    // A kept cell fits only the remainder it was drawn with. At a ratio of 1 scrolling moves by
    // whole pixels and the remainder stays; at 1.25 one step shifts it by a quarter pixel, so the
    // cell is drawn anew and replaces the old one under the same index.
    const RestingCell *kept = resting_.object(i);
    if (kept && (std::abs(kept->pixel.x() - pixel.x()) > 1e-6 ||
                 std::abs(kept->pixel.y() - pixel.y()) > 1e-6))
        kept = nullptr;
    // A picture not there yet is asked for again (peek starts its load); one that failed is only
    // checked, as drawing it in place would.
    QImage img;
    if (kept && kept->state == State::Loading) {
        // The picture found here is used again below, so a cell that has just finished loading is
        // not looked up twice.
        img = source.peek(url, width);
        if (!img.isNull() || source.failed(url, width)) kept = nullptr;
    } else if (kept && kept->state == State::Failed && !source.failed(url, width)) {
        kept = nullptr;
    }
    if (!kept && !restingKeep_) return std::nullopt;
    if (!kept) {
        if (img.isNull()) img = source.peek(url, width);
        const State state =
            !img.isNull() ? State::Ready : (source.failed(url, width) ? State::Failed : State::Loading);
        // The remainder is added before rounding up, or the right and bottom edges would be cut:
        // 0.5 + 240 needs 241 pixels.
        const QSize size(int(std::ceil(pixel.x() + r.width() * ratio)),
                         int(std::ceil(pixel.y() + r.height() * ratio)));
        QPixmap pixmap(size);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter q(&pixmap);
        // A new painter starts with default hints; with other hints than the widget's painter the
        // kept pixels would differ from those drawn in place.
        q.setRenderHints(p.renderHints());
        const QRectF local(pixel / ratio, r.size());
        if (state != State::Ready) {
            // The tile painter's loading and failed look without its spinner or icon.
            q.save();
            q.setRenderHint(QPainter::Antialiasing);
            q.setRenderHint(QPainter::SmoothPixmapTransform);
            QPainterPath clip;
            clip.addRoundedRect(local, 10, 10);
            q.setClipPath(clip, Qt::IntersectClip);
            q.fillRect(local, faintBox());
            q.restore();
        } else {
            PhotoTilePainter::draw(q, local, url, width, PhotoTilePainter::Fit::Cover, 10,
                                   faintBox(), iconTone(), 0);
        }
        drawCellFrame(q, local, 0);
        q.end();
        auto *cell = new RestingCell{pixmap, pixel, state};
        kept = cell;
        // The cache owns the cell from here and evicts others when the total passes its limit. The
        // cost is in KiB at four bytes a pixel: a cell of 200 by 200 pixels costs 156, so about
        // 420 of them fit.
        resting_.insert(i, cell, std::max(1, size.width() * size.height() * 4 / 1024));
    }
    // The painter works in logical units, so the whole device pixel is divided by the ratio again.
    // The remainder is already inside the pixmap.
    p.drawPixmap(whole / ratio, kept->pixmap);
    // The spinner and the icon where the tile painter puts them (a whole pixel is found from the
    // cell's own place); they lie well inside the rounded cell, so without its clip.
    if (kept->state == State::Loading) {
        const qreal radius = std::clamp<qreal>(std::min(r.width(), r.height()) / 10, 6, 14);
        PhotoTilePainter::drawSpinner(p, r.center(), radius, spinnerPhase, iconTone());
    } else if (kept->state == State::Failed) {
        PhotoTilePainter::drawBroken(p, r, iconTone(), 28);
    }
    return kept->state;
}

// `t` is how far the cell is raised. At rest it tries the kept pixmap first; a raised cell is
// drawn live, since its size differs from frame to frame. `loading` is only ever set, not cleared,
// so one flag can collect the answer over all painted cells.
void GalleryGridView::paintCell(QPainter &p, int i, double t, qreal spinnerPhase, bool &loading) {
    QRectF r = cellRect(i);
    if (t <= 0) {
        if (const auto state = drawRestingCell(p, i, r, spinnerPhase)) {
            if (*state == PhotoTilePainter::State::Loading) loading = true;
            return;
        }
    } else {
        // A fully raised cell is 3 % larger, half of it on each side: 192 grows by 2.88 in each
        // direction.
        const double grow = r.width() * 0.03 * t / 2;
        r.adjust(-grow, -grow, grow, grow);
        // A soft shadow under the raised cell.
        for (int k = 1; k <= 4; ++k) {
            // Four translucent shapes, each a pixel larger than the last and all moved 3 pixels
            // down, lie over each other, so the shadow is darkest near the cell and fades
            // outwards.
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, int(28 * t)));
            p.drawRoundedRect(r.adjusted(-k, -k + 3, k, k + 3), 10 + k, 10 + k);
        }
    }
    const auto state = PhotoTilePainter::draw(
        p, r, gallery_.at(i), LocationGalleryViewer::kGridWidth, PhotoTilePainter::Fit::Cover, 10,
        faintBox(), iconTone(), spinnerPhase);
    if (state == PhotoTilePainter::State::Loading) loading = true;
    drawCellFrame(p, r, t);
}

void GalleryGridView::paintEvent(QPaintEvent *) {
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    const int cols = columnCount();
    const double cell = cellSize();
    const double top = verticalScrollBar()->value();
    // Only rows that can touch the viewport are painted. The range may include one row too many,
    // which the viewport clips. With a row step of 202, a scroll position of 500 and a height of
    // 600 it runs from row 2 to row 6.
    const int firstRow = std::max(0, int((top - kGridInset) / (cell + kGridGap)));
    const int lastRow = int((top + viewport()->height()) / (cell + kGridGap)) + 1;
    const qreal phase = PhotoTilePainter::spinnerPhase();
    bool loading = false;
    // The first paint at a new cell size draws in place: the window opening and a drag of the
    // size slider pay nothing for pixmaps that the next size throws away. Later paints keep them.
    const qreal ratio = viewport()->devicePixelRatioF();
    // Must be decided before any cell is painted, as drawRestingCell reads it. The kept cells are
    // keyed by index alone, so a change of size or pixel ratio has to empty the cache.
    restingKeep_ = cell == restingCell_ && ratio == restingRatio_;
    if (!restingKeep_) {
        resting_.clear();
        restingCell_ = cell;
        restingRatio_ = ratio;
    }
    // The hovered cell is tested first, so when the mouse returns to the cell it has just left,
    // that cell rises and is not also treated as fading.
    auto tOf = [&](int i) { return i == hover_ ? hoverT_ : (i == fading_ ? fadeT_ : 0.0); };
    for (int row = firstRow; row <= lastRow; ++row) {
        for (int c = 0; c < cols; ++c) {
            const int i = row * cols + c;
            if (i >= gallery_.size()) break;
            // The cell that has shrunk back all the way is at rest again.
            if (i != hover_ && !(i == fading_ && fadeT_ > 0)) paintCell(p, i, 0, phase, loading);
        }
    }
    // The raised cells last, so that they lie over their neighbours.
    if (fading_ >= 0 && fading_ < gallery_.size() && fadeT_ > 0)
        paintCell(p, fading_, tOf(fading_), phase, loading);
    if (hover_ >= 0 && hover_ < gallery_.size()) paintCell(p, hover_, tOf(hover_), phase, loading);
    // The timer runs only while a painted cell is loading. When the picture arrives, the source's
    // changed signal brings the repaint that lets it stop.
    if (loading && !spinner_.isActive()) spinner_.start();
    if (!loading) spinner_.stop();
}

// ---- The pages

GalleryPhotoView::GalleryPhotoView(const QStringList &gallery, QWidget *parent)
    : QWidget(parent), gallery_(gallery) {
    setObjectName(QStringLiteral("galleryPhotoView"));
    setFocusPolicy(Qt::NoFocus);
    anim_.setDuration(LocationGalleryViewer::kPageMs);
    anim_.setEasingCurve(QEasingCurve::OutCubic);
    // Animated turns go through setPosition just as drags and jumps do, so the page change and the
    // zoom reset happen in one place.
    connect(&anim_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { setPosition(v.toDouble()); });
    spinner_.setInterval(60);
    connect(&spinner_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    connect(&PhotoPictureSource::instance(), &PhotoPictureSource::changed, this,
            [this] { update(); });
}

// Stops a running turn first, since its next step would otherwise overwrite the new position.
void GalleryPhotoView::jumpTo(int page) {
    anim_.stop();
    setPosition(std::clamp(page, 0, int(gallery_.size()) - 1));
}

void GalleryPhotoView::animateTo(int page) {
    page = std::clamp(page, 0, int(gallery_.size()) - 1);
    anim_.stop();
    // Starts from the present position, whole or not, so a turn can take over from a released drag
    // or an interrupted turn without a jump.
    anim_.setStartValue(pos_);
    anim_.setEndValue(double(page));
    anim_.start();
}

// The page changes when the position rounds to another one, that is, halfway through a turn. Zoom
// and pan belong to the page and are reset before the signal goes out, so its receivers find the
// new state.
void GalleryPhotoView::setPosition(double pos) {
    pos_ = pos;
    const int page = int(std::lround(pos));
    if (page != page_) {
        page_ = page;
        zoom_ = 1;
        pan_ = {};
        emit pageChanged(page);
    }
    update();
}

// Zooms between 1 and 6 times. A null `around`, which is also the point (0, 0), stands for the
// middle of the view.
void GalleryPhotoView::setZoom(double zoom, QPointF around) {
    const double next = std::clamp(zoom, 1.0, 6.0);
    if (around.isNull()) around = rect().center();
    // Keep the point under `around` where it is.
    const QPointF c = QPointF(rect().center()) + pan_;
    // c is the picture's centre on screen. Zooming from 1 to 2 at a point 100 pixels right of it
    // moves the picture 100 to the left; the point, now 200 from the centre, is again where it
    // was. zoom_ must still hold the old value here.
    pan_ += (around - c) * (1 - next / zoom_);
    zoom_ = next;
    clampPan();
    update();
}

// The pan may go only as far as half of what sticks out of the view. A picture fitted 800 wide in
// a view of 1000 is 1600 wide at zoom 2, so it moves at most 300 each way; a side that does not
// fill the view stays centred.
void GalleryPhotoView::clampPan() {
    if (zoom_ <= 1.0) {
        pan_ = {};
        return;
    }
    const QImage img =
        PhotoPictureSource::instance().peek(gallery_.value(page_), LocationGalleryViewer::kPhotoWidth);
    // Until the picture is there its proportions are unknown, so the limits are taken from the
    // whole view.
    const QRectF fit = img.isNull() ? QRectF(rect()) : fitted(img, rect());
    const double maxX = std::max(0.0, (fit.width() * zoom_ - width()) / 2);
    const double maxY = std::max(0.0, (fit.height() * zoom_ - height()) / 2);
    pan_.setX(std::clamp(pan_.x(), -maxX, maxX));
    pan_.setY(std::clamp(pan_.y(), -maxY, maxY));
}

QRectF GalleryPhotoView::fitted(const QImage &img, const QRectF &area) const {
    return PhotoTilePainter::placed(img.size(), area, PhotoTilePainter::Fit::Contain);
}

void GalleryPhotoView::wheelEvent(QWheelEvent *event) {
    // The zoom is multiplied, not added, so equal turns forward and back cancel out. A usual wheel
    // notch of 120 gives a factor of about 1.2.
    const double factor = std::pow(1.0015, event->angleDelta().y());
    setZoom(zoom_ * factor, event->position());
    event->accept();
}

void GalleryPhotoView::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) return;
    dragging_ = true;
    pressAt_ = lastAt_ = event->position();
    // The position may lie between two pages when the press catches a running turn; the drag goes
    // on from there because the animation is stopped.
    pressPos_ = pos_;
    anim_.stop();
}

void GalleryPhotoView::mouseMoveEvent(QMouseEvent *event) {
    if (!dragging_) return;
    const QPointF at = event->position();
    // A zoomed photo is panned by the distance since the last event. At normal size the drag moves
    // the pages, measured from the press: 300 pixels to the left in a view of 1000 takes position
    // 2 to 2.3.
    if (zoom_ > 1.0) {
        pan_ += at - lastAt_;
        clampPan();
        update();
    } else if (width() > 0) {
        const double pos = pressPos_ - (at.x() - pressAt_.x()) / width();
        setPosition(std::clamp(pos, 0.0, double(gallery_.size() - 1)));
    }
    lastAt_ = at;
}

void GalleryPhotoView::mouseReleaseEvent(QMouseEvent *event) {
    if (!dragging_ || event->button() != Qt::LeftButton) return;
    dragging_ = false;
    // A drag of a zoomed photo was a pan, so it turns no page.
    if (zoom_ > 1.0) return;
    // A swipe of a sixth of the width turns the page.
    const double moved = pos_ - pressPos_;
    // The page nearest to the press is the target unless the swipe went far enough. From page 2, a
    // release at 2.3 goes on to 3, one at 1.7 goes back to 1, and one at 2.1 returns to 2.
    int target = int(std::lround(pressPos_));
    if (moved > 1.0 / 6) target = int(std::ceil(pos_));
    else if (moved < -1.0 / 6) target = int(std::floor(pos_));
    animateTo(target);
}

void GalleryPhotoView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    bool loading = false;
    // At most two pages can show at once. At position 2.3 and a width of 1000, page 2 is drawn at
    // -300 and page 3 at 700; at a whole position the second lies a full width away and is
    // skipped.
    const int first = int(std::floor(pos_));
    const qreal phase = PhotoTilePainter::spinnerPhase();
    for (int page = first; page <= first + 1; ++page) {
        if (page < 0 || page >= gallery_.size()) continue;
        const double dx = (page - pos_) * width();
        if (std::abs(dx) >= width()) continue;
        const QRectF area = QRectF(rect()).translated(dx, 0);
        PhotoPictureSource &source = PhotoPictureSource::instance();
        const QString url = gallery_.at(page);
        const QImage img = source.peek(url, LocationGalleryViewer::kPhotoWidth);
        if (!img.isNull()) {
            QRectF r = fitted(img, area);
            // Zoom and pan apply to the current page alone; its neighbour is drawn at its fitted
            // size.
            if (page == page_ && zoom_ > 1.0) {
                const QPointF c = r.center() + pan_;
                r = QRectF(c.x() - r.width() * zoom_ / 2, c.y() - r.height() * zoom_ / 2,
                           r.width() * zoom_, r.height() * zoom_);
            }
            p.drawImage(r, img);
        } else if (source.failed(url, LocationGalleryViewer::kPhotoWidth)) {
            PhotoTilePainter::drawBroken(p, area, iconTone(), 96);
        } else {
            loading = true;
            PhotoTilePainter::drawSpinner(p, area.center(), 14, phase, iconTone());
        }
    }
    if (loading && !spinner_.isActive()) spinner_.start();
    if (!loading) spinner_.stop();
}

// ---- The filmstrip

GalleryFilmstrip::GalleryFilmstrip(const QStringList &gallery, QWidget *parent)
    : QAbstractScrollArea(parent), gallery_(gallery) {
    setObjectName(QStringLiteral("galleryFilmstrip"));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setFixedHeight(kHeight);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setStyleSheet(QStringLiteral("QAbstractScrollArea{background:transparent}"));
    spinner_.setInterval(60);
    connect(&spinner_, &QTimer::timeout, viewport(), qOverload<>(&QWidget::update));
    connect(&PhotoPictureSource::instance(), &PhotoPictureSource::changed, this,
            [this] { viewport()->update(); });
}

void GalleryFilmstrip::setCurrent(int i) {
    // Marks the thumbnail without scrolling to it; the viewer does that in centerStrip.
    current_ = i;
    viewport()->update();
}

QRect GalleryFilmstrip::thumbRect(int i) const {
    return QRect(kInset + i * (kThumbW + kGap) - horizontalScrollBar()->value(), 8, kThumbW,
                 kHeight - 16);
}

// The range depends on the viewport's width and is renewed at each resize. When all thumbnails
// fit, it is 0 and the strip does not scroll.
void GalleryFilmstrip::updateRange() {
    const int total = 2 * kInset + int(gallery_.size()) * kThumbW +
                      std::max(0, int(gallery_.size()) - 1) * kGap;
    horizontalScrollBar()->setRange(0, std::max(0, total - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setSingleStep(kThumbW + kGap);
}

void GalleryFilmstrip::resizeEvent(QResizeEvent *event) {
    QAbstractScrollArea::resizeEvent(event);
    updateRange();
}

bool GalleryFilmstrip::viewportEvent(QEvent *event) {
    if (event->type() == QEvent::Wheel) {
        auto *wheel = static_cast<QWheelEvent *>(event);
        // A normal wheel turns vertically, so its movement is used for the horizontal scroll, and
        // a sideways wheel counts when there is none. Turning down gives a negative delta, which
        // moves the strip towards later photos; the bar keeps the value in range.
        const int delta = wheel->angleDelta().y() != 0 ? wheel->angleDelta().y()
                                                        : wheel->angleDelta().x();
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - delta);
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void GalleryFilmstrip::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) return;
    const int x = int(event->position().x()) + horizontalScrollBar()->value() - kInset;
    // Left of the first thumbnail the integer division would round towards zero and pick index 0.
    // Clicks in the gaps or past the last thumbnail are dropped below.
    if (x < 0) return;
    const int i = x / (kThumbW + kGap);
    if (x - i * (kThumbW + kGap) > kThumbW || i >= gallery_.size()) return;
    emit clicked(i);
}

void GalleryFilmstrip::paintEvent(QPaintEvent *) {
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    const int scroll = horizontalScrollBar()->value();
    // Limits the painting to thumbnails in view, with one to spare on the right; the bounds also
    // keep the index inside the gallery.
    const int first = std::max(0, (scroll - kInset) / (kThumbW + kGap));
    const int last = std::min(int(gallery_.size()) - 1,
                              (scroll + viewport()->width()) / (kThumbW + kGap) + 1);
    const qreal phase = PhotoTilePainter::spinnerPhase();
    const QColor frame = KvoInk::isDark() ? QColor::fromRgba(0xFF073B3B) : QColor(Qt::white);
    bool loading = false;
    for (int i = first; i <= last; ++i) {
        const QRectF r = thumbRect(i);
        const bool current = i == current_;
        // The opacity stays on the painter until it is set again, so each thumbnail sets its own.
        // The frame below is drawn at full strength because only the current one gets it.
        p.setOpacity(current ? 1.0 : 0.55);
        const auto state = PhotoTilePainter::draw(
            p, r, gallery_.at(i), LocationGalleryViewer::kStripWidth,
            PhotoTilePainter::Fit::Cover, 6, faintBox(), iconTone(), phase, 18);
        if (state == PhotoTilePainter::State::Loading) loading = true;
        if (current) {
            p.setPen(QPen(frame, 2.5));
            p.setBrush(Qt::NoBrush);
            // The inset is half the pen's width, which keeps the whole frame within the thumbnail.
            p.drawRoundedRect(r.adjusted(1.25, 1.25, -1.25, -1.25), 6, 6);
        }
    }
    p.setOpacity(1);
    if (loading && !spinner_.isActive()) spinner_.start();
    if (!loading) spinner_.stop();
}
