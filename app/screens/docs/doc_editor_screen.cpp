/*
 * Shows a rich-text document as a page laid over a window and lets the user edit, search, save and
 * leave it. open() creates the page and waits for closed(), which finish() emits with whether the
 * document was saved. The toolbar writes formatting through DeltaDocument, and refreshToolbar()
 * reads it back when the caret or the format changes, so the text document holds the formatting
 * and the buttons mirror it. save() and back() are coroutines: saving_ keeps a second save or a
 * leave from starting during a save, and closing_ lets the page end once.
 */
#include "screens/docs/doc_editor_screen.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "l10n/i18n_runtime.h"
#include "platform/async/signal_wait.h"
#include "platform/richtext/delta_document.h"
#include "screens/pool/pool_action_dialogs.h"
#include "screens/pool/pool_flow_layout.h"
#include "services/frame/run_reported.h"
#include "services/offline/offline_util.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"
#include "theme/theme.h"
#include "widgets/answer_buttons.h"
#include "widgets/dialog_wait.h"
#include "widgets/menu_choice.h"
#include "widgets/snack_bar.h"

namespace {

const QString kDocEnding = QStringLiteral(".kvodoc");
constexpr int kSheetWidth = 820;

// The Hungarian text is itself the key handed to the translation, read as UTF-8 for its accented
// letters, so editing a literal also changes the key.
QString tr_(const char *text) {
    return kestrova::tr(QString::fromUtf8(text));
}

// The swatches of the colour menus (the rich-text editor's usual palette).
const QList<QRgb> &swatches() {
    // All opaque, written as 0xAARRGGBB. The colour menu stores name(), which carries no alpha
    // (0xFFE60000 becomes "#e60000"), so a translucent entry would lose its transparency.
    static const QList<QRgb> colours{0xFF000000, 0xFFE60000, 0xFFFF9900, 0xFFFFFF00, 0xFF008A00,
                                     0xFF0066CC, 0xFF9933FF, 0xFFFFFFFF, 0xFFFACCCC, 0xFFFFEBCC,
                                     0xFFCCE8CC, 0xFFCCE0F5, 0xFF888888, 0xFF444444};
    return colours;
}

QIcon swatch(const QColor &c) {
    QPixmap pm(20, 20);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // A faint outline keeps the white swatch visible on a light menu; the 2.5 offset puts the
    // one-pixel line on pixel centres.
    p.setPen(QColor(0, 0, 0, 60));
    p.setBrush(c);
    p.drawRoundedRect(QRectF(2.5, 2.5, 15, 15), 3, 3);
    return QIcon(pm);
}

}  // namespace

