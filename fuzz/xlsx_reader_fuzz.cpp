// libFuzzer entry for the workbook and document readers. The first byte chooses where the rest
// goes: the whole package, or the text of one part of an otherwise sound package (so the part
// scanners get exercised, not only the ZIP reader). Readers may refuse input with an
// OfficeReadError; anything else (a crash, a sanitizer report, a hang) is a finding.
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

#include "platform/office/docx_reader.h"
#include "platform/office/xlsx_reader.h"
#include "support/zip_builder.h"

namespace {

QByteArray packageFor(int mode, const QByteArray &input) {
    QList<testing_support::ZipEntry> entries{
        {"xl/workbook.xml",
         "<workbook><sheets><sheet name=\"A &amp; B\" r:id=\"rId1\"/><sheet name=\"C\" "
         "r:id=\"rId2\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/>"
         "<Relationship Id=\"rId2\" Target=\"/xl/worksheets/sheet1.xml\"/></Relationships>"},
        {"xl/worksheets/sheet1.xml",
         "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\"><v>1.5"
         "</v></c><c r=\"C1\" t=\"inlineStr\"><is><t>x</t></is></c></row></sheetData></worksheet>"},
        {"xl/sharedStrings.xml", "<sst><si><r><t>a</t></r><r><t>b</t></r></si></sst>"},
        {"word/document.xml",
         "<w:document><w:body><w:p><w:r><w:tab/><w:t>x</w:t></w:r></w:p></w:body></w:document>"},
    };
    entries[(mode - 1) % entries.size()].data = input;
    return testing_support::makeZip(entries, 0, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    const QByteArray input(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const int mode = data[0] % 6;
    const QByteArray package = mode == 0 ? input : packageFor(mode, input);
    try {
        const auto sheets = XlsxReader::parseGrid(package);
        for (const XlsxSheetData &sheet : sheets) {
            if (sheet.rows.size() > XlsxReader::kGridMaxRows) __builtin_trap();
            for (const QStringList &row : sheet.rows)
                if (row.size() > XlsxReader::kGridMaxColumns) __builtin_trap();
        }
    } catch (const OfficeReadError &) {
    }
    try {
        XlsxReader::extractText(package);
    } catch (const OfficeReadError &) {
    }
    try {
        DocxReader::extractText(package);
    } catch (const OfficeReadError &) {
    }
    if (mode == 0) XlsxReader::serialToDate(QString::fromUtf8(input));
    return 0;
}
