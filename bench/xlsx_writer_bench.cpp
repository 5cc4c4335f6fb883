// The workbook writer side by side with libxlsxwriter, writing the same two workbooks:
// 100,000 rows of 10 styled cells, and 3,000 rows with a 20 KB JPEG picture each.
//
// Time: each benchmark runs the whole job, from the data to a file on disk; the "BuildOnly" one
// times XlsxWriter::build plus the file write with the sheet model made beforehand.
// Memory: measured once per benchmark in a forked child, as the growth of peak resident memory
// over the job (counter peak_MB), next to the size of the file written (output_MB) and their
// ratio (peak_per_output). For the writer alone, model_MB is what the sheet model itself takes
// and build_peak_MB the growth of peak memory during XlsxWriter::build.
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/office/xlsx_writer.h"
#include "support/bench_support.h"

namespace {

constexpr int kStyledRows = 100000;
// The arrays of widths and formats take their length from this, but the ten cells of a row are
// written out by hand in both writers, so a new column needs code in each.
constexpr int kStyledCols = 10;
constexpr int kPictureRows = 3000;

// The directory is made on first use and shared by the later calls in that process. Each job
// reuses its own file name, so repeated iterations overwrite one file.
QTemporaryDir &tempDir() {
    static QTemporaryDir dir;
    return dir;
}

std::string outPath(const char *name) {
    return tempDir().filePath(name).toStdString();
}

qint64 fileSize(const std::string &path) {
    return QFile(QString::fromStdString(path)).size();
}

// Returns -1 when the file cannot be opened, the same failure value that the libxlsxwriter jobs
// return.
qint64 writeFile(const std::string &path, const QByteArray &bytes) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::WriteOnly)) return -1;
    f.write(bytes);
    return bytes.size();
}

// Finds the line "key:" in Linux's process status and returns its number in kB. For "VmRSS: 5120
// kB", strtol skips the blanks, stops at the unit and gives 5120. An unreadable file or an absent
// key gives 0.
long statusKb(const char *key) {
    FILE *f = fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long kb = 0;
    const size_t n = strlen(key);
    while (fgets(line, sizeof line, f)) {
        // The colon test makes the whole key match, not just a prefix of a longer one. It runs
        // only after n characters have matched, so line[n] is within the string read.
        if (strncmp(line, key, n) == 0 && line[n] == ':') {
            kb = strtol(line + n + 1, nullptr, 10);
            break;
        }
    }
    fclose(f);
    return kb;
}

// Peak resident memory growth while `job` runs, measured in a child process so that nothing the
// benchmark process allocated before or after counts. `setup` runs first and is not counted.
struct Memory {
    // Growth above the level before the job, not the absolute peak.
    double peakBytes = 0;
    double outputBytes = 0;
};

// The child runs setup, takes the baseline, runs the job and sends two doubles through the pipe,
// while the parent blocks in read until they arrive. Whatever setup and job assign to captured
// variables stays in the child's memory and is not seen by the parent. A failed pipe or an
// incomplete answer gives zeros.
Memory measure(const std::function<void()> &setup, const std::function<qint64()> &job) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        setup();
        // Returns heap pages that setup freed to the system. Otherwise the job could reuse them
        // without any growth and its peak would come out too low.
        malloc_trim(0);
        const long before = statusKb("VmRSS");
        // Without the reset, a higher peak reached during setup would be counted as the job's.
        if (FILE *f = fopen("/proc/self/clear_refs", "w")) {
            fputs("5", f);  // resets the peak to the current resident size
            fclose(f);
        }
        const qint64 out = job();
        // The kernel reports kB of 1,024 bytes: a baseline of 50,000 and a peak of 80,000 give
        // 30,720,000 bytes, which report() shows as 30.72 MB.
        const double result[2] = {double(statusKb("VmHWM") - before) * 1024.0, double(out)};
        if (write(fds[1], result, sizeof result) != sizeof result) _exit(1);
        // _exit skips static destructors and the flushing of stdio buffers copied from the parent,
        // so benchmark output waiting there is not printed twice.
        _exit(0);
    }
    // The parent must drop its own write end, or read would wait forever if the child died without
    // answering.
    close(fds[1]);
    double result[2] = {0, 0};
    if (read(fds[0], result, sizeof result) != sizeof result) result[0] = result[1] = 0;
    close(fds[0]);
    // Reaps the child, so that finished measurements leave no zombie processes.
    waitpid(pid, nullptr, 0);
    return {result[0], result[1]};
}

