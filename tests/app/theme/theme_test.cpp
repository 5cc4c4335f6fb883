/*
 * Checks the theme layer from the raw colour tokens up to painted widgets. The first tests compare
 * the token sets, the built theme objects, the text styles, the ink getters and the resolved fonts
 * with the design's numbers, without switching the application. The later ones call Kvo::apply and
 * look at what real widgets then hold, paint or do during the switch. Application style sheet,
 * application palette and the KvoInk dark flag are shared by the whole process, so tests that
 * change them put back a known state at their end.
 */
#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QPushButton>
#include <QRadioButton>
#include <QRawFont>
#include <QSlider>
#include <cmath>

#include <gtest/gtest.h>

#include "theme/kvo_ink.h"
#include "support/png.h"
#include "theme/theme.h"

namespace {

// One design colour with its expected value in both sets. The pointer to member lets a single loop
// read the same field from either set.
struct TokenRow {
    const char *name;
    QRgb KvoTokens::*field;
    QRgb dark;
    QRgb light;
};

// The two token sets as the design gives them.
const TokenRow kTokenTable[] = {
    {"bg", &KvoTokens::bg, 0xFF042C2C, 0xFFF6F3EA},
    {"bar", &KvoTokens::bar, 0xFF063636, 0xFFFBF8F1},
    {"surface", &KvoTokens::surface, 0xFF073B3B, 0xFFFFFFFF},
    {"surface2", &KvoTokens::surface2, 0xFF0B4848, 0xFFF1EDE1},
    {"selected", &KvoTokens::selected, 0xFF105656, 0xFFEAE4D4},
    {"hairline", &KvoTokens::hairline, 0xFF0F5252, 0xFFE4E0D2},
    {"border", &KvoTokens::border, 0xFF1B6464, 0xFFD6D1C0},
    {"panel", &KvoTokens::panel, 0xFF0A4040, 0xFFEFEBDE},
    {"text", &KvoTokens::text, 0xFFE9F2F1, 0xFF1A1C20},
    {"text2", &KvoTokens::text2, 0xFFC5D7D6, 0xFF3F444C},
    {"muted", &KvoTokens::muted, 0xFF90A9A8, 0xFF6B7280},
    {"faint", &KvoTokens::faint, 0xFF7B9493, 0xFF7E958D},
    {"faint2", &KvoTokens::faint2, 0xFF52716F, 0xFF93A9A1},
};

TEST(KvoTokensTest, BothSetsHoldTheThirteenColours) {
    // Stops the build when a colour is added to or removed from the struct: 13 colours of 4 bytes
    // make 52. Without it, a new field would go unchecked, because the loop below only visits the
    // rows of the table.
    static_assert(sizeof(KvoTokens) == 13 * sizeof(QRgb));
    for (const TokenRow &row : kTokenTable) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(kvoDarkTokens.*row.field, row.dark);
        EXPECT_EQ(kvoLightTokens.*row.field, row.light);
    }
}

TEST(KvoTest, TokensFollowTheThemeInEffectAtTheWidget) {
    QWidget widget;
    widget.setPalette(Kvo::dark().palette);
    // Addresses are compared, not values: t() hands out a reference to one of the two shared sets,
    // not a copy.
    EXPECT_EQ(&Kvo::t(&widget), &kvoDarkTokens);
    EXPECT_EQ(Kvo::t(&widget).bg, 0xFF042C2Cu);
    QLabel child(&widget);  // inherits the parent's palette
    EXPECT_TRUE(Kvo::isDarkAt(&child));

    // Only the parent is changed here. The child has no palette of its own, so it has to read as
    // light through inheritance alone.
    widget.setPalette(Kvo::light().palette);
    EXPECT_EQ(Kvo::t(&widget).bg, 0xFFF6F3EAu);
    EXPECT_EQ(&Kvo::t(&child), &kvoLightTokens);
}

