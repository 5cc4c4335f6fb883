#pragma once

#include <QDate>
#include <QString>
#include <optional>

// Sunrise and sunset of a date as local clock texts, from the sunrise equation of the Almanac for
// Computers for one fixed place (47.4979° N, 19.0402° E, central Budapest) and the zenith
// 90.833°. The place never changes: only the computer's time zone moves the clock texts.
struct SunTimes {
    QString sunrise;  // "HH:MM", or "—" when the sun does not rise that day
    QString sunset;   // "HH:MM", or "—" when the sun does not set that day

    static constexpr double kLatitude = 47.4979;
    static constexpr double kLongitude = 19.0402;
    static constexpr double kLngHour = kLongitude / 15.0;
    static constexpr double kZenith = 90.833;

    static SunTimes forDate(const QDate &date);
    // The event on day `dayOfYear` (1 for 1 January) in hours of universal time, in [0, 24);
    // none when it does not happen that day.
    static std::optional<double> utHours(int dayOfYear, bool rising);
    // "HH:MM" in the local time zone of the instant `ut` hours after midnight universal time of
    // the date; "—" for none. Minutes are rounded, 60 carrying into the hour.
    static QString fmtLocal(const QDate &date, std::optional<double> ut);
};
