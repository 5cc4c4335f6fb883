#include "platform/office/xlsx_writer.h"

#include <QHash>
#include <QIODevice>
#include <QSet>

#include <libdeflate.h>
#include <zip.h>
#include <zlib.h>

#include <array>
#include <charconv>
#include <cmath>
#include <ctime>
#include <memory>
#include <unordered_map>
#include <vector>

// The package written here is the smallest one spreadsheet programs open: content types, the
// package and workbook relationships, the workbook, one styles part, the worksheets, a drawing
// per sheet that has pictures, and each distinct picture once. Texts are written inline in the
// cells.
//
// Worksheets are the only large parts. Each is produced in chunks while the ZIP writer reads it,
// so the XML of a big sheet is never held whole in memory; its size and checksum are worked out
// in a first pass because the container needs them up front. Every XML part is deflated here, in
// pieces of about a megabyte, by libdeflate (smaller than zlib at the same level, and faster),
// and the pieces are joined into one deflate stream that libzip stores as it is; pictures are
// deflated by libzip itself. The archive is written straight into the byte array that build()
// returns.

namespace {

constexpr char kDecl[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";
constexpr char kMainNs[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr char kRelNs[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr char kPkgRelNs[] = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr char kTypesNs[] = "http://schemas.openxmlformats.org/package/2006/content-types";
constexpr char kXdrNs[] = "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing";
constexpr char kDrawingNs[] = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr char kRelType[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// Deflate level of every entry: zlib's usual trade-off between size and speed.
constexpr int kDeflateLevel = 6;
// A worksheet is handed to the ZIP writer in chunks of about this size.
constexpr size_t kChunk = 64 * 1024;
// An XML part is deflated in pieces of about this size: large enough that a piece compresses
// nearly as well as the whole part, small enough to be held for a moment.
constexpr size_t kPiece = 256 * 1024;
// Limits of a worksheet: the last column (XFD) and the last row.
constexpr qint64 kMaxCol = 16384;
constexpr qint64 kMaxRow = 1048576;

template <class Buf>
void putInt(Buf &out, qint64 v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr - buf);
}

// The shortest decimal text that reads back to the same value; a whole value keeps ".0".
// Only finite values reach here.
template <class Buf>
void putDouble(Buf &out, double v) {
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    const qsizetype n = r.ptr - buf;
    out.append(buf, n);
    for (qsizetype i = 0; i < n; ++i) {
        if (buf[i] == '.' || buf[i] == 'e') return;
    }
    out.append(".0", 2);
}

QString doubleText(double v) {
    QByteArray b;
    putDouble(b, v);
    return QString::fromLatin1(b);
}

// XML 1.0 allows tab, line feed and carriage return below U+0020, and neither U+FFFE nor U+FFFF.
bool xmlAllowed(char16_t u) {
    if (u < 0x20) return u == 0x9 || u == 0xA || u == 0xD;
    return u != 0xFFFE && u != 0xFFFF;
}

// Appends the text escaped for element content and attribute values, leaving out the characters
// XML 1.0 does not allow (a single one of them makes the whole part unreadable).
template <class Buf>
void putEsc(Buf &out, QStringView s) {
    const char16_t *p = s.utf16();
    const qsizetype n = s.size();
    bool plain = true;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = p[i];
        if (u >= 0x80 || u < 0x20 || u == '&' || u == '<' || u == '>' || u == '"') {
            plain = false;
            break;
        }
    }
    if (plain) {
        const qsizetype old = out.size();
        out.resize(old + n);
        char *d = out.data() + old;
        for (qsizetype i = 0; i < n; ++i) d[i] = char(p[i]);
        return;
    }
    QString t;
    t.reserve(n + 16);
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = p[i];
        switch (u) {
            case '&':
                t += QLatin1String("&amp;");
                break;
            case '<':
                t += QLatin1String("&lt;");
                break;
            case '>':
                t += QLatin1String("&gt;");
                break;
            case '"':
                t += QLatin1String("&quot;");
                break;
            default:
                if (xmlAllowed(u)) t += QChar(u);
        }
    }
    const QByteArray utf8 = t.toUtf8();
    out.append(utf8.constData(), utf8.size());
}

QByteArray esc(QStringView s) {
    QByteArray b;
    putEsc(b, s);
    return b;
}

bool isHex(QChar c) {
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'F') || (u >= 'a' && u <= 'f');
}

// Colours are written into attributes as they are, so only eight hex digits (ARGB) are taken.
bool isArgb(const QString &s) {
    if (s.size() != 8) return false;
    for (QChar c : s) {
        if (!isHex(c)) return false;
    }
    return true;
}

// A cell reference such as "B2": upper-case column letters up to XFD and a row number from 1 to
// the last row, without leading zeros. Gives the 1-based column and row.
bool parseCellRef(QStringView s, qint64 *col, qint64 *row) {
    qsizetype i = 0;
    qint64 c = 0;
    while (i < s.size() && s[i] >= u'A' && s[i] <= u'Z') {
        c = c * 26 + (s[i].unicode() - 'A' + 1);
        if (c > kMaxCol) return false;
        ++i;
    }
    if (i == 0 || i == s.size() || s[i] == u'0') return false;
    qint64 r = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < u'0' || s[i] > u'9') return false;
        r = r * 10 + (s[i].unicode() - '0');
        if (r > kMaxRow) return false;
    }
    if (col) *col = c;
    if (row) *row = r;
    return true;
}

bool isRange(const QString &s) {
    const qsizetype colon = s.indexOf(u':');
    if (colon < 0) return false;
    return parseCellRef(QStringView(s).left(colon), nullptr, nullptr) &&
           parseCellRef(QStringView(s).mid(colon + 1), nullptr, nullptr);
}

// Widths and heights are written as numbers; anything else is left out.
bool isSize(double v) {
    return std::isfinite(v) && v >= 0;
}

bool isNumber(const XlsxValue &v) {
    if (std::holds_alternative<qint64>(v)) return true;
    if (const double *d = std::get_if<double>(&v)) return std::isfinite(*d);
    return false;
}

void putNumber(std::string &out, const XlsxValue &v) {
    if (const qint64 *i = std::get_if<qint64>(&v)) {
        putInt(out, *i);
    } else {
        putDouble(out, std::get<double>(v));
    }
}

// Whether a style text is a colour of eight hex digits, worked out once per distinct text.
class ArgbCheck {
public:
    bool valid(const XlsxStyleText &t) {
        const quint16 id = t.id();
        if (id == 0) return false;
        if (id >= known_.size()) known_.resize(size_t(id) + 1, 0);
        signed char &k = known_[id];
        if (k == 0) k = isArgb(t.text()) ? 1 : -1;
        return k > 0;
    }

private:
    std::vector<signed char> known_;  // per text number: 0 unknown, 1 a colour, -1 not
};

