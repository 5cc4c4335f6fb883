/*
 * Shows the notes as a grouped list beside a plain text editor and saves what is typed after a
 * pause. NotesPane owns the notes; rebuild filters and groups them into the two lists that
 * NotesListModel reads by reference and NotesRowDelegate draws. An edit goes through onChanged
 * into the note and into NoteSaves, which sends the waiting texts one by one and keeps refused
 * ones. NoteSaves is shared, so a round under way outlives the pane. Code that resumes after a
 * wait checks that the pane still exists and looks notes up again by id, since load may have
 * replaced the list.
 */
#include "screens/todos/notes_pane.h"

#include <QAbstractListModel>
#include <QCoroSignal>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPaintEvent>
#include <QPainter>
#include <QTextBlockFormat>
#include <QTextEdit>
#include <QPushButton>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "platform/async/signal_wait.h"
#include "services/frame/autosave.h"
#include "services/frame/error_reporter.h"
#include "services/frame/run_reported.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/kvo_loader.h"
#include "theme/text_size.h"
#include "theme/theme.h"
#include "widgets/answer_buttons.h"
#include "widgets/dialog_wait.h"
#include "widgets/snack_bar.h"

namespace {

const QRgb kOrange = 0xFFFF9F0A;
const QRgb kGreen = 0xFF2E9E57;
const QRgb kSelected = 0xFFF7DE79;
// Stands for the pinned group while grouping. It shares a string variable with the translated day
// names, so it must not equal one of them.
const QString kPinKey = QStringLiteral("__pin");

// Marks of the icon font the shared glyph list does not name.
constexpr KvoGlyph kPinGlyph = KvoGlyph(0xF403);      // pin
constexpr KvoGlyph kPinOffGlyph = KvoGlyph(0xF404);   // pin-off
constexpr KvoGlyph kGroupGlyph = KvoGlyph(0xF00E);    // account-multiple
constexpr KvoGlyph kNoteOutline = KvoGlyph(0xF39B);   // note-outline

const char *const kMonths[] = {"január", "február", "március",   "április", "május",    "június",
                               "július", "augusztus", "szeptember", "október", "november", "december"};

// Takes 1 to 12 and does not check it, so the date it comes from has to be valid.
QString monthName(int month) {
    return kestrova::tr(QString::fromUtf8(kMonths[month - 1]));
}

// Calendar days from the time's date to today (negative for a time on a later day).
qint64 daysAgo(const QDateTime &time, const QDate &today) {
    // Dates are compared, not hours: a note from 23:50 yesterday is one day old at 00:10 today.
    // The conversion to local time comes first, as a stored time may fall on another date in its
    // own zone.
    return time.toLocalTime().date().daysTo(today);
}

// The text a note shows in the editor: a title of its own above the body.
QString editorText(const Note &n) {
    // A blank part is left out together with its line break, so a note with just a body does not
    // start with an empty line. onChanged compares the editor with this result to tell an edit
    // from a text that was merely set, so both have to build the text the same way.
    if (n.title.trimmed().isEmpty()) return n.body;
    if (n.body.trimmed().isEmpty()) return n.title;
    return n.title + QLatin1Char('\n') + n.body;
}

QToolButton *toolButton(const QString &name, QWidget *parent) {
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setAutoRaise(true);
    b->setIconSize(QSize(20, 20));
    return b;
}

}  // namespace

// ---- The list: group headers and note rows drawn by one delegate.

class NotesListModel : public QAbstractListModel {
public:
    // KindRole, PinRole and DividerRole are answered for headers and rows alike; the others belong
    // to note rows.
    enum Role { KindRole = Qt::UserRole + 1, IdRole, SecondRole, DividerRole, PinRole, SelectedRole, EmptyTitleRole };

    // Both lists belong to the pane and are held by reference, so they must outlive the model. An
    // entry's note number is an index into shown, which means that the two have to be refilled
    // together and followed by reset.
    NotesListModel(const QList<NotesPane::Entry> &entries, const QList<Note> &shown, QObject *parent)
        : QAbstractListModel(parent), entries_(entries), shown_(shown) {}

    // Drops all rows instead of announcing single changes, because the pane builds its lists anew.
    // The selection is handed over here too, as it is drawn from SelectedRole.
    void reset(std::optional<qint64> selected) {
        beginResetModel();
        selected_ = selected;
        endResetModel();
    }

    int rowCount(const QModelIndex &parent) const override {
        // A flat list: an item has no children, so a valid parent gives zero rows.
        return parent.isValid() ? 0 : int(entries_.size());
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override {
        if (!index.isValid()) return Qt::NoItemFlags;
        // Headers take no input at all. Rows are enabled but not selectable, which keeps the
        // view's own selection out of the way of the pane's selected_.
        return entries_.at(index.row()).kind == NotesPane::Entry::Row ? Qt::ItemIsEnabled : Qt::NoItemFlags;
    }

    QVariant data(const QModelIndex &index, int role) const override {
        if (!index.isValid() || index.row() >= entries_.size()) return {};
        const NotesPane::Entry &e = entries_.at(index.row());
        const bool header = e.kind == NotesPane::Entry::Header;
        switch (role) {
        case KindRole:
            return int(e.kind);
        case PinRole:
            return e.pin;
        case DividerRole:
            return e.divider;
        default:
            break;
        }
        // Headers must leave here, since e.note below is an index that has a meaning for rows
        // alone.
        if (header) return role == Qt::DisplayRole ? QVariant(e.text) : QVariant();
        const Note &n = shown_.at(e.note);
        switch (role) {
        case Qt::DisplayRole: {
            const QString title = n.displayTitle();
            return title.isEmpty() ? kestrova::tr(QStringLiteral("Új jegyzet")) : title;
        }
        case EmptyTitleRole:
            return n.displayTitle().isEmpty();
        case IdRole:
            return n.id;
        case SelectedRole:
            // With nothing selected the optional is empty and equals no id, so no row is marked.
            return selected_ == n.id;
        case SecondRole: {
            const QString snippet = n.snippet();
            // Worked out on each read, so a repaint after midnight moves a time on to the word for
            // yesterday without the notes being loaded again.
            return NotesPane::relIdo(n.updatedAt, QDate::currentDate()) + QStringLiteral("  ") +
                   (snippet.isEmpty() ? kestrova::tr(QStringLiteral("Nincs további szöveg")) : snippet);
        }
        default:
            return {};
        }
    }

private:
    const QList<NotesPane::Entry> &entries_;
    const QList<Note> &shown_;
    std::optional<qint64> selected_;
};

namespace {

class NotesRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static constexpr int kHeaderHeight = 30;
    static constexpr int kRowHeight = 54;

