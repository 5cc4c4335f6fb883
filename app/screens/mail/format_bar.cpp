/*
 * Shows a wrapping bar of formatting controls for a compose text and keeps them in step with the
 * selection. A click or a menu choice ends in a small setter that writes one attribute through
 * controller_, then kesz() calls frissit(), which reads the selection's style back and redraws the
 * controls from it. The controller's listener runs the same frissit(), so changes made elsewhere
 * show up as well. A default (standard font or size, no list, left alignment, no colour) is
 * written as a null JSON value, and a missing attribute is read back as that default. Menus and
 * the link dialog are awaited in coroutines, which check that the bar still exists before they
 * write.
 */
#include "screens/mail/format_bar.h"

#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "l10n/i18n_runtime.h"
#include "platform/richtext/rich_text_controller.h"
#include "screens/pool/pool_flow_layout.h"
#include "services/frame/run_reported.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "widgets/dialog_wait.h"
#include "widgets/menu_choice.h"
#include "widgets/rich_text_edit.h"

namespace {

// The literals hold accented letters as UTF-8, so they are decoded as such before the lookup.
// Strings passed here must be UTF-8 too, including the labels of MenuSor.
QString t(const char *hu) { return kestrova::tr(QString::fromUtf8(hu)); }

// The alignment icons, which the glyph list does not name.
constexpr KvoGlyph kAlignLeft = KvoGlyph(0xF262);     // format-align-left
constexpr KvoGlyph kAlignCenter = KvoGlyph(0xF260);   // format-align-center
constexpr KvoGlyph kAlignRight = KvoGlyph(0xF263);    // format-align-right
constexpr KvoGlyph kAlignJustify = KvoGlyph(0xF261);  // format-align-justify

// The colour comes from the widget's palette at the moment of the call.
QIcon glyph(KvoGlyph g, const QWidget *on) { return KvoIcons::icon(g, on->palette().color(QPalette::WindowText), 16); }

// A square of the colour, for the colour button and the palette.
QIcon swatch(const QColor &colour, int side, int radius) {
    // A new pixmap has undefined contents, so it is cleared first; otherwise the corners outside
    // the rounded square would show garbage.
    QPixmap pm(side, side);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(KvoInk::line(), 1));
    p.setBrush(colour);
    // The half-pixel inset puts the 1-wide outline on whole pixels: with side 14 the path runs
    // from 0.5 to 13.5 and the stroke covers 0 to 14.
    p.drawRoundedRect(QRectF(0.5, 0.5, side - 1, side - 1), radius, radius);
    return QIcon(pm);
}

}  // namespace

// The position in this list is also the index in the font drop-down, since the constructor adds
// the items in this order and frissit() selects by indexOf(). "0" stands for the default and must
// stay first, because frissit() falls back to index 0.
const QStringList &FormatSav::fontok() {
    static const QStringList all{QStringLiteral("0"), QStringLiteral("Helvetica"), QStringLiteral("Arial"), QStringLiteral("Times New Roman"),
                                 QStringLiteral("Georgia"), QStringLiteral("Courier New"), QStringLiteral("Verdana")};
    return all;
}

// Kept as whole-number strings so that they match what ertek() returns: a size stored as the
// number 14 reads back as "14", which is index 3. As with the fonts, "0" is the default and must
// stay first.
const QStringList &FormatSav::meretek() {
    static const QStringList all{QStringLiteral("0"), QStringLiteral("10"), QStringLiteral("12"), QStringLiteral("14"),
                                 QStringLiteral("16"), QStringLiteral("18"), QStringLiteral("24"), QStringLiteral("32")};
    return all;
}

// The order sets the layout and the object names in the colour menu: "palette0" is the first
// square, and five squares go in a row, so these ten fill two rows.
const QStringList &FormatSav::paletta() {
    static const QStringList all{QStringLiteral("#000000"), QStringLiteral("#5A5A5A"), QStringLiteral("#9E9E9E"), QStringLiteral("#C62828"),
                                 QStringLiteral("#EF6C00"), QStringLiteral("#F0B45E"), QStringLiteral("#2E7D32"), QStringLiteral("#0288D1"),
                                 QStringLiteral("#4A7FC4"), QStringLiteral("#7E57C2")};
    return all;
}