// Builds the widgets from top to bottom, loads the content, and then connects the caret signals
// and refreshes the toolbar. Without content the document is empty; without a file name the title
// is empty too and the first save counts as a new file.
DocEditorScreen::DocEditorScreen(QString folder, std::optional<QString> fileName,
                                 std::optional<QByteArray> content, StorageService storage,
                                 QWidget *parent)
    : QWidget(parent), folder_(std::move(folder)), fileName_(std::move(fileName)),
      storage_(std::move(storage)) {
    setObjectName(QStringLiteral("DocEditorScreen"));
    setAutoFillBackground(true);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("docTitleBar"));
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(12, 8, 16, 8);
    barRow->setSpacing(8);
    backBtn_ = new QToolButton(bar);
    backBtn_->setObjectName(QStringLiteral("docBack"));
    backBtn_->setAutoRaise(true);
    barRow->addWidget(backBtn_);
    title_ = new QLineEdit(bar);
    title_->setObjectName(QStringLiteral("docTitle"));
    title_->setFrame(false);
    title_->setStyleSheet(QStringLiteral("QLineEdit#docTitle { border: none; background: transparent; }"));
    QFont titleFont = title_->font();
    text_size::apply(titleFont, 18);
    titleFont.setWeight(QFont::DemiBold);
    title_->setFont(titleFont);
    barRow->addWidget(title_, 1);
    saveBtn_ = new QPushButton(bar);
    saveBtn_->setObjectName(QStringLiteral("docSave"));
    saveBtn_->setAutoDefault(false);
    saveBtn_->setStyleSheet(QStringLiteral(
        "QPushButton { background: #1F2424; color: white; border: none; border-radius: 8px; "
        "padding: 7px 16px; font-weight: 600; } QPushButton:disabled { background: #7D8585; }"));
    barRow->addWidget(saveBtn_);
    root->addWidget(bar);

    errorBar_ = new QLabel(this);
    errorBar_->setObjectName(QStringLiteral("docReadError"));
    errorBar_->setWordWrap(true);
    errorBar_->setStyleSheet(QStringLiteral("QLabel { background: #FDECEC; color: #B3261E; "
                                            "padding: 8px 20px; %1 }")
                                 .arg(text_size::css(13)));
    errorBar_->hide();
    root->addWidget(errorBar_);

    toolbar_ = new QWidget(this);
    toolbar_->setObjectName(QStringLiteral("docToolbar"));
    root->addWidget(toolbar_);

    searchBar_ = new QWidget(this);
    searchBar_->setObjectName(QStringLiteral("docSearchBar"));
    auto *searchRow = new QHBoxLayout(searchBar_);
    searchRow->setContentsMargins(16, 4, 16, 4);
    searchField_ = new QLineEdit(searchBar_);
    searchField_->setObjectName(QStringLiteral("docSearchField"));
    searchField_->setMaximumWidth(320);
    searchField_->setClearButtonEnabled(true);
    searchRow->addWidget(searchField_);
    searchRow->addStretch(1);
    searchBar_->hide();
    connect(searchField_, &QLineEdit::returnPressed, this, [this] { find(false); });
    connect(searchField_, &QLineEdit::textChanged, this, [this] {
        // Goes back to the start of the current match before searching again: with "ab" found at
        // position 10, adding "c" searches from 10 and can stay at the same place. From the end of
        // the match the search would skip past it.
        QTextCursor c = edit_->textCursor();
        c.setPosition(c.selectionStart());
        edit_->setTextCursor(c);
        find(false);
    });
    root->addWidget(searchBar_);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    root->addWidget(divider);

    surround_ = new QScrollArea(this);
    surround_->setObjectName(QStringLiteral("docSurround"));
    surround_->setFrameShape(QFrame::NoFrame);
    surround_->setWidgetResizable(true);
    auto *page = new QWidget(surround_);
    page->setObjectName(QStringLiteral("docSurroundPage"));
    auto *pageBox = new QHBoxLayout(page);
    pageBox->setContentsMargins(16, 16, 16, 16);
    pageBox->addStretch(1);
    sheet_ = new QWidget(page);
    sheet_->setObjectName(QStringLiteral("docSheet"));
    sheet_->setMaximumWidth(kSheetWidth);
    sheet_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The sheet is drawn with the light theme whatever the program's theme.
    const KvoTheme light = Kvo::light();
    sheet_->setPalette(light.palette);
    sheet_->setAutoFillBackground(true);
    auto *sheetBox = new QVBoxLayout(sheet_);
    sheetBox->setContentsMargins(0, 0, 0, 0);
    edit_ = new QTextEdit(sheet_);
    edit_->setObjectName(QStringLiteral("docText"));
    edit_->setPalette(light.palette);
    edit_->setFrameShape(QFrame::NoFrame);
    edit_->setAcceptRichText(true);
    edit_->setStyleSheet(QStringLiteral(
        "QTextEdit { background: #FFFFFF; color: #1A1C20; selection-background-color: #CCE0F5; "
        "selection-color: #1A1C20; border: none; }"));
    QFont body = edit_->font();
    body.setFamilies(KvoFonts::body());
    body.setPixelSize(int(DeltaDocument::kBasePx));
    edit_->document()->setDefaultFont(body);
    edit_->document()->setDocumentMargin(28);
    sheetBox->addWidget(edit_);
    sheet_->setMinimumWidth(std::min(kSheetWidth, 320));
    // Stretch 100 against 1 on either side gives the sheet nearly all the width up to its maximum
    // of 820; beyond that the side stretches share the rest and centre it. The sheet does not
    // shrink below 320; in a narrower view the scroll area scrolls.
    pageBox->addWidget(sheet_, 100);
    pageBox->addStretch(1);
    surround_->setWidget(page);
    root->addWidget(surround_, 1);

    buildToolbar(toolbar_);

    if (content) {
        try {
            const QJsonArray ops = DeltaDocument::parse(*content);
            DeltaDocument::fromDelta(ops, *edit_->document());
        } catch (const DeltaReadError &e) {
            // The document is emptied again so that no half-loaded text is left. readError_ makes
            // restyle() show the error bar and makes save() ask before it writes over the stored
            // file.
            readError_ = e.message();
            edit_->document()->clear();
        }
    }
    // Loading also sets Qt's modified flag, so it is cleared afterwards. hasChanges() builds on
    // this flag and on savedTitle_, and a freshly opened page has to report no changes.
    edit_->document()->setModified(false);
    title_->setText(fileName_ ? titleOf(*fileName_) : QString());
    savedTitle_ = title_->text();

    connect(backBtn_, &QToolButton::clicked, this,
            [this] { launchBound(this, QStringLiteral("document back"), [this] { return back(); }); });
    connect(saveBtn_, &QPushButton::clicked, this,
            [this] { launchBound(this, QStringLiteral("document save"), [this] { return save(); }); });
    // Both signals are needed: the caret can move between lines without a change of character
    // format, and the format can change while the caret stays put.
    connect(edit_, &QTextEdit::cursorPositionChanged, this, [this] { refreshToolbar(); });
    connect(edit_, &QTextEdit::currentCharFormatChanged, this, [this] { refreshToolbar(); });
    restyle();
    refreshToolbar();
}

