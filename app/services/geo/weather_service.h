#pragma once

#include <QCoroTask>
#include <QDate>
#include <QString>
#include <memory>
#include <optional>

class QNetworkAccessManager;

// The daily forecast of one date at one place from the Open-Meteo forecast service, as one short
// English text: "Rainy. High: 21°C Low: 9°C", or the phrase alone when a temperature is missing.
// Every failure (no answer, a time-out, a status other than 200, a reply of another shape) gives
// none; nothing is logged. Callers make one for each request.
class WeatherService {
public:
    static constexpr int kDefaultTimeoutMs = 30000;

    explicit WeatherService(int timeoutMs = kDefaultTimeoutMs);
    ~WeatherService();

    QCoro::Task<std::optional<QString>> fetch(QDate date, double lat, double lng);

    // The phrase of a WMO weather interpretation code.
    static QString phrase(int code);

private:
    int timeoutMs_;
};
