/*
 * Shows the list of map documents and hosts the editor of the one that is open, as pages of a
 * single stack: a spinner until the first fetch ends, the list, and an editor added on demand.
 * load() fetches the documents into docs_ and rebuildList() turns them into cards, whose clicks
 * start the coroutines that open, copy or delete. Those that change the stored documents run
 * load() again instead of patching docs_. editor_ is the shared switch: while it is set, load()
 * leaves the visible page alone and open() does nothing.
 */
#include "screens/locmap/locmap_screen.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "l10n/i18n_runtime.h"
#include "platform/backend/backend_client.h"
#include "screens/locmap/locmap_editor_frame.h"
#include "services/frame/autosave.h"
#include "services/frame/run_reported.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/kvo_loader.h"
#include "theme/text_size.h"
#include "theme/theme.h"
#include "widgets/answer_buttons.h"
#include "widgets/dialog_wait.h"
#include "widgets/wheel_guard.h"

namespace {

// Unlike QColor::name(), this keeps the alpha: QColor(16, 32, 48, 128) gives
// "rgba(16,32,48,0.502)".
QString cssColor(const QColor &c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF(), 0, 'f', 3);
}

// A list row that opens its document on a click outside its buttons.
class DocRow : public QWidget {
public:
    std::function<void()> onClick;
    explicit DocRow(QWidget *parent) : QWidget(parent) {
        // A plain QWidget subclass paints no style sheet border or background without this
        // attribute, so the card's frame would be missing.
        setAttribute(Qt::WA_StyledBackground);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *e) override {
        // The position is tested because a release also arrives here after the pointer was dragged
        // off the row; letting go outside cancels the click. An unset onClick is allowed and does
        // nothing.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onClick)
            onClick();
    }
};

QToolButton *iconButton(QWidget *parent, const QString &name, KvoGlyph glyph, const QString &tip) {
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setAutoRaise(true);
    b->setIcon(KvoIcons::icon(glyph, KvoInk::text2(), 18));
    b->setIconSize(QSize(18, 18));
    b->setToolTip(tip);
    // The button has no text, so the tooltip doubles as the name a screen reader announces.
    b->setAccessibleName(tip);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

}  // namespace

// Uses the application-wide client when there is one; otherwise passes null, which gives a screen
// with an empty list that stores nothing.
LocmapScreen::LocmapScreen(QWidget *parent)
    : LocmapScreen(backend::BackendClient::hasInstance() ? &backend::BackendClient::instance()
                                                         : nullptr,
                   &Autosave::instance(), parent) {}

LocmapScreen::LocmapScreen(backend::BackendClient &client, Autosave *autosave, QWidget *parent)
    : LocmapScreen(&client, autosave, parent) {}