// "notes.kvodoc" gives "notes". A name without the ending comes back whole; fileNameFor() then
// adds the ending, so the next save treats it as a rename.
QString DocEditorScreen::titleOf(const QString &fileName) {
    return fileName.endsWith(kDocEnding) ? fileName.left(fileName.size() - kDocEnding.size())
                                         : fileName;
}

// " Report " becomes "Report.kvodoc" and a blank title "document.kvodoc". The result is never
// empty, so in save() it cannot equal the empty text used for a missing file name.
QString DocEditorScreen::fileNameFor(const QString &title) {
    const QString name = title.trimmed();
    return (name.isEmpty() ? QStringLiteral("document") : name) + kDocEnding;
}

// The title is compared as typed, so an added space counts as a change even though fileNameFor()
// trims it and gives the same file.
bool DocEditorScreen::hasChanges() const {
    return edit_->document()->isModified() || title_->text() != savedTitle_;
}

// Colours, icons and texts in the language and theme in effect; the sheet stays light.
void DocEditorScreen::restyle() {
    const bool dark = Kvo::isDarkAt(parentWidget());
    const QString surround = dark ? QStringLiteral("#0A4040") : QStringLiteral("#F4F0E5");
    // The rule names the two surrounding objects, so its background does not cascade into the
    // sheet and the text inside them.
    surround_->setStyleSheet(QStringLiteral("QScrollArea#docSurround, QWidget#docSurroundPage "
                                            "{ background: %1; }")
                                 .arg(surround));
    backBtn_->setIcon(KvoIcons::icon(KvoGlyph::arrowLeft, KvoInk::text2(), 22));
    backBtn_->setToolTip(tr_("Vissza"));
    title_->setPlaceholderText(tr_("Dokumentum címe"));
    saveBtn_->setText(tr_("Mentés"));
    saveBtn_->setIcon(KvoIcons::icon(KvoGlyph::check, Qt::white, 18));
    searchField_->setPlaceholderText(tr_("Keresés…"));
    if (!readError_.isEmpty()) {
        errorBar_->setText(tr_("A dokumentum nem olvasható: ") + readError_);
        errorBar_->show();
    }
}

// ---- Toolbar

