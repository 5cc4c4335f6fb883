/*
 * Turns a JSON list of text insert operations into a QTextDocument and back, and edits the
 * formatting of such a document. Attributes become a visible look plus custom format properties
 * that keep the values as written; the writing side reads the look and consults those properties
 * to tell a given value from a default. Editing goes through the same attributes: the runs are
 * read first, then the line or the attributes change, and the look is built again from both. That
 * order matters, because what a run's look means depends on the heading or code block it stands
 * in.
 */
#include "platform/richtext/delta_document.h"

#include <optional>

#include <QColor>
#include <QFont>
#include <QHash>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QTextBlockFormat>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextList>
#include <QTextListFormat>
#include <cmath>

namespace {

// What the formats carry besides their look, so that a document reads back as it was written:
// a run's attributes as they were read or last set (JSON), inline code, a line's unknown
// attributes (JSON), the raw values of "code-block" and "blockquote", and the kind of a list.
constexpr int kAttrsProp = QTextFormat::UserProperty + 0x4b1;
constexpr int kCodeProp = QTextFormat::UserProperty + 0x4b2;
constexpr int kLineExtraProp = QTextFormat::UserProperty + 0x4b3;
constexpr int kCodeBlockProp = QTextFormat::UserProperty + 0x4b4;
constexpr int kQuoteProp = QTextFormat::UserProperty + 0x4b5;
// Set on the list's format, while the line properties above sit on the block's format.
constexpr int kListKindProp = QTextFormat::UserProperty + 0x4b6;

// The names charAttrs works out from the look itself. Stored attributes under other names are
// copied through at its end, so a name added here without code there to derive it would vanish on
// writing.
const QStringList &charKeys() {
    static const QStringList keys{"bold",  "italic",     "underline", "strike", "code", "script",
                                  "color", "background", "font",      "size",   "link"};
    return keys;
}
// Names that fromDelta hands to the line even when an operation mixes text with line breaks; in
// such an operation the other names go to the text.
const QStringList &lineKeys() {
    static const QStringList keys{"header", "list", "code-block", "blockquote", "indent"};
    return keys;
}
// Compared by truthiness in `equivalent`, so a run written with 1 instead of true keeps its 1.
const QStringList &toggleKeys() {
    static const QStringList keys{"bold", "italic", "underline", "strike", "code"};
    return keys;
}

// The link blue and the inline code grey are also compared against in charAttrs, to recognise a
// colour that the link or the code brought along.
const QColor kLinkBlue(0x1A, 0x5F, 0xD6);
const QColor kCodeBg(0xEE, 0xEE, 0xEE);
const QColor kCodeBlockBg(0xF2, 0xF2, 0xF2);
const QColor kQuoteBg(0xF4, 0xF1, 0xEA);
constexpr qreal kQuoteMargin = 20;

// visualFor sets this list whole and charAttrs recognises it by comparing it whole, so both sides
// have to take it from here.
const QStringList &monoFamilies() {
    static const QStringList f{"DejaVu Sans Mono", "Liberation Mono", "Courier New", "monospace"};
    return f;
}
const QStringList &serifFamilies() {
    static const QStringList f{"Merriweather", "DejaVu Serif", "Times New Roman", "serif"};
    return f;
}

QString compact(const QJsonObject &o) {
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}
// Text that does not parse gives an empty object, just as an empty string does.
QJsonObject objectOf(const QString &json) {
    if (json.isEmpty()) return {};
    return QJsonDocument::fromJson(json.toUtf8()).object();
}
// A single value kept as JSON text (inside an array: documents hold arrays and objects only).
QString rawOf(const QJsonValue &v) {
    return QString::fromUtf8(QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact));
}
// Undoes rawOf: the text [true] gives back true.
QJsonValue valueOf(const QString &raw) {
    return QJsonDocument::fromJson(raw.toUtf8()).array().at(0);
}

// Decides whether an attribute counts as set. Null, false, 0 and the empty string do not; arrays
// and objects do, even empty ones, and so does the string "false".
bool truthy(const QJsonValue &v) {
    switch (v.type()) {
    case QJsonValue::Bool: return v.toBool();
    case QJsonValue::Null:
    case QJsonValue::Undefined: return false;
    case QJsonValue::String: return !v.toString().isEmpty();
    case QJsonValue::Double: return v.toDouble() != 0;
    default: return true;
    }
}

// An empty list means that no family is set and the document's default font applies. That makes
// "sans-serif" and a missing font the same thing for `equivalent`.
QStringList familiesFor(const QString &font) {
    if (font == QLatin1String("serif")) return serifFamilies();
    if (font == QLatin1String("monospace")) return monoFamilies();
    if (font.isEmpty() || font == QLatin1String("sans-serif")) return {};
    return {font};
}

// A value that is not a string, or names no colour, gives an invalid QColor; callers test isValid
// before using it.
QColor colorOf(const QJsonValue &v) {
    if (!v.isString()) return {};
    QColor c(v.toString().trimmed());
    return c;
}

