/*
 * Draws the mail screen from one Fields value and reports what the user does back through the
 * callbacks in it. build() stores the fields in f_, filters the messages into visible_, groups and
 * sorts them into threads_, and then refreshes the wide page or hands over to the narrow one. The
 * wide page's widgets are made once by buildWide(); later builds only push new state into them.
 * Costly parts keep a signature string of what they last showed and skip their work while it is
 * unchanged, so whatever alters their look must be in the signature or clear it. Key presses
 * arrive through an application-wide event filter and end in the same callbacks as the buttons.
 */
#include "screens/mail/mail_layout.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <numeric>
#include <tuple>
#include <vector>

#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "screens/mail/column_list.h"
#include "screens/mail/mail_actions.h"
#include "screens/mail/mail_menus.h"
#include "screens/mail/mail_sidebar.h"
#include "screens/mail/oszlop.h"
#include "screens/mail/selection_bar.h"
#include "screens/mail/thread_list.h"
#include "screens/pool/pool_flow_layout.h"
#include "services/frame/run_reported.h"
#include "services/mail/mail_categories.h"
#include "services/mail/mail_hash.h"
#include "services/mail/mail_text.h"
#include "services/mail/mail_threads.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/kvo_loader.h"
#include "theme/theme.h"
#include "widgets/busy_ring.h"
#include "widgets/mail_body_view.h"
#include "widgets/mail_html_view.h"

namespace {

// The Hungarian text itself is handed to the translator, so a literal passed here must be UTF-8
// and match the wording used there.
QString t(const char *hu) { return kestrova::tr(QString::fromUtf8(hu)); }

// "1 üzenet" / "%1 üzenet": one text for one and one for more, so that English can say the plural.
QString countOf(qsizetype n, const char *one, const char *many) { return n == 1 ? t(one) : t(many).arg(n); }

// The display name of an address, else the address.
QString nameOf(const QList<mail::MailAddress> &list) {
    // Without an address there is nothing to show, and first() must not be called on an empty
    // list.
    if (list.isEmpty()) return {};
    // A name made only of spaces counts as missing: "  Bolt " gives "Bolt", while "   " falls back
    // to the address.
    return list.first().name.trimmed().isEmpty() ? list.first().address : list.first().name.trimmed();
}

}  // namespace

// Builds the row with the text and the busy ring side by side between two stretches. set() shows
// one of them at a time, so whichever is visible stands in the middle.
TovabbiakSav::TovabbiakSav(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("tovabbiakSav"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 8, 0, 7);  // the line's pixel, then 7 above and below
    row->addStretch();
    text_ = new QLabel(this);
    QFont f = text_->font();
    f.setPointSizeF(11.5);
    f.setWeight(QFont::DemiBold);
    text_->setFont(f);
    KvoInk::follow(text_, &KvoInk::text2);
    kestrova::appLang().listen(text_, [this] { text_->setText(t("Továbbiak betöltése")); });
    // Set here too, so the label has its words before any change of language is reported.
    text_->setText(t("Továbbiak betöltése"));
    row->addWidget(text_);
    ring_ = new BusyRing(14, this);
    row->addWidget(ring_);
    row->addStretch();
    ring_->hide();
    setCursor(Qt::PointingHandCursor);
}

// Takes the state of the next page load. The text and the ring swap places, and the hand cursor
// appears only while a tap can do something. onMore may be empty; tap() tests it before calling.
void TovabbiakSav::set(bool loading, std::function<void()> onMore) {
    loading_ = loading;
    onMore_ = std::move(onMore);
    text_->setVisible(!loading);
    ring_->setVisible(loading);
    setCursor(loading ? Qt::ArrowCursor : Qt::PointingHandCursor);
}

// A tap during a load is dropped, so this row cannot ask for another page while one is on its way.
void TovabbiakSav::tap() {
    if (!loading_ && onMore_) onMore_();
}

void TovabbiakSav::paintEvent(QPaintEvent *) {
    QPainter p(this);
    // One pixel of line along the top edge; the layout's top margin of 8 leaves room for it above
    // the 7 of padding.
    p.fillRect(QRect(0, 0, width(), 1), KvoInk::line());
}

void TovabbiakSav::mouseReleaseEvent(QMouseEvent *event) {
    // Qt delivers the release to the widget that was pressed even when the mouse has left it, so
    // the position is tested: dragging off the row before letting go cancels the tap.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) tap();
}

namespace {

// An inline pair of the two languages.
QString pair(const char *hu, const char *en) {
    // Any interface language other than "hu" gets the English text. The choice is made at the
    // call, so a caller has to run again after a language change.
    return kestrova::appLang().value() == QLatin1String("hu") ? QString::fromUtf8(hu) : QString::fromUtf8(en);
}

bool inboxBox(const mail::MailMailbox &b) {
    // The flag is enough on its own; the name, compared without regard to case, covers a mailbox
    // that comes without the flag.
    return b.hasFlag(QStringLiteral("\\Inbox")) || b.name.compare(QLatin1String("inbox"), Qt::CaseInsensitive) == 0;
}

// Makes a line one pixel thick in the theme's line colour. The colour is fixed into the style
// sheet when the line is made.
QFrame *divider(QWidget *parent, bool vertical) {
    auto *line = new QFrame(parent);
    line->setFrameShape(vertical ? QFrame::VLine : QFrame::HLine);
    line->setFixedSize(vertical ? 1 : QWIDGETSIZE_MAX, vertical ? QWIDGETSIZE_MAX : 1);
    // setFixedSize() raised the minimum width along with the maximum, which would force the parent
    // to an enormous width; this lets a horizontal line shrink again.
    if (!vertical) line->setMinimumWidth(0);
    line->setStyleSheet(QStringLiteral("color: %1; background: %1;").arg(KvoInk::line().name()));
    return line;
}

// The toolbar's buttons: name, glyph, Hungarian tooltip, English (empty: the translation table's),
// whether it needs an open message, and what follows the tooltip.
struct ToolDef {
    // Ties the table to the rest of the class: it is the key in tools_, the object name after
    // "tb_", and what refreshWide() compares to choose an action. Renaming one means changing all
    // of them.
    const char *name;
    KvoGlyph glyph;
    const char *hu;
    const char *en;  // non-null: an inline pair
    // When true, refreshWide() keeps the button disabled until a message is open, which is also
    // what allows its action to read f_.openMessage.
    bool needsSelection;
    // Text for the tooltip only. The shortcuts themselves are handled in handleKey(), so the two
    // have to be changed together.
    const char *keys;
    bool separatorAfter;
};

// The order here is the order on the toolbar. The table is built once and holds untranslated
// texts; toolTipOf() translates them at each use, so a language switch needs no new table.
const QList<ToolDef> &toolDefs() {
    static const QList<ToolDef> defs{
        {"compose", KvoGlyph::pencil, "Új levél", nullptr, false, "  ⌘N", true},
        {"archive", KvoGlyph::archive, "Archiválás", nullptr, true, "", false},
        {"delete", KvoGlyph::bin, "Törlés", "Delete", true, "", false},
        {"flag", KvoGlyph::flag, "Megjelölés zászlóval", nullptr, true, "", false},
        {"unread", KvoGlyph::envelope, "Olvasatlannak jelölés", nullptr, true, "", true},
        {"reply", KvoGlyph::undo, "Válasz", "Reply", true, "  ⌘R", false},
        {"replyAll", KvoGlyph::undo, "Válasz mindenkinek", nullptr, true, "  ⌘⇧R", false},
        {"forward", KvoGlyph::redo, "Továbbítás", "Forward", true, "  ⌘⇧F", true},
        {"junk", KvoGlyph::close, "Levélszemét", nullptr, true, "", false},
        {"move", KvoGlyph::folder, "Áthelyezés mappába", nullptr, true, "", true},
        {"view", KvoGlyph::viewList, "Nézet", nullptr, false, "", false},
        {"print", KvoGlyph::filePdf, "Nyomtatás / PDF", nullptr, true, "", false},
        {"mute", KvoGlyph::minus, "Szál némítása", nullptr, true, "", false},
        {"window", KvoGlyph::fullscreen, "Megnyitás külön ablakban", nullptr, true, "", false},
        {"more", KvoGlyph::menu, "További műveletek", nullptr, true, "", false},
    };
    return defs;
}

// The result is part of the "look" that refreshWide() compares, so a new language alone is enough
// to renew a button's tooltip and icon.
QString toolTipOf(const ToolDef &d) {
    const QString text = d.en ? pair(d.hu, d.en) : t(d.hu);
    return text + QString::fromUtf8(d.keys);
}

}  // namespace

// Builds the wide page without data; nothing of the mailbox appears until build() is called with
// fields. From then on a change of language repeats the last build by itself.
MailLayout::MailLayout(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("mailLayout"));
    setFocusPolicy(Qt::StrongFocus);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    pages_ = new QStackedWidget(this);
    pages_->setObjectName(QStringLiteral("mailPages"));
    outer->addWidget(pages_);
    buildWide();
    // Installed on the application, the filter sees a key press before the focused child does.
    // That is how the Ctrl shortcuts work even while the cursor is in the search field.
    qApp->installEventFilter(this);
    kestrova::appLang().listen(this, [this] {
        // An empty signature matches none that is built later, so the sidebar, the reader and the
        // rest of the toolbar are redrawn although the data is the same. The list is left out
        // because its signature already carries the language.
        sidebarSignature_.clear();
        readerSignature_.clear();
        chromeSignature_.clear();
        // build() takes its argument by value, so f_ is copied first and the copy is then moved
        // back into f_.
        build(f_);
    });
}

MailLayout::~MailLayout() {
    // qApp is null if the widget outlives the application object.
    if (qApp) qApp->removeEventFilter(this);
}

