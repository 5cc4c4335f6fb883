/*
 * Constructs the exception types: each hands its message to the BackendError base and keeps its
 * status, code or kind beside it.
 */
#include "platform/backend/backend_error.h"

#include <utility>

namespace backend {

// `message_` is declared before `what_` and so is ready when the UTF-8 copy is made from it.
// Keeping that copy makes the pointer from what() valid for as long as the exception lives.
BackendError::BackendError(QString message)
    : message_(std::move(message)), what_(message_.toUtf8()) {}

QueryError::QueryError(int status, QString code, QString message, QString details, QString hint)
    : BackendError(std::move(message)),
      status_(status),
      code_(std::move(code)),
      details_(std::move(details)),
      hint_(std::move(hint)) {}

AuthError::AuthError(int status, QString code, QString message)
    : BackendError(std::move(message)), status_(status), code_(std::move(code)) {}

NoClientError::NoClientError()
    : AuthError(0, QStringLiteral("no_client"), QStringLiteral("Not signed in")) {}

StorageError::StorageError(int status, QString code, QString message, int httpStatus)
    : BackendError(std::move(message)),
      status_(status),
      httpStatus_(httpStatus),
      code_(std::move(code)) {}

NetworkError::NetworkError(QNetworkReply::NetworkError kind, QString message)
    : BackendError(std::move(message)), kind_(kind) {}

}  // namespace backend