TEST(KvoTest, ThemeRulesForSurfacesAndText) {
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        // The theme is held by value for the whole round, because the references and style
        // pointers below point into it.
        const KvoTheme theme = dark ? Kvo::dark() : Kvo::light();
        const KvoTokens &t = dark ? kvoDarkTokens : kvoLightTokens;
        EXPECT_EQ(theme.dark, dark);
        const QPalette &p = theme.palette;
        // rgba() includes the alpha, so a surface that came out translucent would fail as well as
        // one of the wrong colour.
        EXPECT_EQ(p.color(QPalette::Window).rgba(), t.bg);
        EXPECT_EQ(p.color(QPalette::Base).rgba(), t.surface);
        EXPECT_EQ(p.color(QPalette::WindowText).rgba(), t.text);
        EXPECT_EQ(p.color(QPalette::Text).rgba(), t.text);
        EXPECT_EQ(p.color(QPalette::PlaceholderText).rgba(), t.muted);
        EXPECT_EQ(p.color(QPalette::ButtonText).rgba(), t.text2);
        // Highlight and hover are the selected tone at alpha 0.5 and 0.45.
        const QColor highlight = p.color(QPalette::Highlight);
        // Half of 255 is 127.5, which is stored as 128, or 0x80.
        EXPECT_EQ(highlight.alpha(), 0x80);
        // rgb() leaves the alpha out, so the highlight's tone can be compared with the opaque
        // token it is derived from.
        EXPECT_EQ(highlight.rgb(), QColor::fromRgba(t.selected).rgb());

        // Every text style is in the main text colour; the seven largest are the title style.
        const KvoTextStyles &s = theme.text;
        const struct {
            const KvoTextStyle *style;
            qreal size;
        } cimStyles[] = {{&s.displayLarge, 54},  {&s.displayMedium, 44},  {&s.displaySmall, 34},
                         {&s.headlineLarge, 30}, {&s.headlineMedium, 26}, {&s.headlineSmall, 22},
                         {&s.titleLarge, 20}};
        // Sizes are whole numbers that a qreal holds exactly, so plain equality is enough here.
        for (const auto &c : cimStyles) {
            EXPECT_EQ(c.style->color.rgba(), t.text);
            EXPECT_EQ(c.style->sizePx, c.size);
            EXPECT_EQ(c.style->font.weight(), QFont::Bold);
            EXPECT_EQ(c.style->font.families(), KvoFonts::condensed());
        }
        // For these styles just the colour and the family list are fixed; their sizes and weights
        // may change without failing this test.
        for (const KvoTextStyle *body :
             {&s.bodyLarge, &s.bodyMedium, &s.bodySmall, &s.labelLarge, &s.titleMedium}) {
            EXPECT_EQ(body->color.rgba(), t.text);
            EXPECT_EQ(body->font.families(), KvoFonts::body());
        }
        // The bar and dialog titles have spacings of their own. The rule of 0.06 times the size
        // would give 1.05 for 17.5 and 1.08 for 18, not 0.9 and 0.8.
        EXPECT_EQ(s.barTitle.sizePx, 17.5);
        EXPECT_EQ(s.barTitle.letterSpacing, 0.9);
        EXPECT_EQ(s.dialogTitle.sizePx, 18);
        EXPECT_EQ(s.dialogTitle.letterSpacing, 0.8);
        EXPECT_EQ(theme.font.families(), KvoFonts::body());

        // The sheet carries the surfaces and the accent.
        const QString &sheet = theme.styleSheet;
        // name() writes the colour as lower-case #rrggbb, so the dark sheet has to contain
        // "QDialog { background-color: #073b3b" to the letter, spaces included.
        EXPECT_TRUE(sheet.contains(QStringLiteral("QDialog { background-color: %1")
                                       .arg(QColor::fromRgba(t.surface).name())));
        // This colour has to be in both sheets, while the one on the next line depends on the
        // theme.
        EXPECT_TRUE(sheet.contains(QStringLiteral("#f0b45e")));
        EXPECT_TRUE(sheet.contains(dark ? QStringLiteral("#053232") : QStringLiteral("#9c6b22")));
    }
}

