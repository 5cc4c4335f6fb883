#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimeZone>
#include <optional>
#include <stdexcept>

namespace ics {

// One VEVENT: all-day (dates, the end the day after the last) or timed (start and end in their
// time zone, written with its TZID and VTIMEZONE).
struct IcsEvent {
    QString uid;
    QDateTime stamp;  // DTSTAMP, written in UTC
    bool allDay = true;
    QDate startDate, endDate;  // all-day
    QDateTime start, end;      // timed
    QString summary;
    // Set by the reader: the TZID of a timed start ("" for UTC or floating time).
    QString tzid;

    // An event of one calendar day: from `startMinutes` after the day's midnight (wall-clock time
    // in `zone`, carried into the next days past 24:00) for `minutes`, or all day to the next
    // date when no start is given.
    static IcsEvent onDay(QString uid, QString summary, const QDate &day, std::optional<int> startMinutes,
                          int minutes, const QDateTime &stamp, const QTimeZone &zone);
};

// The start of a free time text in minutes after midnight, when its trimmed form begins with one
// or two digits, a colon and two digits ("9:30-10:15" gives 570, "25:10" gives 1510); none for
// any other text ("9.30", "7:5", "délután", "").
std::optional<int> startMinutes(const QString &timeText);

// A calendar text that cannot be read.
class IcsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A VCALENDAR of VEVENTs, written by libical: its escaping of texts, its folding of lines at 75
// octets and its CRLF line ends, with one VTIMEZONE for each zone a timed event uses.
class IcsCalendar {
public:
    IcsCalendar(QString prodId, QString name);

    void addEvent(IcsEvent event);
    int size() const { return int(events_.size()); }

    // The whole file, UTF-8.
    QByteArray text() const;

    // The events of a calendar text in their order; timed starts and ends in the zone their
    // TZID names (UTC when none). Throws IcsError when the text is no calendar.
    static QList<IcsEvent> read(const QByteArray &text);
    // The X-WR-CALNAME and PRODID of a calendar text.
    static QString calendarName(const QByteArray &text);
    static QString prodId(const QByteArray &text);

private:
    QString prodId_;
    QString name_;
    QList<IcsEvent> events_;
};

// A text as an iCalendar TEXT value carries it (libical's escaping of "\\", ";", "," and line
// breaks).
QString escapeText(const QString &value);

}  // namespace ics
