// The compiled-in translation table: its shape, a sample of its rows written out by hand, and the
// parts of every key (edge spaces, line breaks, numbers, symbols, endings) that its English text
// must carry over, since callers join counts, names and paths around these fragments.
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "l10n/i18n_runtime.h"

namespace {

using Row = std::pair<QString, QString>;

// The rows in the order of the file. A non-empty error means loading stopped early, and rows may
// then hold just those before the bad one.
struct Table {
    std::vector<Row> rows;
    QString error;
};

// Reports a failure in the error field rather than through gtest, since it runs inside a static
// initialiser shared by several tests. HoldsEveryKeyOnceInItsOrder turns it into a test failure.
Table loadTable() {
    Table table;
    QFile file(QStringLiteral(":/l10n/translation_table.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        table.error = QStringLiteral("the resource is missing");
        return table;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    // Text that fails to parse gives a null document, which is no array either, so this one check
    // covers broken JSON as well as a valid file with an object at the top.
    if (!doc.isArray()) {
        table.error = QStringLiteral("not a JSON array: ") + parseError.errorString();
        return table;
    }
    const QJsonArray array = doc.array();
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QJsonArray pair = array.at(i).toArray();
        // An element that is not an array becomes an empty one in toArray and is caught by the
        // size. The row number in the message counts from 0.
        if (pair.size() != 2 || !pair.at(0).isString() || !pair.at(1).isString()) {
            table.error = QStringLiteral("row %1 is not a [hungarian, english] pair").arg(i);
            return table;
        }
        table.rows.emplace_back(pair.at(0).toString(), pair.at(1).toString());
    }
    return table;
}

// Parsed on the first call and then kept for the life of the process, so the references the tests
// take to its rows stay valid.
const Table &table() {
    static const Table loaded = loadTable();
    return loaded;
}

// insert replaces an earlier entry with the same key, so a repeated key disappears here.
// Uniqueness therefore has to be checked on the rows and not on this map.
QHash<QString, QString> englishByKey() {
    QHash<QString, QString> map;
    for (const auto &[hu, en] : table().rows) map.insert(hu, en);
    return map;
}

// Returns the spaces themselves and not their number, so a tab in place of a space also counts as
// a difference. A text of spaces alone is returned whole.
QString leadingSpace(const QString &s) {
    qsizetype i = 0;
    while (i < s.size() && s.at(i).isSpace()) ++i;
    return s.left(i);
}

// Walks back from the end to just after the last character that is not a space. For "Év: " it
// stops at 3, and mid(3) is the one space.
QString trailingSpace(const QString &s) {
    qsizetype i = s.size();
    while (i > 0 && s.at(i - 1).isSpace()) --i;
    return s.mid(i);
}

// Sorted because a translation may put its numbers in another order; repeats stay in the list, so
// a number used twice must appear twice. "NORMÁL 50e" and "NORMAL 50k" both give 50, as the letter
// after the digits is not part of the match.
QStringList numbers(const QString &s) {
    static const QRegularExpression digits(QStringLiteral("\\d+"));
    QStringList found;
    for (auto it = digits.globalMatch(s); it.hasNext();) found << it.next().captured();
    found.sort();
    return found;
}

// Symbols that stand for keys, arrows, marks or operators; a translation may not drop them.
const QString kFixedSymbols = QStringLiteral("…→✓⭐⚡⌫⌘≡✥↻⟷•×²−#+=|");

}  // namespace

TEST(TranslationTable, HoldsEveryKeyOnceInItsOrder) {
    // Checked first and fatal: after a failed load the counts below would only describe a partial
    // table.
    ASSERT_TRUE(table().error.isEmpty()) << table().error.toStdString();
    const auto &rows = table().rows;
    // New rows go in at the top (branches merge line-wise there), so the table only grows and
    // its last row stays.
    EXPECT_GE(rows.size(), 1393u);
    QHash<QString, int> seen;
    for (const auto &[hu, en] : rows) {
        EXPECT_FALSE(hu.isEmpty());
        EXPECT_FALSE(en.trimmed().isEmpty()) << "no English for: " << hu.toStdString();
        // The entry starts at 0, so the first sight of a key gives 1 and a repeat gives 2 or more.
        EXPECT_EQ(++seen[hu], 1) << "key twice: " << hu.toStdString();
    }
    // back() on an empty vector is undefined, so the test has to stop here if there are no rows.
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().first.toStdString(), "Nem szám");
}