// Reads a six-digit hex colour with or without "#", giving an opaque colour: "#C62828" becomes red
// 198, green 40, blue 40. Empty text, the three-digit short form and non-hex digits give no value,
// and frissit() then shows the text colour instead.
std::optional<QColor> FormatSav::szinbol(const QString &text) {
    const QString hex = QString(text).remove(QLatin1Char('#')).trimmed();
    if (hex.size() != 6) return std::nullopt;
    bool ok = false;
    const uint rgb = hex.toUInt(&ok, 16);
    if (!ok) return std::nullopt;
    return QColor::fromRgb(QRgb(0xFF000000u | rgb));
}

// Turns typed text into the link target to store, or gives no value when it is empty or refused.
// The link dialog calls it to decide whether to show the error, and linkBeallit() calls it again
// on the same text to get the target itself.
std::optional<QString> FormatSav::linkCel(const QString &typed) {
    QString target = typed.trimmed();
    if (target.isEmpty()) return std::nullopt;
    // A scheme of its own ("javascript:", "file:", "data:") is refused; "host:port" is a host.
    static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):(?!\\d)"));
    // The digit after the colon decides: "host:8080" does not match and goes on as a host, while
    // "file:x" matches with the name "file" and is refused below.
    const QRegularExpressionMatch m = scheme.match(target);
    if (m.hasMatch()) {
        const QString name = m.captured(1).toLower();
        if (name != QLatin1String("http") && name != QLatin1String("https") && name != QLatin1String("mailto")) return std::nullopt;
    }
    if (!target.contains(QLatin1String("://")) && !target.startsWith(QLatin1String("mailto:")))
        target = QStringLiteral("https://") + target;
    // The editor's own rule has the last word, and it is asked about the completed target, not the
    // typed text.
    if (!RichTextEdit::linkAllowed(target)) return std::nullopt;
    return target;
}

// Builds the controls first, and registers the listener and runs frissit() last, because frissit()
// uses the control pointers without checking them. Without a controller the bar is still built,
// but its controls keep their initial state.
FormatSav::FormatSav(RichTextController *controller, QWidget *parent) : QWidget(parent), controller_(controller) {
    setObjectName(QStringLiteral("composeFormatBar"));
    // One row 38 high while everything fits; a narrow composer wraps the controls into further
    // rows, a group of buttons at a time, so every control stays in sight without scrolling.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Lets the parent layout ask for the height that belongs to a given width; without it the bar
    // would not be given more height when its controls wrap into further rows.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    auto *flow = new PoolFlowLayout(this, kGroupGap, 4);
    flow->setContentsMargins(0, 5, 0, 5);

    font_ = legordulo(t("Betűtípus"), 118);
    // The visible text may be translated, so the raw value travels as item data, and that is what
    // betutipus() gets.
    for (const QString &f : fontok()) font_->addItem(f == QLatin1String("0") ? t("Alap") : f, f);
    // activated is sent for the user's choice and not for setCurrentIndex(). With
    // currentIndexChanged, each refresh in frissit() would write formatting back into the text.
    connect(font_, &QComboBox::activated, this, [this](int i) { betutipus(font_->itemData(i).toString()); });
    style_ = legordulo(t("Stílus"), 96);
    // The order normal, bold, italic is relied on by frissit(), which selects these items by the
    // numbers 0, 1 and 2.
    style_->addItem(t("Normál"), QStringLiteral("normal"));
    style_->addItem(t("Félkövér"), QStringLiteral("bold"));
    style_->addItem(t("Dőlt"), QStringLiteral("italic"));
    connect(style_, &QComboBox::activated, this, [this](int i) { stilus(style_->itemData(i).toString()); });
    size_ = legordulo(t("Betűméret"), 74);
    for (const QString &s : meretek()) size_->addItem(s == QLatin1String("0") ? t("Alap") : s, s);
    connect(size_, &QComboBox::activated, this, [this](int i) { meret(size_->itemData(i).toString()); });
    // The drop-downs stand a small gap apart; a separator comes before every later group.
    const auto add = [this, flow](QWidget *item, bool separated) {
        // items_ repeats the order of the layout, because paintEvent() compares neighbours to find
        // where a separator belongs.
        flow->addWidget(item);
        items_.append({item, separated});
    };
    add(font_, false);
    add(style_, false);
    add(size_, false);
    add(color_ = szinGomb(), true);
    bold_ = gomb(glyph(KvoGlyph::formatBold, this), t("Félkövér"), [this] { valt(QStringLiteral("bold")); });
    italic_ = gomb(glyph(KvoGlyph::formatItalic, this), t("Dőlt"), [this] { valt(QStringLiteral("italic")); });
    underline_ = gomb(glyph(KvoGlyph::formatUnderline, this), t("Aláhúzott"), [this] { valt(QStringLiteral("underline")); });
    strike_ = gomb(glyph(KvoGlyph::formatStrike, this), t("Áthúzott"), [this] { valt(QStringLiteral("strike")); });
    // The four buttons share one container, so the flow layout moves them to a new row together.
    add(csoport({bold_, italic_, underline_, strike_}), true);
    add(list_ = listaGomb(), true);
    add(csoport({gomb(glyph(KvoGlyph::formatIndentDecrease, this), t("Behúzás csökkentése"),
                      [this] {
                          if (controller_) controller_->indentSelection(false);
                          kesz();
                      }),
                 gomb(glyph(KvoGlyph::formatIndentIncrease, this), t("Behúzás növelése"),
                      [this] {
                          if (controller_) controller_->indentSelection(true);
                          kesz();
                      })}),
        true);
    add(align_ = igazitasGomb(), true);
    link_ = gomb(glyph(KvoGlyph::link, this), t("Hivatkozás"), [this] {
        launchBound(this, QStringLiteral("mail link"), [this] { return link(); });
    });
    add(link_, true);

    // The returned number is kept for the destructor, which needs it to take the listener off
    // again.
    if (controller_) listener_ = controller_->addListener([this] { frissit(); });
    frissit();
}

