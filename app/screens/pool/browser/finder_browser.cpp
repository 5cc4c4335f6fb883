/*
 * Draws and drives a browser over folders and locations, as tiles or as list rows. The model m_
 * holds the lists, the place, the sort, the selection and the geometry; a navigation or sort
 * action changes it and calls rebuild(), which fetches the items and picture sources, refreshes
 * the frame, lays out the canvas and emits rebuilt(). The canvas has no widget per entry: it hands
 * paint, mouse and drag events to the browser, and entryRect() gives an entry's place for painting
 * and hit testing alike. A new size or selection takes a shorter path.
 */
#include "screens/pool/browser/finder_browser.h"

#include <QDragEnterEvent>
#include <QEasingCurve>
#include <QLineEdit>
#include <QTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>

#include "l10n/app_localizations.h"
#include "l10n/i18n_runtime.h"
#include "l10n/key_text.h"
#include "services/files/local_image_store.h"
#include "services/files/net_picture_cache.h"
#include "services/frame/error_reporter.h"
#include "services/locations/location_service.h"
#include "services/locations/status_service.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "services/frame/run_reported.h"
#include "core/ui_prefs.h"

namespace {

constexpr QRgb kAccent = 0xFF0E7C7B;

namespace Glyph {
constexpr auto left = KvoGlyph(0xF141);       // chevron-left
constexpr auto right = KvoGlyph(0xF142);      // chevron-right
constexpr auto home = KvoGlyph(0xF2DC);       // home
constexpr auto grid = KvoGlyph(0xF570);       // view-grid
constexpr auto list = KvoGlyph(0xF279);       // format-list-bulleted
constexpr auto sort = KvoGlyph(0xF4BA);       // sort
constexpr auto newFolder = KvoGlyph(0xF257);  // folder-plus
constexpr auto folder = KvoGlyph(0xF24B);     // folder
constexpr auto picture = KvoGlyph(0xF2E9);    // image
constexpr auto merge = KvoGlyph(0xF0F8);      // call-merge
}  // namespace Glyph

QColor accent(double alpha = 1.0) {
    QColor c = QColor::fromRgba(kAccent);
    c.setAlphaF(alpha);
    return c;
}
// The glyph a toolbar button shows, so that a theme change can draw it again in the new ink.
constexpr char kGlyphProperty[] = "finderGlyph";
// Kept beside the glyph because the buttons differ: 20 pixels for the tool buttons, 18 for the new
// folder button.
constexpr char kGlyphSizeProperty[] = "finderGlyphSize";

QColor ink() { return KvoInk::isDark() ? QColor(0xE8, 0xF0, 0xEF) : QColor(0x1F, 0x24, 0x24); }
// The list view's stripe, and the selected row: a solid tint that stands out from both the
// stripe and the plain rows (a contrast of more than 3:1 in both themes), with its own ink.
QColor stripeFill() { return KvoInk::isDark() ? QColor::fromRgba(0xFF1B4C4C) : QColor(0, 0, 0, 31); }
QColor selectedRowFill() { return KvoInk::isDark() ? QColor(0x5F, 0xC4, 0xC1) : QColor::fromRgba(kAccent); }
// The ink turns with the fill: dark on the light teal of the dark theme, white on the deeper
// accent of the light one.
QColor selectedRowInk() { return KvoInk::isDark() ? QColor(0x06, 0x24, 0x24) : QColor(Qt::white); }
QColor folderTint() { return KvoInk::isDark() ? QColor(0x1E, 0x3E, 0x3D) : QColor(0xE3, 0xEF, 0xEE); }
QColor boxTint() { return KvoInk::isDark() ? QColor(0x25, 0x33, 0x33) : QColor(0xEC, 0xEA, 0xE3); }

QString key(const std::optional<QString> &id) { return id.value_or(QStringLiteral("root")); }

}  // namespace

// The scrolled content of both views; everything is drawn by the browser, and the pointer and
// drags over it are handled there.
class FinderCanvas : public QWidget {
public:
    // The scroll area later moves the canvas under its own viewport, so parent() does not lead
    // back to the browser; b_ does.
    explicit FinderCanvas(FinderBrowser *b) : QWidget(b), b_(b) {
        setObjectName(QStringLiteral("finderContent"));
        // Qt has to paint the background before paintEvent(), since paintContent() draws only the
        // entries and the band and leaves the space between them alone.
        setAttribute(Qt::WA_OpaquePaintEvent, false);
        setAcceptDrops(true);
        // Without tracking, moves arrive only while a button is held down, so contentMove() is not
        // called for mere hovering.
        setMouseTracking(false);
    }

protected:
    void paintEvent(QPaintEvent *event) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        b_->paintContent(p, event->rect());
    }
    void mousePressEvent(QMouseEvent *event) override { b_->contentPress(event); }
    void mouseMoveEvent(QMouseEvent *event) override { b_->contentMove(event); }
    void mouseReleaseEvent(QMouseEvent *event) override { b_->contentRelease(event); }
    void mouseDoubleClickEvent(QMouseEvent *event) override {
        // indexAt() gives -1 between tiles and below the last entry, so a double click there opens
        // nothing.
        const int i = b_->indexAt(event->position().toPoint());
        if (i >= 0 && event->button() == Qt::LeftButton) b_->activate(i);
    }
    void dragEnterEvent(QDragEnterEvent *event) override {
        // of() gives null for foreign data. Ignoring the enter event also keeps the moves and the
        // drop of that drag from being delivered here.
        if (!FinderPackMime::of(event->mimeData())) return event->ignore();
        event->acceptProposedAction();
        // The entry is handled as a first move too, so the spot where the drag came in counts
        // before the pointer moves again.
        b_->contentDragMove(event);
    }
    void dragMoveEvent(QDragMoveEvent *event) override { b_->contentDragMove(event); }
    void dragLeaveEvent(QDragLeaveEvent *) override { b_->contentDragLeave(); }
    void dropEvent(QDropEvent *event) override { b_->contentDrop(event); }

