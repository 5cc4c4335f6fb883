/*
 * Draws one stop as a card and passes what the user does with it to the owner through callbacks.
 * Data goes one way: setInputs takes a full snapshot, compares it with the one before and updates
 * the widgets, while clicks read that snapshot and call an on... function without changing it, so
 * the card shows a new state only after the next setInputs. The visiting minutes are the
 * exception: they are held as typed text until a pause, Enter, an autosave or the destructor sends
 * them. Lines of text keep their full form in a property, so that they can be cut again at each
 * new width. The strip of controls is one widget that setCompact moves between the two rows.
 */
#include "screens/recce/stop_row.h"

#include <QApplication>
#include <QDialog>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "l10n/i18n_runtime.h"
#include "screens/locations/picker_texts.h"
#include "services/frame/autosave.h"
#include "services/frame/run_reported.h"
#include "services/geo/map_links.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/theme.h"
#include "widgets/dialog_wait.h"
#include "widgets/net_picture.h"

using PickerTexts::pick;

namespace {

constexpr KvoGlyph kDragGlyph = static_cast<KvoGlyph>(0xF1DD);     // drag-vertical
constexpr KvoGlyph kPinGlyph = static_cast<KvoGlyph>(0xF403);      // pin
constexpr KvoGlyph kNotAvailable = static_cast<KvoGlyph>(0xF2EC);  // image-area-close
constexpr KvoGlyph kColorReset = static_cast<KvoGlyph>(0xF1C0);    // stands for colour-off
constexpr KvoGlyph kNotes = KvoGlyph::notes;
constexpr QRgb kTeal = 0xFF0E7C7B;

// The grip a drag starts from: a plain press and move, no long press.
class DragHandle : public QLabel {
public:
    std::function<void(QPoint)> onDrag;

    explicit DragHandle(QWidget *parent) : QLabel(parent) {
        setObjectName(QStringLiteral("dragHandle"));
        setPixmap(KvoIcons::pixmap(kDragGlyph, QColor::fromRgba(Kvo::t(parent).muted), 20));
        setFixedSize(22, 28);
        setAlignment(Qt::AlignCenter);
        setCursor(Qt::OpenHandCursor);
    }

protected:
    void mousePressEvent(QMouseEvent *e) override {
        if (e->button() == Qt::LeftButton) pressAt_ = e->position().toPoint();
    }
    void mouseMoveEvent(QMouseEvent *e) override {
        if (!(e->buttons() & Qt::LeftButton) || pressAt_.x() < 0) return;
        // The distance is the sum of both directions. With a threshold of 10, going from (5, 5) to
        // (9, 12) counts 4 + 7 = 11 and starts the drag, while small tremors of the hand do not.
        if ((e->position().toPoint() - pressAt_).manhattanLength() <
            QApplication::startDragDistance())
            return;
        const QPoint at = pressAt_;
        // Cleared before the callback, so moves that arrive while it runs, or later with the
        // button still down, cannot start a second drag from the same press.
        pressAt_ = QPoint(-1, -1);
        if (onDrag) onDrag(at);
    }
    void mouseReleaseEvent(QMouseEvent *) override { pressAt_ = QPoint(-1, -1); }

private:
    QPoint pressAt_{-1, -1};
};

// The picture tile: reports a click unless it is switched off.
class Tile : public QFrame {
public:
    std::function<void()> onTap;
    // Switched by refreshPicture, which turns clicks off while a first picture is being uploaded.
    bool enabledTap = true;

protected:
    void mouseReleaseEvent(QMouseEvent *e) override {
        if (enabledTap && onTap && e->button() == Qt::LeftButton &&
            rect().contains(e->position().toPoint()))
            onTap();
    }
};

// A turning arc: the upload's progress.
class Spinner : public QWidget {
public:
    explicit Spinner(QWidget *parent) : QWidget(parent) {
        setFixedSize(20, 20);
        // The spinner lies over the tile; letting the mouse through leaves all clicks to the tile,
        // which alone decides whether they count.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        anim_ = new QVariantAnimation(this);
        anim_->setStartValue(0.0);
        anim_->setEndValue(360.0);
        anim_->setDuration(900);
        // A loop count of -1 runs without end, so the show and hide events below start and stop
        // it; a hidden spinner causes no repaints.
        anim_->setLoopCount(-1);
        connect(anim_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }

protected:
    void showEvent(QShowEvent *) override { anim_->start(); }
    void hideEvent(QHideEvent *) override { anim_->stop(); }
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(QColor::fromRgba(kTeal), 2.5);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        // drawArc counts in sixteenths of a degree, anticlockwise when positive. The minus sign
        // therefore turns the arc clockwise, and 270 * 16 makes it three quarters of a circle. The
        // inset of 2 pixels keeps the 2.5-pixel pen inside the widget.
        p.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2),
                  int(-anim_->currentValue().toDouble() * 16), 270 * 16);
    }

private:
    QVariantAnimation *anim_;
};