    // The width is left at 0 since the delegate paints to the width of the rectangle it is given.
    // The heights must match the offsets used in paint.
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override {
        const bool header = index.data(NotesListModel::KindRole).toInt() == NotesPane::Entry::Header;
        return {0, header ? kHeaderHeight : kRowHeight};
    }

    // Draws a header as one bold line and returns early; a note row gets its background, then the
    // divider, then two lines of text. Each path has to restore the painter it saved, because the
    // view goes on using it for the next row.
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        // The window's theme: the list's own palette is see-through.
        const KvoTokens &t = Kvo::t(option.widget ? option.widget->window() : nullptr);
        const QRect r = option.rect;
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        if (index.data(NotesListModel::KindRole).toInt() == NotesPane::Entry::Header) {
            QFont f = option.font;
            text_size::apply(f, 12);
            f.setWeight(QFont::Bold);
            p->setFont(f);
            int x = r.left() + 14;
            if (index.data(NotesListModel::PinRole).toBool()) {
                // The extra 3 pixels follow the text, which is centred below a 6 pixel gap. In a
                // 30 pixel header the icon starts at (30 - 14) / 2 + 3 = 11 and has its middle at
                // 18, and the text area from 6 to 30 has its middle at 18 as well.
                p->drawPixmap(x, r.top() + (r.height() - 14) / 2 + 3,
                              KvoIcons::pixmap(kPinGlyph, QColor::fromRgba(kOrange), 14));
                // The icon's 14 pixels and a gap of 4.
                x += 18;
            }
            p->setPen(QColor::fromRgba(t.text2));
            p->drawText(QRect(x, r.top() + 6, r.width() - x - 8, r.height() - 6),
                        Qt::AlignVCenter | Qt::AlignLeft, index.data(Qt::DisplayRole).toString());
            p->restore();
            return;
        }
        const bool selected = index.data(NotesListModel::SelectedRole).toBool();
        // The card is inset from the row, so the backgrounds of neighbouring rows stay 4 pixels
        // apart.
        const QRect card = r.adjusted(6, 2, -6, -2);
        if (selected) {
            p->setPen(Qt::NoPen);
            p->setBrush(QColor::fromRgba(kSelected));
            p->drawRoundedRect(card, 8, 8);
        } else if (option.state & QStyle::State_MouseOver) {
            p->setPen(Qt::NoPen);
            p->setBrush(QColor::fromRgba(t.surface2));
            p->drawRoundedRect(card, 8, 8);
        }
        // On the selected row the line would run along the yellow card, so it is left out there.
        if (index.data(NotesListModel::DividerRole).toBool() && !selected) {
            p->setPen(QPen(QColor::fromRgba(t.hairline), 1));
            p->drawLine(r.left() + 14, r.top(), r.right() - 14, r.top());
        }
        // Dark text on the yellow of the selected row, in both themes.
        const QColor main = selected ? QColor::fromRgba(0xFF1A1C20) : QColor::fromRgba(t.text);
        const QColor second = selected ? QColor::fromRgba(0xFF3F444C) : QColor::fromRgba(t.muted);
        const int textLeft = card.left() + 10;
        const int textWidth = card.width() - 20;
        QFont f = option.font;
        text_size::apply(f, 14);
        f.setWeight(QFont::DemiBold);
        p->setFont(f);
        const bool noTitle = index.data(NotesListModel::EmptyTitleRole).toBool();
        p->setPen(noTitle && !selected ? QColor::fromRgba(t.faint) : main);
        const QFontMetrics fm(f);
        p->drawText(QRect(textLeft, card.top() + 6, textWidth, fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    fm.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, textWidth));
        QFont s = option.font;
        text_size::apply(s, 12.5);
        p->setFont(s);
        p->setPen(second);
        const QFontMetrics sm(s);
        // Starts 2 pixels below the title line, which begins at 6 and is as high as its font. A
        // larger text size moves this line down, while the row height stays fixed.
        p->drawText(QRect(textLeft, card.top() + 8 + fm.height(), textWidth, sm.height()),
                    Qt::AlignLeft | Qt::AlignVCenter,
                    sm.elidedText(index.data(NotesListModel::SecondRole).toString(), Qt::ElideRight, textWidth));
        p->restore();
    }
};

}  // namespace

// ---- The editor's first line as the title.

ElsoSorCimController::ElsoSorCimController(QTextDocument *document) : QSyntaxHighlighter(document) {}

// Splits the text at its first line break, and the break stays with the second part so that the
// two joined give the input again. "Cím\nszöveg" becomes "Cím" and "\nszöveg"; without a break the
// second part is empty.
ElsoSorCimController::Span ElsoSorCimController::buildTextSpan(const QString &text) {
    const qsizetype br = text.indexOf(QLatin1Char('\n'));
    if (br < 0) return {text, {}};
    return {text.left(br), text.mid(br)};
}

// Works on its own copy of the font, so the caller's body font keeps its size.
QFont ElsoSorCimController::titleFont(QFont base) {
    text_size::apply(base, 22);
    base.setWeight(QFont::ExtraBold);
    return base;
}

// Called for one block at a time, and only block 0 gets the title font. Other blocks return
// without a format, which also clears the title look from a line that was pushed down by a new
// first line.
void ElsoSorCimController::highlightBlock(const QString &text) {
    if (currentBlock().blockNumber() != 0) return;
    QTextCharFormat title;
    // Based on the document's default font, so the title follows the editor's font family.
    title.setFont(titleFont(document()->defaultFont()));
    setFormat(0, int(text.size()), title);
}

// ---- Editor

NoteEditor::NoteEditor(QWidget *parent) : QTextEdit(parent) {
    // Pasted text loses its formatting, as a note is stored as plain text and the look comes from
    // the highlighter and the line heights.
    setAcceptRichText(false);
    // Line heights belong to the blocks and are not part of the text, so they are checked after
    // each change of content. The direct call below covers the first block of the still empty
    // document.
    connect(document(), &QTextDocument::contentsChange, this,
            [this](int position, int, int added) { keepLineHeights(position, added); });
    keepLineHeights(0, 0);
}

