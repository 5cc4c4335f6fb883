/*
 * Computes when the sun rises and sets at one fixed place and writes both as local clock texts.
 * The day of the year goes through a chain of angle formulas in degrees to an hour of universal
 * time, which is then rounded to minutes and moved to the computer's time zone.
 */
#include "services/geo/sun_times.h"

#include <QDateTime>
#include <QTimeZone>
#include <cmath>
#include <numbers>

namespace {

constexpr double kDeg = std::numbers::pi / 180.0;

double sinDeg(double d) {
    return std::sin(d * kDeg);
}
double cosDeg(double d) {
    return std::cos(d * kDeg);
}
double tanDeg(double d) {
    return std::tan(d * kDeg);
}

// The remainder of a division, brought to [0, m).
double wrap(double v, double m) {
    // fmod keeps the sign of its first argument, so -30 with 360 stays -30 and needs the addition
    // to become 330.
    double r = std::fmod(v, m);
    if (r < 0) r += m;
    return r;
}

}  // namespace

SunTimes SunTimes::forDate(const QDate &date) {
    const int n = date.dayOfYear();
    return {fmtLocal(date, utHours(n, true)), fmtLocal(date, utHours(n, false))};
}

std::optional<double> SunTimes::utHours(int dayOfYear, bool rising) {
    const double t = dayOfYear + ((rising ? 6.0 : 18.0) - kLngHour) / 24.0;
    const double m = 0.9856 * t - 3.289;
    const double l = wrap(m + 1.916 * sinDeg(m) + 0.020 * sinDeg(2 * m) + 282.634, 360.0);
    double ra = wrap(std::atan(0.91764 * tanDeg(l)) / kDeg, 360.0);
    // The arc tangent loses the quadrant, so it is restored from l: for l = 200, ra comes out near
    // 18.5 and is moved to 198.5.
    ra += std::floor(l / 90.0) * 90.0 - std::floor(ra / 90.0) * 90.0;
    ra /= 15.0;
    const double sinDec = 0.39782 * sinDeg(l);
    const double cosDec = std::cos(std::asin(sinDec));
    const double cosH =
        (cosDeg(kZenith) - sinDec * sinDeg(kLatitude)) / (cosDec * cosDeg(kLatitude));
    // Outside this range the arc cosine has no value, meaning the event does not happen that day.
    if (cosH > 1 || cosH < -1) return std::nullopt;
    const double acosH = std::acos(cosH) / kDeg;
    const double h = (rising ? 360.0 - acosH : acosH) / 15.0;
    const double localMean = h + ra - 0.06571 * t - 6.622;
    return wrap(localMean - kLngHour, 24.0);
}

QString SunTimes::fmtLocal(const QDate &date, std::optional<double> ut) {
    if (!ut) return QStringLiteral("—");
    const double hours = std::floor(*ut);
    const qint64 minutes = std::llround((*ut - hours) * 60.0);  // 60 carries on by itself
    const QDateTime midnight(date, QTime(0, 0), QTimeZone::utc());
    // For 16.995 hours the minutes round to 60, and adding them as seconds gives 17:00 before the
    // shift to local time.
    const QDateTime local =
        midnight.addSecs(qint64(hours) * 3600 + minutes * 60).toLocalTime();
    return local.toString(QStringLiteral("HH:mm"));
}
