#pragma once

#include <QString>
#include <exception>

// Tells a failure for lack of a connection from a refusal by the backend. It is the one test used
// wherever the difference matters: the offline writes, the sync queue's replay, the error
// reporter and the services that queue their writes.
//
// A refusal is never offline: an error answer of the REST data interface (backend::QueryError),
// any authentication error (backend::AuthError) or a storage error (backend::StorageError), even
// when its message mentions a connection or a time-out. Every other error is offline when its
// text (see errorText) holds, in any case, one of "socket", "failed host", "clientexception",
// "connection", "network", "timeout", "timed out" or "xmlhttprequest".
bool isOfflineError(const std::exception &error);
bool isOfflineError(std::exception_ptr error);

// The usual string form of an error: for the backend client's network failure its kind and
// message ("NetworkError: Host example.org not found"), for any other exception its message.
QString errorText(const std::exception &error);
QString errorText(std::exception_ptr error);