TEST(KvoTest, TitleStyleSpacesLettersBySixHundredthsOfTheSize) {
    // Spacing is size times 0.06: 20 gives 1.2, 54 gives 3.24 and 17.5 gives 1.05.
    const struct {
        qreal size;
        qreal spacing;
    } cases[] = {{20, 1.2}, {54, 3.24}, {17.5, 1.05}};
    for (const auto &c : cases) {
        const KvoTextStyle s = Kvo::cim(Qt::red, c.size);
        EXPECT_EQ(s.color, QColor(Qt::red));
        EXPECT_EQ(s.sizePx, c.size);
        // The tolerance covers only floating-point rounding, since 0.06 has no exact binary form.
        EXPECT_NEAR(s.letterSpacing, c.spacing, 1e-12);
        EXPECT_NEAR(s.font.letterSpacing(), c.spacing, 1.0 / 64);  // QFont's own resolution
        // Absolute spacing is counted in pixels. Under the percentage type, 1.2 would mean 1.2
        // percent of the normal advance.
        EXPECT_EQ(s.font.letterSpacingType(), QFont::AbsoluteSpacing);
        EXPECT_EQ(s.font.weight(), QFont::Bold);
        // QFontInfo gives whole pixels, so 17.5 may come back as 17 or 18, and half a pixel of
        // tolerance accepts both.
        EXPECT_NEAR(QFontInfo(s.font).pixelSize(), c.size, 0.5);
    }
    // The section title is not cim(color, 19): its spacing is fixed.
    const KvoTextStyle section = KvoInk::cimStilus(Qt::blue);
    // By the rule above, size 19 would get 1.14; the section title keeps 0.665 and shares only the
    // families with cim().
    EXPECT_EQ(section.sizePx, 19);
    EXPECT_EQ(section.letterSpacing, 0.665);
    EXPECT_NEAR(section.font.letterSpacing(), 0.665, 1.0 / 64);
    EXPECT_EQ(section.font.families(), Kvo::cim(Qt::blue, 19).font.families());
}

TEST(KvoInkTest, GettersFollowTheDarkFlag) {
    // The dark values of the first three match the dark tokens, but the light ones are translucent
    // black, not the light tokens: muted is 0x73, about 45 percent opaque. The comparison
    // therefore has to include the alpha.
    const struct {
        const char *name;
        QColor (*getter)();
        QRgb dark;
        QRgb light;
    } cases[] = {
        {"muted", &KvoInk::muted, 0xFF90A9A8, 0x73000000},
        {"text2", &KvoInk::text2, 0xFFC5D7D6, 0x8A000000},
        {"faint", &KvoInk::faint, 0xFF7B9493, 0x61000000},
        {"line", &KvoInk::line, 0xFF2A6663, 0xFFE4E0D2},
    };
    // The flag is global, so its old value is kept and put back after the loop.
    const bool before = KvoInk::isDark();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        KvoInk::setDark(true);
        // The getter is called again after each switch, so one that kept its first colour would
        // fail on the light half.
        EXPECT_EQ(c.getter().rgba(), c.dark);
        KvoInk::setDark(false);
        EXPECT_EQ(c.getter().rgba(), c.light);
    }
    KvoInk::setDark(before);
}

