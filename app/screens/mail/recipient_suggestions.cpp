/*
 * Offers address book entries in a list below a line edit and writes the chosen one into the text.
 * An edit runs refresh(), which cuts out the part being typed, queries the book, then fills,
 * places and shows the list. Keys reach the list through an event filter on the field, since focus
 * stays there, and both Enter and a click end in pick(). The entries in shown_ match the list's
 * rows by index while it is open and are dropped on closing.
 */
#include "screens/mail/recipient_suggestions.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>

#include "l10n/i18n_runtime.h"
#include "services/mail/address_book.h"
#include "theme/theme.h"

namespace {

// The source of an entry as the list names it.
QString sourceLabel(const QString &forras) {
    return forras.isEmpty() ? QString() : kestrova::tr(forras);
}

}  // namespace

RecipientSuggestions::RecipientSuggestions(QLineEdit *field, AddressBook *book)
    : QObject(field), field_(field), book_(book) {
    // Over the dialog rather than in a window of its own, so that typing stays in the field.
    list_ = new QListWidget(field->window());
    list_->setObjectName(QStringLiteral("recipientSuggestions"));
    // Taking the focus on a click would send the field a FocusOut, which closes the list and
    // empties shown_ before the click could be picked.
    list_->setFocusPolicy(Qt::NoFocus);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setFrameShape(QFrame::StyledPanel);
    list_->hide();
    connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) { pick(list_->row(item)); });
    // textEdited is not emitted by setText(), so filling the field from code does not open the
    // list.
    connect(field, &QLineEdit::textEdited, this, &RecipientSuggestions::refresh);
    field->installEventFilter(this);
}

RecipientSuggestions::~RecipientSuggestions() {
    // The list is the window's child, not this object's, so it would stay behind without this. The
    // pointer is null if the window has already deleted it.
    if (list_) list_->deleteLater();
}

qsizetype RecipientSuggestions::partStart(const QString &text) {
    qsizetype start = std::max(text.lastIndexOf(QLatin1Char(',')), text.lastIndexOf(QLatin1Char(';'))) + 1;
    while (start < text.size() && text[start].isSpace()) ++start;
    return start;
}

QString RecipientSuggestions::withPart(const QString &text, const QString &chosen) {
    QString before = text.left(partStart(text));
    // "a@x.hu," followed by the entry reads as a list: one blank after the separator.
    if (!before.isEmpty() && !before.back().isSpace()) before += QLatin1Char(' ');
    return before + chosen;
}

QListWidget *RecipientSuggestions::list() const {
    return list_;
}

bool RecipientSuggestions::isShown() const {
    return list_ && list_->isVisible();
}

int RecipientSuggestions::highlighted() const {
    return list_ ? list_->currentRow() : -1;
}

void RecipientSuggestions::refresh() {
    if (!field_ || !list_ || !book_ || picking_) return;
    const QString text = field_->text();
    shown_ = book_->keres(text.mid(partStart(text)));
    if (shown_.isEmpty()) {
        close();
        return;
    }
    // Raised over the form in the theme's colours (the theme may have changed since the last list).
    const KvoTokens &k = Kvo::t(field_);
    list_->setStyleSheet(QStringLiteral("QListWidget#recipientSuggestions { background: %1; color: %2; border: 1px solid %3;"
                                        " border-radius: 6px; padding: 2px; }"
                                        " QListWidget#recipientSuggestions::item { padding: 3px 6px; border-radius: 4px; }"
                                        " QListWidget#recipientSuggestions::item:selected { background: %4; color: %2; }")
                             .arg(QColor::fromRgba(k.surface).name(), QColor::fromRgba(k.text).name(),
                                  QColor::fromRgba(k.border).name(), QColor::fromRgba(k.selected).name()));
    list_->clear();
    for (const Cimzett &c : shown_) {
        const QString source = sourceLabel(c.forras);
        auto *item = new QListWidgetItem(source.isEmpty() ? c.kijelzo() : c.kijelzo() + QStringLiteral("   · ") + source, list_);
        item->setToolTip(c.kijelzo());
    }
    // The first row is current from the start, so Enter takes the top entry without an arrow key.
    list_->setCurrentRow(0);
    // Needs the rows in the list and shown_ filled, as the height comes from both.
    place();
    list_->show();
    list_->raise();
}

void RecipientSuggestions::place() {
    QWidget *window = list_->parentWidget();
    const QPoint below = field_->mapTo(window, QPoint(0, field_->height()));
    const int rowHeight = list_->sizeHintForRow(0) > 0 ? list_->sizeHintForRow(0) : field_->height();
    // Eight rows of 24 pixels with a frame of 1 give 192 + 2 + 6 = 200.
    const int height = rowHeight * static_cast<int>(shown_.size()) + 2 * list_->frameWidth() + 6;
    // In a window 500 wide, a field at x 250 gets a list 320 wide moved left to 180. If the window
    // is narrower than the list, x becomes 0 and the width is cut to the window's.
    const int width = std::max(field_->width(), 320);
    // Kept inside the dialog: it is a child of it.
    const int x = std::max(0, std::min(below.x(), window->width() - width));
    list_->setGeometry(x, below.y(), std::min(width, window->width()), height);
}

void RecipientSuggestions::move(int step) {
    const int n = list_->count();
    if (n == 0) return;
    // Adding n keeps the left side of % from going negative: up from row 0 of 5 is (0 - 1 + 5) % 5
    // = 4, and down from row 4 is 0.
    list_->setCurrentRow((list_->currentRow() + step + n) % n);
}

void RecipientSuggestions::pick(int row) {
    if (!field_ || row < 0 || row >= shown_.size()) return;
    // Built before close(), which empties shown_ and with it the entry.
    const QString text = withPart(field_->text(), shown_[row].kijelzo());
    close();
    field_->setText(text);
    field_->setCursorPosition(static_cast<int>(text.size()));
    // What a user's typing would have done: the composer notices the change (the list stays
    // closed: the chosen entry would match itself).
    picking_ = true;
    emit field_->textEdited(text);
    picking_ = false;
}

void RecipientSuggestions::close() {
    shown_.clear();
    if (list_) list_->hide();
}

bool RecipientSuggestions::eventFilter(QObject *watched, QEvent *event) {
    if (watched == field_ && event->type() == QEvent::FocusOut) close();
    // Keys are taken only while the list is open; otherwise Enter, Tab and Escape keep their usual
    // meaning in the dialog. Returning true below stops the key from reaching the field, so Tab
    // picks an entry instead of moving the focus.
    if (watched != field_ || event->type() != QEvent::KeyPress || !isShown()) return QObject::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    switch (key->key()) {
    case Qt::Key_Down:
        move(1);
        return true;
    case Qt::Key_Up:
        move(-1);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Tab:
        pick(list_->currentRow());
        return true;
    case Qt::Key_Escape:
        close();
        return true;
    default:
        return QObject::eventFilter(watched, event);
    }
}
