/*
 * Shows one location in a modal dialog and edits it in place, from photos and sets to contract,
 * folder and schedule. The constructor copies the row into `loc` and into separate shown fields,
 * build() creates the widgets, and the refresh methods redraw their part from those fields. User
 * actions start coroutines that write through the service; after an await they test the dialog's
 * QPointer, and mostly stillOpen() too, before touching widgets. A stored change is copied back
 * into `loc` and reported through onChanged. Set and contract writes pass through request objects
 * that read the newest value when a write starts.
 */
#include "screens/locations/location_detail_dialog.h"

#include <algorithm>
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QEasingCurve>
#include <QTimer>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <exception>

#include "core/app_requests.h"
#include "l10n/app_localizations.h"
#include "l10n/i18n_runtime.h"
#include "services/files/local_image_store.h"
#include "services/offline/offline_util.h"
#include "widgets/dialog_wait.h"
#include "screens/locations/location_address_picker.h"
#include "screens/locations/location_folder_picker.h"
#include "screens/locations/location_rate_card.h"
#include "screens/locations/location_schedule_section.h"
#include "screens/locations/location_set_chip.h"
#include "screens/photos/address_map_button.h"
#include "screens/photos/location_photos.h"
#include "screens/photos/stock_publish_button.h"
#include "screens/locations/picker_texts.h"
#include "screens/pool/pool_flow_layout.h"
#include "services/frame/run_reported.h"
#include "services/locations/location_annex_service.h"
#include "services/locations/location_service.h"
#include "services/locations/status_service.h"
#include "services/session/team_context.h"
#include "theme/kvo_ink.h"
#include "theme/theme.h"
#include "widgets/answer_buttons.h"
#include "widgets/dismiss_barrier.h"
#include "widgets/contract_status_line.h"
#include "widgets/net_picture.h"
#include "widgets/snack_bar.h"

namespace {

constexpr int kMaxWidth = 760;
constexpr int kPhotoHeight = 360;
// The cover and the thumbnails both ask for this decode width, which is above the dialog's largest
// width of 760.
constexpr int kDecodeWidth = 900;

QString trimmed(const std::optional<QString> &text) {
    return text ? text->trimmed() : QString();
}

// Gives typed text the form the dialog keeps after a save: trimmed, and absent when nothing
// remains. "  Anna " becomes "Anna", and "   " becomes no value at all.
std::optional<QString> nonBlank(const QString &text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    return t;
}

// Three roles are set because widgets draw their text with different ones: labels use WindowText,
// text fields use Text and buttons use ButtonText. Other palette entries stay as they were.
void setInk(QWidget *widget, const QColor &color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

QLabel *textLabel(const QString &text, qreal px, int weight, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setFont(KvoFonts::font(KvoFonts::body(), px, weight));
    return label;
}

// A turning arc, the small progress ring of the buttons and the photo.
class ProgressRing : public QWidget {
public:
    ProgressRing(int side, QColor color, QWidget *parent)
        : QWidget(parent), color_(std::move(color)) {
        setFixedSize(side, side);
        // The ring lies on top of a button or picture, so clicks must pass through it to the
        // widget below.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        anim_ = new QVariantAnimation(this);
        anim_->setStartValue(0.0);
        anim_->setEndValue(360.0);
        anim_->setDuration(900);
        // A loop count of -1 repeats without end. The turning starts with the constructor, and
        // hiding the ring does not stop it.
        anim_->setLoopCount(-1);
        connect(anim_, &QVariantAnimation::valueChanged, this, [this] { update(); });
        anim_->start();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The line is an eighth of the side but at least 1.5 px: a 28 px ring draws 3.5 px, a 16
        // px ring 2 px. The rectangle is then pulled in by a full line width, so the stroke is not
        // cut off at the widget's edge.
        QPen pen(color_, std::max(1.5, width() / 8.0));
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        const qreal m = pen.widthF();
        const QRectF r = QRectF(rect()).adjusted(m, m, -m, -m);
        // drawArc counts in sixteenths of a degree and runs counter-clockwise for positive values.
        // The negated start angle therefore makes the ring turn clockwise, and the span of 270
        // degrees leaves a quarter open so that the turning can be seen.
        p.drawArc(r, int(-anim_->currentValue().toDouble() * 16), 270 * 16);
    }

private:
    QColor color_;
    QVariantAnimation *anim_ = nullptr;
};

// One line of text cut with an ellipsis when it is wider than its place.
class ElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    // A plain QLabel asks for enough room for its whole text, and the layout would never make it
    // narrower. With a minimum of 40 px the title can shrink, which is what makes the ellipsis in
    // paintEvent() appear.
    QSize minimumSizeHint() const override { return QSize(40, QLabel::minimumSizeHint().height()); }

protected:
    // Draws the text itself instead of calling QLabel, because the cut depends on the current
    // width. text() keeps the full string, so nothing is lost when the label grows again.
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setPen(palette().color(QPalette::WindowText));
        p.setFont(font());
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, width());
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shown);
    }
};

// `_imgBtn`: a round 38 px button with a white 19 px icon on `bg`.
QToolButton *imgBtn(KvoGlyph icon, const QString &tooltip, QColor bg, QWidget *parent) {
    auto *button = new QToolButton(parent);
    button->setFixedSize(38, 38);
    button->setIcon(KvoIcons::icon(icon, Qt::white, 19));
    button->setIconSize(QSize(19, 19));
    button->setToolTip(tooltip);
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoRaise(true);
    // The chained arg() calls fill the lowest numbered marker wherever it occurs, so the red,
    // green and blue values serve both rules. The disabled rule gets half the alpha by integer
    // division: 115 becomes 57.
    button->setStyleSheet(QStringLiteral("QToolButton { background: rgba(%1, %2, %3, %4);"
                                         " border: none; border-radius: 19px; }"
                                         "QToolButton:disabled { background: rgba(%1, %2, %3, %5); }")
                              .arg(bg.red())
                              .arg(bg.green())
                              .arg(bg.blue())
                              .arg(bg.alpha())
                              .arg(bg.alpha() / 2));
    return button;
}

// Replaces the button's whole style sheet, so this text must carry the same radius, border and
// disabled rule as the one in imgBtn(). A change to one needs the same change in the other, or the
// edit button alters its shape when editing starts.
void setImgBtnColor(QToolButton *button, QColor bg) {
    button->setStyleSheet(QStringLiteral("QToolButton { background: rgba(%1, %2, %3, %4);"
                                         " border: none; border-radius: 19px; }"
                                         "QToolButton:disabled { background: rgba(%1, %2, %3, %5); }")
                              .arg(bg.red())
                              .arg(bg.green())
                              .arg(bg.blue())
                              .arg(bg.alpha())
                              .arg(bg.alpha() / 2));
}

// `_noImg`: the panel colour with a 48 px picture icon in the middle.
void paintNoImg(QPainter &p, const QRectF &box, const QWidget *context) {
    const KvoTokens &t = Kvo::t(context);
    p.fillRect(box, QColor::fromRgba(t.panel));
    const QPixmap icon = KvoIcons::pixmap(KvoGlyph::photoLibrary, KvoInk::faint(), 48);
    // The device independent size is needed for centring: on a screen with scale 2 the pixmap can
    // hold twice as many pixels as it covers, and its raw width would push the icon up and to the
    // left.
    const QSizeF size = icon.deviceIndependentSize();
    p.drawPixmap(QPointF(box.center().x() - size.width() / 2, box.center().y() - size.height() / 2),
                 icon);
}

// The photo area: the picture filling it, the buttons 10 px in from its corners.
class PhotoArea : public QWidget {
public:
    explicit PhotoArea(QWidget *parent) : QWidget(parent) { setFixedHeight(kPhotoHeight); }

    // buildPhotoArea() sets these pointers after construction, and place() skips those that are
    // null. They only tell place() what to position; the widgets belong to their Qt parents.
    QWidget *picture = nullptr;
    QWidget *ring = nullptr;
    QWidget *topLeft = nullptr;
    QWidget *topRight = nullptr;
    QWidget *bottomRight = nullptr;
    std::function<void()> onTap;
    std::function<bool()> hasPhoto;

protected:
    void resizeEvent(QResizeEvent *) override { place(); }
    // The show event lays the children out once more, since their size hints may have changed
    // since the last resize.
    void showEvent(QShowEvent *) override { place(); }
    void mouseReleaseEvent(QMouseEvent *event) override {
        // A tap counts when the left button is let go inside the area, so a press that is dragged
        // out does nothing. The picture ignores the mouse, which is why a click on it arrives
        // here, while the corner buttons take their own clicks.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
            onTap)
            onTap();
    }

private:
    // Positions the children by hand, as there is no layout. adjustSize() has to come before the
    // right and bottom positions, which depend on the child's own size: in a 760 px area, a button
    // pair 84 px wide lands at x = 760 - 10 - 84 = 666. raise() keeps the corner widgets above the
    // picture.
    void place() {
        if (picture) picture->setGeometry(rect());
        if (ring) ring->move((width() - ring->width()) / 2, (height() - ring->height()) / 2);
        if (topLeft) {
            topLeft->adjustSize();
            topLeft->move(10, 10);
            topLeft->raise();
        }
        if (topRight) {
            topRight->adjustSize();
            topRight->move(width() - 10 - topRight->width(), 10);
            topRight->raise();
        }
        if (bottomRight) {
            bottomRight->adjustSize();
            bottomRight->move(width() - 10 - bottomRight->width(),
                              height() - 10 - bottomRight->height());
            bottomRight->raise();
        }
    }
};

}  // namespace

// ---- DetailPicture

DetailPicture::DetailPicture(QWidget *parent) : QWidget(parent) {
    // Both this widget and its NetPicture ignore the mouse, so taps reach the photo area or the
    // thumbnail that contains them.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    net_ = new NetPicture(this);
    net_->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Hands the path straight to NetPicture, without the isStoreCopy() test that setUrl() makes before
// it reads a file.
void DetailPicture::setLocalPath(const QString &path) {
    source_ = path;
    net_->setLocalPath(path, kDecodeWidth);
}

namespace {

// True for a file of this computer's image store (links and ".." resolved first). A photo
// address comes from a row any team mate may have written, so no other local file is opened.
bool isStoreCopy(const QString &path) {
    if (!QDir::isAbsolutePath(path)) return false;
    // canonicalPath() and canonicalFilePath() return empty text for something that does not exist.
    // Both results must be tested: with an empty store the prefix below would be a bare "/", and
    // every absolute path would pass.
    const QString store = QDir(LocalImageStore::imagesDir()).canonicalPath();
    const QFileInfo file(path);
    const QString real = file.canonicalFilePath();
    // The slash after the store path matters. Without it, a neighbouring folder whose name merely
    // starts like the store's, say "images2" beside "images", would count as inside it.
    return !store.isEmpty() && !real.isEmpty() && file.isFile() &&
           real.startsWith(store + QLatin1Char('/'));
}

}  // namespace

void DetailPicture::setUrl(const QString &url, int decodeWidth) {
    source_ = url;
    // A photo copied into this computer's image store is read from its file; every other
    // address goes through the picture cache, which takes only http(s) addresses and shows the
    // placeholder for anything else.
    if (isStoreCopy(url)) net_->setLocalPath(url, decodeWidth);
    else net_->setUrl(url, decodeWidth);
}

void DetailPicture::setPlaceholder(std::function<void(QPainter &, QRectF)> paint) {
    net_->setPlaceholder(std::move(paint));
}

void DetailPicture::setRadius(qreal radius) {
    radius_ = radius;
    // Applies the new radius at once instead of waiting for a resize. The null event is fine
    // because the handler never looks at its argument.
    resizeEvent(nullptr);
}

void DetailPicture::clear() {
    source_.clear();
    net_->setUrl(QString(), 0);
}

bool DetailPicture::hasImage() const { return net_->state() == NetPicture::State::Ready; }

void DetailPicture::showLoadingRing() {
    // Repeated calls stop here; a second pass would stack another ring and another connection on
    // the first.
    if (ring_) return;
    ring_ = new ProgressRing(28, QColor::fromRgba(Kvo::accent), this);
    ring_->setObjectName(QStringLiteral("photoLoadingRing"));
    const auto follow = [this] {
        ring_->move((width() - ring_->width()) / 2, (height() - ring_->height()) / 2);
        ring_->setVisible(net_->state() == NetPicture::State::Loading);
        ring_->raise();
    };
    // The ring is the context object, so the connection ends with it. The direct call afterwards
    // is needed because the signal reports later changes only, and a load may already be under
    // way.
    connect(net_, &NetPicture::stateChanged, ring_, follow);
    follow();
}

// Uses isHidden() rather than isVisible(), so the answer reflects the ring's own setting even
// while the dialog around it is not on screen yet.
bool DetailPicture::ringShown() const { return ring_ && !ring_->isHidden(); }

void DetailPicture::resizeEvent(QResizeEvent *) {
    net_->setGeometry(rect());
    if (ring_) ring_->move((width() - ring_->width()) / 2, (height() - ring_->height()) / 2);
    // NetPicture is given no radius of its own, so the rounded corners come from a mask that clips
    // it. The mask has the widget's size and must be rebuilt on every resize. An empty rectangle
    // is skipped because it has no outline to clip to.
    if (radius_ > 0 && !rect().isEmpty()) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), radius_, radius_);
        net_->setMask(QRegion(path.toFillPolygon().toPolygon()));
    }
}

