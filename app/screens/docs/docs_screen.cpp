// The documents tab's browser: listing, navigation, the two views and their preferences,
// sorting, selection and keyboard stepping, the icons and texts of entries, and the pointer
// (clicks, the drag of entries onto folders and crumbs, drops of desktop files).
#include "screens/docs/docs_screen.h"

#include <QApplication>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSlider>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/app_paths.h"
#include "core/app_requests.h"
#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "platform/backend/backend_client.h"
#include "screens/pool/browser/finder_browser.h"
#include "services/frame/run_reported.h"
#include "services/offline/offline_util.h"
#include "theme/kvo_ink.h"
#include "theme/kvo_loader.h"
#include "theme/text_size.h"
#include "theme/theme.h"
#include "widgets/snack_bar.h"

namespace {

// These three keys are read in loadViewPrefs and written by setView, setSort and setIconSize
// through savePref. If a key string changes, a choice already stored under the old one is no
// longer found and the default applies.
const QString kViewKey = QStringLiteral("docs_view");
const QString kSortKey = QStringLiteral("docs_sort");
const QString kIconKey = QStringLiteral("docs_icon");
const QString kDocEnding = QStringLiteral(".kvodoc");

// The header, the crumb row, the tool row and the canvas use this same side padding, which keeps
// their left edges in line.
constexpr int kPadX = 24;
constexpr int kGridTop = 14;
constexpr int kGridBottom = 24;
constexpr int kGapX = 6;
constexpr int kGapY = 10;
constexpr int kRowH = 40;
constexpr int kSizeColW = 90;
constexpr int kDateColW = 120;
constexpr double kIconMin = 64;
constexpr double kIconMax = 150;

// The comparison is case-sensitive, so callers pass a lowercased name and lowercase endings.
bool endsWithAny(const QString &lower, std::initializer_list<const char *> endings) {
    for (const char *e : endings)
        if (lower.endsWith(QLatin1String(e))) return true;
    return false;
}

// The glyph is also stored as a property because a finished icon has its colour baked in:
// retranslate reads the property back to draw the icon again in the current theme's ink. The
// button takes no focus, so arrow keys and Return keep going to the screen after a click.
QToolButton *iconButton(QWidget *parent, const QString &name, KvoGlyph glyph, int px = 20) {
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setIcon(KvoIcons::icon(glyph, KvoInk::text2(), px));
    b->setProperty("glyph", int(glyph));
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

// The look is a style property that the theme reads. Without focus and without auto-default, the
// button can't take Return away from the screen's own key handling.
QPushButton *headerButton(QWidget *parent, const QString &name, const char *look) {
    auto *b = new QPushButton(parent);
    b->setObjectName(name);
    b->setProperty(kvoButtonProperty, look);
    b->setFocusPolicy(Qt::NoFocus);
    b->setAutoDefault(false);
    return b;
}

}  // namespace

// The content of both views: entries painted in place, the pointer's clicks and drags, and drops
// of files from the desktop.
class DocsCanvas : public QWidget {
public:
    // The screen is kept in s_ because the scroll area becomes the parent widget later. Nearly all
    // state (shown_, selection_, the drag, the pending press) lives in the screen, and the canvas
    // reads and changes it there directly.
    explicit DocsCanvas(DocsScreen *screen) : QWidget(screen), s_(screen) {
        setObjectName(QStringLiteral("docsCanvas"));
        setAcceptDrops(true);
        // With tracking off, move events arrive only while a button is held, which is what
        // mouseMoveEvent needs to detect a drag.
        setMouseTracking(false);
        setFocusPolicy(Qt::NoFocus);
    }

    bool grid() const { return s_->view_ == QLatin1String("grid"); }
    // The width left after the padding and the gaps, divided among the columns. With a canvas 900
    // wide and 6 columns: (900 - 48 - 30) / 6 = 137. The floor of 1 keeps the result positive on a
    // very narrow canvas.
    double tileW() const {
        const int cols = s_->gridColumns_;
        return std::max(1.0, (width() - 2.0 * kPadX - (cols - 1) * kGapX) / cols);
    }
    double tileH() const { return s_->iconSize_ + 52; }

