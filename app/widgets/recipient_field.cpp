/*
 * Turns typed or picked recipients into removable chips beside a text input, with address-book
 * matches floating below. Typing runs keres(), which fills suggestions_ and opens the list through
 * nyit() or removes it through bezar(). Keys reach billentyu() through the event filter before the
 * input sees them. Enter, a comma, a clicked row or leaving the field leads to veglegesit(), which
 * adds to chips_; rebuild() makes the chip widgets anew from that list and szol() hands the owner
 * a copy of it. The floating list belongs to the window, so the field has to remove it itself.
 */
#include "widgets/recipient_field.h"

#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include "l10n/i18n_runtime.h"
#include "platform/mail/address_text.h"
#include "platform/mail/mime.h"
#include "services/mail/address_book.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"

namespace {

QString t(const char *hu) { return kestrova::tr(QString::fromUtf8(hu)); }

QFont sized(QFont f, qreal pt, int weight = QFont::Normal) {
    f.setPointSizeF(pt);
    f.setWeight(QFont::Weight(weight));
    return f;
}

// A chip text of a typed piece: a piece that reads as one mailbox is written again in the
// mailbox form (its name quoted where it needs it); anything else stays as typed.
QString normalised(const QString &piece) {
    // Bare addresses, several mailboxes and unreadable text keep their typed form. Rewriting the
    // rest matters because duplicates are found by comparing chip texts, so two spellings of one
    // mailbox can end as one text.
    const QList<mail::MailAddress> parsed = mail::parseAddressList(piece.toUtf8());
    if (parsed.size() != 1 || parsed.first().address.trimmed().isEmpty() || !piece.contains(QLatin1Char('<')))
        return piece;
    return mail::mailboxText(parsed.first().name, parsed.first().address);
}

}  // namespace

// Items left to right, wrapped onto new lines; the last item (the input) takes the rest of its
// line when that is at least its minimum width.
class FlowLayout : public QLayout {
public:
    FlowLayout(QWidget *parent, int hGap, int vGap) : QLayout(parent), hGap_(hGap), vGap_(vGap) {
        setContentsMargins(0, 0, 0, 0);
    }
    ~FlowLayout() override {
        while (QLayoutItem *item = takeAt(0)) delete item;
    }
    void addItem(QLayoutItem *item) override { items_.append(item); }
    void insertWidget(int index, QWidget *w) {
        addChildWidget(w);
        items_.insert(index, new QWidgetItem(w));
        invalidate();
    }
    int count() const override { return int(items_.size()); }
    QLayoutItem *itemAt(int i) const override { return i >= 0 && i < items_.size() ? items_[i] : nullptr; }
    QLayoutItem *takeAt(int i) override { return i >= 0 && i < items_.size() ? items_.takeAt(i) : nullptr; }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect &r) override {
        QLayout::setGeometry(r);
        arrange(r, true);
    }
    QSize sizeHint() const override { return minimumSize(); }
    QSize minimumSize() const override {
        QSize s;
        for (QLayoutItem *item : items_) s = s.expandedTo(item->minimumSize());
        return s;
    }

private:
    // Places the items or, with `place` false, only measures, so both answers come from the same
    // walk. With a width of 300, gaps of 5, chips 100 and 80 wide and an input of at least 160,
    // the input would end at 190 + 160 = 350 and moves to a new line, where it gets all 300. At
    // width 400 it stays and gets 210.
    int arrange(const QRect &r, bool place) const {
        int x = r.x(), y = r.y(), line = 0;
        for (qsizetype i = 0; i < items_.size(); ++i) {
            QLayoutItem *item = items_[i];
            if (item->isEmpty()) continue;
            QSize size = item->sizeHint();
            const bool last = i == items_.size() - 1;
            if (last) size.setWidth(std::max(item->minimumSize().width(), 1));
            // The first item of a line never wraps, so one wider than the line overhangs instead
            // of leaving an empty line above it. QRect::right() is x + width - 1, hence the + 1.
            if (x > r.x() && x + size.width() > r.right() + 1) {
                x = r.x();
                y += line + vGap_;
                line = 0;
            }
            if (last) size.setWidth(std::max(size.width(), r.right() + 1 - x));
            if (place) item->setGeometry(QRect(QPoint(x, y), size));
            x += size.width() + hGap_;
            line = std::max(line, size.height());
        }
        return y + line - r.y();
    }
    QList<QLayoutItem *> items_;
    int hGap_, vGap_;
};