// Whole numbers from 1 to 6 are levels. 7, 2.5 and the string "2" give 0, and blockFormatFor then
// keeps the value among the unknown attributes.
int headerOf(const QJsonObject &lineAttrs) {
    const QJsonValue h = lineAttrs.value(QLatin1String("header"));
    if (!h.isDouble()) return 0;
    const double d = h.toDouble();
    return (d >= 1 && d <= 6 && d == std::floor(d)) ? int(d) : 0;
}

// The list kind of a "list" value: "ordered", "bullet", "check", or none.
QString listKindOf(const QJsonValue &v) {
    const QString s = v.toString();
    if (s == QLatin1String("ordered") || s == QLatin1String("bullet")) return s;
    // Both states are one kind, so checked and unchecked lines can share a list; the state itself
    // lives in the block's marker.
    if (s == QLatin1String("checked") || s == QLatin1String("unchecked")) return QStringLiteral("check");
    return {};
}

// Whole numbers from 1 to 50 count; anything else gives 0 and is kept as an unknown attribute.
int indentOf(const QJsonObject &lineAttrs) {
    const QJsonValue v = lineAttrs.value(QLatin1String("indent"));
    if (!v.isDouble()) return 0;
    const double d = v.toDouble();
    return (d >= 1 && d <= 50 && d == std::floor(d)) ? int(d) : 0;
}

int blockHeader(const QTextBlock &b) {
    const int level = b.blockFormat().headingLevel();
    return level >= 1 && level <= 6 ? level : 0;
}
// The presence of the property decides, not its value: it is set for truthy values and cleared
// otherwise.
bool blockIsCode(const QTextBlock &b) {
    return b.blockFormat().hasProperty(kCodeBlockProp);
}

// The look of a run with these attributes on a line of this kind; the attributes go with it.
QTextCharFormat visualFor(const QJsonObject &attrs, int header, bool codeBlock) {
    QTextCharFormat f;
    if (!attrs.isEmpty()) f.setProperty(kAttrsProp, compact(attrs));
    // In a code block the line already brings the fixed font, so a run there gets no inline code
    // shading.
    const bool code = truthy(attrs.value(QLatin1String("code"))) && !codeBlock;
    if (truthy(attrs.value(QLatin1String("bold"))) || header > 0) f.setFontWeight(QFont::Bold);
    if (truthy(attrs.value(QLatin1String("italic")))) f.setFontItalic(true);
    if (truthy(attrs.value(QLatin1String("underline")))) f.setFontUnderline(true);
    if (truthy(attrs.value(QLatin1String("strike")))) f.setFontStrikeOut(true);
    const QString script = attrs.value(QLatin1String("script")).toString();
    if (script == QLatin1String("sub")) f.setVerticalAlignment(QTextCharFormat::AlignSubScript);
    if (script == QLatin1String("super")) f.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
    if (code) {
        f.setProperty(kCodeProp, true);
        f.setFontFamilies(monoFamilies());
        f.setFontFixedPitch(true);
        f.setBackground(kCodeBg);
    } else if (codeBlock) {
        f.setFontFamilies(monoFamilies());
        f.setFontFixedPitch(true);
    } else {
        // Code keeps its fixed font whatever "font" says. The name stays in the stored attributes,
        // where charAttrs looks it up for such runs.
        const QStringList families = familiesFor(attrs.value(QLatin1String("font")).toString());
        if (!families.isEmpty()) f.setFontFamilies(families);
    }
    const QColor color = colorOf(attrs.value(QLatin1String("color")));
    if (color.isValid()) f.setForeground(color);
    // Set after the code shading, so a background given to the run wins over the grey.
    const QColor background = colorOf(attrs.value(QLatin1String("background")));
    if (background.isValid()) f.setBackground(background);
    // A size of the run's own beats the heading's: on a level 2 line a run without one gets 24, a
    // "large" one 22. The property is set as a qreal because charAttrs reads it with
    // doubleProperty, which gives 0 for an integer.
    qreal px = DeltaDocument::sizePx(attrs.value(QLatin1String("size")).toString());
    if (px <= 0 && header > 0) px = DeltaDocument::headerPx(header);
    if (px > 0) f.setProperty(QTextFormat::FontPixelSize, px);
    const QString link = attrs.value(QLatin1String("link")).toString();
    if (!link.isEmpty()) {
        f.setAnchor(true);
        f.setAnchorHref(link);
        // The blue gives way to a valid colour of the run, while the underline is put on
        // regardless. charAttrs leaves out both again unless the run had them as attributes.
        if (!color.isValid()) f.setForeground(kLinkBlue);
        if (!truthy(attrs.value(QLatin1String("underline")))) f.setFontUnderline(true);
    }
    return f;
}

// Tells whether the value as written, `a`, still means what the look now says, `b`. "red" equals
// "#ff0000", and "22px" equals "large" since both are 22 pixels. An unreadable colour or size
// equals nothing, so the value from the look is used.
bool equivalent(const QString &key, const QJsonValue &a, const QJsonValue &b) {
    if (toggleKeys().contains(key)) return truthy(a) == truthy(b);
    if (key == QLatin1String("color") || key == QLatin1String("background")) {
        const QColor x = colorOf(a), y = colorOf(b);
        return x.isValid() && x == y;
    }
    if (key == QLatin1String("size")) {
        const qreal x = DeltaDocument::sizePx(a.toString());
        return x > 0 && std::abs(x - DeltaDocument::sizePx(b.toString())) < 0.01;
    }
    if (key == QLatin1String("font")) return familiesFor(a.toString()) == familiesFor(b.toString());
    return a == b;
}