    // The single source of entry geometry: painting, hit testing, drop targets and keyboard
    // scrolling go through it, so a layout change made here reaches them together. In the list,
    // row 3 starts at 4 + 3 * 40 = 124.
    QRectF entryRect(int i) const {
        if (grid()) {
            const int cols = s_->gridColumns_;
            const int row = i / cols, col = i % cols;
            // A tile is at most icon size + 58 wide, centred in its cell.
            const double cellW = tileW();
            const double w = std::min(cellW, s_->iconSize_ + 58);
            const double x = kPadX + col * (cellW + kGapX) + (cellW - w) / 2;
            return QRectF(x, kGridTop + row * (tileH() + kGapY), w, tileH());
        }
        return QRectF(kPadX, 4 + i * kRowH, width() - 2.0 * kPadX, kRowH);
    }
    // Returns -1 for the padding and the gaps between tiles, which callers treat as empty space.
    // QRectF counts its edges as inside, so on the shared edge of two list rows the upper one
    // wins.
    int indexAt(QPoint p) const {
        for (int i = 0; i < s_->shown_.size(); ++i)
            if (entryRect(i).contains(p)) return i;
        return -1;
    }
    // Must match entryRect, because relayout fixes the canvas to this height and anything below it
    // could not be scrolled to. For 13 entries in 6 columns at icon size 96 there are 3 rows: 14 +
    // 3 * 158 + 24 = 512. As a list they take 4 + 520 + 24 = 548.
    int contentHeight() const {
        const int n = int(s_->shown_.size());
        if (grid()) {
            // Integer division rounded up. It needs at least one column, which the clamp in
            // relayout provides.
            const int rows = (n + s_->gridColumns_ - 1) / s_->gridColumns_;
            return int(kGridTop + rows * (tileH() + kGapY) + kGridBottom);
        }
        return 4 + n * kRowH + 24;
    }

protected:
    void paintEvent(QPaintEvent *event) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const KvoTokens &t = Kvo::t(this);
        const bool dark = Kvo::isDarkAt(this);
        for (int i = 0; i < s_->shown_.size(); ++i) {
            const QRectF r = entryRect(i);
            // Entries outside the exposed area are skipped before any text is measured or icon
            // fetched, so scrolling a long folder stays cheap.
            if (!r.intersects(event->rect())) continue;
            const StorageItem &e = s_->shown_.at(i);
            const bool sel = s_->selection_.contains(e.name);
            // Entries being dragged are matched by name, not by index, since a new listing may
            // reorder shown_ during the drag.
            const bool dragged = s_->dragging_ && std::any_of(s_->dragging_->begin(),
                                                              s_->dragging_->end(),
                                                              [&](const StorageItem &d) {
                                                                  return d.name == e.name;
                                                              });
            // Set for each painted entry, because the painter keeps its opacity and one faded
            // entry would otherwise fade those after it.
            p.setOpacity(dragged ? 0.35 : 1.0);
            if (sel) {
                QPainterPath bg;
                bg.addRoundedRect(r.adjusted(0, 1, 0, -1), 8, 8);
                p.fillPath(bg, QColor::fromRgba(t.selected));
            }
            // hoverIndex_ is the folder a drag would drop into, set by dragTo. It is not plain
            // pointer hover, so outside a drag no frame is drawn.
            if (i == s_->hoverIndex_) {
                p.setPen(QPen(QColor::fromRgba(dark ? 0xFF5FC7C7 : 0xFF0E7C7B), 2));
                p.setBrush(Qt::NoBrush);
                p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 8, 8);
            }
            const QColor ink = DocsScreen::fajlSzin(e, dark);
            QFont f = font();
            text_size::apply(f, 13);
            f.setBold(sel);
            p.setFont(f);
            p.setPen(QColor::fromRgba(t.text));
            const QString name = DocsScreen::shownName(e.name);
            if (grid()) {
                // The glyph takes 62 percent of the icon size, so size 96 gives 60 pixels. The
                // text below is placed from this value.
                const int px = int(std::round(s_->iconSize_ * 0.62));
                const QPixmap icon = KvoIcons::pixmap(DocsScreen::fajlIkon(e), ink, px);
                p.drawPixmap(QPointF(r.center().x() - px / 2.0, r.top() + 6), icon);
                const QRectF textBox(r.left() + 4, r.top() + 8 + px, r.width() - 8, 34);
                const QFontMetricsF fm(f);
                // Two lines at most: the second cut with an ellipsis.
                QString first = name, second;
                // The cut shrinks until the prefix fits, then moves back to just after the last
                // space. If 15 characters of "Location plan final.pdf" fit, the prefix is
                // "Location plan f", the space is at 13 and the cut becomes 14, giving "Location
                // plan" and "final.pdf". A name without a space is split inside the word.
                if (fm.horizontalAdvance(name) > textBox.width()) {
                    int cut = int(name.size());
                    while (cut > 1 && fm.horizontalAdvance(name.left(cut)) > textBox.width()) --cut;
                    const int space = int(name.left(cut).lastIndexOf(QLatin1Char(' ')));
                    if (space > 0) cut = space + 1;
                    first = name.left(cut).trimmed();
                    second = fm.elidedText(name.mid(cut).trimmed(), Qt::ElideRight, textBox.width());
                }
                // The first line is elided as well, because the loop above stops at one character
                // even if that one is too wide.
                p.drawText(QRectF(textBox.left(), textBox.top(), textBox.width(), fm.height()),
                           Qt::AlignHCenter | Qt::AlignTop,
                           fm.elidedText(first, Qt::ElideRight, textBox.width()));
                if (!second.isEmpty())
                    p.drawText(QRectF(textBox.left(), textBox.top() + fm.height(), textBox.width(),
                                      fm.height()),
                               Qt::AlignHCenter | Qt::AlignTop, second);
                // Folders, the app's own documents and entries without a positive size get no size
                // line. The line sits below the name's actual height, so it moves up when the name
                // needs one line.
                if (!e.isFolder && !e.name.endsWith(kDocEnding) && e.size > 0) {
                    QFont small = font();
                    text_size::apply(small, 11);
                    p.setFont(small);
                    p.setPen(QColor::fromRgba(t.muted));
                    const double below = textBox.top() + fm.height() * (second.isEmpty() ? 1 : 2) + 2;
                    p.drawText(QRectF(r.left(), below, r.width(), 14),
                               Qt::AlignHCenter | Qt::AlignVCenter, DocsScreen::sizeStr(e.size));
                }
            } else {
                const QPixmap icon = KvoIcons::pixmap(DocsScreen::fajlIkon(e), ink, 22);
                p.drawPixmap(QPointF(r.left() + 8, r.center().y() - 11), icon);
                // Columns are measured from the right edge: the name ends 226 before it, the size
                // spans from 226 to 136 before it and the date from 128 to 8 before it. Widening
                // one column therefore takes its space from the name.
                const double nameRight = r.right() - kSizeColW - kDateColW - 16;
                const QRectF nameBox(r.left() + 42, r.top(), nameRight - r.left() - 42, r.height());
                p.drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter,
                           QFontMetricsF(f).elidedText(name, Qt::ElideRight, nameBox.width()));
                QFont plain = font();
                text_size::apply(plain, 12);
                p.setFont(plain);
                p.setPen(QColor::fromRgba(t.muted));
                p.drawText(QRectF(nameRight, r.top(), kSizeColW, r.height()),
                           Qt::AlignRight | Qt::AlignVCenter,
                           e.isFolder ? QStringLiteral("—") : DocsScreen::sizeStr(e.size));
                p.drawText(QRectF(r.right() - kDateColW - 8, r.top(), kDateColW, r.height()),
                           Qt::AlignRight | Qt::AlignVCenter, DocsScreen::datumStr(e.updatedAt));
                // Back to full opacity first, so the line under a dragged row does not fade with
                // the row.
                p.setOpacity(1.0);
                p.setPen(QPen(QColor::fromRgba(t.hairline), 1));
                p.drawLine(QPointF(r.left(), r.bottom() - 0.5), QPointF(r.right(), r.bottom() - 0.5));
            }
        }
    }

    // A press selects and arms; the drag, the tap and the clearing of the selection are decided by
    // the later move or release. It leaves pressIndex_ at -1 unless the left button went down on
    // an entry.
    void mousePressEvent(QMouseEvent *event) override {
        // The canvas takes no focus itself, so a click hands it to the screen, whose keyPressEvent
        // handles the arrows, Return and the shortcuts.
        s_->setFocus(Qt::MouseFocusReason);
        if (s_->dragging_) s_->endDrag();  // a drag whose release never came
        const int i = indexAt(event->position().toPoint());
        s_->pressIndex_ = -1;
        s_->tapPending_ = false;
        if (i < 0) {
            // A press on empty space only notes the fact. The selection is cleared on release, and
            // only if the pointer is still over empty space then.
            emptyPress_ = event->button() == Qt::LeftButton;
            return;
        }
        emptyPress_ = false;
        // A copy, because shown_ may be replaced by a new listing while the operation started
        // below is still running.
        const StorageItem entry = s_->shown_.at(i);
        if (event->button() == Qt::RightButton) {
            // A right-click on an entry that is already selected leaves a multiple selection
            // whole; on another entry it selects that one first.
            if (!s_->selection_.contains(entry.name)) s_->valaszt(entry, event->modifiers());
            const QPoint global = event->globalPosition().toPoint();
            s_->start(QStringLiteral("docs menu"),
                      [s = s_, entry, global] { return s->helyiMenu(entry, global); });
            return;
        }
        const QInputDevice *device = event->device();
        // An event without a device counts as a mouse.
        const bool mouse = !device || device->type() == QInputDevice::DeviceType::Mouse;
        // A mouse selects as the button goes down; touch and pens when the tap is released.
        if (mouse)
            s_->valaszt(entry, event->modifiers());
        else
            s_->tapPending_ = true;
        // Only the left button arms a drag, though another mouse button has already selected the
        // entry above.
        if (event->button() == Qt::LeftButton) {
            s_->pressIndex_ = i;
            s_->pressPos_ = event->position().toPoint();
        }
    }
    void mouseMoveEvent(QMouseEvent *event) override {
        if (s_->dragging_) {
            s_->dragTo(event->globalPosition().toPoint());
            return;
        }
        if (s_->pressIndex_ < 0 || !(event->buttons() & Qt::LeftButton)) return;
        // Until the pointer has travelled the platform's drag distance, the gesture stays a click,
        // so a slightly shaky press does not start a move.
        if ((event->position().toPoint() - s_->pressPos_).manhattanLength() <
            QApplication::startDragDistance())
            return;
        const int index = s_->pressIndex_;
        // Both press fields are cleared before the drag starts, so the release that ends the drag
        // cannot also count as a tap.
        s_->pressIndex_ = -1;
        s_->tapPending_ = false;
        s_->startDrag(index, event->globalPosition().toPoint());
    }
    void mouseReleaseEvent(QMouseEvent *event) override {
        if (s_->dragging_) {
            s_->dropAt(event->globalPosition().toPoint());
            return;
        }
        // The index is checked against the list again because a listing may have finished between
        // press and release and left fewer entries.
        if (s_->tapPending_ && s_->pressIndex_ >= 0 && s_->pressIndex_ < s_->shown_.size())
            s_->valaszt(s_->shown_.at(s_->pressIndex_), event->modifiers());
        s_->tapPending_ = false;
        s_->pressIndex_ = -1;
        if (emptyPress_ && indexAt(event->position().toPoint()) < 0) s_->clearSelection();
        emptyPress_ = false;
    }
    // Qt sends this in place of the second press, so the selection comes from the first click. The
    // release that follows finds no armed press and changes nothing.
    void mouseDoubleClickEvent(QMouseEvent *event) override {
        const int i = indexAt(event->position().toPoint());
        if (i < 0 || event->button() != Qt::LeftButton) return;
        const StorageItem entry = s_->shown_.at(i);
        s_->start(QStringLiteral("docs open"), [s = s_, entry] { return s->megnyit(entry); });
    }

    // Files from the desktop: uploaded into the shown folder.
    static QStringList localFiles(const QMimeData *data) {
        QStringList out;
        if (!data || !data->hasUrls()) return out;
        for (const QUrl &u : data->urls())
            if (u.isLocalFile()) out << u.toLocalFile();
        return out;
    }
    void dragEnterEvent(QDragEnterEvent *event) override {
        if (localFiles(event->mimeData()).isEmpty()) return event->ignore();
        event->acceptProposedAction();
    }
    // The check is repeated for moves, because Qt delivers the drop according to the answer to the
    // latest drag event, not just the first.
    void dragMoveEvent(QDragMoveEvent *event) override {
        if (localFiles(event->mimeData()).isEmpty()) return event->ignore();
        event->acceptProposedAction();
    }
    void dropEvent(QDropEvent *event) override {
        // The paths are copied out now and captured by value, since the mime data belongs to the
        // event and the upload may continue after this handler returns.
        const QStringList files = localFiles(event->mimeData());
        if (files.isEmpty()) return event->ignore();
        event->acceptProposedAction();
        s_->start(QStringLiteral("docs upload"), [s = s_, files] { return s->uploadFiles(files); });
    }