private:
    FinderBrowser *b_;
};

// A breadcrumb: a button that is also a drop and spring-loaded target.
class FinderCrumb : public QToolButton {
public:
    // An absent id stands for the root. The crumbId property is then set to an invalid QVariant,
    // which for Qt is the same as having no such property, so isValid() on it tells a folder from
    // the root.
    FinderCrumb(FinderBrowser *b, std::optional<QString> id, QWidget *parent)
        : QToolButton(parent), b_(b), id_(std::move(id)) {
        setAcceptDrops(true);
        // Read by the browser's own drag, which finds its target by position.
        setProperty("crumbId", id_ ? QVariant(*id_) : QVariant());
    }

protected:
    void dragEnterEvent(QDragEnterEvent *event) override {
        if (!FinderPackMime::of(event->mimeData())) return event->ignore();
        event->acceptProposedAction();
        b_->crumbDragMove(this, id_, event);
    }
    void dragMoveEvent(QDragMoveEvent *event) override { b_->crumbDragMove(this, id_, event); }
    void dragLeaveEvent(QDragLeaveEvent *) override { b_->crumbDragLeave(this, id_); }
    void dropEvent(QDropEvent *event) override { b_->crumbDrop(this, id_, event); }

private:
    FinderBrowser *b_;
    std::optional<QString> id_;
};

// Compares the keys and not the items, so a copy of an item taken at another time still matches.
bool FinderDragPack::holds(const QString &key) const {
    for (const auto &it : items)
        if (it.key == key) return true;
    return false;
}

// The keys are read from pack_, because pack has already been moved from when the body runs. The
// mime text holds nothing but the keys, one to a line; the full items travel in pack_ and are
// reached through of().
FinderPackMime::FinderPackMime(FinderDragPack pack) : pack_(std::move(pack)) {
    QStringList keys;
    for (const auto &it : pack_.items) keys << it.key;
    setData(QString::fromLatin1(kFormat), keys.join(QLatin1Char('\n')).toUtf8());
}

// The cast works only on an object created in this process, as data from another program does not
// arrive as a FinderPackMime. The pointer leads into the mime object, so it must not be kept
// beyond the drag event.
const FinderDragPack *FinderPackMime::of(const QMimeData *data) {
    const auto *mime = qobject_cast<const FinderPackMime *>(data);
    return mime ? &mime->pack() : nullptr;
}

// The rename box is a child that outlives this destructor: QWidget deletes the children after
// it, and the box losing its focus then finishes its editing. Its commit must not run on a
// browser that is half gone, so the box is cut loose from it first.
FinderBrowser::~FinderBrowser() {
    if (renameEdit_) {
        renameEdit_->removeEventFilter(this);
        renameEdit_->disconnect(this);
    }
}