// The cell formats of a workbook, collected from its cells before anything is written.
class StyleTable {
public:
    struct Style {
        bool bold = false;
        QString fill;
        QString fontColor;
        QString numFmt;
        bool center = false;
        std::optional<double> size;
        QString border;
        int fontId = 0;
    };

    StyleTable() { styles_.append(Style{}); }

    // Adds the cell's style to the table when it is new. `col` is the cell's column.
    void collect(const XlsxCell &c, qsizetype col) { indexOf(c, col, true); }

    // The index of the cell's style, which collect() has seen.
    int lookup(const XlsxCell &c, qsizetype col) { return indexOf(c, col, false); }

    // Whether the cell has a fill colour of eight hex digits.
    bool hasFill(const XlsxCell &c) { return argb_.valid(c.fill); }

    // Gives each style its font once every cell has been collected.
    void assignFonts() {
        QHash<QString, int> fontIds;
        for (Style &s : styles_) {
            if (s.fontColor.isEmpty() && !s.size) {
                s.fontId = s.bold ? 1 : 0;
                continue;
            }
            const QString identity = (s.bold ? QStringLiteral("B") : QString()) + u'|' +
                                     s.fontColor + u'|' +
                                     (s.size ? doubleText(*s.size) : QString());
            auto it = fontIds.constFind(identity);
            if (it == fontIds.constEnd()) {
                it = fontIds.insert(identity, 2 + int(fonts_.size()));
                fonts_.append(&s - styles_.data());
            }
            s.fontId = *it;
        }
    }

    QByteArray xml(const QString &fontName, double fontSz) const {
        const QByteArray name = esc(fontName);
        QByteArray baseSz;
        putDouble(baseSz, fontSz);
        QByteArray o = kDecl;
        o += "<styleSheet xmlns=\"";
        o += kMainNs;
        o += "\">";
        if (!numFmts_.isEmpty()) {
            o += "<numFmts count=\"";
            putInt(o, numFmts_.size());
            o += "\">";
            for (qsizetype i = 0; i < numFmts_.size(); ++i) {
                o += "<numFmt numFmtId=\"";
                putInt(o, 164 + i);
                o += "\" formatCode=\"";
                putEsc(o, numFmts_[i]);
                o += "\"/>";
            }
            o += "</numFmts>";
        }
        o += "<fonts count=\"";
        putInt(o, 2 + fonts_.size());
        o += "\">";
        for (int bold = 0; bold < 2; ++bold) {
            o += bold ? "<font><b/><sz val=\"" : "<font><sz val=\"";
            o += baseSz + "\"/><name val=\"" + name + "\"/></font>";
        }
        for (qsizetype styleIndex : fonts_) {
            const Style &s = styles_[styleIndex];
            o += "<font>";
            if (s.bold) o += "<b/>";
            o += "<sz val=\"";
            if (s.size) {
                putDouble(o, *s.size);
            } else {
                o += baseSz;
            }
            o += "\"/>";
            if (!s.fontColor.isEmpty()) {
                o += "<color rgb=\"";
                o += s.fontColor.toLatin1();
                o += "\"/>";
            }
            o += "<name val=\"" + name + "\"/></font>";
        }
        o += "</fonts><fills count=\"";
        putInt(o, 2 + fills_.size());
        o += "\"><fill><patternFill patternType=\"none\"/></fill>"
             "<fill><patternFill patternType=\"gray125\"/></fill>";
        for (const QString &f : fills_) {
            o += "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"";
            o += f.toLatin1();
            o += "\"/></patternFill></fill>";
        }
        o += "</fills><borders count=\"";
        putInt(o, 1 + borders_.size());
        o += "\"><border><left/><right/><top/><bottom/><diagonal/></border>";
        static const char *const kEdges[] = {"left", "right", "top", "bottom"};
        for (const QString &code : borders_) {
            o += "<border>";
            for (int e = 0; e < 4; ++e) {
                edgeXml(o, kEdges[e], e < code.size() ? code[e] : QChar(u'.'));
            }
            o += "<diagonal/></border>";
        }
        o += "</borders><cellStyleXfs count=\"1\"><xf/></cellStyleXfs><cellXfs count=\"";
        putInt(o, styles_.size());
        o += "\">";
        for (const Style &s : styles_) {
            const int fillId = s.fill.isEmpty() ? 0 : 2 + fillIds_.value(s.fill);
            const int numFmtId = s.numFmt.isEmpty() ? 0 : 164 + numFmtIds_.value(s.numFmt);
            const int borderId = s.border.isEmpty() ? 0 : 1 + borderIds_.value(s.border);
            o += "<xf fontId=\"";
            putInt(o, s.fontId);
            o += "\" fillId=\"";
            putInt(o, fillId);
            o += "\" numFmtId=\"";
            putInt(o, numFmtId);
            o += "\" borderId=\"";
            putInt(o, borderId);
            o += "\" applyFont=\"1\"";
            if (borderId) o += " applyBorder=\"1\"";
            if (fillId) o += " applyFill=\"1\"";
            if (numFmtId) o += " applyNumberFormat=\"1\"";
            if (s.center) {
                o += " applyAlignment=\"1\"><alignment horizontal=\"center\" vertical=\"center\" "
                     "wrapText=\"1\"/></xf>";
            } else {
                o += "/>";
            }
        }
        o += "</cellXfs></styleSheet>";
        return o;
    }

private:
    static std::optional<double> sizeOf(const XlsxCell &c) {
        if (c.size && std::isfinite(*c.size)) return *c.size;
        return std::nullopt;
    }

