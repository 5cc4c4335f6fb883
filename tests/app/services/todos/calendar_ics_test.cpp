// The calendar file of the recce-day to-dos: which to-dos it holds, escaping, folding and line
// ends, and that nothing is written without a to-do for it.
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "services/todos/calendar_ics.h"

namespace {

Todo todo(const QString &cim, std::optional<QDate> datum, const QString &kategoria = "recce",
          const QString &status = "open") {
    Todo t;
    t.cim = cim;
    if (datum) t.datum = datum->startOfDay();
    t.kategoria = kategoria;
    t.status = status;
    t.recceId = 7;
    t.assignedTo = QStringLiteral("u1");
    return t;
}

TEST(CalendarIcs, KeepsDatedOpenRecceToDosAndWritesValidLines) {
    const QList<Todo> all{
        todo("Reccézés: Kert, Ház; \\ új\nsor — 1. nap", QDate(2026, 3, 5)),
        todo("Kész", QDate(2026, 3, 6), "recce", "done"),
        todo("Dátum nélkül", std::nullopt),
        todo("Hívás", QDate(2026, 3, 6), "hivas"),
        todo(QString(60, QChar(0x00E9)), QDate(2026, 12, 31)),
    };
    const QList<Todo> kept = CalendarIcs::calendarTodos(all);
    ASSERT_EQ(kept.size(), 2);
    const QByteArray text = CalendarIcs::text(kept, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC));
    EXPECT_TRUE(text.startsWith("BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"));
    EXPECT_TRUE(text.endsWith("END:VCALENDAR\r\n"));
    EXPECT_EQ(text.count("BEGIN:VEVENT"), 2);
    EXPECT_TRUE(text.contains("SUMMARY:Reccézés: Kert\\, Ház\\; \\\\ új\\nsor — 1. nap\r\n"));
    EXPECT_TRUE(text.contains("DTSTART;VALUE=DATE:20261231\r\nDTEND;VALUE=DATE:20270101\r\n"));
    EXPECT_TRUE(text.contains("DTSTAMP:20260102T030405Z\r\n"));
    // Every physical line ends in CRLF, none is longer than 75 octets, and the folding cuts
    // no character in two: unfolded, the long summary comes back whole.
    for (const QByteArray &line : text.split('\n')) {
        if (line.isEmpty()) continue;
        EXPECT_TRUE(line.endsWith('\r'));
        EXPECT_LE(line.size() - 1, 75);
        EXPECT_TRUE(QString::fromUtf8(line).toUtf8() == line);
    }
    QByteArray unfolded = text;
    unfolded.replace("\r\n ", "");
    EXPECT_TRUE(unfolded.contains("SUMMARY:" + QString(60, QChar(0x00E9)).toUtf8() + "\r\n"));
}

TEST(CalendarIcs, WritesTheFileOnlyWhenAToDoBelongsInIt) {
    const QString path = QDir(AppPaths::exportsDir()).filePath("kestrova_recce_naptar.ics");
    EXPECT_EQ(CalendarIcs::exportAndOpen({todo("Kész", QDate(2026, 3, 6), "recce", "done")}),
              std::nullopt);
    EXPECT_FALSE(QFile::exists(path));
}

}  // namespace

// Recce tasks not stored yet (id -1) of two people on one day are two events, and a second
// export of the same tasks, or of a shorter list, gives each the UID it had.
TEST(CalendarIcs, EachTaskKeepsItsOwnUidAcrossExports) {
    Todo anna = todo("Reccézés: Buda — 1. nap", QDate(2026, 3, 5));
    Todo bela = anna;
    bela.assignedTo = QStringLiteral("u2");
    Todo stored = todo("Reccézés: Pest — 1. nap", QDate(2026, 3, 5));
    stored.id = 42;
    const QDateTime stamp(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
    auto uids = [&](const QList<Todo> &list) {
        QStringList out;
        for (const QByteArray &line : CalendarIcs::text(list, stamp).split('\n'))
            if (line.startsWith("UID:")) out.append(QString::fromUtf8(line.mid(4).trimmed()));
        return out;
    };
    const QStringList first = uids({anna, bela, stored});
    ASSERT_EQ(first.size(), 3);
    EXPECT_NE(first.at(0), first.at(1));
    EXPECT_EQ(first.at(2), "kvo-todo-42-20260305@kestrova");
    EXPECT_TRUE(first.at(0).startsWith("kvo-todo-u1-")) << first.at(0).toStdString();
    EXPECT_TRUE(first.at(0).endsWith("-20260305@kestrova"));
    EXPECT_EQ(uids({anna, bela, stored}), first);
    EXPECT_EQ(uids({bela}), QStringList{first.at(1)});
}
