/*
 * Shows a gallery as a grid of square tiles, lets the user select pictures by URL and closes with
 * an outcome word. A tile only paints and reports taps; the dialog owns the selection. Each change
 * to the selection goes through toggle or toggleAll and ends in refresh, which pushes the new
 * state to the buttons and back to the tiles. The buttons end in finishWith, which stores "main",
 * "del" or an empty outcome before closing; the gallery list itself is not altered here.
 */
#include "screens/photos/gallery_manage_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "l10n/i18n_runtime.h"
#include "screens/photos/photo_tile_painter.h"
#include "services/photos/photo_picture_source.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/theme.h"

namespace {

constexpr QRgb kTeal = 0xFF0E7C7B;
// The same teal with alpha 0x55 (85 of 255), about one third opaque, so the picture stays visible
// under it.
constexpr QRgb kTealLayer = 0x550E7C7B;
constexpr QRgb kAmber = 0xFFDFA047;
constexpr QRgb kRed = 0xFFC62828;
constexpr int kGap = 6;
constexpr char16_t kStarGlyph = 0xF4CE;         // star
constexpr char16_t kStarOutlineGlyph = 0xF4D2;  // star-outline

}  // namespace

// ---- Tile

GalleryManageTile::GalleryManageTile(QString url, bool cover, QWidget *parent)
    : QWidget(parent), url_(std::move(url)), cover_(cover) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    connect(&PhotoPictureSource::instance(), &PhotoPictureSource::changed, this,
            [this](const QString &changed) {
                // The source is shared and announces every picture's URL, so a tile repaints just
                // for its own.
                if (changed == url_) update();
            });
}

void GalleryManageTile::setSelected(bool selected) {
    // refresh calls this on all tiles after each tap; the early return limits repainting to those
    // that changed.
    if (selected_ == selected) return;
    selected_ = selected;
    update();
}

void GalleryManageTile::mouseReleaseEvent(QMouseEvent *event) {
    // Releasing outside the tile cancels the tap. The tile doesn't select itself: it waits for the
    // dialog to call setSelected.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit tapped(url_);
}

void GalleryManageTile::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    const KvoTokens &t = Kvo::t(this);
    // The picture goes first, since the tint, outline, badge and star are painted over it.
    PhotoTilePainter::draw(p, box, url_, GalleryManageDialog::kDecodeWidth,
                           PhotoTilePainter::Fit::Cover, 6, QColor::fromRgba(t.surface2),
                           QColor::fromRgba(t.muted), PhotoTilePainter::spinnerPhase(), 24);
    if (selected_) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(kTealLayer));
        p.drawRoundedRect(box, 6, 6);
        p.setPen(QPen(QColor::fromRgba(kTeal), 2.5));
        p.setBrush(Qt::NoBrush);
        // Inset by half the 2.5 pen width, so the whole stroke falls inside the tile instead of
        // being clipped at its edge.
        p.drawRoundedRect(box.adjusted(1.25, 1.25, -1.25, -1.25), 6, 6);
        // A 20-pixel circle 6 pixels from the top and right edges: 26 is 20 + 6. The 16-pixel
        // check is centred in it by the offset of 8.
        const QRectF badge(box.right() - 26, box.top() + 6, 20, 20);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(kTeal));
        p.drawEllipse(badge);
        const QPixmap check = KvoIcons::pixmap(KvoGlyph::check, Qt::white, 16);
        p.drawPixmap(QPointF(badge.center().x() - 8, badge.center().y() - 8), check);
    }
    if (cover_) {
        // KvoGlyph values are used as glyph codes here, so a plain code can be cast to one. The
        // star sits bottom left, clear of the selection badge.
        const QPixmap star =
            KvoIcons::pixmap(static_cast<KvoGlyph>(kStarGlyph), QColor::fromRgba(kAmber), 20);
        p.drawPixmap(QPointF(box.left() + 6, box.bottom() - 26), star);
    }
}

// ---- Dialog

