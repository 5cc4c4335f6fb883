/*
 * Creates a mailbox by sending a JSON body assembled by hand to a backend function and reading the
 * reply. createAddress builds the request and suspends until the response arrives, then hands the
 * parsed object to addressFrom, which either returns the address or throws. The domain and local
 * part travel along because the reply may leave the address out.
 */
#include "services/mail/mail_provision_service.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "platform/backend/backend_client.h"
#include "l10n/i18n_runtime.h"
#include "platform/backend/functions_client.h"

namespace {

// A JSON string literal of `text`.
QByteArray jsonString(const QString &text) {
    // Qt escapes the text inside a one-element array, and cutting the first and last byte removes
    // the brackets: ["a"] becomes "a" with its quotes.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

}  // namespace

MailProvisionService::MailProvisionService() : client_(&backend::BackendClient::instance()) {}

// Just the pointer is kept, so the client has to outlive this service.
MailProvisionService::MailProvisionService(backend::BackendClient &client) : client_(&client) {}

QString MailProvisionService::addressFrom(const QJsonValue &data, const QString &domain, const QString &localPart) {
    if (!data.isObject()) throw MailProvisionException(kestrova::tr(QStringLiteral("ismeretlen hiba")));
    const QJsonObject o = data.toObject();
    // Only a JSON true is success; the string "true" or the number 1 goes on to the error part.
    if (o.value(u"ok").toBool(false) && o.value(u"ok").isBool()) {
        const QJsonValue email = o.value(u"email");
        if (email.isString()) return email.toString();
        return localPart + QLatin1Char('@') + domain;
    }
    const QJsonValue error = o.value(u"error");
    QString text;
    // An error of another type is turned into text, so 404 reads "404"; null or a missing key
    // leaves the text empty for the fallback below.
    if (error.isString()) text = error.toString();
    else if (error.isDouble()) text = QString::number(error.toDouble());
    else if (error.isBool()) text = error.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    else if (error.isObject() || error.isArray())
        text = QString::fromUtf8(error.isObject() ? QJsonDocument(error.toObject()).toJson(QJsonDocument::Compact)
                                                  : QJsonDocument(error.toArray()).toJson(QJsonDocument::Compact));
    if (text.isEmpty()) text = kestrova::tr(QStringLiteral("ismeretlen hiba"));
    // The status must be a JSON number: toInt() gives 0 for the string "409".
    if (text == QLatin1String("migadu_error") && o.value(u"status").toInt() == 409)
        text = kestrova::tr(QStringLiteral("ez a cím már létezik"));
    throw MailProvisionException(text);
}

// Parameters are taken by value so the coroutine owns them: domain and localPart are still read
// after the suspension.
QCoro::Task<QString> MailProvisionService::createAddress(QString domain, QString localPart, QString name,
                                                         QString password) {
    // The keys in their order: a JSON object would sort them.
    const QByteArray body = "{\"localPart\":" + jsonString(localPart) + ",\"password\":" + jsonString(password) +
                            ",\"name\":" + jsonString(name) + ",\"domain\":" + jsonString(domain) + '}';
    backend::FunctionsClient functions = client_->functions();
    const QString function = QStringLiteral("migadu");
    const QByteArray type = QByteArrayLiteral("application/json");
    const backend::HttpResponse response = co_await functions.invokeRaw(function, body, type);
    const QJsonDocument doc = QJsonDocument::fromJson(response.body);
    // A body that is not a JSON object, unparsable text included, becomes a null value, which
    // addressFrom refuses with the general error.
    co_return addressFrom(doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(), domain, localPart);
}
