#include "platform/office/docx_reader.h"

#include "platform/office/xlsx_reader.h"

#include <cstring>

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The document's text in one forward pass over the part: each paragraph ("<w:p" followed by white
// space, '>' or '/', up to the next '>', its content up to the first "</w:p>"; an empty-form
// one has none) gives the text of its runs as paragraphText reads it, found on the same pass
// that looks for the paragraph's end. Every search of a paragraph stays inside its content: a
// '>' or "</w:t>" past its end counts as missing there. A paragraph without an end, and all
// after it, give nothing.
QString documentText(std::string_view doc) {
    constexpr std::size_t npos = std::string_view::npos;
    const char *t = doc.data();
    const std::size_t n = doc.size();
    const auto at = [&](std::size_t i, std::string_view s) {
        return i + s.size() <= n && std::memcmp(t + i, s.data(), s.size()) == 0;
    };
    const auto next = [&](std::size_t from, char c) -> std::size_t {
        if (from >= n) return npos;
        const void *hit = std::memchr(t + from, c, n - from);
        return hit ? std::size_t(static_cast<const char *>(hit) - t) : npos;
    };
    const auto boundary = [](char c) { return isSpace(c) || c == '>' || c == '/'; };

    QString out;
    std::size_t pos = 0;
    for (;;) {
        std::size_t p = pos;
        for (;;) {
            p = next(p, '<');
            if (p == npos) return out;
            if (at(p, "<w:p")) {
                if (p + 4 >= n) return out;
                if (boundary(t[p + 4])) break;
            }
            ++p;
        }
        const std::size_t g = next(p + 4, '>');
        if (g == npos) return out;
        if (g > p + 4 && t[g - 1] == '/') {
            pos = g + 1;
            continue;
        }

        QString line;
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
            for (std::size_t k = next(from, '<');; k = next(k + 1, '<')) {
                if (k == npos) {
                    unclosed = end == npos;
                    break;
                }
                if (end != npos && k >= end) break;
                if (at(k, "</w:t>")) {
                    closeFound = k;
                    break;
                }
                if (at(k, "</w:p>")) {
                    end = k;
                    break;
                }
            }
            return closeFound;
        };

        std::size_t i = g + 1;
        for (;;) {
            const std::size_t lt = next(i, '<');
            if (lt == npos) return out;  // no end of the paragraph
            if (end != npos && lt >= end) break;
            i = lt + 1;
            if (lt + 1 >= n) return out;
            if (t[lt + 1] == '/') {
                if (at(lt, "</w:p>")) {
                    end = lt;
                    break;
                }
                continue;
            }
            if (lt + 4 >= n || t[lt + 1] != 'w' || t[lt + 2] != ':' || t[lt + 3] != 't') continue;
            const bool isTab = at(lt, "<w:tab") && lt + 6 < n && boundary(t[lt + 6]);
            const bool isText = !isTab && boundary(t[lt + 4]);
            if (!isTab && !isText) continue;
            const std::size_t nameEnd = lt + (isTab ? 6 : 4);
            const std::size_t gt = next(nameEnd, '>');
            if (gt == npos) return out;
            if (gt >= nameEnd + 5 && at(gt - 5, "</w:p>")) {
                // The tag runs past the paragraph's end: what came before is its text.
                end = gt - 5;
                break;
            }
            const bool emptyForm = t[gt - 1] == '/';
            if (isTab) {
                if (!emptyForm) continue;
                bool bare = true;
                for (std::size_t k = nameEnd; k + 1 < gt; ++k) bare = bare && isSpace(t[k]);
                if (bare) line += u'\t';
                i = gt + 1;
                continue;
            }
            if (emptyForm) {
                i = gt + 1;
                continue;
            }
            const std::size_t close = closeT(gt + 1);
            if (unclosed) return out;
            if (close == npos) continue;
            line += ooxml::unesc(doc.substr(gt + 1, close - gt - 1));
            i = close + 6;
        }
        pos = end + 6;
        if (line.trimmed().isEmpty()) continue;
        out += line;
        out += u'\n';
        if (out.size() > DocxReader::kMaxChars) {
            out += QStringLiteral("… (a dokumentum többi része levágva)\n");
            return out;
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

