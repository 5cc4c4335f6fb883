/*
 * Lets the user edit the template of a spreadsheet export beside a preview of its sheets, and
 * hands the accepted template back to the caller. showPoolExportDialog loads the template, opens
 * the dialog and waits for it to finish. Edits go through valt, which changes the template,
 * refreshes the widgets from it and starts a save. refresh recomputes the plan of sheets and
 * rebuilds the preview when the shown sheet or its settings changed. The preview lays its cells
 * out in unscaled units, paints them zoomed and draws pictures from a process-wide cache that
 * signals when a download ends.
 */
#include "screens/pool/pool_export_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "core/config.h"
#include "services/frame/run_reported.h"
#include "l10n/i18n_runtime.h"
#include "widgets/dialog_wait.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "widgets/kvo_switch.h"
#include "widgets/snack_bar.h"

namespace {

// The hex digits run alpha, red, green, blue, so the leading FF makes the colour opaque.
const QColor kAccent = QColor::fromRgba(0xFF0E7C7B);
// Same digit order as kAccent, but as text, because the template stores the header colour as a
// string. buildMegjelenes pairs entry i with swatches_[i], so the buttons have to be created in
// this order.
const QStringList kSwatches{"FFD9D9D9", "FF303840", "FF0E7C7B", "FF2F5597", "FFC00000"};
// Inclusive limit: a logo file of exactly 1048576 bytes is accepted, one byte more is refused.
constexpr qint64 kMaxLogoBytes = 1048576;

// Tries the value types one after another and falls back to an empty string, which blank() in turn
// counts as no text.
QString cellText(const XlsxCell &cell) {
    if (const auto *s = std::get_if<QString>(&cell.value)) return *s;
    if (const auto *n = std::get_if<qint64>(&cell.value)) return QString::number(*n);
    // The default format keeps six significant digits: 12.3456789 is shown as 12.3457.
    if (const auto *d = std::get_if<double>(&cell.value)) return QString::number(*d);
    return {};
}

// A missing cell and a cell with no text, fill or picture both count as blank. A coloured cell
// without text does not, so a row of plain colour keeps its full height in the preview.
bool blank(const std::optional<XlsxCell> &cell) {
    if (!cell) return true;
    return cellText(*cell).isEmpty() && cell->fill.isEmpty() && cell->photoUrl.isEmpty();
}

// The font scaled by a factor, whether it was given in points or in pixels.
QFont scaled(QFont f, double factor) {
    // Qt reports -1 for the unit a font was not given in, so the sign tells which of the two sizes
    // to scale. The pixel size is kept at 1 or more because Qt rejects zero.
    if (f.pointSizeF() > 0) f.setPointSizeF(f.pointSizeF() * factor);
    else if (f.pixelSize() > 0) f.setPixelSize(std::max(1, int(std::lround(f.pixelSize() * factor))));
    return f;
}

// Moves one entry, with the target given as its final index. A bad source index is ignored, and an
// empty list leaves by the same test, so the clamp below has a valid range. With four entries a
// target of 7 becomes 3.
void moveIn(QStringList &list, int from, int to) {
    if (from < 0 || from >= list.size()) return;
    to = std::clamp(to, 0, int(list.size()) - 1);
    list.move(from, to);
}

}  // namespace

// --- pictures ---------------------------------------------------------------------------------

PoolPreviewImages &PoolPreviewImages::instance() {
    // Created on first use and not deleted, so the cache outlives each dialog and no QObject is
    // torn down during static destruction at exit.
    static PoolPreviewImages *images = new PoolPreviewImages;
    return *images;
}

// Lets the painter tell a picture that will not come from one still loading, since image() returns
// a null image for both.
bool PoolPreviewImages::failed(const QString &url) const {
    return failed_.contains(url);
}

// Returns the picture if it is cached, otherwise a null image at once. The first request for an
// address starts a download; later calls wait for it through loading_. When it ends, ready() makes
// the previews repaint, and that repaint calls this again and finds the result.
QImage PoolPreviewImages::image(const QString &url) {
    if (auto it = images_.constFind(url); it != images_.constEnd()) return *it;
    // A failed address is not tried again while the program runs. Without this test each repaint
    // would start another request for it.
    if (failed_.contains(url) || loading_.contains(url)) return {};
    const QUrl address(url);
    const QString scheme = address.scheme().toLower();
    // Relative addresses and schemes such as file: are recorded as failed without a request, so
    // they get the failure icon straight away.
    if (address.host().isEmpty() || (scheme != "http" && scheme != "https")) {
        failed_.insert(url);
        return {};
    }
    static QNetworkAccessManager *network = new QNetworkAccessManager;
    // Marked before the request goes out, so a repaint during the download does not start a second
    // one.
    loading_.insert(url);
    QNetworkRequest request(address);
    request.setTransferTimeout(PoolExportService::kPictureTimeoutMs);
    QNetworkReply *reply = network->get(request);
    // The total is -1 when the server gives no length, so the bytes received so far are checked as
    // well. Aborting makes the reply finish with an error, and the handler below then records the
    // address as failed.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 got, qint64 total) {
        if (got > PoolExportService::kMaxPictureBytes || total > PoolExportService::kMaxPictureBytes)
            reply->abort();
    });
    // Success, error, timeout and abort all end here. An address leaves loading_ and enters
    // exactly one of images_ and failed_ before ready() is emitted, so listeners that ask again
    // get a final answer.
    connect(reply, &QNetworkReply::finished, this, [this, reply, url] {
        reply->deleteLater();
        loading_.remove(url);
        QImage img;
        if (reply->error() == QNetworkReply::NoError &&
            reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200)
            img = QImage::fromData(reply->readAll());
        // Covers a network error, a status other than 200 and data that is not a readable image,
        // as img stays null in all three cases.
        if (img.isNull())
            failed_.insert(url);
        else
            images_.insert(url, img);
        emit ready(url);
    });
    return {};
}

// --- sheet preview ----------------------------------------------------------------------------

PoolSheetPreview::PoolSheetPreview(QWidget *parent) : QWidget(parent) {
    setObjectName("sheetPreview");
    // The signal carries the address, but the preview repaints for any picture: a repaint is cheap
    // here and needs no search for the cells that use it.
    connect(&PoolPreviewImages::instance(), &PoolPreviewImages::ready, this, [this] { update(); });
}