// Derives margin and background from the properties alone, clearing the old look first, so it can
// run again after either property changes. On a line that is both quote and code block the code
// background wins and the quote margin stays.
void applyBlockLook(QTextBlockFormat &bf) {
    bf.clearBackground();
    if (bf.hasProperty(kQuoteProp)) {
        bf.setLeftMargin(kQuoteMargin);
        bf.setBackground(kQuoteBg);
    } else {
        bf.clearProperty(QTextFormat::BlockLeftMargin);
    }
    if (bf.hasProperty(kCodeBlockProp)) bf.setBackground(kCodeBlockBg);
}

// The alignments a line may name; none for another value (kept as an unknown attribute).
std::optional<Qt::Alignment> alignmentOf(const QJsonValue &v) {
    const QString a = v.toString();
    if (a == QLatin1String("center")) return Qt::AlignHCenter;
    if (a == QLatin1String("right")) return Qt::AlignRight;
    if (a == QLatin1String("justify")) return Qt::AlignJustify;
    return std::nullopt;
}

// Left alignment gives an empty name, and lineAttrs then writes no "align".
QString alignmentName(Qt::Alignment a) {
    if (a & Qt::AlignHCenter) return QStringLiteral("center");
    if (a & Qt::AlignJustify) return QStringLiteral("justify");
    if (a & (Qt::AlignRight | Qt::AlignTrailing)) return QStringLiteral("right");
    return {};
}

// The line's format from its attributes, lists aside; what it does not know is kept.
QTextBlockFormat blockFormatFor(const QJsonObject &attrs) {
    QTextBlockFormat bf;
    QJsonObject extra;
    for (auto it = attrs.begin(); it != attrs.end(); ++it) {
        const QString &k = it.key();
        const QJsonValue &v = it.value();
        if (k == QLatin1String("header") && headerOf(attrs) > 0) {
            bf.setHeadingLevel(headerOf(attrs));
        } else if (k == QLatin1String("list") && !listKindOf(v).isEmpty()) {
            // The list is made by the caller.
        } else if (k == QLatin1String("indent") && indentOf(attrs) > 0) {
            // A list line gets its indent from the list's format, which putInList sets; setting it
            // on the block as well would indent the line twice.
            if (listKindOf(attrs.value(QLatin1String("list"))).isEmpty()) bf.setIndent(indentOf(attrs));
        } else if (k == QLatin1String("align") && alignmentOf(v)) {
            bf.setAlignment(*alignmentOf(v));
        } else if (k == QLatin1String("code-block") && truthy(v)) {
            bf.setProperty(kCodeBlockProp, rawOf(v));
        } else if (k == QLatin1String("blockquote") && truthy(v)) {
            bf.setProperty(kQuoteProp, rawOf(v));
        } else {
            // Known names with unusable values land here too: "header": 9 sets no heading but is
            // still written back by lineAttrs.
            extra.insert(k, v);
        }
    }
    if (!extra.isEmpty()) bf.setProperty(kLineExtraProp, compact(extra));
    applyBlockLook(bf);
    return bf;
}

QJsonObject insertOp(const QString &text, const QJsonObject &attrs) {
    QJsonObject op{{QStringLiteral("insert"), text}};
    if (!attrs.isEmpty()) op.insert(QStringLiteral("attributes"), attrs);
    return op;
}

// The list a line of `kind` at `indent` joins: the nearest one above it, in the run of list
// lines right before it, of the same kind and indent; otherwise a new one.
void putInList(QTextBlock block, const QString &kind, int indent) {
    // A line outside any list ends the search, and so does a shallower one, which starts numbering
    // afresh. With numbered lines at indents 0, 1, 0, 1 the third passes over the deeper second
    // and joins the first as number 2, while the fourth meets the third and opens a new list.
    for (QTextBlock prev = block.previous(); prev.isValid(); prev = prev.previous()) {
        QTextList *list = prev.textList();
        if (!list) break;
        // Qt's list indent starts at 1 for the outermost level, the delta's at 0; hence the minus
        // one here and the plus one below.
        const int listIndent = list->format().indent() - 1;
        if (listIndent < indent) break;
        if (listIndent == indent && list->format().property(kListKindProp).toString() == kind) {
            list->add(block);
            return;
        }
    }
    QTextListFormat lf;
    // Bullet and check lists share the disc style, so the kind is kept as a property to tell them
    // apart.
    lf.setStyle(kind == QLatin1String("ordered") ? QTextListFormat::ListDecimal
                                                 : QTextListFormat::ListDisc);
    lf.setIndent(indent + 1);
    lf.setProperty(kListKindProp, kind);
    QTextCursor(block).createList(lf);
}