// Gives the first block the title's line height and the others the body's, touching just the
// blocks a change can have affected. It first collects those that are off and leaves when there
// are none, so ordinary typing inside a line changes no format and adds nothing to the undo
// history.
void NoteEditor::keepLineHeights(int position, int added) {
    // Setting a block format is itself a content change and calls this method again through the
    // signal; the flag ends that inner call.
    if (spacing_) return;
    QTextDocument *doc = document();
    // The blocks the change touched, the one after them (a removed line break moves a block up)
    // and the first block (a removed first line makes another block the title).
    QList<QTextBlock> blocks{doc->firstBlock()};
    // If this block is not met in the walk, the loop runs on to the end of the document, which
    // checks more blocks but misses none.
    const QTextBlock last = doc->findBlock(position + added);
    for (QTextBlock b = doc->findBlock(position); b.isValid(); b = b.next()) {
        blocks.append(b);
        if (b == last) {
            if (b.next().isValid()) blocks.append(b.next());
            break;
        }
    }
    QList<std::pair<QTextBlock, int>> wrong;
    for (const QTextBlock &b : blocks) {
        // Example: after Enter in the title the new second block inherits the title's height. It
        // now wants the body's, so it lands in the list.
        const int want = b.blockNumber() == 0 ? titleLineHeight : bodyLineHeight;
        const QTextBlockFormat f = b.blockFormat();
        if (f.lineHeightType() != QTextBlockFormat::ProportionalHeight || int(f.lineHeight()) != want)
            wrong.append({b, want});
    }
    if (wrong.isEmpty()) return;
    spacing_ = true;
    // The spacing is no step of its own to undo: it joins the edit that called for it, and with
    // nothing to undo (a text just set) it is kept out of the undo history.
    const bool fresh = doc->availableUndoSteps() == 0 && doc->isUndoRedoEnabled();
    if (fresh) doc->setUndoRedoEnabled(false);
    QTextCursor cursor(doc);
    // Joined to the user's edit, a single undo takes back the typed line break together with its
    // spacing.
    if (!fresh) cursor.joinPreviousEditBlock();
    else cursor.beginEditBlock();
    for (const auto &[block, want] : wrong) {
        QTextBlockFormat f;
        f.setLineHeight(want, QTextBlockFormat::ProportionalHeight);
        cursor.setPosition(block.position());
        // Merging sets the line height and leaves the block's other format properties as they are.
        cursor.mergeBlockFormat(f);
    }
    cursor.endEditBlock();
    // Has to be on again before the next keystroke, or the user's typing could not be undone.
    if (fresh) doc->setUndoRedoEnabled(true);
    spacing_ = false;
}

void NoteEditor::setHint(const QString &hint) {
    hint_ = hint;
    // The hint is painted by paintEvent and is no child widget, so a new text needs a repaint to
    // show.
    viewport()->update();
}

void NoteEditor::paintEvent(QPaintEvent *event) {
    QTextEdit::paintEvent(event);
    // The hint shows while the note is empty, where its first line will be (not over text an
    // input method is still composing).
    if (hint_.isEmpty() || !document()->isEmpty() || !textCursor().block().layout()->preeditAreaText().isEmpty())
        return;
    QPainter p(viewport());
    // Drawing stays inside the part that is being repainted.
    p.setClipRect(event->rect());
    p.setFont(hintFont());
    p.setPen(palette().color(QPalette::PlaceholderText));
    const int margin = int(document()->documentMargin());
    // Inset by the document's own margin, so the hint begins where the text will, and wraps at the
    // same right edge.
    const QRect area = viewport()->rect().adjusted(margin, margin, -margin, -margin);
    p.drawText(area, Qt::AlignTop | Qt::AlignLeading | Qt::TextWordWrap, hint_);
}

// ---- Saves

NoteSaves::NoteSaves(NotesService service) : service_(std::move(service)) {}

// Keeps one text per note. A newer text replaces the waiting one, so a fast typist causes no queue
// of outdated saves.
void NoteSaves::queue(qint64 id, const QString &title, const QString &body) {
    waiting_.insert(id, Text{title, body});
}

// For a note that no longer exists. If one of its saves is still on the way and is refused, drain
// finds no waiting text for it and does not mark it as failed again.
void NoteSaves::forget(qint64 id) {
    waiting_.remove(id);
    failed_.remove(id);
}

// Sends the waiting texts one after another until each has landed or been refused. There is one
// round at a time, so two saves of the same note cannot overtake each other. A refused save does
// not throw: the text stays waiting, the note counts as failed, and the next call tries again.
QCoro::Task<> NoteSaves::drain() {
    // The pane may close while the saves are on their way; they still land.
    const std::shared_ptr<NoteSaves> keep = shared_from_this();
    if (running_) {
        // The running round takes every text queued meanwhile.
        co_await awaitSignal(this, &NoteSaves::settled);
        co_return;
    }
    running_ = true;
    // The text each note was last tried with in this round: a refused one is not sent again
    // unless it changes.
    QHash<qint64, Text> tried;
    // The search starts anew after every save, because texts may have been queued or removed
    // during the wait and an iterator kept across it would not be valid.
    for (;;) {
        std::optional<qint64> next;
        for (auto it = waiting_.constBegin(); it != waiting_.constEnd(); ++it) {
            const auto seen = tried.constFind(it.key());
            // Example: "ab" is refused and stays waiting, so it is passed over for the rest of the
            // round. If the user types on and queues "abc", the texts differ and the note is sent
            // again. Without this check a refused text would keep the loop running for ever.
            if (seen != tried.constEnd() && seen->title == it->title && seen->body == it->body) continue;
            next = it.key();
            break;
        }
        if (!next) break;
        const qint64 id = *next;
        const Text sent = waiting_.value(id);
        tried.insert(id, sent);
        NotesService service = service_;
        bool landed = true;
        try {
            co_await service.save(id, sent.title, sent.body);
        } catch (...) {
            landed = false;
        }
        // Looked up after the wait, since the entry may hold a newer text by now or be gone.
        const auto now = waiting_.find(id);
        if (landed) {
            failed_.remove(id);
            // Removed only if it is still the text that was sent. Something typed meanwhile stays
            // waiting and is picked up by the next pass of the loop.
            if (now != waiting_.end() && now->title == sent.title && now->body == sent.body) waiting_.erase(now);
        } else if (now != waiting_.end()) {
            // A later successful save of the note clears the mark.
            failed_.insert(id);
        }
        // Sent after every attempt, landed or not, so the unsaved mark in the toolbar can appear
        // and vanish during a round.
        emit changed();
    }
    // Cleared before the signal, so that a caller woken by settled can start a round of its own.
    running_ = false;
    emit settled();
}

// ---- The pane

