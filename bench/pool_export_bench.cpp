// The pool workbook export at the size of a large pool: the whole export of 5,000 locations with
// a distinct 20 KB thumbnail each fetched from the local stand-in (time and peak memory), the
// sheet builder (the floor of every dialog change), framing and writing the workbook with a photo
// per location in memory, the same cells and pictures written by libxlsxwriter, and the export
// dialog's changes (a column ticked, a sheet switched, a zoom step) each to the next painted frame,
// beside one repaint of its preview.
//
// Memory: peak_MB is the growth of the process's peak resident memory over one run of the case
// (the peak is reset to the resident size before it), next to the size of the workbook.
#include <malloc.h>
#include <xlsxwriter.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>

#include <benchmark/benchmark.h>

#include "core/app_paths.h"
#include "platform/backend/backend_client.h"
#include "platform/office/xlsx_writer.h"
#include "screens/pool/pool_export_dialog.h"
#include "services/pool/pool_export_service.h"
#include "support/bench_support.h"
#include "support/local_backend.h"

namespace {

QList<Location> pool(int n) {
    QList<Location> out;
    const QDate first(2026, 3, 1);
    for (int i = 0; i < n; ++i) {
        Location l;
        l.id = i + 1;
        l.nev = QStringLiteral("Helyszín %1").arg(i + 1);
        l.set_nev = QStringLiteral("Set %1").arg(i % 40);
        l.pontos_cim = QStringLiteral("Budapest, Fő utca %1.").arg(i + 1);
        l.tulajdonos_nev = QStringLiteral("Tulajdonos %1").arg(i);
        l.tulajdonos_kontakt = QStringLiteral("+36 30 %1").arg(1000000 + i);
        l.kep_url_sm = QStringLiteral("http://127.0.0.1/photos/%1.jpg").arg(i);
        l.shoot_start = first.addDays(i % 90);
        l.shoot_days = 1 + i % 4;
        l.status = QStringLiteral("ok");
        for (int k = 0; k < 2; ++k)
            l.availability.append(QJsonObject{
                {"from", first.addDays((i + k * 30) % 100).toString(Qt::ISODate)},
                {"to", first.addDays((i + k * 30) % 100 + 7).toString(Qt::ISODate)},
                {"status", k ? "no" : "ok"}});
        out.append(l);
    }
    return out;
}

PoolExportTemplate full() {
    PoolExportTemplate t;
    t.breakdown = true;
    t.avail = true;
    t.listaOszlopok.prepend("photo");
    t.breakdownOszlopok.prepend("photo");
    return t;
}

// A JPEG of about 20 KB of noise, different per seed.
QByteArray thumbnail(int seed) {
    QImage img(120, 80, QImage::Format_RGB32);
    QRandomGenerator rng(seed);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) img.setPixel(x, y, rng.generate());
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "JPG", 90);
    return out;
}

using bench_support::peakGrowth;

// The sheets of `n` locations with their thumbnails placed, as the export hands them to the
// writer (list and breakdown sheets, a photo per row).
QList<XlsxSheet> sheetsWithPhotos(int n, const QList<QByteArray> &photos) {
    QList<XlsxSheet> sheets = PoolExportService::previewSheets(pool(n), full());
    for (XlsxSheet &s : sheets) {
        if (s.name != "LOCATION LIST" && s.name != "BREAKDOWN") continue;
        for (int i = 0; i < n; ++i) s.images.append(XlsxImg{4 + i - 1, 0, photos[i], "jpeg", 78, 52});
    }
    return sheets;
}

QList<QByteArray> thumbnails(int n) {
    QList<QByteArray> photos;
    for (int i = 0; i < n; ++i) photos.append(thumbnail(i));
    return photos;
}

// ---- the same workbook through libxlsxwriter

unsigned rgbOf(const QString &argb) {
    return argb.right(6).toUInt(nullptr, 16);
}

uint8_t borderOf(QChar c) {
    return c == QLatin1Char('m') ? LXW_BORDER_MEDIUM
           : c == QLatin1Char('t') ? LXW_BORDER_THIN
                                   : LXW_BORDER_NONE;
}