// Changes the block's present format rather than a new one, because that format also holds the
// block's place in its list. An unchanged marker returns early and adds no undo step.
void setMarker(QTextBlock block, QTextBlockFormat::MarkerType marker) {
    QTextBlockFormat bf = block.blockFormat();
    if (bf.marker() == marker) return;
    bf.setMarker(marker);
    QTextCursor(block).setBlockFormat(bf);
}

// The format is read after the removal: one read before would still name the list and put the line
// back into it. Indent and marker are reset as well, so a caller that needs them has to read them
// first.
void leaveList(QTextBlock block) {
    if (QTextList *list = block.textList()) list->remove(block);
    QTextBlockFormat bf = block.blockFormat();
    bf.setIndent(0);
    bf.setMarker(QTextBlockFormat::MarkerType::NoMarker);
    QTextCursor(block).setBlockFormat(bf);
}

// A stretch of text as document positions, `to` not included, with the attributes read from it.
// Format changes leave the positions valid; inserting or removing text before the piece is used
// would not.
struct Piece {
    int from, to;
    QJsonObject attrs;
};

// The runs of `block` inside [from, to), with what the delta says of each.
QList<Piece> piecesOf(const QTextBlock &block, int from, int to) {
    QList<Piece> out;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment f = it.fragment();
        if (!f.isValid()) continue;
        // Clips the fragment to the range: one covering 10 to 20 with a range of 15 to 30 gives
        // the piece 15 to 20. Fragments outside the range give none.
        const int s = std::max(f.position(), from), e = std::min(f.position() + f.length(), to);
        if (s < e) out << Piece{s, e, DeltaDocument::charAttrs(f.charFormat(), block)};
    }
    return out;
}

// The blocks the cursor's selection touches (its own block without one).
QList<QTextBlock> blocksOf(const QTextCursor &cursor) {
    QList<QTextBlock> out;
    const QTextDocument *doc = cursor.document();
    QTextBlock b = doc->findBlock(cursor.selectionStart());
    // The block holding the selection's end is included, even when the selection stops at its very
    // start.
    const QTextBlock last = doc->findBlock(cursor.selectionEnd());
    for (; b.isValid(); b = b.next()) {
        out << b;
        if (b == last) break;
    }
    return out;
}

// Gives every run of the blocks the look their attributes have on the line as it is now.
void restyleRuns(QTextDocument *doc, const QList<QPair<QTextBlock, QList<Piece>>> &runs) {
    // Heading and code state are read here, not taken from the pieces, so block formats must be
    // changed before this is called.
    for (const auto &[block, pieces] : runs) {
        const int header = blockHeader(block);
        const bool code = blockIsCode(block);
        for (const Piece &p : pieces) {
            QTextCursor part(doc);
            part.setPosition(p.from);
            part.setPosition(p.to, QTextCursor::KeepAnchor);
            part.setCharFormat(visualFor(p.attrs, header, code));
        }
        // The block's own character format is what an empty line shows, so it has to follow the
        // line's kind too.
        QTextCursor(block).setBlockCharFormat(visualFor({}, header, code));
    }
}

}  // namespace

// `index` is the position of the offending operation, or -1 when the input as a whole cannot be
// read.
DeltaReadError::DeltaReadError(int index, const QString &message)
    : std::runtime_error(message.toStdString()), index_(index) {}

// ---- Sizes

qreal DeltaDocument::sizePx(const QString &value) {
    if (value == QLatin1String("small")) return 11;
    if (value == QLatin1String("large")) return 22;
    if (value == QLatin1String("huge")) return 37;
    // "<n>px", or a bare number (the mail composer's sizes "10" … "32"), in pixels.
    const QString number = value.endsWith(QLatin1String("px")) ? value.left(value.size() - 2).trimmed() : value;
    bool ok = false;
    const double px = number.toDouble(&ok);
    // 0 stands for no usable size: "18px" and "18" give 18, while "2em", "0" and "1200px" give 0.
    if (ok && px > 0 && px < 1000) return px;
    return 0;
}

// Sizes within half a pixel of the base size get no name, so ordinary text is written without a
// "size". The named sizes are tried next with the same tolerance, and the rest are rounded to
// whole pixels.
QString DeltaDocument::sizeName(qreal px) {
    if (px <= 0 || std::abs(px - kBasePx) < 0.5) return {};
    for (const char *name : {"small", "large", "huge"})
        if (std::abs(sizePx(QLatin1String(name)) - px) < 0.5) return QString::fromLatin1(name);
    return QString::number(std::round(px)) + QStringLiteral("px");
}

qreal DeltaDocument::headerPx(int level) {
    // The leading 0 lets the level serve as the index directly.
    static const qreal px[] = {0, 30, 24, 20, 17, 15, 13};
    return level >= 1 && level <= 6 ? px[level] : 0;
}

// ---- Reading

QJsonArray DeltaDocument::parse(const QByteArray &utf8) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(utf8, &error);
    if (error.error != QJsonParseError::NoError)
        throw DeltaReadError(-1, QStringLiteral("not JSON (%1 at %2)")
                                     .arg(error.errorString())
                                     .arg(error.offset));
    // Valid JSON is not enough: an object at the top is refused as well. The operations themselves
    // are checked in fromDelta.
    if (!doc.isArray()) throw DeltaReadError(-1, QStringLiteral("not a list of operations"));
    return doc.array();
}