// Moves the lists and callbacks in, builds the widgets from top to bottom and ends with the first
// rebuild(). That call reaches into the toolbar, the column heads, the canvas, the slider and the
// count label, so a new widget that refreshFrame() or relayout() uses has to be created before it.
// onOpen and onNewFolder may be empty; their actions then do nothing.
FinderBrowser::FinderBrowser(QList<Location> locations, QJsonArray folders,
                             std::shared_ptr<LocationService> service, OpenFn onOpen,
                             std::function<void()> onChanged, MergeFn onMerge,
                             NewFolderFn onNewFolder, std::function<void()> onFind,
                             QWidget *parent)
    : QWidget(parent),
      service_(std::move(service)),
      onOpen_(std::move(onOpen)),
      onChanged_(std::move(onChanged)),
      onMerge_(std::move(onMerge)),
      onNewFolder_(std::move(onNewFolder)),
      onFind_(std::move(onFind)) {
    setObjectName(QStringLiteral("finderBrowser"));
    setFocusPolicy(Qt::StrongFocus);
    // The application applies a new theme before this runs (it listens first).
    themeModePref().listen(this, [this] { restyle(); });
    // A picture that arrives changes no geometry, so a repaint is enough: paintThumb() then peeks
    // at the cache once more.
    connect(&NetPictureCache::instance(), &NetPictureCache::changed, this, [this] {
        if (canvas_) canvas_->update();
    });
    m_.locations = std::move(locations);
    m_.folders = std::move(folders);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("finderToolbar"));
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(12, 6, 12, 6);
    barRow->setSpacing(6);
    buildToolbar(barRow);
    outer->addWidget(bar);

    listHead_ = new QWidget(this);
    listHead_->setObjectName(QStringLiteral("finderListHead"));
    listHead_->setFixedHeight(30);
    auto *headRow = new QHBoxLayout(listHead_);
    headRow->setContentsMargins(24, 0, 24, 0);
    headRow->setSpacing(0);
    // The weights and the side margins of 24 are the same as in paintRow(), which puts each head
    // over its column; a change has to be made in both places. The address column has an empty key
    // and gets no click handler, as the list is not sorted by it.
    const struct {
        const char *label, *key;
        int weight;
    } heads[] = {{"Név", "name", 4}, {"Kódnév", "kodnev", 3}, {"Cím", "", 4}, {"Státusz", "status", 2}};
    for (const auto &h : heads) {
        auto *btn = new QPushButton(listHead_);
        btn->setObjectName(QStringLiteral("finderColHead"));
        btn->setFlat(true);
        btn->setProperty("label", QString::fromUtf8(h.label));
        btn->setProperty("sortKey", QString::fromLatin1(h.key));
        btn->setStyleSheet(QStringLiteral("text-align: left; border: none; padding: 0;"));
        const QString k = QString::fromLatin1(h.key);
        if (!k.isEmpty()) connect(btn, &QPushButton::clicked, this, [this, k] { clickColumn(k); });
        headRow->addWidget(btn, h.weight);
        heads_ << btn;
    }
    outer->addWidget(listHead_);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("finderScroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    // relayout() sets the canvas size itself, from the viewport's width and the height of the
    // content. A resizable scroll area would overrule it.
    scroll_->setWidgetResizable(false);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    canvas_ = new FinderCanvas(this);
    scroll_->setWidget(canvas_);
    outer->addWidget(scroll_, 1);

    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(KvoInk::line().name()));
    outer->addWidget(line);

    auto *status = new QWidget(this);
    status->setObjectName(QStringLiteral("finderStatusBar"));
    auto *statusRow = new QHBoxLayout(status);
    statusRow->setContentsMargins(16, 4, 16, 4);
    counts_label_ = new QLabel(status);
    counts_label_->setObjectName(QStringLiteral("finderCounts"));
    statusRow->addWidget(counts_label_);
    statusRow->addStretch();
    sliderBox_ = new QWidget(status);
    sliderBox_->setObjectName(QStringLiteral("finderSliderBox"));
    auto *sliderRow = new QHBoxLayout(sliderBox_);
    sliderRow->setContentsMargins(0, 0, 0, 0);
    auto *small = new QLabel(sliderBox_);
    small->setPixmap(KvoIcons::pixmap(Glyph::picture, KvoInk::muted(), 12));
    slider_ = new QSlider(Qt::Horizontal, sliderBox_);
    slider_->setObjectName(QStringLiteral("finderSlider"));
    slider_->setFixedWidth(140);
    // The range is set before valueChanged is connected. It can push the slider's value up to the
    // minimum, and with the connection in place that would be saved as the user's icon size before
    // the stored one has been read.
    slider_->setRange(int(FinderModel::kMinIcon), int(FinderModel::kMaxIcon));
    auto *large = new QLabel(sliderBox_);
    large->setPixmap(KvoIcons::pixmap(Glyph::picture, KvoInk::muted(), 18));
    sliderRow->addWidget(small);
    sliderRow->addWidget(slider_);
    sliderRow->addWidget(large);
    statusRow->addWidget(sliderBox_);
    // Every move of the handle sizes the tiles: a drag (kept once it is let go), a click on the
    // track, the arrow and page keys, the wheel.
    connect(slider_, &QSlider::valueChanged, this,
            [this](int v) { setIconSize(v, !slider_->isSliderDown()); });
    // During a drag setIconSize() gets false for save, so the preferences are not written at each
    // step. The release writes the final size once.
    connect(slider_, &QSlider::sliderReleased, this,
            [this] { setIconSize(slider_->value(), true); });
    outer->addWidget(status);

    scrollAnim_ = new QVariantAnimation(this);
    scrollAnim_->setDuration(140);
    scrollAnim_->setEasingCurve(QEasingCurve::OutCubic);
    connect(scrollAnim_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        scroll_->verticalScrollBar()->setValue(int(std::lround(v.toDouble())));
    });

    // Forgets the typed text once 800 ms have passed without the timer being started again, so
    // that the next key begins a new one.
    typeTimer_ = new QTimer(this);
    typeTimer_->setSingleShot(true);
    typeTimer_->setInterval(800);
    connect(typeTimer_, &QTimer::timeout, this, [this] { typeBuf_.clear(); });
    // Opens a folder during a drag: when the pointer has stayed on a target for 700 ms, the
    // browser goes there, unless the target was disarmed or the browser hidden in the meantime.
    springTimer_ = new QTimer(this);
    springTimer_->setSingleShot(true);
    springTimer_->setInterval(700);
    connect(springTimer_, &QTimer::timeout, this, [this] {
        // The key stays: the same target arms again only after a leave or a drop.
        if (!m_.springKey || !isVisible()) return;
        // For go() an absent id is the root, a target like the others. That is why springKey, and
        // not springFolder_, tells whether something is armed.
        go(springFolder_);
    });

    // Read before the first rebuild(), so that the first layout already follows the stored
    // preferences.
    m_.loadPrefs();
    prefsRead_ = true;
    rebuild();
}

