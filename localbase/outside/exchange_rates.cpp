/*
 * Serves fixed forint rates for three currencies, with handle checking the path and the pair and
 * rateOf holding the table.
 */
#include "localbase/outside/exchange_rates.h"

#include <QDate>
#include <QJsonObject>

namespace localbase {

double ExchangeRates::rateOf(const QString &code) {
    if (code == QLatin1String("USD")) return 365.1234;
    if (code == QLatin1String("EUR")) return 402.4567;
    if (code == QLatin1String("GBP")) return 468.9012;
    // Zero marks an unknown code; handle turns it into a 404.
    return 0;
}

HttpReply ExchangeRates::handle(const HttpRequest &req, const QString &path) {
    if (path != QLatin1String("/latest")) return outside::message(404, QStringLiteral("not found"));
    // Both codes are upper-cased because rateOf and the test below compare exactly:
    // from=eur&to=huf gives 402.4567. A missing parameter ends in the 404.
    const QString from = req.queryValue(QStringLiteral("from")).toUpper();
    const QString to = req.queryValue(QStringLiteral("to")).toUpper();
    const double rate = rateOf(from);
    if (rate <= 0 || to != QLatin1String("HUF"))
        return outside::message(404, QStringLiteral("not found"));
    return outside::jsonReply(
        200, QJsonObject{{QStringLiteral("amount"), 1.0},
                         {QStringLiteral("base"), from},
                         {QStringLiteral("date"), QDate::currentDate().toString(Qt::ISODate)},
                         {QStringLiteral("rates"), QJsonObject{{QStringLiteral("HUF"), rate}}}});
}

}  // namespace localbase