private:
    DocsScreen *s_;
    bool emptyPress_ = false;
};

// ---- Construction

const QStringList &DocsScreen::standardFolders() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. The names are literal folder names and do not go through translation; the
    // number prefixes keep them in this order when sorted by name.
    static const QStringList folders{
        QStringLiteral("00_Prep"),           QStringLiteral("01_Contracts & Legal"),
        QStringLiteral("02_Tech Scouts"),    QStringLiteral("03_Location Breakdowns"),
        QStringLiteral("04_Schedules"),      QStringLiteral("05_Maps & Logistics"),
        QStringLiteral("06_Budgets & Payments"), QStringLiteral("07_Recce plans"),
        QStringLiteral("08_Setlists"),       QStringLiteral("09_Szinopszisok")};
    return folders;
}

// Without a backend instance the delegated constructor gets a null client. The screen is still
// built, and listings then end empty rather than with an error.
DocsScreen::DocsScreen(QWidget *parent)
    : DocsScreen(backend::BackendClient::hasInstance() ? &backend::BackendClient::instance()
                                                       : nullptr,
                 parent) {}

DocsScreen::DocsScreen(backend::BackendClient &client, QWidget *parent)
    : DocsScreen(&client, parent) {}

DocsScreen::DocsScreen(backend::BackendClient *client, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("DocsScreen"));
    setFocusPolicy(Qt::StrongFocus);
    if (client) storage_ = std::make_unique<StorageService>(*client);

    // The root layout has to exist before buildHeader and buildToolRow, which append to it
    // themselves. The order of these calls is the order from top to bottom on screen.
    root_ = new QVBoxLayout(this);
    root_->setContentsMargins(0, 8, 0, 0);
    root_->setSpacing(6);
    buildHeader();
    auto *crumbs = new QWidget(this);
    crumbs->setObjectName(QStringLiteral("docsCrumbs"));
    crumbRow_ = new QHBoxLayout(crumbs);
    crumbRow_->setContentsMargins(kPadX, 0, kPadX, 0);
    crumbRow_->setSpacing(0);
    crumbBox_ = crumbs;
    root_->addWidget(crumbs);
    buildToolRow();
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setObjectName(QStringLiteral("docsDivider"));
    root_->addWidget(divider);

    auto *content = new QWidget(this);
    // The order in which pages are added fixes their index: loader 0, error 1, empty 2, entries 3.
    // showState switches by these numbers, so a new page must go last or the numbers there must
    // change too.
    pages_ = new QStackedLayout(content);
    auto *loaderPage = new QWidget(content);
    auto *loaderBox = new QVBoxLayout(loaderPage);
    loaderBox->addStretch();
    loaderBox->addWidget(new KvoLoader(loaderPage), 0, Qt::AlignCenter);
    loaderBox->addStretch();
    pages_->addWidget(loaderPage);
    errorLabel_ = new QLabel(content);
    errorLabel_->setObjectName(QStringLiteral("docsError"));
    errorLabel_->setAlignment(Qt::AlignCenter);
    errorLabel_->setWordWrap(true);
    pages_->addWidget(errorLabel_);
    emptyLabel_ = new QLabel(content);
    emptyLabel_->setObjectName(QStringLiteral("docsEmpty"));
    emptyLabel_->setAlignment(Qt::AlignCenter);
    emptyLabel_->setWordWrap(true);
    pages_->addWidget(emptyLabel_);
    scroll_ = new QScrollArea(content);
    scroll_->setObjectName(QStringLiteral("docsScroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    // The canvas follows the viewport's width, while relayout pins its height. Together with the
    // hidden horizontal bar this leaves vertical scrolling alone.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setFocusPolicy(Qt::NoFocus);
    canvas_ = new DocsCanvas(this);
    scroll_->setWidget(canvas_);
    pages_->addWidget(scroll_);
    root_->addWidget(content, 1);

    // Runs after the whole widget tree is built, because it writes to the labels and buttons
    // without null checks. Until this call they have no text.
    retranslate();
    builtHu_ = kestrova::appLang().value() == QLatin1String("hu");
    kestrova::appLang().listen(this, [this] {
        const bool hu = kestrova::appLang().value() == QLatin1String("hu");
        // Texts are rebuilt only when the answer to "is it Hungarian" changes, so a change between
        // two other language values does nothing here.
        if (hu == builtHu_) return;
        builtHu_ = hu;
        retranslate();
    });
    themeModePref().listen(this, [this] {
        // The theme is applied after the preference changes: restyle once it is in place.
        QTimer::singleShot(0, this, [this] { retranslate(); });
    });
    docsPathRequest().listen(this, [this] { kertUtvonal(); });

    // Preferences come before the first listing, so its entries are laid out in the stored view,
    // order and icon size from the start.
    loadViewPrefs();
    load();
    setFocus(Qt::OtherFocusReason);
}

DocsScreen::~DocsScreen() = default;

QWidget *DocsScreen::canvas() const {
    return canvas_;
}

// The rectangle is in canvas coordinates, not the screen's, so it includes whatever part is
// scrolled out of sight.
QRectF DocsScreen::entryRect(int index) const {
    return canvas_->entryRect(index);
}

void DocsScreen::buildHeader() {
    header_ = new QWidget(this);
    header_->setObjectName(QStringLiteral("docsHeader"));
    auto *row = new QHBoxLayout(header_);
    row->setContentsMargins(kPadX, 0, kPadX, 0);
    row->setSpacing(8);
    title_ = new QLabel(QStringLiteral("Docs"), header_);
    QFont font;
    font.setFamilies(KvoFonts::families({KvoFonts::dinCondensed, KvoFonts::barlowCondensed,
                                         KvoFonts::poppins}));
    text_size::apply(font, 26);
    font.setBold(true);
    title_->setFont(font);
    row->addWidget(title_);
    refreshBtn_ = iconButton(header_, QStringLiteral("docsRefresh"), KvoGlyph::refresh, 22);
    connect(refreshBtn_, &QToolButton::clicked, this, [this] { load(); });
    row->addWidget(refreshBtn_);
    row->addStretch(1);
    newDocBtn_ = headerButton(header_, QStringLiteral("docsNewDoc"), KvoButton::text);
    // The operation buttons don't call their coroutine directly but pass it to start as a function
    // with a label, as the canvas and the keys do.
    connect(newDocBtn_, &QPushButton::clicked, this,
            [this] { start(QStringLiteral("docs new document"), [this] { return newDoc(); }); });
    newFolderBtn_ = headerButton(header_, QStringLiteral("docsNewFolder"), KvoButton::text);
    connect(newFolderBtn_, &QPushButton::clicked, this,
            [this] { start(QStringLiteral("docs new folder"), [this] { return ujMappa(); }); });
    standardBtn_ = headerButton(header_, QStringLiteral("docsStandardFolders"), KvoButton::text);
    connect(standardBtn_, &QPushButton::clicked, this, [this] {
        start(QStringLiteral("docs standard folders"), [this] { return createStandardFolders(); });
    });
    uploadBtn_ = headerButton(header_, QStringLiteral("docsUpload"), KvoButton::filled);
    connect(uploadBtn_, &QPushButton::clicked, this,
            [this] { start(QStringLiteral("docs upload"), [this] { return upload(); }); });
    for (QPushButton *b : {newDocBtn_, newFolderBtn_, standardBtn_, uploadBtn_}) row->addWidget(b);
    root_->addWidget(header_);
}

void DocsScreen::buildToolRow() {
    toolRow_ = new QWidget(this);
    toolRow_->setObjectName(QStringLiteral("docsToolRow"));
    auto *row = new QHBoxLayout(toolRow_);
    row->setContentsMargins(kPadX, 0, kPadX, 0);
    row->setSpacing(6);
    gridBtn_ = iconButton(toolRow_, QStringLiteral("docsViewGrid"), KvoGlyph::viewGrid);
    listBtn_ = iconButton(toolRow_, QStringLiteral("docsViewList"), KvoGlyph::viewList);
    for (QToolButton *b : {gridBtn_, listBtn_}) {
        // Clicking the active button makes Qt uncheck it. setView then calls refreshToolRow, which
        // sets both buttons from view_ again, so one of them stays checked.
        b->setCheckable(true);
        b->setAutoRaise(false);
        b->setProperty(kvoButtonProperty, KvoButton::segment);
        row->addWidget(b);
    }
    row->setSpacing(6);
    connect(gridBtn_, &QToolButton::clicked, this, [this] { setView(QStringLiteral("grid")); });
    connect(listBtn_, &QToolButton::clicked, this, [this] { setView(QStringLiteral("list")); });
    sortBox_ = new QComboBox(toolRow_);
    sortBox_->setObjectName(QStringLiteral("docsSort"));
    sortBox_->setFocusPolicy(Qt::NoFocus);
    // The items start without text and retranslate fills them by position, while the data carries
    // the key used for sorting and storing. refreshToolRow relies on the same positions, so the
    // three places must keep the order name, date, size.
    for (const char *key : {"name", "date", "size"}) sortBox_->addItem(QString(), QString::fromLatin1(key));
    // The activated signal comes from a user's choice and not from setCurrentIndex, so
    // refreshToolRow can set the box without triggering another sort and save.
    connect(sortBox_, &QComboBox::activated, this,
            [this](int index) { setSort(sortBox_->itemData(index).toString()); });
    row->addSpacing(8);
    row->addWidget(sortBox_);

    sliderBox_ = new QWidget(toolRow_);
    auto *sliderRow = new QHBoxLayout(sliderBox_);
    sliderRow->setContentsMargins(8, 0, 0, 0);
    sliderRow->setSpacing(4);
    auto *small = new QLabel(sliderBox_);
    small->setObjectName(QStringLiteral("docsIconSmall"));
    auto *large = new QLabel(sliderBox_);
    large->setObjectName(QStringLiteral("docsIconLarge"));
    slider_ = new QSlider(Qt::Horizontal, sliderBox_);
    slider_->setObjectName(QStringLiteral("docsIconSlider"));
    slider_->setRange(int(kIconMin), int(kIconMax));
    slider_->setFixedWidth(120);
    slider_->setFocusPolicy(Qt::NoFocus);
    // While the handle is held, each step resizes the tiles without storing anything. The final
    // value is stored once, when the handle is released.
    connect(slider_, &QSlider::valueChanged, this, [this](int v) {
        if (slider_->isSliderDown()) setIconSize(v, false);
    });
    connect(slider_, &QSlider::sliderReleased, this,
            [this] { setIconSize(slider_->value(), true); });
    sliderRow->addWidget(small);
    sliderRow->addWidget(slider_);
    sliderRow->addWidget(large);
    row->addWidget(sliderBox_);
    row->addStretch(1);

    selectionBox_ = new QWidget(toolRow_);
    auto *selRow = new QHBoxLayout(selectionBox_);
    selRow->setContentsMargins(0, 0, 0, 0);
    selRow->setSpacing(6);
    selectionCount_ = new QLabel(selectionBox_);
    selectionCount_->setObjectName(QStringLiteral("docsSelectionCount"));
    deleteSelBtn_ = headerButton(selectionBox_, QStringLiteral("docsDeleteSelection"),
                                 KvoButton::text);
    connect(deleteSelBtn_, &QPushButton::clicked, this, [this] {
        start(QStringLiteral("docs delete selection"), [this] { return kijeloltTorles(); });
    });
    clearSelBtn_ = iconButton(selectionBox_, QStringLiteral("docsClearSelection"), KvoGlyph::close,
                              18);
    connect(clearSelBtn_, &QToolButton::clicked, this, [this] { clearSelection(); });
    selRow->addWidget(selectionCount_);
    selRow->addWidget(deleteSelBtn_);
    selRow->addWidget(clearSelBtn_);
    row->addWidget(selectionBox_);
    root_->addWidget(toolRow_);
}

// Every text and icon of the tab in the language and theme in effect.
void DocsScreen::retranslate() {
    const QColor ink = KvoInk::text2();
    for (QToolButton *b : findChildren<QToolButton *>()) {
        // The search also finds the crumbs, which are tool buttons too. They carry no glyph
        // property and are skipped.
        const QVariant g = b->property("glyph");
        if (g.isValid()) b->setIcon(KvoIcons::icon(KvoGlyph(char16_t(g.toInt())), ink, 20));
    }
    refreshBtn_->setToolTip(kestrova::tr(QStringLiteral("Frissítés")));
    newDocBtn_->setText(kestrova::tr(QStringLiteral("Új dokumentum")));
    newFolderBtn_->setText(kestrova::tr(QStringLiteral("Új mappa")));
    standardBtn_->setText(kestrova::tr(QStringLiteral("Produkciós mappák")));
    uploadBtn_->setText(kestrova::tr(QStringLiteral("Feltöltés")));
    gridBtn_->setToolTip(kestrova::tr(QStringLiteral("Ikonok")));
    listBtn_->setToolTip(kestrova::tr(QStringLiteral("Lista")));
    sortBox_->setItemText(0, kestrova::tr(QStringLiteral("Név")));
    sortBox_->setItemText(1, kestrova::tr(QStringLiteral("Dátum")));
    sortBox_->setItemText(2, kestrova::tr(QStringLiteral("Méret")));
    if (auto *small = sliderBox_->findChild<QLabel *>(QStringLiteral("docsIconSmall")))
        small->setPixmap(KvoIcons::pixmap(KvoGlyph::image, KvoInk::muted(), 14));
    if (auto *large = sliderBox_->findChild<QLabel *>(QStringLiteral("docsIconLarge")))
        large->setPixmap(KvoIcons::pixmap(KvoGlyph::image, KvoInk::muted(), 22));
    deleteSelBtn_->setText(kestrova::tr(QStringLiteral("Törlés")));
    clearSelBtn_->setToolTip(kestrova::tr(QStringLiteral("Kijelölés megszüntetése")));
    errorLabel_->setText(kestrova::tr(QStringLiteral("Nem sikerült betölteni a dokumentumokat.")));
    errorLabel_->setStyleSheet(QStringLiteral("color: #D15B5B; %1").arg(text_size::css(14)));
    emptyLabel_->setText(kestrova::tr(QStringLiteral(
        "Még nincs fájl. Tölts fel egyet, vagy exportálj ide egy recce tervet.")));
    emptyLabel_->setStyleSheet(QStringLiteral("color: %1; %2")
                                   .arg(KvoInk::muted().name(QColor::HexArgb), text_size::css(14)));
    // Crumb separators have their colour written into a style sheet when they are made, so they
    // are rebuilt to follow a theme change. The tool row is refreshed because the selection count
    // contains a translated word.
    fillCrumbs();
    refreshToolRow();
    canvas_->update();
}

// ---- Preferences and listing

void DocsScreen::loadViewPrefs() {
    const std::unique_ptr<QSettings> store = AppPaths::settings();
    if (store) {
        view_ = store->value(kViewKey, QStringLiteral("grid")).toString();
        sort_ = store->value(kSortKey, QStringLiteral("name")).toString();
        bool ok = false;
        const double icon = store->value(kIconKey, 96.0).toDouble(&ok);
        // A value that does not parse as a number, or is zero or negative, falls back to 96, so
        // the layout does not get a useless icon size.
        iconSize_ = ok && icon > 0 ? icon : 96;
    }
    // Anything stored other than "grid" counts as the list, so the comparisons elsewhere deal with
    // two values.
    if (view_ != QLatin1String("grid")) view_ = QStringLiteral("list");
    refreshToolRow();
    showState();
}

void DocsScreen::savePref(const QString &key, const QVariant &value) {
    try {
        saveUiPref(key, value);
    } catch (...) {
        // A preference that cannot be kept only costs the next start its choice.
    }
}

// Starts a listing of path_ and returns at once. Callers set path_ first; the path and the new
// generation number are captured by value, so later navigation doesn't alter a running request.
// Until it ends, the loader page covers the previous entries.
void DocsScreen::load() {
    const int generation = ++generation_;
    loading_ = true;
    loadError_.reset();
    fillCrumbs();
    showState();
    launchBound(this, QStringLiteral("docs listing"),
                [this, generation, path = path_] { return listPath(path, generation); });
}

// The parameters are taken by value because a coroutine resumes after its caller has returned,
// when references to the caller's variables could be dangling.
QCoro::Task<> DocsScreen::listPath(QString path, int generation) {
    // The screen may be destroyed while the listing is awaited. This guarded pointer turns null in
    // that case and is tested before any member is touched again.
    QPointer<DocsScreen> self(this);
    QList<StorageItem> items;
    std::optional<QString> error;
    if (storage_) {
        StorageService storage = *storage_;  // outlives the tab if it goes meanwhile
        try {
            QCoro::Task<QList<StorageItem>> listing = storage.list(path);
            items = co_await listing;
        } catch (const std::exception &e) {
            error = errorText(e);
        } catch (...) {
            error = QStringLiteral("?");
        }
    }
    if (!self) co_return;
    // Counted before the generation check, so superseded listings are included.
    ++listingsEnded_;
    // If folder A is requested as generation 5 and folder B as 6, A's late answer finds 6 and is
    // dropped. Leaving before loading_ is cleared keeps the loader up until B's answer arrives.
    if (generation != generation_) co_return;  // a later listing took over
    loading_ = false;
    loadError_ = error;
    // A failed listing empties the entries, so the previous folder's content does not remain under
    // the new path.
    listed_ = error ? QList<StorageItem>{} : items;
    // The selection keeps only names that are still listed.
    QSet<QString> names;
    for (const StorageItem &e : listed_) names.insert(e.name);
    // enter() changes the folder without clearing the selection itself, so this step is also what
    // removes the previous folder's names from it.
    selection_.intersect(names);
    showState();
}

// Brings the display in line with the listing state. Loading takes precedence over an error, and
// an error over emptiness, so a failed listing, whose entries are empty too, does not appear as an
// empty folder.
void DocsScreen::showState() {
    if (!pages_) return;
    // shown_ is the sorted copy that the canvas, the keyboard and the drag index into; listed_
    // keeps the order the storage gave.
    shown_ = sortolt(listed_, sort_);
    if (loading_)
        pages_->setCurrentIndex(0);
    else if (loadError_)
        pages_->setCurrentIndex(1);
    else if (shown_.isEmpty())
        pages_->setCurrentIndex(2);
    else
        pages_->setCurrentIndex(3);
    refreshToolRow();
    relayout();
}

// Rounding up fits one more column than full-width tiles would allow and narrows the cells
// instead. A viewport 900 wide at icon size 96 gives (900 - 48) / 160 = 5.3, so 6 columns with
// cells of 137 rather than 154. It must run after a change of width, view, icon size or entry
// count.
void DocsScreen::relayout() {
    if (!canvas_) return;
    // The viewport is measured rather than the canvas, whose own width may not have caught up with
    // a resize yet.
    const int avail = scroll_->viewport()->width();
    gridColumns_ = std::clamp(
        int(std::ceil((avail - 2.0 * kPadX) / (iconSize_ + 58 + kGapX))), 1, 40);
    // Equal minimum and maximum heights fix the canvas to its content, which gives the scroll area
    // its exact range.
    canvas_->setMinimumHeight(canvas_->contentHeight());
    canvas_->setMaximumHeight(canvas_->contentHeight());
    canvas_->update();
}

void DocsScreen::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    relayout();
}