// Replaces the whole content. The fields are set before layoutBoxes because it reads the sheet,
// the logo, the map address and the row total, and the resize comes after it because sizeHint
// depends on the content size it works out.
void PoolSheetPreview::setSheet(XlsxSheet sheet, std::optional<QImage> logo, double zoom,
                                std::optional<QString> mapUrl, qsizetype totalRows) {
    sheet_ = std::move(sheet);
    mapUrl_ = std::move(mapUrl);
    logo_ = std::move(logo);
    zoom_ = zoom;
    totalRows_ = totalRows;
    layoutBoxes();
    resize(sizeHint());
    update();
}

// The boxes are stored unscaled, so a new zoom needs a resize and a repaint but no new layout.
void PoolSheetPreview::setZoom(double zoom) {
    zoom_ = zoom;
    resize(sizeHint());
    update();
}

// Text for the rows left out of the preview, empty when there are none. A negative totalRows_
// means the total is not known separately, and the rows held in the sheet are counted instead. If
// kMaxRows were 40, a total of 55 would give "+15".
QString PoolSheetPreview::moreText() const {
    const qsizetype rest = (totalRows_ >= 0 ? totalRows_ : sheet_.rows.size()) - kMaxRows;
    return rest > 0 ? QStringLiteral("+%1 ").arg(rest) + kestrova::tr("további sor") : QString();
}

// Rounded up so that the last fraction of a pixel is not cut off: a width of 403.2 at zoom 1.2 is
// 483.84 and becomes 484.
QSize PoolSheetPreview::sizeHint() const {
    return QSize(int(std::ceil(content_.width() * zoom_)), int(std::ceil(content_.height() * zoom_)));
}

// Turns the rows into rectangles in unscaled units, from the top down. A row is a map picture, a
// thin gap or a line of cells; y collects the heights and width keeps the widest row. Results from
// the previous sheet are cleared first, the logo place included, so a sheet without a logo does
// not inherit one.
void PoolSheetPreview::layoutBoxes() {
    boxes_.clear();
    mapRects_.clear();
    mapUrls_.clear();
    logoRect_ = {};
    const QList<XlsxRow> rows = sheet_.rows.mid(0, kMaxRows);
    int cols = 0;
    // The longest visible row sets the column count. Shorter rows are filled up with empty boxes,
    // so the grid has a straight right edge.
    for (const XlsxRow &r : rows) cols = std::max(cols, int(r.size()));
    double y = 0, width = 0;
    for (qsizetype ri = 0; ri < rows.size(); ++ri) {
        const XlsxRow &row = rows[ri];
        std::optional<XlsxCell> map;
        bool anyPhoto = false, allBlank = true;
        for (const auto &c : row) {
            if (c && !c->photoUrl.isEmpty()) {
                anyPhoto = true;
                // The requested picture width separates the map from a thumbnail: above 200 the
                // row becomes one large map and its other cells are not drawn.
                if (c->photoW > 200) map = c;
            }
            allBlank = allBlank && blank(c);
        }
        if (map) {
            mapRects_.append(QRectF(0, y, 640, 400));
            // The preview address given to setSheet takes precedence; the cell's own address is
            // the fallback.
            mapUrls_.append(mapUrl_.value_or(map->photoUrl));
            y += 400;
            width = std::max(width, 640.0);
            continue;
        }
        // A spacer row shrinks to 4 units. Rows without any cells end here too, as allBlank starts
        // out true.
        if (allBlank) {
            y += 4;
            continue;
        }
        const double h = anyPhoto ? 46 : 24;
        double x = 0;
        for (int c = 0; c < cols; ++c) {
            // Column widths become units at 7.2 each, within 34 and 260. The default of 14 gives
            // 100.8, a width of 3 gives 21.6 and is raised to 34, and 40 gives 288 and is cut to
            // 260.
            const double w = std::clamp((c < sheet_.colWidths.size() ? sheet_.colWidths[c] : 14) * 7.2,
                                        34.0, 260.0);
            // Every column gets a box, even past the end of the row, because the grid line is
            // drawn for empty cells as well.
            boxes_.append({QRectF(x, y, w, h), c < row.size() ? row[c] : std::nullopt});
            x += w;
        }
        // The logo stands right of the last column of the first row, 24 units high with its
        // proportions kept: a 200 by 100 picture becomes 48 wide. x grows with it so that the
        // sheet is wide enough to show it. If the first row is a gap or a map, this point is not
        // reached and no logo is placed.
        if (ri == 0 && logo_) {
            const double lw = logo_->height() > 0 ? 24.0 * logo_->width() / logo_->height() : 24;
            logoRect_ = QRectF(x + 8, y + (h - 24) / 2, lw, 24);
            x += lw + 8;
        }
        width = std::max(width, x);
        y += h;
    }
    // Room for the line about further rows, which paintEvent draws in the last 20 of these 22
    // units.
    if (!moreText().isEmpty()) y += 22;
    content_ = QSizeF(width, y);
}