void DocEditorScreen::buildToolbar(QWidget *bar) {
    auto *flow = new PoolFlowLayout(bar, 4);
    flow->setContentsMargins(12, 4, 12, 6);
    const QColor ink = KvoInk::text2();
    // NoFocus keeps the keyboard focus in the text while a button is clicked, so the user can go
    // on typing and the selection stays in view. An empty run connects nothing; the colour buttons
    // use this because their handler needs the button itself.
    const auto button = [&](const QString &name, KvoGlyph glyph, const char *tip, bool checkable,
                            std::function<void()> run) {
        auto *b = new QToolButton(bar);
        b->setObjectName(name);
        b->setIcon(KvoIcons::icon(glyph, ink, 20));
        b->setToolTip(tr_(tip));
        b->setAutoRaise(true);
        b->setCheckable(checkable);
        b->setFocusPolicy(Qt::NoFocus);
        if (run) connect(b, &QToolButton::clicked, this, std::move(run));
        flow->addWidget(b);
        return b;
    };
    // A choice box; an item's data is its value as text, "" for none.
    const auto combo = [&](const QString &name, const char *tip,
                           QList<std::pair<QString, QString>> items,
                           std::function<void(const QString &)> run) {
        auto *box = new QComboBox(bar);
        box->setObjectName(name);
        box->setToolTip(tr_(tip));
        box->setFocusPolicy(Qt::NoFocus);
        for (const auto &[label, value] : items) box->addItem(label, value);
        // activated() fires when the user picks an entry and not on setCurrentIndex(), so
        // refreshToolbar() can move the boxes without writing the format back into the text.
        connect(box, &QComboBox::activated, this,
                [box, run](int index) { run(box->itemData(index).toString()); });
        flow->addWidget(box);
        return box;
    };
    // Null asks for an attribute to be taken away, so the default entry, whose data is empty,
    // removes the attribute instead of storing an empty value.
    const auto textOrNone = [](const QString &v) { return v.isEmpty() ? QJsonValue() : QJsonValue(v); };
    button(QStringLiteral("docUndo"), KvoGlyph::undo, "Visszavonás", false, [this] { edit_->undo(); });
    button(QStringLiteral("docRedo"), KvoGlyph::redo, "Újra", false, [this] { edit_->redo(); });
    fontBox_ = combo(QStringLiteral("docFont"), "Betűtípus",
                     {{QStringLiteral("Sans Serif"), QString()},
                      {QStringLiteral("Serif"), QStringLiteral("serif")},
                      {QStringLiteral("Monospace"), QStringLiteral("monospace")}},
                     [this, textOrNone](const QString &v) { toggleChar(QStringLiteral("font"), textOrNone(v)); });
    sizeBox_ = combo(QStringLiteral("docSize"), "Betűméret",
                     {{tr_("Kicsi"), QStringLiteral("small")},
                      {tr_("Normál"), QString()},
                      {tr_("Nagy"), QStringLiteral("large")},
                      {tr_("Óriás"), QStringLiteral("huge")}},
                     [this, textOrNone](const QString &v) { toggleChar(QStringLiteral("size"), textOrNone(v)); });
    // A checkable button has already flipped when clicked() arrives, so isChecked() is the state
    // the user wants: true sets the attribute, null removes it. The handler keeps the bare
    // pointer, so name has to be a string literal.
    const auto toggle = [this](const char *name) {
        return [this, name] {
            auto *b = toolbar_->findChild<QToolButton *>(QStringLiteral("doc_") + QLatin1String(name));
            toggleChar(QLatin1String(name), b && b->isChecked() ? QJsonValue(true) : QJsonValue());
        };
    };
    button(QStringLiteral("doc_bold"), KvoGlyph::formatBold, "Félkövér", true, toggle("bold"));
    button(QStringLiteral("doc_italic"), KvoGlyph::formatItalic, "Dőlt", true, toggle("italic"));
    button(QStringLiteral("doc_underline"), KvoGlyph::formatUnderline, "Aláhúzott", true,
           toggle("underline"));
    button(QStringLiteral("doc_strike"), KvoGlyph::formatStrike, "Áthúzott", true, toggle("strike"));
    button(QStringLiteral("doc_code"), KvoGlyph::codeTags, "Kód", true, toggle("code"));
    // These are two values of the one attribute "script", so choosing one replaces the other, and
    // refreshToolbar() then releases the other button.
    for (const auto &[value, glyph, tip] : {std::tuple{"sub", KvoGlyph::formatSubscript, "Alsó index"},
                                            std::tuple{"super", KvoGlyph::formatSuperscript, "Felső index"}}) {
        const QString key = QString::fromLatin1(value);
        button(QStringLiteral("doc_script_") + key, glyph, tip, true, [this, key] {
            auto *b = toolbar_->findChild<QToolButton *>(QStringLiteral("doc_script_") + key);
            toggleChar(QStringLiteral("script"), b && b->isChecked() ? QJsonValue(key) : QJsonValue());
        });
    }
    for (const auto &[name, glyph, tip] : {std::tuple{"color", KvoGlyph::formatColorText, "Szövegszín"},
                                           std::tuple{"background", KvoGlyph::formatColorFill, "Háttérszín"}}) {
        const QString key = QString::fromLatin1(name);
        QToolButton *b = button(QStringLiteral("doc_") + key, glyph, tip, false, {});
        connect(b, &QToolButton::clicked, this, [this, key, b] {
            launchBound(this, QStringLiteral("document colour"), [this, key, b] { return pickColour(key, b); });
        });
    }
    button(QStringLiteral("docClear"), KvoGlyph::formatClear, "Formázás törlése", false, [this] {
        QTextCursor c = edit_->textCursor();
        DeltaDocument::clearFormatting(c);
        edit_->setTextCursor(c);
        refreshToolbar();
    });
    headerBox_ = combo(QStringLiteral("docHeader"), "Címsor",
                       {{tr_("Normál"), QString()},
                        {tr_("Címsor 1"), QStringLiteral("1")},
                        {tr_("Címsor 2"), QStringLiteral("2")},
                        {tr_("Címsor 3"), QStringLiteral("3")}},
                       [this](const QString &v) {
                           // Headers are stored as numbers: the item data "2" becomes 2 here, and
                           // refreshToolbar() turns it back into text to find the entry.
                           toggleLine(QStringLiteral("header"), v.isEmpty() ? QJsonValue() : QJsonValue(v.toInt()));
                       });
    // The list buttons, like the two block buttons below, send their value whatever their checked
    // state. toggleLine() decides from the lines themselves whether to set or remove it, and
    // refreshToolbar() then corrects the button.
    for (const auto &[value, glyph, tip] :
         {std::tuple{"ordered", KvoGlyph::formatListNumbers, "Számozott lista"},
          std::tuple{"bullet", KvoGlyph::formatListBulleted, "Felsorolás"},
          std::tuple{"unchecked", KvoGlyph::checklist, "Ellenőrzőlista"}}) {
        const QString key = QString::fromLatin1(value);
        button(QStringLiteral("doc_list_") + key, glyph, tip, true,
               [this, key] { toggleLine(QStringLiteral("list"), key); });
    }
    button(QStringLiteral("doc_code-block"), KvoGlyph::codeBraces, "Kódblokk", true,
           [this] { toggleLine(QStringLiteral("code-block"), true); });
    button(QStringLiteral("doc_blockquote"), KvoGlyph::formatQuote, "Idézet", true,
           [this] { toggleLine(QStringLiteral("blockquote"), true); });
    button(QStringLiteral("docIndentIn"), KvoGlyph::formatIndentIncrease, "Behúzás növelése", false,
           [this] {
               QTextCursor c = edit_->textCursor();
               DeltaDocument::changeIndent(c, 1);
           });
    button(QStringLiteral("docIndentOut"), KvoGlyph::formatIndentDecrease, "Behúzás csökkentése",
           false, [this] {
               QTextCursor c = edit_->textCursor();
               DeltaDocument::changeIndent(c, -1);
           });
    button(QStringLiteral("doc_link"), KvoGlyph::link, "Hivatkozás", false, [this] {
        launchBound(this, QStringLiteral("document link"), [this] { return editLink(); });
    });
    button(QStringLiteral("docSearch"), KvoGlyph::search, "Keresés", true, [this] {
        searchBar_->setVisible(!searchBar_->isVisible());
        if (searchBar_->isVisible()) searchField_->setFocus();
    });
}

