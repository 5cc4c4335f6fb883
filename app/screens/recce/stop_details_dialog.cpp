/*
 * Builds three dialogs for editing one stop: its texts and address, its picture, and its travel
 * time. None of them changes the stop; each fills its widgets from what it is given, closes with a
 * result code, and leaves the caller to read the values. In the details dialog an address edit
 * restarts a pause timer, the timer starts a search, and a serial number decides whether the
 * answer may still be shown. A suggestion or a map result writes the address and its point
 * together, and typing drops the point again. The picture chooser stores its choice before it
 * closes, and the travel dialog tells its three buttons apart by the result code alone.
 */
#include "screens/recce/stop_details_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "l10n/i18n_runtime.h"
#include "screens/locations/location_address_picker.h"
#include "screens/locations/picker_texts.h"
#include "services/frame/run_reported.h"
#include "theme/kvo_icons.h"
#include "theme/theme.h"
#include "widgets/dialog_wait.h"
#include "widgets/net_picture.h"

using PickerTexts::pick;

namespace {

// A push button in a dialog is auto-default unless told otherwise, so Enter could press whichever
// button has the focus. Turning that off leaves Enter to the one button that later gets
// setDefault(true).
QPushButton *button(const QString &text, const char *look, const QString &name, QWidget *parent) {
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setProperty(kvoButtonProperty, look);
    b->setAutoDefault(false);
    return b;
}

QLabel *caption(const QString &text, QWidget *parent) {
    auto *l = new QLabel(text, parent);
    l->setFont(KvoFonts::font(KvoFonts::body(), 11, 500));
    // The muted colour is read once, when the label is made, and name() writes it as #rrggbb, so
    // any transparency of the token is left out.
    l->setStyleSheet(QStringLiteral("color: %1;")
                         .arg(QColor::fromRgba(Kvo::t(parent).muted).name()));
    return l;
}

QLabel *title(const QString &text, QWidget *parent) {
    auto *l = new QLabel(text, parent);
    l->setObjectName(QStringLiteral("title"));
    l->setFont(KvoFonts::font(KvoFonts::body(), 16, 700));
    return l;
}

constexpr KvoGlyph kGallery = KvoGlyph::photoLibrary;
// The glyph is given by its code point because it is used here without a named KvoGlyph constant,
// so the cast must match the icon font in use.
constexpr KvoGlyph kBroken = static_cast<KvoGlyph>(0xF2EC);  // image-area-close

}  // namespace

// ---- Details

