/*
 * Builds the map editor's window: a top bar of tools, a side panel of location cards, a strip of
 * page tabs and a stack that shows either the map canvas or a travel or notes pane. A click may
 * change the editor state and call its notify(), or run an entry of actions_; the state's changed
 * signal runs rebuild(), which makes the widgets follow the state. Cards, tabs and pane are remade
 * only when a remembered key differs, so restyle() clears those keys after a theme or language
 * switch. The state must exist before the canvas, and the widgets before rebuild().
 */
#include "screens/locmap/locmap_editor_frame.h"

#include <QCoroSignal>

#include <QApplication>
#include <QDrag>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "models/locmap_json.h"
#include "platform/async/signal_wait.h"
#include "platform/mapview/map_view.h"
#include "screens/locmap/locmap_canvas_view.h"
#include "screens/locmap/locmap_draw_lists.h"
#include "screens/locmap/locmap_export_dialog.h"
#include "screens/locmap/locmap_editor_state.h"
#include "screens/locmap/locmap_label_dialog.h"
#include "screens/locmap/locmap_page_panes.h"
#include "screens/locmap/locmap_placing.h"
#include "screens/locmap/locmap_selection.h"
#include "services/frame/run_reported.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"
#include "widgets/snack_bar.h"

namespace lj = locmap_json;