// textCursor() returns a copy, so it is set back after the change. The focus goes to the text so
// that typing continues there.
void DocEditorScreen::toggleChar(const QString &name, const QJsonValue &on) {
    QTextCursor c = edit_->textCursor();
    DeltaDocument::applyCharAttr(c, name, on);
    edit_->setTextCursor(c);
    edit_->setFocus();
    refreshToolbar();
}

// A line attribute the lines all have already is taken away; otherwise it is set on them all.
void DocEditorScreen::toggleLine(const QString &name, const QJsonValue &value) {
    // Looks at every line the selection touches, or the caret's line when nothing is selected. If
    // two of three lines are bullets, pressing bullet sets it on all three; a second press finds
    // it on all and removes it.
    QTextCursor c = edit_->textCursor();
    bool all = true;
    QTextBlock b = edit_->document()->findBlock(c.selectionStart());
    const QTextBlock last = edit_->document()->findBlock(c.selectionEnd());
    for (; b.isValid(); b = b.next()) {
        QJsonValue has = DeltaDocument::lineAttrs(b).value(name);
        // Ticked and open items share one button, so "checked" counts as "unchecked" here. A
        // checklist with some items ticked is then still a checklist throughout, and one press
        // removes it.
        if (name == QLatin1String("list") && has.toString() == QLatin1String("checked"))
            has = QStringLiteral("unchecked");
        if (has != value) all = false;
        if (b == last) break;
    }
    const bool isHeader = name == QLatin1String("header");
    // A header comes from a choice box, where picking the same entry again has to keep it, so it
    // is not toggled. The "Normál" entry sends null, which removes the header.
    DeltaDocument::applyLineAttr(c, name, (all && !isHeader) ? QJsonValue() : value);
    edit_->setTextCursor(c);
    edit_->setFocus();
    refreshToolbar();
}