    // A style as the numbers of its texts and size in the cells' shared tables, with a colour
    // that is not eight hex digits and a size that is not finite counted as absent. Equal keys
    // are equal styles, since equal numbers are equal texts.
    struct Key {
        quint64 texts = 0;  // fill, font colour, number format, border: 16 bits each
        quint32 rest = 0;   // size number, bold, centring
        bool operator==(const Key &) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key &k) const noexcept {
            return size_t((k.texts ^ (quint64(k.rest) << 29)) * 0x9E3779B97F4A7C15ull >> 7) ^
                   size_t(k.texts >> 32);
        }
    };

    Key keyOf(const XlsxCell &c) {
        Key k;
        const quint64 fill = argb_.valid(c.fill) ? c.fill.id() : 0;
        const quint64 fontColor = argb_.valid(c.fontColor) ? c.fontColor.id() : 0;
        k.texts =
            fill | fontColor << 16 | quint64(c.numFmt.id()) << 32 | quint64(c.border.id()) << 48;
        const quint32 size = sizeOf(c) ? c.size.id() : 0;
        k.rest = size | quint32(c.bold) << 16 | quint32(c.center) << 17;
        return k;
    }

    // Cells of one column mostly share their style, so the last style seen in each column is
    // kept and compared by its numbers before a key is made and looked up.
    struct Recent {
        bool valid = false;
        bool bold = false;
        bool center = false;
        quint16 size = 0, fill = 0, fontColor = 0, numFmt = 0, border = 0;
        int index = 0;
    };

    int indexOf(const XlsxCell &c, qsizetype col, bool add) {
        if (size_t(col) >= recent_.size()) recent_.resize(size_t(col) + 1);
        Recent &r = recent_[size_t(col)];
        if (r.valid && r.bold == c.bold && r.center == c.center && r.size == c.size.id() &&
            r.fill == c.fill.id() && r.fontColor == c.fontColor.id() && r.numFmt == c.numFmt.id() &&
            r.border == c.border.id()) {
            return r.index;
        }
        const Key key = keyOf(c);
        int index = 0;  // a cell without any style
        if (key != Key{}) {
            if (const auto it = index_.find(key); it != index_.end()) {
                index = it->second;
            } else if (add) {
                index = insert(c, key);
            }
        }
        r = Recent{true,          c.bold,        c.center,
                   c.size.id(),   c.fill.id(),   c.fontColor.id(),
                   c.numFmt.id(), c.border.id(), index};
        return index;
    }

    static void addDistinct(QHash<QString, int> &ids, QStringList &list, const QString &v) {
        if (v.isEmpty() || ids.contains(v)) return;
        ids.insert(v, int(list.size()));
        list.append(v);
    }

    int insert(const XlsxCell &c, const Key &key) {
        Style s;
        s.bold = c.bold;
        s.fill = argb_.valid(c.fill) ? c.fill.text() : QString();
        s.fontColor = argb_.valid(c.fontColor) ? c.fontColor.text() : QString();
        s.numFmt = c.numFmt;
        s.center = c.center;
        s.size = sizeOf(c);
        s.border = c.border;
        const int index = int(styles_.size());
        index_.emplace(key, index);
        styles_.append(s);
        addDistinct(fillIds_, fills_, s.fill);
        addDistinct(numFmtIds_, numFmts_, s.numFmt);
        addDistinct(borderIds_, borders_, s.border);
        return index;
    }

    static void edgeXml(QByteArray &o, const char *edge, QChar letter) {
        o += '<';
        o += edge;
        if (letter == u't') {
            o += " style=\"thin\"><color rgb=\"FF9C9C9C\"/></";
        } else if (letter == u'm') {
            o += " style=\"medium\"><color rgb=\"FF000000\"/></";
        } else {
            o += "/>";
            return;
        }
        o += edge;
        o += '>';
    }

    QList<Style> styles_;
    std::unordered_map<Key, int, KeyHash> index_;
    ArgbCheck argb_;
    QStringList fills_, numFmts_, borders_;
    QHash<QString, int> fillIds_, numFmtIds_, borderIds_;
    QList<qsizetype> fonts_;  // per further font, the style that first defined it
    std::vector<Recent> recent_;
};

// The text of a package part, produced piece by piece (again from the start after restart()).
class PartText {
public:
    virtual ~PartText() = default;
    virtual void restart() = 0;
    // Appends the next piece of the part, at least `atLeast` bytes unless the part ends first.
    // Returns false once the whole part has been produced.
    virtual bool next(std::string &out, size_t atLeast) = 0;
};

// A part already in memory.
class BytesText : public PartText {
public:
    explicit BytesText(QByteArray bytes) : bytes_(std::move(bytes)) {}
    void restart() override { pos_ = 0; }
    bool next(std::string &out, size_t atLeast) override {
        const qsizetype n = std::min<qsizetype>(qsizetype(atLeast), bytes_.size() - pos_);
        out.append(bytes_.constData() + pos_, size_t(n));
        pos_ += n;
        return pos_ < bytes_.size();
    }

private:
    QByteArray bytes_;
    qsizetype pos_ = 0;
};

// One worksheet part, produced in chunks.
class SheetXml : public PartText {
public:
    SheetXml(const XlsxSheet &sheet, StyleTable &styles) : sheet_(sheet), styles_(styles) {}

    void restart() override {
        stage_ = Stage::Head;
        row_ = 0;
    }

    // Appends the next piece of the part, at least `atLeast` bytes unless the part ends first.
    // Returns false once the whole part has been produced.
    bool next(std::string &out, size_t atLeast) override {
        const size_t target = out.size() + atLeast;
        while (out.size() < target) {
            switch (stage_) {
                case Stage::Head:
                    head(out);
                    stage_ = Stage::Rows;
                    break;
                case Stage::Rows:
                    if (row_ < sheet_.rows.size()) {
                        writeRow(out, row_++);
                    } else {
                        stage_ = Stage::Tail;
                    }
                    break;
                case Stage::Tail:
                    tail(out);
                    stage_ = Stage::Done;
                    break;
                case Stage::Done:
                    return false;
            }
        }
        return true;
    }

private:
    enum class Stage { Head, Rows, Tail, Done };

    void head(std::string &o) {
        o += kDecl;
        o += "<worksheet xmlns=\"";
        o += kMainNs;
        o += "\" xmlns:r=\"";
        o += kRelNs;
        o += "\">";
        qint64 col = 0, row = 0;
        if (sheet_.freeze && parseCellRef(*sheet_.freeze, &col, &row)) {
            o += "<sheetViews><sheetView workbookViewId=\"0\"><pane xSplit=\"";
            putInt(o, col - 1);
            o += "\" ySplit=\"";
            putInt(o, row - 1);
            o += "\" topLeftCell=\"";
            o += sheet_.freeze->toStdString();
            o += "\" activePane=\"bottomRight\" state=\"frozen\"/></sheetView></sheetViews>";
        }
        bool anyWidth = false;
        for (qsizetype k = 0; k < sheet_.colWidths.size(); ++k) {
            const double w = sheet_.colWidths[k];
            if (!isSize(w)) continue;
            if (!anyWidth) o += "<cols>";
            anyWidth = true;
            o += "<col min=\"";
            putInt(o, k + 1);
            o += "\" max=\"";
            putInt(o, k + 1);
            o += "\" width=\"";
            putDouble(o, w);
            o += "\" customWidth=\"1\"/>";
        }
        if (anyWidth) o += "</cols>";
        o += "<sheetData>";
    }

    void tail(std::string &o) {
        o += "</sheetData>";
        QStringList merges;
        for (const QString &m : sheet_.merges) {
            if (isRange(m)) merges.append(m);
        }
        if (!merges.isEmpty()) {
            o += "<mergeCells count=\"";
            putInt(o, merges.size());
            o += "\">";
            for (const QString &m : merges) {
                o += "<mergeCell ref=\"";
                o += m.toStdString();
                o += "\"/>";
            }
            o += "</mergeCells>";
        }
        if (!sheet_.images.isEmpty()) o += "<drawing r:id=\"rId1\"/>";
        o += "</worksheet>";
    }

