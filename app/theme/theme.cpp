/*
 * Builds a light or dark theme as plain data and lays it over the whole application. Kvo::build()
 * picks a token set, derives extra colours from it, and produces a palette, a style sheet and text
 * styles. Kvo::apply() then installs style, sheet, palette and font in a fixed order and sends
 * change events to the existing widgets. Widgets find their theme through the window colour of
 * their palette, while KvoInk follows a flag set during apply. Sizes and colours are fixed at
 * build time, so a new text scale needs a theme built after it.
 */
#include "theme/theme.h"

#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QWidgetAction>

#include <QApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProxyStyle>
#include <QScreen>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>
#include <optional>

#include "theme/kvo_ink.h"

namespace {

// ---- fonts ----

const QString &urwGothic() {
    static const QString name = QStringLiteral("URW Gothic");
    return name;
}
const QString &barlowFamily() {
    static const QString name = QStringLiteral("Barlow Condensed");
    return name;
}

// The compiled-in font files.
constexpr const char *kFontFiles[] = {
    ":/assets/fonts/URWGothic-Book.otf",
    ":/assets/fonts/URWGothic-Demi.otf",
    ":/assets/fonts/BarlowCondensed-Regular.ttf",
    ":/assets/fonts/BarlowCondensed-Bold.ttf",
    ":/assets/fonts/BarlowCondensed-ExtraBold.ttf",
    ":/assets/fonts/Poppins-Regular.ttf",
    ":/assets/fonts/Poppins-Bold.ttf",
};

// Converts between pixel and point sizes: a size in points is pixels * 72 / dpi, and Qt uses the
// same resolution to turn it back. Without a screen the usual 96 is assumed.
qreal logicalDpi() {
    if (QScreen *screen = QGuiApplication::primaryScreen()) return screen->logicalDotsPerInchY();
    return 96;
}

// ---- colours ----

QColor rgba(QRgb value) {
    return QColor::fromRgba(value);
}

// The given alpha replaces whatever alpha the value already carries; the two are not multiplied.
QColor withAlpha(QRgb value, int alpha) {
    QColor c = rgba(value);
    c.setAlpha(alpha);
    return c;
}

// `over` at `alpha` (0..255) laid on the opaque `base`.
QColor blend(QRgb base, QRgb over, int alpha) {
    // The result is opaque, so it looks the same whatever lies behind the widget. For one channel
    // with base 100, over 200 and alpha 51, a is 0.2 and the mix is 120.
    const qreal a = alpha / 255.0;
    auto mix = [a](int b, int o) { return qRound(b + (o - b) * a); };
    return QColor(mix(qRed(base), qRed(over)), mix(qGreen(base), qGreen(over)),
                  mix(qBlue(base), qBlue(over)));
}

QString css(const QColor &c) {
    // An opaque colour is written as #RRGGBB, a translucent one as #AARRGGBB. The alpha comes
    // first, which is the order Qt style sheets read, unlike CSS on the web.
    return c.alpha() == 255 ? c.name(QColor::HexRgb) : c.name(QColor::HexArgb);
}
QString css(QRgb value) {
    return css(rgba(value));
}

QString cssFamilies(const QStringList &families) {
    // Family names may contain spaces, so each one is quoted; the order is kept because the first
    // available family is used.
    QStringList quoted;
    for (const QString &f : families) quoted << QLatin1Char('"') + f + QLatin1Char('"');
    return quoted.join(QStringLiteral(", "));
}

// A font declaration for the style sheet. Sheets take whole pixel sizes only, so fractional
// sizes are written in points at the screen's logical resolution.
QString cssFont(const QStringList &families, qreal sizePx, int weight) {
    // The scale is multiplied in here, so callers pass unscaled sizes. At scale 1 and 96 dpi, 11
    // gives "11px" while 12.5 gives "9.375pt". The text is fixed once written, so a later change
    // of scale does not reach a sheet already built.
    sizePx *= KvoFonts::textScale();
    const QString size = qFuzzyCompare(sizePx, qRound(sizePx))
                             ? QStringLiteral("%1px").arg(qRound(sizePx))
                             : QStringLiteral("%1pt").arg(sizePx * 72.0 / logicalDpi(), 0, 'f', 3);
    return QStringLiteral("font-family: %1; font-size: %2; font-weight: %3;")
        .arg(cssFamilies(families), size)
        .arg(weight);
}

// The colours of one theme that are not tokens.
struct Extras {
    QColor inputFill, textButton, chipSelected, segmentSelectedText, switchTrackOn, tooltipBg,
        scrollThumb, snackBg, highlight, hover;
};

// Some of these colours are fixed per theme and others come from the tokens. highlight and hover
// are the selected colour at about 50 % and 45 % opacity, so the surface under them shows through.
Extras extrasFor(bool dark, const KvoTokens &t) {
    Extras e;
    e.inputFill = rgba(dark ? 0xFF053232 : 0xFFFFFFFF);
    e.textButton = rgba(dark ? 0xFFFEC77C : 0xFF9C6B22);
    e.chipSelected = rgba(dark ? 0xFF3E3419 : 0xFFFBF1E2);
    e.segmentSelectedText = rgba(dark ? Kvo::accent : 0xFF9C6B22);
    e.switchTrackOn = e.chipSelected;
    e.tooltipBg = rgba(dark ? t.surface2 : 0xFF0F5252);
    e.scrollThumb = rgba(dark ? 0xFF1B6464 : 0xFFC5D6D5);
    e.snackBg = e.tooltipBg;
    e.highlight = withAlpha(t.selected, 0x80);
    e.hover = withAlpha(t.selected, 0x73);
    return e;
}

// The three groups share their colours except for WindowText, Text and ButtonText, which turn
// faint when disabled. Window must keep a clearly light or dark colour, because Kvo::isDarkAt()
// decides the theme by the lightness of that role alone.
QPalette paletteFor(bool dark, const KvoTokens &t, const Extras &e) {
    QPalette p;
    const QColor text = rgba(t.text);
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        const QColor txt = disabled ? rgba(t.faint2) : text;
        p.setColor(group, QPalette::Window, rgba(t.bg));
        p.setColor(group, QPalette::WindowText, txt);
        p.setColor(group, QPalette::Base, rgba(t.surface));
        p.setColor(group, QPalette::AlternateBase, rgba(t.panel));
        p.setColor(group, QPalette::Text, txt);
        p.setColor(group, QPalette::PlaceholderText, rgba(t.muted));
        p.setColor(group, QPalette::Button, rgba(t.surface2));
        p.setColor(group, QPalette::ButtonText, disabled ? rgba(t.faint2) : rgba(t.text2));
        p.setColor(group, QPalette::BrightText, Qt::white);
        p.setColor(group, QPalette::ToolTipBase, e.tooltipBg);
        p.setColor(group, QPalette::ToolTipText, rgba(0xFFE9F2F1));
        p.setColor(group, QPalette::Highlight, e.highlight);
        p.setColor(group, QPalette::HighlightedText, text);
        p.setColor(group, QPalette::Link, e.textButton);
        p.setColor(group, QPalette::LinkVisited, e.textButton);
        p.setColor(group, QPalette::Light, rgba(dark ? t.border : t.surface));
        p.setColor(group, QPalette::Midlight, rgba(t.hairline));
        p.setColor(group, QPalette::Mid, rgba(t.border));
        p.setColor(group, QPalette::Dark, rgba(t.border));
        p.setColor(group, QPalette::Shadow, rgba(dark ? 0xFF021818 : 0xFFB9B4A3));
    }
    return p;
}