NotesPane::NotesPane(QWidget *parent)
    : NotesPane(NotesService(), nullptr, nullptr, parent) {}

// Null for the reporter or autosave means the shared instance. The widgets are built before the
// saver is registered and the first load starts, since both lead to code that uses them.
NotesPane::NotesPane(NotesService service, ErrorReporter *reporter, Autosave *autosave, QWidget *parent)
    : QWidget(parent),
      service_(service),
      reporter_(reporter ? reporter : &ErrorReporter::instance()),
      autosave_(autosave ? autosave : &Autosave::instance()),
      saves_(std::make_shared<NoteSaves>(service)) {
    setObjectName(QStringLiteral("notesPane"));
    // Starting a running timer restarts it, so a save goes out after a pause in typing and not at
    // each key.
    saveTimer_.setSingleShot(true);
    connect(&saveTimer_, &QTimer::timeout, this, [this] { startFlush(); });
    connect(saves_.get(), &NoteSaves::changed, this, [this] { refreshEditor(); });
    build();

    QPointer<NotesPane> self(this);
    std::weak_ptr<NoteSaves> weak = saves_;
    // The saver may be called when the pane is gone. It then goes to the saves directly, and if
    // those are gone too it returns a task that is done at once. Both are held weakly so that the
    // registration keeps neither alive.
    autosave_->registerSaver(this, QStringLiteral("Jegyzetek"), [self, weak]() -> QCoro::Task<> {
        if (self) return self->flush();
        if (const auto saves = weak.lock()) return saves->drain();
        return []() -> QCoro::Task<> { co_return; }();
    });
    launchBound(this, QStringLiteral("notes load"), [this] { return load(); }, reporter_);
}

// The flag is set first, because a guarded pointer to the pane still holds while this body runs.
// The saver is unregistered and the timer stopped before the last round starts, so neither reaches
// the pane from here on. The round itself holds the shared saves and no part of the pane.
NotesPane::~NotesPane() {
    closed_ = true;
    if (autosave_) autosave_->unregisterSaver(this);
    saveTimer_.stop();
    // What was typed last still goes out, counted by autosave so the program's end waits for it.
    const std::shared_ptr<NoteSaves> saves = saves_;
    if (autosave_) autosave_->keep(saves->drain(), QStringLiteral("note save"));
    else runReported(saves->drain(), QStringLiteral("note save"), reporter_);
}

// Needs the list column, the divider and the editor column in place, so build calls it last. The
// icons are pictures in a fixed colour, which is why refreshEditor has to make them again.
void NotesPane::applyColours() {
    const KvoTokens &t = Kvo::t(this);
    QPalette pal = listColumn_->palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(t.surface));
    listColumn_->setPalette(pal);
    QPalette dp = divider_->palette();
    dp.setColor(QPalette::Window, QColor::fromRgba(t.hairline));
    divider_->setPalette(dp);
    list_->viewport()->update();
    refreshEditor();
}