// The constructor the other two delegate to. It builds the loader and list pages first and starts
// load() last, since load() touches stack_, listPage_ and list_.
LocmapScreen::LocmapScreen(backend::BackendClient *client, Autosave *autosave, QWidget *parent)
    : QWidget(parent), client_(client), autosave_(autosave) {
    // A wheel over an unfocused drop-down, spin box or slider scrolls the page and stores nothing.
    guardWheelsWithin(this);
    setObjectName(QStringLiteral("LocmapScreen"));
    // Without a client svc_ stays empty. Each coroutine here checks it before doing anything,
    // which also guarantees that client_ is set where open() dereferences it.
    if (client_) svc_.emplace(*client_);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(this);
    root->addWidget(stack_);

    loader_ = new QWidget(stack_);
    auto *lc = new QVBoxLayout(loader_);
    lc->addStretch(1);
    auto *spinner = new KvoLoader(loader_, 82);
    lc->addWidget(spinner, 0, Qt::AlignCenter);
    lc->addStretch(1);
    stack_->addWidget(loader_);

    listPage_ = new QWidget(stack_);
    listPage_->setObjectName(QStringLiteral("locmapList"));
    auto *col = new QVBoxLayout(listPage_);
    col->setContentsMargins(24, 18, 24, 12);
    col->setSpacing(12);
    auto *header = new QHBoxLayout;
    auto *title = new QLabel(QStringLiteral("Map Planner"), listPage_);
    title->setObjectName(QStringLiteral("title"));
    QFont tf;
    tf.setFamilies({QStringLiteral("DINCondensed"), QStringLiteral("BarlowCondensed"), QStringLiteral("Poppins")});
    text_size::apply(tf, 30);
    tf.setBold(true);
    tf.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    title->setFont(tf);
    header->addWidget(title);
    header->addStretch(1);
    auto *create = new QPushButton(KvoIcons::icon(KvoGlyph::plus, Qt::white, 18),
                                   kestrova::tr(QStringLiteral("Új LocMap")), listPage_);
    create->setObjectName(QStringLiteral("newDocButton"));
    create->setProperty(kvoButtonProperty, KvoButton::filled);
    connect(create, &QPushButton::clicked, this,
            [this] { launchBound(this, QStringLiteral("new LocMap"), [this] { return newDoc(); }); });
    header->addWidget(create);
    col->addLayout(header);
    auto *scroll = new QScrollArea(listPage_);
    scroll->setObjectName(QStringLiteral("docList"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *inner = new QWidget(scroll);
    list_ = new QVBoxLayout(inner);
    list_->setContentsMargins(0, 0, 0, 0);
    list_->setSpacing(8);
    scroll->setWidget(inner);
    col->addWidget(scroll, 1);
    stack_->addWidget(listPage_);
    stack_->setCurrentWidget(loader_);
    if (client_) {
        runReported(load(), QStringLiteral("Map Planner list"));
    } else {
        // No fetch will run to end the loading state, so the empty list is shown right away.
        loading_ = false;
        rebuildList();
        stack_->setCurrentWidget(listPage_);
    }
}

LocmapScreen::~LocmapScreen() = default;

// Fetches the documents and redraws the list. A failed fetch ends here instead of reaching the
// caller, so newDoc() still goes on to open its document after one.
QCoro::Task<> LocmapScreen::load() {
    if (!svc_) co_return;
    // The screen can be destroyed while a coroutine waits, so members may be touched after a
    // co_await only once this pointer has been checked. The service is copied into the coroutine's
    // frame for the same reason: svc_ goes with the screen.
    QPointer<LocmapScreen> self(this);
    LocmapService svc = *svc_;
    std::optional<QList<LocmapDoc>> fetched;
    try {
        fetched = co_await svc.fetchDocs();
    } catch (...) {
        // The list stays as it was; no message.
    }
    if (!self) co_return;
    loading_ = false;
    // Empty only when the fetch threw; a successful fetch of no documents still replaces docs_.
    if (fetched) docs_ = *fetched;
    rebuildList();
    // A reload can finish while a document is open, and must not pull the user out of the editor.
    if (!editor_) stack_->setCurrentWidget(listPage_);
}

void LocmapScreen::rebuildList() {
    while (list_->count() > 0) {
        QLayoutItem *item = list_->takeAt(0);
        // Stretches are layout items without a widget, so this is null for them. takeAt() hands
        // over the item but not its widget, so the two are released separately; deleteLater()
        // keeps a card valid if one of its handlers is still running, and hide() removes it from
        // view meanwhile.
        if (QWidget *gone = item->widget()) {
            gone->hide();
            gone->deleteLater();
        }
        delete item;
    }
    if (docs_.isEmpty()) {
        auto *empty = new QLabel(kestrova::tr(QStringLiteral("Még nincs LocMap — kezdd az „Új LocMap\" gombbal.")));
        empty->setObjectName(QStringLiteral("emptyText"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setWordWrap(true);
        empty->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(KvoInk::muted())));
        // Stretches of 1 above and 2 below put the text a third of the way down: of 300 spare
        // pixels, about 100 go above it.
        list_->addStretch(1);
        list_->addWidget(empty);
        list_->addStretch(2);
        return;
    }
    for (const LocmapDoc &d : docs_) list_->addWidget(docCard(d));
    // Takes up the spare height, so that a few cards stay at the top at their own size.
    list_->addStretch(1);
}

// Builds one row without a parent; adding it to list_ gives it one.
QWidget *LocmapScreen::docCard(const LocmapDoc &doc) {
    auto *card = new DocRow(nullptr);
    card->setObjectName(QStringLiteral("docCard"));
    card->setProperty("docId", doc.id);
    // The id selector keeps the border on the card itself; a bare rule would be inherited by the
    // labels inside.
    card->setStyleSheet(QStringLiteral("#docCard { border: 1px solid %1; border-radius: 10px; }").arg(KvoInk::line().name()));
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(16, 10, 10, 10);
    row->setSpacing(12);
    auto *icon = new QLabel(card);
    icon->setPixmap(KvoIcons::pixmap(KvoGlyph::map, KvoInk::text2(), 24));
    row->addWidget(icon);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *label = new QLabel(doc.label(), card);
    label->setObjectName(QStringLiteral("docLabel"));
    QFont lf = label->font();
    lf.setWeight(QFont::DemiBold);
    label->setFont(lf);
    // Ignoring the width hint lets a long label be cut off instead of widening the card beyond the
    // scroll area.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto *sub = new QLabel((doc.shootDate.value_or(QString()) + QStringLiteral("  ·  ") + doc.status).trimmed(), card);
    sub->setObjectName(QStringLiteral("docSubtitle"));
    sub->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(KvoInk::muted())));
    sub->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(label);
    texts->addWidget(sub);
    row->addLayout(texts, 1);
    auto *copy = iconButton(card, QStringLiteral("versionButton"), KvoGlyph::copy,
                            kestrova::tr(QStringLiteral("Új verzió (másolat)")));
    // The handlers outlive this call, and `doc` refers into docs_, which load() replaces, so they
    // capture copies.
    const QString id = doc.id;
    connect(copy, &QToolButton::clicked, this, [this, id] {
        launchBound(this, QStringLiteral("LocMap version"), [this, id] { return newVersion(id); });
    });
    row->addWidget(copy);
    auto *del = iconButton(card, QStringLiteral("deleteButton"), KvoGlyph::bin, kestrova::tr(QStringLiteral("Törlés")));
    connect(del, &QToolButton::clicked, this, [this, doc] {
        launchBound(this, QStringLiteral("LocMap delete"), [this, doc] { return deleteDoc(doc); });
    });
    row->addWidget(del);
    auto *chevron = new QLabel(card);
    // Turning the downward glyph by -90 degrees makes it point right.
    chevron->setPixmap(KvoIcons::pixmap(KvoGlyph::chevronDown, KvoInk::faint(), 18).transformed(QTransform().rotate(-90)));
    row->addWidget(chevron);
    card->onClick = [this, id] {
        launchBound(this, QStringLiteral("LocMap open"), [this, id] { return open(id); });
    };
    return card;
}