// Collects the rules in one string. Order matters: between selectors of equal weight the later
// rule wins, so general rules stand before their exceptions. Passing several strings to one arg()
// call fills the markers in a single pass, so inserted text is not searched for markers again.
QString styleSheetFor(const KvoTokens &t, const Extras &e) {
    const QStringList body = KvoFonts::body();
    const QString accent = css(Kvo::accent);
    const QString teal = css(Kvo::deepTeal);
    QString s;
    auto add = [&s](const QString &rule) { s += rule + QLatin1Char('\n'); };

    // Pages, dialogs, surfaces.
    add(QStringLiteral("QDialog { background-color: %1; }").arg(css(t.surface)));
    // kvoRole is a dynamic property that widgets set on themselves to be styled. Qt matches it
    // when it polishes a widget, so a change of the property on a polished widget needs another
    // polish to show.
    add(QStringLiteral("QMenuBar, QToolBar, QStatusBar, *[kvoRole=\"bar\"] { background-color: "
                       "%1; color: %2; border: none; border-bottom: 1px solid %3; }")
            .arg(css(t.bar), css(t.text), css(t.hairline)));
    add(QStringLiteral("QMenuBar::item { background: transparent; padding: 4px 10px; }"
                       "QMenuBar::item:selected { background-color: %1; }")
            .arg(css(e.hover)));
    add(QStringLiteral("QFrame[kvoRole=\"card\"] { background-color: %1; border: 1px solid %2; "
                       "border-radius: 6px; }")
            .arg(css(t.surface), css(t.hairline)));
    add(QStringLiteral("QFrame[kvoRole=\"panel\"] { background-color: %1; }").arg(css(t.panel)));
    add(QStringLiteral("QFrame[kvoRole=\"snackbar\"] { background-color: %1; border-radius: 6px; "
                       "} QFrame[kvoRole=\"snackbar\"] QLabel { color: #E9F2F1; %2 }")
            .arg(css(e.snackBg), cssFont(body, 12.5, 400)));
    // Frame shapes 4 and 5 are QFrame::HLine and QFrame::VLine. Both are drawn as a filled strip
    // instead of a border, and this rule first limits both to a height of 1 px.
    add(QStringLiteral("QFrame[frameShape=\"4\"], QFrame[frameShape=\"5\"] { border: none; "
                       "background-color: %1; min-height: 1px; max-height: 1px; }")
            .arg(css(t.hairline)));
    // Undoes the height limit for vertical lines and limits their width instead; 16777215 is Qt's
    // largest widget size. The selector weighs the same as the one above, so this rule has to come
    // after it.
    add(
        QStringLiteral("QFrame[frameShape=\"5\"] { min-height: 0; max-height: 16777215px; "
                       "min-width: 1px; max-width: 1px; }"));

    // Pop-up menus.
    add(QStringLiteral("QMenu { background-color: %1; border: 1px solid %2; border-radius: 6px; "
                       "color: %3; padding: 4px 0; %4 }")
            .arg(css(t.surface), css(t.border), css(t.text), cssFont(body, 12.5, 400)));
    add(QStringLiteral("QMenu::item { padding: 6px 18px 6px 14px; background: transparent; }"
                       "QMenu::item:selected { background-color: %1; }"
                       "QMenu::item:disabled { color: %2; }"
                       "QMenu::separator { height: 1px; background: %3; margin: 4px 0; }")
            .arg(css(e.hover), css(t.faint2), css(t.hairline)));

    // Tooltips.
    add(QStringLiteral("QToolTip { background-color: %1; color: #E9F2F1; border: 1px solid %2; "
                       "border-radius: 4px; padding: 4px 6px; %3 }")
            .arg(css(e.tooltipBg), css(t.border), cssFont(body, 11, 400)));

    // Text inputs: dense, filled, outlined; the accent outline on focus.
    const QString inputs = QStringLiteral(
        "QLineEdit, QTextEdit, QPlainTextEdit, QSpinBox, QDoubleSpinBox, QDateEdit, QTimeEdit, "
        "QDateTimeEdit, QComboBox");
    // The selection colour is mixed with the surface into an opaque colour, about three quarters
    // of it the selected tint. The text colour %3 serves twice, so selected text keeps its normal
    // colour.
    add(QStringLiteral("%1 { background-color: %2; color: %3; border: 1px solid %4; "
                       "border-radius: 4px; padding: 4px 6px; selection-background-color: %5; "
                       "selection-color: %3; }")
            .arg(inputs, css(e.inputFill), css(t.text), css(t.border),
                 css(blend(t.surface, t.selected, 0xC0))));
    QString focused = inputs;
    // Gives each name in the list its own focus state: "QLineEdit, QTextEdit" becomes
    // "QLineEdit:focus, QTextEdit:focus". The replacement adds the state before each separator and
    // append() covers the last name, so the list must keep exactly a comma and a space between
    // names.
    focused.replace(QStringLiteral(", "), QStringLiteral(":focus, ")).append(":focus");
    add(QStringLiteral("%1 { border: 1px solid %2; }").arg(focused, accent));
    add(QStringLiteral("QComboBox::drop-down { border: none; width: 18px; }"
                       "QComboBox QAbstractItemView { background-color: %1; color: %2; "
                       "border: 1px solid %3; selection-background-color: %4; }")
            .arg(css(t.surface), css(t.text), css(t.border), css(e.hover)));

    // Buttons. Without a kind a push button is "raised".
    add(QStringLiteral("QPushButton { background-color: %1; color: %2; border: 1px solid %3; "
                       "border-radius: 4px; padding: 5px 12px; }"
                       "QPushButton:hover { background-color: %4; }"
                       "QPushButton:pressed { background-color: %5; }"
                       "QPushButton:disabled { color: %6; }")
            .arg(css(t.surface2), css(t.text2), css(t.border),
                 css(blend(t.surface2, t.selected, 0x73)), css(blend(t.surface2, t.selected, 0x80)),
                 css(t.faint2)));
    // The kinds refine the plain button rule above: the attribute makes their selector heavier,
    // and whatever they leave out, such as the corner radius here, still comes from the plain
    // rule. An attribute weighs as much as a state, so a kind's later base rule also beats the
    // plain :hover and :pressed rules. That is why filled buttons bring their own, with the accent
    // moved about 8 % and 16 % towards deep teal.
    add(QStringLiteral("QPushButton[kvoButton=\"filled\"] { background-color: %1; color: %2; "
                       "border: none; padding: 5px 14px; %3 }"
                       "QPushButton[kvoButton=\"filled\"]:hover { background-color: %4; }"
                       "QPushButton[kvoButton=\"filled\"]:pressed { background-color: %5; }"
                       "QPushButton[kvoButton=\"filled\"]:disabled { background-color: %6; "
                       "color: %7; }")
            .arg(accent, teal, cssFont(body, 12.5, 600),
                 css(blend(Kvo::accent, Kvo::deepTeal, 0x14)),
                 css(blend(Kvo::accent, Kvo::deepTeal, 0x29)), css(t.surface2), css(t.faint2)));
    add(QStringLiteral("QPushButton[kvoButton=\"outlined\"] { background-color: transparent; "
                       "color: %1; border: 1px solid %2; %3 }"
                       "QPushButton[kvoButton=\"outlined\"]:hover { background-color: %4; }")
            .arg(css(t.text2), css(t.border), cssFont(body, 12, 500), css(e.hover)));
    // Flat buttons share this look without setting kvoButton, through Qt's :flat state.
    add(QStringLiteral("QPushButton[kvoButton=\"text\"], QPushButton:flat { background-color: "
                       "transparent; color: %1; border: none; padding: 5px 8px; %2 }"
                       "QPushButton[kvoButton=\"text\"]:hover, QPushButton:flat:hover { "
                       "background-color: %3; }")
            .arg(css(e.textButton), cssFont(body, 12.5, 600), css(e.hover)));
    add(QStringLiteral("QPushButton[kvoButton=\"chip\"] { background-color: %1; color: %2; "
                       "border: 1px solid %3; border-radius: 4px; padding: 3px 8px; %4 }"
                       "QPushButton[kvoButton=\"chip\"]:checked { background-color: %5; }")
            .arg(css(t.surface2), css(t.text2), css(t.border), cssFont(body, 11.5, 500),
                 css(e.chipSelected)));
    // Written for both button classes, so a row of segments can use either. The checked rule
    // carries a state besides the attribute and therefore outranks the unchecked one.
    add(QStringLiteral("QPushButton[kvoButton=\"segment\"], QToolButton[kvoButton=\"segment\"] { "
                       "background-color: transparent; color: %1; border: 1px solid %2; "
                       "border-radius: 4px; padding: 4px 10px; }"
                       "QPushButton[kvoButton=\"segment\"]:checked, "
                       "QToolButton[kvoButton=\"segment\"]:checked { background-color: %3; "
                       "color: %4; }")
            .arg(css(t.muted), css(t.border), css(t.selected), css(e.segmentSelectedText)));
    // Although this comes after the segment rule, its plain selector is lighter, so segment tool
    // buttons keep their border and padding.
    add(QStringLiteral("QToolButton { background: transparent; border: none; border-radius: 4px; "
                       "color: %1; padding: 3px; }"
                       "QToolButton:hover { background-color: %2; }"
                       "QToolButton:checked { background-color: %3; }")
            .arg(css(t.muted), css(e.hover), css(e.highlight)));

    // Sliders: a thin track, the accent for the active part and the thumb.
    add(QStringLiteral("QSlider::groove:horizontal { height: 3px; background: %1; "
                       "border-radius: 1px; }"
                       "QSlider::sub-page:horizontal { background: %2; border-radius: 1px; }"
                       "QSlider::handle:horizontal { background: %2; width: 14px; height: 14px; "
                       "margin: -6px 0; border-radius: 7px; }"
                       "QSlider::handle:horizontal:hover { border: 4px solid %3; margin: -10px "
                       "-4px; }"
                       "QSlider::groove:vertical { width: 3px; background: %1; }"
                       "QSlider::add-page:vertical { background: %2; }"
                       "QSlider::handle:vertical { background: %2; width: 14px; height: 14px; "
                       "margin: 0 -6px; border-radius: 7px; }")
            .arg(css(t.surface2), accent, css(withAlpha(Kvo::accent, 0x1F))));

    // Scroll bars: 8 px, rounded thumb, no arrows.
    add(QStringLiteral(
            "QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
            "QScrollBar:horizontal { background: transparent; height: 8px; margin: 0; }"
            "QScrollBar::handle { background: %1; border-radius: 4px; }"
            "QScrollBar::handle:vertical { min-height: 24px; }"
            "QScrollBar::handle:horizontal { min-width: 24px; }"
            "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; }"
            "QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
            .arg(css(e.scrollThumb)));

    // Progress indicators.
    add(QStringLiteral("QProgressBar { background-color: %1; border: none; border-radius: 2px; "
                       "color: %2; text-align: center; }"
                       "QProgressBar::chunk { background-color: %3; border-radius: 2px; }")
            .arg(css(t.surface2), css(t.text), accent));

    // Item views: dense rows, the highlight tint for the selection.
    add(QStringLiteral("QAbstractItemView { background-color: %1; color: %2; border: none; "
                       "selection-background-color: %3; selection-color: %2; "
                       "outline: none; }"
                       "QAbstractItemView::item:hover { background-color: %4; }"
                       "QHeaderView::section { background-color: %5; color: %6; border: none; "
                       "border-bottom: 1px solid %7; padding: 4px 6px; }")
            .arg(css(t.surface), css(t.text), css(e.highlight), css(e.hover), css(t.bar),
                 css(t.muted), css(t.hairline)));
    return s;
}

// Check boxes and radio buttons, which a style sheet cannot draw without images.
class KvoStyle : public QProxyStyle {
public:
    // The proxy style takes ownership of the Fusion style it wraps, and passes on to it whatever
    // is not overridden below.
    KvoStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    // Only stores a copy; nothing is repainted here. Kvo::apply() calls this before it updates the
    // widgets, so their next paint uses the new border colour.
    void setTokens(const KvoTokens &tokens) { tokens_ = tokens; }

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override {
        // Both indicators are drawn entirely here and return early; calling the base as well would
        // paint its own indicator over or under them.
        if (element == PE_IndicatorCheckBox) {
            drawCheckBox(option, painter);
            return;
        }
        if (element == PE_IndicatorRadioButton) {
            drawRadio(option, painter);
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *data) const override {
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons) return 0;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }

private:
    void drawCheckBox(const QStyleOption *option, QPainter *painter) const {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // The inset leaves room for the outline, since half of the 1.4 wide pen falls outside the
        // box. Without it the edge would be clipped by the indicator's rectangle.
        const QRectF box = QRectF(option->rect).adjusted(1.2, 1.2, -1.2, -1.2);
        // A partially checked box counts as on: it gets the same accent fill, and State_NoChange
        // later selects a dash instead of the tick.
        const bool on = option->state & (State_On | State_NoChange);
        const bool enabled = option->state & State_Enabled;
        QColor accentColor = rgba(Kvo::accent);
        if (!enabled) accentColor.setAlpha(0x80);
        if (on) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(accentColor);
        } else {
            painter->setPen(QPen(rgba(tokens_.border), 1.4));
            painter->setBrush(Qt::NoBrush);
        }
        painter->drawRoundedRect(box, 3, 3);
        if (on) {
            // The mark grows with the box but stays at least 1.6 wide. A 16 px indicator has a box
            // of 13.6, giving a line of about 1.9.
            QPen mark(rgba(Kvo::deepTeal), qMax<qreal>(1.6, box.width() / 7.0), Qt::SolidLine,
                      Qt::RoundCap, Qt::RoundJoin);
            painter->setPen(mark);
            painter->setBrush(Qt::NoBrush);
            const qreal w = box.width(), h = box.height();
            if (option->state & State_NoChange) {
                painter->drawLine(QPointF(box.left() + w * 0.25, box.center().y()),
                                  QPointF(box.right() - w * 0.25, box.center().y()));
            } else {
                QPainterPath tick;
                // The tick is placed by fractions of the box, so it keeps its shape at any size:
                // down from the left to the low point, then up to the right.
                tick.moveTo(box.left() + w * 0.22, box.top() + h * 0.52);
                tick.lineTo(box.left() + w * 0.42, box.top() + h * 0.72);
                tick.lineTo(box.left() + w * 0.78, box.top() + h * 0.30);
                painter->drawPath(tick);
            }
        }
        painter->restore();
    }

    void drawRadio(const QStyleOption *option, QPainter *painter) const {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRectF ring = QRectF(option->rect).adjusted(1.5, 1.5, -1.5, -1.5);
        const bool on = option->state & State_On;
        const QColor color = rgba(on ? Kvo::accent : tokens_.border);
        painter->setPen(QPen(color, 1.6));
        painter->setBrush(Qt::NoBrush);
        painter->drawEllipse(ring);
        if (on) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(color);
            // The dot's radius is a share of the ring's width. A 16 px indicator has a ring of 13
            // and a dot about 7 across.
            const qreal r = ring.width() * 0.27;
            painter->drawEllipse(ring.center(), r, r);
        }
        painter->restore();
    }

    // Light values serve until the first setTokens() call.
    KvoTokens tokens_ = kvoLightTokens;
};