    const std::string &colName(qsizetype col) {
        while (colNames_.size() <= size_t(col)) {
            colNames_.push_back(XlsxWriter::colName(int(colNames_.size())).toStdString());
        }
        return colNames_[col];
    }

    void writeRow(std::string &o, qsizetype i) {
        const qint64 r = i + 1;
        o += "<row r=\"";
        putInt(o, r);
        o += '"';
        const auto ht = sheet_.rowHeights.constFind(int(r));
        if (ht != sheet_.rowHeights.constEnd() && isSize(*ht)) {
            o += " ht=\"";
            putDouble(o, *ht);
            o += "\" customHeight=\"1\"";
        }
        o += '>';
        const XlsxRow &cells = sheet_.rows[i];
        for (qsizetype j = 0; j < cells.size(); ++j) {
            if (cells[j]) writeCell(o, *cells[j], j, r);
        }
        o += "</row>";
    }

    void writeCell(std::string &o, const XlsxCell &c, qsizetype col, qint64 row) {
        const bool hasFormula = c.formula.has_value();
        if (!c.hasValue() && !hasFormula && c.border.isEmpty() && !styles_.hasFill(c)) return;
        o += "<c r=\"";
        o += colName(col);
        putInt(o, row);
        o += '"';
        if (const int s = styles_.lookup(c, col)) {
            o += " s=\"";
            putInt(o, s);
            o += '"';
        }
        if (hasFormula) {
            if (c.formula->isEmpty()) {
                o += "><f/>";
            } else {
                o += "><f>";
                putEsc(o, *c.formula);
                o += "</f>";
            }
            if (isNumber(c.value)) {
                o += "<v>";
                putNumber(o, c.value);
                o += "</v>";
            }
            o += "</c>";
        } else if (isNumber(c.value)) {
            o += "><v>";
            putNumber(o, c.value);
            o += "</v></c>";
        } else if (std::holds_alternative<double>(c.value)) {
            // Not a number or an infinity: spreadsheet programs take no such value, so the cell
            // shows the error they give for it.
            o += " t=\"e\"><v>#NUM!</v></c>";
        } else if (const QString *text = std::get_if<QString>(&c.value); text && !text->isEmpty()) {
            o += " t=\"inlineStr\"><is><t xml:space=\"preserve\">";
            putEsc(o, *text);
            o += "</t></is></c>";
        } else {
            o += "/>";
        }
    }

    const XlsxSheet &sheet_;
    StyleTable &styles_;
    Stage stage_ = Stage::Head;
    qsizetype row_ = 0;
    std::vector<std::string> colNames_;
};

// Deflates a part piece by piece into one raw deflate stream. Each piece is compressed on its
// own by libdeflate; zlib's inflate, stopping at each block boundary, finds where the piece's
// last block starts and where its data ends to the bit. The pieces are then joined bit by bit:
// each last block loses its "final" mark, and finish() closes the stream with an empty final
// block.
class PieceDeflater {
public:
    PieceDeflater() = default;
    ~PieceDeflater() { release(); }
    PieceDeflater(const PieceDeflater &) = delete;
    PieceDeflater &operator=(const PieceDeflater &) = delete;

    void restart() {
        acc_ = 0;
        accBits_ = 0;
    }

    // Gives back the compressor and the buffers until the next piece.
    void release() {
        if (compressor_) libdeflate_free_compressor(compressor_);
        compressor_ = nullptr;
        std::vector<unsigned char>().swap(buf_);
        std::vector<unsigned char>().swap(scratch_);
    }

    // Appends the deflated piece to `out`; the last few bits wait in the joiner. False when the
    // piece could not be deflated.
    bool add(const char *data, size_t n, std::string &out) {
        if (!compressor_) compressor_ = libdeflate_alloc_compressor(kDeflateLevel);
        if (!compressor_) return false;
        buf_.resize(libdeflate_deflate_compress_bound(compressor_, n));
        const size_t m =
            libdeflate_deflate_compress(compressor_, data, n, buf_.data(), buf_.size());
        quint64 lastBlock = 0, end = 0;
        if (m == 0 || !blocks(m, &lastBlock, &end)) return false;
        buf_[lastBlock >> 3] &= static_cast<unsigned char>(~(1u << (lastBlock & 7)));
        putBits(out, buf_.data(), end);
        return true;
    }

    // Ends the stream: a final block of fixed codes holding only its end code (the final bit,
    // the block type 01 and seven zero bits), then the last byte.
    void finish(std::string &out) {
        acc_ |= quint64(0b011) << accBits_;
        accBits_ += 10;
        while (accBits_ > 0) {
            out.push_back(char(acc_ & 0xFF));
            acc_ >>= 8;
            accBits_ = std::max(0, accBits_ - 8);
        }
        restart();
    }

private:
    // The bit where the last block of the deflated piece in buf_ starts and the bit after its
    // end code.
    bool blocks(size_t n, quint64 *lastBlock, quint64 *end) {
        z_stream z{};
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
        z.next_in = buf_.data();
        z.avail_in = uInt(n);
        scratch_.resize(64 * 1024);
        quint64 boundary = 0;
        bool ended = false, done = false;
        for (;;) {
            z.next_out = scratch_.data();
            z.avail_out = uInt(scratch_.size());
            const int ret = inflate(&z, Z_BLOCK);
            if (ret == Z_STREAM_END) {
                done = ended;
                break;
            }
            if (ret != Z_OK) break;
            // data_type: the unused bits of the last byte read, 64 within the last block, 128 at
            // a block boundary. The stop after the last block's end code comes before the end of
            // the stream is reported.
            if (z.data_type & 128) {
                const quint64 at = quint64(z.total_in) * 8 - quint64(z.data_type & 7);
                if (z.data_type & 64) {
                    *lastBlock = boundary;
                    *end = at;
                    ended = true;
                } else {
                    boundary = at;
                }
            }
        }
        inflateEnd(&z);
        return done;
    }

    void putBits(std::string &out, const unsigned char *src, quint64 bits) {
        const size_t whole = size_t(bits >> 3);
        const int rest = int(bits & 7);
        if (accBits_ == 0) {
            out.append(reinterpret_cast<const char *>(src), whole);
        } else {
            for (size_t i = 0; i < whole; ++i) {
                acc_ |= quint64(src[i]) << accBits_;
                out.push_back(char(acc_ & 0xFF));
                acc_ >>= 8;
            }
        }
        if (rest) {
            acc_ |= quint64(src[whole] & ((1u << rest) - 1)) << accBits_;
            accBits_ += rest;
            if (accBits_ >= 8) {
                out.push_back(char(acc_ & 0xFF));
                acc_ >>= 8;
                accBits_ -= 8;
            }
        }
    }

    libdeflate_compressor *compressor_ = nullptr;
    std::vector<unsigned char> buf_, scratch_;
    quint64 acc_ = 0;
    int accBits_ = 0;
};

