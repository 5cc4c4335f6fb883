/*
 * Shows the photos of one location in a frameless modal dialog and pages through them by keyboard.
 * The constructor settles on one source list, local files or else URLs, and it stays fixed
 * afterwards, so the current index and the decoded pictures can both refer to positions in it.
 * Painting drives the loading: each paint asks for the current picture and draws only veil and
 * caption while there is none. When the network cache reports the shown URL as changed, a repaint
 * asks again.
 */
#include "screens/pool/browser/finder_quick_look.h"

#include <QImageReader>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include "services/files/net_picture_cache.h"

namespace {

// Photos fill most of the window: decoded at the width of the full-window viewer.
constexpr int kDecodeWidth = 1800;

}  // namespace

// Local files win: the URLs are used only when `local` is empty.
FinderQuickLook::FinderQuickLook(QString name, QStringList local, QStringList urls,
                                 QWidget *window)
    : QDialog(window, Qt::FramelessWindowHint), name_(std::move(name)) {
    setObjectName(QStringLiteral("finderQuickLook"));
    // Without a translucent background the veil's alpha would not let the window behind show
    // through.
    setAttribute(Qt::WA_TranslucentBackground);
    setModal(true);
    local_ = !local.isEmpty();
    sources_ = local_ ? std::move(local) : std::move(urls);
    if (!local_) {
        connect(&NetPictureCache::instance(), &NetPictureCache::changed, this,
                [this](const QString &url) {
                    // Changes to other photos are ignored; they are picked up when the user steps
                    // to them.
                    if (sources_.value(index_) == url) update();
                });
    }
    fitToWindow();
}

// A window of 1200 × 800 at (100, 50) gives a dialog of 1144 × 744 at (128, 78). Without a parent
// a fixed size is used.
void FinderQuickLook::fitToWindow() {
    if (QWidget *w = parentWidget()) {
        const QRect r = w->window()->geometry();
        setGeometry(r.adjusted(28, 28, -28, -28));
    } else {
        resize(800, 600);
    }
}

void FinderQuickLook::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    // Fitted again here, as the window may have moved or changed size since construction.
    fitToWindow();
    setFocus(Qt::OtherFocusReason);
}

QString FinderQuickLook::caption() const {
    // Only the numbers go through arg(), so a percent sign in the name stays untouched. Index 0 of
    // 3 photos reads "1/3".
    return name_ + QStringLiteral(" · %1/%2  ‹ ›").arg(index_ + 1).arg(sources_.size());
}

// Returns the decoded photo, or a null image when the index is out of range or there is nothing to
// show yet.
QImage FinderQuickLook::picture(int i) {
    if (i < 0 || i >= sources_.size()) return {};
    if (auto found = pictures_.constFind(i); found != pictures_.constEnd()) return *found;
    QImage img;
    if (local_) {
        QImageReader reader(sources_.at(i));
        // Applies the orientation stored in the file, so that photos taken upright aren't drawn on
        // their side.
        reader.setAutoTransform(true);
        img = reader.read();
    } else {
        img = netPicture(sources_.at(i));
    }
    // Null results aren't kept; otherwise a photo that was still loading would stay blank for
    // good.
    if (!img.isNull()) pictures_.insert(i, img);
    return img;
}

QImage FinderQuickLook::netPicture(const QString &url) {
    // Null while it loads (changed() repaints) or when it cannot be had.
    return NetPictureCache::instance().peek(url, kDecodeWidth);
}

void FinderQuickLook::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.fillRect(rect(), QColor(0, 0, 0, 222));
    const QImage img = picture(index_);
    if (!img.isNull()) {
        // The smaller ratio fits the whole photo: 2000 × 1000 in a 1000 × 600 dialog gives 0.5, so
        // 1000 × 500 with 50 px free above and below. Small photos are enlarged the same way.
        const double s = std::min(double(width()) / img.width(), double(height()) / img.height());
        const QSizeF sz(img.width() * s, img.height() * s);
        p.drawImage(QRectF((width() - sz.width()) / 2, (height() - sz.height()) / 2, sz.width(),
                           sz.height()),
                    img);
    }
    QFont f = font();
    f.setPixelSize(12);
    p.setFont(f);
    const QFontMetricsF fm(f);
    const QString text = caption();
    const QSizeF box(fm.horizontalAdvance(text) + 24, fm.height() + 12);
    const QRectF r((width() - box.width()) / 2, height() - 10 - box.height(), box.width(),
                   box.height());
    QPainterPath pill;
    pill.addRoundedRect(r, 18, 18);
    p.fillPath(pill, QColor(0, 0, 0, 138));
    p.setPen(Qt::white);
    p.drawText(r, Qt::AlignCenter, text);
}

// QDialog's own key handling isn't called, so closing by Escape has to be done here.
void FinderQuickLook::keyPressEvent(QKeyEvent *event) {
    const int n = int(sources_.size());
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Space:
        accept();
        return;
    case Qt::Key_Right:
        index_ = (index_ + 1) % n;
        update();
        return;
    case Qt::Key_Left:
        // Adding n keeps the left side from going negative, as % would keep the sign: from index 0
        // of 5, (0 + 5 - 1) % 5 is 4.
        index_ = (index_ + n - 1) % n;
        update();
        return;
    default:
        event->ignore();
    }
}