// Paints maps, then cells, then the logo and the line about further rows. Asking for a picture
// here is also what starts its download, so pictures are fetched when a sheet that uses them is
// first painted.
void PoolSheetPreview::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // From here on all coordinates are the unscaled ones from layoutBoxes.
    p.scale(zoom_, zoom_);
    const QColor textColor = palette().color(QPalette::WindowText);
    auto &images = PoolPreviewImages::instance();
    for (qsizetype i = 0; i < mapRects_.size(); ++i) {
        const QImage img = images.image(mapUrls_[i]);
        if (!img.isNull()) {
            // Scaled until it covers the whole area, then cropped evenly around the centre. A 1000
            // by 500 picture becomes 800 by 400, and the 640 units starting at x = 80 are drawn.
            const QImage fill = img.scaled(mapRects_[i].size().toSize(), Qt::KeepAspectRatioByExpanding,
                                           Qt::SmoothTransformation);
            p.drawImage(mapRects_[i], fill,
                        QRectF((fill.width() - 640) / 2.0, (fill.height() - 400) / 2.0, 640, 400));
        } else {
            p.fillRect(mapRects_[i], KvoInk::line());
            p.drawPixmap(mapRects_[i].center() - QPointF(16, 16),
                         KvoIcons::pixmap(KvoGlyph::map, KvoInk::faint(), 32));
        }
    }
    for (const Box &b : boxes_) {
        // The fill goes first so that the grid line and the text lie on top of it.
        if (b.cell && !b.cell->fill.isEmpty()) p.fillRect(b.rect, PoolExportDialog::szin(b.cell->fill));
        p.setPen(QPen(KvoInk::line(), 0.5));
        p.setBrush(Qt::NoBrush);
        p.drawRect(b.rect);
        if (!b.cell) continue;
        const XlsxCell &c = *b.cell;
        if (!c.photoUrl.isEmpty()) {
            // The thumbnail keeps 7 units free at each side and is 38 high, which leaves 4 above
            // and below in the 46 units of a picture row.
            const QRectF r(b.rect.x() + 7, b.rect.center().y() - 19, b.rect.width() - 14, 38);
            const QImage img = images.image(c.photoUrl);
            if (!img.isNull()) {
                const QImage fill = img.scaled(r.size().toSize(), Qt::KeepAspectRatioByExpanding,
                                               Qt::SmoothTransformation);
                p.drawImage(r, fill, QRectF((fill.width() - r.width()) / 2,
                                            (fill.height() - r.height()) / 2, r.width(), r.height()));
            } else if (images.failed(c.photoUrl)) {
                p.drawPixmap(r.center() - QPointF(9, 9),
                             KvoIcons::pixmap(KvoGlyph::photoLibrary, KvoInk::faint(), 18));
            }
            // A cell with a picture shows no text, even if it has some.
            continue;
        }
        QFont f = font();
        // Just two text sizes are used: cells set above 12 get 9.375 points, all others, including
        // those without a size, get 7.875.
        f.setPointSizeF(c.size.value_or(11) > 12 ? 12.5 * 0.75 : 10.5 * 0.75);
        f.setBold(c.bold);
        p.setFont(f);
        // Text on a fill without a colour of its own is black in the workbook, whatever the
        // theme: the preview shows it so (white on a dark fill), so it stays readable.
        QColor ink = textColor;
        if (!c.fontColor.isEmpty()) ink = PoolExportDialog::szin(c.fontColor);
        else if (!c.fill.isEmpty()) ink = PoolExportService::sotetFejlec(c.fill) ? Qt::white : Qt::black;
        p.setPen(ink);
        const QRectF r = b.rect.adjusted(4, 2, -4, -2);
        // The text may wrap, so it is shortened to about two lines' length instead of one. A
        // column of 100.8 leaves 92.8 for text and allows 177.6 before the ellipsis.
        const QString elided = QFontMetricsF(f).elidedText(cellText(c), Qt::ElideRight, r.width() * 2 - 8);
        p.drawText(r, (c.center ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter) | Qt::TextWordWrap,
                   elided);
    }
    if (logo_ && !logoRect_.isNull()) p.drawImage(logoRect_, *logo_);
    const QString more = moreText();
    if (!more.isEmpty()) {
        p.setPen(KvoInk::faint());
        p.drawText(QRectF(0, content_.height() - 20, content_.width() + 400, 20),
                   Qt::AlignLeft | Qt::AlignVCenter, more);
    }
}

// --- the dialog -------------------------------------------------------------------------------

QString PoolExportDialog::lapNev(const QString &kind) {
    if (kind == "lista") return kestrova::tr("Helyszín-lista");
    if (kind == "breakdown") return QStringLiteral("Breakdown");
    if (kind == "terkep") return kestrova::tr("Áttekintő térkép");
    return kestrova::tr("Elérhetőség");
}

// Reads eight hex digits with alpha first. Anything else, such as an empty text or six digits like
// 0E7C7B, gives transparent, which paints nothing.
QColor PoolExportDialog::szin(const QString &hex) {
    bool ok = false;
    const uint v = hex.toUInt(&ok, 16);
    return ok && hex.size() == 8 ? QColor::fromRgba(v) : QColor(Qt::transparent);
}

