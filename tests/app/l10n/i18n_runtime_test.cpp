/*
 * Checks kestrova::tr, which takes the Hungarian source text as its key and answers in the
 * language held by the shared appLang value, using a table compiled in as a resource.
 */
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <gtest/gtest.h>

#include "l10n/i18n_runtime.h"

namespace {

struct TrTest : testing::Test {
    // The language is shared by the whole process, so a test that leaves it on another code would
    // change the results of later ones.
    void TearDown() override { kestrova::appLang().set(QStringLiteral("en")); }
};

}  // namespace

TEST_F(TrTest, LooksUpExactKeysInEnglish) {
    kestrova::appLang().set(QStringLiteral("en"));
    const struct {
        const char *hu;
        const char *expected;
    } cases[] = {
        {"Mappa törlése", "Delete mailbox"},
        {"Mappa törlése…", "Delete mailbox…"},
        {"Mappa törlése ", "Mappa törlése "},  // a trailing space makes another key
        {"mappa törlése", "mappa törlése"},    // so does case
        {"--- CSATOLT FÁJL: ", "--- ATTACHED FILE: "},
        {"--- CSATOLT FÁJL:", "--- ATTACHED FILE:"},
        {"n", "d"},
        {"nap", "day"},
        {"Nap", "Days"},
        {"Export", "Export"},
        {"Ez a mondat nincs a táblában.", "Ez a mondat nincs a táblában."},
        {"", ""},
    };
    // A text without a row comes back unchanged, so for the near misses the expected text is the
    // key itself.
    for (const auto &c : cases)
        EXPECT_EQ(kestrova::tr(QString::fromUtf8(c.hu)), QString::fromUtf8(c.expected)) << c.hu;
}

TEST_F(TrTest, HungarianReturnsTheSourceAndAnyOtherCodeMeansEnglish) {
    kestrova::appLang().set(QStringLiteral("hu"));
    EXPECT_EQ(kestrova::tr("Mappa törlése"), "Mappa törlése");
    EXPECT_EQ(kestrova::tr("Mentés"), "Mentés");
    kestrova::appLang().set(QStringLiteral("de"));
    EXPECT_EQ(kestrova::tr("Mentés"), "Save");
    kestrova::appLang().set(QStringLiteral("HU"));
    EXPECT_EQ(kestrova::tr("Mentés"), "Save") << "only the exact code \"hu\" shows Hungarian";
}

// The compiled-in table: every row a pair of texts, keys unique, each row reachable through tr.
TEST_F(TrTest, EveryRowOfTheTableTranslates) {
    // Reads the same resource directly, so every row is compared with what tr returns, not just a
    // sample.
    QFile file(QStringLiteral(":/l10n/translation_table.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    ASSERT_TRUE(doc.isArray());
    const QJsonArray rows = doc.array();
    ASSERT_FALSE(rows.isEmpty());
    kestrova::appLang().set(QStringLiteral("en"));
    QSet<QString> keys;
    for (const QJsonValue &value : rows) {
        const QJsonArray row = value.toArray();
        // toArray gives an empty array for a value of another type, so this size check also stops
        // on a row that is not an array.
        ASSERT_EQ(row.size(), 2);
        ASSERT_TRUE(row.at(0).isString() && row.at(1).isString());
        const QString hu = row.at(0).toString();
        // One key can have only one answer, so of two rows with the same key and different English
        // one could never be shown.
        EXPECT_FALSE(keys.contains(hu)) << "repeated key " << hu.toStdString();
        keys.insert(hu);
        EXPECT_EQ(kestrova::tr(hu), row.at(1).toString()) << hu.toStdString();
    }
}
