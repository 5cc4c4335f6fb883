#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>

// Today's exchange rate of a currency in HUF from the public exchange-rate service (the setting
// "frankfurter/base"): GET <base>/latest?from=<code>&to=HUF, the number at "rates" → "HUF" of a
// 200 answer. None on any failure; the whole request is bounded by `timeoutMs`, so a service
// that accepts and never answers gives none too.
QCoro::Task<std::optional<double>> fetchDailyRate(QString code, int timeoutMs = 8000);