// The listener captures this bar, so it must be removed here; if it stayed, the controller would
// call into a destroyed widget on its next change. A negative number means that nothing was
// registered.
FormatSav::~FormatSav() {
    if (controller_ && listener_ >= 0) controller_->removeListener(listener_);
}

QComboBox *FormatSav::legordulo(const QString &tooltip, int width) {
    auto *box = new QComboBox(this);
    box->setToolTip(tooltip);
    box->setAccessibleName(tooltip);
    box->setFixedWidth(width);
    box->setFrame(false);
    QFont f = box->font();
    f.setPixelSize(12);
    box->setFont(f);
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    return box;
}

// Makes a flat 28 by 28 button that runs onTap and then refreshes the bar. onTap may be empty, as
// it is for the buttons that open a menu; those connect a second handler of their own, which runs
// after this one.
QToolButton *FormatSav::gomb(const QIcon &icon, const QString &tooltip, std::function<void()> onTap) {
    auto *b = new QToolButton(this);
    b->setIcon(icon);
    b->setIconSize(QSize(16, 16));
    b->setFixedSize(28, 28);
    b->setAutoRaise(true);
    // Qt toggles a checkable button before it sends clicked, so the frissit() in the handler below
    // is what puts the highlight back to the real state.
    b->setCheckable(true);
    b->setToolTip(tooltip);
    b->setAccessibleName(tooltip);
    // The highlight shows the selection's formatting only, never the click itself.
    connect(b, &QToolButton::clicked, this, [this, f = std::move(onTap)] {
        if (f) f();
        frissit();
    });
    return b;
}

// A gomb() widened to 38 so that the arrow fits next to the icon. The button style has to change
// as well, since a tool button shows only its icon by default.
QToolButton *FormatSav::doboz(const QIcon &icon, const QString &tooltip, std::function<void()> onTap) {
    QToolButton *b = gomb(icon, tooltip, std::move(onTap));
    b->setFixedSize(38, 28);
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setText(QStringLiteral("▾"));
    return b;
}

QWidget *FormatSav::csoport(std::initializer_list<QWidget *> controls) {
    auto *group = new QWidget(this);
    auto *row = new QHBoxLayout(group);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    for (QWidget *c : controls) {
        // The buttons were created as children of the bar; from here the group owns them and they
        // move with it.
        c->setParent(group);
        row->addWidget(c);
    }
    return group;
}

void FormatSav::valaszto(QPainter &p, int x, int centreY) const {
    p.fillRect(QRect(x, centreY - 9, 1, 18), KvoInk::line());
}

