#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <optional>

#include "models/recce_stop.h"

namespace backend {
class BackendClient;
}

// The public link of a recce (its `share_token` and the `share_settings` of what the page may
// show) and the static map image of numbered places.
class MapShareService {
public:
    explicit MapShareService(backend::BackendClient &client);

    // Shares the recce: its token is kept (a new one of 24 lower-case hexadecimal digits from
    // the system's secure random source when it has none) and its settings replaced whole.
    // Returns the link: the public web address, "/megoszt/recce/" and the token. Throws when
    // the recce cannot be read as exactly one row or the update changes no row (row security
    // refuses an update without an error).
    QCoro::Task<QString> share(qint64 recceId, QJsonObject settings);
    // Clears the token (the settings stay). Throws when no row was changed.
    QCoro::Task<> unshare(qint64 recceId);

    // 24 lower-case hexadecimal digits from QRandomGenerator::system().
    static QString newToken();
    // The link of a token.
    static QString linkFor(const QString &token);

    // The static image request of the places: one large teal pin per located place, labelled
    // with its number among the located places (up to 99, "x" from the 100th), framed by the
    // service around the pins ("auto", 1200x800@2x, padding 60). None without a located place.
    // When the pins would make the address longer than the service takes (8,192 characters,
    // about 200 places), the request names the frame that fits them instead, without pins, and
    // staticMap draws the pins on the image itself.
    static std::optional<QUrl> staticMapUrl(const QList<RecceStop> &places, const QString &style);
    // The image of staticMapUrl; none without a located place (no request then), for any status
    // but 200 and for any failure. Never throws; the address, which carries the access token,
    // is neither logged nor put into a message.
    static QCoro::Task<std::optional<QByteArray>> staticMap(QList<RecceStop> places, QString style);

private:
    backend::BackendClient &client() const;

    QPointer<backend::BackendClient> client_;
};