// The threshold itself counts as wide.
bool MailLayout::isWide() const { return width() >= kWideFrom; }

// Creates the widgets of the wide page and their connections, once. Most texts, icons and enabled
// states are left for refreshWide() and the functions it calls. The handlers read f_ when they
// fire, so they follow the latest build() without being connected again. placePanes() has to come
// near the end, since it needs bodyRight_, listBox_, listPane_ and readerBox_ to exist.
void MailLayout::buildWide() {
    wide_ = new QWidget(pages_);
    auto *col = new QVBoxLayout(wide_);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    // The toolbar: the scrollable row of buttons, the search field, refresh and settings.
    auto *bar = new QWidget(wide_);
    bar->setObjectName(QStringLiteral("mailToolbar"));
    bar->setFixedHeight(46);
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 0, 8, 0);
    barRow->setSpacing(6);
    auto *scroll = new QScrollArea(bar);
    scroll->setFrameShape(QFrame::NoFrame);
    // No bar over the buttons in a narrow window: the row scrolls with the wheel.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the button row grow to the width of the viewport, so that its trailing stretch keeps
    // the buttons to the left.
    scroll->setWidgetResizable(true);
    auto *buttons = new QWidget(scroll);
    auto *buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(2);
    for (const ToolDef &d : toolDefs()) {
        auto *b = new QToolButton(buttons);
        b->setObjectName(QStringLiteral("tb_") + QString::fromLatin1(d.name));
        b->setAutoRaise(true);
        b->setIconSize(QSize(19, 19));
        if (QLatin1String(d.name) == QLatin1String("compose")) {
            b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            b->setText(t("Új levél"));
        }
        // refreshWide() and toolButton() find the button again by this name.
        tools_.insert(QString::fromLatin1(d.name), b);
        buttonRow->addWidget(b);
        if (d.separatorAfter) buttonRow->addWidget(divider(buttons, true));
    }
    buttonRow->addStretch();
    scroll->setWidget(buttons);
    barRow->addWidget(scroll, 1);
    search_ = new QLineEdit(bar);
    search_->setObjectName(QStringLiteral("mailSearch"));
    search_->setFixedSize(220, 30);
    search_->addAction(KvoIcons::icon(KvoGlyph::search, KvoInk::muted(), 16), QLineEdit::LeadingPosition);
    // textEdited fires only for the user's typing, not for setText(). refreshWide() can therefore
    // write the query back into the field without setting off another onQuery.
    QObject::connect(search_, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (f_.onQuery) f_.onQuery(text);
    });
    // Typing narrows the list through onQuery; Enter passes the same text, untrimmed, to the
    // search on the server.
    QObject::connect(search_, &QLineEdit::returnPressed, this, [this] {
        if (f_.onServerSearch) f_.onServerSearch(search_->text());
    });
    barRow->addWidget(search_);
    searchSpin_ = new BusyRing(14, bar);
    barRow->addWidget(searchSpin_);
    refresh_ = new QToolButton(bar);
    refresh_->setObjectName(QStringLiteral("tb_refresh"));
    refresh_->setAutoRaise(true);
    refresh_->setIconSize(QSize(19, 19));
    QObject::connect(refresh_, &QToolButton::clicked, this, [this] {
        if (f_.onRefresh) f_.onRefresh();
    });
    barRow->addWidget(refresh_);
    settings_ = new QToolButton(bar);
    settings_->setObjectName(QStringLiteral("tb_settings"));
    settings_->setAutoRaise(true);
    settings_->setIconSize(QSize(19, 19));
    QObject::connect(settings_, &QToolButton::clicked, this, [this] {
        if (f_.onSettings) f_.onSettings();
    });
    barRow->addWidget(settings_);
    col->addWidget(bar);
    col->addWidget(divider(wide_, false));

    // The body: the sidebar pane, then the list and the reader.
    auto *body = new QWidget(wide_);
    auto *bodyRow = new QHBoxLayout(body);
    bodyRow->setContentsMargins(0, 0, 0, 0);
    bodyRow->setSpacing(0);
    auto *sidebar = new QWidget;
    auto *side = new QVBoxLayout(sidebar);
    side->setContentsMargins(8, 8, 8, 4);
    side->setSpacing(6);
    switcher_ = new QToolButton(sidebar);
    switcher_->setObjectName(QStringLiteral("accountSwitcher"));
    switcher_->setPopupMode(QToolButton::InstantPopup);
    switcher_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    switcher_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    switcher_->setLayoutDirection(Qt::RightToLeft);  // the chevron at the end
    // The menu object lives as long as the button. refreshChrome() empties and refills it instead
    // of making a new one.
    switcher_->setMenu(new QMenu(switcher_));
    side->addWidget(switcher_);
    sidebar_ = new Oldalsav(sidebar);
    side->addWidget(sidebar_, 1);
    side->addWidget(divider(sidebar, false));
    auto *bottom = new QHBoxLayout;
    accountCount_ = new QLabel(sidebar);
    accountCount_->setObjectName(QStringLiteral("accountCount"));
    KvoInk::follow(accountCount_, &KvoInk::muted);
    bottom->addWidget(accountCount_, 1);
    gear_ = new QToolButton(sidebar);
    gear_->setObjectName(QStringLiteral("accountGear"));
    gear_->setAutoRaise(true);
    gear_->setPopupMode(QToolButton::InstantPopup);
    gear_->setMenu(new QMenu(gear_));
    bottom->addWidget(gear_);
    side->addLayout(bottom);
    sidebarPane_ = new Oszlop(QStringLiteral("mail_sidebar_w"), 200, 150, 420, sidebar, body);
    bodyRow->addWidget(sidebarPane_);

    // Gets no layout here. placePanes() gives it one and replaces it when the arrangement changes.
    bodyRight_ = new QWidget(body);
    bodyRow->addWidget(bodyRight_, 1);

    listBox_ = new QWidget;
    auto *list = new QVBoxLayout(listBox_);
    list->setContentsMargins(0, 8, 0, 0);
    list->setSpacing(4);
    title_ = new QLabel(listBox_);
    title_->setObjectName(QStringLiteral("mailTitle"));
    title_->setFont(KvoFonts::font(KvoFonts::condensed(), 18, 700));
    title_->setContentsMargins(12, 0, 12, 0);
    title_->setWordWrap(true);
    list->addWidget(title_);
    count_ = new QLabel(listBox_);
    count_->setObjectName(QStringLiteral("mailCount"));
    count_->setIndent(12);  // the ink's style sheet would take away contents margins
    KvoInk::follow(count_, &KvoInk::muted);
    list->addWidget(count_);
    // The four filter chips, then the category pills.
    chips_ = new QWidget(listBox_);
    chips_->setObjectName(QStringLiteral("szuroChipek"));
    // The chips wrap to a second row in a narrow list rather than cut their labels.
    auto *chipRow = new PoolFlowLayout(chips_, 6);
    chipRow->setContentsMargins(10, 2, 10, 4);
    const QList<std::tuple<const char *, const char *, KvoGlyph, Observable<bool> *>> chipDefs{
        {"unread", "Olvasatlan", KvoGlyph::envelope, &emailOnlyUnread()},
        {"flagged", "Zászlós", KvoGlyph::flag, &emailOnlyFlagged()},
        {"attach", "Melléklet", KvoGlyph::paperclip, &emailOnlyAttach()},
        {"tome", "Nekem címzett", KvoGlyph::person, &emailOnlyToMe()}};
    // Matched to chipDefs by position through chipIndex, so the two lists must keep the same order
    // and length.
    static const char *chipKeys[] = {"email_only_unread", "email_only_flagged", "email_only_attach", "email_only_tome"};
    int chipIndex = 0;
    for (const auto &[name, label, glyph, pref] : chipDefs) {
        auto *chip = new QToolButton(chips_);
        chip->setObjectName(QStringLiteral("chip_") + QString::fromLatin1(name));
        chip->setCheckable(true);
        chip->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        // The Hungarian label and the glyph are kept on the button, so fillFilters() can translate
        // and colour it again without this table.
        chip->setProperty("hu", QString::fromUtf8(label));
        chip->setProperty("glyph", int(glyph));
        const QString key = QString::fromLatin1(chipKeys[chipIndex++]);
        // A lambda cannot capture a structured binding before C++20, so the pointer and the key
        // are first copied into plain variables.
        Observable<bool> *value = pref;
        QObject::connect(chip, &QToolButton::clicked, this, [value, key](bool on) {
            // Set and saved at once; the screen redraws through the value's notifier.
            value->set(on);
            saveUiPref(key, on);
        });
        chipButtons_.insert(QString::fromLatin1(name), chip);
        chipRow->addWidget(chip);
    }
    list->addWidget(chips_);
    pills_ = new QWidget(listBox_);
    pills_->setObjectName(QStringLiteral("katPirulak"));
    auto *pillRow = new QHBoxLayout(pills_);
    pillRow->setContentsMargins(10, 0, 10, 4);
    pillRow->setSpacing(8);
    // The same words that f_.category holds; fillFilters() compares them directly, and "all"
    // stands for no category filter.
    for (const char *key : {"primary", "promo", "social", "updates", "all"}) {
        auto *pill = new QToolButton(pills_);
        pill->setObjectName(QStringLiteral("pill_") + QString::fromLatin1(key));
        pill->setFixedHeight(34);
        const QString k = QString::fromLatin1(key);
        QObject::connect(pill, &QToolButton::clicked, this, [this, k] {
            if (f_.onCategory) f_.onCategory(k);
        });
        pillButtons_.insert(k, pill);
        pillRow->addWidget(pill);
    }
    pillRow->addStretch();
    list->addWidget(pills_);
    selBar_ = new KijelolesSav(listBox_);
    selBar_->hide();
    list->addWidget(selBar_);
    // The loader page must be added first, because fillList() selects it by index 0. The other
    // pages are selected by widget, so their order is free.
    area_ = new QStackedWidget(listBox_);
    auto *loaderPage = new QWidget(area_);
    auto *centre = new QVBoxLayout(loaderPage);
    loader_ = new KvoLoader(loaderPage, 82);
    centre->addStretch();
    centre->addWidget(loader_, 0, Qt::AlignCenter);
    centre->addStretch();
    area_->addWidget(loaderPage);
    error_ = new QLabel(area_);
    error_->setObjectName(QStringLiteral("mailError"));
    error_->setWordWrap(true);
    error_->setAlignment(Qt::AlignCenter);
    // The message may come from outside the program; as plain text, characters such as "<" are
    // shown and not read as markup.
    error_->setTextFormat(Qt::PlainText);
    error_->setStyleSheet(QStringLiteral("color: #C62828; padding: 16px;"));
    area_->addWidget(error_);
    list_ = new SzalLista(area_);
    area_->addWidget(list_);
    empty_ = new QLabel(area_);
    empty_->setObjectName(QStringLiteral("mailEmpty"));
    empty_->setAlignment(Qt::AlignCenter);
    KvoInk::follow(empty_, &KvoInk::muted);
    area_->addWidget(empty_);
    list->addWidget(area_, 1);
    more_ = new TovabbiakSav(listBox_);
    list->addWidget(more_);
    // Asks for the next page when the list is scrolled near its end. The signal fires on each
    // small movement; lapozniKell() refuses while f_ reports a load, which keeps one scroll from
    // turning into a row of requests.
    QObject::connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (lapozniKell(true, list_->verticalScrollBar()->maximum(), value) && f_.onMore) f_.onMore();
    });

    // Has no parent until placePanes() puts it into a layout of bodyRight_.
    readerBox_ = new QWidget;
    auto *readerCol = new QVBoxLayout(readerBox_);
    readerCol->setContentsMargins(0, 0, 0, 0);
    reader_ = new QStackedWidget(readerBox_);
    noSelection_ = new QLabel(reader_);
    noSelection_->setObjectName(QStringLiteral("noSelection"));
    noSelection_->setAlignment(Qt::AlignCenter);
    KvoInk::follow(noSelection_, &KvoInk::muted);
    reader_->addWidget(noSelection_);
    // The open conversation: the open message's actions above the thread reader.
    readerPage_ = new QWidget(reader_);
    readerPage_->setObjectName(QStringLiteral("mailReader"));
    readerBody_ = new QVBoxLayout(readerPage_);
    readerBody_->setContentsMargins(0, 0, 0, 0);
    readerBody_->setSpacing(0);
    pane_ = new SzalOlvaso(SzalOlvaso::Fields{}, readerPage_);
    // The pane stays the last item of this layout. olvaso() inserts the action bar before it, and
    // takes a count above one as the sign that an old bar is there.
    readerBody_->addWidget(pane_, 1);
    reader_->addWidget(readerPage_);
    readerCol->addWidget(reader_);
    listPane_ = new Oszlop(QStringLiteral("mail_list_w"), 330, 240, 620, listBox_, bodyRight_);
    placePanes();

    col->addWidget(body, 1);
    pages_->addWidget(wide_);
}