void FormatSav::paintEvent(QPaintEvent *) {
    // A separator in the middle of the gap before a separated group, unless the group begins a row.
    QPainter p(this);
    // Starts at 1 because the first item has no gap before it.
    for (qsizetype i = 1; i < items_.size(); ++i) {
        const QRect before = items_[i - 1].widget->geometry(), here = items_[i].widget->geometry();
        // An item that is not further right than the one before it has wrapped to a new row, where
        // a separator would hang at the left edge.
        if (!items_[i].separated || here.left() <= before.left()) continue;
        valaszto(p, here.left() - kGroupGap / 2 - 1, here.center().y());
    }
}

// The menu offers two ways to choose: the "Alap" row is an ordinary action whose data comes back
// through MenuChoice, while the squares sit in an embedded widget, so they call szin() themselves
// and close the menu.
QToolButton *FormatSav::szinGomb() {
    QToolButton *b = doboz(QIcon(), t("Szín"), {});
    b->setObjectName(QStringLiteral("formatColor"));
    connect(b, &QToolButton::clicked, this, [this, b] {
        auto *menu = new QMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        // The default needs a mark of its own, because an empty answer from MenuChoice means that
        // nothing was chosen. It is turned into the empty string, which szin() takes as clearing,
        // only after that check.
        menu->addAction(glyph(KvoGlyph::formatClear, this), t("Alap"))->setData(QStringLiteral("-"));
        auto *grid = new QWidget(menu);
        auto *g = new QGridLayout(grid);
        g->setContentsMargins(8, 4, 8, 4);
        g->setSpacing(6);
        for (qsizetype i = 0; i < paletta().size(); ++i) {
            auto *sq = new QToolButton(grid);
            sq->setObjectName(QStringLiteral("palette%1").arg(i));
            sq->setAutoRaise(true);
            sq->setIcon(swatch(QColor(paletta()[i]), 18, 4));
            sq->setIconSize(QSize(18, 18));
            sq->setToolTip(paletta()[i]);
            connect(sq, &QToolButton::clicked, menu, [this, menu, value = paletta()[i]] {
                szin(value);
                menu->close();
            });
            // Five to a row: square 7 lands in row 1, column 2, counted from 0.
            g->addWidget(sq, int(i / 5), int(i % 5));
        }
        auto *holder = new QWidgetAction(menu);
        holder->setDefaultWidget(grid);
        menu->addAction(holder);
        menu->popup(b->mapToGlobal(QPoint(0, b->height())));
        // The menu deletes itself on close, so it is held by a guarded pointer.
        QPointer<QMenu> m(menu);
        launchBound(this, QStringLiteral("format colour"), [this, m]() -> QCoro::Task<> {
            QPointer<FormatSav> self(this);
            const QString chosen = co_await MenuChoice(m.data());
            if (!self || chosen.isEmpty()) co_return;
            szin(chosen == QLatin1String("-") ? QString() : chosen);
        });
    });
    return b;
}

namespace {

// The rows are copied into the click handler and read long after the call, so both pointers must
// refer to string literals. The label is UTF-8 and goes through t(); the value is read as Latin-1
// and is what apply receives. Without an icon the row shows text alone.
struct MenuSor {
    const char *label, *value;
    std::optional<KvoGlyph> icon;
};

}  // namespace

// A drop-down button whose menu lists `rows` with the current value `now` ticked; a choice goes
// to `apply`.
static void menuUnder(FormatSav *bar, QToolButton *b, const QList<MenuSor> &rows, std::function<QString()> now,
                      std::function<void(QString)> apply) {
    // The menu is built anew at each click and now() is asked then, so the tick follows the
    // selection of that moment and not the one at construction.
    QObject::connect(b, &QToolButton::clicked, bar, [bar, b, rows, now, apply] {
        auto *menu = new QMenu(bar);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        const QString current = now();
        for (const MenuSor &r : rows) {
            QAction *a = r.icon ? menu->addAction(glyph(*r.icon, bar), t(r.label)) : menu->addAction(t(r.label));
            a->setData(QString::fromLatin1(r.value));
            a->setCheckable(true);
            a->setChecked(current == QLatin1String(r.value));
        }
        // popup() returns at once, so the answer is awaited in the coroutine below and the event
        // loop is not blocked.
        menu->popup(b->mapToGlobal(QPoint(0, b->height())));
        QPointer<QMenu> m(menu);
        launchBound(bar, QStringLiteral("format menu"), [bar, m, apply]() -> QCoro::Task<> {
            QPointer<FormatSav> self(bar);
            const QString chosen = co_await MenuChoice(m.data());
            // A menu closed without a choice gives an empty string and leaves the text unchanged.
            if (self && !chosen.isEmpty()) apply(chosen);
        });
    });
}

