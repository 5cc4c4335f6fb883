#include "platform/office/xlsx_reader.h"

#include <zip.h>
#include <QDate>
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

OfficeReadError::OfficeReadError(const QString &message)
    : std::runtime_error(message.toStdString()) {}

// ---------------------------------------------------------------------------------------------
// OfficePackage

namespace {

QString megabytes(qint64 bytes) {
    return QString::number(bytes / (1024 * 1024));
}

}  // namespace

OfficePackage::OfficePackage(const QByteArray &bytes) : bytes_(bytes) {
    // libzip takes an empty buffer for a new, empty archive.
    if (bytes_.isEmpty())
        throw OfficeReadError(QStringLiteral("The file is not a ZIP package (it is empty)"));
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *source =
        zip_source_buffer_create(bytes_.constData(), zip_uint64_t(bytes_.size()), 0, &error);
    if (source) {
        zip_ = zip_open_from_source(source, ZIP_RDONLY, &error);
        if (!zip_) zip_source_free(source);
    }
    if (!zip_) {
        const QString reason = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        throw OfficeReadError(QStringLiteral("The file is not a ZIP package (%1)").arg(reason));
    }
    zip_error_fini(&error);

    // Index the entries by their stored name (the first of a name wins) and add up what the
    // package says it unpacks to, refusing a package that claims more than the readers accept.
    const zip_int64_t count = zip_get_num_entries(zip_, 0);
    qint64 declared = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(zip_, zip_uint64_t(i), ZIP_FL_ENC_RAW, &st) != 0) continue;
        if ((st.valid & ZIP_STAT_SIZE) && st.size > 0) {
            declared +=
                st.size > zip_uint64_t(kMaxPackageBytes) ? kMaxPackageBytes + 1 : qint64(st.size);
            if (declared > kMaxPackageBytes) {
                zip_discard(zip_);
                zip_ = nullptr;
                throw OfficeReadError(QStringLiteral("The package unpacks to more than %1 MB")
                                          .arg(megabytes(kMaxPackageBytes)));
            }
        }
        if (st.valid & ZIP_STAT_NAME) {
            const QByteArray name(st.name);
            if (!index_.contains(name)) index_.insert(name, zip_uint64_t(i));
        }
    }
}

OfficePackage::~OfficePackage() {
    if (zip_) zip_discard(zip_);
}

std::optional<QByteArray> OfficePackage::file(const QString &name) {
    const auto it = index_.constFind(name.toUtf8());
    if (it == index_.constEnd()) return std::nullopt;

    zip_file_t *entry = zip_fopen_index(zip_, it.value(), 0);
    if (!entry) {
        throw OfficeReadError(QStringLiteral("Cannot read %1 from the package (%2)")
                                  .arg(name, QString::fromUtf8(zip_strerror(zip_))));
    }
    auto tooLarge = [&] {
        return OfficeReadError(
            QStringLiteral("%1 unpacks to more than %2 MB").arg(name, megabytes(kMaxPartBytes)));
    };
    // Unpack and count what actually comes out: the sizes in the directory are only claims, and
    // a deflate stream can expand a thousandfold. The buffer has room for the declared size and
    // a little more, so the read that finds the end needs no reallocation (a fresh copy of a
    // large part is costly). Each read asks for at most kRead bytes: libzip's CRC and the UTF-8
    // check then look at bytes the unpacking has just written, still in the cache, instead of
    // going over the whole part again from memory.
    constexpr qsizetype kChunk = 256 * 1024;
    constexpr qsizetype kRead = 128 * 1024;
    constexpr qsizetype kSlack = 8 * 1024;
    QByteArray data;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip_, it.value(), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
        if (st.size > zip_uint64_t(kMaxPartBytes)) {
            zip_fclose(entry);
            throw tooLarge();
        }
        data.reserve(qsizetype(st.size) + kSlack);
    }
    // The bytes before `checked` are UTF-8 so far; a sequence cut by the end of a read is
    // checked with the next one.
    std::size_t checked = 0;
    bool utf8 = true;
    for (;;) {
        const qsizetype at = data.size();
        qsizetype room = data.capacity() - at;
        if (room < kSlack / 2) room = kChunk;
        room = std::min(room, kRead);
        data.resize(at + room);
        const zip_int64_t got = zip_fread(entry, data.data() + at, zip_uint64_t(room));
        if (got < 0) {
            const QString reason = QString::fromUtf8(zip_file_strerror(entry));
            zip_fclose(entry);
            throw OfficeReadError(
                QStringLiteral("Cannot read %1 from the package (%2)").arg(name, reason));
        }
        data.resize(at + qsizetype(got));
        unpacked_ += got;
        if (data.size() > kMaxPartBytes || unpacked_ > kMaxPackageBytes) {
            zip_fclose(entry);
            if (data.size() > kMaxPartBytes) throw tooLarge();
            throw OfficeReadError(QStringLiteral("The package unpacks to more than %1 MB")
                                      .arg(megabytes(kMaxPackageBytes)));
        }
        if (got == 0) break;
        // A part that is not UTF-8 is still read to its end: a part too large is reported as
        // such, whatever its bytes.
        if (utf8) {
            const std::size_t valid = ooxml::utf8Prefix(ooxml::view(data).substr(checked));
            utf8 = valid != std::string_view::npos;
            checked += utf8 ? valid : 0;
        }
    }
    zip_fclose(entry);
    // What is left unchecked is a sequence the part's end cuts off, or nothing.
    if (!utf8 || checked != std::size_t(data.size()))
        throw OfficeReadError(QStringLiteral("%1 is not valid UTF-8 text").arg(name));
    return data;
}

// ---------------------------------------------------------------------------------------------
// Scanners