// ---- DetailThumb

DetailThumb::DetailThumb(const QString &url, QWidget *parent) : QWidget(parent), url_(url) {
    setObjectName(QStringLiteral("detailThumb"));
    setFixedSize(86, 70);
    setCursor(Qt::PointingHandCursor);
    picture_ = new DetailPicture(this);
    // There is no layout here: the thumbnail has a fixed size, so the picture's geometry is set
    // this once.
    picture_->setGeometry(rect());
    picture_->setRadius(6);
    picture_->setPlaceholder([this](QPainter &p, QRectF box) {
        p.fillRect(box, QColor::fromRgba(Kvo::t(this).panel));
    });
    picture_->setUrl(url, kDecodeWidth);
    delete_ = new QToolButton(this);
    delete_->setObjectName(QStringLiteral("thumbDelete"));
    delete_->setFixedSize(17, 17);
    delete_->setIcon(KvoIcons::icon(KvoGlyph::close, Qt::white, 11));
    delete_->setIconSize(QSize(11, 11));
    delete_->setStyleSheet(QStringLiteral(
        "QToolButton { background: rgba(0, 0, 0, 140); border: none; border-radius: 8px; }"));
    // Places the 17 px button 2 px in from the top right corner: 86 - 2 - 17 = 67.
    delete_->move(width() - 2 - 17, 2);
    // The thumbnail only reports the wish along with its address; the dialog decides what deleting
    // means and rebuilds the strip when the gallery changes.
    connect(delete_, &QToolButton::clicked, this, [this] { emit deleteAsked(url_); });
}

void DetailThumb::setCurrent(bool current) {
    current_ = current;
    setProperty("current", current);
    update();
}

void DetailThumb::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = current_ ? 2 : 1;
    const KvoTokens &t = Kvo::t(this);
    QColor color = current_ ? QColor::fromRgba(t.text) : KvoInk::faint();
    p.setPen(QPen(color, w));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(w / 2, w / 2, -w / 2, -w / 2), 6, 6);
}

void DetailThumb::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit tapped(url_);
}

// Qt sends press, release, double click, release for a double click. `tapped` is therefore emitted
// before `doubleTapped`, and may come once more after it, so the handler of `tapped` must bear
// being run repeatedly for the same photo.
void DetailThumb::mouseDoubleClickEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton) emit doubleTapped(url_);
}

// ---- LocationDetailDialog

LocationDetailDialog::Hooks &LocationDetailDialog::hooks() {
    // One set of hooks is shared by all dialogs of the program. A hook that is set takes the place
    // of the built-in action. Those for publishing, the map, the import and the upload are looked
    // up while widgets are built, so they must be set before that; those for the gallery and for
    // deleting photos are looked up at the click.
    static Hooks h;
    return h;
}

// Takes the row and the folder list by value, so the dialog works on its own copies and the opener
// learns of changes only through `changed`. Without a location service in `services` it creates
// one. The two write objects get lambdas that read the members when a write runs, not now.
LocationDetailDialog::LocationDetailDialog(Location location, QJsonArray folderRows,
                                           std::function<void()> changed, bool jump,
                                           QWidget *parent, Services services)
    : QDialog(parent),
      folders(std::move(folderRows)),
      onChanged(std::move(changed)),
      jumpToContract(jump),
      svc(services.locations ? services.locations : std::make_shared<LocationService>()),
      annexSvc(services.annexes),
      loc(std::move(location)),
      contractWrites(this, [this] { return writeContract(); }),
      setWrites(this, [this] { return writeSets(); }) {
    setObjectName(QStringLiteral("locationDetailDialog"));
    setModal(true);

    // Initial values.
    if (loc.kep_url && !loc.kep_url->isEmpty()) gallery.append(*loc.kep_url);
    for (const QString &url : loc.kepek) {
        if (!gallery.contains(url)) gallery.append(url);
    }
    if (!gallery.isEmpty()) cover = gallery.first();
    folderId = loc.folder_id;
    const QString shownName = loc.displayNev();
    displayNev = !shownName.isEmpty() ? std::optional<QString>(shownName) : loc.nev;
    // The exact address wins whenever it is present, even if it is empty text; the general place
    // name stands in only when it is absent.
    cim = loc.pontos_cim ? loc.pontos_cim : loc.hely;
    tulajdonosNev = loc.tulajdonos_nev;
    tulajdonosKontakt = loc.tulajdonos_kontakt;
    leiras = loc.leiras;
    lat = loc.lat;
    lng = loc.lng;
    // The list of names is preferred. Otherwise the single text is split at slashes and blank
    // parts are dropped, so "KONYHA / HALL /" gives "KONYHA" and "HALL".
    if (!loc.set_nevek.isEmpty()) {
        sets = loc.set_nevek;
    } else {
        for (const QString &part : loc.set_nev.value_or(QString()).split(QLatin1Char('/'))) {
            const QString t = part.trimmed();
            if (!t.isEmpty()) sets.append(t);
        }
    }
    avail = loc.availability;
    // Remembers the names as stored. `sets` changes the moment the user acts, and saveSets()
    // returns to this copy when a write fails.
    storedSets = sets;
    contractStatus = loc.contractStatus;

    // The photo operations: their results come back through changed().
    photos_ = new LocationPhotos(this, loc, [this] {
        if (onChanged) onChanged();
    });
    connect(photos_, &LocationPhotos::changed, this, &LocationDetailDialog::applyPhotos);
    connect(photos_, &LocationPhotos::importingChanged, this, [this](bool on) { importing = on; });

    // Has to follow the fields and photos_, which the builders read, and to come before the calls
    // below, which need rateCard_ and contractBox_ to exist.
    build();

    // Loads, none awaited; each result is applied only while the dialog is open.
    if (const auto team = currentTeam().value()) {
        const QString teamId = team->id;
        launchBound(this, QStringLiteral("location detail: set names"),
                    [this, teamId]() -> QCoro::Task<> {
                        QPointer<LocationDetailDialog> self(this);
                        // The local shared pointer keeps the service alive for the whole await,
                        // even if the dialog and its own pointer are destroyed in the meantime.
                        // The other coroutines that copy `svc` do so for the same reason.
                        const std::shared_ptr<LocationService> service = svc;
                        const QStringList names = co_await service->fetchSetNames(teamId);
                        if (!self || !stillOpen()) co_return;
                        // The names serve as suggestions in addSet(). Until they arrive, or when
                        // there is no team, that dialog simply offers the text field alone.
                        allSetNames = names;
                    });
    }
    launchBound(this, QStringLiteral("location detail: rate card"),
                [this]() -> QCoro::Task<> { co_await rateCard_->load(); });
    if (jumpToContract) szerzodesreUgrik();
}

LocationDetailDialog::~LocationDetailDialog() = default;

// Collects the chips from the flow layout in their shown order. The cast leaves out the button for
// adding a set, which sits in the same layout.
QList<LocationSetChip *> LocationDetailDialog::setChips() const {
    QList<LocationSetChip *> out;
    QLayout *flow = setRow_->layout();
    for (int i = 0; i < flow->count(); ++i) {
        if (auto *chip = qobject_cast<LocationSetChip *>(flow->itemAt(i)->widget())) out << chip;
    }
    return out;
}

LocationDetailDialog *LocationDetailDialog::showFor(QWidget *context, const Location &location,
                                                    const QJsonArray &folderRows,
                                                    std::function<void()> changed, bool jump,
                                                    Services services) {
    QWidget *parent = context ? context->window() : nullptr;
    auto *dialog = new LocationDetailDialog(location, folderRows, std::move(changed), jump,
                                            parent, std::move(services));
    // The dialog deletes itself once closed, so a caller that keeps the returned pointer must
    // guard it, for example with a QPointer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // A click beside the dialog closes it (asking first over unsaved edits), as Escape does.
    openOverBarrier(dialog);
    // Shown, it has taken its size from its content and the window (fitToWindow); it stands
    // centred on the window (placed after the show: a window system may place a new window on
    // its own at first).
    if (parent) {
        // move() places the outer frame, title bar included, so it is the frame's rectangle that
        // gets centred and not the bare content.
        QRect frame = dialog->frameGeometry();
        frame.moveCenter(parent->geometry().center());
        dialog->move(frame.topLeft());
    }
    return dialog;
}

bool LocationDetailDialog::hu() const { return PickerTexts::hungarianAt(this); }

// Creates the widgets first and fills them afterwards, because the refresh methods reach across
// sections: refreshPhotos(), for instance, ends in refreshEditState(), which touches buttons of
// both the photo area and the bottom bar.
void LocationDetailDialog::build() {
    const bool h = hu();
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("detailScroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    // The content follows the width of the view, so long texts wrap instead of running under the
    // edge; there is no horizontal bar to reach them with.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("detailContent"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildPhotoArea(column);
    buildThumbStrip(column);
    buildPanel(column);
    column->addStretch(1);
    scroll_->setWidget(content);
    root->addWidget(scroll_, 1);

    // The bar is added beside the scroll area and not inside it, so saving and going back stay in
    // reach however far the content is scrolled.
    buildBottomBar();
    root->addWidget(bottomBar_);
    (void)h;
    refreshPhotos();
    refreshTitle();
    refreshSets();
    refreshDetails();
    refreshEditState();
}

void LocationDetailDialog::buildPhotoArea(QVBoxLayout *column) {
    auto *area = new PhotoArea(this);
    area->setObjectName(QStringLiteral("photoArea"));
    photoArea_ = area;
    picture_ = new DetailPicture(area);
    picture_->setObjectName(QStringLiteral("coverPicture"));
    picture_->showLoadingRing();
    picture_->setPlaceholder([this](QPainter &p, QRectF box) { paintNoImg(p, box, this); });
    area->picture = picture_;
    // Reads the cover at the time of the tap, so it follows later selections. Without a cover the
    // tap does nothing.
    area->onTap = [this] {
        if (cover) openGallery(*cover, true);
    };

    auto *close = imgBtn(KvoGlyph::close, kestrova::tr(QStringLiteral("Bezárás")),
                         QColor(0, 0, 0, 115), area);
    close->setObjectName(QStringLiteral("closeButton"));
    connect(close, &QToolButton::clicked, this, &LocationDetailDialog::reject);
    area->topLeft = close;

    auto *right = new QWidget(area);
    auto *rightRow = new QHBoxLayout(right);
    rightRow->setContentsMargins(0, 0, 0, 0);
    rightRow->setSpacing(8);
    editBtn_ = imgBtn(KvoGlyph::pencil, kestrova::tr(QStringLiteral("Szerkesztés")),
                      QColor(0, 0, 0, 115), right);
    editBtn_->setObjectName(QStringLiteral("editButton"));
    connect(editBtn_, &QToolButton::clicked, this, [this] {
        // The same button starts editing and saves, depending on `editing`. While a save runs it
        // must do neither, since the flag `editing` stays true until the write has succeeded.
        if (saving) return;
        if (editing) launchBound(this, QStringLiteral("location details"), [this] {
            return saveDetails();
        });
        else startEditing();
    });
    deleteBtn_ = imgBtn(KvoGlyph::bin, kestrova::tr(QStringLiteral("Helyszín törlése")),
                        QColor::fromRgba(0xCCC62828), right);
    deleteBtn_->setObjectName(QStringLiteral("deleteButton"));
    connect(deleteBtn_, &QToolButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("location delete"), [this] { return deleteLocation(); });
    });
    rightRow->addWidget(editBtn_);
    rightRow->addWidget(deleteBtn_);
    area->topRight = right;

    galleryLabel_ = new QLabel(area);
    galleryLabel_->setObjectName(QStringLiteral("galleryLabel"));
    // refreshPhotos() writes HTML into this label to mix a character of the icon font with normal
    // text, so the format must be rich text.
    galleryLabel_->setTextFormat(Qt::RichText);
    // Lets a click on the label through to the photo area beneath, which opens the gallery.
    galleryLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    galleryLabel_->setStyleSheet(QStringLiteral(
        "QLabel { background: rgba(0, 0, 0, 128); color: white; border-radius: 14px;"
        " padding: 5px 10px; }"));
    galleryLabel_->setFont(KvoFonts::font(KvoFonts::body(), 11.5, 600));
    area->bottomRight = galleryLabel_;
    column->addWidget(area);
}