StopDetailsDialog::StopDetailsDialog(const RecceStop &stop, QWidget *parent) : QDialog(parent) {
    const bool hu = PickerTexts::hungarianAt(parent);
    setObjectName(QStringLiteral("stopDetailsDialog"));
    setWindowTitle(pick(hu, "Szerkesztés", "Edit"));
    setFixedWidth(480);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(22, 18, 22, 14);
    root->setSpacing(6);
    root->addWidget(title(pick(hu, "Szerkesztés", "Edit"), this));
    root->addSpacing(4);

    root->addWidget(caption(pick(hu, "Megnevezés (kódnév)", "Name (code name)"), this));
    name_ = new QLineEdit(stop.megnevezes, this);
    name_->setObjectName(QStringLiteral("nameField"));
    root->addWidget(name_);
    // Only the caption depends on the kind of stop: with a locationId the field holds a set name,
    // without one it holds scenes. Both are read from the same jelenet value and returned by the
    // same scene().
    root->addWidget(caption(stop.locationId ? pick(hu, "Set neve (kötelező)", "Set name (required)")
                                            : pick(hu, "Jelenetek", "Scenes"),
                            this));
    scene_ = new QLineEdit(stop.jelenet.value_or(QString()), this);
    scene_->setObjectName(QStringLiteral("sceneField"));
    root->addWidget(scene_);
    root->addWidget(caption(pick(hu, "Cím", "Address"), this));
    auto *row = new QHBoxLayout;
    address_ = new QLineEdit(stop.cim.value_or(QString()), this);
    address_->setObjectName(QStringLiteral("addressField"));
    row->addWidget(address_, 1);
    auto *map = new QToolButton(this);
    map->setObjectName(QStringLiteral("mapButton"));
    map->setToolTip(pick(hu, "Cím a térképről", "Address from map"));
    map->setIcon(KvoIcons::icon(KvoGlyph::place, QColor::fromRgba(Kvo::t(parent).muted), 20));
    row->addWidget(map);
    root->addLayout(row);
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("suggestions"));
    list_->setMaximumHeight(170);
    list_->setTextElideMode(Qt::ElideRight);
    list_->setWordWrap(false);
    // The list stays out of the layout until showHits has something to show, so an empty box never
    // separates the address from the buttons.
    list_->hide();
    root->addWidget(list_);
    root->addSpacing(8);
    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    auto *cancel = button(pick(hu, "Mégse", "Cancel"), KvoButton::text,
                          QStringLiteral("cancelButton"), this);
    auto *save = button(pick(hu, "Mentés", "Save"), KvoButton::filled,
                        QStringLiteral("saveButton"), this);
    actions->addWidget(cancel);
    actions->addWidget(save);
    root->addLayout(actions);

    // Single shot plus a start() on each edit makes a debounce: every start begins the interval
    // anew, so keys 200 ms apart give one search, 500 ms after the last of them.
    debounce_.setSingleShot(true);
    debounce_.setInterval(kSearchDebounceMs);
    // The search gets its own copy of the text and a fresh serial number. If the last edit left
    // serial_ at 5, this search carries 6; the next key makes it 7, and the answer for 6 is then
    // dropped in runSearch.
    connect(&debounce_, &QTimer::timeout, this, [this] {
        runReported(runSearch(pending_, ++serial_), QStringLiteral("stop address search"));
    });
    // textEdited fires for the user's typing but not for setText(). That is why chooseSuggestion
    // and pickOnMap can fill the field without starting a search or losing the point they set;
    // textChanged would break both.
    connect(address_, &QLineEdit::textEdited, this, &StopDetailsDialog::onAddressEdited);
    connect(list_, &QListWidget::itemClicked, this,
            [this](QListWidgetItem *item) { chooseSuggestion(list_->row(item)); });
    connect(map, &QToolButton::clicked, this,
            [this] { launchBound(this, QStringLiteral("stop map"), [this] { return pickOnMap(); }); });
    // Both buttons end in the overridden done(), through reject() and accept(), so the clean-up
    // there covers either way out.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(save, &QPushButton::clicked, this, &QDialog::accept);
    save->setDefault(true);  // Enter in any field saves
    name_->setFocus();
}

StopDetailsDialog::~StopDetailsDialog() = default;

QString StopDetailsDialog::name() const {
    return name_->text().trimmed();
}
QString StopDetailsDialog::scene() const {
    return scene_->text().trimmed();
}
QString StopDetailsDialog::address() const {
    return address_->text().trimmed();
}

// Every edit first cancels what belonged to the old text: the picked point, the waiting timer and
// any search under way. Only then is the new text judged. The length is taken after trimming, so "
// ab " counts as 2 and just empties the list, while "abc" starts the pause.
void StopDetailsDialog::onAddressEdited(const QString &text) {
    // The point was that of the address chosen before; kept after an edit, it would place the new
    // text at the old spot.
    picked_.reset();
    debounce_.stop();
    ++serial_;  // an answer under way is no longer wanted
    if (text.trimmed().size() < 3) {
        showHits({});
        return;
    }
    pending_ = text.trimmed();
    debounce_.start();
}

// The text is taken by value because the coroutine outlives the call that started it. The dialog
// can be gone when the answer comes, so after the wait members are reached only once the QPointer
// has been checked.
QCoro::Task<> StopDetailsDialog::runSearch(QString text, int serial) {
    QPointer<StopDetailsDialog> self(this);
    ++searches_;
    const QList<GeoResult> hits = co_await geocoder_.search(text, std::nullopt, 5);
    if (!self) co_return;
    // Counted before the stale check, so an answer that is thrown away still counts as ended and
    // the two counters can meet once the searches have come back.
    ++self->searchesEnded_;
    // An answer is shown only if the dialog is still open and no edit, newer search or map result
    // has raised the serial since. Without this a slow answer to "Bud" could replace the list for
    // "Budapest".
    if (self->closed_ || serial != self->serial_) co_return;
    self->showHits(hits);
}

