#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextListFormat>
#include <memory>
#include <optional>

class QTextDocument;

// Reads the delta of a document that is being edited, again and again, converting only the lines
// it has not seen before: a long body read every few seconds while one of its lines is typed in
// costs little more than walking its lines. A line is taken from an earlier read only when its
// text, the length and format of each of its runs, its own format and the format of its list
// are all equal to what they were, which is everything DeltaDocument reads of a line; so the
// result is always the one DeltaDocument::toDelta gives for the document as it is now.
//
//     DeltaReader reader;
//     const DeltaReader::Lines lines = reader.read(doc);
//     QJsonArray ops = DeltaReader::delta(lines);   // == DeltaDocument::toDelta(doc)
//     QByteArray print = DeltaReader::jsonDigest(lines);   // SHA-256 of DeltaDocument::toJson(doc)
class DeltaReader {
public:
    // One line as the delta says it (DeltaDocument::lineOps), with the compact JSON of each
    // operation and a number no other line conversion of the program has, for caches of what is
    // made of the line.
    struct Line {
        QList<QJsonObject> ops;
        QList<QByteArray> json;
        QJsonObject firstAttrs, lastAttrs;  // of the first and the last operation
        quint64 serial = 0;
        QJsonArray array() const;           // the operations as a delta of their own
    };
    using Lines = QList<std::shared_ptr<const Line>>;

    // The lines of `doc` in order; a line equal to one read before is the same object.
    Lines read(const QTextDocument &doc);
    // The operations of the lines, merged across them as DeltaDocument::toDelta merges.
    static QJsonArray delta(const Lines &lines);
    // The SHA-256 of the same as compact JSON (of DeltaDocument::toJson), each unmerged
    // operation's JSON reused and the whole never put together: what tells two reads apart.
    static QByteArray jsonDigest(const Lines &lines);

private:
    struct Seen {
        QList<QPair<int, QTextCharFormat>> runs;
        QTextBlockFormat format;
        std::optional<QTextListFormat> list;
        std::shared_ptr<const Line> line;
        quint64 read = 0;  // the last read that had it
    };
    // By the line's text; lines of the same text with other formats sit side by side. Lines no
    // read had for a while are dropped once there are many more kept than the document has.
    QHash<QString, QList<Seen>> seen_;
    qsizetype kept_ = 0;
    quint64 reads_ = 0;
};
