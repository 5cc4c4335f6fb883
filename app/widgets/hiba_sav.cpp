/*
 * Shows a failure as a compact bar with a toggle for the message text and a link that copies it,
 * and puts that bar in place of a widget whose construction threw. The constructor builds all
 * parts once and ends in refresh(), which toggleDetails() calls again after each flip, so
 * captions, visibility and height always follow open_. buildGuarded() is the path from an
 * exception to a report and a bar.
 */
#include "widgets/hiba_sav.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "l10n/i18n_runtime.h"
#include "services/frame/error_reporter.h"
#include "theme/theme.h"
#include "services/frame/run_reported.h"

namespace {

// Drops the alpha channel: 0x80FF0000 becomes "#ff0000", so a translucent colour turns opaque in
// the style sheet.
QString css(QRgb rgb) {
    return QColor::fromRgba(rgb).name(QColor::HexRgb);
}

// The outlined error sign: a ring with an exclamation mark.
QPixmap errorOutlineIcon(const QColor &color, int side, qreal dpr) {
    // The backing store is scaled while painting stays in logical units: side 16 at a ratio of 2
    // gives 32 by 32 pixels, yet the ring still spans 1.6 to 14.4.
    QPixmap pixmap(QSize(side, side) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = side;
    QPen pen(color, s * 0.09);
    p.setPen(pen);
    p.drawEllipse(QRectF(s * 0.1, s * 0.1, s * 0.8, s * 0.8));
    // With a round cap the single point below is drawn as a dot as wide as the pen, which makes
    // the foot of the exclamation mark.
    pen.setCapStyle(Qt::RoundCap);
    pen.setWidthF(s * 0.1);
    p.setPen(pen);
    p.drawLine(QPointF(s / 2, s * 0.3), QPointF(s / 2, s * 0.54));
    p.drawPoint(QPointF(s / 2, s * 0.7));
    return pixmap;
}

QPushButton *makeLink(const QString &objectName, QWidget *parent) {
    auto *link = new QPushButton(parent);
    link->setObjectName(objectName);
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    // Reachable with the Tab key, while a mouse click leaves the keyboard focus where it was.
    link->setFocusPolicy(Qt::TabFocus);
    return link;
}

}  // namespace

HibaSav::HibaSav(QString message, QWidget *parent) : QFrame(parent), message_(std::move(message)) {
    setObjectName(QStringLiteral("hibaSav"));
    // Stands anywhere in the tree of controls: its own direction and its own painted surface.
    setLayoutDirection(Qt::LeftToRight);
    setAttribute(Qt::WA_StyledBackground, true);
    // The size hint is the upper limit for the height, so a layout with spare room does not
    // stretch the bar.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);

    const QFont body = KvoFonts::font(KvoFonts::body(), 12.5, 400);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(11);
    // The selectors start from this widget's object name, so the rules stay inside the bar and
    // outrank plain type selectors inherited from an ancestor's style sheet.
    setStyleSheet(QStringLiteral(
                      "#hibaSav { background-color: %1; border: 1px solid %2; border-radius: 8px; }"
                      "#hibaSav QLabel { color: %3; background: transparent; border: none; }"
                      "#hibaSav QPushButton#hibaSavToggle, #hibaSav QPushButton#hibaSavCopy {"
                      " color: %4; background: transparent; border: none; padding: 0; margin: 0;"
                      " min-height: 0; min-width: 0; text-decoration: underline; }"
                      "#hibaSav QPushButton#hibaSavToggle { font-weight: bold; }"
                      "#hibaSav QScrollArea, #hibaSav QScrollArea > QWidget > QWidget {"
                      " background: transparent; border: none; }")
                      .arg(css(background), css(border), css(textColor), css(linkColor)));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(10, 8, 10, 8);
    column->setSpacing(6);

    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    auto *icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("hibaSavIcon"));
    icon->setPixmap(errorOutlineIcon(QColor::fromRgba(linkColor), 16, devicePixelRatioF()));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto *text = new QLabel(kestrova::tr(QStringLiteral("Hiba történt — jelentve.")), this);
    text->setObjectName(QStringLiteral("hibaSavText"));
    text->setWordWrap(true);
    text->setFont(body);
    row->addWidget(text, 1);
    toggle_ = makeLink(QStringLiteral("hibaSavToggle"), this);
    QFont bold = body;
    bold.setBold(true);
    bold.setUnderline(true);
    toggle_->setFont(bold);
    connect(toggle_, &QPushButton::clicked, this, &HibaSav::toggleDetails);
    row->addWidget(toggle_, 0, Qt::AlignTop);
    column->addLayout(row);