// ---- Buborek

Buborek::Buborek(QString text, std::function<void()> onRemove, QWidget *parent) : QFrame(parent), text_(std::move(text)) {
    setObjectName(QStringLiteral("buborek"));
    setFocusPolicy(Qt::NoFocus);
    setStyleSheet(QStringLiteral("#buborek { border: 1px solid %1; border-radius: 11px; }").arg(KvoInk::line().name()));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(9, 2, 3, 2);
    row->setSpacing(2);
    auto *label = new QLabel(displayOf(text_), this);
    label->setFont(sized(font(), 12));
    label->setToolTip(text_);
    row->addWidget(label);
    auto *cross = new QToolButton(this);
    cross->setObjectName(QStringLiteral("buborekRemove"));
    cross->setAutoRaise(true);
    // A click on the cross must not take the focus from the input, since losing it would commit
    // the typed text.
    cross->setFocusPolicy(Qt::NoFocus);
    cross->setIcon(KvoIcons::icon(KvoGlyph::close, KvoInk::muted(), 12));
    cross->setFixedSize(18, 18);
    connect(cross, &QToolButton::clicked, this, [f = std::move(onRemove)] {
        if (f) f();
    });
    row->addWidget(cross);
}

QString Buborek::displayOf(const QString &text) {
    if (!text.contains(QLatin1Char('<'))) return text;
    const QString name = mail::mailboxNameOf(text);
    return name.isEmpty() ? text : name;
}

// ---- Talalat

Talalat::Talalat(Cimzett entry, bool highlighted, std::function<void()> onTap, QWidget *parent)
    : QFrame(parent), entry_(std::move(entry)), highlighted_(highlighted), onTap_(std::move(onTap)) {
    setObjectName(QStringLiteral("talalat"));
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    if (highlighted_) {
        // A palette tint, not a style sheet: a row is made on every keystroke.
        QPalette p = palette();
        QColor tint = p.color(QPalette::Highlight);
        tint.setAlpha(40);
        p.setColor(QPalette::Window, tint);
        setPalette(p);
        setAutoFillBackground(true);
    }
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 12, 6);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    if (!entry_.nev.isEmpty()) {
        auto *name = new QLabel(entry_.nev, this);
        name->setFont(sized(font(), 12.5, QFont::DemiBold));
        texts->addWidget(name);
    }
    auto *address = new QLabel(entry_.email, this);
    address->setFont(sized(font(), 11.5));
    KvoInk::follow(address, &KvoInk::muted);
    texts->addWidget(address);
    row->addLayout(texts, 1);
    if (!entry_.forras.isEmpty()) {
        auto *source = new QLabel(entry_.forras, this);
        source->setFont(sized(font(), 10));
        KvoInk::follow(source, &KvoInk::faint);
        row->addWidget(source);
    }
}

void Talalat::mousePressEvent(QMouseEvent *event) {
    // Acts on the press. The callback closes the list this row stands in, which works because
    // bezar() defers the deletion until control is back in the event loop.
    event->accept();
    if (onTap_) onTap_();
}

// ---- RecipientField

RecipientField::RecipientField(const QStringList &initial, std::function<void(QStringList)> onChanged,
                               AddressBook *book, QWidget *parent)
    : QWidget(parent), onChanged_(std::move(onChanged)), book_(book ? book : &AddressBook::instance()) {
    for (const QString &text : initial)
        for (const QString &piece : mail::splitAddressText(text)) chips_ << normalised(piece);
    flow_ = new FlowLayout(this, 5, 4);
    input_ = new QLineEdit(this);
    input_->setObjectName(QStringLiteral("recipientInput"));
    input_->setFrame(false);
    input_->setFont(sized(font(), 13));
    input_->setMinimumWidth(160);
    input_->installEventFilter(this);
    // The input enters the layout first and chips are inserted before it, so it stays the last
    // item, the one FlowLayout stretches.
    flow_->addWidget(input_);
    // textEdited fires for the user's edits alone, so clear() and setText() from code start no
    // search.
    connect(input_, &QLineEdit::textEdited, this, [this](const QString &text) { keres(text); });
    rebuild();
}