QPointer<KvoStyle> &appStyle() {
    // QApplication owns the installed style and deletes it when another one replaces it. The
    // guarded pointer then turns null, and Kvo::apply() creates a new style instead of using a
    // deleted one.
    static QPointer<KvoStyle> style;
    return style;
}

// The platform's palette as it was before the program laid its own over it.
std::optional<QPalette> &platformPalette() {
    // Empty until the first Kvo::apply() fills it; platformIsDark() reads the live application
    // palette up to that point.
    static std::optional<QPalette> palette;
    return palette;
}

KvoTextStyle style(const QStringList &families, const QColor &color, qreal size, int weight,
                   qreal spacing) {
    // The size is handed on unscaled because KvoFonts::font() multiplies the text scale in itself.
    // The size stored beside the font therefore stays the design size, and can differ from the
    // font's real one.
    return {color, KvoFonts::font(families, size, weight, spacing), size, spacing};
}

}  // namespace

// ---- KvoTextStyle ----

void KvoTextStyle::applyTo(QWidget *widget) const {
    widget->setFont(font);
    // Starts from the widget's present palette so that its other roles survive. The three text
    // roles are set together because labels, text views and buttons read different ones. Colours
    // set on a widget this way take precedence over the application palette, so the style has to
    // be applied again after a theme switch.
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    p.setColor(QPalette::ButtonText, color);
    widget->setPalette(p);
}

