// The normalisation of a location's availability list, which runs on every day click: 200
// ranges spread over 2024-2035, beside a plain sort of as many day keys (the floor).
#include <QDate>
#include <QJsonObject>
#include <QRandomGenerator>
#include <algorithm>
#include <random>

#include <benchmark/benchmark.h>

#include "screens/locations/location_availability.h"
#include "services/recce/recce_service.h"

namespace {

// The fixed seed makes the same list on each call, so the normalisation and the floor work on the
// same ranges.
QList<QJsonObject> spread(int count) {
    QRandomGenerator random(42);
    const QDate first(2024, 1, 1);
    // Eleven years with three leap days make 4018 days, so a range starts on 2034-12-31 at the
    // latest, though it may end in January 2035.
    const int span = int(first.daysTo(QDate(2035, 1, 1)));
    static const char *const statuses[] = {"ok", "no", "maybe"};
    QList<QJsonObject> out;
    for (int i = 0; i < count; ++i) {
        const QDate from = first.addDays(random.bounded(span));
        // The upper bound is exclusive: 1 to 29 days are added, and with both ends counted a range
        // covers 2 to 30 days. Ranges may overlap.
        const QDate to = from.addDays(random.bounded(1, 30));
        QJsonObject r{{"from", RecceService::dateKey(from)}, {"to", RecceService::dateKey(to)},
                      {"status", statuses[i % 3]}};
        if (i % 10 == 0) r.insert(QStringLiteral("note"), QStringLiteral("csak délelőtt"));
        out.append(r);
    }
    return out;
}

}  // namespace

static void BM_NormalizeAvail(benchmark::State &state) {
    const QList<QJsonObject> list = spread(int(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(LocationAvailability::normalize(list));
}
BENCHMARK(BM_NormalizeAvail)->Arg(200)->Unit(benchmark::kMillisecond);

static void BM_SortDayKeysFloor(benchmark::State &state) {
    // As many day keys as the 200 ranges cover, shuffled.
    QStringList keys;
    for (const QJsonObject &r : spread(int(state.range(0)))) {
        const QDate a = QDate::fromString(r.value("from").toString(), Qt::ISODate);
        const QDate b = QDate::fromString(r.value("to").toString(), Qt::ISODate);
        // Both end days are included, and a day covered by two ranges is added twice.
        for (QDate d = a; d <= b; d = d.addDays(1)) keys << RecceService::dateKey(d);
    }
    std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
    for (auto _ : state) {
        // Each pass sorts a fresh copy, since a second sort of the same list would meet sorted
        // input. The copying is part of the measured time.
        QStringList copy = keys;
        std::sort(copy.begin(), copy.end());
        benchmark::DoNotOptimize(copy);
    }
    state.counters["day_keys"] = double(keys.size());
}
BENCHMARK(BM_SortDayKeysFloor)->Arg(200)->Unit(benchmark::kMillisecond);
