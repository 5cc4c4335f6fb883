#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QTextCursor>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "platform/richtext/delta_reader.h"

class QTextDocument;

// A rich-text document and its selection, edited through the delta attributes of
// DeltaDocument: what a format bar reads and writes, independent of the widget that shows it.
// The document is the controller's own; an editor widget shows it and keeps the selection here
// in step with its cursor.
//
//     auto c = RichTextController::fromDelta(ops);   // throws DeltaReadError
//     c->setSelection(0, 5);
//     c->formatSelection("bold", true);
//     QJsonArray saved = c->delta();
class RichTextController : public QObject {
    Q_OBJECT
public:
    // Start and end of the selection, as document offsets; equal for a cursor.
    struct Selection {
        int start = 0, end = 0;
        bool operator==(const Selection &) const = default;
    };

    explicit RichTextController(QObject *parent = nullptr);
    ~RichTextController() override;
    // A controller on the document of `ops`; throws DeltaReadError for a delta it cannot read.
    static std::unique_ptr<RichTextController> fromDelta(const QJsonArray &ops);

    QTextDocument *document() const { return doc_.get(); }
    // The document's delta (DeltaDocument::toDelta), read through a DeltaReader: a line that did
    // not change since the last read is not converted again.
    QJsonArray delta() const;
    // The same as the lines read, for what is made of them line by line.
    DeltaReader::Lines lines() const;
    // The document's text, paragraphs separated by "\n".
    QString plainText() const;

    Selection selection() const;
    // Puts the selection, both ends clamped to the document.
    void setSelection(int start, int end);
    QTextCursor cursor() const { return cursor_; }

    // The attributes of the selection: those of its first character (of the character before a
    // cursor) and those of its first line.
    QJsonObject selectionStyle() const;
    // Sets an attribute on the selection (line attributes on every line it touches); a null
    // value removes it. "indent" takes a level.
    void formatSelection(const QString &key, const QJsonValue &value);
    void formatText(int start, int length, const QString &key, const QJsonValue &value);
    // Replaces `length` characters at `start` by `text` (plain, in the format found there) and
    // puts the selection at `newSelection`, or after the inserted text without one.
    void replaceText(int start, int length, const QString &text, std::optional<Selection> newSelection = std::nullopt);
    // One indent level more or less for the selected lines.
    void indentSelection(bool increase);

    // Callbacks run after every change of the document or the selection; the id removes one.
    int addListener(std::function<void()> listener);
    void removeListener(int id);

    static bool isLineAttribute(const QString &key);

signals:
    void changed();
    void selectionChanged();

private:
    void notify();
    void apply(QTextCursor &cursor, const QString &key, const QJsonValue &value);

    std::unique_ptr<QTextDocument> doc_;
    mutable DeltaReader reader_;
    QTextCursor cursor_;
    std::map<int, std::function<void()>> listeners_;
    int nextListener_ = 1;
};