// Sets the buttons and boxes to the character format at the caret and the attributes of its line.
// setChecked() does not emit clicked(), so mirroring the state runs no action. Buttons are found
// by object name, so one renamed in buildToolbar() would quietly stop following the text.
void DocEditorScreen::refreshToolbar() {
    if (!toolbar_) return;
    const QTextCursor c = edit_->textCursor();
    const QJsonObject chars = DeltaDocument::charAttrs(edit_->currentCharFormat(), c.block());
    const QJsonObject line = DeltaDocument::lineAttrs(c.block());
    for (const char *k : {"bold", "italic", "underline", "strike", "code"})
        if (auto *b = toolbar_->findChild<QToolButton *>(QStringLiteral("doc_") + QLatin1String(k)))
            b->setChecked(chars.contains(QLatin1String(k)));
    for (const char *k : {"sub", "super"})
        if (auto *b = toolbar_->findChild<QToolButton *>(QStringLiteral("doc_script_") + QLatin1String(k)))
            b->setChecked(chars.value(QLatin1String("script")).toString() == QLatin1String(k));
    QString list = line.value(QLatin1String("list")).toString();
    if (list == QLatin1String("checked")) list = QStringLiteral("unchecked");
    for (const char *k : {"ordered", "bullet", "unchecked"})
        if (auto *b = toolbar_->findChild<QToolButton *>(QStringLiteral("doc_list_") + QLatin1String(k)))
            b->setChecked(list == QLatin1String(k));
    for (const char *k : {"code-block", "blockquote"})
        if (auto *b = toolbar_->findChild<QToolButton *>(QStringLiteral("doc_") + QLatin1String(k)))
            b->setChecked(line.contains(QLatin1String(k)));
    const auto pick = [](QComboBox *box, const QJsonValue &v) {
        // Header 2 becomes "2" and finds "Címsor 2". A missing attribute gives an empty text,
        // which finds the entry with empty data. A value no entry has gives -1, raised to 0 so
        // that the box is not left blank.
        const QString text = v.isDouble() ? QString::number(v.toInt()) : v.toString();
        box->setCurrentIndex(std::max(0, box->findData(text)));
    };
    pick(fontBox_, chars.value(QLatin1String("font")));
    pick(sizeBox_, chars.value(QLatin1String("size")));
    pick(headerBox_, line.value(QLatin1String("header")));
}

// The parameters are taken by value because the coroutine goes on after the click that started it
// has returned. The colour is applied once the menu is closed, if an entry was chosen.
QCoro::Task<> DocEditorScreen::pickColour(QString name, QToolButton *button) {
    QPointer<DocEditorScreen> self(this);
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("docColourMenu"));
    // An empty result means that nothing was chosen, so the default colour needs a value of its
    // own; "none" is turned into null below.
    menu->addAction(tr_("Alapértelmezett"))->setData(QStringLiteral("none"));
    menu->addSeparator();
    for (const QRgb rgb : swatches()) {
        const QColor c = QColor::fromRgba(rgb);
        menu->addAction(swatch(c), c.name())->setData(c.name());
    }
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
    const QString value = co_await MenuChoice(menu);
    if (menu) menu->deleteLater();
    if (!self || value.isEmpty()) co_return;
    toggleChar(name, value == QLatin1String("none") ? QJsonValue() : QJsonValue(value));
}

QCoro::Task<> DocEditorScreen::editLink() {
    QPointer<DocEditorScreen> self(this);
    const QString current =
        DeltaDocument::charAttrs(edit_->currentCharFormat(), edit_->textCursor().block())
            .value(QLatin1String("link"))
            .toString();
    QCoro::Task<std::optional<QString>> asking = pool_dialogs::askText(
        this, QStringLiteral("docLinkDialog"), tr_("Hivatkozás"), current, tr_("Mentés"),
        QStringLiteral("https://"));
    const std::optional<QString> link = co_await asking;
    // No value means the dialog was cancelled, and the link stays as it is; an empty text goes on
    // and removes the link.
    if (!self || !link) co_return;
    toggleChar(QStringLiteral("link"), link->isEmpty() ? QJsonValue() : QJsonValue(*link));
}

// Marks every match and selects the next one from the caret. With an empty needle both are skipped
// and the call just clears the old marks.
void DocEditorScreen::find(bool backwards) {
    const QString needle = searchField_->text();
    QList<QTextEdit::ExtraSelection> marks;
    if (!needle.isEmpty()) {
        QTextCharFormat look;
        look.setBackground(QColor(0xFF, 0xE0, 0x82));
        // The search resumes after the previous match, so overlapping hits are not marked: "aa" in
        // "aaa" gives one mark.
        for (QTextCursor c = edit_->document()->find(needle); !c.isNull();
             c = edit_->document()->find(needle, c))
            marks << QTextEdit::ExtraSelection{c, look};
        const auto flags = backwards ? QTextDocument::FindBackward : QTextDocument::FindFlags();
        if (!edit_->find(needle, flags)) {
            // Past the end: from the other end again.
            QTextCursor c = edit_->textCursor();
            c.movePosition(backwards ? QTextCursor::End : QTextCursor::Start);
            edit_->setTextCursor(c);
            edit_->find(needle, flags);
        }
    }
    edit_->setExtraSelections(marks);
}

