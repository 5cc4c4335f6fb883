/*
 * Signs a user in to Google through the system browser, with the OAuth authorization-code flow and
 * PKCE, and later trades the refresh token for access tokens. signIn() starts a LoopbackRedirect
 * on this computer, opens the consent page and waits until the redirect brings a result or the
 * time runs out. post() then exchanges the code for tokens, and get() asks for the address they
 * belong to. GmailOAuthError stands for missing settings, refusals and unusable answers, while
 * local and network failures are plain std::runtime_error. The browser opener and the wait limit
 * are shared by the whole process and can be replaced through the setters.
 */
#include "services/mail/gmail_oauth_service.h"

#include <QDesktopServices>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <array>
#include <memory>

#include "core/config.h"
#include "l10n/i18n_runtime.h"
#include "platform/async/signal_wait.h"
#include "platform/backend/pkce.h"
#include "platform/net/timed_request.h"

namespace {

// The Hungarian source text is itself the lookup key for the translation, so changing a message
// here also changes what the translations must match.
QString t(const char *hu) { return kestrova::tr(QString::fromUtf8(hu)); }

[[noreturn]] void fail(const QString &text) { throw GmailOAuthError(text.toStdString()); }

// A function-local static is created on first use, so it does not depend on the initialization
// order of other files. The reference lets setBrowserOpener() replace the opener in place.
GmailOAuthService::BrowserOpener &opener() {
    static GmailOAuthService::BrowserOpener open = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    return open;
}

int &waitLimitMs() {
    static int ms = GmailOAuthService::kWaitLimitMs;
    return ms;
}

// A value made of spaces alone counts as unset and gives the fallback.
QString setting(const char *key, const QString &fallback = {}) {
    const QString v = AppConfig::value(QString::fromLatin1(key)).trimmed();
    return v.isEmpty() ? fallback : v;
}

// Both sides are percent-encoded, because in a form body a bare "+" means a space and "&" starts a
// new field: the value "4/a+b" is sent as "4%2Fa%2Bb".
QByteArray formBody(const QList<QPair<QString, QString>> &fields) {
    QByteArray body;
    for (const auto &[name, value] : fields) {
        if (!body.isEmpty()) body += '&';
        body += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return body;
}

// The body as a JSON object when it is strict UTF-8 and one; none otherwise.
std::optional<QJsonObject> strictJsonObject(const QByteArray &body) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() converts only when its result is turned into a QString. The explicit type makes
    // that happen here; with `auto`, hasError() below would be asked before any byte was looked
    // at.
    const QString text = utf8.decode(body);
    if (utf8.hasError()) return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object();
}

// A platform failure of a request (no answer at all): its own text, unchanged.
[[noreturn]] void transportFailure(QNetworkReply *reply, bool inTime) {
    // The caller comes here when there is no HTTP status. A time limit that ran out gets its own
    // message; otherwise Qt's error text is passed on.
    if (!inTime) throw std::runtime_error(t("Időtúllépés: a Google nem válaszolt.").toStdString());
    throw std::runtime_error(reply->errorString().toStdString());
}

QString htmlEscaped(const QString &text) { return text.toHtmlEscaped(); }

// The loopback end of the redirect: a server on 127.0.0.1 with a port of the system's choice
// that answers every request with a small page and ends when a request brings the sign-in's
// `code` or `error` with the right `state`. A request with another or no `state` gets the
// failure page and the wait goes on; so does a request without either (a browser's icon request).
class LoopbackRedirect : public QObject {
    Q_OBJECT
public:
    explicit LoopbackRedirect(QString state) : state_(std::move(state)) {
        timer_.setSingleShot(true);
        // The lambda has `this` as its context, so the connection ends with the object.
        connect(&timer_, &QTimer::timeout, this, [this] { finish(true); });
        connect(&server_, &QTcpServer::newConnection, this, &LoopbackRedirect::accept);
    }
    ~LoopbackRedirect() override { close(); }

    // Port 0 lets the system pick a free port. It is known only after this call, so signIn() must
    // listen before it builds the redirect address.
    bool listen() { return server_.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return server_.serverPort(); }
    void startWaiting() { timer_.start(waitLimitMs()); }
    // Stops listening and drops every open connection.
    void close() {
        server_.close();
        // An entry is null when its socket has already deleted itself after disconnecting.
        // Answered sockets are no longer in the list, so closing does not cut off the page they
        // are still sending.
        for (const QPointer<QTcpSocket> &s : sockets_)
            if (s) s->abort();
        sockets_.clear();
    }

