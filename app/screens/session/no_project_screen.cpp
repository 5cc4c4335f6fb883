/*
 * Builds a centred card for a user without a project, with an icon, a title, a text, the web
 * address and two buttons. The constructor creates the widgets and sets their fonts, then calls
 * retranslate(), which fills in the texts, icons and colours that depend on language or theme.
 * changeEvent() runs retranslate() again when one of these may have changed, so such values belong
 * there and not in the constructor. The buttons just call the two callbacks passed in; the widget
 * itself neither reloads nor closes anything. Both icons are drawn in code, so they can take their
 * colour from the theme tokens.
 */
#include "screens/session/no_project_screen.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/config.h"
#include "screens/session/gate_pages.h"
#include "theme/theme.h"
#include "theme/text_size.h"

namespace {

// An open folder, outlined.
QPixmap openFolderPixmap(const QColor &color, int side) {
    // Twice the pixels at device pixel ratio 2 keeps the icon sharp on dense displays while it
    // still measures side by side in layout units. For side 48 the pixmap has 96 x 96 pixels.
    QPixmap pm(side * 2, side * 2);
    pm.setDevicePixelRatio(2);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The path is given on a 24-unit grid and scaled to the wanted side; for 48 the factor is 2,
    // which also widens the 1.8 pen to 3.6 units.
    const qreal s = side / 24.0;
    p.scale(s, s);
    QPen pen(color, 1.8);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    QPainterPath back;
    back.moveTo(3, 18);
    back.lineTo(3, 6);
    back.quadTo(3, 5, 4, 5);
    back.lineTo(9, 5);
    back.lineTo(11, 7);
    back.lineTo(18, 7);
    back.quadTo(19, 7, 19, 8);
    back.lineTo(19, 10);
    p.drawPath(back);
    QPainterPath front;
    front.moveTo(3, 18);
    front.lineTo(6, 11);
    front.quadTo(6.4, 10, 7.5, 10);
    front.lineTo(21, 10);
    front.quadTo(22, 10, 21.6, 11);
    front.lineTo(19, 18);
    front.closeSubpath();
    p.drawPath(front);
    return pm;
}

// A circular arrow.
QIcon refreshIcon(const QColor &color) {
    QPixmap pm(36, 36);
    pm.setDevicePixelRatio(2);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 1.8);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. The
    // arc starts at 60 degrees and runs 290, to 350, which leaves a gap of 70 degrees; the filled
    // head sits over the start, near (12, 3.8).
    p.drawArc(QRectF(3, 3, 12, 12), 60 * 16, 290 * 16);
    QPainterPath head;
    head.moveTo(10.5, 1.2);
    head.lineTo(13.6, 3.9);
    head.lineTo(9.9, 5.6);
    head.closeSubpath();
    p.fillPath(head, color);
    return QIcon(pm);
}

}  // namespace

