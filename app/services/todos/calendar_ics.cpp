#include "services/todos/calendar_ics.h"

#include <QCryptographicHash>
#include <QDir>
#include <QUrl>
#include <stdexcept>

#include "core/app_paths.h"
#include "core/url_launcher.h"
#include "platform/files/whole_file.h"

namespace CalendarIcs {


QList<Todo> calendarTodos(const QList<Todo> &todos) {
    QList<Todo> out;
    for (const Todo &t : todos)
        if (t.kategoria == QLatin1String("recce") && t.datum && t.datum->isValid() &&
            t.status != QLatin1String("done"))
            out.append(t);
    return out;
}

QString escapeText(const QString &value) {
    return ics::escapeText(value);
}

QString d(const QDate &date) {
    return QStringLiteral("%1%2%3")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

std::optional<int> startMinutes(const std::optional<QString> &ido) {
    return ido ? ics::startMinutes(*ido) : std::nullopt;
}

std::optional<ics::IcsEvent> eventOf(const Todo &todo, const QDateTime &stamp, const QTimeZone &zone) {
    if (!todo.datum || !todo.datum->isValid()) return std::nullopt;
    // Two hours from the to-do's time, else the whole day.
    return ics::IcsEvent::onDay(uidOf(todo), todo.cim, todo.datum->date(), startMinutes(todo.ido), 120, stamp,
                                zone);
}

QString uidOf(const Todo &todo) {
    const QString day = todo.datum ? d(todo.datum->date()) : QString();
    if (todo.id > 0) return QStringLiteral("kvo-todo-%1-%2@kestrova").arg(todo.id).arg(day);
    // A to-do not stored yet (a fresh recce task) is told apart by its assignee and title, so
    // two people's tasks of one day are two events and a re-export updates each.
    const QByteArray hash =
        QCryptographicHash::hash(todo.cim.toUtf8(), QCryptographicHash::Sha1).toHex().left(12);
    return QStringLiteral("kvo-todo-%1-%2-%3@kestrova")
        .arg(todo.assignedTo.value_or(QStringLiteral("none")), QString::fromLatin1(hash), day);
}

QByteArray text(const QList<Todo> &todos, const QDateTime &stamp, const QTimeZone &zone) {
    ics::IcsCalendar calendar(QStringLiteral("-//Kestrova//HU"), QStringLiteral("Kestrova"));
    // One stamp for the whole file, to the minute.
    QDateTime minute = stamp.toUTC();
    minute.setTime(QTime(minute.time().hour(), minute.time().minute()));
    for (const Todo &t : todos)
        if (std::optional<ics::IcsEvent> e = eventOf(t, minute, zone)) calendar.addEvent(std::move(*e));
    return calendar.text();
}

std::optional<QString> exportAndOpen(const QList<Todo> &todos) {
    const QList<Todo> kept = calendarTodos(todos);
    if (kept.isEmpty()) return std::nullopt;
    const QString path = QDir(AppPaths::exportsDir()).filePath(QLatin1String(kFileName));
    const whole_file::Result written = whole_file::write(path, text(kept, QDateTime::currentDateTimeUtc()));
    if (!written.written)
        throw std::runtime_error(
            QStringLiteral("the calendar file %1 cannot be written: %2").arg(path, written.reason).toStdString());
    // The system's calendar imports the file; a launch that fails costs nothing written.
    url_launcher::open(QUrl::fromLocalFile(path));
    return path;
}

}  // namespace CalendarIcs
