/*
 * Builds Office packages in memory by pasting XML fragments into fixed templates and zipping the
 * resulting parts. For workbooks, the cell helpers feed row(), rows go into a Sheet, and
 * workbook() ties the sheets together with matching numbers; document() needs only a body.
 * Fragments are pasted without escaping or checking, so a test can supply entities or deliberately
 * broken markup, but must escape ordinary text itself.
 */
#pragma once

// Small workbooks and documents assembled from XML written in the test, for the reader tests.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <ostream>
#include <utility>

#include "support/zip_builder.h"

// Readable failure messages for texts (long ones shortened).
inline void PrintTo(const QString &text, std::ostream *os) {
    // The printed count is that of the full text, even when only the first 200 characters are
    // shown. The function sits outside the namespace below because GoogleTest finds it by
    // argument-dependent lookup, in the namespace of QString.
    const QString shown = text.size() > 200 ? text.left(200) + QStringLiteral("…") : text;
    *os << '"' << shown.toStdString() << "\" (" << text.size() << " chars)";
}

namespace ooxml_test {

// attrs goes straight after the reference's closing quote, so it has to bring its own leading
// space, as s() does. The three values are replaced in one pass, so a "%1" inside v stays as
// written.
inline QString c(const QString &ref, const QString &v, const QString &attrs = {}) {
    return QStringLiteral("<c r=\"%1\"%2><v>%3</v></c>").arg(ref, attrs, v);
}
// The value is a zero-based position in the sharedItems given to workbook(): s("A1", "0") shows
// the first item.
inline QString s(const QString &ref, const QString &index) {
    return c(ref, index, QStringLiteral(" t=\"s\""));
}
// runs has to contain its own text elements, since only the surrounding "is" element is added
// here.
inline QString inl(const QString &ref, const QString &runs) {
    return QStringLiteral("<c r=\"%1\" t=\"inlineStr\"><is>%2</is></c>").arg(ref, runs);
}
// The cells are filled in last, so percent signs in their text are not taken for placeholders.
inline QString row(int r, const QString &cells) {
    return QStringLiteral("<row r=\"%1\">%2</row>").arg(r).arg(cells);
}

// The constructor makes the target optional, so a test can write just a name and rows in braces.
struct Sheet {
    Sheet(QString n, QString data, QString t = {})
        : name(std::move(n)), sheetData(std::move(data)), target(std::move(t)) {}
    QString name;       // as written in the workbook part (entities allowed)
    QString sheetData;  // the rows
    QString target;     // relationship target; default "worksheets/sheet<n>.xml"
};

inline QByteArray sheetPart(const QString &sheetData) {
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                           "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/"
                           "2006/main\"><sheetData>") +
            sheetData + QStringLiteral("</sheetData></worksheet>"))
        .toUtf8();
}

// A workbook package: the sheets in order, the `si` elements of the shared strings (none: no
// shared-string part), optionally macro-enabled, with extra entries appended.
inline QByteArray workbook(const QList<Sheet> &sheets, const QStringList &sharedItems = {},
                           bool macroEnabled = false, QList<testing_support::ZipEntry> extra = {}) {
    QString sheetList, rels, overrides;
    QList<testing_support::ZipEntry> entries;
    for (int i = 0; i < sheets.size(); ++i) {
        // Numbers start at 1 and are shared by the sheet list, the relationships, the content
        // types and the entry names. The first sheet is therefore rId1 and sheet1.xml everywhere.
        const QString n = QString::number(i + 1);
        sheetList += QStringLiteral("<sheet name=\"%1\" sheetId=\"%2\" r:id=\"rId%2\"/>")
                         .arg(sheets[i].name, n);
        // A custom target changes only the relationship. The sheet is still stored as
        // xl/worksheets/sheet<n>.xml, so the target has to lead there, or to an entry passed in
        // extra, if it is to resolve. The default is relative to xl/, the folder of the workbook
        // part.
        const QString target = sheets[i].target.isEmpty()
                                   ? QStringLiteral("worksheets/sheet%1.xml").arg(n)
                                   : sheets[i].target;
        rels += QStringLiteral(
                    "<Relationship Id=\"rId%1\" Type=\"http://schemas.openxmlformats."
                    "org/officeDocument/2006/relationships/worksheet\" "
                    "Target=\"%2\"/>")
                    .arg(n, target);
        overrides += QStringLiteral(
                         "<Override PartName=\"/xl/worksheets/sheet%1.xml\" "
                         "ContentType=\"application/vnd.openxmlformats-officedocument."
                         "spreadsheetml.worksheet+xml\"/>")
                         .arg(n);
        entries.append(
            {QStringLiteral("xl/worksheets/sheet%1.xml").arg(n), sheetPart(sheets[i].sheetData)});
    }
    // The flag changes only the declared content type of the workbook part; no macro content is
    // added.
    const QString main =
        macroEnabled ? QStringLiteral("application/vnd.ms-excel.sheet.macroEnabled.main+xml")
                     : QStringLiteral(
                           "application/vnd.openxmlformats-officedocument."
                           "spreadsheetml.sheet.main+xml");
    // Prepended so that it comes first in the list, ahead of the sheets already added by the loop.
    entries.prepend(
        {QStringLiteral("[Content_Types].xml"),
         (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types xmlns=\"http://"
                         "schemas.openxmlformats.org/package/2006/content-types\"><Default "
                         "Extension=\"xml\" ContentType=\"application/xml\"/><Override "
                         "PartName=\"/xl/workbook.xml\" ContentType=\"") +
          main + QStringLiteral("\"/>") + overrides + QStringLiteral("</Types>"))
             .toUtf8()});
    entries.append(
        {QStringLiteral("xl/workbook.xml"),
         (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"http://"
                         "schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"http://"
                         "schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                         "<sheets>") +
          sheetList + QStringLiteral("</sheets></workbook>"))
             .toUtf8()});
    entries.append({QStringLiteral("xl/_rels/workbook.xml.rels"),
                    (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
                                    "xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                                    "relationships\">") +
                     rels + QStringLiteral("</Relationships>"))
                        .toUtf8()});
    // Each item is a complete "si" element, and its place in the list is the index that s() refers
    // to.
    if (!sharedItems.isEmpty()) {
        entries.append({QStringLiteral("xl/sharedStrings.xml"),
                        (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst xmlns="
                                        "\"http://schemas.openxmlformats.org/spreadsheetml/2006/"
                                        "main\" count=\"%1\">")
                             .arg(sharedItems.size()) +
                         sharedItems.join(QString()) + QStringLiteral("</sst>"))
                            .toUtf8()});
    }
    // Extra entries are added after the generated ones and do not replace them, so a repeated name
    // appears twice in the list passed to makeZip().
    entries.append(extra);
    return testing_support::makeZip(entries);
}

// A document package whose body holds `body` (paragraph XML).
inline QByteArray document(const QString &body) {
    // The w prefix is declared on the root here, so body can use it without a declaration of its
    // own. The package holds this single part, with no content types or relationships.
    const QByteArray xml =
        (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/"
                        "wordprocessingml/2006/main\"><w:body>") +
         body + QStringLiteral("</w:body></w:document>"))
            .toUtf8();
    return testing_support::makeZip({{QStringLiteral("word/document.xml"), xml}});
}

}  // namespace ooxml_test