NoProjectScreen::NoProjectScreen(std::function<void()> onRefresh, std::function<void()> onSkip,
                                 QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("noProjectScreen"));
    auto *outer = new QVBoxLayout(this);
    outer->addStretch();
    auto *card = new QFrame(this);
    card->setObjectName(QStringLiteral("noProjectCard"));
    card->setProperty(kvoRoleProperty, "card");
    card->setFixedWidth(440);
    outer->addWidget(card, 0, Qt::AlignHCenter);
    outer->addStretch();

    auto *v = new QVBoxLayout(card);
    v->setContentsMargins(28, 28, 28, 24);
    v->setSpacing(0);
    icon_ = new QLabel(card);
    icon_->setAlignment(Qt::AlignCenter);
    v->addWidget(icon_);
    v->addSpacing(12);

    title_ = new QLabel(card);
    title_->setObjectName(QStringLiteral("noProjectTitle"));
    title_->setAlignment(Qt::AlignCenter);
    QFont titleFont = title_->font();
    text_size::apply(titleFont, 18);
    titleFont.setWeight(QFont::DemiBold);
    title_->setFont(titleFont);
    v->addWidget(title_);
    v->addSpacing(10);

    body_ = new QLabel(card);
    body_->setObjectName(QStringLiteral("noProjectBody"));
    body_->setAlignment(Qt::AlignCenter);
    body_->setWordWrap(true);
    // A wrapped label in a fixed-width card gets its full height only with a fixed width.
    body_->setFixedWidth(440 - 56);
    QFont bodyFont = body_->font();
    text_size::apply(bodyFont, 13);
    body_->setFont(bodyFont);
    v->addWidget(body_);
    v->addSpacing(12);

    address_ = new QLabel(AppConfig::webAppAddress(), card);
    address_->setObjectName(QStringLiteral("noProjectAddress"));
    address_->setAlignment(Qt::AlignCenter);
    address_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont addressFont = address_->font();
    text_size::apply(addressFont, 13);
    addressFont.setWeight(QFont::DemiBold);
    address_->setFont(addressFont);
    // With no address text the label is hidden, so the card shows no blank line for it.
    address_->setVisible(!address_->text().isEmpty());
    v->addWidget(address_);
    v->addSpacing(18);

    refresh_ = new QPushButton(card);
    refresh_->setObjectName(QStringLiteral("noProjectRefresh"));
    refresh_->setProperty(kvoButtonProperty, KvoButton::outlined);
    refresh_->setCursor(Qt::PointingHandCursor);
    // The callback is moved into the lambda and lives as long as the connection. An empty function
    // is accepted; the click then does nothing.
    connect(refresh_, &QPushButton::clicked, this, [onRefresh = std::move(onRefresh)] {
        if (onRefresh) onRefresh();
    });
    v->addWidget(refresh_, 0, Qt::AlignCenter);
    v->addSpacing(8);

    skip_ = new QPushButton(card);
    skip_->setObjectName(QStringLiteral("noProjectSkip"));
    skip_->setProperty(kvoButtonProperty, KvoButton::text);
    skip_->setFlat(true);
    skip_->setCursor(Qt::PointingHandCursor);
    QFont skipFont = skip_->font();
    text_size::apply(skipFont, 12);
    skip_->setFont(skipFont);
    connect(skip_, &QPushButton::clicked, this, [onSkip = std::move(onSkip)] {
        if (onSkip) onSkip();
    });
    v->addWidget(skip_, 0, Qt::AlignCenter);

    // Has to stay last, because retranslate() uses the labels and buttons created above without a
    // null check.
    retranslate();
}

void NoProjectScreen::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // A new parent counts too, since the tokens and the language are both looked up through this
    // widget.
    if (event->type() == QEvent::LocaleChange || event->type() == QEvent::PaletteChange ||
        event->type() == QEvent::ParentChange) {
        retranslate();
    }
}

void NoProjectScreen::retranslate() {
    const KvoTokens &t = Kvo::t(this);
    icon_->setPixmap(openFolderPixmap(QColor::fromRgba(t.faint), 48));
    title_->setText(
        huOrEn(this, QStringLiteral("Nincs még projekted"), QStringLiteral("No project yet")));
    body_->setText(huOrEn(
        this,
        QStringLiteral("A projektet a weboldalon kell létrehozni. Hozz létre ott egy projektet, és "
                       "az app beolvassa a cég- és projektadatot. Aztán itt frissíts."),
        QStringLiteral("Projects are created on the website. Create a project there, and the app "
                       "will read its company and project data. Then refresh here.")));
    body_->setStyleSheet(
        QStringLiteral("color: %1; %2").arg(QColor::fromRgba(t.muted).name(), text_size::css(13)));
    // The style sheet set just above also affects the font. Polishing applies it now, so that
    // heightForWidth() measures the text as it will be drawn and no wrapped line is cut off.
    body_->ensurePolished();
    body_->setMinimumHeight(body_->heightForWidth(body_->width()));
    refresh_->setText(huOrEn(this, QStringLiteral("Frissítés"), QStringLiteral("Refresh")));
    refresh_->setIcon(refreshIcon(QColor::fromRgba(t.text2)));
    skip_->setText(huOrEn(this, QStringLiteral("Tovább projekt nélkül (egyelőre)"),
                          QStringLiteral("Continue without a project (for now)")));
}