void report(benchmark::State &state, const Memory &m) {
    state.counters["peak_MB"] = m.peakBytes / 1e6;
    state.counters["output_MB"] = m.outputBytes / 1e6;
    // A failed job reports -1 bytes and an empty one 0, and the ratio is then 0 instead of a
    // negative number or a division by zero.
    state.counters["peak_per_output"] = m.outputBytes > 0 ? m.peakBytes / m.outputBytes : 0;
}

// ---- the styled workbook -------------------------------------------------------------------

XlsxSheet styledSheet() {
    XlsxSheet sheet;
    sheet.name = QStringLiteral("Helyszínek");
    // These widths are repeated in libxlsxwriterStyled, and the two lists must stay equal for the
    // workbooks to be comparable.
    sheet.colWidths = {24, 12, 14, 16, 12, 10, 22, 14, 10, 8};
    sheet.freeze = QStringLiteral("B2");
    // Reserving keeps the outer list from reallocating as it grows, which would add to the
    // measured peak of the model.
    sheet.rows.reserve(kStyledRows);
    const QString thin = QStringLiteral("tttt");
    const QString city = QStringLiteral("Budapest");
    for (int r = 0; r < kStyledRows; ++r) {
        XlsxRow row;
        row.reserve(kStyledCols);
        const QString n = QString::number(r + 1);
        // A template holding only the border. Each of the ten cells starts as a copy of it and
        // sets just what differs.
        XlsxCell c;
        c.border = thin;

        XlsxCell name = c;
        name.value = QStringLiteral("Helyszín ") + n;
        name.bold = true;
        name.fill = QStringLiteral("FFD9D9D9");
        row.append(name);

        XlsxCell count = c;
        count.value = qint64(r * 7);
        count.numFmt = QStringLiteral("#,##0");
        row.append(count);

        XlsxCell price = c;
        price.value = r * 1.25;
        price.numFmt = QStringLiteral("#,##0.00");
        row.append(price);

        XlsxCell place = c;
        place.value = city;
        place.center = true;
        row.append(place);

        XlsxCell red = c;
        red.value = r * 0.5;
        red.fontColor = QStringLiteral("FFFF0000");
        row.append(red);

        XlsxCell big = c;
        big.value = qint64(r % 1000);
        big.size = 12;
        row.append(big);

        XlsxCell note = c;
        // Only seven different texts occur in this column, while the name column has a new one in
        // each row, so both writers meet repeated as well as unique strings.
        note.value = QStringLiteral("Megjegyzés ") + QString::number(r % 7);
        row.append(note);

        XlsxCell product = c;
        // The model's formula has no leading "=", unlike the one given to libxlsxwriter. The value
        // beside it is the computed result: r = 2 gives B3*C3 with 14 * 2.5 = 35.
        product.formula = QStringLiteral("B") + n + QStringLiteral("*C") + n;
        product.value = double(r * 7) * (r * 1.25);
        row.append(product);

        XlsxCell share = c;
        share.value = (r % 100) / 100.0;
        share.fill = QStringLiteral("FFFFF2CC");
        share.numFmt = QStringLiteral("0.0%");
        row.append(share);

        XlsxCell flag = c;
        flag.value = qint64(r % 2);
        flag.bold = true;
        flag.center = true;
        row.append(flag);

        // Moving hands over the finished row without copying its cells.
        sheet.rows.append(std::move(row));
    }
    return sheet;
}

// The model is built inside the job, so its cost counts in both time and memory, as the
// cell-by-cell calls do in the libxlsxwriter job.
qint64 kestrovaStyled(const char *file) {
    return writeFile(outPath(file), XlsxWriter::build({styledSheet()}));
}