// Creates the toolbar's widgets and connects them. Tooltips, checked states, crumbs and the text
// of the direction entry are left to refreshFrame(), so the bar is complete only after its first
// run.
void FinderBrowser::buildToolbar(QHBoxLayout *row) {
    const auto tool = [this](const QString &name, KvoGlyph g) {
        auto *b = new QToolButton(this);
        b->setObjectName(name);
        b->setIcon(KvoIcons::icon(g, ink(), 20));
        b->setProperty(kGlyphProperty, int(g));
        b->setProperty(kGlyphSizeProperty, 20);
        b->setAutoRaise(true);
        return b;
    };
    backBtn_ = tool(QStringLiteral("finderBack"), Glyph::left);
    fwdBtn_ = tool(QStringLiteral("finderForward"), Glyph::right);
    connect(backBtn_, &QToolButton::clicked, this, [this] { goBack(); });
    connect(fwdBtn_, &QToolButton::clicked, this, [this] { goFwd(); });
    row->addWidget(backBtn_);
    row->addWidget(fwdBtn_);

    crumbScroll_ = new QScrollArea(this);
    crumbScroll_->setObjectName(QStringLiteral("finderCrumbs"));
    crumbScroll_->setFrameShape(QFrame::NoFrame);
    crumbScroll_->setWidgetResizable(true);
    crumbScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    crumbScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    crumbScroll_->setFixedHeight(34);
    crumbBox_ = new QWidget(crumbScroll_);
    crumbRow_ = new QHBoxLayout(crumbBox_);
    crumbRow_->setContentsMargins(0, 0, 0, 0);
    crumbRow_->setSpacing(2);
    crumbScroll_->setWidget(crumbBox_);
    row->addWidget(crumbScroll_, 1);

    iconBtn_ = tool(QStringLiteral("finderIconView"), Glyph::grid);
    listBtn_ = tool(QStringLiteral("finderListView"), Glyph::list);
    // A click toggles a checkable button by itself, so clicking the view that is already on would
    // uncheck it. setView() leads to refreshFrame(), which sets both buttons from the model again.
    iconBtn_->setCheckable(true);
    listBtn_->setCheckable(true);
    connect(iconBtn_, &QToolButton::clicked, this, [this] { setView(QStringLiteral("icon")); });
    connect(listBtn_, &QToolButton::clicked, this, [this] { setView(QStringLiteral("list")); });
    row->addWidget(iconBtn_);
    row->addWidget(listBtn_);

    sortBtn_ = tool(QStringLiteral("finderSort"), Glyph::sort);
    sortBtn_->setPopupMode(QToolButton::InstantPopup);
    sortMenu_ = new QMenu(sortBtn_);
    sortMenu_->setObjectName(QStringLiteral("finderSortMenu"));
    sortBtn_->setMenu(sortMenu_);
    const struct {
        const char *value, *label;
    } sorts[] = {{"name", "Név"},
                 {"added", "Hozzáadás sorrendje"},
                 {"status", "Státusz"},
                 {"kodnev", "Kódnév"}};
    for (const auto &s : sorts) {
        QAction *a = sortMenu_->addAction(kestrova::tr(QString::fromUtf8(s.label)));
        a->setData(QString::fromLatin1(s.value));
        // The untranslated label is kept, so that refreshFrame() can translate it again at each
        // call.
        a->setProperty("label", QString::fromUtf8(s.label));
        a->setCheckable(true);
    }
    sortMenu_->addSeparator();
    // This entry has no text until refreshFrame() names it. Its data "dir" sets it apart from the
    // sort values, which the handler passes on to setSort() as they are.
    sortMenu_->addAction(QString())->setData(QStringLiteral("dir"));
    connect(sortMenu_, &QMenu::triggered, this, [this](QAction *a) {
        const QString v = a->data().toString();
        if (v == QLatin1String("dir"))
            flipDirection();
        else
            setSort(v);
    });
    row->addWidget(sortBtn_);

    newFolderBtn_ = new QPushButton(this);
    newFolderBtn_->setObjectName(QStringLiteral("finderNewFolder"));
    newFolderBtn_->setIcon(KvoIcons::icon(Glyph::newFolder, ink(), 18));
    newFolderBtn_->setProperty(kGlyphProperty, int(Glyph::newFolder));
    newFolderBtn_->setProperty(kGlyphSizeProperty, 18);
    newFolderBtn_->setFlat(true);
    connect(newFolderBtn_, &QPushButton::clicked, this, [this] {
        // The callback gets the folder on show, with an absent id at the root.
        if (onNewFolder_) runReported(onNewFolder_(m_.cur), QStringLiteral("finder new folder"));
    });
    row->addWidget(newFolderBtn_);
}

// Replaces the two lists and nothing else: the place, the view and the sort stay in the model, and
// rebuild() applies them to the new data.
void FinderBrowser::setLists(QList<Location> locations, QJsonArray folders) {
    m_.locations = std::move(locations);
    m_.folders = std::move(folders);
    rebuild();
}

void FinderBrowser::go(std::optional<QString> id) {
    // The model decides whether there is a move to make. On false nothing is rebuilt, and neither
    // the crumbs nor the disk are touched; goBack(), goFwd() and goUp() work the same way.
    if (m_.go(id)) rebuild();
}
void FinderBrowser::goBack() {
    if (m_.goBack()) rebuild();
}
void FinderBrowser::goFwd() {
    if (m_.goFwd()) rebuild();
}
void FinderBrowser::goUp() {
    if (m_.goUp()) rebuild();
}

void FinderBrowser::setView(const QString &view) {
    // Whatever is not "list" becomes "icon", so an unknown name cannot get into the model from
    // here.
    m_.view = view == QLatin1String("list") ? QStringLiteral("list") : QStringLiteral("icon");
    // A scroll still gliding toward a place of the old view's layout would carry on in the new one.
    scrollAnim_->stop();
    rebuild();
    m_.savePrefs();
}

// Keeps the direction, unlike clickColumn(), which starts a new column in ascending order.
void FinderBrowser::setSort(const QString &sort) {
    m_.sort = sort;
    rebuild();
    m_.savePrefs();
}

void FinderBrowser::flipDirection() {
    m_.asc = !m_.asc;
    rebuild();
    m_.savePrefs();
}

// With the list sorted by name ascending, a click on name gives name descending, and a click on
// status after that gives status ascending.
void FinderBrowser::clickColumn(const QString &sort) {
    if (sort == m_.sort) {
        m_.asc = !m_.asc;
    } else {
        m_.sort = sort;
        m_.asc = true;
    }
    rebuild();
    m_.savePrefs();
}

void FinderBrowser::setIconSize(double size, bool save) {
    // Clamped here as well as in the slider's range, since callers may pass a size of their own.
    // The entries stay the same, so relayout() and refreshFrame() do, without the new look at the
    // disk that rebuild() takes for the pictures.
    m_.iconSize = std::clamp(size, FinderModel::kMinIcon, FinderModel::kMaxIcon);
    relayout();
    refreshFrame();
    if (save) m_.savePrefs();
}

void FinderBrowser::activate(int index) {
    if (index < 0 || index >= items_.size()) return;
    // A copy and not a reference, because go() leads to rebuild(), which replaces items_ while the
    // entry is still in use.
    const FinderItem it = items_.at(index);
    if (it.folder)
        go(folderRowId(*it.folder));
    else if (it.loc && onOpen_)
        onOpen_(*it.loc);
}

void FinderBrowser::ensureVisible(int index) {
    if (index < 0 || index >= items_.size()) return;
    auto *bar = scroll_->verticalScrollBar();
    // The model works from the current scroll position and the viewport's height, and may find
    // that no scrolling is needed; the view then stays where it is.
    const auto target = m_.scrollTarget(index, bar->value(), scroll_->viewport()->height());
    if (!target) return;
    scrollBy(*target, 140);
}

