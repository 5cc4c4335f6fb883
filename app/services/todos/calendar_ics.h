#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

#include "services/todos/todo_service.h"

// The calendar file of the recce-day to-dos: an iCalendar text with one all-day event per
// to-do, for the user's calendar program.
namespace CalendarIcs {

inline constexpr const char *kFileName = "kestrova_recce_naptar.ics";

// The to-dos a calendar file holds: category "recce", a date, a status other than "done".
QList<Todo> calendarTodos(const QList<Todo> &todos);

// The event's UID: "kvo-todo-<id>-<yyyymmdd>@kestrova" for a stored to-do; for one without an
// id, the assignee and a hash of the title stand in for it.
QString uidOf(const Todo &todo);
// The iCalendar text of those to-dos: CRLF line ends, lines folded at 75 octets, texts escaped
// (backslash, ";", "," and line breaks). `stamp` is the DTSTAMP of every event.
QByteArray text(const QList<Todo> &todos, const QDateTime &stamp);

// A text escaped for an iCalendar TEXT value.
QString escapeText(const QString &value);

// Writes the calendar file of `todos` into the exports folder (Downloads, else documents),
// replacing an earlier one, opens it with the system's handler (a failure to open is ignored)
// and returns its path. None, and nothing written, when no to-do belongs in a calendar file.
// A failed write is thrown.
std::optional<QString> exportAndOpen(const QList<Todo> &todos);

}  // namespace CalendarIcs
