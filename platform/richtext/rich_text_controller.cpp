/*
 * Applies delta attributes to a QTextDocument through one stored cursor, leaving the conversion to
 * DeltaDocument and the reuse of unchanged lines to DeltaReader. Document edits reach notify
 * through contentsChanged; it emits changed, then runs the listeners. Methods that work on the
 * stored cursor also call notify themselves, so one call may notify more than once.
 */
#include "platform/richtext/rich_text_controller.h"

#include <QTextBlock>
#include <QTextDocument>
#include <algorithm>

#include "platform/richtext/delta_document.h"

// doc_ is declared before cursor_, so the document exists when the cursor is built on it and is
// destroyed after it.
RichTextController::RichTextController(QObject *parent)
    : QObject(parent), doc_(std::make_unique<QTextDocument>()), cursor_(doc_.get()) {
    connect(doc_.get(), &QTextDocument::contentsChanged, this, &RichTextController::notify);
}

RichTextController::~RichTextController() = default;

std::unique_ptr<RichTextController> RichTextController::fromDelta(const QJsonArray &ops) {
    auto c = std::make_unique<RichTextController>();
    {
        const QSignalBlocker quiet(c->doc_.get());
        DeltaDocument::fromDelta(ops, *c->doc_);
    }
    c->cursor_ = QTextCursor(c->doc_.get());
    return c;
}

QJsonArray RichTextController::delta() const { return DeltaReader::delta(lines()); }

DeltaReader::Lines RichTextController::lines() const { return reader_.read(*doc_); }

QString RichTextController::plainText() const {
    QString text = doc_->toPlainText();
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

RichTextController::Selection RichTextController::selection() const {
    return {cursor_.selectionStart(), cursor_.selectionEnd()};
}

void RichTextController::setSelection(int start, int end) {
    // characterCount includes the closing paragraph break: "hello" counts 6, so 5 is the last
    // offset a cursor can take; an empty document counts 1 and gives 0.
    const int last = std::max(0, doc_->characterCount() - 1);
    start = std::clamp(start, 0, last);
    end = std::clamp(end, 0, last);
    // A repeated call emits nothing, so a widget kept in step does not bounce the same selection
    // back and forth.
    if (cursor_.anchor() == start && cursor_.position() == end) return;
    cursor_.setPosition(start);
    cursor_.setPosition(end, QTextCursor::KeepAnchor);
    emit selectionChanged();
    notify();
}

QJsonObject RichTextController::selectionStyle() const {
    QTextCursor at(doc_.get());
    at.setPosition(cursor_.selectionStart());
    // A cursor's charFormat is that of the character before it, so for a selection from 3 to 7
    // this steps to 4 to read character 3.
    if (cursor_.hasSelection()) at.movePosition(QTextCursor::NextCharacter);
    QJsonObject style = DeltaDocument::charAttrs(at.charFormat(), at.block());
    const QJsonObject line = DeltaDocument::lineAttrs(at.block());
    for (auto it = line.begin(); it != line.end(); ++it) style.insert(it.key(), it.value());
    return style;
}

bool RichTextController::isLineAttribute(const QString &key) {
    static const QStringList keys{QStringLiteral("list"), QStringLiteral("align"), QStringLiteral("indent"),
                                  QStringLiteral("header"), QStringLiteral("code-block"), QStringLiteral("blockquote")};
    return keys.contains(key);
}

void RichTextController::apply(QTextCursor &cursor, const QString &key, const QJsonValue &value) {
    if (key == QLatin1String("indent")) {
        // The level asked for becomes a shift, measured on the line at the cursor's position: 3
        // asked at level 1 shifts by 2. A null value reads as 0 and so takes the whole indent
        // away.
        const int now = DeltaDocument::lineAttrs(cursor.block()).value(key).toInt();
        DeltaDocument::changeIndent(cursor, value.toInt() - now);
    } else if (isLineAttribute(key)) {
        DeltaDocument::applyLineAttr(cursor, key, value);
    } else {
        DeltaDocument::applyCharAttr(cursor, key, value);
    }
}

void RichTextController::formatSelection(const QString &key, const QJsonValue &value) {
    apply(cursor_, key, value);
    // Needed without a selection: a text attribute then concerns what is typed next, and
    // contentsChanged may stay silent.
    notify();
}

void RichTextController::formatText(int start, int length, const QString &key, const QJsonValue &value) {
    // A cursor of its own leaves the stored selection's ends alone; contentsChanged does the
    // notifying.
    QTextCursor c(doc_.get());
    const int last = std::max(0, doc_->characterCount() - 1);
    c.setPosition(std::clamp(start, 0, last));
    c.setPosition(std::clamp(start + length, 0, last), QTextCursor::KeepAnchor);
    apply(c, key, value);
}

void RichTextController::replaceText(int start, int length, const QString &text, std::optional<Selection> newSelection) {
    QTextCursor c(doc_.get());
    const int last = std::max(0, doc_->characterCount() - 1);
    c.setPosition(std::clamp(start, 0, last));
    c.setPosition(std::clamp(start + length, 0, last), QTextCursor::KeepAnchor);
    c.insertText(text);
    const int after = c.position();
    const Selection s = newSelection.value_or(Selection{after, after});
    // The selection is put even when it did not move, so a listener sees where the cursor went.
    cursor_.setPosition(std::clamp(s.start, 0, std::max(0, doc_->characterCount() - 1)));
    // Counted anew because the insert changed the length; `last` belongs to the old text.
    cursor_.setPosition(std::clamp(s.end, 0, std::max(0, doc_->characterCount() - 1)), QTextCursor::KeepAnchor);
    emit selectionChanged();
    notify();
}

void RichTextController::indentSelection(bool increase) {
    DeltaDocument::changeIndent(cursor_, increase ? 1 : -1);
    notify();
}

int RichTextController::addListener(std::function<void()> listener) {
    const int id = nextListener_++;
    listeners_.emplace(id, std::move(listener));
    return id;
}

void RichTextController::removeListener(int id) { listeners_.erase(id); }

void RichTextController::notify() {
    emit changed();
    // A listener may remove itself or others: run over a copy of the ids.
    std::vector<int> ids;
    for (const auto &[id, f] : listeners_) ids.push_back(id);
    // Each id is looked up again, so a listener removed by an earlier one is skipped.
    for (int id : ids)
        if (auto it = listeners_.find(id); it != listeners_.end()) it->second();
}
