#pragma once

#include <QByteArray>
#include <QString>

// Reads the plain text of a word-processing document (.docx) for the assistant.
class DocxReader {
public:
    // The text stops once it passes this many characters (UTF-16 code units).
    static constexpr int kMaxChars = 60000;

    // One line per paragraph that is not blank, tabs kept; "" when the package has no
    // word/document.xml. Throws OfficeReadError when the file cannot be read.
    static QString extractText(const QByteArray &bytes);
};