// Draws the organising state: a green disc with a tick for "done", a yellow one for "doing", and
// an empty ring for any other value, an empty one included.
QIcon dotIcon(const QString &szervezes) {
    // Twice the pixels with a device ratio of 2: the drawing below uses 20 by 20 coordinates and
    // stays sharp on dense screens.
    QPixmap pm(20 * 2, 20 * 2);
    pm.setDevicePixelRatio(2);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on the outline, so half of its 1.6 lies outside: 2.8 - 0.8 = 2 and 17.2 +
    // 0.8 = 18, which gives the outer 16.
    const QRectF r(2.8, 2.8, 14.4, 14.4);  // a circle of 16 with a ring of 1.6
    if (szervezes == QLatin1String("done")) {
        p.setPen(QPen(QColor(0x2E7D4F), 1.6));
        p.setBrush(QColor(0x2E7D4F));
        p.drawEllipse(r);
        QPen check(Qt::white, 1.8);
        check.setCapStyle(Qt::RoundCap);
        check.setJoinStyle(Qt::RoundJoin);
        p.setPen(check);
        p.drawPolyline(QPolygonF{QPointF(6.4, 10.2), QPointF(8.9, 12.6), QPointF(13.6, 7.6)});
    } else if (szervezes == QLatin1String("doing")) {
        p.setPen(QPen(QColor(0xB07B00), 1.6));
        p.setBrush(QColor(0xF2B705));
        p.drawEllipse(r);
    } else {
        p.setPen(QPen(KvoInk::isDark() ? QColor(0x55807E) : QColor(0, 0, 0, 66), 1.6));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(r);
    }
    return QIcon(pm);
}

QToolButton *toolButton(KvoGlyph glyph, const QString &tip, const QString &name, QWidget *parent,
                        int px = 18) {
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setToolTip(tip);
    b->setIcon(KvoIcons::icon(glyph, QColor::fromRgba(Kvo::t(parent).muted), px));
    b->setIconSize(QSize(px, px));
    b->setAutoRaise(true);
    return b;
}

QLabel *lineLabel(QWidget *parent, const QString &name, qreal px, int weight) {
    auto *l = new QLabel(parent);
    l->setObjectName(name);
    l->setFont(KvoFonts::font(KvoFonts::body(), px, weight));
    // With the Ignored policy the length of the text does not count in the layout, so a long name
    // is cut instead of widening the card. The minimum of 40 matches the least width used in
    // setElided.
    l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    l->setMinimumWidth(40);
    return l;
}

// Style sheets and fonts are costly to apply: only a change is applied.
void styleOnce(QWidget *w, const QString &css) {
    if (w->styleSheet() != css) w->setStyleSheet(css);
}
void fontOnce(QWidget *w, const QFont &font) {
    if (w->font() != font) w->setFont(font);
}

// The full text goes into a property and the tooltip, and the label gets only what fits.
// resizeEvent reads the property back, so text shown in these labels has to come through here.
// Font and style should be set first, since the cut is measured with the label's current font.
void setElided(QLabel *label, const QString &text) {
    // Before the first layout a label may have no useful width yet, so at least 40 pixels are
    // assumed; the resize that follows cuts the text properly.
    const QString shown =
        label->fontMetrics().elidedText(text, Qt::ElideRight, std::max(40, label->width()));
    if (label->property("fullText").toString() == text && label->text() == shown) return;
    label->setProperty("fullText", text);
    label->setToolTip(text);
    label->setText(shown);
}

}  // namespace

// ---- Colours and texts

std::optional<QString> StopRow::cimSzoveg(const RecceStop &stop) {
    const QString cim = stop.cim.value_or(QString()).trimmed();
    if (!cim.isEmpty()) return cim;
    if (stop.lat && stop.lng)
        return QString::number(*stop.lat, 'f', 5) + QStringLiteral(", ") +
               QString::number(*stop.lng, 'f', 5);
    return std::nullopt;
}

