#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>

namespace backend {
class BackendClient;
}

// The photo writes of the location detail that are not queued for offline replay, and the file
// types of photos added from the computer.
//
//     LocationPhotoService photos;
//     co_await photos.setMainImage(location.id, url);  // throws when the row was not written
class LocationPhotoService {
public:
    // The application's backend client.
    LocationPhotoService();
    explicit LocationPhotoService(backend::BackendClient &client);

    // Writes `url` as the location's main photo (`kep_url`) at once, never through the offline
    // queue. A write that changed no row (the location is gone or not the user's to change)
    // throws as well as a refused or failed request.
    QCoro::Task<> setMainImage(qint64 locationId, QString url);

    // The extension and content type a photo file is sent with: the text after the last "." of
    // its file name, lower-cased ("jpg" when the name has none), and "image/heic", "image/webp",
    // "image/gif", "image/png" for those extensions, "image/jpeg" for every other.
    struct FileType {
        QString extension;
        QString contentType;
    };
    static FileType fileTypeOf(const QString &path);

private:
    backend::BackendClient &client() const;
    QPointer<backend::BackendClient> client_;
};