// Page 0 is the loader and page 1 the content; load switches by these numbers, so the order in
// which the pages are added matters. Both editor states and both list states are created here, and
// later code merely shows or hides them.
void NotesPane::build() {
    pages_ = new QStackedLayout(this);
    auto *loaderPage = new QWidget(this);
    auto *loaderBox = new QVBoxLayout(loaderPage);
    loaderBox->addStretch();
    loaderBox->addWidget(new KvoLoader(loaderPage, 82), 0, Qt::AlignCenter);
    loaderBox->addStretch();
    pages_->addWidget(loaderPage);

    auto *content = new QWidget(this);
    auto *columns = new QHBoxLayout(content);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);
    pages_->addWidget(content);

    // The list column.
    listColumn_ = new QWidget(content);
    listColumn_->setObjectName(QStringLiteral("notesListColumn"));
    listColumn_->setAutoFillBackground(true);
    auto *listBox = new QVBoxLayout(listColumn_);
    listBox->setContentsMargins(0, 10, 0, 8);
    listBox->setSpacing(6);
    auto *head = new QHBoxLayout;
    head->setContentsMargins(16, 0, 10, 0);
    auto *title = new QLabel(kestrova::tr(QStringLiteral("Jegyzetek")), listColumn_);
    QFont tf = title->font();
    text_size::apply(tf, 18);
    tf.setWeight(QFont::Bold);
    title->setFont(tf);
    head->addWidget(title);
    head->addStretch(1);
    QToolButton *add = toolButton(QStringLiteral("noteNew"), listColumn_);
    add->setToolTip(kestrova::tr(QStringLiteral("Új jegyzet")));
    add->setIcon(KvoIcons::icon(KvoGlyph::plus, KvoInk::text2(), 22));
    connect(add, &QToolButton::clicked, this,
            [this] { launchBound(this, QStringLiteral("note create"), [this] { return newNote(); }, reporter_); });
    head->addWidget(add);
    listBox->addLayout(head);

    searchField_ = new QLineEdit(listColumn_);
    searchField_->setObjectName(QStringLiteral("noteSearch"));
    searchField_->setPlaceholderText(kestrova::tr(QStringLiteral("Keresés")));
    searchField_->addAction(KvoIcons::icon(KvoGlyph::search, KvoInk::muted(), 18), QLineEdit::LeadingPosition);
    searchField_->setFixedHeight(32);
    // Filters the list at each key. The selection and the editor are left alone, so the open note
    // stays open even when the search hides its row.
    connect(searchField_, &QLineEdit::textChanged, this, [this](const QString &text) {
        search_ = text;
        rebuild();
    });
    auto *searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(12, 0, 12, 0);
    searchRow->addWidget(searchField_);
    listBox->addLayout(searchRow);

    // The model reads the pane's own lists, so rebuild fills them and resets the model instead of
    // passing data.
    model_ = new NotesListModel(entries_, shown_, this);
    list_ = new QListView(listColumn_);
    list_->setObjectName(QStringLiteral("noteList"));
    list_->setModel(model_);
    list_->setItemDelegate(new NotesRowDelegate(list_));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setMouseTracking(true);
    // Headers are 30 and rows 54 pixels high, so the view must not take the first item's height
    // for all.
    list_->setUniformItemSizes(false);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->viewport()->setAutoFillBackground(false);
    list_->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    connect(list_, &QListView::clicked, this, [this](const QModelIndex &index) {
        // A header carries no note id, so a click on one must not reach select.
        if (index.data(NotesListModel::KindRole).toInt() != Entry::Row) return;
        select(index.data(NotesListModel::IdRole).toLongLong());
    });
    listBox->addWidget(list_, 1);
    emptyText_ = new QLabel(listColumn_);
    emptyText_->setObjectName(QStringLiteral("notesEmpty"));
    emptyText_->setAlignment(Qt::AlignCenter);
    emptyText_->setWordWrap(true);
    emptyText_->setStyleSheet(QStringLiteral("color: %1; %2").arg(KvoInk::muted().name(QColor::HexArgb), text_size::css(13)));
    // Shares the place of the list with the same stretch; rebuild shows one of the two.
    listBox->addWidget(emptyText_, 1);
    footer_ = new QLabel(listColumn_);
    footer_->setObjectName(QStringLiteral("notesCount"));
    footer_->setContentsMargins(16, 0, 16, 0);
    footer_->setStyleSheet(QStringLiteral("color: %1; %2").arg(KvoInk::faint().name(QColor::HexArgb), text_size::css(12)));
    listBox->addWidget(footer_);
    columns->addWidget(listColumn_);

    divider_ = new QWidget(content);
    divider_->setFixedWidth(1);
    divider_->setAutoFillBackground(true);
    columns->addWidget(divider_);

    // The editor column: the placeholder, or the toolbar over the text.
    editorColumn_ = new QWidget(content);
    editorColumn_->setObjectName(QStringLiteral("notesEditorColumn"));
    auto *editorBox = new QVBoxLayout(editorColumn_);
    editorBox->setContentsMargins(0, 0, 0, 0);
    editorBox->setSpacing(0);
    placeholder_ = new QWidget(editorColumn_);
    placeholder_->setObjectName(QStringLiteral("notesPlaceholder"));
    auto *ph = new QVBoxLayout(placeholder_);
    ph->addStretch();
    auto *bigIcon = new QLabel(placeholder_);
    bigIcon->setPixmap(KvoIcons::pixmap(kNoteOutline, KvoInk::faint(), 64));
    ph->addWidget(bigIcon, 0, Qt::AlignCenter);
    auto *phText = new QLabel(kestrova::tr(QStringLiteral("Válassz egy jegyzetet, vagy írj újat.")), placeholder_);
    phText->setStyleSheet(QStringLiteral("color: %1; %2").arg(KvoInk::muted().name(QColor::HexArgb), text_size::css(14)));
    ph->addWidget(phText, 0, Qt::AlignCenter);
    ph->addStretch();
    editorBox->addWidget(placeholder_, 1);

    toolbar_ = new QWidget(editorColumn_);
    toolbar_->setObjectName(QStringLiteral("noteToolbar"));
    toolbar_->setFixedHeight(42);
    auto *bar = new QHBoxLayout(toolbar_);
    bar->setContentsMargins(8, 0, 8, 0);
    back_ = toolButton(QStringLiteral("noteBack"), toolbar_);
    back_->setToolTip(kestrova::tr(QStringLiteral("Vissza")));
    back_->setIcon(KvoIcons::icon(KvoGlyph::arrowLeft, KvoInk::text2(), 20));
    // An empty choice closes the note, which in the narrow layout brings the list back. The note's
    // text is sent on the way, as with any other change of selection.
    connect(back_, &QToolButton::clicked, this, [this] { select(std::nullopt); });
    bar->addWidget(back_);
    bar->addStretch(1);
    dateLabel_ = new QLabel(toolbar_);
    dateLabel_->setObjectName(QStringLiteral("noteDate"));
    dateLabel_->setStyleSheet(QStringLiteral("color: %1; %2").arg(KvoInk::faint().name(QColor::HexArgb), text_size::css(12)));
    bar->addWidget(dateLabel_);
    unsavedMark_ = new QLabel(kestrova::tr(QStringLiteral("Nincs mentve")), toolbar_);
    unsavedMark_->setObjectName(QStringLiteral("noteUnsaved"));
    unsavedMark_->setStyleSheet(QStringLiteral("color: #B3261E; font-weight: 700; %1").arg(text_size::css(12)));
    bar->addWidget(unsavedMark_);
    bar->addStretch(1);
    share_ = toolButton(QStringLiteral("noteShare"), toolbar_);
    connect(share_, &QToolButton::clicked, this, [this] {
        if (!selected_) return;
        // The id is fixed at the click, so the action stays with this note even if another one is
        // selected while it runs. The two buttons below do the same.
        launchBound(this, QStringLiteral("note share"), [this, id = *selected_] { return toggleMegoszt(id); }, reporter_);
    });
    bar->addWidget(share_);
    pin_ = toolButton(QStringLiteral("notePin"), toolbar_);
    connect(pin_, &QToolButton::clicked, this, [this] {
        if (!selected_) return;
        launchBound(this, QStringLiteral("note pin"), [this, id = *selected_] { return togglePin(id); }, reporter_);
    });
    bar->addWidget(pin_);
    delete_ = toolButton(QStringLiteral("noteDelete"), toolbar_);
    connect(delete_, &QToolButton::clicked, this, [this] {
        if (!selected_) return;
        launchBound(this, QStringLiteral("note delete"), [this, id = *selected_] { return deleteRow(id); }, reporter_);
    });
    bar->addWidget(delete_);
    editorBox->addWidget(toolbar_);

    editor_ = new NoteEditor(editorColumn_);
    editor_->setObjectName(QStringLiteral("noteEditor"));
    editor_->setFrameShape(QFrame::NoFrame);
    editor_->setHint(kestrova::tr(QStringLiteral("Írj ide — az első sor lesz a cím")));
    QFont ef = editor_->font();
    text_size::apply(ef, 14.5);
    editor_->setFont(ef);
    editor_->document()->setDocumentMargin(18);
    controller_ = new ElsoSorCimController(editor_->document());
    connect(editor_, &QTextEdit::textChanged, this, [this] { onChanged(); });
    editorBox->addWidget(editor_, 1);
    columns->addWidget(editorColumn_, 1);

    pages_->setCurrentIndex(0);
    // Fills the lists while there are no notes yet, so the labels and column visibility are set
    // before the first load ends.
    rebuild();
    applyColours();
    // A theme switch recolours the columns and the toolbar's icons in place.
    themeModePref().listen(this, [this] { applyColours(); });
}

// The pointer leads into notes_ and is good until that list changes. After a wait the note has to
// be found again.
Note *NotesPane::find(qint64 id) {
    for (Note &n : notes_)
        if (n.id == id) return &n;
    return nullptr;
}

// Null both when nothing is selected and when the selected id is not in the list, so callers need
// one check for the two cases.
const Note *NotesPane::selectedNote() const {
    if (!selected_) return nullptr;
    for (const Note &n : notes_)
        if (n.id == *selected_) return &n;
    return nullptr;
}