// Keys that a tidy-up or a change of encoding could easily alter: edge spaces, runs of inner
// spaces, Hungarian quotes closed by a straight one, several kinds of dash, and symbols. The
// lookup is exact, so one changed character makes the key missing.
TEST(TranslationTable, KeepsAwkwardKeysVerbatim) {
    const auto map = englishByKey();
    const QStringList keys = {
        QStringLiteral(" = külső fiók; egyébként egy saját domain (pl. "),
        QStringLiteral(" (a többi nap forgatási nap marad)"),
        QStringLiteral(
            "Ft/m²/nap teljes díj. A töredéknapi díjat a rendszer felezéssel számolja. "),
        QStringLiteral("Év: "),
        QStringLiteral(
            "A kijelöltek naponkénti „Reccézés\" feladatot kapnak, ami az Apple Naptárba "
            "is bekerül."),
        QStringLiteral("A válasz alá bekerülnek az eredeti sorai („> \")."),
        QStringLiteral("SET-sor (üresen: automatikus, „-”: elrejtés)"),
        QStringLiteral(
            "Címke/pont: húzás = áthelyezés · dupla katt = szerkesztés · hosszú nyomás = "
            "törlés   |   Terület: koppintás = kijelölés → fogantyúk: sarok = méret · "
            "közép ✥ = mozgatás · ↻ = forgatás   |   Térkép: jobb felső gombok (vagy két "
            "ujj) = forgatás"),
        QStringLiteral(
            "Írj számot a kijelölt cellákba, Enter/Tab rögzít és lép  ·  ⌫ töröl  ·  "
            "Cmd+C / Cmd+V (Excelből is)  ·  Cmd+A mindent kijelöl  ·  ⚡ a helyszín neve "
            "mellett: PREP/SHOOT/WRAP kitöltés egyben"),
        QStringLiteral("Nála van = kapott − továbbadott − elköltött. Sorra kattintva szűröd a "
                       "tétel-listát."),
        QStringLiteral("Legyen ez a fő budget ⭐"),
        QStringLiteral("📞 hívás"),
        QStringLiteral("ŐR ÖSSZESEN / NAP →"),
        QStringLiteral("— Gyökér —"),
    };
    for (const QString &key : keys) EXPECT_TRUE(map.contains(key)) << key.toStdString();
}