// Arranges the list and the reader for the current preferences. The same two boxes are moved
// between arrangements, never made anew, so their contents and scroll positions need not be filled
// again.
void MailLayout::placePanes() {
    // Side by side, or (column layout, preview below) the list over the reader, 4 to 6.
    const bool stacked = emailColumnLayout().value() || emailBottomPreview().value();
    // Called on each refresh, so it leaves early while nothing changed. On the first call there is
    // no layout yet, and it goes on whatever stacked_ holds.
    if (bodyRight_->layout() && stacked == stacked_) return;
    stacked_ = stacked;
    // A widget accepts a new layout only once the old one is gone. Deleting a layout does not
    // delete the widgets in it, so the boxes survive.
    delete bodyRight_->layout();
    // The dividers belong to bodyRight_, not to the layout, and would pile up with each switch.
    // The search stops at direct children, so nothing inside the two boxes is touched.
    for (QFrame *old : bodyRight_->findChildren<QFrame *>(QStringLiteral("paneDivider"), Qt::FindDirectChildrenOnly))
        delete old;
    if (stacked) {
        auto *colLayout = new QVBoxLayout(bodyRight_);
        colLayout->setContentsMargins(0, 0, 0, 0);
        colLayout->setSpacing(0);
        listBox_->setParent(bodyRight_);
        // Lifts any width limits left from standing in the side pane, so the list can take the
        // full width.
        listBox_->setMinimumWidth(0);
        listBox_->setMaximumWidth(QWIDGETSIZE_MAX);
        listPane_->hide();
        colLayout->addWidget(listBox_, 4);
        QFrame *line = divider(bodyRight_, false);
        line->setObjectName(QStringLiteral("paneDivider"));
        colLayout->addWidget(line);
        colLayout->addWidget(readerBox_, 6);
    } else {
        auto *row = new QHBoxLayout(bodyRight_);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        listBox_->setParent(listPane_);
        // Taken out and put in again at place 0, so the box has one entry in the pane's layout and
        // stands before whatever else is there. The cast below relies on that layout being a
        // QHBoxLayout.
        listPane_->layout()->removeWidget(listBox_);
        static_cast<QHBoxLayout *>(listPane_->layout())->insertWidget(0, listBox_);
        listPane_->show();
        listPane_->dragBy(0);
        row->addWidget(listPane_);
        QFrame *line = divider(bodyRight_, true);
        line->setObjectName(QStringLiteral("paneDivider"));
        row->addWidget(line);
        row->addWidget(readerBox_, 1);
    }
    // setParent() hides a widget, and readerBox_ started without a parent, so both boxes have to
    // be shown explicitly.
    readerBox_->show();
    listBox_->show();
}

void MailLayout::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // Rebuilds only when the width has crossed the threshold, that is, when the page on show is
    // not the one the width calls for. Other size changes are left to the layouts. Before the
    // first build() there are no fields to draw.
    if (built_ && (pages_->currentWidget() == wide_) != isWide()) build(f_);
}

void MailLayout::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // A theme switch changes the palette: the inks of the icons, chips and pills are drawn anew,
    // once, after the change has reached every widget.
    if (event->type() != QEvent::PaletteChange || !built_ || repaintQueued_) return;
    // Stays set until the queued redraw runs, so several palette changes in a row lead to one
    // rebuild.
    repaintQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        repaintQueued_ = false;
        // The threads' signature is kept, since colours do not affect grouping or order. With the
        // widget as the timer's context, the call is dropped if the widget is destroyed first.
        sidebarSignature_.clear();
        readerSignature_.clear();
        chromeSignature_.clear();
        listSignature_.clear();
        // An invalid property reads as an empty string, which equals no look, so refreshWide()
        // makes each icon again.
        for (QToolButton *b : std::as_const(tools_)) b->setProperty("look", QVariant());
        build(f_);
    });
}

// Works out the messages to show, in two steps: first the source (all messages, the server's hits,
// or a local search), then one filter after another. The filters combine as "and", and the order
// of the source is kept throughout.
QList<MailMessage> MailLayout::lathatoLista(const Fields &f) {
    // Compared in lower case without outer spaces: " SZÁMLA " is searched for as "számla", and a
    // query of spaces alone counts as none.
    const QString query = f.query.trimmed().toLower();
    QList<MailMessage> base;
    if (query.isEmpty()) {
        base = f.messages;
    } else if (f.searchResults) {
        // The server's answer is taken as it is, without matching the query again. It may have
        // been found by text that is not in the loaded headers.
        base = *f.searchResults;
    } else {
        // Until the server has answered, only the first sender's address and the subject are
        // searched. A missing sender or subject counts as empty text and matches nothing.
        for (const MailMessage &m : f.messages) {
            const QString from = m.envelope.from.isEmpty() ? QString() : m.envelope.from.first().address.toLower();
            if (from.contains(query) || m.decodedSubject().value_or(QString()).toLower().contains(query)) base << m;
        }
    }
    // Replaces base with the messages that pass. Each call therefore works on what the previous
    // one left over.
    auto keep = [&base](auto pass) {
        QList<MailMessage> out;
        for (const MailMessage &m : std::as_const(base))
            if (pass(m)) out << m;
        base = out;
    };
    // Independent of the chip for flagged messages below: this one comes from the view the screen
    // opened, the chip from a saved preference.
    if (f.flaggedOnly) keep([](const MailMessage &m) { return m.hasFlag(QStringLiteral("\\Flagged")); });
    if (kategoriakErvenyesek(f) && f.category != QLatin1String("all"))
        keep([&f](const MailMessage &m) { return mail_categories::kategoriaOf(m) == f.category; });
    if (emailOnlyUnread().value()) keep([](const MailMessage &m) { return !m.hasFlag(QStringLiteral("\\Seen")); });
    if (emailOnlyFlagged().value()) keep([](const MailMessage &m) { return m.hasFlag(QStringLiteral("\\Flagged")); });
    if (emailOnlyAttach().value()) keep([](const MailMessage &m) { return m.hasAttachments(); });
    if (emailOnlyToMe().value()) {
        // Without an account the address is empty, and nekemSzol() is asked with that.
        const QString me = f.account ? f.account->email : QString();
        keep([&me](const MailMessage &m) { return mail_categories::nekemSzol(m, me); });
    }
    return base;
}

// Tells whether categories apply: in an inbox, with tabs on, without a search and outside the
// flagged view. lathatoLista() and fillFilters() ask the same question, so a category can never
// filter the list while its pills are hidden.
bool MailLayout::kategoriakErvenyesek(const Fields &f) {
    // A unified view decides on its own; f.box is looked at only when no unified view is open.
    const bool inbox = f.unified ? *f.unified == QLatin1String("inbox") : (f.box && inboxBox(*f.box));
    return inbox && f.query.trimmed().isEmpty() && f.tabs && !f.flaggedOnly;
}

