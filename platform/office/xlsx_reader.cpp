#include "platform/office/xlsx_reader.h"

#include <zip.h>
#include <QDate>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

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
    // large part is costly).
    constexpr qsizetype kChunk = 256 * 1024;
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
    for (;;) {
        const qsizetype at = data.size();
        qsizetype room = data.capacity() - at;
        if (room < kSlack / 2) room = kChunk;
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
    }
    zip_fclose(entry);
    if (!ooxml::isValidUtf8(ooxml::view(data)))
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
    const std::size_t valueEnd = s.find(quote, i);
    if (valueEnd == std::string_view::npos) return false;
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

void appendUtf8(std::string &out, char32_t c) {
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

}  // namespace

QString unesc(std::string_view raw) {
    std::size_t amp = raw.find('&');
    if (amp == std::string_view::npos) return QString::fromUtf8(raw.data(), qsizetype(raw.size()));
    static constexpr std::array<std::pair<std::string_view, char>, 5> kEntities{{
        {"&amp;", '&'},
        {"&lt;", '<'},
        {"&gt;", '>'},
        {"&quot;", '"'},
        {"&apos;", '\''},
    }};
    std::string out;
    out.reserve(raw.size());
    std::size_t done = 0;
    while (amp != std::string_view::npos) {
        out.append(raw.substr(done, amp - done));
        done = amp + 1;
        if (const auto numeric = numericReference(raw.substr(amp))) {
            appendUtf8(out, numeric->first);
            done = amp + numeric->second;
            amp = raw.find('&', done);
            continue;
        }
        char decoded = '&';
        for (const auto &[entity, ch] : kEntities) {
            if (raw.substr(amp, entity.size()) == entity) {
                decoded = ch;
                done = amp + entity.size();
                break;
            }
        }
        out.push_back(decoded);
        amp = raw.find('&', done);
    }
    out.append(raw.substr(done));
    return QString::fromUtf8(out.data(), qsizetype(out.size()));
}

bool isValidUtf8(std::string_view bytes) {
    const auto *s = reinterpret_cast<const unsigned char *>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        // Runs of ASCII eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, s + i, 8);
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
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
            return false;
        }
        if (i + len > n) return false;
        if (s[i + 1] < lo || s[i + 1] > hi) return false;
        for (std::size_t k = 2; k < len; ++k)
            if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
        i += len;
    }
    return true;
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

struct SheetEntry {
    QString name;
    QString part;
};

struct Workbook {
    QStringList shared;  // decoded and trimmed
    QList<SheetEntry> sheets;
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

Workbook readWorkbook(OfficePackage &package) {
    const std::optional<QByteArray> workbookPart = package.file(QStringLiteral("xl/workbook.xml"));
    Workbook book;
    // A package without its workbook part holds no sheets (not an error).
    if (!workbookPart) return book;
    if (const auto part = package.file(QStringLiteral("xl/sharedStrings.xml"))) {
        ElementScanner items(ooxml::view(*part), "si");
        Element si;
        while (items.next(si))
            book.shared.append(si.emptyForm ? QString() : joinedRuns(si.content).trimmed());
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

// Parses the first attribute of a cell when it is r="<letters><digits>". Large numbers saturate
// rather than overflow; callers drop anything past their limits.
std::optional<CellRef> cellRef(std::string_view attrs) {
    ooxml::AttributeReader reader(attrs);
    ooxml::Attribute first;
    if (!reader.next(first) || first.name != "r") return std::nullopt;
    const std::string_view ref = first.value;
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

// The value of a long-form cell, or nothing when it has none.
std::optional<CellValue> cellValue(const Element &cell, const QStringList &shared) {
    const auto typeAttribute = ooxml::findAttribute(cell.attrs, "t");
    const std::string_view type = typeAttribute ? typeAttribute->value : std::string_view();

    auto firstV = [&]() -> std::optional<std::string_view> {
        ElementScanner values(cell.content, "v");
        Element v;
        while (values.next(v))
            if (!v.emptyForm) return v.content;
        return std::nullopt;
    };

    CellValue value;
    if (type == "s") {
        if (const auto v = firstV()) {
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
                value.text = ooxml::unesc(*v).trimmed();
                if (const auto parsed = parseIndex(value.text)) index = *parsed;
            }
            if (index >= 0 && index < shared.size()) value.text = shared.at(qsizetype(index));
        }
    } else if (type == "inlineStr") {
        value.text = joinedRuns(cell.content).trimmed();
    } else if (const auto v = firstV()) {
        value.text = ooxml::unesc(*v).trimmed();
        value.plainV = true;
    }
    if (value.text.isEmpty()) return std::nullopt;
    return value;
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

QList<XlsxSheetData> XlsxReader::parseGrid(const QByteArray &bytes) {
    OfficePackage package(bytes);
    const Workbook book = readWorkbook(package);
    QList<XlsxSheetData> result;
    for (const SheetEntry &entry : book.sheets) {
        const std::optional<QByteArray> part = package.file(entry.part);
        if (!part) continue;
        XlsxSheetData sheet;
        sheet.name = entry.name;
        ElementScanner rows(ooxml::view(*part), "row");
        Element row;
        int rowElements = 0;
        while (rows.next(row)) {
            if (!hasDigitsAttribute(row.attrs, "r")) continue;
            if (++rowElements > kGridMaxRows) break;
            if (row.emptyForm) continue;
            ElementScanner cells(row.content, "c");
            Element cell;
            while (cells.next(cell)) {
                const auto ref = cellRef(cell.attrs);
                if (!ref || cell.emptyForm) continue;
                // The row cap counts row elements, not reference numbers: a sheet whose few rows
                // are numbered past 2000 keeps them. A reference past the last row a worksheet
                // can have, or past the grid's columns, is dropped, never padded out to.
                if (ref->row < 1 || ref->row > kSheetMaxRow || ref->column > kGridMaxColumns)
                    continue;
                const auto value = cellValue(cell, book.shared);
                if (!value) continue;
                const qsizetype r = qsizetype(ref->row - 1);
                const qsizetype c = qsizetype(ref->column - 1);
                while (sheet.rows.size() <= r) sheet.rows.append(QStringList());
                QStringList &line = sheet.rows[r];
                while (line.size() <= c) line.append(QString());
                line[c] = value->text;
            }
        }
        result.append(std::move(sheet));
    }
    return result;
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
