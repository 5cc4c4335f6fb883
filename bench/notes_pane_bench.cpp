// One keystroke in the notes pane's search over 2,000 notes: the search and the grouping by pin
// and age that the list is drawn from, beside the floor of lower-casing and matching the same
// texts in a plain loop.
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include "models/note.h"
#include "screens/todos/notes_pane.h"
#include "support/bench_support.h"

namespace {

constexpr int kNotes = 2000;

const QList<Note> &loaded() {
    static const QList<Note> notes = [] {
        QList<Note> out;
        QRandomGenerator rng(23);
        const QDateTime now(QDate(2026, 4, 1), QTime(12, 0));
        const QStringList words{"kulcs", "parkolás", "áramforrás", "engedély", "kerület", "catering",
                                "bejárás", "raktár", "kamion", "statiszta"};
        for (int i = 0; i < kNotes; ++i) {
            Note n;
            n.id = i + 1;
            QStringList lines;
            lines << QStringLiteral("Jegyzet %1 %2").arg(words.at(i % words.size())).arg(i);
            for (int l = 0; l < 6; ++l)
                lines << QStringLiteral("%1 a %2. helyszínen, %3 fő").arg(words.at(rng.bounded(words.size())))
                             .arg(rng.bounded(300))
                             .arg(rng.bounded(40));
            n.body = lines.join(QLatin1Char('\n'));
            n.pinned = i < 12;
            // Sorted as the backend sends them: pinned first, then the newest.
            n.updatedAt = now.addSecs(-qint64(i) * 1800);
            out << n;
        }
        return out;
    }();
    return notes;
}

// One rebuild's data: the notes the search lets through and their groups with headers.
void BM_NotesSearchAndGroups(benchmark::State &state, QString search) {
    const QList<Note> &notes = loaded();
    const QDate today(2026, 4, 1);
    for (auto _ : state) {
        const QList<Note> shown = NotesPane::filterNotes(notes, search);
        const QList<NotesPane::Entry> entries = NotesPane::csoportositva(shown, today);
        benchmark::DoNotOptimize(entries.data());
    }
}
BENCHMARK_CAPTURE(BM_NotesSearchAndGroups, no_search, QString())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NotesSearchAndGroups, search_word, QStringLiteral("KAMION"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NotesSearchAndGroups, search_rare, QStringLiteral("Jegyzet statiszta 19"))
    ->Unit(benchmark::kMillisecond);

// The floor: lower-case each note's text and look for the word, nothing else.
void BM_PlainLowerAndMatch(benchmark::State &state) {
    const QList<Note> &notes = loaded();
    const QString needle = QStringLiteral("kamion");
    for (auto _ : state) {
        int hits = 0;
        for (const Note &n : notes)
            if ((n.title + QLatin1Char(' ') + n.body).toLower().contains(needle)) ++hits;
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_PlainLowerAndMatch)->Unit(benchmark::kMillisecond);

}  // namespace