void LocationDetailDialog::buildThumbStrip(QVBoxLayout *column) {
    thumbStrip_ = new QWidget(this);
    thumbStrip_->setObjectName(QStringLiteral("thumbStrip"));
    thumbStrip_->setFixedHeight(86);
    auto *row = new QHBoxLayout(thumbStrip_);
    row->setContentsMargins(0, 0, 10, 0);
    row->setSpacing(0);
    auto *list = new QScrollArea(thumbStrip_);
    list->setObjectName(QStringLiteral("thumbList"));
    list->setFrameShape(QFrame::NoFrame);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list->setWidgetResizable(true);
    auto *inner = new QWidget;
    thumbRow_ = new QHBoxLayout(inner);
    thumbRow_->setContentsMargins(12, 8, 12, 8);
    thumbRow_->setSpacing(8);
    // The stretch stays at the end of the row and pushes the thumbnails to the left;
    // refreshPhotos() inserts them by index in front of it.
    thumbRow_->addStretch(1);
    list->setWidget(inner);
    row->addWidget(list, 1);
    auto *manage = new QToolButton(thumbStrip_);
    manage->setObjectName(QStringLiteral("manageGallery"));
    manage->setFixedSize(40, 68);
    manage->setIcon(KvoIcons::icon(KvoGlyph::checklist, KvoInk::text2(), 20));
    manage->setIconSize(QSize(20, 20));
    manage->setToolTip(kestrova::tr(QStringLiteral("Galéria kezelése (kijelölés, tömeges törlés)")));
    manage->setAutoRaise(true);
    connect(manage, &QToolButton::clicked, this, [this] {
        if (hooks().manageGallery) hooks().manageGallery(this);
        else
            launchBound(photos_, QStringLiteral("photo manager"),
                        [this] { return photos_->manageGallery(); });
    });
    row->addWidget(manage);
    column->addWidget(thumbStrip_);
}

// Wraps a widget in a titled card. `content` and `trailing` may come with any parent, since adding
// them to the card's layout hands them over to the card; either may be null and is then left out.
QFrame *LocationDetailDialog::section(const QString &title, KvoGlyph icon, QWidget *content,
                                      QWidget *trailing) {
    const KvoTokens &t = Kvo::t(this);
    auto *card = new QFrame(this);
    card->setObjectName(QStringLiteral("detailSection"));
    // The rule names this one object because QLabel is itself a QFrame: a rule for plain QFrame
    // would also put a border around every label inside the card. HexArgb keeps the alpha of the
    // theme colours.
    card->setStyleSheet(QStringLiteral("QFrame#detailSection { background: %1; border: 1px solid %2;"
                                       " border-radius: 12px; }")
                            .arg(QColor::fromRgba(t.surface).name(QColor::HexArgb),
                                 QColor::fromRgba(t.hairline).name(QColor::HexArgb)));
    auto *shadow = new QGraphicsDropShadowEffect(card);
    shadow->setBlurRadius(8);
    shadow->setOffset(0, 1);
    shadow->setColor(QColor(0, 0, 0, 20));
    card->setGraphicsEffect(shadow);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(14, 12, 14, 14);
    column->setSpacing(8);
    auto *head = new QHBoxLayout;
    head->setSpacing(6);
    auto *iconLabel = new QLabel(card);
    iconLabel->setPixmap(KvoIcons::pixmap(icon, KvoInk::muted(), 15));
    head->addWidget(iconLabel);
    auto *titleLabel = new QLabel(title, card);
    titleLabel->setObjectName(QStringLiteral("sectionTitle"));
    titleLabel->setFont(KvoFonts::font(KvoFonts::body(), 11, 800, 0.6));
    setInk(titleLabel, KvoInk::text2());
    head->addWidget(titleLabel);
    head->addStretch(1);
    if (trailing) head->addWidget(trailing);
    column->addLayout(head);
    if (content) column->addWidget(content);
    return card;
}

void LocationDetailDialog::buildPanel(QVBoxLayout *column) {
    const bool h = hu();
    auto *panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("detailPanel"));
    panel->setAutoFillBackground(true);
    QPalette pal = panel->palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(Kvo::t(this).panel));
    panel->setPalette(pal);
    panel_ = new QVBoxLayout(panel);
    panel_->setContentsMargins(18, 16, 18, 16);
    panel_->setSpacing(0);

    // Title row.
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(4);
    titleLabel_ = new ElidedLabel(panel);
    titleLabel_->setObjectName(QStringLiteral("detailTitle"));
    titleLabel_->setFont(KvoFonts::font(KvoFonts::body(), 21, 800));
    titleLabel_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The title gets no stretch of its own; the free space goes to the stretch added after the
    // rename button. That way the pencil stays right behind a short name, while a long name is
    // shortened.
    titleRow->addWidget(titleLabel_, 0);
    auto *rename = new QToolButton(panel);
    rename->setObjectName(QStringLiteral("renameButton"));
    rename->setIcon(KvoIcons::icon(KvoGlyph::pencil, KvoInk::muted(), 16));
    rename->setIconSize(QSize(16, 16));
    rename->setAutoRaise(true);
    rename->setToolTip(kestrova::tr(QStringLiteral("Átnevezés")));
    connect(rename, &QToolButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("location rename"), [this] { return renameLocation(); });
    });
    titleRow->addWidget(rename);
    titleRow->addStretch(1);
    statusPill_ = new QWidget(panel);
    statusPill_->setObjectName(QStringLiteral("statusPill"));
    auto *pillRow = new QHBoxLayout(statusPill_);
    pillRow->setContentsMargins(10, 4, 12, 4);
    pillRow->setSpacing(6);
    // The dot has no text and gets its colour from the pill's style sheet in refreshTitle(), which
    // finds it by its object name. Renaming the object here would leave it without a colour.
    auto *dot = new QLabel(statusPill_);
    dot->setObjectName(QStringLiteral("statusDot"));
    dot->setFixedSize(10, 10);
    pillRow->addWidget(dot);
    statusPillLabel_ = textLabel(QString(), 12, 600, statusPill_);
    statusPillLabel_->setObjectName(QStringLiteral("statusText"));
    pillRow->addWidget(statusPillLabel_);
    titleRow->addWidget(statusPill_);
    panel_->addLayout(titleRow);
    panel_->addSpacing(8);

    // Set row.
    setRow_ = new QWidget(panel);
    setRow_->setObjectName(QStringLiteral("setRow"));
    // The layout attaches itself to the row through its parent argument, so no pointer is kept.
    // refreshSets() and setChips() get it back through setRow_->layout().
    new PoolFlowLayout(setRow_, 6);
    panel_->addWidget(setRow_);
    panel_->addSpacing(12);

    // ADATOK.
    detailsBox_ = new QWidget(panel);
    detailsBox_->setObjectName(QStringLiteral("detailsBox"));
    detailsColumn_ = new QVBoxLayout(detailsBox_);
    detailsColumn_->setContentsMargins(0, 0, 0, 0);
    detailsColumn_->setSpacing(0);
    detailsEdit_ = new QPushButton(KvoIcons::icon(KvoGlyph::pencil, KvoInk::text2(), 14),
                                   kestrova::tr(QStringLiteral("Szerkesztés")), panel);
    detailsEdit_->setObjectName(QStringLiteral("detailsEdit"));
    detailsEdit_->setProperty(kvoButtonProperty, KvoButton::text);
    detailsEdit_->setFont(KvoFonts::font(KvoFonts::body(), 12, 600));
    connect(detailsEdit_, &QPushButton::clicked, this, &LocationDetailDialog::startEditing);
    auto *adatok = section(QStringLiteral("ADATOK"), KvoGlyph::badge, detailsBox_, detailsEdit_);
    adatok->setProperty("sectionKey", QStringLiteral("adatok"));
    panel_->addWidget(adatok);
    panel_->addSpacing(10);

    // SZERZŐDÉS.
    auto *contract = new QWidget(panel);
    auto *contractColumn = new QVBoxLayout(contract);
    contractColumn->setContentsMargins(0, 0, 0, 0);
    contractColumn->setSpacing(0);
    statusLine_ = new ContractStatusLine(contractStatus, false, contract);
    contractColumn->addWidget(statusLine_);
    contractColumn->addSpacing(14);
    // The rows receive the address of `contractStatus` and change the map in place. By the time
    // onContractChanged() runs, the new choice is already in it, which is why writeContract() can
    // copy the member without being handed a value.
    stageRows_ = new ContractStageRows(
        &contractStatus, [this](QJsonObject *map) { return onContractChanged(map); }, contract);
    contractColumn->addWidget(stageRows_);
    contractColumn->addSpacing(10);
    auto *openFolder = new QPushButton(KvoIcons::icon(KvoGlyph::folderOpen, KvoInk::text2(), 16),
                                       kestrova::tr(QStringLiteral("Contract mappa megnyitása")),
                                       contract);
    openFolder->setObjectName(QStringLiteral("openContractFolder"));
    openFolder->setProperty(kvoButtonProperty, KvoButton::outlined);
    openFolder->setFont(KvoFonts::font(KvoFonts::body(), 12.5, 600));
    connect(openFolder, &QPushButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("contract folder"), [this] { return openContractFolder(); });
    });
    contractColumn->addWidget(openFolder, 0, Qt::AlignLeft);
    // A separate wrapper around the card, so that setHighlight() can restyle it again and again
    // without overwriting the style sheet of the card itself.
    contractBox_ = new QWidget(panel);
    contractBox_->setObjectName(QStringLiteral("contractBox"));
    auto *contractWrap = new QVBoxLayout(contractBox_);
    contractWrap->setContentsMargins(0, 0, 0, 0);
    contractWrap->addWidget(section(kestrova::tr(QStringLiteral("SZERZŐDÉS")),
                                    KvoGlyph::document, contract));
    panel_->addWidget(contractBox_);
    panel_->addSpacing(10);

    // KIEGÉSZÍTŐ HELYSZÍNEK.
    QWidget *annexes = annexSvc ? new LocationAnnexSection(loc.id, annexSvc, panel)
                                : new LocationAnnexSection(loc.id, panel);
    annexes->setObjectName(QStringLiteral("annexSection"));
    panel_->addWidget(section(kestrova::tr(QStringLiteral("KIEGÉSZÍTŐ HELYSZÍNEK")),
                              KvoGlyph::pinPlus, annexes));
    panel_->addSpacing(10);

    // MAPPA.
    folderPicker_ = new LocationFolderPicker(h, panel);
    folderPicker_->showState(folders, folderId);
    connect(folderPicker_, &LocationFolderPicker::picked, this,
            [this](const std::optional<QString> &value) {
                // This value is not a folder but the wish for a new one. The folder is created
                // first, and its id then takes the same path as an ordinary choice.
                if (value == LocationFolderPicker::kNew) {
                    launchBound(this, QStringLiteral("location folder"), [this]() -> QCoro::Task<> {
                        QPointer<LocationDetailDialog> self(this);
                        const std::optional<QString> id = co_await createFolder();
                        if (!self) co_return;
                        if (!id) {
                            // The picker may still show the entry for a new folder. After a
                            // cancelled or failed creation it is put back to the folder that is in
                            // force.
                            folderPicker_->showState(folders, folderId);
                            co_return;
                        }
                        co_await setFolder(id);
                    });
                } else {
                    launchBound(this, QStringLiteral("location folder"),
                                [this, value] { return setFolder(value); });
                }
            });
    panel_->addWidget(section(kestrova::tr(QStringLiteral("MAPPA")), KvoGlyph::folder, folderPicker_));
    panel_->addSpacing(10);

    // Schedule and availability: placed here by their own part.
    scheduleSlot_ = new QVBoxLayout;
    scheduleSlot_->setContentsMargins(0, 0, 0, 0);
    panel_->addLayout(scheduleSlot_);
    schedule_ = new LocationScheduleSection(loc, svc, [this] {
        if (onChanged) onChanged();
    }, panel);
    connect(schedule_, &LocationScheduleSection::locationRefreshed, this, [this](const Location &fresh) {
        // The schedule as stored; the details and the rest keep what the dialog shows.
        loc.shoot_start = fresh.shoot_start;
        loc.prep_days = fresh.prep_days;
        loc.shoot_days = fresh.shoot_days;
        loc.wrap_days = fresh.wrap_days;
        loc.hold_napok = fresh.hold_napok;
        loc.alap_rate = fresh.alap_rate;
    });
    connect(schedule_, &LocationScheduleSection::availabilitySaved, this,
            [this] { loc.availability = schedule_->availability(); });
    scheduleSlot_->addWidget(schedule_);
    scheduleSlot_->addSpacing(10);

    // RATE CARD.
    rateCard_ = new LocationRateCard(loc.id, svc, panel);
    panel_->addWidget(section(kestrova::tr(QStringLiteral("RATE CARD — NAPIDÍJAK (FT/NAP)")),
                              KvoGlyph::payments, rateCard_));
    column->addWidget(panel);
}