// ---- KvoFonts ----

bool KvoFonts::install() {
    // The first result is kept, failure included, so later calls cost nothing and do not retry. A
    // file that fails only produces a warning: the other files and the substitutions are still
    // registered.
    static std::optional<bool> installed;
    if (installed) return *installed;
    bool ok = true;
    for (const char *file : kFontFiles) {
        if (QFontDatabase::addApplicationFont(QString::fromLatin1(file)) < 0) {
            qWarning("Font could not be loaded: %s", file);
            ok = false;
        }
    }
    // A font naming an asked family alone resolves to the shipped face.
    QFont::insertSubstitution(centuryGothic, urwGothic());
    QFont::insertSubstitutions(dinCondensed, {barlowFamily(), poppins});
    QFont::insertSubstitution(barlowCondensed, barlowFamily());
    installed = ok;
    return ok;
}

// Maps a requested family to the one compiled in; a name without a replacement is returned
// unchanged.
QString KvoFonts::shipped(const QString &asked) {
    if (asked == centuryGothic) return urwGothic();
    if (asked == dinCondensed || asked == barlowCondensed) return barlowFamily();
    return asked;
}

QStringList KvoFonts::families(const QStringList &asked) {
    // Keeps the order of preference and drops repeats that arise from the mapping. condensed()
    // asks for three families, but the first two both become Barlow Condensed, so two remain.
    QStringList out;
    for (const QString &name : asked) {
        const QString family = shipped(name);
        if (!out.contains(family)) out << family;
    }
    return out;
}