// Speaks of the selected note alone; other notes may still have texts waiting.
bool NotesPane::dirty() const {
    return selected_ && saves_->waiting(*selected_);
}

// Fetches all notes and puts them in place of the held ones. Each call takes a number. Say loads 1
// and 2 are on their way and 2 ends first: the shown number becomes 2, and when 1 ends it is lower
// and is dropped. A failed read leaves the held notes as they are but still takes the pane off the
// loader.
QCoro::Task<> NotesPane::load() {
    QPointer<NotesPane> self(this);
    const int number = ++loadStarted_;
    NotesService service = service_;
    QList<Note> fresh;
    bool read = true;
    try {
        fresh = co_await service.fetchAll();
    } catch (...) {
        read = false;
    }
    // A read that ends after a newer one was shown is dropped.
    if (!self || closed_ || number < loadShown_) co_return;
    loadShown_ = number;
    loading_ = false;
    if (read) {
        // A text not yet landed (typed, on its way or refused) stays over the fetched row.
        for (Note &n : fresh) {
            if (!saves_->waiting(n.id)) continue;
            if (const Note *mine = find(n.id)) {
                n.title = mine->title;
                n.body = mine->body;
                n.updatedAt = mine->updatedAt;
            }
        }
        // Comes after the loop above, which still reads the old notes. Pointers taken from the old
        // list are dead from here on.
        notes_ = std::move(fresh);
        // The open note may have been deleted or unshared elsewhere. Its text must leave the
        // editor too, or typing would go on without a note to put it in.
        if (selected_ && !find(*selected_)) {
            selected_.reset();
            setText(QString());
        }
    }
    pages_->setCurrentIndex(1);
    rebuild();
    refreshEditor();
    selectFirstSoon();
}

QList<Note> NotesPane::shown() const {
    return filterNotes(notes_, search_);
}

// Ignores case and spaces around the search; a blank search returns all notes. Title and body are
// searched as one text, so " HELY " finds a note titled "Új helyszín". The order of the notes is
// kept, which the grouping relies on.
QList<Note> NotesPane::filterNotes(const QList<Note> &notes, const QString &search) {
    const QString needle = search.trimmed().toLower();
    if (needle.isEmpty()) return notes;
    QList<Note> out;
    for (const Note &n : notes) {
        if ((n.title + QLatin1Char(' ') + n.body).toLower().contains(needle)) out.append(n);
    }
    return out;
}

