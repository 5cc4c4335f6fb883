#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/office/xlsx_sheet_data.h"

struct zip;

// Thrown when a workbook or document cannot be read at all: the bytes are not a ZIP package, the
// package or one of its parts unpacks to more than the readers accept, a needed part is not
// UTF-8, or a workbook has no workbook part. The message is meant to be shown to the user.
class OfficeReadError : public std::runtime_error {
public:
    explicit OfficeReadError(const QString &message);
    QString message() const { return QString::fromUtf8(what()); }
};

// The ZIP package of an Office Open XML file (.xlsx, .xlsm, .docx), opened from bytes in memory.
// Parts are unpacked one at a time and on demand; a part larger than kMaxPartBytes, or a package
// whose entries add up to more than kMaxPackageBytes (declared or actually unpacked), is refused
// with an OfficeReadError, so a small hostile file cannot make the reader allocate gigabytes.
class OfficePackage {
public:
    static constexpr qint64 kMaxPartBytes = 64LL * 1024 * 1024;
    static constexpr qint64 kMaxPackageBytes = 256LL * 1024 * 1024;

    explicit OfficePackage(const QByteArray &bytes);
    ~OfficePackage();
    OfficePackage(const OfficePackage &) = delete;
    OfficePackage &operator=(const OfficePackage &) = delete;

    // The bytes of the entry named exactly `name` (the first entry of that name), checked to be
    // valid UTF-8; nothing when the package has no such entry.
    std::optional<QByteArray> file(const QString &name);

private:
    QByteArray bytes_;  // libzip reads from this buffer; it must outlive zip_
    struct zip *zip_ = nullptr;
    QHash<QByteArray, quint64> index_;
    qint64 unpacked_ = 0;
};

// Small forward scanners over the UTF-8 text of a package part. They find elements by name the
// way a careful pattern match would, without a full XML parser, and every scan is linear in the
// length of the text: searches for a closing tag remember where they ended, so a long run of
// unterminated tags is not searched again for each one.
namespace ooxml {

// Finds `needle` at or after a position. Positions asked for must not decrease between calls;
// under that rule the total work over a text is linear in its length.
class Finder {
public:
    Finder(std::string_view text, std::string_view needle) : text_(text), needle_(needle) {}
    std::size_t find(std::size_t from);

private:
    std::string_view text_;
    std::string_view needle_;
    std::size_t from_ = 0;
    std::size_t found_ = std::string_view::npos;
    bool searched_ = false;
};

struct Element {
    std::string_view attrs;    // the text of the start tag after the name, up to its '>'
    std::string_view content;  // between the start tag and the closing tag
    bool emptyForm = false;    // written as <name .../>
};

// The elements of one name in document order. An element is its start tag (the name followed by
// white space, '>' or '/', up to the next '>') and, unless written in the empty form, its content
// up to the next closing tag of that name. A start tag without a closing tag is passed over.
class ElementScanner {
public:
    ElementScanner(std::string_view text, std::string_view name);
    ElementScanner(const ElementScanner &) = delete;  // the finders point into the tag strings
    ElementScanner &operator=(const ElementScanner &) = delete;
    bool next(Element &out);

private:
    std::string_view text_;
    std::size_t nameSize_;
    std::size_t pos_ = 0;
    std::string openTag_;
    std::string closeTag_;
    Finder open_;
    Finder gt_;
    Finder close_;
};

struct Attribute {
    std::string_view name;
    std::string_view value;  // raw, entities not decoded
};

// Reads the attributes of a start tag in order, one at a time; stops at the first malformed one.
class AttributeReader {
public:
    explicit AttributeReader(std::string_view attrs) : attrs_(attrs) {}
    bool next(Attribute &out);

private:
    std::string_view attrs_;
    std::size_t pos_ = 0;
};

struct FoundAttribute {
    int position;  // from 0, among the tag's attributes
    std::string_view value;
};
// The attribute `name` of a start tag, or nothing.
std::optional<FoundAttribute> findAttribute(std::string_view attrs, std::string_view name);

// Decodes the five predefined entities and numeric character references ("&#10;", "&#x9;") in
// one left-to-right pass and returns the text; a numeric reference to no character stays as
// written. `raw` must be valid UTF-8.
QString unesc(std::string_view raw);
// Writes what unesc(raw) gives at `out`, which has room for raw.size() UTF-16 units (there are
// never more), and gives the end of what it wrote.
char16_t *unescTo(char16_t *out, std::string_view raw);

bool isValidUtf8(std::string_view bytes);
// How much of the start of `bytes` is checked to be UTF-8: all of it, or up to the lead byte of
// a sequence that runs past the end (at most three bytes are left unchecked); npos when a byte
// before that cannot stand where it is. A text read in pieces is checked piece by piece, each
// check from where the last one stopped, and is UTF-8 when the last check takes all that is left.
std::size_t utf8Prefix(std::string_view bytes);
// XML white space.
inline bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The grid XlsxReader::parseGrid reads, with every row and shared string read through the
// element scanners rather than the forward pass over a part; both give the same grid, and tests
// compare them.
QList<XlsxSheetData> parseGridByScanners(const QByteArray &bytes);

// Finds one byte value in a text, for readers that look for the next '<' or '>' every few
// bytes. It looks at 64 bytes at once (16 at a time where SSE2 is there) and keeps where the byte
// stands in them as a bit mask, so that a search that starts inside the block last looked at
// costs a few instructions. Searches may start anywhere, in any order.
class ByteFinder {
public:
    ByteFinder(std::string_view text, char c) : text_(text), c_(c) {}

