#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "localbase/http_types.h"

namespace localbase {

// The REST service's error shape: {code, details, hint, message} with its Proxy-Status header.
HttpReply errorReply(int status, const QString &code, const QString &message,
                     const QString &details = {}, const QString &hint = {});

// The HTTP status the REST service answers a database error with.
int statusForSqlState(const QString &state, const QString &role);

// True when the client asked for a single object (Accept: application/vnd.pgrst.object+json).
bool wantsObject(const HttpRequest &req);

// Turns the JSON array of a result into the reply body, checking the single-object request.
// Returns false (and fills `reply`) when a single object was asked for and the row count is not 1.
bool shapeBody(const HttpRequest &req, const QByteArray &array, qint64 rows, HttpReply &reply);

// The Content-Range header of `rows` rows from `offset`, of `total` when counted.
QString contentRange(qint64 offset, qint64 rows, std::optional<qint64> total);

}  // namespace localbase