// The single way in for new state. The order matters: the filter reads f_, the threads are made
// from visible_, and the drawing functions read all three.
void MailLayout::build(Fields fields) {
    f_ = std::move(fields);
    // From now on resizeEvent() and changeEvent() may repeat the build with the stored fields.
    built_ = true;
    visible_ = lathatoLista(f_);
    // The thread list is worked out again only when what it depends on changed: a list
    // replaced without a new load (headers or categories filled in) is another array, and the
    // category rules change with the interface language.
    const QString signature = QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9")
                                  .arg(QString::number(f_.messagesId) + QLatin1Char('@') +
                                       QString::number(quintptr(f_.messages.constData()), 16) + QLatin1Char('/') +
                                       QString::number(kategoriakErvenyesek(f_) ? mail_categories::szabalyok() : 0))
                                  .arg(f_.query.trimmed().toLower())
                                  .arg(f_.searchResults ? f_.searchResults->size() : -1)
                                  .arg(QString::number(f_.flaggedOnly) + f_.category + QString::number(kategoriakErvenyesek(f_)) +
                                       QString::number(emailOnlyUnread().value()) + QString::number(emailOnlyFlagged().value()) +
                                       QString::number(emailOnlyAttach().value()) + QString::number(emailOnlyToMe().value()))
                                  .arg(emailThreading().value())
                                  .arg(emailNewestTop().value())
                                  .arg(emailSortKey().value())
                                  .arg(emailUnreadFirst().value())
                                  .arg(QStringList(f_.dueReminders.begin(), f_.dueReminders.end()).join(QLatin1Char(',')));
    // Copies of a QList share one array, so the address in the signature stays the same while the
    // list is only passed around and differs once another array takes its place. The category
    // rules enter only while categories apply; elsewhere a change in them does not cause a new
    // sort.
    if (signature != threadsSignature_) {
        threadsSignature_ = signature;
        threads_ = rendezettSzalak(visible_, f_.dueReminders);
    }
    if (isWide()) {
        wideFilters();
        pages_->setCurrentWidget(wide_);
        refreshWide();
    } else {
        mobileBuild();
    }
}

// Brings every widget of the wide page up to date with f_, visible_ and threads_, so build() must
// have set those first. It runs often, also while the user types, which is why most steps compare
// before they change anything.
void MailLayout::refreshWide() {
    placePanes();
    const bool selected = hasSelection();
    for (const ToolDef &d : toolDefs()) {
        QToolButton *b = tools_.value(QString::fromLatin1(d.name));
        // Only operations handed over work; the others are drawn disabled.
        std::function<void()> action;
        const QString name = QString::fromLatin1(d.name);
        // The actions read f_ at the click, not now. They dereference openMessage without a test
        // of their own, which relies on needsSelection keeping the button disabled while nothing
        // is open.
        if (name == QLatin1String("archive") && f_.onArchive) action = [this] { f_.onArchive(*f_.openMessage); };
        if (name == QLatin1String("delete") && f_.onDelete)
            action = [this] {
                f_.onDelete(*f_.openMessage);
                // Looked up after the delete has returned, in whatever f_ holds by then, so a
                // handler that is missing at that moment is skipped.
                if (f_.onCloseReader) f_.onCloseReader();
            };
        if (name == QLatin1String("flag") && f_.onToggleStar) action = [this] { f_.onToggleStar(*f_.openMessage); };
        if (name == QLatin1String("unread") && f_.onToggleRead)
            action = [this] {
                f_.onToggleRead(*f_.openMessage);
                if (f_.onCloseReader) f_.onCloseReader();
            };
        if (name == QLatin1String("junk") && f_.onJunk) action = [this] { f_.onJunk(*f_.openMessage); };
        if (name == QLatin1String("compose") && f_.onCompose) action = [this] { f_.onCompose(); };
        if (name == QLatin1String("reply") && f_.onReply) action = [this] { f_.onReply(*f_.openMessage); };
        if (name == QLatin1String("replyAll") && f_.onReplyAll) action = [this] { f_.onReplyAll(*f_.openMessage); };
        if (name == QLatin1String("forward") && f_.onForward) action = [this] { f_.onForward(*f_.openMessage); };
        // The move and more buttons open their menus under themselves.
        if (name == QLatin1String("move") && f_.onMoveMenu)
            action = [this, b] { f_.onMoveMenu(*f_.openMessage, b->mapToGlobal(QPoint(0, b->height()))); };
        if (name == QLatin1String("more") && f_.onMenu)
            action = [this, b] { f_.onMenu(*f_.openMessage, b->mapToGlobal(QPoint(0, b->height()))); };
        // Printing, the separate window and the view menu need no operation from the fields, so
        // their buttons depend on the selection at most.
        if (name == QLatin1String("print"))
            action = [this] {
                // The list and the open message are copied into the work, so a build() in the
                // meantime does not change what is printed.
                launchBound(this, QStringLiteral("mail print"), [this, visible = visible_, open = f_.openMessage, svcOf = f_.svcOf] {
                    return mail_actions::nyomtatKijelolt(this, visible, open, std::nullopt, svcOf);
                });
            };
        if (name == QLatin1String("window")) action = [this] { kulonAblak(szalOf(visible_, f_.openMessage), f_.openMessage); };
        if (name == QLatin1String("view"))
            action = [this, b] {
                QMenu *menu = mail_menus::nezetMenu(this, f_.onRefresh);
                // A new menu is made for each click, so it has to go away by itself when it
                // closes.
                menu->setAttribute(Qt::WA_DeleteOnClose);
                const QPoint where = b->mapToGlobal(QPoint(0, b->height()));
                mail_menus::illeszt(menu, where);
                menu->popup(where);
            };
        if (name == QLatin1String("mute") && f_.onToggleMute) action = [this] { f_.onToggleMute(szalOf(visible_, f_.openMessage)); };
        // Two conditions: the operation exists, and a message is open if the button needs one. The
        // ink follows the result, so a button without an operation looks disabled as well.
        const bool enabled = action && (!d.needsSelection || selected);
        QColor ink = enabled ? KvoInk::text2() : KvoInk::faint();
        // selected is tested before openMessage is dereferenced; the order of the conditions must
        // stay.
        if (name == QLatin1String("flag") && selected && f_.openMessage->hasFlag(QStringLiteral("\\Flagged")))
            ink = QColor::fromRgba(0xFFFF9500);
        if (name == QLatin1String("compose")) {
            ink = enabled ? palette().color(QPalette::Link) : KvoInk::faint();
            // The only button with a caption, so its text has to be translated again here; the
            // others get by with the tooltip.
            b->setText(t("Új levél"));
        }
        const QString look = QStringLiteral("%1|%2|%3").arg(enabled).arg(ink.rgba()).arg(toolTipOf(d));
        // Making icons is the costly part, so it happens only when the state, the ink or the
        // tooltip differs from last time. Flagging the open message, for example, changes the ink
        // alone, and that is enough to renew the icon.
        if (b->property("look").toString() != look) {
            b->setProperty("look", look);
            // The disabled look is the faint ink itself, not the style's darkened copy of it.
            QIcon icon = KvoIcons::icon(d.glyph, ink, 19);
            icon.addPixmap(KvoIcons::pixmap(d.glyph, ink, 19), QIcon::Disabled);
            b->setIcon(icon);
            b->setToolTip(toolTipOf(d));
        }
        b->setEnabled(enabled);
        // Drops the connection of the previous refresh. Without this a click would run the action
        // once for each refresh so far.
        b->disconnect(this);
        if (action) QObject::connect(b, &QToolButton::clicked, this, [action] { action(); });
    }
    // setText() moves the cursor to the end, so it is called only when the text really differs.
    // Otherwise typing in the middle of a query would throw the cursor about.
    if (search_->text() != f_.query) search_->setText(f_.query);
    search_->setPlaceholderText(t("Keresés — Enter: a szerveren is"));
    searchSpin_->setVisible(f_.searching);
    refresh_->setEnabled(!f_.busy && f_.onRefresh);
    settings_->setEnabled(bool(f_.onSettings));
    // The rest of the toolbar and the sidebar change with the accounts, the view, the language
    // and the theme only.
    const QString chrome = QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
                               .arg(f_.account ? f_.account->email : QString(), f_.unified.value_or(QString()))
                               .arg(f_.accounts.size())
                               .arg(kestrova::appLang().value())
                               .arg(KvoInk::isDark())
                               .arg(bool(f_.onSwitchAccount) + 2 * bool(f_.onAddAccount) + 4 * bool(f_.onOpenUnified) +
                                    8 * bool(f_.onSettings) + 16 * bool(f_.onDisconnect) + 32 * bool(f_.onAddressBook))
                               .arg([&] {
                                   QStringList all;
                                   for (const EmailAccount &a : f_.accounts) all << a.email;
                                   return all.join(QLatin1Char(','));
                               }());
    // The handlers enter as bits of one number: with only onSwitchAccount and onOpenUnified
    // present it is 1 + 4 = 5. An operation that appears or disappears therefore renews the menus,
    // whose entries are enabled by it.
    if (chrome != chromeSignature_) {
        chromeSignature_ = chrome;
        refreshChrome();
    }
    fillSidebar();
    fillFilters();
    title_->setText(titleText());
    count_->setText(countText());
    fillList();
    // The selection bar while messages are ticked, over the account's visible folders.
    selBar_->setVisible(!f_.selection.isEmpty() && f_.onBulk);
    // isVisibleTo() asks whether the bar would show inside the list box, and so gives the right
    // answer even while the window itself is hidden.
    if (selBar_->isVisibleTo(listBox_))
        selBar_->set({int(f_.selection.size()), mail_text::lathatoBoxok(f_.boxes), f_.onBulk, f_.onBulkMove, f_.onClearSelection});
    // More can be loaded only for the plain list: not during a search, after an error or under an
    // empty list. loadingMore keeps the row in place during the load, so its ring can be seen.
    const bool showMore = f_.query.trimmed().isEmpty() && !f_.error && !visible_.isEmpty() && (f_.hasMore || f_.loadingMore);
    more_->setVisible(showMore);
    more_->set(f_.loadingMore, f_.onMore);
    olvaso();
}