void LocationDetailDialog::buildBottomBar() {
    const bool h = hu();
    bottomBar_ = new QWidget(this);
    bottomBar_->setObjectName(QStringLiteral("bottomBar"));
    bottomBar_->setAutoFillBackground(true);
    auto *row = new QHBoxLayout(bottomBar_);
    row->setContentsMargins(12, 8, 12, 10);
    row->setSpacing(8);

    copyLink_ = new QPushButton(KvoIcons::icon(KvoGlyph::share, KvoInk::text2(), 16),
                                PickerTexts::pick(h, "Kép link másolása", "Copy image link"),
                                bottomBar_);
    copyLink_->setObjectName(QStringLiteral("copyImageLink"));
    copyLink_->setProperty(kvoButtonProperty, KvoButton::text);
    connect(copyLink_, &QPushButton::clicked, this, &LocationDetailDialog::copyImageLink);
    row->addWidget(copyLink_);
    row->addStretch(1);

    // The stock submission shows itself only with the upload right; hidden while editing.
    stock_ = new StockPublishButton(loc, bottomBar_);
    if (hooks().publish) {
        // The button arrives with its own click handler. It must be cut off first, or a click
        // would start the built-in submission as well as the hook.
        disconnect(stock_->button(), &QPushButton::clicked, nullptr, nullptr);
        connect(stock_->button(), &QPushButton::clicked, this, [this] { hooks().publish(this); });
    }
    // Whether publishing is possible can change after the bar was built, so the visibility is
    // worked out again with each state change instead of once.
    connect(stock_, &StockPublishButton::stateChanged, this, [this] { refreshEditState(); });
    row->addWidget(stock_);

    back_ = new QPushButton(PickerTexts::pick(h, "Vissza", "Back"), bottomBar_);
    back_->setObjectName(QStringLiteral("backButton"));
    back_->setProperty(kvoButtonProperty, KvoButton::text);
    connect(back_, &QPushButton::clicked, this, &LocationDetailDialog::reject);
    row->addWidget(back_);

    bottomCancel_ = new QPushButton(PickerTexts::pick(h, "Mégse", "Cancel"), bottomBar_);
    bottomCancel_->setObjectName(QStringLiteral("cancelEdit"));
    bottomCancel_->setProperty(kvoButtonProperty, KvoButton::text);
    connect(bottomCancel_, &QPushButton::clicked, this, &LocationDetailDialog::cancelEditing);
    row->addWidget(bottomCancel_);
    bottomSave_ = new QPushButton(KvoIcons::icon(KvoGlyph::check, Qt::white, 16),
                                  PickerTexts::pick(h, "Mentés", "Save"), bottomBar_);
    bottomSave_->setObjectName(QStringLiteral("saveDetails"));
    bottomSave_->setProperty(kvoButtonProperty, KvoButton::filled);
    connect(bottomSave_, &QPushButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("location details"), [this] { return saveDetails(); });
    });
    // The ring is a child of the save button and covers the place of its icon. Its height within
    // the button is set in refreshEditState(), when the button's real height is known.
    saveRing_ = new ProgressRing(16, Qt::white, bottomSave_);
    saveRing_->move(12, 0);
    saveRing_->hide();
    row->addWidget(bottomSave_);
}

// ---- Refreshers

