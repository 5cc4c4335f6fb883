/*
 * Prints places as a numbered map with a legend, saves the PDF and may upload a copy. exportPool
 * turns bare points into stops and hands them to exportMap, which filters them, fetches the
 * picture, has build lay out the page, writes the file and only then uploads. The filtered list is
 * what ties the parts together: the same list in the same order goes to the image request and to
 * the legend, whose numbers are list positions plus one. Having nothing to print is reported in
 * the result, while a failed write throws.
 */
#include "services/recce/map_pdf.h"

#include <QDir>
#include <QFontMetricsF>
#include <QPainter>
#include <QRegularExpression>
#include <stdexcept>

#include "core/app_paths.h"
#include "core/ui_prefs.h"
#include "platform/backend/backend_client.h"
#include "platform/files/whole_file.h"
#include "platform/pdf/pdf_layout.h"
#include "services/files/storage_service.h"
#include "services/recce/map_share_service.h"
#include "services/recce/recce_pdf.h"

namespace {

const QColor kTeal(0x0E, 0x7C, 0x7B);
const QColor kGrey(0x61, 0x61, 0x61);
// Widths and heights here are in PDF points, like the page size in build.
constexpr double kEntryWidth = 240;
constexpr double kBadge = 14;

// The legend's number: a teal circle holding the number in white bold figures.
class Badge : public pdf::Node {
public:
    Badge(int number, QFont font) : number_(number), font_(std::move(font)) {}
    double heightFor(double, const pdf::Ctx &) const override { return kBadge; }
    double naturalWidth(const pdf::Ctx &) const override { return kBadge; }
    void paint(QPainter &p, const QRectF &rect, const pdf::Ctx &) const override {
        // The row may give the badge more height than it asked for, so the circle is centred
        // vertically in the given rectangle instead of stretched to it.
        const QRectF circle(rect.left(), rect.center().y() - kBadge / 2, kBadge, kBadge);
        // Restored at the end, so the pen, brush, font and antialiasing set here do not leak into
        // whatever is painted next.
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(kTeal);
        p.drawEllipse(circle);
        p.setPen(Qt::white);
        p.setFont(font_);
        p.drawText(circle, Qt::AlignCenter, QString::number(number_));
        p.restore();
    }

private:
    int number_;
    QFont font_;
};

// Takes the font by value, so one loaded font can serve several sizes without being changed.
QFont sized(QFont font, double pt) {
    font.setPointSizeF(pt);
    return font;
}

// Formats the date it is given; it does not read the clock.
QString today(const QDate &d) {
    return d.toString(QStringLiteral("yyyy-MM-dd"));
}

}  // namespace

QString MapPdf::legendText(const RecceStop &s) {
    QString text;
    // A time that is present but empty counts as none, so the text never starts with two stray
    // blanks; the address below is treated the same way.
    if (s.ido && !s.ido->isEmpty()) text = *s.ido + QStringLiteral("  ");
    text += s.megnevezes;
    if (s.cim && !s.cim->isEmpty()) text += QLatin1Char('\n') + *s.cim;
    return text;
}

QString MapPdf::fileName(const QString &subtitle, const QDate &date) {
    // Upper-casing must come first, because lower-case letters would otherwise be replaced as
    // well. Accented letters do not match A-Z: "Új hely" becomes "_J_HELY", and the name starts
    // "MAP__J_HELY_".
    static const QRegularExpression others(QStringLiteral("[^A-Z0-9]+"));
    return QStringLiteral("MAP_") + subtitle.toUpper().replace(others, QStringLiteral("_")) +
           QLatin1Char('_') + today(date) + QStringLiteral(".pdf");
}