// Renews the icons, the account switcher and the gear menu. refreshWide() calls it only when the
// chrome signature changed, since it clears both menus and fills them again.
void MailLayout::refreshChrome() {
    QIcon again = KvoIcons::icon(KvoGlyph::refresh, KvoInk::text2(), 19);
    // The faint picture is stored for the disabled state, so refreshWide() can switch the button
    // on and off with f_.busy without making the icon again.
    again.addPixmap(KvoIcons::pixmap(KvoGlyph::refresh, KvoInk::faint(), 19), QIcon::Disabled);
    refresh_->setIcon(again);
    refresh_->setToolTip(pair("Frissítés", "Refresh"));
    QIcon gear = KvoIcons::icon(KvoGlyph::gear, f_.onSettings ? KvoInk::text2() : KvoInk::faint(), 19);
    gear.addPixmap(KvoIcons::pixmap(KvoGlyph::gear, KvoInk::faint(), 19), QIcon::Disabled);
    settings_->setIcon(gear);
    settings_->setToolTip(t("Beállítások"));

    // The account switcher and its menu.
    switcher_->setText(f_.unified ? mail_text::unifiedNev(*f_.unified) : (f_.account ? f_.account->email : QString()));
    switcher_->setIcon(KvoIcons::icon(KvoGlyph::chevronUpDown, KvoInk::muted(), 16));
    switcher_->setToolTip(t("Fiók váltása"));
    QMenu *menu = switcher_->menu();
    menu->clear();
    // While the list of accounts is still empty, the open account alone stands in for it, so the
    // switcher is never without the current one.
    const QList<EmailAccount> accounts = f_.accounts.isEmpty() && f_.account ? QList<EmailAccount>{*f_.account} : f_.accounts;
    // An entry for all inboxes makes sense only from two accounts up.
    if (accounts.size() > 1) {
        QAction *all = menu->addAction(KvoIcons::icon(f_.unified ? KvoGlyph::check : KvoGlyph::envelope, KvoInk::text2(), 16),
                                       t("Minden beérkező"));
        // The data identifies an entry independently of its translated text; account entries carry
        // their address in the same place.
        all->setData(QStringLiteral("__all__"));
        all->setEnabled(bool(f_.onOpenUnified));
        QObject::connect(all, &QAction::triggered, this, [this] {
            if (f_.onOpenUnified) f_.onOpenUnified(QStringLiteral("inbox"), false);
        });
        menu->addSeparator();
    }
    for (const EmailAccount &a : accounts) {
        // No account is ticked in a unified view, where the entry for all inboxes has the tick.
        // Addresses are compared without regard to case.
        const bool current = !f_.unified && f_.account && a.email.compare(f_.account->email, Qt::CaseInsensitive) == 0;
        QAction *entry = menu->addAction(
            current ? KvoIcons::icon(KvoGlyph::check, QColor::fromRgba(0xFF2E7D32), 16) : KvoIcons::icon(KvoGlyph::envelope, KvoInk::text2(), 16),
            a.email);
        entry->setData(a.email);
        entry->setEnabled(bool(f_.onSwitchAccount));
        // The account is copied into the handler, because the loop variable is gone by the time
        // the entry is chosen.
        QObject::connect(entry, &QAction::triggered, this, [this, a] {
            if (f_.onSwitchAccount) f_.onSwitchAccount(a);
        });
    }
    menu->addSeparator();
    QAction *add = menu->addAction(t("Fiók hozzáadása"));
    add->setData(QStringLiteral("__add__"));
    add->setEnabled(bool(f_.onAddAccount));
    QObject::connect(add, &QAction::triggered, this, [this] {
        if (f_.onAddAccount) f_.onAddAccount();
    });

    // Never counts below one: an empty list still reads "1 fiók".
    accountCount_->setText(countOf(std::max<qsizetype>(1, f_.accounts.size()), "1 fiók", "%1 fiók"));
    gear_->setIcon(KvoIcons::icon(KvoGlyph::gear, KvoInk::muted(), 16));
    gear_->setToolTip(t("Postafiók-beállítások"));
    QMenu *gearMenu = gear_->menu();
    gearMenu->clear();
    const QList<std::tuple<const char *, QString, std::function<void()>>> gearEntries{
        {"Aláírás", QStringLiteral("sig"), {}},
        {"Levelezés beállításai", QStringLiteral("settings"), f_.onSettings},
        {"Fiók hozzáadása", QStringLiteral("add"), f_.onAddAccount},
        {"Címjegyzék", QStringLiteral("book"), f_.onAddressBook},
        {nullptr, QString(), {}},
        {"Fiók leválasztása", QStringLiteral("off"), f_.onDisconnect}};
    for (const auto &[hu, value, action] : gearEntries) {
        // A null text marks the place of a separator.
        if (!hu) {
            gearMenu->addSeparator();
            continue;
        }
        QAction *entry = gearMenu->addAction(t(hu));
        entry->setData(value);
        entry->setEnabled(bool(action));
        if (action) QObject::connect(entry, &QAction::triggered, this, [action] { action(); });
    }
}

// Chooses the page of area_ by priority: loader, error, columns, thread list, empty text. The
// loader shows only when there is nothing to list, so a refresh leaves the present messages in
// view, while an error replaces them.
void MailLayout::fillList() {
    if (f_.busy && visible_.isEmpty()) {
        area_->setCurrentIndex(0);
    } else if (f_.error) {
        error_->setText(pair("Nem sikerült betölteni a leveleket: ", "Couldn't load mail: ") + *f_.error);
        area_->setCurrentWidget(error_);
    } else if (!visible_.isEmpty() && emailColumnLayout().value()) {
        fillColumnList();
    } else if (!visible_.isEmpty()) {
        // Done before the signature is compared. After an error or a load the contents may be the
        // same as before, and the page still has to come back.
        area_->setCurrentWidget(list_);
        // The list takes its entries anew only when what it shows changed.
        QStringList parts{threadsSignature_, f_.openMessage ? mail_text::uzenetKulcs(*f_.openMessage) : QString(),
                          QString::number(f_.previews.size()), QString::number(f_.muted.size()),
                          f_.account ? f_.account->email : QString(), kestrova::appLang().value()};
        // The ticked messages are part of what the list shows, so a change in the selection
        // refreshes it.
        parts << QStringList(f_.selection.begin(), f_.selection.end());
        const QString signature = parts.join(QLatin1Char('|'));
        if (signature == listSignature_) return;
        listSignature_ = signature;
        SzalLista::Fields lf;
        lf.threads = threads_;
        lf.openMessage = f_.openMessage;
        lf.onOpen = f_.onSelect;
        lf.onToggleStar = f_.onToggleStar;
        lf.previews = f_.previews;
        lf.muted = f_.muted;
        lf.myAddress = f_.account ? f_.account->email : QString();
        lf.selection = f_.selection;
        lf.onToggleSelect = f_.onToggleSelect;
        lf.onSelectMany = f_.onSelectMany;
        lf.onArchive = f_.onArchive;
        lf.onDeleteWithUndo = f_.onDeleteWithUndo;
        lf.onToggleRead = f_.onToggleRead;
        lf.onMenu = f_.onMenu;
        list_->setFields(std::move(lf));
    } else {
        // Names the chosen category, so the user can tell an empty category from an empty folder.
        if (kategoriakErvenyesek(f_) && f_.category != QLatin1String("all"))
            empty_->setText(t("Nincs levél ebben a kategóriában") + QStringLiteral(": ") + mail_categories::katNev(f_.category));
        else
            empty_->setText(pair("Nincs üzenet.", "No messages."));
        area_->setCurrentWidget(empty_);
    }
}

// Fills the list of the column layout, which is made on first use. It joins area_ after the fixed
// pages and so leaves the loader at index 0.
void MailLayout::fillColumnList() {
    if (!columnList_) {
        columnList_ = new OszloposLista(area_);
        area_->addWidget(columnList_);
    }
    area_->setCurrentWidget(columnList_);
    OszloposLista::Fields cf;
    cf.threads = threads_;
    cf.openMessage = f_.openMessage;
    cf.onOpen = f_.onSelect;
    cf.onToggleStar = f_.onToggleStar;
    cf.onMenu = f_.onMenu;
    cf.muted = f_.muted;
    cf.myAddress = f_.account ? f_.account->email : QString();
    cf.selection = f_.selection;
    cf.onToggleSelect = f_.onToggleSelect;
    cf.onSelectMany = f_.onSelectMany;
    columnList_->setFields(std::move(cf));
}

// A unified view has just its name. Otherwise the parts are the folder, then the account after a
// dash, then the category after a dot if categories apply. Until a folder is known, the inbox's
// name is shown.
QString MailLayout::titleText() const {
    if (f_.unified) return mail_text::unifiedNev(*f_.unified);
    QString title = f_.box ? mail_text::boxNev(*f_.box) : t("Beérkezők");
    if (f_.account) title += QStringLiteral(" — ") + f_.account->email;
    if (kategoriakErvenyesek(f_)) title += QStringLiteral("  ·  ") + mail_categories::katNev(f_.category);
    return title;
}