// The list is a child of the window and its rows call back into this field, so it is closed along
// with the field.
RecipientField::~RecipientField() { bezar(); }


QString RecipientField::chipOf(const Cimzett &entry) { return mail::mailboxText(entry.nev, entry.email); }

void RecipientField::rebuild() {
    // A chip's own cross may have started this: the old chips go once control returns.
    for (Buborek *b : std::as_const(bubbles_)) {
        flow_->removeWidget(b);
        b->hide();
        b->deleteLater();
    }
    bubbles_.clear();
    int at = 0;
    for (const QString &chip : chips_) {
        // Each callback holds a copy of its chip's text, not an index, as positions shift when
        // chips go.
        auto *b = new Buborek(chip, [this, chip] { remove(chip); }, this);
        flow_->insertWidget(at++, b);
        bubbles_ << b;
    }
    input_->setPlaceholderText(chips_.isEmpty() ? t("név vagy cím") : QString());
    updateGeometry();
}

void RecipientField::remove(const QString &text) {
    const qsizetype i = chips_.indexOf(text);
    if (i < 0) return;
    chips_.removeAt(i);
    rebuild();
    szol();
}

void RecipientField::szol() {
    if (onChanged_) onChanged_(QStringList(chips_));
}

void RecipientField::keres(const QString &text) {
    suggestions_ = book_ && !text.trimmed().isEmpty() ? book_->keres(text) : QList<Cimzett>();
    if (suggestions_.size() > AddressBook::kMaxSuggestions) suggestions_.resize(AddressBook::kMaxSuggestions);
    highlighted_ = 0;
    if (!suggestions_.isEmpty())
        nyit();
    else
        bezar();
}

void RecipientField::veglegesit(std::optional<QString> text) {
    const QStringList pieces = mail::splitAddressText(text.value_or(input_->text()));
    // Nothing to commit leaves the input, the list and the chips alone and sends no report.
    if (pieces.isEmpty()) return;
    bool added = false;
    for (const QString &piece : pieces) {
        const QString chip = normalised(piece);
        // Compared in chip form, and also against pieces added by this same call, so a text typed
        // twice with a comma between gives one chip.
        if (chips_.contains(chip)) continue;
        chips_ << chip;
        added = true;
    }
    // Cleared before the report: should the owner's callback move the focus, the focus-out branch
    // finds an empty input and does not commit again. The report goes out even when every piece
    // was a duplicate.
    input_->clear();
    suggestions_.clear();
    bezar();
    if (added) rebuild();
    szol();
}

