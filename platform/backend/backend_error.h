#pragma once

#include <QJsonValue>
#include <QNetworkReply>
#include <QString>
#include <exception>

// The errors of the backend client. Every failure of a backend call is thrown as one of four
// distinct types with a common base, so callers can tell a refusal of the service (it answered
// with an HTTP status) from a failure to reach it at all (no HTTP status: refused, no route,
// time-out), which is what the offline handling keys on:
//
//     try { rows = co_await client.from("locations").select().eq("team_id", id).rows(); }
//     catch (const backend::NetworkError &) { /* offline: use the cache, queue the write */ }
//     catch (const backend::BackendError &e) { /* refused: show e.message() */ }
namespace backend {

// The common base. `message()` is the text to show a user; `what()` gives the same in UTF-8.
class BackendError : public std::exception {
public:
    explicit BackendError(QString message);
    const QString &message() const { return message_; }
    const char *what() const noexcept override { return what_.constData(); }

private:
    QString message_;
    QByteArray what_;
};

// The REST data interface (or a backend function) answered with an error status. `code` is the
// PostgREST or PostgreSQL code ("PGRST116", "23505", ...); `details` and `hint` are empty when
// the service sent null.
class QueryError : public BackendError {
public:
    QueryError(int status, QString code, QString message, QString details = {}, QString hint = {});
    int status() const { return status_; }
    const QString &code() const { return code_; }
    const QString &details() const { return details_; }
    const QString &hint() const { return hint_; }
    // The backend has no such procedure (an older deployment): PostgREST's PGRST202, or
    // PostgreSQL's 42883 when the call reached the database. Callers fall back to plain steps.
    bool isMissingProcedure() const {
        return code_ == QLatin1String("PGRST202") || code_ == QLatin1String("42883");
    }

private:
    int status_;
    QString code_, details_, hint_;
};

// The authentication service refused a call: wrong credentials, an invalid refresh token, a bad
// PKCE verifier, no session where one is needed. `code` is the service's error code
// ("invalid_credentials", "bad_code_verifier", ...); `status` is 0 for refusals decided by the
// client itself (for example "no session").
class AuthError : public BackendError {
public:
    AuthError(int status, QString code, QString message);
    int status() const { return status_; }
    const QString &code() const { return code_; }

private:
    int status_;
    QString code_;
};

// There is no backend client to call with: the program's client has not been created, or the
// client a service was given is gone. Every service raises this one error then (through
// requireClient() of backend_client.h). It is an authentication refusal decided by the client
// itself (status 0, code "no_client"), so a caller that handles AuthError handles it too.
class NoClientError : public AuthError {
public:
    NoClientError();
};

// Object storage refused a call. Storage answers 400 for every client error and carries the
// real status as `statusCode` in its body; `status()` is that real status.
class StorageError : public BackendError {
public:
    StorageError(int status, QString code, QString message, int httpStatus = 0);
    int status() const { return status_; }
    int httpStatus() const { return httpStatus_; }
    const QString &code() const { return code_; }

private:
    int status_;
    int httpStatus_;
    QString code_;
};

// The host could not be reached or did not answer in time: no HTTP status at all. `message()`
// is the network layer's own text; `kind()` is Qt's error value (a time-out is
// QNetworkReply::TimeoutError).
class NetworkError : public BackendError {
public:
    NetworkError(QNetworkReply::NetworkError kind, QString message);
    QNetworkReply::NetworkError kind() const { return kind_; }
    bool isTimeout() const { return kind_ == QNetworkReply::TimeoutError; }

private:
    QNetworkReply::NetworkError kind_;
};

}  // namespace backend