// Counts messages, not threads. A running server search comes before all else, then the number of
// hits, then the first load: with 1 hit it reads "1 találat", with 5 "5 találat".
QString MailLayout::countText() const {
    const qsizetype n = visible_.size();
    if (f_.searching) return t("Keresés a szerveren…");
    if (!f_.query.trimmed().isEmpty() && f_.searchResults) return countOf(n, "1 találat", "%1 találat");
    if (f_.busy && n == 0) return t("Betöltés…");
    return countOf(n, "1 üzenet", "%1 üzenet");
}

// Hands the folders and their operations to the sidebar. All fields are collected first; the
// signature at the end decides whether they are used or dropped.
void MailLayout::fillSidebar() {
    Oldalsav::Fields f;
    f.account = f_.account;
    f.accounts = f_.accounts;
    f.accountBoxes = f_.accountBoxes;
    f.boxes = f_.boxes;
    f.box = f_.box;
    f.unified = f_.unified;
    // Until the unified views come, a group row opens that account's folder of the kind.
    if (f_.onOpenUnified) {
        f.onOpenUnified = f_.onOpenUnified;
    } else if (f_.onOpenBoxOf && f_.account) {
        // Looks through f_.boxes at the click and opens the first folder that fits. Any kind other
        // than "drafts" and "sent" is taken as the inbox, and if no folder fits, nothing happens.
        f.onOpenUnified = [this](QString kind, bool) {
            for (const mail::MailMailbox &b : f_.boxes) {
                const bool fits = kind == QLatin1String("drafts") ? b.hasFlag(QStringLiteral("\\Drafts"))
                                  : kind == QLatin1String("sent") ? b.hasFlag(QStringLiteral("\\Sent"))
                                                                  : inboxBox(b);
                if (fits) {
                    f_.onOpenBoxOf(*f_.account, b);
                    return;
                }
            }
        };
    }
    f.onOpenBoxOf = f_.onOpenBoxOf;
    f.flaggedOnly = f_.flaggedOnly;
    f.onFlaggedOnly = f_.onFlaggedOnly;
    f.tabs = f_.tabs;
    f.category = f_.category;
    f.onCategory = f_.onCategory;
    f.onAddAccount = f_.onAddAccount;
    f.onFolderAction = f_.onFolderAction;
    f.folderCommands = f_.folderCommands;
    // The sidebar is drawn anew only when what it shows changed.
    QStringList parts{f_.account ? f_.account->email : QString(), f_.box ? QString::fromLatin1(f_.box->path) : QString(),
                      f_.unified.value_or(QString()), QString::number(f_.flaggedOnly), QString::number(f_.tabs), f_.category,
                      kestrova::appLang().value(), QString::number(KvoInk::isDark())};
    for (const EmailAccount &a : f_.accounts) {
        parts << a.email;
        // accountBoxes is keyed by the address in lower case. The unread count is in the
        // signature, so the sidebar is drawn again when a number changes.
        for (const mail::MailMailbox &b : f_.accountBoxes.value(a.email.toLower()))
            parts << QString::fromLatin1(b.path) + b.flags.join(QLatin1Char(' ')) + QString::number(b.unseenCount);
    }
    for (const mail::MailMailbox &b : f_.boxes) parts << QString::fromLatin1(b.path) + QString::number(b.unseenCount);
    const QString signature = parts.join(QLatin1Char('|'));
    if (signature == sidebarSignature_) return;
    sidebarSignature_ = signature;
    sidebar_->setFields(std::move(f));
}