GalleryManageDialog::GalleryManageDialog(QStringList gallery, QString cover, QWidget *parent)
    : QDialog(parent), gallery_(std::move(gallery)), cover_(std::move(cover)) {
    setObjectName(QStringLiteral("galleryManageDialog"));
    setWindowTitle(kestrova::tr(QStringLiteral("Galéria kezelése")));
    setModal(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(14);

    auto *titleRow = new QHBoxLayout();
    auto *title = new QLabel(kestrova::tr(QStringLiteral("Galéria kezelése")), this);
    title->setObjectName(QStringLiteral("manageTitle"));
    Kvo::cim(palette().color(QPalette::WindowText), 20).applyTo(title);
    titleRow->addWidget(title);
    titleRow->addStretch(1);
    selectAll_ = new QPushButton(this);
    selectAll_->setObjectName(QStringLiteral("selectAllButton"));
    selectAll_->setProperty(kvoButtonProperty, KvoButton::text);
    connect(selectAll_, &QPushButton::clicked, this, &GalleryManageDialog::toggleAll);
    titleRow->addWidget(selectAll_);
    column->addLayout(titleRow);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("manageScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll bar's width is added on top, so the 560 pixels the tile size is computed from
    // stay free for the grid.
    scroll->setFixedSize(560 + scroll->verticalScrollBar()->sizeHint().width(), 420);
    auto *content = new QWidget(scroll);
    auto *grid = new QGridLayout(content);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(kGap);
    // A row of kColumns tiles has one gap fewer than tiles; the integer division rounds down, so a
    // row never exceeds 560.
    const int tile = (560 - (kColumns - 1) * kGap) / kColumns;
    for (int i = 0; i < gallery_.size(); ++i) {
        // The cover is matched by URL, so a URL listed twice gets the star on both tiles.
        auto *t = new GalleryManageTile(gallery_.at(i), gallery_.at(i) == cover_, content);
        t->setFixedSize(tile, tile);
        connect(t, &GalleryManageTile::tapped, this, &GalleryManageDialog::toggle);
        grid->addWidget(t, i / kColumns, i % kColumns);
        tiles_.append(t);
    }
    // The stretch goes to a row and a column past the last tile, which take up spare space and
    // keep a short gallery at the top left.
    grid->setRowStretch(int(gallery_.size()) / kColumns + 1, 1);
    grid->setColumnStretch(kColumns, 1);
    scroll->setWidget(content);
    column->addWidget(scroll);

    auto *actions = new QHBoxLayout();
    actions->addStretch(1);
    main_ = new QPushButton(
        KvoIcons::icon(static_cast<KvoGlyph>(kStarOutlineGlyph), QColor::fromRgba(kTeal), 18),
        kestrova::tr(QStringLiteral("Legyen főkép")), this);
    main_->setObjectName(QStringLiteral("mainButton"));
    main_->setProperty(kvoButtonProperty, KvoButton::text);
    connect(main_, &QPushButton::clicked, this, [this] {
        // Being the main picture makes sense for one picture only; refresh also hides the button
        // for other counts.
        if (selection_.size() == 1) finishWith(QStringLiteral("main"));
    });
    done_ = new QPushButton(kestrova::tr(QStringLiteral("Kész")), this);
    done_->setObjectName(QStringLiteral("doneButton"));
    done_->setProperty(kvoButtonProperty, KvoButton::text);
    connect(done_, &QPushButton::clicked, this, [this] { finishWith({}); });
    delete_ = new QPushButton(KvoIcons::icon(KvoGlyph::bin, Qt::white, 18), QString(), this);
    delete_->setObjectName(QStringLiteral("deleteButton"));
    delete_->setProperty(kvoButtonProperty, KvoButton::filled);
    kvoDangerButton(delete_);
    connect(delete_, &QPushButton::clicked, this, [this] {
        if (!selection_.isEmpty()) finishWith(QStringLiteral("del"));
    });
    actions->addWidget(main_);
    actions->addWidget(done_);
    actions->addWidget(delete_);
    column->addLayout(actions);
    (void)kRed;
    // Gives the select-all and delete buttons their first texts, so it has to follow the creation
    // of all the widgets it touches.
    refresh();
}

bool GalleryManageDialog::allSelected() const {
    // Without this an empty gallery would pass the loop and count as fully selected, and the
    // button would offer to clear nothing.
    if (gallery_.isEmpty()) return false;
    for (const QString &url : gallery_)
        if (!selection_.contains(url)) return false;
    return true;
}

void GalleryManageDialog::toggle(const QString &url) {
    // removeOne returns false when the URL wasn't selected, and then it is added; selection_ thus
    // keeps the order of tapping.
    if (!selection_.removeOne(url)) selection_.append(url);
    refresh();
}

void GalleryManageDialog::toggleAll() {
    if (allSelected()) {
        selection_.clear();
    } else {
        for (const QString &url : gallery_)
            if (!selection_.contains(url)) selection_.append(url);
    }
    refresh();
}

void GalleryManageDialog::finishWith(const QString &outcome) {
    // Stored before closing, so code reacting to the dialog's end already sees it. An empty
    // outcome, from the done button, closes as rejected.
    outcome_ = outcome;
    if (outcome.isEmpty()) reject();
    else accept();
}

void GalleryManageDialog::refresh() {
    selectAll_->setText(allSelected() ? kestrova::tr(QStringLiteral("Kijelölés törlése"))
                                      : kestrova::tr(QStringLiteral("Mind kijelölése")));
    main_->setVisible(selection_.size() == 1);
    delete_->setEnabled(!selection_.isEmpty());
    // The count is of selected URLs: with three selected the button reads "Törlés (3)".
    delete_->setText(selection_.isEmpty()
                         ? kestrova::tr(QStringLiteral("Törlés"))
                         : QStringLiteral("Törlés (%1)").arg(selection_.size()));
    for (GalleryManageTile *t : tiles_) t->setSelected(selection_.contains(t->url()));
}
