/*
 * Writes a location's main photo address straight to the backend, and tells from a photo's path
 * which extension and content type it is sent with. The type look-up is pure text work: it opens
 * no file and needs no client.
 */
#include "services/photos/location_photo_service.h"

#include <QJsonArray>
#include <QJsonObject>
#include <stdexcept>

#include "platform/backend/backend_client.h"
#include "platform/backend/query_builder.h"

LocationPhotoService::LocationPhotoService() = default;

LocationPhotoService::LocationPhotoService(backend::BackendClient &client) : client_(&client) {}

// The pointer is also null once a client passed in has been destroyed; requests then go to the
// shared instance.
backend::BackendClient &LocationPhotoService::client() const {
    return client_ ? *client_ : backend::BackendClient::instance();
}

QCoro::Task<> LocationPhotoService::setMainImage(qint64 locationId, QString url) {
    const QJsonObject columns{{QStringLiteral("kep_url"), url}};
    // Asking for the ids back is what lets an update that matched no row be told from one that
    // worked.
    const QJsonArray written = co_await client()
                                   .from(QStringLiteral("locations"))
                                   .update(columns)
                                   .eq(QStringLiteral("id"), locationId)
                                   .select(QStringLiteral("id"))
                                   .rows();
    // Row security turns a write the user may not make into one that changes nothing.
    if (written.isEmpty())
        throw std::runtime_error("the main photo was not written: no row of the location changed");
}

LocationPhotoService::FileType LocationPhotoService::fileTypeOf(const QString &path) {
    QString name = path;
    // The folder part goes first, so that a dot in a folder name is not taken for the extension:
    // "pics.old/IMG.HEIC" gives "heic", while "pics.old/IMG" gives "jpg".
    const qsizetype slash = std::max(name.lastIndexOf(QLatin1Char('/')),
                                     name.lastIndexOf(QLatin1Char('\\')));
    if (slash >= 0) name = name.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? QStringLiteral("jpg") : name.mid(dot + 1).toLower();
    QString type = QStringLiteral("image/jpeg");
    if (ext == QLatin1String("heic")) type = QStringLiteral("image/heic");
    else if (ext == QLatin1String("webp")) type = QStringLiteral("image/webp");
    else if (ext == QLatin1String("gif")) type = QStringLiteral("image/gif");
    else if (ext == QLatin1String("png")) type = QStringLiteral("image/png");
    return {ext, type};
}
