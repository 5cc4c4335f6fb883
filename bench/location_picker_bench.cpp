// The location picker's filter over 5,000 locations: one keystroke changes the query, the shown
// rows are recomputed and the visible part of the list is repainted. Target: under 16 ms.
#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QPixmap>

#include <benchmark/benchmark.h>

#include "screens/locations/location_picker_dialog.h"

namespace {

// The ids fall from 5000 to 1 while the numbers in the names rise. Every third location has a code
// name and every second a set name; since those use i % 97, many locations share one.
QList<Location> manyLocations() {
    static const char *kinds[] = {"Villa", "Gyárcsarnok", "Tanya", "Kastély", "Iroda", "Pince"};
    static const char *places[] = {"Budapest", "Szentendre", "Eger", "Pécs", "Gödöllő"};
    QList<Location> out;
    for (int i = 0; i < 5000; ++i) {
        Location l;
        l.id = 5000 - i;
        l.nev = QStringLiteral("%1 %2").arg(QString::fromUtf8(kinds[i % 6])).arg(i);
        if (i % 3 == 0) l.kodnev = QStringLiteral("KÓD-%1").arg(i);
        if (i % 2 == 0) l.set_nev = QStringLiteral("Díszlet %1").arg(i % 97);
        l.hely = QString::fromUtf8(places[i % 5]);
        out.append(l);
    }
    return out;
}

// Awaits nothing, so the picker gets its list without network or disk.
QCoro::Task<QList<Location>> give() {
    co_return manyLocations();
}

void BM_LocationPickerKeystroke(benchmark::State &state) {
    LocationPickerDialog picker(&give);
    picker.show();
    while (picker.isLoading()) QCoreApplication::processEvents();
    // Taken after showing and loading, when the viewport has its real size.
    QPixmap frame(picker.listView()->viewport()->size());
    // The queries narrow, widen and go back to empty. Neighbours differ, also where the last wraps
    // to the first, so each pass really changes the field's text.
    const QStringList burst{"k", "ká", "kás", "kast", "kas", "ka", "k", "", "díszlet 4", ""};
    int i = 0;
    for (auto _ : state) {
        picker.searchField()->setText(burst[i++ % burst.size()]);
        picker.listView()->viewport()->render(&frame);
        benchmark::DoNotOptimize(picker.shown().size());
    }
}
BENCHMARK(BM_LocationPickerKeystroke)->Unit(benchmark::kMillisecond);

}  // namespace