namespace {

const QColor kTeal = QColor::fromRgba(0xFF0E7C7B);

// Picks by the theme in force at the call, so a colour baked into a style sheet or an icon goes
// stale on a theme switch and has to be set again.
QColor dk(QRgb dark, QRgb light) {
    return QColor::fromRgba(KvoInk::isDark() ? dark : light);
}

// Style sheet form of a colour with its alpha, which QColor::name() would drop. Opaque teal comes
// out as rgba(14,124,123,1.000).
QString css(const QColor &c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(c.alphaF(), 0, 'f', 3);
}

// Paints a path centred on (0, 0) into a transparent square icon of px logical pixels. The pixmap
// is scaled by the screen's ratio to stay sharp: 20 px at a ratio of 2 gives 40 x 40 device
// pixels, while the painting still counts in 20. An open line has no area to fill, so paths made
// of lines need stroke set.
QIcon pathIcon(const QPainterPath &path, const QColor &color, int px, bool stroke = false) {
    const qreal dpr = qApp->devicePixelRatio();
    QPixmap pm(QSize(px, px) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(px / 2.0, px / 2.0);
    if (stroke) {
        // The pen grows with the icon, so line icons keep the same weight at each size: 20 px
        // gives a 2.2 px line.
        p.strokePath(path, QPen(color, px * 0.11, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    } else {
        p.fillPath(path, color);
    }
    p.end();
    return QIcon(pm);
}

QPainterPath backArrow(double s) {
    QPainterPath p;
    p.moveTo(s * 0.35, -s * 0.32);
    p.lineTo(-s * 0.05, 0);
    p.lineTo(s * 0.35, s * 0.32);
    p.moveTo(-s * 0.05, 0);
    p.lineTo(-s * 0.38, 0);
    QPainterPath head;
    head.moveTo(-s * 0.38, 0);
    head.lineTo(-s * 0.05, -s * 0.33);
    head.moveTo(-s * 0.38, 0);
    head.lineTo(-s * 0.05, s * 0.33);
    head.moveTo(-s * 0.38, 0);
    head.lineTo(s * 0.38, 0);
    return head;
}

// An S-curve from the lower left to the upper right with a small ring at either end, meant to be
// stroked.
QPainterPath routePath(double s) {
    QPainterPath p;
    p.moveTo(-s * 0.35, s * 0.38);
    p.cubicTo(-s * 0.35, -s * 0.1, s * 0.35, s * 0.1, s * 0.35, -s * 0.38);
    p.addEllipse(QPointF(-s * 0.35, s * 0.38), s * 0.06, s * 0.06);
    p.addEllipse(QPointF(s * 0.35, -s * 0.38), s * 0.06, s * 0.06);
    return p;
}

QPainterPath textT(double s) {
    QPainterPath p;
    p.moveTo(-s * 0.35, -s * 0.35);
    p.lineTo(s * 0.35, -s * 0.35);
    p.moveTo(0, -s * 0.35);
    p.lineTo(0, s * 0.38);
    return p;
}

// Five dots at steps of 0.18 s around the centre, to be filled. At s = 19 their centres run from
// -6.84 to 6.84, 3.42 apart.
QPainterPath dotsRow(double s) {
    QPainterPath p;
    for (int i = -2; i <= 2; ++i) p.addEllipse(QPointF(i * s * 0.18, 0), s * 0.06, s * 0.06);
    return p;
}

QPainterPath rule(double s) {
    QPainterPath p;
    p.moveTo(-s * 0.4, 0);
    p.lineTo(s * 0.4, 0);
    return p;
}

QPainterPath checkCircle(double s) {
    QPainterPath p;
    p.addEllipse(QPointF(0, 0), s * 0.4, s * 0.4);
    p.moveTo(-s * 0.18, 0);
    p.lineTo(-s * 0.04, s * 0.15);
    p.lineTo(s * 0.2, -s * 0.14);
    return p;
}

QPainterPath cancelCircle(double s) {
    QPainterPath p;
    p.addEllipse(QPointF(0, 0), s * 0.4, s * 0.4);
    p.moveTo(-s * 0.15, -s * 0.15);
    p.lineTo(s * 0.15, s * 0.15);
    p.moveTo(s * 0.15, -s * 0.15);
    p.lineTo(-s * 0.15, s * 0.15);
    return p;
}

QPainterPath focusFrame(double s) {
    QPainterPath p;
    const double a = s * 0.38, b = s * 0.16;
    for (const QPointF c : {QPointF(-a, -a), QPointF(a, -a), QPointF(a, a), QPointF(-a, a)}) {
        // sx and sy point from the corner toward the centre, so one loop draws the four brackets.
        // At s = 19 the top left one runs from (-7.22, -4.18) through (-7.22, -7.22) to (-4.18,
        // -7.22).
        const double sx = c.x() < 0 ? 1 : -1, sy = c.y() < 0 ? 1 : -1;
        p.moveTo(c.x(), c.y() + sy * b);
        p.lineTo(c);
        p.lineTo(c.x() + sx * b, c.y());
    }
    p.addEllipse(QPointF(0, 0), s * 0.07, s * 0.07);
    return p;
}

QPainterPath crosshair(double s) {
    QPainterPath p;
    p.addEllipse(QPointF(0, 0), s * 0.26, s * 0.26);
    // Each arm starts on the ring and points outward; at s = 14 it runs from 3.64 to 6.16 away
    // from the centre.
    for (const QPointF d : {QPointF(0, -1), QPointF(0, 1), QPointF(-1, 0), QPointF(1, 0)}) {
        p.moveTo(d * s * 0.26);
        p.lineTo(d * s * 0.44);
    }
    return p;
}

QPainterPath addCircle(double s) {
    QPainterPath p;
    p.addEllipse(QPointF(0, 0), s * 0.4, s * 0.4);
    p.moveTo(-s * 0.18, 0);
    p.lineTo(s * 0.18, 0);
    p.moveTo(0, -s * 0.18);
    p.lineTo(0, s * 0.18);
    return p;
}

// The object name is more than a label: applyLook() and rebuildCards() find some of these buttons
// by it. The radius of 17 is half of the 34 px side, which makes the hover background a circle.
QToolButton *barButton(QWidget *parent, const QString &name) {
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setAutoRaise(true);
    b->setIconSize(QSize(20, 20));
    b->setFixedSize(34, 34);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 17px; background: transparent; }"
                                    "QToolButton:hover { background: rgba(255,255,255,0.10); }"));
    return b;
}

// The buttons show only an icon, so the tip also serves as the name that a screen reader speaks.
void setTip(QWidget *w, const QString &tip) {
    w->setToolTip(tip);
    w->setAccessibleName(tip);
}

// A spacing of 0 leaves the letter spacing of the base font as it is. The weight is on Qt's scale
// of 100 to 900, where 700 is bold.
QFont fontOf(const QFont &base, double px, int weight, double spacing = 0) {
    QFont f = text_size::sized(base, px);
    f.setWeight(QFont::Weight(weight));
    if (spacing != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    return f;
}

// A clickable pill or box that runs its action on a left click.
class Clickable : public QWidget {
public:
    // May stay empty; a click then does nothing.
    std::function<void()> onClick;
    explicit Clickable(QWidget *parent) : QWidget(parent) {
        setAttribute(Qt::WA_StyledBackground);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // Qt keeps sending the mouse to the widget that was pressed, so the position is tested to let
    // the user cancel by releasing outside. The base handler is not called, so the event stays
    // accepted and does not climb to a parent: a click on a tab's close mark does not also select
    // the tab.
    void mouseReleaseEvent(QMouseEvent *e) override {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onClick)
            onClick();
    }
};

// The name row of a location card: dragged, it carries the location onto the map.
class DragRow : public QWidget {
public:
    qint64 locationId = 0;
    QString name;
    explicit DragRow(QWidget *parent) : QWidget(parent) { setCursor(Qt::OpenHandCursor); }

protected:
    // Only remembers where the press was; the drag starts in mouseMoveEvent() once the pointer has
    // gone far enough. The buttons in the row take their own presses, so pressing one does not arm
    // a drag.
    void mousePressEvent(QMouseEvent *e) override {
        if (e->button() == Qt::LeftButton) pressAt_ = e->position().toPoint();
        QWidget::mousePressEvent(e);
    }
    void mouseMoveEvent(QMouseEvent *e) override {
        // A null pressAt_ means that no drag is armed: nothing was pressed here, or the drag for
        // this press has already been started.
        if (!(e->buttons() & Qt::LeftButton) || pressAt_.isNull()) return;
        if ((e->position().toPoint() - pressAt_).manhattanLength() <
            QApplication::startDragDistance())
            return;
        // The chip that follows the pointer, grabbed where the row was.
        QLabel chip(name);
        chip.setFont(fontOf(font(), 12, QFont::Bold));
        chip.setStyleSheet(QStringLiteral("color: white; background: #0E7C7B; border-radius: 8px; "
                                          "padding: 6px 10px;"));
        // The label is never shown, so nothing lays it out; it has to be sized to its text before
        // it is grabbed.
        chip.adjustSize();
        const QPixmap pm = chip.grab();
        auto *mime = new QMimeData;
        mime->setData(LocmapCanvasView::kLocationMime, QByteArray::number(locationId));
        // The chip is usually narrower than the row, so the grab point is held inside the pixmap:
        // a press at x = 200 on a chip 120 px wide becomes 119.
        const QPoint hot(std::min(pressAt_.x(), pm.width() - 1), std::min(pressAt_.y(), pm.height() - 1));
        // The drop target gets the mime data, so the grab point travels with it and can be used to
        // work out where the chip stood.
        mime->setProperty("hotSpot", hot);
        auto *drag = new QDrag(this);
        drag->setMimeData(mime);
        drag->setPixmap(pm);
        drag->setHotSpot(hot);
        // Cleared before exec(), which runs its own event loop and can swallow the release that
        // would otherwise clear it. A later move would start a second drag from the old point.
        pressAt_ = QPoint();
        drag->exec(Qt::CopyAction);
    }
    void mouseReleaseEvent(QMouseEvent *e) override {
        pressAt_ = QPoint();
        QWidget::mouseReleaseEvent(e);
    }

private:
    QPoint pressAt_;
};

// A wrapping row of fixed-height chips.
class FlowRow : public QWidget {
public:
    explicit FlowRow(QWidget *parent) : QWidget(parent) {
        QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // Tells the parent layout to ask heightForWidth(), since the number of lines depends on
        // the width it gives.
        sp.setHeightForWidth(true);
        setSizePolicy(sp);
    }
    // Takes the chip over as a child but does not lay it out; positions are set at the next
    // resize, so chips go in before the row gets its size.
    void add(QWidget *w) {
        w->setParent(this);
        items_ << w;
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override { return place(w, false); }
    // 230 is a nominal width for the time before the layout has given a real one.
    QSize sizeHint() const override { return QSize(230, heightForWidth(230)); }
    QSize minimumSizeHint() const override { return QSize(60, heightForWidth(230)); }

protected:
    void resizeEvent(QResizeEvent *) override { place(width(), true); }

private:
    // One routine both measures and moves, so the height promised to the layout cannot differ from
    // the placement. It returns the total height. At a width of 230, chips of 70 x 22 stand at x =
    // 0, 75 and 150; the fourth would end at 295, so it goes to y = 27 and the height is 49.
    int place(int width, bool move) const {
        int x = 0, y = 0, line = 0;
        for (QWidget *w : items_) {
            const QSize s = w->sizeHint();
            // The test for x > 0 keeps a chip wider than the whole row on its current line;
            // wrapping it would only leave an empty line above it.
            if (x > 0 && x + s.width() > width) {
                x = 0;
                y += line + 5;
                line = 0;
            }
            if (move) w->setGeometry(x, y, s.width(), s.height());
            x += s.width() + 5;
            line = std::max(line, s.height());
        }
        return y + line;
    }
    QList<QWidget *> items_;
};

}  // namespace

// The order matters. The state is made first because the canvas takes it, the bars and panels come
// before applyLook(), which uses undo_ and lock_ unchecked, and initState() comes last, so that a
// change it signals finds the widgets built and rebuild() connected.
LocmapEditor::LocmapEditor(LocmapDoc doc, std::function<void()> onClose,
                           backend::BackendClient &client, Autosave *autosave, QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("locmapEditor"));
    setFocusPolicy(Qt::StrongFocus);
    state_ = new LocmapEditorState(std::move(doc), std::move(onClose), client, autosave, this);
    state_->setDialogParent(this);
    // The QPointer turns null if the state is destroyed while the export is still running, so the
    // task does not hold a dangling pointer.
    actions_.exportPdf = [this] {
        runReported(exportLocmapPdf(QPointer<LocmapEditorState>(state_)),
                    QStringLiteral("locmap PDF export"));
    };

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(buildTopBar());
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(buildLeftPanel());
    auto *col = new QVBoxLayout;
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addWidget(buildPageStrip());
    content_ = new QStackedWidget(this);
    content_->setObjectName(QStringLiteral("locmapContent"));
    canvas_ = new LocmapCanvasView(state_, content_);
    // Focus given to the canvas lands on the editor, whose keyPressEvent() holds the tool keys.
    canvas_->setFocusProxy(this);
    content_->addWidget(canvas_);
    col->addWidget(content_, 1);
    col->addWidget(buildHintLine());
    row->addLayout(col, 1);
    root->addLayout(row, 1);

    placing_ = new LocmapPlacing(this);
    selection_ = new LocmapSelection(this, placing_);
    // updateContent() calls these two when a travel or notes page is shown; the pane becomes a
    // child of the given parent.
    actions_.notesPane = [this](QWidget *parent, const LocmapPage &page) {
        return locmap_panes::notesPane(parent, this, page);
    };
    actions_.travelPane = [this](QWidget *parent, const LocmapPage &page) {
        return locmap_panes::travelPane(parent, this, page);
    };
    // The annotation is looked up when the edit is asked for, and an id that is no longer found
    // opens nothing.
    canvas_->actions().editLabel = [this](const QString &id) {
        if (!state_) return;
        const LocmapEditorState::AnnPtr ann = state_->annById(id);
        if (ann)
            launchBound(this, QStringLiteral("Map Planner label"),
                        [this, ann] { return LocmapLabelDialog::editLabel(this, ann); });
    };
    // The one link from the state to the widgets: code that changes the state calls notify()
    // rather than updating labels and buttons itself.
    connect(state_, &LocmapEditorState::changed, this, &LocmapEditor::rebuild);
    // Installed on the application, so eventFilter() sees presses on child widgets at whatever
    // depth, as well as the resizes of the title.
    qApp->installEventFilter(this);
    applyLook();
    // A theme or language switch paints and words the open editor again in place: its page, the
    // map's camera, a selection and a tool in progress stay, which building it again would lose.
    themeModePref().listen(this, [this] { restyle(); });
    kestrova::appLang().listen(this, [this] { restyle(); });
    rebuild();
    state_->initState();
}

// Fixed widgets are repainted by applyLook(). Those made from the state are remade by emptying
// their keys and notifying, since an unchanged key would let the rebuild skip them. The tab key
// always holds at least a separator, so an empty one never matches.
void LocmapEditor::restyle() {
    applyLook();
    // The day cards and page tabs are made again with the new colours and words.
    cardIds_.clear();
    tabsKey_.clear();
    // A travel pane shows only what is stored and is made again; a notes pane keeps its field
    // and what is being typed into it.
    if (state_) {
        const std::optional<LocmapPage> page = state_->aktivPage();
        if (page && page->pageType == lj::kPageTravel) paneFor_.clear();
    }
    canvas_->restyle();
    if (state_) state_->notify();
}

// Sets the words and colours that depend on language or theme, and can run as often as needed.
// Widgets that have no member are found by object name, so renaming one in its build method
// silently leaves it without text or colour here.
void LocmapEditor::applyLook() {
    const auto find = [this](const char *name) { return findChild<QWidget *>(QString::fromLatin1(name)); };
    if (QWidget *back = find("backButton")) setTip(back, kestrova::tr(QStringLiteral("Vissza a listához")));
    if (auto *sub = qobject_cast<QLabel *>(find("docSubtitle")))
        sub->setText(kestrova::tr(QStringLiteral("LocMap szerkesztő")));
    setTip(undo_, kestrova::tr(QStringLiteral("Visszavonás (utolsó lerakás)")));
    setTip(lock_, kestrova::tr(QStringLiteral("Nézet rögzítése a PDF-hez")));
    if (QWidget *panel = find("locmapDayPanel"))
        panel->setStyleSheet(QStringLiteral("#locmapDayPanel { background: %1; border-right: 1px solid %2; }")
                                 .arg(dk(0xFF073B3B, 0xFFFFFFFF).name(), KvoInk::line().name()));
    if (auto *label = qobject_cast<QLabel *>(find("dayHeader"))) {
        label->setText(kestrova::tr(QStringLiteral("A NAP HELYSZÍNEI")));
        label->setStyleSheet(QStringLiteral("color: %1;").arg(css(KvoInk::muted())));
    }
    if (auto *add = qobject_cast<QToolButton *>(find("addDayLocation"))) {
        add->setIcon(pathIcon(addCircle(18), dk(0xFF5FC2C0, 0xFF0E7C7B), 18, true));
        setTip(add, kestrova::tr(QStringLiteral("Helyszín hozzáadása")));
    }
    if (auto *tip = qobject_cast<QLabel *>(find("dayTip"))) {
        tip->setText(kestrova::tr(QStringLiteral(
            "Tipp: húzd a helyszín nevét a térképre — kész terület + címke lesz belőle.")));
        tip->setStyleSheet(QStringLiteral("color: %1; padding: 0 8px 6px 14px;").arg(css(KvoInk::faint())));
    }
    if (QWidget *strip = find("locmapPageStrip"))
        strip->setStyleSheet(QStringLiteral("#locmapPageStrip { background: %1; }")
                                 .arg(dk(0xFF0A4040, 0xFFF4F0E5).name()));
    if (auto *hint = qobject_cast<QLabel *>(find("locmapHint"))) {
        const QString text = kestrova::tr(QStringLiteral(
            "Címke/pont: húzás = áthelyezés · dupla katt = szerkesztés · hosszú nyomás = törlés   |   "
            "Terület: koppintás = kijelölés → fogantyúk: sarok = méret · közép ✥ = mozgatás · ↻ = "
            "forgatás   |   Térkép: jobb felső gombok (vagy két ujj) = forgatás"));
        hint->setToolTip(text);
        // The label itself holds only the shortened text, so the full one is kept as a property
        // for eventFilter() to shorten again at each resize.
        hint->setProperty("fullText", text);
        // The 24 is the padding of 12 px on both sides from the style sheet below: a label 800 px
        // wide has 776 px for text.
        hint->setText(hint->fontMetrics().elidedText(text, Qt::ElideRight, std::max(0, hint->width() - 24)));
        hint->setStyleSheet(
            QStringLiteral("#locmapHint { color: %1; background: %2; border-top: 1px solid %3; padding: 6px 12px; }")
                .arg(css(KvoInk::muted()), dk(0xFF073B3B, 0xFFFFFFFF).name(), KvoInk::line().name()));
    }
}

// The filter goes first, so no application event reaches a half-destroyed editor. The state is a
// child object that the base class would delete later, so it is disposed here while the rest still
// stands.
LocmapEditor::~LocmapEditor() {
    qApp->removeEventFilter(this);
    if (state_) state_->dispose();
}

// Builds the bar's widgets and connections only. Icons and tips that depend on the current tool
// are set in updateTopBar(), worded ones that do not in applyLook(). Handlers read actions_ at the
// time of the click, so its entries may be filled in after the bar is built.
QWidget *LocmapEditor::buildTopBar() {
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("locmapTopBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(QStringLiteral("#locmapTopBar { background: #20262B; }"));
    bar->setFixedHeight(52);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(0);
    auto *back = barButton(bar, QStringLiteral("backButton"));
    back->setIcon(pathIcon(backArrow(20), Qt::white, 20, true));
    connect(back, &QToolButton::clicked, this,
            [this] { launchBound(this, QStringLiteral("Map Planner close"), [this] { return closeWhenStored(); }); });
    row->addWidget(back);
    row->addSpacing(4);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(0);
    titles->setContentsMargins(0, 0, 0, 0);
    title_ = new QLabel(bar);
    title_->setObjectName(QStringLiteral("docTitle"));
    title_->setFont(fontOf(font(), 14, 800));
    title_->setStyleSheet(QStringLiteral("color: white;"));
    title_->setMinimumWidth(40);
    // The label ignores the width of its text. Otherwise a long title would widen the bar, and
    // shortening it to the label's own width would feed back into the layout.
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto *sub = new QLabel(bar);
    sub->setObjectName(QStringLiteral("docSubtitle"));
    sub->setFont(fontOf(font(), 10, 400));
    sub->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.38);"));
    sub->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titles->addStretch(1);
    titles->addWidget(title_);
    titles->addWidget(sub);
    titles->addStretch(1);
    row->addLayout(titles, 1);
    // Shown while the close waits for the inserts of new annotations.
    saving_ = new QLabel(bar);
    saving_->setObjectName(QStringLiteral("closeSaving"));
    saving_->setFont(fontOf(font(), 11, 600));
    saving_->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.7); padding: 0 8px;"));
    saving_->hide();
    row->addWidget(saving_);
    undo_ = barButton(bar, QStringLiteral("undoButton"));
    connect(undo_, &QToolButton::clicked, this, [this] {
        if (actions_.undoLast) actions_.undoLast();
    });
    row->addWidget(undo_);
    row->addSpacing(6);
    // These three buttons change meaning with the tool. While a route is drawn they switch dashed
    // and solid, finish the route and cancel it. At other times they start a route, switch the
    // text tool and switch the off-map arrow. The handlers and updateTopBar() both branch on the
    // tool and must stay in step.
    routeA_ = barButton(bar, QStringLiteral("routeButton"));
    routeB_ = barButton(bar, QStringLiteral("textButton"));
    routeC_ = barButton(bar, QStringLiteral("offArrowButton"));
    connect(routeA_, &QToolButton::clicked, this, [this] {
        if (!state_) return;
        if (state_->tool == QLatin1String("route")) {
            state_->dashed = !state_->dashed;
        } else {
            state_->tool = QStringLiteral("route");
            // A new route starts empty; points left from an earlier one would otherwise become its
            // beginning.
            state_->routePts.clear();
        }
        state_->notify();
    });
    connect(routeB_, &QToolButton::clicked, this, [this] {
        if (!state_) return;
        if (state_->tool == QLatin1String("route")) {
            if (actions_.finishRoute) actions_.finishRoute();
            return;
        }
        // A second click on an active tool goes back to "rect", the tool the editor rests in.
        state_->tool = state_->tool == QLatin1String("text") ? QStringLiteral("rect")
                                                              : QStringLiteral("text");
        state_->notify();
    });
    connect(routeC_, &QToolButton::clicked, this, [this] {
        if (!state_) return;
        if (state_->tool == QLatin1String("route")) {
            state_->tool = QStringLiteral("rect");
            // Cancelling drops the points drawn so far along with the tool.
            state_->routePts.clear();
        } else {
            state_->tool = state_->tool == QLatin1String("offarrow") ? QStringLiteral("rect")
                                                                      : QStringLiteral("offarrow");
        }
        state_->notify();
    });
    row->addWidget(routeA_);
    row->addWidget(routeB_);
    row->addWidget(routeC_);
    lock_ = barButton(bar, QStringLiteral("lockViewButton"));
    lock_->setIcon(pathIcon(focusFrame(19), Qt::white, 19, true));
    connect(lock_, &QToolButton::clicked, this,
            [this] { launchBound(this, QStringLiteral("Map Planner view"), [this] { return lockView(); }); });
    row->addWidget(lock_);
    row->addSpacing(8);
    pdf_ = new QPushButton(QStringLiteral("PDF export"), bar);
    pdf_->setObjectName(QStringLiteral("pdfExportButton"));
    pdf_->setFont(fontOf(font(), 12.5, 600));
    pdf_->setIcon(KvoIcons::icon(KvoGlyph::document, Qt::white, 15));
    pdf_->setIconSize(QSize(15, 15));
    pdf_->setCursor(Qt::PointingHandCursor);
    pdf_->setStyleSheet(QStringLiteral(
        "QPushButton { background: #0E7C7B; color: white; border: none; border-radius: 8px; "
        "padding: 6px 12px; } QPushButton:disabled { background: rgba(14,124,123,0.5); }"));
    connect(pdf_, &QPushButton::clicked, this, [this] {
        if (actions_.exportPdf) actions_.exportPdf();
    });
    row->addWidget(pdf_);
    row->addSpacing(4);
    return bar;
}