    details_ = new QWidget(this);
    details_->setObjectName(QStringLiteral("hibaSavDetails"));
    auto *detailsColumn = new QVBoxLayout(details_);
    detailsColumn->setContentsMargins(0, 0, 0, 0);
    detailsColumn->setSpacing(4);
    scroll_ = new QPlainTextEdit(details_);
    scroll_->setObjectName(QStringLiteral("hibaSavMessage"));
    scroll_->setReadOnly(true);
    scroll_->setPlainText(message_);
    scroll_->setFont(mono);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The horizontal scroll bar is off, so a long unbroken token such as a path has to break
    // mid-word to stay readable.
    scroll_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setMaximumHeight(maxDetailsHeight);
    scroll_->setStyleSheet(
        QStringLiteral("background: transparent; color: %1;").arg(css(textColor)));
    detailsColumn->addWidget(scroll_);
    copy_ = makeLink(QStringLiteral("hibaSavCopy"), details_);
    QFont underlined = body;
    underlined.setPixelSize(12);
    underlined.setUnderline(true);
    copy_->setFont(underlined);
    copy_->setText(kestrova::tr(QStringLiteral("Másolás")));
    connect(copy_, &QPushButton::clicked, this, &HibaSav::copyMessage);
    detailsColumn->addWidget(copy_, 0, Qt::AlignLeft);
    column->addWidget(details_);

    // Must come last: it uses the toggle, the details box and the message view created above.
    refresh();
}

void HibaSav::toggleDetails() {
    open_ = !open_;
    refresh();
}

void HibaSav::copyMessage() {
    // Copies the whole message, whatever part of it the view has scrolled to.
    if (QClipboard *clipboard = QGuiApplication::clipboard()) clipboard->setText(message_);
}

void HibaSav::refresh() {
    toggle_->setText(open_ ? kestrova::tr(QStringLiteral("Elrejtés"))
                           : kestrova::tr(QStringLiteral("Részletek")));
    details_->setVisible(open_);
    if (open_) {
        // As high as the message needs, up to the limit; scrolls beyond it.
        const QFontMetrics metrics(scroll_->font());
        // Before a layout has sized the view its viewport can be very narrow; the floor of 120
        // keeps the text from being measured as a tall, thin column.
        const int width = qMax(120, scroll_->viewport()->width());
        // The very tall rectangle leaves the height unbounded while the width forces wrapping. A
        // text measured at 40 high asks for 52 with the 12 extra, and maxDetailsHeight then caps
        // the result.
        const int needed =
            metrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWrapAnywhere, message_)
                .height() +
            12;
        scroll_->setFixedHeight(qMin(maxDetailsHeight, needed));
    }
    // Tells the enclosing layout that the size hint may have changed, so it makes room or takes it
    // back.
    updateGeometry();
}

// Returns what build() returns, null included, or on any exception a HibaSav under the same
// parent, so nothing thrown by build() reaches the caller.
QWidget *buildGuarded(QWidget *parent, const std::function<QWidget *()> &build, const QString &what,
                      ErrorReporter *reporter) {
    // Keeps the exception alive beyond the catch block, so the reporting below runs after the
    // handler has ended.
    std::exception_ptr failure;
    try {
        return build();
    } catch (...) {
        failure = std::current_exception();
    }
    ErrorReporter &target = reporter ? *reporter : ErrorReporter::instance();
    // The same scrubbed text goes to the reporter, the bar and, through the copy link, the
    // clipboard; the raw text is not used further.
    const QString text = scrubSecrets(reportText(failure));
    JelentOptions options;
    if (!what.isEmpty()) options.reszlet = what;
    // This function is no coroutine and cannot await the report, so the task is handed over and
    // the bar is returned without its result.
    runReported(target.jelent(text, options), what, &target);
    target.noteErrorBar();
    // Trimming serves only the emptiness test: a text of blanks alone gets the fallback wording,
    // any other is shown with its own spacing.
    return new HibaSav(text.trimmed().isEmpty() ? QStringLiteral("ismeretlen hiba") : text, parent);
}
