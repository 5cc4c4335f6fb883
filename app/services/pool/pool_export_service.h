#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QDate>
#include <QList>
#include <QString>
#include <optional>

#include "models/location.h"
#include "platform/office/xlsx_sheet.h"
#include "services/pool/pool_export_template.h"

class QNetworkAccessManager;

// The centre and zoom of the overview map.
struct PoolMapFrame {
    double lat = 0;
    double lng = 0;
    double zoom = 0;
    bool operator==(const PoolMapFrame &) const = default;
};

// A picture as the workbook may hold it: PNG or JPEG bytes and their type.
struct PoolExportPicture {
    QByteArray bytes;
    QString ext;  // "png" or "jpeg"
};

// What the export dialog's preview needs of its locations, worked out once for them: the ones
// with availability, the span of their dates, the count of located ones and the map picture's
// addresses (the file's and the preview's).
struct PoolPreviewBasis {
    QList<qsizetype> taking;  // indexes of the locations that have availability entries
    qsizetype availEntries = 0;
    std::optional<QDate> first, last;
    qsizetype located = 0;
    std::optional<QString> mapUrl;         // 1280 × 800, as the file places it
    std::optional<QString> mapPreviewUrl;  // 640 × 400, for the preview
};

// One sheet of the workbook as the preview lists it: its name and the template kind it comes from.
struct PoolPreviewRef {
    QString kind;
    QString name;
    bool operator==(const PoolPreviewRef &) const = default;
};

// Turns pool locations and an export template into the pool's workbook in the exports folder:
// the list, breakdown, availability, calendar and map sheets the template asks for. The same
// sheet builder feeds the export dialog's preview, so the preview shows the file's cells; only
// the pictures (photos, the map and the logo) are fetched and placed by exportContent.
//
//     PoolExportService service;
//     std::optional<QString> path = co_await service.exportContent(locations, tmpl);
class PoolExportService {
public:
    // The size cap of one fetched picture and the time one fetch may take.
    static constexpr qint64 kMaxPictureBytes = 20 * 1024 * 1024;
    static constexpr int kPictureTimeoutMs = 20000;

    // `network`, when given, carries the picture downloads instead of a client of the export's
    // own; it must outlive the export.
    explicit PoolExportService(QNetworkAccessManager *network = nullptr) : network_(network) {}

    // Builds the sheets, fetches the pictures, writes the workbook and returns the full path of
    // the file; none when the template yields no sheet. Throws std::runtime_error when the file
    // cannot be written.
    QCoro::Task<std::optional<QString>> exportContent(QList<Location> locations,
                                                      PoolExportTemplate tmpl);
    // The sheets in file order, without pictures.
    static QList<XlsxSheet> previewSheets(const QList<Location> &locations,
                                          const PoolExportTemplate &tmpl);
    // The preview's parts: the basis of the locations (once), the sheets a template yields in file
    // order (no rows built), and one of them with only its first `maxRows` rows; `totalRows`
    // gets the rows the file's sheet has. The rows built are the file sheet's first rows.
    static PoolPreviewBasis previewBasis(const QList<Location> &locations);
    static QList<PoolPreviewRef> previewPlan(const PoolPreviewBasis &basis,
                                             const PoolExportTemplate &tmpl);
    static XlsxSheet previewSheet(const QList<Location> &locations, const PoolPreviewBasis &basis,
                                  const PoolExportTemplate &tmpl, const PoolPreviewRef &ref,
                                  int maxRows, qsizetype *totalRows = nullptr);
    // The static map image of the located locations at that size in pixels (the service answers
    // at twice the size); none when no location has both coordinates. The address carries the
    // access token: never log it.
    static std::optional<QString> previewUrl(const QList<Location> &locations, int width,
                                             int height);
    static std::optional<PoolMapFrame> frameOf(const QList<Location> &locations, int width,
                                               int height);
    // Whether a header fill (eight hex digits, ARGB) is dark enough to need white text.
    static bool sotetFejlec(const QString &hex);

    // The name the workbook is saved under today for a project title (empty: no project).
    static QString fajlnev(const QString &projectTitle);
    // The title of the current project, empty without one.
    static QString projektCim();
    // Bytes as the workbook may place them: PNG and JPEG as they are, other images Qt reads as
    // PNG, none for anything else.
    static std::optional<PoolExportPicture> asPicture(const QByteArray &bytes);

    // The steps, public for the dialog's preview and the tests.
    // `maxRows` (when not negative) stops a sheet after that many rows.
    static XlsxSheet listSheet(const QList<Location> &locations, bool breakdown,
                               const PoolExportTemplate &tmpl, const QString &projectTitle,
                               int maxRows = -1);
    static QList<XlsxSheet> availSheets(const QList<Location> &locations,
                                        const PoolExportTemplate &tmpl);
    static std::optional<XlsxSheet> mapSheet(const QList<Location> &locations,
                                             const PoolExportTemplate &tmpl,
                                             const QString &projectTitle);
    static QStringList terkepKulcsok(const PoolExportTemplate &tmpl);
    static QString datumSor(const Location &location);
    // Writes the workbook over "<TITLE>_LOCATIONS_<date>.xlsx" in the exports folder; the path.
    static QCoro::Task<QString> save(QByteArray bytes, QString projectTitle);

private:
    static QList<XlsxSheet> previewSheets(const QList<Location> &locations,
                                          const PoolExportTemplate &tmpl,
                                          const QString &projectTitle);
    static XlsxSheet sheetOf(const QList<Location> &locations, const PoolPreviewBasis &basis,
                             const PoolExportTemplate &tmpl, const PoolPreviewRef &ref,
                             const QString &projectTitle, int maxRows, qsizetype *totalRows);
    static XlsxSheet availList(const QList<Location> &locations, const PoolPreviewBasis &basis,
                               const PoolExportTemplate &tmpl, int maxRows);
    static XlsxSheet calendar(const QList<Location> &locations, const PoolPreviewBasis &basis,
                              int maxRows);
    static XlsxSheet mapSheetAt(const QList<Location> &locations, const PoolExportTemplate &tmpl,
                                const QString &projectTitle, const QString &url, int maxRows);

    QNetworkAccessManager *network_ = nullptr;
};