QStringList KvoFonts::body() {
    return families({centuryGothic, poppins});
}

QStringList KvoFonts::condensed() {
    return families({dinCondensed, barlowCondensed, poppins});
}

namespace {
qreal &textScaleValue() {
    // The single scale shared by textScale() and setTextScale(), created on first use.
    static qreal scale = 1.0;
    return scale;
}
}  // namespace

qreal KvoFonts::textScale() {
    return textScaleValue();
}

void KvoFonts::setTextScale(qreal scale) {
    // Zero, negative and NaN values all fail the comparison and fall back to 1. Fonts and sheets
    // that already exist keep their size; building and applying a theme again carries the new
    // scale to them.
    textScaleValue() = scale > 0 ? scale : 1.0;
}

QFont KvoFonts::font(const QStringList &families, qreal sizePx, int weight, qreal letterSpacing) {
    // Registering the fonts here means a font can be requested before any theme has been applied.
    install();
    sizePx *= textScale();
    QFont f;
    f.setFamilies(families);
    // Whole sizes are set in pixels, others in points, since a pixel size must be an integer. At
    // scale 1 and 96 dpi, 17.5 px is set as 13.125 pt. The letter spacing is not multiplied by the
    // text scale.
    if (qFuzzyCompare(sizePx, qRound(sizePx))) {
        f.setPixelSize(qRound(sizePx));
    } else {
        f.setPointSizeF(sizePx * 72.0 / logicalDpi());
    }
    f.setWeight(static_cast<QFont::Weight>(weight));
    if (letterSpacing != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

// ---- Kvo ----

KvoTheme Kvo::light() {
    return build(false);
}

KvoTheme Kvo::dark() {
    return build(true);
}

bool Kvo::isDarkAt(const QWidget *context) {
    const QPalette &palette = context ? context->palette() : QGuiApplication::palette();
    // The theme is read from the palette, not from a stored mode: a background lightness below
    // 128, on a scale of 0 to 255, counts as dark. A widget with its own palette gets its own
    // answer, and a null context asks the application.
    return palette.color(QPalette::Window).lightness() < 128;
}

const KvoTokens &Kvo::t(const QWidget *context) {
    return isDarkAt(context) ? kvoDarkTokens : kvoLightTokens;
}

KvoTextStyle Kvo::cim(const QColor &color, qreal size) {
    // The letter spacing grows with the size, 6 % of it: 20 px text gets 1.2 and 54 px text gets
    // 3.24.
    return style(KvoFonts::condensed(), color, size, 700, 0.06 * size);
}

bool Kvo::platformIsDark() {
    // After the first apply the application palette is the program's own, and reading it would
    // only return the theme already in use. The palette saved before that point answers instead.
    const QPalette palette = platformPalette().value_or(QGuiApplication::palette());
    return palette.color(QPalette::Window).lightness() < 128;
}

bool Kvo::isDark(ThemeMode mode) {
    switch (mode) {
        case ThemeMode::Light:
            return false;
        case ThemeMode::Dark:
            return true;
        case ThemeMode::System:
            break;
    }
    return platformIsDark();
}

// Produces a complete theme without changing how the application looks; apply() does that. The
// current text scale and screen resolution are written into the sheet and the fonts, so a theme
// kept from before a change of either is out of date.
KvoTheme Kvo::build(bool dark) {
    const KvoTokens &t = dark ? kvoDarkTokens : kvoLightTokens;
    const Extras extras = extrasFor(dark, t);
    KvoTheme theme;
    theme.dark = dark;
    theme.tokens = t;
    theme.palette = paletteFor(dark, t, extras);
    theme.styleSheet = styleSheetFor(t, extras);

    const QStringList body = KvoFonts::body();
    const QColor text = rgba(t.text);
    theme.font = KvoFonts::font(body, 14);
    KvoTextStyles &s = theme.text;
    // Display and headline styles and the large title use the condensed face with proportional
    // spacing from cim(). From titleMedium down to labelSmall the body face is used, with spacing
    // given per style.
    s.displayLarge = cim(text, 54);
    s.displayMedium = cim(text, 44);
    s.displaySmall = cim(text, 34);
    s.headlineLarge = cim(text, 30);
    s.headlineMedium = cim(text, 26);
    s.headlineSmall = cim(text, 22);
    s.titleLarge = cim(text, 20);
    s.titleMedium = style(body, text, 16, 500, 0.15);
    s.titleSmall = style(body, text, 14, 500, 0.1);
    s.bodyLarge = style(body, text, 16, 400, 0.5);
    s.bodyMedium = style(body, text, 14, 400, 0.25);
    s.bodySmall = style(body, text, 12, 400, 0.4);
    s.labelLarge = style(body, text, 14, 500, 0.1);
    s.labelMedium = style(body, text, 12, 500, 0.5);
    s.labelSmall = style(body, text, 11, 500, 0.5);
    s.barTitle = style(KvoFonts::condensed(), text, 17.5, 700, 0.9);
    s.dialogTitle = style(KvoFonts::condensed(), text, 18, 700, 0.8);
    return theme;
}

void Kvo::apply(const KvoTheme &theme) {
    KvoFonts::install();
    // Must run before setPalette() below, and only the first time; later the application palette
    // is no longer the platform's.
    if (!platformPalette()) platformPalette() = QGuiApplication::palette();
    // The flag changes before any palette event goes out, because KvoInk::follow() asks for its
    // colour while handling such an event. With the flag set later, those labels would take the
    // colour of the previous theme.
    KvoInk::setDark(theme.dark);
    // The style is installed once and reused. A later switch only hands it new tokens, and does so
    // before the sheet is set, so repaints already find them.
    if (!appStyle()) {
        appStyle() = new KvoStyle;
        QApplication::setStyle(appStyle());
    }
    appStyle()->setTokens(theme.tokens);
    // Setting the sheet re-installs the style, which resets the palette: the palette comes after.
    qApp->setStyleSheet(theme.styleSheet);
    QApplication::setPalette(theme.palette);
    QApplication::setFont(theme.font);
    // The style sheet's repolish hands widgets the palette and font they had before it;
    // resolving them again afterwards makes the new ones reach every widget. The update covers
    // widgets that paint from KvoInk without depending on the palette.
    // A widget may build parts of itself again when its palette changes, deleting widgets that
    // are still on this list: each one is watched and skipped once gone.
    QList<QPointer<QWidget>> widgets;
    for (QWidget *widget : QApplication::allWidgets()) widgets.append(widget);
    QEvent paletteChange(QEvent::ApplicationPaletteChange);
    QEvent fontChange(QEvent::ApplicationFontChange);
    // Each event can run code that deletes the receiver, so the pointer is tested again before
    // every step. Both events live on the stack and are reused, as sendEvent() does not take
    // ownership.
    for (const QPointer<QWidget> &widget : std::as_const(widgets)) {
        if (widget) QCoreApplication::sendEvent(widget, &paletteChange);
        if (widget) QCoreApplication::sendEvent(widget, &fontChange);
        if (widget) widget->update();
    }
}

void Kvo::apply(ThemeMode mode) {
    // Builds a new theme on each call, so calling this with the same mode also brings in a changed
    // text scale. System mode is resolved to light or dark at this moment.
    apply(isDark(mode) ? dark() : light());
}

void kvoDangerButton(QPushButton *button) {
    // The button's own sheet takes precedence over the application sheet, so these fixed colours
    // are the same in both themes and survive a switch.
    button->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #C62828; color: white; border: none; border-radius: 6px;"
        " padding: 7px 16px; font-weight: 600; }"
        "QPushButton:hover { background-color: #B71C1C; }"
        "QPushButton:disabled { background-color: rgba(198, 40, 40, 90);"
        " color: rgba(255, 255, 255, 160); }"));
}