TEST(KvoFontsTest, AskedFamiliesResolveToTheShippedFaces) {
    // Stops here on failure: without the program's own fonts, the cases below would test whatever
    // the machine substitutes.
    ASSERT_TRUE(KvoFonts::install());
    const struct {
        QStringList families;
        int weight;
        const char *face;
    } cases[] = {
        {{"CenturyGothic"}, 400, "URW Gothic"},
        {{"CenturyGothic"}, 700, "URW Gothic"},
        {{"DINCondensed"}, 700, "Barlow Condensed"},
        {{"BarlowCondensed"}, 400, "Barlow Condensed"},
        {{"Poppins"}, 400, "Poppins"},
        {{"Poppins"}, 700, "Poppins"},
        // Lists as the theme builds them: the stand-in comes before any fallback.
        {KvoFonts::body(), 400, "URW Gothic"},
        {KvoFonts::condensed(), 700, "Barlow Condensed"},
        {KvoFonts::condensed(), 800, "Barlow Condensed"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.families.join(",").toStdString() + " " + std::to_string(c.weight));
        QFont font;
        font.setFamilies(c.families);
        font.setPixelSize(14);
        font.setWeight(static_cast<QFont::Weight>(c.weight));
        const QFontInfo info(font);
        // The family, without the foundry Qt adds when the machine has a copy of its own.
        EXPECT_EQ(info.family().section(QStringLiteral(" ["), 0, 0), QString::fromLatin1(c.face));
        // A real face of that weight, not an emboldened one.
        EXPECT_NEAR(info.weight(), c.weight, 100);
    }
    // The faces in use are those of the program's own files.
    const struct {
        QFont font;
        const char *file;
    } files[] = {
        {KvoFonts::font(KvoFonts::body(), 14), ":/assets/fonts/URWGothic-Book.otf"},
        {KvoFonts::font(KvoFonts::body(), 14, 600), ":/assets/fonts/URWGothic-Demi.otf"},
        {Kvo::cim(Qt::black, 20).font, ":/assets/fonts/BarlowCondensed-Bold.ttf"},
        {KvoFonts::font(KvoFonts::condensed(), 19, 800),
         ":/assets/fonts/BarlowCondensed-ExtraBold.ttf"},
        {KvoFonts::font({"Poppins"}, 14), ":/assets/fonts/Poppins-Regular.ttf"},
    };
    for (const auto &f : files) {
        SCOPED_TRACE(f.file);
        QFile file(QString::fromLatin1(f.file));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The size 14 plays no part in the result: just names and table bytes are compared,
        // although some of the fonts above are 19 or 20 pixels.
        const QRawFont shipped(file.readAll(), 14);
        ASSERT_TRUE(shipped.isValid());
        const QRawFont used = QRawFont::fromFont(f.font);
        EXPECT_EQ(used.familyName(), shipped.familyName());
        EXPECT_EQ(used.styleName(), shipped.styleName());
        // Another copy of the same family can carry equal names. The head table holds the file's
        // checksum and revision, so equal bytes tie the font in use to the shipped file.
        EXPECT_EQ(used.fontTable("head"), shipped.fontTable("head"));
    }
    // A font of the condensed list draws Hungarian letters from the shipped face itself.
    const QFont title = Kvo::cim(Qt::black, 20).font;
    EXPECT_TRUE(QFontMetrics(title).inFont(QChar(0x0151)));                                 // ő
    EXPECT_TRUE(QFontMetrics(KvoFonts::font(KvoFonts::body(), 14)).inFont(QChar(0x0171)));  // ű
}

