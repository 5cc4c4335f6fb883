#pragma once

// Points the program's outside services (map tiles, geocoding, routing, Google place search,
// Photon, Nominatim and the Open-Meteo forecast) at the stand-ins of the local backend for the life of the object, and reads what
// the stand-ins were asked:
//
//     testing_support::OutsideServices outside;       // starts LocalBackend::shared()
//     outside.clearLog();
//     ... run the code under test ...
//     QList<OutsideRequest> asked = outside.requests("nominatim");
//
// The settings go through the environment (which wins over kestrova.conf) and are restored when
// the object goes. No Google key is set unless setGoogleKey() is called; the Mapbox token is a
// stand-in value the stand-in accepts.

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace testing_support {

struct OutsideRequest {
    QString service;                       // "mapbox", "google", "photon", "nominatim", "openmeteo"
    QString path;                          // below the service's base address, decoded
    QList<QPair<QString, QString>> query;  // decoded, in the order sent
    QString userAgent;
    double atMs = 0;  // arrival, on the stand-in's clock

    QStringList queryKeys() const;
    QString value(const QString &key) const;
};

class OutsideServices {
public:
    OutsideServices();
    ~OutsideServices();

    QString baseOf(const QString &service) const;  // "<backend>/outside/<service>"

    void setGoogleKey(const std::optional<QString> &key);
    // Points one service's base address elsewhere (none: back at the stand-in).
    void setBase(const QString &service, const std::optional<QString> &base);
    // An address where nothing listens: requests to it are refused at once.
    static QString refusingAddress();

    void clearLog();
    // Lines up an answer for the next request of `service` in place of the stand-in's own:
    // `reply` holds any of "path_prefix", "status", "json" or "body", "stall" and "times" (see
    // localbase/outside/scripted_replies.h). What is lined up is forgotten when the object goes.
    void script(const QString &service, QJsonObject reply);
    void clearScripts();
    // What the stand-ins were asked since the last clearLog(), oldest first; one service only
    // when named.
    QList<OutsideRequest> requests(const QString &service = {}) const;

private:
    struct Env;
    std::unique_ptr<Env> env_;
    QString backend_;
};

}  // namespace testing_support
