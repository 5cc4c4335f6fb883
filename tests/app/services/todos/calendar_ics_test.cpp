// The calendar file of the recce-day to-dos, read back through platform/ics: which to-dos it
// holds, timed and all-day events, escaping, folding and line ends, the UIDs, and that nothing
// is written (or opened) without a to-do for it.
#include <QDir>
#include <QFile>
#include <QTimeZone>
#include <QUrl>

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "core/url_launcher.h"
#include "platform/ics/ics_calendar.h"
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

Todo timed(const QString &cim, const QDate &day, const QString &ido) {
    Todo t = todo(cim, day);
    t.ido = ido;
    return t;
}

const QDateTime kStamp(QDate(2026, 1, 2), QTime(3, 4, 5), QTimeZone::utc());
const QTimeZone kBudapest("Europe/Budapest");

// The one event the file of one to-do holds, read back through the library.
ics::IcsEvent only(const Todo &t) {
    const QList<ics::IcsEvent> events = ics::IcsCalendar::read(CalendarIcs::text({t}, kStamp, kBudapest));
    EXPECT_EQ(events.size(), 1);
    return events.value(0);
}

TEST(CalendarIcs, EventsReadBackThroughTheLibraryAsOneTable) {
    const QString awkward = QStringLiteral("Reccézés: Kert, Ház; \\ új\nsor — 1. nap");
    EXPECT_EQ(only(todo(awkward, QDate(2026, 3, 5))).summary, awkward);

    const struct {
        const char *ido;
        QDate day;
        std::optional<QDateTime> start, end;  // none: all-day
    } cases[] = {
        {"9:30-10:15", {2026, 3, 5}, QDateTime({2026, 3, 5}, {9, 30}, kBudapest), QDateTime({2026, 3, 5}, {11, 30}, kBudapest)},
        {"09:05", {2026, 3, 5}, QDateTime({2026, 3, 5}, {9, 5}, kBudapest), QDateTime({2026, 3, 5}, {11, 5}, kBudapest)},
        {" 9:05 ", {2026, 3, 5}, QDateTime({2026, 3, 5}, {9, 5}, kBudapest), QDateTime({2026, 3, 5}, {11, 5}, kBudapest)},
        {"23:30", {2026, 3, 10}, QDateTime({2026, 3, 10}, {23, 30}, kBudapest), QDateTime({2026, 3, 11}, {1, 30}, kBudapest)},
        {"9.30", {2026, 3, 5}, {}, {}},
        {"7:5", {2026, 3, 5}, {}, {}},
        {"délután", {2026, 3, 5}, {}, {}},
        {"", {2026, 3, 5}, {}, {}},
        {"", {2026, 12, 31}, {}, {}},
        // The day a summer time ends in Budapest (25 hours long).
        {"", {2026, 10, 25}, {}, {}},
    };
    for (const auto &c : cases) {
        const ics::IcsEvent e = only(timed(QStringLiteral("Bejárás"), c.day, QString::fromUtf8(c.ido)));
        if (!c.start) {
            EXPECT_TRUE(e.allDay) << c.ido;
            EXPECT_EQ(e.startDate, c.day) << c.ido;
            EXPECT_EQ(e.endDate, c.day.addDays(1)) << c.ido;
            continue;
        }
        EXPECT_FALSE(e.allDay) << c.ido;
        EXPECT_EQ(e.tzid, "Europe/Budapest") << c.ido;
        EXPECT_EQ(e.start, *c.start) << c.ido;
        EXPECT_EQ(e.end, *c.end) << c.ido;
        EXPECT_EQ(e.start.toTimeZone(kBudapest).time(), c.start->time()) << c.ido;
    }
}

TEST(CalendarIcs, TheFileIsFoldedWithCrlfAndCarriesItsZone) {
    const QString longTitle = QString(60, QChar(0x00E9)) + QStringLiteral(" és ") + QString(136, QLatin1Char('x'));
    ASSERT_EQ(longTitle.size(), 200);
    const QByteArray text = CalendarIcs::text({todo(longTitle, QDate(2026, 3, 5)), timed("Reggel", {2026, 3, 6}, "8:00")},
                                              kStamp, kBudapest);
    EXPECT_EQ(ics::IcsCalendar::prodId(text), "-//Kestrova//HU");
    EXPECT_EQ(ics::IcsCalendar::calendarName(text), "Kestrova");
    EXPECT_TRUE(text.contains("BEGIN:VTIMEZONE\r\nTZID:Europe/Budapest\r\n"));
    EXPECT_TRUE(text.contains("DTSTART;TZID=Europe/Budapest:20260306T080000\r\n"));
    EXPECT_TRUE(text.contains("DTSTAMP:20260102T030400Z\r\n"));
    // Every physical line ends in CRLF, none is longer than 75 octets, and the folding cuts
    // no character in two: unfolded, the long summary comes back whole.
    for (const QByteArray &line : text.split('\n')) {
        if (line.isEmpty()) continue;
        EXPECT_TRUE(line.endsWith('\r'));
        EXPECT_LE(line.size() - 1, 75);
        EXPECT_TRUE(QString::fromUtf8(line).toUtf8() == line);
    }
    EXPECT_EQ(ics::IcsCalendar::read(text).value(0).summary, longTitle);
}

// The launcher is stubbed: the file's address is what the system's calendar would be given.
TEST(CalendarIcs, WritesTheFileOnlyWhenAToDoBelongsInItAndOpensIt) {
    QList<QUrl> launched;
    url_launcher::replace([&](const QUrl &url) {
        launched << url;
        return false;  // a launch that fails changes nothing
    });
    const QString path = QDir(AppPaths::exportsDir()).filePath("kestrova_recce_naptar.ics");
    EXPECT_EQ(CalendarIcs::exportAndOpen({todo("Kész", QDate(2026, 3, 6), "recce", "done"), todo("Dátum nélkül", {}),
                                          todo("Hívás", QDate(2026, 3, 6), "hivas")}),
              std::nullopt);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(launched.isEmpty());
    EXPECT_EQ(CalendarIcs::exportAndOpen({todo("Bejárás", QDate(2026, 3, 6)), todo("Kész", QDate(2026, 3, 6), "recce", "done")}),
              path);
    ASSERT_EQ(launched.size(), 1);
    EXPECT_EQ(launched.first(), QUrl::fromLocalFile(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(ics::IcsCalendar::read(file.readAll()).size(), 1);
    url_launcher::replace({});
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