namespace ooxml {

std::size_t Finder::find(std::size_t from) {
    // Nothing lies between the last search's start and its hit, so a later search that starts in
    // that stretch has the same answer.
    if (searched_ && from >= from_ && (found_ == std::string_view::npos || from <= found_))
        return found_;
    searched_ = true;
    from_ = from;
    found_ = std::string_view::npos;
    if (needle_.empty() || from >= text_.size() || text_.size() - from < needle_.size())
        return found_;
    const char *data = text_.data();
    if (needle_.size() == 1) {
        const void *hit = std::memchr(data + from, needle_.front(), text_.size() - from);
        if (hit) found_ = std::size_t(static_cast<const char *>(hit) - data);
        return found_;
    }
    // The needles are short tags whose first byte ('<') comes every few bytes: a search for the
    // whole needle at once (glibc's memmem) skips far more than a stop at every '<'.
#ifdef __GLIBC__
    const void *hit = memmem(data + from, text_.size() - from, needle_.data(), needle_.size());
    if (hit) found_ = std::size_t(static_cast<const char *>(hit) - data);
#else
    const char *p = data + from;
    const char *last = data + text_.size() - needle_.size();
    const char first = needle_.front();
    while (p <= last) {
        p = static_cast<const char *>(std::memchr(p, first, std::size_t(last - p) + 1));
        if (!p) break;
        std::size_t k = 1;
        while (k < needle_.size() && p[k] == needle_[k]) ++k;
        if (k == needle_.size()) {
            found_ = std::size_t(p - data);
            break;
        }
        ++p;
    }
#endif
    return found_;
}

ElementScanner::ElementScanner(std::string_view text, std::string_view name)
    : text_(text),
      nameSize_(name.size()),
      openTag_("<" + std::string(name)),
      closeTag_("</" + std::string(name) + ">"),
      open_(text, openTag_),
      gt_(text, ">"),
      close_(text, closeTag_) {}

bool ElementScanner::next(Element &out) {
    for (;;) {
        const std::size_t p = open_.find(pos_);
        if (p == std::string_view::npos) return false;
        const std::size_t afterName = p + 1 + nameSize_;
        if (afterName >= text_.size()) return false;
        const char boundary = text_[afterName];
        if (!isSpace(boundary) && boundary != '>' && boundary != '/') {
            pos_ = p + 1;
            continue;
        }
        const std::size_t g = gt_.find(afterName);
        // No '>' after this start tag means none after any later one either.
        if (g == std::string_view::npos) return false;
        out.emptyForm = g > afterName && text_[g - 1] == '/';
        out.attrs = text_.substr(afterName, g - afterName - (out.emptyForm ? 1 : 0));
        if (out.emptyForm) {
            out.content = std::string_view();
            pos_ = g + 1;
            return true;
        }
        const std::size_t q = close_.find(g + 1);
        if (q == std::string_view::npos) {
            pos_ = p + 1;
            continue;
        }
        out.content = text_.substr(g + 1, q - g - 1);
        pos_ = q + closeTag_.size();
        return true;
    }
}

bool AttributeReader::next(Attribute &out) {
    const std::string_view s = attrs_;
    const std::size_t n = s.size();
    std::size_t i = pos_;
    while (i < n && isSpace(s[i])) ++i;
    const std::size_t nameStart = i;
    while (i < n && !isSpace(s[i]) && s[i] != '=' && s[i] != '/') ++i;
    const std::size_t nameEnd = i;
    while (i < n && isSpace(s[i])) ++i;
    if (nameEnd == nameStart || i >= n || s[i] != '=') return false;
    ++i;
    while (i < n && isSpace(s[i])) ++i;
    if (i >= n || (s[i] != '"' && s[i] != '\'')) return false;
    const char quote = s[i++];
    // Values are short: a byte loop costs less than a call to memchr.
    std::size_t valueEnd = i;
    while (valueEnd < n && s[valueEnd] != quote) ++valueEnd;
    if (valueEnd == n) return false;
    out = {s.substr(nameStart, nameEnd - nameStart), s.substr(i, valueEnd - i)};
    pos_ = valueEnd + 1;
    return true;
}

std::optional<FoundAttribute> findAttribute(std::string_view attrs, std::string_view name) {
    AttributeReader reader(attrs);
    Attribute attribute;
    for (int position = 0; reader.next(attribute); ++position)
        if (attribute.name == name) return FoundAttribute{position, attribute.value};
    return std::nullopt;
}

namespace {

// A numeric character reference at the start of `s` ("&#9;", "&#x1F600;"): the code point and
// the reference's length. Nothing for anything else, and for values that are no character (a
// surrogate, zero, past U+10FFFF), which stay as written.
std::optional<std::pair<char32_t, std::size_t>> numericReference(std::string_view s) {
    if (s.size() < 4 || s[0] != '&' || s[1] != '#') return std::nullopt;
    const bool hex = s[2] == 'x' || s[2] == 'X';
    std::size_t i = hex ? 3 : 2;
    const std::size_t first = i;
    char32_t value = 0;
    for (; i < s.size() && s[i] != ';'; ++i) {
        const char c = s[i];
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return std::nullopt;
        value = value * (hex ? 16 : 10) + char32_t(digit);
        if (value > 0x10FFFF) return std::nullopt;
    }
    if (i == first || i >= s.size()) return std::nullopt;
    if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return std::make_pair(value, i + 1);
}

}  // namespace

namespace {

// Decodes straight from the UTF-8 text into UTF-16 at `d`, which has room for raw.size() units
// (never more UTF-16 units than UTF-8 bytes): a character reference or a run of plain bytes is
// written where it stands, with no intermediate text. Gives the end of what it wrote.
char16_t *decodeTo(char16_t *d, std::string_view raw) {
    static constexpr std::array<std::pair<std::string_view, char>, 5> kEntities{{
        {"&amp;", '&'},
        {"&lt;", '<'},
        {"&gt;", '>'},
        {"&quot;", '"'},
        {"&apos;", '\''},
    }};
    const auto *s = reinterpret_cast<const unsigned char *>(raw.data());
    const std::size_t n = raw.size();
    const auto putCodePoint = [&d](char32_t c) {
        if (c < 0x10000) {
            *d++ = char16_t(c);
        } else {
            *d++ = char16_t(0xD800 + ((c - 0x10000) >> 10));
            *d++ = char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    };
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            if (c != '&') {
                *d++ = c;
                ++i;
                continue;
            }
            const std::string_view rest = raw.substr(i);
            if (const auto numeric = numericReference(rest)) {
                putCodePoint(numeric->first);
                i += numeric->second;
                continue;
            }
            char decoded = '&';
            std::size_t length = 1;
            for (const auto &[entity, ch] : kEntities) {
                if (rest.substr(0, entity.size()) == entity) {
                    decoded = ch;
                    length = entity.size();
                    break;
                }
            }
            *d++ = char16_t(decoded);
            i += length;
            continue;
        }
        // The text is valid UTF-8, so the sequence is complete and well formed.
        if (c < 0xE0) {
            *d++ = char16_t(((c & 0x1F) << 6) | (s[i + 1] & 0x3F));
            i += 2;
        } else if (c < 0xF0) {
            *d++ = char16_t(((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F));
            i += 3;
        } else {
            putCodePoint(char32_t(((c & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) |
                                  ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F)));
            i += 4;
        }
    }
    return d;
}

}  // namespace

QString unesc(std::string_view raw) {
    // Short texts (nearly all) are decoded on the stack and copied once into a text of their
    // exact length.
    if (raw.size() <= 256) {
        char16_t buffer[256];
        const qsizetype size = qsizetype(decodeTo(buffer, raw) - buffer);
        return QString(reinterpret_cast<const QChar *>(buffer), size);
    }
    QString out(qsizetype(raw.size()), Qt::Uninitialized);
    char16_t *const begin = reinterpret_cast<char16_t *>(out.data());
    out.truncate(qsizetype(decodeTo(begin, raw) - begin));
    return out;
}

char16_t *unescTo(char16_t *out, std::string_view raw) {
    return decodeTo(out, raw);
}

bool isValidUtf8(std::string_view bytes) {
    return utf8Prefix(bytes) == bytes.size();
}

std::size_t utf8Prefix(std::string_view bytes) {
    const auto *s = reinterpret_cast<const unsigned char *>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
#ifdef __SSE2__
        // Runs of ASCII 16 bytes at a time, then straight to the first byte that is not ASCII.
        while (i + 16 <= n) {
            const int high = _mm_movemask_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i)));
            if (high != 0) {
                i += std::size_t(__builtin_ctz(unsigned(high)));
                break;
            }
            i += 16;
        }