// One format per distinct cell style, as the writer shares its style records.
class Formats {
public:
    explicit Formats(lxw_workbook *wb) : wb_(wb) {}
    lxw_format *of(const XlsxCell &c) {
        const QString key = QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
                                .arg(c.bold)
                                .arg(c.fill, c.fontColor, c.numFmt)
                                .arg(c.center)
                                .arg(c.size.value_or(0))
                                .arg(c.border);
        auto found = made_.find(key);
        if (found != made_.end()) return found.value();
        lxw_format *f = workbook_add_format(wb_);
        if (c.bold) format_set_bold(f);
        if (!c.fill.isEmpty()) {
            format_set_pattern(f, LXW_PATTERN_SOLID);
            format_set_bg_color(f, rgbOf(c.fill));
        }
        if (!c.fontColor.isEmpty()) format_set_font_color(f, rgbOf(c.fontColor));
        if (!c.numFmt.isEmpty()) format_set_num_format(f, c.numFmt.toUtf8().constData());
        if (c.center) {
            format_set_align(f, LXW_ALIGN_CENTER);
            format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
            format_set_text_wrap(f);
        }
        if (c.size) format_set_font_size(f, *c.size);
        if (c.border.size() == 4) {
            format_set_left(f, borderOf(c.border[0]));
            format_set_right(f, borderOf(c.border[1]));
            format_set_top(f, borderOf(c.border[2]));
            format_set_bottom(f, borderOf(c.border[3]));
        }
        made_.insert(key, f);
        return f;
    }

private:
    lxw_workbook *wb_;
    QHash<QString, lxw_format *> made_;
};

// Writes the cells, widths, heights, merges, frozen panes and pictures of the sheets into a
// workbook file and returns its size.
qint64 libxlsxwriterWorkbook(const QList<XlsxSheet> &sheets, const std::string &path) {
    lxw_workbook *wb = workbook_new(path.c_str());
    Formats formats(wb);
    const QStringList names = XlsxWriter::sheetNames(sheets);
    std::map<const QByteArray *, QSize> sizes;
    for (int si = 0; si < sheets.size(); ++si) {
        const XlsxSheet &sheet = sheets.at(si);
        lxw_worksheet *ws = workbook_add_worksheet(wb, names.at(si).toUtf8().constData());
        for (int c = 0; c < sheet.colWidths.size(); ++c)
            worksheet_set_column(ws, lxw_col_t(c), lxw_col_t(c), sheet.colWidths.at(c), nullptr);
        for (auto it = sheet.rowHeights.begin(); it != sheet.rowHeights.end(); ++it)
            worksheet_set_row(ws, lxw_row_t(it.key() - 1), it.value(), nullptr);
        if (sheet.freeze) {
            const QByteArray cell = sheet.freeze->toLatin1();
            worksheet_freeze_panes(ws, lxw_name_to_row(cell.constData()),
                                   lxw_name_to_col(cell.constData()));
        }
        for (const QString &merge : sheet.merges) {
            const QStringList ends = merge.split(QLatin1Char(':'));
            if (ends.size() != 2) continue;
            const QByteArray a = ends[0].toLatin1(), b = ends[1].toLatin1();
            worksheet_merge_range(ws, lxw_name_to_row(a.constData()), lxw_name_to_col(a.constData()),
                                  lxw_name_to_row(b.constData()), lxw_name_to_col(b.constData()),
                                  "", nullptr);
        }
        for (int r = 0; r < sheet.rows.size(); ++r) {
            const XlsxRow &row = sheet.rows.at(r);
            for (int c = 0; c < row.size(); ++c) {
                if (!row.at(c)) continue;
                const XlsxCell &cell = *row.at(c);
                lxw_format *f = formats.of(cell);
                const auto rr = lxw_row_t(r);
                const auto cc = lxw_col_t(c);
                if (cell.formula) {
                    const double *n = std::get_if<double>(&cell.value);
                    worksheet_write_formula_num(ws, rr, cc, cell.formula->toUtf8().constData(), f,
                                                n ? *n : 0);
                } else if (const QString *t = std::get_if<QString>(&cell.value)) {
                    worksheet_write_string(ws, rr, cc, t->toUtf8().constData(), f);
                } else if (const qint64 *i = std::get_if<qint64>(&cell.value)) {
                    worksheet_write_number(ws, rr, cc, double(*i), f);
                } else if (const double *d = std::get_if<double>(&cell.value)) {
                    worksheet_write_number(ws, rr, cc, *d, f);
                } else {
                    worksheet_write_blank(ws, rr, cc, f);
                }
            }
        }
        for (const XlsxImg &img : sheet.images) {
            auto known = sizes.find(&img.bytes);
            if (known == sizes.end()) {
                QBuffer buffer(const_cast<QByteArray *>(&img.bytes));
                known = sizes.emplace(&img.bytes, QImageReader(&buffer).size()).first;
            }
            lxw_image_options opt = {};
            if (known->second.width() > 0) opt.x_scale = img.widthPx / known->second.width();
            if (known->second.height() > 0) opt.y_scale = img.heightPx / known->second.height();
            worksheet_insert_image_buffer_opt(
                ws, lxw_row_t(img.row), lxw_col_t(img.col),
                reinterpret_cast<const unsigned char *>(img.bytes.constData()),
                size_t(img.bytes.size()), &opt);
        }
    }
    if (workbook_close(wb) != LXW_NO_ERROR) throw std::runtime_error("libxlsxwriter failed");
    return QFile(QString::fromStdString(path)).size();
}