// Asks for a title and day, creates the document, reloads the list and opens the new document.
// creating_ is held from the opening of the dialog until the insert ends, and is cleared on
// cancel, failure and success alike.
QCoro::Task<> LocmapScreen::newDoc() {
    if (creating_ || !svc_) co_return;  // a second tap while one is being made
    QPointer<LocmapScreen> self(this);
    auto *dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("newLocmapDialog"));
    dialog->setWindowTitle(kestrova::tr(QStringLiteral("Új LocMap dokumentum")));
    dialog->setMinimumWidth(360);
    auto *col = new QVBoxLayout(dialog);
    col->setSpacing(10);
    auto *heading = new QLabel(kestrova::tr(QStringLiteral("Új LocMap dokumentum")), dialog);
    QFont hf = text_size::sized(heading->font(), 18);
    hf.setBold(true);
    heading->setFont(hf);
    col->addWidget(heading);
    auto *titleField = new QLineEdit(dialog);
    titleField->setObjectName(QStringLiteral("titleField"));
    titleField->setPlaceholderText(kestrova::tr(QStringLiteral("Cím (pl. KASTÉLY)")));
    col->addWidget(titleField);
    auto *dayField = new QLineEdit(dialog);
    dayField->setObjectName(QStringLiteral("dayField"));
    dayField->setPlaceholderText(kestrova::tr(QStringLiteral("Forgatási nap (D…)")));
    // Only a hint for on-screen keyboards; other text can still be typed, so the number is checked
    // after the dialog.
    dayField->setInputMethodHints(Qt::ImhDigitsOnly);
    col->addWidget(dayField);
    AnswerButtons answer = addAnswerButtons(dialog, col, kestrova::tr(QStringLiteral("Létrehozás")),
                                            QStringLiteral("cancelButton"), QStringLiteral("createButton"));
    Q_UNUSED(answer);
    QString title, day;
    // The texts are copied out on acceptance because the dialog deletes itself on closing, and its
    // fields may be gone when the coroutine resumes.
    connect(dialog, &QDialog::accepted, dialog, [&title, &day, titleField, dayField] {
        title = titleField->text();
        day = dayField->text();
    });
    dialog->open();
    titleField->setFocus();
    creating_ = true;
    const int code = co_await DialogFinished(dialog);
    if (!self) co_return;
    if (code != QDialog::Accepted) {
        creating_ = false;
        co_return;
    }
    bool ok = false;
    // " 12 " gives 12; an empty field or "D3" leaves ok false, and the document is created without
    // a day.
    const int n = day.trimmed().toInt(&ok);
    LocmapService svc = *svc_;
    QString id;
    try {
        id = co_await svc.createDoc(title.trimmed(), ok ? std::optional<int>(n) : std::nullopt);
    } catch (...) {
        if (self) self->creating_ = false;
        // Rethrown after the flag is cleared, so the failure still reaches whoever started the
        // coroutine while the button works again.
        throw;
    }
    if (!self) co_return;
    creating_ = false;
    co_await load();
    if (!self) co_return;
    co_await open(id);  // the document just made, not whichever is newest
}

