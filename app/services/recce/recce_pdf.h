#pragma once

#include <QByteArray>
#include <QColor>
#include <QCoroTask>
#include <QDate>
#include <QFont>
#include <QImage>
#include <QList>
#include <QMap>
#include <QString>
#include <optional>

#include "models/day_point.h"
#include "models/recce_contact.h"
#include "models/recce_pdf_config.h"
#include "models/recce_stop.h"
#include "services/geo/sun_times.h"
#include "services/recce/stop_times.h"

class AppLocalizations;

// The optional inputs of buildReccePdf; every member empty or none by default.
struct ReccePdfInputs {
    QList<std::optional<QDate>> dayDates;              // date of day n at position n - 1
    QMap<int, StopTimes::DropoffArrive> dayDropLegs;   // the day's last leg to the drop-off
    QMap<int, DayPoint> dayPoints;                     // per-day pick-up and drop-off
    QMap<int, QString> dayWeather;                     // per-day weather text
    std::optional<QString> pickup;
    std::optional<QString> pickupIdo;
    std::optional<QString> dropoff;
    std::optional<QString> dropoffIdo;
    std::optional<QString> pickupSzin;   // none (header fill), "darker" or "none" (no fill)
    std::optional<QString> dropoffSzin;
    std::optional<QString> kontaktok;    // the recce's free contact text
    std::optional<int> onlyDay;          // print only this day
    QMap<qint64, QString> stopImageUrls;  // stop id -> picture address
};

// The printable recce plan: one section per printed day (title block, sun and weather band,
// schedule, route link, contacts), laid out by the team's settings, as the bytes of a PDF file.
// Pictures come through the shared picture cache (its address rule, time-out and size cap); a
// picture that cannot be had is left out. Throws std::runtime_error when a font cannot be loaded.
QCoro::Task<QByteArray> buildReccePdf(RecceePdfConfig settings, QList<RecceContact> contacts,
                                      std::optional<QDate> date, QString weather, QString name,
                                      QList<RecceStop> stops, std::optional<SunTimes> sunTimes,
                                      const AppLocalizations &l10n, ReccePdfInputs inputs = {});

namespace recce_pdf {

struct Fonts {
    QFont regular;
    QFont bold;
    QFont italic;
    QFont boldItalic;
};

// The four faces of a plan font: "roboto" Roboto, "lato" Lato, "opensans" Open Sans,
// "merriweather" Merriweather, any other key Noto Sans; shipped with the program. Throws
// std::runtime_error when a face cannot be loaded.
QCoro::Task<Fonts> loadFont(QString key);

// A colour text: "#" removed and trimmed; six digits get "FF" put in front; then read as a
// hexadecimal number whose bits 24-31, 16-23, 8-15 and 0-7 are alpha, red, green and blue (so
// fewer than six digits give a transparent colour). Opaque black when it is no hexadecimal number.
QColor hexColor(const QString &text);

// A stop picture through the shared picture cache, at most `width` pixels wide; none when it
// cannot be had (an address the cache refuses, an error status, a time-out, a body too large or
// no picture).
QCoro::Task<std::optional<QImage>> download(QString url, int width = 1200);

// "EEEE, d MMMM yyyy" in the locale (weekday, day, month, year); "<year>. <mm>. <dd>." when the
// locale name is not one that has date data.
QString longDate(const QDate &date, const QString &localeName);

}  // namespace recce_pdf