// Builds the widgets empty and fills them at the end through the same refresh that later edits
// use. The connections made here run on user input, after construction is complete.
PoolExportDialog::PoolExportDialog(QList<Location> locations, bool kijelolt,
                                   PoolExportTemplate tmpl, QWidget *parent)
    : QDialog(parent), tmpl_(std::move(tmpl)), locations_(std::move(locations)), kijelolt_(kijelolt) {
    setObjectName("poolExportDialog");
    setWindowTitle(kestrova::tr("Export — sablon és előnézet"));
    // One location with both coordinates is enough to allow the map sheet. The value is fixed for
    // the life of the dialog.
    for (const Location &l : locations_) hasCoords_ = hasCoords_ || (l.lat && l.lng);
    const QWidget *window = parent ? parent->window() : nullptr;
    const QSize avail = window ? window->size()
                               : (QApplication::primaryScreen() ? QApplication::primaryScreen()->availableSize()
                                                                : QSize(1280, 900));
    // Takes most of the parent window, or of the screen when there is no parent, within fixed
    // bounds. A window of 1920 by 1080 gives 1824 by 1004, and the width is then cut to 1800.
    resize(std::clamp(int(avail.width() * 0.95), 720, 1800),
           std::clamp(int(avail.height() * 0.93), 540, 1300));

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Header.
    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 12, 12, 12);
    auto *icon = new QLabel;
    icon->setPixmap(KvoIcons::pixmap(KvoGlyph::layers, kAccent, 20));
    header->addWidget(icon);
    auto *titles = new QVBoxLayout;
    auto *title = new QLabel(kestrova::tr("Export — sablon és előnézet"));
    QFont tf = scaled(title->font(), 1.15);
    tf.setBold(true);
    title->setFont(tf);
    auto *count = new QLabel(QString::number(locations_.size()) + " " +
                             (kijelolt_ ? kestrova::tr("kijelölt helyszín")
                                        : kestrova::tr("helyszín (szűrt lista)")));
    count->setObjectName("countLabel");
    count->setStyleSheet(QStringLiteral("color: %1").arg(KvoInk::muted().name(QColor::HexArgb)));
    titles->addWidget(title);
    titles->addWidget(count);
    header->addLayout(titles, 1);
    auto *close = new QPushButton("✕");
    close->setObjectName("closeButton");
    close->setToolTip(kestrova::tr("Mégse"));
    close->setFlat(true);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    header->addWidget(close);
    root->addLayout(header);

    // Body: settings on the left, preview on the right.
    auto *body = new QHBoxLayout;
    body->setSpacing(0);
    auto *settingsScroll = new QScrollArea;
    settingsScroll->setFixedWidth(306);
    settingsScroll->setWidgetResizable(true);
    settingsScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    settingsScroll->setFrameShape(QFrame::NoFrame);
    auto *settings = new QWidget;
    auto *col = new QVBoxLayout(settings);
    col->setContentsMargins(14, 10, 14, 10);
    col->addWidget(cimke(kestrova::tr("LAPOK A FÁJLBAN")));
    auto *dragHint = new QLabel(kestrova::tr("A ≡ húzásával rendezed — ez a sorrend kerül a fájlba."));
    dragHint->setWordWrap(true);
    dragHint->setStyleSheet(QStringLiteral("color: %1").arg(KvoInk::muted().name(QColor::HexArgb)));
    col->addWidget(dragHint);
    lapok_ = new QListWidget;
    lapok_->setObjectName("lapok");
    lapok_->setDragDropMode(QAbstractItemView::InternalMove);
    lapok_->setFrameShape(QFrame::NoFrame);
    lapok_->setFixedHeight(4 * 38 + 4);
    lapok_->setSpacing(2);
    connect(lapok_, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        // The map row is disabled when no location has coordinates, and a click on it must not
        // change the template.
        if (!(item->flags() & Qt::ItemIsEnabled)) return;
        // The kind is read from the item at the time of the click, since a row can show a
        // different kind after a reorder.
        const QString kind = item->data(Qt::UserRole).toString();
        lapAllit(kind, !lapErtek(kind));
    });
    // A drop reorders the rows itself; the template follows once the drop has ended, through the
    // same move the code uses, so the list is never rewritten inside its own drop.
    connect(lapok_->model(), &QAbstractItemModel::rowsMoved, this,
            [this](const QModelIndex &, int start, int, const QModelIndex &, int row) {
                if (building_) return;
                QTimer::singleShot(0, this, [this, start, row] { moveLap(start, row); });
            });
    col->addWidget(lapok_);
    oszlopokHost_ = new QWidget;
    oszlopokBox_ = new QVBoxLayout(oszlopokHost_);
    oszlopokBox_->setContentsMargins(0, 0, 0, 0);
    col->addWidget(oszlopokHost_);

    col->addWidget(cimke(kestrova::tr("MEGJELENÉS")));
    auto *cimRow = new QHBoxLayout;
    auto *cimLabel = new QLabel(kestrova::tr("Cím-sor a lap tetején (projekt + dátum)"));
    cimLabel->setWordWrap(true);
    cimRow->addWidget(cimLabel, 1);
    cimSorSwitch_ = new KvoSwitch;
    cimSorSwitch_->setObjectName("cimSorSwitch");
    connect(cimSorSwitch_, &KvoSwitch::clicked, this, [this](bool on) { setCimSor(on); });
    cimRow->addWidget(cimSorSwitch_);
    col->addLayout(cimRow);
    auto *logoRow = new QHBoxLayout;
    logoRow->addWidget(new QLabel(kestrova::tr("Logó a cím-sorban")), 1);
    logoThumb_ = new QLabel;
    logoThumb_->setObjectName("logoThumb");
    logoRow->addWidget(logoThumb_);
    logoRemove_ = new QPushButton("✕");
    logoRemove_->setObjectName("logoRemove");
    logoRemove_->setFlat(true);
    connect(logoRemove_, &QPushButton::clicked, this, [this] { logoTorles(); });
    logoRow->addWidget(logoRemove_);
    logoButton_ = new QPushButton;
    logoButton_->setObjectName("logoButton");
    logoButton_->setFlat(true);
    connect(logoButton_, &QPushButton::clicked, this, [this] { logoValaszt(); });
    logoRow->addWidget(logoButton_);
    col->addLayout(logoRow);
    auto *swatchRow = new QHBoxLayout;
    swatchRow->addWidget(new QLabel(kestrova::tr("Fejléc-szín")));
    for (const QString &hex : kSwatches) {
        auto *sw = new QPushButton;
        sw->setObjectName("swatch-" + hex);
        sw->setFixedSize(26, 26);
        connect(sw, &QPushButton::clicked, this, [this, hex] { setFejlec(hex); });
        swatches_.append(sw);
        swatchRow->addWidget(sw);
    }
    swatchRow->addStretch();
    col->addLayout(swatchRow);
    col->addStretch();
    settingsScroll->setWidget(settings);
    body->addWidget(settingsScroll);
    auto *vline = new QFrame;
    vline->setFrameShape(QFrame::VLine);
    body->addWidget(vline);

    auto *previewCol = new QVBoxLayout;
    previewCol->setContentsMargins(14, 10, 14, 10);
    auto *live = new QLabel(kestrova::tr("Élő előnézet — pontosan ez kerül a fájlba."));
    live->setStyleSheet(QStringLiteral("color: %1").arg(KvoInk::muted().name(QColor::HexArgb)));
    previewCol->addWidget(live);
    chips_ = new QWidget;
    chipsBox_ = new QHBoxLayout(chips_);
    chipsBox_->setContentsMargins(0, 4, 0, 4);
    previewCol->addWidget(chips_);
    hint_ = new QLabel(kestrova::tr("Pipálj be legalább egy tartalmat."));
    hint_->setObjectName("emptyHint");
    hint_->setAlignment(Qt::AlignCenter);
    previewCol->addWidget(hint_, 1);
    area_ = new QScrollArea;
    area_->setObjectName("previewArea");
    area_->setWidgetResizable(false);
    // The scroll area holds a canvas larger than the sheet, and the sheet is a child placed inside
    // it. That margin is what lets the user scroll past the edges of the sheet.
    auto *canvas = new QWidget;
    preview_ = new PoolSheetPreview(canvas);
    area_->setWidget(canvas);
    previewCol->addWidget(area_, 1);
    auto *zoomRow = new QHBoxLayout;
    zoomRow->addStretch();
    auto *minus = new QPushButton("−");
    minus->setObjectName("zoomMinus");
    connect(minus, &QPushButton::clicked, this, [this] { zoomAllit(zoom_ - 0.2); });
    zoomLabel_ = new QPushButton;
    zoomLabel_->setObjectName("zoomLabel");
    zoomLabel_->setFlat(true);
    // Back to full size and to the top-left corner. resetPan comes second because the scroll
    // ranges depend on the canvas size set by zoomAllit.
    connect(zoomLabel_, &QPushButton::clicked, this, [this] {
        zoomAllit(1.0);
        resetPan();
    });
    auto *plus = new QPushButton("+");
    plus->setObjectName("zoomPlus");
    connect(plus, &QPushButton::clicked, this, [this] { zoomAllit(zoom_ + 0.2); });
    zoomRow->addWidget(minus);
    zoomRow->addWidget(zoomLabel_);
    zoomRow->addWidget(plus);
    previewCol->addLayout(zoomRow);
    body->addLayout(previewCol, 1);
    root->addLayout(body, 1);

    // Footer.
    auto *hline = new QFrame;
    hline->setFrameShape(QFrame::HLine);
    root->addWidget(hline);
    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(16, 10, 16, 12);
    footer_ = new QLabel;
    footer_->setObjectName("footerText");
    footer_->setStyleSheet(QStringLiteral("color: %1").arg(KvoInk::faint().name(QColor::HexArgb)));
    footer->addWidget(footer_, 1);
    auto *cancel = new QPushButton(kestrova::tr("Mégse"));
    cancel->setObjectName("cancelButton");
    cancel->setFlat(true);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    footer->addWidget(cancel);
    exportButton_ = new QPushButton(QStringLiteral("Export"));
    exportButton_->setObjectName("exportButton");
    exportButton_->setDefault(true);
    exportButton_->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:white;padding:6px 16px;"
                                                "border-radius:6px} QPushButton:disabled{background:%2}")
                                     .arg(kAccent.name(), KvoInk::line().name()));
    // The result is copied before accept() because done() keeps it only for an accepted dialog.
    // Cancelling returns no template, but edits were already handed to save() as they were made
    // and are not rolled back.
    connect(exportButton_, &QPushButton::clicked, this, [this] {
        eredmeny_ = tmpl_;
        accept();
    });
    footer->addWidget(exportButton_);
    root->addLayout(footer);

    // The order matters: refresh plans the sheets from basis_ and fills rows that buildLapok and
    // buildOszlopok have to create first. Passing all kinds makes it set up the appearance
    // controls too.
    basis_ = PoolExportService::previewBasis(locations_);
    buildLapok();
    buildOszlopok();
    footer_->setText(kestrova::tr("Egy fájl készül:") + " " + fajlnev() + " · " +
                     kestrova::tr("A sablon automatikusan mentődik."));
    refresh(PoolExportTemplate::sheetKinds());
    resetPan();
}