// Plain text has no "list" attribute, so an empty value is shown as the row "nincs"; lista() turns
// that word back into a null value on the way out.
QToolButton *FormatSav::listaGomb() {
    QToolButton *b = doboz(glyph(KvoGlyph::formatListBulleted, this), t("Lista"), {});
    b->setObjectName(QStringLiteral("formatList"));
    menuUnder(this, b, {{"Nincs lista", "nincs", {}}, {"Felsorolás", "bullet", {}}, {"Számozott lista", "ordered", {}}},
              [this] { return ertek(QStringLiteral("list")).isEmpty() ? QStringLiteral("nincs") : ertek(QStringLiteral("list")); },
              [this](const QString &v) { lista(v); });
    return b;
}

// Works like the list button: a missing "align" ticks "left", and igazitas() writes "left" back as
// a null value.
QToolButton *FormatSav::igazitasGomb() {
    QToolButton *b = doboz(glyph(kAlignLeft, this), t("Igazítás"), {});
    b->setObjectName(QStringLiteral("formatAlign"));
    menuUnder(this, b,
              {{"Balra", "left", kAlignLeft}, {"Középre", "center", kAlignCenter}, {"Jobbra", "right", kAlignRight}, {"Sorkizárt", "justify", kAlignJustify}},
              [this] { return ertek(QStringLiteral("align")).isEmpty() ? QStringLiteral("left") : ertek(QStringLiteral("align")); },
              [this](const QString &v) { igazitas(v); });
    return b;
}

// Finds a button by the attribute it shows. Keys outside this list, such as "color" or "font",
// give a null pointer, so the caller must check the result.
QToolButton *FormatSav::button(const QString &key) const {
    if (key == QLatin1String("bold")) return bold_;
    if (key == QLatin1String("italic")) return italic_;
    if (key == QLatin1String("underline")) return underline_;
    if (key == QLatin1String("strike")) return strike_;
    if (key == QLatin1String("list")) return list_;
    if (key == QLatin1String("align")) return align_;
    if (key == QLatin1String("link")) return link_;
    return nullptr;
}

// ---- Reading and writing the selection's formatting

QJsonObject FormatSav::attrs() const { return controller_ ? controller_->selectionStyle() : QJsonObject(); }

// Flattens an attribute to a string, with empty meaning not set: the number 14 gives "14", true
// gives "true", and false, null, a missing key, arrays and objects give the empty string.
QString FormatSav::ertek(const QString &key) const {
    const QJsonValue v = attrs().value(key);
    if (v.isString()) return v.toString();
    if (v.isDouble()) return QString::number(v.toDouble());
    if (v.isBool()) return v.toBool() ? QStringLiteral("true") : QString();
    return QString();
}

// A missing or null attribute is not active, whatever value is asked for. Otherwise the JSON type
// must match as well: the string "true" does not equal the boolean true.
bool FormatSav::aktiv(const QString &key, const QJsonValue &value) const {
    const QJsonValue v = attrs().value(key);
    return !v.isUndefined() && !v.isNull() && v == value;
}

void FormatSav::kesz() { frissit(); }

// Toggles an on/off attribute by the state the selection reports: if it is active a null value
// clears it, otherwise true is written.
void FormatSav::valt(const QString &key) {
    if (!controller_) return;
    controller_->formatSelection(key, aktiv(key) ? QJsonValue() : QJsonValue(true));
    kesz();
}

// Treats bold and italic as alternatives, unlike the separate buttons, which can combine them.
// Both are cleared before the chosen one is set, so "italic" on bold text leaves italic alone and
// "normal" leaves neither; underline and strike are not touched.
void FormatSav::stilus(const QString &choice) {
    if (!controller_ || choice.isEmpty()) return;
    if (aktiv(QStringLiteral("bold"))) controller_->formatSelection(QStringLiteral("bold"), QJsonValue());
    if (aktiv(QStringLiteral("italic"))) controller_->formatSelection(QStringLiteral("italic"), QJsonValue());
    if (choice == QLatin1String("bold")) controller_->formatSelection(QStringLiteral("bold"), true);
    else if (choice == QLatin1String("italic")) controller_->formatSelection(QStringLiteral("italic"), true);
    kesz();
}