// The caller owns the new document; if reading throws, it is freed on the way out.
std::unique_ptr<QTextDocument> DeltaDocument::fromDelta(const QJsonArray &ops) {
    auto doc = std::make_unique<QTextDocument>();
    fromDelta(ops, *doc);
    return doc;
}

void DeltaDocument::fromDelta(const QJsonArray &ops, QTextDocument &doc) {
    struct Run {
        QString text;
        QJsonObject attrs;
    };
    struct Line {
        QList<Run> runs;
        QJsonObject attrs;
    };
    // Everything is read before the document changes: a read error leaves it as it was.
    QList<Line> lines;
    // Collects runs, possibly from several operations, until a line break closes the line.
    Line current;
    for (qsizetype i = 0; i < ops.size(); ++i) {
        const QJsonValue v = ops.at(i);
        if (!v.isObject())
            throw DeltaReadError(int(i), QStringLiteral("operation %1 is not an object").arg(i));
        const QJsonObject op = v.toObject();
        const QJsonValue insert = op.value(QLatin1String("insert"));
        if (!insert.isString())
            throw DeltaReadError(int(i), insert.isUndefined()
                                             ? QStringLiteral("operation %1 inserts nothing").arg(i)
                                             : QStringLiteral("operation %1 inserts an embed, not text").arg(i));
        const QJsonValue attrValue = op.value(QLatin1String("attributes"));
        // A null is taken as no attributes; other values that are not objects are errors.
        if (!attrValue.isUndefined() && !attrValue.isNull() && !attrValue.isObject())
            throw DeltaReadError(int(i),
                                 QStringLiteral("the attributes of operation %1 are not an object").arg(i));
        const QJsonObject attrs = attrValue.toObject();
        QJsonObject charPart, linePart;
        for (auto it = attrs.begin(); it != attrs.end(); ++it)
            (lineKeys().contains(it.key()) ? linePart : charPart).insert(it.key(), it.value());
        const QString text = insert.toString();
        // A line break of its own carries every attribute of its operation with its line.
        const bool onlyBreaks = !text.isEmpty() && text.count(QLatin1Char('\n')) == text.size();
        // "ab\ncd\n" splits into "ab", "cd" and an empty part. The first two each close a line,
        // and the empty rest leaves `current` without runs, so no third line arises.
        const QStringList parts = text.split(QLatin1Char('\n'));
        for (qsizetype j = 0; j < parts.size(); ++j) {
            if (!parts.at(j).isEmpty()) current.runs << Run{parts.at(j), charPart};
            if (j + 1 < parts.size()) {
                // Line attributes belong to the line that the break ends: "Title" followed by a
                // break with header 1 makes "Title" the heading, not the text after it.
                current.attrs = onlyBreaks ? attrs : linePart;
                lines << current;
                current = Line{};
            }
        }
    }
    if (!current.runs.isEmpty()) lines << current;  // text without its final line break
    // A QTextDocument has at least one block, so an empty list of operations is read as one empty
    // line.
    if (lines.isEmpty()) lines << Line{};

    // Turning undo off also drops the document's history, so nothing can be undone back across the
    // load. The setting is put back once the document is built.
    const bool undo = doc.isUndoRedoEnabled();
    doc.setUndoRedoEnabled(false);
    doc.clear();
    QTextCursor c(&doc);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const Line &line = lines.at(i);
        const int header = headerOf(line.attrs);
        const QTextBlockFormat bf = blockFormatFor(line.attrs);
        const bool code = bf.hasProperty(kCodeBlockProp);
        const QTextCharFormat blockChars = visualFor({}, header, code);
        // The cleared document still has one empty block, which the first line takes; inserting a
        // block for it would leave a blank line on top.
        if (i == 0) {
            c.setBlockFormat(bf);
            c.setBlockCharFormat(blockChars);
        } else {
            c.insertBlock(bf, blockChars);
        }
        const QJsonValue list = line.attrs.value(QLatin1String("list"));
        const QString kind = listKindOf(list);
        if (!kind.isEmpty()) {
            // Comes after the block format is set, since setting `bf` later would take the line
            // out of its list again. The marker follows for the same reason.
            putInList(c.block(), kind, indentOf(line.attrs));
            if (kind == QLatin1String("check"))
                setMarker(c.block(), list.toString() == QLatin1String("checked")
                                         ? QTextBlockFormat::MarkerType::Checked
                                         : QTextBlockFormat::MarkerType::Unchecked);
        }
        for (const Run &run : line.runs) c.insertText(run.text, visualFor(run.attrs, header, code));
    }
    doc.setUndoRedoEnabled(undo);
    doc.setModified(false);
}

// ---- Writing

