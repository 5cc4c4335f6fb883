/*
 * Turns events into iCalendar text through libical and reads such text back. text() puts the
 * calendar's properties first, then the time zones in use, then the events; the reading functions
 * each parse the bytes afresh through parse(), which throws IcsError when there is no calendar in
 * them. Times are QDateTime on the outside and plain clock fields inside libical, with a TZID
 * parameter naming the zone. A component or property added to a parent belongs to it, so only the
 * root is held by an owning pointer.
 */
#include "platform/ics/ics_calendar.h"

#include <QRegularExpression>
#include <QHash>

#include <libical/ical.h>

#include <cstdlib>
#include <memory>

namespace ics {

namespace {

// Frees the whole tree under the component, so whatever has been added to it must not be freed
// separately.
struct ComponentFree {
    void operator()(icalcomponent *c) const { icalcomponent_free(c); }
};
using Component = std::unique_ptr<icalcomponent, ComponentFree>;

// The zones' TZIDs are their plain names ("Europe/Budapest"), as calendar programs know them,
// not libical's own prefixed form.
QByteArray tzidOf(icaltimezone *zone) {
    // Callers pass zones that came through zoneOf(), which lets through only those with a
    // location.
    return QByteArray(icaltimezone_get_location(zone));
}

// The zone's VTIMEZONE, its TZID the plain name.
icalcomponent *vtimezone(icaltimezone *zone) {
    // A clone, because the original belongs to libical's shared zone table and the edits below
    // must not reach it.
    icalcomponent *c = icalcomponent_new_clone(icaltimezone_get_component(zone));
    if (icalproperty *id = icalcomponent_get_first_property(c, ICAL_TZID_PROPERTY))
        icalproperty_set_tzid(id, tzidOf(zone).constData());
    // The library's own location line is not needed by calendar programs.
    while (icalproperty *x = icalcomponent_get_first_property(c, ICAL_X_PROPERTY)) {
        // Removal only detaches the property, so it has to be freed here. Asking for the first one
        // again on each round avoids stepping through a list that is being changed.
        icalcomponent_remove_property(c, x);
        icalproperty_free(x);
    }
    return c;
}

// The null date is marked as a date, so the property is written without a time of day.
icaltimetype dateValue(const QDate &d) {
    icaltimetype t = icaltime_null_date();
    t.year = d.year();
    t.month = d.month();
    t.day = d.day();
    return t;
}

// Copies the clock reading without its zone: 14:30 in Budapest stays 14:30, and the caller has to
// say which zone that means.
icaltimetype wallClock(const QDateTime &at) {
    icaltimetype t = icaltime_null_time();
    t.year = at.date().year();
    t.month = at.date().month();
    t.day = at.date().day();
    t.hour = at.time().hour();
    t.minute = at.time().minute();
    t.second = at.time().second();
    return t;
}

// Converts first, then marks the fields as UTC, which is what makes libical write the closing "Z".
// 14:30 at UTC+2 becomes 12:30Z.
icaltimetype utcValue(const QDateTime &at) {
    icaltimetype t = wallClock(at.toUTC());
    return icaltime_set_timezone(&t, icaltimezone_get_utc_timezone());
}

// The zone's libical form, or none when libical has no data for it (or it is UTC, which needs
// no VTIMEZONE).
icaltimezone *zoneOf(const QTimeZone &zone) {
    if (!zone.isValid()) return nullptr;
    const QByteArray id = zone.id();
    if (id == "UTC" || id == "Etc/UTC" || id == "Etc/Universal" || id == "Universal") return nullptr;
    icaltimezone *found = icaltimezone_get_builtin_timezone(id.constData());
    // Both the component and the location are required, since vtimezone() clones the one and
    // tzidOf() reads the other.
    return found && icaltimezone_get_component(found) && icaltimezone_get_location(found) ? found : nullptr;
}

// A timed start or end: in its zone with a TZID, in UTC when libical does not know the zone.
icalproperty *timedProperty(bool start, const QDateTime &at, icaltimezone *zone) {
    if (!zone) {
        const icaltimetype t = utcValue(at);
        return start ? icalproperty_new_dtstart(t) : icalproperty_new_dtend(t);
    }
    const icaltimetype t = wallClock(at);
    icalproperty *p = start ? icalproperty_new_dtstart(t) : icalproperty_new_dtend(t);
    // The time value itself carries no zone; this parameter ties it to the VTIMEZONE of the same
    // name.
    icalproperty_add_parameter(p, icalparameter_new_tzid(tzidOf(zone).constData()));
    return p;
}

QString utf8(const char *value) {
    return value ? QString::fromUtf8(value) : QString();
}

Component parse(const QByteArray &bytes) {
    Component root(icalparser_parse_string(bytes.constData()));
    if (!root) throw IcsError("the text is no iCalendar file");
    if (icalcomponent_isa(root.get()) != ICAL_VCALENDAR_COMPONENT) {
        // The parser wraps several top-level components in an XROOT.
        icalcomponent *inner = icalcomponent_get_first_component(root.get(), ICAL_VCALENDAR_COMPONENT);
        if (!inner) throw IcsError("the text holds no VCALENDAR");
        // Detached before the reset, which frees the old root with everything still in it.
        icalcomponent_remove_component(root.get(), inner);
        root.reset(inner);
    }
    return root;
}

// A UTC value is taken as such, then a TZID that Qt knows is applied; anything else is read as
// local time. `tzid` receives the name even when Qt does not know the zone, but stays untouched
// for a UTC value.
QDateTime readTime(icalproperty *p, icaltimetype t, QString *tzid) {
    const QDate date(t.year, t.month, t.day);
    const QTime time(t.hour, t.minute, t.second);
    if (icaltime_is_utc(t)) return QDateTime(date, time, QTimeZone::utc());
    icalparameter *param = icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER);
    if (param) {
        const QString id = utf8(icalparameter_get_tzid(param));
        if (tzid) *tzid = id;
        const QTimeZone zone(id.toUtf8());
        if (zone.isValid()) return QDateTime(date, time, zone);
    }
    return QDateTime(date, time);
}

}  // namespace