// Brings the filter chips in line with the saved preferences, and the category pills with
// f_.category. Texts and colours are set each time, so language and theme need no separate
// handling here.
void MailLayout::fillFilters() {
    const QList<std::pair<QString, bool>> chips{{QStringLiteral("unread"), emailOnlyUnread().value()},
                                                {QStringLiteral("flagged"), emailOnlyFlagged().value()},
                                                {QStringLiteral("attach"), emailOnlyAttach().value()},
                                                {QStringLiteral("tome"), emailOnlyToMe().value()}};
    const QColor amber = QColor::fromRgba(0xFFE8883A);
    for (const auto &[name, on] : chips) {
        QToolButton *chip = chipButtons_.value(name);
        // setChecked() does not emit clicked, so showing the state does not write the preference
        // again.
        chip->setChecked(on);
        chip->setText(t(chip->property("hu").toString().toUtf8().constData()));
        const QColor ink = on ? amber : QColor::fromRgba(Kvo::t(nullptr).text);
        chip->setIcon(KvoIcons::icon(KvoGlyph(chip->property("glyph").toInt()), ink, 14));
        // Both looks take up the same room: without a border the padding is 3 and 9, with a border
        // of 1 it is 2 and 8. A chip therefore does not push its neighbours when it is switched.
        chip->setStyleSheet(on ? QStringLiteral("QToolButton { color: %1; background: %2; border: none; border-radius: 12px; padding: 3px 9px; }")
                                     .arg(amber.name(), QColor(amber.red(), amber.green(), amber.blue(), 40).name(QColor::HexArgb))
                               : QStringLiteral("QToolButton { border: 1px solid %1; border-radius: 12px; padding: 2px 8px; }")
                                     .arg(KvoInk::line().name()));
    }
    const bool pills = kategoriakErvenyesek(f_);
    pills_->setVisible(pills);
    // Hidden pills are not styled; they get their look the next time they are shown.
    if (!pills) return;
    static const QHash<QString, std::pair<const char *, QRgb>> pillLook{
        {QStringLiteral("primary"), {"Elsődleges", 0xFF3478F6}}, {QStringLiteral("promo"), {"Promóciók", 0xFFD9418C}},
        {QStringLiteral("social"), {"Közösségi", 0xFF8E5AD8}},   {QStringLiteral("updates"), {"Frissítések", 0xFFE8883A}},
        {QStringLiteral("all"), {"Minden levél", 0xFF1F2937}}};
    for (auto it = pillButtons_.begin(); it != pillButtons_.end(); ++it) {
        const bool chosen = it.key() == f_.category;
        // The table must have an entry for each key given in buildWide(). For a missing one
        // value() returns a null label, which t() would then receive.
        const auto &[label, rgb] = pillLook.value(it.key());
        QToolButton *pill = it.value();
        QColor ground = QColor::fromRgba(rgb);
        QColor text = Qt::white;
        // The usual ground of this pill is dark and would be lost on a dark theme, so there the
        // light and the dark colour change places.
        if (chosen && it.key() == QLatin1String("all") && KvoInk::isDark()) {
            ground = QColor::fromRgba(0xFFE9F2F1);
            text = QColor::fromRgba(0xFF1F2937);
        }
        const KvoGlyph glyph = it.key() == QLatin1String("promo")     ? KvoGlyph::label
                               : it.key() == QLatin1String("social")  ? KvoGlyph::person
                               : it.key() == QLatin1String("updates") ? KvoGlyph::notes
                               : it.key() == QLatin1String("all")     ? KvoGlyph::envelope
                                                                      : KvoGlyph::person;
        pill->setToolTip(t(label));
        pill->setIcon(KvoIcons::icon(glyph, chosen ? text : KvoInk::text2(), 16));
        pill->setToolButtonStyle(chosen ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
        pill->setText(chosen ? t(label) : QString());
        // With the height of 34 and a radius of 17, a width of 34 gives a circle. setFixedWidth()
        // sets both limits, so a pill that becomes chosen needs both renewed, or its label would
        // be cut off at 34.
        if (!chosen) pill->setFixedWidth(34);
        else pill->setMinimumWidth(34), pill->setMaximumWidth(QWIDGETSIZE_MAX);
        pill->setStyleSheet(chosen ? QStringLiteral("QToolButton { color: %1; background: %2; border: none; border-radius: 17px; padding: 0 12px; }")
                                         .arg(text.name(), ground.name())
                                   : QStringLiteral("QToolButton { background: %1; border: none; border-radius: 17px; }")
                                         .arg((KvoInk::isDark() ? KvoInk::line() : QColor::fromRgba(Kvo::t(nullptr).surface2)).name()));
    }
}

// Shows the open message with its thread, or the placeholder. The page is rebuilt only when its
// signature changes, so refreshes in the background do not disturb someone who is reading.
void MailLayout::olvaso() {
    noSelection_->setText(t("Nincs kijelölt levél"));
    if (!f_.openMessage) {
        // Forgotten on closing, so that opening the same message again fills the reader anew.
        readerSignature_.clear();
        reader_->setCurrentWidget(noSelection_);
        return;
    }
    // The selected thread in the thread reader, the open message as the screen loaded it.
    const QString openKey = mail_text::uzenetKulcs(*f_.openMessage);
    QList<MailMessage> thread = szalOf(visible_, f_.openMessage);
    // The copy in the list may have headers only, while the open message may already have its
    // content, so it takes the place of its twin in the thread.
    for (MailMessage &m : thread)
        if (mail_text::uzenetKulcs(m) == openKey) m = *f_.openMessage;
    // The "+" appears once the content is loaded: the reader is drawn first without the body and
    // again when it arrives. Flags, previews, muting, language and theme lead to a new drawing in
    // the same way.
    QString signature = QString::number(f_.messagesId) + QLatin1Char('|') + openKey +
                        (f_.openMessage->content ? QStringLiteral("+") : QString()) + QLatin1Char('|') +
                        QString::number(f_.muted.contains(mail_text::szalKulcs(thread))) + kestrova::appLang().value() +
                        QString::number(KvoInk::isDark());
    for (const MailMessage &m : thread)
        signature += mail_text::uzenetKulcs(m) + m.flags.value_or(QStringList()).join(QLatin1Char(' ')) +
                     QString::number(f_.previews.contains(m.key()));
    // Switched before the signature is compared, so the page comes forward even when its contents
    // can stay.
    reader_->setCurrentWidget(readerPage_);
    if (signature == readerSignature_) return;
    readerSignature_ = signature;
    // With only the thread pane in the layout there is no old bar to remove; pane_ itself must
    // never be taken out here.
    if (QLayoutItem *item = readerBody_->count() > 1 ? readerBody_->takeAt(0) : nullptr) {
        // Out of the page at once; deleted later, as a click of its own may still be running.
        if (QWidget *w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        // takeAt() hands the layout item over to the caller, and deleting it does not delete the
        // widget it held.
        delete item;
    }
    QWidget *actions = olvasoMuveletek(*f_.openMessage);
    readerBody_->insertWidget(0, actions);
    actions->show();
    pane_->setFields(olvaso(thread, false, f_.openMessage));
}

// Gives the key of the open message if the pane answers remoteAllowed() with yes for it, and
// otherwise an empty string.
QString MailLayout::remoteAllowedFor() const {
    if (!f_.openMessage || !pane_ || !pane_->remoteAllowed(*f_.openMessage)) return {};
    return mail_text::uzenetKulcs(*f_.openMessage);
}

// Makes a new bar for one message. It is returned without a parent; the caller's layout adopts it,
// and olvaso() disposes of it when the next one comes.
QWidget *MailLayout::olvasoMuveletek(const MailMessage &open) {
    // A tool bar: what does not fit a narrow pane goes to its overflow menu.
    auto *bar = new QToolBar;
    bar->setObjectName(QStringLiteral("readerActions"));
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    bar->setMovable(false);
    const QList<std::tuple<const char *, QString, std::function<void(MailMessage)>>> entries{
        {"replyButton", pair("Válasz", "Reply"), f_.onReply},
        {"redirectButton", t("Átirányítás…"), f_.onRedirect},
        {"addSenderButton", t("Címjegyzékbe"), f_.onAddSender}};
    for (const auto &[name, text, action] : entries) {
        QAction *a = bar->addAction(text);
        a->setObjectName(QLatin1String(name));
        a->setEnabled(bool(action));
        // The message is copied into the handler, so the bar keeps acting on the message it was
        // made for. With the bar as context, the connection ends when the bar is deleted.
        if (action) QObject::connect(a, &QAction::triggered, bar, [action, open] { action(open); });
    }
    return bar;
}

// The fields are put together at once, before the work is launched, so the window shows the thread
// as it was at the click.
void MailLayout::kulonAblak(const QList<MailMessage> &thread, std::optional<MailMessage> kijelolt) {
    launchBound(this, QStringLiteral("mail thread window"), [this, fields = olvaso(thread, true, kijelolt)] {
        return mail_actions::kulonAblak(this, fields);
    });
}

// Collects what a thread reader needs, for the pane here and for a separate window alike. ablakban
// tells which of the two it is for.
SzalOlvaso::Fields MailLayout::olvaso(const QList<MailMessage> &thread, bool ablakban,
                                      std::optional<MailMessage> kijelolt) {
    SzalOlvaso::Fields r;
    r.thread = thread;
    // The message given by the caller comes first, then the open one, then the last of the thread.
    // With an empty thread and nothing open, selected stays unset.
    if (kijelolt) r.selected = kijelolt;
    else if (f_.openMessage) r.selected = f_.openMessage;
    else if (!thread.isEmpty()) r.selected = thread.last();
    r.svcOf = f_.svcOf;
    r.previews = f_.previews;
    r.onReply = f_.onReply;
    r.onReplyAll = f_.onReplyAll;
    r.onForward = f_.onForward;
    r.onMarkSeen = f_.onMarkSeen;
    r.muted = f_.muted.contains(mail_text::szalKulcs(thread));
    // The handler keeps its own copy of the thread, so a separate window goes on muting its own
    // thread after the selection here has moved on.
    if (f_.onToggleMute) r.onToggleMute = [cb = f_.onToggleMute, thread] { cb(thread); };
    // Left out for a reader that already is in a window of its own.
    if (!ablakban) r.onOpenWindow = [this, thread, open = r.selected] { kulonAblak(thread, open); };
    r.onMessageMenu = f_.onMessageMenu;
    return r;
}

// Collects the visible texts of the reader grouped by kind: labels first, then HTML bodies, then
// plain ones. The order on the screen is not kept.
QString MailLayout::readerText() const {
    if (reader_->currentWidget() == noSelection_) return noSelection_->text();
    QStringList parts;
    for (const QLabel *label : readerPage_->findChildren<QLabel *>()) parts << label->text();
    for (const MailHtmlView *html : readerPage_->findChildren<MailHtmlView *>()) parts << html->browser()->toPlainText();
    for (const MailBodyView *plain : readerPage_->findChildren<MailBodyView *>()) parts << plain->text();
    return parts.join(QLatin1Char('\n'));
}

QString MailLayout::errorText() const { return f_.error.value_or(QString()); }

bool MailLayout::busyShown() const { return f_.busy; }

// Refresh and settings are not part of toolDefs() and so are looked up apart from tools_. An
// unknown name gives a null pointer.
QToolButton *MailLayout::toolButton(const QString &name) const {
    if (name == QLatin1String("refresh")) return refresh_;
    if (name == QLatin1String("settings")) return settings_;
    return tools_.value(name);
}

// One message for each thread, the first, in the order of threads_. The index in the result is the
// row number that rowText() takes.
QList<MailMessage> MailLayout::rows() const {
    QList<MailMessage> out;
    for (qsizetype t = 0; t < threads_.size(); ++t) out << threads_.firstOf(t);
    return out;
}

// The sender and date on the first line, the subject on the second, and the preview on a third if
// there is one. A row outside the list gives an empty string.
QString MailLayout::rowText(int row) const {
    if (row < 0 || row >= threads_.size()) return {};
    const MailMessage &m = threads_.firstOf(row);
    QString text = nameOf(m.envelope.from) + QStringLiteral("   ") + mail_text::longDate(m.decodedDate()) + QLatin1Char('\n') +
                   m.decodedSubject().value_or(QString());
    const QString preview = f_.previews.value(m.key());
    if (!preview.isEmpty()) text += QLatin1Char('\n') + preview;
    return text;
}

// Moves the open message by step within visible_, message by message and not thread by thread. It
// only reports the choice through onSelect; the screen then answers with a new build().
void MailLayout::lepj(int step) {
    if (visible_.isEmpty() || !f_.onSelect) return;
    qsizetype at = -1;
    if (f_.openMessage) {
        const QString key = mail_text::uzenetKulcs(*f_.openMessage);
        for (qsizetype i = 0; i < visible_.size(); ++i)
            if (mail_text::uzenetKulcs(visible_[i]) == key) {
                at = i;
                break;
            }
    }
    // Stops at the ends without wrapping: of 3 messages, a step of 1 from index 2 stays at 2. If
    // nothing is open, or the open message is filtered out, either direction starts at the first.
    const qsizetype next = at < 0 ? 0 : std::clamp<qsizetype>(at + step, 0, visible_.size() - 1);
    f_.onSelect(visible_[next]);
}

// Tells whether the user is typing. It climbs from the focused widget to its parents, since the
// focus may be on a part inside an editor. Read-only fields do not count, so the single-key
// shortcuts still work there.
bool MailLayout::szovegbenAl() const {
    for (QWidget *w = QApplication::focusWidget(); w; w = w->parentWidget()) {
        if (auto *line = qobject_cast<QLineEdit *>(w); line && !line->isReadOnly()) return true;
        if (auto *text = qobject_cast<QTextEdit *>(w); text && !text->isReadOnly()) return true;
        if (auto *plain = qobject_cast<QPlainTextEdit *>(w); plain && !plain->isReadOnly()) return true;
    }
    return false;
}

// Tells whether the next page is due: less than 240 remains below the position. With a maximum of
// 1000, position 800 leaves 200 and asks for more, while 700 leaves 300 and does not.
bool MailLayout::lapozniKell(bool vertical, int maxExtent, int position) const {
    if (!f_.query.trimmed().isEmpty() || !f_.hasMore || f_.loadingMore || f_.busy || !vertical) return false;
    // The whole list fits without scrolling, so there is no end to come near to.
    if (maxExtent <= 0) return false;
    return std::max(0, maxExtent - position) < 240;
}

QRect MailLayout::menuHely(const QPoint &global) const {
    const QWidget *window = this->window();
    return QRect(QPoint(global.x(), global.y()), QPoint(window->width() - global.x(), window->height() - global.y()));
}

// Returns true when the key is used up, and false to let it travel on. Repeats of a held key are
// let through, so holding one down does not archive or delete message after message.
bool MailLayout::handleKey(QKeyEvent *event) {
    if (event->type() != QEvent::KeyPress || event->isAutoRepeat()) return false;
    const Qt::KeyboardModifiers mods = event->modifiers();
    // Qt reports Command as Control and the Control key as Meta on macOS, so either of them counts
    // there.
    const bool ctrl = mods & (Qt::ControlModifier | Qt::MetaModifier);
    const bool shift = mods & Qt::ShiftModifier;
    const int key = event->key();
    const bool selected = hasSelection();
    // The Ctrl block; an entry whose operation has not landed passes the key on.
    if (ctrl) {
        if (key == Qt::Key_N && shift && f_.onRefresh) {
            f_.onRefresh();
            return true;
        }
        if (key == Qt::Key_N && !shift && f_.onCompose) {
            f_.onCompose();
            return true;
        }
        if (key == Qt::Key_R && !shift && selected && f_.onReply) {
            f_.onReply(*f_.openMessage);
            return true;
        }
        if (key == Qt::Key_R && shift && selected && f_.onReplyAll) {
            f_.onReplyAll(*f_.openMessage);
            return true;
        }
        if (key == Qt::Key_F && shift && selected && f_.onForward) {
            f_.onForward(*f_.openMessage);
            return true;
        }
    }
    // The Ctrl shortcuts above work while typing too. From here on the keys are plain letters and
    // arrows, which a text field needs for itself.
    if (szovegbenAl()) return false;
    // Without an open message or an operation it returns false, and the key is passed on as if it
    // were not a shortcut.
    auto onSelected = [&](const std::function<void(MailMessage)> &action) {
        if (!selected || !action) return false;
        action(*f_.openMessage);
        return true;
    };
    switch (key) {
    case Qt::Key_Down:
    case Qt::Key_J:
        lepj(1);
        return true;
    case Qt::Key_Up:
    case Qt::Key_K:
        lepj(-1);
        return true;
    case Qt::Key_Escape:
        // The key counts as used up even when there is no reader to close.
        if (f_.onCloseReader) f_.onCloseReader();
        return true;
    case Qt::Key_Delete:
    // Deletes through the operation with undo, unlike the toolbar button, which calls onDelete.
    case Qt::Key_Backspace: return onSelected(f_.onDeleteWithUndo);
    case Qt::Key_E: return onSelected(f_.onArchive);
    case Qt::Key_U: return onSelected(f_.onToggleRead);
    case Qt::Key_S: return onSelected(f_.onToggleStar);
    case Qt::Key_R: return onSelected(f_.onReply);
    default: return false;
    }
}

bool MailLayout::eventFilter(QObject *watched, QEvent *event) {
    // Runs for each event in the application, so the cheap tests come first. Keys are taken only
    // while the wide page is on show.
    if (event->type() != QEvent::KeyPress || !isVisible() || pages_->currentWidget() != wide_) return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    // isAncestorOf() is true only within one window, so keys pressed in a dialog or a separate
    // mail window are left alone.
    if (!widget || !(widget == this || isAncestorOf(widget))) return false;
    // One event reaches the filter once per receiver it is offered to; only the first counts.
    if (widget != QApplication::focusWidget() && QApplication::focusWidget() && widget != this) return false;
    // Returning true ends the delivery, so a key that was used as a shortcut does not reach the
    // focused widget.
    return handleKey(static_cast<QKeyEvent *>(event));
}

// Groups messages by the threading preference and puts the groups in date order, in the direction
// emailNewestTop() asks for. Flags, reminders and other sort keys are left to rendezettSzalak().
SzalSor MailLayout::szalak(const QList<MailMessage> &messages) {
    const bool newestTop = emailNewestTop().value();
    if (emailThreading().value()) {
        SzalSor threads = MailThreads::szalakba(messages);
        if (newestTop) return threads;
        QList<qsizetype> reversed(threads.size());
        // Turns the order of the threads round: three of them are taken as 2, 1, 0.
        for (qsizetype t = 0; t < threads.size(); ++t) reversed[t] = threads.size() - 1 - t;
        return threads.reordered(reversed, true);
    }
    // Each message a thread of its own, in date order.
    QList<qsizetype> starts(messages.size() + 1);
    // One boundary more than there are messages: for 3 messages the values are 0, 1, 2, 3, so each
    // thread spans a single one.
    std::iota(starts.begin(), starts.end(), 0);
    return SzalSor(messages, MailThreads::datumSorrend(messages, newestTop), std::move(starts));
}

// Orders the threads by up to three criteria: those with a due reminder first, then unread ones if
// that preference is on, then the chosen key. Threads that tie keep the date order of szalak().
SzalSor MailLayout::rendezettSzalak(const QList<MailMessage> &messages, const QSet<QString> &dueReminders) {
    SzalSor threads = szalak(messages);
    const QString key = emailSortKey().value();
    const bool unreadFirst = emailUnreadFirst().value();
    // By date with nothing to bring forward, szalak() has already given the right order, so the
    // records and the sort are skipped.
    if (key == QLatin1String("date") && !unreadFirst && dueReminders.isEmpty()) return threads;

    // One sort record a thread, so that the comparison reads no header. The sender and the
    // recipient (names repeat across a mailbox) become the rank of their lowered text among the
    // distinct names of the list (equal texts, equal ranks): each distinct name is lowered and
    // compared once, and the sort compares numbers. Subjects, which seldom repeat across threads,
    // are compared as their normalised text.
    struct Rec {
        // Each is true if at least one message of the thread is due or unread, not just the first.
        bool due = false, unread = false;
        // Filled only when sorting by subject.
        QString text;
        // What the other keys compare: the rank of the name, the size, or the date in
        // milliseconds.
        qint64 number = 0;
    };
    const bool byName = key == QLatin1String("from") || key == QLatin1String("to");
    const bool bySubject = key == QLatin1String("subject");
    QList<Rec> recs(threads.size());
    std::vector<QString> names;  // the distinct names as the messages give them
    QHash<mail_hash::Text, qsizetype>
        nameAt;  // a name -> its place in names plus one (views into names)
    std::vector<qsizetype> nameOfThread;  // thread -> its place in names
    if (byName) {
        nameAt.reserve(threads.size());
        nameOfThread.reserve(size_t(threads.size()));
    }
    for (qsizetype i = 0; i < threads.size(); ++i) {
        Rec &r = recs[i];
        const SzalSor::Szal thread = threads[i];
        // Going through the messages is needed only for these two criteria; otherwise the first
        // message is enough.
        if (!dueReminders.isEmpty() || unreadFirst)
            for (const MailMessage &m : thread) {
                if (!dueReminders.isEmpty() && !r.due &&
                    dueReminders.contains(mail_text::uzenetKulcs(m)))
                    r.due = true;
                if (unreadFirst && !r.unread && !m.hasFlag(QStringLiteral("\\Seen")))
                    r.unread = true;
            }
        // For the sort key the first message stands for the whole thread, as it does in the row
        // that is shown.
        const MailMessage &first = thread.first();
        if (byName) {
            QString name =
                nameOf(key == QLatin1String("from") ? first.envelope.from : first.envelope.to);
            // operator[] adds an unknown name with the value 0, so 0 means "not seen yet". That is
            // why places are stored plus one.
            qsizetype &slot = nameAt[mail_hash::Text(name)];
            // A new entry's key views `name`, whose characters stay where they are when it moves
            // into names.
            if (slot == 0) {
                // When names grows, its strings are moved as well, which again leaves their
                // characters where the keys point. Copying or editing a string in names would
                // break the keys.
                names.push_back(std::move(name));
                slot = qsizetype(names.size());
            }
            nameOfThread.push_back(slot - 1);
        } else if (bySubject) {
            r.text = MailThreads::normalizal(MailThreads::targyOf(first));
        } else if (key == QLatin1String("size")) {
            // A message of unknown size sorts as if it had size 0.
            r.number = first.size.value_or(0);
        } else {
            // The branch for "date" and for any key not known above.
            r.number = MailThreads::datum(first).toMSecsSinceEpoch();
        }
    }
    if (byName) {
        std::vector<QString> lowered;
        lowered.reserve(names.size());
        for (const QString &name : names) lowered.push_back(name.toLower());
        // Places in lowered, put into the order of their text; the names themselves are not moved.
        std::vector<qsizetype> sorted(lowered.size());
        std::iota(sorted.begin(), sorted.end(), 0);
        std::sort(sorted.begin(), sorted.end(), [&](qsizetype a, qsizetype b) {
            return lowered[size_t(a)].compare(lowered[size_t(b)]) < 0;
        });
        std::vector<qint64> rank(lowered.size());
        // Equal texts take over the rank of the one before. For "info", "Bolt", "bolt" the two
        // spellings of "bolt" come first and both get 0, and "info" gets 2. The gap does no harm,
        // as ranks are only compared.
        for (size_t k = 0; k < sorted.size(); ++k)
            rank[size_t(sorted[k])] =
                k > 0 && lowered[size_t(sorted[k])] == lowered[size_t(sorted[k - 1])]
                    ? rank[size_t(sorted[k - 1])]
                    : qint64(k);
        for (qsizetype i = 0; i < threads.size(); ++i)
            recs[i].number = rank[size_t(nameOfThread[size_t(i)])];
    }
    // The preference turns round each sort key and not just the date: names then run from Z to A
    // and sizes from large to small.
    const bool reversed = emailNewestTop().value();
    QList<qsizetype> order(threads.size());
    std::iota(order.begin(), order.end(), 0);
    // Stable, so that threads with equal keys stay in the order szalak() gave them.
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        const Rec &x = recs[a], &y = recs[b];
        // Decided before the reversal below, so due and unread threads stay on top in either
        // direction.
        if (x.due != y.due) return x.due;
        if (unreadFirst && x.unread != y.unread) return x.unread;
        int cmp = 0;
        if (bySubject)
            cmp = x.text.compare(y.text);
        else cmp = x.number < y.number ? -1 : (x.number > y.number ? 1 : 0);
        if (reversed) cmp = -cmp;
        // Strictly less: equal threads must answer false both ways, as the sort requires of its
        // comparison.
        return cmp < 0;
    });
    return threads.reordered(order);
}

// Finds the thread of the open message among the given ones. The messages are grouped anew by
// szalak(), since the order of the threads does not matter for finding one.
QList<MailMessage> MailLayout::szalOf(const QList<MailMessage> &messages, const std::optional<MailMessage> &open) {
    if (!open) return {};
    const QString key = mail_text::uzenetKulcs(*open);
    for (const SzalSor::Szal thread : szalak(messages))
        for (const MailMessage &m : thread)
            if (mail_text::uzenetKulcs(m) == key) return MailThreads::rendezve(thread.toList(), false);
    // The open message can be missing from the list, for instance when a filter hides it; it then
    // makes up a thread alone, so the reader still has something to show.
    return {*open};
}