// hits_ and the list rows are filled together in the same order, because chooseSuggestion uses the
// row number as an index into hits_. An empty list both clears and hides the suggestions.
void StopDetailsDialog::showHits(const QList<GeoResult> &hits) {
    hits_ = hits;
    list_->clear();
    for (const GeoResult &hit : hits) {
        auto *item = new QListWidgetItem(
            KvoIcons::icon(KvoGlyph::place, QColor::fromRgba(Kvo::t(this).muted), 16), hit.label);
        item->setToolTip(hit.label);
        list_->addItem(item);
    }
    list_->setVisible(!hits.isEmpty());
    // The height fits the rows, plus 6 pixels, up to 170. With rows of 24 pixels, 5 hits give 126;
    // with rows of 40 they would give 206 and are held at 170, where the list scrolls.
    if (!hits.isEmpty())
        list_->setFixedHeight(std::min(170, list_->sizeHintForRow(0) * int(hits.size()) + 6));
}

// Public, so the index may come from elsewhere than a click; one outside the current hits is
// ignored and leaves the address alone.
void StopDetailsDialog::chooseSuggestion(int index) {
    if (index < 0 || index >= hits_.size()) return;
    const GeoResult hit = hits_[index];
    // The inserted text comes from insertText(), which need not equal the label shown in the list.
    // The point is stored next to it so that address() and pickedPoint() describe the same place.
    address_->setText(hit.insertText());
    picked_ = hit.pos;
    showHits({});
}

QCoro::Task<> StopDetailsDialog::pickOnMap() {
    QPointer<StopDetailsDialog> self(this);
    const QString text = address_->text().trimmed();
    auto *picker = new LocationAddressPicker(text, std::nullopt, this);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once, so the result is waited for below while the event loop keeps
    // running.
    picker->open();
    co_await DialogFinished(picker);
    if (!self || !picker) co_return;
    const std::optional<LocationAddressPicker::Result> result = picker->result();
    // Without a result the address, the point and the suggestions stay as they were.
    if (!result) co_return;
    // A waiting or running search was for the text before the picker; stopping the timer and
    // raising the serial keeps its answer from opening the list under the address just taken.
    self->debounce_.stop();
    ++self->serial_;
    self->address_->setText(result->address);
    self->picked_ = result->pos;
    self->showHits({});
}

// Accept, reject and closing the window all pass through here. The flag is set before the base
// call, since that call tells listeners the dialog has finished, and from then on a late search
// answer must not touch the list.
void StopDetailsDialog::done(int code) {
    closed_ = true;
    debounce_.stop();
    QDialog::done(code);
}

// ---- Picture chooser