void PoolExportDialog::resetPan() {
    // The sheet's top-left corner at the top-left of the area, inside the pan margin.
    const auto apply = [area = QPointer<QScrollArea>(area_)] {
        if (!area) return;
        area->horizontalScrollBar()->setValue(600 - 8);
        area->verticalScrollBar()->setValue(600 - 8);
    };
    apply();
    // Repeated on the next turn of the event loop: a scroll bar clamps its value to the current
    // range, and that range may still be the old one until the layout has run.
    QTimer::singleShot(0, area_, apply);
}

PoolExportDialog::~PoolExportDialog() = default;

// Makes a small bold section caption. The label has no parent yet; the layout it is added to takes
// it over.
QLabel *PoolExportDialog::cimke(const QString &text) {
    auto *label = new QLabel(text);
    QFont f = scaled(label->font(), 0.85);
    f.setBold(true);
    label->setFont(f);
    label->setContentsMargins(0, 10, 0, 4);
    label->setStyleSheet(QStringLiteral("color: %1").arg(KvoInk::muted().name(QColor::HexArgb)));
    return label;
}

bool PoolExportDialog::lapErtek(const QString &kind) const {
    if (kind == "lista") return tmpl_.lista;
    if (kind == "breakdown") return tmpl_.breakdown;
    if (kind == "terkep") return tmpl_.terkep;
    return tmpl_.avail;
}

// Switches a sheet on or off. The map is refused without coordinates, as in the click handler, so
// a direct call cannot get round the disabled row.
void PoolExportDialog::lapAllit(const QString &kind, bool on) {
    if (kind == "terkep" && !hasCoords_) return;
    valt(
        [this, kind, on] {
            if (kind == "lista") tmpl_.lista = on;
            else if (kind == "breakdown") tmpl_.breakdown = on;
            else if (kind == "terkep") tmpl_.terkep = on;
            else tmpl_.avail = on;
        },
        {kind});
}

void PoolExportDialog::moveLap(int from, int to) {
    // A row moved downwards lands before the target row, as a list reorder does.
    valt([this, from, to] { moveIn(tmpl_.lapSorrend, from, to > from ? to - 1 : to); }, {});
}

void PoolExportDialog::oszlopValt(const QString &kind, const QString &key) {
    valt(
        [this, kind, key] {
            QStringList &sel = tmpl_.oszlopok(kind);
            if (!sel.contains(key)) sel.append(key);
            else if (sel.size() > 1) sel.removeAll(key);
        },
        {kind});
}

// Converts the target index in the same way as moveLap. It changes the order list, not the
// selection.
void PoolExportDialog::moveOszlop(const QString &kind, int from, int to) {
    valt([this, kind, from, to] { moveIn(tmpl_.sorrend(kind), from, to > from ? to - 1 : to); },
         {kind});
}

void PoolExportDialog::setFejlec(const QString &hex) {
    // The availability sheet is not listed, so changing the header colour does not rebuild its
    // preview.
    valt([this, hex] { tmpl_.fejlecHex = hex; }, {"lista", "breakdown", "terkep"});
}

void PoolExportDialog::setCimSor(bool on) {
    // The two sheets named here are those on which buildPreview may put the logo; naming them also
    // updates the logo button, which depends on this switch.
    valt([this, on] { tmpl_.cimSor = on; }, {"lista", "breakdown"});
}

void PoolExportDialog::setNaptar(bool on) {
    valt([this, on] { tmpl_.availNaptar = on; }, {"avail"});
}

// Checks the file and stores it in the template as Base64 text. A file that cannot be opened is
// ignored silently; a wrong size or type shows a message and leaves the present logo in place.
void PoolExportDialog::logoFromFile(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return;
    // Tested before reading, so an oversized file is not loaded into memory.
    if (f.size() > kMaxLogoBytes) {
        showSnackBar(window(), kestrova::tr("A logó túl nagy (max 1 MB)."));
        return;
    }
    const QByteArray bytes = f.readAll();
    // The type comes from the bytes: a file that is not the picture its name claims is refused.
    QString ext;
    // Only the opening bytes are compared, so a damaged picture can still pass. logoImage then
    // fails to decode it and the preview shows no logo.
    if (bytes.size() > 4 && bytes.startsWith("\x89PNG")) ext = "png";
    else if (bytes.size() > 3 && bytes.startsWith("\xFF\xD8\xFF")) ext = "jpeg";
    if (ext.isEmpty()) {
        showSnackBar(window(), kestrova::tr("A logó csak PNG vagy JPEG kép lehet."));
        return;
    }
    valt(
        [this, bytes, ext] {
            tmpl_.logoB64 = QString::fromLatin1(bytes.toBase64());
            tmpl_.logoExt = ext;
        },
        {"lista", "breakdown"});
}