// Closes the editor once pending inserts have settled. closing_ is set only during the wait, so
// further clicks on the back button in that time are ignored.
QCoro::Task<> LocmapEditor::closeWhenStored() {
    if (!state_ || closing_) co_return;
    QPointer<LocmapEditor> self(this);
    // What failed before is tried once more; what is on its way is waited for, so that a move or
    // a delete made meanwhile reaches the stored row before the editor lets go of it.
    // An insert already on its way when the close came (one a page switch sent, say) was sent
    // before the line may have come back: if it fails, it gets the close's own try too.
    const QSet<QString> onTheirWay = placing_->insertingIds();
    placing_->retryUnsaved();
    // At most two waits: the first for what was on its way or has just been retried, the second
    // for the one more try given to inserts that were already running at the start. The limit
    // keeps a failing connection from holding the editor in a loop.
    for (int round = 0; round < 2 && placing_->inserting(); ++round) {
        closing_ = true;
        saving_->setText(kestrova::tr(QStringLiteral("Mentés folyamatban")) + QStringLiteral("…"));
        saving_->show();
        co_await awaitSignal(placing_, &LocmapPlacing::insertsSettled);
        // The editor may have been destroyed during the wait, so this check has to come before any
        // member is touched.
        if (!self) co_return;
        closing_ = false;
        saving_->hide();
        if (round == 0 && !onTheirWay.isEmpty()) placing_->retryUnsaved(&onTheirWay);
    }
    if (!state_) co_return;
    // Still not stored: the snack bar says so, and the editor stays open once; a second close
    // leaves it.
    if (placing_->hasUnsaved() && !closeWarned_) {
        closeWarned_ = true;
        co_return;
    }
    // Comes last, since the callback may destroy this editor; no member is used after it.
    if (state_->onClose) state_->onClose();
}