// Feeds a part to the ZIP writer already deflated, as it reads, so a worksheet is never held
// whole.
struct DeflatedSource {
    std::unique_ptr<PartText> text;
    bool counted = false;
    zip_uint64_t size = 0;
    uLong crc = 0;
    PieceDeflater deflater;
    std::string raw, buf;
    size_t pos = 0;
    bool more = true;
    zip_error_t error;

    explicit DeflatedSource(std::unique_ptr<PartText> t) : text(std::move(t)) {
        zip_error_init(&error);
    }
    ~DeflatedSource() { zip_error_fini(&error); }

    // The part's size and checksum, from a first pass over its text.
    void count() {
        if (counted) return;
        text->restart();
        crc = crc32_z(0, nullptr, 0);
        size = 0;
        std::string piece;
        piece.reserve(kPiece + kChunk);
        for (bool go = true; go;) {
            piece.clear();
            go = text->next(piece, kPiece);
            size += piece.size();
            crc = crc32_z(crc, reinterpret_cast<const Bytef *>(piece.data()), piece.size());
        }
        counted = true;
    }

    // Deflates the next piece into buf; false when it could not be deflated.
    bool refill() {
        buf.clear();
        pos = 0;
        raw.clear();
        more = text->next(raw, kPiece);
        if (!raw.empty() && !deflater.add(raw.data(), raw.size(), buf)) return false;
        if (!more) deflater.finish(buf);
        return true;
    }

    static zip_int64_t callback(void *state, void *data, zip_uint64_t len, zip_source_cmd_t cmd) {
        auto *self = static_cast<DeflatedSource *>(state);
        switch (cmd) {
            case ZIP_SOURCE_OPEN:
                self->text->restart();
                self->deflater.restart();
                self->buf.clear();
                self->pos = 0;
                self->more = true;
                return 0;
            case ZIP_SOURCE_READ: {
                zip_uint64_t done = 0;
                auto *dest = static_cast<char *>(data);
                while (done < len) {
                    if (self->pos == self->buf.size()) {
                        if (!self->more) break;
                        if (!self->refill()) {
                            zip_error_set(&self->error, ZIP_ER_INTERNAL, 0);
                            return -1;
                        }
                        continue;
                    }
                    const zip_uint64_t n =
                        std::min<zip_uint64_t>(len - done, self->buf.size() - self->pos);
                    memcpy(dest + done, self->buf.data() + self->pos, n);
                    self->pos += n;
                    done += n;
                }
                return zip_int64_t(done);
            }
            case ZIP_SOURCE_CLOSE:
                self->buf = std::string();
                self->raw = std::string();
                self->deflater.release();
                return 0;
            case ZIP_SOURCE_STAT: {
                self->count();
                auto *st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &self->error);
                if (!st) return -1;
                zip_stat_init(st);
                st->valid |= ZIP_STAT_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD;
                st->size = self->size;
                st->crc = zip_uint32_t(self->crc);
                st->comp_method = ZIP_CM_DEFLATE;
                return sizeof(zip_stat_t);
            }
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&self->error, data, len);
            case ZIP_SOURCE_FREE:
                delete self;
                return 0;
            case ZIP_SOURCE_SUPPORTS:
                return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                      ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                      ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
            default:
                zip_error_set(&self->error, ZIP_ER_OPNOTSUPP, 0);
                return -1;
        }
    }
};

// The archive's own storage: libzip writes the package straight into one byte array, which
// build() then returns, so the finished package is never copied; or, with a device, straight
// into the device (buildTo), where nothing of it is kept.
struct ArchiveSink {
    QByteArray data;     // the committed archive
    QByteArray pending;  // the archive being written
    zip_uint64_t readPos = 0;
    zip_uint64_t writePos = 0;
    QIODevice *device = nullptr;
    qint64 deviceStart = 0;        // the device's position where the archive starts
    zip_uint64_t deviceSize = 0;   // bytes of the archive written to the device so far
    bool deviceFailed = false;     // the device refused a write or a seek
    // An upper bound of the archive's size: reserved at once, so the archive grows without being
    // moved (pages never written are never touched) and is trimmed to its size at the end.
    qsizetype sizeHint = 0;
    zip_error_t error;

    ArchiveSink() { zip_error_init(&error); }
    ~ArchiveSink() { zip_error_fini(&error); }

    zip_int64_t write(const void *bytes, zip_uint64_t len) {
        if (device) return writeToDevice(bytes, len);
        const zip_uint64_t end = writePos + len;
        if (end > zip_uint64_t(pending.size())) {
            if (end > zip_uint64_t(pending.capacity())) {
                pending.reserve(qsizetype(std::max<zip_uint64_t>(end, pending.capacity() * 3 / 2)));
            }
            pending.resize(qsizetype(end));
        }
        memcpy(pending.data() + writePos, bytes, len);
        writePos = end;
        return zip_int64_t(len);
    }

    zip_int64_t writeToDevice(const void *bytes, zip_uint64_t len) {
        const qint64 at = deviceStart + qint64(writePos);
        if ((device->pos() != at && !device->seek(at)) ||
            device->write(static_cast<const char *>(bytes), qint64(len)) != qint64(len)) {
            zip_error_set(&error, ZIP_ER_WRITE, 0);
            deviceFailed = true;
            return -1;
        }
        writePos += len;
        deviceSize = std::max(deviceSize, writePos);
        return zip_int64_t(len);
    }

    // The size of the archive being written.
    zip_uint64_t pendingSize() const { return device ? deviceSize : zip_uint64_t(pending.size()); }