void PoolExportDialog::logoTorles() {
    // Clearing the data is enough: whether there is a logo is judged by logoB64 alone, and logoExt
    // keeps its last value.
    valt([this] { tmpl_.logoB64.reset(); }, {"lista", "breakdown"});
}

void PoolExportDialog::logoValaszt() {
    auto *picker = new QFileDialog(this, QString(), QString(), QStringLiteral("Kép (*.png *.jpg *.jpeg)"));
    picker->setFileMode(QFileDialog::ExistingFile);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    // The picker opens without blocking and deletes itself when closed, so the answer arrives
    // later and the dialog is checked again before use.
    QPointer<PoolExportDialog> self(this);
    connect(picker, &QFileDialog::fileSelected, this, [self](const QString &path) {
        if (self) self->logoFromFile(path);
    });
    picker->open();
}

// Shows another sheet at full size from its top-left corner. This is view state, so it bypasses
// valt and nothing is saved. The index is set first because styleChips and buildPreview both read
// it.
void PoolExportDialog::showSheet(int index) {
    if (index < 0 || index >= plan_.size()) return;
    lapIndex_ = index;
    zoom_ = 1.0;
    styleChips();
    buildPreview();
    resetPan();
}

void PoolExportDialog::zoomAllit(double z) {
    // Rounding to whole percents stops the error of repeated 0.2 steps from building up. The range
    // is 40% to 300%; a further step at either end changes nothing.
    zoom_ = std::clamp(std::round(z * 100) / 100, 0.4, 3.0);
    zoomLabel_->setText(QString::number(std::lround(zoom_ * 100)) + "%");
    preview_->setZoom(zoom_);
    // After setZoom, since the canvas is sized from the new size of the preview.
    placePreview();
}

QStringList PoolExportDialog::sheetNames() const {
    QStringList names;
    for (const PoolPreviewRef &ref : plan_) names.append(ref.name);
    return names;
}

QString PoolExportDialog::fajlnev() const {
    return PoolExportService::fajlnev(PoolExportService::projektCim());
}

// The single path for template edits: change, refresh, save. touched names the kinds whose content
// the change affects; their preview is rebuilt even when the plan of sheets stays the same.
void PoolExportDialog::valt(const std::function<void()> &change, const QStringList &touched) {
    change();
    refresh(touched);
    // The template's writer keeps one write at a time and the newest state.
    // A failed write goes to the error reports.
    runReported(tmpl_.save(), QStringLiteral("pool export settings"));
}

// Every way of closing passes here, Escape and the window's close button included, so a dialog
// that was not accepted hands back no template.
void PoolExportDialog::done(int result) {
    if (result != QDialog::Accepted) eredmeny_.reset();
    QDialog::done(result);
}

// Brings all widgets in line with the template and does the costlier rebuilds only where needed.
// It can run after any change, because the row functions skip rows that are already right.
void PoolExportDialog::refresh(const QStringList &touched) {
    QList<PoolPreviewRef> plan = PoolExportService::previewPlan(basis_, tmpl_);
    const bool planChanged = plan != plan_;
    plan_ = std::move(plan);
    // Keeps the index valid when sheets disappear: with the third of three shown and one removed,
    // it goes from 2 to 1. An empty plan gives 0, so code that reads plan_[lapIndex_] has to test
    // for an empty plan first.
    if (lapIndex_ >= plan_.size()) lapIndex_ = std::max(0, int(plan_.size()) - 1);
    refreshLapok();
    refreshOszlopok();
    // Changes to the calendar switch, the availability sheet or the sheet order leave these
    // controls alone, so they skip this step.
    if (touched.contains(QStringLiteral("lista")) || touched.contains(QStringLiteral("breakdown")) ||
        touched.contains(QStringLiteral("terkep")))
        buildMegjelenes();
    if (planChanged) buildChips();
    hint_->setVisible(plan_.isEmpty());
    area_->setVisible(!plan_.isEmpty());
    chips_->setVisible(!plan_.isEmpty());
    exportButton_->setEnabled(tmpl_.lista || tmpl_.breakdown || tmpl_.avail || tmpl_.terkep);
    const std::optional<PoolPreviewRef> ref =
        plan_.isEmpty() ? std::nullopt : std::optional<PoolPreviewRef>(plan_[lapIndex_]);
    // Rebuilds when a different sheet now stands at the index or when the shown one was touched.
    // Changing a breakdown column while the list sheet is shown leaves the preview as it is,
    // unless the plan changed too.
    if (ref != shownRef_ || (ref && touched.contains(ref->kind))) buildPreview();
}

void PoolExportDialog::buildChips() {
    // Deletion is deferred, so the old chips are hidden at once; otherwise they would stay visible
    // beside the new ones until the event loop removes them.
    for (QPushButton *chip : std::as_const(chipButtons_)) {
        chipsBox_->removeWidget(chip);
        chip->hide();
        chip->deleteLater();
    }
    chipButtons_.clear();
    while (QLayoutItem *item = chipsBox_->takeAt(0)) delete item;  // the stretch
    for (int i = 0; i < plan_.size(); ++i) {
        auto *chip = new QPushButton(plan_[i].name);
        chip->setObjectName("chip-" + plan_[i].name);
        chip->setCheckable(true);
        // The captured index stays right because a change of plan rebuilds all the chips.
        connect(chip, &QPushButton::clicked, this, [this, i] { showSheet(i); });
        chipsBox_->addWidget(chip);
        chipButtons_.append(chip);
    }
    chipsBox_->addStretch();
    styleChips();
}

void PoolExportDialog::styleChips() {
    const QString on = QStringLiteral("QPushButton{background:%1;color:white;border-radius:12px;"
                                      "padding:3px 10px}")
                           .arg(kAccent.name());
    const QString off = QStringLiteral("QPushButton{border:1px solid %1;border-radius:12px;"
                                       "padding:3px 10px}")
                            .arg(KvoInk::line().name());
    for (int i = 0; i < chipButtons_.size(); ++i) {
        QPushButton *chip = chipButtons_[i];
        const bool current = i == lapIndex_;
        // Set on each pass because a click on the current chip makes Qt uncheck it; this checks it
        // again.
        chip->setChecked(current);
        const QString &style = current ? on : off;
        // Setting a style sheet makes Qt style the widget anew, so it is skipped when the text is
        // the same.
        if (chip->styleSheet() != style) chip->setStyleSheet(style);
    }
}