// Copies the document on the server and then refreshes the list; the copy is not opened. If the
// duplication throws, the reload is skipped.
QCoro::Task<> LocmapScreen::newVersion(QString docId) {
    if (!svc_) co_return;
    QPointer<LocmapScreen> self(this);
    LocmapService svc = *svc_;
    co_await svc.duplicateAsVersion(docId);
    if (!self) co_return;
    co_await load();
}

// Deletes only after the dialog is accepted. `doc` is taken by value, so it stays valid across the
// waits even when docs_ is replaced.
QCoro::Task<> LocmapScreen::deleteDoc(LocmapDoc doc) {
    if (!svc_) co_return;
    QPointer<LocmapScreen> self(this);
    auto *dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("deleteLocmapDialog"));
    dialog->setWindowTitle(kestrova::tr(QStringLiteral("LocMap törlése?")));
    auto *col = new QVBoxLayout(dialog);
    col->setSpacing(10);
    auto *heading = new QLabel(kestrova::tr(QStringLiteral("LocMap törlése?")), dialog);
    QFont hf = text_size::sized(heading->font(), 18);
    hf.setBold(true);
    heading->setFont(hf);
    col->addWidget(heading);
    auto *body = new QLabel(QStringLiteral("„") + doc.label() + QStringLiteral("\" ") +
                                kestrova::tr(QStringLiteral("véglegesen törlődik.")),
                            dialog);
    body->setObjectName(QStringLiteral("body"));
    body->setWordWrap(true);
    col->addWidget(body);
    AnswerButtons answer = addAnswerButtons(dialog, col, kestrova::tr(QStringLiteral("Törlés")),
                                            QStringLiteral("cancelButton"), QStringLiteral("deleteButton"));
    kvoDangerButton(answer.accept);
    dialog->open();
    const int code = co_await DialogFinished(dialog);
    if (!self || code != QDialog::Accepted) co_return;
    LocmapService svc = *svc_;
    co_await svc.deleteDoc(doc.id);
    if (!self) co_return;
    runReported(load(), QStringLiteral("Map Planner list"));
}

QCoro::Task<> LocmapScreen::open(QString docId) {
    if (!svc_) co_return;
    QPointer<LocmapScreen> self(this);
    if (editor_) co_return;
    LocmapService svc = *svc_;
    const std::optional<LocmapDoc> doc = co_await svc.fetchDoc(docId);
    // editor_ is tested again because two quick clicks can both pass the first test; whichever
    // fetch returns second finds an editor and stops. A document that was not found leaves the
    // list showing.
    if (!self || !doc || editor_) co_return;
    // The editor is a child of stack_, so it cannot outlive the screen its close callback
    // captures.
    editor_ = new LocmapEditor(*doc, [this] { closeEditor(); }, *client_, autosave_, stack_);
    stack_->addWidget(editor_);
    stack_->setCurrentWidget(editor_);
}

// Called by the editor itself, hence deleteLater() and not delete. editor_ is cleared before the
// reload so that load() may show the list and open() accepts the next document; the reload picks
// up what was changed in the editor.
void LocmapScreen::closeEditor() {
    if (!editor_) return;
    LocmapEditor *gone = editor_;
    editor_ = nullptr;
    stack_->setCurrentWidget(listPage_);
    stack_->removeWidget(gone);
    gone->deleteLater();  // its state flushes what is pending as it goes
    runReported(load(), QStringLiteral("Map Planner list"));
}
