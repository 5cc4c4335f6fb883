/*
 * Sends the HTTP requests of the services built on the client and owns the objects they share.
 * send() picks the bearer token, waits for the reply within a time limit and separates a complete
 * reply of any status from a transport failure, which it throws as NetworkError. sendRest() adds
 * the REST rules on top: error statuses become QueryError, and certain 401 replies lead to a
 * session refresh and one repeat. The session itself is left to the AuthClient, which receives its
 * credential store when the client is constructed.
 */
#include "platform/backend/backend_client.h"
#include "platform/net/timed_request.h"

#include <QCoroNetworkReply>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <stdexcept>

namespace backend {
namespace {

// The function-local static is built on first use, so it does not depend on the initialisation
// order of globals elsewhere. It holds null until init() fills it.
std::unique_ptr<BackendClient> &globalInstance() {
    static std::unique_ptr<BackendClient> instance;
    return instance;
}

QUrl normalisedBase(const QString &url) {
    QString text = url.trimmed();
    while (text.endsWith(QLatin1Char('/'))) text.chop(1);
    return QUrl(text);
}

// The credential store entry is tied to the folder the program keeps its files in, so a run
// with its files moved elsewhere (a demo, a test) never reads or overwrites the user's session.
QString keychainService(const ClientOptions &options) {
    if (options.storageFolder.isEmpty()) return options.keychainService;
    const QByteArray hash =
        QCryptographicHash::hash(options.storageFolder.toUtf8(), QCryptographicHash::Sha256);
    // The suffix is the first 12 hex digits of the hash, so the same folder leads to the same
    // entry on each run. Changing the length or the hash would orphan sessions already stored.
    return options.keychainService + QLatin1Char('-') + QString::fromLatin1(hash.toHex().left(12));
}

}  // namespace

QByteArray HttpResponse::header(const QByteArray &name) const {
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return {};
}

BackendClient::BackendClient(const QString &url, const QString &anonKey, ClientOptions options,
                             QObject *parent)
    : QObject(parent),
      baseUrl_(normalisedBase(url)),
      anonKey_(anonKey.trimmed()),
      options_(std::move(options)) {
    // A 3xx reply reaches the caller as it is, so the key and the token are not carried on to
    // another address.
    network_.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    // Reads `options_`, not `options`: the parameter has already been moved from in the
    // initialiser list.
    auto store = std::make_unique<SecureStore>(keychainService(options_), options_.storageFolder,
                                               options_.useKeychain);
    auth_ = std::make_unique<AuthClient>(this, std::move(store));
}

BackendClient::~BackendClient() = default;

BackendClient &BackendClient::init(const QString &url, const QString &anonKey,
                                   ClientOptions options) {
    // A second call destroys the previous client here, so references taken from instance() before
    // it must not be used afterwards.
    globalInstance() = std::make_unique<BackendClient>(url, anonKey, std::move(options));
    return *globalInstance();
}

BackendClient &BackendClient::instance() {
    if (!globalInstance()) throw NoClientError();
    return *globalInstance();
}

bool BackendClient::hasInstance() {
    return globalInstance() != nullptr;
}

QCoro::Task<> BackendClient::initialize() {
    co_await auth_->restore();
}

RealtimeClient &BackendClient::realtime() {
    // Deleted as a child by the QObject base destructor, which runs after members such as `auth_`
    // and `network_` are gone.
    if (!realtime_) realtime_ = new RealtimeClient(this);
    return *realtime_;
}

QUrl BackendClient::serviceUrl(const QString &path, const QByteArray &encodedQuery) const {
    // `path` must come unencoded, because a "%20" in it would turn into "%2520". Only the slashes
    // are kept; the query is appended untouched.
    QByteArray encoded = baseUrl_.toEncoded() + QUrl::toPercentEncoding(path, "/");
    if (!encodedQuery.isEmpty()) encoded += '?' + encodedQuery;
    return QUrl::fromEncoded(encoded, QUrl::StrictMode);
}

QCoro::Task<HttpResponse> BackendClient::send(HttpRequest request) {
    QString token;
    // An explicit token wins over `bearer`, even over Bearer::None.
    if (!request.explicitToken.isEmpty()) {
        token = request.explicitToken;
    } else if (request.bearer == Bearer::Session) {
        token = co_await auth_->accessTokenForRequest();
        if (token.isEmpty()) token = anonKey_;
    } else if (request.bearer == Bearer::AnonKey) {
        token = anonKey_;
    }

    QNetworkRequest req(request.url);
    req.setRawHeader("apikey", anonKey_.toUtf8());
    if (!token.isEmpty()) req.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    // Set after the common headers, so a request header of the same name replaces the one set
    // above.
    for (const auto &[name, value] : request.headers) req.setRawHeader(name, value);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                     QNetworkRequest::ManualRedirectPolicy);