// Creates one empty row for each entry of the sheet order. The number of rows then stays fixed;
// refreshLapok changes only what they show.
void PoolExportDialog::buildLapok() {
    building_ = true;
    for (int i = 0; i < tmpl_.lapSorrend.size(); ++i) {
        auto *item = new QListWidgetItem;
        item->setSizeHint(QSize(0, 36));
        lapok_->addItem(item);
    }
    building_ = false;
    refreshLapok();
}

void PoolExportDialog::refreshLapok() {
    static const QHash<QString, KvoGlyph> glyphs{{"lista", KvoGlyph::checklist},
                                                 {"breakdown", KvoGlyph::layers},
                                                 {"avail", KvoGlyph::noteCalendar},
                                                 {"terkep", KvoGlyph::map}};
    building_ = true;
    // The rows stay; each one shows the kind now at its place.
    for (int i = 0; i < lapok_->count() && i < tmpl_.lapSorrend.size(); ++i) {
        QListWidgetItem *item = lapok_->item(i);
        const QString &kind = tmpl_.lapSorrend[i];
        const bool on = lapErtek(kind);
        const QString text = "≡  " + lapNev(kind) + (on ? "   ●" : "   ○");
        // The text contains the on or off mark, so comparing text and kind is enough to notice a
        // switch. After a drop the rows already match the template and are all skipped.
        if (item->text() == text && item->data(Qt::UserRole).toString() == kind) continue;
        item->setIcon(KvoIcons::icon(glyphs.value(kind), on ? kAccent : KvoInk::muted(), 18));
        item->setText(text);
        item->setData(Qt::UserRole, kind);
        item->setData(Qt::UserRole + 1, "lap-" + kind);
        QFont f = lapok_->font();
        f.setBold(on);
        item->setFont(f);
        QColor tint = kAccent;
        tint.setAlphaF(0.07);
        item->setBackground(on ? QBrush(tint) : QBrush());
        Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsEnabled;
        // Stays draggable, so the map can be given a place in the order even when it cannot be
        // switched on.
        if (kind == "terkep" && !hasCoords_) flags &= ~Qt::ItemIsEnabled;
        item->setFlags(flags);
    }
    building_ = false;
}

// Builds one column section per sheet kind, once. Later changes hide, show or refill these
// sections and do not create them again.
void PoolExportDialog::buildOszlopok() {
    static const QHash<QString, QString> captions{{"lista", "OSZLOPOK — LISTA"},
                                                  {"breakdown", "OSZLOPOK — BREAKDOWN"},
                                                  {"avail", "OSZLOPOK — ELÉRHETŐSÉG"},
                                                  {"terkep", "OSZLOPOK — TÉRKÉP"}};
    for (const QString &kind : PoolExportTemplate::sheetKinds()) {
        auto *section = new QWidget;
        auto *box = new QVBoxLayout(section);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(0);
        box->addWidget(cimke(kestrova::tr(captions.value(kind))));
        auto *list = new QListWidget;
        list->setObjectName("oszlopok-" + kind);
        list->setDragDropMode(QAbstractItemView::InternalMove);
        list->setFrameShape(QFrame::NoFrame);
        // Keeps the handlers of the lists quiet while code, not the user, changes the rows.
        building_ = true;
        for (qsizetype i = 0; i < tmpl_.sorrend(kind).size(); ++i) list->addItem(new QListWidgetItem);
        building_ = false;
        list->setFixedHeight(int(list->count()) * 24 + 6);
        // This signal reports any change to an item, its text or colour as well as its box.
        // Comparing the box with the template picks out a real toggle by the user.
        connect(list, &QListWidget::itemChanged, this, [this, kind](QListWidgetItem *item) {
            if (building_) return;
            const QString key = item->data(Qt::UserRole).toString();
            const bool selected = tmpl_.oszlopok(kind).contains(key);
            if ((item->checkState() == Qt::Checked) == selected) return;
            // Deferred because the refresh rewrites items of this list, which should not happen
            // inside its own change signal. The key is captured, not the item, since the row may
            // show another column by then.
            QTimer::singleShot(0, this, [this, kind, key] { oszlopValt(kind, key); });
        });
        // As for the sheet list: the template follows a drop once it has ended.
        connect(list->model(), &QAbstractItemModel::rowsMoved, this,
                [this, kind](const QModelIndex &, int start, int, const QModelIndex &, int row) {
                    if (building_) return;
                    QTimer::singleShot(0, this,
                                       [this, kind, start, row] { moveOszlop(kind, start, row); });
                });
        box->addWidget(list);
        oszlopLists_.insert(kind, list);
        if (kind == "avail") {
            auto *row = new QWidget;
            auto *h = new QHBoxLayout(row);
            h->setContentsMargins(0, 4, 0, 4);
            auto *label = new QLabel(kestrova::tr("Naptár-rács lap (napok színezve)"));
            label->setWordWrap(true);
            h->addWidget(label, 1);
            naptarSwitch_ = new KvoSwitch;
            naptarSwitch_->setObjectName("naptarSwitch");
            connect(naptarSwitch_, &KvoSwitch::clicked, this, [this](bool on) {
                QTimer::singleShot(0, this, [this, on] { setNaptar(on); });
            });
            h->addWidget(naptarSwitch_);
            box->addWidget(row);
        }
        oszlopokBox_->addWidget(section);
        oszlopSections_.insert(kind, section);
        // Needs the list to be in oszlopLists_ already, as it looks it up by kind.
        fillOszlopList(kind);
    }
}