QJsonObject DeltaDocument::charAttrs(const QTextCharFormat &f, const QTextBlock &block) {
    // The result is read from the look, not copied from the stored attributes, so formatting
    // applied by other means is reported too. The stored ones settle three things: whether a
    // default was also given outright, how a value was spelled, and which unknown attributes to
    // carry along.
    const QJsonObject stored = objectOf(f.stringProperty(kAttrsProp));
    const int header = blockHeader(block);
    const bool codeBlock = blockIsCode(block);
    const bool anchor = f.isAnchor() && !f.anchorHref().isEmpty();
    const bool code = f.boolProperty(kCodeProp) && !codeBlock;
    const auto storedHas = [&](const char *k) { return truthy(stored.value(QLatin1String(k))); };
    QJsonObject v;
    // What the line or the link itself gives a run (a heading's weight and size, a link's colour
    // and underline, code's font and shading) counts only when the run was given it too.
    if (f.fontWeight() >= QFont::DemiBold && (header == 0 || storedHas("bold")))
        v.insert(QStringLiteral("bold"), true);
    if (f.fontItalic()) v.insert(QStringLiteral("italic"), true);
    if (f.fontUnderline() && (!anchor || storedHas("underline")))
        v.insert(QStringLiteral("underline"), true);
    if (f.fontStrikeOut()) v.insert(QStringLiteral("strike"), true);
    if (code) v.insert(QStringLiteral("code"), true);
    if (f.verticalAlignment() == QTextCharFormat::AlignSubScript)
        v.insert(QStringLiteral("script"), QStringLiteral("sub"));
    if (f.verticalAlignment() == QTextCharFormat::AlignSuperScript)
        v.insert(QStringLiteral("script"), QStringLiteral("super"));
    if (f.hasProperty(QTextFormat::ForegroundBrush) && f.foreground().style() != Qt::NoBrush) {
        const QColor c = f.foreground().color();
        if (!(anchor && c == kLinkBlue && !stored.contains(QLatin1String("color"))))
            v.insert(QStringLiteral("color"), c.name());
    }
    if (f.hasProperty(QTextFormat::BackgroundBrush) && f.background().style() != Qt::NoBrush) {
        const QColor c = f.background().color();
        if (!(code && c == kCodeBg && !stored.contains(QLatin1String("background"))))
            v.insert(QStringLiteral("background"), c.name());
    }
    // The look shows the fixed font here whatever the run was given, so the stored name is the one
    // source for it.
    if (code || codeBlock) {
        if (stored.contains(QLatin1String("font")))
            v.insert(QStringLiteral("font"), stored.value(QLatin1String("font")));
    } else {
        const QStringList families = f.fontFamilies().toStringList();
        // The whole lists are compared before falling back to the first family; otherwise
        // "monospace" would be written as "DejaVu Sans Mono".
        if (families == monoFamilies())
            v.insert(QStringLiteral("font"), QStringLiteral("monospace"));
        else if (families == serifFamilies())
            v.insert(QStringLiteral("font"), QStringLiteral("serif"));
        else if (!families.isEmpty())
            v.insert(QStringLiteral("font"), families.first());
    }
    // A heading's runs have a pixel size even when none was given, so only a stored size is
    // written: plain text at 24 pixels on a level 2 line gets no "size".
    if (header > 0) {
        if (stored.contains(QLatin1String("size")))
            v.insert(QStringLiteral("size"), stored.value(QLatin1String("size")));
    } else if (f.hasProperty(QTextFormat::FontPixelSize)) {
        const QString name = sizeName(f.doubleProperty(QTextFormat::FontPixelSize));
        if (!name.isEmpty()) v.insert(QStringLiteral("size"), name);
    }
    if (anchor) v.insert(QStringLiteral("link"), f.anchorHref());
    // The values as they were written where they still say the same.
    for (auto it = v.begin(); it != v.end(); ++it) {
        // The look gives colours as "#rrggbb", so a run written with "red" would otherwise change
        // its spelling on each save. An edited value is not equivalent and stays as read from the
        // look.
        const QJsonValue was = stored.value(it.key());
        if (!was.isUndefined() && equivalent(it.key(), was, it.value())) it.value() = was;
    }
    for (auto it = stored.begin(); it != stored.end(); ++it)
        if (!charKeys().contains(it.key())) v.insert(it.key(), it.value());
    return v;
}

QJsonObject DeltaDocument::lineAttrs(const QTextBlock &block) {
    const QTextBlockFormat bf = block.blockFormat();
    // The unknown attributes go in first, so a value read from the format below replaces an
    // unusable one kept under the same name.
    QJsonObject out = objectOf(bf.stringProperty(kLineExtraProp));
    if (const int level = blockHeader(block)) out.insert(QStringLiteral("header"), level);
    int indent = bf.indent();
    if (QTextList *list = block.textList()) {
        // The marker is asked before the kind, as it holds the checked state. A list without a
        // kind was not made by putInList, and its style decides: Qt's style values are negative,
        // with decimal, letters and Roman numerals at or below ListDecimal and the bullet shapes
        // above it.
        const QString kind = list->format().property(kListKindProp).toString();
        const auto marker = bf.marker();
        QString value;
        if (marker == QTextBlockFormat::MarkerType::Checked)
            value = QStringLiteral("checked");
        else if (marker == QTextBlockFormat::MarkerType::Unchecked || kind == QLatin1String("check"))
            value = QStringLiteral("unchecked");
        else if (kind == QLatin1String("ordered") ||
                 (kind.isEmpty() && list->format().style() <= QTextListFormat::ListDecimal))
            value = QStringLiteral("ordered");
        else
            value = QStringLiteral("bullet");
        out.insert(QStringLiteral("list"), value);
        // For a list line the list's indent replaces the block's, brought back to the delta's
        // count from 0.
        indent = list->format().indent() - 1;
    }
    if (indent > 0) out.insert(QStringLiteral("indent"), indent);
    if (const QString align = alignmentName(bf.alignment()); !align.isEmpty())
        out.insert(QStringLiteral("align"), align);
    if (bf.hasProperty(kCodeBlockProp))
        out.insert(QStringLiteral("code-block"), valueOf(bf.stringProperty(kCodeBlockProp)));
    if (bf.hasProperty(kQuoteProp))
        out.insert(QStringLiteral("blockquote"), valueOf(bf.stringProperty(kQuoteProp)));
    return out;
}