    static zip_int64_t callback(void *state, void *data, zip_uint64_t len, zip_source_cmd_t cmd) {
        auto *self = static_cast<ArchiveSink *>(state);
        switch (cmd) {
            case ZIP_SOURCE_OPEN:
                self->readPos = 0;
                return 0;
            case ZIP_SOURCE_READ: {
                const zip_uint64_t left = zip_uint64_t(self->data.size()) - self->readPos;
                const zip_uint64_t n = std::min(len, left);
                memcpy(data, self->data.constData() + self->readPos, n);
                self->readPos += n;
                return zip_int64_t(n);
            }
            case ZIP_SOURCE_CLOSE:
                return 0;
            case ZIP_SOURCE_STAT: {
                auto *st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &self->error);
                if (!st) return -1;
                zip_stat_init(st);
                st->valid |= ZIP_STAT_SIZE;
                st->size = zip_uint64_t(self->data.size());
                return sizeof(zip_stat_t);
            }
            case ZIP_SOURCE_SEEK: {
                const zip_int64_t pos = zip_source_seek_compute_offset(
                    self->readPos, zip_uint64_t(self->data.size()), data, len, &self->error);
                if (pos < 0) return -1;
                self->readPos = zip_uint64_t(pos);
                return 0;
            }
            case ZIP_SOURCE_TELL:
                return zip_int64_t(self->readPos);
            case ZIP_SOURCE_BEGIN_WRITE:
                self->pending = QByteArray();
                if (!self->device) self->pending.reserve(self->sizeHint);
                self->writePos = 0;
                self->deviceSize = 0;
                return 0;
            case ZIP_SOURCE_WRITE:
                return self->write(data, len);
            case ZIP_SOURCE_SEEK_WRITE: {
                const zip_int64_t pos = zip_source_seek_compute_offset(
                    self->writePos, self->pendingSize(), data, len, &self->error);
                if (pos < 0) return -1;
                self->writePos = zip_uint64_t(pos);
                return 0;
            }
            case ZIP_SOURCE_TELL_WRITE:
                return zip_int64_t(self->writePos);
            case ZIP_SOURCE_COMMIT_WRITE:
                self->data = std::move(self->pending);
                self->pending = QByteArray();
                return 0;
            case ZIP_SOURCE_ROLLBACK_WRITE:
                self->pending = QByteArray();
                return 0;
            case ZIP_SOURCE_REMOVE:
                self->data = QByteArray();
                return 0;
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&self->error, data, len);
            case ZIP_SOURCE_FREE:
                return 0;  // the package owns the sink
            case ZIP_SOURCE_SUPPORTS:
                return zip_source_make_command_bitmap(
                    ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                    ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_WRITE,
                    ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_COMMIT_WRITE,
                    ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_REMOVE, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                    -1);
            default:
                zip_error_set(&self->error, ZIP_ER_OPNOTSUPP, 0);
                return -1;
        }
    }
};

// The archive being written into memory; releases everything when left by an exception.
class Package {
public:
    // Into memory, or with `device` straight into it.
    explicit Package(QIODevice *device = nullptr) {
        sink_.device = device;
        if (device) sink_.deviceStart = device->pos();
        zip_error_t err;
        zip_error_init(&err);
        out_ = zip_source_function_create(&ArchiveSink::callback, &sink_, &err);
        if (out_) za_ = zip_open_from_source(out_, ZIP_TRUNCATE, &err);
        if (!za_) {
            const QString msg = QString::fromUtf8(zip_error_strerror(&err));
            zip_error_fini(&err);
            if (out_) zip_source_free(out_);
            throw XlsxWriteError("cannot create the workbook archive: " + msg.toStdString());
        }
        zip_error_fini(&err);
        zip_source_keep(out_);
        stamp_ = time(nullptr);
    }

    ~Package() {
        if (za_) zip_discard(za_);
        if (out_) zip_source_free(out_);
    }

    // Adds an XML entry whose bytes the package keeps until it is written.
    void add(const char *name, QByteArray bytes) {
        hint(name, bytes.size());
        addText(name, std::make_unique<BytesText>(std::move(bytes)));
    }

    // Adds an entry whose bytes the caller keeps alive until finish(); libzip deflates it.
    void addBorrowed(const char *name, const QByteArray &bytes) {
        hint(name, bytes.size());
        zip_source_t *src = zip_source_buffer(za_, bytes.constData(), bytes.size(), 0);
        if (!src) fail(name);
        addSource(name, src);
    }

    void addSheet(const char *name, const XlsxSheet &sheet, StyleTable &styles) {
        auto text = std::make_unique<SheetXml>(sheet, styles);
        auto *state = new DeflatedSource(std::move(text));
        state->count();
        hint(name, qint64(state->size));
        addDeflated(name, state);
    }

    // The archive written: its bytes (none into a device). A device that refused a write or a
    // seek leaves `deviceFailed` set and nothing returned.
    QByteArray finish(bool *deviceFailed = nullptr) {
        if (zip_close(za_) < 0) {
            if (sink_.deviceFailed && deviceFailed) {
                *deviceFailed = true;
                return {};
            }
            fail("the archive");
        }
        za_ = nullptr;
        QByteArray bytes = std::move(sink_.data);
        bytes.squeeze();
        return bytes;
    }

private:
    // Room for one entry: its data deflated (at worst a little larger than stored), its local
    // header and its central directory record.
    void hint(const char *name, qint64 size) {
        sink_.sizeHint +=
            qsizetype(size + (size >> 12) + (size >> 14) + 64 + 256 + 2 * strlen(name));
    }

    void addText(const char *name, std::unique_ptr<PartText> text) {
        addDeflated(name, new DeflatedSource(std::move(text)));
    }

    // Takes the source's state; libzip frees it with the source.
    void addDeflated(const char *name, DeflatedSource *state) {
        zip_error_t err;
        zip_error_init(&err);
        zip_source_t *src = zip_source_function_create(&DeflatedSource::callback, state, &err);
        zip_error_fini(&err);
        if (!src) {
            delete state;
            fail(name);
        }
        addSource(name, src);
    }

    void addSource(const char *name, zip_source_t *src) {
        const zip_int64_t idx = zip_file_add(za_, name, src, ZIP_FL_ENC_UTF_8);
        if (idx < 0) {
            zip_source_free(src);
            fail(name);
        }
        if (zip_set_file_compression(za_, zip_uint64_t(idx), ZIP_CM_DEFLATE, kDeflateLevel) < 0 ||
            zip_file_set_mtime(za_, zip_uint64_t(idx), stamp_, 0) < 0) {
            fail(name);
        }
    }

    [[noreturn]] void fail(const char *what) {
        const char *reason = za_ ? zip_strerror(za_) : "unknown error";
        throw XlsxWriteError(std::string("cannot write ") + what + " of the workbook: " + reason);
    }

    ArchiveSink sink_;
    zip_source_t *out_ = nullptr;
    zip_t *za_ = nullptr;
    time_t stamp_ = 0;
};

void putRel(QByteArray &o, const QByteArray &id, const char *type, const QByteArray &target) {
    o += "<Relationship Id=\"" + id + "\" Type=\"" + kRelType + type + "\" Target=\"" + target +
         "\"/>";
}

QByteArray relsHead() {
    return QByteArray(kDecl) + "<Relationships xmlns=\"" + kPkgRelNs + "\">";
}

QByteArray num(qint64 v) {
    QByteArray b;
    putInt(b, v);
    return b;
}

qint64 emu(double px) {
    return std::isfinite(px) ? std::llround(px * 9525) : 0;
}