// Pads to two digits with a zero: 7 gives "07" and 12 gives "12".
QString NotesPane::ket(int n) {
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

// The bounds are whole days. With today at 15 March 2023, 9 March is 6 days back and in the seven
// day group, 8 March is 7 back and in the thirty day group, 14 February is 29 back and still
// there, and 13 February is 30 back and falls under "2023. február".
QString NotesPane::csoportNev(const QDateTime &time, const QDate &today) {
    const qint64 d = daysAgo(time, today);
    // A time on a later day (a clock that ran ahead) counts as today.
    if (d <= 0) return kestrova::tr(QStringLiteral("Ma"));
    if (d == 1) return kestrova::tr(QStringLiteral("Tegnap"));
    if (d <= 6) return kestrova::tr(QStringLiteral("Előző 7 nap"));
    if (d <= 29) return kestrova::tr(QStringLiteral("Előző 30 nap"));
    const QDate date = time.toLocalTime().date();
    return QString::number(date.year()) + QStringLiteral(". ") + monthName(date.month());
}

// The same day limits as the group names up to six days: "14:05" today, then the word for
// yesterday, then "3 napja". From the seventh day on it is the full date, such as "2023. 03. 08.".
// A time on a later day shows as a clock time.
QString NotesPane::relIdo(const QDateTime &time, const QDate &today) {
    const QDateTime local = time.toLocalTime();
    const qint64 d = daysAgo(local, today);
    if (d <= 0) return ket(local.time().hour()) + QLatin1Char(':') + ket(local.time().minute());
    if (d == 1) return kestrova::tr(QStringLiteral("tegnap"));
    if (d <= 6) return QString::number(d) + QLatin1Char(' ') + kestrova::tr(QStringLiteral("napja"));
    const QDate date = local.date();
    return QString::number(date.year()) + QStringLiteral(". ") + ket(date.month()) + QStringLiteral(". ") +
           ket(date.day()) + QLatin1Char('.');
}

// The month is written out and the day has no leading zero, unlike in the list: "2023. március 8.,
// 09:05".
QString NotesPane::hosszuDatum(const QDateTime &time) {
    const QDateTime local = time.toLocalTime();
    const QDate date = local.date();
    return QString::number(date.year()) + QStringLiteral(". ") + monthName(date.month()) + QLatin1Char(' ') +
           QString::number(date.day()) + QStringLiteral("., ") + ket(local.time().hour()) + QLatin1Char(':') +
           ket(local.time().minute());
}

// Turns the notes into list entries with a header wherever the group changes. Two pinned notes and
// one from today give header, row, row with divider, header, row. Only neighbours are compared, so
// the input has to be ordered by group; a group that comes back later gets a second header.
QList<NotesPane::Entry> NotesPane::csoportositva(const QList<Note> &notes, const QDate &today) {
    QList<Entry> out;
    out.reserve(notes.size() + 8);
    QString previous;
    // The names are computed once per distinct day, not once per note.
    QDate lastDay;
    QString lastName;
    for (int i = 0; i < notes.size(); ++i) {
        const Note &n = notes.at(i);
        QString key;
        if (n.pinned) {
            key = kPinKey;
        } else {
            const QDate day = n.updatedAt.toLocalTime().date();
            // Notes of the same day follow each other, so remembering the last day is enough. The
            // empty name marks that none has been worked out yet.
            if (day != lastDay || lastName.isEmpty()) {
                lastDay = day;
                lastName = csoportNev(n.updatedAt, today);
            }
            key = lastName;
        }
        Entry row;
        row.kind = Entry::Row;
        // An index into the list passed in, so the entries are valid with exactly that list and
        // not with notes_.
        row.note = i;
        // The first row of a group has the header above it and needs no line.
        if (i > 0 && key == previous) {
            row.divider = true;
        } else {
            Entry header;
            header.kind = Entry::Header;
            header.pin = key == kPinKey;
            header.text = header.pin ? kestrova::tr(QStringLiteral("Kitűzöttek")) : key;
            out.append(header);
        }
        out.append(row);
        previous = key;
    }
    return out;
}

// Brings the list in step with notes_, the search and the selection. The entries hold indexes into
// shown_, so shown_ is set first, and the model is reset after both. Call it after any change to
// notes_.
void NotesPane::rebuild() {
    shown_ = shown();
    entries_ = csoportositva(shown_, QDate::currentDate());
    model_->reset(selected_);
    const bool none = shown_.isEmpty();
    list_->setVisible(!none);
    emptyText_->setVisible(none);
    // Trimmed like the search itself, so a search of spaces that matches nothing says that there
    // are no notes, not that nothing was found.
    emptyText_->setText(search_.trimmed().isEmpty()
                            ? kestrova::tr(QStringLiteral("Nincs jegyzet. A + gombbal írj egyet."))
                            : kestrova::tr(QStringLiteral("Nincs találat.")));
    // Counts the notes that pass the search, not all the notes held.
    footer_->setText(QString::number(shown_.size()) + QLatin1Char(' ') + kestrova::tr(QStringLiteral("jegyzet")));
    layoutColumns();
}

// Updates what surrounds the text and never the text itself, so it can run at each key without
// moving the cursor.
void NotesPane::refreshEditor() {
    const Note *n = selectedNote();
    placeholder_->setVisible(!n);
    toolbar_->setVisible(n);
    editor_->setVisible(n);
    if (!n) return;
    dateLabel_->setText(hosszuDatum(n->updatedAt));
    // Shown for a refused save only; a text that is merely waiting for the timer does not raise
    // it.
    unsavedMark_->setVisible(saves_->failed(n->id));
    if (n->sajat) {
        share_->setEnabled(true);
        share_->setIcon(n->megosztott ? KvoIcons::icon(kGroupGlyph, QColor::fromRgba(kGreen), 20)
                                      : KvoIcons::icon(KvoGlyph::lock, KvoInk::muted(), 20));
        share_->setToolTip(n->megosztott
                               ? kestrova::tr(QStringLiteral("Megosztva a stábbal — kattints a visszavonáshoz"))
                               : kestrova::tr(QStringLiteral("Csak te látod — megosztás a stábbal")));
    } else {
        // Someone else's shared note: a plain mark, no action.
        share_->setEnabled(false);
        share_->setIcon(KvoIcons::icon(kGroupGlyph, KvoInk::muted(), 20));
        share_->setToolTip(kestrova::tr(QStringLiteral("A stáb megosztott jegyzete")));
    }
    pin_->setIcon(n->pinned ? KvoIcons::icon(kPinGlyph, QColor::fromRgba(kOrange), 20)
                            : KvoIcons::icon(kPinOffGlyph, KvoInk::muted(), 20));
    pin_->setToolTip(n->pinned ? kestrova::tr(QStringLiteral("Kitűzés levétele")) : kestrova::tr(QStringLiteral("Kitűzés")));
    delete_->setIcon(KvoIcons::icon(KvoGlyph::bin, KvoInk::muted(), 20));
    delete_->setEnabled(n->sajat);
    delete_->setToolTip(n->sajat ? kestrova::tr(QStringLiteral("Törlés"))
                                 : kestrova::tr(QStringLiteral("Csak a jegyzet gazdája törölheti")));
}

// From kWideFrom on, both columns are visible. Below it there is room for one: the editor when a
// note is selected, else the list. The back button is the way out of the editor there, so the wide
// layout hides it.
void NotesPane::layoutColumns() {
    const bool wide = width() >= kWideFrom;
    const bool editing = selectedNote() != nullptr;
    if (wide) {
        listColumn_->setFixedWidth(300);
        listColumn_->show();
        divider_->show();
        editorColumn_->show();
    } else {
        // Undoes the fixed width of 300 that the wide layout sets as both minimum and maximum.
        listColumn_->setMinimumWidth(0);
        listColumn_->setMaximumWidth(QWIDGETSIZE_MAX);
        listColumn_->setVisible(!editing);
        divider_->hide();
        editorColumn_->setVisible(editing);
    }
    back_->setVisible(!wide);
}

void NotesPane::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    layoutColumns();
    // Widening the pane shows an editor column that was hidden, so it may now need a first note.
    selectFirstSoon();
}

void NotesPane::selectFirstSoon() {
    // The narrow layout is left out because a selection would cover the list with the editor
    // before the user has chosen anything.
    if (loading_ || selected_ || notes_.isEmpty() || width() < kWideFrom) return;
    // After the frame is drawn, when the pane is still open and still has no selection.
    QTimer::singleShot(0, this, [this] {
        if (closed_ || selected_ || notes_.isEmpty() || width() < kWideFrom) return;
        select(notes_.first().id);
    });
}

// Setting the text fires textChanged at once, inside this call. The flag tells onChanged that the
// change does not come from the user.
void NotesPane::setText(const QString &text) {
    settingText_ = true;
    editor_->setPlainText(text);
    settingText_ = false;
}

// The order matters: the old note's text is sent, the selection moves, and then the editor gets
// the new text, so it is never taken for an edit of the note before. An id that is not in the list
// counts as no selection.
void NotesPane::select(std::optional<qint64> id) {
    // The note left is saved first; the pane does not wait for it.
    startFlush();
    editor_->clearFocus();
    selected_ = id && find(*id) ? id : std::nullopt;
    const Note *n = selectedNote();
    setText(n ? editorText(*n) : QString());
    model_->reset(selected_);
    layoutColumns();
    refreshEditor();
}

// Takes an edit into the held note, queues it for saving and restarts the timer. The note in
// notes_ is changed at once, so the list shows the new title and time before anything is sent.
void NotesPane::onChanged() {
    // Setting the text of a chosen note is no edit.
    if (settingText_ || !selected_) return;
    Note *n = find(*selected_);
    if (!n) return;
    const QString text = editor_->toPlainText();
    // The signal also comes when just the formatting changes, as from the line heights, and that
    // must not queue a save.
    if (text == editorText(*n)) return;
    // The whole text goes into the body; the first line shows as the title.
    n->title.clear();
    n->body = text;
    n->updatedAt = QDateTime::currentDateTime();
    saves_->queue(n->id, n->title, n->body);
    rebuild();
    refreshEditor();
    // Counted from the latest key, since each edit starts the timer over.
    saveTimer_.start(saveDelayMs);
}

void NotesPane::startFlush() {
    // Counted by autosave while on its way, so the program's end waits for it.
    if (autosave_) autosave_->keep(flush(), QStringLiteral("note save"));
    else runReported(flush(), QStringLiteral("note save"), reporter_);
}