TEST(KvoTest, ApplyingAThemeRepaintsTheApplication) {
    // Kept so that tests after this one do not run under a theme's sheet.
    const QString sheetBefore = qApp->styleSheet();
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *row = new QHBoxLayout;
    auto *filled = new QPushButton(QStringLiteral("Mentés"));
    filled->setProperty(kvoButtonProperty, KvoButton::filled);
    row->addWidget(filled);
    // This button gets no kvoButtonProperty, so the pictures show the default look next to the
    // three variants.
    row->addWidget(new QPushButton(QStringLiteral("Mégse")));
    auto *outlined = new QPushButton(QStringLiteral("Szerkesztés"));
    outlined->setProperty(kvoButtonProperty, KvoButton::outlined);
    row->addWidget(outlined);
    auto *text = new QPushButton(QStringLiteral("Részletek"));
    text->setProperty(kvoButtonProperty, KvoButton::text);
    row->addWidget(text);
    // Adding the row to the window's layout makes the window the buttons' parent, so they are
    // deleted with it.
    layout->addLayout(row);
    auto *label = new QLabel(QStringLiteral("Helyszínek és felvételek"));
    layout->addWidget(label);
    auto *title = new QLabel(QStringLiteral("HELYSZÍNEK"));
    layout->addWidget(title);
    auto *edit = new QLineEdit;
    edit->setPlaceholderText(QStringLiteral("Keresés…"));
    layout->addWidget(edit);
    auto *check = new QCheckBox(QStringLiteral("Csak a szabadok"));
    check->setChecked(true);
    layout->addWidget(check);
    auto *radio = new QRadioButton(QStringLiteral("Rács"));
    radio->setChecked(true);
    layout->addWidget(radio);
    auto *slider = new QSlider(Qt::Horizontal);
    slider->setValue(40);
    layout->addWidget(slider);
    auto *card = new QFrame;
    card->setProperty(kvoRoleProperty, "card");
    card->setMinimumHeight(40);
    layout->addWidget(card);
    window.resize(420, 330);

    Kvo::apply(ThemeMode::Dark);
    EXPECT_TRUE(KvoInk::isDark());
    // The label was given no palette, so this shows that the application's palette reached
    // existing widgets.
    EXPECT_EQ(&Kvo::t(label), &kvoDarkTokens);
    EXPECT_EQ(qApp->styleSheet(), Kvo::dark().styleSheet);
    // The style is built from a colour read at this moment, so it has to be applied again after
    // the next switch; it does not follow the theme by itself.
    Kvo::cim(QColor::fromRgba(Kvo::t(title).text), 20).applyTo(title);
    testing_support::savePng(&window, QStringLiteral("theme_dark"));
    const QImage darkImage = window.grab().toImage();

    Kvo::apply(ThemeMode::Light);
    EXPECT_FALSE(KvoInk::isDark());
    EXPECT_EQ(&Kvo::t(label), &kvoLightTokens);
    EXPECT_EQ(label->palette().color(QPalette::WindowText).rgba(), kvoLightTokens.text);
    EXPECT_EQ(QFontInfo(label->font()).family().section(QStringLiteral(" ["), 0, 0),
              QStringLiteral("URW Gothic"));
    Kvo::cim(QColor::fromRgba(Kvo::t(title).text), 20).applyTo(title);
    testing_support::savePng(&window, QStringLiteral("theme_light"));
    const QImage lightImage = window.grab().toImage();
    // The pixel lies close to the window's corner, in the margin of the layout, where no child
    // covers the background. Both images were grabbed while their own theme was in effect.
    EXPECT_EQ(darkImage.pixelColor(4, 4).rgb(), QColor::fromRgba(kvoDarkTokens.bg).rgb());
    EXPECT_EQ(lightImage.pixelColor(4, 4).rgb(), QColor::fromRgba(kvoLightTokens.bg).rgb());

    // The platform's own brightness decides "system" (light under the test platform).
    EXPECT_EQ(Kvo::isDark(ThemeMode::System), Kvo::platformIsDark());
    qApp->setStyleSheet(sheetBefore);
    // A default-constructed palette drops the theme's palette from the application.
    QApplication::setPalette(QPalette());
    KvoInk::setDark(false);
}

