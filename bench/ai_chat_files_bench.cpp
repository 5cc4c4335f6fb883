// Preparing files attached to an assistant message: a 3.8 MB picture and a workbook of about
// 60,000 characters of text, beside reading the same bytes from disk (the floor).
#include <benchmark/benchmark.h>

#include <QCoroTask>
#include <QFile>
#include <QTemporaryDir>

#include "platform/backend/backend_client.h"
#include "platform/office/xlsx_writer.h"
#include "services/ai/chat_files.h"
#include "services/files/storage_service.h"

namespace {

// One repeated byte and no picture header: only the size matters to the disk floor, and the name
// given to prepare carries the picture's extension.
const QByteArray &picture() {
    static const QByteArray bytes(3'800'000, '\x5a');
    return bytes;
}

// Six thousand rows of ten characters: about 60,000 characters of text.
const QByteArray &workbook() {
    // Built once, on first use, and shared by the workbook benchmark and its floor so that both
    // handle the same bytes.
    static const QByteArray bytes = [] {
        XlsxSheet sheet;
        sheet.name = QStringLiteral("Költségvetés");
        for (int i = 0; i < 6000; ++i) {
            XlsxCell cell;
            // The row number is padded to four digits, as in "Sor 0042 ár", so every text has the
            // same length but none repeats.
            cell.value = QStringLiteral("Sor %1 ár").arg(i, 4, 10, QLatin1Char('0'));
            sheet.rows.append(XlsxRow{cell});
        }
        return XlsxWriter::build({sheet});
    }();
    return bytes;
}

// No request is sent: pictures and workbooks are prepared without the storage.
ChatFiles &files() {
    // Each object takes a reference to the one before it. Statics are destroyed in reverse order,
    // so no reference outlives its target.
    static backend::BackendClient client(QStringLiteral("http://127.0.0.1:9"), QStringLiteral("anon"));
    static StorageService storage(client);
    static ChatFiles out(storage);
    return out;
}

// waitFor blocks until the coroutine has finished, so each pass times one whole preparation, not
// just its start.
void prepare(benchmark::State &state, const QString &name, const QByteArray &bytes) {
    for (auto _ : state) {
        const ChatFiles::Prepared p = QCoro::waitFor(files().prepare(name, bytes));
        benchmark::DoNotOptimize(p.attachment.has_value());
    }
}

// The floor: the file is written once, untimed, and each pass opens it and reads it whole. The
// directory lives until the function returns, after the last pass.
void readFromDisk(benchmark::State &state, const QByteArray &bytes) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f"));
    {
        // This scope closes the file before the loop, so that buffered bytes are written out
        // before the first read.
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()) {
            state.SkipWithError("cannot write the file");
            return;
        }
    }
    for (auto _ : state) {
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly)) {
            state.SkipWithError("cannot read the file");
            return;
        }
        benchmark::DoNotOptimize(in.readAll().size());
    }
}

void BM_AddFilePicture(benchmark::State &state) { prepare(state, QStringLiteral("kep.jpg"), picture()); }
BENCHMARK(BM_AddFilePicture)->Unit(benchmark::kMillisecond);

void BM_ReadPictureFromDisk(benchmark::State &state) { readFromDisk(state, picture()); }
BENCHMARK(BM_ReadPictureFromDisk)->Unit(benchmark::kMillisecond);

void BM_AddFileWorkbookText(benchmark::State &state) {
    // The workbook is built while the arguments are evaluated, before the timed loop starts.
    prepare(state, QStringLiteral("koltseg.xlsx"), workbook());
}
BENCHMARK(BM_AddFileWorkbookText)->Unit(benchmark::kMillisecond);

void BM_ReadWorkbookFromDisk(benchmark::State &state) { readFromDisk(state, workbook()); }
BENCHMARK(BM_ReadWorkbookFromDisk)->Unit(benchmark::kMillisecond);

}  // namespace
