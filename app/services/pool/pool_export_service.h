#pragma once

#include <QByteArray>
#include <QCoroTask>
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
    static XlsxSheet listSheet(const QList<Location> &locations, bool breakdown,
                               const PoolExportTemplate &tmpl, const QString &projectTitle);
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

    QNetworkAccessManager *network_ = nullptr;
};
