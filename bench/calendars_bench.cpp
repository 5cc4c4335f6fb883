// Cost of what the calendars do per paint: the availability status of every day of a month
// against a location's list of ranges, the schedule's phase map, and one full paint of each.
#include <QImage>
#include <QPainter>
#include <QVariantMap>

#include <benchmark/benchmark.h>

#include "widgets/availability_calendar.h"
#include "widgets/mini_schedule_calendar.h"

namespace {

// Times two calendar widgets: the status lookup and the phase map as plain static calls, and the
// painting by rendering each widget into an image. Widgets and images are made before the loops,
// so only the call or the render is timed. ranges() supplies both availability benchmarks; entry i
// covers days 3i and 3i + 1 after 1 January 2025, which leaves every third day free and no
// overlaps.
QList<QVariantMap> ranges(int n) {
    QList<QVariantMap> list;
    const QDate first(2025, 1, 1);
    for (int i = 0; i < n; ++i) {
        QVariantMap e;
        e.insert(QStringLiteral("from"), first.addDays(i * 3).toString(Qt::ISODate));
        e.insert(QStringLiteral("to"), first.addDays(i * 3 + 1).toString(Qt::ISODate));
        e.insert(QStringLiteral("status"), i % 2 ? QStringLiteral("no") : QStringLiteral("ok"));
        list.append(e);
    }
    return list;
}

}  // namespace

static void BM_StatusOfAMonth(benchmark::State &state) {
    // With 10 ranges the last one ends on 29 January, so every March lookup finds nothing. With
    // 100 they reach 26 October, and March has both hits and gaps.
    const QList<QVariantMap> list = ranges(int(state.range(0)));
    for (auto _ : state) {
        for (int d = 1; d <= 31; ++d)
            benchmark::DoNotOptimize(AvailabilityCalendar::statusOf(list, QDate(2025, 3, d)));
    }
}
BENCHMARK(BM_StatusOfAMonth)->Arg(10)->Arg(100);

static void BM_PhaseMap(benchmark::State &state) {
    const ScheduleDays days{QDate(2025, 3, 10), 5, 20, 3, 4, {"2025-03-12", "2025-03-20"}};
    for (auto _ : state) benchmark::DoNotOptimize(MiniScheduleCalendar::phaseMap(days));
}
BENCHMARK(BM_PhaseMap);

static void BM_PaintScheduleCalendar(benchmark::State &state) {
    MiniScheduleCalendar calendar(
        ScheduleDays{QDate(2025, 3, 10), 5, 20, 3, 4, {"2025-03-12", "2025-03-20"}}, 30, true);
    // The height follows from the width, so it is asked for before the image takes the widget's
    // size.
    calendar.resize(600, calendar.heightForWidth(600));
    QImage image(calendar.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) calendar.render(&image);
}
BENCHMARK(BM_PaintScheduleCalendar);

static void BM_PaintAvailabilityMonth(benchmark::State &state) {
    AvailabilityCalendar calendar(ranges(100), {}, 30);
    // The image below copies the widget's size, so the size has to be settled first.
    calendar.adjustSize();
    QImage image(calendar.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) calendar.render(&image);
}
BENCHMARK(BM_PaintAvailabilityMonth);