void DocsScreen::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    relayout();
    // A request made before the tab was shown is taken once its first frame is drawn.
    QTimer::singleShot(0, this, [this] { kertUtvonal(); });
}

// Takes over a folder that another part of the app asked to open. While the tab is hidden the
// request is left in place, and showEvent calls this again later.
void DocsScreen::kertUtvonal() {
    const std::optional<QString> request = docsPathRequest().value();
    if (!request || !isVisible()) return;
    // Cleared before loading, so a request is followed once. If clearing notifies the listener,
    // the nested call finds no value and returns.
    docsPathRequest().set(std::nullopt);
    path_ = StorageService::normalizePath(*request);
    load();
}

// ---- Navigation

QString DocsScreen::childPath(const QString &name) const {
    // The root is the empty string and paths have no leading slash: "Maps" at the root, "A/Maps"
    // inside "A".
    return path_.isEmpty() ? name : path_ + QLatin1Char('/') + name;
}

void DocsScreen::enter(const QString &name) {
    path_ = childPath(name);
    load();
}

// The index is that of the last segment to keep. In "a/b/c", index 1 gives "a/b"; -1 gives the
// empty path, which is the root.
void DocsScreen::goTo(int index) {
    const QStringList segments = path_.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    path_ = segments.mid(0, std::max(0, index + 1)).join(QLatin1Char('/'));
    load();
}