void FormatSav::betutipus(const QString &value) {
    if (!controller_ || value.isEmpty()) return;
    controller_->formatSelection(QStringLiteral("font"), value == QLatin1String("0") ? QJsonValue() : QJsonValue(value));
    kesz();
}

// The size is written as the string from the list, for example "14", and "0" becomes a null value.
// An empty choice is ignored.
void FormatSav::meret(const QString &value) {
    if (!controller_ || value.isEmpty()) return;
    controller_->formatSelection(QStringLiteral("size"), value == QLatin1String("0") ? QJsonValue() : QJsonValue(value));
    kesz();
}

// Here an empty value is a request to clear the colour, unlike in the neighbouring setters, which
// ignore it.
void FormatSav::szin(const QString &value) {
    if (!controller_) return;
    controller_->formatSelection(QStringLiteral("color"), value.isEmpty() ? QJsonValue() : QJsonValue(value));
    kesz();
}

void FormatSav::lista(const QString &value) {
    if (!controller_ || value.isEmpty()) return;
    controller_->formatSelection(QStringLiteral("list"), value == QLatin1String("nincs") ? QJsonValue() : QJsonValue(value));
    kesz();
}

void FormatSav::igazitas(const QString &value) {
    if (!controller_ || value.isEmpty()) return;
    controller_->formatSelection(QStringLiteral("align"), value == QLatin1String("left") ? QJsonValue() : QJsonValue(value));
    kesz();
}

// Links the selection to the typed target and returns true, or returns false and leaves the text
// as it was when there is no controller or linkCel() refuses the target.
bool FormatSav::linkBeallit(const QString &typed) {
    if (!controller_) return false;
    const std::optional<QString> target = linkCel(typed);
    if (!target) return false;
    const RichTextController::Selection s = controller_->selection();
    // A selection made backwards has its start after its end, so the two are put in order first.
    const int from = std::min(s.start, s.end), to = std::max(s.start, s.end);
    // With nothing selected the target itself is inserted as the link text. At position 5, a
    // target of 20 characters fills 5 to 24 and the cursor goes to 25. The text has to be in place
    // before formatText() can mark those 20 characters.
    if (from == to) {
        const int after = from + int(target->size());
        controller_->replaceText(from, 0, *target, RichTextController::Selection{after, after});
        controller_->formatText(from, int(target->size()), QStringLiteral("link"), *target);
    } else {
        controller_->formatSelection(QStringLiteral("link"), *target);
    }
    kesz();
    return true;
}

void FormatSav::linkTorol() {
    if (!controller_) return;
    controller_->formatSelection(QStringLiteral("link"), QJsonValue());
    kesz();
}