// The parameters are taken by value because the coroutine can suspend while the fonts load, and
// references to a caller's temporaries could dangle by then.
QCoro::Task<QByteArray> MapPdf::build(QString title, QString subtitle, QList<RecceStop> located,
                                      QImage map, QDate date) {
    // Noto Sans, shipped with the program.
    QCoro::Task<recce_pdf::Fonts> load = recce_pdf::loadFont(QStringLiteral("noto"));
    const recce_pdf::Fonts fonts = co_await std::move(load);
    const QFont regular = fonts.regular, bold = fonts.bold;

    pdf::TextStyle titleStyle{sized(regular, 10), kGrey, Qt::AlignLeft, 1, {}};
    pdf::TextStyle headStyle{sized(bold, 14), Qt::black, Qt::AlignHCenter, 1, {}};
    pdf::TextStyle dateStyle{sized(regular, 10), kGrey, Qt::AlignRight, 1, {}};
    pdf::Section section;
    // A4 landscape in points, 1/72 inch each.
    section.pageSize = QSizeF(841.89, 595.28);
    section.margins = QMarginsF(24, 24, 24, 24);
    const QList<pdf::Column> headColumns{{0, 1}, {0, 2}, {0, 1}};
    section.blocks << pdf::Block{
        {pdf::table(headColumns,
                    {{pdf::Cell(pdf::text(title.toUpper(), titleStyle)),
                      pdf::Cell(pdf::text(QStringLiteral("MAP — ") + subtitle.toUpper(), headStyle)),
                      pdf::Cell(pdf::text(today(date), dateStyle))}},
                    pdf::Lines{0}),
         pdf::gap(10), pdf::image(map, pdf::ImageMode::Fit, std::nullopt, 380), pdf::gap(12)},
        true};

    // The legend: entries 240 wide, left to right, then on the next line (and page).
    const double width = section.pageSize.width() - section.margins.left() - section.margins.right();
    // The usable width is 841.89 - 48 = 793.89, which holds three entries of 240 and leaves 73.89
    // over. The minimum of 1 keeps the modulo below from dividing by zero if the page is ever made
    // narrower than an entry.
    const int perLine = std::max(1, int(width / kEntryWidth));
    QList<pdf::Column> columns;
    for (int i = 0; i < perLine; ++i) columns << pdf::Column{kEntryWidth, 1};
    columns << pdf::Column{0, 1};  // what is left at the right
    pdf::TextStyle entryStyle{sized(regular, 8.5), Qt::black, Qt::AlignLeft, 0, {}};
    const QFont numberFont = sized(bold, 8);
    QList<QList<pdf::Cell>> rows;
    // The number printed is i + 1, so this loop must neither skip nor reorder places, or the
    // legend would no longer match the order sent for the map picture.
    for (int i = 0; i < located.size(); ++i) {
        const RecceStop &s = located.at(i);
        const QString text = legendText(s);
        const pdf::NodePtr entry = pdf::padded(
            pdf::row({{std::make_shared<Badge>(i + 1, numberFont), false},
                      {pdf::gap(0, 5), false},
                      {pdf::text(text, entryStyle), true}},
                     Qt::AlignLeft),
            QMarginsF(0, 2, 8, 4));
        // Starts a row at entries 0, 3, 6 and so on. The first pass always does so, which makes
        // rows.last() valid below.
        if (i % perLine == 0) rows << QList<pdf::Cell>();
        // Top alignment keeps the entries of a row level when one of them runs to more lines than
        // its neighbours.
        rows.last() << pdf::Cell(entry, std::nullopt, Qt::AlignTop);
    }
    // Brings each row to one cell per column, including the spare column at the right. With 7
    // places the rows hold 3, 3 and 1 entries and are filled to 4 cells each. Without places there
    // is no last row to touch, and the legend block is left out.
    if (!rows.isEmpty()) {
        while (rows.last().size() < perLine + 1) rows.last() << pdf::Cell();
        for (QList<pdf::Cell> &r : rows)
            while (r.size() < perLine + 1) r << pdf::Cell();
        section.blocks << pdf::Block{pdf::tableRows(columns, rows, pdf::Lines{0}), false};
    }

    pdf::Document doc;
    doc.title = QStringLiteral("MAP — ") + subtitle.toUpper();
    doc.footer.font = sized(regular, 7.5);
    doc.sections << section;
    co_return doc.render();
}

QCoro::Task<MapPdfResult> MapPdf::exportMap(QString title, QString subtitle,
                                            QList<RecceStop> places, QString style,
                                            QPointer<backend::BackendClient> client) {
    MapPdfResult result;
    QList<RecceStop> located;
    // Keeps the given order, and numbering starts after this filter: if the second of three places
    // has no coordinates, the third is printed as number 2.
    for (const RecceStop &p : places)
        if (p.lat && p.lng) located << p;
    if (located.isEmpty()) {
        result.missing = MapPdfResult::Missing::NoPlace;
        co_return result;
    }
    QCoro::Task<std::optional<QByteArray>> fetch = MapShareService::staticMap(located, style);
    const std::optional<QByteArray> png = co_await fetch;
    QImage image;
    if (png) image.loadFromData(*png);
    // Covers both cases at once: no bytes came back, or the bytes could not be decoded as an
    // image.
    if (image.isNull()) {
        result.missing = MapPdfResult::Missing::NoImage;
        co_return result;
    }
    // Read once and used for both the printed header and the file name, so the two agree even when
    // the export runs past midnight.
    const QDate date = QDate::currentDate();
    QCoro::Task<QByteArray> make = build(title, subtitle, located, image, date);
    const QByteArray bytes = co_await std::move(make);
    const QString name = fileName(subtitle, date);
    const QString path = QDir(AppPaths::exportsDir()).filePath(name);
    const whole_file::Result written = whole_file::write(path, bytes);
    if (!written.written)
        throw std::runtime_error(
            QStringLiteral("the map PDF %1 cannot be written: %2").arg(path, written.reason).toStdString());
    // Set before the upload is tried, so the caller learns the path even if the upload fails.
    result.path = path;
    if (exportUploadDocs().value()) {
        try {
            // The QPointer is tested only now, after the waits above: a client destroyed in the
            // meantime reads as null, and the default storage service is used instead.
            StorageService storage = client ? StorageService(*client) : StorageService();
            QCoro::Task<> upload = storage.uploadBytes(QStringLiteral("05_Maps & Logistics"), name,
                                                       bytes, QStringLiteral("application/pdf"));
            co_await std::move(upload);
            // Reached only when the awaited upload did not throw; otherwise the flag stays false.
            result.uploaded = true;
        } catch (...) {
            // The saved file stands; the copy in the project's files is a convenience.
        }
    }
    co_return result;
}

QCoro::Task<MapPdfResult> MapPdf::exportPool(QList<MapPdfPoint> points, QString title,
                                             QString style,
                                             QPointer<backend::BackendClient> client) {
    // Returns before any request is made or file written, with the same reason exportMap gives
    // when no place is located.
    if (points.isEmpty()) {
        MapPdfResult none;
        none.missing = MapPdfResult::Missing::NoPlace;
        co_return none;
    }
    QList<RecceStop> places;
    // The stops are built in the order of the points, so the first point gets number 1 on the map.
    // No time is assigned here; name and address supply the legend text.
    for (int i = 0; i < points.size(); ++i) {
        const MapPdfPoint &p = points.at(i);
        RecceStop s(-i, i, p.nev);
        s.cim = p.cim;
        s.lat = p.lat;
        s.lng = p.lng;
        s.nap = 1;
        places << s;
    }
    QCoro::Task<MapPdfResult> run =
        exportMap(title, QStringLiteral("LOCATION MAP"), places, style, client);
    co_return co_await std::move(run);
}