namespace {

// The face of a red menu entry: a label that picks its action when clicked.
class DangerMenuLabel : public QLabel {
public:
    DangerMenuLabel(const QString &text, QWidget *parent) : QLabel(text, parent) {}
    // Called on a completed click; while it is empty, clicks do nothing.
    std::function<void()> onPick;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override {
        // The release must happen inside the label, so pressing and then dragging away cancels the
        // choice.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
            onPick)
            onPick();
    }
};

}  // namespace

QAction *kvoDangerMenuEntry(QMenu *menu, const QString &text, const QVariant &data,
                            QMargins padding, int minHeight) {
    // The colours are chosen when the entry is made and written into the label's own sheet, so
    // they do not follow a later theme switch; a menu that outlives one needs its entry made
    // again.
    const bool dark = KvoInk::isDark();
    const Extras e = extrasFor(dark, dark ? kvoDarkTokens : kvoLightTokens);
    // The text starts where the other entries' texts do: after the icon column when the menu
    // has entries with icons.
    int left = padding.left();
    // One entry with an icon is enough to shift the text, and the shift is added once. With a left
    // padding of 14 and 16 px icons, the text starts at 34. Only entries already in the menu
    // count, so those with icons must be added before this one.
    for (const QAction *a : menu->actions())
        if (!a->icon().isNull()) {
            left += menu->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, menu) + 4;
            break;
        }
    auto *label = new DangerMenuLabel(text, menu);
    label->setObjectName(QStringLiteral("dangerMenuEntry"));
    // The two colours fill %1 and %2 together; each following arg() then fills the lowest marker
    // left. The order of the calls is therefore the sheet's padding order: top, right, bottom,
    // left, and last the minimum height.
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; padding: %3px %4px %5px %6px; "
                                        "min-height: %7px; background: transparent; }"
                                        "QLabel:hover { background-color: %2; }")
                             .arg(css(QRgb(dark ? 0xFFFF6663 : 0xFFC62828)), css(e.hover))
                             .arg(padding.top())
                             .arg(padding.right())
                             .arg(padding.bottom())
                             .arg(left)
                             .arg(minHeight));
    // A plain menu action has no text colour of its own, so a widget action shows the label in its
    // place. The action takes ownership of the label, and the menu is the action's parent.
    auto *action = new QWidgetAction(menu);
    action->setDefaultWidget(label);
    // The label does the painting, but the action carries the text and data too, so code that
    // handles or searches the menu's actions can treat this entry like the others.
    action->setText(text);
    action->setData(data);
    menu->addAction(action);
    QPointer<QMenu> owner(menu);
    label->onPick = [action, owner] {
        // The label receives the click itself, so the menu neither triggers the action nor closes
        // on its own; both are done here, the action first.
        action->trigger();
        if (owner) owner->close();
    };
    return action;
}