void FinderBrowser::rebuild() {
    // The counts are worked out from the new items, so they come second. The whole list is
    // replaced here, and an index kept from before a rebuild may then point at another entry or
    // past the end.
    items_ = m_.items();
    counts_ = m_.folderItemCounts(items_);
    // The pictures' sources of this build: the local copy first (the disk is asked whether it
    // is still there), else the small cover URL, else the cover URL.
    thumbs_.clear();
    thumbs_.reserve(items_.size());
    const auto nonEmpty = [](const std::optional<QString> &s) { return s && !s->isEmpty(); };
    for (const auto &it : std::as_const(items_)) {
        if (!it.loc) continue;
        ThumbSource src;
        src.local = LocalImageStore::instance().firstFor(it.loc->id);
        // An empty address counts as a missing one. A location with neither a local file nor an
        // address keeps an empty source, for which paintThumb() draws the placeholder icon.
        if (nonEmpty(it.loc->kep_url_sm))
            src.url = *it.loc->kep_url_sm;
        else if (nonEmpty(it.loc->kep_url))
            src.url = *it.loc->kep_url;
        thumbs_.insert(it.loc->id, src);
    }
    refreshFrame();  // first: the list head changes the height left for the content
    relayout();
    placeRenameEditor();
    // Emitted last, so that a listener finds the items, the counts, the crumbs and the geometry in
    // step with each other.
    emit rebuilt();
}

// Computes the geometry for the viewport's present width and sizes the canvas to the content. It
// relies on items_ being current and on layout() running first, since cols and tileH are read
// right after it.
void FinderBrowser::relayout() {
    const double w = scroll_->viewport()->width();
    m_.layout(w);
    double h = 0;
    if (m_.view == QLatin1String("list")) {
        // A margin under the rows, where a rubber band can start.
        h = items_.size() * FinderModel::kRowH + FinderModel::kBottomInset;
    } else {
        // Rounds up: 7 items in 3 columns give (7 + 3 - 1) / 3 = 3 rows with 2 gaps. No items give
        // 0 rows, and the check below then keeps the gap term from counting -1 gaps. The division
        // needs cols to be at least 1.
        const int rows = int((items_.size() + m_.cols - 1) / m_.cols);
        h = FinderModel::kTopInset + FinderModel::kBottomInset +
            (rows > 0 ? rows * m_.tileH + (rows - 1) * FinderModel::kGap : 0);
    }
    // At least as high as the viewport, so that presses and drops below the last entry still land
    // on the canvas. Rounding up keeps the last pixels of the content from being cut off.
    canvas_->resize(int(w), std::max(int(std::ceil(h)), scroll_->viewport()->height()));
    canvas_->update();
}

void FinderBrowser::fillCrumbs() {
    // A crumb may be the sender of the click that got here: the old ones leave now and go later.
    while (auto *item = crumbRow_->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        // takeAt() passes the layout item to the caller, and deleting it does not delete its
        // widget, which deleteLater() takes care of. The stretch at the end has no widget and
        // needs only this.
        delete item;
    }
    const auto crumb = [this](const std::optional<QString> &id, const QString &label,
                              bool first) {
        auto *b = new FinderCrumb(this, id, crumbBox_);
        b->setObjectName(QStringLiteral("finderCrumb"));
        b->setAutoRaise(true);
        b->setText(label);
        // Two absent ids compare equal, so the first crumb is the current one at the root.
        const bool current = id == m_.cur;
        b->setProperty("current", current);
        // The prefix marks the key as a crumb's: a folder with the id 12 gives "crumb:12", the
        // root "crumb:root".
        b->setProperty("springKey", QStringLiteral("crumb:") + key(id));
        if (first) {
            b->setIcon(KvoIcons::icon(Glyph::home, ink(), 16));
            b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        }
        QFont f = b->font();
        f.setWeight(current ? QFont::Black : QFont::Medium);
        b->setFont(f);
        // The lambda holds its own copy of the id, as the rebuild that go() starts replaces this
        // very button.
        connect(b, &QToolButton::clicked, this, [this, id] { go(id); });
        crumbRow_->addWidget(b);
    };
    crumb(std::nullopt, kestrova::tr(QStringLiteral("Pool")), true);
    for (const auto &row : m_.crumbs()) {
        auto *sep = new QLabel(crumbBox_);
        sep->setObjectName(QStringLiteral("finderCrumbSep"));
        sep->setPixmap(KvoIcons::pixmap(Glyph::right, KvoInk::muted(), 14));
        crumbRow_->addWidget(sep);
        crumb(folderRowId(row), row.value(QStringLiteral("nev")).toString(), false);
    }
    crumbRow_->addStretch();
}

// A button's icon has the ink painted into it, so a new theme means drawing it again from the
// glyph and size stored on the button. Crumbs and their separators carry no such properties;
// refreshFrame() makes them anew in the new colours.
void FinderBrowser::restyle() {
    for (QAbstractButton *b : findChildren<QAbstractButton *>()) {
        const QVariant g = b->property(kGlyphProperty);
        if (g.isValid())
            b->setIcon(KvoIcons::icon(KvoGlyph(g.toInt()), ink(),
                                      b->property(kGlyphSizeProperty).toInt()));
    }
    refreshFrame();
    update();
}

