#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimeZone>
#include <optional>

#include "platform/ics/ics_calendar.h"
#include "services/todos/todo_service.h"

// The calendar file of the recce-day to-dos: an iCalendar text with one event per dated to-do,
// for the user's calendar program, written through platform/ics (libical).
namespace CalendarIcs {

inline constexpr const char *kFileName = "kestrova_recce_naptar.ics";

// The to-dos a calendar file holds: category "recce", a date, a status other than "done".
QList<Todo> calendarTodos(const QList<Todo> &todos);

// The event's UID: "kvo-todo-<id>-<yyyymmdd>@kestrova" for a stored to-do; for one without an
// id, the assignee and a hash of the title stand in for it.
QString uidOf(const Todo &todo);
// The iCalendar text of the dated ones of `todos`, in their order (PRODID "-//Kestrova//HU",
// X-WR-CALNAME "Kestrova"). A to-do whose trimmed time begins with "h:mm" or "hh:mm" is a
// two-hour event from that time of its day in `zone` (with its TZID and VTIMEZONE), any other
// one an all-day event to the next date. CRLF line ends, lines folded at 75 octets, texts
// escaped, all by libical. `stamp` is the DTSTAMP of every event.
QByteArray text(const QList<Todo> &todos, const QDateTime &stamp,
                const QTimeZone &zone = QTimeZone::systemTimeZone());
// A date as yyyymmdd.
QString d(const QDate &date);
// The start of a to-do's time text in minutes after midnight ("9:30-10:15" gives 570; hours and
// minutes carry over, so "25:10" is 1:10 of the next day), none when it does not begin with one.
std::optional<int> startMinutes(const std::optional<QString> &ido);
// A to-do as the event of the calendar file, none without a date.
std::optional<ics::IcsEvent> eventOf(const Todo &todo, const QDateTime &stamp, const QTimeZone &zone);

// A text escaped for an iCalendar TEXT value, as the file carries it (libical's escaping).
QString escapeText(const QString &value);

// Writes the calendar file of `todos` into the exports folder (Downloads, else documents),
// replacing an earlier one, opens it with the URL launcher (a failure to open is ignored)
// and returns its path. None, and nothing written, when no to-do belongs in a calendar file.
// A failed write is thrown.
std::optional<QString> exportAndOpen(const QList<Todo> &todos);

}  // namespace CalendarIcs