QByteArray drawingXml(const QList<XlsxImg> &images, int d) {
    QByteArray o = kDecl;
    o += "<xdr:wsDr xmlns:xdr=\"";
    o += kXdrNs;
    o += "\" xmlns:a=\"";
    o += kDrawingNs;
    o += "\" xmlns:r=\"";
    o += kRelNs;
    o += "\">";
    for (qsizetype k = 0; k < images.size(); ++k) {
        const XlsxImg &img = images[k];
        const QByteArray ext =
            "cx=\"" + num(emu(img.widthPx)) + "\" cy=\"" + num(emu(img.heightPx)) + "\"";
        o += "<xdr:oneCellAnchor><xdr:from><xdr:col>" + num(img.col) +
             "</xdr:col><xdr:colOff>19050</xdr:colOff><xdr:row>" + num(img.row) +
             "</xdr:row><xdr:rowOff>9525</xdr:rowOff></xdr:from><xdr:ext " + ext +
             "/><xdr:pic><xdr:nvPicPr><xdr:cNvPr id=\"" + num(k + 1) + "\" name=\"kep" + num(d) +
             "_" + num(k) +
             "\"/><xdr:cNvPicPr><a:picLocks noChangeAspect=\"1\"/></xdr:cNvPicPr></xdr:nvPicPr>"
             "<xdr:blipFill><a:blip r:embed=\"rIdK" +
             num(k) +
             "\"/><a:stretch><a:fillRect/></a:stretch></xdr:blipFill><xdr:spPr><a:xfrm><a:off "
             "x=\"0\" y=\"0\"/><a:ext " +
             ext +
             "/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></xdr:spPr></xdr:pic>"
             "<xdr:clientData/></xdr:oneCellAnchor>";
    }
    o += "</xdr:wsDr>";
    return o;
}

}  // namespace

namespace {

// What a workbook cannot hold is refused before anything is written: cells past column XFD or
// row 1,048,576 and merged ranges that overlap (other readers refuse or "repair" such files).
struct MergeRect {
    qint64 c1, r1, c2, r2;
    QString ref;
};

void checkSheet(const XlsxSheet &sheet, const QString &name) {
    const auto refuse = [&](const QString &what) {
        throw XlsxWriteError(QStringLiteral("sheet \"%1\": %2").arg(name, what).toStdString());
    };
    // Every row of the list is written as a row element, so the list may not be longer.
    if (sheet.rows.size() > kMaxRow) refuse(QStringLiteral("it has rows past row %1").arg(kMaxRow));
    for (qsizetype r = 0; r < sheet.rows.size(); ++r) {
        const XlsxRow &row = sheet.rows[r];
        for (qsizetype c = kMaxCol; c < row.size(); ++c) {
            if (row[c]) refuse(QStringLiteral("a cell in row %1 lies past column XFD").arg(r + 1));
        }
    }
    QList<MergeRect> rects;
    for (const QString &m : sheet.merges) {
        const qsizetype colon = m.indexOf(u':');
        qint64 c1 = 0, r1 = 0, c2 = 0, r2 = 0;
        if (colon < 0 || !parseCellRef(QStringView(m).left(colon), &c1, &r1) ||
            !parseCellRef(QStringView(m).mid(colon + 1), &c2, &r2))
            continue;  // not a range: left out, as before
        const MergeRect rect{std::min(c1, c2), std::min(r1, r2), std::max(c1, c2), std::max(r1, r2),
                             m};
        for (const MergeRect &other : rects) {
            if (rect.c1 <= other.c2 && other.c1 <= rect.c2 && rect.r1 <= other.r2 &&
                other.r1 <= rect.r2)
                refuse(QStringLiteral("the merged ranges %1 and %2 overlap").arg(other.ref, m));
        }
        rects.append(rect);
    }
}

}  // namespace

QString XlsxWriter::cleanSheetName(const QString &name, int index) {
    QString out;
    for (QChar ch : name) {
        static const QString forbidden = QStringLiteral("/\\?*[]:");
        out += forbidden.contains(ch) || ch.unicode() < 0x20 ? QLatin1Char('_') : ch;
    }
    out = out.trimmed();
    // A name may not begin or end with an apostrophe.
    while (out.startsWith(u'\'')) out.remove(0, 1);
    while (out.endsWith(u'\'')) out.chop(1);
    out = out.left(kMaxSheetName).trimmed();
    if (out.isEmpty()) out = QStringLiteral("Sheet%1").arg(index + 1);
    return out;
}

QStringList XlsxWriter::sheetNames(const QList<XlsxSheet> &sheets) {
    QStringList names;
    QSet<QString> taken;  // names compare without regard to case
    for (qsizetype i = 0; i < sheets.size(); ++i) {
        const QString base = cleanSheetName(sheets[i].name, int(i));
        QString name = base;
        for (int n = 2; taken.contains(name.toCaseFolded()); ++n) {
            const QString suffix = QStringLiteral(" (%1)").arg(n);
            name = base.left(kMaxSheetName - suffix.size()).trimmed() + suffix;
        }
        taken.insert(name.toCaseFolded());
        names.append(name);
    }
    return names;
}