// Brings what surrounds the content in line with the model: buttons, crumbs, menu, column heads,
// counts and slider. The folder count is taken from items_, so rebuild() fetches the items before
// it calls this.
void FinderBrowser::refreshFrame() {
    backBtn_->setEnabled(!m_.back.isEmpty());
    fwdBtn_->setEnabled(!m_.fwd.isEmpty());
    backBtn_->setToolTip(kestrova::withKeys(kestrova::tr(QStringLiteral("Vissza")),
                                            QKeySequence(Qt::CTRL | Qt::Key_BracketLeft)));
    fwdBtn_->setToolTip(kestrova::withKeys(kestrova::tr(QStringLiteral("Előre")),
                                           QKeySequence(Qt::CTRL | Qt::Key_BracketRight)));
    fillCrumbs();
    const bool list = m_.view == QLatin1String("list");
    iconBtn_->setChecked(!list);
    listBtn_->setChecked(list);
    sortBtn_->setToolTip(kestrova::tr(QStringLiteral("Rendezés")));
    for (QAction *a : sortMenu_->actions()) {
        const QString v = a->data().toString();
        // The entry names the order a click would switch to, not the present one: while the sort
        // is ascending it offers the descending order. The separator has no data and matches
        // neither branch.
        if (v == QLatin1String("dir"))
            a->setText(kestrova::tr(m_.asc ? QStringLiteral("Csökkenő sorrend")
                                           : QStringLiteral("Növekvő sorrend")));
        else if (!v.isEmpty()) {
            a->setText(kestrova::tr(a->property("label").toString()));
            a->setChecked(m_.sort == v);
        }
    }
    newFolderBtn_->setText(kestrova::withKeys(kestrova::tr(QStringLiteral("Új mappa")),
                                              QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N)));

    listHead_->setVisible(list);
    for (auto *h : heads_) {
        const QString k = h->property("sortKey").toString();
        // The empty key of the address column is ruled out first, so that head is not marked even
        // if the model's sort were empty.
        const bool on = !k.isEmpty() && k == m_.sort;
        QString text = kestrova::tr(h->property("label").toString());
        if (on) text += m_.asc ? QStringLiteral(" ↑") : QStringLiteral(" ↓");
        h->setText(text);
        h->setProperty("current", on);
        QFont f = h->font();
        f.setWeight(on ? QFont::Bold : QFont::Normal);
        h->setFont(f);
        QPalette pal = h->palette();
        pal.setColor(QPalette::ButtonText, on ? accent() : KvoInk::text2());
        h->setPalette(pal);
    }

    // Counted once here, so that refreshCounts() can run at each change of the selection without
    // going through the items.
    shownFolders_ = 0;
    for (const auto &it : items_)
        if (it.folder) ++shownFolders_;
    refreshCounts();
    sliderBox_->setVisible(!list);
    {
        // Without the blocker setValue() would call setIconSize(), which saves the rounded size
        // and comes back to this method. While the user drags the handle, it is left where the
        // hand holds it.
        const QSignalBlocker block(slider_);
        if (!slider_->isSliderDown()) slider_->setValue(int(std::lround(m_.iconSize)));
    }
}

void FinderBrowser::refreshCounts() {
    // An entry that is not a folder is a location: 10 entries with 3 folders count as 3 folders
    // and 7 locations. The selected part is added only while something is selected.
    const qsizetype locs = items_.size() - shownFolders_;
    QString text = QStringLiteral("%1 ").arg(shownFolders_) + kestrova::tr(QStringLiteral("mappa")) +
                   QStringLiteral(" · %1 ").arg(locs) + kestrova::tr(QStringLiteral("helyszín"));
    if (!m_.sel.isEmpty())
        text += QStringLiteral(" · %1 ").arg(m_.sel.size()) +
                kestrova::tr(QStringLiteral("kijelölve"));
    counts_label_->setText(text);
}

// The short path for a new selection: neither the entries nor their places change, so the counts
// and a repaint are enough.
void FinderBrowser::selectionChanged() {
    refreshCounts();
    canvas_->update();
}

void FinderBrowser::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Takes the focus so that keys reach the browser at once. The layout follows because the
    // viewport may have had another width before it was shown.
    setFocus(Qt::OtherFocusReason);
    relayout();
}

void FinderBrowser::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // A new width can change the number of columns, and the canvas does not follow the viewport by
    // itself.
    relayout();
}

int FinderBrowser::indexAt(QPoint pos) const {
    // pos is in canvas coordinates, so the scroll offset is already part of it. Asking entryRect()
    // makes a hit agree with what is painted in both views.
    for (int i = 0; i < items_.size(); ++i)
        if (entryRect(i).contains(pos)) return i;
    return -1;
}

QRectF FinderBrowser::entryRect(int index) const {
    if (m_.view == QLatin1String("list"))
        return QRectF(0, index * FinderModel::kRowH, canvas_->width(), FinderModel::kRowH);
    // With 4 columns, index 6 falls into column 2, two steps of tile width plus gap from the side
    // inset. The tile figures are those of the last layout(), so this must not be asked before
    // relayout() has run for the present items and width.
    const int col = index % m_.cols;
    return QRectF(FinderModel::kSideInset + col * (m_.tileW + FinderModel::kGap),
                  m_.tileTop(index), m_.tileW, m_.tileH);
}

void FinderBrowser::paintContent(QPainter &p, const QRect &exposed) {
    const bool list = m_.view == QLatin1String("list");
    for (int i = 0; i < items_.size(); ++i) {
        const QRectF r = entryRect(i);
        if (!r.intersects(exposed)) continue;  // only what is in view is drawn
        const FinderItem &it = items_.at(i);
        // The counts are kept by folder id; a folder without an entry there shows 0.
        const int count = it.folder ? counts_.value(folderRowId(*it.folder).value_or(QString())) : 0;
        const bool faded = dragging_.contains(it.key);
        // A dragged entry stays in its place, faded. Opacity is a state of the painter, so it is
        // put back below before the next entry is drawn.
        if (faded) p.setOpacity(0.35);
        if (list)
            paintRow(p, it, r, i % 2 == 0, count);
        else
            paintTile(p, it, r, count);
        if (faded) p.setOpacity(1.0);
    }
    // The rubber band is drawn after the entries, so that it lies over them.
    if (m_.band) {
        p.setPen(QPen(accent(0.7), 1));
        p.setBrush(accent(0.12));
        p.drawRect(*m_.band);
    }
}