void DocsScreen::szintFel() {
    if (path_.isEmpty()) return;
    clearSelection();
    // The last segment's index is the count minus 1, so its parent is the count minus 2. "a/b/c"
    // yields 1 and thus "a/b"; a single segment yields -1, the root.
    goTo(int(path_.split(QLatin1Char('/'), Qt::SkipEmptyParts).size()) - 2);
}

void DocsScreen::fillCrumbs() {
    if (!crumbRow_) return;
    while (QLayoutItem *item = crumbRow_->takeAt(0)) {
        // Deletion is deferred because a crumb's own click leads through goTo and load to this
        // point. Deleting the button at once would destroy it while it is still emitting its
        // signal. The layout item itself is owned by whoever takes it out, hence the delete below.
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    // The highlighted crumb is among those being deleted, so the reference to it must be dropped
    // here.
    hoverCrumb_ = nullptr;
    const QStringList segments = path_.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const auto crumb = [this](const QString &text, const QString &crumbPath, int index, bool root) {
        auto *b = new QToolButton(crumbBox_);
        b->setText(text);
        b->setObjectName(QStringLiteral("docsCrumb"));
        // The folder this crumb stands for, read by dragTo and dropAt when entries are dragged
        // over it. For the root it is an empty string.
        b->setProperty("crumbPath", crumbPath);
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoRaise(true);
        b->setCursor(Qt::PointingHandCursor);
        QFont f = b->font();
        text_size::apply(f, 14);
        f.setWeight(root ? QFont::Bold : QFont::Normal);
        b->setFont(f);
        connect(b, &QToolButton::clicked, this, [this, index] {
            clearSelection();
            goTo(index);
        });
        crumbRow_->addWidget(b);
    };
    crumb(QStringLiteral("Docs"), QString(), -1, true);
    for (int i = 0; i < segments.size(); ++i) {
        auto *sep = new QLabel(QStringLiteral("  /  "), crumbBox_);
        sep->setStyleSheet(QStringLiteral("color: %1;").arg(KvoInk::faint().name(QColor::HexArgb)));
        crumbRow_->addWidget(sep);
        crumb(segments.at(i), segments.mid(0, i + 1).join(QLatin1Char('/')), i, false);
    }
    crumbRow_->addStretch(1);
}

void DocsScreen::refreshToolRow() {
    if (!toolRow_) return;
    const bool grid = view_ == QLatin1String("grid");
    gridBtn_->setChecked(grid);
    listBtn_->setChecked(!grid);
    const int sortIndex = sort_ == QLatin1String("date") ? 1 : sort_ == QLatin1String("size") ? 2 : 0;
    sortBox_->setCurrentIndex(sortIndex);
    sliderBox_->setVisible(grid);
    {
        // Signals are blocked because the slider shows a clamped whole number, which must not come
        // back as a new icon size.
        const QSignalBlocker block(slider_);
        slider_->setValue(int(std::clamp(iconSize_, kIconMin, kIconMax)));
    }
    selectionBox_->setVisible(!selection_.isEmpty());
    selectionCount_->setText(QString::number(selection_.size()) + QLatin1Char(' ') +
                             kestrova::tr(QStringLiteral("kijelölve")));
}

void DocsScreen::setView(const QString &view) {
    view_ = view == QLatin1String("grid") ? view : QStringLiteral("list");
    savePref(kViewKey, view_);
    refreshToolRow();
    relayout();
}

// Sorts the entries already listed again, without a new request to the storage.
void DocsScreen::setSort(const QString &key) {
    sort_ = key;
    savePref(kSortKey, key);
    showState();
}

void DocsScreen::setIconSize(double size, bool save) {
    iconSize_ = size;
    if (save) savePref(kIconKey, size);
    relayout();
}

// ---- Selection and keys

void DocsScreen::valaszt(const StorageItem &entry, Qt::KeyboardModifiers mods) {
    // With Control or Meta the entry is toggled and the rest of the selection stays. Without them
    // the selection becomes this one entry, even if it was part of a larger one.
    if (mods & (Qt::ControlModifier | Qt::MetaModifier)) {
        if (selection_.contains(entry.name))
            selection_.remove(entry.name);
        else
            selection_.insert(entry.name);
    } else {
        selection_ = {entry.name};
    }
    refreshToolRow();
    canvas_->update();
}

void DocsScreen::clearSelection() {
    if (selection_.isEmpty()) return;
    selection_.clear();
    refreshToolRow();
    canvas_->update();
}

void DocsScreen::selectAll() {
    for (const StorageItem &e : shown_) selection_.insert(e.name);
    refreshToolRow();
    canvas_->update();
}

// A pure calculation of where an arrow key leads. In the grid, down moves by a full row: from
// index 2 with 6 columns to 8, or to 7 if there are only 8 entries. In the list, vertical and
// horizontal arrows alike move by one. The result is -1 for an empty folder.
int DocsScreen::lepIndex(const QList<StorageItem> &shown, const QSet<QString> &selection,
                         bool grid, int gridColumns, int rows, int columns) {
    if (shown.isEmpty()) return -1;
    const int step = grid ? columns + rows * gridColumns : (rows != 0 ? rows : columns);
    const int last = int(shown.size()) - 1;
    // With nothing selected, a forward step enters at the first entry and a backward step at the
    // last.
    if (selection.isEmpty()) return step > 0 ? 0 : last;
    // With several entries selected, the step starts from the first of them in display order.
    int base = 0;
    for (int i = 0; i <= last; ++i)
        if (selection.contains(shown.at(i).name)) {
            base = i;
            break;
        }
    return std::clamp(base + step, 0, last);
}

// The arrow keys replace the selection with the entry they reach, so a multiple selection
// collapses to one.
void DocsScreen::lepKijeloles(int rows, int columns) {
    const int next = lepIndex(shown_, selection_, view_ == QLatin1String("grid"), gridColumns_,
                              rows, columns);
    if (next < 0) return;
    selection_ = {shown_.at(next).name};
    refreshToolRow();
    const QRectF r = canvas_->entryRect(next);
    // The margins are half the entry plus 4, measured from its centre, so the whole entry scrolls
    // into view and not just its middle.
    scroll_->ensureVisible(int(r.center().x()), int(r.center().y()), int(r.width() / 2) + 4,
                           int(r.height() / 2) + 4);
    canvas_->update();
}

// Opens nothing unless exactly one entry is selected. The entry is captured by value, so a later
// listing can't change it under the running operation.
void DocsScreen::megnyitKijeloltet() {
    if (selection_.size() != 1) return;
    for (const StorageItem &e : shown_) {
        if (!selection_.contains(e.name)) continue;
        start(QStringLiteral("docs open"), [this, e] { return megnyit(e); });
        return;
    }
}

void DocsScreen::keyPressEvent(QKeyEvent *event) {
    const Qt::KeyboardModifiers mods = event->modifiers();
    // Meta is the command key on a Mac keyboard; Control does the same here.
    const bool cmd = mods & (Qt::ControlModifier | Qt::MetaModifier);
    switch (event->key()) {
    case Qt::Key_Right: lepKijeloles(0, 1); break;
    case Qt::Key_Left: lepKijeloles(0, -1); break;
    case Qt::Key_Down: lepKijeloles(1, 0); break;
    case Qt::Key_Up:
        if (cmd)
            szintFel();
        else
            lepKijeloles(-1, 0);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter: megnyitKijeloltet(); break;
    case Qt::Key_Backspace:
        if (cmd) {
            if (!selection_.isEmpty())
                start(QStringLiteral("docs delete selection"), [this] { return kijeloltTorles(); });
        } else {
            szintFel();
        }
        break;
    // Escape first cancels a drag and keeps the selection; a second press then clears it.
    case Qt::Key_Escape:
        if (dragging_)
            endDrag();
        else
            clearSelection();
        break;
    case Qt::Key_A:
        // A plain A, like unhandled keys, goes to the base class, which leaves the event
        // unaccepted so that a parent widget can still use it.
        if (!cmd) return QWidget::keyPressEvent(event);
        selectAll();
        break;
    default: return QWidget::keyPressEvent(event);
    }
    event->accept();
}

// ---- Entries

QList<StorageItem> DocsScreen::sortolt(QList<StorageItem> entries, const QString &key) {
    // Entries without a date are sorted as if from the start of 2000, which puts them after newer
    // ones in the newest-first order.
    static const QDateTime noTime = QDate(2000, 1, 1).startOfDay();
    const auto before = [&key](const StorageItem &a, const StorageItem &b) {
        // Folders come before files whatever the key. The rule is tested first, so the keys below
        // compare entries of the same kind.
        if (a.isFolder != b.isFolder) return a.isFolder;
        if (key == QLatin1String("date")) return a.updatedAt.value_or(noTime) > b.updatedAt.value_or(noTime);
        if (key == QLatin1String("size")) return a.size > b.size;
        return a.name.toLower() < b.name.toLower();
    };
    // A stable sort keeps entries with equal keys, such as files of the same size, in the order of
    // the listing. The list was taken by value, so the caller's copy is not reordered.
    std::stable_sort(entries.begin(), entries.end(), before);
    return entries;
}

// Chooses by the ending of the lowercased name, so "PLAN.PDF" and "plan.pdf" look alike. fajlSzin
// tests its endings separately, so a new file type with its own colour needs an entry in both.
KvoGlyph DocsScreen::fajlIkon(const StorageItem &entry) {
    if (entry.isFolder) return KvoGlyph::folder;
    const QString n = entry.name.toLower();
    if (n.endsWith(QLatin1String(".kvodoc"))) return KvoGlyph::fileDocument;
    if (n.endsWith(QLatin1String(".pdf"))) return KvoGlyph::filePdf;
    if (endsWithAny(n, {".xlsx", ".xls", ".csv"})) return KvoGlyph::table;
    if (endsWithAny(n, {".png", ".jpg", ".jpeg", ".heic", ".webp"})) return KvoGlyph::image;
    if (n.endsWith(QLatin1String(".zip"))) return KvoGlyph::zipBox;
    if (endsWithAny(n, {".kml", ".kmz"})) return KvoGlyph::map;
    return KvoGlyph::fileOutline;
}

// The values are ARGB, with alpha in the top byte: the light theme's fallback 0x73000000 is black
// at 115/255, about 45 percent. Folders have the same blue in both themes.
QColor DocsScreen::fajlSzin(const StorageItem &entry, bool dark) {
    const auto pick = [dark](QRgb d, QRgb l) { return QColor::fromRgba(dark ? d : l); };
    if (entry.isFolder) return QColor::fromRgba(0xFF63A5F2);
    const QString n = entry.name.toLower();
    if (n.endsWith(QLatin1String(".kvodoc"))) return pick(0xFF63A5F2, 0xFF2F6FED);
    if (n.endsWith(QLatin1String(".pdf"))) return pick(0xFFFF8A80, 0xFFC62828);
    if (endsWithAny(n, {".xlsx", ".xls", ".csv"})) return pick(0xFF5FB46A, 0xFF1E7B45);
    if (endsWithAny(n, {".png", ".jpg", ".jpeg", ".heic", ".webp"}))
        return pick(0xFFA98BE8, 0xFF7B4FD0);
    // KvoInk's muted ink of the theme asked for.
    return pick(0xFF90A9A8, 0x73000000);
}

// A missing or invalid time gives an empty text. Others are converted to local time first, so the
// day shown is the user's own.
QString DocsScreen::datumStr(const std::optional<QDateTime> &time) {
    if (!time || !time->isValid()) return {};
    return time->toLocalTime().toString(QStringLiteral("yyyy. MM. dd."));
}

// Zero and negative sizes give an empty text. Kilobytes are rounded to whole numbers and megabytes
// to one decimal: 1536 bytes is 1.5 and shows as "2 KB", while 1572864 bytes shows as "1.5 MB".
QString DocsScreen::sizeStr(qint64 bytes) {
    if (bytes <= 0) return {};
    if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < 1048576) return QString::number(std::llround(bytes / 1024.0)) + QStringLiteral(" KB");
    return QString::number(bytes / 1048576.0, 'f', 1) + QStringLiteral(" MB");
}