namespace {

// The package of build() (into memory, returned) or of buildTo() (into `device`; returns none,
// and sets `deviceFailed` when the device refused a write or a seek).
QByteArray buildPackage(const QList<XlsxSheet> &sheets, const QString &fontName, double fontSz,
                        QIODevice *device, bool *deviceFailed = nullptr) {
    if (sheets.isEmpty()) throw XlsxWriteError("a workbook needs at least one sheet");
    const QStringList names = XlsxWriter::sheetNames(sheets);
    for (qsizetype i = 0; i < sheets.size(); ++i) checkSheet(sheets[i], names[i]);
    StyleTable styles;
    for (const XlsxSheet &sheet : sheets) {
        for (const XlsxRow &row : sheet.rows) {
            for (const auto &cell : row) {
                if (cell) styles.collect(*cell, &cell - row.constData());
            }
        }
    }
    styles.assignFonts();
    if (!std::isfinite(fontSz)) fontSz = 10;

    const qsizetype n = sheets.size();
    bool anyPng = false, anyOther = false;
    for (const XlsxSheet &sheet : sheets) {
        for (const XlsxImg &img : sheet.images) {
            (img.ext == QLatin1String("png") ? anyPng : anyOther) = true;
        }
    }

    QByteArray types = kDecl;
    types += "<Types xmlns=\"";
    types += kTypesNs;
    types +=
        "\"><Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
    if (anyPng) types += "<Default Extension=\"png\" ContentType=\"image/png\"/>";
    if (anyOther) types += "<Default Extension=\"jpeg\" ContentType=\"image/jpeg\"/>";
    types +=
        "<Override PartName=\"/xl/workbook.xml\" "
        "ContentType=\"application/"
        "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
        "<Override PartName=\"/xl/styles.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>";
    for (qsizetype i = 1; i <= n; ++i) {
        types += "<Override PartName=\"/xl/worksheets/sheet" + num(i) +
                 ".xml\" ContentType=\"application/"
                 "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    }
    int drawings = 0;
    for (const XlsxSheet &sheet : sheets) {
        if (sheet.images.isEmpty()) continue;
        types +=
            "<Override PartName=\"/xl/drawings/drawing" + num(++drawings) +
            ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.drawing+xml\"/>";
    }
    types += "</Types>";

    QByteArray rootRels = relsHead();
    putRel(rootRels, "rId1", "officeDocument", "xl/workbook.xml");
    rootRels += "</Relationships>";

    QByteArray workbook = kDecl;
    workbook += "<workbook xmlns=\"";
    workbook += kMainNs;
    workbook += "\" xmlns:r=\"";
    workbook += kRelNs;
    workbook += "\"><sheets>";
    QByteArray workbookRels = relsHead();
    for (qsizetype i = 1; i <= n; ++i) {
        workbook += "<sheet name=\"" + esc(names[i - 1]) + "\" sheetId=\"" + num(i) +
                    "\" r:id=\"rId" + num(i) + "\"/>";
        putRel(workbookRels, "rId" + num(i), "worksheet", "worksheets/sheet" + num(i) + ".xml");
    }
    workbook += "</sheets></workbook>";
    putRel(workbookRels, "rId" + num(n + 1), "styles", "styles.xml");
    workbookRels += "</Relationships>";

    Package pkg(device);
    pkg.add("[Content_Types].xml", types);
    pkg.add("_rels/.rels", rootRels);
    pkg.add("xl/workbook.xml", workbook);
    pkg.add("xl/_rels/workbook.xml.rels", workbookRels);
    pkg.add("xl/styles.xml", styles.xml(fontName, fontSz));
    for (qsizetype i = 1; i <= n; ++i) {
        pkg.addSheet(("xl/worksheets/sheet" + num(i) + ".xml").constData(), sheets[i - 1], styles);
    }
    int d = 0;
    for (qsizetype i = 1; i <= n; ++i) {
        if (sheets[i - 1].images.isEmpty()) continue;
        QByteArray rels = relsHead();
        putRel(rels, "rId1", "drawing", "../drawings/drawing" + num(++d) + ".xml");
        rels += "</Relationships>";
        pkg.add(("xl/worksheets/_rels/sheet" + num(i) + ".xml.rels").constData(), rels);
    }
    d = 0;
    int m = 0;
    // A picture's bytes are stored once in the workbook, however many drawings show them: the
    // media part of their first showing is referenced by every later one.
    QHash<QByteArray, QList<QPair<QString, QByteArray>>> stored;  // bytes -> (type, media file)
    for (const XlsxSheet &sheet : sheets) {
        if (sheet.images.isEmpty()) continue;
        ++d;
        QByteArray rels = relsHead();
        for (qsizetype k = 0; k < sheet.images.size(); ++k) {
            const XlsxImg &img = sheet.images[k];
            QList<QPair<QString, QByteArray>> &same = stored[img.bytes];
            QByteArray file;
            for (const auto &[ext, name] : same)
                if (ext == img.ext) file = name;
            if (file.isEmpty()) {
                file = "image" + num(++m) + "." + img.ext.toUtf8();
                pkg.addBorrowed(("xl/media/" + file).constData(), img.bytes);
                same.append({img.ext, file});
            }
            putRel(rels, "rIdK" + num(k), "image", "../media/" + esc(QString::fromUtf8(file)));
        }
        rels += "</Relationships>";
        pkg.add(("xl/drawings/drawing" + num(d) + ".xml").constData(), drawingXml(sheet.images, d));
        pkg.add(("xl/drawings/_rels/drawing" + num(d) + ".xml.rels").constData(), rels);
    }
    return pkg.finish(deviceFailed);
}

}  // namespace

QByteArray XlsxWriter::build(const QList<XlsxSheet> &sheets, const QString &fontName,
                             double fontSz) {
    return buildPackage(sheets, fontName, fontSz, nullptr);
}

bool XlsxWriter::buildTo(QIODevice &out, const QList<XlsxSheet> &sheets, const QString &fontName,
                         double fontSz) {
    bool deviceFailed = false;
    buildPackage(sheets, fontName, fontSz, &out, &deviceFailed);
    return !deviceFailed;
}

XlsxSheet XlsxWriter::boxed(const XlsxSheet &sheet) {
    XlsxSheet out = sheet;
    box(out);
    return out;
}

void XlsxWriter::box(XlsxSheet &sheet) {
    if (sheet.rows.isEmpty()) return;
    qsizetype w = 0;
    for (const XlsxRow &row : std::as_const(sheet.rows)) w = std::max(w, row.size());
    const qsizetype h = sheet.rows.size();
    // The 81 border codes, each made (and looked up in the style texts) once.
    std::array<std::optional<XlsxStyleText>, 81> codes;
    const auto codeOf = [&codes](const int(&edges)[4]) -> const XlsxStyleText & {
        static const char kLetters[] = {'.', 't', 'm'};
        const int index = edges[0] * 27 + edges[1] * 9 + edges[2] * 3 + edges[3];
        std::optional<XlsxStyleText> &code = codes[size_t(index)];
        if (!code) {
            QString text;
            for (int e : edges) text += QLatin1Char(kLetters[e]);
            code = XlsxStyleText(text);
        }
        return *code;
    };
    for (qsizetype r = 0; r < h; ++r) {
        XlsxRow &row = sheet.rows[r];
        if (row.size() < w) row.resize(w);
        for (qsizetype c = 0; c < w; ++c) {
            std::optional<XlsxCell> &cell = row[c];
            const bool content =
                cell && (cell->hasValue() || cell->formula.has_value() || !cell->fill.isEmpty());
            // 2 a medium outline edge, 1 a thin inner edge, 0 none.
            const auto edge = [content](bool outer) { return outer ? 2 : content ? 1 : 0; };
            const int edges[4] = {edge(c == 0), edge(c == w - 1), edge(r == 0), edge(r == h - 1)};
            if (edges[0] + edges[1] + edges[2] + edges[3] == 0) continue;
            if (!cell) {
                cell.emplace();
                cell->value = QString();
            }
            cell->border = codeOf(edges);
        }
    }
}

QString XlsxWriter::colName(int index) {
    QString name;
    if (index < 0) return name;
    name.prepend(QChar(u'A' + index % 26));
    while (index > 25) {
        index = index / 26 - 1;
        name.prepend(QChar(u'A' + index % 26));
    }
    return name;
}

QString XlsxWriter::sumOfRows(const QString &column, const QList<int> &rows) {
    if (rows.isEmpty()) return QStringLiteral("0");
    if (rows.size() > kMaxFunctionArgs)
        return QStringLiteral("SUM(%1%2:%1%3)").arg(column).arg(rows.first()).arg(rows.last());
    QStringList cells;
    cells.reserve(rows.size());
    for (const int r : rows) cells << column + QString::number(r);
    return QStringLiteral("SUM(") + cells.join(QLatin1Char(',')) + QLatin1Char(')');
}

qint64 XlsxWriter::dateSerial(const QDateTime &date) {
    return dateSerial(date.date());
}

qint64 XlsxWriter::dateSerial(const QDate &date) {
    return QDate(1899, 12, 30).daysTo(date);
}
