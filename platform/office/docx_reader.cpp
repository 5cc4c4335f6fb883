#include "platform/office/docx_reader.h"

#include "platform/office/xlsx_reader.h"

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// True when `text` at `at` holds the start tag `name` followed by white space, '>' or '/'.
bool startTagAt(std::string_view text, std::size_t at, std::string_view name) {
    if (text.substr(at, name.size()) != name) return false;
    const std::size_t after = at + name.size();
    return after < text.size() &&
           (isSpace(text[after]) || text[after] == '>' || text[after] == '/');
}

// The text of one paragraph's content in document order: each run tab (<w:tab/>) gives a tab
// and each <w:t> its decoded content. Tab stops of the paragraph properties are also w:tab
// elements but always carry attributes, which run tabs never do, so they give nothing.
QString paragraphText(std::string_view content) {
    QString text;
    ooxml::Finder gt(content, ">");
    ooxml::Finder closeT(content, "</w:t>");
    std::size_t pos = 0;
    for (;;) {
        const std::size_t lt = content.find('<', pos);
        if (lt == std::string_view::npos) break;
        pos = lt + 1;
        const bool isTab = startTagAt(content, lt, "<w:tab");
        const bool isText = !isTab && startTagAt(content, lt, "<w:t");
        if (!isTab && !isText) continue;
        const std::size_t nameEnd = lt + (isTab ? 6 : 4);
        const std::size_t g = gt.find(nameEnd);
        if (g == std::string_view::npos) break;
        const bool emptyForm = content[g - 1] == '/';
        if (isTab) {
            if (!emptyForm) continue;
            bool bare = true;
            for (std::size_t i = nameEnd; i + 1 < g; ++i) bare = bare && isSpace(content[i]);
            if (bare) text += u'\t';
            pos = g + 1;
            continue;
        }
        if (emptyForm) {
            pos = g + 1;
            continue;
        }
        const std::size_t close = closeT.find(g + 1);
        if (close == std::string_view::npos) continue;
        text += ooxml::unesc(content.substr(g + 1, close - g - 1));
        pos = close + 6;
    }
    return text;
}

}  // namespace

QString DocxReader::extractText(const QByteArray &bytes) {
    OfficePackage package(bytes);
    const std::optional<QByteArray> document = package.file(QStringLiteral("word/document.xml"));
    if (!document) return QString();
    QString text;
    ooxml::ElementScanner paragraphs(ooxml::view(*document), "w:p");
    ooxml::Element paragraph;
    while (paragraphs.next(paragraph)) {
        if (paragraph.emptyForm) continue;
        const QString line = paragraphText(paragraph.content);
        if (line.trimmed().isEmpty()) continue;
        text += line;
        text += u'\n';
        if (text.size() > kMaxChars) {
            text += QStringLiteral("… (a dokumentum többi része levágva)\n");
            return text;
        }
    }
    return text;
}
