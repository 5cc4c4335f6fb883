#pragma once

#include "localbase/outside/outside_service.h"

namespace localbase {

// Stand-in of the daily exchange-rate service ("/latest" below "/outside/frankfurter"): the
// HUF rate of USD, EUR and GBP as {"amount": 1, "base": <code>, "date": <today>,
// "rates": {"HUF": <rate>}}; any other currency pair is 404, as the real service answers.
class ExchangeRates : public OutsideService {
public:
    HttpReply handle(const HttpRequest &req, const QString &path) override;
    // The fixed rates served.
    static double rateOf(const QString &code);
};

}  // namespace localbase
