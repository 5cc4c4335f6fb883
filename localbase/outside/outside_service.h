#pragma once

#include <QJsonArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include "localbase/http_types.h"

namespace localbase {

struct Place;

// One stand-in of an outside web service, served under "/outside/<name>" by the router.
class OutsideService {
public:
    virtual ~OutsideService() = default;
    // `path` is the part after the service's prefix, starting with "/".
    virtual HttpReply handle(const HttpRequest &req, const QString &path) = 0;
    // A test's scripted answer for a request (ScriptedReplies); a service may turn it into its
    // own shape (a redirect carrying the scripted error). By default it is sent as it is.
    virtual HttpReply scripted(const HttpRequest &, const QString &, HttpReply reply) { return reply; }
};

// What the stand-ins share in their answers.
namespace outside {
HttpReply jsonReply(int status, const QJsonValue &value);
HttpReply message(int status, const QString &text);
QString countryName(const QString &language);
QString joinPresent(const QStringList &parts, const QString &separator);
int intParam(const HttpRequest &req, const QString &key, int fallback, int lo, int hi);
// True when the request's country restriction `key` is absent or includes Hungary.
bool countryAllowed(const HttpRequest &req, const QString &key);
QJsonArray lonLat(const Place &p, double shift = 0);
// A path segment as sent, percent-decoding whatever the request parser left encoded.
QString decoded(const QString &segment);
}  // namespace outside

}  // namespace localbase