// Pins rows whose English cannot be worked out from a neighbour: "Mappa átnevezése" says folder,
// while the same words with an ellipsis say mailbox.
TEST(TranslationTable, KeepsTheFixedEnglishRows) {
    const auto map = englishByKey();
    const std::vector<Row> fixed = {
        {QStringLiteral("Mappa törlése"), QStringLiteral("Delete mailbox")},
        {QStringLiteral("Mappa törlése…"), QStringLiteral("Delete mailbox…")},
        {QStringLiteral("Mappa átnevezése"), QStringLiteral("Rename folder")},
        {QStringLiteral("Mappa átnevezése…"), QStringLiteral("Rename mailbox…")},
        {QStringLiteral("--- CSATOLT FÁJL:"), QStringLiteral("--- ATTACHED FILE:")},
        {QStringLiteral("--- CSATOLT FÁJL: "), QStringLiteral("--- ATTACHED FILE: ")},
        {QStringLiteral(" (a többi nap forgatási nap marad)"),
         QStringLiteral(" (the other days remain shoot days)")},
        {QStringLiteral("Lebeszélni: "), QStringLiteral("To arrange: ")},
        {QStringLiteral("=sötétebb, "), QStringLiteral("=darker, ")},
        {QStringLiteral("levél exportálva ide"), QStringLiteral("messages exported to")},
        {QStringLiteral("n"), QStringLiteral("d")},
        {QStringLiteral("nap"), QStringLiteral("day")},
        {QStringLiteral("Nap"), QStringLiteral("Days")},
        {QStringLiteral("Cím"), QStringLiteral("Address")},
        {QStringLiteral("Reccézés"), QStringLiteral("Recce")},
        {QStringLiteral("bejárás"), QStringLiteral("recce")},
        {QStringLiteral("Hold-napok kijelölése"), QStringLiteral("Select hold days")},
        {QStringLiteral("RENDEZÉS"), QStringLiteral("SORT BY")},
        {QStringLiteral("NORMÁL 50e"), QStringLiteral("NORMAL 50k")},
        {QStringLiteral("SÜRGŐS 130e"), QStringLiteral("URGENT 130k")},
        {QStringLiteral("szept"), QStringLiteral("Sep")},
        {QStringLiteral("már"), QStringLiteral("Mar")},
        {QStringLiteral("Május"), QStringLiteral("May")},
        {QStringLiteral("szerda"), QStringLiteral("Wednesday")},
        {QStringLiteral("Zászló színe…"), QStringLiteral("Flag colour…")},
        {QStringLiteral("Elemezd a csatolt fájlt!"), QStringLiteral("Analyze the attached file!")},
        {QStringLiteral("Mindenki napidíját látja"), QStringLiteral("Sees everyone’s daily rates")},
        {QStringLiteral("Rental fee alapérték (Ft/nap)"),
         QStringLiteral("Default rental fee (Ft/day)")},
        {QStringLiteral("November"), QStringLiteral("November")},
        {QStringLiteral("December"), QStringLiteral("December")},
        {QStringLiteral("Pin"), QStringLiteral("Pin")},
        {QStringLiteral("Export"), QStringLiteral("Export")},
        {QStringLiteral("Emoji"), QStringLiteral("Emoji")},
    };
    for (const auto &[hu, en] : fixed) {
        // Rows such as "Pin" have the same text on both sides. A lookup through tr would look
        // right even without the row, so its presence is checked on the map.
        ASSERT_TRUE(map.contains(hu)) << hu.toStdString();
        EXPECT_EQ(map.value(hu).toStdString(), en.toStdString()) << hu.toStdString();
    }
}

TEST(TranslationTable, EveryEnglishTextCarriesTheFixedPartsOfItsKey) {
    ASSERT_FALSE(table().rows.empty());
    // Faults are gathered over the whole table and shown in one failure, each with both texts and
    // the reasons, so one run lists every row to correct.
    QStringList faults;
    for (const auto &[hu, en] : table().rows) {
        QStringList why;
        if (leadingSpace(hu) != leadingSpace(en)) why << QStringLiteral("leading space");
        if (trailingSpace(hu) != trailingSpace(en)) why << QStringLiteral("trailing space");
        // Compares the number of line breaks, not their places, since the words around them differ
        // in length.
        if (hu.count(QLatin1Char('\n')) != en.count(QLatin1Char('\n')))
            why << QStringLiteral("line breaks");
        if (numbers(hu) != numbers(en)) why << QStringLiteral("numbers");
        for (const QChar symbol : kFixedSymbols) {
            // The English may have more of a symbol but not fewer: a key with two arrows needs at
            // least two in its translation.
            if (en.count(symbol) < hu.count(symbol)) why << QStringLiteral("symbol ") + symbol;
        }
        // This symbol lies outside the 16-bit range and takes two QChars, so the loop over single
        // QChars cannot look for it and it is searched for as a string.
        if (hu.contains(QStringLiteral("📞")) && !en.contains(QStringLiteral("📞")))
            why << QStringLiteral("symbol 📞");
        // Edge spaces have been compared already; without trimming, "--- CSATOLT FÁJL: " would end
        // in a space and its colon would go unchecked.
        const QString huEnd = hu.trimmed(), enEnd = en.trimmed();
        // Works both ways, unlike the marks below: an English text may not add a closing ellipsis
        // that its key lacks either.
        if (huEnd.endsWith(QChar(0x2026)) != enEnd.endsWith(QChar(0x2026)))
            why << QStringLiteral("ellipsis");
        // One way only: the English must keep a closing mark of the key, but it may end in one
        // where the key has none.
        for (const QChar mark : {QLatin1Char(':'), QLatin1Char('?'), QLatin1Char('!')}) {
            if (huEnd.endsWith(mark) && !enEnd.endsWith(mark)) why << QStringLiteral("end ") + mark;
        }
        if (!why.isEmpty())
            faults << hu + QStringLiteral(" => ") + en + QStringLiteral("  [") +
                          why.join(QStringLiteral(", ")) + QStringLiteral("]");
    }
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
}