namespace {

// One tile of the chooser: 1.15 times as wide as high.
class Tile : public QWidget {
public:
    std::function<void()> onTap;
    Tile(QWidget *parent) : QWidget(parent) {
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    bool hasHeightForWidth() const override { return true; }
    // For example a width of 138 gives 120, which is the size hint below.
    int heightForWidth(int w) const override { return int(std::lround(w / 1.15)); }
    QSize sizeHint() const override { return {138, 120}; }

protected:
    // Fixing the height causes another resize event. The comparison ends it there: the width has
    // not changed, so the second pass finds the height already right.
    void resizeEvent(QResizeEvent *) override {
        if (height() != heightForWidth(width())) setFixedHeight(heightForWidth(width()));
    }
    void mouseReleaseEvent(QMouseEvent *e) override {
        // The release goes to the widget that took the press, even when the pointer has left it.
        // Checking the rectangle lets the user slide off the tile to call the click off.
        if (onTap && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
            onTap();
    }
};

}  // namespace

// The upload tile always takes the first cell, so an empty gallery still offers a way on. Every
// tile leads to choose(), with its own URL or with kUpload.
StopImageChooser::StopImageChooser(const QStringList &gallery, const QString &current,
                                   QWidget *parent)
    : QDialog(parent) {
    const bool hu = PickerTexts::hungarianAt(parent);
    const KvoTokens &t = Kvo::t(parent);
    setObjectName(QStringLiteral("stopImageChooser"));
    setWindowTitle(pick(hu, "Kép", "Picture"));
    setFixedWidth(640);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(18, 14, 18, 18);
    auto *head = new QHBoxLayout;
    auto *icon = new QLabel(this);
    icon->setPixmap(KvoIcons::pixmap(kGallery, QColor::fromRgba(t.text2), 20));
    head->addWidget(icon);
    auto *heading = new QLabel(pick(hu, "Válassz képet a helyszín galériájából",
                                    "Pick an image from the location's gallery"),
                               this);
    heading->setFont(KvoFonts::font(KvoFonts::body(), 15, 700));
    head->addWidget(heading, 1);
    auto *close = new QToolButton(this);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setIcon(KvoIcons::icon(KvoGlyph::close, QColor::fromRgba(t.muted), 18));
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    head->addWidget(close);
    root->addLayout(head);
    auto *grid = new QGridLayout;
    grid->setSpacing(8);
    auto *upload = new Tile(this);
    upload->setObjectName(QStringLiteral("uploadTile"));
    upload->setStyleSheet(QStringLiteral("border: 1px dashed %1; border-radius: 6px;")
                              .arg(QColor::fromRgba(Kvo::accent).name()));
    {
        auto *ul = new QVBoxLayout(upload);
        ul->addStretch(1);
        auto *i = new QLabel(upload);
        i->setPixmap(KvoIcons::pixmap(KvoGlyph::upload, QColor::fromRgba(Kvo::accent), 26));
        // The tile's style sheet has no selector, so its dashed border would also apply to the
        // labels inside; each of them switches it off for itself.
        i->setStyleSheet(QStringLiteral("border: none;"));
        ul->addWidget(i, 0, Qt::AlignCenter);
        auto *l = new QLabel(kestrova::tr(QStringLiteral("Feltöltés")), upload);
        l->setStyleSheet(QStringLiteral("border: none; color: %1;")
                             .arg(QColor::fromRgba(Kvo::accent).name()));
        l->setFont(KvoFonts::font(KvoFonts::body(), 12.5, 600));
        ul->addWidget(l, 0, Qt::AlignCenter);
        ul->addStretch(1);
    }
    upload->onTap = [this] { choose(kUpload); };
    grid->addWidget(upload, 0, 0);
    // Cell 0 is the upload tile. Four columns are filled row by row: the third picture is cell 3,
    // row 0 column 3, and the fourth is cell 4, row 1 column 0.
    int cell = 1;
    for (const QString &url : gallery) {
        auto *tile = new Tile(this);
        tile->setObjectName(QStringLiteral("pictureTile"));
        tile->setProperty("url", url);
        const bool isCurrent = url == current;
        tile->setProperty("current", isCurrent);
        auto *tl = new QVBoxLayout(tile);
        // The frame is the tile's own background showing around the picture, so its thickness is
        // set by the layout margins: 3 pixels of accent for the current picture, 1 of border
        // colour for the others.
        const int frame = isCurrent ? 3 : 1;
        tl->setContentsMargins(frame, frame, frame, frame);
        auto *picture = new NetPicture(tile);
        picture->setObjectName(QStringLiteral("picture"));
        tl->addWidget(picture);
        // A picture that cannot be loaded shows the broken-image icon.
        auto *broken = new QLabel(picture);
        broken->setObjectName(QStringLiteral("brokenIcon"));
        broken->setPixmap(KvoIcons::pixmap(kBroken, QColor(0x9E9E9E), 28));
        broken->setFixedSize(28, 28);
        broken->hide();
        // Centres the 28-pixel icon and shows it only in the Failed state. In a picture 138 wide
        // it stands at x = 55.
        auto place = [picture, broken] {
            broken->move((picture->width() - 28) / 2, (picture->height() - 28) / 2);
            broken->setVisible(picture->state() == NetPicture::State::Failed);
        };
        // Connected before setUrl(), so that a state change during that call is not missed; the
        // direct place() afterwards covers the case where no signal comes.
        connect(picture, &NetPicture::stateChanged, broken, place);
        // The layout gives the picture its real size only later, so the dialog watches its resize
        // events and centres the icon again in eventFilter.
        picture->installEventFilter(this);
        picture->setProperty("placeBroken", true);
        picture->setUrl(url, 400);
        place();
        tile->setStyleSheet(QStringLiteral("Tile, QWidget#pictureTile { background-color: %1; "
                                           "border-radius: 6px; }")
                                .arg(isCurrent ? QColor::fromRgba(Kvo::accent).name()
                                               : QColor::fromRgba(t.border).name()));
        tile->setAttribute(Qt::WA_StyledBackground);
        // The URL is captured by value; the loop's reference would not last until a click.
        tile->onTap = [this, url] { choose(url); };
        grid->addWidget(tile, cell / 4, cell % 4);
        ++cell;
    }
    // Equal stretch on all four columns, even unused ones, keeps a tile at a quarter of the width
    // when the gallery holds fewer than three pictures.
    for (int c = 0; c < 4; ++c) grid->setColumnStretch(c, 1);
    root->addLayout(grid);
}

// Only the place of the icon changes here; whether it shows stays with the state handler. The
// property marks the pictures this dialog watches, and the event is passed on so that the picture
// still handles its own resize.
bool StopImageChooser::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::Resize && watched->property("placeBroken").toBool()) {
        auto *picture = static_cast<QWidget *>(watched);
        if (auto *broken = picture->findChild<QLabel *>(QStringLiteral("brokenIcon")))
            broken->move((picture->width() - 28) / 2, (picture->height() - 28) / 2);
    }
    return QDialog::eventFilter(watched, event);
}