QColor StopRow::hexToColor(const QString &hex) {
    QString digits = hex;
    digits.remove(QLatin1Char('#'));
    static const QRegularExpression form(QStringLiteral("^([0-9A-Fa-f]{6}|[0-9A-Fa-f]{8})$"));
    // A text that is no colour gives the default base fill, so a bad stored setting never
    // breaks the row.
    if (!form.match(digits).hasMatch()) return QColor(0xD9, 0xD9, 0xD9);
    // Putting FF in front and keeping the last eight digits handles both forms. "336699" becomes
    // "FF336699", which is opaque, while "80336699" becomes "FF80336699" and is cut back to
    // itself, so in eight digits the alpha comes first.
    const quint32 v = (QStringLiteral("FF") + digits).right(8).toUInt(nullptr, 16);
    return QColor((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF, (v >> 24) & 0xFF);
}

// Each channel is taken to 82 percent and rounded: the default grey of 217 gives 177.94, so 178.
// The result is opaque, whatever alpha the base had.
QColor StopRow::darken(const QColor &c) {
    return QColor(int(std::lround(c.red() * 0.82)), int(std::lround(c.green() * 0.82)),
                  int(std::lround(c.blue() * 0.82)));
}

// Reduces the two stored fields to the three keys used by the swatches and the switch. szines
// decides first, so a leftover "darker" has no effect when the colouring is off, and any szinHex
// other than "darker" means the base colour.
QString StopRow::fillKey(const RecceStop &stop) {
    if (!stop.szines) return QStringLiteral("none");
    return stop.szinHex == QStringLiteral("darker") ? QStringLiteral("darker")
                                                     : QStringLiteral("default");
}

// ---- The card

StopRow::StopRow(bool hu, Autosave *autosave, QWidget *parent)
    : QFrame(parent), hu_(hu), autosave_(autosave) {
    setObjectName(QStringLiteral("stopRow"));
    setProperty(kvoRoleProperty, "card");
    const KvoTokens &t = Kvo::t(parent);
    const QColor muted = QColor::fromRgba(t.muted);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(8, 4, 8, 8);
    root->setSpacing(0);

    // Top line: the day chip at the right (and the controls at the left in the compact form).
    auto *top = new QHBoxLayout;
    // Both rows are kept as members because setCompact has to move the controls from one to the
    // other.
    top_ = top;
    top->addStretch(1);
    dayChip_ = new QPushButton(this);
    dayChip_->setObjectName(QStringLiteral("dayChip"));
    dayChip_->setProperty(kvoButtonProperty, KvoButton::text);
    dayChip_->setAutoDefault(false);
    dayChip_->setToolTip(pick(hu, "Áthelyezés másik napba", "Move to another day"));
    dayChip_->setIcon(KvoIcons::icon(KvoGlyph::calendar, muted, 14));
    dayChip_->setFont(KvoFonts::font(KvoFonts::body(), 11.5, 600));
    dayChip_->setStyleSheet(QStringLiteral("padding: 1px 6px; color: %1;").arg(muted.name()));
    dayChip_->setLayoutDirection(Qt::LeftToRight);
    dayMenu_ = new QMenu(this);
    dayMenu_->setObjectName(QStringLiteral("dayMenu"));
    // The menu is filled at each opening, since the number of days and the stop's own day can
    // change with every setInputs.
    connect(dayChip_, &QPushButton::clicked, this, [this] {
        fillDayMenu();
        dayMenu_->popup(dayChip_->mapToGlobal(QPoint(0, dayChip_->height())));
    });
    // The action carries the day number, so the text can be translated freely. The last entry
    // carries a number one above the highest day listed, and choosing the present day is reported
    // like any other.
    connect(dayMenu_, &QMenu::triggered, this, [this](QAction *a) {
        if (onDayChange) onDayChange(a->data().toInt());
    });
    top->addWidget(dayChip_);
    root->addLayout(top);

    auto *main = new QHBoxLayout;
    main_ = main;
    main->setSpacing(10);
    // The picture tile, and the style switches of a free entry below it.
    auto *pictureCol = new QVBoxLayout;
    pictureCol->setSpacing(4);
    auto *tile = new Tile;
    tile->setParent(this);
    tile_ = tile;
    tile->setObjectName(QStringLiteral("pictureTile"));
    tile->setFixedSize(64, 56);
    tile->setCursor(Qt::PointingHandCursor);
    tile->setStyleSheet(QStringLiteral("QFrame#pictureTile { background-color: %1; border-radius: "
                                       "6px; }")
                            .arg(QColor::fromRgba(t.surface2).name()));
    // The snapshot is read at the time of the click, so the handler need not be set again when the
    // picture changes. The gallery opens only if there is both a picture and a gallery; otherwise
    // the click asks for an upload.
    tile->onTap = [this] {
        if (inputs_.pictureUrl && inputs_.hasGallery && onGallery)
            onGallery();
        else if (onUpload)
            onUpload();
    };
    picture_ = new NetPicture(tile);
    // Everything in the tile is placed by hand for its 64 by 56 pixels: the 24-pixel icon at ((64
    // - 24) / 2, (56 - 24) / 2) = (20, 16), the 20-pixel spinner at (22, 18), and the 18-pixel
    // badge 2 pixels from the right and bottom edges. A new tile size means new numbers for all of
    // them.
    picture_->setGeometry(0, 0, 64, 56);
    picture_->setAttribute(Qt::WA_TransparentForMouseEvents);
    tileIcon_ = new QLabel(tile);
    tileIcon_->setObjectName(QStringLiteral("tileIcon"));
    tileIcon_->setGeometry(20, 16, 24, 24);
    tileIcon_->setAttribute(Qt::WA_TransparentForMouseEvents);
    badge_ = new QLabel(tile);
    badge_->setObjectName(QStringLiteral("badge"));
    badge_->setGeometry(44, 36, 18, 18);
    badge_->setAlignment(Qt::AlignCenter);
    badge_->setStyleSheet(QStringLiteral("background-color: rgba(0,0,0,140); border-radius: 9px;"));
    badge_->setAttribute(Qt::WA_TransparentForMouseEvents);
    spinner_ = new Spinner(tile);
    spinner_->setObjectName(QStringLiteral("uploadSpinner"));
    spinner_->move(22, 18);
    spinner_->hide();
    // Loading ends some time after setUrl, so the icon and the badge are decided again at each
    // change of state.
    connect(picture_, &NetPicture::stateChanged, this, [this] { refreshPicture(); });
    pictureCol->addWidget(tile);
    styleButtons_ = new QWidget(this);
    styleButtons_->setObjectName(QStringLiteral("styleButtons"));
    {
        auto *sl = new QHBoxLayout(styleButtons_);
        sl->setContentsMargins(0, 0, 0, 0);
        sl->setSpacing(6);
        notesSwitch_ = new QToolButton(styleButtons_);
        notesSwitch_->setObjectName(QStringLiteral("notesRowSwitch"));
        notesSwitch_->setToolTip(pick(hu, "Üres író sor a PDF-ben", "Blank notes row in the PDF"));
        notesSwitch_->setFixedSize(26, 22);
        // Sends the wanted state, the opposite of the one shown. The switch itself changes only
        // when the owner answers with new inputs.
        connect(notesSwitch_, &QToolButton::clicked, this, [this] {
            if (onNotesRow) onNotesRow(!inputs_.stop.iroSor);
        });
        fillSwitch_ = new QToolButton(styleButtons_);
        fillSwitch_->setObjectName(QStringLiteral("fillSwitch"));
        fillSwitch_->setToolTip(pick(hu, "Színezett sor a PDF-ben", "Colored row in the PDF"));
        fillSwitch_->setFixedSize(26, 22);
        connect(fillSwitch_, &QToolButton::clicked, this, [this] {
            launchBound(this, QStringLiteral("stop fill"), [this] { return pickFillColor(); });
        });
        sl->addWidget(notesSwitch_);
        sl->addWidget(fillSwitch_);
        sl->addStretch(1);
    }
    pictureCol->addWidget(styleButtons_);
    pictureCol->addStretch(1);
    main->addLayout(pictureCol);

    // The time and the visiting minutes.
    auto *timeCol = new QVBoxLayout;
    timeCol->setSpacing(4);
    auto *timeBox = new QWidget(this);
    timeBox->setFixedWidth(96);
    auto *tl = new QHBoxLayout(timeBox);
    tl->setContentsMargins(0, 0, 0, 0);
    tl->setSpacing(3);
    pin_ = new QLabel(timeBox);
    pin_->setObjectName(QStringLiteral("fixPin"));
    pin_->setPixmap(KvoIcons::pixmap(kPinGlyph, QColor::fromRgba(kTeal), 14));
    tl->addWidget(pin_);
    time_ = new QLabel(timeBox);
    time_->setObjectName(QStringLiteral("stopTime"));
    time_->setFont(KvoFonts::font(KvoFonts::body(), 13, 700));
    tl->addWidget(time_, 1);
    timeCol->addWidget(timeBox);
    auto *visitBox = new QWidget(this);
    visitBox->setFixedWidth(96);
    auto *vl = new QHBoxLayout(visitBox);
    vl->setContentsMargins(0, 0, 0, 0);
    vl->setSpacing(4);
    visit_ = new QLineEdit(visitBox);
    visit_->setObjectName(QStringLiteral("visitField"));
    // The 30 is just a hint in an empty field; leaving the field empty reports no value, not 30.
    visit_->setPlaceholderText(QStringLiteral("30"));
    visit_->setAlignment(Qt::AlignCenter);
    // The hint steers an on-screen keyboard but does not stop other characters, so saveVisit still
    // has to check the text.
    visit_->setInputMethodHints(Qt::ImhDigitsOnly);
    visit_->setFixedWidth(56);
    vl->addWidget(visit_);
    auto *suffix = new QLabel(QStringLiteral("min"), visitBox);
    suffix->setFont(KvoFonts::font(KvoFonts::body(), 11.5, 500));
    suffix->setStyleSheet(QStringLiteral("color: %1;").arg(muted.name()));
    vl->addWidget(suffix);
    vl->addStretch(1);
    timeCol->addWidget(visitBox);
    timeCol->addStretch(1);
    main->addLayout(timeCol);

    // The name, scene and address lines.
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    name_ = lineLabel(this, QStringLiteral("stopName"), 13.5, 600);
    scene_ = lineLabel(this, QStringLiteral("stopScene"), 12, 500);
    texts->addWidget(name_);
    texts->addWidget(scene_);
    auto *addressRow = new QHBoxLayout;
    addressRow->setSpacing(2);
    address_ = lineLabel(this, QStringLiteral("stopAddress"), 11.5, 400);
    addressRow->addWidget(address_, 1);
    mapPin_ = new QToolButton(this);
    mapPin_->setObjectName(QStringLiteral("mapSearchButton"));
    mapPin_->setIcon(KvoIcons::icon(KvoGlyph::place, QColor(0x1E88E5), 15));
    mapPin_->setIconSize(QSize(15, 15));
    mapPin_->setAutoRaise(true);
    // Uses the same text as the address line, so a stop without an address can still be found by
    // its coordinates; with neither, the click does nothing.
    connect(mapPin_, &QToolButton::clicked, this, [this] {
        if (const std::optional<QString> text = cimSzoveg(inputs_.stop))
            runReported(GMaps::open(GMaps::searchUrl(*text)), QStringLiteral("stop map search"));
    });
    addressRow->addWidget(mapPin_);
    addressRow->addStretch(0);
    texts->addLayout(addressRow);
    texts->addStretch(1);
    main->addLayout(texts, 1);

    // The organising dot, edit, the handle, the arrows and delete, in a strip of their own that
    // ends the main line, or opens the top line in the compact form.
    controls_ = new QWidget(this);
    controls_->setObjectName(QStringLiteral("stopControls"));
    auto *cl = new QHBoxLayout(controls_);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->setSpacing(10);
    dot_ = new QToolButton(controls_);
    dot_->setObjectName(QStringLiteral("szervezesDot"));
    dot_->setIconSize(QSize(20, 20));
    dot_->setAutoRaise(true);
    connect(dot_, &QToolButton::clicked, this, [this] {
        if (onNextSzervezes) onNextSzervezes();
    });
    cl->addWidget(dot_, 0, Qt::AlignTop);
    edit_ = toolButton(KvoGlyph::pencil, pick(hu, "Szerkesztés", "Edit"),
                       QStringLiteral("editButton"), controls_);
    connect(edit_, &QToolButton::clicked, this, [this] {
        if (onEdit) onEdit();
    });
    cl->addWidget(edit_, 0, Qt::AlignTop);
    auto *handle = new DragHandle(controls_);
    handle->onDrag = [this](QPoint at) {
        if (onDragStart) onDragStart(at);
    };
    handle_ = handle;
    cl->addWidget(handle, 0, Qt::AlignTop);
    auto *arrows = new QVBoxLayout;
    arrows->setSpacing(0);
    up_ = toolButton(KvoGlyph::chevronUp, pick(hu, "Fel", "Up"), QStringLiteral("moveUpButton"),
                     controls_, 16);
    down_ = toolButton(KvoGlyph::chevronDown, pick(hu, "Le", "Down"),
                       QStringLiteral("moveDownButton"), controls_, 16);
    connect(up_, &QToolButton::clicked, this, [this] {
        if (onMoveUp) onMoveUp();
    });
    connect(down_, &QToolButton::clicked, this, [this] {
        if (onMoveDown) onMoveDown();
    });
    arrows->addWidget(up_);
    arrows->addWidget(down_);
    cl->addLayout(arrows);
    delete_ = toolButton(KvoGlyph::close, pick(hu, "Törlés", "Delete"),
                         QStringLiteral("deleteStopButton"), controls_);
    connect(delete_, &QToolButton::clicked, this, [this] {
        if (onDelete) onDelete();
    });
    cl->addWidget(delete_, 0, Qt::AlignTop);
    main->addWidget(controls_, 0, Qt::AlignTop);
    root->addLayout(main);

    // The visiting minutes: debounced, Enter at once, autosave while pending.
    visitTimer_.setSingleShot(true);
    visitTimer_.setInterval(kVisitPauseMs);
    connect(&visitTimer_, &QTimer::timeout, this, &StopRow::flushVisit);
    // textEdited leaves out setText(), so values written by setInputs or put back by saveVisit do
    // not count as typed and are not sent again.
    connect(visit_, &QLineEdit::textEdited, this, [this] {
        pending_ = true;
        visitTimer_.start();
    });
    // flushVisit stops the timer, so the pause begun by the last key does not send the same
    // minutes a second time.
    connect(visit_, &QLineEdit::returnPressed, this, [this] {
        visit_->clearFocus();
        flushVisit();
    });
    // The autosave can ask for the typed minutes before the pause is over. The saver holds a
    // QPointer and does nothing once the row is gone, and the row is also the key under which the
    // destructor takes it off again.
    if (autosave_) {
        QPointer<StopRow> self(this);
        autosave_->registerSaver(this, QStringLiteral("Recce megálló-perc"),
                                 [self]() -> QCoro::Task<> {
                                     if (self) self->flushVisit();
                                     co_return;
                                 });
    }
}

// Minutes typed just before the card is removed are still sent. At this point the field still
// exists, since child widgets are deleted later by the base class. onVisit can therefore be called
// during destruction, so what it uses must outlive the row.
StopRow::~StopRow() {
    if (autosave_) autosave_->unregisterSaver(this);
    flushVisit();
    visitTimer_.stop();
}

// The one way to send the minutes, shared by the timer, Enter, the autosave and the destructor.
// Without a pending edit it does nothing, so calling it once too often is harmless.
void StopRow::flushVisit() {
    visitTimer_.stop();
    if (!pending_) return;
    // Cleared before saving, so that a callback which leads back here does not send the value
    // twice.
    pending_ = false;
    saveVisit();
}

// "45" reports 45 and "0" reports 0. An empty field, letters or a number too large for an int fail
// to parse and report no value. "-5" parses but is refused without a call to the owner.
void StopRow::saveVisit() {
    bool ok = false;
    const int minutes = visit_->text().trimmed().toInt(&ok);
    if (ok && minutes < 0) {
        // No visit takes less than nothing: refused, and the field shows the stored minutes.
        const std::optional<int> &stored = inputs_.stop.visitPerc;
        visit_->setText(stored ? QString::number(*stored) : QString());
        return;
    }
    if (onVisit) onVisit(ok ? std::optional<int>(minutes) : std::nullopt);
}

// The old snapshot is kept for comparison and the new one stored at once, since helpers such as
// refreshPicture read inputs_. It may be called often: most setters are guarded, so unchanged
// values cost little and a field being edited is left alone.
void StopRow::setInputs(const Inputs &inputs) {
    const Inputs previous = inputs_;
    inputs_ = inputs;
    const RecceStop &s = inputs.stop;
    const bool free = !s.locationId;
    const KvoTokens &t = Kvo::t(this);
    const QColor faint = KvoInk::faint();

    // The visiting minutes: a new value replaces the text, the same keeps what was typed.
    const QString digits = s.visitPerc ? QString::number(*s.visitPerc) : QString();
    // With 30 stored and "45" just typed, an update for some other reason still carries 30, so the
    // typing stays. When 45 comes back as stored, the text already matches and is not set again,
    // which leaves the cursor in place. The first call has nothing to compare with and always
    // fills the field.
    if (firstInputs_) {
        visit_->setText(digits);
    } else if (previous.stop.visitPerc != s.visitPerc && visit_->text() != digits) {
        visit_->setText(digits);
    }
    firstInputs_ = false;

    const QString dayText = (hu_ ? QStringLiteral("%1. nap ▾").arg(s.nap)
                          : QStringLiteral("Day %1 ▾").arg(s.nap));
    if (dayChip_->text() != dayText) dayChip_->setText(dayText);
    // The pin marks a fixed time, and one of blanks only counts as none.
    pin_->setVisible(!s.fixIdo.value_or(QString()).trimmed().isEmpty());
    const QString timeText = s.ido.value_or(QString()).isEmpty() ? QStringLiteral("—") : *s.ido;
    if (time_->text() != timeText) time_->setText(timeText);

    const QString name = s.megnevezes;
    // An empty name shows a faint hint in its place. The faint colour is written with its alpha
    // (HexArgb), which the short form of name() would lose.
    styleOnce(name_, name.isEmpty() ? QStringLiteral("color: %1;").arg(faint.name(QColor::HexArgb))
                                        : QString());
    setElided(name_, name.isEmpty() ? pick(hu_, "Szabad bejegyzés (pl. kávészünet)",
                                           "Free entry (e.g. coffee break)")
                                    : name);
    const QString scene = s.jelenet.value_or(QString()).trimmed();
    if (!scene.isEmpty()) {
        styleOnce(scene_, QString());
        // The font comes before the text because setElided measures with it; the required hint
        // below uses weight 600, which is wider than the 500 here.
        fontOnce(scene_, KvoFonts::font(KvoFonts::body(), 12, 500));
        setElided(scene_, scene);
    } else if (free) {
        styleOnce(scene_, QStringLiteral("color: %1;").arg(faint.name(QColor::HexArgb)));
        fontOnce(scene_, KvoFonts::font(KvoFonts::body(), 12, 500));
        setElided(scene_, pick(hu_, "Jelenetek", "Scenes"));
    } else {
        // A stop with a location but no set name is shown as a demand, in red and heavier type,
        // with a lighter red on the dark theme. For a free entry the same gap is only a faint
        // hint.
        styleOnce(scene_, QStringLiteral("color: %1;")
                                  .arg(KvoInk::isDark() ? QStringLiteral("#FF8A80")
                                                        : QStringLiteral("#C62828")));
        fontOnce(scene_, KvoFonts::font(KvoFonts::body(), 12, 600));
        setElided(scene_, pick(hu_, "Set neve (kötelező)", "Set name (required)"));
    }
    // Hint and real text share one label, so this property tells them apart without comparing
    // translated texts.
    scene_->setProperty("placeholder", scene.isEmpty());
    const std::optional<QString> address = cimSzoveg(s);
    styleOnce(address_, address ? QStringLiteral("color: %1;").arg(QColor::fromRgba(t.muted).name())
                : QStringLiteral("color: %1;").arg(faint.name(QColor::HexArgb)));
    setElided(address_, address ? *address : pick(hu_, "Cím", "Address"));
    address_->setProperty("placeholder", !address.has_value());

    // The icon is painted again only when the state changes. The extra flag is for the first call:
    // an unset property reads as an empty string, so an empty szervezes would look unchanged and
    // the dot would get no icon.
    if (firstDot_ || dot_->property("szervezes").toString() != s.szervezes) {
        dot_->setIcon(dotIcon(s.szervezes));
        dot_->setProperty("szervezes", s.szervezes);
        firstDot_ = false;
    }
    dot_->setToolTip(s.szervezes == QLatin1String("done") ? QStringLiteral("Leszervezve ✓")
                     : s.szervezes == QLatin1String("doing")
                         ? kestrova::tr(QStringLiteral("Szervezés folyamatban"))
                         : QStringLiteral("Nincs leszervezve"));
    up_->setEnabled(inputs.canMoveUp);
    down_->setEnabled(inputs.canMoveDown);

    // The free entry's switches.
    styleButtons_->setVisible(free);
    if (free) {
        const QColor on(0xDCEBEA);
        // The property is unset at first and so differs from both true and false, which makes the
        // first call set the icon.
        if (notesSwitch_->property("active") != QVariant(s.iroSor)) {
            notesSwitch_->setIcon(KvoIcons::icon(
                kNotes, s.iroSor ? QColor::fromRgba(kTeal) : QColor::fromRgba(t.muted), 15));
            notesSwitch_->setProperty("active", s.iroSor);
        }
        styleOnce(notesSwitch_, s.iroSor ? QStringLiteral("QToolButton { background-color: %1; border: 1px solid %2; "
                                      "border-radius: 4px; }")
                           .arg(on.name(), QColor::fromRgba(kTeal).name())
                     : QStringLiteral("QToolButton { border: 1px solid %1; border-radius: 4px; }")
                           .arg(QColor::fromRgba(t.border).name()));
        const QString key = fillKey(s);
        const QColor base = hexToColor(inputs.baseFillHex);
        // With no colouring the switch takes the card's surface colour, so it looks empty apart
        // from its icon.
        const QColor fill = key == QLatin1String("darker") ? darken(base)
                            : key == QLatin1String("none") ? QColor::fromRgba(t.surface)
                                                           : base;
        // Only the icon hangs on the key. The fill is applied outside this check, because the base
        // colour can change while the key stays "default" or "darker".
        if (fillSwitch_->property("key").toString() != key) {
            fillSwitch_->setIcon(key == QLatin1String("none")
                                     ? KvoIcons::icon(kColorReset, QColor::fromRgba(t.muted), 13)
                                     : QIcon());
            fillSwitch_->setProperty("key", key);
        }
        fillSwitch_->setProperty("fill", fill.name());
        styleOnce(fillSwitch_, QStringLiteral("QToolButton { background-color: %1; border: %2; border-radius: 4px; }")
                .arg(fill.name(), s.szines ? QStringLiteral("1.5px solid %1")
                                                 .arg(QColor::fromRgba(kTeal).name())
                                           : QStringLiteral("1px solid %1")
                                                 .arg(QColor::fromRgba(t.border).name())));
    }
    // The picture parts are redone only when something they depend on has changed. The Empty state
    // is included so that a row that never had a picture gets its upload icon on the first call,
    // when nothing differs from the default inputs.
    if (previous.pictureUrl != inputs.pictureUrl || previous.uploading != inputs.uploading ||
        previous.hasGallery != inputs.hasGallery || picture_->state() == NetPicture::State::Empty) {
        // Set only for a new URL, so an update of other values does not load the same picture
        // again.
        if (inputs.pictureUrl && previous.pictureUrl != inputs.pictureUrl)
            picture_->setUrl(*inputs.pictureUrl, 400);
        refreshPicture();
    }
}

// Works out the whole tile from the snapshot and the loading state, so it can be called at any
// time and in any order. A loaded or loading picture shows with a badge; a failed one gives way to
// the not-available icon.
void StopRow::refreshPicture() {
    const KvoTokens &t = Kvo::t(this);
    const bool hasPicture = inputs_.pictureUrl.has_value();
    const bool failed = picture_->state() == NetPicture::State::Failed;
    picture_->setVisible(hasPicture && !failed);
    auto *tile = static_cast<Tile *>(tile_);
    // Only an upload with no picture yet counts as busy: the spinner takes the place of the icon
    // and clicks are off. With a picture present the tile keeps showing it and stays clickable.
    const bool busy = inputs_.uploading && !hasPicture;
    tile->enabledTap = !busy;
    spinner_->setVisible(busy);
    tileIcon_->setVisible(!busy && (!hasPicture || failed));
    tileIcon_->setPixmap(KvoIcons::pixmap(failed ? kNotAvailable : KvoGlyph::upload,
                                          QColor::fromRgba(t.muted), 24));
    tileIcon_->setProperty("kind", failed ? "notAvailable" : "upload");
    badge_->setVisible(hasPicture && !failed);
    badge_->setPixmap(KvoIcons::pixmap(inputs_.hasGallery ? KvoGlyph::photoLibrary
                                                          : KvoGlyph::upload,
                                       Qt::white, 12));
    badge_->setProperty("kind", inputs_.hasGallery ? "gallery" : "upload");
}

QList<int> StopRow::dayMenuDays() const {
    // The stop's own day can lie beyond the count of days, so the larger number is used. With 3
    // days and the stop on day 2 the list is 1 to 4; with the stop on day 5 it is 1 to 6. The
    // extra last one is the new day.
    const int n = std::max(inputs_.napokSzama, inputs_.stop.nap);
    QList<int> days;
    for (int d = 1; d <= n + 1; ++d) days << d;
    return days;
}

void StopRow::fillDayMenu() {
    dayMenu_->clear();
    const QList<int> days = dayMenuDays();
    const QColor muted = QColor::fromRgba(Kvo::t(this).muted);
    for (int d : days) {
        // The last number is labelled as the new day instead of by its number, so this relies on
        // dayMenuDays adding exactly one day at the end.
        const bool last = d == days.last();
        const QString text = last ? pick(hu_, "Új nap", "New day")
                             : hu_ ? QStringLiteral("%1. nap").arg(d)
                                   : QStringLiteral("Day %1").arg(d);
        QAction *a = dayMenu_->addAction(
            KvoIcons::icon(last                        ? KvoGlyph::plus
                           : d == inputs_.stop.nap ? static_cast<KvoGlyph>(0xF43E)  // radiobox-marked
                                                       : KvoGlyph::radioBlank,
                           muted, 16),
            text);
        a->setData(d);
    }
}

// Shows the three swatches and gives back the key of the one clicked, or nothing if the dialog is
// closed. "none" is a real choice and differs from an empty result. The strings are taken by
// value, since a coroutine's parameters must last as long as it waits.
QCoro::Task<std::optional<QString>> StopRow::chooseFill(QWidget *parent, QString baseHex,
                                                         QString present, bool hu) {
    const KvoTokens &t = Kvo::t(parent);
    auto *dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("fillDialog"));
    const QString title = pick(hu, "Színezett sor a PDF-ben", "Colored row in the PDF");
    dialog->setWindowTitle(title);
    auto *root = new QVBoxLayout(dialog);
    root->setContentsMargins(20, 16, 20, 16);
    auto *heading = new QLabel(title, dialog);
    heading->setFont(KvoFonts::font(KvoFonts::body(), 15, 700));
    root->addWidget(heading);
    auto *row = new QHBoxLayout;
    row->setSpacing(14);
    const QColor base = hexToColor(baseHex);
    const struct {
        const char *key, *hu, *en;
        QColor colour;
    } swatches[] = {{"default", "Alap", "Base", base},
                    {"darker", "Sötétebb", "Darker", darken(base)},
                    {"none", "Nincs", "None", Qt::white}};
    // The choice is shared between the click handlers and this coroutine and does not live in the
    // dialog, which deletes itself on closing and may be gone when the choice is read.
    auto chosen = std::make_shared<QString>();
    for (const auto &sw : swatches) {
        auto *col = new QVBoxLayout;
        auto *b = new QToolButton(dialog);
        const QString key = QString::fromLatin1(sw.key);
        b->setObjectName(QStringLiteral("swatch_") + key);
        b->setFixedSize(46, 38);
        const bool isPresent = key == present;
        b->setProperty("present", isPresent);
        b->setStyleSheet(QStringLiteral("QToolButton { background-color: %1; border: %2 solid %3; "
                                        "border-radius: 6px; }")
                             .arg(sw.colour.name(), isPresent ? QStringLiteral("2.5px")
                                                              : QStringLiteral("1px"),
                                  isPresent ? QColor::fromRgba(t.text).name()
                                            : KvoInk::faint().name()));
        if (key == QLatin1String("none"))
            b->setIcon(KvoIcons::icon(kColorReset, QColor::fromRgba(t.muted), 16));
        // The key is stored before accept(), because accepting ends the wait below.
        QObject::connect(b, &QToolButton::clicked, dialog, [dialog, key, chosen] {
            *chosen = key;
            dialog->accept();
        });
        col->addWidget(b, 0, Qt::AlignCenter);
        auto *label = new QLabel(pick(hu, sw.hu, sw.en), dialog);
        label->setAlignment(Qt::AlignCenter);
        col->addWidget(label);
        row->addLayout(col);
    }
    root->addLayout(row);
    dialog->open();
    const int code = co_await DialogFinished(dialog);
    if (code != QDialog::Accepted || chosen->isEmpty()) co_return std::nullopt;
    co_return *chosen;
}