// A panel that builds its parts again whenever the application's palette changes, as screens
// do to take the new theme's colours: the old parts are deleted on the spot. The new parts are
// of another size, so they cannot take the old ones' memory.
class RebuildingPanel : public QWidget {
public:
    struct Part : QWidget {
        using QWidget::QWidget;
        // Makes a part larger than the QLabel it replaces. A stale pointer to a deleted label is
        // then not hidden by a new widget at the same address.
        char payload[700] = {};
    };
    explicit RebuildingPanel(QWidget *parent) : QWidget(parent) {
        for (int i = 0; i < 60; ++i) parts_.append(new QLabel(QString::number(i), this));
    }
    int rebuilds = 0;

protected:
    // Deletes and rebuilds while the event is still being delivered, that is, in the middle of
    // Kvo::apply. Code that walks a list of widgets collected earlier would now hold pointers to
    // deleted ones.
    bool event(QEvent *event) override {
        if (event->type() == QEvent::ApplicationPaletteChange) {
            ++rebuilds;
            qDeleteAll(parts_);
            // The list must be empty before it is filled again, or the next palette change would
            // delete the old parts a second time.
            parts_.clear();
            for (int i = 0; i < 60; ++i) parts_.append(new Part(this));
        }
        return QWidget::event(event);
    }

private:
    QList<QWidget *> parts_;
};

TEST(KvoTest, ApplyingAThemeSurvivesWidgetsThatBuildPartsAgain) {
    const QString sheetBefore = qApp->styleSheet();
    QWidget window;
    auto *panel = new RebuildingPanel(&window);
    window.show();
    // The first round deletes the labels from the constructor, the next two delete Part objects
    // made by the previous round.
    for (const ThemeMode mode : {ThemeMode::Dark, ThemeMode::Light, ThemeMode::Dark}) {
        const int before = panel->rebuilds;
        Kvo::apply(mode);
        // Asks for at least one rebuild per switch, not exactly one. A switch that sent no palette
        // event would leave the deletion untested.
        EXPECT_GT(panel->rebuilds, before);
    }
    qApp->setStyleSheet(sheetBefore);
    QApplication::setPalette(QPalette());
    KvoInk::setDark(false);
}

}  // namespace

// The red entry of a destructive choice: drawn in the theme's red in both themes, and a click on
// it reports the entry's value through the menu and closes the menu, like a plain entry.
TEST(KvoTest, DangerMenuEntryIsRedAndAnswersLikeAPlainEntry) {
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        KvoInk::setDark(dark);
        QMenu menu;
        menu.addAction(QStringLiteral("Open"))->setData(QStringLiteral("open"));
        kvoDangerMenuEntry(&menu, QStringLiteral("Delete everything"), QStringLiteral("del"));
        QStringList chosen;
        QObject::connect(&menu, &QMenu::triggered, &menu,
                         [&chosen](QAction *a) { chosen << a->data().toString(); });
        // popup() returns at once, while exec() would wait for the menu to close and the click
        // below would not be reached.
        menu.popup(QPoint(10, 10));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
        auto *entry = menu.findChild<QLabel *>(QStringLiteral("dangerMenuEntry"));
        ASSERT_NE(entry, nullptr);
        const QImage shot = entry->grab().toImage();
        // Each channel may differ by up to 23, which lets in blended glyph edges. The two reds
        // stay apart: the dark one accepts a red channel from 232 up, the light one from 175 to
        // 221, so the wrong theme's red does not count.
        const QColor red = QColor::fromRgba(dark ? 0xFFFF6663 : 0xFFC62828);
        int reds = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                if (std::abs(c.red() - red.red()) < 24 && std::abs(c.green() - red.green()) < 24 &&
                    std::abs(c.blue() - red.blue()) < 24)
                    ++reds;
            }
        EXPECT_GT(reds, 20) << "dark " << dark;
        QTest::mouseClick(entry, Qt::LeftButton, {}, entry->rect().center());
        // The whole list is compared, so a second signal from the same click or the value of the
        // other entry would fail too.
        EXPECT_EQ(chosen, QStringList{QStringLiteral("del")});
        EXPECT_FALSE(menu.isVisible());
    }
    // The loop ends in the dark theme, so light is set again for the tests that follow.
    KvoInk::setDark(false);
    Kvo::apply(ThemeMode::Light);
}