// ---- the local stand-in with the thumbnails

struct Stand {
    QTemporaryDir home;
    testing_support::LocalBackend &lb = testing_support::LocalBackend::shared();
    std::unique_ptr<backend::BackendClient> service;
    QString prefix;
    int uploaded = 0;

    Stand() {
        qputenv("KESTROVA_HOME", home.path().toUtf8());
        lb.start();
        backend::ClientOptions options;
        options.useKeychain = false;
        options.autoRefresh = false;
        options.storageFolder = AppPaths::appSupportDir();
        service = std::make_unique<backend::BackendClient>(lb.url(), lb.serviceKey(), options);
        lb.sql("insert into storage.buckets (id, name, public) values ('pool-photos', "
               "'pool-photos', true) on conflict (id) do nothing");
        prefix = QStringLiteral("bench-export-%1/").arg(QRandomGenerator::global()->generate());
    }
    QString url(int i) {
        return service->storage().from("pool-photos").publicUrl(prefix + QStringLiteral("%1.jpg").arg(i)).toString();
    }
    // The first `n` thumbnails are in the bucket.
    void upload(int n) {
        auto bucket = service->storage().from("pool-photos");
        for (; uploaded < n; ++uploaded)
            bench_support::await(bucket.upload(prefix + QStringLiteral("%1.jpg").arg(uploaded),
                                               thumbnail(uploaded)));
    }
};

Stand &stand() {
    static Stand s;
    return s;
}

}  // namespace

// The whole export as the pool runs it: the sheets built, a distinct thumbnail per location
// fetched from the stand-in (each about 20 KB), the workbook built and written to the exports
// folder.
static void BM_ExportWithThumbnailsFromTheBackend(benchmark::State &state) {
    const int n = int(state.range(0));
    Stand &s = stand();
    s.upload(n);
    QList<Location> locations = pool(n);
    for (int i = 0; i < n; ++i) locations[i].kep_url_sm = s.url(i);
    const PoolExportTemplate t = full();
    std::optional<QString> path;
    const double peak = peakGrowth([&] {
        PoolExportService exporter;
        path = bench_support::await(exporter.exportContent(locations, t));
    });
    if (!path) throw std::runtime_error("no workbook written");
    state.counters["peak_MB"] = peak / 1e6;
    state.counters["output_MB"] = double(QFile(*path).size()) / 1e6;
    for (auto _ : state) {
        PoolExportService exporter;
        benchmark::DoNotOptimize(bench_support::await(exporter.exportContent(locations, t)));
    }
}
BENCHMARK(BM_ExportWithThumbnailsFromTheBackend)
    ->Arg(200)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(bench_support::iterations(2));

static void BM_PreviewSheets(benchmark::State &state) {
    const QList<Location> locations = pool(int(state.range(0)));
    const PoolExportTemplate t = full();
    for (auto _ : state) benchmark::DoNotOptimize(PoolExportService::previewSheets(locations, t));
}
BENCHMARK(BM_PreviewSheets)->Arg(5000)->Unit(benchmark::kMillisecond);

