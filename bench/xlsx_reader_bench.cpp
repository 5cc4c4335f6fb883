// Reader throughput against libzip's own unpacking of the same package (the floor: every
// reader has to unpack the parts it reads). Figures are MB/s of unpacked part bytes. The
// workbook grid and text readers, and the DOCX text reader on a 20 MB document of short
// paragraphs (mostly blank ones, so that the whole part is read before the text cap).
#include <zip.h>
#include <QByteArray>
#include <QString>

#include <benchmark/benchmark.h>

#include "platform/office/docx_reader.h"
#include "platform/office/xlsx_reader.h"
#include "support/zip_builder.h"

namespace {

QString columnName(int index) {  // 0 -> A
    QString name;
    for (int n = index + 1; n > 0; n = (n - 1) / 26) name.prepend(QChar(u'A' + (n - 1) % 26));
    return name;
}

QByteArray workbookWith(const QByteArray &sheet, const QByteArray &shared) {
    QList<testing_support::ZipEntry> entries{
        {"xl/workbook.xml",
         "<workbook xmlns:r=\"r\"><sheets><sheet name=\"Data\" sheetId=\"1\" "
         "r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/>"
         "</Relationships>"},
        {"xl/worksheets/sheet1.xml", sheet},
    };
    if (!shared.isEmpty()) entries.append({"xl/sharedStrings.xml", shared});
    return testing_support::makeZip(entries);
}

// 2,000 rows of 40 shared-string cells, 80,000 distinct shared strings.
const QByteArray &gridPackage() {
    static const QByteArray bytes = [] {
        QByteArray shared = "<sst>";
        for (int i = 0; i < 80000; ++i)
            shared += "<si><t>Helyszín tétel " + QByteArray::number(i) + " &amp; társa</t></si>";
        shared += "</sst>";
        QByteArray sheet = "<worksheet><sheetData>";
        for (int r = 1; r <= 2000; ++r) {
            sheet += "<row r=\"" + QByteArray::number(r) + "\">";
            for (int c = 0; c < 40; ++c) {
                sheet += "<c r=\"" + columnName(c).toLatin1() + QByteArray::number(r) +
                         "\" s=\"1\" t=\"s\"><v>" + QByteArray::number((r - 1) * 40 + c) +
                         "</v></c>";
            }
            sheet += "</row>";
        }
        sheet += "</sheetData></worksheet>";
        return workbookWith(sheet, shared);
    }();
    return bytes;
}

// A 20 MB sheet part: 250 wide rows of numbers, so the whole part is scanned for cells.
const QByteArray &textPackage() {
    static const QByteArray bytes = [] {
        QByteArray sheet = "<worksheet><sheetData>";
        for (int r = 1; sheet.size() < 20 * 1000 * 1000; ++r) {
            sheet += "<row r=\"" + QByteArray::number(r) + "\">";
            for (int c = 0; c < 2600; ++c) {
                sheet += "<c r=\"" + columnName(c).toLatin1() + QByteArray::number(r) + "\"><v>" +
                         QByteArray::number((r * c) % 97) + "</v></c>";
            }
            sheet += "</row>";
        }
        sheet += "</sheetData></worksheet>";
        return workbookWith(sheet, QByteArray());
    }();
    return bytes;
}

// Unpacks every entry with libzip alone; returns the unpacked size.
qint64 unpackAll(const QByteArray &bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *source =
        zip_source_buffer_create(bytes.constData(), zip_uint64_t(bytes.size()), 0, &error);
    zip_t *archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    qint64 total = 0;
    static char buffer[256 * 1024];
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_file_t *file = zip_fopen_index(archive, zip_uint64_t(i), 0);
        for (zip_int64_t got; (got = zip_fread(file, buffer, sizeof buffer)) > 0;) total += got;
        zip_fclose(file);
    }
    zip_discard(archive);
    return total;
}

void BM_ParseGrid(benchmark::State &state) {
    const QByteArray &bytes = gridPackage();
    const qint64 unpacked = unpackAll(bytes);
    for (auto _ : state) benchmark::DoNotOptimize(XlsxReader::parseGrid(bytes));
    state.SetBytesProcessed(state.iterations() * unpacked);
}
BENCHMARK(BM_ParseGrid)->Unit(benchmark::kMillisecond);

void BM_GridPackageLibzipFloor(benchmark::State &state) {
    const QByteArray &bytes = gridPackage();
    qint64 unpacked = 0;
    for (auto _ : state) benchmark::DoNotOptimize(unpacked = unpackAll(bytes));
    state.SetBytesProcessed(state.iterations() * unpacked);
}
BENCHMARK(BM_GridPackageLibzipFloor)->Unit(benchmark::kMillisecond);

void BM_ExtractText20MB(benchmark::State &state) {
    const QByteArray &bytes = textPackage();
    const qint64 unpacked = unpackAll(bytes);
    for (auto _ : state) benchmark::DoNotOptimize(XlsxReader::extractText(bytes));
    state.SetBytesProcessed(state.iterations() * unpacked);
}
BENCHMARK(BM_ExtractText20MB)->Unit(benchmark::kMillisecond);

void BM_TextPackageLibzipFloor(benchmark::State &state) {
    const QByteArray &bytes = textPackage();
    qint64 unpacked = 0;
    for (auto _ : state) benchmark::DoNotOptimize(unpacked = unpackAll(bytes));
    state.SetBytesProcessed(state.iterations() * unpacked);
}
BENCHMARK(BM_TextPackageLibzipFloor)->Unit(benchmark::kMillisecond);

// A 20 MB document part of short paragraphs: styled blank ones (a run of a blank, a tab stop in
// the properties), and every 500th with words and a run tab.
const QByteArray &docxPackage() {
    static const QByteArray bytes = [] {
        QByteArray doc = "<w:document><w:body>";
        for (int i = 0; doc.size() < 20 * 1000 * 1000; ++i) {
            if (i % 500 == 0)
                doc += "<w:p><w:r><w:t>Helysz\xC3\xAD" "n " + QByteArray::number(i) +
                       " &amp; t\xC3\xA1" "rsa</w:t><w:tab/><w:t xml:space=\"preserve\">tov\xC3\xA1"
                       "bb</w:t></w:r></w:p>";
            else
                doc += "<w:p><w:pPr><w:pStyle w:val=\"Normal\"/><w:tabs><w:tab w:val=\"left\" "
                       "w:pos=\"720\"/></w:tabs></w:pPr><w:r><w:t xml:space=\"preserve\"> </w:t>"
                       "</w:r></w:p>";
        }
        doc += "</w:body></w:document>";
        return testing_support::makeZip({{"word/document.xml", doc}});
    }();
    return bytes;
}

void BM_DocxText20MB(benchmark::State &state) {
    const QByteArray &bytes = docxPackage();
    const qint64 unpacked = unpackAll(bytes);
    for (auto _ : state) benchmark::DoNotOptimize(DocxReader::extractText(bytes));
    state.SetBytesProcessed(state.iterations() * unpacked);
    state.counters["chars"] = double(DocxReader::extractText(bytes).size());
}
BENCHMARK(BM_DocxText20MB)->Unit(benchmark::kMillisecond);

void BM_DocxPackageLibzipFloor(benchmark::State &state) {
    const QByteArray &bytes = docxPackage();
    qint64 unpacked = 0;
    for (auto _ : state) benchmark::DoNotOptimize(unpacked = unpackAll(bytes));
    state.SetBytesProcessed(state.iterations() * unpacked);
}
BENCHMARK(BM_DocxPackageLibzipFloor)->Unit(benchmark::kMillisecond);

}  // namespace