void FinderBrowser::paintTile(QPainter &p, const FinderItem &it, const QRectF &cell, int count) {
    // A cell is the frame, a gap of 4 and a label of 40: in a cell 200 high the frame takes 156
    // and the label starts at 160. The label further down relies on the same numbers.
    const QRectF frame(cell.left(), cell.top(), cell.width(), cell.height() - 4 - 40);
    const bool selected = m_.isSelected(it.key);
    const bool target = (it.folder && m_.dropKey == it.key) || (it.loc && m_.mergeKey == it.key);
    const QRectF pic = frame.adjusted(4, 4, -4, -4);
    if (it.loc) {
        // The decoding width is 300 whatever the size of the tile. It is part of the cache key, so
        // moving the size slider does not decode a local picture again; the list's width of 60 has
        // an entry of its own.
        paintThumb(p, *it.loc, pic, 300, 10);
    } else {
        QPainterPath path;
        path.addRoundedRect(pic, 10, 10);
        p.fillPath(path, folderTint());
        const int px = int(std::min(pic.width(), pic.height()) * 0.5);
        p.drawPixmap(QPointF(pic.center().x() - px / 2.0, pic.center().y() - px / 2.0),
                     glyph(Glyph::folder, accent(0.9), px));
    }
    if (target || selected) {
        // The target mark wins over the selection: an entry that is both gets the full accent and
        // the width of 3.
        p.setPen(QPen(target ? accent() : accent(0.85), target ? 3 : 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(frame.adjusted(1, 1, -1, -1), 12, 12);
    }
    if (it.loc && it.loc->status) {
        p.setPen(QPen(Qt::white, 1.5));
        p.setBrush(statusColor(it.loc->status, it.loc->custom_color));
        p.drawEllipse(QRectF(pic.left() + 6, pic.top() + 6, 12, 12));
    }
    if (it.folder) {
        QFont f = p.font();
        f.setBold(true);
        f.setPixelSize(11);
        p.setFont(f);
        p.setPen(ink());
        p.drawText(pic.adjusted(0, 0, -6, -4), Qt::AlignRight | Qt::AlignBottom,
                   QString::number(count));
    }
    if (it.loc && m_.mergeKey == it.key) {
        QPainterPath path;
        path.addRoundedRect(pic, 10, 10);
        p.fillPath(path, QColor::fromRgba(0x330E7C7B));
        p.drawPixmap(QPointF(pic.center().x() - 16, pic.center().y() - 16),
                     glyph(Glyph::merge, Qt::white, 32));
    }
    // The label: up to two lines, a pill while selected; the name editor stands in its place.
    const QRectF label(cell.left(), frame.bottom() + 4, cell.width(), 40);
    // The label is the last part of a tile, so returning here leaves out nothing else.
    if (m_.renaming == it.key) return;
    QFont f = font();
    f.setPixelSize(12);
    p.setFont(f);
    const QFontMetricsF fm(f);
    QString text = it.name;
    QStringList lines;
    {
        QString rest = text;
        // Each pass shortens n until the first n characters fit, but not below 1, so the loop
        // moves on even in a very narrow tile. If "Old mill pond" has room for ten characters, the
        // last space among them is at 8, n becomes 9, and the lines are "Old mill" and "pond". A
        // word with no space to break at is cut where the width ends.
        while (!rest.isEmpty() && lines.size() < 2) {
            int n = rest.size();
            while (n > 1 && fm.horizontalAdvance(rest.left(n)) > label.width() - 12) --n;
            // The second line is the last one, so what does not fit on it is shortened with an
            // ellipsis and not broken again.
            if (lines.size() == 1 && n < rest.size()) {
                lines << fm.elidedText(rest, Qt::ElideRight, label.width() - 12);
                rest.clear();
                break;
            }
            const int space = rest.left(n).lastIndexOf(QLatin1Char(' '));
            if (n < rest.size() && space > 0) n = space + 1;
            lines << rest.left(n).trimmed();
            rest = rest.mid(n);
        }
    }
    const double lineH = fm.height();
    const QString shown = lines.join(QLatin1Char('\n'));
    double wmax = 0;
    for (const auto &l : lines) wmax = std::max(wmax, fm.horizontalAdvance(l));
    // Sized by the lines that were laid out, so the pill hugs a short name and does not fill the
    // whole label.
    const QRectF textBox(label.center().x() - wmax / 2, label.top() + 2, wmax, lineH * lines.size());
    if (selected) {
        QPainterPath pill;
        pill.addRoundedRect(textBox.adjusted(-6, -2, 6, 2), 6, 6);
        p.fillPath(pill, accent());
        p.setPen(Qt::white);
    } else {
        p.setPen(ink());
    }
    p.drawText(textBox.adjusted(-6, 0, 6, 0), Qt::AlignHCenter | Qt::AlignTop, shown);
}

void FinderBrowser::paintRow(QPainter &p, const FinderItem &it, const QRectF &row, bool striped,
                             int count) {
    const bool selected = m_.isSelected(it.key);
    if (selected)
        p.fillRect(row, selectedRowFill());
    else if (striped)
        p.fillRect(row, stripeFill());
    const QColor rowInk = selected ? selectedRowInk() : ink();
    const double inner = row.width() - 48;
    // 48 is the two margins of 24, and 13 the sum of the weights 4, 3, 4 and 2. A row 698 wide has
    // 650 inside, so a unit is 50 and the columns are 200, 150, 200 and 100 wide.
    const double unit = inner / 13.0;
    double x = row.left() + 24;
    const auto cell = [&](int weight) {
        QRectF r(x, row.top(), unit * weight, row.height());
        x += unit * weight;
        return r;
    };
    QFont f = font();
    f.setPixelSize(13);
    p.setFont(f);
    const QFontMetricsF fm(f);
    // The text ends 8 pixels before its cell does, which keeps neighbouring columns apart. The pen
    // is set at each call because the status dot changes it.
    const auto text = [&](const QRectF &r, const QString &s) {
        p.setPen(rowInk);
        p.drawText(r, Qt::AlignVCenter | Qt::AlignLeft,
                   fm.elidedText(s, Qt::ElideRight, std::max(0.0, r.width() - 8)));
    };
    // Each call of cell() moves x on by the width it hands out, so the order of these declarations
    // is the order of the columns.
    const QRectF name = cell(4), code = cell(3), addr = cell(4), stat = cell(2);
    const QStringList texts = rowTexts(it, count);
    const QRectF icon(name.left(), name.center().y() - 13, 26, 26);
    if (it.loc) {
        paintThumb(p, *it.loc, icon, 60, 5);
    } else {
        p.drawPixmap(icon.topLeft() + QPointF(3, 3),
                     glyph(Glyph::folder, selected ? rowInk : accent(), 20));
    }
    if (m_.renaming != it.key) text(name.adjusted(34, 0, 0, 0), texts.at(0));
    text(code, texts.at(1));
    text(addr, texts.at(2));
    if (it.loc && it.loc->status) {
        p.setPen(Qt::NoPen);
        p.setBrush(statusColor(it.loc->status, it.loc->custom_color));
        p.drawEllipse(QPointF(stat.left() + 5, stat.center().y()), 5, 5);
        text(stat.adjusted(16, 0, 0, 0), texts.at(3));
    }
}

// Gives the texts of a row by its index, with the folder count looked up as paintContent() does
// it, so both come to the same texts. An index outside the items gives an empty list.
QStringList FinderBrowser::rowTexts(int index) const {
    if (index < 0 || index >= items_.size()) return {};
    const FinderItem &it = items_.at(index);
    const int count = it.folder ? counts_.value(folderRowId(*it.folder).value_or(QString())) : 0;
    return rowTexts(it, count);
}

QStringList FinderBrowser::rowTexts(const FinderItem &it, int count) const {
    // Both branches return four texts, since paintRow() reads them by position. A folder shows its
    // number of items in the code name column and leaves address and status empty.
    if (!it.loc)
        return {it.name, QStringLiteral("%1 ").arg(count) + kestrova::tr(QStringLiteral("elem")),
                QString(), QString()};
    return {it.name, it.loc->kodnev.value_or(QString()), it.loc->cimKijelzo(),
            it.loc->status ? statusLabel(AppLocalizations::of(this), it.loc->status,
                                         it.loc->custom_label)
                           : QString()};
}

// Reads a file once per path and width. A failed read is kept too, as a null image, so that a file
// that cannot be decoded is not opened again at each paint.
QImage FinderBrowser::decoded(const QString &path, int width) {
    const QString k = path + QLatin1Char('|') + QString::number(width);
    if (auto found = pictures_.constFind(k); found != pictures_.constEnd()) return *found;
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // The reader scales while it decodes, and only downwards: 4000x3000 at a width of 300 gives
    // 300x225. The lower limit of 1 keeps a very flat picture from ending up with no height.
    if (size.isValid() && size.width() > width)
        reader.setScaledSize(QSize(width, std::max(1, size.height() * width / size.width())));
    QImage img = reader.read();
    // Past 400 pictures the cache starts over as a whole; those in view are decoded again when
    // they are next painted.
    if (pictures_.size() > 400) pictures_.clear();
    pictures_.insert(k, img);
    return img;
}

// Keeps drawn glyphs by all that shapes their pixels. As the colour is part of the key, a new
// theme simply asks under other keys and the cache needs no clearing; it starts over past 64
// entries.
QPixmap FinderBrowser::glyph(KvoGlyph g, const QColor &color, int px) {
    const qreal ratio = QGuiApplication::primaryScreen()
                            ? QGuiApplication::primaryScreen()->devicePixelRatio()
                            : 1.0;
    const QString k = QString::number(int(g)) + QLatin1Char('|') + QString::number(color.rgba()) +
                      QLatin1Char('|') + QString::number(px) + QLatin1Char('|') +
                      QString::number(ratio);
    if (auto found = glyphs_.constFind(k); found != glyphs_.constEnd()) return *found;
    if (glyphs_.size() > 64) glyphs_.clear();
    QPixmap pm = KvoIcons::pixmap(g, color, px);
    glyphs_.insert(k, pm);
    return pm;
}

// Reads what rebuild() has collected, so painting does not ask the disk whether a local copy
// exists. An unknown id gives an empty source.
FinderBrowser::ThumbSource FinderBrowser::thumbSource(const Location &loc) const {
    return thumbs_.value(loc.id);
}

QImage FinderBrowser::netPicture(const QString &url, int width) {
    // Null while it loads (the cache's changed() repaints) or when it failed: the plain box.
    return NetPictureCache::instance().peek(url, width);
}

void FinderBrowser::paintThumb(QPainter &p, const Location &loc, const QRectF &box, int width,
                               double radius) {
    QPainterPath clip;
    clip.addRoundedRect(box, radius, radius);
    const ThumbSource src = thumbSource(loc);
    QImage img;
    // The local copy takes precedence over the address. If it cannot be decoded the address is not
    // tried, and the plain box is drawn.
    if (!src.local.isEmpty())
        img = decoded(src.local, width);
    else if (!src.url.isEmpty())
        img = netPicture(src.url, width);
    if (!img.isNull()) {
        // Without save() and restore() the rounded clip would stay on the painter and cut off the
        // frame and the label that paintTile() draws next.
        p.save();
        p.setClipPath(clip);
        // Covering the box: scaled up to fill it, centred, the overflow cut.
        const double s = std::max(box.width() / img.width(), box.height() / img.height());
        // An image of 300x150 in a box of 100x100 has the scales 0.33 and 0.67. The larger one
        // gives 200x100, and 50 pixels are cut off on the left and on the right.
        const QSizeF sz(img.width() * s, img.height() * s);
        p.drawImage(QRectF(box.center().x() - sz.width() / 2, box.center().y() - sz.height() / 2,
                           sz.width(), sz.height()),
                    img);
        p.restore();
        return;
    }
    p.fillPath(clip, boxTint());
    if (!src.local.isEmpty() || !src.url.isEmpty()) return;  // loading or failed: the plain box
    // Reached only when there is no source at all, so the icon means that no picture is to be
    // expected. In a tiny box px can come out as 0, hence the lower limit of 1 for the glyph.
    const int px = int(std::min(box.width(), box.height()) * 0.45);
    p.drawPixmap(QPointF(box.center().x() - px / 2.0, box.center().y() - px / 2.0),
                 glyph(Glyph::picture, KvoInk::muted(), std::max(px, 1)));
}