// Saves now instead of waiting for the timer. The pane may be destroyed during the wait, so the
// saves are held in the coroutine and no member is touched afterwards.
QCoro::Task<> NotesPane::flush() {
    saveTimer_.stop();
    const std::shared_ptr<NoteSaves> saves = saves_;
    co_await saves->drain();
}

// Needs no live pane: both targets come as guarded pointers, so an error is still reported after
// the pane is closed, just without a message on the window.
void NotesPane::failedChange(QPointer<NotesPane> pane, QPointer<ErrorReporter> reporter,
                             std::exception_ptr error, const QString &where) {
    if (pane) showSnackBar(pane->window(), kestrova::tr(QStringLiteral("A módosítás nem sikerült.")));
    if (reporter) reporter->reportEscaped(error, where);
}

// The note is created on the backend first, because its id comes from there. The note open until
// now is sent before that.
QCoro::Task<> NotesPane::newNote() {
    QPointer<NotesPane> self(this);
    QPointer<ErrorReporter> reporter(reporter_);
    startFlush();
    NotesService service = service_;
    Note made;
    try {
        made = co_await service.create();
    } catch (...) {
        failedChange(self, reporter, std::current_exception(), QStringLiteral("note create"));
        co_return;
    }
    if (!self || closed_) co_return;
    // Must be in notes_ before select, which treats an unknown id as no selection. The focus comes
    // last, when the editor is visible.
    notes_.prepend(made);
    rebuild();
    select(made.id);
    editor_->setFocus();
}

// Asks first, deletes on the backend, and takes the note out of the list only when that has
// worked, so a failure has nothing to put back.
QCoro::Task<> NotesPane::deleteRow(qint64 id) {
    QPointer<NotesPane> self(this);
    QPointer<ErrorReporter> reporter(reporter_);
    const Note *n = find(id);
    // Only the owner deletes; the button is disabled for anyone else.
    if (!n || !n->sajat) co_return;
    // Copied now; the note pointer must not be used once the dialog has been waited for.
    const QString title = n->displayTitle();
    // The dialog is a child of the pane and goes with it, so it may be gone when the wait ends.
    // The guarded pointer covers that.
    QPointer<QDialog> ask = new QDialog(this);
    ask->setObjectName(QStringLiteral("noteDeleteDialog"));
    ask->setWindowTitle(kestrova::tr(QStringLiteral("Jegyzet törlése?")));
    auto *column = new QVBoxLayout(ask);
    auto *head = new QLabel(kestrova::tr(QStringLiteral("Jegyzet törlése?")), ask);
    QFont hf = head->font();
    text_size::apply(hf, 16);
    hf.setWeight(QFont::Bold);
    head->setFont(hf);
    column->addWidget(head);
    auto *text = new QLabel(title.isEmpty() ? kestrova::tr(QStringLiteral("Ez a jegyzet véglegesen törlődik."))
                                            : QStringLiteral("„") + title + QStringLiteral("\" ") +
                                                  kestrova::tr(QStringLiteral("véglegesen törlődik.")),
                            ask);
    text->setWordWrap(true);
    column->addWidget(text);
    kvoDangerButton(addAnswerButtons(ask, column, kestrova::tr(QStringLiteral("Törlés")),
                                     QStringLiteral("noteDeleteCancel"), QStringLiteral("noteDeleteConfirm"))
                        .accept);
    ask->resize(380, ask->sizeHint().height());
    ask->open();
    const int code = co_await DialogFinished(ask.data());
    if (ask) ask->deleteLater();
    // Closing the dialog in any way other than the delete button keeps the note.
    if (!self || closed_ || code != QDialog::Accepted) co_return;
    NotesService service = service_;
    try {
        co_await service.deleteRow(id);
    } catch (...) {
        failedChange(self, reporter, std::current_exception(), QStringLiteral("note delete"));
        co_return;
    }
    if (!self || closed_) co_return;
    notes_.removeIf([id](const Note &note) { return note.id == id; });
    // Otherwise a text still waiting would be sent for a note that no longer exists.
    saves_->forget(id);
    // Checked after the waits, because another note may have been selected in the meantime and its
    // text must stay.
    if (selected_ == id) {
        selected_.reset();
        setText(QString());
    }
    rebuild();
    refreshEditor();
    selectFirstSoon();
}

// The second argument chooses the flag: true is the pin, false is sharing.
QCoro::Task<> NotesPane::togglePin(qint64 id) {
    co_await toggleFlag(id, true);
}

QCoro::Task<> NotesPane::toggleMegoszt(qint64 id) {
    co_await toggleFlag(id, false);
}

// Shows the new state at once, sends it, and puts it back if the backend refuses. Sharing is for
// the note's owner, while a pin can be set on any note in the list.
QCoro::Task<> NotesPane::toggleFlag(qint64 id, bool pin) {
    QPointer<NotesPane> self(this);
    QPointer<ErrorReporter> reporter(reporter_);
    Note *n = find(id);
    if (!n || (!pin && !n->sajat)) co_return;
    // Fixed before the first wait, so the request, the message and the way back all speak of the
    // same state, whatever a reload does to the note meanwhile.
    const bool value = !(pin ? n->pinned : n->megosztott);
    (pin ? n->pinned : n->megosztott) = value;
    rebuild();
    refreshEditor();
    // What waits for the save timer lands before the reload reads the row back.
    co_await flush();
    if (!self || closed_) co_return;
    NotesService service = service_;
    try {
        if (pin) co_await service.setPinned(id, value);
        else co_await service.setMegosztott(id, value);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // The flag goes back to what the backend still holds.
        if (self) {
            // Found again by id, as the pointer from the start may lead into a list that has since
            // been replaced.
            if (Note *back = self->find(id)) (pin ? back->pinned : back->megosztott) = !value;
            self->rebuild();
            self->refreshEditor();
        }
        failedChange(self, reporter, error, pin ? QStringLiteral("note pin") : QStringLiteral("note share"));
        co_return;
    }
    if (!self || closed_) co_return;
    // A pin is visible on the row, while sharing changes who can see the note, so it gets a
    // message.
    if (!pin)
        showSnackBar(window(),
                     value ? kestrova::tr(QStringLiteral("Megosztva a stábbal — a projekt tagjai látják és szerkeszthetik."))
                           : kestrova::tr(QStringLiteral("Már csak te látod ezt a jegyzetet.")));
    // The change may have moved the note to another group, so the list is read again in the order
    // the backend gives.
    co_await load();
}
