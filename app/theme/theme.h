#pragma once

#include <QMargins>

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>
#include <QStringList>

#include "core/theme_mode.h"

class QWidget;

// The fixed colour set of one theme. Exactly two exist: kvoDarkTokens and kvoLightTokens.
struct KvoTokens {
    QRgb bg;        // page background
    QRgb bar;       // top bar and other bar surfaces
    QRgb surface;   // cards, dialogs, menus, canvas
    QRgb surface2;  // raised surface: chips, secondary buttons, inactive slider track
    QRgb selected;  // selected surface; base of the highlight and hover tints
    QRgb hairline;  // dividers, card borders, bar bottom border
    QRgb border;    // outlines of inputs, dialogs, menus, buttons, chips
    QRgb panel;     // panel tone between surface and surface2
    QRgb text;      // main text
    QRgb text2;     // secondary text, button labels
    QRgb muted;     // hints, labels, icons
    QRgb faint;     // faint text, switch thumb when off
    QRgb faint2;    // the faintest text tone
};

inline constexpr KvoTokens kvoDarkTokens{
    0xFF042C2C, 0xFF063636, 0xFF073B3B, 0xFF0B4848, 0xFF105656, 0xFF0F5252, 0xFF1B6464,
    0xFF0A4040, 0xFFE9F2F1, 0xFFC5D7D6, 0xFF90A9A8, 0xFF7B9493, 0xFF52716F,
};

inline constexpr KvoTokens kvoLightTokens{
    0xFFF6F3EA, 0xFFFBF8F1, 0xFFFFFFFF, 0xFFF1EDE1, 0xFFEAE4D4, 0xFFE4E0D2, 0xFFD6D1C0,
    0xFFEFEBDE, 0xFF1A1C20, 0xFF3F444C, 0xFF6B7280, 0xFF7E958D, 0xFF93A9A1,
};

// A text style: a font (families, weight, size, letter spacing) and a colour. Size and letter
// spacing are also kept in pixels as given, since QFont rounds them (whole pixel sizes, letter
// spacing in 1/64 px).
struct KvoTextStyle {
    QColor color;
    QFont font;
    qreal sizePx = 0;
    qreal letterSpacing = 0;

    // Sets the widget's font and the text colours of its palette.
    void applyTo(QWidget *widget) const;
};

// The text styles of a theme, by their roles.
struct KvoTextStyles {
    KvoTextStyle displayLarge, displayMedium, displaySmall;
    KvoTextStyle headlineLarge, headlineMedium, headlineSmall;
    KvoTextStyle titleLarge, titleMedium, titleSmall;
    KvoTextStyle bodyLarge, bodyMedium, bodySmall;
    KvoTextStyle labelLarge, labelMedium, labelSmall;
    KvoTextStyle barTitle;     // title of a top bar
    KvoTextStyle dialogTitle;  // title inside a dialog
};

// One theme definition: what Kvo::apply hands to the application.
struct KvoTheme {
    bool dark = false;
    KvoTokens tokens = kvoLightTokens;
    QPalette palette;
    QString styleSheet;
    QFont font;  // the application's default font
    KvoTextStyles text;
};

// The dynamic property that picks a button's look in the application style sheet, and its values.
// Buttons without it look "raised"; flat buttons look like "text".
inline constexpr char kvoButtonProperty[] = "kvoButton";
namespace KvoButton {
inline constexpr char filled[] = "filled";
inline constexpr char raised[] = "raised";
inline constexpr char outlined[] = "outlined";
inline constexpr char text[] = "text";
inline constexpr char chip[] = "chip";        // checkable chip
inline constexpr char segment[] = "segment";  // one checkable part of a segmented button
}  // namespace KvoButton
// The dynamic property that gives a frame or widget a surface role: "card", "bar", "snackbar",
// "panel".
inline constexpr char kvoRoleProperty[] = "kvoRole";

class QPushButton;
// Makes `button` the red button of a destructive answer ("Törlés"): white text on 0xC62828 in
// both themes, dimmed while disabled.
void kvoDangerButton(QPushButton *button);

class QAction;
class QMenu;
// Adds the red entry of a destructive choice to `menu` (0xFF6663 in the dark theme, 0xC62828 in
// the light one); a plain menu entry cannot take a colour of its own, so this one is a small
// widget that looks and answers like the others: the same padding and hover, chosen with a click,
// reported through the menu's `triggered` with its `data`.
// A menu that pads its entries otherwise gives the same padding (left, top, right, bottom) and
// least height.
QAction *kvoDangerMenuEntry(QMenu *menu, const QString &text, const QVariant &data,
                            QMargins padding = QMargins(14, 6, 18, 6), int minHeight = 0);

// The program's theme builder.
class Kvo {
public:
    static constexpr QRgb accent = 0xFFF0B45E;
    static constexpr QRgb deepTeal = 0xFF063636;
    static constexpr QRgb error = 0xFFD15B5B;

    // New theme definitions; every call builds a new one.
    static KvoTheme light();
    static KvoTheme dark();

    // The token set of the theme in effect at the widget (the application's when null): dark when
    // its window colour is dark. Allocates nothing.
    static const KvoTokens &t(const QWidget *context);
    static bool isDarkAt(const QWidget *context);

    // The program's condensed title style: bold, letter spacing 0.06 × size.
    static KvoTextStyle cim(const QColor &color, qreal size);

    // Whether the operating system shows a dark appearance (as the platform's palette says).
    static bool platformIsDark();
    // Dark for dark; light for light; the platform's brightness for system.
    static bool isDark(ThemeMode mode);

    // Makes the theme the application's: style, palette, font, style sheet and the dark flag of
    // KvoInk; every widget is repolished and repainted.
    static void apply(const KvoTheme &theme);
    static void apply(ThemeMode mode);

private:
    static KvoTheme build(bool dark);
};

// The fonts compiled into the program and the family names the interface asks for.
class KvoFonts {
public:
    static inline const QString centuryGothic = QStringLiteral("CenturyGothic");
    static inline const QString dinCondensed = QStringLiteral("DINCondensed");
    static inline const QString barlowCondensed = QStringLiteral("BarlowCondensed");
    static inline const QString poppins = QStringLiteral("Poppins");

    // Registers the shipped faces and the substitutions of the asked names once. Returns false
    // when a face could not be loaded.
    static bool install();

    // The shipped family that stands in for an asked family ("CenturyGothic" -> "URW Gothic");
    // other names are returned as they are.
    static QString shipped(const QString &asked);
    // The asked families mapped to shipped ones, in order, without repeats. A font given this
    // list never falls through to a face of the machine before the shipped stand-in.
    static QStringList families(const QStringList &asked);

    // "CenturyGothic" with the fallback "Poppins".
    static QStringList body();
    // "DINCondensed" with the fallbacks "BarlowCondensed" and "Poppins".
    static QStringList condensed();

    // The interface's text scale (the preference "ui_text_scale"): every font made by font()
    // and every size in the application style sheet is multiplied by it. It replaces the
    // platform's own text scale, since the sizes are logical pixels. 1 until the root
    // application sets it; takes effect for fonts and themes built afterwards.
    static qreal textScale();
    static void setTextScale(qreal scale);

    // A font of the given families, size in pixels (fractions kept) times textScale(), weight and
    // letter spacing.
    static QFont font(const QStringList &families, qreal sizePx, int weight = 400,
                      qreal letterSpacing = 0);
};