// Writes the same cells through libxlsxwriter. With constantMemory the library keeps only the
// current row and flushes it when a later one starts, so cells must be written in row order, as
// the loop does. Returns the file's size, or -1 if closing fails.
qint64 libxlsxwriterStyled(const char *file, bool constantMemory) {
    const std::string path = outPath(file);
    lxw_workbook_options options = {};
    options.constant_memory = constantMemory ? LXW_TRUE : LXW_FALSE;
    lxw_workbook *wb = workbook_new_opt(path.c_str(), &options);
    lxw_worksheet *ws = workbook_add_worksheet(wb, "Helyszínek");
    const double widths[kStyledCols] = {24, 12, 14, 16, 12, 10, 22, 14, 10, 8};
    for (int k = 0; k < kStyledCols; ++k) worksheet_set_column(ws, k, k, widths[k], nullptr);
    // The zero-based position (1, 1) is cell B2, the same freeze point as in the model: the first
    // row and first column stay in place.
    worksheet_freeze_panes(ws, 1, 1);
    // One format per column, indexed like the cells of a row. The workbook owns them and frees
    // them in workbook_close.
    lxw_format *f[kStyledCols];
    for (auto &fmt : f) {
        fmt = workbook_add_format(wb);
        format_set_font_name(fmt, "Arial");
        format_set_font_size(fmt, 10);
        format_set_border(fmt, LXW_BORDER_THIN);
        format_set_border_color(fmt, 0x9C9C9C);
    }
    format_set_bold(f[0]);
    format_set_pattern(f[0], LXW_PATTERN_SOLID);
    // Colours here are plain RGB, while the model's strings have two more digits in front:
    // FFD9D9D9 there is 0xD9D9D9 here.
    format_set_bg_color(f[0], 0xD9D9D9);
    format_set_num_format(f[1], "#,##0");
    format_set_num_format(f[2], "#,##0.00");
    // Columns 3 and 9 are the ones the model marks as centred.
    format_set_align(f[3], LXW_ALIGN_CENTER);
    format_set_align(f[3], LXW_ALIGN_VERTICAL_CENTER);
    format_set_text_wrap(f[3]);
    format_set_font_color(f[4], 0xFF0000);
    format_set_font_size(f[5], 12);
    format_set_pattern(f[8], LXW_PATTERN_SOLID);
    format_set_bg_color(f[8], 0xFFF2CC);
    format_set_num_format(f[8], "0.0%");
    format_set_bold(f[9]);
    format_set_align(f[9], LXW_ALIGN_CENTER);
    format_set_align(f[9], LXW_ALIGN_VERTICAL_CENTER);
    format_set_text_wrap(f[9]);
    // One buffer serves all the texts, because the library keeps its own copy of a string. The
    // longest, such as "=B100000*C100000", is far below 64 bytes.
    char text[64];
    for (int r = 0; r < kStyledRows; ++r) {
        snprintf(text, sizeof text, "Helyszín %d", r + 1);
        worksheet_write_string(ws, r, 0, text, f[0]);
        worksheet_write_number(ws, r, 1, r * 7, f[1]);
        worksheet_write_number(ws, r, 2, r * 1.25, f[2]);
        worksheet_write_string(ws, r, 3, "Budapest", f[3]);
        worksheet_write_number(ws, r, 4, r * 0.5, f[4]);
        worksheet_write_number(ws, r, 5, r % 1000, f[5]);
        snprintf(text, sizeof text, "Megjegyzés %d", r % 7);
        worksheet_write_string(ws, r, 6, text, f[6]);
        snprintf(text, sizeof text, "=B%d*C%d", r + 1, r + 1);
        // Passing the result along with the formula matches the model, which also stores both.
        worksheet_write_formula_num(ws, r, 7, text, f[7], double(r * 7) * (r * 1.25));
        worksheet_write_number(ws, r, 8, (r % 100) / 100.0, f[8]);
        worksheet_write_number(ws, r, 9, r % 2, f[9]);
    }
    // Closing assembles the file and frees the workbook, so the size can be read only afterwards
    // and wb must not be used again.
    if (workbook_close(wb) != LXW_NO_ERROR) return -1;
    return fileSize(path);
}

// ---- the picture workbook ------------------------------------------------------------------