void LocationDetailDialog::refreshPhotos() {
    const bool h = hu();
    // The cast relies on buildPhotoArea(), the one place that assigns photoArea_, having stored a
    // PhotoArea there.
    auto *area = static_cast<PhotoArea *>(photoArea_);
    if (cover) picture_->setUrl(*cover, kDecodeWidth);
    else picture_->clear();
    area->setCursor(cover ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // The icon is written as a character reference: the glyph's number is formatted in base 16 to
    // fit the "&#x...;" form, and the span selects the icon font for that one character.
    galleryLabel_->setText(QStringLiteral("<span style=\"font-family:'%1'\">&#x%2;</span>&nbsp; %3")
                               .arg(KvoIcons::family())
                               .arg(quint32(KvoGlyph::fullscreen), 0, 16)
                               .arg(PickerTexts::pick(h, "Galéria", "Gallery")));
    galleryLabel_->setVisible(cover.has_value());
    galleryLabel_->adjustSize();

    // Thumbnails.
    for (DetailThumb *thumb : thumbs_) {
        // A rebuild may be set off by a signal of one of these very thumbnails, so destroying them
        // on the spot could pull the sender away under its own handler. Hiding takes them out of
        // view until the event loop deletes them.
        thumb->hide();
        thumb->deleteLater();
    }
    thumbs_.clear();
    int at = 0;
    for (const QString &url : gallery) {
        auto *thumb = new DetailThumb(url, thumbRow_->parentWidget());
        thumb->setCurrent(cover && *cover == url);
        connect(thumb, &DetailThumb::tapped, this, &LocationDetailDialog::selectPhoto);
        // Selects first, so the large picture already shows the photo behind the gallery. The
        // second argument opens it on the single photo and not on the grid.
        connect(thumb, &DetailThumb::doubleTapped, this, [this](const QString &u) {
            selectPhoto(u);
            openGallery(u, false);
        });
        connect(thumb, &DetailThumb::deleteAsked, this, [this](const QString &u) {
            if (hooks().deleteImages) hooks().deleteImages(this, QStringList{u});
            else
                launchBound(photos_, QStringLiteral("photo delete"),
                            [this, u] { return photos_->deleteImages(QStringList{u}); });
        });
        // The old thumbnails remain in the layout until their deferred deletion. Counting from
        // index 0 puts the new ones ahead of them and of the closing stretch, in gallery order.
        thumbRow_->insertWidget(at++, thumb);
        thumbs_.append(thumb);
    }
    thumbStrip_->setVisible(!gallery.isEmpty());
    // The photos also decide whether the link button shows. The test covers a call made before
    // buildBottomBar() has created the buttons.
    if (copyLink_) refreshEditState();
}

void LocationDetailDialog::refreshTitle() {
    const bool h = hu();
    const QString text = displayNev ? *displayNev
                                    : PickerTexts::pick(h, "Névtelen helyszín", "Unnamed location");
    titleLabel_->setText(text);
    // The label shortens long names, so the tooltip carries the full one.
    titleLabel_->setToolTip(text);
    titleLabel_->updateGeometry();
    const bool hasStatus = loc.status.has_value();
    // Without a status the pill is hidden and its old colours are left alone. With one, the
    // background takes the status colour at 15 percent alpha and the dot takes it in full.
    statusPill_->setVisible(hasStatus);
    if (hasStatus) {
        const QColor color = statusColor(loc.status, loc.custom_color);
        statusPillLabel_->setText(statusLabel(
            AppLocalizations::forLanguage(h ? QLocale::Hungarian : QLocale::English), loc.status,
            loc.custom_label));
        QColor tint = color;
        tint.setAlphaF(0.15);
        statusPill_->setStyleSheet(
            QStringLiteral("QWidget#statusPill { background: %1; border-radius: 12px; }"
                           "QLabel#statusDot { background: %2; border-radius: 5px; }")
                .arg(tint.name(QColor::HexArgb), color.name(QColor::HexArgb)));
    }
}

void LocationDetailDialog::refreshSets() {
    QLayout *flow = setRow_->layout();
    // takeAt() hands over the layout item, which has to be deleted here, but not the widget inside
    // it. The widget's deletion is deferred, because this refresh can run while one of the chips
    // is still sending its signal.
    while (QLayoutItem *item = flow->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    for (const QString &name : sets) {
        auto *chip = new LocationSetChip(name, setRow_);
        // The names are captured by value: the refresh inside removeSet() or dropSet() discards
        // the chip that sent them while the coroutine is still running.
        connect(chip, &LocationSetChip::removeAsked, this, [this](const QString &n) {
            launchBound(this, QStringLiteral("location sets"), [this, n] { return removeSet(n); });
        });
        connect(chip, &LocationSetChip::dropped, this, [this](const QString &d, const QString &t) {
            launchBound(this, QStringLiteral("location sets"), [this, d, t] { return dropSet(d, t); });
        });
        flow->addWidget(chip);
    }
    auto *add = new QPushButton(KvoIcons::icon(KvoGlyph::plus, KvoInk::text2(), 14),
                                QStringLiteral("Set"), setRow_);
    add->setObjectName(QStringLiteral("addSetChip"));
    add->setProperty(kvoButtonProperty, KvoButton::outlined);
    connect(add, &QPushButton::clicked, this, [this] {
        launchBound(this, QStringLiteral("location sets"), [this] { return addSet(); });
    });
    flow->addWidget(add);
}

void LocationDetailDialog::refreshDetails() {
    // Clears the column for a new view or form. When a form is removed, the text fields are still
    // its children, so they must get a new parent before the event loop carries out the deferred
    // deletion. Both branches below see to that; leaving them out would destroy the fields along
    // with the old form.
    while (QLayoutItem *item = detailsColumn_->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;  // a nested layout is its own item: one delete
    }
    // These point into the content just discarded and are set again only if their row is built, so
    // null tells a reader that the row is absent.
    notesLabel_ = nullptr;
    jellegRow_ = nullptr;
    jellegLabel_ = nullptr;
    if (!trimmed(loc.jelleg).isEmpty()) {
        auto *button = new QToolButton(detailsBox_);
        jellegRow_ = button;
        button->setObjectName(QStringLiteral("jellegRow"));
        button->setText(*loc.jelleg);
        button->setIcon(KvoIcons::icon(KvoGlyph::pencil, KvoInk::muted(), 13));
        button->setIconSize(QSize(13, 13));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        // Turning the button's direction around puts the pencil behind the text. The layout would
        // then mirror "left" for this button too, which is why it is added with AlignAbsolute.
        button->setLayoutDirection(Qt::RightToLeft);
        button->setAutoRaise(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setFont(KvoFonts::font(KvoFonts::body(), 13, 600));
        connect(button, &QToolButton::clicked, this, [this] {
            launchBound(this, QStringLiteral("location type"), [this] { return editJelleg(); });
        });
        detailsColumn_->addWidget(button, 0, Qt::AlignAbsolute | Qt::AlignLeft);
        detailsColumn_->addSpacing(8);
    }
    // Built a single time and filled from the row. Later refreshes move the same fields around, so
    // text typed in the form survives a rebuild caused by something else, such as a changed type.
    if (!cimCtrl) {
        // The form's fields live as long as the dialog; the form is built around them.
        cimCtrl = new QLineEdit(loc.pontos_cim ? *loc.pontos_cim : loc.hely.value_or(QString()),
                                this);
        nevCtrl = new QLineEdit(loc.tulajdonos_nev.value_or(QString()), this);
        kontaktCtrl = new QLineEdit(loc.tulajdonos_kontakt.value_or(QString()), this);
        jelenetekCtrl = new QPlainTextEdit(loc.jelenetek.value_or(QString()), this);
        leirasCtrl = new QPlainTextEdit(loc.leiras.value_or(QString()), this);
        dropboxCtrl = new QLineEdit(this);
        for (QWidget *w : std::initializer_list<QWidget *>{cimCtrl, nevCtrl, kontaktCtrl,
                                                          jelenetekCtrl, leirasCtrl, dropboxCtrl})
            w->hide();
        cimCtrl->setObjectName(QStringLiteral("cimField"));
        nevCtrl->setObjectName(QStringLiteral("nevField"));
        kontaktCtrl->setObjectName(QStringLiteral("kontaktField"));
        jelenetekCtrl->setObjectName(QStringLiteral("jelenetekField"));
        leirasCtrl->setObjectName(QStringLiteral("leirasField"));
        dropboxCtrl->setObjectName(QStringLiteral("dropboxField"));
    }
    if (editing) {
        detailsColumn_->addWidget(editDetails());
    } else {
        // Park the fields outside the view while it shows.
        for (QWidget *w : std::initializer_list<QWidget *>{cimCtrl, nevCtrl, kontaktCtrl,
                                                          jelenetekCtrl, leirasCtrl, dropboxCtrl}) {
            // Taking the field back to the dialog frees it from the old form. A field placed
            // outside any layout would otherwise float over the content, hence hide(); fieldBox()
            // shows it again.
            w->setParent(this);
            w->hide();
        }
        detailsColumn_->addWidget(viewDetails());
        // True whenever notes exist and are not empty, blanks included, so `leiras` can be
        // dereferenced below.
        if (!trimmed(leiras).isEmpty() || (leiras && !leiras->isEmpty())) {
            detailsColumn_->addSpacing(10);
            notesLabel_ = textLabel(*leiras, 13, 400, detailsBox_);
            notesLabel_->setObjectName(QStringLiteral("notesText"));
            notesLabel_->setWordWrap(true);
            notesLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
            detailsColumn_->addWidget(notesLabel_);
        }
    }
    detailsEdit_->setVisible(!editing);
    // Sent last, when the new widgets are in place and the pointers to the rows are current.
    emit detailsRebuilt();
}

// Derives the state of the buttons from `editing`, `saving`, the cover and the publishing right.
// It changes none of these, so it can be called at any time after the build, and must be called
// after each change to one of the flags.
void LocationDetailDialog::refreshEditState() {
    const bool h = hu();
    editBtn_->setIcon(KvoIcons::icon(editing ? KvoGlyph::check : KvoGlyph::pencil, Qt::white, 19));
    editBtn_->setToolTip(kestrova::tr(editing ? QStringLiteral("Mentés")
                                              : QStringLiteral("Szerkesztés")));
    setImgBtnColor(editBtn_, editing ? QColor::fromRgba(0xCC1FA84F) : QColor(0, 0, 0, 115));
    editBtn_->setEnabled(!saving);

    copyLink_->setVisible(!editing && cover.has_value());
    // A submitted location keeps showing the control even when it can no longer be published, so
    // its state remains visible.
    stock_->setVisible(!editing && (stock_->canPublish() || stock_->published()));
    back_->setVisible(!editing);
    bottomCancel_->setVisible(editing);
    bottomSave_->setVisible(editing);
    bottomCancel_->setEnabled(!saving);
    bottomSave_->setEnabled(!saving);
    // The icon gives way to the ring while a save runs. The ring is centred by height: in a 32 px
    // button a 16 px ring sits at y = 8.
    bottomSave_->setIcon(saving ? QIcon() : KvoIcons::icon(KvoGlyph::check, Qt::white, 16));
    bottomSave_->setText(PickerTexts::pick(h, "Mentés", "Save"));
    if (saving) {
        saveRing_->move(10, (bottomSave_->height() - saveRing_->height()) / 2);
        saveRing_->show();
    } else {
        saveRing_->hide();
    }
}

// ---- Details view and form

QWidget *LocationDetailDialog::infoRow(KvoGlyph icon, const QString &text, bool selectable) {
    auto *row = new QWidget(detailsBox_);
    row->setObjectName(QStringLiteral("infoRow"));
    // The property records on the row itself whether its text can be selected.
    row->setProperty("selectable", selectable);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto *iconLabel = new QLabel(row);
    iconLabel->setPixmap(KvoIcons::pixmap(icon, KvoInk::muted(), 16));
    layout->addWidget(iconLabel, 0, Qt::AlignTop);
    auto *label = textLabel(text, 14, 400, row);
    label->setObjectName(QStringLiteral("infoText"));
    label->setWordWrap(true);
    if (selectable) {
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        label->setContextMenuPolicy(Qt::DefaultContextMenu);
    }
    layout->addWidget(label, 1, Qt::AlignTop);
    return row;
}

// Builds the read-only rows from the shown fields, not from the text fields, so unsaved typing
// never appears here.
QWidget *LocationDetailDialog::viewDetails() {
    const bool h = hu();
    auto *view = new QWidget(detailsBox_);
    view->setObjectName(QStringLiteral("detailsView"));
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // The coordinates appear only when cimPontos() is false. They then join the address in one
    // row, separated by a dot, or get a row of their own when there is no address. A row that
    // contains them can be selected for copying.
    const std::optional<QString> coords =
        loc.cimPontos() ? std::nullopt : loc.gpsKijelzo();
    int rows = 0;
    if (cim && !cim->isEmpty()) {
        const QString text = coords ? *cim + QStringLiteral(" · ") + *coords : *cim;
        column->addWidget(infoRow(KvoGlyph::place, text, coords.has_value()));
        ++rows;
    } else if (coords) {
        column->addWidget(infoRow(KvoGlyph::place, *coords, true));
        ++rows;
    }
    if (tulajdonosNev && !tulajdonosNev->isEmpty()) {
        column->addWidget(infoRow(KvoGlyph::person, *tulajdonosNev, false));
        ++rows;
    }
    if (tulajdonosKontakt && !tulajdonosKontakt->isEmpty()) {
        column->addWidget(infoRow(KvoGlyph::phone, *tulajdonosKontakt, true));
        ++rows;
    }
    // The hint stands in only when address, coordinates, name and contact are all missing. Notes
    // are not counted, as refreshDetails() adds them below this view.
    if (rows == 0) {
        auto *hint = new QLabel(PickerTexts::pick(
                                    h, "Nincs megadva cím és kontakt. Kattints a ✎-re a szerkesztéshez.",
                                    "No address or contact yet. Tap ✎ to edit."),
                                view);
        hint->setObjectName(QStringLiteral("detailsHint"));
        QFont font = KvoFonts::font(KvoFonts::body(), 13);
        font.setItalic(true);
        hint->setFont(font);
        hint->setWordWrap(true);
        setInk(hint, KvoInk::muted());
        column->addWidget(hint);
    }
    return view;
}

namespace {

// A dense outlined field with a leading icon, labelled above.
QWidget *fieldBox(const QString &label, KvoGlyph icon, QWidget *field, QWidget *trailing,
                  QWidget *parent) {
    auto *box = new QWidget(parent);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    auto *caption = textLabel(label, 11.5, 600, box);
    setInk(caption, KvoInk::muted());
    column->addWidget(caption);
    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    auto *iconLabel = new QLabel(box);
    iconLabel->setPixmap(KvoIcons::pixmap(icon, KvoInk::muted(), 18));
    row->addWidget(iconLabel, 0, Qt::AlignTop);
    // Takes the long-lived field over from wherever it was parked. Both setParent() and the
    // parking hide it, so the show() at the end is needed for it to appear in the form.
    field->setParent(box);
    field->setFont(KvoFonts::font(KvoFonts::body(), 13.5));
    field->setStyleSheet(QStringLiteral("border-radius: 4px;"));
    row->addWidget(field, 1);
    if (trailing) row->addWidget(trailing, 0, Qt::AlignVCenter);
    column->addLayout(row);
    field->show();
    return box;
}

void limitLines(QPlainTextEdit *edit, int minLines, int maxLines) {
    // Measures with the field's present font, so this must run after fieldBox(), which sets that
    // font. With a line spacing of 16 px, one to three lines give a height between 28 and 60 px;
    // longer text scrolls inside the field.
    const int line = QFontMetrics(edit->font()).lineSpacing();
    const int pad = 12;
    edit->setMinimumHeight(line * minLines + pad);
    edit->setMaximumHeight(line * maxLines + pad);
}

}  // namespace

QWidget *LocationDetailDialog::editDetails() {
    const bool h = hu();
    auto *form = new QWidget(detailsBox_);
    form->setObjectName(QStringLiteral("detailsForm"));
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    // The map pick fills the address field and the coordinates; the save writes them.
    auto *mapButton = new AddressMapButton(cimCtrl, form);
    mapButton_ = mapButton;
    // The button starts from the coordinates held by the dialog, which may be a pick not saved
    // yet. A new pick comes back through setCoordinates() and stays in the dialog until
    // saveDetails().
    mapButton->setCoordinates(lat, lng);
    connect(mapButton, &AddressMapButton::picked, this,
            [this, mapButton] { setCoordinates(mapButton->lat(), mapButton->lng()); });
    if (hooks().pickFromMap) {
        // As with the stock button, the button's own click handler has to go before the hook is
        // connected, or both would run.
        disconnect(mapButton, &QToolButton::clicked, nullptr, nullptr);
        connect(mapButton, &QToolButton::clicked, this, [this] { hooks().pickFromMap(this); });
    }
    column->addWidget(fieldBox(PickerTexts::pick(h, "Pontos cím", "Address"), KvoGlyph::place,
                               cimCtrl, mapButton, form));
    column->addWidget(fieldBox(PickerTexts::pick(h, "Kapcsolattartó", "Contact person"),
                               KvoGlyph::person, nevCtrl, nullptr, form));
    column->addWidget(fieldBox(PickerTexts::pick(h, "Telefon / e-mail", "Phone / email"),
                               KvoGlyph::phone, kontaktCtrl, nullptr, form));
    column->addWidget(fieldBox(QStringLiteral("Jelenetek (breakdown)"), KvoGlyph::film,
                               jelenetekCtrl, nullptr, form));
    limitLines(jelenetekCtrl, 1, 2);
    column->addWidget(fieldBox(kestrova::tr(QStringLiteral("Jegyzet")), KvoGlyph::notes,
                               leirasCtrl, nullptr, form));
    limitLines(leirasCtrl, 1, 3);
    column->addSpacing(4);

    auto *linkRow = new QWidget(form);
    auto *link = new QHBoxLayout(linkRow);
    link->setContentsMargins(0, 0, 0, 0);
    link->setSpacing(8);
    link->addWidget(fieldBox(PickerTexts::pick(h, "Dropbox mappa-link (képek)",
                                               "Dropbox folder link (images)"),
                             KvoGlyph::link, dropboxCtrl, nullptr, linkRow),
                    1);
    auto *importButton = new QPushButton(importing ? QIcon()
                                                   : KvoIcons::icon(KvoGlyph::download,
                                                                    Qt::white, 16),
                                         PickerTexts::pick(h, "Beolvasás", "Import"), linkRow);
    importButton->setObjectName(QStringLiteral("importDropbox"));
    importButton->setProperty(kvoButtonProperty, KvoButton::filled);
    importButton->setEnabled(!importing);
    // While an import runs a turning 16 px ring stands in for the button's icon.
    auto *ringTurn = new QVariantAnimation(importButton);
    ringTurn->setStartValue(0.0);
    ringTurn->setEndValue(360.0);
    ringTurn->setDuration(900);
    ringTurn->setLoopCount(-1);
    connect(ringTurn, &QVariantAnimation::valueChanged, importButton,
            [importButton](const QVariant &angle) {
                const qreal dpr = importButton->devicePixelRatioF();
                // The pixmap is created in device pixels and then told its scale: at a ratio of 2
                // it holds 32 x 32 pixels, while the drawing below still counts in 16 x 16 units.
                // This keeps the ring sharp.
                QPixmap ring(QSize(16, 16) * dpr);
                ring.setDevicePixelRatio(dpr);
                ring.fill(Qt::transparent);
                QPainter p(&ring);
                p.setRenderHint(QPainter::Antialiasing);
                QPen pen(Qt::white, 2);
                pen.setCapStyle(Qt::RoundCap);
                p.setPen(pen);
                p.drawArc(QRectF(2, 2, 12, 12), int(-angle.toDouble() * 16), 270 * 16);
                // The painter has to let go of the pixmap before it is turned into an icon.
                p.end();
                importButton->setIcon(QIcon(ring));
            });
    const auto showImporting = [importButton, ringTurn](bool on) {
        if (on) {
            ringTurn->start();
        } else {
            // Stopping comes first, since another step of the animation would paint the ring over
            // the restored icon.
            ringTurn->stop();
            importButton->setIcon(KvoIcons::icon(KvoGlyph::download, Qt::white, 16));
        }
        importButton->setProperty("importing", on);
    };
    // The button is the context, so the connection disappears with this form and a later one makes
    // its own.
    connect(photos_, &LocationPhotos::importingChanged, importButton, showImporting);
    if (importing) showImporting(true);
    if (hooks().importDropbox)
        connect(importButton, &QPushButton::clicked, this, [this] { hooks().importDropbox(this); });
    link->addWidget(importButton, 0, Qt::AlignBottom);
    column->addWidget(linkRow);
    auto *linkHint = textLabel(
        PickerTexts::pick(h,
                          "Illessz be egy Dropbox megosztott mappa-linket — a benne lévő képek a "
                          "galériához adódnak.",
                          "Paste a Dropbox shared folder link — its images are added to the "
                          "gallery."),
        11, 400, form);
    linkHint->setWordWrap(true);
    linkHint->setContentsMargins(4, 0, 0, 0);
    setInk(linkHint, KvoInk::muted());
    column->addSpacing(-6);
    column->addWidget(linkHint);

    auto *upload = new QPushButton(KvoIcons::icon(KvoGlyph::monitor, KvoInk::text2(), 16),
                                   PickerTexts::pick(h, "Feltöltés a gépről", "Upload from desktop"),
                                   form);
    upload->setObjectName(QStringLiteral("uploadFromDesktop"));
    upload->setProperty(kvoButtonProperty, KvoButton::outlined);
    upload->setEnabled(!importing);
    if (hooks().uploadFromDesktop)
        connect(upload, &QPushButton::clicked, this, [this] { hooks().uploadFromDesktop(this); });
    // A button served by a hook is passed as null, so that LocationPhotos does not attach its own
    // action to it as well.
    photos_->bindAddButtons(dropboxCtrl, hooks().importDropbox ? nullptr : importButton,
                            hooks().uploadFromDesktop ? nullptr : upload);
    column->addWidget(upload, 0, Qt::AlignLeft);
    return form;
}

// ---- Operations

void LocationDetailDialog::startEditing() {
    if (editing) return;
    // The fields are not filled here. They already match what is shown, because their creation, a
    // cancel and a successful save each leave them so.
    editing = true;
    refreshDetails();
    refreshEditState();
}

void LocationDetailDialog::cancelEditing() {
    // Cancelling is refused during a save: the typed values are already on their way to storage,
    // and restoring the old ones would leave the dialog showing something else than the stored
    // row.
    if (!editing || saving) return;
    cimCtrl->setText(cim.value_or(QString()));
    nevCtrl->setText(tulajdonosNev.value_or(QString()));
    kontaktCtrl->setText(tulajdonosKontakt.value_or(QString()));
    leirasCtrl->setPlainText(leiras.value_or(QString()));
    // Scenes have no shown copy of their own, so they come back from the row, as do the
    // coordinates below, which a map pick may have changed.
    jelenetekCtrl->setPlainText(loc.jelenetek.value_or(QString()));
    lat = loc.lat;
    lng = loc.lng;
    editing = false;
    refreshDetails();
    refreshEditState();
}

bool LocationDetailDialog::hasUnsavedEdits() const {
    // A save under way stores what was typed; closing then does not ask.
    if (!editing || saving || !cimCtrl) return false;
    // Compares without surrounding blanks and treats an absent value as empty text, so a trailing
    // space or an untouched empty field does not count as an edit. The Dropbox link is not
    // compared, since saveDetails() does not store it.
    auto same = [](const QString &typed, const std::optional<QString> &saved) {
        return typed.trimmed() == saved.value_or(QString()).trimmed();
    };
    return !same(cimCtrl->text(), cim) || !same(nevCtrl->text(), tulajdonosNev) ||
           !same(kontaktCtrl->text(), tulajdonosKontakt) ||
           !same(leirasCtrl->toPlainText(), leiras) ||
           !same(jelenetekCtrl->toPlainText(), loc.jelenetek) || lat != loc.lat || lng != loc.lng;
}

// Keeps the pick in the dialog only. Until it is saved it differs from `loc`, which is how
// hasUnsavedEdits() notices it and cancelEditing() undoes it.
void LocationDetailDialog::setCoordinates(std::optional<double> newLat,
                                          std::optional<double> newLng) {
    lat = newLat;
    lng = newLng;
}

// Writes the form and afterwards brings the shown fields and `loc` in line with it. The dialog
// stays in editing until the write succeeds, so a failure leaves the form open; askBeforeClose()
// reads `editing` afterwards to tell the two outcomes apart.
QCoro::Task<> LocationDetailDialog::saveDetails() {
    if (saving) co_return;
    QPointer<LocationDetailDialog> self(this);
    saving = true;
    refreshEditState();
    // Everything is copied before the await. Typing that goes on during the write changes neither
    // what is stored nor what is taken over afterwards.
    LocationDetails details;
    details.pontosCim = cimCtrl->text();
    details.tulajdonosNev = nevCtrl->text();
    details.tulajdonosKontakt = kontaktCtrl->text();
    details.jelenetek = jelenetekCtrl->toPlainText();
    details.leiras = leirasCtrl->toPlainText();
    details.lat = lat;
    details.lng = lng;
    const qint64 id = loc.id;
    const std::shared_ptr<LocationService> service = svc;
    std::exception_ptr failure;
    bool written = false;
    try {
        co_await service->updateDetails(id, details);
        written = true;
        if (!self || !self->stillOpen()) co_return;
        cim = nonBlank(*details.pontosCim);
        tulajdonosNev = nonBlank(*details.tulajdonosNev);
        tulajdonosKontakt = nonBlank(*details.tulajdonosKontakt);
        leiras = nonBlank(details.leiras);
        loc.pontos_cim = cim;
        // The general place name follows the exact address only when there is one. Clearing the
        // address removes `pontos_cim` but leaves `hely` as it was.
        if (cim) loc.hely = cim;
        loc.tulajdonos_nev = tulajdonosNev;
        loc.tulajdonos_kontakt = tulajdonosKontakt;
        loc.jelenetek = nonBlank(details.jelenetek);
        loc.leiras = leiras;
        loc.lat = details.lat;
        loc.lng = details.lng;
        // Both flags are reset before the refresh calls, which choose between view and form and
        // set the buttons by them.
        editing = false;
        saving = false;
        refreshDetails();
        refreshEditState();
        if (onChanged) onChanged();
        showSnackBar(this, PickerTexts::pick(hu(), "Mentve", "Saved"));
    } catch (...) {
        failure = std::current_exception();
    }
    // A successful save also passes here and ends, as there is no failure. Otherwise the message
    // is shown only if the dialog is still there to show it.
    if (!failure || !self || !stillOpen()) co_return;
    (void)written;
    saving = false;
    refreshEditState();
    // A refusal: the form keeps what was typed (without a connection the save is queued).
    showSnackBar(this, PickerTexts::pick(hu(), "Mentés sikertelen: ", "Save failed: ") +
                           errorText(failure));
}

// Makes a photo of the gallery the cover without rebuilding the strip: only the frames are marked
// anew. `cover` is set before photos_ is told, so if that reports a change, applyPhotos() finds
// both covers equal and stops instead of calling back here.
void LocationDetailDialog::selectPhoto(const QString &url) {
    if (!gallery.contains(url)) return;
    cover = url;
    picture_->setUrl(url, kDecodeWidth);
    for (DetailThumb *thumb : thumbs_) thumb->setCurrent(thumb->url() == url);
    photos_->setCover(url);
}

void LocationDetailDialog::applyPhotos() {
    // A changed list needs a full rebuild of the strip, and then the cover is taken over as it is.
    // When only the cover moved, selecting it is enough; a missing cover with an unchanged list is
    // left alone.
    if (photos_->gallery() != gallery) {
        gallery = photos_->gallery();
        cover = photos_->cover();
        refreshPhotos();
    } else if (photos_->cover() != cover) {
        if (photos_->cover()) selectPhoto(*photos_->cover());
    }
}

bool LocationDetailDialog::mayPublish() const { return stock_ && stock_->canPublish(); }

// Drops empty and repeated addresses, keeping the first of each: "a", "", "b", "a" becomes "a",
// "b". The cover stays if it is still in the list; otherwise the first photo takes its place, or
// none when the list is empty.
void LocationDetailDialog::setGallery(QStringList urls) {
    QStringList unique;
    for (const QString &u : urls) {
        if (!u.isEmpty() && !unique.contains(u)) unique.append(u);
    }
    gallery = unique;
    if (!cover || !gallery.contains(*cover))
        cover = gallery.isEmpty() ? std::nullopt : std::optional<QString>(gallery.first());
    refreshPhotos();
}

void LocationDetailDialog::openGallery(const QString &url, bool grid) {
    if (hooks().openGallery) {
        hooks().openGallery(this, url, grid);
        return;
    }
    // The gallery is opened without an address, so the photo to start from has to be passed on as
    // the cover beforehand.
    photos_->setCover(url);
    photos_->openGallery(grid);
}

void LocationDetailDialog::copyImageLink() {
    if (!cover) return;
    // The address is copied exactly as the gallery holds it.
    QGuiApplication::clipboard()->setText(*cover);
    showSnackBar(this, PickerTexts::pick(hu(), "Kép link másolva", "Image link copied"));
}

QCoro::Task<> LocationDetailDialog::writeContract() {
    // Reads the newest map when the write starts, so the last one asked for is the one stored.
    QPointer<LocationDetailDialog> self(this);
    const QJsonObject copy = contractStatus;
    const std::shared_ptr<LocationService> service = svc;
    co_await service->setContractStatus(loc.id, copy);
    // What a failed choice later goes back to.
    if (self && stageRows_) stageRows_->setStored(copy);
}

QCoro::Task<> LocationDetailDialog::onContractChanged(QJsonObject *map) {
    (void)map;  // the very map `contractStatus`, changed in place
    QPointer<LocationDetailDialog> self(this);
    // A failed write leaves the coroutine here by its exception, so the row, the status line and
    // the opener are not touched.
    co_await contractWrites.request();
    if (!self || !stillOpen()) co_return;
    // Takes the stored map and not `contractStatus`, which may already contain a newer choice
    // whose write is still to come.
    loc.contractStatus = stageRows_->stored();
    statusLine_->setContractStatus(loc.contractStatus);
    if (onChanged) onChanged();
}

// ---- Closing

void LocationDetailDialog::done(int code) {
    closed_ = true;
    QDialog::done(code);
}

// Escape, the close button and the back button arrive here. Without unsaved edits the dialog
// closes at once; otherwise it stays open and the question decides. `closing_` marks a close that
// has already been decided, and `asking_` keeps a second Escape from opening a second question.
void LocationDetailDialog::reject() {
    if (closing_ || !hasUnsavedEdits()) {
        QDialog::reject();
        return;
    }
    if (asking_) return;
    launchBound(this, QStringLiteral("location details"), [this] { return askBeforeClose(); });
}

QCoro::Task<> LocationDetailDialog::askBeforeClose() {
    QPointer<LocationDetailDialog> self(this);
    asking_ = true;
    // The question is a child of this dialog and may be destroyed with it during the await, so it
    // is held by a guarded pointer and tested before use.
    QPointer<QDialog> ask = new QDialog(this);
    ask->setObjectName(QStringLiteral("unsavedDialog"));
    ask->setWindowTitle(kestrova::tr(QStringLiteral("Mentetlen módosítások")));
    auto *column = new QVBoxLayout(ask);
    auto *text = new QLabel(kestrova::tr(QStringLiteral(
                                "A helyszín adatai nincsenek elmentve. Mentsük a változásokat?")),
                            ask);
    text->setWordWrap(true);
    column->addWidget(text);
    auto *buttons = new QDialogButtonBox(ask);
    auto *discard = buttons->addButton(kestrova::tr(QStringLiteral("Elvetés")),
                                       QDialogButtonBox::DestructiveRole);
    discard->setObjectName(QStringLiteral("discardEdits"));
    discard->setProperty(kvoButtonProperty, KvoButton::text);
    auto *save = buttons->addButton(kestrova::tr(QStringLiteral("Mentés")),
                                    QDialogButtonBox::AcceptRole);
    save->setObjectName(QStringLiteral("saveEdits"));
    save->setProperty(kvoButtonProperty, KvoButton::filled);
    // Code 2 keeps discarding apart from saving, which gives Accepted (1), and from dismissing the
    // question, which gives Rejected (0). In the last case nothing below applies and editing goes
    // on.
    connect(discard, &QPushButton::clicked, ask, [ask] { ask->done(2); });
    connect(buttons, &QDialogButtonBox::accepted, ask, &QDialog::accept);
    column->addWidget(buttons);
    ask->open();
    const int code = co_await DialogFinished(ask);
    if (ask) ask->deleteLater();
    if (!self) co_return;
    asking_ = false;
    if (code == 2) {
        closing_ = true;
        // Calls the base class directly, since the decision has been made and this dialog's own
        // reject() need not ask again.
        QDialog::reject();
    } else if (code == QDialog::Accepted) {
        co_await saveDetails();
        if (!self) co_return;
        // saveDetails() reports a failure itself and does not throw it. Still being in editing is
        // the sign that nothing was saved, and the dialog then stays open with the typed text.
        if (!editing) {  // saved
            closing_ = true;
            QDialog::reject();
        }
    }
}

// ---- Size

void LocationDetailDialog::fitToWindow() {
    QWidget *win = parentWidget() ? parentWidget()->window() : nullptr;
    QRect avail = win ? win->geometry()
                      : (screen() ? screen()->availableGeometry() : QRect(0, 0, 1280, 900));
    // Leaves 16 px free on each side, within 320 and 760 px. A window 1000 px wide gives 760, one
    // of 600 gives 568, and one of 300 gives 320, the lower limit being applied first.
    const int width = std::min(kMaxWidth, std::max(320, avail.width() - 32));
    const int maxHeight = int(avail.height() * 0.94);
    QWidget *content = scroll_->widget();
    // Wrapped texts get taller as the width shrinks, so the height is asked for at the chosen
    // width. The layout answers -1 when its height does not depend on the width, and then the size
    // hint serves.
    const int byWidth = content->layout() ? content->layout()->heightForWidth(width) : -1;
    const int contentHeight = byWidth > 0 ? byWidth : content->sizeHint().height();
    const int want = contentHeight + bottomBar_->sizeHint().height();
    // The height is that of the content plus the bar, up to 94 percent of the window: at 900 px
    // that is 846. Longer content scrolls. The maximum set below lets the user shrink the dialog
    // but not enlarge it beyond these limits.
    resize(width, std::min(maxHeight, want));
    setMaximumSize(kMaxWidth, maxHeight);
}

void LocationDetailDialog::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    // Fits the size at the first showing only, so a size chosen by the user survives hiding and
    // showing again.
    if (!fitted_) {
        fitted_ = true;
        fitToWindow();
    }
}

void LocationDetailDialog::changeEvent(QEvent *event) {
    QDialog::changeEvent(event);
}

// ---- Header operations

QCoro::Task<std::optional<QString>> LocationDetailDialog::askText(QString objectName, QString title,
                                                                  QString label, QString initial,
                                                                  QString okText) {
    // Asks for one line of text. The result is absent when the question is cancelled and may be
    // empty when it is confirmed blank. The callers depend on the difference: renameLocation()
    // ignores an empty answer, while editJelleg() takes it as the wish to clear the value.
    QPointer<QDialog> ask = new QDialog(this);
    ask->setObjectName(objectName);
    ask->setWindowTitle(title);
    auto *column = new QVBoxLayout(ask);
    auto *heading = textLabel(title, 16, 700, ask);
    column->addWidget(heading);
    auto *caption = textLabel(label, 11.5, 600, ask);
    setInk(caption, KvoInk::muted());
    column->addWidget(caption);
    auto *field = new QLineEdit(initial, ask);
    field->setObjectName(QStringLiteral("askField"));
    column->addWidget(field);
    addAnswerButtons(ask, column, okText, QStringLiteral("askCancel"), QStringLiteral("askOk"));
    connect(field, &QLineEdit::returnPressed, ask, &QDialog::accept);
    ask->resize(360, ask->sizeHint().height());
    // open() returns at once and the coroutine waits for the end of the dialog, so the event loop
    // goes on and this dialog may even be destroyed meanwhile.
    ask->open();
    field->setFocus();
    const int code = co_await DialogFinished(ask);
    std::optional<QString> answer;
    // The field belongs to the question, so it may be read only while the question still exists.
    if (ask) {
        if (code == QDialog::Accepted) answer = field->text().trimmed();
        ask->deleteLater();
    }
    co_return answer;
}

QCoro::Task<> LocationDetailDialog::renameLocation() {
    QPointer<LocationDetailDialog> self(this);
    const std::optional<QString> text = co_await askText(
        QStringLiteral("renameDialog"), kestrova::tr(QStringLiteral("Helyszín átnevezése")),
        kestrova::tr(QStringLiteral("Új név")), displayNev.value_or(loc.displayNev()),
        kestrova::tr(QStringLiteral("Átnevezés")));
    if (!self || !text || text->isEmpty()) co_return;
    const std::shared_ptr<LocationService> service = svc;
    // Works on a copy of the row, so the value handed to the service cannot change or vanish
    // during the await.
    const Location current = loc;
    try {
        co_await service->rename(current, *text);
    } catch (...) {
        const QString what = errorText(std::current_exception());
        if (self && stillOpen()) showSnackBar(this, what);
        co_return;
    }
    if (!self) co_return;
    if (stillOpen()) {
        // A location with a code name is shown by it, so the new name replaces that one; otherwise
        // it replaces the plain name. `loc` must follow the same choice, as deleteLocation() and
        // openContractFolder() take the name from it.
        if (!trimmed(loc.kodnev).isEmpty()) loc.kodnev = *text;
        else loc.nev = *text;
        displayNev = *text;
        refreshTitle();
    }
    // Runs even if the dialog was closed during the write, as long as the object still exists,
    // because the opener's list then shows an outdated name.
    if (onChanged) onChanged();
}

QCoro::Task<> LocationDetailDialog::editJelleg() {
    QPointer<LocationDetailDialog> self(this);
    const std::optional<QString> text = co_await askText(
        QStringLiteral("jellegDialog"), kestrova::tr(QStringLiteral("Jelleg átírása")),
        kestrova::tr(QStringLiteral("Jelleg (pl. villa, erdő, gyár)")), loc.jelleg.value_or(QString()),
        kestrova::tr(QStringLiteral("Mentés")));
    if (!self || !text) co_return;
    const std::shared_ptr<LocationService> service = svc;
    co_await service->setJelleg(loc.id, *text);  // a failure goes to the error reporter
    if (!self) co_return;
    if (stillOpen()) {
        // Blank text clears the type, and the refresh then leaves its row out. If the form is open
        // at that moment, it is rebuilt around the same fields and keeps what was typed.
        loc.jelleg = nonBlank(*text);
        refreshDetails();
    }
    if (onChanged) onChanged();
}

QCoro::Task<> LocationDetailDialog::addSet() {
    QPointer<LocationDetailDialog> self(this);
    QStringList suggestions;
    // Names the location already has are not offered again.
    for (const QString &name : std::as_const(allSetNames)) {
        if (!sets.contains(name)) suggestions << name;
    }
    QPointer<QDialog> ask = new QDialog(this);
    ask->setObjectName(QStringLiteral("addSetDialog"));
    ask->setWindowTitle(kestrova::tr(QStringLiteral("Set hozzáadása")));
    ask->setFixedWidth(340);
    auto *column = new QVBoxLayout(ask);
    column->addWidget(textLabel(kestrova::tr(QStringLiteral("Set hozzáadása")), 16, 700, ask));
    auto *caption = textLabel(QStringLiteral("Set neve (pl. KONYHA)"), 11.5, 600, ask);
    setInk(caption, KvoInk::muted());
    column->addWidget(caption);
    auto *field = new QLineEdit(ask);
    field->setObjectName(QStringLiteral("askField"));
    field->setInputMethodHints(Qt::ImhUppercaseOnly);
    column->addWidget(field);
    // Shared between the handlers of the suggestion buttons and the code after the await, which
    // reads it once the question has closed.
    auto chosen = std::make_shared<QString>();
    if (!suggestions.isEmpty()) {
        column->addSpacing(10);
        auto *line = textLabel(kestrova::tr(QStringLiteral("A produkcióban már használt setek:")), 11,
                               400, ask);
        setInk(line, KvoInk::muted());
        column->addWidget(line);
        column->addSpacing(6);
        auto *scroll = new QScrollArea(ask);
        scroll->setObjectName(QStringLiteral("setSuggestions"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setMaximumHeight(160);
        auto *box = new QWidget;
        auto *flow = new PoolFlowLayout(box, 6);
        for (const QString &name : suggestions) {
            auto *chip = new QPushButton(name, box);
            chip->setObjectName(QStringLiteral("setSuggestion"));
            chip->setProperty(kvoButtonProperty, KvoButton::outlined);
            chip->setFont(KvoFonts::font(KvoFonts::body(), 11.5, 600));
            connect(chip, &QPushButton::clicked, ask, [ask, chosen, name] {
                *chosen = name;
                // Code 3 tells a picked suggestion from a confirmed text field, so the field is
                // not read when a suggestion was clicked.
                ask->done(3);
            });
            flow->addWidget(chip);
        }
        scroll->setWidget(box);
        column->addWidget(scroll);
    }
    addAnswerButtons(ask, column, kestrova::tr(QStringLiteral("Hozzáadás")),
                     QStringLiteral("askCancel"), QStringLiteral("askOk"));
    connect(field, &QLineEdit::returnPressed, ask, &QDialog::accept);
    ask->open();
    field->setFocus();
    const int code = co_await DialogFinished(ask);
    QString answer;
    if (ask) {
        if (code == QDialog::Accepted) answer = field->text().trimmed();
        else if (code == 3) answer = *chosen;
        ask->deleteLater();
    }
    if (!self || !stillOpen()) co_return;
    // A cancelled question leaves the answer empty, and addSetNamed() ignores that.
    co_await addSetNamed(answer);
}

QCoro::Task<> LocationDetailDialog::addSetNamed(QString name) {
    name = name.trimmed();
    // Names are compared exactly, with upper and lower case told apart: "Konyha" can stand beside
    // "KONYHA".
    if (name.isEmpty() || sets.contains(name)) co_return;
    // The chip appears before the write is done; saveSets() takes it back if the write fails.
    // Removing and moving sets work the same way.
    sets.append(name);
    refreshSets();
    co_await saveSets();
}

QCoro::Task<> LocationDetailDialog::removeSet(QString name) {
    // Nothing is written when the name is already gone, for example after a second click on a chip
    // that is about to disappear.
    if (!sets.removeOne(name)) co_return;
    refreshSets();
    co_await saveSets();
}

QCoro::Task<> LocationDetailDialog::dropSet(QString dragged, QString target) {
    // Ignores a chip dropped on itself and a name that is not in this location's list.
    if (dragged == target || !sets.contains(dragged)) co_return;
    sets = LocationSetChip::moveBefore(sets, dragged, target);
    refreshSets();
    co_await saveSets();
}

QCoro::Task<> LocationDetailDialog::writeSets() {
    // The newest list when the write starts.
    const QStringList list = sets;
    const std::shared_ptr<LocationService> service = svc;
    QPointer<LocationDetailDialog> self(this);
    // If this throws, storedSets below is not touched, and the exception reaches saveSets()
    // through the request.
    co_await service->setSets(loc.id, list);
    if (self) {
        // Built from the list that was sent and not from `sets`, which the user may have changed
        // during the write. Names are trimmed and blank ones left out.
        storedSets.clear();
        for (const QString &n : list) {
            if (!n.trimmed().isEmpty()) storedSets << n.trimmed();
        }
    }
}

QCoro::Task<> LocationDetailDialog::saveSets() {
    QPointer<LocationDetailDialog> self(this);
    std::exception_ptr failure;
    try {
        co_await setWrites.request();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        // Show what is stored, not what failed.
        if (stillOpen() && !setWrites.hasWaiting() && !setWrites.isRunning()) {
            sets = storedSets;
            refreshSets();
        }
        if (stillOpen()) showSnackBar(this, errorText(failure));
        co_return;
    }
    if (onChanged) onChanged();
}

QCoro::Task<> LocationDetailDialog::deleteLocation() {
    QPointer<LocationDetailDialog> self(this);
    QPointer<QDialog> ask = new QDialog(this);
    ask->setObjectName(QStringLiteral("deleteDialog"));
    const QString title = QStringLiteral("Törlöd: ") + loc.displayNev() + QStringLiteral("?");
    ask->setWindowTitle(title);
    auto *column = new QVBoxLayout(ask);
    column->addWidget(textLabel(title, 16, 700, ask));
    auto *text = textLabel(kestrova::tr(QStringLiteral(
                               "A helyszín kikerül a poolból. A recce-tervek megmaradnak, de a "
                               "pool-kapcsolatuk megszűnik.")),
                           13, 400, ask);
    text->setWordWrap(true);
    column->addWidget(text);
    kvoDangerButton(addAnswerButtons(ask, column, kestrova::tr(QStringLiteral("Törlés")),
                                     QStringLiteral("deleteCancel"),
                                     QStringLiteral("deleteConfirm"))
                        .accept);
    ask->resize(380, ask->sizeHint().height());
    ask->open();
    const int code = co_await DialogFinished(ask);
    if (ask) ask->deleteLater();
    // Only a confirmed question in a dialog that is still open goes on; everything before this has
    // changed nothing.
    if (!self || !stillOpen() || code != QDialog::Accepted) co_return;
    const std::shared_ptr<LocationService> service = svc;
    // Copied before the await, because the callback is needed at the end even if the dialog and
    // its members no longer exist by then.
    const std::function<void()> changed = onChanged;
    try {
        co_await service->deleteOne(loc.id);
    } catch (...) {
        const QString what = errorText(std::current_exception());
        if (self && stillOpen()) showSnackBar(this, QStringLiteral("Törlés hiba: ") + what);
        co_return;
    }
    if (self && stillOpen()) {
        // Marks the close as decided: unsaved edits of a deleted location have nowhere to go, so
        // there is no question about them.
        closing_ = true;
        QDialog::reject();
    }
    // The location is gone: the opener reloads even when the dialog was closed meanwhile.
    if (changed) changed();
}

// ---- Folder and contract

QCoro::Task<> LocationDetailDialog::setFolder(std::optional<QString> id) {
    QPointer<LocationDetailDialog> self(this);
    // Keeps the previous folder for the case that the write fails. The picker changes at once,
    // before the service has answered.
    const std::optional<QString> before = folderId;
    folderId = id;
    folderPicker_->showState(folders, folderId);
    const std::shared_ptr<LocationService> service = svc;
    try {
        co_await service->setLocationFolder(loc.id, id);
    } catch (...) {
        const QString what = errorText(std::current_exception());
        if (!self || !stillOpen()) co_return;
        // Back to what is stored.
        if (folderId == id) {
            folderId = before;
            folderPicker_->showState(folders, folderId);
        }
        showSnackBar(this, what);
        co_return;
    }
    if (!self) co_return;
    // The row takes the folder over only after it is stored; until then `folderId` alone carries
    // the choice.
    loc.folder_id = id;
    if (onChanged) onChanged();
}

// Returns the id of the new folder, or nothing when the question was cancelled, the name was left
// blank, the creation failed or the answer holds no id. The caller treats all of these alike and
// puts the picker back.
QCoro::Task<std::optional<QString>> LocationDetailDialog::createFolder() {
    QPointer<LocationDetailDialog> self(this);
    const bool h = hu();
    const std::optional<QString> name = co_await askText(
        QStringLiteral("newFolderDialog"), PickerTexts::pick(h, "Új mappa", "New folder"),
        PickerTexts::pick(h, "Mappa neve", "Folder name"), QString(),
        PickerTexts::pick(h, "Mentés", "Save"));
    if (!self || !name || name->isEmpty()) co_return std::nullopt;
    const std::shared_ptr<LocationService> service = svc;
    const auto team = currentTeam().value();
    const QString teamId = team ? team->id : QString();
    const QString folderName = *name;
    QJsonObject row;
    try {
        QCoro::Task<QJsonObject> creating = service->createFolder(folderName, teamId, std::nullopt);
        row = co_await creating;
    } catch (...) {
        co_return std::nullopt;  // silently, as the picker keeps its choice
    }
    if (!self) co_return std::nullopt;
    // The picker lists the new folder at once; the opener's reload brings the rest.
    folders.append(row);
    if (onChanged) onChanged();
    // Going through a variant gives text for an id stored as a string as well as for a number, so
    // 12 becomes "12"; toString() on the JSON value itself would give empty text for a number.
    const QString id = row.value(QStringLiteral("id")).toVariant().toString();
    if (id.isEmpty()) co_return std::nullopt;
    co_return id;
}

QCoro::Task<> LocationDetailDialog::openContractFolder() {
    const QString name = loc.displayNev();
    if (name.isEmpty()) co_return;
    const std::shared_ptr<LocationService> service = svc;
    QCoro::Task<> ensuring = service->ensureContractFolder(name, true);
    // The folder is made sure of before the documents view is sent there. If this throws, neither
    // request below is made and the view stays where it is.
    co_await ensuring;
    // The path is set before the tab is requested, so it is already in place when the view comes
    // to the front.
    docsPathRequest().set(LocationService::contractFolderRel(name));
    shellTabRequest().set(QStringLiteral("docs"));
}

void LocationDetailDialog::setHighlight(bool on) {
    contractHighlight = on;
    // Counts how often the highlight was switched on; switching it off does not count.
    if (on) ++contractFlashes_;
    // The animation is created at the first use and then serves both directions, so its handler is
    // connected just once.
    if (!highlightAnim_) {
        highlightAnim_ = new QVariantAnimation(this);
        highlightAnim_->setDuration(300);
        connect(highlightAnim_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            // Runs from 0 to 1 and back. The background reaches at most 9 percent alpha and the
            // bar at the left becomes fully opaque; halfway they are at 4.5 and 50 percent.
            const qreal t = v.toReal();
            QColor primary = palette().color(QPalette::Highlight);
            QColor back = primary;
            back.setAlphaF(0.09 * t);
            QColor bar = primary;
            bar.setAlphaF(t);
            contractBox_->setStyleSheet(
                QStringLiteral("QWidget#contractBox { background: %1; border-left: 3px solid %2;"
                               " border-radius: 12px; }")
                    .arg(back.name(QColor::HexArgb), bar.name(QColor::HexArgb)));
        });
    }
    // Stopped before the values are exchanged, so that a fade still under way cannot go on towards
    // its old end.
    highlightAnim_->stop();
    highlightAnim_->setStartValue(on ? 0.0 : 1.0);
    highlightAnim_->setEndValue(on ? 1.0 : 0.0);
    highlightAnim_->start();
}

void LocationDetailDialog::szerzodesreUgrik() {
    QPointer<LocationDetailDialog> self(this);
    // The constructor calls this before the dialog has been shown, so nothing has a position yet.
    // The first timer waits for the event loop and the second gives the layout another 120 ms to
    // settle.
    QTimer::singleShot(0, this, [this, self] {
        QTimer::singleShot(120, this, [this, self] {
            if (!self || !stillOpen()) return;
            // Laid out: shown and given its place inside the scrolled column.
            if (!contractBox_->isVisible() || contractBox_->height() <= 0) return;
            QScrollBar *bar = scroll_->verticalScrollBar();
            // The position is measured within the scrolled content, whose top is scroll value 0,
            // so it can be used as a scroll value directly.
            const int top = contractBox_->mapTo(scroll_->widget(), QPoint(0, 0)).y();
            // Leaves 6 percent of the view free above the section: with a view of 700 px and the
            // section at 900, the target is 900 - 42 = 858. The clamp holds it within the bar's
            // range when the section is close to either end.
            const int target = std::clamp(top - int(scroll_->viewport()->height() * 0.06),
                                          bar->minimum(), bar->maximum());
            auto *scrollAnim = new QVariantAnimation(this);
            scrollAnim->setDuration(420);
            scrollAnim->setEasingCurve(QEasingCurve::OutCubic);
            scrollAnim->setStartValue(bar->value());
            scrollAnim->setEndValue(target);
            connect(scrollAnim, &QVariantAnimation::valueChanged, bar,
                    [bar](const QVariant &v) { bar->setValue(v.toInt()); });
            // The highlight waits until the scrolling has ended. It takes 300 ms to fade in and is
            // told to fade out 1700 ms after it began, so it stands in full for about 1.4 seconds.
            connect(scrollAnim, &QVariantAnimation::finished, this, [this, self] {
                if (!self || !stillOpen()) return;
                setHighlight(true);
                QTimer::singleShot(1700, this, [this, self] {
                    if (self && stillOpen()) setHighlight(false);
                });
            });
            // Each jump makes its own animation, which deletes itself when it stops; no pointer to
            // it is kept.
            scrollAnim->start(QAbstractAnimation::DeleteWhenStopped);
        });
    });
}