static void BM_BuildWorkbookWithPhotos(benchmark::State &state) {
    const int n = int(state.range(0));
    const QList<QByteArray> photos = thumbnails(n);
    QByteArray bytes;
    {
        // As the export does: the sheets framed in place, then written.
        QList<XlsxSheet> sheets = sheetsWithPhotos(n, photos);
        state.counters["peak_MB"] = peakGrowth([&] {
                                        for (XlsxSheet &s : sheets) XlsxWriter::box(s);
                                        bytes = XlsxWriter::build(sheets);
                                    }) /
                                    1e6;
    }
    state.counters["output_MB"] = double(bytes.size()) / 1e6;
    bytes.clear();
    for (auto _ : state) {
        state.PauseTiming();
        QList<XlsxSheet> sheets = sheetsWithPhotos(n, photos);
        state.ResumeTiming();
        for (XlsxSheet &s : sheets) XlsxWriter::box(s);
        benchmark::DoNotOptimize(XlsxWriter::build(sheets));
    }
}
BENCHMARK(BM_BuildWorkbookWithPhotos)
    ->Arg(200)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench_support::iterations(2));

// The same framed cells and pictures written by libxlsxwriter into a file.
static void BM_LibxlsxwriterWorkbookWithPhotos(benchmark::State &state) {
    const int n = int(state.range(0));
    QList<XlsxSheet> framed;
    for (const XlsxSheet &s : sheetsWithPhotos(n, thumbnails(n))) framed.append(XlsxWriter::boxed(s));
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("pool.xlsx")).toStdString();
    qint64 size = 0;
    state.counters["peak_MB"] = peakGrowth([&] { size = libxlsxwriterWorkbook(framed, path); }) / 1e6;
    state.counters["output_MB"] = double(size) / 1e6;
    for (auto _ : state) benchmark::DoNotOptimize(libxlsxwriterWorkbook(framed, path));
}
BENCHMARK(BM_LibxlsxwriterWorkbookWithPhotos)
    ->Arg(200)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench_support::iterations(2));

// The export dialog over 5,000 locations: one change, then the events it posted run, so the
// window paints its next frame (the offscreen backing store is drawn as on a screen). The floor is
// one repaint of the same preview with nothing changed.
struct DialogBench {
    QTemporaryDir home;
    std::unique_ptr<PoolExportDialog> dialog;
    PoolSheetPreview *preview = nullptr;
    explicit DialogBench(int n) {
        // Every change saves the template: into a folder of the benchmark's own.
        qputenv("KESTROVA_HOME", home.path().toUtf8());
        dialog = std::make_unique<PoolExportDialog>(pool(n), false, full());
        dialog->resize(1280, 800);
        dialog->show();
        preview = dialog->findChild<PoolSheetPreview *>("sheetPreview");
        QCoreApplication::processEvents();
    }
    ~DialogBench() {
        dialog.reset();
        qunsetenv("KESTROVA_HOME");
    }
    static void frame() { QCoreApplication::processEvents(); }
};

static void BM_DialogRepaintFloor(benchmark::State &state) {
    DialogBench b(int(state.range(0)));
    for (auto _ : state) {
        b.preview->update();
        b.frame();
    }
}
BENCHMARK(BM_DialogRepaintFloor)->Arg(5000)->Unit(benchmark::kMillisecond);

static void BM_DialogColumnTicked(benchmark::State &state) {
    DialogBench b(int(state.range(0)));
    for (auto _ : state) {
        b.dialog->oszlopValt("lista", "owner");
        b.frame();
    }
}
BENCHMARK(BM_DialogColumnTicked)->Arg(5000)->Unit(benchmark::kMillisecond);

// Between the list and the calendar (the widest sheet).
static void BM_DialogSheetSwitched(benchmark::State &state) {
    DialogBench b(int(state.range(0)));
    const int calendar = int(b.dialog->sheetNames().indexOf("CALENDAR"));
    if (calendar < 0) throw std::runtime_error("no calendar sheet");
    bool there = false;
    for (auto _ : state) {
        there = !there;
        b.dialog->showSheet(there ? calendar : 0);
        b.frame();
    }
}
BENCHMARK(BM_DialogSheetSwitched)->Arg(5000)->Unit(benchmark::kMillisecond);

static void BM_DialogZoomStep(benchmark::State &state) {
    DialogBench b(int(state.range(0)));
    bool in = false;
    for (auto _ : state) {
        in = !in;
        b.dialog->zoomAllit(b.dialog->zoom() + (in ? 0.2 : -0.2));
        b.frame();
    }
}
BENCHMARK(BM_DialogZoomStep)->Arg(5000)->Unit(benchmark::kMillisecond);