// These pairs are easily merged by mistake. Both keys must exist, and their English must differ
// too, as "Delete mailbox" and "Delete mailbox…" do.
TEST(TranslationTable, KeysDifferingOnlyInTheirEndingAreSeparateRows) {
    const auto map = englishByKey();
    const std::vector<std::pair<QString, QString>> pairs = {
        {QStringLiteral("Mappa törlése"), QStringLiteral("Mappa törlése…")},
        {QStringLiteral("--- CSATOLT FÁJL:"), QStringLiteral("--- CSATOLT FÁJL: ")},
        {QStringLiteral("Kitöltés fázisra"), QStringLiteral("Kitöltés fázisra…")},
        {QStringLiteral("Bekötés"), QStringLiteral("Bekötés…")},
        {QStringLiteral("Év"), QStringLiteral("Év: ")},
    };
    for (const auto &[shorter, longer] : pairs) {
        // Without this check a missing key would give an empty text, and the comparison of the two
        // values could pass on that alone.
        ASSERT_TRUE(map.contains(shorter)) << shorter.toStdString();
        ASSERT_TRUE(map.contains(longer)) << longer.toStdString();
        EXPECT_NE(map.value(shorter).toStdString(), map.value(longer).toStdString());
    }
    // Case counts too: the lower-case fragment and the capitalised label are their own rows.
    EXPECT_EQ(map.value(QStringLiteral("nap")).toStdString(), "day");
    EXPECT_EQ(map.value(QStringLiteral("Nap")).toStdString(), "Days");
}

TEST(TranslationTable, TrGivesEveryKeyItsEnglishAndInHungarianTheKeyItself) {
    ASSERT_FALSE(table().rows.empty());
    // The destructor puts the language back on every way out of the test. This test has no fixture
    // with a TearDown that would do it.
    struct RestoreLanguage {
        ~RestoreLanguage() { kestrova::appLang().set(QStringLiteral("en")); }
    } restore;
    // "de" stands for any code other than "hu": tr falls back to English and not to the Hungarian
    // source.
    for (const char *lang : {"en", "de"}) {
        kestrova::appLang().set(QString::fromLatin1(lang));
        for (const auto &[hu, en] : table().rows) {
            const QString shown = kestrova::tr(hu);
            // Stricter than the comparison below, which would accept an empty text if the table's
            // English were empty as well.
            EXPECT_FALSE(shown.isEmpty()) << lang << ": " << hu.toStdString();
            EXPECT_EQ(shown.toStdString(), en.toStdString()) << lang << ": " << hu.toStdString();
        }
    }
    kestrova::appLang().set(QStringLiteral("hu"));
    // In Hungarian the key is the text to show, so it must come back exactly, edge spaces
    // included.
    for (const auto &[hu, en] : table().rows)
        EXPECT_EQ(kestrova::tr(hu).toStdString(), hu.toStdString());
}