IcsEvent IcsEvent::onDay(QString uid, QString summary, const QDate &day, std::optional<int> startMinutes,
                         int minutes, const QDateTime &stamp, const QTimeZone &zone) {
    IcsEvent e;
    e.uid = std::move(uid);
    e.summary = std::move(summary);
    e.stamp = stamp;
    if (startMinutes) {
        e.allDay = false;
        const int m = *startMinutes;
        // Minutes past midnight may run beyond one day: 1470 gives 1470 / 1440 = 1 day later, hour
        // 30 / 60 = 0 and minute 30, so 00:30 on the next day. The count must not be negative.
        e.start = QDateTime(day.addDays(m / 1440), QTime(m % 1440 / 60, m % 60), zone);
        // Adds elapsed time, not clock time: 90 minutes from 01:30, on a night when 02:00 jumps to
        // 03:00, ends at 04:00.
        e.end = e.start.addSecs(qint64(minutes) * 60);
    } else {
        e.startDate = day;
        // The end date is exclusive, as DTEND is in iCalendar: an event on the 5th ends on the
        // 6th.
        e.endDate = day.addDays(1);
    }
    return e;
}

// Anchored at the start only, so "9:05 - 10:00" gives 9 * 60 + 5 = 545. The hour is not limited to
// 23: "25:00" gives 1500, which onDay() carries over to 01:00 on the next day.
std::optional<int> startMinutes(const QString &timeText) {
    static const QRegularExpression start(QStringLiteral("^(\\d{1,2}):(\\d{2})"));
    const QRegularExpressionMatch m = start.match(timeText.trimmed());
    if (!m.hasMatch()) return std::nullopt;
    return m.captured(1).toInt() * 60 + m.captured(2).toInt();
}

IcsCalendar::IcsCalendar(QString prodId, QString name) : prodId_(std::move(prodId)), name_(std::move(name)) {}

void IcsCalendar::addEvent(IcsEvent event) {
    events_.append(std::move(event));
}

