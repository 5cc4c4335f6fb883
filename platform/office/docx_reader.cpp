#include "platform/office/docx_reader.h"

#include "platform/office/xlsx_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The text being read out, written through a pointer into a buffer that grows in large steps
// and is cut to the text's length once, at the end.
class TextOut {
public:
    qsizetype size() const { return size_; }
    void truncate(qsizetype size) { size_ = size; }
    void put(char16_t c) {
        reserve(1);
        data()[size_++] = c;
    }
    // Appends what ooxml::unesc(raw) gives.
    void unesc(std::string_view raw) {
        reserve(qsizetype(raw.size()));
        size_ = qsizetype(ooxml::unescTo(data() + size_, raw) - data());
    }
    // Whether the text from `from` on is white space only, as QString::trimmed() sees it.
    bool blankFrom(qsizetype from) const {
        const QChar *const chars = buffer_.constData();
        for (qsizetype k = from; k < size_; ++k)
            if (!chars[k].isSpace()) return false;
        return true;
    }
    QString take() {
        buffer_.truncate(size_);
        return std::move(buffer_);
    }

private:
    char16_t *data() { return reinterpret_cast<char16_t *>(buffer_.data()); }
    void reserve(qsizetype more) {
        if (buffer_.size() - size_ < more) buffer_.resize(std::max(2 * buffer_.size(), size_ + more + 4096));
    }

    QString buffer_;
    qsizetype size_ = 0;
};

// The document's text in one forward pass over the part: each paragraph ("<w:p" followed by white
// space, '>' or '/', up to the next '>', its content up to the first "</w:p>"; an empty-form
// one has none) gives the text of its runs as paragraphText reads it, found on the same pass
// that looks for the paragraph's end. Every search of a paragraph stays inside its content: a
// '>' or "</w:t>" past its end counts as missing there. A paragraph without an end, and all
// after it, give nothing. A paragraph's text is written straight onto the result and taken off
// again when the paragraph turns out blank or never ends.
QString documentText(std::string_view doc) {
    constexpr std::size_t npos = std::string_view::npos;
    const char *t = doc.data();
    const std::size_t n = doc.size();
    // Tags are compared as one word of up to eight bytes (zeros past the end of the part).
    const auto word = [](std::string_view s) {
        std::uint64_t w = 0;
        std::memcpy(&w, s.data(), s.size());
        return w;
    };
    const auto wordAt = [&](std::size_t i) {
        std::uint64_t w = 0;
        if (n - i >= 8) std::memcpy(&w, t + i, 8);
        else std::memcpy(&w, t + i, n - i);
        return w;
    };
    const std::uint64_t four = word("\xff\xff\xff\xff"),
                        six = word("\xff\xff\xff\xff\xff\xff");
    const std::uint64_t pOpen = word("<w:p"), pClose = word("</w:p>"), tOpen = word("<w:t"),
                        tabOpen = word("<w:tab"), tClose = word("</w:t>");
    ooxml::TagFinder tags(doc);
    const auto boundary = [](char c) { return isSpace(c) || c == '>' || c == '/'; };

    TextOut out;
    std::size_t pos = 0;
    for (;;) {
        std::size_t p = pos;
        for (;;) {
            p = tags.findLt(p);
            if (p == npos) return out.take();
            if ((wordAt(p) & four) == pOpen) {
                if (p + 4 >= n) return out.take();
                if (boundary(t[p + 4])) break;
            }
            ++p;
        }
        const std::size_t g = tags.findGt(p + 4);
        if (g == npos) return out.take();
        if (g > p + 4 && t[g - 1] == '/') {
            pos = g + 1;
            continue;
        }

        const qsizetype lineStart = out.size();
        const auto dropLine = [&] {
            out.truncate(lineStart);
            return out.take();
        };
        std::size_t end = npos;  // the paragraph's "</w:p>", once met
        bool unclosed = false;   // no "</w:p>" anywhere after the paragraph's start
        // The first "</w:t>" at or after `from` inside the paragraph (npos: none there); on the
        // way it may meet the paragraph's end. A search that starts between an earlier one's
        // start and its answer has the same answer.
        std::size_t closeFrom = npos, closeFound = npos;
        const auto closeT = [&](std::size_t from) -> std::size_t {
            if (closeFrom != npos && from >= closeFrom && (closeFound == npos || from <= closeFound))
                return closeFound;
            closeFrom = from;
            closeFound = npos;
            for (std::size_t k = tags.findLt(from);; k = tags.findLt(k + 1)) {
                if (k == npos) {
                    unclosed = end == npos;
                    break;
                }
                if (end != npos && k >= end) break;
                const std::uint64_t w = wordAt(k) & six;
                if (w == tClose) {
                    closeFound = k;
                    break;
                }
                if (w == pClose) {
                    end = k;
                    break;
                }
            }
            return closeFound;
        };

        std::size_t i = g + 1;
        for (;;) {
            const std::size_t lt = tags.findLt(i);
            if (lt == npos) return dropLine();  // no end of the paragraph
            if (end != npos && lt >= end) break;
            i = lt + 1;
            if (lt + 1 >= n) return dropLine();
            const std::uint64_t w = wordAt(lt);
            if (t[lt + 1] == '/') {
                if ((w & six) == pClose) {
                    end = lt;
                    break;
                }
                continue;
            }
            if ((w & four) != tOpen || lt + 4 >= n) continue;
            const bool isTab = (w & six) == tabOpen && lt + 6 < n && boundary(t[lt + 6]);
            const bool isText = !isTab && boundary(t[lt + 4]);
            if (!isTab && !isText) continue;
            const std::size_t nameEnd = lt + (isTab ? 6 : 4);
            const std::size_t gt = tags.findGt(nameEnd);
            if (gt == npos) return dropLine();
            if (gt >= nameEnd + 5 && (wordAt(gt - 5) & six) == pClose) {
                // The tag runs past the paragraph's end: what came before is its text.
                end = gt - 5;
                break;
            }
            const bool emptyForm = t[gt - 1] == '/';
            if (isTab) {
                if (!emptyForm) continue;
                bool bare = true;
                for (std::size_t k = nameEnd; bare && k + 1 < gt; ++k) bare = isSpace(t[k]);
                if (bare) out.put(u'\t');
                i = gt + 1;
                continue;
            }
            if (emptyForm) {
                i = gt + 1;
                continue;
            }
            const std::size_t close = closeT(gt + 1);
            if (unclosed) return dropLine();
            if (close == npos) continue;
            out.unesc(doc.substr(gt + 1, close - gt - 1));
            i = close + 6;
        }
        pos = end + 6;
        // A blank line (white space only, as QString::trimmed() sees it) is left out.
        if (out.blankFrom(lineStart)) {
            out.truncate(lineStart);
            continue;
        }
        out.put(u'\n');
        if (out.size() > DocxReader::kMaxChars) {
            QString text = out.take();
            text += QStringLiteral("… (a dokumentum többi része levágva)\n");
            return text;
        }
    }
}

}  // namespace

QString DocxReader::extractText(const QByteArray &bytes) {
    OfficePackage package(bytes);
    const std::optional<QByteArray> document = package.file(QStringLiteral("word/document.xml"));
    if (!document) return QString();
    return documentText(ooxml::view(*document));
}