// Asks for the target in a dialog and waits for the answer without blocking. The current link of
// the selection fills the field, and the remove button appears only if there is one.
QCoro::Task<> FormatSav::link() {
    QPointer<FormatSav> self(this);
    const bool had = !ertek(QStringLiteral("link")).isEmpty();
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("formatLinkDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(t("Hivatkozás"));
    auto *v = new QVBoxLayout(dialog);
    auto *field = new QLineEdit(ertek(QStringLiteral("link")), dialog);
    field->setObjectName(QStringLiteral("dialogField"));
    field->setFixedWidth(380);
    field->setPlaceholderText(QStringLiteral("https://…"));
    v->addWidget(field);
    auto *error = new QLabel(dialog);
    error->setObjectName(QStringLiteral("formatLinkError"));
    // The theme's error red, readable on the dark ground as on the light.
    error->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(Kvo::error).name()));
    error->hide();
    v->addWidget(error);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    // "Eltávolítás" answers 2, "Rendben" 1 (only for a target that may be stored), "Mégse" 0.
    if (had) {
        auto *remove = new QPushButton(t("Eltávolítás"), dialog);
        remove->setObjectName(QStringLiteral("removeButton"));
        connect(remove, &QPushButton::clicked, dialog, [dialog] { dialog->done(2); });
        buttons->addWidget(remove);
    }
    auto *cancel = new QPushButton(t("Mégse"), dialog);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    buttons->addWidget(cancel);
    // An inline pair: the translation table's English of "Rendben" is the contract status "Complete".
    auto *ok = new QPushButton(kestrova::appLang().value() == QLatin1String("en") ? QStringLiteral("Done") : QStringLiteral("Rendben"), dialog);
    ok->setObjectName(QStringLiteral("acceptButton"));
    ok->setDefault(true);
    // Shared between the confirm handler and this coroutine, so the accepted text can be read
    // after the wait without going back to the field.
    auto typed = std::make_shared<QString>();
    const auto confirm = [dialog, field, error, typed] {
        // Confirming an empty field counts as cancelling and leaves an existing link in place;
        // removing it has its own button. A refused target keeps the dialog open with the error,
        // so the text can be corrected.
        if (field->text().trimmed().isEmpty()) {
            dialog->reject();
            return;
        }
        if (!linkCel(field->text())) {
            error->setText(t("csak http, https vagy mailto hivatkozás lehet"));
            error->show();
            return;
        }
        *typed = field->text();
        dialog->accept();
    };
    connect(ok, &QPushButton::clicked, dialog, confirm);
    connect(field, &QLineEdit::returnPressed, dialog, confirm);
    buttons->addWidget(ok);
    v->addLayout(buttons);
    QPointer<QDialog> d(dialog);
    dialog->open();
    field->setFocus();
    const int code = co_await DialogFinished(dialog);
    // The bar or the dialog may have been destroyed during the wait; then nothing is written.
    if (!self || !d) co_return;
    if (code == 2) linkTorol();
    else if (code == QDialog::Accepted) linkBeallit(*typed);
}

// Sets the controls from the selection's attributes and writes nothing to the text. refreshing_
// stops a nested call while the controls are being set, so an early return added below must reset
// it, or the bar would stop updating.
void FormatSav::frissit() {
    if (refreshing_ || !controller_) return;
    refreshing_ = true;
    const QString font = ertek(QStringLiteral("font"));
    // indexOf() gives -1 both for no font and for one missing from the list; max() turns that into
    // 0, the default item.
    font_->setCurrentIndex(std::max(0, int(fontok().indexOf(font))));
    const QString size = ertek(QStringLiteral("size"));
    size_->setCurrentIndex(std::max(0, int(meretek().indexOf(size))));
    // The drop-down can show one style only, so text that is both bold and italic appears as bold,
    // while the two buttons show both.
    style_->setCurrentIndex(aktiv(QStringLiteral("bold")) ? 1 : aktiv(QStringLiteral("italic")) ? 2 : 0);
    const std::optional<QColor> colour = szinbol(ertek(QStringLiteral("color")));
    shownColor_ = colour.value_or(palette().color(QPalette::WindowText));
    color_->setIcon(swatch(shownColor_, 14, 3));
    bold_->setChecked(aktiv(QStringLiteral("bold")));
    italic_->setChecked(aktiv(QStringLiteral("italic")));
    underline_->setChecked(aktiv(QStringLiteral("underline")));
    strike_->setChecked(aktiv(QStringLiteral("strike")));
    const QString list = ertek(QStringLiteral("list"));
    list_->setChecked(!list.isEmpty());
    list_->setIcon(glyph(list == QLatin1String("ordered") ? KvoGlyph::formatListNumbers : KvoGlyph::formatListBulleted, this));
    const QString align = ertek(QStringLiteral("align"));
    const KvoGlyph alignGlyph = align == QLatin1String("center")    ? kAlignCenter
                                : align == QLatin1String("right")   ? kAlignRight
                                : align == QLatin1String("justify") ? kAlignJustify
                                                                    : kAlignLeft;
    align_->setIcon(glyph(alignGlyph, this));
    // Left is the default, so the button is highlighted for the other three alignments only.
    align_->setChecked(alignGlyph != kAlignLeft);
    link_->setChecked(!ertek(QStringLiteral("link")).isEmpty());
    // The button is checkable like the others and a click toggles it, but its icon already shows
    // the colour, so the highlight is taken off each time.
    color_->setChecked(false);
    refreshing_ = false;
}