void RecipientField::nyit() {
    QWidget *top = window();
    if (!top || !isVisible()) {
        bezar();
        return;
    }
    // The panel stays while it is shown; only its rows are made again.
    QFrame *panel = popup_;
    if (!panel || panel->parentWidget() != top) {
        bezar();
        panel = new QFrame(top);
        panel->setObjectName(QStringLiteral("recipientSuggestions"));
        panel->setFocusPolicy(Qt::NoFocus);
        panel->setAutoFillBackground(true);
        panel->setStyleSheet(QStringLiteral("#recipientSuggestions { border: 1px solid %1; border-radius: 8px; background: %2; }")
                                 .arg(KvoInk::line().name(), palette().color(QPalette::Base).name()));
        auto *rows = new QVBoxLayout(panel);
        rows->setContentsMargins(1, 4, 1, 4);
        rows->setSpacing(0);
        popup_ = panel;
    }
    // Rows are made again from the keyboard and the search only, never from a row's own click,
    // so the old ones can go at once.
    QLayout *rows = panel->layout();
    while (QLayoutItem *item = rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (qsizetype i = 0; i < suggestions_.size(); ++i) {
        const QString chip = chipOf(suggestions_[i]);
        rows->addWidget(new Talalat(suggestions_[i], i == highlighted_, [this, chip] { veglegesit(chip); }, panel));
    }
    placePopup();
    panel->show();
    panel->raise();
}

void RecipientField::placePopup() {
    if (!popup_) return;
    // In window coordinates, as the panel is the window's child. It starts at least 34 px below
    // the field's top, and lower when wrapped chips make the field taller: at height 60 it starts
    // 60 px down.
    const QPoint at = mapTo(window(), QPoint(0, std::max(34, height())));
    popup_->adjustSize();
    popup_->setGeometry(at.x(), at.y(), 420, popup_->sizeHint().height());
}

void RecipientField::bezar() {
    if (!popup_) return;
    QFrame *p = popup_;
    // Set to null first so that popup() reports the list gone at once and a nested call returns
    // early. suggestions_ is left alone; callers that drop the matches clear it themselves.
    popup_ = nullptr;
    p->hide();
    p->deleteLater();
}

void RecipientField::hideEvent(QHideEvent *event) {
    // Hiding the field does not hide a child of the window, so the list is closed here.
    bezar();
    QWidget::hideEvent(event);
}

bool RecipientField::billentyu(QKeyEvent *event) {
    // Repeats pass through to the input: a held Backspace empties the text and then stops instead
    // of eating the chips as well.
    if (event->type() != QEvent::KeyPress || event->isAutoRepeat()) return false;
    const int key = event->key();
    const bool matches = !suggestions_.isEmpty();
    const int n = int(suggestions_.size());
    if (matches && (key == Qt::Key_Down || key == Qt::Key_Up)) {
        // Wraps at both ends: with three matches, Up from 0 gives (0 + 2) % 3 = 2 and Down from 2
        // gives 3 % 3 = 0. nyit() then remakes the rows so that the tint moves.
        highlighted_ = (highlighted_ + (key == Qt::Key_Down ? 1 : n - 1)) % n;
        nyit();
        return true;
    }
    // Tab picks a match here; without matches it falls through, and when the focus then moves on,
    // the focus-out branch commits the typed text.
    if (matches && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Tab)) {
        veglegesit(chipOf(suggestions_[std::clamp(highlighted_, 0, n - 1)]));
        return true;
    }
    const bool command = event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && command) {
        // The dialog's send: what is typed counts as committed, and the key goes on.
        veglegesit();
        return false;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // With nothing typed, Enter is left to the dialog.
        if (input_->text().trimmed().isEmpty()) return false;
        veglegesit();
        return true;
    }
    // The key is consumed even when nothing is typed. The text test also catches a comma from a
    // key that reports another code.
    if (key == Qt::Key_Comma || event->text() == QLatin1String(",")) {
        veglegesit();
        return true;
    }
    if (key == Qt::Key_Escape && popup_) {
        suggestions_.clear();
        bezar();
        return true;
    }
    // Takes the last chip back as text to edit. The key is consumed, or the input would also
    // delete the final character just put there.
    if (key == Qt::Key_Backspace && input_->text().isEmpty() && !chips_.isEmpty()) {
        const QString last = chips_.takeLast();
        rebuild();
        input_->setText(last);
        input_->setCursorPosition(int(last.size()));
        szol();
        return true;
    }
    return false;
}

bool RecipientField::eventFilter(QObject *watched, QEvent *event) {
    if (watched == input_) {
        if (event->type() == QEvent::KeyPress && billentyu(static_cast<QKeyEvent *>(event))) return true;
        if (event->type() == QEvent::FocusOut) {
            bezar();
            // Leaving the field commits; a window that goes away or loses activation does not
            // (the text stays in the input for when the user comes back).
            const auto reason = static_cast<QFocusEvent *>(event)->reason();
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason && isVisible() &&
                !input_->text().trimmed().isEmpty())
                veglegesit();
        }
    }
    return QWidget::eventFilter(watched, event);
}
