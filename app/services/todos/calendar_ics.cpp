#include "services/todos/calendar_ics.h"

#include <QDesktopServices>
#include <QCryptographicHash>
#include <QDir>
#include <QUrl>
#include <stdexcept>

#include "core/app_paths.h"
#include "platform/files/whole_file.h"

namespace CalendarIcs {

namespace {

// One content line, folded: no physical line longer than 75 octets, continuation lines starting
// with a space, never cutting a UTF-8 character in two.
void appendLine(QByteArray &out, const QString &line) {
    const QByteArray utf8 = line.toUtf8();
    qsizetype start = 0;
    int limit = 75;
    while (utf8.size() - start > limit) {
        qsizetype cut = start + limit;
        // Step back over continuation bytes (10xxxxxx) so the cut falls between characters.
        while (cut > start && (quint8(utf8.at(cut)) & 0xC0) == 0x80) --cut;
        out += utf8.mid(start, cut - start);
        out += "\r\n ";
        start = cut;
        limit = 74;  // the leading space counts
    }
    out += utf8.mid(start);
    out += "\r\n";
}

}  // namespace

QList<Todo> calendarTodos(const QList<Todo> &todos) {
    QList<Todo> out;
    for (const Todo &t : todos)
        if (t.kategoria == QLatin1String("recce") && t.datum && t.datum->isValid() &&
            t.status != QLatin1String("done"))
            out.append(t);
    return out;
}

QString escapeText(const QString &value) {
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == QLatin1Char('\\')) out += QStringLiteral("\\\\");
        else if (c == QLatin1Char(';')) out += QStringLiteral("\\;");
        else if (c == QLatin1Char(',')) out += QStringLiteral("\\,");
        else if (c == QLatin1Char('\r')) {
            if (i + 1 < value.size() && value.at(i + 1) == QLatin1Char('\n')) ++i;
            out += QStringLiteral("\\n");
        } else if (c == QLatin1Char('\n')) out += QStringLiteral("\\n");
        else out += c;
    }
    return out;
}

QString uidOf(const Todo &todo) {
    const QString day = todo.datum ? todo.datum->date().toString(QStringLiteral("yyyyMMdd")) : QString();
    if (todo.id > 0) return QStringLiteral("kvo-todo-%1-%2@kestrova").arg(todo.id).arg(day);
    // A to-do not stored yet (a fresh recce task) is told apart by its assignee and title, so
    // two people's tasks of one day are two events and a re-export updates each.
    const QByteArray hash =
        QCryptographicHash::hash(todo.cim.toUtf8(), QCryptographicHash::Sha1).toHex().left(12);
    return QStringLiteral("kvo-todo-%1-%2-%3@kestrova")
        .arg(todo.assignedTo.value_or(QStringLiteral("none")), QString::fromLatin1(hash), day);
}

QByteArray text(const QList<Todo> &todos, const QDateTime &stamp) {
    QByteArray out;
    appendLine(out, QStringLiteral("BEGIN:VCALENDAR"));
    appendLine(out, QStringLiteral("VERSION:2.0"));
    appendLine(out, QStringLiteral("PRODID:-//Kestrova//Recce//HU"));
    appendLine(out, QStringLiteral("CALSCALE:GREGORIAN"));
    const QString dtstamp = stamp.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    for (const Todo &t : todos) {
        const QDate day = t.datum->date();
        appendLine(out, QStringLiteral("BEGIN:VEVENT"));
        appendLine(out, QStringLiteral("UID:") + uidOf(t));
        appendLine(out, QStringLiteral("DTSTAMP:") + dtstamp);
        appendLine(out, QStringLiteral("DTSTART;VALUE=DATE:") + day.toString(QStringLiteral("yyyyMMdd")));
        appendLine(out, QStringLiteral("DTEND;VALUE=DATE:") +
                            day.addDays(1).toString(QStringLiteral("yyyyMMdd")));
        appendLine(out, QStringLiteral("SUMMARY:") + escapeText(t.cim));
        appendLine(out, QStringLiteral("END:VEVENT"));
    }
    appendLine(out, QStringLiteral("END:VCALENDAR"));
    return out;
}

std::optional<QString> exportAndOpen(const QList<Todo> &todos) {
    const QList<Todo> kept = calendarTodos(todos);
    if (kept.isEmpty()) return std::nullopt;
    const QString path = QDir(AppPaths::exportsDir()).filePath(QLatin1String(kFileName));
    const whole_file::Result written = whole_file::write(path, text(kept, QDateTime::currentDateTimeUtc()));
    if (!written.written)
        throw std::runtime_error(
            QStringLiteral("the calendar file %1 cannot be written: %2").arg(path, written.reason).toStdString());
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    return path;
}

}  // namespace CalendarIcs