// The value is stored before accept(), because whoever waits for the dialog may read choice() as
// soon as it finishes. Closing in another way leaves choice() empty.
void StopImageChooser::choose(const QString &value) {
    choice_ = value;
    accept();
}

// ---- Manual drive

TravelDialog::TravelDialog(const RecceStop &stop, QWidget *parent) : QDialog(parent) {
    const bool hu = PickerTexts::hungarianAt(parent);
    setObjectName(QStringLiteral("travelDialog"));
    const QString heading = pick(hu, "Utazási idő átírása", "Override travel time");
    setWindowTitle(heading);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(22, 18, 22, 14);
    root->addWidget(title(heading, this));
    auto *fields = new QHBoxLayout;
    auto *minCol = new QVBoxLayout;
    minCol->addWidget(caption(QStringLiteral("min"), this));
    // Minutes are shown whole and a missing value as 0: 12.5 becomes 13. A missing distance leaves
    // its field empty instead, and a known one gets one decimal, 12.34 as "12.3".
    minutes_ = new QLineEdit(QString::number(std::llround(stop.travelPerc.value_or(0))), this);
    minutes_->setObjectName(QStringLiteral("minutesField"));
    minutes_->setFixedWidth(110);
    minCol->addWidget(minutes_);
    auto *kmCol = new QVBoxLayout;
    kmCol->addWidget(caption(QStringLiteral("km"), this));
    km_ = new QLineEdit(stop.travelKm ? QString::number(*stop.travelKm, 'f', 1) : QString(), this);
    km_->setObjectName(QStringLiteral("kmField"));
    km_->setFixedWidth(110);
    kmCol->addWidget(km_);
    fields->addLayout(minCol);
    fields->addSpacing(12);
    fields->addLayout(kmCol);
    fields->addStretch(1);
    root->addLayout(fields);
    root->addSpacing(10);
    auto *actions = new QHBoxLayout;
    // Going back to the computed drive only makes sense for a leg that was typed by hand, so
    // otherwise Reset cannot be answered.
    if (stop.travelManual) {
        auto *reset = button(pick(hu, "Vissza a számoltra", "Back to computed"), KvoButton::text,
                             QStringLiteral("resetButton"), this);
        connect(reset, &QPushButton::clicked, this, [this] { done(Reset); });
        actions->addWidget(reset);
    }
    actions->addStretch(1);
    auto *cancel = button(pick(hu, "Mégse", "Cancel"), KvoButton::text,
                          QStringLiteral("cancelButton"), this);
    auto *save = button(pick(hu, "Mentés", "Save"), KvoButton::filled,
                        QStringLiteral("saveButton"), this);
    // The codes of Answer go straight to done(). Cancelled is 0, the same as QDialog::Rejected, so
    // Escape and closing the window also read as Cancelled, and Save is 1, the same as Accepted.
    connect(cancel, &QPushButton::clicked, this, [this] { done(Cancelled); });
    connect(save, &QPushButton::clicked, this, [this] { done(Save); });
    save->setDefault(true);
    actions->addWidget(cancel);
    actions->addWidget(save);
    root->addLayout(actions);
    minutes_->setFocus();
}
