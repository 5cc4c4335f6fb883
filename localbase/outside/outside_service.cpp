/*
 * Builds JSON replies and reads request parameters for the outside services. The helpers keep no
 * state, and unusable numbers end in a fallback rather than an error.
 */
#include "localbase/outside/outside_service.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <algorithm>

#include "localbase/outside/gazetteer.h"

namespace localbase::outside {

// Arrays and objects keep their content; toObject() turns a bare string, number or null into an
// empty object, so the body is then {}.
HttpReply jsonReply(int status, const QJsonValue &value) {
    HttpReply r;
    r.status = status;
    r.addHeader("Content-Type", "application/json; charset=utf-8");
    r.body = value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                             : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    return r;
}

HttpReply message(int status, const QString &text) {
    return jsonReply(status, QJsonObject{{QStringLiteral("message"), text}});
}

QString countryName(const QString &language) {
    return language.startsWith(QLatin1String("hu")) ? QStringLiteral("Magyarország")
                                                    : QStringLiteral("Hungary");
}

QString joinPresent(const QStringList &parts, const QString &separator) {
    QStringList kept;
    for (const QString &p : parts)
        if (!p.isEmpty()) kept.append(p);
    return kept.join(separator);
}

// A missing or non-numeric value gives `fallback`, which is not clamped; a number is pulled into
// lo..hi. With 15, 1, 50 the value 200 gives 50 and "abc" gives 15.
int intParam(const HttpRequest &req, const QString &key, int fallback, int lo, int hi) {
    bool ok = false;
    const int v = req.queryValue(key).toInt(&ok);
    return ok ? std::clamp(v, lo, hi) : fallback;
}

// A blank value counts as no restriction; codes are compared in lower case, so "AT,HU" passes.
bool countryAllowed(const HttpRequest &req, const QString &key) {
    if (!req.hasQuery(key) || req.queryValue(key).trimmed().isEmpty()) return true;
    return req.queryValue(key).toLower().split(QLatin1Char(',')).contains(QLatin1String("hu"));
}

QJsonArray lonLat(const Place &p, double shift) {
    return QJsonArray{p.lon + shift, p.lat + shift};
}

QString decoded(const QString &segment) {
    return QUrl::fromPercentEncoding(segment.toUtf8());
}

}  // namespace localbase::outside