// Writes the template's column order and selection into the existing rows. building_ is set
// throughout, because each setter below raises itemChanged and would otherwise look like a click.
void PoolExportDialog::fillOszlopList(const QString &kind) {
    QListWidget *list = oszlopLists_.value(kind);
    if (!list) return;
    const QStringList &order = tmpl_.sorrend(kind);
    const QStringList &sel = tmpl_.oszlopok(kind);
    building_ = true;
    for (int i = 0; i < list->count() && i < order.size(); ++i) {
        QListWidgetItem *item = list->item(i);
        const QString &key = order[i];
        const Qt::CheckState state = sel.contains(key) ? Qt::Checked : Qt::Unchecked;
        // A new row has no key yet, so it does not match and is filled; later only rows with
        // another key or another box state are rewritten.
        if (item->data(Qt::UserRole).toString() == key && item->checkState() == state) continue;
        const auto column = PoolExportTemplate::column(kind, key);
        // A key without a known column is still listed, under its own name in capitals, so the
        // rows keep matching the order list one to one.
        item->setText("≡  " + (column ? column->label : key.toUpper()));
        item->setIcon(key == "photo" ? KvoIcons::icon(KvoGlyph::photoLibrary, KvoInk::muted(), 16)
                                     : QIcon());
        item->setData(Qt::UserRole, key);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsDragEnabled |
                       Qt::ItemIsSelectable);
        item->setCheckState(state);
        item->setForeground(state == Qt::Checked ? QBrush() : QBrush(KvoInk::muted()));
    }
    building_ = false;
}

void PoolExportDialog::refreshOszlopok() {
    for (const QString &kind : PoolExportTemplate::sheetKinds()) {
        if (QWidget *section = oszlopSections_.value(kind)) section->setVisible(lapErtek(kind));
        // Hidden lists are filled as well, so a section is up to date the moment its sheet is
        // switched on.
        fillOszlopList(kind);
    }
    if (naptarSwitch_ && naptarSwitch_->isChecked() != tmpl_.availNaptar)
        naptarSwitch_->setChecked(tmpl_.availNaptar);
}

void PoolExportDialog::buildMegjelenes() {
    cimSorSwitch_->setChecked(tmpl_.cimSor);
    // An absent value and an empty text both mean no logo.
    const bool hasLogo = tmpl_.logoB64 && !tmpl_.logoB64->isEmpty();
    logoButton_->setText(hasLogo ? kestrova::tr("Csere") : kestrova::tr("Választás"));
    logoButton_->setEnabled(tmpl_.cimSor);
    logoRemove_->setVisible(hasLogo);
    logoThumb_->setVisible(hasLogo);
    if (const std::optional<QImage> img = logoImage())
        logoThumb_->setPixmap(QPixmap::fromImage(img->scaledToHeight(20, Qt::SmoothTransformation)));
    for (qsizetype i = 0; i < swatches_.size(); ++i) {
        const QString hex = kSwatches[i];
        // An exact text comparison: a template colour outside kSwatches leaves every swatch
        // without a tick.
        const bool on = tmpl_.fejlecHex == hex;
        const QColor c = szin(hex);
        swatches_[i]->setText(on ? "✓" : "");
        const QString style =
            QStringLiteral("QPushButton{background:%1;border-radius:13px;border:%2px solid %3;color:%4}")
                .arg(c.name(), on ? "3" : "1", on ? kAccent.name() : KvoInk::line().name(),
                     PoolExportService::sotetFejlec(hex) ? "white" : "black");
        if (swatches_[i]->styleSheet() != style) swatches_[i]->setStyleSheet(style);
    }
}

// Decodes the stored logo and keeps the result with the text it came from, so repeated refreshes
// do not decode again. A failed decode is kept too, as a null image, and gives nullopt each time.
std::optional<QImage> PoolExportDialog::logoImage() {
    const QString b64 = tmpl_.logoB64.value_or(QString());
    if (b64.isEmpty()) return std::nullopt;
    if (b64 != logoKey_) {
        logoKey_ = b64;
        logoImage_ = QImage::fromData(QByteArray::fromBase64(b64.toLatin1()));
    }
    if (logoImage_.isNull()) return std::nullopt;
    return logoImage_;
}

// Builds the sheet at lapIndex_ and hands it to the preview. Zoom and scroll position are left
// alone, so an edit does not move the user's view; showSheet resets them itself.
void PoolExportDialog::buildPreview() {
    zoomLabel_->setText(QString::number(std::lround(zoom_ * 100)) + "%");
    if (plan_.isEmpty()) {
        // Forgotten so that the first sheet to appear again differs from shownRef_ and is built.
        shownRef_.reset();
        return;
    }
    const PoolPreviewRef ref = plan_[lapIndex_];
    shownRef_ = ref;
    // Only the rows the preview shows are built; the count of the rest comes along.
    qsizetype total = 0;
    XlsxSheet sheet = PoolExportService::previewSheet(locations_, basis_, tmpl_, ref,
                                                      PoolSheetPreview::kMaxRows, &total);
    std::optional<QImage> logo;
    // The logo belongs to the title row, so it is passed only when that row is on and only for
    // these two sheets.
    if (tmpl_.cimSor && (ref.name == "LOCATION LIST" || ref.name == "BREAKDOWN")) logo = logoImage();
    preview_->setSheet(std::move(sheet), logo, zoom_,
                       ref.name == "MAP" ? basis_.mapPreviewUrl : std::nullopt, total);
    placePreview();
}

void PoolExportDialog::placePreview() {
    // The pan margin: the content may be dragged 600 pixels beyond each edge.
    QWidget *canvas = area_->widget();
    // For a preview of 800 by 500 the canvas becomes 2000 by 1700. The preview must have its new
    // size before this runs.
    canvas->resize(preview_->width() + 1200, preview_->height() + 1200);
    preview_->move(600, 600);
}

// Returns the accepted template, or nullopt when the dialog was cancelled or could not be shown.
QCoro::Task<std::optional<PoolExportTemplate>> showPoolExportDialog(QWidget *caller,
                                                                   QList<Location> locations,
                                                                   bool kijelolt) {
    QPointer<QWidget> guard(caller);
    PoolExportTemplate tmpl = co_await PoolExportTemplate::load();
    // The caller may have been closed or deleted while the template was loading; no dialog is
    // opened then. A null caller ends here too.
    if (!guard || !guard->isVisible()) co_return std::nullopt;
    // The parent window owns the dialog and may delete it while it is open, so the pointer is
    // tested again after the wait.
    QPointer<PoolExportDialog> dialog =
        new PoolExportDialog(std::move(locations), kijelolt, std::move(tmpl), guard->window());
    dialog->open();
    co_await DialogFinished(dialog);
    std::optional<PoolExportTemplate> out;
    if (dialog) {
        // Copied out before the deletion is requested, as the result lives inside the dialog.
        out = dialog->eredmeny();
        dialog->deleteLater();
    }
    co_return out;
}