// Escape is taken only while the search bar is visible, where it also clears the marks; otherwise
// it goes on to QWidget like other keys.
void DocEditorScreen::keyPressEvent(QKeyEvent *event) {
    if (event->matches(QKeySequence::Find)) {
        searchBar_->show();
        searchField_->setFocus();
        searchField_->selectAll();
        return;
    }
    if (event->key() == Qt::Key_Escape && searchBar_->isVisible()) {
        searchBar_->hide();
        edit_->setExtraSelections({});
        edit_->setFocus();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- Saving and leaving

QCoro::Task<bool> DocEditorScreen::ask(QString objectName, QString question) {
    // The inner lambda captures nothing and takes its values as parameters. A coroutine's
    // parameters are copied into its frame, while captures would live in the lambda object, which
    // is gone after this statement although the coroutine is still waiting.
    QCoro::Task<bool> asking = [](QWidget *parent, QString name, QString text) -> QCoro::Task<bool> {
        QPointer<QDialog> dialog = new QDialog(parent);
        dialog->setObjectName(name);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setModal(true);
        auto *box = new QVBoxLayout(dialog);
        box->setContentsMargins(24, 20, 24, 16);
        auto *label = new QLabel(text, dialog);
        label->setObjectName(QStringLiteral("dialogText"));
        label->setWordWrap(true);
        label->setMinimumWidth(320);
        box->addWidget(label);
        AnswerButtons answers = addAnswerButtons(dialog, box, tr_("Igen"), QStringLiteral("noButton"),
                                                 QStringLiteral("yesButton"));
        answers.cancel->setText(tr_("Nem"));
        dialog->open();
        const int code = co_await DialogFinished(dialog.data());
        co_return code == QDialog::Accepted;
    }(this, objectName, question);
    const bool yes = co_await asking;
    co_return yes;
}

// Settles the name, asks where something would be replaced, uploads, and then removes the file
// under the old name. Success closes the page; a refused question or a failed upload leaves it
// open with its text and the button working again.
QCoro::Task<> DocEditorScreen::save() {
    if (saving_) co_return;
    QPointer<DocEditorScreen> self(this);
    // Set before the first wait, so a second click returns at once and back() refuses to leave.
    // After a successful save it stays set, since the page is closing.
    saving_ = true;
    saveBtn_->setEnabled(false);
    const QString file = fileNameFor(title_->text());
    StorageService storage = storage_;
    const QString folder = folder_;
    const auto stop = [&] {
        if (!self) return;
        saving_ = false;
        saveBtn_->setEnabled(true);
    };
    try {
        // Another file of that name would be replaced: the user says so first.
        if (file != fileName_.value_or(QString())) {
            // Reached for a new document or a changed name. A document opened as "a.kvodoc" and
            // still titled "a" skips the listing, because it replaces its own file.
            QCoro::Task<QList<StorageItem>> listing = storage.list(folder);
            const QList<StorageItem> there = co_await listing;
            if (!self) co_return;
            const bool exists = std::any_of(there.begin(), there.end(), [&](const StorageItem &e) {
                return !e.isFolder && e.name == file;
            });
            if (exists) {
                QCoro::Task<bool> asking = ask(QStringLiteral("docReplaceDialog"),
                                               file + tr_(" már létezik. Lecseréled?"));
                const bool yes = co_await asking;
                if (!self) co_return;
                if (!yes) {
                    stop();
                    co_return;
                }
            }
        }
        // A stored file that could not be read would be replaced by what the page shows.
        if (!readError_.isEmpty() && fileName_) {
            QCoro::Task<bool> asking =
                ask(QStringLiteral("docUnreadableDialog"),
                    tr_("A tárolt dokumentum nem volt olvasható. Felülírod a mostani szöveggel?"));
            const bool yes = co_await asking;
            if (!self) co_return;
            if (!yes) {
                stop();
                co_return;
            }
        }
        // The text is taken after the questions, just before the upload, whereas the file name was
        // fixed at the start.
        const QByteArray bytes = DeltaDocument::toJson(*edit_->document());
        QCoro::Task<> upload =
            storage.uploadBytes(folder, file, bytes, QStringLiteral("application/json"));
        co_await upload;
    } catch (...) {
        // A failed listing ends up here as well as a failed upload, so without a folder listing
        // nothing is written. The message is read inside the handler, where the exception is still
        // current.
        const QString error = errorText(std::current_exception());
        if (!self) co_return;
        stop();
        showSnackBar(window(), tr_("Mentés sikertelen: ") + error);
        co_return;
    }
    bool oldKept = false;
    const std::optional<QString> old = fileName_;
    // A changed name amounts to a rename. The old file goes only after the new one is stored, so a
    // failed upload leaves it in place. A failed removal does not undo the save; it is remembered
    // for the message at the end.
    if (old && *old != file) {
        try {
            QCoro::Task<> removal = storage.deleteFile(folder, *old);
            co_await removal;
        } catch (...) {
            oldKept = true;
        }
    }
    if (!self) co_return;
    // Taken before finish(), which hides the page and schedules its deletion; the message has to
    // appear on the window that remains.
    QWidget *win = parentWidget() ? parentWidget()->window() : nullptr;
    finish(true);
    if (oldKept && win)
        showSnackBar(win, tr_("Mentve; a régi fájl megmaradt: ") + *old);
}

// Leaves at once when nothing has changed and otherwise asks. Discard closes without saving, save
// hands over to save(), and any other way out of the dialog leaves the page open.
QCoro::Task<> DocEditorScreen::back() {
    if (saving_ || closing_) co_return;
    if (!hasChanges()) {
        finish(false);
        co_return;
    }
    QPointer<DocEditorScreen> self(this);
    QPointer<QDialog> dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("docLeaveDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    auto *box = new QVBoxLayout(dialog);
    box->setContentsMargins(24, 20, 24, 16);
    auto *label = new QLabel(tr_("A dokumentumon mentetlen változások vannak."), dialog);
    label->setObjectName(QStringLiteral("dialogText"));
    label->setWordWrap(true);
    box->addWidget(label);
    AnswerButtons answers = addAnswerButtons(dialog, box, tr_("Mentés"), QStringLiteral("cancelButton"),
                                             QStringLiteral("saveButton"));
    QPushButton *discard = answers.box->addButton(tr_("Elvetés"), QDialogButtonBox::DestructiveRole);
    discard->setObjectName(QStringLiteral("discardButton"));
    discard->setProperty(kvoButtonProperty, KvoButton::text);
    // A destructive button does not close the dialog by itself. It ends it with 2, a code apart
    // from QDialog's Rejected (0) and Accepted (1).
    connect(discard, &QPushButton::clicked, dialog.data(), [d = dialog.data()] { d->done(2); });
    dialog->open();
    const int code = co_await DialogFinished(dialog.data());
    if (!self) co_return;
    if (code == 2) {
        finish(false);
    } else if (code == QDialog::Accepted) {
        // save() closes the page itself when it succeeds; after an error or a refused question the
        // page stays open, so nothing follows here.
        QCoro::Task<> saving = save();
        co_await saving;
    }
}

// closing_ makes a second call do nothing, so closed() goes out once. The deletion is deferred
// because the coroutine that called this is a member of the page and still running.
void DocEditorScreen::finish(bool saved) {
    if (closing_) return;
    closing_ = true;
    hide();
    emit closed(saved);
    deleteLater();
}

// The page lies over its parent without a layout, so it copies the parent's size by hand and
// follows its theme. The events are only watched: the base call returns false, and the parent
// still handles them.
bool DocEditorScreen::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    if (watched == parentWidget() &&
        (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange))
        restyle();
    return QWidget::eventFilter(watched, event);
}

// Lays the page over the window as its child and waits until it closes; the result tells whether
// the document was saved. A page with an empty title starts in the title field, any other in the
// text.
QCoro::Task<bool> DocEditorScreen::open(QWidget *window, QString folder,
                                        std::optional<QString> fileName,
                                        std::optional<QByteArray> content, StorageService storage) {
    QPointer<DocEditorScreen> page =
        new DocEditorScreen(folder, fileName, content, std::move(storage), window);
    page->setGeometry(window->rect());
    window->installEventFilter(page);
    page->show();
    page->raise();
    if (page->title_->text().isEmpty())
        page->title_->setFocus();
    else
        page->edit_->setFocus();
    // Shared by the handler and this coroutine, so neither depends on the page for the result. The
    // handler is connected before the wait, and Qt calls slots in the order of connection, so the
    // value is stored before the coroutine goes on.
    auto saved = std::make_shared<bool>(false);
    QObject::connect(page.data(), &DocEditorScreen::closed, page.data(),
                     [saved](bool s) { *saved = s; });
    co_await awaitSignal(page.data(), &DocEditorScreen::closed);
    co_return *saved;
}