// Joins neighbours with equal attributes, where missing and empty attributes count as equal: "a"
// followed by "b" with an empty "attributes" object becomes a single "ab". Operations whose insert
// is empty or not a string are dropped.
QJsonArray DeltaDocument::normalized(const QJsonArray &ops) {
    QJsonArray out;
    for (const QJsonValue &v : ops) {
        QJsonObject op = v.toObject();
        if (op.value(QLatin1String("insert")).toString().isEmpty()) continue;
        if (op.contains(QLatin1String("attributes")) &&
            op.value(QLatin1String("attributes")).toObject().isEmpty())
            op.remove(QStringLiteral("attributes"));
        if (!out.isEmpty()) {
            QJsonObject last = out.last().toObject();
            if (last.value(QLatin1String("attributes")).toObject() ==
                op.value(QLatin1String("attributes")).toObject()) {
                last.insert(QStringLiteral("insert"), last.value(QLatin1String("insert")).toString() +
                                                          op.value(QLatin1String("insert")).toString());
                out.replace(out.size() - 1, last);
                continue;
            }
        }
        out.append(op);
    }
    return out;
}

QJsonArray DeltaDocument::lineOps(const QTextBlock &b) {
    QJsonArray ops;
    for (auto it = b.begin(); !it.atEnd(); ++it) {
        const QTextFragment f = it.fragment();
        if (!f.isValid()) continue;
        QString text = f.text();
        // A soft break inside a block is written as a line break, so it separates two lines when
        // read back. The object replacement character, which Qt uses in the text for images and
        // other objects, is dropped.
        text.replace(QChar::LineSeparator, QLatin1Char('\n'));
        text.remove(QChar::ObjectReplacementCharacter);
        if (!text.isEmpty()) ops.append(insertOp(text, charAttrs(f.charFormat(), b)));
    }
    // The break comes last because it carries the line's attributes, and reading gives them to the
    // text before it. An empty block is written as this break alone.
    ops.append(insertOp(QStringLiteral("\n"), lineAttrs(b)));
    return normalized(ops);
}

QJsonArray DeltaDocument::toDelta(const QTextDocument &doc) {
    QJsonArray ops;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (const QJsonValue &op : lineOps(b)) ops.append(op);
    // lineOps has merged within a line; this pass merges across lines, so two plain lines become
    // one insert "a\nb\n".
    return normalized(ops);
}

QByteArray DeltaDocument::toJson(const QTextDocument &doc) {
    return QJsonDocument(toDelta(doc)).toJson(QJsonDocument::Compact);
}

// ---- Editing

void DeltaDocument::applyCharAttr(QTextCursor &cursor, const QString &name,
                                  const QJsonValue &value) {
    // A falsy value removes the attribute instead of storing it, so turning bold off leaves no
    // "bold": false behind.
    const auto changed = [&](QJsonObject attrs) {
        if (!truthy(value))
            attrs.remove(name);
        else
            attrs.insert(name, value);
        return attrs;
    };
    // Without a selection no text changes: the format is set on the caller's cursor and applies to
    // what is inserted through it next.
    if (!cursor.hasSelection()) {
        const QTextBlock b = cursor.block();
        cursor.setCharFormat(
            visualFor(changed(charAttrs(cursor.charFormat(), b)), blockHeader(b), blockIsCode(b)));
        return;
    }
    QList<QPair<QTextBlock, QList<Piece>>> runs;
    for (const QTextBlock &b : blocksOf(cursor)) {
        // Runs are changed one by one, so they keep their other attributes: making a plain "ab"
        // and an italic "cd" bold gives bold and bold italic.
        QList<Piece> pieces = piecesOf(b, cursor.selectionStart(), cursor.selectionEnd());
        for (Piece &p : pieces) p.attrs = changed(p.attrs);
        runs.append({b, pieces});
    }
    // The edit block makes the changes to all the runs a single undo step.
    cursor.beginEditBlock();
    for (const auto &[block, pieces] : runs) {
        for (const Piece &p : pieces) {
            QTextCursor part(cursor.document());
            part.setPosition(p.from);
            part.setPosition(p.to, QTextCursor::KeepAnchor);
            // The format is replaced, not merged, so a removed attribute leaves nothing of its
            // look. The separate cursor keeps the caller's selection as it was.
            part.setCharFormat(visualFor(p.attrs, blockHeader(block), blockIsCode(block)));
        }
    }
    cursor.endEditBlock();
}