// For display only: "Plan.kvodoc" is shown as "Plan", while selection, paths and operations keep
// the full name.
QString DocsScreen::shownName(const QString &name) {
    return name.endsWith(kDocEnding) ? name.left(name.size() - kDocEnding.size()) : name;
}

// A folder can't be dropped onto itself. Comparing names is enough because both entries come from
// the same folder's listing.
bool DocsScreen::acceptsOnFolder(const StorageItem &dragged, const StorageItem &folder) {
    return folder.isFolder && dragged.name != folder.name;
}

// ---- The drag of entries

// The drag is the tab's own, not the window system's (as in the pool's folder browser): a card
// widget that takes no pointer events follows the pointer, the target under it is found by its
// position, and the press's implicit grab brings every move and the release to the canvas.
void DocsScreen::startDrag(int index, QPoint global) {
    if (index < 0 || index >= shown_.size()) return;
    // Copied along with the list of dragged entries, so a listing that ends during the drag can't
    // change what is being moved. Once dragging_ is set, the canvas sends moves and the release to
    // dragTo and dropAt.
    dragEntry_ = shown_.at(index);
    dragging_ = huzottak(dragEntry_);
    // The card shows a count when the grabbed entry belongs to a selection of several, otherwise
    // the entry's name.
    const QString text = selection_.contains(dragEntry_.name) && selection_.size() > 1
                             ? QString::number(selection_.size()) + QLatin1Char(' ') +
                                   kestrova::tr(QStringLiteral("elem"))
                             : dragEntry_.name;
    QFont f = font();
    text_size::apply(f, 13);
    f.setBold(true);
    const QFontMetrics fm(f);
    const QString label = fm.elidedText(text, Qt::ElideRight, 260);
    const qreal dpr = devicePixelRatioF();
    const QSize size(fm.horizontalAdvance(label) + 24, fm.height() + 14);
    // The pixmap is allocated in device pixels and then given the ratio, so drawing uses logical
    // units and stays sharp. At ratio 2, a card of 100 by 30 has 200 by 60 pixels.
    QPixmap pm(size * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is handed to the card.
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath body;
        body.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), 8, 8);
        p.fillPath(body, QColor(0x1F, 0x24, 0x24, 235));
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(QRectF(QPointF(0, 0), QSizeF(size)), Qt::AlignCenter, label);
    }
    if (!dragCard_) dragCard_ = new FinderDragCard(this);
    dragCard_->setCard(pm);
    canvas_->update();
    // Places the card and looks for a target right away, without waiting for the next move.
    dragTo(global);
}

