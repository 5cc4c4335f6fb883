// Suggestions while typing a recipient: AddressBook::keres over 21,000 entries for one- to
// four-letter queries, target below 5 ms a keystroke, beside one pass over the same prepared
// lower-case texts with `contains` alone (the floor); and the same keystroke through the
// composer's RecipientField (the search and the floating list it shows).
#include <benchmark/benchmark.h>

#include <QRandomGenerator>

#include <QLineEdit>

#include "services/mail/address_book.h"
#include "support/bench_support.h"
#include "widgets/recipient_field.h"

namespace {

// Measures a recipient search at three depths: the address book alone, the input field on top of
// it, and a bare substring scan as the floor. All three use one book, filled once from a fixed
// seed, and the same query lists, so their times can be compared for each query length. The
// benchmark argument is the number of letters typed, from 1 to 4, and the iterations cycle through
// the queries of that length.
constexpr int kEntries = 21'000;

// Both the entries and the queries are made from these names, so the searches look for text that
// the book really holds.
const QStringList &givenNames() {
    static const QStringList names = {QStringLiteral("Anna"),  QStringLiteral("Béla"),   QStringLiteral("Csilla"),
                                      QStringLiteral("Dániel"), QStringLiteral("Éva"),    QStringLiteral("Ferenc"),
                                      QStringLiteral("Gergely"), QStringLiteral("Hanna"), QStringLiteral("István"),
                                      QStringLiteral("Judit"),  QStringLiteral("Katalin"), QStringLiteral("László")};
    return names;
}

// Built on the first call and kept until the program ends, so whichever benchmark comes first pays
// for the filling, before its timing loop.
AddressBook &filledBook() {
    static AddressBook *book = [] {
        auto *b = new AddressBook(nullptr);
        QRandomGenerator random(21);
        const QStringList families = {QStringLiteral("Kovács"), QStringLiteral("Szabó"), QStringLiteral("Nagy"),
                                      QStringLiteral("Tóth"), QStringLiteral("Horváth"), QStringLiteral("Varga")};
        const QStringList sources = {AddressBook::kKorabbi, AddressBook::kStab, AddressBook::kHelyszin};
        for (int i = 0; i < kEntries; ++i) {
            const QString given = givenNames()[random.bounded(givenNames().size())];
            const QString family = families[random.bounded(families.size())];
            b->add(QStringLiteral("%1.%2%3@ceg%4.hu").arg(given.left(3).toLower()).arg(family.left(4).toLower()).arg(i).arg(i % 97),
                   family + QLatin1Char(' ') + given, sources[i % 3]);
        }
        return b;
    }();
    return *book;
}

const QStringList &queries(int letters) {
    // The list has five slots so that the letter count can be the index; slot 0 stays empty, and
    // callers take a remainder by the list size, so letters must be 1 to 4. A name shorter than n
    // is used whole: Éva gives "éva" for both three and four letters.
    static QList<QStringList> all = [] {
        QList<QStringList> out(5);
        for (int n = 1; n <= 4; ++n)
            for (const QString &g : givenNames()) out[n] << g.left(n).toLower();
        return out;
    }();
    return all[letters];
}

void BM_KeresPerKeystroke(benchmark::State &state) {
    AddressBook &book = filledBook();
    const QStringList &qs = queries(static_cast<int>(state.range(0)));
    qsizetype i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(book.keres(qs[i++ % qs.size()]).size());
}
BENCHMARK(BM_KeresPerKeystroke)->DenseRange(1, 4)->Unit(benchmark::kMillisecond);

void BM_RecipientFieldKeystroke(benchmark::State &state) {
    AddressBook &book = filledBook();
    QWidget window;
    auto *field = new RecipientField({}, [](QStringList) {}, &book, &window);
    window.resize(700, 200);
    field->resize(680, 40);
    // Shown before the loop, so that opening the window is not part of a keystroke.
    window.show();
    const QStringList &qs = queries(static_cast<int>(state.range(0)));
    qsizetype i = 0;
    for (auto _ : state) {
        field->keres(qs[i++ % qs.size()]);
        benchmark::DoNotOptimize(field->suggestions().size());
    }
    field->bezar();
}
BENCHMARK(BM_RecipientFieldKeystroke)->DenseRange(1, 4)->Unit(benchmark::kMillisecond);

// The floor: the same prepared texts, one `contains` pass each, nothing ranked or kept.
void BM_ContainsPassFloor(benchmark::State &state) {
    std::vector<std::pair<QString, QString>> texts;
    // The queries are lower case and contains is case-sensitive, so names are lowered here,
    // outside the timing. The addresses were already built in lower case.
    for (const Cimzett &c : filledBook().osszes()) texts.emplace_back(c.email, c.nev.toLower());
    const QStringList &qs = queries(static_cast<int>(state.range(0)));
    qsizetype i = 0;
    for (auto _ : state) {
        const QString &q = qs[i++ % qs.size()];
        int hits = 0;
        // An entry counts once at most, and its name is scanned only when the address does not
        // match.
        for (const auto &[email, name] : texts) hits += email.contains(q) || name.contains(q);
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_ContainsPassFloor)->DenseRange(1, 4)->Unit(benchmark::kMillisecond);

}  // namespace