void DeltaDocument::clearFormatting(QTextCursor &cursor) {
    if (!cursor.hasSelection()) {
        const QTextBlock b = cursor.block();
        cursor.setCharFormat(visualFor({}, blockHeader(b), blockIsCode(b)));
        return;
    }
    QList<QPair<QTextBlock, QList<Piece>>> runs;
    for (const QTextBlock &b : blocksOf(cursor)) {
        QList<Piece> pieces = piecesOf(b, cursor.selectionStart(), cursor.selectionEnd());
        // Links and unknown attributes go too. What the line itself brings is rebuilt by
        // restyleRuns, so a heading stays bold and a code block keeps its fixed font.
        for (Piece &p : pieces) p.attrs = {};
        runs.append({b, pieces});
    }
    cursor.beginEditBlock();
    restyleRuns(cursor.document(), runs);
    cursor.endEditBlock();
}

void DeltaDocument::applyLineAttr(QTextCursor &cursor, const QString &name,
                                  const QJsonValue &value) {
    QTextDocument *doc = cursor.document();
    QList<QPair<QTextBlock, QList<Piece>>> runs;
    // Whole lines are read, whatever part is selected, and before any block changes. Plain text in
    // a heading is bold through the line alone; read after the heading was removed, it would pass
    // for bold of its own and stay so.
    for (const QTextBlock &b : blocksOf(cursor))
        runs.append({b, piecesOf(b, b.position(), b.position() + b.length())});
    cursor.beginEditBlock();
    for (const auto &[block, pieces] : runs) {
        if (name == QLatin1String("list")) {
            const QString kind = listKindOf(value);
            // Read before leaveList sets it to 0, so a bullet line at indent 1 that becomes
            // "ordered" stays at indent 1.
            const int indent = block.textList() ? block.textList()->format().indent() - 1
                                                : block.blockFormat().indent();
            // Going from checked to unchecked keeps the kind, so the line stays in its list and
            // just the marker changes.
            const bool sameKind = block.textList() && block.textList()->format().property(kListKindProp).toString() == kind;
            if (!sameKind) {
                leaveList(block);
                if (!kind.isEmpty()) putInList(block, kind, indent);
            }
            if (kind == QLatin1String("check"))
                setMarker(block, value.toString() == QLatin1String("checked")
                                     ? QTextBlockFormat::MarkerType::Checked
                                     : QTextBlockFormat::MarkerType::Unchecked);
            continue;
        }
        QTextBlockFormat bf = block.blockFormat();
        if (name == QLatin1String("header")) {
            // A fraction, a level outside 1 to 6 or a value that is not a number clears the
            // heading.
            const int level = value.isDouble() ? value.toInt() : 0;
            bf.setHeadingLevel(level >= 1 && level <= 6 ? level : 0);
        } else if (name == QLatin1String("code-block") || name == QLatin1String("blockquote")) {
            const int prop = name == QLatin1String("code-block") ? kCodeBlockProp : kQuoteProp;
            if (truthy(value))
                bf.setProperty(prop, rawOf(value));
            else
                bf.clearProperty(prop);
            applyBlockLook(bf);
        } else if (name == QLatin1String("align")) {
            // Names that alignmentOf does not know, "left" among them, clear the alignment.
            if (const auto a = alignmentOf(value))
                bf.setAlignment(*a);
            else
                bf.clearProperty(QTextFormat::BlockAlignment);
        }
        QTextCursor(block).setBlockFormat(bf);
    }
    // Runs last, once the lines have their new headings and code state, because the weight, size
    // and font of the runs depend on them.
    restyleRuns(doc, runs);
    cursor.endEditBlock();
}

void DeltaDocument::changeIndent(QTextCursor &cursor, int delta) {
    cursor.beginEditBlock();
    // Lines are moved from top to bottom, so a lower one can join the list just made for the one
    // above. Indenting the last two of three numbered lines opens a list at indent 1 for the
    // second, and the third joins it as number 2.
    for (const QTextBlock &block : blocksOf(cursor)) {
        if (QTextList *list = block.textList()) {
            const QString kind = list->format().property(kListKindProp).toString();
            const int now = list->format().indent() - 1;
            const int next = std::max(0, now + delta);
            // A line already at indent 0 cannot move further out and keeps its list. Lists without
            // a kind are left alone, as putInList needs one to find or make a list.
            if (next == now || kind.isEmpty()) continue;
            // Saved because leaveList clears it; without this a checked line would lose its tick
            // when indented.
            const auto marker = block.blockFormat().marker();
            leaveList(block);
            putInList(block, kind, next);
            setMarker(block, marker);
        } else {
            QTextBlockFormat bf = block.blockFormat();
            bf.setIndent(std::max(0, bf.indent() + delta));
            QTextCursor(block).setBlockFormat(bf);
        }
    }
    // No restyling is needed, since the look of the runs does not depend on the indent.
    cursor.endEditBlock();
}