    const int timeoutMs = request.timeoutMs > 0 ? request.timeoutMs : options_.requestTimeoutMs;
    // GET and HEAD through their own calls: Qt reads a reply to a custom "HEAD" as if it had a
    // body and would wait for one.
    QNetworkReply *reply = request.method == "GET" ? network_.get(req)
                           : request.method == "HEAD"
                               ? network_.head(req)
                               : network_.sendCustomRequest(req, request.method, request.body);
    const bool timedOut = !co_await net::finishWithin(reply, timeoutMs);
    // deleteLater() rather than delete, since the coroutine may have been resumed from within one
    // of the reply's own signals. The owner also covers the throws below.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(
        reply, [](QNetworkReply *r) { r->deleteLater(); });

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Tested before the status, because headers, and with them a status, may have arrived before
    // the time ran out. A limit of 2500 ms reads as "2.5 s".
    if (timedOut) {
        throw NetworkError(QNetworkReply::TimeoutError,
                           QStringLiteral("The request to %1 timed out after %2 s")
                               .arg(request.url.host())
                               .arg(timeoutMs / 1000.0));
    }
    if (!status.isValid() || status.toInt() <= 0) {
        throw NetworkError(reply->error(), reply->errorString());
    }
    HttpResponse response;
    response.status = status.toInt();
    response.body = reply->readAll();
    response.headers = reply->rawHeaderPairs();
    // A connection lost after the headers, or a body shorter than announced, is no reply: part
    // of a list must never pass for the whole of it.
    const QNetworkReply::NetworkError error = reply->error();
    // Qt reports 4xx and 5xx statuses as errors too, for example 404 as ContentNotFoundError.
    // Those values start at ContentAccessDenied and must stay responses; the ones below it are
    // connection and proxy failures.
    if (error != QNetworkReply::NoError &&
        (error < QNetworkReply::ContentAccessDenied || error == QNetworkReply::ProtocolFailure)) {
        throw NetworkError(error, reply->errorString());
    }
    const QByteArray announced = response.header("Content-Length");
    // A HEAD reply announces a length without sending a body, and with a Content-Encoding the
    // length counts encoded bytes while the body may already be decoded. Neither can be compared.
    if (request.method != "HEAD" && !announced.isEmpty() &&
        response.header("Content-Encoding").isEmpty()) {
        bool ok = false;
        const qint64 length = announced.trimmed().toLongLong(&ok);
        // With 500 announced and 320 received the reply is rejected. An unreadable length skips
        // the check.
        if (ok && response.body.size() < length)
            throw NetworkError(QNetworkReply::RemoteHostClosedError,
                               QStringLiteral("The reply from %1 ended after %2 of %3 bytes")
                                   .arg(request.url.host())
                                   .arg(response.body.size())
                                   .arg(length));
    }
    co_return response;
}

QCoro::Task<HttpResponse> BackendClient::sendRest(HttpRequest request) {
    HttpResponse response = co_await send(request);
    // Refreshing helps only when the session's token was the one sent; an explicit token or the
    // anonymous key would go out unchanged.
    if (response.status == 401 && auth_->isSignedIn() && request.explicitToken.isEmpty() &&
        request.bearer == Bearer::Session) {
        const QueryError error = queryErrorFrom(response);
        if (error.code() == QLatin1String("PGRST301") ||
            error.code() == QLatin1String("PGRST303")) {
            co_await auth_->refreshSession();
            // send() took a copy of the request, so it can go out again, and it asks `auth_` for
            // the token anew. A second 401 is not retried but thrown below. If the refresh throws,
            // that exception leaves instead of the QueryError.
            response = co_await send(request);
        }
    }
    if (response.status >= 400) throw queryErrorFrom(response);
    co_return response;
}

// {"code":404,"msg":"gone"} gives code "404" and message "gone". A body that is not a JSON object
// leaves the code empty, and an empty body with status 502 gives "HTTP 502".
QueryError queryErrorFrom(const HttpResponse &response) {
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(response.body, &parseError);
    if (parseError.error == QJsonParseError::NoError && doc.isObject()) {
        const QJsonObject o = doc.object();
        const QJsonValue code = o.value(QStringLiteral("code"));
        QString message = o.value(QStringLiteral("message")).toString();
        if (message.isEmpty()) message = o.value(QStringLiteral("msg")).toString();
        if (message.isEmpty()) message = o.value(QStringLiteral("error")).toString();
        if (message.isEmpty()) message = QStringLiteral("HTTP %1").arg(response.status);
        return QueryError(response.status,
                          code.isString()   ? code.toString()
                          : code.isDouble() ? QString::number(code.toInt())
                                            : QString(),
                          message, o.value(QStringLiteral("details")).toString(),
                          o.value(QStringLiteral("hint")).toString());
    }
    const QString text = QString::fromUtf8(response.body).trimmed();
    return QueryError(response.status, {},
                      text.isEmpty() ? QStringLiteral("HTTP %1").arg(response.status) : text);
}

// The QPointer becomes null when the client is destroyed, but the returned reference does not, so
// fetch it anew rather than keep it.
BackendClient &requireClient(const QPointer<BackendClient> &client) {
    if (!client) throw NoClientError();
    return *client;
}

}  // namespace backend