#else
        // Runs of ASCII 32, then eight bytes at a time.
        while (i + 32 <= n) {
            std::uint64_t words[4];
            std::memcpy(words, s + i, 32);
            if ((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ULL) break;
            i += 32;
        }
        while (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, s + i, 8);
            if (const std::uint64_t high = word & 0x8080808080808080ULL) {
                // Straight to the first byte that is not ASCII (the words are little-endian
                // on the machines this builds for; elsewhere the byte loop below does it).
                if constexpr (std::endian::native == std::endian::little)
                    i += std::size_t(std::countr_zero(high) / 8);
                break;
            }
            i += 8;
        }
#endif
        if (i >= n) break;
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;  // no overlong forms
            if (c == 0xED) hi = 0x9F;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
        } else {
            return std::string_view::npos;
        }
        if (i + len > n) return i;  // cut off by the end
        if (s[i + 1] < lo || s[i + 1] > hi) return std::string_view::npos;
        for (std::size_t k = 2; k < len; ++k)
            if (s[i + k] < 0x80 || s[i + k] > 0xBF) return std::string_view::npos;
        i += len;
    }
    return n;
}

}  // namespace ooxml

// ---------------------------------------------------------------------------------------------
// Workbook structure

namespace {

using ooxml::Element;
using ooxml::ElementScanner;

QString utf8(std::string_view bytes) {
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

// The text without leading and trailing white space, as QString::trimmed() gives it, without a
// call when there is none to take.
QString trimmedText(QString &&text) {
    if (text.isEmpty() || (!text.front().isSpace() && !text.back().isSpace())) return std::move(text);
    return std::move(text).trimmed();
}

struct SheetEntry {
    QString name;
    QString part;
};

// The concatenated, decoded contents of the `t` elements of `content`.
QString joinedRuns(std::string_view content) {
    QString text;
    ElementScanner runs(content, "t");
    Element t;
    while (runs.next(t))
        if (!t.emptyForm) text += ooxml::unesc(t.content);
    return text;
}

// The shared strings' texts, decoded and trimmed. They are written into one block of UTF-16,
// each followed by a '\0' as every QString's text is, and each item is a QString over its own
// piece of the block, all sharing the block's one allocation: eighty thousand items then cost one
// allocation and one free instead of eighty thousand of each. A QString that changes its text
// copies it first while the block is shared; the block's last user may write over the pieces of
// texts that are gone.
//
// A text handed to the grid (take) uses a reference the table took in advance, in bulk: the
// grid's cells then add no atomic count each. What is left of the advance is given back when the
// table goes, so a grid that outlives the table keeps the block, and one dropped before the table
// (an error part way) leaves it to the table.
class SharedTable {
public:
    SharedTable() = default;
    SharedTable(SharedTable &&) = default;
    SharedTable &operator=(SharedTable &&) = delete;
    ~SharedTable() {
        for (Block &block : blocks_) block.header->ref_.fetchAndSubOrdered(block.advance);
    }

    qsizetype size() const { return qsizetype(entries_.size()); }

    // Item i's text.
    QString at(qsizetype i) const {
        const Entry &entry = entries_[std::size_t(i)];
        if (!entry.ptr) return QString();
        QTypedArrayData<char16_t> *const header = blocks_[std::size_t(entry.block)].header;
        header->ref();
        return QString(QString::DataPointer(header, entry.ptr, entry.size));
    }
    // The same, with a reference from the advance.
    QString take(qsizetype i) const {
        const Entry &entry = entries_[std::size_t(i)];
        if (!entry.ptr) return QString();
        Block &block = blocks_[std::size_t(entry.block)];
        if (block.advance == 0) {
            block.header->ref_.fetchAndAddOrdered(kAdvance);
            block.advance = kAdvance;
        }
        --block.advance;
        return QString(QString::DataPointer(block.header, entry.ptr, entry.size));
    }

    // Room for texts of `units` UTF-16 units in all, their '\0's included, and for their items.
    // An item takes at least about 40 bytes of the part in most workbooks.
    void reserve(qsizetype units) {
        addBlock(units);
        entries_.reserve(std::size_t(units / 40));
    }
    void addEmpty() { entries_.push_back(Entry{nullptr, 0, 0}); }
    // The decoded text of `raw`.
    void addDecoded(std::string_view raw) {
        Block &block = room(qsizetype(raw.size()) + 1);
        add(block, ooxml::unescTo(block.cursor, raw));
    }
    void addCopy(const QString &text) {
        Block &block = room(text.size() + 1);
        std::memcpy(block.cursor, text.constData(), std::size_t(text.size()) * sizeof(char16_t));
        add(block, block.cursor + text.size());
    }

private:
    static constexpr int kAdvance = 1 << 28;
    struct Block {
        QString text;
        QTypedArrayData<char16_t> *header;
        char16_t *cursor;
        char16_t *end;
        int advance;
    };
    struct Entry {
        char16_t *ptr;  // null for an empty text
        int size;       // a text is shorter than a part, whose size is an int
        int block;
    };

    void addBlock(qsizetype units) {
        Block block;
        block.text = QString(units, Qt::Uninitialized);
        block.cursor = reinterpret_cast<char16_t *>(block.text.data());
        block.end = block.cursor + units;
        block.header = block.text.data_ptr().d_ptr();
        block.advance = 0;
        blocks_.push_back(std::move(block));
        blocks_.back().header->ref_.fetchAndAddOrdered(kAdvance);
        blocks_.back().advance = kAdvance;
    }
    Block &room(qsizetype units) {
        if (blocks_.empty() || blocks_.back().end - blocks_.back().cursor < units)
            addBlock(std::max<qsizetype>(units, 64 * 1024));
        return blocks_.back();
    }
    // Takes the text written from the block's cursor to `end`, trimmed as QString::trimmed()
    // trims.
    void add(Block &block, char16_t *end) {
        char16_t *begin = block.cursor;
        while (begin < end && QChar(begin[0]).isSpace()) ++begin;
        while (end > begin && QChar(end[-1]).isSpace()) --end;
        if (begin == end) {
            addEmpty();
            return;
        }
        *end = u'\0';
        block.cursor = end + 1;
        entries_.push_back(Entry{begin, int(end - begin), int(blocks_.size() - 1)});
    }

    mutable std::vector<Block> blocks_;
    std::vector<Entry> entries_;
};

struct Workbook {
    SharedTable shared;
    QList<SheetEntry> sheets;
};

// An item whose content, from `from`, is one `t` element ("<t>text</t>" or
// "<t xml:space=\"preserve\">text</t>") followed by "</si>": the undecoded text and the position
// after the item. For such an item the first "</si>" is the one after the run, and joinedRuns
// gives exactly this text decoded. Nothing for any other shape.
struct RunItem {
    std::string_view run;
    std::size_t next;
};
std::optional<RunItem> singleRunItem(std::string_view text, std::size_t from,
                                     ooxml::ByteFinder &lts) {
    const std::size_t n = text.size();
    if (n - from < 4 || text[from] != '<' || text[from + 1] != 't') return std::nullopt;
    if (text[from + 2] != '>' && !ooxml::isSpace(text[from + 2])) return std::nullopt;
    std::size_t g = from + 2;
    while (g < n && text[g] != '>' && text[g] != '<') ++g;
    if (g >= n || text[g] != '>' || text[g - 1] == '/') return std::nullopt;
    const std::size_t e = lts.find(g + 1);
    if (e == std::string_view::npos || n - e < 9) return std::nullopt;
    // "</t></si>" as one word and a byte.
    std::uint64_t word, wanted;
    std::memcpy(&word, text.data() + e, 8);
    std::memcpy(&wanted, "</t></si", 8);
    if (word != wanted || text[e + 8] != '>') return std::nullopt;
    return RunItem{text.substr(g + 1, e - g - 1), e + 9};
}

// The items of the shared strings part, found as the element scanner finds `si` elements. An
// item that is one `t` element directly after its start tag is read without a scanner, in one
// look at it; any other item through joinedRuns.
void readSharedStrings(std::string_view text, SharedTable &out, bool byScanners) {
    // An item's text decodes to at most as many UTF-16 units as its bytes, and its markup has
    // room for the '\0' after it: one block has room for all.
    out.reserve(qsizetype(text.size()) + 1);
    if (byScanners) {
        ElementScanner items(text, "si");
        Element si;
        while (items.next(si)) {
            if (si.emptyForm) out.addEmpty();
            else out.addCopy(joinedRuns(si.content));
        }
        return;
    }
    ooxml::Finder open(text, "<si");
    ooxml::Finder gt(text, ">");
    ooxml::Finder close(text, "</si>");
    ooxml::ByteFinder lts(text, '<');
    std::size_t pos = 0;
    for (;;) {
        // Items mostly follow each other directly.
        const std::size_t p =
            text.size() - pos >= 3 && text.compare(pos, 3, "<si") == 0 ? pos : open.find(pos);
        if (p == std::string_view::npos) return;
        const std::size_t afterName = p + 3;
        if (afterName >= text.size()) return;
        const char boundary = text[afterName];
        if (!ooxml::isSpace(boundary) && boundary != '>' && boundary != '/') {
            pos = p + 1;
            continue;
        }
        if (boundary == '>') {
            if (const auto end = singleRunItem(text, afterName + 1, lts)) {
                out.addDecoded(end->run);
                pos = end->next;
                continue;
            }
        }
        const std::size_t g = gt.find(afterName);
        if (g == std::string_view::npos) return;
        if (g > afterName && text[g - 1] == '/') {
            out.addEmpty();
            pos = g + 1;
            continue;
        }
        const std::size_t q = close.find(g + 1);
        if (q == std::string_view::npos) {  // a start tag without a closing tag
            pos = p + 1;
            continue;
        }
        out.addCopy(joinedRuns(text.substr(g + 1, q - g - 1)));
        pos = q + 5;
    }
}

Workbook readWorkbook(OfficePackage &package, bool byScanners = false) {
    const std::optional<QByteArray> workbookPart = package.file(QStringLiteral("xl/workbook.xml"));
    Workbook book;
    // A package without its workbook part holds no sheets (not an error).
    if (!workbookPart) return book;
    if (const auto part = package.file(QStringLiteral("xl/sharedStrings.xml"))) {
        const std::string_view text = ooxml::view(*part);
        readSharedStrings(text, book.shared, byScanners);
    }

    QHash<QString, QString> targets;
    if (const auto part = package.file(QStringLiteral("xl/_rels/workbook.xml.rels"))) {
        ElementScanner rels(ooxml::view(*part), "Relationship");
        Element rel;
        while (rels.next(rel)) {
            const auto id = ooxml::findAttribute(rel.attrs, "Id");
            const auto target = ooxml::findAttribute(rel.attrs, "Target");
            if (!id || !target || target->position < id->position) continue;
            const QString key = utf8(id->value);
            if (!targets.contains(key)) targets.insert(key, utf8(target->value));
        }
    }

    ElementScanner sheets(ooxml::view(*workbookPart), "sheet");
    Element sheet;
    while (sheets.next(sheet)) {
        const auto name = ooxml::findAttribute(sheet.attrs, "name");
        const auto rid = ooxml::findAttribute(sheet.attrs, "r:id");
        if (!name || !rid || rid->position < name->position) continue;
        const auto target = targets.constFind(utf8(rid->value));
        if (target == targets.constEnd()) continue;  // no part to read
        // Targets are written relative to xl/ ("worksheets/sheet1.xml") or from the package
        // root ("/xl/worksheets/sheet1.xml").
        QString part = target.value();
        if (part.startsWith(u'/')) part.remove(0, 1);
        if (!part.startsWith(QLatin1String("xl/"))) part.prepend(QLatin1String("xl/"));
        book.sheets.append({ooxml::unesc(name->value), part});
    }
    return book;
}

struct CellRef {
    qint64 row;     // from 1
    qint64 column;  // from 1
};

std::optional<CellRef> finishRef(std::string_view ref);

// Parses the first attribute of a cell when it is r="<letters><digits>". Large numbers saturate
// rather than overflow; callers drop anything past their limits.
std::optional<CellRef> cellRef(std::string_view attrs, std::string_view *type = nullptr) {
    ooxml::Attribute first;
    std::string_view rest;
    // Nearly every cell starts with ' r="': that is read directly, the same as the attribute
    // reader reads it.
    bool direct = attrs.size() >= 4 && attrs[0] == ' ' && attrs[1] == 'r' && attrs[2] == '=' &&
                  attrs[3] == '"';
    std::size_t end = 4;
    if (direct) {
        while (end < attrs.size() && attrs[end] != '"') ++end;
        direct = end < attrs.size();
    }
    if (direct) {
        first = {attrs.substr(1, 1), attrs.substr(4, end - 4)};
        rest = attrs.substr(end + 1);
    } else {
        ooxml::AttributeReader reader(attrs);
        if (!reader.next(first)) return std::nullopt;
        rest = attrs.substr(std::size_t(first.value.data() - attrs.data()) + first.value.size() + 1);
    }
    if (first.name != "r") return std::nullopt;
    // The cell's type is its first attribute named "t" (what findAttribute gives), read on from
    // here since the first attribute is "r".
    if (type) {
        *type = std::string_view();
        // Attributes written the usual way (one space before, name="value") are read directly,
        // the same as the attribute reader reads them; it takes over at anything else.
        std::size_t at = 0;
        while (at < rest.size() && rest[at] == ' ') {
            std::size_t eq = at + 1;
            while (eq < rest.size() && rest[eq] != '=' && rest[eq] != '"' && rest[eq] != '\'' &&
                   rest[eq] != '/' && !ooxml::isSpace(rest[eq]))
                ++eq;
            if (eq == at + 1 || eq + 1 >= rest.size() || rest[eq] != '=' || rest[eq + 1] != '"')
                break;
            std::size_t close = eq + 2;
            while (close < rest.size() && rest[close] != '"') ++close;
            if (close == rest.size()) break;
            if (eq - at - 1 == 1 && rest[at + 1] == 't') {
                *type = rest.substr(eq + 2, close - eq - 2);
                return finishRef(first.value);
            }
            at = close + 1;
        }
        ooxml::AttributeReader reader(rest.substr(at));
        for (ooxml::Attribute attribute; reader.next(attribute);) {
            if (attribute.name == "t") {
                *type = attribute.value;
                break;
            }
        }
    }
    return finishRef(first.value);
}

// The row and column of a reference "<letters><digits>".
std::optional<CellRef> finishRef(std::string_view ref) {
    constexpr qint64 kSaturate = qint64(1) << 40;
    std::size_t i = 0;
    qint64 column = 0;
    while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z') {
        column = std::min(kSaturate, column * 26 + (ref[i] - 'A' + 1));
        ++i;
    }
    if (i == 0 || i == ref.size()) return std::nullopt;
    qint64 row = 0;
    for (; i < ref.size(); ++i) {
        if (ref[i] < '0' || ref[i] > '9') return std::nullopt;
        row = std::min(kSaturate, row * 10 + (ref[i] - '0'));
    }
    return CellRef{row, column};
}

bool hasDigitsAttribute(std::string_view attrs, std::string_view name) {
    const auto found = ooxml::findAttribute(attrs, name);
    if (!found || found->value.empty()) return false;
    for (const char c : found->value)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string_view trimAscii(std::string_view text) {
    while (!text.empty() && ooxml::isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && ooxml::isSpace(text.back())) text.remove_suffix(1);
    return text;
}

// Reads a decimal integer (optional sign), or nothing.
std::optional<qint64> parseIndex(const QString &text) {
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok) return std::nullopt;
    return value;
}

struct CellValue {
    QString text;         // decoded and trimmed, not empty
    bool plainV = false;  // taken from the v text of a cell that is neither shared nor inline
};

// The first `v` element of a cell's content that is not in the empty form, undecoded.
std::optional<std::string_view> firstValue(std::string_view content) {
    ElementScanner values(content, "v");
    Element v;
    while (values.next(v))
        if (!v.emptyForm) return v.content;
    return std::nullopt;
}

// A shared-string index written as plain digits (white space around allowed), up to nine of
// them; nothing for any other text, which valueOf reads.
std::optional<qsizetype> plainIndex(std::string_view v) {
    const std::string_view digits = trimAscii(v);
    if (digits.empty() || digits.size() > 9) return std::nullopt;
    qsizetype index = 0;
    for (const char ch : digits) {
        if (ch < '0' || ch > '9') return std::nullopt;
        index = index * 10 + (ch - '0');
    }
    return index;
}

// The value of a long-form cell of type `type` from its first `v` text (`firstV`, which only
// matters for types other than inline strings) and its content, or nothing when it has none.
std::optional<CellValue> valueOf(std::string_view type, std::optional<std::string_view> firstV,
                                 std::string_view content, const SharedTable &shared) {
    CellValue value;
    if (type == "s") {
        if (const auto v = firstV) {
            // The index is nearly always plain digits; read those without making a text.
            const std::string_view digits = trimAscii(*v);
            qint64 index = -1;
            if (!digits.empty() && digits.size() <= 9 &&
                std::all_of(digits.begin(), digits.end(),
                            [](char ch) { return ch >= '0' && ch <= '9'; })) {
                index = 0;
                for (const char ch : digits) index = index * 10 + (ch - '0');
                if (index >= shared.size()) value.text = utf8(digits);
            } else {
                value.text = trimmedText(ooxml::unesc(*v));
                if (const auto parsed = parseIndex(value.text)) index = *parsed;
            }
            if (index >= 0 && index < shared.size()) value.text = shared.at(qsizetype(index));
        }
    } else if (type == "inlineStr") {
        value.text = trimmedText(joinedRuns(content));
    } else if (const auto v = firstV) {
        value.text = trimmedText(ooxml::unesc(*v));
        value.plainV = true;
    }
    if (value.text.isEmpty()) return std::nullopt;
    return value;
}

std::string_view cellType(std::string_view attrs) {
    const auto typeAttribute = ooxml::findAttribute(attrs, "t");
    return typeAttribute ? typeAttribute->value : std::string_view();
}

// The value of a long-form cell, or nothing when it has none.
std::optional<CellValue> cellValue(const Element &cell, const SharedTable &shared) {
    const std::string_view type = cellType(cell.attrs);
    return valueOf(type, type == "inlineStr" ? std::nullopt : firstValue(cell.content),
                   cell.content, shared);
}

// ---- the grid's one forward pass over a sheet part

// A cell as the forward pass finds it: its start tag's attributes, its content and the text of
// its first `v` element.
struct ScannedCell {
    std::string_view attrs;
    std::string_view content;
    std::optional<std::string_view> firstV;
    // Set for a cell of the common form <c r="B12" [s="1"] t="s"><v>123</v></c>, read in one pass: its
    // row and column (from 1) and its shared-string index. -1 for any other cell.
    qint64 sharedIndex = -1;
    qint64 row = 0;
    qint64 column = 0;
};


// The tags compared here are a few bytes long: a byte loop beats a call to memcmp.
inline bool sameBytes(const char *a, std::string_view b) {
    for (std::size_t k = 0; k < b.size(); ++k)
        if (a[k] != b[k]) return false;
    return true;
}

// Reads a cell of the form <c r="<1-3 letters><1-7 digits>" t="s"><v><1-9 digits></v></c>, or
// with s="<1-9 digits>" before the t, at
// `lt` straight from its bytes: its row, column and shared-string index, and where it ends.
// False for anything else (the general path reads that). What it gives is what cellRef,
// finishRef and plainIndex give for the same cell.
inline bool fastSharedCell(std::string_view text, std::size_t lt, ScannedCell &cell,
                           std::size_t &next) {
    const char *const base = text.data();
    const char *p = base + lt;
    const char *const end = base + text.size();
    // The shortest such cell: <c r="A1" t="s"><v>0</v></c> is 28 bytes.
    if (end - p < 28 || !sameBytes(p, "<c r=\"")) return false;
    const char *q = p + 6;
    qint64 column = 0;
    const char *const letters = q;
    while (q < end && *q >= 'A' && *q <= 'Z' && q - letters < 3) column = column * 26 + (*q++ - 'A' + 1);
    if (q == letters) return false;
    const char *const digits = q;
    qint64 row = 0;
    while (q < end && *q >= '0' && *q <= '9' && q - digits < 7) row = row * 10 + (*q++ - '0');
    if (q == digits) return false;
    // A style index (s="<digits>") may come between the reference and the type.
    static constexpr std::string_view kStyle = "\" s=\"";
    if (std::size_t(end - q) >= kStyle.size() && sameBytes(q, kStyle)) {
        q += kStyle.size();
        const char *const style = q;
        while (q < end && *q >= '0' && *q <= '9' && q - style < 9) ++q;
        if (q == style) return false;
    }
    const char *const typeAt = q;
    static constexpr std::string_view kTypeAndV = "\" t=\"s\"><v>";
    if (std::size_t(end - q) < kTypeAndV.size() + 9 || !sameBytes(q, kTypeAndV)) return false;
    q += kTypeAndV.size();
    const char *const vStart = q;
    qint64 index = 0;
    while (q < end && *q >= '0' && *q <= '9' && q - vStart < 9) index = index * 10 + (*q++ - '0');
    if (q == vStart) return false;
    const char *const vEnd = q;
    static constexpr std::string_view kClose = "</v></c>";
    if (std::size_t(end - q) < kClose.size() || !sameBytes(q, kClose)) return false;
    // ` r="B12" t="s"` or ` r="B12" s="1" t="s"`
    cell.attrs = std::string_view(p + 2, std::size_t(typeAt + 7 - (p + 2)));
    cell.content = std::string_view(vStart - 3, std::size_t(vEnd + 4 - (vStart - 3)));
    cell.firstV = std::string_view(vStart, std::size_t(vEnd - vStart));
    cell.sharedIndex = index;
    cell.row = row;
    cell.column = column;
    next = std::size_t(q + kClose.size() - base);
    return true;
}

inline bool startsWith(std::string_view text, std::size_t at, std::string_view tag) {
    return text.size() - at >= tag.size() && sameBytes(text.data() + at, tag);
}

// Whether an element named `name` starts at `at` ('<', the name, then white space, '>' or '/').
inline bool opensElement(std::string_view text, std::size_t at, std::string_view name) {
    const std::size_t after = at + 1 + name.size();
    if (after >= text.size() || !sameBytes(text.data() + at + 1, name)) return false;
    const char boundary = text[after];
    return ooxml::isSpace(boundary) || boundary == '>' || boundary == '/';
}

// The start tag of an element named `name` at `at`: the position of its '>' and whether it is in
// the empty form. Nothing when its '>' is missing or a '<' comes first.
struct StartTag {
    std::size_t gt;
    bool emptyForm;
};
std::optional<StartTag> startTag(std::string_view text, std::size_t at, std::size_t nameSize) {
    const std::size_t afterName = at + 1 + nameSize;
    std::size_t gt = afterName;
    while (gt < text.size() && text[gt] != '>' && text[gt] != '<') ++gt;
    if (gt >= text.size() || text[gt] != '>') return std::nullopt;
    return StartTag{gt, gt > afterName && text[gt - 1] == '/'};
}

// Reads the cells of a row whose content starts at `from` in one forward pass that looks once at
// each '<'. It takes the shape workbooks are written in: text between cells, and cells whose
// content holds `v`, `f`, `is` and `t` elements each with text free of '<'. It gives the
// position of the row's "</row>" with the row's cells in `cells`, or nothing for a row of any
// other shape; the element scanners then read that row, and for every row this pass takes, they
// find the same cells with the same contents.
std::optional<std::size_t> scanRow(std::string_view text, std::size_t from,
                                   std::vector<ScannedCell> &cells, ooxml::ByteFinder &lts) {
    cells.clear();
    std::size_t i = from;
    for (;;) {
        const std::size_t lt = lts.find(i);
        if (lt == std::string_view::npos) return std::nullopt;
        if (startsWith(text, lt, "</row>")) return lt;
        {
            ScannedCell fast;
            std::size_t next = 0;
            if (fastSharedCell(text, lt, fast, next)) {
                cells.push_back(fast);
                i = next;
                continue;
            }
        }
        if (!opensElement(text, lt, "c")) return std::nullopt;
        const auto cellTag = startTag(text, lt, 1);
        if (!cellTag) return std::nullopt;
        if (cellTag->emptyForm) {  // a cell without content has no value
            i = cellTag->gt + 1;
            continue;
        }
        ScannedCell cell;
        cell.attrs = text.substr(lt + 2, cellTag->gt - lt - 2);
        const std::size_t contentStart = cellTag->gt + 1;
        i = contentStart;
        for (;;) {
            const std::size_t at = lts.find(i);
            if (at == std::string_view::npos) return std::nullopt;
            if (startsWith(text, at, "</c>")) {
                cell.content = text.substr(contentStart, at - contentStart);
                i = at + 4;
                break;
            }
            if (startsWith(text, at, "<is>")) {
                i = at + 4;
                continue;
            }
            if (startsWith(text, at, "</is>")) {
                i = at + 5;
                continue;
            }
            // An element with text: its text runs to the next '<', which must close it.
            static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kTexts{
                {{"v", "</v>"}, {"f", "</f>"}, {"t", "</t>"}}};
            bool known = false;
            for (const auto &[name, close] : kTexts) {
                if (!opensElement(text, at, name)) continue;
                const auto tag = startTag(text, at, name.size());
                if (!tag) return std::nullopt;
                known = true;
                if (tag->emptyForm) {
                    i = tag->gt + 1;
                    break;
                }
                const std::size_t end = lts.find(tag->gt + 1);
                if (end == std::string_view::npos || !startsWith(text, end, close))
                    return std::nullopt;
                if (name == "v" && !cell.firstV)
                    cell.firstV = text.substr(tag->gt + 1, end - tag->gt - 1);
                i = end + close.size();
                break;
            }
            if (!known) return std::nullopt;
        }
        cells.push_back(cell);
    }
}

// Writes a number as the assistant's text shows it: whole numbers without decimals, others
// with two; text that is not a finite number stays as it is.
QString numberText(const QString &text) {
    bool ok = false;
    const double number = text.toDouble(&ok);
    if (!ok || !std::isfinite(number)) return text;
    if (number == std::trunc(number))
        return number == 0 ? QStringLiteral("0") : QString::number(number, 'f', 0);
    return QString::number(number, 'f', 2);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// XlsxReader

namespace {

// Writes a cell's text at row r, column c of the grid (both from 0). Cells mostly come in order:
// such a cell is appended to its row.
// A new row gets room for `rowCells` cells at once.
template <typename Text>
void put(XlsxSheetData &sheet, qsizetype r, qsizetype c, Text &&text, qsizetype rowCells) {
    while (sheet.rows.size() <= r) sheet.rows.append(QStringList());
    QStringList &line = sheet.rows[r];
    if (line.isEmpty() && c < rowCells) line.reserve(rowCells);
    if (c < line.size()) {
        line[c] = std::forward<Text>(text);
        return;
    }
    if (c > line.size()) line.resize(c);
    line.append(std::forward<Text>(text));
}

// Places one long-form cell (its start tag's attributes, its first `v` text and its content) in
// the grid. The row cap counts row elements, not reference numbers: a sheet whose few rows are
// numbered past 2000 keeps them. A reference past the last row a worksheet can have, or past the
// grid's columns, is dropped, never padded out to.
void placeCell(XlsxSheetData &sheet, std::string_view attrs, std::optional<std::string_view> firstV,
               std::string_view content, const SharedTable &shared, qsizetype rowCells = 0) {
    std::string_view type;
    const auto ref = cellRef(attrs, &type);
    if (!ref) return;
    if (ref->row < 1 || ref->row > XlsxReader::kSheetMaxRow ||
        ref->column > XlsxReader::kGridMaxColumns)
        return;
    const qsizetype r = qsizetype(ref->row - 1);
    const qsizetype c = qsizetype(ref->column - 1);
    // Nearly every text cell is a shared string by its plain index: the grid shares the shared
    // string's text (no copy of the characters).
    if (type == "s" && firstV) {
        const std::optional<qsizetype> index = plainIndex(*firstV);
        if (index && *index < shared.size()) {
            QString text = shared.take(*index);
            if (!text.isEmpty()) put(sheet, r, c, std::move(text), rowCells);
            return;
        }
    }
    auto value = valueOf(type, firstV, content, shared);
    if (!value) return;
    put(sheet, r, c, std::move(value->text), rowCells);
}

// The cells of a row's content, through the element scanners.
void placeRowByScanners(XlsxSheetData &sheet, std::string_view content, const SharedTable &shared) {
    ElementScanner cells(content, "c");
    Element cell;
    while (cells.next(cell)) {
        if (cell.emptyForm) continue;
        const std::string_view type = cellType(cell.attrs);
        placeCell(sheet, cell.attrs, type == "inlineStr" ? std::nullopt : firstValue(cell.content),
                  cell.content, shared);
    }
}

// Reads one sheet part. Rows are found the way the element scanner finds them; the content of
// each is read in one forward pass (scanRow), or through the element scanners when the pass
// does not take it. `byScanners` reads the part through the element scanners alone.
void readSheet(XlsxSheetData &sheet, std::string_view text, const SharedTable &shared,
               bool byScanners) {
    if (byScanners) {
        ElementScanner rows(text, "row");
        Element row;
        int rowElements = 0;
        while (rows.next(row)) {
            if (!hasDigitsAttribute(row.attrs, "r")) continue;
            if (++rowElements > XlsxReader::kGridMaxRows) break;
            if (!row.emptyForm) placeRowByScanners(sheet, row.content, shared);
        }
        return;
    }
    ooxml::Finder open(text, "<row");
    ooxml::Finder gt(text, ">");
    ooxml::Finder close(text, "</row>");
    ooxml::ByteFinder lts(text, '<');
    std::vector<ScannedCell> cells;
    std::size_t pos = 0;
    int rowElements = 0;
    for (;;) {
        // Rows mostly follow each other directly.
        const std::size_t p =
            text.size() - pos >= 4 && text.compare(pos, 4, "<row") == 0 ? pos : open.find(pos);
        if (p == std::string_view::npos) return;
        const std::size_t afterName = p + 4;
        if (afterName >= text.size()) return;
        const char boundary = text[afterName];
        if (!ooxml::isSpace(boundary) && boundary != '>' && boundary != '/') {
            pos = p + 1;
            continue;
        }
        const std::size_t g = gt.find(afterName);
        // No '>' after this start tag means none after any later one either.
        if (g == std::string_view::npos) return;
        const bool emptyForm = g > afterName && text[g - 1] == '/';
        const std::string_view attrs = text.substr(afterName, g - afterName - (emptyForm ? 1 : 0));
        std::string_view content;
        bool scanned = false;
        if (emptyForm) {
            pos = g + 1;
        } else {
            std::optional<std::size_t> end = scanRow(text, g + 1, cells, lts);
            scanned = end.has_value();
            if (!end) {
                const std::size_t q = close.find(g + 1);
                if (q == std::string_view::npos) {  // a start tag without a closing tag
                    pos = p + 1;
                    continue;
                }
                end = q;
            }
            content = text.substr(g + 1, *end - g - 1);
            pos = *end + 6;
        }
        if (!hasDigitsAttribute(attrs, "r")) continue;
        if (++rowElements > XlsxReader::kGridMaxRows) return;
        if (emptyForm) continue;
        if (scanned) {
            for (const ScannedCell &cell : cells) {
                if (cell.sharedIndex >= 0 && cell.sharedIndex < shared.size()) {
                    if (cell.row < 1 || cell.row > XlsxReader::kSheetMaxRow ||
                        cell.column > XlsxReader::kGridMaxColumns)
                        continue;
                    QString text = shared.take(qsizetype(cell.sharedIndex));
                    if (!text.isEmpty())
                        put(sheet, qsizetype(cell.row - 1), qsizetype(cell.column - 1),
                            std::move(text), qsizetype(cells.size()));
                    continue;
                }
                placeCell(sheet, cell.attrs, cell.firstV, cell.content, shared,
                          qsizetype(cells.size()));
            }
        } else {
            placeRowByScanners(sheet, content, shared);
        }
    }
}

// One end of a merged range ("F1"): row and column from 0; a column past the grid's reads as
// the first one past it.
std::optional<std::pair<int, int>> rangeEnd(std::string_view ref) {
    std::size_t i = 0;
    qint64 column = 0;
    while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z') {
        column = std::min<qint64>(XlsxReader::kGridMaxColumns + 1, column * 26 + (ref[i] - 'A' + 1));
        ++i;
    }
    if (i == 0 || i == ref.size()) return std::nullopt;
    qint64 row = 0;
    for (; i < ref.size(); ++i) {
        if (ref[i] < '0' || ref[i] > '9' || row > XlsxReader::kSheetMaxRow) return std::nullopt;
        row = row * 10 + (ref[i] - '0');
    }
    if (row < 1 || row > XlsxReader::kSheetMaxRow) return std::nullopt;
    return std::pair<int, int>{int(row - 1), int(column - 1)};
}

// The sheet's merged ranges ("<mergeCell ref="F1:H1"/>" inside "<mergeCells>", which follows the
// sheet's data). A literal "<" cannot occur in cell text, so the last "<mergeCells" of the part
// is the element. A range that does not read, or starts past the grid's columns, is passed over;
// one that runs past them ends at the grid's last column.
void readMerges(XlsxSheetData &sheet, std::string_view text) {
    // The last one, found by searches forward (each one skips far; a search backward stops at
    // every byte).
    ooxml::Finder finder(text, "<mergeCells");
    std::size_t at = finder.find(0);
    if (at == std::string_view::npos) return;
    for (std::size_t next; (next = finder.find(at + 1)) != std::string_view::npos;) at = next;
    ElementScanner scanner(text.substr(at), "mergeCell");
    Element merge;
    while (scanner.next(merge)) {
        const std::optional<ooxml::FoundAttribute> ref = ooxml::findAttribute(merge.attrs, "ref");
        if (!ref) continue;
        const std::string_view value = ref->value;
        const std::size_t colon = value.find(':');
        const auto first = rangeEnd(value.substr(0, colon));
        const auto last = colon == std::string_view::npos ? first : rangeEnd(value.substr(colon + 1));
        if (!first || !last || last->first < first->first || last->second < first->second) continue;
        if (first->second >= XlsxReader::kGridMaxColumns) continue;
        sheet.merges.append(XlsxMergedRange{first->first, first->second, last->first,
                                            std::min(last->second, XlsxReader::kGridMaxColumns - 1)});
    }
}

QList<XlsxSheetData> parseGridWith(const QByteArray &bytes, bool byScanners) {
    OfficePackage package(bytes);
    const Workbook book = readWorkbook(package, byScanners);
    QList<XlsxSheetData> result;
    for (const SheetEntry &entry : book.sheets) {
        const std::optional<QByteArray> part = package.file(entry.part);
        if (!part) continue;
        XlsxSheetData sheet;
        sheet.name = entry.name;
        readSheet(sheet, ooxml::view(*part), book.shared, byScanners);
        readMerges(sheet, ooxml::view(*part));
        result.append(std::move(sheet));
    }
    return result;
}

}  // namespace

QList<XlsxSheetData> XlsxReader::parseGrid(const QByteArray &bytes) {
    return parseGridWith(bytes, false);
}

QList<XlsxSheetData> ooxml::parseGridByScanners(const QByteArray &bytes) {
    return parseGridWith(bytes, true);
}

std::optional<QString> XlsxReader::serialToDate(const QString &text) {
    bool ok = false;
    const double serial = text.trimmed().toDouble(&ok);
    if (!ok || !(serial >= 20000 && serial <= 60000)) return std::nullopt;
    const QDate date = QDate(1899, 12, 30).addDays(qint64(std::llround(serial)));
    return date.toString(QStringLiteral("yyyy-MM-dd"));
}

QString XlsxReader::extractText(const QByteArray &bytes) {
    OfficePackage package(bytes);
    const Workbook book = readWorkbook(package);
    QString text;
    for (const SheetEntry &entry : book.sheets) {
        const std::optional<QByteArray> part = package.file(entry.part);
        if (!part) continue;
        text += QStringLiteral("=== MUNKALAP: ") + entry.name + QStringLiteral(" ===\n");
        ElementScanner rows(ooxml::view(*part), "row");
        Element row;
        int rowElements = 0;
        while (rows.next(row)) {
            if (++rowElements > kTextMaxRows) {
                text += QStringLiteral("… (a lap többi sora levágva)\n");
                break;
            }
            std::array<QString, kTextMaxColumns> columns;
            qint64 lastColumn = -1;
            ElementScanner cells(row.content, "c");
            Element cell;
            while (!row.emptyForm && cells.next(cell)) {
                if (cell.emptyForm) continue;
                const auto ref = cellRef(cell.attrs);
                if (!ref) continue;
                const qint64 column = ref->column - 1;
                // Past the last written column a cell can only stretch the row; once the row
                // reaches that column, such cells change nothing.
                if (column >= kTextMaxColumns && lastColumn >= kTextMaxColumns - 1) continue;
                auto value = cellValue(cell, book.shared);
                if (!value) continue;
                if (value->plainV && column < kTextMaxColumns)
                    value->text = numberText(value->text);
                lastColumn = std::max(lastColumn, column);
                if (column < kTextMaxColumns) columns[column] = value->text.left(kTextMaxCellChars);
            }
            if (lastColumn < 0) continue;
            const qint64 last = std::min<qint64>(lastColumn, kTextMaxColumns - 1);
            for (qint64 c = 0; c <= last; ++c) {
                if (c > 0) text += u'\t';
                text += columns[c];
            }
            text += u'\n';
            if (text.size() > kTextMaxChars) break;
        }
        text += u'\n';
        if (text.size() > kTextMaxChars) {
            text += QStringLiteral("… (a fájl többi része levágva)\n");
            return text;
        }
    }
    return text;
}
