#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <memory>
#include <stdexcept>

class QTextDocument;

// A document that cannot be read: `index` is the operation at fault, -1 the text as a whole
// (not JSON, or not an array).
class DeltaReadError : public std::runtime_error {
public:
    DeltaReadError(int index, const QString &message);
    int index() const { return index_; }
    QString message() const { return QString::fromUtf8(what()); }

private:
    int index_;
};

// The program's documents (".kvodoc") are rich-text deltas: a JSON array of insert operations
// in document order, each {"insert": text, "attributes": {...}}. The text ends with a line
// break; a line's own formatting sits on the operation whose text is the line break ending it.
//
//     QJsonArray ops = DeltaDocument::parse(bytes);             // throws DeltaReadError
//     std::unique_ptr<QTextDocument> doc = DeltaDocument::fromDelta(ops);
//     QByteArray saved = DeltaDocument::toJson(*doc);
//
// Attributes on text: "bold", "italic", "underline", "strike", "code" (each true), "script"
// ("sub" / "super"), "color", "background", "font", "size" and "link"; on the line break:
// "header" (a level), "list" ("ordered", "bullet", "checked", "unchecked"), "code-block",
// "blockquote" and "indent" (1 up). An attribute or value this does not know is kept with its
// run or line and written back unchanged, so documents of other editors survive a save. Colours
// are "#rrggbb"; sizes "small", "large", "huge" or "<n>px"; fonts "serif", "monospace" or a
// family name.
//
// The same rules serve the editor's toolbar: the apply functions change the selection (or what
// is typed next) so that toDelta() reads back exactly the attribute that was set.
class DeltaDocument {
public:
    static constexpr qreal kBasePx = 15;

    // The array of a stored document: invalid JSON or another value is a read error.
    static QJsonArray parse(const QByteArray &utf8);
    // The document of the operations; a non-object element, or an insert that is not text (an
    // embed), is a read error naming its index.
    static std::unique_ptr<QTextDocument> fromDelta(const QJsonArray &ops);
    // The same into an existing document, replacing its content; its undo history starts anew
    // and it counts as unmodified.
    static void fromDelta(const QJsonArray &ops, QTextDocument &doc);
    // The operations of the document, neighbouring runs of equal formatting merged.
    static QJsonArray toDelta(const QTextDocument &doc);
    // The operations of one line: its runs and the line break with the line's attributes,
    // neighbouring runs of equal formatting merged (toDelta merges on across the lines).
    static QJsonArray lineOps(const QTextBlock &block);
    // toDelta as compact UTF-8 JSON.
    static QByteArray toJson(const QTextDocument &doc);
    // Neighbouring inserts of equal attributes merged into one.
    static QJsonArray normalized(const QJsonArray &ops);

    // What the delta says of a run and of a line.
    static QJsonObject charAttrs(const QTextCharFormat &format, const QTextBlock &block);
    static QJsonObject lineAttrs(const QTextBlock &block);

    // ---- Editing
    // Sets a text attribute on the selection, or for what is typed next without one; a null
    // value removes it. Toggles pass true or null.
    static void applyCharAttr(QTextCursor &cursor, const QString &name, const QJsonValue &value);
    // Removes every text attribute of the selection (the line's own look stays).
    static void clearFormatting(QTextCursor &cursor);
    // Sets a line attribute ("header", "list", "code-block", "blockquote") on every line the
    // selection touches; a null value removes it.
    static void applyLineAttr(QTextCursor &cursor, const QString &name, const QJsonValue &value);
    // Indents the lines the selection touches by `delta` levels (never below 0).
    static void changeIndent(QTextCursor &cursor, int delta);

    // The pixel size a "size" value stands for (0: none), and the value of a pixel size.
    static qreal sizePx(const QString &value);
    static QString sizeName(qreal px);
    static qreal headerPx(int level);
};
