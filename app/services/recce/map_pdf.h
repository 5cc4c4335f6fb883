#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QDate>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>
#include <optional>

#include "models/recce_stop.h"

namespace backend {
class BackendClient;
}

// One place of the project map to print: its name, address and point.
struct MapPdfPoint {
    QString nev;
    std::optional<QString> cim;
    double lat = 0;
    double lng = 0;
};

// What an export of the numbered map did: the path of the written file, whether its copy was
// stored with the project, or why there is no file.
struct MapPdfResult {
    enum class Missing {
        Nothing,  // the file was written
        NoPlace,  // no place has coordinates
        NoImage,  // places had coordinates, but the map service gave no image
    };
    std::optional<QString> path;
    bool uploaded = false;
    Missing missing = Missing::Nothing;
};

// A list of places as a numbered map: landscape A4, a header (title, "MAP — <subtitle>", the
// date), the static map image with a numbered pin per located place, and a legend of the
// numbers flowing over as many pages as it needs. Written to the exports folder as
// "MAP_<SUBTITLE>_<date>.pdf", replacing a file of that name, and uploaded to the project's
// "05_Maps & Logistics" while the preference "export_upload_docs" is on (a failed upload is
// ignored).
class MapPdf {
public:
    MapPdf() = delete;

    // The stops (only located ones are drawn and listed, in order). A failure to write the file
    // is thrown; nothing else is. The upload goes through `client` (the application's one when
    // none is given).
    static QCoro::Task<MapPdfResult> exportMap(QString title, QString subtitle,
                                               QList<RecceStop> places,
                                               QString style = QStringLiteral("streets-v12"),
                                               QPointer<backend::BackendClient> client = {});
    // The project map's points under the subtitle "LOCATION MAP"; an empty list writes nothing.
    static QCoro::Task<MapPdfResult> exportPool(QList<MapPdfPoint> points, QString title,
                                                QString style,
                                                QPointer<backend::BackendClient> client = {});

    // "MAP_<subtitle upper-cased, every run of characters but A-Z and 0-9 as one "_">_<date>.pdf".
    static QString fileName(const QString &subtitle, const QDate &date);
    // A legend entry's text: the time and two blanks (when it has a time), the name, and the
    // address on a line of its own (when it has one).
    static QString legendText(const RecceStop &place);
    // The document itself.
    static QCoro::Task<QByteArray> build(QString title, QString subtitle, QList<RecceStop> located,
                                         QImage map, QDate date);
};