    bool finished = false;
    bool timedOut = false;
    QString code;
    QString error;

signals:
    void done();

private:
    void accept() {
        // One newConnection signal may stand for several waiting connections, so the queue is
        // emptied each time.
        while (QTcpSocket *socket = server_.nextPendingConnection()) {
            // The socket would otherwise be a child of server_; here this object becomes its owner
            // until read() lets it go.
            socket->setParent(this);
            sockets_ << socket;
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            // The receiver is the socket itself, not this object, so the connection survives the
            // disconnect() in read() and the socket still cleans up after its page is sent.
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    // Runs for each piece of data that arrives, since TCP may split a request anywhere. The pieces
    // are gathered per socket until the blank line that ends the headers; only then is the request
    // line examined and answered.
    void read(QTcpSocket *socket) {
        if (finished) return;
        QByteArray &buffer = buffers_[socket];
        buffer += socket->readAll();
        // A request line and headers only; a sender of more than 16 KB is no browser of ours.
        if (buffer.size() > 16 * 1024) {
            socket->abort();
            buffers_.remove(socket);
            return;
        }
        if (!buffer.contains("\r\n\r\n")) return;
        // left() makes a copy, which must happen before the buffer is removed on the next line, as
        // `buffer` is a reference into the hash.
        const QByteArray line = buffer.left(buffer.indexOf("\r\n"));
        buffers_.remove(socket);
        const QList<QByteArray> parts = line.split(' ');
        // In "GET /?code=abc&state=xyz HTTP/1.1" the second part is the target. value(1) gives an
        // empty array when the line has no second part, so a malformed request simply has neither
        // code nor error.
        const QUrl target = QUrl::fromEncoded(parts.value(1), QUrl::TolerantMode);
        const QUrlQuery query(target);
        const bool hasCode = query.hasQueryItem(QStringLiteral("code"));
        const bool hasError = query.hasQueryItem(QStringLiteral("error"));
        const QString gotCode = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
        const QString gotError = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
        // The state is random for each sign-in, so a redirect that belongs to another attempt, or
        // a request made up by another page, does not match and cannot end this wait.
        const bool stateOk = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded) == state_;
        QString page;
        if ((hasCode || hasError) && !stateOk)
            page = QStringLiteral("<h3>Sikertelen bejelentkez&eacute;s: ") + htmlEscaped(QStringLiteral("state")) +
                   QStringLiteral("</h3>");
        else if (hasError)
            page = QStringLiteral("<h3>Sikertelen bejelentkez&eacute;s: ") + htmlEscaped(gotError) +
                   QStringLiteral("</h3>");
        else
            page = QStringLiteral("<h3>Sikeres bejelentkez&eacute;s &mdash; visszat&eacute;rhetsz az appba.</h3>");
        const QByteArray body = page.toUtf8();
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        // An answered connection is no longer the server's: it finishes sending its page (the
        // browser shows it) even when the server closes right after, and then goes.
        sockets_.removeAll(QPointer<QTcpSocket>(socket));
        // Removes only the connections towards this object, so later data on the socket no longer
        // calls read().
        disconnect(socket, nullptr, this, nullptr);
        // Without this the socket would be destroyed together with this object, which signIn()
        // deletes soon after the result is in, possibly before the page was sent.
        socket->setParent(nullptr);
        // A limit for a browser that never closes its side. If the socket is gone earlier, the
        // timer does nothing, because the socket is its context.
        QTimer::singleShot(10'000, socket, &QObject::deleteLater);
        socket->disconnectFromHost();
        timer_.start(waitLimitMs());  // every request restarts the wait
        if ((hasCode || hasError) && stateOk) {
            code = hasCode ? gotCode : QString();
            error = gotError;
            finish(false);
        }
    }

    // Ends the wait once; a later call returns at once. The fields are set before the signal
    // because signIn() reads them when it wakes. It then destroys this object, so no member is
    // used after the emit.
    void finish(bool byTime) {
        if (finished) return;
        finished = true;
        timedOut = byTime;
        timer_.stop();
        emit done();
    }

    QString state_;
    QTcpServer server_;
    QTimer timer_;
    QList<QPointer<QTcpSocket>> sockets_;
    QHash<QTcpSocket *, QByteArray> buffers_;
};

// `n` bytes (a multiple of 4) of the system's secure random source as Base64url without "=".
QString secureRandomBase64Url(int n) {
    std::array<quint32, 16> words{};
    QRandomGenerator::system()->generate(words.begin(), words.begin() + n / 4);
    const QByteArray bytes(reinterpret_cast<const char *>(words.data()), n);
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

}  // namespace

GoogleMailConfig GoogleMailConfig::load() {
    GoogleMailConfig c;
    c.clientId = setting("google/mail_client_id");
    c.clientSecret = setting("google/mail_client_secret");
    c.mailScope = setting("google/mail_scope", QStringLiteral("https://mail.google.com/"));
    c.oauthBase = AppConfig::value(QStringLiteral("google/oauth_base"));
    c.tokenBase = AppConfig::value(QStringLiteral("google/token_base"));
    c.userinfoBase = AppConfig::value(QStringLiteral("google/userinfo_base"));
    return c;
}

// The mail scope alone would not let get() learn the address; "openid email" asks for it. The
// leading space separates the scopes.
QString GoogleMailConfig::scope() const { return mailScope + QStringLiteral(" openid email"); }

bool GmailOAuthService::configured() {
    const QString id = GoogleMailConfig::load().clientId;
    // An id that begins with "IDE_" counts as not set, so signIn() stops before it opens a
    // browser.
    return !id.isEmpty() && !id.startsWith(QLatin1String("IDE_"));
}

void GmailOAuthService::setBrowserOpener(BrowserOpener open) {
    // An empty function restores the system browser, so a replaced opener can be undone.
    opener() = open ? std::move(open) : [](const QUrl &url) { return QDesktopServices::openUrl(url); };
}

// Zero or a negative value restores the default limit. The limit is read whenever the timer
// starts, so a change also affects a wait that is restarted later.
void GmailOAuthService::setWaitLimitMs(int ms) { waitLimitMs() = ms > 0 ? ms : kWaitLimitMs; }

QString GmailOAuthService::makeVerifier() {
    // 64 random bytes give 86 characters, within the 43 to 128 that PKCE allows for a verifier.
    return secureRandomBase64Url(64);
}

QString GmailOAuthService::challengeOf(const QString &verifier) { return backend::pkce::challengeS256(verifier); }

// The verifier, the state and the redirect address stay local to this one attempt. Only the
// verifier's challenge travels through the browser; the verifier itself is sent with the code,
// which ties the exchange to the request that started it.
QCoro::Task<GmailOAuthResult> GmailOAuthService::signIn() {
    if (!configured()) fail(t("A Google OAuth kulcsok nincsenek beállítva (config → GoogleMailConfig)."));
    const GoogleMailConfig config = GoogleMailConfig::load();
    const QString verifier = makeVerifier();
    const QString state = secureRandomBase64Url(32);

    auto redirect = std::make_unique<LoopbackRedirect>(state);
    if (!redirect->listen()) throw std::runtime_error(t("A helyi átirányító nem indult el.").toStdString());
    const QString redirectUri = QStringLiteral("http://127.0.0.1:%1").arg(redirect->port());

    QUrl consent(config.oauthBase + QStringLiteral("/o/oauth2/v2/auth"));
    QUrlQuery query;
    // "offline" together with "consent" asks Google for a refresh token, also when the user has
    // agreed before. Without one this method fails further down, since the refresh token is what
    // it returns.
    query.setQueryItems({{QStringLiteral("client_id"), config.clientId},
                         {QStringLiteral("redirect_uri"), redirectUri},
                         {QStringLiteral("response_type"), QStringLiteral("code")},
                         {QStringLiteral("scope"), config.scope()},
                         {QStringLiteral("access_type"), QStringLiteral("offline")},
                         {QStringLiteral("prompt"), QStringLiteral("consent")},
                         {QStringLiteral("code_challenge"), challengeOf(verifier)},
                         {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
                         {QStringLiteral("state"), state}});
    // Every value fully encoded: a "+" or "&" in the scope or the challenge must reach the
    // provider as itself.
    QString encoded;
    // The items are read back decoded and then encoded exactly once: the scope's " openid email"
    // becomes "%20openid%20email". StrictMode below makes QUrl take the text as already encoded.
    for (const auto &[k, v] : query.queryItems(QUrl::FullyDecoded)) {
        if (!encoded.isEmpty()) encoded += QLatin1Char('&');
        encoded += k + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(v));
    }
    consent.setQuery(encoded, QUrl::StrictMode);

    // The wait starts before the browser is opened, so the time limit also covers a browser that
    // opens but never comes back.
    redirect->startWaiting();
    if (!opener()(consent)) {
        redirect->close();
        throw std::runtime_error(t("A böngésző nem nyitható meg.").toStdString());
    }
    // The result may already be in when the opener returns, if events were handled while it ran.
    // The signal would then have been missed, and awaiting it could last forever.
    if (!redirect->finished) co_await awaitSignal(redirect.get(), &LoopbackRedirect::done);
    redirect->close();
    // The results are copied out because reset() destroys the object that holds them; its port and
    // timer are not kept through the network calls that follow.
    const bool timedOut = redirect->timedOut;
    const QString code = redirect->code;
    redirect.reset();
    if (timedOut) throw std::runtime_error(t("Időtúllépés: nem jött válasz a böngészőből.").toStdString());
    // A redirect that brought `error` instead of a code, as when the user declines, leaves the
    // code empty and ends here.
    if (code.isEmpty()) fail(t("A Google-bejelentkezés megszakadt."));

    // The fields as a named list: g++ 12 cannot take a braced list inside co_await.
    QList<QPair<QString, QString>> exchange;
    // The redirect address has to be the same one the consent page was given, port included, or
    // the provider refuses the exchange.
    exchange << qMakePair(QStringLiteral("client_id"), config.clientId)
             << qMakePair(QStringLiteral("client_secret"), config.clientSecret)
             << qMakePair(QStringLiteral("code"), code) << qMakePair(QStringLiteral("code_verifier"), verifier)
             << qMakePair(QStringLiteral("grant_type"), QStringLiteral("authorization_code"))
             << qMakePair(QStringLiteral("redirect_uri"), redirectUri);
    const QJsonObject tokens = co_await post(exchange);
    const QString accessToken = tokens.value(u"access_token").toString();
    const QString refreshToken = tokens.value(u"refresh_token").toString();
    if (refreshToken.isEmpty()) fail(t("Nem kaptunk refresh tokent — próbáld újra."));

    QString email;
    // Only GmailOAuthError is caught: an unusable answer leads to the message about the address
    // below, while a network failure leaves with its own text.
    try {
        const QJsonObject info = co_await get(accessToken);
        email = info.value(u"email").toString();
    } catch (const GmailOAuthError &) {
        // An answer that is not JSON counts as an answer without an address.
    }
    if (email.isEmpty()) fail(t("Nem sikerült lekérni az email-címet."));
    co_return GmailOAuthResult{email, refreshToken};
}

// A refusal by the server is already thrown by post() with the server's reason. The message here
// is for a successful answer that carries no access token.
QCoro::Task<QString> GmailOAuthService::refreshAccessToken(QString refreshToken) {
    const GoogleMailConfig config = GoogleMailConfig::load();
    QList<QPair<QString, QString>> fields;
    fields << qMakePair(QStringLiteral("client_id"), config.clientId)
           << qMakePair(QStringLiteral("client_secret"), config.clientSecret)
           << qMakePair(QStringLiteral("refresh_token"), refreshToken)
           << qMakePair(QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
    const QJsonObject answer = co_await post(fields);
    const QString access = answer.value(u"access_token").toString();
    if (access.isEmpty()) fail(t("A Google-belépés lejárt — jelentkezz be újra a fiókkal."));
    co_return access;
}

QCoro::Task<QJsonObject> GmailOAuthService::post(QList<QPair<QString, QString>> fields) {
    // Declared before the reply on purpose: locals are destroyed in reverse order, so the reply
    // goes first. The manager is the reply's parent and would otherwise delete it before the
    // unique_ptr did.
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(GoogleMailConfig::load().tokenBase + QStringLiteral("/token")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    std::unique_ptr<QNetworkReply> reply(network.post(request, formBody(fields)));
    const bool inTime = co_await net::finishWithin(reply.get(), kConnectLimitMs);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Status 0 means that no HTTP answer came at all. It must be handled before the body is
    // parsed, or it would be reported as "HTTP 0".
    if (status == 0) transportFailure(reply.get(), inTime);
    const std::optional<QJsonObject> answer = strictJsonObject(reply->readAll());
    const QString prefix = t("Google OAuth hiba: ");
    // An answer that does not decode still names its status.
    if (!answer) fail(prefix + QStringLiteral("HTTP %1").arg(status));
    // The most telling text wins: the description, then the error code, then the status. A 400
    // with only "error": "invalid_grant" is reported as "invalid_grant" after the prefix.
    if (status != 200) {
        QString why = answer->value(u"error_description").toString();
        if (why.isEmpty()) why = answer->value(u"error").toString();
        if (why.isEmpty()) why = QString::number(status);
        fail(prefix + why);
    }
    co_return *answer;
}

// Unlike post(), this returns a JSON object whatever its status. An error object has no "email"
// field, so signIn() reports that the address could not be fetched.
QCoro::Task<QJsonObject> GmailOAuthService::get(QString accessToken) {
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(GoogleMailConfig::load().userinfoBase + QStringLiteral("/v1/userinfo")));
    request.setRawHeader("authorization", "Bearer " + accessToken.toUtf8());
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    const bool inTime = co_await net::finishWithin(reply.get(), kConnectLimitMs);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 0) transportFailure(reply.get(), inTime);
    const std::optional<QJsonObject> answer = strictJsonObject(reply->readAll());
    if (!answer) fail(t("Google OAuth hiba: ") + QStringLiteral("HTTP %1").arg(status));
    co_return *answer;
}

#include "gmail_oauth_service.moc"