QByteArray IcsCalendar::text() const {
    Component cal(icalcomponent_new(ICAL_VCALENDAR_COMPONENT));
    icalcomponent_add_property(cal.get(), icalproperty_new_version("2.0"));
    icalcomponent_add_property(cal.get(), icalproperty_new_prodid(prodId_.toUtf8().constData()));
    icalcomponent_add_property(cal.get(), icalproperty_new_calscale("GREGORIAN"));
    icalproperty *name = icalproperty_new_x(name_.toUtf8().constData());
    icalproperty_set_x_name(name, "X-WR-CALNAME");
    icalcomponent_add_property(cal.get(), name);

    // One VTIMEZONE per zone in use, before the events; each zone is looked up once.
    QHash<QByteArray, icaltimezone *> zones;
    for (const IcsEvent &e : events_) {
        if (e.allDay) continue;
        const QByteArray id = e.start.timeZone().id();
        if (zones.contains(id)) continue;
        icaltimezone *zone = zoneOf(e.start.timeZone());
        // Stored even when null, so an unknown zone is not looked up again; the event loop below
        // takes null to mean that the times go out in UTC.
        zones.insert(id, zone);
        if (zone) icalcomponent_add_component(cal.get(), vtimezone(zone));
    }
    for (const IcsEvent &e : events_) {
        icalcomponent *ev = icalcomponent_new(ICAL_VEVENT_COMPONENT);
        icalcomponent_add_property(ev, icalproperty_new_uid(e.uid.toUtf8().constData()));
        icalcomponent_add_property(ev, icalproperty_new_dtstamp(utcValue(e.stamp)));
        if (e.allDay) {
            icalcomponent_add_property(ev, icalproperty_new_dtstart(dateValue(e.startDate)));
            icalcomponent_add_property(ev, icalproperty_new_dtend(dateValue(e.endDate)));
        } else {
            icaltimezone *zone = zones.value(e.start.timeZone().id());
            icalcomponent_add_property(ev, timedProperty(true, e.start, zone));
            // The end is moved into the start's zone because both are written with that zone's
            // TZID. An end of 15:00 UTC after a start in Budapest in summer is written as 17:00.
            icalcomponent_add_property(ev, timedProperty(false, e.end.toTimeZone(e.start.timeZone()), zone));
        }
        icalcomponent_add_property(ev, icalproperty_new_summary(e.summary.toUtf8().constData()));
        icalcomponent_add_component(cal.get(), ev);
    }
    // The "_r" form hands over a heap buffer, which is copied into the QByteArray and then freed
    // here.
    char *out = icalcomponent_as_ical_string_r(cal.get());
    QByteArray bytes(out);
    std::free(out);
    return bytes;
}

QList<IcsEvent> IcsCalendar::read(const QByteArray &bytes) {
    const Component cal = parse(bytes);
    QList<IcsEvent> out;
    // The position of this walk is kept inside the calendar component, so a second walk over the
    // same component within the loop would disturb it.
    for (icalcomponent *ev = icalcomponent_get_first_component(cal.get(), ICAL_VEVENT_COMPONENT); ev;
         ev = icalcomponent_get_next_component(cal.get(), ICAL_VEVENT_COMPONENT)) {
        IcsEvent e;
        e.uid = utf8(icalcomponent_get_uid(ev));
        e.summary = utf8(icalcomponent_get_summary(ev));
        if (icalproperty *p = icalcomponent_get_first_property(ev, ICAL_DTSTAMP_PROPERTY))
            e.stamp = readTime(p, icalproperty_get_dtstamp(p), nullptr);
        icalproperty *start = icalcomponent_get_first_property(ev, ICAL_DTSTART_PROPERTY);
        icalproperty *end = icalcomponent_get_first_property(ev, ICAL_DTEND_PROPERTY);
        if (!start) throw IcsError("an event has no DTSTART");
        const icaltimetype s = icalproperty_get_dtstart(start);
        // The start alone decides between all-day and timed, and the end is then read in the same
        // form. Without a DTEND the end fields stay as constructed.
        e.allDay = s.is_date;
        if (e.allDay) {
            e.startDate = QDate(s.year, s.month, s.day);
            if (end) {
                const icaltimetype t = icalproperty_get_dtend(end);
                e.endDate = QDate(t.year, t.month, t.day);
            }
        } else {
            // Only the start's TZID is kept in the event; the end is still read in its own zone.
            e.start = readTime(start, s, &e.tzid);
            if (end) e.end = readTime(end, icalproperty_get_dtend(end), nullptr);
        }
        out.append(e);
    }
    return out;
}

QString IcsCalendar::calendarName(const QByteArray &bytes) {
    const Component cal = parse(bytes);
    // The first X-WR-CALNAME wins; a calendar without one gives an empty string.
    for (icalproperty *p = icalcomponent_get_first_property(cal.get(), ICAL_X_PROPERTY); p;
         p = icalcomponent_get_next_property(cal.get(), ICAL_X_PROPERTY))
        if (qstrcmp(icalproperty_get_x_name(p), "X-WR-CALNAME") == 0) return utf8(icalproperty_get_x(p));
    return {};
}

// Lets libical do the escaping by printing a text value, so "a,b" comes back as "a\,b".
QString escapeText(const QString &value) {
    icalvalue *v = icalvalue_new_text(value.toUtf8().constData());
    char *out = icalvalue_as_ical_string_r(v);
    const QString escaped = QString::fromUtf8(out);
    std::free(out);
    icalvalue_free(v);
    return escaped;
}

// Gives an empty string when the calendar has no PRODID, and throws as parse() does when there is
// no calendar.
QString IcsCalendar::prodId(const QByteArray &bytes) {
    const Component cal = parse(bytes);
    icalproperty *p = icalcomponent_get_first_property(cal.get(), ICAL_PRODID_PROPERTY);
    return p ? utf8(icalproperty_get_prodid(p)) : QString();
}

}  // namespace ics