// A JPEG of about 20 KB: noise compresses badly, so its size follows the pixel count.
const QByteArray &baseJpeg() {
    static const QByteArray jpeg = [] {
        QRandomGenerator rng(42);
        QByteArray best;
        // The side grows by 4 from 60 until the encoded picture reaches 20,480 bytes. Steps of 4
        // keep the 4:3 shape exact (60 x 45, 64 x 48). If no size reached the limit, the last and
        // largest picture would be returned.
        for (int side = 60; side < 400; side += 4) {
            QImage img(side, side * 3 / 4, QImage::Format_RGB32);
            for (int y = 0; y < img.height(); ++y) {
                // The OR sets the unused top byte of RGB32 to FF, the value Qt expects there, and
                // leaves the three colour bytes random.
                for (int x = 0; x < img.width(); ++x)
                    img.setPixel(x, y, rng.generate() | 0xFF000000u);
            }
            QBuffer buf(&best);
            best.clear();
            buf.open(QIODevice::WriteOnly);
            img.save(&buf, "JPEG", 75);
            if (best.size() >= 20 * 1024) break;
        }
        return best;
    }();
    return jpeg;
}

// Distinct pictures (a comment segment with the row number after the start marker), so that no
// writer can store one picture for many rows.
std::vector<QByteArray> pictures() {
    const QByteArray &base = baseJpeg();
    std::vector<QByteArray> out;
    out.reserve(kPictureRows);
    for (int r = 0; r < kPictureRows; ++r) {
        const QByteArray note = "row " + QByteArray::number(r);
        QByteArray segment("\xFF\xFE", 2);
        // A JPEG segment's length is big-endian and counts its own two bytes, but not the marker.
        // For row 0 the note "row 0" has 5 bytes, so the length is 7, written as 00 07.
        segment.append(char(((note.size() + 2) >> 8) & 0xFF));
        segment.append(char((note.size() + 2) & 0xFF));
        segment.append(note);
        // The first two bytes are the start-of-image marker, which must stay in front. Decoders
        // skip the comment, so the pictures look alike although their bytes differ.
        out.push_back(base.left(2) + segment + base.mid(2));
    }
    return out;
}

XlsxSheet pictureSheet(const std::vector<QByteArray> &pics) {
    XlsxSheet sheet;
    sheet.name = QStringLiteral("Fotók");
    sheet.colWidths = {20, 30};
    for (int r = 0; r < kPictureRows; ++r) {
        XlsxCell name;
        name.value = QStringLiteral("Helyszín ") + QString::number(r + 1);
        sheet.rows.append(XlsxRow{name});
        // The height's key counts rows from 1, while the image below takes the row from 0: the
        // first row has key 1 and image row 0.
        sheet.rowHeights.insert(r + 1, 90);
        sheet.images.append(XlsxImg{r, 1, pics[size_t(r)], QStringLiteral("jpeg"), 160, 120});
    }
    return sheet;
}

qint64 kestrovaPictures(const std::vector<QByteArray> &pics, const char *file) {
    return writeFile(outPath(file), XlsxWriter::build({pictureSheet(pics)}));
}

qint64 libxlsxwriterPictures(const std::vector<QByteArray> &pics, const char *file) {
    const std::string path = outPath(file);
    lxw_workbook *wb = workbook_new(path.c_str());
    lxw_worksheet *ws = workbook_add_worksheet(wb, "Fotók");
    worksheet_set_column(ws, 0, 0, 20, nullptr);
    worksheet_set_column(ws, 1, 1, 30, nullptr);
    char text[64];
    lxw_image_options opt = {};
    opt.x_offset = 2;
    opt.y_offset = 1;
    for (int r = 0; r < kPictureRows; ++r) {
        snprintf(text, sizeof text, "Helyszín %d", r + 1);
        worksheet_write_string(ws, r, 0, text, nullptr);
        // This height is in points: 90 points are 120 pixels at 96 dpi, the image height given in
        // the model.
        worksheet_set_row(ws, r, 90, nullptr);
        const QByteArray &pic = pics[size_t(r)];
        worksheet_insert_image_buffer_opt(ws, r, 1,
                                          reinterpret_cast<const unsigned char *>(pic.constData()),
                                          size_t(pic.size()), &opt);
    }
    if (workbook_close(wb) != LXW_NO_ERROR) return -1;
    return fileSize(path);
}