// Finds the deepest widget under the pointer and climbs its parents until it meets a crumb of this
// tab. The climb stops at the screen, and a point outside the crumb row gives null.
QWidget *DocsScreen::crumbAt(QPoint global) const {
    QWidget *top = window();
    for (QWidget *w = top->childAt(top->mapFromGlobal(global)); w; w = w->parentWidget()) {
        if (w->objectName() == QLatin1String("docsCrumb") && crumbBox_->isAncestorOf(w)) return w;
        if (w == this) break;
    }
    return nullptr;
}

// The previous crumb loses its highlight before the new one gets it, so at most one is lit. The
// early return avoids setting style sheets again on moves within the same crumb.
void DocsScreen::setCrumbHover(QWidget *crumb) {
    if (hoverCrumb_ == crumb) return;
    if (hoverCrumb_) hoverCrumb_->setStyleSheet(QString());
    hoverCrumb_ = crumb;
    if (crumb)
        crumb->setStyleSheet(
            QStringLiteral("background: rgba(14, 124, 123, 46); border-radius: 6px;"));
}

// Moves the card and determines the target afresh: an accepting crumb first, otherwise an
// accepting folder on the canvas. At most one of hoverCrumb_ and hoverIndex_ is therefore set
// afterwards, and dropAt relies on them.
void DocsScreen::dragTo(QPoint global) {
    if (!dragging_) return;
    dragCard_->move(mapFromGlobal(global) + QPoint(14, 14));
    dragCard_->show();
    dragCard_->raise();
    int over = -1;
    QWidget *crumb = crumbAt(global);
    if (crumb && !acceptsOnCrumb(crumb->property("crumbPath").toString())) crumb = nullptr;
    if (!crumb) {
        const QPoint local = canvas_->mapFromGlobal(global);
        if (canvas_->rect().contains(local)) {
            const int i = canvas_->indexAt(local);
            if (i >= 0 && acceptsOnFolder(dragEntry_, shown_.at(i))) over = i;
        }
    }
    setCrumbHover(crumb);
    // Repaints only when the target folder changes, not on each pointer move.
    if (over != hoverIndex_) {
        hoverIndex_ = over;
        canvas_->update();
    }
}