    // The position of the first such byte at or after `from`, or npos.
    std::size_t find(std::size_t from) {
        if (from >= base_ && from - base_ < 64) {
            const std::uint64_t rest = mask_ >> (from - base_);
            if (rest) return from + std::size_t(__builtin_ctzll(rest));
            from = base_ + 64;
        }
        return refill(from);
    }

private:
    std::size_t refill(std::size_t from) {
        const std::size_t n = text_.size();
        const char *const data = text_.data();
        for (; from < n; from += 64) {
            std::uint64_t mask = 0;
            if (n - from >= 64) {
#ifdef __SSE2__
                __builtin_prefetch(data + from + 1024);
                const __m128i wanted = _mm_set1_epi8(c_);
                for (int k = 0; k < 4; ++k) {
                    const __m128i chunk =
                        _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + from + 16 * k));
                    mask |= std::uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, wanted))))
                            << (16 * k);
                }
#else
                for (int k = 0; k < 64; ++k) mask |= std::uint64_t(data[from + k] == c_) << k;
#endif
            } else {
                for (std::size_t k = 0; k < n - from; ++k)
                    mask |= std::uint64_t(data[from + k] == c_) << k;
            }
            if (mask) {
                base_ = from;
                mask_ = mask;
                return from + std::size_t(__builtin_ctzll(mask));
            }
        }
        return std::string_view::npos;
    }

    std::string_view text_;
    char c_;
    std::size_t base_ = std::string_view::npos;  // the block last looked at, none yet
    std::uint64_t mask_ = 0;
};

// Finds '<' and '>' in a text the way ByteFinder finds one byte, with both masks made from the
// same look at each block: for a reader whose searches for either byte mostly move forward.
class TagFinder {
public:
    explicit TagFinder(std::string_view text) : text_(text) {}
    std::size_t findLt(std::size_t from) { return find(from, 0); }
    std::size_t findGt(std::size_t from) { return find(from, 1); }

private:
    std::size_t find(std::size_t from, int which) {
        if (from >= base_ && from - base_ < 64) {
            const std::uint64_t rest = masks_[which] >> (from - base_);
            if (rest) return from + std::size_t(__builtin_ctzll(rest));
            from = base_ + 64;
        }
        const std::size_t n = text_.size();
        const char *const data = text_.data();
        for (; from < n; from += 64) {
            std::uint64_t lt = 0, gt = 0;
            if (n - from >= 64) {
#ifdef __SSE2__
                __builtin_prefetch(data + from + 1024);
                const __m128i lts = _mm_set1_epi8('<'), gts = _mm_set1_epi8('>');
                for (int k = 0; k < 4; ++k) {
                    const __m128i chunk =
                        _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + from + 16 * k));
                    lt |= std::uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, lts))))
                          << (16 * k);
                    gt |= std::uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, gts))))
                          << (16 * k);
                }
#else
                for (int k = 0; k < 64; ++k) {
                    lt |= std::uint64_t(data[from + k] == '<') << k;
                    gt |= std::uint64_t(data[from + k] == '>') << k;
                }
#endif
            } else {
                for (std::size_t k = 0; k < n - from; ++k) {
                    lt |= std::uint64_t(data[from + k] == '<') << k;
                    gt |= std::uint64_t(data[from + k] == '>') << k;
                }
            }
            base_ = from;
            masks_[0] = lt;
            masks_[1] = gt;
            if (masks_[which]) return from + std::size_t(__builtin_ctzll(masks_[which]));
        }
        return std::string_view::npos;
    }

    std::string_view text_;
    std::size_t base_ = std::string_view::npos;
    std::uint64_t masks_[2] = {0, 0};
};

inline std::string_view view(const QByteArray &bytes) {
    return std::string_view(bytes.constData(), std::size_t(bytes.size()));
}

}  // namespace ooxml

// Reads workbooks (.xlsx, .xlsm) from their bytes: one grid of texts per worksheet for the budget
// import, or bounded plain text for the assistant. Both throw OfficeReadError when the file
// cannot be read.
class XlsxReader {
public:
    // A sheet is read up to its kGridMaxRows-th row element (the cap counts row elements, not
    // the row numbers they carry); cells past kGridMaxColumns columns are dropped.
    static constexpr int kGridMaxRows = 2000;
    // The last row a worksheet can have: a reference past it is dropped.
    static constexpr int kSheetMaxRow = 1048576;
    static constexpr int kGridMaxColumns = 1024;
    // The plain text holds at most kTextMaxRows row elements and kTextMaxColumns columns per
    // sheet, and stops once it passes kTextMaxChars characters (UTF-16 code units). A single cell
    // gives at most kTextMaxCellChars characters, the most a spreadsheet cell can hold.
    static constexpr int kTextMaxRows = 300;
    static constexpr int kTextMaxColumns = 40;
    static constexpr int kTextMaxChars = 60000;
    static constexpr int kTextMaxCellChars = 32767;

    // The worksheets in workbook order.
    static QList<XlsxSheetData> parseGrid(const QByteArray &bytes);
    // "yyyy-MM-dd" for a text that reads as a number from 20000 to 60000 inclusive (a date
    // serial, rounded to whole days), else nothing.
    static std::optional<QString> serialToDate(const QString &text);
    // The plain text of every worksheet: a heading line per sheet, a tab-separated line per row.
    static QString extractText(const QByteArray &bytes);
};