QWidget *LocmapEditor::buildLeftPanel() {
    auto *panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("locmapDayPanel"));
    panel->setAttribute(Qt::WA_StyledBackground);
    panel->setFixedWidth(262);
    auto *col = new QVBoxLayout(panel);
    // The right margin of 1 px leaves room for the panel's border line, which the children would
    // otherwise cover.
    col->setContentsMargins(0, 0, 1, 0);
    col->setSpacing(0);
    auto *head = new QHBoxLayout;
    head->setContentsMargins(14, 12, 8, 4);
    auto *label = new QLabel(panel);
    label->setObjectName(QStringLiteral("dayHeader"));
    label->setFont(fontOf(font(), 10.5, 800, 0.6));
    head->addWidget(label, 1);
    auto *add = barButton(panel, QStringLiteral("addDayLocation"));
    add->setFixedSize(28, 28);
    add->setIconSize(QSize(18, 18));
    connect(add, &QToolButton::clicked, this, [this] {
        if (state_) runReported(state_->addDayLoc(), QStringLiteral("Map Planner day location"));
    });
    head->addWidget(add);
    col->addLayout(head);
    auto *tip = new QLabel(panel);
    tip->setObjectName(QStringLiteral("dayTip"));
    tip->setWordWrap(true);
    tip->setFont(fontOf(font(), 10, 400));
    col->addWidget(tip);
    auto *scroll = new QScrollArea(panel);
    scroll->setObjectName(QStringLiteral("dayList"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The child selectors reach the scrolled widget but not the cards inside it, so the panel's
    // colour shows through while the cards keep their own background.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto *inner = new QWidget(scroll);
    cards_ = new QVBoxLayout(inner);
    cards_->setContentsMargins(8, 8, 8, 8);
    cards_->setSpacing(8);
    // The stretch keeps the cards at the top. rebuildCards() removes it with the cards and adds it
    // again after them.
    cards_->addStretch(1);
    scroll->setWidget(inner);
    col->addWidget(scroll, 1);
    return panel;
}

QWidget *LocmapEditor::buildPageStrip() {
    auto *strip = new QWidget(this);
    strip->setObjectName(QStringLiteral("locmapPageStrip"));
    strip->setAttribute(Qt::WA_StyledBackground);
    strip->setFixedHeight(40);
    auto *outer = new QHBoxLayout(strip);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(strip);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto *inner = new QWidget(scroll);
    tabs_ = new QHBoxLayout(inner);
    tabs_->setContentsMargins(8, 0, 8, 0);
    tabs_->setSpacing(5);
    tabs_->addStretch(1);
    scroll->setWidget(inner);
    outer->addWidget(scroll);
    return strip;
}

// Text and colours come from applyLook(). The ignored width lets the line shrink below its long
// text, which is then cut to fit.
QWidget *LocmapEditor::buildHintLine() {
    auto *hint = new QLabel(this);
    hint->setObjectName(QStringLiteral("locmapHint"));
    hint->setFont(fontOf(font(), 10.5, 400));
    hint->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    hint->installEventFilter(this);
    return hint;
}

// The page's own title wins unless it is missing or empty. The position counts from 1 over all
// pages, not just the maps, so an untitled map behind a travel page is called MAP 2.
QString LocmapEditor::tabName(const LocmapPage &page, int position) {
    if (page.title && !page.title->isEmpty()) return *page.title;
    if (page.pageType == lj::kPageTravel) return QStringLiteral("TRAVEL");
    if (page.pageType == lj::kPageNotes) return QStringLiteral("NOTES");
    return QStringLiteral("MAP ") + QString::number(position);
}

QStringList LocmapEditor::tabNames() const {
    QStringList out;
    if (!state_) return out;
    for (int i = 0; i < state_->pages.size(); ++i) out << tabName(state_->pages[i], i + 1);
    return out;
}

// The single entry for bringing the widgets up to date. The four steps below use state_ without a
// check, so they rely on the one made here.
void LocmapEditor::rebuild() {
    if (!state_) return;
    // Before the first layout the width is not yet the real one; the lower bound of 40 matches the
    // label's minimum, and eventFilter() shortens the title again when the label is resized.
    title_->setText(title_->fontMetrics().elidedText(state_->doc.label(), Qt::ElideRight,
                                                     std::max(40, title_->width())));
    title_->setToolTip(state_->doc.label());
    updateTopBar();
    rebuildCards();
    rebuildTabs();
    updateContent();
}

void LocmapEditor::updateTopBar() {
    undo_->setEnabled(!state_->undoIds.isEmpty());
    // Icons are painted pixmaps, so a disabled look needs a new icon: white at alpha 61 of 255,
    // about 24 percent.
    undo_->setIcon(pathIcon(locmap_draw::turnArrowPath(19, false),
                            state_->undoIds.isEmpty() ? QColor(255, 255, 255, 61) : QColor(Qt::white), 19));
    const bool route = state_->tool == QLatin1String("route");
    const QColor accent = QColor::fromRgba(0xFF7EE0C8);
    if (route) {
        // The dots are filled and the rule is stroked, so the last argument has to follow the
        // shape that is chosen.
        routeA_->setIcon(pathIcon(state_->dashed ? dotsRow(19) : rule(19), QColor::fromRgba(0xFF7EB6FF), 19,
                                  !state_->dashed));
        setTip(routeA_, state_->dashed
                            ? kestrova::tr(QStringLiteral("Szaggatott (gyalog) — kattints a folytonosért"))
                            : kestrova::tr(QStringLiteral("Folytonos — kattints a szaggatottért (gyalog)")));
        routeB_->setIcon(pathIcon(checkCircle(20), QColor::fromRgba(0xFF6FE0A8), 20, true));
        setTip(routeB_, kestrova::tr(QStringLiteral("Útvonal kész")));
        routeC_->setIcon(pathIcon(cancelCircle(19), QColor(255, 255, 255, 138), 19, true));
        setTip(routeC_, kestrova::tr(QStringLiteral("Mégse")));
    } else {
        routeA_->setIcon(pathIcon(routePath(19), Qt::white, 19, true));
        setTip(routeA_, kestrova::tr(QStringLiteral("Útvonal-nyíl: koppintgasd végig az utat, ✓ zárja")));
        routeB_->setIcon(pathIcon(textT(19), state_->tool == QLatin1String("text") ? accent : QColor(Qt::white), 19, true));
        setTip(routeB_, kestrova::tr(QStringLiteral("Felirat doboz nélkül (pl. útnév)")));
        routeC_->setIcon(pathIcon(locmap_draw::doubleChevronPath(19),
                                  state_->tool == QLatin1String("offarrow") ? accent : QColor(Qt::white), 19));
        setTip(routeC_, kestrova::tr(QStringLiteral("Kimutató nyíl (lapszélről kifelé)")));
    }
    // Blocks a second export while one is running; the button comes back at the next rebuild after
    // the flag is cleared.
    pdf_->setEnabled(!state_->exporting);
}

// Makes one card without the looks that depend on the state; rebuildCards() adds the border, the
// pin colour and the chip colours afterwards. The card has no parent until the layout it is added
// to takes it over.
QWidget *LocmapEditor::locationCard(const Location &loc, int index) {
    auto *card = new QWidget;
    card->setObjectName(QStringLiteral("dayCard"));
    // rebuildCards() reads this id back to match the card with the target and the pin being
    // placed.
    card->setProperty("locationId", loc.id);
    card->setAttribute(Qt::WA_StyledBackground);
    auto *col = new QVBoxLayout(card);
    col->setContentsMargins(10, 10, 10, 10);
    col->setSpacing(8);
    auto *nameRow = new DragRow(card);
    nameRow->setObjectName(QStringLiteral("dayCardName"));
    nameRow->locationId = loc.id;
    nameRow->name = loc.displayNev();
    auto *row = new QHBoxLayout(nameRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto *badge = new QLabel(QString::number(index + 1), nameRow);
    badge->setObjectName(QStringLiteral("dayBadge"));
    badge->setFixedSize(20, 20);
    badge->setAlignment(Qt::AlignCenter);
    badge->setFont(fontOf(font(), 10.5, 800));
    badge->setStyleSheet(QStringLiteral("background: #0E7C7B; color: white; border-radius: 10px;"));
    row->addWidget(badge);
    row->addSpacing(8);
    auto *name = new QLabel(nameRow);
    name->setObjectName(QStringLiteral("dayName"));
    name->setFont(fontOf(font(), 12.5, 700));
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The card has no width yet, so a fixed one is used. The 262 px panel less margins of 1, 16
    // and 20 leaves 225; the badge, its gap and the two buttons take 76, leaving 149 without a
    // scroll bar.
    name->setText(QFontMetrics(name->font()).elidedText(loc.displayNev(), Qt::ElideRight, 150));
    name->setToolTip(loc.displayNev());
    row->addWidget(name, 1);
    auto *jump = barButton(nameRow, QStringLiteral("jumpButton"));
    jump->setFixedSize(24, 24);
    jump->setIconSize(QSize(14, 14));
    jump->setIcon(pathIcon(crosshair(14), KvoInk::faint(), 14, true));
    setTip(jump, kestrova::tr(QStringLiteral("Ugrás a helyszínre")));
    // The handlers keep the id and look the location up at each click, so they work with its
    // current data and do nothing once it is gone.
    const qint64 id = loc.id;
    connect(jump, &QToolButton::clicked, this, [this, id] {
        if (!state_) return;
        const std::optional<Location> l = state_->locById(id);
        if (!l) return;
        const std::optional<LatLng> at = state_->locGps(*l);
        if (at && state_->mapCtrl) state_->mapCtrl->moveTo(*at, 16);
    });
    row->addWidget(jump);
    auto *gps = barButton(nameRow, QStringLiteral("gpsButton"));
    gps->setFixedSize(24, 24);
    gps->setIconSize(QSize(14, 14));
    setTip(gps, kestrova::tr(QStringLiteral("GPS-pin: kattints a térképre a helyszín pontos helyéhez")));
    connect(gps, &QToolButton::clicked, this, [this, id] {
        if (!state_) return;
        if (const std::optional<Location> l = state_->locById(id)) gpsTapped(*l);
    });
    row->addWidget(gps);
    col->addWidget(nameRow);
    auto *chips = new FlowRow(card);
    chips->setObjectName(QStringLiteral("dayChips"));
    for (const LocmapEditorState::CatChip &chip : LocmapEditorState::catChips()) {
        auto *c = new Clickable(chips);
        c->setObjectName(QStringLiteral("chip_") + chip.key);
        // Marks the widget as a chip: rebuildCards() recognises chips by this property and takes
        // the category from it.
        c->setProperty("category", chip.key);
        auto *l = new QHBoxLayout(c);
        l->setContentsMargins(9, 4, 9, 4);
        auto *text = new QLabel(chip.label, c);
        text->setObjectName(QStringLiteral("chipLabel"));
        text->setFont(fontOf(font(), 9.5, 800, 0.3));
        l->addWidget(text);
        const QString key = chip.key, label = chip.label;
        c->onClick = [this, id, key, label] {
            if (!state_) return;
            if (const std::optional<Location> loc2 = state_->locById(id)) chipTapped(*loc2, key, label);
        };
        chips->add(c);
    }
    col->addWidget(chips);
    return card;
}

// Makes the cards again only when the ids or their order change, then refreshes the
// state-dependent looks on every call. Selecting a target therefore recolours the cards in place
// and keeps the scroll position.
void LocmapEditor::rebuildCards() {
    QList<qint64> ids;
    for (const Location &l : state_->locs) ids << l.id;
    if (ids != cardIds_) {
        cardIds_ = ids;
        while (cards_->count() > 0) {
            QLayoutItem *item = cards_->takeAt(0);
            if (QWidget *gone = item->widget()) {
            gone->hide();
            // Deletion waits for the event loop, because the rebuild can come from a click on a
            // button or chip of this very card, whose handler is then still running.
            gone->deleteLater();
        }
            delete item;
        }
        if (state_->locs.isEmpty()) {
            auto *empty = new QLabel(
                kestrova::tr(QStringLiteral("Adj hozzá helyszínt a + gombbal, aztán a kategória-gombokkal "
                                            "rajzolsz a térképre.")));
            empty->setObjectName(QStringLiteral("dayEmpty"));
            empty->setWordWrap(true);
            empty->setFont(fontOf(font(), 11.5, 400));
            empty->setStyleSheet(QStringLiteral("color: %1; padding: 12px 8px 0 8px;").arg(css(KvoInk::muted())));
            cards_->addWidget(empty);
        }
        for (int i = 0; i < state_->locs.size(); ++i) cards_->addWidget(locationCard(state_->locs[i], i));
        cards_->addStretch(1);
    }
    // The looks that follow the state.
    for (int i = 0; i < cards_->count(); ++i) {
        QWidget *card = cards_->itemAt(i)->widget();
        // The layout also holds the stretch, which has no widget, and can hold a plain label in
        // place of the cards.
        if (!card || card->objectName() != QLatin1String("dayCard")) continue;
        const qint64 id = card->property("locationId").toLongLong();
        const bool target = state_->targetLoc == id;
        card->setStyleSheet(QStringLiteral("#dayCard { background: %1; border: 1px solid %2; border-radius: 10px; }")
                                .arg(dk(0xFF0A4040, 0xFFF4F0E5).name(), target ? kTeal.name() : KvoInk::line().name()));
        if (auto *gps = card->findChild<QToolButton *>(QStringLiteral("gpsButton")))
            gps->setIcon(KvoIcons::icon(KvoGlyph::pinPlus, state_->pinPlaceLocId == id ? kTeal : KvoInk::faint(), 14));
        // The search returns every widget in the card at any depth; those without a category
        // property give an empty key and are passed over.
        for (auto *chip : card->findChildren<QWidget *>()) {
            const QString key = chip->property("category").toString();
            if (key.isEmpty()) continue;
            const QColor c = LocmapEditorState::color(key);
            // Only the one chip whose location and category both match is active. With no target
            // set, the empty optional equals no id, so none is.
            const bool active = target && state_->targetCat == key;
            QColor fill = c, border = c;
            // An inactive chip keeps its category colour but faintly: 10 percent for the fill and
            // 35 percent for the border.
            if (!active) {
                fill.setAlphaF(0.10);
                border.setAlphaF(0.35);
            }
            chip->setStyleSheet(QStringLiteral("QWidget#%1 { background: %2; border: 1px solid %3; border-radius: 10px; }"
                                               " QLabel { color: %4; background: transparent; border: none; }")
                                    .arg(chip->objectName(), css(fill), css(border),
                                         active ? QStringLiteral("white") : c.name()));
        }
    }
}

// A category that has both coordinates stored for this location is put on the map at once, and the
// target is left as it is. Otherwise the tap marks the location and category as the target, or
// clears the target when the same chip is tapped again.
void LocmapEditor::chipTapped(const Location &loc, const QString &key, const QString &label) {
    if (const std::optional<LocationAnnex> annex = state_->annexOf(loc, key);
        annex && annex->lat && annex->lng) {
        const LatLng at{*annex->lat, *annex->lng};
        if (state_->mapCtrl) state_->mapCtrl->moveTo(at, 17);
        if (actions_.teruletIde) actions_.teruletIde(loc, key, at);
        showSnackBar(window(), label + QStringLiteral(" — ") +
                                   kestrova::tr(QStringLiteral("a poolban megadott helyére lerakva")));
        return;
    }
    if (state_->targetLoc == loc.id && state_->targetCat == key) {
        // targetLoc and targetCat are set and cleared together; the chip colouring needs both to
        // match.
        state_->targetLoc.reset();
        state_->targetCat.reset();
    } else {
        state_->targetLoc = loc.id;
        state_->targetCat = key;
    }
    state_->notify();
}

// Switches pin placing for this location on or off. Either way the chip target is dropped and the
// tool goes back to "rect", so that only one use of the next map click is pending.
void LocmapEditor::gpsTapped(const Location &loc) {
    if (state_->pinPlaceLocId == loc.id) {
        state_->pinPlaceLocId.reset();
    } else {
        state_->pinPlaceLocId = loc.id;
    }
    state_->targetLoc.reset();
    state_->targetCat.reset();
    state_->tool = QStringLiteral("rect");
    state_->notify();
    // The hint is shown only when placing was switched on, not when the second tap switched it
    // off, and only while the editor is on screen.
    if (state_->pinPlaceLocId && isVisible())
        showSnackBar(window(), kestrova::tr(QStringLiteral("Kattints a térképre a helyszín pontos helyéhez.")));
}

// The key gathers what the tabs show: the active page, each page's id, title and type, and the
// theme. Whatever else a tab comes to display must join the key, or a change to it will not
// appear.
void LocmapEditor::rebuildTabs() {
    QString key = state_->aktivPageId.value_or(QString()) + QLatin1Char('|');
    for (const LocmapPage &p : state_->pages)
        key += p.id + QLatin1Char(':') + p.title.value_or(QString()) + p.pageType + QLatin1Char(';');
    key += QString::number(KvoInk::isDark());
    if (key == tabsKey_) return;
    tabsKey_ = key;
    while (tabs_->count() > 0) {
        QLayoutItem *item = tabs_->takeAt(0);
        if (QWidget *gone = item->widget()) {
            gone->hide();
            // Deferred because a tab's own click handler can lead to this rebuild; deleting it at
            // once would destroy the running callback.
            gone->deleteLater();
        }
        delete item;
    }
    const bool several = state_->pages.size() > 1;
    for (int i = 0; i < state_->pages.size(); ++i) {
        // A copy, because the close handler captures the page and may run after the list of pages
        // has changed.
        const LocmapPage page = state_->pages[i];
        const bool shown = state_->aktivPageId == page.id;
        auto *tab = new Clickable(nullptr);
        tab->setObjectName(QStringLiteral("pageTab"));
        tab->setProperty("pageId", page.id);
        tab->setProperty("shown", shown);
        tab->setStyleSheet(
            QStringLiteral("#pageTab { background: %1; border: 1px solid %2; border-radius: 8px; }")
                .arg(shown ? dk(0xFF073B3B, 0xFFFFFFFF).name() : QStringLiteral("transparent"),
                     shown ? kTeal.name() : KvoInk::line().name()));
        auto *row = new QHBoxLayout(tab);
        row->setContentsMargins(11, 6, 11, 6);
        row->setSpacing(5);
        auto *icon = new QLabel(tab);
        const KvoGlyph glyph = page.pageType == lj::kPageTravel ? KvoGlyph::truck
                               : page.pageType == lj::kPageNotes ? KvoGlyph::notes
                                                                 : KvoGlyph::map;
        icon->setPixmap(KvoIcons::pixmap(glyph, KvoInk::text2(), 13));
        icon->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
        row->addWidget(icon);
        auto *name = new QLabel(tabName(page, i + 1), tab);
        name->setObjectName(QStringLiteral("pageTabName"));
        name->setFont(fontOf(font(), 11.5, shown ? 800 : 600));
        name->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
        row->addWidget(name);
        // Only the active tab can be closed, and only while another page remains, so the last page
        // cannot be removed from here.
        if (shown && several) {
            auto *close = new Clickable(tab);
            close->setObjectName(QStringLiteral("pageClose"));
            close->setFixedSize(12, 12);
            close->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
            auto *x = new QLabel(close);
            x->setPixmap(KvoIcons::pixmap(KvoGlyph::close, KvoInk::faint(), 12));
            close->onClick = [this, page] {
                if (actions_.deletePageConfirm) actions_.deletePageConfirm(page);
            };
            row->addWidget(close);
        }
        const QString id = page.id;
        tab->onClick = [this, id] {
            // Clicking the tab already shown does nothing, which saves a needless reload of its
            // annotations.
            if (!state_ || state_->aktivPageId == id) return;
            // Pending notes go out, and what failed to be stored is tried again.
            state_->flushNotes();
            if (state_->retryNew) state_->retryNew();
            // The page is switched and announced before the load, so tab and content change at
            // once and the annotations follow when they arrive.
            state_->aktivPageId = id;
            state_->notify();
            runReported(state_->loadAnns(), QStringLiteral("Map Planner page"));
        };
        tabs_->addWidget(tab);
    }
    auto *add = new QToolButton;
    add->setObjectName(QStringLiteral("newPageButton"));
    add->setIcon(KvoIcons::icon(KvoGlyph::plus, KvoInk::text2(), 15));
    add->setIconSize(QSize(15, 15));
    add->setCursor(Qt::PointingHandCursor);
    setTip(add, kestrova::tr(QStringLiteral("Új lap")));
    add->setStyleSheet(QStringLiteral("QToolButton { border: 1px solid %1; border-radius: 8px; padding: 5px 9px; background: transparent; }")
                           .arg(KvoInk::line().name()));
    connect(add, &QToolButton::clicked, this, [this, add] {
        // The menu belongs to the editor rather than to the button, which a tab rebuild may delete
        // while the menu is open. It deletes itself when it closes.
        auto *menu = new QMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->setObjectName(QStringLiteral("newPageMenu"));
        menu->setStyleSheet(QStringLiteral("QMenu::item { min-height: 36px; padding: 6px 18px; }"));
        const QList<std::pair<QString, QString>> entries{
            {kestrova::tr(QStringLiteral("Térkép-lap")), lj::kPageMap},
            {kestrova::tr(QStringLiteral("Travel-lap (útvonal két pont közt)")), lj::kPageTravel},
            {kestrova::tr(QStringLiteral("Location notes lap")), lj::kPageNotes}};
        for (const auto &[text, type] : entries) {
            QAction *a = menu->addAction(text);
            const QString t = type;
            connect(a, &QAction::triggered, this, [this, t] {
                if (actions_.addPageOfType) actions_.addPageOfType(t);
            });
        }
        menu->popup(add->mapToGlobal(QPoint(0, add->height())));
    });
    tabs_->addSpacing(3);
    tabs_->addWidget(add);
    tabs_->addStretch(1);
}

// Chooses between the canvas, which lives as long as the editor, and a pane made for one travel or
// notes page. paneFor_ names what is shown: it is empty for the canvas and otherwise holds page id
// and type, so moving between two map pages changes nothing here.
void LocmapEditor::updateContent() {
    const std::optional<LocmapPage> page = state_->aktivPage();
    const QString type = page ? page->pageType : QString();
    const bool paneType = type == lj::kPageTravel || type == lj::kPageNotes;
    // A travel pane shows what is stored, so a stored change builds it anew; a notes pane keeps
    // its field while the user types.
    QString wanted = paneType ? page->id + QLatin1Char('/') + type : QString();
    // With the stored data in the key, a saved change to the travel page gives a different key and
    // so a new pane.
    if (type == lj::kPageTravel)
        wanted += QString::fromUtf8(QJsonDocument(page->viewport).toJson(QJsonDocument::Compact));
    if (wanted == paneFor_) return;
    paneFor_ = wanted;
    // Taken out of the stack at once but deleted later, since the change may have been started
    // from inside the pane itself.
    if (pane_) {
        content_->removeWidget(pane_);
        pane_->deleteLater();
        pane_ = nullptr;
    }
    if (!paneType) {
        content_->setCurrentWidget(canvas_);
        return;
    }
    const auto &make = type == lj::kPageTravel ? actions_.travelPane : actions_.notesPane;
    pane_ = make ? make(content_, *page) : nullptr;
    // Without a maker, or when it returns nothing, the page name stands in, so the stack always
    // has something to show. The position of 0 is not used, because travel and notes pages have
    // names of their own.
    if (!pane_) {
        auto *blank = new QLabel(content_);
        blank->setObjectName(QStringLiteral("paneBlank"));
        blank->setAlignment(Qt::AlignCenter);
        blank->setText(tabName(*page, 0));
        blank->setStyleSheet(QStringLiteral("color: %1;").arg(css(KvoInk::faint())));
        pane_ = blank;
    }
    content_->addWidget(pane_);
    content_->setCurrentWidget(pane_);
}

// Stores the map's present centre and zoom as the page's view, then copies what was stored into
// the state's page. The values are read before the wait, so moving the map during the save does
// not alter them.
QCoro::Task<> LocmapEditor::lockView() {
    QPointer<LocmapEditor> self(this);
    if (!state_ || !state_->mapCtrl) co_return;
    const std::optional<LocmapPage> page = state_->aktivPage();
    if (!page) co_return;
    // A map without a width has no meaningful centre to store, so the task ends with an error
    // rather than saving one.
    if (state_->mapCtrl->width() <= 0) throw std::runtime_error("the map has not been shown yet");
    const LatLng c = state_->mapCtrl->center();
    const double zoom = state_->mapCtrl->zoom();
    LocmapService svc = state_->svc;
    const QJsonObject stored = co_await svc.saveViewport(*page, c.lat, c.lng, zoom);
    // Both the editor and its state may have gone during the save, so neither is used before this
    // check.
    if (!self || !state_) co_return;
    // The page is searched for by id again, because the list may have changed during the save; if
    // the page was removed, nothing is written.
    for (LocmapPage &p : state_->pages) {
        if (p.id == page->id) p.viewport = stored;
    }
    state_->notify();
    if (isVisible()) showSnackBar(window(), kestrova::tr(QStringLiteral("Nézet rögzítve a PDF-hez.")));
}

// Gets the keys pressed on the editor itself and those a focused child did not accept. A text
// field takes its own letters, so typing a T in the notes does not change the tool.
void LocmapEditor::keyPressEvent(QKeyEvent *event) {
    // Combinations are passed on, so Ctrl+S, for one, does not pick the text tool that a plain S
    // stands for.
    if (event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier))
        return QWidget::keyPressEvent(event);
    auto tool = [this](const char *t) {
        if (actions_.eszkoz) actions_.eszkoz(QString::fromLatin1(t));
    };
    switch (event->key()) {
    case Qt::Key_Escape:
        if (actions_.escNyomva) actions_.escNyomva();
        break;
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        if (actions_.delNyomva) actions_.delNyomva();
        break;
    case Qt::Key_V: tool("select"); break;
    case Qt::Key_T: tool("rect"); break;
    case Qt::Key_U: tool("route"); break;
    case Qt::Key_N: tool("offarrow"); break;
    case Qt::Key_S: tool("text"); break;
    default: return QWidget::keyPressEvent(event);
    }
    event->accept();
}

// Runs for every event in the application, so it tests the event type first. It only observes: the
// base call at the end returns false and the event goes on to its receiver.
bool LocmapEditor::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
        // A press inside the editor brings the keyboard back to it when it was elsewhere.
        auto *w = static_cast<QWidget *>(watched);
        QWidget *focus = QApplication::focusWidget();
        // Focus already inside the editor, such as in a notes field, is left where it is.
        // isAncestorOf() stops at window borders, so a press in a separate dialog does not pull
        // the focus back here.
        if ((w == this || isAncestorOf(w)) && (!focus || (focus != this && !isAncestorOf(focus))))
            setFocus(Qt::MouseFocusReason);
    }
    if (event->type() == QEvent::Resize && watched->objectName() == QLatin1String("locmapHint")) {
        auto *hint = static_cast<QLabel *>(watched);
        const QString full = hint->property("fullText").toString();
        // Starts from the full text, so the hint grows back when the window widens. The label
        // ignores its text width, so setting the text here does not cause another resize.
        hint->setText(hint->fontMetrics().elidedText(full, Qt::ElideRight, std::max(0, hint->width() - 24)));
    }
    if (event->type() == QEvent::Resize && watched == title_ && state_) {
        title_->setText(title_->fontMetrics().elidedText(state_->doc.label(), Qt::ElideRight,
                                                         std::max(40, title_->width())));
    }
    return QWidget::eventFilter(watched, event);
}

// Takes the focus as soon as the editor appears, so the tool keys work before the first click.
void LocmapEditor::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    setFocus(Qt::OtherFocusReason);
}