void DocsScreen::dropAt(QPoint global) {
    if (!dragging_) return;
    // The target is worked out again for the release position, which may differ from that of the
    // last move.
    dragTo(global);
    std::optional<QString> target;
    // The optional separates "no target" from the root crumb, whose path is an empty string and
    // still a valid destination.
    if (hoverCrumb_) target = hoverCrumb_->property("crumbPath").toString();
    else if (hoverIndex_ >= 0) target = childPath(shown_.at(hoverIndex_).name);
    // The entry and the target are taken before endDrag, which resets the hover state. Without a
    // target the drag just ends and nothing is moved.
    const StorageItem entry = dragEntry_;
    endDrag();
    if (target)
        start(QStringLiteral("docs move"),
              [this, entry, to = *target] { return dropMozgat(entry, to); });
}

// Ends a drag for a drop, for Escape and for a new press that finds an old drag still open. It
// clears the visual state but leaves the selection as it was.
void DocsScreen::endDrag() {
    dragging_.reset();
    if (dragCard_) dragCard_->hide();
    setCrumbHover(nullptr);
    hoverIndex_ = -1;
    canvas_->update();
}

// ---- Shared parts of the operations

void DocsScreen::start(const QString &what, std::function<QCoro::Task<>()> op) {
    // The common way in for operations begun by buttons, keys and the pointer. The function passed
    // should capture its data by value, because the task it returns can outlast the handler that
    // started it.
    launchBound(this, what, std::move(op));
}

void DocsScreen::snack(const QString &text) {
    // Shown on the top-level window rather than within the tab's own area.
    showSnackBar(window(), text);
}