QCoro::Task<> StopRow::pickFillColor() {
    QPointer<StopRow> self(this);
    // The present colour and fill are handed over before the wait; what is marked in the dialog is
    // the state at its opening.
    const std::optional<QString> chosen =
        co_await chooseFill(this, inputs_.baseFillHex, fillKey(inputs_.stop), hu_);
    // The row may have been deleted while the dialog was open, so it is reached through the
    // QPointer from here on.
    if (!self || !chosen || !self->onFill) co_return;
    // An empty value means something different on each side: from chooseFill it is a cancel,
    // already handled above, while for onFill it stands for the base colour. "darker" and "none"
    // are passed on as they are.
    self->onFill(*chosen == QLatin1String("default") ? std::nullopt : chosen);
}

void StopRow::setCompact(bool compact) {
    // A repeated call changes nothing, so this can be called at every change of width without
    // disturbing the layouts.
    if (compact == compact_) return;
    compact_ = compact;
    // Compact: the controls move up beside the day chip, so the line of texts keeps the
    // width a narrow list has.
    if (compact) {
        main_->removeWidget(controls_);
        // Index 0 puts the strip before the stretch, so the controls stand at the left and the day
        // chip stays at the right. On the way back they are added at the end of the main row,
        // where the constructor put them.
        top_->insertWidget(0, controls_, 0, Qt::AlignTop);
    } else {
        top_->removeWidget(controls_);
        main_->addWidget(controls_, 0, Qt::AlignTop);
    }
}

void StopRow::resizeEvent(QResizeEvent *event) {
    QFrame::resizeEvent(event);
    // The lines are cut to their new width.
    for (QLabel *line : {name_, scene_, address_})
        setElided(line, line->property("fullText").toString());
}

// Only the handle fades while its row is dragged. The label owns the effect, so setting a null one
// deletes it and brings back full strength, and setting a new one replaces the old.
void StopRow::setDragged(bool dragged) {
    if (!dragged) {
        handle_->setGraphicsEffect(nullptr);
        return;
    }
    auto *effect = new QGraphicsOpacityEffect(handle_);
    effect->setOpacity(0.3);
    handle_->setGraphicsEffect(effect);
}