// ---- benchmarks ----------------------------------------------------------------------------

void BM_Styled_Kestrova(benchmark::State &state) {
    // The memory run comes before the timed loop, so its time is not counted and the child does
    // not inherit a heap already used by earlier iterations of this job.
    report(state, measure([] {}, [] { return kestrovaStyled("k_styled.xlsx"); }));
    for (auto _ : state) benchmark::DoNotOptimize(kestrovaStyled("k_styled.xlsx"));
}

void BM_Styled_KestrovaBuildOnly(benchmark::State &state) {
    // Each child assigns its own copy of this pointer, and in the parent it stays null. That is
    // why the timed loop further down uses a separate model.
    XlsxSheet *sheet = nullptr;
    const Memory model = measure([] {},
                                 [&] {
                                     // The model is kept alive on the heap to the end of the job,
                                     // and the child's exit releases it. No file is written here,
                                     // hence the size of 0.
                                     sheet = new XlsxSheet(styledSheet());
                                     return qint64(0);
                                 });
    const Memory build =
        measure([&] { sheet = new XlsxSheet(styledSheet()); },
                [&] { return writeFile(outPath("kb_styled.xlsx"), XlsxWriter::build({*sheet})); });
    state.counters["model_MB"] = model.peakBytes / 1e6;
    state.counters["build_peak_MB"] = build.peakBytes / 1e6;
    state.counters["output_MB"] = build.outputBytes / 1e6;
    state.counters["build_peak_per_output"] =
        build.outputBytes > 0 ? build.peakBytes / build.outputBytes : 0;
    // Made outside the loop, so the timing covers the build and the file write alone.
    const XlsxSheet data = styledSheet();
    for (auto _ : state) {
        benchmark::DoNotOptimize(writeFile(outPath("kb_styled.xlsx"), XlsxWriter::build({data})));
    }
}

void BM_Styled_Libxlsxwriter(benchmark::State &state) {
    report(state, measure([] {}, [] { return libxlsxwriterStyled("l_styled.xlsx", false); }));
    for (auto _ : state) benchmark::DoNotOptimize(libxlsxwriterStyled("l_styled.xlsx", false));
}

void BM_Styled_LibxlsxwriterConstantMemory(benchmark::State &state) {
    // The same job as the benchmark above with only the memory mode changed, so the difference
    // between the two is the effect of that mode.
    report(state, measure([] {}, [] { return libxlsxwriterStyled("lc_styled.xlsx", true); }));
    for (auto _ : state) benchmark::DoNotOptimize(libxlsxwriterStyled("lc_styled.xlsx", true));
}

// The pictures are the input of both writers, so they are made before either is measured.
void BM_Pictures_Kestrova(benchmark::State &state) {
    // Made before the fork, the pictures reach the child as inherited memory and are part of its
    // baseline.
    const std::vector<QByteArray> pics = pictures();
    report(state, measure([] {}, [&] { return kestrovaPictures(pics, "k_pics.xlsx"); }));
    for (auto _ : state) benchmark::DoNotOptimize(kestrovaPictures(pics, "k_pics.xlsx"));
}

void BM_Pictures_Libxlsxwriter(benchmark::State &state) {
    const std::vector<QByteArray> pics = pictures();
    report(state, measure([] {}, [&] { return libxlsxwriterPictures(pics, "l_pics.xlsx"); }));
    for (auto _ : state) benchmark::DoNotOptimize(libxlsxwriterPictures(pics, "l_pics.xlsx"));
}

}  // namespace

// A fixed iteration count keeps the library from calling the function again to find one, which
// would repeat the costly forked measurement as well.
BENCHMARK(BM_Styled_Kestrova)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench_support::iterations(3));
BENCHMARK(BM_Styled_KestrovaBuildOnly)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench_support::iterations(3));
BENCHMARK(BM_Styled_Libxlsxwriter)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench_support::iterations(3));
BENCHMARK(BM_Styled_LibxlsxwriterConstantMemory)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench_support::iterations(3));
BENCHMARK(BM_Pictures_Kestrova)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench_support::iterations(3));
BENCHMARK(BM_Pictures_Libxlsxwriter)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench_support::iterations(3));
